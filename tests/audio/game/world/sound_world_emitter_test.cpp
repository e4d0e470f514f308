// The world sound emitters over a created sound system, the real sound host and a loaded
// sound world: the refresh and its refusals, the launch at the strength's volume, the
// steady volume, the duplicate rule, the restart rule, condition b without a wrap, the
// crowd admission with and without a crowd, the named bank's one name, the rider hook, the
// launch's frame popped before it starts over, the source check and the capped records.
#include "audio/game/world/sound_world_emitter.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "audio/engine/bank/sound_params.h"
#include "audio/engine/bank/sound_slot.h"
#include "audio/game/sound_system.h"
#include "audio/game/world/crowd_sound.h"
#include "audio/game/world/sound_world_walk.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "tests/support/files.h"
#include "tests/support/sound_world_rig.h"

namespace {

// An id is its index in the triggers() vector plus 2: kPlain is t[0] and kHook, 77, is t[75]. Ids
// 0 and 1 therefore have no row in the vector, and the tests use 0 as an id without a definition.
// Moving a row in triggers() means moving its id here.
enum : int32_t {
  kPlain = 2,      // bank 2, instrument 3
  kRestart = 3,    // bank 2, instrument 4, restart on a wrap
  kCrowd = 4,      // bank 5, instrument 6
  kNamedOne = 5,
  kNamedTwo = 6,
  kMember = 7,     // bank 2, instrument 5, the object must be admitted
  kHook = 77,
};

// The 76 rows cover ids 2 to 77. Rows without a role of their own are filled with bank 2,
// instrument 1, so an id such as 10 is defined, and one test can overwrite just its kind.
std::vector<SoundTriggerRecord> triggers() {
  std::vector<SoundTriggerRecord> t(76, sound_trigger_fixed(2, 1));
  t[0] = sound_trigger_fixed(2, 3);
  t[1] = sound_trigger_fixed(2, 4);
  t[1].restart = 1;
  t[2] = sound_trigger_fixed(5, 6);
  t[3] = sound_trigger_named("cueone");
  t[4] = sound_trigger_named("cuetwo");
  t[5] = sound_trigger_fixed(2, 5, 1);
  t[75] = sound_trigger_hook();
  return t;
}

// Each test gets a freshly started rig and drives the emitters by hand, through the refresh and
// then the update of one record by its index. Records are taken in order, so the first refreshed
// object of a test is emitter 0, the next emitter 1, and a released record is taken again by the
// next new refresh.
struct Emitters : ::testing::Test {
  SoundWorldRig w;
  SoundSystem* s = nullptr;

  void SetUp() override {
    // The float environment comes first, because the volume and state arithmetic of everything
    // started after it depends on it.
    ASSERT_EQ(x87_environment_init(), 1);
    ASSERT_TRUE(w.start(triggers()));
    s = w.s;
    // The records are kept outside the rig, so counts left by an earlier test would upset the
    // exact number of lines and drops that the capping test expects.
    sound_world_leaf_records_reset();
  }
  void TearDown() override { EXPECT_TRUE(w.stop()); }
  // Gives null when the handle no longer resolves to an instance slot, which also happens once a
  // voice that does not loop has finished. Callers that expect a voice must check for null before
  // reading it.
  SoundSlot* voice(int32_t handle) {
    SoundSlot* v = nullptr;
    return sound_slot_find(&s->host, SOUND_SLOT_INSTANCE, handle, &v) == 0 ? v : nullptr;
  }
  // The active flag is 0 or 1, so the sum of the flags is the number of records in use.
  uint32_t active() const {
    uint32_t n = 0;
    for (uint32_t i = 0; i < SOUND_WORLD_EMITTERS; ++i) n += w.emitter(i)->active;
    return n;
  }
};

}  // namespace

TEST_F(Emitters, TwoRefreshesOfOneObjectShapeAndListenerKeepOneEmitterWithTheLastStrength) {
  ScriptedObject& o = w.object();
  ASSERT_EQ(w.refresh(o.get(), 1, kPlain, 0, 0.25f), 0);
  const float moved[3] = {9.0f, 9.0f, 9.0f};
  // Goes past the rig's shorthand to change the id, mode, position and strength together, while
  // object, shape 1 and listener 0 stay the same. Only those three decide whether a refresh
  // matches an emitter.
  ASSERT_EQ(sound_world_emitter_refresh(&w.world, o.get(), &w.source, 1, kRestart, 0, 0.75f, 0, moved), 0);
  EXPECT_EQ(active(), 1u);
  const SoundWorldEmitter* e = w.emitter(0);
  EXPECT_EQ(e->strength, 0.75f);
  EXPECT_EQ(e->trigger_id, kPlain) << "a match keeps its id, mode and position";
  EXPECT_EQ(e->mode, 1);
  EXPECT_EQ(e->position.x, 1.0f);
  EXPECT_EQ(e->position.w, 1.0f);
  EXPECT_EQ(e->handle, -1);
  EXPECT_EQ(e->sampled_state, -1.0f);
  EXPECT_EQ(e->refreshed, 1);
  // An object starts with one reference of its own and each emitter adds one, so 2 means that the
  // second refresh retained nothing more. The source's use count follows the same rule, but starts
  // at 0.
  EXPECT_EQ(o.object->refs, 2u);
  EXPECT_EQ(w.source.uses, 1u);
  ASSERT_EQ(w.refresh(o.get(), 1, kPlain, 1), 0);
  EXPECT_EQ(active(), 2u) << "another listener is another emitter";
}

// The refusals are tried against a full table in which record 7 is the only one ever freed, so
// each answer comes from the state of that record, the source or the world. Each condition is
// undone before the next is set up.
TEST_F(Emitters, RefreshRefusals) {
  ScriptedObject& o = w.object();
  EXPECT_EQ(w.refresh(o.get(), -1, kPlain), ZARN_EINVAL);
  EXPECT_EQ(w.refresh(nullptr, 0, kPlain), ZARN_EINVAL);
  // Forty different objects fill the table. The object o is kept out of it, so its count stays at
  // 1 for as long as it is refused.
  for (uint32_t i = 0; i < 40; ++i) ASSERT_EQ(w.refresh(w.object().get(), 0, kPlain), 0) << i;
  EXPECT_EQ(w.refresh(o.get(), 0, kPlain), ZARN_ENOSPC) << "a 41st object shape";
  EXPECT_EQ(o.object->refs, 1u);
  SoundWorldEmitter* e = w.emitter(7);
  ASSERT_EQ(sound_world_emitter_release(e), 0);
  e->retiring = 1;
  EXPECT_EQ(w.refresh(o.get(), 0, kPlain), ZARN_ENOSPC) << "a retiring record is not free";
  e->retiring = 0;
  // An inactive record is taken only if its last life left nothing behind. A leftover group error
  // gives ZARN_EBUSY instead of ZARN_ENOSPC, so a caller can tell a dirty record from a full
  // table.
  e->group_error = 5;
  EXPECT_EQ(w.refresh(o.get(), 0, kPlain), ZARN_EBUSY) << "the free record still holds its last life";
  e->group_error = 0;
  const uint64_t uses = w.source.uses;
  // At the highest value one more use would wrap the count to 0 while emitters still hold the
  // source, so the refresh has to refuse before it retains the object.
  w.source.uses = UINT64_MAX;
  EXPECT_EQ(w.refresh(o.get(), 0, kPlain), ZARN_EOVERFLOW);
  EXPECT_EQ(o.object->refs, 1u) << "nothing retained for a refused refresh";
  w.source.uses = uses;
  w.world.busy.store(1);
  EXPECT_EQ(w.refresh(o.get(), 0, kPlain), ZARN_EBUSY);
  w.world.busy.store(0);
  ASSERT_EQ(w.refresh(o.get(), 0, kPlain), 0);
  // Forty uses less the one released with record 7, plus the one taken by this last refresh.
  EXPECT_EQ(w.source.uses, 40u);
  // A zeroed world was never started, and the refresh answers that with ZARN_ENODEV before it
  // looks for a record.
  SoundWorld empty = {};
  const float p[3] = {};
  EXPECT_EQ(sound_world_emitter_refresh(&empty, o.get(), &w.source, 0, kPlain, 0, 1.0f, 0, p), ZARN_ENODEV);
}

TEST_F(Emitters, ARefreshedEmitterPlaysItsInstrumentAtTheStrengthsVolumeAndFollowsIt) {
  ScriptedObject& o = w.object();
  ASSERT_EQ(w.refresh(o.get(), 0, kPlain, 0, 0.5f), 0);
  ASSERT_EQ(w.update(0), 0);
  SoundWorldEmitter* e = w.emitter(0);
  EXPECT_EQ(s->host.params.depth, -1);
  EXPECT_EQ(e->launch_phase, 3);
  // The volume is the strength times 127 with the fraction cut off: 0.5 gives 63.5 and so 63, and
  // 1.0 gives 127.
  EXPECT_EQ(e->launch_volume, 63);
  ASSERT_GE(e->handle, 0);
  SoundSlot* v = voice(e->handle);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(e->monitor, v);
  EXPECT_EQ(v->instrument, 3);
  EXPECT_EQ(v->base_volume, 63);
  // The slot holds a pointer to the bus gain, not a copy, so a later change of the bus level
  // reaches a voice that already plays.
  EXPECT_EQ(v->volume_scale_ptr, &s->mix.bus[SOUND_WORLD_MIX_BUS].final_gain);
  ASSERT_NE(v->attachment, nullptr);
  // The attachment points into the emitter record itself. The voice must be stopped before the
  // record is released and reused, or it would follow another object's position.
  EXPECT_EQ(v->attachment->data.source, &e->position);
  ASSERT_EQ(w.refresh(o.get(), 0, kPlain, 0, 1.0f), 0);
  ASSERT_EQ(w.update(0), 0);
  EXPECT_EQ(v->base_volume, 127);
  ASSERT_EQ(w.refresh(o.get(), 0, kPlain, 0, __builtin_nanf("")), 0);
  ASSERT_EQ(w.update(0), 0);
  EXPECT_EQ(v->base_volume, 0) << "no number truncates to 0";
}

TEST_F(Emitters, APlainEmitterIsScaledByTheWorldBusLevel) {
  ScriptedObject& o = w.object();
  // The halved gain must not show in the base volume, which comes from the strength alone and
  // stays at 127. The bus level is applied separately, through the slot's scale pointer.
  s->mix.bus[SOUND_WORLD_MIX_BUS].final_gain = 0.5f;
  ASSERT_EQ(w.refresh(o.get(), 0, kPlain, 0, 1.0f, 0), 0);
  ASSERT_EQ(w.update(0), 0);
  SoundSlot* v = voice(w.emitter(0)->handle);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->attachment, nullptr) << "plain: no position";
  EXPECT_EQ(v->base_volume, 127);
}

TEST_F(Emitters, AnUngroupedObjectShapeHeardByTwoListenersSoundsOnce) {
  ScriptedObject& o = w.object();
  ASSERT_EQ(w.refresh(o.get(), 0, kPlain, 0), 0);
  ASSERT_EQ(w.refresh(o.get(), 0, kPlain, 1), 0);
  // The order of the two updates decides which emitter survives. Emitter 0 is looked at while
  // emitter 1 is still active and so gives way; when emitter 1 is looked at it has no rival left.
  ASSERT_EQ(w.update(0), 0);
  ASSERT_EQ(w.update(1), 0);
  EXPECT_EQ(w.emitter(0)->active, 0) << "released by the duplicate rule while the other is active";
  EXPECT_GE(w.emitter(1)->handle, 0) << "the other, alone now, plays";
  EXPECT_EQ(w.source.uses, 1u);
  EXPECT_EQ(o.object->refs, 2u);
}

TEST_F(Emitters, AWrappingStateRestartsTheSoundOnceOnTheSampleAfterTheWrap) {
  ScriptedObject& o = w.object();
  ASSERT_EQ(w.refresh(o.get(), 0, kRestart), 0);
  SoundWorldEmitter* e = w.emitter(0);
  // The wrap is the fall from 0.9 to 0.1 at index 3. That sample only notes it, and the launch
  // follows at index 4, with 0.4.
  const float values[] = {0.2f, 0.6f, 0.9f, 0.1f, 0.4f};
  int launches = 0;
  int32_t last = e->handle;
  for (size_t k = 0; k < 5; ++k) {
    o.state(values[k]);
    ASSERT_EQ(w.update(0), 0) << k;
    // The first update turns the handle from -1 to silent, which is a change but no launch, so
    // only a new handle of 0 or more counts.
    if (e->handle != last && e->handle >= 0) {
      ++launches;
      EXPECT_EQ(k, 4u) << "the restart is at 0.4";
    }
    if (k < 4) {
      EXPECT_EQ(e->handle, SOUND_EMITTER_SILENT) << k;
    }
    last = e->handle;
    EXPECT_EQ(s->host.params.depth, -1);
  }
  EXPECT_EQ(launches, 1);
  EXPECT_NE(voice(e->handle), nullptr);
  EXPECT_EQ(e->sampled_state, 0.4f);
}

TEST_F(Emitters, AConditionBTriggerThatNeverWrapsIsNeverHeard) {
  ScriptedObject& o = w.object();
  // This object is made without an actor, so there is no state to sample and no fall can be seen
  // in it.
  ScriptedObject& bare = w.object(false);
  ASSERT_EQ(w.refresh(o.get(), 0, kRestart), 0);
  ASSERT_EQ(w.refresh(bare.get(), 0, kRestart), 0);
  for (int k = 0; k < 20; ++k) {
    // The state climbs from 0 to 0.95 in 20 steps and never falls, so the emitter stays silent
    // without ever holding a voice.
    o.state(0.05f * (float)k);
    ASSERT_EQ(w.update(0), 0);
    ASSERT_EQ(w.update(1), 0);
    EXPECT_EQ(w.emitter(0)->handle, SOUND_EMITTER_SILENT);
    EXPECT_EQ(w.emitter(1)->handle, SOUND_EMITTER_SILENT) << "no actor: no change";
  }
  EXPECT_EQ(w.emitter(0)->monitor, nullptr);
}

TEST_F(Emitters, AGroupedEmitterWithoutACrowdEndsEachAdmissionWithNothingPushed) {
  ScriptedObject& o = w.object();
  ASSERT_EQ(w.refresh(o.get(), 0, kCrowd), 0);
  SoundWorldEmitter* e = w.emitter(0);
  // Several rounds show that each admission starts from phase 0 again. A parameter frame or a
  // phase left over from one round would show up in the next.
  for (int k = 0; k < 3; ++k) {
    ASSERT_EQ(w.update(0), 0);
    EXPECT_EQ(e->handle, -1);
    EXPECT_EQ(e->grouped, 1);
    EXPECT_EQ(e->group_phase, 0);
    EXPECT_EQ(e->group_pushed, 0);
    EXPECT_EQ(s->host.params.depth, -1);
  }
}

TEST_F(Emitters, ASpectatorJoinsTheListenersEntryAsAMemberOfAPlayingLane) {
  ASSERT_EQ(w.open_crowd(2), 0);
  ScriptedObject& o = w.object();
  ASSERT_EQ(w.refresh(o.get(), 0, kCrowd, 1, 0.5f), 0);
  SoundWorldEmitter* e = w.emitter(0);
  ASSERT_EQ(w.update(0), 0);
  // For a grouped emitter the handle names a place in the crowd and not a sound slot. The voice
  // belongs to the lane, so it is looked up through the lane's own handle below.
  EXPECT_EQ(e->handle, 1) << "entry 1, slot 0";
  EXPECT_EQ(s->host.params.depth, -1);
  const CrowdEntry& entry = w.crowd()->entries[1];
  EXPECT_EQ(entry.member_count, 1);
  EXPECT_EQ(entry.members[0].source, &e->position);
  EXPECT_EQ(entry.members[0].weight, 63);
  EXPECT_EQ(entry.members[0].source_owner, w.leaf());
  EXPECT_EQ(entry.lanes[0].event, 6);
  EXPECT_EQ(entry.listener, 1);
  ASSERT_GE(entry.lanes[0].voice, 0);
  EXPECT_NE(voice(entry.lanes[0].voice), nullptr);
  ASSERT_EQ(w.refresh(o.get(), 0, kCrowd, 1, 1.0f), 0);
  ASSERT_EQ(w.update(0), 0);
  // A member's weight follows the strength by the same rule as a plain voice's volume, 63 at 0.5
  // and 127 at 1.0, and is renewed by the update while the member stays in its place.
  EXPECT_EQ(entry.members[0].weight, 127);
}

TEST_F(Emitters, OfTwoNamedBankTriggersOnlyTheFirstKeepsItsEmitter) {
  ScriptedObject& a = w.object();
  ScriptedObject& b = w.object();
  ASSERT_EQ(w.refresh(a.get(), 0, kNamedOne), 0);
  ASSERT_EQ(w.refresh(b.get(), 0, kNamedTwo), 0);
  // Emitter 0 has to be updated first, because the first trigger to reach the named bank sets the
  // one name that later ones are compared with.
  w.update(0);  // the bank load's own answer does not matter here
  EXPECT_EQ(std::string(w.emitter(0)->cue_name), "cueone");
  EXPECT_EQ(w.update(1), 0);
  EXPECT_EQ(w.emitter(1)->active, 0);
  EXPECT_EQ(w.emitter(0)->active, 1);
  // The other listener's rider is not the nearer human: that emitter goes too.
  ScriptedObject& d = w.object();
  // This uses the same name as emitter 0, so a clash of names cannot be what releases it; only the
  // listener differs.
  ASSERT_EQ(w.refresh(d.get(), 0, kNamedOne, 1), 0);
  EXPECT_EQ(w.update(1), 0);
  EXPECT_EQ(w.emitter(1)->active, 0);
}

TEST_F(Emitters, TheRiderHookSilencesAHandledTriggerAndReleasesAnUnhandledOne) {
  ScriptedObject& o = w.object();
  w.hook_handled = 1;
  ASSERT_EQ(w.refresh(o.get(), 0, kHook, 1), 0);
  ASSERT_EQ(w.update(0), 0);
  EXPECT_EQ(w.hook_calls, 1);
  EXPECT_EQ(w.hook_listener, 1);
  EXPECT_EQ(w.emitter(0)->handle, SOUND_EMITTER_SILENT);
  EXPECT_EQ(w.update(0), 0) << "silent: nothing more";
  // The count is still 1 after a second update: a handled trigger leaves the emitter silent, and a
  // silent emitter does not ask the hook again.
  EXPECT_EQ(w.hook_calls, 1);
  ScriptedObject& p = w.object();
  w.hook_handled = 0;
  ASSERT_EQ(w.refresh(p.get(), 0, kHook, 0), 0);
  EXPECT_EQ(w.update(1), 0);
  EXPECT_EQ(w.emitter(1)->active, 0);
  ScriptedObject& q = w.object();
  ASSERT_EQ(w.refresh(q.get(), 0, kHook, 0), 0);
  w.current->gameplay_context = nullptr;
  // A missing gameplay context is an error and not a release. The emitter stays active, which is
  // why the next update of the same record still reaches the hook and passes on its answer.
  EXPECT_EQ(w.update(1), ZARN_ENODATA);
  w.current->gameplay_context = w.gameplay.get();
  w.hook_answer = ZARN_EBUSY;
  EXPECT_EQ(w.update(1), ZARN_EBUSY);
}

TEST_F(Emitters, UndefinedTriggersGoAndUnknownKindsAnswer129) {
  ScriptedObject& a = w.object();
  ScriptedObject& b = w.object();
  ScriptedObject& c = w.object();
  ASSERT_EQ(w.refresh(a.get(), 0, 500), 0);
  EXPECT_EQ(w.update(0), 0);
  EXPECT_EQ(w.emitter(0)->active, 0) << "outside the table";
  ASSERT_EQ(w.refresh(b.get(), 0, 0), 0);
  EXPECT_EQ(w.update(0), 0);
  EXPECT_EQ(w.emitter(0)->active, 0) << "an entry without a definition";
  // The loaded table is indexed by the id itself, so row 10 belongs to trigger 10. It is one of
  // the filler rows, and no other step of the test relies on it.
  w.leaf()->table[10].kind = 9;
  ASSERT_EQ(w.refresh(c.get(), 0, 10), 0);
  EXPECT_EQ(w.update(0), ZARN_ENOTSUP);
  ScriptedObject& d = w.object();
  ASSERT_EQ(w.refresh(d.get(), 1, kMember), 0);
  EXPECT_EQ(w.update(1), 0);
  EXPECT_EQ(w.emitter(1)->active, 0) << "condition a: not admitted to the leaf";
  // The one use left is that of the emitter with the unknown kind. An unsupported kind is reported
  // but does not release the emitter, so the last object went to record 1.
  EXPECT_EQ(w.source.uses, 1u);
}

// Builds the halfway state of a launch by hand and checks that the launch gives back its own
// parameter frame before it starts over. Six rounds are used because a frame lost in each would
// add up in the depth.
TEST_F(Emitters, ALaunchWithoutAVoiceStartsOverWithItsFramePopped) {
  ScriptedObject& o = w.object();
  ASSERT_EQ(w.refresh(o.get(), 0, kPlain), 0);
  SoundWorldEmitter* e = w.emitter(0);
  for (int round = 0; round < 6; ++round) {
    // Phase 2 with a frame pushed and still no voice: what a play that gave -1 leaves.
    ASSERT_EQ(sound_params_push(&s->host.params), 0) << round;
    // The depth is an index with -1 for an empty stack, so one pushed frame gives depth 0 and a
    // launch depth of 1. The launch needs this number to know which frame is its own.
    e->launch_depth = s->host.params.depth + 1;
    e->launch_pushed = 1;
    e->launch_phase = 2;
    e->handle = -1;
    s->host.params.flat[s->host.params.depth] = 1;  // the second flag set: no slot for no voice
    EXPECT_EQ(sound_world_event_launch(s, e, 2, 3), ZARN_EBUSY);
    EXPECT_EQ(s->host.params.depth, -1) << round;
    EXPECT_EQ(e->launch_phase, 0);
    EXPECT_EQ(e->launch_pushed, 0);
  }
  ASSERT_EQ(w.update(0), 0);
  EXPECT_GE(e->handle, 0) << "the next update launches";
}

TEST_F(Emitters, TheLaunchRefusesABadAdmissionAndCapsItsRecords) {
  ScriptedObject& o = w.object();
  ASSERT_EQ(w.refresh(o.get(), 0, kPlain), 0);
  SoundWorldEmitter* e = w.emitter(0);
  testing::internal::CaptureStderr();
  // The 40 bad banks and the one bad instrument below make 41 refusals at the same stage. The
  // first 32 are printed and the other 9 only counted, which is the dropped=9 in the report.
  for (int k = 0; k < 40; ++k) EXPECT_EQ(sound_world_event_launch(s, e, 40, 1), ZARN_EINVAL);
  EXPECT_EQ(sound_world_event_launch(s, e, 2, -1), ZARN_EINVAL);
  sound_world_leaf_records_report();
  const std::string err = testing::internal::GetCapturedStderr();
  size_t lines = 0;
  // Searches again from one character past the last hit, so each printed record is counted once.
  // Only bank 40 is matched, and the refusal of instrument -1 falls after the cap in any case.
  for (size_t at = err.find("stage=event_admission bank=40"); at != std::string::npos;
       at = err.find("stage=event_admission bank=40", at + 1))
    ++lines;
  EXPECT_EQ(lines, 32u);
  EXPECT_NE(err.find("SOUND_WORLD_LEAF stage=event_admission dropped=9"), std::string::npos) << err.substr(0, 200);
  EXPECT_EQ(s->host.params.depth, -1);
}

TEST_F(Emitters, TheSourceCheckCountsTheEmittersThatReferenceIt) {
  ScriptedObject& a = w.object();
  ScriptedObject& b = w.object();
  // Starts at a value that is not the answer, so the 0 below proves that the check writes its
  // result.
  uint64_t n = 9;
  SoundSystemOwner* owner = &w.rig.audio->world_owner;
  EXPECT_EQ(sound_world_check_source(&w.world, owner, &w.source, &n), 0);
  EXPECT_EQ(n, 0u);
  ASSERT_EQ(w.refresh(a.get(), 0, kPlain), 0);
  ASSERT_EQ(w.refresh(b.get(), 0, kPlain), 0);
  EXPECT_EQ(sound_world_check_source(&w.world, owner, &w.source, &n), 0);
  EXPECT_EQ(n, 2u);
  // The check compares the source's own count with the emitters that point at it. Three uses
  // against two emitters means somebody unknown holds the source, and that is answered as busy.
  ++w.source.uses;
  EXPECT_EQ(sound_world_check_source(&w.world, owner, &w.source, &n), ZARN_EBUSY);
  --w.source.uses;
  w.world.update_running = 1;
  EXPECT_EQ(sound_world_check_source(&w.world, owner, &w.source, &n), ZARN_EBUSY);
  w.world.update_running = 0;
  SoundSystemOwner stranger = {};
  EXPECT_EQ(sound_world_check_source(&w.world, &stranger, &w.source, &n), ZARN_ENODATA);
  w.emitter(1)->object = nullptr;
  EXPECT_EQ(sound_world_check_source(&w.world, owner, &w.source, &n), ZARN_EINVAL);
  // The object is put back, as the use count and the running flag were, because the fixture still
  // has to stop the world and expects that to succeed.
  w.emitter(1)->object = b.get();
}

TEST_F(Emitters, OnlyAnIdleEmitterIsReleased) {
  ScriptedObject& o = w.object();
  ASSERT_EQ(w.refresh(o.get(), 0, kPlain), 0);
  SoundWorldEmitter* e = w.emitter(0);
  // Each field is set alone and put back before the next, so every refusal is due to one cause: a
  // handle in use, a launch under way, or a group frame still pushed.
  e->handle = 5;
  EXPECT_EQ(sound_world_emitter_release(e), ZARN_EBUSY);
  e->handle = -1;
  e->launch_phase = 1;
  EXPECT_EQ(sound_world_emitter_release(e), ZARN_EBUSY);
  e->launch_phase = 0;
  e->group_pushed = 1;
  EXPECT_EQ(sound_world_emitter_release(e), ZARN_EBUSY);
  e->group_pushed = 0;
  ASSERT_EQ(sound_world_emitter_release(e), 0);
  EXPECT_EQ(o.object->refs, 1u);
  EXPECT_EQ(w.source.uses, 0u);
  EXPECT_EQ(e->active, 0);
  // A second release is refused, not ignored, so the references of one emitter cannot be given
  // back twice.
  EXPECT_EQ(sound_world_emitter_release(e), ZARN_EINVAL);
}

namespace {

// A small generator of its own, so a failing seed repeats.
struct Draw {
  uint32_t state;
  uint32_t next() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  }
  // Six of sixteen draws give a value a volume or state would not normally take, such as no
  // number, an infinity or 1e30, or a plain 0. The rest lie from 0 to 1 with both ends included,
  // as 999 / 999 gives 1.
  float value() {
    static const float odd[] = {__builtin_nanf(""), __builtin_inff(), -__builtin_inff(), 1e30f, -1e30f, 0.0f};
    const uint32_t k = next() % 16;
    return k < 6 ? odd[k] : (float)(next() % 1000) / 999.0f;
  }
};

}  // namespace

TEST_F(Emitters, RandomRefreshesUpdatesAndReleasesLeaveNoFramePushedAndNoReferenceLost) {
  ASSERT_EQ(w.open_crowd(2), 0);
  std::vector<ScriptedObject*> objects;
  // Objects 0, 5 and 10 have no actor, so the case without a state to sample is mixed in with the
  // others.
  for (int i = 0; i < 12; ++i) objects.push_back(&w.object(i % 5 != 0));
  const int32_t ids[] = {kPlain, kRestart, kCrowd, kMember, kHook, 0, 500};
  Draw d{12345u};
  testing::internal::CaptureStderr();
  for (int frame = 0; frame < 300; ++frame) {
    SCOPED_TRACE(frame);
    for (int k = 0; k < 6; ++k) {
      ScriptedObject* o = objects[d.next() % objects.size()];
      const int32_t id = ids[d.next() % 7];
      const int rc = w.refresh(o->get(), (int32_t)(d.next() % 3), id, (int32_t)(d.next() % 2), d.value(),
                               (uint8_t)(d.next() % 2));
      // Twelve objects, three shapes and two listeners make 72 possible emitters for 40 records,
      // so a full table is an expected answer here. Any other error ends the test.
      ASSERT_TRUE(rc == 0 || rc == ZARN_ENOSPC) << rc;
    }
    for (ScriptedObject* o : objects) o->state(d.value());
    w.hook_handled = (int32_t)(d.next() % 2);
    for (uint32_t i = 0; i < SOUND_WORLD_EMITTERS; ++i) {
      SoundWorldEmitter* e = w.emitter(i);
      if (!e->active) continue;
      const int32_t depth = s->host.params.depth;
      // The answer is not checked, since triggers and values are drawn at random and an update may
      // fail. What must hold after success and failure alike is the depth of the parameter stack.
      w.update(i);
      ASSERT_EQ(s->host.params.depth, depth) << "emitter " << i;
      // An idle one goes now and then, as the walk would retire it.
      if (e->active && e->handle == SOUND_EMITTER_SILENT && d.next() % 4 == 0) {
        // Silent is a handle value of its own and the release wants an idle emitter, so the handle
        // goes back to -1 first.
        e->handle = -1;
        ASSERT_EQ(sound_world_emitter_release(e), 0);
      }
    }
  }
  testing::internal::GetCapturedStderr();
  // Every use of the source and every object reference is an active emitter's.
  uint64_t held = 0;
  for (uint32_t i = 0; i < SOUND_WORLD_EMITTERS; ++i) held += w.emitter(i)->active;
  EXPECT_EQ(w.source.uses, held);
  for (ScriptedObject* o : objects) {
    uint64_t refs = 1;
    // The same object can be held by several emitters, one for each shape and listener, so its
    // expected count is its own reference plus one for every active record that points at it.
    for (uint32_t i = 0; i < SOUND_WORLD_EMITTERS; ++i) refs += w.emitter(i)->active && w.emitter(i)->object == o->get();
    EXPECT_EQ(o->object->refs, refs);
  }
  // The crowd's members are exactly the grouped emitters holding a member handle, each with
  // one reference on the leaf.
  uint64_t members = 0, grouped = 0;
  // The members are counted from both sides, in the crowd's entries and in the emitter records. A
  // member whose emitter was released, or an emitter whose place was lost, would make the two sums
  // differ.
  for (uint64_t e = 0; e < w.crowd()->entry_count; ++e) members += (uint64_t)w.crowd()->entries[e].member_count;
  for (uint32_t i = 0; i < SOUND_WORLD_EMITTERS; ++i)
    grouped += w.emitter(i)->active && w.emitter(i)->grouped && w.emitter(i)->handle >= 0;
  EXPECT_EQ(members, grouped);
  EXPECT_EQ(w.leaf()->references.load(), 1u + members);
}

// Over the scripted output: every frame's slot monitor, mix and play, into its WAV file.
TEST_F(Emitters, SixHundredFramesOfRefreshesLaunchesRestartsAndReleasesUnderTheSlotMonitor) {
  ASSERT_EQ(w.open_crowd(1), 0);
  SoundWorldOutput output;
  ASSERT_TRUE(output.start(&w));
  int heard = 0, plain_slots = 0;
  ScriptedObject& plain = w.object();
  ScriptedObject& looping = w.object();
  ScriptedObject& spectator = w.object();
  uint64_t leaf_refs_max = 0;
  int restarts = 0;
  int32_t last_loop = -1;
  for (int frame = 0; frame < 600; ++frame) {
    SCOPED_TRACE(frame);
    const int32_t depth = s->host.params.depth;
    // The plain sound is in range for 100 frames out of 150; the others always.
    const bool in_range = frame % 150 < 100;
    if (in_range) {
      ASSERT_EQ(w.refresh(plain.get(), 0, kPlain, 0, 0.5f), 0);
    }
    ASSERT_EQ(w.refresh(looping.get(), 0, kRestart, 0, 0.8f), 0);
    ASSERT_EQ(w.refresh(spectator.get(), 0, kCrowd, 0, 0.5f), 0);
    // The state rises in steps of 1/37 and falls back to 0 at frames 37, 74 and so on to 592,
    // which is 16 wraps in 600 frames. The test asks for only 10 restarts.
    looping.state((float)(frame % 37) / 37.0f);
    for (uint32_t i = 0; i < SOUND_WORLD_EMITTERS; ++i) {
      SoundWorldEmitter* e = w.emitter(i);
      if (!e->active) continue;
      // The flag is cleared after each update further down, so a 0 here means that this frame
      // brought no refresh. For the plain object that is the first frame after its stretch in
      // range.
      if (!e->refreshed && e->object == plain.get()) {
        // Out of range: what the walk's retirement does for an unrefreshed emitter.
        SoundStopStatus st = {};
        // One call may not finish the stop, so it is repeated until the status says so, with a
        // bound that keeps a stuck slot from hanging the test.
        for (int k = 0; k < 100 && !st.finished; ++k)
          sound_slot_stop_by_id(&s->host, SOUND_SLOT_INSTANCE, e->handle, 0.0f, &st);
        // The emitter owns this array. It is freed and the list emptied before the release, and
        // handle, monitor and phase are reset as well, because the release refuses an emitter that
        // is not idle.
        free(e->instances.handles);
        e->instances = SoundInstanceList{};
        e->handle = -1;
        e->monitor = nullptr;
        e->launch_phase = 0;
        ASSERT_EQ(sound_world_emitter_release(e), 0);
        continue;
      }
      ASSERT_EQ(w.update(i), 0) << i;
      // Cleared by hand because this test updates the records itself and does not call the world's
      // walk.
      e->refreshed = 0;
      // The test's instruments do not loop: a plain voice's slot closes once it has played.
      if (e->object == plain.get() && e->handle >= 0) {
        if (SoundSlot* v = voice(e->handle)) {
          EXPECT_EQ(v->base_volume, 63);
          // Counts frames in which the plain voice is still open, not launches. The 600 frames
          // hold four stretches of 100 in range, so one such frame in each gives the 4 asked for
          // below.
          ++plain_slots;
        }
      }
      if (e->object == looping.get() && e->handle >= 0 && e->handle != last_loop) {
        ++restarts;
        last_loop = e->handle;
      }
    }
    // A negative result is a failure, 0 is a silent frame and more than 0 is a frame with sound in
    // it.
    const int loud = output.run(1, 1.0f / 60.0f);
    ASSERT_GE(loud, 0);
    heard += loud > 0;
    EXPECT_EQ(s->host.params.depth, depth);
    leaf_refs_max = std::max<uint64_t>(leaf_refs_max, w.leaf()->references.load());
  }
  EXPECT_GE(restarts, 10) << "the looping object wraps every 37 frames";
  EXPECT_EQ(leaf_refs_max, 2u) << "the spectator's one member";
  const CrowdEntry& entry = w.crowd()->entries[0];
  EXPECT_EQ(entry.member_count, 1);
  ASSERT_GE(entry.lanes[0].voice, 0);
  EXPECT_NE(voice(entry.lanes[0].voice), nullptr) << "the lane's looping voice plays";
  EXPECT_GE(heard, 10) << "the launches and restarts are heard";
  EXPECT_GE(plain_slots, 4) << "one launch per stretch in range";
  TempDir dir("emitter_frames_output");
  EXPECT_TRUE(output.write_wav(dir.at("frames.wav")));
  // The looping object and the spectator are still active here, and the stop gives their
  // references back, which the counts below check. The fixture stops the rig once more afterwards,
  // and that must succeed too.
  EXPECT_TRUE(w.stop());
  EXPECT_EQ(plain.object->refs, 1u);
  EXPECT_EQ(looping.object->refs, 1u);
  EXPECT_EQ(spectator.object->refs, 1u);
  EXPECT_EQ(w.source.uses, 0u);
}

// End to end over the scripted output: the frame's walk launches a plain emitter refreshed at
// 0.5, heard in the next drawn frame at slot volume 63; a spectator of the crowd bank joins the
// listener's entry as a member of a lane whose voice is heard the frame after; once neither is
// refreshed the walk retires both, the output falls silent and every reference is back.
TEST_F(Emitters, AnEmitterAndASpectatorAreHeardInTheFrameAfterTheirRefresh) {
  ASSERT_EQ(w.open_crowd(1), 0);
  SoundWorldOutput output;
  ASSERT_TRUE(output.start(&w));
  EXPECT_EQ(output.run(10), 0) << "silence before the course";
  ScriptedObject& cannon = w.object();
  ScriptedObject& fan = w.object();
  ASSERT_EQ(w.refresh(cannon.get(), 0, kPlain, 0, 0.5f), 0);
  ASSERT_EQ(sound_world_update(s, &w.world, 0), 0);
  SoundWorldEmitter* e = w.emitter(0);
  ASSERT_GE(e->handle, 0);
  SoundSlot* v = voice(e->handle);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->instrument, 3);
  EXPECT_EQ(v->base_volume, 63);
  EXPECT_GT(output.run(1), 0) << "the cannon in the next drawn frame";
  output.run(30);
  // The cannon is refreshed again together with the fan, since the walk retires an emitter that
  // was not refreshed and would otherwise take it away here.
  ASSERT_EQ(w.refresh(cannon.get(), 0, kPlain, 0, 0.5f), 0);
  ASSERT_EQ(w.refresh(fan.get(), 0, kCrowd, 0, 0.5f), 0);
  ASSERT_EQ(sound_world_update(s, &w.world, 0), 0);
  SoundWorldEmitter* f = w.emitter(1);
  ASSERT_EQ(f->object, fan.get());
  EXPECT_EQ(f->grouped, 1);
  EXPECT_EQ(f->handle, 0) << "entry 0, member slot 0";
  const CrowdEntry& entry = w.crowd()->entries[0];
  EXPECT_EQ(entry.member_count, 1);
  EXPECT_EQ(entry.members[0].source, &f->position);
  EXPECT_EQ(entry.lanes[0].event, 6);
  ASSERT_GE(entry.lanes[0].voice, 0);
  SoundSlot* lane = voice(entry.lanes[0].voice);
  ASSERT_NE(lane, nullptr);
  EXPECT_EQ(lane->instrument, 6);
  EXPECT_EQ(w.leaf()->references.load(), 2u) << "the member holds the leaf";
  EXPECT_GT(output.run(1), 0) << "the lane's voice in the next drawn frame";
  // Out of range: no more refreshes, and the walks retire both.
  int frames = 0;
  // The loop ends when both records are neither active nor retiring. If 16 walks are not enough,
  // the failed test of the counter still raises it to 17, and the check after the loop reports it.
  while ((w.emitter(0)->active || w.emitter(1)->active || w.emitter(0)->retiring || w.emitter(1)->retiring) &&
         frames++ < 16) {
    const int rc = sound_world_update(s, &w.world, 0);
    // Busy is accepted because a retirement can take more than one walk while its voice is being
    // stopped.
    ASSERT_TRUE(rc == 0 || rc == ZARN_EBUSY) << rc;
    ASSERT_GE(output.run(1), 0);
  }
  EXPECT_LE(frames, 16);
  EXPECT_EQ(entry.member_count, 0);
  EXPECT_EQ(entry.lane_voice_count, 0);
  // The first 60 frames let the end of the stopped voices run out, and only the 20 after them have
  // to be silent.
  output.run(60);
  EXPECT_EQ(output.run(20), 0) << "silent once both are retired";
  EXPECT_EQ(s->host.params.depth, -1);
  EXPECT_EQ(w.source.uses, 0u);
  EXPECT_EQ(cannon.object->refs, 1u);
  EXPECT_EQ(fan.object->refs, 1u);
  EXPECT_EQ(w.leaf()->references.load(), 1u);
  TempDir dir("emitter_course_output");
  EXPECT_TRUE(output.write_wav(dir.at("emitters.wav")));
}
