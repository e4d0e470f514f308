/*
 * Queues decoded stream blocks per channel and settles their consumption later in batches. A
 * pushed block waits in a ring until each channel has popped its segment; a later pop then posts a
 * release entry, while reports post played samples. A feed pass applies these entries in order,
 * moving the play position of items and giving packets back to their reader. Flush drains a queue
 * through the same set in resumable steps and leaves it without channels, so configure must run
 * before the next push.
 */
#include "audio/engine/stream/stream_feed.h"

#include <stdlib.h>
#include <string.h>

#include "host/common/status.h"

// ---- item lists ------------------------------------------------------------------------------

void stream_item_list_remove(StreamItemList* list, StreamItem* item) {
  // The item must be on the active list. A missing neighbour is read as being at that end of the
  // list, so a free item passed here would overwrite active_first or active_last and lower the
  // wrong count.
  if (item->previous) {
    item->previous->next = item->next;
  } else {
    list->active_first = item->next;
  }
  if (item->next) {
    item->next->previous = item->previous;
  } else {
    list->active_last = item->previous;
  }
  item->next = item->previous = nullptr;
  list->active_count--;
}

void stream_item_list_push_free(StreamItemList* list, StreamItem* item) {
  // The item must already be unlinked, because both links are overwritten without a look at its
  // old neighbours.
  item->next = nullptr;
  item->previous = list->free_tail;
  if (list->free_tail) {
    list->free_tail->next = item;
  } else {
    list->free_head = item;
  }
  list->free_tail = item;
  item->owner = list;
  list->free_count++;
}

void stream_item_list_push_active(StreamItemList* list, StreamItem* item) {
  item->next = nullptr;
  item->previous = list->active_last;
  if (list->active_last) {
    list->active_last->next = item;
  } else {
    list->active_first = item;
  }
  list->active_last = item;
  item->owner = list;
  list->active_count++;
}

namespace {

// Keeps the earliest error in each slot that is still 0. On a clean pair, error 22 fills both
// slots; once second has been moved into first and zeroed, a later 16 lands in second alone. That
// way a new error shows even while an old one is still being reported.
void latch(int32_t* first, int32_t* second, int error) {
  if (error == 0) return;
  if (*first == 0) *first = error;
  if (*second == 0) *second = error;
}

int post(StreamFeedSet* set, StreamPacketQueue* queue, uint32_t kind, StreamPacket* packet, uint32_t samples) {
  // Both checks come before the slot is taken, so a refused post leaves the set as it was and the
  // caller can try again after a pass.
  if (set->length >= set->capacity) return ZARN_ENOSPC;
  if (set->sequence == UINT64_MAX) return ZARN_EOVERFLOW;
  StreamFeedEntry* e = &set->entries[set->length++];
  *e = StreamFeedEntry{queue, kind, packet, samples, set->sequence++, 0};
  return ZARN_OK;
}

// The reader's count of references, read under its lock.
int64_t packet_references(StreamPacket* p) {
  StreamReader* r = p->reader;
  recursive_lock_take(&r->lock);
  int64_t n = p->references;
  recursive_lock_drop(&r->lock);
  return n;
}

// Applies one kind 0 entry: played samples onto the first active items.
int apply_played(StreamFeedEntry* e) {
  StreamItemList* list = e->queue->items;
  // The entry stays pending when no item is active, so a normal pass stops here and meets it again
  // next time, while a final pass drops it.
  if (!list->active_first) return ZARN_EINVAL;
  for (uint32_t n = 0; n < STREAM_FEED_ITEMS_PER_ENTRY && e->samples > 0 && list->active_first; ++n) {
    StreamItem* item = list->active_first;
    // An entry can span items. With 1000 samples and a first item that has 600 buffered of 600 in
    // total, that item takes 600 and moves to the free list, and the next one takes up to 400.
    uint32_t m = e->samples < item->buffered ? e->samples : item->buffered;
    item->played += m;
    item->buffered -= m;
    e->samples -= m;
    if (item->played >= item->total) {
      stream_item_list_remove(list, item);
      stream_item_list_push_free(list, item);
    } else if (m == 0) {
      break;  // the rest belongs to data this item never had
    }
  }
  e->done = 1;
  return ZARN_OK;
}

// Retain, consume, release through a free hold.
int apply_release(StreamFeedSet* set, StreamFeedEntry* e) {
  // The hold is found before the retain, so running out of holds leaves no reference behind.
  StreamPacketHold* hold = nullptr;
  for (uint64_t i = 0; i < set->capacity; ++i) {
    if (!set->holds[i].packet) {
      hold = &set->holds[i];
      break;
    }
  }
  if (!hold) return ZARN_EOVERFLOW;
  int32_t done = 0;
  int rc = stream_packet_retain(e->packet, &done);
  if (rc != 0) return rc;
  hold->packet = e->packet;
  hold->in_use = 1;
  StreamResult result;
  rc = stream_packet_consume(e->packet, &result);
  int32_t freed = 0;
  int rrc = stream_packet_release(hold->packet, &freed);
  hold->in_use = 0;
  // If the release did not complete, the packet stays in its hold and feed_pass repeats the
  // release at the start of a later pass.
  if (freed) hold->packet = nullptr;
  // A consume that succeeds without being done leaves the entry queued and raises no error, so a
  // later pass runs it again.
  if (rc == 0 && result.done) e->done = 1;
  return rc ? rc : rrc;
}

// Runs one pass over holds and entries. Once a final pass has begun, normal passes are refused
// until it finishes, but another final call may resume it.
int feed_pass(StreamFeedSet* set, bool final) {
  if (set->busy || (!final && set->final_pass)) return ZARN_EBUSY;
  // Runs once per final pass, not on each resume; otherwise errors latched between the steps would
  // be shifted out before they were reported.
  if (final && !set->final_pass) {
    set->final_pass = 1;
    set->final_mode = 1;
    set->first_error = set->second_error;
    set->second_error = 0;
  }
  set->busy = 1;
  // Unfinished releases are retried before the entries, so that the holds they give up can serve
  // the release entries below.
  for (uint64_t i = 0; i < set->capacity; ++i) {
    StreamPacketHold* h = &set->holds[i];
    if (!h->packet || h->in_use) continue;
    int32_t freed = 0;
    int rc = stream_packet_release(h->packet, &freed);
    if (freed) h->packet = nullptr;
    if (rc != 0) latch(&set->first_error, &set->second_error, rc);
  }
  int error = 0;
  for (uint64_t i = 0; i < set->length; ++i) {
    StreamFeedEntry* e = &set->entries[i];
    if (e->done) continue;
    StreamPacketQueue* q = e->queue;
    // Marks the queue as in use for the length of the call, which makes configure, flush and
    // destroy refuse it if they are reached from inside.
    q->in_use++;
    int rc = e->kind == STREAM_FEED_RELEASE ? apply_release(set, e) : apply_played(e);
    q->in_use--;
    if (rc != 0) {
      latch(&set->first_error, &set->second_error, rc);
      latch(&q->first_error, &q->second_error, rc);
      error = rc;
      // Stopping at the first failure keeps the order: the entries behind it wait and are applied
      // after it in a later pass.
      if (!final) break;
      // A final pass must end: it latches the failure and drops the entry instead of
      // waiting for items or a reader that will not change.
      e->done = 1;
    }
  }
  // Compacts in place. kept never runs ahead of i, so no entry is overwritten before it is copied,
  // and the remaining ones keep their order.
  uint64_t kept = 0;
  for (uint64_t i = 0; i < set->length; ++i) {
    if (!set->entries[i].done) set->entries[kept++] = set->entries[i];
  }
  set->length = kept;
  set->busy = 0;
  bool held = false;
  for (uint64_t i = 0; i < set->capacity && !held; ++i) held = set->holds[i].packet != nullptr;
  // With work left over, the latched errors and final_pass stay as they are for the next call.
  if (set->length > 0 || held) return error ? error : ZARN_EBUSY;
  // An error that stopped an earlier pass is returned once more by the pass that empties the set.
  // If 22 was latched and the retry succeeds, this pass returns 22 and the next empty one returns
  // 0.
  int latched = set->second_error;
  set->final_pass = 0;
  set->final_mode = 0;
  set->first_error = set->second_error;
  set->second_error = 0;
  if (final) set->first_error = 0;
  return error ? error : latched;
}

uint32_t idx_add(const StreamPacketQueue* q, uint32_t i, uint32_t n) { return (uint32_t)(((uint64_t)i + n) % q->capacity); }

// Retain, consume and release one ring block; 16 with the packet kept while another
// holder still references it.
int hand_back(StreamPacketQueue* q, StreamPacket* p) {
  int32_t done = 0;
  int rc = stream_packet_retain(p, &done);
  if (rc != 0) return rc;
  StreamResult result;
  rc = stream_packet_consume(p, &result);
  // One reference is the one just taken, so a count above 1 means that someone else holds the
  // packet too.
  if (rc == 0 && packet_references(p) > 1) {
    // The reference is kept and read does not advance. The next flush call finishes this block
    // from held_packet, so it is not consumed a second time.
    q->held_packet = p;
    q->held_index = q->read;
    q->held = 1;
    return ZARN_EBUSY;
  }
  int rrc = stream_packet_release(p, &done);
  return rc ? rc : rrc;
}

}  // namespace

// ---- feed set ---------------------------------------------------------------------------------

int stream_feed_set_init(StreamFeedSet* set, uint64_t capacity) {
  // The bound is checked for the larger entry type, which also covers the array of holds.
  if (!set || capacity == 0 || capacity > SIZE_MAX / sizeof(StreamFeedEntry)) return ZARN_EINVAL;
  *set = StreamFeedSet{};
  set->entries = (StreamFeedEntry*)calloc((size_t)capacity, sizeof(StreamFeedEntry));
  set->holds = (StreamPacketHold*)calloc((size_t)capacity, sizeof(StreamPacketHold));
  if (!set->entries || !set->holds) {
    // One of the two may have been allocated; free accepts null for the other.
    free(set->entries);
    free(set->holds);
    *set = StreamFeedSet{};
    return ZARN_ENOMEM;
  }
  set->capacity = capacity;
  set->sequence = 1;
  return ZARN_OK;
}

int stream_feed_set_update(StreamFeedSet* set) {
  if (!set || !set->entries) return ZARN_EINVAL;
  return feed_pass(set, false);
}

int stream_feed_set_destroy(StreamFeedSet* set) {
  if (!set || !set->entries) return ZARN_EINVAL;
  // Queues keep a plain pointer to the set, so they must all be destroyed first.
  if (set->busy || set->length > 0 || set->queues > 0) return ZARN_EBUSY;
  for (uint64_t i = 0; i < set->capacity; ++i) {
    if (set->holds[i].packet) return ZARN_EBUSY;
  }
  free(set->entries);
  free(set->holds);
  *set = StreamFeedSet{};
  return ZARN_OK;
}

// ---- packet queues ------------------------------------------------------------------------------

int stream_packet_queue_has_entries(const StreamPacketQueue* q) {
  if (!q || !q->set || !q->set->entries) return 0;
  for (uint64_t i = 0; i < q->set->length; ++i) {
    if (q->set->entries[i].queue == q) return 1;
  }
  return 0;
}

int stream_packet_queue_init(StreamPacketQueue* q, StreamFeedSet* set, uint32_t capacity, uint32_t channels,
                             int32_t report_channel, StreamItemList* items) {
  // q->ring is read here, so a new queue must be zeroed before its first init. Zero channels are
  // accepted; push then refuses blocks until configure sets a count.
  if (!q || q->ring || capacity < STREAM_QUEUE_MIN || capacity > STREAM_QUEUE_MAX ||
      channels > STREAM_QUEUE_CHANNELS || report_channel < -1 || (report_channel >= 0 && (uint32_t)report_channel >= channels) ||
      !items || !set || !set->entries) {
    return ZARN_EINVAL;
  }
  if (set->queues == UINT64_MAX) return ZARN_EOVERFLOW;
  StreamQueuedBlock* ring = (StreamQueuedBlock*)calloc(capacity, sizeof *ring);
  if (!ring) return ZARN_ENOMEM;
  *q = StreamPacketQueue{};
  q->set = set;
  q->ring = ring;
  q->capacity = capacity;
  q->items = items;
  q->channels = channels;
  q->report_channel = report_channel;
  set->queues++;
  return ZARN_OK;
}

namespace {

bool any_backlog(const StreamPacketQueue* q) {
  for (uint32_t c = 0; c < STREAM_QUEUE_CHANNELS; ++c) {
    if (q->backlog[c]) return true;
  }
  return false;
}

// The positions and counts are compared with and subtracted from one another, so they are reset
// together. Errors, channels and the held packet are not touched.
void clear_counters(StreamPacketQueue* q) {
  q->write = q->read = 0;
  memset(q->channel_read, 0, sizeof q->channel_read);
  memset(q->backlog, 0, sizeof q->backlog);
  memset(q->taken, 0, sizeof q->taken);
  q->pushed = q->released = q->fully_taken = 0;
  q->queued_samples = q->decoder_samples = 0;
}

}  // namespace

int stream_packet_queue_configure(StreamPacketQueue* q, uint32_t channels, int32_t report_channel) {
  if (!q || !q->ring) return ZARN_EINVAL;
  if (q->flush_phase == 1 || any_backlog(q) || q->pushed != q->released || q->in_use || q->held ||
      stream_packet_queue_has_entries(q)) {
    return ZARN_EBUSY;
  }
  if (channels < 1 || channels > STREAM_QUEUE_CHANNELS || report_channel < -1 ||
      (report_channel >= 0 && (uint32_t)report_channel >= channels)) {
    return ZARN_EINVAL;
  }
  q->channels = channels;
  q->report_channel = report_channel;
  clear_counters(q);
  return ZARN_OK;
}

int stream_packet_queue_push(StreamPacketQueue* q, StreamPacket* packet, const uint8_t* const* channel_data,
                             int32_t samples, uint32_t continuation) {
  if (!q) return ZARN_EINVAL;
  if (q->flush_phase == 1) return ZARN_EBUSY;
  if (!q->ring || q->channels == 0 || !packet || !packet->data || !channel_data || samples <= 0) return ZARN_EINVAL;
  for (uint32_t c = 0; c < q->channels; ++c) {
    const uint8_t* d = channel_data[c];
    // Each start must lie inside the packet, because pop measures the segment up to the packet's
    // end.
    if (!d || d < packet->data || d >= packet->data + packet->length) return ZARN_EINVAL;
  }
  // The ring slot of the oldest unreleased block is reused only once it is handed back.
  if (q->pushed - q->released >= q->capacity - 1) return ZARN_EAGAIN;
  for (uint32_t c = 0; c < q->channels; ++c) {
    if (q->backlog[c] >= q->capacity - 1) return ZARN_EAGAIN;
  }
  StreamQueuedBlock* b = &q->ring[q->write];
  *b = StreamQueuedBlock{};
  for (uint32_t c = 0; c < q->channels; ++c) b->channel[c] = channel_data[c];
  b->packet = packet;
  b->sequence = q->pushed;
  b->samples = (uint32_t)samples;
  b->continuation = continuation ? 1 : 0;
  for (uint32_t c = 0; c < q->channels; ++c) q->backlog[c]++;
  q->queued_samples += (uint32_t)samples;
  q->pushed++;
  q->write = idx_add(q, q->write, 1);
  return ZARN_OK;
}

uint32_t stream_packet_queue_room(const StreamPacketQueue* q) {
  if (!q || !q->ring || q->channels == 0) return 0;
  // Applies the limits that push checks. One slot stays unused, so a capacity of 8 with 5
  // unreleased blocks leaves room for 2. The unsigned difference stays right when the counters
  // wrap.
  uint32_t used = q->pushed - q->released;
  for (uint32_t c = 0; c < q->channels; ++c) {
    if (q->backlog[c] > used) used = q->backlog[c];
  }
  return used >= q->capacity - 1 ? 0 : q->capacity - 1 - used;
}

int stream_packet_queue_pop(StreamPacketQueue* q, uint32_t channel, StreamSegment* out, int32_t* has_segment) {
  if (has_segment) *has_segment = 0;
  if (out) *out = StreamSegment{};
  if (!q) return ZARN_EINVAL;
  if (q->flush_phase == 1) return ZARN_EBUSY;
  if (!q->ring || !out || !has_segment || channel >= q->channels) return ZARN_EINVAL;
  // A block is given up on the first pop after each channel has taken it, not on the pop that
  // hands out its last segment. With two channels, taken at 1 and 1 and released at 0, the next
  // pop on either channel posts block 0.
  bool all_past = q->pushed != q->released;
  for (uint32_t c = 0; c < q->channels && all_past; ++c) all_past = q->taken[c] != q->released;
  if (all_past) {
    // The entry is posted before the ring changes. If the set is full, the block stays in place,
    // no segment is handed out and the same pop can be repeated.
    int rc = post(q->set, q, STREAM_FEED_RELEASE, q->ring[q->read].packet, 0);
    if (rc != 0) return rc;
    q->ring[q->read] = StreamQueuedBlock{};
    q->read = idx_add(q, q->read, 1);
    q->released++;
  }
  // An empty channel is not an error: the result is 0 with has_segment at 0, and the release above
  // may still have been posted.
  if (q->backlog[channel] == 0) return ZARN_OK;
  const StreamQueuedBlock* b = &q->ring[q->channel_read[channel]];
  const uint8_t* start = b->channel[channel];
  const uint8_t* end = b->packet->data + b->packet->length;
  // A segment runs to the nearest later start of another channel, or to the packet's end. In a
  // 1000-byte packet with starts at 100 and 500 the lengths are 400 and 500. Channels with the
  // same start share the same bytes.
  for (uint32_t c = 0; c < q->channels; ++c) {
    if (b->channel[c] > start && b->channel[c] < end) end = b->channel[c];
  }
  *out = StreamSegment{start, (uint64_t)(end - start), b->packet, b->samples, b->continuation};
  *has_segment = 1;
  q->channel_read[channel] = idx_add(q, q->channel_read[channel], 1);
  q->backlog[channel]--;
  q->taken[channel]++;
  bool all_taken = true;
  // fully_taken goes up once per block, on the pop by the slowest channel, so the samples of a
  // block move to decoder_samples once and not once per channel.
  for (uint32_t c = 0; c < q->channels && all_taken; ++c) all_taken = q->taken[c] != q->fully_taken;
  if (all_taken) {
    uint32_t waiting = q->pushed - q->fully_taken;
    // Counts back from the write position to the oldest block that was not yet taken by all
    // channels. With capacity 8, write at 2 and 3 waiting, the slot is (2 + 8 - 3) % 8 = 7.
    const StreamQueuedBlock* oldest = &q->ring[(uint32_t)(((uint64_t)q->write + q->capacity - waiting) % q->capacity)];
    q->fully_taken++;
    uint32_t s = oldest->samples < q->queued_samples ? oldest->samples : q->queued_samples;
    q->queued_samples -= s;
    q->decoder_samples += s;
  }
  return ZARN_OK;
}

int stream_packet_queue_report(StreamPacketQueue* q, uint32_t channel, uint32_t samples) {
  if (!q || !q->ring) return ZARN_EINVAL;
  // Reports from other channels are accepted and ignored, so played samples count once for the
  // stream.
  if (q->report_channel < 0 || channel != (uint32_t)q->report_channel || samples == 0) return ZARN_OK;
  if (q->flush_phase == 1) return ZARN_EBUSY;
  int rc = post(q->set, q, STREAM_FEED_PLAYED, nullptr, samples);
  if (rc != 0) return rc;
  // Lowered only after the post succeeded, and clamped so that a report larger than the count ends
  // at 0 instead of wrapping.
  q->decoder_samples -= samples < q->decoder_samples ? samples : q->decoder_samples;
  return ZARN_OK;
}

// Drains the queue in steps and can return 16 at several points; the caller repeats the call until
// out->done is 1. Meanwhile flush_phase stays 1, which makes push, pop, report, configure and
// destroy return busy.
int stream_packet_queue_flush(StreamPacketQueue* q, StreamStepResult* out) {
  if (out) *out = StreamStepResult{};
  if (!q || !q->ring || !out) return ZARN_EINVAL;
  if (q->in_use) return ZARN_EBUSY;
  q->flush_phase = 1;
  if (q->held) {
    // A block kept by an earlier call is finished first, since it is still the one at the read
    // position.
    if (packet_references(q->held_packet) > 1) return ZARN_EBUSY;
    int32_t done = 0;
    int rc = stream_packet_release(q->held_packet, &done);
    latch(&q->first_error, &q->second_error, rc);
    q->held_packet = nullptr;
    q->held = 0;
    q->ring[q->read] = StreamQueuedBlock{};
    q->read = idx_add(q, q->read, 1);
    q->released++;
  }
  // Entries posted earlier go before the blocks still in the ring, so packets are handed back
  // oldest first. The pass covers the whole set, including the entries of other queues.
  int rc = feed_pass(q->set, true);
  if (rc == ZARN_EBUSY || q->set->final_pass) return rc ? rc : ZARN_EBUSY;
  latch(&q->first_error, &q->second_error, rc);
  while (q->pushed != q->released) {
    rc = hand_back(q, q->ring[q->read].packet);
    if (rc == ZARN_EBUSY) return rc;
    // Errors other than busy are latched and the block is dropped from the ring, so a failing
    // packet cannot keep the flush from ending.
    latch(&q->first_error, &q->second_error, rc);
    q->ring[q->read] = StreamQueuedBlock{};
    q->read = idx_add(q, q->read, 1);
    q->released++;
  }
  memset(q->ring, 0, (size_t)q->capacity * sizeof *q->ring);
  clear_counters(q);
  q->channels = 0;
  q->report_channel = -1;
  q->flush_phase = 0;
  *out = StreamStepResult{1, q->first_error, q->second_error};
  return ZARN_OK;
}

int stream_packet_queue_clear_errors(StreamPacketQueue* q, StreamStepResult* out) {
  if (out) *out = StreamStepResult{};
  if (!q || !q->ring || !out) return ZARN_EINVAL;
  if (q->in_use || q->set->busy) return ZARN_EBUSY;
  // It can take two calls to reach 0: after a single error 22 both slots hold 22, the first call
  // still reports 22 and the second reports 0.
  q->first_error = q->second_error;
  q->second_error = 0;
  *out = StreamStepResult{1, q->first_error, 0};
  return ZARN_OK;
}

int stream_packet_queue_destroy(StreamPacketQueue* q) {
  if (!q || !q->ring) return ZARN_EINVAL;
  if (q->flush_phase == 1 || any_backlog(q) || q->pushed != q->released || q->in_use || q->held ||
      stream_packet_queue_has_entries(q)) {
    return ZARN_EBUSY;
  }
  // Lowers the count that keeps the feed set from being destroyed. The item list is not freed
  // here; the queue just drops its pointer.
  q->set->queues--;
  free(q->ring);
  *q = StreamPacketQueue{};
  return ZARN_OK;
}
