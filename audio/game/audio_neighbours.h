// What the sound system reaches beside and above itself through tables of operations: the
// speech system (the speech configuration, requests and line selection), the speech voices
// of the speech runtime, and the sound world (its update and leaves); the replay manager's
// playback position; the UI framework's screens and the loading picture's sound.
//
// The product installs the entries whose owners exist; until then every entry of the
// *_unbuilt() tables answers 129 (unsupported), an out pointer cleared. Tests install
// scripted tables of their own.
#pragma once

#include <stdint.h>

struct ChannelGroup;
struct FileService;
struct GameRandom;
struct HostContext;
struct MidxSequenceSet;
struct SoundParams;
struct SoundWorld;
struct SoundWorldLeaf;
struct SpeechChannelTable;
struct SpeechRuntime;
struct SpeechStepResult;
struct SpeechSystem;  // the speech configuration, requests and line selection
struct SpeechSystemWords;
struct SpeechVoice;
struct StepResult;

// The speech archive list and the speech bank entries the speech system reads its lines
// from; they belong to the audio services and live as long as one speech system.
struct SpeechArchiveList;

enum : uint32_t {
  SPEECH_REQUEST_WORDS_MAX = 19,  // a request of 20 words or more is refused (22)
};

struct AudioDataOps {
  void* context;

  // ---- the speech system ----
  // Creates the speech system into an empty slot with the owner context, the archive list
  // and the game's random generator.
  int (*speech_system_create)(void* context, SpeechSystem** slot, HostContext* owner, SpeechArchiveList* archives,
                              GameRandom* random);
  // Loads the speech configuration of a created speech system for the runtime's voices.
  int (*speech_system_config_load)(void* context, SpeechSystem* speech, SpeechArchiveList* archives,
                                   FileService* files, const int32_t* read_priority);
  // Frees the speech system that create made, once the retirement has released its state,
  // and clears the slot; 0 also for an empty slot.
  int (*speech_system_free)(void* context, SpeechSystem** slot);
  // 1 while the speech system has work in flight; the retirement waits.
  int (*speech_system_busy)(void* context, SpeechSystem* speech);
  // 1 while it holds loaded tables, requests or a selection.
  int (*speech_system_holds)(void* context, SpeechSystem* speech);
  // The scheduling and dispatch words the speech runtime reads; *out null when none.
  int (*speech_system_words)(void* context, SpeechSystem* speech, const SpeechSystemWords** out);
  // Releases the event table (16 while busy).
  int (*speech_events_release)(void* context, SpeechSystem* speech);
  // Resets the 16 request slots and the selection state (16 while busy).
  int (*speech_requests_reset)(void* context, SpeechSystem* speech);
  // Releases the 8 speech bank entries of the archive list.
  int (*speech_banks_release)(void* context, SpeechArchiveList* archives);
  // Frees the speech archive list (16 while an archive in it is still open).
  int (*speech_archives_free)(void* context, SpeechArchiveList* archives);

  // Reads "data/config/speech.inf" into the front part of a voice and opens its archives
  // on the voice's channel; 16 while a load runs.
  int (*speech_config_load)(void* context, SpeechVoice* voice, FileService* files, const int32_t* read_priority,
                            SpeechChannelTable* channels, int32_t channel, SpeechArchiveList* archives,
                            uint32_t flags);
  // Stops the configuration work of a voice.
  int (*speech_config_stop)(void* context, SpeechVoice* voice);
  // One step of the release of a voice's configuration.
  int (*speech_config_release)(void* context, SpeechVoice* voice, StepResult* out);
  // The stored name of a bank of the voice's configuration: 16 busy, 34 for a bank it lacks.
  int (*speech_bank_name)(void* context, SpeechVoice* voice, int32_t bank, const char** out_name);
  // Queues a request: word 0 the event code, then its parameters (count below 20). 22 for
  // bad arguments; 0 with *queued 0 for an event not in the table or no free slot.
  int (*speech_event_request)(void* context, SpeechSystem* speech, const int32_t* words, uint32_t count,
                              int32_t* queued);
  // Releases the current selection (16 while busy, 22 on null).
  int (*speech_selection_reset)(void* context, SpeechSystem* speech);
  // Clears the 16 pending slots and the line table, held voice -1 (16 while busy).
  int (*speech_system_clear)(void* context, SpeechSystem* speech);
  int (*speech_slots_release)(void* context, SpeechSystem* speech);
  // 16 while a group is still referenced.
  int (*speech_groups_free)(void* context, SpeechSystem* speech);
  // Prefetches the next line group for a voice (16 while busy).
  int (*speech_prefetch)(void* context, SpeechSystem* speech, SpeechVoice* voice, int32_t* prefetched);
  // Plays the prefetched lines of a voice through the runtime's line launch.
  int (*speech_play)(void* context, SpeechSystem* speech, SpeechRuntime* runtime, SpeechVoice* voice,
                     int32_t* played);

  // ---- the speech runtime's voices ----
  // Creates the runtime's voices over the parameter stack, the speech channels, the channel
  // group and the speech system; 12 without memory (tolerated while no voice was made).
  int (*speech_voices_create)(void* context, SpeechRuntime* runtime, SoundParams* params,
                              SpeechChannelTable* channels, ChannelGroup* group, FileService* files,
                              const int32_t* read_priority, SpeechSystem* speech, const float* duck);
  // 1 while the runtime holds voices.
  int (*speech_voices_held)(void* context, SpeechRuntime* runtime);
  // Resumable stop of every speech voice; *out as the caller's second word.
  int (*speech_voices_stop)(void* context, SpeechRuntime* runtime, int32_t* out, SpeechStepResult* result);
  // Resumable release of the speech voices.
  int (*speech_voices_release)(void* context, SpeechRuntime* runtime, SpeechStepResult* result);

  // ---- the sound world ----
  // Non-zero on failure.
  int (*sound_world_update)(void* context, SoundWorld* world, uint8_t sounds_paused);
  int (*sound_world_leaf_group_update)(void* context, SoundWorld* world, uint32_t group);
  int (*sound_world_leaf_group_finish)(void* context, SoundWorld* world, StepResult* out);
  int (*sound_world_leaf_retire)(void* context, SoundWorld* world, StepResult* out);
  // 16 while busy, 19 when empty.
  int (*sound_world_leaf_clear)(void* context, SoundWorldLeaf* leaf);
  int (*sound_world_leaf_cue_finish)(void* context, SoundWorldLeaf* leaf, int32_t player, StepResult* out);
  // 1 retained, 0 not (null, retiring, unloaded or full).
  int (*midx_set_retain)(void* context, MidxSequenceSet* set);
  // 22 when the count is already 0 or the set is null.
  int (*midx_set_release)(void* context, MidxSequenceSet* set);
};

// The replay manager's playback as the start gate and results sounds read it.
struct AudioReplayOps {
  void* context;
  // The play position in ticks, the end position and the live byte of the replay playing.
  int (*replay_play_position)(void* context, int32_t* position);
  int (*replay_play_end)(void* context, int32_t* end);
  int (*replay_live)(void* context, uint8_t* live);
};

struct UiScreen;

// The UI framework as the front-end audio reaches it.
struct AudioUiOps {
  void* context;
  // The screen of that name in the current gameplay's UI, and its command slot (-1 when
  // the screen has no command handler). A missing screen is not an error.
  int (*ui_screen_find)(void* context, const char* name, UiScreen** screen, int32_t* command_slot);
  // The loading picture's sound: loads (and unloads) its bank.
  int (*loading_sound_load)(void* context, int32_t picture, int32_t* handle);
  int (*loading_sound_unload)(void* context, int32_t handle);
  // A command to a screen found above: 0 when its handler took it, else its error (5 without one).
  int (*ui_screen_command)(void* context, UiScreen* screen, uint32_t command, uint32_t argument);
};

// The tables in use; never null.
const AudioDataOps* audio_data_ops(void);
const AudioReplayOps* audio_replay_ops(void);
const AudioUiOps* audio_ui_ops(void);
// Install a table (null: the unbuilt one) and return the one replaced.
const AudioDataOps* audio_data_ops_install(const AudioDataOps* table);
const AudioReplayOps* audio_replay_ops_install(const AudioReplayOps* table);
const AudioUiOps* audio_ui_ops_install(const AudioUiOps* table);
// The stand-ins: every entry answers 129.
const AudioDataOps* audio_data_ops_unbuilt(void);
const AudioReplayOps* audio_replay_ops_unbuilt(void);
const AudioUiOps* audio_ui_ops_unbuilt(void);
