/*
 * Hands out input records through reference-counted sources, and replays captured lists through
 * holds. A source begins with its live record as the current one; a consumer's first
 * replay_source_serve copies that record into base and adds a reference. After that, a serve has
 * to be settled by replay_input_take or replay_source_hold_release before the next one. Detaching
 * drops the reference and either passes the queue on through held or discards it.
 * replay_hold_begin and replay_hold_end walk a hold's own queue in a similar serve-then-commit
 * way. Holder pointers are nulled once their reference is given up.
 */
#include "replay/replay_input.h"

#include <stdlib.h>
#include <string.h>

#include "game/rider/input/input_map_set.h"
#include "host/common/status.h"

namespace {

// Counts from 0 and is advanced before use, so the first read gets 1 and 0 stays free to mean that
// no read is running.
std::atomic<uint64_t> g_hold_serial{0};

// Stored in the queue as its free_node. Nodes are also freed directly in this code, so whoever
// queues one has to allocate it with malloc or calloc.
void node_free(ReplaySourceNode* node) { free(node); }

ReplayInputNode* as_node(ReplaySourceNode* link) { return reinterpret_cast<ReplayInputNode*>(link); }

ReplayInputNode* queue_head(const ReplayInputSource* s) { return as_node(s->queue.head); }

// The tail pointer addresses the last node's link (its first member) or the head word.
ReplayInputNode* queue_tail(const ReplayInputSource* s) {
  // An empty queue is answered first: its tail then addresses the head word inside the source, and
  // casting that to a node would read unrelated fields.
  if (s->queue.head == nullptr) return nullptr;
  return as_node(reinterpret_cast<ReplaySourceNode*>(s->queue.tail));
}

void queue_reset(ReplayInputSource* s) {
  s->queue.head = nullptr;
  s->queue.tail = &s->queue.head;
}

void queue_pop(ReplayInputSource* s) {
  ReplayInputNode* head = queue_head(s);
  s->queue.head = head->link.next;
  // When the last node goes, the tail would still point into freed memory, so it is turned back to
  // the head word, where the next append has to write.
  if (s->queue.head == nullptr) s->queue.tail = &s->queue.head;
  free(head);
}

uint64_t queue_count(const ReplayInputSource* s) {
  uint64_t n = 0;
  for (ReplaySourceNode* p = s->queue.head; p != nullptr; p = p->next) n++;
  return n;
}

// The count may equal the size of the value array but not pass it.
bool record_checks(const InputPortFrame* r) { return r->count <= INPUT_PORT_VALUES; }

}  // namespace

void replay_record_clear_edges(InputPortFrame* record) {
  // Runs over the whole array rather than the record's count, so flags beyond the used values are
  // cleared as well.
  for (uint32_t i = 0; i < INPUT_PORT_VALUES; i++) {
    record->entries[i].went_down = 0;
    record->entries[i].went_up = 0;
    record->entries[i].repeat = 0;
  }
}

int replay_source_create(InputMapSet* set, uint64_t binding_id, uint64_t binding_value,
                         ReplayInputSource** holder) {
  // The holder must come in empty, so that a reference it already carries is not overwritten and
  // lost.
  if (holder == nullptr || *holder != nullptr) return ZARN_EINVAL;
  auto* live = static_cast<InputPortFrame*>(calloc(1, sizeof(InputPortFrame)));
  auto* s = static_cast<ReplayInputSource*>(calloc(1, sizeof(ReplayInputSource)));
  // Either allocation may have failed alone; free accepts null, so both are passed to it without
  // further tests.
  if (live == nullptr || s == nullptr) {
    free(live);
    free(s);
    return ZARN_ENOMEM;
  }
  s->binding_id = binding_id;
  s->binding_value = binding_value;
  s->live = live;
  s->current = live;
  s->set = set;
  s->references = 1;
  s->active = 1;
  // Sequence starts at 1 while consumed starts at 0. A first serve therefore answers ZARN_EAGAIN
  // until the reader has taken record 1.
  s->sequence = 1;
  queue_reset(s);
  s->queue.initial_tail = &s->queue.head;
  s->queue.free_node = node_free;
  *holder = s;
  return 0;
}

bool replay_source_ready(const ReplayInputView* view, const ReplayInputSource* s) {
  if (view == nullptr || s == nullptr || !view->ready || !view->services || view->source != s) return false;
  if (!s->active) return false;
  // The current record may be the held one only while no consumer is attached; otherwise it has to
  // be the live one. Any other pointer makes the source not ready.
  bool record_ok = s->current == s->live || (s->consumer == nullptr && s->current == &s->held);
  return record_ok && s->binding_id == view->binding_id;
}

int replay_source_borrow(const ReplayInputView* view, ReplayInputSource** holder) {
  if (view == nullptr || holder == nullptr || *holder != nullptr) return ZARN_EINVAL;
  if (!replay_source_ready(view, view->source)) return ZARN_ENODATA;
  auto* s = const_cast<ReplayInputSource*>(view->source);
  if (s->references == UINT32_MAX) return ZARN_EOVERFLOW;
  s->references++;
  *holder = s;
  return 0;
}

bool replay_source_active(const ReplayInputSource* s) {
  return s != nullptr && s->references != 0 && s->active != 0;
}

int replay_source_peek(const ReplayInputView* view, const ReplayInputSource* s, const ReplayInputSource* expected,
                       InputPortFrame* out, uint64_t* sequence) {
  if (view == nullptr || s == nullptr || expected == nullptr || out == nullptr || sequence == nullptr)
    return ZARN_EINVAL;
  if (!view->engine_thread) return ZARN_EPERM;
  // A view that is not ready is reported as cancelled before the source itself is compared, so
  // callers can tell a closed control from a mismatch.
  if (!view->ready || view->source == nullptr || !replay_source_ready(view, view->source)) return ZARN_ECANCELED;
  // While current points at held, the peek is refused. replay_source_serve and
  // replay_source_export begin with this call, so neither works until the source is back on its
  // live record.
  if (s != view->source || expected != view->source || !s->active || s->sequence == 0 || s->current != s->live ||
      s->binding_id != view->binding_id || s->reserved[0] != 0 || s->reserved[1] != 0 || !record_checks(s->live))
    return ZARN_NOT_NOW;
  *out = *s->live;
  *sequence = s->sequence;
  return 0;
}

int replay_source_serve(const ReplayInputView* view, ReplayInputSource* s, const ReplayInputSource* expected,
                        const void* consumer, uint64_t tick, InputPortFrame* out, uint64_t* sequence) {
  if (consumer == nullptr) return ZARN_EINVAL;
  InputPortFrame peeked;
  uint64_t current = 0;
  int rc = replay_source_peek(view, s, expected, &peeked, &current);
  if (rc != 0) return rc;
  if (s->consumer == nullptr) {
    // The reader must have taken the newest record before a consumer starts. Base is then a record
    // already seen, and the first serve gives it out without its edge flags.
    if (s->consumed != s->sequence) return ZARN_EAGAIN;
    if (s->references == UINT32_MAX) return ZARN_EOVERFLOW;
    if (s->queue.head != nullptr || s->held_sequence != 0) return ZARN_EBUSY;
    // This reference belongs to the consumer's hold; replay_source_detach or
    // replay_source_detach_count drops it again.
    s->references++;
    s->consumer = consumer;
    s->base = peeked;
    s->tick = tick;
  } else if (s->consumer != consumer) {
    return ZARN_EBUSY;
  }
  if (s->served != 0) return ZARN_EBUSY;
  ReplayInputNode* head = queue_head(s);
  // A queued record is served once its tick is reached. With consumed 7 and a head of sequence 8
  // at tick 100, tick 99 gets base with sequence 7, and tick 100 gets the head with sequence 8.
  // The head stays queued until it is taken.
  if (head != nullptr && head->tick <= tick) {
    *out = head->record;
    *sequence = head->sequence;
  } else {
    replay_record_clear_edges(&s->base);
    *out = s->base;
    *sequence = s->consumed;
  }
  // Remembers what was handed out; the take or release must name this same sequence, and a second
  // serve is refused until then.
  s->served = *sequence;
  return 0;
}

int replay_input_take(ReplayInputSource* s, const void* consumer, uint64_t sequence) {
  if (!replay_source_active(s)) return ZARN_ECANCELED;
  if (consumer != nullptr) {
    if (consumer != s->consumer || s->served == 0 || sequence != s->served) return ZARN_NOT_NOW;
    s->served = 0;
  } else {
    if (s->consumer != nullptr) return ZARN_EBUSY;
    // A reader can only take what was made.
    if (sequence > s->sequence) return ZARN_NOT_NOW;
    // On the live record there is nothing to pop, so taking it only notes the sequence. Queued
    // nodes at this point would mean the reader is skipping records.
    if (s->current == s->live) {
      if (s->queue.head != nullptr) return ZARN_EBUSY;
      s->consumed = sequence;
      return 0;
    }
    if (s->current != &s->held) return ZARN_NOT_NOW;
    // The held record was taken before, so a repeated take succeeds and changes nothing.
    if (s->held_sequence == 0) return 0;
    ReplayInputNode* head = queue_head(s);
    if (head == nullptr || head->sequence != s->held_sequence) return ZARN_NOT_NOW;
    s->held_sequence = 0;
    // Held stays the current record after the take, so its edges are cleared to keep a press from
    // being seen again at the next step.
    replay_record_clear_edges(&s->held);
  }
  ReplayInputNode* head = queue_head(s);
  if (head != nullptr && head->sequence == sequence) {
    // The taken record becomes the base, which is repeated with cleared edges on later ticks until
    // the next queued record is due. Had base itself been served, no head matches and nothing is
    // popped.
    s->base = head->record;
    queue_pop(s);
  }
  s->consumed = sequence;
  return 0;
}

int replay_source_hold_release(ReplayInputSource* s, const void* consumer, uint64_t sequence) {
  if (!replay_source_active(s)) return ZARN_ECANCELED;
  if (consumer == nullptr || consumer != s->consumer || s->served == 0 || sequence != s->served)
    return ZARN_NOT_NOW;
  // Neither consumed nor the queue moves, so serving the same tick again returns the same
  // sequence.
  s->served = 0;
  return 0;
}

int replay_source_detach(const ReplayInputView* view, ReplayInputSource** holder, const void* consumer,
                         uint32_t commit) {
  if (view == nullptr || holder == nullptr || *holder == nullptr || consumer == nullptr) return ZARN_EINVAL;
  ReplayInputSource* s = *holder;
  if (s != view->source || s->consumer != consumer) return ZARN_NOT_NOW;
  if (!replay_source_active(s)) return ZARN_ECANCELED;
  // Nothing may be in flight, and at least one reference has to remain after the consumer's is
  // dropped.
  if (s->served != 0 || s->held_sequence != 0 || s->references < 2) return ZARN_EBUSY;
  ReplayInputNode* head = queue_head(s);
  if (head == nullptr) {
    if (commit) {
      s->consumer = nullptr;
      s->references--;
      *holder = nullptr;
    }
    return 0;
  }
  ReplayInputNode* tail = queue_tail(s);
  // With consumed 7, records 8 and 9 queued, sequence 9 and the tail at tick 102, the handover
  // becomes possible from gameplay tick 102 on. Before that the caller gets ZARN_NOT_NOW and keeps
  // its hold.
  bool handed = s->references >= 3 && view->demo_playback && view->replay_readers == 1 &&
                tail->sequence == s->sequence && s->consumed < head->sequence && view->tick >= tail->tick;
  if (!handed) return ZARN_NOT_NOW;
  if (commit) {
    // The head is copied, not popped: its node stays queued until replay_input_take finds it again
    // by held_sequence and removes it.
    s->held = head->record;
    s->held_sequence = head->sequence;
    s->current = &s->held;
    s->consumer = nullptr;
    s->references--;
    *holder = nullptr;
  }
  return 0;
}

int replay_source_detach_count(ReplayInputSource** holder, const void* consumer, uint64_t* count) {
  if (holder == nullptr || *holder == nullptr || consumer == nullptr || count == nullptr) return ZARN_EINVAL;
  ReplayInputSource* s = *holder;
  if (s->consumer != consumer || s->served != 0) return ZARN_EBUSY;
  // The consumer's reference is never the last: the control keeps its own.
  if (s->references < 2) return ZARN_EBUSY;
  uint64_t n = queue_count(s);
  // Checked before the first change, so an overflowing count leaves the hold and its queue as they
  // were.
  if (n > UINT64_MAX - s->freed) return ZARN_EOVERFLOW;
  // The chain is unhooked from the source before its nodes are freed, so the queue is already
  // empty and valid while the loop runs.
  ReplaySourceNode* nodes = s->queue.head;
  queue_reset(s);
  s->consumer = nullptr;
  s->freed += n;
  s->references--;
  while (nodes != nullptr) {
    ReplaySourceNode* next = nodes->next;
    free(nodes);
    nodes = next;
  }
  *holder = nullptr;
  *count = n;
  return 0;
}

int replay_source_export(const ReplayInputView* view, const ReplayInputSource* s, const ReplayInputSource* expected,
                         const void* consumer, uint64_t base_tick, ReplayInputList* out) {
  InputPortFrame peeked;
  uint64_t current = 0;
  int rc = replay_source_peek(view, s, expected, &peeked, &current);
  if (rc != 0) return rc;
  if (out == nullptr || out->records != nullptr || out->count != 0) return ZARN_EINVAL;
  if (consumer == nullptr || s->consumer != consumer || s->served != 0 || s->held_sequence != 0)
    return ZARN_EBUSY;
  // A consumed value of 0 means no record was taken yet, so there is no base to export. The
  // source's tick must lie between the base tick and the gameplay tick.
  if (s->consumed == 0 || s->sequence < s->consumed || s->tick < base_tick || s->tick > view->tick)
    return ZARN_NOT_NOW;
  uint64_t queued = queue_count(s);
  if (queued >= REPLAY_INPUT_EXPORT_LIMIT) return ZARN_ENOSPC;
  uint64_t n = queued + 1;
  auto* records = static_cast<ReplayInputRecord*>(calloc(n, sizeof(ReplayInputRecord)));
  if (records == nullptr) return ZARN_ENOMEM;
  // The base leads the list, followed by the queue. With base tick 100, consumed 7 and records 8
  // and 9 made at ticks 100 and 102, the sequences are 7, 8, 9 and the offsets 0, 0, 2.
  records[0].sequence = s->consumed;
  records[0].tick_offset = s->consumed == s->sequence ? s->tick - base_tick : 0;
  records[0].record = s->base;
  uint64_t i = 1;
  uint64_t last_tick = base_tick;
  for (ReplaySourceNode* p = s->queue.head; p != nullptr; p = p->next, i++) {
    const ReplayInputNode* node = as_node(p);
    // Sequences must follow without a gap and ticks may repeat but not fall back; one bad node
    // drops the whole list and leaves the output untouched.
    if (node->sequence != records[i - 1].sequence + 1 || node->tick < last_tick || node->tick < base_tick ||
        node->tick > s->tick) {
      free(records);
      return ZARN_NOT_NOW;
    }
    last_tick = node->tick;
    records[i].sequence = node->sequence;
    records[i].tick_offset = node->tick - base_tick;
    records[i].record = node->record;
  }
  // The list has to end at the source's newest sequence and at its tick; otherwise a record is
  // missing from the queue.
  if (records[n - 1].sequence != s->sequence || records[n - 1].tick_offset != s->tick - base_tick) {
    free(records);
    return ZARN_NOT_NOW;
  }
  out->records = records;
  out->count = n;
  return 0;
}

void replay_input_list_free(ReplayInputList* list) {
  if (list == nullptr) return;
  free(list->records);
  list->records = nullptr;
  list->count = 0;
}

int replay_source_release(ReplayInputSource** holder) {
  if (holder == nullptr || *holder == nullptr || (*holder)->references == 0) return ZARN_EINVAL;
  ReplayInputSource* s = *holder;
  if (s->references == 1) {
    if (s->queue.head != nullptr || s->consumer != nullptr || s->served != 0) return ZARN_EBUSY;
    if (s->set != nullptr) {
      // The port binding goes back before anything is freed. If that fails, the source and the
      // holder are unchanged and the release can be tried again.
      int rc = input_map_set_release_port(s->set);
      if (rc != 0) return rc;
      s->set = nullptr;
    }
    free(s->live);
    free(s);
  } else {
    s->references--;
  }
  *holder = nullptr;
  return 0;
}

void replay_source_close(ReplayInputSource* s) {
  // Only the flag changes; the memory lives on until the remaining holders call
  // replay_source_release, which does not look at the flag.
  if (s != nullptr) s->active = 0;
}

std::atomic<uint64_t>* replay_hold_serial(void) { return &g_hold_serial; }

namespace {

void hold_nodes_free(ReplayInputNode* n) {
  while (n != nullptr) {
    ReplayInputNode* next = as_node(n->link.next);
    free(n);
    n = next;
  }
}

}  // namespace

int replay_hold_create(ReplayInputHold** holder, const SimStepCapture* capture, uint64_t base_tick) {
  if (holder == nullptr || *holder != nullptr || capture == nullptr) return ZARN_EINVAL;
  int rc = sim_step_capture_validate(capture);
  if (rc != 0) return rc;
  const SimCapturePlayer* player = nullptr;
  uint32_t slot = 0;
  for (; slot < capture->player_count && slot < SIM_CAPTURE_MAX_PLAYERS; slot++) {
    if (capture->players[slot].channel == SIM_CHANNEL_REPLAY) {
      player = &capture->players[slot];
      break;
    }
  }
  // A capture without a replay channel is a success that leaves the holder empty, so callers must
  // test the holder as well as the result.
  if (player == nullptr) return 0;
  if (player->entry_count == 0 || player->entries == nullptr) return ZARN_EILSEQ;
  if (player->entry_count > REPLAY_INPUT_EXPORT_LIMIT) return ZARN_ENOSPC;
  for (uint64_t i = 0; i < player->entry_count; i++) {
    // Everything is checked before the first allocation, so the tick additions further down cannot
    // wrap.
    if (player->entries[i].tick > UINT64_MAX - base_tick) return ZARN_EOVERFLOW;
    if (sim_port_record_check(&player->entries[i].record) != 0) return ZARN_EILSEQ;
  }
  auto* hold = static_cast<ReplayInputHold*>(calloc(1, sizeof(ReplayInputHold)));
  if (hold == nullptr) return ZARN_ENOMEM;
  hold->slot = slot;
  hold->key = player->selection;
  hold->end_tick = base_tick + player->entries[player->entry_count - 1].tick;
  hold->base_tick = base_tick;
  if (player->map_length != 0) {
    hold->map = static_cast<uint8_t*>(malloc(player->map_length));
    if (hold->map == nullptr) {
      free(hold);
      return ZARN_ENOMEM;
    }
    memcpy(hold->map, player->map, player->map_length);
    hold->map_length = player->map_length;
  }
  // Entry 0 becomes the base and gets no node. With base tick 500 and entry ticks 0, 0 and 2, the
  // queue holds nodes at 500 and 502, and end_tick is 502. A single entry leaves the queue empty.
  hold->base_sequence = player->entries[0].serial;
  hold->base = player->entries[0].record;
  for (uint64_t i = 1; i < player->entry_count; i++) {
    auto* node = static_cast<ReplayInputNode*>(calloc(1, sizeof(ReplayInputNode)));
    if (node == nullptr) {
      // Nodes come zeroed from calloc, so a partly built list already ends in null and can be
      // freed from its head.
      hold_nodes_free(hold->head);
      free(hold->map);
      free(hold);
      return ZARN_ENOMEM;
    }
    node->sequence = player->entries[i].serial;
    node->tick = base_tick + player->entries[i].tick;
    node->record = player->entries[i].record;
    if (hold->tail == nullptr) hold->head = node;
    else hold->tail->link.next = &node->link;
    hold->tail = node;
  }
  *holder = hold;
  return 0;
}

int replay_hold_begin(ReplayInputHold* hold, uint32_t slot, int32_t key, const InputMap* map, uint64_t tick,
                      ReplayHoldRequest* request) {
  if (hold == nullptr || map == nullptr || request == nullptr) return ZARN_EINVAL;
  if (hold->active_serial != 0 || request->serial != 0) return ZARN_EBUSY;
  if (slot != hold->slot || key != hold->key) return ZARN_NOT_NOW;
  if (tick < hold->base_tick) return ZARN_ERANGE;
  if (input_map_capture_compare(map, hold->map, hold->map_length) != 0) return ZARN_NOT_NOW;
  uint64_t serial = g_hold_serial.load(std::memory_order_relaxed);
  do {
    if (serial == UINT64_MAX) return ZARN_EOVERFLOW;
  } while (!g_hold_serial.compare_exchange_weak(serial, serial + 1, std::memory_order_relaxed));
  serial++;
  ReplayInputNode* head = hold->head;
  if (head != nullptr && head->tick <= tick) {
    request->record = head->record;
    request->sequence = head->sequence;
  } else {
    replay_record_clear_edges(&hold->base);
    request->record = hold->base;
    request->sequence = hold->base_sequence;
  }
  request->zero = 0;
  request->serial = serial;
  hold->served = request->sequence;
  hold->pending_tick = tick;
  // Set last: the refusals above leave both the hold and the request free for another try.
  hold->active_serial = serial;
  return 0;
}

int replay_hold_end(ReplayInputHold* hold, ReplayHoldRequest* request, uint32_t commit) {
  if (hold == nullptr || request == nullptr || commit > 1) return ZARN_EINVAL;
  if (hold->active_serial == 0 || request->serial != hold->active_serial || request->sequence != hold->served)
    return ZARN_NOT_NOW;
  // Without commit only the read is closed, and the same tick can be read again. With commit the
  // served head becomes the base, and the base tick moves up, so earlier ticks are refused from
  // then on.
  if (commit) {
    ReplayInputNode* head = hold->head;
    if (head != nullptr && head->sequence == hold->served) {
      hold->base = head->record;
      hold->head = as_node(head->link.next);
      if (hold->head == nullptr) hold->tail = nullptr;
      free(head);
    }
    hold->base_sequence = hold->served;
    hold->base_tick = hold->pending_tick;
  }
  hold->active_serial = 0;
  hold->served = 0;
  // Zeroing also clears the request's serial, which replay_hold_begin requires before it accepts
  // the request again.
  memset(request, 0, sizeof(*request));
  return 0;
}

int replay_hold_free(ReplayInputHold** holder) {
  if (holder == nullptr || *holder == nullptr) return ZARN_EINVAL;
  ReplayInputHold* hold = *holder;
  if (hold->active_serial != 0) return ZARN_EBUSY;
  hold_nodes_free(hold->head);
  free(hold->map);
  free(hold);
  *holder = nullptr;
  return 0;
}
