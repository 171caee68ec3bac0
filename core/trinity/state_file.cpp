/*
 * Turns the outcome of a read or write into plain decision values, touching neither the file nor
 * the index itself. A read decision starts as an empty install and changes only when the copy
 * ended without error and at least one frame was counted. The write outcomes share one rule: an
 * error gives a log line and makes a full image due.
 */
#include "core/trinity/state_file.hpp"

#include <boost/system/error_code.hpp>
#include <limits>

namespace sarvel::core::detail {

namespace {

bool state_file_missing(const boost::system::error_code& e) {
  // ERROR_FILE_NOT_FOUND and ERROR_PATH_NOT_FOUND: a first start, nothing to keep.
  return e.category() == boost::system::system_category() && (e.value() == 2 || e.value() == 3);
}

}  // namespace

state_read_decision decide_state_read(const boost::system::error_code& copy_error, const trinity& fresh,
                                      const trinity_sink_data& data, const boost::optional<std::uint64_t>& file_size) {
  state_read_decision d;
  if (copy_error) {
    d.log_line = "STATE read" + copy_error.message();
    d.keep_aside = !state_file_missing(copy_error);
    return d;
  }
  if (data.frame_count == 0) {
    // An image whose digest never matched may be any part of the old state;
    // installed, its missing entries would read as deleted on both sides.
    d.log_line = "STATE read stream error \x07";
    // An empty file, or one whose size is unknown, is not set aside.
    d.keep_aside = file_size && *file_size > 0;
    return d;
  }
  if (fresh.index_version.empty()) {
    d.log_line = "STATE read stream error \x07";
  } else {
    d.log_line = "STATE version " + fresh.index_version + " read";
    if (data.frame_count > 1)
      d.log_line += " with " + std::to_string(data.frame_count - 1) + " incremental frames";
  }
  // An unknown size counts as the largest possible, which leads to the cut. With valid_length 900,
  // a size of 900 installs directly, while 950 or none cuts to 900 first.
  const std::uint64_t size = file_size ? *file_size : std::numeric_limits<std::uint64_t>::max();
  if (size > data.valid_length) {
    d.action = state_read_decision::cut_and_install;
    d.cut_length = data.valid_length;
  } else {
    d.action = state_read_decision::install_read;
  }
  return d;
}

state_write_outcome state_frame_written(const std::string& version, const boost::system::error_code& error) {
  state_write_outcome o;
  if (error) {
    o.log_line = "STATE write" + error.message();
    o.full_image_due = true;
  } else {
    o.log_line = "STATE version " + version + " written incrementally";
  }
  return o;
}

state_write_outcome state_file_cut(const boost::system::error_code& error) {
  state_write_outcome o;
  if (error) {
    o.log_line = "STATE write" + error.message();
    o.full_image_due = true;
  }
  return o;
}

}  // namespace sarvel::core::detail
