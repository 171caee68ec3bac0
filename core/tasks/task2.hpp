#pragma once
// Least shape of the transfer task and its progress that the task engine completes.
#include "core/util/errors.hpp"

#include <boost/filesystem/path.hpp>
#include <boost/function.hpp>
#include <boost/make_shared.hpp>
#include <boost/optional.hpp>
#include <boost/serialization/split_member.hpp>
#include <boost/serialization/version.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>

namespace sarvel::core::detail {

class progress_tracker {
public:
  std::int64_t done = 0;
  std::int64_t total = 0;  // negative when unknown
  bool finished = false;
  // Time and size marks of the speed samples.
  std::int64_t marks[4] = {-1, -1, -1, -1};
  boost::function<void(const progress_tracker&)> callback;

  // Archive form: core/state/task_archive.cpp.
  template <class Archive>
  void save(Archive& ar, unsigned int version) const;
  template <class Archive>
  void load(Archive& ar, unsigned int version);
  BOOST_SERIALIZATION_SPLIT_MEMBER()
};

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
  bool group = false;

  // Archive form: core/state/task_archive.cpp.
  template <class Archive>
  void save(Archive& ar, unsigned int version) const;
  template <class Archive>
  void load(Archive& ar, unsigned int version);
  BOOST_SERIALIZATION_SPLIT_MEMBER()
};

}  // namespace sarvel::core::detail

BOOST_CLASS_VERSION(sarvel::core::detail::progress_tracker, 1)
BOOST_CLASS_VERSION(sarvel::core::detail::task2, 16)
