/*
 * Turns handler calls into strings in three steps: push_recorder takes the call, describe walks
 * the events of a push in order, and a fresh event_writer formats each event. The tests' tables
 * hold these strings literally, so a change of wording, spacing or field order here breaks them. A
 * mutex guards the recorded lines, because calls may arrive on one thread while a test reads on
 * another.
 */
#pragma once
// A subscription handler that writes each call as one line, events included,
// so that tests compare what a text or a connection produced as plain text.
#include "core/push/push_event.hpp"
#include "core/push/subscription_handler.hpp"

#include <boost/thread/mutex.hpp>

#include <sstream>
#include <string>
#include <vector>

namespace sarvel::websock::testing {

// One event in a line: kind and fields.
class event_writer : public event::event_visitor {
public:
  // Collects the text of a single event; a second one written to the same object would run on
  // without a break.
  std::ostringstream out;

  void visit(const event::trash_clean_event&) override { out << "clean"; }
  void visit(const event::log_event&) override { out << "log"; }
  void visit(const event::datatsync_database_revision_event& e) override {
    out << "db " << e.service << " " << e.database_id << " " << e.revision;
  }
  void visit(const event::rivule_notification_event& e) override { out << "feed " << e.text; }
  void visit(const event::operation_event& e) override { out << "operation " << e.type << " '" << e.oid << "'"; }
  // The sharing overloads differ by name alone, so each passes its kind to the helper, which sees
  // just the common base.
  void visit(const event::folder_unshared_event& e) override { sharing("folder_unshared", e); }
  void visit(const event::rights_changed_event& e) override { sharing("rights_changed", e); }
  void visit(const event::user_was_banned_event& e) override { sharing("user_was_banned", e); }
  void visit(const event::user_has_left_event& e) override { sharing("user_has_left", e); }
  void visit(const event::invite_approved_event& e) override { sharing("invite_approved", e); }
  void visit(const event::invite_rejected_event& e) override { sharing("invite_rejected", e); }
  void visit(const event::invite_removed_event& e) override { sharing("invite_removed", e); }
  void visit(const event::invite_new_event& e) override { sharing("invite_new", e); }
  void visit(const event::publication_event& e) override {
    out << "publication " << e.change << " " << e.action << " " << e.key << " '" << e.fid << "' " << e.resource_type;
  }
  // Enums print as numbers: a new file shows as "file 0 /disk/a '1' 0". The fid is quoted so that
  // an empty one stays visible.
  void visit(const event::file_folder_event& e) override {
    out << "file " << e.change << " " << e.key << " '" << e.fid << "' " << e.resource_type;
  }

private:
  void sharing(const char* kind, const event::sharing_event& e) {
    out << kind << " for " << e.addressee << " owner '" << e.owner.name << "' '" << e.owner.uid << "' folder '"
        << e.folder.name << "' '" << e.folder.hash << "' " << e.folder.rights << " '" << e.folder.gid << "' '"
        << e.folder.path << "'";
  }
};

// Two events give a line such as "push 'ann' [log] [clean]"; without events or committer it is
// just "push ''".
inline std::string describe(const event::push& p) {
  std::string text = "push '" + p.committer_username + "'";
  for (const auto& e : p.events) {
    event_writer writer;
    // accept calls back the visit overload that matches the event's real type.
    e->accept(writer);
    text += " [" + writer.out.str() + "]";
  }
  return text;
}

class push_recorder : public subscription_handler {
public:
  void on_connected() override { add("connected"); }
  void on_disconnected(disconnect_reason reason, int close_code) override {
    add("disconnected " + std::to_string(reason) + " " + std::to_string(close_code));
  }
  // The push is written out at once, before the lock is taken; the pointer must not be null.
  void on_push(const boost::shared_ptr<event::push>& p) override { add(describe(*p)); }
  void on_text(const std::string& text) override { add("text " + text); }
  void on_ping(int interval) override { add("ping " + std::to_string(interval)); }

  // Returns a copy made under the lock, so the caller can go through it while new calls arrive.
  std::vector<std::string> calls() const {
    boost::mutex::scoped_lock lock(mutex);
    return lines;
  }
  void clear() {
    boost::mutex::scoped_lock lock(mutex);
    lines.clear();
  }

private:
  void add(const std::string& line) {
    boost::mutex::scoped_lock lock(mutex);
    lines.push_back(line);
  }
  // Mutable because calls() is const and still has to lock it.
  mutable boost::mutex mutex;
  std::vector<std::string> lines;
};

}  // namespace sarvel::websock::testing
