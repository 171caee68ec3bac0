#pragma once
// One WebDAV exchange of a core task (PROPFIND, MKCOL, MOVE, DELETE, the link
// PROPFIND): the objects every step of the chain shares, and what the task
// sets to tell its chain from the others. The common steps live in
// operations_staged_steps.cpp; the task's own steps read the answer.
#include "core/engine/core_impl.hpp"
#include "core/http/http_message.hpp"

#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

namespace sarvel::core::detail {

class limited_text_sink;

// The operation a failure line names.
enum class staged_stage { request, body_send, response, receive };

struct core_impl::staged_exchange {
  typedef boost::shared_ptr<staged_exchange> pointer;
  typedef void (core_impl::*step)(const pointer&);
  typedef void (core_impl::*failure_step)(const pointer&, staged_stage);
  typedef void (core_impl::*answer_step)(const pointer&, long status);

  // Answer bodies read into memory stop here; more counts as a cut body.
  static constexpr std::size_t body_limit = 1024 * 1024;

  std::string key;
  boost::filesystem::path path;
  boost::filesystem::path destination;  // MOVE only
  bool special = false;                 // MKCOL of a special folder
  // The start of every line of the chain: an optional tag ("SYMLINK "), the
  // quoted path and the operation's text (" PROPFIND", " MKCOL", " MOVE to "
  // and the quoted destination...). Stage texts follow it.
  std::string line;
  // The stage text of the body read: " receive" or " response body".
  std::string receive_text = " receive";
  // A failed body read logs " receive failure" without the error text.
  bool receive_failure_plain = false;
  // A cancelled answer drops its connection instead of releasing it.
  bool forget_when_cancelled = false;
  // An answer head without a status is a network failure of the response step.
  bool no_status_fails = true;

  // The task's steps. `on_failure` is called after a network failure has
  // dropped the connection and been logged; unset, the failure is retried
  // (staged_retry). `on_exhausted` runs when a retry reached its limit.
  answer_step on_head = nullptr;  // an answer head arrived (error-free)
  answer_step on_body = nullptr;  // the body is in `body_text` (maybe cut)
  step on_sent = nullptr;         // the request line and headers went out
  failure_step on_failure = nullptr;
  failure_step on_exhausted = nullptr;

  boost::shared_ptr<request_context> request;
  sarvel::core::http::http_headers headers;
  std::shared_ptr<std::istringstream> body;  // null: no request body
  sarvel::core::http::http_headers response;
  boost::shared_ptr<limited_text_sink> sink;
  std::string body_text;
  bool body_cut = false;  // the body passed `body_limit`; `body_text` holds its start
};

}  // namespace sarvel::core::detail
