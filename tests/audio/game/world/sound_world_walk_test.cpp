// The sound world's walk and retirement over a created sound system, the real sound host
// and a loaded sound world: an unrefreshed emitter's voice stopped at once or faded, the
// leaf retirement, the walk past a failing emitter and its resume after a 16, the capped
// records, and a spectator's member removed from the crowd.
#include "audio/game/world/sound_world_walk.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "audio/engine/bank/sound_params.h"
#include "audio/engine/bank/sound_slot.h"
#include "audio/engine/voice/sound_engine.h"
#include "audio/game/sound_system.h"
#include "audio/game/world/crowd_sound.h"
#include "audio/game/world/sound_world_emitter.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "tests/support/sound_world_rig.h"

namespace {

// Drives a loaded sound world one walk at a time and checks the result in the emitter's fields,
// the host's voice slots and the scripted object's reference count. A test refreshes an emitter,
// walks once to launch it, then walks again without a refresh so that it retires. Planted emitter
// state, such as a launch error, a stopping flag or a pushed frame, forces the failing and waiting
// paths. An answer of ZARN_EBUSY means the work is unfinished and must be called again, which the
// two frame loops do with the slot monitor run in between.
enum : int32_t {
  kPlain = 2,  // bank 2, instrument 3
  kCrowd = 3,  // bank 5, instrument 6
};

// The order matters: the first record answers to id 2 and the second to id 3, so swapping them
// would swap what kPlain and kCrowd launch.
std::vector<SoundTriggerRecord> triggers() { return {sound_trigger_fixed(2, 3), sound_trigger_fixed(5, 6)}; }

// The search resumes one character after each match, so overlapping matches count: "aa" in "aaa"
// is found at 0 and 1 and gives 2.
size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

struct Walk : ::testing::Test {
  SoundWorldRig w;
  SoundSystem* s = nullptr;

  void SetUp() override {
    ASSERT_EQ(x87_environment_init(), 1);
    ASSERT_TRUE(w.start(triggers()));
    s = w.s;
    // These resets take no system argument, so the record counts outlive a rig. Without them the
    // test of the 32-record cap would start from what earlier tests had printed.
    sound_world_leaf_records_reset();
    sound_world_records_reset();
  }
  void TearDown() override { EXPECT_TRUE(w.stop()); }
  // Null when the lookup finds no instance with this handle, which is how the tests see that a
  // voice was stopped rather than faded.
  SoundSlot* voice(int32_t handle) {
    SoundSlot* v = nullptr;
    return sound_slot_find(&s->host, SOUND_SLOT_INSTANCE, handle, &v) == 0 ? v : nullptr;
  }
  // A last argument of 0 runs the walk; 1 only asks whether it is complete.
  int walk() { return sound_world_update(s, &w.world, 0); }
  // Walks (with the slot monitor between them) until the walk completes; the number of
  // frames it took, or -1.
  int frames_until_done(int limit = 200) {
    for (int f = 1; f <= limit; ++f) {
      int rc = walk();
      if (rc == 0) return f;
      if (rc != ZARN_EBUSY) return -1;
      if (sound_slots_monitor(&s->host, 1.0f / 60.0f) != 0) return -1;
    }
    return -1;
  }
  // The instance's slot ramps out over 0.25 s and closes itself at the end.
  bool fading_out(int32_t handle) {
    // The first instance slot with this id decides. False therefore means either that the voice is
    // not fading or that it has no slot left.
    for (uint32_t i = 0; i < SOUND_SLOTS; ++i) {
      const SoundSlot* v = &s->host.slots[i];
      if (v->kind == (uint32_t)SOUND_SLOT_INSTANCE && v->id == handle)
        return v->culled && v->close_on_fade && v->fade_target == -1 && v->fade_ticks == 25u;
    }
    return false;
  }
  int retire_leaf(StepResult* out, int limit = 200) {
    for (int f = 1; f <= limit; ++f) {
      int rc = sound_world_leaf_retire(s, &w.world, out);
      // The done flag is looked at before the return code, so a retirement that finishes while
      // carrying an error still counts as finished. An unfinished one goes on only after
      // ZARN_EBUSY.
      if (out->done) return f;
      if (rc != ZARN_EBUSY) return -1;
      if (sound_slots_monitor(&s->host, 1.0f / 60.0f) != 0) return -1;
    }
    return -1;
  }
};

}  // namespace

TEST_F(Walk, ARefreshedEmitterIsLaunchedAndAnUnrefreshedOneFadesOutThenGoesFree) {
  ScriptedObject& o = w.object();
  ASSERT_EQ(w.refresh(o.get(), 0, kPlain), 0);
  ASSERT_EQ(walk(), 0);
  SoundWorldEmitter* e = w.emitter(0);
  ASSERT_GE(e->handle, 0);
  EXPECT_EQ(e->refreshed, 0) << "the walk spends the refresh";
  SoundSlot* v = voice(e->handle);
  ASSERT_NE(v, nullptr);
  // One reference is the object's own and the other is held by the emitter; the count falls back
  // to 1 when the emitter goes.
  EXPECT_EQ(o.object->refs, 2u);
  // Not refreshed: a cleanly launched voice is handed a 0.25 s fade and the emitter goes.
  ASSERT_EQ(walk(), 0);
  EXPECT_TRUE(fading_out(v->id));
  EXPECT_EQ(e->active, 0);
  EXPECT_EQ(e->retiring, 0);
  EXPECT_EQ(e->handle, -1);
  EXPECT_EQ(e->monitor, nullptr);
  EXPECT_EQ(o.object->refs, 1u);
  EXPECT_EQ(w.source.uses, 0u);
  EXPECT_EQ(s->host.params.depth, -1);
}

TEST_F(Walk, AnUnrefreshedEmitterWithAnInstanceListIsStoppedAtOnceInTheNextWalk) {
  ScriptedObject& o = w.object();
  ASSERT_EQ(w.refresh(o.get(), 0, kPlain), 0);
  ASSERT_EQ(walk(), 0);
  SoundWorldEmitter* e = w.emitter(0);
  const int32_t handle = e->handle;
  ASSERT_GE(handle, 0);
  // What a launch whose stop did not complete keeps: a list to stop.
  e->instances.handles = static_cast<SoundInstanceHandle*>(calloc(1, sizeof(SoundInstanceHandle)));
  e->instances.handles[0] = -5;
  e->instances.count = 1;
  e->instances.table = s->host.banks.instances;
  ASSERT_EQ(walk(), 0);
  EXPECT_EQ(e->active, 0);
  EXPECT_EQ(e->retiring, 0);
  // The test never frees the list it allocated: the retirement takes it over and leaves the
  // pointer null.
  EXPECT_EQ(e->instances.handles, nullptr);
  EXPECT_EQ(e->launch_error, 0);
  EXPECT_EQ(voice(handle), nullptr) << "stopped in the same walk, no fade";
  EXPECT_EQ(o.object->refs, 1u);
  EXPECT_EQ(w.source.uses, 0u);
}

TEST_F(Walk, AFailingEmitterIsPrintedAndPassedAndTheCompletedWalkAnswersItsError) {
  ScriptedObject& a = w.object();
  ScriptedObject& b = w.object();
  ScriptedObject& c = w.object();
  // Emitters are taken in refresh order, so a, b and c hold emitters 0, 1 and 2.
  for (ScriptedObject* o : {&a, &b, &c}) ASSERT_EQ(w.refresh(o->get(), 0, kPlain), 0);
  w.emitter(0)->launch_error = ZARN_EILSEQ;
  w.emitter(1)->launch_error = ZARN_EIO;
  testing::internal::CaptureStderr();
  const int rc = walk();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(rc, ZARN_EILSEQ) << "the first error of the walk";
  EXPECT_EQ(w.world.update_running, 0u);
  EXPECT_GE(w.emitter(2)->handle, 0) << "the emitter after the failing ones was updated";
  EXPECT_EQ(count_of(err, "SOUND_WORLD_FAILURE stage=update"), 2u) << err;
  EXPECT_NE(err.find("stage=update cursor=0 error=42 id=2 listener=0 shape=0"), std::string::npos) << err;
  EXPECT_NE(err.find("def_count=4 def_kind=1 condition=0/0/0 effect=2/3 bank_state=1"), std::string::npos) << err;
  EXPECT_NE(err.find("launch_error=42"), std::string::npos) << err;
  // The failing emitters, no longer refreshed, retire in the next walk with their errors.
  w.emitter(0)->launch_error = ZARN_EILSEQ;
  // Only c is refreshed again, so this walk retires emitters 0 and 1 and keeps emitter 2.
  ASSERT_EQ(w.refresh(c.get(), 0, kPlain), 0);
  EXPECT_EQ(walk(), ZARN_EILSEQ);
  // An error does not hold a retirement back: both emitters go free and give up their object
  // references.
  EXPECT_EQ(w.emitter(0)->active, 0);
  EXPECT_EQ(w.emitter(1)->active, 0);
  EXPECT_EQ(a.object->refs, 1u);
  EXPECT_EQ(b.object->refs, 1u);
}

TEST_F(Walk, ABusyEmitterStopsTheWalkWhichResumesThereWithoutRedoingTheOnesBefore) {
  ScriptedObject& a = w.object();
  ScriptedObject& b = w.object();
  ASSERT_EQ(w.refresh(a.get(), 0, kPlain), 0);
  ASSERT_EQ(w.refresh(b.get(), 0, kPlain), 0);
  SoundWorldEmitter* e1 = w.emitter(1);
  e1->stopping = 1;  // its update answers 16
  EXPECT_EQ(walk(), ZARN_EBUSY);
  EXPECT_EQ(w.world.update_running, 1u);
  EXPECT_EQ(w.world.update_cursor, 1u);
  EXPECT_EQ(sound_world_update(s, &w.world, 1), ZARN_EBUSY) << "the poll sees the walk incomplete";
  const int32_t first = w.emitter(0)->handle;
  ASSERT_GE(first, 0);
  e1->stopping = 0;
  // Emitter 0 already spent its refresh in the interrupted pass. A walk restarted from 0 would
  // find it unrefreshed and retire it.
  EXPECT_EQ(walk(), 0);
  EXPECT_EQ(w.emitter(0)->active, 1) << "emitter 0 is not retired: the resumed walk starts at 1";
  EXPECT_EQ(w.emitter(0)->handle, first);
  EXPECT_GE(e1->handle, 0);
  EXPECT_EQ(sound_world_update(s, &w.world, 1), 0);
  w.world.busy.store(1);
  EXPECT_EQ(walk(), ZARN_EBUSY);
  w.world.busy.store(0);
  // A zeroed world has nothing loaded to walk, which is answered as missing data rather than as a
  // completed walk.
  SoundWorld empty = {};
  EXPECT_EQ(sound_world_update(s, &empty, 0), ZARN_ENODATA);
}

TEST_F(Walk, WaitingRetirementRecordsAreCappedAt32ThenCounted) {
  ScriptedObject& o = w.object();
  ASSERT_EQ(w.refresh(o.get(), 0, kPlain), 0);
  ASSERT_EQ(walk(), 0);
  SoundWorldEmitter* e = w.emitter(0);
  e->launch_pushed = 1;  // a frame that is never on top: the voice stop waits
  e->launch_depth = 3;
  testing::internal::CaptureStderr();
  // The emitter is not refreshed, so the first walk begins its retirement and the others retry it.
  // Each of the 40 adds a record: 32 are printed and 40 - 32 = 8 are only counted.
  for (int i = 0; i < 40; ++i) EXPECT_EQ(walk(), ZARN_EBUSY);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(err, "SOUND_WORLD_FAILURE stage=retire"), 32u);
  EXPECT_EQ(sound_world_records_dropped(SOUND_WORLD_RECORD_RETIRE), 8u);
  e->launch_pushed = 0;
  testing::internal::CaptureStderr();
  StepResult r = {};
  // With the frame released the stop can complete, and the count of dropped records is printed at
  // last.
  EXPECT_GT(retire_leaf(&r), 0);
  const std::string tail = testing::internal::GetCapturedStderr();
  EXPECT_NE(tail.find("SOUND_WORLD_FAILURE stage=retire dropped="), std::string::npos) << tail;
  EXPECT_EQ(o.object->refs, 1u);
}

TEST_F(Walk, LeafRetirement) {
  StepResult r = {};
  ASSERT_EQ(sound_world_leaf_retire(s, &w.world, &r), 0);
  EXPECT_EQ(r.done, 1u) << "a leaf with no emitter in use retires on its first call";
  std::vector<ScriptedObject*> objects;
  for (int i = 0; i < 40; ++i) {
    objects.push_back(&w.object());
    ASSERT_EQ(w.refresh(objects.back()->get(), 0, kPlain), 0);
  }
  ASSERT_EQ(walk(), 0);
  std::vector<int32_t> handles;
  for (uint32_t i = 0; i < 40; ++i) handles.push_back(w.emitter(i)->handle);
  w.world.latched_failure = ZARN_EIO;
  // A voice stop that must wait (its frame not on top) holds the retirement at emitter 5.
  w.emitter(5)->launch_pushed = 1;
  w.emitter(5)->launch_depth = 3;
  ASSERT_EQ(sound_world_leaf_retire(s, &w.world, &r), ZARN_EBUSY);
  EXPECT_EQ(r.done, 0u);
  EXPECT_EQ(r.error, ZARN_EIO) << "the latched failure is the first error";
  // Emitters 0 to 4 are already retired; the cursor stays on the one that waits so that the next
  // call resumes there.
  EXPECT_EQ(w.world.retire_cursor, 5u);
  EXPECT_EQ(walk(), ZARN_EBUSY) << "no walk while retiring";
  EXPECT_EQ(w.refresh(objects[0]->get(), 0, kPlain), ZARN_EBUSY);
  w.emitter(5)->launch_pushed = 0;
  {
    // The mix thread's ticks wait while the fades are counted: a fade it finished first
    // would no longer read as fading.
    struct Hold {
      SoundEngine* engine;
      ~Hold() { sound_engine_unlock(engine); }
    };
    ASSERT_EQ(sound_engine_lock(s->host_owner.engine), 0);
    // Built only after the lock was obtained, so a failed lock is not unlocked, and a failed check
    // below still releases it.
    Hold hold{s->host_owner.engine};
    // Finishing on the first call also means that the slot monitor does not run while the engine
    // lock is held.
    EXPECT_EQ(retire_leaf(&r), 1);
    EXPECT_EQ(r.error, ZARN_EIO);
    uint32_t fading = 0;
    for (int32_t h : handles) fading += fading_out(h) ? 1u : 0u;
    EXPECT_EQ(fading, 39u) << "every cleanly launched voice fades; emitter 5's was stopped at once";
  }
  EXPECT_EQ(voice(handles[5]), nullptr);
  EXPECT_EQ(w.world.retiring, 0);
  for (ScriptedObject* o : objects) EXPECT_EQ(o->object->refs, 1u);
  EXPECT_EQ(w.source.uses, 0u);
  int32_t done = 0;
  EXPECT_EQ(sound_world_leaf_retire_status(s, &w.world, &done), 0);
  EXPECT_EQ(done, 1);
}

TEST_F(Walk, ASpectatorNoLongerRefreshedLeavesTheCrowdWithAFade) {
  ASSERT_EQ(w.open_crowd(1), 0);
  ScriptedObject& o = w.object();
  ASSERT_EQ(w.refresh(o.get(), 0, kCrowd, 0, 0.5f), 0);
  ASSERT_EQ(walk(), 0);
  SoundWorldEmitter* e = w.emitter(0);
  ASSERT_EQ(e->grouped, 1);
  // For a grouped emitter the handle is a member index in the crowd, not a voice handle, so the
  // fade is checked on the lane's voice instead.
  ASSERT_EQ(e->handle, 0);
  // A reference, not a copy, so the checks after the second walk read the entry as that walk left
  // it.
  const CrowdEntry& entry = w.crowd()->entries[0];
  ASSERT_EQ(entry.member_count, 1);
  const int32_t lane_voice = entry.lanes[0].voice;
  ASSERT_GE(lane_voice, 0);
  EXPECT_EQ(frames_until_done(), 1);
  EXPECT_TRUE(fading_out(lane_voice)) << "the lane voice fades out";
  EXPECT_EQ(entry.member_count, 0);
  EXPECT_EQ(entry.lane_voice_count, 0);
  EXPECT_EQ(e->active, 0);
  EXPECT_EQ(e->retiring, 0);
  EXPECT_EQ(w.leaf()->references.load(), 1u) << "the member's hold on the leaf is back";
  EXPECT_EQ(o.object->refs, 1u);
}

TEST_F(Walk, AGroupedEmitterRetiresWithoutACrowdOnlyWhenItHoldsNoMember) {
  ScriptedObject& o = w.object();
  ASSERT_EQ(w.refresh(o.get(), 0, kCrowd, 0, 0.5f), 0);
  // No crowd was opened here, yet the walk succeeds and marks the emitter as grouped.
  ASSERT_EQ(walk(), 0);
  SoundWorldEmitter* e = w.emitter(0);
  ASSERT_EQ(e->grouped, 1);
  e->handle = 3;  // a member the missing crowd would have to remove
  StepResult r = {};
  // The refusal leaves the emitter in use, so the same retirement can be tried again once the
  // handle is cleared.
  EXPECT_EQ(sound_world_emitter_retire_grouped(s, e, &r), ZARN_ENODATA);
  EXPECT_EQ(r.done, 0u);
  e->handle = -1;
  EXPECT_EQ(sound_world_emitter_retire_grouped(s, e, &r), 0);
  EXPECT_EQ(r.done, 1u);
  // The retirement above freed the emitter, so a second one is refused and the object's reference
  // is not given back twice.
  EXPECT_EQ(sound_world_emitter_retire(s, e, &r), ZARN_EINVAL) << "a free emitter";
  EXPECT_EQ(o.object->refs, 1u);
}
