/*
 * Exercises a set of two input maps: binding it to four ports, lending the bindings out, tracing
 * control schemes and loading from files. The first tests compile both maps from text and put a
 * table of functions over plain records in the engine's place, so refusals can be provoked and
 * borrows counted. Binding has to come before an acquire, and borrows have to be returned before
 * the set can be released. The last tests load through a file service on a synthetic package.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string.h>

#include <string>
#include <thread>

#include "game/rider/input/input_map_set.h"
#include "host/common/status.h"
#include "tests/game/rider/input/input_map_rig.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/test_env.h"

namespace {

// A bridge that answers from plain records: four port frames and rumble cells, a borrow
// count and codes to refuse with.
struct FakeBridge {
  InputPortFrame frames[4]{};
  PadState rumble[4]{};
  int missing = -1;  // a port without a record
  int borrows = 0;
  int borrow_code = 0;
  int return_code = 0;
};
// The ops are plain function pointers and can't capture, so they find the current test's record
// here.
FakeBridge* g_fake = nullptr;

// The initializers are positional and must follow the field order of InputMapBridgeOps: frame,
// rumble, borrow, return.
const InputMapBridgeOps kFake = {
    [](EngineBridge*, uint32_t port) -> const InputPortFrame* {
      return (int)port == g_fake->missing ? nullptr : &g_fake->frames[port];
    },
    [](EngineBridge*, uint32_t port) -> PadState* { return &g_fake->rumble[port]; },
    [](EngineBridge*) -> int {
      // Refusing before counting keeps borrows at the number of successful borrows not yet
      // returned, which the tests compare with set.borrows.
      if (g_fake->borrow_code) return g_fake->borrow_code;
      g_fake->borrows++;
      return 0;
    },
    [](EngineBridge*) -> int {
      if (g_fake->return_code) return g_fake->return_code;
      g_fake->borrows--;
      return 0;
    },
};

struct MapSet : ::testing::Test {
  FakeBridge fake;
  InputMapSet set{};
  // Serves only as a pointer to pass on and compare; the object behind it is no EngineBridge and
  // must not be used as one.
  EngineBridge* bridge = reinterpret_cast<EngineBridge*>(&fake);
  void SetUp() override {
    g_fake = &fake;
    set.ops = &kFake;
    const char* text = "CruiseTurn = button0;";
    ASSERT_TRUE(input_map_compile_text(&set.maps[0], text, strlen(text), 1));
    ASSERT_TRUE(input_map_compile_text(&set.maps[1], text, strlen(text), 0));
  }
  void TearDown() override {
    // Release refuses while borrowers are counted, and a test may end with some left. Clearing the
    // count lets the maps be freed.
    set.borrows = 0;
    input_map_set_release(&set);
    g_fake = nullptr;
  }
};

TEST_F(MapSet, BindAllOrNone) {
  // Only port 3 lacks a record, so ports 0 to 2 could be bound; the checks on index 0 show that
  // the failure leaves nothing half done.
  fake.missing = 3;
  EXPECT_FALSE(input_map_set_bind_pads(&set, bridge));
  EXPECT_EQ(set.bound, 0);
  EXPECT_EQ(set.table[0], nullptr);
  EXPECT_EQ(set.bindings[0].frame, nullptr);
  fake.missing = -1;
  EXPECT_FALSE(input_map_set_bind_pads(&set, nullptr));
  ASSERT_TRUE(input_map_set_bind_pads(&set, bridge));
  EXPECT_FALSE(input_map_set_bind_pads(&set, bridge));  // bound already
  for (uint32_t p = 0; p < 4; ++p) {
    ASSERT_EQ(set.table[p], &set.bindings[p]);
    EXPECT_EQ(set.bindings[p].map, &set.maps[0]);
    EXPECT_EQ(set.bindings[p].frame, &fake.frames[p]);
    EXPECT_EQ(set.bindings[p].aux, &fake.rumble[p]);
    EXPECT_EQ(set.bindings[p].channel, nullptr);
    EXPECT_EQ(set.bindings[p].port, p);
  }
  EXPECT_EQ(set.bridge, bridge);

  InputMapSet empty{};
  empty.ops = &kFake;
  EXPECT_FALSE(input_map_set_bind_pads(&empty, bridge));  // no maps
}

TEST_F(MapSet, BorrowsAndSchemes) {
  InputPortBinding* rider = nullptr;
  EXPECT_EQ(input_map_set_acquire_rider_port(&set, 2, 1, &rider), ZARN_ENODATA);  // not bound
  ASSERT_TRUE(input_map_set_bind_pads(&set, bridge));
  EXPECT_EQ(input_map_set_release_port(&set), ZARN_EINVAL);  // no borrowers
  // Schemes are 0 and 1 and ports 0 to 3, so both calls are one past the end. The failures leave
  // rider null, as the next acquire requires.
  EXPECT_EQ(input_map_set_acquire_rider_port(&set, 2, 2, &rider), ZARN_EINVAL);
  EXPECT_EQ(input_map_set_acquire_rider_port(&set, 4, 0, &rider), ZARN_EINVAL);
  ASSERT_EQ(input_map_set_acquire_rider_port(&set, 2, 1, &rider), 0);
  EXPECT_EQ(rider, &set.bindings[2]);
  EXPECT_EQ(rider->map, &set.maps[1]);
  InputPortBinding* camera = nullptr;
  // This acquire names no scheme and must keep the map that the rider's acquire chose for the
  // port.
  ASSERT_EQ(input_map_set_acquire_port(&set, 2, &camera), 0);
  EXPECT_EQ(camera->map, &set.maps[1]);
  EXPECT_EQ(set.borrows, 2);
  EXPECT_EQ(fake.borrows, 2);
  // An out already set: nothing counted.
  EXPECT_EQ(input_map_set_acquire_port(&set, 1, &camera), ZARN_EINVAL);
  EXPECT_EQ(input_map_set_acquire_rider_port(&set, 1, 0, &rider), ZARN_EINVAL);
  EXPECT_EQ(set.borrows, 2);
  EXPECT_EQ(fake.borrows, 2);
  // The bridge's refusal leaves the count.
  InputPortBinding* third = nullptr;
  fake.borrow_code = ZARN_EBUSY;
  EXPECT_EQ(input_map_set_acquire_port(&set, 0, &third), ZARN_EBUSY);
  EXPECT_EQ(third, nullptr);
  EXPECT_EQ(set.borrows, 2);
  fake.borrow_code = 0;
  // A refused return must leave the count at 2, or the set would forget a borrow that the bridge
  // still holds.
  fake.return_code = ZARN_EINVAL;
  EXPECT_EQ(input_map_set_release_rider_port(&set), ZARN_EINVAL);
  EXPECT_EQ(set.borrows, 2);
  fake.return_code = 0;
  EXPECT_EQ(input_map_set_release_rider_port(&set), 0);
  EXPECT_EQ(set.borrows, 1);
  // A borrower left: release refuses and keeps everything.
  EXPECT_FALSE(input_map_set_release(&set));
  EXPECT_EQ(set.bound, 1);
  EXPECT_NE(set.maps[0].loaded, 0u);
  EXPECT_EQ(set.table[2], &set.bindings[2]);
  EXPECT_EQ(input_map_set_release_port(&set), 0);
  EXPECT_EQ(fake.borrows, 0);
  EXPECT_EQ(input_map_set_release_port(&set), ZARN_EINVAL);
  // A count of -1 is refused with the same code as an unbound set. It goes back to 0 so that the
  // release below can succeed.
  set.borrows = -1;
  InputPortBinding* full = nullptr;
  EXPECT_EQ(input_map_set_acquire_port(&set, 0, &full), ZARN_ENODATA);
  set.borrows = 0;
  EXPECT_TRUE(input_map_set_release(&set));
  EXPECT_EQ(set.bound, 0);
  EXPECT_EQ(set.bridge, nullptr);
  EXPECT_EQ(set.maps[0].loaded, 0u);
  EXPECT_EQ(set.table[2], nullptr);
}

TEST_F(MapSet, ControlsTrace) {
  ASSERT_TRUE(input_map_set_bind_pads(&set, bridge));
  std::string on, off;
  {
    test_env_set("ZARN_PROFILE_TIMESERIES", "1");
    StderrCapture capture;
    std::thread t([&] {  // the switch is read once per thread
      InputPortBinding* b = nullptr;
      EXPECT_EQ(input_map_set_acquire_rider_port(&set, 0, 0, &b), 0);
      InputPortBinding* c = nullptr;
      EXPECT_EQ(input_map_set_acquire_rider_port(&set, 3, 1, &c), 0);
      InputPortBinding* d = nullptr;
      EXPECT_EQ(input_map_set_acquire_port(&set, 1, &d), 0);
    });
    // The join comes before the switch is unset and the text is read, so the thread sees the
    // switch and its output is complete.
    t.join();
    test_env_unset("ZARN_PROFILE_TIMESERIES");
    on = capture.text();
  }
  // Three acquires give two lines, because the one without a scheme isn't traced.
  EXPECT_EQ(on,
            "NATIVE_CONTROLS port=0 scheme=Default method=LT tweak=X\n"
            "NATIVE_CONTROLS port=3 scheme=Pro method=X tweak=LT\n");
  {
    StderrCapture capture;
    // A new thread is needed because one that had already read the switch would keep tracing.
    std::thread t([&] {
      InputPortBinding* b = nullptr;
      EXPECT_EQ(input_map_set_acquire_rider_port(&set, 0, 0, &b), 0);
    });
    t.join();
    off = capture.text();
  }
  EXPECT_EQ(off, "");
  set.borrows = 0;
}

class MapSetFiles : public InputMapFiles {};

TEST_F(MapSetFiles, LoadsBothWithTheSwapOnMapZero) {
  // Both files hold the same text, so a difference between the maps can only come from the swap.
  start({{"data/config/input.map", "Tweak = button10;"}, {"data/config/input2.map", "Tweak = button10;"}});
  InputMapSet set{};
  ASSERT_TRUE(input_map_set_load(&set, service, 20));
  EXPECT_FALSE(input_map_set_load(&set, service, 20));  // loaded already
  InputPortFrame port{};
  port.count = 24;
  port.entries[10].value = 0.25f;
  port.entries[14].value = 0.75f;
  float v = 0.0f;
  // Action 21 is Tweak. Map 0 turns button10 into button 14 and reads 0.75, while map 1 reads
  // entry 10 and gets 0.25. Both values are exact in binary, so plain equality works.
  ASSERT_EQ(input_action_eval(&set.maps[0].program, &port, 21, &v), 1);
  EXPECT_EQ(v, 0.75f);
  ASSERT_EQ(input_action_eval(&set.maps[1].program, &port, 21, &v), 1);
  EXPECT_EQ(v, 0.25f);
  EXPECT_FALSE(input_map_set_failure(&set, nullptr, nullptr, nullptr));
  EXPECT_TRUE(input_map_set_release(&set));
}

TEST_F(MapSetFiles, AFailedLoadReportsTheFailingMap) {
  // The first file is good and the second has a syntax error, so the report must point at maps[1]
  // and not just at the first map.
  start({{"data/config/input.map", "Tweak = button10;"}, {"data/config/input2.map", "Tweak = = ;"}});
  InputMapSet set{};
  EXPECT_FALSE(input_map_set_load(&set, service, 20));
  int32_t error = 0;
  FileStatus status{};
  const InputMap* failed = nullptr;
  ASSERT_TRUE(input_map_set_failure(&set, &error, &status, &failed));
  EXPECT_EQ(failed, &set.maps[1]);
  EXPECT_NE(error, 0);
  // Release also works after a failed load, and is needed to free whatever the load left in the
  // set.
  EXPECT_TRUE(input_map_set_release(&set));
  EXPECT_FALSE(input_map_set_load(nullptr, service, 20));
}

}  // namespace
