#pragma once
// The cache of the two common DataSync databases that carry the service's
// configuration of the client and its lists of content to restore.
#include "core/util/event_source.hpp"

#include <boost/filesystem/path.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace sarvel::core::detail {

class common_db;
class rest_api_stub;

struct restore_entry {
  std::string md5;
  std::string sha256;
  std::int64_t size = 0;
};

// Listeners get the cache itself when an update cycle ends.
class common_db : public event_source_base<boost::function<void(const boost::shared_ptr<common_db>&)>,
                                           boost::shared_ptr<common_db>> {
public:
  static boost::shared_ptr<common_db> create(boost::shared_ptr<rest_api_stub> stub, boost::asio::io_service& io,
                                             std::ostream& log);

  virtual ~common_db() = default;
  // A push notice of a database's new revision; starts a cycle unless one runs.
  virtual void on_database_revision(const std::string& id, std::int32_t revision) = 0;
  virtual void refresh() = 0;
  virtual std::vector<restore_entry> restore_entries() = 0;
  // Text fields of the platform's and the common configuration records;
  // `mode` "test" reads the test collection.
  virtual std::map<std::string, std::string> configuration(const std::string& mode) = 0;
  // Writes "~db_common" when a database advanced since the last save or load;
  // false when nothing was written.
  virtual bool save(const boost::filesystem::path& path) = 0;
  // Reads the file once, before anything was saved; a missing file changes
  // nothing. A damaged one throws (the archive's or the JSON reader's error).
  virtual void load(const boost::filesystem::path& path) = 0;
  // After a start-up that failed past the load: forget what was not loaded.
  virtual void discard_unloaded() = 0;
  virtual std::string file_name() const = 0;

protected:
  explicit common_db(boost::asio::io_service& io) : event_source_base(io) {}
};

}  // namespace sarvel::core::detail
