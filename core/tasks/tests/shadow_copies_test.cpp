// Shadow copies on real files: hard links in the tmp folder, reuse within the
// release time, removal, and the holder's end when the source changes.
#include "core/tasks/local_status_containers.hpp"
#include "core/tasks/tests/indexed_engine_fixture.hpp"
#include "core/tasks/tests/record_read_gate.hpp"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>

#include <chrono>
#include <thread>

namespace sarvel::core::detail {
namespace {

// The entries are found by the identity of the source file, not by its path. The pointer returned
// by registered() points into the container, so it must not be used once that entry is dropped.
class shadow_copies_test : public indexed_engine_fixture {
protected:
  const core_impl::shadow_entry* registered(const file_id& id) {
    const auto& by_identity = core->shadows->get<shadow_by_identity>();
    auto it = by_identity.find(id);
    return it == by_identity.end() ? nullptr : &*it;
  }
};

TEST_F(shadow_copies_test, name_is_the_base32_digest_of_the_identity) {
  file_id id;
  id.volume_serial = 1;
  id.index_low = 2;
  id.index_high = 3;
  const std::wstring name = core_impl::shadow_name(id).wstring();
  // One leading tilde and 26 base32 digits. At 5 bits each these hold 130 bits, enough for a
  // digest of 128.
  ASSERT_EQ(27u, name.size());
  EXPECT_EQ(L'~', name[0]);
  EXPECT_EQ(std::wstring::npos, name.find_first_not_of(L"~0123456789abcdefghijklmnopqrstuv"));
  EXPECT_NE(name, core_impl::shadow_name(file_id()).wstring());
}

// Takes one shadow through its whole life: made, asked for again, released, taken over by a second
// holder, released again and removed. Each stage relies on the entry left by the one before.
TEST_F(shadow_copies_test, held_released_reused_and_removed) {
  const boost::filesystem::path source = write(L"big.bin", "content");
  const file_record record = disk_record(L"big.bin");
  const boost::filesystem::path shadow = core->make_shadow(source, "k1", record);
  ASSERT_EQ(core->tmp_path(core_impl::shadow_name(record.id)), shadow);
  EXPECT_NE(std::string::npos, take_log().find("\" for \"big.bin\" created"));
  // Wine makes a Unix hard link: the same inode, which is the identity here.
  EXPECT_EQ(record.id, disk_record(L"big.bin").id);
  boost::system::error_code error;
  // Reads the record through the shadow's own path. The same identity proves that it is a link to
  // the source and not a copy of its contents.
  EXPECT_EQ(record.id, file_record(error, shadow, false).id);
  EXPECT_EQ("content", sarvel::test::temp_folder::read_file(shadow));

  EXPECT_EQ(shadow, core->make_shadow(source, "k1", record));
  EXPECT_EQ("", take_log()) << "asking again under the same key logs nothing";

  core->release_shadow("k1");
  // Releasing does not drop the entry. It clears the holder and starts a timer, and until that
  // fires another holder can take the link over.
  const core_impl::shadow_entry* released = registered(record.id);
  ASSERT_TRUE(released);
  EXPECT_TRUE(released->holder_key.empty());
  ASSERT_TRUE(released->release_timer);
  const auto wait = released->release_timer->expires_at() - core_impl::now();
  // Some time has passed since the timer was set, so slightly less than the full 10 seconds
  // remains.
  EXPECT_GT(wait, boost::posix_time::seconds(9));
  EXPECT_LE(wait, boost::posix_time::seconds(10));
  // A weak pointer lets the test name this timer later without keeping it alive after its entry is
  // gone.
  const boost::weak_ptr<core_impl::timer> first_timer = released->release_timer;

  EXPECT_EQ(shadow, core->make_shadow(source, "k2", record));
  EXPECT_NE(std::string::npos, take_log().find("\" for \"big.bin\" reused"));
  // Stands for a timer whose handler was already on its way when k2 took the shadow. It arrives
  // without an error code, so the handler can recognise it as outdated only by comparing it with
  // the entry's current timer.
  core->on_shadow_timer(boost::system::error_code(), record.id, first_timer);
  EXPECT_TRUE(boost::filesystem::exists(shadow)) << "the old timer belongs to the dropped entry";

  core->release_shadow("k2");
  // The same call with the entry's own timer does remove the shadow. The entry goes at once, the
  // link on disk later.
  core->on_shadow_timer(boost::system::error_code(), record.id, registered(record.id)->release_timer);
  EXPECT_FALSE(registered(record.id));
  // The link goes on the pool; its line comes once it went.
  std::string text;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (text.find("\" removed") == std::string::npos && std::chrono::steady_clock::now() < until) {
    // An io context that has run out of work is stopped, and poll() then returns at once without
    // running anything posted since. The restart lets it take up what the pool posts.
    io.restart();
    if (io.poll() == 0) std::this_thread::yield();
    // Reading the log also empties it, so the pieces are joined until the awaited line is
    // complete.
    text += take_log();
  }
  EXPECT_NE(std::string::npos, text.find("\" removed")) << text;
  EXPECT_FALSE(boost::filesystem::exists(shadow));
}

TEST_F(shadow_copies_test, a_changed_source_is_not_read) {
  const boost::filesystem::path source = write(L"f.txt", "one");
  // The record is taken before the file grows from 3 to 7 bytes. It describes what the caller
  // meant to read, and make_shadow answers with an empty path when the disk no longer agrees.
  const file_record record = disk_record(L"f.txt");
  write(L"f.txt", "changed");
  EXPECT_TRUE(core->make_shadow(source, "k", record).empty());
  EXPECT_NE(std::string::npos, take_log().find("SHADOW for \"f.txt\" source status changed"));
  boost::filesystem::remove(source);
  EXPECT_TRUE(core->make_shadow(source, "k", record).empty());
  EXPECT_NE(std::string::npos, take_log().find("SHADOW for \"f.txt\" source status error"));
  // Without credentials the source path comes back as it was given. The file was removed above, so
  // this answer is reached without checking the source.
  core->credentials.clear();
  EXPECT_EQ(source, core->make_shadow(source, "k", record)) << "a core that may not sync reads the source";
}

TEST_F(shadow_copies_test, holders_end_when_their_source_is_replaced) {
  const boost::filesystem::path source = write(L"f.txt", "one");
  // The holder key has to belong to a real task here, because a changed source is answered by
  // ending the task that holds the shadow.
  const std::string holder = queue_digest(L"f.txt", 3);
  ASSERT_FALSE(core->make_shadow(source, holder, disk_record(L"f.txt")).empty());
  core->check_shadow_sources();
  EXPECT_TRUE(core->find_task(holder));
  // Removing and writing anew gives the path a file with another identity. The old one is kept
  // alive by the shadow's link, so its identity can't be handed out again, and equal lengths of
  // "one" and "two" don't hide the change.
  boost::filesystem::remove(source);
  write(L"f.txt", "two");
  core->check_shadow_sources();
  EXPECT_FALSE(core->find_task(holder));
}

TEST_F(shadow_copies_test, pruning_spares_held_shadows) {
  // Keeps the records so that the first shadow can be looked up by identity after it was pruned.
  std::vector<file_record> records;
  for (int i = 0; i < 101; ++i) {
    const std::wstring name = L"f" + std::to_wstring(i);
    const boost::filesystem::path source = write(name, "x");
    records.push_back(disk_record(name));
    ASSERT_FALSE(core->make_shadow(source, "k" + std::to_string(i), records.back()).empty());
  }
  EXPECT_EQ(101u, core->shadows->size()) << "none is released, so none goes";
  // Leaves exactly one shadow without a holder. Making one more then brings the number to 102, and
  // pruning takes that released one, which gives 101 again.
  core->release_shadow("k0");
  const boost::filesystem::path source = write(L"g", "y");
  ASSERT_FALSE(core->make_shadow(source, "g", disk_record(L"g")).empty());
  EXPECT_EQ(101u, core->shadows->size());
  EXPECT_FALSE(registered(records[0].id));
  // Unlike pruning, this takes held shadows too. The folder is checked right after the call
  // without running the loop, so the links must be gone when it returns.
  core->remove_all_shadows();
  EXPECT_TRUE(core->shadows->empty());
  EXPECT_TRUE(boost::filesystem::is_empty(core->data_path / L"tmp"));
}

// Removing every shadow makes the removals still on their way itself: each
// link goes under its own name, and none is left when it returns.
TEST_F(shadow_copies_test, removing_every_shadow_removes_each_link_by_its_own_name) {
  std::vector<boost::filesystem::path> names;
  for (int i = 0; i < 20; ++i) {
    const std::wstring name = L"e" + std::to_wstring(i);
    const boost::filesystem::path source = write(name, "e");
    const file_record record = disk_record(name);
    ASSERT_FALSE(core->make_shadow(source, "k" + std::to_string(i), record).empty());
    names.push_back(core_impl::shadow_name(record.id));
  }
  // Drops the lines about making the shadows, so that the log read below holds what the removal
  // wrote.
  take_log();
  core->remove_all_shadows();
  EXPECT_TRUE(core->shadows->empty());
  // Collects the names of leftover links, so that a failure shows which ones stayed and not just
  // that the folder was not empty.
  std::string left;
  for (const auto& e : boost::filesystem::directory_iterator(core->data_path / L"tmp"))
    left += e.path().filename().string() + " ";
  EXPECT_EQ("", left);
  const std::string log = take_log();
  for (const auto& name : names)
    EXPECT_NE(std::string::npos, log.find("SHADOW \"" + name.string() + "\" removed")) << name << "\n" << log;
}

// A released shadow's source is read on the pool. Found gone, the shadow goes
// at once, unless another holder took it again while the read ran.
TEST_F(shadow_copies_test, release_reads_the_source_off_the_mutex) {
  const struct {
    const char* name;
    bool taken_again;
  } cases[] = {
      {"gone", false},
      {"taken again", true},
  };
  // The gate replaces the core's reader of file records once for both cases. Reads on the test
  // thread pass through it, so make_shadow below is not held up, while one read on the pool can be
  // stopped midway.
  record_read_gate gate(*core);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring name = boost::filesystem::path(std::string(c.name) + ".bin").wstring();
    const boost::filesystem::path source = write(name, c.name);
    const file_record record = disk_record(name);
    const boost::filesystem::path shadow = core->make_shadow(source, "k1", record);
    ASSERT_FALSE(shadow.empty());
    take_log();
    // Must come before the release, which starts the read on the pool. The source stays on disk
    // throughout; only the answer to this one read says that it is gone.
    gate.arm(source, true);
    core->release_shadow("k1");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!gate.entered() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    ASSERT_TRUE(gate.entered());
    if (c.taken_again) {
      // The pool's read is stopped inside the gate at this point. If it held the core's mutex,
      // this lock would have to wait until the gate gave up after 60 seconds.
      boost::recursive_mutex::scoped_lock lock(core->mutex);
      EXPECT_EQ(shadow, core->make_shadow(source, "k2", record));
    }
    // The dropped entry's timer ends here, before the read's answer is let through.
    run();
    // Lets the answer through only now, so in the second case it arrives when k2 already holds the
    // shadow and must be ignored.
    gate.open();
    // Taken again: up to the read's answer. Gone: up to the removal's line.
    std::size_t ran = 0;
    std::string text;
    // The two cases end differently because a shadow taken again writes no removal line to wait
    // for. There the first handler that ran is the sign that the answer came in. The time limit is
    // the one set before the first wait.
    while ((c.taken_again ? ran == 0 : text.find("\" removed") == std::string::npos) &&
           std::chrono::steady_clock::now() < until) {
      io.restart();
      const std::size_t now = io.poll();
      if (now == 0) std::this_thread::yield();
      ran += now;
      text += take_log();
    }
    // Without this check the second case could pass merely because the answer had not arrived yet
    // and nothing had tried to remove the shadow.
    ASSERT_NE(0u, ran) << "the read's answer came back";
    EXPECT_EQ(!c.taken_again, text.find("\" removed") != std::string::npos) << text;
    EXPECT_EQ(c.taken_again, boost::filesystem::exists(shadow));
    const core_impl::shadow_entry* entry = registered(record.id);
    ASSERT_EQ(c.taken_again, entry != nullptr);
    if (entry) EXPECT_EQ("k2", entry->holder_key);
    core->release_shadow("k2");
  }
}

// A link removed on the pool never takes a link of the same name made after
// it: a shadow made again at once is there once every removal has ended.
TEST_F(shadow_copies_test, removal_on_the_pool_spares_a_link_made_again) {
  const boost::filesystem::path source = write(L"again.bin", "again");
  const file_record record = disk_record(L"again.bin");
  const boost::filesystem::path shadow = core->tmp_path(core_impl::shadow_name(record.id));
  // The pool thread and the test thread race in each round, and repeating gives different
  // interleavings a chance. From the second round on, the first call finds the shadow that the
  // previous round left held under the same key.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(shadow, core->make_shadow(source, "k", record));
    core->release_shadow("k");
    // Drops the entry at once instead of waiting for the release timer, and leaves the link itself
    // to the pool. The next line asks for the same name while that removal may not have run.
    core->remove_shadow(record.id);
    ASSERT_EQ(shadow, core->make_shadow(source, "k", record));
    // An empty list means that make_shadow finished the outstanding removal itself before linking.
    // Whatever the pool does later finds nothing left to remove under this name.
    EXPECT_TRUE(core->shadows->removing.empty()) << "the removal was made before the link";
    // Up to the removal's answer from the pool, the only work it posts.
    std::size_t ran = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ran == 0 && std::chrono::steady_clock::now() < until) {
      io.restart();
      ran = io.poll();
      if (ran == 0) std::this_thread::yield();
    }
    ASSERT_NE(0u, ran);
    // Checked after the pool has answered, since a late removal could still take the new link
    // before that.
    EXPECT_TRUE(boost::filesystem::exists(shadow));
    ASSERT_TRUE(registered(record.id));
    EXPECT_EQ("k", registered(record.id)->holder_key);
  }
}

}  // namespace
}  // namespace sarvel::core::detail
