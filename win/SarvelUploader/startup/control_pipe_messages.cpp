/*
 * Turns the control pipe's records into frames and back. Serialize lets a record write its fields
 * as text through ArchiveWriter, or uses its own plain text, and WriteFrame adds size, code and
 * terminator. Parse goes the other way: ReadFrame checks the frame before a field is read, then
 * ArchiveReader takes the fields in the order Save wrote them. A failed parse returns false and
 * may leave a record partly filled, so its fields count only after true.
 */
#include "win/SarvelUploader/startup/control_pipe_messages.hpp"

#include "win/SarvelUploader/util/system_utils.hpp"

#include <cstring>

namespace ControlPipe {

namespace {

const wchar_t ArchiveSignature[] = L"serialization::archive";
// Characters without the closing zero; the same number opens the archive header.
constexpr std::size_t ArchiveSignatureLength = 22;

std::uint32_t ReadU32(const unsigned char* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

void WriteU32(unsigned char* p, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(value >> (8 * i));
}

bool IsSpace(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\n' || c == L'\r' || c == L'\v' || c == L'\f'; }

}  // namespace

std::wstring GetPipeName() {
  return L"\\\\.\\pipe\\" + GetLogonSidString() + L"{22BC608A-9DE2-4E6E-AF46-9E23CFD8691D}";
}

bool WriteFrame(unsigned char* buffer, std::size_t& capacity, const std::wstring& text, std::uint32_t code) {
  // Computed wide so that a text of billions of units cannot wrap into a small size.
  const std::uint64_t size = 2 * std::uint64_t(text.size()) + MinFrameSize;
  if (capacity < 4) return false;
  // The size goes out before the fit is tested, so a buffer of 4 bytes or more holds the needed
  // size even on failure; `capacity` then stays as it was. Two units of text, for instance, need 2
  // * 2 + 10 = 14 bytes.
  WriteU32(buffer, static_cast<std::uint32_t>(size));
  if (size > capacity) return false;
  WriteU32(buffer + 4, code);
  unsigned char* out = buffer + FrameHeaderSize;
  for (wchar_t unit : text) {
    *out++ = static_cast<unsigned char>(unit & 0xFF);
    *out++ = static_cast<unsigned char>((unit >> 8) & 0xFF);
  }
  out[0] = out[1] = 0;
  capacity = static_cast<std::size_t>(size);
  return true;
}

bool ReadFrame(const unsigned char* bytes, std::size_t count, std::uint32_t& code, std::wstring& text) {
  if (!bytes || count < MinFrameSize) return false;
  const std::uint32_t size = ReadU32(bytes);
  // `count` may exceed the frame; bytes after `size` are ignored. An odd size cannot hold whole
  // 16-bit units after the 8-byte header.
  if (size < MinFrameSize || size % 2 != 0 || size > count) return false;
  if (bytes[size - 2] != 0 || bytes[size - 1] != 0) return false;
  code = ReadU32(bytes + 4);
  text.clear();
  for (std::size_t at = FrameHeaderSize; at + 1 < size; at += 2) {
    const wchar_t unit = static_cast<wchar_t>(bytes[at] | bytes[at + 1] << 8);
    // A zero unit inside the text ends it early, so the rest of the frame is dropped without an
    // error.
    if (unit == 0) break;
    text.push_back(unit);
  }
  return true;
}

ArchiveWriter::ArchiveWriter() : text_(L"22 serialization::archive 14") {}

void ArchiveWriter::Text(const std::wstring& value) {
  text_ += L' ';
  // The length counts wide units and lets the value hold spaces: "a b" is written as " 3 a b".
  text_ += std::to_wstring(value.size());
  text_ += L' ';
  text_ += value;
}

void ArchiveWriter::Flag(bool value) { text_ += value ? L" 1" : L" 0"; }

void ArchiveWriter::Int(std::int32_t value) {
  text_ += L' ';
  text_ += std::to_wstring(value);
}

std::wstring ArchiveWriter::Finish() { return text_ + L'\n'; }

ArchiveReader::ArchiveReader(const std::wstring& text) : text_(text) {
  std::int64_t length = 0;
  // ok_ stays false at each early return, which makes every later field read fail at once.
  if (!Number(false, 1 << 20, length) || length != std::int64_t(ArchiveSignatureLength)) return;
  if (at_ >= text_.size() || !IsSpace(text_[at_])) return;
  ++at_;
  if (text_.compare(at_, ArchiveSignatureLength, ArchiveSignature) != 0) return;
  at_ += ArchiveSignatureLength;
  std::int64_t version = 0;
  if (!Number(false, 0xFFFFFFFFll, version) || version > MaxArchiveVersion) return;
  ok_ = true;
}

void ArchiveReader::SkipSpace() {
  while (at_ < text_.size() && IsSpace(text_[at_])) ++at_;
}

// Decimal digits ending at white space or at the end of the text; a value
// beyond `limit` fails rather than wrapping.
bool ArchiveReader::Number(bool allow_sign, std::int64_t limit, std::int64_t& value) {
  SkipSpace();
  bool negative = false;
  if (allow_sign && at_ < text_.size() && text_[at_] == L'-') {
    negative = true;
    ++at_;
  }
  const std::size_t start = at_;
  std::int64_t number = 0;
  while (at_ < text_.size() && text_[at_] >= L'0' && text_[at_] <= L'9') {
    number = number * 10 + (text_[at_] - L'0');
    // One above the limit may pass here so that -2147483648 can build up as 2147483648 before its
    // sign is applied; the check after the loop refuses the positive value. Stopping this early
    // also keeps the product by 10 within 64 bits.
    if (number > limit + 1) return false;
    ++at_;
  }
  if (at_ == start) return false;
  if (at_ < text_.size() && !IsSpace(text_[at_])) return false;
  if (negative) number = -number;
  if (number > limit || number < -limit - 1) return false;
  value = number;
  return true;
}

bool ArchiveReader::Text(std::wstring& value) {
  if (!ok_) return false;
  std::int64_t length = 0;
  // No text longer than the archive itself: a hostile length allocates nothing.
  if (!Number(false, 0x7FFFFFFF, length)) return ok_ = false;
  if (at_ >= text_.size()) return ok_ = false;
  ++at_;  // the one separator after the length
  // at_ is at most text_.size() here, so the subtraction cannot wrap.
  if (std::uint64_t(length) > text_.size() - at_) return ok_ = false;
  value.assign(text_, at_, static_cast<std::size_t>(length));
  at_ += static_cast<std::size_t>(length);
  return true;
}

bool ArchiveReader::Flag(bool& value) {
  if (!ok_) return false;
  std::int64_t number = 0;
  if (!Number(false, 1, number)) return ok_ = false;
  value = number == 1;
  return true;
}

bool ArchiveReader::Int(std::int32_t& value) {
  if (!ok_) return false;
  std::int64_t number = 0;
  if (!Number(true, 0x7FFFFFFF, number)) return ok_ = false;
  value = static_cast<std::int32_t>(number);
  return true;
}

bool MessageWithPath::Parse(const unsigned char* bytes, std::size_t count) {
  return ReadFrame(bytes, count, code, text);
}

bool MessageWithPath::Serialize(unsigned char* buffer, std::size_t& capacity) const {
  return WriteFrame(buffer, capacity, text, code);
}

bool ArchiveMessage::Parse(const unsigned char* bytes, std::size_t count) {
  std::uint32_t code = 0;
  std::wstring text;
  if (!ReadFrame(bytes, count, code, text)) return false;
  if (CheckedCode() != 0 && code != CheckedCode()) return false;
  // The reader keeps a reference to `text`, so the string must outlive it. Text left after the
  // last field is not an error.
  ArchiveReader archive(text);
  return archive.Ok() && Load(archive);
}

bool ArchiveMessage::Serialize(unsigned char* buffer, std::size_t& capacity) const {
  ArchiveWriter archive;
  Save(archive);
  return WriteFrame(buffer, capacity, archive.Finish(), WrittenCode());
}

void ShareSyncResponse::Save(ArchiveWriter& archive) const {
  archive.Flag(succeeded);
  archive.Text(message);
}

bool ShareSyncResponse::Load(ArchiveReader& archive) { return archive.Flag(succeeded) && archive.Text(message); }

void StoreScreenshotRequest::Save(ArchiveWriter& archive) const {
  // The order is the format: the path C:\a.png with only `publish` set gives " 8 C:\a.png 0 1 0"
  // after the header.
  archive.Text(path);
  archive.Flag(editorFlag);
  archive.Flag(publish);
  archive.Flag(afterCopy);
}

bool StoreScreenshotRequest::Load(ArchiveReader& archive) {
  return archive.Text(path) && archive.Flag(editorFlag) && archive.Flag(publish) && archive.Flag(afterCopy);
}

bool FilesListRequest::Parse(const unsigned char* bytes, std::size_t count) {
  std::uint32_t frame_code = 0;
  std::wstring text;
  if (!ReadFrame(bytes, count, frame_code, text) || frame_code != code) return false;
  paths.clear();
  std::size_t start = 0;
  // A text of "a", two newlines, "b" and a newline gives "a", an empty entry and "b": a closing
  // newline adds no entry, and an empty text gives an empty list.
  while (start < text.size()) {
    const std::size_t end = text.find(L'\n', start);
    if (end == std::wstring::npos) {
      paths.push_back(text.substr(start));
      break;
    }
    paths.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return true;
}

bool UnsignedIntResponse::Serialize(unsigned char* buffer, std::size_t& capacity) const {
  return WriteFrame(buffer, capacity, std::to_wstring(value), code);
}

}  // namespace ControlPipe
