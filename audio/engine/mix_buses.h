// The game's eleven mix buses: bus 0 is the master and drives the sound engine's master
// volume; buses 1..10 are group buses whose final gains (and the ten character levels
// taken from bus 4) the game's sound code reads when it sets voice volumes. A bus gain is
// requested gain x mix level x duck factor x fade factor, every product rounded to single
// precision. Engine thread only.
#pragma once

#include <stdint.h>

struct MusicPlayer;
struct SoundEngine;

enum : uint32_t {
  MIX_BUSES = 11,
  MIX_GROUP_BUSES = 10,
  MIX_LEVELS = 20,
  MIX_CHARACTERS = 10,
  MIX_DUCK_MASK_MUSIC = 0x173,
  MIX_DUCK_NONE = 3,
};

// Called before and after bus 1 changes while music plays; 11 and 16 are busy answers.
typedef int (*MixMusicHook)(void* argument);

struct MixBusGain {
  float requested;
  float scaled;
  float ducked;
  float final_gain;
};

struct MixBuses {
  SoundEngine* engine;
  float* levels;  // 20: 0..9 scale the group buses, 10..19 the characters
  // The sound system's music block, whose first field is its music player (null: none).
  MusicPlayer* const* music;
  MixMusicHook music_hook;
  void* music_argument;
  int32_t error;  // latched
  MixBusGain bus[MIX_BUSES];
  float duck[MIX_BUSES];
  float fade[MIX_BUSES];
  float character[MIX_CHARACTERS];
  float fade_step[MIX_BUSES];  // 0: not fading
  float fade_target[MIX_BUSES];
  float duck_step;
  float duck_target;
  float duck_level;
  uint32_t duck_mask;
  uint8_t fades_active;
  uint8_t duck_ramp_active;
  uint32_t duck_mode;  // 0..2 ducking, 3 none
  uint8_t ducking;
  uint32_t game_sound_mode;
  uint8_t bus2_link;
  uint8_t buses9_10_link;
};

// The bus a group bit of a duck mask names, 0 for a bit that names none.
uint32_t sound_mix_group_bus(uint32_t group_bit);
// The mix level index of group bus 1..10, -1 for the master or a bus beyond.
int32_t sound_mix_bus_level(uint32_t bus);

// Clears the record and sets bus 0 to 10/11 (master volume 115): 22 for a missing argument.
int sound_mix_create(MixBuses* mix, SoundEngine* engine, float* levels, MusicPlayer* const* music);
// 22 bad argument, the latched error, 129 (latched) a missing music hook, the hook's answer
// (latched unless busy), the engine's answer for bus 0.
int sound_mix_set_bus_gain(MixBuses* mix, uint32_t bus, float gain);
// Option levels 0..11; they stop at the first bus that fails.
int sound_mix_set_volume_a(MixBuses* mix, int32_t level);
int sound_mix_set_volume_b(MixBuses* mix, int32_t level);
int sound_mix_set_volume_c(MixBuses* mix, int32_t level);
int sound_mix_link_bus2(MixBuses* mix, uint32_t flag);
int sound_mix_link_buses9_10(MixBuses* mix, uint32_t flag);
// Mode 0..2 starts a duck (ignored while one is in force), 3 releases it; 22 beyond.
int sound_mix_duck(MixBuses* mix, uint32_t mode, float seconds, float level);
int sound_mix_duck_ramp(MixBuses* mix, uint32_t mask, float level, float seconds);
int sound_mix_set_duck(MixBuses* mix, uint32_t mask, float factor);
// One frame of the duck ramp; nothing while it is not running.
int sound_mix_duck_step(MixBuses* mix);
int sound_mix_set_fade(MixBuses* mix, uint32_t bus, float target, float seconds, uint32_t ramp);
// One frame of every running fade while the fades-active flag is set.
int sound_mix_fade_step(MixBuses* mix);
