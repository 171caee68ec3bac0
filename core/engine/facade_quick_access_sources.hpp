#pragma once
// The facade as the quick-access manager reads it: its cloud listing and its
// recent list. Held weakly, so the manager never keeps the facade alive.
#include "core/managers/quick_access_item_manager.hpp"

#include <boost/weak_ptr.hpp>

namespace sarvel::core::detail {

class core_application;

class facade_quick_access_sources : public quick_access_sources {
public:
  explicit facade_quick_access_sources(const boost::weak_ptr<core_application>& facade) : facade_(facade) {}

  boost::shared_ptr<detail::directory_contents_getter> directory_contents_getter() const override;
  boost::shared_ptr<recent_list> path_item_cache() const override;

private:
  boost::weak_ptr<core_application> facade_;
};

}  // namespace sarvel::core::detail
