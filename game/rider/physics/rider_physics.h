// The two physics stages of one rider in one physics step, picked by the rider's mode:
// stage 1 integrates the motion the pose then follows, stage 2 works on the posed rider.
// The held mode (3) renormalises the orientation here; the handplant's stage 2 (5) only
// refreshes the collision bounds; modes above 5 are riders with nothing to move. The
// per-mode bodies of the physics share are reached through RiderModeBodies, whose unbuilt
// entries answer 129. Engine thread only, inside the physics stage of the player frame.
#pragma once

#include <stdint.h>

struct Rider;
struct RiderControlContext;
struct RiderStepContext;

// What both stages receive: the step context the physics stage fills for the rider, and
// the rider's control context, whose settings carry the render settings' constant vectors
// (3 and 0.5 in every lane) that the held mode's renormalisation uses.
struct RiderPhysicsContext {
  const RiderStepContext* step;
  const RiderControlContext* control;
};

typedef int (*RiderModeBody)(void* context, Rider* rider, const RiderPhysicsContext* ctx);

// The stage bodies by mode: ground (0), air (1), crash tumble (2), rail grind (4) and the
// handplant's stage 1 (5).
struct RiderModeBodies {
  void* context;
  RiderModeBody ground_first, ground_second;
  RiderModeBody air_first, air_second;
  RiderModeBody board_first, board_second;
  RiderModeBody rail_first, rail_second;
  RiderModeBody handplant_first;
};
const RiderModeBodies* rider_mode_bodies_unbuilt(void);
// Installs a table (null: the unbuilt one) and gives back the previous one.
const RiderModeBodies* rider_mode_bodies_install(const RiderModeBodies* bodies);
const RiderModeBodies* rider_mode_bodies(void);

// The word stage 2's failure line names a mode's body with: "ground", "air", "board",
// "mode4"; null for modes without a stage-2 body.
const char* rider_physics_owner_word(int32_t mode);

// 22 for a null argument; otherwise the status of the stage-1 body of the rider's mode
// (held: 120 without the constant vectors or the rider's body); 0 for modes above 5.
int rider_physics_first(Rider* rider, const RiderPhysicsContext* ctx);
// 22 for a null argument; the status of the stage-2 body for modes 0, 1, 2 and 4, with a
// "PLAYER_PHYSICS_SECOND_FAILURE" line when it fails (32 lines, the rest counted); 0 for
// the other modes.
int rider_physics_second(Rider* rider, const RiderPhysicsContext* ctx);

// The failure lines stage 2 dropped since the last report; the physics stop prints them
// once as "PLAYER_PHYSICS_SECOND_FAILURE_SUPPRESSED count=%llu" and starts counting anew.
uint64_t rider_physics_second_suppressed(void);
void rider_physics_second_suppressed_report(void);
