/*
 * Gathers record and field changes in memory as one database_delta and hands it to the manager's
 * apply_delta on commit. A record call appends a change to the list; a field call searches that
 * list from its end and adds to the change it finds, so the record call has to come first. The
 * database id, context, base revision and callback are fixed at construction and are shared by all
 * commits of one modifier.
 */
#include "core/datasync/datasync_db_modifier.hpp"

#include "core/datasync/datasync_json.hpp"

#include <boost/make_shared.hpp>

namespace sarvel::datasync {

namespace {

// The tag follows the type the variant holds, not the number: an int32 3 gives integer, a double
// 3.0 gives double_. None of the overloads yields field_value_type::other.
struct value_tag : boost::static_visitor<field_value_type> {
  field_value_type operator()(const std::string&) const { return field_value_type::string; }
  field_value_type operator()(double) const { return field_value_type::double_; }
  field_value_type operator()(std::int32_t) const { return field_value_type::integer; }
  field_value_type operator()(bool) const { return field_value_type::boolean; }
};

}  // namespace

// Owns the manager strongly. The manager's pending requests hold it weakly, so if this modifier is
// its last owner and is dropped after commit, the callback does not run.
class datasync_db_modifier_impl : public datasync_db_modifier {
public:
  datasync_db_modifier_impl(const boost::shared_ptr<datasync_manager>& manager, const std::string& id,
                            database_context context, std::int32_t base_revision,
                            const datasync_manager::delta_callback& done)
      : manager_(manager), id_(id), context_(context), base_revision_(base_revision), done_(done) {
    // delta_ is null until this call, and the other methods use it without a check.
    reset();
  }

  void insert_record(const std::string& record_id, const std::string& collection_id) override {
    add(record_change_type::insert, record_id, collection_id);
  }
  void update_record(const std::string& record_id, const std::string& collection_id) override {
    add(record_change_type::update, record_id, collection_id);
  }
  void set_record(const std::string& record_id, const std::string& collection_id) override {
    add(record_change_type::set, record_id, collection_id);
  }
  void delete_record(const std::string& record_id, const std::string& collection_id) override {
    add(record_change_type::delete_, record_id, collection_id);
  }

  void set_field(const std::string& field_id, const value_type& value, const std::string& record_id,
                 const std::string& collection_id) override {
    record_change* change = find(record_id, collection_id);
    if (!change) return;
    // The value travels as its text under its own type's name.
    field_change field;
    field.change_type = field_change_type::set;
    field.field_id = field_id;
    // The tag must come from the original value, because the stored value is a string from here
    // on. A double 1.5 is kept as double_ with the text "1.5" and is later written as
    // {"type":"double","double":"1.5"}.
    field.value.type = boost::apply_visitor(value_tag(), value);
    field.value.value = field_value_text(value);
    change->changes->push_back(field);
  }

  void delete_field(const std::string& field_id, const std::string& record_id,
                    const std::string& collection_id) override {
    record_change* change = find(record_id, collection_id);
    if (!change) return;
    field_change field;
    field.change_type = field_change_type::delete_;
    field.field_id = field_id;
    change->changes->push_back(field);
  }

  // The manager turns the delta into text before apply_delta returns, so the modifier may be
  // changed or dropped afterwards. The revision in the answer is not taken over into
  // base_revision_; building on it takes a new modifier.
  void commit() override { manager_->apply_delta(id_, context_, *delta_, base_revision_, done_); }

  void reset() override {
    // Starts with new objects; id, context, base revision and callback stay as they were.
    delta_ = boost::make_shared<database_delta>();
    delta_->delta_id = "Modification by datasync_manager";
    delta_->changes = boost::make_shared<std::list<record_change>>();
  }

private:
  // Calls for the same record are not merged. After set_record, set_field a, set_record and
  // set_field b on one record, the delta holds two changes, the first with a and the second with
  // b.
  void add(record_change_type type, const std::string& record_id, const std::string& collection_id) {
    record_change change;
    change.change_type = type;
    change.collection_id = collection_id;
    change.record_id = record_id;
    // set_field and delete_field append through this pointer without checking it, so it must be
    // set here.
    change.changes = boost::make_shared<std::list<field_change>>();
    delta_->changes->push_back(change);
  }

  // The latest change that names the record.
  record_change* find(const std::string& record_id, const std::string& collection_id) {
    // Returns a pointer into a std::list, which later appends leave valid; it ends with the delta
    // that reset replaces.
    for (auto it = delta_->changes->rbegin(); it != delta_->changes->rend(); ++it)
      if (it->record_id == record_id && it->collection_id == collection_id) return &*it;
    return nullptr;
  }

  boost::shared_ptr<database_delta> delta_;
  boost::shared_ptr<datasync_manager> manager_;
  std::string id_;
  database_context context_;
  std::int32_t base_revision_;
  datasync_manager::delta_callback done_;
};

boost::shared_ptr<datasync_db_modifier> make_db_modifier(const boost::shared_ptr<datasync_manager>& manager,
                                                         const std::string& id, database_context context,
                                                         std::int32_t base_revision,
                                                         const datasync_manager::delta_callback& done) {
  return boost::make_shared<datasync_db_modifier_impl>(manager, id, context, base_revision, done);
}

}  // namespace sarvel::datasync
