// Sound streams of a sequence: 24 track slots, each holding a channel track (stream items
// played through one channel of a channel group) or a manual track (bank instruments
// played as detached sound instances), and the id registry that maps a sequence's command
// ids onto instruments. Every operation that touches the engine takes its lock for the
// length of the call; the slot table and the registry belong to the sequence player on the
// engine thread.
//
// Results are 0 or an errno code unless said. Out slots are the track's slot index or a
// negative code: -13 no slot free, -9 no channel opened.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "audio/engine/core/channel_group.h"
#include "audio/engine/voice/sound_instance.h"
#include "audio/engine/voice/sound_play.h"

struct GameRandom;
struct SharedBuffer;

enum : uint32_t {
  SOUND_STREAM_SLOTS = 24,
  SOUND_STREAM_REGISTRY_ENTRIES = 24,
  SOUND_STREAM_NAME_BYTES = 12,
  SOUND_STREAM_TRACKS_MAX = 256,
  SOUND_STREAM_FILE_NAME_MAX = 30,
  SOUND_STREAM_BUFFER_HEADER = 128,
  SOUND_STREAM_SPLIT_HEADER = 288,
  SOUND_STREAM_LOG_CAP = 32,
};

enum : int32_t {
  SOUND_STREAM_NO_SLOT = -13,
  SOUND_STREAM_NO_CHANNEL = -9,
  SOUND_STREAM_NO_BANK_VOICE = -7,
};

// The sound host's banks as the streams see them: the engine, the instance layer and the
// bank the manual tracks play from, and the bank slots (which live above this folder) read
// through `slot_blob`: 1 with the blob index when the slot holds a loaded bank.
struct SoundStreamBank {
  SoundEngine* engine;
  BankBlobTable* blobs;
  SoundInstanceTable* instances;
  const PatchListeners* listeners;
  GameRandom* random;
  int32_t bank_slot;           // the slot whose bank the manual tracks play from
  uint32_t instrument_count;
  void* slots;
  uint64_t slot_count;
  int (*slot_blob)(void* slots, uint64_t index, int32_t* out_blob);
};

struct SoundStreamItem {
  int32_t value;    // what the sequence gave with the item
  int32_t handle;   // -1 none
  int32_t time_ms;  // when last queried
};

struct SoundStreamTrack;

struct SoundStreamSet {
  SoundStreamTrack* slots[SOUND_STREAM_SLOTS];
  SoundStreamBank bank;
  const int32_t* music_enable;  // 0: volume changes are skipped
};

typedef void (*SoundStreamReleaseFn)(void* data);

struct SoundStreamEntry {
  int32_t id;
  int32_t value;     // manual tracks: the instrument index
  int32_t slot;      // -1 free
  void* data;
  int32_t start_ms;
  int32_t used;
};

struct SoundStreamRegistry {
  SoundStreamEntry entries[SOUND_STREAM_REGISTRY_ENTRIES];
  SoundStreamReleaseFn release;
};

struct SoundStreamTrack {
  SoundStreamSet* owner;        // null when unlinked
  void* reserved;
  ChannelGroup* group;          // channel tracks
  SoundPlayParams params;
  SoundStreamItem* items;       // given with the track
  uint64_t capacity;
  uint64_t tracks;              // below 256
  char name[SOUND_STREAM_NAME_BYTES];
  int32_t low;                  // the channel, or the instrument index of a manual track; -1 none
  int32_t second;               // the note of a manual track; -1 none
  int32_t volume_lock;          // -1 none
  int32_t handle;
  int32_t release_channel;      // -1 none
  int32_t slot;                 // -1 unlinked
  uint8_t send;
  uint8_t gain;
  SharedBuffer* memory;         // released on unlink
  uint64_t memory_base;
  uint64_t memory_count;
  uint16_t saved_pitch;
  int32_t current_id;
  int32_t elapsed_ms;
  int32_t remaining_ms;
  int64_t total;
  int64_t queued_ms;
  int32_t volume;
  uint8_t ended;
  uint8_t manual;
  uint8_t refresh;
  uint8_t track_count;
};

struct SoundBankEntryInfo {
  int32_t length;  // samples
  int32_t rate;    // Hz; -8 in both when the slot, blob or entry is absent
  int32_t error;
};

int sound_stream_track_alloc(SoundStreamSet* set, SoundStreamTrack* track, const char* name,
                             const SoundPlayParams* params, uint64_t tracks, int32_t* out_slot);
int sound_stream_track_open_channel(SoundStreamSet* set, SoundStreamTrack* track, ChannelGroup* group,
                                    const char* name, const SoundPlayParams* params, uint64_t tracks,
                                    uint32_t channel_value, void* buffer, uint64_t size, int32_t* out_slot);
int sound_stream_track_open_manual(SoundStreamSet* set, SoundStreamTrack* track, const char* name,
                                   const SoundPlayParams* params, uint64_t tracks, int32_t* out_slot);

void sound_stream_registry_init(SoundStreamRegistry* registry);
void sound_stream_registry_set_release(SoundStreamRegistry* registry);
// The value, or -13 when no entry is free.
int32_t sound_stream_registry_set(SoundStreamRegistry* registry, int32_t slot, int32_t id, int32_t value);

int sound_stream_set_check_idle(SoundStreamSet* set, SoundStreamRegistry* registry);
void sound_stream_track_unlink(SoundStreamSet* set, SoundStreamTrack* track);
int sound_stream_track_close(SoundStreamSet* set, SoundStreamRegistry* registry, int32_t slot);
int sound_stream_track_release(SoundStreamSet* set, int32_t slot, ChannelReleaseResult* record, int32_t* out_done);

int sound_stream_track_play_instrument(SoundStreamTrack* track, SoundStreamRegistry* registry,
                                       const SoundStreamBank* host, int64_t clock, int64_t tick_rate,
                                       uint32_t packed_id, int32_t offset, int32_t value, int32_t* out_handle);
int sound_stream_track_queue_file(SoundStreamTrack* track, const char* path, uint64_t start, int32_t hold,
                                  int32_t value, int restart, int32_t* out_id);
int sound_stream_track_queue_memory(SoundStreamTrack* track, uint64_t index, int32_t hold, int32_t value,
                                    int restart, int32_t* out_id);
int sound_stream_track_stop(SoundStreamTrack* track, SoundEngine* engine, int32_t* out_stopped);
int sound_stream_track_set_paused(SoundStreamTrack* track, SoundEngine* engine, int paused, int32_t* out_done);
int sound_stream_track_set_volume(SoundStreamTrack* track, SoundEngine* engine, int32_t volume, int32_t* out_code);
int sound_stream_track_set_gain(SoundStreamTrack* track, SoundEngine* engine, int32_t gain, int32_t* out_code);
int sound_stream_track_set_send(SoundStreamTrack* track, SoundEngine* engine, int32_t selector, int32_t send,
                                int32_t* out_code);

int sound_stream_set_refresh(SoundStreamSet* set, SoundEngine* engine);
void sound_stream_set_invalidate(SoundStreamSet* set, SoundEngine* engine);
int sound_stream_track_query(SoundStreamTrack* track, SoundEngine* engine, int32_t* out_elapsed,
                             int32_t* out_remaining);

// Tick count / tick rate x 1000, truncated (0 for a rate of 0 or less).
int32_t sound_stream_ticks_to_ms(int64_t clock, int64_t tick_rate);
int sound_stream_name(int32_t flags, const char* path, char out[SOUND_STREAM_NAME_BYTES]);
int sound_stream_buffer_tracks(void* buffer, uint64_t size, uint64_t tracks, void** out_start, uint64_t* out_rest);

// Remaining play time of a bank sound in hundredths of a second in the low 32 bits, an
// error in the high 32 bits.
uint64_t sound_engine_voice_remaining(SoundEngine* engine, int32_t handle);
uint64_t sound_engine_voice_volume(SoundEngine* engine, int32_t handle);

// The sample count and rate of an entry of a loaded slot's bank, under the engine lock.
int sound_bank_entry_query(SoundBankEntryInfo* out, const SoundStreamBank* bank, int32_t slot, uint32_t entry);

// The failure lines of refreshes and queries repeat with every refresh of a failing track:
// each kind prints 32 lines, then counts. The report prints one line per kind with the
// count of lines dropped (nothing when none were).
void sound_stream_log_report(void);
// Test hook: the failure line caps start over.
void sound_stream_log_reset(void);
