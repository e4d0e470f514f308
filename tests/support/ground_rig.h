// The ground stages' test world: a 19-row surface table (grip curves, deep-snow and crash
// rows), triangles for planes, slopes, walls and ceilings and a moving platform, the
// segment and sphere queries over them, doubles of the animation player, crash entries and
// the sound system's queue and clock, and a rider with its body, control record, profile
// and contexts standing on the world.
#pragma once

#include <stdint.h>

#include <memory>

#include "files/gamedata/game_data.h"
#include "files/gamedata/profile_state.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_blocks.h"
#include "game/rider/body/rider_body.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/control/rider_controller.h"
#include "game/rider/physics/ground_common.h"
#include "game/rider/physics/ground_stage.h"
#include "game/rider/physics/rider_physics.h"
#include "game/world/types/rider_tuning.h"
#include "game/world/types/surface_row.h"
#include "gfx/model/model_pose.h"
#include "tests/support/rider_builder.h"

enum : uint32_t {
  GROUND_RIG_TRIS = 640,
  GROUND_RIG_QUEUE = 16,
  GROUND_DEEP_ROW = 2,   // deep snow (2, 3 and 13)
  GROUND_FALL_ROW = 17,  // a row marked as a crash surface
};

// Row 0 ordinary snow; rows 2, 3 and 13 deep snow; row 17 marked as a crash surface; row
// 18 the crash surface.
void ground_surface_table_build(SurfaceRow rows[SURFACE_ROWS]);

struct GroundTri {
  float a[4], b[4], c[4];
  float normal[4];
  float velocity[4];
  int32_t surface;  // -1 none
  int32_t word;
  uint16_t flags;
  WorldObject* object;  // a moving object's tag, null for static ground
  int32_t object_id;
};

struct GroundWorld {
  GroundTri tris[GROUND_RIG_TRIS];
  uint32_t count;
};

// Each adds two triangles covering a square of half size `extent` (cm) and returns the
// index of the first. A plane at height z facing up; a slope falling along +y by `degrees`
// through the origin; a wall at x facing -x (facing 1: +x); a ceiling at z facing down; a
// platform plane at z moving with velocity, on the object.
uint32_t ground_plane(GroundWorld* w, float z, int32_t surface, float extent = 100000.0f);
uint32_t ground_slope(GroundWorld* w, float degrees, int32_t surface, float extent = 100000.0f);
// The same slope by its grade (drop per unit along +y), with only correctly rounded
// arithmetic, so that the triangles are the same bits everywhere.
uint32_t ground_slope_grade(GroundWorld* w, double grade, int32_t surface, float extent = 100000.0f);
uint32_t ground_wall(GroundWorld* w, float x, int facing, int32_t surface, float extent = 100000.0f);
uint32_t ground_ceiling(GroundWorld* w, float z, float extent = 100000.0f);
uint32_t ground_platform(GroundWorld* w, float z, const float velocity[4], WorldObject* object, int32_t id,
                         float extent = 100000.0f);
// A field of small triangles: n x n squares of `size` cm on the slope (for the bench).
void ground_slope_field(GroundWorld* w, float degrees, uint32_t n, float size);

// The segment's hits in triangle order (parameter in depth), at most max.
uint32_t ground_world_segment(const GroundWorld* w, const MotionSegment* s, GroundProbeHit* hits, uint32_t max);
// The deepest contact of the enabled spheres; 0 when none.
int ground_world_spheres(const GroundWorld* w, const CollisionSpheres* spheres, GroundProbeHit* out);

// What the doubles saw and what they answer.
struct GroundRecord {
  int32_t anim_kind = 0, anim_state = 0;
  int gathers = 0, refreshes = 0, contacts = 0, turns = 0, impacts = 0, world_impacts = 0, pairs = 0;
  int takeoffs = 0, crashes = 0, falls = 0, board_stops = 0, plays = 0;
  int32_t mode_set = -1, crash_anim = -1, crash_surface = -1, fall_a = -1, fall_b = -1;
  float takeoff_launch = 0, contact_accel[4] = {}, impact_speed = 0, impact_normal[4] = {};
  uint32_t played_sound = 0;
  float played_volume = 0;
  int fail_world_impacts = 0;
  // The sound system's queue: kind, handle, time; a command lasts while the clock is below.
  uint32_t clock = 1000;
  uint32_t queue[GROUND_RIG_QUEUE][3] = {};
  uint32_t queued = 0;
};

struct GroundRig {
  GroundWorld world = {};
  GroundRecord record;
  GroundOps ops = {};
  EnvironmentPushOps push_ops = {};
  const GroundOps* previous = nullptr;
  const EnvironmentPushOps* previous_push = nullptr;
};
// Installs the rig's doubles as the ground table and an environment without pushes.
void ground_rig_install(GroundRig* rig);
void ground_rig_uninstall(GroundRig* rig);

// A rider of selection `selection` with its body, control record, model, spheres, profile
// (every rating 1.0), tuning defaults and contexts; not yet on the ground.
struct GroundRider {
  RiderHandle rider;
  std::unique_ptr<RiderBody> body;
  std::unique_ptr<RiderControl> control;
  std::unique_ptr<ModelInstance> model;
  std::unique_ptr<CollisionSpheres> spheres;
  std::unique_ptr<GameModule> module;
  std::unique_ptr<GameplayContext> gameplay;
  std::unique_ptr<RiderTuning> tuning;
  RiderProfileFixture profile;
  RiderBodyConstants constants = {};
  RiderControlContext cctx = {};
  RiderStepContext step = {};
  RiderPhysicsContext pctx = {};
  RiderController controller = {};
  SurfaceRow surfaces[SURFACE_ROWS] = {};
  uint8_t voice[8] = {}, request[8] = {}, anim_player[8] = {}, model_handle[8] = {}, course_world[8] = {};
};
std::unique_ptr<GroundRider> ground_rider_build(int32_t selection);
// Places the rider at the point, heading along +y, speed cm/s along its heading, and
// settles its ground frame with one probe (the rig must be installed).
int ground_rider_place(GroundRider* r, float x, float y, float z, float speed);
