// The presenter window's size, minimise, restore and close events, taken out of SDL's
// queue into a small queue of the binding's own and applied to the presenter one at a
// time. The binding marks the window as its own through a window-data entry so that a
// second binding is refused and a replaced window or presenter is noticed. Keyboard and
// pointer events stay in SDL's queue for the input service. Host thread only; the mutex
// is only ever try-locked.
#pragma once

#include <SDL2/SDL.h>
#include <stdint.h>

#include "enginehost/present/presenter.h"
#include "enginehost/present/presenter_host.h"
#include "host/platform/sync.h"

// The window-data key under which the window names its binding.
#define WINDOW_EVENT_BINDING_KEY "zarn.host_window_events.v1"

enum : uint32_t {
  WINDOW_EVENT_BINDING_VERSION = 1,
  WINDOW_EVENT_CAPACITY_MAX = 32,
};

// Event kinds.
enum : uint32_t {
  WINDOW_EVENT_SIZE = 1,  // data1 width, data2 height
  WINDOW_EVENT_MINIMIZED = 2,
  WINDOW_EVENT_RESTORED = 3,
  WINDOW_EVENT_CLOSE = 4,
};

// Binding codes.
enum : int {
  BINDING_OK = 0,
  BINDING_BAD_ARGUMENT = 1,
  BINDING_OVERFLOW = 2,  // a counter would overflow
  BINDING_STORE = 3,     // the window-data entry could not be stored; no memory at creation
  BINDING_WRONG_THREAD = 4,
  BINDING_BUSY = 5,   // lock held, presenter busy, window owned by another, events queued
  BINDING_STALE = 6,  // the presenter or window changed or failed
  BINDING_NOTHING = 7,  // nothing queued; already engaged
  BINDING_PRESENTER = 8,  // the presenter failed to answer
  BINDING_CLOSED = 9,     // a close was already received (pump)
};

struct WindowEvent {
  uint64_t sequence;
  uint64_t bind_generation;
  uint64_t presenter_serial;
  uint32_t window_id;
  uint32_t timestamp;
  uint32_t kind;
  int32_t data1;
  int32_t data2;
  uint32_t reserved;
};
static_assert(sizeof(WindowEvent) == 48, "window event is 48 bytes");

struct WindowEventResult {
  WindowEvent event;
  uint32_t window_id;
  uint32_t reserved;
  uint32_t in_sync;
  uint32_t close_received;
  uint32_t resize_result;  // 1: the presenter already had that size
  uint32_t size_moved;     // the window changed size again during the resize
};
static_assert(sizeof(WindowEventResult) == 72, "window event result is 72 bytes");

struct WindowEventBindingInfo {
  uint64_t serial;
  uint64_t bind_generation;
  uint64_t presenter_serial;
  uint64_t recorded;
  uint64_t consumed;
  uint64_t discarded;
  uint32_t window_id;
  uint32_t queued;
  uint32_t overflow;
  uint32_t close_received;
  uint32_t last_presenter_code;
  uint32_t reserved;
};
static_assert(sizeof(WindowEventBindingInfo) == 72, "binding info is 72 bytes");

struct WindowEventBindingConfig {
  uint32_t version;  // 1
  uint32_t reserved;  // 0
  uint32_t capacity;  // 1..32
};

struct WindowEventBinding {
  WindowEventBinding** slot;
  PlatformMutex mutex;
  uintptr_t owner;
  Presenter** presenter_slot;
  Presenter* presenter;
  WindowHandle* window;
  uint32_t version;
  uint32_t capacity;
  uint64_t serial;
  uint64_t bind_generation;
  uint64_t presenter_serial;
  uint64_t recorded;
  uint64_t consumed;
  uint64_t discarded;
  uint32_t window_id;
  uint32_t queued;
  uint32_t overflow;
  uint32_t close_received;
  uint32_t last_presenter_code;
  uint32_t reserved;
  WindowEvent queue[WINDOW_EVENT_CAPACITY_MAX];
  uint64_t next_sequence;
  uint32_t engaged;
  uint32_t reserved2;
};

int window_event_binding_create(WindowEventBinding** slot, Presenter** presenter_slot,
                                const WindowEventBindingConfig* config);
int window_event_binding_bind(WindowEventBinding* b, Presenter** presenter_slot);
int window_event_binding_validate(WindowEventBinding* b);
// Moves the bound window's events from SDL's queue into the binding's (5 while events are
// still queued, 9 after a close was taken).
int window_event_binding_pump(WindowEventBinding* b);
// The filter callback: 0 takes the event out of SDL's queue.
int window_event_filter(void* binding, SDL_Event* event);
// Applies the oldest event to the presenter and consumes it; on failure the event stays.
// Events queued behind a close are served like any other.
int window_event_binding_take(WindowEventBinding* b, WindowEventResult* out);
int window_event_binding_peek(WindowEventBinding* b, WindowEvent* out);
int window_event_binding_drain(WindowEventBinding* b);
int window_event_binding_engage(WindowEventBinding* b);
// out: 1 when a close was taken, is queued, or waits in SDL's queue for the window.
int window_event_binding_close_check(WindowEventBinding* b, uint32_t* out);
// The close probe callback: sets *answer when it meets a close of the window; keeps all.
int window_event_close_probe(void* answer_and_binding, SDL_Event* event);
int window_event_binding_rebind(WindowEventBinding* b, Presenter** presenter_slot);
int window_event_binding_info(WindowEventBinding* b, WindowEventBindingInfo* out);
int window_event_binding_close(WindowEventBinding** slot);
void window_event_binding_unbind_window(WindowEventBinding* b);
