// The guarded command stream and buffers against the same raw Vulkan calls on the same
// device, in one run. On a CPU driver run with ZARN_VK_ALLOW_CPU=1.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "host/runtime/host_thread.h"
#include "vulkan/device/vk_device.h"
#include "vulkan/device/vk_memory.h"

namespace {

// Times an empty submission and a 64 KiB buffer round trip twice each, through the guarded device
// functions and through plain Vulkan calls. Both versions use the same VulkanDevice, opened once
// by device(), and the raw submission even borrows its command pool, command buffer and fence.
// timed() runs the given callable, keeps one sample per iteration and hands the samples to
// percentiles(), so a rare slow call shows up beside the library's mean.
VulkanDevice g_device;

VulkanDevice* device() {
  // -1 means not tried yet. After the first call the code stays, so a positive failure code makes
  // the other benchmarks skip without opening the device again.
  static int opened = -1;
  if (opened < 0) {
    host_thread_claim();
    opened = zarn_vk_instance_open(&g_device, 0, nullptr);
    if (!opened) opened = zarn_vk_device_open(&g_device, VK_NULL_HANDLE);
    if (opened) fprintf(stderr, "device open failed: %d %s (a CPU driver needs ZARN_VK_ALLOW_CPU=1)\n",
                        opened, g_device.failure.message);
  }
  return opened ? nullptr : &g_device;
}

// p50 and p99 of the per-iteration times, as counters.
void percentiles(benchmark::State& state, std::vector<double>& ns) {
  // No samples exist when the very first call failed, and the indexing below needs at least one.
  if (ns.empty()) return;
  std::sort(ns.begin(), ns.end());
  state.counters["p50_ns"] = ns[ns.size() / 2];
  // With 200 samples the p50 is entry 100 and the p99 entry 198 of the sorted times; with a single
  // sample both are entry 0. The samples are sorted in place, so their original order is lost.
  state.counters["p99_ns"] = ns[std::min(ns.size() - 1, ns.size() * 99 / 100)];
}

// fn does one complete operation and returns false on failure, which ends the run. Samples taken
// before the failure are still reported. Growing the vector falls outside the sampled interval but
// inside the library's own loop time.
template <typename Fn>
void timed(benchmark::State& state, Fn fn) {
  std::vector<double> ns;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (!fn()) {
      state.SkipWithError("call failed");
      break;
    }
    ns.push_back((double)std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::steady_clock::now() - start).count());
  }
  percentiles(state, ns);
}

void BM_CommandEmpty(benchmark::State& state) {
  VulkanDevice* d = device();
  if (!d) return state.SkipWithError("no device");
  // The setting is written to the shared device and remains there after this benchmark returns.
  d->spin_us = (uint32_t)state.range(0);
  timed(state, [&] {
    return vk_command_begin(d) == 0 && vk_command_submit(d, 0, nullptr, nullptr, 0, nullptr) == 0 &&
           vk_command_wait(d, ZARN_VK_WAIT_MAX_NS) == 0;
  });
}
BENCHMARK(BM_CommandEmpty)->Arg(0)->Arg(350)->UseRealTime();

void BM_CommandEmptyRaw(benchmark::State& state) {
  VulkanDevice* d = device();
  if (!d) return state.SkipWithError("no device");
  VkCommandBufferBeginInfo begin = {};
  begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  VkSubmitInfo submit = {};
  submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &d->command_buffer;
  timed(state, [&] {
    // Vulkan forbids resetting a pool whose command buffer is still pending, and the fence wait
    // that ends each round guarantees that it is not. The fence must also be unsignalled when it
    // is submitted, hence the reset just before vkQueueSubmit.
    return vkResetCommandPool(d->device, d->command_pool, 0) == VK_SUCCESS &&
           vkBeginCommandBuffer(d->command_buffer, &begin) == VK_SUCCESS &&
           vkEndCommandBuffer(d->command_buffer) == VK_SUCCESS &&
           vkResetFences(d->device, 1, &d->fence) == VK_SUCCESS &&
           vkQueueSubmit(d->queue, 1, &submit, d->fence) == VK_SUCCESS &&
           vkWaitForFences(d->device, 1, &d->fence, VK_TRUE, ZARN_VK_WAIT_MAX_NS) == VK_SUCCESS;
  });
}
BENCHMARK(BM_CommandEmptyRaw)->UseRealTime();

unsigned char g_bytes[65536];

void BM_Buffer64K(benchmark::State& state) {
  VulkanDevice* d = device();
  if (!d) return state.SkipWithError("no device");
  timed(state, [&] {
    // A fresh buffer for each call, so the sample covers creation, the 65,536-byte write and
    // destruction together, just as the raw version does.
    VulkanBuffer b{};
    return zarn_vk_buffer_open(d, &b, sizeof g_bytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                               VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) == 0 &&
           zarn_vk_buffer_write(d, &b, 0, g_bytes, sizeof g_bytes) == 0 && zarn_vk_buffer_close(d, &b) == 0;
  });
}
BENCHMARK(BM_Buffer64K)->UseRealTime();

void BM_Buffer64KRaw(benchmark::State& state) {
  VulkanDevice* d = device();
  if (!d) return state.SkipWithError("no device");
  timed(state, [&] {
    VkBufferCreateInfo info = {};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    info.size = sizeof g_bytes;
    info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    VkBuffer buffer;
    if (vkCreateBuffer(d->device, &info, nullptr, &buffer) != VK_SUCCESS) return false;
    VkMemoryRequirements req;
    vkGetBufferMemoryRequirements(d->device, buffer, &req);
    uint32_t type = 0;
    const uint32_t want = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    // Takes the first memory type that the buffer permits and that has both wanted properties. If
    // the permitted bits are 110 in binary and of types 1 and 2 only type 2 is visible and
    // coherent, the search passes 0 and 1 and stops at 2.
    while (type < d->memory_properties.memoryTypeCount &&
           !((req.memoryTypeBits >> type & 1) && (d->memory_properties.memoryTypes[type].propertyFlags & want) == want)) {
      type++;
    }
    VkMemoryAllocateInfo alloc = {};
    alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    alloc.allocationSize = req.size;
    alloc.memoryTypeIndex = type;
    VkDeviceMemory memory;
    if (vkAllocateMemory(d->device, &alloc, nullptr, &memory) != VK_SUCCESS) return false;
    vkBindBufferMemory(d->device, buffer, memory, 0);
    void* mapped;
    vkMapMemory(d->device, memory, 0, VK_WHOLE_SIZE, 0, &mapped);
    // The memory is host-coherent, so the copy needs no explicit flush before it is unmapped.
    memcpy(mapped, g_bytes, sizeof g_bytes);
    vkUnmapMemory(d->device, memory);
    // The buffer goes before the memory bound to it, the reverse of the order in which they were
    // made.
    vkDestroyBuffer(d->device, buffer, nullptr);
    vkFreeMemory(d->device, memory, nullptr);
    return true;
  });
}
BENCHMARK(BM_Buffer64KRaw)->UseRealTime();

}  // namespace
