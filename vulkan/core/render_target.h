// Render targets: off-screen surfaces of the render core, two colour images and one
// depth-stencil image of one size and sample count, with the counters that say what each
// image holds, the buffers of the last readback and up to 16 leases of it, and the state of
// the operation that last touched them.
//
// Contents are trusted only while uncertain is 0. An operation whose device work was not
// settled leaves its target pending, and a pending target blocks the core's whole session
// path until render_target_settle (or a draw or batch finish) clears it.
// Session operations: owner thread, try-lock, core codes.
#pragma once

#include <stdint.h>

#include "vulkan/core/render_core.h"
#include "vulkan/core/target_state.h"
#include "vulkan/images/draw_packet.h"

struct LoadingPass;
struct TargetViewLink;  // a texture of the command path that wraps a target image

enum : uint32_t {
  RENDER_TARGET_SPEC_VERSION = 1,
  RENDER_TARGET_KIND = 2,
  RENDER_TARGET_MAX_AXIS = 8192,
  RENDER_TARGET_LEASES = 16,
  RENDER_TARGET_MAX_BATCH = 2048,
};

enum : uint64_t {
  RENDER_TARGET_MAX_IMAGE_BYTES = 134217728,
};

// What a pending target left unsettled.
enum : uint32_t {
  TARGET_PENDING_NONE = 0,
  TARGET_PENDING_CLEAR = 1,
  TARGET_PENDING_READBACK = 2,
  TARGET_PENDING_VIEWPORT = 3,
  TARGET_PENDING_REQUEST = 4,
  TARGET_PENDING_INITIAL_COLOR = 5,
  TARGET_PENDING_DRAW = 6,
};

// Batch states.
enum : uint32_t {
  TARGET_BATCH_OPEN = 0,
  TARGET_BATCH_SUBMITTED = 1,
  TARGET_BATCH_COMPLETED = 2,
  TARGET_BATCH_FAILED = 3,
};

// Commit-set bits.
enum : uint32_t {
  COMMIT_COLOR0 = 1,
  COMMIT_COLOR1 = 2,
  COMMIT_DEPTH = 4,
  COMMIT_STENCIL = 8,
};

struct RenderTargetSpec {
  uint32_t version;  // 1
  uint32_t word1;    // 1
  uint32_t kind;     // 2
  uint32_t samples;  // 1, 2 or 4
  uint32_t width;    // 1..8192
  uint32_t height;   // 1..8192
  uint64_t image_budget;
  uint64_t readback_budget;
};

struct RenderTargetClear {
  uint32_t color_index;  // 0 or 1
  uint8_t color[4];      // RGBA8
  double depth;          // 0..1
  uint32_t stencil;      // 0..255
};

// The client's copy of one lease. A prepared request's lease has request_form 1.
struct TargetLease {
  uint64_t core_generation;
  uint64_t resource_generation;
  uint64_t readback_generation;
  uint64_t serial;
  uint32_t width;
  uint32_t height;
  uint32_t readback_valid;
  uint32_t readback_index;
  uint64_t color_bytes;
  uint64_t depth_bytes;  // 0 when no depth was read
  uint64_t row_stride;
  uint64_t snapshot_content_epoch;
  uint64_t snapshot_color_epoch;
  uint64_t snapshot_depth_epoch;
  uint32_t readback_flag;
  uint32_t reserved;
  uint32_t data_present;
  uint32_t request_form;
  uint32_t readback_mode;
};

struct TargetLeaseSlot {
  TargetLease* key;  // the client's record
  TargetLease copy;
};

// A target colour image handed to an external user; owned by the caller, 64 bytes, all zero
// when unbound.
struct TargetBinding {
  RenderCore* core;
  RenderTarget* target;
  VulkanDevice* device;
  GpuImage* image;  // the single-sample image of the bound colour image
  uint32_t width;
  uint32_t height;
  uint32_t color_index;
  uint32_t color_initialized;
  uint32_t ready;
  FrameCapture* capture;  // the sealed capture it carries
};
static_assert(sizeof(TargetBinding) == 64, "a target binding is 64 bytes");

struct RenderTargetInfo {
  uint64_t core_generation;
  uint64_t resource_generation;
  uint64_t color_generation[2];
  uint64_t depth_generation;
  uint64_t readback_generation;
  uint64_t clear_generation;
  uint32_t width;
  uint32_t height;
  uint32_t word1;
  uint32_t word2;
  uint32_t samples;
  uint32_t valid;
  uint32_t closing;
  uint32_t borrows;
  uint32_t color_images;
  uint32_t depth_image;
  uint32_t in_flight;
  uint32_t color_companions;
  uint32_t depth_companion;
  uint32_t color_samples;
  uint32_t depth_samples;
  uint32_t target_word;
  uint32_t pending_kind;
  uint32_t reserved0;
  uint64_t pending_submission;
  uint64_t pending_attempt;
  uint32_t device_lost;
  uint32_t reserved1;
  uint64_t memory_bytes;
  uint64_t staging_bytes;
  uint32_t readback_valid;
  uint32_t readback_index;
  uint32_t uncertain;
  uint32_t reserved2;
  uint64_t image_budget;
  uint64_t readback_bytes;
  RenderFailureReport first_failure;
  uint64_t content_epoch;
  uint64_t color_epoch[2];
  uint64_t depth_epoch;
  uint64_t draw_generation;
  uint64_t snapshot_content_epoch;
  uint64_t snapshot_color_epoch;
  uint64_t snapshot_depth_epoch;
  uint32_t initialized_copy[2];
  uint32_t depth_initialized;
  uint32_t readback_flag;
  uint32_t readback_reserved;
  uint32_t data_present;
  uint32_t readback_mode;
  uint32_t reserved3;
};

struct RenderCoreTarget {
  RenderTarget* next;
  RenderTarget** owner_slot;
  uint64_t core_generation;
  uint64_t resource_generation;
  uint64_t color_generation[2];
  uint64_t depth_generation;
  uint64_t readback_generation;  // completed readbacks
  uint64_t clear_generation;     // completed clears
  uint32_t width;
  uint32_t height;
  uint32_t word1;  // 1, from the creation record
  uint32_t word2;  // 2
  uint32_t samples;
  uint32_t valid;  // all three images open
  uint32_t closing;
  uint32_t borrows;  // leases plus an external binding
  // Statistics.
  uint32_t color_images;
  uint32_t depth_image;
  uint32_t in_flight;
  uint32_t color_companions;
  uint32_t depth_companion;
  uint32_t color_samples;
  uint32_t depth_samples;
  uint32_t target_word;  // 2
  uint32_t pending_kind;
  uint64_t pending_submission;
  uint64_t pending_attempt;
  uint32_t device_lost;  // filled only in the description
  uint64_t memory_bytes;
  uint64_t staging_bytes;
  uint32_t readback_valid;
  uint32_t readback_index;
  uint32_t uncertain;
  uint64_t image_budget;
  uint64_t readback_bytes;
  RenderFailureReport first_failure;
  uint64_t content_epoch;
  uint64_t color_epoch[2];
  uint64_t depth_epoch;
  uint64_t draw_generation;
  uint64_t snapshot_content_epoch;
  uint64_t snapshot_color_epoch;
  uint64_t snapshot_depth_epoch;
  uint32_t initialized_copy[2];
  uint32_t depth_initialized;
  uint32_t readback_flag;  // 1 after a readback or a draw readback, 0 after a transport
  uint32_t readback_reserved;
  uint32_t data_present;
  uint32_t readback_mode;  // 1 readback, 2 colour transport
  GpuImage color[2];
  GpuImage depth;
  TransferScratch transfer;
  uint32_t color_initialized[2];
  uint32_t attached_views;
  TargetViewLink* views;
  TargetBinding* binding;
  uint32_t capture_target;
  uint32_t ds_clear_bits;  // 4 depth, 8 stencil cleared through the command path
  // Prepared request.
  TargetRequestBinding* request_binding;
  uint64_t token;
  TargetRequest request;
  TargetRequestResult result;
  LoadingPass* loading_pass;
  uint32_t opcode_values[6];
  // Runtime draws.
  DrawState* runtime_pass;
  DrawBatch* runtime_batch;
  SlotTexture* batch_texture;
  uint32_t batch_color_index;
  uint32_t batch_slot_index;
  uint32_t batch_count;
  uint32_t batch_state;
  uint32_t request_done;
  uint32_t request_resumable;
  // Readback buffers, width x height x 4 bytes each.
  uint8_t* readback_color;
  uint8_t* readback_depth;
  uint8_t* pending_color;
  uint8_t* pending_depth;
  // Buffers of an earlier readback kept for the next one.
  uint8_t* spare_color;
  uint8_t* spare_depth;
  RenderTargetClear clear;
  uint32_t pending_readback_index;
  uint32_t draw_readback_armed;
  uint32_t readback_delivered;
  uint64_t lease_serial;
  TargetLeaseSlot leases[RENDER_TARGET_LEASES];
};

int render_target_create(RenderCore* core, RenderTarget** slot, const RenderTargetSpec* spec);
int render_core_target_describe(RenderCore* core, RenderTarget* target, RenderTargetInfo* out);
int render_target_close(RenderCore* core, RenderTarget** slot);
int render_target_clear(RenderCore* core, RenderTarget* target, const RenderTargetClear* clear);
int render_target_loading_clear(RenderCore* core, RenderTarget* target, uint32_t color_index);
int render_target_initial_color(RenderCore* core, RenderTarget* target, uint32_t color_index, const void* pixels,
                                uint64_t length);
int render_target_readback(RenderCore* core, RenderTarget* target, uint32_t color_index);
int render_target_readback_copy(RenderCore* core, RenderTarget* target, uint32_t color_index, void* color_out,
                                void* depth_out, uint64_t length);
int render_target_lease(RenderCore* core, RenderTarget* target, TargetLease* out);
// which: 1 colour, 2 depth.
int render_target_lease_copy(RenderCore* core, RenderTarget* target, const TargetLease* lease, uint32_t which,
                             uint64_t offset, void* out, uint64_t length, uint64_t* length_out);
int render_target_lease_release(RenderCore* core, RenderTarget* target, TargetLease* lease);
int render_target_bind(RenderCore* core, RenderTarget* target, uint32_t color_index, TargetBinding* binding);
int render_target_unbind(TargetBinding* binding);
int render_target_draw(RenderCore* core, RenderTarget* target, uint32_t color_index, uint32_t slot_index,
                       const DrawPacket* packet);
int render_target_draw_finish(RenderCore* core, RenderTarget* target);
int render_target_batch_finish(RenderCore* core, RenderTarget* target);
int render_target_settle(RenderCore* core, RenderTarget* target);

// Shared steps (the core's lock held).
// The target when it is in the core's list, else null.
RenderTarget* render_target_find(const RenderCore* core, const RenderTarget* target);
int render_target_fail(RenderCore* core, RenderTarget* target, int device_code, uint32_t stage);
void render_target_mark_pending(RenderCore* core, RenderTarget* target, uint32_t kind);
void render_target_stats_refresh(RenderTarget* target);
int render_target_is_complete(const RenderTarget* target);
void render_target_state_capture(const RenderTarget* target, TargetState* out);
// The pending buffers of a readback (colour, and depth when asked), reusing spare ones; false
// with none allocated when memory runs out.
bool render_target_pending_alloc(RenderTarget* target, bool depth);
// Frees the pending buffers.
void render_target_pending_free(RenderTarget* target);
// The pending buffers of a completed readback (mode 1) or colour transport (mode 2) of colour
// image index become the current ones, with the readback counters and snapshot.
void render_target_readback_publish(RenderTarget* target, uint32_t index, uint32_t mode);
// Registers a lease of the client's zeroed record in a free slot, in the ordinary form or a
// prepared request's form, with one borrow more.
int render_target_lease_take(RenderCore* core, RenderTarget* target, TargetLease* out, int request_form);
// No operation pending on the target any more.
void render_target_pending_clear(RenderCore* core, RenderTarget* target);
// The image and its companion have defined layouts.
int render_target_image_defined(const GpuImage* image);
// Copies the core report into the target's first failure when that is still empty.
void render_target_latch(RenderCore* core, RenderTarget* target);

// Commit sets of the command path: which targets an attachment write touches, checked
// before the write and accounted for after it.
int commit_set_collect(RenderCore* core, CommitSet* set, const GpuImage* color, const GpuImage* depth,
                       int write_color, int write_depth, int write_stencil, int clear_mode);
void commit_set_apply(CommitSet* set, int result, int attempt_changed);
