#pragma once
// A zip file written entry by entry (the problem report packs its logs with
// it). Entries are compressed with deflate and carry no date; the central
// directory is written when the archive is destroyed.
#include <cstdint>
#include <string>

class IZipArchive {
public:
  virtual ~IZipArchive() = default;
  // Throws ZipArchiveException when the entry cannot be started or written.
  virtual int AddFile(const std::string& name, const void* bytes, std::uint32_t length) = 0;
};

class ZipArchive : public IZipArchive {
public:
  // Creates the file (a wide path: any name the disk holds); throws
  // ZipArchiveException when it cannot be opened.
  explicit ZipArchive(const std::wstring& path);
  ~ZipArchive() override;
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  int AddFile(const std::string& name, const void* bytes, std::uint32_t length) override;

  // minizip's file opening, by wide name.
  static void* OpenWideFile(void* opaque, const void* filename, int mode);

private:
  static void* OpenZip(const std::wstring& path);

  void* zip_ = nullptr;
  bool closed_ = false;
};
