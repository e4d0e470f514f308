// The render core as the host thread's handles see it: the records its operations fill and
// the table of those operations. The renderer installs its table at start-up; until one is
// installed every operation answers 129 (not built yet), so nothing can be created.
#pragma once

#include <stdint.h>

struct RenderCore;        // the render core object
struct RenderCoreTarget;  // one render target of a core

// Render core codes the handles give a meaning to (every other non-zero code is a failure).
enum : uint32_t {
  RENDER_CORE_BUSY = 15,
  RENDER_CORE_NO_OBJECT = 16,
  RENDER_CORE_BAD_OUTPUT = 17,
  RENDER_CORE_WRONG_THREAD = 18,
  RENDER_CORE_NOT_USABLE = 20,
  RENDER_CORE_NOT_COMPLETE = 26,  // the previous frame is not complete yet
  RENDER_CORE_DEVICE_LOST = 27,
  RENDER_CORE_NOT_BUILT = 129,
};

const int32_t VK_RESULT_DEVICE_LOST = -4;
const uint32_t RENDER_COLOUR_FORMAT = 37;  // R8G8B8A8 unorm
const uint32_t RENDER_DEPTH_FORMAT = 130;  // D32 float, S8 uint

struct CoreDescription {
  uint32_t version;
  uint32_t mode;
  uint32_t width;
  uint32_t height;
  uint32_t flags;
  uint32_t device_lost;  // non-zero once the core's device is gone
  uint64_t device;
};

// The core's first failure; status is 0 while there is none.
struct CoreFailureReport {
  uint32_t status;
  uint32_t word1;
  uint32_t word2;  // first result
  uint32_t word3;  // first result valid
  int32_t vk_result;
  uint32_t vk_valid;
  uint32_t words[4];
  CoreDescription description;
  char text[64];
};

struct CoreCreateRecord {
  uint32_t version;  // 2
  uint32_t mode;
  uint32_t width;
  uint32_t height;
  uint32_t flags;  // 0x1000000
};

struct TargetDescription {
  uint32_t width;
  uint32_t height;
  uint32_t colour_format;  // RENDER_COLOUR_FORMAT
  uint32_t depth_format;   // RENDER_DEPTH_FORMAT
  uint32_t samples;        // 1, 2 or 4
};

struct TargetSizes {
  uint64_t row_pitch;       // width x 4
  uint64_t image_bytes;     // f = width x height x 4
  uint64_t colour_bytes;    // g = (samples + 1, or 1 single-sampled) x 2f
  uint64_t reserved_colour; // 2g
  uint64_t depth_bytes;     // 4f
};

struct CoreTargetInfo {
  uint64_t target_id;
  uint64_t images[2];  // the two colour buffers
  uint64_t resource_a;
  uint64_t resource_b;
  uint32_t width;
  uint32_t height;
  uint32_t row_pitch;
  uint32_t complete;
  uint32_t state[3];  // must all be 0 for a target swap
  uint32_t busy;      // non-zero while work on the target is in flight
  uint32_t device_lost;
  uint32_t reserved;
};

// One ended buffer that the presenter can show.
struct RenderedFrame {
  RenderCore* core;
  RenderCoreTarget* target;
  uint64_t device;
  uint64_t image;
  uint32_t width;
  uint32_t height;
  uint32_t buffer;
  uint32_t state;
  uint32_t complete;
  uint32_t packets;  // draw packets the frame retains
};

// The core's state of one read-back.
struct CoreReadback {
  uint64_t image;
  uint64_t byte_count;
  uint32_t width;
  uint32_t height;
  uint32_t row_pitch;
  uint32_t buffer;
  uint32_t state;
  uint32_t reserved;
};

// A kind-28 command's binding of views: what it acquired and dropped, and the views it
// will drop.
struct RenderBinding {
  uint32_t acquired;
  uint32_t dropped;
  uint32_t done;
  uint32_t reserved;
  void* drop_views[8];
};

// What one batch item's visibility request produced (the renderer writes it only for the
// items that asked).
struct CommandVisibility {
  uint64_t value;
  uint32_t flag;
  uint32_t reserved;
};
static_assert(sizeof(CommandVisibility) == 16, "16 bytes per batch item");

// The references and words of a command beyond its kind and its two slots. The objects are
// the renderer's own (textures, level views, draw packets); the host only carries them.
struct RenderCommandArgs {
  void* pixel_levels;  // level records: the optional contents of a new texture, or the level uploaded
  void* clear_record;
  void** capture_slot;
  void* transfer_scratch;
  void* colour_view;
  void* depth_view;  // of a copy: the destination colour view
  RenderBinding* binding;
  uint32_t aa_slot;  // 0 or 1
  uint32_t aa_mode;  // 1 or 2
  uint32_t batch_items;
  uint32_t deferral_allowed;  // a batch may be deferred
  uint32_t batch_deferred;    // the batch or frame end was deferred
  uint32_t colour_index;      // the target colour image the producer's parity names
  int32_t failure_detail[4];
  // Draws: the packet of a single draw; a batch's packets with three textures per item (or
  // null, and the three sampled textures serve every item).
  const void* draw;
  const void* const* items;
  void* const* item_textures;
  void* sampled[3];
  CommandVisibility* visibility;  // one per batch item
  uint64_t* visibility_output;    // of a single draw
  uint32_t close_at_once;         // a clear that completed at once is closed with it
  uint32_t rect[4];               // x, y, width, height
  uint32_t clear_flags;           // 1 colour, 2 depth, 4 stencil; of a batch: the clear colour is set
  uint8_t clear_colour[4];
  float clear_depth;
  uint32_t clear_stencil;
  void* output;  // the pixels of a read-back
  uint64_t output_bytes;
  uint32_t width;  // of a new texture; of a level query, the result
  uint32_t height;
  uint32_t levels;
  uint32_t level;
  uint32_t attachment;   // 0 current colour, 1 other colour, 2 depth
  uint32_t extra_usage;  // image usage bits added to a new texture's
  // Results.
  uint32_t batch_open;
  uint32_t runtime_pass_open;
  uint32_t visibility_flag;  // the single draw's visibility output was written
  uint32_t clear_open;
  uint32_t clear_complete;
  uint32_t aa_busy;
  uint32_t aa_slots_present;  // bit 0 slot 0, bit 1 slot 1
  uint32_t samples;
};

// One command of the game renderer's command path; the renderer reads its own fields behind
// these, the host checks only the kind and which slots already hold an object.
struct RenderCommand {
  uint32_t kind;  // 0..28
  int32_t result;
  void** texture_slot;
  void** view_slot;
  RenderCommandArgs args = {};
};

struct RenderCoreBackend {
  int (*create)(RenderCore** out, uint64_t device, const CoreCreateRecord* record, CoreFailureReport* report);
  int (*describe)(RenderCore* core, CoreDescription* out);
  int (*failure_report)(RenderCore* core, CoreFailureReport* out);
  int (*stats)(RenderCore* core, uint32_t out[3]);
  int (*destroy)(RenderCore* core);
  int (*target_create)(RenderCore* core, const TargetDescription* description, const TargetSizes* sizes,
                       RenderCoreTarget** out);
  int (*target_describe)(RenderCore* core, RenderCoreTarget* target, CoreTargetInfo* out);
  int (*target_clear)(RenderCore* core, RenderCoreTarget* target, uint32_t buffer, const uint8_t colour[4],
                      double depth, uint32_t stencil);
  int (*target_settle)(RenderCore* core, RenderCoreTarget* target);
  int (*target_destroy)(RenderCore* core, RenderCoreTarget* target);
  int (*target_draw)(RenderCore* core, RenderCoreTarget* target, uint32_t buffer, uint32_t index, const void* batch);
  int (*target_submit)(RenderCore* core, RenderCoreTarget* target);
  int (*target_flush)(RenderCore* core, RenderCoreTarget* target);
  int (*buffer_begin)(RenderCore* core, RenderCoreTarget* target, uint32_t buffer);
  int (*buffer_upload)(RenderCore* core, RenderCoreTarget* target, uint32_t buffer, const void* pixels,
                       uint64_t bytes);
  // frame: all zero, or a frame this call answered RENDER_CORE_NOT_COMPLETE for before.
  int (*buffer_end)(RenderCore* core, RenderCoreTarget* target, uint32_t buffer, RenderedFrame* frame);
  int (*frame_release)(RenderCore* core, RenderedFrame* frame);
  int (*buffer_capture)(RenderCore* core, RenderCoreTarget* target, uint32_t buffer);
  int (*buffer_copy)(RenderCore* core, RenderCoreTarget* target, uint32_t buffer, void* first, void* second,
                     uint64_t bytes);
  int (*readback_begin)(RenderCore* core, RenderCoreTarget* target, uint32_t buffer, CoreReadback* out);
  int (*readback_read)(RenderCore* core, CoreReadback* readback, uint32_t kind, const void* source,
                       void* destination, uint64_t bytes, uint64_t* out_bytes);
  int (*readback_end)(RenderCore* core, CoreReadback* readback);
  int (*image_slot_create)(RenderCore* core, uint32_t slot, uint32_t width, uint32_t height, const void* pixels,
                           uint64_t bytes);
  int (*image_slot_publish)(RenderCore* core, uint32_t slot);
  int (*image_slot_release)(RenderCore* core, uint32_t slot);
  int (*image_slot_drop)(RenderCore* core, uint32_t slot);
  int (*execute)(RenderCore* core, RenderCoreTarget* target, RenderCommand* command);
};

// Installs a table (null restores the one that answers 129) and gives back the one in force.
// Install only while no render core handle is open.
const RenderCoreBackend* render_core_backend_install(const RenderCoreBackend* backend);
const RenderCoreBackend* render_core_backend(void);
