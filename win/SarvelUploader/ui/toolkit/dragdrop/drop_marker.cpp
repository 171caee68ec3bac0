/*
 * Finds out which folder Explorer dropped cloud items into, then downloads them there. The data
 * object offers a hidden, empty virtual file with a known name. When its contents are requested,
 * OnGetData starts watching the drives and posts MonitorCompletionHandler, which waits for that
 * name to appear, deletes the file and passes its folder to the callback. OnMarkerFound is that
 * callback and reads the cloud paths from the same object. The watch has to be running before
 * Explorer creates the file, or its arrival would be missed. StartDrag begins a drag with such an
 * object and a drawn picture.
 */
#include "win/SarvelUploader/ui/toolkit/dragdrop/drop_marker.hpp"
#include "win/SarvelUploader/ui/toolkit/gdi_images.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/windows/overlapped_ptr.hpp>
#include <boost/asio/windows/stream_handle.hpp>
#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

#include <chrono>
#include <cstring>
#include <list>

#include <objidl.h>
#include <gdiplus.h>
#include <shellapi.h>
#include <shlobj.h>
#include <versionhelpers.h>

#include "core/util/text.hpp"
#include "win/SarvelUploader/content/disk_node_data.hpp"
#include "win/SarvelUploader/services/gui_thread_invoker.hpp"
#include "win/SarvelUploader/services/task_manager.hpp"
#include "win/SarvelUploader/services/uploader.hpp"
#include "win/SarvelUploader/ui/toolkit/dragdrop/cloud_data_object.hpp"
#include "win/SarvelUploader/ui/toolkit/main_frame_registry.hpp"
#include "win/SarvelUploader/util/gui_log.hpp"
#include "win/SarvelUploader/util/path_utils.hpp"

namespace DragDrop {

namespace {

// In bytes. Keep it a multiple of sizeof(DWORD), since ReadChanges allocates whole DWORDs but
// passes this number to the system.
constexpr DWORD ChangesBufferSize = 4096;
// CreateDragImage has the centre, 41, and the circle's position written out as numbers, so they
// must change together with this side.
constexpr int DragImageSide = 82;

// "D:\docs\x" gives "D:\docs", and "D:\x" gives "D:\", because a bare "D:" would mean the current
// directory of that drive. A path without a backslash gives an empty string.
std::wstring ParentFolder(const std::wstring& path) {
  const size_t slash = path.find_last_of(L'\\');
  if (slash == std::wstring::npos) return std::wstring();
  std::wstring parent = path.substr(0, slash);
  // A drive root keeps its backslash.
  if (parent.size() == 2 && parent[1] == L':') parent.push_back(L'\\');
  return parent;
}

// Only what Explorer made for us may go: an empty regular file, never a
// folder or a link that happens to carry the marker's name.
bool IsMarkerFile(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data = {};
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return false;
  // The attributes describe a link itself and not its target, so a link shows up here by its
  // reparse bit.
  if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) return false;
  return data.nFileSizeHigh == 0 && data.nFileSizeLow == 0;
}

std::string Utf8(const std::wstring& text) { return sarvel::core::detail::wide_to_utf8(text); }

}  // namespace

// The size fields stay 0 from the memset and FD_FILESIZE declares them valid, so the file is
// announced as empty. IsMarkerFile relies on that before anything is deleted.
FILEGROUPDESCRIPTORW MarkerDescriptor() {
  FILEGROUPDESCRIPTORW group;
  std::memset(&group, 0, sizeof group);
  group.cItems = 1;
  FILEDESCRIPTORW& file = group.fgd[0];
  file.dwFlags = FD_ATTRIBUTES | FD_FILESIZE;
  file.dwFileAttributes = FILE_ATTRIBUTE_HIDDEN;
  // Copying at most MAX_PATH - 1 characters leaves the last one as the zero set above.
  std::wcsncpy(file.cFileName, DropMarkerName, MAX_PATH - 1);
  return group;
}

// Members are destroyed in reverse order, so the directory handles go before the io_context they
// are registered with. Keep io declared first.
struct DropMarker::FilesMonitor::Impl {
  boost::asio::io_context io;
  std::list<boost::asio::windows::stream_handle> directories;
};

DropMarker::FilesMonitor::FilesMonitor() : impl_(new Impl), markerName_(DropMarkerName) {}

DropMarker::FilesMonitor::~FilesMonitor() {
  // Also covers a monitor whose WaitForMarker never ran and whose reads are still pending.
  for (auto& directory : impl_->directories) {
    boost::system::error_code ignored;
    directory.close(ignored);
  }
  // The io_context drains the cancelled reads before the buffers go.
  impl_.reset();
}

// The root must end in a backslash, because OnChanges joins it directly with the reported name.
// False means that this folder is not watched, and the others are unaffected.
bool DropMarker::FilesMonitor::AddFolder(const std::wstring& root) {
  // A directory opens only with FILE_FLAG_BACKUP_SEMANTICS, and asio needs FILE_FLAG_OVERLAPPED.
  // The wide sharing lets other programs go on writing, renaming and deleting.
  HANDLE handle = ::CreateFileW(root.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  impl_->directories.emplace_back(impl_->io);
  boost::system::error_code error;
  impl_->directories.back().assign(handle, error);
  // Until assign succeeds the handle is still ours and must be closed by hand. Afterwards the
  // stream_handle closes it.
  if (error) {
    impl_->directories.pop_back();
    ::CloseHandle(handle);
    return false;
  }
  ReadChanges(handle, root);
  return true;
}

// Starts one read, and its handler starts the next until an error comes or the marker is found.
// The handler shares ownership of the buffer, which the system fills later, but holds only a plain
// pointer to the monitor, so the monitor must outlive its reads.
void DropMarker::FilesMonitor::ReadChanges(HANDLE directory, const std::wstring& root) {
  // DWORD-aligned, as the records are.
  auto buffer = boost::make_shared<std::vector<DWORD>>(ChangesBufferSize / sizeof(DWORD));
  boost::asio::windows::overlapped_ptr operation(
      impl_->io, [this, buffer, directory, root](const boost::system::error_code& error, std::size_t bytes) {
        OnChanges(buffer->data(), root, error ? static_cast<DWORD>(error.value()) : 0, static_cast<DWORD>(bytes));
        if (!error && found_.empty()) ReadChanges(directory, root);
      });
  // TRUE includes the whole tree below the root, so one read per drive is enough.
  const BOOL started = ::ReadDirectoryChangesW(directory, buffer->data(), ChangesBufferSize, TRUE,
                                               FILE_NOTIFY_CHANGE_FILE_NAME, nullptr, operation.get(), nullptr);
  const DWORD lastError = started ? ERROR_SUCCESS : ::GetLastError();
  // Once started, the operation belongs to the system until it completes, so it must be released
  // here. A read that failed at once is completed by hand, which brings the error to the handler.
  if (started || lastError == ERROR_IO_PENDING)
    operation.release();
  else
    operation.complete(boost::system::error_code(static_cast<int>(lastError), boost::system::system_category()), 0);
}

// Walks the chain of change records. A count of 0, which the system reports when too many changes
// came at once, yields no record, and the caller simply reads again.
void DropMarker::FilesMonitor::OnChanges(const void* buffer, const std::wstring& root, DWORD error, DWORD count) {
  if (error || !buffer) return;
  const BYTE* base = static_cast<const BYTE*>(buffer);
  const DWORD header = static_cast<DWORD>(offsetof(FILE_NOTIFY_INFORMATION, FileName));
  DWORD at = 0;
  bool seen = false;
  // Checking count against the header first keeps the subtraction from wrapping. With a 12-byte
  // header and count 40, a record at 0 may have a name of at most 28 bytes, or 14 characters.
  while (count >= header && at <= count - header) {
    const FILE_NOTIFY_INFORMATION* record = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(base + at);
    // A name that runs past what was delivered is not read.
    if (record->FileNameLength > count - at - header) break;
    // A rename counts as well, so a file that is created under another name first is still
    // noticed.
    const bool arrived = record->Action == FILE_ACTION_ADDED || record->Action == FILE_ACTION_RENAMED_NEW_NAME;
    if (arrived) {
      // FileNameLength is in bytes and the name has no terminator. It is relative to the watched
      // root, such as "docs\x" for "D:\docs\x".
      const std::wstring name(record->FileName, record->FileNameLength / sizeof(wchar_t));
      const size_t slash = name.find_last_of(L'\\');
      const std::wstring leaf = slash == std::wstring::npos ? name : name.substr(slash + 1);
      if (leaf == markerName_) {
        found_ = root + name;
        seen = true;
        break;
      }
    }
    // An offset of 0 marks the last record.
    if (record->NextEntryOffset == 0 || record->NextEntryOffset > count - at) break;
    at += record->NextEntryOffset;
  }
  // Makes the run() in WaitForMarker return before its deadline.
  if (seen) impl_->io.stop();
}

// Blocks the calling thread until the marker is seen or DropMarkerWaitMs has passed, and returns
// an empty path in the second case. The handlers run only inside run() and poll() here, so found_
// needs no lock. Changes reported since AddFolder are waiting in the queue and are handled first.
std::wstring DropMarker::FilesMonitor::WaitForMarker() {
  boost::asio::steady_timer deadline(impl_->io, std::chrono::milliseconds(DropMarkerWaitMs));
  boost::asio::io_context& io = impl_->io;
  deadline.async_wait([&io](const boost::system::error_code& error) {
    // A cancelled timer arrives with an error and must not stop the io_context again, or the final
    // poll() would be cut short.
    if (!error) io.stop();
  });
  if (found_.empty()) impl_->io.run();
  for (auto& directory : impl_->directories) {
    boost::system::error_code ignored;
    directory.close(ignored);
  }
  deadline.cancel();
  // Let the cancelled reads and the timer finish while their buffers live.
  impl_->io.restart();
  impl_->io.poll();
  return found_;
}

void DropMarker::Attach(IDataObject* object) {
  const FILEGROUPDESCRIPTORW group = MarkerDescriptor();
  Ole::SetGlobalData(object, Ole::GlobalFormat(Ole::GetClipboardFormat(L"FileGroupDescriptorW")), &group, sizeof group);
  // No bytes are stored, in line with the size of 0 in the descriptor.
  Ole::SetGlobalData(object, Ole::GlobalFormat(Ole::GetClipboardFormat(L"FileContents"), 0), nullptr, 0);
}

// Other formats are ignored, since only a request for the contents shows that a target is about to
// write the file.
void DropMarker::OnGetData(IDataObject* object, const FORMATETC* format, const STGMEDIUM*) {
  if (!format || format->cfFormat != Ole::GetClipboardFormat(L"FileContents")) return;
  auto monitor = boost::make_shared<FilesMonitor>();
  const DWORD drives = ::GetLogicalDrives();
  for (int letter = 0; letter < 26; ++letter) {
    // Bit 0 stands for A, so bit 3 leads to "D:\".
    if (!(drives & (1u << letter))) continue;
    const std::wstring root = std::wstring(1, static_cast<wchar_t>(L'A' + letter)) + L":\\";
    const UINT type = ::GetDriveTypeW(root.c_str());
    // Leaves out optical drives and letters without a usable root. A drive that cannot be opened
    // is skipped, as the result of AddFolder is not needed.
    if (type == DRIVE_REMOVABLE || type == DRIVE_FIXED || type == DRIVE_REMOTE || type == DRIVE_RAMDISK)
      monitor->AddFolder(root);
  }
  // Keeps the data object alive until the posted handler has run, because the callback still reads
  // the cloud paths from it.
  ATL::CComPtr<IDataObject> held(object);
  // Runs after this OLE call has handed the contents to Explorer; never
  // merged with another pending wait.
  GUIThreadInvoker::Post(boost::bind(&DropMarker::MonitorCompletionHandler, monitor, held, callback_), std::string());
}

// A timeout or a file that is not the empty marker ends here without the callback, so nothing is
// downloaded. The log line before these checks is written in either case.
void DropMarker::MonitorCompletionHandler(const boost::shared_ptr<FilesMonitor>& monitor,
                                         const ATL::CComPtr<IDataObject>& object, const Callback& callback) {
  const std::wstring path = monitor->WaitForMarker();
  const std::wstring parent = path.empty() ? std::wstring() : ParentFolder(path);
  Logging::WriteGuiLogLine("DropMarker::MonitorCompletionHandler, p=" + Utf8(path) + ",  parent=" + Utf8(parent));
  if (path.empty()) return;
  if (!IsMarkerFile(path)) {
    Logging::WriteGuiLogLine("DropMarker: not an empty file, left in place: " + Utf8(path));
    return;
  }
  // A marker that cannot be deleted is only logged, since the folder is already known and the
  // download can go ahead.
  if (!::DeleteFileW(path.c_str()))
    Logging::WriteGuiLogLine("DropMarker: could not delete the marker, error " + std::to_string(::GetLastError()));
  if (callback) callback(object, parent);
}

// Queues one download per path, named after the last part of the cloud path. True means that the
// block was read, not that the downloads succeeded.
bool OnMarkerFound(IDataObject* object, const std::wstring& folder) {
  MainFrameRegistry::Entry frame = MainFrameRegistry::Get();
  if (frame.empty() || !frame.uploader) return false;
  std::vector<std::string> paths;
  if (!ReadCloudPaths(object, paths)) return false;
  Uploader::ITaskManager* tasks = frame.uploader->GetTaskManager();
  for (const std::string& path : paths) {
    const std::wstring name = sarvel::core::detail::utf8_to_wide(PathUtils::GetCloudName(path));
    if (tasks) tasks->Download(path, folder, name);
  }
  return true;
}

// The caller owns the bitmap. It comes back undrawn when its pixels cannot be reached, and null
// when it could not be created.
HBITMAP CreateDragImage(const std::vector<Uploader::CDiskNodeData>& nodes) {
  HBITMAP dib = Gdi::CreateDib32(SIZE{DragImageSide, DragImageSide});
  DIBSECTION section = {};
  if (!dib || ::GetObjectW(dib, sizeof section, &section) != sizeof section || !section.dsBm.bmBits) return dib;
  void* bits = section.dsBm.bmBits;
  {
    // Draws straight into the pixels of the bitmap, with rows of 82 * 4 = 328 bytes. The inner
    // block destroys the GDI+ objects before the bitmap is returned.
    Gdiplus::Bitmap canvas(DragImageSide, DragImageSide, DragImageSide * 4, PixelFormat32bppARGB,
                           static_cast<BYTE*>(bits));
    Gdiplus::Graphics graphics(&canvas);
    Gdiplus::SolidBrush white(Gdiplus::Color(0xFFFFFFFF));
    graphics.FillRectangle(&white, 0, 0, DragImageSide, DragImageSide);
    Gdiplus::Pen border(Gdiplus::Color(0xFFCCCCCC), 1.0f);
    // The outline includes its end coordinate, so a side of 81 puts the last line on pixel 81, the
    // outermost one.
    graphics.DrawRectangle(&border, 0, 0, DragImageSide - 1, DragImageSide - 1);
    if (nodes.size() != 1) {
      graphics.SetSmoothingMode(Gdiplus::SmoothingModeHighQuality);
      Gdiplus::SolidBrush blue(Gdiplus::Color(0xFF1A71B4));
      // From 29 to 53 on both axes, which puts the centre at 41, the middle of the square.
      graphics.FillEllipse(&blue, 29, 29, 24, 24);
      const std::wstring count = std::to_wstring(nodes.size());
      Gdiplus::FontFamily arial(L"Arial");
      // Null when the system has no sans-serif family at all: no count then.
      const Gdiplus::FontFamily* family =
          arial.GetLastStatus() == Gdiplus::Ok ? &arial : Gdiplus::FontFamily::GenericSansSerif();
      if (family) {
        Gdiplus::Font font(family, 10.0f, Gdiplus::FontStyleRegular, Gdiplus::UnitPoint);
        if (::IsWindowsVistaOrGreater()) {
          const Gdiplus::StringFormat* format = Gdiplus::StringFormat::GenericTypographic();
          Gdiplus::RectF measured;
          // The empty layout rectangle sets no limit, so the text is measured at its full size.
          graphics.MeasureString(count.c_str(), static_cast<INT>(count.size()), &font, Gdiplus::RectF(0, 0, 0, 0),
                                 format, &measured);
          // Half the measured size to the left of and above the centre: a width of 10 with X at 0
          // starts at 36.
          Gdiplus::PointF at(41.0f - measured.Width * 0.5f + measured.X,
                             41.0f - measured.Height * 0.5f + measured.Y);
          graphics.DrawString(count.c_str(), static_cast<INT>(count.size()), &font, at, format, &white);
        } else {
          Gdiplus::StringFormat centred;
          centred.SetAlignment(Gdiplus::StringAlignmentCenter);
          centred.SetLineAlignment(Gdiplus::StringAlignmentCenter);
          graphics.DrawString(count.c_str(), static_cast<INT>(count.size()), &font,
                              Gdiplus::RectF(0, 0, DragImageSide, DragImageSide), &centred, &white);
        }
      }
    }
    // One item: its file-type icon would stand in the middle; the service
    // layer has no icon lookup yet, so the square stays empty.
    graphics.Flush(Gdiplus::FlushIntentionSync);
  }
  return dib;
}

void StartDrag(HWND window, const std::vector<Uploader::CDiskNodeData>& nodes) {
  DataObjectParams request(nodes);
  request.preferredEffect = DROPEFFECT_COPY;
  request.withDragImage = true;
  request.withDropMarker = true;
  // Ours until the shell takes it. CreateDataObject clears the field in that case, so the
  // DeleteObject below frees only a picture that was not taken.
  request.dragBitmap = CreateDragImage(nodes);
  ATL::CComPtr<IDataObject> object;
  object = CreateDataObject(request);
  if (request.dragBitmap) ::DeleteObject(request.dragBitmap);
  if (!object) return;
  ATL::CComPtr<IDropSource> source;
  OSVERSIONINFOW version = {};
  version.dwOSVersionInfoSize = sizeof version;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  const bool vista = ::GetVersionExW(&version) && version.dwMajorVersion >= 6;
#pragma GCC diagnostic pop
  // From Vista on the shell's own drop source draws the drop descriptions.
  if (!vista) source = Ole::DropSourceImpl::Create();
  const DWORD allowed = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;
  DWORD effect = 0;
  // Returns only when the drag has ended, by a drop or a cancel.
  HRESULT hr = ::SHDoDragDrop(window, object, source, allowed, &effect);
  // A shell without a drop source of its own refuses the null one before any
  // drag starts; ours then runs the drag, without the drop descriptions.
  if (hr == E_INVALIDARG && !source) {
    source = Ole::DropSourceImpl::Create();
    if (source) hr = ::SHDoDragDrop(window, object, source, allowed, &effect);
  }
  // A cancelled drag returns a success code of its own, so only real errors are logged.
  if (FAILED(hr) && Logging::GetGuiLog())
    Logging::WriteGuiLogLine("DnD: SHDoDragDrop failed with error code: " + std::to_string(static_cast<long>(hr)));
}

}  // namespace DragDrop
