#pragma once
// Holds one read of a file's record on another thread (a step's call on the
// core's pool) until the test has changed what it wants changed meanwhile.
#include "core/engine/core_impl.hpp"

#include <boost/filesystem/path.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace sarvel::core::detail {

class record_read_gate {
public:
  // Installs the core's file-record hook; reads pass through until armed.
  explicit record_read_gate(core_impl& core) : state_(std::make_shared<state>()) {
    state_->test_thread = std::this_thread::get_id();
    const std::shared_ptr<state> s = state_;
    core.read_file_record = [s](boost::system::error_code& error, const boost::filesystem::path& p, bool follow) {
      bool held = false;
      bool gone = false;
      {
        std::unique_lock<std::mutex> lock(s->mutex);
        if (s->armed && p == s->path && (follow || !s->following_only) &&
            std::this_thread::get_id() != s->test_thread) {
          s->armed = false;
          s->entered = true;
          held = true;
          gone = s->report_gone;
          s->changed.notify_all();
          s->changed.wait_for(lock, std::chrono::seconds(60), [&] { return s->open; });
        }
      }
      if (held && gone) {
        error = boost::system::error_code(2, boost::system::system_category());  // ERROR_FILE_NOT_FOUND
        return file_record();
      }
      return file_record(error, p, follow);
    };
  }

  ~record_read_gate() { open(); }
  record_read_gate(const record_read_gate&) = delete;
  record_read_gate& operator=(const record_read_gate&) = delete;

  // The next read of `p` off the test thread waits for open(); with
  // `report_gone` it then answers that the file is not there. With
  // `following_only` a read that does not follow links passes (the shadow
  // code's reads of the same file).
  void arm(const boost::filesystem::path& p, bool report_gone = false, bool following_only = false) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->path = p;
    state_->armed = true;
    state_->entered = false;
    state_->open = false;
    state_->report_gone = report_gone;
    state_->following_only = following_only;
  }

  bool entered() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->entered;
  }

  void open() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->open = true;
    state_->changed.notify_all();
  }

private:
  struct state {
    std::mutex mutex;
    std::condition_variable changed;
    std::thread::id test_thread;
    boost::filesystem::path path;
    bool armed = false;
    bool entered = false;
    bool open = false;
    bool report_gone = false;
    bool following_only = false;
  };
  std::shared_ptr<state> state_;
};

}  // namespace sarvel::core::detail
