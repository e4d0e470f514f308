// Reads one colour level of an image with the device's command stream, not with the
// transfers the tests check; the image is left a known transfer source.
#pragma once

#include <stdint.h>

#include <vector>

#include "vulkan/device/vk_device.h"
#include "vulkan/images/gpu_image.h"

std::vector<uint8_t> read_level_raw(VulkanDevice* dev, GpuImage* image, uint32_t level);
