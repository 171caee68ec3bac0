// Plain requests that other services send over the core's connections:
// open, write the head and the body, read the answer.
#include "core/engine/generic_request_context.hpp"

#include "core/digest/progress_filter.hpp"
#include "core/fs/file_sink.hpp"
#include "core/http/http_handlers.hpp"
#include "core/http/http_request.hpp"
#include "core/http/url.hpp"
#include "core/util/url_escape.hpp"

#include <boost/asio/post.hpp>
#include <boost/bind/bind.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/iostreams/filter/gzip.hpp>
#include <boost/iostreams/filtering_stream.hpp>
#include <boost/iostreams/stream.hpp>
#include <boost/make_shared.hpp>

#include <cerrno>

namespace sarvel::core::detail {

namespace {

boost::system::error_code cancelled_error() {
  return boost::system::error_code(ECANCELED, boost::system::generic_category());
}

}  // namespace

core_impl::generic_request_info::generic_request_info(std::string method_value, std::string base_value,
                                                      std::string path_value, parameter_map query_value,
                                                      sarvel::core::http::http_headers headers_value,
                                                      std::string body_value, progress_handler progress_value,
                                                      int bypass_proxy_value)
    : method(std::move(method_value)), base(std::move(base_value)), path(std::move(path_value)),
      query(std::move(query_value)), headers(std::move(headers_value)), body(std::move(body_value)),
      progress(std::move(progress_value)), bypass_proxy(bypass_proxy_value) {}

core_impl::generic_request_info::generic_request_info(std::string method_value, const std::string& url_text,
                                                      sarvel::core::http::http_headers headers_value,
                                                      std::string body_value, progress_handler progress_value,
                                                      int bypass_proxy_value)
    : method(std::move(method_value)), headers(std::move(headers_value)), body(std::move(body_value)),
      progress(std::move(progress_value)), bypass_proxy(bypass_proxy_value) {
  const sarvel::core::http::url parsed(url_text);
  if (parsed.empty()) return;
  // The URL is split first and only then unescaped, so that an escaped '?'
  // or '#' in a name stays part of the name; to_url escapes both again.
  base = parsed.scheme_and_authority();
  path = url_unescape(parsed.path());
  for (const auto& parameter : parsed.query_parameters()) {
    boost::optional<std::string> value;
    if (parameter.second) value = url_unescape(*parameter.second);
    query.emplace(parameter.first, value);
  }
}

std::string core_impl::generic_request_info::to_url() const {
  std::string text = base + url_escape_uri(path);
  if (query.empty()) return text;
  text += "?";
  bool first = true;
  for (const auto& parameter : query) {
    if (!first) text += "&";
    first = false;
    text += parameter.first;
    if (parameter.second) text += "=" + url_escape_path(*parameter.second);
  }
  return text;
}

boost::shared_ptr<request_canceller> core_impl::send_generic_request(
    const boost::shared_ptr<generic_request_info>& request, const generic_request_options& options,
    const generic_completion& completion) {
  auto context = boost::make_shared<generic_request_context>();
  context->request = request;
  context->options = options;
  context->completion = completion;
  context->canceller = boost::make_shared<request_canceller>();
  post_generic_request(context);
  return context->canceller;
}

void core_impl::post_generic_request(const boost::shared_ptr<generic_request_context>& context) {
  boost::asio::post(io, strand.wrap(boost::bind(&core_impl::generic_request_open, shared_from_this(), context)));
}

void core_impl::post_generic_completion(const boost::shared_ptr<generic_request_context>& context,
                                        const boost::system::error_code& error) {
  boost::shared_ptr<generic_response_info> copy;
  if (context->response) copy = boost::make_shared<generic_response_info>(*context->response);
  const generic_completion completion = context->completion;
  if (!completion) return;
  boost::asio::post(io, [completion, error, copy] { completion(error, copy); });
}

void core_impl::generic_request_open(const boost::shared_ptr<generic_request_context>& context) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (context->canceller->is_cancelled()) return post_generic_completion(context, cancelled_error());
  const std::string url = context->request->to_url();
  auto request = boost::make_shared<request_context>();
  request->url = url;
  if (const auto connection = take_connection(url)) {
    connections_in_flight[connection] = connection_key(url);
    request->stream = boost::make_shared<stream_request>(io, connection);
    watch_request_failures(*request->stream);
  }
  if (!request->stream)
    return post_generic_completion(
        context, boost::system::error_code(ERROR_OPERATION_ABORTED, boost::system::system_category()));
  context->sent_headers = context->request->headers;
  const std::vector<char> bytes = body_from_text(context->request->body, context->sent_headers);
  auto body = boost::make_shared<boost::iostreams::stream<byte_vector_source>>(
      byte_vector_source(boost::make_shared<std::vector<char>>(bytes)));
  // The proxy's direct and configured connection kinds are the settings' to
  // give; until then every request goes the way the task requests go.
  request->stream->async_request(
      context->request->method, url, context->sent_headers,
      strand.wrap(boost::bind(&core_impl::generic_request_write_head, shared_from_this(), boost::placeholders::_1,
                              context, boost::shared_ptr<std::istream>(body), request)),
      request_connection(), prepare_tls);
  const boost::weak_ptr<stream_request> weak_stream(request->stream);
  context->canceller->set_handler([weak_stream] {
    if (const auto stream = weak_stream.lock()) stream->close();
  });
}

void core_impl::generic_request_write_head(const boost::system::error_code& error,
                                           const boost::shared_ptr<generic_request_context>& context,
                                           const boost::shared_ptr<std::istream>& body,
                                           const boost::shared_ptr<request_context>& request) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  // The connection layer writes the head when it opens the request.
  if (error) {
    forget_request(request);
    return post_generic_completion(context, error);
  }
  if (context->canceller->is_cancelled()) {
    forget_request(request);
    return post_generic_completion(context, cancelled_error());
  }
  request->stream->async_write_body(
      *body, strand.wrap(boost::bind(&core_impl::generic_request_write_body, shared_from_this(),
                                     boost::placeholders::_1, context, body, request)));
}

void core_impl::generic_request_write_body(const boost::system::error_code& error,
                                           const boost::shared_ptr<generic_request_context>& context,
                                           const boost::shared_ptr<std::istream>& body,
                                           const boost::shared_ptr<request_context>& request) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (error) {
    forget_request(request);
    return post_generic_completion(context, error);
  }
  if (context->canceller->is_cancelled()) {
    forget_request(request);
    return post_generic_completion(context, cancelled_error());
  }
  auto headers = boost::make_shared<sarvel::core::http::http_headers>();
  request->stream->async_read_response(
      *headers, strand.wrap(boost::bind(&core_impl::generic_request_read, shared_from_this(), boost::placeholders::_1,
                                        boost::placeholders::_2, context, headers, request)));
}

void core_impl::generic_request_read(const boost::system::error_code& error, long status,
                                     const boost::shared_ptr<generic_request_context>& context,
                                     const boost::shared_ptr<sarvel::core::http::http_headers>& headers,
                                     const boost::shared_ptr<request_context>& request) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  context->response = boost::make_shared<generic_response_info>();
  context->response->status = status;
  context->response->headers = *headers;
  if (error || status == 0) {
    forget_request(request);
    return post_generic_completion(context, error);
  }
  if (context->canceller->is_cancelled()) {
    forget_request(request);
    return post_generic_completion(context, cancelled_error());
  }
  if ((status == 301 || status == 302 || status == 303 || status == 307) && context->options.follow_redirects != 0) {
    forget_request(request);
    return follow_redirect(context);
  }
  if (!context->options.read_body) {
    release_request(request, connection_close_requested(*headers));
    return post_generic_completion(context, boost::system::error_code());
  }
  auto text = boost::make_shared<std::string>();
  auto chain = boost::make_shared<boost::iostreams::filtering_ostream>();
  try {
    if (response_is_gzip(*headers)) chain->push(boost::iostreams::gzip_decompressor(15, 4096));
    if (context->request->progress)
      chain->push(progress_filter(context->request->progress, boost::posix_time::milliseconds(500), io));
    if (context->options.local_file.empty()) {
      chain->push(string_sink(text));
    } else {
      // A relative file lies in the sync folder.
      boost::filesystem::path file = context->options.local_file;
      boost::system::error_code size_error;
      if (!file.is_absolute() && !boost::filesystem::exists(file, size_error)) file = local_path(file);
      std::uint64_t size = 0;
      if (boost::filesystem::is_regular_file(file, size_error)) {
        const auto found = boost::filesystem::file_size(file, size_error);
        if (!size_error) size = found;
      }
      chain->push(file_sink(file, size, worker_pool.get_io_service(), disk_space));
    }
  } catch (const boost::system::system_error& e) {
    forget_request(request);
    return post_generic_completion(context, e.code());
  }
  request->stream->async_read_body(
      *chain, strand.wrap(boost::bind(&core_impl::generic_request_done, shared_from_this(), boost::placeholders::_1,
                                      text, request, boost::shared_ptr<std::ostream>(chain), context)));
}

}  // namespace sarvel::core::detail
