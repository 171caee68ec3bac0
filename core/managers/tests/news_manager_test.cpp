// The news item of the remote configuration: how its JSON is read, which
// item a client is offered, and how the pictures of its icons reach
// "news_resources_<id>_<language>" from the emulator, without the token and
// never outside that folder.
#include "core/managers/news_manager.hpp"

#include "core/fs/path_rules.hpp"
#include "core/managers/tests/loaded_configuration.hpp"
#include "core/managers/tests/transfer_fixture.hpp"
#include "core/protocol/rest_api_stub.hpp"
#include "core/state/common_db.hpp"
#include "core/util/text.hpp"
#include "tools/cloud_emulator/datasync_model.hpp"
#include "tools/test_support/log_secrets.hpp"
#include "tools/test_support/wait_until.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace sarvel::core::detail {
namespace {

using namespace std::chrono_literals;
using boost::property_tree::ptree;
using news_result_ptr = news_manager_impl::params_ptr;

// read_json throws on malformed text and nothing here catches it, so a broken fixture fails the
// test that uses it. The tree keeps scalars as text: 17 and "17" both become the string 17.
ptree parse(const std::string& text) {
  ptree tree;
  std::istringstream in(text);
  boost::property_tree::read_json(in, tree);
  return tree;
}

// The last argument turns pretty printing off. write_json quotes the scalars and writes an empty
// node as "", so a round trip changes the text: "news_id":17 becomes "news_id":"17" and {} becomes
// "". Both read back as the same tree.
std::string to_json(const ptree& tree) {
  std::ostringstream out;
  boost::property_tree::write_json(out, tree, false);
  return out.str();
}

std::string block_json(const std::string& name, const std::string& icon) {
  return R"({"header":")" + name + R"( header","body":")" + name + R"( body","url":"sarvel://)" + name +
         R"(","icon":)" + icon + R"(,"buttons":[{"title":"Open","url":"sarvel://open"},)" +
         R"({"title":"Later","url":"sarvel://later"}]})";
}

// An item for "ru" whose icons name no pictures.
std::string plain_item(const std::string& id = "17") {
  // The id is pasted without quotes and so has to be valid JSON by itself. Both version bounds are
  // empty, which leaves the item open to the fixture's client version, and neither icon type leads
  // to a download.
  return R"({"news_id":)" + id + R"(,"min_target_version":"","max_target_version":"","type":"classic","ru":{)" +
         R"("menu_block":)" + block_json("menu", R"({"type":"info"})") + R"(,"balloon_block":)" +
         block_json("balloon", R"({"type":"editor"})") + R"(,"advanced_balloon_block":{}}})";
}

// Both keys are written even for an empty link, because reading a custom icon without url_sd
// fails. An empty url_sd stands for no second picture. The links are not escaped: a backslash has
// to arrive already doubled for JSON.
std::string custom_icon(const std::string& url, const std::string& url_sd) {
  return R"({"type":"custom","url":")" + url + R"(","url_sd":")" + url_sd + R"("})";
}

// An item for "ru" with the given icons; the advanced balloon shows the
// balloon's.
std::string picture_item(const std::string& menu_icon, const std::string& balloon_icon, int id = 17) {
  // The empty advanced block is filled from the balloon when the item is read, so the balloon's
  // picture is named by two blocks although it appears once in this text.
  return R"({"news_id":)" + std::to_string(id) +
         R"(,"min_target_version":"","max_target_version":"","type":"classic","ru":{"menu_block":)" +
         block_json("menu", menu_icon) + R"(,"balloon_block":)" + block_json("balloon", balloon_icon) +
         R"(,"advanced_balloon_block":{}}})";
}

// Takes one valid item, changes one thing per row and reads it for "ru". A row expects either an
// exception with a known start or an item that passes the row's own checks, so exactly one of
// error and check is set.
TEST(news_item_test, reads_blocks_and_refuses_what_is_missing) {
  struct row {
    const char* name;
    std::function<void(ptree&)> change;
    const char* error;  // the exception text's start; null: reads
    std::function<void(const news&)> check;
  };
  const auto keep = [](ptree&) {};
  const row rows[] = {
      {"a whole item", keep, nullptr,
       [](const news& n) {
         EXPECT_EQ(17, n.id);
         // The "classic" of the plain item reads as type 0.
         EXPECT_EQ(0, n.type);
         EXPECT_EQ("menu header", n.menu_block.header);
         EXPECT_EQ("menu body", n.menu_block.body);
         EXPECT_EQ("sarvel://menu", n.menu_block.url);
         EXPECT_EQ(news_icon_type::info, n.menu_block.icon.type);
         ASSERT_EQ(2u, n.menu_block.buttons.size());
         EXPECT_EQ("Open", n.menu_block.buttons[0].title);
         EXPECT_EQ("sarvel://later", n.menu_block.buttons[1].url);
         EXPECT_EQ("balloon header", n.advanced_balloon_block.header) << "an empty advanced block is the balloon's";
         EXPECT_EQ(news_icon_type::editor, n.advanced_balloon_block.icon.type);
       }},
      {"news_id as a text", [](ptree& t) { t.put("news_id", "17"); }, nullptr,
       [](const news& n) { EXPECT_EQ(17, n.id); }},
      {"news_id not a number", [](ptree& t) { t.put("news_id", "x"); }, "conversion of data", nullptr},
      {"news_id beyond 32 bits", [](ptree& t) { t.put("news_id", "4294967296"); }, "conversion of data", nullptr},
      {"type of another case", [](ptree& t) { t.put("type", "Classic"); }, "Unknown news type", nullptr},
      {"no type", [](ptree& t) { t.erase("type"); }, "No such node", nullptr},
      {"no advanced balloon block", [](ptree& t) { t.get_child("ru").erase("advanced_balloon_block"); }, "No such node",
       nullptr},
      {"an advanced balloon block of its own",
       [](ptree& t) { t.put_child("ru.advanced_balloon_block", parse(block_json("advanced", R"({"type":"none"})"))); },
       nullptr,
       [](const news& n) {
         // A block with content is kept as it is. The balloon's values would give "balloon header"
         // and the editor icon here.
         EXPECT_EQ("advanced header", n.advanced_balloon_block.header);
         EXPECT_EQ(news_icon_type::none, n.advanced_balloon_block.icon.type);
       }},
      {"icon type in another case reads as disk",
       [](ptree& t) { t.put_child("ru.menu_block.icon", parse(R"({"type":"Custom","url":"u","url_sd":"s"})")); },
       nullptr,
       [](const news& n) {
         // Icon types are compared with their case, and an unmatched one falls back to disk
         // instead of failing, unlike the item's own type. The links belong to custom icons, so
         // the "u" in the JSON is not taken over.
         EXPECT_EQ(news_icon_type::disk, n.menu_block.icon.type);
         EXPECT_EQ("", n.menu_block.icon.url);
       }},
      {"custom icon with both links",
       [](ptree& t) { t.put_child("ru.menu_block.icon", parse(custom_icon("https://a/p.png", "https://a/s.png"))); },
       nullptr,
       [](const news& n) {
         EXPECT_EQ(news_icon_type::custom, n.menu_block.icon.type);
         EXPECT_EQ("https://a/p.png", n.menu_block.icon.url);
         EXPECT_EQ("https://a/s.png", n.menu_block.icon.url_sd);
       }},
      {"custom icon without url_sd",
       [](ptree& t) { t.put_child("ru.menu_block.icon", parse(R"({"type":"custom","url":"u"})")); }, "No such node",
       nullptr},
      {"icon without type", [](ptree& t) { t.put_child("ru.menu_block.icon", ptree()); }, "No such node", nullptr},
      {"no buttons", [](ptree& t) { t.get_child("ru.menu_block").erase("buttons"); }, "No such node", nullptr},
      {"empty buttons", [](ptree& t) { t.put_child("ru.menu_block.buttons", ptree()); }, nullptr,
       [](const news& n) { EXPECT_TRUE(n.menu_block.buttons.empty()); }},
      {"button without title", [](ptree& t) { t.get_child("ru.balloon_block.buttons").front().second.erase("title"); },
       "No such node", nullptr},
      {"language without menu block", [](ptree& t) { t.get_child("ru").erase("menu_block"); }, "No such node", nullptr},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Parsed anew for each row, because the change edits the tree in place and would otherwise
    // carry over into the next row.
    ptree tree = parse(plain_item());
    r.change(tree);
    if (r.error) {
      try {
        news item(tree, "ru");
        ADD_FAILURE() << "read without error";
      } catch (const std::exception& e) {
        // Position 0 means the text starts with the expected words. The property tree appends
        // details after them, as in "No such node (type)", and those are left out of the
        // comparison.
        EXPECT_EQ(0u, std::string(e.what()).find(r.error)) << e.what();
      }
    } else {
      const news item(tree, "ru");
      r.check(item);
    }
  }
}

// Drives the manager against the emulator. configure() publishes a "News" value and loads it into
// a common_db, params() describes the client, and run() or start() sends a check and collects its
// callback. The folder and request helpers then show what the check left on disk and asked from
// the server.
class news_manager_test : public transfer_fixture {
 protected:
  // The stub serves the configuration, while the manager gets the bare client for its pictures.
  // The root must exist before a test starts, since folders() iterates it and directory_iterator
  // throws on a missing directory.
  news_manager_test() {
    stub = make_rest_api_stub(client, token, emulator.https_origin());
    manager = boost::make_shared<news_manager_impl>(pool.get_io_service(), client);
    boost::filesystem::create_directories(root());
  }
  // Runs after each test body, so the log of whatever requests that test made is searched for the
  // token, failed requests included.
  ~news_manager_test() override { EXPECT_TRUE(test::log_holds_no_secret(http_log.text(), {token})); }

  // The space and the Cyrillic letter make the paths go through the wide and UTF-8 conversions
  // with something other than plain ASCII.
  boost::filesystem::path root() const { return local / L"news \x0436"; }

  // The common configuration after one DataSync cycle, as the facade hands
  // it over; the manager holds it weakly.
  void configure(const std::string& mode, const std::optional<std::string>& value) {
    // "UpdateGroup" is there in either case, so an unset value gives a configuration that is
    // loaded but lacks "News", not an empty one.
    std::vector<std::pair<std::string, std::string>> values{{"UpdateGroup", "500"}};
    if (value) values.emplace_back("News", *value);
    emulator.datasync().set_client_configuration(mode, values);
    // The values must be in the emulator before this call, which waits for a DataSync cycle to
    // read them. The assignment also lets go of the previous configuration, so set_sources has to
    // follow with the new one.
    database = transfer_test::loaded_configuration(stub, pool.get_io_service(), *db_log.stream());
    manager->set_sources(nullptr, database);
  }

  // The version lies between the bounds 3.0.8.2400 and 3.0.8.2500 used by the table of offers, and
  // the build number 2489 decides those rows. The configuration group keeps its default.
  news_manager::news_params params() const {
    news_manager::news_params p;
    p.version = "3.0.8.2489";
    p.language = "ru";
    p.resources_root = root();
    return p;
  }

  // The parameters are taken by value because the callback is put into the copy. The promise is
  // shared since the callback must be copyable and outlives this call. If the callback is
  // destroyed without a report, get() throws a broken promise rather than waiting for ever.
  std::future<news_result_ptr> start(news_manager::news_params p) {
    auto done = std::make_shared<std::promise<news_result_ptr>>();
    p.callback = [done](const news_result_ptr& result) { done->set_value(result); };
    manager->check(p);
    return done->get_future();
  }
  // Gives null after 30 seconds without a report, so callers assert the pointer before reading the
  // result.
  news_result_ptr run(const news_manager::news_params& p) {
    auto result = start(p);
    if (result.wait_for(30s) != std::future_status::ready) {
      ADD_FAILURE() << "no callback";
      return nullptr;
    }
    return result.get();
  }

  // Sorted because directory iteration has no defined order. Plain files are listed as well, so a
  // stray file directly under the root also breaks the comparisons.
  std::vector<std::wstring> folders() const {
    std::vector<std::wstring> out;
    for (const auto& entry : boost::filesystem::directory_iterator(root()))
      out.push_back(entry.path().filename().wstring());
    std::sort(out.begin(), out.end());
    return out;
  }
  // Filtering by the client file prefix keeps the DataSync requests of configure() out of the
  // counts.
  std::vector<test::request_record> picture_gets() const {
    return requests_to(test::cloud_emulator::client_file_prefix());
  }
  // The 17 is the default id of picture_item(); an item with another id needs its own path.
  boost::filesystem::path final_folder(const wchar_t* language = L"ru") const {
    return root() / (std::wstring(L"news_resources_17_") + language);
  }

  // Declared before the database, which writes to its stream: members are destroyed in reverse
  // order, so the log outlives its writer.
  test::test_log db_log;
  boost::shared_ptr<rest_api_stub> stub;
  boost::shared_ptr<common_db> database;
  boost::shared_ptr<news_manager_impl> manager;
};

// Walks the conditions that decide whether a client gets the item: the id, the version bounds, the
// language, the type and the configuration group. "News" that cannot be used gives bad_news_value,
// while a sound item meant for others gives not_applicable.
TEST_F(news_manager_test, offers_the_item_only_to_the_clients_it_is_for) {
  struct row {
    const char* name;
    std::optional<std::string> value;  // "News"; unset: none
    std::function<void(news_manager::news_params&)> change;
    news_result result;
    const char* records = "";  // the mode whose records hold "News"
  };
  const auto keep = [](news_manager::news_params&) {};
  // An empty bound leaves its side open. A bound with fewer numbers is still compared: for client
  // 3.0.8.2489, "2.0" is exceeded by 3.0 and the lone "2400" by build 2489. Client version "3.0"
  // has no build to hold against "2400", so that row ends in bad_news_value.
  const auto with_bounds = [](const std::string& min, const std::string& max) {
    ptree tree = parse(plain_item());
    tree.put("min_target_version", min);
    tree.put("max_target_version", max);
    return to_json(tree);
  };
  // The least id is inclusive: item 17 passes with 17 and is refused with 18.
  const auto least = [](std::int32_t id) { return [id](news_manager::news_params& p) { p.least_news_id = id; }; };
  const auto version = [](const char* v) { return [v](news_manager::news_params& p) { p.version = v; }; };
  // A bound that is missing altogether makes the value bad, in contrast to one that is present but
  // empty.
  const auto without = [](const char* key) {
    ptree tree = parse(plain_item());
    tree.erase(key);
    return to_json(tree);
  };
  const row rows[] = {
      {"no News value", std::nullopt, keep, news_result::no_news_value},
      {"an item without pictures", plain_item(), keep, news_result::success},
      {"id equal to the least id", plain_item(), least(17), news_result::success},
      {"id below the least id", plain_item(), least(18), news_result::not_applicable},
      {"not JSON", std::string("{\"news_id\":"), keep, news_result::bad_news_value},
      {"no min_target_version", without("min_target_version"), keep, news_result::bad_news_value},
      {"no max_target_version", without("max_target_version"), keep, news_result::bad_news_value},
      {"inside both bounds", with_bounds("3.0.8.2400", "3.0.8.2500"), keep, news_result::success},
      {"above a four-number bound", with_bounds("", "3.0.8.2400"), keep, news_result::not_applicable},
      {"above a two-number bound", with_bounds("", "2.0"), keep, news_result::not_applicable},
      {"above a build bound", with_bounds("", "2400"), keep, news_result::not_applicable},
      {"below the lower bound", with_bounds("3.0.8.2500", ""), keep, news_result::not_applicable},
      {"a bound of words", with_bounds("soon", ""), keep, news_result::bad_news_value},
      {"a bound not comparable", with_bounds("2400", ""), version("3.0"), news_result::bad_news_value},
      {"a client version of words", plain_item(), version("x"), news_result::bad_news_value},
      {"an old id before the client version is read", plain_item(),
       [](news_manager::news_params& p) {
         // Both conditions fail at once to fix their order. The version "x" alone gives
         // bad_news_value, so not_applicable shows that the id was compared first.
         p.least_news_id = 18;
         p.version = "x";
       },
       news_result::not_applicable},
      {"a language without content",
       [] {
         // The language is present but empty, which means nothing to show: not_applicable. A
         // language with no entry at all, "uk" in the next row, makes the value bad instead.
         ptree tree = parse(plain_item());
         tree.put_child("en", ptree());
         return to_json(tree);
       }(),
       [](news_manager::news_params& p) { p.language = "en"; }, news_result::not_applicable},
      {"a language not offered", plain_item(), [](news_manager::news_params& p) { p.language = "uk"; },
       news_result::bad_news_value},
      {"a type but classic",
       [] {
         ptree tree = parse(plain_item());
         tree.put("type", "web");
         return to_json(tree);
       }(),
       keep, news_result::bad_news_value},
      {"the test records in test mode", plain_item(), [](news_manager::news_params& p) { p.config_group = "test"; },
       news_result::success, "test"},
      {"the test records out of test mode", plain_item(), keep, news_result::no_news_value, "test"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Records stay in the emulator between rows. Without emptying both modes, the last row would
    // find the "News" of an earlier row in the ordinary records and succeed instead of reporting
    // no value.
    emulator.datasync().set_client_configuration("", {});
    emulator.datasync().set_client_configuration("test", {});
    configure(r.records, r.value);
    auto p = params();
    r.change(p);
    const auto result = run(p);
    ASSERT_TRUE(result);
    EXPECT_EQ(static_cast<std::int32_t>(r.result), result->result);
    // A refusal is an outcome, not a failure: even bad_news_value leaves the error unset.
    EXPECT_FALSE(result->error.failed()) << result->error.to_string();
    EXPECT_EQ(r.result == news_result::success, result->news != nullptr);
    if (result->news) {
      EXPECT_EQ(17, result->news_id);
      EXPECT_EQ("menu header", result->news->menu_block.header);
    }
    EXPECT_TRUE(folders().empty()) << "no pictures, no folder";
  }

  // The configuration gone with its owner.
  database.reset();
  // The fixture held the owning pointer, so the manager's weak one has expired and the check
  // reports that through its callback.
  const auto result = run(params());
  ASSERT_TRUE(result);
  EXPECT_EQ(static_cast<std::int32_t>(news_result::config_unavailable), result->result);
  EXPECT_TRUE(picture_gets().empty());
}

// Follows one item through its life on disk: first download, reuse, repair after a lost picture,
// and removal. The steps build on each other's folders and cannot be reordered.
TEST_F(news_manager_test, pictures_land_in_the_item_folder_and_are_reused) {
  const std::string big = pattern_bytes(70000, 5);
  const std::string small = pattern_bytes(3000, 6);
  const std::string big_url = emulator.put_client_file("big.png", big);
  const std::string small_url = emulator.put_client_file("small.png", small);
  // The menu and the balloon share a picture: fetched once, both get its file.
  configure("", picture_item(custom_icon(big_url, small_url), custom_icon(big_url, "")));
  emulator.clear_requests();

  const auto first = run(params());
  ASSERT_TRUE(first);
  ASSERT_EQ(static_cast<std::int32_t>(news_result::success), first->result) << first->error.to_string();
  EXPECT_EQ((std::vector<std::wstring>{L"news_resources_17_ru"}), folders()) << "the temporary folder became it";
  // The item carries its file paths as UTF-8. They must name the final folder, not the temporary
  // one the pictures were downloaded to.
  const std::string big_file = wide_to_utf8((final_folder() / L"big.png").native());
  const std::string small_file = wide_to_utf8((final_folder() / L"small.png").native());
  EXPECT_EQ(big_file, first->news->menu_block.icon.url_file);
  EXPECT_EQ(small_file, first->news->menu_block.icon.url_sd_file);
  EXPECT_EQ(big_file, first->news->balloon_block.icon.url_file);
  EXPECT_EQ(big_file, first->news->advanced_balloon_block.icon.url_file);
  EXPECT_EQ("", first->news->balloon_block.icon.url_sd_file);
  EXPECT_TRUE(big == test::temp_folder::read_file(final_folder() / L"big.png"));
  EXPECT_TRUE(small == test::temp_folder::read_file(final_folder() / L"small.png"));
  auto gets = picture_gets();
  // Menu, balloon and advanced balloon all name big.png and the menu also names small.png: four
  // links, two different URLs, two requests.
  ASSERT_EQ(2u, gets.size()) << "one request per picture";
  EXPECT_EQ("/client-files/small.png", gets[0].path) << "descending URL order";
  for (const auto& get : gets) {
    EXPECT_FALSE(get.has_header("Authorization")) << "pictures need no token";
    EXPECT_EQ("gzip", get.header("Accept-Encoding"));
  }

  // A complete folder is used as it is.
  emulator.clear_requests();
  const auto again = run(params());
  ASSERT_TRUE(again);
  EXPECT_EQ(static_cast<std::int32_t>(news_result::success), again->result);
  EXPECT_EQ(small_file, again->news->menu_block.icon.url_sd_file);
  EXPECT_TRUE(picture_gets().empty());

  // One picture missing: the folder is fetched anew, through a temporary one.
  boost::filesystem::remove(final_folder() / L"small.png");
  // A leftover from an interrupted download. The temporary folder must be emptied before use, or
  // "stale" would end up in the final folder with the new pictures.
  boost::filesystem::create_directories(root() / L"news_resources_17_ru_tmp" / L"stale");
  const auto refetched = run(params());
  ASSERT_TRUE(refetched);
  EXPECT_EQ(static_cast<std::int32_t>(news_result::success), refetched->result);
  // Both pictures are requested although big.png was still there: the folder is replaced as a
  // whole, not patched.
  EXPECT_EQ(2u, picture_gets().size());
  EXPECT_TRUE(small == test::temp_folder::read_file(final_folder() / L"small.png"));
  EXPECT_FALSE(boost::filesystem::exists(final_folder() / L"stale"));
  EXPECT_EQ((std::vector<std::wstring>{L"news_resources_17_ru"}), folders());

  // Done with the item: every language's folders go, other items' stay.
  boost::filesystem::create_directories(final_folder(L"en"));
  boost::filesystem::create_directories(root() / L"news_resources_17_tr_tmp");
  boost::filesystem::create_directories(root() / L"news_resources_18_ru");
  auto removal = params();
  removal.news_id = 17;
  // With no language given, the id alone selects the folders: the "ru" and "en" ones and the
  // temporary "tr" one go, while item 18 keeps its own.
  removal.language.clear();
  EXPECT_TRUE(manager->remove_resources(removal));
  EXPECT_EQ((std::vector<std::wstring>{L"news_resources_18_ru"}), folders());
}

// Pictures are fetched one after another, and the first failure ends the check. The error tells
// how it failed, and the temporary folder stays behind with what was fetched before.
TEST_F(news_manager_test, a_failed_picture_ends_the_check_with_its_error) {
  const std::string one_url = emulator.put_client_file("one.png", "1111");
  const std::string two_url = emulator.put_client_file("two.png", "2222");
  // Well formed but never put into the emulator, so the 404 is the emulator's own answer and needs
  // no fault.
  const std::string missing_url = emulator.https_origin() + test::cloud_emulator::client_file_prefix() + "gone.png";
  struct row {
    const char* name;
    std::string url_sd;
    std::optional<test::fault> fault;  // on two.png
    std::int32_t http_status;
    std::string details;
    std::vector<std::wstring> fetched;  // whole pictures left in the temporary folder
    std::size_t gets;
  };
  test::fault not_found;
  not_found.status_code = 404;
  not_found.body = "gone";
  test::fault cut;
  // The connection closes after 10 bytes, before a full answer, so there is no HTTP status to
  // report and the row expects 0 and empty details.
  cut.kind = test::fault::close_after;
  cut.bytes = 10;
  const row rows[] = {
      // Descending URL order: "two", "one", then "gone".
      {"a picture the emulator does not have",
       missing_url,
       std::nullopt,
       404,
       missing_url,
       {L"one.png", L"two.png"},
       3},
      {"a scripted 404", two_url, not_found, 404, two_url, {}, 1},
      {"a connection cut", two_url, cut, 0, "", {}, 1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // A failed check leaves its temporary folder, whose pictures could otherwise be mistaken for
    // those of the next row.
    boost::filesystem::remove_all(root());
    boost::filesystem::create_directories(root());
    configure("", picture_item(custom_icon(one_url, r.url_sd), custom_icon(two_url, "")));
    if (r.fault) emulator.script_fault(std::string(test::cloud_emulator::client_file_prefix()) + "two.png", *r.fault);
    emulator.clear_requests();
    const auto result = run(params());
    ASSERT_TRUE(result);
    EXPECT_EQ(static_cast<std::int32_t>(news_result::resource_error), result->result);
    EXPECT_EQ("news_manager_impl.on_download_next_resource", result->error.method);
    EXPECT_TRUE(result->error.failed());
    EXPECT_EQ(r.http_status, result->error.http_status);
    EXPECT_EQ(r.details, result->error.details);
    // An HTTP failure has a fixed code. For the cut connection the row settles for some error
    // being set, as checked above.
    if (r.http_status) {
      EXPECT_EQ(make_core2_error_code(3), result->error.code);
    }
    EXPECT_EQ(r.gets, picture_gets().size()) << "nothing fetched after a failure";
    // The final folder appears after the last picture has arrived, which is why a later check can
    // take an existing folder as complete.
    EXPECT_EQ((std::vector<std::wstring>{L"news_resources_17_ru_tmp"}), folders()) << "no final folder";
    for (const auto& name : r.fetched) {
      const auto bytes = test::temp_folder::read_file(root() / L"news_resources_17_ru_tmp" / name);
      EXPECT_EQ(name == L"one.png" ? "1111" : "2222", bytes);
    }
    if (r.fetched.empty()) {
      // The failed picture may leave something behind, but not its full content under its own
      // name.
      EXPECT_NE("2222", test::temp_folder::read_file(root() / L"news_resources_17_ru_tmp" / L"two.png"));
    }
    // Shows that the scripted fault was really met, so the row did not fail for some other reason.
    EXPECT_TRUE(emulator.unfired_faults().empty());
    emulator.clear_faults();
  }
  // The client's lines of failed requests carry the manager's tag.
  bool tagged = false;
  // The tag and status "NEWS 404 " take nine characters. A shorter line simply compares unequal.
  for (const auto& line : http_log.lines()) tagged = tagged || line.compare(0, 9, "NEWS 404 ") == 0;
  EXPECT_TRUE(tagged) << http_log.text();
}

// The local name comes from the URL, so a name that could lead out of the item folder or open a
// device must end the check. The second half covers good names that collide.
TEST_F(news_manager_test, a_picture_is_named_only_by_a_single_local_file_name) {
  const std::string files = emulator.https_origin() + test::cloud_emulator::client_file_prefix();
  const std::string good_url = emulator.put_client_file("good.png", "good");
  struct row {
    const char* name;
    std::string url;
  };
  // The backslash row passes two layers of escaping: four in the literal are two in the JSON text
  // and one in the URL. The %5C adds a percent-encoded one.
  const row rows[] = {
      {"a parent name", files + ".."},
      {"a dot name", files + "."},
      {"a path ending in a separator", files},
      {"a backslash", files + "a%5C..\\\\..\\\\evil.png"},
      {"a drive", files + "C:evil.png"},
      {"a device name", files + "CON"},
      {"a device name with an extension", files + "nul.png"},
      {"a trailing dot", files + "evil."},
      {"no URL", "not a url"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // The menu's picture is good and the balloon's is not. Since even the good one is not
    // requested, the names are all checked before the first download, which is also why the error
    // names download_resources.
    configure("", picture_item(custom_icon(good_url, ""), custom_icon(r.url, "")));
    emulator.clear_requests();
    const auto result = run(params());
    ASSERT_TRUE(result);
    EXPECT_EQ(static_cast<std::int32_t>(news_result::resource_error), result->result);
    EXPECT_EQ("news_manager_impl.download_resources", result->error.method);
    EXPECT_TRUE(result->error.failed());
    EXPECT_TRUE(picture_gets().empty()) << "nothing fetched";
    EXPECT_TRUE(folders().empty()) << "nothing written";
    std::vector<std::wstring> beside;
    // Looks one level above the root, where a name such as ".." would have put its file.
    for (const auto& entry : boost::filesystem::directory_iterator(local.path()))
      beside.push_back(entry.path().filename().wstring());
    EXPECT_EQ((std::vector<std::wstring>{root().filename().wstring()}), beside) << "nothing written beside";
  }

  // Different pictures of one file name keep their own files.
  const std::string first = emulator.put_client_file("a/pic.png", "first picture");
  const std::string second = emulator.put_client_file("b/PIC.png", "second");
  configure("", picture_item(custom_icon(first, ""), custom_icon(second, "")));
  const auto result = run(params());
  ASSERT_TRUE(result);
  ASSERT_EQ(static_cast<std::int32_t>(news_result::success), result->result) << result->error.to_string();
  EXPECT_EQ("first picture", test::temp_folder::read_file(utf8_to_wide(result->news->menu_block.icon.url_file)));
  EXPECT_EQ("second", test::temp_folder::read_file(utf8_to_wide(result->news->balloon_block.icon.url_file)));
  EXPECT_NE(result->news->menu_block.icon.url_file, result->news->balloon_block.icon.url_file);
  EXPECT_EQ(final_folder(),
            boost::filesystem::path(utf8_to_wide(result->news->balloon_block.icon.url_file)).parent_path());
}

// Uses stalled downloads to hold checks open. A check made meanwhile is dropped without a
// callback, and stop() makes room for a new check while the old one runs to its end.
TEST_F(news_manager_test, one_check_at_a_time_until_stop) {
  const std::string url = emulator.put_client_file("slow.png", pattern_bytes(5000, 7));
  configure("", picture_item(custom_icon(url, ""), R"({"type":"none"})"));
  test::fault stall;
  stall.kind = test::fault::stall;
  stall.duration = 1500ms;
  emulator.script_fault(std::string(test::cloud_emulator::client_file_prefix()) + "slow.png", stall);
  emulator.clear_requests();
  // Shared with the callbacks, which may outlive this function's frame.
  auto dropped = std::make_shared<std::atomic<int>>(0);
  const auto dropped_check = [&] {
    auto p = params();
    p.least_news_id = 18;  // would report at once
    p.callback = [dropped](const news_result_ptr&) { ++*dropped; };
    manager->check(p);
  };

  auto first = start(params());
  // The request has reached the emulator, so the first check is certainly under way before the
  // next call tries to get in.
  ASSERT_TRUE(test::wait_until([&] { return picture_gets().size() == 1; }, 20000ms));
  dropped_check();
  auto removal = params();
  removal.news_id = 17;
  EXPECT_FALSE(manager->remove_resources(removal)) << "nothing is removed under a download";

  // After stop a check runs again; the forgotten one still reports, and its
  // end does not free the guard of the newer one.
  test::fault longer = stall;
  // The second download has to outlast the first, 4000 ms against 1500 ms, so that the first check
  // ends while the second still holds the guard.
  longer.duration = 4000ms;
  longer.path_prefix = test::cloud_emulator::client_file_prefix();
  emulator.script_next_fault(longer);
  manager->stop();
  auto other = params();
  // A root of its own keeps the two running checks out of each other's folders and stops the
  // second from reusing the first one's picture.
  other.resources_root = local / L"other";
  boost::filesystem::create_directories(other.resources_root);
  auto second = start(other);
  ASSERT_TRUE(test::wait_until([&] { return picture_gets().size() == 2; }, 20000ms));
  ASSERT_EQ(std::future_status::ready, first.wait_for(30s));
  EXPECT_EQ(static_cast<std::int32_t>(news_result::success), first.get()->result);
  // The first check has just ended and the second is still stalled. Had that end released the
  // guard, this call would report not_applicable and raise the counter.
  dropped_check();
  ASSERT_EQ(std::future_status::ready, second.wait_for(30s));
  EXPECT_EQ(static_cast<std::int32_t>(news_result::success), second.get()->result);
  EXPECT_TRUE(boost::filesystem::exists(other.resources_root / L"news_resources_17_ru" / L"slow.png"));
  // One request for each accepted check; the two dropped ones sent none.
  EXPECT_EQ(2u, picture_gets().size());
  EXPECT_EQ(0, dropped->load()) << "checks under a download never report";
  EXPECT_TRUE(emulator.unfired_faults().empty());

  // The same removal that was refused during the download succeeds now that no check is running.
  EXPECT_TRUE(manager->remove_resources(removal));
  EXPECT_TRUE(folders().empty());
}

}  // namespace
}  // namespace sarvel::core::detail
