// The lens batch: per view and per write buffer a bank of up to 256 projected light
// sources and a sun entry, collected on the engine thread, published once per renderer
// frame, and filled with the occlusion queries' visibilities by the renderer's frame
// callback. The draw passes themselves are reached through the batch's table.
#pragma once

#include <stdint.h>

enum : uint32_t {
  LENS_BANKS = 4,  // bank = view + 2 x write buffer
  LENS_SOURCES = 256,
  LENS_VIEWS = 2,
  LENS_FLARE_ELEMENTS = 9,
  LENS_QUERY_LIMIT = 512,  // query ids the batcher can answer
  LENS_PASSES = 4,
};

// A reference-counted light source of the world.
struct LensSource {
  uint32_t refs;  // UINT32_MAX full
  uint32_t flags;  // size class in bits 4..6
  uint32_t drawable;
  float position[4];
  float rgb[3];
  float visibility[LENS_VIEWS];  // per view, written by the frame callback
  void (*release)(LensSource* source);  // runs when the last reference goes
};

struct LensSourceEntry {
  int32_t query;  // -1 none
  LensSource* source;
  int16_t visible;
  int16_t tested;
  int32_t area;
  float box[4];
  float projected[4];
  int32_t depth;
  float glow_angle;
};

struct LensFlareElement {
  float factor;
  float size;
  float colour[4];
  uint32_t quarter;
};

struct LensSunEntry {
  int32_t query;
  uint32_t visible;
  float box[4];
  float projected[4];
  int32_t depth;
  LensFlareElement elements[LENS_FLARE_ELEMENTS];
  uint32_t count;
  float visibility;
};

// The render settings' lens block the flare elements are copied from.
struct LensSettingsBlock {
  float colours[LENS_FLARE_ELEMENTS][4];
  float sizes[LENS_FLARE_ELEMENTS];
  float factors[LENS_FLARE_ELEMENTS];
};

struct LensBatch;
struct LensBatchOps {
  void* context;
  // The renderer's frame parity (0 or 1, -1 undefined) and frame number.
  int (*frame_parity)(void* context, int32_t* parity, uint32_t* frame);
  // One draw pass (1..4) over the view's bank.
  int (*pass)(void* context, LensBatch* batch, uint32_t view, uint32_t pass);
  // The frame callback's reads: whether occlusion is on, and a query's visible fraction
  // (waiting on the batcher); 0 or the batcher's code.
  int (*occlusion_enabled)(void* context);
  int (*query_result)(void* context, int32_t query, float* fraction);
  // Latches the draw context's sticky error.
  void (*sticky_error)(void* context, int code);
};

struct LensBatch {
  LensSourceEntry banks[LENS_BANKS][LENS_SOURCES];
  LensSunEntry sun[LENS_BANKS];
  uint32_t bank_count[LENS_BANKS];
  uint32_t view_count;
  uint32_t view_bank[LENS_VIEWS];
  uint32_t ready;  // bit per view
  uint32_t published[2];  // per frame parity
  uint32_t parity_bank[2];
  uint32_t toggle;
  uint32_t write_buffer;
  uint32_t published_known;
  uint32_t published_frame;
  int32_t error;  // latched
  uint32_t open;
  uint8_t collecting;
  const LensBatchOps* ops;
};

// 16 when the slot holds a batch, 12 out of memory. Every query id starts at -1 and the
// four sun entries take the settings' flare elements.
int lens_batch_create(LensBatch** slot, const LensSettingsBlock* settings, const LensBatchOps* ops);
// Drops every source reference and frees the batch; 0 for an empty slot.
int lens_batch_destroy(LensBatch** slot);

int lens_batch_flip(LensBatch* batch, uint32_t parity, uint32_t frame, uint32_t clear);
int lens_batch_begin(LensBatch* batch, uint32_t view, uint32_t view_count, LensSource* const* sources, uint32_t n);
int lens_batch_end(LensBatch* batch);
int lens_batch_collect(LensBatch* batch, uint32_t view, uint32_t view_count, LensSource* const* sources,
                       uint32_t n);
int lens_batch_publish(LensBatch* batch, uint32_t views);
// The renderer's frame callback (renderer thread).
void lens_batch_frame_callback(LensBatch* batch);
