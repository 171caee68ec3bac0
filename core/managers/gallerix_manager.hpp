#pragma once
// Reads, page by page, which files of the unlimited-photo area were modified,
// and hands the files of one run with the key of the next run to one handler.
#include <boost/asio/io_service.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>
#include <boost/property_tree/ptree_fwd.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>

#include <cstdint>
#include <list>
#include <string>

namespace sarvel::core::detail {

class rest_api_result;
class rest_api_stub;

// One photo of the unlimited-photo store as its listing names it.
struct gallerix_item {
  std::string name;
  std::uint64_t size = 0;
  std::string link;  // the download link, fetched with "GET" ("file")
  std::string sha256;
  std::string cloud_path;  // "path"
};

class gallerix_manager {
public:
  typedef gallerix_item listing_item;
  typedef boost::shared_ptr<std::list<listing_item>> item_list;
  // (the files of one run, the key of the next run)
  typedef boost::function<void(const item_list&, const std::string&)> listing_handler;

  virtual ~gallerix_manager() = default;
  // Without the whole-area flag a first run (no key yet) lists what changes
  // from now on. A call during a run does nothing.
  virtual void list(bool whole_area) = 0;
};

class gallerix_manager_impl : public gallerix_manager, public boost::enable_shared_from_this<gallerix_manager_impl> {
public:
  gallerix_manager_impl(boost::asio::io_service& io, const boost::shared_ptr<rest_api_stub>& stub,
                        const std::string& iteration_key, listing_handler handler);

  void list(bool whole_area) override;

private:
  struct gallerix_listing_context {
    std::string start_date;
    std::string iteration_key;
    item_list items;
    bool running = false;
  };

  void request_page();
  void on_page(const rest_api_result& result, const boost::property_tree::ptree& answer);
  // Appends the page's files; false for a page that lacks what a page must hold.
  bool read_page(const boost::property_tree::ptree& answer);
  void finish();

  boost::mutex mutex_;
  boost::asio::io_service& io_;
  boost::shared_ptr<rest_api_stub> stub_;
  const boost::shared_ptr<gallerix_listing_context> context_;
  listing_handler handler_;
};

}  // namespace sarvel::core::detail
