#pragma once
// The emulator's DataSync service: databases of records with typed fields in
// the application's and the user's context, a revision raised by every
// change, and the deltas kept since a base revision, served as information,
// snapshots and deltas pages; clients create and delete databases and commit
// deltas against a revision.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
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
  std::int64_t revision = 0;  // of its last change; set by the model
};

// Which database: its context ("app" or "user"), the account that owns it
// (a user database, and the user's configuration database of the app
// context; "" for the shared ones and when no account is known) and its id.
struct datasync_db_ref {
  std::string context = "app";
  std::string account;
  std::string id;

  datasync_db_ref(const std::string& app_id) : id(app_id) {}
  datasync_db_ref(const char* app_id) : id(app_id) {}
  datasync_db_ref(std::string context_value, std::string account_value, std::string id_value)
      : context(std::move(context_value)), account(std::move(account_value)), id(std::move(id_value)) {}
  bool operator<(const datasync_db_ref& other) const {
    return std::tie(context, account, id) < std::tie(other.context, other.account, other.id);
  }
};

// One field change of an update: a set (value present) or a delete.
struct datasync_field_change {
  std::string field_id;
  std::optional<datasync_value> value;
};

class datasync_model {
public:
  // Answers the requests below /v1/data/app/databases/ and /v1/data/user/databases/.
  struct response {
    unsigned status = 200;
    std::string body;  // JSON
    std::vector<std::pair<std::string, std::string>> headers;
  };
  struct request {
    std::string method;
    std::string path;     // as received (the id with '@' raw or %40)
    std::string query;    // the raw query text
    std::string account;  // the caller's account; "" when unknown
    std::optional<std::string> if_match;
    std::string body;
  };

  datasync_model();

  // The two databases of the common cache exist from the start, at revision 1.
  static const char* public_id() { return ".pub.sarvel@common"; }
  static const char* external_id() { return ".ext.sarvel@common"; }

  // The configuration databases: the public one of a channel and the user's.
  static std::string public_config_id(const std::string& owner, const std::string& prefix);
  static const char* user_config_id() { return "_sarvel_config_db_v1"; }
  static datasync_db_ref user_config(const std::string& account) { return {"app", account, user_config_id()}; }

  // A new empty database at revision 1 (false when it exists); the times are ISO 8601 texts.
  bool create_database(const datasync_db_ref& db, const std::string& title,
                       const std::string& created = "2026-01-01T00:00:00.000000+00:00",
                       const std::string& modified = "2026-01-01T00:00:00.000000+00:00");
  bool delete_database(const datasync_db_ref& db);
  bool exists(const datasync_db_ref& db) const;

  // Test-side changes: each makes one new revision and one kept delta, and
  // returns the new revision (0 when the change does not apply and nothing changed).
  std::int64_t insert_record(const datasync_db_ref& db, const datasync_record& record);
  std::int64_t set_record(const datasync_db_ref& db, const datasync_record& record);
  std::int64_t update_record(const datasync_db_ref& db, const std::string& collection, const std::string& record,
                             const std::vector<datasync_field_change>& changes);
  std::int64_t delete_record(const datasync_db_ref& db, const std::string& collection, const std::string& record);
  std::int64_t set_field(const datasync_db_ref& db, const std::string& collection, const std::string& record,
                         const std::string& field, const datasync_value& value);
  std::int64_t delete_field(const datasync_db_ref& db, const std::string& collection, const std::string& record,
                            const std::string& field);
  // A delta whose one change is the given JSON text, the records untouched:
  // for changes a client must refuse.
  std::int64_t push_raw_change(const datasync_db_ref& db, const std::string& change_json);
  // Forgets the kept deltas: a deltas request from an older base gets 410.
  void drop_history(const datasync_db_ref& db);
  // Deltas per answer; 0 is no limit.
  void set_deltas_page_limit(std::size_t limit);
  // Told of every commit with the database's new revision, under the model's lock.
  using commit_listener = std::function<void(const datasync_db_ref& db, std::int64_t revision)>;
  void set_commit_listener(commit_listener listener);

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

  // ---- the notifications database ----
  static const char* notifications_id() { return ".ext.notifier@notifications_disk"; }
  // The count of unviewed notifications, the field "unviewed_count" of the
  // "meta" record (an integer, or any other value a test wants refused); the
  // database is created when missing. Returns the new revision.
  std::int64_t set_unviewed_count(const datasync_value& count);

  std::int64_t revision(const datasync_db_ref& db) const;
  std::vector<datasync_record> records(const datasync_db_ref& db) const;

  response answer(const request& r);

private:
  struct delta {
    std::int64_t base_revision;
    std::int64_t revision;
    std::string changes_json;  // the JSON array text
  };
  struct database {
    std::string title;
    std::string created = "2026-01-01T00:00:00.000000+00:00";
    std::string modified = "2026-01-01T00:00:00.000000+00:00";
    // The common databases answer the snapshot form their reader keeps byte
    // for byte in its cache file: no header keys, no record revisions.
    bool short_snapshot = false;
    std::int64_t revision = 1;
    std::int64_t history_base = 1;  // the oldest base revision a deltas request may name
    std::vector<datasync_record> records;
    std::deque<delta> deltas;
  };

  database* find(const datasync_db_ref& db);
  const database* find(const datasync_db_ref& db) const;
  std::int64_t commit(database& d, std::string change_json);
  std::string records_json(const database& d, const std::optional<std::string>& collection,
                           bool revisions = true) const;
  std::string info_json(const std::string& id, const database& d) const;
  std::string snapshot_json(const std::string& id, const database& d, const std::string& query) const;
  // The database a request names, with the part of the path after its id.
  static bool split_path(const request& r, datasync_db_ref& db, std::string& what);
  response commit_client_delta(database& d, const request& r);
  response deltas_answer(const std::string& id, const database& d, const std::string& query) const;

  mutable std::mutex mutex_;
  std::map<datasync_db_ref, database> databases_;
  std::size_t page_limit_ = 0;
  commit_listener commit_listener_;
};

}  // namespace sarvel::test
