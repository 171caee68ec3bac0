#pragma once
// Incompressible test content, the same for the same seed, and the digests
// the digest task leaves for an upload: the content's block digest in the
// core's digest bank, and a prepared delta over the cloud version.
#include "core/digest/digest_bank.hpp"
#include "core/digest/tests/digest_fixtures.hpp"
#include "core/engine/core_impl.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <random>
#include <string>

namespace sarvel::core::detail {

inline std::string upload_test_noise(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(n, '\0');
  for (auto& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// True when a line of the text tells an upload's success: "PUT ... OK" or
// "... Hardlink OK" of a PUT or a HEAD (the digest bank's own lines do not count).
inline bool upload_success_logged(const std::string& text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    const bool upload_line = line.find(" PUT \"") != std::string::npos || line.find(" HEAD \"") != std::string::npos;
    if (upload_line && line.size() >= 3 && line.compare(line.size() - 3, 3, " OK") == 0) return true;
    start = end + 1;
  }
  return false;
}

// Stores the block digest of the bytes in the core's digest bank, which is
// opened in the core's data folder on first use.
inline void store_upload_digest(core_impl& core, const std::string& bytes) {
  const boost::filesystem::path data = core.local_path(core.data_path);
  boost::filesystem::create_directories(data);
  const auto wait = [](const std::function<void(const digest_bank::handler_type&)>& call) {
    auto done = std::make_shared<std::promise<boost::system::error_code>>();
    call([done](const boost::system::error_code& e) { done->set_value(e); });
    auto answer = done->get_future();
    if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "the digest bank did not answer";
      return;
    }
    EXPECT_FALSE(answer.get());
  };
  wait([&](const digest_bank::handler_type& h) { core.bank->async_open(data, h); });
  wait([&](const digest_bank::handler_type& h) { core.bank->async_add_content(test::build(bytes), h); });
}

// Files the delta of `fresh` over `old` in the core's table, as the digest
// task's delta route leaves it; false when the diff is not worth a delta.
inline bool prepare_upload_delta(core_impl& core, const std::string& old, const std::string& fresh) {
  auto diff = boost::make_shared<digest_diff>();
  auto built = boost::make_shared<digest>(digest_block_size(fresh.size()), fresh.size());
  digest_diff_sink sink(diff, built, test::build(old));
  sink.write(fresh.data(), static_cast<std::streamsize>(fresh.size()));
  sink.close();
  return core.compute_digest_delta(diff, built, sha256_hash(old));
}

}  // namespace sarvel::core::detail
