#include "enginehost/channels/request_channel.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "enginehost/channels/channel_sync.h"
#include "enginehost/channels/request_tokens.h"
#include "host/common/log.h"
#include "host/common/status.h"
#include "host/platform/thread.h"
#include "host/runtime/cond.h"
#include "host/runtime/monotonic.h"
#include "host/runtime/time_hooks.h"

namespace {

// ---- the sync table ----

const RequestChannelSync k_platform_sync = {
    platform_mutex_init,   platform_mutex_destroy, platform_condattr_init, cond_attr_set_clock,
    platform_condattr_destroy, platform_cond_init, platform_cond_destroy,   platform_cond_broadcast,
};
std::atomic<const RequestChannelSync*> g_sync{&k_platform_sync};

const RequestChannelSync* sync_ops() { return g_sync.load(std::memory_order_acquire); }

// ---- results and records ----

RequestResult result(uint32_t code, int32_t error = 0, uint32_t flag = 0) {
  RequestResult r;
  r.code = code;
  r.error = error;
  r.flag = flag;
  return r;
}

// Refusals that mean the caller is wrong (an argument, its thread, a stale name) get a
// capped record; busy, full and timed-out answers are ordinary flow and stay quiet.
RequestResult refuse(const char* op, uint32_t code, const char* reason) {
  ZARN_LOG_CAPPED(ZARN_LOG_CAP_MOST, "REQUEST_CHANNEL_REFUSED op=%s code=%u reason=%s", op, code, reason);
  return result(code);
}

void record_failure(RequestChannel* ch, const RequestTicket* ticket, uint32_t kind, uint32_t code,
                    uint32_t detail_a, uint32_t detail_b, int32_t error, uint32_t detail_c) {
  RequestFailure* f = &ch->stats.failure;
  if (f->kind != 0) return;
  if (ticket) f->ticket = *ticket;
  f->kind = kind;
  f->code = code;
  f->detail_a = detail_a;
  f->detail_b = detail_b;
  f->error = error;
  f->detail_c = detail_c;
}

// detail_a: 0 a signal or wait, 1 creation, 2 close.
void system_failure(RequestChannel* ch, int error, uint32_t detail_a, const RequestTicket* ticket) {
  static const char* const stages[] = {"wait", "create", "close"};
  if (ch->stats.latched_error == 0) ch->stats.latched_error = error;
  ch->stats.accepting = 0;
  record_failure(ch, ticket, REQUEST_FAILURE_SYSTEM, REQUEST_SYSTEM, detail_a, 0, error, 0);
  ZARN_LOG_CAPPED(ZARN_LOG_CAP_MOST, "REQUEST_CHANNEL_FAILURE channel=%llu error=%d stage=%s",
                  (unsigned long long)ch->id, error, stages[detail_a]);
}

RequestTicket slot_ticket(const RequestChannel* ch, const RequestSlot* slot) {
  RequestTicket t;
  t.channel_id = ch->id;
  t.producer_token = slot->producer_token;
  t.slot_token = slot->slot_token;
  t.slot_index = (uint32_t)(slot - ch->slots);
  t.reserved = 0;
  return t;
}

// Every change of a slot, item or endpoint ends with a broadcast; a failed one stops the
// channel so that nobody sleeps on it for ever.
RequestResult signal(RequestChannel* ch, RequestResult done, const RequestTicket* ticket) {
  int rc = sync_ops()->cond_broadcast(&ch->cond);
  if (rc == 0) return done;
  system_failure(ch, rc, 0, ticket);
  return result(REQUEST_SYSTEM, rc);
}

// ---- the registry ----

PlatformOnce g_registry_once;
PlatformMutex g_registry_lock;
int g_registry_error = 0;
RequestChannel* g_registry[REQUEST_CHANNEL_REGISTRY_SIZE];

void init_registry_lock() { g_registry_error = platform_mutex_init(&g_registry_lock); }

int registry_lock() {
  int rc = platform_once(&g_registry_once, init_registry_lock);
  if (rc == 0) rc = g_registry_error;
  if (rc == 0) rc = platform_mutex_lock(&g_registry_lock);
  return rc;
}

void registry_unlock() { platform_mutex_unlock(&g_registry_lock); }

int registry_index(const RequestChannel* ch) {
  for (uint32_t i = 0; i < REQUEST_CHANNEL_REGISTRY_SIZE; i++) {
    if (ch && g_registry[i] == ch) return (int)i;
  }
  return -1;
}

RequestChannel* endpoint_channel(const RequestProducer* ep) {
  uintptr_t p = (uintptr_t)ep;
  for (uint32_t i = 0; i < REQUEST_CHANNEL_REGISTRY_SIZE; i++) {
    RequestChannel* ch = g_registry[i];
    if (!ch || !ch->producers) continue;
    uintptr_t base = (uintptr_t)ch->producers;
    uintptr_t end = base + (uintptr_t)ch->config.producer_capacity * sizeof(RequestProducer);
    if (p >= base && p < end && (p - base) % sizeof(RequestProducer) == 0) return ch;
  }
  return nullptr;
}

// Locks the channel and counts the caller in, with the registry lock taken first and let
// go once the channel is held.
RequestResult lock_found(RequestChannel* ch, bool named_by_endpoint) {
  if (ch->closing) {
    registry_unlock();
    if (!named_by_endpoint && ch->stats.latched_error != 0) {
      return result(REQUEST_SYSTEM, ch->stats.latched_error);
    }
    return result(REQUEST_STATE);
  }
  int rc = platform_mutex_lock(&ch->mutex);
  if (rc != 0) {
    registry_unlock();
    return result(REQUEST_SYSTEM, rc);
  }
  ch->busy++;
  registry_unlock();
  return result(REQUEST_OK);
}

RequestResult enter_channel(const char* op, RequestChannel* ch) {
  int rc = registry_lock();
  if (rc != 0) return result(REQUEST_SYSTEM, rc);
  if (registry_index(ch) < 0) {
    registry_unlock();
    return refuse(op, REQUEST_BAD_ARGUMENT, "unknown-channel");
  }
  return lock_found(ch, false);
}

RequestResult enter_endpoint(const char* op, RequestProducer* ep, RequestChannel** out) {
  *out = nullptr;
  int rc = registry_lock();
  if (rc != 0) return result(REQUEST_SYSTEM, rc);
  RequestChannel* ch = endpoint_channel(ep);
  if (!ch) {
    registry_unlock();
    return refuse(op, REQUEST_BAD_ARGUMENT, "unknown-endpoint");
  }
  RequestResult r = lock_found(ch, true);
  if (r.code == REQUEST_OK) *out = ch;
  return r;
}

RequestResult leave(RequestChannel* ch, RequestResult r) {
  ch->busy--;
  platform_mutex_unlock(&ch->mutex);
  return r;
}

// ---- threads ----

bool caller_is(uint64_t identity, uintptr_t thread) {
  uint64_t mine = 0;
  if (request_thread_identity(&mine) != 0) return false;
  return mine == identity && platform_thread_identity() == thread;
}

bool owner_ok(const RequestChannel* ch) {
  return caller_is(ch->owner_identity, ch->owner_thread) && ch->holder && *ch->holder == ch;
}

bool producer_ok(const RequestProducer* ep) {
  return ep->in_use && caller_is(ep->identity, ep->thread) && ep->holder && *ep->holder == ep;
}

// Enters a channel as its owner, or an endpoint as its producer; on success the channel is
// locked and counted in.
RequestResult enter_owner(const char* op, RequestChannel* ch) {
  RequestResult r = enter_channel(op, ch);
  if (r.code != REQUEST_OK || owner_ok(ch)) return r;
  return leave(ch, refuse(op, REQUEST_WRONG_THREAD, "not-owner"));
}

RequestResult enter_producer(const char* op, RequestProducer* ep, RequestChannel** out) {
  RequestResult r = enter_endpoint(op, ep, out);
  if (r.code != REQUEST_OK || producer_ok(ep)) return r;
  RequestChannel* ch = *out;
  *out = nullptr;
  return leave(ch, refuse(op, REQUEST_WRONG_THREAD, "not-endpoint-thread"));
}

// ---- slots, claims and items ----

RequestSlot* ticket_slot(RequestChannel* ch, const RequestTicket* t) {
  if (t->channel_id != ch->id || t->reserved != 0 || t->slot_index >= ch->config.slot_count) return nullptr;
  RequestSlot* slot = &ch->slots[t->slot_index];
  if (slot->state == REQUEST_SLOT_FREE || slot->slot_token != t->slot_token ||
      slot->producer_token != t->producer_token) {
    return nullptr;
  }
  return slot;
}

RequestSlot* endpoint_slot(RequestChannel* ch, const RequestProducer* ep, const RequestTicket* t) {
  RequestSlot* slot = ticket_slot(ch, t);
  return slot && slot->producer == ep && t->producer_token == ep->token ? slot : nullptr;
}

bool tickets_equal(const RequestTicket* a, const RequestTicket* b) {
  return a->channel_id == b->channel_id && a->producer_token == b->producer_token &&
         a->slot_token == b->slot_token && a->slot_index == b->slot_index && a->reserved == b->reserved;
}

bool claims_equal(const RequestClaim* a, const RequestClaim* b) {
  return tickets_equal(&a->ticket, &b->ticket) && a->claim_token == b->claim_token && a->mode == b->mode &&
         memcmp(&a->descriptor, &b->descriptor, sizeof a->descriptor) == 0 &&
         memcmp(&a->completion, &b->completion, sizeof a->completion) == 0 &&
         a->payload_length == b->payload_length;
}

// The current claim, when the given one is it and has the mode; else null.
RequestSlot* claimed_slot(RequestChannel* ch, const RequestClaim* claim, uint32_t mode) {
  if (!ch->stats.claim_outstanding || claim->mode != mode || !claims_equal(claim, &ch->claim)) return nullptr;
  return &ch->slots[claim->ticket.slot_index];
}

bool all_zero(const void* p, size_t n) {
  const unsigned char* b = (const unsigned char*)p;
  for (size_t i = 0; i < n; i++) {
    if (b[i]) return false;
  }
  return true;
}

// The channel's record of an item the caller holds: registered at its address and still
// equal to it byte for byte.
RequestItemRecord* item_record(RequestChannel* ch, const RequestItem* item) {
  if (item->ticket.slot_index >= ch->config.slot_count) return nullptr;
  RequestItemRecord* run = ch->slots[item->ticket.slot_index].items;
  for (uint32_t i = 0; i < ch->config.items_per_slot; i++) {
    if (run[i].address == item && memcmp(&run[i].copy, item, sizeof *item) == 0) return &run[i];
  }
  return nullptr;
}

bool item_address_registered(const RequestChannel* ch, const RequestItem* address) {
  uint64_t count = (uint64_t)ch->config.slot_count * ch->config.items_per_slot;
  for (uint64_t i = 0; i < count; i++) {
    if (ch->items[i].address == address) return true;
  }
  return false;
}

RequestResult take_item(const char* op, RequestChannel* ch, RequestSlot* slot, uint32_t holder,
                        RequestItem* item_out) {
  bool state_ok = slot->state == REQUEST_SLOT_COMPLETED || slot->state == REQUEST_SLOT_ABORTED ||
                  (holder == REQUEST_ITEM_OWNER && slot->state == REQUEST_SLOT_RELEASED);
  if (!state_ok) return result(REQUEST_STATE);
  if (item_address_registered(ch, item_out)) return result(REQUEST_BUSY);
  RequestItemRecord* record = nullptr;
  for (uint32_t i = 0; i < ch->config.items_per_slot && !record; i++) {
    if (!slot->items[i].address) record = &slot->items[i];
  }
  if (!record) return result(REQUEST_FULL);
  uint64_t token = 0;
  if (request_token_draw(&token) != 0) return result(REQUEST_NO_RESOURCES);
  uint64_t identity = 0;
  if (request_thread_identity(&identity) != 0) return refuse(op, REQUEST_WRONG_THREAD, "no-identity");
  RequestItem item;
  memset(&item, 0, sizeof item);
  item.ticket = slot_ticket(ch, slot);
  item.item_token = token;
  item.payload_length = slot->payload_length;
  item.holder = holder;
  item.completion = slot->completion;
  record->address = item_out;
  record->copy = item;
  record->identity = identity;
  record->thread = platform_thread_identity();
  *item_out = item;
  slot->items_out++;
  ch->stats.items_out++;
  return signal(ch, result(REQUEST_OK), &item.ticket);
}

// ---- timed waits ----

enum : int { WAIT_GOING_ON = -1 };

struct WaitFor {
  RequestSlot* slot;  // null: a free slot
  RequestTicket ticket;
  uint32_t stage;
};

// The wait's end, or WAIT_GOING_ON.
int wait_outcome(RequestChannel* ch, RequestProducer* ep, const WaitFor* w) {
  if (!w->slot) {
    for (uint32_t i = 0; i < ch->config.slot_count; i++) {
      if (ch->slots[i].state == REQUEST_SLOT_FREE) return REQUEST_OK;
    }
    return ch->stats.accepting ? WAIT_GOING_ON : (int)REQUEST_SEALED;
  }
  const RequestSlot* slot = endpoint_slot(ch, ep, &w->ticket);
  if (!slot) return REQUEST_STATE;  // freed (and perhaps reused) meanwhile
  if (slot->state == REQUEST_SLOT_COMPLETED || slot->state == REQUEST_SLOT_ABORTED) {
    if (w->stage == REQUEST_WAIT_RESULT || slot->items_out == 0) return REQUEST_OK;
    return WAIT_GOING_ON;
  }
  if (slot->state == REQUEST_SLOT_RELEASED || slot->state == REQUEST_SLOT_RETIRING) return REQUEST_STATE;
  return WAIT_GOING_ON;
}

bool wait_ms_valid(uint32_t wait_ms) { return wait_ms <= REQUEST_WAIT_MAX_MS || wait_ms == REQUEST_WAIT_FOREVER; }

RequestResult timed_wait(RequestChannel* ch, RequestProducer* ep, const WaitFor* w, uint32_t wait_ms) {
  MonotonicTime deadline = {0, 0};
  bool timed = wait_ms != 0 && wait_ms != REQUEST_WAIT_FOREVER;
  if (timed) {
    MonotonicTime now;
    int rc = monotonic_now(&now);
    if (rc == 0) rc = monotonic_add_ms(now, wait_ms, &deadline);
    if (rc != 0) return result(REQUEST_SYSTEM, rc);
  }
  // The thread that waits here is never cancelled (nothing in the program cancels
  // threads), so both counts simply go back down on the way out.
  ch->stats.waiters++;
  ep->waiters++;
  RequestResult r;
  for (;;) {
    if (ch->stats.latched_error != 0) {
      r = result(REQUEST_SYSTEM, ch->stats.latched_error);
      break;
    }
    int outcome = wait_outcome(ch, ep, w);
    if (outcome != WAIT_GOING_ON) {
      r = result((uint32_t)outcome);
      break;
    }
    if (wait_ms == 0) {
      r = result(REQUEST_TIMED_OUT);
      break;
    }
    int rc;
    if (timed) {
      rc = cond_wait_until(&ch->cond, &ch->mutex, deadline);
    } else {
      const RuntimeTimeHooks* hooks = runtime_time_hooks();
      rc = hooks->cond_wait(hooks->context, &ch->cond, &ch->mutex);
    }
    if (rc == 0) continue;
    if (timed && rc == ZARN_ETIMEDOUT) {
      r = result(REQUEST_TIMED_OUT);
      break;
    }
    system_failure(ch, rc, 0, w->slot ? &w->ticket : nullptr);
    r = result(REQUEST_SYSTEM, rc);
    break;
  }
  ch->stats.waiters--;
  ep->waiters--;
  return r;
}

// ---- creation and teardown ----

const char* config_problem(const RequestChannelConfig* c) {
  if (c->version != 1) return "version";
  if (c->slot_count < 1 || c->slot_count > REQUEST_CHANNEL_MAX_SLOTS) return "slot-count";
  if (c->producer_capacity < 1 || c->producer_capacity > REQUEST_CHANNEL_MAX_PRODUCERS) return "producer-capacity";
  if (c->items_per_slot < 1 || c->items_per_slot > REQUEST_CHANNEL_MAX_ITEMS) return "items-per-slot";
  if (c->payload_bytes > REQUEST_CHANNEL_MAX_PAYLOAD) return "payload-bytes";
  if (c->total_bytes > REQUEST_CHANNEL_MAX_TOTAL) return "total-bytes";
  // total_bytes fits in 32 bits once it is within its limit.
  if ((uint32_t)c->total_bytes / c->slot_count < c->payload_bytes) return "payload-share";
  return nullptr;
}

void free_channel(RequestChannel* ch) {
  free(ch->slots);
  free(ch->producers);
  free(ch->items);
  free(ch->payload);
  free(ch);
}

// Destroys whichever of condition, attribute and mutex exist; 0 or the first error, with
// the objects that failed still marked as existing.
int destroy_sync(RequestChannel* ch) {
  const RequestChannelSync* s = sync_ops();
  int first = 0;
  if (ch->has_cond) {
    int rc = s->cond_destroy(&ch->cond);
    if (rc == 0) ch->has_cond = 0;
    if (!first) first = rc;
  }
  if (ch->has_attr) {
    int rc = s->condattr_destroy(&ch->attr);
    if (rc == 0) ch->has_attr = 0;
    if (!first) first = rc;
  }
  if (ch->has_mutex) {
    int rc = s->mutex_destroy(&ch->mutex);
    if (rc == 0) ch->has_mutex = 0;
    if (!first) first = rc;
  }
  return first;
}

int create_sync(RequestChannel* ch) {
  const RequestChannelSync* s = sync_ops();
  int rc = s->mutex_init(&ch->mutex);
  if (rc != 0) return rc;
  ch->has_mutex = 1;
  rc = s->condattr_init(&ch->attr);
  if (rc != 0) return rc;
  ch->has_attr = 1;
  rc = s->condattr_set_clock(&ch->attr);
  if (rc != 0) return rc;
  rc = s->cond_init(&ch->cond, &ch->attr);
  if (rc != 0) return rc;
  ch->has_cond = 1;
  rc = s->condattr_destroy(&ch->attr);
  if (rc != 0) return rc;
  ch->has_attr = 0;
  return 0;
}

RequestChannel* allocate_channel(const RequestChannelConfig* c) {
  RequestChannel* ch = (RequestChannel*)calloc(1, sizeof *ch);
  if (!ch) return nullptr;
  uint64_t item_count = (uint64_t)c->slot_count * c->items_per_slot;
  uint64_t payload = (uint64_t)c->slot_count * c->payload_bytes;
  ch->slots = (RequestSlot*)calloc(c->slot_count, sizeof(RequestSlot));
  ch->producers = (RequestProducer*)calloc(c->producer_capacity, sizeof(RequestProducer));
  ch->items = (RequestItemRecord*)calloc(item_count, sizeof(RequestItemRecord));
  ch->payload = payload ? (unsigned char*)calloc(1, payload) : nullptr;
  if (!ch->slots || !ch->producers || !ch->items || (payload && !ch->payload)) {
    free_channel(ch);
    return nullptr;
  }
  for (uint32_t i = 0; i < c->slot_count; i++) {
    ch->slots[i].payload = ch->payload ? ch->payload + (uint64_t)i * c->payload_bytes : nullptr;
    ch->slots[i].items = ch->items + (uint64_t)i * c->items_per_slot;
  }
  return ch;
}

}  // namespace

const RequestChannelSync* request_channel_sync_install(const RequestChannelSync* sync) {
  return g_sync.exchange(sync ? sync : &k_platform_sync, std::memory_order_acq_rel);
}

const RequestChannelSync* request_channel_sync_platform(void) { return &k_platform_sync; }

// ---- owner side ----

RequestResult request_channel_create(RequestChannel** holder, const RequestChannelConfig* config) {
  const char* op = "create";
  if (!holder || *holder) return refuse(op, REQUEST_BAD_ARGUMENT, "holder");
  if (!config) return refuse(op, REQUEST_BAD_ARGUMENT, "config");
  if (const char* problem = config_problem(config)) return refuse(op, REQUEST_BAD_ARGUMENT, problem);
  uint64_t identity = 0;
  int rc = request_thread_identity_create(&identity);
  if (rc != 0) return result(REQUEST_SYSTEM, rc);
  uint64_t id = 0;
  if (request_token_draw(&id) != 0) return result(REQUEST_NO_RESOURCES);
  rc = registry_lock();
  if (rc != 0) return result(REQUEST_SYSTEM, rc);
  int entry = -1;
  for (uint32_t i = 0; i < REQUEST_CHANNEL_REGISTRY_SIZE && entry < 0; i++) {
    if (!g_registry[i]) entry = (int)i;
  }
  if (entry < 0) {
    registry_unlock();
    return result(REQUEST_NO_RESOURCES);
  }
  RequestChannel* ch = allocate_channel(config);
  if (!ch) {
    registry_unlock();
    return result(REQUEST_NO_RESOURCES);
  }
  ch->holder = holder;
  ch->id = id;
  ch->owner_identity = identity;
  ch->owner_thread = platform_thread_identity();
  ch->config = *config;
  ch->stats.channel_id = id;
  ch->stats.accepting = 1;
  rc = create_sync(ch);
  if (rc != 0) {
    system_failure(ch, rc, 1, nullptr);
    ch->stats.latched_error = 0;  // the creation error is reported, not latched
    int teardown = destroy_sync(ch);
    if (teardown == 0) {
      registry_unlock();
      free_channel(ch);
      return result(REQUEST_SYSTEM, rc);
    }
    // Something could not be destroyed: keep the channel, closing, so close can retry.
    ch->closing = 1;
    ch->stats.latched_error = teardown;
  }
  g_registry[entry] = ch;
  *holder = ch;
  registry_unlock();
  return result(rc == 0 ? REQUEST_OK : REQUEST_SYSTEM, rc);
}

namespace {

RequestResult claim_next(RequestChannel* ch, RequestClaim* claim_out, bool execute_too, const char* op) {
  if (claim_out) memset(claim_out, 0, sizeof *claim_out);
  if (!claim_out) return refuse(op, REQUEST_BAD_ARGUMENT, "claim-out");
  RequestResult r = enter_owner(op, ch);
  if (r.code != REQUEST_OK) return r;
  if (ch->stats.claim_outstanding) return leave(ch, result(REQUEST_BUSY));
  // Retirement first, so the producer gets its slots back before new work starts; oldest
  // first within each kind.
  RequestSlot* pick = nullptr;
  for (uint32_t i = 0; i < ch->config.slot_count; i++) {
    RequestSlot* s = &ch->slots[i];
    if (s->state == REQUEST_SLOT_RELEASED && s->items_out == 0 && (!pick || s->slot_token < pick->slot_token)) {
      pick = s;
    }
  }
  for (uint32_t i = 0; execute_too && i < ch->config.slot_count; i++) {
    RequestSlot* s = &ch->slots[i];
    if (s->state != REQUEST_SLOT_POSTED) continue;
    if (!pick || (pick->state == REQUEST_SLOT_POSTED && s->slot_token < pick->slot_token)) pick = s;
  }
  if (!pick) {
    bool drained = !ch->stats.accepting && ch->stats.freed_total == ch->stats.posted_total;
    return leave(ch, result(drained ? REQUEST_SEALED : REQUEST_NOTHING));
  }
  uint64_t token = 0;
  if (request_token_draw(&token) != 0) return leave(ch, result(REQUEST_NO_RESOURCES));
  RequestClaim c;
  memset(&c, 0, sizeof c);
  c.ticket = slot_ticket(ch, pick);
  c.claim_token = token;
  c.descriptor = pick->descriptor;
  c.completion = pick->completion;
  c.payload_length = pick->payload_length;
  if (pick->state == REQUEST_SLOT_RELEASED) {
    c.mode = REQUEST_CLAIM_RETIRE;
    pick->state = REQUEST_SLOT_RETIRING;
    ch->stats.released--;
    ch->stats.retiring++;
  } else {
    c.mode = REQUEST_CLAIM_EXECUTE;
    pick->state = REQUEST_SLOT_EXECUTING;
    ch->stats.posted--;
    ch->stats.executing++;
  }
  ch->stats.claim_outstanding = 1;
  ch->claim = c;
  *claim_out = c;
  return leave(ch, signal(ch, result(REQUEST_OK), &c.ticket));
}

}  // namespace

RequestResult request_channel_claim(RequestChannel* channel, RequestClaim* claim_out) {
  return claim_next(channel, claim_out, true, "claim");
}

RequestResult request_channel_claim_retire(RequestChannel* channel, RequestClaim* claim_out) {
  return claim_next(channel, claim_out, false, "claim-retire");
}

RequestResult request_channel_complete(RequestChannel* ch, const RequestClaim* claim,
                                       const RequestCompletion* completion, const void* payload,
                                       uint64_t length) {
  const char* op = "complete";
  if (!claim || !completion || (!payload && length != 0)) return refuse(op, REQUEST_BAD_ARGUMENT, "null");
  if (completion->status == REQUEST_STATUS_ABORTED || completion->flag > 1 || completion->late_flag > 1) {
    return refuse(op, REQUEST_BAD_ARGUMENT, "completion");
  }
  RequestResult r = enter_owner(op, ch);
  if (r.code != REQUEST_OK) return r;
  RequestSlot* slot = claimed_slot(ch, claim, REQUEST_CLAIM_EXECUTE);
  if (!slot) return leave(ch, refuse(op, REQUEST_STALE, "claim"));
  if (slot->state != REQUEST_SLOT_EXECUTING) return leave(ch, result(REQUEST_STATE));
  if (length > ch->config.payload_bytes) return leave(ch, result(REQUEST_TOO_LARGE));
  if (length) memmove(slot->payload, payload, length);
  slot->payload_length = length;
  slot->completion = *completion;
  slot->state = REQUEST_SLOT_COMPLETED;
  ch->stats.executing--;
  ch->stats.completed++;
  ch->stats.completed_total++;
  ch->stats.claim_outstanding = 0;
  memset(&ch->claim, 0, sizeof ch->claim);
  const RequestCompletion* k = completion;
  RequestTicket ticket = slot_ticket(ch, slot);
  if (k->status != 0 || k->error != 0 || (k->flag && k->detail_b)) {
    record_failure(ch, &ticket, REQUEST_FAILURE_EXECUTION, k->status, k->detail_a, k->detail_b, k->error, k->flag);
  } else if (k->late_error != 0 || (k->late_flag && k->late_b)) {
    record_failure(ch, &ticket, REQUEST_FAILURE_LATE, REQUEST_RESOLVED_FAILURE, k->late_a, k->late_b, k->late_error,
                   k->late_flag);
  }
  return leave(ch, signal(ch, result(REQUEST_OK, 0, 1), &ticket));
}

RequestResult request_channel_resolve(RequestChannel* ch, const RequestClaim* claim,
                                      const RequestResolution* resolution) {
  const char* op = "resolve";
  if (!claim || !resolution) return refuse(op, REQUEST_BAD_ARGUMENT, "null");
  const RequestResolution* v = resolution;
  bool failure = v->code != 0 || v->error != 0 || (v->detail_c && v->detail_b);
  if (v->release > 1 || v->detail_c > 1 || (!v->release && !failure)) {
    return refuse(op, REQUEST_BAD_ARGUMENT, "resolution");
  }
  RequestResult r = enter_owner(op, ch);
  if (r.code != REQUEST_OK) return r;
  RequestSlot* slot = claimed_slot(ch, claim, REQUEST_CLAIM_RETIRE);
  if (!slot) return leave(ch, refuse(op, REQUEST_STALE, "claim"));
  if (slot->state != REQUEST_SLOT_RETIRING || slot->items_out != 0) return leave(ch, result(REQUEST_STATE));
  RequestTicket ticket = claim->ticket;
  if (failure) record_failure(ch, &ticket, REQUEST_FAILURE_LATE, v->code, v->detail_a, v->detail_b, v->error, v->detail_c);
  ch->stats.retiring--;
  ch->stats.claim_outstanding = 0;
  memset(&ch->claim, 0, sizeof ch->claim);
  if (v->release) {
    if (slot->payload_length) memset(slot->payload, 0, slot->payload_length);
    memset(slot, 0, offsetof(RequestSlot, payload));
    ch->stats.freed_total++;
  } else {
    slot->state = REQUEST_SLOT_RELEASED;
    ch->stats.released++;
  }
  r = signal(ch, result(REQUEST_OK, 0, v->release), &ticket);
  if (r.code == REQUEST_OK && failure) r = result(REQUEST_RESOLVED_FAILURE, v->error, v->release);
  return leave(ch, r);
}

RequestResult request_channel_take_host_item(RequestChannel* ch, const RequestTicket* ticket,
                                             RequestItem* item_out) {
  const char* op = "take-host-item";
  if (!ticket || !item_out || !all_zero(item_out, sizeof *item_out)) return refuse(op, REQUEST_BAD_ARGUMENT, "item");
  RequestResult r = enter_owner(op, ch);
  if (r.code != REQUEST_OK) return r;
  RequestSlot* slot = ticket_slot(ch, ticket);
  if (!slot) return leave(ch, refuse(op, REQUEST_STALE, "ticket"));
  return leave(ch, take_item(op, ch, slot, REQUEST_ITEM_OWNER, item_out));
}

RequestResult request_channel_seal(RequestChannel* ch, uint32_t mode) {
  const char* op = "seal";
  if (mode != REQUEST_SEAL_STOP && mode != REQUEST_SEAL_ABORT) return refuse(op, REQUEST_BAD_ARGUMENT, "mode");
  RequestResult r = enter_owner(op, ch);
  if (r.code != REQUEST_OK) return r;
  ch->stats.accepting = 0;
  for (uint32_t i = 0; mode == REQUEST_SEAL_ABORT && i < ch->config.slot_count; i++) {
    RequestSlot* s = &ch->slots[i];
    if (s->state != REQUEST_SLOT_POSTED) continue;
    memset(&s->completion, 0, sizeof s->completion);
    s->completion.status = REQUEST_STATUS_ABORTED;
    s->state = REQUEST_SLOT_ABORTED;
    ch->stats.posted--;
    ch->stats.completed++;
    ch->stats.aborted_total++;
  }
  return leave(ch, signal(ch, result(REQUEST_OK), nullptr));
}

RequestResult request_channel_close(RequestChannel** holder) {
  const char* op = "close";
  if (!holder || !*holder) return refuse(op, REQUEST_BAD_ARGUMENT, "holder");
  RequestChannel* ch = *holder;
  int rc = registry_lock();
  if (rc != 0) return result(REQUEST_SYSTEM, rc);
  int entry = registry_index(ch);
  if (entry < 0) {
    registry_unlock();
    return refuse(op, REQUEST_BAD_ARGUMENT, "unknown-channel");
  }
  if (ch->holder != holder) {
    registry_unlock();
    return refuse(op, REQUEST_BAD_ARGUMENT, "holder");
  }
  if (!owner_ok(ch)) {
    registry_unlock();
    return refuse(op, REQUEST_WRONG_THREAD, "not-owner");
  }
  if (!ch->closing) {
    rc = platform_mutex_lock(&ch->mutex);
    if (rc != 0) {
      registry_unlock();
      return result(REQUEST_SYSTEM, rc);
    }
    // Close does not count itself in: busy is everybody else.
    const RequestChannelStats* s = &ch->stats;
    bool in_use = s->accepting || ch->busy || s->attached || s->items_out || s->waiters || s->claim_outstanding ||
                  s->posted_total != s->freed_total;
    if (!in_use) ch->closing = 1;
    platform_mutex_unlock(&ch->mutex);
    if (in_use) {
      registry_unlock();
      return result(REQUEST_BUSY);
    }
  }
  rc = destroy_sync(ch);
  if (rc != 0) {
    system_failure(ch, rc, 2, nullptr);
    registry_unlock();
    return result(REQUEST_SYSTEM, rc);
  }
  g_registry[entry] = nullptr;
  *holder = nullptr;
  registry_unlock();
  free_channel(ch);
  return result(REQUEST_OK, 0, 1);
}

// ---- producer side ----

RequestResult request_channel_attach(RequestChannel* ch, RequestProducer** holder) {
  const char* op = "attach";
  if (!holder || *holder) return refuse(op, REQUEST_BAD_ARGUMENT, "holder");
  uint64_t identity = 0;
  int rc = request_thread_identity_create(&identity);
  if (rc != 0) return result(REQUEST_SYSTEM, rc);
  RequestResult r = enter_channel(op, ch);
  if (r.code != REQUEST_OK) return r;
  uintptr_t thread = platform_thread_identity();
  if (identity == ch->owner_identity) return leave(ch, refuse(op, REQUEST_WRONG_THREAD, "owner"));
  if (!ch->stats.accepting) return leave(ch, result(REQUEST_SEALED));
  RequestProducer* free_ep = nullptr;
  for (uint32_t i = 0; i < ch->config.producer_capacity; i++) {
    RequestProducer* ep = &ch->producers[i];
    if (ep->in_use && ep->identity == identity) return leave(ch, result(REQUEST_BUSY));
    if (!ep->in_use && !free_ep) free_ep = ep;
  }
  if (!free_ep) return leave(ch, result(REQUEST_NO_RESOURCES));
  uint64_t token = 0;
  if (request_token_draw(&token) != 0) return leave(ch, result(REQUEST_NO_RESOURCES));
  uint32_t index = (uint32_t)(free_ep - ch->producers);
  if (index + 1 > ch->stats.high_water) ch->stats.high_water = index + 1;
  free_ep->channel = ch;
  free_ep->holder = holder;
  free_ep->token = token;
  free_ep->identity = identity;
  free_ep->thread = thread;
  free_ep->in_use = 1;
  free_ep->outstanding_posts = 0;
  free_ep->waiters = 0;
  ch->stats.attached++;
  *holder = free_ep;
  return leave(ch, signal(ch, result(REQUEST_OK), nullptr));
}

RequestResult request_channel_detach(RequestProducer** holder) {
  const char* op = "detach";
  if (!holder || !*holder) return refuse(op, REQUEST_BAD_ARGUMENT, "holder");
  RequestProducer* ep = *holder;
  RequestChannel* ch = nullptr;
  RequestResult r = enter_endpoint(op, ep, &ch);
  if (r.code != REQUEST_OK) return r;
  if (ep->holder != holder) return leave(ch, refuse(op, REQUEST_BAD_ARGUMENT, "holder"));
  if (!producer_ok(ep)) return leave(ch, refuse(op, REQUEST_WRONG_THREAD, "not-endpoint-thread"));
  if (ep->outstanding_posts || ep->waiters) return leave(ch, result(REQUEST_BUSY));
  ep->in_use = 0;
  ep->holder = nullptr;
  *holder = nullptr;
  ch->stats.attached--;
  return leave(ch, signal(ch, result(REQUEST_OK, 0, 1), nullptr));
}

RequestResult request_channel_post(RequestProducer* ep, const RequestDescriptor* descriptor,
                                   RequestTicket* ticket_out) {
  const char* op = "post";
  if (ticket_out) memset(ticket_out, 0, sizeof *ticket_out);
  if (!ticket_out || !descriptor || !descriptor->version || !descriptor->kind) {
    return refuse(op, REQUEST_BAD_ARGUMENT, "descriptor");
  }
  RequestChannel* ch = nullptr;
  RequestResult r = enter_producer(op, ep, &ch);
  if (r.code != REQUEST_OK) return r;
  if (!ch->stats.accepting) return leave(ch, result(REQUEST_SEALED));
  RequestSlot* slot = nullptr;
  for (uint32_t i = 0; i < ch->config.slot_count && !slot; i++) {
    if (ch->slots[i].state == REQUEST_SLOT_FREE) slot = &ch->slots[i];
  }
  if (!slot) return leave(ch, result(REQUEST_FULL));
  uint64_t token = 0;
  if (request_token_draw(&token) != 0) return leave(ch, result(REQUEST_NO_RESOURCES));
  slot->state = REQUEST_SLOT_POSTED;
  slot->slot_token = token;
  slot->producer_token = ep->token;
  slot->producer = ep;
  slot->descriptor = *descriptor;
  ep->outstanding_posts++;
  ch->stats.posted_total++;
  ch->stats.posted++;
  *ticket_out = slot_ticket(ch, slot);
  return leave(ch, signal(ch, result(REQUEST_OK), ticket_out));
}

RequestResult request_channel_wait(RequestProducer* ep, const RequestTicket* ticket, uint32_t stage,
                                   uint32_t wait_ms) {
  const char* op = "wait";
  if (!ticket) return refuse(op, REQUEST_BAD_ARGUMENT, "ticket");
  if (stage != REQUEST_WAIT_RESULT && stage != REQUEST_WAIT_ITEMS_BACK) return refuse(op, REQUEST_BAD_ARGUMENT, "stage");
  if (!wait_ms_valid(wait_ms)) return refuse(op, REQUEST_BAD_ARGUMENT, "wait-time");
  RequestChannel* ch = nullptr;
  RequestResult r = enter_producer(op, ep, &ch);
  if (r.code != REQUEST_OK) return r;
  WaitFor w;
  w.slot = endpoint_slot(ch, ep, ticket);
  if (!w.slot) return leave(ch, refuse(op, REQUEST_STALE, "ticket"));
  w.ticket = *ticket;
  w.stage = stage;
  return leave(ch, timed_wait(ch, ep, &w, wait_ms));
}

RequestResult request_channel_wait_slot(RequestProducer* ep, uint32_t wait_ms) {
  const char* op = "wait-slot";
  if (!wait_ms_valid(wait_ms)) return refuse(op, REQUEST_BAD_ARGUMENT, "wait-time");
  RequestChannel* ch = nullptr;
  RequestResult r = enter_producer(op, ep, &ch);
  if (r.code != REQUEST_OK) return r;
  WaitFor w;
  memset(&w, 0, sizeof w);
  return leave(ch, timed_wait(ch, ep, &w, wait_ms));
}

RequestResult request_channel_take_item(RequestProducer* ep, const RequestTicket* ticket, RequestItem* item_out) {
  const char* op = "take-item";
  if (!ticket || !item_out || !all_zero(item_out, sizeof *item_out)) return refuse(op, REQUEST_BAD_ARGUMENT, "item");
  RequestChannel* ch = nullptr;
  RequestResult r = enter_producer(op, ep, &ch);
  if (r.code != REQUEST_OK) return r;
  RequestSlot* slot = endpoint_slot(ch, ep, ticket);
  if (!slot) return leave(ch, refuse(op, REQUEST_STALE, "ticket"));
  return leave(ch, take_item(op, ch, slot, REQUEST_ITEM_PRODUCER, item_out));
}

RequestResult request_channel_release(RequestProducer* ep, const RequestTicket* ticket) {
  const char* op = "release";
  if (!ticket) return refuse(op, REQUEST_BAD_ARGUMENT, "ticket");
  RequestChannel* ch = nullptr;
  RequestResult r = enter_producer(op, ep, &ch);
  if (r.code != REQUEST_OK) return r;
  RequestSlot* slot = endpoint_slot(ch, ep, ticket);
  if (!slot) return leave(ch, refuse(op, REQUEST_STALE, "ticket"));
  if (slot->state != REQUEST_SLOT_COMPLETED && slot->state != REQUEST_SLOT_ABORTED) {
    return leave(ch, result(REQUEST_STATE));
  }
  if (slot->items_out) return leave(ch, result(REQUEST_BUSY));
  slot->state = REQUEST_SLOT_RELEASED;
  ch->stats.completed--;
  ch->stats.released++;
  ep->outstanding_posts--;
  return leave(ch, signal(ch, result(REQUEST_OK, 0, 1), ticket));
}

// ---- items ----

namespace {

// Finds the caller's item and checks it is the holder; the channel stays locked on success.
RequestResult enter_item(const char* op, RequestChannel* ch, const RequestItem* item, RequestItemRecord** out) {
  *out = nullptr;
  RequestResult r = enter_channel(op, ch);
  if (r.code != REQUEST_OK) return r;
  RequestItemRecord* record = item_record(ch, item);
  if (!record) return leave(ch, refuse(op, REQUEST_STALE, "item"));
  if (!caller_is(record->identity, record->thread)) return leave(ch, refuse(op, REQUEST_WRONG_THREAD, "not-holder"));
  *out = record;
  return r;
}

}  // namespace

RequestResult request_channel_read_item(RequestChannel* ch, const RequestItem* item, uint64_t offset,
                                        void* destination, uint64_t length) {
  const char* op = "read-item";
  if (!item || (!destination && length != 0)) return refuse(op, REQUEST_BAD_ARGUMENT, "null");
  RequestItemRecord* record = nullptr;
  RequestResult r = enter_item(op, ch, item, &record);
  if (r.code != REQUEST_OK) return r;
  const RequestSlot* slot = &ch->slots[item->ticket.slot_index];
  // Both sides checked against the length, so neither sum can wrap.
  if (offset > slot->payload_length || length > slot->payload_length - offset) {
    return leave(ch, result(REQUEST_TOO_LARGE));
  }
  if (length) memmove(destination, slot->payload + offset, length);
  return leave(ch, result(REQUEST_OK));
}

RequestResult request_channel_release_item(RequestChannel* ch, RequestItem* item) {
  const char* op = "release-item";
  if (!item) return refuse(op, REQUEST_BAD_ARGUMENT, "null");
  RequestItemRecord* record = nullptr;
  RequestResult r = enter_item(op, ch, item, &record);
  if (r.code != REQUEST_OK) return r;
  RequestSlot* slot = &ch->slots[item->ticket.slot_index];
  RequestTicket ticket = item->ticket;
  memset(item, 0, sizeof *item);
  memset(record, 0, sizeof *record);
  slot->items_out--;
  ch->stats.items_out--;
  return leave(ch, signal(ch, result(REQUEST_OK, 0, 1), &ticket));
}

RequestResult request_channel_stats(RequestChannel* ch, RequestChannelStats* out) {
  const char* op = "stats";
  if (out) memset(out, 0, sizeof *out);
  if (!out) return refuse(op, REQUEST_BAD_ARGUMENT, "null");
  RequestResult r = enter_channel(op, ch);
  if (r.code != REQUEST_OK) return r;
  bool allowed = owner_ok(ch);
  for (uint32_t i = 0; i < ch->config.producer_capacity && !allowed; i++) {
    const RequestProducer* ep = &ch->producers[i];
    allowed = ep->in_use && caller_is(ep->identity, ep->thread);
  }
  if (!allowed) return leave(ch, refuse(op, REQUEST_WRONG_THREAD, "no-endpoint"));
  *out = ch->stats;
  return leave(ch, result(REQUEST_OK));
}
