// The landed actors' records and the slot job through real snapshot streams: written by
// their own writers, read back into a fresh world, and written again to the same bytes.
// Each world runs over the scripted doubles of its rig with the stream entries of the
// controllers' and the actor records' tables replaced by the replays' own.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "game/actors/basic_actor.h"
#include "game/actors/class_records.h"
#include "game/actors/controller_neighbours.h"
#include "game/actors/generic_actor.h"
#include "game/actors/slot_job.h"
#include "host/common/bytes.h"
#include "host/common/status.h"
#include "replay/replay_streams.h"
#include "replay/snapshot_stream.h"
#include "tests/support/attached_owner_rig.h"
#include "tests/support/attachment_record_double.h"
#include "tests/support/slot_job_rig.h"

namespace {

// The replays' stream entries over whatever the rig installed; back on destruction.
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

struct Stream {
  SnapshotStream s;
  explicit Stream(uint32_t size = 65536) {
    snapshot_stream_init(&s);
    EXPECT_EQ(snapshot_stream_alloc(&s, size), 0);
  }
  explicit Stream(const std::vector<uint8_t>& bytes, uint32_t legacy = 0) : Stream((uint32_t)bytes.size() + 1) {
    EXPECT_EQ(snapshot_stream_write(&s, bytes.data(), (uint32_t)bytes.size()), 0);
    s.legacy_mark = legacy;
  }
  ~Stream() { snapshot_stream_release(&s); }
  std::vector<uint8_t> bytes() const { return std::vector<uint8_t>(s.data, s.data + s.used); }
  uint32_t left() const {
    uint32_t n = 0;
    snapshot_stream_remaining(&s, &n);
    return n;
  }
};

// A course with a slot job and two plain objects with a three-part model; every world
// built this way has the same handles.
struct World {
  SlotJobRig rig;
  RealStreams streams;
  std::vector<std::vector<float>> matrices;
  std::vector<const float*> parts;
  std::vector<int32_t> parents;
  WorldObject* plain[2] = {};
  WorldObject* quad[3] = {};
  World() {
    WorldModel* m = &rig.actors.world.fixture.model;
    matrices.assign(3, std::vector<float>(16, 0.0f));
    for (uint32_t i = 0; i < 3; ++i) {
      for (int k = 0; k < 4; ++k) matrices[i][5 * k] = 1.0f;
      matrices[i][12] = 10.0f * (float)i;
      parts.push_back(matrices[i].data());
    }
    parents.assign(3, -1);
    m->node_count = m->matrix_count = 3;
    m->parts = parts.data();
    m->parents = parents.data();
    plain[0] = rig.actors.object();
    plain[1] = rig.actors.object();
    for (WorldObject*& q : quad) q = rig.object();
  }
  ~World() { rig.teardown(); }
  const ActorScriptContext* context() { return &rig.actors.context; }
  const ActorSpawnContext* tables() { return &rig.actors.world.context; }
};

// A counter (class 7) and a fade (class 22), written one after the other into one stream.
std::vector<uint8_t> counter_and_fade(World& w, Actor** counter = nullptr) {
  Actor* c = nullptr;
  Actor* f = nullptr;
  EXPECT_EQ(sequence_counter_create(&c, w.context(), w.plain[0], 5), 0);
  EXPECT_EQ(sequence_counter_message(c, 500, 3.0f), 0);
  FadeParams p = {7, 3, 2.0f, 5.0f};
  EXPECT_EQ(fade_create(&f, w.context(), w.plain[1], &p), 0);
  EXPECT_EQ(fade_update(f), 0);
  Stream s;
  EXPECT_EQ(actor_record_write(c, &s.s), 0);
  EXPECT_EQ(actor_record_write(f, &s.s), 0);
  if (counter) *counter = c;
  return s.bytes();
}

TEST(StreamRecords, ACounterAndAFadeRoundTripThroughOneStream) {
  std::vector<uint8_t> first;
  {
    World w;
    first = counter_and_fade(w);
  }
  ASSERT_GT(first.size(), 32u);
  EXPECT_EQ(load_le16(first.data()), (uint32_t)GENERIC_CLASS_COUNTER);
  World fresh;
  Stream in(first);
  Actor* counter = nullptr;
  Actor* fade = nullptr;
  ASSERT_EQ(actor_record_read(GENERIC_CLASS_COUNTER, &counter, fresh.context(), 1, &in.s), 0);
  ASSERT_EQ(actor_record_read(GENERIC_CLASS_FADE, &fade, fresh.context(), 1, &in.s), 0);
  EXPECT_EQ(in.left(), 0u);
  ASSERT_NE(counter, nullptr);
  ASSERT_NE(fade, nullptr);
  EXPECT_EQ(fresh.plain[1]->actor, fade);
  Stream again;
  ASSERT_EQ(actor_record_write(counter, &again.s), 0);
  ASSERT_EQ(actor_record_write(fade, &again.s), 0);
  EXPECT_EQ(again.bytes(), first);
  // A read past the stream's end is 120 and leaves the cursor.
  Actor* extra = nullptr;
  uint8_t* at = in.s.read_pos;
  EXPECT_EQ(actor_record_read(GENERIC_CLASS_COUNTER, &extra, fresh.context(), 1, &in.s), ZARN_ENODATA);
  EXPECT_EQ(extra, nullptr);
  EXPECT_EQ(in.s.read_pos, at);
}

// A stream marked by the legacy migration brings back only the fade's object state.
TEST(StreamRecords, TheLegacyMarkRestoresOnlyTheFadesObjectState) {
  std::vector<uint8_t> first;
  {
    World w;
    first = counter_and_fade(w);
  }
  World fresh;
  Stream in(first, 1);
  Actor* counter = nullptr;
  Actor* fade = nullptr;
  ASSERT_EQ(actor_record_read(GENERIC_CLASS_COUNTER, &counter, fresh.context(), 1, &in.s), 0);
  ASSERT_EQ(actor_record_read(GENERIC_CLASS_FADE, &fade, fresh.context(), 1, &in.s), 0);
  EXPECT_NE(counter, nullptr);
  EXPECT_EQ(fade, nullptr);
  EXPECT_EQ(fresh.plain[1]->actor, nullptr);
  // Only the fade's head was taken; its body stays unread.
  EXPECT_GT(in.left(), 0u);
}

// A legacy-format stream is refused by the readers that take the stream itself.
TEST(StreamRecords, ALegacyFormatStreamIsRefused) {
  std::vector<uint8_t> first;
  {
    World w;
    first = counter_and_fade(w);
  }
  World fresh;
  Stream in(first);
  in.s.format = SNAPSHOT_FORMAT_LEGACY;
  uint32_t state_only = 9;
  EXPECT_EQ(actor_record_stream_check(&in.s, &state_only), ZARN_EINVAL);
  in.s.format = SNAPSHOT_FORMAT_CURRENT;
  EXPECT_EQ(actor_record_stream_check(&in.s, &state_only), 0);
  EXPECT_EQ(state_only, 0u);
}

TEST(StreamRecords, ABasicActorWithItsAttachmentSet) {
  AttachmentRecordDouble blocks;
  std::vector<uint8_t> first;
  {
    AttachedWorld w;
    RealStreams streams;
    Actor* a = attached_owner_make(w, BASIC_CLASS_PLAIN);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(attached_owner_dress(w), 0);
    Stream s;
    ASSERT_EQ(actor_record_write(a, &s.s), 0);
    first = s.bytes();
  }
  ASSERT_GT(first.size(), 26u);
  EXPECT_EQ(first[25], 1u);  // the attachments flag
  AttachedWorld fresh;
  RealStreams streams;
  Stream in(first);
  Actor* back = nullptr;
  ASSERT_EQ(actor_record_read(BASIC_CLASS_PLAIN, &back, &fresh.rig.context, 1, &in.s), 0);
  EXPECT_EQ(in.left(), 0u);
  ASSERT_NE(back, nullptr);
  Stream again;
  ASSERT_EQ(actor_record_write(back, &again.s), 0);
  EXPECT_EQ(again.bytes(), first);
  fresh.rig.retire_everything();
}

TEST(StreamRecords, TheSlotJobRoundTripsIntoAFreshCourse) {
  std::vector<uint8_t> first;
  {
    World w;
    ASSERT_EQ(w.rig.add(w.quad[0], wave_params_lively()), 0);
    ASSERT_EQ(w.rig.add(w.quad[1], wave_params_lively()), 0);
    ASSERT_EQ(w.rig.add(w.quad[2], wave_params_lively(1.0f)), 0);
    Stream s;
    ASSERT_EQ(slot_job_save(w.rig.job(), &s.s), 0);
    first = s.bytes();
  }
  ASSERT_EQ(first.size(), 15u * 96u + 3u * 4u);
  World fresh;
  Stream in(first);
  SlotJobStaging* staging = nullptr;
  int out = 0;
  ASSERT_EQ(slot_job_restore_read(&staging, fresh.rig.job(), fresh.tables(), &in.s, &out), 0);
  EXPECT_EQ(out, 1);
  EXPECT_EQ(in.left(), 0u);
  ASSERT_EQ(slot_job_restore_commit(&staging, &out), 0);
  EXPECT_EQ(fresh.rig.job()->slots[0].objects[0], fresh.quad[0]);
  Stream again;
  ASSERT_EQ(slot_job_save(fresh.rig.job(), &again.s), 0);
  EXPECT_EQ(again.bytes(), first);
  // A stream too small for the job is 28 with nothing past its capacity.
  Stream small(100);
  EXPECT_EQ(slot_job_save(fresh.rig.job(), &small.s), ZARN_ENOSPC);
  EXPECT_LE(small.s.used, 100u);
}

}  // namespace
