// A channel group: a fixed array of numbered channels, each playing one audio stream
// through one stream voice of the engine. Callers open a stream on a free channel, queue
// items on it (a file, a memory block or a stream-source entry), change its volume, pan,
// pitch, filter and send, query positions, and stop and release it. The channel index is
// the stream's id base, so a channel's item ids are channel | (serial << 8).
//
// A pump registered among the sound device's periodic hooks while any channel is open
// services every stream on the engine thread and binds a voice to a stream as soon as it
// knows its format. Every entry point takes the engine lock. A channel whose busy count,
// release pending, stopping, bind pending or restart pending is set answers 16; the pump
// skips it until the next period instead of waiting.
//
// A service or bind failure of one channel is kept in that channel (reported by the stop
// poll and the release) and the pump passes over the channel until it is released, so one
// damaged item does not silence the others. Failures of the pump itself (the lock) go to
// the device.
#pragma once

#include <stdint.h>

#include "audio/engine/stream/audio_stream.h"
#include "audio/engine/stream/stream_feed.h"
#include "audio/engine/voice/sound_instance.h"
#include "audio/engine/voice/sound_play.h"
#include "audio/engine/voice/sound_voice.h"
#include "files/file_service.h"

struct SoundDevice;

enum : uint32_t {
  CHANNEL_GROUP_MAX = 255,
  CHANNEL_QUEUE_ITEMS_MAX = 254,
  CHANNEL_PATH_MAX = 254,
  CHANNEL_PITCH_MAX = 0x4000,
  CHANNEL_VOICE_PRIORITY = 101,
  CHANNEL_VOICE_REQUEST = 0x004,  // the stream range
  CHANNEL_BEND_NONE = 64,
};

// The memory form's budget: what the stream's records take before its ring.
enum : uint64_t {
  CHANNEL_MEMORY_ITEM_BYTES = 40,
  CHANNEL_MEMORY_FEED_BYTES = 32,
  CHANNEL_MEMORY_BASE_BYTES = 468,
  CHANNEL_MEMORY_SLOT_BYTES = 292,
  CHANNEL_MEMORY_SLOT_BASE = 428,
  CHANNEL_MEMORY_AFTER_RECORDS = 6272,
  CHANNEL_MEMORY_ALIGN = 128,
  CHANNEL_MEMORY_RING_MIN = 6144,
};

struct SoundChannel {
  AudioStream* stream;     // null when free or while a voice holds it
  SoundVoice* voice;       // null until bound
  SoundPlayParams params;
  int32_t pan_second;
  uint32_t busy;           // > 0 while an operation or the pump works on the channel
  uint32_t voice_busy;     // what the voice sees as its owner's busy word
  int32_t release_pending;
  int32_t stopping;
  int32_t bind_pending;
  int32_t voice_prepared;
  int32_t restart_pending;
  int32_t voice_stopped;
  int32_t release_second_error;
  int32_t release_first_error;
  int32_t stop_second_error;
  int32_t stop_first_error;
  int32_t stream_error;    // the first service or bind failure; the pump skips the channel
};

struct ChannelGroup {
  SoundDevice* device;
  SoundEngine* engine;
  FileService* files;
  StreamFeedSet* feed;
  SoundChannel* channels;
  uint64_t count;
  uint64_t release_cursor;
  int32_t pumping;
  int32_t release_all_busy;
  int32_t release_all_done;
  int32_t releasing;
  int32_t first_error;
  int32_t second_error;
};

struct ChannelOpenResult {
  int32_t channel;        // -9 when none
  int32_t channel_again;  // -1 when none
  int32_t error;
  int32_t done;
};

struct ChannelItemResult {
  int32_t id;             // -1 when none, -13 when the item queue is full
  int32_t id_again;
  int32_t error;
  int32_t done;
};

struct ChannelStopResult {
  int32_t done;
  int32_t code;
  int32_t first_error;
  int32_t second_error;
};

struct ChannelReleaseResult {
  int32_t code;
  int32_t first_error;
  int32_t second_error;
  int32_t none;           // -8 when there is no such channel
  int32_t released;
  int32_t absent;
  FileStatus stream_status;
};

struct ChannelReleaseAllResult {
  int32_t done;
  int32_t first_error;
  int32_t second_error;
};

struct ChannelPositionResult {
  int32_t error;
  int32_t code;           // -8 no such channel or nothing on it
  StreamItemQuery item;   // state 1 queued, 2 playing, 3 absent
};

struct ChannelStreamResult {
  int32_t error;
  int32_t code;
  StreamQuery stream;
};

struct ChannelPollResult {
  int32_t finished;
  int32_t first_error;
  int32_t second_error;
};

// 22 for null arguments, a group with channels, a count outside 1..255 or a device that
// already has a group; 12 without memory.
int channel_group_init(ChannelGroup* group, SoundDevice* device, SoundEngine* engine, FileService* files,
                       StreamFeedSet* feed, uint64_t count);
// A stream read through the file service with a ring sized from the memory budget.
ChannelOpenResult channel_group_open_memory(ChannelGroup* group, const SoundPlayParams* params,
                                            uint32_t queue_capacity, uint32_t feed_budget, const void* memory,
                                            uint64_t size);
// A stream on channel `index` of a stream source (a reader another owner holds).
ChannelOpenResult channel_group_open_source(ChannelGroup* group, const SoundPlayParams* params,
                                            uint32_t queue_capacity, uint32_t feed_budget, StreamReader* source,
                                            uint32_t index);
// The ring size the memory form would give, or 0 when the budget does not fit.
uint64_t channel_memory_ring_size(uint32_t queue_capacity, uint32_t feed_budget, const void* memory, uint64_t size);

// The pump: one pass over the channels (what the device's hooks call).
int channel_group_pump(void* group);

ChannelPositionResult sound_channel_query_position(ChannelGroup* group, int32_t item_id);
SoundResult sound_channel_set_item_hold(ChannelGroup* group, int32_t item_id, int32_t hold);
ChannelStreamResult sound_channel_query_stream(ChannelGroup* group, uint32_t channel);
// Volume in the low 32 bits, error in the high ones.
uint64_t sound_channel_get_volume(ChannelGroup* group, uint32_t channel);
ChannelItemResult sound_channel_queue_file(ChannelGroup* group, uint32_t channel, const char* path, uint64_t start,
                                           int32_t hold);
ChannelItemResult sound_channel_queue_source(ChannelGroup* group, uint32_t channel, StreamEntry* entry, int32_t hold);
ChannelItemResult sound_channel_queue_memory(ChannelGroup* group, uint32_t channel, SharedBuffer* data, uint64_t start,
                                             int32_t hold);
SoundResult sound_channel_set_pitch(ChannelGroup* group, uint32_t channel, uint32_t pitch);
SoundResult sound_channel_set_pan(ChannelGroup* group, uint32_t channel, int16_t pan, int32_t second);
SoundResult sound_channel_set_filter(ChannelGroup* group, uint32_t channel, uint16_t cutoff);
SoundResult sound_channel_ramp_volume(ChannelGroup* group, uint32_t channel, int32_t time_ms, int32_t target);
SoundResult sound_channel_set_volume(ChannelGroup* group, uint32_t channel, int8_t volume);
SoundResult sound_channel_set_gain(ChannelGroup* group, uint32_t channel, int8_t gain);
SoundResult sound_channel_set_send(ChannelGroup* group, uint32_t channel, int32_t selector, int8_t send);

// Resumable; 16 while the voice's or the stream's part is not done, 2 for an empty channel.
ChannelStopResult sound_channel_stop(ChannelGroup* group, uint32_t channel, int immediate);
// Stops, then releases voice and stream; `released` once the channel is free again.
int sound_channel_release(ChannelGroup* group, uint32_t channel, ChannelReleaseResult* out, int immediate);
// Resumable from the release cursor; 16 while a channel is not released yet.
int channel_group_release_all(ChannelGroup* group, ChannelReleaseResult* record, ChannelReleaseAllResult* out);
// 16 while a channel holds a stream, a voice or a busy count, or the pump is registered;
// 22 when the device's group slot is not this group.
int channel_group_destroy(ChannelGroup* group);
// After a stop: whether the stream has finished, with its errors; 120 for a stopping
// channel without stream or voice.
int sound_channel_poll_stop(ChannelGroup* group, uint32_t channel, ChannelPollResult* out);
