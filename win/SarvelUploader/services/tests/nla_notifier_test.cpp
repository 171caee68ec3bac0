#include "win/SarvelUploader/services/nla_notifier.hpp"

#include "tools/test_support/wine.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <winsock2.h>

namespace {

struct Blob {
  std::uint32_t type;
  std::uint32_t size;  // as the header claims it
  std::uint32_t next;  // offset of the next blob from this one, 0 at the end
  std::uint32_t internet;
};

// Each blob is written as its header and the two connectivity fields (20
// bytes), placed one after another; `cut` bytes are taken off the end.
std::vector<unsigned char> Chain(std::initializer_list<Blob> blobs, std::size_t cut = 0) {
  std::vector<unsigned char> bytes;
  for (const Blob& blob : blobs) {
    const std::uint32_t words[5] = {blob.type, blob.size, blob.next, 1, blob.internet};
    const auto* at = reinterpret_cast<const unsigned char*>(words);
    bytes.insert(bytes.end(), at, at + sizeof words);
  }
  bytes.resize(bytes.size() - cut);
  return bytes;
}

TEST(nla_notifier, the_blob_walk_finds_internet_access_and_stays_inside) {
  const std::uint32_t connectivity = 3, interface_blob = 1, location = 2, yes = 2, no = 1;
  const struct {
    const char* name;
    std::vector<unsigned char> bytes;
    bool internet;
  } cases[] = {
      {"a network with internet access", Chain({{connectivity, 20, 0, yes}}), true},
      {"a network without it", Chain({{connectivity, 20, 0, no}}), false},
      {"a chain of three, the last reports it",
       Chain({{interface_blob, 20, 20, yes}, {location, 20, 20, yes}, {connectivity, 20, 0, yes}}), true},
      {"a chain of three, none reports it",
       Chain({{connectivity, 20, 20, no}, {location, 20, 20, yes}, {interface_blob, 20, 0, yes}}), false},
      {"a cut blob: its internet field is past the end", Chain({{connectivity, 20, 0, yes}}, 2), false},
      {"a blob whose size ends before the field", Chain({{connectivity, 16, 0, yes}}), false},
      {"the next offset points past the end", Chain({{location, 20, 4000, yes}, {connectivity, 20, 0, yes}}), false},
      // On a 32-bit build this offset would wrap round to the blob itself.
      {"a looping offset", Chain({{location, 20, 0xFFFFFFFFu - 19u, yes}, {connectivity, 20, 0, yes}}), false},
      {"a header alone", Chain({{connectivity, 20, 0, yes}}, 8), false},
      {"nothing", {}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.internet, Network::NLANotifier::BlobsReportInternet(c.bytes.data(), c.bytes.size())) << c.name;
  EXPECT_FALSE(Network::NLANotifier::BlobsReportInternet(nullptr, 100));
}

TEST(nla_notifier, destruction_ends_the_watch) {
  WSADATA data;
  ASSERT_EQ(0, ::WSAStartup(MAKEWORD(2, 2), &data));
  const HWND window = ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_TRUE(window);
  for (int round = 0; round < 3; ++round) {
    std::unique_ptr<Network::NLANotifier> notifier(new Network::NLANotifier(window));
    notifier.reset();  // returns: a pending wait is woken, the thread joined
  }
  std::vector<WPARAM> posted;
  MSG message;
  while (::PeekMessageW(&message, window, Network::NLANotifier::StateMessage, Network::NLANotifier::StateMessage,
                        PM_REMOVE))
    posted.push_back(message.wParam);
  if (sarvel::test::running_under_wine()) {
    // Wine's NS_NLA name space is not functional: the first lookup fails and
    // the thread ends without posting.
    EXPECT_TRUE(posted.empty());
  } else {
    for (const WPARAM state : posted) EXPECT_TRUE(state == 1 || state == 2) << state;
  }
  ::DestroyWindow(window);
  ::WSACleanup();
}

}  // namespace
