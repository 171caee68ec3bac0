#pragma once
// Reads the service's information and snapshot bodies into records, and
// writes a delta as the body of a delta request.
#include "core/datasync/datasync_records.hpp"

#include <boost/property_tree/ptree.hpp>

#include <string>

namespace sarvel::datasync {

// Each throws datasync_exception with its one message on any fault of the text.
database_info parse_database_info(const std::string& json);
database_snapshot parse_database_snapshot(const std::string& json);
database_snapshot read_database_snapshot(const boost::property_tree::ptree& tree);

// Steps of the snapshot reader; they throw the property tree's errors.
database_record read_database_record(const boost::property_tree::ptree& node);
database_record_field read_record_field(const boost::property_tree::ptree& node);
field_value read_field_value(const boost::property_tree::ptree& node);

boost::property_tree::ptree write_field_value(const field_value& value);
boost::property_tree::ptree write_field_change(const field_change& change);
boost::property_tree::ptree write_record_change(const record_change& change);
// Compact JSON in which every scalar is a JSON string and empty lists are [].
std::string write_delta(const database_delta& delta);
std::string fix_empty_changes(const std::string& json);

// The text a value is sent as: the shortest double text that reads back as
// the same double, decimal integers, true or false.
std::string field_value_text(const field_value::value_type& value);
// "string", "double", "integer", "boolean"; "" for tag 4.
const char* field_type_name(field_value_type type);

}  // namespace sarvel::datasync
