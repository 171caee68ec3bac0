#pragma once
// A small volume of the host mounted at an empty folder of a test under Wine,
// for what a nearly full disk does; unmounted when it goes. Where the host
// mounts none, `reason` says why and the test skips.
#include "tools/test_support/host_command.hpp"
#include "tools/test_support/wine.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include <chrono>
#include <cstdint>
#include <string>

namespace sarvel::test {

class small_volume {
public:
  // `work_folder` holds the host commands' scripts; it must lie outside `folder`.
  small_volume(const boost::filesystem::path& folder, const boost::filesystem::path& work_folder, std::uint64_t bytes)
      : work_folder_(work_folder) {
    if (!running_under_wine()) {
      reason_ = "a small volume needs the host's mount";
      return;
    }
    boost::filesystem::create_directories(folder);
    unix_path_ = unix_path_of(folder);
    const int status = run_host_command(
        "mount -t tmpfs -o size=" + std::to_string(bytes) + " tmpfs '" + unix_path_ + "'", work_folder_,
        std::chrono::seconds(30));
    if (status != 0) reason_ = "this machine mounts no small volume (mount gave " + std::to_string(status) + ")";
  }
  ~small_volume() {
    if (mounted()) run_host_command("umount -l '" + unix_path_ + "'", work_folder_, std::chrono::seconds(30));
  }
  small_volume(const small_volume&) = delete;
  small_volume& operator=(const small_volume&) = delete;

  bool mounted() const { return reason_.empty(); }
  const std::string& reason() const { return reason_; }
  // The volume takes `bytes` from now on, its files kept.
  bool resize(std::uint64_t bytes) {
    return mounted() && run_host_command("mount -o remount,size=" + std::to_string(bytes) + " '" + unix_path_ + "'",
                                         work_folder_, std::chrono::seconds(30)) == 0;
  }

private:
  boost::filesystem::path work_folder_;
  std::string unix_path_;
  std::string reason_;
};

}  // namespace sarvel::test
