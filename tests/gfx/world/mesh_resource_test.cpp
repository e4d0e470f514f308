/*
 * Checks the mesh resource layer from raw blobs up to a quad read out of a model. Blobs made by
 * the mesh writer are decoded into vertex streams, materials, part lists and part sets, then
 * damaged or cut short to show that a failed decode leaves its target empty. Streams are shared
 * through a bucket table: a part set's key leads to a node, the node to a bucket, and the bucket
 * holds one stream in each of its slots. Reference counts and pins decide when a stream may be
 * replaced or cleared, so the tests empty the buckets before closing the table and clear their
 * streams after that.
 */
#include "gfx/world/mesh_resource.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "game/actors/model_quad.h"
#include "game/actors/world_object.h"
#include "gfx/draw/draw_context.h"
#include "gfx/world/world_slots.h"
#include "host/platform/thread.h"
#include "tests/support/mesh_writer.h"

namespace {

TEST(MeshBuckets, KeysMapToBucketsBelow4096Only) {
  struct Case {
    uint32_t key;
    uint32_t bucket;
  };
  // The index is the low byte times 64 plus the second byte: 0x0101 gives 64 + 1 = 65, and 0x3F3F
  // gives 63 x 64 + 63 = 4095. A low byte of 0x40 already reaches 4096, so 0x0040 and 0x0140 both
  // yield MESH_BUCKETS, the value for no bucket.
  const Case cases[] = {{0x0000, 0},      {0x0101, 65},          {0x4000, 64},          {0x0040, MESH_BUCKETS},
                        {0x3F3F, 4095},   {0x0140, MESH_BUCKETS}, {0xFFFFFFFF, MESH_BUCKETS}, {0x003F, 4032}};
  for (const Case& c : cases) EXPECT_EQ(mesh_bucket_index(c.key), c.bucket) << std::hex << c.key;

  void* slot = nullptr;
  // With a null owner the table works without any renderer set up.
  ASSERT_TRUE(mesh_buckets_open(&slot, nullptr));
  MeshBucketTable* t = (MeshBucketTable*)slot;
  MeshKeyNode* none = mesh_bucket_node(t, 0x0040);
  ASSERT_NE(none, nullptr);
  // A key outside the bucket range still gets a node; only its bucket pointer is null, so callers
  // have to test that pointer and not just the node.
  EXPECT_EQ(none->bucket, nullptr);
  MeshKeyNode* n = mesh_bucket_node(t, 0x4000);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->bucket, &t->buckets[64]);
  EXPECT_EQ(mesh_bucket_node(t, 0x4000), n) << "a key has one node";
  MeshVertexStream s{};
  // Starts at 1 so that the check below proves the failing store wrote 0.
  int stored = 1;
  EXPECT_FALSE(mesh_bucket_store(t, 0x0040, &s, 0, &stored)) << "no bucket to store in";
  EXPECT_EQ(stored, 0);
  const MeshSource bucketless{none, 0};
  // Pinning a source that has no bucket succeeds, so a caller need not treat such keys as a
  // special case.
  EXPECT_TRUE(mesh_bucket_pin(&bucketless));
  EXPECT_TRUE(mesh_buckets_close(&slot));
  EXPECT_EQ(slot, nullptr);
}

TEST(MeshConversion, DivisorsRoundAndClamp) {
  struct Case {
    int32_t v, d;
    float want;
  };
  // The divisor is the largest positive value of the field, so the most negative one falls just
  // below -1 and is clamped: -32768 / 32767 becomes -1, as do -1024 / 1023 and -512 / 511.
  const Case cases[] = {{-32768, 32767, -1.0f}, {32767, 32767, 1.0f}, {1, 32767, 1.0f / 32767.0f},
                        {-1, 1023, -1.0f / 1023.0f}, {1023, 1023, 1.0f}, {-1024, 1023, -1.0f},
                        {-512, 511, -1.0f},        {100, 511, 100.0f / 511.0f}, {0, 255, 0.0f}};
  for (const Case& c : cases) EXPECT_EQ(mesh_unit_float(c.v, c.d), c.want) << c.v << "/" << c.d;

  struct Normal {
    uint32_t word;
    float want[7];
  };
  // One word is read in two ways. As a normal it holds signed fields of 11, 11 and 10 bits from
  // the low end: 0x7FF is -1 in the first, giving -1/1023. As a colour its four bytes are divided
  // by 255 and come out in the order third, second, lowest, highest: 0x3FF << 11 is 0x001FF800,
  // giving 31, 248, 0 and 0.
  const Normal normals[] = {
      {0x000007FFu, {-1.0f / 1023.0f, 0, 0, 0, 7.0f / 255.0f, 1.0f, 0}},
      {0x000003FFu, {1.0f, 0, 0, 0, 3.0f / 255.0f, 1.0f, 0}},
      {0x3FFu << 11, {0, 1.0f, 0, 31.0f / 255.0f, 248.0f / 255.0f, 0, 0}},
      {0x1FFu << 22, {0, 0, 1.0f, 192.0f / 255.0f, 0, 0, 127.0f / 255.0f}},
      {0x200u << 22, {0, 0, -1.0f, 0, 0, 0, 128.0f / 255.0f}},
  };
  for (const Normal& n : normals) {
    float out[7];
    mesh_normal_unpack(n.word, out);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(out[i], n.want[i]) << std::hex << n.word << " field " << i;
  }
}

TEST(MeshStreams, FullAndNormalOnlyBlobsDecode) {
  // Six values make two vertices of three components; the texture values below make two pairs.
  const std::vector<int16_t> pos = {-32768, 0, 32767, 16384, -16384, 1};
  const std::vector<uint32_t> nor = {0x000003FFu, 0x80FF00FFu};
  const std::vector<int16_t> uv = {32767, 0, -32767, 16};
  const std::vector<uint8_t> blob = mesh_full_stream_blob(pos, nor, uv, 0x1203);
  MeshVertexStream s{};
  ASSERT_EQ(mesh_stream_decode_full(&s, blob.data(), blob.size()), 0);
  EXPECT_EQ(s.position_count, 2u);
  EXPECT_EQ(s.normal_count, 2u);
  EXPECT_EQ(s.uv_count, 2u);
  EXPECT_EQ(s.attribute_ref, 0x1203u);
  // -32768 is clamped by the conversion, while the view further down still gives out the
  // unconverted integers.
  EXPECT_EQ(s.positions[0], -1.0f);
  EXPECT_EQ(s.positions[2], 1.0f);
  EXPECT_EQ(s.normals[0], 1.0f);
  EXPECT_EQ(s.uvs[2], -1.0f);
  EXPECT_EQ(s.view.vertex_count, 2u);
  EXPECT_EQ(s.view.colour_count, 2u);
  EXPECT_EQ(s.view.positions[3], 16384);
  EXPECT_EQ(s.view.colours[1], 0x80FF00FFu);
  EXPECT_EQ(s.view.uvs[3], 16);
  // The view leads back to the stream that contains it, so code that was handed only a view can
  // still find the stream to release.
  EXPECT_EQ(mesh_stream_of_view(&s.view), &s);
  EXPECT_EQ(mesh_stream_decode_full(&s, blob.data(), blob.size()), 1) << "a stream with data is refused";
  // Clearing makes the same struct usable for the next decode.
  EXPECT_TRUE(mesh_stream_clear(&s));

  const std::vector<uint8_t> only = mesh_normal_stream_blob(nor);
  ASSERT_EQ(mesh_stream_decode_normals(&s, only.data(), only.size()), 0);
  EXPECT_EQ(s.position_count, 0u);
  EXPECT_EQ(s.normal_count, 2u);
  // Skips the first normal's floats and takes the last float of the second: the highest byte of
  // 0x80FF00FF is 0x80, or 128.
  EXPECT_EQ(s.normals[MESH_NORMAL_FLOATS + 6], 128.0f / 255.0f);
  EXPECT_TRUE(mesh_stream_clear(&s));
}

TEST(MeshStreams, BadOffsetsAndCountsLeaveTheStreamEmpty) {
  const std::vector<uint8_t> good = mesh_full_stream_blob({1, 2, 3}, {7}, {4, 5});
  struct Damage {
    uint32_t at;
    uint32_t value;
  };
  // The words at 0, 4 and 8 locate the position, normal and texture blocks, and the one at 16 is
  // the position count. Each row breaks one of them in a copy of a good blob, so each check is
  // reached by itself.
  const Damage damage[] = {
      {0, (uint32_t)good.size()},       // position block at the end
      {4, (uint32_t)good.size() - 11},  // normal header cut
      {8, 0xFFFFFFF0u},                 // texture block far outside
      {16, 0x40000000u},                // position count overflowing the blob
      {16, 8},                          // positions past the end
  };
  for (const Damage& d : damage) {
    std::vector<uint8_t> b = good;
    mesh_put32(b, d.at, d.value);
    MeshVertexStream s{};
    EXPECT_EQ(mesh_stream_decode_full(&s, b.data(), b.size()), 1) << d.at;
    EXPECT_EQ(s.positions, nullptr);
    EXPECT_EQ(s.normals, nullptr);
  }
  // Tries each shorter length, down to nothing. Since all of them fail, the decoder needs the blob
  // to its last byte and accepts no partial stream.
  for (uint64_t size = 0; size < good.size(); ++size) {
    MeshVertexStream s{};
    EXPECT_EQ(mesh_stream_decode_full(&s, good.data(), size), 1) << size;
    EXPECT_EQ(s.raw_positions, nullptr);
  }
  const std::vector<uint8_t> only = mesh_normal_stream_blob({1, 2, 3});
  for (uint64_t size = 0; size < only.size(); ++size) {
    MeshVertexStream s{};
    EXPECT_EQ(mesh_stream_decode_normals(&s, only.data(), size), 1) << size;
    EXPECT_EQ(s.raw_normals, nullptr);
  }
}

TEST(MeshStreams, ClosedHeapStreamLivesUntilItsLastReference) {
  const std::vector<uint8_t> blob = mesh_full_stream_blob({1, 2, 3}, {7}, {4, 5});
  MeshVertexStream* owner = mesh_stream_create();
  ASSERT_NE(owner, nullptr);
  ASSERT_EQ(mesh_stream_decode_full(owner, blob.data(), blob.size()), 0);
  // A second pointer is needed because closing sets owner to null while the stream itself lives
  // on.
  MeshVertexStream* s = owner;
  ASSERT_TRUE(mesh_stream_retain(s));
  // The count is back at zero here, but only a closed stream is freed by its last release.
  ASSERT_TRUE(mesh_stream_release(s));
  EXPECT_EQ(s->positions[0], 1.0f / 32767.0f) << "an open stream outlives its last reader";
  ASSERT_TRUE(mesh_stream_retain(s));
  // Closing with a reference outstanding merely marks the stream; the release that follows does
  // the freeing, after which s must not be used.
  ASSERT_TRUE(mesh_stream_close(&owner));
  EXPECT_EQ(owner, nullptr);
  EXPECT_EQ(s->closing, 1u);
  EXPECT_EQ(s->positions[0], 1.0f / 32767.0f) << "still readable while referenced";
  EXPECT_TRUE(mesh_stream_release(s));  // frees it; the sanitizer reports a leak otherwise
  MeshVertexStream embedded{};
  ASSERT_EQ(mesh_stream_decode_full(&embedded, blob.data(), blob.size()), 0);
  ASSERT_TRUE(mesh_stream_retain(&embedded));
  EXPECT_FALSE(mesh_stream_clear(&embedded)) << "referenced";
  EXPECT_TRUE(mesh_stream_release(&embedded));
  EXPECT_FALSE(mesh_stream_release(&embedded)) << "never below zero";
  // Set by hand to the top of the range: one more retain would wrap to zero and make a referenced
  // stream look unused, so it is refused.
  embedded.refs = UINT64_MAX;
  EXPECT_FALSE(mesh_stream_retain(&embedded));
  // Undoes the forced count, since clear refuses a stream that is still referenced.
  embedded.refs = 0;
  EXPECT_TRUE(mesh_stream_clear(&embedded));
}

TEST(MeshBuckets, StoredStreamIsReplacedOnlyWhenUnpinned) {
  const std::vector<uint8_t> blob = mesh_normal_stream_blob({1});
  MeshVertexStream a{}, b{};
  ASSERT_EQ(mesh_stream_decode_normals(&a, blob.data(), blob.size()), 0);
  ASSERT_EQ(mesh_stream_decode_normals(&b, blob.data(), blob.size()), 0);
  void* slot = nullptr;
  ASSERT_TRUE(mesh_buckets_open(&slot, nullptr));
  MeshBucketTable* t = (MeshBucketTable*)slot;
  int stored = 0;
  // The bucket takes its own reference on what it stores. The return value tells whether the call
  // worked, and stored tells whether the slot now holds the given stream.
  ASSERT_TRUE(mesh_bucket_store(t, 0x0203, &a, 1, &stored));
  EXPECT_EQ(stored, 1);
  EXPECT_EQ(a.refs, 1u);
  ASSERT_TRUE(mesh_bucket_store(t, 0x0203, &a, 1, &stored));
  EXPECT_EQ(stored, 1);
  EXPECT_EQ(a.refs, 1u) << "the same stream again takes no reference";

  // A source names a node and one of its bucket's slots; pins are counted for each slot.
  const MeshSource src{mesh_bucket_node(t, 0x0203), 1};
  ASSERT_TRUE(mesh_bucket_pin(&src));
  ASSERT_TRUE(mesh_bucket_store(t, 0x0203, &b, 1, &stored));
  // The call itself succeeds: a pinned slot is an ordinary outcome, reported only through stored,
  // and the old stream stays in place.
  EXPECT_EQ(stored, 0) << "pinned";
  MeshVertexStream* got = mesh_bucket_stream(&src);
  EXPECT_EQ(got, &a);
  // Drops the reference that came with the lookup; the bucket keeps its own.
  mesh_stream_release(got);
  EXPECT_FALSE(mesh_buckets_close(&slot)) << "a bucket holds a stream";
  mesh_bucket_unpin(&src);
  // One unpin more than there were pins. The count stops at zero; if it wrapped, the slot would
  // look pinned for good and the next store could not replace its stream.
  mesh_bucket_unpin(&src);
  EXPECT_EQ(src.node->bucket->pins[1], 0u);
  ASSERT_TRUE(mesh_bucket_store(t, 0x0203, &b, 1, &stored));
  EXPECT_EQ(stored, 1);
  // Replacing a stream gives up the bucket's reference on the old one and takes one on the new.
  EXPECT_EQ(a.refs, 0u);
  EXPECT_EQ(b.refs, 1u);
  EXPECT_EQ(mesh_node_stream(src.node, 0), nullptr);
  // Storing null empties the slot, which is how a table is made ready to close.
  ASSERT_TRUE(mesh_bucket_store(t, 0x0203, nullptr, 1, &stored));
  EXPECT_EQ(b.refs, 0u);
  EXPECT_TRUE(mesh_buckets_close(&slot));
  mesh_stream_clear(&a);
  mesh_stream_clear(&b);
}

// Runs the fixed 20-byte head alone, with a value list, with an empty list, and with a list whose
// count is too large.
TEST(MeshMaterials, ValueListAndPayload) {
  struct Case {
    bool payload;
    std::vector<uint16_t> values;
    int32_t count_override;  // -1 keep
    uint32_t want_list;
    uint32_t want_values;
  };
  const Case cases[] = {
      {false, {}, -1, 0, 0},
      {true, {3, 4, 5}, -1, 1, 3},
      {true, {}, -1, 1, 0},
      {true, {3, 4}, 3, 0, 0},  // count above the words that follow
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> blob = mesh_material_blob(12, -1, 0x600000, c.payload, c.values);
    // The payload begins right after the 20-byte head, and its first word is the value count.
    if (c.count_override >= 0) mesh_put32(blob, 20, (uint32_t)c.count_override);
    MeshMaterial m{};
    ASSERT_TRUE(mesh_material_decode(&m, blob.data(), blob.size()));
    EXPECT_EQ(m.textures[0], 12);
    EXPECT_EQ(m.textures[1], -1);
    EXPECT_EQ(m.flags, 0x600000);
    EXPECT_EQ(m.kept[7], 0x17);
    // A count that is too large costs only the list: the decode still succeeds, with no list and
    // no values.
    EXPECT_EQ(m.has_list, c.want_list);
    EXPECT_EQ(m.value_count, c.want_values);
    // The payload size is kept even when its list was refused.
    EXPECT_EQ(m.payload_size, c.payload ? blob.size() - 20 : 0u);
    for (uint32_t i = 0; i < m.value_count; ++i) EXPECT_EQ(m.values[i], c.values[i]);
    // Only a material with a payload owns data that a second decode would lose, so only then is
    // the refusal checked.
    if (c.payload) {
      EXPECT_FALSE(mesh_material_decode(&m, blob.data(), blob.size())) << "holds data";
    }
    m.refs = 1;
    // Release does not drop a reference itself; it frees the data and refuses while any reference
    // remains.
    EXPECT_FALSE(mesh_material_release(&m));
    m.refs = 0;
    EXPECT_TRUE(mesh_material_release(&m));
  }
  MeshMaterial m{};
  const std::vector<uint8_t> blob = mesh_material_blob(1, 2, 0);
  // One byte short of the 20-byte head.
  EXPECT_FALSE(mesh_material_decode(&m, blob.data(), 19));
}

TEST(MeshPartLists, EntriesAndTheirChecks) {
  const std::vector<MeshPartEntrySpec> entries = {{1, {0, 1, 2}}, {0, {2, 1, 3, 3}}};
  uint32_t at = 0;
  const std::vector<uint8_t> good = mesh_part_list_blob(entries, 8, &at);
  MeshPartList l{};
  // The last argument is the number of materials, which bounds the material index of each entry:
  // with two materials, 0 and 1 are valid.
  ASSERT_EQ(mesh_part_list_decode(&l, good.data(), good.size(), at, 2), 0);
  ASSERT_EQ(l.count, 2);
  EXPECT_EQ(l.head[0], 0xA0);
  EXPECT_EQ(l.entries[0].material, 1);
  EXPECT_EQ(l.entries[1].index_count, 4);
  EXPECT_EQ(l.entries[1].indices[2], 3);
  mesh_part_list_free(&l);
  EXPECT_EQ(l.entries, nullptr);

  EXPECT_EQ(mesh_part_list_decode(&l, good.data(), good.size(), at, 1), 1) << "material 1 of 1";
  // The word at 32 in the list head locates the table of entry offsets. Two bytes of it are enough
  // because the test blob is small.
  const uint32_t table = good[at + 32] | good[at + 33] << 8;
  const uint32_t first = good[table] | good[table + 1] << 8;
  struct Damage {
    uint32_t at;
    uint32_t value;
    const char* what;
  };
  // In an entry the material index comes first, the relative offset of its index block is at 4 and
  // the index count at 8. The list head keeps its entry count at 28. Offsets and counts are tried
  // both too large and negative, since either could lead a read out of the blob.
  const Damage damage[] = {
      {first + 4, 0, "relative offset 0"},
      {first + 4, 0x80000000u, "index block before the blob"},
      {first, 0x8000, "material index 32768"},
      {at + 28, 0xFFFFFFFFu, "negative count"},
      {at + 28, 1000, "count beyond the blob"},
      {table, (uint32_t)good.size() - 4, "entry cut"},
      {first + 8, 0x7FFF0000u, "index count beyond the blob"},
  };
  for (const Damage& d : damage) {
    std::vector<uint8_t> b = good;
    mesh_put32(b, d.at, d.value);
    EXPECT_EQ(mesh_part_list_decode(&l, b.data(), b.size(), at, 2), 1) << d.what;
    // A failed decode leaves no entries, so the same list can be reused in the next round without
    // freeing it.
    EXPECT_EQ(l.entries, nullptr) << d.what;
  }
  // The list head takes 36 bytes, the table offset at 32 being its last word; starting 35 bytes
  // before the end cuts it by one.
  EXPECT_EQ(mesh_part_list_decode(&l, good.data(), good.size(), (uint32_t)good.size() - 35, 2), 1);
}

// Owns what a part set refers to: a slot table with three materials, the bucket table and the
// default matrix. A decoded set borrows from these, so it has to be freed before the rig goes
// away.
struct PartSetRig {
  WorldSlotTable table{};
  WorldSlotTable* rows[2] = {nullptr, nullptr};
  void* buckets = nullptr;
  MeshMaterial* materials[3] = {};
  float default_matrix[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};

  PartSetRig() {
    int16_t sizes[WORLD_SLOT_POOLS] = {};
    // Four entries for three materials: entry 3 stays empty for the tests of unresolved
    // references.
    sizes[0] = 4;
    EXPECT_TRUE(world_slot_table_create(&table, sizes));
    // Row 0 stays null, so the materials are reached through row 1.
    rows[1] = &table;
    EXPECT_TRUE(mesh_buckets_open(&buckets, nullptr));
    const std::vector<uint8_t> blob = mesh_material_blob(5, 6, 0);
    for (uint32_t i = 0; i < 3; ++i) {
      materials[i] = mesh_material_create();
      EXPECT_TRUE(mesh_material_decode(materials[i], blob.data(), blob.size()));
      // Marks the slot as a holder, so a set that drops the last reference leaves the material's
      // data alone.
      materials[i]->slot_held = 1;
      world_slot_entry(&table, 0, i)->object = materials[i];
    }
  }
  ~PartSetRig() {
    // Takes the objects out of the table first, because the materials are freed here and not by
    // the table.
    for (uint32_t i = 0; i < 4; ++i) world_slot_entry(&table, 0, i)->object = nullptr;
    for (MeshMaterial* m : materials) {
      // Release refuses a referenced material, so the count is cleared in case a test stopped
      // early. It frees only the data; the struct is freed separately.
      m->refs = 0;
      mesh_material_release(m);
      free(m);
    }
    world_slot_table_destroy(&table);
    mesh_buckets_close(&buckets);
  }
  int decode(ModelPartSet* set, const std::vector<uint8_t>& blob) {
    return model_part_set_decode(set, blob.data(), blob.size(), rows, 2, (MeshBucketTable*)buckets, default_matrix);
  }
};

MeshPartSetSpec two_part_spec() {
  MeshPartSetSpec s;
  s.mesh_key = 0x0304;
  // The low byte of a reference is the row and the bits above it the entry: 0x101 is entry 1 of
  // row 1, and 0x0FF05 asks for row 5 where the rig passes only two rows.
  s.material_refs = {0x001, 0x101, 0x0FF05};  // row 1 entries 0 and 1; a missing row
  MeshPartSpec root;
  root.entries = {{0, {0, 1, 2}}};
  root.has_sub = true;
  // One record with a single item of six words, then a record with no items.
  root.sub_records = {{{{1, 2, 3, 4, 5, 6}}}, {}};
  root.matrix[12] = 3.0f;
  MeshPartSpec child;
  child.parent = 0;
  child.default_matrix = true;
  // The second entry uses material 2, the reference that resolves to nothing; the index is still
  // within the list and therefore valid.
  child.entries = {{1, {2, 3, 4}}, {2, {4, 5, 6}}};
  s.parts = {root, child};
  return s;
}

TEST(ModelPartSets, DecodeResolvesMaterialsPartsAndNode) {
  PartSetRig rig;
  const std::vector<uint8_t> blob = mesh_part_set_blob(two_part_spec());
  ModelPartSet set{};
  ASSERT_EQ(rig.decode(&set, blob), 0);
  EXPECT_EQ(set.id, 0x53455421u);
  ASSERT_EQ(set.part_count, 2);
  EXPECT_EQ(set.parts[0].parent, -1);
  EXPECT_EQ(set.parts[0].matrix[12], 3.0f);
  // The set points at the caller's default matrix instead of copying it, so that matrix must
  // outlive the set.
  EXPECT_EQ(set.parts[1].matrix, rig.default_matrix);
  EXPECT_EQ(set.parts[0].sub.count, 2);
  EXPECT_EQ(set.parts[0].sub.records[0].items[0][5], 6u);
  EXPECT_EQ(set.lists[1].count, 2);
  EXPECT_EQ(set.lists[1].entries[1].indices[0], 4);
  ASSERT_EQ(set.material_count, 3u);
  EXPECT_EQ(set.materials[0], rig.materials[0]);
  EXPECT_EQ(set.materials[1], rig.materials[1]);
  EXPECT_EQ(set.materials[2], nullptr) << "a missing row gives no material";
  // Each material the set resolved carries one reference for it, given back when the set is freed.
  EXPECT_EQ(rig.materials[0]->refs, 1u);
  ASSERT_NE(set.node, nullptr);
  // Key 0x0304 has low byte 4 and second byte 3, which gives bucket 4 x 64 + 3 = 259.
  EXPECT_EQ(set.node->bucket, &((MeshBucketTable*)rig.buckets)->buckets[4 * 64 + 3]);
  set.busy = 1;
  model_part_set_free(&set);
  EXPECT_EQ(set.part_count, 2) << "busy sets stay";
  set.busy = 0;
  model_part_set_free(&set);
  EXPECT_EQ(set.parts, nullptr);
  EXPECT_EQ(rig.materials[0]->refs, 0u);
  EXPECT_EQ(rig.materials[0]->textures[0], 5) << "held by its slot, so kept";
}

TEST(ModelPartSets, LastReferenceFreesAMaterialItsSlotLetGo) {
  PartSetRig rig;
  ModelPartSet set{};
  ASSERT_EQ(rig.decode(&set, mesh_part_set_blob(two_part_spec())), 0);
  MeshMaterial* loose = mesh_material_create();
  const std::vector<uint8_t> mb = mesh_material_blob(1, 2, 3, true, {9});
  ASSERT_TRUE(mesh_material_decode(loose, mb.data(), mb.size()));
  // Stands for the set's reference. The material has no slot holding it, so the set's release is
  // the last and must free both data and struct.
  loose->refs = 1;
  // This position was null because its reference named a missing row, so no counted material is
  // overwritten.
  set.materials[2] = loose;  // freed by the set's release; the sanitizer reports a leak otherwise
  model_part_set_free(&set);
}

TEST(ModelPartSets, RejectedBlobsLeaveTheSetEmpty) {
  PartSetRig rig;
  MeshPartSetLayout layout;
  const MeshPartSetSpec spec = two_part_spec();
  const std::vector<uint8_t> good = mesh_part_set_blob(spec, &layout);
  const uint32_t t0 = layout.sub_tables[0];
  // Puts the record offset together from its four bytes, lowest first.
  const uint32_t first_record = good[t0] | good[t0 + 1] << 8 | good[t0 + 2] << 16 | good[t0 + 3] << 24;
  struct Damage {
    uint32_t at;
    uint32_t value;
    int want;
    const char* what;
  };
  // A part record is 20 bytes, with its list offset first, the matrix offset at 12 and the parent
  // at 16; adding 20 therefore reaches the second part's list. The matrix row leaves 60 of the 64
  // bytes needed. The reference list starts with its count, so its first reference is at 4. An
  // entry that is not loaded gives 4 rather than 1, which lets callers tell it from a malformed
  // blob.
  const Damage damage[] = {
      {8, 3, 1, "part table beyond the blob"},
      {8, 0xFFFFFFFFu, 1, "negative part count"},
      {layout.part_table + 16, 1, 1, "parent not earlier"},
      {layout.part_table + 16, 0xFFFFFFFEu, 1, "parent below -1"},
      {layout.part_table + 20, layout.lists[0], 1, "one list for two parts"},
      {layout.part_table + 12, (uint32_t)good.size() - 60, 1, "matrix cut"},
      {layout.refs, 1000, 1, "reference list beyond the blob"},
      {layout.sub_tables[0] + 4, first_record, 1, "two records in one place"},
      {layout.subs[0] + 32, layout.subs[0] + 30, 1, "offset array over its own offset word"},
      {layout.refs + 4, 0x301, 4, "entry 3 not loaded"},
  };
  for (const Damage& d : damage) {
    std::vector<uint8_t> b = good;
    mesh_put32(b, d.at, d.value);
    ModelPartSet set{};
    EXPECT_EQ(rig.decode(&set, b), d.want) << d.what;
    EXPECT_EQ(set.parts, nullptr) << d.what;
    EXPECT_EQ(set.materials, nullptr) << d.what;
    // References taken before the failure was found must be given back, or the materials could not
    // be freed later.
    for (MeshMaterial* m : rig.materials) EXPECT_EQ(m->refs, 0u) << d.what;
  }
  // Two empty records two bytes apart: each reads well, but their item-offset words share
  // two bytes.
  {
    std::vector<uint8_t> b = good;
    // The second word of the offset table, which says where the second record lies.
    const uint32_t t1 = layout.sub_tables[0] + 4;
    mesh_put32(b, first_record, 0);
    mesh_put32(b, first_record + 4, 0);
    mesh_put32(b, first_record + 8, 0);  // its old first item word, read by the shifted record
    mesh_put32(b, t1, first_record + 2);
    ModelPartSet set{};
    EXPECT_EQ(rig.decode(&set, b), 1) << "item-offset words overlapping by two bytes";
    // Eight bytes further on, the second record begins where the first ends, so nothing is shared.
    mesh_put32(b, t1, first_record + 8);
    EXPECT_EQ(rig.decode(&set, b), 0) << "the same records apart";
    model_part_set_free(&set);
  }
  // A slot resolved without an object names no material, which is no failure.
  world_slot_entry(&rig.table, 0, 3)->flags = WORLD_SLOT_RESOLVED;
  std::vector<uint8_t> b = good;
  // The same reference gave 4 above. The only difference now is the resolved flag on the empty
  // slot, which turns the missing object into a valid result.
  mesh_put32(b, layout.refs + 4, 0x301);
  ModelPartSet set{};
  EXPECT_EQ(rig.decode(&set, b), 0);
  EXPECT_EQ(set.materials[0], nullptr);
  model_part_set_free(&set);
  world_slot_entry(&rig.table, 0, 3)->flags = 0;

  // Steps by three bytes to sample the cut lengths; each must fail as malformed, whichever block
  // the cut falls in.
  for (uint64_t size = 0; size < good.size(); size += 3) {
    ModelPartSet cut{};
    const int rc = model_part_set_decode(&cut, good.data(), size, rig.rows, 2, (MeshBucketTable*)rig.buckets,
                                         rig.default_matrix);
    EXPECT_EQ(rc, 1) << size;
    EXPECT_EQ(cut.parts, nullptr);
  }
}

}  // namespace

namespace {

TEST(MeshNeighbourEntries, ModelAndObjectStreamsThroughTheBucketSlots) {
  // Works on a copy of the unbuilt table, so filling in entries does not alter the shared one.
  MeshNeighbourOps ops = *mesh_neighbours_unbuilt();
  mesh_neighbours_fill_streams(&ops);
  const std::vector<uint8_t> full = mesh_full_stream_blob({1, 2, 3, 4, 5, 6}, {9, 9}, {7, 8, 9, 10});
  const std::vector<uint8_t> colours = mesh_normal_stream_blob({0x11223344u, 0x55667788u, 0x99AABBCCu});
  MeshVertexStream vertices{}, shared{};
  ASSERT_EQ(mesh_stream_decode_full(&vertices, full.data(), full.size()), 0);
  ASSERT_EQ(mesh_stream_decode_normals(&shared, colours.data(), colours.size()), 0);
  void* slot = nullptr;
  ASSERT_TRUE(mesh_buckets_open(&slot, nullptr));
  MeshBucketTable* t = (MeshBucketTable*)slot;
  ModelPartSet set{};
  // The node is all that the stream entries need here; the set has no parts or materials.
  set.node = mesh_bucket_node(t, 0x0102);
  WorldModel model{};
  // The model holds the address of its part set as an integer in its first mesh word.
  model.mesh_words[0] = (uint64_t)(uintptr_t)&set;
  WorldObject object{};
  object.model_link = &model;

  EXPECT_EQ(ops.model_vertex_retain(ops.context, &model), nullptr) << "nothing stored yet";
  // With no colour stream stored there is no base, shown by -1; once slot 1 is filled the base is
  // 0.
  EXPECT_EQ(ops.object_colour_base(ops.context, &object), -1);
  int stored = 0;
  // Slot 0 holds the model's vertices and slot 1 the shared colours. Their colour counts differ, 2
  // and 3, so the checks below can tell which one was returned.
  ASSERT_TRUE(mesh_bucket_store(t, 0x0102, &vertices, 0, &stored));
  ASSERT_TRUE(mesh_bucket_store(t, 0x0102, &shared, 1, &stored));
  EXPECT_EQ(ops.object_colour_base(ops.context, &object), 0);

  const VertexData* v = ops.model_vertex_retain(ops.context, &model);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->vertex_count, 2u);
  EXPECT_EQ(v->positions[4], 5);
  EXPECT_EQ(v->uvs[3], 10);
  // One reference for the bucket and one for the reader.
  EXPECT_EQ(vertices.refs, 2u);
  const VertexData* c = ops.object_colour_retain(ops.context, &object);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->colour_count, 3u);
  EXPECT_EQ(c->colours[2], 0x99AABBCCu);
  ops.vertex_release(ops.context, v);
  ops.vertex_release(ops.context, c);
  EXPECT_EQ(vertices.refs, 1u);
  EXPECT_EQ(shared.refs, 1u);
  WorldModel bare{};
  EXPECT_EQ(ops.model_vertex_retain(ops.context, &bare), nullptr);
  // A model without a set, a null object and a null view are all accepted, so callers need not
  // test for them first.
  EXPECT_EQ(ops.object_colour_retain(ops.context, nullptr), nullptr);
  ops.vertex_release(ops.context, nullptr);

  // Both slots have to be emptied before the table will close.
  ASSERT_TRUE(mesh_bucket_store(t, 0x0102, nullptr, 0, &stored));
  ASSERT_TRUE(mesh_bucket_store(t, 0x0102, nullptr, 1, &stored));
  EXPECT_TRUE(mesh_buckets_close(&slot));
  mesh_stream_clear(&vertices);
  mesh_stream_clear(&shared);
}

// A decoded set through the model entries: the geometry the quad readers walk, the texture
// of a mesh draw, and a quad read through the installed table from the set's own stream.
TEST(MeshNeighbourEntries, ModelGeometryAndTextureOfADecodedSet) {
  PartSetRig rig;
  // Differs from the 5 that the other materials carry, so the texture check shows which material
  // was picked.
  rig.materials[1]->textures[0] = 9;
  MeshPartSetSpec spec;
  spec.mesh_key = 0x0205;
  spec.scale = 2.5f;
  spec.material_refs = {0x001, 0x101, 0x0FF05};  // the third names no material
  MeshPartSpec quad, bare, plain;
  // The last number of an entry is its first vertex: 2 for the quad and 7 for the entry after it.
  quad.entries = {{1, {0, 1, 3, 2}, 0, 2}, {0, {5, 1}, 0, 7}};
  bare.parent = 0;
  bare.has_list = false;
  plain.parent = 0;
  plain.entries = {{2, {}, 0, 4}};
  spec.parts = {quad, bare, plain};
  const std::vector<uint8_t> blob = mesh_part_set_blob(spec);
  ModelPartSet set{};
  ASSERT_EQ(rig.decode(&set, blob), 0);

  MeshNeighbourOps ops = *mesh_neighbours_unbuilt();
  mesh_neighbours_fill_streams(&ops);
  mesh_neighbours_fill_models(&ops);
  WorldModel model{};
  model.node_count = 3;
  model.matrix_count = 3;
  WorldObject object{};
  object.model_link = &model;
  // Any non-null start value will do: it makes a null afterwards proof that the call wrote the
  // result.
  void* texture = &texture;
  EXPECT_EQ(ops.model_geometry(ops.context, &model), nullptr) << "no set named";
  EXPECT_EQ(ops.object_texture(ops.context, &object, &texture), 120);
  EXPECT_EQ(texture, nullptr);
  EXPECT_EQ(ops.object_texture(ops.context, nullptr, &texture), 22);
  EXPECT_EQ(ops.object_texture(ops.context, &object, nullptr), 22);
  ModelPartSet undecoded{};
  model.mesh_words[0] = (uint64_t)(uintptr_t)&undecoded;
  EXPECT_EQ(ops.model_geometry(ops.context, &model), nullptr) << "a set without data";
  model.mesh_words[0] = (uint64_t)(uintptr_t)&set;

  const ModelGeometry* g = ops.model_geometry(ops.context, &model);
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(g->part_count, 3u);
  for (float a : g->axis_scale) EXPECT_EQ(a, 2.5f);
  struct Primitive {
    uint32_t part, index, index_count, vertex_count;
    uint16_t first;
  };
  // The vertex count comes from the indices: 0, 1, 3, 2 needs 4 vertices and 5, 1 needs 6,
  // although it lists only two. An empty list gives 0.
  const Primitive primitives[] = {{0, 0, 4, 4, 0}, {0, 1, 2, 6, 5}, {2, 0, 0, 0, 0}};
  for (const Primitive& c : primitives) {
    const ModelPartGeometry& part = g->parts[c.part];
    ASSERT_LT(c.index, part.primitive_count) << c.part;
    const ModelPrimitive& p = part.primitives[c.index];
    EXPECT_EQ(p.index_count, c.index_count) << c.part << "/" << c.index;
    EXPECT_EQ(p.vertex_count, c.vertex_count) << c.part << "/" << c.index << ": highest index + 1";
    // The geometry borrows the index arrays of the set's lists, so it is valid only while the set
    // is.
    EXPECT_EQ(p.indices, set.lists[c.part].entries[c.index].indices);
    if (c.index_count) {
      EXPECT_EQ(p.indices[0], c.first);
    }
  }
  // A part has one vertex base, and the 7 of its second entry does not replace it.
  EXPECT_EQ(g->parts[0].vertex_base, 2u) << "the first entry's";
  EXPECT_EQ(g->parts[0].primitive_count, 2u);
  EXPECT_EQ(g->parts[1].primitive_count, 0u);
  EXPECT_EQ(g->parts[1].primitives, nullptr);
  EXPECT_EQ(g->parts[2].vertex_base, 4u);

  // The texture waits for the set's shared vertex stream.
  EXPECT_EQ(ops.object_texture(ops.context, &object, &texture), 16);
  // Eight vertices, of which the quad uses 2 to 5. The other ones are zero, so a read from the
  // wrong base would show up in the results.
  const std::vector<int16_t> positions = {0,     0, 0, 0,      0,     0,     -16384, 8192, 4096, 16384, 8192, -4096,
                                          16384, 0, 0, -16384, -8192, 4096,  0,      0,    0,    0,     0,    0};
  const std::vector<uint32_t> colours = {0, 0, 0x80402010u, 0x01020304u, 0x10203040u, 0xFF000080u, 0, 0};
  const std::vector<int16_t> uvs = {0, 0, 0, 0, 4096, 0, 8192, 4096, 0, 2048, -4096, 8192, 0, 0, 0, 0};
  MeshVertexStream stream{};
  const std::vector<uint8_t> full = mesh_full_stream_blob(positions, colours, uvs);
  ASSERT_EQ(mesh_stream_decode_full(&stream, full.data(), full.size()), 0);
  int stored = 0;
  ASSERT_TRUE(mesh_bucket_store((MeshBucketTable*)rig.buckets, spec.mesh_key, &stream, 0, &stored));
  ASSERT_EQ(ops.object_texture(ops.context, &object, &texture), 0);
  ASSERT_NE(texture, nullptr);
  // The result points at the material's first texture number, not at a loaded texture.
  EXPECT_EQ(*(const int32_t*)texture, 9) << "part 0's first mesh part's material";

  // The quad of part 0: indices 0, 1, 3, 2 from vertex 2, positions / 32768 x 2.5, texture
  // positions / 4096, colours (from the model's stream: the object names none) / 128.
  const MeshNeighbourOps* before = mesh_neighbours_install(&ops);
  ModelQuad q;
  ASSERT_EQ(model_quad_extract(&object, 0, &q), 0);
  EXPECT_EQ(model_quad_extract(&object, 1, &q), 120) << "a part without mesh parts";
  EXPECT_EQ(model_quad_extract(&object, 2, &q), 120) << "an empty first primitive";
  mesh_neighbours_install(before);
  // Adding the base of 2 selects vertices 2, 3, 5 and 4 in that order. For the first, -16384 /
  // 32768 x 2.5 is -1.25 and 8192 gives 0.625. The divisor is 32768 because the reader uses the
  // raw integers, unlike the stream's own floats with 32767.
  const float want_positions[4][3] = {{-1.25f, 0.625f, 0.3125f}, {1.25f, 0.625f, -0.3125f},
                                      {-1.25f, -0.625f, 0.3125f}, {1.25f, 0, 0}};
  const float want_uvs[4][2] = {{1, 0}, {2, 1}, {-1, 2}, {0, 0.5f}};
  // The highest byte of each colour word over 128: 0x80 gives 1, 0x01 gives 1/128, 0xFF gives
  // 255/128 and 0x10 gives 0.125.
  const float want_alpha[4] = {1.0f, 1.0f / 128, 255.0f / 128, 0.125f};
  for (int k = 0; k < 4; ++k) {
    for (int a = 0; a < 3; ++a) EXPECT_EQ(q.positions[k][a], want_positions[k][a]) << k << "," << a;
    for (int a = 0; a < 2; ++a) EXPECT_EQ(q.uvs[k][a], want_uvs[k][a]) << k << "," << a;
    EXPECT_EQ(q.colours[k][0], want_alpha[k]) << k;
  }

  // A first mesh part whose material did not resolve draws untextured.
  MeshPartSetSpec untextured = spec;
  // Material 2 is the reference to the missing row.
  untextured.parts[0].entries[0].material = 2;
  const std::vector<uint8_t> blob2 = mesh_part_set_blob(untextured);
  ModelPartSet set2{};
  ASSERT_EQ(rig.decode(&set2, blob2), 0);
  // The second set has the same key and so finds the stream already stored; otherwise the call
  // would give 16 again.
  model.mesh_words[0] = (uint64_t)(uintptr_t)&set2;
  texture = &texture;
  EXPECT_EQ(ops.object_texture(ops.context, &object, &texture), 0);
  EXPECT_EQ(texture, nullptr);

  model_part_set_free(&set2);
  model_part_set_free(&set);
  EXPECT_EQ(set.geometry.parts, nullptr);
  // Empties the slot so that the rig can close its bucket table, and drops the reference that
  // would keep the stream from being cleared.
  ASSERT_TRUE(mesh_bucket_store((MeshBucketTable*)rig.buckets, spec.mesh_key, nullptr, 0, &stored));
  mesh_stream_clear(&stream);
}

TEST(MeshBuckets, TheRendererOwnsOneTable) {
  GameRenderer* r = (GameRenderer*)calloc(1, sizeof(GameRenderer));
  ASSERT_NE(r, nullptr);
  // The table is reached from the draw context through this link to the renderer.
  r->draw.renderer = r;
  EXPECT_TRUE(mesh_buckets_renderer_close(&r->draw)) << "no table, nothing to close";
  ASSERT_TRUE(mesh_buckets_renderer_open(&r->draw));
  ASSERT_NE(r->mesh_buckets, nullptr);
  EXPECT_EQ(((MeshBucketTable*)r->mesh_buckets)->owner, &r->draw);
  EXPECT_FALSE(mesh_buckets_renderer_open(&r->draw)) << "one table";
  MeshVertexStream s{};
  int stored = 0;
  // Off the owner thread, with no worker to post to, the table keeps the failure.
  EXPECT_FALSE(mesh_bucket_store((MeshBucketTable*)r->mesh_buckets, 5, &s, 0, &stored));
  EXPECT_EQ(((MeshBucketTable*)r->mesh_buckets)->error, 1);
  EXPECT_EQ(mesh_bucket_node((MeshBucketTable*)r->mesh_buckets, 5), nullptr);
  r->owner = platform_thread_identity();
  // The failure kept in the table does not block it: once this thread is the owner, the same store
  // succeeds.
  ASSERT_TRUE(mesh_bucket_store((MeshBucketTable*)r->mesh_buckets, 5, &s, 0, &stored));
  EXPECT_FALSE(mesh_buckets_renderer_close(&r->draw)) << "a stream is stored";
  ASSERT_TRUE(mesh_bucket_store((MeshBucketTable*)r->mesh_buckets, 5, nullptr, 0, &stored));
  // Closing works only now that the slot is empty, and it resets the renderer's pointer as well.
  EXPECT_TRUE(mesh_buckets_renderer_close(&r->draw));
  EXPECT_EQ(r->mesh_buckets, nullptr);
  free(r);
}

}  // namespace
