// The music player: one song of the music library played through a sound sequence. It
// loads the song's sequence file, opens the main and the loop stream on the sequence,
// loads the loop bank, keeps the sequence's volume and low-pass in step with the song and
// passes cues, fades and pauses on. Opening, pausing and retiring are resumable: they keep
// a phase in the player and answer 16 (or report not done) until finished.
//
// Every entry but creation answers 1 off the engine thread and 16 once retirement began.
// Calls returning 1 or 0 clear *out_error first and set it on failure.
#pragma once

#include <stdint.h>

#include "audio/engine/stream/music_library.h"
#include "audio/engine/voice/sound_instance.h"

struct GameRandom;
struct HostContext;
struct SoundSystem;

enum : uint32_t {
  MUSIC_MAIN_BUFFER_BYTES = 0x28000,
  MUSIC_LOOP_BUFFER_BYTES = 432,
  MUSIC_PATH_PREFIX_BYTES = 64,
  MUSIC_MAIN_ID = 0x11000001,
  MUSIC_LOOP_ID = 0x11000002,
  MUSIC_BANK_SLOTS = 27,  // the sound system's numbered bank slots
};

enum : uint32_t { MUSIC_FLAG_SYNCHRONOUS = 0xFF };

struct MusicRetireResult {
  int32_t done;
  int32_t first_error;
  int32_t second_error;
  int32_t code;
};

struct MusicPlayer {
  MusicLibrary* library;
  MusicSongDetail* song;
  void* sequence;
  SoundEngine* engine;
  HostContext* service;
  SoundSystem* system;
  void* main_stream;
  void* loop_stream;
  void* group;
  SoundPlayParams frame;
  uint8_t* main_buffer;
  uint8_t* loop_buffer;
  char path_prefix[MUSIC_PATH_PREFIX_BYTES];
  int32_t main_slot;
  int32_t loop_slot;
  int32_t pending_cue;
  int32_t spare;
  int32_t bank_slot;
  int32_t bank_state;  // 0 none, 1 bank loaded, 2 command delivered
  int32_t fading;
  int32_t volume;      // 0..127
  int32_t lowpass;
  const float* mix_level;
  int32_t attached;
  int32_t volume_follows;
  int32_t muted;
  uint32_t flags;
  int32_t load_requested;
  int32_t loaded;
  int32_t open_phase;
  int32_t cue_from_open;
  int32_t retire_phase;
  int32_t main_stop_sent;
  int32_t loop_stop_sent;
  int32_t bank_phase;
  int32_t busy;
  int32_t pause_phase;  // 0 idle, 1 setting, 2 waiting for the event, 3 failed
  int32_t pause_target;
  int32_t pause_error;
  int32_t recover_state;  // bit 0: event cancelled, bit 1: state set back
  int32_t recover_result;
  int32_t retiring;
  MusicRetireResult retire;
  int32_t open_error;
  int32_t bank_error;
  // Borrows of the player by sequences that resume it (the race intro); -1 is full.
  int32_t borrows;
};

int music_player_create(MusicPlayer** slot, MusicLibrary* library, MusicSongDetail* song, void* sequence,
                        SoundEngine* engine, HostContext* service, SoundSystem* system, const SoundPlayParams* frame,
                        int32_t bank_slot, int32_t volume, uint32_t flags, int32_t* out_error);
int music_player_open_step(MusicPlayer* player, int32_t* out_done, int32_t* out_error);
int music_player_load_bank(MusicPlayer* player, GameRandom* random, int32_t* out_error);
int music_player_sequence_command(MusicPlayer* player, int32_t* out_error);
int music_player_cue(MusicPlayer* player, int32_t cue, int force, int32_t* out_value, int32_t* out_started,
                     int32_t* out_error);
// The fade out of the main stream over `time` milliseconds. *out_result: 1 when the fade
// was taken, 0 when not, or the error negated.
int music_player_fade(MusicPlayer* player, int32_t time, int32_t* out_result);
int music_player_fade_out(MusicPlayer* player, int32_t time, int32_t* out_error);
int music_player_set_paused(MusicPlayer* player, int paused, int32_t* out_error);
// 0 done (*out_result the first error), 16 while not done.
int music_player_pause_recover(MusicPlayer* player, int32_t* out_result);
// 0 done, 16 while in progress, 22 without a slot; the errors in *out.
int music_player_retire(MusicPlayer** slot, MusicRetireResult* out);

// Whether music is active and, when it is, the milliseconds to the next beat of the
// active song. 22 null arguments, 120 a player of another library or engine or without
// sequence or song, 16 while the player retires.
int music_library_beat_remaining(MusicLibrary* library, SoundEngine* engine, int32_t* out_active, float* out_ms);
