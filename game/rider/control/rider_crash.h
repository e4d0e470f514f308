// Crashes: how a hit is absorbed, becomes a stumble or starts a wipeout, with the clip
// picked from the direction of the hit; the catch of a grindable object near the rider's
// feet; and the wipeout itself, stage by stage, with the recover meter the player mashes,
// the tumble, slide, settle and get-up clips, and the rumble, shake and sounds they drive.
//
// The animation player's clip records and bones, the sounds, the nearby cache's catch
// queries, the camera views and the actors are reached through RiderCrashOps, whose
// unbuilt entries answer 129. Engine thread only, inside the player frame.
#pragma once

#include <stdint.h>

#include "game/rider/control/rider_control.h"
#include "gfx/model/model_pose.h"

// An impact as the contact code hands it over: the layout of the nine floats the press
// hold passes (point, normal, strength).
struct RiderImpact {
  float point[4];
  float normal[4];
  float strength;      // impact speed in world units per second
  float direction[4];  // the rider's unit velocity, where the record fill writes it
};

// One surface entry of a hit object: a bounce of 0 makes every hit a stumble.
struct RiderSurfaceEntry {
  float bounce;
  float grip;
  float third;
};

struct RiderObjectContact {
  void* object;
  const RiderSurfaceEntry* entries;
  uint32_t entry_count;
  uint32_t entry_index;
  float object_velocity[4];
  int32_t surface;  // the surface kind of the hit, -1 none
};

// The values of the tuning block the crash code reads (their defaults from the world
// defaults).
struct RiderCrashTuning {
  float air_front_kmh, air_side_kmh, ground_front_kmh, ground_side_kmh;
  float wipeout_fast_speed;
  int32_t wipeout_clip_pick;  // 255: pick from the animation set
  float meter_decay;          // per second
  float mash_gain[3];         // by recovery class, per second
  int32_t getup_clip_pick;
  float reaction[4];          // what a caught actor is pushed with
};
void rider_crash_tuning_default(RiderCrashTuning* out);
// The rider code's crash values (the defaults until the tests change them).
RiderCrashTuning* rider_crash_tuning(void);

// The head clip record of the body layer.
struct RiderClipState {
  float position, length, rate;
  uint8_t motion;  // the clip's root motion runs
};

// What a catch probe found.
struct RiderCatchObject {
  void* object;
  float position[4];
  float direction[4];  // along the object
  int32_t surface;
  uint8_t is_actor;
  uint32_t clip_flags;  // the body layer clip's flags (bit 0 grab, bit 2 catch allowed)
};

struct RiderCrashOps {
  void* context;
  int (*surface_resets)(void* context, const RiderControlContext* ctx, int32_t surface, int* reset);
  // Sounds.
  int (*sound_stumble)(void* context, RiderControl* c, int hard);
  int (*sound_grunt)(void* context, RiderControl* c);
  int (*sound_board_hit)(void* context, RiderControl* c, int a, int b);
  int (*sound_impact_voice)(void* context, RiderControl* c, float value);
  int (*sound_wipeout_land)(void* context, RiderControl* c, int hard);
  int (*sound_recover_cue)(void* context, RiderControl* c, int full, float meter);
  int (*sound_loop_stop)(void* context, RiderControl* c, uint32_t slot);
  int (*sound_surface_record)(void* context, RiderControl* c, int32_t surface);
  // The animation player: the weighted pick of a group (33 empty), the first root pose of
  // a clip, the pivot bone's rest transform (pivot times the model scale and the rest
  // rotation; 120 when the model lacks them), the re-base of the held layer transforms,
  // the body layer's clip record (120 without one), its rate and position, the next-clip
  // speed and a play at the start flag.
  int (*anim_pick)(void* context, RiderControl* c, const RiderControlContext* ctx, int32_t group, int32_t* index);
  int (*anim_root_pose)(void* context, RiderControl* c, const RiderControlContext* ctx, int32_t clip, Transform* out);
  int (*anim_pivot_rest)(void* context, RiderControl* c, Transform* out);
  int (*anim_rebase)(void* context, RiderControl* c, const Transform* by);
  int (*anim_clip)(void* context, RiderControl* c, RiderClipState* out);
  int (*anim_clip_rate_set)(void* context, RiderControl* c, float rate);
  int (*anim_clip_position_set)(void* context, RiderControl* c, float position);
  int (*anim_next_speed)(void* context, RiderControl* c, float* out);
  int (*anim_play_at)(void* context, RiderControl* c, const RiderControlContext* ctx, int32_t clip);
  // The scope pose target copied from the root record.
  int (*scope_target_reset)(void* context, RiderControl* c, const RiderControlContext* ctx);
  // The race stop with its two words; *done once the stop took over.
  int (*race_stop)(void* context, RiderControl* c, const RiderControlContext* ctx, int32_t a, int32_t b, int* done);
  // The camera view of a local player shakes (120 without it).
  int (*view_shake)(void* context, const RiderControlContext* ctx, int32_t local, uint32_t kind, float strength);
  // Object contacts: whether an actor moves, the sphere set's move, the ground hint, the
  // stuck accumulator, the catch query and contact test, the push of a caught actor, the
  // mode-4 set-up and its state record.
  int (*object_movable)(void* context, void* object, int* movable);
  int (*spheres_translate)(void* context, RiderControl* c, const float by[4]);
  int (*surface_hint_update)(void* context, RiderControl* c);
  int (*stuck_add)(void* context, RiderControl* c, float amount);
  int (*catch_query)(void* context, RiderControl* c, const RiderControlContext* ctx, const float probe[4],
                     RiderCatchObject* out, int* found);
  int (*catch_test)(void* context, RiderControl* c, const RiderControlContext* ctx, const RiderCatchObject* object,
                    const float probe[4], int* caught);
  int (*actor_push)(void* context, void* object, const float impulse[4], uint32_t rate);
  int (*mode4_setup)(void* context, RiderControl* c, const RiderControlContext* ctx);
  int (*mode4_state_start)(void* context, RiderControl* c, const RiderControlContext* ctx);
};
const RiderCrashOps* rider_crash_ops_unbuilt(void);
const RiderCrashOps* rider_crash_ops_install(const RiderCrashOps* ops);
const RiderCrashOps* rider_crash_ops(void);

// Impacts, stumbles and the wipeout start.
int rider_impact_react(RiderControl* c, const RiderControlContext* ctx, const RiderImpact* impact, int32_t surface);
int rider_object_impact(RiderControl* c, const RiderControlContext* ctx, const RiderObjectContact* contact,
                        const RiderImpact* impact, float depth);
int rider_stumble_start(RiderControl* c, const RiderControlContext* ctx, const RiderImpact* impact, int sound);
int rider_wipeout_start(RiderControl* c, const RiderControlContext* ctx, int32_t clip, int32_t sound_kind,
                        int32_t surface, const RiderImpact* impact);
// Point, normal, the unit velocity and the closing speed (0 when negative).
int rider_impact_record_fill(RiderControl* c, const RiderBodyConstants* k, const float point[4],
                             const float normal[4], RiderImpact* out);

// Object catches.
int rider_object_catch(RiderControl* c, const RiderControlContext* ctx, int* handled);
// The catch speed; the velocity is turned along the direction (reversed when it points
// back) with a tenth of its vertical, and the change goes to *change.
float rider_catch_velocity(float velocity[4], float direction[4], float change[4]);
int32_t object_contact_kind_compute(const float q[4], const float d[4], int32_t submode, uint32_t press_side,
                                    uint8_t mirrored);

// The wipeout.
int rider_anim_play_aligned(RiderControl* c, const RiderControlContext* ctx, int32_t id, int32_t pick);
int rider_wipeout_control(RiderControl* c, const RiderControlContext* ctx, const uint64_t* word);
// The playback rate of the body clip from the board contact spin; returns c.
int rider_wipeout_clip_rate(RiderControl* c, const RiderControlContext* ctx, float* out);
extern const int16_t RIDER_SLIDE_TABLE[34];
