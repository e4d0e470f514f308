#include "tests/support/bridge_life.h"

#include <SDL2/SDL.h>
#include <string.h>

#include "enginehost/title/title_internal.h"
#include "host/runtime/host_thread.h"
#include "tests/support/title_drive.h"

void BridgeLife::SetUp() {
  ASSERT_EQ(host_thread_claim(), 1);
  // The dummy video driver never gives the window keyboard focus.
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  virtual_pad_sdl_begin();
  virtual_pad_attach(&pad);
  TitleHostConfig c;
  memset(&c, 0, sizeof c);
  c.version = 1;
  c.request_wait_ms = 50;
  c.session_config = &session;
  ASSERT_EQ(title_host_create(&title, &c, 1).code, TITLE_OK);
  ASSERT_EQ(title_host_engage(title).code, TITLE_OK);
}

void BridgeLife::TearDown() {
  if (title != nullptr) {
    title_host_close(title);
    for (int i = 0; i < 16 && title_host_seal(title, 2).code != TITLE_OK; i++) pass();
    for (int i = 0; i < 16 && title; i++) {
      pass();
      title_host_destroy(&title);
    }
    EXPECT_EQ(title, nullptr);
  }
  virtual_pad_detach(&pad);
  virtual_pad_sdl_end();
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, nullptr);
}

void BridgeLife::pass() {
  uint64_t count = 0;
  title_host_change_count(title, &count);
  TitlePumpReport report;
  title_host_pump(title, &report);
  title_host_wait_change(title, count);
}

bool BridgeLife::drive(std::function<void()> fn) { return title_drive(engine, [this] { pass(); }, std::move(fn)); }
