// The listing side of the directory contents getter: folders answered from
// the ready cloud tree or paged from the REST listing, decorated with the
// index's local view, filtered by the deletion marks; path chains.
#include "core/state/directory_contents_getter.hpp"

#include "core/protocol/cloud_operations.hpp"
#include "core/protocol/cloud_path.hpp"
#include "core/protocol/rest_api_stub.hpp"
#include "core/state/cloud_time.hpp"
#include "core/util/text.hpp"

#include <boost/algorithm/string/trim.hpp>
#include <boost/asio/post.hpp>
#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>
#include <boost/property_tree/ptree.hpp>

namespace sarvel::core::detail {

namespace {

// Caps what in_flight_ may hold, and with it the folders listed at once. A folder keeps its place
// through all its pages, so the cap counts folders and not REST calls.
constexpr std::size_t listing_max_in_flight = 10;
constexpr std::size_t listing_max_background = 8;
constexpr std::uint64_t listing_page_size = 1000;

// Both fields must be missing: a node with a resource id but no time still counts as real.
// answer_from_tree refuses to list a placeholder folder and leaves placeholder children out.
bool listing_is_placeholder(const cloud_item& item) {
  return item.resource_id.empty() && item.modified.is_not_a_date_time();
}

bool listing_empty(const boost::shared_ptr<directory_contents>& contents) { return !contents || contents->empty(); }

// The part of `target` below `root`; empty when the target lies elsewhere.
std::string listing_relative_path(const std::string& root, const std::string& target) {
  // The slash added to the root stops "a/b" from matching "a/bc". It also makes a target equal to
  // the root compare unequal, "a" against "a/", so the root itself gives an empty result. An empty
  // root matches everything and returns the whole trimmed target.
  std::string r = boost::algorithm::trim_copy(root);
  const std::string t = boost::algorithm::trim_copy(target);
  if (!r.empty() && r.back() != '/') r.push_back('/');
  if (t.compare(0, r.size(), r) != 0) return std::string();
  return t.substr(r.size());
}

std::string listing_child_path(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

}  // namespace

// The order lets what the index knows outweigh a cloud failure: 5 with a local 0 gives 0, and 5
// with a local 2 gives 2. A local 7 is never returned by itself: 5 with 7 stays 5.
int combine_listing_status(int status, int local_status) {
  if (status == 0 || local_status == 0) return 0;
  if (status == 3 || local_status == 3) return 3;
  if (status == 2 || local_status == 2) return 2;
  return status;
}

boost::shared_ptr<directory_contents_getter> make_directory_contents_getter(
    boost::asio::io_service& io, boost::shared_ptr<rest_api_stub> stub, boost::shared_ptr<cloud_operations> operations,
    boost::shared_ptr<telemetry_events> telemetry, std::ostream* log, boost::shared_ptr<cloud_index_hooks> core) {
  if (!stub || !telemetry) return nullptr;
  auto getter = boost::make_shared<directory_contents_getter_impl>(io, std::move(stub), std::move(operations),
                                                                   std::move(telemetry), log, std::move(core));
  // Subscribing needs shared_from_this(), which works only once a shared_ptr owns the object, so
  // it can't move into the constructor.
  getter->subscribe_operations();
  return getter;
}

void directory_contents_getter_impl::subscribe_operations() {
  // A listener id of 0 stands for "not subscribed", so a second call does nothing.
  if (!operations_ || operations_listener_ != 0) return;
  // The listener holds a weak pointer, so the subscription doesn't keep the getter alive.
  // on_operation locks it before it touches the raw pointer bound beside it.
  boost::weak_ptr<directory_contents_getter_impl> weak = shared_from_this();
  operations_listener_ = operations_->add_listener(
      boost::bind(&directory_contents_getter_impl::on_operation, this, weak, boost::placeholders::_1));
  operations_->republish();
}

directory_contents_getter_impl::~directory_contents_getter_impl() {
  if (operations_ && operations_listener_ != 0) operations_->remove_listener(operations_listener_);
}

void directory_contents_getter_impl::list_path_chain(const std::string& root, const std::string& target,
                                                     bool background) {
  // A target outside the root (or the root itself) leaves nothing to walk:
  // one empty component would list the root again as "root/".
  const std::string relative = listing_relative_path(root, target);
  const auto parts = relative.empty() ? std::vector<std::string>() : split_cloud_path(relative);
  {
    // The chain must be stored before the refresh: a foreground listing can be answered from the
    // tree within the call, and advance_chains must then find the chain. The lock must end first,
    // as advance_chains takes the same non-recursive mutex.
    std::lock_guard<std::mutex> lock(chains_mutex_);
    chains_.push_back(path_chain{root, std::list<std::string>(parts.begin(), parts.end()), background});
  }
  refresh_contents(root, background);
}

void directory_contents_getter_impl::refresh_contents(const std::string& path, bool background) {
  // With no callback the result still reaches the event listeners and the path chains through
  // on_listing_done, which tests the callback before calling it.
  get_contents(directory_contents_callback(), path, background);
}

void directory_contents_getter_impl::get_contents(directory_contents_callback callback, const std::string& path,
                                                  bool background) {
  std::lock_guard<std::recursive_mutex> lock(tree_mutex_);
  boost::weak_ptr<directory_contents_getter_impl> weak = shared_from_this();
  // Every route ends in this wrapper, so tree answers, REST answers and failures all pass through
  // on_listing_done. It is never empty, so the listing code calls it without a test. The weak
  // pointer keeps a queued request from holding the getter alive.
  directory_contents_callback wrapper = [weak, callback](const std::string& p, int status,
                                                         boost::shared_ptr<directory_contents> contents) {
    if (auto self = weak.lock()) self->on_listing_done(callback, p, status, std::move(contents));
  };
  // A foreground request may be answered right here, so the caller's callback can run before
  // get_contents returns and with the tree lock held. A background request goes through the queue
  // even when the tree is ready.
  if (!background && answer_from_tree(wrapper, path)) return;
  enqueue_request(std::move(wrapper), path, background);
  pump_requests(std::nullopt);
}

// Returns true only when the callback has been given the answer and the listing slot released; the
// caller must then do neither. On false nothing has been called and the caller goes on with REST.
// The mutex is recursive because get_contents already holds it.
bool directory_contents_getter_impl::answer_from_tree(const directory_contents_callback& callback,
                                                      const std::string& path) {
  std::lock_guard<std::recursive_mutex> lock(tree_mutex_);
  if (!tree_.valid() || !tree_.has(path)) return false;
  const cloud_item_ptr node = tree_.find(path);
  if (listing_is_placeholder(*node)) {
    line("DIFF error - missing element \"" + path + "\"");
    return false;
  }
  auto contents = boost::make_shared<directory_contents>();
  // A node without a children map gives an empty listing with status 0, not a failure.
  if (node->children) {
    for (const auto& child : *node->children) {
      const cloud_item& item = *child.second;
      if (listing_is_placeholder(item)) {
        line("DIFF error - missing element \"" + (path.empty() ? child.first : path + "/" + child.first) + "\"");
        continue;
      }
      boost::shared_ptr<directory_contents_item> entry;
      if (item.type == cloud_directory) {
        entry = boost::make_shared<directory_contents_item>(child.first, std::string(), item.modified);
      } else if (item.type == cloud_file) {
        entry = boost::make_shared<directory_contents_item>(child.first, std::string(),
                                                            item.size < 0 ? 0 : static_cast<std::uint64_t>(item.size),
                                                            item.modified, item.sha256);
      } else {
        continue;
      }
      entry->published = !item.public_url.empty();
      (*contents)[child.first] = entry;
    }
  }
  int status = 0;
  // The empty view makes this pass drop every marked child, even one the index has locally.
  // on_listing_done merges the local items back in and filters again with the real view. The marks
  // lock is taken inside the tree lock here, so code holding marks_mutex_ must not take
  // tree_mutex_.
  filter_contents(path, status, contents, local_folder_view());
  if (callback) callback(path, status, contents);
  pump_requests(path);
  return true;
}

// Gives the highest queued priority, or 1 when the queue is empty or holds only background
// entries, whose priority is 0. Foreground requests therefore start at 2.
std::uint64_t directory_contents_getter_impl::next_priority() const {
  if (!queue_order_.empty() && queue_order_.begin()->first != 0) return queue_order_.begin()->first;
  return 1;
}

// Keeps queued_ and queue_order_ in step: each waiting path has one entry in both. A new
// foreground request goes ahead of all the others: on an empty queue the first gets 2, the next 3,
// so the latest folder asked for is listed first. Background requests share 0 and keep their
// order.
void directory_contents_getter_impl::enqueue_request(directory_contents_callback callback, const std::string& path,
                                                     bool background) {
  std::lock_guard<std::recursive_mutex> lock(tree_mutex_);
  const std::uint64_t next = next_priority();
  auto queued = queued_.find(path);
  if (queued != queued_.end()) {
    // A background request never moves a path that is already queued, and a foreground one leaves
    // it alone if it already has the top priority. With priorities 3 and 2 queued, asking again
    // for the path at 2 requeues it at 4.
    if (background || queued->second.priority == next) return;
    // Several paths can share a priority, as all background ones do, so the entry to remove is
    // found by its path; erasing by key would drop the others too.
    auto range = queue_order_.equal_range(queued->second.priority);
    for (auto it = range.first; it != range.second; ++it) {
      if (it->second == path) {
        queue_order_.erase(it);
        break;
      }
    }
    queued_.erase(queued);
  }
  const std::uint64_t priority = background ? 0 : next + 1;
  queued_[path] = request_info{path, priority, std::move(callback)};
  queue_order_.emplace(priority, path);
}

// Starts at most one listing per call. Each finished listing passes its path, which frees its slot
// and lets the next one in, so a path that ends a listing without this call would keep its slot
// taken.
void directory_contents_getter_impl::pump_requests(const std::optional<std::string>& finished) {
  std::lock_guard<std::recursive_mutex> lock(tree_mutex_);
  if (finished) in_flight_.erase(*finished);
  if (queue_order_.empty() || in_flight_.size() >= listing_max_in_flight) return;
  auto chosen = queue_order_.end();
  // A path already being listed is passed over but stays queued, so the same folder is not started
  // twice at once and its new request waits for the running one.
  for (auto it = queue_order_.begin(); it != queue_order_.end(); ++it) {
    if (!in_flight_.count(it->second)) {
      chosen = it;
      break;
    }
  }
  if (chosen == queue_order_.end()) return;
  // Background listings leave two places to foreground ones.
  if (chosen->first == 0 && in_flight_.size() >= listing_max_background) return;
  auto entry = queued_.find(chosen->second);
  request_info request = std::move(entry->second);
  queued_.erase(entry);
  queue_order_.erase(chosen);
  in_flight_.insert(request.path);
  boost::weak_ptr<directory_contents_getter_impl> weak = shared_from_this();
  // Posting makes the listing start from the I/O service, after this call and outside the tree
  // lock held here. The slot is already taken in in_flight_, so calls made in between count it.
  boost::asio::post(io_, [weak, callback = std::move(request.callback), path = request.path] {
    start_listing(weak, callback, path, listing_page_size);
  });
}

void directory_contents_getter_impl::start_listing(boost::weak_ptr<directory_contents_getter_impl> getter,
                                                   directory_contents_callback callback, const std::string& path,
                                                   std::uint64_t page_size) {
  auto self = getter.lock();
  if (!self) return;
  // The tree may have become ready while the request waited, which saves the REST call. The answer
  // from the tree also frees the slot.
  if (self->answer_from_tree(callback, path)) return;
  auto context = boost::make_shared<listing_context>();
  context->callback = std::move(callback);
  context->path = path;
  // A limit of 0 must not get through: on_listing moves the offset by this value, and the next
  // page would begin where the last one did.
  context->limit = page_size == 0 ? 100 : page_size;
  self->request_listing_page(context);
}

void directory_contents_getter_impl::request_listing_page(const boost::shared_ptr<listing_context>& context) {
  // The strong pointer keeps the getter alive until the answer arrives. The context is shared by
  // all pages of one folder and gathers their items.
  auto self = shared_from_this();
  stub_->async_call(
      "/v1/disk/resources", "GET",
      {{"path", to_disk_path(context->path)},
       {"limit", std::to_string(context->limit)},
       {"offset", std::to_string(context->offset)}},
      [self, context](const rest_api_result& result, const boost::property_tree::ptree& answer) {
        self->on_listing(result, answer, context);
      },
      "LISTING", 0, std::string(), rest_retry_policy(true));
}

void directory_contents_getter_impl::on_listing(const rest_api_result& result,
                                                const boost::property_tree::ptree& answer,
                                                const boost::shared_ptr<listing_context>& context) {
  // A failure on any page fails the whole folder: the items of earlier pages are dropped and the
  // callback gets no contents. Only HTTP 404 becomes 2, not found; the rest become 5.
  if (!result.succeeded()) {
    context->callback(context->path, result.http_status == 404 ? 2 : 5, nullptr);
    pump_requests(context->path);
    return;
  }
  // If the tree became ready while the pages were coming in, its answer replaces them and the
  // items gathered so far are dropped.
  if (answer_from_tree(context->callback, context->path)) return;
  bool last = false;
  // A missing "_embedded", "name", "type", "limit", "offset" or "total" throws and ends the
  // listing with 5. A missing "items", "size", "sha256", "modified" or "public_url" does not: the
  // size becomes 0, the time stays not_a_date_time.
  try {
    const auto& embedded = answer.get_child("_embedded");
    const auto items = embedded.get_child_optional("items");
    if (items) {
      const std::locale locale = cloud_time_locale();
      for (const auto& child : *items) {
        const auto& entry = child.second;
        const std::string name = entry.get<std::string>("name");
        const std::string type = entry.get<std::string>("type");
        const auto public_url = entry.get_optional<std::string>("public_url");
        boost::posix_time::ptime modified;
        if (auto text = entry.get_optional<std::string>("modified")) modified = parse_cloud_time(*text, locale);
        boost::shared_ptr<directory_contents_item> item;
        if (type == "file") {
          item = boost::make_shared<directory_contents_item>(name, std::string(),
                                                             entry.get<std::uint64_t>("size", 0), modified,
                                                             entry.get<std::string>("sha256", std::string()));
        } else if (type == "dir") {
          item = boost::make_shared<directory_contents_item>(name, std::string(), modified);
        } else {
          continue;
        }
        item->published = public_url && !public_url->empty();
        // Keyed by name, so an item that shows up on two pages because the folder changed
        // meanwhile is kept once, in its later form.
        context->items[name] = item;
      }
    }
    const auto limit = embedded.get<std::uint64_t>("limit");
    const auto offset = embedded.get<std::uint64_t>("offset");
    const auto total = embedded.get<std::uint64_t>("total");
    // A page without items ends the folder whatever "total" says: asking
    // such a page again would hold a listing slot for ever.
    last = !items || items->empty() || limit + offset >= total;
  } catch (...) {
    context->callback(context->path, 5, nullptr);
    pump_requests(context->path);
    return;
  }
  if (!last) {
    // The slot stays taken between pages. With a page size of 1000 and a total of 2500 the offsets
    // are 0, 1000 and 2000; the third page is the last, since 1000 + 2000 reaches the total.
    context->offset += context->limit;
    request_listing_page(context);
    return;
  }
  auto contents = boost::make_shared<directory_contents>(std::move(context->items));
  context->callback(context->path, 0, contents);
  pump_requests(context->path);
}

// The common end of a listing: it merges the cloud's contents with the index's local view, filters
// them, then calls the callback, the event listeners and the path chains in that order. The
// contents may be null when the cloud failed and the view has none either.
void directory_contents_getter_impl::on_listing_done(const directory_contents_callback& callback,
                                                     const std::string& path, int status,
                                                     boost::shared_ptr<directory_contents> contents) {
  local_folder_view view;
  bool listed_empty = false;
  // For a wholly synced folder the view stays empty, so the cloud's status and contents stand as
  // they are and no item is flagged not_synced here.
  if (!core_->is_wholly_synced(path)) {
    view = core_->local_view(path);
    // Without this case the combined status would be 0, since a cloud 0 wins over a local 3. When
    // the cloud does list items, the general rule applies and the status is 0.
    if (view.status == 3 && status == 0 && listing_empty(contents)) {
      status = 3;
      listed_empty = true;
    } else {
      status = combine_listing_status(status, view.status);
    }
    if (listing_empty(contents)) {
      // A copy: the filter below must not change the index's own view.
      contents = view.contents ? boost::make_shared<directory_contents>(*view.contents) : view.contents;
    } else {
      // A copy: the cloud's contents may be shared with an earlier answer.
      contents = boost::make_shared<directory_contents>(*contents);
      if (view.contents) {
        for (const auto& local : *view.contents) {
          if (!local.second) continue;
          // The local item is the base and the cloud only fills in: its published flag always
          // wins, its hash is taken for type 0 without one, its time where the local one is unset.
          // Names known only to the cloud stay as they were.
          auto merged = boost::make_shared<directory_contents_item>(*local.second);
          auto cloud = contents->find(local.first);
          if (cloud != contents->end() && cloud->second) {
            merged->published = cloud->second->published;
            if (merged->type == 0 && merged->sha256.empty()) merged->sha256 = cloud->second->sha256;
            if (merged->modified.is_not_a_date_time()) merged->modified = cloud->second->modified;
          }
          (*contents)[local.first] = merged;
        }
      }
      for (auto& entry : *contents) {
        if (!entry.second || entry.second->not_synced) continue;
        if (core_->sync_state(listing_child_path(path, entry.first)) != 3) {
          // Copying the map above copied only pointers, so the items may still be shared with
          // others; the flag is set on a copy of the item.
          auto flagged = boost::make_shared<directory_contents_item>(*entry.second);
          flagged->not_synced = 1;
          entry.second = flagged;
        }
      }
    }
  }
  filter_contents(path, status, contents, view);
  if (callback) callback(path, status, contents);
  // The cloud listed the folder empty where the index knows nothing of it: the
  // UI drops 3, so its answer says listed, or the empty folder would never show.
  const int published = listed_empty && status == 3 ? 0 : status;
  notify(boost::make_shared<directory_contents_info>(path, published, contents));
  // The chains get the real status, not the published one, and come last, so the listeners hear of
  // a folder before the next one down the chain is asked for.
  advance_chains(path, status);
}

void directory_contents_getter_impl::filter_contents(const std::string& path, int& status,
                                                     const boost::shared_ptr<directory_contents>& contents,
                                                     const local_folder_view& view) {
  // Null contents leave the status untouched, so a failed listing keeps its 2 or 5.
  if (!contents) return;
  if (!view.names.empty()) {
    // An empty name in the view stands for the folder itself: the whole folder is reported as not
    // found, and the contents are left as they are.
    if (view.names.count(std::string())) {
      status = 2;
      return;
    }
    for (const auto& name : view.names) contents->erase(name);
  }
  std::lock_guard<std::mutex> lock(marks_mutex_);
  for (auto it = contents->begin(); it != contents->end();) {
    // An item that the local view holds survives a deletion mark; only items without a local
    // counterpart are hidden. A mark matches one exact path, so a mark on "a/b" hides "b" in the
    // listing of "a". Null items are dropped in either case.
    const bool local = view.contents && view.contents->count(it->first);
    if (!it->second || (!local && marks_.count(join_path(path, it->first))))
      it = contents->erase(it);
    else
      ++it;
  }
}

// Moves each chain waiting for this folder one level down. A chain at "a" with components b and c
// asks for "a/b" next, then for "a/b/c", and is erased once that last folder is requested. Status
// 2 ends a chain at the missing folder; other statuses, 5 included, let it go on.
void directory_contents_getter_impl::advance_chains(const std::string& path, int status) {
  std::set<std::string> background, foreground;
  {
    std::lock_guard<std::mutex> lock(chains_mutex_);
    for (auto it = chains_.begin(); it != chains_.end();) {
      if (it->components.empty() ||
          (status == 2 && (it->folder == path || is_path_in_folder(path, it->folder)))) {
        it = chains_.erase(it);
        continue;
      }
      if (it->folder == path) {
        it->folder = join_path(it->folder, it->components.front());
        it->components.pop_front();
        (it->background ? background : foreground).insert(it->folder);
        if (it->components.empty()) {
          it = chains_.erase(it);
          continue;
        }
      }
      ++it;
    }
  }
  // Done after the lock is released, because a foreground refresh can be answered at once and come
  // back into this method. The sets make chains that reach the same folder share one request of
  // each kind.
  for (const auto& folder : background) refresh_contents(folder, true);
  for (const auto& folder : foreground) refresh_contents(folder, false);
}

void directory_contents_getter_impl::reset_if_not_loaded() {
  std::lock_guard<std::recursive_mutex> lock(tree_mutex_);
  if (!tree_.loaded()) tree_.clear();
}

bool directory_contents_getter_impl::exists(const std::string& path) {
  std::lock_guard<std::recursive_mutex> lock(tree_mutex_);
  if (tree_.has(path)) return true;
  return core_->index_has_path(path);
}

std::string directory_contents_getter_impl::resource_id(const std::string& path) {
  std::lock_guard<std::recursive_mutex> lock(tree_mutex_);
  // A path in the tree is answered from the tree alone, even when its id there is empty; the index
  // is asked only about paths the tree lacks. The hooks are called under the tree lock, so the
  // order of locks is tree first, then core.
  if (tree_.has(path)) return tree_.find(path)->resource_id;
  return core_->index_resource_id(path);
}

tree_comparison directory_contents_getter_impl::compare_with_index() {
  std::lock_guard<std::recursive_mutex> lock(tree_mutex_);
  if (!tree_.valid()) return tree_comparison();
  return core_->compare_trees(tree_.find(""), tree_.revision());
}

void directory_contents_getter_impl::on_cloud_revision(std::uint64_t revision,
                                                       boost::weak_ptr<directory_contents_getter> getter) {
  // The argument only tells whether the getter is still wanted. The weak pointer of the
  // implementation type selects the static overload, which posts the work.
  if (getter.expired()) return;
  on_cloud_revision(revision, boost::weak_ptr<directory_contents_getter_impl>(shared_from_this()));
}

void directory_contents_getter_impl::call_marks_changed() {
  boost::function<void()> handler;
  {
    std::lock_guard<std::mutex> lock(marks_mutex_);
    // The handler is copied and called outside the lock, so it may call marks() or change marks
    // without deadlocking on the non-recursive mutex.
    handler = marks_changed_;
  }
  if (handler) handler();
}

void directory_contents_getter_impl::set_mark(const std::string& path, int state) {
  bool added = false;
  {
    std::lock_guard<std::mutex> lock(marks_mutex_);
    // Only a new path calls the handler. A change of state, such as 0 to 1, is silent, since the
    // filter looks at whether a mark exists and not at its state.
    added = marks_.emplace(path, state).second;
    if (!added) marks_[path] = state;
  }
  if (added) call_marks_changed();
}

bool directory_contents_getter_impl::is_marked(const std::string& path) const {
  std::lock_guard<std::mutex> lock(marks_mutex_);
  return marks_.count(path) != 0;
}

std::map<std::string, int> directory_contents_getter_impl::marks() const {
  std::lock_guard<std::mutex> lock(marks_mutex_);
  return marks_;
}

void directory_contents_getter_impl::mark_queued(const std::string& path) { set_mark(path, 0); }

void directory_contents_getter_impl::mark_running(const std::string& path) { set_mark(path, 1); }

// A failed deletion takes back a queued or running mark; a done one stays
// until the tree shows the deletion.
void directory_contents_getter_impl::unmark_done(const std::string& path) {
  bool removed = false;
  {
    std::lock_guard<std::mutex> lock(marks_mutex_);
    auto found = marks_.find(path);
    if (found != marks_.end() && found->second != 2) {
      marks_.erase(found);
      removed = true;
    }
  }
  if (removed) call_marks_changed();
}

void directory_contents_getter_impl::mark_done(const std::string& path) {
  set_mark(path, 2);
  bool ready = false;
  {
    std::lock_guard<std::recursive_mutex> lock(tree_mutex_);
    // The flag is read under the tree lock and used after it, so no lock is held when the purge
    // calls the handler. While the tree is not valid, the done mark stays and keeps hiding the
    // item.
    ready = tree_.valid();
  }
  if (ready) purge_done_marks();
}

void directory_contents_getter_impl::purge_done_marks() {
  bool changed = false;
  {
    std::lock_guard<std::mutex> lock(marks_mutex_);
    const std::size_t before = marks_.size();
    // Removes the done marks of every path, not just the latest, and the handler is called once
    // for the whole batch.
    for (auto it = marks_.begin(); it != marks_.end();) it = it->second == 2 ? marks_.erase(it) : std::next(it);
    changed = marks_.size() != before;
  }
  if (changed) call_marks_changed();
}

void directory_contents_getter_impl::set_marks_changed_handler(boost::function<void()> handler) {
  std::lock_guard<std::mutex> lock(marks_mutex_);
  marks_changed_ = std::move(handler);
}

void directory_contents_getter_impl::on_operation(directory_contents_getter_impl* raw,
                                                  boost::weak_ptr<directory_contents_getter_impl> getter,
                                                  const operation_info& operation) {
  auto self = getter.lock();
  // The locked pointer keeps the object alive while the raw one is used. Operations of a kind
  // other than 0 leave the marks alone.
  if (!self || operation.kind != 0) return;
  // Operation statuses and mark states are numbered differently: status 0 sets state 1 and status
  // 1 sets state 2. Statuses 2, 3 and -1 take the mark back unless it is already done.
  switch (operation.status) {
    case 0:
      raw->mark_running(operation.source);
      break;
    case 1:
      raw->mark_done(operation.source);
      break;
    case 2:
    case 3:
    case -1:
      raw->unmark_done(operation.source);
      break;
    default:
      break;
  }
}

}  // namespace sarvel::core::detail
