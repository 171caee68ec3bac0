#pragma once
// The SDK's store file: the start-up answer and the unsent reports in one
// text archive, rewritten whole through a temporary file and a backup on every
// change, read once when the store is made.
#include "core/util/app_tallyra/host_interfaces.hpp"
#include "core/util/app_tallyra/report_storage.hpp"
#include "core/util/app_tallyra/startup_storage.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace app_tallyra {

// XOR under the build's store key, restarted at 0 for every vector; its own
// inverse. Obfuscation that keeps the URLs and reports from standing readable
// in the file, not protection.
void scramble(const std::vector<char>& in, std::vector<char>& out);

class storage : public virtual startup_storage, public virtual report_storage {
public:
  struct data {
    startup_storage::data startup;
    report_storage::data reports;
  };

  explicit storage(std::wstring path);

  bool load_failed() const { return load_failed_; }
  void set_logger(const std::shared_ptr<logger>& sink);
  // After the session's last write the file is the next start's: a late
  // answer or save, finishing on another thread, no longer rewrites it.
  void close();

  void get_data(startup_storage::data& out) override;
  bool set_data(const startup_storage::data& in) override;
  void get_data(report_storage::data& out) override;
  bool set_data(const report_storage::data& in) override;

private:
  bool load();
  bool load_file(const std::wstring& file);
  bool save();
  void log(int level, const std::string& text);

  const std::wstring path_;
  std::recursive_mutex mutex_;
  std::shared_ptr<logger> sink_;  // atomic loads and stores only
  data data_;
  bool load_failed_ = false;
  bool closed_ = false;  // under the mutex
};

}  // namespace app_tallyra
