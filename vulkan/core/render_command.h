// The command path of the render core: one command of the game renderer executed on the
// host thread. A command opens at most one object of each sort (texture upload, level
// view, clear, runtime draw, batch, readback transfer, frame capture, antialiasing run);
// while one is open only the commands that finish it are let through.
//
// Results are the codes of the layers called, unchanged, plus 1 bad argument or an object
// of another device, 4 no memory, 10 not now (send again later), 11 wrong thread and 12 core
// not ready or retiring, or a target not usable. 13 means submitted but not finished: the
// finishing command is sent again.
#pragma once

#include <stdint.h>

#include "vulkan/core/render_core.h"
#include "vulkan/core/render_target.h"
#include "vulkan/images/draw_packet.h"
#include "vulkan/images/render_texture.h"
#include "vulkan/images/target_clear.h"

enum : uint32_t {
  RENDER_CMD_TEXTURE_OPEN = 0,
  RENDER_CMD_TEXTURE_SETTLE = 1,
  RENDER_CMD_TEXTURE_RETAIN = 2,
  RENDER_CMD_TEXTURE_RELEASE = 3,
  RENDER_CMD_LEVEL_VIEW_OPEN = 4,
  RENDER_CMD_LEVEL_VIEW_RELEASE = 5,
  RENDER_CMD_TARGET_TEXTURE_OPEN = 6,
  RENDER_CMD_LEVEL_VIEW_RETAIN = 7,
  RENDER_CMD_CLEAR_BEGIN = 8,
  RENDER_CMD_CLEAR_POLL = 9,
  RENDER_CMD_CLEAR_CLOSE = 10,
  RENDER_CMD_DRAW = 11,
  RENDER_CMD_DRAW_FINISH = 12,
  RENDER_CMD_DRAW_RESET = 13,
  RENDER_CMD_LEVEL_VIEW_QUERY = 14,
  RENDER_CMD_TEXTURE_UPLOAD = 15,
  RENDER_CMD_DRAW_STATE_OPEN = 16,
  RENDER_CMD_BATCH = 17,
  RENDER_CMD_FRAME_END = 18,
  RENDER_CMD_CAPTURE_ATTACH = 19,
  RENDER_CMD_CAPTURE_RELEASE = 20,
  RENDER_CMD_READBACK = 21,
  RENDER_CMD_READBACK_CONTINUE = 22,
  RENDER_CMD_TRANSFER_CLOSE = 23,
  RENDER_CMD_COPY_COLOR = 24,
  RENDER_CMD_AA_BEGIN = 25,
  RENDER_CMD_AA_CONTINUE = 26,
  RENDER_CMD_AA_ABORT = 27,
  RENDER_CMD_BATCH_TARGET_BIND = 28,
  RENDER_CMD_KINDS = 29,
  // Kinds that finish or drop what another opened; a retiring core still runs them.
  RENDER_CMD_RELEASE_KINDS = 0xCD4362A,
  // Kinds that run while the device is busy with nothing of the command path open.
  RENDER_CMD_IDLE_EXCEPTIONS = 0xCD40000,
  // Kinds before which the target's wrapped images are pointed at again.
  RENDER_CMD_REPOINT_KINDS = 0x323C9D5,
  // Kinds whose success completes a draw step of the frame capture.
  RENDER_CMD_CAPTURE_SEALING = 0x21800,
  RENDER_BATCH_MAX_ITEMS = 2048,
};

// What a batch item's visibility request produced.
struct RenderVisibility {
  uint64_t value;
  uint32_t flag;
  uint32_t reserved;
};
static_assert(sizeof(RenderVisibility) == 16, "16 bytes per item");

// A texture wrapping an image of a render target: the target's list of them.
struct TargetViewLink {
  TargetViewLink* next;
  RenderTarget* target;
  uint32_t attachment;  // 0 current colour, 1 other colour, 2 depth
  RenderTexture* texture;
};

// Filled by the game renderer; the results are written back.
struct RenderCoreCommand {
  uint32_t kind;
  RenderTexture** texture_slot;
  TextureLevelView** view_slot;
  TextureLevelView* color_view;  // 24: the source
  TextureLevelView* depth_view;  // 24: the destination colour view
  TargetClear* clear;
  FrameCapture** capture_slot;
  RenderTexture* sampled[3];
  const DrawPacket* draw;
  const DrawPacket* const* items;
  RenderTexture* const* item_textures;  // three per item, or null for the single form
  uint32_t item_count;
  uint32_t deferral_allowed;
  RenderVisibility* visibility;  // one per item
  uint64_t* visibility_output;   // 11, 12
  uint32_t close_at_once;
  BatchTargetBinding* binding;
  uint32_t aa_mode;
  uint32_t aa_slot;
  uint32_t rect[4];
  uint32_t clear_flags;  // 1 colour, 2 depth, 4 stencil; for a batch the clear-colour flag
  uint8_t clear_color[4];
  float clear_depth;
  uint32_t clear_stencil;
  TransferScratch* transfer;
  void* output;
  uint64_t output_bytes;
  uint32_t width;
  uint32_t height;
  uint32_t levels;
  uint32_t level;
  uint32_t attachment;
  uint32_t color_index;
  uint32_t extra_usage;
  const RgbaLevel* pixel_levels;
  // Results.
  int32_t result;
  uint32_t batch_open;
  uint32_t batch_deferred;
  uint32_t runtime_pass_open;
  uint32_t visibility_flag;
  uint32_t clear_open;
  uint32_t clear_complete;
  uint32_t aa_busy;
  uint32_t aa_slots_present;
  uint32_t samples;
  VulkanFailure failure;
};

int render_core_execute(RenderCore* core, RenderTarget* target, RenderCoreCommand* command);
// One step of the antialiasing machine.
int render_core_aa_step(RenderCore* core);
// The release callback of a texture wrapping a target image; the holder is its link.
int target_texture_release(void* link);
// Finishes what a batch left open; command null when no deferred batch is to be checked.
int render_core_frame_end(RenderCore* core, RenderCoreCommand* command);
// Kind 17, the core's lock held and the gates passed.
int render_core_batch(RenderCore* core, RenderCoreCommand* command);
