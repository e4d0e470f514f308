// The speech channels: three stream channels of the channel group that speech lines play
// on, the records the speech runtime and the speech sound slots hold of them, and the
// per-frame level refresh that turns each channel's base volume and class level into the
// stream's volume.
//
// Engine thread. Reference, borrow and close work runs under the group's engine lock.
#pragma once

#include <stdint.h>

struct ChannelGroup;
struct FileService;
struct SoundPlayParams;
struct SpeechVoiceStatus;

enum : uint32_t {
  SPEECH_CHANNELS = 3,
  SPEECH_CHANNEL_QUEUE = 8,          // queued items per speech stream
  SPEECH_CHANNEL_FEED = 300,
  SPEECH_CHANNEL_STOP_REQUEST = 120,  // a stop_request above this stops the stream
  SPEECH_ARCHIVE_PATH_MAX = 100,
  SPEECH_COUNT_FULL = 0xFFFFFFFFu,
};

enum : int32_t {
  SPEECH_CHANNEL_UNOPENED = -9,
};

// Room at the start of a channel's buffer for the stream's own records.
enum : uint64_t {
  SPEECH_CHANNEL_STATE_BYTES = 6272,
  SPEECH_CHANNEL_BUFFER = 0x20000,
};

struct SpeechChannel {
  ChannelGroup* group;
  void* buffer;
  uint64_t buffer_size;
  int32_t channel_index;  // SPEECH_CHANNEL_UNOPENED until opened
  int32_t stream_index;   // -1 without a stream channel
  int32_t base_volume;    // 0..127
  const float* level;
  uint32_t stop_request;
  int32_t volume;
  uint32_t volume_pending;
  uint32_t refs;     // held by speech sound slots; SPEECH_COUNT_FULL is the full mark
  uint32_t borrows;  // stops and playback callbacks in flight
  uint32_t closing;
  uint32_t closed;
  uint32_t close_running;
  int32_t first_error;
  int32_t second_error;
  char* archive_path;
  void* archive_index;
};

struct SpeechChannelTable {
  SpeechChannel** channels;
  uint64_t count;
  uint64_t refresh_cursor;
  uint64_t close_cursor;
  uint32_t refresh_active;
  uint32_t closing;
  uint32_t close_busy;
  int32_t close_error;
  int32_t close_second_error;
  int32_t refresh_error;
  int32_t refresh_second_error;
  uint32_t stop_started;
  uint32_t stop_pending;
  uint32_t refresh_busy;
};

struct SpeechHandle;

// What a queue call reports: the item id (-1 on failure), the error and whether the
// stream took the item.
struct SpeechQueueItem {
  int32_t item;
  int32_t error;
  int32_t accepted;
};

struct SpeechChannelStep {
  int32_t done;
  int32_t first_error;
  int32_t second_error;
  int32_t quiet;
};

// count 1..2^61; 22 already set or bad; 12.
int speech_channels_init(SpeechChannelTable* table, uint64_t count);
// Creates the record and opens its stream channel with SPEECH_CHANNEL_QUEUE items; 22 when
// the entry exists, 16 table closing, 132 when the size overflows, 12; the group's status.
int speech_channel_open(SpeechChannelTable* table, uint64_t index, ChannelGroup* group, const SoundPlayParams* params,
                        int8_t base_volume, const float* level, uint64_t buffer_size);
// Opens the archive index of a BIGFILE entry on the channel, at *priority. A path that is
// not found leaves the channel without archive (0); 38 for a path of 100 characters or
// more, 16 when the channel already has an archive or is closing, 12; otherwise the lookup's
// code (or 5) or the index open's result. The index is closed with the channel.
int speech_channel_open_archive(SpeechChannelTable* table, uint64_t index, FileService* service, const char* path,
                                const uint32_t* priority);
// Queues a line with the hold: with an archive index the member named path (offset 0 when
// the index lacks it) of the archive file, at member offset + offset; without one the file
// path at offset. 22 without a stream channel, 16 closing; else the group's error.
int speech_channel_queue(SpeechChannelTable* table, uint64_t index, const char* path, uint64_t offset, int32_t hold,
                         SpeechQueueItem* out);
// What a channel's stream holds: the queued item count, the current item (-1 when none)
// and its position. Zeros without a stream channel.
struct SpeechStreamState {
  uint32_t queued;
  int32_t current_item;
  uint32_t position_ms;
  int32_t error;
};

// The current item: state 1 queued, 2 playing, 3 absent, with its times. Zeros without a
// stream channel.
struct SpeechItemState {
  int32_t state;
  uint32_t position_ms;
  uint32_t remaining_ms;
  uint32_t total_ms;
};

// 22 null table or out, or an index outside the table; otherwise the stream's error.
int speech_channel_stream_state(SpeechChannelTable* table, uint64_t index, SpeechStreamState* out);
int speech_channel_item_state(SpeechChannelTable* table, uint64_t index, SpeechItemState* out);
// refs + 1 for a speech sound slot; 16 closing; 132 full.
int speech_channel_retain(SpeechChannelTable* table, uint64_t index, SpeechChannel** out);
// refs - 1; a closed record goes with its last reference. 22 null or no reference held.
int speech_channel_release_ref(SpeechChannel* channel);
// borrows + 1 into the handle (16 closing or closed, 132 full) / borrows - 1.
int speech_channel_borrow(SpeechChannelTable* table, uint64_t index, SpeechHandle* handle);
int speech_channel_return(SpeechChannel* channel);
// The state of an item id on the channel (code -8 without a stream channel).
int speech_channel_item_query(SpeechChannel* channel, int32_t item, SpeechVoiceStatus* out);
int speech_channel_set_base_volume(SpeechChannel* channel, int32_t volume);
int speech_channel_set_pan(SpeechChannel* channel, int32_t pan, int32_t second, int32_t* done);
int speech_channel_set_pitch(SpeechChannel* channel, int32_t pitch, int32_t* done);
// One step of the stream channel's release; done at once when closed or without stream.
int speech_channel_stop_step(SpeechChannel* channel, int32_t* done);
int speech_channel_set_level(SpeechChannelTable* table, uint64_t index, const float* level);
// closing = 1; 16 with *borrowed = 1 while borrowed.
int speech_channel_mark_closing(SpeechChannelTable* table, uint64_t index, int32_t* borrowed);
// Resumable close of one channel; the record outlives it while sound slots reference it.
int speech_channel_close(SpeechChannelTable* table, uint64_t index, SpeechChannelStep* out);
// The per-frame level refresh (resumable; 16 with the walk kept while a step is not done).
int speech_channels_refresh(SpeechChannelTable* table, SpeechChannelStep* out);
// The volume a channel's base volume and level give: truncated, clamped to 0..127.
int32_t speech_channel_volume(int32_t base_volume, float level);
// Finishes a refresh walk a close interrupted: a pending stream stop is issued once, then
// released step by step; the walk is then cleared.
int speech_channels_refresh_end(SpeechChannelTable* table, SpeechChannelStep* out);
// Teardown: closes every channel from the close cursor on, then frees the array (resumable;
// 16 while a channel is not closed yet, a close runs or a refresh is busy).
int speech_channels_close_all(SpeechChannelTable* table, SpeechChannelStep* out);
