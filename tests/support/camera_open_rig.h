// A gameplay of the chase rig's rider with a scene record, a world frame and a view set, and
// one view to open over it; the ports it borrows go to counting doubles run on the caller's
// thread, with failures to plant at the n-th borrow, return or run.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "gfx/draw/draw_context.h"
#include "scene/camera/camera_source.h"
#include "scene/camera/camera_tuning.h"
#include "scene/effects/scene_state.h"
#include "tests/support/chase_rig.h"

namespace open_rig {

// Releases with free what zeroed took from calloc; no constructor or destructor runs for these
// objects.
struct Freed {
  void operator()(void* p) const { free(p); }
};
template <class T>
inline std::unique_ptr<T, Freed> zeroed() {
  return std::unique_ptr<T, Freed>((T*)calloc(1, sizeof(T)));
}

// Globals, since the open operations are plain function pointers with no rig to reach.
// g_fail_borrow and g_fail_run name the call that fails, counted from 1, with 0 for none;
// g_fail_return is how many of the next returns fail.
inline int g_borrows, g_returns, g_fail_borrow, g_fail_return, g_runs, g_fail_run;
// g_borrows indexes this array and doesn't fall on a return, so there is room for three borrows in
// a rig's life.
inline int g_ports[3];
inline int run_here(void*, void (*fn)(void*), void* data) {
  // A refused run is counted too but leaves fn uncalled: with g_fail_run at 2, the first and third
  // runs go through.
  if (++g_runs == g_fail_run) return 5;
  fn(data);
  return 0;
}
inline int acquire(InputMapSet*, uint32_t port, void** out) {
  // A failed borrow isn't counted, so with g_fail_borrow at 2 the second borrow fails, and so does
  // any repeat of it.
  if (g_borrows + 1 == g_fail_borrow) return 120;
  g_ports[g_borrows++] = (int)port;
  *out = &g_ports[g_borrows - 1];
  return 0;
}
inline int give_back(InputMapSet*) {
  // Counts down: a value of 2 fails two returns with 16, then they succeed again. Only successful
  // returns reach g_returns.
  if (g_fail_return) {
    g_fail_return--;
    return 16;
  }
  g_returns++;
  return 0;
}
inline int fill(GameplayContext* g, uint32_t index, CameraViewWorld* world, void** snowfall, float* fov) {
  *fov = 1.2f;
  *snowfall = g;
  return camera_view_world_fill_default(g, index, world, snowfall, fov);
}

struct OpenRig : ChaseRig {
  std::unique_ptr<GameplayContext, Freed> g = zeroed<GameplayContext>();
  std::unique_ptr<GameModule, Freed> module = zeroed<GameModule>();
  std::unique_ptr<RaceSession, Freed> race = zeroed<RaceSession>();
  std::unique_ptr<GameRenderer, Freed> renderer = zeroed<GameRenderer>();
  std::unique_ptr<CameraView, Freed> view_memory = zeroed<CameraView>();
  CameraView& view = *view_memory;
  CameraViewSet set{};
  int registry = 0;
  int input_set = 0;
  // Initialised before the constructor body replaces the operations, so it holds the earlier ones
  // for the destructor to put back.
  CameraViewOpenOps saved = camera_view_open_ops;

  OpenRig() {
    // The counters are shared by all rigs, so a new rig starts them afresh and failures must be
    // planted after it is built.
    g_borrows = g_returns = g_fail_borrow = g_fail_return = g_runs = g_fail_run = 0;
    camera_view_open_ops = {fill, run_here, acquire, give_back};
    camera_tuning_defaults(reinterpret_cast<CameraTuning*>(module->camera_record));
    g->module = module.get();
    g->session_link = race.get();
    g->view_set = &set;
    race->humans[0] = rider.get();
    race->human_count = 1;
    race->tick = 40;
    rider->links.race_session = race.get();
    EXPECT_EQ(0, scene_state_make(g.get()));
    GameRandom random{};
    random_seed(&random, 3);
    const float lens[3] = {0.9f, 12.0f, 25000.0f};
    EXPECT_EQ(0, camera_world_frame_init(camera_world_frame_of(g.get()), renderer.get(), lens, &random));
  }
  ~OpenRig() {
    // Runs before the members are destroyed, while the gameplay memory that owns the scene state
    // is still there.
    camera_view_open_ops = saved;
    scene_state_free(g.get());
  }
  int open(uint32_t index = 0) {
    // The int can pass as an InputMapSet here because acquire and give_back ignore that pointer.
    return camera_view_open(&view, g.get(), &registry, reinterpret_cast<InputMapSet*>(&input_set), index, 30000.0f);
  }
};

}  // namespace open_rig

using open_rig::OpenRig;
