/*
 * Lists a cloud folder tree with several paged REST requests at a time. A requested folder waits
 * in pending_ until pump gives it one of the in-flight slots; send_page and on_page then alternate
 * until its last page, and complete delivers the contents, queues the subfolders and pumps again.
 * Listeners are notified when both sets are empty. The shared state is guarded by one mutex, which
 * has to be recursive because these methods call one another while holding it. A 429 answer puts
 * the folder back in the queue and leaves the next attempt to a timer.
 */
#include "core/state/cloud_listing_impl.hpp"

#include "core/protocol/cloud_path.hpp"
#include "core/protocol/rest_api_stub.hpp"
#include "core/state/cloud_time.hpp"

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/weak_ptr.hpp>

namespace sarvel::core::detail {

namespace {

// Counts folders, not pages: a folder keeps its slot from its first page to its last.
constexpr std::size_t cloud_listing_max_in_flight = 8;
constexpr std::uint32_t cloud_listing_log_limit = 10485760;
constexpr std::int32_t cloud_listing_log_files = 3;

// A child url built from such a name would list another folder, or the
// same one for ever.
bool is_listable_cloud_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

boost::shared_ptr<cloud_listing> create_cloud_listing(const boost::shared_ptr<rest_api_stub>& stub,
                                                      boost::asio::io_service& io) {
  if (!stub) return nullptr;
  return boost::make_shared<cloud_listing_impl>(stub, io);
}

cloud_listing_impl::cloud_listing_impl(boost::shared_ptr<rest_api_stub> stub, boost::asio::io_service& io)
    : cloud_listing(io), stub_(std::move(stub)), log_(cloud_listing_log_limit, 0, cloud_listing_log_files),
      locale_(cloud_time_locale()) {}

// The timer's handler holds only a weak pointer, so the object can be destroyed while a retry is
// waiting. The overload with an error code is used because a destructor must not throw.
cloud_listing_impl::~cloud_listing_impl() {
  if (retry_timer_) {
    boost::system::error_code ignored;
    retry_timer_->cancel(ignored);
  }
  log_.flush();
}

// The url stays as asked for, for the callback and for building child urls, while the disk path
// identifies the folder in requests and in the in-flight and completed sets.
cloud_listing_impl::context_ptr cloud_listing_impl::make_context(const std::string& url,
                                                                 const cloud_listing_callback& callback) const {
  auto context = boost::make_shared<cloud_listing_context>();
  context->url = url;
  context->key = to_disk_path(url);
  context->callback = callback;
  context->locale = locale_;
  return context;
}

// After stop the request is dropped and its callback is not called.
void cloud_listing_impl::request_listing(const std::string& url, cloud_listing_callback callback) {
  boost::recursive_mutex::scoped_lock lock(mutex_);
  if (stopped_) return;
  log_ << "cloud_listing_impl::request_listing, url = " << url << std::endl;
  enqueue(make_context(url, callback));
  pump();
}

void cloud_listing_impl::stop() {
  boost::recursive_mutex::scoped_lock lock(mutex_);
  stopped_ = true;
}

// Folders already listed are not looked up here, so asking for one again lists it again.
void cloud_listing_impl::enqueue(const context_ptr& context) {
  boost::recursive_mutex::scoped_lock lock(mutex_);
  pending_.insert(context);  // a folder already waiting keeps its place; this one is dropped
}

// After stop, send_page returns at once without taking a slot, so this loop empties the queue
// instead of sending it.
void cloud_listing_impl::pump() {
  boost::recursive_mutex::scoped_lock lock(mutex_);
  while (in_flight_.size() < cloud_listing_max_in_flight && !pending_.empty()) {
    // The pointer is copied before the erase, which would otherwise destroy the set's element
    // while it is still in use.
    const context_ptr context = *pending_.begin();
    pending_.erase(pending_.begin());
    send_page(context);
  }
}

void cloud_listing_impl::send_page(const context_ptr& context) {
  boost::recursive_mutex::scoped_lock lock(mutex_);
  if (stopped_) return;
  // For a second or later page the key is already present and the insert changes nothing.
  in_flight_.insert(context->key);
  generic_request_info::parameters query;
  query["path"] = context->key;
  query["limit"] = std::to_string(context->limit);
  query["offset"] = std::to_string(context->offset);
  // The callback owns the listing, so it outlives the request. This needs an object held by a
  // shared_ptr, as create_cloud_listing makes it.
  const auto self = shared_from_this();
  stub_->async_call(
      "/v1/disk/resources", "GET", query,
      [self, context](const rest_api_result& result, const boost::property_tree::ptree& answer) {
        self->on_page(result, answer, context);
      },
      "LISTING", 0, std::string(), rest_retry_policy(true));
}

void cloud_listing_impl::on_page(const rest_api_result& result, const boost::property_tree::ptree& answer,
                                 const context_ptr& context) {
  boost::recursive_mutex::scoped_lock lock(mutex_);
  if (result.succeeded()) {
    try {
      if (answer.get<std::string>("type") == "dir") {
        // While more pages follow, complete is not reached, so the callback gets the folder once,
        // with the entries of all its pages.
        if (read_page(answer, *context)) {
          context->offset += context->limit;
          send_page(context);
          return;
        }
        context->status = cloud_listing_success;
      } else {
        log_ << "on_listing(" << context->url << ") error, not_directory" << std::endl;
        context->status = cloud_listing_not_directory;
      }
    } catch (const std::exception& e) {
      // A page without a required key ends its folder, once; the rest of
      // the listing goes on.
      log_ << "on_listing(" << context->url << ") error, bad page: " << e.what() << std::endl;
      context->status = cloud_listing_failed;
    }
  } else {
    // A failure that matches none of the cases below leaves the context's status as it was.
    log_ << "on_listing(" << context->url << ") error, " << result.http_status << std::endl;
    if (result.http_status == 404) {
      context->status = cloud_listing_not_found;
    } else if (result.http_status == 401) {
      context->status = cloud_listing_unauthorized;
    } else if (result.http_status == 429) {
      // The slot is given up, but the same context is queued with its offset and entries, so the
      // retry resumes at the refused page. The callback hears nothing of the delay.
      in_flight_.erase(context->key);
      enqueue(context);
      schedule_retry();
      return;
    } else if (result.status == action_status::network_error) {
      context->status = cloud_listing_network_error;
    }
  }
  complete(context);
}

// Adds the page's entries to the context and tells whether another page follows. With limit 100
// and total 250, offset 0 gives 100 < 250 and goes on, while offset 200 gives 300 and ends. If any
// of the three numbers is missing, the folder ends here. A missing item list throws, which on_page
// turns into a failed status.
bool cloud_listing_impl::read_page(const boost::property_tree::ptree& answer, cloud_listing_context& context) {
  const auto& items = answer.get_child("_embedded.items");
  parse_items(items, context);
  // A page without items ends the folder whatever "total" says: a total
  // that never ends must not page for ever.
  if (items.empty()) return false;
  const auto limit = answer.get_optional<std::int64_t>("_embedded.limit");
  const auto offset = answer.get_optional<std::int64_t>("_embedded.offset");
  const auto total = answer.get_optional<std::int64_t>("_embedded.total");
  return limit && offset && total && *limit + *offset < *total;
}

void cloud_listing_impl::parse_items(const boost::property_tree::ptree& items, cloud_listing_context& context) {
  for (const auto& element : items) {
    const auto& item = element.second;
    // Name and type are required and throw when absent, even for an item that would be skipped;
    // entries read before it stay in the context.
    const std::string name = item.get<std::string>("name");
    boost::posix_time::ptime modified;
    // Without a "modified" value the time stays not_a_date_time.
    if (const auto text = item.get_optional<std::string>("modified")) modified = parse_cloud_time(*text, context.locale);
    const std::string type = item.get<std::string>("type");
    boost::shared_ptr<directory_contents_item> entry;
    if (type == "file") {
      entry = boost::make_shared<directory_contents_item>();
      entry->type = 0;
      entry->sha256 = item.get_optional<std::string>("sha256").value_or(std::string());
      entry->size = item.get_optional<std::uint64_t>("size").value_or(0);
    } else if (type == "dir") {
      entry = boost::make_shared<directory_contents_item>();
      entry->type = 1;
    } else {
      continue;
    }
    // Checked before the entry is stored, because complete builds child urls from the stored
    // names.
    if (!is_listable_cloud_name(name)) {
      log_ << "on_listing(" << context.url << ") error, bad name \"" << name << "\"" << std::endl;
      continue;
    }
    entry->name = name;
    entry->modified = modified;
    // Keyed by name, so an item that turns up on two pages is kept once, in its later form.
    context.entries[name] = entry;
  }
}

// Ends a folder, whether it succeeded or not. With a callback, contents are built even after a
// failure and then hold whatever earlier pages supplied, so the receiver must look at the status.
void cloud_listing_impl::complete(const context_ptr& context) {
  boost::recursive_mutex::scoped_lock lock(mutex_);
  if (!context->contents && (context->callback || context->status == cloud_listing_success))
    context->contents = boost::make_shared<directory_contents>(context->entries);
  if (context->callback) {
    post_through_strand(boost::bind(context->callback, context->url, context->status, context->contents));
  }
  // The slot must be free before pump runs and before the test for the end of the listing.
  in_flight_.erase(context->key);
  if (context->status == cloud_listing_success) {
    completed_[context->key] = context;
    for (const auto& entry : context->entries) {
      if (entry.second->type != 1) continue;
      // The root already ends in a slash: "/" and "a" give "/a", while "/docs" and "a" give
      // "/docs/a".
      const std::string child = context->url == "/" ? "/" + entry.first : context->url + "/" + entry.first;
      enqueue(make_context(child, context->callback));
    }
  }
  // While a retry waits, nothing new is sent from here; the timer pumps later. The refused folder
  // is still queued, so the listing can't be finished yet.
  if (retry_timer_) return;
  pump();
  // The subfolders were queued above. If that came later, both sets could be empty after the first
  // folder and the end would be announced too early.
  if (pending_.empty() && in_flight_.empty()) {
    log_ << "listing completed: " << completed_.size() << " folders" << std::endl;
    log_ << "request_diff complete" << std::endl;
    notify(true);
  }
}

// One timer serves all refused folders: further 429 answers find it set and only join the queue.
void cloud_listing_impl::schedule_retry() {
  boost::recursive_mutex::scoped_lock lock(mutex_);
  if (stopped_ || retry_timer_) return;
  retry_timer_ = boost::make_shared<boost::asio::deadline_timer>(io_service());
  retry_timer_->expires_from_now(boost::posix_time::seconds(1));
  // A weak pointer keeps a waiting retry from prolonging the life of the listing.
  const boost::weak_ptr<cloud_listing_impl> weak = shared_from_this();
  retry_timer_->async_wait([weak](const boost::system::error_code& error) {
    if (const auto self = weak.lock()) self->on_retry_timer(error);
  });
}

void cloud_listing_impl::on_retry_timer(const boost::system::error_code& error) {
  // A cancelled wait arrives here with an error and must not send anything.
  if (error) return;
  boost::recursive_mutex::scoped_lock lock(mutex_);
  if (!retry_timer_) return;
  // Cleared before pumping, because complete sends nothing further and announces no end while the
  // timer is set.
  retry_timer_.reset();
  pump();
}

}  // namespace sarvel::core::detail
