// The core's log files as their owners make them: each rotates at 10 MiB
// and keeps its number of files.
#include "core/engine/core_application.hpp"
#include "core/engine/tests/engine_lifecycle_fixture.hpp"
#include "core/push/uploader_push_handler.hpp"
#include "core/state/cloud_listing_impl.hpp"

#include <boost/asio/io_service.hpp>

#include <fstream>
#include <memory>

namespace sarvel::core::detail {
namespace {

namespace fs = boost::filesystem;

constexpr std::uint64_t log_limit = 0xA00000;
// A line's bytes in the file: the time prefix, the text and CR LF.
constexpr std::size_t prefix_length = 17;

// One owner of a log: keeps what the stream needs alive and writes a line
// the way the owner writes its own lines.
struct log_owner {
  virtual ~log_owner() = default;
  virtual void open(const fs::path& file) = 0;
  virtual void write(const std::string& text) = 0;
};

struct facade_log : log_owner {
  explicit facade_log(const fs::path& settings) : facade(core_application::create(settings, false)) {}
  void open(const fs::path& file) override { facade->log.open(file); }
  void write(const std::string& text) override { facade->log << text << std::endl; }
  boost::shared_ptr<core_application> facade;
};

struct engine_log : log_owner {
  explicit engine_log(boost::shared_ptr<core_impl> engine) : engine(std::move(engine)) {}
  void open(const fs::path& file) override { engine->log.open(file); }
  void write(const std::string& text) override { engine->log << text << std::endl; }
  boost::shared_ptr<core_impl> engine;
};

struct push_log : log_owner {
  push_log() : handler(boost::make_shared<uploader_push_handler>(io, nullptr, nullptr)) {}
  void open(const fs::path& file) override { handler->open_log(file); }
  // The handler writes a text it got from the push server on its I/O service.
  void write(const std::string& text) override {
    handler->on_text(text);
    io.restart();
    io.poll();
  }
  boost::asio::io_service io;
  boost::shared_ptr<uploader_push_handler> handler;
};

struct listing_log : log_owner {
  listing_log() : listing(boost::make_shared<cloud_listing_impl>(nullptr, io)) {}
  void open(const fs::path& file) override { listing->log().open(file); }
  void write(const std::string& text) override { listing->log() << text << std::endl; }
  boost::asio::io_service io;
  boost::shared_ptr<cloud_listing_impl> listing;
};

fs::path archive(const fs::path& live, int n) {
  return live.parent_path() / (live.stem().wstring() + L"-" + std::to_wstring(n) + live.extension().wstring() + L".gz");
}

bool compressing(const fs::path& folder) {
  for (fs::directory_iterator it(folder), end; it != end; ++it)
    if (it->path().extension() == L".tmp") return true;
  return false;
}

class log_streams_test : public engine_lifecycle_fixture {};

TEST_F(log_streams_test, each_log_rotates_at_its_limit_and_keeps_its_files) {
  const struct {
    const char* name;
    const wchar_t* file;
    int kept;
    std::function<std::unique_ptr<log_owner>(const fs::path& folder)> make;
  } logs[] = {
      {"facade", L"core2.log", 3, [](const fs::path& folder) { return std::make_unique<facade_log>(folder); }},
      {"engine", L"sync_core.log", 10,
       [this](const fs::path&) { return std::make_unique<engine_log>(make_engine()); }},
      {"push", L"push.log", 3, [](const fs::path&) { return std::make_unique<push_log>(); }},
      {"cloud listing", L"cloud_listing.log", 3, [](const fs::path&) { return std::make_unique<listing_log>(); }},
  };
  for (const auto& log : logs) {
    SCOPED_TRACE(log.name);
    const fs::path folder = this->folder.path() / log.file;
    fs::create_directories(folder);
    const fs::path live = folder / log.file;
    // The live file 40 bytes short of the limit, and every archive the log keeps.
    std::ofstream(live.c_str(), std::ios::binary) << std::string(log_limit - 40, 'x');
    for (int n = 1; n < log.kept; ++n) std::ofstream(archive(live, n).c_str(), std::ios::binary) << "old " << n;
    const auto owner = log.make(folder);
    owner->open(live);
    owner->write("a");  // 20 bytes: still within the limit
    const std::string last(30, 'z');
    owner->write(last);  // 49 bytes: would pass it
    // The engine's lines reach the file from its background thread.
    const auto rotated = [&] {
      boost::system::error_code error;
      return fs::exists(archive(live, 1)) && !compressing(folder) &&
             fs::file_size(live, error) == prefix_length + last.size() + 2;
    };
    if (!wait_until(rotated, std::chrono::seconds(60))) {
      ADD_FAILURE() << "no rotation at the limit";
      continue;
    }
    // Only the line that would have passed the limit is in the new file.
    std::string text = sarvel::test::temp_folder::read_file(live);
    EXPECT_EQ(prefix_length + last.size() + 2, text.size());
    EXPECT_EQ(last + "\r\n", text.substr(text.size() - last.size() - 2));
    const std::string gzip = sarvel::test::temp_folder::read_file(archive(live, 1));
    EXPECT_EQ(std::string("\x1F\x8B\x08", 3), gzip.substr(0, 3));
    // The archives moved up by one; the oldest went.
    for (int n = 2; n < log.kept; ++n)
      EXPECT_EQ("old " + std::to_string(n - 1), sarvel::test::temp_folder::read_file(archive(live, n))) << n;
    EXPECT_FALSE(fs::exists(archive(live, log.kept)));
  }
}

}  // namespace
}  // namespace sarvel::core::detail
