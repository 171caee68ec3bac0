// The off-line switch: open connections are reset, new ones too, until the
// switch goes back.
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/tests/test_client.hpp"

#include <gtest/gtest.h>

namespace sarvel::test {
namespace {

// True when the exchange fails, by an error or by a throw from the write.
bool exchange_fails(test_client& c) {
  try {
    c.exchange(http::verb::get, "/missing");
    return static_cast<bool>(c.last_error);
  } catch (const boost::system::system_error&) {
    return true;
  }
}

TEST(EmulatorOffline, ResetsOpenAndNewConnectionsUntilSwitchedBack) {
  cloud_emulator emu;
  struct row {
    const char* name;
    bool tls;
  };
  for (const row r : {row{"plain", false}, row{"tls", true}}) {
    SCOPED_TRACE(r.name);
    const std::uint16_t port = r.tls ? emu.https_port() : emu.http_port();
    const std::string ca = r.tls ? fixtures::ca_cert_pem() : std::string();
    test_client open(port, ca);
    EXPECT_EQ(404u, open.exchange(http::verb::get, "/missing").result_int());
    ASSERT_FALSE(open.last_error);

    emu.set_offline(true);
    EXPECT_TRUE(emu.offline());
    // The kept connection is cut: the next exchange fails.
    EXPECT_TRUE(exchange_fails(open));
    {
      test_client fresh(port, ca);
      EXPECT_TRUE(fresh.handshake_error || exchange_fails(fresh));
    }
    const auto count = emu.requests_seen().size();

    emu.set_offline(false);
    test_client back(port, ca);
    EXPECT_EQ(404u, back.exchange(http::verb::get, "/missing").result_int());
    EXPECT_FALSE(back.last_error);
    // Nothing sent while off-line reached the endpoints.
    EXPECT_EQ(count + 1, emu.requests_seen().size());
    emu.clear_requests();
  }
}

}  // namespace
}  // namespace sarvel::test
