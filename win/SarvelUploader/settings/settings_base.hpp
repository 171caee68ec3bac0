#pragma once
// The section machinery: a property notifies its section when its value
// changes; a section queues change identifiers and hands them to its
// listeners when the settings are saved.
#include <boost/property_tree/ptree.hpp>

#include <algorithm>
#include <set>
#include <vector>

namespace Settings {

// Ordered as listeners receive them within a section.
enum class Change {
  HideExtensionsChanged = 1,
  SyncEnabledChanged,
  AutoUpdateChanged,
  GeneralReset,
  ShowDropZoneChanged,
  HotKeysReset,
  HotKeyRegistrationChanged,
  HotKeysChanged,
  LastUserNameChanged,
  LastUserIdChanged,
  ProxyReset,
  ProxyChanged,
  ScreenshotsReset,
  SyncFolderChanged,
  PhotoDownloadChanged,
  NewsEnabledChanged,
  MonitorLocalFreeSpaceChanged,
};

enum class StorageKind { Root = 0, DefaultUser = 1, PerUser = 2 };

class Listener {
public:
  virtual void OnSettingsChanged(Change change) = 0;

protected:
  ~Listener() = default;
};

class SettingsBase;

template <typename T>
class Property {
public:
  Property(SettingsBase* owner, T value) : owner_(owner), value_(std::move(value)) {}
  Property(const Property&) = delete;
  Property& operator=(const Property&) = delete;

  const T& Get() const { return value_; }
  operator const T&() const { return value_; }
  // Loading writes here without notifying.
  T& Raw() { return value_; }
  void Assign(const T& value);

private:
  SettingsBase* owner_;
  T value_;
};

class SettingsBase {
public:
  SettingsBase(const SettingsBase&) = delete;
  SettingsBase& operator=(const SettingsBase&) = delete;

  virtual void Reset() = 0;
  virtual StorageKind Kind() const = 0;
  virtual void OnChanged(const void* property) { (void)property; dirty_ = true; }
  virtual void Load(const boost::property_tree::ptree& node) = 0;
  virtual void Save(boost::property_tree::ptree& node) const = 0;

  void AddListener(Listener* listener) {
    if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end()) listeners_.push_back(listener);
  }
  void RemoveListener(Listener* listener) {
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
  }
  void NotifyListeners() {
    // A listener may change settings again; those wait for the next delivery.
    const std::set<Change> pending = std::move(pending_);
    pending_.clear();
    for (const Change change : pending)
      for (Listener* listener : std::vector<Listener*>(listeners_)) listener->OnSettingsChanged(change);
  }

  bool IsDirty() const { return dirty_; }
  void SetDirty(bool dirty) { dirty_ = dirty; }
  bool HasPending() const { return !pending_.empty(); }

protected:
  SettingsBase() = default;
  ~SettingsBase() = default;
  void Queue(Change change) { pending_.insert(change); }

private:
  bool dirty_ = false;
  std::vector<Listener*> listeners_;
  std::set<Change> pending_;
};

template <typename T>
void Property<T>::Assign(const T& value) {
  if (value_ == value) return;
  value_ = value;
  if (owner_) owner_->OnChanged(this);
}

}  // namespace Settings
