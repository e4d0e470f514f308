// Demo playback input: the buffer of quantised pad values a demo plays from, one frame per
// gameplay tick, and the feed that turns each frame into the replay control's live port
// record and, where a consumer or the replay rider reads the source, a queued record.
// Demo data comes from files: every frame is checked against what is left before use.
#pragma once

#include <stdint.h>

#include "replay/replay_input.h"

enum : uint32_t {
  DEMO_BUFFER_CAPACITY = 115200,
  DEMO_FRAME_MAX_VALUES = 24,
};

struct DemoInputBuffer {
  uint32_t capacity;  // of the data area, always 115200
  uint32_t position;  // read position
  uint32_t end;       // end of the demo data
  uint32_t session_value;  // copied into the race session when playback starts
  uint8_t module_bytes[24];  // copied into the game module when playback starts
  // Frames: one byte n (0..24), then n bytes; byte i gives value i as b / 255.
  uint8_t data[DEMO_BUFFER_CAPACITY];
};
static_assert(sizeof(DemoInputBuffer) == 115240, "the demo buffer is 115,240 bytes");

// Capacity 115200, everything else zero.
void replay_demo_buffer_reset(DemoInputBuffer* buffer);
// Decodes the frame at the read position into the record and advances. 22; *ended = 1 at
// the end of the data (nothing changed); 42 for n above 24, fewer than n + 1 bytes left or
// an end beyond the capacity.
int replay_demo_frame(DemoInputBuffer* buffer, InputPortFrame* record, int32_t* ended);
// One tick of demo playback on the control's source (the demo tick after the control's own
// checks): hands a queued record to the replay rider as its held record, or decodes a frame
// into the live record and queues it for the consumer or the replay rider. 16385 queued
// records nobody may read; 132 sequences exhausted; 16 a consumer outside an open step; 34
// a gameplay tick before the consumer's; the frame's 42; 12.
int replay_demo_feed(const ReplayInputView* view, ReplayInputSource* source, DemoInputBuffer* buffer,
                     int32_t* ended);
