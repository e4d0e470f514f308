// Audio streams: a queue of streamed audio items (files, memory blocks, or entries an
// outside reader already holds) played from disc while they play. The stream takes the
// items' blocks from a stream reader, learns the format from each header, queues the data
// blocks per channel in its packet queue and decodes samples on demand for the voice that
// plays it; a channel reader per audio channel resamples to the output rate.
//
// Every call runs under the sound engine lock: queueing, service, stop and destroy on the
// engine thread, decoding on the mix thread. Results are 0 or status codes; stop, reset
// and destroy are resumable and answer 16 (or 11) until they are done.
#pragma once

#include <stdint.h>

#include "audio/engine/stream/block_adpcm.h"
#include "audio/engine/stream/lpc_codec.h"
#include "audio/engine/stream/stream_feed.h"
#include "audio/engine/stream/stream_format.h"
#include "files/shared_buffer.h"
#include "files/stream_reader.h"

enum : uint32_t {
  AUDIO_STREAM_ITEMS_MAX = 254,
  AUDIO_STREAM_PATH_MAX = 254,
  AUDIO_STREAM_INTAKE_IDLE = 8,         // blocks per service before the stream starts
  AUDIO_STREAM_HOLD_BYTES = 4000000,    // the reader's buffered bytes counted at most
  AUDIO_STREAM_SERIAL_STEP = 0x100,
  AUDIO_STREAM_SERIAL_LAST = 0x7FFFFF00,
  STREAM_READER_STEP_MAX = 0x40000,
};

enum : int32_t {
  AUDIO_STREAM_ID_NONE = -1,
  AUDIO_STREAM_ID_NO_ITEM = -13,
};

struct StreamQueueResult {
  int32_t code;
  int32_t id;            // -1 when none, -13 when no item was free
  int32_t id_again;
  int32_t done;
};

struct StreamItemQuery {
  int32_t state;         // 3 not active, 0 no data yet, 2 playing, 1 waiting
  uint32_t position_ms;
  uint32_t remaining_ms;
  uint32_t buffered_ms;
};

struct StreamQuery {
  uint32_t active;
  int32_t first_id;      // -1 without items
  uint32_t buffered_ms;
};

// Counted only while trace records are on; one line per channel when decoding is
// flushed, the stream stops or it is destroyed.
struct StreamPullStats {
  uint64_t requested;
  uint64_t decoded;
  uint64_t partial;
  uint64_t padded;
  uint64_t empty;
  uint64_t first_partial_ns;
  uint64_t last_partial_ns;
  uint32_t first_track;
  uint32_t first_remaining;
};

union StreamDecoderState {
  BlockAdpcmDecoder adpcm;
  LpcDecoder lpc;
};

struct AudioStream {
  StreamReader* reader;
  StreamPacketQueue queue;
  StreamItemList items;
  StreamItem* current;             // whose blocks are being taken in
  StreamItem* storage;
  uint32_t item_count;
  StreamDecoderState decoders[STREAM_AUDIO_CHANNELS];
  int32_t pending_consumed[STREAM_AUDIO_CHANNELS];
  int32_t serial;
  int32_t id_base;
  StreamPullStats stats[STREAM_AUDIO_CHANNELS];
  uint32_t reader_channel;
  uint32_t stop_phase;
  uint32_t destroy_phase;
  uint8_t stop_busy;
  uint8_t destroy_busy;
  uint8_t borrowed;
  int32_t first_error;
  int32_t second_error;
  StreamHeaderInfo format;
  StreamHeaderInfo pending;
  uint8_t format_known;
  uint8_t pending_format;
  uint8_t started;
  uint8_t continuation;            // a data block of the current format was queued
  uint8_t closed;
  uint8_t closing;
  StreamPacket* packet;            // taken from the reader and not yet finished
};

struct StreamChannelReader {
  AudioStream* stream;
  int32_t channel;
  uint32_t step;                   // 16.16 input samples per output sample
  uint32_t fraction;               // 16-bit fractional read position
  float tail[4];
  uint8_t primed;
  uint8_t held;                    // decoded samples at the front of the tail, still to play
  // A read in progress (scratch null when none).
  float* scratch;
  uint32_t frames;
  uint32_t input;
  uint32_t fill;
  uint32_t decoded;
};

int audio_stream_create(AudioStream** slot, FileService* service, StreamFeedSet* set, uint64_t ring_size,
                        uint32_t item_count, uint32_t queue_capacity);
int audio_stream_create_on_reader(AudioStream** slot, StreamFeedSet* set, StreamReader* reader, uint32_t reader_channel,
                                  uint32_t item_count, uint32_t queue_capacity);
void audio_stream_set_id_base(AudioStream* stream, int32_t base);

StreamQueueResult audio_stream_queue_file(AudioStream* stream, const char* path, uint64_t start, int32_t hold);
StreamQueueResult audio_stream_queue_memory(AudioStream* stream, SharedBuffer* buffer, uint64_t start, int32_t hold);
StreamQueueResult audio_stream_queue_source(AudioStream* stream, StreamEntry* entry, int32_t hold);
// The hold is taken as a signed 16-bit value. 1 when the item was found.
int audio_stream_set_item_hold(AudioStream* stream, int32_t id, int32_t hold);

int audio_stream_query_item(AudioStream* stream, int32_t id, StreamItemQuery* out);
int audio_stream_query(AudioStream* stream, StreamQuery* out);
const StreamHeaderInfo* audio_stream_format(const AudioStream* stream);
int audio_stream_has_items(const AudioStream* stream);
// 11 while the packet queue or decoders still hold samples, 0 when drained.
int audio_stream_buffered(const AudioStream* stream);
int audio_stream_has_pending_format(const AudioStream* stream);
int audio_stream_apply_pending_format(AudioStream* stream);

int audio_stream_start(AudioStream* stream, int32_t report_channel);
int audio_stream_flush(AudioStream* stream, StreamStepResult* out);
int audio_stream_service(AudioStream* stream);
int audio_stream_decode(AudioStream* stream, uint32_t channel, float* out, uint64_t count, uint64_t* produced);

int stream_channel_reader_init(StreamChannelReader* reader, AudioStream* stream, int32_t channel, uint32_t source_rate,
                               uint32_t output_rate, uint32_t pitch);
int stream_channel_reader_set_pitch(StreamChannelReader* reader, uint32_t source_rate, uint32_t output_rate,
                                    uint32_t pitch);
// Resumable after an error with the same arguments; 16 for another scratch, count or input.
int stream_channel_reader_read(StreamChannelReader* reader, uint32_t frames, float* out, float* scratch,
                               uint64_t scratch_capacity, uint32_t* produced);

int audio_stream_stop(AudioStream* stream, StreamStepResult* out, int immediate);
int audio_stream_reset(AudioStream* stream, StreamStepResult* out);
// The status is what the reader's destroy reports (zeroed for a borrowed reader).
int audio_stream_destroy(AudioStream** slot, FileStatus* status, StreamStepResult* out, int wait);
int audio_stream_destroy_now(AudioStream** slot, FileStatus* status, StreamStepResult* out);
