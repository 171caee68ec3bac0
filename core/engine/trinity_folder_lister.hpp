#pragma once
// The preview cleaner's folder listing, answered by the core's own local
// folder listing.
#include "core/managers/preview_cleaner.hpp"

#include <boost/asio/io_service.hpp>

#include <ostream>

namespace sarvel::core::detail {

class trinity_folder_lister : public preview_folder_lister {
public:
  trinity_folder_lister(boost::asio::io_service& io, std::ostream& log) : io_(io), log_(log) {}
  void list(const boost::filesystem::path& folder, completion done) override;

private:
  boost::asio::io_service& io_;
  std::ostream& log_;
};

}  // namespace sarvel::core::detail
