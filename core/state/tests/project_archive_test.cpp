/*
 * Checks the binary format of project_oarchive and project_iarchive against bytes assembled by
 * hand, so that a mistake shared by writer and reader cannot hide in a round trip. One sample
 * class is written, compared and read back. The reader then gets other library versions, foreign
 * headers, cut files, oversized lengths and a newer class version, and each refusal must carry its
 * own exception code. The last tests read from a source that cannot seek and try the stock Boost
 * archive.
 */
#include "core/state/project_archive.hpp"
#include "core/state/tests/archive_bytes.hpp"

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/binary_oarchive.hpp>
#include <boost/serialization/map.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/utility.hpp>
#include <boost/serialization/version.hpp>
#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace archive_test_types {

// Covers a 32-bit number, a text, a 64-bit number and a map, which brings class information of its
// own into the archive.
struct sample {
  std::int32_t number = 0;
  std::string text;
  std::uint64_t revision = 0;
  std::map<std::string, std::int32_t> values;

  template <class Archive>
  void serialize(Archive& ar, unsigned int version) {
    // On loading, version comes from the file, and the check runs before any field is read. On
    // saving it is skipped.
    if (Archive::is_loading::value) sarvel::core::detail::refuse_newer_class_version<sample>(version);
    // The same line writes and reads, so the order of the fields is the file format. Changing it
    // breaks the byte comparison and files already written.
    ar & number & text & revision & values;
  }
};

}  // namespace archive_test_types

// The macro specialises a Boost template, so it stands at global scope and ahead of the first use
// of the class in an archive. The number is stored in the file: sample_bytes spells out the same
// 3, and the refusal test uses 4 as the newer one.
BOOST_CLASS_VERSION(archive_test_types::sample, 3)

namespace {

using sarvel::core::detail::project_iarchive;
using sarvel::core::detail::project_oarchive;
using sarvel::test::archive_bytes;
using archive_test_types::sample;
using archive_code = boost::archive::archive_exception::exception_code;

sample make_archive_sample() {
  sample s;
  s.number = 7;
  s.text = "abc";
  // Needs more than 32 bits, so losing the upper half would change the value.
  s.revision = (std::uint64_t(1) << 40) + 5;
  s.values = {{"k", -2}, {"x", 9}};
  return s;
}

// The sample as the 32-bit product writes it, after the given header.
archive_bytes sample_bytes(archive_bytes b) {
  b.class_info(3).i32(7).text("abc").u64((std::uint64_t(1) << 40) + 5);
  b.class_info(0).u32(2).u32(0);  // the map's class, count, item version
  // Class information for the pair precedes the first item only. Boost writes it once per class in
  // an archive, so the second item starts directly with its key.
  b.class_info(0).text("k").i32(-2).text("x").i32(9);
  return b;
}

std::string write_archive_sample(const sample& s) {
  std::ostringstream out(std::ios::binary);
  {
    // The archive is destroyed at the end of this block, before the bytes are taken from the
    // stream.
    project_oarchive oa(out);
    oa << s;
  }
  return out.str();
}

// Archive exceptions pass through to the caller, which the refusal test depends on.
sample read_archive_sample(const std::string& bytes) {
  std::istringstream in(bytes, std::ios::binary);
  project_iarchive ia(in);
  sample s;
  ia >> s;
  return s;
}

TEST(project_archive, writes_the_product_bytes_on_every_build) {
  const sample s = make_archive_sample();
  const std::string written = write_archive_sample(s);
  EXPECT_EQ(written, sample_bytes(archive_bytes::with_header()).str());
  // The header is 36 bytes: 4 for the length, 22 for the signature, 2 for the library version, 4
  // type sizes and a 4-byte 1.
  EXPECT_EQ(written.substr(0, 36), archive_bytes::with_header(14).str());

  const sample back = read_archive_sample(written);
  EXPECT_EQ(back.number, 7);
  EXPECT_EQ(back.text, "abc");
  EXPECT_EQ(back.revision, s.revision);
  EXPECT_EQ(back.values, s.values);
}

// The reader reads ahead; what follows the archive in the stream stays there.
TEST(project_archive, leaves_the_stream_just_after_the_archive) {
  std::istringstream in(sample_bytes(archive_bytes::with_header()).str() + "tail", std::ios::binary);
  {
    // The block ends the archive's life before the rest of the stream is read.
    project_iarchive ia(in);
    sample s;
    ia >> s;
    EXPECT_EQ(s.text, "abc");
  }
  std::string rest;
  in >> rest;
  EXPECT_EQ(rest, "tail");
}

TEST(project_archive, reads_product_files_of_library_versions_up_to_19) {
  // Only the version in the header changes; the body is the same for all three.
  for (std::uint16_t version : {std::uint16_t(8), std::uint16_t(14), std::uint16_t(19)}) {
    SCOPED_TRACE(version);
    const sample back = read_archive_sample(sample_bytes(archive_bytes::with_header(version)).str());
    EXPECT_EQ(back.text, "abc");
    EXPECT_EQ(back.values.at("x"), 9);
  }
}

TEST(project_archive, refuses_other_formats_and_lengths_past_the_end) {
  archive_bytes stock64;  // the stock archive of a 64-bit build: 8-byte lengths
  // Read with a 4-byte length, this still gives 22, but the next four bytes are zeros where the
  // signature should begin, hence invalid_signature.
  stock64.u64(22).raw("serialization::archive").u16(19).u8(4).u8(4).u8(4).u8(8).i32(1);
  archive_bytes long_text = archive_bytes::with_header();
  // Announces almost 4 GiB of text and supplies three bytes.
  long_text.class_info(3).i32(7).u32(0xFFFFFFF0u).raw("abc");
  archive_bytes long_map = archive_bytes::with_header();
  // Promises a million items, but the data ends after the first key.
  long_map.class_info(3).i32(7).text("abc").u64(1).class_info(0).u32(1000000).u32(0).class_info(0).text("k");
  archive_bytes newer_class = archive_bytes::with_header();
  // Well formed with an empty map, so the class version 4 is the only reason to refuse it.
  newer_class.class_info(4).i32(7).text("abc").u64(1).class_info(0).u32(0).u32(0);
  archive_bytes wide_long;
  // The signature is good and the second size byte, for long, is 8 instead of 4, so the refusal is
  // about the native format.
  wide_long.u32(22).raw("serialization::archive").u16(14).u8(4).u8(8).u8(4).u8(8).i32(1);
  const std::string full = sample_bytes(archive_bytes::with_header()).str();

  struct refusal {
    const char* name;
    std::string bytes;
    archive_code expected;
  } cases[] = {
      {"stock 64-bit header", stock64.str(), archive_code::invalid_signature},
      {"stock 64-bit archive", sample_bytes(stock64).str(), archive_code::invalid_signature},
      {"library version 20", sample_bytes(archive_bytes::with_header(20)).str(), archive_code::unsupported_version},
      {"text archive", "22 serialization::archive 19 0 0 3 7 3 abc", archive_code::invalid_signature},
      {"8-byte long", wide_long.str(), archive_code::incompatible_native_format},
      {"empty", "", archive_code::input_stream_error},
      {"cut in the header", full.substr(0, 30), archive_code::input_stream_error},
      {"cut in a text", full.substr(0, 50), archive_code::input_stream_error},
      {"text longer than the file", long_text.str(), archive_code::input_stream_error},
      {"count larger than the file", long_map.str(), archive_code::input_stream_error},
      {"class version above ours", newer_class.str(), archive_code::unsupported_class_version},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      read_archive_sample(c.bytes);
      // Reached only if the read succeeds. It records a failure without leaving the loop, so the
      // remaining cases still run.
      ADD_FAILURE() << "read";
    } catch (const boost::archive::archive_exception& e) {
      EXPECT_EQ(e.code, c.expected) << e.what();
    }
  }
}

// A source that cannot seek (a pipe): lengths cannot be checked ahead, so
// a text grows only as its bytes arrive.
class archive_pipe_buffer : public std::streambuf {
public:
  // The read area points into the object's own copy of the bytes. No seek or refill is overridden,
  // so the base class reports seeks as failed and the end of the area as end of file.
  explicit archive_pipe_buffer(const std::string& bytes) : bytes_(bytes) {
    char* p = &bytes_[0];
    setg(p, p, p + bytes_.size());
  }

private:
  std::string bytes_;
};

TEST(project_archive, reads_a_source_that_cannot_seek) {
  archive_pipe_buffer good(sample_bytes(archive_bytes::with_header()).str());
  project_iarchive ia(good);
  sample s;
  ia >> s;
  EXPECT_EQ(s.values.at("k"), -2);

  archive_bytes huge = archive_bytes::with_header();
  huge.class_info(3).i32(7).u32(0xFFFFFFF0u).raw("abc");
  archive_pipe_buffer cut(huge.str());
  project_iarchive cut_archive(cut);
  try {
    cut_archive >> s;
    ADD_FAILURE() << "read";
  } catch (const boost::archive::archive_exception& e) {
    EXPECT_EQ(e.code, archive_code::input_stream_error);
  }
}

// The stock archive of this build differs from the product's exactly where
// the widths are pinned; on a 64-bit build that makes it unreadable.
TEST(project_archive, refuses_what_the_stock_archive_writes_on_a_64_bit_build) {
  std::ostringstream out(std::ios::binary);
  {
    boost::archive::binary_oarchive oa(out);
    oa << make_archive_sample();
  }
  if (sizeof(std::size_t) != 8) GTEST_SKIP() << "the stock archive has the product's widths here";
  std::string stock = out.str();
  // The explicit length keeps the embedded zeros in the string. The bytes are 22, hex 16, as an
  // 8-byte little-endian length.
  EXPECT_EQ(stock.substr(0, 8), std::string("\x16\0\0\0\0\0\0\0", 8));
  EXPECT_THROW(read_archive_sample(stock), boost::archive::archive_exception);
}

}  // namespace
