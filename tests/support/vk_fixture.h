// The Vulkan test environment (lavapipe, the validation layer logging errors to a file per
// test program, the driver pinned in memory) and a fixture with an open device on it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "vulkan/device/vk_device.h"
#include "vulkan/device/vk_memory.h"

// Sets up the environment once per process, before the first Vulkan call, and puts the
// patient dispatch table (vk_patient.h) in force.
void vk_test_environment(void);

// What the validation layer logged so far.
std::string vk_validation_log(void);

// Claims the host thread and opens an instance and a device without a surface.
class VkDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Opens instance and device; 0 or the first failing code.
  int open_device();
  // Closes what is open; the codes of both closes must be 0.
  void close_device();
  VulkanDevice dev_{};
};

// An SDL window with a Vulkan surface under X11, for the tests labelled "window".
struct VkTestWindow {
  void* window = nullptr;
  bool open(void);          // false when there is no X11 display
  // The instance extensions SDL needs; valid while the window is open.
  unsigned count = 0;
  const char* names[16] = {};
  VkSurfaceKHR surface_for(VkInstance instance);
  void close(VkInstance instance, VkSurfaceKHR surface);
};
