/*
 * Keeps a fixed table of controller devices and drives them through a backend's function pointers.
 * A public call such as a read checks its arguments, takes the busy byte, checks that the registry
 * is open, runs one internal operation and releases the byte. Readings go from the backend into a
 * local copy, through validation, into the device record and from there to the caller. Focus loss,
 * failed background calls and closing share one parking step, which retires output first and then
 * marks the device closing. While parking is unfinished, the settled flag holds back regained
 * focus and background access.
 */
#include "enginehost/input/input_device.h"

#include <stdlib.h>
#include <string.h>

#include "host/common/log.h"
#include "host/common/ranges.h"

namespace {

// ---- entry, records and reports ----

// Takes the busy byte; false when a call is already inside.
bool enter(InputDeviceRegistry* r) { return r->busy.exchange(1, std::memory_order_acquire) == 0; }
// Must follow a successful enter on every path that keeps the registry, or later calls would
// answer INPUT_BUSY for good. A caller whose enter failed must not call it, since the byte belongs
// to the outer call.
void leave(InputDeviceRegistry* r) { r->busy.store(0, std::memory_order_release); }

// An output record must not wrap or lie over the registry or its device records.
bool out_ok(const InputDeviceRegistry* r, const void* p, uint64_t size) {
  if (!p || range_wraps(p, size)) return false;
  if (ranges_overlap(p, size, r, sizeof *r)) return false;
  // The cast makes the table size a 64-bit product before it is compared.
  return !ranges_overlap(p, size, r->devices, (uint64_t)r->capacity * sizeof(InputDeviceRecord));
}

// Sets close_attempted even when the device was merely parked; closed = 0 then tells parking from
// closing, and succeeded refers to whichever of the two was tried.
void report_set(InputDeviceReport* report, uint32_t closed, uint32_t succeeded, int error) {
  if (!report) return;
  report->closed = closed;
  report->close_succeeded = succeeded;
  report->close_attempted = 1;
  report->close_error = error;
}

// Also returns a device whose closing flag is set. That lets a failed close be tried again with
// the same serial, while reads and outputs have to test the flag themselves.
InputDeviceRecord* find(InputDeviceRegistry* r, uint64_t serial) {
  if (serial == 0) return nullptr;
  for (uint32_t i = 0; i < r->capacity; ++i) {
    if (r->devices[i].in_use && r->devices[i].serial == serial) return &r->devices[i];
  }
  return nullptr;
}

// All zeroes is the state of a free slot, so this also gives up the serial and handle; copy
// whatever is still needed first.
void record_clear(InputDeviceRecord* d) { memset(d, 0, sizeof *d); }

// ---- parking and closing ----

// Stops the device's output and marks it closing, skipping what is already done. A
// detached device (12) has no output left to stop, so it counts as retired: its next read
// reports the disconnect and closes it. Treating 12 as a failure would keep the focus
// change pending for as long as the unplugged controller stayed in its slot.
int park(InputDeviceRegistry* r, InputDeviceRecord* d) {
  // Each step records its own success, so a retry resumes. If retiring worked and marking failed,
  // the next call goes straight to mark_closing.
  if (!d->output_retired) {
    int rc = r->ops.retire_output(r->ops.user, d->handle);
    if (rc != INPUT_OK && rc != INPUT_DETACHED) return rc;
    d->output_retired = 1;
  }
  if (!d->marked_closing) {
    int rc = r->ops.mark_closing(r->ops.user, d->handle);
    if (rc != INPUT_OK) return rc;
    d->marked_closing = 1;
  }
  return INPUT_OK;
}

// Parks the device and closes it in the backend, freeing its slot. A failure leaves it in
// its slot with the closing flag, kept as the registry's last error.
int close_device(InputDeviceRegistry* r, InputDeviceRecord* d) {
  // Set before parking, so that after a failure reads and outputs are refused with INPUT_CLOSING
  // while the record waits for another close.
  d->closing = 1;
  d->state_valid = 0;
  int rc = park(r, d);
  if (rc != INPUT_OK) {
    r->last_error = rc;
    return rc;
  }
  r->last_error = 0;
  r->ops.close(r->ops.user, d->handle);
  record_clear(d);
  return INPUT_OK;
}

// A closing on the registry's own decision (the device failed), told through the report.
int close_with_report(InputDeviceRegistry* r, InputDeviceRecord* d, InputDeviceReport* report) {
  int rc = close_device(r, d);
  // closed is 1 even if the closing failed; close_succeeded and close_error carry the outcome.
  report_set(report, 1, rc == INPUT_OK, rc);
  return rc;
}

// Parks a device again after a failed background call; the registry is settled only when
// that worked.
void repark_with_report(InputDeviceRegistry* r, InputDeviceRecord* d, InputDeviceReport* report) {
  int rc = park(r, d);
  if (rc != INPUT_OK) r->last_error = rc;
  // A background call gets this far only while settled is 1, so success keeps the flag and failure
  // drops it. Further background calls are then refused until losing focus is requested again and
  // parks everything.
  r->settled = rc == INPUT_OK;
  report_set(report, 0, rc == INPUT_OK, rc);
}

// ---- readings ----

const char* reading_fault(const InputDeviceRegistry* r, const InputDeviceRecord* d,
                          const InputDeviceReading* in, int* code) {
  *code = INPUT_BAD_ARGUMENT;
  // The returned name is the field to log, and code holds the result. Identity is compared before
  // connected, so even a reading that reports a disconnect must carry the right identity to be
  // taken as one.
  if (in->identity.kind != d->identity.kind || in->identity.value != d->identity.value)
    return "identity";
  if (in->connected == 0) {
    *code = INPUT_DISCONNECTED;
    // No field name, as a disconnect is not a malformed reading; the code alone makes the read
    // fail and leads to closing.
    return nullptr;
  }
  if (in->connected != 1) return "connected";
  if (in->axis_count > INPUT_MAX_AXES || in->button_count > INPUT_MAX_BUTTONS ||
      in->motor_count > INPUT_MAX_MOTORS)
    return "counts";
  if (in->motor_count && !r->ops.rumble) return "motors";
  // Unused axes must be zero because the whole array is stored and compared, whatever the count.
  for (uint32_t i = in->axis_count; i < INPUT_MAX_AXES; ++i) {
    if (in->axes[i] != 0) return "axis";
  }
  for (uint32_t w = 0; w < INPUT_BUTTON_WORDS; ++w) {
    uint32_t first = w * 64;
    // Builds the mask of buttons that exist in this word. With 70 buttons, word 0 allows all 64
    // bits, word 1 allows (1 << 6) - 1 = 0x3f, and words 2 and 3 allow none. Testing for a full
    // word first avoids a shift by 64, which is undefined.
    uint64_t allowed = in->button_count >= first + 64 ? ~0ull
                       : in->button_count <= first   ? 0
                                                     : (1ull << (in->button_count - first)) - 1;
    if (in->buttons[w] & ~allowed) return "button";
  }
  *code = INPUT_OK;
  return nullptr;
}

// Reads, checks and stores one state of the device; the state is invalid after a failure
// and the stored values stay as they were.
int read_state(InputDeviceRegistry* r, InputDeviceRecord* d, InputDeviceState* out) {
  InputDeviceReading in;
  memset(&in, 0, sizeof in);
  int rc = r->ops.read(r->ops.user, d->handle, &in);
  if (rc == INPUT_OK) {
    const char* fault = reading_fault(r, d, &in, &rc);
    if (fault) {
      ZARN_LOG_CAPPED(ZARN_LOG_CAP_MOST, "INPUT_READING_REFUSED serial=%llu field=%s",
                      (unsigned long long)d->serial, fault);
    }
  }
  if (rc == INPUT_OK) {
    // A reading is the same only against a valid state. At generation 5 an identical reading stays
    // at 5, but after a failure or a focus change the same values give 6.
    bool same = d->state_valid && d->axis_count == in.axis_count && d->button_count == in.button_count &&
                d->motor_count == in.motor_count && memcmp(d->axes, in.axes, sizeof in.axes) == 0 &&
                memcmp(d->buttons, in.buttons, sizeof in.buttons) == 0;
    // The generation does not wrap: at the maximum an unchanged reading still succeeds, while a
    // changed one fails.
    if (!same && d->generation == UINT64_MAX) rc = INPUT_EXHAUSTED;
    if (rc == INPUT_OK) {
      if (!same) d->generation++;
      d->identity = in.identity;
      d->axis_count = in.axis_count;
      d->button_count = in.button_count;
      d->motor_count = in.motor_count;
      memcpy(d->axes, in.axes, sizeof in.axes);
      memcpy(d->buttons, in.buttons, sizeof in.buttons);
      d->state_valid = 1;
      // Opening a device passes null here, as it needs the first state stored but not returned.
      if (out) {
        out->identity = d->identity;
        out->axis_count = d->axis_count;
        out->button_count = d->button_count;
        out->motor_count = d->motor_count;
        out->reserved = 0;
        memcpy(out->axes, d->axes, sizeof d->axes);
        memcpy(out->buttons, d->buttons, sizeof d->buttons);
        out->generation = d->generation;
      }
      return INPUT_OK;
    }
  }
  d->state_valid = 0;
  return rc;
}

// ---- the operations, inside the busy byte ----

int open_device(InputDeviceRegistry* r, const InputDeviceIdentity* identity, uint64_t* serial,
                InputDeviceReport* report) {
  // While unfocused, a new device has to be parked at once; that waits until the earlier loss of
  // focus has been dealt with.
  if (!r->focused && !r->settled) return INPUT_PENDING;
  InputDeviceRecord* free_slot = nullptr;
  for (uint32_t i = 0; i < r->capacity; ++i) {
    InputDeviceRecord* d = &r->devices[i];
    if (!d->in_use) {
      // The scan goes on after a free slot is found, because the same identity may be open in a
      // later one. A device stuck in closing still counts as open.
      if (!free_slot) free_slot = d;
    } else if (d->identity.kind == identity->kind && d->identity.value == identity->value) {
      return INPUT_BUSY;
    }
  }
  // Serials start at 1, so next_serial is 0 only after the increment below has wrapped past the
  // largest value.
  if (!free_slot || r->next_serial == 0) return INPUT_EXHAUSTED;

  void* handle = nullptr;
  int rc = r->ops.open(r->ops.user, identity, &handle);
  // The handle, not the result, decides whether there is something to clean up. An error with a
  // handle goes on, is recorded in the slot and is closed at the end; success without a handle
  // becomes INPUT_BAD_ARGUMENT.
  if (!handle) return rc != INPUT_OK ? rc : INPUT_BAD_ARGUMENT;
  InputDeviceRecord* d = free_slot;
  record_clear(d);
  d->handle = handle;
  d->identity = *identity;
  d->identity.reserved = 0;
  d->serial = r->next_serial++;
  d->in_use = 1;

  // Opened without focus, the device is parked unread, so it has no valid state and output gives
  // INPUT_PENDING until a background read succeeds.
  if (rc == INPUT_OK && !r->focused) {
    rc = park(r, d);
    report_set(report, 0, rc == INPUT_OK, rc);
    if (rc == INPUT_OK) {
      *serial = d->serial;
      return INPUT_OK;
    }
  } else if (rc == INPUT_OK) {
    rc = read_state(r, d, nullptr);
    if (rc == INPUT_OK) {
      *serial = d->serial;
      return INPUT_OK;
    }
  }
  // Closing clears the record, so the serial is saved first. If closing fails, the caller gets
  // this serial along with the error and can close the device again. The value returned stays the
  // original failure; the closing's own error is in the report.
  uint64_t kept = d->serial;
  if (close_with_report(r, d, report) != INPUT_OK) {
    *serial = kept;
    if (!r->focused) r->settled = 0;
  }
  return rc;
}

// Background: not focused, and the caller reads anyway. Unfocused without it, or while the
// last loss of focus is unsettled, the device is inactive.
int focus_check(const InputDeviceRegistry* r, uint32_t background, bool* in_background) {
  *in_background = !r->focused && background;
  // The background flag matters only without focus: a focused call passes with either value and is
  // not treated as a background one.
  if ((*in_background && !r->settled) || (!r->focused && !background)) return INPUT_INACTIVE;
  return INPUT_OK;
}

// The open device a read or output is for, when its focus rule lets the call through.
int active_device(InputDeviceRegistry* r, uint64_t serial, uint32_t background, InputDeviceRecord** d,
                  bool* in_background) {
  *d = find(r, serial);
  if (!*d) return INPUT_BAD_ARGUMENT;
  if ((*d)->closing) return INPUT_CLOSING;
  return focus_check(r, background, in_background);
}

// A background call takes the device out of its parking; a failure parks it again.
void unpark(InputDeviceRecord* d) {
  // Clears the registry's flags without calling the backend. A later park, after a failure or on
  // closing, then really stops and marks the device again instead of skipping both steps.
  d->output_retired = 0;
  d->marked_closing = 0;
}

// After a failed read or output: a disconnect closes the device; in the background the
// device is parked again.
int after_failure(InputDeviceRegistry* r, InputDeviceRecord* d, int rc, bool in_background,
                  InputDeviceReport* report) {
  // Other failures while focused leave the device open, so the caller may simply try again. The
  // original code is returned whatever closing or parking gives.
  if (rc == INPUT_DISCONNECTED) {
    if (close_with_report(r, d, report) != INPUT_OK && in_background) r->settled = 0;
  } else if (in_background) {
    repark_with_report(r, d, report);
  }
  return rc;
}

// The state is copied to out only on success, so after a failure out keeps the zeroes written by
// the public call.
int read_device(InputDeviceRegistry* r, uint64_t serial, InputDeviceState* out, uint32_t background,
                InputDeviceReport* report) {
  InputDeviceRecord* d = nullptr;
  bool in_background = false;
  int rc = active_device(r, serial, background, &d, &in_background);
  if (rc != INPUT_OK) return rc;
  if (in_background) unpark(d);
  rc = read_state(r, d, out);
  if (rc == INPUT_OK) return rc;
  return after_failure(r, d, rc, in_background, report);
}

int output_device(InputDeviceRegistry* r, uint64_t serial, const uint16_t motors[INPUT_MAX_MOTORS],
                  uint32_t background, InputDeviceReport* report) {
  InputDeviceRecord* d = nullptr;
  bool in_background = false;
  int rc = active_device(r, serial, background, &d, &in_background);
  if (rc != INPUT_OK) return rc;
  // motor_count comes from the last reading, so a valid one is required. After a focus change a
  // read must succeed before output is accepted.
  if (!d->state_valid) return INPUT_PENDING;
  if (d->motor_count == 0 || !r->ops.rumble) return INPUT_NO_OUTPUT;
  // A value for a motor the device lacks is refused: with two motors, motors[2] = 1 gives
  // INPUT_BAD_ARGUMENT. This comes before unparking, so a refused call leaves the parking
  // untouched.
  for (uint32_t i = d->motor_count; i < INPUT_MAX_MOTORS; ++i) {
    if (motors[i] != 0) return INPUT_BAD_ARGUMENT;
  }
  if (in_background) unpark(d);
  rc = r->ops.rumble(r->ops.user, d->handle, motors, in_background ? 1 : 0);
  if (rc == INPUT_OK) return rc;
  // Makes the next output wait for a successful read, even when the device stays open.
  d->state_valid = 0;
  return after_failure(r, d, rc, in_background, report);
}

int focus_device_set(InputDeviceRegistry* r, uint32_t focused) {
  if (focused) {
    // Focus can't return over an unfinished loss of focus; the caller has to request the loss
    // again until it succeeds.
    if (!r->settled) return INPUT_PENDING;
    if (!r->focused) {
      for (uint32_t i = 0; i < r->capacity; ++i) {
        InputDeviceRecord* d = &r->devices[i];
        // Devices in closing keep their parking flags, so a later close resumes where it failed.
        if (!d->in_use || d->closing) continue;
        d->marked_closing = 0;
        d->output_retired = 0;
        d->state_valid = 0;
      }
    }
    r->focused = 1;
    return INPUT_OK;
  }
  if (!r->focused && r->settled) return INPUT_OK;
  r->focused = 0;
  // Stays 0 if any device below fails, which lets a repeated call pass the early return above and
  // retry.
  r->settled = 0;
  int first = INPUT_OK;
  for (uint32_t i = 0; i < r->capacity; ++i) {
    InputDeviceRecord* d = &r->devices[i];
    if (!d->in_use) continue;
    d->state_valid = 0;
    int rc = park(r, d);
    // One failure doesn't end the loop, so the remaining devices are still stopped; the first
    // error is the one returned.
    if (rc != INPUT_OK && first == INPUT_OK) first = rc;
  }
  if (first != INPUT_OK) {
    r->last_error = first;
    return first;
  }
  r->settled = 1;
  return INPUT_OK;
}

}  // namespace

int input_registry_create(InputDeviceRegistry** slot, const InputRegistryConfig* config,
                          const InputDeviceOps* ops) {
  if (!slot || *slot || !config || !ops) return INPUT_BAD_ARGUMENT;
  if (config->capacity < 1 || config->capacity > INPUT_REGISTRY_MAX_DEVICES || config->focused > 1)
    return INPUT_BAD_ARGUMENT;
  if (!ops->init || !ops->shutdown || !ops->open || !ops->read || !ops->retire_output ||
      !ops->mark_closing || !ops->close)
    return INPUT_BAD_ARGUMENT;
  InputDeviceRegistry* r = (InputDeviceRegistry*)calloc(1, sizeof *r);
  InputDeviceRecord* devices = (InputDeviceRecord*)calloc(config->capacity, sizeof *devices);
  if (!r || !devices) {
    // Either allocation may be the one that failed; free accepts null.
    free(r);
    free(devices);
    return INPUT_NO_MEMORY;
  }
  r->busy.store(1);
  r->ops = *ops;
  r->devices = devices;
  r->capacity = config->capacity;
  r->focused = config->focused;
  r->next_serial = 1;
  // There are no devices to park yet, so a registry created without focus can open devices
  // straight away.
  r->settled = 1;
  r->state = INPUT_REGISTRY_OPEN;
  int rc = r->ops.init(r->ops.user);
  if (rc != INPUT_OK) {
    free(devices);
    free(r);
    return rc;
  }
  leave(r);
  *slot = r;
  return INPUT_OK;
}

int input_registry_open(InputDeviceRegistry* registry, const InputDeviceIdentity* identity,
                        uint64_t* serial, InputDeviceReport* report) {
  // Outputs are cleared before the other checks, so a refused call leaves no stale serial behind;
  // out_ok comes first because clearing is itself a write.
  if (registry && serial && out_ok(registry, serial, sizeof *serial)) *serial = 0;
  if (registry && report && out_ok(registry, report, sizeof *report)) memset(report, 0, sizeof *report);
  if (!registry || !identity || !serial || !out_ok(registry, serial, sizeof *serial)) return INPUT_BAD_ARGUMENT;
  if (report && !out_ok(registry, report, sizeof *report)) return INPUT_BAD_ARGUMENT;
  if (identity->kind < INPUT_KIND_PHYSICAL || identity->kind > INPUT_KIND_VIRTUAL || identity->value == 0)
    return INPUT_BAD_ARGUMENT;
  if (!enter(registry)) return INPUT_BUSY;
  int rc = registry->state != INPUT_REGISTRY_OPEN ? INPUT_NOT_OPEN : open_device(registry, identity, serial, report);
  leave(registry);
  return rc;
}

int input_registry_read(InputDeviceRegistry* registry, uint64_t serial, InputDeviceState* out,
                        uint32_t background, InputDeviceReport* report) {
  if (registry && out && out_ok(registry, out, sizeof *out)) memset(out, 0, sizeof *out);
  if (registry && report && out_ok(registry, report, sizeof *report)) memset(report, 0, sizeof *report);
  if (!registry || !out || !out_ok(registry, out, sizeof *out) || background > 1) return INPUT_BAD_ARGUMENT;
  // Both records are written during one call, so an overlap would let the report overwrite the
  // state.
  if (report && (!out_ok(registry, report, sizeof *report) || ranges_overlap(report, sizeof *report, out, sizeof *out)))
    return INPUT_BAD_ARGUMENT;
  if (!enter(registry)) return INPUT_BUSY;
  int rc = registry->state != INPUT_REGISTRY_OPEN ? INPUT_NOT_OPEN
                                                  : read_device(registry, serial, out, background, report);
  leave(registry);
  return rc;
}

int input_registry_set_output(InputDeviceRegistry* registry, uint64_t serial,
                              const uint16_t motors[INPUT_MAX_MOTORS], uint32_t background,
                              InputDeviceReport* report) {
  if (registry && report && out_ok(registry, report, sizeof *report)) memset(report, 0, sizeof *report);
  if (!registry || !motors || background > 1) return INPUT_BAD_ARGUMENT;
  if (report && !out_ok(registry, report, sizeof *report)) return INPUT_BAD_ARGUMENT;
  if (!enter(registry)) return INPUT_BUSY;
  int rc = registry->state != INPUT_REGISTRY_OPEN ? INPUT_NOT_OPEN
                                                  : output_device(registry, serial, motors, background, report);
  leave(registry);
  return rc;
}

int input_registry_set_focus(InputDeviceRegistry* registry, uint32_t focused) {
  if (!registry || focused > 1) return INPUT_BAD_ARGUMENT;
  if (!enter(registry)) return INPUT_BUSY;
  int rc = registry->state != INPUT_REGISTRY_OPEN ? INPUT_NOT_OPEN : focus_device_set(registry, focused);
  leave(registry);
  return rc;
}

int input_registry_close(InputDeviceRegistry* registry, uint64_t serial) {
  if (!registry) return INPUT_BAD_ARGUMENT;
  if (!enter(registry)) return INPUT_BUSY;
  int rc = INPUT_NOT_OPEN;
  if (registry->state == INPUT_REGISTRY_OPEN) {
    InputDeviceRecord* d = find(registry, serial);
    // Focus isn't checked, and a device left in closing is accepted, which makes this the way to
    // retry.
    rc = d ? close_device(registry, d) : INPUT_BAD_ARGUMENT;
  }
  leave(registry);
  return rc;
}

int input_registry_destroy(InputDeviceRegistry** slot) {
  if (!slot) return INPUT_BAD_ARGUMENT;
  InputDeviceRegistry* r = *slot;
  if (!r) return INPUT_OK;
  // A backend callback destroying the registry would free it under the call it is in.
  if (!enter(r)) return INPUT_BUSY;
  int rc = INPUT_OK;
  // When an earlier destroy closed every device but shutdown failed, the state is already
  // INPUT_REGISTRY_CLOSED and only shutdown is repeated.
  if (r->state < INPUT_REGISTRY_CLOSED) {
    r->state = INPUT_REGISTRY_CLOSING;
    r->focused = 0;
    for (uint32_t i = 0; i < r->capacity; ++i) {
      if (!r->devices[i].in_use) continue;
      int one = close_device(r, &r->devices[i]);
      // The loop carries on past a failure. Devices that did close have free slots and are skipped
      // next time, while the state stays closing and other calls get INPUT_NOT_OPEN.
      if (one != INPUT_OK && rc == INPUT_OK) rc = one;
    }
    if (rc == INPUT_OK) r->state = INPUT_REGISTRY_CLOSED;
  }
  if (rc == INPUT_OK && r->state == INPUT_REGISTRY_CLOSED) {
    rc = r->ops.shutdown(r->ops.user);
    if (rc == INPUT_OK) r->state = INPUT_REGISTRY_SHUT_DOWN;
  }
  if (rc != INPUT_OK) {
    leave(r);
    return rc;
  }
  // The busy byte isn't released here, since it is freed with the registry.
  free(r->devices);
  free(r);
  *slot = nullptr;
  return INPUT_OK;
}
