// The world audio triggers of "data/config/watrig.adl" and the sound world that holds them:
// a reference-counted leaf with the trigger table, the 40 world sound emitters, up to 200
// admitted world objects plus one focus object, and a one-entry membership cache. Loaded
// once by the boot service's last load step, attached to the sound system's owner, and
// detached and destroyed when the game module retires. Engine thread only.
#pragma once

#include <stdint.h>

#include <atomic>

#include "audio/engine/voice/sound_play.h"
#include "audio/game/world/sound_owner.h"
#include "files/asset_file.h"
#include "host/common/results.h"
#include "host/common/status.h"

struct FileService;
struct GameDataService;
struct GameplayContext;
struct GameRandom;
struct HostContext;
struct ProfileState;
struct RaceSession;
struct SessionState;
struct SoundSlot;
struct SoundSystem;
struct SoundSystemOwner;
struct SoundWorld;
struct SoundWorldLeaf;
struct WorldObject;
struct WorldOwnerRecord;

enum : uint32_t {
  SOUND_WORLD_EMITTERS = 40,
  SOUND_WORLD_ADMITTED_MAX = 200,
  SOUND_TRIGGER_NAME = 32,
  SOUND_TRIGGER_HEADER = 12,
  SOUND_TRIGGER_COMMON = 16,
  SOUND_TRIGGER_COUNT_MAX = 0x7FFFFFFD,
  SOUND_TRIGGER_RIDER_HOOK = 77,  // the trigger id that runs the rider speech hook
  SOUND_TRIGGER_NAMED_BANK = 3,   // the bank slot a kind-3 trigger's named bank loads into
};

enum : uint32_t {
  SOUND_TRIGGER_FIXED = 1,
  SOUND_TRIGGER_WEIGHTED = 2,
  SOUND_TRIGGER_NAMED = 3,
  SOUND_TRIGGER_HOOK = 4,
};

#define SOUND_TRIGGER_PATH "data/config/watrig.adl"

// One trigger definition; the fields its kind does not carry are 0.
struct WorldAudioTrigger {
  uint32_t kind;
  int32_t member;   // condition a: the object must be admitted to the leaf
  int32_t restart;  // condition b: restart on a change of the object's sampled state
  int32_t note;     // condition c: carried into failure records only
  int32_t bank;
  int32_t instrument;  // kind 2: its first instrument
  int32_t instruments[4];
  int32_t weights[4];
  int32_t weight_total;
  char name[SOUND_TRIGGER_NAME];
};

// A position a sound follows; the owner begins with its atomic reference count and destroy
// callback, and whoever keeps the source retains it.
struct SoundPositionSource {
  float x, y, z, w;
  void* owner;
  const float* position;
};

// One sounding pairing of a world object, one of its sound shapes and one listener.
struct SoundWorldEmitter {
  uint8_t active;
  uint8_t restart_latch;
  uint8_t grouped;
  uint8_t restart_pending;
  int32_t handle;  // -1 no voice yet; -9999 no voice of its own
  SoundPositionSource position;
  float sampled_state;
  int32_t bank;
  int32_t instrument;
  int32_t cue_error;
  char cue_name[SOUND_TRIGGER_NAME];
  WorldObject* requested_object;
  void* requested_source;
  WorldObject* object;
  void* source;
  int32_t trigger_id;
  int32_t listener;
  int32_t shape;
  float strength;
  uint8_t mode;
  uint8_t refreshed;
  SoundSlot* monitor;
  int32_t launch_phase;
  int32_t launch_pushed;
  int32_t launch_depth;
  int32_t group_depth;
  int32_t launch_error;
  int32_t launch_volume;
  SoundInstanceList instances;
  int32_t group_phase;
  int32_t group_pushed;
  int32_t retiring;
  int32_t group_error;
  int32_t retire_phase;
  int32_t stopping;
  int32_t group_removing;
  StepResult stop_result;
  StepResult group_result;
  StepResult retire_result;
};

// What a rider contact hands the sound world for the rider speech hook.
struct SoundGameplayRequest {
  GameplayContext* gameplay;
  RaceSession* session;
  ProfileState* profile;
  SessionState* state;
};

struct SoundWorldLeaf {
  std::atomic<uint64_t> references;  // starts at 1: the sound world's own
  void (*destroy)(void* user);
  void* destroy_user;
  AssetFile file;  // the file bytes; decoded bytes replace the loaded ones
  FileService* files;
  WorldAudioTrigger* table;
  uint32_t entry_count;  // N + 2
  SoundWorldEmitter* emitters;  // SOUND_WORLD_EMITTERS, or null when the allocation failed
  WorldObject* admitted[SOUND_WORLD_ADMITTED_MAX];
  int32_t admitted_count;
  WorldObject* focus;
  WorldOwnerRecord* focus_owner;
  const WorldObject* cache_object;
  uint8_t cache_result;
  uint8_t cache_valid;
  int32_t latched_error;  // 12 when the emitter array could not be allocated
  uint32_t loaded;
  uint32_t has_table;
};

struct SoundWorld {
  SoundWorldLeaf* leaf;
  SoundWorldLeaf* pending;
  SoundSystemOwner* owner;
  std::atomic<int32_t> busy;
  int32_t latched_failure;
  int32_t retiring;
  uint32_t retire_cursor;
  SoundWorldLeaf* retire_leaf;
  StepResult retire_result;
  uint32_t update_running;
  uint32_t update_cursor;
  int32_t update_error;  // the first emitter error of the walk under way
};

// One operation on the world at a time: 16 while another holds it.
inline int sound_world_take(SoundWorld* w) { return w->busy.exchange(1, std::memory_order_acquire) ? ZARN_EBUSY : 0; }
inline void sound_world_give(SoundWorld* w) { w->busy.store(0, std::memory_order_release); }

// Loads the trigger table into a new leaf (a missing file: a loaded leaf without a table).
// 0 loaded or already loaded; 22 a missing argument or bad data; 16 retiring, busy or a
// load pending (a failed load stays pending until destroy); 12, 129, 132 or a file error.
int sound_world_load(SoundWorld* world, FileService* files, const int32_t* priority);
// 0; 22 a missing argument; 16 busy or linked elsewhere; 120 no loaded leaf.
int sound_world_attach(SoundWorld* world, SoundSystemOwner* owner);
// 0; 22 a missing argument or not linked to each other; 16 busy, the system busy, or an
// emitter still busy.
int sound_world_detach(SoundWorld* world, SoundSystemOwner* owner);
// Drops the world's own leaf reference (the last holder frees it). 0 (also with no leaf);
// 22 null; 16 busy, attached, retiring or an emitter busy; the file release's error, or 5.
int sound_world_destroy(SoundWorld* world);
// 1 while the world holds a leaf or a pending leaf.
int sound_world_holds(const SoundWorld* world);

int sound_world_trigger_needs_member(const SoundWorldLeaf* leaf, int32_t id, uint8_t* out);
int sound_world_trigger_resolve(const SoundWorldLeaf* leaf, int32_t id, GameRandom* random, int32_t* bank,
                                int32_t* instrument, uint8_t* valid);
// A rider's contact with a world object: admission, the focus object and the trigger's sound.
int sound_world_query_object(SoundWorld* world, SoundSystemOwner* owner, const SoundGameplayRequest* request,
                             WorldObject* object, int32_t id, GameRandom* random, int32_t* bank,
                             int32_t* instrument, uint8_t* valid);
int sound_world_leaf_has_object(SoundWorldLeaf* leaf, const WorldObject* object);
int sound_world_leaf_set_focus(SoundWorldLeaf* leaf, WorldObject* object);
int sound_world_forget_object(SoundWorld* world, const WorldObject* object);
int sound_world_leaf_clear(SoundWorld* world);

// Leaf references, for the holders beside the world (crowd member slots).
int sound_world_leaf_retain(SoundWorldLeaf* leaf);
void sound_world_leaf_release(SoundWorldLeaf* leaf);

// The instrument index 0..3 a weighted trigger picks for a 15-bit draw.
uint32_t sound_trigger_weighted_pick(const WorldAudioTrigger* trigger, uint32_t draw);

// The table parse alone, over decoded bytes: 0 with the table and count (N + 2; null and 0
// when byte 0 is not 0); 22, 12 or 132.
int sound_trigger_table_parse(const uint8_t* data, uint64_t size, WorldAudioTrigger** table, uint32_t* count);
