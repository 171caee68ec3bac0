/*
 * Turns each text of a push connection into calls on the handler: a ping becomes on_ping, and a
 * service message becomes on_text followed by at most one on_push. The constructor fills two
 * tables that map type names to bound parse methods; dispatch unwraps the envelope, picks a branch
 * by service and root tag, and the chosen parsers append typed events to one push record. Unknown
 * names and missing optional fields are skipped, while malformed JSON or a missing required child
 * throws out of dispatch before on_push is reached.
 */
#include "core/push/push_dispatcher.hpp"

#include <boost/algorithm/string/erase.hpp>
#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>
#include <boost/optional.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <cstdint>
#include <limits>
#include <sstream>

namespace sarvel::websock {

namespace pt = boost::property_tree;

namespace {

// Used twice per service message: for the envelope, then for the JSON text carried inside it.
// Malformed text, an empty one included, throws json_parser_error, which nothing here catches.
pt::ptree parse_json(const std::string& text) {
  std::istringstream in(text);
  pt::ptree tree;
  pt::read_json(in, tree);
  return tree;
}

// Numbers arrive as JSON numbers or as texts; anything that does not convert
// into the 32-bit range counts as absent.
boost::optional<std::int32_t> read_int32(const pt::ptree& node, const std::string& path) {
  // The property tree stores every JSON scalar as text, so 5 and "5" read the same here. A JSON
  // null is stored as the word null and fails the conversion below.
  const auto text = node.get_optional<std::string>(path);
  if (!text || text->empty()) return boost::none;
  std::size_t used = 0;
  long long value = 0;
  try {
    // Parsed as long long so that a value just outside 32 bits is still read and can be
    // range-checked: 3000000000 converts here and is rejected below. Text without leading digits,
    // or too large even for long long, throws and counts as absent.
    value = std::stoll(*text, &used);
  } catch (const std::exception&) {
    return boost::none;
  }
  // stoll stops at the first character it can't use, so "12.5" gives 12 with used = 2 against a
  // size of 4. Comparing the two rejects such partial numbers.
  if (used != text->size() || value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max())
    return boost::none;
  return static_cast<std::int32_t>(value);
}

// Negative values count as absent too, so callers can use -1 or 0 as their own fallback.
boost::optional<std::int32_t> read_unsigned(const pt::ptree& node, const std::string& path) {
  const auto value = read_int32(node, path);
  if (!value || *value < 0) return boost::none;
  return value;
}

// A missing field and an empty one look the same to the caller; use get_optional where the
// difference matters.
std::string read_text(const pt::ptree& node, const std::string& path) {
  return node.get<std::string>(path, std::string());
}

event::resource_kind resource_of(const pt::ptree& node) {
  const std::string type = read_text(node, "resource_type");
  if (type == "file") return event::file;
  if (type == "dir") return event::dir;
  return event::other;
}

event::addressee_kind addressee_of(const std::string& text) {
  if (text == "actor") return event::actor;
  if (text == "owner") return event::owner;
  if (text == "user") return event::user;
  return event::none;
}

}  // namespace

// The bound parsers hold this as a raw pointer, so a copied dispatcher would still call into the
// original one.
push_dispatcher_impl::push_dispatcher_impl(subscription_handler* handler_value) : handler(handler_value) {
  using boost::placeholders::_1;
  using boost::placeholders::_2;
  // The first argument is the node, the second the event list. The change kind is bound here,
  // which lets one method serve three type names.
  operation_parsers["new"] = boost::bind(&push_dispatcher_impl::parse_file_folder, this, _1, _2, event::created);
  operation_parsers["deleted"] = boost::bind(&push_dispatcher_impl::parse_file_folder, this, _1, _2, event::deleted);
  operation_parsers["changed"] = boost::bind(&push_dispatcher_impl::parse_file_folder, this, _1, _2, event::changed);
  operation_parsers["published"] =
      boost::bind(&push_dispatcher_impl::parse_publication, this, _1, _2, event::published);
  operation_parsers["unpublished"] =
      boost::bind(&push_dispatcher_impl::parse_publication, this, _1, _2, event::unpublished);
  operation_parsers["log"] = boost::bind(&push_dispatcher_impl::parse_log, this, _1, _2);
  operation_parsers["clean"] = boost::bind(&push_dispatcher_impl::parse_clean, this, _1, _2);
  // This entry and the notification_web_desktop_v1 one are also called through operator[] by root
  // tag. They must stay registered: operator[] would insert an empty function for a missing name,
  // and calling that throws.
  operation_parsers["operation"] = boost::bind(&push_dispatcher_impl::parse_operation, this, _1, _2);
  operation_parsers["notification_web_desktop_v1"] = boost::bind(&push_dispatcher_impl::parse_rivule, this, _1, _2);

  sharing_parsers["invite_new"] = boost::bind(&push_dispatcher_impl::parse_sharing<event::invite_new_event>, this, _1, _2);
  sharing_parsers["invite_removed"] =
      boost::bind(&push_dispatcher_impl::parse_sharing<event::invite_removed_event>, this, _1, _2);
  sharing_parsers["invite_rejected"] =
      boost::bind(&push_dispatcher_impl::parse_sharing<event::invite_rejected_event>, this, _1, _2);
  sharing_parsers["invite_approved"] =
      boost::bind(&push_dispatcher_impl::parse_sharing<event::invite_approved_event>, this, _1, _2);
  sharing_parsers["user_has_left"] =
      boost::bind(&push_dispatcher_impl::parse_sharing<event::user_has_left_event>, this, _1, _2);
  sharing_parsers["user_was_banned"] =
      boost::bind(&push_dispatcher_impl::parse_sharing<event::user_was_banned_event>, this, _1, _2);
  sharing_parsers["rights_changed"] =
      boost::bind(&push_dispatcher_impl::parse_sharing<event::rights_changed_event>, this, _1, _2);
  sharing_parsers["folder_unshared"] =
      boost::bind(&push_dispatcher_impl::parse_sharing<event::folder_unshared_event>, this, _1, _2);
}

void push_dispatcher_impl::dispatch(const std::string& text) {
  const pt::ptree message = parse_json(text);
  const auto operation = message.get_optional<std::string>("operation");
  if (!operation) return;
  if (*operation == "ping") {
    const auto interval = read_unsigned(message, "server-interval-sec");
    // An interval that is missing, negative or not a number reaches the handler as -1.
    handler->on_ping(interval ? *interval : -1);
    return;
  }
  const auto payload = message.get_optional<std::string>("message");
  const auto service = message.get_optional<std::string>("service");
  if (!payload || !service) return;
  // The handler gets the raw payload before it is parsed, so it sees the text even when parsing
  // then throws.
  handler->on_text(*payload);
  parse_service_message(parse_json(*payload), *service);
}

void push_dispatcher_impl::parse_service_message(const pt::ptree& payload, const std::string& service) {
  const auto record = boost::make_shared<event::push>();
  if (service == "datasync" || service == "datasync-broadcast") {
    const auto database = payload.get_optional<std::string>("database_id");
    const auto context = payload.get_optional<std::string>("context");
    const auto revision = read_int32(payload, "revision");
    // A revision message lacking a field, or with a context other than "app", ends here without an
    // on_push call.
    if (!database || !context || !revision || *context != "app") return;
    const auto e = boost::make_shared<event::datatsync_database_revision_event>();
    e->service = service;
    e->database_id = *database;
    e->revision = *revision;
    record->events.push_back(e);
  } else if (service == "disk-json" || service == "disk-notifier") {
    // Dots separate levels in a property tree path, so this reads the tag inside the root object.
    const auto tag = payload.get_optional<std::string>("root.tag");
    if (!tag) return;
    if (*tag == "share")
      parse_share(payload, *record);
    else if (*tag == "diff")
      parse_diff(payload, *record);
    else if (*tag == "operation")
      operation_parsers["operation"](payload, record->events);
    else if (*tag == "notification_web_desktop_v1")
      operation_parsers["notification_web_desktop_v1"](payload, record->events);
  }
  // An unknown service, tag or type still gets here, so handlers must accept a push with no
  // events.
  handler->on_push(record);
}

void push_dispatcher_impl::parse_diff(const pt::ptree& payload, event::push& record) {
  if (const auto committer = payload.get_optional<std::string>("root.parameters.committer_username"))
    record.committer_username = *committer;
  // Events keep the order of the values list. A payload without that list throws, and the whole
  // push is dropped.
  for (const auto& item : payload.get_child("values")) {
    const auto tag = item.second.get_optional<std::string>("tag");
    if (!tag || *tag != "op") continue;
    // Read after the tag check, so only "op" items need a parameters child; one without it throws.
    const pt::ptree& parameters = item.second.get_child("parameters");
    const auto type = parameters.get_optional<std::string>("type");
    if (!type || !parameters.get_optional<std::string>("key")) continue;
    const auto found = operation_parsers.find(*type);
    if (found != operation_parsers.end()) found->second(parameters, record.events);
  }
}

void push_dispatcher_impl::parse_share(const pt::ptree& payload, event::push& record) {
  const auto type = payload.get_optional<std::string>("root.parameters.type");
  if (!type) return;
  const auto found = sharing_parsers.find(*type);
  if (found != sharing_parsers.end()) found->second(payload, record.events);
}

void push_dispatcher_impl::parse_file_folder(const pt::ptree& node, event_list& events, event::change_kind change) {
  const auto e = boost::make_shared<event::file_folder_event>();
  e->change = change;
  e->resource_type = resource_of(node);
  e->key = read_text(node, "key");
  e->fid = read_text(node, "fid");
  events.push_back(e);
}

void push_dispatcher_impl::parse_publication(const pt::ptree& node, event_list& events,
                                             event::publication_action action) {
  const auto e = boost::make_shared<event::publication_event>();
  e->change = event::publication;
  e->action = action;
  e->key = read_text(node, "key");
  e->fid = read_text(node, "fid");
  events.push_back(e);
}

void push_dispatcher_impl::parse_log(const pt::ptree&, event_list& events) {
  events.push_back(boost::make_shared<event::log_event>());
}

void push_dispatcher_impl::parse_clean(const pt::ptree&, event_list& events) {
  events.push_back(boost::make_shared<event::trash_clean_event>());
}

void push_dispatcher_impl::parse_operation(const pt::ptree& node, event_list& events) {
  const auto e = boost::make_shared<event::operation_event>();
  e->type = 0;
  // The path starts at root because this parser receives the whole payload, unlike the diff
  // parsers, which receive one item's parameters.
  e->oid = read_text(node, "root.parameters.oid");
  events.push_back(e);
}

void push_dispatcher_impl::parse_rivule(const pt::ptree& node, event_list& events) {
  std::ostringstream out;
  // The tree is written back as JSON in compact form, with numbers and booleans as quoted strings,
  // since the tree keeps no types. The writer ends with a newline, which the erasing below
  // removes; line breaks inside values are escaped and survive.
  pt::write_json(out, node, false);
  std::string text = out.str();
  boost::algorithm::erase_all(text, "\r");
  boost::algorithm::erase_all(text, "\n");
  const auto e = boost::make_shared<event::rivule_notification_event>();
  e->text = text;
  events.push_back(e);
}

// One body serves the eight sharing events, which all have an addressee, owner and folder. Fields
// absent from the payload keep the event's defaults, and if a tag repeats, the later item
// overwrites the earlier.
template <class Event>
void push_dispatcher_impl::parse_sharing(const pt::ptree& payload, event_list& events) {
  const auto e = boost::make_shared<Event>();
  e->addressee = addressee_of(read_text(payload, "root.parameters.for"));
  for (const auto& item : payload.get_child("values")) {
    const auto tag = item.second.get_optional<std::string>("tag");
    if (!tag) continue;
    const pt::ptree& parameters = item.second.get_child("parameters");
    if (*tag == "owner") {
      if (const auto v = parameters.get_optional<std::string>("name")) e->owner.name = *v;
      if (const auto v = parameters.get_optional<std::string>("uid")) e->owner.uid = *v;
    } else if (*tag == "folder") {
      if (const auto v = parameters.get_optional<std::string>("name")) e->folder.name = *v;
      if (const auto v = parameters.get_optional<std::string>("hash")) e->folder.hash = *v;
      // Rights that are present but unreadable or negative, such as "-3", become 0; absent rights
      // leave the default untouched.
      if (parameters.get_optional<std::string>("rights")) e->folder.rights = read_unsigned(parameters, "rights").value_or(0);
      if (const auto v = parameters.get_optional<std::string>("gid")) e->folder.gid = *v;
      if (const auto v = parameters.get_optional<std::string>("path")) e->folder.path = *v;
    }
  }
  // Added even when no owner or folder item was found, so consumers may see empty names and paths.
  events.push_back(e);
}

}  // namespace sarvel::websock
