#pragma once
// A core with its index and the upload start step over a sync folder on disk,
// talking to the emulator: files are indexed as local items and queued for
// upload with the real start step.
#include "core/upload/tests/upload_test_content.hpp"
#include "core/tasks/tests/emulator_trust.hpp"
#include "core/tasks/tests/engine_fixture.hpp"
#include "core/trinity/trinity.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>

#include <chrono>
#include <string>

namespace sarvel::core::detail {

class upload_sync_fixture : public engine_fixture {
protected:
  upload_sync_fixture() {
    // The sync road goes over TLS, as in the product.
    core->webdav_base = emulator.https_origin();
    core->prepare_tls = sarvel::test::emulator_trust();
    emulator.tree().require_token("token");
    core->setup_trinity();
    core->setup_upload();
    core->trinity_index->loaded = true;
    boost::filesystem::create_directories(core->tmp_path());
  }

  // Writes the file and indexes it as a local item with its digests.
  // Runs the core's handlers one at a time until the task runs (at most 30 s).
  bool poll_until_running(const std::string& key) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const auto running = [&] {
      const auto t = core->find_task(key);
      return t && t->is_running();
    };
    while (std::chrono::steady_clock::now() < until && !running()) {
      io.restart();
      io.poll_one();
    }
    return running();
  }
  void index_file(const std::wstring& name, const std::string& bytes) {
    const boost::filesystem::path file = core->sync_folder / name;
    boost::filesystem::create_directories(file.parent_path());
    boost::filesystem::ofstream(file, std::ios::binary) << bytes;
    trinity_item item;
    trinity_item::local_item local;
    local.record = file_record(file, false);
    local.digests = digests_ptr(content_digests{md5_of_data(bytes.data(), bytes.size()), sha256_hash(bytes)});
    item.local.assign(local);
    core->trinity_index->insert_path(boost::filesystem::path(name), item);
    store_upload_digest(*core, bytes);
  }

  // Queues the upload of an indexed file with the real start step.
  std::string queue_upload(const std::wstring& name, const std::string& bytes,
                           const upload_delta_base& base = upload_delta_base()) {
    const boost::filesystem::path path(name);
    return core->queue_task(boost::make_shared<core_impl::upload_task>(
        boost::make_shared<core_impl::start_function>(core->start_upload),
        core_impl::make_task_key(core_impl::upload_task::kind_tag(), path), path,
        core_impl::task_local_item(file_record(core->sync_folder / name, false)),
        md5_of_data(bytes.data(), bytes.size()), sha256_hash(bytes), *core->upload_progress, base));
  }

  // Runs the core until the task is gone or waits for a retry.
  bool run_until_gone(const std::string& key) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      io.restart();
      io.run_for(std::chrono::milliseconds(5));
      auto t = core->find_task(key);
      if (!t) return true;
      if (!t->is_running() && t->is_delayed()) return false;
    }
    ADD_FAILURE() << "upload did not finish";
    return false;
  }

  std::int32_t sync_error_at(const boost::filesystem::path& p) const {
    const auto entry = core->trinity_index->store.find(p);
    return entry == core->trinity_index->store.end() ? 0 : entry->second.error_code();
  }

  sarvel::test::cloud_emulator emulator;
};

}  // namespace sarvel::core::detail
