/*
 * Reports a bad download in two requests: it first reads the current metadata of the path, then
 * posts the report unless that metadata shows that nothing is wrong. A numbered context carries
 * the values through both steps, and its number keys the running request and marks the log lines.
 * The entry point and both callbacks take the mutex, which is not recursive, so the helpers they
 * call must not lock it. Callbacks hold the reporter weakly and do nothing once it is gone.
 */
#include "core/managers/restore_reporter.hpp"

#include "core/digest/md5.hpp"
#include "core/http/http_client.hpp"
#include "core/logging/log_stream.hpp"
#include "core/managers/transfer_answers.hpp"
#include "core/protocol/cloud_path.hpp"
#include "core/protocol/rest_api_stub.hpp"

#include <boost/make_shared.hpp>
#include <boost/property_tree/ptree.hpp>

namespace sarvel::core::detail {

namespace {

// A value outside the enum gives null, and send_report() then sends nothing.
const char* reason_text(report_reason reason) {
  switch (reason) {
    case download_file_404: return "download_file_404";
    case download_digest_404: return "download_digest_404";
    case hash_conflict: return "hash_conflict";
    case hash_conflict_on_delta_update: return "hash_conflict_on_delta_update";
  }
  return nullptr;
}

void add_text(generic_request_info::parameters& query, const char* key, const std::string& value) {
  if (!value.empty()) query[key] = value;
}

// Only an absent size is left out; 0 is sent, as it is the true size of an empty file.
void add_size(generic_request_info::parameters& query, const char* key, const boost::optional<std::uint64_t>& value) {
  if (value) query[key] = std::to_string(*value);
}

}  // namespace

reporter_impl::reporter_impl(const boost::shared_ptr<rest_api_stub>& stub, sarvel::core::logging::log_stream& log)
    : stub_(stub), log_(log) {}

void reporter_impl::report(const values& v) {
  auto context = boost::make_shared<report_context>();
  // Copies just the base part and leaves the id alone. It has to come before the path is
  // converted, or it would put the caller's form back.
  static_cast<values&>(*context) = v;
  context->path = to_disk_path(v.path);
  boost::mutex::scoped_lock lock(mutex_);
  context->id = ++last_id_;
  request_file_info(context);
}

void reporter_impl::request_file_info(const context_ptr& context) {
  if (!stub_) return;
  const generic_request_info::parameters query{{"path", context->path}, {"limit", "0"}};
  // Weak, so a pending request does not keep the reporter alive; the context is held strongly and
  // outlasts the caller's values.
  const weak_self self = shared_from_this();
  requests_[context->id] = stub_->async_call(
      "/v1/disk/resources", "GET", query,
      [self, context](const rest_api_result& result, const boost::property_tree::ptree& reply) {
        on_file_info(self, result, reply, context);
      },
      tag_, 0, std::string(), rest_retry_policy(false));
}

void reporter_impl::on_file_info(const weak_self& self, const rest_api_result& result,
                                 const boost::property_tree::ptree& reply, const context_ptr& context) {
  // Keeps the reporter alive for the whole callback. It is declared before the lock so that the
  // mutex is released before the last reference can go and destroy it.
  const boost::shared_ptr<reporter_impl> owner = self.lock();
  if (!owner) return;
  boost::mutex::scoped_lock lock(owner->mutex_);
  owner->requests_.erase(context->id);
  // Without metadata no report is sent, whatever the reason was; the failure is only logged.
  if (!result.succeeded()) return owner->log_error("on_file_info", result, *context);
  owner->resolve_resource_id(reply, *context);
  // Just the two hash reasons can turn out to be false alarms, and only if the reply has size and
  // both hashes and all match the local ones. A reply without md5, for example, still leads to a
  // report. The sign is tested before the cast, since -1 would turn into a huge unsigned size.
  if (context->reason == hash_conflict || context->reason == hash_conflict_on_delta_update) {
    const auto size = answer_number(reply, "size");
    const auto sha256 = reply.get_optional<std::string>("sha256");
    const auto md5 = reply.get_optional<std::string>("md5");
    // The cloud holds what was fetched by now: nothing to repair.
    if (size && sha256 && md5 && *md5 == context->local_md5 && *sha256 == context->local_sha256 &&
        context->local_size && *size >= 0 && static_cast<std::uint64_t>(*size) == *context->local_size) {
      owner->log_ << owner->tag_ << " on_file_info (" << context->id << "), false alarm" << std::endl;
      return;
    }
  }
  owner->send_report(context);
}

// Turns a hashed id into the full one. With "12:abc" in the reply, the MD5 of "abc" is compared
// with the stored text; a match stores "12:abc", a mismatch clears the id so that add_text()
// leaves it out. An id that already has a colon is full and stays, and a reply without an id
// changes nothing.
void reporter_impl::resolve_resource_id(const boost::property_tree::ptree& reply, report_context& context) {
  if (context.resource_id.find(':') != std::string::npos) return;
  const auto full = reply.get_optional<std::string>("resource_id");
  if (!full) return;
  const auto colon = full->find(':');
  const std::string identifier = colon == std::string::npos ? *full : full->substr(colon + 1);
  // The core knows the item by the MD5 of its identifier only; the service wants the full one.
  if (md5_of_string(identifier).to_hex() == context.resource_id)
    context.resource_id = *full;
  else
    context.resource_id.clear();
}

// Uses stub_ without a null check: this step follows an answer to request_file_info(), which sends
// nothing without a stub.
void reporter_impl::send_report(const context_ptr& context) {
  const char* reason = reason_text(context->reason);
  if (!reason) return;
  generic_request_info::parameters query;
  add_text(query, "path", context->path);
  add_text(query, "resource_id", context->resource_id);
  add_text(query, "file_revision", context->file_revision);
  add_text(query, "disk_revision", context->disk_revision);
  add_text(query, "local_md5", context->local_md5);
  add_text(query, "local_sha256", context->local_sha256);
  add_size(query, "local_size", context->local_size);
  add_text(query, "remote_md5", context->remote_md5);
  add_text(query, "remote_sha256", context->remote_sha256);
  add_size(query, "remote_size", context->remote_size);
  const std::string target = std::string("/v1/disk/restore/report/") + reason;
  // Built only to log the full URL; the request that goes out is made by async_call() from the
  // same target and query.
  generic_request_info shown("POST", stub_->base_url(), target, query, {}, std::string(), false, false);
  log_ << tag_ << " report (" << context->id << "), " << build_request_url(shown) << std::endl;
  const weak_self self = shared_from_this();
  // The id is free again, because on_file_info() erased the lookup's entry before coming here.
  requests_[context->id] = stub_->async_call(
      target, "POST", query,
      [self, context](const rest_api_result& result, const boost::property_tree::ptree&) {
        on_report(self, result, context);
      },
      tag_, 0, std::string(), rest_retry_policy(false));
}

void reporter_impl::on_report(const weak_self& self, const rest_api_result& result, const context_ptr& context) {
  const boost::shared_ptr<reporter_impl> owner = self.lock();
  if (!owner) return;
  boost::mutex::scoped_lock lock(owner->mutex_);
  owner->requests_.erase(context->id);
  if (!result.succeeded()) owner->log_error("on_report", result, *context);
}

void reporter_impl::log_error(const char* step, const rest_api_result& result, const report_context& context) {
  log_ << tag_ << " " << step << " (" << context.id << "), " << result.http_status << " - " << result.error << ", "
       << result.message << ", " << result.description << std::endl;
}

}  // namespace sarvel::core::detail
