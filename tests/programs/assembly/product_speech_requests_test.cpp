// The product's speech system entries: the checkpoint speech of the course tracker, the
// rider scope's and the script sound handler's requests reach the real request queue of
// the speech system in their audio services, and game audio's data table loads, names and
// tears down a voice's speech configuration.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "audio/game/audio_neighbours.h"
#include "audio/game/audio_services.h"
#include "audio/game/speech/speech_channel.h"
#include "audio/game/speech/speech_system.h"
#include "game/loop/game_module.h"
#include "game/rider/frame/course_tracking.h"
#include "game/rider/scope/rider_scope.h"
#include "host/common/results.h"
#include "host/common/status.h"
#include "host/services/host_context.h"
#include "programs/assembly/product_assembly.h"
#include "script/host/script_sound_handler.h"
#include "tests/support/file_service_rig.h"
#include "tests/support/speech_writers.h"
#include "tests/support/step_session.h"

namespace {

// Checks that speech requests made through the installed function tables end up as filled slots in
// one speech system. A SpeechRig comes first in each test, since its constructor installs the
// product and links system, archive list and audio services. The first two tests let the rig load
// the event table; the third starts without it and has the voice configuration load it. Requests
// fill slots from 0 upwards, so a test reads the slot number to see which calls queued something
// and which were refused.
const char* const kEvents = "sp/eventdat\\events.evt";

// One choice with one part is enough here, because the tests look at queued requests and not at
// the line chosen for them.
SpeechEventSpec event(uint16_t id) {
  SpeechEventSpec e;
  e.id = id;
  e.priority = 5;
  e.choices.resize(1);
  e.choices[0].parts.resize(1);
  return e;
}

// The event file's id8 is the top byte of a request code and the event id its low part, so
// 0x01002100 finds event 0x2100 here. The member crowd.hdr gives the bank name "crowd" read back
// later, and BASEPATH matches the directory of headers.big.
std::vector<XisoInputFile> speech_files() {
  SpeechEventFileSpec f;
  f.id8 = 0x01;
  f.events = {event(0x20A9), event(0x2100), event(0x2200)};
  SpeechBankSpec bank;
  bank.records.resize(1);
  SpeechArchiveSpec spec;
  spec.members = {big_member(kEvents, speech_events_write(f)), big_member("crowd.hdr", speech_bank_write(bank))};
  std::string inf = "[CHAR]\nBASEPATH = \"sp/\"\n";
  XisoInputFile headers;
  headers.path = "sp/headers.big";
  headers.data = speech_archive_write(spec);
  XisoInputFile text;
  text.path = "data/config/speech.inf";
  text.data.assign(inf.begin(), inf.end());
  return {headers, text};
}

// A speech system over the speech data, hanging from audio services as the sound system
// holds it.
struct SpeechRig {
  // Declared first, so it is destroyed last and the file service outlives the teardown in the
  // destructor body.
  FileServiceRig files;
  SpeechArchiveList archives = {};
  SpeechArchive archive = {};
  HostContext context = {};
  GameRandom random = {};
  SpeechSystem system = {};
  AudioServices audio = {};
  // Set when the rig loaded the archive itself; only then does the destructor release it.
  bool own_table = false;

  explicit SpeechRig(bool load_table) : files(speech_files()) {
    EXPECT_EQ(product_assembly_install(), 0);
    EXPECT_TRUE(files.started);
    EXPECT_EQ(speech_bank_table_create(&archives.banks), 0);
    EXPECT_EQ(speech_system_create(&system, &context, archives.tables, &random), 0);
    archives.system = &system;
    audio.speech_system = &system;
    audio.speech_archives = &archives;
    if (load_table) {
      own_table = true;
      EXPECT_EQ(speech_archive_load(&archive, files.service, "sp/headers.big", 20), 0);
      int32_t loaded = 0;
      EXPECT_EQ(speech_event_table_load(archives.tables, &archive, kEvents, 0, &loaded), 0);
      EXPECT_EQ(loaded, 1);
    }
  }
  // Teardown goes from user to used: the system's requests, the event tables, the archive they
  // were loaded from, then the bank table.
  ~SpeechRig() {
    speech_system_reset(&system);
    speech_event_tables_clear(archives.tables);
    if (own_table) {
      SpeechCloseStatus s = {};
      // Release works in steps. The bound turns a release that never finishes into a failed check
      // instead of a hang.
      for (int i = 0; i < 8 && !s.done; ++i) speech_archive_release_step(&archive, &s);
      EXPECT_EQ(s.done, 1);
    }
    EXPECT_EQ(speech_bank_table_destroy(&archives.banks), 0);
  }
  const SpeechRequestSlot& slot(int i) const { return system.slots[i]; }
};

TEST(ProductSpeechRequests, TheCheckpointSpeechReachesTheQueue) {
  SpeechRig r(true);
  // The gate and lock are the speech runtime's; the request stays the product's.
  CheckpointSoundOps ops = *checkpoint_sound_ops();
  ASSERT_NE(ops.request, checkpoint_sound_ops_unbuilt()->request);
  ops.state = [](void*, void*, RaceSession*, CheckpointSoundState* out) {
    *out = CheckpointSoundState{1, 1, 0, 1.0f, 0};
    return 0;
  };
  ops.lock = [](void*, void*) { return 0; };
  ops.unlock = [](void*, void*) {};
  // Admits every request, so the call goes on to the product's request entry.
  ops.admit = [](void*, void*, uint32_t, uint32_t, uint8_t, Rider*, int32_t* admitted) {
    *admitted = 1;
    return 0;
  };
  const CheckpointSoundOps* before = checkpoint_sound_ops_install(&ops);
  // Puts the earlier table back even when an ASSERT returns early. It is declared after ops, so it
  // runs while the installed table still exists.
  struct Restore {
    const CheckpointSoundOps* before;
    ~Restore() { checkpoint_sound_ops_install(before); }
  } restore{before};

  StepSession rig;
  // Zeroed, aligned storage stands in for a game module; no GameModule is constructed in it.
  alignas(16) uint8_t module[sizeof(GameModule)] = {};
  rig.context->module = reinterpret_cast<GameModule*>(module);
  Rider* rider = rig.add_human();
  rider->ground.contact_timer = -1.0f;
  ASSERT_EQ(rider_checkpoint_sound(&r.audio, rig.s, rider), 0);
  ASSERT_TRUE(r.slot(0).active);
  EXPECT_EQ(r.slot(0).code, CHECKPOINT_SPEECH_EVENT);
  EXPECT_EQ(r.slot(0).count, 1u);
  EXPECT_EQ(r.slot(0).words[0], 1);
  int32_t next = -1;
  // The queue hands out slot 0, the request just made.
  EXPECT_EQ(speech_request_next(&r.system, 0, &next), 0);
  EXPECT_EQ(next, 0);

  AudioServices without = {};
  EXPECT_EQ(rider_checkpoint_sound(&without, rig.s, rider), ZARN_EINVAL) << "no speech system";
}

TEST(ProductSpeechRequests, ScopeAndScriptRequestsCarryTheirWords) {
  SpeechRig r(true);
  const RiderScopeOps* scope = rider_scope_ops();
  const uint32_t args[3] = {4, 8, 16};
  // The sum is 0x01002100: event file 1, event 0x2100. The three arguments become words 0 to 2 of
  // the slot.
  ASSERT_EQ(scope->speech_event_request(&r.audio, 0x1000000u + 0x2100, args, 3), 0);
  ASSERT_TRUE(r.slot(0).active);
  EXPECT_EQ(r.slot(0).event->id, 0x2100);
  EXPECT_EQ(r.slot(0).count, 3u);
  EXPECT_EQ(r.slot(0).words[2], 16);
  EXPECT_EQ(scope->speech_event_request(&r.audio, 0x1000000u + 0x2100, args, 20), ZARN_EINVAL);

  const ScriptSoundNeighbours* script = script_sound_neighbours();
  // The fields are the code, three parameter words and the slot count; 2, 5 and 6 arrive as words
  // 0 to 2.
  ScriptSpeechRequest q = {0x1000000u | 0x2200, 2, 5, 6, 3};
  ASSERT_EQ(script->speech_event_request(script->context, &r.audio, &q), 0);
  // Slot 1 follows directly, so the refused request of 20 words took no slot.
  ASSERT_TRUE(r.slot(1).active);
  EXPECT_EQ(r.slot(1).code, 0x1002200u);
  EXPECT_EQ(r.slot(1).count, 3u);
  EXPECT_EQ(r.slot(1).words[0], 2) << "the language mask is parameter 1";
  EXPECT_EQ(r.slot(1).words[1], 5);
  EXPECT_EQ(r.slot(1).words[2], 6);
  // With a count of 2 the slot reports two words, though the request still carries three.
  q.slot_count = 2;
  q.event_code = 0x1000000u | 0x20A9;
  ASSERT_EQ(script->speech_event_request(script->context, &r.audio, &q), 0);
  EXPECT_EQ(r.slot(2).count, 2u);
  q.slot_count = 20;
  EXPECT_EQ(script->speech_event_request(script->context, &r.audio, &q), ZARN_EINVAL);
  q.event_code = 0x1000000u | 0x7777;
  // The count is valid again, leaving the unknown event as the only difference. Unlike a bad
  // count, that is not an error: the call returns 0 and slot 3 stays empty.
  q.slot_count = 2;
  EXPECT_EQ(script->speech_event_request(script->context, &r.audio, &q), 0) << "unknown: nothing queued";
  EXPECT_FALSE(r.slot(3).active);
}

TEST(ProductSpeechRequests, GameAudioLoadsNamesAndReleasesAVoicesConfiguration) {
  SpeechRig r(false);
  const AudioDataOps* d = audio_data_ops();
  SpeechChannelTable channels = {};
  ASSERT_EQ(speech_channels_init(&channels, SPEECH_CHANNELS), 0);
  SpeechVoice* voice = static_cast<SpeechVoice*>(calloc(1, sizeof(SpeechVoice)));
  ASSERT_NE(voice, nullptr);
  // Runs before the rig and the channel table go away, so the channels are closed while their
  // table still exists.
  struct Free {
    SpeechVoice* voice;
    SpeechChannelTable* channels;
    ~Free() {
      free(voice);
      SpeechChannelStep step = {};
      for (int i = 0; i < 8 && !step.done; ++i) speech_channels_close_all(channels, &step);
    }
  } guard{voice, &channels};
  const int32_t priority = 20;
  SpeechArchiveList no_system = {};
  EXPECT_EQ(d->speech_config_load(d->context, voice, r.files.service, &priority, &channels, 0, &no_system,
                                  SPEECH_CONFIG_LANGUAGE_HEADERS),
            ZARN_EINVAL)
      << "the speech system comes first";
  ASSERT_EQ(d->speech_config_load(d->context, voice, r.files.service, &priority, &channels, 0, &r.archives,
                                  2u << SPEECH_CONFIG_TAG_SHIFT),
            0);
  EXPECT_EQ(r.archives.tables[0].voice_tag, 2);
  const char* name = nullptr;
  ASSERT_EQ(d->speech_bank_name(d->context, voice, 0, &name), 0);
  EXPECT_STREQ(name, "crowd");
  // The archive has one bank, so index 1 is already out of range.
  EXPECT_EQ(d->speech_bank_name(d->context, voice, 1, &name), ZARN_ERANGE);

  // Voice tag 2: the queue's voice 2.
  const int32_t words[2] = {0x010020A9, 1};
  int32_t queued = 0;
  ASSERT_EQ(d->speech_event_request(d->context, &r.system, words, 1, &queued), 0);
  EXPECT_EQ(queued, 1);
  EXPECT_EQ(r.slot(0).voice, 2);
  EXPECT_EQ(r.slot(0).words[0], 1);
  EXPECT_EQ(d->speech_event_request(d->context, &r.system, words, 20, &queued), ZARN_EINVAL);
  const SpeechSystemWords* w = nullptr;
  ASSERT_EQ(d->speech_system_words(d->context, &r.system, &w), 0);
  // The entry lends a pointer into the system itself, so it is valid only as long as the system
  // is.
  EXPECT_EQ(w, &r.system.words);
  EXPECT_EQ(w->dispatch_group, -1);
  EXPECT_EQ(d->speech_selection_reset(d->context, &r.system), 0);

  StepResult step = {};
  EXPECT_EQ(d->speech_config_release(d->context, voice, &step), ZARN_EBUSY) << "the bank is still in its slot";
  EXPECT_EQ(step.done, 0u);
  // Stopping the voice comes before the release, which reported busy until then. The release is
  // then repeated until done, at most 16 steps.
  ASSERT_EQ(d->speech_config_stop(d->context, voice), 0);
  speech_event_tables_clear(r.archives.tables);
  for (int i = 0; i < 16 && !step.done; ++i) d->speech_config_release(d->context, voice, &step);
  EXPECT_EQ(step.done, 1u);
  EXPECT_EQ(step.error, 0);

  ASSERT_EQ(d->speech_system_clear(d->context, &r.system), 0);
  EXPECT_EQ(d->speech_event_request(d->context, &r.system, words, 1, &queued), ZARN_EINVAL) << "cleared";
}

}  // namespace
