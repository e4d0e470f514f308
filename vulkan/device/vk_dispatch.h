// Every Vulkan call of the renderer goes through this table, so a test can stand between
// the renderer and the loader (inject results, count calls, fake what the loader reports).
#pragma once

#include <vulkan/vulkan.h>

#define ZARN_VK_DISPATCH_CALLS(X)                  \
  X(vkEnumerateInstanceVersion)                    \
  X(vkEnumerateInstanceExtensionProperties)        \
  X(vkCreateInstance)                              \
  X(vkDestroyInstance)                             \
  X(vkEnumeratePhysicalDevices)                    \
  X(vkGetPhysicalDeviceProperties)                 \
  X(vkGetPhysicalDeviceProperties2)                \
  X(vkGetPhysicalDeviceQueueFamilyProperties)      \
  X(vkGetPhysicalDeviceSurfaceSupportKHR)          \
  X(vkEnumerateDeviceExtensionProperties)          \
  X(vkGetPhysicalDeviceFeatures)                   \
  X(vkGetPhysicalDeviceFeatures2)                  \
  X(vkGetPhysicalDeviceMemoryProperties)           \
  X(vkGetPhysicalDeviceFormatProperties)           \
  X(vkGetPhysicalDeviceImageFormatProperties)      \
  X(vkCreateDevice)                                \
  X(vkDestroyDevice)                               \
  X(vkGetDeviceProcAddr)                           \
  X(vkGetDeviceQueue)                              \
  X(vkCreateCommandPool)                           \
  X(vkDestroyCommandPool)                          \
  X(vkResetCommandPool)                            \
  X(vkAllocateCommandBuffers)                      \
  X(vkBeginCommandBuffer)                          \
  X(vkEndCommandBuffer)                            \
  X(vkCreateFence)                                 \
  X(vkDestroyFence)                                \
  X(vkResetFences)                                 \
  X(vkWaitForFences)                               \
  X(vkQueueSubmit)                                 \
  X(vkCreateBuffer)                                \
  X(vkDestroyBuffer)                               \
  X(vkGetBufferMemoryRequirements)                 \
  X(vkAllocateMemory)                              \
  X(vkFreeMemory)                                  \
  X(vkBindBufferMemory)                            \
  X(vkMapMemory)                                   \
  X(vkUnmapMemory)                                 \
  X(vkFlushMappedMemoryRanges)                     \
  X(vkInvalidateMappedMemoryRanges)                \
  X(vkCreateQueryPool)                             \
  X(vkDestroyQueryPool)                            \
  X(vkCmdResetQueryPool)                           \
  X(vkCmdWriteTimestamp)                           \
  X(vkGetQueryPoolResults)                         \
  X(vkCreateImage)                                 \
  X(vkDestroyImage)                                \
  X(vkGetImageMemoryRequirements)                  \
  X(vkBindImageMemory)                             \
  X(vkCreateImageView)                             \
  X(vkDestroyImageView)                            \
  X(vkCmdPipelineBarrier)                          \
  X(vkCmdCopyBufferToImage)                        \
  X(vkCmdCopyImageToBuffer)                        \
  X(vkCmdCopyImage)                                \
  X(vkCmdClearColorImage)                          \
  X(vkCmdClearDepthStencilImage)                   \
  X(vkCmdSetViewport)                              \
  X(vkCmdSetScissor)                               \
  X(vkCmdPushConstants)                            \
  X(vkCreateRenderPass)                            \
  X(vkDestroyRenderPass)                           \
  X(vkCreateFramebuffer)                           \
  X(vkDestroyFramebuffer)                          \
  X(vkCreateDescriptorSetLayout)                   \
  X(vkDestroyDescriptorSetLayout)                  \
  X(vkCreateDescriptorPool)                        \
  X(vkDestroyDescriptorPool)                       \
  X(vkResetDescriptorPool)                         \
  X(vkAllocateDescriptorSets)                      \
  X(vkUpdateDescriptorSets)                        \
  X(vkCreateSampler)                               \
  X(vkDestroySampler)                              \
  X(vkCreatePipelineLayout)                        \
  X(vkDestroyPipelineLayout)                       \
  X(vkCreateShaderModule)                          \
  X(vkDestroyShaderModule)                         \
  X(vkCreateGraphicsPipelines)                     \
  X(vkDestroyPipeline)                             \
  X(vkCreatePipelineCache)                         \
  X(vkDestroyPipelineCache)                        \
  X(vkCmdBeginRenderPass)                          \
  X(vkCmdEndRenderPass)                            \
  X(vkCmdBindPipeline)                             \
  X(vkCmdBindDescriptorSets)                       \
  X(vkCmdDraw)                                     \
  X(vkCmdBindVertexBuffers)                        \
  X(vkCmdBindIndexBuffer)                          \
  X(vkCmdDrawIndexed)                              \
  X(vkCmdBeginQuery)                               \
  X(vkCmdEndQuery)                                 \
  X(vkCmdSetBlendConstants)                        \
  X(vkCmdSetStencilCompareMask)                    \
  X(vkCmdSetStencilWriteMask)                      \
  X(vkCmdSetStencilReference)                      \
  X(vkCmdClearAttachments)                         \
  X(vkCmdBlitImage)                                \
  X(vkCreateSemaphore)                             \
  X(vkDestroySemaphore)                            \
  X(vkDestroySurfaceKHR)                           \
  X(vkGetPhysicalDeviceSurfaceCapabilitiesKHR)     \
  X(vkGetPhysicalDeviceSurfaceFormatsKHR)          \
  X(vkGetPhysicalDeviceSurfacePresentModesKHR)     \
  X(vkCreateSwapchainKHR)                          \
  X(vkDestroySwapchainKHR)                         \
  X(vkGetSwapchainImagesKHR)                       \
  X(vkAcquireNextImageKHR)                         \
  X(vkQueuePresentKHR)

struct VulkanDispatch {
#define ZARN_VK_DISPATCH_FIELD(name) PFN_##name name;
  ZARN_VK_DISPATCH_CALLS(ZARN_VK_DISPATCH_FIELD)
#undef ZARN_VK_DISPATCH_FIELD
};

// The table in force; never null. By default the loader's own entry points.
const VulkanDispatch* vk_dispatch(void);

// The loader's table.
const VulkanDispatch* vk_dispatch_loader(void);

// Installs a table (null restores the loader's) and returns the one in force before.
// Host thread only, and only while no Vulkan object is open.
const VulkanDispatch* vk_dispatch_install(const VulkanDispatch* table);
