/*
 * Moves pixels between host memory and images, clears images and copies one to another, waiting
 * for each submission. A typical operation validates its images, settles the snapshots of those it
 * writes, accepts the caller's TransferScratch, records barriers and copies, and lets
 * transfer_submit_wait submit, wait and publish layouts. The scratch keeps staging buffer,
 * broadcast and submission numbers across a timeout; images_readback_continue or a repeated exact
 * operation can then finish the work, and transfer_close gives it up. Multisample images are
 * reached through their companion or together with it.
 */
#include "vulkan/images/image_transfer.h"

#include <fenv.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host/float/x87_env.h"
#include "vulkan/device/vk_dispatch.h"
#include "vulkan/images/frame_capture.h"
#include "vulkan/images/msaa_broadcast.h"

namespace {

const uint32_t kRgba = VK_FORMAT_R8G8B8A8_UNORM;
const uint32_t kSrc = VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
const uint32_t kDst = VK_IMAGE_USAGE_TRANSFER_DST_BIT;
const uint32_t kTransferDst = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
const uint32_t kTransferSrc = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
const uint32_t kShaderRead = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;

int refuse(VulkanDevice* device, int code, const char* label, const char* message) {
  return vk_failure_record(device, code, label, message);
}

bool zero_bytes(const void* p, size_t n) {
  const unsigned char* b = (const unsigned char*)p;
  for (size_t i = 0; i < n; i++) {
    if (b[i]) return false;
  }
  return true;
}

// Scans padding too, so a new scratch has to be zeroed as raw bytes, the way transfer_close leaves
// it with memset.
bool scratch_empty(const TransferScratch* s) { return zero_bytes(s, sizeof *s); }

// The self pointer catches a scratch that was copied or moved: its staging buffer and submission
// numbers belong to the original address only.
bool scratch_ours(const VulkanDevice* device, const TransferScratch* s) {
  return s->self == s && s->device == device && s->cookie == device->cookie;
}

// Stronger than layout_known alone: a newly opened image has a known layout, UNDEFINED, but no
// contents worth reading.
bool defined_known(const GpuImage* image) {
  return image->layout_known && image->layout != VK_IMAGE_LAYOUT_UNDEFINED;
}

// The operation checks, then the idle command stream. Writers check the stream only when
// they accept the scratch: first they settle the image's pending snapshot, which may be
// what the stream is busy with.
int enter(VulkanDevice* device, const char* label) {
  int rc = device_check_operation(device, label, 0);
  if (rc) return rc;
  return device_check_command_idle(device, label);
}

// A writer completes the image's pending snapshot and stops being followed by captures.
int settle_for_write(VulkanDevice* device, GpuImage* image) {
  if (!image) return ZARN_VK_OK;
  int rc = image_snapshot_settle(device, image);
  if (rc) return rc;
  image_capture_detach(image);
  return ZARN_VK_OK;
}

// The two may be the same record: upload_record passes an image and its resolved target, which
// coincide when there is no companion.
int settle_pair(VulkanDevice* device, GpuImage* a, GpuImage* b) {
  int rc = settle_for_write(device, a);
  if (rc) return rc;
  return settle_for_write(device, b);
}

// A scratch left by a finished operation is closed and reused; one still active is refused,
// because its staging buffer may be in use by the GPU. On success the scratch holds nothing but
// its identity, and the device's failure record is empty.
int transfer_accept(VulkanDevice* device, TransferScratch* scratch, const char* label) {
  int rc = enter(device, label);
  if (rc) return rc;
  if (!scratch) return refuse(device, ZARN_VK_BAD_ARGUMENT, label, "persistent scratch absent");
  if (!scratch_empty(scratch)) {
    if (!scratch_ours(device, scratch) || scratch->active) {
      return refuse(device, ZARN_VK_WRONG_STATE, label,
                    "original idle scratch required; explicitly discard outstanding operation");
    }
    // Also drops the previous staging buffer, broadcast and exact operation, so a caller must have
    // taken its results out before it starts the next transfer.
    rc = transfer_close(device, scratch);
    if (rc) return rc;
  }
  scratch->self = scratch;
  scratch->device = device;
  scratch->cookie = device->cookie;
  memset(&device->failure, 0, sizeof device->failure);
  return ZARN_VK_OK;
}

// Both directions ask for host-visible and coherent memory. Readback also names cached memory,
// since the host reads the whole buffer and uncached reads are slow.
int staging_open(VulkanDevice* device, TransferScratch* scratch, uint64_t size, bool upload) {
  if (upload) {
    return zarn_vk_buffer_open(device, &scratch->staging, size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                               VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  }
  return zarn_vk_buffer_open(device, &scratch->staging, size, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                             VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT,
                             VK_MEMORY_PROPERTY_HOST_COHERENT_BIT | VK_MEMORY_PROPERTY_HOST_CACHED_BIT);
}

// Upload orders host writes before the transfer's reads. Readback orders the transfer's writes
// before host reads, which is needed although the host waits on a fence: the fence alone does not
// make the written data available to the host.
void staging_barrier(VulkanDevice* device, TransferScratch* scratch, bool upload) {
  VkBufferMemoryBarrier b = {};
  b.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER;
  b.srcAccessMask = upload ? VK_ACCESS_HOST_WRITE_BIT : VK_ACCESS_TRANSFER_WRITE_BIT;
  b.dstAccessMask = upload ? VK_ACCESS_TRANSFER_READ_BIT : VK_ACCESS_HOST_READ_BIT;
  b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.buffer = scratch->staging.buffer;
  b.offset = 0;
  b.size = VK_WHOLE_SIZE;
  const VkPipelineStageFlags src = upload ? VK_PIPELINE_STAGE_HOST_BIT : VK_PIPELINE_STAGE_TRANSFER_BIT;
  const VkPipelineStageFlags dst = upload ? VK_PIPELINE_STAGE_TRANSFER_BIT : VK_PIPELINE_STAGE_HOST_BIT;
  vk_dispatch()->vkCmdPipelineBarrier(device->command_buffer, src, dst, 0, 0, nullptr, 1, &b, 0, nullptr);
}

int begin(VulkanDevice* device, TransferScratch* scratch) {
  // Set before the command begins, so if recording fails at any point transfer_close knows that
  // the open command belongs to this scratch and may discard it. Until then transfer_accept
  // refuses the scratch.
  scratch->active = 1;
  return vk_command_begin(device);
}

// Submits, waits up to 5 s and publishes the final layouts.
int transfer_submit_wait(VulkanDevice* device, TransferScratch* scratch, uint32_t final_layout,
                         GpuImage* first, GpuImage* second) {
  const uint64_t before = device->submission_id;
  int rc = vk_command_submit(device, 0, nullptr, nullptr, 0, nullptr);
  // The id is compared rather than the return code, because a submit that reports an error may
  // still have used up an attempt, and transfer_close must recognise that attempt as this
  // scratch's own.
  if (device->submission_id != before) scratch->attempt = device->submission_id;
  // An error with the command neither pending nor uncertain means that nothing reached the queue,
  // so the images still have the layouts they had and their records stay as they are.
  if (rc && device->command_state != ZARN_VK_COMMAND_PENDING &&
      device->command_state != ZARN_VK_COMMAND_UNCERTAIN) {
    return rc;
  }
  // Forgotten before the wait: if it times out, the images must not be used under a layout that
  // the GPU may be changing at that moment.
  image_layout_forget(first);
  image_layout_forget(second);
  image_layout_forget(scratch->pending_a);
  image_layout_forget(scratch->pending_b);
  if (scratch->broadcast) msaa_broadcast_submitted(scratch->broadcast);
  // An error that gets this far left the command pending or uncertain, so the layouts stay unknown
  // and submitted is not set.
  if (rc) return rc;
  scratch->submitted = 1;
  // The count of submissions at this point; the work is finished once completed_count has reached
  // it.
  scratch->serial = device->submitted_count;
  rc = vk_command_wait(device, ZARN_VK_WAIT_MAX_NS);
  // A timeout returns with active and submitted still set, which is the state that the resume,
  // continuation and close paths look for.
  if (rc) return rc;
  image_layout_set(first, final_layout);
  image_layout_set(second, final_layout);
  image_layout_set(scratch->pending_a, scratch->pending_layout_a);
  image_layout_set(scratch->pending_b, scratch->pending_layout_b);
  // The broadcast is completed only when the finished command is shown to be this scratch's own:
  // same attempt, idle stream and a completed count that covers the serial.
  if (scratch->broadcast && scratch->attempt == device->submission_id &&
      device->command_state == ZARN_VK_COMMAND_IDLE && device->completed_count >= scratch->serial) {
    msaa_broadcast_complete(scratch->broadcast);
  }
  scratch->active = 0;
  return ZARN_VK_OK;
}

// Settles the image, accepts the scratch, stages the levels and records their copy into
// the target, which is left a transfer destination.
int upload_record(VulkanDevice* device, TransferScratch* scratch, GpuImage* image, GpuImage* target,
                  const char* label, const VkBufferImageCopy* regions, const RgbaLevel* levels, uint32_t count,
                  uint64_t total) {
  int rc = settle_pair(device, image, target);
  if (rc) return rc;
  rc = transfer_accept(device, scratch, label);
  if (rc) return rc;
  // Buffer data cannot be copied into a multisample image, so the copy goes to the companion and a
  // broadcast, recorded later by the caller, carries it over.
  if (image->samples > 1) {
    rc = msaa_broadcast_open(device, &scratch->broadcast, image);
    if (rc) return rc;
  }
  rc = staging_open(device, scratch, total, true);
  if (rc) return rc;
  // All host data is written before recording starts, at the same offsets that the copy regions
  // use.
  for (uint32_t i = 0; i < count; i++) {
    rc = zarn_vk_buffer_write(device, &scratch->staging, regions[i].bufferOffset, levels[i].pixels, levels[i].bytes);
    if (rc) return rc;
  }
  rc = begin(device, scratch);
  if (rc) return rc;
  staging_barrier(device, scratch, true);
  // Not fresh: an upload may replace only some levels, and starting from the real layout keeps the
  // others.
  rc = image_transition(device, target, kTransferDst, VK_ACCESS_TRANSFER_WRITE_BIT, 0);
  if (rc) return rc;
  vk_dispatch()->vkCmdCopyBufferToImage(device->command_buffer, scratch->staging.buffer, target->image,
                                        VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, count, regions);
  return ZARN_VK_OK;
}

// Dividing by 255 makes the clear exact for an 8-bit UNORM image: 255 gives 1.0, and 128 gives
// about 0.50196, which is stored as 128 again.
VkClearColorValue clear_color(const uint8_t bytes[4]) {
  VkClearColorValue c = {};
  for (int i = 0; i < 4; i++) c.float32[i] = (float)bytes[i] / 255.0f;
  return c;
}

int record_color_clear(VulkanDevice* device, GpuImage* image, const VkClearColorValue& color) {
  // Fresh is allowed because the clear overwrites everything, so this is also the way to bring an
  // image with an unknown layout back into use. The range covers level 0 only; callers require
  // single-level images.
  int rc = image_transition(device, image, kTransferDst, VK_ACCESS_TRANSFER_WRITE_BIT, 1);
  if (rc) return rc;
  VkImageSubresourceRange range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vk_dispatch()->vkCmdClearColorImage(device->command_buffer, image->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                      &color, 1, &range);
  return ZARN_VK_OK;
}

int record_depth_clear(VulkanDevice* device, GpuImage* image, float depth, uint32_t stencil) {
  int rc = image_transition(device, image, kTransferDst, VK_ACCESS_TRANSFER_WRITE_BIT, 1);
  if (rc) return rc;
  VkClearDepthStencilValue value = {depth, stencil};
  // Takes the aspects from the image, so a depth-only image is cleared without naming a stencil
  // aspect it does not have.
  VkImageSubresourceRange range = {image->aspect, 0, 1, 0, 1};
  vk_dispatch()->vkCmdClearDepthStencilImage(device->command_buffer, image->image,
                                             VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &value, 1, &range);
  return ZARN_VK_OK;
}

// Colour image, depth image (or null) and their companions cleared in one recording.
int record_clears(VulkanDevice* device, GpuImage* color, const VkClearColorValue* value, GpuImage* depth,
                  float depth_value, uint32_t stencil) {
  int rc = ZARN_VK_OK;
  // A null value leaves the colour image out, which is how a loading clear without the colour bits
  // reaches only the depth image.
  if (color && value) {
    rc = record_color_clear(device, color, *value);
    // The companion is cleared to the same value directly, so the pair agrees without a resolve or
    // a broadcast.
    if (!rc && color->companion) rc = record_color_clear(device, color->companion, *value);
    if (rc) return rc;
  }
  if (depth) {
    rc = record_depth_clear(device, depth, depth_value, stencil);
    if (!rc && depth->companion) rc = record_depth_clear(device, depth->companion, depth_value, stencil);
  }
  return rc;
}

// transfer_submit_wait knows nothing of companions, so a clear handles them itself: forgotten
// before submission and set only after it has completed. Any failure between leaves them unknown.
void companions_forget(GpuImage* a, GpuImage* b) {
  if (a) image_layout_forget(a->companion);
  if (b) image_layout_forget(b->companion);
}

void companions_set(GpuImage* a, GpuImage* b, uint32_t layout) {
  if (a && a->companion) image_layout_set(a->companion, layout);
  if (b && b->companion) image_layout_set(b->companion, layout);
}

VkImageCopy level0_copy(const GpuImage* image) {
  VkImageCopy region = {};
  region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.extent = {image->width, image->height, 1};
  return region;
}

// Source into a transfer source, destination into a fresh transfer destination, level 0
// copied and the destination kept for reading.
int record_color_copy(VulkanDevice* device, GpuImage* source, GpuImage* destination) {
  int rc = image_transition(device, source, kTransferSrc, VK_ACCESS_TRANSFER_READ_BIT, 0);
  if (rc) return rc;
  rc = image_transition(device, destination, kTransferDst, VK_ACCESS_TRANSFER_WRITE_BIT, 1);
  if (rc) return rc;
  VkImageCopy region = level0_copy(source);
  vk_dispatch()->vkCmdCopyImage(device->command_buffer, source->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                destination->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
  return image_barrier(device, destination, kTransferDst, kTransferSrc, VK_PIPELINE_STAGE_TRANSFER_BIT,
                       VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT);
}

// The image must already be in the transfer source layout. Each call copies one aspect, as Vulkan
// requires for buffer copies, so depth and stencil take two calls. Rows are tightly packed.
void record_image_to_buffer(VulkanDevice* device, GpuImage* image, uint32_t aspect, uint64_t offset,
                            VkBuffer buffer) {
  VkBufferImageCopy region = {};
  region.bufferOffset = offset;
  region.imageSubresource = {aspect, 0, 0, 1};
  region.imageExtent = {image->width, image->height, 1};
  vk_dispatch()->vkCmdCopyImageToBuffer(device->command_buffer, image->image,
                                        VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer, 1, &region);
}

// Half-open spans, so touching ones do not overlap: 4 bytes at 100 and 4 bytes at 104 fail the
// test 104 < 104.
bool spans_overlap(const void* a, uint64_t an, const void* b, uint64_t bn) {
  const uintptr_t pa = (uintptr_t)a, pb = (uintptr_t)b;
  return pa < pb + bn && pb < pa + an;
}

// Compares with n - 1 so that a span ending on the very last address is still accepted; an empty
// span cannot wrap.
bool span_wraps(const void* p, uint64_t n) { return n && (uintptr_t)p > UINTPTR_MAX - (n - 1); }

// The output spans of a readback: exact sizes, no wrap, disjoint.
bool outputs_valid(const GpuImage* color, const GpuImage* depth, const void* color_out, uint64_t color_size,
                   const void* depth_out, uint64_t depth_size) {
  const uint64_t bytes = (uint64_t)color->width * color->height * 4;
  if (!color_out || color_size != bytes || span_wraps(color_out, color_size)) return false;
  if (!depth) return !depth_out && depth_size == 0;
  return depth_out && depth_size == bytes && !span_wraps(depth_out, depth_size) &&
         !spans_overlap(color_out, color_size, depth_out, depth_size);
}

// The readback rules for the resolved images; layouts are checked by the caller.
bool readback_images_valid(const VulkanDevice* device, const GpuImage* color, const GpuImage* depth) {
  if (!image_is_complete(device, color) || color->format != kRgba || color->levels != 1 ||
      !(color->usage & kSrc)) {
    return false;
  }
  if (!depth) return true;
  return depth != color && image_is_complete(device, depth) && depth->levels == 1 &&
         depth->width == color->width && depth->height == color->height && (depth->usage & kSrc) &&
         (depth->encoding == IMAGE_ENCODING_DEPTH || depth->encoding == IMAGE_ENCODING_DEPTH_STENCIL);
}

bool depth_in_range(const float* depth, uint64_t count) {
  for (uint64_t i = 0; i < count; i++) {
    // Written as a negated range test so that NaN, which fails every comparison, is refused along
    // with values outside 0..1.
    if (!(depth[i] >= 0.0f && depth[i] <= 1.0f)) return false;
  }
  return true;
}

// Candidate: colour at 0, depth floats at 4n, stencil bytes at 8n. Packs a depth-stencil
// readback in place and publishes both outputs.
void publish_readback(unsigned char* candidate, uint64_t n, bool stencil, void* color_out, void* depth_out) {
  if (stencil) depth_stencil_pack(candidate + 4 * n, candidate + 8 * n, n);
  memcpy(color_out, candidate, (size_t)(4 * n));
  if (depth_out) memcpy(depth_out, candidate + 4 * n, (size_t)(4 * n));
}

bool same_bytes(uint32_t word, const uint8_t bytes[4]) {
  return word == ((uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16 |
                  (uint32_t)bytes[3] << 24);
}

// Byte 0 is the lowest, whatever the host's byte order: 11 22 33 44 in hex becomes 0x44332211.
// same_bytes builds the same word when a resumed clear is compared with the stored one.
uint32_t color_word(const uint8_t bytes[4]) {
  return (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16 | (uint32_t)bytes[3] << 24;
}

// Finishes an exact operation whose wait did not complete.
int transfer_resume(VulkanDevice* device, TransferScratch* scratch, uint32_t final_layout) {
  const char* label = "loading transfer resume";
  if (!scratch || !scratch_ours(device, scratch) || scratch->exact.kind == TRANSFER_EXACT_NONE) {
    return refuse(device, ZARN_VK_BAD_ARGUMENT, label, "exact scratch required");
  }
  TransferExact& op = scratch->exact;
  if (op.state == TRANSFER_EXACT_COMPLETED) return ZARN_VK_OK;
  if (device->lost) return ZARN_VK_LOST;
  // With a later submission on the device, the fence and command state would describe that one
  // instead, so the attempt must still be the latest.
  if (!scratch->submitted || !scratch->serial || scratch->attempt != device->submission_id) {
    return refuse(device, ZARN_VK_NATIVE, label, "no accepted exact submission; discard only");
  }
  if (device->command_state == ZARN_VK_COMMAND_PENDING) {
    int rc = vk_command_wait(device, ZARN_VK_WAIT_MAX_NS);
    if (rc) return rc;
  }
  if (device->command_state != ZARN_VK_COMMAND_IDLE || device->completed_count < scratch->serial) {
    return refuse(device, ZARN_VK_NATIVE, label, "normal fence completion absent");
  }
  image_layout_set(op.first, final_layout);
  image_layout_set(op.second, final_layout);
  // A loading clear wrote companions as well, while an undefined transport touches just the
  // resolved image, which is op.first itself.
  if (op.kind == TRANSFER_EXACT_LOADING_CLEAR) companions_set(op.first, op.second, final_layout);
  scratch->active = 0;
  op.state = TRANSFER_EXACT_COMPLETED;
  // Erases the failure that the earlier wait recorded, now that the operation has succeeded.
  memset(&device->failure, 0, sizeof device->failure);
  return ZARN_VK_OK;
}

}  // namespace

// Rounding has two controls on x86, the x87 control word and bits 13 and 14 of MXCSR for SSE. Both
// must say round to nearest, or the depth conversion could give different integers.
int transfer_rounding_check(VulkanDevice* device, const char* label) {
  const int mode = fegetround();
  const uint32_t bits = x87_read_mxcsr() & 0x6000u;
  if (mode == FE_TONEAREST && bits == 0) return ZARN_VK_OK;
  char message[128];
  snprintf(message, sizeof message, "FE rounding actual=%d required=%d; MXCSR round bits actual=%#x required=0",
           mode, FE_TONEAREST, bits);
  return refuse(device, ZARN_VK_UNSUPPORTED, label, message);
}

// Maps 0..1 to a 24-bit integer, rounding halves up: 0 gives 0, 1 gives 16777215, and 0.5 gives
// 8388607.5 + 0.5 = 8388608. The input must be in range, since the result is shifted left by 8
// later.
uint32_t depth_quantize(double depth) { return (uint32_t)floor(depth * 16777215.0 + 0.5); }

// Replaces each float by a word with depth in the upper 24 bits and stencil in the lower 8: depth
// 1.0 with stencil 5 gives 0xFFFFFF05. memcpy is used because the words are reached through a byte
// pointer with no promise of alignment.
void depth_stencil_pack(void* depth_words, const uint8_t* stencil, uint64_t count) {
  unsigned char* p = (unsigned char*)depth_words;
  for (uint64_t i = 0; i < count; i++, p += 4) {
    float d;
    memcpy(&d, p, 4);
    const uint32_t word = (uint32_t)stencil[i] | depth_quantize(d) << 8;
    memcpy(p, &word, 4);
  }
}

// Ends an operation in whatever state it is: an unsubmitted command is discarded, a submitted one
// is retired, and only then are the resources released. An empty scratch succeeds. On an error the
// scratch keeps what it still owns, so the close can be tried again.
int transfer_close(VulkanDevice* device, TransferScratch* scratch) {
  const char* label = "transfer_close";
  if (!scratch) return ZARN_VK_BAD_ARGUMENT;
  if (scratch_empty(scratch)) return ZARN_VK_OK;
  int rc = device_check_operation(device, label, 1);
  if (rc) return rc;
  if (!scratch_ours(device, scratch)) {
    return refuse(device, ZARN_VK_BAD_ARGUMENT, label, "copied or wrong-core scratch");
  }
  const VulkanFailure saved = device->failure;
  // An outstanding submission may be settled only by the scratch that made it; otherwise closing
  // an unrelated scratch would end another operation's work behind its back.
  if (device->unretired_submission &&
      (!scratch->active || scratch->attempt != device->submission_id)) {
    char message[160];
    snprintf(message, sizeof message,
             "scratch active=%u attempt=%llu required core attempted=%llu; foreign attempt cannot be settled",
             scratch->active, (unsigned long long)scratch->attempt,
             (unsigned long long)device->submission_id);
    return refuse(device, ZARN_VK_WRONG_STATE, label, message);
  }
  if (!device->lost && scratch->active &&
      (device->command_state == ZARN_VK_COMMAND_RECORDING ||
       device->command_state == ZARN_VK_COMMAND_EXECUTABLE)) {
    // Discarding is meant for commands the GPU has never seen. Once one was submitted its buffers
    // may be in use, so the close refuses instead.
    if (device->unretired_submission || scratch->submitted) {
      return refuse(device, ZARN_VK_NATIVE, label, "accepted or possibly in-use command cannot be discarded");
    }
    rc = vk_command_discard(device);
    if (rc) return rc;
  }
  // Comes before the broadcast and staging buffer are closed, because a submitted command may
  // still refer to both.
  rc = vk_retire_for_cleanup(device);
  if (rc) return rc;
  if (!device->lost) {
    rc = device_check_command_idle(device, label);
    if (rc) return rc;
  }
  if (scratch->broadcast) {
    rc = msaa_broadcast_close(&scratch->broadcast);
    if (rc) return rc;
  }
  rc = zarn_vk_buffer_close(device, &scratch->staging);
  if (rc) return rc;
  memset(scratch, 0, sizeof *scratch);
  // Cleanup succeeded, but the failure that led to it remains readable on the device.
  if (saved.code) device->failure = saved;
  return ZARN_VK_OK;
}

// Copies companion to companion when the images are multisampled. If both have the same sample
// count, the multisample images are copied too; if only the destination's samples differ, a
// broadcast fills them from its companion.
int images_copy_color(VulkanDevice* device, TransferScratch* scratch, GpuImage* source,
                      GpuImage* destination) {
  const char* label = "copy color";
  int rc = device_check_operation(device, label, 0);
  if (rc) return rc;
  if (!image_is_complete(device, source) || !image_is_complete(device, destination) ||
      source == destination || source->format != kRgba || destination->format != kRgba ||
      source->width != destination->width || source->height != destination->height ||
      !(source->usage & kSrc) || !source->layout_known || !(destination->usage & kDst)) {
    return ZARN_VK_BAD_ARGUMENT;
  }
  GpuImage* rs = image_resolved(source);
  GpuImage* rd = image_resolved(destination);
  // Catches a copy between an image and its own companion, which are different records but resolve
  // to the same one.
  if (rs == rd) return ZARN_VK_BAD_ARGUMENT;
  if (!defined_known(rs)) return ZARN_VK_NOT_READY;
  // Vulkan copies between images only at equal sample counts. 4 to 4 samples is direct, while 1 to
  // 4 or 2 to 4 goes through the companions and a broadcast.
  const bool direct = source->samples > 1 && source->samples == destination->samples;
  // Only the destination is settled, as only its contents change; the source is read.
  rc = settle_pair(device, destination, rd);
  if (rc) return rc;
  rc = transfer_accept(device, scratch, label);
  if (rc) return rc;
  if (destination->samples > 1 && !direct) {
    rc = msaa_broadcast_open(device, &scratch->broadcast, destination);
    if (rc) return rc;
  }
  rc = begin(device, scratch);
  if (rc) return rc;
  if (direct) {
    rc = record_color_copy(device, source, destination);
    if (rc) return rc;
    // transfer_submit_wait takes two images, and these are the resolved ones, so the multisample
    // pair travels in the scratch to have its layouts forgotten and published with them.
    scratch->pending_a = source;
    scratch->pending_b = destination;
    scratch->pending_layout_a = kTransferSrc;
    scratch->pending_layout_b = kTransferSrc;
  }
  rc = record_color_copy(device, rs, rd);
  if (rc) return rc;
  if (scratch->broadcast) {
    rc = msaa_broadcast_record(scratch->broadcast, kTransferSrc);
    if (rc) return rc;
  }
  return transfer_submit_wait(device, scratch, kTransferSrc, rs, rd);
}

// Replaces a run of consecutive mip levels, and leaves the image readable by fragment shaders. All
// sizes are checked before anything is settled or recorded, so a bad level changes neither the
// image nor the scratch.
int upload_rgba(VulkanDevice* device, TransferScratch* scratch, GpuImage* image, uint32_t first,
                uint32_t count, const RgbaLevel* levels) {
  const char* label = "upload_rgba";
  int rc = device_check_operation(device, label, 0);
  if (rc) return rc;
  GpuImage* target = image_resolved(image);
  if (!image_is_complete(device, image) || !image_is_complete(device, target) || target->format != kRgba ||
      !(target->usage & VK_IMAGE_USAGE_SAMPLED_BIT) || !(target->usage & kDst) || !target->layout_known) {
    return refuse(device, ZARN_VK_BAD_ARGUMENT, label,
                  "same-core known-layout RGBA sampled/transfer destination required");
  }
  char message[256];
  // Subtracts instead of adding first and count, which could overflow. With 4 levels, first 3 and
  // count 2, one level is left and the request is refused.
  if (!levels || count < 1 || count > IMAGE_MAX_LEVELS || first >= image->levels ||
      image->levels - first < count) {
    snprintf(message, sizeof message, "supplied first=%u count=%u available=%u nonnull=%u", first, count,
             image->levels, levels ? 1u : 0u);
    return refuse(device, ZARN_VK_BAD_ARGUMENT, label, message);
  }
  VkBufferImageCopy regions[IMAGE_MAX_LEVELS] = {};
  uint64_t total = 0;
  for (uint32_t i = 0; i < count; i++) {
    const uint32_t k = first + i;
    const uint32_t w = target->width >> k ? target->width >> k : 1;
    const uint32_t h = target->height >> k ? target->height >> k : 1;
    const uint64_t bytes = (uint64_t)w * h * 4;
    const RgbaLevel& l = levels[i];
    // Each level must be tightly packed and exactly its mip size. The limit is compared with the
    // room that remains, so the running total cannot pass it or overflow.
    if (!l.pixels || l.width != w || l.height != h || l.stride != (uint64_t)w * 4 || l.bytes != bytes ||
        bytes > TRANSFER_UPLOAD_MAX_BYTES - total) {
      snprintf(message, sizeof message,
               "level=%u actual=%ux%u bytes=%zu stride=%zu nonnull=%u; required=%ux%u bytes=%zu stride=%zu "
               "total<=67108864",
               k, l.width, l.height, (size_t)l.bytes, (size_t)l.stride, l.pixels ? 1u : 0u, w, h,
               (size_t)bytes, (size_t)w * 4);
      return refuse(device, ZARN_VK_BOUND, label, message);
    }
    // Levels lie back to back in staging: three levels of a 4x4 image take 64, 16 and 4 bytes at
    // offsets 0, 64 and 80.
    regions[i].bufferOffset = total;
    regions[i].imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, k, 0, 1};
    regions[i].imageExtent = {w, h, 1};
    total += bytes;
  }
  rc = upload_record(device, scratch, image, target, label, regions, levels, count, total);
  if (rc) return rc;
  // Covers all levels and not just the new ones, because a single layout field describes the whole
  // image.
  rc = image_barrier(device, target, kTransferDst, kShaderRead, VK_PIPELINE_STAGE_TRANSFER_BIT,
                     VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT);
  if (!rc && scratch->broadcast) rc = msaa_broadcast_record(scratch->broadcast, kShaderRead);
  if (rc) return rc;
  return transfer_submit_wait(device, scratch, kShaderRead, target, nullptr);
}

int upload_rgba_all(VulkanDevice* device, TransferScratch* scratch, GpuImage* image, uint32_t count,
                    const RgbaLevel* levels) {
  // Demands every level, so a caller that means to fill the image cannot leave stale levels
  // behind.
  if (!image || count != image->levels) return ZARN_VK_BAD_ARGUMENT;
  return upload_rgba(device, scratch, image, 0, count, levels);
}

int upload_rgba_level(VulkanDevice* device, TransferScratch* scratch, GpuImage* image, uint32_t level,
                      const RgbaLevel* data) {
  return upload_rgba(device, scratch, image, level, 1, data);
}

// First fill of an image that has never been written: the layout must still be the known
// UNDEFINED. It ends as a transfer destination, so it needs another transition before it can be
// sampled.
int initial_color(VulkanDevice* device, TransferScratch* scratch, GpuImage* image, const void* pixels,
                  uint64_t bytes) {
  const char* label = "initial_color";
  int rc = device_check_operation(device, label, 0);
  if (rc) return rc;
  GpuImage* target = image_resolved(image);
  if (!image_is_complete(device, image) || !image_is_complete(device, target) || target->format != kRgba ||
      target->levels != 1 || !(target->usage & kDst) || !target->layout_known ||
      target->layout != VK_IMAGE_LAYOUT_UNDEFINED || !pixels ||
      bytes != (uint64_t)target->width * target->height * 4) {
    return refuse(device, ZARN_VK_BAD_ARGUMENT, label, "fresh actual color and exact source required");
  }
  const RgbaLevel level = {pixels, target->width, target->height, bytes, (uint64_t)target->width * 4};
  VkBufferImageCopy region = {};
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageExtent = {target->width, target->height, 1};
  rc = upload_record(device, scratch, image, target, label, &region, &level, 1, bytes);
  if (!rc && scratch->broadcast) rc = msaa_broadcast_record(scratch->broadcast, kTransferDst);
  if (rc) return rc;
  return transfer_submit_wait(device, scratch, kTransferDst, target, nullptr);
}

// Clears colour, and depth if given, along with their companions, in one submission. Depth is
// checked as a double before it is narrowed, and stencil has to fit in 8 bits.
int images_clear(VulkanDevice* device, TransferScratch* scratch, GpuImage* color, GpuImage* depth,
                 const uint8_t color_bytes[4], double depth_value, uint32_t stencil) {
  const char* label = "images_clear";
  int rc = device_check_operation(device, label, 0);
  if (rc) return rc;
  bool ok = image_is_complete(device, color) && color->format == kRgba && color->levels == 1 &&
            (color->usage & kDst) && color_bytes && isfinite(depth_value) && depth_value >= 0.0 &&
            depth_value <= 1.0 && stencil <= 255;
  if (ok && depth) {
    ok = depth != color && image_is_complete(device, depth) && depth->levels == 1 &&
         depth->width == color->width && depth->height == color->height && (depth->usage & kDst) &&
         (depth->encoding == IMAGE_ENCODING_DEPTH || depth->encoding == IMAGE_ENCODING_DEPTH_STENCIL);
  }
  if (!ok) {
    return refuse(device, ZARN_VK_BAD_ARGUMENT, label, "complete same-core images/finite depth0..1/stencil0..255 required");
  }
  float depth_clear = (float)depth_value;
  if (depth && depth->encoding == IMAGE_ENCODING_DEPTH_STENCIL) {
    rc = transfer_rounding_check(device, label);
    if (rc) return rc;
    // Moves the value onto the same 24-bit steps that depth_stencil_pack uses: 0.5 is cleared as
    // 8388608 / 16777215, so a readback packs it to 8388608.
    depth_clear = (float)(depth_quantize(depth_value) / 16777215.0);
  }
  const VkClearColorValue value = clear_color(color_bytes);
  // Has to come before transfer_accept, which insists on an idle stream that a pending snapshot
  // copy would still occupy.
  rc = settle_pair(device, color, depth);
  if (rc) return rc;
  rc = transfer_accept(device, scratch, label);
  if (rc) return rc;
  rc = begin(device, scratch);
  if (rc) return rc;
  rc = record_clears(device, color, &value, depth, depth_clear, stencil);
  if (rc) return rc;
  companions_forget(color, depth);
  rc = transfer_submit_wait(device, scratch, kTransferDst, color, depth);
  if (rc) return rc;
  companions_set(color, depth, kTransferDst);
  return ZARN_VK_OK;
}

// Reads the resolved images through one staging buffer and a private host copy. The idle check
// comes first and no snapshot is settled, because the contents are only read. Both images end as
// transfer sources.
int images_readback(VulkanDevice* device, TransferScratch* scratch, GpuImage* color, GpuImage* depth,
                    void* color_out, uint64_t color_size, void* depth_out, uint64_t depth_size) {
  const char* label = "images_readback";
  int rc = enter(device, label);
  if (rc) return rc;
  GpuImage* rc_img = image_resolved(color);
  GpuImage* rd_img = image_resolved(depth);
  if (!color || !readback_images_valid(device, rc_img, rd_img) || !defined_known(rc_img) ||
      (rd_img && !defined_known(rd_img))) {
    return refuse(device, ZARN_VK_NOT_READY, label, "complete initialized known-layout source images required");
  }
  if (!outputs_valid(rc_img, rd_img, color_out, color_size, depth_out, depth_size)) {
    return refuse(device, ZARN_VK_BAD_ARGUMENT, label, "exact disjoint color/depth output spans required");
  }
  const bool stencil = rd_img && rd_img->encoding == IMAGE_ENCODING_DEPTH_STENCIL;
  if (stencil) {
    rc = transfer_rounding_check(device, label);
    if (rc) return rc;
  }
  const uint64_t n = (uint64_t)rc_img->width * rc_img->height;
  // Per pixel, 4 bytes of colour, 4 of depth and 1 of stencil. A 64x32 depth-stencil pair has 2048
  // pixels: depth starts at 8192, stencil at 16384, and the total is 18432.
  const uint64_t size = !rd_img ? 4 * n : stencil ? 9 * n : 8 * n;
  // Results are gathered here and copied out only at the end, so no error can leave the outputs
  // half written. Allocating before transfer_accept means that a shortage of memory leaves the
  // scratch alone.
  unsigned char* candidate = (unsigned char*)malloc((size_t)size);
  if (!candidate) return refuse(device, ZARN_VK_HOST_MEMORY, label, "atomic candidate allocation failed");
  rc = transfer_accept(device, scratch, label);
  if (!rc) rc = staging_open(device, scratch, size, false);
  if (rc) {
    free(candidate);
    return rc;
  }
  rc = begin(device, scratch);
  if (!rc) rc = image_transition(device, rc_img, kTransferSrc, VK_ACCESS_TRANSFER_READ_BIT, 0);
  if (!rc) {
    record_image_to_buffer(device, rc_img, VK_IMAGE_ASPECT_COLOR_BIT, 0, scratch->staging.buffer);
    if (rd_img) rc = image_transition(device, rd_img, kTransferSrc, VK_ACCESS_TRANSFER_READ_BIT, 0);
  }
  if (!rc && rd_img) {
    record_image_to_buffer(device, rd_img, VK_IMAGE_ASPECT_DEPTH_BIT, 4 * n, scratch->staging.buffer);
    if (stencil) record_image_to_buffer(device, rd_img, VK_IMAGE_ASPECT_STENCIL_BIT, 8 * n, scratch->staging.buffer);
  }
  if (!rc) {
    staging_barrier(device, scratch, false);
    rc = transfer_submit_wait(device, scratch, kTransferSrc, rc_img, rd_img);
  }
  if (!rc) rc = zarn_vk_buffer_read(device, &scratch->staging, 0, candidate, size);
  // Comes before the packing, because depth_quantize gives a valid 24-bit value only for depths in
  // 0..1.
  if (!rc && rd_img && !depth_in_range((const float*)(candidate + 4 * n), n)) {
    rc = refuse(device, ZARN_VK_READBACK, label, "actual copied depth nonfinite/outside0..1");
  }
  // Checked again because the wait lies between the first check and the conversion, and the
  // rounding mode could have changed.
  if (!rc && stencil) rc = transfer_rounding_check(device, "images_readback_conversion");
  if (rc) {
    // After a submission any failure makes the layouts unknown, even one found while checking the
    // copied data. Before it nothing has run on the GPU, and the recorded layouts still hold.
    if (scratch->submitted || device->command_state == ZARN_VK_COMMAND_UNCERTAIN) {
      image_layout_forget(rc_img);
      image_layout_forget(rd_img);
    }
    free(candidate);
    return rc;
  }
  publish_readback(candidate, n, stencil, color_out, depth_out);
  free(candidate);
  return ZARN_VK_OK;
}

// Finishes an images_readback whose wait ran out, without copying again: waits if needed,
// publishes the layouts and reads the staging buffer that the scratch kept. It must come before
// any other submission, because attempt and serial are compared with the device's latest.
int images_readback_continue(VulkanDevice* device, TransferScratch* scratch, GpuImage* color,
                             GpuImage* depth, void* color_out, uint64_t color_size, void* depth_out,
                             uint64_t depth_size) {
  const char* label = "readback continuation";
  int rc = device_check_operation(device, label, 0);
  if (rc) return rc;
  GpuImage* rc_img = image_resolved(color);
  GpuImage* rd_img = image_resolved(depth);
  bool ok = color && readback_images_valid(device, rc_img, rd_img) && scratch &&
            scratch_ours(device, scratch) && scratch->exact.kind == TRANSFER_EXACT_NONE && scratch->submitted &&
            scratch->attempt == device->submission_id && scratch->serial == device->submitted_count &&
            outputs_valid(rc_img, rd_img, color_out, color_size, depth_out, depth_size);
  const uint64_t n = ok ? (uint64_t)rc_img->width * rc_img->height : 0;
  // The staging size tells which readback this was: 4 bytes per pixel for colour alone, 9 with
  // depth and stencil. A depth-only readback staged 8 and is refused.
  if (ok) ok = scratch->staging.size == (rd_img ? 9 * n : 4 * n);
  if (!ok) return refuse(device, ZARN_VK_BAD_ARGUMENT, label, "exact original submitted defined transfer/output required");
  if (rd_img) {
    if (rd_img->encoding != IMAGE_ENCODING_DEPTH_STENCIL) {
      return refuse(device, ZARN_VK_UNSUPPORTED, label, "depth-stencil continuation required");
    }
    rc = transfer_rounding_check(device, label);
    if (rc) return rc;
  }
  if (device->command_state == ZARN_VK_COMMAND_PENDING) {
    rc = vk_command_wait(device, ZARN_VK_WAIT_MAX_NS);
    if (rc) return rc;
  }
  // Nothing is read or published until the fence has shown the copy complete; until then the
  // staging bytes may be unfinished.
  if (device->command_state != ZARN_VK_COMMAND_IDLE || device->completed_count < scratch->serial) {
    return refuse(device, ZARN_VK_NOT_READY, label, "normal fence completion absent");
  }
  image_layout_set(rc_img, kTransferSrc);
  image_layout_set(rd_img, kTransferSrc);
  scratch->active = 0;
  memset(&device->failure, 0, sizeof device->failure);
  const uint64_t size = scratch->staging.size;
  unsigned char* candidate = (unsigned char*)malloc((size_t)size);
  // The copy itself is done and its staging buffer remains, so after a failed allocation the same
  // call can be made again.
  if (!candidate) {
    return refuse(device, ZARN_VK_HOST_MEMORY, "readback continuation allocation", "malloc refused; no output publication");
  }
  rc = zarn_vk_buffer_read(device, &scratch->staging, 0, candidate, 4 * n);
  // The second read takes depth and stencil together, 4n + n bytes, into the places where
  // publish_readback expects them.
  if (!rc && rd_img) rc = zarn_vk_buffer_read(device, &scratch->staging, 4 * n, candidate + 4 * n, 5 * n);
  if (!rc && rd_img && !depth_in_range((const float*)(candidate + 4 * n), n)) {
    rc = refuse(device, ZARN_VK_READBACK, label, "actual depth nonfinite/outside0..1");
  }
  if (rc) {
    image_layout_forget(rc_img);
    image_layout_forget(rd_img);
    free(candidate);
    return rc;
  }
  // Any depth image here is a depth-stencil one, since other encodings were refused above, so its
  // presence alone selects the packing.
  publish_readback(candidate, n, rd_img != nullptr, color_out, depth_out);
  free(candidate);
  return ZARN_VK_OK;
}

// Accepts one fixed set of values, and can be called again after a timeout to finish the same
// clear. The colour image must be valid even when the mask leaves it out.
int images_loading_clear(VulkanDevice* device, TransferScratch* scratch, GpuImage* color,
                         GpuImage* depth, uint32_t mask, const uint8_t color_bytes[4],
                         double depth_value, uint32_t stencil) {
  const char* label = "loading clear";
  int rc = device_check_operation(device, label, 0);
  if (rc) return rc;
  const bool ok = image_is_complete(device, color) && color->format == kRgba && color->levels == 1 &&
                  (color->usage & kDst) && depth && depth != color && image_is_complete(device, depth) &&
                  depth->levels == 1 && depth->width == color->width && depth->height == color->height &&
                  (depth->usage & kDst) &&
                  (depth->encoding == IMAGE_ENCODING_DEPTH || depth->encoding == IMAGE_ENCODING_DEPTH_STENCIL) &&
                  color_bytes && (mask == 0xF3 || mask == 3) && depth_value == 1.0 && stencil == 0;
  if (!ok) return refuse(device, ZARN_VK_UNSUPPORTED, label, "exact3/F3 full color/depth1/stencil0 profile required");
  rc = transfer_rounding_check(device, label);
  if (rc) return rc;
  const bool with_color = (mask & 0xF0) != 0;
  // Slot one holds the first image that is cleared: colour with depth second when the mask has
  // upper bits, else depth alone. A resumed call is compared in this same form.
  GpuImage* first = with_color ? color : depth;
  GpuImage* second = with_color ? depth : nullptr;
  // Only an operation still in flight is resumed; a completed one is dropped by the next
  // accept, so every call after completion clears again.
  if (scratch && scratch_ours(device, scratch) && scratch->exact.kind != TRANSFER_EXACT_NONE &&
      scratch->exact.state != TRANSFER_EXACT_COMPLETED) {
    const TransferExact& op = scratch->exact;
    // Resuming only publishes what was recorded earlier, so a call that asks for other images or
    // values must be refused instead of being reported as done.
    if (op.kind != TRANSFER_EXACT_LOADING_CLEAR || op.first != first || op.second != second ||
        op.clear_mask != mask || !same_bytes(op.color, color_bytes) || op.depth != depth_value) {
      return refuse(device, ZARN_VK_BAD_ARGUMENT, "loading clear resume", "different exact operation");
    }
    return transfer_resume(device, scratch, kTransferDst);
  }
  rc = settle_pair(device, color, depth);
  if (rc) return rc;
  rc = transfer_accept(device, scratch, label);
  if (rc) return rc;
  TransferExact& op = scratch->exact;
  // Filled in after transfer_accept, which may zero the scratch, and before the submission, so a
  // clear that times out can be recognised by the next call.
  op.kind = TRANSFER_EXACT_LOADING_CLEAR;
  op.clear_mask = mask;
  op.first = first;
  op.second = second;
  op.color = color_word(color_bytes);
  op.depth = depth_value;
  rc = begin(device, scratch);
  if (rc) return rc;
  const VkClearColorValue value = clear_color(color_bytes);
  rc = record_clears(device, color, with_color ? &value : nullptr, depth, 1.0f, 0);
  if (rc) return rc;
  companions_forget(color, depth);
  rc = transfer_submit_wait(device, scratch, kTransferDst, first, second);
  if (rc) return rc;
  companions_set(color, depth, kTransferDst);
  op.state = TRANSFER_EXACT_COMPLETED;
  return ZARN_VK_OK;
}

// Copies out the bytes of an image that was never written. Vulkan leaves such contents undefined,
// so success means that the transfer ran and says nothing about the values.
int image_undefined_color_transport(VulkanDevice* device, TransferScratch* scratch, GpuImage* image,
                                    void* out, uint64_t size) {
  const char* label = "undefined color transport";
  int rc = device_check_operation(device, label, 0);
  if (rc) return rc;
  GpuImage* target = image_resolved(image);
  if (!image_is_complete(device, image) || !image_is_complete(device, target) || target->format != kRgba ||
      target->levels != 1 || !(target->usage & kSrc) || !out ||
      size != (uint64_t)target->width * target->height * 4 || span_wraps(out, size)) {
    return refuse(device, ZARN_VK_BAD_ARGUMENT, label, "same-core RGBA37/exact owned output required");
  }
  // Tested before the layout, which the first call has already changed. A completed transport also
  // matches here, so repeated calls with the scratch read the staged bytes again without a new
  // copy.
  if (scratch && scratch_ours(device, scratch) && scratch->exact.kind != TRANSFER_EXACT_NONE) {
    const TransferExact& op = scratch->exact;
    if (op.kind != TRANSFER_EXACT_UNDEFINED_TRANSPORT || op.first != target || op.second) {
      return refuse(device, ZARN_VK_BAD_ARGUMENT, label, "different exact operation");
    }
    rc = transfer_resume(device, scratch, kTransferSrc);
    if (rc) return rc;
    return zarn_vk_buffer_read(device, &scratch->staging, 0, out, size);
  }
  if (!target->layout_known || target->layout != VK_IMAGE_LAYOUT_UNDEFINED) {
    return refuse(device, ZARN_VK_UNSUPPORTED, label, "only initial knownUNDEFINED image admitted");
  }
  rc = transfer_accept(device, scratch, label);
  if (rc) return rc;
  scratch->exact.kind = TRANSFER_EXACT_UNDEFINED_TRANSPORT;
  scratch->exact.first = target;
  rc = staging_open(device, scratch, size, false);
  if (rc) return rc;
  rc = begin(device, scratch);
  if (rc) return rc;
  rc = image_transition(device, target, kTransferSrc, VK_ACCESS_TRANSFER_READ_BIT, 0);
  if (rc) return rc;
  record_image_to_buffer(device, target, VK_IMAGE_ASPECT_COLOR_BIT, 0, scratch->staging.buffer);
  staging_barrier(device, scratch, false);
  rc = transfer_submit_wait(device, scratch, kTransferSrc, target, nullptr);
  if (rc) return rc;
  // Marked before the host read, so if that read fails the next call only repeats the read.
  scratch->exact.state = TRANSFER_EXACT_COMPLETED;
  return zarn_vk_buffer_read(device, &scratch->staging, 0, out, size);
}

// Submits a command that sets viewport and scissor and draws nothing. The probe is zeroed first
// and its flags are set step by step, so after a failure they show how far it got.
int viewport_record(VulkanDevice* device, const VkViewport* viewport, const VkRect2D* scissor,
                    ViewportProbe* probe) {
  const char* label = "viewport_record";
  if (probe) memset(probe, 0, sizeof *probe);
  int rc = enter(device, label);
  if (rc) return rc;
  bool ok = viewport && scissor && probe;
  if (ok) {
    const float v[6] = {viewport->x, viewport->y, viewport->width, viewport->height, viewport->minDepth,
                        viewport->maxDepth};
    for (float f : v) ok = ok && isfinite(f);
    // Origin 0,0, whole sizes of 1 to 8192, depth 0 to 1 and a scissor equal to the viewport. The
    // area limit is tighter than the axes: 8192x4096 at 4 bytes is exactly 134217728 and passes,
    // 8192x8192 does not. The product is taken in double to keep it exact.
    ok = ok && v[0] == 0.0f && v[1] == 0.0f && v[2] == floorf(v[2]) && v[3] == floorf(v[3]) && v[2] >= 1.0f &&
         v[2] <= 8192.0f && v[3] >= 1.0f && v[3] <= 8192.0f && (double)v[2] * v[3] * 4 <= 134217728.0 &&
         v[4] == 0.0f && v[5] == 1.0f && scissor->offset.x == 0 && scissor->offset.y == 0 &&
         (float)scissor->extent.width == v[2] && (float)scissor->extent.height == v[3];
  }
  if (!ok) return refuse(device, ZARN_VK_UNSUPPORTED, label, "supported viewport/scissor depth0..1 required");
  const VkPhysicalDeviceLimits& limits = device->properties.limits;
  if ((float)limits.maxViewportDimensions[0] < viewport->width ||
      (float)limits.maxViewportDimensions[1] < viewport->height || limits.viewportBoundsRange[0] > 0.0f ||
      limits.viewportBoundsRange[1] < viewport->width || limits.viewportBoundsRange[1] < viewport->height) {
    return refuse(device, ZARN_VK_BOUND, label, "actual viewport limits refused");
  }
  memset(&device->failure, 0, sizeof device->failure);
  // Marks that the requested values were stored, which happens before recording; only recorded,
  // submitted and completed speak of the command.
  probe->written = 1;
  probe->viewport[0] = viewport->x;
  probe->viewport[1] = viewport->y;
  probe->viewport[2] = viewport->width;
  probe->viewport[3] = viewport->height;
  probe->viewport[4] = viewport->minDepth;
  probe->viewport[5] = viewport->maxDepth;
  probe->scissor_offset[0] = scissor->offset.x;
  probe->scissor_offset[1] = scissor->offset.y;
  probe->scissor_extent[0] = scissor->extent.width;
  probe->scissor_extent[1] = scissor->extent.height;
  rc = vk_command_begin(device);
  if (rc) return rc;
  const VulkanDispatch* vk = vk_dispatch();
  vk->vkCmdSetViewport(device->command_buffer, 0, 1, viewport);
  vk->vkCmdSetScissor(device->command_buffer, 0, 1, scissor);
  probe->recorded = 1;
  rc = vk_command_submit(device, 0, nullptr, nullptr, 0, nullptr);
  if (rc) return rc;
  probe->submitted = 1;
  probe->serial = device->submitted_count;
  rc = vk_command_wait(device, ZARN_VK_WAIT_MAX_NS);
  if (rc) return rc;
  probe->completed = 1;
  return ZARN_VK_OK;
}
