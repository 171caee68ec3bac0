#pragma once
// The consumers of the push channel's messages: the notifications of the
// DataSync databases and the share events. Least shapes: each keeps the
// engine it will report to; reading the messages comes with the channel.
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

namespace sarvel::core::detail {

class core_impl;

class event_visitor {
public:
  virtual ~event_visitor() = default;
};

class subscription_handler {
public:
  virtual ~subscription_handler() = default;
};

// Held weakly: the channel may outlive the engine's last owner.
class push_notification_handler : public subscription_handler {
public:
  push_notification_handler(const boost::shared_ptr<core_impl>& engine, bool flag);

  boost::weak_ptr<core_impl> engine;
  bool flag = false;
};

class share_events_handler : public subscription_handler {
public:
  share_events_handler(const boost::shared_ptr<core_impl>& engine, bool flag);

  boost::weak_ptr<core_impl> engine;
  bool flag = false;
};

}  // namespace sarvel::core::detail
