// The sound system's quiesce and retirement over the real engine libraries: a live record
// driven from creation to gone with the device chain detached last; the waits that refuse
// before anything is torn down; a teardown that stops on a member and resumes there, once
// for every speech phase in turn; the errors finished steps report; and a staging record
// from a failed creation torn down by the same steps.
#include "audio/game/sound_retire.h"

#include "audio/game/sound_system.h"
#include "audio/game/speech/announce_timers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "audio/engine/bank/sound_timer.h"
#include "audio/engine/sequencer/sequencer.h"
#include "audio/engine/sequencer/voice_player.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "host/services/tick_thread.h"
#include "tests/support/sound_system_rig.h"

namespace {

// One scripted speech step that answers `code` (or is not done) the next `times` calls.
struct SpeechFault {
  std::string step;
  int code = 0;
  int times = 0;
  int32_t first_error = 0;   // reported by a done stop or release
  int32_t second_error = 0;
};

SpeechFault* g_fault = nullptr;

int fault_for(const char* step) {
  if (!g_fault || g_fault->step != step || g_fault->times == 0) return -1;
  --g_fault->times;
  return g_fault->code;
}

void script_faults(SoundSystemRig& rig) {
  AudioDataOps& ops = rig.speech.ops;
  ops.speech_voices_held = [](void*, SpeechRuntime*) { return 1; };
  ops.speech_system_holds = [](void*, SpeechSystem*) { return 1; };
  ops.speech_system_busy = [](void*, SpeechSystem*) { return fault_for("busy") >= 0 ? 1 : 0; };
  ops.speech_events_release = [](void* c, SpeechSystem*) {
    static_cast<ScriptedAudioData*>(c)->calls.push_back("events_release");
    int f = fault_for("events_release");
    return f >= 0 ? f : 0;
  };
  ops.speech_requests_reset = [](void* c, SpeechSystem*) {
    static_cast<ScriptedAudioData*>(c)->calls.push_back("requests_reset");
    int f = fault_for("requests_reset");
    return f >= 0 ? f : 0;
  };
  ops.speech_banks_release = [](void* c, SpeechArchiveList*) {
    static_cast<ScriptedAudioData*>(c)->calls.push_back("banks_release");
    int f = fault_for("banks_release");
    return f >= 0 ? f : 0;
  };
  ops.speech_archives_free = [](void* c, SpeechArchiveList*) {
    static_cast<ScriptedAudioData*>(c)->calls.push_back("archives_free");
    int f = fault_for("archives_free");
    return f >= 0 ? f : 0;
  };
  ops.speech_voices_stop = [](void* c, SpeechRuntime*, int32_t*, SpeechStepResult* r) {
    static_cast<ScriptedAudioData*>(c)->calls.push_back("voices_stop");
    int f = fault_for("voices_stop");
    if (f >= 0) {
      *r = SpeechStepResult{0, 0, 0, 0};
      return f;
    }
    *r = SpeechStepResult{1, g_fault && g_fault->step == "voices_stop" ? g_fault->first_error : 0,
                          g_fault && g_fault->step == "voices_stop" ? g_fault->second_error : 0, 1};
    return 0;
  };
  ops.speech_voices_release = [](void* c, SpeechRuntime*, SpeechStepResult* r) {
    static_cast<ScriptedAudioData*>(c)->calls.push_back("voices_release");
    int f = fault_for("voices_release");
    if (f >= 0) {
      *r = SpeechStepResult{0, 0, 0, 0};
      return f;
    }
    *r = SpeechStepResult{1, 0, 0, 1};
    return 0;
  };
}

struct RetireTest : ::testing::Test {
  void SetUp() override { ASSERT_EQ(x87_environment_init(), 1); }
  void TearDown() override { g_fault = nullptr; }
};

// A created sound system, quiesced: where most retirements start. A fatal failure when a
// step fails.
void start_quiesced(SoundSystemRig& rig) {
  ASSERT_TRUE(rig.start());
  ASSERT_EQ(rig.create(), 0);
  ASSERT_EQ(sound_system_quiesce(rig.audio->sound_system), 0);
}

// Calls the quiesce, then the retirement, as the engine does once per frame, until done.
int retire_until_done(AudioServices* a, StepResult* out, int* calls = nullptr) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  int n = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    ++n;
    if (SoundSystem* s = a->sound_system) {
      int rc = sound_system_quiesce(s);
      if (rc != 0 && rc != ZARN_EBUSY) return rc;
      if (rc != 0) continue;
    }
    int rc = sound_system_retire(a, out);
    if (out->done) {
      if (calls) *calls = n;
      return rc;
    }
    if (rc != ZARN_EBUSY && rc != ZARN_EAGAIN) return rc;
  }
  return ZARN_ETIMEDOUT;
}

void expect_gone(const SoundSystemRig& rig) {
  const AudioServices* a = rig.audio.get();
  EXPECT_EQ(a->sound_system, nullptr);
  EXPECT_EQ(a->staging_sound_system, nullptr);
  EXPECT_EQ(a->speech_system, nullptr);
  EXPECT_EQ(a->speech_archives, nullptr);
  EXPECT_EQ(a->world_player, nullptr);
  EXPECT_EQ(a->world_owner.system, nullptr);
  EXPECT_EQ(a->device.attached, 0u);
  EXPECT_EQ(a->device.core, nullptr);
  EXPECT_EQ(a->device.provider, nullptr);
  EXPECT_EQ(a->device.context, nullptr);
  EXPECT_EQ(a->device.retire_registered, 0u);
  EXPECT_EQ(a->retiring, 0u);
  EXPECT_EQ(a->tearing_down, 0u);
  EXPECT_EQ(a->request_count, 0);
  EXPECT_EQ(a->request_borrows + a->world_borrows + a->avalanche_borrows + a->session_borrows, 0u);
  EXPECT_EQ(a->retire_error, 0);
  EXPECT_EQ(a->retire_second_error, 0);
}

}  // namespace

TEST_F(RetireTest, ALiveSystemGoesFromQuiesceToGoneWithTheDeviceLast) {
  SoundSystemRig rig;
  ASSERT_TRUE(rig.start());
  ASSERT_EQ(rig.create(), 0);
  SoundSystem* s = rig.audio->sound_system;
  ASSERT_NE(s, nullptr);
  // Not quiesced yet: the retirement refuses and nothing has started.
  StepResult r{};
  testing::internal::CaptureStderr();
  EXPECT_EQ(sound_system_retire(rig.audio.get(), &r), ZARN_EBUSY);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(r.done, 0u);
  EXPECT_EQ(rig.audio->retiring, 0u);

  // The front end's sequencer, made but never bound, goes with the record.
  TickThread tick = {};
  tick.context = &rig.device.context;
  tick.rate = 60;
  SoundSequencer* sequencer = nullptr;
  int32_t error = 0;
  ASSERT_EQ(sound_sequencer_create(&sequencer, &tick, &error), 1);
  rig.audio->frontend.sequencer = sequencer;
  rig.audio->frontend.sequencer_ready = 1;

  ASSERT_EQ(sound_system_quiesce(s), 0);
  EXPECT_EQ(s->retired, 1u);
  // A retired record takes no more borrows, and the timer table takes no more entries.
  EXPECT_EQ(sound_system_borrow_requests(s), ZARN_EBUSY);
  EXPECT_EQ(sound_system_quiesce(s), 0);  // at once the second time

  ASSERT_EQ(retire_until_done(rig.audio.get(), &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.error2, 0);
  expect_gone(rig);
  EXPECT_EQ(rig.audio->frontend.sequencer, nullptr);
  EXPECT_EQ(rig.audio->frontend.sequencer_ready, 0u);
  EXPECT_EQ(rig.speech.calls.back(), "speech_system_free");
  // Nothing is left for the rig's own teardown, and a further call is done at once.
  EXPECT_EQ(sound_system_retire(rig.audio.get(), &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_TRUE(rig.teardown());
}

TEST_F(RetireTest, WaitsRefuseBeforeTheTeardownStartsAndPrintNothing) {
  SoundSystemRig rig;
  ASSERT_TRUE(rig.start());
  ASSERT_EQ(rig.create(), 0);
  AudioServices* a = rig.audio.get();
  SoundSystem* s = a->sound_system;
  // An avalanche borrow stops the quiesce before it does anything.
  ASSERT_EQ(sound_system_borrow_avalanche(s), 0);
  EXPECT_EQ(sound_system_quiesce(s), ZARN_EBUSY);
  EXPECT_EQ(s->retired, 0u);
  EXPECT_EQ(s->host.timers.closed, 0);
  ASSERT_EQ(sound_system_return_avalanche(s), 0);
  // Request and session borrows hold the quiesce too.
  ASSERT_EQ(sound_system_borrow_requests(s), 0);
  EXPECT_EQ(sound_system_quiesce(s), ZARN_EBUSY);
  ASSERT_EQ(sound_system_return_requests(s), 0);
  // So do a frame running and the overlay pause hook held by its requester.
  s->frame_executing = 1;
  EXPECT_EQ(sound_system_quiesce(s), ZARN_EBUSY);
  s->frame_executing = 0;
  int overlay_owner = 0;
  s->pause.overlay_requester = &overlay_owner;
  EXPECT_EQ(sound_system_quiesce(s), ZARN_EBUSY);
  EXPECT_EQ(s->retired, 0u);
  s->pause.overlay_requester = nullptr;
  ASSERT_EQ(sound_system_quiesce(s), 0);
  EXPECT_EQ(s->host.timers.closed, 1) << "the timer table closes last";

  // A world borrow taken before the quiesce is still out: 16, no line, nothing torn down.
  ++a->world_borrows;
  StepResult r{};
  testing::internal::CaptureStderr();
  EXPECT_EQ(sound_system_retire(a, &r), ZARN_EBUSY);
  a->request_count = 1;
  --a->world_borrows;
  EXPECT_EQ(sound_system_retire(a, &r), ZARN_EBUSY);
  a->request_count = 0;
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(a->retiring, 0u);
  EXPECT_EQ(a->sound_system, s);
  EXPECT_EQ(s->tick_hook_registered, 1u);
  // The speech system busy holds it the same way.
  SpeechFault busy{"busy", 0, 1};
  script_faults(rig);
  g_fault = &busy;
  EXPECT_EQ(sound_system_retire(a, &r), ZARN_EBUSY);
  EXPECT_EQ(a->retiring, 0u);

  EXPECT_EQ(sound_system_retire(nullptr, &r), ZARN_EINVAL);
  EXPECT_EQ(sound_system_quiesce(nullptr), ZARN_EINVAL);
  ASSERT_EQ(retire_until_done(a, &r), 0);
  expect_gone(rig);
}

// Each speech step of the teardown in turn fails once (a code, or not done): the call
// prints one line and keeps `retiring`, borrows stay refused, and the next call resumes at
// the same step: every step runs exactly once after its failure and none before it again.
TEST_F(RetireTest, TheQuiesceDrainsTheEventChoicesBorrowAndCancelsTheAnnouncements) {
  SoundSystemRig rig;
  ASSERT_TRUE(rig.start());
  ASSERT_EQ(rig.create(), 0);
  AudioServices* a = rig.audio.get();
  SoundSystem* s = a->sound_system;
  // The peak select screen left its request borrow and a results announcement is due.
  ASSERT_EQ(sound_system_borrow_requests(s), 0);
  s->event_choice.borrowed = 1;
  s->event_choice.phase = 4;
  int32_t scheduled = 0;
  ASSERT_EQ(announce_schedule_track(s, 2, &scheduled), 0);
  ASSERT_EQ(scheduled, 1);
  ASSERT_EQ(sound_system_quiesce(s), 0);
  EXPECT_EQ(a->request_borrows, 0u);
  EXPECT_EQ(s->event_choice.borrowed, 0u);
  EXPECT_EQ(s->event_choice.phase, 0u);
  EXPECT_EQ(s->retired, 1u);
  StepResult r{};
  ASSERT_EQ(retire_until_done(a, &r), 0);
  expect_gone(rig);
}

TEST_F(RetireTest, ATeardownStoppedAtAnyStepResumesThere) {
  struct Case {
    const char* step;
    int code;
    uint32_t phase;
  };
  const Case cases[] = {
      {"events_release", ZARN_EIO, 0},   {"voices_stop", ZARN_EBUSY, 0},   {"voices_stop", 0, 0},
      {"requests_reset", ZARN_EIO, 1},   {"banks_release", ZARN_EBUSY, 2}, {"archives_free", ZARN_EIO, 3},
      {"voices_release", ZARN_EBUSY, 4}, {"voices_release", 0, 4},
  };
  const std::vector<std::string> order = {"events_release", "voices_stop",   "requests_reset",
                                          "banks_release",  "archives_free", "voices_release"};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.step) + " " + std::to_string(c.code));
    SoundSystemRig rig;
    ASSERT_NO_FATAL_FAILURE(start_quiesced(rig));
    AudioServices* a = rig.audio.get();
    script_faults(rig);
    SpeechFault f{c.step, c.code, 1};
    g_fault = &f;
    rig.speech.calls.clear();
    StepResult r{};
    testing::internal::CaptureStderr();
    int rc = sound_system_retire(a, &r);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, c.code != 0 ? c.code : ZARN_EBUSY);
    EXPECT_EQ(r.done, 0u);
    char line[160];
    snprintf(line, sizeof line,
             "sound process retirement: error=%d owner=1 speech_phase=%u sequence=0 device_phase=0 slot=0\n", rc,
             c.phase);
    EXPECT_EQ(err, line);
    EXPECT_EQ(a->retiring, 1u);
    EXPECT_EQ(a->tearing_down, 0u);
    int32_t changed = 0;
    EXPECT_EQ(sound_system_borrow_world(a, &changed), ZARN_EBUSY);
    ASSERT_NE(a->sound_system, nullptr);
    EXPECT_EQ(a->sound_system->speech_phase, c.phase);
    EXPECT_EQ(a->device.attached, 1u);  // the chain goes last
    ASSERT_EQ(retire_until_done(a, &r), 0);
    EXPECT_EQ(r.done, 1u);
    // Up to the failed step once, then it again and the rest once each.
    std::vector<std::string> expected;
    for (const std::string& s : order) {
      expected.push_back(s);
      if (s == c.step) expected.push_back(s);
    }
    std::vector<std::string> got;
    for (const std::string& s : rig.speech.calls)
      if (s != "speech_system_free") got.push_back(s);
    // Phase 0 repeats the events release with its stop: a stop that waited asks both again.
    if (std::string(c.step) == "voices_stop") expected.insert(expected.begin() + 2, "events_release");
    EXPECT_EQ(got, expected);
    expect_gone(rig);
  }
}

TEST_F(RetireTest, FinishedStepErrorsAreReportedOnceAtTheEnd) {
  SoundSystemRig rig;
  ASSERT_NO_FATAL_FAILURE(start_quiesced(rig));
  AudioServices* a = rig.audio.get();
  script_faults(rig);
  SpeechFault f{"voices_stop", 0, 0, ZARN_EIO, ZARN_ENOMEM};
  g_fault = &f;
  StepResult r{};
  EXPECT_EQ(retire_until_done(a, &r), ZARN_ENOMEM);  // the status is the second error
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, ZARN_EIO);
  EXPECT_EQ(r.error2, ZARN_ENOMEM);
  expect_gone(rig);
  // Reported once: cleared with the record gone.
  EXPECT_EQ(sound_system_retire(a, &r), 0);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.error2, 0);
}

TEST_F(RetireTest, AStagingRecordFromAFailedCreationIsTornDownWithoutAQuiesce) {
  for (uint32_t failed : {1u, 3u, 5u, 6u, 12u, 15u}) {
    SCOPED_TRACE(failed);
    SoundSystemRig rig;
    ASSERT_TRUE(rig.start());
    StageFault fault{failed, ZARN_EIO};
    {
      FaultScope scope(&fault);
      ASSERT_EQ(rig.create(), ZARN_EIO);
    }
    AudioServices* a = rig.audio.get();
    ASSERT_NE(a->staging_sound_system, nullptr);
    EXPECT_EQ(a->staging_sound_system->creation_stage, failed - 1);
    // A staging record is nobody's live one: no quiesce, and it cannot be quiesced.
    EXPECT_EQ(sound_system_quiesce(a->staging_sound_system), ZARN_EINVAL);
    StepResult r{};
    ASSERT_EQ(retire_until_done(a, &r), 0);
    expect_gone(rig);
    EXPECT_TRUE(rig.teardown());
  }
}

TEST_F(RetireTest, ACorruptCreationStageAnswers129AndTheStepRepeats) {
  SoundSystemRig rig;
  ASSERT_NO_FATAL_FAILURE(start_quiesced(rig));
  AudioServices* a = rig.audio.get();
  a->sound_system->creation_stage = 16;
  StepResult r{};
  testing::internal::CaptureStderr();
  EXPECT_EQ(sound_system_retire(a, &r), ZARN_ENOTSUP);
  EXPECT_EQ(sound_system_retire(a, &r), ZARN_ENOTSUP);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("sound process retirement: error=129 owner=1"), std::string::npos);
  EXPECT_EQ(a->retiring, 1u);
  a->sound_system->creation_stage = 15;
  ASSERT_EQ(retire_until_done(a, &r), 0);
  expect_gone(rig);
}

TEST_F(RetireTest, TheDeviceDetachAsksAgainWhileTheMixThreadHasNotLetGoThenCompletes) {
  static ThreadStopHold hold;  // the mix thread may reach it after a failed body
  SoundSystemRig rig;
  ThreadStopRelease release{&hold};
  ASSERT_NO_FATAL_FAILURE(start_quiesced(rig));
  AudioServices* a = rig.audio.get();
  ASSERT_EQ(thread_stop_hold_install(&hold, &rig.device, &a->device), 0);
  StepResult r{};
  int rc = ZARN_EBUSY;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  testing::internal::CaptureStderr();
  while (!hold.holding.load() && (rc == ZARN_EBUSY || rc == ZARN_EAGAIN) &&
         std::chrono::steady_clock::now() < deadline) {
    rc = sound_system_retire(a, &r);
  }
  int again = 0;
  for (int k = 0; k < 10 && hold.holding.load(); ++k) again += sound_system_retire(a, &r) == ZARN_EBUSY;
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(hold.holding.load());
  EXPECT_EQ(rc, ZARN_EBUSY);
  EXPECT_EQ(again, 10);
  EXPECT_EQ(r.done, 0u);
  // The record went before the device; the device waits at its thread with all it holds.
  EXPECT_EQ(a->sound_system, nullptr);
  EXPECT_NE(a->device.thread, nullptr);
  EXPECT_NE(a->device.core, nullptr);
  EXPECT_EQ(a->device.attached, 1u);
  EXPECT_EQ(a->retiring, 1u);
  // Waiting for the thread to end is no failure: it has no line.
  EXPECT_EQ(err.find("sound process retirement"), std::string::npos) << err;
  hold.released.store(true);
  ASSERT_EQ(retire_until_done(a, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, 0);
  expect_gone(rig);
  EXPECT_EQ(rig.device.outputs, 0);
}

TEST_F(RetireTest, TheRetirementLineIsCappedAndTheRestCounted) {
  SoundSystemRig rig;
  ASSERT_NO_FATAL_FAILURE(start_quiesced(rig));
  AudioServices* a = rig.audio.get();
  script_faults(rig);
  SpeechFault f{"voices_stop", ZARN_EBUSY, 40};
  g_fault = &f;
  StepResult r{};
  testing::internal::CaptureStderr();
  int calls = 0;
  ASSERT_EQ(retire_until_done(a, &r, &calls), 0);
  std::string err = testing::internal::GetCapturedStderr();
  size_t lines = 0;
  for (size_t at = err.find("sound process retirement: error=16"); at != std::string::npos;
       at = err.find("sound process retirement: error=16", at + 1))
    ++lines;
  EXPECT_EQ(lines, 32u);
  // Every call but the last answered 16: the 40 of the fault, each with its line, then any
  // while the mix thread had not yet ended, which have none.
  ASSERT_GE(calls, 41);
  EXPECT_NE(err.find("sound process retirement: 8 further lines not shown\n"), std::string::npos) << err;
  expect_gone(rig);
}

TEST_F(RetireTest, AReaderWithNothingToFreeIsDone) {
  AudioServices audio{};
  SoundInfReader reader{};
  EXPECT_EQ(sound_reader_close(&audio, &reader), 0);
  EXPECT_EQ(sound_reader_close(&audio, nullptr), ZARN_EINVAL);
  EXPECT_EQ(audio.retire_second_error, 0);
}

// A language switch stopped in its phases 1 to 4 hands its phase to the teardown, which
// finishes that release from there instead of starting the speech side over.
TEST_F(RetireTest, ALanguageSwitchStoppedMidwayIsTakenOverAtItsPhase) {
  const std::vector<std::string> order = {"events_release", "voices_stop",   "requests_reset",
                                          "banks_release",  "archives_free", "voices_release"};
  for (uint32_t phase : {1u, 3u, 4u}) {
    SCOPED_TRACE(phase);
    SoundSystemRig rig;
    ASSERT_NO_FATAL_FAILURE(start_quiesced(rig));
    AudioServices* a = rig.audio.get();
    script_faults(rig);
    a->sound_system->language_phase = phase;
    rig.speech.calls.clear();
    StepResult r{};
    ASSERT_EQ(retire_until_done(a, &r), 0);
    std::vector<std::string> got;
    for (const std::string& s : rig.speech.calls)
      if (s != "speech_system_free") got.push_back(s);
    // Phase k of the switch is the teardown's phase k; phase 0 is the events and the stop.
    std::vector<std::string> expected(order.begin() + 1 + phase, order.end());
    EXPECT_EQ(got, expected);
    expect_gone(rig);
  }
}

// A cue playing on the main slot with the mix thread running: the quiesce finishes it and
// the retirement waits out whatever the stop left fading before the host goes.
TEST_F(RetireTest, APlayingCueIsStoppedBeforeItsHostGoes) {
  SoundSystemRig rig;
  ASSERT_TRUE(rig.start());
  ASSERT_EQ(rig.create(), 0);
  AudioServices* a = rig.audio.get();
  SoundSystem* s = a->sound_system;
  int32_t handle = -1, started = 0;
  ASSERT_EQ(game_cue_play(s, &s->main_cue, SOUND_LOADING_BANK_SLOT, 0, nullptr, &handle, &started, 0, 0, -1), 0);
  ASSERT_EQ(started, 1);
  uint32_t taken = 0;
  for (uint32_t i = 0; i < SOUND_SLOTS; ++i) taken += s->host.slots[i].kind != SOUND_SLOT_FREE;
  EXPECT_GE(taken, 1u);
  StepResult r{};
  // Not retired yet: the retirement refuses while the cue slot is live.
  EXPECT_EQ(sound_system_retire(a, &r), ZARN_EBUSY);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  int rc = ZARN_EBUSY;
  while (rc == ZARN_EBUSY && std::chrono::steady_clock::now() < deadline) rc = sound_system_quiesce(s);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(s->main_cue.active, 0u);
  EXPECT_EQ(s->main_cue.instances_live, 0u);
  ASSERT_EQ(retire_until_done(a, &r), 0);
  expect_gone(rig);
}

namespace {

// One fault of the retirement's table: set before a call, taken away after it.
struct RetireFault {
  const char* name;
  bool in_quiesce;  // else the first retirement call after a clean quiesce meets it
  int code;         // what the call that meets it answers; 0: the step finishes with an error
  void (*set)(SoundSystemRig&);
  void (*clear)(SoundSystemRig&);
  int32_t reported;  // the retire error the finished retirement reports, 0 none
};

SoundSystem* live(SoundSystemRig& rig) { return rig.audio->sound_system; }
int g_outsider = 0;

const RetireFault kRetireFaults[] = {
    // The quiesce's steps in turn.
    {"avalanche borrow", true, ZARN_EBUSY, [](SoundSystemRig& r) { (void)sound_system_borrow_avalanche(live(r)); },
     [](SoundSystemRig& r) { (void)sound_system_return_avalanche(live(r)); }, 0},
    {"frame executing", true, ZARN_EBUSY, [](SoundSystemRig& r) { live(r)->frame_executing = 1; },
     [](SoundSystemRig& r) { live(r)->frame_executing = 0; }, 0},
    {"music request of another", true, ZARN_EBUSY,
     [](SoundSystemRig& r) {
       live(r)->music_request.phase = 3;
       live(r)->music_request.requester = &g_outsider;
       live(r)->current_request_active = 1;
     },
     [](SoundSystemRig& r) {
       live(r)->music_request = MusicRequest{};
       live(r)->current_request_active = 0;
     },
     0},
    {"request in flight", true, ZARN_EBUSY, [](SoundSystemRig& r) { r.audio->request_count = 1; },
     [](SoundSystemRig& r) { r.audio->request_count = 0; }, 0},
    {"overlay hook held", true, ZARN_EBUSY, [](SoundSystemRig& r) { live(r)->pause.overlay_requester = &g_outsider; },
     [](SoundSystemRig& r) { live(r)->pause.overlay_requester = nullptr; }, 0},
    {"level tail without its session", true, ZARN_EINVAL, [](SoundSystemRig& r) { live(r)->level_tail.phase = 4; },
     [](SoundSystemRig& r) { live(r)->level_tail.phase = 0; }, 0},
    {"request borrow outside", true, ZARN_EBUSY, [](SoundSystemRig& r) { (void)sound_system_borrow_requests(live(r)); },
     [](SoundSystemRig& r) { (void)sound_system_return_requests(live(r)); }, 0},
    {"world loading", true, ZARN_EBUSY, [](SoundSystemRig& r) { live(r)->world_load.phase = 4; },
     [](SoundSystemRig& r) { live(r)->world_load.phase = 0; }, 0},
    {"world unloading", true, ZARN_EBUSY, [](SoundSystemRig& r) { live(r)->world_load.unload_phase = 2; },
     [](SoundSystemRig& r) { live(r)->world_load.unload_phase = 0; }, 0},
    {"world bank pending", true, ZARN_EBUSY, [](SoundSystemRig& r) { live(r)->world_banks.pending = 1; },
     [](SoundSystemRig& r) { live(r)->world_banks.pending = 0; }, 0},
    {"gameplay stop running", true, ZARN_EBUSY, [](SoundSystemRig& r) { live(r)->stop_all.phase = 2; },
     [](SoundSystemRig& r) { live(r)->stop_all.phase = 0; }, 0},
    {"menu music stopping", true, ZARN_EBUSY, [](SoundSystemRig& r) { live(r)->menu_music.stopping = 1; },
     [](SoundSystemRig& r) { live(r)->menu_music.stopping = 0; }, 0},
    {"menu music in another's transition", true, ZARN_EBUSY,
     [](SoundSystemRig& r) { live(r)->menu_music.transition_requester = &g_outsider; },
     [](SoundSystemRig& r) { live(r)->menu_music.transition_requester = nullptr; }, 0},
    {"failed-event stop running", true, ZARN_EBUSY, [](SoundSystemRig& r) { live(r)->object_events.failed.busy = 1; },
     [](SoundSystemRig& r) { live(r)->object_events.failed.busy = 0; }, 0},
    // Steps that finish with an error: reported once by the finished retirement.
    {"failed world", true, 0, [](SoundSystemRig& r) { live(r)->world_banks.error = ZARN_EIO; },
     [](SoundSystemRig&) {}, ZARN_EIO},
    {"frame left open with an error", true, 0,
     [](SoundSystemRig& r) {
       live(r)->frame_open = 1;
       live(r)->latched_error = ZARN_EIO;
     },
     [](SoundSystemRig&) {}, ZARN_EIO},
    // The teardown's members in turn.
    {"bank loader failing", false, ZARN_EIO, [](SoundSystemRig& r) { r.slots.fail["bank_loader_destroy"] = ZARN_EIO; },
     [](SoundSystemRig& r) { r.slots.fail.erase("bank_loader_destroy"); }, 0},
    {"voice player held", false, ZARN_EBUSY,
     [](SoundSystemRig& r) { live(r)->world_player.players->player.retain_count.fetch_add(1); },
     [](SoundSystemRig& r) { r.record()->world_player.players->player.retain_count.fetch_sub(1); }, 0},
    {"corrupt creation stage", false, ZARN_ENOTSUP, [](SoundSystemRig& r) { live(r)->creation_stage = 16; },
     [](SoundSystemRig& r) { r.record()->creation_stage = 15; }, 0},
    {"bank loader busy", false, ZARN_EBUSY, [](SoundSystemRig& r) { r.slots.busy["bank_loader_destroy"] = 2; },
     [](SoundSystemRig& r) { r.slots.busy.erase("bank_loader_destroy"); }, 0},
};

}  // namespace

// A fault at each quiesce step and each teardown member in turn: the call that meets it
// answers its code and leaves the record in place; once the fault is gone the retirement is
// driven to done with every counter at 0, nothing of the engine left, the device detached,
// and the errors reported once. The sanitizer build's leak check covers every record.
TEST_F(RetireTest, AFaultAtEveryStepInTurnStillEndsWithNothingLeft) {
  for (const RetireFault& f : kRetireFaults) {
    SCOPED_TRACE(f.name);
    SoundSystemRig rig;
    ASSERT_TRUE(rig.start());
    ASSERT_EQ(rig.create(), 0);
    AudioServices* a = rig.audio.get();
    SoundSystem* s = a->sound_system;
    StepResult r{};
    if (!f.in_quiesce) {
      ASSERT_EQ(sound_system_quiesce(s), 0);
    }
    f.set(rig);
    testing::internal::CaptureStderr();
    int rc = f.in_quiesce ? sound_system_quiesce(s) : sound_system_retire(a, &r);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, f.code);
    ASSERT_EQ(a->sound_system, s);
    if (f.code == 0) {
      EXPECT_EQ(s->retired, 1u);
      EXPECT_EQ(err, "");
    } else if (f.in_quiesce) {
      EXPECT_EQ(s->retired, 0u);
      EXPECT_EQ(err, "");
    } else {
      EXPECT_EQ(r.done, 0u);
      EXPECT_EQ(a->retiring, 1u);
      EXPECT_NE(err.find("sound process retirement: error=" + std::to_string(f.code) + " owner=1"), std::string::npos);
      EXPECT_EQ(a->device.attached, 1u) << "the device chain goes last";
    }
    // The same call again meets the same fault: nothing was skipped past it.
    if (f.code != 0) {
      testing::internal::CaptureStderr();
      rc = f.in_quiesce ? sound_system_quiesce(s) : sound_system_retire(a, &r);
      (void)testing::internal::GetCapturedStderr();
      EXPECT_EQ(rc, f.code);
    }
    f.clear(rig);
    ASSERT_EQ(retire_until_done(a, &r), 0);
    EXPECT_EQ(r.done, 1u);
    EXPECT_EQ(r.error, f.reported);
    expect_gone(rig);
    EXPECT_EQ(rig.device.outputs, 0);
    EXPECT_EQ(rig.device.dsps, 0);
    EXPECT_EQ(rig.device.retire_hooks, 0);
    EXPECT_EQ(rig.slots.loaders_live, 0);
    for (const SpeechVoiceDouble& v : rig.slots.voices) EXPECT_EQ(v.refs, 0);
    for (const auto& [id, seq] : rig.slots.sequences) EXPECT_EQ(seq.active, 0) << id;
    // Reported once: a further call is done at once with nothing.
    EXPECT_EQ(sound_system_retire(a, &r), 0);
    EXPECT_EQ(r.done, 1u);
    EXPECT_EQ(r.error, 0);
    EXPECT_TRUE(rig.teardown());
  }
}
