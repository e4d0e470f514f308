// The graphics device commands: everything the batcher sends the host besides batches of
// draw packets, each one render command through the title producer. Opening the main
// targets, selecting the current target pair, clears (deferred into the next batch where
// that is allowed), the present with its time-series record, copies and read-backs of the
// output, capture, the view-rectangle output, and the release sequence run at the end of
// a frame sequence and at teardown. The first host failure wins, as for the batches.
//
// Engine thread only. Calling style: 1 done, 0 refused or failed.
#pragma once

#include <stdint.h>

#include "enginehost/title/title_status.h"
#include "host/common/log.h"

struct DrawContext;
struct GameRenderer;
struct GraphicsBatcher;
struct TitleProducer;

enum : uint32_t {
  RENDER_KIND_TARGET_VIEW = 4,
  RENDER_KIND_REF_RELEASE = 5,
  RENDER_KIND_TARGET_IMAGE = 6,
  RENDER_KIND_REF_ACQUIRE = 7,
  RENDER_KIND_CLEAR_FINISH = 10,
  RENDER_KIND_STATE_FINISH = 13,
  RENDER_KIND_RENDERER_OPEN = 16,
  RENDER_KIND_CAPTURE_BEGIN = 19,
  RENDER_KIND_CAPTURE_END = 20,
  RENDER_KIND_READ_BACK = 21,
  RENDER_KIND_TRANSFER_FINISH = 23,
  RENDER_KIND_COPY = 24,
  RENDER_KIND_VIEW_RECT_BEGIN = 25,
  RENDER_KIND_VIEW_RECT_CONTINUE = 26,
  RENDER_KIND_VIEW_RECT_RELEASE = 27,
  RENDER_KIND_SELECT_TARGETS = 28,
  CLEAR_MASK_COLOUR = 1,
  CLEAR_MASK_DEPTH = 2,
  CLEAR_MASK_STENCIL = 4,
  CLEAR_MASK_FULL = 7,
  TARGET_WIDTH_MAX = 0x3FFFFFFF,
  // The aspect class of the main output.
  OUTPUT_CLASS_DEFAULT = 1,
  OUTPUT_CLASS_1280X960 = 2,
};

struct ClearRecord {
  uint32_t mask;
  uint8_t colour[4];  // red, green, blue, alpha
  float depth;
  uint32_t stencil;  // low byte used
};

// 1 when the description names a target the host can open: non-zero size, formats 37 and
// 130, width at most 0x3FFFFFFF and a pixel count with bits 60..61 clear.
int graphics_target_description_valid(const uint32_t description[4]);

// ---- targets ----------------------------------------------------------------------------

int graphics_targets_open(GraphicsBatcher* batcher, const uint32_t description[4]);
int graphics_targets_wait(GraphicsBatcher* batcher);
int graphics_select_targets(DrawContext* context, uint64_t colour, uint64_t depth);
int graphics_select_image_target(DrawContext* context, uint64_t image);
int graphics_target_view_create(GraphicsBatcher* batcher, uint64_t image, uint32_t word, uint64_t* out_cell);

// The renderer's main targets: the class 1 image, the colour image (class 0) with its
// target view and the depth image (class 2) with its view. Create refuses (0) when any
// exists; a host failure latches the sticky error. Destroy runs the release sequence
// first.
int main_targets_create(DrawContext* context);
int main_targets_destroy(DrawContext* context);
// The render-target set-up of the renderer's start: the settings' description checked,
// the targets opened with the host's size, made when missing, selected and cleared to
// opaque black. At once 1 when the targets exist and no rebuild is asked for.
int graphics_targets_setup(GameRenderer* renderer);
// The renderer's first frame through the producer's frame submission (the block is the
// producer's); 1, or 0 with the failure latched and the sticky error set.
int graphics_first_frame(DrawContext* context, const uint8_t block[256]);

// ---- state of the requests ----------------------------------------------------------------

void graphics_batcher_set_depth_test(DrawContext* context, uint32_t value);
int graphics_batcher_set_write_mask(DrawContext* context, uint32_t mask);
int graphics_batcher_full_viewport(DrawContext* context, uint32_t width, uint32_t height, float depth_min,
                                   float depth_max);
void graphics_batcher_set_fog_colour(DrawContext* context, const uint8_t rgba[4]);

// ---- clears -------------------------------------------------------------------------------

int graphics_clear(DrawContext* context, const uint8_t rgba[4], float depth, uint32_t stencil);
int graphics_clear_now(DrawContext* context, const ClearRecord* clear);
int graphics_clear_command(GraphicsBatcher* batcher, const ClearRecord* clear);
int graphics_clear_finish(GraphicsBatcher* batcher);

// ---- present, capture, copies --------------------------------------------------------------

int graphics_present(DrawContext* context);
int graphics_capture_begin(GraphicsBatcher* batcher);
int graphics_output_copy(GraphicsBatcher* batcher, uint64_t source, uint64_t* destination_cell);
int graphics_output_read_back(GraphicsBatcher* batcher, uint64_t image, void* buffer, uint64_t size);
int graphics_renderer_open(DrawContext* context);

// ---- view-rectangle output -------------------------------------------------------------------

int graphics_view_rect_output(GraphicsBatcher* batcher, uint32_t mode, uint32_t flag, const int32_t rect[4]);
int graphics_view_rect_release(GraphicsBatcher* batcher);

// ---- end of frame and teardown -----------------------------------------------------------------

int graphics_end_images_release(GraphicsBatcher* batcher);
int graphics_kind13_finish(GraphicsBatcher* batcher);
int graphics_device_release(GraphicsBatcher* batcher);
// True when the batcher holds nothing on the host.
bool graphics_batcher_idle(const GraphicsBatcher* batcher);

// Copies the status, polling the frame again while it answers 4 or 9 and the producer
// reports a stop request, and while it answers 9 (a present not yet confirmed) with the
// frame still active, for up to five seconds.
void title_status_poll(TitleStatus* out, TitleProducer* producer, TitleFrameRecord* record, TitleStatus status);

// ---- traces -------------------------------------------------------------------------------------

void trace_printf(const char* format, ...) ZARN_PRINTF_FORMAT(1, 2);
// Monotonic and thread CPU time in nanoseconds; each 0 when unavailable or while the
// time-series switch is off.
void trace_times(uint64_t out[2]);

// The clocks of the traces: the platform's unless a test installs others (0 success).
struct TraceClockOps {
  int (*monotonic_ns)(uint64_t* out);
  int (*thread_cpu_ns)(uint64_t* out);
};
// Null restores the platform's; returns the table replaced.
const TraceClockOps* trace_clock_ops_install(const TraceClockOps* ops);
