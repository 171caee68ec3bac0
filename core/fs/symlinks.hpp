#pragma once
// Where symbolic links and junctions point: the final target of a path with
// every link along it resolved, and the raw target of one link.
#include <boost/filesystem/path.hpp>
#include <boost/system/error_code.hpp>

namespace sarvel::core::detail {

struct symlink_resolution {
  boost::filesystem::path input;
  boost::filesystem::path resolved;
};

// Hops allowed per path level; more means a cycle.
constexpr int max_link_hops = 32;

bool resolve_symlinks(symlink_resolution& resolution, const boost::filesystem::path& p,
                      boost::system::error_code& error);
bool resolve_symlinks_of(symlink_resolution& resolution, const boost::filesystem::path& p);
bool resolve_link_chain(boost::filesystem::path& resolved, const boost::filesystem::path& p,
                        boost::system::error_code& error);
// The print name the link stores; empty when p is not a link or cannot be read.
boost::filesystem::path read_link_target(const boost::filesystem::path& p);

}  // namespace sarvel::core::detail
