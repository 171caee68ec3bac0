// The public link query: where an upload publishes the item itself, a
// PROPFIND of "public_url" after the upload fetches the link the server made.
#include "core/engine/core_impl.hpp"

#include "core/logging/log_stream.hpp"
#include "core/operations/staged_exchange.hpp"
#include "core/sharing/public_link_answer.hpp"
#include "core/sharing/staged_public_link.hpp"
#include "core/tasks/task_containers.hpp"
#include "core/tasks/task_kinds.hpp"

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

namespace sarvel::core::detail {

namespace {

const char* const public_url_propfind_body =
    "<?xml version=\"1.0\"?><propfind xmlns=\"DAV:\"><prop><public_url xmlns=\"urn:quorin:disk:meta\"/></prop>"
    "</propfind>";

}  // namespace

boost::shared_ptr<core_impl::share_query_task> core_impl::share_query_task_by_key(const std::string& key) const {
  const auto t = find_task(key);
  if (!t || t->kind() != share_query_task::kind_tag()) return boost::shared_ptr<share_query_task>();
  return boost::static_pointer_cast<share_query_task>(t);
}

std::string core_impl::queue_share_query_task(const boost::shared_ptr<share_query_task>& t) {
  return queue_task_with_completion(t, share_task_completion(t->path(), t->callbacks, true));
}

bool core_impl::set_publish_pending(share_query_task& t) {
  const bool was = t.flag != 0;
  t.flag = 1;
  return was;
}

bool core_impl::request_public_url_query(const boost::filesystem::path& path) {
  const std::string share_key = share_task_key(path);
  const std::string query_key = share_query_task_key(path);
  const auto share = share_task_by_key(share_key);
  if (!share) {
    const auto query = share_query_task_by_key(query_key);
    return query && query->flag != 0;
  }
  const auto adapted = boost::make_shared<std::list<share_callback>>();
  for (const share_callback& callback : *share->callbacks) {
    const share_callback wrapped = adapt_share_callback(callback);
    if (wrapped) adapted->push_back(wrapped);
  }
  if (const auto query = share_query_task_by_key(query_key)) {
    set_publish_pending(*query);
    query->append(adapted);
  } else if (find_task(query_key)) {
    return false;
  } else {
    queue_share_query_task(boost::make_shared<share_query_task>(boost::make_shared<start_function>(start_share_query),
                                                                query_key, path, adapted, 1));
    add_path_dependencies(share_key, query_key, false);
  }
  // The receivers now wait on the query; the share task tells them nothing.
  share->clear();
  end_task(share_key, 2);
  return true;
}

void core_impl::query_public_url(const std::string& key, const boost::filesystem::path& path) {
  const auto t = share_query_task_by_key(key);
  if (!t) return;
  if (queue_fallback_task(key)) return;
  // The link is asked for after the upload that publishes the item.
  if (wait_for_path_transfers(key, path)) return;
  const std::string url = request_url(path, false);
  if (url.empty()) {
    log << quote(path) << " share PROPFIND invalid UNICODE code point" << std::endl;
    notify_share_query_result(t->callbacks, path, 4, std::string());
    end_task(key, 2);
    return;
  }
  const auto x = new_staged_exchange(key, path, quote(path) + " share PROPFIND");
  if (!x) return;
  x->headers.emplace("Depth", "0");
  set_staged_body(x, public_url_propfind_body);
  x->receive_text = " response body";
  x->forget_when_cancelled = true;
  x->on_head = &core_impl::on_public_url_response;
  x->on_body = &core_impl::on_public_url_result;
  x->on_exhausted = &core_impl::on_public_url_exhausted;
  send_staged(x, "PROPFIND", url, boost::posix_time::seconds(30));
  log << quote(path) << " share PROPFIND" << std::endl;
}

void core_impl::on_public_url_exhausted(const boost::shared_ptr<staged_exchange>& x, staged_stage) {
  if (const auto t = share_query_task_by_key(x->key)) notify_share_query_result(t->callbacks, x->path, 4, std::string());
  end_task(x->key, 2);
}

void core_impl::on_public_url_response(const boost::shared_ptr<staged_exchange>& x, long status) {
  if (status == 207) return read_staged_body(x, status);
  release_staged_request(x);
  log << quote(x->path) << " share PROPFIND " << http_status_text(static_cast<std::int32_t>(status)) << std::endl;
  const std::int32_t code = status == 401 || status == 403 ? 3 : status == 404 ? 2 : 4;
  if (const auto t = share_query_task_by_key(x->key)) notify_share_query_result(t->callbacks, x->path, code, std::string());
  end_task(x->key, 0);
}

void core_impl::on_public_url_result(const boost::shared_ptr<staged_exchange>& x, long) {
  public_link_answer found;
  std::string link;
  if (!read_staged_public_link(*this, x, "share PROPFIND", found, link)) return;
  const auto t = share_query_task_by_key(x->key);
  const share_callback_list callbacks = t ? t->callbacks : share_callback_list();
  if (found == public_link_answer::no_link) {
    log << quote(x->path) << " share PROPFIND OK / private" << std::endl;
    notify_share_query_result(callbacks, x->path, 1, std::string());
  } else if (found == public_link_answer::link && usable_public_link(link)) {
    log << quote(x->path) << " share PROPFIND OK \"" << link << "\"" << std::endl;
    notify_share_query_result(callbacks, x->path, 0, link);
  } else {
    // No answer for the item, or a link the shell must not be handed.
    log << quote(x->path) << " share PROPFIND invalid response" << std::endl;
    notify_share_query_result(callbacks, x->path, 4, std::string());
  }
  end_task(x->key, 0);
}

}  // namespace sarvel::core::detail
