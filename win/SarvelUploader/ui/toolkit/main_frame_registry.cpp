#include "win/SarvelUploader/ui/toolkit/main_frame_registry.hpp"

#include <mutex>

namespace MainFrameRegistry {

namespace {

std::mutex& Lock() {
  static std::mutex lock;
  return lock;
}

Entry& Current() {
  static Entry entry;
  return entry;
}

}  // namespace

void Set(HWND window, Uploader::IUploader* uploader, IFrameOperations* operations) {
  std::lock_guard<std::mutex> hold(Lock());
  Current().window = window;
  Current().uploader = uploader;
  Current().operations = operations;
}

void Clear() {
  std::lock_guard<std::mutex> hold(Lock());
  Current() = Entry();
}

Entry Get() {
  std::lock_guard<std::mutex> hold(Lock());
  return Current();
}

}  // namespace MainFrameRegistry
