// The wake: the fan of snow ribbons a carving rider leaves behind the board. Up to five
// strands of up to thirty vertices, fed by a ring of samples whose newest slot moves
// downwards. Updated once per simulation step (its state is part of the replayed state).
//
// Codes: 0, 12 no memory, 22 bad argument or ring state (the wake is left untouched), 34 the
// noise lookup failed.
#pragma once

#include <stdint.h>

struct NoiseTable;

enum : int32_t {
  RIDER_WAKE_STRANDS = 5,
  RIDER_WAKE_SLOTS = 30,
};

struct RiderWakeSample {
  float offsets[RIDER_WAKE_STRANDS][3];  // a velocity per strand
  float drift[3];
  float value;
  float age;  // seconds
};
static_assert(sizeof(RiderWakeSample) == 80, "wake sample");

struct RiderWakeVertex {
  uint8_t alpha;
  uint8_t colour[3];
  float u;
  float v;
  float position[3];
};
static_assert(sizeof(RiderWakeVertex) == 24, "wake vertex");

struct RiderWake {
  RiderWakeSample* samples;   // RIDER_WAKE_SLOTS
  RiderWakeVertex* vertices;  // strand s, slot j at RIDER_WAKE_SLOTS * s + j
  float spread[4];
  float side[4];
  float direction[4];
  float colour[4];
  float increments[RIDER_WAKE_STRANDS];
  float last_origin[4];
  float max_age;
  float noise_time;  // 0..4
  float level;
  float intensity;
  int32_t strand_count;  // -1 forces the vertex rebuild on the next reset
  int32_t capacity;
  int32_t count;
  int32_t write_index;
  int32_t push_counter;
  uint8_t active;
  uint8_t side_flag;
};

struct RiderWakeSnapshot {
  RiderWakeVertex strands[RIDER_WAKE_STRANDS][RIDER_WAKE_SLOTS];
  int32_t strand_count;
  int32_t count;
  int32_t start;
  int32_t capacity;
  int32_t texture;  // low 16 bits: the texture selector
  float max_age;
  float oldest_age;
};

struct RiderWakeSurface {
  float amount;
  float factor;
  uint32_t spray;
};

// Pointers into the rider, filled by the rider effect step; all must be set.
struct RiderWakeInput {
  const float* velocity;       // 4
  const float* spread;         // g, 4
  const float* alignment;      // 4
  const float (*board)[4];     // 4 rows
  const float* direction;      // 4
  const float* lean;
  const float* length;
  const float* carve;
  const float* gate;           // 4
  const uint8_t* reverse;
  const int32_t* mode;
  const RiderWakeSurface* surface;
};

struct RiderWakeTuning {
  float t[16];
  const float* reference;  // h, 4
  const void* unused;
  const float* colour;     // 4
  const NoiseTable* noise;
};

int rider_wake_create(RiderWake* wake, int32_t view_index, float width, const float position[4]);
// A negative view index selects the short variant (4 strands, 20 samples, 0.8 s).
int rider_strands_reset(RiderWake* wake, int32_t view_index, float width, const float position[4]);
void rider_wake_free(RiderWake* wake);
int rider_wake_update(RiderWake* wake, const RiderWakeInput* in, const RiderWakeTuning* tuning);
int rider_wake_snapshot(const RiderWake* wake, int hidden, int32_t texture, RiderWakeSnapshot* out);

struct DrawContext;
struct DrawCommandList;
struct RenderStateRecord;
// The snapshot's strands as one ribbon over its live slots (newest first, wrapping at the
// capacity), under the base render state with the snapshot's texture and the wake's
// blend; the alpha runs from 1.25 down to the age fade. 22 for null arguments, the
// snapshot's range violations, a detached context or a full state stack; 0 at count 0
// (nothing drawn); 5 when the context's sticky error is set afterwards.
int rider_wake_snapshot_draw(const RiderWakeSnapshot* snapshot, DrawContext* context, DrawCommandList* list,
                             const RenderStateRecord* base);
// A snapshot taken on the stack and drawn: 22 when a pointer after the wake is null.
int rider_wake_draw(const RiderWake* wake, DrawContext* context, DrawCommandList* list, const RenderStateRecord* base,
                    const int* hidden, const int32_t* texture);

// The steps of the update, for the update and its tests.
int rider_wake_age(RiderWake* wake, float divisor);
int rider_wake_push(RiderWake* wake, const RiderWakeTuning* tuning);
int rider_wake_write(RiderWake* wake, const RiderWakeInput* in, const RiderWakeTuning* tuning, const float origin[4],
                     float value);
