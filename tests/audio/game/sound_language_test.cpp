// The language archives over a real file service: the mask of each option value, the mount
// and unmount jobs and where their errors go, and the resumable switch over a scripted
// speech system that can hold it up at any phase.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "audio/game/audio_neighbours.h"
#include "audio/game/sound_config.h"
#include "files/mounted_archive.h"
#include "host/common/status.h"
#include "tests/support/big_builder.h"
#include "tests/support/sound_config_rig.h"

namespace {

// Packs one 64-byte entry into a real archive image, so a mount has something valid to open. The
// content does not matter to these tests, which compare disc entries and not data.
XisoInputFile archive_file(const char* path) {
  XisoInputFile f;
  f.path = path;
  f.data = big_build({{"speech\\a.dat", std::vector<uint8_t>(64, 7)}});
  return f;
}

// A speech system whose steps answer from a script: phase -> code, and a stop that is not
// done for a number of calls.
struct ScriptedSpeech {
  std::vector<std::string> calls;
  // Return code of each step, 0 for success. A test sets one to make that phase fail, and sets it
  // back to 0 to let the switch go on.
  int events = 0, reset = 0, banks = 0, archives = 0, create = 0, config = 0, voices = 0;
  int stop_busy_calls = 0;     // voices_stop answers not done this many times
  int release_busy_calls = 0;  // voices_release the same
  // Reported inside the step result while the stop itself still returns 0, so a test can tell an
  // error carried in the result from a failed call.
  int32_t stop_first_error = 0;
  // Starts as a copy of the unbuilt table, so an operation the constructor does not replace keeps
  // that table's entry.
  AudioDataOps ops = *audio_data_ops_unbuilt();
  const AudioDataOps* before = nullptr;

  static ScriptedSpeech* of(void* c) { return static_cast<ScriptedSpeech*>(c); }
  // Logs the call before handing back its code, so a step that fails or has to wait still shows up
  // in the call list.
  static int note(void* c, const char* what, int rc) {
    of(c)->calls.push_back(what);
    return rc;
  }
  // The operations are plain function pointers and cannot capture, so each finds its script
  // through the context pointer. That pointer and the installed table both lie inside this object,
  // which therefore must not be copied or moved while installed.
  ScriptedSpeech() {
    ops.context = this;
    ops.speech_events_release = [](void* c, SpeechSystem*) { return note(c, "events", of(c)->events); };
    ops.speech_requests_reset = [](void* c, SpeechSystem*) { return note(c, "reset", of(c)->reset); };
    ops.speech_banks_release = [](void* c, SpeechArchiveList*) { return note(c, "banks", of(c)->banks); };
    ops.speech_archives_free = [](void* c, SpeechArchiveList*) { return note(c, "archives", of(c)->archives); };
    ops.speech_system_create = [](void* c, SpeechSystem** slot, HostContext*, SpeechArchiveList*, GameRandom*) {
      // The slot is filled only on success. The value is a marker for comparing and must never be
      // dereferenced.
      if (of(c)->create == 0) *slot = reinterpret_cast<SpeechSystem*>(0x5150);
      return note(c, "create", of(c)->create);
    };
    ops.speech_system_config_load = [](void* c, SpeechSystem*, SpeechArchiveList*, FileService*, const int32_t*) {
      return note(c, "config", of(c)->config);
    };
    ops.speech_voices_create = [](void* c, SpeechRuntime*, SoundParams*, SpeechChannelTable*, ChannelGroup*,
                                  FileService*, const int32_t*, SpeechSystem*, const float*) {
      return note(c, "voices", of(c)->voices);
    };
    // Not logged, so it never appears in the expected phase strings.
    ops.speech_voices_held = [](void*, SpeechRuntime*) { return 0; };
    // Done is worked out before the counter drops: with a busy count of 1 the first call answers
    // not done and the second answers done. Each poll is logged, so a wait adds another "stop" to
    // the list.
    ops.speech_voices_stop = [](void* c, SpeechRuntime*, int32_t*, SpeechStepResult* r) {
      ScriptedSpeech* s = of(c);
      *r = SpeechStepResult{s->stop_busy_calls == 0, s->stop_first_error, 0, 0};
      if (s->stop_busy_calls > 0) --s->stop_busy_calls;
      return note(c, "stop", 0);
    };
    ops.speech_voices_release = [](void* c, SpeechRuntime*, SpeechStepResult* r) {
      ScriptedSpeech* s = of(c);
      *r = SpeechStepResult{s->release_busy_calls == 0, 0, 0, 0};
      if (s->release_busy_calls > 0) --s->release_busy_calls;
      return note(c, "release", 0);
    };
    before = audio_data_ops_install(&ops);
  }
  // Puts back the table that was installed before, so the next test does not call into a destroyed
  // script.
  ~ScriptedSpeech() { audio_data_ops_install(before); }
  std::string joined() const {
    std::string out;
    for (const std::string& c : calls) out += (out.empty() ? "" : ",") + c;
    return out;
  }
};

// The speech steps of one uninterrupted switch, in order. Events and stop come before phase 1,
// which begins at the reset; the release is phase 4.
const char* const kAllPhases = "events,stop,reset,banks,archives,release,create,config,voices";

struct LanguageTest : ::testing::Test {
  SoundConfigRig rig;
  SoundSystem* s() { return rig.system.get(); }
  SoundConfig* c() { return &rig.system->config; }
  // The extra text file keeps the disc from being empty whatever archives are asked for. A failed
  // assertion here leaves only this helper, and the test body still runs on.
  void serve(std::vector<const char*> archives) {
    std::vector<XisoInputFile> files = {inf_file("data/other.txt", "x")};
    for (const char* a : archives) files.push_back(archive_file(a));
    ASSERT_TRUE(rig.start(files));
  }
  // Runs after the test body has ended, so its local fault scopes and speech scripts are already
  // gone and this unmount meets no injected error. A job still pending counts as well as a mounted
  // archive.
  void TearDown() override {
    // Nothing stays mounted behind the rig.
    if (c()->language_archive || c()->language_job_pending) {
      EXPECT_EQ(sound_language_archive_unmount(s(), nullptr), 0);
    }
    EXPECT_EQ(c()->language_archive, nullptr);
  }
};

}  // namespace

TEST(SoundLanguage, OptionValuesGiveTheirMasksAndArchives) {
  // Indexed by option value: 0 to 3 each have their own bit, and 4 to 7 fall back to mask 1.
  const int32_t masks[8] = {1, 2, 4, 8, 1, 1, 1, 1};
  for (uint32_t v = 0; v < 8; ++v) {
    // The value sits in bits 22 to 24 and every other bit is set, which shows that the neighbours
    // are ignored. For v = 2 the word is 0xFEBFFFFF and the mask is 4.
    EXPECT_EQ(sound_language_mask_of(v << 22 | 0x3FFFFF | 0xFE000000u), masks[v]) << v;
  }
  EXPECT_STREQ(sound_language_archive_path(1), "data/audio/english.big");
  EXPECT_STREQ(sound_language_archive_path(2), "data/audio/french.big");
  EXPECT_STREQ(sound_language_archive_path(4), "data/audio/german.big");
  EXPECT_STREQ(sound_language_archive_path(8), "data/audio/spanish.big");
  // A mask that is not exactly one known bit, such as 3 or -1, gets the English path.
  EXPECT_STREQ(sound_language_archive_path(3), "data/audio/english.big");
  EXPECT_STREQ(sound_language_archive_path(-1), "data/audio/english.big");
}

TEST_F(LanguageTest, MountsTheOptionsArchiveOnceAndUnmountsIt) {
  serve({"data/audio/english.big", "data/audio/german.big"});
  SoundFileFaults faults;
  SoundFileFaultScope scope(&faults);
  ASSERT_EQ(sound_language_archive_mount(s()), 0);
  EXPECT_EQ(c()->language_mask, 1);
  EXPECT_NE(c()->language_archive, nullptr);
  EXPECT_EQ(c()->language_job_pending, 0u);
  EXPECT_EQ(faults.submits, 1u);
  ASSERT_EQ(sound_language_archive_mount(s()), 0);  // already the mounted one
  EXPECT_EQ(faults.submits, 1u);
  rig.language(2);  // German
  // The option now asks for another archive than the mounted one. The mount refuses instead of
  // replacing it, so the caller has to unmount first.
  EXPECT_EQ(sound_language_archive_mount(s()), ZARN_EBUSY);
  ASSERT_EQ(sound_language_archive_unmount(s(), nullptr), 0);
  EXPECT_EQ(c()->language_archive, nullptr);
  EXPECT_EQ(sound_language_archive_unmount(s(), nullptr), 0);  // nothing mounted
  // One mount and one unmount: neither the refused mount nor the unmount with nothing mounted
  // submitted a job.
  EXPECT_EQ(faults.submits, 2u);
  ASSERT_EQ(sound_language_archive_mount(s()), 0);
  EXPECT_EQ(c()->language_mask, 4);
  EXPECT_NE(c()->language_archive, nullptr);
}

TEST_F(LanguageTest, AMissingArchiveRecordsTheMaskAndMountsNothing) {
  serve({"data/audio/english.big"});
  SoundFileFaults faults;
  SoundFileFaultScope scope(&faults);
  rig.language(3);  // Spanish, not on the disc
  // An archive that is not on the disc is no error: the call succeeds and submits no job, but the
  // mask still moves to the chosen language.
  ASSERT_EQ(sound_language_archive_mount(s()), 0);
  EXPECT_EQ(c()->language_mask, 8);
  EXPECT_EQ(c()->language_archive, nullptr);
  EXPECT_EQ(faults.submits, 0u);
  faults.size_fails = true;
  // A failed size query is kept apart from a missing file. With no code in the status the mount
  // returns ZARN_EIO; with code 13 it returns 13.
  faults.size_status.kind = FILE_STATUS_UNAVAILABLE;
  rig.language(0);
  EXPECT_EQ(sound_language_archive_mount(s()), ZARN_EIO);
  faults.size_status.code = 13;
  EXPECT_EQ(sound_language_archive_mount(s()), 13);
  // Still the Spanish mask from before: a mount that fails on the size query leaves it alone.
  EXPECT_EQ(c()->language_mask, 8);
  rig.data_context.options = nullptr;
  EXPECT_EQ(sound_language_archive_mount(s()), ZARN_EINVAL);
}

TEST_F(LanguageTest, JobErrorsGoWhereNobodyElseKeepsThem) {
  serve({"data/audio/english.big"});
  SoundFileFaults faults;
  SoundFileFaultScope scope(&faults);
  // A mount job that reports an error mounted its archive all the same.
  faults.finish_code = 5;
  // Limits the injected finish code to one kind of job, so the mount and the unmount can be given
  // different errors.
  faults.finish_job_kind = FILE_JOB_MOUNT;
  EXPECT_EQ(sound_language_archive_mount(s()), 5);
  EXPECT_NE(c()->language_archive, nullptr);
  // An unmount job that finished with an error: the caller's slot and the second error.
  faults.finish_job_kind = FILE_JOB_UNMOUNT;
  faults.finish_code = 9;
  int32_t error = 0;
  // The unmount returns 0 although its job reported 9, because the archive is gone either way. The
  // error is only visible through the slot and the audio record.
  EXPECT_EQ(sound_language_archive_unmount(s(), &error), 0);
  EXPECT_EQ(error, 9);
  EXPECT_EQ(rig.audio->retire_second_error, 9);
  EXPECT_EQ(c()->language_archive, nullptr);
  EXPECT_EQ(sound_language_job_finish(s()), 0);  // nothing pending
}

TEST_F(LanguageTest, ASwitchToTheMountedLanguageReturnsAtOnce) {
  serve({"data/audio/english.big"});
  ScriptedSpeech speech;
  ASSERT_EQ(sound_language_archive_mount(s()), 0);
  // Starts nonzero so that the check below proves the switch wrote the slot.
  int32_t out = 7;
  EXPECT_EQ(sound_language_switch(s(), &out), 0);
  EXPECT_EQ(out, 0);
  EXPECT_EQ(speech.joined(), "");
  EXPECT_EQ(s()->language_change_pending, 0u);
}

TEST_F(LanguageTest, ASwitchRunsEveryPhaseAndMountsTheNewArchive) {
  serve({"data/audio/english.big", "data/audio/french.big"});
  ScriptedSpeech speech;
  ASSERT_EQ(sound_language_archive_mount(s()), 0);
  // The old archive is freed before the new one is mounted, so the new one may take its
  // address: the disc entry tells them apart.
  ASSERT_NE(c()->language_archive, nullptr);
  // Copied by value, since the archive it is read from does not survive the switch.
  const XisoEntryRef english = c()->language_archive->entry;
  rig.language(1);
  int32_t out = 0;
  ASSERT_EQ(sound_language_switch(s(), &out), 0);
  EXPECT_EQ(speech.joined(), kAllPhases);
  EXPECT_EQ(c()->language_mask, 2);
  EXPECT_NE(c()->language_archive, nullptr);
  EXPECT_NE(0, memcmp(&c()->language_archive->entry, &english, sizeof english));
  EXPECT_EQ(rig.audio->speech_system, reinterpret_cast<SpeechSystem*>(0x5150));
  EXPECT_EQ(s()->language_phase, 0u);
  EXPECT_EQ(s()->language_change_pending, 0u);
}

TEST_F(LanguageTest, AStoppedSwitchResumesAtItsPhase) {
  serve({"data/audio/english.big", "data/audio/german.big"});
  ScriptedSpeech speech;
  ASSERT_EQ(sound_language_archive_mount(s()), 0);
  rig.language(2);
  // The first release poll answers not done, so the switch returns ZARN_EBUSY and keeps its phase
  // and pending flag for the next call.
  speech.release_busy_calls = 1;  // phase 4 waits once
  int32_t out = 0;
  EXPECT_EQ(sound_language_switch(s(), &out), ZARN_EBUSY);
  EXPECT_EQ(s()->language_phase, 4u);
  EXPECT_EQ(s()->language_change_pending, 1u);
  speech.calls.clear();
  ASSERT_EQ(sound_language_switch(s(), &out), 0);
  // The log was cleared in between, so this is the second call alone: it polls the release again
  // and repeats nothing from the earlier phases.
  EXPECT_EQ(speech.joined(), "release,create,config,voices");
  EXPECT_EQ(c()->language_mask, 4);
  // A phase that fails stops there with its code and resumes there too.
  rig.language(0);
  speech.reset = ZARN_EBUSY;
  EXPECT_EQ(sound_language_switch(s(), &out), ZARN_EBUSY);
  EXPECT_EQ(s()->language_phase, 1u);
  speech.reset = 0;
  speech.calls.clear();
  ASSERT_EQ(sound_language_switch(s(), &out), 0);
  // Events and stop had finished before the reset refused, so they are not run a second time.
  EXPECT_EQ(speech.joined(), "reset,banks,archives,release,create,config,voices");
  EXPECT_EQ(c()->language_mask, 1);
}

TEST_F(LanguageTest, AFailedUnmountRunsEveryPhaseAndThenReturnsItsError) {
  serve({"data/audio/english.big", "data/audio/french.big"});
  ScriptedSpeech speech;
  ASSERT_EQ(sound_language_archive_mount(s()), 0);
  SoundFileFaults faults;
  // Only the unmount of the old archive fails; the mount of the new one later in the same switch
  // is untouched.
  faults.finish_job_kind = FILE_JOB_UNMOUNT;
  faults.finish_code = 13;
  SoundFileFaultScope scope(&faults);
  rig.language(1);
  int32_t out = 0;
  EXPECT_EQ(sound_language_switch(s(), &out), 13);
  EXPECT_EQ(speech.joined(), kAllPhases);
  EXPECT_EQ(c()->language_mask, 2);
  EXPECT_NE(c()->language_archive, nullptr);
  // The error was handed out by the return value and is not kept for a later switch.
  EXPECT_EQ(s()->language_error, 0);
  EXPECT_EQ(s()->language_change_pending, 0u);
}

TEST_F(LanguageTest, SpeechStopErrorsAreRecordedOnce) {
  serve({"data/audio/english.big", "data/audio/french.big"});
  ScriptedSpeech speech;
  ASSERT_EQ(sound_language_archive_mount(s()), 0);
  rig.language(1);
  // The stop still answers done, so the error does not hold the switch up. It comes back as the
  // switch's result and lands in retire_error, not in the second error that unmount jobs use.
  speech.stop_first_error = 21;
  int32_t out = 0;
  EXPECT_EQ(sound_language_switch(s(), &out), 21);
  EXPECT_EQ(rig.audio->retire_error, 21);
}

TEST_F(LanguageTest, TheSwitchChecksItsRecordFirst) {
  serve({"data/audio/english.big"});
  ScriptedSpeech speech;
  int32_t out = 3;
  EXPECT_EQ(sound_language_switch(nullptr, &out), ZARN_EINVAL);
  // The slot is cleared even when the system pointer is null.
  EXPECT_EQ(out, 0);
  rig.audio->game_data = nullptr;
  EXPECT_EQ(sound_language_switch(s(), &out), ZARN_EINVAL);
  // Each field is put back before the next one is broken, so every refusal has a single cause and
  // the rig is whole again for its teardown.
  rig.audio->game_data = rig.data.get();
  rig.audio->sound_system = nullptr;
  EXPECT_EQ(sound_language_switch(s(), &out), ZARN_EBUSY);
  rig.audio->sound_system = s();
  rig.audio->tearing_down = 1;
  EXPECT_EQ(sound_language_switch(s(), &out), ZARN_EBUSY);
  rig.audio->tearing_down = 0;
  s()->retired = 1;
  EXPECT_EQ(sound_language_switch(s(), &out), ZARN_EBUSY);
  s()->retired = 0;
  // No refusal got as far as a speech step.
  EXPECT_EQ(speech.joined(), "");
}
