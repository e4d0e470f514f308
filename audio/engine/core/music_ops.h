// What the music player reaches above this folder: the sequence player (its sequences,
// their streams, cues, fades and pauses), the bank slot loader and the sound system that
// owns the player. Until the product installs them, every entry of the unbuilt table
// answers 129.
#pragma once

#include <stdint.h>

struct FileService;
struct MusicPlayer;
struct SoundPlayParams;
struct SoundSystem;

struct SoundMusicOps {
  void* context;
  // *out_slot 0 or more when the sequence took the data.
  int (*sequence_load)(void* context, void* sequence, const uint8_t* data, uint64_t size, int32_t* out_slot);
  // 1 when taken (*out_slot then the stream's slot, else -18 or -13); 0 with *out_error.
  int (*sequence_open_stream)(void* context, void* sequence, void** out_stream, uint32_t id, const char* path,
                              int32_t value, const SoundPlayParams* frame, uint32_t tracks, int32_t second_value,
                              void* buffer, uint64_t size, int32_t* out_slot, int32_t* out_error);
  // 0 when closed (*stream and *slot cleared); 16 while the stream's slot is still bound.
  int (*sequence_close_stream)(void* context, void* sequence, void** stream, int32_t* slot);
  int (*sequence_cue)(void* context, void* sequence, int32_t cue, int32_t* out_value);
  // *delivered 1 once the sequence passed the command on.
  int (*sequence_command)(void* context, void* sequence, uint32_t id, int32_t bank_slot, int32_t* delivered);
  // The fade of the target's stream over `time` milliseconds.
  int (*sequence_event_time)(void* context, void* sequence, uint32_t id, int32_t time, int32_t* taken);
  int (*sequence_position)(void* context, void* sequence, float* out_ms);
  int (*sequence_set_lowpass)(void* context, void* sequence, int32_t lowpass);
  int (*sequence_set_volume)(void* context, void* sequence, float volume);
  // *taken 0: not yet (the caller retries).
  int (*sequence_set_paused)(void* context, void* sequence, int32_t paused, int32_t* taken);
  int (*sequence_pause_event)(void* context, void* sequence, uint32_t id, int32_t paused, int32_t* done);
  int (*sequence_cancel_pause)(void* context, void* sequence, int32_t* done);
  int (*sequence_stop_id)(void* context, void* sequence, uint32_t id);
  int (*bank_slot_load)(void* context, SoundSystem* system, int32_t slot, const char* path, FileService* files,
                        int32_t priority, int32_t* loaded);
  // Cancels the slot's load and unloads it; *done once the slot is empty.
  int (*bank_slot_retire)(void* context, SoundSystem* system, int32_t slot, int32_t* done);
  // The top frame of the system's parameter stack and its depth (-1 when empty).
  int (*system_top_frame)(void* context, SoundSystem* system, SoundPlayParams** out_frame, int32_t* out_depth);
  // The parameter stack's volume scaling of its top frame.
  int (*system_scale_volume)(void* context, SoundSystem* system, float factor);
  // The mix level of a stack depth; null when there is none.
  int (*system_mix_level)(void* context, SoundSystem* system, int32_t depth, const float** out_level);
  // *uses 1 while the player is the system's current or pending music held anywhere but in
  // slot, the one it is being retired from (the system's own slot gives it up).
  int (*system_uses_player)(void* context, SoundSystem* system, const MusicPlayer* player, MusicPlayer* const* slot,
                            int32_t* uses);
};

const SoundMusicOps* sound_music_ops_unbuilt(void);
// Installs the table (null: the unbuilt one) and returns what was installed before.
const SoundMusicOps* sound_music_ops_install(const SoundMusicOps* ops);
const SoundMusicOps* sound_music_ops(void);
