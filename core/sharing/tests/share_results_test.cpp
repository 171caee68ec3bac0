// Share outcomes reach each receiver once, later, on the I/O service; publish
// requests for unusable paths are refused before any task is made.
#include "core/tasks/tests/indexed_engine_fixture.hpp"

#include "core/tasks/task_kinds.hpp"

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sarvel::core::detail {
namespace {

using event_list = std::list<core_share_event>;

class share_results_test : public indexed_engine_fixture {
protected:
  // A receiver that records each call under its name.
  share_callback receiver(const std::string& name) {
    return boost::make_shared<boost::function<void(const event_list&)>>(
        [this, name](const event_list& events) { calls.push_back({name, events}); });
  }
  struct call {
    std::string name;
    event_list events;
  };
  std::vector<call> calls;
};

TEST_F(share_results_test, each_receiver_hears_one_delivery_once_and_later) {
  auto list = core->make_share_callbacks(receiver("first"));
  list->push_back(receiver("second"));
  core->notify_share_published(list, L"a.txt", "https://l.example/1");
  EXPECT_TRUE(calls.empty()) << "never inside the notification";
  core->notify_share_result(list, L"a.txt", 0);  // the task's receivers were told already
  run();
  ASSERT_EQ(2u, calls.size());
  EXPECT_EQ("first", calls[0].name);
  EXPECT_EQ("second", calls[1].name);
  for (const call& c : calls) {
    ASSERT_EQ(1u, c.events.size());
    EXPECT_EQ(1, c.events.front().kind);
    EXPECT_EQ("https://l.example/1", c.events.front().public_url);
    EXPECT_EQ("a.txt", c.events.front().path.text);
  }
}

TEST_F(share_results_test, receivers_without_a_function_are_never_attached) {
  const share_callback empty_function = boost::make_shared<boost::function<void(const event_list&)>>();
  for (const share_callback& unusable : {share_callback(), empty_function}) {
    EXPECT_TRUE(core->make_share_callbacks(unusable)->empty());
    core_impl::share_task t(boost::make_shared<core_impl::start_function>(), "k", L"a", unusable);
    t.append(unusable);
    t.append(core->adapt_share_callback(unusable));
    EXPECT_TRUE(t.callbacks->empty());
    core->notify_share_result(t.callbacks, L"a", 0);
    // Running an empty function would throw here.
    EXPECT_NO_THROW(run());
  }
  EXPECT_TRUE(calls.empty());
}

TEST_F(share_results_test, query_answers_reach_publish_receivers_as_publish_outcomes) {
  const struct {
    core_share_event in;
    std::int32_t kind;
    std::int32_t code;
    const char* link;
  } rows[] = {
      {core_share_event(3, path("f"), 0, "https://l.example/q"), 1, -1, "https://l.example/q"},
      {core_share_event(3, path("f"), 1, ""), 0, 0, ""},
      {core_share_event(3, path("f"), 2, ""), 0, 0, ""},
      {core_share_event(3, path("f"), 3, ""), 0, 1, ""},
      {core_share_event(3, path("f"), 4, ""), 0, 0, ""},
      {core_share_event(0, path("f"), 4), 0, 4, ""},
      {core_share_event(1, path("f"), std::string("https://l.example/p")), 1, -1, "https://l.example/p"},
  };
  const share_callback adapted = core->adapt_share_callback(receiver("publisher"));
  for (const auto& r : rows) {
    calls.clear();
    (*adapted)(event_list{r.in});
    ASSERT_EQ(1u, calls.size());
    const core_share_event& out = calls[0].events.front();
    EXPECT_EQ(r.kind, out.kind) << r.in.kind << "/" << r.in.query_code;
    EXPECT_EQ(r.code, out.code) << r.in.kind << "/" << r.in.query_code;
    EXPECT_EQ(-1, out.query_code);
    EXPECT_EQ(r.link, out.public_url);
    EXPECT_EQ("f", out.path.text);
  }
}

TEST_F(share_results_test, unusable_paths_are_refused_with_code_zero) {
  const wchar_t* refused[] = {L"",         L".sync",     L".sync\\x",  L"..\\outside", L"a\\..\\..\\b",
                              L".\\a",     L"a\\.",      L"C:\\x",     L"\\x",          L"C:x",
                              L"\\\\h\\s", L"a/../../b", L".SYNC\\x"};
  for (const wchar_t* p : refused) {
    calls.clear();
    core->request_share(receiver("r"), boost::filesystem::path(p));
    EXPECT_TRUE(core->find_task_key(boost::filesystem::path(p), core_impl::share_task::kind_tag()).empty());
    run();
    ASSERT_EQ(1u, calls.size()) << path_to_utf8(p);
    EXPECT_EQ(0, calls[0].events.front().kind);
    EXPECT_EQ(0, calls[0].events.front().code);
  }
  // A refusal with no receiver posts nothing.
  core->request_share(share_callback(), boost::filesystem::path(L".."));
  calls.clear();
  run();
  EXPECT_TRUE(calls.empty());
}

TEST_F(share_results_test, one_task_per_path_collects_its_receivers) {
  core->request_share(receiver("first"), L"docs\\a.txt");
  core->request_share(receiver("second"), L"docs\\a.txt");
  const std::string key = core->find_task_key(L"docs\\a.txt", core_impl::share_task::kind_tag());
  ASSERT_FALSE(key.empty());
  EXPECT_EQ(key, core_impl::share_task_key(L"docs\\a.txt"));
  // Dropped before it ran: every receiver hears code 0, once.
  core->end_task(key, 2);
  run();
  ASSERT_EQ(2u, calls.size());
  for (const call& c : calls) {
    EXPECT_EQ(0, c.events.front().kind);
    EXPECT_EQ(0, c.events.front().code);
  }
}

TEST_F(share_results_test, a_request_joins_a_query_whose_upload_publishes) {
  const boost::filesystem::path p(L"shot.png");
  const auto query = boost::make_shared<core_impl::share_query_task>(
      boost::make_shared<core_impl::start_function>(), core_impl::share_query_task_key(p), p,
      share_callback_list(), 1);
  core->queue_task(query);
  core->request_share(receiver("publisher"), p);
  EXPECT_TRUE(core->find_task_key(p, core_impl::share_task::kind_tag()).empty());
  ASSERT_EQ(1u, query->callbacks->size());
  core->notify_share_query_result(query->callbacks, p, 0, "https://l.example/s");
  run();
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ(1, calls[0].events.front().kind);
  EXPECT_EQ("https://l.example/s", calls[0].events.front().public_url);
}

}  // namespace
}  // namespace sarvel::core::detail
