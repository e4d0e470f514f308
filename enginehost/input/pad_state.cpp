/*
 * Turns the controller bound to a port into a PadRecord and keeps its two rumble motors in step
 * with the requested strengths. A sample first settles which device the port has, closes or opens
 * one as needed, reads it, and sends changed rumble after a successful read; a separate refresh
 * repeats rumble that is still running. Device work goes through the request queue with the pad's
 * mutex released, so the busy flag marks the request in flight and the condition variable
 * announces its end. The serial is zero while no device is open. Requested strengths and the dirty
 * flag are atomic, so setting them takes no lock.
 */
#include "enginehost/input/pad_state.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "enginehost/input/input_service.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "host/runtime/cond.h"
#include "host/runtime/monotonic.h"

namespace {

uint64_t now_ms() {
  uint64_t ns = 0;
  monotonic_now_ns(&ns);
  return ns / 1000000u;
}

// Waits for the pad's request in flight to finish; the mutex is held.
int wait_idle(PadState* pad) {
  // Tested in a loop because a condition wait may wake spuriously, and another thread may set busy
  // again before this one regains the mutex.
  while (pad->busy) {
    int rc = platform_cond_wait(&pad->cond, &pad->mutex);
    if (rc != 0) return rc;
  }
  return 0;
}

// Ends a request: the mutex must be held and busy must have been set by the caller. A path that
// skips this would leave later wait_idle callers blocked.
void finish(PadState* pad) {
  pad->busy = 0;
  platform_cond_broadcast(&pad->cond);
  platform_mutex_unlock(&pad->mutex);
}

// Keeps the identity, the description and the requested strengths, so the next sample can reopen
// the same identity and a record can still be filled after a rumble request closed the device.
void clear_device(PadState* pad) {
  pad->serial.store(0);
  pad->rumble_active = 0;
  pad->rumble_failed = 0;
  pad->failure_code = 0;
}

bool close_failed(const InputDeviceReport& report) {
  return report.close_attempted && !report.close_succeeded;
}

// Keeps the code of the first failure until a successful send or clear_device resets it; later
// failures don't overwrite it.
void latch(PadState* pad, int32_t code) {
  if (!pad->rumble_failed) pad->failure_code = code;
  pad->rumble_failed = 1;
}

// The four motor values for low and high; false when the device lacks either kind.
bool motor_pair(const PadState* pad, uint16_t low, uint16_t high, uint16_t motors[INPUT_MAX_MOTORS]) {
  int low_index = -1, high_index = -1;
  uint32_t count = pad->description.motor_count;
  if (count > INPUT_MAX_MOTORS) count = INPUT_MAX_MOTORS;
  for (uint32_t i = 0; i < count; ++i) {
    if (pad->description.motor_kinds[i] == SDLPAD_MOTOR_LOW) low_index = static_cast<int>(i);
    if (pad->description.motor_kinds[i] == SDLPAD_MOTOR_HIGH) high_index = static_cast<int>(i);
  }
  // Cleared before the check, so the output is defined even when false is returned.
  memset(motors, 0, sizeof(uint16_t) * INPUT_MAX_MOTORS);
  if (low_index < 0 || high_index < 0) return false;
  motors[low_index] = low;
  motors[high_index] = high;
  return true;
}

// Finds the value by id through the description, whose order the state shares. The smaller count
// bounds the search, and a missing axis reads as 0, the same as a centred one.
int32_t state_axis(const InputDeviceDescription& d, const InputDeviceState& s, int32_t id) {
  uint32_t n = d.axis_count < s.axis_count ? d.axis_count : s.axis_count;
  for (uint32_t i = 0; i < n && i < INPUT_MAX_AXES; ++i) {
    if (d.axis_ids[i] == id) return s.axes[i];
  }
  return 0;
}

uint32_t state_button(const InputDeviceDescription& d, const InputDeviceState& s, int32_t id) {
  uint32_t n = d.button_count < s.button_count ? d.button_count : s.button_count;
  for (uint32_t i = 0; i < n && i < INPUT_MAX_BUTTONS; ++i) {
    // Buttons are packed 64 to a word: index 70 is bit 6 of word 1.
    if (d.button_ids[i] == id) return (s.buttons[i / 64] >> (i % 64)) & 1u;
  }
  return 0;
}

// Scales 0..32767 to 0..255, rounding to nearest, with negatives as 0. For example 64 gives 0, 65
// gives 1, 16384 gives 128 and 32767 gives 255. The product is formed in 64 bits.
uint8_t trigger(int32_t v) {
  if (v < 0) v = 0;
  return static_cast<uint8_t>((static_cast<int64_t>(v) * 255 + 16383) / 32767);
}

// Negates in 32 bits and then clamps, because -32768 becomes 32768, which doesn't fit in int16_t
// and is held at 32767.
int16_t flipped(int32_t v) {
  int32_t f = -v;
  if (f > 32767) f = 32767;
  if (f < -32768) f = -32768;
  return static_cast<int16_t>(f);
}

// Digital entries are 0 or 1, while buttons in analog entries are 0 or 255 to share the range of
// the two triggers. Axes 1 and 3 change sign. Controls the device lacks stay zero.
void fill_record(const InputDeviceDescription& d, const InputDeviceState& s, PadRecord* r) {
  static const int32_t kDigital[8] = {11, 12, 13, 14, 6, 4, 7, 8};
  static const int32_t kAnalog[6] = {0, 1, 2, 3, 10, 9};
  memset(r, 0, sizeof(*r));
  for (int i = 0; i < 8; ++i) r->digital[i] = static_cast<uint8_t>(state_button(d, s, kDigital[i]));
  for (int i = 0; i < 6; ++i) r->analog[i] = state_button(d, s, kAnalog[i]) ? 255 : 0;
  r->analog[6] = trigger(state_axis(d, s, 4));
  r->analog[7] = trigger(state_axis(d, s, 5));
  r->axes[0] = static_cast<int16_t>(state_axis(d, s, 0));
  r->axes[1] = flipped(state_axis(d, s, 1));
  r->axes[2] = static_cast<int16_t>(state_axis(d, s, 2));
  r->axes[3] = flipped(state_axis(d, s, 3));
}

// Sends the requested rumble inside a successful read when it changed or is dirty.
void rumble_update(PadState* pad, PadStatus* status) {
  uint16_t low = pad->requested_low.load(), high = pad->requested_high.load();
  // The comparison is with the last values attempted, not the last that succeeded, so a failed
  // pair isn't resent on each read; it takes a new value or the dirty flag.
  if (!pad->rumble_dirty.load() && low == pad->sent_low && high == pad->sent_high) return;
  uint16_t motors[INPUT_MAX_MOTORS];
  bool pair = motor_pair(pad, low, high, motors);
  if (platform_mutex_lock(&pad->mutex) != 0) return;
  if (wait_idle(pad) != 0 || pad->serial.load() == 0) {
    status->rumble_result = INPUT_NO_OUTPUT;
    platform_mutex_unlock(&pad->mutex);
    return;
  }
  // Busy reserves the device while the mutex is free; a close from another thread waits in
  // wait_idle until finish.
  pad->busy = 1;
  pad->rumble_dirty.store(0);
  pad->sent_low = low;
  pad->sent_high = high;
  uint64_t serial = pad->serial.load();
  platform_mutex_unlock(&pad->mutex);

  InputDeviceReport report{};
  int32_t sys = 0;
  int rc = pair ? input_request_rumble(pad->queue, serial, motors, &report, &sys) : INPUT_NO_OUTPUT;
  status->rumble_result = rc;

  platform_mutex_lock(&pad->mutex);
  if (report.closed) clear_device(pad);
  if (close_failed(report)) {
    status->cleanup_error = report.close_error;
    latch(pad, report.close_error);
  } else if (rc == INPUT_INACTIVE && sys == 0) {
    // The device is inactive for now, not failed. Sent values already equal the requested ones, so
    // the dirty flag is what makes a later read try again.
    pad->rumble_dirty.store(1);
  } else if (rc == 0) {
    pad->applied_low = low;
    pad->applied_high = high;
    pad->rumble_active = (low != 0 || high != 0) ? 1u : 0u;
    pad->rumble_failed = 0;
    pad->failure_code = 0;
    pad->last_send_ms = now_ms();
  } else {
    // Asking a device without usable motors for silence is harmless when nothing is running, so it
    // isn't latched. A missing motor pair is likewise tolerated until some rumble has run or
    // failed.
    bool zero_request = rc == INPUT_NO_OUTPUT && low == 0 && high == 0 && sys == 0;
    if ((!pair || zero_request) && !pad->rumble_active && !pad->rumble_failed) {
      pad->failure_code = 0;
    } else {
      latch(pad, rc);
    }
  }
  finish(pad);
}

void copy_close_status(const PadStatus& from, PadStatus* to) {
  to->host_error = from.host_error;
  to->system_error = from.system_error;
  to->cleanup_error = from.cleanup_error;
}

}  // namespace

uint16_t pad_rumble_value(float strength) {
  // NaN and non-positive strengths stop the motor; full strength and more run it flat out.
  if (isnan(strength) || strength <= 0.0f) return 0;
  if (strength >= 1.0f) return 65535;
  int64_t v = x87_expr_mul_add_to_int(strength);
  // Clamped before the narrowing cast, which would otherwise wrap an out-of-range result.
  if (v < 0) v = 0;
  if (v > 65535) v = 65535;
  return static_cast<uint16_t>(v);
}

int pad_state_create(PadState** slot, InputRequestQueue* queue, uint32_t refresh_ms,
                     uint32_t rumble_ms, int32_t* result) {
  if (result != nullptr) *result = 0;
  if (slot == nullptr || queue == nullptr || result == nullptr || *slot != nullptr) return 0;
  // The refresh interval must be non-zero and shorter than rumble_ms, which is checked here but
  // not stored in the pad.
  if (refresh_ms == 0 || refresh_ms >= rumble_ms) return 0;
  PadState* pad = static_cast<PadState*>(calloc(1, sizeof(PadState)));
  if (pad == nullptr) {
    *result = ZARN_ENOMEM;
    return 0;
  }
  int rc = platform_mutex_init(&pad->mutex);
  if (rc != 0) {
    free(pad);
    *result = rc;
    return 0;
  }
  rc = cond_create(&pad->cond);
  if (rc != 0) {
    platform_mutex_destroy(&pad->mutex);
    free(pad);
    *result = rc;
    return 0;
  }
  pad->queue = queue;
  pad->refresh_ms = refresh_ms;
  *slot = pad;
  return 1;
}

// Works once per pad, and not while a device is open. The empty identity makes the first sample
// that finds an assigned device see a change.
int pad_state_assign_port(PadState* pad, uint32_t port) {
  if (pad == nullptr || port >= PAD_PORTS) return 0;
  if (pad->port_mode.load() || pad->serial.load() != 0) return 0;
  pad->port = port;
  pad->identity = InputDeviceIdentity{};
  pad->port_mode.store(1);
  return 1;
}

// Returns 1 when no device is left open, including when none was. On failure the serial is kept,
// so a later call can try the close again.
int pad_state_close_device(PadState* pad, PadStatus* status) {
  if (pad == nullptr) return 0;
  if (pad->serial.load() == 0) return 1;
  int rc = platform_mutex_lock(&pad->mutex);
  if (rc != 0) {
    if (status) status->system_error = rc;
    return 0;
  }
  rc = wait_idle(pad);
  if (rc != 0) {
    if (status) status->system_error = rc;
    platform_mutex_unlock(&pad->mutex);
    return 0;
  }
  // Read again under the mutex, since the request just waited for may have closed the device.
  uint64_t serial = pad->serial.load();
  if (serial == 0) {
    platform_mutex_unlock(&pad->mutex);
    return 1;
  }
  pad->busy = 1;
  platform_mutex_unlock(&pad->mutex);
  int32_t sys = 0;
  rc = input_request_close(pad->queue, serial, &sys);
  platform_mutex_lock(&pad->mutex);
  if (rc == 0) clear_device(pad);
  finish(pad);
  if (rc != 0 && status != nullptr) {
    status->host_error = rc;
    status->system_error = sys;
  }
  return rc == 0 ? 1 : 0;
}

// Returns 0 only when the previous device can't be closed. A return of 1 doesn't promise a record:
// record_size is non-zero only after a successful read, and otherwise the status says what
// happened, if anything was reported.
int pad_state_sample(PadState* pad, PadRecord* record, PadStatus* status) {
  if (record != nullptr) memset(record, 0, sizeof(*record));
  if (status != nullptr) memset(status, 0, sizeof(*status));
  if (pad == nullptr || record == nullptr || status == nullptr) return 1;

  InputDeviceIdentity bound{};
  uint32_t assigned = 0;
  int32_t sys = 0;
  int rc = input_request_assign_port(pad->queue, pad->port, &bound, &assigned, &sys);
  if (rc != 0) {
    status->host_error = rc;
    status->system_error = sys;
    return 1;
  }
  if (!assigned) bound = InputDeviceIdentity{};
  if (!assigned || memcmp(&bound, &pad->identity, sizeof(bound)) != 0) {
    PadStatus closing{};
    // Close before taking the new identity. If this fails the old identity stays, so the next
    // sample detects the change again and retries.
    if (!pad_state_close_device(pad, &closing)) {
      copy_close_status(closing, status);
      return 0;
    }
    pad->identity = bound;
    if (!assigned) return 1;
  }

  if (pad->serial.load() == 0) {
    uint64_t serial = 0;
    InputDeviceDescription description{};
    InputDeviceReport report{};
    sys = 0;
    rc = input_request_open(pad->queue, &pad->identity, &serial, &description, &report, &sys);
    if (close_failed(report)) status->cleanup_error = report.close_error;
    // An open can fail and still hand back a serial. It is stored first because
    // pad_state_close_device works from the stored one.
    if (serial != 0) {
      pad->serial.store(serial);
      pad->requested_low.store(0);
      pad->requested_high.store(0);
      // Differs from the zero just requested, so the first successful read sends a stop to a
      // device whose motor state is unknown.
      pad->sent_low = 1;
      pad->sent_high = 1;
      if (rc != 0) {
        PadStatus closing{};
        if (!pad_state_close_device(pad, &closing)) status->cleanup_error = closing.host_error;
      }
    }
    if (status->cleanup_error != 0) return 1;
    // An absent controller is reported apart from host errors; the serial stays zero, so the next
    // sample tries to open again.
    if (rc == INPUT_NO_OUTPUT || rc == INPUT_DISCONNECTED) {
      status->absent_code = rc;
      return 1;
    }
    if (rc != 0) {
      status->host_error = rc;
      status->system_error = sys;
      return 1;
    }
    pad->description = description;
  }

  if (platform_mutex_lock(&pad->mutex) != 0) return 1;
  if (wait_idle(pad) != 0 || pad->serial.load() == 0) {
    platform_mutex_unlock(&pad->mutex);
    return 1;
  }
  pad->busy = 1;
  uint64_t serial = pad->serial.load();
  platform_mutex_unlock(&pad->mutex);
  InputDeviceState state{};
  InputDeviceReport report{};
  sys = 0;
  rc = input_request_read(pad->queue, serial, &state, &report, &sys);
  platform_mutex_lock(&pad->mutex);
  if (report.closed) clear_device(pad);
  // Must come before the close and rumble_update calls below: both wait for busy to clear, and
  // this thread would wait for itself.
  finish(pad);

  if (close_failed(report)) {
    status->cleanup_error = report.close_error;
    return 1;
  }
  if (rc == INPUT_INACTIVE) {
    pad->rumble_dirty.store(1);
    return 1;
  }
  if (rc != 0) {
    // Any other read failure drops the device so that the next sample reopens it. If the read
    // already closed it, this close returns 1 at once. Should the close fail, its error is
    // reported in place of the read's.
    PadStatus closing{};
    if (pad_state_close_device(pad, &closing)) {
      if (rc == INPUT_NO_OUTPUT || rc == INPUT_DISCONNECTED) {
        status->absent_code = rc;
      } else {
        status->host_error = rc;
        status->system_error = sys;
      }
    } else {
      status->host_error = closing.host_error;
      status->system_error = closing.system_error;
    }
    return 1;
  }
  // A rumble failure goes into the status but doesn't withhold the record, as the state has
  // already been read.
  rumble_update(pad, status);
  fill_record(pad->description, state, record);
  status->record_size = PAD_RECORD_SIZE;
  return 1;
}

int pad_state_refresh_rumble(PadState* pad, PadStatus* status) {
  if (status != nullptr) memset(status, 0, sizeof(*status));
  if (pad == nullptr || status == nullptr) return 0;
  int rc = platform_mutex_lock(&pad->mutex);
  if (rc != 0) {
    status->system_error = rc;
    return 0;
  }
  // Doesn't wait for a request in flight. Dirty rumble is left to the next successful read, which
  // sends the requested values rather than the applied ones.
  if (pad->rumble_dirty.load() || pad->busy) {
    platform_mutex_unlock(&pad->mutex);
    return 1;
  }
  if (pad->rumble_failed) {
    status->rumble_result = pad->failure_code;
    platform_mutex_unlock(&pad->mutex);
    return 0;
  }
  // With refresh_ms at 500 and the last send at 1000, a call at 1499 does nothing and one at 1500
  // resends.
  if (!pad->rumble_active || pad->serial.load() == 0 || now_ms() - pad->last_send_ms < pad->refresh_ms) {
    platform_mutex_unlock(&pad->mutex);
    return 1;
  }
  uint16_t motors[INPUT_MAX_MOTORS];
  bool pair = motor_pair(pad, pad->applied_low, pad->applied_high, motors);
  pad->busy = 1;
  uint64_t serial = pad->serial.load();
  platform_mutex_unlock(&pad->mutex);

  InputDeviceReport report{};
  int32_t sys = 0;
  rc = pair ? input_request_rumble(pad->queue, serial, motors, &report, &sys) : INPUT_NO_OUTPUT;
  status->rumble_result = rc;

  platform_mutex_lock(&pad->mutex);
  // A device closed during the send counts as absent rather than as an error, so the call still
  // returns 1.
  if (report.closed) {
    clear_device(pad);
    status->absent_code = rc;
  } else if (close_failed(report)) {
    status->cleanup_error = report.close_error;
    latch(pad, report.close_error);
  } else if (rc == INPUT_INACTIVE && sys == 0) {
    pad->rumble_dirty.store(1);
  } else if (rc != 0) {
    status->host_error = rc;
    status->system_error = sys;
    latch(pad, rc);
  } else {
    pad->last_send_ms = now_ms();
  }
  finish(pad);
  return status->host_error == 0 && status->system_error == 0 && status->cleanup_error == 0 ? 1 : 0;
}

// Motor 0 is low and 1 is high. Nothing is sent here; the next successful sample picks the value
// up. A sample between two calls can send the new low with the old high, and the following one
// corrects it.
int pad_state_set_rumble(PadState* pad, uint32_t motor, float strength) {
  if (pad == nullptr || motor > 1) return 0;
  uint16_t v = pad_rumble_value(strength);
  if (motor == 0) {
    pad->requested_low.exchange(v);
  } else {
    pad->requested_high.exchange(v);
  }
  return 1;
}

void pad_state_mark_rumble_dirty(PadState* pad) {
  if (pad != nullptr) pad->rumble_dirty.store(1);
}

// A snapshot without the mutex; the device may close right after.
bool input_pad_connected(const PadState* pad) { return pad != nullptr && pad->serial.load() != 0; }

InputRequestQueue* pad_state_queue(const PadState* pad) { return pad ? pad->queue : nullptr; }

int pad_state_destroy(PadState** slot, PadStatus* status) {
  if (status != nullptr) memset(status, 0, sizeof(*status));
  if (slot == nullptr || *slot == nullptr) return 1;
  PadState* pad = *slot;
  // If the close fails, the pad and the slot stay intact so the caller can retry. After success
  // the memory is freed, so no other thread may still be using the pad.
  if (!pad_state_close_device(pad, status)) return 0;
  cond_destroy(&pad->cond);
  platform_mutex_destroy(&pad->mutex);
  free(pad);
  *slot = nullptr;
  return 1;
}

// Samples ports in order and stops at an empty slot or a pad that returns 0. If port 2 returns 0,
// sampled is 3, complete is 0 and port 3 stays zeroed. A port without a controller doesn't clear
// complete.
void pad_sample_all(const PadSet* set, PadSampleSet* out) {
  memset(out, 0, sizeof(*out));
  out->complete = 1;
  int rc = monotonic_now_ns(&out->start_ns);
  if (rc != 0) {
    out->clock_error = rc;
    out->complete = 0;
    return;
  }
  for (uint32_t i = 0; i < PAD_PORTS; ++i) {
    if (set->pads[i] == nullptr) {
      out->complete = 0;
      break;
    }
    int go_on = pad_state_sample(set->pads[i], &out->records[i], &out->status[i]);
    out->sampled++;
    if (!go_on) {
      out->complete = 0;
      break;
    }
  }
  rc = monotonic_now_ns(&out->end_ns);
  if (rc != 0) {
    out->clock_error = rc;
    out->complete = 0;
  }
}
