// The input position of a frame channel, frozen so a replay or rewind can resume it.
//
// A capture holds the channel's dead zones, current and prepared port frames and frames,
// and every sample its reader has not committed, with all times made relative to a base.
// A channel rebuilt from it over a ring of its own hands out exactly the frames the
// captured channel would have. Captures travel as "ZARNDI01" records:
//
//   0   8  "ZARNDI01"
//   8   4  u32 version 1 (the format byte and three zero bytes)
//   12  4  u32 record size, trailer included (20..65,536)
//   16  n  payload, written and read by one serializer
//   ..  4  u32 FNV-1a 32 of every byte before it
//
// Records come from replay files, so the reader checks every length, count and flag
// before it uses it, and leaves the caller's capture alone when anything is wrong.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "enginehost/input/input_frame_channel.h"

enum : uint32_t {
  INPUT_CAPTURE_VERSION = 1,
  INPUT_CAPTURE_HEADER_SIZE = 16,
  INPUT_CAPTURE_TRAILER_SIZE = 4,
  INPUT_CAPTURE_MIN_SIZE = INPUT_CAPTURE_HEADER_SIZE + INPUT_CAPTURE_TRAILER_SIZE,
  INPUT_CAPTURE_MAX_SIZE = 65536,
  INPUT_PORT_FRAME_BYTES = 388,
};

enum : uint32_t {
  INPUT_REBASE_CAPTURE = 0,  // make the times relative to the base
  INPUT_REBASE_RESTORE = 1,  // move them to a new base
};

struct InputFrameCapture {
  uint32_t version;
  uint32_t has_current, has_next;
  uint64_t time_shift;  // how far the times were moved back, less the base
  PadDeadZoneTable dead_zones;
  InputPortFrame current_ports[INPUT_FRAME_PORTS];
  InputPortFrame next_ports[INPUT_FRAME_PORTS];  // zero without a next frame
  InputFrame current_frame;                       // channel id 0; zero when absent
  InputFrame next_frame;
  InputSampleBacklog backlog;
};

// 22 null arguments; 105 stopped; the latched error; 16 a lease out or the reader gone;
// 16385 a frame of another ring; 12; the export's and the check's 42; the rebase's 34.
int input_frame_channel_capture(InputFrameChannel* channel, uint64_t time_base_ns,
                                InputFrameCapture* capture);
// A new channel over its own ring with the capture's samples, its times moved to the base.
// 22 a non-empty slot; 42 a capture that does not check; 34 or 132 times out of range; 12.
int input_frame_channel_from_capture(InputFrameChannel** slot, const InputFrameCapture* capture,
                                     uint64_t time_base_ns);
// 0, or 42 for a capture that is not self-consistent.
int input_frame_capture_check(const InputFrameCapture* capture);
// Moves every time of the capture (mode INPUT_REBASE_CAPTURE or INPUT_REBASE_RESTORE).
// 34 a time would go below 0, 132 past the 64-bit range; the capture is unchanged then.
int input_frame_capture_rebase(InputFrameCapture* capture, uint64_t time_base_ns, uint32_t mode);

// A new record in *record (free it with free()). 22 a non-empty out; 42 a capture that does
// not check; 12; 132 a size beyond 32 bits.
int input_frame_capture_write(const InputFrameCapture* capture, uint8_t** record, size_t* size);
// 22 null pointers; 42 size, magic, version, size field or payload wrong; 104 trailer.
int input_frame_capture_read(const uint8_t* record, size_t size, InputFrameCapture* capture);

// The 388-byte form of a port frame. 42 a count above 24, a value that is not finite or a
// flag byte above 1 (nothing is written then).
int input_port_frame_write(const InputPortFrame* frame, uint8_t bytes[INPUT_PORT_FRAME_BYTES]);
int input_port_frame_read(const uint8_t bytes[INPUT_PORT_FRAME_BYTES], InputPortFrame* frame);

// The record's trailer hash.
uint32_t input_capture_hash(const uint8_t* bytes, size_t size);
