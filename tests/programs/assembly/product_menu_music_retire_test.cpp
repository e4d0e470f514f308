// The game module's retirement from its sound step over the product's entries while the
// front end's menu music plays: the real front-end sound start over the real sequencer
// brings the "charsel" music up, and the module's retirement (its sound step and every step
// after it) runs until it ends. Once the music is retired the player, its sequencer track,
// its sequence bank, its loop bank (loaded by the product's bank entries) and every slot are
// gone while the sound system still stands; then the sound system retires with its
// sequencer.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "audio/engine/bank/bank_slot.h"
#include "audio/engine/bank/sound_slot.h"
#include "audio/engine/core/music_player.h"
#include "audio/engine/sequencer/sequencer.h"
#include "audio/game/sound_frame.h"
#include "audio/game/sound_frontend.h"
#include "audio/game/sound_system.h"
#include "game/loop/game_module.h"
#include "game/loop/game_module_start.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "tests/support/audio_stream_rig.h"
#include "tests/support/current_module.h"
#include "tests/support/inf_writer.h"
#include "tests/support/music_catalogue.h"
#include "tests/support/music_sequencer_rig.h"
#include "tests/support/sequence_bank_writer.h"
#include "tests/support/sound_instance_rig.h"
#include "tests/support/sound_system_rig.h"

namespace {

// The front-end start's bank loads and the frames' loader poll, scripted.
struct QuietFrames {
  SoundFrameOps ops = *sound_frame_ops_unbuilt();
  const SoundFrameOps* kept = nullptr;
  QuietFrames() {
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
    kept = sound_frame_ops_install(&ops);
  }
  ~QuietFrames() { sound_frame_ops_install(kept); }
};

// The product's bank slot entries under the music table of the rig (its own context).
int product_bank_load(void*, SoundSystem* s, int32_t slot, const char* path, FileService* files, int32_t priority,
                      int32_t* loaded) {
  const SoundMusicOps* m = &product_state()->music;
  return m->bank_slot_load(m->context, s, slot, path, files, priority, loaded);
}
int product_bank_retire(void*, SoundSystem* s, int32_t slot, int32_t* done) {
  const SoundMusicOps* m = &product_state()->music;
  return m->bank_slot_retire(m->context, s, slot, done);
}

int live_slots(const SoundSystem* s) {
  int n = 0;
  for (uint32_t i = 0; i < SOUND_SLOTS; ++i) n += s->host.slots[i].kind != SOUND_SLOT_FREE;
  return n;
}

// The product's audio table with its source stop, the first thing after the music's
// retirement, looking at the music first: what is left of it while the system still stands.
struct MusicLeft {
  GameAudioOps ops;
  const GameAudioOps* product;
  SoundSequencer* sequencer = nullptr;
  int looks = 0;
  bool player = true, plays = true, track = true;
  int banks = -1, slots = -1;
  int32_t bank = -1;
  uint32_t bank_state = 1;
  explicit MusicLeft(const GameAudioOps* a) : ops(*a), product(a) {
    ops.context = this;
    ops.sound_sources_stop = [](void* c, AudioServices* audio, SoundStopReport* out) {
      MusicLeft* m = static_cast<MusicLeft*>(c);
      m->look(audio);
      return m->product->sound_sources_stop(m->product->context, audio, out);
    };
  }
  void look(AudioServices* audio);
};

int loaded_banks(const SoundSequencer* q) {
  int n = 0;
  for (const SequenceBank& b : q->banks) n += b.data != nullptr;
  return n;
}

void MusicLeft::look(AudioServices* audio) {
  if (looks++ || !audio->sound_system) return;
  const SoundSystem* s = audio->sound_system;
  player = s->music.player != nullptr;
  plays = s->music_state.music_plays != 0;
  track = sound_sequencer_find_track(sequencer, SEQUENCER_MUSIC_TARGET) != nullptr;
  banks = loaded_banks(sequencer);
  slots = live_slots(s);
  if (bank >= 0) bank_state = s->host.banks.slots[bank].state;
}

}  // namespace

TEST(ProductMenuMusicRetire, TheModulesRetirementWithTheMenuMusicPlayingEndsWithNoMenuMusicLeft) {
  ASSERT_EQ(x87_environment_init(), 1);
  ASSERT_EQ(product_assembly_install(), 0);
  SoundSystemRig rig;
  std::vector<MusicCatalogueTrack> tracks = music_catalogue_gameplay(4);
  tracks.push_back(MusicCatalogueTrack{SOUND_FRONTEND_MUSIC, false, {}, true});  // with its loop bank
  std::vector<XisoInputFile> files = sound_system_files();
  music_catalogue_serve(&files, music_catalogue_files(tracks, sequence_bank_write(sequence_bank_sample(0))));
  files.push_back(inf_file(BANK_LIST_PATH, inf_write(banks_inf_sections("audio/fe/", {"menu.bnk"}, {}))));
  files.push_back(bytes_file_of("data/audio/music.big" MUSIC_CATALOGUE_BASE SOUND_FRONTEND_MUSIC "_loop.asf",
                                sound_instrument_bank({{SoundLayerSpec{}}})));
  ASSERT_TRUE(rig.start(files));
  ASSERT_EQ(rig.create(), 0);
  AudioServices* audio = rig.audio.get();
  SoundSystem* s = audio->sound_system;
  ASSERT_NE(s, nullptr);
  MusicSequencerRig music;
  music.start(rig, true);
  // The loop bank goes into its bank slot as the product loads it.
  music.ops.bank_slot_load = product_bank_load;
  music.ops.bank_slot_retire = product_bank_retire;
  struct SequencerBack {
    MusicSequencerRig& music;
    SoundSystemRig& rig;
    ~SequencerBack() {
      // The retirement destroys the sequencer it found; only one still there is the rig's.
      if (!rig.audio->frontend.sequencer) music.seq = nullptr;
      rig.audio->frontend.tick_thread = nullptr;
      rig.audio->renderer = nullptr;
      music.stop(rig);
    }
  } sequencer_back{music, rig};
  audio->frontend.tick_thread = &music.tick;
  QuietFrames frames;
  int renderer = 0;
  audio->renderer = reinterpret_cast<GameRenderer*>(&renderer);
  s->menu_music.renderer = audio->renderer;

  // The retirement unregisters the module it retires: the test's own, with a module an
  // earlier test left current put back afterwards.
  struct ModuleBack {
    CurrentModule module;
    GameModule* outer = game_module_current_get();
    ~ModuleBack() {
      module.restore();
      if (outer && !game_module_current_get()) game_module_register(outer);
    }
  } module_back;
  if (module_back.outer) {
    ASSERT_EQ(game_module_unregister(module_back.outer), 0);
  }
  CurrentModule& module = module_back.module;
  GameModule* current = module.enter(&rig.device.context);
  ASSERT_NE(current, nullptr);
  ASSERT_TRUE(module.registered);
  current->gameplay_context = nullptr;

  // The front end's menu music, in the sequencer.
  int rc = ZARN_EBUSY;
  for (int i = 0; i < 200 && (rc == ZARN_EBUSY || rc == ZARN_EAGAIN); ++i) {
    rc = sound_frontend_start(s);
    host_context_tick(&rig.device.context);
    host_context_notify_run(&rig.device.context, 0);
  }
  ASSERT_EQ(rc, 0);
  MusicPlayer* p = s->music.player;
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 600 && !p->loaded; ++i) {
    ASSERT_EQ(sound_system_frame_frontend(s), 0) << i;
    host_context_tick(&rig.device.context);
    host_context_notify_run(&rig.device.context, 0);
  }
  ASSERT_EQ(p->loaded, 1);
  ASSERT_NE(sound_sequencer_find_track(music.seq, SEQUENCER_MUSIC_TARGET), nullptr);
  const GameAudioOps* a = product_state()->game.neighbours.audio;
  ASSERT_EQ(a->music_sequence_active(a->context, audio), 1);
  ASSERT_GT(loaded_banks(music.seq), 0) << "the menu music's sequence bank is in the sequencer";
  const int32_t bank = p->bank_slot;
  ASSERT_GE(bank, 0);
  ASSERT_LT((uint32_t)bank, s->host.banks.count);
  ASSERT_EQ(s->host.banks.slots[bank].state, 1u) << "and its loop bank in its bank slot";

  // The module's retirement, from its sound step, over the product's neighbours.
  ModuleLinks links{};
  links.sound_system = audio;
  current->links = &links;
  std::unique_ptr<GameBridgeRecord> bridge{new GameBridgeRecord()};
  MusicLeft left(product_state()->game.neighbours.audio);
  left.sequencer = music.seq;
  left.bank = bank;
  GameNeighbours neighbours = product_state()->game.neighbours;
  neighbours.audio = &left.ops;
  bridge->loop.neighbours = &neighbours;
  links.loop = &bridge->loop;  // an empty loop: no process left to wait for
  std::unique_ptr<GameLaunch> launch{new GameLaunch()};
  std::unique_ptr<GameModuleStart> start{new GameModuleStart()};
  start->config.module = current;
  start->config.links = &links;
  start->config.bridge = bridge.get();
  start->config.launch = launch.get();
  start->host = &rig.device.context;
  start->started = 1;
  start->created = 1;
  start->registered = 1;
  start->step = 2;
  rc = ZARN_EBUSY;
  int calls = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (rc != 0 && std::chrono::steady_clock::now() < deadline) {
    rc = game_module_retire(start.get());
    ++calls;
    if (rc != 0) {
      ASSERT_TRUE(rc == ZARN_EBUSY || rc == ZARN_EAGAIN) << "step " << start->step << ": " << rc;
      host_context_tick(&rig.device.context);
      host_context_notify_run(&rig.device.context, 0);
    }
  }
  ASSERT_EQ(rc, 0) << "step " << start->step;
  // Once the music was retired, before the system went: nothing of it left.
  EXPECT_GE(left.looks, 1);
  EXPECT_FALSE(left.player);
  EXPECT_FALSE(left.plays);
  EXPECT_FALSE(left.track) << "no menu music voice in the sequencer";
  EXPECT_EQ(left.banks, 0) << "the menu music's sequence bank unloaded";
  EXPECT_EQ(left.slots, 0);
  EXPECT_NE(left.bank_state, 1u) << "the loop bank unloaded";
  EXPECT_EQ(start->retired, 1u);
  EXPECT_EQ(start->music_retired, 1u);
  EXPECT_EQ(start->first_error, 0);
  EXPECT_EQ(start->second_error, 0);
  EXPECT_EQ(links.sound_system, nullptr) << "the sound system retired";
  EXPECT_EQ(audio->sound_system, nullptr);
  EXPECT_EQ(audio->frontend.sequencer, nullptr) << "the sequencer went with it";
  EXPECT_EQ(audio->device.attached, 0u);
  EXPECT_EQ(a->music_sequence_active(a->context, audio), 0);
  EXPECT_EQ(game_module_current_get(), nullptr) << "and the module unregistered";
  EXPECT_TRUE(rig.teardown());
}
