// What the gameplay sound benchmarks stand on: a sound system created on the scripted
// output, made reachable through a current game module with the bench's own event mode
// and gameplay context; and the speech channels of such a sound system opened.
#pragma once

#include <stdint.h>

#include <memory>

#include "audio/engine/voice/sound_play.h"
#include "audio/game/sound_system.h"
#include "audio/game/speech/speech_channel.h"
#include "game/loop/event_mode.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "host/float/x87_env.h"
#include "tests/support/current_module.h"
#include "tests/support/sound_system_rig.h"

struct SoundBenchModule {
  SoundSystemRig rig;
  SoundSystem* s = nullptr;
  CurrentModule module;
  std::unique_ptr<EventMode> event{new EventMode()};
  std::unique_ptr<GameplayContext> gameplay{new GameplayContext()};
  uint8_t section0 = 1;
  GameModule* current = nullptr;

  // The sound system over `songs` songs, the current module (this one when none is) with
  // the bench's event mode and gameplay context, and game data section 0 present.
  bool start(uint32_t songs = 8) {
    x87_environment_init();
    if (!rig.start(sound_system_files(songs)) || rig.create() != 0) return false;
    s = rig.audio->sound_system;
    if (!s) return false;
    current = module.enter(&rig.device.context);
    if (!current) return false;
    current->event_mode = event.get();
    current->gameplay_context = gameplay.get();
    rig.data->sections[0] = &section0;
    return true;
  }
  SoundBenchModule() = default;
  SoundBenchModule(const SoundBenchModule&) = delete;
  SoundBenchModule& operator=(const SoundBenchModule&) = delete;
  ~SoundBenchModule() {
    rig.data->sections[0] = nullptr;
    module.restore();
  }
};

// Opens the speech channels [0, count) of the rig's sound system that are not open yet, at
// `*level` (which the channels keep reading: it outlives them). False when one fails.
inline bool bench_speech_channels_open(SoundSystemRig& rig, uint64_t count, float* level) {
  SpeechChannelTable* t = &rig.audio->sound_system->speech_channels;
  SoundPlayParams params = {};
  sound_play_params_init(&params);
  for (uint64_t i = 0; i < count; ++i) {
    if (t->channels[i]) continue;
    if (speech_channel_open(t, i, &rig.audio->device.channels, &params, 100, level, SPEECH_CHANNEL_BUFFER) != 0)
      return false;
  }
  return true;
}
