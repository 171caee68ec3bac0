#pragma once
// What crosses the control pipe: its name, the frame around every message and
// the records of the requests and answers. The Explorer shell extension and
// the screenshot editor speak this format from outside, so every byte is
// fixed, including answer codes that differ from their request codes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ControlPipe {

// Frame: size (u32, total bytes), code (u32), then UTF-16LE text and one 0x0000.
constexpr std::size_t FrameHeaderSize = 8;
constexpr std::size_t MinFrameSize = 10;
// Every frame this program writes, and every answer its client reads.
constexpr std::size_t MaxFrameSize = 8192;

enum Code : std::uint32_t {
  UploadLogs = 0x9003,
  PromoDialogResult = 0x900F,
  AreaPromoDialogResult = 0x9010,
  ShowAbout = 0x9011,
  ShowSettings = 0x9012,
  ScreenshotCopied = 0x9013,
  ShareSync = 0x9017,
  UnshareSync = 0x9018,
  GetPublicLink = 0x9019,
  GetScreenshotsFolder = 0x901A,
  StoreScreenshot = 0x901B,
  PublicLink = 0x901D,
  ShellOverlay = 0x901E,
  QuerySyncConfigState = 0x901F,
  StartSync = 0x9020,
  StopSync = 0x9021,
};

// "\\.\pipe\" + logon SID text + the pipe's GUID: one name per logon session.
std::wstring GetPipeName();

// Writes size, code, the text and its 0x0000; false when the frame is larger
// than `capacity`. `capacity` becomes the frame's size.
bool WriteFrame(unsigned char* buffer, std::size_t& capacity, const std::wstring& text, std::uint32_t code);
// The frame check every record's Parse makes: the code and the text up to its
// first 0x0000 unit; false for a frame that is short, odd, cut or unterminated.
bool ReadFrame(const unsigned char* bytes, std::size_t count, std::uint32_t& code, std::wstring& text);

// The archive text the peers exchange (the wide text archive of library
// version 14): written by this code, read by it with versions up to 14.
class ArchiveWriter {
public:
  ArchiveWriter();
  void Text(const std::wstring& value);
  void Flag(bool value);
  void Int(std::int32_t value);
  // The text with its closing "\n".
  std::wstring Finish();

private:
  std::wstring text_;
};

class ArchiveReader {
public:
  // Reads and checks the header; Ok() tells whether it was accepted.
  explicit ArchiveReader(const std::wstring& text);
  bool Text(std::wstring& value);
  bool Flag(bool& value);
  bool Int(std::int32_t& value);
  bool Ok() const { return ok_; }

private:
  void SkipSpace();
  bool Number(bool allow_sign, std::int64_t limit, std::int64_t& value);

  const std::wstring& text_;
  std::size_t at_ = 0;
  bool ok_ = false;
};

constexpr std::uint32_t MaxArchiveVersion = 14;

class PipeMessageData {
public:
  PipeMessageData() = default;
  PipeMessageData(const PipeMessageData&) = delete;
  PipeMessageData& operator=(const PipeMessageData&) = delete;
  virtual ~PipeMessageData() = default;
  virtual bool Parse(const unsigned char* bytes, std::size_t count) = 0;
  // A whole frame into `buffer`; `capacity` in bytes, in and out.
  virtual bool Serialize(unsigned char* buffer, std::size_t& capacity) const = 0;
};

// Plain text: the frame's code and text as they are.
class MessageWithPath : public PipeMessageData {
public:
  MessageWithPath() = default;
  MessageWithPath(std::uint32_t code, std::wstring text) : code(code), text(std::move(text)) {}
  bool Parse(const unsigned char* bytes, std::size_t count) override;
  bool Serialize(unsigned char* buffer, std::size_t& capacity) const override;

  std::uint32_t code = 0;
  std::wstring text;
};

// A record whose fields travel as archive text.
class ArchiveMessage : public PipeMessageData {
public:
  bool Parse(const unsigned char* bytes, std::size_t count) override;
  bool Serialize(unsigned char* buffer, std::size_t& capacity) const override;

protected:
  virtual std::uint32_t WrittenCode() const = 0;
  // Zero: the frame's code is not checked.
  virtual std::uint32_t CheckedCode() const { return 0; }
  virtual void Save(ArchiveWriter& archive) const = 0;
  virtual bool Load(ArchiveReader& archive) = 0;
};

// A record of one wide text field.
class PathMessage : public ArchiveMessage {
public:
  PathMessage() = default;
  explicit PathMessage(std::wstring path) : path(std::move(path)) {}
  std::wstring path;

protected:
  void Save(ArchiveWriter& archive) const override { archive.Text(path); }
  bool Load(ArchiveReader& archive) override { return archive.Text(path); }
};

class ShareSyncRequest : public PathMessage {
public:
  using PathMessage::PathMessage;

protected:
  std::uint32_t WrittenCode() const override { return ShareSync; }
};

class ShareSyncResponse : public ArchiveMessage {
public:
  bool succeeded = false;
  std::wstring message;

protected:
  std::uint32_t WrittenCode() const override { return ShareSync; }
  void Save(ArchiveWriter& archive) const override;
  bool Load(ArchiveReader& archive) override;
};

// `code` is written, never read: the archive holds the path only.
class RequestWithPathOnly : public PathMessage {
public:
  explicit RequestWithPathOnly(std::uint32_t code, std::wstring path = std::wstring())
      : PathMessage(std::move(path)), code(code) {}
  std::uint32_t code;

protected:
  std::uint32_t WrittenCode() const override { return code; }
};

class UnshareSyncRequest : public RequestWithPathOnly {
public:
  explicit UnshareSyncRequest(std::wstring path = std::wstring()) : RequestWithPathOnly(UnshareSync, std::move(path)) {}
};

// Answers UnshareSync in a frame of code 0x9017: the peers expect that code.
class UnshareSyncResponse : public ArchiveMessage {
public:
  std::int32_t result = 2;

protected:
  std::uint32_t WrittenCode() const override { return ShareSync; }
  void Save(ArchiveWriter& archive) const override { archive.Int(result); }
  bool Load(ArchiveReader& archive) override { return archive.Int(result); }
};

class GetPublicLinkRequest : public PathMessage {
public:
  using PathMessage::PathMessage;

protected:
  std::uint32_t WrittenCode() const override { return GetPublicLink; }
};

class GetPublicLinkResponse : public ArchiveMessage {
public:
  std::wstring link;

protected:
  std::uint32_t WrittenCode() const override { return GetPublicLink; }
  void Save(ArchiveWriter& archive) const override { archive.Text(link); }
  bool Load(ArchiveReader& archive) override { return archive.Text(link); }
};

class StoreScreenshotRequest : public ArchiveMessage {
public:
  std::wstring path;
  bool editorFlag = false;
  bool publish = false;
  bool afterCopy = false;

protected:
  std::uint32_t WrittenCode() const override { return StoreScreenshot; }
  std::uint32_t CheckedCode() const override { return StoreScreenshot; }
  void Save(ArchiveWriter& archive) const override;
  bool Load(ArchiveReader& archive) override;
};

// Written with code 0, as the screenshot editor reads it.
class StoreScreenshotResponse : public ArchiveMessage {
public:
  bool accepted = false;

protected:
  std::uint32_t WrittenCode() const override { return 0; }
  void Save(ArchiveWriter& archive) const override { archive.Flag(accepted); }
  bool Load(ArchiveReader& archive) override { return archive.Flag(accepted); }
};

class PublicLinkRequest : public PathMessage {
public:
  using PathMessage::PathMessage;

protected:
  std::uint32_t WrittenCode() const override { return PublicLink; }
  std::uint32_t CheckedCode() const override { return PublicLink; }
};

class UploadLogsRequest : public PathMessage {
public:
  using PathMessage::PathMessage;

protected:
  std::uint32_t WrittenCode() const override { return UploadLogs; }
  std::uint32_t CheckedCode() const override { return UploadLogs; }
};

// Lines separated by "\n"; travels towards the server only.
class FilesListRequest : public PipeMessageData {
public:
  explicit FilesListRequest(std::uint32_t code) : code(code) {}
  bool Parse(const unsigned char* bytes, std::size_t count) override;
  bool Serialize(unsigned char*, std::size_t&) const override { return false; }

  std::uint32_t code;
  std::vector<std::wstring> paths;
};

// Decimal digits; travels away from the server only.
class UnsignedIntResponse : public PipeMessageData {
public:
  explicit UnsignedIntResponse(std::uint32_t code, std::uint32_t value = 0) : code(code), value(value) {}
  bool Parse(const unsigned char*, std::size_t) override { return false; }
  bool Serialize(unsigned char* buffer, std::size_t& capacity) const override;

  std::uint32_t code;
  std::uint32_t value;
};

}  // namespace ControlPipe
