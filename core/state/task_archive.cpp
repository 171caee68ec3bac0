/*
 * Writes and reads the stored form of a transfer task, with its progress, its error and the
 * error's REST result. The writers emit the newest layout, while the readers go by the stored
 * class version and still consume fields that newer layouts have dropped. Nothing in the stream
 * names a field, so the order of the stream operators is the format, and each save must match the
 * newest path through its load. A task that fails to load is reset to a default one; the other
 * loaders here let the exception through.
 */
#include "core/state/task_archive.hpp"

#include "core/fs/path_rules.hpp"
#include "core/state/project_archive.hpp"
#include "core/util/text.hpp"

#include <boost/serialization/optional.hpp>
#include <boost/serialization/shared_ptr.hpp>
#include <boost/serialization/string.hpp>

namespace sarvel::core::detail {

template <class Archive>
void save(Archive& ar, const rest_api_result& result, unsigned int) {
  ar << result.http_status << result.status << result.href_text << result.method << result.message
     << result.description << result.error;
}

template <class Archive>
void load(Archive& ar, rest_api_result& result, unsigned int version) {
  refuse_newer_class_version<rest_api_result>(version);
  ar >> result.http_status >> result.status >> result.href_text >> result.method;
  // Version 0 held one more 32-bit integer between method and message. It has to be read, or
  // message and the texts after it would start four bytes too early.
  if (version < 1) {
    std::int32_t dropped = 0;
    ar >> dropped;
  }
  ar >> result.message >> result.description >> result.error;
}

template <class Archive>
void save(Archive& ar, const core2_error& error, unsigned int) {
  // An error that has not failed is stored as this one flag, and load stops at the same point.
  const bool set = error.failed();
  ar << set;
  if (!set) return;
  ar << error.method;
  std::int32_t value = error.code.value();
  bool core2 = error.code.category() == get_core2_error_category();
  // This condition is stored as value 25 with the core2 flag set, whatever code and category
  // expressed it in memory, so it loads as make_core2_error_code(25).
  if (error.is_cloud_file_exists()) {
    value = 25;
    core2 = true;
  }
  ar << value << core2 << error.http_status << error.text << error.result << error.details;
}

template <class Archive>
void load(Archive& ar, core2_error& error, unsigned int version) {
  refuse_newer_class_version<core2_error>(version);
  bool set = false;
  ar >> set;
  // The target is left as it was, so the caller has to pass an error that is still empty.
  if (!set) return;
  std::int32_t value = 0;
  bool core2 = false;
  ar >> error.method >> value >> core2 >> error.http_status >> error.text >> error.result;
  // Only a value and one flag are stored, so a code from any category other than core2 comes back
  // in the generic category with the same number.
  error.code = core2 ? make_core2_error_code(value)
                     : boost::system::error_code(value, boost::system::generic_category());
  if (version >= 1) ar >> error.details;
  // The status is not part of the record, so it starts from 0 after a load.
  error.status = 0;
}

template <class Archive>
void progress_tracker::save(Archive& ar, unsigned int) const {
  ar << done << total << finished;
}

template <class Archive>
void progress_tracker::load(Archive& ar, unsigned int version) {
  refuse_newer_class_version<progress_tracker>(version);
  ar >> done;
  if (version < 1) {
    std::int64_t dropped_value = 0;
    bool dropped_flag = false;
    ar >> dropped_value >> dropped_flag;
  }
  ar >> total >> finished;
}

template <class Archive>
void task2::save(Archive& ar, unsigned int) const {
  // No catch here: a half-written task must fail the whole file, or the
  // safe replacement would put an incomplete file over the good one.
  ar << type << state << path_to_utf8(path) << cloud_path << id << parent_id;
  // A group's own progress is not kept. A default tracker fills its place, because load reads a
  // progress record for every task.
  if (group)
    ar << progress_tracker();
  else
    ar << progress;
  ar << error_text << error_details << sha256 << error << started_flag << overwrite << known_cloud_sha256
     << known_cloud_size << upload_flag << paused << publish_after_upload << delete_local_after_upload
     << conflict_flags << later_flag << source_value << digest_text << operation_id << operation_text;
  ar << directory << listing_upload << editor << keep_on_cancel << upload_link << upload_offset;
  ar << link_href << link_method;
}

template <class Archive>
void task2::load(Archive& ar, unsigned int v) {
  try {
    refuse_newer_class_version<task2>(v);
    std::int32_t dropped32 = 0;
    std::int64_t dropped64 = 0;
    std::string utf8_path;
    ar >> type >> state >> utf8_path >> cloud_path;
    // Kept in generic form ('/'); the task works with the Windows form again.
    path = boost::filesystem::path(utf8_to_wide(utf8_path)).make_preferred();
    // Each version test stands where its field lies in the stream. A version 5 record, for
    // example, has an extra integer here, then error_details, sha256, a dropped optional, a
    // dropped integer and the error, and ends after started_flag and overwrite.
    if (v < 6) ar >> dropped32;
    ar >> id >> parent_id >> progress >> error_text;
    if (v >= 1) ar >> error_details;
    if (v >= 2) {
      ar >> sha256;
      if (v < 6) {
        boost::optional<std::int64_t> dropped;
        ar >> dropped;
      }
      if (v < 13) ar >> dropped32;
    }
    // Versions 3 to 12 hold the error by value, so it is read into a local and handed to
    // set_error. Earlier and later versions use the member's own archive form.
    if (v < 3 || v > 12) {
      ar >> error;
    } else {
      core2_error embedded;
      ar >> embedded;
      set_error(embedded);
    }
    if (v >= 4) ar >> started_flag;
    if (v >= 5) ar >> overwrite;
    if (v >= 7) {
      if (v < 13) ar >> dropped64 >> dropped64;
      ar >> known_cloud_sha256 >> known_cloud_size;
    }
    if (v >= 8) ar >> upload_flag;
    if (v >= 9) ar >> paused;
    if (v >= 10) ar >> publish_after_upload >> delete_local_after_upload;
    if (v >= 11) ar >> conflict_flags;
    if (v >= 12) ar >> later_flag;
    if (v >= 14) ar >> source_value >> digest_text;
    if (v >= 15) ar >> operation_id;
    if (v >= 16) ar >> operation_text;
    if (v >= 17) ar >> directory >> listing_upload >> editor >> keep_on_cancel >> upload_link >> upload_offset;
    if (v >= 18) ar >> link_href >> link_method;
  } catch (const std::exception&) {
    // One damaged record must not cost the other queued tasks: the task
    // starts anew and the load goes on. A reset task carries id 0, so the
    // facade drops it as filed under another id.
    *this = task2();
    return;
  }
  // Runs after the last field is read, since reading would fill the error and digests in again. A
  // reset task has already returned above.
  if (state == 5) {
    clear_error_and_oid();
    clear_digests();
  }
}

// The template bodies are visible only in this source file, so other sources link against these
// instantiations. Another archive type would need its own set.
template void task2::save<project_oarchive>(project_oarchive&, unsigned int) const;
template void task2::load<project_iarchive>(project_iarchive&, unsigned int);
template void progress_tracker::save<project_oarchive>(project_oarchive&, unsigned int) const;
template void progress_tracker::load<project_iarchive>(project_iarchive&, unsigned int);
template void save<project_oarchive>(project_oarchive&, const core2_error&, unsigned int);
template void load<project_iarchive>(project_iarchive&, core2_error&, unsigned int);
template void save<project_oarchive>(project_oarchive&, const rest_api_result&, unsigned int);
template void load<project_iarchive>(project_iarchive&, rest_api_result&, unsigned int);

}  // namespace sarvel::core::detail
