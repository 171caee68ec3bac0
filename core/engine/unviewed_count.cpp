// The count of notifications the user has not viewed, read from the
// notifications database at each new revision and handed to the interface.
#include "core/engine/core_impl.hpp"

#include "core/datasync/datasync_origin.hpp"
#include "core/logging/log_stream.hpp"
#include "core/util/system_text.hpp"

#include <boost/asio/post.hpp>
#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <sstream>

namespace sarvel::core::detail {

namespace {

const char* const notifications_snapshot = "/v1/data/app/databases/.ext.notifier@notifications_disk/snapshot";

}  // namespace

void core_impl::on_notifications_revision(std::int32_t revision) {
  boost::asio::post(pool_io_service(), boost::bind(&core_impl::request_unviewed_count, shared_from_this(), revision));
}

void core_impl::request_unviewed_count(std::int32_t revision) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  const bool forced = revision == 0;
  if (!forced && (revision <= notifications_revision || revision <= pending_notifications_revision)) return;
  if (credentials.empty()) return;
  pending_notifications_revision = revision;
  sarvel::core::http::http_headers headers;
  add_request_headers(headers, false);
  generic_request_info::parameter_map query;
  query["collection_id"] = std::string("meta");
  const auto request = boost::make_shared<generic_request_info>("GET", sarvel::datasync::rest_origin(),
                                                                notifications_snapshot, query, headers, std::string(),
                                                                generic_request_info::progress_handler(), 0);
  generic_request_options options;
  options.read_body = true;
  options.follow_redirects = 0;
  options.drop_authorization = 1;
  const boost::shared_ptr<core_impl> self = shared_from_this();
  send_generic_request(request, options,
                       [self, forced](const boost::system::error_code& error,
                                      const boost::shared_ptr<generic_response_info>& response) {
                         self->on_unviewed_count(error, response, forced);
                       });
  log << "NOTIFICATIONS GET unviewed count" << std::endl;
}

void core_impl::on_unviewed_count(const boost::system::error_code& error,
                                  const boost::shared_ptr<generic_response_info>& response, bool forced) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  pending_notifications_revision = 0;
  if (response && response->status >= 200 && response->status <= 299 && response->status != 204) {
    try {
      namespace pt = boost::property_tree;
      std::istringstream in(response->body);
      pt::ptree answer;
      pt::read_json(in, answer);
      const auto revision = answer.get_optional<std::int32_t>("revision");
      if (revision) {
        if (!forced && notifications_revision > 0 && notifications_revision >= *revision) {
          log << "NOTIFICATIONS GET unviewed count - old revision:" << *revision << ", " << notifications_revision
              << std::endl;
          return;
        }
        for (const auto& record : answer.get_child("records.items")) {
          const auto fields = record.second.get_child_optional("fields");
          if (!fields) continue;
          for (const auto& field : *fields) {
            const auto& f = field.second;
            if (f.get_optional<std::string>("field_id") != std::string("unviewed_count")) continue;
            if (f.get_optional<std::string>("value.type") != std::string("integer")) continue;
            const auto count = f.get_optional<std::int32_t>("value.integer");
            if (!count) continue;
            notifications_revision = *revision;
            core_event event(26);
            event.number = *count;
            post_event(event);
            log << "NOTIFICATIONS unviewed count: " << *count << ", revision: " << notifications_revision
                << std::endl;
            return;
          }
        }
      }
    } catch (const std::exception&) {
      // An answer that does not read is logged as a failed one below.
    }
  }
  if (error)
    log << "NOTIFICATIONS GET unviewed count" << error_text(error) << std::endl;
  else if (response)
    log << "NOTIFICATIONS GET unviewed count http_status: " << http_status_text(static_cast<std::int32_t>(response->status))
        << std::endl;
  else
    log << "NOTIFICATIONS GET unviewed count unknown error" << std::endl;
}

}  // namespace sarvel::core::detail
