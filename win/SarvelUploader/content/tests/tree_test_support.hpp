#pragma once
// What the cloud tree's tests share: a GUI thread with the invoker on a frame
// window, a tree whose holder hooks record what they are asked, listener
// objects of the three kinds that record every call, and the GUI log.
#include "win/SarvelUploader/content/disk_tree_holder.hpp"
#include "win/SarvelUploader/content/operation_dialogs.hpp"

#include "core/logging/log_stream.hpp"
#include "core/util/directory_contents_item.hpp"
#include "tools/test_support/temp_folder.hpp"
#include "tools/test_support/ui_test_support.hpp"
#include "win/SarvelUploader/services/gui_thread_invoker.hpp"
#include "win/SarvelUploader/services/tests/invoker_frame_window.hpp"
#include "win/SarvelUploader/util/gui_log.hpp"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

#include <memory>
#include <string>
#include <vector>

#include <windows.h>

namespace tree_test {

using Uploader::DiskNodeList;
using Uploader::DiskNodePtr;
using Item = sarvel::core::detail::directory_contents_item;
using Listing = DiskTreeHolder::Listing;

// The frame window with the invoker on it. The tree's own library stands below the
// frame's, so the tests do too.
class FrameWindow {
public:
  FrameWindow() : window_(L"SarvelTreeTestFrame"), invoker_(new GUIThreadInvoker(window_.get())) {}
  ~FrameWindow() { invoker_.reset(); }
  HWND get() const { return window_.get(); }

private:
  InvokerFrameWindow window_;
  std::unique_ptr<GUIThreadInvoker> invoker_;
};

inline std::string Names(const DiskNodeList& nodes) {
  std::string text;
  for (const auto& node : nodes) text += (text.empty() ? "" : ",") + node->data.name;
  return text;
}

inline std::string Where(const DiskNodePtr& parent) {
  const auto path = Uploader::GetNodePath(parent);
  return path ? (path->empty() ? std::string("/") : *path) : DescribeNode(parent);
}

// One line per call, in the order of the calls, shared by every recorder.
using Journal = std::vector<std::string>;

class ContentRecorder : public Uploader::IFolderContentListener {
public:
  ContentRecorder(Journal& journal, std::string tag) : journal_(journal), tag_(std::move(tag)) {}
  DiskNodePtr GetFolder() override { return folder; }
  void OnFolderContentChanged(bool changed) override {
    journal_.push_back(tag_ + " content " + (changed ? "true" : "false"));
  }
  void OnFolderRemoved() override { journal_.push_back(tag_ + " removed"); }
  DiskNodePtr folder;

private:
  Journal& journal_;
  std::string tag_;
};

class TreeRecorder : public Uploader::IDiskFolderTreeListener {
public:
  explicit TreeRecorder(Journal& journal) : journal_(journal) {}
  void OnFolderTreeChanged(const DiskNodePtr& parent, const DiskNodeList& added, const DiskNodeList& removed,
                           const DiskNodeList& changed) override {
    journal_.push_back("tree " + Where(parent) + " +" + Names(added) + " -" + Names(removed) + " ~" + Names(changed));
  }

private:
  Journal& journal_;
};

class DiskRecorder : public Uploader::IDiskListener {
public:
  explicit DiskRecorder(Journal& journal) : journal_(journal) {}
  void OnDiskChanged(const DiskNodePtr& parent, const DiskNodeList& added, const DiskNodeList& removed,
                     const DiskNodeList& changed) override {
    journal_.push_back("disk " + Where(parent) + " +" + Names(added) + " -" + Names(removed) + " ~" + Names(changed));
    ++calls;
    last_changed = changed;
  }
  int calls = 0;
  DiskNodeList last_changed;

private:
  Journal& journal_;
};

// The tree as the service holder carries it, with the holder's part recorded.
class RecordingTree : public DiskTreeHolder {
public:
  explicit RecordingTree(Journal& journal) : journal_(journal) {}
  void OnTreeChanged(const DiskNodePtr& parent, const DiskNodeList& added, const DiskNodeList& removed,
                     const DiskNodeList& changed) override {
    if (!record) return;
    journal_.push_back("hook " + Where(parent) + " +" + Names(added) + " -" + Names(removed) + " ~" + Names(changed));
  }
  boost::shared_ptr<sarvel::core::detail::core_application> core;
  boost::shared_ptr<sarvel::core::detail::disk_info> info;
  bool record = true;
  std::vector<std::string> filled;  // the first hundred
  std::size_t filled_count = 0;

protected:
  boost::shared_ptr<sarvel::core::detail::core_application> GetTreeCore() const override { return core; }
  boost::shared_ptr<sarvel::core::detail::disk_info> GetTreeDiskInfo() const override { return info; }
  void OnTreeFolderFilled(const std::string& path) override {
    if (++filled_count <= 100) filled.push_back(path);
  }

private:
  Journal& journal_;
};

// The frame's dialogs, registered as the frame registers them: each message is recorded.
class RecordedMessages : public Uploader::IOperationDialogs {
public:
  RecordedMessages() { Uploader::SetOperationDialogs(this); }
  ~RecordedMessages() override { Uploader::SetOperationDialogs(nullptr); }
  boost::shared_ptr<Uploader::IProgressDialog> MakeProgressDialog() override { return nullptr; }
  void ShowMessage(const std::wstring& text) override { messages.push_back(text); }
  void ShowItemExistsMessage(const std::wstring&, bool) override {}
  void ShowNameWithSlashError(bool) override {}
  bool AskGoToLocalCopy(const std::wstring&) override { return false; }
  Uploader::ChosenFiles ChooseFilesToUpload(const std::wstring&, HWND) override { return {}; }
  std::vector<std::wstring> messages;
};

inline boost::posix_time::ptime Time(int minute) {
  return boost::posix_time::ptime(boost::gregorian::date(2026, 5, 6), boost::posix_time::minutes(minute));
}

inline boost::shared_ptr<Item> FileItem(const std::string& name, std::uint64_t size = 1, int minute = 0,
                                        const std::string& hash = "h") {
  return boost::make_shared<Item>(name, std::string(), size, Time(minute), hash);
}

inline boost::shared_ptr<Item> FolderItem(const std::string& name, int minute = 0) {
  return boost::make_shared<Item>(name, std::string(), Time(minute));
}

// Keys are free: the tree reads the item's own name, and two keys may carry one name.
inline Listing MakeListing(std::initializer_list<boost::shared_ptr<Item>> items) {
  Listing listing;
  int key = 0;
  for (const auto& item : items) listing.emplace(std::to_string(1000 + key++) + item->name, item);
  return listing;
}

// The GUI log in a folder of the test's own.
class GuiLog {
public:
  GuiLog() { Logging::OpenGuiLog(folder_.path().wstring()); }
  ~GuiLog() { Logging::CloseGuiLog(); }
  std::string Text() const {
    if (const auto log = Logging::GetGuiLog()) log->flush();
    return sarvel::test::temp_folder::read_file(folder_.path() / L"gui.log");
  }
  std::size_t Count(const std::string& line) const {
    const std::string text = Text();
    std::size_t count = 0;
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
    return count;
  }

private:
  sarvel::test::temp_folder folder_;
};

}  // namespace tree_test
