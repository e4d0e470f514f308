// The character scene's spoken line over the product's table: the scene's speech step runs
// against a created sound system with its speech runtime, whose cue gate admits the line,
// and a speech system whose queue takes the request with the rider's speaker bit.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "audio/game/audio_services.h"
#include "audio/game/sound_system.h"
#include "audio/game/speech/speech_runtime.h"
#include "audio/game/speech/speech_system.h"
#include "frontend/scene/char_scene.h"
#include "frontend/scene/char_speech.h"
#include "game/loop/game_module.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "programs/assembly/product_assembly.h"
#include "tests/support/current_module.h"
#include "tests/support/file_service_rig.h"
#include "tests/support/sound_system_rig.h"
#include "tests/support/speech_writers.h"

namespace {

// The archive stores its member under this exact string and SetUp loads the table by it, so the
// mixed slashes must stay the same on both sides.
const char* const kEvents = "sp/eventdat\\events.evt";

// Gives the event one choice holding one part, so a request for it has a single line to pick.
SpeechEventSpec event(uint16_t id) {
  SpeechEventSpec e;
  e.id = id;
  e.priority = 5;
  e.choices.resize(1);
  e.choices[0].parts.resize(1);
  return e;
}

// The two character lines' events in a speech archive.
std::vector<XisoInputFile> speech_files() {
  SpeechEventFileSpec f;
  f.id8 = 0x01;
  f.events = {event(CHAR_CUE_CHOSEN), event(CHAR_CUE_EQUIPMENT)};
  SpeechBankSpec bank;
  bank.records.resize(1);
  SpeechArchiveSpec spec;
  spec.members = {big_member(kEvents, speech_events_write(f)), big_member("crowd.hdr", speech_bank_write(bank))};
  XisoInputFile headers;
  headers.path = "sp/headers.big";
  headers.data = speech_archive_write(spec);
  return {headers};
}

// The product's tables go in before the rig takes the ones in force.
struct ProductInstalled {
  // The floating point environment is set up before the product's tables are installed. As the
  // fixture's first member this runs before SoundSystemRig is constructed.
  ProductInstalled() {
    x87_environment_init();
    product_assembly_install();
  }
};

// Members are built in declaration order, so installed must stay ahead of rig. The speech system
// and archive are owned here and only linked into the rig's sound system, which is why TearDown
// cuts those links before the rig goes down.
struct ProductCharSpeech : ::testing::Test {
  ProductInstalled installed;
  SoundSystemRig rig;
  FileServiceRig speech_data{speech_files()};
  SpeechArchiveList archives = {};
  SpeechArchive archive = {};
  HostContext speech_owner = {};
  GameRandom speech_random = {};
  SpeechSystem speech = {};
  bool archive_loaded = false;
  CurrentModule module;
  GameModule* m = nullptr;
  uint8_t kept_session = 0;
  SoundSystem* s = nullptr;
  CharacterScene scene = {};

  // Each stage needs the one before it: the bank table and the speech system exist before the
  // archive is loaded, and the event table is read out of that archive. A failed assertion leaves
  // the later members null or false, which TearDown tests.
  void SetUp() override {
    ASSERT_EQ(product_assembly_install(), 0);
    ASSERT_TRUE(rig.start());
    ASSERT_EQ(rig.create(), 0);
    s = rig.audio->sound_system;
    ASSERT_NE(s, nullptr);
    ASSERT_NE(s->speech.holder, nullptr) << "the runtime is initialised";
    ASSERT_NE(s->speech.mix, nullptr);
    ASSERT_TRUE(speech_data.started);
    ASSERT_EQ(speech_bank_table_create(&archives.banks), 0);
    ASSERT_EQ(speech_system_create(&speech, &speech_owner, archives.tables, &speech_random), 0);
    archives.system = &speech;
    ASSERT_EQ(speech_archive_load(&archive, speech_data.service, "sp/headers.big", 20), 0);
    archive_loaded = true;
    int32_t loaded = 0;
    ASSERT_EQ(speech_event_table_load(archives.tables, &archive, kEvents, 0, &loaded), 0);
    ASSERT_EQ(loaded, 1);
    // What the voices' creation links: the services' speech system and the runtime's words.
    rig.audio->speech_system = &speech;
    s->speech.speech_words = &speech.words;
    // The speech level must be above zero, since a line at level 0 is dropped without a request.
    s->speech.mix->character[0] = 1.0f;
    m = module.enter(&rig.device.context);
    ASSERT_NE(m, nullptr);
    // The session byte belongs to the module, so its old value is kept and put back. A value of 0
    // means career, where the chosen line is dropped, so 1 is set here.
    kept_session = m->session;
    m->session = 1;
    scene.rider = 2;
  }
  // Undoes SetUp in reverse, and also runs after a SetUp that stopped early, hence the checks on
  // m, s and archive_loaded. The session byte is restored while the module is still the current
  // one.
  void TearDown() override {
    if (m) m->session = kept_session;
    module.restore();
    if (s) {
      for (SpeechCueSlot& slot : s->speech.gate.slots) slot = SpeechCueSlot{};
      s->speech.speech_words = nullptr;
    }
    rig.audio->speech_system = nullptr;
    speech_system_reset(&speech);
    speech_event_tables_clear(archives.tables);
    if (archive_loaded) {
      SpeechCloseStatus st = {};
      // The release works in steps and reports through st.done. Eight steps is the bound that
      // keeps a stuck release from hanging the test, and the check after the loop then fails.
      for (int i = 0; i < 8 && !st.done; ++i) speech_archive_release_step(&archive, &st);
      EXPECT_EQ(st.done, 1);
    }
    EXPECT_EQ(speech_bank_table_destroy(&archives.banks), 0);
    EXPECT_TRUE(rig.teardown());
  }

  // Counts active slots over the whole queue. Nothing in these tests empties the queue between
  // steps, so callers compare totals or take a difference.
  uint32_t requests() const {
    uint32_t n = 0;
    for (const SpeechRequestSlot& r : speech.slots) n += r.active ? 1u : 0u;
    return n;
  }
  // Returns the first active slot holding the cue, or null when the gate does not hold it, so
  // callers assert on the result before reading through it.
  const SpeechCueSlot* gate_slot(int32_t cue) const {
    for (const SpeechCueSlot& g : s->speech.gate.slots)
      if (g.active && g.cue == cue) return &g;
    return nullptr;
  }
};

TEST_F(ProductCharSpeech, TheRidersLinesAreAdmittedAndRequestedWithItsSpeakerBit) {
  scene.chosen_cue = 1;
  scene.equipment_cue = 1;
  // One step sends at most one line. With both cues set the equipment cue is cleared and the
  // chosen cue stays at 1 for the next step.
  ASSERT_EQ(character_scene_speech_step(&scene, rig.audio.get()), 0);
  EXPECT_EQ(scene.equipment_cue, 0) << "the equipment line goes first";
  EXPECT_EQ(scene.chosen_cue, 1);
  const SpeechCueSlot* g = gate_slot(CHAR_CUE_EQUIPMENT);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->voice, 0);
  EXPECT_EQ(g->speaker, 2) << "the rider index";
  EXPECT_EQ(g->voice_ref, nullptr);
  ASSERT_TRUE(speech.slots[0].active);
  EXPECT_EQ(speech.slots[0].code, CHAR_CUE_EVENT_BASE + CHAR_CUE_EQUIPMENT);
  EXPECT_EQ(speech.slots[0].count, 1u);
  // The speaker bit is not a plain shift by the rider index: rider 2 gives 512, which is 1 << 9,
  // while rider 3 further down gives 2, which is 1 << 1.
  EXPECT_EQ(speech.slots[0].words[0], 512) << "rider 2's speaker bit";

  scene.rider = 3;
  ASSERT_EQ(character_scene_speech_step(&scene, rig.audio.get()), 0);
  EXPECT_EQ(scene.chosen_cue, 0);
  ASSERT_NE(gate_slot(CHAR_CUE_CHOSEN), nullptr);
  EXPECT_EQ(gate_slot(CHAR_CUE_CHOSEN)->speaker, 3);
  ASSERT_TRUE(speech.slots[1].active);
  EXPECT_EQ(speech.slots[1].code, CHAR_CUE_EVENT_BASE + CHAR_CUE_CHOSEN);
  EXPECT_EQ(speech.slots[1].words[0], 2);

  // The gate still holds the cue: it is admitted again and its hold starts over.
  const_cast<SpeechCueSlot*>(gate_slot(CHAR_CUE_CHOSEN))->hold = 1;
  // The hold was just lowered to 1, so finding SPEECH_GATE_HOLD afterwards shows that this step
  // restarted it.
  scene.chosen_cue = 1;
  ASSERT_EQ(character_scene_speech_step(&scene, rig.audio.get()), 0);
  // Two requests came from the earlier steps and the repeated cue adds a third, so a cue already
  // in the gate still reaches the queue.
  EXPECT_EQ(requests(), 3u);
  EXPECT_EQ(gate_slot(CHAR_CUE_CHOSEN)->hold, SPEECH_GATE_HOLD);
}

// A dropped line is consumed, not kept: in each case the step returns 0 and both cues end at 0.
// Only the number of new requests tells a drop from a spoken line.
TEST_F(ProductCharSpeech, ASilentLevelAnUnboundGateOrACareerDropsTheLine) {
  struct Case {
    const char* name;
    float level;
    bool bound;
    uint8_t session;
    bool equipment;
    uint32_t requested;
  };
  // The two career rows differ only in the cue: with session 0 the chosen line adds 0 requests and
  // the equipment line adds 1. The last row shows that a level of 0.5 and session 2 both let the
  // chosen line through.
  const Case cases[] = {
      {"level 0", 0.0f, true, 1, false, 0},   {"unbound", 1.0f, false, 1, false, 0},
      {"career", 1.0f, true, 0, false, 0},    {"career, equipment", 1.0f, true, 0, true, 1},
      {"event", 0.5f, true, 2, false, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Requests from earlier cases stay queued, so each case is measured as a difference. The gate
    // is emptied as well, so no case meets a cue held by the one before.
    const uint32_t before = requests();
    for (SpeechCueSlot& slot : s->speech.gate.slots) slot = SpeechCueSlot{};
    s->speech.mix->character[0] = k.level;
    // The gate counts as unbound when the runtime has no words pointer.
    s->speech.speech_words = k.bound ? &speech.words : nullptr;
    m->session = k.session;
    scene.equipment_cue = k.equipment ? 1 : 0;
    scene.chosen_cue = k.equipment ? 0 : 1;
    ASSERT_EQ(character_scene_speech_step(&scene, rig.audio.get()), 0);
    EXPECT_EQ(scene.equipment_cue, 0);
    EXPECT_EQ(scene.chosen_cue, 0);
    EXPECT_EQ(requests() - before, k.requested);
  }
}

TEST_F(ProductCharSpeech, TheQueriesReadTheLiveSystemAndItsChannels) {
  const CharSpeechOps* o = char_speech_ops();
  ASSERT_NE(o, char_speech_ops_unbuilt());
  void* sound = rig.audio.get();
  // Starting at 9 proves that the queries really write their zeros.
  uint32_t queued = 9, state = 9, left = 9;
  EXPECT_EQ(o->stream_state(o->context, sound, 0, &queued), 0);
  EXPECT_EQ(queued, 0u) << "voice 0's channel has nothing queued";
  EXPECT_EQ(o->item_state(o->context, sound, 0, &state, &left), 0);
  EXPECT_EQ(state, 0u);
  // The valid channels run from 0 to SOUND_SYSTEM_SPEECH_CHANNELS - 1, so the constant itself is
  // the first index refused.
  EXPECT_EQ(o->stream_state(o->context, sound, SOUND_SYSTEM_SPEECH_CHANNELS, &queued), ZARN_EINVAL)
      << "the channel is an index of the system's speech channels";
  EXPECT_EQ(o->item_state(o->context, sound, SOUND_SYSTEM_SPEECH_CHANNELS, &state, &left), ZARN_EINVAL);

  EXPECT_EQ(o->owner_check(o->context, sound), 0);
  int off_owner = -1;
  // The same check that passes on the test's thread is refused on another one. The join comes
  // before off_owner is read, so the two threads never touch it at once.
  std::thread([&] { off_owner = o->owner_check(o->context, sound); }).join();
  EXPECT_EQ(off_owner, ZARN_EINVAL);
  float level = 0.0f;
  s->speech.mix->character[0] = 0.25f;
  ASSERT_EQ(o->speech_level(o->context, sound, &level), 0);
  EXPECT_EQ(level, 0.25f);
  EXPECT_EQ(o->game_data_ready(o->context, sound), 0);
  int career = -1;
  m->session = 0;
  ASSERT_EQ(o->session(o->context, sound, &career), 0);
  EXPECT_EQ(career, 1);
  m->session = 3;
  ASSERT_EQ(o->session(o->context, sound, &career), 0);
  EXPECT_EQ(career, 0);

  // The lock is the engine's recursive one, taken twice and given back twice.
  ASSERT_EQ(o->lock(o->context, sound), 0);
  // A second lock on the same thread would block for good if the lock were not recursive. Each
  // lock needs its own unlock, or the engine's lock stays held after the test.
  ASSERT_EQ(o->lock(o->context, sound), 0);
  EXPECT_EQ(o->unlock(o->context, sound), 0);
  EXPECT_EQ(o->unlock(o->context, sound), 0);

  // Without a live system every entry refuses.
  AudioServices none = {};
  EXPECT_EQ(o->lock(o->context, &none), ZARN_EINVAL);
  EXPECT_EQ(o->speech_level(o->context, &none, &level), ZARN_EINVAL);
  // Starts at 1 to show that the refused call still clears its output to 0.
  int bound = 1;
  EXPECT_EQ(o->gate_bound(o->context, &none, &bound), ZARN_EINVAL);
  EXPECT_EQ(bound, 0);
  const uint32_t bit = 4;
  EXPECT_EQ(o->event_request(o->context, &none, CHAR_CUE_EVENT_BASE + CHAR_CUE_CHOSEN, &bit, 1), ZARN_EINVAL);
  CharacterScene quiet = {};
  quiet.chosen_cue = 1;
  // A refusal differs from a drop: the step returns an error and leaves the cue set, so the line
  // can be tried again.
  EXPECT_EQ(character_scene_speech_step(&quiet, &none), ZARN_EINVAL);
  EXPECT_EQ(quiet.chosen_cue, 1) << "kept for a later frame";
}

}  // namespace
