#pragma once
// A transfer the user sees (a download or an upload) and its progress. The
// value type lives with the runtime services, since the state archive keeps
// it; its operations are defined with the task engine (task2.cpp).
#include "core/util/errors.hpp"

#include <boost/filesystem/path.hpp>
#include <boost/function.hpp>
#include <boost/make_shared.hpp>
#include <boost/optional.hpp>
#include <boost/serialization/split_member.hpp>
#include <boost/serialization/version.hpp>
#include <boost/shared_ptr.hpp>

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/weak_ptr.hpp>

#include <cstdint>
#include <deque>
#include <list>
#include <string>
#include <unordered_map>
#include <utility>

namespace sarvel::core::detail {

class digest;

class progress_tracker {
public:
  enum direction { download_direction, upload_direction };

  progress_tracker() = default;
  explicit progress_tracker(boost::function<void(const progress_tracker&)> callback_value)
      : callback(std::move(callback_value)) {}
  // A copy starts without the callback; an assignment takes it along.
  progress_tracker(const progress_tracker& other)
      : done(other.done), total(other.total), resume_offset(other.resume_offset), finished(other.finished) {}
  progress_tracker& operator=(const progress_tracker& other) = default;
  virtual ~progress_tracker() = default;

  void update(std::int64_t value, direction to);
  void finish(direction to);
  void set_done(std::int64_t value) { done = value; }
  void set_total(std::int64_t value) { total = value; }
  void set_resume_offset(std::int64_t value) { resume_offset = value; }
  void set_callback(boost::function<void(const progress_tracker&)> value) { callback = std::move(value); }
  std::int32_t percent() const;
  void reset();
  // Bytes per second over the last 3 seconds of the direction's samples;
  // none while fewer than two samples were taken.
  static boost::optional<std::int64_t> download_speed();
  static boost::optional<std::int64_t> upload_speed();

  std::int64_t done = 0;
  std::int64_t total = -1;        // negative while unknown
  std::int64_t resume_offset = -1;  // where the current upload body was resumed; negative: none
  boost::function<void(const progress_tracker&)> callback;
  bool finished = false;

  // Archive form: core/state/task_archive.cpp.
  template <class Archive>
  void save(Archive& ar, unsigned int version) const;
  template <class Archive>
  void load(Archive& ar, unsigned int version);
  BOOST_SERIALIZATION_SPLIT_MEMBER()
};

// The last 200 (bytes, time) samples of one direction, from which the speed is shown.
typedef std::deque<std::pair<std::int64_t, boost::posix_time::ptime>> speed_samples;
speed_samples copy_speed_samples(progress_tracker::direction of);
// The speed rule over a list of samples at the time `now` (what the two speed
// getters apply to their window).
boost::optional<std::int64_t> speed_of_samples(const speed_samples& samples, boost::posix_time::ptime now);

class task2 {
public:
  task2(std::int32_t type_value = 0, std::uint32_t id_value = 0) : type(type_value), id(id_value) {}

  void clear_digests() {
    sha256.reset();
    digest_text.reset();
  }
  void clear_error_and_oid() {
    error_text.clear();
    error_details.clear();
    operation_id.clear();
    operation_text.clear();
  }
  void set_error(const core2_error& value) {
    if (value.failed())
      error = boost::make_shared<core2_error>(value);
    else
      error.reset();
  }

  bool is_download() const { return type == 2; }
  bool is_directory() const { return directory; }
  void set_directory(bool on) { directory = on; }
  // An upload made for an empty folder of a folder upload.
  bool is_folder_item() const { return listing_upload; }
  void set_folder_item(bool on) { listing_upload = on; }
  bool is_open_after_download() const { return open_after_download; }
  void set_open_after_download(bool on) { open_after_download = on; }
  // The downloaded file is the user's, not a temporary copy.
  bool keeps_file() const { return open_option; }
  void set_keep_file(bool on) { open_option = on; }
  // A conflict's cancel leaves the task in place.
  bool keeps_conflict() const { return keep_on_cancel; }
  bool is_group() const { return group; }
  bool is_paused() const { return paused; }
  bool is_deleted() const { return deleted; }
  void set_deleted(bool on) { deleted = on; }
  bool has_direct_link() const { return !link_href.empty() && !link_method.empty(); }
  // An upload that keeps the link of an earlier attempt goes on where that one stopped.
  bool has_resume_data() const {
    return (upload_flag && !upload_link.empty() && upload_offset.is_initialized()) || (is_upload() && has_direct_link());
  }
  void clear_link_and_oid() {
    link_href.clear();
    link_method.clear();
    operation_id.clear();
    operation_text.clear();
  }
  void clear_progress() { set_progress(-1); }
  // The size stored with the task; none while unknown.
  boost::optional<std::int64_t> size() const {
    if (known_cloud_size && *known_cloud_size >= 0) return known_cloud_size;
    return boost::none;
  }
  // The size an upload took its file to have (its progress total, set from the
  // file when the upload starts and from its digest); none while unknown.
  boost::optional<std::int64_t> upload_size() const {
    if (progress.total >= 0) return progress.total;
    return boost::none;
  }
  bool is_upload() const { return type == 4; }
  bool is_gallerix_download() const { return type == 10; }

  void set_state(std::int32_t code);
  void set_paused(bool on);
  std::int32_t effective_state() const;
  const core2_error& get_error() const;
  bool is_already_exists_error() const;
  bool can_retry() const;
  bool remove_temp_download() const;
  boost::filesystem::path temp_download_path() const;
  std::string remote_path() const;
  std::string display_path() const;
  std::string to_string() const;
  // The direct link without its query, which may carry signed credentials.
  std::string direct_link_for_log() const;
  std::string log_prefix() const;
  bool set_progress(std::int64_t total);
  void set_progress_tracker(const progress_tracker& tracker);
  void set_parent(const boost::weak_ptr<task2>& new_parent);
  void on_child_state(const boost::optional<std::int32_t>& old_state, const boost::optional<std::int32_t>& new_state);
  void on_child_progress(const progress_tracker& old_tracker, const progress_tracker& new_tracker);

  std::int32_t type = 0;   // 2 download, 4 upload, 10 upload to the photo store
  std::int32_t state = 0;  // 0 paused, 1 held back, 2 running, 5 completed, 6 error, 7 queued
  boost::filesystem::path path;
  std::string cloud_path;
  std::uint32_t id = 0;
  std::uint32_t parent_id = 0;
  progress_tracker progress;
  std::string error_text;
  std::string error_details;
  boost::optional<std::string> sha256;
  boost::shared_ptr<core2_error> error;
  bool started_flag = false;  // set when the facade starts, restarts or creates the task
  bool overwrite = false;
  boost::optional<std::string> known_cloud_sha256;
  boost::optional<std::int64_t> known_cloud_size;
  bool upload_flag = false;  // read by the upload manager
  bool paused = false;
  bool publish_after_upload = false;
  bool delete_local_after_upload = false;
  std::int32_t conflict_flags = 0;
  bool later_flag = false;
  std::int64_t source_value = 0;  // from the source file's information
  boost::optional<std::string> digest_text;  // cleared with sha256
  std::string operation_id;
  std::string operation_text;
  bool group = false;  // set once another transfer names this one as its parent

  std::list<boost::filesystem::path> path_stack;
  boost::weak_ptr<task2> parent;
  bool info_received = false;  // while set the temporary download file is kept
  // The transfer link and its method. An upload's link is archived: the next run resumes
  // the body through it. Its query carries signed credentials, so logs and stored errors
  // show it without (direct_link_for_log).
  std::string link_href;
  std::string link_method;
  std::unordered_map<std::int32_t, std::int32_t> child_states;
  bool listing_upload = false;
  bool open_after_download = false;  // keeps the digest texts at completion
  bool open_option = false;
  std::string public_url;
  bool deleted = false;
  std::uint32_t retry_count = 0;
  // The content record of a download, handed on when an opened file moves into the sync folder.
  boost::shared_ptr<digest> open_digest;
  bool directory = false;
  bool editor = false;  // a file edited in place
  bool keep_on_cancel = false;
  // Where an interrupted upload body can go on (with upload_flag).
  std::string upload_link;
  boost::optional<std::int64_t> upload_offset;

  // Archive form: core/state/task_archive.cpp.
  template <class Archive>
  void save(Archive& ar, unsigned int version) const;
  template <class Archive>
  void load(Archive& ar, unsigned int version);
  BOOST_SERIALIZATION_SPLIT_MEMBER()
};

}  // namespace sarvel::core::detail

BOOST_CLASS_VERSION(sarvel::core::detail::progress_tracker, 1)
BOOST_CLASS_VERSION(sarvel::core::detail::task2, 18)
