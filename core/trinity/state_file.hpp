#pragma once
// What the core does with a finished read of "~state2" and with a finished
// write: which index to install, where to cut the file, what to log, and
// when the next save must be a full image.
#include "core/trinity/trinity.hpp"

#include <boost/optional.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <string>

namespace sarvel::core::detail {

// The state file of format 1 and the name a damaged one is kept under.
constexpr const wchar_t* state_file_leaf = L"~state2";
constexpr const wchar_t* state_damaged_leaf = L"~state2.damaged";

struct state_read_decision {
  enum action_type {
    install_empty,  // start with an empty index and save it at once
    install_read,   // install the index as read
    cut_and_install // cut the file to cut_length, then install the index as read
  };
  action_type action = install_empty;
  std::uint64_t cut_length = 0;
  // Rename the file aside before the empty state is saved over it.
  bool keep_aside = false;
  std::string log_line;
};

// copy_error: how reading the file ended; file_size: none when it could not be had.
state_read_decision decide_state_read(const boost::system::error_code& copy_error, const trinity& fresh,
                                      const trinity_sink_data& data, const boost::optional<std::uint64_t>& file_size);

// A finished append or cut. A failed one makes the next save a full image,
// since every frame after the failure would be hidden at the next start.
struct state_write_outcome {
  std::string log_line;
  bool full_image_due = false;
};
state_write_outcome state_frame_written(const std::string& version, const boost::system::error_code& error);
state_write_outcome state_file_cut(const boost::system::error_code& error);

}  // namespace sarvel::core::detail
