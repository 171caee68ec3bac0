#pragma once
#include "core/logging/log_stream.hpp"
#include "core/state/cloud_listing.hpp"

#include <boost/asio/deadline_timer.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/property_tree/ptree_fwd.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include <cstdint>
#include <locale>
#include <map>
#include <set>
#include <string>

namespace sarvel::core::detail {

class rest_api_result;

class cloud_listing_impl : public cloud_listing, public boost::enable_shared_from_this<cloud_listing_impl> {
public:
  struct cloud_listing_context {
    std::int64_t limit = 1000;
    std::int64_t offset = 0;
    std::string url;
    std::string key;  // the "disk:/" form of the url
    int status = cloud_listing_failed;
    cloud_listing_callback callback;
    directory_contents entries;  // over all pages
    boost::shared_ptr<directory_contents> contents;
    std::locale locale;
  };
  using context_ptr = boost::shared_ptr<cloud_listing_context>;

  cloud_listing_impl(boost::shared_ptr<rest_api_stub> stub, boost::asio::io_service& io);
  ~cloud_listing_impl() override;

  void request_listing(const std::string& url, cloud_listing_callback callback) override;
  void stop() override;

  // The listing's own log; its owner decides which file, if any, it goes to.
  logging::log_stream& log() { return log_; }

private:
  struct key_order {
    bool operator()(const context_ptr& a, const context_ptr& b) const { return a->key < b->key; }
  };

  context_ptr make_context(const std::string& url, const cloud_listing_callback& callback) const;
  void enqueue(const context_ptr& context);
  void pump();
  void send_page(const context_ptr& context);
  void on_page(const rest_api_result& result, const boost::property_tree::ptree& answer, const context_ptr& context);
  // True when the folder has more pages to ask for.
  bool read_page(const boost::property_tree::ptree& answer, cloud_listing_context& context);
  void parse_items(const boost::property_tree::ptree& items, cloud_listing_context& context);
  void complete(const context_ptr& context);
  void schedule_retry();
  void on_retry_timer(const boost::system::error_code& error);

  boost::recursive_mutex mutex_;
  boost::shared_ptr<rest_api_stub> stub_;
  boost::shared_ptr<boost::asio::deadline_timer> retry_timer_;
  std::set<std::string> in_flight_;
  std::map<std::string, context_ptr> completed_;
  logging::log_stream log_;
  std::set<context_ptr, key_order> pending_;
  std::locale locale_;
  bool stopped_ = false;
};

}  // namespace sarvel::core::detail
