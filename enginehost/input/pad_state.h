// One controller port as the game sees it: the controller bound to the port, its open
// device, its latest state as the console's 24-byte pad record, and the two rumble motors.
//
// Sampling and the rumble keep-alive run on the host thread; rumble strengths may be set
// from any thread and reach the controller with the next sample. A busy flag under the
// pad's mutex keeps one device request per pad in flight.
#pragma once

#include <stdint.h>

#include <atomic>

#include "enginehost/input/input_device.h"
#include "enginehost/input/sdl_pad_backend.h"
#include "host/platform/sync.h"

struct InputRequestQueue;

enum : uint32_t {
  PAD_PORTS = 4,
  PAD_RECORD_SIZE = 24,
};

struct PadRecord {
  uint8_t digital[8];  // 1 pressed
  uint8_t analog[8];   // 0..255
  int16_t axes[4];     // positive right and up
};
static_assert(sizeof(PadRecord) == PAD_RECORD_SIZE, "the console's pad record is 24 bytes");

struct PadStatus {
  int32_t host_error;     // the request's result; INPUT_INACTIVE counts as clean
  int32_t rumble_result;
  int32_t absent_code;    // INPUT_NO_OUTPUT no such controller, INPUT_DISCONNECTED gone
  int32_t cleanup_error;  // a failed close
  uint32_t map_error;
  int32_t system_error;
  uint32_t record_size;  // 24 when a record was produced
};

struct PadState {
  InputRequestQueue* queue;
  InputDeviceIdentity identity;  // kind 0: none bound
  std::atomic<uint64_t> serial;  // 0: no device open
  uint32_t port;
  std::atomic<uint32_t> port_mode;
  InputDeviceDescription description;
  std::atomic<uint16_t> requested_low;
  std::atomic<uint16_t> requested_high;
  std::atomic<uint32_t> rumble_dirty;
  uint16_t sent_low, sent_high;
  uint16_t applied_low, applied_high;
  PlatformMutex mutex;
  PlatformCond cond;
  uint64_t last_send_ms;
  uint32_t refresh_ms;
  uint32_t rumble_active;
  uint32_t rumble_failed;
  uint32_t busy;
  int32_t failure_code;
};

// 0 < refresh_ms < rumble_ms; 1 made, 0 refused (result: 0 for bad arguments, else the code).
int pad_state_create(PadState** slot, InputRequestQueue* queue, uint32_t refresh_ms,
                     uint32_t rumble_ms, int32_t* result);
int pad_state_assign_port(PadState* pad, uint32_t port);
// 1: go on with the next pad; 0: a close failed and sampling stops.
int pad_state_sample(PadState* pad, PadRecord* record, PadStatus* status);
int pad_state_refresh_rumble(PadState* pad, PadStatus* status);
// motor 0 low, 1 high.
int pad_state_set_rumble(PadState* pad, uint32_t motor, float strength);
void pad_state_mark_rumble_dirty(PadState* pad);
bool input_pad_connected(const PadState* pad);
int pad_state_close_device(PadState* pad, PadStatus* status);
int pad_state_destroy(PadState** slot, PadStatus* status);
InputRequestQueue* pad_state_queue(const PadState* pad);

// The motor strength as the rumble request carries it.
uint16_t pad_rumble_value(float strength);

// The pads one sample request walks, and what it gives back.
struct PadSet {
  PadState* pads[PAD_PORTS];
};
struct PadSampleSet {
  PadRecord records[PAD_PORTS];
  PadStatus status[PAD_PORTS];
  uint64_t start_ns, end_ns;  // monotonic, around the sampling
  uint64_t tag;               // the requester's (the sample job: its tick deadline)
  uint32_t sampled;           // pads sampled, in port order
  uint32_t complete;          // every pad was sampled and both times were read
  int32_t clock_error;
  uint32_t reserved;
};
static_assert(sizeof(PadSampleSet) == 248, "a sample set is 248 bytes");
// Samples each pad in port order between two clock reads; stops after a pad whose close
// failed, and at a missing pad.
void pad_sample_all(const PadSet* set, PadSampleSet* out);
