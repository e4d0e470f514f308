// The graphics batcher: its producer, the pipeline state and samplers that applied render
// states write, the viewport, the output and target pair, the image cache of the four
// texture stages, the packet queue that feeds the host in batches of up to 2048 packets,
// and the first host failure. The cache reaches the queue's flush through the queue table
// (the real flush unless a test installs another).
#pragma once

#include <stdint.h>

#include "enginehost/executor/render_core.h"
#include "enginehost/title/title_producer.h"
#include "vulkan/images/packet_arena.h"
#include "vulkan/images/image_transfer.h"
#include "vulkan/images/target_clear.h"

struct DrawContext;

enum : uint32_t {
  IMAGE_CACHE_SLOTS = 512,
  IMAGE_CACHE_EVICT_AT = 384,
  BATCHER_STAGES = 4,
  BATCHER_FAILURE_DETAIL = 332,
  // Render command kinds of the cache.
  RENDER_KIND_IMAGE_USABLE = 2,
  RENDER_KIND_IMAGE_RELEASE = 3,
  RENDER_KIND_CLEAR_BEGIN = 8,
  RENDER_KIND_BATCH = 17,
  RENDER_KIND_BATCH_CONTINUE = 18,
  // Flush reasons.
  BATCHER_FLUSH_EXPLICIT = 0,
  BATCHER_FLUSH_CAPACITY = 1,
  BATCHER_FLUSH_TARGET = 2,
  BATCHER_FLUSH_EVICTION = 3,
  BATCHER_FLUSH_HOST = 4,
  BATCHER_FLUSH_FRAME_END = 5,
  BATCHER_QUEUE_PACKETS = 2048,
  BATCHER_BINDINGS = 3,
  // Failure states the batcher latches itself.
  BATCHER_STATE_ARENA = 1,
  BATCHER_STATE_INCOMPLETE = 3,
  BATCHER_STATE_ARENA_MEMORY = 5,
  BATCHER_STATE_UNSET = 7,
};

// Counter indices: flush reasons first (reason 5 counts as other), then the others.
enum : uint32_t {
  BATCHER_COUNT_OTHER = 0,
  BATCHER_COUNT_CAPACITY = 1,
  BATCHER_COUNT_TARGET = 2,
  BATCHER_COUNT_EVICTION = 3,
  BATCHER_COUNT_IMAGE = 4,
  BATCHER_COUNT_MIXED = 5,
  BATCHER_COUNT_OVERLAPPED = 6,
  BATCHER_COUNTS = 7,
};

// A handler's description of one draw; the batcher turns it into the packet. Same layout.
typedef DrawPacket DrawRequest;

// The texture stages a draw samples: binding i takes the image bound to stages[i].
struct BatcherBindings {
  uint32_t count;  // 0..3
  uint32_t stages[BATCHER_BINDINGS];
};

// An occlusion query record: the draw's handler sets state 2 once it is queued; the result
// and done flag arrive with the host's answer.
struct BatcherQuery {
  uint32_t state;
  uint32_t result;  // samples passed
  uint32_t word;
  uint32_t done;
};
static_assert(sizeof(BatcherQuery) == 16, "an entry of the occlusion slot table");

// Per-frame draw counters of the counts trace, by packet kind.
struct BatcherDrawCounts {
  uint32_t mesh_draws;
  uint32_t shadow_draws;
  uint32_t grid_draws;
  uint32_t patch_draws;
  uint32_t projected_draws;
  uint32_t billboard_draws;
  uint32_t animated_draws;
  uint32_t animated_points;
  uint64_t mesh_vertices;
  uint64_t mesh_skipped;
};

// The packet queue.
struct BatcherQueue {
  PacketCopy* copies[BATCHER_QUEUE_PACKETS];
  const void* packets[BATCHER_QUEUE_PACKETS];
  void* stage_images[BATCHER_QUEUE_PACKETS][BATCHER_BINDINGS];
  BatcherQuery* queries[BATCHER_QUEUE_PACKETS];
  CommandVisibility results[BATCHER_QUEUE_PACKETS];
  PacketArena arena;
  uint32_t count;
  uint32_t in_flush;
  uint32_t callback_registered;
  uint32_t deferred_clear_allowed;
  uint32_t deferred_clear;
  uint8_t clear_colour[4];
  float clear_depth;
  uint32_t clear_stencil;
  uint64_t batch_clears;
  uint64_t capture_target;
  void* capture_cell;  // the host's slot of the capture: the host keeps its address until the end
  uint64_t batch_colour;
  uint64_t batch_depth;
  void* batch_images[BATCHER_BINDINGS];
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

struct TerrainSource;

// The terrain vertex source bound for one draw.
struct TerrainBinding {
  const TerrainSource* source;
  const uint8_t* buffer;
  uint64_t buffer_bytes;
  uint64_t offset;
  uint32_t mode;  // 0, 1 or 2
  float projection[8];
};

// What the device commands keep between commands: host handles and tokens the batcher
// still owes the host a command for.
struct BatcherDevice {
  uint32_t output_class;  // 2 for exactly 1280 x 960, else 1
  uint64_t requested_colour;  // the last pair asked for
  uint64_t requested_depth;
  uint64_t leftover_colour;  // the pair of a refused selection, still to be released
  uint64_t leftover_depth;
  uint64_t capture_a;  // copy source and destination
  uint64_t capture_b;
  uint32_t copy_pending;  // the host keeps the transfer open: kind 23 closes it
  TransferScratch transfer_cell;  // the host's record of a copy or read back
  uint32_t clear_token;
  TargetClear clear_cell;  // the host's record of the pending clear, written and emptied by the host
  uint32_t view_rect_tokens[2];
  uint32_t state_token;  // the pending kind-13 state
  uint64_t end_refs[2];
  uint64_t end_images[3];
  uint64_t image_ref;
  uint32_t target_open_pending;
  uint32_t present_pending;
  TitleFrameRecord record;  // the last target open or present
  // The resumable resize of the host events: its phase, clear ticket and output view.
  uint32_t resize_phase;
  uint32_t resize_ticket;
  uint64_t output_view;
  uint32_t output_format;
  uint32_t virtual_size[2];
};

struct GraphicsBatcher {
  TitleProducer* producer;
  BatcherPipelineState pipeline;
  BatcherSamplers samplers;
  BatcherViewport viewport;
  uint32_t output_width;   // the main output, recorded when it is selected
  uint32_t output_height;
  uint32_t target_width;   // the selected target's size; 0 until one is selected: the settings' target
  uint32_t target_height;
  uint64_t colour_target;  // current target pair
  uint64_t depth_target;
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

  uint64_t batches;
  uint64_t packets;
  uint64_t counts[BATCHER_COUNTS];
  BatcherDrawCounts draws;
  uint8_t fog_colour[4];  // RGBA
  float fog_coefficients[2];
  uint32_t fog_enabled;
  uint32_t fog_kind;
  uint32_t end_of_frame;    // the end-of-frame sequence runs
  uint32_t stop;            // the host stopped during the end-of-frame sequence
  uint32_t view_rect_open;  // a view-rectangle output is open
  DrawContext* presenting;
  BatcherQueue queue;
  BatcherDevice device;
  TerrainBinding terrain;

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
// Null restores the real flush; returns the one replaced.
const BatcherQueueOps* batcher_queue_ops_install(const BatcherQueueOps* ops);

// Sends one command through the producer table with its result word preset to 12. 1 when
// the host answered status 0 and result 0; else the host result rule: result 12 or 13, or
// status 4 or 9 while the producer reports a stop, set the stop flag during the end-of-frame
// sequence and fail without latching; any other failure is latched once. *status receives
// the host's status when given.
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

// ---- the packet queue ----------------------------------------------------------------
// How the pipeline state reaches each packet (the renderer's field names):
//   colour_write_mask            -> color_write_mask
//   depth_test (and a depth target bound)  -> depth_test
//   depth_write (and a depth target bound) -> depth_write
//   depth_function               -> depth_compare
//   stencil_enable               -> stencil_test
//   stencil_function_a           -> stencil_compare
//   stencil_function_b           -> stencil_pass
//   stencil_mask                 -> stencil_compare_mask, stencil_write_mask
//   stencil_reference            -> stencil_reference
//   (none)                       -> stencil_fail, stencil_depth_fail: 0 (keep)
//   blend_mode non-zero          -> blend_enable
//   source_factor                -> blend_src
//   destination_factor           -> blend_dst
//   (none)                       -> blend_op: 0 (add)
//   blend_enable                 -> alpha_test
//   reference_byte               -> alpha_reference
//   blend_operation              -> alpha_compare
//   constant_colour              -> blend_constants
//   cull_mode 0, 1, 2            -> cull_mode 0, 2, 1 (above 2: the request's)
//   samplers of binding i's stage -> sampler0..2 (the request's without binding i)
// Every queued packet carries alpha_discard 0, front_face 0, readback 0 and deferred 1.

// 1 queued, 0 refused.
int graphics_batcher_draw(GraphicsBatcher* batcher, const DrawRequest* request, const BatcherBindings* bindings);
// The same draw with its vertices written straight into the queued copy by write(context,
// to) once every check and flush has passed (request->vertices is not read): a caller that
// builds vertices saves building them elsewhere first and copying them in.
int graphics_batcher_draw_written(GraphicsBatcher* batcher, const DrawRequest* request, const BatcherBindings* bindings,
                                  PacketVertexWriter write, void* context);
int graphics_batcher_draw_query(GraphicsBatcher* batcher, const DrawRequest* request, BatcherQuery* query);
// 1 flushed (or nothing to send), 0 failed.
int graphics_batcher_flush(GraphicsBatcher* batcher, uint32_t reason);
// 1 when the query is not queued or its batch was flushed; 0 during a flush or on failure.
int graphics_batcher_flush_if_queued(GraphicsBatcher* batcher, const BatcherQuery* query);
int graphics_batcher_collect_queries(GraphicsBatcher* batcher, int ok);
void graphics_batcher_clear_queue(GraphicsBatcher* batcher);
void graphics_batcher_arena_failure(GraphicsBatcher* batcher, int error);
// The frame callback registered with the producer.
void graphics_batcher_frame_callback(TitleStatus* status, void* batcher, uint32_t forced);
void graphics_batcher_counts_trace(GraphicsBatcher* batcher, uint64_t renderer, uint32_t cycle);
// Frees the arena; the queue must be empty (cleared).
void graphics_batcher_queue_free(GraphicsBatcher* batcher);
// Target, viewport, aspect and fog fields of a zeroed request: 1, or 0 for an invalid
// viewport or target.
int draw_request_prepare(DrawContext* context, DrawRequest* request);
