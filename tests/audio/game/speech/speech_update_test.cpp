// The speech update and the line launch over a real channel group: the launch's class,
// archive and path, the gate and refusals, every failing stage leaving the parameter stack
// where it found it, the queue behind a waiting item, and the update pass over two voices
// with a scripted speech system.
#include "audio/game/speech/speech_update.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/engine/bank/sound_params.h"
#include "audio/engine/bank/sound_slot.h"
#include "audio/engine/bank/sound_timer.h"
#include "audio/engine/core/channel_group.h"
#include "audio/engine/core/sound_neighbours.h"
#include "audio/engine/mix_buses.h"
#include "audio/engine/stream/audio_stream.h"
#include "audio/engine/stream/stream_feed.h"
#include "audio/game/audio_neighbours.h"
#include "audio/game/speech/speech_channel.h"
#include "audio/game/speech/speech_system.h"
#include "game/loop/game_module.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "host/platform/sync.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"
#include "tests/support/audio_stream_rig.h"
#include "tests/support/channel_core_rig.h"
#include "tests/support/speech_channel_close.h"

namespace {

// The speech system as the runtime reaches it: bank names by number, and prefetch and play
// that count their calls and can fail.
struct ScriptedSpeech {
  // The fixture fills ten names, and a test picks its case by bank number: bank 6 is the nameless
  // one, banks 5, 7, 8 and 9 are there for their length.
  std::vector<std::string> names;  // bank n's name; empty: none
  int prefetch_calls = 0;
  int play_calls = 0;
  // A non-zero value is returned as it stands by the scripted call until the test sets it back to
  // 0.
  int prefetch_error = 0;
  int play_error = 0;
  int32_t prefetched = 1;
  int32_t played = 1;
  int clear_calls = 0;
  std::vector<SpeechLine> lines;  // what play launches
  std::vector<int32_t> items;
  int launch_error = 0;
};
// The callbacks ignore their context argument and find the script here. SetUp points it at the
// fixture's member before a test runs, and TearDown clears it only after the previous operations
// are installed again.
ScriptedSpeech* g_speech = nullptr;

// Two different answers for no name: a number outside the list is an error, while an empty entry
// succeeds with a null pointer. The returned text belongs to the vector, so names must not change
// while a caller holds it.
int bank_name(void*, SpeechVoice*, int32_t bank, const char** out) {
  *out = nullptr;
  // The negative test has to come first, because the cast would turn -1 into a huge index and hide
  // the reason for the refusal.
  if (bank < 0 || (size_t)bank >= g_speech->names.size()) return ZARN_ERANGE;
  if (g_speech->names[bank].empty()) return 0;
  *out = g_speech->names[bank].c_str();
  return 0;
}
int prefetch(void*, SpeechSystem*, SpeechVoice*, int32_t* out) {
  ++g_speech->prefetch_calls;
  *out = g_speech->prefetch_error ? 0 : g_speech->prefetched;
  return g_speech->prefetch_error;
}
// Ignores which voice is asking. The first call that gets past the scripted error launches the
// whole list, and a later call in the same pass finds it empty and only reports its count.
int play(void*, SpeechSystem*, SpeechRuntime* runtime, SpeechVoice*, int32_t* out) {
  ++g_speech->play_calls;
  *out = 0;
  // Leaves before the list is touched, so the same lines are still there for the next call.
  if (g_speech->play_error) return g_speech->play_error;
  for (const SpeechLine& l : g_speech->lines) {
    int32_t item = -1;
    int rc = speech_play_line(runtime, &l, &item);
    // The list is cleared only after all its lines went through. After a failure a repeated call
    // starts again from the first line, including lines already queued.
    if (rc != 0) {
      g_speech->launch_error = rc;
      return rc;
    }
    g_speech->items.push_back(item);
  }
  g_speech->lines.clear();
  *out = g_speech->played;
  return 0;
}
int selection_reset(void*, SpeechSystem*) { return 0; }
int system_clear(void*, SpeechSystem*) {
  ++g_speech->clear_calls;
  return 0;
}

// Acquire, release and query lead to the real channel table, so the reference counts seen by the
// tests are the real ones. The cast makes a negative index a very large one; no range check is
// done here.
int acquire(void*, SpeechChannelTable* t, int32_t index, SpeechChannel** out) {
  return speech_channel_retain(t, (uint64_t)index, out);
}
int release(void*, SpeechChannel* c) { return speech_channel_release_ref(c); }
int query(void*, SpeechChannel* c, int32_t item, SpeechVoiceStatus* out) { return speech_channel_item_query(c, item, out); }

// Builds two voices over two real speech channels, with scripted bank names, prefetch and play.
// The operation tables, voices, slots and script are members because the installed tables and the
// runtime keep pointers to them until TearDown.
class SpeechLaunchTest : public ::testing::Test, public ChannelCoreRig {
 public:
  void SetUp() override {
    ASSERT_EQ(x87_environment_init(), 1);
    std::vector<XisoInputFile> files;
    // The names follow the path a launch builds: folder, archive, bank name, extension. Bank
    // PA_x_eng is looked for in the english archive because of its suffix, the other three in the
    // speech archive.
    for (const char* name : {"data/audio/speech.bigCHR_a.dat", "data/audio/english.bigPA_x_eng.dat",
                             "data/audio/speech.bigDJ_intro.dat", "data/audio/speech.bigArcade_go.dat"})
      files.push_back(bytes_file_of(name, std::vector<uint8_t>(64, 1)));
    ASSERT_TRUE(rig.open(files));
    start_channels(rig.service, 4);
    // A fatal assertion inside a helper only leaves that helper, so SetUp has to ask for it before
    // it uses the channels.
    if (HasFatalFailure()) return;
    group = &device.channels;
    sound_play_params_init(&play_params);
    ASSERT_EQ(speech_channels_init(&table, SPEECH_CHANNELS), 0);
    float one = 1.0f;
    ASSERT_EQ(speech_channel_open(&table, 0, group, &play_params, 100, &one, SPEECH_CHANNEL_BUFFER), 0);
    ASSERT_EQ(speech_channel_open(&table, 1, group, &play_params, 100, &one, SPEECH_CHANNEL_BUFFER), 0);
    owner.engine = core->engine;
    ASSERT_EQ(sound_timer_table_init(&timers, &owner), 0);
    ASSERT_EQ(sound_params_init(&host.params), 0);
    // The vector gets its final size before the host takes its data pointer. Resizing it later
    // could move the slots and leave the host with a stale address.
    slots.resize(SOUND_SLOTS);
    for (SoundSlot& s : slots) sound_slot_init(&s);
    host.slots = slots.data();
    runtime.timers = &timers;
    runtime.mix = &mix;
    runtime.host = &host;
    runtime.game_data = reinterpret_cast<GameDataService*>(&game_data_word);
    ASSERT_EQ(speech_runtime_init(&runtime, &holder), 0);
    // Voice n speaks on channel n, so a test can tell from the channel's queue which voice took a
    // line. The single reference is the fixture's own; a poll timer adds another.
    for (int i = 0; i < 2; ++i) {
      voices[i].channels = &table;
      voices[i].channel = i;
      voices[i].refs = 1;
      // -1 means no speaker yet; a launch replaces it with the speaker of the admitted slot.
      voices[i].speaker_index = -1;
      runtime.voices[i] = &voices[i];
    }
    // Starts from a full copy of the table, so only the five calls set below differ. The table in
    // force before is kept for TearDown.
    ops = *audio_data_ops_unbuilt();
    ops.speech_bank_name = bank_name;
    ops.speech_prefetch = prefetch;
    ops.speech_play = play;
    ops.speech_selection_reset = selection_reset;
    ops.speech_system_clear = system_clear;
    before_ops = audio_data_ops_install(&ops);
    host_ops = *sound_neighbours_host();
    host_ops.speech_voice_acquire = acquire;
    host_ops.speech_voice_release = release;
    host_ops.speech_voice_query = query;
    system.plan.voice = -1;
    // Copies the neighbours in force and then swaps only the host table, so the other entries keep
    // their behaviour.
    neighbours = *sound_neighbours();
    neighbours.host = &host_ops;
    before_neighbours = sound_neighbours_install(&neighbours);
    // A path is 21 characters of folder and archive, then the name, then 4 of extension. So 231
    // letters give 256 characters, which is refused, and 230 give 255, which is still built. The
    // 60 letters give 85: short enough to build and queue, too long for the speech slot.
    speech.names = {"CHR_a", "PA_x_eng", "DJ_intro", "Arcade_go", "abc", std::string(250, 'L'), "", std::string(60, 'M'),
                   std::string(231, 'N'), std::string(230, 'O')};
    g_speech = &speech;
  }
  // Also runs when SetUp stopped at a failed assertion, hence the null checks on the table, the
  // group and the voices. It goes from users to owners: slots, timers, runtime, channels, group,
  // core.
  void TearDown() override {
    for (SoundSlot& s : slots) {
      // A speech slot holds a reference to its channel, which is given back before the channels
      // are closed.
      if (s.kind == SOUND_SLOT_SPEECH && s.speech) speech_channel_release_ref(s.speech);
      s.kind = SOUND_SLOT_FREE;
    }
    int32_t n = 0;
    // Both callbacks are registered with the runtime as their data, so they are cancelled while it
    // is still in place.
    sound_timer_cancel(&timers, speech_start_callback, &runtime, &n);
    sound_timer_cancel(&timers, speech_poll_callback, &runtime, &n);
    while (host.params.depth >= 0) sound_params_pop(&host.params);
    sound_params_free(&host.params);
    audio_data_ops_install(before_ops);
    sound_neighbours_install(before_neighbours);
    g_speech = nullptr;
    // The voices are members of the fixture, so they are detached before the runtime is retired.
    if (runtime.voices) runtime.voices[0] = runtime.voices[1] = nullptr;
    SpeechStepResult out = {};
    speech_runtime_retire(&runtime, &out);
    for (uint64_t i = 0; table.channels && i < table.count; ++i) {
      if (!table.channels[i]) continue;
      // Drops any hold a test left behind, so that the close below does not depend on how the test
      // ended.
      table.channels[i]->borrows = 0;
      speech_channel_close_waiting(&table, i);
    }
    free(table.channels);
    if (group && group->channels) {
      release_group(group);
      channel_group_destroy(group);
    }
    stop_core();
  }
  // Opens the gate for one event on one voice, which a launch needs before it queues anything. A
  // failed assertion here ends only this helper, not the calling test. A non-zero tag makes a slot
  // that the launch refuses.
  void admit(int32_t voice, uint32_t event, int32_t speaker, float level, uint64_t tag = 0) {
    int32_t admitted = 0;
    ASSERT_EQ(speech_cue_admit(&runtime, voice, (int32_t)event, nullptr, speaker, level, tag, 0, &admitted), 0);
    ASSERT_EQ(admitted, 1);
  }
  int launch(int32_t bank, uint32_t event, int32_t* item) {
    SpeechLine line = {bank, 0, event};
    return speech_play_line(&runtime, &line, item);
  }
  // Counts the lines still waiting as well as the one in front, so two launches on one voice give
  // 2.
  int32_t queued_on(int channel) {
    SpeechStreamState st{};
    EXPECT_EQ(speech_channel_stream_state(&table, (uint64_t)channel, &st), 0);
    return (int32_t)st.queued;
  }
  // Returns the first speech slot in table order, or null; enough for tests that launch a single
  // line.
  SoundSlot* speech_slot() {
    for (SoundSlot& s : slots)
      if (s.kind == SOUND_SLOT_SPEECH) return &s;
    return nullptr;
  }

  StreamServiceRig rig;
  ChannelGroup* group = nullptr;
  SoundPlayParams play_params = {};
  SpeechChannelTable table = {};
  SoundTimerOwner owner = {};
  SoundTimerTable timers = {};
  SoundHost host = {};
  std::vector<SoundSlot> slots;
  MixBuses mix = {};
  uint64_t game_data_word = 0;
  SpeechRuntime runtime = {};
  SpeechRuntime* holder = nullptr;
  SpeechVoice voices[2] = {};
  AudioDataOps ops = {};
  const AudioDataOps* before_ops = nullptr;
  SoundNeighbourOps host_ops = {};
  SoundNeighbours neighbours = {};
  const SoundNeighbours* before_neighbours = nullptr;
  ScriptedSpeech speech;
  SpeechSystem system = {};
};

// The class comes from the prefix after the backslash, so DJ_\CHR_b counts as CHR_. Case matters,
// and a name without a known prefix falls to class 4. DJ_ is class 2 in a race and 11 outside. The
// archive comes from the last four characters: _eng, _frn, _grm and _spn give 1 to 4. Thus x_eng_
// and a bare eng both stay at 0.
TEST(SpeechBankNames, ClassAndArchiveByName) {
  struct Row {
    const char* name;
    int32_t race;
    int32_t cls;
    uint32_t archive;
  } rows[] = {
      {"DJ_intro", 1, 2, 0},       {"DJ_intro", 0, 11, 0},      {"voice\\DJ_x_frn", 1, 2, 2},
      {"PA_call_grm", 1, 3, 3},    {"Arcade_go_spn", 1, 10, 4}, {"CHR_a_eng", 1, 4, 1},
      {"DJ_\\CHR_b", 1, 4, 0},     {"dj_lower", 1, 4, 0},       {"x_eng_", 1, 4, 0},
      {"_eng", 1, 4, 1},           {"eng", 1, 4, 0},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(speech_bank_class(r.name, r.race), r.cls) << r.name;
    EXPECT_EQ(speech_bank_archive(r.name), r.archive) << r.name;
  }
}

// A line nobody admitted is not an error: the call succeeds with item -1 and queues nothing. The
// item starts at 5 to show that -1 is really written.
TEST_F(SpeechLaunchTest, ALineTheGateDidNotAdmitIsSkippedAndTheWalkEndsWithoutItem) {
  admit(0, 0x100, 2, 90.0f);
  int32_t item = 5;
  ASSERT_EQ(launch(0, 0x200, &item), 0) << "no slot for this event";
  EXPECT_EQ(item, -1);
  EXPECT_EQ(queued_on(0), 0);
  // Voice 0 does hold a slot for event 100 hex here, so the missing name alone causes the skip.
  ASSERT_EQ(launch(6, 0x100, &item), 0) << "a bank without name";
  EXPECT_EQ(item, -1);
  admit(1, 0x300, 2, 90.0f);
  ASSERT_EQ(launch(0, 0x300, &item), 0) << "voice 0 has no slot for it; voice 1 does";
  EXPECT_GE(item, 0);
  EXPECT_EQ(queued_on(0), 0);
  EXPECT_EQ(queued_on(1), 1);
  // The walk over the voices leaves no place to resume from once it has ended.
  EXPECT_EQ(runtime.play_active, 0u);
  EXPECT_EQ(runtime.play_cursor, 0u);
}

TEST_F(SpeechLaunchTest, ALaunchQueuesTheLineAndStartsASpeakersSlotUnderItsOwnFrame) {
  admit(0, 0x100, 2, 90.0f);
  // The launch pushes a parameter frame for its own use, so the depth is noted first and must be
  // the same afterwards.
  const int32_t depth = host.params.depth;
  int32_t item = -1;
  ASSERT_EQ(launch(0, 0x100, &item), 0);
  ASSERT_GE(item, 0);
  EXPECT_EQ(host.params.depth, depth) << "the frame is popped";
  SoundSlot* s = speech_slot();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->id, item);
  EXPECT_STREQ(s->speech_path, "data/audio/speech.bigCHR_a.dat");
  EXPECT_EQ(s->owner.kind, SOUND_OWNER_SPEAKER);
  EXPECT_EQ(s->owner.value, 2) << "the slot's speaker";
  EXPECT_EQ(s->speech, table.channels[0]);
  // The channel keeps a pointer into the mix and not a copied number, and the speaker, here 2,
  // picks the entry.
  EXPECT_EQ(table.channels[0]->level, &mix.character[2]) << "the character level of the empty channel";
  EXPECT_EQ(voices[0].launch.stage, 0u);
  EXPECT_EQ(voices[0].speaker_index, 2);
  EXPECT_EQ(runtime.last_class, 4u);
}

TEST_F(SpeechLaunchTest, DjLinesDuckTheMusicInARaceAndPlayAtTheFrontEndLevelOutside) {
  admit(0, 0x100, 10, 90.0f);
  int32_t item = -1;
  // A DJ line's class depends on whether a race is running, so without a module the launch cannot
  // decide and fails. That error is latched, and the voice is reset by hand before the next
  // launch.
  EXPECT_EQ(launch(2, 0x100, &item), ZARN_ENODEV) << "no game module";
  voices[0].launch = SpeechLaunch{};
  // A zeroed launch would carry item 0, which is a valid id; -1 stands for none.
  voices[0].launch.item_id = -1;
  // A bare registered module on this thread's context.
  struct Module {
    NativeActor* actor = nullptr;
    HostContext host = {};
    GameModule* m = static_cast<GameModule*>(calloc(1, sizeof(GameModule)));
    GameModule* before = game_module_current_get();
    Module() {
      int error = 0;
      native_actor_create(&actor, &error);
      host_context_init(&host, actor);
      m->host = &host;
      m->created = 1;
      platform_mutex_init(&m->mutex);
      // Takes the module already registered out of the way first; the destructor puts it back.
      if (before) game_module_unregister(before);
    }
    ~Module() {
      // Runs on an early return from a failed assertion too. The module is unregistered before its
      // memory is freed, so the current pointer never refers to freed memory.
      if (game_module_current_get() == m) game_module_unregister(m);
      if (before) game_module_register(before);
      platform_mutex_destroy(&m->mutex);
      free(m);
      int error = 0;
      native_actor_destroy(&actor, &error);
    }
  } owner_module;
  GameModule* module = owner_module.m;
  ASSERT_EQ(game_module_register(module), 0);
  ASSERT_EQ(launch(2, 0x100, &item), 0);
  EXPECT_EQ(runtime.last_class, 11u) << "no gameplay context: the front end";
  EXPECT_EQ(table.channels[0]->level, &runtime.frontend_level);
  int dummy = 0;
  // A non-null gameplay context is what turns the same bank from class 11 into class 2; the
  // integer behind it only lends its address.
  module->gameplay_context = reinterpret_cast<GameplayContext*>(&dummy);
  float duck_level = 0.25f, duck_time = 0.5f;
  runtime.duck_level = &duck_level;
  runtime.duck_time = &duck_time;
  ASSERT_EQ(launch(2, 0x100, &item), 0);
  EXPECT_EQ(runtime.last_class, 2u);
  ASSERT_EQ(launch(1, 0x100, &item), 0) << "PA_ on an archive by its suffix";
  EXPECT_EQ(runtime.last_class, 3u);
  ASSERT_EQ(launch(3, 0x100, &item), 0);
  EXPECT_EQ(runtime.last_class, 10u);
  // The integer goes out of scope before the module does, so the pointer is taken back here.
  module->gameplay_context = nullptr;
}

// Each row breaks one step of the launch and names the stage at which it must stop: 0 before
// anything is queued, 4 at the queue, 5 at the parameter frame, 7 at the slot.
TEST_F(SpeechLaunchTest, RefusalsAndFailuresAtEveryStageLatchAndLeaveTheStackWhereItWas) {
  struct Row {
    const char* what;
    int32_t bank;
    int32_t speaker;
    float level;
    uint64_t tag;
    // Runs after the cue is admitted and before the depth is noted, so the frames pushed by the
    // full stack row count as the starting depth.
    void (*before)(SpeechLaunchTest*);
    int expect;
    uint32_t stage;
  } rows[] = {
      {"a name of three characters (332)", 4, 2, 90.0f, 0, nullptr, ZARN_ENOTSUP, 0},
      {"a path of 256 characters", 5, 2, 90.0f, 0, nullptr, ZARN_ENAMETOOLONG, 0},
      {"a character line without speaker (334)", 0, -1, 90.0f, 0, nullptr, ZARN_ENOTSUP, 0},
      {"the channel closing at the queue", 0, 2, 90.0f, 0,
       [](SpeechLaunchTest* t) { t->table.channels[0]->closing = 1; }, ZARN_EBUSY, 4},
      {"no tuning without an owner", 0, 2, 0.0f, 0, nullptr, ZARN_EINVAL, 5},
      {"a full parameter stack", 0, 2, 90.0f, 0,
       [](SpeechLaunchTest* t) {
         while (t->host.params.depth < (int32_t)SOUND_PARAMS_FRAMES - 1) sound_params_push(&t->host.params);
       },
       ZARN_EINVAL, 5},
      {"a path the speech slot cannot hold", 7, 2, 90.0f, 0, nullptr, ZARN_ENOTSUP, 7},
      {"a path of exactly 256 characters", 8, 2, 90.0f, 0, nullptr, ZARN_ENAMETOOLONG, 0},
      {"a path of 255 characters is built (the stream refuses it)", 9, 2, 90.0f, 0, nullptr, ZARN_ENOTSUP, 4},
      {"a retiring host", 0, 2, 90.0f, 0, [](SpeechLaunchTest* t) { t->host.retiring = 1; }, ZARN_EBUSY, 7},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // The gate and the latched launch outlive a row, so both are wiped; otherwise the previous
    // row's error would answer this one.
    runtime.gate = SpeechCueGate{};
    voices[0].launch = SpeechLaunch{};
    voices[0].launch.item_id = -1;
    voices[0].params_pushed = 0;
    voices[1].launch = voices[0].launch;
    // With voice 1 detached the walk has only voice 0 to try, and the result belongs to it alone.
    runtime.voices[1] = nullptr;
    admit(0, 0x100, r.speaker, r.level, r.tag);
    if (r.before) r.before(this);
    const int32_t depth = host.params.depth;
    int32_t item = 3;
    testing::internal::CaptureStderr();
    int rc = launch(r.bank, 0x100, &item);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, r.expect);
    EXPECT_EQ(item, -1);
    EXPECT_EQ(host.params.depth, depth) << "the stack stands where the launch found it";
    EXPECT_EQ(voices[0].params_pushed, 0u);
    EXPECT_EQ(voices[0].busy, 0u);
    EXPECT_EQ(voices[0].launch.error, r.expect) << "latched";
    EXPECT_EQ(voices[0].launch.stage, r.stage);
    EXPECT_NE(err.find("PLAYER_SPEECH_LAUNCH event=00000100"), std::string::npos) << err;
    // Only a refusal made before the launch started is required to print this second record.
    if (r.expect == ZARN_ENOTSUP && r.stage == 0) {
      EXPECT_NE(err.find("PLAYER_SPEECH_REFUSAL"), std::string::npos);
    }
    // Bank 0 is a good line, so after a row with a bad bank name only the latch can produce this
    // error.
    EXPECT_EQ(launch(0, 0x100, &item), r.expect) << "the latched error blocks the voice";
    int32_t flag = 1, error = 0;
    ASSERT_EQ(speech_launch_error(&runtime, &flag, &error), 0);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(error, r.expect);
    // Undo what the row changed.
    table.channels[0]->closing = 0;
    host.retiring = 0;
    // The marks are cleared before the pops, which empty the stack down to depth -1 for the next
    // row.
    for (int i = 0; i < (int)SOUND_PARAMS_FRAMES; ++i) host.params.blocked[i] = 0;
    while (host.params.depth >= 0) sound_params_pop(&host.params);
    runtime.voices[1] = &voices[1];
  }
  EXPECT_NE(runtime.log_used[5], 0u);
}

// Unlike the failures above, this refusal comes before the voice is marked, so no error stays
// behind to block its next line.
TEST_F(SpeechLaunchTest, ATaggedSlotIsRefusedBeforeTheLaunchStarts) {
  admit(0, 0x100, 2, 90.0f, 7);
  int32_t item = 3;
  testing::internal::CaptureStderr();
  EXPECT_EQ(launch(0, 0x100, &item), ZARN_ENOTSUP);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("PLAYER_SPEECH_REFUSAL owner=sound line=436"), std::string::npos);
  EXPECT_EQ(item, -1);
  EXPECT_EQ(voices[0].launch.error, 0) << "nothing latched";
  EXPECT_EQ(voices[0].busy, 0u);
  EXPECT_EQ(queued_on(0), 0);
}

TEST_F(SpeechLaunchTest, ALineBehindAWaitingItemIsHeldAndPolledEvery200Ms) {
  admit(0, 0x100, 2, 90.0f);
  int32_t first = -1, second = -1;
  ASSERT_EQ(launch(0, 0x100, &first), 0);
  ASSERT_EQ(launch(0, 0x100, &second), 0);
  ASSERT_GE(second, 0);
  EXPECT_NE(first, second);
  EXPECT_EQ(queued_on(0), 2);
  int32_t poll = -1, start = -1;
  // Free entries are passed over before their callback is compared, so only running timers are
  // found.
  for (int32_t i = 0; i < (int32_t)SOUND_TIMER_ENTRIES; ++i) {
    if (timers.entries[i].period == SOUND_TIMER_FREE) continue;
    if (timers.entries[i].callback == speech_poll_callback) poll = i;
    if (timers.entries[i].callback == speech_start_callback) start = i;
  }
  ASSERT_GE(poll, 0) << "the first item is not playing yet";
  EXPECT_EQ(start, -1);
  EXPECT_EQ(timers.entries[poll].period, 200);
  // One reference is the fixture's, the other belongs to the running poll timer.
  EXPECT_EQ(voices[0].refs, 2u) << "the poll holds the voice";
  // The first line plays at once; the one behind it waits for its callback.
  ASSERT_EQ(speech_runtime_lock(&runtime), 0);
  AudioStream* stream = group->channels[table.channels[0]->channel_index].stream;
  ASSERT_NE(stream, nullptr);
  const StreamItem* a = stream->items.active_first;
  ASSERT_NE(a, nullptr);
  ASSERT_NE(a->next, nullptr);
  EXPECT_EQ(a->id, first);
  EXPECT_EQ(a->hold, 0);
  EXPECT_EQ(a->next->id, second);
  EXPECT_EQ(a->next->hold, -1);
  ASSERT_EQ(speech_runtime_unlock(&runtime), 0);
}

// Sets one flag at a time. The first five stop both forms, while the frame and announcement flags
// stop only the held form, so the plain form still works inside a frame.
TEST_F(SpeechLaunchTest, PlayRefusesWhileBusyAndEveryFormAnswersItsHolds) {
  admit(0, 0x100, 2, 90.0f);
  int32_t item = 0;
  struct Row {
    uint32_t SpeechRuntime::*flag;
    int plain;
    int held;
  } rows[] = {
      {&SpeechRuntime::lost, ZARN_EBUSY, ZARN_EBUSY},         {&SpeechRuntime::stop_active, ZARN_EBUSY, ZARN_EBUSY},
      {&SpeechRuntime::reset_active, ZARN_EBUSY, ZARN_EBUSY}, {&SpeechRuntime::play_busy, ZARN_EBUSY, ZARN_EBUSY},
      {&SpeechRuntime::stopping, ZARN_EBUSY, ZARN_EBUSY},     {&SpeechRuntime::frame_busy, 0, ZARN_EBUSY},
      {&SpeechRuntime::announce_hold, 0, ZARN_EBUSY},
  };
  SpeechLine line = {6, 0, 0x100};  // a bank without name: nothing is queued
  for (const Row& r : rows) {
    runtime.*r.flag = 1;
    EXPECT_EQ(speech_play_line(&runtime, &line, &item), r.plain);
    EXPECT_EQ(speech_play_line_held(&runtime, &line, &item), r.held);
    runtime.*r.flag = 0;
  }
  // At phase 7 a stored announcement error is handed back unchanged by the held form, the update
  // and play now; the plain form does not look at it.
  runtime.announce_phase = 7;
  runtime.announce_error = 77;
  EXPECT_EQ(speech_play_line(&runtime, &line, &item), 0);
  EXPECT_EQ(speech_play_line_held(&runtime, &line, &item), 77);
  EXPECT_EQ(speech_update(&runtime, &system), 77);
  int32_t played = 0;
  EXPECT_EQ(speech_play_now(&runtime, nullptr, &played), 77);
  runtime.announce_error = 0;
  // One stopping voice is enough to refuse the call, even with the runtime's own flags clear.
  voices[0].stopping = 1;
  EXPECT_EQ(speech_play_line(&runtime, &line, &item), ZARN_EBUSY);
  voices[0].stopping = 0;
  EXPECT_EQ(speech_play_line(nullptr, &line, &item), ZARN_EINVAL);
  EXPECT_EQ(speech_play_line(&runtime, nullptr, &item), ZARN_EINVAL);
}

TEST_F(SpeechLaunchTest, TheUpdatePrefetchesThenPlaysEachReadyVoiceAndTicksTheGateOncePerPass) {
  admit(0, 0x100, 2, 90.0f);
  // The counter is noted because it must drop by one for a whole pass, not once per voice.
  const uint32_t hold = runtime.gate.slots[0].hold;
  voices[0].prefetch_due = 1;
  // One line for two play calls: voice 0's call launches it, voice 1's finds nothing left.
  speech.lines = {{0, 0, 0x100}};
  ASSERT_EQ(speech_update(&runtime, &system), 0);
  EXPECT_EQ(speech.prefetch_calls, 1) << "voice 0 was due; voice 1 was not";
  EXPECT_EQ(speech.play_calls, 2);
  ASSERT_EQ(speech.items.size(), 1u);
  EXPECT_GE(speech.items[0], 0);
  EXPECT_EQ(runtime.gate.slots[0].hold, hold - 1) << "one completed pass";
  EXPECT_EQ(voices[0].prefetch_due, 1u) << "played: the next line is prefetched first";
  EXPECT_EQ(runtime.frame_busy, 0u);
  EXPECT_EQ(runtime.update_active, 0u);
  // Voice 0's line is queued and not playing: it is not ready and skips.
  speech.prefetch_calls = speech.play_calls = 0;
  ASSERT_EQ(speech_update(&runtime, &system), 0);
  // Voice 1 reported a play in the first pass, which made it due; voice 0 is skipped and keeps its
  // due mark.
  EXPECT_EQ(speech.prefetch_calls, 1) << "voice 1 only";
  EXPECT_EQ(speech.play_calls, 1);
  EXPECT_EQ(voices[0].prefetch_due, 1u);
}

// A failed pass stays open at its voice and does not tick the gate. With the error removed, the
// next update finishes that same pass.
TEST_F(SpeechLaunchTest, AFailingUpdateStagePrintsItsRecordsAndResumesAtThatVoice) {
  struct Row {
    int ScriptedSpeech::*error;
    const char* stage;
  } rows[] = {{&ScriptedSpeech::prefetch_error, "stage=prefetch voice=0"},
              {&ScriptedSpeech::play_error, "stage=process voice=0"}};
  for (const Row& r : rows) {
    voices[0].prefetch_due = 1;
    speech.*r.error = 5;
    const uint32_t hold = runtime.gate.slots[0].hold;
    testing::internal::CaptureStderr();
    EXPECT_EQ(speech_update(&runtime, &system), 5);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(std::string("PLAYER_SPEECH_UPDATE ") + r.stage + " error=5"), std::string::npos) << err;
    EXPECT_NE(err.find("PLAYER_SPEECH_STATE update_cursor=0"), std::string::npos) << err;
    EXPECT_EQ(runtime.update_active, 1u) << "the pass keeps its place";
    // The prefetch row fails before anything is planned, so the mark stays. In the play row the
    // prefetch had already succeeded and cleared it.
    EXPECT_EQ(voices[0].prefetch_due, r.error == &ScriptedSpeech::prefetch_error ? 1u : 0u)
        << "a prefetch that planned lines is no longer due";
    EXPECT_EQ(runtime.frame_busy, 0u);
    EXPECT_EQ(voices[0].busy, 0u);
    EXPECT_EQ(runtime.gate.slots[0].hold, hold);
    speech.*r.error = 0;
    speech.prefetch_calls = speech.play_calls = 0;
    ASSERT_EQ(speech_update(&runtime, &system), 0);
    EXPECT_EQ(runtime.update_active, 0u);
  }
  runtime.triggers[3] = 1;
  voices[0].prefetch_due = 1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(speech_update(&runtime, &system), ZARN_ENOTSUP) << "triggers without an owning sound system";
  EXPECT_NE(testing::internal::GetCapturedStderr().find("line=532"), std::string::npos);
  runtime.triggers[3] = 0;
  runtime.frame_busy = 1;
  EXPECT_EQ(speech_update(&runtime, &system), ZARN_EBUSY);
  runtime.frame_busy = 0;
}

// Each failing update prints one update record and one state record, and each kind has its own
// cap. Of 40 updates, 32 of each kind are printed and 8 of each are dropped, which gives 16.
TEST_F(SpeechLaunchTest, RecordsAreCappedPerRuntimeAndTheRestCountedOnce) {
  speech.prefetch_error = 5;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 40; ++i) {
    voices[0].prefetch_due = 1;
    speech_update(&runtime, &system);
  }
  std::string err = testing::internal::GetCapturedStderr();
  size_t lines = 0;
  // The search goes on one character past the last match; from the match itself it would find the
  // same record forever.
  for (size_t at = err.find("PLAYER_SPEECH_UPDATE"); at != std::string::npos; at = err.find("PLAYER_SPEECH_UPDATE", at + 1))
    ++lines;
  EXPECT_EQ(lines, (size_t)SPEECH_LOG_CAP);
  EXPECT_EQ(runtime.log_dropped, 16u) << "8 update and 8 state lines dropped";
  runtime.voices[0] = runtime.voices[1] = nullptr;
  testing::internal::CaptureStderr();
  SpeechStepResult out = {};
  // Retiring reports the dropped total in one record. TearDown retires this runtime again, so a
  // second call has to be harmless here.
  EXPECT_EQ(speech_runtime_retire(&runtime, &out), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("PLAYER_SPEECH_SUPPRESSED count=16"), std::string::npos);
}

// The system argument may be null in these calls because the scripted operations never read it.
TEST_F(SpeechLaunchTest, PlayNowFormsAndTheSelectionClearAndReset) {
  int32_t played = 0;
  ASSERT_EQ(speech_play_now(&runtime, nullptr, &played), 0);
  EXPECT_EQ(played, 1);
  EXPECT_EQ(voices[0].prefetch_due, 1u);
  EXPECT_EQ(speech_play_triggered(&runtime, nullptr, &played), ZARN_EPERM) << "no commentary block";
  runtime.commentary_active = 1;
  // The same flag separates the two forms: triggered speech goes through during a frame, play now
  // is refused.
  runtime.frame_busy = 1;
  EXPECT_EQ(speech_play_triggered(&runtime, nullptr, &played), 0) << "the commentary runs inside the frame";
  EXPECT_EQ(speech_play_now(&runtime, nullptr, &played), ZARN_EBUSY);
  runtime.frame_busy = 0;
  EXPECT_EQ(speech_play_held(&runtime, nullptr, &played), ZARN_ENODATA) << "no owning sound system";
  int so = 0;
  runtime.owner = &so;
  EXPECT_EQ(speech_play_held(&runtime, nullptr, &played), ZARN_EBUSY) << "before phase 7";
  runtime.announce_phase = 7;
  // Needs both an owner and phase 7. Success raises the hold, which then blocks play now and the
  // update until it is cleared.
  ASSERT_EQ(speech_play_held(&runtime, nullptr, &played), 0);
  EXPECT_EQ(runtime.announce_hold, 1u);
  EXPECT_EQ(speech_play_now(&runtime, nullptr, &played), ZARN_EBUSY) << "the announcement holds speech";
  EXPECT_EQ(speech_update(&runtime, &system), ZARN_EBUSY);
  runtime.announce_hold = 0;
  runtime.owner = nullptr;

  int32_t done = 0;
  // Voice 1 alone is busy, which shows that the clear looks beyond the first voice.
  voices[1].busy = 1;
  EXPECT_EQ(speech_selection_clear(&runtime, nullptr, &done), ZARN_EBUSY);
  voices[1].busy = 0;
  ASSERT_EQ(speech_selection_clear(&runtime, nullptr, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(speech.clear_calls, 1);
  // Poses as a pass interrupted at voice 1; the reset must drop it, so the next update starts from
  // voice 0.
  runtime.update_active = 1;
  runtime.update_cursor = 1;
  ASSERT_EQ(speech_reset(&runtime, nullptr, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(runtime.update_active, 0u);
  EXPECT_EQ(runtime.update_cursor, 0u);
  EXPECT_EQ(runtime.reset_active, 0u);
  runtime.play_busy = 1;
  EXPECT_EQ(speech_reset(&runtime, nullptr, &done), ZARN_EBUSY);
  runtime.play_busy = 0;
}

}  // namespace
