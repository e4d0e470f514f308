/*
 * Exercises the device's memory budget, its single command stream, fence waiting, and GPU timing
 * lines against a real Vulkan device that the VkDeviceTest fixture opens as dev_. A command goes
 * through begin, submit and wait, or through discard, and the tests check return codes, counters
 * and failure text at each step. In these cases 0 is success, 10 a call refused in the current
 * state, 13 a timeout, 14 follows a failed Vulkan call and 15 a lost device. Tests that fake
 * driver results close the fixture's device, create a VkWrapperScope, then reopen, so the new
 * device runs under the wrapper. Clock-dependent tests install a ManualClock so that durations are
 * exact.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "tests/support/manual_clock.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/test_env.h"
#include "tests/support/vk_fixture.h"
#include "tests/support/vk_patient.h"
#include "tests/support/vk_wrapper.h"
#include "vulkan/device/vk_dispatch.h"
#include "vulkan/device/vk_memory.h"
#include "vulkan/device/vk_timing.h"

namespace {

// 5 s in nanoseconds. It is the longest timeout vk_command_wait accepts, since kWait + 1 is
// refused with 3, and shorter timeouts skip the polling phase, so tests that count fence calls
// choose their timeout with care.
const uint64_t kWait = 5000000000ull;
// The test's own waits on the fence: minutes, since a loaded machine is slow, never wrong.
const uint64_t kTestWait = 240ull * 1000000000ull;

// Leaves the command PENDING on success, with no semaphores. The first nonzero code is returned,
// so a failed begin is never followed by a submit.
int begin_and_submit(VulkanDevice* dev) {
  int rc = vk_command_begin(dev);
  if (rc) return rc;
  return vk_command_submit(dev, 0, nullptr, nullptr, 0, nullptr);
}

// A full round trip that brings the stream back to IDLE and raises submission_id by one. Waiting
// with kWait means the fence is polled first unless spin_us is 0.
int empty_command(VulkanDevice* dev) {
  int rc = begin_and_submit(dev);
  if (rc) return rc;
  return vk_command_wait(dev, kWait);
}

// Host visibility is the only required memory property and nothing is preferred, so this opens on
// coherent and non-coherent memory alike.
int open_host_buffer(VulkanDevice* dev, VulkanBuffer* b, uint64_t size) {
  return zarn_vk_buffer_open(dev, b, size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                             VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, 0);
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
size_t count_of(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) n++;
  return n;
}

// One buffer may hold at most 0x40000000 bytes and the whole device 0x80000000, so a single
// full-size buffer takes half of the budget.
TEST_F(VkDeviceTest, BufferSizesBudgetAndBounds) {
  VulkanBuffer b{};
  // Both ends of the size range: nothing, and one byte above the limit. A refused open must not
  // leave a child registered on the device.
  for (uint64_t size : {0ull, 0x40000001ull}) {
    EXPECT_EQ(zarn_vk_buffer_open(&dev_, &b, size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                                  VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, 0), 1);
    EXPECT_EQ(dev_.child_count, 0u);
  }
  EXPECT_EQ(zarn_vk_buffer_open(&dev_, &b, 16, 0, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, 0), 1);
  ASSERT_EQ(zarn_vk_buffer_open(&dev_, &b, 0x40000000ull, VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                                VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, VK_MEMORY_PROPERTY_HOST_COHERENT_BIT), 0);
  EXPECT_EQ(b.reserved_bytes, 0x40000000ull);
  const uint8_t bytes[4] = {1, 2, 3, 4};
  uint8_t back[4] = {};
  EXPECT_EQ(zarn_vk_buffer_write(&dev_, &b, 0x40000000ull - 4, bytes, 4), 0);
  EXPECT_EQ(zarn_vk_buffer_read(&dev_, &b, 0x40000000ull - 4, back, 4), 0);
  EXPECT_EQ(memcmp(bytes, back, 4), 0);
  // Offset 0x3FFFFFFD plus 4 bytes ends at 0x40000001, one past the buffer. The next check shows
  // that an offset beyond the end is refused even for a zero-length write.
  EXPECT_EQ(zarn_vk_buffer_write(&dev_, &b, 0x40000000ull - 3, bytes, 4), 3);
  EXPECT_EQ(zarn_vk_buffer_write(&dev_, &b, 0x40000001ull, bytes, 0), 3);
  // A null source is an error only when there are bytes to copy.
  EXPECT_EQ(zarn_vk_buffer_write(&dev_, &b, 0, nullptr, 1), 3);
  EXPECT_EQ(zarn_vk_buffer_write(&dev_, &b, 0, nullptr, 0), 0);
  // The rest of the budget reserves exactly; one byte more is refused and counted.
  const uint64_t rest = 0x80000000ull - dev_.reserved_bytes;
  EXPECT_EQ(vk_memory_reserve(&dev_, rest + 1), 3);
  EXPECT_EQ(dev_.reserve_refusals, 1u);
  EXPECT_EQ(vk_memory_reserve(&dev_, rest), 0);
  EXPECT_EQ(vk_memory_reserve(&dev_, 1), 3);
  // Reserving zero bytes is refused like an overrun and also counts, which makes three refusals:
  // rest + 1, 1 and 0.
  EXPECT_EQ(vk_memory_reserve(&dev_, 0), 3);
  EXPECT_EQ(dev_.reserve_refusals, 3u);
  EXPECT_EQ(vk_memory_release(&dev_, rest), 0);
  EXPECT_EQ(zarn_vk_buffer_close(&dev_, &b), 0);
  EXPECT_EQ(dev_.reserved_bytes, 0u);
  // The peak keeps the moment when buffer and manual reservation together filled the budget,
  // although both have since been given back.
  EXPECT_EQ(dev_.peak_reserved_bytes, 0x80000000ull);
  EXPECT_EQ(dev_.child_count, 0u);
  // Closing an already closed buffer succeeds and changes nothing, so cleanup paths may close
  // twice.
  EXPECT_EQ(zarn_vk_buffer_close(&dev_, &b), 0);
}

// The search reads only dev_.memory_properties, so a made-up table of four types replaces the real
// one. Bit i of the mask allows type i.
TEST_F(VkDeviceTest, MemoryTypeChoice) {
  VkPhysicalDeviceMemoryProperties& m = dev_.memory_properties;
  m = {};
  m.memoryTypeCount = 4;
  m.memoryTypes[0].propertyFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
  m.memoryTypes[1].propertyFlags = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
  m.memoryTypes[2].propertyFlags = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  m.memoryTypes[3].propertyFlags = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
  const uint32_t vis = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, coh = VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  const uint32_t cached = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
  struct {
    uint32_t bits, required, preferred;
    int code;
    // Worked cases: 0xF allows all four types and type 2 is the one both visible and coherent. 0xB
    // masks type 2 out, so the first visible type, 1, is taken instead. 0x1 leaves only the
    // device-local type, which fails the requirement with 9, and 0x10 names a type beyond
    // memoryTypeCount. In the last case types 2 and 3 each have just one of the two preferred
    // flags, so neither beats type 1.
    uint32_t index;
  } cases[] = {{0xF, vis, coh, 0, 2}, {0xB, vis, coh, 0, 1}, {0x8, vis, coh, 0, 3},
               {0x1, vis, 0, 9, 0},   {0xF, 0, 0, 0, 0},     {0x10, 0, 0, 9, 0},
               // Only all preferred flags make a match; else the first with the required ones.
               {0xE, vis, coh | cached, 0, 1}};
  for (const auto& c : cases) {
    uint32_t index = 99;
    dev_.failure = {};
    EXPECT_EQ(vk_memory_type_find(&dev_, c.bits, c.required, c.preferred, &index), c.code);
    if (!c.code) {
      EXPECT_EQ(index, c.index);
    }
    if (c.bits == 0x10) {
      EXPECT_STREQ(dev_.failure.message, "No memory type: actualbits=00000010 requiredflags=00000000 preferred=00000000");
    }
  }
  uint32_t index;
  // An empty mask is a bad argument (1), kept apart from a valid mask that matches no type (9).
  EXPECT_EQ(vk_memory_type_find(&dev_, 0, 0, 0, &index), 1);
}

// With the coherent bit stripped from what the device reports, the buffer still opens because
// coherence is only preferred here. Each write then needs a flush and each read an invalidate.
TEST_F(VkDeviceTest, NonCoherentMemoryFlushesAndInvalidatesTheWholeAllocation) {
  close_device();
  VkWrapperScope wrapper;
  wrapper.state().strip_memory_flags = VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  ASSERT_EQ(open_device(), 0);
  VulkanBuffer b{};
  ASSERT_EQ(zarn_vk_buffer_open(&dev_, &b, 256, VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                                VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, VK_MEMORY_PROPERTY_HOST_COHERENT_BIT), 0);
  uint8_t data[8] = {};
  EXPECT_EQ(zarn_vk_buffer_write(&dev_, &b, 8, data, 8), 0);
  EXPECT_EQ(zarn_vk_buffer_read(&dev_, &b, 8, data, 8), 0);
  EXPECT_EQ(wrapper.count(VK_CALL_vkFlushMappedMemoryRanges), 1u);
  EXPECT_EQ(wrapper.count(VK_CALL_vkInvalidateMappedMemoryRanges), 1u);
  wrapper.inject(VK_CALL_vkInvalidateMappedMemoryRanges, VK_ERROR_OUT_OF_HOST_MEMORY);
  // A marker in the caller's array. The invalidate must come before the copy, so when it fails the
  // read returns with the array untouched.
  data[0] = 7;
  EXPECT_EQ(zarn_vk_buffer_read(&dev_, &b, 0, data, 8), 14);
  EXPECT_EQ(data[0], 7);  // nothing copied
  EXPECT_EQ(zarn_vk_buffer_close(&dev_, &b), 0);
  // The local wrapper is destroyed when the test body ends, before TearDown runs, so a device
  // opened under it is closed here first. The other tests with a local wrapper do the same.
  close_device();
}

// A failed vkAllocateMemory must not leak budget: reserved_bytes is back at 0 before the buffer is
// closed, and closing the half-opened buffer still succeeds.
TEST_F(VkDeviceTest, AllocationFailureGivesTheReservationBack) {
  close_device();
  VkWrapperScope wrapper;
  ASSERT_EQ(open_device(), 0);
  wrapper.inject(VK_CALL_vkAllocateMemory, VK_ERROR_OUT_OF_DEVICE_MEMORY);
  VulkanBuffer b{};
  EXPECT_EQ(zarn_vk_buffer_open(&dev_, &b, 4096, VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                                VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, 0), 14);
  EXPECT_STREQ(dev_.failure.label, "vkAllocateMemory/buffer");
  EXPECT_EQ(dev_.reserved_bytes, 0u);
  EXPECT_EQ(zarn_vk_buffer_close(&dev_, &b), 0);
  EXPECT_EQ(dev_.child_count, 0u);
  close_device();
}

TEST_F(VkDeviceTest, CommandStreamStates) {
  ASSERT_EQ(empty_command(&dev_), 0);
  EXPECT_EQ(dev_.completed_count, 1u);
  ASSERT_EQ(vk_command_begin(&dev_), 0);
  EXPECT_EQ(vk_command_begin(&dev_), 10);
  VkSemaphore five[5] = {};
  VkPipelineStageFlags stages[5] = {};
  EXPECT_EQ(vk_command_submit(&dev_, 5, five, stages, 0, nullptr), 1);
  // The handles are all null, so even a count of one is refused. Neither refusal consumes the
  // command: it is still recording and the submit below succeeds.
  EXPECT_EQ(vk_command_submit(&dev_, 1, five, stages, 0, nullptr), 1);
  // Cleared so that the message compared below can only come from a later call. Other tests reset
  // failure for the same reason.
  dev_.failure = {};
  ASSERT_EQ(vk_command_submit(&dev_, 0, nullptr, nullptr, 0, nullptr), 0);
  EXPECT_EQ(vk_command_submit(&dev_, 0, nullptr, nullptr, 0, nullptr), 10);
  EXPECT_STREQ(dev_.failure.message, "Required RECORDING command; submit retry is forbidden");
  // The range of the timeout is checked without touching the submission, which is still pending
  // for the valid wait further down.
  EXPECT_EQ(vk_command_wait(&dev_, kWait + 1), 3);
  // Nothing may be released or reserved while the command is pending.
  EXPECT_EQ(vk_memory_reserve(&dev_, 1), 10);
  EXPECT_EQ(vk_command_discard(&dev_), 10);
  EXPECT_EQ(vk_command_wait(&dev_, kWait), 0);
  // The first wait retired the submission, so a second one has nothing to wait for and is refused.
  EXPECT_EQ(vk_command_wait(&dev_, kWait), 10);
  EXPECT_EQ(dev_.retired_submission_id, dev_.submission_id);
  EXPECT_EQ(dev_.command_state, ZARN_VK_COMMAND_IDLE);
}

TEST_F(VkDeviceTest, ClosesRetirePendingWorkFirstAndReservationsBlockDeviceClose) {
  ASSERT_EQ(zarn_vk_child_open(&dev_), 0);
  ASSERT_EQ(begin_and_submit(&dev_), 0);
  EXPECT_EQ(zarn_vk_child_open(&dev_), 10);
  // Closing a child while work is pending waits for that work and retires it, whereas opening one
  // in the same state is refused.
  EXPECT_EQ(zarn_vk_child_close(&dev_), 0);
  EXPECT_EQ(dev_.unretired_submission, 0u);
  EXPECT_EQ(dev_.command_state, ZARN_VK_COMMAND_IDLE);
  ASSERT_EQ(vk_memory_reserve(&dev_, 100), 0);
  dev_.failure = {};
  // Bytes reserved directly, without any child, are enough to keep the device open. The refusal
  // does not stop the release that follows.
  EXPECT_EQ(vk_device_close(&dev_), 10);
  EXPECT_STREQ(dev_.failure.message, "Required children=0 reserved=0; actual children=0 reserved=100");
  EXPECT_EQ(vk_memory_release(&dev_, 100), 0);
}

TEST_F(VkDeviceTest, SpinEndsAfterItsTimeAndFallsBackToBlocking) {
  close_device();
  VkWrapperScope wrapper;
  ASSERT_EQ(open_device(), 0);
  ASSERT_EQ(begin_and_submit(&dev_), 0);
  // Makes sure the GPU work is finished before faking timeouts. This direct call does not go
  // through the wrapper, so it is absent from the count checked below.
  ASSERT_EQ(vkWaitForFences(dev_.device, 1, &dev_.fence, VK_TRUE, kTestWait), VK_SUCCESS);
  // Every clock read moves 100 us: the 350 us spin ends at its fourth read (poll 16).
  ManualClock clock;
  ManualClockScope scope(&clock);
  clock.advance(1000000000);
  clock.read_step_ns = 100000;
  wrapper.inject(VK_CALL_vkWaitForFences, VK_TIMEOUT, 0, 100);
  EXPECT_EQ(vk_command_wait(&dev_, kWait), 13);
  EXPECT_EQ(dev_.spin_fallback, 1u);
  EXPECT_EQ(dev_.spin_ready, 0u);
  // 16 polls plus the one blocking wait after them. The injected timeout is set for 100 calls, so
  // it covers them all.
  EXPECT_EQ(wrapper.count(VK_CALL_vkWaitForFences), 17u);
  // Replaces the timeout still left over from the first injection, so the resumed wait finds the
  // fence signalled on a poll and counts as spin_ready.
  wrapper.inject(VK_CALL_vkWaitForFences, VK_SUCCESS, 0, 0);
  EXPECT_EQ(vk_command_wait(&dev_, kWait), 0);
  EXPECT_EQ(dev_.spin_ready, 1u);
  close_device();
}

// Running out of memory at submit guarantees that nothing was queued. The recorded command is
// therefore kept as EXECUTABLE with no submission to retire, and only a discard returns the stream
// to IDLE.
TEST_F(VkDeviceTest, OutOfMemoryAtSubmitStaysExecutableUntilDiscarded) {
  close_device();
  VkWrapperScope wrapper;
  ASSERT_EQ(open_device(), 0);
  ASSERT_EQ(vk_command_begin(&dev_), 0);
  wrapper.inject(VK_CALL_vkQueueSubmit, VK_ERROR_OUT_OF_DEVICE_MEMORY);
  EXPECT_EQ(vk_command_submit(&dev_, 0, nullptr, nullptr, 0, nullptr), 14);
  EXPECT_STREQ(dev_.failure.message, "Guaranteed unsubmitted: resources/semaphores unaffected");
  EXPECT_EQ(dev_.command_state, ZARN_VK_COMMAND_EXECUTABLE);
  EXPECT_EQ(dev_.unretired_submission, 0u);
  EXPECT_EQ(vk_command_discard(&dev_), 0);
  EXPECT_EQ(dev_.command_state, ZARN_VK_COMMAND_IDLE);
  dev_.failure = {};
  // The fence was never handed to the queue, so nothing would signal it. The wait has to be
  // refused instead of running into its timeout.
  EXPECT_EQ(vk_command_wait(&dev_, kWait), 10);
  EXPECT_STREQ(dev_.failure.message, "Required actual unretired submission; never wait a known unqueued OOM fence");
  EXPECT_EQ(empty_command(&dev_), 0);
  close_device();
}

TEST_F(VkDeviceTest, TimeoutLeavesTheWaitResumable) {
  close_device();
  VkWrapperScope wrapper;
  ASSERT_EQ(open_device(), 0);
  ASSERT_EQ(begin_and_submit(&dev_), 0);
  // The work is done; only the wrapper says otherwise.
  ASSERT_EQ(vkWaitForFences(dev_.device, 1, &dev_.fence, VK_TRUE, kTestWait), VK_SUCCESS);
  // One faked timeout, after which the real result shows through. The submission stays PENDING in
  // between, so the same wait can simply be repeated.
  wrapper.inject(VK_CALL_vkWaitForFences, VK_TIMEOUT, 0, 1, true);
  EXPECT_EQ(vk_command_wait(&dev_, 1000000), 13);
  EXPECT_EQ(dev_.command_state, ZARN_VK_COMMAND_PENDING);
  EXPECT_EQ(dev_.unretired_submission, 1u);
  EXPECT_EQ(vk_command_wait(&dev_, 1000000), 0);
  // A timeout other than the full 5 s never polls.
  EXPECT_EQ(wrapper.count(VK_CALL_vkWaitForFences), 2u);
  close_device();
}

// The tests' patient waits leave a poll alone: the spin before a blocking wait relies on it.
TEST_F(VkDeviceTest, APollOfTheTestsTableAnswersAtOnce) {
  ASSERT_EQ(vk_dispatch(), vk_patient_dispatch());
  VkFenceCreateInfo info = {};
  // No signalled flag is set, so the fence starts unsignalled and a zero timeout must give
  // VK_TIMEOUT.
  info.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
  VkFence fence = VK_NULL_HANDLE;
  ASSERT_EQ(vkCreateFence(dev_.device, &info, nullptr, &fence), VK_SUCCESS);
  const unsigned long extended = vk_patient_extended_waits();
  EXPECT_EQ(vk_dispatch()->vkWaitForFences(dev_.device, 1, &fence, VK_TRUE, 0), VK_TIMEOUT);
  EXPECT_EQ(vk_patient_extended_waits(), extended);
  vkDestroyFence(dev_.device, fence, nullptr);
}

TEST_F(VkDeviceTest, SpinZeroBlocksAtOnce) {
  close_device();
  test_env_set("ZARN_VK_SPIN_US", "0");
  VkWrapperScope wrapper;
  ASSERT_EQ(open_device(), 0);
  // The spin time is read when the device opens, so the variable can go at once and does not reach
  // later opens.
  test_env_unset("ZARN_VK_SPIN_US");
  EXPECT_EQ(dev_.spin_us, 0u);
  ASSERT_EQ(empty_command(&dev_), 0);
  EXPECT_EQ(wrapper.count(VK_CALL_vkWaitForFences), 1u);
  EXPECT_EQ(dev_.spin_ready + dev_.spin_fallback, 0u);
  // With the default spin the fence is polled first.
  dev_.spin_us = 350;
  ASSERT_EQ(empty_command(&dev_), 0);
  // The count is cumulative: one call from the first command plus at least one now. How many polls
  // are needed depends on the machine, so only the sum of ready and fallback is fixed.
  EXPECT_GE(wrapper.count(VK_CALL_vkWaitForFences), 2u);
  EXPECT_EQ(dev_.spin_ready + dev_.spin_fallback, 1u);
  close_device();
}

// After a loss the submission counts as retired, which lets the buffer and the device close, but
// the state stays UNCERTAIN and any new begin or wait returns 15.
TEST_F(VkDeviceTest, DeviceLossRetiresAndBothClosesWork) {
  close_device();
  VkWrapperScope wrapper;
  ASSERT_EQ(open_device(), 0);
  VulkanBuffer b{};
  ASSERT_EQ(open_host_buffer(&dev_, &b, 64), 0);
  ASSERT_EQ(begin_and_submit(&dev_), 0);
  ASSERT_EQ(vkWaitForFences(dev_.device, 1, &dev_.fence, VK_TRUE, kTestWait), VK_SUCCESS);
  wrapper.inject(VK_CALL_vkWaitForFences, VK_ERROR_DEVICE_LOST, 0, 1, true);
  EXPECT_EQ(vk_command_wait(&dev_, 1000000), 15);
  EXPECT_EQ(dev_.lost, 1u);
  EXPECT_EQ(dev_.command_state, ZARN_VK_COMMAND_UNCERTAIN);
  EXPECT_EQ(dev_.unretired_submission, 0u);
  EXPECT_STREQ(dev_.failure.message, "Attempt retired for disposal only; output undefined");
  EXPECT_EQ(vk_command_begin(&dev_), 15);
  EXPECT_EQ(vk_command_wait(&dev_, kWait), 15);
  EXPECT_EQ(zarn_vk_buffer_close(&dev_, &b), 0);
  close_device();
}

// An unknown submit result means the GPU may still be using the objects. Unlike a lost device,
// nothing is retired: begin, wait, cleanup and closes all fail, and no destroy or free call may
// reach the driver.
TEST_F(VkDeviceTest, UnknownResultQuarantinesAndDestroysNothing) {
  close_device();
  VkWrapperScope wrapper;
  ASSERT_EQ(open_device(), 0);
  VulkanBuffer b{};
  ASSERT_EQ(open_host_buffer(&dev_, &b, 64), 0);
  ASSERT_EQ(vk_command_begin(&dev_), 0);
  // The final true lets the real submit run while the caller sees the error, which is why the
  // fence can be waited on at the end.
  wrapper.inject(VK_CALL_vkQueueSubmit, VK_ERROR_UNKNOWN, 0, 1, true);
  EXPECT_EQ(vk_command_submit(&dev_, 0, nullptr, nullptr, 0, nullptr), 14);
  EXPECT_EQ(dev_.command_state, ZARN_VK_COMMAND_UNCERTAIN);
  EXPECT_EQ(vk_command_begin(&dev_), 14);
  EXPECT_EQ(vk_command_wait(&dev_, kWait), 14);
  EXPECT_EQ(vk_retire_for_cleanup(&dev_), 14);
  EXPECT_EQ(zarn_vk_buffer_close(&dev_, &b), 14);
  EXPECT_EQ(vk_device_close(&dev_), 10);
  EXPECT_EQ(wrapper.count(VK_CALL_vkDestroyBuffer) + wrapper.count(VK_CALL_vkFreeMemory) +
                wrapper.count(VK_CALL_vkDestroyFence) + wrapper.count(VK_CALL_vkDestroyCommandPool),
            0u);
  // The test knows the submission did run: settle it by hand so the objects can go.
  ASSERT_EQ(vkWaitForFences(dev_.device, 1, &dev_.fence, VK_TRUE, kTestWait), VK_SUCCESS);
  // Back to PENDING, so that an ordinary wait can retire the submission. Only after that do the
  // buffer and the device close.
  dev_.command_state = ZARN_VK_COMMAND_PENDING;
  dev_.closing = 0;
  EXPECT_EQ(vk_command_wait(&dev_, kWait), 0);
  EXPECT_EQ(zarn_vk_buffer_close(&dev_, &b), 0);
  close_device();
}

TEST_F(VkDeviceTest, OnlyExactlyOneTurnsTheTimingLinesOn) {
  struct Case {
    const char* value;
    bool on;
  } cases[] = {{"1", true}, {"10", false}, {"0", false}, {"", false}, {" 1", false}, {"1 ", false}, {"01", false},
               {"2", false}};
  // Each round closes the device left by the previous one and ends by opening a fresh one without
  // the variable, so the fixture has an open device again after the loop.
  for (const Case& c : cases) {
    close_device();
    test_env_set("ZARN_PROFILE_FRAMES", c.value);
    ASSERT_EQ(open_device(), 0);
    test_env_unset("ZARN_PROFILE_FRAMES");
    EXPECT_EQ(dev_.gpu_timing_enabled, c.on ? 1u : 0u) << "\"" << c.value << "\"";
    // Capturing starts before the command and lasts past the close, so lines printed at either
    // point are seen.
    StderrCapture capture;
    ASSERT_EQ(empty_command(&dev_), 0);
    close_device();
    EXPECT_EQ(capture.text().find("NATIVE_GPU_TIMING") != std::string::npos, c.on) << "\"" << c.value << "\"";
    ASSERT_EQ(open_device(), 0);
  }
}

TEST_F(VkDeviceTest, TimingIsOffWithoutTheVariable) {
  close_device();
  VkWrapperScope wrapper;
  ASSERT_EQ(open_device(), 0);
  ASSERT_EQ(empty_command(&dev_), 0);
  EXPECT_EQ(wrapper.count(VK_CALL_vkCreateQueryPool), 0u);
  EXPECT_EQ(wrapper.count(VK_CALL_vkCmdWriteTimestamp), 0u);
  close_device();
}

// Fixture for tests that need timing on from the first open, with a wrapper that lives as long as
// the device.
class VkTimingTest : public VkDeviceTest {
 protected:
  // The variable must be set and the wrapper in place before the base SetUp opens the device. The
  // variable is removed afterwards, so a test that reopens with timing has to set it again.
  void SetUp() override {
    test_env_set("ZARN_PROFILE_FRAMES", "1");
    wrapper_ = new VkWrapperScope();
    VkDeviceTest::SetUp();
    test_env_unset("ZARN_PROFILE_FRAMES");
  }
  // The base closes the device first, while the wrapper still exists.
  void TearDown() override {
    VkDeviceTest::TearDown();
    delete wrapper_;
  }
  VkWrapperScope* wrapper_ = nullptr;
};

TEST_F(VkTimingTest, SampleLinesForTheFirstEightAndEvery120th) {
  ASSERT_EQ(dev_.gpu_timing_enabled, 1u);
  // A still clock: no phase counts as slow, so only the serial decides.
  ManualClock clock;
  ManualClockScope scope(&clock);
  clock.advance(1000000000);
  StderrCapture capture;
  for (int i = 0; i < 9; i++) ASSERT_EQ(empty_command(&dev_), 0);
  // Jumps ahead so that the next two commands get serials 119 and 120. With serials 1 to 8 that
  // makes nine lines, while all 11 commands count as samples.
  dev_.submission_id = 118;
  ASSERT_EQ(empty_command(&dev_), 0);
  ASSERT_EQ(empty_command(&dev_), 0);
  std::string err = capture.text();
  EXPECT_EQ(count_of(err, "NATIVE_GPU_TIMING context="), 9u) << err;
  for (int serial : {1, 8, 120}) {
    // The spaces around the number keep serial 1 from matching 119 or 120.
    EXPECT_NE(err.find(" serial=" + std::to_string(serial) + " "), std::string::npos) << serial;
  }
  EXPECT_EQ(err.find(" serial=9 "), std::string::npos);
  EXPECT_EQ(err.find(" serial=119 "), std::string::npos);
  // One query pool serves all eleven commands.
  EXPECT_EQ(wrapper_->count(VK_CALL_vkCreateQueryPool), 1u);
  EXPECT_EQ(dev_.timing.samples, 11u);
}

// A serial that alone prints no line: only a phase of at least 5 ms does.
TEST_F(VkTimingTest, AnyPhaseOfFiveMillisecondsPrintsTheSampleLine) {
  ManualClock clock;
  ManualClockScope scope(&clock);
  clock.advance(1000000000);
  dev_.spin_us = 0;  // one blocking wait, so the wait phase is exactly what the clock moves
  struct Case {
    VkWrapperCall call;  // the clock moves by ns inside this call
    int64_t ns;
    const char* field;
  } cases[] = {
      {VK_CALL_vkCmdResetQueryPool, 4999999, "cpu_record_ns="}, {VK_CALL_vkCmdResetQueryPool, 5000000, "cpu_record_ns="},
      {VK_CALL_vkQueueSubmit, 4999999, "cpu_submit_ns="},       {VK_CALL_vkQueueSubmit, 5000000, "cpu_submit_ns="},
      {VK_CALL_vkWaitForFences, 4999999, "cpu_wait_ns="},       {VK_CALL_vkWaitForFences, 5000000, "cpu_wait_ns="},
      {VK_CALL_vkWaitForFences, 0, "cpu_wait_ns="},
  };
  for (const Case& c : cases) {
    const bool slow = c.ns >= 5000000;
    // The command gets serial 21, which is neither among the first eight nor a multiple of 120, so
    // a line can only come from a slow phase.
    dev_.submission_id = 20;
    wrapper_->state().after_call = [&](int call) {
      if (call == c.call) clock.advance(c.ns);
    };
    StderrCapture capture;
    ASSERT_EQ(empty_command(&dev_), 0);
    // The hook refers to this round's case, so it is removed before the round ends.
    wrapper_->state().after_call = nullptr;
    const std::string err = capture.text();
    EXPECT_EQ(count_of(err, "NATIVE_GPU_TIMING context="), slow ? 1u : 0u) << c.field << c.ns << ": " << err;
    if (slow) {
      EXPECT_NE(err.find(" serial=21 "), std::string::npos) << err;
      EXPECT_NE(err.find(std::string(" ") + c.field + std::to_string(c.ns) + " "), std::string::npos) << err;
    }
  }
}

TEST_F(VkTimingTest, UnavailableStampsAndDeviceLossPrintTheirLines) {
  dev_.spin_us = 0;
  struct Case {
    uint64_t available[2];
    VkResult injected;  // VK_SUCCESS: the real read
    int code;
    const char* line;
  } cases[] = {
      {{0, 1}, VK_SUCCESS, 0, "result=0 availability=0/1\n"},
      {{1, 0}, VK_SUCCESS, 0, "result=0 availability=1/0\n"},
      {{1, 1}, VK_NOT_READY, 0, "result=1 availability=0/0\n"},
      {{1, 1}, VK_ERROR_OUT_OF_HOST_MEMORY, 14, "result=-1 availability=0/0\n"},
  };
  for (const Case& c : cases) {
    wrapper_->state().fake_availability = true;
    wrapper_->state().availability[0] = c.available[0];
    wrapper_->state().availability[1] = c.available[1];
    if (c.injected != VK_SUCCESS) wrapper_->inject(VK_CALL_vkGetQueryPoolResults, c.injected);
    const uint64_t samples = dev_.timing.samples;
    dev_.failure = {};
    StderrCapture capture;
    EXPECT_EQ(empty_command(&dev_), c.code) << c.line;
    const std::string err = capture.text();
    const std::string line = "NATIVE_GPU_TIMING_UNAVAILABLE stream=0 serial=" +
                             std::to_string(dev_.submission_id) + " " + c.line;
    EXPECT_EQ(err.find(line), 0u) << err;
    EXPECT_EQ(count_of(err, "NATIVE_GPU_TIMING"), 1u) << "no sample line: " << err;
    EXPECT_EQ(dev_.timing.samples, samples) << "an unavailable sample is not counted";
    EXPECT_EQ(dev_.timing.pending, 0u);
    if (c.code) {
      EXPECT_STREQ(dev_.failure.label, "vkGetQueryPoolResults/timing");
    }
  }
  wrapper_->state().fake_availability = false;

  // A device marked lost: the sample is dropped without reading the queries.
  ASSERT_EQ(begin_and_submit(&dev_), 0);
  ASSERT_EQ(vkWaitForFences(dev_.device, 1, &dev_.fence, VK_TRUE, kTestWait), VK_SUCCESS);
  const uint64_t reads = wrapper_->count(VK_CALL_vkGetQueryPoolResults);
  {
    StderrCapture capture;
    dev_.lost = 1;
    // Called directly with the loss flag set by hand. Dropping the sample is not an error, so it
    // returns 0 and clears pending.
    EXPECT_EQ(vk_timing_collect(&dev_, &dev_.timing, VK_SUCCESS), 0);
    dev_.lost = 0;
    EXPECT_EQ(capture.text(), "NATIVE_GPU_TIMING_UNAVAILABLE stream=0 serial=" + std::to_string(dev_.submission_id) +
                                  " reason=device_loss\n");
  }
  EXPECT_EQ(dev_.timing.pending, 0u);
  EXPECT_EQ(wrapper_->count(VK_CALL_vkGetQueryPoolResults), reads);
  ASSERT_EQ(vk_command_wait(&dev_, kWait), 0);

  // A wait that reports the loss.
  ASSERT_EQ(begin_and_submit(&dev_), 0);
  wrapper_->inject(VK_CALL_vkWaitForFences, VK_ERROR_DEVICE_LOST, 0, 1, true);
  StderrCapture capture;
  EXPECT_EQ(vk_command_wait(&dev_, kWait), 15);
  EXPECT_NE(capture.text().find("NATIVE_GPU_TIMING_UNAVAILABLE stream=0 serial=" +
                                std::to_string(dev_.submission_id) + " reason=device_loss\n"),
            std::string::npos)
      << capture.text();
  // Compared with the count taken before both losses, so the ordinary wait between them did not
  // read the queries either: its sample had already been dropped.
  EXPECT_EQ(wrapper_->count(VK_CALL_vkGetQueryPoolResults), reads);
}

TEST_F(VkTimingTest, TotalsAtMostOncePerSecond) {
  ManualClock clock;
  ManualClockScope scope(&clock);
  clock.advance(1000000000);
  StderrCapture capture;
  for (int i = 0; i < 3; i++) ASSERT_EQ(empty_command(&dev_), 0);
  // With the clock standing still, the first command prints totals and the next two fall within
  // the same second.
  EXPECT_EQ(count_of(capture.text(), "NATIVE_GPU_TIMING_TOTALS"), 1u);
  StderrCapture again;
  clock.advance(999999999);
  ASSERT_EQ(empty_command(&dev_), 0);
  // One nanosecond short of a second prints nothing, and this last one completes it, so the two
  // commands give one totals line between them.
  clock.advance(1);
  ASSERT_EQ(empty_command(&dev_), 0);
  EXPECT_EQ(count_of(again.text(), "NATIVE_GPU_TIMING_TOTALS"), 1u);
  StderrCapture closing;
  close_device();
  std::string err = closing.text();
  // Closing prints totals even though no time has passed since the last ones.
  EXPECT_EQ(count_of(err, "NATIVE_GPU_TIMING_TOTALS"), 1u);
  EXPECT_NE(err.find("NATIVE_GPU_TIMING_SUMMARY context="), std::string::npos);
  EXPECT_NE(err.find("NATIVE_FENCE_POLL us=350 "), std::string::npos);
}

TEST_F(VkTimingTest, WrappedStampsGivePositiveTicks) {
  close_device();
  wrapper_->state().timestamp_bits = 36;
  wrapper_->state().fake_stamps = true;
  // This is 2^36 - 16, just before a 36-bit counter wraps. The second stamp masks down to 16, and
  // the difference modulo 2^36 is 16 + 16 = 32 ticks.
  wrapper_->state().stamps[0] = 0xFFFFFFFF0ull;
  wrapper_->state().stamps[1] = 0x1000000010ull;  // bit 36 set: outside the valid bits
  test_env_set("ZARN_PROFILE_FRAMES", "1");
  ASSERT_EQ(open_device(), 0);
  test_env_unset("ZARN_PROFILE_FRAMES");
  StderrCapture capture;
  ASSERT_EQ(empty_command(&dev_), 0);
  std::string err = capture.text();
  EXPECT_NE(err.find("gpu_begin=68719476720 gpu_end=16 gpu_ticks=32 valid_bits=36 "), std::string::npos) << err;
}

TEST_F(VkTimingTest, ZeroValidBitsPrintOnceAndMeasureNothing) {
  close_device();
  wrapper_->state().timestamp_bits = 0;
  test_env_set("ZARN_PROFILE_FRAMES", "1");
  ASSERT_EQ(open_device(), 0);
  test_env_unset("ZARN_PROFILE_FRAMES");
  StderrCapture capture;
  ASSERT_EQ(empty_command(&dev_), 0);
  ASSERT_EQ(empty_command(&dev_), 0);
  std::string err = capture.text();
  EXPECT_EQ(count_of(err, "NATIVE_GPU_TIMING_UNAVAILABLE stream=0 reason=timestamp_bits bits=0\n"), 1u) << err;
  // The count also covers the device that SetUp opened with timing on, so merely opening a device
  // must not create a pool.
  EXPECT_EQ(wrapper_->count(VK_CALL_vkCreateQueryPool), 0u);
}

// A command that is recorded and then discarded is no sample, yet closing still prints the totals,
// all zero, and the summary.
TEST_F(VkTimingTest, UnsampledCloseprintsZeroTotalsAndTheSummary) {
  ASSERT_EQ(vk_command_begin(&dev_), 0);
  ASSERT_EQ(vk_command_discard(&dev_), 0);
  StderrCapture capture;
  close_device();
  std::string err = capture.text();
  EXPECT_NE(err.find(" samples=0 total_ticks=0 max_ticks=0 "), std::string::npos) << err;
  EXPECT_NE(err.find("NATIVE_GPU_TIMING_SUMMARY context="), std::string::npos) << err;
}

}  // namespace
