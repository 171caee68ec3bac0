// Copy, cut and paste of cloud items through the real OLE clipboard, with the
// real service layer in the hidden main frame signed in to the emulator: what
// a paste does is read back from the emulator's tree.
#include "win/SarvelUploader/ui/toolkit/dragdrop/cloud_data_object.hpp"

#include "core/engine/core_application.hpp"
#include "core/engine/tests/emulated_facade.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/test_support/temp_folder.hpp"
#include "tools/test_support/ui_test_support.hpp"
#include "win/SarvelUploader/content/disk_tree_holder.hpp"
#include "win/SarvelUploader/content/operation_dialogs.hpp"
#include "win/SarvelUploader/settings/settings.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/ui/dialogs/modeless_dialogs.hpp"
#include "win/SarvelUploader/ui/main_window/main_frame.hpp"
#include "win/SarvelUploader/ui/toolkit/qr_task_dialog.hpp"
#include "win/SarvelUploader/ui/toolkit/dragdrop/drop_marker.hpp"
#include "win/SarvelUploader/ui/toolkit/dragdrop/ole_data_object.hpp"
#include "win/SarvelUploader/ui/toolkit/dragdrop/tests/explorer_stand_in.hpp"
#include "win/SarvelUploader/services/tests/signed_in_test_support.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = boost::filesystem;
using sarvel::test::ui::pump_until;

constexpr std::chrono::seconds patience(60);

using signed_in_test::RemoveState;

// The cloud paths and the effect the clipboard holds now.
struct Held {
  std::vector<std::string> paths;
  DWORD effect = 0;
};

Held ReadClipboard() {
  Held held;
  ATL::CComPtr<IDataObject> clipboard;
  if (FAILED(::OleGetClipboard(&clipboard)) || !clipboard) return held;
  DragDrop::ReadCloudPaths(clipboard, held.paths);
  held.effect = Ole::GetPreferredDropEffect(clipboard);
  return held;
}

// A foreign object carrying a cloud-paths block of the given bytes, asking
// for a move (without an effect a paste does nothing at all).
bool PutForeignBlock(const std::string& block) {
  ATL::CComPtr<IDataObject> object = Ole::DataObjectImpl::Create();
  if (!object) return false;
  if (FAILED(Ole::SetGlobalData(object, Ole::GlobalFormat(DragDrop::CloudPathsFormat), block.data(), block.size())))
    return false;
  const DWORD move = DROPEFFECT_MOVE;
  if (FAILED(Ole::SetGlobalData(object, Ole::GlobalFormat(Ole::GetClipboardFormat(L"Preferred DropEffect")), &move,
                                sizeof move)))
    return false;
  return SUCCEEDED(::OleSetClipboard(object));
}

std::string Block(const std::string& path) {
  std::string block;
  const std::uint32_t n = static_cast<std::uint32_t>(path.size());
  for (int i = 0; i < 4; ++i) block.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
  return block + path + std::string(4, '\0');
}

class CloudClipboardTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(::OleInitialize(nullptr)));
    RemoveState();
    signed_in_test::AddAccount(emulator, "tok-clip");
    signed_in_test::UseEmulatedCore(emulator, signed_in_test::PollOperationsQuickly);
    auto& settings = Settings::SettingsManager::Instance();
    settings.User.SyncFolder.Assign((temp.path() / L"Sync Ann").wstring());
    // Nothing kept on the computer: copies and moves are the cloud's.
    settings.Advanced.SyncEnabled.Assign(false);
    Uploader::SetOperationDialogs(&dialogs);
    frame.reset(new CMainFrame);
  }
  void TearDown() override {
    ::OleSetClipboard(nullptr);
    for (const auto& dialog : ModelessDialogs::GetOpen()) ::DestroyWindow(dialog->m_hWnd);
    if (frame->GetWindow()) ::DestroyWindow(frame->GetWindow());
    frame.reset();
    Uploader::SetOperationDialogs(nullptr);
    signed_in_test::UseRealCore();
    RemoveState();
    ::OleUninitialize();
  }

  // Signed in, with the folders listed into the tree.
  void Start(const std::vector<std::string>& folders, const std::vector<std::string>& names) {
    ASSERT_TRUE(frame->Create());
    frame->OnLoggedIn("tok-clip", "4001", "ann");
    ASSERT_TRUE(frame->GetCore());
    for (const auto& folder : folders) frame->RequestFolderContent(folder, false);
    ASSERT_TRUE(pump_until([&] {
      for (const auto& name : names)
        if (!frame->FindNode(name)) return false;
      return true;
    }, patience)) << "the listings never arrived\n" << CoreLog();
  }
  std::vector<Uploader::CDiskNodeData> Nodes(const std::vector<std::string>& paths) const {
    std::vector<Uploader::CDiskNodeData> nodes;
    for (const auto& path : paths) {
      const auto node = frame->FindNode(path);
      if (node) nodes.push_back(node->data);
    }
    return nodes;
  }
  bool InCloud(const std::string& path) { return emulator.tree().find(path).has_value(); }
  std::string UserFile(const wchar_t* name) const {
    return sarvel::test::temp_folder::read_file(fs::path(Settings::GetSettingsFolder()) / L"4001" / name);
  }
  std::string CoreLog() const {
    const std::string text = UserFile(L"core2.log");
    return text.size() > 6000 ? text.substr(text.size() - 6000) : text;
  }
  std::string GuiLog() const { return UserFile(L"gui.log"); }

  sarvel::test::cloud_emulator emulator;
  sarvel::test::temp_folder temp;
  COperationDialogs dialogs;
  std::unique_ptr<CMainFrame> frame;
};

TEST_F(CloudClipboardTest, paste_copies_or_moves_what_was_put_and_refuses_the_rest) {
  auto& tree = emulator.tree();
  for (const char* folder : {"Src", "Dst1", "Dst2", "Dst3", "Box", "Box/Inner", "Marks", "Sent"})
    tree.make_folder(folder);
  for (const char* file : {"Src/a.txt", "Src/b.txt", "Src/c.txt", "Box/f.txt"}) tree.put_file(file, "bytes");
  // One marker file per case: its copy into "Marks", queued after the case's
  // paste, shows that the paste before it has been dealt with.
  for (int i = 0; i < 10; ++i) tree.put_file("Sent/" + std::to_string(i) + ".txt", "m");
  std::vector<std::string> listed = {"Src/a.txt", "Src/b.txt", "Src/c.txt", "Box/f.txt", "Box/Inner", "Dst1",
                                     "Dst2", "Dst3", "Marks"};
  for (int i = 0; i < 10; ++i) listed.push_back("Sent/" + std::to_string(i) + ".txt");
  ASSERT_NO_FATAL_FAILURE(Start({"", "Src", "Box", "Sent"}, listed));

  const struct {
    const char* name;
    std::function<bool()> put;
    const char* target;
    std::vector<std::string> present;
    std::vector<std::string> absent;
    const char* logged;
  } cases[] = {
      {"copy of one node", [&] { return CloudClipboard::Copy(Nodes({"Src/a.txt"})); }, "Dst1",
       {"Dst1/a.txt", "Src/a.txt"}, {}, nullptr},
      {"copy of two nodes", [&] { return CloudClipboard::Copy(Nodes({"Src/a.txt", "Src/b.txt"})); }, "Dst2",
       {"Dst2/a.txt", "Dst2/b.txt", "Src/a.txt", "Src/b.txt"}, {}, nullptr},
      {"cut then paste", [&] { return CloudClipboard::Cut(Nodes({"Src/c.txt"})); }, "Dst3",
       {"Dst3/c.txt"}, {"Src/c.txt"}, nullptr},
      {"cut into itself", [&] { return CloudClipboard::Cut(Nodes({"Box"})); }, "Box",
       {"Box/f.txt", "Box/Inner"}, {"Box/Box"}, nullptr},
      {"copy below itself", [&] { return CloudClipboard::Copy(Nodes({"Box"})); }, "Box/Inner",
       {"Box/f.txt"}, {"Box/Inner/Box"}, nullptr},
      {"cut below itself", [&] { return CloudClipboard::Cut(Nodes({"Box"})); }, "Box/Inner",
       {"Box/f.txt", "Box/Inner"}, {"Box/Inner/Box"}, nullptr},
      {"copy into itself", [&] { return CloudClipboard::Copy(Nodes({"Box"})); }, "Box",
       {"Box/f.txt"}, {"Box/Box"}, nullptr},
      {"foreign block not clean UTF-8", [&] { return PutForeignBlock(Block("Src/\xC3(a.txt")); }, "Dst1",
       {"Src/b.txt"}, {"Dst1/b.txt"}, "DnD: skipped a cloud path that names no item: Src/"},
      {"foreign block with a NUL", [&] { return PutForeignBlock(Block(std::string("Src/b.txt\0x", 11))); },
       "Dst1", {"Src/b.txt"}, {"Dst1/b.txt"}, "DnD: skipped a cloud path that names no item: Src/b.txt"},
      {"foreign block naming no node", [&] { return PutForeignBlock(Block("Src/ghost.txt")); }, "Dst1",
       {}, {"Dst1/ghost.txt"}, "DnD: skipped a cloud path that names no item: Src/ghost.txt"},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string mark = std::to_string(index++) + ".txt";
    ASSERT_TRUE(c.put());
    EXPECT_TRUE(CloudClipboard::CanPaste());
    const auto target = frame->FindNode(c.target);
    ASSERT_TRUE(target);
    EXPECT_TRUE(CloudClipboard::Paste(target->data));
    for (const auto& path : c.present)
      EXPECT_TRUE(pump_until([&] { return InCloud(path); }, patience)) << path << "\n" << CoreLog();

    const Held held = ReadClipboard();
    if (std::string(c.name) == "cut then paste") {
      // The cut object stays on the clipboard as it was put there.
      EXPECT_EQ(std::vector<std::string>{"Src/c.txt"}, held.paths);
      EXPECT_EQ(static_cast<DWORD>(DROPEFFECT_MOVE), held.effect);
    }

    ASSERT_TRUE(CloudClipboard::Copy(Nodes({"Sent/" + mark})));
    ASSERT_TRUE(CloudClipboard::Paste(frame->FindNode("Marks")->data));
    ASSERT_TRUE(pump_until([&] { return InCloud("Marks/" + mark); }, patience)) << CoreLog();
    // The tree catches up with the moves before the next case reads it.
    for (const char* folder : {"Src", "Box", "Dst1", "Dst2", "Dst3"}) frame->RequestFolderContent(folder, false);
    for (const auto& path : c.absent) EXPECT_FALSE(InCloud(path)) << path;
    for (const auto& path : c.present) EXPECT_TRUE(InCloud(path)) << path;
    if (c.logged) {
      EXPECT_NE(std::string::npos, GuiLog().find(c.logged)) << GuiLog();
    }
  }
}

TEST_F(CloudClipboardTest, plain_text_cannot_be_pasted) {
  ASSERT_TRUE(::OpenClipboard(nullptr));
  ::EmptyClipboard();
  HGLOBAL text = ::GlobalAlloc(GMEM_MOVEABLE, 6 * sizeof(wchar_t));
  ASSERT_TRUE(text);
  std::memcpy(::GlobalLock(text), L"hello", 6 * sizeof(wchar_t));
  ::GlobalUnlock(text);
  ASSERT_TRUE(::SetClipboardData(CF_UNICODETEXT, text));
  ::CloseClipboard();
  EXPECT_FALSE(CloudClipboard::CanPaste());
}

// Explorer's paste of a copy of cloud-only files, played by the stand-in in
// its own process: it reads our object through Wine's clipboard, asks for the
// contents of item 0 and makes the marker in C:\ (the one folder whose new
// names Wine reports), and the items are downloaded there.
TEST_F(CloudClipboardTest, another_process_pastes_a_copy_and_the_marker_brings_the_download) {
  auto& tree = emulator.tree();
  tree.make_folder("Src");
  tree.put_file("Src/stand-in a.txt", "alpha bytes");
  tree.put_file("Src/stand-in b.txt", "beta");
  ASSERT_NO_FATAL_FAILURE(Start({"", "Src"}, {"Src/stand-in a.txt", "Src/stand-in b.txt"}));
  const std::wstring marker = DragDrop::DropMarkerName;
  const std::string markerUtf8(marker.begin(), marker.end());
  const std::vector<fs::path> downloaded = {L"C:\\stand-in a.txt", L"C:\\stand-in b.txt"};
  for (const auto& file : downloaded) fs::remove(file);

  ASSERT_TRUE(CloudClipboard::Copy(Nodes({"Src/stand-in a.txt", "Src/stand-in b.txt"})));
  const fs::path record = temp.path() / L"record.txt";
  {
    stand_in::Process explorer;
    ASSERT_TRUE(explorer.Start({L"read", record.wstring(), L"C:\\"}));
    ASSERT_TRUE(explorer.Ended());
    EXPECT_EQ(0u, explorer.ExitCode());
  }
  EXPECT_EQ("format 0x00000200 -1\n"
            "format FileGroupDescriptorW -1\n"
            "format FileContents 0\n"
            "format Preferred DropEffect -1\n"
            "cloud Src/stand-in a.txt\n"
            "cloud Src/stand-in b.txt\n"
            "effect 4 1\n"
            "descriptor 596 " + markerUtf8 + " 0x00000044 0x00000002\n"
            "contents 0x00000000 0\n"
            "marker C:\\" + markerUtf8 + "\n"
            "contents of item 1 0x80040064\n",
            sarvel::test::temp_folder::read_file(record));
  const std::vector<std::string> bytes = {"alpha bytes", "beta"};
  for (size_t i = 0; i < downloaded.size(); ++i) {
    EXPECT_TRUE(pump_until([&] {
      return fs::exists(downloaded[i]) && sarvel::test::temp_folder::read_file(downloaded[i]) == bytes[i];
    }, patience)) << downloaded[i] << "\n" << GuiLog() << CoreLog();
  }
  EXPECT_NE(std::string::npos, GuiLog().find("DropMarker::MonitorCompletionHandler, p=C:\\" + markerUtf8 +
                                             ",  parent=C:\\")) << GuiLog();
  EXPECT_FALSE(fs::exists(fs::path(L"C:\\") / marker));
  const std::string core = UserFile(L"core2.log");
  EXPECT_NE(std::string::npos, core.find("USER: DOWNLOAD ")) << CoreLog();
  for (const auto& file : downloaded) fs::remove(file);
}

// Objects that another program put on the clipboard, served from its process.
TEST_F(CloudClipboardTest, foreign_objects_of_another_process_paste_safely) {
  auto& tree = emulator.tree();
  for (const char* folder : {"Src", "Dst1", "Dst2", "Dst3", "Marks", "Sent"}) tree.make_folder(folder);
  tree.put_file("Src/c.txt", "cee");
  for (int i = 0; i < 3; ++i) tree.put_file("Sent/" + std::to_string(i) + ".txt", "m");
  ASSERT_NO_FATAL_FAILURE(Start({"", "Src", "Sent"}, {"Src/c.txt", "Dst1", "Dst2", "Dst3", "Marks", "Sent/0.txt",
                                                      "Sent/1.txt", "Sent/2.txt"}));
  const fs::path generated = temp.path() / L"generated";
  fs::create_directories(generated);

  const struct {
    const char* name;
    std::vector<std::wstring> offer;
    const char* target;
    DWORD effect;
    bool pasted;
    std::vector<std::string> present;
    std::vector<std::string> absent;
    const char* logged;
  } cases[] = {
      // Explorer's copy asks for copy and link: the files are uploaded, not published, and stay.
      {"files", {L"files", generated.wstring(), L"2"}, "Dst1", DROPEFFECT_COPY | DROPEFFECT_LINK, true,
       {"Dst1/stand-in 0.txt", "Dst1/stand-in 1.txt"}, {}, nullptr},
      {"garbage cloud paths", {L"garbage"}, "Dst2", DROPEFFECT_MOVE, true, {"Src/c.txt"}, {"Dst2/c.txt"},
       "DnD: skipped a cloud path that names no item: "},
      // A sound block of a known item, but an effect of two bytes: no effect, no paste.
      {"two-byte effect", {L"short-effect", L"Src/c.txt"}, "Dst3", 0, false, {"Src/c.txt"}, {"Dst3/c.txt"},
       nullptr},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string mark = std::to_string(index++) + ".txt";
    {
      stand_in::Offer offer(c.offer);
      ASSERT_TRUE(offer.Ready());
      EXPECT_TRUE(CloudClipboard::CanPaste());
      ATL::CComPtr<IDataObject> clipboard;
      ASSERT_EQ(S_OK, ::OleGetClipboard(&clipboard));
      EXPECT_EQ(c.effect, Ole::GetPreferredDropEffect(clipboard));
      clipboard.Release();
      const auto target = frame->FindNode(c.target);
      ASSERT_TRUE(target);
      EXPECT_EQ(c.pasted, CloudClipboard::Paste(target->data));
      for (const auto& path : c.present)
        EXPECT_TRUE(pump_until([&] { return InCloud(path); }, patience)) << path << "\n" << CoreLog();
    }
    // A copy queued after the paste shows that the paste has been dealt with.
    ASSERT_TRUE(CloudClipboard::Copy(Nodes({"Sent/" + mark})));
    ASSERT_TRUE(CloudClipboard::Paste(frame->FindNode("Marks")->data));
    ASSERT_TRUE(pump_until([&] { return InCloud("Marks/" + mark); }, patience)) << CoreLog();
    for (const auto& path : c.absent) EXPECT_FALSE(InCloud(path)) << path;
    for (const auto& path : c.present) EXPECT_TRUE(InCloud(path)) << path;
    if (c.logged) {
      EXPECT_NE(std::string::npos, GuiLog().find(c.logged)) << GuiLog();
    }
  }
  for (int i = 0; i < 2; ++i) {
    const std::string name = "stand-in " + std::to_string(i) + ".txt";
    const auto held = emulator.tree().content("Dst1/" + name);
    ASSERT_TRUE(held);
    EXPECT_EQ("generated " + std::to_string(i), *held);
    EXPECT_TRUE(fs::exists(generated / name)) << "a copy keeps the local file";
  }
  const std::string core = UserFile(L"core2.log");
  EXPECT_NE(std::string::npos, core.find("USER: UPLOAD ")) << CoreLog();
  EXPECT_EQ(std::string::npos, core.find("PUBLISH")) << CoreLog();
}

}  // namespace
