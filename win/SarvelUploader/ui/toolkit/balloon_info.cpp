/*
 * Builds tray balloons with their default expiry, compares them for de-duplication and frees the
 * icon handle they own.
 */
#include "win/SarvelUploader/ui/toolkit/balloon_info.hpp"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/make_shared.hpp>

boost::shared_ptr<CBalloonInfo> CBalloonInfo::Make(const std::wstring& title, const std::wstring& text,
                                                   std::int32_t shownEventId, std::int32_t clickEventId,
                                                   std::uint32_t iconResourceId) {
  auto balloon = boost::make_shared<CBalloonInfo>();
  balloon->title = title;
  balloon->text = text;
  balloon->shownEventId = shownEventId;
  balloon->clickEventId = clickEventId;
  balloon->iconResourceId = iconResourceId;
  // Short on purpose of the queue: a balloon that must outlast a wait for the 10-second timer
  // needs a later expiry from its producer.
  balloon->expiry = boost::posix_time::microsec_clock::universal_time() + boost::posix_time::seconds(2);
  return balloon;
}

CBalloonInfo::~CBalloonInfo() {
  if (icon) ::DestroyIcon(icon);
}

bool CBalloonInfo::IsSameAs(const CBalloonInfo& other) const { return text == other.text && title == other.title; }
