// The cloud's operations in progress: one PROPFIND of "/operations", whose
// paths are held back with pending tasks while the cloud works on them.
#include "core/http/http_connection.hpp"
#include "core/http/http_handlers.hpp"
#include "core/logging/log_stream.hpp"
#include "core/fix/xml_parser.hpp"
#include "core/protocol/multistatus.hpp"
#include "core/tasks/task_containers.hpp"
#include "core/tasks/task_kinds.hpp"
#include "core/util/system_text.hpp"
#include "core/util/text.hpp"

#include <boost/bind/bind.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <map>
#include <boost/property_tree/ptree.hpp>

#include <sstream>

namespace sarvel::core::detail {

using boost::placeholders::_1;
using boost::placeholders::_2;

namespace {

// An answer larger than this is no listing of operations.
const std::size_t operations_body_cap = 16u << 20;

// Takes bytes up to the cap; past it the stream fails.
class operations_capped_buffer : public std::streambuf {
public:
  std::string text;
  bool over = false;

protected:
  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    const char c = traits_type::to_char_type(ch);
    return xsputn(&c, 1) == 1 ? ch : traits_type::eof();
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (text.size() + static_cast<std::size_t>(n) > operations_body_cap) {
      over = true;
      return 0;
    }
    text.append(s, static_cast<std::size_t>(n));
    return n;
  }
};

}  // namespace

struct core_impl::operations_listing_context {
  boost::shared_ptr<request_context> request;
  sarvel::core::http::http_headers response_headers;
  std::istringstream body_in;
  operations_capped_buffer body_buffer;
  std::ostream body_out{&body_buffer};
};

std::string core_impl::queue_operations_listing() {
  const std::string key = make_task_key(operations_listing_task::kind_tag(), boost::filesystem::path());
  return queue_task(boost::make_shared<operations_listing_task>(
      boost::make_shared<start_function>(boost::bind(&core_impl::operations_listing, this, _1)), key));
}

void core_impl::retry_operations_listing(const std::string& key) {
  if (!delay_task(key, boost::posix_time::seconds(5), true, 3)) end_task(key, 2);
}

void core_impl::operations_listing(const std::string& key) {
  if (queue_fallback_task(key)) return;
  auto context = boost::make_shared<operations_listing_context>();
  context->request = new_request(webdav_base);
  if (!context->request->stream) {
    // Without a request the task would stay waiting and be started again.
    forget_request(context->request, key);
    end_task(key, 2);
    return;
  }
  sarvel::core::http::http_headers headers;
  add_request_headers(headers, false);
  headers.emplace("Depth", "1");
  const std::vector<char> body = body_from_text(std::string(), headers);
  context->body_in.str(std::string(body.begin(), body.end()));
  auto stream = context->request->stream;
  stream->async_request(
      "PROPFIND", webdav_base + "/operations", headers,
      strand.wrap(boost::bind(&core_impl::on_operations_request_sent, shared_from_this(), _1, key, context)),
      request_connection());
  begin_async_with_timeout(
      key, [stream] { stream->cancel(); }, boost::posix_time::seconds(30));
  log << "PROPFIND /operations" << std::endl;
}

void core_impl::on_operations_request_sent(const boost::system::error_code& error, const std::string& key,
                                           const boost::shared_ptr<operations_listing_context>& context) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!continue_async(key)) {
    forget_request(context->request, key);
    log << "PROPFIND /operations request cancelled" << std::endl;
    return;
  }
  if (error) {
    forget_request(context->request, key);
    log << "PROPFIND /operations request" << error_log_text(error) << std::endl;
    retry_operations_listing(key);
    return;
  }
  context->request->stream->async_write_body(
      context->body_in,
      strand.wrap(boost::bind(&core_impl::on_operations_body_sent, shared_from_this(), _1, key, context)));
}

void core_impl::on_operations_body_sent(const boost::system::error_code& error, const std::string& key,
                                        const boost::shared_ptr<operations_listing_context>& context) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!continue_async(key)) {
    forget_request(context->request, key);
    log << "PROPFIND /operations request cancelled" << std::endl;
    return;
  }
  if (error) {
    forget_request(context->request, key);
    log << "PROPFIND /operations body send" << error_log_text(error) << std::endl;
    retry_operations_listing(key);
    return;
  }
  context->request->stream->async_read_response(
      context->response_headers,
      strand.wrap(boost::bind(&core_impl::on_operations_response, shared_from_this(), _1, _2, key, context)));
}

void core_impl::on_operations_response(const boost::system::error_code& error, long status, const std::string& key,
                                       const boost::shared_ptr<operations_listing_context>& context) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  store_cookies(error, static_cast<std::int32_t>(status), context->response_headers);
  if (!continue_async(key)) {
    release_request(context->request,
                    error || status < 1 || connection_close_requested(context->response_headers));
    log << "PROPFIND /operations response cancelled" << std::endl;
    return;
  }
  if (error) {
    forget_request(context->request, key);
    log << "PROPFIND /operations response" << error_log_text(error) << std::endl;
    retry_operations_listing(key);
    return;
  }
  context->request->stream->async_read_body(
      context->body_out,
      strand.wrap(boost::bind(&core_impl::on_operations_received, shared_from_this(), _1, status, key, context)));
}

void core_impl::on_operations_received(const boost::system::error_code& error, long status, const std::string& key,
                                       const boost::shared_ptr<operations_listing_context>& context) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  const bool stream_error = !error && (!context->body_out || context->body_buffer.over);
  if (!continue_async(key)) {
    release_request(context->request,
                    error || stream_error || connection_close_requested(context->response_headers));
    log << "PROPFIND /operations receive cancelled" << std::endl;
    return;
  }
  if (error || stream_error) {
    forget_request(context->request, key);
    if (error)
      log << "PROPFIND /operations receive" << error_log_text(error) << std::endl;
    else
      log << "PROPFIND /operations stream error \a" << std::endl;
    retry_operations_listing(key);
    return;
  }
  // A connection the server is about to close is never kept.
  if (connection_close_requested(context->response_headers))
    release_request(context->request, true);
  else
    park_request(context->request, key);
  if (status == 200 || status == 207) {
    std::vector<operations_listing_entry> entries;
    if (parse_operations_listing(context->body_buffer.text, entries)) {
      log << "PROPFIND /operations OK" << std::endl;
      hold_operation_paths(entries);
      end_task(key, 0);
    } else {
      log << "PROPFIND /operations invalid response" << std::endl;
      retry_operations_listing(key);
    }
  } else if (status == 404) {
    log << "PROPFIND /operations " << http_status_text(404) << std::endl;
    end_task(key, 0);
  } else if (status < 1) {
    log << "PROPFIND /operations no response" << std::endl;
    retry_operations_listing(key);
  } else {
    log << "PROPFIND /operations " << http_status_text(static_cast<std::int32_t>(status)) << std::endl;
    if (queue_fallback_task(key)) return;
    retry_operations_listing(key);
  }
}

bool core_impl::parse_operations_listing(const std::string& body, std::vector<operations_listing_entry>& entries) {
  entries.clear();
  if (body.size() > operations_body_cap) return false;
  xml_tree tree;
  try {
    std::istringstream input(body);
    read_xml(input, tree, 0);
  } catch (const std::exception&) {
    return false;  // an answer that does not parse is no answer
  }
  // Responses by their href as sent. Two answers for one href, or elements of
  // no multistatus, leave the list in doubt: the whole answer is asked again.
  std::map<std::string, const xml_tree*> responses;
  bool doubtful = false;
  const auto take = [&](const xml_tree& response) {
    const xml_tree* href = xml_child_by_path("href", response);
    const std::string text = href ? boost::algorithm::trim_copy(href->data()) : std::string();
    if (!text.empty() && !responses.emplace(text, &response).second) doubtful = true;
  };
  for (const auto& root : tree) {
    if (xml_name_matches(root.first, "response")) {
      take(root.second);
    } else if (xml_name_matches(root.first, "multistatus")) {
      for (const auto& child : root.second) {
        if (xml_name_matches(child.first, "response"))
          take(child.second);
        else if (child.first != "<xmlattr>" && child.first != "<xmlcomment>")
          doubtful = true;
      }
    }
  }
  if (doubtful) return false;
  bool collection_seen = false;
  for (const auto& response : responses) {
    if (multistatus_is_collection(*response.second)) {
      collection_seen = true;
      continue;
    }
    const auto* prop = multistatus_ok_prop(*response.second);
    if (!prop) return false;  // an operation the cloud does not describe
    operations_listing_entry entry;
    entry.href = response.first;
    for (const auto& child : *prop) {
      if (xml_name_matches(child.first, "method"))
        entry.method = child.second.data();
      else if (xml_name_matches(child.first, "path"))
        entry.path = child.second.data();
      else if (xml_name_matches(child.first, "destination"))
        entry.destination = child.second.data();
    }
    entries.push_back(entry);
  }
  if (!collection_seen) entries.clear();
  return collection_seen;
}

void core_impl::hold_operation_paths(const std::vector<operations_listing_entry>& entries) {
  for (const auto& entry : entries) {
    log << "PROPFIND /operations: " << entry.method << " url='" << entry.path << "', dst_url='"
        << entry.destination << "', href='" << entry.href << "'" << std::endl;
    boost::filesystem::path source = operation_sync_path(entry.path);
    boost::filesystem::path target = operation_sync_path(entry.destination);
    if (!source.empty() && is_path_excluded && is_path_excluded(source)) source.clear();
    if (!target.empty() && is_path_excluded && is_path_excluded(target)) target.clear();
    if (!source.empty() && !target.empty())
      ensure_pending_tasks(target, source, std::string());
    else if (!target.empty())
      ensure_pending_task(target, std::string());
    else if (!source.empty())
      ensure_pending_task(source, std::string());
  }
}

boost::filesystem::path core_impl::operation_sync_path(const std::string& text) const {
  static const std::string prefix = "/disk/";
  const auto at = text.find(prefix);
  std::string rest;
  if (at == 0) {
    rest = text.substr(prefix.size());
  } else if (at != std::string::npos && text.find('/') == at && text[at - 1] == ':' &&
             text.compare(0, at - 1, uid) == 0 && !uid.empty()) {
    rest = text.substr(at + prefix.size());
  } else {
    return boost::filesystem::path();
  }
  // The server names the path: nothing in it may lead out of the sync folder.
  std::size_t start = 0;
  while (start <= rest.size()) {
    const auto end = std::min(rest.find('/', start), rest.size());
    const std::string component = rest.substr(start, end - start);
    if (component.empty() || component == "." || component == ".." ||
        component.find_first_of("\\:") != std::string::npos)
      return boost::filesystem::path();
    start = end + 1;
  }
  return sync_path_of_cloud_path(rest);
}

boost::filesystem::path core_impl::sync_path_of_cloud_path(const std::string& cloud_path) const {
  if (sync_path_of_cloud_path_hook) return sync_path_of_cloud_path_hook(cloud_path);
  // Without an index every component is taken as it is.
  std::wstring wide = utf8_to_wide(cloud_path);
  for (auto& c : wide)
    if (c == L'/') c = L'\\';
  return boost::filesystem::path(wide);
}

}  // namespace sarvel::core::detail
