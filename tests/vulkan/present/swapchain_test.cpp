/*
 * Presents small pixel patterns through a swapchain on a hidden window and checks the result code,
 * the status record and the failure text each path leaves. PresentWindowTest opens the window and
 * the tests create their presenter on it. A VkWrapperScope makes chosen Vulkan calls fail or
 * report other surface properties while it lives, and the window seam alters SDL's window flags
 * through two globals that SetUp clears. TearDown destroys the presenter left in p_, closes the
 * device and instance, and then removes the seam. Tests that fake a device loss or a quarantine
 * set faked_, so that close_all first waits for the real queue.
 */
#include "vulkan/present/swapchain.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_vulkan.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "host/runtime/host_thread.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/test_env.h"
#include "tests/support/vk_fixture.h"
#include "tests/support/vk_wrapper.h"
#include "tests/support/window_driver.h"
#include "tests/vulkan/present/present_window.h"
#include "vulkan/device/vk_memory.h"

namespace {

uint32_t g_extra_flags = 0;
uint32_t g_clear_flags = 0;
// Clearing comes after adding, so a bit named in both globals ends up off.
uint32_t flags_with_seam(SDL_Window* window) { return (SDL_GetWindowFlags(window) | g_extra_flags) & ~g_clear_flags; }
const SwapchainWindowCalls kSeam = {flags_with_seam};

class SwapchainTest : public PresentWindowTest {
 protected:
  void SetUp() override {
    PresentWindowTest::SetUp();
    // A skip or a failed assertion in the base SetUp returns from that function alone and control
    // comes back here. A null window is the sign that it stopped early.
    if (!window_) return;
    g_extra_flags = 0;
    g_clear_flags = 0;
    swapchain_window_calls_install(&kSeam);
  }
  void TearDown() override {
    // GoogleTest calls TearDown after a skipped SetUp too, and close_all would then work on a
    // window that was never made.
    if (!window_) return;
    close_all();
    swapchain_window_calls_install(nullptr);
  }
  std::vector<uint8_t> pattern(uint8_t seed) const {
    std::vector<uint8_t> px(kW * kH * 4);
    // The seed shifts every byte: byte 0 is 0 for seed 0 and 1 for seed 1. Frames with
    // neighbouring seeds differ everywhere, so a stale readback cannot pass for the new one.
    for (size_t i = 0; i < px.size(); i++) px[i] = (uint8_t)(i * 7 + seed);
    return px;
  }
};

TEST_F(SwapchainTest, RealSurfaceIsBgraWithFourImagesAndEveryModeAndPresentsPixels) {
  std::string log;
  {
    StderrCapture err;
    // Called directly because the create() helper captures stderr itself, and the log line is
    // needed below.
    ASSERT_EQ(swapchain_presenter_create(&p_, &dev_, window_, kW, kH, SWAPCHAIN_MODE_FIFO), 0)
        << p_->first_cause.label << ": " << p_->first_cause.message;
    log = err.text();
  }
  EXPECT_NE(log.find("NATIVE_PRESENT_FALLBACK surface_maintenance1=0 swapchain_maintenance1=0\n"), std::string::npos);
  EXPECT_EQ(p_->surface_format, (uint32_t)VK_FORMAT_B8G8R8A8_UNORM);
  // The presenter asks for one image more than the surface's minimum, so 4 means that this driver
  // reports 3.
  EXPECT_EQ(p_->image_count, 4u);
  uint32_t mask = 0;
  EXPECT_EQ(swapchain_present_modes(p_, &mask), 0);
  EXPECT_EQ(mask, 0xFu);
  for (uint8_t seed = 0; seed < 6; seed++) {
    std::vector<uint8_t> px = pattern(seed), back(px.size());
    PresentStatus st{};
    ASSERT_EQ(swapchain_present_pixels_checked(p_, px.data(), px.size(), back.data(), &st), 0)
        << p_->first_cause.label << " " << p_->first_cause.message;
    EXPECT_EQ(back, px);
    EXPECT_EQ(st.phase, 0u);
    EXPECT_EQ(st.readback_compared, 1u);
    EXPECT_EQ(st.present_accepted, 1u);
    // Each round presents twice, first checked and then plain, and both take a number. Seed 0
    // gives 1 and 2, seed 5 gives 11 and 12.
    EXPECT_EQ(st.epoch, seed * 2u + 1);
    ASSERT_EQ(swapchain_present_pixels(p_, px.data(), px.size(), &st), 0) << p_->first_cause.label;
    EXPECT_EQ(st.source_tag, 0u);
    EXPECT_EQ(st.submission, seed * 2u + 2);
  }
  uint32_t ready = 0;
  EXPECT_EQ(swapchain_settle(p_, &ready), 0);
  EXPECT_EQ(ready, 1u);
}

TEST_F(SwapchainTest, ImageCountExtentAndFormatChoiceThroughTheWrapper) {
  // The count is the minimum plus one, cut to the maximum; a maximum of 0 means no limit in
  // Vulkan. So {2, 0} gives 3, {3, 3} gives 4 cut to 3, and {17, 0} would need 18 and is refused
  // with code 3.
  struct Case {
    uint32_t min, max;
    bool any_extent;
    int code;
    uint32_t images;
    const char* label;
  } cases[] = {
      {2, 0, false, 0, 3, ""},
      {3, 3, true, 0, 3, ""},
      {17, 0, false, 3, 0, "surface image count"},
  };
  for (const Case& c : cases) {
    VkWrapperScope wrap;
    wrap.state().edit_capabilities = [&](VkSurfaceCapabilitiesKHR* caps) {
      caps->minImageCount = c.min;
      caps->maxImageCount = c.max;
      // This extent is how Vulkan says that the surface takes its size from the swapchain, so the
      // presenter has to use the size it was given.
      if (c.any_extent) caps->currentExtent = {0xFFFFFFFFu, 0xFFFFFFFFu};
    };
    EXPECT_EQ(create(), c.code) << c.min;
    EXPECT_STREQ(p_->first_cause.label, c.label);
    EXPECT_EQ(p_->image_count, c.images);
    // A create that fails at the surface still leaves a presenter, which holds the cause. It must
    // be destroyed before the next create.
    EXPECT_EQ(swapchain_presenter_destroy(&p_), 0);
  }
  // Both lists must lead to RGBA: in the first it wins although BGRA is listed before it, and in
  // the second a lone VK_FORMAT_UNDEFINED means that the surface has no preference.
  const std::vector<std::vector<VkSurfaceFormatKHR>> lists = {
      {{VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR},
       {VK_FORMAT_R8G8B8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR}},
      {{VK_FORMAT_UNDEFINED, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR}},
  };
  for (const auto& list : lists) {
    VkWrapperScope wrap;
    wrap.state().surface_formats = list;
    // The driver offers no RGBA swapchain: stop before creating one.
    wrap.inject(VK_CALL_vkCreateSwapchainKHR, VK_ERROR_INITIALIZATION_FAILED);
    EXPECT_EQ(create(), 14);
    // The format is chosen before the swapchain is created, so it can be read even though that
    // creation failed.
    EXPECT_EQ(p_->surface_format, (uint32_t)VK_FORMAT_R8G8B8A8_UNORM);
    EXPECT_STREQ(p_->first_cause.label, "vkCreateSwapchainKHR");
    EXPECT_EQ(swapchain_presenter_destroy(&p_), 0);
  }
  {
    VkWrapperScope wrap;
    wrap.state().surface_formats = {{VK_FORMAT_R5G6B5_UNORM_PACK16, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR}};
    EXPECT_EQ(create(), 2);
    EXPECT_STREQ(p_->first_cause.label, "surface format");
    EXPECT_EQ(swapchain_presenter_destroy(&p_), 0);
  }
  {
    VkWrapperScope wrap;
    wrap.state().present_modes = {VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_IMMEDIATE_KHR};
    // An unsupported mode is refused; there is no silent change to FIFO.
    EXPECT_EQ(create(SWAPCHAIN_MODE_MAILBOX), 2);
    EXPECT_STREQ(p_->first_cause.label, "surface present mode");
    EXPECT_STREQ(p_->first_cause.message, "requested mode unsupported");
    EXPECT_EQ(swapchain_presenter_destroy(&p_), 0);
    ASSERT_EQ(create(SWAPCHAIN_MODE_IMMEDIATE), 0);
    uint32_t mask = 0;
    EXPECT_EQ(swapchain_present_modes(p_, &mask), 0);
    // Two offered modes set the two lowest bits: 1 + 2 = 3.
    EXPECT_EQ(mask, 3u);
  }
}

TEST_F(SwapchainTest, CreationRefusesBadSizesModesAndWindows) {
  // The first two rows exceed the limit on one side. 4097 x 4097 has sides far below 8193, but its
  // 16,785,409 pixels are too many. Mode 4 is the first number past the four modes, and the last
  // row has no width.
  struct Case {
    uint32_t w, h, mode;
  } cases[] = {{8193, 1, 0}, {1, 8193, 0}, {4097, 4097, 0}, {64, 48, 4}, {0, 48, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(swapchain_presenter_create(&p_, &dev_, window_, c.w, c.h, c.mode), 1) << c.w << "x" << c.h;
    // Bad arguments return 1 and make no presenter, so there is nothing to destroy. The window
    // check below returns 2 and does leave one.
    EXPECT_EQ(p_, nullptr);
  }
  // Makes the real window look as if it had been created without Vulkan support.
  g_clear_flags = SDL_WINDOW_VULKAN;
  EXPECT_EQ(create(), 2);
  EXPECT_STREQ(p_->first_cause.label, "SDL Vulkan driver");
  EXPECT_EQ(swapchain_presenter_destroy(&p_), 0);
  EXPECT_EQ(swapchain_driver_accepted(kTestWindowDriver), 1);
#if defined(_WIN32)
  EXPECT_EQ(swapchain_driver_accepted("x11"), 0);
#else
  EXPECT_EQ(swapchain_driver_accepted("windows"), 0);
#endif
  EXPECT_EQ(swapchain_driver_accepted("dummy"), 0);
  EXPECT_EQ(swapchain_driver_accepted(nullptr), 0);
}

TEST_F(SwapchainTest, PhaseZeroRefusalsAndTheEpochBound) {
  ASSERT_EQ(create(), 0);
  std::vector<uint8_t> px = pattern(1), back(px.size());
  PresentStatus st{};
  // One pixel short: the size must match the presenter's extent.
  EXPECT_EQ(swapchain_present_pixels(p_, px.data(), px.size() - 4, &st), 1);
  EXPECT_EQ(st.phase, 0u);
  // The readback buffer must not be the source itself, where the comparison would match whatever
  // was shown.
  EXPECT_EQ(swapchain_present_pixels_checked(p_, px.data(), px.size(), px.data(), &st), 1);
  EXPECT_EQ(swapchain_present_pixels_checked(p_, px.data(), px.size(), nullptr, &st), 1);
  EXPECT_EQ(swapchain_present_pixels(p_, px.data(), px.size(), nullptr), 1);
  ImageLoan loan{&dev_, nullptr, 7, 0};
  PresentRect rect{0, 0, 8, 8};
  // The loan names an image that was never prepared, which gives 12, the code for a present that
  // has to be tried again.
  EXPECT_EQ(swapchain_present_execute(p_, nullptr, 0, nullptr, &st, 0, &loan, nullptr, &rect, 0, nullptr, 1, 0), 12);
  EXPECT_STREQ(swapchain_current_failure(p_)->message, "image loan preparation has not completed");
  // The next attempt number would wrap to 0. The present is refused with 3 before any image is
  // acquired, which is why acquire_result is still 0.
  p_->attempt_counter = UINT64_MAX;
  EXPECT_EQ(swapchain_present_pixels(p_, px.data(), px.size(), &st), 3);
  EXPECT_STREQ(swapchain_current_failure(p_)->label, "diagnostic epoch");
  EXPECT_EQ(st.phase, 2u);
  EXPECT_EQ(st.acquire_result, 0);
}

TEST_F(SwapchainTest, RetryAfterAcquireTimeoutKeepsItsFrozenInputs) {
  ASSERT_EQ(create(), 0);
  std::vector<uint8_t> px = pattern(3), back(px.size());
  PresentStatus st{};
  {
    VkWrapperScope wrap;
    wrap.inject(VK_CALL_vkAcquireNextImageKHR, VK_TIMEOUT);
    // A timeout leaves the attempt open with its bytes and its policy frozen. Until it ends, each
    // further call is taken as a retry and must bring the same inputs.
    EXPECT_EQ(swapchain_present_pixels(p_, px.data(), px.size(), &st), 13);
    EXPECT_EQ(st.phase, 2u);
    EXPECT_EQ(st.acquire_result, (int32_t)VK_TIMEOUT);
    std::vector<uint8_t> changed = px;
    // A single changed bit is enough to have the retry refused.
    changed[5] ^= 1;
    EXPECT_EQ(swapchain_present_pixels(p_, changed.data(), changed.size(), &st), 1);
    EXPECT_STREQ(swapchain_current_failure(p_)->message,
                 "retry bytes differ from immutable transport, not a pixel oracle");
    // The bytes are the same, but asking for a readback is another policy than the plain present
    // that opened the attempt.
    EXPECT_EQ(swapchain_present_pixels_checked(p_, px.data(), px.size(), back.data(), &st), 1);
    EXPECT_STREQ(swapchain_current_failure(p_)->message, "retry policy differs from frozen attempt");
    EXPECT_EQ(swapchain_present_pixels(p_, px.data(), px.size(), &st), 0) << p_->first_cause.label;
    // Still epoch 1: the retry finished the first attempt and opened no new one.
    EXPECT_EQ(st.epoch, 1u);
    // One acquire timed out and one succeeded, so the two refused retries never reached Vulkan.
    EXPECT_EQ(wrap.count(VK_CALL_vkAcquireNextImageKHR), 2u);
  }
  // With the attempt finished the inputs are free again, and the checked present opens epoch 2.
  EXPECT_EQ(swapchain_present_pixels_checked(p_, px.data(), px.size(), back.data(), &st), 0);
  EXPECT_EQ(st.epoch, 2u);
}

TEST_F(SwapchainTest, ResizedOrMinimisedWindowAsksForANewSwapchain) {
  ASSERT_EQ(create(), 0);
  std::vector<uint8_t> px = pattern(4);
  PresentStatus st{};
  g_extra_flags = SDL_WINDOW_MINIMIZED;
  EXPECT_EQ(swapchain_present_pixels(p_, px.data(), px.size(), &st), 12);
  EXPECT_EQ(st.phase, 2u);
  g_extra_flags = 0;
  uint32_t ready = 0;
  // Settling ends the refused attempt and answers 1: the presenter can be used again.
  EXPECT_EQ(swapchain_settle(p_, &ready), 0);
  EXPECT_EQ(ready, 1u);
  SDL_SetWindowSize(window_, kW + 8, kH);
  int w = 0, h = 0;
  SDL_Vulkan_GetDrawableSize(window_, &w, &h);
  // The window system may not apply the new size to a hidden window, so the check runs only if the
  // drawable size really changed.
  if (w == kW + 8) {
    EXPECT_EQ(swapchain_present_pixels(p_, px.data(), px.size(), &st), 12);
    EXPECT_EQ(st.phase, 2u);
    EXPECT_EQ(swapchain_settle(p_, &ready), 0);
    EXPECT_EQ(ready, 1u);
  }
  EXPECT_EQ(swapchain_settle(p_, nullptr), 1);
  // The result may not be written into the presenter's own fields; such a pointer is refused like
  // a null one.
  EXPECT_EQ(swapchain_settle(p_, &p_->phase), 1);
}

TEST_F(SwapchainTest, LossesEndNormalUseAndSettleSaysHowToDispose) {
  ASSERT_EQ(create(), 0);
  std::vector<uint8_t> px = pattern(5);
  PresentStatus st{};
  uint32_t ready = 0;
  {
    VkWrapperScope wrap;
    wrap.inject(VK_CALL_vkAcquireNextImageKHR, VK_ERROR_SURFACE_LOST_KHR);
    EXPECT_EQ(swapchain_present_pixels(p_, px.data(), px.size(), &st), 14);
  }
  const VulkanFailure* terminal = nullptr;
  EXPECT_EQ(swapchain_terminal_result(p_, &terminal), SWAPCHAIN_TERMINAL_SURFACE_LOST);
  EXPECT_EQ(terminal->native_result, (int32_t)VK_ERROR_SURFACE_LOST_KHR);
  // Nothing is injected any more: the remembered loss alone refuses the present, with the same
  // code but phase 8.
  EXPECT_EQ(swapchain_present_pixels(p_, px.data(), px.size(), &st), 14);
  EXPECT_EQ(st.phase, 8u);
  EXPECT_EQ(swapchain_settle(p_, &ready), 0);
  // Settle answers 1 for a usable presenter, 3 after a surface loss and 2 after a device loss.
  EXPECT_EQ(ready, 3u);
  EXPECT_EQ(swapchain_presenter_destroy(&p_), 0);
  // After a surface loss a new presenter can be made on the same device record and window.
  ASSERT_EQ(create(), 0);
  {
    VkWrapperScope wrap;
    faked_ = true;
    wrap.inject(VK_CALL_vkQueuePresentKHR, VK_ERROR_DEVICE_LOST, 0, 1, true);
    EXPECT_EQ(swapchain_present_pixels(p_, px.data(), px.size(), &st), 15);
  }
  EXPECT_EQ(swapchain_terminal_result(p_, nullptr), SWAPCHAIN_TERMINAL_DEVICE_LOST);
  EXPECT_EQ(swapchain_settle(p_, &ready), 0);
  EXPECT_EQ(ready, 2u);
}

TEST_F(SwapchainTest, DestroyWaitsForTheRendererCommandAndQuarantineKeepsObjects) {
  ASSERT_EQ(create(), 0);
  ASSERT_EQ(vk_command_begin(&dev_), 0);
  ASSERT_EQ(vk_command_submit(&dev_, 0, nullptr, nullptr, 0, nullptr), 0);
  // The submitted command has not been waited for, so destroy refuses with 10 and keeps the
  // presenter. It can be used again after the wait.
  EXPECT_EQ(swapchain_presenter_destroy(&p_), 10);
  EXPECT_STREQ(swapchain_first_cause(p_)->message, "renderer command remains owned");
  ASSERT_EQ(vk_command_wait(&dev_, ZARN_VK_WAIT_MAX_NS), 0);
  // The refused destroy has marked the presenter as closing; the mark is cleared so that the same
  // presenter can present again.
  p_->closing = 0;
  std::vector<uint8_t> px = pattern(6);
  PresentStatus st{};
  {
    VkWrapperScope wrap;
    faked_ = true;
    // This error does not tell whether the present was queued. The presenter cannot know who holds
    // the image, so it quarantines itself and answers 10 from then on.
    wrap.inject(VK_CALL_vkQueuePresentKHR, VK_ERROR_UNKNOWN, 0, 1, true);
    EXPECT_EQ(swapchain_present_pixels(p_, px.data(), px.size(), &st), 14);
  }
  EXPECT_EQ(p_->quarantined, 1u);
  EXPECT_EQ(swapchain_present_pixels(p_, px.data(), px.size(), &st), 10);
  uint32_t ready = 9;
  EXPECT_EQ(swapchain_settle(p_, &ready), 10);
  EXPECT_EQ(ready, 0u);
  EXPECT_STREQ(swapchain_current_failure(p_)->label, "quarantined native state");
  EXPECT_EQ(swapchain_presenter_destroy(&p_), 10);
  // Objects the queue may still use are kept. close_all waits for the queue and lifts the
  // quarantine before it destroys them.
  EXPECT_NE(p_->swapchain, (VkSwapchainKHR)VK_NULL_HANDLE);
}

TEST_F(SwapchainTest, AnAcquiredIndexOutsideTheSwapchainQuarantines) {
  ASSERT_EQ(create(), 0);
  std::vector<uint8_t> px = pattern(8);
  PresentStatus st{};
  {
    VkWrapperScope wrap;
    faked_ = true;
    // Valid indices run from 0 to image_count - 1, so this is the first one that would reach past
    // the presenter's images.
    wrap.state().acquire_index = p_->image_count;
    EXPECT_EQ(swapchain_present_pixels(p_, px.data(), px.size(), &st), 14);
  }
  EXPECT_STREQ(swapchain_first_cause(p_)->label, "acquired index");
  EXPECT_EQ(p_->quarantined, 1u);
}

TEST_F(SwapchainTest, UnnamedQueuedResultCountsAsQueuedButNotAccepted) {
  ASSERT_EQ(create(), 0);
  std::vector<uint8_t> px = pattern(7);
  PresentStatus st{};
  {
    VkWrapperScope wrap;
    // The cast passes a result the presenter has no name for. Unlike VK_ERROR_UNKNOWN above, it
    // does not quarantine: the present counts as called but not accepted, and the next one
    // succeeds.
    wrap.inject(VK_CALL_vkQueuePresentKHR, (VkResult)-1000208000, 0, 1, true);
    EXPECT_NE(swapchain_present_pixels(p_, px.data(), px.size(), &st), 0);
  }
  EXPECT_EQ(st.present_called, 1u);
  EXPECT_EQ(st.present_accepted, 0u);
  EXPECT_EQ(st.present_result, -1000208000);
  EXPECT_EQ(p_->quarantined, 0u);
  EXPECT_STREQ(swapchain_first_cause(p_)->label, "vkQueuePresentKHR rejected");
  EXPECT_EQ(swapchain_present_pixels(p_, px.data(), px.size(), &st), 0);
}

TEST_F(SwapchainTest, MaintenancePathPresentsWithFencesAndReleasesAnOwnedImage) {
  // Declared first so that it covers the whole test, including the closing calls at the end.
  VkWrapperScope wrap;
  wrap.state().maintenance = true;
  // Six images: the one released only in name stays acquired on this driver.
  wrap.state().edit_capabilities = [](VkSurfaceCapabilitiesKHR* caps) { caps->minImageCount = 5; };
  {
    StderrCapture err;
    ASSERT_EQ(swapchain_presenter_create(&p_, &dev_, window_, kW, kH, SWAPCHAIN_MODE_FIFO), 0)
        << p_->first_cause.label << ": " << p_->first_cause.message;
    EXPECT_EQ(err.text().find("NATIVE_PRESENT_FALLBACK"), std::string::npos);
  }
  EXPECT_EQ(p_->maintenance, 1u);
  EXPECT_NE(p_->release_images, nullptr);
  // The edited minimum of 5, plus one.
  EXPECT_EQ(p_->image_count, 6u);
  PresentStatus st{};
  for (uint8_t seed = 0; seed < 3; seed++) {
    std::vector<uint8_t> px = pattern(seed), back(px.size());
    ASSERT_EQ(swapchain_present_pixels_checked(p_, px.data(), px.size(), back.data(), &st), 0)
        << p_->first_cause.label << " " << p_->first_cause.message;
    EXPECT_EQ(back, px);
    EXPECT_EQ(st.present_waited, 1u) << "a present completes on its present fence";
  }
  EXPECT_EQ(wrap.state().present_fences_signalled, 3u);
  EXPECT_EQ(p_->queue_drain_needed, 1u);

  // A present command that cannot be submitted leaves its acquired image owned: settle
  // hands it back through the release entry.
  std::vector<uint8_t> px = pattern(9);
  // This submit comes after the acquire, so the failure leaves the presenter holding an image it
  // cannot present.
  wrap.inject(VK_CALL_vkQueueSubmit, VK_ERROR_OUT_OF_HOST_MEMORY);
  EXPECT_NE(swapchain_present_pixels(p_, px.data(), px.size(), &st), 0);
  EXPECT_EQ(st.phase, 4u);
  EXPECT_EQ(p_->image_owned, 1u);
  uint32_t ready = 0;
  EXPECT_EQ(swapchain_settle(p_, &ready), 0);
  EXPECT_EQ(ready, 1u);
  EXPECT_EQ(wrap.state().release_calls, 1u);
  EXPECT_EQ(p_->image_owned, 0u);
  ASSERT_EQ(swapchain_present_pixels(p_, px.data(), px.size(), &st), 0) << p_->first_cause.label;
  // The failed attempt never reached the present call, so it adds no fence: three checked presents
  // and this one make 4.
  EXPECT_EQ(wrap.state().present_fences_signalled, 4u);

  // Everything the wrapper reported must also be closed under it.
  EXPECT_EQ(swapchain_presenter_destroy(&p_), 0) << p_->first_cause.label;
  {
    StderrCapture quiet;
    EXPECT_EQ(vk_device_close(&dev_), 0) << dev_.failure.label;
  }
  // TearDown runs close_all once more after this. The presenter pointer is null by then, and
  // closing the device and the instance a second time must again return 0.
  EXPECT_EQ(vk_instance_close(&dev_), 0);
}

TEST_F(SwapchainTest, TracesPrintOnlyUnderTheSwitchTimingEveryPresentPhasesOnThe240th) {
  ASSERT_EQ(create(), 0);
  std::vector<uint8_t> px = pattern(3);
  PresentStatus st{};
  const auto count = [](const std::string& text, const char* record) {
    size_t n = 0;
    for (size_t at = text.find(record); at != std::string::npos; at = text.find(record, at + 1)) n++;
    return n;
  };
  test_env_unset("ZARN_PROFILE_TIMESERIES");
  // A change to the environment takes effect through this refresh, so each set or unset is
  // followed by one.
  present_trace_refresh();
  {
    StderrCapture err;
    for (int i = 0; i < 3; i++) ASSERT_EQ(swapchain_present_pixels(p_, px.data(), px.size(), &st), 0);
    EXPECT_EQ(err.text(), "");
  }
  test_env_set("ZARN_PROFILE_TIMESERIES", "1");
  present_trace_refresh();
  std::string text;
  // Three presents have been made, so this is 4 and the loop below makes 240 - 4 + 1 = 237
  // presents, with one timing line for each.
  const uint64_t first = st.submission + 1;
  {
    StderrCapture err;
    while (st.submission < 240) ASSERT_EQ(swapchain_present_pixels(p_, px.data(), px.size(), &st), 0);
    text = err.text();
  }
  test_env_unset("ZARN_PROFILE_TIMESERIES");
  present_trace_refresh();
  EXPECT_EQ(count(text, "NATIVE_PRESENT_TIMING "), 240 - first + 1);
  EXPECT_NE(text.find("NATIVE_PRESENT_TIMING context="), std::string::npos);
  EXPECT_NE(text.find(" submission=240 start_ns="), std::string::npos);
  EXPECT_NE(text.find(" result=0 accepted=1 "), std::string::npos);
  // Slow presents print their phases too; the 240th always does.
  EXPECT_GE(count(text, "NATIVE_PRESENT_PHASES "), 1u);
  EXPECT_LE(count(text, "NATIVE_PRESENT_PHASES "), 240 - first + 1);
  EXPECT_NE(text.find("NATIVE_PRESENT_PHASES submission=240 monotonic_ns="), std::string::npos);
  // Each record must be one of the two kinds. Both names are 22 characters long with the trailing
  // space, which keeps a longer name from matching.
  for (size_t at = text.find("NATIVE_PRESENT_"); at != std::string::npos; at = text.find("NATIVE_PRESENT_", at + 1)) {
    EXPECT_TRUE(text.compare(at, 22, "NATIVE_PRESENT_TIMING ") == 0 || text.compare(at, 22, "NATIVE_PRESENT_PHASES ") == 0);
  }
}

}  // namespace
