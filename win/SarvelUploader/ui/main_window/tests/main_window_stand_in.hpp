#pragma once
// What a plain test window answers when it plays the main window for the
// views made in it: nothing shown, nothing navigated, the layout from its
// own display-information holder. T is the window class that derives from it.
#include "core/tasks/task2.hpp"
#include "win/SarvelUploader/content/uploader_display_info.hpp"
#include "win/SarvelUploader/services/uploader_main_window.hpp"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>

template <class T>
class CMainWindowStandIn : public Uploader::IUploaderMainWindow {
public:
  HWND GetHwnd() const override { return static_cast<const T*>(this)->m_hWnd; }
  void UpdateTitleAndIcon() override {}
  void BringToForeground() override {}
  bool IsQuickAccessSelected() const override { return false; }
  boost::shared_ptr<Node> GetSelectedTreeNode() const override { return nullptr; }
  bool NavigateTo(const std::string&, bool, bool) override { return true; }
  bool NavigateToQuickAccessFolder(const std::string&, std::int32_t) override { return false; }
  bool SelectTasksNode(const boost::shared_ptr<sarvel::core::detail::task2>&) override { return false; }
  bool SelectQuickAccessNode() override { return false; }
  Uploader::CUploaderDisplayInfoHolder* GetDisplayInfoHolder() override { return &display; }

  Uploader::CUploaderDisplayInfoHolder display;
};
