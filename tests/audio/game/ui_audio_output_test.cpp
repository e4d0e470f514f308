// Front-end audio over the real engine: a menu sound asked from a second thread and played on
// the owner, and the course transition, which silences a game sound under its event 9 and
// brings it back when it ends, heard in the scripted output (counts of slots and of sounding
// samples, never timing; the played output is written as a WAV file); and the front end's
// menu music over the real sequencer, faded by the transition (heard fading out of the
// output) and taken down by a suspend and a stop, its bank unloaded.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "audio/engine/bank/bank_slot.h"
#include "audio/engine/bank/sound_slot.h"
#include "audio/engine/core/mix_ring.h"
#include "audio/engine/core/channel_group.h"
#include "audio/engine/core/sound_device.h"
#include "audio/game/sound_pause.h"
#include "audio/game/sound_system.h"
#include "audio/game/ui_audio.h"
#include "game/loop/game_module.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "audio/engine/core/music_player.h"
#include "audio/game/sound_frame.h"
#include "audio/game/sound_frontend.h"
#include "tests/support/audio_stream_rig.h"
#include "tests/support/big_builder.h"
#include "tests/support/current_module.h"
#include "tests/support/files.h"
#include "tests/support/inf_writer.h"
#include "tests/support/music_catalogue.h"
#include "tests/support/music_sequencer_rig.h"
#include "tests/support/sound_device_drive.h"
#include "tests/support/sequence_bank_writer.h"
#include "tests/support/sound_instance_rig.h"
#include "tests/support/sound_system_rig.h"
#include "tests/support/sound_trigger_table.h"

namespace {

// A game sound that plays on for the whole test (the test bank has no loop points).
constexpr uint32_t kGameSound = 11;

std::vector<XisoInputFile> output_files() {
  std::vector<XisoInputFile> files = sound_system_files();
  std::vector<std::vector<SoundLayerSpec>> instruments(19, std::vector<SoundLayerSpec>{SoundLayerSpec{}});
  SoundLayerSpec held;
  held.sample_count = 1u << 17;
  instruments[kGameSound] = {held};
  for (XisoInputFile& f : files)
    if (f.path == "data/audio/audio.big")
      f.data = big_build({{"data\\audio\\LoadingScreen.bnk", sound_instrument_bank(instruments)}});
  return files;
}

// The owner thread's queue: a posted call waits until the owner runs it.
struct OwnerQueue {
  std::mutex m;
  std::condition_variable cv;
  void (*fn)(void*) = nullptr;
  void* data = nullptr;
  bool done = false;
};
OwnerQueue* g_owner = nullptr;

int post_and_wait(void*, DrawContext*, void (*fn)(void*), void* data, int32_t*) {
  std::unique_lock<std::mutex> lock(g_owner->m);
  g_owner->fn = fn;
  g_owner->data = data;
  g_owner->done = false;
  g_owner->cv.notify_all();
  g_owner->cv.wait(lock, [] { return g_owner->done; });
  return 1;
}

struct UiAudioOutput : ::testing::Test {
  SoundSystemRig rig;
  SoundSystem* s = nullptr;
  UiSoundEvents* u = nullptr;
  BankSlot saved = {};
  bool aliased = false;
  SoundTriggerTable* triggers = sound_trigger_table_new();
  CurrentModule module;
  GameModule* current = nullptr;
  GameplayContext* kept_gameplay = nullptr;
  SoundDevice* device = nullptr;
  MixRing* ring = nullptr;
  int renderer = 0, a = 0;

  void SetUp() override {
    ASSERT_EQ(x87_environment_init(), 1);
    ASSERT_TRUE(rig.start(output_files()));
    ASSERT_EQ(rig.create(), 0);
    s = rig.audio->sound_system;
    ASSERT_NE(s, nullptr);
    u = &s->menu_music;
    u->renderer = reinterpret_cast<GameRenderer*>(&renderer);  // only its presence is checked
    saved = s->host.banks.slots[UI_SOUND_BANK_SLOT];
    s->host.banks.slots[UI_SOUND_BANK_SLOT].state = 1;
    s->host.banks.slots[UI_SOUND_BANK_SLOT].blob_index = s->host.banks.slots[SOUND_LOADING_BANK_SLOT].blob_index;
    aliased = true;
    rig.audio->sound_world = sound_trigger_table_world(triggers);
    current = module.enter(&rig.device.context);
    ASSERT_NE(current, nullptr);
    kept_gameplay = current->gameplay_context;
    current->gameplay_context = nullptr;
    s->mix.bus[UI_SOUND_GAIN_BUS].final_gain = 1.0f;
    device = &rig.audio->device;
    ASSERT_EQ(sound_device_hold_mix(device), 0);
    ASSERT_NE(device->core, nullptr);
    ring = device->core->ring;
  }
  void TearDown() override {
    if (current) current->gameplay_context = kept_gameplay;
    module.restore();
    if (aliased && s) {
      for (uint32_t i = 0; i < SOUND_SLOTS; ++i) {
        SoundStopStatus st = {};
        for (int k = 0; k < 100 && s->host.slots[i].kind != SOUND_SLOT_FREE; ++k)
          sound_slot_stop(&s->host, &s->host.slots[i], &st);
      }
      s->host.banks.slots[UI_SOUND_BANK_SLOT] = saved;
    }
    rig.audio->sound_world = nullptr;
    sound_trigger_table_free(triggers);
  }
  bool play_ring() {
    SoundOutputDouble& output = rig.device.output;
    const uint32_t at = output.cursor.load() / MIX_RING_FRAME_BYTES;
    const uint32_t frames = (ring->write_position + MIX_RING_FRAMES - at) % MIX_RING_FRAMES;
    return frames == 0 || output.advance(frames);
  }
  // The sounding samples of some slot updates, each followed by a mix; -1 when one failed.
  int run(int ticks) {
    SoundOutputDouble& output = rig.device.output;
    const size_t from = output.played.size();
    for (int tick = 0; tick < ticks; ++tick)
      if (sound_slots_monitor(&s->host, 0.01f) != 0 || sound_device_mix_tick(device) != 0 || !play_ring()) return -1;
    int loud = 0;
    for (size_t i = from; i < output.played.size(); ++i) loud += output.played[i] != 0;
    return loud;
  }
  int playing(int32_t instrument) const {
    int n = 0;
    for (uint32_t i = 0; i < SOUND_SLOTS; ++i) {
      const SoundSlot& slot = s->host.slots[i];
      if (slot.kind == SOUND_SLOT_INSTANCE && slot.instrument == instrument && !slot.culled) ++n;
    }
    return n;
  }
};

}  // namespace

TEST_F(UiAudioOutput, AMenuSoundAskedFromAnotherThreadIsHeard) {
  ASSERT_TRUE(play_ring());
  EXPECT_EQ(run(20), 0) << "silence before the menu sound";
  OwnerQueue queue;
  g_owner = &queue;
  rig.slots.ops.draw_context_run_on_owner = post_and_wait;
  int ok = -1;
  int32_t error = -1;
  std::thread other([&] { ok = ui_sound_play(u, 2, &error); });  // event 2: instrument 2
  struct Join {
    std::thread& t;
    OwnerQueue& q;
    ~Join() {
      {
        std::lock_guard<std::mutex> lock(q.m);
        q.done = true;
      }
      q.cv.notify_all();
      if (t.joinable()) t.join();
      g_owner = nullptr;
    }
  } join{other, queue};
  {
    std::unique_lock<std::mutex> lock(queue.m);
    ASSERT_TRUE(queue.cv.wait_for(lock, std::chrono::minutes(2), [&] { return queue.fn != nullptr; }));
    queue.fn(queue.data);  // on this, the engine's owner thread
    queue.done = true;
  }
  queue.cv.notify_all();
  other.join();
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(playing(2), 1);
  EXPECT_GT(run(20), 0) << "the menu sound is heard";
  run(200);
  EXPECT_EQ(run(20), 0) << "and ends";
  TempDir dir("ui_audio_output");
  ASSERT_TRUE(rig.device.output.write_wav(dir.at("menu_sound.wav")));
}

TEST_F(UiAudioOutput, TheCourseTransitionSilencesTheGameUnderEventNineAndBringsItBack) {
  ASSERT_TRUE(play_ring());
  ASSERT_EQ(ui_sound_play_owner(u, kGameSound), 0);
  EXPECT_GT(run(20), 0) << "the game sound";
  int32_t error = 0;
  int rc = 0;
  for (int i = 0; i < 100 && (rc = ui_audio_transition_begin(u, &a, &error)) == 0 && error == ZARN_EBUSY; ++i) run(1);
  // Without the loading picture's sound the begin latches its 129 after event 9.
  if (rc == 0) {
    EXPECT_EQ(error, ZARN_ENOTSUP);
  }
  EXPECT_EQ(s->pause.sounds_paused, 1);
  EXPECT_EQ(playing((int32_t)kGameSound), 1) << "the game sound is held, not stopped";
  EXPECT_EQ(playing(ui_sound_instrument(9)), 1) << "event 9 plays over it";
  EXPECT_GT(run(20), 0) << "event 9 is heard";
  run(200);
  EXPECT_EQ(run(40), 0) << "nothing else sounds while the game is paused";
  StepResult r{};
  for (int i = 0; i < 100 && !r.done; ++i) {
    ui_audio_transition_end(u, &a, &r);
    if (!r.done) run(1);
  }
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(s->pause.sounds_paused, 0);
  EXPECT_EQ(s->pause.pause_requester, nullptr);
  EXPECT_EQ(u->transition_active, 0);
  EXPECT_EQ(playing((int32_t)kGameSound), 1) << "the game sound is back";
  EXPECT_GT(run(40), 0) << "and heard again";
  TempDir dir("ui_audio_output");
  ASSERT_TRUE(rig.device.output.write_wav(dir.at("transition.wav")));
}

namespace {

// The front-end start's bank loads and gameplay drain, scripted.
struct QuietLoader {
  SoundFrameOps ops = *sound_frame_ops_unbuilt();
  QuietLoader() {
    ops.bank_loader_poll = [](void*, SoundBankLoader*, int32_t* latched) {
      *latched = 0;
      return 0;
    };
    ops.lightning_take = [](void*, GameRenderer*, int32_t* flashed) {
      *flashed = 0;
      return 0;
    };
    ops.bank_load = [](void*, SoundBankLoader*, BankSlotTable*, FileService*, uint32_t, const char*, int32_t,
                       int32_t* taken) {
      *taken = 1;
      return 0;
    };
    ops.gameplay_sounds_drain = [](void*, SoundSystem*, StepResult* out) {
      *out = StepResult{};
      out->done = 1;
      return 0;
    };
  }
};

// The loading picture's sound, loaded and unloaded at once.
struct QuietPicture {
  AudioUiOps ops = *audio_ui_ops();
  const AudioUiOps* kept = nullptr;
  int loads = 0, unloads = 0;
  QuietPicture() {
    ops.context = this;
    ops.loading_sound_load = [](void* c, int32_t, int32_t* handle) {
      ++static_cast<QuietPicture*>(c)->loads;
      *handle = 5;
      return 0;
    };
    ops.loading_sound_unload = [](void* c, int32_t) {
      ++static_cast<QuietPicture*>(c)->unloads;
      return 0;
    };
    kept = audio_ui_ops_install(&ops);
  }
  ~QuietPicture() { audio_ui_ops_install(kept); }
};

// The music player's loop bank into its slot of the bank slot table, as the product loads it.
int bank_load(void*, SoundSystem* s, int32_t slot, const char* path, FileService* files, int32_t priority,
              int32_t* loaded) {
  int error = 0;
  if (!sound_bank_slot_load_file(&s->host.banks, (uint32_t)slot, path, files, priority, loaded, &error))
    return error ? error : ZARN_EIO;
  return *loaded ? ZARN_OK : ZARN_ENOENT;
}
int bank_retire(void*, SoundSystem* s, int32_t slot, int32_t* done) {
  return sound_bank_slot_unload(&s->host.banks, (uint32_t)slot, done);
}

struct UiMenuMusic : ::testing::Test {
  SoundSystemRig rig;
  SoundSystem* s = nullptr;
  UiSoundEvents* u = nullptr;
  MusicSequencerRig music;
  QuietLoader loader;
  const SoundFrameOps* kept = nullptr;
  CurrentModule module;
  BankSlot saved = {};
  bool aliased = false;
  int renderer = 0, a = 0, b = 0;
  bool audible = false;  // the music's event 1 plays a stream of its own, heard in the output

  void SetUp() override {
    ASSERT_EQ(x87_environment_init(), 1);
    std::vector<MusicCatalogueTrack> tracks = music_catalogue_gameplay(4);
    tracks.push_back(MusicCatalogueTrack{SOUND_FRONTEND_MUSIC, false, {}, true});  // with its loop bank
    std::vector<XisoInputFile> files = output_files();
    SequenceBankSpec spec = sequence_bank_sample(0);
    if (audible) spec.queues[1].commands = {{0x11000001u, 0, 4u << 8, 0x00FF0000u}};  // event 1: segment 0
    music_catalogue_serve(&files, music_catalogue_files(tracks, sequence_bank_write(spec)));
    if (audible) {
      AdpcmTestItem item;
      item.blocks = std::vector<uint32_t>(200, 60);  // the bank's segment queues it again and again
      item.seed = 5;
      const char* path = "data/audio/music.big" MUSIC_CATALOGUE_BASE SOUND_FRONTEND_MUSIC ".asf";
      files.push_back(bytes_file_of(path, adpcm_test_item(item)));
    }
    files.push_back(inf_file(BANK_LIST_PATH, inf_write(banks_inf_sections("audio/fe/", {"menu.bnk"}, {}))));
    files.push_back(bytes_file_of("data/audio/music.big" MUSIC_CATALOGUE_BASE SOUND_FRONTEND_MUSIC "_loop.asf",
                                  sound_instrument_bank({{SoundLayerSpec{}}})));
    ASSERT_TRUE(rig.start(files));
    ASSERT_EQ(rig.create(), 0);
    s = rig.audio->sound_system;
    ASSERT_NE(s, nullptr);
    u = &s->menu_music;
    music.start(rig, true);
    music.ops.bank_slot_load = bank_load;
    music.ops.bank_slot_retire = bank_retire;
    rig.audio->frontend.tick_thread = &music.tick;
    kept = sound_frame_ops_install(&loader.ops);
    GameModule* current = module.enter(&rig.device.context);
    ASSERT_NE(current, nullptr);
    current->gameplay_context = nullptr;
    rig.audio->renderer = reinterpret_cast<GameRenderer*>(&renderer);
    u->renderer = rig.audio->renderer;
  }
  void TearDown() override {
    if (s && aliased) {
      for (uint32_t i = 0; i < SOUND_SLOTS; ++i) {
        SoundStopStatus st = {};
        for (int k = 0; k < 100 && s->host.slots[i].kind != SOUND_SLOT_FREE; ++k)
          sound_slot_stop(&s->host, &s->host.slots[i], &st);
      }
      s->host.banks.slots[UI_SOUND_BANK_SLOT] = saved;
    }
    if (s) {
      StepResult r = {};
      for (int i = 0; i < 200 && !r.done; ++i) {
        sound_frontend_stop(s, &r);
        step();
      }
      if (s->music.player) music.retire_player(rig, s);
    }
    rig.audio->renderer = nullptr;
    module.restore();
    sound_frame_ops_install(kept);
    rig.audio->frontend.tick_thread = nullptr;
    rig.audio->frontend.streams = nullptr;
    music.stop(rig);
  }
  void step() {
    host_context_tick(&rig.device.context);
    host_context_notify_run(&rig.device.context, 0);
  }
  // The front end started and its menu music in the sequencer after some frames.
  void start_menu_music() {
    u->ui_sound_error = ZARN_EIO;  // a menu sound that failed before the start
    int rc = ZARN_EBUSY;
    for (int i = 0; i < 200 && (rc == ZARN_EBUSY || rc == ZARN_EAGAIN); ++i) {
      rc = sound_frontend_start(s);
      step();
    }
    ASSERT_EQ(rc, 0);
    ASSERT_NE(s->music.player, nullptr);
    for (int i = 0; i < 600 && !s->music.player->loaded; ++i) {
      ASSERT_EQ(sound_system_frame_frontend(s), 0) << i;
      step();
    }
    ASSERT_EQ(s->music.player->loaded, 1);
    ASSERT_EQ(u->ui_sound_error, 0) << "the start clears the menu sounds' latch";
    // The start's own suspend cleared the music enabled byte; the start sets it again.
    ASSERT_EQ(s->music_state.music_plays, 1);
    // Bank slot 0 plays the loading bank, for event 9.
    saved = s->host.banks.slots[UI_SOUND_BANK_SLOT];
    s->host.banks.slots[UI_SOUND_BANK_SLOT].state = 1;
    s->host.banks.slots[UI_SOUND_BANK_SLOT].blob_index = s->host.banks.slots[SOUND_LOADING_BANK_SLOT].blob_index;
    aliased = true;
  }
  int voices() const {
    int n = 0;
    for (uint32_t i = 0; i < SOUND_SLOTS; ++i) n += s->host.slots[i].kind == SOUND_SLOT_SEQUENCE;
    return n;
  }
  int live_slots() const {
    int n = 0;
    for (uint32_t i = 0; i < SOUND_SLOTS; ++i) n += s->host.slots[i].kind != SOUND_SLOT_FREE;
    return n;
  }
  int playing_event_nine() const {
    int n = 0;
    for (uint32_t i = 0; i < SOUND_SLOTS; ++i)
      n += s->host.slots[i].kind == SOUND_SLOT_INSTANCE && s->host.slots[i].instrument == ui_sound_instrument(9);
    return n;
  }
  const void* music_track() { return sound_sequencer_find_track(music.seq, SEQUENCER_MUSIC_TARGET); }
  // The channel the music track streams on (this rig's menu music binds no voice to it, so
  // the fade shows as the channel's volume target).
  const SoundChannel* music_channel() {
    const SequenceTrack* t = sound_sequencer_find_track(music.seq, SEQUENCER_MUSIC_TARGET);
    if (!t || t->stream.manual || !t->stream.group || t->stream.low < 0) return nullptr;
    if ((uint64_t)t->stream.low >= t->stream.group->count) return nullptr;
    return &t->stream.group->channels[t->stream.low];
  }
};

}  // namespace

// The transition fades the menu music (its player stays) and gives everything back; then a
// suspend and a stop by the module's requester take the menu music down: no player, no
// music track left in the sequencer, its bank unloaded and no slot live.
TEST_F(UiMenuMusic, TheTransitionFadesTheMenuMusicAndASuspendAndStopTakeItDown) {
  QuietPicture picture;
  start_menu_music();
  MusicPlayer* p = s->music.player;
  const int32_t bank = p->bank_slot;
  ASSERT_GE(bank, 0);
  ASSERT_LT((uint32_t)bank, s->host.banks.count);
  ASSERT_EQ(s->host.banks.slots[bank].state, 1u) << "the menu music's loop bank is loaded";
  ASSERT_NE(music_track(), nullptr);
  // A menu screen's theme: its cue is the current one.
  int32_t theme_error = 0;
  for (int i = 0; i < 200 && s->music_state.music_last_cue != 3; ++i) {
    ASSERT_EQ(ui_music_play_theme(u, 3, &theme_error), 1) << theme_error;
    step();
  }
  ASSERT_EQ(s->music_state.music_last_cue, 3);
  ASSERT_NE(music_channel(), nullptr);
  EXPECT_GT(music_channel()->params.volume, 0);

  int32_t error = 0;
  int rc = 0;
  for (int i = 0; i < 200 && (rc = ui_audio_transition_begin(u, &a, &error)) == 0 && error == ZARN_EBUSY; ++i) step();
  EXPECT_EQ(s->pause.sounds_paused, 1);
  EXPECT_EQ(u->music_kept, 1);
  EXPECT_EQ(playing_event_nine(), 1) << "event 9 plays: the start cleared the latch";
  EXPECT_EQ(rc, 1) << error;
  EXPECT_EQ(p->fading, 1) << "the menu music fades";
  EXPECT_EQ(music_channel()->params.volume, 0) << "the music's channel goes to silence";
  EXPECT_EQ(s->music_state.music_last_cue, 0) << "and is sent cue 0";
  ASSERT_NE(music_track(), nullptr);
  EXPECT_EQ(sound_sequencer_find_track(music.seq, SEQUENCER_MUSIC_TARGET)->play.parameter, 127);
  EXPECT_EQ(picture.loads, 1);
  EXPECT_EQ(s->music.player, p) << "the fade keeps the player";
  StepResult r{};
  int end_rc = 0;
  for (int i = 0; i < 200 && !r.done; ++i) {
    end_rc = ui_audio_transition_end(u, &a, &r);
    step();
  }
  EXPECT_EQ(r.done, 1u) << end_rc;
  EXPECT_EQ(picture.unloads, 1);
  EXPECT_EQ(s->pause.sounds_paused, 0);
  EXPECT_EQ(s->pause.pause_requester, nullptr);

  // The suspend: a second requester is refused while it runs, and it runs to its end.
  int32_t flag = 0;
  r = StepResult{};
  int calls = 0;
  for (; calls < 400 && !r.done; ++calls) {
    ui_audio_suspend(u, &a, &flag, &r);
    if (!r.done && calls == 0) {
      StepResult other{};
      int32_t other_flag = 0;
      EXPECT_EQ(ui_audio_suspend(u, &b, &other_flag, &other), ZARN_EBUSY);
      EXPECT_EQ(ui_audio_stop(u, &b, &other), ZARN_EBUSY);
    }
    step();
  }
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(s->music.player, nullptr) << "the menu music's player retired";
  EXPECT_EQ(s->music_state.music_plays, 0);
  EXPECT_NE(s->host.banks.slots[bank].state, 1u) << "the loop bank unloaded";
  r = StepResult{};
  for (int i = 0; i < 200 && !r.done; ++i) {
    ui_audio_stop(u, &a, &r);
    step();
  }
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(u->suspend_requester, nullptr);
  for (int i = 0; i < 20; ++i) step();
  EXPECT_EQ(music_track(), nullptr) << "no menu music voice in the sequencer";
  // What is left live is event 9's instance, which no mix has played out here.
  EXPECT_EQ(voices(), 0);
  EXPECT_EQ(live_slots(), playing_event_nine());
}

// A stop that meets the claim its suspend already sent to the sequencer takes the claim back;
// while the sequencer is dispatching the undo is asked again (the stop stays on its step),
// and once it went through the stop ends with no claim left for the block.
TEST_F(UiMenuMusic, AStopAsksTheUndoOfASentClaimAgainWhileTheSequencerDispatches) {
  start_menu_music();
  SoundSequencer* q = music.seq;
  ASSERT_EQ(rig.audio->frontend.sequencer, q);
  // The suspend stopped in the sequencer sub-step whose claim was sent.
  u->suspend_requester = &a;
  u->music_stopped = 1;
  u->stop_step = 3;
  u->sequencer_sub_step = 1;
  q->claim_active = 1;
  q->claim_owner = u;
  q->claim_count = 0;
  q->dispatch_mask = 1;  // the refresh is dispatching
  StepResult r{};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ui_audio_stop(u, &a, &r), ZARN_EBUSY) << i;
    EXPECT_EQ(r.done, 0u);
    EXPECT_EQ(u->sequencer_sub_step, 1u) << "the undo is asked again";
    EXPECT_EQ(u->stopping, 1u);
    EXPECT_EQ(q->claim_active, 1);
  }
  StepResult other{};
  EXPECT_EQ(ui_audio_stop(u, &b, &other), ZARN_EBUSY);
  q->dispatch_mask = 0;
  for (int i = 0; i < 200 && !r.done; ++i) {
    ui_audio_stop(u, &a, &r);
    step();
  }
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(q->claim_active, 0) << "no claim left for the block";
  EXPECT_EQ(u->suspend_requester, nullptr);
  EXPECT_EQ(u->stopping, 0u);
  EXPECT_EQ(u->stop_step, 0u);
  EXPECT_EQ(u->sequencer_sub_step, 0u);
  EXPECT_EQ(s->music.player, nullptr);
}

namespace {

struct UiMenuMusicHeard : UiMenuMusic {
  MixRing* ring = nullptr;
  void SetUp() override {
    audible = true;
    UiMenuMusic::SetUp();
  }
  bool play_ring() {
    SoundOutputDouble& output = rig.device.output;
    const uint32_t at = output.cursor.load() / MIX_RING_FRAME_BYTES;
    const uint32_t frames = (ring->write_position + MIX_RING_FRAMES - at) % MIX_RING_FRAMES;
    return frames == 0 || output.advance(frames);
  }
  // The summed magnitude of what some engine frames play (each a host step and one mix
  // period); -1 when one failed.
  double heard(int frames) {
    SoundOutputDouble& output = rig.device.output;
    const size_t from = output.played.size();
    for (int i = 0; i < frames; ++i) {
      step();
      if (sound_device_mix_tick(&rig.audio->device) != 0 || !play_ring()) return -1;
    }
    double sum = 0;
    for (size_t i = from; i < output.played.size(); ++i) {
      const int32_t v = output.played[i];
      sum += v < 0 ? -v : v;
    }
    return sum;
  }
};

}  // namespace

// The music heard in the output fades away over the transition's one second (100 mix periods
// of 10 ms, run by the test) while its player stays; the played output is written as a WAV
// file.
TEST_F(UiMenuMusicHeard, TheTransitionFadesTheMenuMusicOutOfTheOutput) {
  QuietPicture picture;
  start_menu_music();
  SoundDevice* device = &rig.audio->device;
  ASSERT_EQ(sound_device_hold_mix(device), 0);
  ASSERT_NE(device->core, nullptr);
  ring = device->core->ring;
  ASSERT_TRUE(play_ring());
  int32_t error = 0;
  for (int i = 0; i < 200 && s->music_state.music_last_cue != 1; ++i) {
    ASSERT_EQ(ui_music_play_theme(u, 1, &error), 1) << error;
    step();
  }
  ASSERT_EQ(s->music_state.music_last_cue, 1);
  double loud = 0;
  for (int i = 0; i < 60 && loud == 0; ++i) ASSERT_GE(loud = heard(10), 0);
  ASSERT_GT(loud, 0) << "the menu music is heard";
  ASSERT_GT(heard(20), 0) << "and goes on";
  int rc = 0;
  for (int i = 0; i < 200 && (rc = ui_audio_transition_begin(u, &a, &error)) == 0 && error == ZARN_EBUSY; ++i) step();
  ASSERT_EQ(rc, 1) << error;
  const double fading = heard(10);
  EXPECT_GT(fading, 0) << "a fade, not a cut";
  heard(100);
  EXPECT_EQ(heard(50), 0) << "silent once the fade's second has run";
  EXPECT_NE(s->music.player, nullptr) << "the fade keeps the player";
  TempDir dir("ui_audio_output");
  EXPECT_TRUE(rig.device.output.write_wav(dir.at("menu_music_fade.wav")));
  StepResult r{};
  for (int i = 0; i < 200 && !r.done; ++i) {
    ui_audio_transition_end(u, &a, &r);
    step();
  }
  EXPECT_EQ(r.done, 1u);
}
