// Segment scheduling and the refresh of the sound sequencer: a track's musical position,
// choosing and resolving the next segment through ranges, remaps and control segments,
// starting a segment on a track (queued ahead on a long-lead track, placed on a beat of the
// bank's lead track on a short-lead one), and the two periodic refreshes that advance ramps,
// dispatch events and start what comes next.
//
// Both refreshes run under the sound engine lock, so every walk here is bounded by the
// bank's own counts.
#pragma once

#include <stdint.h>

#include "audio/engine/sequencer/sequencer.h"

enum : uint32_t {
  SEQUENCE_KIND_MIX = 0x42,
  SEQUENCE_KIND_HOST = 0x20,
  SEQUENCE_NOTIFY_RAMP_MS = 9632,
  SEQUENCE_UPDATE_PASSES = 64,  // event passes of one host refresh
};

// The calls the scheduler makes on a track's stream. The stream set's own calls unless a
// sequencer is given another table (the tests' streams on a clock they drive).
struct SequenceStreamOps {
  int (*refresh_all)(SoundStreamSet* set, SoundEngine* engine);
  void (*invalidate_all)(SoundStreamSet* set, SoundEngine* engine);
  // Played and remaining ms of the current item.
  int (*position)(SoundStreamTrack* stream, SoundEngine* engine, int32_t* out_played, int32_t* out_remaining);
  int (*pause)(SoundStreamTrack* stream, SoundEngine* engine, int paused, int32_t* out_done);
  int (*set_volume)(SoundStreamTrack* stream, SoundEngine* engine, int32_t volume, int32_t* out_code);
  int (*set_send)(SoundStreamTrack* stream, SoundEngine* engine, int32_t selector, int32_t send, int32_t* out_code);
  int (*set_level)(SoundStreamTrack* stream, SoundEngine* engine, int32_t level, int32_t* out_code);
  int (*stop)(SoundStreamTrack* stream, SoundEngine* engine, int32_t* out_stopped);
  int (*queue_memory)(SoundStreamTrack* stream, uint64_t offset, int32_t hold, int32_t value, int32_t* out_id);
  int (*queue_file)(SoundStreamTrack* stream, const char* path, uint64_t offset, int32_t hold, int32_t value,
                    int32_t* out_id);
  int (*play_instrument)(SoundSequencer* sequencer, SoundStreamTrack* stream, uint32_t packed, int32_t position,
                         int32_t* out_id);
  // Lets a held item play; *out_done once the stream took it.
  int (*release)(SoundStreamTrack* stream, int32_t id, int32_t* out_done);
};

// The table the sequencer uses: its own when set, else the stream set's calls.
const SequenceStreamOps* sound_sequence_stream_ops(const SoundSequencer* sequencer);

// The position record of a track.
struct SequencePosition {
  int32_t flags;        // word 2 bits 4-7, beats per bar in bits 0-3
  int32_t beat_length;
  int32_t bar_length;
  int32_t length;       // L, the stream entry's length
  int32_t to_bar_end;   // bar length minus the position
  int32_t to_next_beat;
  int32_t left;         // time left in the segment
  int32_t beat_index;
};

// 22 without a playable current segment; 33 for bars or a beat length of 0.
int sound_sequence_track_position(SoundSequencer* sequencer, SequenceBank* bank, SequenceTrack* track,
                                  SequencePosition* out);
int sound_sequence_remap(SoundSequencer* sequencer, uint32_t bank_targets, int32_t segment, int32_t requested,
                         int32_t* out);
int sound_sequence_segment_choose(SequenceBank* bank, int32_t segment, int32_t value, int32_t* out_next);
int sound_sequence_resolve_next(SoundSequencer* sequencer, SequenceBank* bank, int32_t current, int32_t requested,
                                int32_t value, int32_t* out_next);
// bool. *out_id -1 at entry, -9999 deferred.
int sound_sequence_track_start(SoundSequencer* sequencer, SequenceTrack* track, int32_t segment, int32_t* out_id,
                               int32_t* out_error);
int sound_sequence_track_advance(SoundSequencer* sequencer, SequenceBank* bank, SequenceTrack* track);
int sound_sequence_track_hand_over(SoundSequencer* sequencer, SequenceBank* bank, int32_t segment,
                                   const SegmentInfo* info);
int sound_sequencer_bank_update(SoundSequencer* sequencer, SequenceBank* bank, uint32_t now, uint32_t kind);
// 0 or the refresh's error (an error of one bank is latched in that bank and not returned).
int sound_sequencer_refresh(SoundSequencer* sequencer, uint32_t kind);
int sound_sequencer_channels_busy(SoundSequencer* sequencer);
// The segment of `bank`, the entry segment for -1, or null.
const SegmentInfo* sound_sequence_segment(const SequenceBank* bank, int32_t segment);
