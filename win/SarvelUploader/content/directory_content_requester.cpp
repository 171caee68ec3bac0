/*
 * Passes listing requests to the core's source and brings the answers back to the tree. An answer
 * arrives at the listener on a core thread, is posted to the GUI thread, and there fills a folder,
 * removes one, or triggers a single further request through an ancestor. SetSource must be called
 * before requests have any effect, and on an object already owned by a shared pointer.
 */
#include "win/SarvelUploader/content/directory_content_requester.hpp"

#include "core/state/directory_contents_getter.hpp"
#include "win/SarvelUploader/content/disk_tree_holder.hpp"
#include "win/SarvelUploader/services/gui_thread_invoker.hpp"
#include "win/SarvelUploader/util/gui_log.hpp"

namespace {

// The getter's "background" listing skips the tree it keeps: what a forced request asks for.
void AskSource(CDirectoryContentRequester::Source& source, const std::string& path, bool allowCached) {
  source.refresh_contents(path, !allowCached);
}

std::string ErrorLinePrefix(const std::string& path) { return "CONTENT_DIR << response for \"" + path + "\", ERROR \a"; }

}  // namespace

CDirectoryContentRequester::CDirectoryContentRequester(DiskTreeHolder* tree) : tree_(tree) {}

CDirectoryContentRequester::~CDirectoryContentRequester() {
  if (source_) source_->remove_listener(listener_id_);
}

void CDirectoryContentRequester::SetSource(const boost::shared_ptr<Source>& source) {
  if (source_) source_->remove_listener(listener_id_);
  listener_id_ = 0;
  source_ = source;
  if (!source_) return;
  // The listener holds only a weak reference: a strong one would make the source and the requester
  // keep each other alive. Without a shared owner the reference is empty and the answers are
  // dropped.
  const boost::weak_ptr<CDirectoryContentRequester> self = weak_from_this();
  listener_id_ = source_->add_listener(
      [self](boost::shared_ptr<sarvel::core::detail::directory_contents_info> answer) { OnContentEvent(self, answer); });
}

void CDirectoryContentRequester::Request(const std::string& path, bool allowCached) {
  if (source_) AskSource(*source_, path, allowCached);
}

void CDirectoryContentRequester::RequestViaAncestor(const std::string& path, bool allowCached) {
  if (!source_ || !tree_) return;
  if (tree_->FindNode(path)) {
    AskSource(*source_, path, allowCached);
    return;
  }
  // For example, if a/b/c is wanted and only a is in the tree, the chain is listed from a down to
  // a/b/c, so the levels between can appear first.
  const Uploader::DiskNodePtr nearest = tree_->FindNearestNode(path);
  if (!nearest) return;
  const auto nearest_path = Uploader::GetNodePath(nearest);
  if (!nearest_path) {
    Logging::WriteGuiLogLine("An attempt to get an url for the deleted node \"" + nearest->data.name + "\"");
    return;
  }
  source_->list_path_chain(*nearest_path, path, !allowCached);
}

void CDirectoryContentRequester::OnContentEvent(
    const boost::weak_ptr<CDirectoryContentRequester>& requester,
    const boost::shared_ptr<sarvel::core::detail::directory_contents_info>& answer) {
  // The strong reference moves into the posted call and keeps the requester alive until the answer
  // is handled. Answers with status 3 end here.
  const boost::shared_ptr<CDirectoryContentRequester> self = requester.lock();
  if (!self || !answer || answer->status == 3) return;
  // No key: two answers for one folder are both handled, in order.
  GUIThreadInvoker::Post(
      [self, path = answer->path, status = answer->status, contents = answer->contents]() {
        self->OnContent(path, status, contents);
      },
      std::string());
}

void CDirectoryContentRequester::OnContent(const std::string& path, int status,
                                           const boost::shared_ptr<Contents>& contents) {
  if (status != 0) Logging::WriteGuiLogLine(ErrorLinePrefix(path) + ", result=" + std::to_string(status));
  if (!tree_) return;
  if (status == 2) {
    tree_->RemoveNode(path, true);
    return;
  }
  if (!tree_->FindNode(path)) {
    Logging::WriteGuiLogLine(ErrorLinePrefix(path) + " There is no folder with this name.");
    // A server whose ancestor listings never hold the folder would have the
    // answer and the request chase each other: one retry until it is listed.
    if (!reasked_.insert(path).second) {
      Logging::WriteGuiLogLine("CONTENT_DIR << not asking again for \"" + path + "\"");
      return;
    }
    // The path is now in reasked_, so if its next answer still finds no node, the check above
    // stops the exchange.
    RequestViaAncestor(path, false);
    return;
  }
  // A failed listing leaves the folder's present content in the tree.
  if (status != 0 || !contents) return;
  // A listing that found its folder restores the one retry, should the path go missing again
  // later.
  reasked_.erase(path);
  tree_->ApplyFolderContent(path, *contents);
  if (path.empty()) tree_->UpdateSpecialFolderKinds();
}
