// Draws a sealed frame capture again, step by step, into images of its own: the images the
// steps draw into are prepared from their snapshots, images only sampled are read from the
// snapshots, and each clear, packet batch and antialiasing step is redone in order. A replay
// can be run any number of times; its batches are built once and rearmed on later runs.
//
// Host thread only; results are the Vulkan layer's codes. A wait that does not finish
// returns 13 and the next run goes on from there.
#pragma once

#include <stdint.h>
#include <vulkan/vulkan.h>

#include "vulkan/draw/runtime_pass.h"
#include "vulkan/images/aa_resources.h"
#include "vulkan/images/frame_capture.h"
#include "vulkan/images/target_clear.h"

enum : uint32_t {
  REPLAY_IDLE = 0,
  REPLAY_PREPARING = 1,
  REPLAY_COPYING = 2,
  REPLAY_NEXT_STEP = 3,
  REPLAY_BATCH = 4,
  REPLAY_CLEAR = 5,
  REPLAY_AA = 6,
  REPLAY_FAILED = 7,
  REPLAY_MAX_COPY_REGIONS = 28,
};

struct ReplayImage {
  ReplayImage* next;
  const CaptureAttachment* attachment;
  GpuImage image;  // opened only for targets and attachments undefined at capture
  CaptureAttachmentInfo info;
  uint32_t target;
  uint32_t has_image;
};

struct ReplayPass {
  ReplayPass* next;
  const CaptureStep* step;
  DrawBatch* batch;
  AaResources* aa;
  VkImageView level_view;  // the target level alone, for a colour image of several levels
  uint32_t built;
};

// Heap object held in the caller's slot.
struct CaptureReplay {
  CaptureReplay** slot;
  VulkanDevice* device;
  FrameCapture* capture;
  RuntimeDraw** draw;
  ReplayImage* images;
  ReplayImage* current_image;
  ReplayPass* passes;
  ReplayPass* current_pass;
  TargetClear clear;
  GpuImage* copy_source;  // the snapshot being copied
  uint64_t copy_attempt;
  uint64_t copy_serial;
  uint32_t copy_recorded;
  uint32_t copy_submitted;
  uint32_t state;
  uint32_t target_pins;  // UINT32_MAX is the full mark
  uint32_t capture_pinned;
  uint32_t completed;
  uint32_t ready;
  uint32_t saved_layout;
  uint32_t saved_companion_layout;
  uint32_t error;
};

// The replay is in the slot from its allocation on; a failed create leaves it there, not
// ready, for destroy.
int capture_replay_create(CaptureReplay** slot, VulkanDevice* device, FrameCapture* capture, RuntimeDraw** draw);
int capture_replay_start(CaptureReplay* replay);
// 0 completed; 13 call again; 10 the device is busy (nothing changed); other codes failed.
int capture_replay_run(CaptureReplay* replay);
int capture_replay_failed(const CaptureReplay* replay);
int capture_replay_has_draws(const CaptureReplay* replay);
// The single-sample image of the replayed target, pinned until released.
int capture_replay_target_acquire(CaptureReplay* replay, GpuImage** out);
int capture_replay_target_release(CaptureReplay* replay, GpuImage* image);
int capture_replay_destroy(CaptureReplay** slot);
