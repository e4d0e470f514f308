// The frontend's keyboard and pointer mailbox, and the SDL event filter that fills it.
//
// The host thread turns the window's key, pointer and wheel events into a few abstract
// events (up, down, accept, back, clicks, ...) and queues them here with the window
// geometry current at the time; the frontend's thread pops them. A reader attaches by
// popping with a fresh key and sees only what was queued after that. Every change of
// geometry or reader empties the ring and raises the generation, so nothing queued for an
// old window size or an old reader ever reaches a new one.
#pragma once

#include <stdint.h>

#include "host/platform/sync.h"

union SDL_Event;

enum : uint32_t {
  HOST_INPUT_UP = 1,
  HOST_INPUT_DOWN = 2,
  HOST_INPUT_LEFT = 3,
  HOST_INPUT_RIGHT = 4,
  HOST_INPUT_ACCEPT = 5,
  HOST_INPUT_BACK = 6,
  HOST_INPUT_F10 = 7,
  HOST_INPUT_MOTION = 8,
  HOST_INPUT_LEFT_CLICK = 9,
  HOST_INPUT_RIGHT_CLICK = 10,
  HOST_INPUT_WHEEL = 11,
  HOST_INPUT_RING = 64,
};

struct HostInputGeometry {
  uint32_t window_id;
  uint32_t window_width;
  uint32_t window_height;
  uint32_t drawable_width;
  uint32_t drawable_height;
  uint32_t aspect_width;
  uint32_t aspect_height;
  uint32_t focused;              // 0/1
  uint32_t pointer_unavailable;  // 0/1
};

struct HostInputEvent {
  uint32_t kind;  // HOST_INPUT_*
  int32_t x;
  int32_t y;
  int32_t press_x;
  int32_t press_y;
  int32_t wheel_steps;
  uint64_t generation;  // on push: 0, or the generation the event was made for
  HostInputGeometry geometry;
};

struct HostInputMailbox {
  HostInputMailbox** slot;
  PlatformMutex mutex;
  HostInputGeometry geometry;
  HostInputEvent ring[HOST_INPUT_RING];
  uint64_t generation;
  uint64_t reader_key;  // 0: no reader
  uint32_t head;
  uint32_t count;
  uint32_t geometry_valid;
};

// All return 0 or a status; mutex failures come back as they are.
int host_input_mailbox_create(HostInputMailbox** slot);
int host_input_mailbox_destroy(HostInputMailbox** slot);
int host_input_mailbox_set_geometry(HostInputMailbox* mailbox, const HostInputGeometry* geometry);
int host_input_mailbox_query(HostInputMailbox* mailbox, uint32_t* reader_attached,
                             uint64_t* generation);
int host_input_mailbox_push(HostInputMailbox* mailbox, const HostInputEvent* event);
int host_input_mailbox_pop(HostInputMailbox* mailbox, uint64_t reader_key, HostInputEvent* event,
                           uint32_t* got);
int host_input_mailbox_clear(HostInputMailbox* mailbox);

// Maps a window position of the event's geometry into the 640 x 480 design space with the
// presenter's aspect-fit letterboxing. 34 outside the picture.
int host_input_pointer_map(const HostInputEvent* event, int32_t x, int32_t y, float* virtual_x,
                           float* virtual_y);

// The abstract kind of a key (SDL key code and modifier mask), 0 for none.
uint32_t host_input_key_kind(int32_t key, uint32_t modifiers);

// The window filter's state between pumps (kept by the input service).
struct HostInputFilter {
  HostInputMailbox* mailbox;
  uint32_t window_id;
  uint32_t button_latch;  // bit 0 left, bit 1 right pressed in the window
  uint32_t aborted;
  uint32_t generation_changed;
  uint64_t generation;  // seen at the start of this pump
  int32_t press_x;
  int32_t press_y;
};

enum : uint32_t {
  HOST_INPUT_LATCH_LEFT = 1,
  HOST_INPUT_LATCH_RIGHT = 2,
};

// SDL event filter over a HostInputFilter: 0 consumes the event, 1 keeps it.
int input_service_window_filter(void* filter, SDL_Event* event);

// One filter pass over SDL's queue for the bound window: the caller has checked that a
// reader is attached, the window is focused and the pointer is available; generation is
// the mailbox's current one.
void host_input_filter_run(HostInputFilter* filter, uint64_t generation);
