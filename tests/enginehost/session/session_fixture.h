// The window session's tests over real pieces: the presenter on SDL windows, its
// swapchain and device double, the request executor on the render core double, and window
// events pushed into SDL's own queue for the presenter's window.
#pragma once

#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <string.h>

#include "enginehost/session/host_session.h"
#include "enginehost/session/window_event_binding.h"
#include "enginehost/session/window_host.h"
#include "host/common/status.h"
#include "host/runtime/host_thread.h"
#include "tests/support/present_doubles.h"
#include "tests/support/render_core_double.h"
#include "tests/support/session_rig.h"

namespace session_test {

inline PresenterConfig presenter_settings() { return session_presenter_settings(); }
inline WindowHostConfig window_host_config(uint32_t capacity = 8) { return session_window_host_config(capacity); }

inline void push_window_event(uint32_t window_id, uint8_t event, int32_t data1 = 0, int32_t data2 = 0) {
  ASSERT_TRUE(session_push_window_event(window_id, event, data1, data2)) << SDL_GetError();
}

inline int sdl_window_events(uint32_t window_id) { return session_sdl_window_events(window_id); }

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
