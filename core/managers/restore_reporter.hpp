#pragma once
// The restore report's sender: content the cloud lists but cannot serve, or
// serves with other hashes. The transfer managers implement it.
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>

namespace sarvel::core::logging {
class log_stream;
}

namespace sarvel::core::detail {

class rest_api_stub;

class reporter {
public:
  struct values {
    std::int32_t reason = 0;
    std::string path;
    std::string resource_id;
    std::string file_revision;
    std::string disk_revision;
    std::string local_md5;
    std::string local_sha256;
    boost::optional<std::uint64_t> local_size;
    std::string remote_md5;
    std::string remote_sha256;
    std::uint64_t remote_size = 0;
  };
  virtual ~reporter() = default;
  virtual void report(const values& v) = 0;
};

// Least shape of the restore reporter over the REST stub and the core log:
// it takes the reports and sends nothing yet.
class reporter_impl : public reporter {
public:
  reporter_impl(const boost::shared_ptr<rest_api_stub>& stub, sarvel::core::logging::log_stream& log);
  void report(const values& v) override;

private:
  boost::shared_ptr<rest_api_stub> stub_;
  sarvel::core::logging::log_stream& log_;
};

}  // namespace sarvel::core::detail
