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
// The lens block a course's flares are made from while the render settings carry none of
// their own: the elements spread evenly along the flare line from the sun (factor 1) to
// its mirror (factor -1), faint and small toward the middle.
const LensSettingsBlock* lens_settings_defaults(void);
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

// ---- The draw passes -------------------------------------------------------------------

struct LensView;

enum : uint32_t {
  LENS_LIGHT_KIND_SUN = 9,
  LENS_SUN_TEXTURES = 30,       // "sun1" onwards
  LENS_REPLAY_NO_SOURCE = 16385,  // a replayed source that is missing or not drawable
};

// A light record the sun pass reads: the course setting's sun (enable, colour, intensity,
// sprite size, texture index) and each view's own (its two angles in degrees).
struct LensLightRecord {
  uint32_t kind;  // LENS_LIGHT_KIND_SUN
  uint32_t enabled;
  float angles[2];
  float rgb[3];
  float intensity;
  float size;  // 1.0 takes the settings' default sprite size
  uint32_t texture;
};

// What the passes draw with: the renderer's occlusion quads, its orthographic view, the
// effect textures by name (index counted on from the named one), screen sprites and the
// rotated world sprites of the glows. Each answers 0 or the draw context's code.
struct LensDrawOps {
  void* context;
  int (*occlusion_quad)(void* context, const float box[4], int32_t depth, int32_t* query);
  int (*ortho)(void* context, const LensView* view);
  int (*texture)(void* context, const char* name, uint32_t index);
  int (*sprite)(void* context, const float rect[4], const float uv[4], const float colour[4]);
  int (*glow)(void* context, const float position[4], float size, float angle, const float colour[4]);
};

// One frame's inputs of the passes, per view where the views differ.
struct LensPassEnv {
  int32_t parity;  // the renderer's, -1 undefined
  const LensLightRecord* sun;
  const LensLightRecord* view_light[LENS_VIEWS];
  const LensView* views[LENS_VIEWS];
  float camera[LENS_VIEWS][4];  // the eye in world space, for the query offsets
  float origin[4];              // the settings' world origin
  float default_angles[2];
  float default_sun_size;
  float flare_scale;
  uint32_t lens_flag;
  const LensDrawOps* draw;
};

// A bank the passes run over: the batch's own while collecting, a copy while replaying
// (which projects without emitting queries and draws with the visibilities measured).
struct LensPassBank {
  LensSourceEntry* entries;
  uint32_t count;
  LensSunEntry* sun;
  uint32_t view;
  uint32_t replay;
};

// Runs pass 1 (sun query), 2 (source queries), 3 (flare) or 4 (glows); 22 for another pass.
int lens_pass_run(const LensPassEnv* env, LensPassBank* bank, uint32_t pass);
// The pass over the bank the batch is writing for the view: what a renderer's pass entry
// of LensBatchOps calls.
int lens_batch_pass(LensBatch* batch, const LensPassEnv* env, uint32_t view, uint32_t pass);
// Draws the view's published frame again from a fresh source list (a second draw of the
// same frame): 22 for bad arguments, 16 unless the view is ready and published for this
// frame and parity, 16385 for a missing or undrawable source, else the passes' code.
// Neither the batch nor the sources change.
int lens_batch_replay(LensBatch* batch, const LensPassEnv* env, uint32_t view, LensSource* const* sources,
                      uint32_t n);
