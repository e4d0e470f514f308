// The rider effect stage driver, the last link of the player frame's chain: the spark stage
// completes the wake stage (and so the whole rider chain) and runs the spark module for
// every frame rider; the module walk then runs the nine per-rider effect modules module by
// module over the captured riders. Each part resumes where a 16 left it and keeps its first
// failure until its stop; no module runs during a stop. Engine thread only.
#pragma once

#include <stdint.h>

#include "game/rider/record/stage_tail_words.h"
#include "host/common/results.h"

struct RaceSession;
struct Rider;
struct RiderStepContext;

// The neighbours of the driver; the unbuilt entries answer 129 (the wake stage and the
// rider list are the real ones).
struct EffectDriverOps {
  void* context;
  int (*step_context)(void* context, RaceSession* session, RiderStepContext* out);
  int (*wake_run)(void* context, RaceSession* session, uint32_t* done);
  int (*wake_stop)(void* context, RaceSession* session, StepResult* out);
  int (*collect)(void* context, RaceSession* session, Rider** riders, uint32_t* count);
  // 120 unless the gameplay's render settings, the game module with its game-data settings
  // record and the step context's effect parameters are there.
  int (*links)(void* context, RaceSession* session, const RiderStepContext* step);
  int (*spark)(void* context, Rider* rider, const RiderStepContext* step);
  // Modules 0..8 in walk order.
  int (*trail)(void* context, Rider* rider, const RiderStepContext* step);
  int (*boost)(void* context, Rider* rider, const RiderStepContext* step);
  int (*planes)(void* context, Rider* rider, const RiderStepContext* step);
  int (*air_ribbon)(void* context, Rider* rider, const RiderStepContext* step);
  int (*anger)(void* context, Rider* rider, const RiderStepContext* step);
  int (*pulse)(void* context, Rider* rider, const RiderStepContext* step);
  int (*spray)(void* context, Rider* rider, const RiderStepContext* step);
  int (*glow)(void* context, Rider* rider, const RiderStepContext* step);
  int (*sequence)(void* context, Rider* rider, const RiderStepContext* step);
};
using EffectModuleStep = int (*)(void* context, Rider* rider, const RiderStepContext* step);
// Module n of the table (null above 8).
EffectModuleStep effect_driver_module(const EffectDriverOps* ops, uint32_t n);
const EffectDriverOps* effect_driver_ops_unbuilt(void);
const EffectDriverOps* effect_driver_ops(void);
// Installs a table (null: the unbuilt one) and gives back the previous one.
const EffectDriverOps* effect_driver_ops_install(const EffectDriverOps* ops);

int rider_effects_stage_run(RaceSession* session, uint32_t* done);
int rider_spark_stage_run(RaceSession* session, uint32_t* done);
int rider_effect_modules_run(RaceSession* session, uint32_t* done);
int rider_effects_stage_stop(RaceSession* session, StepResult* out);
int rider_spark_stage_stop(RaceSession* session, StepResult* out);
