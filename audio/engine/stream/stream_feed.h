// The bookkeeping after stream decoding. Decoding runs on the mix thread, but handing
// consumed blocks back to the stream reader and moving the play position of stream items
// are collected as entries and applied in batches by one feed set per sound core, after
// every fill of the mix ring. Each audio stream owns a packet queue: a ring of its queued
// data blocks with one read position per channel; a block is handed back only once every
// channel has taken its segment of it.
//
// Everything here runs under the sound engine lock. Results are 0 or status codes; long
// operations return 16 and resume on the next call.
#pragma once

#include <stdint.h>

#include "files/stream_reader.h"

enum : uint32_t {
  STREAM_QUEUE_CHANNELS = 6,
  STREAM_QUEUE_MIN = 2,
  STREAM_QUEUE_MAX = 32767,
  STREAM_FEED_ITEMS_PER_ENTRY = 200,
};

enum : uint32_t {
  STREAM_FEED_PLAYED = 0,   // samples played on the report channel
  STREAM_FEED_RELEASE = 1,  // hand a packet back to its reader
};

struct StreamItemList;

// One queued stream item (file, memory block or reader entry).
struct StreamItem {
  StreamItem* next;
  StreamItem* previous;
  StreamItemList* owner;
  uint32_t played;             // samples
  uint32_t total;              // from the item's header
  uint32_t buffered;           // samples of queued data blocks not yet played
  int32_t id;
  uint32_t byte_rate;          // bytes per second, estimated from the header
  uint16_t sample_rate;
  uint8_t has_data;
  uint8_t big_endian;
  uint8_t headed;              // its header was taken
  int32_t hold;                // ms; negative keeps the stream from taking blocks
};

// The items of one stream: the active queue (the first plays) and the free list.
struct StreamItemList {
  StreamItem* active_first;
  StreamItem* active_last;
  StreamItem* free_head;
  StreamItem* free_tail;
  uint32_t active_count;
  uint32_t free_count;
};

struct StreamPacketQueue;

struct StreamFeedEntry {
  StreamPacketQueue* queue;
  uint32_t kind;
  StreamPacket* packet;        // STREAM_FEED_RELEASE
  uint32_t samples;            // STREAM_FEED_PLAYED; lowered while it is applied
  uint64_t sequence;
  uint8_t done;
};

struct StreamPacketHold {
  StreamPacket* packet;
  uint32_t in_use;             // set while the packet is being consumed
};

struct StreamFeedSet {
  StreamFeedEntry* entries;
  uint64_t length;
  StreamPacketHold* holds;
  uint64_t capacity;
  uint64_t queues;             // registered
  uint64_t sequence;           // the next entry's number, from 1
  uint32_t busy;
  uint32_t final_pass;         // a final pass has begun and not finished
  uint32_t final_mode;
  int32_t first_error;
  int32_t second_error;
};

struct StreamQueuedBlock {
  const uint8_t* channel[STREAM_QUEUE_CHANNELS];
  StreamPacket* packet;
  uint32_t sequence;           // pushed count at push time
  uint32_t samples;
  uint8_t continuation;
};

struct StreamSegment {
  const uint8_t* data;
  uint64_t length;
  StreamPacket* packet;
  uint32_t samples;
  uint8_t continuation;
};

// The result of a resumable step: done, and the latched errors.
struct StreamStepResult {
  int32_t done;
  int32_t first_error;
  int32_t second_error;
};

struct StreamPacketQueue {
  StreamFeedSet* set;
  StreamQueuedBlock* ring;
  uint32_t capacity;
  uint32_t write;
  uint32_t read;               // oldest block still held
  uint32_t channel_read[STREAM_QUEUE_CHANNELS];
  uint32_t backlog[STREAM_QUEUE_CHANNELS];
  uint32_t pushed;
  uint32_t released;
  uint32_t taken[STREAM_QUEUE_CHANNELS];
  uint32_t fully_taken;
  uint32_t queued_samples;     // of blocks not yet taken by every channel
  uint32_t decoder_samples;    // taken into decoders and not yet reported played
  StreamItemList* items;
  uint32_t channels;
  uint32_t in_use;
  int32_t report_channel;      // -1 or 0..channels-1
  StreamPacket* held_packet;   // a flush keeps one reference while others hold it
  uint32_t held_index;
  uint8_t held;
  uint32_t flush_phase;        // 0 idle, 1 in progress, 2 done
  int32_t first_error;
  int32_t second_error;
};

int stream_feed_set_init(StreamFeedSet* set, uint64_t capacity);
// One normal pass: the latched error of a finished pass (0 when none), the error that
// stopped the pass, or 16 while entries or held packets remain.
int stream_feed_set_update(StreamFeedSet* set);
int stream_feed_set_destroy(StreamFeedSet* set);

int stream_packet_queue_init(StreamPacketQueue* queue, StreamFeedSet* set, uint32_t capacity, uint32_t channels,
                             int32_t report_channel, StreamItemList* items);
int stream_packet_queue_configure(StreamPacketQueue* queue, uint32_t channels, int32_t report_channel);
// 11 when the ring is full (one channel lags capacity - 1 blocks, or every block is still
// held).
int stream_packet_queue_push(StreamPacketQueue* queue, StreamPacket* packet, const uint8_t* const* channel_data,
                             int32_t samples, uint32_t continuation);
uint32_t stream_packet_queue_room(const StreamPacketQueue* queue);
int stream_packet_queue_pop(StreamPacketQueue* queue, uint32_t channel, StreamSegment* out, int32_t* has_segment);
int stream_packet_queue_report(StreamPacketQueue* queue, uint32_t channel, uint32_t samples);
int stream_packet_queue_flush(StreamPacketQueue* queue, StreamStepResult* out);
int stream_packet_queue_clear_errors(StreamPacketQueue* queue, StreamStepResult* out);
int stream_packet_queue_destroy(StreamPacketQueue* queue);
// 1 while the feed set still holds entries of the queue.
int stream_packet_queue_has_entries(const StreamPacketQueue* queue);

// The item list.
void stream_item_list_remove(StreamItemList* list, StreamItem* item);
void stream_item_list_push_free(StreamItemList* list, StreamItem* item);
void stream_item_list_push_active(StreamItemList* list, StreamItem* item);
