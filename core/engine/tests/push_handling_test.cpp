// The core's side of the push channel on a real engine: what pushes become
// (core events, index requests, revision routes), the push state with its
// catch-up and telemetry id, and the unviewed notifications count read from
// the emulator's notifications database.
#include "core/engine/tests/emulated_engine_fixture.hpp"

#include "core/datasync/datasync_origin.hpp"
#include "core/push/push_consumers.hpp"
#include "tools/cloud_emulator/datasync_model.hpp"

#include <boost/make_shared.hpp>
#include <boost/thread/mutex.hpp>

namespace sarvel::core::detail {
namespace {

namespace ev = sarvel::websock::event;

// Starts a whole engine against the emulator and feeds pushes to it through a
// push_notification_handler. What comes out is collected by the event sink and compared as text
// lines.
class push_handling_test : public emulated_engine_fixture {
protected:
  void SetUp() override {
    // Set before the engine exists, because the engine sends its first notifications request on
    // its own during the start.
    sarvel::datasync::set_rest_origin(emulator.https_origin());
    engine = make_emulated_engine();
    // The sink is called from the engine's side while the test thread reads the list, so both take
    // guard.
    auto sink = boost::make_shared<core_impl::event_sink_function>([this](const core_event_list& list) {
      boost::mutex::scoped_lock lock(guard);
      // Only the kinds the push road posts.
      for (const auto& e : list)
        if (e.event == 5 || e.event == 7 || e.event == 19 || e.event == 26 || e.event == 27) events.push_back(e);
    });
    engine->post_start(root, sink, 0);
    engine->enable_sync();
    // A push handled during the first sync would mix with its work, so the tests begin only when
    // the core has gone idle and reports that it can sync.
    ASSERT_TRUE(wait_for_log(root, " Core IDLE\n")) << read_log(root);
    ASSERT_TRUE(wait_until([&] {
      boost::recursive_mutex::scoped_lock lock(engine->mutex);
      return engine->can_sync();
    }));
    handler = boost::make_shared<push_notification_handler>(boost::shared_ptr<push_core>(engine));
  }

  // One line per core event: kind, then the share values or the text and number.
  std::vector<std::string> event_lines() {
    boost::mutex::scoped_lock lock(guard);
    std::vector<std::string> lines;
    for (const auto& e : events) {
      std::string line = std::to_string(e.event);
      // Event 19 prints the share type, folder, folder text, user, path, path kind, path text,
      // target and target text. A file created by ann gives 19 3 '' '' 'ann' 'a.txt' 0 'a.txt' ''
      // ''.
      if (e.event == 19)
        line += " " + std::to_string(e.share_event_type()) + " '" + e.folder() + "' '" + e.folder_text() + "' '" +
                e.user() + "' '" + e.path().text + "' " + std::to_string(e.path().kind) + " '" + e.path_text() +
                "' '" + e.target() + "' '" + e.target_text() + "'";
      else
        line += " '" + e.text + "' " + std::to_string(e.number);
      lines.push_back(line);
    }
    return lines;
  }
  void clear_events() {
    boost::mutex::scoped_lock lock(guard);
    events.clear();
  }
  // Processes the push on the core's pool and waits until its step ran.
  void process(const boost::shared_ptr<ev::push>& push) {
    handler->on_push(push);
    // Shared with the posted probes, because one that is still queued may run after this function
    // has returned.
    const auto done = boost::make_shared<std::atomic<bool>>(false);
    // The pool may run two steps at once: wait for the core mutex to have been taken after ours.
    ASSERT_TRUE(wait_until([&] {
      // Each poll posts another probe. A probe has to wait for the engine mutex while the push's
      // step holds it, so a finished probe tells that the mutex was free again.
      boost::asio::post(engine->pool_io_service(), [this, done] {
        boost::recursive_mutex::scoped_lock lock(engine->mutex);
        *done = true;
      });
      return done->load();
    }));
    std::this_thread::yield();
  }

  boost::shared_ptr<core_impl> engine;
  boost::shared_ptr<push_notification_handler> handler;
  boost::mutex guard;
  std::vector<core_event> events;
};

// Builds any sharing event that has an addressee, an owner and a folder. The names are fixed,
// which is why the expected lines show 'Team' and 'bob'.
template <class Event>
boost::shared_ptr<Event> sharing(ev::addressee_kind to, std::int32_t rights, const std::string& path = "/disk/Team") {
  auto e = boost::make_shared<Event>();
  e->addressee = to;
  e->owner.name = "bob";
  e->folder.name = "Team";
  e->folder.rights = rights;
  e->folder.path = path;
  return e;
}

// Records of one push that carry the same fid describe the same resource, so the fid decides
// whether a delete and a create are taken as a move.
boost::shared_ptr<ev::file_folder_event> change(ev::change_kind kind, const std::string& key, const std::string& fid,
                                               ev::resource_kind type = ev::file) {
  auto e = boost::make_shared<ev::file_folder_event>();
  e->change = kind;
  e->key = key;
  e->fid = fid;
  e->resource_type = type;
  return e;
}

TEST_F(push_handling_test, pushes_become_core_events) {
  auto feed = boost::make_shared<ev::rivule_notification_event>();
  feed->text = "{\"n\":\"1\"}";
  // Rights only matter to the invites here: 660 gives share type 0 and 0 gives type 1. The other
  // types come from the event: 2 unshared, 8 rights changed, 3 created, 4 changed, 5 moved and 6
  // deleted.
  const struct {
    const char* name;
    // File changes are reported only with a committer; the same creation gives a line for "ann"
    // and none for an empty name.
    std::string committer;
    std::vector<boost::shared_ptr<ev::base_event>> events;
    // Keys lose their "/disk/" prefix. In the move, fid 2 is deleted as "old" and created as
    // "new", which gives one line of type 5 with the new path and the old one as target; the
    // creation with fid 3 in that push gets no line. Keys that climb out of the folder, name a
    // drive or lie under "/trash" give nothing.
    std::vector<std::string> lines;
  } cases[] = {
      {"invite with full access", "", {sharing<ev::invite_new_event>(ev::actor, 660)},
       {"19 0 'Team' 'Team' 'bob' '' 0 '' '' ''"}},
      {"invite read-only", "", {sharing<ev::invite_new_event>(ev::actor, 0)}, {"19 1 'Team' 'Team' 'bob' '' 0 '' '' ''"}},
      {"invite to the owner", "", {sharing<ev::invite_new_event>(ev::owner, 660)}, {}},
      {"rights", "", {sharing<ev::rights_changed_event>(ev::actor, 7)}, {"19 8 'Team' 'Team' 'bob' '' 0 '' '' ''"}},
      {"unshared for the user", "", {sharing<ev::folder_unshared_event>(ev::user, 0)},
       {"19 2 '' '' '' '' 0 '' '' ''"}},
      {"unshared for the actor", "", {sharing<ev::folder_unshared_event>(ev::actor, 0)}, {}},
      {"log even so", "", {boost::make_shared<ev::log_event>()}, {"5 '' 0"}},
      {"feed", "", {feed}, {"7 '{\"n\":\"1\"}' 0"}},
      {"created by another user", "ann", {change(ev::created, "/disk/a.txt", "1")},
       {"19 3 '' '' 'ann' 'a.txt' 0 'a.txt' '' ''"}},
      {"without a committer", "", {change(ev::created, "/disk/a.txt", "1")}, {}},
      {"moved, and a new-only record of the same push", "ann",
       {change(ev::deleted, "/disk/old", "2", ev::dir), change(ev::created, "/disk/new", "2", ev::other),
        change(ev::created, "/disk/other", "3")},
       {"19 5 '' '' 'ann' 'new' 1 'new' 'old' 'old'"}},
      {"deleted and changed", "ann", {change(ev::deleted, "/disk/gone", "4"), change(ev::changed, "/disk/c", "5")},
       {"19 6 '' '' 'ann' 'gone' 0 'gone' '' ''", "19 4 '' '' 'ann' 'c' 0 'c' '' ''"}},
      {"new and changed together", "ann", {change(ev::created, "/disk/x", "6"), change(ev::changed, "/disk/x", "6")},
       {}},
      {"keys outside the sync folder", "ann",
       {change(ev::created, "/disk/../evil", "7"), change(ev::deleted, "/disk/C:/x", "8"),
        change(ev::changed, "/trash/x", "9")},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clear_events();
    auto push = boost::make_shared<ev::push>();
    push->committer_username = c.committer;
    push->events = c.events;
    process(push);
    // Waits for at least the expected number, so a surplus line fails the comparison. Where no
    // line is expected this is true at once, and the wait inside process is what gives the push
    // its time.
    ASSERT_TRUE(wait_until([&] { return event_lines().size() >= c.lines.size(); }));
    EXPECT_EQ(c.lines, event_lines());
  }
}

// The first up report catches up once and arms the timer; the telemetry id
// records the first success for good; the scaled timer re-checks pending paths.
TEST_F(push_handling_test, push_state) {
  {
    boost::recursive_mutex::scoped_lock lock(engine->mutex);
    engine->test_clock_scale = 0.0005;  // 30 minutes become under a second
  }
  // Until the first success the code tells the two failures apart, 5039 without a proxy and 5040
  // behind one. From the first up report on it is 5038, and the last row shows that a later
  // failure does not change it.
  const struct {
    const char* name;
    bool connected;
    std::string proxy_kind;
    std::int32_t code;
  } cases[] = {
      {"down without a proxy", false, "", 5039},
      {"down behind a proxy", false, "http", 5040},
      {"up", true, "", 5038},
      {"up again", true, "", 5038},
      {"down again keeps the success", false, "", 5038},
  };
  std::size_t catch_ups = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      boost::recursive_mutex::scoped_lock lock(engine->mutex);
      engine->proxy_kind = c.proxy_kind;
    }
    // Holding the old timer keeps its address in use, so a new timer can't compare equal to it by
    // chance.
    boost::shared_ptr<boost::asio::deadline_timer> before;
    {
      boost::recursive_mutex::scoped_lock lock(engine->mutex);
      before = engine->push_state_timer;
    }
    // Called without the engine mutex, while reapply_push_state and on_notifications_revision are
    // called with it held.
    engine->on_push_state_changed(c.connected, false);
    boost::recursive_mutex::scoped_lock lock(engine->mutex);
    EXPECT_EQ(c.code, engine->environment.push_state_code);
    EXPECT_EQ(c.connected, engine->push_channel_connected);
    EXPECT_EQ(c.connected, bool(engine->push_state_timer)) << "the timer runs while the channel is up";
    if (c.connected) {
      EXPECT_NE(before, engine->push_state_timer) << "each up report catches up and arms a new timer";
      ++catch_ups;
    }
  }
  // The table has two up reports, and the checks in the loop tie a new timer to each of them.
  EXPECT_EQ(2u, catch_ups);
  // The catch-up: the index of the whole tree, then the operations listing after it.
  EXPECT_TRUE(wait_for_log(root, "Adding dependency <operations listing> on <index>")) << read_log(root);
  // Re-applied while down, nothing is posted; while up, the stored state catches up again.
  {
    boost::recursive_mutex::scoped_lock lock(engine->mutex);
    // The last row left the stored state down, so this is the case in which nothing is posted.
    engine->reapply_push_state();
  }
  // With the second argument set, the reported true is ignored in favour of the stored state. That
  // one is down, so no timer may be armed.
  engine->on_push_state_changed(true, true);
  boost::recursive_mutex::scoped_lock lock(engine->mutex);
  EXPECT_FALSE(engine->push_state_timer) << "keep_stored reads the stored down state";
}

TEST_F(push_handling_test, unviewed_count) {
  // The installed index forced a first reading, before the database existed.
  ASSERT_TRUE(wait_for_log(root, "NOTIFICATIONS GET unviewed count http_status: 404")) << read_log(root);
  // Done after the first reading has answered, so that its request isn't counted below.
  emulator.clear_requests();
  auto& datasync = emulator.datasync();
  const std::string db = ".ext.notifier@notifications_disk";
  datasync.create_database(db, "notifications");
  sarvel::test::datasync_fields fields;
  fields.push_back({"unviewed_count", sarvel::test::datasync_value::integer(4)});
  const auto revision = static_cast<std::int32_t>(datasync.insert_record(db, {"meta", "meta", fields}));
  // Zero is the value that forces a request, so the test needs a real revision above it.
  ASSERT_GT(revision, 0);
  // Counts only snapshot requests for the "meta" collection, which holds the count.
  const auto snapshot_requests = [&] {
    std::size_t n = 0;
    for (const auto& r : emulator.requests_seen())
      // The "@" of the id may travel escaped.
      if (r.path.find("notifications_disk/snapshot") != std::string::npos &&
          r.target.find("collection_id=meta") != std::string::npos)
        ++n;
    return n;
  };
  {
    boost::recursive_mutex::scoped_lock lock(engine->mutex);
    engine->on_notifications_revision(revision);
  }
  ASSERT_TRUE(wait_until([&] { return !event_lines().empty(); })) << read_log(root);
  EXPECT_EQ(std::vector<std::string>{"26 '' 4"}, event_lines());
  EXPECT_EQ(1u, snapshot_requests());
  {
    boost::recursive_mutex::scoped_lock lock(engine->mutex);
    // The delivered answer has stored its revision; the two calls below offer the same and an
    // older one and must not lead to a request.
    EXPECT_EQ(revision, engine->notifications_revision);
    engine->on_notifications_revision(revision);
    engine->on_notifications_revision(revision - 1);
  }
  // The same revision asks nothing; a forced one asks again and delivers.
  {
    boost::recursive_mutex::scoped_lock lock(engine->mutex);
    engine->on_notifications_revision(0);
  }
  // The first event was not cleared, so the forced request has answered when there are two.
  ASSERT_TRUE(wait_until([&] { return event_lines().size() == 2; }));
  // One request for the new revision and one forced; had the same or the older revision asked as
  // well, there would be more.
  EXPECT_EQ(2u, snapshot_requests()) << "only the forced request went out";
  EXPECT_TRUE(wait_for_log(root, "NOTIFICATIONS unviewed count: 4, revision: " + std::to_string(revision)));

  // A count that is a text delivers nothing.
  clear_events();
  // Changing the field makes a newer revision, so this request goes out without being forced.
  const auto text_revision = static_cast<std::int32_t>(
      datasync.set_field(db, "meta", "meta", "unviewed_count", sarvel::test::datasync_value::string("5")));
  {
    boost::recursive_mutex::scoped_lock lock(engine->mutex);
    engine->on_notifications_revision(text_revision);
  }
  EXPECT_TRUE(wait_for_log(root, "NOTIFICATIONS GET unviewed count http_status: 200"));
  EXPECT_TRUE(event_lines().empty());

  // Answers that do not read deliver nothing and leave the revision; each logs its status.
  std::string snapshot_path;
  // The path is taken from a request already seen, so the scripted fault matches whatever escaping
  // the client uses for the "@".
  for (const auto& r : emulator.requests_seen())
    if (r.path.find("notifications_disk/snapshot") != std::string::npos) snapshot_path = r.path;
  ASSERT_FALSE(snapshot_path.empty());
  // Counts every occurrence in the whole log, which is never cut back during the test.
  const auto count_of_log = [&](const std::string& line) {
    const std::string text = read_log(root);
    std::size_t n = 0;
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
  };
  // The first two rows fail by status. The others answer 200 with a body that is not JSON, lacks
  // the revision or lacks the records.
  const struct {
    const char* what;
    sarvel::test::fault::kind_type kind;
    unsigned status;
    const char* body;
    const char* line;
  } bad[] = {
      {"no content", sarvel::test::fault::status, 204, "", "http_status: 204"},
      {"a server failure", sarvel::test::fault::status, 500, "", "http_status: 500"},
      {"not JSON", sarvel::test::fault::replace_body, 200, "<html>", "http_status: 200"},
      {"no revision", sarvel::test::fault::replace_body, 200, R"({"records":{"items":[]}})", "http_status: 200"},
      {"no records", sarvel::test::fault::replace_body, 200, R"({"revision":99999})", "http_status: 200"},
  };
  for (const auto& c : bad) {
    clear_events();
    sarvel::test::fault f;
    f.kind = c.kind;
    f.status_code = c.status;
    // A status row with an empty text leaves the body unset, while a replaced body is set in any
    // case.
    if (c.kind == sarvel::test::fault::replace_body || *c.body) f.body = std::string(c.body);
    emulator.script_fault(snapshot_path, f);
    const std::string expected = std::string("NOTIFICATIONS GET unviewed count ") + c.line;
    // Status 200 has been logged before, so only a growing count shows that this request was
    // answered.
    const auto before = count_of_log(expected);
    std::int32_t revision_before = 0;
    {
      boost::recursive_mutex::scoped_lock lock(engine->mutex);
      revision_before = engine->notifications_revision;
      // Zero makes the engine ask although the stored revision is current.
      engine->on_notifications_revision(0);
    }
    EXPECT_TRUE(wait_until([&] { return count_of_log(expected) > before; })) << c.what << "\n" << read_log(root);
    EXPECT_TRUE(event_lines().empty()) << c.what;
    boost::recursive_mutex::scoped_lock lock(engine->mutex);
    // A partly readable answer must not count either: the last row carries revision 99999 without
    // records. If it were stored, real later revisions would look old and be ignored.
    EXPECT_EQ(revision_before, engine->notifications_revision) << c.what;
  }
}

}  // namespace
}  // namespace sarvel::core::detail
