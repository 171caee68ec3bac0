/*
 * Carries the parsed content of a push as a small class hierarchy and tells its kinds apart by
 * double dispatch. A consumer walks push::events, calls accept on each element and lands in the
 * visit overload of the concrete struct, without casts of its own. basic_event supplies that
 * accept, while sharing_event and file_folder_data hold fields shared by several kinds and stay
 * abstract. A new kind needs a struct derived through basic_event, a forward declaration and its
 * own visit overload.
 */
#pragma once
// What one push message reports: a record of typed events, read-only once
// handed on, and the visitor through which consumers take them apart.
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace sarvel::websock::event {

// The visitor takes these by reference, so incomplete types suffice and the full structs can
// follow the visitor they depend on.
struct trash_clean_event;
struct log_event;
struct datatsync_database_revision_event;
struct rivule_notification_event;
struct operation_event;
struct folder_unshared_event;
struct rights_changed_event;
struct user_was_banned_event;
struct user_has_left_event;
struct invite_approved_event;
struct invite_rejected_event;
struct invite_removed_event;
struct invite_new_event;
struct publication_event;
struct file_folder_event;

// The overloads are pure, so adding one makes a concrete visitor that lacks it abstract and the
// compiler points at it. Leaving one out can go unnoticed: without its own overload a
// publication_event would convert to its base and be visited as a file_folder_event.
class event_visitor {
public:
  virtual ~event_visitor() = default;
  virtual void visit(const trash_clean_event& e) = 0;
  virtual void visit(const log_event& e) = 0;
  virtual void visit(const datatsync_database_revision_event& e) = 0;
  virtual void visit(const rivule_notification_event& e) = 0;
  virtual void visit(const operation_event& e) = 0;
  virtual void visit(const folder_unshared_event& e) = 0;
  virtual void visit(const rights_changed_event& e) = 0;
  virtual void visit(const user_was_banned_event& e) = 0;
  virtual void visit(const user_has_left_event& e) = 0;
  virtual void visit(const invite_approved_event& e) = 0;
  virtual void visit(const invite_rejected_event& e) = 0;
  virtual void visit(const invite_removed_event& e) = 0;
  virtual void visit(const invite_new_event& e) = 0;
  virtual void visit(const publication_event& e) = 0;
  virtual void visit(const file_folder_event& e) = 0;
};

struct base_event {
  virtual ~base_event() = default;
  virtual void accept(event_visitor& visitor) const = 0;
};

// Each concrete kind reaches its own visit, never its base's.
template <class Derived, class Base>
struct basic_event : Base {
  // The cast holds because each struct below passes itself as Derived. publication_event inherits
  // two of these; the one for its own type is the outer override and wins.
  void accept(event_visitor& visitor) const override { visitor.visit(static_cast<const Derived&>(*this)); }
};

struct owner_info {
  std::string name;
  std::string uid;
};

struct folder_info {
  std::string name;
  std::string hash;
  // 660 is full access; anything else, absent included, is read-only.
  std::int32_t rights = 0;
  std::string gid;
  std::string path;
};

enum addressee_kind : std::int32_t { none = 0, actor = 1, owner = 2, user = 3 };

struct sharing_event : base_event {
  owner_info owner;
  folder_info folder;
  addressee_kind addressee = none;
};

struct invite_new_event : basic_event<invite_new_event, sharing_event> {};
struct invite_removed_event : basic_event<invite_removed_event, sharing_event> {};
struct invite_rejected_event : basic_event<invite_rejected_event, sharing_event> {};
struct invite_approved_event : basic_event<invite_approved_event, sharing_event> {};
struct user_has_left_event : basic_event<user_has_left_event, sharing_event> {};
struct user_was_banned_event : basic_event<user_was_banned_event, sharing_event> {};
struct rights_changed_event : basic_event<rights_changed_event, sharing_event> {};
struct folder_unshared_event : basic_event<folder_unshared_event, sharing_event> {};

// A move has no value of its own: the emulator's pushes report it as deleted (1) for the old key
// and created (0) for the new one, both with the same fid.
enum change_kind : std::int32_t { created = 0, deleted = 1, changed = 2, publication = 3 };
enum resource_kind : std::int32_t { file = 0, dir = 1, other = 2 };
enum publication_action : std::int32_t { published = 0, unpublished = 1 };

struct file_folder_data : base_event {
  change_kind change = created;
  std::string key;
  std::string fid;
  resource_kind resource_type = file;
};

struct file_folder_event : basic_event<file_folder_event, file_folder_data> {};

struct publication_event : basic_event<publication_event, file_folder_event> {
  publication_action action = published;
};

struct operation_event : basic_event<operation_event, base_event> {
  std::int32_t type = 0;
  std::string oid;
};

struct rivule_notification_event : basic_event<rivule_notification_event, base_event> {
  std::string text;
};

struct datatsync_database_revision_event : basic_event<datatsync_database_revision_event, base_event> {
  std::string service;
  std::string database_id;
  std::int32_t revision = 0;
};

struct log_event : basic_event<log_event, base_event> {};
struct trash_clean_event : basic_event<trash_clean_event, base_event> {};

struct push {
  std::string committer_username;
  std::vector<boost::shared_ptr<base_event>> events;
};

// The parser of one connection's texts.
class push_dispatcher {
public:
  virtual ~push_dispatcher() = default;
  virtual void dispatch(const std::string& text) = 0;
};

}  // namespace sarvel::websock::event
