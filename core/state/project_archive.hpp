#pragma once
// The archive pair of every persisted record (the cloud tree, the task
// records, the common database file): Boost's binary archive with the widths
// of the 32-bit product pinned, so the 64-bit build writes the same bytes.
// Only the string and collection-count paths differ from the stock archive:
// the stock one writes them as std::size_t, 8 bytes on a 64-bit build.
#include <boost/archive/basic_archive.hpp>
#include <boost/archive/binary_iarchive_impl.hpp>
#include <boost/archive/binary_oarchive_impl.hpp>
#include <boost/archive/detail/register_archive.hpp>
#include <boost/serialization/collection_size_type.hpp>
#include <boost/serialization/version.hpp>

#include <cstdint>
#include <istream>
#include <ostream>
#include <streambuf>
#include <string>

namespace sarvel::core::detail {

// Written in every header. Boost 1.81 writes 19; its binary encodings change
// only below 8, and the product's files carry 14.
constexpr std::uint16_t project_archive_library_version = 14;

// Boost's loader no longer refuses a class version above the program's
// own; every loader of ours calls this before reading a field.
void refuse_class_version(unsigned int stored, unsigned int ours);

template <class T>
void refuse_newer_class_version(unsigned int stored) {
  refuse_class_version(stored, boost::serialization::version<T>::value);
}

namespace project_archive_support {

// Reads the source through a buffer of its own and counts what it took, so
// that a length read from the archive can be checked against the bytes left
// before anything is allocated. What it read ahead goes back to the source
// at the end. A source that cannot seek is passed through uncounted.
class counted_input_buffer : public std::streambuf {
public:
  explicit counted_input_buffer(std::streambuf& source);
  ~counted_input_buffer() override;

  // UINT64_MAX when the source cannot tell its size.
  std::uint64_t bytes_left() const;
  bool size_known() const { return size_known_; }

protected:
  int_type underflow() override;
  int_type uflow() override;
  std::streamsize xsgetn(char* s, std::streamsize n) override;

private:
  std::streambuf& source_;
  std::uint64_t fetched_ = 0;  // taken from the source, read ahead included
  std::uint64_t size_ = 0;
  bool size_known_ = false;
  std::string area_;
};

// Built before the archive bases, which take the buffer in their constructor.
struct counted_input_holder {
  explicit counted_input_holder(std::streambuf& source) : counted(source) {}
  counted_input_buffer counted;
};

}  // namespace project_archive_support

class project_oarchive
    : public boost::archive::binary_oarchive_impl<project_oarchive, std::ostream::char_type,
                                                  std::ostream::traits_type> {
  using base = boost::archive::binary_oarchive_impl<project_oarchive, std::ostream::char_type,
                                                    std::ostream::traits_type>;

public:
  explicit project_oarchive(std::ostream& os, unsigned int flags = 0);
  explicit project_oarchive(std::streambuf& sb, unsigned int flags = 0);

  using base::save;
  void save(const std::string& s);

protected:
  friend class boost::archive::detail::interface_oarchive<project_oarchive>;
  friend class boost::archive::basic_binary_oarchive<project_oarchive>;
  friend class boost::archive::save_access;

  template <class T>
  void save_override(const T& t) {
    this->base::save_override(t);
  }
  void save_override(const boost::serialization::collection_size_type& t);

private:
  void write_header();
};

class project_iarchive
    : private project_archive_support::counted_input_holder,
      public boost::archive::binary_iarchive_impl<project_iarchive, std::istream::char_type,
                                                  std::istream::traits_type> {
  using base = boost::archive::binary_iarchive_impl<project_iarchive, std::istream::char_type,
                                                    std::istream::traits_type>;

public:
  explicit project_iarchive(std::istream& is, unsigned int flags = 0);
  explicit project_iarchive(std::streambuf& sb, unsigned int flags = 0);

  using base::load;
  void load(std::string& s);

protected:
  friend class boost::archive::detail::interface_iarchive<project_iarchive>;
  friend class boost::archive::basic_binary_iarchive<project_iarchive>;
  friend class boost::archive::load_access;

  template <class T>
  void load_override(T& t) {
    this->base::load_override(t);
  }
  void load_override(boost::serialization::collection_size_type& t);

private:
  void read_header();
  std::uint32_t read_u32();
};

}  // namespace sarvel::core::detail

BOOST_SERIALIZATION_REGISTER_ARCHIVE(sarvel::core::detail::project_oarchive)
BOOST_SERIALIZATION_REGISTER_ARCHIVE(sarvel::core::detail::project_iarchive)
