/*
 * Keeps a linked queue of copied input port records for one binding at a time. Push copies a
 * binding's current record to the tail, peek points the binding at the oldest stored record, and
 * pop removes that record. The key taken from the binding ties the calls together: a packet joins
 * or is read only under a matching key. Packets belong to the queue that holds them until a pop or
 * clear frees them or a splice moves them. The id counter is atomic, but the queues themselves
 * take no lock.
 */
#include "game/loop/sim_packet_queue.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "host/common/status.h"

namespace {

std::atomic<uint64_t> g_queue_ids{0};

// The frame field stays null: peek redirects binding->frame into the queue, so a key that held it
// would stop matching after the first peek.
SimPacketKey key_of(const InputPortBinding* b) {
  SimPacketKey k = {};
  k.map = b->map;
  k.aux = b->aux;
  k.channel = b->channel;
  k.port = b->port;
  return k;
}

bool key_equal(const SimPacketKey& a, const SimPacketKey& b) {
  return a.map == b.map && a.frame == b.frame && a.aux == b.aux && a.channel == b.channel && a.port == b.port;
}

uint32_t value_bits(float v) {
  uint32_t bits = 0;
  memcpy(&bits, &v, sizeof(bits));
  return bits;
}

}  // namespace

uint64_t sim_packet_queue_counter_get(void) { return g_queue_ids.load(); }
void sim_packet_queue_counter_set(uint64_t value) { g_queue_ids.store(value); }

// Values are compared by their bits, so 0.0 and -0.0 differ and a NaN equals an identical NaN. A
// record with an edge or repeat flag set equals nothing, not even itself.
int sim_port_record_equal(const InputPortFrame* a, const InputPortFrame* b) {
  if (a->count != b->count || a->count > INPUT_PORT_VALUES) return 0;
  for (uint32_t i = 0; i < a->count; ++i) {
    const InputPortFrameEntry& x = a->entries[i];
    const InputPortFrameEntry& y = b->entries[i];
    if (value_bits(x.value) != value_bits(y.value) || x.held != y.held) return 0;
    if (x.went_down != 0 || x.went_up != 0 || x.repeat != 0) return 0;
    if (y.went_down != 0 || y.went_up != 0 || y.repeat != 0) return 0;
  }
  return 1;
}

// The fields are read before they are cleared, so the memory must already be zeroed or hold an
// earlier queue.
int sim_packet_queue_init(SimPacketQueue* queue) {
  if (queue == nullptr) return ZARN_EINVAL;
  // An empty queue may be set up again (a rider made human a second time) and takes a
  // fresh id. Only what it still holds refuses, as clearing would lose it.
  if (queue->head != nullptr || queue->tail != nullptr) return ZARN_EBUSY;
  for (void* b : queue->buffers) {
    if (b != nullptr) return ZARN_EBUSY;
  }
  // A failed exchange reloads current, so the limit is tested again on each try. Ids start at 1
  // from a fresh counter.
  uint64_t current = g_queue_ids.load();
  do {
    if (current == UINT64_MAX) return ZARN_EOVERFLOW;
  } while (!g_queue_ids.compare_exchange_weak(current, current + 1));
  memset(queue, 0, sizeof(*queue));
  queue->id = current + 1;
  return 0;
}

int sim_packet_queue_close(SimPacketQueue* queue) {
  if (queue == nullptr) return ZARN_EINVAL;
  if (queue->head != nullptr || queue->busy != 0 || queue->busy_count != 0) return ZARN_EBUSY;
  for (void* b : queue->buffers) {
    if (b != nullptr) return ZARN_EBUSY;
  }
  memset(queue, 0, sizeof(*queue));
  return 0;
}

int sim_packet_queue_push(SimPacketQueue* queue, const InputPortBinding* binding) {
  if (queue == nullptr || binding == nullptr || binding->frame == nullptr) return ZARN_EINVAL;
  if (binding->frame->count > INPUT_PORT_VALUES || binding->port >= INPUT_PORT_COUNT) return ZARN_EINVAL;
  SimPacketKey key = key_of(binding);
  if (queue->tail != nullptr && !key_equal(queue->tail->key, key)) return ZARN_NOT_NOW;
  SimPacket* packet = static_cast<SimPacket*>(malloc(sizeof(SimPacket)));
  if (packet == nullptr) return ZARN_ENOMEM;
  packet->next = nullptr;
  packet->key = key;
  memcpy(&packet->record, binding->frame, sizeof(packet->record));
  if (queue->tail != nullptr) {
    queue->tail->next = packet;
  } else {
    queue->head = packet;
  }
  queue->tail = packet;
  ++queue->length;
  return 0;
}

int sim_packet_queue_peek(SimPacketQueue* queue, InputPortBinding* binding) {
  if (queue == nullptr || binding == nullptr) return ZARN_EINVAL;
  if (queue->head == nullptr) return ZARN_ENODATA;
  if (!key_equal(queue->head->key, key_of(binding))) return ZARN_NOT_NOW;
  // The binding now points into the head packet, so the pointer is good only until that packet is
  // popped or cleared.
  binding->frame = &queue->head->record;
  return 0;
}

// Without an expected record the oldest packet is simply dropped. With one, the queue is also made
// to end in that record: from A, B with expected E, the result is B when E equals B, otherwise B,
// E. The removed node is reused, so this path cannot run out of memory and the key carries over.
int sim_packet_queue_pop(SimPacketQueue* queue, const InputPortFrame* expected) {
  if (queue == nullptr) return ZARN_EINVAL;
  SimPacket* oldest = queue->head;
  if (oldest == nullptr) return 0;
  queue->head = oldest->next;
  if (queue->head == nullptr) queue->tail = nullptr;
  oldest->next = nullptr;
  --queue->length;
  if (expected == nullptr) {
    free(oldest);
    return 0;
  }
  // When the last packet was just removed, its own record stands in as the newest.
  const InputPortFrame* newest = queue->tail != nullptr ? &queue->tail->record : &oldest->record;
  if (sim_port_record_equal(expected, newest)) {
    free(oldest);
    return 0;
  }
  memcpy(&oldest->record, expected, sizeof(oldest->record));
  if (queue->tail != nullptr) {
    queue->tail->next = oldest;
  } else {
    queue->head = oldest;
  }
  queue->tail = oldest;
  ++queue->length;
  return 0;
}

int sim_packet_queue_splice(SimPacketQueue* to, SimPacketQueue* from) {
  if (to == nullptr || from == nullptr || to == from) return ZARN_EINVAL;
  if (from->head == nullptr) return 0;
  // Comparing one packet from each side is enough, because packets within a queue already share a
  // key.
  if (to->tail != nullptr && !key_equal(to->tail->key, from->head->key)) return ZARN_NOT_NOW;
  if (to->tail != nullptr) {
    to->tail->next = from->head;
  } else {
    to->head = from->head;
  }
  to->tail = from->tail;
  to->length += from->length;
  from->head = nullptr;
  from->tail = nullptr;
  from->length = 0;
  return 0;
}

int sim_packet_queue_clear(SimPacketQueue* queue, uint64_t* counter) {
  if (queue == nullptr) return ZARN_EINVAL;
  uint64_t freed = 0;
  while (queue->head != nullptr) {
    SimPacket* p = queue->head;
    queue->head = p->next;
    free(p);
    ++freed;
  }
  queue->tail = nullptr;
  queue->length = 0;
  if (counter == nullptr) return 0;
  // The packets are gone by this point, so an overflow reports a counter held at its maximum, not
  // a failed clear.
  if (*counter > UINT64_MAX - freed) {
    *counter = UINT64_MAX;
    return ZARN_EOVERFLOW;
  }
  *counter += freed;
  return 0;
}
