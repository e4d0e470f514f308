#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "files/archive_index.h"
#include "files/shared_buffer.h"
#include "host/common/bytes.h"
#include "host/common/status.h"
#include "tests/support/big_builder.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string text(const ArchiveNode* n) { return std::string((const char*)n->data, n->size); }

// Builds an index over a copy of the bytes (kept alive by the caller).
int build(const Bytes& blob, ArchiveIndex** index) { return archive_index_build(index, blob.data(), blob.size()); }

std::vector<BigMember> three() {
  return {big_member("data/a.txt", "alpha"), big_member("B.TXT", "bravo!"), big_member("empty", "")};
}

}  // namespace

TEST(ArchiveIndex, EveryVariantReadsBackByteForByte) {
  struct Case {
    BigOptions options;
    bool sizes;  // members carry their sizes
  };
  std::vector<Case> cases;
  for (uint8_t v : {(uint8_t)'F', (uint8_t)'4', (uint8_t)'z', (uint8_t)'0', (uint8_t)'1', (uint8_t)'2', (uint8_t)'3', (uint8_t)0x7F}) {
    for (bool trailer : {false, true}) {
      Case c;
      c.options.variant = v;
      c.options.trailer = trailer;
      c.options.align = v == '1' ? 1 : 7;
      c.sizes = v != '0';
      cases.push_back(c);
    }
  }
  for (bool trailer : {false, true}) {
    Case c;
    c.options.compact = true;
    c.options.trailer = trailer;
    c.sizes = true;
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    std::vector<BigMember> members = three();
    Bytes blob = big_build(members, c.options);
    ArchiveLayout l;
    ASSERT_EQ(archive_header_probe(blob.data(), blob.size(), &l), 1);
    ArchiveIndex* index = nullptr;
    ASSERT_EQ(build(blob, &index), 0) << c.options.variant;
    ArchiveNode* root = archive_index_root(index);
    EXPECT_EQ(root->is_archive, 1);
    ASSERT_EQ(root->entry_count, 3u) << c.options.variant << c.options.trailer;
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_STREQ(root->entries[i].name, members[i].name.c_str());
      std::string want(members[i].data.begin(), members[i].data.end());
      EXPECT_EQ(text(root->entries[i].node), c.sizes ? want : "") << c.options.variant;
      EXPECT_EQ(root->entries[i].node->is_archive, 0);
    }
    archive_index_release(&index);
    EXPECT_EQ(index, nullptr);
  }
}

TEST(ArchiveIndex, NestedArchivesAreFollowedWithoutCopying) {
  BigOptions compact;
  compact.compact = true;
  Bytes inner = big_build({big_member("leaf", "deep bytes")}, compact);
  Bytes middle = big_build({big_member("x", "plain"), big_member("inner.big", inner)});
  BigOptions v3;
  v3.variant = '3';
  v3.trailer = true;
  Bytes outer = big_build({big_member("middle.big", middle), big_member("z", "zz")}, v3);
  ArchiveIndex* index = nullptr;
  ASSERT_EQ(build(outer, &index), 0);
  ArchiveNode* root = archive_index_root(index);
  ASSERT_EQ(root->entry_count, 2u);
  ArchiveNode* m = root->entries[0].node;
  ASSERT_EQ(m->is_archive, 1);
  ASSERT_EQ(m->entry_count, 2u);
  ArchiveNode* in = m->entries[1].node;
  ASSERT_EQ(in->is_archive, 1);
  ASSERT_EQ(in->entry_count, 1u);
  EXPECT_EQ(text(in->entries[0].node), "deep bytes");
  EXPECT_GE(in->entries[0].node->data, outer.data());
  EXPECT_LT(in->entries[0].node->data, outer.data() + outer.size());
  EXPECT_EQ(root->entries[1].node->is_archive, 0);
  archive_index_release(&index);
}

TEST(ArchiveIndex, EmptyArchivesAndPlainBlobs) {
  Bytes empty = big_build({});
  BigOptions t;
  t.trailer = true;
  Bytes empty_trailer = big_build({}, t);
  EXPECT_EQ(empty.size(), 16u);
  EXPECT_EQ(empty_trailer.size(), 24u);
  Bytes zero_end = big_build({big_member("a", "b")});
  memset(&zero_end[12], 0, 4);  // a directory end of 0 is not an archive
  struct Case {
    Bytes blob;
    int archive;
  } cases[] = {{empty, 1}, {empty_trailer, 1}, {zero_end, 0}, {{'B'}, 0}, {{'X', 'I', 'G', 'F'}, 0},
               {{}, 0}, {{0xC0}, 0}};
  for (const Case& c : cases) {
    ArchiveIndex* index = nullptr;
    ASSERT_EQ(archive_index_build(&index, c.blob.empty() ? nullptr : c.blob.data(), c.blob.size()), 0);
    ArchiveNode* root = archive_index_root(index);
    EXPECT_EQ(root->is_archive, c.archive);
    EXPECT_EQ(root->entry_count, 0u);
    EXPECT_EQ(root->entries, nullptr);
    EXPECT_EQ(root->size, c.blob.size());
    archive_index_release(&index);
  }
}

TEST(ArchiveIndex, HeaderProbeRefusals) {
  Bytes good = big_build(three());
  auto with = [&](size_t at, uint8_t v) {
    Bytes b = good;
    b[at] = v;
    return b;
  };
  Bytes past_end = good;
  past_end[15] = (uint8_t)(good.size() + 1);
  past_end[14] = 0;
  Bytes below_start = good;
  memset(&below_start[12], 0, 3);
  below_start[15] = 15;
  struct Case {
    const char* what;
    Bytes blob;
    int want;
  } cases[] = {
      {"long form cut short", Bytes(good.begin(), good.begin() + 15), -22},
      {"compact cut short", {0xC0, 0xFB, 0, 2, 0}, -22},
      {"variant 0x80", with(3, 0x80), -129},
      {"variant 0x2F", with(3, 0x2F), -129},
      {"end past the data", past_end, -22},
      {"end before the start", below_start, -22},
      {"compact end before its start", {0xC0, 0xFB, 0, 1, 0, 0, 0}, -22},
      {"trailer eats the directory", {0xC0, 0xFB, 0, 9, 0, 'L', '1', '2', '3', 0, 0, 0, 0}, -22},
  };
  for (const Case& c : cases) {
    ArchiveLayout l;
    EXPECT_EQ(archive_header_probe(c.blob.data(), c.blob.size(), &l), c.want) << c.what;
    ArchiveIndex* index = nullptr;
    EXPECT_EQ(build(c.blob, &index), -c.want) << c.what;
    EXPECT_EQ(index, nullptr);
  }
}

TEST(ArchiveIndex, MalformedDirectoriesFailTheWholeIndex) {
  auto bad = [](std::vector<BigMember> m, BigOptions o = BigOptions()) { return big_build(m, o); };
  BigMember no_nul = big_member("name", "data");
  no_nul.no_nul = true;
  BigMember past = big_member("p", "data");
  past.size = 1000;
  BigMember tail = big_member("t", "data");  // smaller than the archive, but ends past it
  tail.size = 30;
  BigMember off = big_member("o", "data");
  off.offset = 100000;
  Bytes nested_short = big_build({big_member("a", "b")});
  nested_short.resize(15);  // a member that starts like an archive but is cut short
  Bytes inner_bad_variant = big_build({big_member("a", "b")});
  inner_bad_variant[3] = 0x90;
  // A member exactly as large as its parent: the entry covers the whole archive.
  BigMember whole = big_member("self", "");
  whole.offset = 0;
  Bytes self_blob = bad({whole});
  uint32_t n = (uint32_t)self_blob.size();
  store_be(&self_blob[20], n, 4);
  struct Case {
    const char* what;
    Bytes blob;
    int want;
  } cases[] = {
      {"name without NUL", bad({big_member("a", "x"), no_nul}), ZARN_EINVAL},
      {"size past the end", bad({past}), ZARN_EINVAL},
      {"offset past the end", bad({off}), ZARN_EINVAL},
      {"entry cut inside its fields", bad({big_member("a", "b")}), ZARN_EINVAL},
      {"nested header cut short", bad({big_member("n.big", nested_short)}), ZARN_EINVAL},
      {"nested bad variant", bad({big_member("n.big", inner_bad_variant)}), ZARN_ENOTSUP},
      {"nested as large as the parent", self_blob, ZARN_ELOOP},
      {"member running past the end", bad({tail}), ZARN_EINVAL},
  };
  // Cut the directory of the fourth case so that only the offset field remains.
  Bytes& cut = cases[3].blob;
  cut[15] = 16 + 6;
  for (const Case& c : cases) {
    ArchiveIndex* index = nullptr;
    EXPECT_EQ(build(c.blob, &index), c.want) << c.what;
    EXPECT_EQ(index, nullptr);
  }
}

TEST(ArchiveIndex, AliasedDirectoriesCannotGrowTheTree) {
  // Each level holds two entries for the same nested archive, one byte smaller each time:
  // 2^depth nodes from a blob of a few hundred bytes.
  Bytes blob(400, 0);
  // Compact levels at offsets 0, 20, 40, ...: each is an archive of two entries pointing at
  // the next level (offset 20 from its own start), all ending at the blob's end.
  for (size_t k = 0; k < 10; ++k) {
    size_t at = k * 20;
    uint8_t* p = &blob[at];
    p[0] = 0xC0;
    p[1] = 0xFB;
    p[2] = 0;
    p[3] = 6 + 14 - 4;
    for (int e = 0; e < 2; ++e) {
      uint8_t* q = p + 6 + e * 7;
      uint32_t size = (uint32_t)(blob.size() - at - 20);
      q[0] = 0;
      q[1] = 0;
      q[2] = 20;
      q[3] = (uint8_t)(size >> 16);
      q[4] = (uint8_t)(size >> 8);
      q[5] = (uint8_t)size;
      q[6] = 0;
    }
  }
  // Ten levels of two aliases each: a walk of 2046 entries through a blob of 400 bytes.
  ArchiveIndex* index = nullptr;
  EXPECT_EQ(build(blob, &index), ZARN_EINVAL);
  EXPECT_EQ(index, nullptr);
}

// Levels of a compact archive at 0, 20, 40, ...: each holds two entries for the same nested
// archive (the next level), all ending at the blob's end; the last level's members are zeros.
// A walk of the tree visits 2^(levels + 1) - 2 entries.
Bytes aliased_levels(size_t levels, size_t size) {
  Bytes blob(size, 0);
  for (size_t k = 0; k < levels; ++k) {
    size_t at = k * 20;
    uint8_t* p = &blob[at];
    p[0] = 0xC0;
    p[1] = 0xFB;
    p[2] = 0;
    p[3] = 6 + 14 - 4;
    for (int e = 0; e < 2; ++e) {
      uint8_t* q = p + 6 + e * 7;
      store_be(q, 20, 3);
      store_be(q + 3, blob.size() - at - 20, 3);
      q[6] = 0;
    }
  }
  return blob;
}

TEST(ArchiveIndex, EntriesSharingAMemberOpenAndShareTheirDirectory) {
  BigOptions compact;
  compact.compact = true;
  BigLayout il;
  Bytes inner = big_build({big_member("leaf", "deep bytes"), big_member("two", "22")}, compact, &il);
  std::vector<BigMember> members = {big_member("a.big", inner), big_member("b.big", ""), big_member("c.big", ""),
                                    big_member("alias", ""), big_member("tail", "0123456789")};
  BigLayout l;
  big_build(members, BigOptions(), &l);
  // b: the same member; c: the same bytes read 5 bytes longer; alias: the leaf of a, seen from
  // the outer archive.
  members[1].offset = members[2].offset = (int64_t)l.data_offset[0];
  members[1].size = (int64_t)inner.size();
  members[2].size = (int64_t)inner.size() + 5;
  members[3].offset = (int64_t)(l.data_offset[0] + il.data_offset[0]);
  members[3].size = 10;
  Bytes blob = big_build(members);
  ArchiveIndex* index = nullptr;
  ASSERT_EQ(build(blob, &index), 0);
  ArchiveNode* root = archive_index_root(index);
  ASSERT_EQ(root->entry_count, 5u);
  ArchiveNode* a = root->entries[0].node;
  ArchiveNode* b = root->entries[1].node;
  ArchiveNode* c = root->entries[2].node;
  for (ArchiveNode* n : {a, b, c}) {
    ASSERT_EQ(n->is_archive, 1);
    ASSERT_EQ(n->entry_count, 2u);
    EXPECT_EQ(n->entries, a->entries);  // indexed once
    EXPECT_EQ(text(n->entries[0].node), "deep bytes");
    EXPECT_STREQ(n->entries[1].name, "two");
  }
  EXPECT_EQ(b->size, inner.size());
  EXPECT_EQ(c->size, inner.size() + 5);  // each entry keeps its own size
  EXPECT_EQ(text(root->entries[3].node), "deep bytes");
  archive_index_release(&index);

  // Shared bytes at a size that no longer holds them fail as they would alone: a member past
  // the end (the first entry is indexed last, after the others shared its bytes), and an
  // archive holding itself at its own size.
  members[0].size = (int64_t)inner.size() - 1;
  EXPECT_EQ(build(big_build(members), &index), ZARN_EINVAL);
  EXPECT_EQ(index, nullptr);
  BigMember self = big_member("self", "");
  self.offset = 0;
  self.size = 60;
  BigMember pad = big_member("pad", std::string(40, 'p'));
  pad.size = 19;  // ends at 60, inside the smaller self
  Bytes self_blob = big_build({self, pad});
  EXPECT_EQ(build(self_blob, &index), ZARN_ELOOP);
  EXPECT_EQ(index, nullptr);
}

TEST(ArchiveIndex, AWalkOfSharedLevelsVisitsNoMoreEntriesThanTheBlobHasBytes) {
  ArchiveIndex* index = nullptr;
  ASSERT_EQ(build(aliased_levels(10, 2046), &index), 0);  // a walk of exactly 2046 entries
  ArchiveNode* root = archive_index_root(index);
  ArchiveNode* level = root;
  for (int k = 0; k < 10; ++k) {
    ASSERT_EQ(level->entry_count, 2u) << k;
    EXPECT_EQ(level->entries[0].node->entries, level->entries[1].node->entries) << k;
    level = level->entries[0].node;
  }
  EXPECT_EQ(level->is_archive, 0);
  archive_index_release(&index);
  EXPECT_EQ(build(aliased_levels(10, 2045), &index), ZARN_EINVAL);
  EXPECT_EQ(index, nullptr);
  // Sixty shared levels index in a moment, and are refused for the walk they would need.
  EXPECT_EQ(build(aliased_levels(60, 4000), &index), ZARN_EINVAL);
  EXPECT_EQ(index, nullptr);
}

TEST(ArchiveIndex, DistinctDirectoriesThatOverlapCountEachTheirBytes) {
  // A compact root whose second entry's name holds the header of a compact archive N at 19;
  // N's directory runs through the root's own (zero entries read the same from any start).
  // Directories: root 300 bytes, N 259 bytes.
  auto blob_of = [](size_t size) {
    Bytes b(size, 0);
    const uint8_t head[] = {0xC0, 0xFB, 0x01, 0x2E, 0, 0,   // root: directory end 306
                            0, 0, 19, 0, 0x01, 0x1F, 0,     // N: offset 19, 287 bytes
                            0, 0, 0, 0, 0, 0,               // a member of 0 bytes, named:
                            0xC0, 0xFB, 0x01, 0x05, 'x', 'y'};  // N's header, end 261 + 4
    memcpy(b.data(), head, sizeof head);
    return b;
  };
  ArchiveIndex* index = nullptr;
  ASSERT_EQ(build(blob_of(559), &index), 0);
  ArchiveNode* root = archive_index_root(index);
  ASSERT_EQ(root->entry_count, 42u);
  ASSERT_EQ(root->entries[0].node->is_archive, 1);
  EXPECT_EQ(root->entries[0].node->entry_count, 37u);
  archive_index_release(&index);
  EXPECT_EQ(build(blob_of(558), &index), ZARN_EINVAL);
  EXPECT_EQ(index, nullptr);
}

TEST(ArchiveIndex, TrailersStartWithALetterOfEitherCaseAndThreeDigits) {
  struct Case {
    uint8_t letter;
    int digit_at;  // 1..3: that digit replaced by digit_by
    uint8_t digit_by;
    bool trailer;
  } cases[] = {
      {'L', 0, 0, true},   {'A', 0, 0, true},   {'Z', 0, 0, true},  {'a', 0, 0, true},
      {'l', 0, 0, true},   {'z', 0, 0, true},   {'@', 0, 0, false}, {'[', 0, 0, false},
      {'`', 0, 0, false},  {'{', 0, 0, false},  {'7', 0, 0, false}, {'L', 1, '0', true},
      {'L', 3, '9', true}, {'L', 1, '/', false}, {'L', 2, ':', false}, {'L', 3, 'a', false},
  };
  for (const Case& c : cases) {
    BigOptions o;
    o.trailer = true;
    o.trailer_letter = c.letter;
    BigLayout layout;
    Bytes blob = big_build(three(), o, &layout);
    if (c.digit_at) blob[layout.directory_end - 8 + c.digit_at] = c.digit_by;
    ArchiveLayout l;
    ASSERT_EQ(archive_header_probe(blob.data(), blob.size(), &l), 1) << c.letter << c.digit_at;
    EXPECT_EQ(l.directory_end, layout.directory_end - (c.trailer ? 8 : 0)) << c.letter << c.digit_at;
    ArchiveIndex* index = nullptr;
    // Read as directory, the eight bytes name a member far past the end.
    EXPECT_EQ(build(blob, &index), c.trailer ? 0 : ZARN_EINVAL) << c.letter << c.digit_at;
    if (index) {
      EXPECT_EQ(archive_index_root(index)->entry_count, 3u);
    }
    archive_index_release(&index);
  }
}

TEST(ArchiveIndex, OwnedAndSharedBuffersAndReferences) {
  Bytes blob = big_build(three());
  uint8_t* heap = (uint8_t*)malloc(blob.size());
  memcpy(heap, blob.data(), blob.size());
  ArchiveIndex* index = nullptr;
  EXPECT_EQ(archive_index_open(nullptr, &heap, blob.size()), ZARN_EINVAL);
  uint8_t* none = nullptr;
  EXPECT_EQ(archive_index_open(&index, &none, 4), ZARN_EINVAL);
  ASSERT_EQ(archive_index_open(&index, &heap, blob.size()), 0);
  EXPECT_EQ(heap, nullptr);
  EXPECT_EQ(archive_index_open(&index, &heap, 1), ZARN_EINVAL);  // occupied slot
  EXPECT_EQ(archive_index_retain(index), 0);
  ArchiveIndex* second = index;
  archive_index_release(&second);
  EXPECT_EQ(text(index->root->entries[0].node), "alpha");
  index->references.store(UINT64_MAX);
  EXPECT_EQ(archive_index_retain(index), ZARN_EOVERFLOW);
  index->references.store(1);
  EXPECT_EQ(archive_index_retain(nullptr), ZARN_EINVAL);
  archive_index_release(&index);

  // A failed build leaves the heap buffer with the caller.
  Bytes broken = blob;
  broken[3] = 0x90;
  heap = (uint8_t*)malloc(broken.size());
  memcpy(heap, broken.data(), broken.size());
  EXPECT_EQ(archive_index_open(&index, &heap, broken.size()), ZARN_ENOTSUP);
  EXPECT_NE(heap, nullptr);
  free(heap);

  SharedBuffer* shared = shared_buffer_create(blob.size() + 10);
  ASSERT_NE(shared, nullptr);
  memset(shared_buffer_data(shared), 0, 10);  // a new buffer's bytes are not cleared
  memcpy(shared_buffer_data(shared) + 10, blob.data(), blob.size());
  EXPECT_EQ(archive_index_open_shared(&index, shared, 11, blob.size()), ZARN_ERANGE);
  EXPECT_EQ(archive_index_open_shared(&index, shared, UINT64_MAX, 2), ZARN_ERANGE);
  EXPECT_EQ(archive_index_open_shared(&index, shared, 0, 10), 0);  // zeros: a plain root
  EXPECT_EQ(shared->references.load(), 2u);
  archive_index_release(&index);
  EXPECT_EQ(shared->references.load(), 1u);
  memcpy(shared_buffer_data(shared) + 10 + 3, "\x90", 1);
  EXPECT_EQ(archive_index_open_shared(&index, shared, 10, blob.size()), ZARN_ENOTSUP);
  EXPECT_EQ(shared->references.load(), 1u);  // dropped again
  shared_buffer_data(shared)[13] = 'F';
  shared->references.store(UINT64_MAX);
  EXPECT_EQ(archive_index_open_shared(&index, shared, 10, blob.size()), ZARN_EOVERFLOW);
  EXPECT_FALSE(shared_buffer_retain(shared));
  shared->references.store(1);
  ASSERT_EQ(archive_index_open_shared(&index, shared, 10, blob.size()), 0);
  SharedBuffer* mine = shared;
  shared_buffer_release(&mine);  // the index keeps the bytes alive
  EXPECT_EQ(mine, nullptr);
  EXPECT_EQ(text(index->root->entries[1].node), "bravo!");
  archive_index_release(&index);
}

TEST(SharedBuffer, CountsAndLimits) {
  EXPECT_EQ(shared_buffer_create(UINT64_MAX - 15), nullptr);
  EXPECT_EQ(shared_buffer_data(nullptr), nullptr);
  EXPECT_EQ(shared_buffer_size(nullptr), 0u);
  EXPECT_FALSE(shared_buffer_retain(nullptr));
  SharedBuffer* b = shared_buffer_create(0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(shared_buffer_size(b), 0u);
  EXPECT_TRUE(shared_buffer_retain(b));
  SharedBuffer* c = b;
  shared_buffer_release(&c);
  EXPECT_EQ(c, nullptr);
  b->references.store(0);
  EXPECT_FALSE(shared_buffer_retain(b));
  b->references.store(1);
  shared_buffer_release(&b);
  shared_buffer_release(&b);  // empty slot: nothing
}
