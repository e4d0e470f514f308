// A scripted sound sequence behind the music table: records what the music player asks of
// the sequence, the bank slots and the sound system, and answers as the test sets it up
// (a stream open not taken, a pause not yet taken, a stream slot still bound...). With a
// stream set and a channel group it opens the main stream as a channel track, queues the
// stream file on it and passes the sequence volume to it, so the sound reaches the mix.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "audio/engine/core/music_ops.h"
#include "audio/engine/core/sound_stream.h"

struct SoundSequenceDouble {
  SoundMusicOps ops = {};
  // The sound system's side.
  SoundPlayParams* top_frame = nullptr;
  int32_t depth = 0;
  std::vector<float> scaled;            // factors of the volume scaling
  const float* mix_level = nullptr;
  int32_t mix_depth = -1;              // the stack depth whose mix level was asked
  int32_t uses_player = 0;
  // Scripted answers.
  int32_t load_slot = 0;
  int32_t open_not_taken = 0;           // stream opens answer not taken (without an error)
  int32_t open_error = 0;
  int32_t paused_not_taken = 0;         // set_paused answers not taken this many times
  int32_t pause_event_pending = 0;      // pause events answer not done this many times
  int32_t pause_event_error = 0;
  int32_t main_bound = 0;               // the main stream's close answers 16 while set
  int32_t bank_loads_pending = 0;
  int32_t delivered = 1;
  float position_ms = 0.0f;
  // Records.
  int32_t loads = 0;
  uint64_t loaded_bytes = 0;
  std::vector<uint32_t> opened_ids;
  std::vector<std::string> opened_paths;
  std::vector<int32_t> opened_values;
  std::vector<int32_t> cues;
  std::vector<int32_t> lowpasses;
  std::vector<float> volumes;
  std::vector<int32_t> fades;
  std::vector<int32_t> paused_calls;    // the value of every set_paused
  std::vector<int32_t> pause_events;
  int32_t cancels = 0;
  std::vector<uint32_t> stop_ids;
  int32_t closes = 0;
  std::vector<std::string> bank_paths;
  int32_t bank_retires = 0;
  int32_t commands = 0;
  // Optional real streams: each open becomes a channel track of this set on this group and
  // queues the stream's path.
  SoundStreamSet* set = nullptr;
  ChannelGroup* group = nullptr;
  SoundEngine* engine = nullptr;     // the volume of the main stream goes to its channel
  SoundStreamTrack tracks[2] = {};
  std::string prefix_strip;             // taken off the opened path before queueing

  SoundSequenceDouble();
  SoundSequenceDouble(const SoundSequenceDouble&) = delete;
  SoundSequenceDouble& operator=(const SoundSequenceDouble&) = delete;
};
