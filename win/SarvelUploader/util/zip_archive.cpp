#include "win/SarvelUploader/util/zip_archive.hpp"

#include "win/SarvelUploader/util/app_exceptions.hpp"

#include <ioapi.h>
#include <zip.h>

#include <cstdio>

void* ZipArchive::OpenWideFile(void*, const void* filename, int mode) {
  const wchar_t* how = nullptr;
  if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ)
    how = L"rb";
  else if (mode & ZLIB_FILEFUNC_MODE_EXISTING)
    how = L"r+b";
  else if (mode & ZLIB_FILEFUNC_MODE_CREATE)
    how = L"wb";
  if (!filename || !how) return nullptr;
  return _wfopen(static_cast<const wchar_t*>(filename), how);
}

void* ZipArchive::OpenZip(const std::wstring& path) {
  zlib_filefunc64_def functions;
  fill_fopen64_filefunc(&functions);
  functions.zopen64_file = &ZipArchive::OpenWideFile;
  return zipOpen2_64(path.c_str(), APPEND_STATUS_CREATE, nullptr, &functions);
}

ZipArchive::ZipArchive(const std::wstring& path) : zip_(OpenZip(path)) {
  if (!zip_) throw ZipArchiveException("zipOpen failed.");
}

ZipArchive::~ZipArchive() {
  if (closed_) return;
  closed_ = true;
  zipClose(zip_, nullptr);
}

int ZipArchive::AddFile(const std::string& name, const void* bytes, std::uint32_t length) {
  if (zipOpenNewFileInZip(zip_, name.c_str(), nullptr, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                          Z_DEFAULT_COMPRESSION) != ZIP_OK)
    throw ZipArchiveException("zipOpenNewFileInZip failed.");
  // The entry stays open: minizip ends it with the next entry or the archive.
  if (zipWriteInFileInZip(zip_, bytes, length) != ZIP_OK) throw ZipArchiveException("zipWriteInFileInZip failed.");
  return 0;
}
