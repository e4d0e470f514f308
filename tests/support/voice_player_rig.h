// A voice player initialised over a started engine's instance table and bound to a
// synthetic melodic bank (instrument 0 sounds for minutes, 1 ends by itself after 4 ticks)
// and a drum bank whose instrument 5 answers key 60 only; ticked by hand the way the mix
// thread ticks it: the registered callbacks, then the instance tick, under one hold of the
// engine lock.
#pragma once

#include <stdint.h>

#include <vector>

#include "audio/engine/sequencer/voice_player.h"
#include "tests/support/midx_writer.h"
#include "tests/support/sound_instance_rig.h"

constexpr uint32_t kVoiceLong = 0;
constexpr uint32_t kVoiceShort = 1;
constexpr uint8_t kVoiceDrum = 5;

struct VoicePlayerRig {
  SoundInstanceRig sound;
  MixThreadControl mix{};
  VoicePlayer player{};
  VoicePlayerBanks banks{};
  int32_t serial = 0;
  uint32_t cursor = 0;
  int16_t melodic = 0, drums = 0;
  MidxTestSet set;
  bool shut = false;

  VoicePlayerRig();
  ~VoicePlayerRig();
  void shutdown();
  void tick(uint32_t n = 1);
  int start(const MidxSequence* seq, int32_t* handle, uint16_t pitch = 4096, int16_t drum = -1);
  int32_t start_ok(const std::vector<MidxEvent>& events, uint16_t pitch = 4096, int16_t drum = -1);
  // Runs an op with the engine lock held, as its callers do.
  template <typename F>
  int locked(F f) {
    if (sound_engine_lock(sound.engine) != 0) return -1000;
    int rc = f();
    if (sound_engine_unlock(sound.engine) != 0) return -1001;
    return rc;
  }
  int32_t active(int32_t h);
  uint32_t live_notes();
  uint32_t starts() const;
  PlayerVoice& voice(int32_t h) { return player.voices[h & 31]; }
};

// Program 0 (the long instrument), one note, then a long wait before the end marker.
std::vector<MidxEvent> voice_rig_long_note(uint8_t channel = 0);
