// Transfers, the packet arena and frame capture against raw Vulkan calls and memcpy doing
// the same work on the same device, in one run. On a CPU driver run with
// ZARN_VK_ALLOW_CPU=1. The targets: transfers within 1.25x of raw, arena copies at least
// half of memcpy's throughput with no chunk allocated after the first frame, a captured
// batch with its snapshot within 1.5x of memcpy plus a raw image copy.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "host/runtime/host_thread.h"
#include "tests/support/image_fixtures.h"
#include "vulkan/device/vk_device.h"
#include "vulkan/device/vk_memory.h"
#include "vulkan/images/aa_resources.h"
#include "vulkan/images/frame_capture.h"
#include "vulkan/images/image_transfer.h"
#include "vulkan/images/msaa_broadcast.h"

namespace {

// Both sides of the upload, readback and clear pairs use this size, so one RGBA8 transfer is 1024
// x 1024 x 4 = 4,194,304 bytes.
const uint32_t kSide = 1024;
// One usage set covers every image opened here. Uploads and clears write through TRANSFER_DST,
// readbacks and captures read through TRANSFER_SRC, and the antialiasing and broadcast passes
// sample images and draw into them.
const uint32_t kColorUsage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                             VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;

// All benchmarks share this device with its single command buffer, pool and fence, so each
// submission has to finish before the next one is recorded.
VulkanDevice g_device;

// Opens the device on the first call and keeps the result in a static. Minus one means not tried
// yet, zero means open, and a positive code is remembered as a failure, so later benchmarks skip
// without trying again. The thread is claimed before any Vulkan object is opened.
VulkanDevice* device() {
  static int opened = -1;
  if (opened < 0) {
    host_thread_claim();
    opened = zarn_vk_instance_open(&g_device, 0, nullptr);
    // The device open runs only after the instance open returned zero, so the code that gets
    // reported belongs to the first step that failed.
    if (!opened) opened = zarn_vk_device_open(&g_device, VK_NULL_HANDLE);
    if (opened) fprintf(stderr, "device open failed: %d %s (a CPU driver needs ZARN_VK_ALLOW_CPU=1)\n", opened,
                        g_device.failure.message);
  }
  return opened ? nullptr : &g_device;
}

// Returns zero on success, like image_open. BM_CaptureRaw also calls it inside its timed loop to
// make the image it copies into.
int open_color(VulkanDevice* d, GpuImage* image, uint32_t w, uint32_t h) {
  return image_open(d, image, w, h, 1, VK_FORMAT_R8G8B8A8_UNORM, kColorUsage, VK_IMAGE_ASPECT_COLOR_BIT,
                    IMAGE_ENCODING_COLOR, 1);
}

// An image with its scratch for one benchmark, optionally cleared first, closed at the end
// (a raw benchmark first publishes the layout it left).
struct BenchImage {
  VulkanDevice* d;
  GpuImage image{};
  TransferScratch scratch{};
  BenchImage(VulkanDevice* device) : d(device) {}
  // With cleared set, the image starts with defined contents. BM_ReadbackRaw and BM_CaptureRaw
  // depend on that clear, because their first barrier names TRANSFER_DST_OPTIMAL as the old
  // layout.
  bool open(uint32_t w, uint32_t h, bool cleared) {
    const uint8_t color[4] = {9, 8, 7, 6};
    return open_color(d, &image, w, h) == 0 &&
           (!cleared || images_clear(d, &scratch, &image, nullptr, color, 0, 0) == 0);
  }
  // Runs on the early error returns as well, so both close calls can receive a struct that is
  // still value-initialised or only partly opened.
  ~BenchImage() {
    transfer_close(d, &scratch);
    image_close(d, &image);
  }
};

// The raw side: one host-visible buffer per operation, as the transfers do.
struct RawBuffer {
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  void* mapped = nullptr;
};

// Creates the buffer, picks a memory type, then allocates, binds and maps. The order is fixed,
// because the memory requirements exist only once the buffer does, and mapped is valid only when
// the whole chain returned true.
bool raw_buffer_open(VulkanDevice* d, uint64_t size, VkBufferUsageFlags usage, RawBuffer* b) {
  VkBufferCreateInfo info = {};
  info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  info.size = size;
  info.usage = usage;
  if (vkCreateBuffer(d->device, &info, nullptr, &b->buffer) != VK_SUCCESS) return false;
  VkMemoryRequirements req;
  vkGetBufferMemoryRequirements(d->device, b->buffer, &req);
  // Coherent memory lets the callers use plain memcpy on the mapping without flushing or
  // invalidating ranges.
  const uint32_t want = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  uint32_t type = 0;
  // Takes the first type that the buffer allows and that has both wanted properties. With
  // memoryTypeBits 0b0110, type 0 fails the bit test and type 1 is the first whose flags are
  // looked at. Vulkan guarantees a host-visible, coherent type for such buffers, so the search
  // ends on a match.
  while (type < d->memory_properties.memoryTypeCount &&
         !((req.memoryTypeBits >> type & 1) && (d->memory_properties.memoryTypes[type].propertyFlags & want) == want)) {
    type++;
  }
  VkMemoryAllocateInfo alloc = {};
  alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  // The required size can be larger than the size asked for, so the allocation uses req.size and
  // not the caller's size.
  alloc.allocationSize = req.size;
  alloc.memoryTypeIndex = type;
  return vkAllocateMemory(d->device, &alloc, nullptr, &b->memory) == VK_SUCCESS &&
         vkBindBufferMemory(d->device, b->buffer, b->memory, 0) == VK_SUCCESS &&
         vkMapMemory(d->device, b->memory, 0, VK_WHOLE_SIZE, 0, &b->mapped) == VK_SUCCESS;
}

// Freeing the memory also unmaps it, so there is no separate unmap. The buffer must no longer be
// in use by the queue, which holds because raw_submit waits on the fence before it returns true.
void raw_buffer_close(VulkanDevice* d, RawBuffer* b) {
  vkDestroyBuffer(d->device, b->buffer, nullptr);
  vkFreeMemory(d->device, b->memory, nullptr);
}

// Moves level 0, layer 0 of an image between layouts, with all commands on both sides of the
// dependency. Passing UNDEFINED as the old layout lets the driver drop the contents, so it fits
// only images about to be overwritten. The GpuImage record is not touched, so callers track the
// layout themselves.
void raw_barrier(VkCommandBuffer cb, VkImage image, VkImageLayout from, VkImageLayout to, VkImageAspectFlags aspect) {
  VkImageMemoryBarrier b = {};
  b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
  b.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
  b.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_TRANSFER_READ_BIT;
  b.oldLayout = from;
  b.newLayout = to;
  // Ignored queue families mean the barrier does not transfer ownership between queues.
  b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = image;
  b.subresourceRange = {aspect, 0, 1, 0, 1};
  vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0,
                       nullptr, 1, &b);
}

// Records through fn, submits and waits, all raw.
template <typename Fn>
bool raw_submit(VulkanDevice* d, Fn fn) {
  // fn is called once, during recording, so a layout variable it captures by reference is read
  // before the caller updates it after this function returns. Because the call waits for
  // completion, the caller may then free buffers or read mapped memory.
  VkCommandBufferBeginInfo begin = {};
  begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  VkSubmitInfo submit = {};
  submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &d->command_buffer;
  // Resetting the pool resets the command buffer allocated from it, which is allowed only while
  // that buffer is not pending. The wait at the end of the previous submission provides this.
  if (vkResetCommandPool(d->device, d->command_pool, 0) != VK_SUCCESS ||
      vkBeginCommandBuffer(d->command_buffer, &begin) != VK_SUCCESS) {
    return false;
  }
  fn(d->command_buffer);
  // The fence is reset before the submit. If it were still signalled from the last round, the wait
  // would return at once, while the new work was still running.
  return vkEndCommandBuffer(d->command_buffer) == VK_SUCCESS && vkResetFences(d->device, 1, &d->fence) == VK_SUCCESS &&
         vkQueueSubmit(d->queue, 1, &submit, d->fence) == VK_SUCCESS &&
         vkWaitForFences(d->device, 1, &d->fence, VK_TRUE, ZARN_VK_WAIT_MAX_NS) == VK_SUCCESS;
}

// Times fn once per iteration and stops at the first false. Leaving the loop returns to the
// benchmark, so the code after its run call still executes after a failure.
template <typename Fn>
void run(benchmark::State& state, Fn fn) {
  for (auto _ : state) {
    if (!fn()) {
      state.SkipWithError("call failed");
      break;
    }
  }
}

// The gradient is generated on the first call and then shared. The uploads read its bytes, while
// the readbacks use only its size for their output buffers.
std::vector<uint8_t>& pixels() {
  static std::vector<uint8_t> p = rgba_gradient(kSide, kSide, 0);
  return p;
}

void BM_Upload(benchmark::State& state) {
  VulkanDevice* d = device();
  if (!d) return state.SkipWithError("no device");
  BenchImage image_owner(d);
  if (!image_owner.open(kSide, kSide, false)) return state.SkipWithError("image");
  GpuImage& image = image_owner.image;
  TransferScratch& scratch = image_owner.scratch;
  // The last two values are the total of 4,194,304 bytes and the 4,096 bytes of one row. The cast
  // makes the total a 64-bit product.
  const RgbaLevel level = {pixels().data(), kSide, kSide, (uint64_t)kSide * kSide * 4, kSide * 4};
  run(state, [&] { return upload_rgba_level(d, &scratch, &image, 0, &level) == 0; });
  // The product is formed in 64 bits. At 4 MiB per iteration, 512 iterations already reach
  // 2,147,483,648 bytes, one more than a signed 32-bit integer can hold.
  state.SetBytesProcessed((int64_t)state.iterations() * kSide * kSide * 4);
}
// Most of the work is spent waiting on the fence, which uses little CPU time, so wall-clock time
// is what has to be measured. The arena benchmarks run purely on the CPU and keep the default.
BENCHMARK(BM_Upload)->UseRealTime();

void BM_UploadRaw(benchmark::State& state) {
  VulkanDevice* d = device();
  if (!d) return state.SkipWithError("no device");
  BenchImage image_owner(d);
  if (!image_owner.open(kSide, kSide, false)) return state.SkipWithError("image");
  GpuImage& image = image_owner.image;
  // Holds the layout between iterations, since raw barriers do not update the GpuImage. The first
  // iteration starts from UNDEFINED and later ones from SHADER_READ_ONLY_OPTIMAL.
  VkImageLayout layout = VK_IMAGE_LAYOUT_UNDEFINED;
  run(state, [&] {
    RawBuffer b;
    // The buffer is created and destroyed inside the timed body, so its allocation cost counts on
    // the raw side too.
    if (!raw_buffer_open(d, pixels().size(), VK_BUFFER_USAGE_TRANSFER_SRC_BIT, &b)) return false;
    memcpy(b.mapped, pixels().data(), pixels().size());
    const bool ok = raw_submit(d, [&](VkCommandBuffer cb) {
      raw_barrier(cb, image.image, layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
      // The zero bufferRowLength and bufferImageHeight tell Vulkan that the rows are tightly
      // packed, which matches the single memcpy above.
      VkBufferImageCopy region = {};
      region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
      region.imageExtent = {kSide, kSide, 1};
      vkCmdCopyBufferToImage(cb, b.buffer, image.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
      raw_barrier(cb, image.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                  VK_IMAGE_ASPECT_COLOR_BIT);
    });
    layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    raw_buffer_close(d, &b);
    return ok;
  });
  state.SetBytesProcessed((int64_t)state.iterations() * kSide * kSide * 4);
}
BENCHMARK(BM_UploadRaw)->UseRealTime();

void BM_Readback(benchmark::State& state) {
  VulkanDevice* d = device();
  if (!d) return state.SkipWithError("no device");
  BenchImage image_owner(d);
  // The clear runs before timing starts and gives the readback defined pixels to fetch.
  if (!image_owner.open(kSide, kSide, true)) return state.SkipWithError("image");
  GpuImage& image = image_owner.image;
  TransferScratch& scratch = image_owner.scratch;
  std::vector<uint8_t> out(pixels().size());
  run(state, [&] { return images_readback(d, &scratch, &image, nullptr, out.data(), out.size(), nullptr, 0) == 0; });
  state.SetBytesProcessed((int64_t)state.iterations() * kSide * kSide * 4);
}
BENCHMARK(BM_Readback)->UseRealTime();

void BM_ReadbackRaw(benchmark::State& state) {
  VulkanDevice* d = device();
  if (!d) return state.SkipWithError("no device");
  BenchImage image_owner(d);
  if (!image_owner.open(kSide, kSide, true)) return state.SkipWithError("image");
  GpuImage& image = image_owner.image;
  // This must equal the layout images_clear left behind, because a barrier with the wrong old
  // layout could lose the contents about to be read.
  VkImageLayout layout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
  std::vector<uint8_t> out(pixels().size());
  run(state, [&] {
    RawBuffer b;
    if (!raw_buffer_open(d, out.size(), VK_BUFFER_USAGE_TRANSFER_DST_BIT, &b)) return false;
    const bool ok = raw_submit(d, [&](VkCommandBuffer cb) {
      raw_barrier(cb, image.image, layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
      VkBufferImageCopy region = {};
      region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
      region.imageExtent = {kSide, kSide, 1};
      vkCmdCopyImageToBuffer(cb, image.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, b.buffer, 1, &region);
    });
    // From the second iteration on, the barrier goes from TRANSFER_SRC_OPTIMAL to itself and acts
    // only as a memory dependency.
    layout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    // The transfer reads into a candidate block before it publishes; so does this.
    std::vector<uint8_t> candidate(out.size());
    memcpy(candidate.data(), b.mapped, out.size());
    memcpy(out.data(), candidate.data(), out.size());
    raw_buffer_close(d, &b);
    return ok;
  });
  // The raw barriers bypassed the image's own record, so the final layout is written back before
  // BenchImage closes it.
  image_layout_set(&image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  state.SetBytesProcessed((int64_t)state.iterations() * kSide * kSide * 4);
}
BENCHMARK(BM_ReadbackRaw)->UseRealTime();

void BM_Clear(benchmark::State& state) {
  VulkanDevice* d = device();
  if (!d) return state.SkipWithError("no device");
  BenchImage image_owner(d);
  if (!image_owner.open(kSide, kSide, false)) return state.SkipWithError("image");
  GpuImage& image = image_owner.image;
  TransferScratch& scratch = image_owner.scratch;
  const uint8_t color[4] = {9, 8, 7, 6};
  run(state, [&] { return images_clear(d, &scratch, &image, nullptr, color, 0, 0) == 0; });
}
BENCHMARK(BM_Clear)->UseRealTime();

void BM_ClearRaw(benchmark::State& state) {
  VulkanDevice* d = device();
  if (!d) return state.SkipWithError("no device");
  BenchImage image_owner(d);
  if (!image_owner.open(kSide, kSide, false)) return state.SkipWithError("image");
  GpuImage& image = image_owner.image;
  VkImageLayout layout = VK_IMAGE_LAYOUT_UNDEFINED;
  run(state, [&] {
    const bool ok = raw_submit(d, [&](VkCommandBuffer cb) {
      raw_barrier(cb, image.image, layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
      // The same color as BM_Clear, given as floats. For a UNORM format, 9 / 255 is stored as byte
      // 9, so both benchmarks write identical pixels.
      VkClearColorValue value = {{9 / 255.0f, 8 / 255.0f, 7 / 255.0f, 6 / 255.0f}};
      VkImageSubresourceRange range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
      vkCmdClearColorImage(cb, image.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &value, 1, &range);
    });
    layout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    return ok;
  });
  image_layout_set(&image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
}
BENCHMARK(BM_ClearRaw)->UseRealTime();

// 2,048 packets of mixed kinds as a frame's batch holds them.
struct MixedBatch {
  // Owns the fixtures. The packets list only points into them, and because each fixture is its own
  // heap object, those pointers stay valid while the vectors grow.
  std::vector<PacketFixture*> fixtures;
  std::vector<const DrawPacket*> packets;
  uint64_t bytes = 0;  // what a plain copy of the same data moves
  MixedBatch() {
    // The two tables are read with the same index, so each kind is always paired with its program.
    // With 2,048 packets, each of the eight pairs occurs 256 times.
    const uint32_t kinds[8] = {1, 2, 5, 8, 9, 11, 15, 18};
    const uint32_t programs[8] = {0, 0, 3, 8, 10, 12, 22, 24};
    for (uint32_t i = 0; i < 2048; i++) {
      const uint32_t k = i % 8;
      // The second argument cycles through 4 to 63, and the third is 0 for every third packet and
      // 6 otherwise. For i = 10, k is 2, so the fixture is built from kind 5, 14, 6 and program 3.
      PacketFixture* f = new PacketFixture(kinds[k], 4 + i % 60, i % 3 ? 6 : 0, programs[k]);
      fixtures.push_back(f);
      packets.push_back(&f->packet);
      // This sum has to follow plain_copy term by term, because the output buffers there are sized
      // from it. A new part copied in one place must be counted in the other, including the 32
      // bytes of extra data.
      bytes += sizeof(DrawPacket) + f->vertices.size() + f->block.size() + f->indices.size() * 2 +
               (packet_kind_info(kinds[k])->extra ? 32 : 0);
    }
  }
  ~MixedBatch() {
    for (PacketFixture* f : fixtures) delete f;
  }
};

MixedBatch& batch() {
  // Built on the first call, which each user makes before its timed loop, so building the fixtures
  // is not measured.
  static MixedBatch b;
  return b;
}

// The same bytes a deep copy moves, one memcpy each.
void plain_copy(const MixedBatch& b, uint8_t* at) {
  for (PacketFixture* f : b.fixtures) {
    memcpy(at, &f->packet, sizeof f->packet);
    at += sizeof f->packet;
    memcpy(at, f->vertices.data(), f->vertices.size());
    at += f->vertices.size();
    // An empty vector may return a null data pointer, which memcpy does not accept even for a
    // length of zero. The index copy has the same guard.
    if (!f->block.empty()) memcpy(at, f->block.data(), f->block.size());
    at += f->block.size();
    if (!f->indices.empty()) memcpy(at, f->indices.data(), f->indices.size() * 2);
    at += f->indices.size() * 2;
    if (f->packet.extra) {
      memcpy(at, f->extra, 32);
      at += 32;
    }
  }
}

// Each iteration plays one frame, resetting the arena and then copying all 2,048 packets into it.
// The chunk list is counted after every frame to show whether the arena still grows.
void BM_ArenaCopy(benchmark::State& state) {
  MixedBatch& b = batch();
  PacketArena arena{};
  std::vector<PacketCopy*> slots(b.packets.size());
  uint64_t chunks_after_first = 0, chunks_now = 0;
  bool first = true;
  for (auto _ : state) {
    packet_arena_reset(&arena);
    for (size_t i = 0; i < b.packets.size(); i++) {
      // The slot still holds the pointer from the previous frame, whose arena memory has just been
      // reset, so it is cleared before being handed over again.
      slots[i] = nullptr;
      if (packet_arena_copy(&arena, &slots[i], b.packets[i])) return state.SkipWithError("copy failed");
    }
    benchmark::DoNotOptimize(slots.data());
    chunks_now = 0;
    for (ArenaChunk* c = arena.head; c; c = c->next) chunks_now++;
    // The first frame has to allocate its chunks, so its count is the baseline for the counter
    // below.
    if (first) chunks_after_first = chunks_now;
    first = false;
  }
  // Compares the last frame with the first. Three chunks after both gives 0, while three and then
  // five gives 2.
  state.counters["chunks_added_after_first_frame"] = (double)(chunks_now - chunks_after_first);
  state.SetBytesProcessed((int64_t)(state.iterations() * b.bytes));
  packet_arena_free(&arena);
}
BENCHMARK(BM_ArenaCopy);

void BM_ArenaCopyMemcpy(benchmark::State& state) {
  MixedBatch& b = batch();
  // The vector is zero-filled before timing, so its pages have already been touched when the first
  // copy runs.
  std::vector<uint8_t> out(b.bytes);
  for (auto _ : state) {
    plain_copy(b, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed((int64_t)(state.iterations() * b.bytes));
}
BENCHMARK(BM_ArenaCopyMemcpy);

// One captured batch of 2,048 packets drawing into a 1280 x 960 target, which gets its
// snapshot.
void BM_Capture(benchmark::State& state) {
  VulkanDevice* d = device();
  if (!d) return state.SkipWithError("no device");
  BenchImage target_owner(d);
  if (!target_owner.open(1280, 960, true)) return state.SkipWithError("image");
  GpuImage& target = target_owner.image;
  MixedBatch& b = batch();
  // The whole life of a capture is timed, from create through batch and commit to destroy, so each
  // iteration pays for its own snapshot.
  run(state, [&] {
    FrameCapture* capture = nullptr;
    CaptureStepSpec spec{};
    spec.color = &target;
    bool ok = frame_capture_create(&capture, d) == 0 &&
              frame_capture_add_batch(capture, &spec, b.packets.data(), (uint32_t)b.packets.size()) == 0 &&
              frame_capture_commit(capture, (uint32_t)b.packets.size()) == 0;
    // Destroy runs even when an earlier step failed, provided a capture exists. It stands to the
    // left of the && so that a false ok cannot short-circuit past it.
    if (capture) ok = frame_capture_destroy(&capture) == 0 && ok;
    return ok;
  });
}
BENCHMARK(BM_Capture)->UseRealTime();

void BM_CaptureRaw(benchmark::State& state) {
  VulkanDevice* d = device();
  if (!d) return state.SkipWithError("no device");
  BenchImage target_owner(d);
  if (!target_owner.open(1280, 960, true)) return state.SkipWithError("image");
  GpuImage& target = target_owner.image;
  MixedBatch& b = batch();
  std::vector<uint8_t> out(b.bytes);
  // The layout left by the clear in open. After the first copy the target stays in
  // TRANSFER_SRC_OPTIMAL.
  VkImageLayout layout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
  run(state, [&] {
    plain_copy(b, out.data());
    benchmark::DoNotOptimize(out.data());
    // The copy needs an image to land in, as the snapshot does.
    GpuImage copy{};
    if (open_color(d, &copy, 1280, 960)) return false;
    const bool ok = raw_submit(d, [&](VkCommandBuffer cb) {
      raw_barrier(cb, target.image, layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
      // The copy is a new image in each iteration, so its old layout is always UNDEFINED, unlike
      // the target's, which carries over.
      raw_barrier(cb, copy.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                  VK_IMAGE_ASPECT_COLOR_BIT);
      VkImageCopy region = {};
      region.srcSubresource = region.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
      region.extent = {1280, 960, 1};
      vkCmdCopyImage(cb, target.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, copy.image,
                     VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    });
    layout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    // Closing inside the timed body charges the image's whole lifetime to the raw side, and is
    // possible here because the submission has already been waited for.
    image_close(d, &copy);
    return ok;
  });
  image_layout_set(&target, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
}
BENCHMARK(BM_CaptureRaw)->UseRealTime();

// The antialiasing passes at 1280 x 960 through aa_apply and aa_complete (every iteration
// after the first reuses the built resources, which the benchmark checks), against the
// same passes recorded with raw calls over the same objects. Target: at most 1.2x of raw.
// The broadcast of a 4-sample image of that size against a raw draw of the same modules:
// at most 1.1x.
const uint32_t kAaWidth = 1280, kAaHeight = 960;

struct AaBench {
  VulkanDevice* d;
  BenchImage target;
  AaResources* aa = nullptr;
  AaRect rect = {0, 0, kAaWidth, kAaHeight};
  explicit AaBench(VulkanDevice* device) : d(device), target(device) {}
  // Performs the first application and waits for it, so that building the resources stays outside
  // the timing. Both antialiasing benchmarks then work on the objects this leaves in aa.
  bool open(uint32_t mode) {
    return target.open(kAaWidth, kAaHeight, true) && aa_apply(d, &aa, &target.image, mode, &rect) == 0 &&
           aa_complete(aa, ZARN_VK_WAIT_MAX_NS) == 0;
  }
  ~AaBench() {
    // The destructor body runs before the members are destroyed, so the antialiasing resources are
    // closed while the target image they were applied to still exists.
    if (aa) aa_close(&aa);
  }
};

void BM_AaApply(benchmark::State& state) {
  VulkanDevice* d = device();
  if (!d) return state.SkipWithError("no device");
  AaBench b(d);
  if (!b.open((uint32_t)state.range(0))) return state.SkipWithError("first application");
  // Keeps the resource pointer and first pipeline handle from the untimed application. If either
  // differs after the loop, the timed calls were rebuilding and the result is reported as an
  // error.
  AaResources* built = b.aa;
  const VkPipeline pipeline = b.aa->pipelines[0];
  run(state, [&] {
    return aa_apply(d, &b.aa, &b.target.image, (uint32_t)state.range(0), &b.rect) == 0 &&
           aa_complete(b.aa, ZARN_VK_WAIT_MAX_NS) == 0;
  });
  if (b.aa != built || b.aa->pipelines[0] != pipeline) state.SkipWithError("the reuse path rebuilt");
}
BENCHMARK(BM_AaApply)->Arg(1)->Arg(2)->UseRealTime();

void raw_layout(VkCommandBuffer cb, VkImage image, VkImageLayout from, VkImageLayout to) {
  raw_barrier(cb, image, from, to, VK_IMAGE_ASPECT_COLOR_BIT);
}

void BM_AaApplyRaw(benchmark::State& state) {
  VulkanDevice* d = device();
  if (!d) return state.SkipWithError("no device");
  AaBench b(d);
  if (!b.open((uint32_t)state.range(0))) return state.SkipWithError("first application");
  AaResources* aa = b.aa;
  GpuImage& t = b.target.image;
  // Each iteration starts from this layout and returns the target to it, so the GpuImage record
  // stays correct without an image_layout_set at the end.
  const VkImageLayout stored = (VkImageLayout)t.layout;
  // Mode 2 records three passes and the other mode run here records one.
  const uint32_t passes = aa->mode == 2 ? 3 : 1;
  // The reciprocal size followed by the size, 16 bytes in all. For 1280 x 960 the values are
  // 0.00078125, about 0.00104167, 1280 and 960.
  const float metrics[4] = {1.0f / kAaWidth, 1.0f / kAaHeight, (float)kAaWidth, (float)kAaHeight};
  run(state, [&] {
    return raw_submit(d, [&](VkCommandBuffer cb) {
      raw_layout(cb, t.image, stored, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
      // Pass i uses the framebuffer, pipeline and descriptor set at index i, so the three arrays
      // must stay in step.
      for (uint32_t i = 0; i < passes; ++i) {
        VkClearValue clear = {};
        VkRenderPassBeginInfo begin = {};
        begin.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
        begin.renderPass = aa->render_pass;
        begin.framebuffer = aa->framebuffers[i];
        begin.renderArea = {{0, 0}, {kAaWidth, kAaHeight}};
        begin.clearValueCount = 1;
        begin.pClearValues = &clear;
        vkCmdBeginRenderPass(cb, &begin, VK_SUBPASS_CONTENTS_INLINE);
        vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, aa->pipelines[i]);
        vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, aa->layout, 0, 1, &aa->sets[i], 0, nullptr);
        vkCmdPushConstants(cb, aa->layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof metrics, metrics);
        // No vertex buffer is bound, so the vertex shader has to produce the three corners of the
        // triangle itself.
        vkCmdDraw(cb, 3, 1, 0, 0);
        vkCmdEndRenderPass(cb);
      }
      // The old layout named here has to be the one the render pass leaves the output in.
      raw_layout(cb, aa->output.image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
      // The passes sample the target and draw elsewhere, so the result has to be copied back into
      // it. It therefore changes from shader reading to a copy destination first.
      raw_layout(cb, t.image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
      VkImageCopy copy = {};
      copy.srcSubresource = copy.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
      copy.extent = {kAaWidth, kAaHeight, 1};
      vkCmdCopyImage(cb, aa->output.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, t.image,
                     VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
      raw_layout(cb, t.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, stored);
    });
  });
}
BENCHMARK(BM_AaApplyRaw)->Arg(1)->Arg(2)->UseRealTime();

struct BroadcastBench {
  VulkanDevice* d;
  GpuImage image{};
  MsaaBroadcast* broadcast = nullptr;
  explicit BroadcastBench(VulkanDevice* device) : d(device) {}
  // Fails when the sample mask cannot be read, when bit 4 of it is clear, or when an image or the
  // broadcast cannot be opened. The benchmarks then skip, and the destructor closes whatever was
  // opened.
  bool open() {
    uint32_t mask = 0;
    if (vk_msaa_sample_mask(d, &mask) || !(mask & (1u << 4))) return false;
    if (image_open_with_companion(d, &image, kAaWidth, kAaHeight, 1, VK_FORMAT_R8G8B8A8_UNORM, kColorUsage,
                                  VK_IMAGE_ASPECT_COLOR_BIT, IMAGE_ENCODING_COLOR, 4)) {
      return false;
    }
    image_layout_set(image.companion, VK_IMAGE_LAYOUT_UNDEFINED);
    return msaa_broadcast_open(d, &broadcast, &image) == 0;
  }
  ~BroadcastBench() {
    // The broadcast was opened over the image, so it is closed first.
    if (broadcast) msaa_broadcast_close(&broadcast);
    image_close(d, &image);
  }
};

void BM_Broadcast(benchmark::State& state) {
  VulkanDevice* d = device();
  if (!d) return state.SkipWithError("no device");
  BroadcastBench b(d);
  if (!b.open()) return state.SkipWithError("no 4-sample broadcast");
  run(state, [&] {
    // Zero is VK_IMAGE_LAYOUT_UNDEFINED, used when no layout is known for the companion. It is
    // read anew each iteration, because an earlier one may have changed the record.
    const uint32_t companion = b.image.companion->layout_known ? b.image.companion->layout : 0;
    // The recording has to fall between begin and submit. Each call returns nonzero on failure,
    // and the || chain then stops before the next step.
    if (vk_command_begin(d) || msaa_broadcast_record(b.broadcast, companion) ||
        vk_command_submit(d, 0, nullptr, nullptr, 0, nullptr)) {
      return false;
    }
    // The broadcast is told of the submission before the wait, and of its completion only after
    // the wait succeeded.
    msaa_broadcast_submitted(b.broadcast);
    if (vk_command_wait(d, ZARN_VK_WAIT_MAX_NS)) return false;
    msaa_broadcast_complete(b.broadcast);
    return true;
  });
}
BENCHMARK(BM_Broadcast)->UseRealTime();

void BM_BroadcastRaw(benchmark::State& state) {
  VulkanDevice* d = device();
  if (!d) return state.SkipWithError("no device");
  BroadcastBench b(d);
  if (!b.open()) return state.SkipWithError("no 4-sample broadcast");
  MsaaBroadcast* m = b.broadcast;
  // One variable serves both images, since both start as UNDEFINED and finish each iteration in
  // SHADER_READ_ONLY_OPTIMAL.
  VkImageLayout from = VK_IMAGE_LAYOUT_UNDEFINED;
  run(state, [&] {
    const bool ok = raw_submit(d, [&](VkCommandBuffer cb) {
      raw_layout(cb, b.image.companion->image, from, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
      raw_layout(cb, b.image.image, from, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
      VkRenderPassBeginInfo begin = {};
      begin.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
      begin.renderPass = m->render_pass;
      begin.framebuffer = m->framebuffer;
      begin.renderArea = {{0, 0}, {kAaWidth, kAaHeight}};
      // No clear values are supplied, which is valid only while no attachment of this render pass
      // uses a clear load operation.
      vkCmdBeginRenderPass(cb, &begin, VK_SUBPASS_CONTENTS_INLINE);
      vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, m->pipeline);
      vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, m->layout, 0, 1, &m->set, 0, nullptr);
      vkCmdDraw(cb, 3, 1, 0, 0);
      vkCmdEndRenderPass(cb);
      raw_layout(cb, b.image.image, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    });
    from = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    return ok;
  });
  // Neither image's record saw the raw transitions, so both final layouts are published before the
  // destructor closes them.
  image_layout_set(&b.image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  image_layout_set(b.image.companion, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
}
BENCHMARK(BM_BroadcastRaw)->UseRealTime();

}  // namespace
