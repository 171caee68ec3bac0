/*
 * Checks, without touching a file, what follows from reading or writing the state file. The read
 * rows pass decide_state_read an error, the version and frame counts a read would leave, and the
 * file's size, then compare the action, cut length, keep-aside flag and log line. The write checks
 * look at the log line and whether a full image is due.
 */
#include "core/trinity/state_file.hpp"

#include <boost/optional/optional_io.hpp>
#include <gtest/gtest.h>

using namespace sarvel::core::detail;

TEST(StateFile, ReadDecisions) {
  using decision = state_read_decision;
  const boost::system::error_code none;
  const boost::system::error_code missing(2, boost::system::system_category());
  const boost::system::error_code invalid(10022, boost::system::system_category());
  // The file is kept aside only when it has bytes but no verified frame: 80 or 100 bytes are kept,
  // an empty or missing file is not. In the torn tail, 3 frames verify up to byte 120 of 130, so
  // the cut is at 120 and the log counts 2 incremental frames, the image being the first. An
  // unknown size also leads to a cut at the valid length.
  struct case_row {
    const char* name;
    boost::system::error_code error;
    const char* version;
    std::uint32_t frames;
    std::uint64_t valid;
    boost::optional<std::uint64_t> size;
    decision::action_type action;
    std::uint64_t cut;
    bool keep_aside;
    std::string log_start;
  } rows[] = {
      {"first start", missing, "", 0, 0, boost::none, decision::install_empty, 0, false, "STATE read"},
      {"damaged image", invalid, "", 0, 0, 100u, decision::install_empty, 0, true, "STATE read"},
      {"image never verified", none, "", 0, 0, 80u, decision::install_empty, 0, true, "STATE read stream error \x07"},
      {"empty file", none, "", 0, 0, 0u, decision::install_empty, 0, false, "STATE read stream error \x07"},
      {"clean", none, "12", 1, 80, 80u, decision::install_read, 0, false, "STATE version 12 read"},
      {"torn tail", none, "12", 3, 120, 130u, decision::cut_and_install, 120, false,
       "STATE version 12 read with 2 incremental frames"},
      {"no size", none, "12", 1, 80, boost::none, decision::cut_and_install, 80, false, "STATE version 12 read"},
      {"verified, no version yet", none, "", 2, 50, 60u, decision::cut_and_install, 50, false,
       "STATE read stream error \x07"},
  };
  for (const case_row& row : rows) {
    trinity fresh;
    fresh.index_version = row.version;
    trinity_sink_data data;
    data.frame_count = row.frames;
    data.valid_length = row.valid;
    decision d = decide_state_read(row.error, fresh, data, row.size);
    EXPECT_EQ(d.action, row.action) << row.name;
    EXPECT_EQ(d.cut_length, row.cut) << row.name;
    EXPECT_EQ(d.keep_aside, row.keep_aside) << row.name;
    EXPECT_EQ(d.log_line.substr(0, row.log_start.size()), row.log_start) << row.name;
    // Above, log_start is only a prefix. With a verified frame and a version the whole line must
    // match, so nothing may follow it.
    if (row.frames > 0 && *row.version) EXPECT_EQ(d.log_line, row.log_start) << row.name;
  }
}

TEST(StateFile, FailedWritesCallForAFullImage) {
  const boost::system::error_code full(112, boost::system::system_category());
  state_write_outcome ok = state_frame_written("7", {});
  EXPECT_EQ(ok.log_line, "STATE version 7 written incrementally");
  EXPECT_FALSE(ok.full_image_due);
  state_write_outcome failed = state_frame_written("7", full);
  EXPECT_EQ(failed.log_line.substr(0, 11), "STATE write");
  EXPECT_EQ(failed.log_line.find("incrementally"), std::string::npos);
  EXPECT_TRUE(failed.full_image_due);
  EXPECT_TRUE(state_file_cut(full).full_image_due);
  EXPECT_FALSE(state_file_cut({}).full_image_due);
}
