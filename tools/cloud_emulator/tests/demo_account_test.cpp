// The demo account of a hand-run emulator: the printed credentials log in,
// and the tree holds its folders, pictures and one public file.
#include "tools/cloud_emulator/demo_account.hpp"

#include "core/util/build_values.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/tests/test_client.hpp"

#include <gtest/gtest.h>

namespace sarvel::test {
namespace {

// Builds the form body of a password login with the build's own client id and secret. The parts
// are joined without percent-encoding, so login and password have to consist of characters that a
// form leaves as they are.
std::string token_form(const std::string& login, const std::string& password) {
  return "grant_type=password&client_id=" + sarvel::util::build_values::oauth_client_id() +
         "&client_secret=" + sarvel::util::build_values::oauth_client_secret() + "&username=" + login +
         "&password=" + password;
}

TEST(demo_account, CredentialsLogInAndTheTreeHoldsItsFiles) {
  cloud_emulator emu;
  const cloud_account demo = add_demo_account(emu);
  test_client client(emu.http_port());

  // The exact password is accepted; one extra character, or no password at all, is answered with
  // 400 and not 401.
  struct {
    std::string password;
    unsigned status;
  } const logins[] = {{demo.password, 200}, {demo.password + "x", 400}, {"", 400}};
  for (const auto& c : logins) {
    const auto r = client.exchange(http::verb::post, "/token", token_form(demo.login, c.password),
                                   {{"Content-Type", "application/x-www-form-urlencoded"}});
    EXPECT_EQ(c.status, r.result_int()) << c.password;
    if (c.status == 200) {
      // The login must hand out the very token that add_demo_account returned, because the
      // requests below use demo.token directly.
      EXPECT_NE(std::string::npos, r.body().find("\"access_token\":\"" + demo.token + "\""));
      EXPECT_NE(std::string::npos, r.body().find("\"uid\":\"" + demo.uid + "\""));
    }
  }

  const std::vector<std::pair<std::string, std::string>> auth{{"Authorization", "OAuth " + demo.token}};
  const auto pictures = client.exchange(http::verb::get, "/v1/disk/resources?path=disk%3A%2FPictures", "", auth);
  EXPECT_EQ(200u, pictures.result_int());
  for (const char* name : {"Sunrise.png", "Sea.png", "Forest.png"}) {
    EXPECT_NE(std::string::npos, pictures.body().find(name)) << name;
    // The model takes the path without the disk:/ prefix that the HTTP query carries.
    const auto bytes = emu.tree().content(std::string("Pictures/") + name);
    ASSERT_TRUE(bytes) << name;
    // With position 0, rfind looks at the very start alone, so this checks that the content begins
    // with the PNG signature.
    EXPECT_EQ(0u, bytes->rfind("\x89PNG\r\n\x1a\n", 0)) << name;
  }
  // The loop has asserted that both contents exist, so they can be dereferenced here.
  EXPECT_NE(*emu.tree().content("Pictures/Sunrise.png"), *emu.tree().content("Pictures/Sea.png"));
  EXPECT_EQ(401u, client.exchange(http::verb::get, "/v1/disk/resources?path=disk%3A%2FPictures", "", {}).result_int());

  for (const char* folder : {"Documents", "Music", "Shared"})
    EXPECT_TRUE(emu.tree().find(folder) && emu.tree().find(folder)->directory) << folder;
  // Counting over the whole tree catches a second published file, which a look at demo_public_file
  // alone would miss.
  int published = 0;
  for (const auto& entry : emu.tree().all_entries()) published += entry.public_url.empty() ? 0 : 1;
  EXPECT_EQ(1, published);
  EXPECT_FALSE(emu.tree().find(demo_public_file)->public_url.empty());

  // Each run draws its own secrets.
  cloud_emulator other;
  const cloud_account second = add_demo_account(other);
  EXPECT_NE(demo.password, second.password);
  EXPECT_NE(demo.token, second.token);
  EXPECT_GE(demo.password.size(), 12u);
}

}  // namespace
}  // namespace sarvel::test
