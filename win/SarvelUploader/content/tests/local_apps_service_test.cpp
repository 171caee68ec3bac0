/*
 * Checks which programs are offered for a file extension, how long a user's own choice holds, and
 * that nothing opens when the target or the setup is missing. Registrations puts two programs into
 * redirected registry roots, GetHandlerApps lists them, and StoreAssociation keeps a choice in the
 * process-wide settings. GetStoredHandler gives that choice back only while the Windows default is
 * still the one noted with it.
 */
#include "win/SarvelUploader/content/local_apps_service.hpp"

#include "tools/test_support/registry_override.hpp"
#include "tools/test_support/temp_folder.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"

#include <gtest/gtest.h>

#include <string>

#include <windows.h>

namespace {

// The file types of a test live in keys of its own.
struct Registrations {
  // The overrides last as long as this object, so a test declares it before the service that reads
  // the registry.
  sarvel::test::registry_override classes{HKEY_CLASSES_ROOT};
  sarvel::test::registry_override user{HKEY_CURRENT_USER};

  // A null name sets the default value of the key. The size includes the closing zero, as REG_SZ
  // needs: "abc" gives 4 characters, 8 bytes.
  static void Set(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              ::RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
    ::RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(k);
  }
  // Two programs for the type, the first its Windows default.
  static void Type(const std::wstring& extension, const std::wstring& default_progid) {
    Set(L"Sarvel.Notes\\shell\\open\\command", nullptr, L"\"C:\\windows\\system32\\notepad.exe\" \"%1\"");
    Set(L"Sarvel.Keys\\shell\\open\\command", nullptr, L"\"C:\\windows\\regedit.exe\" \"%1\"");
    // Under OpenWithProgids the program id is the name of the value; its data stays empty.
    Set(extension + L"\\OpenWithProgids", L"Sarvel.Notes", L"");
    Set(extension + L"\\OpenWithProgids", L"Sarvel.Keys", L"");
    Set(extension, nullptr, default_progid);
  }
};

TEST(LocalApps, extensions_are_normalised_and_unsafe_ones_refused) {
  const struct {
    const wchar_t* given;
    const wchar_t* normal;
    bool safe;
  } cases[] = {
      {L"JPG", L".jpg", true},       {L".Png", L".png", true},   {L"", L"", true},
      {L"tar.gz", L".tar.gz", true}, {L"a\\b", L".a\\b", false}, {L"a/b", L".a/b", false},
      {L"x\x01", L".x\x01", false},  {L"\x202Etxt", L".\x202etxt", true},
  };
  for (const auto& c : cases) {
    // Normalising adds a missing dot and lowers the letters but keeps slashes and control
    // characters, so refusing those is a second step.
    const std::wstring normal = NormalizeExtension(c.given);
    EXPECT_EQ(c.normal, normal);
    EXPECT_EQ(c.safe, IsSafeExtension(normal)) << std::string(normal.begin(), normal.end());
  }
  // The dot counts towards the limit of 255: 1 + 254 characters pass, 1 + 255 do not.
  EXPECT_TRUE(IsSafeExtension(L"." + std::wstring(254, L'a')));
  EXPECT_FALSE(IsSafeExtension(L"." + std::wstring(255, L'a')));
  // The length is given because the constructor would otherwise stop at the zero and see only
  // ".a".
  EXPECT_FALSE(IsSafeExtension(std::wstring(L".a\0b", 4)));
}

TEST(LocalApps, program_lists_end_with_the_viewer_for_images_only) {
  Registrations r;
  Registrations::Type(L".png", L"Sarvel.Notes");
  Registrations::Type(L".txt", L"Sarvel.Notes");
  LocalAppsService apps;
  apps.Initialize(nullptr, nullptr);
  // Capitals and a missing dot must still lead to the keys of ".png".
  const auto png = apps.GetHandlerApps(L"PNG", false);
  ASSERT_FALSE(png->apps.empty());
  EXPECT_EQ(apps.GetImageViewerHandler(), png->apps.back());
  EXPECT_EQ(2u, png->apps.size() - 1) << "the two registered programs first";
  const auto txt = apps.GetHandlerApps(L".txt", false);
  EXPECT_EQ(2u, txt->apps.size());
  for (const auto& app : txt->apps) EXPECT_NE(apps.GetImageViewerHandler(), app);
  for (const wchar_t* hostile : {L"png\\..\\txt", L"txt/x", L"t\x07xt"})
    EXPECT_TRUE(apps.GetHandlerApps(hostile, false)->apps.empty()) << "no registry path is made of it";
}

TEST(LocalApps, a_stored_choice_lives_until_the_windows_default_changes) {
  Registrations r;
  auto& stored = Settings::SettingsManager::Instance().FilesAssocs.bindings;
  // The bindings belong to the whole process, so they are emptied here and again at the end.
  stored.clear();
  LocalAppsService apps;
  apps.Initialize(nullptr, nullptr);
  const struct {
    const wchar_t* extension;
    bool image;  // the built-in viewer's type: a changed default becomes the shell's action
  } cases[] = {{L".sarvx", false}, {L".png", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.extension, c.extension + wcslen(c.extension)));
    Registrations::Type(c.extension, L"Sarvel.Notes");
    const auto list = apps.GetHandlerApps(c.extension, false);
    ASSERT_GE(list->default_index, 0) << "the type's own program is its default";
    const std::int32_t chosen = list->FindById(L"Sarvel.Keys");
    ASSERT_NE(-1, chosen);
    // The list goes along so that the default of this moment, Sarvel.Notes, is noted beside the
    // choice.
    apps.StoreAssociation(c.extension, list->GetAt(chosen), list);
    ASSERT_EQ(1u, stored.count(c.extension));
    EXPECT_EQ(L"Sarvel.Keys", stored[c.extension].Default);
    EXPECT_EQ(L"Sarvel.Notes", stored[c.extension].SystemDefault);

    const auto handler = apps.GetStoredHandler(c.extension);
    const auto* app = dynamic_cast<HandlerApp*>(handler.get());
    ASSERT_TRUE(app);
    EXPECT_EQ(L"Sarvel.Keys", app->GetId());

    // The user's Windows default moves to the other program.
    Registrations::Set(c.extension, nullptr, L"Sarvel.Keys");
    // The new default is the very program the user chose, and still the choice ends: what counts
    // is that the default is no longer the noted Sarvel.Notes.
    const auto after = apps.GetStoredHandler(c.extension);
    if (c.image) {
      EXPECT_TRUE(dynamic_cast<ShellDefaultHandler*>(after.get()));
      ASSERT_EQ(1u, stored.count(c.extension));
      EXPECT_TRUE(stored[c.extension].Default.empty());
    } else {
      EXPECT_FALSE(after);
      EXPECT_EQ(0u, stored.count(c.extension)) << "dropped";
    }
  }
  apps.StoreAssociation(L".a\\b", apps.GetImageViewerHandler(), nullptr);
  EXPECT_EQ(0u, stored.count(L".a\\b")) << "nothing stored under a hostile type";
  // Put straight into the map, past StoreAssociation, to show that reading checks the extension as
  // well.
  stored[L".c\\d"] = Settings::FilesAssocsInfo::Binding{L"Sarvel.Keys", false, L""};
  EXPECT_FALSE(apps.GetStoredHandler(L".c\\d")) << "nor read";
  stored.clear();
}

TEST(LocalApps, paths_and_tasks_that_are_not_there_open_nothing) {
  sarvel::test::temp_folder folder;
  LocalAppsService apps;
  EXPECT_FALSE(apps.OpenLocalPath((folder.path() / L"missing.txt").wstring()));
  EXPECT_FALSE(apps.OpenLocalPath(L""));
  EXPECT_FALSE(apps.OpenTask(7, MakeShellDefaultHandler())) << "no task manager before initialisation";
  Uploader::DiskNodePtr root = CreateRootNode();
  root->data.owner = root;
  Uploader::CDiskNodeData data("a.txt");
  data.isDirectory = false;
  const auto item = root->AddChild(data);
  item->data.owner = item;
  EXPECT_FALSE(apps.StartDownload(item->data, MakeShellDefaultHandler())) << "not initialised";
  EXPECT_FALSE(apps.OpenItemWith(item, Uploader::ILocalApps::Handler())) << "the choice was cancelled";
}

}  // namespace
