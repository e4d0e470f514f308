// A rider's whole model load, one call per frame while the race loads: the loader opened
// over the rider's selection, its parts listed and its states stepped (the rider's
// load_state mirrors the loader's), then at state 6 the rider assembled on the ready model,
// its nearby cache synced and the model handed to the rider and its attached effect set
// (7), and last the rider reset. Errors are sticky at the rider (load_error), as at the
// loader and its file list. Engine thread only.
#pragma once

#include <stdint.h>

#include "game/rider/model/rider_assemble.h"
#include "game/rider/model/rider_loader.h"
#include "game/rider/record/rider_record.h"

struct FileService;
struct ProfileState;
struct RiderStepContext;

// What the load takes from the render settings and the race's loading blocks (the draw
// context is the rider's own, of its draw binding). The
// assembly template gives the rider-independent arguments of the assembly (the animation
// directory, set, random, capture frame, the three rider vectors, the player's model view,
// the attachment bone); the load fills in the rider's own.
struct RiderLoadInputs {
  const RiderPartSource* source;  // null: the profile's bolt-on catalogue
  TextureNameTable* textures;
  const int32_t* skin_bind;
  const float* reference_frame;
  const RiderLoaderGraphics* graphics;  // null: the draw context's slots
  const float* motion_vectors[3];       // handed to the airborne motion body
  RiderAssembleArgs assembly;
  const void* world_registry;  // the gameplay's, for the nearby cache sync
};

// What the load needs of libraries above this one: the airborne motion body, the attached
// effect set following the loader's model and then taking the rider's handle (1 taken, 0
// refused), and the rider's reset (resumable, through its StepResult). Unbuilt entries
// answer 129 (the effect set entries refuse).
struct RiderLoadOps {
  int (*motion_body_create)(Rider* rider, const float* const vectors[3]);
  int (*effect_set_use_loader_model)(Rider* rider);
  int (*effect_set_take_model)(Rider* rider);
  int (*rider_reset)(Rider* rider, const RiderStepContext* step, StepResult* out);
};
const RiderLoadOps* rider_load_ops(void);
const RiderLoadOps* rider_load_ops_unbuilt(void);
// Null puts the unbuilt table back; returns the one before.
const RiderLoadOps* rider_load_ops_install(const RiderLoadOps* ops);

// Load states 0 to 5 (6 is done): 0 the motion body, the loader open and the effect set on
// the loader's model; 1 the parts and names; then one loader step, load_state taking the
// loader's. 22 for bad arguments, a rider without its graphics part, selection, draw
// context with a renderer or attached effect set, or a state above 6. load_error and the
// loader's error return. With a result a pass still waiting returns 16 and the errors go in
// the result; without one it returns 0. Other failures latch load_error.
int rider_load_step_states(Rider* rider, ProfileState* profile, FileService* service, const RiderLoadInputs* inputs,
                           int32_t* done, int32_t* waiting, StepResult* result);
// The whole load: states 0..5 as above; 6 the assembly (22 unless the visual part is open,
// the rider has its trick feedback and, for a local player, its position record; 16 once
// assembled; 120 without a ready model), the nearby cache sync and rider_model_finish, then
// 7 with a reset pending; 7 runs the reset until it finishes, and done is set then. 22 bad
// arguments or a step context of another profile; 16 while the rider's frame runs.
int rider_load_step(Rider* rider, ProfileState* profile, FileService* service, const RiderStepContext* step,
                    const RiderLoadInputs* inputs, int32_t* done, int32_t* waiting, StepResult* result);
// rider_load_step with done in result->done; a failure carrying only a second error marks
// load_error_from_second and keeps it in load_error2 when that is empty.
int rider_load_step_result(Rider* rider, ProfileState* profile, FileService* service, const RiderStepContext* step,
                           const RiderLoadInputs* inputs, int32_t* waiting, StepResult* result);
// At load state 6: the loader's model handed over into the rider's model handle, then taken
// by the attached effect set (5 when it refuses). 22 without the set or off state 6;
// load_error returns; failures latch it.
int rider_model_finish(Rider* rider);
