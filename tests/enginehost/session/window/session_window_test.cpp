// The host session on a real window of the system's driver (the swapchain and render core are doubles).
#include <SDL2/SDL.h>
#include <SDL2/SDL_vulkan.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include "enginehost/session/host_session.h"
#include "host/runtime/host_thread.h"
#include "tests/support/present_doubles.h"
#include "tests/support/render_core_double.h"
#include "tests/support/session_rig.h"
#include "tests/support/window_driver.h"

namespace {

bool have_display() { return test_window_display(); }

struct RealSession : ::testing::Test {
  // The doubles are members, so they outlive TearDown, where the session that uses them is
  // destroyed.
  SwapchainDoubleScope swapchain;
  RenderDoubleScope render;
  HostSession* s = nullptr;

  void SetUp() override {
    // Skipping leaves s null. TearDown still runs after a skip and returns early on that null.
    if (!have_display()) GTEST_SKIP() << "no display for " << kTestWindowDriver;
    ASSERT_EQ(host_thread_claim(), 1);
    HostSessionConfig c = session_config();
    HostSessionStatus st = host_session_create(&s, &c);
    ASSERT_EQ(st.kind, 0u) << st.window_code;
  }
  void TearDown() override {
    if (!s) return;
    // Pending window events are drained first, then the session is sealed and only then destroyed.
    host_session_drain_window_events(s);
    EXPECT_EQ(host_session_seal(s, 2).kind, 0u);
    EXPECT_EQ(host_session_destroy(&s).kind, 0u);
  }
  HostSessionInfo info() {
    HostSessionInfo i;
    EXPECT_EQ(host_session_info(s, &i).kind, 0u);
    return i;
  }
};

TEST_F(RealSession, APushedSizeChangeResizesThePresenterAndTheDrawableFollows) {
  uint32_t id = info().window.presenter.window_id;
  SDL_Window* w = SDL_GetWindowFromID(id);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(SDL_GetWindowData(w, WINDOW_EVENT_BINDING_KEY), s->window_host->binding);
  SDL_SetWindowSize(w, 800, 600);
  // The X server answers in its own time; every pass is bounded and the whole wait is too.
  uint32_t start = SDL_GetTicks();
  int ww = 0, wh = 0;
  // The unsigned difference stays right even if the tick counter wraps during the wait.
  while (SDL_GetTicks() - start < 5000) {
    SDL_PumpEvents();
    SDL_GetWindowSize(w, &ww, &wh);
    if (ww == 800 && wh == 600) break;
    SDL_Delay(5);
  }
  ASSERT_EQ(ww, 800);
  // Makes certain that a size event is queued, whatever the driver itself has sent.
  ASSERT_TRUE(session_push_window_event(id, SDL_WINDOWEVENT_SIZE_CHANGED, 800, 600));
  // Read before the first pump, so a higher count later shows that the session took the event.
  uint64_t consumed = info().window.binding.consumed;
  for (int i = 0; i < 200; i++) {
    HostSessionPumpReport r;
    HostSessionStatus st = host_session_pump(s, &r);
    ASSERT_TRUE(st.kind == 0 || st.kind == 3) << st.kind << " " << st.window_code;
    HostSessionInfo now = info();
    // All three must hold: the queue is empty, an event was consumed and the new width has
    // arrived. If 200 passes are not enough, the checks below report it.
    if (now.window.binding.queued == 0 && now.window.binding.consumed > consumed && now.window.presenter.width == 800) {
      break;
    }
  }
  HostSessionInfo after = info();
  EXPECT_GT(after.window.binding.consumed, consumed);
  EXPECT_EQ(after.window.presenter.width, 800u);
  EXPECT_EQ(after.window.presenter.height, 600u);
  int dw = 0, dh = 0;
  SDL_Vulkan_GetDrawableSize(w, &dw, &dh);
  EXPECT_EQ((uint32_t)dw, after.window.presenter.width);
  EXPECT_EQ((uint32_t)dh, after.window.presenter.height);
  // The presenter's numbers alone would not show that the swapchain was opened at the new width.
  EXPECT_EQ(swapchain_double().open_width, 800u);
}

}  // namespace
