/*
 * Pins the binary format of stored tasks in both directions. Bytes assembled with archive_bytes or
 * written out as hex are loaded through project_iarchive, and tasks saved through project_oarchive
 * are loaded again or compared byte for byte. Most tests go through save_task and load_task, which
 * archive the task by its shared pointer. The last tests cover failure, where the two directions
 * differ: a task that cannot be read is reset and loading goes on, while a task that cannot be
 * written throws.
 */
#include "core/state/project_archive.hpp"
#include "core/state/task_archive.hpp"
#include "core/state/tests/archive_bytes.hpp"

#include <boost/archive/archive_exception.hpp>
#include <boost/optional/optional_io.hpp>
#include <boost/serialization/map.hpp>
#include <boost/serialization/shared_ptr.hpp>
#include <gtest/gtest.h>

#include <map>
#include <sstream>

using namespace sarvel::core::detail;
using sarvel::test::archive_bytes;
using sarvel::test::full_disk_buffer;

namespace {

using task_ptr = boost::shared_ptr<task2>;

std::string save_task(const task_ptr& task) {
  std::ostringstream out(std::ios::binary);
  {
    // The inner scope destroys the archive before the text is taken, since a Boost archive may
    // finish its output only in its destructor.
    project_oarchive oa(out);
    oa << task;
  }
  return out.str();
}

// The pointer starts out null and the archive creates the task. Exceptions pass through, which is
// why callers wrap the call in ASSERT_NO_THROW.
task_ptr load_task(const std::string& bytes) {
  std::istringstream in(bytes, std::ios::binary);
  project_iarchive ia(in);
  task_ptr task;
  ia >> task;
  return task;
}

// What a task archive of version v holds, field by field as the product
// wrote it; the task is archived through its shared pointer, as the
// facade's map does. The error of 3..12 is an embedded object.
std::string task_fixture(std::uint32_t v, bool by_pointer = true) {
  const std::uint32_t tracker_version = 1;
  archive_bytes b = archive_bytes::with_header();
  // Class information is written once, before the first object of a class. Without the pointer the
  // task's own class information follows the header directly, and the failure test below counts on
  // that position.
  if (by_pointer) b.class_info(1).u16(1);  // shared_ptr<task2>, class id 1
  b.class_info(v, true).u32(0);            // tracked, object id 0
  b.i32(4).i32(2).text("C:\\t\\f\xc3\xbc.txt").text("disk:/f");
  // Some numbers exist only in older versions: this one, the 5 and -6 further down, and the pair 1
  // and 2 of versions 7 to 12. No task field is checked against them, but the loader must still
  // consume them, or every later field would be read from the wrong place.
  if (v < 6) b.i32(-5);
  b.u32(7).u32(3);
  b.class_info(tracker_version).i64(10);
  if (tracker_version < 1) b.i64(77).boolean(true);
  b.i64(20).boolean(true);
  b.text("e1");
  if (v >= 1) b.text("e2");
  if (v >= 2) {
    b.class_info(1).boolean(true).text("h");  // optional<string>
    // This optional number appears in versions 2 to 5 and the known cloud size from 7 on. The two
    // never share a file, so each is the first of its class and brings the class information
    // itself.
    if (v < 6) b.class_info(1).boolean(true).i64(5);
    if (v < 13) b.i32(-6);
  }
  if (v < 3 || v > 12) {
    // Class id 0xFFFF is how a Boost archive marks a null pointer; no object follows it.
    b.class_info(1).u16(0xFFFF);  // shared_ptr<core2_error>, null
  } else {
    // In order: the flag that an error is set, method, code value, category flag, HTTP status and
    // text. A true category flag gives a core2 code, a false one a generic code, as the
    // older-version test below shows.
    b.class_info(1).boolean(true).text("m").i32(25).boolean(true).i32(409).text("t");
    b.class_info(1).u16(0xFFFF);  // no REST result
    b.text("d");
  }
  if (v >= 4) b.boolean(true);
  if (v >= 5) b.boolean(true);
  if (v >= 7) {
    if (v < 13) b.i64(1).i64(2);
    // No class information here, because the sha256 above was already an optional string. The same
    // holds for the digest text of version 14 and, after the optional cloud size, for the upload
    // offset of version 17.
    b.boolean(true).text("k");
    b.class_info(1).boolean(true).i64(99);
  }
  if (v >= 8) b.boolean(true);
  if (v >= 9) b.boolean(true);
  if (v >= 10) b.boolean(true).boolean(true);
  if (v >= 11) b.i32(2);
  if (v >= 12) b.boolean(true);
  if (v >= 14) b.i64(55).boolean(true).text("dg");
  if (v >= 15) b.text("o1");
  if (v >= 16) b.text("o2");
  if (v >= 17) b.boolean(true).boolean(true).boolean(true).boolean(true).text("ul").boolean(true).i64(123);
  if (v >= 18) b.text("https://up.invalid/l/7?sign=s").text("PUT");
  return b.str();
}

TEST(task_archive, loads_every_older_task_version) {
  // A field must have the fixture's value from the version that introduced it and its default
  // before that. At version 10, for example, the publish flag is true and the error is present,
  // while conflict_flags is still 0 and source_value is 0.
  for (std::uint32_t v = 0; v <= 18; ++v) {
    SCOPED_TRACE(v);
    task_ptr t;
    ASSERT_NO_THROW(t = load_task(task_fixture(v)));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->type, 4);
    EXPECT_EQ(t->state, 2);
    EXPECT_EQ(t->path.wstring(), L"C:\\t\\f\u00fc.txt");
    EXPECT_EQ(t->cloud_path, "disk:/f");
    EXPECT_EQ(t->id, 7u);
    EXPECT_EQ(t->parent_id, 3u);
    EXPECT_EQ(t->progress.done, 10);
    EXPECT_EQ(t->progress.total, 20);
    EXPECT_TRUE(t->progress.finished);
    EXPECT_EQ(t->error_text, "e1");
    EXPECT_EQ(t->error_details, v >= 1 ? "e2" : "");
    EXPECT_EQ(t->sha256, v >= 2 ? boost::optional<std::string>("h") : boost::none);
    // Versions 3 to 12 embed the error in the task. The fixture writes a null pointer for the
    // others, so there the loaded task must have no error at all.
    if (v >= 3 && v <= 12) {
      ASSERT_TRUE(t->error);
      EXPECT_EQ(t->error->code, make_core2_error_code(25));
      EXPECT_EQ(t->error->http_status, 409);
      EXPECT_EQ(t->error->details, "d");
    } else {
      EXPECT_FALSE(t->error);
    }
    EXPECT_EQ(t->started_flag, v >= 4);
    EXPECT_EQ(t->overwrite, v >= 5);
    EXPECT_EQ(t->known_cloud_sha256, v >= 7 ? boost::optional<std::string>("k") : boost::none);
    EXPECT_EQ(t->known_cloud_size, v >= 7 ? boost::optional<std::int64_t>(99) : boost::none);
    EXPECT_EQ(t->upload_flag, v >= 8);
    EXPECT_EQ(t->paused, v >= 9);
    EXPECT_EQ(t->publish_after_upload, v >= 10);
    EXPECT_EQ(t->delete_local_after_upload, v >= 10);
    EXPECT_EQ(t->conflict_flags, v >= 11 ? 2 : 0);
    EXPECT_EQ(t->later_flag, v >= 12);
    EXPECT_EQ(t->source_value, v >= 14 ? 55 : 0);
    EXPECT_EQ(t->digest_text, v >= 14 ? boost::optional<std::string>("dg") : boost::none);
    EXPECT_EQ(t->operation_id, v >= 15 ? "o1" : "");
    EXPECT_EQ(t->operation_text, v >= 16 ? "o2" : "");
    EXPECT_EQ(t->is_directory(), v >= 17);
    EXPECT_EQ(t->is_folder_item(), v >= 17);
    EXPECT_EQ(t->editor, v >= 17);
    EXPECT_EQ(t->keeps_conflict(), v >= 17);
    EXPECT_EQ(t->upload_link, v >= 17 ? "ul" : "");
    EXPECT_EQ(t->upload_offset, v >= 17 ? boost::optional<std::int64_t>(123) : boost::none);
    EXPECT_EQ(t->link_href, v >= 18 ? "https://up.invalid/l/7?sign=s" : "");
    EXPECT_EQ(t->link_method, v >= 18 ? "PUT" : "");
    EXPECT_EQ(t->has_direct_link(), v >= 18);
    // Version 17 has an upload link and offset but no direct link yet, and that is already enough
    // to resume.
    EXPECT_EQ(t->has_resume_data(), v >= 17);
  }
}

// A version-16 file byte for byte, as the 32-bit product left it: not built by
// the fixture above, so a change to both the fixture and the loader shows.
TEST(task_archive, a_version_16_file_loads_from_its_bytes) {
  const char* const hex =
      "1600000073657269616c697a6174696f6e3a3a617263686976650e0004040408"
      "010000000001000000010001100000000000000001000000030000000b000000"
      "433a5c745cd0b62e62696e0e0000006469736b3a2f782fd0b62e62696e090000"
      "0000000000000100000000020000000000000008000000000000000300000065"
      "7272040000006d6f726500010000000104000000616231320001000000ffff01"
      "0001040000006361666500010000000100100000000000000001000104000000"
      "01fdffffffffffffff00040000006f702d31040000006f702d32";
  std::string bytes;
  // Two hex digits make one byte. The test of p[0] comes first, so p[1] is never read beyond the
  // terminator.
  for (const char* p = hex; p[0] && p[1]; p += 2) bytes.push_back(static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16)));
  // Catches a digit pair lost from or added to the literal before the loader is blamed for it.
  ASSERT_EQ(218u, bytes.size());
  task_ptr t;
  ASSERT_NO_THROW(t = load_task(bytes));
  ASSERT_TRUE(t);
  EXPECT_EQ(1, t->type);
  EXPECT_EQ(3, t->state);
  // The local path is decoded from UTF-8 into wide characters, whereas the cloud path on the next
  // line keeps its UTF-8 bytes.
  EXPECT_EQ(L"C:\\t\\\u0436.bin", t->path.wstring());
  EXPECT_EQ("disk:/x/\xd0\xb6.bin", t->cloud_path);
  EXPECT_EQ(9u, t->id);
  EXPECT_EQ(0u, t->parent_id);
  EXPECT_EQ(512, t->progress.done);
  EXPECT_EQ(2048, t->progress.total);
  EXPECT_FALSE(t->progress.finished);
  EXPECT_EQ("err", t->error_text);
  EXPECT_EQ("more", t->error_details);
  EXPECT_EQ(boost::optional<std::string>("ab12"), t->sha256);
  // Error texts and the error object are stored separately: this task has both texts and still a
  // null error.
  EXPECT_FALSE(t->error);
  EXPECT_TRUE(t->started_flag);
  EXPECT_FALSE(t->overwrite);
  EXPECT_EQ(boost::optional<std::string>("cafe"), t->known_cloud_sha256);
  EXPECT_EQ(boost::optional<std::int64_t>(4096), t->known_cloud_size);
  EXPECT_FALSE(t->upload_flag);
  EXPECT_TRUE(t->paused);
  EXPECT_FALSE(t->publish_after_upload);
  EXPECT_TRUE(t->delete_local_after_upload);
  EXPECT_EQ(4, t->conflict_flags);
  EXPECT_TRUE(t->later_flag);
  EXPECT_EQ(-3, t->source_value);
  EXPECT_FALSE(t->digest_text);
  EXPECT_EQ("op-1", t->operation_id);
  EXPECT_EQ("op-2", t->operation_text);
  // What later versions added stays at its defaults.
  EXPECT_FALSE(t->is_directory());
  EXPECT_FALSE(t->is_folder_item());
  EXPECT_FALSE(t->editor);
  EXPECT_FALSE(t->keeps_conflict());
  EXPECT_TRUE(t->upload_link.empty());
  EXPECT_FALSE(t->upload_offset);
  EXPECT_FALSE(t->has_direct_link());
  EXPECT_FALSE(t->has_resume_data());
}

// A version-18 upload that kept its link, field by field as the 32-bit product writes it:
// the loaded task resumes through the link, and writing it again gives the same bytes.
TEST(task_archive, a_version_18_upload_keeps_its_link_by_the_bytes) {
  // Adjacent literals join into one string, so the grouping by field does not reach the decoder.
  // Every length prefix has to be changed together with its text.
  const char* const hex =
      "16000000" "73657269616c697a6174696f6e3a3a61726368697665" "0e00" "04040408" "01000000"  // header
      "00" "01000000" "0100"                              // shared_ptr<task2>: class 1
      "01" "12000000" "00000000"                          // task2: tracked, version 18, object 0
      "04000000" "06000000"                               // type 4, state 6
      "0b000000" "433a2f75702f612e62696e"                 // "C:/up/a.bin"
      "0b000000" "6469736b3a2f612e62696e"                 // "disk:/a.bin"
      "0c000000" "00000000"                               // id 12, parent 0
      "00" "01000000" "0010000000000000" "0020000000000000" "00"  // progress 4096 of 8192
      "00000000" "00000000"                               // error texts
      "00" "01000000" "01" "04000000" "62656566"          // sha256 "beef"
      "00" "01000000" "ffff"                              // no error
      "01" "00"                                           // started, no overwrite
      "00"                                                // no known cloud sha256
      "00" "01000000" "00"                                // no known cloud size
      "00" "00" "00" "00" "00000000" "00"                 // flags, conflict answer 0
      "00f1536500000000"                                  // source value 1700000000
      "01" "04000000" "6d643531"                          // md5 text "md51"
      "00000000" "00000000"                               // no operation
      "00" "00" "00" "00" "00000000" "00"                 // directory..keep_on_cancel, no resume link
      "1d000000" "68747470733a2f2f75702e6578616d706c652f742f393f7369676e3d6b"  // "https://up.example/t/9?sign=k"
      "03000000" "505554";                                // "PUT"
  std::string bytes;
  for (const char* p = hex; p[0] && p[1]; p += 2) bytes.push_back(static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16)));
  task_ptr t;
  ASSERT_NO_THROW(t = load_task(bytes));
  ASSERT_TRUE(t);
  EXPECT_EQ(4, t->type);
  EXPECT_EQ(6, t->state);
  // The file stores this path with forward slashes, while the loaded path has backslashes. The
  // byte comparison at the end therefore also requires the save to turn them back.
  EXPECT_EQ(L"C:\\up\\a.bin", t->path.wstring());
  EXPECT_EQ(12u, t->id);
  EXPECT_EQ(4096, t->progress.done);
  EXPECT_EQ(8192, t->progress.total);
  EXPECT_EQ(boost::optional<std::string>("beef"), t->sha256);
  EXPECT_EQ(boost::optional<std::string>("md51"), t->digest_text);
  EXPECT_EQ(1700000000, t->source_value);
  EXPECT_EQ("https://up.example/t/9?sign=k", t->link_href);
  EXPECT_EQ("PUT", t->link_method);
  // upload_link is empty and there is no offset here, so the direct link alone must count as
  // resume data.
  EXPECT_TRUE(t->has_resume_data()) << "the next run goes on through the kept link";
  // Equality holds only if saving writes version 18, the same field order and the same object
  // numbering; a field added to the format changes these bytes.
  EXPECT_EQ(bytes, save_task(t));
}

TEST(task_archive, round_trip_of_a_full_task_and_its_error) {
  auto t = boost::make_shared<task2>(4, 7);
  t->state = 6;
  t->path = L"C:\\t\\f\u00fc.txt";
  t->cloud_path = "disk:/f";
  t->parent_id = 3;
  t->progress.done = 10;
  t->progress.total = 20;
  t->progress.finished = true;
  t->error_text = "e1";
  t->error_details = "e2";
  t->sha256 = "h";
  auto result = boost::make_shared<rest_api_result>(507, action_status::not_enough_space);
  result->href_text = "hr";
  result->method = "PUT";
  result->message = "ms";
  result->description = "ds";
  result->error = "InsufficientStorage";
  t->error = boost::make_shared<core2_error>("upload", make_core2_error_code(7), 507, "t", "d");
  t->error->result = result;
  // Set to a value other than the default to show that status is not stored: it is 0 after
  // loading.
  t->error->status = 3;
  t->started_flag = t->overwrite = t->upload_flag = t->paused = true;
  t->publish_after_upload = t->delete_local_after_upload = t->later_flag = true;
  t->known_cloud_sha256 = "k";
  t->known_cloud_size = 99;
  t->conflict_flags = 4;
  t->source_value = 55;
  t->digest_text = "dg";
  t->operation_id = "o1";
  t->operation_text = "o2";
  // For a group task a fresh tracker is written in place of the current one, so the 10 of 20 set
  // above comes back as 0. The group flag itself is not stored either.
  t->group = true;
  t->progress.done = 10;
  t->set_directory(true);
  t->set_folder_item(true);
  t->editor = true;
  t->keep_on_cancel = true;
  t->upload_link = "https://up.invalid/7";
  t->upload_offset = 4096;
  t->link_href = "https://up.invalid/put/7?sign=abc";
  t->link_method = "PUT";

  const task_ptr back = load_task(save_task(t));
  EXPECT_EQ(back->type, 4);
  EXPECT_EQ(back->state, 6);
  EXPECT_EQ(back->path, t->path);
  EXPECT_EQ(back->progress.done, 0);  // a group task writes a new tracker
  EXPECT_FALSE(back->group);
  ASSERT_TRUE(back->error);
  // The error was set with code 7 and is loaded as code 25; the table test further down covers
  // this mapping case by case.
  EXPECT_EQ(back->error->code, make_core2_error_code(25));  // a cloud file of that name exists
  EXPECT_EQ(back->error->status, 0);
  EXPECT_EQ(back->error->method, "upload");
  EXPECT_EQ(back->error->details, "d");
  ASSERT_TRUE(back->error->result);
  EXPECT_EQ(back->error->result->http_status, 507);
  // The REST result keeps its own status, unlike the error that holds it.
  EXPECT_EQ(back->error->result->status, action_status::not_enough_space);
  EXPECT_EQ(back->error->result->error, "InsufficientStorage");
  EXPECT_EQ(back->error->result->description, "ds");
  EXPECT_EQ(back->known_cloud_size, t->known_cloud_size);
  EXPECT_EQ(back->conflict_flags, 4);
  EXPECT_EQ(back->digest_text, t->digest_text);
  EXPECT_EQ(back->operation_text, "o2");
  EXPECT_TRUE(back->is_directory() && back->is_folder_item() && back->editor && back->keeps_conflict());
  EXPECT_EQ(back->upload_link, "https://up.invalid/7");
  EXPECT_EQ(back->upload_offset, boost::optional<std::int64_t>(4096));
  EXPECT_EQ(back->link_href, "https://up.invalid/put/7?sign=abc");
  EXPECT_EQ(back->link_method, "PUT");

  // A completed task comes back without texts and digests; an unset error
  // is one byte, a REST result with empty texts two numbers and five lengths.
  t->state = 5;
  t->group = false;
  t->error = boost::make_shared<core2_error>();
  const task_ptr done = load_task(save_task(t));
  EXPECT_EQ(done->progress.done, 10);
  EXPECT_EQ(done->error_text, "");
  EXPECT_EQ(done->operation_id, "");
  EXPECT_FALSE(done->sha256);
  EXPECT_FALSE(done->digest_text);
  // An unset error is not a null pointer: the object comes back and reports that nothing failed.
  ASSERT_TRUE(done->error);
  EXPECT_FALSE(done->error->failed());

  std::ostringstream out(std::ios::binary);
  {
    project_oarchive oa(out);
    oa << core2_error() << rest_api_result();
  }
  archive_bytes expected = archive_bytes::with_header();
  // Both are tracked (the task holds them by pointer): an object id follows.
  expected.class_info(1, true).u32(0).boolean(false);
  // Object ids count tracked objects across classes: the error took 0, so the result gets 1.
  expected.class_info(1, true).u32(1).i32(0).i32(0).text("").text("").text("").text("").text("");
  EXPECT_EQ(out.str(), expected.str());
}

TEST(task_archive, a_cloud_file_of_that_name_loads_as_code_25) {
  core2_error by_code_7("upload", make_core2_error_code(7));
  core2_error by_code_25("upload", make_core2_error_code(25));
  // Has a kind in status but no error code. Saving must derive the code from the kind, or the
  // reason would be lost, because status is not stored.
  core2_error by_kind;
  by_kind.method = "upload";
  by_kind.status = 7;
  core2_error other("upload", boost::system::error_code(5, boost::system::system_category()));
  // An error as it is saved and the code it must have after loading. Each row is copied into a
  // task of its own.
  struct error_case {
    const char* name;
    core2_error error;
    boost::system::error_code loaded;
  } cases[] = {
      {"code 7", by_code_7, make_core2_error_code(25)},
      {"code 25", by_code_25, make_core2_error_code(25)},
      {"kind 7, no code", by_kind, make_core2_error_code(25)},
      {"system code", other, boost::system::error_code(5, boost::system::generic_category())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = boost::make_shared<task2>(4, 1);
    t->error = boost::make_shared<core2_error>(c.error);
    const task_ptr back = load_task(save_task(t));
    ASSERT_TRUE(back->error);
    EXPECT_EQ(back->error->code, c.loaded);
    EXPECT_EQ(back->error->status, 0);
    EXPECT_EQ(back->error->method, "upload");
  }
}

TEST(task_archive, older_tracker_error_and_result_versions) {
  archive_bytes b = archive_bytes::with_header();
  b.class_info(1).u16(1).class_info(16, true).u32(0);
  b.i32(2).i32(6).text("C:\\x").text("disk:/x").u32(9).u32(0);
  // Version 0 of the tracker has a number and a flag between done and total. The loader has to
  // skip the 77 and the true to find the total of 20.
  b.class_info(0).i64(10).i64(77).boolean(true).i64(20).boolean(false);  // tracker version 0
  b.text("").text("").class_info(1).boolean(false);
  // Class ids follow first appearance: shared_ptr<task2> 0, task2 1, the
  // tracker 2, optional<string> 3, shared_ptr<core2_error> 4, ...
  b.class_info(1).u16(5).class_info(0, true).u32(1);  // core2_error version 0, object 1
  b.boolean(true).text("m").i32(2).boolean(false).i32(404).text("t");
  b.class_info(1).u16(7).class_info(0, true).u32(2);  // rest_api_result version 0, object 2
  // Version 0 of the result has an extra number, 123, between the method and the message. Were it
  // not skipped, it would be taken for the length of "msg".
  b.i32(404).i32(2).text("h").text("GET").i32(123).text("msg").text("desc").text("DiskNotFoundError");
  // core2_error version 0 has no details
  b.boolean(false).boolean(false).boolean(false).class_info(1).boolean(false);
  // These fields end at the two operation texts, as the task itself is version 16; only the
  // classes inside it are of version 0.
  b.boolean(false).boolean(false).boolean(false).boolean(false).i32(0).boolean(false);
  b.i64(0).boolean(false).text("").text("");
  const task_ptr t = load_task(b.str());
  EXPECT_EQ(t->progress.done, 10);
  EXPECT_EQ(t->progress.total, 20);
  ASSERT_TRUE(t->error);
  EXPECT_EQ(t->error->code, boost::system::error_code(2, boost::system::generic_category()));
  EXPECT_EQ(t->error->details, "");
  ASSERT_TRUE(t->error->result);
  EXPECT_EQ(t->error->result->message, "msg");
  EXPECT_EQ(t->error->result->error, "DiskNotFoundError");
}

TEST(task_archive, a_task_that_fails_to_load_starts_anew) {
  const std::string good = task_fixture(18, false);
  std::string newer = good;
  // The header takes 36 bytes: 4 for a length, 22 for the signature text, 2 for the archive
  // version and 8 for the rest. One tracking byte follows, so offset 37 is the low byte of the
  // version, raised here from 18 to 19.
  newer[36 + 1] = 19;  // the task's class version
  struct failure {
    const char* name;
    // Cutting 3 bytes removes just the letters of the final "PUT". Every field before it has been
    // read by then, which is the case where a half-filled task could remain.
    std::string bytes;
  } cases[] = {{"cut", good.substr(0, good.size() - 3)}, {"version 19", newer}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream in(c.bytes, std::ios::binary);
    project_iarchive ia(in);
    // The task starts with values of its own, so the checks also show that a failed load clears
    // what was there before.
    task2 t(4, 9);
    t.cloud_path = "disk:/before";
    EXPECT_NO_THROW(ia >> t);
    // Reset, not half read.
    EXPECT_EQ(t.id, 0u);
    EXPECT_EQ(t.type, 0);
    EXPECT_EQ(t.cloud_path, "");
    EXPECT_EQ(t.path, boost::filesystem::path());
  }
}

// A damaged last record costs that task alone: the ones before it load whole.
TEST(task_archive, a_cut_last_task_leaves_the_tasks_before_it) {
  std::map<std::uint32_t, task_ptr> tasks;
  for (std::uint32_t id = 1; id <= 3; ++id) {
    tasks[id] = boost::make_shared<task2>(4, id);
    tasks[id]->cloud_path = "disk:/f" + std::to_string(id);
  }
  std::string bytes;
  {
    // As in save_task, the archive is closed before the bytes are taken, so the cut falls on the
    // true end of the data.
    std::ostringstream out(std::ios::binary);
    {
      project_oarchive oa(out);
      oa << tasks;
    }
    bytes = out.str();
  }
  // The map is written in key order, so task 3 comes last. Its record ends with the four-byte
  // length of an empty link_method, and the cut leaves one byte of that.
  std::istringstream in(bytes.substr(0, bytes.size() - 3), std::ios::binary);
  project_iarchive ia(in);
  std::map<std::uint32_t, task_ptr> loaded;
  // The failed task handles its own error, so the map load runs to its end and nothing is thrown.
  ASSERT_NO_THROW(ia >> loaded);
  ASSERT_EQ(3u, loaded.size());
  for (std::uint32_t id = 1; id <= 2; ++id) {
    ASSERT_TRUE(loaded[id]);
    EXPECT_EQ(id, loaded[id]->id);
    EXPECT_EQ("disk:/f" + std::to_string(id), loaded[id]->cloud_path);
  }
  // The entry stays under key 3 but holds a reset task with id 0, so here the key and the id of
  // the task no longer agree.
  ASSERT_TRUE(loaded[3]);
  EXPECT_EQ(0u, loaded[3]->id);
  EXPECT_EQ("", loaded[3]->cloud_path);
}

// A task that cannot be written fails the whole save: a file missing its
// end must never replace the good one.
TEST(task_archive, a_task_that_fails_to_save_fails_the_save) {
  auto t = boost::make_shared<task2>(4, 7);
  // The 36-byte header fits within the limit of 120, so creating the archive succeeds. This text
  // alone needs 200 bytes, so the limit is reached while the task is being written.
  t->cloud_path = std::string(200, 'c');
  full_disk_buffer full(120);
  project_oarchive oa(full);
  // Unlike loading, saving must let the exception out, since it is the caller's sign that the
  // output is incomplete.
  EXPECT_THROW(oa << t, boost::archive::archive_exception);
}

}  // namespace
