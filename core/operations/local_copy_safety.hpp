#pragma once
// Whether removing a local copy loses nothing: what the index alone can say,
// and the disk record a file must still have.
#include "core/fs/file_identity.hpp"
#include "core/trinity/trinity_item.hpp"

namespace sarvel::core::detail {

struct local_copy_verdict {
  enum kind_type { keep, remove, compare } kind = keep;
  // For compare: the synced record the disk must still show.
  file_record synced;
};

// The index's part of the test; a file that passes it still has to match on disk.
local_copy_verdict local_copy_index_verdict(const trinity_item& item, bool is_directory);
// The disk's part: true when the record just read allows the removal.
bool local_copy_disk_matches(const local_copy_verdict& verdict, const file_record& now);

}  // namespace sarvel::core::detail
