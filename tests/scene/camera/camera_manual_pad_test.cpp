// The manual camera steered by an SDL virtual controller on pad 0: the input service
// samples the pad on this (host and renderer owner) thread, its values feed the port
// frame the bound input map set evaluates, and the camera turns, pitches and wraps by
// what the stick gives.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "enginehost/input/input_frames.h"
#include "enginehost/input/input_samples.h"
#include "enginehost/input/input_service.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/rider/input/input_map_set.h"
#include "gfx/draw/draw_context.h"
#include "host/platform/thread.h"
#include "host/runtime/native_actor.h"
#include "scene/camera/camera_kinds.h"
#include "scene/effects/scene_neighbours.h"
#include "tests/support/chase_rig.h"
#include "tests/support/input_rig.h"

namespace {

struct Freed {
  void operator()(void* p) const { free(p); }
};
template <class T>
std::unique_ptr<T, Freed> zeroed() {
  return std::unique_ptr<T, Freed>((T*)calloc(1, sizeof(T)));
}

// The replay manager: active, its pad index scripted.
struct ReplayDouble {
  uint32_t active = 1;
  int32_t pad = 0;
};
int replay_state(void*, const GameplayContext*, uint32_t* out) {
  *out = 0;
  return 0;
}
int replay_active(void* c, const GameplayContext*, uint32_t* out) {
  *out = ((ReplayDouble*)c)->active;
  return 0;
}
int replay_pad(void* c, const GameplayContext*, int32_t* out) {
  *out = ((ReplayDouble*)c)->pad;
  return 0;
}

// The engine bridge's port frames, fed from the sampled pad; borrows and returns counted
// with whether the owner of the native actor made them.
struct BridgeDouble {
  NativeActor* actor = nullptr;
  int borrows = 0, returns = 0, off_owner = 0;
  InputPortFrame frames[4]{};
  PadState rumble[4]{};
};
BridgeDouble* g_bridge;
const InputPortFrame* bridge_frame(EngineBridge*, uint32_t port) { return &g_bridge->frames[port]; }
PadState* bridge_rumble(EngineBridge*, uint32_t port) { return &g_bridge->rumble[port]; }
int bridge_borrow(EngineBridge*) {
  g_bridge->borrows++;
  if (!native_actor_is_owner(g_bridge->actor)) g_bridge->off_owner++;
  return 0;
}
int bridge_give_back(EngineBridge*) {
  g_bridge->returns++;
  if (!native_actor_is_owner(g_bridge->actor)) g_bridge->off_owner++;
  return 0;
}
const InputMapBridgeOps kBridgeOps = {bridge_frame, bridge_rumble, bridge_borrow, bridge_give_back};

// Yaw from the right stick's x, pitch from its y (up positive), zoom from the left stick's
// y: each the positive half less the negative half of the pad's value pair.
std::string camera_map() {
  std::string text;
  text += std::string(input_map_action_name(190)) + " = button20.value - button21.value;\n";
  text += std::string(input_map_action_name(191)) + " = button22.value - button23.value;\n";
  text += std::string(input_map_action_name(192)) + " = button18.value - button19.value;\n";
  return text;
}

struct PadCameraRig : ChaseRig {
  std::unique_ptr<RaceSession, Freed> race = zeroed<RaceSession>();
  std::unique_ptr<GameplayContext, Freed> gameplay = zeroed<GameplayContext>();
  std::unique_ptr<GameModule, Freed> module = zeroed<GameModule>();
  std::unique_ptr<GameRenderer, Freed> renderer = zeroed<GameRenderer>();
  BridgeDouble bridge;
  InputMapSet set{};
  ReplayDouble replay;
  SceneReplayOps replay_ops{};
  SceneNeighbours neighbours{};
  const SceneNeighbours* saved = nullptr;
  CameraTuning* held = nullptr;
  int dummy_bridge = 0;
  PadDeadZoneTable zones{};
  bool opened = false;

  PadCameraRig() {
    int error = 0;
    EXPECT_TRUE(native_actor_create(&bridge.actor, &error)) << error;
    g_bridge = &bridge;
    rider->links.race_session = race.get();
    race->human_count = 1;
    race->context = gameplay.get();
    control->anchor_bone = 1;
    control->look_bone = 3;
    for (auto& b : bones) b.position[3] = 1.0f;
    body->position[3] = 1.0f;
    gameplay->module = module.get();
    gameplay->view_set = &dummy_bridge;
    module->input_maps = &set;
    held = (CameraTuning*)module->camera_record;
    camera_tuning_defaults(held);
    renderer->owner = platform_thread_identity();
    renderer->draw.renderer = renderer.get();
    frame.renderer = renderer.get();
    const std::string text = camera_map();
    for (int i = 0; i < 2; i++) EXPECT_TRUE(input_map_compile_text(&set.maps[i], text.data(), text.size(), 0));
    set.ops = &kBridgeOps;
    EXPECT_TRUE(input_map_set_bind_pads(&set, (EngineBridge*)&dummy_bridge));
    replay_ops = SceneReplayOps{&replay, replay_state, replay_active, replay_pad};
    neighbours = *scene_neighbours_unbuilt();
    neighbours.replay = &replay_ops;
    saved = scene_neighbours_install(&neighbours);
    pad_dead_zone_table_init(&zones);
  }
  ~PadCameraRig() {
    scene_neighbours_install(saved);
    input_map_set_release(&set);
    int error = 0;
    if (bridge.actor) native_actor_destroy(&bridge.actor, &error);
    g_bridge = nullptr;
  }
  int make(CameraMode** out) {
    *out = nullptr;
    return camera_mode_create(rider.get(), held, &frame, frame.constant_three, frame.constant_half, 11, out);
  }
};

struct ModeGuard {
  CameraMode* m = nullptr;
  ~ModeGuard() { camera_mode_destroy(&m); }
};

// The SDL side: the service and its virtual pad, closed whatever the test did.
struct Pads {
  InputRig rig;
  VirtualPad* pad = nullptr;
  bool open() {
    if (!input_rig_open(&rig)) return false;
    pad = input_rig_attach(&rig);
    return pad != nullptr;
  }
  ~Pads() { input_rig_close(&rig); }
  // One tick's input: the pad sampled and pad 0's values written into its port frame.
  void sample(const PadDeadZoneTable* zones, InputPortFrame* port) {
    input_rig_pump(&rig, 1);
    PadSampleSet s;
    int32_t sys = -1;
    ASSERT_TRUE(input_request_sample(input_service_queue(rig.service), &rig.set, &s, &sys));
    ASSERT_EQ(PAD_RECORD_SIZE, s.status[0].record_size);
    float values[PAD_VALUE_COUNT];
    pad_values_from_record(&s.records[0], zones, values);
    ASSERT_EQ(0, input_port_frame_update(port, values, PAD_VALUE_COUNT));
  }
};

// The signed square the camera takes of an input.
float squared(float v) { return v < 0.0f ? -v * v : v * v; }

TEST(ManualCameraPad, TheRightStickTurnsPitchesAndWrapsTheCamera) {
  Pads pads;
  ASSERT_TRUE(pads.open());
  PadCameraRig rig;
  ModeGuard g;
  ASSERT_EQ(0, rig.make(&g.m));
  CameraCourseMode* m = reinterpret_cast<CameraCourseMode*>(g.m);
  InputPortFrame* port = &rig.bridge.frames[0];
  ASSERT_NO_FATAL_FAILURE(pads.sample(&rig.zones, port));
  ASSERT_EQ(0, camera_mode_start(g.m, 0));
  float* m3 = rig.held->mode3.values;
  const float turn = m3[3];
  ASSERT_GT(turn, 0.0f);
  EXPECT_EQ(1, rig.bridge.borrows);
  EXPECT_EQ(&rig.set.bindings[0], m->port);
  const float distance = m3[10];

  // Held half right: each tick turns the yaw by turn x x' |x'| of what the pad gave.
  virtual_pad_axis(pads.pad, SDL_CONTROLLER_AXIS_RIGHTX, 16384);
  uint32_t tick = 1;
  for (int i = 0; i < 8; i++, tick++) {
    ASSERT_NO_FATAL_FAILURE(pads.sample(&rig.zones, port));
    const float x = port->entries[20].value - port->entries[21].value;
    const float before = m3[8];
    ASSERT_EQ(0, camera_mode_course_update(m, tick));
    // Part way over, past the dead zone (which rescales what lies beyond it).
    ASSERT_GT(x, 0.05f) << i;
    ASSERT_LT(x, 0.95f) << i;
    EXPECT_NEAR(before + turn * squared(x), m3[8], 1e-6f) << i;
  }
  EXPECT_GT(m3[8], 0.0f);
  // Held left: the yaw goes back by the same rule.
  virtual_pad_axis(pads.pad, SDL_CONTROLLER_AXIS_RIGHTX, -16384);
  for (int i = 0; i < 3; i++, tick++) {
    ASSERT_NO_FATAL_FAILURE(pads.sample(&rig.zones, port));
    const float x = port->entries[20].value - port->entries[21].value;
    const float before = m3[8];
    ASSERT_EQ(0, camera_mode_course_update(m, tick));
    EXPECT_NEAR(before + turn * squared(x), m3[8], 1e-6f) << i;
  }
  virtual_pad_axis(pads.pad, SDL_CONTROLLER_AXIS_RIGHTX, 0);

  // Pushed up (SDL's y grows downwards) the pitch stops at its top; pulled down, at 0.
  virtual_pad_axis(pads.pad, SDL_CONTROLLER_AXIS_RIGHTY, -32768);
  for (int i = 0; i < 60; i++, tick++) {
    ASSERT_NO_FATAL_FAILURE(pads.sample(&rig.zones, port));
    ASSERT_EQ(0, camera_mode_course_update(m, tick));
  }
  EXPECT_EQ(1.5079645f, m3[9]);
  virtual_pad_axis(pads.pad, SDL_CONTROLLER_AXIS_RIGHTY, 32767);
  for (int i = 0; i < 60; i++, tick++) {
    ASSERT_NO_FATAL_FAILURE(pads.sample(&rig.zones, port));
    ASSERT_EQ(0, camera_mode_course_update(m, tick));
  }
  EXPECT_EQ(0.0f, m3[9]);
  virtual_pad_axis(pads.pad, SDL_CONTROLLER_AXIS_RIGHTY, 0);

  // Full right from just below 2 pi: the yaw wraps to a small value.
  virtual_pad_axis(pads.pad, SDL_CONTROLLER_AXIS_RIGHTX, 32767);
  for (int i = 0; i < 2; i++) ASSERT_NO_FATAL_FAILURE(pads.sample(&rig.zones, port));
  const float x = port->entries[20].value - port->entries[21].value;
  ASSERT_GT(x, 0.9f);
  m3[8] = 6.28f;
  ASSERT_EQ(0, camera_mode_course_update(m, tick++));
  EXPECT_NEAR(6.28f + turn * squared(x) - 6.2831855f, m3[8], 1e-5f);
  EXPECT_LT(m3[8], 0.1f);
  // The left stick was never moved: the distance stayed.
  EXPECT_EQ(distance, m3[10]);

  // One borrow for the whole camera, on the owner; returned at its release.
  EXPECT_EQ(1, rig.bridge.borrows);
  EXPECT_EQ(0, rig.bridge.returns);
  ASSERT_EQ(0, camera_mode_destroy(&g.m));
  EXPECT_EQ(1, rig.bridge.returns);
  EXPECT_EQ(0, rig.bridge.off_owner);
}

TEST(ManualCameraPad, AReplayPadIndexOfFourIsRefused) {
  Pads pads;
  ASSERT_TRUE(pads.open());
  PadCameraRig rig;
  rig.replay.pad = 4;
  CameraMode* m = nullptr;
  EXPECT_EQ(34, rig.make(&m));
  EXPECT_EQ(nullptr, m);
  EXPECT_EQ(0, rig.bridge.borrows);
}

}  // namespace
