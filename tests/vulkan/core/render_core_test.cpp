/*
 * Drives the render core session through its entry points: creating and destroying it, copying out
 * its status and device info, staging and promoting slot textures, and turning device codes into
 * core codes. The tests start from the fixture's live core, provoke refusals and check the
 * returned code, often along with the report the core keeps of its latest failure. Some states are
 * reached by writing core or device fields by hand; these are put back before the next step, so
 * that each refusal has a single cause.
 */
#include <fenv.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <thread>

#include "tests/support/stderr_capture.h"
#include "tests/vulkan/core/core_fixture.h"

namespace {

// Gives the last n characters, or the whole text when it is shorter: with n at 16, a text of 20
// characters is read from offset 4.
std::string ends(const char* text, size_t n) {
  const size_t len = strlen(text);
  return len < n ? text : text + len - n;
}

TEST_F(CoreTest, OnlyOneCoreLivesAtATime) {
  RenderCore* second = nullptr;
  const RenderCoreConfig c = config();
  EXPECT_EQ(render_core_create(&second, &dev_, &c, nullptr), RENDER_BUSY);
  EXPECT_EQ(second, nullptr);
  RenderCoreStatus status;
  EXPECT_EQ(render_core_status(core_, &status), 0);
  EXPECT_TRUE(core_->ready);
  // The refused create must not register a second child on the device.
  EXPECT_EQ(dev_.child_count, 1u);
}

TEST_F(CoreTest, ConfigurationsAreCheckedBeforeTheOneLiveFlag) {
  // The fixture's core has to go first, or the cases that should succeed would be refused as busy.
  release();
  // The budget must cover width * height * 4: 2048 x 2048 needs 16777216 and fails with one byte
  // less, 640 x 480 needs 1228800 and fails with 1228799, and 1 x 1 passes with exactly 4.
  struct Case {
    uint32_t version, reserved, mode, width, height;
    uint64_t budget;
    int code;
  } cases[] = {
      {2, 0, 0, 2048, 2048, 16777216, 0}, {2, 0, 1, 1, 1, 4, 0},       {2, 0, 0, 2049, 2048, 16777216, 3},
      {2, 0, 0, 2048, 2048, 16777215, 3}, {2, 0, 0, 0, 480, 4096, 3},  {2, 0, 0, 640, 480, 1228799, 3},
      {1, 0, 0, 640, 480, 16777216, 2},   {2, 1, 0, 640, 480, 16777216, 2}, {2, 0, 2, 640, 480, 16777216, 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.width << "x" << k.height << " budget " << k.budget << " mode " << k.mode);
    const RenderCoreConfig c = {k.version, k.reserved, k.mode, k.width, k.height, k.budget};
    RenderFailureReport report;
    // The fill makes sure that a zero code and a matching mode were really written by create.
    memset(&report, 0xAB, sizeof report);
    ASSERT_EQ(render_core_create(&core_, &dev_, &c, &report), k.code);
    if (k.code == 0) {
      EXPECT_EQ(report.code, 0);
      EXPECT_EQ(report.info.mode, k.mode);
      EXPECT_STRNE(report.info.device_name, "");
      // Without this destroy, the next case that should succeed would find a core still live.
      EXPECT_EQ(render_core_destroy(&core_), 0);
    }
    EXPECT_EQ(core_, nullptr);
  }
  const RenderCoreConfig c = config();
  EXPECT_EQ(render_core_create(nullptr, &dev_, &c, nullptr), RENDER_BAD_ARGUMENT);
  EXPECT_EQ(render_core_create(&core_, nullptr, &c, nullptr), RENDER_BAD_ARGUMENT);
  // A report over the configuration is refused.
  RenderFailureReport over[2];
  // A valid configuration sits at the report's own address, so the refusal comes from the overlap
  // and not from a bad field.
  memcpy(&over[0], &c, sizeof c);
  EXPECT_EQ(render_core_create(&core_, &dev_, (const RenderCoreConfig*)&over[0], &over[0]), RENDER_OVERLAP);
  EXPECT_EQ(render_core_create(&core_, &dev_, &c, nullptr), 0);
}

TEST_F(CoreTest, DestroyWaitsForTargetsAndSlotsAndNeedsItsOwnSlot) {
  ASSERT_EQ(make_target(&targets_[0]), 0);
  // The alias holds the same core, but destroy also wants the pointer variable the core was
  // created into.
  RenderCore* alias = core_;
  EXPECT_EQ(render_core_destroy(&alias), RENDER_UNKNOWN);
  EXPECT_EQ(render_core_destroy(&core_), RENDER_BUSY);
  ASSERT_NE(core_, nullptr);
  const uint8_t grey[4] = {9, 9, 9, 9};
  EXPECT_EQ(clear(targets_[0], 0, grey), 0) << core_->report.detail;
  EXPECT_EQ(render_target_close(core_, &targets_[0]), 0);
  const std::vector<uint8_t> px = core_pixels(4, 4, 1);
  // With the target closed, one staged texture is still enough to keep the core from being
  // destroyed.
  ASSERT_EQ(render_core_slot_stage(core_, 2, 4, 4, px.data(), px.size()), 0);
  EXPECT_EQ(render_core_destroy(&core_), RENDER_BUSY);
  EXPECT_EQ(render_core_slot_drop_staged(core_, 2), 0);
  EXPECT_EQ(render_core_destroy(&core_), 0);
  EXPECT_EQ(core_, nullptr);
  EXPECT_EQ(dev_.child_count, 0u);
}

TEST_F(CoreTest, CommandPathObjectsAndTheLockRefuseSessionOperations) {
  RenderCoreStatus status;
  core_->retained_count = 1;
  EXPECT_EQ(render_core_status(core_, &status), RENDER_BUSY);
  EXPECT_EQ(make_target(&targets_[0]), RENDER_BUSY);
  // Reset first, so that the next refusal comes from aa.state alone.
  core_->retained_count = 0;
  core_->aa.state = 2;
  EXPECT_EQ(render_core_status(core_, &status), RENDER_BUSY);
  core_->aa.state = 0;
  // The hold is not reentrant: even the thread that took it gets RENDER_BUSY until it leaves.
  ASSERT_TRUE(render_core_hold(core_));
  EXPECT_EQ(render_core_status(core_, &status), RENDER_BUSY);
  EXPECT_EQ(render_core_destroy(&core_), RENDER_BUSY);
  render_core_leave(core_);
  EXPECT_EQ(render_core_status(core_, nullptr), RENDER_BAD_ARGUMENT);
  EXPECT_EQ(render_core_status(nullptr, &status), RENDER_BAD_ARGUMENT);
  int other = -1;
  // The join comes before the result is read, and the initial -1 would show a call that never ran.
  std::thread([&] { other = render_core_status(core_, &status); }).join();
  EXPECT_EQ(other, RENDER_WRONG_THREAD);
}

TEST_F(CoreTest, OutputsInsideCoreMemoryAreRefused) {
  EXPECT_EQ(render_core_info_copy(core_, (RenderDeviceInfo*)&core_->report), RENDER_OVERLAP);
  // An address 100 bytes into the core shows that the whole span is checked and not just its
  // start.
  EXPECT_EQ(render_core_failure_copy(core_, (RenderFailureReport*)((char*)core_ + 100)), RENDER_OVERLAP);
  const uint64_t generation = core_->generation;
  EXPECT_EQ(render_core_status(core_, (RenderCoreStatus*)&core_->generation), RENDER_OVERLAP);
  EXPECT_EQ(core_->generation, generation) << "nothing is written before the check";
  ASSERT_EQ(make_target(&targets_[0]), 0);
  EXPECT_EQ(render_core_info_copy(core_, (RenderDeviceInfo*)((char*)targets_[0] + 8)), RENDER_OVERLAP);
  // The variable holding the target handle is guarded as well; overwriting it would lose the
  // handle needed to close the target.
  EXPECT_EQ(render_core_info_copy(core_, (RenderDeviceInfo*)&targets_[0]), RENDER_OVERLAP);
  // The end of this span wraps round to address 4, so a plain comparison of start and end could
  // take it for a free one.
  EXPECT_FALSE(render_core_span_is_free(core_, (void*)(UINTPTR_MAX - 3), 8));
  EXPECT_FALSE(render_core_span_is_free(core_, nullptr, 1));
  RenderDeviceInfo info;
  EXPECT_EQ(render_core_info_copy(core_, &info), 0);
  EXPECT_EQ(info.queue_family, dev_.queue_family);
  EXPECT_EQ(info.api_version, dev_.properties.apiVersion);
}

TEST_F(CoreTest, SlotsStagePromoteAndDrop) {
  const std::vector<uint8_t> px = core_pixels(8, 4, 2);
  EXPECT_EQ(render_core_slot_stage(core_, 0, 8, 4, px.data(), px.size() - 1), RENDER_BAD_ARGUMENT);
  EXPECT_EQ(render_core_slot_stage(core_, 4, 8, 4, px.data(), px.size()), RENDER_BAD_ARGUMENT);
  EXPECT_EQ(render_core_slot_stage(core_, 0, 0, 4, px.data(), 0), RENDER_BAD_ARGUMENT);
  // 0x10000 * 0x10000 is 0 in 32 bits, so a truncated product would agree with the byte count of
  // 0.
  EXPECT_EQ(render_core_slot_stage(core_, 0, 0x10000, 0x10000, px.data(), 0), RENDER_BAD_ARGUMENT);
  // An upload that fails leaves the staged texture not ready.
  wrapper_->inject(VK_CALL_vkQueueSubmit, VK_ERROR_OUT_OF_HOST_MEMORY);
  {
    StderrCapture quiet;
    EXPECT_NE(render_core_slot_stage(core_, 1, 8, 4, px.data(), px.size()), 0);
  }
  RenderCoreStatus status;
  ASSERT_EQ(render_core_status(core_, &status), 0);
  EXPECT_EQ(status.slots_busy, 1u);
  EXPECT_EQ(render_core_slot_promote(core_, 1), RENDER_BUSY);
  EXPECT_EQ(render_core_slot_stage(core_, 1, 8, 4, px.data(), px.size()), RENDER_BUSY);
  EXPECT_EQ(render_core_slot_drop_staged(core_, 1), 0);
  ASSERT_EQ(render_core_slot_stage(core_, 1, 8, 4, px.data(), px.size()), 0) << core_->report.detail;
  ASSERT_EQ(render_core_status(core_, &status), 0);
  // A staged texture that is ready does not count here, although it still occupies its place.
  EXPECT_EQ(status.slots_busy, 0u);
  ASSERT_EQ(render_core_slot_promote(core_, 1), 0);
  // Current textures sit at the slot's own index and staged ones RENDER_CORE_SLOTS further on;
  // promoting empties the second place.
  EXPECT_EQ(core_->slots[RENDER_CORE_SLOTS + 1], nullptr);
  ASSERT_NE(core_->slots[1], nullptr);
  EXPECT_TRUE(core_->slots[1]->ready);
  // Promoting again replaces the current texture.
  ASSERT_EQ(render_core_slot_stage(core_, 1, 8, 4, px.data(), px.size()), 0);
  // Kept to show that promoting moves this very texture and makes no copy.
  SlotTexture* staged = core_->slots[RENDER_CORE_SLOTS + 1];
  ASSERT_EQ(render_core_slot_promote(core_, 1), 0);
  EXPECT_EQ(core_->slots[1], staged);
  EXPECT_EQ(render_core_slot_promote(core_, 1), RENDER_BUSY);
}

TEST_F(CoreTest, AdmissionRefusals) {
  const std::vector<uint8_t> px = core_pixels(4, 4, 3);
  dev_.lost = 1;
  EXPECT_EQ(render_core_slot_stage(core_, 0, 4, 4, px.data(), px.size()), RENDER_LOST);
  EXPECT_EQ(core_->report.code, RENDER_LOST);
  EXPECT_EQ(core_->report.cause, RENDER_STAGE_CREATE);
  dev_.lost = 0;
  dev_.command_state = ZARN_VK_COMMAND_RECORDING;
  EXPECT_EQ(render_core_slot_stage(core_, 0, 4, 4, px.data(), px.size()), RENDER_BUSY);
  EXPECT_EQ(core_->report.cause, RENDER_STAGE_ADMIT);
  // The detail gives the state as a number; the recording state set above appears as 1.
  EXPECT_NE(strstr(core_->report.detail, "resource_operation=0 command_state=1"), nullptr) << core_->report.detail;
  dev_.command_state = ZARN_VK_COMMAND_IDLE;
  core_->ready = 0;
  EXPECT_EQ(render_core_slot_stage(core_, 0, 4, 4, px.data(), px.size()), RENDER_NOT_READY);
  EXPECT_EQ(core_->report.cause, RENDER_STAGE_CREATE);
  core_->ready = 1;
  EXPECT_EQ(core_->slots[RENDER_CORE_SLOTS], nullptr);
}

TEST_F(CoreTest, DeviceCodesMapOntoCoreCodes) {
  // Each pair is a device code and the core code it becomes. Several share a result, such as 9, 14
  // and 99 giving 6, so the device code cannot be worked out from the core code.
  const int map[][2] = {{1, 1}, {4, 4}, {5, 8}, {6, 9}, {7, 10}, {8, 28}, {9, 6},  {10, 15},
                        {11, 18}, {12, 20}, {13, 26}, {14, 6}, {15, 27}, {16, 13}, {99, 6}};
  for (const auto& m : map) {
    // This label leaves the stage passed in, 8, as the cause; the wait and submit labels below
    // replace it.
    snprintf(dev_.failure.label, sizeof dev_.failure.label, "vkSomething");
    EXPECT_EQ(render_core_fail_from_device(core_, m[0], 8), m[1]) << m[0];
    EXPECT_EQ(core_->report.cause, 8u);
  }
  snprintf(dev_.failure.label, sizeof dev_.failure.label, "vkWaitForFences/transfer");
  memset(dev_.failure.message, 'x', sizeof dev_.failure.message - 1);
  EXPECT_EQ(render_core_fail_from_device(core_, 13, 8), RENDER_TIMEOUT);
  EXPECT_EQ(core_->report.cause, RENDER_STAGE_COMPLETE);
  EXPECT_EQ(strlen(core_->report.detail), 191u);
  snprintf(dev_.failure.label, sizeof dev_.failure.label, "vkQueueSubmit");
  EXPECT_EQ(render_core_fail_from_device(core_, 14, 8), RENDER_DEVICE);
  EXPECT_EQ(core_->report.cause, RENDER_STAGE_SUBMIT);
  memset(&dev_.failure, 0, sizeof dev_.failure);
}

TEST_F(CoreTest, RoundingOtherThanNearestIsRefused) {
  EXPECT_EQ(render_core_rounding_check(core_, 18), 0);
  fesetround(FE_DOWNWARD);
  const int rc = render_core_rounding_check(core_, 18);
  // The mode is restored before the expectations, so they do not run under the changed rounding.
  fesetround(FE_TONEAREST);
  EXPECT_EQ(rc, RENDER_ROUNDING);
  EXPECT_STREQ(core_->report.label, "logical-depth-rounding");
  EXPECT_EQ(core_->report.cause, 18u);
  EXPECT_EQ(ends(core_->report.detail, 16), "required_round=0");
}

}  // namespace
