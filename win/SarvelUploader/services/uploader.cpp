#include "win/SarvelUploader/services/uploader.hpp"

#include "win/SarvelUploader/services/quick_access_items_manager.hpp"
#include "win/SarvelUploader/services/uploader_holder.hpp"
#include "win/SarvelUploader/settings/app_registry.hpp"
#include "win/SarvelUploader/settings/settings.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

namespace Uploader {

MainWindowStartParams::MainWindowStartParams() {
  // Without a frame, or without its quick-access part, the store counts as kept.
  bool quick = true;
  if (IUploader* uploader = GetUploader())
    if (IQuickAccessItemsManager* manager = uploader->GetQuickAccessItemsManager()) quick = manager->GetStoreFlag();
  DWORD prev = 0;
  if (!Util::ReadDwordValue(AppRegistry::InstallerKey, HKEY_CURRENT_USER, L"PrevVersion", prev) &&
      !Util::ReadDwordValue(AppRegistry::InstallerKey, HKEY_LOCAL_MACHINE, L"PrevVersion", prev))
    prev = 0;
  const std::uint32_t section = Settings::SettingsManager::Instance().General.DefaultSection.Get();
  kind = section == 1 || (section == 0 && (quick || prev >= 1400)) ? QuickAccess : DiskFolder;
}

}  // namespace Uploader
