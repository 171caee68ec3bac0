// Least shape of the data-folder test until the engine's construction lands it.
#include "core/engine/core_impl.hpp"

namespace sarvel::core::detail {

// The name alone proves nothing: a prefix ending in the data folder's name counts when its file id
// equals that of the real data folder. For a/NAME/b, with NAME as that name, the prefix looked up
// is a/NAME.
bool core_impl::is_in_data_folder(const boost::filesystem::path& path) const {
  const boost::filesystem::path name(data_folder_name());
  // A plain text search first spares paths without the name any file lookup.
  if (path.native().find(name.native()) == std::wstring::npos) return false;
  boost::system::error_code error;
  const file_record data(error, local_path(name), false);
  if (error || data.kind() != kind_directory) return false;
  boost::filesystem::path prefix;
  for (const auto& element : path) {
    prefix /= element;
    if (element.native() != name.native()) continue;
    boost::system::error_code read_error;
    const file_record here(read_error, local_path(prefix), false);
    if (!read_error && here.id == data.id) return true;
  }
  return false;
}

}  // namespace sarvel::core::detail
