// The resumable release of a rider's graphics part as a step of its teardown: the skeleton
// binding, the model handle, the model loader, the attached objects and caches, the
// attachment effects and the skin texture, phase by phase (0 to 7), each pass going on
// from where the last one stopped. Engine thread only.
#pragma once

#include <stdint.h>

#include "game/rider/record/rider_record.h"
#include "host/common/results.h"

// The release steps of other libraries. A resumable one reports through its StepResult
// (done, errors); the others return 0 or their code. The default table calls the steps
// that exist; the rest answer 129 until they are built.
struct RiderGraphicsReleaseOps {
  int (*model_handle_release)(Rider* rider, StepResult* step);
  int (*model_loader_close)(Rider* rider, StepResult* step);
  int (*spheres_free)(Rider* rider);
  int (*motion_body_destroy)(Rider* rider);
  int (*tracker_detach)(Rider* rider, void* tracker);
  int (*trick_feedback_close)(Rider* rider);
  int (*contact_clear)(Rider* rider);
  int (*nearby_release)(Rider* rider);
  int (*surface_hints_free)(Rider* rider);
  int (*attachment_effects_release)(Rider* rider);
  int (*attachment_owner_release)(Rider* rider);
  int (*skin_texture_release)(Rider* rider, StepResult* step);
};
const RiderGraphicsReleaseOps* rider_graphics_release_ops(void);
void rider_graphics_release_ops_install(const RiderGraphicsReleaseOps* ops);  // null: the default
int rider_release_step_unbuilt(Rider* rider, StepResult* step);
int rider_release_call_unbuilt(Rider* rider);
int rider_release_tracker_unbuilt(Rider* rider, void* tracker);

// One pass: 0 with result->done when finished (the latched errors in the result), 0 at
// once for a rider without a graphics part; 22 for null; 16 while the rider's frame runs;
// a stopping step's code (16 when it gave none), the phase kept for the next pass.
int rider_graphics_release(Rider* rider, void* tracker, StepResult* result);
