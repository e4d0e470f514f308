// The present attempt against raw Vulkan doing the same work on the same swapchain, in one
// run, at 1280 x 960: an image present (letterboxed, bilinear, with a colour table) and a
// checked pixel present. The target: each within 1.2x of its raw counterpart. Needs an X11
// display (SDL_VIDEODRIVER=x11 and DISPLAY); on a CPU driver run with ZARN_VK_ALLOW_CPU=1.
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "host/runtime/host_thread.h"
#include "vulkan/device/vk_device.h"
#include "vulkan/images/gpu_image.h"
#include "vulkan/images/image_transfer.h"
#include "vulkan/present/present_pass.h"
#include "vulkan/present/swapchain.h"

namespace {

// Times four benchmarks that share one lazily opened Rig: the window, device, presenter, source
// image and test data. The two presenter benchmarks call the presenter directly. The two raw ones
// hand a command-recording lambda to raw_frame, which acquires, submits, presents and waits on the
// same swapchain and queue. The raw image path borrows the pipeline, framebuffer and descriptor
// set of the presenter's current pass, so rig() must complete one image present before any raw
// frame runs. Teardown is registered with atexit, because the rig outlives every single benchmark.
const uint32_t kW = 1280, kH = 960;
const uint32_t kSourceW = 640, kSourceH = 448;
// Centred in the 1280 x 960 output: 40 + 1200 + 40 = 1280 and 30 + 900 + 30 = 960. The 640 x 448
// source is therefore scaled by 1.875 across and about 2.009 down, so the present really has to
// filter.
const PresentRect kRect = {40, 30, 1200, 900};

// State shared by all four benchmarks. Handles start null so that raw_close can tell what was
// created after a partial set-up.
struct Rig {
  VulkanDevice device{};
  SDL_Window* window = nullptr;
  SwapchainPresenter* presenter = nullptr;
  GpuImage source{};
  TransferScratch scratch{};
  // Both hold one 1280 x 960 frame at 4 bytes a pixel. pixels is the input of the pixel presents,
  // readback receives what came back from the swapchain image.
  std::vector<uint8_t> pixels, readback;
  uint8_t table[SWAPCHAIN_TABLE_BYTES];
  // The raw side's own synchronisation and command buffer.
  VkCommandPool pool = VK_NULL_HANDLE;
  VkCommandBuffer cb = VK_NULL_HANDLE;
  VkFence acquire_fence = VK_NULL_HANDLE, submit_fence = VK_NULL_HANDLE;
  // Indexed by swapchain image, not by frame; only the first image_count entries are created.
  VkSemaphore semaphores[SWAPCHAIN_MAX_IMAGES] = {};
  // Index 0 is the upload buffer and index 1 the readback buffer; memories and mapped use the same
  // indices.
  VkBuffer buffers[2] = {};
  VkDeviceMemory memories[2] = {};
  void* mapped[2] = {};
};

// Creates buffer i with its own host-visible memory and maps it. On failure it returns at once and
// leaves what it has made in the rig, where raw_close finds it.
bool raw_buffer(Rig* r, int i, uint64_t size, VkBufferUsageFlags usage) {
  VkDevice dev = r->device.device;
  VkBufferCreateInfo info = {};
  info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  info.size = size;
  info.usage = usage;
  if (vkCreateBuffer(dev, &info, nullptr, &r->buffers[i]) != VK_SUCCESS) return false;
  VkMemoryRequirements req;
  vkGetBufferMemoryRequirements(dev, r->buffers[i], &req);
  VkPhysicalDeviceMemoryProperties props;
  vkGetPhysicalDeviceMemoryProperties(r->device.physical_device, &props);
  // Coherent memory is required because the benchmarks write and read the mappings without any
  // flush or invalidate call.
  const uint32_t want = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  uint32_t type = UINT32_MAX;
  for (uint32_t t = 0; t < props.memoryTypeCount && type == UINT32_MAX; t++) {
    // Bit t of memoryTypeBits says whether the buffer may live in memory type t. The first type
    // that is allowed and has both properties wins, since setting type also ends the loop.
    if ((req.memoryTypeBits & (1u << t)) && (props.memoryTypes[t].propertyFlags & want) == want) type = t;
  }
  if (type == UINT32_MAX) return false;
  VkMemoryAllocateInfo alloc = {};
  alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  alloc.allocationSize = req.size;
  alloc.memoryTypeIndex = type;
  if (vkAllocateMemory(dev, &alloc, nullptr, &r->memories[i]) != VK_SUCCESS) return false;
  if (vkBindBufferMemory(dev, r->buffers[i], r->memories[i], 0) != VK_SUCCESS) return false;
  // The mapping stays in place for the life of the rig; freeing the memory in raw_close also ends
  // it.
  return vkMapMemory(dev, r->memories[i], 0, VK_WHOLE_SIZE, 0, &r->mapped[i]) == VK_SUCCESS;
}

// Needs an open presenter, since its image_count decides how many semaphores are made. A false
// return may leave some objects created; rig() registers the clean-up in that case too.
bool raw_open(Rig* r) {
  VkDevice dev = r->device.device;
  VkCommandPoolCreateInfo pool = {};
  pool.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
  // raw_frame resets and records the one command buffer again each frame, which needs this flag.
  pool.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pool.queueFamilyIndex = r->device.queue_family;
  if (vkCreateCommandPool(dev, &pool, nullptr, &r->pool) != VK_SUCCESS) return false;
  VkCommandBufferAllocateInfo alloc = {};
  alloc.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  alloc.commandPool = r->pool;
  alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  alloc.commandBufferCount = 1;
  if (vkAllocateCommandBuffers(dev, &alloc, &r->cb) != VK_SUCCESS) return false;
  VkFenceCreateInfo fence = {};
  // No signalled flag: both fences must start unsignalled, because raw_frame passes them to an
  // acquire and a submit before it resets them.
  fence.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
  if (vkCreateFence(dev, &fence, nullptr, &r->acquire_fence) != VK_SUCCESS) return false;
  if (vkCreateFence(dev, &fence, nullptr, &r->submit_fence) != VK_SUCCESS) return false;
  VkSemaphoreCreateInfo sem = {};
  sem.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
  for (uint32_t i = 0; i < r->presenter->image_count; i++) {
    if (vkCreateSemaphore(dev, &sem, nullptr, &r->semaphores[i]) != VK_SUCCESS) return false;
  }
  // 1280 * 960 * 4 = 4,915,200 bytes, one tightly packed frame, the same size as pixels.
  const uint64_t bytes = (uint64_t)kW * kH * 4;
  return raw_buffer(r, 0, bytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT) &&
         raw_buffer(r, 1, bytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
}

// Works on a partly opened raw side, as each handle is checked before it is destroyed. The command
// buffer has no call of its own because destroying its pool frees it.
void raw_close(Rig* r) {
  VkDevice dev = r->device.device;
  // Nothing below may be destroyed while submitted work still uses it.
  vkQueueWaitIdle(r->device.queue);
  for (int i = 0; i < 2; i++) {
    if (r->buffers[i]) vkDestroyBuffer(dev, r->buffers[i], nullptr);
    if (r->memories[i]) vkFreeMemory(dev, r->memories[i], nullptr);
  }
  for (VkSemaphore s : r->semaphores) {
    if (s) vkDestroySemaphore(dev, s, nullptr);
  }
  if (r->acquire_fence) vkDestroyFence(dev, r->acquire_fence, nullptr);
  if (r->submit_fence) vkDestroyFence(dev, r->submit_fence, nullptr);
  if (r->pool) vkDestroyCommandPool(dev, r->pool, nullptr);
}

// Everything closes in order at exit: the raw side, the source, the presenter, the device.
Rig* g_rig = nullptr;
// atexit accepts only a function without arguments, so the rig is reached through g_rig. The
// device is closed before the instance it came from, and the window goes last, after the presenter
// built on it.
void rig_close() {
  Rig* r = g_rig;
  raw_close(r);
  transfer_close(&r->device, &r->scratch);
  image_close(&r->device, &r->source);
  if (swapchain_presenter_destroy(&r->presenter)) fprintf(stderr, "presenter destroy failed\n");
  vk_device_close(&r->device);
  vk_instance_close(&r->device);
  SDL_DestroyWindow(r->window);
}

// Opens the rig on the first call and returns the same pointer afterwards. The library may call a
// benchmark function several times while it settles the iteration count, so set-up must not
// repeat. A failed attempt is remembered as well: later calls return null at once and each
// benchmark skips itself.
Rig* rig() {
  static Rig* opened = nullptr;
  static bool tried = false;
  if (tried) return opened;
  tried = true;
  host_thread_claim();
  static Rig r;
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    fprintf(stderr, "no video: %s (an X11 display is needed)\n", SDL_GetError());
    return nullptr;
  }
  r.window = SDL_CreateWindow("zarn-bench", 0, 0, (int)kW, (int)kH, SDL_WINDOW_VULKAN | SDL_WINDOW_HIDDEN);
  if (!r.window) {
    fprintf(stderr, "no window: %s\n", SDL_GetError());
    return nullptr;
  }
  int rc = swapchain_presenter_create_fifo(&r.presenter, &r.device, r.window, kW, kH);
  if (rc) {
    // Creation can fail with no presenter to ask, in which case the cause is read from the device.
    fprintf(stderr, "presenter create failed: %d %s (a CPU driver needs ZARN_VK_ALLOW_CPU=1)\n", rc,
            r.presenter ? r.presenter->first_cause.message : r.device.failure.message);
    return nullptr;
  }
  // FIFO on a hidden window under a virtual server does not wait for a vertical blank;
  // immediate would be fairer on real hardware, where both sides use the same mode anyway.
  r.pixels.resize((size_t)kW * kH * 4);
  r.readback.resize(r.pixels.size());
  // A row is 5120 bytes, a multiple of 256, so i * 7 alone would make all rows identical. The
  // shifted term changes that: row 0 starts with 0, while row 1 starts at i = 5120 with 0 + 1 = 1.
  // A readback displaced by some rows can then show up in the comparison.
  for (size_t i = 0; i < r.pixels.size(); i++) r.pixels[i] = (uint8_t)(i * 7 + (i >> 12));
  // A falling ramp that restarts every 256 bytes: entry 0 is 255, entry 255 is 0, entry 256 is 255
  // again.
  for (uint32_t i = 0; i < SWAPCHAIN_TABLE_BYTES; i++) r.table[i] = (uint8_t)(255 - i % 256);
  std::vector<uint8_t> src((size_t)kSourceW * kSourceH * 4);
  for (size_t i = 0; i < src.size(); i++) src[i] = (uint8_t)(i * 13 + (i >> 10));
  rc = image_open(&r.device, &r.source, kSourceW, kSourceH, 1, VK_FORMAT_R8G8B8A8_UNORM,
                  VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                  VK_IMAGE_ASPECT_COLOR_BIT, IMAGE_ENCODING_COLOR, 1);
  // Each step runs only while rc is still 0, so the message below reports the first failure.
  if (!rc) rc = initial_color(&r.device, &r.scratch, &r.source, src.data(), src.size());
  // One image present opens the pass the raw side borrows its pipeline from.
  PresentStatus status;
  if (!rc) rc = swapchain_present_image(r.presenter, &r.source, &kRect, 2, r.table, 1, &status);
  // BM_RawImagePresent dereferences current_pass without a check of its own, so a rig without one
  // is refused here.
  if (rc || !r.presenter->current_pass) {
    fprintf(stderr, "first present failed: %d %s\n", rc, r.presenter->first_cause.message);
    return nullptr;
  }
  const bool raw = raw_open(&r);
  // Registered before the raw result is looked at, so that a half-finished raw side is still torn
  // down at exit.
  g_rig = &r;
  atexit(rig_close);
  if (!raw) {
    fprintf(stderr, "raw set-up failed\n");
    return nullptr;
  }
  opened = &r;
  return opened;
}

// Records a layout change for the single mip level and layer of a colour image. Passing UNDEFINED
// as the old layout lets the driver drop the previous contents, so use it only where the image is
// about to be overwritten.
void barrier(VkCommandBuffer cb, VkImage image, VkImageLayout from, VkImageLayout to, VkPipelineStageFlags src_stage,
             VkPipelineStageFlags dst_stage, VkAccessFlags src_access, VkAccessFlags dst_access) {
  VkImageMemoryBarrier b = {};
  b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
  b.srcAccessMask = src_access;
  b.dstAccessMask = dst_access;
  b.oldLayout = from;
  b.newLayout = to;
  b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = image;
  b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vkCmdPipelineBarrier(cb, src_stage, dst_stage, 0, 0, nullptr, 0, nullptr, 1, &b);
}

// Acquire with a fence, record through `record`, submit, present and wait: one raw frame.
template <typename Record>
bool raw_frame(Rig* r, Record record) {
  VkDevice dev = r->device.device;
  SwapchainPresenter* p = r->presenter;
  uint32_t index = 0;
  // Only negative results are errors; VK_SUBOPTIMAL_KHR is positive and the image is still usable.
  // Waiting on the fence here means the submit needs no wait semaphore.
  if (vkAcquireNextImageKHR(dev, p->swapchain, UINT64_MAX, VK_NULL_HANDLE, r->acquire_fence, &index) < 0) return false;
  vkWaitForFences(dev, 1, &r->acquire_fence, VK_TRUE, UINT64_MAX);
  vkResetFences(dev, 1, &r->acquire_fence);
  vkResetCommandBuffer(r->cb, 0);
  VkCommandBufferBeginInfo begin = {};
  begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(r->cb, &begin);
  record(p->images[index]);
  vkEndCommandBuffer(r->cb);
  VkSubmitInfo submit = {};
  submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &r->cb;
  submit.signalSemaphoreCount = 1;
  // The semaphore belongs to the acquired image. Getting the same image back from an acquire
  // implies its earlier present is done with the semaphore, which a per-frame choice would not
  // guarantee.
  submit.pSignalSemaphores = &r->semaphores[index];
  if (vkQueueSubmit(r->device.queue, 1, &submit, r->submit_fence) != VK_SUCCESS) return false;
  VkPresentInfoKHR present = {};
  present.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
  present.waitSemaphoreCount = 1;
  present.pWaitSemaphores = &r->semaphores[index];
  present.swapchainCount = 1;
  present.pSwapchains = &p->swapchain;
  present.pImageIndices = &index;
  const VkResult presented = vkQueuePresentKHR(r->device.queue, &present);
  // Waited for and reset even when the present failed, before the result is returned. On return
  // the command buffer can be recorded again and the readback copy has completed.
  vkWaitForFences(dev, 1, &r->submit_fence, VK_TRUE, UINT64_MAX);
  vkResetFences(dev, 1, &r->submit_fence);
  return presented >= 0;
}

void BM_ImagePresent(benchmark::State& state) {
  Rig* r = rig();
  if (!r) return state.SkipWithError("no presenter");
  PresentStatus status;
  for (auto _ : state) {
    if (swapchain_present_image(r->presenter, &r->source, &kRect, 2, r->table, 1, &status)) {
      return state.SkipWithError(r->presenter->first_cause.message);
    }
  }
}
BENCHMARK(BM_ImagePresent)->Unit(benchmark::kMillisecond);

// The same commands on the pass's own pipeline, target and descriptor set (the table is
// unchanged, so neither side uploads it).
void BM_RawImagePresent(benchmark::State& state) {
  Rig* r = rig();
  if (!r) return state.SkipWithError("no presenter");
  PresentPass* pass = r->presenter->current_pass;
  GpuImage* src = &r->source;
  // Read once, outside the loop. This stays correct because each raw frame puts the source back in
  // this layout, which also keeps the layout recorded in the GpuImage true for the presenter.
  const VkImageLayout layout = (VkImageLayout)src->layout;
  for (auto _ : state) {
    bool ok = raw_frame(r, [&](VkImage swap) {
      VkCommandBuffer cb = r->cb;
      barrier(cb, src->image, layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
              VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_MEMORY_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT);
      // The old copy is discarded, and no earlier stage is waited for because raw_frame lets each
      // frame finish before the next begins.
      barrier(cb, pass->copy.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
              VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, VK_ACCESS_TRANSFER_WRITE_BIT);
      VkImageCopy copy = {};
      copy.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
      copy.dstSubresource = copy.srcSubresource;
      copy.extent = {kSourceW, kSourceH, 1};
      vkCmdCopyImage(cb, src->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, pass->copy.image,
                     VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
      // The fragment shader samples the copy, so the transfer write must be finished and visible
      // before the draw.
      barrier(cb, pass->copy.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
              VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
              VK_ACCESS_SHADER_READ_BIT);
      // With the source already in the transfer layout there is nothing to restore.
      if (layout != VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL) {
        barrier(cb, src->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, layout, VK_PIPELINE_STAGE_TRANSFER_BIT,
                VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_ACCESS_TRANSFER_READ_BIT,
                VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT);
      }
      VkRenderPassBeginInfo begin = {};
      begin.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
      begin.renderPass = pass->render_pass;
      begin.framebuffer = pass->framebuffer;
      begin.renderArea = {{0, 0}, {kW, kH}};
      vkCmdBeginRenderPass(cb, &begin, VK_SUBPASS_CONTENTS_INLINE);
      vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pass->pipeline);
      vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pass->layout, 0, 1, &pass->set, 0, nullptr);
      // The rectangle, source size and the values 2 and 1 mirror the arguments BM_ImagePresent
      // passes; change both together or the two sides stop doing the same work.
      PresentGeometry geometry = {{kRect.x, kRect.y, kRect.width, kRect.height},
                                  {(int32_t)kSourceW, (int32_t)kSourceH},
                                  1,
                                  present_opaque_flags(2, 1)};
      vkCmdPushConstants(cb, pass->layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof geometry, &geometry);
      // One triangle, with no vertex buffer bound.
      vkCmdDraw(cb, 3, 1, 0, 0);
      vkCmdEndRenderPass(cb);
      barrier(cb, swap, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
              VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, VK_ACCESS_TRANSFER_WRITE_BIT);
      VkImageBlit blit = {};
      blit.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
      blit.dstSubresource = blit.srcSubresource;
      // Both regions are the full 1280 x 960 from a zero first offset, so nothing is scaled. A
      // blit, unlike an image copy, converts between formats, so channel order stays right on a
      // BGRA surface.
      blit.srcOffsets[1] = {(int32_t)kW, (int32_t)kH, 1};
      blit.dstOffsets[1] = blit.srcOffsets[1];
      // No barrier moves the target here: this relies on the render pass leaving it in the
      // transfer source layout.
      vkCmdBlitImage(cb, pass->target.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, swap,
                     VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &blit, VK_FILTER_NEAREST);
      barrier(cb, swap, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
              VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, VK_ACCESS_TRANSFER_WRITE_BIT, 0);
    });
    if (!ok) return state.SkipWithError("raw frame failed");
  }
}
BENCHMARK(BM_RawImagePresent)->Unit(benchmark::kMillisecond);

void BM_CheckedPixelPresent(benchmark::State& state) {
  Rig* r = rig();
  if (!r) return state.SkipWithError("no presenter");
  PresentStatus status;
  for (auto _ : state) {
    if (swapchain_present_pixels_checked(r->presenter, r->pixels.data(), r->pixels.size(), r->readback.data(),
                                         &status)) {
      return state.SkipWithError(r->presenter->first_cause.message);
    }
  }
}
BENCHMARK(BM_CheckedPixelPresent)->Unit(benchmark::kMillisecond);

// Upload into the swapchain image (channels swapped for a B8G8R8A8 surface, as the
// presenter's transport does), read it back as RGBA and compare with the input.
void BM_RawCheckedPixelPresent(benchmark::State& state) {
  Rig* r = rig();
  if (!r) return state.SkipWithError("no presenter");
  const bool swap_channels = r->presenter->surface_format == VK_FORMAT_B8G8R8A8_UNORM;
  const size_t bytes = r->pixels.size();
  uint8_t* up = (uint8_t*)r->mapped[0];
  const uint8_t* down = (const uint8_t*)r->mapped[1];
  for (auto _ : state) {
    const uint8_t* px = r->pixels.data();
    if (swap_channels) {
      for (size_t i = 0; i < bytes; i += 4) {
        // For example the RGBA pixel 10 20 30 40 is stored as 30 20 10 40.
        up[i] = px[i + 2];
        up[i + 1] = px[i + 1];
        up[i + 2] = px[i];
        up[i + 3] = px[i + 3];
      }
    } else {
      memcpy(up, px, bytes);
    }
    bool ok = raw_frame(r, [&](VkImage swap) {
      VkCommandBuffer cb = r->cb;
      barrier(cb, swap, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
              VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, VK_ACCESS_TRANSFER_WRITE_BIT);
      // Row length and image height stay 0, meaning tightly packed rows. The same region serves
      // both copies, as it describes the buffer and image sides without a direction.
      VkBufferImageCopy region = {};
      region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
      region.imageExtent = {kW, kH, 1};
      vkCmdCopyBufferToImage(cb, r->buffers[0], swap, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
      // Orders the readback after the upload; without it the second copy could read the image
      // before the new pixels land.
      barrier(cb, swap, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
              VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
              VK_ACCESS_TRANSFER_READ_BIT);
      vkCmdCopyImageToBuffer(cb, swap, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, r->buffers[1], 1, &region);
      barrier(cb, swap, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
              VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, VK_ACCESS_TRANSFER_READ_BIT, 0);
    });
    if (!ok) return state.SkipWithError("raw frame failed");
    // The caller gets RGBA back, compared with what it gave.
    uint8_t* back = r->readback.data();
    // raw_frame has already waited for its submit fence, so the copy into this buffer is over.
    memcpy(back, down, bytes);
    if (swap_channels) {
      for (size_t i = 0; i < bytes; i += 4) {
        const uint8_t t = back[i];
        back[i] = back[i + 2];
        back[i + 2] = t;
      }
    }
    // Compares all four channels. The copy, swap and comparison are deliberately inside the timed
    // loop, being part of a checked present.
    if (memcmp(back, px, bytes) != 0) return state.SkipWithError("raw readback differs");
  }
}
BENCHMARK(BM_RawCheckedPixelPresent)->Unit(benchmark::kMillisecond);

}  // namespace
