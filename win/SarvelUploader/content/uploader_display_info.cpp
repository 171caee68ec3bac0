#include "win/SarvelUploader/content/uploader_display_info.hpp"

#include <fstream>

namespace Uploader {

CUploaderDisplayInfo::CUploaderDisplayInfo() {
  rect.left = 100;
  rect.top = 100;
  rect.right = 100 + 900;
  rect.bottom = 100 + 600;
}

std::wstring CUploaderDisplayInfoHolder::FilePath(const std::wstring& user_folder) {
  if (user_folder.empty()) return std::wstring();
  return user_folder + L"\\display.conf";
}

void CUploaderDisplayInfoHolder::Load(const std::wstring& user_folder) {
  const std::wstring path = FilePath(user_folder);
  if (path.empty()) return;
  std::ifstream file(path.c_str());
  int maximized = 0;
  CUploaderDisplayInfo read;
  if (file >> maximized >> read.rect.left >> read.rect.top >> read.rect.right >> read.rect.bottom) {
    read.maximized = maximized != 0;
    info_ = read;
  }
}

void CUploaderDisplayInfoHolder::Save(const std::wstring& file_path) const {
  if (file_path.empty()) return;
  std::ofstream file(file_path.c_str(), std::ios::trunc);
  file << (info_.maximized ? 1 : 0) << ' ' << info_.rect.left << ' ' << info_.rect.top << ' ' << info_.rect.right << ' '
       << info_.rect.bottom << '\n';
}

}  // namespace Uploader
