// The actor grid over real actors: the build of a step's grid with its bucket block, the
// block codec round trip, the comparison and its lines, the write-back of the recorded
// values, and a replay period begun through the registry's grid restore.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "game/actors/actor_neighbours.h"
#include "game/actors/basic_actor.h"
#include "game/actors/class_records.h"
#include "game/actors/controller_neighbours.h"
#include "game/actors/generic_actor.h"
#include "game/actors/world_step.h"
#include "host/common/bytes.h"
#include "host/common/status.h"
#include "replay/actor_grid.h"
#include "replay/replay_grid_binding.h"
#include "replay/replay_streams.h"
#include "replay/snapshot_stream.h"
#include "tests/support/script_actor_rig.h"

namespace {

const CaptureIdentity kId = {3, 400, 77, 1000, 12, 9};

struct RealStreams {
  ControllerNeighbourOps controller;
  const ControllerNeighbourOps* before = nullptr;
  ActorRecordStreamOps records;
  const ActorRecordStreamOps* records_before = nullptr;
  RealStreams() {
    controller = *controller_neighbours();
    replay_streams_fill_controller(&controller);
    before = controller_neighbours_install(&controller);
    records = *actor_record_stream_ops_unbuilt();
    replay_streams_fill_actor_records(&records);
    records_before = actor_record_stream_ops_install(&records);
  }
  ~RealStreams() {
    controller_neighbours_install(before);
    actor_record_stream_ops_install(records_before);
  }
};

// A course of a few actors of bucket 1 and two markers of bucket 8, settled.
struct Course {
  ScriptActorRig rig;
  RealStreams streams;
  int world = 0;
  std::vector<Actor*> one;
  std::vector<Actor*> markers;
  int step_context = 0;
  Course() {
    rig.registry_context.step_context = &step_context;
    Actor* a = nullptr;
    EXPECT_EQ(sequence_counter_create(&a, &rig.context, rig.object(), 3), 0);
    one.push_back(a);
    a = nullptr;
    PushZoneParams push = {1, 2.0f, 0.5f, 30.0f, {1.0f, 0.0f, 0.0f}};
    EXPECT_EQ(push_zone_create(&a, &rig.context, rig.object(), &push), 0);
    one.push_back(a);
    a = nullptr;
    EXPECT_EQ(basic_actor_create_plain(&a, &rig.context, rig.object(), 0, 1), 0);
    one.push_back(a);
    for (int i = 0; i < 2; ++i) {
      a = nullptr;
      EXPECT_EQ(actor_generic_spawn(&a, &rig.context, rig.object(), GENERIC_CLASS_MARKER), 0);
      markers.push_back(a);
    }
    for (uint32_t b = 0; b < ACTOR_BUCKET_COUNT; ++b) EXPECT_EQ(actor_registry_bucket_settle_self(r(), b), 0);
  }
  ActorRegistry* r() { return &rig.registry; }
  // The registry stepping this world at rate 90 at the capture's step, as during a replay.
  void replay_mode(bool on) {
    r()->step_world = on ? &world : nullptr;
    r()->stepping_rate = on ? 90 : 0;
    r()->step_counter = on ? kId.step : 0;
  }
};

struct Grid {
  ActorGrid g = {};
  ~Grid() { actor_grid_free(&g); }
};

std::vector<uint8_t> encode(const ActorGrid* g) {
  uint8_t* out = nullptr;
  uint32_t size = 0;
  EXPECT_EQ(world_grid_block_write(g, &g->identity, &out, &size), 0);
  std::vector<uint8_t> v(out, out + size);
  free(out);
  return v;
}

TEST(ActorGridBuild, RowsFollowTheRegistryAndTheBlockRoundTrips) {
  Course c;
  ASSERT_TRUE(c.rig.ok);
  Grid g;
  // Only a registry in replay mode at the capture's step has a grid.
  EXPECT_EQ(actor_grid_build(c.r(), &c.world, &kId, &g.g), ZARN_NOT_NOW);
  c.replay_mode(true);
  ASSERT_EQ(actor_grid_build(c.r(), &c.world, &kId, &g.g), 0);
  ASSERT_EQ(g.g.row_count, 5u);
  // Bucket 1 in list order, then bucket 8.
  uint32_t i = 0;
  for (uint32_t b : {1u, 8u})
    for (Actor* a = c.r()->buckets[b].active_head; a; a = a->next, ++i) {
      const ActorGridRow& row = g.g.rows[i];
      EXPECT_EQ(row.bucket, b);
      EXPECT_EQ(row.klass, (uint32_t)a->klass);
      EXPECT_EQ(row.id, a->id);
      EXPECT_EQ(row.bound, 1u);
      EXPECT_EQ(row.object, c.rig.handle_of(a->object)) << i;
    }
  EXPECT_EQ(g.g.counters[0], *actor_id_counter(c.r(), 0));
  EXPECT_EQ(g.g.counters[1], *actor_id_counter(c.r(), ACTOR_CLASS_MARKER_BUCKET8));
  // The bucket block holds both inventories: the bucket-1 count first, the markers' handles last.
  ASSERT_NE(g.g.block, nullptr);
  const uint8_t* inv = g.g.block + 20;
  EXPECT_EQ(load_le32(inv), 3u);
  const uint32_t length = load_le32(g.g.block + 16);
  EXPECT_EQ(load_le32(inv + length - 16), 2u);
  EXPECT_EQ(load_le32(inv + length - 4), g.g.rows[4].object);
  EXPECT_FALSE(replay_grid_bound());

  std::vector<uint8_t> bytes = encode(&g.g);
  EXPECT_EQ(memcmp(bytes.data(), "ZARNWT02", 8), 0);
  Grid back;
  ASSERT_EQ(world_grid_block_read(bytes.data(), bytes.size(), &kId, &back.g), 0);
  EXPECT_EQ(encode(&back.g), bytes);
  // A grid built again over the same world is the same grid.
  Grid again;
  ASSERT_EQ(actor_grid_build(c.r(), &c.world, &kId, &again.g), 0);
  EXPECT_EQ(encode(&again.g), bytes);
  // The out grid must be empty.
  EXPECT_EQ(actor_grid_build(c.r(), &c.world, &kId, &again.g), ZARN_EINVAL);
  c.replay_mode(false);
}

// A copy of the grid's bucket block with edits, its size and trailer made good again.
// patch_at is an offset into the inventory, or -1 for none.
std::vector<uint8_t> reblock(const ActorGrid* g, uint32_t ref_bytes, int64_t patch_at, uint32_t patch) {
  const uint32_t length = load_le32(g->block + 16);
  std::vector<uint8_t> b(24 + length + (ref_bytes ? 8 + ref_bytes : 0), 0);
  memcpy(b.data(), g->block, 20);
  uint32_t at = 20;
  if (ref_bytes) {
    store_le32(b.data() + 12, 1);
    store_le32(b.data() + at, 7);
    store_le32(b.data() + at + 4, ref_bytes);
    store_le32(b.data() + at + 8, 3u | 1u << 16);
    at += 8 + ref_bytes;
  }
  memcpy(b.data() + at, g->block + 20, length);
  if (patch_at >= 0) store_le32(b.data() + at + patch_at, patch);
  store_le32(b.data() + 8, (uint32_t)b.size());
  store_le32(b.data() + b.size() - 4, grid_fnv1a(b.data(), b.size() - 4));
  return b;
}

TEST(ActorGridBuild, TheBucketBlockOpensAsAStreamOfBothInventories) {
  Course c;
  c.replay_mode(true);
  Grid g;
  ASSERT_EQ(actor_grid_build(c.r(), &c.world, &kId, &g.g), 0);
  c.replay_mode(false);
  const uint32_t length = load_le32(g.g.block + 16);
  SnapshotStream s;
  snapshot_stream_init(&s);
  ASSERT_EQ(actor_bucket_block_open_stream(&g.g, nullptr, &s), 0);
  EXPECT_EQ(s.format, (uint32_t)SNAPSHOT_FORMAT_CURRENT);
  ASSERT_EQ(s.used, length);
  EXPECT_EQ(memcmp(s.data, g.g.block + 20, length), 0);
  EXPECT_EQ(actor_bucket_block_open_stream(&g.g, nullptr, &s), ZARN_EINVAL);  // not a fresh stream
  EXPECT_EQ(snapshot_stream_release(&s), 0);

  struct Case {
    const char* name;
    uint32_t ref_bytes;
    int64_t patch_at;
    uint32_t patch;
    int expected;
  } cases[] = {
      {"a reference without a resolver", 320, -1, 0, ZARN_ENODATA},
      {"more bucket-1 actors than rows", 0, 0, 9, ZARN_EILSEQ},
      {"a bucket-8 count that does not close the rows", 0, length - 16, 3, ZARN_EILSEQ},
  };
  for (const Case& k : cases) {
    std::vector<uint8_t> block = reblock(&g.g, k.ref_bytes, k.patch_at, k.patch);
    ActorGrid copy = g.g;
    copy.block = block.data();
    copy.block_size = (uint32_t)block.size();
    SnapshotStream t;
    snapshot_stream_init(&t);
    EXPECT_EQ(actor_bucket_block_open_stream(&copy, nullptr, &t), k.expected) << k.name;
    EXPECT_EQ(t.data, nullptr) << k.name;
  }
  // A resolver's refusal is the answer, and nothing is kept.
  std::vector<uint8_t> block = reblock(&g.g, 320, -1, 0);
  ActorGrid copy = g.g;
  copy.block = block.data();
  copy.block_size = (uint32_t)block.size();
  ActorBucketResolver refuse = {nullptr, [](void*, uint32_t tag, const uint8_t*, uint32_t n, WorldDataBlock** out) {
                                  *out = nullptr;
                                  return tag == 7 && n == 320 ? (int)ZARN_EILSEQ : (int)ZARN_EINVAL;
                                }};
  SnapshotStream t;
  snapshot_stream_init(&t);
  EXPECT_EQ(actor_bucket_block_open_stream(&copy, &refuse, &t), ZARN_EILSEQ);
  EXPECT_EQ(t.data, nullptr);
  Grid bare;
  EXPECT_EQ(actor_bucket_block_open_stream(&bare.g, nullptr, &t), ZARN_ENODATA);
}

TEST(ActorGridBuild, AClassOutsideTheTwoBucketsOrAFailedRowLeavesNoGrid) {
  Course c;
  c.rig.sources.push_back(std::make_unique<TestActor>());
  TestActor* t = c.rig.sources.back().get();
  test_actor_init(t, 3, c.rig.object());
  ASSERT_EQ(actor_register(c.r(), &t->actor, 3, 1), 0);
  for (uint32_t b = 0; b < ACTOR_BUCKET_COUNT; ++b) ASSERT_EQ(actor_registry_bucket_settle_self(c.r(), b), 0);
  c.replay_mode(true);
  Grid g;
  EXPECT_EQ(actor_grid_build(c.r(), &c.world, &kId, &g.g), ZARN_ENOTSUP);
  EXPECT_EQ(g.g.rows, nullptr);
  EXPECT_EQ(g.g.row_count, 0u);
  c.replay_mode(false);
}

TEST(ActorGridVerify, MatchesAppliesAndReportsDifferences) {
  Course c;
  c.replay_mode(true);
  Grid g;
  ASSERT_EQ(actor_grid_build(c.r(), &c.world, &kId, &g.g), 0);
  EXPECT_EQ(actor_grid_verify_apply(c.r(), &c.world, &kId, &g.g, 0), 0);
  EXPECT_EQ(actor_grid_verify_apply(c.r(), &c.world, &kId, &g.g, 2), ZARN_EINVAL);
  CaptureIdentity other = kId;
  other.tick = 13;
  EXPECT_EQ(actor_grid_verify_apply(c.r(), &c.world, &other, &g.g, 0), ZARN_NOT_NOW);

  // A marker with another id still matches; apply gives it the recorded one and the
  // counters go back to the grid's.
  Actor* m = c.r()->buckets[8].active_head;
  const uint32_t recorded = m->id;
  m->id = recorded + 100;
  const uint32_t counter = *actor_id_counter(c.r(), 0);
  *actor_id_counter(c.r(), 0) = counter + 5;
  *actor_id_counter(c.r(), ACTOR_CLASS_MARKER_BUCKET8) += 7;
  EXPECT_EQ(actor_grid_verify_apply(c.r(), &c.world, &kId, &g.g, 0), 0);
  EXPECT_EQ(m->id, recorded + 100);  // apply 0 writes nothing
  Actor* first = c.r()->buckets[1].active_head;
  first->velocity_rate = 0;
  testing::internal::CaptureStderr();
  ASSERT_EQ(actor_grid_verify_apply(c.r(), &c.world, &kId, &g.g, 1), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(m->id, recorded);
  EXPECT_EQ(*actor_id_counter(c.r(), 0), g.g.counters[0]);
  EXPECT_EQ(*actor_id_counter(c.r(), ACTOR_CLASS_MARKER_BUCKET8), g.g.counters[1]);

  // A bucket-1 id that differs is drift: silent at the step, and nothing is written.
  m->id = recorded + 1;
  first->id += 1000;
  testing::internal::CaptureStderr();
  EXPECT_EQ(actor_grid_verify_apply(c.r(), &c.world, &kId, &g.g, 1), ZARN_NOT_NOW);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(m->id, recorded + 1);
  // The comparison outside the stepping prints the pair.
  c.replay_mode(false);
  testing::internal::CaptureStderr();
  EXPECT_EQ(actor_grid_verify(c.r(), &kId, &g.g), ZARN_NOT_NOW);
  std::string err = testing::internal::GetCapturedStderr();
  char want[160];
  snprintf(want, sizeof want, "REPLAY_GRID_MISMATCH index=0 bucket=1/1 class=%u/%u id=%u/%u bound=1/1",
           (unsigned)first->klass, g.g.rows[0].klass, first->id, g.g.rows[0].id);
  EXPECT_NE(err.find(want), std::string::npos) << err;
  first->id -= 1000;
  EXPECT_EQ(actor_grid_verify(c.r(), &kId, &g.g), 0);
  // The verify mode refuses a registry in replay mode.
  c.replay_mode(true);
  EXPECT_EQ(actor_grid_verify(c.r(), &kId, &g.g), ZARN_EBUSY);
  c.replay_mode(false);

  // One actor more than recorded.
  Actor* extra = nullptr;
  ASSERT_EQ(sequence_counter_create(&extra, &c.rig.context, c.rig.object(), 3), 0);
  ASSERT_EQ(actor_registry_bucket_settle_self(c.r(), 1), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(actor_grid_verify(c.r(), &kId, &g.g), ZARN_NOT_NOW);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("REPLAY_GRID_COUNT live=6 expected=5\n"), std::string::npos) << err;

  // A grid without its bucket block cannot be compared.
  uint8_t* block = g.g.block;
  const uint32_t size = g.g.block_size;
  g.g.block = nullptr;
  g.g.block_size = 0;
  EXPECT_EQ(actor_grid_verify(c.r(), &kId, &g.g), ZARN_ENODATA);
  g.g.block = block;
  g.g.block_size = size;
}

TEST(ActorGridVerify, AReplayPeriodBeginsThroughTheGridRestore) {
  Course c;
  // The rig's neighbours with the product's grid restore and a ready world.
  ActorNeighbourOps ops = *actor_neighbours();
  ops.replay_grid_restore = replay_grid_restore;
  ops.world_ready = [](void*, void*, void*, void*) { return 0; };
  const ActorNeighbourOps* before = actor_neighbours_install(&ops);
  c.replay_mode(true);
  Grid g;
  ASSERT_EQ(actor_grid_build(c.r(), &c.world, &kId, &g.g), 0);
  c.replay_mode(false);
  Actor* m = c.r()->buckets[8].active_head;
  const uint32_t recorded = m->id;
  m->id += 50;
  int owner = 0;
  uint64_t step = kId.step;
  ReplayGridRecord record = {c.r(), &c.world, kId, &g.g};
  // A drifted course does not begin the period.
  Actor* first = c.r()->buckets[1].active_head;
  first->id += 1000;
  EXPECT_EQ(actor_registry_stepping_begin_replay(c.r(), &owner, &step, &record), ZARN_NOT_NOW);
  EXPECT_EQ(c.r()->stepping_rate, 0u);
  EXPECT_EQ(m->id, recorded + 50);
  first->id -= 1000;
  ASSERT_EQ(actor_registry_stepping_begin_replay(c.r(), &owner, &step, &record), 0);
  EXPECT_EQ(m->id, recorded);
  EXPECT_EQ(c.r()->stepping_rate, 90u);
  EXPECT_EQ(c.r()->step_counter, kId.step);
  int done = 0;
  EXPECT_EQ(actor_registry_stepping_end(c.r(), &owner, &done), 0);
  EXPECT_EQ(replay_grid_restore(nullptr, nullptr), ZARN_EINVAL);
  actor_neighbours_install(before);
}

}  // namespace
