#pragma once
// Reads the texts of one push connection: pings, and service messages turned
// into typed events handed to the connection's handler face.
#include "core/push/push_event.hpp"
#include "core/push/subscription_handler.hpp"

#include <boost/function.hpp>
#include <boost/property_tree/ptree_fwd.hpp>

#include <map>
#include <string>
#include <vector>

namespace sarvel::websock {

class push_dispatcher_impl : public event::push_dispatcher {
public:
  typedef std::vector<boost::shared_ptr<event::base_event>> event_list;
  typedef boost::function<void(const boost::property_tree::ptree&, event_list&)> parser;

  // The handler outlives the dispatcher: it is the owning connection.
  explicit push_dispatcher_impl(subscription_handler* handler);

  // Throws the property tree's errors for texts that are not what the service sends.
  void dispatch(const std::string& text) override;

private:
  void parse_service_message(const boost::property_tree::ptree& payload, const std::string& service);
  void parse_diff(const boost::property_tree::ptree& payload, event::push& record);
  void parse_share(const boost::property_tree::ptree& payload, event::push& record);

  void parse_file_folder(const boost::property_tree::ptree& node, event_list& events, event::change_kind change);
  void parse_publication(const boost::property_tree::ptree& node, event_list& events,
                         event::publication_action action);
  void parse_log(const boost::property_tree::ptree& node, event_list& events);
  void parse_clean(const boost::property_tree::ptree& node, event_list& events);
  void parse_operation(const boost::property_tree::ptree& node, event_list& events);
  void parse_rivule(const boost::property_tree::ptree& node, event_list& events);
  template <class Event>
  void parse_sharing(const boost::property_tree::ptree& payload, event_list& events);

  std::map<std::string, parser> operation_parsers;
  std::map<std::string, parser> sharing_parsers;
  subscription_handler* handler;
};

}  // namespace sarvel::websock
