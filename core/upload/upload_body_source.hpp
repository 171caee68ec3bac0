#pragma once
// The body source of an upload's PUT: exactly the bytes its head declared.
// The block-checked file source only checks the blocks it reads, so a file
// cut short at a block boundary (or a delta stream over a short file) would
// end the body early and leave the server waiting for the rest; one that grew
// would send more than declared. Both fail with 42 instead.
#include <boost/iostreams/categories.hpp>
#include <boost/iostreams/read.hpp>
#include <boost/system/error_code.hpp>

#include <algorithm>
#include <cstdint>
#include <ios>

namespace sarvel::core::detail {

// The error of content that no longer matches what the upload declared.
inline boost::system::error_code upload_content_changed_error() {
  return boost::system::error_code(42, boost::system::generic_category());
}

template <class Source>
class upload_length_guard {
public:
  typedef char char_type;
  typedef boost::iostreams::source_tag category;

  upload_length_guard(const Source& source, std::uint64_t length) : source_(source), left_(length) {}

  // Throws upload_content_changed_error() when the source ends before the
  // declared length or still has bytes after it.
  std::streamsize read(char* s, std::streamsize n) {
    if (left_ == 0) {
      if (!ended_) {
        char extra;
        if (boost::iostreams::read(source_, &extra, 1) > 0) throw upload_content_changed_error();
        ended_ = true;
      }
      return -1;
    }
    const std::streamsize want =
        static_cast<std::streamsize>(std::min<std::uint64_t>(left_, static_cast<std::uint64_t>(n)));
    std::streamsize got = 0;
    while (got < want) {
      const std::streamsize r = boost::iostreams::read(source_, s + got, want - got);
      if (r < 0) throw upload_content_changed_error();
      if (r == 0) break;
      got += r;
    }
    left_ -= static_cast<std::uint64_t>(got);
    // A source with more than declared fails before its last bytes go out,
    // so the receiver never gets a whole body of changed content.
    if (left_ == 0) {
      char extra;
      if (boost::iostreams::read(source_, &extra, 1) > 0) throw upload_content_changed_error();
      ended_ = true;
    }
    return got;
  }

private:
  Source source_;
  std::uint64_t left_;
  bool ended_ = false;
};

template <class Source>
upload_length_guard<Source> guard_upload_length(const Source& source, std::uint64_t length) {
  return upload_length_guard<Source>(source, length);
}

}  // namespace sarvel::core::detail
