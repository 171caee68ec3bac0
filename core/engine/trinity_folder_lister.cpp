#include "core/engine/trinity_folder_lister.hpp"

#include "core/trinity/trinity_listing.hpp"

#include <boost/make_shared.hpp>

namespace sarvel::core::detail {

void trinity_folder_lister::list(const boost::filesystem::path& folder, completion done) {
  // The listing lives until its completion has run; the holder is emptied
  // there so that the listing and its stored completion do not keep each other.
  auto holder = boost::make_shared<boost::shared_ptr<trinity_listing>>(boost::make_shared<trinity_listing>(io_, log_));
  const boost::shared_ptr<trinity_listing> walk = *holder;
  walk->start(
      folder,
      [holder, done](const boost::system::error_code& error, const trinity_listing::result_type& result) {
        auto entries = boost::make_shared<preview_folder_lister::listing>();
        if (result) {
          entries->reserve(result->size());
          for (const auto& [name, item] : *result) {
            entry e;
            e.directory = item.record.kind() == kind_directory;
            e.size = item.record.size;
            entries->emplace_back(name, e);
          }
        }
        holder->reset();
        done(error, entries);
      },
      boost::filesystem::path());
}

}  // namespace sarvel::core::detail
