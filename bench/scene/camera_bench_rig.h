// What the camera view benchmarks share: zeroed records freed with the C library, the view
// open operations run on this thread with one port for every player, and a gameplay whose
// module carries the default camera tuning.
#pragma once

#include <stdint.h>
#include <stdlib.h>

#include <memory>

#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "gfx/draw/draw_context.h"
#include "scene/camera/camera_source.h"
#include "scene/camera/camera_tuning.h"

struct Freed {
  void operator()(void* p) const { free(p); }
};
template <class T>
std::unique_ptr<T, Freed> zeroed() {
  return std::unique_ptr<T, Freed>((T*)calloc(1, sizeof(T)));
}

inline int bench_run_here(void*, void (*fn)(void*), void* data) {
  fn(data);
  return 0;
}
inline int g_bench_port;
inline int bench_acquire(InputMapSet*, uint32_t, void** out) {
  *out = &g_bench_port;
  return 0;
}
inline int bench_give_back(InputMapSet*) { return 0; }

// The gameplay's records, linked, with the view open operations swapped for the bench's;
// the bench puts saved back.
struct CameraGameplay {
  std::unique_ptr<GameplayContext, Freed> g = zeroed<GameplayContext>();
  std::unique_ptr<GameModule, Freed> module = zeroed<GameModule>();
  std::unique_ptr<RaceSession, Freed> race = zeroed<RaceSession>();
  std::unique_ptr<GameRenderer, Freed> renderer = zeroed<GameRenderer>();
  CameraViewSet set{};
  int registry = 0, input_set = 0;
  const CameraViewOpenOps saved = camera_view_open_ops;

  CameraGameplay() {
    camera_view_open_ops = {camera_view_world_fill_default, bench_run_here, bench_acquire, bench_give_back};
    camera_tuning_defaults(reinterpret_cast<CameraTuning*>(module->camera_record));
    g->module = module.get();
    g->session_link = race.get();
    g->view_set = &set;
  }
  CameraGameplay(const CameraGameplay&) = delete;
  CameraGameplay& operator=(const CameraGameplay&) = delete;
};
