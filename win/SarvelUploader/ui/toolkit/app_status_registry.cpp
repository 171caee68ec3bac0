#include "win/SarvelUploader/ui/toolkit/app_status_registry.hpp"

AppStatusRegistry& AppStatusRegistry::Instance() {
  static AppStatusRegistry registry;
  return registry;
}

void AppStatusRegistry::Set(int kind, const boost::shared_ptr<IApplicationStateHandler>& item) {
  std::lock_guard<std::mutex> lock(mutex_);
  items_[kind] = item;
}

void AppStatusRegistry::Remove(int kind) {
  std::lock_guard<std::mutex> lock(mutex_);
  items_.erase(kind);
}

bool AppStatusRegistry::Has(int kind) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return items_.count(kind) != 0;
}

boost::shared_ptr<IApplicationStateHandler> AppStatusRegistry::Get(int kind) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = items_.find(kind);
  return found == items_.end() ? boost::shared_ptr<IApplicationStateHandler>() : found->second;
}

int AppStatusRegistry::GetTopKind() const {
  static const int order[] = {1, 2, 3, 4, 7, 5, 6, 9, 8};
  std::lock_guard<std::mutex> lock(mutex_);
  for (const int kind : order)
    if (items_.count(kind)) return kind;
  return 0;
}
