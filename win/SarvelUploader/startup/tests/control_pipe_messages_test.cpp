#include "win/SarvelUploader/startup/control_pipe_messages.hpp"

#include "win/SarvelUploader/util/system_utils.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace {

using namespace ControlPipe;
using Bytes = std::vector<unsigned char>;

// A frame put together byte by byte, as a peer of another make would.
Bytes RawFrame(std::uint32_t size, std::uint32_t code, const std::wstring& text, bool terminate = true) {
  Bytes bytes;
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<unsigned char>(size >> (8 * i)));
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<unsigned char>(code >> (8 * i)));
  for (wchar_t unit : text) {
    bytes.push_back(static_cast<unsigned char>(unit & 0xFF));
    bytes.push_back(static_cast<unsigned char>(unit >> 8));
  }
  if (terminate) bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

Bytes Frame(std::uint32_t code, const std::wstring& text) {
  return RawFrame(static_cast<std::uint32_t>(2 * text.size() + 10), code, text);
}

Bytes Serialized(const PipeMessageData& message, std::size_t capacity = MaxFrameSize) {
  Bytes buffer(capacity + 16, 0xCC);
  std::size_t size = capacity;
  if (!message.Serialize(buffer.data(), size)) return Bytes();
  buffer.resize(size);
  return buffer;
}

std::wstring TextOf(const Bytes& frame) {
  std::uint32_t code = 0;
  std::wstring text;
  EXPECT_TRUE(ReadFrame(frame.data(), frame.size(), code, text));
  return text;
}

std::uint32_t CodeOf(const Bytes& frame) {
  return frame.size() < 8 ? 0xFFFFFFFF : frame[4] | frame[5] << 8 | frame[6] << 16 | std::uint32_t(frame[7]) << 24;
}

const std::wstring Header = L"22 serialization::archive 14";

TEST(ControlPipeMessages, PipeNameCarriesTheLogonSid) {
  const std::wstring sid = GetLogonSidString();
  EXPECT_EQ(L"\\\\.\\pipe\\" + sid + L"{22BC608A-9DE2-4E6E-AF46-9E23CFD8691D}", GetPipeName());
  EXPECT_EQ(0u, sid.find(L"S-1-5-5-")) << "Wine gives the logon SID as: " << std::string(sid.begin(), sid.end());
}

TEST(ControlPipeMessages, WorkedExamplesByteForByte) {
  PublicLinkRequest link(L"C:\\a.txt");
  Bytes expected = {0x5A, 0, 0, 0, 0x1D, 0x90, 0, 0};
  for (wchar_t unit : Header + L" 8 C:\\a.txt\n") expected.insert(expected.end(), {static_cast<unsigned char>(unit), 0});
  expected.insert(expected.end(), {0, 0});
  EXPECT_EQ(expected, Serialized(link));
  EXPECT_EQ(90u, expected.size());

  StoreScreenshotResponse stored;
  stored.accepted = true;
  const Bytes stored_frame = Serialized(stored);
  EXPECT_EQ(72u, stored_frame.size());
  EXPECT_EQ(0u, CodeOf(stored_frame));
  EXPECT_EQ(Header + L" 1\n", TextOf(stored_frame));

  const Bytes shared = Serialized(ShareSyncResponse());
  EXPECT_EQ(Header + L" 0 0 \n", TextOf(shared));
  EXPECT_EQ(34u, TextOf(shared).size());
  EXPECT_EQ(0x9017u, CodeOf(shared));

  const Bytes unshared = Serialized(UnshareSyncResponse());
  EXPECT_EQ(0x9017u, CodeOf(unshared)) << "UnshareSync is answered with the ShareSync code";
  EXPECT_EQ(Header + L" 2\n", TextOf(unshared));

  EXPECT_EQ(Header + L" 0 \n", TextOf(Serialized(GetPublicLinkResponse())));
  EXPECT_EQ(0x9019u, CodeOf(Serialized(GetPublicLinkResponse())));

  const Bytes three = Serialized(UnsignedIntResponse(0x901F, 3));
  EXPECT_EQ(L"3", TextOf(three));
  EXPECT_EQ(0x901Fu, CodeOf(three));
  EXPECT_EQ(12u, three.size());

  StoreScreenshotRequest screenshot;
  screenshot.path = L"C:\\s.png";
  screenshot.publish = true;
  EXPECT_EQ(Header + L" 8 C:\\s.png 0 1 0\n", TextOf(Serialized(screenshot)));
  EXPECT_EQ(0x901Bu, CodeOf(Serialized(screenshot)));
  EXPECT_EQ(0x9018u, CodeOf(Serialized(UnshareSyncRequest(L"x"))));
  EXPECT_EQ(0x9003u, CodeOf(Serialized(UploadLogsRequest(L"x"))));
  EXPECT_EQ(Bytes(), Serialized(FilesListRequest(0x901F))) << "travels towards the server only";
}

TEST(ControlPipeMessages, FrameAcceptance) {
  const Bytes good = Frame(0x9014, L"ab");
  Bytes extra = good;
  extra.insert(extra.end(), {1, 2, 3, 4, 5});
  Bytes unterminated = RawFrame(14, 0x9014, L"abc", false);
  Bytes embedded = Frame(0x9014, std::wstring(L"ab\0cd", 5));
  const struct {
    const char* name;
    Bytes bytes;
    bool accepted;
    std::wstring text;
  } cases[] = {
      {"plain", good, true, L"ab"},
      {"empty text", Frame(0x9014, L""), true, L""},
      {"bytes after size ignored", extra, true, L"ab"},
      {"embedded 0x0000 cuts the text", embedded, true, L"ab"},
      {"last unit not 0x0000", unterminated, false, L""},
      {"size 0", RawFrame(0, 0x9014, L"ab"), false, L""},
      {"size odd", RawFrame(13, 0x9014, L"ab"), false, L""},
      {"size under 10", RawFrame(8, 0x9014, L""), false, L""},
      {"size past the bytes", RawFrame(16, 0x9014, L"ab"), false, L""},
      {"size 2^31", RawFrame(0x80000000u, 0x9014, L"ab"), false, L""},
      {"nine bytes", Bytes(good.begin(), good.begin() + 9), false, L""},
      {"nothing", Bytes(), false, L""},
  };
  for (const auto& c : cases) {
    MessageWithPath message;
    EXPECT_EQ(c.accepted, message.Parse(c.bytes.data(), c.bytes.size())) << c.name;
    if (c.accepted) {
      EXPECT_EQ(c.text, message.text) << c.name;
      EXPECT_EQ(0x9014u, message.code) << c.name;
    }
  }
  // Every cut of a good frame but the whole one is refused.
  const Bytes request = Serialized(PublicLinkRequest(L"C:\\a.txt"));
  for (std::size_t cut = 0; cut < request.size(); ++cut) {
    PublicLinkRequest parsed;
    EXPECT_FALSE(parsed.Parse(request.data(), cut)) << cut;
  }
}

TEST(ControlPipeMessages, FrameSizeLimit) {
  const std::wstring longest(4091, L'x');
  EXPECT_EQ(8192u, Serialized(MessageWithPath(0x9014, longest)).size());
  EXPECT_EQ(Bytes(), Serialized(MessageWithPath(0x9014, longest + L"x")));
  unsigned char small[4] = {};
  std::size_t capacity = 4;
  EXPECT_FALSE(WriteFrame(small, capacity, L"", 1));
  EXPECT_EQ(4u, capacity);
}

TEST(ControlPipeMessages, ArchiveRecordsReadBack) {
  const std::wstring paths[] = {L"C:\\a b\\c.txt", L" leading", L"line\nbreak", L"back\\slash ", L"", L"\x0416\x00e9"};
  for (const std::wstring& path : paths) {
    const Bytes frame = Serialized(PublicLinkRequest(path));
    PublicLinkRequest read;
    ASSERT_TRUE(read.Parse(frame.data(), frame.size()));
    EXPECT_EQ(path, read.path);
  }
  StoreScreenshotRequest screenshot;
  screenshot.path = L"C:\\shot 1.png";
  screenshot.editorFlag = true;
  screenshot.afterCopy = true;
  const Bytes frame = Serialized(screenshot);
  StoreScreenshotRequest read;
  ASSERT_TRUE(read.Parse(frame.data(), frame.size()));
  EXPECT_EQ(screenshot.path, read.path);
  EXPECT_TRUE(read.editorFlag);
  EXPECT_FALSE(read.publish);
  EXPECT_TRUE(read.afterCopy);
}

// What a peer may send as the archive text of a one-path record, and of the
// screenshot record with its three flags.
TEST(ControlPipeMessages, HostileArchiveTexts) {
  const struct {
    std::wstring text;
    bool accepted;
    std::wstring path;
  } paths[] = {
      {Header + L" 3 abc\n", true, L"abc"},
      {L"22 serialization::archive 13 3 abc", true, L"abc"},
      {L"22 serialization::archive 3 3 abc", true, L"abc"},
      {L"\t22\nserialization::archive   14\n\n3\tabc", true, L"abc"},
      {Header + L" 3 abcdef", true, L"abc"},
      {L"22 serialization::archive 15 3 abc\n", false, L""},
      {L"22 serialization::archive 19 3 abc\n", false, L""},
      {L"22 serialization::archive 4294967296 3 abc\n", false, L""},
      {L"22 serialization::archivE 14 3 abc\n", false, L""},
      {L"21 serialization::archiv 14 3 abc\n", false, L""},
      {L"22 serialization::archive", false, L""},
      {L"", false, L""},
      {Header, false, L""},
      {Header + L" 4 abc", false, L""},
      {Header + L" 3 ab", false, L""},
      {Header + L" -1 abc", false, L""},
      {Header + L" 2147483648 abc", false, L""},
      {Header + L" 99999999999999999999 abc", false, L""},
      {Header + L" x abc", false, L""},
      {Header + L" 3x abc", false, L""},
      {Header + L" 3", false, L""},
      {Header + L" 0", false, L""},
      {Header + L" 0 ", true, L""},
      {L"garbage", false, L""},
  };
  for (const auto& c : paths) {
    const Bytes frame = Frame(PublicLink, c.text);
    PublicLinkRequest read;
    EXPECT_EQ(c.accepted, read.Parse(frame.data(), frame.size())) << std::string(c.text.begin(), c.text.end());
    if (c.accepted) {
      EXPECT_EQ(c.path, read.path);
    }
  }
  const struct {
    std::wstring text;
    bool accepted;
  } flags[] = {
      {Header + L" 1 a 0 1 1", true},
      {Header + L" 1 a 0 1 2", false},
      {Header + L" 1 a 0 1 -1", false},
      {Header + L" 1 a 0 1 01x", false},
      {Header + L" 1 a 0 1", false},
      {Header + L" 1 a t 1 1", false},
  };
  for (const auto& c : flags) {
    const Bytes frame = Frame(StoreScreenshot, c.text);
    StoreScreenshotRequest read;
    EXPECT_EQ(c.accepted, read.Parse(frame.data(), frame.size())) << std::string(c.text.begin(), c.text.end());
  }
  const struct {
    std::wstring text;
    bool accepted;
    std::int32_t result;
  } ints[] = {
      {Header + L" 2", true, 2},
      {Header + L" -2147483648", true, INT32_MIN},
      {Header + L" 2147483647", true, INT32_MAX},
      {Header + L" 2147483648", false, 0},
      {Header + L" -", false, 0},
  };
  for (const auto& c : ints) {
    const Bytes frame = Frame(ShareSync, c.text);
    UnshareSyncResponse read;
    EXPECT_EQ(c.accepted, read.Parse(frame.data(), frame.size())) << std::string(c.text.begin(), c.text.end());
    if (c.accepted) {
      EXPECT_EQ(c.result, read.result);
    }
  }
}

TEST(ControlPipeMessages, CheckedCodes) {
  const struct {
    std::uint32_t code;
    bool screenshot, public_link, upload, share;
  } cases[] = {
      {0x901B, true, false, false, true},
      {0x901C, false, false, false, true},
      {0x901D, false, true, false, true},
      {0x9003, false, false, true, true},
      {0x1234, false, false, false, true},
  };
  for (const auto& c : cases) {
    const Bytes path_frame = Frame(c.code, Header + L" 1 a\n");
    const Bytes shot_frame = Frame(c.code, Header + L" 1 a 0 0 0\n");
    StoreScreenshotRequest screenshot;
    PublicLinkRequest link;
    UploadLogsRequest upload;
    ShareSyncRequest share;
    EXPECT_EQ(c.screenshot, screenshot.Parse(shot_frame.data(), shot_frame.size())) << c.code;
    EXPECT_EQ(c.public_link, link.Parse(path_frame.data(), path_frame.size())) << c.code;
    EXPECT_EQ(c.upload, upload.Parse(path_frame.data(), path_frame.size())) << c.code;
    EXPECT_EQ(c.share, share.Parse(path_frame.data(), path_frame.size())) << c.code;
  }
  UnshareSyncRequest unshare;
  const Bytes frame = Frame(0x9999, Header + L" 1 a\n");
  EXPECT_TRUE(unshare.Parse(frame.data(), frame.size()));
  EXPECT_EQ(0x9018u, unshare.code) << "the code is not read from the frame";
  UnsignedIntResponse answer(0x901F);
  EXPECT_FALSE(answer.Parse(frame.data(), frame.size())) << "travels away from the server only";
}

TEST(ControlPipeMessages, FilesListLines) {
  const struct {
    std::wstring text;
    std::vector<std::wstring> paths;
  } cases[] = {
      {L"", {}},
      {L"a", {L"a"}},
      {L"a\n", {L"a"}},
      {L"a\nb", {L"a", L"b"}},
      {L"a\n\nb\n", {L"a", L"", L"b"}},
      {L"\n", {L""}},
      {L"a\r\nb", {L"a\r", L"b"}},
  };
  for (const auto& c : cases) {
    const Bytes frame = Frame(0x9020, c.text);
    FilesListRequest request(0x9020);
    request.paths = {L"stale"};
    ASSERT_TRUE(request.Parse(frame.data(), frame.size()));
    EXPECT_EQ(c.paths, request.paths) << std::string(c.text.begin(), c.text.end());
  }
  const Bytes other = Frame(0x9021, L"a");
  FilesListRequest request(0x9020);
  EXPECT_FALSE(request.Parse(other.data(), other.size()));
}

// Random bytes of every length a request may have: a frame with a plausible
// head passes the frame check, and no random text passes for an archive.
TEST(ControlPipeMessages, RandomBytesAreRefusedByTheArchiveRecords) {
  std::mt19937 random(4711);
  for (int round = 0; round < 3000; ++round) {
    const std::size_t length = 10 + (round < 2950 ? random() % 200 : random() % (1 << 20));
    Bytes bytes(length);
    for (auto& b : bytes) b = static_cast<unsigned char>(random());
    const std::uint32_t size = static_cast<std::uint32_t>((length / 2) * 2);
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(size >> (8 * i));
    bytes[size - 2] = bytes[size - 1] = 0;
    MessageWithPath plain;
    ASSERT_TRUE(plain.Parse(bytes.data(), bytes.size())) << round;
    StoreScreenshotRequest screenshot;
    ShareSyncResponse share;
    UnshareSyncResponse unshare;
    EXPECT_FALSE(screenshot.Parse(bytes.data(), bytes.size())) << round;
    EXPECT_FALSE(share.Parse(bytes.data(), bytes.size())) << round;
    EXPECT_FALSE(unshare.Parse(bytes.data(), bytes.size())) << round;
    FilesListRequest files(CodeOf(bytes));
    EXPECT_TRUE(files.Parse(bytes.data(), bytes.size())) << round;
  }
}

}  // namespace
