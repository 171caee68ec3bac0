/*
 * Folds file paths, times and sizes, but not file contents, into two 32-byte accumulators. For a
 * whole tree, the walker hands each path to on_entry, which applies the filter and adds the entry;
 * an empty path ends the walk and delivers the result. The source and sink carry the pair out and
 * in as 64 bytes.
 */
#include "core/digest/file_tree_hash.hpp"
#include "core/fs/directory_walker.hpp"
#include "core/fs/path_rules.hpp"
#include "core/util/hash.hpp"
#include <boost/make_shared.hpp>
#include <cstring>
#include <boost/bind/bind.hpp>
#include <boost/asio/placeholders.hpp>

namespace sarvel::core::detail {

namespace {

// The byte order is fixed, so the hash does not depend on the host: 0x0102 gives 02 01 and six
// zeros.
void append_le64(sha256_hasher& h, std::uint64_t v) {
  unsigned char b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
  h.update(b, 8);
}

// XOR is its own inverse: the same term a second time takes the entry out again, so an entry added
// twice counts as absent.
void xor_into(file_tree_hash::value_type& field, const sha256_hash& term) {
  for (std::size_t i = 0; i < field.size(); ++i) field[i] ^= term.data()[i];
}

}  // namespace

void file_tree_hash::add_file(const boost::filesystem::path& relative, const file_record& status) {
  const std::string u = path_to_utf8(relative);
  sha256_hasher content;
  content.reset();
  content.update(u.data(), u.size());
  append_le64(content, status.write_time);
  append_le64(content, status.size);
  xor_into(content_hash, content.final());

  // Access time has its own accumulator, so a file that was merely read leaves content_hash
  // unchanged.
  sha256_hasher access;
  access.reset();
  access.update(u.data(), u.size());
  append_le64(access, status.access_time);
  xor_into(access_hash, access.final());
}

void file_tree_hash::add_directory(const boost::filesystem::path& relative) {
  const std::string u = path_to_utf8(relative);
  // A directory counts by its path alone; it adds nothing to access_hash.
  xor_into(content_hash, sha256_hash(u.data(), u.size()));
}

file_tree_hash::source::source(const file_tree_hash& value) {
  bytes_.assign(reinterpret_cast<const char*>(value.content_hash.data()), 32);
  bytes_.append(reinterpret_cast<const char*>(value.access_hash.data()), 32);
}

std::streamsize file_tree_hash::source::read(char* s, std::streamsize n) {
  const std::size_t take = std::min<std::size_t>(bytes_.size() - position_, static_cast<std::size_t>(n));
  std::memcpy(s, bytes_.data() + position_, take);
  position_ += take;
  // Boost.Iostreams expects -1 from a source at its end.
  return take ? static_cast<std::streamsize>(take) : -1;
}

file_tree_hash::sink::sink(file_tree_hash& target) : target_(&target) {}

std::streamsize file_tree_hash::sink::write(const char* s, std::streamsize n) {
  if (!target_) return 0;
  queue_.append(s, static_cast<std::size_t>(n));
  // Input may arrive in pieces of other sizes: after two writes of 20 bytes, 32 fill content_hash
  // and 8 wait for access_hash.
  while (target_ && queue_.size() >= 32) {
    value_type& field = filled_ == 0 ? target_->content_hash : target_->access_hash;
    std::memcpy(field.data(), queue_.data(), 32);
    queue_.erase(0, 32);
    // With both fields filled, the null target makes later writes return 0.
    if (++filled_ == 2) target_ = nullptr;
  }
  return n;
}

// One walk; lives as long as the walker's callback holds it.
class file_tree_hasher::hasher : public boost::enable_shared_from_this<hasher> {
public:
  hasher(boost::asio::io_context& io, const boost::filesystem::path& root,
         const boost::optional<boost::regex>& filter, const handler_type& handler)
      : walker_(io), root_(root), filter_(filter), handler_(handler) {}

  void start() {
    // The bound shared pointer keeps this object and its walker alive, so start needs an object
    // that a shared_ptr already owns.
    walker_.async_walk_tree(root_, boost::bind(&hasher::on_entry, shared_from_this(),
                                               boost::placeholders::_1, boost::placeholders::_2));
  }

  // The walker offers no way to drop its stack from outside, so a cancelled
  // walk stops descending and counts nothing more; it still reports its end.
  void cancel() { cancelled_ = true; }

private:
  bool excluded(const boost::filesystem::path& p, bool directory) const {
    if (!filter_) return false;
    std::string t = path_to_utf8(p);
    // The slash lets a pattern tell the two apart: "tmp/" matches the directory tmp but not a file
    // of that name. The pattern has to fit the entire path.
    if (directory) t += "/";
    return boost::regex_match(t, *filter_);
  }

  bool on_entry(const boost::filesystem::path& p, const boost::system::error_code&) {
    if (p.empty()) {
      if (handler_) {
        // Swapped out before the call, so it runs at most once and what it captured is released
        // when it returns.
        handler_type handler;
        handler.swap(handler_);
        handler(boost::system::error_code(), hash_);
      }
      return false;
    }
    // Tested after the end marker, so a cancelled walk still calls its handler.
    if (cancelled_) return false;
    boost::system::error_code error;
    const file_record status(error, root_ / p, true);
    // An entry whose status cannot be read is left out and does not fail the walk.
    if (error || status == file_record()) return false;
    if (status.kind() == kind_directory) {
      // False keeps the walk out of the directory, so nothing below an excluded directory is
      // counted either.
      if (excluded(p, true)) return false;
      hash_.add_directory(p);
      return true;
    }
    if (excluded(p, false)) return false;
    hash_.add_file(p, status);
    return true;
  }

  sarvel::util::detail::directory_walker_impl walker_;
  boost::filesystem::path root_;
  boost::optional<boost::regex> filter_;
  handler_type handler_;
  file_tree_hash hash_;
  bool cancelled_ = false;
};

file_tree_hasher::file_tree_hasher(boost::asio::io_context& io) : io_(io) {}

// This only raises a flag: the walk keeps itself alive, and its handler may still run after this
// object is gone.
file_tree_hasher::~file_tree_hasher() { cancel(); }

void file_tree_hasher::async_hash(const boost::filesystem::path& root, const handler_type& handler) {
  current_ = boost::make_shared<hasher>(io_, root, boost::none, handler);
  current_->start();
}

void file_tree_hasher::async_hash_with_filter(const boost::filesystem::path& root, const boost::regex& filter,
                                              const handler_type& handler) {
  current_ = boost::make_shared<hasher>(io_, root, filter, handler);
  current_->start();
}

void file_tree_hasher::cancel() {
  boost::shared_ptr<hasher> h;
  h.swap(current_);
  if (h) h->cancel();
}

}  // namespace sarvel::core::detail
