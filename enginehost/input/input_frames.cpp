/*
 * Turns raw port values into held state, edges and repeat pulses, and publishes four port frames
 * at a time as one counted set. Updates work in place on the caller's frame; a publish copies such
 * frames into a fresh set that replaces the owner's current one. Two counts govern lifetime:
 * references keep a set's memory, and the token, shared by an owner and its sets, lasts until both
 * are gone. The owner's own fields are plain, so publish, acquire and destroy on one owner must
 * not overlap.
 */
#include "enginehost/input/input_frames.h"

#include <stdlib.h>
#include <string.h>

#include <new>

#include "host/common/status.h"
#include "host/float/x87.h"

namespace {

// Adds one reference to a counter that is live (at least 1) and not at its last value.
bool ref_add(std::atomic<uint64_t>* counter) {
  // A failed exchange reloads v, so both limits are tested again and a count that has meanwhile
  // dropped to 0 is not revived.
  uint64_t v = counter->load();
  do {
    if (v == 0 || v >= UINT64_MAX - 1) return false;
  } while (!counter->compare_exchange_weak(v, v + 1));
  return true;
}

void token_release(std::atomic<uint64_t>* token) {
  if (token != nullptr && token->fetch_sub(1) == 1) free(token);
}

void update_entry(InputPortFrameEntry* e, float v) {
  e->value = v;
  // A change sets age to 0 and the next three updates just count it up, so after a press at update
  // 10 the earliest release is seen at update 14. A zeroed entry starts the same way: a button
  // down from its first update is reported as pressed at the fourth.
  if (e->age < static_cast<int32_t>(INPUT_HOLD_OFF)) {
    e->went_down = 0;
    e->went_up = 0;
    e->age++;
  } else {
    uint8_t pressed = x87_compare_f32(v, 0.0f) == X87_GREATER ? 1 : 0;
    if (pressed == e->held) {
      e->went_down = 0;
      e->went_up = 0;
    } else {
      e->held = pressed;
      e->went_down = pressed;
      e->went_up = pressed ? 0 : 1;
      e->age = 0;
    }
  }
  // A pulse comes with the press, 24 updates later and then every 12: a press at update 0 pulses
  // at 0, 24, 36 and 48. Release zeroes the countdown, so the next press pulses at once.
  if (!e->held) {
    e->repeat_countdown = 0;
    e->repeat = 0;
  } else if (e->repeat_countdown == 0) {
    e->repeat = 1;
    e->repeat_countdown = INPUT_REPEAT_FIRST;
  } else if (--e->repeat_countdown == 0) {
    e->repeat = 1;
    e->repeat_countdown = INPUT_REPEAT_NEXT;
  } else {
    e->repeat = 0;
  }
}

}  // namespace

int input_port_frame_update(InputPortFrame* frame, const float* values, uint32_t count) {
  if (frame == nullptr || (values == nullptr && count != 0) || count > INPUT_PORT_VALUES ||
      frame->count > INPUT_PORT_VALUES) {
    return ZARN_EINVAL;
  }
  // Entries at or above the old count may hold state from before a shrink or clear; zeroing them
  // makes returning values start as not held.
  if (count > frame->count) {
    memset(&frame->entries[frame->count], 0, (count - frame->count) * sizeof(InputPortFrameEntry));
  }
  frame->count = count;
  for (uint32_t i = 0; i < count; ++i) update_entry(&frame->entries[i], values[i]);
  return ZARN_OK;
}

void input_port_frame_clear(InputPortFrame* frame) {
  if (frame != nullptr) frame->count = 0;
}

int input_frame_owner_create(InputFrameSetOwner** holder) {
  if (holder == nullptr || *holder != nullptr) return ZARN_EINVAL;
  InputFrameSetOwner* owner = static_cast<InputFrameSetOwner*>(calloc(1, sizeof(InputFrameSetOwner)));
  if (owner == nullptr) return ZARN_ENOMEM;
  void* token = malloc(sizeof(std::atomic<uint64_t>));
  if (token == nullptr) {
    free(owner);
    return ZARN_ENOMEM;
  }
  owner->token = new (token) std::atomic<uint64_t>(1);
  *holder = owner;
  return ZARN_OK;
}

int input_frame_set_publish(InputFrameSetOwner* owner, const InputPortFrame* const ports[INPUT_FRAME_PORTS]) {
  if (owner == nullptr || owner->token == nullptr || ports == nullptr) return ZARN_EINVAL;
  for (uint32_t p = 0; p < INPUT_FRAME_PORTS; ++p) {
    if (ports[p] == nullptr || ports[p]->count > INPUT_PORT_VALUES) return ZARN_EINVAL;
  }
  if (owner->generation == UINT64_MAX) return ZARN_EOVERFLOW;
  InputFrameSet* set = static_cast<InputFrameSet*>(calloc(1, sizeof(InputFrameSet)));
  if (set == nullptr) return ZARN_ENOMEM;
  // Up to here a failure leaves the owner and its current set as they were.
  if (!ref_add(owner->token)) {
    free(set);
    return ZARN_EOVERFLOW;
  }
  // This first reference is the owner's, held until the next publish or the destroy.
  set->refs.store(1);
  set->token = owner->token;
  set->generation = owner->generation + 1;
  for (uint32_t p = 0; p < INPUT_FRAME_PORTS; ++p) {
    set->ports[p].count = ports[p]->count;
    memcpy(set->ports[p].entries, ports[p]->entries, ports[p]->count * sizeof(InputPortFrameEntry));
  }
  InputFrameSet* previous = owner->current;
  owner->current = set;
  owner->generation++;
  input_frame_set_release(&previous);
  return ZARN_OK;
}

int input_frame_set_acquire(InputFrameSetOwner* owner, InputFrameSet** holder) {
  if (owner == nullptr || holder == nullptr || *holder != nullptr) return ZARN_EINVAL;
  if (owner->current == nullptr) return ZARN_EAGAIN;
  if (!ref_add(&owner->current->refs)) return ZARN_EOVERFLOW;
  *holder = owner->current;
  return ZARN_OK;
}

int input_frame_set_port(const InputFrameSetOwner* owner, const InputFrameSet* set, uint32_t port,
                         const InputPortFrame** out) {
  if (owner == nullptr || set == nullptr || out == nullptr || *out != nullptr ||
      port >= INPUT_FRAME_PORTS) {
    return ZARN_EINVAL;
  }
  // A set keeps its token allocated, so a later owner's token cannot have the same address while
  // the set lives.
  if (owner->token == nullptr || set->token != owner->token) return ZARN_EXDEV;
  *out = &set->ports[port];
  return ZARN_OK;
}

void input_frame_set_release(InputFrameSet** holder) {
  if (holder == nullptr || *holder == nullptr) return;
  InputFrameSet* set = *holder;
  *holder = nullptr;
  if (set->refs.fetch_sub(1) != 1) return;
  token_release(set->token);
  free(set);
}

int input_frame_owner_destroy(InputFrameSetOwner** holder) {
  if (holder == nullptr || *holder == nullptr) return ZARN_EINVAL;
  InputFrameSetOwner* owner = *holder;
  input_frame_set_release(&owner->current);
  token_release(owner->token);
  free(owner);
  *holder = nullptr;
  return ZARN_OK;
}
