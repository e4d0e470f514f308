// Request channels: producer threads post work to the thread that owns the channel, and
// the owner hands the results back.
//
// The owner (the host thread) creates the channel, claims posted requests, completes them
// with a result and a payload, and later retires the slots the producers released. A
// producer (the engine thread) attaches an endpoint, posts one request per slot, waits for
// its result, reads it through items and releases the slot. Every object that crosses
// threads is named by tokens from one process-wide counter, so a stale ticket, claim or
// item is refused instead of touching a slot that was reused.
//
// All memory is allocated at creation; no operation allocates afterwards, and only the two
// waits block. Owner operations from another thread, and producer operations from a thread
// other than the endpoint's, are refused rather than serialised.
#pragma once

#include <stdint.h>

#include "host/platform/sync.h"

// Result codes of every channel operation (their own code space).
enum : uint32_t {
  REQUEST_OK = 0,
  REQUEST_BAD_ARGUMENT = 1,  // also an unknown channel or endpoint, a wrong holder slot
  REQUEST_WRONG_THREAD = 2,  // not the owner, not the endpoint's or item's thread
  REQUEST_STATE = 3,         // closing without a latched error, or the slot's state
  REQUEST_STALE = 4,         // stale ticket, claim or item; no claim outstanding
  REQUEST_BUSY = 5,
  REQUEST_FULL = 6,          // no free slot, no free item record
  REQUEST_NOTHING = 7,       // nothing to claim yet
  REQUEST_SEALED = 8,        // not accepting; or sealed and drained
  REQUEST_TIMED_OUT = 9,     // also a zero wait that would block
  REQUEST_NO_RESOURCES = 10, // registry full, memory, token counter, endpoints
  REQUEST_SYSTEM = 11,       // lock, condition or clock failure; error holds it
  REQUEST_TOO_LARGE = 12,    // payload beyond the slot, read beyond the payload
  REQUEST_RESOLVED_FAILURE = 13  // the resolution reported a failure; error holds it
};

enum : uint32_t {
  REQUEST_CHANNEL_REGISTRY_SIZE = 8,
  REQUEST_CHANNEL_MAX_SLOTS = 64,
  REQUEST_CHANNEL_MAX_PRODUCERS = 64,
  REQUEST_CHANNEL_MAX_ITEMS = 8,
};
const uint64_t REQUEST_CHANNEL_MAX_PAYLOAD = 0x8000000u;
const uint64_t REQUEST_CHANNEL_MAX_TOTAL = 0x40000000u;

// Slot states.
enum : uint32_t {
  REQUEST_SLOT_FREE = 0,
  REQUEST_SLOT_POSTED = 1,
  REQUEST_SLOT_EXECUTING = 2,
  REQUEST_SLOT_COMPLETED = 3,
  REQUEST_SLOT_ABORTED = 4,   // sealed away before it ran; completion status ABORTED
  REQUEST_SLOT_RELEASED = 5,  // given back by the producer, waiting for retirement
  REQUEST_SLOT_RETIRING = 6,
};

enum : uint32_t { REQUEST_CLAIM_EXECUTE = 1, REQUEST_CLAIM_RETIRE = 2 };
enum : uint32_t { REQUEST_ITEM_PRODUCER = 1, REQUEST_ITEM_OWNER = 2 };
enum : uint32_t { REQUEST_SEAL_STOP = 1, REQUEST_SEAL_ABORT = 2 };
// Wait stages: the result is there; the result is there and every item is back.
enum : uint32_t { REQUEST_WAIT_RESULT = 1, REQUEST_WAIT_ITEMS_BACK = 2 };
enum : uint32_t {
  REQUEST_FAILURE_EXECUTION = 1,
  REQUEST_FAILURE_LATE = 2,
  REQUEST_FAILURE_SYSTEM = 3,
};
// Wait times in milliseconds: 0 polls, 1..REQUEST_WAIT_MAX_MS, or no limit.
const uint32_t REQUEST_WAIT_MAX_MS = 60000u;
const uint32_t REQUEST_WAIT_FOREVER = 0xFFFFFFFFu;
// The completion status of an aborted slot; the owner may not complete with it.
const uint32_t REQUEST_STATUS_ABORTED = 0xFFFFFFFFu;

struct RequestChannelConfig {
  uint32_t version;            // 1
  uint32_t slot_count;         // 1..64
  uint32_t producer_capacity;  // 1..64
  uint32_t items_per_slot;     // 1..8
  uint64_t payload_bytes;      // one slot's payload area, at most 0x8000000 (may be 0)
  uint64_t total_bytes;        // at most 0x40000000; total / slot_count >= payload_bytes
};

// What a producer asks for; the channel reads only the two leading words (both non-zero).
struct RequestDescriptor {
  uint32_t version;
  uint32_t kind;
  uint64_t a;
  uint64_t b;
  uint64_t c;
  unsigned char parameters[64];
};
static_assert(sizeof(RequestDescriptor) == 96, "descriptor is 96 bytes");

// The owner's result; everything but the checked words is the owner's to define.
struct RequestCompletion {
  uint32_t status;  // REQUEST_STATUS_ABORTED is refused from the owner
  uint32_t detail_a;
  uint64_t value;
  int32_t error;
  int32_t late_error;
  uint32_t detail_b;
  uint32_t late_a;
  uint32_t late_b;
  uint32_t flag;       // 0 or 1
  uint32_t late_flag;  // 0 or 1
  unsigned char data[84];
};
static_assert(sizeof(RequestCompletion) == 128, "completion is 128 bytes");

// Names one slot while the channel id, both tokens and the index still match it.
struct RequestTicket {
  uint64_t channel_id;
  uint64_t producer_token;
  uint64_t slot_token;
  uint32_t slot_index;
  uint32_t reserved;  // 0
};

struct RequestClaim {
  RequestTicket ticket;
  uint64_t claim_token;
  uint32_t mode;  // REQUEST_CLAIM_EXECUTE or REQUEST_CLAIM_RETIRE
  uint32_t reserved;
  RequestDescriptor descriptor;
  RequestCompletion completion;
  uint64_t payload_length;
};

struct RequestResolution {
  uint32_t code;
  uint32_t detail_a;
  uint32_t detail_b;
  int32_t error;
  uint32_t release;   // 0 or 1: free the slot, or send it back for a later retire claim
  uint32_t detail_c;  // 0 or 1
};

// A lease on a slot's result; the slot cannot be released, retired or freed while an item
// is out. The caller's record must be all zero when it is taken.
struct RequestItem {
  RequestTicket ticket;
  uint64_t item_token;
  uint64_t payload_length;
  uint32_t holder;  // REQUEST_ITEM_PRODUCER or REQUEST_ITEM_OWNER
  uint32_t reserved;
  RequestCompletion completion;
};

// The channel's first failure; never overwritten.
struct RequestFailure {
  RequestTicket ticket;  // zero when no slot is involved
  uint32_t kind;         // REQUEST_FAILURE_*
  uint32_t code;
  uint32_t detail_a;
  uint32_t detail_b;
  int32_t error;
  uint32_t detail_c;
};

struct RequestResult {
  uint32_t code;  // REQUEST_*
  int32_t error;  // with REQUEST_SYSTEM and REQUEST_RESOLVED_FAILURE
  uint32_t flag;
};

struct RequestChannelStats {
  uint64_t channel_id;
  uint64_t posted_total;
  uint64_t completed_total;
  uint64_t aborted_total;
  uint64_t freed_total;
  uint32_t accepting;
  uint32_t attached;
  uint32_t high_water;  // one past the highest endpoint index ever used
  uint32_t posted;      // slots in state 1
  uint32_t executing;   // 2
  uint32_t completed;   // 3 or 4
  uint32_t released;    // 5
  uint32_t retiring;    // 6
  uint32_t items_out;
  uint32_t waiters;
  uint32_t claim_outstanding;
  int32_t latched_error;
  RequestFailure failure;
};

struct RequestChannel;

// One producer endpoint.
struct RequestProducer {
  RequestChannel* channel;
  RequestProducer** holder;
  uint64_t token;
  uint64_t identity;
  uintptr_t thread;
  uint32_t in_use;
  uint32_t outstanding_posts;
  uint32_t waiters;
  uint32_t reserved;
};

// The channel's record of one item out: the caller's record, a copy of it and its holder.
struct RequestItemRecord {
  RequestItem* address;
  RequestItem copy;
  uint64_t identity;
  uintptr_t thread;
};

struct RequestSlot {
  uint32_t state;  // REQUEST_SLOT_*
  uint32_t items_out;
  uint64_t slot_token;
  uint64_t producer_token;
  RequestProducer* producer;
  RequestDescriptor descriptor;
  RequestCompletion completion;
  uint64_t payload_length;
  // Fixed at creation; a freed slot is cleared up to here.
  unsigned char* payload;
  RequestItemRecord* items;
};

struct RequestChannel {
  RequestChannel** holder;
  uint64_t id;
  uint64_t owner_identity;
  uintptr_t owner_thread;
  PlatformMutex mutex;
  PlatformCond cond;
  PlatformCondAttr attr;
  uint32_t has_mutex;
  uint32_t has_cond;
  uint32_t has_attr;
  uint32_t closing;  // invisible to every lookup but close's
  uint32_t busy;     // callers inside an operation, waiters included
  uint32_t reserved;
  RequestChannelConfig config;
  RequestSlot* slots;
  RequestProducer* producers;
  RequestItemRecord* items;
  unsigned char* payload;  // null when slot_count x payload_bytes is 0
  RequestChannelStats stats;
  RequestClaim claim;  // the claim outstanding, zero when none
};

// Owner side: the creating thread, while the holder slot still points at the channel.
RequestResult request_channel_create(RequestChannel** holder, const RequestChannelConfig* config);
RequestResult request_channel_claim(RequestChannel* channel, RequestClaim* claim_out);
// Claims only released slots, for retirement.
RequestResult request_channel_claim_retire(RequestChannel* channel, RequestClaim* claim_out);
RequestResult request_channel_complete(RequestChannel* channel, const RequestClaim* claim,
                                       const RequestCompletion* completion, const void* payload,
                                       uint64_t length);
RequestResult request_channel_resolve(RequestChannel* channel, const RequestClaim* claim,
                                      const RequestResolution* resolution);
// ticket: a claim's or an item's leading ticket.
RequestResult request_channel_take_host_item(RequestChannel* channel, const RequestTicket* ticket,
                                             RequestItem* item_out);
RequestResult request_channel_seal(RequestChannel* channel, uint32_t mode);
RequestResult request_channel_close(RequestChannel** holder);

// Producer side: the endpoint's own thread, while its holder slot still points at it.
RequestResult request_channel_attach(RequestChannel* channel, RequestProducer** holder);
RequestResult request_channel_detach(RequestProducer** holder);
RequestResult request_channel_post(RequestProducer* endpoint, const RequestDescriptor* descriptor,
                                   RequestTicket* ticket_out);
RequestResult request_channel_wait(RequestProducer* endpoint, const RequestTicket* ticket,
                                   uint32_t stage, uint32_t wait_ms);
RequestResult request_channel_wait_slot(RequestProducer* endpoint, uint32_t wait_ms);
RequestResult request_channel_take_item(RequestProducer* endpoint, const RequestTicket* ticket,
                                        RequestItem* item_out);
RequestResult request_channel_release(RequestProducer* endpoint, const RequestTicket* ticket);

// Items, on the thread that holds them.
RequestResult request_channel_read_item(RequestChannel* channel, const RequestItem* item,
                                        uint64_t offset, void* destination, uint64_t length);
RequestResult request_channel_release_item(RequestChannel* channel, RequestItem* item);

// The owner, or a thread with an endpoint of the channel in use.
RequestResult request_channel_stats(RequestChannel* channel, RequestChannelStats* out);
