// The live draw's effect stages: each holds the rider's model handle for the call, reads
// the bone positions it needs from the instance's current bone lists and draws its effect
// through the geometry's draw routines. Engine thread only.
#pragma once

#include <stdint.h>

#include "scene/rider/rider_effect_geometry.h"

struct GameDataService;
struct ModelHandle;
struct ModelInstance;
struct SparkRecord;

// The rider's model handle held for one stage.
struct RiderBones {
  ModelHandle* held;
  const ModelInstance* instance;
};
// 120 for a null handle or an instance without its bone list; 16 while the handle retires.
int rider_bones_hold(ModelHandle* model, RiderBones* out);
// Drops the hold (an empty record: nothing).
void rider_bones_release(RiderBones* bones);
// The translation row of a bone of the current bone list: 120 for a bone outside
// 0..count-1 or no hold.
int rider_bone_position(const RiderBones* bones, int32_t bone, float out[4]);
// Row `row` (0..3) of a bone's matrix in the second bone list: 120 likewise or without it.
int rider_bone_row(const RiderBones* bones, int32_t bone, uint32_t row, float out[4]);

// What the effect stages read of the rider, mapped by the caller from its Rider.
struct RiderEffectRider {
  ModelHandle* model;
  int32_t head_bone;   // node of the head: the pulse and the anger marker
  int32_t light_bone;  // node of the light bone: the air and boost offset
  int32_t axis_bone;   // node whose second-list row 2 is the air's half-width axis
  int32_t human;
  int32_t player_index;
  int32_t scripted;
  float air;            // the rider's air float: above 0 keeps the normal air ribbon
  float boost_axis[3];  // the boost ribbons' half-width axis
};

// The render settings' values the effect stages read.
struct RiderEffectSettings {
  float air_colour;
  uint32_t air_bone_mode;  // non-zero keeps the normal air ribbon
  uint32_t boost_enable;
  float spark_colour[4];
  float spark_uv_origin[2];
  float spark_uv_size[2];
};

// What the pulse's rule reads of the session.
struct RiderPulseSession {
  uint32_t humans;  // human riders of the session
  uint32_t views;   // views of the view set
  GameDataService* game_data;  // asked for the selected event slot
  int32_t replay_state;        // the replay manager's state word
};

enum : uint32_t { RIDER_PULSE_TEXTURE = 43 };

// The pulse of a rider snapshot: the view mask, the colour, the texture selector entry's
// value and the base point the sampled head bone sets later (zero here).
struct RiderPulseSnapshot {
  uint32_t mask;
  float colour[4];
  int32_t texture_selector;
  float base[4];
};

// The view mask of the rider under the session's rule, with the event slot asked for only
// where the rule reads it: 0; 22 null; the slot query's error, or 5.
int rider_pulse_mask_compute(const RiderEffectRider* rider, const RiderPulseSession* session, uint32_t* mask);
// The snapshot form: the mask, the colour and the selector of `selectors` entry 43 (or -1
// without a table). As rider_pulse_mask_compute.
int rider_pulse_views_compute(RiderPulseSnapshot* out, const float colour[4], const RiderEffectRider* rider,
                              const RiderPulseSession* session, const uint32_t* selectors);
// The beam at the head bone under the current matrix, for a view 0 or 1 whose bit the
// rule sets: 0; 22 null; 34 for another view; 120 without the current matrix or for a bad
// head bone; 16 retiring; the draw's code.
int rider_pulse_stage_draw(const float colour[4], const RiderEffectRider* rider, const RiderPulseSession* session,
                           const RiderEffectDrawState* s, uint32_t view);
// Eight vertices in one emit: as rider_effect_lists_draw.
int rider_pulse_beam_draw(const RiderEffectDrawState* s, const float head[4], const float matrix[16],
                          const float colour[4]);

// The two ribbons at the light bone with the axis bone's half-width: nothing below two
// entries (the handle not taken); 120 for a bad bone; 16 retiring; else rider_air_draw.
int rider_air_stage_draw(const AirRing* ring, const RiderEffectRider* rider, const RiderEffectDrawState* s,
                         const RiderEffectSettings* settings);
// Nothing unless the boost shows (the handle not taken); 120 for a bad light bone; 16
// retiring; else rider_boost_draw over the rider's boost axis.
int rider_boost_stage_draw(const BoostRing* boost, const RiderEffectRider* rider, const RiderEffectDrawState* s,
                           const RiderEffectSettings* settings);
// The view's anger record at the head bone: nothing for a human rider or no intensity (the
// handle not taken); 120 for a view other than 0 and 1, without the current matrix or for
// a bad head bone; 16 retiring.
int rider_anger_stage_draw(const AngerMarker records[2], const RiderEffectRider* rider, const RiderEffectDrawState* s,
                           uint32_t view);

// The sparks: the record's trail emitter (22 without the holder or its emitter), drawn in
// pass 7 over the effect layers while it is set up and shows points; the flare as one
// animated-points command under the record's points state while it emits (120 without the
// flare); the three hot points as sprites under the sprites state while they show. 120
// without the context's render state or stack room; the first failing draw's code.
int rider_spark_stage_draw(const SparkRecord* spark, const RiderEffectDrawState* s,
                           const RiderEffectSettings* settings);
// The flare's animated points under the record's points state: 0; 120 without the flare,
// the render state or stack room; the sticky error (or 5) when the emit failed.
int rider_spark_points_draw(const SparkRecord* spark, DrawContext* context, DrawCommandList* list);
// Three square sprites at the hot points with the settings' uv origin, size and colour
// under the record's sprites state: as rider_spark_points_draw.
int rider_spark_sprites_draw(const SparkRecord* spark, DrawContext* context, DrawCommandList* list,
                             const RiderEffectSettings* settings);

// The effect texture the sparks draw with ("sprk").
enum : uint32_t { RIDER_SPARK_TEXTURE = 22 };
// The spark material a spark record takes at each reset: the sprites' colour (white), uv
// origin (0, 0) and uv size (1, 1), and for both the flare's points and the hot points'
// sprites the context's default state drawn like the other rider effects (pass 7, added
// onto the scene without writing depth) with the spark texture (none while it is not
// loaded). 0; 22 null.
int rider_spark_material(const DrawContext* context, float out[8], RenderStateRecord* points,
                         RenderStateRecord* sprites);

// ---- the live draw's stage routines over the roster rider's effect records ----
struct AngerMarker;
struct GlowRecord;
struct RiderDrawFrame;
struct RiderDrawRider;
struct RiderEmitterSet;
struct RiderTrail;

// What the stages draw of one rider; a null record has nothing to draw.
struct RiderEffectRecords {
  RiderEffectRider rider;
  RiderTrail* trail;
  const float* pulse_colour;  // alpha, red, green, blue
  const AirRing* air;
  const BoostRing* boost;
  const PlanesRing* planes;
  const AngerMarker* anger;  // the two views' records
  const SparkRecord* spark;
  const RiderEmitterSet* spray;
  const GlowRecord* glow;
};

// Each draws into the renderer's command list over the frame's effect base record and the
// context's selector table: 120 without the command list, the base record or the
// selectors (and without the frame's settings or session where the effect reads them);
// else the effect's code. The trail stage builds its settings from the frame's trail
// word, tuning and trail choice.
int rider_trail_stage(RiderDrawFrame* frame, RiderDrawRider* rider, int32_t index);
int rider_pulse_stage(RiderDrawFrame* frame, RiderDrawRider* rider, int32_t index);
int rider_air_stage(RiderDrawFrame* frame, RiderDrawRider* rider, int32_t index);
int rider_boost_stage(RiderDrawFrame* frame, RiderDrawRider* rider, int32_t index);
int rider_planes_stage(RiderDrawFrame* frame, RiderDrawRider* rider, int32_t index);
int rider_spark_stage(RiderDrawFrame* frame, RiderDrawRider* rider, int32_t index);
int rider_anger_stage(RiderDrawFrame* frame, RiderDrawRider* rider, int32_t index);
int rider_spray_stage(RiderDrawFrame* frame, RiderDrawRider* rider, int32_t index);
int rider_glow_stage(RiderDrawFrame* frame, RiderDrawRider* rider, int32_t index);
