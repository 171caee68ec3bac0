/*
 * Declares the tree fingerprint, its stored form and the asynchronous walk that fills it. One
 * accumulator takes paths, sizes and write times and the other takes access times, so the two
 * kinds of change can be told apart. Fingerprints are comparable when they were built from paths
 * relative to their own root.
 */
#pragma once
// Order-independent fingerprint of a local tree: each entry's SHA-256 XOR-ed
// into two accumulators, so one entry can be added or removed without a walk.
#include "core/fs/file_identity.hpp"
#include <boost/asio/io_context.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/function.hpp>
#include <boost/iostreams/categories.hpp>
#include <boost/optional.hpp>
#include <boost/regex.hpp>
#include <boost/shared_ptr.hpp>
#include <array>
#include <cstdint>
#include <string>

namespace sarvel::util::detail {
class directory_walker_impl;
}

namespace sarvel::core::detail {

// A default value is all zeros and stands for an empty tree; removing the last entry leads back to
// it.
class file_tree_hash {
public:
  typedef std::array<unsigned char, 32> value_type;

  void add_file(const boost::filesystem::path& relative, const file_record& status);
  void add_directory(const boost::filesystem::path& relative);
  // Needs the very record the file was added with: the same term cancels out, while a newer record
  // would add a second term and leave the old one in.
  void remove_file(const boost::filesystem::path& relative, const file_record& status) { add_file(relative, status); }
  void remove_directory(const boost::filesystem::path& relative) { add_directory(relative); }

  bool differs(const file_tree_hash& other) const { return content_differs(other) || access_differs(other); }
  bool content_differs(const file_tree_hash& other) const { return content_hash != other.content_hash; }
  bool access_differs(const file_tree_hash& other) const { return access_hash != other.access_hash; }

  // The 64-byte stored form: content_hash, then access_hash.
  class source {
  public:
    typedef char char_type;
    typedef boost::iostreams::source_tag category;
    explicit source(const file_tree_hash& value);
    std::streamsize read(char* s, std::streamsize n);

  private:
    // A copy made at construction, so later changes to the fingerprint do not show in the stream.
    std::string bytes_;
    std::size_t position_ = 0;
  };

  // Short input leaves zeros; bytes past the first 64 are refused.
  class sink {
  public:
    typedef char char_type;
    typedef boost::iostreams::sink_tag category;
    explicit sink(file_tree_hash& target);
    std::streamsize write(const char* s, std::streamsize n);

  private:
    // Not owned: the target has to outlive the sink and the copies a stream makes of it.
    file_tree_hash* target_;
    std::string queue_;
    int filled_ = 0;
  };

  value_type content_hash{};
  value_type access_hash{};
};

class file_tree_hasher {
public:
  // The hash belongs to the walk, so a handler that needs it later must copy it.
  typedef boost::function<void(const boost::system::error_code&, const file_tree_hash&)> handler_type;

  explicit file_tree_hasher(boost::asio::io_context& io);
  ~file_tree_hasher();
  file_tree_hasher(const file_tree_hasher&) = delete;
  file_tree_hasher& operator=(const file_tree_hasher&) = delete;

  void async_hash(const boost::filesystem::path& root, const handler_type& handler);
  // Entries the filter matches are left out, not kept.
  void async_hash_with_filter(const boost::filesystem::path& root, const boost::regex& filter,
                              const handler_type& handler);
  // The handler is still called afterwards, with what was counted until then.
  void cancel();

  class hasher;

private:
  boost::asio::io_context& io_;
  boost::shared_ptr<hasher> current_;
};

}  // namespace sarvel::core::detail
