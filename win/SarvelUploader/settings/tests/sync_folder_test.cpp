/*
 * Checks how a name for the sync folder is found, how marker files inside ".sync" tell whose
 * folder it is, and where downloads go by default. The folder and marker cases build small trees
 * in a temporary folder and rewrite the markers between calls, so their steps depend on the order.
 * The downloads case works on the system's real folders and cleans up after itself.
 */
#include "win/SarvelUploader/settings/sync_folder.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"

#include "win/SarvelUploader/util/system_utils.hpp"

#include "tools/test_support/temp_folder.hpp"
#include "win/SarvelUploader/settings/tests/settings_fixture.hpp"

#include <shlobj.h>

namespace {

using namespace settings_test;

// Replaces a marker that is already there. The file is opened in binary mode so that "\n" stays
// one byte; the marker cases below tell "42\n" from "42\r\n".
void Marker(const fs::path& folder, const wchar_t* name, const std::string& text) {
  fs::create_directories(folder / L".sync");
  FILE* out = _wfopen((folder / L".sync" / name).wstring().c_str(), L"wb");
  fwrite(text.data(), 1, text.size(), out);
  fclose(out);
}

TEST(SyncFolder, FreeFolderNamesAndOwnerMarkers) {
  const sarvel::test::temp_folder parent;
  const std::wstring p = parent.path().wstring();
  // An empty login gives no name at all, even though nothing in the parent is taken yet.
  EXPECT_EQ(L"", SyncFolder::FindFreeFolderName(p, "42", ""));
  EXPECT_EQ(p + L"\\Sarvel", SyncFolder::FindFreeFolderName(p, "42", "me"));
  fs::create_directories(parent / L"Sarvel");
  EXPECT_EQ(p + L"\\Sarvel", SyncFolder::FindFreeFolderName(p, "42", "me")) << "no marker: free";
  Marker(parent / L"Sarvel", L"~uid2", "42");
  EXPECT_EQ(p + L"\\Sarvel", SyncFolder::FindFreeFolderName(p, "42", "me")) << "ours";
  Marker(parent / L"Sarvel", L"~uid2", "0000000");
  EXPECT_EQ(p + L"\\Sarvel-me", SyncFolder::FindFreeFolderName(p, "42", "me")) << "released counts as taken";
  // With the plain name and the login name both owned by others, a number is added, and it starts
  // at 2.
  Marker(parent / L"Sarvel", L"~uid2", "999");
  Marker(parent / L"Sarvel-me", L"~uid2", "998");
  EXPECT_EQ(p + L"\\Sarvel-me 2", SyncFolder::FindFreeFolderName(p, "42", "me"));

  // Only the text before the first "\n" counts, and it has to be digits alone: "42\nrest" reads as
  // 42, while "42\r\n" leaves a "\r" behind and is refused.
  const struct {
    const char* text;
    bool valid;
  } markers[] = {{"42", true}, {"42\r\n", false}, {"42\nrest", true}, {"", false}, {"4a", false}, {" 42", false}};
  for (const auto& m : markers) {
    Marker(parent / L"m", L"~uid2", m.text);
    std::string read;
    EXPECT_EQ(m.valid, SyncFolder::ReadMarkerFile((parent / L"m" / L".sync" / L"~uid2").wstring(), read)) << m.text;
  }

  // The released mark with ignoreReleased: the older marker decides.
  const fs::path old = parent / L"old";
  Marker(old, L"~uid2", "0000000");
  // The released mark is passed over and there is no older marker yet, so nobody else owns the
  // folder.
  EXPECT_FALSE(SyncFolder::CheckOwnerMarker(old.wstring(), "42", true).other_owner);
  EXPECT_FALSE(SyncFolder::HasLegacyOwnerMarker(old.wstring()));
  Marker(old, L"~uid", "7");
  // Now "~uid" holds 7, which is not 42, so the folder has another owner and its id is reported.
  const SyncFolder::OwnerCheck check = SyncFolder::CheckOwnerMarker(old.wstring(), "42", true);
  EXPECT_TRUE(check.other_owner);
  EXPECT_EQ("7", check.id);
  // The older marker counts as legacy only while "~uid2" is absent. Here both exist; removing
  // "~uid2" turns the answer around.
  EXPECT_FALSE(SyncFolder::HasLegacyOwnerMarker(old.wstring()));
  fs::remove(old / L".sync" / L"~uid2");
  EXPECT_TRUE(SyncFolder::HasLegacyOwnerMarker(old.wstring()));

  SyncFolder::WriteOwnerMarker(old.wstring(), "42");
  EXPECT_EQ("42", sarvel::test::temp_folder::read_file(old / L".sync" / L"~uid2"));
  SyncFolder::WriteOwnerMarker((parent / L"none").wstring(), "42");  // no ".sync": nothing
  EXPECT_FALSE(fs::exists(parent / L"none"));
}

TEST(SyncFolder, ALoginBecomesOneSafeComponent) {
  const sarvel::test::temp_folder parent;
  fs::create_directories(parent / L"Sarvel" / L".sync");
  // The plain name belongs to user 1, so each call for user 42 below has to put the login into the
  // name.
  Marker(parent / L"Sarvel", L"~uid2", "1");
  // Characters that Windows forbids in names, and control characters, become "_", and trailing
  // dots and spaces go. The dots of "..\\..\\Windows" may stay because without separators they no
  // longer climb; a bare ".." becomes "_".
  const struct {
    const char* login;
    const wchar_t* name;
  } cases[] = {
      {"me", L"Sarvel-me"},
      {"..\\..\\Windows", L"Sarvel-.._.._Windows"},
      {"a/b:c*d?e\"f<g>h|i", L"Sarvel-a_b_c_d_e_f_g_h_i"},
      {"..", L"Sarvel-_"},
      {"name. . ", L"Sarvel-name"},
      {"tab\there", L"Sarvel-tab_here"},
      {"\xD0\x98\xD0\xBC\xD1\x8F", L"Sarvel-\x0418\x043C\x044F"},
  };
  for (const auto& c : cases) {
    const std::wstring found = SyncFolder::FindFreeFolderName(parent.path().wstring(), "42", c.login);
    EXPECT_EQ((parent / c.name).wstring(), found) << c.login;
  }
  // At most 100 characters of the login are used: 300 go in, 100 come out after the prefix.
  const std::wstring longest = SyncFolder::FindFreeFolderName(parent.path().wstring(), "42", std::string(300, 'x'));
  EXPECT_EQ((parent / (L"Sarvel-" + std::wstring(100, L'x'))).wstring(), longest);
}

class DownloadsFolderTest : public SettingsTest {};

TEST_F(DownloadsFolderTest, DefaultIsMadeUnderTheSystemsDownloadsFolder) {
  const std::wstring downloads = Util::GetKnownFolderPath(FOLDERID_Downloads);
  std::printf("Downloads: %ls\nProfile: %ls\nLocal application data: %ls\n", downloads.c_str(),
              Util::GetKnownFolderPath(FOLDERID_Profile).c_str(), Util::GetKnownFolderPath(FOLDERID_LocalAppData).c_str());
  ASSERT_FALSE(downloads.empty());
  // The prefix is shared with other programs, which may save their downloads
  // there at this moment: a folder that was there stays, with what it holds.
  const bool existed = fs::exists(downloads + L"\\Sarvel.Files");
  Settings::SettingsManager settings;
  const std::wstring folder = settings.General.GetDownloadsFolder();
  EXPECT_EQ(downloads + L"\\Sarvel.Files\\", folder);
  EXPECT_TRUE(fs::is_directory(folder));
  // The getter is not a plain read: with nothing assigned it makes the default folder and leaves
  // the settings dirty.
  EXPECT_TRUE(settings.General.IsDirty());
  boost::system::error_code not_empty;
  // Removes the folder only if it is empty. Should another program have saved a file there
  // meanwhile, the error is taken up here and the folder stays.
  if (!existed) fs::remove(folder, not_empty);
  settings.General.DownloadsFolder.Assign(L"C:\\users\\a\\b\\c\\");
  EXPECT_EQ(L"C:\\users\\a\\b\\c\\", settings.General.GetDownloadsFolder());
  EXPECT_TRUE(fs::is_directory(L"C:\\users\\a\\b\\c")) << "with its missing parents";
  fs::remove_all(L"C:\\users\\a");
}

}  // namespace
