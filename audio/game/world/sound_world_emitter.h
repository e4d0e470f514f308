// The world sound emitters: each pairs a world object, one of its sound shapes and one
// listener. The game tick refreshes the emitters of every object shape in range; once a
// frame the sound world's walk updates each refreshed one: its trigger is resolved and its
// voice launched, or, once it plays, its volume follows its strength. Emitters of the crowd
// bank join the listener's crowd entry as members instead of playing alone.
//
// Launches and group admissions are resumable over frames and keep their phase, pushed
// parameter frame and latched error in the emitter. Engine thread only.
#pragma once

#include <stdint.h>

#include "audio/game/world/sound_triggers.h"

struct EmitterListenerSet;
struct SoundSystem;
struct SoundSystemOwner;
struct SoundWorld;
struct SoundWorldEmitter;
struct WorldObject;

enum : int32_t {
  SOUND_EMITTER_NO_VOICE = -1,
  SOUND_EMITTER_SILENT = -9999,  // no voice of its own: hook handled, or waiting for a change
  SOUND_EMITTER_CROWD_BANK = 5,
  SOUND_WORLD_MIX_BUS = 7,
};

// The kinds of SOUND_WORLD_LEAF record, each capped on its own.
enum : uint32_t {
  SOUND_LEAF_RECORD_ADMISSION = 0,
  SOUND_LEAF_RECORD_VOICE = 1,
  SOUND_LEAF_RECORD_PHASE = 2,
  SOUND_LEAF_RECORD_GROUP_ADMISSION = 3,
  SOUND_LEAF_RECORD_GROUP_ADD = 4,
  SOUND_LEAF_RECORD_KINDS = 5,
};

// 0; 22 null or negative shape; 16 retiring, busy or the free record still busy; 19 no
// loaded leaf; 28 all 40 records in use or retiring; 132 the source's count is full.
int sound_world_emitter_refresh(SoundWorld* world, WorldObject* object, EmitterListenerSet* source, int32_t shape,
                                int32_t trigger_id, int32_t listener, float strength, uint8_t mode,
                                const float position[3]);
// 0 when the system is its owner's and the caller owns the owner's context; 22, or 1 off it.
int sound_world_system_gate(SoundSystem* s);

// 0 when the emitters that reference the source number exactly the source's count (*count
// is that number); 16 otherwise, busy or during an update walk; 22 null, or a referencing
// emitter neither active nor retiring or without its object; 120 not linked or no leaf.
int sound_world_check_source(SoundWorld* world, SoundSystemOwner* owner, EmitterListenerSet* source,
                             uint64_t* count);
// This frame's step of one emitter: 0 done; 16 not yet or busy; 22, 120, 129; a latched
// error.
int sound_world_emitter_update(SoundSystem* system, SoundWorld* world, SoundWorldEmitter* emitter);
// Resumable launch: 0 launched; 16 not yet; 22 refused admission; a latched error.
int sound_world_event_launch(SoundSystem* system, SoundWorldEmitter* emitter, int32_t bank, int32_t instrument);
// Resumable group admission: 0 done; 16 not yet; 22 refused admission; a latched error.
int sound_world_group_admit(SoundSystem* system, SoundWorldEmitter* emitter, int32_t event);
// 0 released; 16 still busy; 22 not releasable.
int sound_world_emitter_release(SoundWorldEmitter* emitter);

// The SOUND_WORLD_LEAF records dropped past the cap of their kind, the one line per kind
// that reports them (nothing when none were dropped), and the test hook that starts the
// caps over.
uint64_t sound_world_leaf_records_dropped(uint32_t kind);
void sound_world_leaf_records_report(void);
void sound_world_leaf_records_reset(void);
