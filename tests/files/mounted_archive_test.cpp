/*
 * Serves small archives built in memory as files and checks how mounting, member lookup, size
 * queries, unmounting and directory parsing answer. SetUp lays out the same files for each test,
 * and the tests then mount what they need, since the order of mounts decides which archive answers
 * a bare name. Misses are counted in a global through a handler that a test has to install itself.
 * The last test hands directory bytes straight to the parser, using an open file only for its
 * size.
 */
#include <gtest/gtest.h>
#include <string.h>

#include "host/common/bytes.h"
#include "host/common/status.h"
#include "tests/files/files_fixture.h"
#include "tests/support/big_builder.h"

namespace {

int g_misses = 0;
void count_miss(void*) { g_misses++; }

std::vector<uint8_t> one_big() {
  // Offset 0 and size 16 lie inside the archive file, so the directory is accepted and the archive
  // mounts. The refusal with kind 5 comes only when this member itself is opened or mounted.
  BigMember zero = big_member("zero", "");
  zero.offset = 0;
  zero.size = 16;
  // The member "c" can be reached only once nested.big is mounted in its own right.
  std::vector<uint8_t> nested = big_build({big_member("c", "nested c")});
  BigOptions o;
  // This archive has a trailer and the one from two_big has none, so the lookup tests cover both
  // layouts.
  o.trailer = true;
  return big_build({big_member("Shared.txt", "one"), big_member("only/in/one.TXT", "folded"),
                    big_member("dir\\back.txt", "back"), zero, big_member("nested.big", nested)},
                   o);
}

std::vector<uint8_t> two_big() {
  // The names overlap on purpose with one_big and with the plain files of SetUp. Dup.txt and
  // dup.txt differ only in case, so a folded lookup matches both and their order has to decide.
  return big_build({big_member("shared.txt", "two"), big_member("b.txt", "member b"),
                    big_member("data/dirfile", "member dir"), big_member("data\\a.txt", "member a"),
                    big_member("Dup.txt", "first"), big_member("dup.txt", "second")});
}

class MountTest : public FilesTest {
 public:
  void SetUp() override {
    std::vector<uint8_t> big4 = two_big();
    // Only the fourth byte of the magic changes. The directory behind it stays well formed, so the
    // magic alone causes the refusal with kind 5.
    big4[3] = '4';
    // An archive with no members is 16 bytes of header. With a trailer of 8 bytes it is 24, which
    // gives the two empty files their names.
    std::vector<uint8_t> empty24 = big_build({}, [] {
      BigOptions o;
      o.trailer = true;
      return o;
    }());
    // The entry data/dirfile/x turns data/dirfile into a directory, while two.big has a member of
    // that very name. The text of short.big is 14 bytes, 2 fewer than a header needs.
    start({bytes_file("data/one.big", one_big()), bytes_file("data/two.big", two_big()),
           synthetic_text_file("b.txt", "plain b"), synthetic_text_file("data/a.txt", "plain a"),
           synthetic_text_file("data/dirfile/x", "x"), synthetic_text_file("short.big", "BIGF0123456789"),
           bytes_file("big4.big", big4), bytes_file("empty16.big", big_build({})),
           bytes_file("empty24.big", empty24)});
    g_misses = 0;
  }
};

}  // namespace

TEST_F(MountTest, PathRulesAcrossMountedArchives) {
  // The order matters: one.big comes first, so the bare name shared.txt yields "one". The third
  // mount reads through the first one and keeps a member of it open.
  ASSERT_NE(mount("data/one.big", "data/one.big"), nullptr);
  ASSERT_NE(mount("data/two.big", "data/two.big"), nullptr);
  ASSERT_NE(mount("data/one.big|nested.big", "nested"), nullptr);
  set_handler(count_miss, nullptr);
  // In this table only bare names that find nothing call the handler. A path with "|" that finds
  // nothing ends in kind 1 without a call.
  struct Case {
    const char* path;
    const char* want;
    int misses;  // calls of the media error handler
  } cases[] = {
      {"data/one.big|Shared.txt", "one", 0},
      {"data/two.big|shared.txt", "two", 0},
      {"shared.txt", "one", 0},             // first mount wins
      {"|SHARED.TXT", "one", 0},            // every archive, folded
      {"DATA/ONE.BIG|shared.txt", "<kind 1>", 0},  // the archive part is exact
      {"data/one.bi|shared.txt", "<kind 1>", 0},
      {"only/in/ONE.txt", "folded", 0},
      {"b.txt", "plain b", 0},              // a plain file shadows a member
      {"data/two.big|b.txt", "member b", 0},
      {"dir\\back.txt", "back", 0},         // members compare as written
      {"dir/back.txt", "<kind 1>", 1},
      {"data\\a.txt", "plain a", 0},        // the filesystem sees forward slashes
      {"data/two.big|data\\a.txt", "member a", 0},
      {"data/dirfile", "member dir", 0},    // a directory falls through to members
      {"data/one.big|zero", "<kind 5>", 0},
      {"data/one.big|nested.big|c", "<kind 1>", 0},  // one "|" only: mount the inner one
      {"nested|c", "nested c", 0},
      {"|c", "nested c", 0},
      {"dup.txt", "first", 0},             // directory order within an archive
      {"missing.txt", "<kind 1>", 1},
      {"|missing.txt", "<kind 1>", 0},
      {"data/two.big|missing.txt", "<kind 1>", 0},
  };
  for (const Case& c : cases) {
    g_misses = 0;
    // contents gives either the text or "<kind N>" for a failed open, so one comparison covers
    // both outcomes.
    EXPECT_EQ(contents(c.path), c.want) << c.path;
    EXPECT_EQ(g_misses, c.misses) << c.path;
  }
  EXPECT_EQ(mounts[0]->open_members, 1);  // the nested mount's own handle
}

TEST_F(MountTest, SizeQueriesNeverReportMisses) {
  ASSERT_NE(mount("data/two.big", "data/two.big"), nullptr);
  set_handler(count_miss, nullptr);
  struct Case {
    const char* path;
    bool found;
    uint32_t size;
    int32_t kind;
  } cases[] = {{"b.txt", true, 7, 0}, {"shared.txt", true, 3, 0}, {"data/two.big|b.txt", true, 8, 0},
               {"missing", false, 0, 1}, {"|missing", false, 0, 1}};
  for (const Case& c : cases) {
    // Starting at 99 shows that a failed query writes 0 and does not leave the caller's value in
    // place. The sizes also tell which file answered: "plain b" has 7 bytes and "member b" has 8.
    uint32_t size = 99;
    FileStatus status;
    EXPECT_EQ(file_service_query_size(service, nullptr, c.path, &size, &status), c.found) << c.path;
    EXPECT_EQ(size, c.size) << c.path;
    EXPECT_EQ(status.kind, c.kind) << c.path;
    EXPECT_EQ(status.handle, nullptr);
  }
  EXPECT_EQ(g_misses, 0);
  EXPECT_EQ(mounts[0]->open_members, 0);  // the temporary handles are gone
  // A volume of another service is not available to this one.
  FileService* other = nullptr;
  FileStatus made;
  ASSERT_TRUE(file_service_create(&other, media.filesystem, &context, &made));
  uint32_t size = 99;
  FileStatus status;
  // The file exists on the other service too, so only the foreign volume can cause this refusal. A
  // null volume, as used below, stands for the service's own default.
  EXPECT_FALSE(file_service_query_size(service, file_service_default_volume(other), "b.txt", &size, &status));
  EXPECT_EQ(status.kind, FILE_STATUS_UNAVAILABLE);
  EXPECT_EQ(size, 0u);
  EXPECT_TRUE(file_service_query_size(other, nullptr, "b.txt", &size, &status));
  EXPECT_TRUE(file_service_destroy(&other, &made));
  EXPECT_FALSE(file_service_query_size(service, nullptr, nullptr, &size, &status));
  EXPECT_FALSE(file_service_query_size(nullptr, nullptr, "b.txt", &size, &status));
}

TEST_F(MountTest, MountRefusals) {
  ASSERT_NE(mount("data/one.big", "data/one.big"), nullptr);
  struct Case {
    const char* path;
    int32_t kind;
  } cases[] = {{"missing.big", 1}, {"short.big", 2}, {"big4.big", 5}, {"b.txt", 2}, {"data/one.big|zero", 5}};
  for (const Case& c : cases) {
    FileStatus s = mount_status(c.path, "m");
    EXPECT_EQ(s.kind, c.kind) << c.path;
    EXPECT_EQ(s.archive, nullptr);
  }
  // The target is a valid archive and only the name is absent. The job is turned down at submit,
  // and the reason is left in its own status.
  FileJob nameless = {};
  nameless.kind = FILE_JOB_MOUNT;
  nameless.target = "data/one.big";
  EXPECT_FALSE(file_service_submit(service, &nameless));
  EXPECT_EQ(nameless.status.kind, FILE_STATUS_BAD_REQUEST);
}

TEST_F(MountTest, EmptyArchivesMountWithoutMembers) {
  for (const char* path : {"empty16.big", "empty24.big"}) {
    MountedArchive* a = mount(path, path);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->member_count, 0u);
    // An empty archive still has a members pointer, so only member_count tells that there are no
    // members.
    EXPECT_NE(a->members, nullptr);
  }
}

TEST_F(MountTest, UnmountWaitsForOpenMembers) {
  MountedArchive* one = mount("data/one.big", "data/one.big");
  ASSERT_NE(one, nullptr);
  // The bare name resolves to a member of the mount, which raises its open count to 1 until the
  // handle is closed.
  FileStatus member = open("only/in/one.txt");
  ASSERT_EQ(member.kind, FILE_STATUS_OK);
  EXPECT_EQ(one->open_members, 1);
  EXPECT_EQ(unmount(one).kind, FILE_STATUS_UNSUPPORTED);
  close(member.handle);
  EXPECT_EQ(one->open_members, 0);
  MountedArchive* nested = mount("data/one.big|nested.big", "nested");
  ASSERT_NE(nested, nullptr);
  EXPECT_EQ(unmount(one).kind, FILE_STATUS_UNSUPPORTED);  // the nested mount holds it
  EXPECT_EQ(unmount(nested).kind, FILE_STATUS_OK);
  EXPECT_EQ(one->open_members, 0);
  EXPECT_EQ(unmount(one).kind, FILE_STATUS_OK);
  EXPECT_EQ(contents("|Shared.txt"), "<kind 1>");
}

// Directory bytes straight into the parser, for the layouts no file of the package has.
TEST_F(MountTest, DirectoryParseRefusesWhatReachesOutside) {
  FileStatus opened = open("data/two.big");
  ASSERT_EQ(opened.kind, FILE_STATUS_OK);
  FileHandle* h = opened.handle;
  // Parses the first length bytes (by default up to the directory end in the header).
  auto parse = [&](std::vector<uint8_t> dir, size_t length = 0) {
    if (length == 0) length = load_be(dir.data() + 12, 4);
    // The bytes sit in a malloc block because a successful parse takes them over and
    // mounted_archive_free releases them. After a refusal they still belong to the caller.
    uint8_t* copy = (uint8_t*)malloc(length);
    memcpy(copy, dir.data(), length);
    FileStatus status = {};
    MountedArchive* a = mounted_archive_parse(service, "x", h, copy, length, &status);
    uint64_t n = a ? a->member_count : 9999;
    if (a) {
      a->handle = nullptr;  // the test keeps its handle
      mounted_archive_free(a);
    } else {
      free(copy);
    }
    // The status stays at kind 0 even for a refused directory; the null result is the only sign of
    // refusal.
    EXPECT_EQ(status.kind, 0);
    return n;
  };
  BigMember past = big_member("p", "x");
  past.size = (int64_t)h->size;  // offset + size beyond the archive file
  BigMember cut_name = big_member("open", "x");
  cut_name.no_nul = true;
  std::vector<uint8_t> good = big_build({big_member("a", "1"), big_member("b", "2")});
  // 16 bytes of header, two fields of 4 and the name "a" with its NUL make 26. The first entry is
  // whole and the second is cut off, so the parser keeps 1 member although the header announces 2.
  std::vector<uint8_t> header_only(good.begin(), good.begin() + 16 + 4 + 4 + 2);
  std::vector<uint8_t> eight(good.begin(), good.begin() + 16 + 8);  // fields and no name
  std::vector<uint8_t> trailer16(16, 0);
  // The last 8 bytes of this header also read as a trailer. In a block of 16 bytes the two would
  // overlap, so it must be refused. The length is explicit because the literal contains NULs.
  memcpy(trailer16.data(), "BIGF\0\0\0\0L123\0\0\0\x10", 16);
  EXPECT_EQ(parse(good), 2u);
  EXPECT_EQ(parse(header_only, header_only.size()), 1u);
  EXPECT_EQ(parse(big_build({past})), 9999u);
  EXPECT_EQ(parse(big_build({big_member("a", "1"), cut_name})), 9999u);
  EXPECT_EQ(parse(eight, eight.size()), 9999u);
  EXPECT_EQ(parse(trailer16, 16), 9999u);  // a trailer needs 24 bytes
  BigMember fits = big_member("f", "x");
  // Offset size - 1 plus 1 byte equals the file size, so the upper bound is inclusive.
  fits.offset = (int64_t)h->size - 1;
  fits.size = 1;  // ends exactly at the end of the archive file
  EXPECT_EQ(parse(big_build({fits})), 1u);
  std::vector<uint8_t> bigs = good;
  bigs[3] = 's';
  EXPECT_EQ(parse(bigs), 9999u);
  close(h);
}
