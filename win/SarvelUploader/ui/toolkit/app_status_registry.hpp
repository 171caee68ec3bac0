#pragma once
// Stands for the application status registry until the toolkit builds it:
// one item per kind, and the top kind in the priority order.
#include <boost/shared_ptr.hpp>

#include <map>
#include <mutex>

class IApplicationStateHandler {
public:
  virtual ~IApplicationStateHandler() = default;
};

class AppStatusRegistry {
public:
  static AppStatusRegistry& Instance();

  // The item may be empty.
  void Set(int kind, const boost::shared_ptr<IApplicationStateHandler>& item);
  void Remove(int kind);
  bool Has(int kind) const;
  // The first present of 1, 2, 3, 4, 7, 5, 6, 9, 8; 0 when none.
  int GetTopKind() const;

private:
  mutable std::mutex mutex_;
  std::map<int, boost::shared_ptr<IApplicationStateHandler>> items_;
};
