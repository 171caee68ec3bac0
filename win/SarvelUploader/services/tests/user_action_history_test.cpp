#include "win/SarvelUploader/services/user_action_history.hpp"

#include "core/logging/log_stream.hpp"
#include "win/SarvelUploader/content/tests/tree_test_support.hpp"
#include "win/SarvelUploader/services/uploader_main_window.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tree_test::FolderItem;
using tree_test::MakeListing;

// A window that shows what the tree still holds, and writes down what it was asked.
class RecordingWindow : public Uploader::IUploaderMainWindow {
public:
  explicit RecordingWindow(DiskTreeHolder& tree) : tree_(tree) {}
  HWND GetHwnd() const override { return nullptr; }
  void UpdateTitleAndIcon() override {}
  void BringToForeground() override {}
  bool IsQuickAccessSelected() const override { return false; }
  boost::shared_ptr<Node> GetSelectedTreeNode() const override { return nullptr; }
  bool NavigateTo(const std::string& path, bool select, bool focus_tree) override {
    shown.push_back("folder " + path + (select ? " select" : "") + (focus_tree ? " tree" : ""));
    return tree_.FindNode(path) != nullptr;
  }
  bool NavigateToQuickAccessFolder(const std::string& path, std::int32_t section) override {
    shown.push_back("favorites folder " + path + " " + std::to_string(section));
    return tree_.FindNode(path) != nullptr;
  }
  bool SelectTasksNode(const boost::shared_ptr<sarvel::core::detail::task2>& task) override {
    shown.push_back(task ? "tasks of one" : "tasks");
    return true;
  }
  bool SelectQuickAccessNode() override {
    shown.push_back("favorites");
    return true;
  }
  std::vector<std::string> shown;

private:
  DiskTreeHolder& tree_;
};

class HistoryTest : public ::testing::Test {
protected:
  void SetUp() override {
    tree.ResetTree();
    tree.ApplyFolderContent("", MakeListing({FolderItem("A"), FolderItem("B"), FolderItem("C"), FolderItem("D")}));
    ASSERT_TRUE(tree.FindNode("D"));
  }
  // Each action, when executed, stands for one place: the history's lists as the places' names.
  std::string Places() {
    window.shown.clear();
    std::string text;
    for (const auto& action : history.GetBackList()) text += Place(action) + " ";
    text += "[" + Place(history.GetCurrent()) + "]";
    for (auto it = history.GetForwardList().rbegin(); it != history.GetForwardList().rend(); ++it)
      text += " " + Place(*it);
    window.shown.clear();
    return text;
  }
  std::string Place(const CUserActionHistory::Action& action) {
    if (!action) return "";
    window.shown.clear();
    action->Execute();
    return window.shown.empty() ? "?" : window.shown.back();
  }
  void Open(const char* name) {
    // The window reports the navigation; while the history replays, the report records nothing.
    history.CreateOpenFolder(tree.FindNode(name));
  }

  tree_test::Journal journal;
  tree_test::RecordingTree tree{journal};
  RecordingWindow window{tree};
  CUserActionHistory history{&window};
};

TEST_F(HistoryTest, back_and_forward_move_the_places_through_the_current_one) {
  Open("A");
  Open("B");
  Open("C");
  EXPECT_EQ("folder A tree folder B tree [folder C tree]", Places());
  history.Back();
  EXPECT_EQ("folder A tree [folder B tree] folder C tree", Places());
  history.Back();
  EXPECT_EQ("[folder A tree] folder B tree folder C tree", Places());
  EXPECT_FALSE(history.CanGoBack());
  history.Forward();
  EXPECT_EQ("folder A tree [folder B tree] folder C tree", Places());

  // A new place clears what lay ahead.
  Open("D");
  EXPECT_EQ("folder A tree folder B tree [folder D tree]", Places());
  EXPECT_FALSE(history.CanGoForward());

  // The other kinds of places, with what they pass on.
  history.CreateOpenFavoritesFolder(7, tree.FindNode("A"));
  history.CreateOpenTasks();
  history.CreateOpenFavorites();
  EXPECT_EQ("folder A tree folder B tree folder D tree favorites folder A 7 tasks [favorites]", Places());
}

TEST_F(HistoryTest, a_replayed_place_is_not_recorded_again) {
  // The window reports every navigation, the history's own included.
  class ReportingWindow : public RecordingWindow {
  public:
    ReportingWindow(DiskTreeHolder& tree, CUserActionHistory*& history) : RecordingWindow(tree), history_(history) {}
    bool NavigateTo(const std::string& path, bool select, bool focus_tree) override {
      const bool shown_now = RecordingWindow::NavigateTo(path, select, focus_tree);
      history_->CreateOpenFolder(nullptr);
      return shown_now;
    }

  private:
    CUserActionHistory*& history_;
  };
  CUserActionHistory* reporting = nullptr;
  ReportingWindow reporter(tree, reporting);
  CUserActionHistory own(&reporter);
  reporting = &own;
  own.CreateOpenFolder(tree.FindNode("A"));
  own.CreateOpenFolder(tree.FindNode("B"));
  own.Back();
  EXPECT_EQ(0u, own.GetBackList().size());
  EXPECT_EQ(1u, own.GetForwardList().size()) << "the report during the replay kept the forward list";
  own.Forward();
  EXPECT_EQ(1u, own.GetBackList().size());
  EXPECT_EQ(0u, own.GetForwardList().size());
}

TEST_F(HistoryTest, a_place_that_is_gone_is_skipped_and_forgotten) {
  tree_test::GuiLog log;
  Open("A");
  Open("B");
  Open("C");
  history.Back();  // B; forward [C]
  // A is deleted in the cloud and the history does not keep it alive; C is detached but held by someone.
  const auto c = tree.FindNode("C");
  tree.RemoveNode("A", false);
  tree.RemoveNode("C", false);
  history.Back();
  EXPECT_EQ("[] folder B tree ?", Places()) << "A dropped, B moved ahead, nothing current";
  EXPECT_EQ(nullptr, history.GetCurrent());
  EXPECT_FALSE(history.CanGoBack());
  history.Forward();
  EXPECT_EQ("[folder B tree] ?", Places()) << "B shown again; the detached C stays ahead but shows nothing";
  history.Forward();
  EXPECT_EQ("folder B tree []", Places()) << "C dropped, B went back";
  EXPECT_NE(std::string::npos, log.Text().find("An attempt to get an url for the deleted node \"C\""));
}

}  // namespace
