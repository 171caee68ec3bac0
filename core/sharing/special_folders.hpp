#pragma once
// The special folder table: the downloads, photo-stream and screenshots
// folders of the sync root, known by cloud name and by file identity.
#include "core/engine/core_impl.hpp"
#include "core/fs/file_identity.hpp"

#include <boost/multi_index/hashed_index.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/tag.hpp>
#include <boost/multi_index_container.hpp>

#include <cstdint>
#include <string>

namespace sarvel::core::detail {

struct core_impl::local_special_url {
  std::int32_t kind = 0;  // 1 downloads, 2 photo stream, 3 screenshots
  std::string url;        // the folder's cloud name; empty: only its identity is remembered
  file_id inode;          // all zero while the folder is not on disk
  bool customized = false;
  bool safe = false;
};

struct special_type_tag {};
struct special_url_tag {};
struct special_inode_tag {};

struct core_impl::special_folder_table
    : boost::multi_index_container<
          core_impl::local_special_url,
          boost::multi_index::indexed_by<
              boost::multi_index::ordered_non_unique<
                  boost::multi_index::tag<special_type_tag>,
                  boost::multi_index::member<core_impl::local_special_url, std::int32_t,
                                             &core_impl::local_special_url::kind>>,
              boost::multi_index::ordered_non_unique<
                  boost::multi_index::tag<special_url_tag>,
                  boost::multi_index::member<core_impl::local_special_url, std::string,
                                             &core_impl::local_special_url::url>>,
              boost::multi_index::hashed_non_unique<
                  boost::multi_index::tag<special_inode_tag>,
                  boost::multi_index::member<core_impl::local_special_url, file_id, &core_impl::local_special_url::inode>,
                  file_id_hash>>> {};

struct core_impl::system_folder {
  std::int32_t kind = 0;
  std::string url;
  bool classifies = false;  // counts as special for the path classification (photo stream only)
};

struct system_kind_tag {};

struct core_impl::system_folder_list
    : boost::multi_index_container<
          core_impl::system_folder,
          boost::multi_index::indexed_by<
              boost::multi_index::ordered_non_unique<
                  boost::multi_index::tag<special_url_tag>,
                  boost::multi_index::member<core_impl::system_folder, std::string, &core_impl::system_folder::url>>,
              boost::multi_index::ordered_non_unique<
                  boost::multi_index::tag<system_kind_tag>,
                  boost::multi_index::member<core_impl::system_folder, std::int32_t,
                                             &core_impl::system_folder::kind>>>> {};

// A special folder's cloud name must be one plain top-level name that Windows
// accepts unchanged: a server value or a stored one with "/", "\", "..", a
// device name or a control character would steer renames outside the folder.
bool is_special_folder_name(const std::string& utf8);

}  // namespace sarvel::core::detail
