#pragma once
// Carries the selection of a files view across a reload of its list: records
// what is selected and selects it again when the last reference is dropped,
// after the reload has finished. GUI thread only.
#include "win/SarvelUploader/ui/main_window/uploader_files_view_base.hpp"

#include <memory>

#include <windows.h>

class CSelectionPreserver;

// The splitter of a main window as its preservers and the folder view see it: its window, the
// files view its content pane shows, the preserver made for it last (live
// while somebody holds it) and the pending one the next reload uses instead
// of recording anew.
class ISelectionPreserverHost {
public:
  virtual HWND GetPreserverHostWindow() const = 0;
  // Null while the content pane shows neither files view.
  virtual CUploaderFilesViewBase* GetShownFilesViewForPreserver() const = 0;
  virtual std::weak_ptr<CSelectionPreserver>& LastSelectionPreserver() = 0;
  virtual std::shared_ptr<CSelectionPreserver> TakePendingSelectionPreserver() = 0;
  // Shows the view that belongs to the side tree's selection (the folder's listing arrived).
  virtual void ShowViewForSelection() = 0;

protected:
  ~ISelectionPreserverHost() = default;
};

class CSelectionPreserver : public std::enable_shared_from_this<CSelectionPreserver> {
public:
  // Empty without a host window, or while the host's last preserver lives
  // (an outer reload keeps the selection already).
  static std::shared_ptr<CSelectionPreserver> Create(ISelectionPreserverHost* host);
  static std::shared_ptr<CSelectionPreserver> TakePending(ISelectionPreserverHost* host);

  // Restores the selection into the shown files view.
  ~CSelectionPreserver();
  CSelectionPreserver(const CSelectionPreserver&) = delete;
  CSelectionPreserver& operator=(const CSelectionPreserver&) = delete;

  void RememberItems(const Uploader::NodeSet& selected);
  // Restores by identity instead of by names (a renamed item keeps its selection).
  void RememberNodes(const Uploader::NodeSet& selected) { items = selected; }
  void Clear();
  void SetKeepVisible(bool keep) { keepVisible = keep; }
  bool GetKeepVisible() const { return keepVisible; }
  bool HasNamesRecorded() const { return namesRecorded; }
  const Uploader::NodeNameMap& GetNames() const { return names; }

private:
  explicit CSelectionPreserver(ISelectionPreserverHost* owner) : host(owner) {}

  ISelectionPreserverHost* host = nullptr;
  bool namesRecorded = false;
  Uploader::NodeSet items;
  Uploader::NodeNameMap names;
  bool keepVisible = false;
};
