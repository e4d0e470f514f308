// Controller input as game code reads it: per-port frames of 24 values with press and
// release edges, hold state and auto-repeat, and the reference-counted frame sets in which
// the four ports are published once per step.
//
// A set is immutable once published, so holders on any thread read it without locks and
// drop it when done. Sets carry their owner's token, a separately counted reference that
// outlives the owner: a set published before input closed and reopened can still be held
// and released, but the new owner refuses to read it.
#pragma once

#include <stdint.h>

#include <atomic>

enum : uint32_t {
  INPUT_PORT_VALUES = 24,
  INPUT_FRAME_PORTS = 4,
  // Updates after each change during which a value cannot change state again.
  INPUT_HOLD_OFF = 3,
  INPUT_REPEAT_FIRST = 24,
  INPUT_REPEAT_NEXT = 12,
};

struct InputPortFrameEntry {
  float value;
  uint8_t went_down;  // became held at this update
  uint8_t went_up;    // was released at this update
  uint8_t held;
  uint8_t repeat;     // auto-repeat pulse at this update
  int32_t repeat_countdown;
  int32_t age;        // updates since the last change, counted up to 3
};
static_assert(sizeof(InputPortFrameEntry) == 16, "a frame entry is 16 bytes");

struct InputPortFrame {
  uint32_t count;  // 0..24
  InputPortFrameEntry entries[INPUT_PORT_VALUES];
};
static_assert(sizeof(InputPortFrame) == 388, "a port frame is 388 bytes");

struct InputFrameSet {
  std::atomic<uint64_t> refs;
  std::atomic<uint64_t>* token;
  uint64_t generation;
  InputPortFrame ports[INPUT_FRAME_PORTS];
};

struct InputFrameSetOwner {
  std::atomic<uint64_t>* token;  // 1 for the owner plus 1 per live set it published
  InputFrameSet* current;        // null until the first publish
  uint64_t generation;
};

// 22 for a null frame, null values with a non-zero count, a count above 24 or a frame
// whose count is above 24.
int input_port_frame_update(InputPortFrame* frame, const float* values, uint32_t count);
void input_port_frame_clear(InputPortFrame* frame);

int input_frame_owner_create(InputFrameSetOwner** holder);
// 22 without a token or with a frame count above 24; 132 generation or token count
// exhausted; 12.
int input_frame_set_publish(InputFrameSetOwner* owner, const InputPortFrame* const ports[INPUT_FRAME_PORTS]);
// A new reference on the current set. 22 non-empty holder; 11 nothing published yet; 132.
int input_frame_set_acquire(InputFrameSetOwner* owner, InputFrameSet** holder);
// 22 bad arguments, a port above 3 or a non-empty out; 18 a set of another owner.
int input_frame_set_port(const InputFrameSetOwner* owner, const InputFrameSet* set, uint32_t port,
                         const InputPortFrame** out);
// Drops the holder's reference and clears the holder; null is ignored.
void input_frame_set_release(InputFrameSet** holder);
int input_frame_owner_destroy(InputFrameSetOwner** holder);
