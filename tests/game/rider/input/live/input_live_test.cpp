// A pad press from an SDL virtual controller through the engine bridge to the rider's
// packed input: the bridge's live port record carries the button, and the word packed
// from the input map set's binding has the action's bit. The test thread is the host
// thread, which a process has once, so this is a program of its own.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "enginehost/bridge/engine_bridge.h"
#include "game/rider/input/input_map_set.h"
#include "game/rider/input/packed_input.h"
#include "enginehost/title/title_host.h"
#include "enginehost/title/title_internal.h"
#include "host/common/status.h"
#include "host/runtime/host_thread.h"
#include "host/runtime/timer_service.h"
#include "tests/support/bridge_life.h"

namespace {

using LivePad = BridgeLife;

TEST_F(LivePad, AButtonReachesThePackedWord) {
  EngineBridge* bridge = nullptr;
  TimerService* timers = nullptr;
  int error = 0;
  ASSERT_TRUE(timer_service_create(&timers, &error));
  BridgeBindJob job{{bridge_bind_from_worker, 0}, nullptr, {}, {0}};
  ASSERT_NO_FATAL_FAILURE(open_live(&bridge, timers, &job));

  // JumpHeld is any channel held; every other cruise action reads 0.
  std::string text;
  for (uint32_t a = 0; a <= ACTION_RESET_PATH; ++a) {
    std::string def = "0";
    if (a == ACTION_JUMP_HELD) {
      def = "button0.held";
      for (int c = 1; c < 24; ++c) def += " || button" + std::to_string(c) + ".held";
    }
    text += std::string(input_map_action_name(a)) + " = " + def + ";\n";
  }
  InputMapSet set{};
  ASSERT_TRUE(input_map_compile_text(&set.maps[0], text.data(), text.size(), 1));
  ASSERT_TRUE(input_map_compile_text(&set.maps[1], text.data(), text.size(), 0));
  InputPortBinding* binding = nullptr;
  uint64_t before = 1, after = 0;
  int pack_rc = -1;
  ASSERT_TRUE(drive([&] {
    ASSERT_TRUE(input_map_set_bind_pads(&set, bridge));
    ASSERT_EQ(input_map_set_acquire_rider_port(&set, 0, 0, &binding), 0);
    ASSERT_TRUE(bridge_consume(bridge, 2));
    pack_rc = packed_input_build(binding, 0, &before);
  }));
  ASSERT_EQ(pack_rc, 0);
  EXPECT_EQ(before, 0u);
  ASSERT_EQ(SDL_JoystickSetVirtualButton(pad.driver, 0, 1), 0) << SDL_GetError();
  ASSERT_TRUE(drive([&] {
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < limit && bridge_consume(bridge, 1)) {
      pack_rc = packed_input_build(binding, 0, &after);
      if (pack_rc != 0 || after != 0) break;
    }
  }));
  EXPECT_EQ(pack_rc, 0);
  EXPECT_EQ(after, 1ull << 15);
  SDL_JoystickSetVirtualButton(pad.driver, 0, 0);

  ASSERT_TRUE(drive([&] {
    EXPECT_EQ(input_map_set_release_rider_port(&set), 0);
    EXPECT_TRUE(input_map_set_release(&set));
  }));
  ASSERT_NO_FATAL_FAILURE(close_live(&bridge));
  ASSERT_TRUE(timer_service_destroy(&timers, &error));
}

}  // namespace
