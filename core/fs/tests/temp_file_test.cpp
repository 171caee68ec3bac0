/*
 * Checks on real files that a target changes only through a finished commit or copy, and that no
 * temporary file outlives its operation. Each asynchronous operation gets a handler from a
 * completion, whose wait() must return before its error and count are read. Leftovers are found by
 * counting folder entries, so the expected numbers depend on which files a test has put beside the
 * temporary one. Cancellation is tried both right after the start and once a temporary file holds
 * data. The ring buffer is tested alone, without files or threads.
 */
#include "core/fs/patch_copier.hpp"
#include "core/fs/stream_buffer.hpp"
#include "core/fs/temp_file_writer.hpp"
#include "core/fs/tests/async_support.hpp"
#include "tools/test_support/temp_folder.hpp"

#include <gtest/gtest.h>
#include <chrono>
#include <regex>
#include <sstream>
#include <thread>

namespace sarvel::core::detail {
namespace {

using test::completion;

// Counts entries of every kind, subfolders included, but does not descend into them. A missing
// folder makes the iterator's constructor throw.
std::size_t count_files(const boost::filesystem::path& folder) {
  std::size_t n = 0;
  for (boost::filesystem::directory_iterator it(folder), end; it != end; ++it) ++n;
  return n;
}

TEST(tmp_file_name, has_the_collector_form_and_changes_with_the_text) {
  const auto name = tmp_file_name(L"C:\\x", "").filename().string();
  // regex_match must cover the whole name, so a valid one has 1 + 26 + 4 = 31 characters.
  EXPECT_TRUE(std::regex_match(name, std::regex("~[0-9a-v]{26}\\.tmp"))) << name;
  EXPECT_NE(tmp_file_name(L"C:\\x", "a"), tmp_file_name(L"C:\\x", "b"));
}

TEST(tmp_writer, replaces_the_target_only_at_commit) {
  test::temp_folder dir;
  test::io_thread io;
  const auto target = dir.write_file(L"state", "old");
  // The temporary folder is separate from the target's here, so its count covers nothing but the
  // writer's own file.
  const auto temp = dir / L"tmp";
  boost::filesystem::create_directory(temp);
  // 49152 bytes, three times the 0x4000 passed to the writer, so one write has to go through
  // several buffers' worth of data.
  const std::string content = test::pattern(3 * 16384);
  {
    tmp_writer writer(io.io, target, temp, 0x4000);
    std::istringstream in(content);
    completion written;
    writer.async_write(in, tmp_writer::whole_stream, 0, written.handler());
    ASSERT_TRUE(written.wait());
    EXPECT_FALSE(written.error());
    EXPECT_EQ(written.count(), content.size());

    // The source holds 13 characters but the limit is 4, so just "TAIL" may be taken, and it lands
    // at offset 49152, right behind the first write.
    std::istringstream tail("TAIL-and-more");
    completion second;
    writer.async_write(tail, 4, content.size(), second.handler());  // same file, its own offset
    ASSERT_TRUE(second.wait());
    EXPECT_EQ(second.count(), 4u);
    // Two finished writes have still not touched the target, and both went into one temporary
    // file.
    EXPECT_EQ(test::temp_folder::read_file(target), "old");
    EXPECT_EQ(count_files(temp), 1u);

    completion committed;
    writer.async_commit(committed.error_handler());
    ASSERT_TRUE(committed.wait());
    EXPECT_FALSE(committed.error()) << committed.error().message();
    // A writer commits once: the second attempt reports an abort instead of replacing the target
    // again.
    completion again;
    writer.async_commit(again.error_handler());
    ASSERT_TRUE(again.wait());
    EXPECT_EQ(again.error().value(), ERROR_OPERATION_ABORTED);
  }
  EXPECT_EQ(test::temp_folder::read_file(target), content + "TAIL");
  EXPECT_EQ(count_files(temp), 0u);
}

TEST(tmp_writer, abandoned_or_failed_commits_keep_the_target) {
  test::temp_folder dir;
  test::io_thread io;
  {
    const auto target = dir.write_file(L"keep.txt", "old");
    // The temporary file is made in the target's own folder, so the counts below include keep.txt.
    tmp_writer writer(io.io, target, dir.path(), 0x4000);
    completion early;
    writer.async_commit(early.error_handler());  // nothing written yet
    ASSERT_TRUE(early.wait());
    EXPECT_EQ(early.error().value(), ERROR_OPERATION_ABORTED);
    // The refused commit leaves the writer usable: this write still creates a temporary file, the
    // second entry in the folder.
    std::istringstream in("new");
    completion written;
    writer.async_write(in, tmp_writer::whole_stream, 0, written.handler());
    ASSERT_TRUE(written.wait());
    EXPECT_EQ(count_files(dir.path()), 2u);
  }  // destroyed uncommitted
  EXPECT_EQ(test::temp_folder::read_file(dir / L"keep.txt"), "old");
  EXPECT_EQ(count_files(dir.path()), 1u);

  // A folder standing at the target is never removed to make room.
  const auto folder = dir / L"folder";
  dir.write_file(L"folder\\inside.txt", "precious");
  {
    tmp_writer writer(io.io, folder, dir.path(), 0x4000);
    std::istringstream in("new");
    completion written;
    writer.async_write(in, tmp_writer::whole_stream, 0, written.handler());
    ASSERT_TRUE(written.wait());
    completion committed;
    // The write itself can succeed, because its file lies beside the folder; the conflict shows up
    // when the commit tries to take the name.
    writer.async_commit(committed.error_handler());
    ASSERT_TRUE(committed.wait());
    EXPECT_TRUE(committed.error());
  }
  EXPECT_EQ(test::temp_folder::read_file(folder / L"inside.txt"), "precious");
  // The two entries are keep.txt and the folder. inside.txt is one level down and not counted, so
  // a temporary file left behind would make three.
  EXPECT_EQ(count_files(dir.path()), 2u);
}

TEST(tmp_writer, missing_folder_and_throwing_source) {
  test::temp_folder dir;
  test::io_thread io;
  tmp_writer writer(io.io, dir / L"t", dir / L"missing", 0x4000);
  std::istringstream in("x");
  completion failed;
  // The folder "missing" is never created, so no temporary file can be opened; the failure has to
  // arrive through the handler, not as an exception here.
  writer.async_write(in, tmp_writer::whole_stream, 0, failed.handler());
  ASSERT_TRUE(failed.wait());
  EXPECT_TRUE(failed.error());

  struct throwing {
    // Throws an int, which a catch of std::exception would let through. The writer has to turn any
    // thrown type into ERROR_OPERATION_ABORTED.
    std::streamsize read(char*, std::streamsize) { throw 1; }
  } bad;
  tmp_writer other(io.io, dir / L"t", dir.path(), 0x4000);
  completion thrown;
  other.async_write(bad, 10, 0, thrown.handler());
  ASSERT_TRUE(thrown.wait());
  // Drained before counting the calls, so that a second completion still in the queue would be
  // noticed.
  io.drain();
  EXPECT_EQ(thrown.calls(), 1);
  EXPECT_EQ(thrown.error().value(), ERROR_OPERATION_ABORTED);
}

// Waits until a temporary file beside `expected_others` files holds data.
bool temporary_appears(const boost::filesystem::path& folder, std::size_t expected_others) {
  // Gives up after 5000 polls with a sleep of at least 1 ms each, so after no less than five
  // seconds.
  for (int i = 0; i < 5000; ++i) {
    for (boost::filesystem::directory_iterator it(folder), end; it != end; ++it) {
      boost::system::error_code error;
      // The file may vanish between listing and query, hence the error code. A failed file_size
      // returns the largest value, which passes the > 0 test, so !error is needed as well.
      if (it->path().extension() == ".tmp" && boost::filesystem::file_size(it->path(), error) > 0 && !error &&
          count_files(folder) > expected_others)
        return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Waits until the folder holds `count` files: a closed temporary goes once its last handle does.
bool files_become(const boost::filesystem::path& folder, std::size_t count) {
  for (int i = 0; i < 10000; ++i) {
    if (count_files(folder) == count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // One last look, since the file may have gone during the final sleep.
  return count_files(folder) == count;
}

TEST(tmp_writer, destroying_the_writer_aborts_its_operation_and_deletes_the_file) {
  test::temp_folder dir;
  test::io_thread io;
  // 32 MiB, so that the write is still running when the writer is destroyed; a write that finished
  // first would fail the count check below.
  const std::string content = test::pattern(32 << 20);
  for (bool after_file_made : {false, true}) {
    const auto target = dir.write_file(L"target", "old");
    // The completion and the source stream are declared outside the writer's scope, because the
    // aborted operation may still use them after the writer is gone.
    completion written;
    std::istringstream in(content);
    {
      tmp_writer writer(io.io, target, dir.path(), 0x4000);
      writer.async_write(in, tmp_writer::whole_stream, 0, written.handler());
      // The one other file is the target, so a second entry must be the temporary file.
      if (after_file_made) ASSERT_TRUE(temporary_appears(dir.path(), 1));
    }
    ASSERT_TRUE(written.wait());
    io.drain();
    EXPECT_EQ(written.calls(), 1);
    EXPECT_EQ(written.error().value(), ERROR_OPERATION_ABORTED) << after_file_made;
    EXPECT_LT(written.count(), content.size());
    EXPECT_EQ(test::temp_folder::read_file(target), "old");
    EXPECT_TRUE(files_become(dir.path(), 1u)) << after_file_made << ": " << count_files(dir.path()) << " files";
  }
}

TEST(stream_buffer, wraps_around_its_storage) {
  stream_buffer ring(4);
  EXPECT_EQ(ring.write("abc", 3), 3);
  char out[5] = {};
  EXPECT_EQ(ring.read(out, 2), 2);
  // "c" is still unread, so "def" fills the four bytes and has to continue at the start of the
  // storage.
  EXPECT_EQ(ring.write("def", 3), 3);
  EXPECT_EQ(ring.write("g", 1), 0);  // full
  // Asking for five bytes yields the four there are. A full ring answers a write with 0, while an
  // empty one answers a read with -1.
  EXPECT_EQ(ring.read(out, 5), 4);
  EXPECT_EQ(std::string(out, 4), "cdef");
  EXPECT_EQ(ring.read(out, 1), -1);
}

TEST(file_copier, copies_through_a_temporary_file) {
  test::temp_folder dir;
  test::io_thread io;
  // An empty file, one of exactly 16384 bytes, and one that is no multiple of that: 100000 = 6 *
  // 16384 + 1696.
  for (std::size_t size : {std::size_t(0), std::size_t(16384), std::size_t(100000)}) {
    const std::string content = test::pattern(size);
    const auto source = dir.write_file(L"src.bin", content);
    const auto target = dir.write_file(L"dst.bin", "old");
    file_copier copier(io.io);
    auto progress = std::make_shared<std::atomic<int>>(0);
    completion done;
    auto finish = done.handler();
    copier.async_copy(target, source, dir.path(),
                      [finish, progress](const boost::system::error_code& e, std::uint64_t copied, std::uint64_t) {
                        // The same callback serves progress reports and the final result; passing
                        // a report on to finish would complete the wait too early.
                        if (e.value() == WSAEINPROGRESS) {
                          ++*progress;
                          return;
                        }
                        finish(e, copied);
                      },
                      boost::posix_time::time_duration());
    ASSERT_TRUE(done.wait());
    EXPECT_FALSE(done.error()) << done.error().message();
    EXPECT_EQ(done.count(), size);
    // The zero duration given as the last argument must produce no progress reports.
    EXPECT_EQ(*progress, 0);
    EXPECT_EQ(test::temp_folder::read_file(target), content);
    EXPECT_EQ(count_files(dir.path()), 2u);
  }
}

TEST(file_copier, folder_source_fails_at_once_and_cancel_aborts) {
  test::temp_folder dir;
  test::io_thread io;
  file_copier copier(io.io);
  boost::system::error_code error;
  copier.async_copy(dir / L"t", dir.path(), dir.path(),
                    [&error](const boost::system::error_code& e, std::uint64_t, std::uint64_t) { error = e; },
                    boost::posix_time::time_duration());
  // Checked without any wait: the handler must have run before async_copy returned. That is also
  // why it may capture a local by reference.
  EXPECT_TRUE(error);

  const auto source = dir.write_file(L"big.bin", test::pattern(8 << 20));
  const auto target = dir.write_file(L"t", "old");
  completion done;
  copier.async_copy(target, source, dir.path(),
                    [h = done.handler()](const boost::system::error_code& e, std::uint64_t c, std::uint64_t) {
                      h(e, c);
                    },
                    boost::posix_time::time_duration());
  // The same copier is used again after its failed start, and cancelled while the new copy is
  // under way.
  copier.cancel();
  ASSERT_TRUE(done.wait());
  io.drain();
  EXPECT_EQ(done.error().value(), ERROR_OPERATION_ABORTED);
  EXPECT_EQ(done.count(), 0u);
  EXPECT_EQ(test::temp_folder::read_file(target), "old");
  EXPECT_EQ(count_files(dir.path()), 2u);
}

// Runs one patch copy to its end. The copier is a local, so it must stay until wait() returns.
// EXPECT_TRUE is used because ASSERT_TRUE cannot appear in a function that returns a value.
boost::system::error_code copy_patch(boost::asio::io_context& io, const boost::filesystem::path& target,
                                     const boost::filesystem::path& source, std::vector<patch_block> blocks) {
  patch_copier copier(io);
  completion done;
  copier.async_copy(target, source, boost::make_shared<const std::vector<patch_block>>(std::move(blocks)),
                    done.error_handler());
  EXPECT_TRUE(done.wait());
  return done.error();
}

TEST(patch_copier, lays_out_local_blocks_and_leaves_gaps) {
  test::temp_folder dir;
  test::io_thread io;
  const std::string old = test::pattern(100000, 5);
  const auto source = dir.write_file(L"old.bin", old);
  const auto target = dir / L"new.bin";
  // A block is length, offset in the old file, and a flag that leaves a gap. Old bytes 0-99 go to
  // 0-99, a gap covers 100-149 and reads as zeros, and old bytes 300-399 go to 150-249.
  ASSERT_FALSE(copy_patch(io.io, target, source, {{100, 0, false}, {50, 0, true}, {100, 300, false}}));
  EXPECT_EQ(test::temp_folder::read_file(target), old.substr(0, 100) + std::string(50, '\0') + old.substr(300, 100));

  ASSERT_FALSE(copy_patch(io.io, target, source, {{40000, 7, false}}));
  EXPECT_EQ(test::temp_folder::read_file(target), old.substr(7, 40000));

  // A gap with no local block after it does not lengthen the file: the result is empty, not ten
  // zeros.
  ASSERT_FALSE(copy_patch(io.io, target, source, {{10, 0, true}}));
  EXPECT_EQ(test::temp_folder::read_file(target), "");

  // In place: the old file is read while the new one is built beside it.
  ASSERT_FALSE(copy_patch(io.io, source, source, {{50000, 50000, false}, {50000, 0, false}}));
  EXPECT_EQ(test::temp_folder::read_file(source), old.substr(50000) + old.substr(0, 50000));
  EXPECT_EQ(count_files(dir.path()), 2u);
}

TEST(patch_copier, cancel_aborts_and_keeps_the_target) {
  test::temp_folder dir;
  test::io_thread io;
  const auto source = dir.write_file(L"old.bin", test::pattern(32 << 20, 3));
  for (bool after_file_made : {false, true}) {
    const auto target = dir.write_file(L"new.bin", "old");
    patch_copier copier(io.io);
    completion done;
    // One block covering the whole old file, to give the cancellation time to arrive in the
    // middle.
    const std::vector<patch_block> blocks{{32 << 20, 0, false}};
    copier.async_copy(target, source, boost::make_shared<const std::vector<patch_block>>(blocks), done.error_handler());
    // At once the first read is in flight; later reads and writes alternate
    // into a temporary file beside the target.
    if (after_file_made) ASSERT_TRUE(temporary_appears(dir.path(), 2));
    copier.cancel();
    ASSERT_TRUE(done.wait());
    io.drain();
    EXPECT_EQ(done.calls(), 1);
    EXPECT_EQ(done.error().value(), ERROR_OPERATION_ABORTED) << after_file_made;
    EXPECT_EQ(test::temp_folder::read_file(target), "old");
    // old.bin and new.bin. This count is not polled, so the temporary file must be gone once the
    // context is drained.
    EXPECT_EQ(count_files(dir.path()), 2u) << after_file_made;
  }
}

TEST(patch_copier, blocks_outside_the_old_file_are_refused) {
  test::temp_folder dir;
  test::io_thread io;
  const std::string old = test::pattern(1000);
  const auto source = dir.write_file(L"old.bin", old);
  // The first block ends at 1050, beyond the 1000 bytes. In the second, offset 2^64 - 6 plus 10
  // wraps to 4 and would look valid to a plain sum. In the third, the gap's length plus 10 wraps
  // to 9, so the position in the new file overflows.
  const std::vector<patch_block> bad[] = {
      {{100, 950, false}},
      {{10, ~std::uint64_t(0) - 5, false}},
      {{~std::uint64_t(0), 0, true}, {10, 0, false}},
  };
  for (const auto& blocks : bad) {
    // Source and target are the same file, so a refusal that came too late would show as damage to
    // the old content.
    EXPECT_EQ(copy_patch(io.io, source, source, blocks), boost::asio::error::invalid_argument);
    EXPECT_EQ(test::temp_folder::read_file(source), old);
  }
  EXPECT_EQ(count_files(dir.path()), 1u);
}

}  // namespace
}  // namespace sarvel::core::detail
