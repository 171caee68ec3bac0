// Transfers of whole folders: an uploaded folder is listed on disk and a
// downloaded one in the cloud, each file becoming a child task of the
// folder's task; the unlimited-photo listing fills its master task the same way.
#include "core/engine/core_application.hpp"

#include "core/fs/file_names.hpp"
#include "core/fs/path_rules.hpp"
#include "core/managers/feature_managers.hpp"
#include "core/state/cloud_listing.hpp"
#include "core/tasks/default_exclusion.hpp"
#include "core/tasks/task2.hpp"
#include "core/trinity/trinity_listing.hpp"
#include "core/util/errors.hpp"
#include "core/util/text.hpp"

#include <boost/asio/post.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <boost/thread/mutex.hpp>

namespace sarvel::core::detail {

// What one local listing found, by entry name.
struct local_listing_result {
  trinity_listing::result_type entries;
};

namespace {

// The pages of every cloud listing and the making of the unlimited-photo
// master are guarded process-wide, apart from the facade mutex (taken first).
boost::mutex& listing_page_lock() {
  static boost::mutex lock;
  return lock;
}

bool listed_as_directory(const trinity_item::local_item& item) { return item.record.kind() == kind_directory; }

// A name from the service as one local file name; empty when nothing of it is left.
boost::filesystem::path safe_local_name(const std::string& name) {
  return boost::filesystem::path(make_valid_file_name(utf8_to_wide(name)));
}

}  // namespace

// ---- the folder upload ----

void core_application::start_local_listing(std::uint32_t id, const boost::filesystem::path& folder, bool recursive,
                                           const boost::shared_ptr<default_exclusion_regex>& mask) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  const auto found = tasks.find(id);
  // An entry that vanishes counts as gone only while the folder of the task itself is there.
  const boost::filesystem::path root = found != tasks.end() && found->second ? found->second->path : folder;
  const auto listing = boost::make_shared<trinity_listing>(pool.get_io_service(), log);
  listings[id].push_back(listing);
  const boost::weak_ptr<core_application> weak = weak_from_this();
  listing->start(
      folder,
      [weak, id, folder, recursive, mask](const boost::system::error_code& error, trinity_listing::result_type entries) {
        const auto self = weak.lock();
        if (!self) return;
        // The facade mutex is taken on the facade's thread, never on the pool's: a stop holds it
        // while it waits for the pool's requests to end.
        boost::asio::post(self->io, [weak, error, entries, id, folder, recursive, mask] {
          if (auto again = weak.lock())
            again->on_local_listing(error, local_listing_result{entries}, id, folder, recursive, mask);
        });
      },
      root);
}

void core_application::on_local_listing(const boost::system::error_code& error, const local_listing_result& listed,
                                        std::uint32_t id, const boost::filesystem::path& folder, bool recursive,
                                        sync_mask_ptr mask) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!is_application_state(application_state_started)) {
    // A listing that ends while stopped leaves no entry behind that would keep a later start
    // from listing the folder again.
    listings.erase(id);
    return;
  }
  bool root_empty = false;
  const auto found = tasks.find(id);
  const boost::shared_ptr<task2> task = found != tasks.end() ? found->second : boost::shared_ptr<task2>();
  if (error) {
    log << "core_application::on_local_listing " << error.message() << std::endl;
    // The folder cannot be read: the task fails instead of waiting in its listing for ever.
    if (task) {
      task->path_stack.clear();
      task->set_state(6);
      task->set_error(core2_error("core_application::on_local_listing", make_core2_error_code(15)));
      post_task_event_by_id(5, id);
    }
  } else if (task) {
    if (task->state != 5) {
      const std::string prefix = "core_application::on_local_listing(" + std::to_string(id) + ") - ";
      if (!listed.entries || listed.entries->empty()) {
        log << prefix << quote_path(folder) << " empty directory" << std::endl;
        if (folder == task->path)
          root_empty = true;
        else
          add_empty_folder_upload(cloud_path_of_item(folder, *task), false, false, task->delete_local_after_upload, id);
      }
      if (!mask) mask = boost::make_shared<default_exclusion_regex>(false);
      if (listed.entries) {
        for (const auto& entry : *listed.entries) {
          const boost::filesystem::path item = folder / entry.first;
          const bool directory = listed_as_directory(entry.second);
          log << prefix << quote_path(item);
          if (directory) log << " - directory";
          if (mask->matches(item, directory)) {
            log << " - ignore masked" << std::endl;
            continue;
          }
          log << std::endl;
          if (!directory)
            add_upload_task(cloud_path_of_item(item, *task), item, false, false, task->delete_local_after_upload, id);
          else if (recursive)
            task->path_stack.push_back(item);
        }
      }
      if (!task->path_stack.empty()) {
        const boost::filesystem::path next = task->path_stack.back();
        task->path_stack.pop_back();
        start_local_listing(id, next, recursive, mask);
        return;
      }
    }
    task->set_state(4);
    post_task_event_by_id(7, id);
  }
  log << "core_application::on_local_listing(" << id << ") - COMPLETED" << std::endl;
  listings.erase(id);
  if (root_empty) {
    // An empty folder is uploaded as one empty-folder task in place of the folder's own.
    const std::string cloud_path = cloud_path_of_item(task->path, *task);
    const bool publish = task->publish_after_upload;
    const bool delete_local = task->delete_local_after_upload;
    delete_task_impl(id);
    add_empty_folder_upload(cloud_path, false, publish, delete_local, 0);
  }
}

bool core_application::local_listing_running(std::uint32_t id) const {
  boost::recursive_mutex::scoped_lock lock(mutex);
  return listings.count(id) != 0;
}

std::string core_application::cloud_path_of_item(const boost::filesystem::path& item, const task2& task) const {
  auto own = task.path.begin();
  auto listed = item.begin();
  while (own != task.path.end() && listed != item.end() && *own == *listed) {
    ++own;
    ++listed;
  }
  boost::filesystem::path relative = task.path.filename();
  for (; listed != item.end(); ++listed) relative /= *listed;
  std::string text = path_to_utf8(relative);
  const std::size_t slash = task.cloud_path.rfind('/');
  if (slash != std::string::npos) text = task.cloud_path.substr(0, slash + 1) + text;
  return text;
}

// ---- the folder download ----

void core_application::start_cloud_listing(const boost::shared_ptr<task2>& task) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!task) return;
  task->set_state(3);
  const auto context = boost::make_shared<cloud_listing_context>();
  context->task_id = task->id;
  context->listing = create_cloud_listing(rest_stub, io);
  if (!context->listing) {
    // No account to list with: the folder cannot be expanded.
    task->set_state(6);
    post_task_event_by_id(5, task->id);
    return;
  }
  const boost::weak_ptr<core_application> weak = weak_from_this();
  context->listener = context->listing->add_listener([weak, context](bool success) {
    if (auto self = weak.lock()) self->on_cloud_listing_done(success, context);
  });
  context->listing->request_listing(
      task->cloud_path,
      [weak, context](const std::string& url, int error, const boost::shared_ptr<directory_contents>& contents) {
        if (auto self = weak.lock()) self->on_cloud_listing_page(url, error, contents, context);
      });
  post_task_event(task, 7);
}

void core_application::drop_cloud_listing(cloud_listing_context& context) {
  if (!context.listing) return;
  if (context.listener != 0) context.listing->remove_listener(context.listener);
  context.listener = 0;
  context.listing->stop();
  context.listing.reset();
}

void core_application::on_cloud_listing_page(const std::string& url, int error,
                                             const boost::shared_ptr<directory_contents>& contents,
                                             const boost::shared_ptr<cloud_listing_context>& context) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  const auto found = tasks.find(context->task_id);
  const bool listing = is_application_state(application_state_started) && found != tasks.end() && found->second &&
                       found->second->state == 3;
  if (listing) {
    if (contents) {
      boost::mutex::scoped_lock pages(listing_page_lock());
      context->pages.push_back({url, error, contents});
    }
    return;
  }
  // Pages still on their way after the listing was dropped report nothing again.
  if (!context->listing) return;
  drop_cloud_listing(*context);
  on_task_completed(weak_from_this(), invalid_error(), context->task_id);
}

void core_application::on_cloud_listing_done(bool success, const boost::shared_ptr<cloud_listing_context>& context) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!success || !is_application_state(application_state_started)) {
    // The listing holds the context through its listener: let both go.
    drop_cloud_listing(*context);
    return;
  }
  const auto found = tasks.find(context->task_id);
  if (found == tasks.end() || !found->second) {
    drop_cloud_listing(*context);
    return;
  }
  const boost::shared_ptr<task2> task = found->second;
  bool created = false;
  {
    boost::mutex::scoped_lock pages(listing_page_lock());
    for (const auto& page : context->pages)
      if (on_cloud_listing(page.url, page.error, *page.contents, task)) created = true;
    context->pages.clear();
  }
  task->set_state(4);
  drop_cloud_listing(*context);
  dequeue_task(task);
  if (created) {
    schedule_tasks(2);
    post_task_event_by_id(9, task->id);
  } else {
    task->set_state(5);
    post_task_event_by_id(4, task->id);
  }
}

bool core_application::on_cloud_listing(const std::string& url, int error, const directory_contents& contents,
                                        const boost::shared_ptr<task2>& task) {
  if (error) {
    log << "core_application::on_cloud_listing ERROR:" << error << ", url=" << url << std::endl;
    return false;
  }
  std::string relative = url;
  if (relative.compare(0, task->cloud_path.size(), task->cloud_path) == 0) relative.erase(0, task->cloud_path.size());
  boost::filesystem::path folder = task->path;
  for (std::size_t start = 0; start < relative.size();) {
    std::size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    if (end > start) folder /= safe_local_name(relative.substr(start, end - start));
    start = end + 1;
  }
  const std::string base = !url.empty() && url.back() == '/' ? url : url + "/";
  bool created = false;
  for (const auto& entry : contents) {
    if (!entry.second) continue;
    const directory_contents_item& item = *entry.second;
    const boost::filesystem::path name = safe_local_name(item.name);
    if (name.empty()) {
      log << "core_application::on_cloud_listing safe filename ERROR, url=" << url << ", name=" << item.name
          << std::endl;
      continue;
    }
    if (item.type == 0) {
      if (add_download_task(base + item.name, folder / name, true, false, false, task->id,
                            static_cast<std::uint32_t>(item.size), static_cast<std::uint32_t>(item.size >> 32)) != 0)
        created = true;
    } else {
      boost::system::error_code ignored;
      boost::filesystem::create_directories(folder / name, ignored);
    }
  }
  return created;
}

// ---- the unlimited-photo listing ----

void core_application::on_gallerix_listing(const std::string& cursor, const std::list<gallerix_item>& items) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!is_application_state(application_state_started) || !client_info.gallerix_enabled) return;
  if (gallerix_task) {
    if (gallerix_task->paused) return;
    if (gallerix_task->state == 5) {
      bool others = false;
      for (const auto& entry : tasks)
        if (entry.second && entry.second != gallerix_task && !entry.second->open_after_download) others = true;
      if (others) {
        delete_task_impl(gallerix_task->id);
        gallerix_task.reset();
      }
    }
  }
  const boost::filesystem::path folder = client_info.gallerix_folder;
  {
    boost::mutex::scoped_lock pages(listing_page_lock());
    if (!gallerix_task) {
      gallerix_task = boost::make_shared<task2>(10, next_task_id());
      gallerix_task->set_directory(true);
      gallerix_task->set_state(5);
    }
  }
  gallerix_task->cloud_path = cursor;
  gallerix_task->path = folder;
  add_task(gallerix_task, true);
  if (!items.empty()) {
    gallerix_task->set_state(7);
    gallerix_task->progress = progress_tracker();
    for (const gallerix_item& item : items) {
      // The name comes from the service: one safe local name inside the folder, or nothing.
      const boost::filesystem::path name = safe_local_name(item.name);
      if (name.empty()) {
        log << "core_application::on_gallerix_listing safe filename ERROR, url=" << item.cloud_path
            << ", name=" << item.name << std::endl;
        continue;
      }
      const auto child = boost::make_shared<task2>(10, next_task_id());
      child->set_progress(static_cast<std::int64_t>(item.size));
      child->link_href = item.link;
      child->link_method = "GET";
      if (!item.sha256.empty()) child->sha256 = item.sha256;
      child->cloud_path = item.cloud_path;
      child->path = folder / name;
      child->set_parent(gallerix_task);
      add_task(child, true);
    }
    schedule_tasks(2);
  }
  save();
}

}  // namespace sarvel::core::detail
