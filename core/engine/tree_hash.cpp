// The tree hash of the sync folder: read from "~tree-tag", created afresh on
// request, kept current item by item and written back, each as a named
// asynchronous step a stop waits for.
#include "core/digest/file_tree_hash.hpp"
#include "core/engine/core_impl.hpp"
#include "core/fs/file_reader.hpp"
#include "core/fs/temp_file_writer.hpp"
#include "core/logging/log_stream.hpp"
#include "core/tasks/default_exclusion.hpp"
#include "core/tasks/task_kinds.hpp"
#include "core/util/system_text.hpp"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/bind/bind.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/iostreams/filtering_stream.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <cstring>
#include <sstream>

namespace sarvel::core::detail {

namespace {

const char* const read_tree_hash_key = "activity-read-tree-hash";
const char* const create_tree_hash_key = "activity-create-tree-hash";
const char* const write_tree_hash_key = "activity-write-tree-hash";
constexpr std::size_t tree_tag_size = 64;
constexpr std::uint32_t tree_tag_buffer = 16384;

}  // namespace

boost::filesystem::path core_impl::tree_tag_path() const { return local_path(data_path) / L"~tree-tag"; }

core_impl::duration core_impl::tree_hash_write_delay() { return boost::posix_time::seconds(15); }

void core_impl::answer_tree_hash_request() {
  if (!pending_tree_hash_answer) return;
  std::string text;
  if (tree_hash) {
    file_tree_hash::source stored(*tree_hash);
    char bytes[tree_tag_size];
    const std::streamsize got = stored.read(bytes, tree_tag_size);
    static const char digits[] = "0123456789abcdef";
    for (std::streamsize i = 0; i < got; ++i) {
      text += digits[(static_cast<unsigned char>(bytes[i]) >> 4) & 15];
      text += digits[static_cast<unsigned char>(bytes[i]) & 15];
    }
  }
  boost::asio::post(io, boost::bind(pending_tree_hash_answer, text));
  pending_tree_hash_answer.clear();
}

void core_impl::tree_hash_activity(bool create) {
  if (async_set.count(read_tree_hash_key) && create) {
    // Answered now, the wait would get no hash at all while the tag is missing.
    tree_hash_create_after_read = true;
    return;
  }
  if (async_set.count(read_tree_hash_key) || async_set.count(create_tree_hash_key)) {
    answer_tree_hash_request();
    return;
  }
  if (!tree_hash_loaded) {
    // Only the first 64 bytes count; a shorter file leaves zeros.
    const auto bytes = boost::make_shared<std::ostringstream>();
    const auto reader = boost::make_shared<file_reader>(worker_pool.get_io_service(), tree_tag_path(), tree_tag_buffer);
    const boost::shared_ptr<core_impl> self = shared_from_this();
    reader->async_read(*bytes, tree_tag_size, 0,
                       boost::asio::bind_executor(strand, [self, reader, bytes, create](
                                                              const boost::system::error_code& error, std::uint64_t) {
                         // The tag is let go before anything acts on what it held.
                         reader->close();
                         self->on_tree_hash_read(error, bytes->str(), create);
                       }));
    add_async(read_tree_hash_key);
    queue_activity_guard();
    return;
  }
  if (create) create_tree_hash();
}

void core_impl::on_tree_hash_read(const boost::system::error_code& error, const std::string& bytes, bool create) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  end_async(read_tree_hash_key);
  tree_hash_loaded = true;
  create = create || tree_hash_create_after_read;
  tree_hash_create_after_read = false;
  if (!sync_folder.empty()) {
    file_tree_hash read;
    if (!error || !bytes.empty()) {
      const std::size_t first = std::min<std::size_t>(bytes.size(), 32);
      std::memcpy(read.content_hash.data(), bytes.data(), first);
      if (bytes.size() > 32)
        std::memcpy(read.access_hash.data(), bytes.data() + 32, std::min<std::size_t>(bytes.size(), 64) - 32);
    }
    // A missing or empty tag holds nothing.
    if (read.differs(file_tree_hash())) tree_hash.reset(new file_tree_hash(read));
    if (create) {
      create_tree_hash();
      return;
    }
  }
  end_activity_guard();
  answer_tree_hash_request();
}

void core_impl::create_tree_hash() {
  const auto hasher = boost::make_shared<file_tree_hasher>(worker_pool.get_io_service());
  const boost::shared_ptr<core_impl> self = shared_from_this();
  const auto done = boost::asio::bind_executor(
      strand, [self, hasher](const boost::system::error_code& error, const file_tree_hash& value) {
        self->on_tree_hash_created(error, value);
      });
  if (exclusion_pattern)
    hasher->async_hash_with_filter(sync_folder, exclusion_pattern->regex(), done);
  else
    hasher->async_hash(sync_folder, done);
  add_async(create_tree_hash_key);
  queue_activity_guard();
}

void core_impl::on_tree_hash_created(const boost::system::error_code& error, const file_tree_hash& value) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  end_async(create_tree_hash_key);
  if (error) {
    log << "Tree hash creation failed: " << error.message() << std::endl;
    end_activity_guard();
    answer_tree_hash_request();
    return;
  }
  const bool write_needed = !sync_folder.empty() && (!tree_hash || tree_hash->differs(value));
  if (tree_hash) {
    if (tree_hash->content_differs(value)) telemetry_event_id(322, true);
    if (is_windows_nt5() && tree_hash->access_differs(value)) telemetry_event_id(311, true);
  }
  report_environment();
  tree_hash.reset(new file_tree_hash(value));
  end_activity_guard();
  if (write_needed) write_tree_hash(true);
  answer_tree_hash_request();
}

void core_impl::write_tree_hash(bool now) {
  if (!now) {
    if (tree_hash_write_timer) return;  // an armed write is not moved
    tree_hash_write_timer = boost::make_shared<timer>(io);
    tree_hash_write_timer->expires_from_now(scaled(tree_hash_write_delay()));
    const boost::weak_ptr<timer> armed = tree_hash_write_timer;
    const boost::shared_ptr<core_impl> self = shared_from_this();
    tree_hash_write_timer->async_wait(boost::asio::bind_executor(
        strand, [self, armed](const boost::system::error_code&) { self->on_tree_hash_write_timer(armed); }));
    return;
  }
  tree_hash_write_timer.reset();
  if (tree_hash_writer) {
    tree_hash_write_again = true;
    return;
  }
  if (!tree_hash) return;
  const auto stream = boost::make_shared<boost::iostreams::filtering_istream>();
  stream->push(file_tree_hash::source(*tree_hash));
  const boost::filesystem::path file = tree_tag_path();
  boost::system::error_code ignored;
  boost::filesystem::create_directories(file.parent_path(), ignored);
  const auto writer = boost::make_shared<tmp_writer>(worker_pool.get_io_service(), file,
                                                     local_path(boost::filesystem::path(data_folder_name())),
                                                     tree_tag_buffer);
  tree_hash_writer = writer;
  const boost::weak_ptr<tmp_writer> weak_writer = writer;
  const boost::shared_ptr<std::istream> source = stream;
  const boost::shared_ptr<core_impl> self = shared_from_this();
  writer->async_write(*stream, tmp_writer::whole_stream, 0,
                      boost::asio::bind_executor(strand, [self, writer, weak_writer, source](
                                                             const boost::system::error_code& error, std::uint64_t) {
                        if (error) {
                          self->on_tree_hash_written(error, weak_writer);
                          return;
                        }
                        // The old tag is replaced only by a complete new one.
                        writer->async_commit(boost::asio::bind_executor(
                            self->strand, [self, weak_writer, source](const boost::system::error_code& commit_error) {
                              self->on_tree_hash_written(commit_error, weak_writer);
                            }));
                      }));
  add_async(write_tree_hash_key);
}

void core_impl::on_tree_hash_written(const boost::system::error_code& error, const boost::weak_ptr<tmp_writer>& writer) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  const boost::shared_ptr<tmp_writer> alive = writer.lock();
  if (!alive || alive != tree_hash_writer) return;
  if (error) log << "Tree tag write failed: " << error.message() << std::endl;
  end_async(write_tree_hash_key);
  tree_hash_writer.reset();
  if (tree_hash_write_again) {
    tree_hash_write_again = false;
    write_tree_hash(true);
  }
}

void core_impl::on_tree_hash_write_timer(const boost::weak_ptr<timer>& armed) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  const boost::shared_ptr<timer> still = armed.lock();
  if (still && still == tree_hash_write_timer && !sync_folder.empty()) write_tree_hash(true);
}

void core_impl::tree_hash_add(const boost::filesystem::path& path, const file_record& record) {
  if (!tree_hash) return;
  if (record.kind() == kind_directory)
    tree_hash->add_directory(path);
  else
    tree_hash->add_file(path, record);
  write_tree_hash(false);
}

void core_impl::tree_hash_remove(const boost::filesystem::path& path, const file_record& record) {
  if (!tree_hash) return;
  if (record.kind() == kind_directory)
    tree_hash->remove_directory(path);
  else
    tree_hash->remove_file(path, record);
  write_tree_hash(false);
}

void core_impl::tree_hash_remove_subtree(const boost::filesystem::path& path) {
  if (!tree_hash) return;
  const trinity::const_iterator entry = trinity_index->store.find(path);
  if (entry == trinity_index->store.end()) return;
  const auto range = trinity_index->store.subtree_range(entry);
  for (auto it = range.first; it != range.second; ++it)
    if (const file_record* record = it->second.local_record())
      tree_hash_remove(trinity_index->store.path_of(it), *record);
}

void core_impl::report_environment() {
  const std::int32_t push = environment.push_state_code;
  if (push != 0) telemetry_event_id(static_cast<std::uint32_t>(push), true);
  const bool push_5040 = push == 5040;
  if (environment.config_db_prefix && *environment.config_db_prefix == "staff") telemetry_event_id(5130, true);
  const std::string& kind = environment.proxy_kind;
  if (!kind.empty()) {
    if (boost::algorithm::iequals(kind, "connect") || boost::algorithm::iequals(kind, "https")) {
      telemetry_event_id(5042, true);
      if (!environment.internal_proxy_host.empty() &&
          boost::algorithm::iequals(environment.proxy_host, environment.internal_proxy_host))
        telemetry_event_id(5054, true);
      if (push_5040) telemetry_event_id(5046, true);
    } else if (boost::algorithm::iequals(kind, "http")) {
      telemetry_event_id(5041, true);
      if (push_5040) telemetry_event_id(5045, true);
    } else if (boost::algorithm::iequals(kind, "socks5")) {
      telemetry_event_id(5044, true);
      if (push_5040) telemetry_event_id(5048, true);
    } else if (boost::algorithm::iequals(kind, "socks4")) {
      telemetry_event_id(5043, true);
      if (push_5040) telemetry_event_id(5047, true);
    }
  }
  if (is_windows_nt5() && (telemetry_has_event(311) || telemetry_has_event(322) || telemetry_has_event(323)))
    telemetry_event_id(324, true);
}

}  // namespace sarvel::core::detail
