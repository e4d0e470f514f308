// The crowd's cues, anticipation and retirement over a created sound system with its world
// link's voice players, the real sound host and a loaded sound world whose spectators join
// the crowd through the walk: the cue start's refusals and its sequence at the entry's
// position, the anticipation levels, the anticipation pass with an armed entry, the
// finish of the operation in progress and the retirement with members left.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "audio/engine/bank/sound_params.h"
#include "audio/engine/bank/sound_slot.h"
#include "audio/engine/core/sound_device.h"
#include "audio/engine/sequencer/voice_player.h"
#include "audio/engine/voice/sound_engine.h"
#include "audio/game/sound_system.h"
#include "audio/game/world/crowd_sound.h"
#include "audio/game/world/sound_world_emitter.h"
#include "audio/game/world/sound_world_walk.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "tests/support/crowd_voice_double.h"
#include "tests/support/files.h"
#include "tests/support/sound_world_rig.h"
#include "tests/support/voice_player_rig.h"

namespace {

enum : int32_t {
  kCrowd = 2,   // bank 5, instrument 6
  kCrowd2 = 3,  // bank 5, instrument 7: another lane
};

// Trigger ids follow this order from 2 on: the two bank 5 records are the crowd's, and the third,
// id 4, is a plain sound that the random course uses as kCrowd + 2.
std::vector<SoundTriggerRecord> triggers() {
  return {sound_trigger_fixed(5, 6), sound_trigger_fixed(5, 7), sound_trigger_fixed(2, 3)};
}

struct Cues : ::testing::Test {
  SoundWorldRig w;
  SoundSystem* s = nullptr;
  // The config's set points straight into this vector, so it must not be resized or freed while
  // the world runs.
  std::vector<MidxEvent> events = voice_rig_long_note();
  // Phase 1 with times 2.0 and 0.5, which are 1.5 s apart and so within the 3 s limit that
  // AnticipationLevels probes.
  RiderAirRecord air = {1, 2.0f, 0.5f};

  void SetUp() override {
    ASSERT_EQ(x87_environment_init(), 1);
    ASSERT_TRUE(w.start(triggers()));
    s = w.s;
    ASSERT_NE(s->world_player.players, nullptr);
    ASSERT_EQ(w.open_crowd(1), 0);
    // One sequence in every list of every group.
    for (uint32_t g = 0; g < MIDX_SET_GROUPS; ++g) {
      // The first index is flat, group * 3 + list, so g passes through the lists of each group in
      // turn; the second index is the place within a list.
      w.config.set.groups[g][0] = MidxSequence{events.data(), events.size()};
      w.config.set.group_counts[g] = 1;
    }
    // Mode 1 puts the rider in the air, where the air record is read; mode 0 is a grounded rider.
    w.rider->mode.mode = 1;
    w.rider->air = &air;
  }
  void TearDown() override {
    // The record belongs to the fixture, so the rider lets go of it before the world is stopped.
    w.rider->air = nullptr;
    EXPECT_TRUE(w.stop());
  }
  CrowdSound* crowd() { return w.crowd(); }
  // Needs an open crowd. The reference dies with the crowd, so it must be fetched again after a
  // retirement and a new open_crowd.
  CrowdEntry& entry() { return crowd()->entries[0]; }
  // Spectators joined through the walk (each of another lane), refreshed together.
  void spectators(std::vector<ScriptedObject*> objects) {
    // Ids count up from kCrowd, so two objects are the most that can be passed: a third would get
    // id 4, which is not a crowd trigger.
    int32_t id = kCrowd;
    for (ScriptedObject* o : objects) ASSERT_EQ(w.refresh(o->get(), 0, id++, 0, 0.5f), 0);
    // The refreshes alone join nobody; this walk turns the refreshed emitters into crowd members.
    ASSERT_EQ(sound_world_update(s, &w.world, 0), 0);
  }
  SoundSlot* slot_of(uint32_t kind, int32_t id) {
    SoundSlot* v = nullptr;
    // A negative id, meaning no voice, and an id that no slot holds both come back as null.
    return id >= 0 && sound_slot_find(&s->host, kind, id, &v) == 0 ? v : nullptr;
  }
  uint32_t slots_in_use() const {
    uint32_t n = 0;
    for (uint32_t i = 0; i < SOUND_SLOTS; ++i) n += s->host.slots[i].kind != (uint32_t)SOUND_SLOT_FREE;
    return n;
  }
  int level(float x, int32_t listener = 0) {
    s->crowd_anticipation[0] = x;
    int32_t out = -1;
    const int rc = crowd_anticipation_level(s, listener, &out);
    // Errors are moved up by 1000 to keep them apart from the levels 0 to 3.
    return rc != 0 ? 1000 + rc : out;
  }
};

}  // namespace

TEST_F(Cues, CueStartRefusalsAndAnEmptyEntryThatPlaysNothing) {
  // The last two arguments are group and list. List 2 exists but is kept for the anticipation
  // pass, so it is unsupported here, while list 3 is out of range.
  EXPECT_EQ(crowd_cue_start(crowd(), 0, 0, 2), ZARN_ENOTSUP);
  EXPECT_EQ(crowd_cue_start(crowd(), 0, 0, 3), ZARN_EINVAL);
  EXPECT_EQ(crowd_cue_start(crowd(), 0, 3, 0), ZARN_EINVAL);
  // The crowd was opened with one entry, so index 1 is out of range.
  EXPECT_EQ(crowd_cue_start(crowd(), 1, 0, 0), ZARN_EINVAL);
  EXPECT_EQ(crowd_cue_start(crowd(), 0, 0, 0), 0) << "no members: nothing to cheer";
  EXPECT_EQ(entry().cue_voice, -1);
  EXPECT_EQ(crowd()->operation, (uint32_t)CROWD_OP_NONE);
  EXPECT_EQ(slots_in_use(), 0u);
  // Planted by hand, as a failed start would leave it. It comes back before the check for members,
  // since the entry is still empty.
  entry().cue.error = ZARN_EIO;
  EXPECT_EQ(crowd_cue_start(crowd(), 0, 0, 0), ZARN_EIO) << "the latched cue error is answered";
  StepResult r = {};
  ASSERT_EQ(crowd_cue_cancel(crowd(), 0, &r), 0);
  EXPECT_EQ(r.error, ZARN_EIO);
  EXPECT_EQ(entry().cue.error, 0) << "the cancel clears it";
  crowd()->retiring = 1;
  EXPECT_EQ(crowd_cue_start(crowd(), 0, 0, 0), ZARN_EBUSY);
  // No retirement was begun, so the flag is put back before teardown retires the crowd.
  crowd()->retiring = 0;
}

TEST_F(Cues, ATrickCuePlaysASequenceOfTheGroupsListAtTheEntrysPosition) {
  ScriptedObject& o = w.object();
  spectators({&o});
  ASSERT_EQ(entry().member_count, 1);
  const int32_t depth = s->host.params.depth;
  ASSERT_EQ(crowd_cue_start(crowd(), 0, 0, 0), 0);
  EXPECT_EQ(s->host.params.depth, depth) << "the cue's frame is popped";
  EXPECT_EQ(crowd()->operation, (uint32_t)CROWD_OP_NONE);
  ASSERT_GE(entry().cue_voice, 0);
  EXPECT_EQ(entry().bend_timer, 1.5f) << "attack + decay of group 0";
  SoundSlot* v = slot_of(SOUND_SLOT_SEQUENCE, entry().cue_voice);
  ASSERT_NE(v, nullptr);
  ASSERT_NE(v->attachment, nullptr);
  // The slot holds the address of the entry's position, not a copy, so the sound follows the
  // entry. Retirement can find a forgotten slot by the same address.
  EXPECT_EQ(v->attachment->data.source, &entry().position);
  EXPECT_EQ(v->listener_index, 0);
  VoicePlayer& p = s->world_player.players->player;
  // The low five bits of a handle pick one of the player's voices: handle 70 would lie in voice 70
  // & 31 = 6. Comparing the whole handle shows that the voice has not been taken over by a later
  // start.
  EXPECT_EQ(p.voices[entry().cue_voice & 31].handle, entry().cue_voice);
  // A second cue cuts the old voice.
  const int32_t first = entry().cue_voice;
  ASSERT_EQ(crowd_cue_start(crowd(), 0, 0, 1), 0);
  EXPECT_NE(entry().cue_voice, first);
  // The old slot must be gone, not just replaced in the entry, or two cues would sound at once.
  EXPECT_EQ(slot_of(SOUND_SLOT_SEQUENCE, first), nullptr);
  EXPECT_LE(entry().bend_timer, 1.5f);
}

TEST_F(Cues, AnticipationLevels) {
  EXPECT_EQ(level(0.2f), 0);
  // The lower bound of level 1 is inclusive: 0.2 gives 0, 0.25 gives 1.
  EXPECT_EQ(level(0.25f), 1);
  EXPECT_EQ(level(0.49f), 1);
  EXPECT_EQ(level(0.75f), 2);
  // Level 3 stands for no anticipation, so exactly 0 is not treated as a low value of level 0.
  EXPECT_EQ(level(0.0f), 3) << "nothing built up";
  air.phase = 2;
  EXPECT_EQ(level(0.75f), 3) << "phase 1 or 3 only";
  air.phase = 3;
  // The record's other time is 0.5, so the gap is 3.6 - 0.5 = 3.1 s; with 3.5 below it is exactly
  // 3.0 s.
  air.first = 3.6f;
  EXPECT_EQ(level(0.75f), 3) << "more than 3 s apart";
  air.first = 3.5f;
  EXPECT_EQ(level(0.75f), 2) << "exactly 3 s apart still counts";
  w.rider->air = nullptr;
  // In the air without a record is an error, not level 3.
  EXPECT_EQ(level(0.75f), 1000 + ZARN_ENODATA);
  w.rider->mode.mode = 0;
  // The record is still null here, so the mode has to be looked at first; otherwise this would
  // answer ENODATA.
  EXPECT_EQ(level(0.75f), 3) << "a grounded rider";
}

TEST_F(Cues, AnArmedEntryWithTheRiderInTheAirStartsTheAnticipationSequence) {
  ScriptedObject& a = w.object();
  ScriptedObject& b = w.object();
  spectators({&a, &b});
  // Each spectator has a trigger of its own, so each opens a separate lane with its own voice.
  ASSERT_EQ(entry().lane_voice_count, 2);
  // A steady pass: lane volumes follow the blend, nothing else.
  ASSERT_EQ(crowd_anticipation_step(crowd(), 0), 0);
  EXPECT_EQ(crowd()->operation, (uint32_t)CROWD_OP_NONE);
  EXPECT_EQ(entry().cue_voice, -1);
  EXPECT_EQ(entry().cue_volume, entry().blend.loudness);
  SoundSlot* lane = slot_of(SOUND_SLOT_INSTANCE, entry().lanes[0].voice);
  ASSERT_NE(lane, nullptr);
  EXPECT_EQ(lane->base_volume, entry().blend.lane_loudness[0]);
  // Armed, in the air at 0.75: the level-2 anticipation list plays at the total loudness.
  entry().anticipation_state = 1;
  s->crowd_anticipation[0] = 0.75f;
  ASSERT_EQ(crowd_anticipation_step(crowd(), 0), 0);
  // The state runs from 0, idle, through 1, armed, to 2, playing. The pass makes the step from 1
  // to 2 when the sequence starts.
  EXPECT_EQ(entry().anticipation_state, 2u);
  ASSERT_GE(entry().cue_voice, 0);
  SoundSlot* v = slot_of(SOUND_SLOT_SEQUENCE, entry().cue_voice);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->base_volume, entry().blend.loudness);
  // The level picks the group whose anticipation list is played: 0.75 is level 2, so group 2.
  EXPECT_EQ(entry().cue_group, 2u);
  // A depth of -1 is an empty parameter stack: the pass popped the frame it pushed.
  EXPECT_EQ(s->host.params.depth, -1);
  // A lane whose voice went is started again for its top member.
  const int32_t old_lane = entry().lanes[1].voice;
  SoundStopStatus st = {};
  // The slot is stopped without telling the crowd, so the lane still names a voice that no slot
  // has.
  ASSERT_EQ(sound_slot_stop_by_id(&s->host, SOUND_SLOT_INSTANCE, old_lane, 0.0f, &st), 0);
  ASSERT_EQ(crowd_anticipation_step(crowd(), 0), 0);
  EXPECT_GE(entry().lanes[1].voice, 0);
  EXPECT_NE(slot_of(SOUND_SLOT_INSTANCE, entry().lanes[1].voice), nullptr);
  // Only the voice is replaced: the restart counts neither the member nor the lane voice a second
  // time.
  EXPECT_EQ(entry().member_count, 2);
  EXPECT_EQ(entry().lane_voice_count, 2);
  // The rider's cue stop ends the sequence.
  StepResult r = {};
  ASSERT_EQ(crowd_cue_stop(crowd(), 0, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(entry().anticipation_state, 0u);
  EXPECT_EQ(entry().cue_voice, -1);
  // A stop with no cue left is answered with success.
  EXPECT_EQ(crowd_cue_stop_status(crowd(), 0), 0);
}

// A cue start left in progress (its frame pushed, its voice started, the pop still to do),
// set up by hand as no call leaves one behind.
void cue_in_progress(SoundSystem* s, CrowdSound* c, CrowdSoundConfig* config) {
  CrowdEntry& e = c->entries[0];
  c->operation = CROWD_OP_CUE_START;
  c->current_entry = 0;
  e.cue_group = 0;
  e.cue.index = 0;
  e.cue.sequence = &config->groups[0].lists[0][0];
  // A failed ASSERT leaves only this helper, not the test that called it.
  ASSERT_EQ(sound_params_push(&s->host.params), 0);
  e.cue.pushed = 1;
  // The pop waits until cue.depth equals the number of frames, which is params.depth + 1. With one
  // frame on the stack, params.depth is 0 and one frame is expected, but 2 is stored, so the cue
  // stays busy until a test corrects it.
  e.cue.depth = s->host.params.depth + 2;  // a frame that is never on top
  e.cue.phase = 4;
}

TEST_F(Cues, APushRefusedDropsTheCueAndFinishCurrentCancelsOneInProgress) {
  ScriptedObject& o = w.object();
  spectators({&o});
  // Four frames fill the stack, so the cue's own push is the one refused.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(sound_params_push(&s->host.params), 0);
  EXPECT_EQ(crowd_cue_start(crowd(), 0, 0, 0), ZARN_EINVAL) << "a full parameter stack";
  EXPECT_EQ(crowd()->operation, (uint32_t)CROWD_OP_NONE) << "the crowd's operation is not held";
  EXPECT_EQ(entry().cue.phase, 0u);
  // The four frames are the test's own and must come off before the cue below pushes its frame.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(sound_params_pop(&s->host.params), 0);
  cue_in_progress(s, crowd(), &w.config);
  EXPECT_EQ(crowd_cue_start(crowd(), 0, 0, 0), ZARN_EBUSY) << "its pop waits";
  EXPECT_EQ(crowd_cue_start(crowd(), 0, 1, 0), ZARN_EBUSY) << "another group while one runs";
  EXPECT_EQ(crowd_anticipation_step(crowd(), 0), ZARN_EBUSY);
  // Now names the frame on top, so the pop can go ahead and finishing succeeds on the first call.
  entry().cue.depth = s->host.params.depth + 1;
  int32_t done = 0;
  EXPECT_EQ(crowd_finish_current_status(crowd(), &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(crowd()->operation, (uint32_t)CROWD_OP_NONE);
  EXPECT_EQ(entry().cue.phase, 0u);
  EXPECT_EQ(entry().cue.pushed, 0);
  EXPECT_EQ(s->host.params.depth, -1);
}

TEST_F(Cues, RetirementWithMembersLeftRemovesThemAllStopsTheirSlotsAndClearsTheSlot) {
  ScriptedObject& a = w.object();
  ScriptedObject& b = w.object();
  spectators({&a, &b});
  ASSERT_EQ(crowd_cue_start(crowd(), 0, 0, 0), 0);
  ASSERT_GE(entry().cue_voice, 0);
  ASSERT_EQ(slots_in_use(), 3u) << "two lanes and the cue";
  // One reference of the leaf's own and one for each of the two members.
  EXPECT_EQ(w.leaf()->references.load(), 3u);
  // A cue slot that still follows the entry's position though the entry forgot its voice.
  const int32_t orphan = entry().cue_voice;
  entry().cue_voice = -1;
  CrowdSound* c = crowd();
  // Retirement drops the crowd's own reference, which would otherwise be the last, and the checks
  // below would read freed memory.
  c->references.fetch_add(1);  // kept by the test to read it after
  StepResult r = {};
  int calls = 0;
  // Retirement goes in steps and may answer busy between them. The limit of 50 turns an endless
  // wait into a failure at the done check.
  while (!r.done && calls < 50) {
    ++calls;
    const int rc = crowd_sound_retire(&s->world_player.leaf, &r);
    ASSERT_TRUE(rc == 0 || rc == ZARN_EBUSY) << rc;
  }
  ASSERT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(s->world_player.leaf, nullptr) << "the handle slot is cleared";
  EXPECT_EQ(c->references.load(), 1u) << "its own reference was dropped";
  EXPECT_EQ(c->entries[0].member_count, 0);
  EXPECT_EQ(c->entries[0].lane_voice_count, 0);
  EXPECT_EQ(c->entries[0].cue_voice, -1);
  EXPECT_EQ(slots_in_use(), 0u) << "no fade: every slot is stopped";
  EXPECT_EQ(slot_of(SOUND_SLOT_SEQUENCE, orphan), nullptr) << "the slot at the entry's position";
  EXPECT_EQ(w.leaf()->references.load(), 1u) << "the members' holds on the leaf are back";
  StepResult again = {};
  EXPECT_EQ(crowd_sound_retire(&s->world_player.leaf, &again), 0);
  EXPECT_EQ(again.done, 1u) << "an empty slot is done";
  // fetch_sub returns the count before the drop, so 1 means this was the last holder and the crowd
  // has to be destroyed here.
  if (c->references.fetch_sub(1) == 1) c->destroy(c->user);
  // The spectators' emitters still name members of the crowd that is gone.
  for (uint32_t i = 0; i < 2; ++i) w.emitter(i)->handle = -1;
}

// Random frames of refreshes with gaps, plain and crowd triggers, cues, stops, arming and
// anticipation passes, with the retirement started at a random frame: it always completes,
// and nothing is left pushed, referenced or playing (what remains only fades out).
TEST_F(Cues, RandomCourseFramesAlwaysRetireCompletelyWithNothingLeft) {
  // A fixed seed makes each execution walk through the same frames, so a failure can be repeated.
  uint32_t seed = 12345;
  auto next = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    // The product wraps as unsigned arithmetic, and 15 of its upper bits are used, giving 0 to
    // 32767.
    return (seed >> 16) & 0x7FFF;
  };
  std::vector<ScriptedObject*> objects;
  for (int i = 0; i < 12; ++i) objects.push_back(&w.object());
  int cue_frames = 0, member_frames = 0, murmur_frames = 0;
  for (int run = 0; run < 6; ++run) {
    SCOPED_TRACE(run);
    // The first run uses the crowd from SetUp. Later ones open a new crowd, as the run before
    // retired its own.
    if (!crowd()) {
      ASSERT_EQ(w.open_crowd(1), 0);
    }
    // Between 20 and 139 frames, so that retirement meets the crowd in different states.
    const int frames = 20 + (int)(next() % 120);
    for (int f = 0; f < frames; ++f) {
      for (size_t i = 0; i < objects.size(); ++i) {
        if (next() % 4 == 0) continue;  // a gap in the object's refreshes
        // Objects 0..5 are spectators of two lanes, 6..11 plain sounds.
        const int32_t id = i < 6 ? kCrowd + (int32_t)(i % 2) : kCrowd + 2;
        // Loudness runs from 0.25 to 0.70. Twelve objects may use up the room, so ENOSPC is an
        // accepted answer.
        const int rc = w.refresh(objects[i]->get(), 0, id, 0, 0.25f + 0.05f * (float)(next() % 10));
        ASSERT_TRUE(rc == 0 || rc == ZARN_ENOSPC) << rc;
      }
      const int walked = sound_world_update(s, &w.world, 0);
      ASSERT_TRUE(walked == 0 || walked == ZARN_EBUSY) << walked;
      const int passed = crowd_anticipation_step(crowd(), 0);
      ASSERT_TRUE(passed == 0 || passed == ZARN_EBUSY) << passed;
      // Values 5 to 7 do nothing, so about three frames in eight pass without an action.
      switch (next() % 8) {
        // The answer is ignored because a refusal is part of the course, for example when the
        // entry's earlier operation is still in progress.
        case 0: crowd_cue_start(crowd(), 0, (int32_t)(next() % 3), (int32_t)(next() % 2)); break;
        case 1: crowd_cue_stop_status(crowd(), 0); break;
        // Arms only an idle entry. Writing 1 over state 2 would make the crowd forget that its
        // sequence is playing.
        case 2: entry().anticipation_state = entry().anticipation_state == 0 ? 1 : entry().anticipation_state; break;
        case 3: s->crowd_anticipation[0] = 0.1f * (float)(next() % 10); break;
        case 4: w.rider->mode.mode = (int32_t)(next() % 2); break;
        default: break;
      }
      ASSERT_EQ(sound_slots_monitor(&s->host, 1.0f / 60.0f), 0);
      cue_frames += entry().cue_voice >= 0;
      member_frames += entry().member_count > 0;
      murmur_frames += entry().anticipation_state == 2;
    }
    // The course ends: the crowd's operation, the leaf, then the crowd.
    int32_t done = 0;
    int calls = 0;
    while (!done && calls++ < 64) crowd_finish_current_status(crowd(), &done);
    // The operation in progress has to be over before leaf and crowd are retired, as it may still
    // hold a pushed frame.
    ASSERT_EQ(done, 1);
    StepResult r = {};
    calls = 0;
    while (!r.done && calls++ < 64) {
      const int rc = sound_world_leaf_retire(s, &w.world, &r);
      ASSERT_TRUE(rc == 0 || rc == ZARN_EBUSY) << rc;
      // Slots are advanced between the calls as in a running frame, so that retirement is tried
      // while fades move on.
      ASSERT_EQ(sound_slots_monitor(&s->host, 1.0f / 60.0f), 0);
    }
    ASSERT_EQ(r.done, 1u);
    EXPECT_LE(calls, 16);
    r = {};
    calls = 0;
    while (!r.done && calls++ < 64) crowd_sound_retire(&s->world_player.leaf, &r);
    ASSERT_EQ(r.done, 1u);
    EXPECT_EQ(s->world_player.leaf, nullptr);
    EXPECT_EQ(s->host.params.depth, -1);
    EXPECT_EQ(w.source.uses, 0u);
    EXPECT_EQ(w.leaf()->references.load(), 1u);
    // Back to one reference per object: neither emitters nor members still hold one.
    for (ScriptedObject* o : objects) EXPECT_EQ(o->object->refs, 1u);
    for (uint32_t i = 0; i < SOUND_WORLD_EMITTERS; ++i) {
      EXPECT_EQ(w.emitter(i)->active, 0) << i;
      EXPECT_EQ(w.emitter(i)->retiring, 0) << i;
    }
    for (uint32_t i = 0; i < SOUND_SLOTS; ++i) {
      const SoundSlot& v = s->host.slots[i];
      if (v.kind == (uint32_t)SOUND_SLOT_FREE) continue;
      // What may remain is an instance slot already culled and set to close when its fade ends. A
      // sequence slot here would be a cue that outlived its crowd.
      EXPECT_TRUE(v.kind == (uint32_t)SOUND_SLOT_INSTANCE && v.culled && v.close_on_fade) << i << " still plays";
      SoundStopStatus st = {};
      ASSERT_EQ(sound_slot_stop(&s->host, &s->host.slots[i], &st), 0);  // the mixer's end of the fade
    }
  }
  // These counts guard the test itself: a course that hardly cued, joined or anticipated would
  // pass the checks above without proving anything.
  EXPECT_GT(cue_frames, 20);
  EXPECT_GT(member_frames, 100);
  EXPECT_GT(murmur_frames, 5);
}

// End to end over the scripted output: the spectators' lane voices sound, a trick cue and an
// armed entry's anticipation sequence play through the world link's voice players, and the
// course end's retirement of leaf and crowd leaves the output silent.
TEST_F(Cues, ACourseOfCrowdSoundIsHeardInTheOutputAndFallsSilentAtItsEnd) {
  SoundWorldOutput output;
  ASSERT_TRUE(output.start(&w));
  SoundDevice* device = &w.rig.audio->device;
  // The result is compared with 0 for silence; anything above 0 means that sound reached the
  // output in those ticks.
  auto run = [&](int ticks) { return output.run(ticks); };
  EXPECT_EQ(run(10), 0) << "silence before the course";
  ScriptedObject& a = w.object();
  ScriptedObject& b = w.object();
  spectators({&a, &b});
  EXPECT_GT(run(20), 0) << "the lane voices";
  ASSERT_EQ(crowd_cue_start(crowd(), 0, 0, 0), 0);
  ASSERT_GE(entry().cue_voice, 0);
  int32_t active = 0;
  VoicePlayer* vp = &s->world_player.players->player;
  // The voice player is queried under the engine lock. The answer is kept and judged after the
  // unlock, so a failed check cannot leave the engine locked.
  ASSERT_EQ(sound_engine_lock(device->core->engine), 0);
  const int queried = voice_player_is_active(vp, entry().cue_voice, &active);
  ASSERT_EQ(sound_engine_unlock(device->core->engine), 0);
  EXPECT_EQ(queried, 0);
  EXPECT_NE(active, 0) << "the trick sequence plays on the voice player";
  EXPECT_NE(slot_of(SOUND_SLOT_SEQUENCE, entry().cue_voice), nullptr);
  run(5);
  entry().anticipation_state = 1;
  s->crowd_anticipation[0] = 0.3f;
  ASSERT_EQ(crowd_anticipation_step(crowd(), 0), 0);
  EXPECT_EQ(entry().anticipation_state, 2u);
  EXPECT_EQ(entry().cue_group, 1u) << "level 1 at 0.3";
  EXPECT_GT(run(20), 0);
  // The course ends: crowd finished, leaf retired, crowd retired.
  int32_t done = 0;
  ASSERT_EQ(crowd_finish_current_status(crowd(), &done), 0);
  ASSERT_EQ(done, 1);
  StepResult r = {};
  // Shared by both loops, so leaf and crowd together have 16 frames, not 16 each.
  int frames = 0;
  while (!r.done && frames++ < 16) {
    sound_world_leaf_retire(s, &w.world, &r);
    // The output moves on between the steps, as retirement during a course would find it.
    run(2);
  }
  ASSERT_EQ(r.done, 1u);
  r = {};
  while (!r.done && frames++ < 16) {
    crowd_sound_retire(&s->world_player.leaf, &r);
    run(2);
  }
  ASSERT_EQ(r.done, 1u) << "leaf and crowd retired within 16 frames";
  // These ticks let the last fades run out and are not judged; the next 20 must be silent.
  run(60);
  EXPECT_EQ(run(20), 0) << "silent after the course";
  EXPECT_EQ(slots_in_use(), 0u);
  TempDir dir("crowd_course_output");
  ASSERT_TRUE(output.write_wav(dir.at("crowd.wav")));
}

namespace {

// The cues over a voice player double that answers 16 or a chosen code.
struct DoubledCues : Cues {
  std::unique_ptr<CrowdVoiceDouble> voices;
  // Shorthand for the object owned by voices. It is valid from the end of SetUp until TearDown
  // resets the owner.
  CrowdVoiceDouble* v = nullptr;
  // The mix thread reads the neighbour table under the engine lock: the double swaps its
  // entries in and out under it too.
  struct EngineHold {
    SoundEngine* e;
    explicit EngineHold(SoundEngine* engine) : e(engine) {
      // A null engine, as when the rig did not start, is accepted and nothing is locked.
      if (e) sound_engine_lock(e);
    }
    ~EngineHold() {
      if (e) sound_engine_unlock(e);
    }
  };
  SoundEngine* engine() { return w.rig.audio && w.rig.audio->device.core ? w.rig.audio->device.core->engine : nullptr; }
  void SetUp() override {
    Cues::SetUp();
    // The base SetUp has to come first, as the engine and the world's players exist only after it.
    EngineHold hold(engine());
    voices.reset(new CrowdVoiceDouble());
    v = voices.get();
  }
  void TearDown() override {
    // The cue slots call the double: they go before it.
    if (s && v) {
      // Leftover busy or failing answers are dropped first, or the stops below could be refused
      // too.
      v->busy.clear();
      v->fail.clear();
      for (uint32_t i = 0; i < SOUND_SLOTS; ++i) {
        SoundStopStatus st = {};
        // A stop may need more than one call, so each sequence slot gets up to eight.
        for (int k = 0; k < 8 && s->host.slots[i].kind == (uint32_t)SOUND_SLOT_SEQUENCE; ++k)
          sound_slot_stop(&s->host, &s->host.slots[i], &st);
      }
    }
    {
      // The inner scope releases the lock before Cues::TearDown stops the world, and the engine
      // with it.
      EngineHold hold(engine());
      voices.reset();
    }
    Cues::TearDown();
  }
  // A started cue left in progress with its voice, its frame pushed and on top.
  int32_t cue_with_voice_in_progress() {
    // A complete cue is played first to get a voice that the double knows; the unfinished state is
    // then laid over it.
    if (crowd_cue_start(crowd(), 0, 0, 0) != 0) return -1;
    const int32_t voice = entry().cue_voice;
    cue_in_progress(s, crowd(), &w.config);
    entry().cue_voice = voice;
    // Unlike the depth set by cue_in_progress, this one matches the top frame, so only the voice's
    // stop can hold the cancel up.
    entry().cue.depth = s->host.params.depth + 1;
    return voice;
  }
};

}  // namespace

TEST_F(DoubledCues, AStartThePlayerCannotTakeNowLeavesTheCueSilentAndTheNextOnePlays) {
  ScriptedObject& o = w.object();
  spectators({&o});
  const int32_t depth = s->host.params.depth;
  // A busy entry counts down: the next start is answered with 16, the one after goes through.
  v->busy["start"] = 1;
  EXPECT_EQ(crowd_cue_start(crowd(), 0, 0, 0), 0);
  EXPECT_EQ(v->count("start refused 16"), 1u);
  EXPECT_EQ(entry().cue_voice, -1);
  EXPECT_EQ(entry().cue.error, 0) << "a 16 is not latched";
  EXPECT_EQ(crowd()->operation, (uint32_t)CROWD_OP_NONE);
  EXPECT_EQ(s->host.params.depth, depth);
  ASSERT_EQ(crowd_cue_start(crowd(), 0, 0, 1), 0);
  // The double's first handle is 700, and the refused start did not use one up.
  EXPECT_EQ(entry().cue_voice, 700);
  SoundSlot* slot = slot_of(SOUND_SLOT_SEQUENCE, 700);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->player.group, v) << "the slot is lent the double's operations";
}

TEST_F(DoubledCues, ARefusedStartIsLatchedUntilTheCancelReportsIt) {
  ScriptedObject& o = w.object();
  spectators({&o});
  const int32_t depth = s->host.params.depth;
  // A fail entry stays in force until it is cleared, unlike the counted busy ones.
  v->fail["start"] = ZARN_EIO;
  EXPECT_EQ(crowd_cue_start(crowd(), 0, 0, 0), 0) << "the cue ends; its error is latched";
  EXPECT_EQ(entry().cue_voice, -1);
  EXPECT_EQ(crowd()->operation, (uint32_t)CROWD_OP_NONE);
  EXPECT_EQ(s->host.params.depth, depth);
  v->fail.clear();
  // The player would accept a start again, but the latched error still blocks the entry.
  EXPECT_EQ(crowd_cue_start(crowd(), 0, 0, 0), ZARN_EIO);
  // The stop status reports the error without clearing it; the cancel below is what reports and
  // clears.
  EXPECT_EQ(crowd_cue_stop_status(crowd(), 0), ZARN_EIO);
  EXPECT_EQ(v->count("start 7"), 0u) << "nothing started while latched";
  StepResult r = {};
  ASSERT_EQ(crowd_cue_cancel(crowd(), 0, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, ZARN_EIO);
  ASSERT_EQ(crowd_cue_start(crowd(), 0, 0, 0), 0);
  EXPECT_EQ(entry().cue_voice, 700);
}

TEST_F(DoubledCues, TheCancelsVoiceStopIsAskedAgainOn16AndARefusalIsKept) {
  ScriptedObject& o = w.object();
  spectators({&o});
  struct Case {
    const char* name;
    int busy;
    int fail;
  };
  // With two busy answers the cancel returns EBUSY twice and ends on the third call, so the stop
  // is asked 2 + 1 = 3 times. A refused stop is asked once, and the cancel still ends, carrying
  // the error.
  for (const Case& k : {Case{"busy twice", 2, 0}, Case{"refused", 0, ZARN_EIO}}) {
    SCOPED_TRACE(k.name);
    const int32_t voice = cue_with_voice_in_progress();
    ASSERT_GE(voice, 0);
    v->busy["stop"] = k.busy;
    if (k.fail) v->fail["stop"] = k.fail;
    StepResult r = {};
    int calls = 0, busy = 0;
    while (!r.done && calls++ < 10) {
      const int rc = crowd_cue_cancel(crowd(), 0, &r);
      busy += rc == ZARN_EBUSY;
      ASSERT_TRUE(rc == 0 || rc == ZARN_EBUSY) << rc;
    }
    ASSERT_EQ(r.done, 1u) << "the cancel ends";
    EXPECT_EQ(busy, k.busy);
    EXPECT_EQ(r.error, k.fail);
    EXPECT_EQ(v->count("stop " + std::to_string(voice)), (size_t)k.busy + 1);
    EXPECT_EQ(crowd()->operation, (uint32_t)CROWD_OP_NONE);
    EXPECT_EQ(entry().cue_voice, -1);
    // The frame is popped even when the voice's stop was refused.
    EXPECT_EQ(s->host.params.depth, -1);
    v->fail.clear();
  }
}

TEST_F(DoubledCues, APitchSendThatWaitsIsSentAgainAndAFailedOneEndsThePass) {
  ScriptedObject& o = w.object();
  spectators({&o});
  entry().anticipation_state = 1;
  s->crowd_anticipation[0] = 0.75f;
  ASSERT_EQ(crowd_anticipation_step(crowd(), 0), 0);
  ASSERT_EQ(entry().anticipation_state, 2u);
  const int32_t voice = entry().cue_voice;
  ASSERT_GE(voice, 0);
  // Only the next pitch send has to wait, so the pass that follows can complete it.
  v->busy["pitch"] = 1;
  EXPECT_EQ(crowd_anticipation_step(crowd(), 0), ZARN_EBUSY);
  // The operation stays claimed while the send waits, and the next call takes up this pass instead
  // of beginning another.
  EXPECT_EQ(crowd()->operation, (uint32_t)CROWD_OP_ANTICIPATION) << "the pass waits at its end";
  ASSERT_EQ(crowd_anticipation_step(crowd(), 0), 0);
  EXPECT_EQ(crowd()->operation, (uint32_t)CROWD_OP_NONE);
  EXPECT_EQ(v->count("pitch " + std::to_string(voice) + " 4096"), 3u) << "the start's, the waiting one's, again";
  v->fail["pitch"] = ZARN_EIO;
  EXPECT_EQ(crowd_anticipation_step(crowd(), 0), ZARN_EIO);
  // A failed send is returned at once and not retried, and the operation is freed; otherwise one
  // bad answer would block later cues.
  EXPECT_EQ(crowd()->operation, (uint32_t)CROWD_OP_NONE) << "the crowd's operation is not held";
  EXPECT_EQ(slot_of(SOUND_SLOT_SEQUENCE, voice)->base_volume, entry().blend.loudness) << "the volume still follows";
  v->fail.clear();
  // The failure was not latched on the entry: with the player answering again, the next pass
  // succeeds without a cancel.
  EXPECT_EQ(crowd_anticipation_step(crowd(), 0), 0);
  EXPECT_EQ(crowd_cue_start(crowd(), 0, 0, 0), 0) << "a cue is not held off";
  EXPECT_GE(entry().cue_voice, 0);
}
