#include "win/SarvelUploader/ui/toolkit/screenshots/tray_notify_manager.hpp"

#include "win/SarvelUploader/settings/app_registry.hpp"
#include "win/SarvelUploader/util/gui_log.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

#include <cstring>
#include <cwchar>
#include <mutex>
#include <sstream>
#include <string>

#include <objbase.h>
#include <oleauto.h>

namespace Tray {

const CLSID CLSID_TrayNotify = {0x25DEAD04, 0x1EAC, 0x4911, {0x9E, 0x3A, 0xAD, 0x0A, 0x4A, 0xB5, 0x60, 0xFD}};
const IID IID_TrayNotify8 = {0xD133CE13, 0x3537, 0x48BA, {0x93, 0xA7, 0xAF, 0xCD, 0x5D, 0x20, 0x53, 0xB4}};
const IID IID_TrayNotifyLegacy = {0xFB852B2C, 0x6BAD, 0x4605, {0x95, 0x51, 0xF1, 0x5F, 0x87, 0x83, 0x09, 0x35}};
const IID IID_INotificationCB = {0xD782CCBA, 0xAFB0, 0x43F1, {0x94, 0xDB, 0xFD, 0xA3, 0x77, 0x9E, 0xAC, 0xCB}};

namespace {

const GUID DefaultGuid = {0xA5DA5DCA, 0x191E, 0x48D8, {0x85, 0xDB, 0xD0, 0xD0, 0xA4, 0x79, 0x7D, 0xC9}};
const GUID NotGeneratedGuid = {0x0A085CD0, 0xF00F, 0x4947, {0xB2, 0x2A, 0xCC, 0xBE, 0x60, 0xA7, 0x2C, 0x45}};
const GUID FailedGuid = {0xAA465F79, 0x6E09, 0x45F6, {0xBC, 0xA2, 0x13, 0xE4, 0x3F, 0xBF, 0x84, 0xA6}};
const wchar_t ValueName[] = L"TrayIconGUID";

std::mutex guid_lock;
bool guid_read = false;
GUID kept_guid = DefaultGuid;

GUID ReadStoredGuid() {
  const Util::RegistryKey key = Util::OpenRegistryKeyForRead(HKEY_CURRENT_USER, AppRegistry::ApplicationKey);
  if (!key) return DefaultGuid;
  wchar_t text[64] = {};
  DWORD type = 0;
  DWORD size = sizeof text;
  if (::RegQueryValueExW(key.Get(), ValueName, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) != ERROR_SUCCESS)
    return DefaultGuid;
  if ((type != REG_SZ && type != REG_EXPAND_SZ) || size == 0 || size % 2 != 0) return DefaultGuid;
  const std::size_t count = size / sizeof(wchar_t);
  if (text[count - 1] != L'\0' || text[0] != L'{') return DefaultGuid;
  GUID guid;
  if (FAILED(::CLSIDFromString(text, &guid))) return DefaultGuid;
  return guid;
}

std::string Hex(HRESULT result) {
  std::ostringstream text;
  text << std::hex << std::uppercase << static_cast<unsigned long>(result);
  return text.str();
}

bool IsWindows8OrLater() { return Util::IsWindowsVersionAtLeast(6, 2, 0); }
bool IsVistaOrLater() { return Util::IsWindowsVersionAtLeast(6, 0, 0); }

DWORD ReadState() {
  DWORD state = 0;
  if (!Util::ReadRegistryDword(HKEY_CURRENT_USER, AppRegistry::ApplicationKey, L"State", state)) state = 0;
  return state;
}

// Written first: from here on the attempt counts as made, whatever its outcome.
void MarkPromotionAttempted() {
  FILETIME now = {};
  ::GetSystemTimeAsFileTime(&now);
  if (const Util::RegistryKey key = Util::OpenUserRegistryKey(AppRegistry::ApplicationKey)) {
    ULARGE_INTEGER time;
    time.LowPart = now.dwLowDateTime;
    time.HighPart = now.dwHighDateTime;
    const ULONGLONG value = time.QuadPart;
    ::RegSetValueExW(key.Get(), L"TrayIconPatchedTime", 0, REG_QWORD, reinterpret_cast<const BYTE*>(&value),
                     sizeof value);
  }
  Util::WriteRegistryDword(L"TrayIconWasPatched", 1, AppRegistry::ApplicationKey);
  Util::WriteRegistryDword(L"State", ReadState() | TrayNotifyManager::PromotedStateBit, AppRegistry::ApplicationKey);
}

void CopyText(wchar_t* target, std::size_t capacity, const wchar_t* text) {
  if (!text) return;
  const std::size_t length = ::wcsnlen(text, capacity - 1);
  std::wmemcpy(target, text, length);
  target[length] = L'\0';
}

}  // namespace

GUID TrayNotifyManager::GetTrayIconGuid() {
  std::lock_guard<std::mutex> lock(guid_lock);
  if (!guid_read) {
    kept_guid = ReadStoredGuid();
    guid_read = true;
  }
  return kept_guid;
}

void TrayNotifyManager::CreateTrayIconGuid() {
  std::lock_guard<std::mutex> lock(guid_lock);
  guid_read = true;
  try {
    GUID guid;
    if (::CoCreateGuid(&guid) != S_OK) {
      Logging::WriteGuiLogLine("New tray icon guid is not generated (CoCreateGuid didn't return S_OK).");
      kept_guid = NotGeneratedGuid;
      return;
    }
    kept_guid = guid;
    Logging::WriteGuiLogLine("New tray icon guid is generated.");
    wchar_t text[64] = {};
    ::StringFromGUID2(guid, text, 64);
    Util::WriteRegistryString(ValueName, text, AppRegistry::ApplicationKey);
  } catch (...) {
    Logging::WriteGuiLogLine("New tray icon guid is not generated.");
    kept_guid = FailedGuid;
  }
}

void TrayNotifyManager::ForgetTrayIconGuid() {
  std::lock_guard<std::mutex> lock(guid_lock);
  guid_read = false;
}

void TrayNotifyManager::PromoteTrayIcon() {
  if (ReadState() & PromotedStateBit) return;
  MarkPromotionAttempted();
  const GUID guid = GetTrayIconGuid();
  const std::wstring folder = Util::GetModuleFolder();
  TrayNotifyManager manager;
  bool success = false;
  if (manager.CreateTrayNotify()) {
    const Items items = manager.CollectTrayItems(folder, guid);
    bool failed = false;
    for (const CollectedItem& item : items) {
      // The user's own choice stays.
      if (item.preference == 1 || item.preference == 2) continue;
      CollectedItem shown = item;
      shown.preference = 2;
      if (!manager.SetPreference(shown)) {
        failed = true;
        break;
      }
    }
    success = !failed && !items.empty();
  }
  Logging::WriteGuiLogLine(success ? "AddTrayIcon: tray icon was successfully patched"
                                   : "AddTrayIcon: failed to patch tray icon");
}

void TrayNotifyManager::ReleaseInterfaces() {
  if (notify8_) notify8_->Release();
  if (legacy_) legacy_->Release();
  notify8_ = nullptr;
  legacy_ = nullptr;
}

bool TrayNotifyManager::CreateTrayNotify() {
  ReleaseInterfaces();
  HRESULT result;
  if (IsWindows8OrLater())
    result = ::CoCreateInstance(CLSID_TrayNotify, nullptr, CLSCTX_ALL, IID_TrayNotify8, reinterpret_cast<void**>(&notify8_));
  else
    result = ::CoCreateInstance(CLSID_TrayNotify, nullptr, CLSCTX_ALL, IID_TrayNotifyLegacy,
                                reinterpret_cast<void**>(&legacy_));
  if (FAILED(result)) {
    notify8_ = nullptr;
    legacy_ = nullptr;
    Logging::WriteGuiLogLine("AddTrayIcon: CreateTrayNotify failed. Error: 0x" + Hex(result));
    return false;
  }
  return true;
}

TrayNotifyManager::Items TrayNotifyManager::CollectTrayItems(const std::wstring& folder, const GUID& guid) {
  ATL::CComObject<NotificationCallbackImpl>* callback = nullptr;
  if (FAILED(ATL::CComObject<NotificationCallbackImpl>::CreateInstance(&callback))) return Items();
  callback->AddRef();
  callback->folder = folder;
  callback->guid = guid;
  callback->iconId = IconId;
  HRESULT result = E_NOINTERFACE;
  if (notify8_) {
    ULONG handle = 0;
    result = notify8_->RegisterCallback(callback, &handle);
    if (SUCCEEDED(result)) notify8_->UnregisterCallback(handle);
  } else if (legacy_) {
    result = legacy_->RegisterCallback(callback);
    if (SUCCEEDED(result)) legacy_->RegisterCallback(nullptr);
  }
  if (FAILED(result)) Logging::WriteGuiLogLine("AddTrayIcon: RegisterCallback failed. Error: 0x" + Hex(result));
  Items items = callback->items;
  callback->Release();
  return items;
}

bool TrayNotifyManager::SetPreference(const CollectedItem& item) {
  auto* block = static_cast<NotifyItem*>(::CoTaskMemAlloc(PreferenceBlockSize));
  if (!block) return false;
  std::memset(block, 0, PreferenceBlockSize);
  block->exeName = ::SysAllocString(item.exeName);
  block->tip = ::SysAllocString(item.tip);
  block->icon = item.icon;
  block->window = item.window;
  block->preference = item.preference;
  block->id = item.id;
  block->guid = item.guid;
  HRESULT result = E_NOINTERFACE;
  if (notify8_)
    result = notify8_->SetPreference(block);
  else if (legacy_)
    result = legacy_->SetPreference(block);
  ::SysFreeString(block->exeName);
  ::SysFreeString(block->tip);
  ::CoTaskMemFree(block);
  if (FAILED(result)) {
    Logging::WriteGuiLogLine("AddTrayIcon: SetPreference failed. Error: 0x" + Hex(result));
    return false;
  }
  return true;
}

HRESULT STDMETHODCALLTYPE TrayNotifyManager::NotificationCallbackImpl::Notify(ULONG /*event*/, NotifyItem* item) {
  if (!item || !item->exeName) return S_OK;
  if (std::wstring(item->exeName).find(folder) == std::wstring::npos) return S_OK;
  // Icons are named by GUID from Vista on; before, by the id we add ours with.
  const bool same = IsVistaOrLater() ? std::memcmp(&item->guid, &guid, sizeof guid) == 0 : item->id == iconId;
  if (!same) return S_OK;
  CollectedItem collected = {};
  CopyText(collected.exeName, 260, item->exeName);
  CopyText(collected.tip, 128, item->tip);
  collected.icon = item->icon;
  collected.window = item->window;
  collected.preference = item->preference;
  collected.id = item->id;
  collected.guid = item->guid;
  items.push_back(collected);
  return S_OK;
}

}  // namespace Tray
