// The window session over real pieces: the presenter on SDL windows of the video driver in
// use (reported as "x11" and opened without a Vulkan surface, so the dummy driver serves),
// its swapchain and device double, the request executor on the render core double, and
// window events pushed into SDL's own queue for the presenter's window.
#pragma once

#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>

#include "enginehost/present/presenter.h"
#include "enginehost/present/presenter_host.h"
#include "enginehost/session/host_session.h"
#include "enginehost/session/window_event_binding.h"
#include "enginehost/session/window_host.h"
#include "host/runtime/host_thread.h"
#include "tests/support/present_doubles.h"
#include "tests/support/render_core_double.h"

namespace session_test {

inline const char* reported_driver() { return "x11"; }

inline WindowHandle* create_plain_window(const char* title, int32_t x, int32_t y, int32_t w, int32_t h,
                                         uint32_t flags) {
  return window_system_sdl()->create_window(title, x, y, w, h, flags & ~(uint32_t)WINDOW_FLAG_VULKAN);
}

// SDL's window system, as seen by a presenter that may open its window here.
class PlainWindowScope {
 public:
  PlainWindowScope() {
    table_ = *window_system_sdl();
    table_.current_driver = reported_driver;
    table_.create_window = create_plain_window;
    previous_ = window_system_install(&table_);
  }
  ~PlainWindowScope() {
    SDL_FlushEvent(SDL_WINDOWEVENT);
    window_system_install(previous_ == window_system_sdl() ? nullptr : previous_);
  }

 private:
  WindowSystem table_;
  const WindowSystem* previous_;
};

inline PresenterConfig presenter_settings(uint32_t width = 640, uint32_t height = 480) {
  PresenterConfig c;
  memset(&c, 0, sizeof c);
  c.version = 2;
  c.flags = PRESENTER_FLAG_WINDOW;
  c.width = width;
  c.height = height;
  c.output_byte_limit = PRESENTER_MAX_OUTPUT_BYTES;
  c.pacing = FramePacingDescriptor{1, 1, FRAME_PACING_UNPACED, 0, 0};
  return c;
}

inline WindowHostConfig window_host_config(uint32_t capacity = 8) {
  WindowHostConfig c;
  memset(&c, 0, sizeof c);
  c.version = 1;
  c.presentation_mode = 0;
  c.capacity = capacity;
  c.presenter = presenter_settings();
  return c;
}

inline HostSessionConfig session_config(uint32_t seal_mode = 2, uint32_t capacity = 8) {
  HostSessionConfig c;
  memset(&c, 0, sizeof c);
  c.version = 1;
  c.seal_mode = seal_mode;
  c.executor.version = 1;
  uint64_t payload = EXECUTOR_MIN_PAYLOAD;
  c.executor.channel = RequestChannelConfig{1, 8, 2, 4, payload, payload * 8};
  c.executor.core.version = 1;
  c.executor.core.core_version = 1;
  c.executor.core.max_targets = 2;
  c.executor.core.colour_budget = 0x80000000u;
  c.executor.core.depth_budget = 0x40000000u;
  c.window = window_host_config(capacity);
  return c;
}

inline void push_window_event(uint32_t window_id, uint8_t event, int32_t data1 = 0, int32_t data2 = 0) {
  SDL_Event e;
  memset(&e, 0, sizeof e);
  e.type = SDL_WINDOWEVENT;
  e.window.windowID = window_id;
  e.window.event = event;
  e.window.data1 = data1;
  e.window.data2 = data2;
  ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
}

// Window events waiting in SDL's queue for that window.
inline int sdl_window_events(uint32_t window_id) {
  SDL_PumpEvents();
  SDL_Event events[64];
  int n = SDL_PeepEvents(events, 64, SDL_PEEKEVENT, SDL_WINDOWEVENT, SDL_WINDOWEVENT);
  int count = 0;
  for (int i = 0; i < n; i++) count += events[i].window.windowID == window_id;
  return count;
}

inline uint32_t window_id_of(Presenter* p) {
  PresenterInfo info;
  EXPECT_EQ(presenter_info(p, &info), 0);
  return info.window_id;
}

struct Pieces : ::testing::Test {
  PlainWindowScope windows;
  SwapchainDoubleScope swapchain;
  RenderDoubleScope render;

  void SetUp() override {
    ASSERT_EQ(host_thread_claim(), 1);
    SDL_FlushEvent(SDL_WINDOWEVENT);
  }
};

// A presenter of its own, for the binding.
struct PresenterPieces : Pieces {
  Presenter* p = nullptr;
  uint32_t window_id = 0;

  void SetUp() override {
    Pieces::SetUp();
    PresenterConfig c = presenter_settings();
    PresenterStatus st;
    ASSERT_EQ(presenter_create(&p, &c, &st), 0) << st.code << " " << st.sdl_text;
    window_id = window_id_of(p);
    ASSERT_NE(window_id, 0u);
    SDL_PumpEvents();
    SDL_FlushEvent(SDL_WINDOWEVENT);
  }
  void TearDown() override {
    if (p) {
      EXPECT_EQ(presenter_destroy(&p), 0);
    }
  }
  SDL_Window* window() { return SDL_GetWindowFromID(window_id); }
};

}  // namespace session_test
