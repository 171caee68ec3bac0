#pragma once
// The body of a cloud index answer: records of files, folders and gone
// paths, parsed as they arrive into an ordered queue of cloud changes.
#include "core/trinity/state_stream.hpp"
#include "core/trinity/trinity_item.hpp"

#include <boost/optional.hpp>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sarvel::core::detail {

struct index_entry {
  enum kind_type { removal = 0, item = 1, listing = 2 };
  std::string path;
  int kind = removal;
  std::string text;
  std::unique_ptr<trinity_item::remote_item> remote;
  std::unique_ptr<std::map<std::string, trinity_item::remote_item>> children;
};

class index_entry_queue {
public:
  void add_removal(const std::string& path, const std::string& text);
  void add_item(const std::string& path, const trinity_item::remote_item& item);
  // Whole-index grouping: the item goes into its parent folder's listing.
  void add_to_listing(const std::string& path, const trinity_item::remote_item& item);
  void ensure_listing(const std::string& path, const std::string& text);

  bool empty() const { return removals_.empty() && items_.empty(); }
  // Removals first, then items and listings, each group by path.
  index_entry& front();
  void pop();
  std::size_t size() const { return removals_.size() + items_.size(); }

  bool complete = false;

private:
  std::multimap<std::string, index_entry> removals_;
  std::multimap<std::string, index_entry> items_;
};

// Without leading, trailing or doubled '/'.
std::string normalize_cloud_path(const std::string& p);
// The value of an "Item-Count" header: decimal digits that fit 32 bits, else none.
boost::optional<std::uint32_t> parse_item_count(const std::string& text);

class trinity_remote_sink {
public:
  // expected: the answer's Item-Count; none when it was missing or not a
  // number, which leaves the queue incomplete whatever the body holds.
  trinity_remote_sink(std::shared_ptr<index_entry_queue> queue, std::string etag, bool whole_index,
                      boost::optional<std::uint32_t> expected);
  std::size_t write(const char* bytes, std::size_t n);
  // The body has ended: the queue is complete only with exactly the announced
  // records, nothing left inside a record and no early stop or damage.
  void finish();
  std::uint32_t records() const { return records_; }
  bool damaged() const { return damaged_; }

private:
  stream_status parse_one();

  std::shared_ptr<index_entry_queue> queue_;
  std::string etag_;
  bool whole_index_;
  boost::optional<std::uint32_t> expected_;
  std::vector<char> buffer_;
  std::size_t pos_ = 0;
  std::uint32_t records_ = 0;
  bool stopped_ = false;
  bool stopped_early_ = false;
  bool damaged_ = false;
};

}  // namespace sarvel::core::detail
