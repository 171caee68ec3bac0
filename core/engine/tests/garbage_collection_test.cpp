#include "core/engine/tests/digest_task_fixture.hpp"

#include "core/fs/attributes.hpp"
#include "core/fs/hard_link.hpp"

#include <windows.h>

#include <fstream>

#include <gtest/gtest.h>

namespace sarvel::core::detail {

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class garbage_fixture : public digest_task_fixture {
protected:
  boost::filesystem::path data() const { return core->local_path(core->data_path); }
  boost::filesystem::path put(const std::wstring& relative) {
    const boost::filesystem::path p = data() / relative;
    boost::filesystem::create_directories(p.parent_path());
    std::ofstream(p.string(), std::ios::binary) << "x";
    return p;
  }
  bool sweep() {
    {
      boost::recursive_mutex::scoped_lock lock(core->mutex);
      core->garbage_collect();
    }
    return run_until([this] { return core->async_set.count("collect-garbage") == 0; });
  }
};

const std::wstring twenty_six = L"0123456789abcdefghijklmnop";

}  // namespace

// Only "tmp" (any case) and the core's temporary names directly in the data
// folder go; state files, deeper entries and near misses stay.
TEST_F(garbage_fixture, the_sweep_removes_tmp_and_temporary_names_only) {
  const struct {
    std::wstring name;
    bool removed;
  } cases[] = {
      {L"~" + twenty_six, true},
      {L"~" + twenty_six.substr(0, 22) + L"QRSV", true},  // upper case
      {L"~" + twenty_six.substr(0, 25), false},
      {L"~" + twenty_six + L"q", false},
      {L"~" + twenty_six.substr(0, 25) + L"w", false},
      {L"~state2", false},
      {L"keep\\~" + twenty_six, false},
      {L"tmp\\~anything", true},
      {L"tmp\\deeper\\file.bin", true},
      {L"Tmp2\\file.bin", false},
  };
  for (const auto& c : cases) put(c.name);
  ASSERT_TRUE(sweep());
  const std::string text = take_log();
  EXPECT_TRUE(has(text, "GARBAGE looking for obsolete files\n")) << text;
  for (const auto& c : cases) {
    SCOPED_TRACE(boost::filesystem::path(c.name).string());
    EXPECT_EQ(!boost::filesystem::exists(data() / c.name), c.removed);
  }
  EXPECT_TRUE(has(text, "GARBAGE \"~" + boost::filesystem::path(twenty_six).string() + "\" match by regex\n")) << text;
  EXPECT_TRUE(has(text, "GARBAGE \"tmp/deeper/file.bin\" tmp garbage to be removed\n")) << text;
  EXPECT_TRUE(boost::filesystem::is_directory(data())) << "the data folder itself stays";
}

// A sweep does nothing while one runs or while the core cannot sync; an
// empty data folder is kept.
TEST_F(garbage_fixture, a_second_sweep_or_one_that_cannot_sync_does_nothing) {
  put(L"tmp\\a.bin");
  core->internal_state = 0;
  {
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    core->garbage_collect();
  }
  EXPECT_FALSE(has(take_log(), "GARBAGE")) << "paused: no sweep";
  EXPECT_EQ(core->async_set.count("collect-garbage"), 0u);
  core->internal_state = 1;
  {
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    core->garbage_collect();
    core->garbage_collect();
    EXPECT_EQ(core->async_set.count("collect-garbage"), 1u);
  }
  ASSERT_TRUE(run_until([this] { return core->async_set.count("collect-garbage") == 0; }));
  const std::string text = take_log();
  EXPECT_EQ(text.find("GARBAGE looking"), text.rfind("GARBAGE looking")) << text;
  EXPECT_FALSE(boost::filesystem::exists(data() / L"tmp"));
  EXPECT_TRUE(boost::filesystem::is_directory(data())) << "emptied, the data folder itself stays";
  EXPECT_FALSE(has(text, "Unexpected end_async")) << text;
}

// A shadow held open is retried every second until it can go; the step
// stays open meanwhile.
TEST_F(garbage_fixture, a_held_shadow_is_retried_until_it_is_gone) {
  const boost::filesystem::path held_path = put(L"tmp\\~held");
  put(L"tmp\\~other");
  HANDLE held = CreateFileW(held_path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  {
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    core->garbage_collect();
  }
  std::string text;
  // The sweep ends; the retry passes keep the step.
  ASSERT_TRUE(run_until([&] {
    text += take_log();
    return has(text, "GARBAGE Shadow \"~held\"\n") && !core->garbage_remover;
  }));
  EXPECT_EQ(core->async_set.count("collect-garbage"), 1u);
  EXPECT_TRUE(boost::filesystem::exists(held_path));
  EXPECT_FALSE(boost::filesystem::exists(data() / L"tmp" / L"~other"));
  run_until([] { return false; }, 2);  // two more passes fail
  EXPECT_TRUE(boost::filesystem::exists(held_path));
  EXPECT_EQ(core->async_set.count("collect-garbage"), 1u);
  CloseHandle(held);
  ASSERT_TRUE(run_until([&] { return core->async_set.count("collect-garbage") == 0; }, 10));
  text += take_log();
  EXPECT_TRUE(has(text, "GARBAGE Shadow \"~held\" removed\n")) << text;
  EXPECT_FALSE(boost::filesystem::exists(held_path));
  EXPECT_TRUE(core->garbage_shadows.empty());
  EXPECT_FALSE(core->shadow_timer);
  EXPECT_FALSE(has(text, "Unexpected end_async")) << text;
}

// Stopping ends the retry passes and their step at once.
TEST_F(garbage_fixture, stopping_ends_the_retry_passes) {
  {
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    core->collect_garbage_step(L"~a");
    core->collect_garbage_step(L"~b");
    core->collect_garbage_step(L"~a");
    EXPECT_EQ(core->async_set.count("collect-garbage"), 1u);
    core->stop_garbage_collection();
  }
  ASSERT_TRUE(run_until([&] { return core->async_set.count("collect-garbage") == 0; }, 10));
  EXPECT_TRUE(core->garbage_shadows.empty());
}

// A read-only shadow that is a second name of a synced file goes, and the
// synced file is read-only again afterwards.
TEST_F(garbage_fixture, a_read_only_shadow_gives_the_attribute_back) {
  const boost::filesystem::path synced = write(L"synced.txt", "shared content");
  const boost::filesystem::path shadow = data() / L"tmp" / L"~shadowname";
  boost::filesystem::create_directories(shadow.parent_path());
  ASSERT_FALSE(sarvel::core::detail::create_hard_link(shadow, synced));
  ASSERT_GE(set_file_attributes(synced, attribute_read_only, 0), 0);
  add_local(L"synced.txt", disk_record(L"synced.txt"));
  {
    boost::recursive_mutex::scoped_lock lock(core->mutex);
    core->remove_shadow_file(shadow);
  }
  EXPECT_FALSE(boost::filesystem::exists(shadow));
  ASSERT_TRUE(boost::filesystem::exists(synced));
  const int attributes = get_file_attributes(synced);
  ASSERT_GE(attributes, 0);
  EXPECT_TRUE(attributes & attribute_read_only) << "given back to the synced name";
  set_file_attributes(synced, 0, attribute_read_only);
}

}  // namespace sarvel::core::detail
