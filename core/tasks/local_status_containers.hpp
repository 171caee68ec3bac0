#pragma once
// The containers of the local status refresh and of the shadow copies.
#include "core/engine/core_impl.hpp"
#include "core/fs/path_rules.hpp"

#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/sequenced_index.hpp>
#include <boost/multi_index_container.hpp>

#include <map>

namespace sarvel::core::detail {

struct local_status_entry {
  boost::filesystem::path path;
  core_impl::local_status_request request;
};

struct local_status_by_arrival {};
struct local_status_by_path {};

struct core_impl::local_status_queue
    : boost::multi_index::multi_index_container<
          local_status_entry,
          boost::multi_index::indexed_by<
              boost::multi_index::sequenced<boost::multi_index::tag<local_status_by_arrival>>,
              boost::multi_index::ordered_unique<
                  boost::multi_index::tag<local_status_by_path>,
                  boost::multi_index::member<local_status_entry, boost::filesystem::path, &local_status_entry::path>,
                  path_less_nocase>>> {};

struct core_impl::shadow_entry {
  boost::filesystem::path shown_path;
  std::string holder_key;  // empty once released
  boost::filesystem::path source_path;
  file_id identity;
  boost::shared_ptr<timer> release_timer;
};

struct shadow_by_holder {};
struct shadow_by_identity {};
struct shadow_ahead;
struct shadow_removal;

struct core_impl::shadow_registry
    : boost::multi_index::multi_index_container<
          core_impl::shadow_entry,
          boost::multi_index::indexed_by<
              boost::multi_index::ordered_non_unique<
                  boost::multi_index::tag<shadow_by_holder>,
                  boost::multi_index::member<core_impl::shadow_entry, std::string, &core_impl::shadow_entry::holder_key>>,
              boost::multi_index::ordered_unique<
                  boost::multi_index::tag<shadow_by_identity>,
                  boost::multi_index::member<core_impl::shadow_entry, file_id, &core_impl::shadow_entry::identity>>>> {
  // File calls made ahead on the pool, for make_shadow within one locked step.
  boost::shared_ptr<shadow_ahead> ahead;
  // Links being removed on the pool, by identity.
  std::map<file_id, boost::shared_ptr<shadow_removal>> removing;
};

}  // namespace sarvel::core::detail
