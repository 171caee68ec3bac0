/*
 * Writes and reads a binary archive whose lengths and counts are always four bytes, whatever the
 * width of size_t. The constructors write or check a header before any data, unless the no_header
 * flag is given; both sides have to agree on that flag. Reading goes through a counting buffer
 * that knows, for a seekable source, how many bytes are left, and lengths and counts are checked
 * against that before memory is taken. Failures are thrown as Boost archive exceptions.
 */
#include "core/state/project_archive.hpp"

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/impl/archive_serializer_map.ipp>
#include <boost/archive/impl/basic_binary_iarchive.ipp>
#include <boost/archive/impl/basic_binary_iprimitive.ipp>
#include <boost/archive/impl/basic_binary_oarchive.ipp>
#include <boost/archive/impl/basic_binary_oprimitive.ipp>

#include <algorithm>
#include <cstring>
#include <limits>

// The header announces the product's sizes; both mingw builds have them.
static_assert(sizeof(int) == 4 && sizeof(long) == 4 && sizeof(float) == 4 && sizeof(double) == 8,
              "the archive header states the 32-bit product's sizes");

namespace sarvel::core::detail {

namespace {

constexpr char project_archive_signature[] = "serialization::archive";
// Leaves out the terminating zero, so 22 of the array's 23 bytes are written.
constexpr std::uint32_t project_archive_signature_size = sizeof(project_archive_signature) - 1;
constexpr unsigned char project_archive_sizes[4] = {4, 4, 4, 8};  // int, long, float, double
// Strings from a source of unknown size grow by at most this much per read.
constexpr std::uint32_t project_archive_string_step = 1u << 20;

[[noreturn]] void throw_project_archive(boost::archive::archive_exception::exception_code code,
                                const char* what = nullptr) {
  boost::serialization::throw_exception(boost::archive::archive_exception(code, what));
}

}  // namespace

// Older and equal versions pass: stored 0 with ours 1 is accepted, stored 2 is refused.
void refuse_class_version(unsigned int stored, unsigned int ours) {
  if (stored > ours) throw_project_archive(boost::archive::archive_exception::unsupported_class_version);
}

namespace project_archive_support {

// Large enough that the many small reads of an archive rarely reach the source.
constexpr std::size_t counted_input_area = 1u << 16;

// Measures by seeking to the end and back. The size counts from the current position, so an
// archive may start in the middle of a stream. If any seek fails the size stays unknown, no area
// is allocated, and the reads go straight to the source.
counted_input_buffer::counted_input_buffer(std::streambuf& source) : source_(source) {
  const auto here = source_.pubseekoff(0, std::ios_base::cur, std::ios_base::in);
  if (here == pos_type(off_type(-1))) return;
  const auto end = source_.pubseekoff(0, std::ios_base::end, std::ios_base::in);
  if (end == pos_type(off_type(-1)) || source_.pubseekpos(here, std::ios_base::in) != here) return;
  size_ = static_cast<std::uint64_t>(off_type(end) - off_type(here));
  size_known_ = true;
  area_.resize(counted_input_area);
}

// Undoes the read-ahead: with 65536 bytes fetched and 100 used, it seeks back by 65436. The source
// must still exist at this point.
counted_input_buffer::~counted_input_buffer() {
  // The source is left just after the archive's last byte.
  if (size_known_ && gptr() < egptr()) source_.pubseekoff(gptr() - egptr(), std::ios_base::cur, std::ios_base::in);
}

std::uint64_t counted_input_buffer::bytes_left() const {
  // The largest value makes the callers' comparisons pass when nothing is known.
  if (!size_known_) return std::numeric_limits<std::uint64_t>::max();
  // Bytes fetched but still waiting in the area are not consumed: with size 1000, all of it
  // fetched and 900 waiting, 100 are consumed and 900 left.
  const std::uint64_t consumed = fetched_ - static_cast<std::uint64_t>(egptr() - gptr());
  // A source that grew after it was measured can yield more than size_; the test prevents the
  // subtraction from wrapping.
  return consumed >= size_ ? 0 : size_ - consumed;
}

// Shows the next byte without consuming it and refills the area only when it is used up, since
// setg discards what it held.
counted_input_buffer::int_type counted_input_buffer::underflow() {
  if (!size_known_) return source_.sgetc();
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  const std::streamsize got = source_.sgetn(&area_[0], static_cast<std::streamsize>(area_.size()));
  if (got <= 0) return traits_type::eof();
  fetched_ += static_cast<std::uint64_t>(got);
  setg(&area_[0], &area_[0], &area_[0] + got);
  return traits_type::to_int_type(*gptr());
}

// Needed for the unknown size: the inherited version would advance a get area that does not exist
// then.
counted_input_buffer::int_type counted_input_buffer::uflow() {
  if (!size_known_) return source_.sbumpc();
  const int_type c = underflow();
  if (!traits_type::eq_int_type(c, traits_type::eof())) gbump(1);
  return c;
}

// Returns fewer than n bytes only when the source gives no more. With 10000 bytes waiting, a read
// of 100000 copies those and takes the other 90000 directly; a read of 70000 leaves 60000, less
// than the area, and refills it.
std::streamsize counted_input_buffer::xsgetn(char* s, std::streamsize n) {
  if (!size_known_) return source_.sgetn(s, n);
  std::streamsize done = 0;
  while (done < n) {
    std::streamsize ready = egptr() - gptr();
    if (ready == 0) {
      // A long read goes straight from the source into place.
      if (n - done >= static_cast<std::streamsize>(area_.size())) {
        const std::streamsize got = source_.sgetn(s + done, n - done);
        if (got > 0) {
          // Direct bytes bypass the area but must be counted as well, or bytes_left would come out
          // too high.
          fetched_ += static_cast<std::uint64_t>(got);
          done += got;
        }
        break;
      }
      if (traits_type::eq_int_type(underflow(), traits_type::eof())) break;
      ready = egptr() - gptr();
    }
    const std::streamsize take = std::min(ready, n - done);
    std::memcpy(s + done, gptr(), static_cast<std::size_t>(take));
    // The cast cannot overflow, as take is at most the area's 65536 bytes.
    gbump(static_cast<int>(take));
    done += take;
  }
  return done;
}

}  // namespace project_archive_support

project_oarchive::project_oarchive(std::ostream& os, unsigned int flags) : base(os, flags) {
  if ((flags & boost::archive::no_header) == 0) write_header();
}

project_oarchive::project_oarchive(std::streambuf& sb, unsigned int flags) : base(sb, flags) {
  if ((flags & boost::archive::no_header) == 0) write_header();
}

// The order and widths here must match read_header exactly.
void project_oarchive::write_header() {
  save_binary(&project_archive_signature_size, sizeof(project_archive_signature_size));
  save_binary(project_archive_signature, project_archive_signature_size);
  save_binary(&project_archive_library_version, sizeof(project_archive_library_version));
  save_binary(project_archive_sizes, sizeof(project_archive_sizes));
  // Written in the machine's own byte order, so a reader with the opposite order sees 16777216
  // instead of 1.
  const std::int32_t byte_order = 1;
  save_binary(&byte_order, sizeof(byte_order));
}

// A four-byte length and then the bytes, without a terminator: "abc" takes 7 bytes, an empty
// string 4. A longer text is refused because the cast would cut its length short.
void project_oarchive::save(const std::string& s) {
  if (s.size() > std::numeric_limits<std::uint32_t>::max())
    throw_project_archive(boost::archive::archive_exception::output_stream_error, "text longer than 4 GiB");
  const auto size = static_cast<std::uint32_t>(s.size());
  save_binary(&size, sizeof(size));
  if (size != 0) save_binary(s.data(), size);
}

void project_oarchive::save_override(const boost::serialization::collection_size_type& t) {
  const std::size_t count = t;
  if (count > std::numeric_limits<std::uint32_t>::max())
    throw_project_archive(boost::archive::archive_exception::output_stream_error, "collection too large");
  const auto value = static_cast<std::uint32_t>(count);
  save_binary(&value, sizeof(value));
}

// The counting buffer has to exist before base, which is given it to read from. Reading uses the
// stream's buffer directly, not the stream.
project_iarchive::project_iarchive(std::istream& is, unsigned int flags)
    : counted_input_holder(*is.rdbuf()), base(counted, flags) {
  if ((flags & boost::archive::no_header) == 0) read_header();
}

project_iarchive::project_iarchive(std::streambuf& sb, unsigned int flags)
    : counted_input_holder(sb), base(counted, flags) {
  if ((flags & boost::archive::no_header) == 0) read_header();
}

// Takes the bytes in the machine's own order. load_binary throws when fewer than four arrive.
std::uint32_t project_iarchive::read_u32() {
  std::uint32_t value = 0;
  load_binary(&value, sizeof(value));
  return value;
}

void project_iarchive::read_header() {
  // A stock 64-bit archive starts with an 8-byte length, so its signature
  // is off by four bytes here: refused before anything is read as data.
  if (read_u32() != project_archive_signature_size)
    throw_project_archive(boost::archive::archive_exception::invalid_signature);
  // Not terminated by a zero, hence memcmp over the exact length.
  char signature[project_archive_signature_size];
  load_binary(signature, sizeof(signature));
  if (std::memcmp(signature, project_archive_signature, sizeof(signature)) != 0)
    throw_project_archive(boost::archive::archive_exception::invalid_signature);

  std::uint16_t version = 0;
  load_binary(&version, sizeof(version));
  // Archives of an older library version are accepted, those of a newer one refused.
  const boost::serialization::library_version_type library_version(version);
  if (library_version > boost::archive::BOOST_ARCHIVE_VERSION())
    throw_project_archive(boost::archive::archive_exception::unsupported_version);
  // Boost's own loading code chooses between older and newer layouts by this number, so it is set
  // before any object is read.
  set_library_version(library_version);

  unsigned char sizes[sizeof(project_archive_sizes)];
  load_binary(sizes, sizeof(sizes));
  if (std::memcmp(sizes, project_archive_sizes, sizeof(sizes)) != 0)
    throw_project_archive(boost::archive::archive_exception::incompatible_native_format, "sizes");
  if (static_cast<std::int32_t>(read_u32()) != 1)
    throw_project_archive(boost::archive::archive_exception::incompatible_native_format, "endian setting");
}

// Replaces the contents of s; if reading fails midway, s may hold part of the text.
void project_iarchive::load(std::string& s) {
  const std::uint32_t size = read_u32();
  if (counted.size_known()) {
    // Checked before resizing: a length of 4000000000 with 20 bytes left is refused without
    // allocating for it.
    if (size > counted.bytes_left())
      throw_project_archive(boost::archive::archive_exception::input_stream_error, "text beyond the end");
    s.resize(size);
    if (size != 0) load_binary(&s[0], size);
    return;
  }
  // Unknown size: grow only as the bytes arrive.
  s.clear();
  std::uint32_t left = size;
  while (left != 0) {
    // A text of 2.5 MiB is read in steps of 1, 1 and 0.5 MiB, so a false length costs at most one
    // step beyond the bytes that really arrive.
    const std::uint32_t step = std::min(left, project_archive_string_step);
    const std::size_t at = s.size();
    s.resize(at + step);
    load_binary(&s[at], step);
    left -= step;
  }
}

// The count is checked before a container can reserve memory for it. With a source of unknown size
// every count passes.
void project_iarchive::load_override(boost::serialization::collection_size_type& t) {
  const std::uint32_t count = read_u32();
  // Every element takes at least one byte.
  if (count > counted.bytes_left())
    throw_project_archive(boost::archive::archive_exception::input_stream_error, "count beyond the end");
  t = boost::serialization::collection_size_type(count);
}

}  // namespace sarvel::core::detail

namespace boost::archive {

// Boost defines these members in the .ipp files included above, so they must be instantiated for
// each archive type of its own; this group serves writing.
template class detail::archive_serializer_map<sarvel::core::detail::project_oarchive>;
template class basic_binary_oprimitive<sarvel::core::detail::project_oarchive, std::ostream::char_type,
                                       std::ostream::traits_type>;
template class basic_binary_oarchive<sarvel::core::detail::project_oarchive>;
template class binary_oarchive_impl<sarvel::core::detail::project_oarchive, std::ostream::char_type,
                                    std::ostream::traits_type>;

// The same for reading.
template class detail::archive_serializer_map<sarvel::core::detail::project_iarchive>;
template class basic_binary_iprimitive<sarvel::core::detail::project_iarchive, std::istream::char_type,
                                       std::istream::traits_type>;
template class basic_binary_iarchive<sarvel::core::detail::project_iarchive>;
template class binary_iarchive_impl<sarvel::core::detail::project_iarchive, std::istream::char_type,
                                    std::istream::traits_type>;

}  // namespace boost::archive
