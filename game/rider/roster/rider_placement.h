// Where a rider starts and how it is moved there: the start-position query that snaps a
// start point to the ground, and the two placements that put a rider with a local player
// or a computer rider at a world object's transform or a given one (a course script's
// move, a restart at a checkpoint). A placement commits the rider's trick, sets its mode
// and submode, poses it, resets its visual records and, for a local player, steps its
// screen fade and restarts its camera.
//
// Every step goes through RiderPlacementOps: the steps whose owners exist call them (mode
// and submode, the pose, the trick commit, the visual reset, the object transform, the
// ground probe); the others (the scope's current script call, the start table, the
// gameplay's start values and links, the camera set, the screen fades, the replay input
// hold, the attached effect set's switch) answer 129 until their owners fill them.
// Engine thread only.
#pragma once

#include <stdint.h>

#include "game/rider/record/rider_record.h"

struct DrawContext;
struct MotionSegment;
struct PlayerWorld;
struct RegionSubscriberList;
struct RiderViewMarks;
struct WorldObject;

enum : int32_t {
  RIDER_PLACEMENT_CALL_NODE = 5,  // the node kind of a script call that carries a placement mode
  RIDER_PLACEMENT_MARKER = 2,     // the placement marker a player placement leaves
  RIDER_PLACEMENT_SLOTS = 6,
};

// The node of the scope's current script call: its kind and its placement mode byte.
struct RiderPlacementNode {
  int32_t kind;
  uint8_t mode;
};

// What the start query reads of the rider's gameplay: the render settings' up vector, the
// collision world, the game module's start lift and start probe radius, and the course index.
struct RiderStartWorld {
  float up[4];
  PlayerWorld* collision_world;
  float start_lift;
  float start_probe_radius;
  int32_t course_index;
};

// What a placement reads of the rider's step context and gameplay.
struct RiderPlacementLinks {
  const void* render_settings;
  float forward[4];  // the render settings' forward vector
  DrawContext* draw;
  const void* effect_params;  // the RiderEffectParams
  RegionSubscriberList* regions;
  RiderViewMarks* view_table;  // the gameplay's
};

// A world object (its whole transform is read), or without one a 4 x 4 transform of rows
// whose fourth row is the position.
struct RiderPlacementTarget {
  const WorldObject* object;
  float transform[16];
};

struct RiderPlacementOps {
  void* context;
  // The scope's script interface: *calls its call count word, *node the node of its
  // current call record (null without one).
  int (*scope_call)(void* context, Rider* rider, int32_t* calls, const RiderPlacementNode** node);
  // x, y, z of the start table's entry of kind 1 or 2 at the index; 120 without the table or
  // the entry.
  int (*start_entry)(void* context, Rider* rider, int32_t kind, int32_t index, float out[3]);
  // 120 when the game module, the render settings or the collision world is missing.
  int (*start_world)(void* context, GameplayContext* gameplay, RiderStartWorld* out);
  // The segment against the collision world: *t the hit parameter (negative: no hit).
  int (*surface_probe)(void* context, PlayerWorld* world, MotionSegment* segment, float point[4], float* t);
  // 120 when a link is missing.
  int (*placement_links)(void* context, Rider* rider, const RiderStepContext* step, RiderPlacementLinks* out);
  // 0 when the gameplay's camera set exists, is idle and has a view and a camera for the player.
  int (*camera_check)(void* context, GameplayContext* gameplay, int32_t player);
  int (*transform_get)(void* context, const WorldObject* object, float out[16]);
  int (*replay_hold_clear)(void* context, const void* replay_manager, RaceSession* session, int32_t selection);
  int (*trick_commit)(void* context, Rider* rider, int32_t flag);
  // Over the rider's control record with its load context's step context.
  int (*set_mode)(void* context, Rider* rider, int32_t mode);
  int (*set_submode)(void* context, Rider* rider, int32_t submode);
  int (*place_pose)(void* context, Rider* rider, const float position[4], const float direction[4], float value,
                    int32_t anim);
  // The player's screen fade with its state word, and one step of it.
  int (*fade_get)(void* context, GameplayContext* gameplay, int32_t player, void** fade, uint32_t* state);
  int (*fade_update)(void* context, void* fade);
  int (*visual_reset)(void* context, Rider* rider, const RiderPlacementLinks* links);
  int (*effect_switch_clear)(void* context, Rider* rider);
  int (*camera_shot_reset)(void* context, GameplayContext* gameplay, int32_t player, uint32_t tick);
};
const RiderPlacementOps* rider_placement_ops_unbuilt(void);
const RiderPlacementOps* rider_placement_ops(void);
const RiderPlacementOps* rider_placement_ops_install(const RiderPlacementOps* ops);  // null: the unbuilt table

// The computer riders' offsets from a placement, one per selection slot, in units of 100
// along the transform's axes.
extern const float RIDER_COMPUTER_OFFSETS[RIDER_PLACEMENT_SLOTS][4];

// 0 and the start point (snapped to the ground, lifted for mode 4); 22 bad arguments; 105
// while the rider is not active; 120 for a missing record; the probe's code. Without an
// active script call the rider's current position, with no probe.
int rider_start_position_get(Rider* rider, float out[4]);
// 22 bad arguments or a load state other than 7 or a step context of another session; 129
// for a rider that is not human; 16 while not active or already placing; the latched
// placement error; 120 for a missing link; else the failing step's code, latched.
int rider_place_player(Rider* rider, const RiderPlacementTarget* placement);
// The same without the kind check and the camera: at the placement plus the selection's
// offset, in cruise on the ground, its speed kept along its new heading.
int rider_place_computer(Rider* rider, const RiderPlacementTarget* placement);
