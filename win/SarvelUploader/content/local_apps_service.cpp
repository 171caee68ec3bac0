#include "win/SarvelUploader/content/local_apps_service.hpp"

#include "core/engine/core_application.hpp"

void LocalAppsService::Initialize(Uploader::IUploader* uploader,
                                  const boost::shared_ptr<sarvel::core::detail::core_application>& core) {
  uploader_ = uploader;
  if (!core) return;
  files_actions_ = core->files_actions_manager();
  previews_ = core->preview_manager();
}

void LocalAppsService::ReleaseCoreServices() {
  files_actions_.reset();
  previews_.reset();
}
