/*
 * Decodes recorded demo bytes into input frames and feeds them to a replay source. While a record
 * waits in the queue and no consumer is attached, a feed shows that record again and decodes
 * nothing. Otherwise the next frame updates the live record, and is also queued with a tick if
 * there is a consumer, or if a step has been handed out and replay readers exist.
 */
#include "replay/demo_input.h"

#include <stdlib.h>
#include <string.h>

#include "host/common/status.h"
#include "host/float/x87_expr.h"

void replay_demo_buffer_reset(DemoInputBuffer* buffer) {
  if (buffer == nullptr) return;
  memset(buffer, 0, sizeof(*buffer));
  // Position and end are both zero now, so a read before any fill reports the end.
  buffer->capacity = DEMO_BUFFER_CAPACITY;
}

int replay_demo_frame(DemoInputBuffer* b, InputPortFrame* record, int32_t* ended) {
  if (b == nullptr || record == nullptr || ended == nullptr) return ZARN_EINVAL;
  *ended = 0;
  if (b->end > DEMO_BUFFER_CAPACITY || b->position > b->end) return ZARN_EILSEQ;
  if (b->position == b->end) {
    *ended = 1;
    return 0;
  }
  uint32_t n = b->data[b->position];
  uint32_t left = b->end - b->position;
  // A frame is a count byte n, then n value bytes. Bytes 2, 255, 51 give 1.0 and 0.2 and move the
  // position by 3.
  if (n > DEMO_FRAME_MAX_VALUES || left < n + 1) return ZARN_EILSEQ;
  float values[DEMO_FRAME_MAX_VALUES];
  for (uint32_t i = 0; i < n; i++) values[i] = x87_expr_div((float)b->data[b->position + 1 + i], 255.0f);
  int rc = input_port_frame_update(record, values, n);
  if (rc != 0) return rc;
  // Moves only after the record took the values, so a refused frame is read again.
  b->position += n + 1;
  return 0;
}

namespace {

int queue_append(ReplayInputSource* s, uint64_t sequence, uint64_t tick, const InputPortFrame* record,
                 ReplayInputNode** out) {
  auto* node = static_cast<ReplayInputNode*>(calloc(1, sizeof(ReplayInputNode)));
  if (node == nullptr) return ZARN_ENOMEM;
  node->sequence = sequence;
  node->tick = tick;
  node->record = *record;
  *s->queue.tail = &node->link;
  s->queue.tail = &node->link.next;
  *out = node;
  return 0;
}

}  // namespace

int replay_demo_feed(const ReplayInputView* view, ReplayInputSource* s, DemoInputBuffer* buffer, int32_t* ended) {
  if (view == nullptr || s == nullptr || buffer == nullptr || ended == nullptr) return ZARN_EINVAL;
  *ended = 0;
  if (s->queue.head != nullptr && s->consumer == nullptr) {
    // The replay rider has not taken its record yet: it keeps reading the head.
    if (!view->demo_playback || !replay_source_active(s) || view->replay_readers == 0) return ZARN_NOT_NOW;
    // The cast relies on link being the node's first member.
    auto* head = reinterpret_cast<ReplayInputNode*>(s->queue.head);
    if (s->held_sequence != head->sequence) {
      s->held = head->record;
      s->held_sequence = head->sequence;
    }
    s->current = &s->held;
    return 0;
  }
  s->current = s->live;
  if (!view->demo_playback) return 0;
  // Tested before decoding, so the buffer does not move when the sequence cannot grow.
  if (s->sequence == UINT64_MAX) return ZARN_EOVERFLOW;
  if (s->consumer != nullptr) {
    if (!view->step_open) return ZARN_EBUSY;
    // Keeps ticks queued for a consumer from running backwards.
    if (view->tick < s->tick) return ZARN_ERANGE;
  }
  // Decode into a copy so a refused frame leaves the live record as it was.
  InputPortFrame next = *s->live;
  int rc = replay_demo_frame(buffer, &next, ended);
  if (rc != 0 || *ended) return rc;
  *s->live = next;
  s->sequence++;
  ReplayInputNode* node = nullptr;
  if (s->consumer != nullptr) {
    rc = queue_append(s, s->sequence, view->tick, &next, &node);
    if (rc != 0) return rc;
    s->tick = view->tick;
  } else if (view->step_handed && view->replay_readers != 0) {
    rc = queue_append(s, s->sequence, view->step_tick, &next, &node);
    if (rc != 0) return rc;
    // The queue was empty here, so this node is the head and the next feed finds it already held.
    s->held = next;
    s->held_sequence = s->sequence;
    s->current = &s->held;
  }
  return 0;
}
