// The pictures of one cloud folder through the real holder in the hidden main
// frame, with the real facade against the emulator; nothing is kept on the
// computer, so every picture comes as a preview or a download.
#include "win/SarvelUploader/ui/toolkit/viewer/tests/viewer_fixture.hpp"

#include "win/SarvelUploader/services/uploader_main_window.hpp"
#include "win/SarvelUploader/ui/toolkit/list_view_sorting_manager.hpp"

#include <map>

namespace {

// The key runs from the last dot to the end, dot included, in lower case: "IMG.JPG" gives ".jpg"
// and "archive.jpg.zip" gives ".zip", whatever stands before the last dot. A name without a dot
// gives a lone ".", so it still has a key, and ".png" is its own key.
TEST(ImageCollectionFilter, ExtensionKeyIsTheLoweredLastExtension) {
  const struct {
    const char* name;
    const wchar_t* key;
  } cases[] = {{"IMG.JPG", L".jpg"},   {"photo.heic", L".heic"}, {"archive.jpg.zip", L".zip"},
               {"README", L"."},       {".png", L".png"},        {"a.Png", L".png"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Uploader::CDiskNodeData data(c.name);
    data.isDirectory = false;
    data.SetName(c.name);
    EXPECT_EQ(c.key, ImageCollection::GetExtensionKey(data));
  }
}

// Each row of the table spoils one argument or picks one unfit node and leaves the rest good, so a
// row that fails points to a single check in Create. The end of the test opens a proper picture as
// the counterpart.
TEST_F(ImageCollectionTest, RefusesWhatIsNoPictureOfAFolder) {
  emulator.tree().put_file("Photos/IMG_2.JPG", Picture(ViewerTest::Format::Jpeg, 40, 20));
  emulator.tree().put_file("Photos/notes.txt", "text");
  emulator.tree().make_folder("Photos/Sub");
  // An ASSERT that fails inside Start ends Start alone. The macro passes the failure on and stops
  // the test here, before it works with nodes that were never loaded.
  ASSERT_NO_FATAL_FAILURE(Start("Photos", {"IMG_2.JPG", "notes.txt", "Sub"}));
  const auto picture = frame->FindNode("Photos/IMG_2.JPG");
  const struct {
    const char* what;
    Uploader::IUploader* uploader;
    Uploader::DiskNodePtr node;
    bool withPreviews;
    bool withExtensions;
  } cases[] = {
      {"no extensions", frame.get(), picture, true, false}, {"no uploader", nullptr, picture, true, true},
      {"no node", frame.get(), nullptr, true, true},         {"a folder", frame.get(), frame->FindNode("Photos/Sub"), true, true},
      {"no previews", frame.get(), picture, false, true},    {"a text file", frame.get(), frame->FindNode("Photos/notes.txt"), true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The two flags become the values Create has to refuse: a null preview source and an empty set
    // of extensions.
    EXPECT_FALSE(ImageCollection::Create(c.uploader, c.node, c.withPreviews ? previews : nullptr,
                                         c.withExtensions ? extensions : std::set<std::wstring>()));
  }
  // This has to be counted before the loose node is tried. The count covers the whole log, so the
  // 1 expected further down proves that the line came from the loose node only because it is 0
  // here.
  EXPECT_EQ(0u, count_of(GuiLog(), "ImageCollection: Init failed. Invalide folder node."));

  // A node out of any folder: the one failure that is logged.
  Uploader::CDiskNodeData loose("loose.jpg");
  // Marked as a file and named with a picture extension, so that the missing parent is what Create
  // stumbles over.
  loose.isDirectory = false;
  const auto orphan = boost::make_shared<CTreeNode<Uploader::CDiskNodeData>>(loose);
  EXPECT_FALSE(ImageCollection::Create(frame.get(), orphan, previews, extensions));
  EXPECT_EQ(1u, count_of(GuiLog(), "ImageCollection: Init failed. Invalide folder node."));

  // The same folder holds a text file and a subfolder besides the picture, so a count of 1 also
  // shows that neighbours are filtered like the opened item.
  ASSERT_TRUE(collection = Open("Photos/IMG_2.JPG"));
  EXPECT_EQ(1, collection->GetCount());
  EXPECT_EQ(L"IMG_2.JPG", collection->GetCurrentName());
}

// Stands for the viewers' manager: opens a window only for a collection it could make.
class CollectionLauncher : public ImageViewerLauncher {
public:
  explicit CollectionLauncher(ImageCollectionTest::Parts parts) : parts_(parts) {}
  // The item is recorded before the attempt, so refused items are counted too. The collection
  // itself is only compared with null and then dropped; no window is made from it.
  bool Open(const Uploader::DiskNodePtr& item) override {
    opened.push_back(item);
    return ImageCollection::Create(parts_.uploader, item, *parts_.previews, *parts_.extensions) != nullptr;
  }
  void CloseAll() override {}
  std::set<std::wstring> GetDecoderExtensions() override { return ImageBitmapLoader::GetDecoderExtensions(); }
  std::vector<Uploader::DiskNodePtr> opened;

private:
  // The uploader pointer is copied when the launcher is built, while previews and extensions are
  // pointed to and read on each Open. A launcher built before Start therefore sees what they hold
  // at the moment of opening. The launcher owns none of them.
  ImageCollectionTest::Parts parts_;
};

// Control goes from OpenItemWith through the registered launcher to ImageCollection::Create, and
// whether a collection came out of it is handed back as the service's answer.
TEST_F(ImageCollectionTest, ServiceAnswersWhetherTheViewerOpened) {
  emulator.tree().put_file("Photos/a.png", Picture(ViewerTest::Format::Png, 40, 20));
  emulator.tree().put_file("Photos/notes.txt", "text");
  CollectionLauncher launcher(Parts{frame.get(), &previews, &extensions});
  SetImageViewerLauncher(&launcher);
  ASSERT_NO_FATAL_FAILURE(Start("Photos", {"a.png", "notes.txt"}));
  auto* apps = dynamic_cast<LocalAppsService*>(frame->GetLocalApps());
  ASSERT_TRUE(apps);
  const auto viewerHandler = apps->GetImageViewerHandler();
  EXPECT_FALSE(apps->OpenItemWith(frame->FindNode("Photos/notes.txt"), viewerHandler));
  EXPECT_TRUE(apps->OpenItemWith(frame->FindNode("Photos/a.png"), viewerHandler));
  // The text file was refused and still reached the launcher: the service passes the item on and
  // leaves the judgement to the launcher.
  EXPECT_EQ(2u, launcher.opened.size());
  SetImageViewerLauncher(nullptr);
  // The same picture opened a moment ago, so the refusal comes from the missing launcher and not
  // from the item.
  EXPECT_FALSE(apps->OpenItemWith(frame->FindNode("Photos/a.png"), viewerHandler)) << "no viewer registered";
}

TEST_F(ImageCollectionTest, StepsWithoutWrappingAround) {
  for (const char* name : {"a.png", "b.png", "c.png"})
    emulator.tree().put_file(std::string("Photos/") + name, Picture(ViewerTest::Format::Png, 40, 20));
  // Two names that must stay out of the count of 3. The first has a picture extension only in the
  // middle, which leaves it the key ".zip"; the second has no extension and gets the key ".".
  emulator.tree().put_file("Photos/archive.jpg.zip", "zip");
  emulator.tree().put_file("Photos/README", "read me");
  ASSERT_NO_FATAL_FAILURE(Start("Photos", {"a.png", "b.png", "c.png", "README"}));
  ASSERT_TRUE(collection = Open("Photos/b.png"));
  ASSERT_EQ(3, collection->GetCount());
  const int start = collection->GetCurrentIndex();
  const auto startItem = collection->GetCurrentItem();
  ASSERT_EQ(L"b.png", collection->GetCurrentName());

  // Walk to the first and try one more; then to the last and one more.
  while (collection->GetCurrentIndex() > 0) ASSERT_TRUE(collection->Previous());
  // At either end a step answers false and leaves the index where it is. Callers can rely on this
  // to walk to an end in a loop, as other tests here do with Next.
  EXPECT_FALSE(collection->Previous());
  EXPECT_EQ(0, collection->GetCurrentIndex());
  while (collection->GetCurrentIndex() < 2) ASSERT_TRUE(collection->Next());
  // Taken after the walk to the end, which reports changes of its own, so that only the refused
  // step could raise the number.
  const int changes = viewer.Count("current");
  EXPECT_FALSE(collection->Next());
  EXPECT_EQ(2, collection->GetCurrentIndex());
  EXPECT_EQ(changes, viewer.Count("current")) << "a refused step tells the viewer nothing";
  EXPECT_NE(startItem, collection->GetCurrentItem());
  EXPECT_LE(0, start);

  // A change without new items only shows the picture anew; a removed folder closes.
  viewer.events.clear();
  // Called directly instead of through the tree, so exactly one event is expected: the picture is
  // announced again and no "items" event comes with it.
  collection->OnFolderContentChanged(false);
  ASSERT_EQ(1u, viewer.events.size());
  EXPECT_EQ("current", viewer.events[0].kind);
  collection->OnFolderRemoved();
  // A removed folder reaches the viewer as an "items" event with close set. Last may find no such
  // event, so its result is checked before it is used.
  ASSERT_TRUE(viewer.Last("items"));
  EXPECT_TRUE(viewer.Last("items")->close);
}

// Seven pictures with the fourth one current are the smallest set that has a neighbour at distance
// three on both sides, so no request is dropped at an end of the list.
TEST_F(ImageCollectionTest, AsksPreviewsOfCurrentThenNeighboursAtDistanceThreeAndTwo) {
  const std::vector<std::string> names = {"p1.png", "p2.png", "p3.png", "p4.png", "p5.png", "p6.png", "p7.png"};
  for (const auto& name : names) emulator.tree().put_file("Photos/" + name, Picture(ViewerTest::Format::Png, 40, 20));
  ASSERT_NO_FATAL_FAILURE(Start("Photos", names));
  ASSERT_TRUE(collection = Open("Photos/p4.png"));
  ASSERT_EQ(7, collection->GetCount());
  EXPECT_EQ("1280x1280", collection->GetPreviewSize());
  const int i = collection->GetCurrentIndex();
  // This must hold before the expected table means anything: from index 3 the requests go to 3,
  // 3+3=6, 3-3=0, 3+2=5 and 3-2=1, which are p4, p7, p1, p6 and p2.
  ASSERT_EQ(3, i) << "the folder's own order";
  const auto current = collection->GetCurrentItem();
  // The key is the content hash followed directly by the size text. It changes with either of
  // them, so a result can be told from one for another picture or another size.
  EXPECT_EQ(current->data.hash + "1280x1280", collection->CurrentKey());

  collection->QueryPreview();
  const auto calls = previews->Calls();
  // Exactly five: the neighbours at distance one, p3 and p5, are not requested by this call. The
  // calls are read before any messages are pumped, so the requests must have been made within
  // QueryPreview itself.
  ASSERT_EQ(5u, calls.size());
  const struct {
    std::string path;
    // False for the current picture alone; the neighbours are fetched in the background.
    bool background;
  } expected[] = {{"Photos/p4.png", false}, {"Photos/p7.png", true}, {"Photos/p1.png", true},
                  {"Photos/p6.png", true},  {"Photos/p2.png", true}};
  for (std::size_t k = 0; k < calls.size(); ++k) {
    SCOPED_TRACE(expected[k].path);
    EXPECT_NE(std::string::npos, calls[k].path.find(expected[k].path)) << calls[k].path;
    EXPECT_EQ("1280x1280", calls[k].size);
    // The size travels as text, and the separate width and height stay zero.
    EXPECT_EQ(0, calls[k].width);
    EXPECT_EQ(0, calls[k].height);
    EXPECT_EQ(expected[k].background, calls[k].background);
  }
  EXPECT_EQ(current->data.hash, calls[0].sha256);

  // The emulator's preview arrives decoded as the preview of the current item.
  EXPECT_TRUE(pump_until([&] { return viewer.Count("preview") >= 1; }, patience));
  ASSERT_TRUE(viewer.Last("preview"));
  EXPECT_TRUE(viewer.Last("preview")->picture);
  // Previews and full pictures reach the viewer as different events; a preview must not pass for
  // the downloaded file.
  EXPECT_EQ(0, viewer.Count("image"));

  collection->SetPreviewSize(SIZE{800, 600});
  EXPECT_EQ("800x600", collection->GetPreviewSize());
  // A new size changes the key at once, without a new query, so a key taken before no longer
  // equals the current one.
  EXPECT_EQ(current->data.hash + "800x600", collection->CurrentKey());
}

TEST_F(ImageCollectionTest, DownloadsOnceAndRemovesTheFileWhenStepping) {
  for (const char* name : {"a.png", "b.png"})
    emulator.tree().put_file(std::string("Photos/") + name, Picture(ViewerTest::Format::Png, 64, 32));
  ASSERT_NO_FATAL_FAILURE(Start("Photos", {"a.png", "b.png"}));
  ASSERT_TRUE(collection = Open("Photos/a.png"));
  ASSERT_EQ(0, collection->GetCurrentIndex());

  collection->Download();
  // Zero stands for no running or finished download of the current picture, so a started one must
  // have another id.
  const std::uint32_t id = collection->GetDownloadTaskId();
  ASSERT_NE(0u, id);
  collection->Download();
  EXPECT_EQ(id, collection->GetDownloadTaskId()) << "one download at a time";
  ASSERT_TRUE(pump_until([&] { return viewer.Count("image") >= 1; }, patience));
  EXPECT_TRUE(viewer.Last("image")->picture);

  // A reference to the live list, not a copy: the wait at the end of the test watches the entry
  // disappear from it.
  auto& tasks = frame->GetTaskManager()->GetTasks();
  // Checked before the lookup by index below, which would add an empty entry for an unknown id and
  // then be dereferenced.
  ASSERT_EQ(1u, tasks.count(id));
  // Copied out of the task, because the task leaves the list after the step while the path is
  // still needed to look for the file.
  const fs::path downloaded = tasks[id]->path;
  EXPECT_TRUE(fs::exists(downloaded)) << downloaded.string();

  ASSERT_TRUE(collection->Next());
  // The id and the file are checked without pumping, so Next has to clear both before it returns.
  // The entry in the task list goes later and is therefore waited for.
  EXPECT_EQ(0u, collection->GetDownloadTaskId());
  EXPECT_FALSE(fs::exists(downloaded)) << downloaded.string();
  // The core takes the task out of its list and then announces it.
  EXPECT_TRUE(pump_until([&] { return tasks.count(id) == 0; }, patience));
}

TEST_F(ImageCollectionTest, LateDownloadsAndLostTasksAreHarmless) {
  for (const char* name : {"a.png", "b.png"})
    emulator.tree().put_file(std::string("Photos/") + name, Picture(ViewerTest::Format::Png, 64, 32));
  ASSERT_NO_FATAL_FAILURE(Start("Photos", {"a.png", "b.png"}));

  // A task gone from the list meanwhile: the clean-up says so and forgets it.
  ASSERT_TRUE(collection = Open("Photos/a.png"));
  collection->Download();
  const std::uint32_t id = collection->GetDownloadTaskId();
  ASSERT_NE(0u, id);
  auto& tasks = frame->GetTaskManager()->GetTasks();
  // Holds on to the task while it is out of the list, so that the same one can be put back
  // afterwards.
  const auto task = tasks[id];
  tasks.erase(id);
  // The id is no longer in the list, so there is nothing to cancel. CleanUp must reset the id all
  // the same, or the next Download would take the lost one for a download still running.
  collection->CleanUp();
  EXPECT_EQ(0u, collection->GetDownloadTaskId());
  EXPECT_EQ(1u, count_of(GuiLog(), "ImageCollection: Clean up failed. Invalid task id"));
  tasks[id] = task;

  // The viewer went while its download ran: the completion finds no collection.
  collection->Download();
  ASSERT_NE(0u, collection->GetDownloadTaskId());
  // Dropped before any messages are pumped, so the completion is handled when the collection is
  // already gone. It has to notice that, log it and send the viewer no picture.
  collection.reset();
  EXPECT_TRUE(pump_until([&] { return count_of(GuiLog(), "LocalFileHandlerWrapper: Image collection does not exist") >= 1; },
                         patience))
      << GuiLog();
  EXPECT_EQ(0, viewer.Count("image"));
}

// The built-in viewer's entry in the program lists.
TEST(ImageViewerHandler, AnswersAsTheBuiltInViewer) {
  ImageViewerHandlerApp handler;
  EXPECT_FALSE(handler.Invoke(L"C:\\pictures\\a.png")) << "never started for a local path";
  EXPECT_EQ(std::wstring(), handler.GetId());
  // Compared with the localized string rather than a literal, so the check holds in any interface
  // language.
  EXPECT_EQ(Localization::GetString(30001), handler.GetName());
  // A null module means the executable of the running process, here the test program itself; the
  // handler is expected to offer the first icon of that same file.
  wchar_t own[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, own, MAX_PATH);
  const IconLocation icon = handler.GetIconLocation();
  EXPECT_EQ(std::wstring(own), icon.path);
  EXPECT_EQ(0, icon.index);
  EXPECT_TRUE(handler.IsRecommended());
  EXPECT_FALSE(handler.IsCustom());
}

// Trash moves the view first and lets the cloud catch up. The index is therefore checked right
// after the call, and the file's disappearance from the emulator is waited for.
TEST_F(ImageCollectionTest, TrashMovesOnAndTheLastOneCloses) {
  for (const char* name : {"a.png", "b.png", "c.png", "d.png"})
    emulator.tree().put_file(std::string("Photos/") + name, Picture(ViewerTest::Format::Png, 40, 20));
  emulator.tree().put_file("Solo/only.png", Picture(ViewerTest::Format::Png, 40, 20));
  ASSERT_NO_FATAL_FAILURE(Start("Photos", {"a.png", "b.png", "c.png", "d.png"}));
  ASSERT_TRUE(collection = Open("Photos/b.png"));
  ASSERT_EQ(4, collection->GetCount());

  // A middle picture: the next one is shown.
  const auto middle = collection->GetCurrentItem();
  // The expected place is one further on, because the trashed picture still holds its own: from
  // index 1 the view goes to 2 at once.
  const int at = collection->GetCurrentIndex();
  collection->Trash();
  EXPECT_EQ(at + 1, collection->GetCurrentIndex());
  EXPECT_NE(middle, collection->GetCurrentItem());
  EXPECT_TRUE(pump_until([&] { return !emulator.tree().find("Photos/b.png"); }, patience)) << "not trashed";

  // The last picture: the one before it.
  while (collection->Next()) {
  }
  // Read only now, since the list may have become shorter while the first deletion was awaited.
  // The check below is relative to this value and holds either way.
  const int last = collection->GetCurrentIndex();
  // Narrowed character by character, which is right for the plain ASCII names used here and would
  // garble others.
  const std::string lastPath = "Photos/" + std::string(collection->GetCurrentName().begin(), collection->GetCurrentName().end());
  collection->Trash();
  EXPECT_EQ(last - 1, collection->GetCurrentIndex());
  EXPECT_TRUE(pump_until([&] { return !emulator.tree().find(lastPath); }, patience)) << lastPath;
  // The tree's change reports the shorter list but keeps the viewer open.
  EXPECT_FALSE(viewer.ToldToClose());

  // The only picture of a folder: the viewer is told to close.
  frame->RequestFolderContent("Solo", false);
  ASSERT_TRUE(pump_until([&] { return frame->FindNode("Solo/only.png") != nullptr; }, patience));
  collection = Open("Solo/only.png");
  ASSERT_TRUE(collection);
  // Emptied after opening, so that the "items" event looked for below can only come from Trash.
  viewer.events.clear();
  collection->Trash();
  // Checked before pumping: with no neighbour to move to, the viewer hears of the close at once
  // and does not wait for the cloud. The deletion must still go through afterwards.
  ASSERT_TRUE(viewer.Last("items"));
  EXPECT_TRUE(viewer.Last("items")->close);
  EXPECT_TRUE(pump_until([&] { return !emulator.tree().find("Solo/only.png"); }, patience));
}

TEST_F(ImageCollectionTest, PublishesTheCurrentPicture) {
  emulator.tree().put_file("Photos/a.png", Picture(ViewerTest::Format::Png, 40, 20));
  ASSERT_NO_FATAL_FAILURE(Start("Photos", {"a.png"}));
  ASSERT_TRUE(collection = Open("Photos/a.png"));
  collection->Publish();
  // Publish returns nothing to check, so the emulator is asked afresh on each round until the file
  // has a public address.
  EXPECT_TRUE(pump_until([&] {
    const auto entry = emulator.tree().find("Photos/a.png");
    return entry && !entry->public_url.empty();
  }, patience));
}

// Pictures of ten widths: the width of what arrives tells which one it is.
TEST_F(ImageCollectionTest, QuickStepsShowOnlyTheLastPicture) {
  std::vector<std::string> names;
  for (int i = 0; i < 10; ++i) {
    names.push_back("p" + std::to_string(i) + ".png");
    // Widths run from 40 for p0 to 49 for p9, so an arriving picture can be matched to its file by
    // width alone.
    emulator.tree().put_file("Photos/" + names.back(), Picture(ViewerTest::Format::Png, 40 + i, 20));
  }
  // It counts as a picture by its extension, although its content is plain text; that makes 10 + 1
  // = 11 items below.
  emulator.tree().put_file("Photos/photo.heic", "not decodable here");
  names.push_back("photo.heic");
  ASSERT_NO_FATAL_FAILURE(Start("Photos", names));
  ASSERT_TRUE(collection = Open("Photos/p0.png"));
  ASSERT_EQ(11, collection->GetCount());
  ASSERT_EQ(0, collection->GetCurrentIndex());

  // What the viewer does on each step when it zooms in at once.
  collection->Download();
  // Nine steps from index 0 lead to p9. Each Next has to give up the download of the picture it
  // leaves, or an older result could arrive after a newer one.
  for (int i = 1; i < 10; ++i) {
    ASSERT_TRUE(collection->Next());
    collection->Download();
  }
  const std::wstring name = collection->GetCurrentName();
  ASSERT_EQ(L"p9.png", name);
  ASSERT_TRUE(pump_until([&] { return viewer.Count("image") >= 1; }, patience));
  // Let late results of the pictures left behind arrive, if any would.
  pump_until([] { return false; }, std::chrono::milliseconds(500));
  // All "image" events are examined, not just the last, because a stale picture shown for a moment
  // would be followed by the right one. The expected width is 40 + 9 = 49.
  for (const auto& e : viewer.events)
    if (e.kind == "image") EXPECT_EQ(49, e.width) << "a picture left behind was shown";

  // A format no installed decoder reads is shown through previews only.
  while (collection->Next()) {
  }
  ASSERT_EQ(L"photo.heic", collection->GetCurrentName());
  collection->Download();
  EXPECT_EQ(0u, collection->GetDownloadTaskId());
  // Refusing a format is not a failed start: Download has to turn back before it tries, leaving
  // the id at zero and no error in the log.
  EXPECT_EQ(0u, count_of(GuiLog(), "ImageCollection: Failed to start download."));
}

TEST_F(ImageCollectionTest, FollowsTheFolderInTheTree) {
  for (const char* name : {"a.png", "b.png", "c.png"})
    emulator.tree().put_file(std::string("Photos/") + name, Picture(ViewerTest::Format::Png, 40, 20));
  ASSERT_NO_FATAL_FAILURE(Start("Photos", {"a.png", "b.png", "c.png"}));
  ASSERT_TRUE(collection = Open("Photos/b.png"));
  ASSERT_EQ(3, collection->GetCount());
  const int at = collection->GetCurrentIndex();

  // Renamed out of the set: the picture now at its place is current and shown.
  ASSERT_EQ(sarvel::test::change_result::ok, emulator.tree().move("Photos/b.png", "Photos/b.txt"));
  viewer.events.clear();
  frame->RequestFolderContent("Photos", false);
  ASSERT_TRUE(pump_until([&] { return viewer.Count("items") >= 1; }, patience));
  EXPECT_EQ(2, collection->GetCount());
  // The index is kept if it still fits the two pictures left, and otherwise falls back to the
  // last: 1 stays 1, while 2 would become 1.
  EXPECT_EQ(at < 2 ? at : 1, collection->GetCurrentIndex());
  EXPECT_NE(L"b.png", collection->GetCurrentName());
  EXPECT_FALSE(viewer.ToldToClose());
  // One announcement for one change, so the viewer does not load the new picture twice.
  EXPECT_EQ(1, viewer.Count("current"));

  // Emptied of pictures: the viewer is told to close.
  ASSERT_TRUE(emulator.tree().remove("Photos/a.png"));
  ASSERT_TRUE(emulator.tree().remove("Photos/c.png"));
  frame->RequestFolderContent("Photos", false);
  ASSERT_TRUE(pump_until([&] { return viewer.ToldToClose(); }, patience));
  EXPECT_EQ(0, collection->GetCount());
  // An empty list has the index -1, not 0. Code that uses the index to reach an item has to allow
  // for it.
  EXPECT_EQ(-1, collection->GetCurrentIndex());

  // Commands that come after the last picture went find nothing to act on.
  EXPECT_FALSE(collection->Next());
  EXPECT_FALSE(collection->Previous());
  collection->Trash();
  collection->Publish();
  collection->QueryPreview();
  collection->Download();
  EXPECT_EQ(0u, collection->GetDownloadTaskId());
  EXPECT_EQ(L"", collection->GetCurrentName());
  // Fetched once after all the commands, so that each line can be required exactly once.
  const std::string log = GuiLog();
  for (const char* line : {"ImageCollection: Trash failed. Invalid current item.",
                           "ImageCollection: Publish failed. Invalid current item.",
                           "ImageCollection: Preview query failed. Invalid current item."})
    EXPECT_EQ(1u, count_of(log, line)) << line;
}

TEST_F(ImageCollectionTest, NoPreviewGivesAnEmptyPreview) {
  emulator.tree().put_file("Photos/a.png", Picture(ViewerTest::Format::Png, 40, 20));
  ASSERT_NO_FATAL_FAILURE(Start("Photos", {"a.png"}));
  ASSERT_TRUE(collection = Open("Photos/a.png"));
  sarvel::test::fault missing;
  missing.kind = sarvel::test::fault::status;
  missing.status_code = 404;
  missing.times = 0;
  // The fault is tied to this picture's hash and to 1280x1280, the size a collection starts with.
  // Another preview size would miss it, and the download of the file itself is not affected.
  emulator.script_fault(std::string(sarvel::test::cloud_emulator::preview_link_prefix()) +
                            collection->GetCurrentItem()->data.hash + "/1280x1280",
                        missing);
  collection->QueryPreview();
  ASSERT_TRUE(pump_until([&] { return viewer.Count("preview") >= 1; }, patience));
  // The failure still arrives as a "preview" event, with no picture in it. Without that event the
  // viewer could not tell a missing preview from a slow one.
  EXPECT_FALSE(viewer.Last("preview")->picture);
  // The viewer then asks for the full file, which arrives decoded.
  collection->Download();
  EXPECT_NE(0u, collection->GetDownloadTaskId());
  ASSERT_TRUE(pump_until([&] { return viewer.Count("image") >= 1; }, patience));
  EXPECT_TRUE(viewer.Last("image")->picture);
  EXPECT_EQ(40, viewer.Last("image")->width);
}

// The main window's list as the collection sees it: a sort order and its directions.
class ListSorting : public IListViewItemSortingManager {
public:
  std::vector<std::wstring> GetColumnTitles() const override { return {}; }
  std::vector<int> GetSortOrder() const override { return order; }
  // With no order set there is no sort column, which is told by -1.
  int GetSortColumn() const override { return order.empty() ? -1 : order.front(); }
  void SortByColumn(int) override {}
  // A column without an entry counts as ascending, so an empty map in the cases below means
  // ascending throughout.
  bool IsSortAscending(int column) const override {
    const auto it = ascending.find(column);
    return it == ascending.end() || it->second;
  }
  void SetSortAscending(bool) override {}
  std::vector<int> order;
  std::map<int, bool> ascending;
};

// A main window reduced to what sorting needs: a window handle and a sorting manager, both set by
// the test and neither owned. The remaining methods do nothing or give fixed answers.
class SortedListWindow : public Uploader::IUploaderMainWindow {
public:
  HWND GetHwnd() const override { return window; }
  void UpdateTitleAndIcon() override {}
  void BringToForeground() override {}
  bool IsQuickAccessSelected() const override { return false; }
  boost::shared_ptr<Node> GetSelectedTreeNode() const override { return {}; }
  bool NavigateTo(const std::string&, bool, bool) override { return true; }
  bool NavigateToQuickAccessFolder(const std::string&, std::int32_t) override { return false; }
  bool SelectTasksNode(const boost::shared_ptr<sarvel::core::detail::task2>&) override { return false; }
  bool SelectQuickAccessNode() override { return false; }
  IListViewItemSortingManager* GetSortMenuProvider() const override { return sorting; }
  HWND window = nullptr;
  IListViewItemSortingManager* sorting = nullptr;
};

TEST_F(ImageCollectionTest, StepsInTheOrderOfTheMainWindowsList) {
  // Uncompressed pictures: the file sizes follow the areas.
  const struct {
    const char* name;
    // Sides of 10, 30 and 20 give areas of 100, 900 and 400, so the order by size is IMG_2, b,
    // IMG_10. That differs from the order by name, and a mix-up of the two shows.
    int side;
  } files[] = {{"IMG_2.bmp", 10}, {"IMG_10.bmp", 30}, {"b.bmp", 20}};
  std::vector<std::string> names;
  for (const auto& f : files) {
    emulator.tree().put_file(std::string("Photos/") + f.name, Picture(ViewerTest::Format::Bmp, f.side, f.side));
    names.push_back(f.name);
  }
  ASSERT_NO_FATAL_FAILURE(Start("Photos", names));
  ListSorting sorting;
  const auto window = boost::make_shared<SortedListWindow>();
  window->window = frame->GetWindow();
  window->sorting = &sorting;
  frame->SetActiveMainWindow(window);

  const struct {
    const char* what;
    // Sort keys by importance; in these rows 0 is the name and 1 the size. A -1 is passed over, so
    // {-1, 1, 0} sorts by size first. By name, b comes before IMG whatever the case, and IMG_2
    // before IMG_10 although plain text order would reverse them.
    std::vector<int> order;
    std::map<int, bool> ascending;
    std::vector<std::wstring> expected;
  } cases[] = {
      {"name, numbers by value", {0}, {}, {L"b.bmp", L"IMG_2.bmp", L"IMG_10.bmp"}},
      {"name descending", {0}, {{0, false}}, {L"IMG_10.bmp", L"IMG_2.bmp", L"b.bmp"}},
      {"size descending", {1}, {{1, false}}, {L"IMG_10.bmp", L"b.bmp", L"IMG_2.bmp"}},
      {"no key in a place is skipped", {-1, 1, 0}, {}, {L"IMG_2.bmp", L"b.bmp", L"IMG_10.bmp"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sorting.order = c.order;
    sorting.ascending = c.ascending;
    // Opened anew for each case, after the order was changed, so that the list is built in that
    // order. The start is b.bmp wherever it lands, hence the walk back to index 0 before the names
    // are collected.
    auto opened = Open("Photos/b.bmp");
    ASSERT_TRUE(opened);
    ASSERT_EQ(3, opened->GetCount());
    while (opened->GetCurrentIndex() > 0) ASSERT_TRUE(opened->Previous());
    std::vector<std::wstring> seen{opened->GetCurrentName()};
    while (opened->Next()) seen.push_back(opened->GetCurrentName());
    EXPECT_EQ(c.expected, seen);
  }
}

}  // namespace
