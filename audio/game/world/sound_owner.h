// The record that owns the sound system, as the sound world reads and links it, and what
// the sound world needs of the sound system behind it.
#pragma once

#include <stdint.h>

struct GameDataService;
struct GameRandom;
struct HostContext;
struct SoundGameplayRequest;
struct SoundSystem;
struct SoundSystemOwner;
struct SoundWorld;

// What the sound world needs of the sound system behind its owner; the sound system fills
// it. A null table or entry: never busy, and the rider hook is unsupported (129).
struct SoundOwnerHooks {
  // 1 while the sound system reports one of its four busy states.
  int (*busy)(const SoundSystemOwner* owner);
  // The rider speech trigger hook for listener 1, its handled flag dropped: a status.
  int (*speech_trigger_first)(SoundSystemOwner* owner, const SoundGameplayRequest* request);
  // The rider speech trigger hook for one listener: a status, with *handled 1 when it asked
  // for the rider's cue or had nothing to do. Null: unsupported (129).
  int (*speech_trigger)(SoundSystemOwner* owner, const SoundGameplayRequest* request, int32_t listener,
                        int32_t* handled);
};

// The record that owns the sound system, as the sound world reads and links it.
struct SoundSystemOwner {
  SoundSystem* system;
  HostContext* context;
  GameRandom* random;
  GameDataService* game_data;
  SoundWorld* world;  // set by sound_world_attach
  const SoundOwnerHooks* hooks;
  void* hook_data;
};

