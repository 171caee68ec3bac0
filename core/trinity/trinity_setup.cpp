// The core's side of the index: binding the action callback.
#include "core/engine/core_impl.hpp"
#include "core/state/sync_settings.hpp"
#include "core/tasks/default_exclusion.hpp"

#include <boost/bind/bind.hpp>

namespace sarvel::core::detail {

void core_impl::setup_trinity() {
  action_callback = boost::bind(&core_impl::on_trinity_action, this, boost::weak_ptr<core_impl>(shared_from_this()),
                                boost::placeholders::_1, boost::placeholders::_2);
  trinity_index->set_action_callback(action_callback);
  trinity_index->local_record_observer =
      boost::bind(&core_impl::on_local_record_changed, this, boost::placeholders::_1, boost::placeholders::_2,
                  boost::placeholders::_3);
  share_exclusions_with_index();
  // Modified times and publication from REST answers reach the index's entries.
  cloud_attributes_hook = [this](const std::string& path, const boost::posix_time::ptime& modified, bool published,
                                 const std::string& revision, bool quiet) {
    return trinity_index->mark_item(path, modified, published, revision, quiet);
  };
  recent_list_notify_hook = [this] { trinity_index->notify_item_cache(); };
  setup_listing_hooks();
  bind_state_file_hooks();
}

void core_impl::share_exclusions_with_index() {
  trinity_index->settings = settings;
  trinity_index->set_exclusion_regex(exclusion_pattern);
  if (user_exclusion_list) trinity_index->set_user_exclusions(user_exclusion_list);
}

}  // namespace sarvel::core::detail
