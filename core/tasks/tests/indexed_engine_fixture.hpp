#pragma once
// A core object with its index bound and loaded over a sync root on disk.
#include "core/engine/core_impl.hpp"
#include "core/tasks/tests/engine_fixture.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/function.hpp>

#include <string>
#include <vector>

namespace sarvel::core::detail {

class indexed_engine_fixture : public engine_fixture {
protected:
  indexed_engine_fixture() {
    boost::filesystem::create_directories(core->sync_folder);
    core->data_path = folder.path() / L"data";
    core->setup_trinity();
    core->trinity_index->loaded = true;
  }

  boost::filesystem::path write(const std::wstring& name, const std::string& bytes) {
    return folder.write_file(L"root\\" + name, bytes);
  }
  file_record disk_record(const std::wstring& name) {
    boost::system::error_code error;
    return file_record(error, core->sync_folder / name, false);
  }
  // An index entry whose local and cloud views both equal the synced record.
  trinity::iterator add_synced(const std::wstring& name, const file_record& record) {
    trinity_item item;
    trinity_item::local_item local;
    local.record = record;
    remote_identity id;
    item.synced.reset(new trinity_item::synced_item(local, id));
    item.local.set_marker();
    item.remote.set_marker();
    item.flags = 0x3;
    return core->trinity_index->insert_path(boost::filesystem::path(name), item);
  }
  void reset_index() {
    core->trinity_index->clear();
    core->trinity_index->loaded = true;
  }
  trinity::iterator entry(const std::wstring& name) {
    return core->trinity_index->store.find(boost::filesystem::path(name));
  }
};

}  // namespace sarvel::core::detail
