#pragma once
// DataSync requests over the engine's generic requests. The engine is the
// template's parameter, so this library never includes it; the engine
// instantiates the adapter where it makes one.
#include "core/datasync/datasync_http_client.hpp"

#include <boost/bind/bind.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>

#include <mutex>

namespace sarvel::datasync {

template <class core_impl>
class datasync_http_client_impl : public datasync_http_client,
                                  public boost::enable_shared_from_this<datasync_http_client_impl<core_impl>> {
public:
  // The engine outlives the adapter it makes.
  explicit datasync_http_client_impl(core_impl* core) : core_(core) {}

  void send_request(const boost::shared_ptr<generic_request_info>& request, std::uint8_t flag,
                    const completion& done) override {
    // A request in flight holds the adapter weakly: once its owners let it
    // go, the answer is dropped.
    const boost::weak_ptr<datasync_http_client_impl> weak = this->shared_from_this();
    typename core_impl::generic_request_options options;
    options.read_body = flag != 0;
    options.local_file.clear();
    options.follow_redirects = 0;
    options.drop_authorization = 1;
    const auto core_request = to_core_request(*request);
    {
      // The client's identification goes with every request the engine
      // sends; "Authorization" is the DataSync client's own.
      std::lock_guard<decltype(core_->mutex)> lock(core_->mutex);
      core_->add_request_headers(core_request->headers, true);
    }
    core_->send_generic_request(core_request, options,
                                [weak, done](const boost::system::error_code& error,
                                             const boost::shared_ptr<core_response>& answer) {
                                  on_core_response(weak, error, answer, done);
                                });
  }

private:
  typedef typename core_impl::generic_request_info core_request;
  typedef typename core_impl::generic_response_info core_response;

  static boost::shared_ptr<core_request> to_core_request(const generic_request_info& request) {
    typename core_request::parameter_map queries;
    for (const auto& query : request.queries) queries.emplace(query.first, query.second);
    decltype(core_request::headers) headers;
    for (const auto& header : request.headers) headers.emplace(header.first, header.second);
    return boost::make_shared<core_request>(request.method, request.base_url, request.path, queries, headers,
                                            request.body, typename core_request::progress_handler(), 0);
  }

  static void on_core_response(const boost::weak_ptr<datasync_http_client_impl>& weak,
                               const boost::system::error_code& error, const boost::shared_ptr<core_response>& answer,
                               const completion& done) {
    const auto self = weak.lock();
    if (!self) return;
    boost::shared_ptr<generic_response_info> translated;
    if (answer) {
      translated = boost::make_shared<generic_response_info>();
      translated->status = static_cast<std::int32_t>(answer->status);
      for (const auto& header : answer->headers) translated->headers.emplace(header.first, header.second);
      translated->body = answer->body;
    }
    done(error, translated);
  }

  core_impl* core_;
};

}  // namespace sarvel::datasync
