// The presenter's steps shared between its lifecycle and the present attempt.
#pragma once

#include "vulkan/present/swapchain.h"

int swapchain_drawable_check(SwapchainPresenter* p);
int swapchain_semaphore_ensure(SwapchainPresenter* p, uint32_t index);
void swapchain_clear_current(SwapchainPresenter* p);
void swapchain_attempt_reset(SwapchainPresenter* p);
int swapchain_cleanup_fence_wait(SwapchainPresenter* p, VkFence fence, uint32_t phase, const char* label);

int swapchain_command_begin(SwapchainPresenter* p);
int swapchain_command_submit(SwapchainPresenter* p, VkSemaphore signal);
int swapchain_command_retire(SwapchainPresenter* p, int cleanup);
int swapchain_command_release(SwapchainPresenter* p);
int swapchain_command_cleanup(SwapchainPresenter* p);
int swapchain_acquire_wait(SwapchainPresenter* p);
int swapchain_present_wait(SwapchainPresenter* p);
// Closes the next and the current present pass.
int swapchain_passes_close(SwapchainPresenter* p);

// One colour barrier over level 0, layer 0, without a queue family transfer.
void present_image_barrier(VkCommandBuffer cb, VkImage image, VkImageLayout old_layout, VkImageLayout new_layout,
                           VkPipelineStageFlags src_stages, VkPipelineStageFlags dst_stages, VkAccessFlags src_access,
                           VkAccessFlags dst_access);
