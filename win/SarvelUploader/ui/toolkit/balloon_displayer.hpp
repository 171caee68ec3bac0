#pragma once
// Stands for the tray's balloon displayer until the toolkit builds the tray:
// it records what it was asked to show and shows nothing.
#include "win/SarvelUploader/ui/toolkit/balloon_info.hpp"

#include <boost/shared_ptr.hpp>

#include <string>
#include <vector>

namespace sarvel::core::detail {
class rest_api_result;
}

class BalloonDisplayer {
public:
  struct LinkBalloon {
    bool published = false;
    std::wstring link;
    bool file = false;
  };

  void ShowOrQueue(const boost::shared_ptr<CBalloonInfo>& balloon) { balloons_.push_back(balloon); }
  void ShowLinkPublished(const std::wstring& link, bool file) { links_.push_back(LinkBalloon{true, link, file}); }
  void ShowLinkFailed(const std::wstring& link, bool file, const sarvel::core::detail::rest_api_result& /*result*/) {
    links_.push_back(LinkBalloon{false, link, file});
  }
  // Balloons waiting to be shown (timer 3004 runs while there are).
  bool HasPending() const { return false; }

  const std::vector<boost::shared_ptr<CBalloonInfo>>& Balloons() const { return balloons_; }
  const std::vector<LinkBalloon>& LinkBalloons() const { return links_; }

private:
  std::vector<boost::shared_ptr<CBalloonInfo>> balloons_;
  std::vector<LinkBalloon> links_;
};
