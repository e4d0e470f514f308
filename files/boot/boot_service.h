// BootService: the resources that live as long as the game module, brought up behind the
// first loading screen and taken down again when the module retires.
//
// The game module creates the service on the engine thread. The first loading screen runs
// boot_service_start from its SourceWorker job: the game archives and the script package
// read queue, the script host and its native handlers, the animation and sound bank slot
// tables, the input maps, the fonts, the game data, the screen and language settings, the
// sound system with its mix settings, and the world sound triggers, in that order. Work
// on the renderer, the texts or the sound system runs on the renderer's owner thread.
//
// Retirement is three resumable steps on the engine thread (release, unmount the archives,
// unmount the audio archives), then destroy. Each step answers 1 off the engine thread and
// 16 while the sound system is lent out or the worker still runs a job, and is done at once
// when it already finished. A start that failed leaves the service in place; retirement
// takes down whatever was brought up.
//
// Two calling styles: boolean entries return 1 done / 0 not done or failed with the error
// through the last parameter (cleared first); status entries return 0 or an error code.
#pragma once

#include <stdint.h>

#include "files/archive_set.h"
#include "files/boot/boot_neighbours.h"
#include "files/read_queue.h"
#include "host/services/source_worker.h"

enum : uint32_t {
  BOOT_ANIM_SLOTS = 240,
  BOOT_SOUND_SLOTS = 10,
  BOOT_SCRIPT_REGISTRY_SLOTS = 20,
};

enum : int32_t {
  BOOT_ANIM_FIRST_ID = 10,
  BOOT_SOUND_FIRST_ID = 16,
};

// The sound objects the game module hands over: the audio services and the world are required.
struct BootSoundObjects {
  AudioServices* system;
  void* others[3];
  SoundWorld* world;
};

struct BootService {
  EngineBridgeHost* bridge_host;
  ModuleServices* services;
  FileService* file_service;
  int32_t* read_priority;
  AnimManager* animation;
  BootSoundObjects sound;
  GameDataService* game_data;
  ArchiveSet archives;
  MountedArchive* archive_slots[ARCHIVE_SET_SLOTS];
  ScriptHost* script_host;
  ScriptHandlers* handlers;
  AsyncReadQueue read_queue;
  AnimBankSlots* anim_slots;
  SoundBankSlots* sound_slots;
  int32_t slot_count;
  int32_t start_begun;
  int32_t mount_begun;
  int32_t sound_borrowed;
  int32_t retiring;
  int32_t released;
  int32_t archives_unmounted;
  int32_t audio_unmounted;
  int32_t script_host_attached;
  int32_t started;
  int32_t game_data_ready;
  int32_t detach_begun;
  int32_t master_released;
  int32_t animation_released;
  int32_t first_step_error;
  int32_t first_release_error;
};

struct BootResult {
  int32_t released;
  int32_t first_step_error;
  int32_t first_release_error;
};

// Engine thread: creates the service into an empty slot. 0 with 22 for a missing or
// inconsistent argument (a filled slot; a file service or read priority other than the
// module services'; module services without a draw context or whose input is bound to
// another bridge host), 12 when memory runs out.
int boot_service_create(BootService** slot, EngineBridgeHost* bridge_host, ModuleServices* services,
                        FileService* file_service, int32_t* read_priority, AnimManager* animation,
                        const BootSoundObjects* sound, GameDataService* game_data, int32_t* error);
// From the worker's current job, once: 16 while retiring, 1 from any other job, 103 when
// a start has begun before (also after a failed one).
int boot_service_start(BootService* service, SourceJob* job, int32_t* error);
// The archives, the read queue, the script host and the slot tables. 16 while retiring,
// 103 when it ran before.
int boot_service_mount(BootService* service, int32_t* error);
// The screen format and offsets, and the text language, of the game options (on the
// renderer's owner thread). 22 without draw context or game data.
int game_options_apply_display(ModuleServices* services, int32_t* error);
int game_options_apply_language(ModuleServices* services, int32_t* error);
// Loads the world sound triggers and attaches them to the sound system.
int boot_service_world_sound_start(BootService* service, int32_t* error);

// Null before the mount made them and once retirement has begun.
ScriptHost* boot_service_script_master(const BootService* service);
AnimBankSlots* boot_service_anim_slots(const BootService* service);
SoundBankSlots* boot_service_sound_slots(const BootService* service);

// Status style, engine thread. Lends the sound system for exclusive use: 22 when the
// service is not the one the current game module is bound to, 16 while retiring, released,
// lent out or while the system is busy, 120 without animation slots, loaded game data or a
// live sound system record.
int boot_service_borrow_sound(BootService* service, AudioServices** audio, SoundSystem** runtime);
// 22 when not lent out or off the engine thread.
int boot_service_return_sound(BootService* service);

// The three retirement steps (boolean, resumable).
int boot_service_release(BootService* service, int32_t* error);
int boot_service_unmount_archives(BootService* service, int32_t* error);
int boot_service_unmount_audio(BootService* service, int32_t* error);
// Status style: one pass of the release step. The first release error once released,
// else the step's error, else 16.
int boot_service_retire(BootService* service, BootResult* result);
// The first release error, else the archives' error.
int32_t boot_service_error(const BootService* service);
// Engine thread, after all three steps: frees the service and clears the slot; 16 before.
int boot_service_destroy(BootService** slot, int32_t* error);
