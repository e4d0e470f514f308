// The speech runtime's cue gate, the rider detach and the retirement, under a real
// SoundEngine lock; references are counted on standalone voice references.
#include "audio/game/speech/speech_runtime.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "audio/engine/bank/sound_timer.h"
#include "audio/engine/mix_buses.h"
#include "audio/engine/voice/sound_engine.h"
#include "audio/game/rider/rider_voice.h"
#include "host/common/status.h"

namespace {

// The reference handed back is ignored; argument points straight at an int, so a count above 1
// would show a double release.
void count_release(void* argument, RiderVoiceRef*) { ++*static_cast<int*>(argument); }

// A voice reference that counts its final release instead of naming a rider.
struct CountedRef {
  // Both the release argument and the counter link point back into this object, so a CountedRef
  // must stay where it was built; a copy would count into the original.
  RiderVoiceRef ref{};
  int released = 0;
  CountedRef() {
    // This one reference belongs to the fixture. As long as takes and releases balance, the count
    // returns to 1 and released stays 0.
    ref.count = 1;
    // The lambda captures nothing, so it converts to a plain function pointer; the object reaches
    // it through argument, set on the next step.
    ref.release = [](void* a, RiderVoiceRef* h) { count_release(static_cast<CountedRef*>(a)->counter(), h); };
    ref.argument = this;
    ref.counter_link = &ref.count;
  }
  void* counter() { return &released; }
};

// An initialised runtime with the engine and timer table it needs. voice0 is a spare voice that
// tests put into rt.voices or voice_building by hand; the runtime never owns it.
struct Runtime {
  SoundEngine* engine = nullptr;
  SoundTimerTable timers{};
  SpeechRuntime rt{};
  SpeechRuntime* slot = nullptr;
  SpeechVoice voice0{};
  Runtime() {
    EXPECT_EQ(sound_engine_create(&engine), 0);
    timers.engine = engine;
    rt.timers = &timers;
    EXPECT_EQ(speech_runtime_init(&rt, &slot), 0);
  }
  // Whatever a test left behind is torn down here, also after a failed assertion.
  ~Runtime() {
    // Only the flag is cleared and voice_ref is not followed: a test's CountedRef is declared
    // after the Runtime, so it is already destroyed when this runs.
    for (uint32_t i = 0; i < SPEECH_GATE_SLOTS; ++i) rt.gate.slots[i].active = 0;
    // A successful retirement leaves voices null, and free then does nothing. Otherwise the two
    // entries may point at voices owned by the test, and just the array is freed.
    if (rt.voices) {
      rt.voices[0] = rt.voices[1] = nullptr;
    }
    free(rt.voices);
    sound_engine_destroy(&engine);
  }
  // Folds status and result into one number: 1 admitted, 0 refused by the gate, negative for an
  // error status. The -1 start shows up if a successful call leaves the output unwritten.
  int admit(int32_t cue, RiderVoiceRef* ref = nullptr, int32_t refresh = 0, uint64_t tag = 0) {
    int32_t admitted = -1;
    int rc = speech_cue_admit(&rt, 0, cue, ref, 10, 0.0f, tag, refresh, &admitted);
    return rc != 0 ? -rc : admitted;
  }
  int active_slots() const {
    int n = 0;
    for (const SpeechCueSlot& s : rt.gate.slots) n += s.active != 0;
    return n;
  }
};

TEST(SpeechRuntime, InitFillsTheRuntimeAndRefusesBadSlots) {
  Runtime r;
  EXPECT_EQ(r.slot, &r.rt);
  EXPECT_EQ(r.rt.holder, &r.slot);
  EXPECT_EQ(r.rt.frontend_level, 1.0f);
  const char* names[] = {"audio/speech.big", "audio/english.big", "audio/french.big", "audio/german.big",
                         "audio/spanish.big"};
  for (int i = 0; i < 5; ++i) EXPECT_STREQ(r.rt.archive_names[i], names[i]);
  // The same runtime twice is a bad argument, whereas a second runtime aimed at an occupied slot
  // is reported as busy. The distinction lets a caller tell misuse from a slot still in use.
  EXPECT_EQ(speech_runtime_init(&r.rt, &r.slot), ZARN_EINVAL) << "already initialised";
  SpeechRuntime other{};
  EXPECT_EQ(speech_runtime_init(&other, &r.slot), ZARN_EBUSY) << "slot holds a runtime";
  EXPECT_EQ(speech_runtime_init(nullptr, &r.slot), ZARN_EINVAL);
  EXPECT_EQ(speech_runtime_init(&other, nullptr), ZARN_EINVAL);
  // None of the refused calls may leave other half initialised, so its holder is still null.
  EXPECT_EQ(other.holder, nullptr);
}

// The gate remembers recent cues in ten slots; a cue already held is refused until its hold of 180
// passes runs out or the caller asks for a refresh.
TEST(SpeechCueGate, AdmissionTable) {
  // Each row: a fresh gate, a prefix of admissions, then the one under test.
  struct Row {
    const char* what;
    int prefix_cues;  // distinct cues 100.. admitted first
    int ticks;        // update passes after the prefix
    int32_t cue;
    int32_t refresh;
    int expect;       // admitted, or -status
    uint32_t expect_hold_slot0;
    int expect_slot;  // slot that must hold cue afterwards, -1 none
  };
  // The hold of slot 0 is 180 minus the passes: 5 passes leave 175, 179 leave 1 and the cue is
  // still refused, and the 180th frees the slot so the cue enters anew at 180. In the last row cue
  // 109 sits in slot 9, so its refresh leaves slot 0 at 180 - 3 = 177.
  const Row rows[] = {
      {"first admission", 0, 0, 7, 0, 1, 180, 0},
      {"same cue again is refused and keeps the hold", 1, 5, 100, 0, 0, 175, 0},
      {"same cue with refresh restarts the hold", 1, 5, 100, 1, 1, 180, 0},
      {"same cue once the hold ran out", 1, 180, 100, 0, 1, 180, 0},
      {"same cue one pass before the hold runs out", 1, 179, 100, 0, 0, 1, 0},
      {"ten cues fill the gate; an eleventh is refused", 10, 0, 7, 0, 0, 180, -1},
      {"a refresh on a full gate still matches", 10, 3, 109, 1, 1, 177, 9},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Runtime r;
    // Prefix cue 100 + i lands in slot i of the fresh gate, which is what the expected slot
    // numbers rely on.
    for (int i = 0; i < row.prefix_cues; ++i) ASSERT_EQ(r.admit(100 + i), 1);
    for (int t = 0; t < row.ticks; ++t) ASSERT_EQ(speech_gate_tick(&r.rt), 0);
    EXPECT_EQ(r.admit(row.cue, nullptr, row.refresh), row.expect);
    EXPECT_EQ(r.rt.gate.slots[0].hold, row.expect_hold_slot0);
    int found = -1;
    for (int i = 0; i < (int)SPEECH_GATE_SLOTS; ++i) {
      if (r.rt.gate.slots[i].active && r.rt.gate.slots[i].cue == row.cue) found = i;
    }
    EXPECT_EQ(found, row.expect_slot);
  }
}

TEST(SpeechCueGate, TheLowestFreedSlotIsReusedAndFieldsAreStored) {
  Runtime r;
  for (int i = 0; i < 10; ++i) ASSERT_EQ(r.admit(200 + i), 1);
  // Free slots 6 and 3 by letting their holds run out early.
  r.rt.gate.slots[6].hold = 1;
  r.rt.gate.slots[3].hold = 1;
  // One pass takes both holds from 1 to 0 and frees slots 3 and 6; the other eight go on at 179.
  ASSERT_EQ(speech_gate_tick(&r.rt), 0);
  EXPECT_EQ(r.active_slots(), 8);
  int32_t admitted = 0;
  // Called directly because admit() fixes voice 0, speaker 10 and level 0, and here each stored
  // field needs a value of its own.
  ASSERT_EQ(speech_cue_admit(&r.rt, 1, 999, nullptr, 4, 0.5f, 0x55, 0, &admitted), 0);
  EXPECT_EQ(admitted, 1);
  const SpeechCueSlot& s = r.rt.gate.slots[3];
  EXPECT_EQ(s.cue, 999);
  EXPECT_EQ(s.voice, 1);
  EXPECT_EQ(s.speaker, 4);
  EXPECT_EQ(s.level, 0.5f);
  EXPECT_EQ(s.tag, 0x55u);
  EXPECT_EQ(s.hold, 180u);
  // The voice is part of the match: the same cue for voice 0 is a new cue.
  EXPECT_EQ(r.admit(999), 1);
  // Slot 3 has just been taken, so 6 is now the lowest free one. Asking for voice 0 once more
  // finds that entry and is refused.
  EXPECT_EQ(r.rt.gate.slots[6].cue, 999);
  EXPECT_EQ(r.admit(999), 0);
}

TEST(SpeechCueGate, RefusesWhileStoppingOrResettingAndOnBadArguments) {
  Runtime r;
  CountedRef ref;
  r.rt.stop_active = 1;
  EXPECT_EQ(r.admit(1, &ref.ref), -ZARN_EBUSY);
  r.rt.stop_active = 0;
  r.rt.reset_active = 1;
  EXPECT_EQ(r.admit(1, &ref.ref), -ZARN_EBUSY);
  r.rt.reset_active = 0;
  // Both flags are checked before the reference is touched; had the retain come first, each
  // refusal would leave the count one too high.
  EXPECT_EQ(ref.ref.count, 1) << "a refused cue takes no reference";
  EXPECT_EQ(r.active_slots(), 0);
  EXPECT_EQ(speech_cue_admit(&r.rt, 0, 1, nullptr, 0, 0, 0, 0, nullptr), ZARN_EINVAL);
  SpeechRuntime bare{};
  int32_t admitted = 7;
  EXPECT_EQ(speech_cue_admit(&bare, 0, 1, nullptr, 0, 0, 0, 0, &admitted), ZARN_EINVAL);
  // The uninitialised runtime is refused, but the output is still cleared from 7 to 0, so a caller
  // that ignores the status does not read an admission.
  EXPECT_EQ(admitted, 0);
  // A closing rider's reference cannot be retained: nothing is stored.
  ref.ref.closing = 1;
  EXPECT_EQ(r.admit(1, &ref.ref), -ZARN_EBUSY);
  EXPECT_EQ(r.active_slots(), 0);
  EXPECT_EQ(ref.ref.count, 1);
}

// An occupied slot owns one reference on top of the fixture's, so the count is 2 while the cue is
// held.
TEST(SpeechCueGate, ARiderReferenceIsHeldUntilTheHoldExpires) {
  Runtime r;
  CountedRef ref;
  ASSERT_EQ(r.admit(5, &ref.ref), 1);
  EXPECT_EQ(ref.ref.count, 2);
  ASSERT_EQ(r.admit(5, &ref.ref, 1), 1);
  EXPECT_EQ(ref.ref.count, 2) << "a refresh takes no second reference";
  // The refresh came before any pass, so the hold counts from 180: after 179 passes it is 1 and
  // the reference is still kept, and the next pass gives it back.
  for (int t = 0; t < 179; ++t) ASSERT_EQ(speech_gate_tick(&r.rt), 0);
  EXPECT_EQ(ref.ref.count, 2);
  ASSERT_EQ(speech_gate_tick(&r.rt), 0);
  EXPECT_EQ(ref.ref.count, 1);
  EXPECT_EQ(r.active_slots(), 0);
  EXPECT_EQ(ref.released, 0);
}

TEST(SpeechDetach, ReleasesEveryUseOnce) {
  Runtime r;
  CountedRef ref, other;
  ASSERT_EQ(r.admit(1, &ref.ref), 1);
  ASSERT_EQ(r.admit(2, &other.ref), 1);
  ASSERT_EQ(r.admit(3, &ref.ref), 1);
  r.rt.voices[0] = &r.voice0;
  // The slot in launch_ref stands for an owned reference, so the test takes one before storing the
  // pointer. The detach gives it back; without this retain the count would end at 0.
  ASSERT_EQ(rider_voice_ref_retain(&ref.ref), 0);
  r.voice0.launch_ref = &ref.ref;
  // One for the fixture, two for the gate slots of cues 1 and 3, one for the voice's launch.
  EXPECT_EQ(ref.ref.count, 4);
  SpeechStepResult res{};
  ASSERT_EQ(speech_voice_ref_detach(&r.rt, &ref.ref, &res), 0);
  EXPECT_EQ(res.done, 1);
  EXPECT_EQ(ref.ref.count, 1);
  EXPECT_EQ(r.voice0.launch_ref, nullptr);
  EXPECT_EQ(r.active_slots(), 1);
  // Slot 1 holds cue 2 with a different reference and must survive, which shows that slots are
  // matched by pointer.
  EXPECT_EQ(r.rt.gate.slots[1].voice_ref, &other.ref);
  EXPECT_EQ(other.ref.count, 2);
  EXPECT_EQ(speech_voice_ref_detach(&r.rt, &ref.ref, nullptr), ZARN_EINVAL);
  EXPECT_EQ(speech_voice_ref_detach(&r.rt, nullptr, &res), ZARN_EINVAL);
}

// A detach is all or nothing: when one use cannot be released yet, the plain gate slot that could
// be released stays as well.
TEST(SpeechDetach, TaggedSlotsAndBusyVoicesKeepTheReference) {
  struct Row {
    const char* what;
    uint64_t tag;
    uint32_t busy, stage, pushed;
    int on_launch_record;
    int expect;
  };
  const Row rows[] = {
      {"tagged slot", 9, 0, 0, 0, 0, ZARN_ENOTSUP},
      {"busy voice", 0, 1, 0, 0, 0, ZARN_EBUSY},
      {"voice in a launch", 0, 0, 2, 0, 0, ZARN_EBUSY},
      {"voice holding a parameter frame", 0, 0, 0, 1, 0, ZARN_EBUSY},
      {"busy voice naming it in its launch record", 0, 1, 0, 0, 1, ZARN_EBUSY},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Runtime r;
    CountedRef ref;
    ASSERT_EQ(r.admit(1, &ref.ref, 0, row.tag), 1);
    r.rt.voices[1] = &r.voice0;  // the walk covers entry 1 too
    r.voice0.busy = row.busy;
    r.voice0.launch.stage = row.stage;
    r.voice0.params_pushed = row.pushed;
    // In this row the launch record merely names the reference and no retain is made for it. The
    // tagged row leaves the voice without any reference, so the tag alone has to cause the
    // refusal.
    if (row.on_launch_record) {
      r.voice0.launch.ref = &ref.ref;
    } else if (row.tag == 0) {
      ASSERT_EQ(rider_voice_ref_retain(&ref.ref), 0);
      r.voice0.launch_ref = &ref.ref;
    }
    // Two when only the gate slot holds a reference, three when launch_ref holds one too; a
    // partial release would show as a smaller count.
    int64_t before = ref.ref.count;
    SpeechStepResult res{};
    EXPECT_EQ(speech_voice_ref_detach(&r.rt, &ref.ref, &res), row.expect);
    EXPECT_EQ(res.done, 0);
    EXPECT_EQ(ref.ref.count, before);
    EXPECT_EQ(r.active_slots(), 1);
  }
}

TEST(SpeechDetach, PendingWorkIsReportedOncePerRuntime) {
  Runtime a, b;
  CountedRef ref;
  SpeechSystemWords words{{0, 0}, 3, {0, 0, 0}};
  // Every flag alone makes the detach wait.
  uint32_t* flags[] = {&a.rt.lost,     &a.rt.stop_active, &a.rt.reset_active,  &a.rt.frame_busy,
                       &a.rt.play_busy, &a.rt.stopping,   &a.rt.update_active, &a.rt.play_active};
  testing::internal::CaptureStderr();
  // The first flag tried is lost, which is why the single captured line begins with actor_lost=1;
  // the seven tries after it print nothing.
  for (uint32_t* f : flags) {
    *f = 1;
    SpeechStepResult res{};
    EXPECT_EQ(speech_voice_ref_detach(&a.rt, &ref.ref, &res), ZARN_EBUSY);
    EXPECT_EQ(res.done, 0);
    *f = 0;
  }
  std::string once = testing::internal::GetCapturedStderr();
  EXPECT_EQ(once.find("FATAL_SPEECH_ABORT_PENDING actor_lost=1 "), 0u) << once;
  EXPECT_EQ(once.find('\n'), once.size() - 1) << "one line for all the tries";
  a.rt.speech_words = &words;
  // Each of the five words, two in schedule and three in dispatch, must hold the detach back by
  // itself, so all are reset before the next one is set.
  for (int i = 0; i < 5; ++i) {
    words = SpeechSystemWords{{0, 0}, 3, {0, 0, 0}};
    if (i < 2) words.schedule[i] = 1; else words.dispatch[i - 2] = 1;
    SpeechStepResult res{};
    EXPECT_EQ(speech_voice_ref_detach(&a.rt, &ref.ref, &res), ZARN_EBUSY) << i;
  }
  words = SpeechSystemWords{{0, 0}, 3, {0, 0, 0}};

  // A fresh report: another runtime first, then a running update on a twice.
  SpeechStepResult res{};
  b.rt.update_active = 1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(speech_voice_ref_detach(&b.rt, &ref.ref, &res), ZARN_EBUSY);
  std::string first_b = testing::internal::GetCapturedStderr();
  b.rt.update_active = 0;

  // After b has reported, a reports once more, and three tries still give one line. The values
  // differ from each other where possible: cursor 2 and schedule word 4 show which field is
  // printed where.
  a.rt.update_active = 1;
  a.rt.frame_busy = 1;
  a.rt.update_cursor = 2;
  words.schedule[1] = 4;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(speech_voice_ref_detach(&a.rt, &ref.ref, &res), ZARN_EBUSY);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(first_b.find("FATAL_SPEECH_ABORT_PENDING"), std::string::npos);
  EXPECT_EQ(err,
            "FATAL_SPEECH_ABORT_PENDING actor_lost=0 update=1/1/2 play=0/0/0 retiring=0 schedule=0/4 "
            "dispatch=3/0/0/0\n");
  // None of the waiting tries took or released a reference.
  EXPECT_EQ(ref.ref.count, 1);

  // Without a speech system the group reads -1.
  a.rt.speech_words = nullptr;
  testing::internal::CaptureStderr();
  EXPECT_EQ(speech_voice_ref_detach(&b.rt, &ref.ref, &res), 0) << "b is quiet";
  // This test never gives b any speech words, so its line prints -1 and zeros for the dispatch
  // group.
  b.rt.play_active = 1;
  EXPECT_EQ(speech_voice_ref_detach(&b.rt, &ref.ref, &res), ZARN_EBUSY);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("dispatch=-1/0/0/0"), std::string::npos) << err;
}

TEST(SpeechRuntime, IdleFollowsHandlesAndBusyVoices) {
  Runtime r;
  EXPECT_EQ(speech_runtime_idle(&r.rt), 0);
  // The handle embedded in the runtime is told apart by address; a handle from elsewhere means
  // work in progress.
  r.rt.current_handle = &r.rt.own_handle;
  EXPECT_EQ(speech_runtime_idle(&r.rt), 0) << "the own handle does not count";
  SpeechHandle other{};
  r.rt.current_handle = &other;
  EXPECT_EQ(speech_runtime_idle(&r.rt), ZARN_EBUSY);
  r.rt.current_handle = nullptr;
  SpeechVoice v1{};
  r.rt.voices[1] = &v1;
  EXPECT_EQ(speech_runtime_idle(&r.rt), 0);
  v1.busy = 1;
  EXPECT_EQ(speech_runtime_idle(&r.rt), ZARN_EBUSY);
  v1.busy = 0;
  // A voice under construction is not in the voices array yet, so it is looked at separately. Once
  // the pointer is gone, voice0 still has busy set, but nothing reaches it and the runtime is
  // idle.
  r.rt.voice_building = &r.voice0;
  r.voice0.busy = 2;
  EXPECT_EQ(speech_runtime_idle(&r.rt), ZARN_EBUSY);
  r.rt.voice_building = nullptr;
  EXPECT_EQ(speech_runtime_idle(&r.rt), 0);
  EXPECT_EQ(speech_runtime_idle(nullptr), ZARN_EINVAL);
}

// Retirement refuses as long as one obstacle stands and changes nothing while it does. Each
// obstacle is raised alone and taken away again, so each must be enough by itself.
TEST(SpeechRuntime, RetireWaitsForVoicesAndStopsThenReleasesTheGate) {
  Runtime r;
  CountedRef ref;
  ASSERT_EQ(r.admit(1, &ref.ref), 1);
  r.rt.voices[0] = &r.voice0;
  SpeechStepResult res{};
  // Unlike the idle check, retirement is blocked by a voice that merely exists, whether busy or
  // not.
  EXPECT_EQ(speech_runtime_retire(&r.rt, &res), ZARN_EBUSY) << "voice 0 exists";
  r.rt.voices[0] = nullptr;
  const uint32_t* flags[] = {&r.rt.stop_active, &r.rt.stopping, &r.rt.reset_active};
  for (const uint32_t* f : flags) {
    *const_cast<uint32_t*>(f) = 1;
    EXPECT_EQ(speech_runtime_retire(&r.rt, &res), ZARN_EBUSY);
    *const_cast<uint32_t*>(f) = 0;
  }
  int dummy = 0;
  // Any non-null address will do here, since the call is refused on the pointer being set; it is
  // cleared again before the call that succeeds.
  r.rt.own_handle.channel = reinterpret_cast<SpeechChannel*>(&dummy);
  EXPECT_EQ(speech_runtime_retire(&r.rt, &res), ZARN_EBUSY);
  r.rt.own_handle.channel = nullptr;
  SpeechHandle other{};
  r.rt.current_handle = &other;
  EXPECT_EQ(speech_runtime_retire(&r.rt, &res), ZARN_EBUSY);
  r.rt.current_handle = nullptr;
  r.rt.voice_building = &r.voice0;
  EXPECT_EQ(speech_runtime_retire(&r.rt, &res), ZARN_EBUSY);
  r.rt.voice_building = nullptr;
  EXPECT_EQ(res.done, 0);
  // The fixture's reference and the gate's: the refusals did not empty the gate early.
  EXPECT_EQ(ref.ref.count, 2);

  ASSERT_EQ(speech_runtime_retire(&r.rt, &res), 0);
  EXPECT_EQ(res.done, 1);
  EXPECT_EQ(res.second_error, 0);
  EXPECT_EQ(ref.ref.count, 1);
  EXPECT_EQ(r.slot, nullptr);
  EXPECT_EQ(r.rt.holder, nullptr);
  EXPECT_EQ(r.rt.voices, nullptr);
  EXPECT_EQ(speech_runtime_retire(&r.rt, &res), 0) << "done stays done";
  // A fresh result has done at 0, so this 1 comes from the runtime's own state and not from the
  // earlier call.
  SpeechStepResult again{};
  EXPECT_EQ(speech_runtime_retire(&r.rt, &again), 0);
  EXPECT_EQ(again.done, 1) << "an uninitialised runtime is done at once";
}

// The expected values are addresses inside the runtime or the mix, not gains, so a caller holding
// the pointer sees later level changes.
TEST(SpeechClassLevel, ClassesPickTheirLevelAndDjLinesDuckTheMusic) {
  Runtime r;
  EXPECT_EQ(speech_class_level(&r.rt, 4, 0), nullptr) << "without mix buses";
  MixBuses mix{};
  float levels[MIX_LEVELS] = {};
  MusicPlayer* music = nullptr;
  ASSERT_EQ(sound_mix_create(&mix, r.engine, levels, &music), 0);
  r.rt.mix = &mix;
  // Class 4 has a level of its own for speakers 0 to 9; speaker 10 falls back to the class bus and
  // -1 gives no level.
  struct Row {
    int32_t cls, speaker;
    const float* expect;
  } rows[] = {
      {11, 0, &r.rt.frontend_level}, {12, 0, nullptr},  {-1, 0, nullptr},
      {4, 0, &mix.character[0]},     {4, 9, &mix.character[9]}, {4, -1, nullptr},
      {4, 10, &mix.bus[4].final_gain}, {1, 3, &mix.bus[1].final_gain}, {10, 0, &mix.bus[10].final_gain},
      {2, 0, nullptr},  // DJ without the duck links
  };
  for (const Row& row : rows) {
    EXPECT_EQ(speech_class_level(&r.rt, row.cls, row.speaker), row.expect) << row.cls << "/" << row.speaker;
  }
  EXPECT_EQ(mix.duck_mode, (uint32_t)MIX_DUCK_NONE) << "nothing ducked so far";
  float duck_level = 0.25f, duck_time = 1.5f;
  r.rt.duck_level = &duck_level;
  r.rt.duck_time = &duck_time;
  // Asking for a class 2 level has a side effect: with both links set it also starts the duck,
  // moving duck_mode from MIX_DUCK_NONE to 0.
  EXPECT_EQ(speech_class_level(&r.rt, 2, 0), &mix.bus[2].final_gain);
  EXPECT_EQ(mix.duck_mode, 0u);
  EXPECT_EQ(mix.ducking, 1u);
}

}  // namespace

namespace {

// With flag 2 the kind is ignored: a rider value from 1 up to the course value gives 1, anything
// else 2. For course value 3, riders 1 and 3 give 1, while 4, 0 and -1 give 2; course value 0
// leaves no rider inside. For flags 0, 1 and 3 the kind itself comes back.
TEST(SpeechEventMode, CourseValuedRulesRankTheRiderOthersGiveTheirKind) {
  struct Row {
    uint8_t flag, kind;
    int32_t course_value, rider_value, expect;
  } rows[] = {
      {2, 9, 3, 1, 1},  {2, 9, 3, 3, 1}, {2, 9, 3, 4, 2},  {2, 9, 3, 0, 2}, {2, 9, 0, 0, 2},
      {2, 9, 3, -1, 2}, {0, 4, 3, 1, 4}, {1, 2, 0, 9, 2}, {3, 1, 0, 0, 1}, {0, 0, 5, 1, 0},
  };
  for (const Row& r : rows) {
    int32_t mode = -1;
    ASSERT_EQ(speech_event_mode(r.flag, r.kind, r.course_value, r.rider_value, 1, &mode), 0);
    EXPECT_EQ(mode, r.expect) << (int)r.flag << "/" << (int)r.kind << " " << r.course_value << " " << r.rider_value;
  }
  EXPECT_EQ(speech_event_mode(2, 0, 1, 1, 0, nullptr), ZARN_EINVAL);
}

}  // namespace
