#pragma once
// Stands for the application status registry until the toolkit builds it:
// one item per kind, and the top kind in the priority order.
#include <boost/shared_ptr.hpp>

#include <map>
#include <mutex>
#include <string>

#include <windows.h>

class CBalloonInfo;

// An item of the status: what the tray menu, its tooltip and its balloon show for it.
class IApplicationStateHandler {
public:
  virtual ~IApplicationStateHandler() = default;
  // Appends the item's entries to the menu.
  virtual bool AddMenuItems(HMENU /*menu*/) { return false; }
  // True when the id was the item's own command and it was handled.
  virtual bool OnCommand(int /*id*/, int /*value*/) { return false; }
  virtual std::wstring GetText() { return std::wstring(); }
  // Empty when no balloon is to be shown.
  virtual boost::shared_ptr<CBalloonInfo> GetBalloon() { return boost::shared_ptr<CBalloonInfo>(); }
};

class AppStatusRegistry {
public:
  static AppStatusRegistry& Instance();

  // The item may be empty.
  void Set(int kind, const boost::shared_ptr<IApplicationStateHandler>& item);
  void Remove(int kind);
  bool Has(int kind) const;
  // The item of the kind; empty when absent or set without one.
  boost::shared_ptr<IApplicationStateHandler> Get(int kind) const;
  // The first present of 1, 2, 3, 4, 7, 5, 6, 9, 8; 0 when none.
  int GetTopKind() const;

private:
  mutable std::mutex mutex_;
  std::map<int, boost::shared_ptr<IApplicationStateHandler>> items_;
};
