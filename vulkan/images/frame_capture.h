// What the renderer did to produce one frame, kept so the frame can be drawn again: each
// clear, packet batch and antialiasing application is a step; every image a step draws
// into or samples is an attachment; an attachment whose image holds defined contents gets
// a snapshot, a GPU copy completed before anything writes the image again.
//
// Every writer of an image first calls image_snapshot_settle and image_capture_detach.
// Host thread only; results are the Vulkan layer's codes.
#pragma once

#include <stdint.h>

#include "vulkan/images/gpu_image.h"
#include "vulkan/images/packet_arena.h"

enum : uint32_t {
  CAPTURE_STEP_CLEAR = 0,
  CAPTURE_STEP_BATCH = 1,
  CAPTURE_STEP_CLASS_BATCH = 2,
  CAPTURE_STEP_AA = 3,
  CAPTURE_SLOTS = 5,
  CAPTURE_SLOT_COLOR = 0,
  CAPTURE_SLOT_DEPTH = 1,
  CAPTURE_SLOT_STAGE0 = 2,
  CAPTURE_MAX_PACKETS = 2048,
};

// A target clear: mask 1 colour, 2 depth, 4 stencil.
struct ClearRequest {
  uint32_t mask;
  uint8_t color[4];
  float depth;
  uint32_t stencil;
};

struct ImageSnapshot {
  ImageSnapshot* self;
  int32_t references;  // the image's link and each holder
  VulkanDevice* device;
  GpuImage image;      // with a companion when the source has one
  GpuImage* source;    // while the copy is pending
  GpuImage* image_link;
  uint32_t saved_layout;
  uint32_t saved_companion_layout;
  uint64_t attempt;
  uint64_t serial;
  uint32_t recorded;
  uint32_t submitted;
  uint32_t completed;
  uint32_t error;
};

struct FrameCapture;

struct CaptureAttachment {
  CaptureAttachment* next;           // in the capture's list
  CaptureAttachment* next_in_image;  // in the image's list
  FrameCapture* capture;
  GpuImage* image;  // null once detached or sealed
  ImageSnapshot* snapshot;
  uint32_t width;
  uint32_t height;
  uint32_t levels;
  uint32_t format;
  uint32_t usage;
  uint32_t aspect;
  uint32_t encoding;
  uint32_t undefined;  // nothing to copy: the layout was UNDEFINED
  uint32_t samples;
};

// A step's images; a companion given as a stage image stands for its owner.
struct CaptureStepSpec {
  GpuImage* color;
  GpuImage* depth;
  GpuImage* stages[3];
  uint32_t level;
};

struct CaptureStep {
  CaptureStep* next;
  uint32_t kind;
  uint32_t packet_count;
  CaptureAttachment* slots[CAPTURE_SLOTS];
  GpuImage* pending[CAPTURE_SLOTS];
  PacketCopy* packets[CAPTURE_MAX_PACKETS];
  ClearRequest clear;
  uint32_t aa_mode;
  uint32_t aa_rect[4];  // x, y, width, height
  uint32_t progress;    // slots done, 0..5
  uint32_t level;
};

struct FrameCapture {
  FrameCapture** owner_slot;
  VulkanDevice* device;
  FrameCapture* self;
  CaptureStep* first;
  CaptureStep* last;
  CaptureStep* building;
  CaptureAttachment* attachments;
  CaptureAttachment* target;
  uint32_t target_set;
  uint32_t sealed;
  uint32_t releasing;
  uint32_t pins;
};

struct CaptureAttachmentInfo {
  uint32_t width;
  uint32_t height;
  uint32_t levels;
  uint32_t format;
  uint32_t usage;
  uint32_t aspect;
  uint32_t encoding;
  uint32_t undefined;
  uint32_t samples;
};

// 0 completed; 13 the copy is pending; 12 not submitted here; a stored failure.
int image_snapshot_take(VulkanDevice* device, ImageSnapshot** slot, GpuImage* image);
int image_snapshot_poll(ImageSnapshot* snapshot);
GpuImage* image_snapshot_image(ImageSnapshot* snapshot);
int image_snapshot_release(ImageSnapshot** slot);
// Completes and unlinks the pending snapshot of the image and of its companion (or owner).
int image_snapshot_settle(VulkanDevice* device, GpuImage* image);
void image_capture_detach(GpuImage* image);

int frame_capture_create(FrameCapture** owner_slot, VulkanDevice* device);
// 13 while a snapshot copy is pending: finish with capture_step_snapshot.
int frame_capture_add_batch(FrameCapture* capture, const CaptureStepSpec* spec,
                            const DrawPacket* const* packets, uint32_t count);
int frame_capture_add_clear(FrameCapture* capture, const CaptureStepSpec* spec, const ClearRequest* request);
int frame_capture_add_aa(FrameCapture* capture, GpuImage* image, uint32_t mode, const uint32_t rect[4]);
int capture_step_snapshot(FrameCapture* capture);
int frame_capture_commit(FrameCapture* capture, uint32_t kept);
int frame_capture_abort_step(FrameCapture* capture);
int frame_capture_set_target(FrameCapture* capture, GpuImage* image);
// 1 when sealed now, else 0.
int frame_capture_seal(FrameCapture* capture);
int frame_capture_pin(FrameCapture* capture);
int frame_capture_unpin(FrameCapture* capture);
int frame_capture_swap(FrameCapture** a, FrameCapture** b);
int frame_capture_destroy(FrameCapture** owner_slot);

// Read access for the replay; a capture is readable once sealed.
const CaptureStep* frame_capture_first_step(const FrameCapture* capture);
const CaptureStep* capture_step_next(const CaptureStep* step);
int capture_step_kind(const CaptureStep* step);
uint32_t capture_step_packet_count(const CaptureStep* step);
const DrawPacket* capture_step_packet(const CaptureStep* step, uint32_t index);
const CaptureAttachment* capture_step_attachment(const CaptureStep* step, uint32_t slot);
GpuImage* capture_attachment_image(const CaptureAttachment* attachment);
int capture_attachment_info(const CaptureAttachment* attachment, CaptureAttachmentInfo* out);
const ClearRequest* capture_step_clear(const CaptureStep* step);
int capture_step_aa(const CaptureStep* step, uint32_t* mode, uint32_t rect[4]);
uint32_t capture_step_level(const CaptureStep* step);
const CaptureAttachment* frame_capture_target(const FrameCapture* capture);
VulkanDevice* frame_capture_device(const FrameCapture* capture);
