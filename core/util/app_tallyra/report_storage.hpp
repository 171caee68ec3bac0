#pragma once
// The stored form of unsent reports, and the interface through which the
// reporter reads and replaces it.
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace app_tallyra {

class report_storage {
public:
  struct message {
    std::string app_version_name;
    std::string app_build_number;
    std::vector<char> data;  // a serialized tmx::ReportMessage, plain in memory
  };

  struct data {
    std::list<std::shared_ptr<message>> messages;  // oldest first
  };

  virtual ~report_storage() = default;
  virtual void get_data(data& out) = 0;
  // Replaces the record and writes the store; true when the file was written.
  virtual bool set_data(const data& in) = 0;
};

}  // namespace app_tallyra
