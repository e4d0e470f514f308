/*
 * Builds disc images and packages in memory, writes them to a temporary folder and checks how they
 * open, list, look up and read. xiso_build and package_build turn input files into bytes, and the
 * layout tells where tables and entries ended up, so that a test can damage an exact field.
 * OpenedImage opens the written file and keeps the status in open_result and the filesystem in fs,
 * which the later catalog, lookup and read calls take. The malformed cases come from tables that
 * pair a change to the input or the bytes with the status kind expected of the open.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <functional>

#include "host/common/bytes.h"
#include "host/common/status.h"
#include "host/media/xiso.h"
#include "tests/host/media/media_test_util.h"
#include "tests/support/package_builder.h"

namespace {

// The contents end at the first null of text, so an empty text gives a file of zero bytes, as
// data/empty.bin needs.
XisoInputFile file(const char* path, const char* text) {
  XisoInputFile f;
  f.path = path;
  f.data.assign(text, text + strlen(text));
  return f;
}

// Six files that name no folders of their own: "data" and "data/config" follow from the paths,
// which is why the catalog tests expect 8 entries. The list is not in catalog order.
std::vector<XisoInputFile> small_disc() {
  std::vector<XisoInputFile> files = {
      file("data/config/input.map", "map"), file("data/config/input2.map", "map two"),
      file("b.txt", "bee"), file("A.txt", "ay"), file("data/empty.bin", ""),
  };
  // The contents come from a size and a seed instead of stored bytes. At 5000 bytes the file needs
  // three 2048-byte sectors, so reading it whole crosses sector boundaries.
  XisoInputFile big;
  big.path = "data/big.bin";
  big.generated_size = 5000;
  big.seed = 3;
  files.push_back(big);
  return files;
}

// The name is copied by the length returned with it, so the result does not depend on a
// terminator.
std::string path_of(XisoFilesystem* fs, uint32_t i) {
  const char* p = nullptr;
  uint64_t n = 0;
  XisoEntryRef ref;
  EXPECT_EQ(xiso_catalog_entry(fs, i, &p, &n, &ref), 0);
  return std::string(p, n);
}

// Writes bytes at offset in a new sparse file.
std::string write_at(const TempDir& dir, const char* name, const std::vector<uint8_t>& bytes, uint64_t offset) {
  std::string p = dir.path + "/" + name;
  // ASSERT_TRUE returns from a void function and cannot be used in a helper with a result. A
  // failed write is therefore recorded and the path is still returned.
  EXPECT_TRUE(file_write_at(p, offset, bytes)) << p;
  return p;
}

}  // namespace

// Follows one image through its whole use: catalog, lookups, reads, refused arguments, then a
// close and reopen over the same source.
TEST(XisoImage, CatalogLookupAndReads) {
  TempDir dir("media");
  std::vector<uint8_t> image;
  XisoLayout layout;
  ASSERT_TRUE(xiso_build(small_disc(), XisoBuildOptions(), &image, &layout));
  OpenedImage img(dir.write("disc.iso", image));
  ASSERT_EQ(img.open_result, 0u);
  uint32_t count = 0;
  // base starts at 1 because the expected value is 0: a call that left it untouched would fail the
  // check below.
  uint64_t base = 1, root = 0;
  uint32_t root_size = 0;
  MediaDescription desc;
  ASSERT_EQ(xiso_catalog_info(img.fs, &count, &base, &root, &root_size, &desc), 0);
  // Order ignores case, so "A.txt" and "b.txt" come first, and a folder stands before what it
  // holds: "data/config" and its two files precede "data/empty.bin".
  const char* expected[] = {"A.txt", "b.txt", "data", "data/big.bin", "data/config", "data/config/input.map",
                            "data/config/input2.map", "data/empty.bin"};
  ASSERT_EQ(count, 8u);
  for (uint32_t i = 0; i < count; ++i) EXPECT_EQ(path_of(img.fs, i), expected[i]);
  {
    // An index equal to count is one past the end. The call answers 1 and clears the outputs, so
    // they are filled with junk first to show that the old values do not survive.
    const char* p = "stale";
    uint64_t n = 9;
    XisoEntryRef r;
    memset(&r, 0x33, sizeof(r));
    EXPECT_EQ(xiso_catalog_entry(img.fs, count, &p, &n, &r), 1);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(r.size, 0u);
  }
  EXPECT_EQ(base, 0u);
  // The root is given as a byte offset, as in the layout, and not as a sector number.
  EXPECT_EQ(root, layout.table_offset[""]);
  EXPECT_EQ(desc.size, image.size());

  XisoEntryRef ref;
  // Lookup folds case in folders and file names alike. The length is passed apart from the text: 4
  // + 1 + 6 + 1 + 9 = 21.
  ASSERT_EQ(xiso_lookup(img.fs, "DATA/Config/INPUT.MAP", 21, &ref), 0u);
  EXPECT_EQ(ref.size, 3u);
  EXPECT_EQ(ref.directory, 0u);
  char buf[8] = {0};
  uint64_t done = 0;
  ASSERT_EQ(xiso_read(img.fs, &ref, 0, buf, 3, &done), 0u);
  EXPECT_EQ(std::string(buf, 3), "map");
  // Offset 3 is the end of this 3-byte file: one byte from there is out of range, while a read of
  // zero bytes at the same place succeeds.
  EXPECT_EQ(kind_of(xiso_read(img.fs, &ref, 3, buf, 1, &done)), XISO_OUT_OF_RANGE);
  EXPECT_EQ(xiso_read(img.fs, &ref, 3, buf, 0, &done), 0u);
  // The destination is the reference itself, so the read would overwrite its own input. The
  // overlap is refused as a bad argument, although 8 bytes also exceed the file.
  EXPECT_EQ(kind_of(xiso_read(img.fs, &ref, 0, &ref, 8, &done)), XISO_BAD_ARGUMENT);
  // A path whose length runs past the end of the address space is refused unread.
  EXPECT_EQ(kind_of(xiso_lookup(img.fs, "a", UINT64_MAX, &ref)), XISO_BAD_ARGUMENT);

  ASSERT_EQ(xiso_lookup(img.fs, "data/big.bin", 12, &ref), 0u);
  std::vector<uint8_t> big(5000), want(5000);
  ASSERT_EQ(xiso_read(img.fs, &ref, 0, big.data(), 5000, &done), 0u);
  // The expected bytes are generated again with seed 3 from position 0, the seed given to the
  // builder in small_disc.
  xiso_generated_bytes(3, 0, want.data(), want.size());
  EXPECT_EQ(big, want);

  XisoEntryRef dir_ref;
  ASSERT_EQ(xiso_lookup(img.fs, "data/config", 11, &dir_ref), 0u);
  EXPECT_EQ(dir_ref.directory, 1u);
  // A folder's reference is refused by a read even when zero bytes are asked for, with the same
  // kind as an outdated reference.
  EXPECT_EQ(kind_of(xiso_read(img.fs, &dir_ref, 0, buf, 0, &done)), XISO_STALE_REFERENCE);

  // Paths are not normalized: leading, trailing and doubled separators, dot components and
  // backslashes are malformed. A well-formed path that names nothing gives XISO_NOT_FOUND instead.
  const char* refused[] = {"/data", "data/", "data//x", "./x", "a/../b", "data\\config", ""};
  for (const char* p : refused)
    EXPECT_EQ(kind_of(xiso_lookup(img.fs, p, strlen(p), &ref)), XISO_MALFORMED) << p;
  EXPECT_EQ(kind_of(xiso_lookup(img.fs, "data/nothing", 12, &ref)), XISO_NOT_FOUND);
  EXPECT_EQ(kind_of(xiso_lookup(img.fs, "zzz", 3, &ref)), XISO_NOT_FOUND);

  // A reference from before a close and reopen belongs to the old filesystem.
  ASSERT_EQ(xiso_lookup(img.fs, "b.txt", 5, &ref), 0u);
  // Closing the filesystem leaves img.source usable, so the next line can open the same image
  // again without reopening the file.
  ASSERT_EQ(xiso_close(&img.fs), 0u);
  ASSERT_EQ(xiso_open(&img.fs, img.source), 0u);
  EXPECT_EQ(kind_of(xiso_read(img.fs, &ref, 0, buf, 1, &done)), XISO_STALE_REFERENCE);
}

// The same image must open when it starts at a later offset in the file, and must be refused when
// two starting offsets both fit.
TEST(XisoImage, VolumeBases) {
  TempDir dir("media");
  std::vector<uint8_t> image;
  std::vector<XisoInputFile> files = small_disc();
  // The memcpy below writes up to 0xFD90 + 0x10000 + 2048 = 132496 bytes into the image, so the
  // image must be at least that long.
  XisoInputFile pad;
  pad.path = "pad.bin";
  pad.generated_size = 80000;  // room for a second descriptor at 0xFD90
  files.push_back(pad);
  ASSERT_TRUE(xiso_build(files, XisoBuildOptions(), &image));
  // The second base puts 387 MiB in front of the image, which is why the file is written sparse.
  // img leaves scope at the end of each round, before the next one rewrites shifted.iso.
  for (uint64_t base : {0xFD90ull, 0x18300000ull}) {
    OpenedImage img(write_at(dir, "shifted.iso", image, base));
    ASSERT_EQ(img.open_result, 0u) << base;
    uint32_t count;
    uint64_t got_base, root;
    uint32_t root_size;
    MediaDescription desc;
    xiso_catalog_info(img.fs, &count, &got_base, &root, &root_size, &desc);
    EXPECT_EQ(got_base, base);
    XisoEntryRef ref;
    // The image bytes are the same at both bases, so the sector numbers inside them still count
    // from the volume's start. Finding and reading the file shows that the base is added to them.
    ASSERT_EQ(xiso_lookup(img.fs, "A.txt", 5, &ref), 0u);
    char buf[2];
    uint64_t done;
    ASSERT_EQ(xiso_read(img.fs, &ref, 0, buf, 2, &done), 0u);
    EXPECT_EQ(std::string(buf, 2), "ay");
  }
  // The descriptor found at two candidate bases is ambiguous.
  std::vector<uint8_t> twice = image;
  // A descriptor lies 0x10000 after its base. The original at 0x10000 fits base 0, and this copy
  // at 0x1FD90 fits base 0xFD90.
  memcpy(twice.data() + 0xFD90 + 0x10000, image.data() + 0x10000, 2048);
  OpenedImage img(dir.write("twice.iso", twice));
  EXPECT_EQ(kind_of(img.open_result), XISO_MALFORMED);
}

TEST(XisoImage, MalformedImagesAreRefused) {
  // input changes the files or options before the build, and damage changes the finished bytes at
  // offsets taken from the layout. A kind of 0 means that the image must open.
  struct Case {
    const char* name;
    std::function<void(std::vector<XisoInputFile>*, XisoBuildOptions*)> input;
    std::function<void(std::vector<uint8_t>*, XisoLayout&)> damage;
    uint32_t kind;
  };
  auto nop_in = [](std::vector<XisoInputFile>*, XisoBuildOptions*) {};
  auto nop = [](std::vector<uint8_t>*, XisoLayout&) {};
  // A file below that many nested folders.
  auto deep = [](int levels) {
    // levels is captured by value because the returned function runs after deep has ended. deep(2)
    // would add "d/d/leaf". The cases below set the limit: 128 folders above the leaf open, 129
    // and 130 are refused.
    return [levels](std::vector<XisoInputFile>* f, XisoBuildOptions*) {
      std::string p;
      for (int i = 0; i < levels; ++i) p += "d/";
      f->push_back(file((p + "leaf").c_str(), "x"));
    };
  };
  Case cases[] = {
      {"truncated before the descriptor", nop_in, [](std::vector<uint8_t>* b, XisoLayout&) { b->resize(0x10400); },
       XISO_MALFORMED},
      {"bad leading magic", nop_in, [](std::vector<uint8_t>* b, XisoLayout& l) { (*b)[l.descriptor_offset] = 'm'; },
       XISO_MALFORMED},
      {"bad trailing magic", nop_in,
       [](std::vector<uint8_t>* b, XisoLayout& l) { (*b)[l.descriptor_offset + 0x7EC + 3] = 'x'; }, XISO_MALFORMED},
      {"root table beyond the image", nop_in,
       [](std::vector<uint8_t>* b, XisoLayout& l) { store_le32(b->data() + l.descriptor_offset + 20, 0x100000); },
       XISO_MALFORMED},
      {"file data beyond the image", nop_in,
       [](std::vector<uint8_t>* b, XisoLayout& l) { store_le32(b->data() + l.entry_offset["b.txt"] + 8, 0x7FFFFFFF); },
       XISO_MALFORMED},
      {"child offset outside the table", nop_in,
       [](std::vector<uint8_t>* b, XisoLayout& l) { store_le16(b->data() + l.table_offset[""], 0x4000); }, XISO_MALFORMED},
      {"entry looping to itself", nop_in,
       [](std::vector<uint8_t>* b, XisoLayout& l) {
         // Child links count 4-byte units from the start of the table, so an entry 24 bytes into
         // it would refer to itself as 6. The second link is cleared, which leaves the loop as the
         // one link to follow.
         uint64_t e = l.entry_offset["data/config/input2.map"];
         store_le16(b->data() + e, (uint16_t)((e - l.table_offset["data/config"]) / 4));
         store_le16(b->data() + e + 2, 0);
       },
       XISO_MALFORMED},
      {"subdirectory pointing back at the root table", nop_in,
       [](std::vector<uint8_t>* b, XisoLayout& l) {
         // A folder entry holds its table's sector at +4 and the size in bytes at +8. Both are
         // replaced, so the entry describes the root table exactly and the fault is the cycle, not
         // a bad size.
         store_le32(b->data() + l.entry_offset["data/config"] + 4, (uint32_t)(l.table_offset[""] / 2048));
         store_le32(b->data() + l.entry_offset["data/config"] + 8, l.table_size[""]);
       },
       XISO_MALFORMED},
      {"two folders sharing one table",
       [](std::vector<XisoInputFile>* f, XisoBuildOptions*) { f->push_back(file("other/x.bin", "x")); },
       [](std::vector<uint8_t>* b, XisoLayout& l) {
         // No cycle arises here: "other" and "data/config" are separate folders that now name one
         // table. Sharing alone is enough for a refusal.
         store_le32(b->data() + l.entry_offset["other"] + 4, (uint32_t)(l.table_offset["data/config"] / 2048));
         store_le32(b->data() + l.entry_offset["other"] + 8, l.table_size["data/config"]);
       },
       XISO_MALFORMED},
      {"names that differ only in case",
       [](std::vector<XisoInputFile>* f, XisoBuildOptions*) { f->push_back(file("a.TXT", "x")); }, nop,
       XISO_MALFORMED},
      {"entry crossing a sector boundary",
       [](std::vector<XisoInputFile>* f, XisoBuildOptions* o) {
         // An entry is 14 bytes plus its name, rounded up to 4, so each of these takes 28 bytes.
         // Ninety need 2520 bytes, more than a 2048-byte sector; packed without a gap, the 74th
         // starts at 2044 and crosses the boundary.
         for (int i = 0; i < 90; ++i) f->push_back(file(("many/name_number_" + std::to_string(i)).c_str(), "x"));
         o->pack_entries_across_sectors = true;
       },
       nop, XISO_MALFORMED},
      {"13-byte directory table", nop_in,
       [](std::vector<uint8_t>* b, XisoLayout& l) { store_le32(b->data() + l.entry_offset["data/config"] + 8, 13); },
       XISO_MALFORMED},
      {"dot name", nop_in,
       [](std::vector<uint8_t>* b, XisoLayout& l) {
         // The name's length is the byte at +13 and the name starts at +14, so these two writes
         // turn "b.txt" into a single dot.
         uint64_t e = l.entry_offset["b.txt"];
         (*b)[e + 13] = 1;
         (*b)[e + 14] = '.';
       },
       XISO_MALFORMED},
      {"backslash in a name", nop_in,
       [](std::vector<uint8_t>* b, XisoLayout& l) { (*b)[l.entry_offset["b.txt"] + 15] = '\\'; }, XISO_MALFORMED},
      {"129 folders deep", deep(129), nop, XISO_MALFORMED},
      {"128 folders deep", deep(128), nop, 0},
      {"deeper than 128 levels", deep(130), nop, XISO_MALFORMED},
      {"an empty root folder opens with nothing in it", nop_in,
       [](std::vector<uint8_t>* b, XisoLayout& l) { memset(b->data() + l.table_offset[""], 0xFF, l.table_size[""]); },
       0},
      {"table of 0xFF bytes is an empty folder", nop_in,
       [](std::vector<uint8_t>* b, XisoLayout& l) {
         // A table filled with 0xFF still has its size and place but holds no entries. The folder
         // is then empty, which is valid and not damage.
         memset(b->data() + l.table_offset["data/config"], 0xFF, l.table_size["data/config"]);
       },
       0},
  };
  TempDir dir("media");
  for (const Case& c : cases) {
    // Files and options start afresh for each case, so one case's edits do not reach the next.
    std::vector<XisoInputFile> files = small_disc();
    XisoBuildOptions options;
    c.input(&files, &options);
    std::vector<uint8_t> image;
    XisoLayout layout;
    // The builder must accept even the inputs that break a rule, such as names differing only in
    // case. The refusal is then the reader's own.
    ASSERT_TRUE(xiso_build(files, options, &image, &layout)) << c.name;
    c.damage(&image, layout);
    OpenedImage img(dir.write("bad.iso", image));
    EXPECT_EQ(kind_of(img.open_result), c.kind) << c.name;
  }
}

// Open handles keep the filesystem from closing, and a handle can be closed once, through the
// variable it was opened into.
TEST(XisoImage, LeasesKeepTheFilesystemOpen) {
  TempDir dir("media");
  std::vector<uint8_t> image;
  ASSERT_TRUE(xiso_build(small_disc(), XisoBuildOptions(), &image));
  OpenedImage img(dir.write("disc.iso", image));
  ASSERT_EQ(img.open_result, 0u);
  XisoHandle* lease = nullptr;
  ASSERT_EQ(xiso_handle_open(img.fs, nullptr, &lease), 0u);
  // lease already holds a handle, and opening into it again is refused, so a live handle is not
  // overwritten and lost.
  EXPECT_EQ(kind_of(xiso_handle_open(img.fs, nullptr, &lease)), XISO_BAD_ARGUMENT);
  // The close goes through a copy of the pointer. A refused close must leave that copy as it was,
  // and img.fs stays usable for the rest of the test.
  XisoFilesystem* fs = img.fs;
  EXPECT_EQ(kind_of(xiso_close(&fs)), XISO_LEASES_HELD);
  EXPECT_EQ(fs, img.fs);
  XisoEntryRef ref;
  ASSERT_EQ(xiso_lookup(img.fs, "data", 4, &ref), 0u);
  XisoHandle* second = nullptr;
  EXPECT_EQ(kind_of(xiso_handle_open(img.fs, &ref, &second)), XISO_STALE_REFERENCE);  // a directory
  ASSERT_EQ(xiso_lookup(img.fs, "b.txt", 5, &ref), 0u);
  ASSERT_EQ(xiso_handle_open(img.fs, &ref, &second), 0u);
  // alias has the same value as lease but is another variable, and closing through it is refused.
  // The handle stays open, as the next close of lease shows.
  XisoHandle* alias = lease;
  EXPECT_EQ(kind_of(xiso_handle_close(img.fs, &alias)), XISO_STALE_REFERENCE);
  // Both handles are given back before img leaves scope, since a filesystem with leases held
  // refuses to close.
  EXPECT_EQ(xiso_handle_close(img.fs, &lease), 0u);
  EXPECT_EQ(xiso_handle_close(img.fs, &second), 0u);
  EXPECT_EQ(kind_of(xiso_handle_close(img.fs, &second)), XISO_STALE_REFERENCE);
}

TEST(XisoPackage, PathRulesAndOrder) {
  // Device names are refused in any component, in either case and with an extension. So are
  // components that end in a dot or space, empty components and the characters ':' and '?'.
  const char* refused[] = {"aux.txt", "dir/Com1", "x/ends.", "x/ends ", "a//b", "/a", "a:b", "q?", "NUL", "lpt9.x"};
  // These come close to a device name without being one: a number outside 1 to 9, a leading dot,
  // or a longer word.
  const char* accepted[] = {"com10", ".aux", "COM0", "data/config/input.map", "console"};
  for (const char* p : refused) EXPECT_FALSE(package_path_valid(p, strlen(p))) << p;
  for (const char* p : accepted) EXPECT_TRUE(package_path_valid(p, strlen(p))) << p;
  std::string deep;
  // Builds 128 components, 255 bytes in all, which pass; a 129th is refused. The last component
  // counts here, unlike the image cases, where a leaf may lie below 128 folders.
  for (int i = 0; i < 128; ++i) deep += i ? "/d" : "d";
  EXPECT_TRUE(package_path_valid(deep.c_str(), deep.size()));
  deep += "/d";
  EXPECT_FALSE(package_path_valid(deep.c_str(), deep.size()));
  // A prefix sorts first, and '.' sorts before '/'. Folder "a", file "a.txt" and child "a/b"
  // therefore come in that order, so a folder's children need not follow it directly.
  EXPECT_LT(xiso_name_compare("a", 1, "a.txt", 5), 0);
  EXPECT_LT(xiso_name_compare("a.txt", 5, "a/b", 3), 0);
  EXPECT_EQ(xiso_name_compare("ABC", 3, "abc", 3), 0);
  EXPECT_GT(xiso_name_compare("b", 1, "A", 1), 0);
}

TEST(XisoPackage, OpensAndRefusesMalformedPackages) {
  // The block's length must match the header word at +16: the case below that stores 639863, one
  // less, is refused.
  const std::vector<uint8_t> block(639864, 0x11);
  // The entries include the folders and are in catalog order: 0 is A.txt, 1 is b.txt, 2 is data
  // and 4 is data/config. The edits below rely on these positions.
  std::vector<PackageEntry> entries = package_entries_from_files(small_disc());
  TempDir dir("media");
  {
    OpenedImage img(dir.write("good.pak", package_build(block, entries)));
    ASSERT_EQ(img.open_result, 0u);
    uint32_t count;
    uint64_t base, root;
    uint32_t root_size;
    MediaDescription desc;
    xiso_catalog_info(img.fs, &count, &base, &root, &root_size, &desc);
    EXPECT_EQ(count, 8u);
    XisoEntryRef ref;
    // A package is served by the same catalog, lookup and read calls as a disc image.
    ASSERT_EQ(xiso_lookup(img.fs, "data/config/input2.map", 22, &ref), 0u);
    char buf[7];
    uint64_t done;
    ASSERT_EQ(xiso_read(img.fs, &ref, 0, buf, 7, &done), 0u);
    EXPECT_EQ(std::string(buf, 7), "map two");
  }
  // edit changes the entries before the package is built, so the header and digest match them and
  // an entry rule is what fails. damage changes the finished bytes without updating the digest.
  struct Case {
    const char* name;
    std::function<void(std::vector<PackageEntry>*)> edit;
    std::function<void(std::vector<uint8_t>*)> damage;
    uint32_t kind;
  };
  auto keep = [](std::vector<PackageEntry>*) {};
  auto none = [](std::vector<uint8_t>*) {};
  // Attribute bit 0x10 marks a folder; the files made here use 0x20.
  auto entry = [](const char* path, uint32_t attributes, const char* text) {
    PackageEntry e;
    e.path = path;
    e.attributes = attributes;
    e.contents.data.assign(text, text + strlen(text));
    return e;
  };
  Case cases[] = {
      {"trailing bytes", keep, [](std::vector<uint8_t>* p) { p->push_back(0); }, XISO_MALFORMED},
      {"contents cut short", keep, [](std::vector<uint8_t>* p) { p->pop_back(); }, XISO_MALFORMED},
      {"too many entries", keep, [](std::vector<uint8_t>* p) { store_le32(p->data() + 8, 250001); }, XISO_MALFORMED},
      {"no entries", keep, [](std::vector<uint8_t>* p) { store_le32(p->data() + 8, 0); }, XISO_MALFORMED},
      {"native table length", keep, [](std::vector<uint8_t>* p) { store_le32(p->data() + 16, 639863); }, XISO_MALFORMED},
      {"reserved word", keep, [](std::vector<uint8_t>* p) { store_le32(p->data() + 20, 1); }, XISO_MALFORMED},
      {"name table digest", keep, [](std::vector<uint8_t>* p) { (*p)[30] ^= 1; }, XISO_NAME_TABLE_DIGEST},
      {"name table longer than the file", keep, [](std::vector<uint8_t>* p) { store_le32(p->data() + 12, 0x3FFFFFF); },
       XISO_MALFORMED},
      {"truncated header region", keep, [](std::vector<uint8_t>* p) { p->resize(639952); }, XISO_MALFORMED},
      {"unsorted", [](std::vector<PackageEntry>* e) { std::swap((*e)[0], (*e)[1]); }, none, XISO_MALFORMED},
      {"duplicate in another case",
       [&](std::vector<PackageEntry>* e) { e->insert(e->begin() + 1, entry("a.TXT", 0x20, "z")); }, none,
       XISO_MALFORMED},
      {"missing parent", [](std::vector<PackageEntry>* e) { e->erase(e->begin() + 4); }, none, XISO_MALFORMED},
      {"attributes above 255", [](std::vector<PackageEntry>* e) { (*e)[0].attributes = 0x120; }, none, XISO_MALFORMED},
      {"device name", [&](std::vector<PackageEntry>* e) { e->push_back(entry("aux.txt", 0x20, "d")); }, none,
       XISO_MALFORMED},
      {"too deep",
       [&](std::vector<PackageEntry>* e) {
         std::string p;
         // Adds 128 nested folders and a file at depth 129. Each parent comes before its child and
         // "z" sorts after "data", so neither order nor a missing parent is at fault.
         for (int i = 0; i < 129; ++i) {
           p += i ? "/z" : "z";
           e->push_back(entry(p.c_str(), i == 128 ? 0x20 : 0x10, ""));
         }
       },
       none, XISO_MALFORMED},
      {"name table not used up", keep,
       [](std::vector<uint8_t>* p) {
         // The count at +8 drops from 8 to 7 while the name table keeps all eight records, so one
         // record is left over.
         store_le32(p->data() + 8, load_le32(p->data() + 8) - 1);
       },
       XISO_MALFORMED},
  };
  for (const Case& c : cases) {
    std::vector<PackageEntry> e = entries;
    c.edit(&e);
    std::vector<uint8_t> pkg = package_build(block, e);
    c.damage(&pkg);
    OpenedImage img(dir.write("bad.pak", pkg));
    EXPECT_EQ(kind_of(img.open_result), c.kind) << c.name;
  }
  // A directory entry with a non-zero size, digest fixed up.
  std::vector<uint8_t> pkg = package_build(block, entries);
  uint8_t* t = pkg.data() + PACKAGE_BUILDER_NAME_TABLE;
  uint32_t off = 0;
  // A record is 12 bytes plus its path. The first folder, "data", follows A.txt and b.txt, so off
  // ends at 2 * (12 + 5) = 34, and its size field is at +4 from there.
  for (const PackageEntry& e : entries) {
    if (e.attributes & 0x10) break;
    off += 12 + (uint32_t)e.path.size();
  }
  store_le32(t + off + 4, 1);
  // Without a new digest the open would stop at XISO_NAME_TABLE_DIGEST and the folder's size would
  // not be what is tested.
  package_refresh_name_digest(&pkg);
  OpenedImage img(dir.write("dirsize.pak", pkg));
  EXPECT_EQ(kind_of(img.open_result), XISO_MALFORMED);
}

// The catalog order on names that share long prefixes, differ only in case, end at the
// sort's 8-byte steps or are prefixes of one another: ascending by the folded comparison.
TEST(XisoImage, CatalogSortsFoldedNamesSharingLongPrefixes) {
  std::vector<XisoInputFile> files;
  // The stems are 7, 8, 9, 16, 17, 23, 24 and 25 characters long, around multiples of 8, plus a
  // few very short ones. The numbers added below then fall on both sides of a step.
  const char* stems[] = {"Shared_Prefix_Of_Assets", "shared_prefix_of_assetS_", "SHARED_PREFIX_OF_ASSETS_X",
                         "Shared_", "Shared_P", "Shared_Pr", "Shared_Prefix_Of", "shared_prefix_of_", "S", "s_", "Z"};
  uint32_t seed = 7;
  for (const char* stem : stems)
    for (int k = 0; k < 40; ++k) {
      // Unsigned arithmetic wraps, and the start value is fixed, so every run produces the same
      // names.
      seed = seed * 1103515245u + 12345u;
      std::string name = std::string(stem) + std::to_string(seed % 1000);
      if (k % 3 == 0) name += (seed & 0x100) ? "_Tail_Beyond_Sixteen" : "_tail";
      bool taken = false;
      // Names equal under folding are dropped, because an image that holds both is refused on
      // opening.
      for (const XisoInputFile& f : files) taken = taken || xiso_name_compare(f.path.data(), f.path.size(), name.data(), name.size()) == 0;
      if (!taken) files.push_back(file(name.c_str(), "x"));
    }
  TempDir dir("media");
  std::vector<uint8_t> image;
  XisoLayout layout;
  ASSERT_TRUE(xiso_build(files, XisoBuildOptions(), &image, &layout));
  OpenedImage img(dir.write("names.iso", image));
  ASSERT_EQ(img.open_result, 0u);
  uint32_t count = 0;
  uint64_t base = 0, root = 0;
  uint32_t root_size = 0;
  MediaDescription desc;
  ASSERT_EQ(xiso_catalog_info(img.fs, &count, &base, &root, &root_size, &desc), 0);
  // All files lie in the root and no folders are added, so the count equals the number of files.
  ASSERT_EQ(count, files.size());
  for (uint32_t i = 1; i < count; ++i) {
    std::string a = path_of(img.fs, i - 1), b = path_of(img.fs, i);
    // The strict comparison also rules out equal neighbours. Checking neighbours is enough, as the
    // order carries over from pair to pair.
    EXPECT_LT(xiso_name_compare(a.data(), a.size(), b.data(), b.size()), 0) << a << " / " << b;
  }
}
