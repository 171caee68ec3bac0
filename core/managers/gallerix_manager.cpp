#include "core/managers/gallerix_manager.hpp"

#include "core/protocol/rest_api_stub.hpp"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/asio/post.hpp>
#include <boost/bind/bind.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/make_shared.hpp>
#include <boost/property_tree/ptree.hpp>

#include <vector>

namespace sarvel::core::detail {

namespace {

const char* const last_modified_target = "/v1/disk/gallerix/resources/last-modified";

// Now in UTC, to the second, as the service reads a start date.
std::string utc_now_text() {
  std::string text = boost::posix_time::to_iso_extended_string(boost::posix_time::second_clock::universal_time());
  if (!boost::algorithm::iends_with(text, "z")) text += "Z";
  return text;
}

}  // namespace

gallerix_manager_impl::gallerix_manager_impl(boost::asio::io_service& io, const boost::shared_ptr<rest_api_stub>& stub,
                                             const std::string& iteration_key, listing_handler handler)
    : io_(io), stub_(stub), context_(boost::make_shared<gallerix_listing_context>()), handler_(std::move(handler)) {
  context_->iteration_key = iteration_key;
  context_->items = boost::make_shared<std::list<listing_item>>();
}

void gallerix_manager_impl::list(bool whole_area) {
  {
    boost::mutex::scoped_lock lock(mutex_);
    if (context_->running) return;
    context_->running = true;
    if (context_->iteration_key.empty() && !whole_area) context_->start_date = utc_now_text();
  }
  request_page();
}

void gallerix_manager_impl::request_page() {
  generic_request_info::parameters query;
  if (!context_->iteration_key.empty())
    query["iteration_key"] = context_->iteration_key;
  else if (!context_->start_date.empty())
    query["start_date"] = context_->start_date;
  if (!stub_) {
    finish();
    return;
  }
  stub_->async_call(last_modified_target, "GET", query,
                    boost::bind(&gallerix_manager_impl::on_page, shared_from_this(), boost::placeholders::_1,
                                boost::placeholders::_2),
                    "GALLERIX", 0, std::string(), rest_retry_policy(true));
}

void gallerix_manager_impl::on_page(const rest_api_result& result, const boost::property_tree::ptree& answer) {
  if (!result.succeeded()) {
    finish();
    return;
  }
  const std::size_t before = context_->items->size();
  const auto key = answer.get_optional<std::string>("iteration_key");
  if (!read_page(answer)) {
    finish();
    return;
  }
  if (key) {
    context_->iteration_key = *key;
    context_->start_date.clear();
  }
  // A page of files without a key would be asked again with the same
  // parameters for ever, its files added each time: it ends the run.
  if (context_->items->size() > before && key)
    request_page();
  else
    finish();
}

bool gallerix_manager_impl::read_page(const boost::property_tree::ptree& answer) {
  const auto items = answer.get_child_optional("items");
  if (!items) return false;
  // A damaged page adds nothing: the next run asks for it again from the same key.
  std::vector<listing_item> files;
  for (const auto& element : *items) {
    const auto type = element.second.get_optional<std::string>("type");
    if (!type) return false;
    if (*type != "file") continue;
    const auto name = element.second.get_optional<std::string>("name");
    if (!name) return false;
    listing_item item;
    item.name = *name;
    item.sha256 = element.second.get<std::string>("sha256", std::string());
    item.cloud_path = element.second.get<std::string>("path", std::string());
    item.size = element.second.get_optional<std::uint64_t>("size").value_or(0);
    item.link = element.second.get<std::string>("file", std::string());
    files.push_back(std::move(item));
  }
  context_->items->insert(context_->items->end(), files.begin(), files.end());
  return true;
}

void gallerix_manager_impl::finish() {
  boost::mutex::scoped_lock lock(mutex_);
  context_->running = false;
  if (!handler_) return;
  boost::asio::post(io_, boost::bind(handler_, context_->items, context_->iteration_key));
  context_->items = boost::make_shared<std::list<listing_item>>();
}

}  // namespace sarvel::core::detail
