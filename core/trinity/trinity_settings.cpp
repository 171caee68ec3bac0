// What the index leaves out: the core's exclusion pattern and the user's
// selective-sync rules, asked through the core's own objects.
#include "core/state/sync_settings.hpp"
#include "core/tasks/default_exclusion.hpp"
#include "core/trinity/trinity.hpp"

namespace sarvel::core::detail {

bool trinity::is_excluded(const boost::filesystem::path& p, bool is_directory) const {
  return exclusion_regex && exclusion_regex->matches(p, is_directory);
}

bool trinity::is_url_excluded_entirely(const_iterator entry) const {
  return settings && entry != store.end() && settings->is_url_fully_excluded(cloud_url(entry), false);
}

}  // namespace sarvel::core::detail
