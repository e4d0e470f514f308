// The window presenter over the real swapchain through the renderer's services table: a
// hidden presenter window of the system's driver, CPU images from a request executor.
#include "vulkan/present/present_services.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "enginehost/present/presenter.h"
#include "host/runtime/host_thread.h"
#include "tests/support/present_doubles.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/vk_fixture.h"
#include "tests/support/vk_wrapper.h"
#include "tests/support/window_driver.h"
#include "vulkan/images/gpu_image.h"
#include "vulkan/images/image_transfer.h"
#include "vulkan/present/present_pass.h"
#include "vulkan/present/swapchain.h"

namespace {

// Of these codes, 12 is the one that depends on the opening flag: it becomes 13 when the flag is 0
// and stays 12 when it is 1. Code 16 becomes 5 either way, and the other rows come back unchanged.
TEST(PresentServicesCode, TheSwapchainCodesThePresenterReadsDifferentlyAreTranslated) {
  struct Case {
    int code, opening, want;
  } cases[] = {
      {0, 0, 0},   {12, 0, 13}, {12, 1, 12}, {16, 0, 5}, {16, 1, 5},
      {10, 0, 10}, {13, 0, 13}, {14, 0, 14}, {15, 0, 15}, {1, 1, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(present_services_code(c.code, c.opening), c.want) << c.code << "/" << c.opening;
}

// The swapchain's failure texts are longer than the record's fields: they are cut to the
// field less one byte, which stays zero.
TEST(PresentServicesFailure, LongTextsAreCutAndEndInZero) {
  std::unique_ptr<SwapchainPresenter> sc(new SwapchainPresenter());
  sc->first_cause.code = 5;
  // Both fills stop one byte short, so the last byte keeps the zero that value-initialising the
  // presenter gave it and the source text is still a terminated string.
  memset(sc->first_cause.label, 'a', sizeof sc->first_cause.label - 1);
  memset(sc->first_cause.message, 'b', sizeof sc->first_cause.message - 1);
  PresentFailureRecord r;
  // Filled with 0x7F so that any terminator found below was written by failure() and is not left
  // over from a cleared record.
  memset(&r, 0x7F, sizeof r);
  vulkan_present_services()->failure(sc.get(), &r);
  EXPECT_EQ(r.code, 5u);
  // The search is bounded by the field: a missing terminator gives sizeof r.operation and fails
  // here, where strlen would run on into the next field.
  EXPECT_EQ(strnlen(r.operation, sizeof r.operation), sizeof r.operation - 1);
  EXPECT_EQ(std::string(r.operation), std::string(sizeof r.operation - 1, 'a'));
  EXPECT_EQ(strnlen(r.detail, sizeof r.detail), sizeof r.detail - 1);
  EXPECT_EQ(std::string(r.detail), std::string(sizeof r.detail - 1, 'b'));
}

// Flags added to what SDL reports, so a test can make the window look minimised without asking the
// window system. It is a global because the seam's function receives nothing but the window.
uint32_t g_extra_flags = 0;
uint32_t flags_with_seam(SDL_Window* window) { return SDL_GetWindowFlags(window) | g_extra_flags; }
const SwapchainWindowCalls kSeam = {flags_with_seam};

// SetUp puts the seam and the services table in place before a test creates its presenter.
// TearDown destroys the presenter while both are still installed, then puts the earlier table
// back.
class ServicesWindow : public ::testing::Test {
 protected:
  static constexpr uint32_t kW = 64, kH = 48;
  void SetUp() override {
    vk_test_environment();
    ASSERT_EQ(host_thread_claim(), 1);
    // The skip returns before anything is installed. GoogleTest still runs TearDown after a skip,
    // which then finds installed_ false and does nothing.
    if (!test_window_display()) GTEST_SKIP() << "no display for " << kTestWindowDriver;
    g_extra_flags = 0;
    swapchain_window_calls_install(&kSeam);
    // The install call returns the table it replaces, which TearDown needs to restore it.
    before_ = swapchain_services_install(vulkan_present_services());
    ASSERT_TRUE(source_.open(kW, kH));
    installed_ = true;
  }
  void TearDown() override {
    if (!installed_) return;
    // A test that destroyed its own presenter has left the pointer null, so it is not destroyed
    // twice.
    if (p_) {
      StderrCapture quiet;
      EXPECT_EQ(presenter_destroy(&p_), 0);
    }
    swapchain_services_install(before_);
    swapchain_window_calls_install(nullptr);
  }
  PresenterConfig hidden() const {
    PresenterConfig c;
    // Fields that are not set below stay zero, so a field added to the config later is zero here
    // too.
    memset(&c, 0, sizeof c);
    c.version = 2;
    c.width = kW;
    c.height = kH;
    c.output_byte_limit = PRESENTER_MAX_OUTPUT_BYTES;
    c.pacing = FramePacingDescriptor{1, 1, FRAME_PACING_UNPACED, 0, 0};
    return c;
  }
  FrameSource source_;
  Presenter* p_ = nullptr;
  const SwapchainServices* before_ = nullptr;
  bool installed_ = false;
};

TEST_F(ServicesWindow, ThePresenterPresentsImagesOnTheRealSwapchainAndClosesItsDevice) {
  PresenterConfig c = hidden();
  PresenterStatus status = {};
  {
    StderrCapture quiet;
    ASSERT_EQ(presenter_create(&p_, &c, &status), 0) << status.code << " " << status.render_failure.operation << " "
                                                     << status.render_failure.detail;
  }
  ASSERT_NE(p_->device, nullptr);
  VulkanDevice* device = present_services_device(p_->device);
  ASSERT_NE(device->device, (VkDevice)VK_NULL_HANDLE) << "the first open opens the device";
  RenderCaps caps = {};
  EXPECT_EQ(vulkan_present_services()->device_caps(p_->device, &caps), 0);
  // Vulkan requires every driver to support 2D images of at least 4096 on a side. At the top end,
  // swapchain_test.cpp expects a side of 8193 to be refused.
  EXPECT_GE(caps.max_render_width, 4096u);
  EXPECT_LE(caps.max_render_width, 8192u);
  uint32_t modes = 0;
  EXPECT_EQ(vulkan_present_services()->present_modes(p_->window->swapchain, &modes), 0);
  EXPECT_EQ(modes & 1u, 1u);

  // Each CPU image goes through the checked pixel present: the presenter compares what
  // the swapchain image reads back.
  for (uint32_t colour : {0x44332211u, 0xFF0080C0u}) {
    PresentCompletion block = {};
    RequestTicket key;
    ASSERT_TRUE(source_.image(colour, &key));
    // The order matters: submit fills the completion block, retire takes that block back, and the
    // ticket returns to its source once the presenter has finished with the image.
    ASSERT_EQ(presenter_submit_image(p_, source_.executor(), &key, &block), 0)
        << p_->status.code << " " << p_->status.render_failure.operation << " " << p_->status.render_failure.detail;
    ASSERT_EQ(presenter_retire(p_, &block), 0);
    ASSERT_TRUE(source_.give_back(key));
  }
  PresenterStats st;
  ASSERT_EQ(presenter_stats(p_, &st), 0);
  EXPECT_EQ(st.failed, 0u);
  // This is not a count of submits: two images went in and 1 is expected.
  EXPECT_EQ(st.displayed, 1u);

  // A minimised window refuses the present with "present again", which the presenter
  // takes as busy, not as a failure; the retry presents once the window is back.
  g_extra_flags = SDL_WINDOW_MINIMIZED;
  PresentCompletion block = {};
  RequestTicket key;
  ASSERT_TRUE(source_.image(0x01020304u, &key));
  // Busy keeps the submission pending. The block and the ticket must both stay alive, and neither
  // is retired or given back until the retry has succeeded.
  EXPECT_EQ(presenter_submit_image(p_, source_.executor(), &key, &block), PRESENTER_BUSY);
  ASSERT_EQ(presenter_stats(p_, &st), 0);
  EXPECT_EQ(st.failed, 0u);
  g_extra_flags = 0;
  // The retry takes no image: it goes on with the one already submitted.
  ASSERT_EQ(presenter_retry(p_), 0) << p_->status.code << " " << p_->status.render_failure.operation;
  ASSERT_EQ(presenter_retire(p_, &block), 0);
  ASSERT_TRUE(source_.give_back(key));

  {
    StderrCapture quiet;
    ASSERT_EQ(presenter_destroy(&p_), 0);
  }
  EXPECT_EQ(p_, nullptr);
}

TEST_F(ServicesWindow, FramesOfTheSwapchainsDeviceArePresentedAndOthersRefused) {
  PresenterConfig c = hidden();
  PresenterStatus status = {};
  {
    StderrCapture quiet;
    ASSERT_EQ(presenter_create(&p_, &c, &status), 0) << status.code;
  }
  VulkanDevice* device = present_services_device(p_->device);
  SwapchainPresenter* sc = p_->window->swapchain;
  GpuImage image = {};
  TransferScratch scratch = {};
  std::vector<uint8_t> px((size_t)kW * kH * 4);
  // The factor 13 is odd, so 256 successive bytes all differ. A row is 64 * 4 = 256 bytes and
  // holds each byte value once, which makes a swapped channel or a shifted column visible.
  for (size_t i = 0; i < px.size(); i++) px[i] = (uint8_t)(i * 13 + 1);
  ASSERT_EQ(image_open(device, &image, kW, kH, 1, VK_FORMAT_R8G8B8A8_UNORM,
                       VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                       VK_IMAGE_ASPECT_COLOR_BIT, IMAGE_ENCODING_COLOR, 1),
            0);
  ASSERT_EQ(initial_color(device, &scratch, &image, px.data(), px.size()), 0) << device->failure.message;

  const SwapchainServices* sv = vulkan_present_services();
  RenderedFrame frame = {};
  // The frame carries its device and image as plain integers. The device value has to equal the
  // address of the swapchain's own device record.
  frame.device = (uint64_t)(uintptr_t)device;
  frame.image = (uint64_t)(uintptr_t)&image;
  frame.width = kW;
  frame.height = kH;
  // The rectangle covers the whole frame, with no scaling and no table, so the shown pixels can be
  // compared with the source byte for byte.
  const ImageRect rect = {0, 0, kW, kH};
  PresentReport rep = {};
  // Preparing comes before presenting: swapchain_test.cpp expects an image loan to be refused when
  // its preparation has not completed.
  ASSERT_EQ(sv->prepare_frame(sc, &frame, rect, PRESENT_SCALE_NONE, nullptr, 1, &rep), 0);
  ASSERT_EQ(sv->present_frame(sc, &frame, rect, PRESENT_SCALE_NONE, nullptr, 1, &rep), 0)
      << sc->first_cause.label << ": " << sc->first_cause.message;
  EXPECT_EQ(rep.value_a, 1u);
  EXPECT_EQ(rep.prepared, 1u);
  EXPECT_EQ(rep.value_f, (uint32_t)SWAPCHAIN_POLICY_IMAGE);
  const uint64_t serial = rep.serial;
  EXPECT_GT(serial, 0u);
  // The presented frame is what the current pass shows.
  std::vector<uint8_t> shown(px.size());
  ASSERT_EQ(images_readback(device, &scratch, &sc->current_pass->target, nullptr, shown.data(), shown.size(), nullptr, 0),
            0);
  EXPECT_EQ(shown, px);
  uint8_t table[768];
  // The cast wraps at 256, so the table is three ramps from 0 to 255: entries 0, 256 and 512 are
  // all 0.
  for (int i = 0; i < 768; i++) table[i] = (uint8_t)i;
  // No frame is passed: represent works from what the swapchain already holds, and still counts as
  // a new present with a higher serial.
  ASSERT_EQ(sv->represent(sc, rect, PRESENT_SCALE_NONE, table, 1, &rep), 0) << sc->first_cause.label;
  EXPECT_GT(rep.serial, serial);
  EXPECT_EQ(sv->cleanup(sc), 0);

  // A frame of another device, or without an image, is refused before anything is read.
  RenderedFrame foreign = frame;
  // The shifted value points at no device record, so the refusal has to come from comparing the
  // number and not from reading through it.
  foreign.device = frame.device + 8;
  EXPECT_EQ(sv->present_frame(sc, &foreign, rect, PRESENT_SCALE_NONE, nullptr, 1, &rep), 1);
  foreign = frame;
  foreign.image = 0;
  EXPECT_EQ(sv->present_frame(sc, &foreign, rect, PRESENT_SCALE_NONE, nullptr, 1, &rep), 1);
  // A refused argument returns 1 but is not recorded: both records still have kind 0, and the
  // presenter stays usable.
  PresentFailureRecord failure = {};
  sv->failure(sc, &failure);
  EXPECT_EQ(failure.kind, 0u);
  DeviceLossRecord loss = {};
  sv->device_loss(sc, &loss);
  EXPECT_EQ(loss.kind, 0u);

  // The image and the scratch belong to the presenter's device, so they are closed here, before
  // TearDown destroys the presenter and its device with it.
  EXPECT_EQ(transfer_close(device, &scratch), 0);
  EXPECT_EQ(image_close(device, &image), 0);
}

TEST_F(ServicesWindow, ALostSurfaceIsReportedAndOnlyDisposableNotReady) {
  PresenterConfig c = hidden();
  PresenterStatus status = {};
  {
    StderrCapture quiet;
    ASSERT_EQ(presenter_create(&p_, &c, &status), 0) << status.code;
  }
  SwapchainPresenter* sc = p_->window->swapchain;
  const SwapchainServices* sv = vulkan_present_services();
  std::vector<uint8_t> px((size_t)kW * kH * 4, 0x5a), back(px.size());
  PresentReport rep = {};
  {
    VkWrapperScope wrap;
    wrap.inject(VK_CALL_vkAcquireNextImageKHR, VK_ERROR_SURFACE_LOST_KHR);
    EXPECT_EQ(sv->present_upload(sc, px.data(), kW, kH, px.size(), back.data(), &rep), 14);
  }
  // Step 2 matches the phase that swapchain_test.cpp sees when an acquire fails.
  EXPECT_EQ(rep.failure_step, 2u);
  DeviceLossRecord loss = {};
  sv->device_loss(sc, &loss);
  EXPECT_EQ(loss.kind, 2u) << "a surface loss is not the device loss";
  EXPECT_EQ(loss.vk_result, (int32_t)VK_ERROR_SURFACE_LOST_KHR);
  PresentFailureRecord failure = {};
  sv->failure(sc, &failure);
  EXPECT_NE(failure.kind, 0u);
  EXPECT_EQ(failure.vk_result, (int32_t)VK_ERROR_SURFACE_LOST_KHR);
  EXPECT_STREQ(failure.operation, "vkAcquireNextImageKHR");
  // Starts at 9 so that the 0 below must have been written by settle. The swapchain's own settle
  // answers 3 after a surface loss, and the service turns that into 0, since such a presenter can
  // be destroyed but not used again.
  uint32_t ready = 9;
  EXPECT_EQ(sv->settle(sc, &ready), 0);
  EXPECT_EQ(ready, 0u) << "disposable, not ready for use";
  {
    StderrCapture quiet;
    EXPECT_EQ(presenter_destroy(&p_), 0);
  }
}

}  // namespace
