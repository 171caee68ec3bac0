// The user's feed: one JSON document a notice.
#include "win/SarvelUploader/ui/toolkit/balloon_listeners.hpp"

#include "core/protocol/bounded_json.hpp"
#include "core/util/text.hpp"
#include "win/SarvelUploader/settings/settings.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/ui/toolkit/balloon_displayer.hpp"
#include "win/SarvelUploader/ui/toolkit/main_frame_registry.hpp"
#include "win/SarvelUploader/util/gui_log.hpp"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <sstream>
#include <stdexcept>

using sarvel::core::detail::utf8_to_wide;

namespace {

constexpr std::int32_t GroupOther = 1, GroupComments = 2, GroupLikes = 3, GroupAutoUpload = 4, GroupSharedFolders = 5;

// Case does not matter. An unknown or empty name falls into GroupOther and so obeys the Default
// switch.
std::int32_t GroupOf(const std::string& text) {
  if (boost::iequals(text, "comments")) return GroupComments;
  if (boost::iequals(text, "likes")) return GroupLikes;
  if (boost::iequals(text, "autoupload")) return GroupAutoUpload;
  if (boost::iequals(text, "common_folders")) return GroupSharedFolders;
  return GroupOther;
}

// A missing icon and an unknown one differ: the first gives 0, no large icon, the second the
// general icon 407. "Reply" gives 406.
std::uint32_t IconOf(const boost::optional<std::string>& text) {
  if (!text) return 0;
  if (boost::iequals(*text, "comment")) return 403;
  if (boost::iequals(*text, "reply")) return 406;
  if (boost::iequals(*text, "like")) return 405;
  if (boost::iequals(*text, "dislike")) return 404;
  if (boost::iequals(*text, "autoupload")) return 402;
  return 407;
}

// False for the shared folders' group, which is never shown.
bool IsGroupWanted(std::int32_t group) {
  const Settings::NotificationsInfo& notifications = Settings::SettingsManager::Instance().Notifications;
  switch (group) {
    case GroupComments: return notifications.RivuleComment.Get();
    case GroupLikes: return notifications.RivuleLikes.Get();
    case GroupAutoUpload: return notifications.RivuleAutoUpload.Get();
    case GroupSharedFolders: return false;
    default: return notifications.Default.Get();
  }
}

// A member that must hold a text: a member with children (an object or an array) does not.
std::string TextOf(const boost::property_tree::ptree& node, const std::string& path) {
  // A missing member throws here, just as one with children does below, and the caller's single
  // handler covers both.
  const boost::property_tree::ptree& child = node.get_child(path);
  if (!child.empty()) throw std::runtime_error("not a text: " + path);
  return child.data();
}

}  // namespace

// Turns one document into a FeedBalloon and passes it on only when every needed member was read. A
// notice that is malformed at some point is logged and dropped whole, so no half-filled balloon is
// shown.
void CBalloonDisplayerRivuleListener::OnRivuleNotification(const std::string& json) {
  Logging::WriteGuiLogLine("Rivule notification is received.");
  boost::property_tree::ptree document;
  try {
    // Refuses a document nested deeper than the reader's recursion can take.
    sarvel::core::detail::read_bounded_json(json, document);
  } catch (const std::exception&) {
    Logging::WriteGuiLogLine("Rivule notification json cannot be read.");
    return;
  }
  const auto root = document.get_child_optional("root");
  if (!root) return;
  FeedBalloon feed;
  try {
    // Another tag is a different kind of notice and is left without a log line; a missing tag
    // throws and is logged as bad.
    if (TextOf(*root, "tag") != "notification_web_desktop_v1") return;
    const boost::property_tree::ptree& parameters = root->get_child("parameters");
    if (parameters.empty()) throw std::runtime_error("no parameters");
    // The group is optional: when absent it reads as empty text and becomes GroupOther.
    feed.group = GroupOf(parameters.get<std::string>("group_type", std::string()));
    // Checked before the texts are read, so a muted notice is dropped without looking at its link
    // or titles.
    if (!IsGroupWanted(feed.group)) {
      Logging::WriteGuiLogLine("Rivule notification has prohibited group type.");
      return;
    }
    const std::string language = GetApplicationLanguage();
    const auto icon = parameters.get_child_optional("icon");
    // The icon may be absent, but when present it must be a text; an object or array there rejects
    // the notice.
    feed.iconResourceId = IconOf(icon ? boost::optional<std::string>(TextOf(parameters, "icon")) : boost::none);
    feed.link = utf8_to_wide(TextOf(parameters, "link"));
    // There is no fallback language: a notice without a title or text in the application's
    // language throws and is dropped.
    feed.title = utf8_to_wide(TextOf(parameters.get_child("titles"), language));
    feed.text = utf8_to_wide(TextOf(parameters.get_child("texts"), language));
  } catch (const std::exception&) {
    Logging::WriteGuiLogLine("Bad Rivule notification json");
    return;
  }
  ShowFeedBalloon(feed);
}

void CBalloonDisplayerRivuleListener::ShowFeedBalloon(const FeedBalloon& feed) {
  if (MainFrameRegistry::Get().empty()) return;
  // The event for groups without a case of their own. Click events are one higher, so a notice
  // about likes counts 20236 when shown and 20237 when clicked.
  std::int32_t shown = 20240;
  switch (feed.group) {
    case GroupComments: shown = 20234; break;
    case GroupLikes: shown = 20236; break;
    case GroupAutoUpload: shown = 20238; break;
    default: break;
  }
  auto balloon = CBalloonInfo::Make(feed.title, feed.text, shown, shown + 1, feed.iconResourceId);
  // The server's link: only a web address is opened.
  const std::wstring link = feed.link;
  // The action holds its own copy of the link, since the feed data does not last until a click.
  balloon->onClick = [link] { Balloons::OpenLink(link); };
  displayer_->ShowOrQueue(balloon);
}
