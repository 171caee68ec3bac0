#pragma once
// Connects the tree with the core's folder listings: sends listing requests,
// takes the answers the core publishes on its threads to the GUI thread and
// hands them to the tree.
#include "win/SarvelUploader/content/disk_node_data.hpp"

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace sarvel::core::detail {
class directory_contents_getter;
struct directory_contents_info;
struct directory_contents_item;
}  // namespace sarvel::core::detail

class DiskTreeHolder;

class CDirectoryContentRequester : public boost::enable_shared_from_this<CDirectoryContentRequester> {
public:
  using Source = sarvel::core::detail::directory_contents_getter;
  using Contents = std::map<std::string, boost::shared_ptr<sarvel::core::detail::directory_contents_item>>;

  // The tree it fills; the tree detaches itself when it goes.
  explicit CDirectoryContentRequester(DiskTreeHolder* tree = nullptr);
  ~CDirectoryContentRequester();
  CDirectoryContentRequester(const CDirectoryContentRequester&) = delete;
  CDirectoryContentRequester& operator=(const CDirectoryContentRequester&) = delete;

  // Replaces the source and its subscription; null unsubscribes.
  void SetSource(const boost::shared_ptr<Source>& source);
  const boost::shared_ptr<Source>& GetSource() const { return source_; }
  void DetachTree() { tree_ = nullptr; }

  // A request for a folder already in the tree.
  void Request(const std::string& path, bool allowCached);
  // Through the nearest ancestor in the tree when the folder is not in it yet.
  void RequestViaAncestor(const std::string& path, bool allowCached);

  // The listener registered with the source; runs on a core thread.
  static void OnContentEvent(const boost::weak_ptr<CDirectoryContentRequester>& requester,
                             const boost::shared_ptr<sarvel::core::detail::directory_contents_info>& answer);
  // One answer, on the GUI thread.
  void OnContent(const std::string& path, int status, const boost::shared_ptr<Contents>& contents);

private:
  boost::shared_ptr<Source> source_;
  std::uint64_t listener_id_ = 0;
  DiskTreeHolder* tree_ = nullptr;
  // Paths asked again through an ancestor because the tree did not know them;
  // a server whose ancestor listing never holds the path gets one such retry.
  std::set<std::string> reasked_;
};
