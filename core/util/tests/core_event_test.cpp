#include "core/util/core_event.hpp"
#include "core/util/listing_entry.hpp"

#include <gtest/gtest.h>

namespace d = sarvel::core::detail;
namespace pt = boost::posix_time;

TEST(CoreEvent, Constructors) {
  const d::core_event plain(1);
  EXPECT_FALSE(plain.descriptor);
  EXPECT_EQ(plain.event, 1);
  EXPECT_TRUE(plain.text.empty());
  EXPECT_EQ(plain.number, 0);
  const d::core_event plain_copy = plain;
  EXPECT_FALSE(plain_copy.descriptor);

  const d::core_event with_error(14, d::path("a/b"), 7);
  const auto* e = dynamic_cast<const d::core_event::path_error_descriptor*>(with_error.descriptor.get());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->path.text, "a/b");
  EXPECT_EQ(e->error, 7);
  const d::core_event shared = with_error;
  EXPECT_EQ(shared.descriptor, with_error.descriptor);

  const d::core_event share(10, d::path("x", 1), "X", 3);
  const auto* s = dynamic_cast<const d::core_event::item_share_descriptor*>(share.descriptor.get());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->text, "X");
  EXPECT_EQ(s->state, 3);
  EXPECT_EQ(s->path.kind, 1);

  for (const std::string text : {"", "/Screenshots"}) {
    const d::core_event special(22, text, 4);
    const auto* sp = dynamic_cast<const d::core_event::special_descriptor*>(special.descriptor.get());
    ASSERT_NE(sp, nullptr);
    EXPECT_EQ(sp->path.kind, 1);
    EXPECT_EQ(sp->path.text, text);
    EXPECT_EQ(sp->special_kind, 4);
  }
}

TEST(CoreEvent, ShareEventReadersFollowTheArgumentOrder) {
  const d::core_event event(19, "folder", "folder text", 5, "user", d::path("p", 1), "path text", "target",
                            "target text");
  EXPECT_EQ(event.folder(), "folder");
  EXPECT_EQ(event.folder_text(), "folder text");
  EXPECT_EQ(event.share_event_type(), 5);
  EXPECT_EQ(event.user(), "user");
  EXPECT_EQ(event.path(), d::path("p", 1));
  EXPECT_EQ(event.path_text(), "path text");
  EXPECT_EQ(event.target(), "target");
  EXPECT_EQ(event.target_text(), "target text");

  // Reading share fields of another event gives empty values, not a crash.
  const d::core_event other(14, d::path("a"), 3);
  EXPECT_EQ(other.user(), "");
  EXPECT_EQ(d::core_event(1).share_event_type(), 0);
}

TEST(CoreEvent, UserinfoAndShareResult) {
  const d::core_userinfo_event failed(5);
  ASSERT_TRUE(failed.descriptor);
  EXPECT_EQ(failed.descriptor->status, 5);
  d::core_userinfo_event::userinfo info;
  info.texts[5] = "banned";
  const d::core_userinfo_event ok(info);
  EXPECT_EQ(ok.descriptor->status, 0);
  EXPECT_EQ(ok.descriptor->info.account_state(), "banned");

  const d::core_share_event error(1, d::path("a"), 3);
  EXPECT_EQ(error.code, 3);
  EXPECT_EQ(error.query_code, -1);
  const d::core_share_event link(1, d::path("a"), std::string("L"));
  EXPECT_EQ(link.code, -1);
  EXPECT_EQ(link.query_code, -1);
  EXPECT_EQ(link.public_url, "L");
  const d::core_share_event second(1, d::path("a"), 8, "L");
  EXPECT_EQ(second.code, -1);
  EXPECT_EQ(second.query_code, 8);
}

TEST(ErrorTypeRanking, Order) {
  const int order[] = {10, 21, 11, 7, 8, 5, 3, 22, 19, 18, 17, 4, 6, 16, 2, 20, 1, 0};
  for (std::size_t i = 0; i + 1 < std::size(order); ++i)
    EXPECT_TRUE(d::error_type_ranks_before(order[i], order[i + 1])) << order[i] << " before " << order[i + 1];
  for (const int unlisted : {9, 12, 13, 14, 15, 23, -1, 24, 1000}) {
    EXPECT_FALSE(d::error_type_ranks_before(10, unlisted)) << unlisted;
    EXPECT_FALSE(d::error_type_ranks_before(unlisted, 10)) << unlisted;
  }
}

TEST(ListingEntry, MediaType) {
  d::set_media_type_table({{"jpg", "image"}, {"", "unknown"}, {"txt", "document"}});
  struct {
    std::string name;
    std::string media;
  } cases[] = {
      {"PHOTO.JPG", "image"}, {"a.b.txt", "document"}, {"noext", "unknown"},
      {"dot.", "unknown"},    {"x.zip", ""},           {"\xD0\xAF.JPG", "image"},
  };
  for (const auto& c : cases) {
    const d::directory_contents_item file(c.name, "", 1u, pt::ptime(), 0, "");
    EXPECT_EQ(d::media_type_of(file), c.media) << c.name;
  }
  const d::directory_contents_item folder("PHOTO.JPG", "", pt::ptime(), 0);
  EXPECT_EQ(folder.type, 1);
  EXPECT_EQ(d::media_type_of(folder), "");
  d::set_media_type_table({});
}

TEST(ListingEntry, DefaultMediaTypes) {
  const std::map<std::string, std::string> table = d::default_media_type_table();
  EXPECT_EQ(122u, table.size());
  d::set_media_type_table(table);
  struct {
    std::string name;
    std::string media;
  } cases[] = {
      {"PHOTO.JPG", "image"}, {"a.tar.gz", "archive"}, {"noext", ""},        {"book.FB2", "fb2"},
      {"x.heif", "image"},    {"y.vbscript", "executable"}, {"z.unknown", ""}, {"s.Sketch", "sketch"},
  };
  for (const auto& c : cases) {
    const d::directory_contents_item file(c.name, "", 1u, pt::ptime(), 0, "");
    EXPECT_EQ(d::media_type_of(file), c.media) << c.name;
  }
  EXPECT_EQ(d::media_type_of(d::directory_contents_item("a.jpg", "", pt::ptime(), 0)), "") << "a folder";
}

TEST(ListingEntry, LocalModified) {
  const pt::ptime utc({2021, 6, 1}, pt::hours(12) + pt::milliseconds(250));
  const d::directory_contents_item recent("f", "", 1u, utc, 0, "");
  const pt::ptime local = d::local_modified(recent);
  ASSERT_FALSE(local.is_not_a_date_time());
  EXPECT_LE((local - utc).hours(), 14);
  EXPECT_GE((local - utc).hours(), -14);
  EXPECT_EQ(local.time_of_day().fractional_seconds(), utc.time_of_day().fractional_seconds());

  const d::directory_contents_item old("f", "", 1u, pt::ptime({1969, 12, 31}, pt::hours(23)), 0, "");
  EXPECT_TRUE(d::local_modified(old).is_not_a_date_time());
  const d::directory_contents_item unknown("f", "", 1u, pt::ptime(), 0, "");
  EXPECT_TRUE(d::local_modified(unknown).is_not_a_date_time());
}
