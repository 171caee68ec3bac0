#pragma once
// The tray icon's identity, a GUID kept in the registry ("TrayIconGUID"), and
// the once-per-user request that the shell always show the icon, made through
// the shell's tray-notification object and its callback.
#include "platform/atl_com.hpp"

#include <windows.h>
#include <objbase.h>

#include <string>
#include <vector>

namespace Tray {

// An icon as the shell lists and takes it.
struct NotifyItem {
  PWSTR exeName;
  PWSTR tip;
  HICON icon;
  HWND window;
  DWORD preference;  // 0 default behaviour, 1 hide, 2 always show
  UINT id;
  GUID guid;
};

extern const CLSID CLSID_TrayNotify;
extern const IID IID_TrayNotify8;
extern const IID IID_TrayNotifyLegacy;
extern const IID IID_INotificationCB;

// Called by the shell once for each of its icons while a callback is registered.
struct INotificationCB : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Notify(ULONG event, NotifyItem* item) = 0;
};

// Windows 8 and later.
struct ITrayNotify8 : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE RegisterCallback(INotificationCB* callback, ULONG* handle) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnregisterCallback(ULONG handle) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetPreference(const NotifyItem* item) = 0;
};

// Before Windows 8: a null callback unregisters.
struct ITrayNotifyLegacy : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE RegisterCallback(INotificationCB* callback) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetPreference(const NotifyItem* item) = 0;
};

class TrayNotifyManager {
public:
  // What the callback keeps of a matching icon.
  struct CollectedItem {
    wchar_t exeName[260];
    wchar_t tip[128];
    HICON icon;
    HWND window;
    DWORD preference;
    UINT id;
    GUID guid;
  };
  using Items = std::vector<CollectedItem>;

  static constexpr UINT IconId = 10000;
  static constexpr DWORD PromotedStateBit = 0x40;
  // The block handed to the shell's set-preference call.
  static constexpr SIZE_T PreferenceBlockSize = 4136;

  class NotificationCallbackImpl : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>, public INotificationCB {
  public:
    virtual ~NotificationCallbackImpl() = default;
    BEGIN_COM_MAP(NotificationCallbackImpl)
      COM_INTERFACE_ENTRY_IID(IID_INotificationCB, INotificationCB)
    END_COM_MAP()

    HRESULT STDMETHODCALLTYPE Notify(ULONG event, NotifyItem* item) override;

    std::wstring folder;
    GUID guid = GUID_NULL;
    UINT iconId = IconId;
    Items items;
  };

  TrayNotifyManager() = default;
  TrayNotifyManager(const TrayNotifyManager&) = delete;
  TrayNotifyManager& operator=(const TrayNotifyManager&) = delete;
  ~TrayNotifyManager() { ReleaseInterfaces(); }

  // Read once per process and kept; the built-in GUID when the registry holds none usable.
  static GUID GetTrayIconGuid();
  // A new identity, stored; the built-in fallbacks when none can be made.
  static void CreateTrayIconGuid();
  // Once per user, whatever the outcome: the shell is asked to always show our icon.
  static void PromoteTrayIcon();
  // Tests: the next GetTrayIconGuid reads the registry again.
  static void ForgetTrayIconGuid();

  bool CreateTrayNotify();
  Items CollectTrayItems(const std::wstring& folder, const GUID& guid);
  bool SetPreference(const CollectedItem& item);

private:
  void ReleaseInterfaces();

  ITrayNotify8* notify8_ = nullptr;
  ITrayNotifyLegacy* legacy_ = nullptr;
};

}  // namespace Tray
