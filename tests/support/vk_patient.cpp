#include "tests/support/vk_patient.h"

#include <stdint.h>

#include <atomic>

namespace {

// The tests' deadline for one wait; CTest's own timeout may end the test sooner.
const uint64_t kPatientNs = 240ull * 1000 * 1000 * 1000;

std::atomic<unsigned long> g_extended{0};

// A wait that was given no time is a poll and answers at once, as the caller asked.
VkResult VKAPI_PTR wait_for_fences(VkDevice device, uint32_t count, const VkFence* fences, VkBool32 all,
                                   uint64_t timeout) {
  VkResult r = vk_dispatch_loader()->vkWaitForFences(device, count, fences, all, timeout);
  if (r != VK_TIMEOUT || timeout == 0) return r;
  g_extended++;
  return vk_dispatch_loader()->vkWaitForFences(device, count, fences, all, kPatientNs);
}

VkResult VKAPI_PTR acquire_next_image(VkDevice device, VkSwapchainKHR swapchain, uint64_t timeout,
                                      VkSemaphore semaphore, VkFence fence, uint32_t* index) {
  VkResult r = vk_dispatch_loader()->vkAcquireNextImageKHR(device, swapchain, timeout, semaphore, fence, index);
  if (r != VK_TIMEOUT || timeout == 0) return r;
  g_extended++;
  return vk_dispatch_loader()->vkAcquireNextImageKHR(device, swapchain, kPatientNs, semaphore, fence, index);
}

VulkanDispatch make_table(void) {
  VulkanDispatch table = *vk_dispatch_loader();
  table.vkWaitForFences = wait_for_fences;
  table.vkAcquireNextImageKHR = acquire_next_image;
  return table;
}

}  // namespace

const VulkanDispatch* vk_patient_dispatch(void) {
  static const VulkanDispatch table = make_table();
  return &table;
}

void vk_patient_install(void) {
  if (vk_dispatch() == vk_dispatch_loader()) vk_dispatch_install(vk_patient_dispatch());
}

unsigned long vk_patient_extended_waits(void) { return g_extended.load(); }
