#pragma once
// Lists one local folder, one level deep, on a thread pool's I/O service:
// every entry's local item by name, links with the hash of their target.
// Entries that exist but cannot be read are retried a few times and end up
// as empty items, so the caller knows they are there.
#include "core/trinity/trinity.hpp"

#include <boost/asio/io_service.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

#include <ostream>

namespace sarvel::core::detail {

class trinity_listing {
public:
  using result_type = boost::shared_ptr<trinity::local_listing>;
  using completion_type = boost::function<void(const boost::system::error_code&, result_type)>;
  class implementation;

  trinity_listing(boost::asio::io_service& io, std::ostream& log);
  ~trinity_listing();
  trinity_listing(const trinity_listing&) = delete;
  trinity_listing& operator=(const trinity_listing&) = delete;

  // Returns at once; the completion is posted exactly once.
  void start(const boost::filesystem::path& folder, completion_type completion,
             const boost::filesystem::path& sync_root);
  void stop();

  // Tests stand in for records that cannot be read (a file held by another
  // program, access denied: the tests run as an administrator).
  using record_fault = boost::system::error_code (*)(const boost::filesystem::path& entry);
  static void set_record_fault_for_tests(record_fault fault);

private:
  boost::asio::io_service& io_;
  std::ostream& log_;
  boost::shared_ptr<implementation> impl_;
};

}  // namespace sarvel::core::detail
