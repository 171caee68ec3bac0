// The end of a generic request: a redirect sends it again elsewhere; a read
// body closes its chain and hands the connection back.
#include "core/engine/generic_request_context.hpp"

#include "core/http/http_request.hpp"
#include "core/http/url.hpp"

#include <boost/iostreams/filtering_stream.hpp>
#include <boost/make_shared.hpp>

#include <cerrno>

namespace sarvel::core::detail {

namespace {

boost::system::error_code cancelled_error_code() {
  return boost::system::error_code(ECANCELED, boost::system::generic_category());
}

// A relative location resolved against the URL it answered.
std::string resolve_location(const std::string& location, const std::string& from) {
  if (location.find("://") != std::string::npos) return location;
  const sarvel::core::http::url base(from);
  if (base.empty()) return std::string();
  if (location.compare(0, 2, "//") == 0) return base.scheme() + ":" + location;
  if (!location.empty() && location[0] == '/') return base.scheme_and_authority() + location;
  std::string directory = base.path();
  const auto slash = directory.rfind('/');
  directory = slash == std::string::npos ? std::string("/") : directory.substr(0, slash + 1);
  return base.scheme_and_authority() + directory + location;
}

}  // namespace

void core_impl::follow_redirect(const boost::shared_ptr<generic_request_context>& context) {
  const auto& answer = *context->response;
  const auto location = answer.headers.find("Location");
  if (location == answer.headers.end()) return post_generic_completion(context, boost::system::error_code());
  const generic_request_info& old = *context->request;
  const std::string old_url = old.to_url();
  // The URL is split before its path is unescaped (the request description
  // does that), so escaped delimiters stay in the names.
  const std::string new_url = resolve_location(location->second, old_url);
  const sarvel::core::http::url target(new_url);
  // A location that does not parse is delivered as the answer it came with.
  if (target.empty() || (target.scheme() != "http" && target.scheme() != "https"))
    return post_generic_completion(context, boost::system::error_code());

  const bool see_other = answer.status == 303;
  const std::string method = see_other ? std::string("GET") : old.method;
  const std::string body = see_other ? std::string() : old.body;
  sarvel::core::http::http_headers headers = context->sent_headers;
  if (headers.erase("Host") != 0) headers.emplace("Host", target.authority());
  // Credentials stay with the origin they were given for and never go out in the clear.
  const sarvel::core::http::url source(old_url);
  const bool leaves_origin = source.scheme_and_authority() != target.scheme_and_authority() ||
                             (source.scheme() == "https" && target.scheme() != "https");
  if (leaves_origin) {
    headers.erase("Authorization");
    headers.erase("Cookie");
  } else if (context->options.drop_authorization == 1) {
    headers.erase("Authorization");
  }
  // The body's length is counted again for the body sent now.
  headers.erase("Content-Length");
  if (see_other) headers.erase("Content-Type");

  auto next = boost::make_shared<generic_request_info>(method, new_url, headers, body,
                                                       generic_request_info::progress_handler(), 0);
  if (old.progress) next->progress = std::move(context->request->progress);
  context->request = next;
  context->options.follow_redirects -= 1;
  post_generic_request(context);
}

void core_impl::generic_request_done(const boost::system::error_code& error, const boost::shared_ptr<std::string>& body,
                                     const boost::shared_ptr<request_context>& request,
                                     const boost::shared_ptr<std::ostream>& chain,
                                     const boost::shared_ptr<generic_request_context>& context) {
  bool close_failed = false;
  if (chain) {
    try {
      // Closing flushes the decompressor and the file sink.
      if (auto* filtering = dynamic_cast<boost::iostreams::filtering_ostream*>(chain.get())) {
        filtering->flush();
        filtering->reset();
      } else {
        chain->flush();
      }
    } catch (const boost::system::error_code& code) {
      return generic_request_done(code, body, request, boost::shared_ptr<std::ostream>(), context);
    } catch (const boost::system::system_error& e) {
      return generic_request_done(e.code(), body, request, boost::shared_ptr<std::ostream>(), context);
    } catch (...) {
      close_failed = true;
    }
  }
  boost::recursive_mutex::scoped_lock lock(mutex);
  context->response->body = *body;
  if (error || close_failed) {
    forget_request(request);
    // A body that could not be closed is not complete: never report it as received.
    return post_generic_completion(
        context, error ? error : boost::system::errc::make_error_code(boost::system::errc::io_error));
  }
  if (context->canceller->is_cancelled()) return post_generic_completion(context, cancelled_error_code());
  release_request(request, connection_close_requested(context->response->headers));
  post_generic_completion(context, boost::system::error_code());
}

}  // namespace sarvel::core::detail
