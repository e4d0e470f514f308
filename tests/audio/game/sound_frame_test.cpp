// The sound frame over a created sound system whose loader poll, lightning, world groups
// and gameplay update are scripted: every phase resumes where it stopped and runs nothing
// twice, a cycle keeps its step, real failures print one line and latch until the reset,
// the stop drains a cycle stopped in the gameplay phase, the thunder over a real bank, and
// the world frame's lines, latch and cap.
#include "audio/game/sound_frame.h"

#include <gtest/gtest.h>

#include <string>

#include "audio/engine/bank/bank_slot.h"
#include "audio/engine/bank/sound_slot.h"
#include "audio/engine/core/music_player.h"
#include "audio/game/audio_neighbours.h"
#include "audio/game/sound_system.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "tests/support/big_builder.h"
#include "tests/support/current_module.h"
#include "tests/support/sound_instance_rig.h"
#include "tests/support/sound_system_rig.h"
#include "tests/support/sound_trigger_table.h"

namespace {

// Each entry counts its calls and answers what the test put in; a code list answers once
// per call from its front.
struct FrameScript {
  // Both tables carry this object as their context, which is how the static callbacks below find
  // their counters. The script therefore has to stay alive for as long as the tables are
  // installed.
  SoundFrameOps ops = {};
  AudioDataOps data = {};
  int polls = 0, poll_finishes = 0, lightning = 0, counts = 0, updates = 0, drains = 0;
  int world_updates = 0, retires = 0;
  std::vector<int> group_calls;
  std::vector<int> poll_codes, group_codes, update_codes, world_codes, drain_codes;
  // This is a second way for the loader to fail: the poll itself may return 0 and still report an
  // error through its out parameter.
  int32_t poll_latched = 0;
  int flashes = 0;  // lightning flashes still to report
  int64_t group_count = 5;
  // Codes in group_codes are given out for this group alone; the other groups succeed.
  uint32_t failing_group = 0;

  static FrameScript* of(void* c) { return static_cast<FrameScript*>(c); }
  static int next(std::vector<int>* codes) {
    // An exhausted list answers 0, so a test writes down just the failures it wants. {ZARN_EBUSY}
    // means busy once and then fine.
    if (codes->empty()) return 0;
    int rc = codes->front();
    codes->erase(codes->begin());
    return rc;
  }
  static int poll(void* c, SoundBankLoader*, int32_t* latched) {
    FrameScript* f = of(c);
    ++f->polls;
    *latched = f->poll_latched;
    return next(&f->poll_codes);
  }
  static int poll_finish(void* c, SoundBankLoader*) {
    ++of(c)->poll_finishes;
    return 0;
  }
  static int take(void* c, GameRenderer*, int32_t* flashed) {
    FrameScript* f = of(c);
    ++f->lightning;
    *flashed = f->flashes > 0;
    // Each reported flash is used up, so flashes = 1 gives one flash on the next question and none
    // after it.
    if (f->flashes > 0) --f->flashes;
    return 0;
  }
  static int count(void* c, SoundWorld*, int64_t* n) {
    ++of(c)->counts;
    *n = of(c)->group_count;
    return 0;
  }
  static int update(void* c, SoundSystem*, GameModule*, float) {
    ++of(c)->updates;
    return next(&of(c)->update_codes);
  }
  static int drain(void* c, SoundSystem*, StepResult* out) {
    ++of(c)->drains;
    int rc = next(&of(c)->drain_codes);
    *out = StepResult{};
    // done follows the code: a drain that answers ZARN_EBUSY reports unfinished and has to be
    // called again.
    out->done = rc == 0;
    return rc;
  }
  static int group(void* c, SoundWorld*, uint32_t index) {
    FrameScript* f = of(c);
    // A failing call returns before it is recorded, so group_calls lists completed groups. Busy at
    // group 3 records 0, 1, 2, and the resumed cycle adds 3 and 4.
    if (index == f->failing_group && !f->group_codes.empty()) return next(&f->group_codes);
    f->group_calls.push_back((int)index);
    return 0;
  }
  static int world(void* c, SoundWorld*, uint8_t) {
    ++of(c)->world_updates;
    return next(&of(c)->world_codes);
  }
  static int retire(void* c, SoundWorld*, StepResult* out) {
    ++of(c)->retires;
    *out = StepResult{};
    out->done = 1;
    return 0;
  }
  static int step_done(void*, SoundWorld*, StepResult* out) {
    *out = StepResult{};
    out->done = 1;
    return 0;
  }

  void fill(const AudioDataOps* base) {
    ops.context = this;
    ops.bank_loader_poll = poll;
    ops.bank_loader_poll_finish = poll_finish;
    ops.lightning_take = take;
    ops.world_group_count = count;
    ops.gameplay_sound_update = update;
    ops.gameplay_sounds_drain = drain;
    // The whole base table is copied first and four entries are then replaced, so the remaining
    // functions stay those of the base.
    data = *base;
    data.context = this;
    data.sound_world_update = world;
    data.sound_world_leaf_group_update = group;
    data.sound_world_leaf_group_finish = step_done;
    data.sound_world_leaf_retire = retire;
  }
};

// The loading bank holds 17 instruments, so that bank slot 8 can play instrument 16.
std::vector<XisoInputFile> thunder_files() {
  std::vector<XisoInputFile> files = sound_system_files();
  // Instrument numbers start at 0, so reaching number 16 takes SOUND_FLASH_INSTRUMENT + 1 = 17
  // instruments, each with one default layer.
  std::vector<std::vector<SoundLayerSpec>> instruments(SOUND_FLASH_INSTRUMENT + 1,
                                                       std::vector<SoundLayerSpec>{SoundLayerSpec{}});
  for (XisoInputFile& f : files)
    if (f.path == "data/audio/audio.big")
      f.data = big_build({{"data\\audio\\LoadingScreen.bnk", sound_instrument_bank(instruments)}});
  return files;
}

// The fixture runs the frame over a system that was really created, with the scripted tables laid
// over its surroundings. The tables, the module and the bank slot that it changes are put back in
// TearDown.
struct FrameTest : ::testing::Test {
  SoundSystemRig rig;
  SoundSystem* s = nullptr;
  FrameScript script;
  const SoundFrameOps* ops_before = nullptr;
  const AudioDataOps* data_before = nullptr;
  SoundTriggerTable* triggers = sound_trigger_table_new();
  CurrentModule module;
  GameModule* current = nullptr;
  int renderer = 0;
  int gameplay = 0;
  BankSlot saved = {};
  bool aliased = false;

  void SetUp() override {
    ASSERT_EQ(x87_environment_init(), 1);
    ASSERT_TRUE(rig.start(thunder_files()));
    ASSERT_EQ(rig.create(), 0);
    s = rig.audio->sound_system;
    ASSERT_NE(s, nullptr);
    script.fill(audio_data_ops());
    // The tables go in after the system was created, so creation does not run through the script.
    // Each install returns the table it replaces, which TearDown needs for putting it back.
    ops_before = sound_frame_ops_install(&script.ops);
    data_before = audio_data_ops_install(&script.data);
    rig.audio->sound_world = sound_trigger_table_world(triggers);
    // The address just has to be non-null, because the scripted lightning callback ignores the
    // renderer.
    rig.audio->renderer = reinterpret_cast<GameRenderer*>(&renderer);
    current = module.enter(&rig.device.context);
    ASSERT_NE(current, nullptr);
    // Without a gameplay context and a gameplay process the module counts as the front end, which
    // is the state each test starts from.
    current->gameplay_context = nullptr;
    current->gameplay_process = nullptr;
  }
  void TearDown() override {
    if (aliased && s) {
      // Sounds may still be playing from the borrowed bank, so they are stopped before the slot
      // gets its own contents back.
      for (uint32_t i = 0; i < SOUND_SLOTS; ++i) {
        SoundStopStatus st = {};
        if (s->host.slots[i].kind != SOUND_SLOT_FREE) sound_slot_stop(&s->host, &s->host.slots[i], &st);
      }
      s->host.banks.slots[SOUND_FLASH_BANK_SLOT] = saved;
    }
    if (s) {
      // Whatever a test left open is closed before the rig's teardown.
      s->latched_error = 0;
      s->frame_open = 0;
      s->exiting = 0;
      StepResult r = {};
      // A reset may need several calls to finish. The bound keeps one that never reports done from
      // hanging the test run.
      for (int i = 0; i < 100 && !r.done; ++i) sound_frame_reset(s, &r);
    }
    module.restore();
    rig.audio->renderer = nullptr;
    rig.audio->sound_world = nullptr;
    // The scripted tables stay installed through the reset above, and the trigger table is freed
    // last, after the audio object has dropped its pointer to the world in it.
    audio_data_ops_install(data_before);
    sound_frame_ops_install(ops_before);
    sound_trigger_table_free(triggers);
  }
  void thunder_bank() {
    saved = s->host.banks.slots[SOUND_FLASH_BANK_SLOT];
    s->host.banks.slots[SOUND_FLASH_BANK_SLOT].state = 1;
    // The flash slot is given the blob of the loading bank, so two slots share one blob. aliased
    // tells TearDown to undo this.
    s->host.banks.slots[SOUND_FLASH_BANK_SLOT].blob_index =
        s->host.banks.slots[SOUND_LOADING_BANK_SLOT].blob_index;
    aliased = true;
  }
  // Counts the slots that play the flash instrument and are not culled, so a test can tell one
  // thunder from two overlapping ones.
  int thunders() const {
    int n = 0;
    for (uint32_t i = 0; i < SOUND_SLOTS; ++i) {
      const SoundSlot& slot = s->host.slots[i];
      if (slot.kind == SOUND_SLOT_INSTANCE && slot.instrument == (int32_t)SOUND_FLASH_INSTRUMENT && !slot.culled)
        ++n;
    }
    return n;
  }
  StepResult reset() {
    StepResult r = {};
    // Steps the reset until it is done and returns the result of the last step, including the
    // error it hands back.
    for (int i = 0; i < 100 && !r.done; ++i) sound_frame_reset(s, &r);
    return r;
  }
  static int lines(const std::string& text, const char* key) {
    int n = 0;
    // The search starts again one character after each hit. The failure keys occur once in a
    // printed line, so the hits count lines.
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) ++n;
    return n;
  }
};

TEST_F(FrameTest, AFrameRunsEveryPhaseOnceAndClosesItsCycle) {
  EXPECT_EQ(sound_system_frame_frontend(s), 0);
  EXPECT_EQ(script.polls, 1);
  EXPECT_EQ(script.lightning, 1);
  EXPECT_EQ(script.counts, 1);
  EXPECT_EQ(script.group_calls, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(script.updates, 0);  // the front end has no gameplay sound
  EXPECT_EQ(s->frame_open, 0u);
  EXPECT_EQ(s->frame_phase, 0u);
  EXPECT_EQ(s->frame_executing, 0u);
  // The flash decision is cleared when the cycle closes, so the next cycle asks about lightning
  // again.
  EXPECT_EQ(s->frame.flash_state, (uint32_t)SOUND_FLASH_UNDECIDED);
  // With a gameplay context phase 8 runs its update.
  current->gameplay_context = reinterpret_cast<GameplayContext*>(&gameplay);
  EXPECT_EQ(sound_system_frame(s, 1.0f / 60), 0);
  EXPECT_EQ(script.updates, 1);
  // A module that plays a gameplay process without its context is not in the front end.
  current->gameplay_context = nullptr;
  current->gameplay_process = reinterpret_cast<EngineProcess*>(&gameplay);
  // A gameplay process without a context is a state the frame refuses, neither front end nor game.
  EXPECT_EQ(sound_system_frame(s, 1.0f / 60), ZARN_EINVAL);
  current->gameplay_process = nullptr;
}

TEST_F(FrameTest, ABusyPhaseResumesThereAndRunsNothingBeforeItTwice) {
  struct Case {
    const char* name;
    // The same number says where the code is planted and which frame_phase the stopped cycle must
    // show.
    int where;  // 0 the poll, 1 group 3, 8 the gameplay update
    int code;
  };
  const Case cases[] = {{"poll 11", 0, ZARN_EAGAIN}, {"poll 16", 0, ZARN_EBUSY}, {"group 11", 1, ZARN_EAGAIN},
                        {"group 16", 1, ZARN_EBUSY}, {"update 11", 8, ZARN_EAGAIN}, {"update 16", 8, ZARN_EBUSY}};
  current->gameplay_context = reinterpret_cast<GameplayContext*>(&gameplay);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script.polls = script.lightning = script.counts = script.updates = 0;
    script.group_calls.clear();
    // This is set in every case but matters just for the two group cases; in the others
    // group_codes is empty and group 3 succeeds.
    script.failing_group = 3;
    if (c.where == 0) script.poll_codes = {c.code};
    if (c.where == 1) script.group_codes = {c.code};
    if (c.where == 8) script.update_codes = {c.code};
    testing::internal::CaptureStderr();
    // The first call stops at the busy phase and leaves the cycle open there. The second call,
    // with the same step, finishes that cycle instead of starting another.
    EXPECT_EQ(sound_system_frame(s, 0.5f), c.code);
    EXPECT_EQ(s->frame_open, 1u);
    EXPECT_EQ(s->frame_phase, (uint32_t)c.where);
    EXPECT_EQ(sound_system_frame(s, 0.5f), 0);
    // Waiting is not a failure: nothing is printed and nothing is latched.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(s->latched_error, 0);
    EXPECT_EQ(script.polls, c.where == 0 ? 2 : 1);
    EXPECT_EQ(script.lightning, 1);  // the flash is decided once per cycle
    // A resumed group phase asks for the number of groups again, hence 2, but goes on from the
    // group where it stopped.
    EXPECT_EQ(script.counts, c.where == 1 ? 2 : 1);
    EXPECT_EQ(script.group_calls, (std::vector<int>{0, 1, 2, 3, 4}));  // group 3 taken up again, 0..2 not
    EXPECT_EQ(script.updates, c.where == 8 ? 2 : 1);
    EXPECT_EQ(s->frame_open, 0u);
  }
}

TEST_F(FrameTest, AnOpenCycleRefusesAnotherStepAndResumesOnlyWithItsOwn) {
  script.failing_group = 2;
  script.group_codes = {ZARN_EBUSY};
  // The cycle now stands at group 2 and belongs to the step 0.25. Until it closes, a call with 0.5
  // and a front end call are both turned away.
  EXPECT_EQ(sound_system_frame(s, 0.25f), ZARN_EBUSY);
  const int polls = script.polls, lightning = script.lightning, counts = script.counts;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(sound_system_frame(s, 0.5f), ZARN_EBUSY);
  EXPECT_EQ(sound_system_frame_frontend(s), ZARN_EBUSY);
  // The refusals come before any phase runs, so none of the counters move.
  EXPECT_EQ(script.polls, polls);
  EXPECT_EQ(script.lightning, lightning);
  EXPECT_EQ(script.counts, counts);
  EXPECT_EQ(s->frame_executing, 0u);
  // The refused calls must not overwrite the stored step, or the call with 0.25 below could no
  // longer resume the cycle.
  EXPECT_EQ(s->frame_step, 0.25f);
  EXPECT_EQ(sound_system_frame(s, 0.25f), 0);
  EXPECT_EQ(s->frame_open, 0u);
  // The next cycle takes any step.
  EXPECT_EQ(sound_system_frame(s, 0.5f), 0);
}

TEST_F(FrameTest, TheRefusalsComeInTheirOrder) {
  EXPECT_EQ(sound_system_frame(nullptr, 0.1f), ZARN_EINVAL);
  // Both errors are set together to show their order: the deferred one is answered first, and the
  // dispatch error shows once that is cleared.
  s->frame.deferred_error = ZARN_EIO;
  s->frame.dispatch_error = ZARN_ERANGE;
  EXPECT_EQ(sound_system_frame(s, 0.1f), ZARN_EIO);  // deferred: returned, not latched
  EXPECT_EQ(s->latched_error, 0);
  s->frame.deferred_error = 0;
  EXPECT_EQ(sound_system_frame(s, 0.1f), ZARN_ERANGE);  // dispatch: latched
  EXPECT_EQ(s->latched_error, ZARN_ERANGE);
  s->frame.dispatch_error = 0;
  s->latched_error = 0;
  s->music_state.seq.music_error = ZARN_EILSEQ;
  // An error of the music sequence is returned without being latched, so clearing it is enough for
  // frames to go on.
  EXPECT_EQ(sound_system_frame(s, 0.1f), ZARN_EILSEQ);
  EXPECT_EQ(s->latched_error, 0);
  s->music_state.seq.music_error = 0;
  // Race music, pause and a current request each hold the frame back with ZARN_EBUSY. Each is
  // cleared before the next is set, so every answer has one cause.
  s->race_music.phase = 3;
  EXPECT_EQ(sound_system_frame(s, 0.1f), ZARN_EBUSY);
  s->race_music.phase = 0;
  s->pause.pause_state = 1;
  EXPECT_EQ(sound_system_frame(s, 0.1f), ZARN_EBUSY);
  s->pause.pause_state = 0;
  s->current_request_active = 1;
  EXPECT_EQ(sound_system_frame(s, 0.1f), ZARN_EBUSY);
  s->current_request_active = 0;
  EXPECT_EQ(script.polls, 0);  // nothing ran
  // The overlay's switch lets a cycle standing at its gameplay tail finish.
  current->gameplay_context = reinterpret_cast<GameplayContext*>(&gameplay);
  // The busy update leaves the cycle standing in phase 8, which the overlay checks below depend
  // on.
  script.update_codes = {ZARN_EBUSY};
  EXPECT_EQ(sound_system_frame(s, 0.1f), ZARN_EBUSY);
  // With the overlay in state 2 the open cycle is held back and the update count stays at 1.
  // Setting gameplay_phase to 9 then lets the same cycle finish, and the count becomes 2.
  s->pause.overlay.state = 2;
  EXPECT_EQ(sound_system_frame(s, 0.1f), ZARN_EBUSY);
  EXPECT_EQ(script.updates, 1);
  s->frame.gameplay_phase = 9;
  EXPECT_EQ(sound_system_frame(s, 0.1f), 0);
  EXPECT_EQ(script.updates, 2);
  s->pause.overlay.state = 0;
  s->frame.gameplay_phase = 0;
}

TEST_F(FrameTest, ARealFailurePrintsOneLineAndIsLatchedUntilTheReset) {
  struct Case {
    const char* name;
    // The phase that the printed line must name, not an input: the failure is set up by the name
    // comparisons in the loop.
    uint32_t phase;
    int code;
  };
  const Case cases[] = {{"poll", 0, ZARN_EIO}, {"latched loader", 0, ZARN_ENOMEM}, {"negative groups", 1, ZARN_EINVAL},
                        {"group", 1, ZARN_ERANGE}, {"duck channel", 6, ZARN_EINVAL}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    // Kept because the duck channel case lowers the count to 2, and the value has to be back
    // before the closing frame.
    const uint64_t channels = s->speech_channels.count;
    if (name == "poll") script.poll_codes = {c.code};
    // The poll returns 0 here, so the frame has to look at the reported loader error as well as
    // the return code.
    if (name == "latched loader") script.poll_latched = c.code;
    if (name == "negative groups") script.group_count = -1;
    if (name == "group") {
      script.failing_group = 1;
      script.group_codes = {c.code};
    }
    // Duck mode 2 with just two speech channels makes phase 6 fail, well after the poll and the
    // groups have run.
    if (name == "duck channel") s->mix.duck_mode = 2, s->speech_channels.count = 2;
    testing::internal::CaptureStderr();
    EXPECT_EQ(sound_system_frame(s, 0.1f), c.code);
    const int polls = script.polls, counts = script.counts;
    // Later frames answer the same code from the latch. They add no second line and leave the poll
    // and group counters where they were.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(sound_system_frame(s, 0.1f), c.code);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(lines(err, "SOUND_FRAME_FAILURE"), 1) << err;
    EXPECT_NE(err.find("error=" + std::to_string(c.code) + " phase=" + std::to_string(c.phase) + " "),
              std::string::npos)
        << err;
    // The line shows the latch as it stood before this failure, which is 0.
    EXPECT_NE(err.find("latched=0\n"), std::string::npos) << err;
    EXPECT_EQ(script.polls, polls);  // a latched frame runs nothing
    EXPECT_EQ(script.counts, counts);
    // The causes are removed before the reset, since the frame at the end of the loop has to
    // succeed.
    script.poll_latched = 0;
    script.group_count = 5;
    s->mix.duck_mode = MIX_DUCK_NONE;
    s->speech_channels.count = channels;
    const StepResult r = reset();
    EXPECT_EQ(r.done, 1u);
    // The reset hands the latched code back once and clears it.
    EXPECT_EQ(r.error, c.code);
    EXPECT_EQ(s->latched_error, 0);
    EXPECT_EQ(s->frame_open, 0u);
    EXPECT_EQ(sound_system_frame(s, 0.1f), 0);
  }
}

TEST_F(FrameTest, TheGameplayPhaseCannotBeUndoneSoTheStopDrainsItAndLaterFramesAnswer105) {
  current->gameplay_context = reinterpret_cast<GameplayContext*>(&gameplay);
  script.update_codes = {ZARN_EBUSY};
  EXPECT_EQ(sound_system_frame(s, 0.1f), ZARN_EBUSY);
  ASSERT_EQ(s->frame_phase, 8u);
  StepResult r = {};
  // A cycle standing in phase 8 cannot be taken back, so the reset refuses and the cycle stays
  // open.
  EXPECT_EQ(sound_frame_reset(s, &r), ZARN_ENOTSUP);
  EXPECT_EQ(r.done, 0u);
  script.drain_codes = {ZARN_EBUSY};
  // The stop finishes the gameplay phase through the drain instead. The drain answers busy first,
  // so the stop has to be called again, and two calls make two drains.
  EXPECT_EQ(sound_frame_stop(s, &r), ZARN_EBUSY);
  EXPECT_EQ(r.done, 0u);
  EXPECT_EQ(r.clean, 1u);  // waiting without an error
  EXPECT_EQ(sound_frame_stop(s, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(script.drains, 2);
  EXPECT_EQ(s->frame_open, 0u);
  EXPECT_EQ(sound_system_frame(s, 0.1f), ZARN_ECANCELED);
  // The update count is still 1: neither the stop nor the refused frame ran the update again.
  EXPECT_EQ(script.updates, 1);
  // A second stop reports done at once; the reset lets frames run again.
  EXPECT_EQ(sound_frame_stop(s, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(script.drains, 2);
  EXPECT_EQ(reset().done, 1u);
  EXPECT_EQ(sound_system_frame(s, 0.1f), 0);
  EXPECT_EQ(script.updates, 2);
}

TEST_F(FrameTest, AStopInAnUndoablePhaseClosesTheCycle) {
  script.failing_group = 2;
  script.group_codes = {ZARN_EBUSY};
  EXPECT_EQ(sound_system_frame(s, 0.1f), ZARN_EBUSY);
  StepResult r = {};
  // A cycle stopped among the groups can be undone, so one call ends it without a drain and the
  // group cursor goes back to 0.
  EXPECT_EQ(sound_frame_stop(s, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(script.drains, 0);
  EXPECT_EQ(s->frame_open, 0u);
  EXPECT_EQ(s->group_cursor, 0u);
  // Even with its cycle closed a stopped system refuses frames until it is reset.
  EXPECT_EQ(sound_system_frame(s, 0.1f), ZARN_ECANCELED);
}

TEST_F(FrameTest, ALightningFlashPlaysTheThunderAndANewOneStopsTheOldFirst) {
  thunder_bank();
  script.flashes = 1;
  // The thunder is played under a pushed parameter frame. The depth is noted so that a push
  // without its pop would show.
  const int32_t depth = s->host.params.depth;
  EXPECT_EQ(sound_system_frame(s, 0.1f), 0);
  EXPECT_EQ(thunders(), 1);
  const int32_t first = s->frame.flash_handle;
  EXPECT_GE(first, 0);
  EXPECT_EQ(s->host.params.depth, depth);  // the frame was popped
  EXPECT_EQ(s->frame.flash_state, (uint32_t)SOUND_FLASH_UNDECIDED);
  EXPECT_EQ(sound_system_frame(s, 0.1f), 0);  // no flash: nothing new
  EXPECT_EQ(thunders(), 1);
  script.flashes = 1;
  EXPECT_EQ(sound_system_frame(s, 0.1f), 0);
  EXPECT_EQ(thunders(), 1);  // the first thunder was stopped
  // The handle is new and the old one no longer leads to a slot. The lookup returns 0 with a null
  // result for it, so not finding a sound is not an error.
  EXPECT_NE(s->frame.flash_handle, first);
  SoundSlot* old = nullptr;
  EXPECT_EQ(sound_slot_find(&s->host, SOUND_SLOT_INSTANCE, first, &old), 0);
  EXPECT_EQ(old, nullptr);
}

TEST_F(FrameTest, AFlashWithoutItsBankFailsOnceAndTheFrameGoesOnWithoutThunder) {
  s->host.banks.slots[SOUND_FLASH_BANK_SLOT].state = 0;
  // Two flashes are ready, but the second frame does not ask for one, because the first failure
  // turned the thunder off.
  script.flashes = 2;
  const int32_t depth = s->host.params.depth;
  testing::internal::CaptureStderr();
  EXPECT_EQ(sound_system_frame(s, 0.1f), 0);
  EXPECT_EQ(sound_system_frame(s, 0.1f), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(lines(err, "SOUND_FRAME_FAILURE"), 1) << err;
  EXPECT_NE(err.find("flash=3"), std::string::npos) << err;
  // A missing thunder is reported but does not stop the sound: the frame returns 0 and nothing is
  // latched.
  EXPECT_EQ(s->latched_error, 0);
  EXPECT_EQ(s->frame.flash_state, (uint32_t)SOUND_FLASH_FAILED);
  EXPECT_EQ(s->host.params.depth, depth);  // the flash's frame does not stay pushed
  EXPECT_EQ(script.polls, 2);  // the phases went on
  EXPECT_EQ(script.lightning, 1);  // no thunder until the reset
  EXPECT_EQ(thunders(), 0);
  EXPECT_EQ(reset().done, 1u);
  EXPECT_EQ(s->host.params.depth, depth);
  EXPECT_EQ(s->frame.flash_state, (uint32_t)SOUND_FLASH_UNDECIDED);
  // The reset made the frame ask again. One flash is left and the bank slot state is still 0, yet
  // the frame returns 0 all the same.
  EXPECT_EQ(sound_system_frame(s, 0.1f), 0);
  EXPECT_EQ(script.lightning, 2);
  // Without a renderer the flash cannot be asked about.
  rig.audio->renderer = nullptr;
  EXPECT_EQ(sound_system_frame(s, 0.1f), ZARN_EINVAL);
}

TEST_F(FrameTest, TheWorldFramePrintsEveryFailureButLatchesOnlyRealOnes) {
  testing::internal::CaptureStderr();
  // The busy answer is printed but not latched, so the next call runs the update again and
  // receives ZARN_EINVAL, which is latched.
  script.world_codes = {ZARN_EBUSY, ZARN_EINVAL};
  EXPECT_EQ(sound_world_frame(s), ZARN_EBUSY);
  EXPECT_EQ(s->world_latched_error, 0);
  EXPECT_EQ(sound_world_frame(s), ZARN_EINVAL);
  // These three calls are answered from the latch: the world update has run twice in all and two
  // lines were printed.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(sound_world_frame(s), ZARN_EINVAL);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(lines(err, "SOUND_WORLD_FRAME_FAILURE"), 2) << err;
  EXPECT_NE(err.find("error=22 tick=0 cursor=0 published=1 paused=0"), std::string::npos) << err;
  EXPECT_EQ(script.world_updates, 2);
  StepResult r = {};
  // The exit retires the world, hands back the latched error and clears it, so the frame after it
  // succeeds.
  EXPECT_EQ(sound_world_exit(s, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, ZARN_EINVAL);
  EXPECT_EQ(script.retires, 1);
  EXPECT_EQ(sound_world_frame(s), 0);
  // While a frame cycle is open the world waits.
  s->frame_open = 1;
  EXPECT_EQ(sound_world_frame(s), ZARN_EBUSY);
  s->frame_open = 0;
  rig.audio->sound_world = nullptr;
  EXPECT_EQ(sound_world_frame(s), ZARN_ENODATA);
}

TEST_F(FrameTest, ABusyWorldPrintsThirtyTwoLinesAndTheExitCountsTheRest) {
  script.world_codes.assign(40, ZARN_EBUSY);
  testing::internal::CaptureStderr();
  for (int i = 0; i < 40; ++i) EXPECT_EQ(sound_world_frame(s), ZARN_EBUSY);
  StepResult r = {};
  // Of 40 busy calls 32 are printed. The exit reports the other 40 - 32 = 8 in a single line.
  EXPECT_EQ(sound_world_exit(s, &r), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(lines(err, "SOUND_WORLD_FRAME_FAILURE"), 32);
  EXPECT_NE(err.find("SOUND_WORLD_FRAME_SUPPRESSED count=8\n"), std::string::npos) << err;
  EXPECT_EQ(r.done, 1u);
  // In the test before this one a latched error made the exit retire the world. Here every update
  // was busy, so there is nothing to retire.
  EXPECT_EQ(script.retires, 0);  // nothing ticked and nothing latched
}

TEST_F(FrameTest, MusicUpdateWithoutAPlayerHasNothingToDo) {
  // A system without a player is a normal state and gives 0, while a null system is refused.
  EXPECT_EQ(sound_music_update(s), 0);
  EXPECT_EQ(sound_music_update(nullptr), ZARN_EINVAL);
}

}  // namespace

namespace {

// The phases over the real sound parts: a music player that failed its open fails phase 3
// (which cannot be undone, so only the stop ends it); a speech stop under way makes phase 4
// wait; a player retiring makes phase 3 wait; a language switch pending skips the speech.
TEST_F(FrameTest, TheMusicAndSpeechPhasesWaitAndFailWhereTheyStand) {
  MusicPlayer player{};
  player.service = &rig.device.context;
  // The open error alone is enough to fail phase 3; the failure line shows ZARN_ERANGE as 34.
  player.open_error = ZARN_ERANGE;
  s->music.player = &player;
  testing::internal::CaptureStderr();
  EXPECT_EQ(sound_system_frame(s, 0.1f), ZARN_ERANGE);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("error=34 phase=3 "), std::string::npos) << err;
  StepResult r = {};
  // The reset answers the latched error and reports not done, so the cycle stays open for the stop
  // below, which drains it once.
  EXPECT_EQ(sound_frame_reset(s, &r), ZARN_ERANGE);  // phase 3 cannot be undone
  EXPECT_EQ(r.done, 0u);
  EXPECT_EQ(sound_frame_stop(s, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, ZARN_ERANGE);
  EXPECT_EQ(script.drains, 1);
  // The stop left the system refusing frames, so it has to be reset before the next part of the
  // test.
  EXPECT_EQ(reset().done, 1u);
  player.open_error = 0;
  player.retiring = 1;
  EXPECT_EQ(sound_system_frame(s, 0.1f), ZARN_EBUSY);
  EXPECT_EQ(s->frame_phase, 3u);
  // Without a player phase 3 has nothing to wait for, and the open cycle finishes. The player is a
  // local object, so the system must also drop its address before the test returns.
  s->music.player = nullptr;
  EXPECT_EQ(sound_system_frame(s, 0.1f), 0);

  const int polls = script.polls;
  s->speech.stop_active = 1;
  EXPECT_EQ(sound_system_frame(s, 0.1f), ZARN_EBUSY);
  EXPECT_EQ(s->frame_phase, 4u);
  // Set while the cycle stands in phase 4, so the resumed call passes the speech phase although
  // the stop is still under way.
  s->language_change_pending = 1;  // a pending switch skips the speech update
  EXPECT_EQ(sound_system_frame(s, 0.1f), 0);
  s->language_change_pending = 0;
  s->speech.stop_active = 0;
  // The busy call and the one that finished it were a single cycle, hence one more poll and not
  // two.
  EXPECT_EQ(script.polls, polls + 1);
  EXPECT_EQ(s->latched_error, 0);
}

}  // namespace
