#include "win/SarvelUploader/services/nla_notifier.hpp"

#include "win/SarvelUploader/util/system_utils.hpp"

#include <boost/format.hpp>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <winsock2.h>
#include <mswsock.h>

namespace Network {
namespace {

const std::size_t ResultBufferSize = 65536;
// type, size, offset of the next blob
const std::size_t BlobHeaderSize = 12;
// the connectivity data: its type, then the internet field
const std::size_t InternetFieldOffset = BlobHeaderSize + 4;

std::uint32_t ReadDword(const unsigned char* at) {
  std::uint32_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

[[noreturn]] void Fail(const char* text, int code) { throw std::runtime_error((boost::format(text) % code).str()); }

WSAQUERYSETW MakeQuery(GUID& service_class) {
  WSAQUERYSETW query;
  std::memset(&query, 0, sizeof query);
  query.dwSize = sizeof query;
  query.lpServiceClassId = &service_class;
  query.dwNameSpace = NS_NLA;
  return query;
}

// Closes the lookup on every way out of a step.
struct Lookup {
  HANDLE handle = nullptr;
  ~Lookup() {
    if (handle) ::WSALookupServiceEnd(handle);
  }
  void End() {
    const HANDLE ending = handle;
    handle = nullptr;
    if (::WSALookupServiceEnd(ending) != 0) Fail("WSALookupServiceEnd() failed with error code %d\n", ::WSAGetLastError());
  }
};

}  // namespace

NLANotifier::NLANotifier(HWND window) : event_(::CreateEventW(nullptr, FALSE, FALSE, nullptr)), window_(window) {
  thread_ = boost::thread([this] { Run(); });
}

NLANotifier::~NLANotifier() {
  thread_.interrupt();
  if (event_) ::SetEvent(event_);
  if (thread_.joinable()) thread_.join();
  if (event_) ::CloseHandle(event_);
}

bool NLANotifier::BlobsReportInternet(const unsigned char* data, std::size_t size) {
  if (!data) return false;
  std::size_t offset = 0;
  while (offset <= size && size - offset >= BlobHeaderSize) {
    const unsigned char* blob = data + offset;
    const std::uint32_t type = ReadDword(blob);
    const std::uint32_t blob_size = ReadDword(blob + 4);
    const std::uint32_t next = ReadDword(blob + 8);
    // The internet field must lie inside both the blob and the bytes.
    const bool whole = blob_size >= InternetFieldOffset + 4 && size - offset >= InternetFieldOffset + 4;
    if (type == NLA_CONNECTIVITY && whole && ReadDword(blob + InternetFieldOffset) == NLA_INTERNET_YES) return true;
    // 0 ends the chain; an offset that wraps or stands still would loop.
    if (next == 0 || next > size - offset) break;
    offset += next;
  }
  return false;
}

void NLANotifier::Run() {
  Util::SetThreadName("Disk.GUI.NLANotifier Thread");
  try {
    for (;;) {
      QueryState();
      WaitForChange();
      boost::this_thread::interruption_point();
    }
  } catch (...) {
    // A failure or the interruption ends the watch for good.
  }
}

void NLANotifier::QueryState() {
  GUID service_class = NLA_SERVICE_CLASS_GUID;
  WSAQUERYSETW query = MakeQuery(service_class);
  Lookup lookup;
  if (::WSALookupServiceBeginW(&query, LUP_RETURN_ALL | LUP_DEEP, &lookup.handle) != 0) {
    lookup.handle = nullptr;
    Fail("WSALookupServiceBegin() failed with error %d", ::WSAGetLastError());
  }
  int found = 1;
  std::vector<unsigned char> buffer(ResultBufferSize);
  for (;;) {
    std::memset(buffer.data(), 0, sizeof(WSAQUERYSETW));
    DWORD length = static_cast<DWORD>(buffer.size());
    auto* result = reinterpret_cast<WSAQUERYSETW*>(buffer.data());
    if (::WSALookupServiceNextW(lookup.handle, LUP_RETURN_ALL, &length, result) != 0) {
      const int error = ::WSAGetLastError();
      if (error != WSA_E_NO_MORE) Fail("WSALookupServiceNext() failed with error %d", error);
      break;
    }
    const BLOB* blob = result->lpBlob;
    if (!blob || !blob->pBlobData) continue;
    // The blob bytes lie in the result buffer; never read beyond its end.
    std::size_t size = blob->cbSize;
    const unsigned char* start = blob->pBlobData;
    const unsigned char* end = buffer.data() + buffer.size();
    if (start >= buffer.data() && start < end && size > static_cast<std::size_t>(end - start))
      size = static_cast<std::size_t>(end - start);
    if (BlobsReportInternet(start, size)) found = 2;
  }
  const int reported = found == 2 ? 1 : 2;
  if (state_ != reported) {
    state_ = reported;
    if (::IsWindow(window_)) ::PostMessageW(window_, message_, static_cast<WPARAM>(reported), 0);
  }
  lookup.End();
}

void NLANotifier::WaitForChange() {
  GUID service_class = NLA_SERVICE_CLASS_GUID;
  WSAQUERYSETW query = MakeQuery(service_class);
  Lookup lookup;
  if (::WSALookupServiceBeginW(&query, LUP_RETURN_ALL, &lookup.handle) != 0) {
    lookup.handle = nullptr;
    Fail("WSALookupServiceBegin() failed with error %d\n", ::WSAGetLastError());
  }
  WSAOVERLAPPED overlapped;
  std::memset(&overlapped, 0, sizeof overlapped);
  overlapped.hEvent = event_;
  WSACOMPLETION completion;
  std::memset(&completion, 0, sizeof completion);
  completion.Type = NSP_NOTIFY_EVENT;
  completion.Parameters.Event.lpOverlapped = &overlapped;
  DWORD returned = 0;
  if (::WSANSPIoctl(lookup.handle, SIO_NSP_NOTIFY_CHANGE, nullptr, 0, nullptr, 0, &returned, &completion) != 0) {
    const int error = ::WSAGetLastError();
    if (error != WSA_IO_PENDING) Fail("WSANSPIoctrl() failed with error code %d\n", error);
  }
  if (::WSAWaitForMultipleEvents(1, &event_, FALSE, WSA_INFINITE, FALSE) == WSA_WAIT_FAILED)
    Fail("WSAWaitForMultipleEvents() failed with error code %d\n", ::WSAGetLastError());
  lookup.End();
}

}  // namespace Network
