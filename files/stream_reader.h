// Stream readers: files (or chunk ranges held in memory) made of tagged chunks, read ahead
// through the file service one job at a time into a ring, cut into chunks and handed to up
// to 16 output channels chosen by tag. Consumers pop packets, use the bytes in place and
// mark them consumed, which frees ring space and lets reading go on. Jobs complete on the
// file worker, where parsing and the next read happen.
//
// Chunk format: a u32 tag and a u32 size (little-endian; the size counts the 8-byte
// header), then size - 8 bytes. A size above 0xFFFFFF ends the data like an 8-byte chunk
// with the entry's end tag; a size below 8 is an error (22). The chunk with the entry's end
// tag ends the entry; its packet is padded to the next 128-byte boundary of the ring.
//
// A failure stops only its own reader: it is latched as the reader error, every later pop
// of an empty channel reports it, and the file service and other readers go on.
#pragma once

#include <stdint.h>

#include <atomic>

#include "files/file_service.h"
#include "files/recursive_lock.h"
#include "files/shared_buffer.h"

enum : uint64_t {
  STREAM_RING_MIN = 6144,
  STREAM_RING_MAX = 0x7FFFFFFF,
  STREAM_READ_MIN = 2048,        // the least contiguous free space a read is issued for
  STREAM_ALIGN = 128,
  STREAM_MAX_CHANNELS = 16,
  STREAM_PLAYLIST_MIN = 2,
  STREAM_PLAYLIST_MAX = 256,
};

enum : int32_t {
  STREAM_IDLE = 0,
  STREAM_READING = 1,
  STREAM_WAITING_FOR_SPACE = 2,
};

// One channel rule, 32 bytes in the caller's array: a chunk goes to output channel target
// (1-based) when (tag & mask) == value, the first matching rule winning; targets -1 and -2
// (or no match) drop the chunk.
struct StreamChannelSpec {
  uint32_t mask;
  uint32_t value;
  int32_t target;
  uint8_t unused[20];
};

struct StreamReader;
struct StreamEntry;

struct StreamPacket {
  StreamReader* reader;
  StreamEntry* entry;
  StreamPacket* next_ring;
  StreamPacket* next_channel;
  uint8_t* data;               // the chunk header, inside the ring
  uint64_t length;             // chunk size, plus the end chunk's padding
  int64_t references;
  int32_t tag;                 // -2 once consumed or dropped
  uint8_t consumed;
  uint8_t delivered;
  uint8_t detached;            // the ring has let it go
  uint8_t filler;
};

struct StreamEntry {
  StreamEntry* next;
  char* path;                  // null for memory entries
  uint64_t start;
  int32_t end_tag;
  int64_t live;                // packets in the ring
  int32_t held;                // 1 while the caller holds it
  uint8_t done;
  uint8_t ended;
  uint8_t cancelling;
  int32_t error;
  SharedBuffer* memory;        // one reference
  uint64_t memory_start;
  uint64_t memory_length;
  uint64_t memory_consumed;
};

struct StreamResult {
  int32_t done;
  int32_t busy;
  int32_t reader_error;
  int32_t async_error;
};

struct StreamRule {
  uint32_t mask;
  uint32_t value;
  int32_t target;
};

struct StreamJob {
  FileJob job;
  StreamReader* reader;
  int32_t references;
  int32_t detached;
};

// Called with the reader's lock held whenever packets were queued, the reader went idle or
// failed: consumers may wake from it instead of polling. It must not block.
typedef void (*StreamNotifyFn)(StreamReader* reader, void* user);

struct StreamReader {
  FileService* service;
  FileHandle* handle;
  char* open_path;
  RecursiveLock lock;
  PlatformCond cond;
  StreamJob* job;              // the one job in flight
  int32_t submits;
  int32_t completions;
  int32_t waiting;
  int64_t activity;
  FileStatus first_failure;
  int32_t error;
  int32_t last_submit_error;
  std::atomic<int32_t> async_error;
  FileStatus async_failure;
  StreamEntry* head;
  StreamEntry* tail;
  StreamEntry* current;
  uint32_t entry_count;
  uint32_t capacity;
  void* ring_block;
  uint8_t* ring;
  uint64_t ring_size;
  uint64_t write;
  uint64_t parse;
  uint64_t release;
  uint64_t read_length;        // of the read in flight
  uint64_t chunk_size;
  int64_t live;
  StreamPacket* ring_head;
  StreamPacket* ring_tail;
  StreamRule rules[STREAM_MAX_CHANNELS];
  StreamPacket* queue_head[STREAM_MAX_CHANNELS];
  StreamPacket* queue_tail[STREAM_MAX_CHANNELS];
  uint32_t rule_count;
  uint32_t channel_count;
  int32_t end_tag;
  uint64_t file_offset;
  int32_t state;
  uint8_t priority;
  uint8_t relaxed_priority;
  uint8_t urgent_priority;
  uint8_t stopping;
  int32_t stop_state;          // 0 running, 1 stopping, 2 destroying
  int32_t stop_in_progress;
  int32_t drained;
  StreamNotifyFn notify;
  void* notify_user;
};

// The chunk at the start of the bytes: 1 with its tag and size (an end-of-data size gives
// the end tag and 8), 0 when fewer than 8 bytes are there, -22 for a size below 8.
int stream_chunk_header(const uint8_t* bytes, uint64_t available, int32_t end_tag, int32_t* tag, uint64_t* size);
// Scans the chunks of [start, length) for the first one with the end tag: 0 with the end
// of that chunk, 22 when a chunk is short, leaves the bytes, or no end chunk comes.
int stream_memory_scan(const uint8_t* bytes, uint64_t length, uint64_t start, int32_t end_tag, uint64_t* end);

int stream_reader_create(StreamReader** slot, FileService* service, uint64_t ring_size, uint32_t capacity,
                         const StreamChannelSpec* rules, uint32_t rule_count, uint32_t channel_count);
int stream_reader_set_notify(StreamReader* reader, StreamNotifyFn fn, void* user);
// The relaxed and urgent priorities; the current one becomes the relaxed one.
int stream_reader_set_priorities(StreamReader* reader, uint8_t relaxed, uint8_t urgent);

int stream_reader_add_file(StreamReader* reader, const char* path, uint64_t start, int32_t end_tag,
                           StreamEntry** entry_slot);
int stream_reader_queue_file(StreamReader* reader, const char* path, uint64_t start, int32_t end_tag,
                             int32_t* added);
int stream_reader_add_file_ex(StreamReader* reader, const char* path, uint64_t start, int32_t end_tag,
                              StreamEntry** entry_slot, int32_t* added);
int stream_reader_add_memory(StreamReader* reader, SharedBuffer* buffer, uint64_t start, int32_t end_tag,
                             int32_t* added);
int stream_reader_start_next(StreamReader* reader);
int stream_reader_cancel_file(StreamReader* reader, StreamEntry* entry, StreamResult* result);
int stream_reader_release_file(StreamReader* reader, StreamEntry** entry_slot);

int stream_reader_pop_packet(StreamReader* reader, uint32_t channel, StreamPacket** out);
int stream_reader_channel_idle(StreamReader* reader, uint32_t channel, int32_t* idle);
int stream_packet_consume(StreamPacket* packet, StreamResult* result);
int stream_packet_retain(StreamPacket* packet, int32_t* done);
int stream_packet_release(StreamPacket* packet, int32_t* done);

int stream_reader_wait(StreamReader* reader, int32_t* waited);
int stream_reader_stop(StreamReader* reader, StreamResult* result);
int stream_reader_stop_wait(StreamReader* reader, StreamResult* result);
int stream_reader_reset(StreamReader* reader, StreamResult* result);
int stream_reader_destroy(StreamReader** slot, FileStatus* status, StreamResult* result);
int stream_reader_status(StreamReader* reader, FileStatus* status);
