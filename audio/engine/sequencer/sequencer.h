// The sound sequencer: up to four loaded sequence banks, each with up to 24 tracks, one per
// stream slot. A track plays its bank's segments on one stream of the sequencer's stream
// set: streamed audio on a channel of the channel group, or bank instruments. Clients name
// banks and tracks with a target word: bits 0-23 the stream slots, 24-27 the bank kinds,
// 28-31 the bank instances.
//
// The sequencer belongs to the engine thread (the tick thread's host context owner) and
// works under the sound engine lock. While a bank is being dispatched, a track closes or a
// pause claim is taken, `dispatch_mask` is set and most calls refuse to start; while the
// periodic refresh runs, `refreshing` is set.
//
// Calls marked bool return 1 for done and 0 for failure with the error written to their out
// parameter; the others return 0 or an errno code.
#pragma once

#include <stdint.h>

#include "audio/engine/core/mix_thread.h"
#include "audio/engine/core/sound_stream.h"
#include "audio/engine/sequencer/sequence_bank.h"

struct HostContext;
struct SequenceStreamOps;
struct TickThread;

enum : uint32_t {
  SEQUENCER_BANKS = 4,
  SEQUENCER_CLAIMS = 96,
  SEQUENCER_HISTORY_MAX = 256,  // history sizes at or above are refused with 132
  SEQUENCER_NOTIFY_PERIOD = 5,   // ticks
  SEQUENCER_NOTIFY_DELAY = 100,  // ticks before the first notification
  SEQUENCER_MUSIC_TARGET = 0x11000001u,
  SEQUENCER_MUSIC_BANK = 0x11000000u,
  SEQUENCER_PITCH_UNITY = 4096,
};

enum : int32_t {
  SEQUENCER_NO_TARGET = -8,
  SEQUENCER_FULL = -13,
  SEQUENCER_BUSY = -18,
  SEQUENCER_DEFERRED = -9999,
};

// A stream set that one sequencer owns once bound.
struct SoundStreamSetHolder {
  SoundStreamSet set;
  const void* owner;
};

struct SequenceRamp {
  uint32_t start;
  uint8_t start_value;
  int8_t curve;  // -1 inactive
  uint8_t end_value;
  uint8_t pad;
};

// What a track keeps of its play: saved before an advance and put back when it fails.
struct SequencePlayState {
  int16_t segment;  // -1 none
  SequenceRamp ramps[SEQUENCE_RAMPS];  // volume, send, level
  int8_t volume;             // the volume target, 127 at open, -1 after a volume ramp
  uint8_t volume_percent;    // 0..100
  uint8_t paused;
  uint8_t short_lead;        // lead below 50 ms: refreshed by the mix tick
  const SegmentInfo* section;
  uint16_t lead;             // ms
  uint32_t flags;            // bits 4-8 repeat counter, 14-18 history size, 19-23 next history entry
  uint32_t pending_start;
  uint32_t beat_length;
  uint32_t bar_length;
  uint32_t scheduled_start;
  uint32_t deferred_until;
  int32_t started_id;        // -1 none
  int16_t loop_segment;      // -1 none
  uint8_t loop_counter;
  uint8_t parameter;
  uint8_t previous_parameter;
};

struct SequenceHistory {
  int16_t segment;
  uint32_t length;
  int32_t start_position;
  int32_t started_id;
};

struct SequencePendingStart {
  int32_t active;
  int32_t id;
  int16_t segment;
  uint32_t length;
  int32_t start_position;
};

struct SequenceStatus {
  int32_t done;
  int32_t first_error;
  int32_t second_error;
  int32_t flag;
};

struct SequenceTrack {
  SoundStreamSet* stream_table;
  SoundEngine* engine;
  int32_t stream_index;  // -1 until opened
  SequencePlayState play;
  SequenceTrack** owner_slot;
  SoundStreamTrack stream;
  SequenceHistory* history;  // history size records
  SoundStreamItem* items;    // the stream's item list, lent to an instrument stream
  uint32_t history_size;
  char* name;                // the stream's data path
  uint8_t stop_requested;
  int32_t current_command;
  QueueInstance* current_queue;
  SequencePlayState backup;
  SequencePendingStart pending;
  void* buffer;
  uint64_t buffer_size;
  uint32_t bank;  // 0..3, 4 when the bank has gone
  uint32_t slot;  // 0..23
  uint32_t registered;
  uint32_t claim_count;
  SequenceStatus close_status;
};

struct SequencePauseClaim {
  SequenceTrack* track;
  int32_t pitch;   // the stream's pitch
  int16_t value;   // the pitch the stream keeps for a resume
  uint8_t paused;  // the track's paused byte
  uint8_t visited;
};

typedef void (*SequenceSegmentFn)(void* data, uint32_t bank_targets, int32_t segment);
typedef void (*SequenceRetireFn)(void* data, QueueInstance* instance, int32_t reason);

struct SoundSequencer {
  TickThread* tick_thread;
  uint32_t tick_rate;
  SequenceBank banks[SEQUENCER_BANKS];
  uint32_t dispatch_mask;
  uint8_t paused;
  SequenceBank* dispatch_bank;
  uint8_t enabled;
  SequenceSegmentFn segment_callback;
  SequenceRetireFn retire_callback;
  void* callback_data;
  SoundEngine* engine;
  ChannelGroup* channels;
  MixThreadControl* mix;
  SoundStreamSetHolder* streams;
  SoundStreamRegistry* instrument_map;
  uint32_t tick_registered;
  uint32_t notify_registered;
  uint32_t refreshing;
  uint32_t now;
  uint32_t last_sync_start;
  uint8_t refresh_kind;
  SequencePauseClaim claims[SEQUENCER_CLAIMS];
  const void* claim_owner;
  uint32_t claim_target;
  uint8_t claim_value;
  uint8_t claim_saved_paused;
  uint32_t claim_count;
  uint32_t claim_cursor;
  uint8_t claim_active;
  uint8_t claim_undoing;
  int32_t claim_error;
  const SequenceStreamOps* stream_ops;  // null: the stream set's own calls
};

struct SequenceResult {
  int32_t done;
  int32_t error;
  int32_t second_error;
};

// The four matching rules of a target word against a bank's bits.
int sound_sequence_target_matches(uint32_t target, uint32_t bank_targets);  // a common kind and instance bit
int sound_sequence_target_exact(uint32_t target, uint32_t bank_targets);    // bank bits equal
int sound_sequence_target_covers(uint32_t target, uint32_t bank_targets);   // bank bits a superset
// The first loaded bank whose bits include 0x11000000, or null.
SequenceBank* sound_sequencer_music_bank(SoundSequencer* sequencer);

// The clock: truncate(tick count / tick rate x 1000) in single precision.
uint32_t sound_sequencer_clock(const SoundSequencer* sequencer);

// The volume percent new tracks start with, one for the process.
int8_t sound_sequencer_default_percent(void);

// A zero-filled enabled sequencer over the tick thread into an empty slot; bool (22, 12).
int sound_sequencer_create(SoundSequencer** slot, TickThread* tick_thread, int32_t* out_error);
// 22 unless all are given and the group and mix control belong to the engine (and the
// control's instance table is the engine's); 1 off the owner thread; 16 when bound before or
// the holder is another sequencer's.
int sound_sequencer_bind(SoundSequencer* sequencer, SoundEngine* engine, ChannelGroup* channels,
                         MixThreadControl* mix, SoundStreamSetHolder* streams, SoundStreamRegistry* instrument_map);

// Caller holds the engine lock. bool. *out_kind: the bank's kind, -1 when the bytes are not
// a sequence bank or no slot is free, -18 while a dispatch runs. 22 null arguments, 12 when
// an allocation fails (nothing stays allocated).
int sound_sequencer_load_bank(SoundSequencer* sequencer, const uint8_t* bytes, uint64_t size, int32_t* out_kind,
                              int32_t* out_error);

// bool. Opens the track of the target's lowest stream bit on the first bank with exactly the
// target's bank bits; without either, done with nothing opened. *out_stream_id: -18 when
// refused for now, -13 for a slot that has a track, else the stream index in the set
// (negative when the set had none: the track stays out of the bank and the caller closes
// it). A channel value of 0 opens an instrument track; any other opens a streamed track on
// a channel with that feed budget.
int sound_sequencer_open_track(SoundSequencer* sequencer, SequenceTrack** slot, uint32_t target, const char* path,
                               uint32_t lead, const SoundPlayParams* params, uint32_t history_size,
                               uint32_t channel_value, void* arena, uint64_t arena_size, int32_t* out_stream_id,
                               int32_t* out_error);
// Resumable: 16 (or the release's error) until done; *out_status done once the track and its
// slot are gone.
int sound_sequencer_close_track(SoundSequencer* sequencer, SequenceTrack** slot, ChannelReleaseResult* release,
                                SequenceStatus* out_status);
// With an empty slot: closes the first track named by the target. Done when none.
int sound_sequencer_close_target(SoundSequencer* sequencer, uint32_t target, SequenceTrack** slot,
                                 ChannelReleaseResult* release, SequenceStatus* out_status);
SequenceTrack* sound_sequencer_find_track(SoundSequencer* sequencer, uint32_t target);

int sound_sequencer_set_volume(SoundSequencer* sequencer, uint32_t target, int32_t percent, int32_t* out_error);
int sound_sequencer_set_parameter(SoundSequencer* sequencer, uint32_t target, int32_t value, int32_t* out_error);
int sound_sequencer_pause_targets(SoundSequencer* sequencer, const void* requester, uint32_t target, int32_t pause,
                                  SequenceResult* out_result);
int sound_sequencer_pause_targets_undo(SoundSequencer* sequencer, const void* requester, SequenceResult* out_status);
int sound_sequencer_fade_out(SoundSequencer* sequencer, uint32_t target, float seconds, SequenceResult* out_result);
int sound_sequencer_music_position(SoundSequencer* sequencer, uint32_t* out_ms);
int sound_sequencer_current_segment(SoundSequencer* sequencer, int32_t* out_segment);
int sound_sequencer_set_music_filter(SoundSequencer* sequencer, int32_t value, int32_t* current, int32_t* out_error);
int sound_sequencer_set_music_volume(SoundSequencer* sequencer, float volume, int32_t* out_error);
int sound_sequencer_pause_music(SoundSequencer* sequencer, int32_t pause, int32_t* out_done, int32_t* out_error);
int sound_sequencer_map_set(SoundSequencer* sequencer, uint32_t target, int32_t key, int32_t value,
                            int32_t* out_result, int32_t* out_done, int32_t* out_error);
// bool: 16 while a claim, an active queue instance, a track or a referenced runtime remains.
int sound_sequencer_destroy(SoundSequencer** slot, SequenceStatus* out_status);

// The refresh hooks: the mix tick callback and the host notification (5 ticks, first delay
// 100). 28 when the notification table is full; 16 while a mix callback is not removed.
int sound_sequencer_hooks_register(SoundSequencer* sequencer);
int sound_sequencer_hooks_remove(SoundSequencer* sequencer);
void sound_sequencer_mix_tick(void* sequencer);
uint32_t sound_sequencer_host_tick(void* sequencer, uint32_t argument, uint32_t ticks_late);
