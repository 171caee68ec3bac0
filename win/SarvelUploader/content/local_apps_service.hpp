#pragma once
// Stands for the local applications service (opening cloud files with local
// programs) until the content services build it: it keeps the two core
// services it will use, which the holder drops at shut-down.
#include "win/SarvelUploader/startup/local_file_handlers.hpp"

#include <boost/shared_ptr.hpp>

#include <string>

namespace sarvel::core::detail {
class core_application;
class files_actions_manager;
class preview_manager;
}  // namespace sarvel::core::detail

namespace Uploader {

class IUploader;

class ILocalApps {
public:
  virtual ~ILocalApps() = default;
};

}  // namespace Uploader

class LocalAppsService : public Uploader::ILocalApps {
public:
  void Initialize(Uploader::IUploader* uploader, const boost::shared_ptr<sarvel::core::detail::core_application>& core);
  void ReleaseCoreServices();
  bool HoldsCoreServices() const { return files_actions_ || previews_; }

private:
  Uploader::IUploader* uploader_ = nullptr;
  boost::shared_ptr<sarvel::core::detail::files_actions_manager> files_actions_;
  boost::shared_ptr<sarvel::core::detail::preview_manager> previews_;
};
