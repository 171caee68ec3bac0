#pragma once
// The application's state as the user sees it: any part of the program sets
// or withdraws a status kind, and the registry reduces the present kinds to
// one top kind by a fixed priority. GUI thread only.
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <windows.h>

class CBalloonInfo;

// A 32-bit signed status number; 0 is no status and never stored.
struct AppStatusKind {
  enum : std::int32_t {
    None = 0,
    ShuttingDown = 1,
    NotSignedIn = 2,
    SyncFolderUnavailable = 3,
    NoInternet = 4,
    Syncing = 5,
    FileSyncError = 6,
    SyncOff = 7,
    Synced = 8,
    NewsAvailable = 9,
  };
};

// A status item: what the tray menu, its tooltip and its balloon show for it.
// Always held by shared pointer, which deletes the real type.
class IApplicationStateHandler {
public:
  // True when it appended entries to the tray menu.
  virtual bool AppendMenuItems(HMENU menu) = 0;
  // True when the id was one of its entries' and it was handled.
  virtual bool OnMenuCommand(std::int32_t id) = 0;
  virtual std::wstring GetStatusText() = 0;
  // The balloon to show when its kind has just become top; empty for none.
  virtual boost::shared_ptr<CBalloonInfo> GetBalloon() = 0;

protected:
  ~IApplicationStateHandler() = default;
};

class IApplicationStateListener {
public:
  virtual void OnApplicationStateChanged(std::int32_t kind) = 0;

protected:
  ~IApplicationStateListener() = default;
};

class AppStatusRegistry {
public:
  using HandlerPtr = boost::shared_ptr<IApplicationStateHandler>;

  static AppStatusRegistry& Instance();

  // Inserts the kind or replaces its handler (which may be empty); notifies
  // when the top kind changed. Counts nothing.
  void Set(std::int32_t kind, const HandlerPtr& handler);
  // Erases the kind; when the top kind changed, counts the new top kind's
  // event, then notifies.
  void Remove(std::int32_t kind);
  // The first present of 1, 2, 3, 4, 7, 5, 6, 9, 8; 0 when none.
  std::int32_t GetTopKind() const;
  // 1 when present, else 0.
  int Contains(std::int32_t kind) const;
  // Empty without a top kind or when it was set without a handler.
  HandlerPtr GetTopItem() const;
  // The top handler's text, else the top kind's default text.
  std::wstring GetStatusText() const;

  // Not owned; a listener removes itself before it goes.
  void AddListener(IApplicationStateListener* listener);
  void RemoveListener(IApplicationStateListener* listener);
  void NotifyListeners(std::int32_t kind);

private:
  AppStatusRegistry() = default;

  std::map<std::int32_t, HandlerPtr> items_;
  std::vector<IApplicationStateListener*> listeners_;
};
