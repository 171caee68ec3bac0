#pragma once
// The emulator's DataSync service: application databases of records with
// typed fields, a revision raised by every change, and the deltas kept since
// a base revision, served as snapshots and deltas pages.
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sarvel::test {

// A typed field value as the service writes it: {"type": T, T: member}.
struct datasync_value {
  std::string type;
  std::string member_json;  // JSON text of the member named after the type; empty: no member

  static datasync_value string(const std::string& text);
  static datasync_value integer(std::int64_t n);
  static datasync_value real(double x);
  static datasync_value boolean(bool b);
  // "null", "nan", "inf", "ninf": the type alone.
  static datasync_value bare(const std::string& type);
  // Any type with the member's JSON text as given ("list" values, odd forms).
  static datasync_value raw(const std::string& type, const std::string& member_json);

  std::string to_json() const;
};

using datasync_fields = std::vector<std::pair<std::string, datasync_value>>;

struct datasync_record {
  std::string collection_id;
  std::string record_id;
  datasync_fields fields;  // in order
};

// One field change of an update: a set (value present) or a delete.
struct datasync_field_change {
  std::string field_id;
  std::optional<datasync_value> value;
};

class datasync_model {
public:
  // Answers GET /v1/data/app/databases/<id>/snapshot/ and .../deltas/.
  struct response {
    unsigned status = 200;
    std::string body;  // JSON
  };

  datasync_model();

  // The two databases of the common cache exist from the start, at revision 1.
  static const char* public_id() { return ".pub.sarvel@common"; }
  static const char* external_id() { return ".ext.sarvel@common"; }

  // Test-side changes: each makes one new revision and one kept delta, and
  // returns the new revision (0 when the change does not apply and nothing changed).
  std::int64_t insert_record(const std::string& db, const datasync_record& record);
  std::int64_t set_record(const std::string& db, const datasync_record& record);
  std::int64_t update_record(const std::string& db, const std::string& collection, const std::string& record,
                             const std::vector<datasync_field_change>& changes);
  std::int64_t delete_record(const std::string& db, const std::string& collection, const std::string& record);
  std::int64_t set_field(const std::string& db, const std::string& collection, const std::string& record,
                         const std::string& field, const datasync_value& value);
  std::int64_t delete_field(const std::string& db, const std::string& collection, const std::string& record,
                            const std::string& field);
  // A delta whose one change is the given JSON text, the records untouched:
  // for changes a client must refuse.
  std::int64_t push_raw_change(const std::string& db, const std::string& change_json);
  // Forgets the kept deltas: a deltas request from an older base gets 410.
  void drop_history(const std::string& db);
  // Deltas per answer; 0 is no limit.
  void set_deltas_page_limit(std::size_t limit);

  // ---- the client's records in the common database ----
  // The configuration values the client reads ("UseRestDiffsGroup",
  // "RestAPIRetryCount", "AppTallyraDispatchPeriodSec"...), as text fields of
  // the "windows" record of "config_v3" for the empty mode, else of
  // "config_v3_<mode>" ("test", or the disk's "config_db_prefix"); replaces
  // that record in the public database. Returns the new revision.
  std::int64_t set_client_configuration(const std::string& mode,
                                        const std::vector<std::pair<std::string, std::string>>& values);
  // The restore list: one "restore_db" record per entry, replacing the list.
  struct restore_item {
    std::string md5;
    std::string sha256;
    std::int64_t size = 0;
  };
  std::int64_t set_restore_list(const std::vector<restore_item>& items);

  std::int64_t revision(const std::string& db) const;
  std::vector<datasync_record> records(const std::string& db) const;

  // `path` as received (the id with '@' raw or %40); `query` the raw query text.
  response answer(const std::string& method, const std::string& path, const std::string& query) const;

private:
  struct delta {
    std::int64_t base_revision;
    std::int64_t revision;
    std::string changes_json;  // the JSON array text
  };
  struct database {
    std::int64_t revision = 1;
    std::int64_t history_base = 1;  // the oldest base revision a deltas request may name
    std::vector<datasync_record> records;
    std::deque<delta> deltas;
  };

  database* find(const std::string& db);
  const database* find(const std::string& db) const;
  std::int64_t commit(database& d, std::string change_json);
  std::string snapshot_json(const std::string& id, const database& d) const;
  response deltas_answer(const std::string& id, const database& d, const std::string& query) const;

  mutable std::mutex mutex_;
  std::map<std::string, database> databases_;
  std::size_t page_limit_ = 0;
};

}  // namespace sarvel::test
