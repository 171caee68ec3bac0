// Signs the running program in as a user would (make run uses it):
//   sarvel_login_driver LOGIN PASSWORD [FOLDER]
// waits for the login dialog, types the login and password, presses "Log in",
// waits for the main window with the cloud listed and, with FOLDER, writes
// FOLDER\login.png and FOLDER\main-window.png. Exit code 0 when the main
// window showed the cloud; the picture of it waits for the first sync's end.
#include <windows.h>

#include "tools/test_support/ui_test_support.hpp"
#include "win/SarvelUploader/ui/dialogs/tests/end_to_end_driver.hpp"
#include "win/SarvelUploader/ui/dialogs/tests/end_to_end_windows.hpp"

#include <cstdio>
#include <string>

namespace drv = sarvel::test::driver;
using namespace std::chrono_literals;

int wmain(int argc, wchar_t** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: sarvel_login_driver LOGIN PASSWORD [FOLDER]\n");
    return 2;
  }
  const std::wstring folder = argc == 4 ? argv[3] : L"";
  if (!folder.empty()) ::CreateDirectoryW(folder.c_str(), nullptr);

  const HWND dialog = drv::wait_window([] { return drv::top_window(0, L"", sarvel::test::end_to_end::LoginTitle); }, 120s);
  if (!dialog) {
    std::printf("login driver: no \"Configure Sarvel\" window came\n");
    return 1;
  }
  const DWORD program = drv::process_of(dialog);
  std::printf("login driver: the login dialog is shown\n");
  if (!folder.empty()) sarvel::test::ui::save_window_png(dialog, folder + L"\\login.png");
  if (!sarvel::test::end_to_end::SignIn(dialog, argv[1], argv[2])) {
    std::printf("login driver: the login dialog has no login, password or \"Log in\" control\n");
    return 1;
  }
  const HWND main = sarvel::test::end_to_end::WaitMainWindowWithCloud(program, 180s);
  if (!main) {
    std::printf("login driver: the main window did not show the cloud\n");
    return 1;
  }
  std::printf("login driver: the main window shows the cloud\n");
  // The picture shows the first sync done.
  if (sarvel::test::wait_until([] { return sarvel::test::end_to_end::LogsHold("Core IDLE"); }, 180s, 200ms))
    std::printf("login driver: the first sync is done\n");
  else
    std::printf("login driver: the first sync did not end in time\n");
  if (!folder.empty()) sarvel::test::ui::save_window_png(main, folder + L"\\main-window.png");
  return 0;
}
