// The course script's sound over a created sound system and the real sound host: the
// object sound id table and the result table search, the object sound on the main cue slot
// (its instrument, its ring record, its refusals, a failed start and its stop), and both
// sequences with their requester rules, the race-session borrow and the finish.
#include "audio/game/script_sound.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "audio/engine/bank/bank_slot.h"
#include "audio/engine/bank/sound_slot.h"
#include "audio/engine/core/music_ops.h"
#include "audio/engine/core/music_player.h"
#include "audio/engine/voice/sound_engine.h"
#include "audio/game/game_cue.h"
#include "audio/game/sound_queue.h"
#include "audio/game/sound_system.h"
#include "game/actors/actor.h"
#include "game/actors/world_object.h"
#include "game/loop/event_mode.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "scene/camera/camera_view.h"
#include "script/vm/script_instance.h"
#include "tests/support/big_builder.h"
#include "tests/support/current_module.h"
#include "tests/support/race_doubles.h"
#include "tests/support/rider_builder.h"
#include "tests/support/sound_instance_rig.h"
#include "tests/support/sound_system_rig.h"

namespace {

// SetUp copies these slots into saved before overwriting them, and TearDown writes them back by
// the same index, so saved needs one entry per number here.
const int32_t kBankSlots[] = {0, 2, 4, 8, 9};

// Swaps the contents of audio.big for one bank holding CUE_LEADER + 1 instruments of one default
// layer, so instrument numbers 0 through CUE_LEADER exist. The other files stay as the rig
// supplies them.
std::vector<XisoInputFile> script_sound_files() {
  std::vector<XisoInputFile> files = sound_system_files();
  std::vector<std::vector<SoundLayerSpec>> instruments(CUE_LEADER + 1, std::vector<SoundLayerSpec>{SoundLayerSpec{}});
  for (XisoInputFile& f : files)
    if (f.path == "data/audio/audio.big")
      f.data = big_build({{"data\\audio\\LoadingScreen.bnk", sound_instrument_bank(instruments)}});
  return files;
}

// creation_params hands this pointer out and ignores its first argument, so SetUp has to set it
// before a rider's line asks for the parameters.
const RiderCreationParams* g_params = nullptr;
int creation_params(void*, Rider*, const RiderCreationParams** out) {
  *out = g_params;
  return 0;
}

// The music sequence as the player reaches it: the cues it was sent, and the command.
struct SequenceDouble {
  std::vector<int32_t> cues;
  // Reported back by seq_command: 1 lets the result sequence go on to send its cue, 0 makes it
  // finish without sending one.
  int32_t delivered = 1;
};
// The two callbacks ignore their context arguments and reach the double through this pointer. It
// must be set while they are installed, since neither checks it for null.
SequenceDouble* g_seq = nullptr;
int seq_cue(void*, void*, int32_t cue, int32_t* value) {
  *value = 0;
  g_seq->cues.push_back(cue);
  return 0;
}
int seq_command(void*, void*, uint32_t, int32_t, int32_t* delivered) {
  *delivered = g_seq->delivered;
  return 0;
}

struct ScriptSound : ::testing::Test {
  SoundSystemRig rig;
  SoundSystem* s = nullptr;
  CurrentModule module;
  GameModule* current = nullptr;
  std::unique_ptr<EventMode> event{new EventMode()};
  RaceRig race;
  // Stays null until race.init has succeeded, which TearDown checks because it also runs when an
  // ASSERT ends SetUp early.
  GameplayContext* gameplay = nullptr;
  // Only the address matters to these tests: it makes the replay manager non-null. With a null one
  // the object sound is refused with ZARN_ENODATA.
  uint32_t replay_word = 15;
  CameraViewSet views = {};
  RiderHandle rider = rider_build(RIDER_KIND_HUMAN);
  uint8_t section = 1;
  BankSlot saved[5] = {};
  // script and other act as two requesters. The sound code tells them apart by address, so neither
  // needs any contents.
  std::unique_ptr<ScriptInstance> script{new ScriptInstance()};
  std::unique_ptr<ScriptInstance> other{new ScriptInstance()};
  std::unique_ptr<WorldObject> object{new WorldObject()};
  Actor actor = {};

  // Moves the tick count past the ring's hold and expires it; the count is the mix
  // thread's too, so both go under the engine lock.
  int expire_after_the_hold() {
    if (sound_engine_lock(s->host_owner.engine) != 0) return -1;
    s->host.timers.tick_count += SCRIPT_OBJECT_SOUND_HOLD_TICKS;
    // The result is held in a local so that the engine lock is released before returning, whether
    // or not the expiry succeeded.
    int rc = sound_queue_expire(s);
    sound_engine_unlock(s->host_owner.engine);
    return rc;
  }

  void SetUp() override {
    ASSERT_EQ(x87_environment_init(), 1);
    ASSERT_TRUE(rig.start(script_sound_files()));
    ASSERT_EQ(rig.create(), 0);
    s = rig.audio->sound_system;
    ASSERT_NE(s, nullptr);
    const int32_t blob = s->host.banks.slots[SOUND_LOADING_BANK_SLOT].blob_index;
    // The slots borrow the blob already loaded for the loading screen, so whichever one an id
    // selects has the instruments built above. The originals are saved first because the slots
    // belong to the rig's sound system.
    for (int i = 0; i < 5; ++i) {
      BankSlot& b = s->host.banks.slots[kBankSlots[i]];
      saved[i] = b;
      b.state = 1;
      b.blob_index = blob;
    }
    current = module.enter(&rig.device.context);
    ASSERT_NE(current, nullptr);
    current->event_mode = event.get();
    ASSERT_EQ(race.init(), 0);
    gameplay = race.context.get();
    current->gameplay_context = gameplay;
    gameplay->replay_manager = &replay_word;
    gameplay->view_set = &views;
    gameplay->course_slots.open = 1;
    gameplay->session.rider_count = 1;
    gameplay->session.riders[0] = rider.get();
    rider->links.race_session = &gameplay->session;
    rider->embedded.params.gameplay = gameplay;
    // The rider's announcer line is suppressed: no speech system here.
    s->mix.bus[10].final_gain = 0.0f;
    g_params = &race.doubles.human_params;
    race.doubles.ops.rider_creation_params = creation_params;
    // A null section 0 makes id 102 resolve to no sound, and a null result section makes the
    // result sequence fail with ZARN_ENODATA. Only their presence counts, so one byte serves both.
    rig.data->sections[0] = &section;
    rig.data->sections[SCRIPT_RESULT_SECTION] = &section;
    actor.kind = 7;
    actor.object = object.get();
    object->actor = &actor;
    // Cells 12 to 14 hold the position, here (4, 5, 6). The attachment of a playing voice starts
    // with the value from cell 12.
    object->lit.transform[12] = 4.0f;
    object->lit.transform[13] = 5.0f;
    object->lit.transform[14] = 6.0f;
    object->lit.transform[15] = 1.0f;
  }
  void TearDown() override {
    if (s) {
      // A stop may need several calls before it is done, hence the bounded loops. The requester is
      // read from the block itself, because a stop by anybody else reports done and ends nothing.
      StepResult r = {};
      for (int k = 0; k < 100 && s->script_sound.object.active; ++k)
        game_sound_object_stop(s, const_cast<ScriptInstance*>(s->script_sound.object.requester), &r);
      for (int k = 0; k < 100 && s->script_sound.sequence.step; ++k)
        game_sound_script_sequence_finish(s, const_cast<ScriptInstance*>(s->script_sound.sequence.requester), &r);
      // The main cue goes last, since both the object sound and the follow-up sequence play
      // through that slot and their own stops normally clear it.
      for (int k = 0; k < 100 && s->main_cue.active; ++k) game_cue_slot_stop(s, &s->main_cue, &r);
      // The borrowed slots get their own contents back only after the sounds using them were
      // stopped, and before the rig tears the system down.
      for (int i = 0; i < 5; ++i) s->host.banks.slots[kBankSlots[i]] = saved[i];
    }
    // Both entries point at a member of this fixture, so they are cleared while it still exists.
    rig.data->sections[0] = nullptr;
    rig.data->sections[SCRIPT_RESULT_SECTION] = nullptr;
    module.restore();
    // The rider handle is declared after the race rig and is therefore destroyed before it.
    // Clearing the entry keeps the session from pointing at a freed rider.
    if (gameplay) gameplay->session.riders[0] = nullptr;
    EXPECT_TRUE(rig.teardown());
  }
  SoundSlot* voice(int32_t handle) {
    SoundSlot* v = nullptr;
    if (sound_slot_find(&s->host, SOUND_SLOT_INSTANCE, handle, &v) != 0) return nullptr;
    return v;
  }
  // The handle of the object's ring record, -2 when it has none.
  int32_t ring_voice_of(const WorldObject* o) {
    // The loop bound is the number of cells in use. Adding the capacity before subtracting head
    // covers a wrapped ring: with capacity 16, head 14 and tail 2 it gives (2 + 16 - 14) % 16 = 4
    // cells. A partial record at the end is not read.
    const SoundCommandRing& r = s->command_ring;
    for (uint32_t off = 0; off + SOUND_RING_RECORD_CELLS <= (r.tail + r.capacity - r.head) % r.capacity;
         off += SOUND_RING_RECORD_CELLS)
      if (r.items[(r.head + off) % r.capacity].object == o)
        return (int32_t)(uint32_t)r.items[(r.head + off + 1) % r.capacity].value;
    return -2;
  }
};

}  // namespace

TEST(ScriptSoundTables, ObjectSoundIdsMapToBankSlotsAndInstruments) {
  // Ids 1 to 99 use slot 2 with the id as instrument. Higher ids subtract the start of their
  // range: 149 gives slot 8, instrument 49; 199 gives slot 9, instrument 199 - 150 = 49; 260 gives
  // slot 4, instrument 60. Id 0 succeeds with no sound, while a negative id is refused.
  struct Case {
    int32_t id;
    int rc;
    int32_t slot, instrument;
  } cases[] = {
      {0, 0, -1, -1},   {1, 0, 2, 1},    {99, 0, 2, 99},  {100, 0, 8, 0},  {149, 0, 8, 49},  {150, 0, 9, 0},
      {199, 0, 9, 49},  {200, 0, 4, 0},  {201, 0, 4, 1},  {260, 0, 4, 60}, {-1, ZARN_ENOTSUP, -1, -1},
  };
  for (const Case& c : cases) {
    // Starting from 7, a value no case expects in the slot, shows that the outputs are written
    // even when the id is refused.
    int32_t slot = 7, instrument = 7;
    // The sound system may be null for these ids because none of them depends on the course,
    // unlike id 102.
    EXPECT_EQ(script_object_sound_instrument(nullptr, c.id, &slot, &instrument), c.rc) << c.id;
    EXPECT_EQ(slot, c.slot) << c.id;
    EXPECT_EQ(instrument, c.instrument) << c.id;
  }
}

TEST(ScriptSoundTables, TheResultSearchTakesTheFirstMatchRowByRow) {
  int32_t codes[SCRIPT_RESULT_ROWS][4] = {};
  int16_t music[SCRIPT_RESULT_CODES] = {};
  // Code i sits at row i / 4, column i % 4, and its music index cycles through 1, 2, 3.
  for (int32_t i = 0; i < SCRIPT_RESULT_CODES; ++i) {
    codes[i / 4][i % 4] = 1000 + i;
    music[i] = (int16_t)(i % 3 + 1);
  }
  // The duplicate tells the search orders apart. Row by row, index 5 * 4 + 3 = 23 comes first and
  // gives music 3; going down the columns would meet row 6, column 0 first and give 1.
  codes[5][3] = 77;  // index 23
  codes[6][0] = 77;  // index 24, later
  music[23] = 3;
  music[24] = 1;
  EXPECT_EQ(script_result_music_index(codes, music, 77), 3);
  EXPECT_EQ(script_result_music_index(codes, music, 1000), 1);
  // Code 1087 is index 87, at row 21, column 3, and its music index is 87 % 3 + 1 = 1.
  EXPECT_EQ(script_result_music_index(codes, music, 1087), music[87]);
  EXPECT_EQ(script_result_music_index(codes, music, 5), 0);
}

TEST_F(ScriptSound, Id102FollowsTheCoursesFlagAndItsCourse) {
  int32_t slot = 0, instrument = 0;
  event->course_index = 3;
  // With the course's flag clear the lookup still succeeds, and slot -1 means there is nothing to
  // play.
  EXPECT_EQ(script_object_sound_instrument(s, 102, &slot, &instrument), 0);
  EXPECT_EQ(slot, -1);
  // With the flag set the id follows the ordinary rule for its range: slot 8, instrument 102 - 100
  // = 2.
  current->course_sound_flags[3] = 1;
  EXPECT_EQ(script_object_sound_instrument(s, 102, &slot, &instrument), 0);
  EXPECT_EQ(slot, 8);
  EXPECT_EQ(instrument, 2);
  // Index 23 lies outside the flag table, so the lookup fails instead of reading past it, and the
  // play passes the error on.
  event->course_index = 23;
  EXPECT_EQ(script_object_sound_instrument(s, 102, &slot, &instrument), ZARN_ERANGE);
  EXPECT_EQ(game_sound_object_play(s, script.get(), object.get(), 102), ZARN_ERANGE);
  // The course index is still 23, yet the result is success with no sound: the missing section is
  // noticed before the index is range checked.
  rig.data->sections[0] = nullptr;
  EXPECT_EQ(script_object_sound_instrument(s, 102, &slot, &instrument), 0);
  EXPECT_EQ(slot, -1);
}

TEST_F(ScriptSound, AnObjectSoundPlaysItsInstrumentWhereTheObjectStandsAndTheRingKeepsTheObject) {
  struct Case {
    int32_t id;
    int32_t bank_slot, instrument;
  } cases[] = {{150, 9, 0}, {199, 9, 49}, {200, 4, 0}};
  for (const Case& c : cases) {
    // A new object for each case, because the ring suppresses a repeated sound by object.
    std::unique_ptr<WorldObject> o{new WorldObject()};
    Actor a = {};
    a.kind = 7;
    a.object = o.get();
    o->actor = &a;
    o->lit.transform[12] = 8.0f;
    ASSERT_EQ(game_sound_object_play(s, script.get(), o.get(), c.id), 0) << c.id;
    // A successful play finishes within the one call: its block and the main cue slot are idle
    // again and the parameter stack is back at -1, its empty depth.
    EXPECT_EQ(s->script_sound.object.active, 0u);
    EXPECT_EQ(s->main_cue.active, 0u);
    EXPECT_EQ(s->host.params.depth, -1);
    EXPECT_EQ(o->refs, 1u) << "the ring's reference only";
    const int32_t handle = ring_voice_of(o.get());
    ASSERT_GE(handle, 0) << c.id;
    SoundSlot* v = voice(handle);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->instrument, c.instrument);
    EXPECT_EQ(v->bank, s->host.banks.slots[c.bank_slot].blob_index);
    EXPECT_EQ(v->reference_volume, SCRIPT_OBJECT_SOUND_PRIORITY);
    EXPECT_EQ(v->audible_distance, 300.0f);
    ASSERT_NE(v->attachment, nullptr);
    // The voice keeps its own copy of where the object stood.
    const float* at = static_cast<const float*>(v->attachment->data.source);
    o->lit.transform[12] = 50.0f;
    EXPECT_EQ(at[0], 8.0f);
    // While the ring remembers the object's sound, a second one plays nothing.
    EXPECT_EQ(game_sound_object_play(s, script.get(), o.get(), c.id), 0);
    EXPECT_EQ(o->refs, 1u);
    // Expiry gives back the ring's reference. It has to happen before the loop ends, as the ring
    // refers to the object by plain pointer and o is destroyed there.
    ASSERT_EQ(expire_after_the_hold(), 0);
    EXPECT_EQ(o->refs, 0u);
    // The voice is stopped by its handle, because expiring the ring record is only about the
    // object.
    SoundStopStatus st = {};
    sound_slot_stop_by_id(&s->host, SOUND_SLOT_INSTANCE, handle, 0.0f, &st);
  }
}

TEST_F(ScriptSound, NothingPlaysWhileTheReservedHandleIsInUseAndArgumentsAndSceneAreChecked) {
  // A reserved handle other than -1 makes the play return success without a ring record, so the
  // caller cannot tell this from a sound that played.
  s->menu_music.reserved_handle = 2;
  EXPECT_EQ(game_sound_object_play(s, script.get(), object.get(), 150), 0);
  EXPECT_EQ(ring_voice_of(object.get()), -2);
  s->menu_music.reserved_handle = -1;
  EXPECT_EQ(game_sound_object_play(s, nullptr, object.get(), 150), ZARN_EINVAL);
  EXPECT_EQ(game_sound_object_play(s, script.get(), nullptr, 150), ZARN_EINVAL);
  // The missing replay manager is found before the object is taken, which the zero reference count
  // below confirms.
  gameplay->replay_manager = nullptr;
  EXPECT_EQ(game_sound_object_play(s, script.get(), object.get(), 150), ZARN_ENODATA);
  gameplay->replay_manager = &replay_word;
  EXPECT_EQ(object->refs, 0u);
  // A main cue slot already in use refuses the play before it takes the object or its own block,
  // so the requester has nothing to stop afterwards.
  s->main_cue.active = 1;
  EXPECT_EQ(game_sound_object_play(s, script.get(), object.get(), 150), ZARN_EBUSY);
  s->main_cue.active = 0;
  EXPECT_EQ(object->refs, 0u);
  EXPECT_EQ(s->script_sound.object.active, 0u);
}

// A failure after the object was taken stays with its requester until the stop, which gives
// the object back once and leaves the main cue slot idle.
TEST_F(ScriptSound, AFailedObjectSoundLatchesForItsRequesterAndTheStopGivesEverythingBack) {
  struct Case {
    const char* what;
    void (*inject)(SoundSystem*);
    void (*undo)(SoundSystem*);
    int rc;
    // Tells how far the start got. With a count of 9 the valid slots are 0 to 8, so id 150 fails
    // on slot 9 before the main cue is activated. The full parameter stack fails only after the
    // slot became active.
    uint32_t slot_left_active;
  } cases[] = {
      {"bank slot beyond the table", [](SoundSystem* x) { x->host.banks.count = 9; },
       [](SoundSystem* x) { x->host.banks.count = SOUND_SYSTEM_BANK_SLOTS; }, ZARN_ENODEV, 0},
      {"full parameter stack", [](SoundSystem* x) { x->host.params.depth = SOUND_PARAMS_FRAMES - 1; },
       [](SoundSystem* x) { x->host.params.depth = -1; }, ZARN_EINVAL, 1},
  };
  for (const Case& c : cases) {
    const uint64_t banks = s->host.banks.count;
    c.inject(s);
    EXPECT_EQ(game_sound_object_play(s, script.get(), object.get(), 150), c.rc) << c.what;
    // The cause is removed at once, so the same error from the next play can only be the latched
    // one.
    c.undo(s);
    s->host.banks.count = banks;
    // This reference belongs to the failed play, not to the ring: the stop below brings it to 0
    // without any expiry.
    EXPECT_EQ(object->refs, 1u) << c.what;
    EXPECT_EQ(s->main_cue.active, c.slot_left_active) << c.what;
    EXPECT_EQ(game_sound_object_play(s, script.get(), object.get(), 150), c.rc) << c.what;
    // The latched error is shown to its own requester only; another one is told the slot is busy.
    EXPECT_EQ(game_sound_object_play(s, other.get(), object.get(), 150), ZARN_EBUSY) << c.what;
    StepResult r = {};
    EXPECT_EQ(game_sound_object_stop(s, other.get(), &r), 0);
    EXPECT_EQ(r.done, 1u);
    EXPECT_EQ(object->refs, 1u) << "another requester's stop ends nothing";
    int rc = -1;
    // The comma expression clears r before each pass and is then always true, so after the loop r
    // holds the outcome of the last call alone.
    for (int k = 0; k < 100 && !(r = {}, false); ++k) {
      rc = game_sound_object_stop(s, script.get(), &r);
      if (r.done) break;
    }
    EXPECT_EQ(r.done, 1u) << c.what;
    EXPECT_EQ(r.error, c.rc) << c.what;
    EXPECT_EQ(rc, c.rc) << c.what;
    EXPECT_EQ(object->refs, 0u) << c.what;
    EXPECT_EQ(s->main_cue.active, 0u) << c.what;
    EXPECT_EQ(s->host.params.depth, -1) << c.what;
    EXPECT_EQ(s->script_sound.object.active, 0u);
    // Once stopped, the next play starts afresh.
    EXPECT_EQ(game_sound_object_play(s, script.get(), object.get(), 150), 0) << c.what;
    ASSERT_EQ(expire_after_the_hold(), 0);
    EXPECT_EQ(object->refs, 0u);
  }
}

TEST_F(ScriptSound, ABusyStartIsNotLatchedAndTheStopStillEndsIt) {
  // The parameter stack is marked busy, so the start fails after the main cue slot was activated.
  // Being busy is temporary and is not recorded as the sound's error.
  s->host.params.busy = 1;
  EXPECT_EQ(game_sound_object_play(s, script.get(), object.get(), 150), ZARN_EBUSY);
  s->host.params.busy = 0;
  EXPECT_EQ(s->script_sound.object.latched_error, 0) << "16 never latches";
  EXPECT_EQ(s->main_cue.active, 1u);
  // Clearing the busy mark does not let a second play resume the first. The block stays active
  // until the stop has run to done.
  EXPECT_EQ(game_sound_object_play(s, script.get(), object.get(), 150), ZARN_EBUSY) << "still active";
  StepResult r = {};
  for (int k = 0; k < 100 && !r.done; ++k) game_sound_object_stop(s, script.get(), &r);
  EXPECT_EQ(r.done, 1u);
  // Nothing was latched, so the stop ends the sound without reporting an error.
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(object->refs, 0u);
  EXPECT_EQ(s->main_cue.active, 0u);
}

TEST_F(ScriptSound, TheResultSequenceRunsToItsEndAndStoresTheResultsMusicIndex) {
  // Row 3, column 2 is index 3 * 4 + 2 = 14, so the music index for 4242 is read from
  // result_music[14].
  current->result_codes[3][2] = 4242;
  current->result_music[14] = 2;
  ASSERT_EQ(game_sound_script_result_sequence(s, script.get(), 4242), 0);
  EXPECT_EQ(s->script_sound.music_index, 2);
  EXPECT_EQ(s->script_sound.sequence.step, 0u);
  EXPECT_EQ(gameplay->session.borrows, 0u);
  // A value not in the table gives index 0.
  ASSERT_EQ(game_sound_script_result_sequence(s, script.get(), 5), 0);
  EXPECT_EQ(s->script_sound.music_index, 0);
  // Without the results section nothing is looked up.
  rig.data->sections[SCRIPT_RESULT_SECTION] = nullptr;
  EXPECT_EQ(game_sound_script_result_sequence(s, script.get(), 5), ZARN_ENODATA);
  EXPECT_EQ(game_sound_script_result_sequence(s, script.get(), 5), ZARN_ENODATA) << "latched";
  // The failed sequence keeps its one race-session borrow, and the repeated call did not take a
  // second. The finish gives it back while returning the latched error.
  EXPECT_EQ(gameplay->session.borrows, 1u);
  StepResult r = {};
  EXPECT_EQ(game_sound_script_sequence_finish(s, script.get(), &r), ZARN_ENODATA);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(gameplay->session.borrows, 0u);
  EXPECT_EQ(s->script_sound.sequence.step, 0u);
}

TEST_F(ScriptSound, ARunningSequenceBelongsToItsRequesterAndValue) {
  game_music_state(s)->seq.results_phase = 1;  // the music cues are busy: step 12 waits
  EXPECT_EQ(game_sound_script_result_sequence(s, script.get(), 7), ZARN_EBUSY);
  EXPECT_EQ(s->script_sound.sequence.step, 12u);
  EXPECT_EQ(gameplay->session.borrows, 1u);
  EXPECT_EQ(game_sound_script_result_sequence(s, other.get(), 7), ZARN_EBUSY);
  // A sequence is identified by requester and value together, so the same script asking with 8
  // cannot take over the run started with 7.
  EXPECT_EQ(game_sound_script_result_sequence(s, script.get(), 8), ZARN_EBUSY);
  EXPECT_EQ(game_sound_script_followup_sequence(s, script.get()), ZARN_EBUSY);
  EXPECT_EQ(s->script_sound.sequence.value, 7);
  EXPECT_EQ(s->script_sound.sequence.latched_error, 0) << "16 never latches";
  StepResult r = {};
  // A finish by another requester reports done with no error but leaves the borrow and the
  // sequence in place.
  EXPECT_EQ(game_sound_script_sequence_finish(s, other.get(), &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(gameplay->session.borrows, 1u);
  game_music_state(s)->seq.results_phase = 0;
  EXPECT_EQ(game_sound_script_result_sequence(s, script.get(), 8), ZARN_EBUSY) << "another value goes no further";
  EXPECT_EQ(s->script_sound.sequence.step, 12u);
  // The matching call resumes at step 12 and runs to the end, where the borrow is given back.
  EXPECT_EQ(game_sound_script_result_sequence(s, script.get(), 7), 0);
  EXPECT_EQ(gameplay->session.borrows, 0u);
  // A full race-session counter refuses a new sequence.
  gameplay->session.borrows = AUDIO_BORROWS_FULL;
  EXPECT_EQ(game_sound_script_result_sequence(s, script.get(), 7), ZARN_EOVERFLOW);
  EXPECT_EQ(game_sound_script_followup_sequence(s, script.get()), ZARN_EOVERFLOW);
  EXPECT_EQ(s->script_sound.sequence.step, 0u);
  gameplay->session.borrows = 0;
}

// The music player's route: the sequence command delivered, then the result's music cue,
// which the follow-up answers with cue 39.
TEST_F(ScriptSound, ADeliveredCommandPlaysTheResultCueAndTheFollowUpEndsIt) {
  SequenceDouble dbl;
  g_seq = &dbl;
  // Starts from the default table and replaces only the two calls these sequences are checked
  // through.
  SoundMusicOps ops = *sound_music_ops_unbuilt();
  ops.sequence_cue = seq_cue;
  ops.sequence_command = seq_command;
  // The table being installed is a local, so the previous one is kept and must be put back before
  // this test returns.
  const SoundMusicOps* kept = sound_music_ops_install(&ops);
  std::unique_ptr<MusicPlayer> player{new MusicPlayer()};
  player->service = &rig.device.context;
  player->engine = s->host_owner.engine;
  player->attached = 1;
  player->bank_slot = 12;
  player->pending_cue = -1;
  s->music.player = player.get();
  game_music_state(s)->music_plays = 0;
  // Music indexes 1, 2 and 3 send cues 33, 34 and 38. Index 0 still sends a cue, with the number
  // -1.
  struct Case {
    int32_t index;
    int32_t cue;
  } cases[] = {{1, 33}, {2, 34}, {3, 38}, {0, -1}};
  for (const Case& c : cases) {
    dbl.cues.clear();
    player->bank_state = 1;
    current->result_codes[0][1] = 900;
    current->result_music[1] = (int16_t)c.index;
    // Index 0 is reached with 901, which is not in the table, rather than through a stored entry.
    EXPECT_EQ(game_sound_script_result_sequence(s, script.get(), c.index ? 900 : 901), 0) << c.index;
    ASSERT_EQ(dbl.cues.size(), 1u) << c.index;
    EXPECT_EQ(dbl.cues[0], c.cue);
    // Marks that a result cue is out and still needs its end cue. The follow-up sends 39 and
    // clears the mark.
    EXPECT_EQ(s->script_sound.end_cue_pending, 1u);
    // The follow-up: cue 39, the leader cue on the main slot, the rider's line.
    EXPECT_EQ(game_sound_script_followup_sequence(s, script.get()), 0) << c.index;
    ASSERT_EQ(dbl.cues.size(), 2u);
    EXPECT_EQ(dbl.cues[1], 39);
    EXPECT_EQ(s->script_sound.end_cue_pending, 0u);
    EXPECT_EQ(s->script_sound.music_index, 0);
    EXPECT_EQ(gameplay->session.borrows, 0u);
    EXPECT_EQ(s->main_cue.active, 0u);
  }
  // An undelivered command goes straight to the end.
  dbl.cues.clear();
  player->bank_state = 1;
  dbl.delivered = 0;
  EXPECT_EQ(game_sound_script_result_sequence(s, script.get(), 900), 0);
  EXPECT_TRUE(dbl.cues.empty());
  EXPECT_EQ(s->script_sound.end_cue_pending, 0u);
  // A cue kept by the player first ends the speed loop with cue 8; music mode 2 neither
  // sends it nor looks the result up.
  dbl.delivered = 1;
  for (uint32_t mode : {0u, 2u}) {
    dbl.cues.clear();
    player->bank_state = 1;
    player->pending_cue = 5;
    s->mix.game_sound_mode = mode;
    EXPECT_EQ(game_sound_script_result_sequence(s, script.get(), 900), 0) << mode;
    EXPECT_EQ(player->pending_cue, -1) << mode;
    if (mode == 0) {
      // The two cues are 8 for the speed loop and then the result's cue, in that order.
      ASSERT_EQ(dbl.cues.size(), 2u);
      EXPECT_EQ(dbl.cues[0], 8);
      // Running the follow-up clears the pending end cue before the pass with music mode 2.
      EXPECT_EQ(game_sound_script_followup_sequence(s, script.get()), 0);
    } else {
      EXPECT_TRUE(dbl.cues.empty());
    }
  }
  s->mix.game_sound_mode = 0;
  // The player is detached before its local owner destroys it, and the callbacks are uninstalled
  // before g_seq becomes null because they dereference it.
  s->music.player = nullptr;
  sound_music_ops_install(kept);
  g_seq = nullptr;
}

TEST_F(ScriptSound, AFollowUpWaitsForTheMainSlotAndAFailedLeaderCueIsStoppedByTheFinish) {
  s->main_cue.active = 1;
  EXPECT_EQ(game_sound_script_followup_sequence(s, script.get()), ZARN_EBUSY);
  EXPECT_EQ(s->script_sound.sequence.latched_error, 0);
  s->main_cue.active = 0;
  // A start refused while the timed slot plays is tried again, not latched.
  s->timed_cue.active = 1;
  // The sequence from the first call is still the current one. It got past the main slot wait and
  // now stops at starting the leader cue.
  EXPECT_EQ(game_sound_script_followup_sequence(s, script.get()), ZARN_EBUSY);
  s->timed_cue.active = 0;
  EXPECT_EQ(s->script_sound.sequence.latched_error, 0);
  EXPECT_EQ(s->script_sound.sequence.cue_left_active, 0u);
  // The leader cue's start fails once its slot is active: left active, latched.
  s->host.params.depth = SOUND_PARAMS_FRAMES - 1;
  EXPECT_EQ(game_sound_script_followup_sequence(s, script.get()), ZARN_EINVAL);
  s->host.params.depth = -1;
  EXPECT_EQ(s->script_sound.sequence.cue_left_active, 1u);
  EXPECT_EQ(s->main_cue.active, 1u);
  // The parameter stack is usable again, so this error comes from the latch and the cue is not
  // started a second time.
  EXPECT_EQ(game_sound_script_followup_sequence(s, script.get()), ZARN_EINVAL);
  StepResult r = {};
  int rc = -1;
  // The finish has to stop the leader cue left active on the main slot, which may take several
  // calls, before it reports done with the latched error.
  for (int k = 0; k < 100; ++k) {
    rc = game_sound_script_sequence_finish(s, script.get(), &r);
    if (r.done) break;
  }
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(rc, ZARN_EINVAL);
  EXPECT_EQ(s->main_cue.active, 0u);
  EXPECT_EQ(gameplay->session.borrows, 0u);
  // A finish that finds no borrow to give back keeps the block.
  s->main_cue.active = 1;
  EXPECT_EQ(game_sound_script_followup_sequence(s, script.get()), ZARN_EBUSY);
  // With the count already at 0 the finish reports ZARN_EINVAL instead of wrapping it below zero.
  // The block stays at step 2, so the finish can be called again.
  gameplay->session.borrows = 0;
  EXPECT_EQ(game_sound_script_sequence_finish(s, script.get(), &r), ZARN_EINVAL);
  EXPECT_EQ(r.done, 0u);
  EXPECT_EQ(s->script_sound.sequence.step, 2u);
  EXPECT_EQ(game_sound_script_followup_sequence(s, script.get()), ZARN_EBUSY) << "a finish is running";
  gameplay->session.borrows = 1;
  s->main_cue.active = 0;
  // Returns 0 because the earlier refusal of the finish was not latched as the sequence's error.
  EXPECT_EQ(game_sound_script_sequence_finish(s, script.get(), &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(gameplay->session.borrows, 0u);
}

TEST_F(ScriptSound, TheUserCountStopsAtItsBounds) {
  // Taking one from a count of 0 is refused rather than wrapping to UINT32_MAX, and adding one at
  // UINT32_MAX is refused with the count unchanged.
  EXPECT_EQ(script_sound_users_add(s, -1), ZARN_EINVAL);
  EXPECT_EQ(script_sound_users_add(s, 2), 0);
  EXPECT_EQ(s->script_sound.users, 2u);
  s->script_sound.users = UINT32_MAX;
  EXPECT_EQ(script_sound_users_add(s, 1), ZARN_EOVERFLOW);
  EXPECT_EQ(s->script_sound.users, UINT32_MAX);
  EXPECT_EQ(script_sound_users_add(s, -1), 0);
  s->script_sound.users = 0;
}

TEST_F(ScriptSound, AChallengeEndHoldsItsCountsThroughItsStepsAndTheReleaseGivesThemBack) {
  // Starts at 1 so that the 0 written when there is nothing to end can be seen.
  int32_t active = 1;
  ASSERT_EQ(game_sound_challenge_end_begin(s, script.get(), &active), 0);
  EXPECT_EQ(active, 0) << "no challenge sound: nothing to end";
  // Sets up a challenge sound by hand, owned by script and with handle -1, so there is no voice
  // behind it.
  SoundOwnedCue& cue = s->cues.owned;
  cue.requester = script.get();
  cue.active = 1;
  cue.handle = -1;
  gameplay->session.borrows = AUDIO_BORROWS_FULL;
  EXPECT_EQ(game_sound_challenge_end_begin(s, script.get(), &active), ZARN_EOVERFLOW);
  gameplay->session.borrows = 0;
  // A full session counter refuses the begin without leaving a user counted, so the two counts are
  // taken together or not at all.
  EXPECT_EQ(s->script_sound.users, 0u);
  EXPECT_EQ(game_sound_challenge_end_begin(s, other.get(), &active), ZARN_EBUSY) << "another's challenge sound";
  ASSERT_EQ(game_sound_challenge_end_begin(s, script.get(), &active), 0);
  EXPECT_EQ(active, 1);
  EXPECT_EQ(gameplay->session.borrows, 1u);
  EXPECT_EQ(s->script_sound.users, 1u);
  EXPECT_EQ(game_sound_challenge_end_step(s, other.get(), 2), ZARN_EINVAL);
  // No front-end sound events are loaded here: the UI's error comes back for the caller to latch.
  EXPECT_EQ(game_sound_challenge_end_step(s, script.get(), 1), ZARN_EINVAL);
  // The busy mark is back at 0 even though the step failed, and the later steps still run after
  // that error.
  EXPECT_EQ(s->script_sound.busy, 0);
  for (uint32_t step = 2; step <= 5; ++step) EXPECT_EQ(game_sound_challenge_end_step(s, script.get(), step), 0) << step;
  EXPECT_EQ(s->script_sound.busy, 0);
  // A release by a script that did not begin the end succeeds but changes neither count.
  EXPECT_EQ(game_sound_challenge_end_release(s, other.get()), 0);
  EXPECT_EQ(gameplay->session.borrows, 1u);
  int rc = -1;
  // end_requester becoming null is the sign that the release is complete; until then it is called
  // again.
  for (int k = 0; k < 100 && s->script_sound.end_requester; ++k) rc = game_sound_challenge_end_release(s, script.get());
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(gameplay->session.borrows, 0u);
  EXPECT_EQ(s->script_sound.users, 0u);
  EXPECT_EQ(cue.requester, nullptr) << "the challenge sound ended";
}
