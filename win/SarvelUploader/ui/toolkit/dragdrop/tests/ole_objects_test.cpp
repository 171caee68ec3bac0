// The data object, the drop source and the format helpers, the cloud-paths
// block and the marker's change records, without windows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <shlobj.h>

#include "win/SarvelUploader/ui/toolkit/dragdrop/cloud_data_object.hpp"
#include "win/SarvelUploader/ui/toolkit/dragdrop/drop_marker.hpp"
#include "win/SarvelUploader/ui/toolkit/dragdrop/ole_data_object.hpp"

namespace {

// The OLE library is set up and closed around every test on the test's own thread. SUCCEEDED
// rather than S_OK is asked for because OleInitialize answers S_FALSE where COM was initialized
// already, and that too needs its OleUninitialize. The CComPtr locals of a test body are released
// before TearDown runs.
class OleTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(::OleInitialize(nullptr))); }
  void TearDown() override { ::OleUninitialize(); }
};

std::string ReadBlock(IDataObject* object, FORMATETC format, HRESULT* result = nullptr) {
  STGMEDIUM medium = {};
  HRESULT hr = object->GetData(&format, &medium);
  if (result) *result = hr;
  if (FAILED(hr)) return "<none>";
  std::string bytes;
  if (medium.tymed == TYMED_HGLOBAL) {
    const SIZE_T size = ::GlobalSize(medium.hGlobal);
    // A block of size 0 is not locked: there is nothing to copy, and bytes stays "".
    if (size) {
      const char* p = static_cast<const char*>(::GlobalLock(medium.hGlobal));
      bytes.assign(p, size);
      ::GlobalUnlock(medium.hGlobal);
    }
  }
  ::ReleaseStgMedium(&medium);
  return bytes;
}

// Keeps the order of the enumeration, which the tests compare as well as the contents.
std::vector<CLIPFORMAT> Formats(IDataObject* object) {
  std::vector<CLIPFORMAT> formats;
  ATL::CComPtr<IEnumFORMATETC> e;
  if (FAILED(object->EnumFormatEtc(DATADIR_GET, &e))) return formats;
  FORMATETC f;
  while (e->Next(1, &f, nullptr) == S_OK) formats.push_back(f.cfFormat);
  return formats;
}

// Returns void because ASSERT_EQ needs it. A failure there leaves this helper but not the calling
// test, which runs on and reports its own mismatches too.
void Put(IDataObject* object, CLIPFORMAT format, const std::string& bytes, LONG lindex = -1,
         DWORD aspect = DVASPECT_CONTENT) {
  FORMATETC f = Ole::GlobalFormat(format, lindex);
  f.dwAspect = aspect;
  ASSERT_EQ(S_OK, Ole::SetGlobalData(object, f, bytes.data(), bytes.size()));
}

// 102 is stored twice with 103 in between. Without 103 the enumeration would read the same whether
// a replaced entry kept its place or moved to the end.
TEST_F(OleTest, DataObjectMatchesByFormatTymedAndIndexOnly) {
  Ole::DataObjectImpl* impl = nullptr;
  ATL::CComPtr<IDataObject> object = Ole::DataObjectImpl::Create(&impl);
  ASSERT_TRUE(object);
  Put(object, 100, "plain");
  Put(object, 101, "index0", 0);
  Put(object, 102, "first", -1, DVASPECT_CONTENT);
  Put(object, 103, "");
  Put(object, 102, "second", -1, DVASPECT_ICON);  // replaces: aspect is not compared

  struct Case {
    const char* what;
    CLIPFORMAT format;
    LONG lindex;
    DWORD tymed;
    HRESULT query;
    std::string data;
  };
  const Case cases[] = {
      {"stored format", 100, -1, TYMED_HGLOBAL, S_OK, "plain"},
      {"mixed tymed mask", 100, -1, TYMED_HGLOBAL | TYMED_ISTREAM, S_OK, "plain"},
      {"no common tymed", 100, -1, TYMED_ISTREAM, S_FALSE, "<none>"},
      {"lindex 0 answers 0", 101, 0, TYMED_HGLOBAL, S_OK, "index0"},
      {"lindex 0 not -1", 101, -1, TYMED_HGLOBAL, S_FALSE, "<none>"},
      {"aspect twin replaced", 102, -1, TYMED_HGLOBAL, S_OK, "second"},
      {"empty block", 103, -1, TYMED_HGLOBAL, S_OK, ""},
      {"unknown format", 104, -1, TYMED_HGLOBAL, S_FALSE, "<none>"},
  };
  for (const Case& c : cases) {
    FORMATETC f = Ole::GlobalFormat(c.format, c.lindex);
    f.tymed = c.tymed;
    EXPECT_EQ(c.query, object->QueryGetData(&f)) << c.what;
    EXPECT_EQ(c.data, ReadBlock(object, f)) << c.what;
  }
  // The re-stored 102 moved to the end.
  EXPECT_EQ((std::vector<CLIPFORMAT>{100, 101, 103, 102}), Formats(object));
  // A null request is an error, unlike an unknown format, which QueryGetData answers with S_FALSE.
  EXPECT_EQ(DV_E_FORMATETC, object->QueryGetData(nullptr));
  STGMEDIUM m = {};
  EXPECT_EQ(DV_E_FORMATETC, object->GetData(nullptr, &m));
}

// The object is reached as IDataObject except for AddRefusedFormat, which that interface does not
// have and which is called through impl.
TEST_F(OleTest, DataObjectRemovesRefusesAndAnswersUnsupported) {
  Ole::DataObjectImpl* impl = nullptr;
  ATL::CComPtr<IDataObject> object = Ole::DataObjectImpl::Create(&impl);
  ASSERT_TRUE(object);
  const CLIPFORMAT disable = Ole::GetClipboardFormat(L"DisableDragText");
  EXPECT_NE(0, disable);
  EXPECT_EQ(disable, Ole::GetClipboardFormat(L"DisableDragText"));
  EXPECT_EQ(0, Ole::GetClipboardFormat(nullptr));
  impl->AddRefusedFormat(disable);
  Put(object, 200, "a");
  Put(object, 201, "b");

  FORMATETC f = Ole::GlobalFormat(200);
  // A null medium means removal in this object. The second call below gets S_OK as well, so a
  // caller may remove a format without asking whether it is there.
  EXPECT_EQ(S_OK, object->SetData(&f, nullptr, TRUE));  // removal
  EXPECT_EQ(S_FALSE, object->QueryGetData(&f));
  EXPECT_EQ(S_OK, object->SetData(&f, nullptr, TRUE));  // nothing left to remove
  EXPECT_EQ((std::vector<CLIPFORMAT>{201}), Formats(object));

  FORMATETC refused = Ole::GlobalFormat(disable);
  const DWORD one = 1;
  // The refusal reaches the caller as an error and leaves no trace: the query and the enumeration
  // after it still show 201 alone.
  EXPECT_EQ(DV_E_FORMATETC, Ole::SetGlobalData(object, refused, &one, sizeof one));
  EXPECT_EQ(S_FALSE, object->QueryGetData(&refused));
  EXPECT_EQ((std::vector<CLIPFORMAT>{201}), Formats(object));

  STGMEDIUM m = {};
  FORMATETC out = {};
  IEnumFORMATETC* e = nullptr;
  DWORD cookie = 0;
  EXPECT_EQ(E_NOTIMPL, object->GetDataHere(&f, &m));
  EXPECT_EQ(E_NOTIMPL, object->EnumFormatEtc(DATADIR_SET, &e));
  EXPECT_EQ(OLE_E_ADVISENOTSUPPORTED, object->DAdvise(&f, 0, nullptr, &cookie));
  EXPECT_EQ(OLE_E_ADVISENOTSUPPORTED, object->DUnadvise(0));
  EXPECT_EQ(OLE_E_ADVISENOTSUPPORTED, object->EnumDAdvise(nullptr));
  DVTARGETDEVICE device = {};
  // The request names a target device so that the null ptd in the answer shows it was cleared, not
  // merely copied from a null.
  f.ptd = &device;
  EXPECT_EQ(DATA_S_SAMEFORMATETC, object->GetCanonicalFormatEtc(&f, &out));
  EXPECT_EQ(nullptr, out.ptd);
  EXPECT_EQ(DV_E_FORMATETC, object->GetCanonicalFormatEtc(nullptr, &out));
}

TEST_F(OleTest, FileDropDescriptionAndPreferredEffectBlocks) {
  ATL::CComPtr<IDataObject> object = Ole::DataObjectImpl::Create();
  ASSERT_TRUE(object);
  struct Case {
    std::vector<std::wstring> paths;
    size_t bytes;
  };
  // The sizes are the 20-byte DROPFILES header plus UTF-16 text, where each path ends in a null
  // and one more null ends the list. No path gives 20 + 2 = 22; "C:\a" gives 20 + (4 + 1 + 1) * 2
  // = 32.
  const Case cases[] = {{{}, 22}, {{L"C:\\a"}, 32}, {{L"C:\\a", L"D:\\bc"}, 20 + (5 + 6 + 1) * 2}};
  for (const Case& c : cases) {
    // The same object takes all the lists in turn, so the size check below also shows that a new
    // list replaces the one before it.
    ASSERT_TRUE(Ole::SetFileDrop(object, c.paths));
    EXPECT_TRUE(Ole::HasFileDrop(object));
    const std::string block = ReadBlock(object, Ole::GlobalFormat(CF_HDROP));
    ASSERT_EQ(c.bytes, block.size());
    // Copied out, since the bytes of a string need not be aligned for the structure.
    DROPFILES header;
    std::memcpy(&header, block.data(), sizeof header);
    EXPECT_EQ(20u, header.pFiles);
    EXPECT_TRUE(header.fWide);
    std::wstring expected;
    for (const auto& p : c.paths) expected += p + L'\0';
    expected += L'\0';
    EXPECT_EQ(0, std::memcmp(block.data() + 20, expected.data(), expected.size() * 2));
  }

  // 300 characters do not fit szMessage, which holds MAX_PATH = 260 with its null, so 259 of them
  // are expected back. The block stays the full structure whatever the text: 4 + 260 * 2 + 260 * 2
  // = 1044 bytes.
  const std::wstring message(300, L'm');
  ASSERT_TRUE(Ole::SetDropDescription(object, DROPIMAGE_COPY, message.c_str(), L"ins"));
  const std::string description = ReadBlock(object, Ole::GlobalFormat(Ole::GetClipboardFormat(L"DropDescription")));
  ASSERT_EQ(1044u, description.size());
  DROPDESCRIPTION d;
  std::memcpy(&d, description.data(), sizeof d);
  EXPECT_EQ(DROPIMAGE_COPY, d.type);
  EXPECT_EQ(std::wstring(259, L'm'), std::wstring(d.szMessage));
  EXPECT_EQ(L"ins", std::wstring(d.szInsert));

  // Absent, a short foreign block, a proper one.
  EXPECT_EQ(0u, Ole::GetPreferredDropEffect(object));
  const CLIPFORMAT preferred = Ole::GetClipboardFormat(L"Preferred DropEffect");
  // Two bytes are fewer than the DWORD the format holds. They must read as no preference, 0, and
  // not as 5.
  Put(object, preferred, std::string("\x05\x00", 2));
  EXPECT_EQ(0u, Ole::GetPreferredDropEffect(object));
  Put(object, preferred, std::string("\x02\x00\x00\x00", 4));
  EXPECT_EQ(2u, Ole::GetPreferredDropEffect(object));
}

TEST_F(OleTest, DropSourceEndsOnlyWithTheLeftButtonOrEscape) {
  ATL::CComPtr<IDropSource> source = Ole::DropSourceImpl::Create();
  ASSERT_TRUE(source);
  struct Case {
    BOOL escape;
    DWORD keys;
    HRESULT result;
  };
  // Escape is tested with the left button still down, so it must win over the button. The right
  // button alone counts as a release and drops; a modifier key beside the left button changes
  // nothing.
  const Case cases[] = {
      {TRUE, MK_LBUTTON, DRAGDROP_S_CANCEL}, {FALSE, MK_LBUTTON, S_OK},
      {FALSE, MK_RBUTTON, DRAGDROP_S_DROP},  {FALSE, 0, DRAGDROP_S_DROP},
      {FALSE, MK_LBUTTON | MK_SHIFT, S_OK},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, source->QueryContinueDrag(c.escape, c.keys)) << c.keys;
  EXPECT_EQ(DRAGDROP_S_USEDEFAULTCURSORS, source->GiveFeedback(DROPEFFECT_COPY));
}

TEST(CloudPathsBlock, BuildsAndReadsWellFormedBlocksOnly) {
  // A path is a 4-byte little-endian length and its bytes, and a zero length ends the block: 4 + 2
  // + 4 = 10. The literal is split because "\x00ab" would be read as one hex escape, and the
  // explicit count keeps the embedded zeros.
  EXPECT_EQ(std::string("\x02\x00\x00\x00" "ab" "\x00\x00\x00\x00", 10), DragDrop::BuildCloudPathsBlock({"ab"}));
  EXPECT_EQ(std::string(4, '\0'), DragDrop::BuildCloudPathsBlock({}));
  struct Case {
    const char* what;
    std::string block;
    std::vector<std::string> paths;
  };
  // Damage ends the reading but keeps the paths read before it. In "length past the end" the first
  // entry gives "a", then a length of 9 meets the 2 bytes left and is dropped.
  const Case cases[] = {
      {"two paths", DragDrop::BuildCloudPathsBlock({"a/b", "c"}), {"a/b", "c"}},
      {"empty block", std::string(), {}},
      {"end mark only", std::string(4, '\0'), {}},
      {"truncated length", std::string("\x02\x00", 2), {}},
      {"length past the end", std::string("\x01\x00\x00\x00" "a" "\x09\x00\x00\x00" "bc", 11), {"a"}},
      {"huge length", std::string("\xff\xff\xff\xff" "abc", 7), {}},
      {"no end mark", std::string("\x01\x00\x00\x00" "z", 5), {"z"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.paths, DragDrop::ParseCloudPathsBlock(c.block.data(), c.block.size())) << c.what;
}

TEST(DropMarkerRecords, OnlyArrivalsInsideTheDeliveredBytesCount) {
  const std::wstring marker = DragDrop::DropMarkerName;
  EXPECT_EQ(48u, marker.size());
  const FILEGROUPDESCRIPTORW group = DragDrop::MarkerDescriptor();
  EXPECT_EQ(596u, sizeof group);
  EXPECT_EQ(1u, group.cItems);
  EXPECT_EQ(0x44u, group.fgd[0].dwFlags);
  EXPECT_EQ(2u, group.fgd[0].dwFileAttributes);
  EXPECT_EQ(marker, std::wstring(group.fgd[0].cFileName));

  // Records as the system lays them out: DWORD aligned, names in UTF-16.
  struct Record {
    DWORD action;
    std::wstring name;
    DWORD lengthOverride;  // 0: the name's own length
  };
  // Chains the records in one buffer. A name of 5 characters takes 12 + 10 = 22 bytes, rounded up
  // to 24 so that the next record starts on a DWORD.
  auto build = [](const std::vector<Record>& records) {
    std::vector<BYTE> bytes;
    for (size_t i = 0; i < records.size(); ++i) {
      const Record& r = records[i];
      const DWORD nameBytes = static_cast<DWORD>(r.name.size() * 2);
      DWORD size = static_cast<DWORD>(offsetof(FILE_NOTIFY_INFORMATION, FileName)) + nameBytes;
      size = (size + 3) & ~3u;
      const size_t at = bytes.size();
      bytes.resize(at + size);
      // Valid for this round only: the next resize may move the buffer.
      FILE_NOTIFY_INFORMATION* info = reinterpret_cast<FILE_NOTIFY_INFORMATION*>(&bytes[at]);
      // The offset counts from this record's own start, and 0 marks the last one.
      info->NextEntryOffset = i + 1 < records.size() ? size : 0;
      info->Action = r.action;
      info->FileNameLength = r.lengthOverride ? r.lengthOverride : nameBytes;
      std::memcpy(info->FileName, r.name.data(), nameBytes);
    }
    return bytes;
  };
  struct Case {
    const char* what;
    std::vector<Record> records;
    std::wstring found;
  };
  // The first row puts the marker in the second record, so the walk must go on past a name that
  // does not match. What is found is the watched root joined with the record's relative name.
  const Case cases[] = {
      {"added in a folder", {{FILE_ACTION_ADDED, L"x.txt", 0}, {FILE_ACTION_ADDED, L"dir\\" + marker, 0}},
       L"C:\\dir\\" + marker},
      {"renamed to the name", {{FILE_ACTION_RENAMED_NEW_NAME, marker, 0}}, L"C:\\" + marker},
      {"removal", {{FILE_ACTION_REMOVED, marker, 0}}, L""},
      {"old name", {{FILE_ACTION_RENAMED_OLD_NAME, marker, 0}}, L""},
      {"other case", {{FILE_ACTION_ADDED, L"DE392687-0120-423C-B71A-B8D3F26985E5.SARVEL-DROP", 0}}, L""},
      {"longer name", {{FILE_ACTION_ADDED, marker + L"x", 0}}, L""},
      {"overlong length", {{FILE_ACTION_ADDED, marker, 0x7FFFFFF0}}, L""},
  };
  for (const Case& c : cases) {
    // A new monitor for each case, so that no case sees what an earlier one found.
    DragDrop::DropMarker::FilesMonitor monitor;
    const std::vector<BYTE> bytes = build(c.records);
    monitor.OnChanges(bytes.data(), L"C:\\", 0, static_cast<DWORD>(bytes.size()));
    EXPECT_EQ(c.found, monitor.Found()) << c.what;
  }
  // A completion that delivered fewer bytes than the record needs, and an error.
  const std::vector<BYTE> bytes = build({{FILE_ACTION_ADDED, marker, 0}});
  // The record is whole in memory, 12 + 48 * 2 = 108 bytes, but 100 are reported. That cuts off
  // the last 4 characters, and only the byte count tells the monitor so.
  DragDrop::DropMarker::FilesMonitor shortRead;
  shortRead.OnChanges(bytes.data(), L"C:\\", 0, static_cast<DWORD>(bytes.size() - 8));
  EXPECT_EQ(L"", shortRead.Found());
  DragDrop::DropMarker::FilesMonitor failed;
  // All the bytes are reported this time, so the error code alone must make the monitor ignore
  // them.
  failed.OnChanges(bytes.data(), L"C:\\", ERROR_OPERATION_ABORTED, static_cast<DWORD>(bytes.size()));
  EXPECT_EQ(L"", failed.Found());
}

}  // namespace
