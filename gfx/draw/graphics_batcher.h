// The graphics batcher's record as far as the draw context uses it: its producer, the
// pipeline state and samplers that applied render states write, the viewport, the output
// and target pair, the image cache of the four texture stages, and the first host failure.
// The packet queue that feeds the host joins the record with the batching itself; until
// then a flush goes through the queue table, whose stand-in answers 129.
#pragma once

#include <stdint.h>

#include "enginehost/executor/render_core.h"
#include "enginehost/title/title_producer.h"

enum : uint32_t {
  IMAGE_CACHE_SLOTS = 512,
  IMAGE_CACHE_EVICT_AT = 384,
  BATCHER_STAGES = 4,
  BATCHER_FAILURE_DETAIL = 332,
  // Render command kinds of the cache.
  RENDER_KIND_IMAGE_USABLE = 2,
  RENDER_KIND_IMAGE_RELEASE = 3,
  // Flush reasons.
  BATCHER_FLUSH_EXPLICIT = 0,
  BATCHER_FLUSH_EVICTION = 3,
};

struct ImageCacheEntry {
  uint64_t image;  // 0 empty
  uint32_t uses;   // stages that bind it
  uint64_t stamp;
};

// Named fields of the pipeline state block the render state words feed.
struct BatcherPipelineState {
  uint32_t blend_enable;
  uint32_t blend_operation;  // blend word bits 18..20
  uint32_t reference_byte;   // blend word bits 7..14
  uint8_t constant_colour[4];
  uint32_t depth_test;       // blend word bits 15..16 set
  uint32_t depth_function;
  uint32_t depth_write;      // blend word bit 17 clear
  uint32_t stencil_enable;   // state word bit 8
  uint32_t stencil_function_a;  // bits 9..10
  uint32_t stencil_function_b;  // bits 11..13
  uint32_t stencil_reference;   // bits 14..21
  uint32_t stencil_mask;        // bit 22
  uint32_t stencil_mode;        // bits 23..25
  uint32_t blend_mode;          // 7 after any preset
  uint32_t source_factor;
  uint32_t destination_factor;
  uint32_t preset_flag;         // preset 22
  uint32_t cull_mode;           // blend word bits 0..1
  uint32_t colour_write_mask;
  uint32_t projection_mode;
  uint32_t words[3];            // set by the state defaults, read by the renderer
  uint64_t wide[2];
  uint32_t limits[2];
};

// Per-stage sampler fields.
struct BatcherSamplers {
  uint32_t address_u[BATCHER_STAGES];
  uint32_t address_v[BATCHER_STAGES];
  uint32_t filter[BATCHER_STAGES];
  float lod_bias[BATCHER_STAGES];
  float lod_max[BATCHER_STAGES];
  uint32_t extra[BATCHER_STAGES];
};

struct BatcherViewport {
  int32_t x, y, width, height;
  float depth_min, depth_max;
};

struct GraphicsBatcher {
  TitleProducer* producer;
  BatcherPipelineState pipeline;
  BatcherSamplers samplers;
  BatcherViewport viewport;
  uint32_t output_width;   // the main output, recorded when it is selected
  uint32_t output_height;
  uint64_t colour_target;  // current target pair
  uint64_t depth_target;
  uint32_t queued;         // packets waiting for a flush
  uint32_t pending_submission;
  uint32_t capture_open;
  uint32_t tickets_open;
  float matrix_rows[5][4];  // the third row of the transposed world-view, the transposed WVP
  uint64_t state_writes;    // fields the render states wrote, for the tests and traces

  uint64_t stage_images[BATCHER_STAGES];
  uint32_t stage_hints[BATCHER_STAGES];  // cache slot last seen holding each stage's image
  uint64_t making_usable;
  uint64_t releasing;
  ImageCacheEntry cache[IMAGE_CACHE_SLOTS];
  uint64_t stamp;
  uint32_t cache_count;
  uint32_t cache_max;
  uint64_t cache_hits;
  uint64_t cache_misses;
  uint64_t cache_evictions;
  uint32_t tracing;  // keep the largest cache count

  uint32_t failure_latched;
  TitleStatus failure;
  uint8_t failure_detail[BATCHER_FAILURE_DETAIL];
};

// The batcher's packet queue as the cache needs it; filled with the batching.
struct BatcherQueueOps {
  // 1 flushed, 0 failed.
  int (*flush)(GraphicsBatcher* batcher, uint32_t reason);
};
const BatcherQueueOps* batcher_queue_ops(void);
// Null restores the stand-in (every flush fails); returns the one replaced.
const BatcherQueueOps* batcher_queue_ops_install(const BatcherQueueOps* ops);

// Sends one command through the producer table with its result word preset to 12. 1 when
// the host answered status 0 and result 0; else the failure is latched once and 0. *status
// receives the host's status when given.
int graphics_batcher_command(GraphicsBatcher* batcher, RenderCommand* command, TitleStatus* status);
// Keeps the first host failure: the status and the command's detail.
void graphics_batcher_latch_failure(GraphicsBatcher* batcher, const TitleStatus* status, const RenderCommand* command);
// 1 when a failure was latched with the host's orderly stop (state 11).
int graphics_batcher_host_quitting(const GraphicsBatcher* batcher);
// 1, or 0 without a batcher.
int graphics_batcher_set_viewport(GraphicsBatcher* batcher, int32_t x, int32_t y, int32_t width, int32_t height,
                                  float depth_min, float depth_max);

// The image cache.
uint32_t image_cache_home(uint64_t image);
// The slot holding the image, or -1.
int32_t image_cache_find(const GraphicsBatcher* batcher, uint64_t image);
int graphics_batcher_bind_stage(GraphicsBatcher* batcher, uint32_t stage, uint64_t image);
int image_cache_evict_one(GraphicsBatcher* batcher);
void image_cache_insert(GraphicsBatcher* batcher, uint64_t image);
void image_cache_remove_at(GraphicsBatcher* batcher, uint32_t slot);
int image_cache_release(GraphicsBatcher* batcher, uint64_t image);
int image_cache_release_unbind(GraphicsBatcher* batcher, uint64_t image);
int image_cache_release_all(GraphicsBatcher* batcher);
