/*
 * Opens, misuses and closes Vulkan instance and device records, and pins down the numeric codes
 * and failure texts that come back. A test goes from instance open to device open to children such
 * as buffers, and the closes run in the reverse order. The VulkanDevice record carries the state
 * and the latest failure between those calls. VkOpenTest leaves the opening to the test body and
 * closes whatever remains, while VkDeviceTest cases start with the device already open. A
 * VkWrapperScope fakes the loader, the device list or a failing call where a test needs one.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <thread>

#include "host/runtime/host_thread.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/test_env.h"
#include "tests/support/vk_fixture.h"
#include "tests/support/vk_wrapper.h"
#include "vulkan/device/vk_device.h"

namespace {

// A record and its two closes, for tests that open by hand.
class VkOpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vk_test_environment();
    // The claim comes before any open, because calls made from a thread that is not the host
    // thread return 11.
    ASSERT_EQ(host_thread_claim(), 1);
  }
  void TearDown() override {
    // Closing a device prints a resource line to stderr, so the output is captured here.
    StderrCapture quiet;
    // The device goes first, since the instance close returns 10 while a device is open. Both
    // closes must also return 0 on a record that the test has already closed, never opened or left
    // half open.
    EXPECT_EQ(vk_device_close(&dev_), 0) << dev_.failure.label << " " << dev_.failure.message;
    EXPECT_EQ(vk_instance_close(&dev_), 0) << dev_.failure.label << " " << dev_.failure.message;
  }
  VulkanDevice dev_{};
};

TEST_F(VkDeviceTest, OpensTheCpuDeviceWithCoreTwelveDynamicStateAndCapabilities) {
  // 0x402000 is Vulkan 1.2 in packed form: major 1 shifted left by 22 gives 0x400000, and minor 2
  // shifted left by 12 gives 0x2000.
  EXPECT_EQ(dev_.api_version, 0x402000u);
  EXPECT_EQ(dev_.properties.deviceType, VK_PHYSICAL_DEVICE_TYPE_CPU);
  EXPECT_NE(dev_.create_render_pass2, nullptr);
  // The entry points have different function pointer types, so they are cast to void* to be
  // checked in one loop.
  const void* entries[10] = {(void*)dev_.cmd_set_cull_mode, (void*)dev_.cmd_set_front_face,
                             (void*)dev_.cmd_set_depth_test_enable, (void*)dev_.cmd_set_depth_write_enable,
                             (void*)dev_.cmd_set_depth_compare_op, (void*)dev_.cmd_set_stencil_test_enable,
                             (void*)dev_.cmd_set_stencil_op, (void*)dev_.cmd_set_color_blend_enable,
                             (void*)dev_.cmd_set_color_blend_equation, (void*)dev_.cmd_set_color_write_mask};
  for (const void* entry : entries) EXPECT_NE(entry, nullptr);
  uint32_t mask = 0;
  EXPECT_EQ(vk_msaa_sample_mask(&dev_, &mask), 0);
  EXPECT_EQ(mask, 0x10u);
  EXPECT_EQ(vk_msaa_sample_mask(&dev_, nullptr), 1);
  uint32_t modes = 0;
  EXPECT_EQ(vk_aa_modes(&dev_, &modes), 0);
  EXPECT_EQ(modes, 6u);
  EXPECT_NE(dev_.cookie, 0u);
  // This is 2147483648 bytes, or 2 GiB, the same budget that the resource line prints at close.
  EXPECT_EQ(dev_.budget_bytes, 0x80000000ull);
}

TEST_F(VkDeviceTest, CloseReportsResourcesAndASecondOpenIsRefused) {
  // The refused open must leave the first device intact, which the successful close further down
  // confirms.
  EXPECT_EQ(zarn_vk_device_open(&dev_, VK_NULL_HANDLE), 10);
  EXPECT_STREQ(dev_.failure.message, "Owner already contains device effects or is closing/quarantined");
  // The instance cannot close while its device is open.
  EXPECT_EQ(vk_instance_close(&dev_), 10);
  StderrCapture capture;
  EXPECT_EQ(vk_device_close(&dev_), 0);
  std::string err = capture.text();
  // The counters are zero because this test reserves no memory. The trailing newline in the
  // pattern means that nothing may follow the last counter on the line.
  EXPECT_NE(err.find("NATIVE_VULKAN_RESOURCES peak_reserved_bytes=0 budget_bytes=2147483648 reserve_refusals=0 "
                     "geometry_arena_fallbacks=0 uniform_arena_fallbacks=0\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("NATIVE_FENCE_POLL"), std::string::npos);
}

TEST_F(VkOpenTest, CpuDeviceIsRefusedUnlessAllowedExactly) {
  // The null entry stands for an unset variable. "1 " with its trailing space shows that the value
  // is compared exactly and not parsed as a number.
  for (const char* value : {(const char*)nullptr, "0", "yes", "1 "}) {
    if (value) test_env_set("ZARN_VK_ALLOW_CPU", value); else test_env_unset("ZARN_VK_ALLOW_CPU");
    ASSERT_EQ(zarn_vk_instance_open(&dev_, 0, nullptr), 0);
    EXPECT_EQ(zarn_vk_device_open(&dev_, VK_NULL_HANDLE), 5) << (value ? value : "unset");
    EXPECT_STREQ(dev_.failure.label, "physical-device");
    EXPECT_STREQ(dev_.failure.message,
                 "No compatible hardware Vulkan 1.1 graphics queue with required driver and presentation support");
    // The same record is opened again in the next round, so both closes have to succeed after a
    // refused device open too.
    EXPECT_EQ(vk_device_close(&dev_), 0);
    EXPECT_EQ(vk_instance_close(&dev_), 0);
  }
  // The environment outlives this test, and later tests open the CPU device, so the variable must
  // end as "1".
  test_env_set("ZARN_VK_ALLOW_CPU", "1");
}

TEST_F(VkOpenTest, WindowSurfaceDeviceOpensWithSwapchainOnly) {
  VkTestWindow window;
  if (!window.open()) GTEST_SKIP() << "no window display";
  // The window names the instance extensions it needs, so it has to be open before the instance
  // is.
  ASSERT_EQ(zarn_vk_instance_open(&dev_, window.count, window.names), 0) << dev_.failure.message;
  VkSurfaceKHR surface = window.surface_for(dev_.instance);
  ASSERT_NE(surface, VK_NULL_HANDLE);
  // With surface maintenance not offered, a device with a surface may open without it.
  // SurfaceMaintenanceNeedsBothDependencies covers the offered case, where the open is refused.
  EXPECT_EQ(dev_.surface_maintenance_offered, 0u);
  EXPECT_EQ(zarn_vk_device_open(&dev_, surface), 0) << dev_.failure.label << " " << dev_.failure.message;
  {
    StderrCapture quiet;
    EXPECT_EQ(vk_device_close(&dev_), 0);
  }
  // A surface belongs to its instance, so it is given back after the device has closed but before
  // TearDown closes the instance.
  window.close(dev_.instance, surface);
}

TEST_F(VkOpenTest, SecondInstanceGetsTheNextCookieAndRefusesOldBuffers) {
  ASSERT_EQ(zarn_vk_instance_open(&dev_, 0, nullptr), 0);
  ASSERT_EQ(zarn_vk_device_open(&dev_, VK_NULL_HANDLE), 0);
  const uint64_t first = dev_.cookie;
  VulkanBuffer buffer{};
  ASSERT_EQ(zarn_vk_buffer_open(&dev_, &buffer, 4096, VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                                VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, 0), 0);
  const uint64_t reserved = buffer.reserved_bytes;
  // An open buffer counts as a child, so the close is refused with 10 and the device stays usable
  // for the buffer close below.
  EXPECT_EQ(vk_device_close(&dev_), 10);
  // The byte count is taken from the buffer, because Vulkan may require more memory than the 4096
  // bytes asked for.
  EXPECT_EQ(std::string(dev_.failure.message),
            "Required children=0 reserved=0; actual children=1 reserved=" + std::to_string(reserved));
  // The copy is taken before the close, so it keeps the contents the buffer had under the first
  // device.
  VulkanBuffer stale = buffer;
  ASSERT_EQ(zarn_vk_buffer_close(&dev_, &buffer), 0);
  {
    StderrCapture quiet;
    ASSERT_EQ(vk_device_close(&dev_), 0);
  }
  ASSERT_EQ(vk_instance_close(&dev_), 0);
  ASSERT_EQ(zarn_vk_instance_open(&dev_, 0, nullptr), 0);
  ASSERT_EQ(zarn_vk_device_open(&dev_, VK_NULL_HANDLE), 0);
  // The record is reused at the same address, so its address cannot tell the two devices apart.
  // The cookie can, as it has moved on by one.
  EXPECT_EQ(dev_.cookie, first + 1);
  // Self is set to the copy's own address, so that a mismatch there is not the reason for the
  // refusal.
  stale.self = &stale;
  EXPECT_EQ(vk_buffer_authority_check(&dev_, &stale), 1);
  EXPECT_STREQ(dev_.failure.label, "buffer-authority");
}

TEST_F(VkOpenTest, InstanceExtensionNamesAreChecked) {
  // Vulkan limits an extension name to 256 bytes with its terminator, so 256 characters are one
  // too many. The string must outlive the cases, which hold a pointer into it.
  const std::string long_name(256, 'x');
  const char* too_many[65];
  for (auto& n : too_many) n = "VK_KHR_surface";
  struct Case {
    std::vector<const char*> names;
    int code;
    const char* message;
  } cases[] = {
      {{""}, 1, "Extension name must be a bounded nonempty string"},
      {{long_name.c_str()}, 1, "Extension name must be a bounded nonempty string"},
      {{nullptr}, 1, "Extension name must be a bounded nonempty string"},
      {{"VK_KHR_surface", "VK_KHR_surface"}, 1, "Duplicate extension requested"},
      {{"VK_KHR_surface", "VK_ZARN_unknown"}, 8, "Required instance extension absent: VK_ZARN_unknown"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zarn_vk_instance_open(&dev_, (uint32_t)c.names.size(), c.names.data()), c.code);
    EXPECT_STREQ(dev_.failure.message, c.message);
    // Code 1 marks a malformed list and 8 a well-formed name that is not available. Either way no
    // instance is left behind, and the close still returns 0.
    EXPECT_EQ(dev_.instance, VK_NULL_HANDLE);
    EXPECT_EQ(vk_instance_close(&dev_), 0);
  }
  EXPECT_EQ(zarn_vk_instance_open(&dev_, 65, too_many), 1);
  // Self is null after this refusal, so the record is not taken and the next open needs no close
  // in between.
  EXPECT_EQ(dev_.self, nullptr);
  EXPECT_EQ(zarn_vk_instance_open(&dev_, 1, nullptr), 1);
}

TEST_F(VkOpenTest, SurfaceMaintenanceNeedsBothDependencies) {
  VkWrapperScope wrapper;
  wrapper.state().extra_instance_extensions = {"VK_EXT_surface_maintenance1", "VK_KHR_get_surface_capabilities2"};
  // VK_KHR_get_surface_capabilities2 is offered but left out of the request. Being available is
  // not enough; a dependency has to be requested as well.
  const char* names[] = {"VK_EXT_surface_maintenance1", "VK_KHR_surface"};
  EXPECT_EQ(zarn_vk_instance_open(&dev_, 2, names), 8);
  EXPECT_STREQ(dev_.failure.label, "surface-maintenance");
  // The refusal comes before the driver is asked for anything.
  EXPECT_EQ(wrapper.count(VK_CALL_vkCreateInstance), 0u);
  EXPECT_EQ(vk_instance_close(&dev_), 0);
  // Offered but not asked for: a surface device is refused as the rule says.
  ASSERT_EQ(zarn_vk_instance_open(&dev_, 0, nullptr), 0);
  EXPECT_EQ(dev_.surface_maintenance_offered, 1u);
  // The handle is made up and must never reach the driver, so the refusal has to come before any
  // use of the surface.
  EXPECT_EQ(zarn_vk_device_open(&dev_, (VkSurfaceKHR)(uintptr_t)0x1234), 8);
  EXPECT_STREQ(dev_.failure.message, "Surface requires enabled EXTsurfaceMaintenance1 with dependencies");
}

TEST_F(VkOpenTest, LoaderVersionChoosesTheApi) {
  VkWrapperScope wrapper;
  wrapper.state().fake_loader = true;
  struct {
    uint32_t loader;
    int code;
    // The chosen version is capped at 1.2: a 1.1 loader gives 0x401000, and a 1.3 loader gives
    // 0x402000. A 1.0 loader is refused and the field stays 0.
    uint32_t api;
  } cases[] = {{VK_API_VERSION_1_1, 0, 0x401000}, {VK_API_VERSION_1_3, 0, 0x402000}, {VK_API_VERSION_1_0, 7, 0}};
  for (const auto& c : cases) {
    wrapper.state().loader_version = c.loader;
    EXPECT_EQ(zarn_vk_instance_open(&dev_, 0, nullptr), c.code);
    EXPECT_EQ(dev_.api_version, c.api);
    if (c.code) {
      // 4198400 is 0x401000, packed version 1.1. The 1.0 loader reports 4194304, which is 4096
      // less.
      EXPECT_EQ(std::string(dev_.failure.message), "Required loader api>=4198400 actual=" + std::to_string(c.loader));
    }
    EXPECT_EQ(vk_instance_close(&dev_), 0);
  }
}

TEST_F(VkOpenTest, DeviceChoiceOverFakeLists) {
  VkWrapperScope wrapper;
  VkWrapperState& s = wrapper.state();
  s.fake_devices = true;
  s.devices.resize(1);
  // This is one above the limit of 32. The count is reported although the list holds a single
  // device.
  s.fake_device_count = 33;
  ASSERT_EQ(zarn_vk_instance_open(&dev_, 0, nullptr), 0);
  EXPECT_EQ(zarn_vk_device_open(&dev_, VK_NULL_HANDLE), 6);
  EXPECT_STREQ(dev_.failure.message, "Required physical device count1..32 actual=33");
  EXPECT_EQ(vk_instance_close(&dev_), 0);

  struct Case {
    std::vector<VkFakePhysical> devices;
    // An index into devices, compared only when code is 0.
    size_t winner;
    int code;
  };
  // The discrete device keeps the defaults, and the others differ from it in one field apiece.
  VkFakePhysical discrete, integrated, old_discrete, no_queue, cpu, virt;
  integrated.type = VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
  old_discrete.api_version = VK_API_VERSION_1_0;
  no_queue.no_graphics = true;
  cpu.type = VK_PHYSICAL_DEVICE_TYPE_CPU;
  virt.type = VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU;
  // A discrete device wins even when listed second, and among equals the first wins. Devices with
  // an old version or no graphics queue are passed over, and a lone virtual GPU gives 6.
  const Case cases[] = {
      {{integrated, discrete}, 1, 0},
      {{discrete, discrete}, 0, 0},
      {{old_discrete, no_queue, integrated}, 2, 0},
      {{integrated, cpu}, 0, 0},
      {{virt}, 0, 6},
  };
  // Zero turns the override off, so the number of devices follows the list again.
  s.fake_device_count = 0;
  for (const Case& c : cases) {
    s.devices = c.devices;
    ASSERT_EQ(zarn_vk_instance_open(&dev_, 0, nullptr), 0);
    EXPECT_EQ(zarn_vk_device_open(&dev_, VK_NULL_HANDLE), c.code) << dev_.failure.message;
    if (c.code == 0) {
      EXPECT_EQ(dev_.physical_device, wrapper.fake_handle(c.winner));
    }
    StderrCapture quiet;
    EXPECT_EQ(vk_device_close(&dev_), 0);
    EXPECT_EQ(vk_instance_close(&dev_), 0);
  }
  // Without core 1.2 the driver-properties extension is required.
  VkFakePhysical bare = discrete;
  bare.api_version = VK_API_VERSION_1_1;
  bare.own_extensions = true;
  s.devices = {bare};
  ASSERT_EQ(zarn_vk_instance_open(&dev_, 0, nullptr), 0);
  EXPECT_EQ(zarn_vk_device_open(&dev_, VK_NULL_HANDLE), 6);
}

TEST_F(VkOpenTest, RosterAndEnumerationFailuresAreNamed) {
  VkWrapperScope wrapper;
  wrapper.state().incomplete_instance_lists = 4;
  EXPECT_EQ(zarn_vk_instance_open(&dev_, 0, nullptr), 3);
  EXPECT_STREQ(dev_.failure.message, "VK_INCOMPLETE persisted after4 bounded enumeration attempts");
  EXPECT_EQ(vk_instance_close(&dev_), 0);
  // Three incomplete rounds still succeed in the fourth.
  wrapper.state().incomplete_instance_lists = 3;
  EXPECT_EQ(zarn_vk_instance_open(&dev_, 0, nullptr), 0);
  EXPECT_EQ(vk_instance_close(&dev_), 0);
  // The injected error is used up by one call, as the open after the next close succeeds without
  // any reset.
  wrapper.inject(VK_CALL_vkCreateInstance, VK_ERROR_INITIALIZATION_FAILED);
  EXPECT_EQ(zarn_vk_instance_open(&dev_, 0, nullptr), 14);
  EXPECT_STREQ(dev_.failure.label, "vkCreateInstance");
  EXPECT_EQ(dev_.failure.native_result, VK_ERROR_INITIALIZATION_FAILED);
  EXPECT_EQ(vk_instance_close(&dev_), 0);
  ASSERT_EQ(zarn_vk_instance_open(&dev_, 0, nullptr), 0);
  wrapper.inject(VK_CALL_vkCreateFence, VK_ERROR_OUT_OF_HOST_MEMORY);
  EXPECT_EQ(zarn_vk_device_open(&dev_, VK_NULL_HANDLE), 14);
  EXPECT_STREQ(dev_.failure.label, "vkCreateFence");
  // What was created stays for the close.
  EXPECT_NE(dev_.command_pool, VK_NULL_HANDLE);
  // The half-built device still occupies the record, so a retry needs a close first.
  EXPECT_EQ(zarn_vk_device_open(&dev_, VK_NULL_HANDLE), 10);
}

TEST(VkSpin, ValuesOfTheVariable) {
  // 500 is the largest value accepted here, and anything refused falls back to 350. "050" gives 50
  // but "0500" gives 350, so the length of the text matters as well as its value. "0" is a real
  // setting and is not treated as unset.
  struct {
    const char* text;
    uint32_t us;
  } cases[] = {{"500", 500}, {"501", 350}, {"0500", 350}, {"-1", 350}, {"12a", 350},
               {"", 350},    {"0", 0},     {"050", 50},   {nullptr, 350}};
  for (const auto& c : cases) EXPECT_EQ(vk_spin_us_parse(c.text), c.us) << (c.text ? c.text : "unset");
}

TEST_F(VkDeviceTest, OffTheHostThreadNothingIsRecorded) {
  int codes[4] = {};
  // A fresh record is used, so the 11 from the instance open cannot be blamed on a device that is
  // already open.
  VulkanDevice other{};
  std::thread t([&] {
    codes[0] = vk_command_begin(&dev_);
    codes[1] = zarn_vk_child_open(&dev_);
    codes[2] = zarn_vk_instance_open(&other, 0, nullptr);
    codes[3] = vk_device_close(&dev_);
  });
  t.join();
  for (int code : codes) EXPECT_EQ(code, 11);
  // A call from the wrong thread returns its code without writing to the record, which belongs to
  // another thread.
  EXPECT_EQ(dev_.failure.code, 0u);
  // The owner is the thread that opened the record, not just any Vulkan thread.
  dev_.owner_thread ^= 1;
  // The caller is still the host thread here, so the changed owner alone causes the 11. The bit is
  // flipped back at once, or the closes would be refused too.
  EXPECT_EQ(vk_command_begin(&dev_), 11);
  dev_.owner_thread ^= 1;
  EXPECT_EQ(dev_.child_count, 0u);
}

TEST_F(VkDeviceTest, ChildCounterRefusesUnderflow) {
  // With no children, a decrement would wrap to UINT32_MAX, so it is refused and the count stays
  // usable.
  EXPECT_EQ(zarn_vk_child_close(&dev_), 1);
  EXPECT_STREQ(dev_.failure.message, "Child counter underflow refused");
  ASSERT_EQ(zarn_vk_child_open(&dev_), 0);
  EXPECT_EQ(zarn_vk_child_close(&dev_), 0);
  // Nothing is reserved, so giving back even one byte is refused.
  EXPECT_EQ(vk_memory_release(&dev_, 1), 9);
  // One more child would wrap the counter to 0 and make the device look free to close.
  dev_.child_count = UINT32_MAX;
  dev_.failure = {};
  EXPECT_EQ(zarn_vk_child_open(&dev_), 3);
  // Put back to 0, because a device with children refuses to close.
  dev_.child_count = 0;
}

}  // namespace
