#include "win/SarvelUploader/ui/toolkit/screenshots/tray_notify_manager.hpp"

#include "tools/test_support/registry_override.hpp"
#include "win/SarvelUploader/settings/app_registry.hpp"
#include "win/SarvelUploader/ui/toolkit/screenshots/tests/screenshots_test_support.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <objbase.h>

using screenshots_test::GuiLog;
using Tray::NotifyItem;
using Tray::TrayNotifyManager;

namespace {

const GUID OurGuid = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
const GUID OtherGuid = {0x99999999, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
const GUID BuiltIn = {0xA5DA5DCA, 0x191E, 0x48D8, {0x85, 0xDB, 0xD0, 0xD0, 0xA4, 0x79, 0x7D, 0xC9}};

// An icon the shell lists, with the strings it points at.
struct ShellIcon {
  std::wstring exe;
  std::wstring tip;
  DWORD preference;
  UINT id;
  GUID guid;
  bool null_item = false;
  bool null_exe = false;
  bool null_tip = false;
};

struct PreferenceCall {
  std::wstring exe, tip;
  DWORD preference;
  UINT id;
  GUID guid;
  SIZE_T block;
  bool legacy;
};

// The shell's tray object of both layouts: lists the scripted icons while a
// callback is registered and records each preference it is asked to set.
class FakeTray : public Tray::ITrayNotify8, public Tray::ITrayNotifyLegacy {
public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    *out = nullptr;
    if (IsEqualIID(iid, Tray::IID_TrayNotify8)) {
      *out = static_cast<Tray::ITrayNotify8*>(this);
      ++created8;
    } else if (IsEqualIID(iid, Tray::IID_TrayNotifyLegacy)) {
      *out = static_cast<Tray::ITrayNotifyLegacy*>(this);
      ++created_legacy;
    } else if (IsEqualIID(iid, IID_IUnknown)) {
      *out = static_cast<Tray::ITrayNotify8*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }

  HRESULT STDMETHODCALLTYPE RegisterCallback(Tray::INotificationCB* callback, ULONG* handle) override {
    *handle = 77;
    return Register(callback);
  }
  HRESULT STDMETHODCALLTYPE UnregisterCallback(ULONG handle) override {
    unregistered.push_back(handle);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RegisterCallback(Tray::INotificationCB* callback) override {
    if (!callback) {
      unregistered.push_back(0);
      return S_OK;
    }
    return Register(callback);
  }
  HRESULT STDMETHODCALLTYPE SetPreference(const NotifyItem* item) override {
    IMalloc* malloc = nullptr;
    ::CoGetMalloc(1, &malloc);
    const SIZE_T block = malloc ? malloc->GetSize(const_cast<NotifyItem*>(item)) : 0;
    if (malloc) malloc->Release();
    preferences.push_back({item->exeName ? item->exeName : L"", item->tip ? item->tip : L"", item->preference,
                           item->id, item->guid, block, created_legacy > 0});
    return preference_result;
  }

  std::vector<ShellIcon> icons;
  std::vector<PreferenceCall> preferences;
  std::vector<ULONG> unregistered;
  HRESULT register_result = S_OK;
  HRESULT preference_result = S_OK;
  int created8 = 0, created_legacy = 0;
  ULONG references = 0;

private:
  HRESULT Register(Tray::INotificationCB* callback) {
    for (const ShellIcon& icon : icons) {
      NotifyItem item = {};
      item.exeName = icon.null_exe ? nullptr : const_cast<PWSTR>(icon.exe.c_str());
      item.tip = icon.null_tip ? nullptr : const_cast<PWSTR>(icon.tip.c_str());
      item.preference = icon.preference;
      item.id = icon.id;
      item.guid = icon.guid;
      callback->Notify(0, icon.null_item ? nullptr : &item);
    }
    return register_result;
  }
};

class Factory : public IClassFactory {
public:
  explicit Factory(FakeTray& tray) : tray_(tray) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    *out = nullptr;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IClassFactory)) return E_NOINTERFACE;
    *out = this;
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    return tray_.QueryInterface(iid, out);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
  FakeTray& tray_;
};

std::wstring ProgramFolder() { return Util::GetModuleFolder(); }

class TrayPromotion : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(registry.active());
    ASSERT_TRUE(SUCCEEDED(::CoInitialize(nullptr)));
    TrayNotifyManager::ForgetTrayIconGuid();
    SetVersion(10, 0);
  }
  void TearDown() override {
    Unregister();
    Util::ResetSystemVersion();
    TrayNotifyManager::ForgetTrayIconGuid();
    ::CoUninitialize();
  }
  void SetVersion(DWORD major, DWORD minor) {
    Util::SystemVersion version;
    version.major = major;
    version.minor = minor;
    version.platform = VER_PLATFORM_WIN32_NT;
    Util::OverrideSystemVersion(&version);
  }
  void RegisterFake() {
    ASSERT_TRUE(SUCCEEDED(::CoRegisterClassObject(Tray::CLSID_TrayNotify, &factory, CLSCTX_INPROC_SERVER,
                                                  REGCLS_MULTIPLEUSE, &cookie)));
  }
  void Unregister() {
    if (cookie) ::CoRevokeClassObject(cookie);
    cookie = 0;
  }
  void StoreGuid(const GUID& guid) {
    wchar_t text[64] = {};
    ::StringFromGUID2(guid, text, 64);
    Util::WriteRegistryString(L"TrayIconGUID", text, AppRegistry::ApplicationKey);
  }
  bool ReadDword(const wchar_t* name, DWORD& value) {
    return Util::ReadRegistryDword(HKEY_CURRENT_USER, AppRegistry::ApplicationKey, name, value);
  }
  ShellIcon Ours(DWORD preference) {
    return {ProgramFolder() + L"SarvelUploader.exe", L"Sarvel", preference, 10000, OurGuid};
  }

  sarvel::test::registry_override registry{HKEY_CURRENT_USER};
  GuiLog log;
  FakeTray tray;
  Factory factory{tray};
  DWORD cookie = 0;
};

TEST_F(TrayPromotion, TheStoredGuidCountsOnlyInItsProperForm) {
  const std::wstring good = L"{11111111-2222-3333-4444-555555555555}";
  const std::wstring long_text = L"{" + std::wstring(198, L'1') + L"}";
  struct Case {
    const char* name;
    DWORD type;
    std::vector<BYTE> bytes;
    bool present;
    GUID expected;
  };
  const auto bytes_of = [](const std::wstring& text, bool with_nul, std::size_t drop = 0) {
    const std::size_t size = (text.size() + (with_nul ? 1 : 0)) * sizeof(wchar_t) - drop;
    const BYTE* start = reinterpret_cast<const BYTE*>(text.c_str());
    return std::vector<BYTE>(start, start + size);
  };
  const Case cases[] = {
      {"none stored", REG_SZ, {}, false, BuiltIn},
      {"REG_SZ", REG_SZ, bytes_of(good, true), true, OurGuid},
      {"REG_EXPAND_SZ", REG_EXPAND_SZ, bytes_of(good, true), true, OurGuid},
      {"REG_DWORD", REG_DWORD, {1, 0, 0, 0}, true, BuiltIn},
      {"odd size", REG_SZ, bytes_of(good, true, 1), true, BuiltIn},
      {"without NUL", REG_SZ, bytes_of(good, false), true, BuiltIn},
      {"without the brace", REG_SZ, bytes_of(good.substr(1), true), true, BuiltIn},
      {"empty", REG_SZ, {}, true, BuiltIn},
      {"200 characters", REG_SZ, bytes_of(long_text, true), true, BuiltIn},
      {"not a GUID", REG_SZ, bytes_of(L"{not-a-guid}", true), true, BuiltIn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Util::RegistryKey key = Util::OpenUserRegistryKey(AppRegistry::ApplicationKey);
    ASSERT_TRUE(key);
    ::RegDeleteValueW(key.Get(), L"TrayIconGUID");
    if (c.present) {
      ASSERT_EQ(ERROR_SUCCESS, ::RegSetValueExW(key.Get(), L"TrayIconGUID", 0, c.type, c.bytes.data(),
                                                static_cast<DWORD>(c.bytes.size())));
    }
    TrayNotifyManager::ForgetTrayIconGuid();
    EXPECT_TRUE(IsEqualGUID(c.expected, TrayNotifyManager::GetTrayIconGuid()));
    // Kept: a later change of the registry is not seen in this run.
    ::RegDeleteValueW(key.Get(), L"TrayIconGUID");
    EXPECT_TRUE(IsEqualGUID(c.expected, TrayNotifyManager::GetTrayIconGuid()));
  }
}

TEST_F(TrayPromotion, ANewGuidIsKeptAndStored) {
  StoreGuid(OurGuid);
  ASSERT_TRUE(IsEqualGUID(OurGuid, TrayNotifyManager::GetTrayIconGuid()));
  TrayNotifyManager::CreateTrayIconGuid();
  const GUID made = TrayNotifyManager::GetTrayIconGuid();
  EXPECT_FALSE(IsEqualGUID(OurGuid, made));
  EXPECT_EQ(1u, log.Count("New tray icon guid is generated."));
  std::wstring stored;
  ASSERT_TRUE(Util::ReadRegistryString(L"TrayIconGUID", stored, AppRegistry::ApplicationKey));
  wchar_t text[64] = {};
  ::StringFromGUID2(made, text, 64);
  EXPECT_EQ(std::wstring(text), stored);
  TrayNotifyManager::ForgetTrayIconGuid();
  EXPECT_TRUE(IsEqualGUID(made, TrayNotifyManager::GetTrayIconGuid()));
}

TEST_F(TrayPromotion, OnceOnlyTheUndecidedIconIsSetToAlwaysShow) {
  StoreGuid(OurGuid);
  Util::WriteRegistryDword(L"State", 0x3, AppRegistry::ApplicationKey);
  RegisterFake();
  ShellIcon null_item = Ours(0);
  null_item.null_item = true;
  ShellIcon null_exe = Ours(0);
  null_exe.null_exe = true;
  tray.icons = {null_item,
                null_exe,
                {L"C:\\elsewhere\\SarvelUploader.exe", L"Elsewhere", 0, 10000, OurGuid},
                {ProgramFolder() + L"other.exe", L"Same folder, other icon", 0, 10000, OtherGuid},
                Ours(0),
                Ours(1),
                Ours(2)};
  FILETIME before = {};
  ::GetSystemTimeAsFileTime(&before);
  TrayNotifyManager::PromoteTrayIcon();

  EXPECT_EQ(1, tray.created8);
  EXPECT_EQ(0, tray.created_legacy);
  EXPECT_EQ(std::vector<ULONG>{77}, tray.unregistered);
  ASSERT_EQ(1u, tray.preferences.size());
  const PreferenceCall& call = tray.preferences[0];
  EXPECT_EQ(2u, call.preference);
  EXPECT_EQ(ProgramFolder() + L"SarvelUploader.exe", call.exe);
  EXPECT_EQ(L"Sarvel", call.tip);
  EXPECT_EQ(10000u, call.id);
  EXPECT_TRUE(IsEqualGUID(OurGuid, call.guid));
  EXPECT_EQ(TrayNotifyManager::PreferenceBlockSize, call.block);
  EXPECT_EQ(1u, log.Count("AddTrayIcon: tray icon was successfully patched"));
  EXPECT_EQ(0u, tray.references) << "the interfaces are released";

  DWORD state = 0, patched = 0;
  ASSERT_TRUE(ReadDword(L"State", state));
  EXPECT_EQ(0x43u, state);
  ASSERT_TRUE(ReadDword(L"TrayIconWasPatched", patched));
  EXPECT_EQ(1u, patched);
  ULONGLONG time = 0;
  DWORD type = 0, size = sizeof time;
  ASSERT_EQ(ERROR_SUCCESS, ::RegGetValueW(HKEY_CURRENT_USER, AppRegistry::ApplicationKey, L"TrayIconPatchedTime",
                                          RRF_RT_ANY, &type, &time, &size));
  EXPECT_EQ(static_cast<DWORD>(REG_QWORD), type);
  EXPECT_EQ(8u, size);
  const ULONGLONG earliest = (static_cast<ULONGLONG>(before.dwHighDateTime) << 32) | before.dwLowDateTime;
  EXPECT_GE(time, earliest);
  EXPECT_LT(time - earliest, 600ull * 10000000ull);

  // The next start tries nothing.
  TrayNotifyManager::PromoteTrayIcon();
  EXPECT_EQ(1, tray.created8);
  EXPECT_EQ(1u, tray.preferences.size());
}

TEST_F(TrayPromotion, EveryOutcomeIsLoggedAndCountsAsTheAttempt) {
  StoreGuid(OurGuid);
  struct Case {
    const char* name;
    bool registered;
    std::vector<ShellIcon> icons;
    HRESULT register_result, preference_result;
    std::vector<std::string> lines;
    std::size_t preferences;
    bool success;
  };
  const Case cases[] = {
      {"no tray object (Wine has none)", false, {}, S_OK, S_OK,
       {"AddTrayIcon: CreateTrayNotify failed. Error: 0x80040154"}, 0, false},
      {"no icon matches", true, {{ProgramFolder() + L"other.exe", L"", 0, 10000, OtherGuid}}, S_OK, S_OK, {}, 0,
       false},
      // Collected, nothing to change: a success.
      {"the user already chose", true, {Ours(1)}, S_OK, S_OK, {}, 0, true},
      {"a refused preference ends the loop", true, {Ours(0), Ours(0)}, S_OK, E_FAIL,
       {"AddTrayIcon: SetPreference failed. Error: 0x80004005"}, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Util::RegistryKey key = Util::OpenUserRegistryKey(AppRegistry::ApplicationKey);
    ::RegDeleteValueW(key.Get(), L"State");
    tray.icons = c.icons;
    tray.preferences.clear();
    tray.register_result = c.register_result;
    tray.preference_result = c.preference_result;
    if (c.registered) RegisterFake();
    const std::size_t failures = log.Count("AddTrayIcon: failed to patch tray icon");
    const std::size_t successes = log.Count("AddTrayIcon: tray icon was successfully patched");
    TrayNotifyManager::PromoteTrayIcon();
    Unregister();
    EXPECT_EQ(failures + (c.success ? 0 : 1), log.Count("AddTrayIcon: failed to patch tray icon")) << log.Text();
    EXPECT_EQ(successes + (c.success ? 1 : 0), log.Count("AddTrayIcon: tray icon was successfully patched"));
    for (const std::string& line : c.lines) EXPECT_EQ(1u, log.Count(line)) << log.Text();
    EXPECT_EQ(c.preferences, tray.preferences.size());
    DWORD state = 0;
    ASSERT_TRUE(ReadDword(L"State", state));
    EXPECT_EQ(TrayNotifyManager::PromotedStateBit, state);
  }
}

TEST_F(TrayPromotion, OlderSystemsUseTheOlderLayoutAndMatchByIconId) {
  StoreGuid(OurGuid);
  RegisterFake();
  ShellIcon by_id = Ours(0);
  by_id.guid = OtherGuid;
  struct Case {
    const char* name;
    DWORD major, minor;
    std::size_t preferences;
  };
  const Case cases[] = {
      {"Windows 7: the older layout, by GUID", 6, 1, 1},
      {"Windows XP: the older layout, by icon id", 5, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetVersion(c.major, c.minor);
    const Util::RegistryKey key = Util::OpenUserRegistryKey(AppRegistry::ApplicationKey);
    ::RegDeleteValueW(key.Get(), L"State");
    tray.icons = {Ours(0), by_id};
    tray.preferences.clear();
    tray.unregistered.clear();
    tray.created8 = tray.created_legacy = 0;
    TrayNotifyManager::PromoteTrayIcon();
    EXPECT_EQ(0, tray.created8);
    EXPECT_EQ(1, tray.created_legacy);
    // The older layout unregisters with a null callback.
    EXPECT_EQ(std::vector<ULONG>{0}, tray.unregistered);
    ASSERT_EQ(c.preferences, tray.preferences.size());
    for (const PreferenceCall& call : tray.preferences) {
      EXPECT_TRUE(call.legacy);
      EXPECT_EQ(2u, call.preference);
    }
  }
}

TEST_F(TrayPromotion, CollectedTextsAreCutToTheirFields) {
  RegisterFake();
  ShellIcon icon = Ours(0);
  icon.exe = ProgramFolder() + std::wstring(300, L'x') + L".exe";
  icon.tip = std::wstring(200, L't');
  const ShellIcon second = Ours(0);
  ShellIcon no_tip = Ours(0);
  no_tip.null_tip = true;
  tray.icons = {icon, second, no_tip};
  tray.register_result = E_FAIL;
  TrayNotifyManager manager;
  ASSERT_TRUE(manager.CreateTrayNotify());
  const TrayNotifyManager::Items items = manager.CollectTrayItems(ProgramFolder(), OurGuid);
  // A failing registration still gives what was collected.
  EXPECT_EQ(1u, log.Count("AddTrayIcon: RegisterCallback failed. Error: 0x80004005"));
  ASSERT_EQ(3u, items.size());
  EXPECT_EQ(icon.exe.substr(0, 259), std::wstring(items[0].exeName));
  EXPECT_EQ(std::wstring(127, L't'), std::wstring(items[0].tip));
  EXPECT_EQ(L"Sarvel", std::wstring(items[1].tip));
  EXPECT_EQ(L"", std::wstring(items[2].tip));
  // The preference block carries the texts as the shell's strings; a missing tip stays empty.
  ASSERT_TRUE(manager.SetPreference(items[2]));
  ASSERT_EQ(1u, tray.preferences.size());
  EXPECT_EQ(L"", tray.preferences[0].tip);
  EXPECT_EQ(ProgramFolder() + L"SarvelUploader.exe", tray.preferences[0].exe);
}

}  // namespace
