// The About box: the product, its version with the build's date and number,
// the legal line, and a button to the licence agreement.
#include "win/SarvelUploader/ui/main_window/main_frame.hpp"

#include "win/SarvelUploader/localization/localization.hpp"
#include "win/SarvelUploader/services/web_links.hpp"
#include "win/SarvelUploader/telemetry/telemetry_manager.hpp"
#include "win/SarvelUploader/ui/toolkit/localized_text.hpp"
#include "win/SarvelUploader/ui/toolkit/qr_task_dialog.hpp"
#include "win/SarvelUploader/util/gui_log.hpp"

#include <ctime>

namespace {

const std::time_t BuildTime = 1545249713;
const int LicenseButton = 22563;

}  // namespace

void ShowAboutDialog(HWND owner) {
  TelemetryManager::CountEvent(20040);
  Logging::WriteGuiLogLine("MainMenu/Help/About");
  // The build's own date, the same in every time zone.
  std::tm date = {};
  gmtime_s(&date, &BuildTime);
  const std::wstring version = LocalizedText(38577)
                                   .ArgFormat(L"majVer", L"%d", 3)
                                   .ArgFormat(L"minVer", L"%d", 0)
                                   .ArgFormat(L"subVer", L"%d", 8)
                                   .ArgFormat(L"build", L"%d", 2489)
                                   .ArgFormat(L"day", L"%02d", date.tm_mday)
                                   .ArgFormat(L"month", L"%02d", date.tm_mon + 1)
                                   .ArgFormat(L"year", L"%d", date.tm_year + 1900)
                                   .Str();
  const std::wstring content = version + L"\n" + Localization::GetString(38578);
  QrTaskDialog::Button close;
  close.id = IDOK;
  close.textId = 38579;
  close.isDefault = true;
  close.extraWidth = 50;
  QrTaskDialog::Button license;
  license.id = LicenseButton;
  license.textId = 38581;
  license.leftAligned = true;
  license.extraWidth = 40;
  const auto dialog = QrTaskDialog::Make({close, license}, Localization::GetString(30769), content, true, 0);
  const QrTaskDialog::Result result = QrTaskDialog::RunModal(owner, dialog);
  if (result.buttonId != LicenseButton) return;
  TelemetryManager::CountEvent(20126);
  Logging::WriteGuiLogLine("About/License Button");
  // No user in the address of the agreement.
  OpenWebPage(AppendUserQuery(Localization::GetStringUncached(30005), std::wstring(), std::wstring()));
}
