// A hidden SDL Vulkan window of the system's driver with a device record for a presenter;
// the tests labelled "window" run on the display server scripts/test starts.
#pragma once

#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "host/runtime/host_thread.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/vk_fixture.h"
#include "tests/support/window_driver.h"
#include "vulkan/present/swapchain.h"

class PresentWindowTest : public ::testing::Test {
 protected:
  static constexpr int kW = 64, kH = 48;
  void SetUp() override {
    vk_test_environment();
    ASSERT_EQ(host_thread_claim(), 1);
    if (!test_window_display()) GTEST_SKIP() << "no display for " << kTestWindowDriver;
    // Brought up once per program: bringing it down and up again between tests sometimes
    // loses the display.
    if (!SDL_WasInit(SDL_INIT_VIDEO)) {
      ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    }
    window_ = SDL_CreateWindow("zarn-test", 0, 0, kW, kH, SDL_WINDOW_VULKAN | SDL_WINDOW_HIDDEN);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
  }
  // Destroys the presenter, then closes the device and the window.
  void close_all() {
    if (p_) {
      // A test that faked a loss or quarantined it still closes what it made; the real
      // queue has to be idle first, which a lost device would not wait for.
      if (faked_) vkQueueWaitIdle(dev_.queue);
      p_->quarantined = 0;
      if (!dev_.lost) dev_.command_state = ZARN_VK_COMMAND_IDLE;
      EXPECT_EQ(swapchain_presenter_destroy(&p_), 0) << p_->first_cause.label;
    }
    {
      StderrCapture quiet;
      EXPECT_EQ(vk_device_close(&dev_), 0) << dev_.failure.label;
    }
    EXPECT_EQ(vk_instance_close(&dev_), 0);
    SDL_DestroyWindow(window_);
  }
  int create(uint32_t mode = SWAPCHAIN_MODE_FIFO) {
    StderrCapture quiet;
    return swapchain_presenter_create(&p_, &dev_, window_, kW, kH, mode);
  }
  SDL_Window* window_ = nullptr;
  VulkanDevice dev_{};
  SwapchainPresenter* p_ = nullptr;
  bool faked_ = false;
};
