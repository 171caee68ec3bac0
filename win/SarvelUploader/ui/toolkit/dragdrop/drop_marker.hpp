#pragma once
// Drag-out of cloud items. Explorer is offered an empty hidden marker file in
// place of the items; the folder where the marker shows up is the drop
// target: the marker is deleted and the items are downloaded there.
#include <windows.h>
#include <ole2.h>

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include <memory>
#include <string>
#include <vector>

#include "win/SarvelUploader/ui/toolkit/dragdrop/ole_data_object.hpp"

namespace Uploader {
class CDiskNodeData;
}

namespace DragDrop {

constexpr wchar_t DropMarkerName[] = L"de392687-0120-423c-b71a-b8d3f26985e5.sarvel-drop";
// How long the GUI thread waits for the marker.
constexpr DWORD DropMarkerWaitMs = 250;

// Runs a modal drag of the items from the window; returns when it has ended.
void StartDrag(HWND window, const std::vector<Uploader::CDiskNodeData>& nodes);
// 82 x 82, 32 bits with alpha; owned by the caller.
HBITMAP CreateDragImage(const std::vector<Uploader::CDiskNodeData>& nodes);
bool OnMarkerFound(IDataObject* object, const std::wstring& folder);

// The 596-byte group descriptor of the marker.
FILEGROUPDESCRIPTORW MarkerDescriptor();

class DropMarker : public Ole::DataObjectImpl::Delegate {
public:
  using Callback = boost::function<bool(IDataObject*, const std::wstring&)>;

  class FilesMonitor {
  public:
    FilesMonitor();
    ~FilesMonitor();
    FilesMonitor(const FilesMonitor&) = delete;
    FilesMonitor& operator=(const FilesMonitor&) = delete;

    bool AddFolder(const std::wstring& root);
    void ReadChanges(HANDLE directory, const std::wstring& root);
    // Only additions and new names count, and only records inside `count`.
    void OnChanges(const void* buffer, const std::wstring& root, DWORD error, DWORD count);
    // The marker's path, or empty after the wait.
    std::wstring WaitForMarker();
    const std::wstring& Found() const { return found_; }

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::wstring found_;
    std::wstring markerName_;
  };

  explicit DropMarker(const Callback& callback) : callback_(callback) {}
  ~DropMarker() override { callback_.clear(); }

  void Attach(IDataObject* object) override;
  void OnGetData(IDataObject* object, const FORMATETC* format, const STGMEDIUM* medium) override;

  // Runs on the GUI thread after the OLE call has returned the contents.
  static void MonitorCompletionHandler(const boost::shared_ptr<FilesMonitor>& monitor,
                                       const ATL::CComPtr<IDataObject>& object, const Callback& callback);

private:
  Callback callback_;
};

}  // namespace DragDrop
