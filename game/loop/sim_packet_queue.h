// The rider input types the fixed-step simulation reads, and the packet queue of a human
// rider: the port records of input frames that arrived for steps the simulation did not
// consume, kept oldest first so the rider replays them in order.
//
// Every packet of one queue carries the same binding key (map, auxiliary pointer, channel
// and port), so a queue never mixes the input of two bindings. Engine thread only; the
// queue id counter is the one process-wide value and is raised by compare-and-swap.
#pragma once

#include <stdint.h>

#include "enginehost/input/input_frames.h"
#include "game/rider/input/input_action.h"

enum : uint32_t {
  INPUT_PORT_COUNT = 4,
};

// What makes two packets the same rider's input (the frame pointer is left out).
struct SimPacketKey {
  const InputMap* map;
  const void* frame;  // always null
  const void* aux;
  void* channel;
  uint32_t port;
};

struct SimPacket {
  SimPacket* next;
  SimPacketKey key;
  InputPortFrame record;
};

struct SimPacketQueue {
  SimPacket* head;
  SimPacket* tail;
  void* buffers[4];  // owned; released on close
  uint32_t busy;
  uint64_t id;
  uint64_t words[2];
  uint32_t busy_count;
  uint32_t closing;
  uint64_t length;
};

// Clears the queue and gives it a fresh id from the process-wide counter, also when it was
// set up before; 16 when it still holds packets or buffers, 132 when the counter is spent.
int sim_packet_queue_init(SimPacketQueue* queue);
// 16 while packets or buffers are held; the queue is zeroed.
int sim_packet_queue_close(SimPacketQueue* queue);
// Appends a copy of the binding's port record. 22 a null binding or record, an analog
// count above 24 or a port above 3; 16385 a key that differs from the tail's; 12.
int sim_packet_queue_push(SimPacketQueue* queue, const InputPortBinding* binding);
// Points the binding's record at the oldest packet. 120 empty; 16385 another key.
int sim_packet_queue_peek(SimPacketQueue* queue, InputPortBinding* binding);
// Removes the oldest packet. With an expected record, the queue ends on it: when the
// newest packet left (or the removed one, if it was the last) equals it, the removed
// packet is freed; otherwise the removed packet takes the expected record and goes to the
// tail, so the length stays. Nothing happens on an empty queue.
int sim_packet_queue_pop(SimPacketQueue* queue, const InputPortFrame* expected);
// Moves every packet of from to the tail of to. 16385 when both hold packets of
// different keys.
int sim_packet_queue_splice(SimPacketQueue* to, SimPacketQueue* from);
// Frees every packet, adding their number to *counter (132 when it would overflow; the
// packets are freed all the same).
int sim_packet_queue_clear(SimPacketQueue* queue, uint64_t* counter);

// 1 when two port records compare equal for the queue: equal analog counts of at most 24,
// and in each used entry the same value bits and entry byte 6, with bytes 4, 5 and 7 zero
// on both sides.
int sim_port_record_equal(const InputPortFrame* a, const InputPortFrame* b);

// The process-wide id counter (the last id given), for tests.
uint64_t sim_packet_queue_counter_get(void);
void sim_packet_queue_counter_set(uint64_t value);
