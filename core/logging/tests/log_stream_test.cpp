/*
 * Checks the log against real files in a temporary folder: line format, appending, rotation,
 * archive contents and the timing of gathered writes. Tests of exact text pin the clock, so that
 * each stamp is the same 17 characters and file sizes can be worked out by hand. Rotation tests
 * compare the archives with a model built from the same lines. Since compression runs in the
 * background, they poll the folder before they look at archives. Executors are declared ahead of
 * the logs that use them and so outlive them.
 */
#include "core/logging/log_stream.hpp"

#include "core/tasks/thread_pool.hpp"
#include "tools/test_support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/iostreams/copy.hpp>
#include <boost/iostreams/filter/gzip.hpp>
#include <boost/iostreams/filtering_stream.hpp>
#include <boost/thread/thread.hpp>

#include <algorithm>
#include <fstream>
#include <future>
#include <memory>
#include <random>
#include <regex>
#include <sstream>

namespace sarvel::core::logging {
namespace {

namespace fs = boost::filesystem;
using boost::posix_time::ptime;
using sarvel::test::temp_folder;

ptime fixed_time() {
  return ptime(boost::gregorian::date(2026, 3, 7), boost::posix_time::time_duration(14, 5, 9) +
                                                       boost::posix_time::milliseconds(42));
}

// What time_prefix makes of fixed_time. Its 17 characters enter the size sums of the rotation
// tests.
const std::string fixed_prefix = "60307-140509.042 ";

// A missing or broken archive gives a text that no expected content matches.
std::string gunzip(const fs::path& file) {
  std::ifstream in(file.c_str(), std::ios::binary);
  if (!in) return "<missing " + file.string() + ">";
  try {
    boost::iostreams::filtering_istream gz;
    // The filter goes in before the source; pushing the source completes the chain.
    gz.push(boost::iostreams::gzip_decompressor());
    gz.push(in);
    std::ostringstream out;
    boost::iostreams::copy(gz, out);
    return out.str();
  } catch (const std::exception& e) {
    return "<broken " + file.string() + ": " + e.what() + ">";
  }
}

// Compression runs in the background; its temporary files go once it is done.
bool wait_for_compressions(const fs::path& folder) {
  // At most 200 rounds of 50 ms, about ten seconds. A failed compression keeps its temporary file
  // and so ends in false.
  for (int i = 0; i < 200; ++i) {
    bool pending = false;
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.path().extension() == ".tmp") pending = true;
    if (!pending) return true;
    boost::this_thread::sleep_for(boost::chrono::milliseconds(50));
  }
  return false;
}

TEST(log_stream, time_prefix_format) {
  struct prefix_case {
    ptime time;
    const char* expected;
  };
  using boost::gregorian::date;
  using boost::posix_time::microseconds;
  using boost::posix_time::time_duration;
  // The last digit of the year leads: 2031 gives 1 and 2020 gives 0. 6999 microseconds give 006
  // and 999999 give 999, so nothing rounds up into the next second.
  const prefix_case cases[] = {
      {fixed_time(), "60307-140509.042 "},
      {ptime(date(2031, 1, 2), time_duration(3, 4, 5) + microseconds(6999)), "10102-030405.006 "},
      {ptime(date(2020, 12, 31), time_duration(23, 59, 59) + microseconds(999999)), "01231-235959.999 "},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, log_streambuf::time_prefix(c.time));
}

TEST(log_stream, direct_lines_are_stamped_and_end_in_crlf) {
  temp_folder folder;
  const fs::path file = folder / L"gui.log";
  {
    // The limit is 10 MiB in the low word, far more than this test writes, so no rotation
    // interferes.
    log_stream log(0xA00000, 0, 3);
    log.buffer().set_clock(&fixed_time);
    log.open(file);
    ASSERT_TRUE(log.is_open());
    EXPECT_TRUE(log.is_empty());
    // The text, the number and the line end arrive as separate pieces but share one stamp.
    log << "Version: " << 3 << std::endl;
    log << "two\r\n";  // CR ends the line, LF then writes an empty one
    EXPECT_FALSE(log.is_empty());
    log.close();
    EXPECT_FALSE(log.is_open());
    // Dropped without a trace: the expected text below ends with the empty line.
    log << "after close" << std::endl;
  }
  // The last "\r\n" is the empty line, which has no stamp.
  EXPECT_EQ(fixed_prefix + "Version: 3\r\n" + fixed_prefix + "two\r\n\r\n", temp_folder::read_file(file));
}

TEST(log_stream, reopening_appends_and_counts_the_existing_file) {
  temp_folder folder;
  const fs::path file = folder.write_file(L"core2.log", "old\r\n");
  log_stream log(0xA00000, 0, 3);
  log.buffer().set_clock(&fixed_time);
  log.open(file);
  // The five bytes already in the file count as written, although this log has not added a line.
  EXPECT_FALSE(log.is_empty());
  log << "new" << std::endl;
  log.close();
  EXPECT_EQ("old\r\n" + fixed_prefix + "new\r\n", temp_folder::read_file(file));
}

TEST(log_stream, unwritable_folder_leaves_the_log_closed) {
  temp_folder folder;
  const fs::path blocker = folder.write_file(L"not_a_folder", "x");
  // One parent folder does not exist, the other is an ordinary file; opening fails for both.
  const fs::path cases[] = {folder / L"missing" / L"gui.log", blocker / L"gui.log"};
  for (const auto& file : cases) {
    log_stream log(0xA00000, 0, 3);
    log.open(file);
    EXPECT_FALSE(log.is_open()) << file;
    log << "dropped" << std::endl;
    // The buffer reports dropped text as taken, so callers see no stream error.
    EXPECT_TRUE(log.good());
    EXPECT_FALSE(fs::exists(file)) << file;
  }
}

// Writes `count` lines of `name` in several pieces, so that interleaving
// pieces of two threads would show.
void write_lines(log_stream& log, const std::string& name, int count) {
  for (int i = 0; i < count; ++i) log << "thread-" << name << '-' << i << " end" << std::endl;
}

TEST(log_stream, lines_of_two_threads_never_mix) {
  struct mode_case {
    bool gathered;
  };
  // The same check runs on both write paths, as each handles finished lines in its own way.
  for (const mode_case mode : {mode_case{false}, mode_case{true}}) {
    temp_folder folder;
    const fs::path file = folder / L"push.log";
    core::detail::thread_pool executor;
    executor.add_thread();
    {
      std::unique_ptr<log_stream> log =
          mode.gathered ? std::make_unique<log_stream>(executor.get_io_service(), 0xA00000, 0, 10, false)
                        : std::make_unique<log_stream>(0xA00000, 0, 3);
      log->open(file);
      boost::thread a([&] { write_lines(*log, "A", 3000); });
      // Both threads share one stream object; what keeps their pieces apart is the string each
      // thread has in the buffer.
      boost::thread b([&] { write_lines(*log, "B", 3000); });
      a.join();
      b.join();
    }
    std::istringstream text(temp_folder::read_file(file));
    // The clock is not pinned here, so the stamp is matched by shape. getline removes the LF and
    // leaves the CR for the pattern.
    const std::regex shape(R"(^\d{5}-\d{6}\.\d{3} thread-([AB])-(\d+) end\r$)");
    int next[2] = {0, 0};
    std::string line;
    int lines = 0;
    while (std::getline(text, line)) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(line, m, shape)) << "gathered " << mode.gathered << ": " << line;
      const int who = m[1] == "A" ? 0 : 1;
      // The order between the two threads is free. Taking the next number from the line just read
      // makes a gap show up once instead of on each later line.
      EXPECT_EQ(next[who], std::stoi(m[2]));  // each thread's lines in its own order
      next[who] = std::stoi(m[2]) + 1;
      ++lines;
    }
    EXPECT_EQ(6000, lines) << "gathered " << mode.gathered;
  }
}

TEST(log_stream, direct_rotation_archives_exactly_the_full_file) {
  temp_folder folder;
  const fs::path file = folder / L"gui.log";
  // The line of n characters counts n + 2; a file at the limit rotates on it.
  const std::string seeded(100, 'x');
  // The file starts at exactly 100 bytes, the limit. "first" counts 17 + 5 + 2 = 24, and 124 is
  // over it, so the very first line rotates.
  folder.write_file(L"gui.log", seeded);
  {
    log_stream log(100, 0, 3);
    log.buffer().set_clock(&fixed_time);
    log.open(file);
    log << "first" << std::endl;
    ASSERT_TRUE(wait_for_compressions(folder.path()));
  }
  const std::string archive = temp_folder::read_file(folder / L"gui-1.log.gz");
  // Stops the test before substr if the archive is absent or too short for a header.
  ASSERT_GE(archive.size(), 10u);
  // The length is given because the header contains zero bytes, which would end a plain C string.
  EXPECT_EQ(std::string("\x1F\x8B\x08\x00\x00\x00\x00\x00\x02\xFF", 10), archive.substr(0, 10));
  EXPECT_EQ(seeded, gunzip(folder / L"gui-1.log.gz"));
  EXPECT_EQ(fixed_prefix + "first\r\n", temp_folder::read_file(file));
}

TEST(log_stream, rotation_keeps_the_newest_archives) {
  temp_folder folder;
  const fs::path file = folder / L"gui.log";
  // Each line is 17 + 6 + 2 = 25 bytes: a limit of 50 holds two lines.
  log_stream log(50, 0, 3);
  log.buffer().set_clock(&fixed_time);
  log.open(file);
  std::vector<std::string> rotated;
  std::string current;
  for (int i = 0; i < 10; ++i) {
    const std::string line = fixed_prefix + "line-" + std::to_string(i) + "\r\n";
    // The model follows the log's rule: a line that would pass 50 bytes starts a new file.
    if (current.size() + line.size() > 50) {
      rotated.push_back(current);
      current.clear();
    }
    current += line;
    log << "line-" << i << std::endl;
  }
  log.close();
  ASSERT_TRUE(wait_for_compressions(folder.path()));
  ASSERT_EQ(4u, rotated.size());
  EXPECT_EQ(current, temp_folder::read_file(file));
  // Three kept files are the live one and two archives. Number 1 is the newest, so rotated[3] is
  // there and rotated[2] is in number 2; the older two are gone.
  EXPECT_EQ(rotated[3], gunzip(folder / L"gui-1.log.gz"));
  EXPECT_EQ(rotated[2], gunzip(folder / L"gui-2.log.gz"));
  EXPECT_FALSE(fs::exists(folder / L"gui-3.log.gz"));
  // Also proves that no temporary file stayed behind.
  EXPECT_EQ(3, std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()));
}

TEST(log_stream, restart_keeps_what_an_interrupted_compression_left) {
  temp_folder folder;
  const std::string leftover = "an earlier run's log, never compressed\r\n";
  const std::string partial = "\x1F\x8B\x08 cut short";
  // Takes the first temporary name a new log would try, as the counter begins at 1; the rotation
  // must move on to "2".
  folder.write_file(L"gui-1.log.1.tmp", leftover);
  // A truncated archive is still moved up like a whole one, since rotation renames files without
  // reading them.
  folder.write_file(L"gui-1.log.gz", partial);
  const std::string seeded(60, 'y');
  // 60 bytes against a limit of 60, so the first line rotates.
  const fs::path file = folder.write_file(L"gui.log", seeded);
  {
    log_stream log(60, 0, 3);
    log.open(file);
    log << "after restart" << std::endl;
    // The leftover keeps its name, so wait for the new one only.
    for (int i = 0; i < 200 && fs::exists(folder / L"gui-1.log.2.tmp"); ++i)
      boost::this_thread::sleep_for(boost::chrono::milliseconds(50));
  }
  EXPECT_FALSE(fs::exists(folder / L"gui-1.log.2.tmp"));
  // The earlier temporary file is neither compressed nor removed.
  EXPECT_EQ(leftover, temp_folder::read_file(folder / L"gui-1.log.1.tmp"));
  EXPECT_EQ(partial, temp_folder::read_file(folder / L"gui-2.log.gz"));
  EXPECT_EQ(seeded, gunzip(folder / L"gui-1.log.gz"));
}

TEST(log_stream, one_kept_file_starts_the_log_empty) {
  temp_folder folder;
  const fs::path file = folder.write_file(L"push.log", std::string(40, 'z'));
  // One kept file leaves no room for archives. The 40 bytes plus 24 for "fresh" pass the limit,
  // and the old file is deleted instead of archived.
  log_stream log(40, 0, 1);
  log.buffer().set_clock(&fixed_time);
  log.open(file);
  log << "fresh" << std::endl;
  log.close();
  EXPECT_EQ(fixed_prefix + "fresh\r\n", temp_folder::read_file(file));
  EXPECT_EQ(1, std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()));
}

TEST(log_stream, gathered_rotation_archives_each_file_whole_and_in_order) {
  struct kept_case {
    std::int32_t kept_files;
  };
  // Each short line counts 17 + 8 + 2 = 27 bytes, so a file holds three; the
  // line longer than a write block fills a file of its own.
  constexpr std::uint64_t limit = 100;
  // Numbers from 100 to 119 keep the short lines at one length. Three of them make 81 bytes and a
  // fourth would make 108, over the limit.
  std::vector<std::string> texts;
  for (int i = 0; i < 20; ++i) texts.push_back("line-" + std::to_string(100 + i));
  // 0x50000 characters exceed a 0x40000 block, so this line is written in two pieces, and rotation
  // must not split it across files.
  texts.insert(texts.begin() + 10, std::string(0x50000, 'L'));
  std::vector<std::string> rotated;
  std::string current;
  for (const auto& text : texts) {
    const std::string line = fixed_prefix + text + "\r\n";
    if (current.size() + line.size() > limit) {
      rotated.push_back(current);
      current.clear();
    }
    current += line;
  }
  // Ten short lines fill files of 3, 3, 3 and 1, the long line takes one, and the last ten give 3,
  // 3, 3 and the live file with 1: eight rotated.
  ASSERT_EQ(8u, rotated.size());

  for (const kept_case c : {kept_case{100}, kept_case{4}}) {
    temp_folder folder;
    const fs::path file = folder / L"sync_core.log";
    core::detail::thread_pool executor;
    executor.add_thread();
    {
      log_stream log(executor.get_io_service(), static_cast<std::uint32_t>(limit), 0, c.kept_files, false);
      log.buffer().set_clock(&fixed_time);
      log.open(file);
      for (const auto& text : texts) log << text << std::endl;
      log.close();
      ASSERT_TRUE(wait_for_compressions(folder.path())) << c.kept_files;
    }
    // With 100 kept files the eight archives all stay; with 4 the newest three do.
    const std::size_t archives = std::min<std::size_t>(rotated.size(), c.kept_files - 1);
    for (std::size_t n = 1; n <= archives; ++n) {
      const fs::path archive = folder / (L"sync_core-" + std::to_wstring(n) + L".log.gz");
      ASSERT_TRUE(fs::exists(archive)) << c.kept_files << " " << n;
      // Number 1 holds the file rotated last, rotated[7], and numbers rise with age.
      EXPECT_EQ(rotated[rotated.size() - n], gunzip(archive)) << c.kept_files << " " << n;
    }
    EXPECT_FALSE(fs::exists(folder / (L"sync_core-" + std::to_wstring(archives + 1) + L".log.gz")));
    EXPECT_EQ(current, temp_folder::read_file(file)) << c.kept_files;
    // The archives and the live file, with no temporary file left.
    EXPECT_EQ(static_cast<std::ptrdiff_t>(archives + 1),
              std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()))
        << c.kept_files;
  }
}

// Polls the file of an open log until it holds `expected`.
bool file_reaches(const fs::path& file, const std::string& expected) {
  // Up to 200 polls of 25 ms, about five seconds or ten periods of the 500 ms flush timer.
  for (int i = 0; i < 200; ++i) {
    if (temp_folder::read_file(file) == expected) return true;
    boost::this_thread::sleep_for(boost::chrono::milliseconds(25));
  }
  return false;
}

TEST(log_stream, gathered_lines_reach_the_open_file_on_the_flush) {
  temp_folder folder;
  const fs::path file = folder / L"sync_core.log";
  core::detail::thread_pool executor;
  executor.add_thread();
  // The last argument turns on the announced wait that the second half of this test depends on.
  log_stream log(executor.get_io_service(), 0xA00000, 0, 10, true);
  log.buffer().set_clock(&fixed_time);
  log.open(file);
  log << "gathered" << std::endl;
  // The line waits in the block until the flush timer writes it out.
  EXPECT_EQ("", temp_folder::read_file(file));
  std::string expected = fixed_prefix + "gathered\r\n";
  // Nothing closes or writes out the log here, so the timer must bring the line to the file.
  EXPECT_TRUE(file_reaches(file, expected)) << temp_folder::read_file(file);
  ASSERT_TRUE(log.is_open());

  // A writer on the executor's only worker fills two blocks: the second
  // waits for the write of the first, which needs a worker. The announced
  // wait lets the pool start one, so the writer does not wait for itself.
  const std::string long_line(0x50000, 'L');
  // Shared with the posted handler, so the promise lives as long as either side needs it.
  auto written = std::make_shared<std::promise<void>>();
  boost::asio::post(executor.get_io_service(), [&executor, &log, &long_line, written] {
    core::detail::thread_pool::work_scope busy(executor, 1);
    log << long_line << std::endl;
    log << "after" << std::endl;
    written->set_value();
  });
  // The time limit turns a writer that waits for itself into a failed assertion at this point.
  ASSERT_EQ(std::future_status::ready, written->get_future().wait_for(std::chrono::seconds(20)));
  expected += fixed_prefix + long_line + "\r\n" + fixed_prefix + "after\r\n";
  // Reports the size on failure, as the text itself is over 320 KiB.
  EXPECT_TRUE(file_reaches(file, expected)) << temp_folder::read_file(file).size();
  ASSERT_TRUE(log.is_open());
  log.close();
  EXPECT_EQ(expected, temp_folder::read_file(file));
}

TEST(log_stream, written_out_lines_are_in_the_file_at_once) {
  temp_folder folder;
  const fs::path file = folder / L"sync_core.log";
  core::detail::thread_pool executor;
  executor.add_thread();
  log_stream log(executor.get_io_service(), 0xA00000, 0, 10, false);
  log.buffer().set_clock(&fixed_time);
  log.open(file);
  // Nothing gathered: nothing to wait for.
  log.write_out();
  EXPECT_EQ("", temp_folder::read_file(file));
  std::string expected;
  for (const char* text : {"first", "second", "third"}) {
    log << text << std::endl;
    // Well before the flush timer's half second.
    log.write_out();
    // Each round checks the whole file, so a line written twice or out of order would show as
    // well.
    expected += fixed_prefix + text + "\r\n";
    EXPECT_EQ(expected, temp_folder::read_file(file)) << text;
  }
  // A block's worth and more, then one more line: all of it is in the file.
  const std::string long_line(0x50000, 'L');
  // The long line needs two blocks, so write_out has to cover a write that may still be in flight
  // as well as the block being filled.
  log << long_line << std::endl << "after" << std::endl;
  log.write_out();
  expected += fixed_prefix + long_line + "\r\n" + fixed_prefix + "after\r\n";
  // The size is compared first for a readable message; the full comparison follows without
  // printing the text.
  EXPECT_EQ(expected.size(), temp_folder::read_file(file).size());
  EXPECT_TRUE(expected == temp_folder::read_file(file));
  log.close();
  // Closing right after write_out must add nothing.
  EXPECT_TRUE(expected == temp_folder::read_file(file));
}

TEST(log_stream, second_rotation_waits_for_the_first_compression) {
  struct mode_case {
    bool gathered;
  };
  // Large enough that its compression is still running when the next line
  // rotates again.
  std::string seeded(3 << 20, ' ');
  // The fixed seed gives the same content in each run, and random letters compress far worse than
  // repeated ones, which keeps the compression busy.
  std::mt19937 random(7);
  for (char& ch : seeded) ch = static_cast<char>('a' + random() % 26);
  // With stamp and line end this counts 17 + 100 + 2 = 119 bytes. Added to the 24 of "first" it
  // passes the limit of 100.
  const std::string second(100, 's');
  for (const mode_case mode : {mode_case{false}, mode_case{true}}) {
    temp_folder folder;
    const fs::path file = folder.write_file(L"sync_core.log", seeded);
    core::detail::thread_pool executor;
    executor.add_thread();
    {
      std::unique_ptr<log_stream> log =
          mode.gathered ? std::make_unique<log_stream>(executor.get_io_service(), 100, 0, 10, false)
                        : std::make_unique<log_stream>(100, 0, 10);
      log->buffer().set_clock(&fixed_time);
      log->open(file);
      *log << "first" << std::endl;  // rotates the seeded file
      *log << second << std::endl;   // rotates "first" out
      log->close();
      // The second rotation only began once the first archive was complete.
      EXPECT_FALSE(fs::exists(folder / L"sync_core-1.log.1.tmp")) << mode.gathered;
      // Read before waiting for the second compression: the archive of the seeded file must
      // already be whole under its new number.
      EXPECT_TRUE(seeded == gunzip(folder / L"sync_core-2.log.gz")) << mode.gathered;  // 3 MiB: no dump
      ASSERT_TRUE(wait_for_compressions(folder.path())) << mode.gathered;
    }
    EXPECT_EQ(fixed_prefix + "first\r\n", gunzip(folder / L"sync_core-1.log.gz")) << mode.gathered;
    EXPECT_EQ(fixed_prefix + second + "\r\n", temp_folder::read_file(file)) << mode.gathered;
    // The live file and two archives; ten kept files mean that nothing was deleted.
    EXPECT_EQ(3, std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator())) << mode.gathered;
  }
}

}  // namespace
}  // namespace sarvel::core::logging
