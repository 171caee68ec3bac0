#include "win/SarvelUploader/ui/toolkit/app_status_registry.hpp"

#include "win/SarvelUploader/localization/localization.hpp"
#include "win/SarvelUploader/telemetry/telemetry_manager.hpp"

#include <algorithm>

namespace {

// Highest first: a switched-off sync outranks syncing and its errors; unseen
// news outranks plain "Synced" only.
const std::int32_t Priority[] = {
    AppStatusKind::ShuttingDown, AppStatusKind::NotSignedIn, AppStatusKind::SyncFolderUnavailable,
    AppStatusKind::NoInternet,   AppStatusKind::SyncOff,     AppStatusKind::Syncing,
    AppStatusKind::FileSyncError, AppStatusKind::NewsAvailable, AppStatusKind::Synced};

int DefaultTextId(std::int32_t kind) {
  switch (kind) {
    case AppStatusKind::NotSignedIn: return 30058;
    case AppStatusKind::SyncFolderUnavailable: return 30083;
    case AppStatusKind::NoInternet: return 30056;
    case AppStatusKind::Syncing: return 30074;
    case AppStatusKind::FileSyncError: return 30073;
    case AppStatusKind::SyncOff: return 30072;
    case AppStatusKind::Synced:
    case AppStatusKind::NewsAvailable: return 30071;
    default: return 0;
  }
}

// The state the application went into when a removal changed the top kind.
void CountTransition(std::int32_t kind) {
  switch (kind) {
    case AppStatusKind::NotSignedIn: TelemetryManager::CountEvent(20490); break;
    case AppStatusKind::SyncFolderUnavailable: TelemetryManager::CountEvent(20491); break;
    case AppStatusKind::NoInternet: TelemetryManager::CountEvent(20492); break;
    case AppStatusKind::Syncing: TelemetryManager::CountEvent(20493); break;
    case AppStatusKind::FileSyncError:
      TelemetryManager::CountEvent(20494);
      TelemetryManager::CountEvent(20501);
      break;
    case AppStatusKind::SyncOff: TelemetryManager::CountEvent(20495); break;
    case AppStatusKind::Synced: TelemetryManager::CountEvent(20496); break;
    default: break;
  }
}

}  // namespace

AppStatusRegistry& AppStatusRegistry::Instance() {
  static AppStatusRegistry registry;
  return registry;
}

void AppStatusRegistry::Set(std::int32_t kind, const HandlerPtr& handler) {
  const std::int32_t before = GetTopKind();
  items_[kind] = handler;
  const std::int32_t after = GetTopKind();
  if (after == before) return;
  NotifyListeners(after);
}

void AppStatusRegistry::Remove(std::int32_t kind) {
  const auto found = items_.find(kind);
  if (found == items_.end()) return;
  const std::int32_t before = GetTopKind();
  items_.erase(found);
  const std::int32_t after = GetTopKind();
  if (after == before) return;
  CountTransition(after);
  NotifyListeners(after);
}

std::int32_t AppStatusRegistry::GetTopKind() const {
  if (items_.empty()) return AppStatusKind::None;
  for (const std::int32_t kind : Priority)
    if (items_.count(kind)) return kind;
  return AppStatusKind::None;
}

int AppStatusRegistry::Contains(std::int32_t kind) const { return items_.count(kind) ? 1 : 0; }

AppStatusRegistry::HandlerPtr AppStatusRegistry::GetTopItem() const {
  const std::int32_t top = GetTopKind();
  if (top == AppStatusKind::None) return HandlerPtr();
  return items_.at(top);
}

std::wstring AppStatusRegistry::GetStatusText() const {
  if (const HandlerPtr item = GetTopItem()) return item->GetStatusText();
  const int id = DefaultTextId(GetTopKind());
  return id ? Localization::GetString(id) : std::wstring();
}

void AppStatusRegistry::AddListener(IApplicationStateListener* listener) {
  if (!listener || std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end()) return;
  listeners_.push_back(listener);
}

void AppStatusRegistry::RemoveListener(IApplicationStateListener* listener) {
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

void AppStatusRegistry::NotifyListeners(std::int32_t kind) {
  // A copy: a listener may remove itself or another while it is told; a
  // removed one is not called.
  const std::vector<IApplicationStateListener*> listeners = listeners_;
  for (IApplicationStateListener* listener : listeners)
    if (std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end())
      listener->OnApplicationStateChanged(kind);
}
