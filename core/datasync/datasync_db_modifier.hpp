#pragma once
// Collects changes to one database into one delta and sends it with the base
// revision given at creation.
#include "core/datasync/datasync_manager.hpp"

namespace sarvel::datasync {

class datasync_db_modifier {
public:
  typedef field_value::value_type value_type;

  virtual ~datasync_db_modifier() = default;
  virtual void insert_record(const std::string& record_id, const std::string& collection_id) = 0;
  virtual void update_record(const std::string& record_id, const std::string& collection_id) = 0;
  virtual void set_record(const std::string& record_id, const std::string& collection_id) = 0;
  virtual void delete_record(const std::string& record_id, const std::string& collection_id) = 0;
  // Both attach to the latest change of that record; without one they do nothing.
  virtual void set_field(const std::string& field_id, const value_type& value, const std::string& record_id,
                         const std::string& collection_id) = 0;
  virtual void delete_field(const std::string& field_id, const std::string& record_id,
                            const std::string& collection_id) = 0;
  // Sends the delta; it stays as it is, so a second commit sends it again.
  virtual void commit() = 0;
  virtual void reset() = 0;
};

boost::shared_ptr<datasync_db_modifier> make_db_modifier(const boost::shared_ptr<datasync_manager>& manager,
                                                         const std::string& id, database_context context,
                                                         std::int32_t base_revision,
                                                         const datasync_manager::delta_callback& done);

}  // namespace sarvel::datasync
