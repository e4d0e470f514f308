// The audio services: the record inside the game object that holds the sound device chain,
// the live and the staging sound system, the speech system, and the borrow counters and
// retirement flags of everything audio. One per game object; the sound system hangs from it.
//
// Engine thread (the owner of `context`), except the world borrow forms, which post
// themselves to that thread.
#pragma once

#include <stdint.h>

#include "audio/engine/core/sound_device.h"
#include "audio/game/world/sound_owner.h"

struct DrawContext;
struct GameDataService;
struct GameRandom;
struct GameRenderer;
struct HostContext;
struct MusicLibrary;
struct SoundSystem;
struct SoundWorld;
struct SoundWorldLink;
struct SpeechArchiveList;
struct SpeechRuntime;
struct SpeechSystem;

enum : uint32_t {
  AUDIO_BORROWS_FULL = 0xFFFFFFFFu,  // a borrow counter at all ones takes no more (132)
  SPEECH_TUNING_CURVE = 5,
};

// Filled once by the first creation call and never changed.
struct SpeechTuning {
  float near_level;        // 100.0: sound_speech_tuning_get with selector 0
  float far_level;         // 29.997713: selector non-zero
  float runtime_decay;     // 0.9999025, for the speech runtime
  float runtime_floor;     // 0.6499994, for the speech runtime
  float curve_distance[SPEECH_TUNING_CURVE];  // world-object contact sound distances
  float curve_value[SPEECH_TUNING_CURVE];     // and their levels
  uint32_t filled;
};

// What the front-end sound links of the audio services hold (the tick thread, the sound
// sequencer record, the sound stream set); their users own the types.
struct AudioFrontendLinks {
  void* tick_thread;
  void* sequencer;
  void* streams;
  uint8_t tick_thread_ready;
  uint8_t sequencer_ready;
  uint8_t streams_ready;
};

struct AudioServices {
  // First, so that the services are the owner record the sound world links to.
  SoundSystemOwner world_owner;
  HostContext* context;  // given at attach time; null until attached
  SoundDevice device;    // the device chain: DSP, channel group, blobs, hooks, output, engine, mix thread
  SoundWorld* sound_world;
  SoundSystem* sound_system;          // the live one; null until creation completes
  SoundSystem* staging_sound_system;  // under construction, or a failed construction
  int32_t request_count;              // sound requests in flight
  uint32_t tearing_down;
  uint32_t retiring;
  uint32_t creating;
  uint32_t request_borrows;
  uint32_t world_borrows;
  uint32_t avalanche_borrows;
  uint32_t session_borrows;  // under the SoundEngine lock
  int32_t retire_second_error;
  int32_t retire_error;
  SpeechSystem* speech_system;
  SpeechArchiveList* speech_archives;
  GameDataService* game_data;
  GameRandom* random;
  HostContext* owner_context;
  GameRenderer* renderer;
  DrawContext* draw;  // the renderer's owner link, through which other threads post calls
  AudioFrontendLinks frontend;
  // What the creation registers here of the live record.
  SoundWorldLink* world_player;
  MusicLibrary* music;  // the music catalogue
  SpeechRuntime* speech_runtime;
  SpeechTuning speech_tuning;
  uint32_t boot_borrowed;  // lent by the boot service to the current game module
};
