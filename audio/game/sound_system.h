// The sound system: the game's one audio state, which every gameplay, front-end, speech,
// music and world sound request works on. One zero-filled record on the heap, owned by its
// audio services; created once by the boot service's sound step in fifteen stages, usable
// while it is its services' live record, not retired, and the services are not retiring.
//
// Engine thread only, except the world borrow forms (posted to the owner thread).
#pragma once

#include <stdint.h>

#include "audio/engine/bank/sound_params.h"
#include "audio/engine/bank/sound_slot.h"
#include "audio/engine/mix_buses.h"
#include "audio/engine/stream/music_library.h"
#include "audio/game/audio_services.h"
#include "audio/game/avalanche_sound.h"
#include "audio/game/game_cue.h"
#include "audio/game/game_music.h"
#include "audio/game/level_sound.h"
#include "audio/game/gameplay_sound.h"
#include "audio/game/music_request.h"
#include "audio/game/object_sound.h"
#include "audio/game/race_sounds.h"
#include "audio/game/rider/rider_sound_state.h"
#include "audio/game/rider/sound_command_ring.h"
#include "audio/game/script_sound.h"
#include "audio/game/sound_config.h"
#include "audio/game/sound_frame.h"
#include "audio/game/sound_frontend.h"
#include "audio/game/sound_gameplay.h"
#include "audio/game/sound_pause.h"
#include "audio/game/sound_request.h"
#include "audio/game/sound_reset.h"
#include "audio/game/speech/announce_run.h"
#include "audio/game/speech/event_end_block.h"
#include "audio/game/speech/race_intro.h"
#include "audio/game/speech/sound_drain.h"
#include "audio/game/speech/speech_channel.h"
#include "audio/game/speech/speech_runtime.h"
#include "audio/game/ui_audio.h"
#include "audio/game/world_bank.h"
#include "game/loop/course_reset.h"

struct FileService;
struct GameDataService;
struct GameModule;
struct GameRandom;
struct HostContext;
struct MusicPlayer;

enum : uint32_t {
  SOUND_SYSTEM_STAGES = 15,
  SOUND_SYSTEM_BANK_SLOTS = 27,
  SOUND_SYSTEM_SPEECH_CHANNELS = 3,
  SOUND_LOADING_BANK_SLOT = 13,
  SOUND_KIND_NONE = 23,
};

#define SOUND_LOADING_BANK_PATH "data/audio/audio.big|data\\audio\\LoadingScreen.bnk"

// The music catalogue and its player; the mix buses read the player through the first field.
struct SoundMusic {
  MusicPlayer* player;
  MusicLibrary library;
  uint32_t loaded;
  int32_t error;
};

// The gameplay sound stop's state.
struct SoundStopAll {
  uint32_t phase;
  uint32_t cursor;
  int32_t first_error;
  int32_t second_error;
};

// A music request block's handle and kind words (23: none).
struct SoundMusicRequest {
  const void* requester;
  int32_t handle[3];
  int32_t kind;
  uint32_t phase;
  int32_t error;
};

struct SoundSystem {
  EventEndBlock event_end;
  SoundStopAll stop_all;
  int32_t mix_group_current;  // -1 none
  int32_t focus_state_mark;   // -1 none
  SoundHostOwner host_owner;  // what the host and the world link hang from
  SoundHost host;             // 27 bank slots
  SoundParams timed_cue_params;
  uint8_t timed_cue_params_present;
  SpeechChannelTable speech_channels;
  uint8_t speech_channels_made;
  SoundWorldLink world_player;
  uint8_t world_player_made;
  uint64_t group_cursor;
  SoundMusic music;
  int32_t menu_music_handle;  // -1 none
  SpeechRuntime speech;
  uint8_t speech_made;
  MixBuses mix;
  float mix_levels[MIX_LEVELS];
  SoundCommandRing command_ring;
  SoundConfig config;
  AudioServices* services;
  RaceSoundQuiesce quiesce;
  uint8_t duck;  // printed by the frame; always 0
  SoundMusicRequest level_request;  // the music request block set up in stage 12
  uint32_t commentary_mode;
  uint32_t results_announce;
  uint32_t slots_held;
  int32_t output_mode;  // 0 mono, 1 stereo, 2 surround
  uint32_t creation_stage;  // the last completed stage, 0..15
  uint32_t speech_phase;
  uint32_t language_phase;
  uint32_t language_change_pending;
  int32_t language_error;
  uint8_t world_ready;
  uint8_t enable_a;
  uint8_t enable_b;
  uint8_t tick_hook_registered;
  uint32_t retired;
  uint32_t frame_executing;
  uint32_t frame_open;
  uint32_t frame_phase;
  float frame_step;
  int32_t latched_error;
  int32_t second_error;
  int32_t world_latched_error;
  int32_t world_second_error;
  uint32_t exiting;
  uint32_t exit_done;
  uint32_t current_request_active;  // a gameplay music request is under way
  CueSlot main_cue;
  CueSlot timed_cue;
  SoundCueState cues;
  float object_event_gain;  // the object events' gain cell
  float spare_gain;         // a further valid gain cell no cue uses
  // Per listener, how far the rider's jump has built toward the crowd's murmur (0..1).
  float crowd_anticipation[2];
  SoundPauseHooks pause;
  UiSoundEvents menu_music;
  SoundRequestHold request_holds[SOUND_REQUEST_HOLDS];
  RiderSoundBlock rider_sounds;  // the rider motion sounds and grunts
  SoundResetBlock reset;         // the kind-by-kind stop of the gameplay sounds
  SoundRumbleBlock avalanche;    // the avalanche rumble and its sound
  GameMusicState music_state;    // the gameplay music's track selection
  MusicRequest music_request;    // the current gameplay music request
  CharTuneBlock char_tune;
  RaceMusicBlock race_music;
  RaceIntroBlock race_intro;
  IntroSpeechBlock intro_speech;
  uint8_t track_announced;   // the intro or the results asked for the track's announcement
  uint32_t race_start_tick;  // the race session's tick when the results began
  SoundFrameBlock frame;     // the sound frame's flash and phase words
  SoundFrontendBlock frontend;  // the front end's sound start and stop
  SoundWorldBanks world_banks;  // the course's world bank in slot 3
  AnnounceState announce;         // the announcement being served and the first-time flags
  EventChoiceBlock event_choice;  // the music change of the next event's choice
  SoundDrainState drain;          // the drain, the stop and the speech shutdown
  ObjectSoundEvents object_events;  // the world objects' sounds, their script hold and failed stop
  struct RegionNodeSet* region_nodes;  // the course's region ambience, null outside a course
  // The course's sound load and unload, and the level sound begin with its tail.
  SoundWorldLoad world_load;
  BeginBlock level_begin;
  TailBlock level_tail;
  // The course script's sequences and object sound, and the script sound handler's words.
  ScriptSoundBlock script_sound;
  // The per-frame gameplay sound update: its marks, the speed loop, the music level, the race
  // music fade-in and the zone fade.
  GameplaySoundBlock gameplay;
};

struct RaceSession;

// What creation takes beside the audio services.
struct SoundSystemCreate {
  HostContext* owner;
  GameModule* module;  // its hook table goes to the device attach
  FileService* file_service;
  GameDataService* game_data;
  GameRandom* random;
  const int32_t* read_priority;  // 1..255
  const void* dsp_settings;
  int32_t output_mode;
};

// The output mode of the options flags' bits 12-13: 1 gives 2, 2 gives 0, others 1.
int32_t sound_output_mode_of(uint32_t option_flags);

// 22 bad arguments, 1 off the owner thread, 16 busy or a staging record, 12 no memory, a
// stage's own code (5 when a reader failed without one). A live record re-attaches its
// timer table only. Nothing is rolled back: a failed record stays in staging.
int sound_system_create(AudioServices* audio, const SoundSystemCreate* args);

// Stage 14 (and the language switch's last phase): the speech runtime's voices over the
// host's parameter stack, the speech channels and the speech system; 12 is tolerated while
// the runtime holds no voice.
int sound_speech_voices_create(SoundSystem* system, const int32_t* read_priority);

// The borrow counters: 22 missing or not the live record, 1 off the owner thread, 16 while
// retiring or retired (borrows only), 132 at all ones; a return at zero gives 22.
int sound_system_borrow_requests(SoundSystem* system);
int sound_system_return_requests(SoundSystem* system);

// A race session's sound borrow count and the services' session borrows move together, under
// the engine lock: +1 (132 when either is at all ones, nothing moves) or -1 (22 when either is
// at zero; the other still drops). 22 without the engine.
int sound_session_borrow_move(SoundSystem* system, RaceSession* race, int32_t delta);
int sound_system_borrow_avalanche(SoundSystem* system);
int sound_system_return_avalanche(SoundSystem* system);
// Under the SoundEngine lock.
int sound_system_borrow_session(SoundSystem* system);
int sound_system_return_session(SoundSystem* system);
// Any thread: posted to the owner; *changed 1 only when the posted call ran and succeeded.
int sound_system_borrow_world(AudioServices* audio, int32_t* changed);
int sound_system_return_world(AudioServices* audio, int32_t* changed);

// Selector 0: 100.0, else 29.997713. 22 null or unlinked, 129 while the tuning is unfilled.
int sound_speech_tuning_get(const SoundSystem* system, uint8_t selector, float* out);

// 1 when the caller runs on the owner thread of the services' context.
int sound_services_on_owner(const AudioServices* audio);

// Lets a test fail a creation stage that has no table of its own: called with the stage's
// number (1..15) before it runs; a non-zero answer is the stage's result. Null: none.
typedef int (*SoundSystemStageFault)(void* context, uint32_t stage);
void sound_system_stage_fault_install(SoundSystemStageFault fault, void* context);

// The device hook stage 11 registers with the record as its argument; the teardown removes it.
int sound_system_tick_hook(void* system);

// The live record of the services (null before creation completes).
SoundSystem* sound_system_live(const AudioServices* audio);
// 1 while the record at hand is its services' live one, not retired, and they are not
// retiring or tearing down.
int sound_system_usable(const SoundSystem* system);
