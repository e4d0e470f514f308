/*
 * Builds byte payloads, turns them into world records and checks what is accepted, what is refused
 * and what a release undoes. Zones, markers, volumes and linked chains place boxes in an octree;
 * volumes also hold a counted reference to a definition they find through the course world's slot
 * tables. Those creates return 1 or 0, and a refused one can leave a record that is not ready and
 * that the caller must still release. Parameter tables and index triples return status codes
 * instead and leave a null pointer on failure. The octree query and its change count show whether
 * a release took out what the create put in.
 */
#include "game/world/world_records.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include "game/loop/game_neighbours.h"
#include "game/world/course_world.h"
#include "host/common/status.h"
#include "tests/support/world_payload_builder.h"

namespace {

// Placed records are linked into this octree, so a test must release them before the Tree goes out
// of scope.
struct Tree {
  WorldOctree t;
  Tree() { world_octree_init(&t); }
  ~Tree() { world_octree_destroy(&t); }
};

// The list-2 objects of the whole tree.
uint32_t placed(const WorldOctree* t) {
  // The query writes into a fixed array, so it has room for 16 objects; the tests here place three
  // at most.
  OctreeLink* items[16];
  OctreeResult r = {items, 0, 16};
  // Laid out like a placement box: the lower corner in elements 0 to 2 and the upper corner in 4
  // to 6.
  const float everywhere[8] = {-1e30f, -1e30f, -1e30f, 1, 1e30f, 1e30f, 1e30f, 1};
  world_octree_query(&r, t, everywhere);
  return r.count;
}

TEST(WorldZoneVolume, HalfSizeFromTheFlagBits) {
  struct Case {
    uint32_t flags;
    float half;
  } cases[] = {{0x10, 180.0f}, {0x20, 100.0f}, {0x40, 350.0f}, {0x30, 0.0f}, {0x00, 0.0f}, {0x8F, 0.0f}};
  const float centre[3] = {1000.0f, 20.0f, -300.0f};
  // A size is chosen only when one of the bits 0x10, 0x20 and 0x40 stands alone. 0x30 sets two of
  // them and 0x8F none, and both give 0.
  for (const Case& c : cases) {
    Tree tree;
    std::vector<uint8_t> p = zone_payload(c.flags, centre);
    WorldZoneVolume* z = nullptr;
    ASSERT_EQ(world_zone_volume_create(&z, p.data(), p.size(), &tree.t), 1) << c.flags;
    EXPECT_EQ(z->half_size, c.half);
    // For flags 0x10 the half size is 180, so the box starts at 1000 - 180 = 820 in x and ends at
    // -300 + 180 = -120 in z. A half size of 0 shrinks the box to a point, which is still placed.
    EXPECT_EQ(z->place.box[0], 1000.0f - c.half);
    EXPECT_EQ(z->place.box[6], -300.0f + c.half);
    EXPECT_EQ(z->place.tag, (uint32_t)WORLD_TAG_ZONE);
    EXPECT_EQ(placed(&tree.t), 1u);
    ASSERT_EQ(world_zone_volume_release(z), 1);
    EXPECT_EQ(placed(&tree.t), 0u);
    // The change count stands at 1 after a create and its release together, so the pair counts
    // once.
    EXPECT_EQ(tree.t.changes, 1u);
  }
  Tree tree;
  std::vector<uint8_t> p = zone_payload(0x10, centre);
  WorldZoneVolume* z = nullptr;
  EXPECT_EQ(world_zone_volume_create(&z, p.data(), 79, &tree.t), 0);
  EXPECT_EQ(z, nullptr);
  // The cast only yields a non-null pointer; no zone lives there and it must not be dereferenced.
  // A create into an occupied pointer is refused so that a record already held is not overwritten.
  WorldZoneVolume* occupied = reinterpret_cast<WorldZoneVolume*>(&tree);
  EXPECT_EQ(world_zone_volume_create(&occupied, p.data(), p.size(), &tree.t), 0);
}

TEST(WorldMarkerVolume, PlacedOnlyForTypesOneAndTwoWithoutBitEight) {
  const float lo[3] = {0, 0, 0}, hi[3] = {10, 10, 10};
  struct Case {
    uint32_t type, flags;
    float radius;
    int placed;
    float kept;
  } cases[] = {
      {1, 0, 6000.0f, 1, 5000.0f}, {2, 0, 40.0f, 1, 40.0f},      {1, 0x100, 6000.0f, 0, 6000.0f},
      {3, 0, 6000.0f, 0, 6000.0f}, {0, 0, 6000.0f, 0, 6000.0f},  {2, 0x0FF, 5000.0f, 1, 5000.0f},
  };
  // Placement needs type 1 or 2 and flag 0x100 clear; 0x0FF, with all the lower bits set, does not
  // prevent it. The limit of 5000 belongs to placement: 6000 becomes 5000 on a placed marker but
  // stays 6000 on one that is not.
  for (const Case& c : cases) {
    Tree tree;
    std::vector<uint8_t> p = marker_payload(c.type, c.flags, c.radius, lo, hi);
    WorldMarkerVolume* m = nullptr;
    ASSERT_EQ(world_marker_volume_create(&m, p.data(), p.size(), &tree.t), 1);
    EXPECT_EQ(m->radius, c.kept) << c.type << " " << c.flags;
    EXPECT_EQ(placed(&tree.t), (uint32_t)c.placed);
    // The tag is set as part of placement, so an unplaced marker still shows 0x77.
    EXPECT_EQ(m->place.tag, c.placed ? (uint32_t)WORLD_TAG_MARKER : 0x77u);
    EXPECT_EQ(m->byte101, 0xA2);
    ASSERT_EQ(world_marker_volume_release(m), 1);
    // Releasing an unplaced marker succeeds without touching the octree.
    EXPECT_EQ(tree.t.changes, (uint32_t)c.placed);
  }
}

TEST(WorldRecords, ARefusedPlacementLeavesTheRecordForTheCaller) {
  Tree tree;
  // The NaN in the lower corner makes the octree refuse the box after the record itself has been
  // built.
  const float lo[3] = {NAN, 0, 0}, hi[3] = {10, 10, 10};
  std::vector<uint8_t> p = marker_payload(1, 0, 1.0f, lo, hi);
  WorldMarkerVolume* m = nullptr;
  EXPECT_EQ(world_marker_volume_create(&m, p.data(), p.size(), &tree.t), 0);
  // The return value alone does not say whether there is something to release: the create returned
  // 0, yet the pointer is set and the record would leak if the caller ignored it.
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->ready, 0u);
  EXPECT_EQ(m->place.inserted, 0u);
  EXPECT_EQ(world_marker_volume_release(m), 1);
  EXPECT_EQ(tree.t.changes, 0u);
}

TEST(WorldRecords, SharedHeadCountsAndReleasesAtZero) {
  // Static, so that the lambda below can use it without a capture and still convert to a function
  // pointer. It is reset on the next line because it keeps its value when the test is repeated in
  // one run.
  static int released;
  released = 0;
  // Starts at one reference. The retain makes it 2, the first drop 1, and the second drop 0, which
  // calls the release. The third drop finds 0 and does nothing, so the release runs once and the
  // count does not wrap.
  WorldRecordHead h = {1, [](void*) { ++released; }, nullptr};
  EXPECT_EQ(world_record_retain(&h), 0);
  world_record_drop(&h);
  EXPECT_EQ(released, 0);
  world_record_drop(&h);
  EXPECT_EQ(released, 1);
  world_record_drop(&h);
  EXPECT_EQ(released, 1);
  h.refs = UINT64_MAX;
  EXPECT_EQ(world_record_retain(&h), ZARN_EOVERFLOW);
}

TEST(WorldVolumeDefinition, EntriesDetailsAndParameterBlocks) {
  const float defaults[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  DefinitionEntrySpec a, b;
  a.id = 11;
  a.detail = true;
  a.items = 2;
  b.id = 12;
  b.own_parameters = true;
  std::vector<uint8_t> p = definition_payload({a, b});
  WorldVolumeDefinition* d = nullptr;
  ASSERT_EQ(world_volume_definition_create(&d, p.data(), p.size(), defaults), 1);
  EXPECT_EQ(d->ready, 1u);
  ASSERT_EQ(d->entry_count, 2u);
  // The first entry has no parameter block of its own and gets the defaults, whose last value is
  // 16. The second brings its own, which starts at 100.
  EXPECT_EQ(d->entries[0].parameters[15], 16.0f);
  EXPECT_EQ(d->entries[1].parameters[0], 100.0f);
  ASSERT_NE(d->entries[0].detail, nullptr);
  EXPECT_EQ(d->entries[0].detail->item_count, 2u);
  EXPECT_EQ(d->entries[0].detail->items[1][6], 0xE000u + 13);
  EXPECT_EQ(d->entries[1].detail, nullptr);
  world_volume_definition_release(d);

  struct Bad {
    const char* what;
    std::vector<uint8_t> payload;
  };
  DefinitionEntrySpec nonzero = a;
  nonzero.must_be_zero = 1;
  // Entries start at byte 16 and are 16 bytes apart, with the detail offset 4 bytes in. Copying
  // the word at 20 to 36 makes both entries name the same detail.
  std::vector<uint8_t> shared = definition_payload({a, a});
  uint32_t first_detail;
  memcpy(&first_detail, shared.data() + 16 + 4, 4);
  memcpy(shared.data() + 32 + 4, &first_detail, 4);
  std::vector<uint8_t> many_items = definition_payload({a});
  int32_t lots = 1000;
  uint32_t detail_at;
  memcpy(&detail_at, many_items.data() + 20, 4);
  // The item count sits 32 bytes into the detail. A count of 1000 claims far more items than the
  // payload carries.
  memcpy(many_items.data() + detail_at + 32, &lots, 4);
  std::vector<uint8_t> cut = definition_payload({b});
  cut.resize(cut.size() - 1);
  std::vector<uint8_t> table = definition_payload({a});
  int32_t entries = 40;
  // The entry count is at byte 8. Forty entries of 16 bytes starting at byte 16 would end at byte
  // 656.
  memcpy(table.data() + 8, &entries, 4);
  Bad bad[] = {{"word that must be 0", definition_payload({nonzero})},
               {"two entries on one detail", shared},
               {"items beyond the payload", many_items},
               {"parameter block cut", cut},
               {"entry table beyond the payload", table}};
  for (const Bad& c : bad) {
    WorldVolumeDefinition* r = nullptr;
    EXPECT_EQ(world_volume_definition_create(&r, c.payload.data(), c.payload.size(), defaults), 0) << c.what;
    // A refused definition is still handed out with ready at 0, and it goes through the same
    // release as a good one, which must therefore cope with partly filled entries.
    ASSERT_NE(r, nullptr) << c.what;
    EXPECT_EQ(r->ready, 0u);
    world_volume_definition_release(r);
  }
}

TEST(WorldVolume, ReferencesItsDefinitionAndIsPlaced) {
  Tree tree;
  CourseWorld world = {};
  WorldSlotTable row = {};
  WorldSlotTable* rows[1] = {&row};
  WorldSlotEntry entries[300] = {};
  row.entries[WORLD_POOL_DEFINITIONS] = entries;
  row.counts[WORLD_POOL_DEFINITIONS] = 300;
  world.octree = &tree.t;
  world.rows = rows;
  world.row_count = 1;
  const float defaults[16] = {};
  DefinitionEntrySpec a;
  a.detail = true;
  std::vector<uint8_t> dp = definition_payload({a});
  WorldVolumeDefinition* d = nullptr;
  ASSERT_EQ(world_volume_definition_create(&d, dp.data(), dp.size(), defaults), 1);
  entries[258].object = d;  // index 1 * 256 + 2
  const float lo[3] = {0, 0, 0}, hi[3] = {20, 20, 20};
  std::vector<uint8_t> vp = volume_payload(0, 258, lo, hi);
  WorldVolume* v = nullptr;
  ASSERT_EQ(world_volume_create(&v, vp.data(), vp.size(), &world), 1);
  // The index is above 255 on purpose: cut to one byte it would be 2, and that slot is empty.
  EXPECT_EQ(v->entry_index, 258u);
  EXPECT_EQ(v->definition, d);
  EXPECT_EQ(v->detail, d->entries[0].detail);
  // One reference belongs to the test that created the definition and one to the volume. The
  // volume also points at the definition's detail, so the definition must not go away before it.
  EXPECT_EQ(d->head.refs, 2u);
  EXPECT_EQ(v->place.tag, (uint32_t)WORLD_TAG_VOLUME);
  EXPECT_EQ(v->translation[0], 7.0f);
  EXPECT_EQ(v->box_copy[4], 20.0f);
  EXPECT_EQ(placed(&tree.t), 1u);
  ASSERT_EQ(world_volume_release(v), 1);
  EXPECT_EQ(placed(&tree.t), 0u);
  EXPECT_EQ(d->head.refs, 1u);

  // A definition that is missing or not ready.
  struct Case {
    uint32_t index;
    uint32_t ready;
  } cases[] = {{257, 1}, {300, 1}, {258, 0}};
  // Slot 257 is empty, 300 is one past the last of the 300 slots, and 258 holds a definition
  // marked not ready.
  for (const Case& c : cases) {
    d->ready = c.ready;
    std::vector<uint8_t> p = volume_payload(0, c.index, lo, hi);
    WorldVolume* r = nullptr;
    EXPECT_EQ(world_volume_create(&r, p.data(), p.size(), &world), 0) << c.index;
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(world_volume_release(r), 1);
  }
  // The refused volumes took no reference, and releasing them gave none back.
  EXPECT_EQ(d->head.refs, 1u);
  world_volume_definition_release(d);
}

TEST(WorldLinkedChain, ItemsLinkAroundAndReleaseWaitsForUses) {
  Tree tree;
  ChainItemSpec first, middle, last;
  // An index of -1 means no neighbour on that side, which is how an open chain marks its two ends.
  first.previous = -1;
  last.next = -1;
  last.lo[0] = 3000.0f;  // in another cell
  last.hi[0] = 3010.0f;
  std::vector<uint8_t> p = chain_payload({first, middle, last});
  WorldLinkedChain* c = nullptr;
  ASSERT_EQ(world_linked_chain_create(&c, p.data(), p.size(), &tree.t), 1);
  EXPECT_EQ(c->tag_first, 0x28u);
  EXPECT_EQ(c->tag_second, 0x40u);
  ASSERT_EQ(c->item_count, 3u);
  EXPECT_EQ(c->placed, 3u);
  EXPECT_EQ(c->items[0].previous, nullptr);
  // The links are pointers into the chain's own item array, so the items must not move once they
  // are linked.
  EXPECT_EQ(c->items[0].next, &c->items[1]);
  EXPECT_EQ(c->items[1].previous, &c->items[0]);
  EXPECT_EQ(c->items[2].next, nullptr);
  EXPECT_EQ(c->items[2].previous, &c->items[1]);
  EXPECT_EQ(c->items[2].word12, 0xC02u);
  EXPECT_EQ(c->items[0].place.tag, (uint32_t)WORLD_TAG_LINKED_ITEM);
  EXPECT_EQ(placed(&tree.t), 3u);
  c->uses[1] = 1;
  // The uses are checked before anything is taken down: one item in use refuses the whole release
  // and leaves all three items placed, so the caller can try again later.
  EXPECT_EQ(world_linked_chain_release(c), 0);
  EXPECT_EQ(placed(&tree.t), 3u);
  c->uses[1] = 0;
  ASSERT_EQ(world_linked_chain_release(c), 1);
  EXPECT_EQ(placed(&tree.t), 0u);
  EXPECT_EQ(tree.t.changes, 3u);

  // A wrapped chain: the first item's previous is the last.
  ChainItemSpec ring;
  std::vector<uint8_t> rp = chain_payload({ring, ring});
  c = nullptr;
  ASSERT_EQ(world_linked_chain_create(&c, rp.data(), rp.size(), &tree.t), 1);
  EXPECT_EQ(c->items[0].previous, &c->items[1]);
  EXPECT_EQ(c->items[1].next, &c->items[0]);
  ASSERT_EQ(world_linked_chain_release(c), 1);

  // Broken chains and short payloads leave the record for the caller.
  ChainItemSpec broken;
  // The first of two items claims to have no next, while the second still names it as its
  // previous.
  broken.next = -1;
  std::vector<uint8_t> bp = chain_payload({broken, last});
  // This chain is well formed, so the missing last byte is the only reason for its refusal.
  std::vector<uint8_t> sp = chain_payload({first, last});
  sp.resize(sp.size() - 1);
  for (const std::vector<uint8_t>* bad : {&bp, &sp}) {
    c = nullptr;
    EXPECT_EQ(world_linked_chain_create(&c, bad->data(), bad->size(), &tree.t), 0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->ready, 0u);
    EXPECT_EQ(world_linked_chain_release(c), 1);
  }
  EXPECT_EQ(placed(&tree.t), 0u);
  ChainItemSpec alone;
  // The same -1 that broke the chain of two is accepted here, since there is no second item to
  // link to.
  alone.next = -1;
  std::vector<uint8_t> one = chain_payload({alone});
  c = nullptr;
  ASSERT_EQ(world_linked_chain_create(&c, one.data(), one.size(), &tree.t), 1) << "a single item needs no link";
  ASSERT_EQ(world_linked_chain_release(c), 1);
}

TEST(WorldParameterTable, LevelsRiseFromZeroOrBelow) {
  struct Case {
    std::vector<float> levels;
    std::vector<uint32_t> pairs;
    float value;
    int rc;
  } cases[] = {
      {{-5.0f, -5.0f, 0.0f}, {0, 1, 2}, 1.0f, 0},
      {{-5.0f, -6.0f}, {}, 1.0f, ZARN_EINVAL},
      {{0.0f}, {}, 1.0f, 0},
      {{0.5f}, {}, 1.0f, ZARN_EINVAL},
      {{}, {}, 1.0f, ZARN_EINVAL},
      {{-1.0f, INFINITY}, {}, 1.0f, ZARN_EINVAL},
      {{-1.0f}, {3}, 1.0f, ZARN_EINVAL},
      {{-1.0f}, {}, NAN, ZARN_EINVAL},
  };
  // Levels may repeat but not fall, so -5, -5, 0 passes and -5, -6 does not. The first must not be
  // above 0, at least one is required, and all must be finite. Pair kinds 0, 1 and 2 are accepted
  // and 3 is refused. The value must not be NaN.
  for (const Case& c : cases) {
    std::vector<uint8_t> p = parameter_payload(c.levels, c.pairs, c.value);
    WorldParameterTable* t = nullptr;
    EXPECT_EQ(world_parameter_table_parse(&t, p.data(), p.size()), c.rc) << c.levels.size();
    if (!c.rc) {
      ASSERT_NE(t, nullptr);
      EXPECT_EQ(t->band_count, c.levels.size());
      EXPECT_EQ(t->pair_count, c.pairs.size());
      EXPECT_EQ(t->bands[t->band_count - 1].level, c.levels.back());
      if (t->pair_count) {
        EXPECT_EQ(t->pairs[t->pair_count - 1].kind, c.pairs.back());
      }
    } else {
      EXPECT_EQ(t, nullptr);
    }
    // In the refused cases this passes null, which the free has to accept.
    world_parameter_table_free(t);
  }
  // Tables that leave the payload.
  std::vector<uint8_t> p = parameter_payload({-1.0f, 0.0f}, {1});
  WorldParameterTable* t = nullptr;
  EXPECT_EQ(world_parameter_table_parse(&t, p.data(), p.size() - 1), ZARN_EINVAL);
  std::vector<uint8_t> far = p;
  // Close to the top of 32 bits: adding 16 in 32-bit arithmetic wraps to 0 and would look like a
  // place inside the payload, so the range check must not wrap.
  uint32_t huge = 0xFFFFFFF0u;
  memcpy(far.data() + 8, &huge, 4);
  EXPECT_EQ(world_parameter_table_parse(&t, far.data(), far.size()), ZARN_EINVAL);
  // The first word is restored before the next one is spoiled, so each refusal has a single cause.
  memcpy(far.data() + 8, p.data() + 8, 4);
  memcpy(far.data() + 4, &huge, 4);
  EXPECT_EQ(world_parameter_table_parse(&t, far.data(), far.size()), ZARN_EINVAL);
  EXPECT_EQ(world_parameter_table_parse(&t, p.data(), 19), ZARN_EINVAL);
}

TEST(WorldParameterRecord, ResetBindMarkAndFlag) {
  WorldParameterRecord r;
  // Filled with a non-zero pattern so that the values checked below must come from the reset and
  // not from memory that happened to be zero.
  memset(&r, 0xCD, sizeof r);
  world_parameter_record_reset(&r);
  EXPECT_EQ(r.table, nullptr);
  const float defaults[7] = {300.0f, 100.0f, 0.5f, 0.0f, 20.0f, 10.0f, 20.0f};
  for (int i = 0; i < 7; ++i) {
    // The 0.0f at index 3 only fills the position; that default is compared by its exact bits
    // below.
    if (i == 3) continue;
    EXPECT_EQ(r.defaults[i], defaults[i]) << i;
  }
  uint32_t bits;
  memcpy(&bits, &r.defaults[3], 4);
  EXPECT_EQ(bits, 0x40AFFC2Bu);
  for (uint32_t i = 0; i < WORLD_PARAMETER_SLOTS; ++i) EXPECT_EQ(r.slots[i].data[18], 0);
  EXPECT_EQ(r.flag, 0);
  WorldParameterTable t = {};
  ASSERT_EQ(world_parameter_record_bind(&r, &t), 0);
  EXPECT_EQ(r.table, &t);
  // A new table affects every slot, so the bind marks them all as changed, and the record as well.
  for (uint32_t i = 0; i < WORLD_PARAMETER_SLOTS; ++i) EXPECT_EQ(r.slots[i].changed, 1);
  EXPECT_EQ(r.changed, 1);
  world_parameter_record_reset(&r);
  EXPECT_EQ(world_parameter_record_mark(&r, 5), 0);
  EXPECT_EQ(r.slots[5].changed, 1);
  // Marking touches a single slot; the reset before it had cleared the marks left by the bind.
  EXPECT_EQ(r.slots[4].changed, 0);
  // Slot 5 was accepted and 6 is refused, so an index past the end does not write outside the
  // slots.
  EXPECT_EQ(world_parameter_record_mark(&r, 6), ZARN_EINVAL);
  EXPECT_EQ(world_parameter_record_set_flag(&r, 3), 0);
  EXPECT_EQ(r.flag, 3);
  EXPECT_EQ(world_parameter_record_clear(&r), 0);
  EXPECT_EQ(world_parameter_record_mark(nullptr, 0), ZARN_EINVAL);
}

TEST(WorldParameterRecord, TheModuleTableResetsAWholeBlockOnly) {
  // A copy, so that filling in the functions does not alter the shared table it came from.
  GameWorldOps ops = *game_neighbours_unbuilt()->world;
  world_records_fill_game_world(&ops);
  WorldParameterRecord r;
  memset(&r, 0xCD, sizeof r);
  ops.world_parameters_init(ops.context, &r, sizeof r - 1);
  // One byte short of a whole record, and the init writes nothing: the fill pattern is still
  // there.
  EXPECT_EQ(r.flag, 0xCD);
  ops.world_parameters_init(ops.context, &r, sizeof r);
  EXPECT_EQ(r.table, nullptr);
  EXPECT_EQ(r.defaults[0], 300.0f);
}

TEST(WorldIndexTriples, WholeTriplesOnlyAndCountedCopies) {
  // One byte more than two triples, so that the size 25 case stays inside the array.
  uint8_t bytes[25];
  for (int i = 0; i < 25; ++i) bytes[i] = (uint8_t)(i + 1);
  struct Case {
    const uint8_t* payload;
    uint64_t size;
    int code;
    uint64_t count;
  } const cases[] = {
      {bytes, 24, 0, 2},           {bytes, 25, ZARN_EINVAL, 0}, {bytes, 12, 0, 1},
      {bytes, 0, 0, 0},            {nullptr, 12, ZARN_EINVAL, 0}, {bytes, 11, ZARN_EINVAL, 0},
      {bytes, UINT64_MAX - 15, ZARN_EINVAL, 0},  // a multiple of 12 past the limit
  };
  // A size must be a multiple of 12: 24 gives 2 triples, while 11 and 25 are refused. Size 0 still
  // makes a record with count 0. UINT64_MAX - 15 is 12 * 1537228672809129300, so the remainder
  // test lets it through and a separate size limit has to stop it.
  for (const Case& c : cases) {
    WorldIndexTriples stale{};
    // Unlike the zone create, this one accepts a pointer that is already set and overwrites it
    // without releasing the old object. A caller that still owns a record there would lose it.
    WorldIndexTriples* r = &stale;  // cleared first
    EXPECT_EQ(world_index_triples_create(&r, c.payload, c.size), c.code) << c.size;
    if (c.code) {
      EXPECT_EQ(r, nullptr) << c.size;
      continue;
    }
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->count, c.count);
    EXPECT_EQ(r->refs, 1u);
    EXPECT_NE(r->triples, c.payload) << "a copy";
    // Skipped for an empty record, so that memcmp is not given a pointer that may be null.
    if (c.size) {
      EXPECT_EQ(memcmp(r->triples, bytes, (size_t)c.size), 0);
    }
    EXPECT_EQ(world_index_triples_retain(r), 0);
    world_index_triples_drop(r);
    EXPECT_EQ(r->refs, 1u);
    r->refs = UINT64_MAX;
    EXPECT_EQ(world_index_triples_retain(r), ZARN_EOVERFLOW);
    // The count was forced to its limit for the overflow check. It must go back to 1, or the drop
    // would not reach zero and the record would not be freed.
    r->refs = 1;
    world_index_triples_drop(r);  // freed: the sanitizer sees a leak otherwise
  }
  EXPECT_EQ(world_index_triples_create(nullptr, bytes, 12), ZARN_EINVAL);
}

}  // namespace
