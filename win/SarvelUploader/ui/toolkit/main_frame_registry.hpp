#pragma once
// Where the windows below the main window find the hidden main frame: its
// window and its service layer. The frame fills the entry when its window is
// created and clears it when the window goes; any thread may read it.
#include <windows.h>

namespace Uploader {
class IUploader;
}

namespace MainFrameRegistry {

// What the frame does for the windows below it.
class IFrameOperations {
public:
  // Focuses the open main window or creates one.
  virtual void ShowMainWindow() = 0;

protected:
  ~IFrameOperations() = default;
};

struct Entry {
  HWND window = nullptr;
  Uploader::IUploader* uploader = nullptr;
  IFrameOperations* operations = nullptr;
  // No frame registered.
  bool empty() const { return window == nullptr; }
};

void Set(HWND window, Uploader::IUploader* uploader, IFrameOperations* operations = nullptr);
void Clear();
// A copy taken under the lock; empty while there is no frame.
Entry Get();

}  // namespace MainFrameRegistry
