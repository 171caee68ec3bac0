#pragma once
// The records of a DataSync database as the service describes them: its
// information, a snapshot of its records with their typed fields, and the
// deltas a client sends. Lists are shared, so copies of a snapshot or a
// change share one list.
#include <boost/shared_ptr.hpp>
#include <boost/variant.hpp>

#include <cstdint>
#include <exception>
#include <list>
#include <string>

namespace sarvel::datasync {

// `double` and `delete` are keywords: those two names carry a trailing underscore.
enum class field_value_type : std::int32_t { string = 0, double_ = 1, integer = 2, boolean = 3, other = 4 };

// One typed value; tags 0 to 3 hold the alternative of the same position,
// tag 4 (a type name the client does not know) holds the integer 0.
struct field_value {
  typedef boost::variant<std::string, double, std::int32_t, bool> value_type;
  field_value_type type = field_value_type::string;
  value_type value = std::string();
};

struct database_record_field {
  std::string field_id;
  field_value value;
};

struct database_record {
  std::string record_id;
  std::string collection_id;
  boost::shared_ptr<std::list<database_record_field>> fields;
  std::int32_t revision = 0;
};

struct database_info {
  std::int32_t records_count = 0;
  std::string created;
  std::string modified;
  std::string database_id;
  std::string title;
  std::int32_t revision = 0;
  std::int32_t size = 0;
};

struct database_snapshot {
  std::int32_t records_count = 0;
  std::string created;
  std::string modified;
  boost::shared_ptr<std::list<database_record>> records;
  std::string database_id;
  std::int32_t revision = 0;
  std::int32_t size = 0;
};

enum class field_change_type : std::int32_t { set = 0, delete_ = 1 };

struct field_change {
  field_change_type change_type = field_change_type::set;
  std::string field_id;
  field_value value;
};

enum class record_change_type : std::int32_t { insert = 0, update = 1, set = 2, delete_ = 3 };

struct record_change {
  record_change_type change_type = record_change_type::insert;
  std::string collection_id;
  std::string record_id;
  boost::shared_ptr<std::list<field_change>> changes;
};

struct database_delta {
  std::string delta_id;
  boost::shared_ptr<std::list<record_change>> changes;
};

// The codec's only exception: one message text.
class datasync_exception : public std::exception {
public:
  explicit datasync_exception(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

private:
  std::string message_;
};

}  // namespace sarvel::datasync
