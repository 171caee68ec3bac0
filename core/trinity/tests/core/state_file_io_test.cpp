/*
 * Runs the core's reading and writing of the state file against a real folder and checks the bytes
 * on disk, the log and the resulting index. A state file is an image of the index followed by
 * incremental frames; the helpers build one from a separate index, and the tests damage, lock or
 * grow it. State work is asynchronous, so a test starts it and then runs the io service until
 * nothing is outstanding. Reading the log also empties it, which is why tests take it before the
 * step whose lines they check.
 */
#include "core/tasks/tests/engine_fixture.hpp"
#include "core/trinity/state_file.hpp"

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>

#include <windows.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>

namespace sarvel::core::detail {
namespace {

// The number fills the first four bytes and the rest stay zero, so different numbers give
// different file keys.
md5_hash state_io_key(unsigned n) {
  md5_hash h;
  std::memset(h.data(), 0, md5_hash::size());
  std::memcpy(h.data(), &n, sizeof n);
  return h;
}

// Digests repeat after 256 items because they use one byte of the number, but the key and the size
// do not. Item 3 has MD5 bytes 03, SHA-256 bytes 04 and size 13.
trinity_item state_io_cloud_file(unsigned n) {
  content_digests values;
  std::memset(values.md5.data(), static_cast<int>(n & 0xFF), md5_hash::size());
  std::memset(values.sha256.data(), static_cast<int>((n + 1) & 0xFF), sha256_hash::size());
  digests_ptr d;
  d.assign(values);
  return trinity_item(trinity_item::remote_item(state_io_key(n), "", 1, 0, "", 10 + n, d));
}

// Adds the items below the root, which store.end() stands for, and journals them as a real change
// would be. The tests use ranges that do not overlap, so the item counts they expect are plain
// sums.
void state_io_add_files(trinity& t, unsigned first, unsigned count) {
  for (unsigned n = first; n < first + count; ++n) {
    const auto it = t.insert_child(t.store.end(), L"f" + std::to_wstring(n), state_io_cloud_file(n)).first;
    t.journal_item(it);
    t.dirty = true;
  }
}

std::string state_io_read(const boost::filesystem::path& p) { return sarvel::test::temp_folder::read_file(p); }

// Binary mode matters on Windows: text mode would turn a 0x0A byte into two bytes and shift the
// offsets the tests rely on. The stream closes on return, so the core can open the file next.
void state_io_write(const boost::filesystem::path& p, const std::string& bytes) {
  boost::filesystem::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class state_file_io_test : public engine_fixture {
protected:
  state_file_io_test() {
    boost::filesystem::create_directories(folder.path() / L"data");
    boost::filesystem::create_directories(folder.path() / L"root" / L".sync");
    prepare(core);
  }
  void prepare(const boost::shared_ptr<core_impl>& c) {
    c->data_path = folder.path() / L"data";
    c->sync_folder = folder.path() / L"root";
    c->setup_trinity();
    // The root listing that follows the install is not what these tests look at.
    c->queue_root_listing_hook = [] {};
  }
  boost::filesystem::path state_path() const { return folder.path() / L"data" / L"~state2"; }

  // The condition is tested after each 5 ms slice, never before the first, so work posted by the
  // caller gets a chance to start. The restart is needed because a service that ran out of work
  // stays stopped. A timeout after 20 seconds records a failure but does not end the test.
  void run_until(const std::function<bool()>& done, const char* what) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      io.restart();
      io.run_for(std::chrono::milliseconds(5));
      if (done()) return;
    }
    ADD_FAILURE() << what;
  }
  // Covers the read, the cut of a damaged tail and both kinds of write, since a test that looks at
  // the file while one of them is outstanding could see a half-done state.
  bool quiet() const {
    return !core->async_set.count("read-state") && !core->async_set.count("state-resize") &&
           !core->async_set.count("write-state") && !core->image_writer && !core->frame_writer;
  }
  // Being loaded is not enough to go on: the file may still have to be cut or written after the
  // index is installed, and callers check its size right away.
  void read_and_install() {
    core->read_state(1);
    run_until([&] { return core->trinity_index->loaded && quiet(); }, "the state was not installed");
  }
  void settle() { run_until([&] { return quiet(); }, "the write did not end"); }
  // A file of an image with three items and a frame per further item.
  std::vector<std::size_t> write_state_file(unsigned frames) {
    trinity t;
    state_io_add_files(t, 1, 3);
    t.index_version = "41";
    t.loaded = true;
    std::vector<char> bytes;
    t.write_image(bytes);
    // Adding the three items journaled them too; they are already in the image, so the journal is
    // emptied before the first frame is made.
    t.journal.clear();
    // Entry 0 is the end of the image and entry i the end of frame i. With two frames there are
    // three entries, and the file holds items 1, 2, 3, 10 and 11.
    std::vector<std::size_t> ends{bytes.size()};
    for (unsigned i = 0; i < frames; ++i) {
      state_io_add_files(t, 10 + i, 1);
      t.write_journal_frame(bytes);
      ends.push_back(bytes.size());
    }
    state_io_write(state_path(), std::string(bytes.begin(), bytes.end()));
    return ends;
  }
};

// Empty image: the end mark, an empty version and the MD5 of those two bytes.
const std::size_t empty_image_size = 18;

// Damage costs the frame it hits and what follows, not what comes before. A tail cut by 3 bytes
// loses the second frame: 3 + 1 = 4 items remain and the file ends at ends[1]. A damaged image
// leaves nothing to build on, so the index starts empty and the file is kept aside.
TEST_F(state_file_io_test, reads_and_cuts_what_the_file_holds) {
  struct {
    const char* what;
    // Gets the frame ends so that it can aim: e[1] is where the second frame starts, so e[1] + 2
    // is its third byte.
    std::function<void(std::string&, const std::vector<std::size_t>&)> damage;
    std::size_t items;
    const char* line;
    int kept_size;  // size after the read: -1 the empty image, else the end of that frame
    bool kept_aside;
  } const cases[] = {
      {"image and two frames", [](std::string&, const std::vector<std::size_t>&) {}, 5,
       "STATE version 41 read with 2 incremental frames\n", 2, false},
      {"torn tail", [](std::string& b, const std::vector<std::size_t>&) { b.resize(b.size() - 3); }, 4,
       "STATE version 41 read with 1 incremental frames\n", 1, false},
      {"flipped byte in the second frame", [](std::string& b, const std::vector<std::size_t>& e) { b[e[1] + 2] ^= 0x20; },
       4, "STATE version 41 read with 1 incremental frames\n", 1, false},
      {"flipped byte in the first frame", [](std::string& b, const std::vector<std::size_t>& e) { b[e[0] + 2] ^= 0x20; },
       3, "STATE version 41 read\n", 0, false},
      {"flipped byte in the image", [](std::string& b, const std::vector<std::size_t>&) { b[2] ^= 0x20; }, 0,
       "STATE read", -1, true},
      {"garbage", [](std::string& b, const std::vector<std::size_t>&) { b.assign(300, '\xff'); }, 0, "STATE read", -1,
       true},
      {"empty file", [](std::string& b, const std::vector<std::size_t>&) { b.clear(); }, 0,
       "STATE read stream error \x07\n", -1, false},
  };
  for (const auto& c : cases) {
    // The empty-file row expects no kept-aside file and runs after two rows that leave one.
    boost::filesystem::remove(folder.path() / L"data" / L"~state2.damaged");
    const auto ends = write_state_file(2);
    std::string bytes = state_io_read(state_path());
    const std::string before = bytes;
    c.damage(bytes, ends);
    state_io_write(state_path(), bytes);
    // Drops the index of the previous row and its loaded flag; with the flag still set, the wait
    // for the install could end too early.
    core->reset_trinity();
    take_log();
    read_and_install();
    EXPECT_EQ(c.items, static_cast<std::size_t>(core->trinity_index->store.size())) << c.what;
    const std::string text = take_log();
    EXPECT_NE(std::string::npos, text.find(c.line)) << c.what << "\n" << text;
    const std::size_t size = boost::filesystem::file_size(state_path());
    EXPECT_EQ(c.kept_size < 0 ? empty_image_size : ends[c.kept_size], size) << c.what;
    EXPECT_EQ(c.kept_aside, boost::filesystem::exists(folder.path() / L"data" / L"~state2.damaged")) << c.what;
    if (c.kept_size >= 0) {
      EXPECT_EQ("41", core->current_revision) << c.what;
      // What is left must be an untouched prefix of the file before the damage, which shows that
      // it was cut and not written anew.
      EXPECT_EQ(before.substr(0, size), state_io_read(state_path())) << c.what;
    }
  }
}

TEST_F(state_file_io_test, a_first_start_writes_the_empty_state) {
  read_and_install();
  const std::string text = take_log();
  // The order check alone would also pass if the second line were missing, since npos is larger
  // than any position; the next check rules that out. The two spaces stand around an empty
  // version.
  EXPECT_LT(text.find("STATE read"), text.find("STATE version  written\n")) << text;
  EXPECT_NE(std::string::npos, text.find("STATE version  written\n")) << text;
  EXPECT_EQ(empty_image_size, boost::filesystem::file_size(state_path()));
  EXPECT_FALSE(boost::filesystem::exists(folder.path() / L"data" / L"~state2.damaged"));
  EXPECT_TRUE(core->trinity_index->loaded);
  EXPECT_TRUE(core->current_revision.empty());
}

TEST_F(state_file_io_test, a_locked_file_is_read_once_released) {
  const auto ends = write_state_file(0);
  // Share mode 0 makes other opens of the file fail until this handle is closed.
  HANDLE held = CreateFileW(state_path().wstring().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  core->read_state(1);
  run_until([&] { return take_log().find(", retrying") != std::string::npos; }, "no retry");
  CloseHandle(held);
  run_until([&] { return core->trinity_index->loaded && quiet(); }, "not installed after the release");
  EXPECT_EQ(3, core->trinity_index->store.size());
  EXPECT_EQ(ends[0], boost::filesystem::file_size(state_path()));
  EXPECT_FALSE(boost::filesystem::exists(folder.path() / L"data" / L"~state2.damaged"));
}

TEST_F(state_file_io_test, a_file_locked_for_good_starts_empty_and_is_kept) {
  write_state_file(0);
  // Read before the lock is taken, because the lock would refuse this read as well.
  const std::string held_bytes = state_io_read(state_path());
  core->state_read_retries = 2;
  core->state_read_retry_pause = boost::posix_time::milliseconds(20);
  HANDLE held = CreateFileW(state_path().wstring().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  core->read_state(1);
  run_until([&] { return core->trinity_index->loaded && quiet(); }, "not installed");
  EXPECT_EQ(0, core->trinity_index->store.size());
  EXPECT_TRUE(core->save_timer) << "the save is tried again";
  // The handle has to go before the comparison, which opens the file itself.
  CloseHandle(held);
  EXPECT_EQ(held_bytes, state_io_read(state_path())) << "not written over while it cannot be kept aside";
  // With the lock gone, the forced save can move the unread file aside first and then write the
  // empty image in its place.
  core->save_state(true);
  settle();
  EXPECT_EQ(held_bytes, state_io_read(folder.path() / L"data" / L"~state2.damaged"))
      << "the unread state stays beside the new one";
  EXPECT_EQ(empty_image_size, boost::filesystem::file_size(state_path()));
}

TEST_F(state_file_io_test, saves_coalesce_append_frames_and_compact) {
  read_and_install();
  trinity& t = *core->trinity_index;
  core->save_state(false);
  EXPECT_FALSE(core->save_timer) << "nothing changed";
  state_io_add_files(t, 1, 10);
  core->save_state(false);
  // This copy is compared with the member after the second request, so a timer that had been
  // replaced would show.
  const auto armed = core->save_timer;
  ASSERT_TRUE(armed);
  core->save_state(false);
  EXPECT_EQ(armed, core->save_timer) << "one timer for changes within 15 seconds";
  t.set_index_version("7");
  take_log();

  // The forced save appends; one asked for meanwhile waits for it.
  core->save_state(true);
  EXPECT_FALSE(core->save_timer);
  ASSERT_TRUE(core->frame_writer);
  // This change arrives while the first frame is being written, so it needs a second write of its
  // own.
  state_io_add_files(t, 20, 1);
  core->save_state(true);
  EXPECT_TRUE(core->save_pending);
  settle();
  EXPECT_FALSE(core->save_pending);
  std::string text = take_log();
  EXPECT_EQ(2u, [&] {
    std::size_t n = 0;
    // Counts the matching lines by searching again one character past each hit. Two are expected,
    // one for each forced save.
    for (std::size_t at = 0; (at = text.find("STATE version 7 written incrementally\n", at)) != std::string::npos; ++at) ++n;
    return n;
  }()) << text;

  // An empty journal gives a full image; the two old index files go with it.
  state_io_write(folder.path() / L"root" / L".sync" / L"~index", "x");
  state_io_write(folder.path() / L"root" / L".sync" / L"~image", "x");
  core->save_state(true);
  settle();
  text = take_log();
  EXPECT_NE(std::string::npos, text.find("STATE version 7 written\n")) << text;
  EXPECT_FALSE(boost::filesystem::exists(folder.path() / L"root" / L".sync" / L"~index"));
  EXPECT_FALSE(boost::filesystem::exists(folder.path() / L"root" / L".sync" / L"~image"));
  // Builds the image from the index in memory and compares it with the file, so frames left in
  // front or behind would be noticed.
  std::vector<char> image;
  t.write_image(image);
  EXPECT_EQ(std::string(image.begin(), image.end()), state_io_read(state_path()));

  // Past 500 bytes per item the next save compacts the file into an image.
  state_io_add_files(t, 30, 1);
  const std::uintmax_t compact = boost::filesystem::file_size(state_path());
  const std::uintmax_t limit = 500u * static_cast<unsigned>(t.store.size());
  // There are 10 + 1 + 1 = 12 items, so the limit is 6000 bytes and the zeros bring the file to
  // 5990. The file itself is still below the limit; the frame for the new item is what would pass
  // it.
  state_io_write(state_path(), state_io_read(state_path()) + std::string(limit - 10 - compact, '\0'));
  core->save_state(true);
  settle();
  text = take_log();
  EXPECT_NE(std::string::npos, text.find("STATE version 7 written\n")) << text;
  EXPECT_EQ(std::string::npos, text.find("incrementally")) << text;
}

TEST_F(state_file_io_test, large_images_are_built_under_the_state_lock) {
  read_and_install();
  trinity& t = *core->trinity_index;
  state_io_add_files(t, 1, 1000);
  t.set_index_version("9");
  // With an empty journal the save has to write a full image, which is what the item count matters
  // for.
  t.journal.clear();
  core->save_state(true);
  settle();
  EXPECT_EQ(std::string::npos, take_log().find("STATE lock")) << "1000 items are written at once";

  state_io_add_files(t, 2000, 1);
  t.journal.clear();
  // Set by hand to act as a running change of the index. The save is then noted as pending, and
  // the test asks again once the flag is down.
  core->state_relevant_running = true;
  core->save_state(true);
  EXPECT_TRUE(core->state_save_pending) << "put off while the index changes";
  EXPECT_FALSE(core->image_writer);
  core->state_relevant_running = false;
  bool deferred_ran = false;
  core->save_state(true);
  EXPECT_TRUE(t.suspended());
  // Handed in while the index is suspended; it must have run by the time the write is over.
  core->defer_operation([&] { deferred_ran = true; });
  settle();
  EXPECT_FALSE(t.suspended());
  EXPECT_TRUE(deferred_ran);
  EXPECT_FALSE(core->state_save_pending);
  const std::string text = take_log();
  EXPECT_NE(std::string::npos, text.find("STATE lock\n")) << text;
  EXPECT_LT(text.find("STATE lock\n"), text.find("STATE unlock\n")) << text;
  EXPECT_LT(text.find("STATE unlock\n"), text.find("STATE version 9 written\n")) << text;
  EXPECT_NE(std::string::npos, text.find("STATE version 9 written\n")) << text;

  core->reset_trinity();
  read_and_install();
  EXPECT_EQ(1001, core->trinity_index->store.size());
  EXPECT_EQ("9", core->current_revision);
}

TEST_F(state_file_io_test, a_reset_index_saves_nothing) {
  read_and_install();
  state_io_add_files(*core->trinity_index, 1, 2);
  core->save_state(false);
  EXPECT_TRUE(core->save_timer);
  // The first start leaves the revision empty, so it gets a value here for the reset to clear.
  core->current_revision = "5";
  core->reset_trinity();
  EXPECT_FALSE(core->trinity_index->loaded);
  EXPECT_FALSE(core->save_timer);
  EXPECT_TRUE(core->current_revision.empty());
  // Even a forced save starts no writer for an index that is not loaded. Otherwise the empty index
  // would replace the state on disk.
  core->save_state(true);
  EXPECT_FALSE(core->image_writer);
  EXPECT_FALSE(core->frame_writer);
  EXPECT_EQ(empty_image_size, boost::filesystem::file_size(state_path()));
}

}  // namespace
}  // namespace sarvel::core::detail
