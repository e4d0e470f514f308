// The window presenter's services over the real swapchain and Vulkan device: the table the
// game installs (swapchain_services_install) once the renderer exists. Host thread only.
//
// The swapchain's codes are translated where the presenter reads a number differently:
// a drawable that no longer matches (12) is "busy, present again" to a present and "busy
// while reopening" to an open, and a read-back that differs (16) is a plain failure, not
// the render core's own. Frames lend their colour image through RenderedFrame: device is
// the presenter's VulkanDevice and image its GpuImage. Packet retention waits for the
// render core: a present retains none.
#pragma once

#include <stdint.h>

#include "enginehost/present/swapchain_services.h"
#include "vulkan/device/vk_device.h"

const SwapchainServices* vulkan_present_services(void);

// The presenter's reading of a swapchain code; opening is 1 for creation.
int present_services_code(int swapchain_code, int opening);

// The Vulkan device behind a render device the services opened (null for null).
VulkanDevice* present_services_device(RenderDevice* device);
