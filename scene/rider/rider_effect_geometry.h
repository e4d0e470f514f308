// The geometry of the rider's coloured effects: the effect vertex, the render state each
// effect draws under, the effects' layer table, the vertex builders of the pulse beam, the
// air and boost ribbons with the boost streaks, the planes and the anger marker, the pulse's
// view rule, and their draws as 2D primitives. Engine thread only.
#pragma once

#include <stdint.h>

#include "gfx/draw/frame_vertices.h"
#include "gfx/draw/render_state.h"

struct DrawContext;
struct DrawCommandList;

typedef Prims2dVertex EffectVertex;

enum RiderEffectKind : uint32_t {
  RIDER_EFFECT_AIR,
  RIDER_EFFECT_AIR_LOW,
  RIDER_EFFECT_BOOST,
  RIDER_EFFECT_PLANES,
  RIDER_EFFECT_PULSE,
  RIDER_EFFECT_ANGER,
  RIDER_EFFECT_GLOW,
  RIDER_EFFECT_KINDS,
};

enum : uint32_t {
  RIDER_EFFECT_PASS = 7,
  RIDER_EFFECT_LAYER_COUNT = 7,
  RIDER_EFFECT_SELECTORS = 81,  // effect texture selector entries 0..80
  RIDER_AIR_ENTRIES = 25,
  RIDER_BOOST_ENTRIES = 20,
  RIDER_BOOST_STREAKS = 30,
  RIDER_PLANE_ENTRIES = 3,
};

extern const uint32_t kRiderEffectLayers[RIDER_EFFECT_LAYER_COUNT];

// The render state of an effect over the effect base record: its texture slot (the low 16
// bits of the selector entry) and the three words changed. `boost_selector` is the boost
// record's entry. 0; 22 for null or an unknown kind; 34 for a boost selector above 80.
int rider_effect_render_state(uint32_t kind, const RenderStateRecord* base, const uint32_t* selectors,
                              uint32_t boost_selector, RenderStateRecord* out);

// ---- pulse ----
// Eight vertices of the beam over the head: U column 1, R column 0 of the matrix.
void rider_pulse_beam_build(const float head[4], const float matrix[16], const float colour[4], EffectVertex out[8]);
struct PulseViewInputs {
  uint32_t humans;        // human riders of the session
  uint32_t views;         // views of the view set
  int32_t human;          // this rider is a human's
  int32_t player_index;   // its player index
  int32_t scripted;
  int32_t event_slot;     // the game data's selected event slot
  int32_t replay_state;   // the replay manager's state word
};
// Bit v set when the pulse shows in view v.
uint32_t rider_pulse_view_mask(const PulseViewInputs* in);

// ---- air ----
struct AirRing {
  const float (*entries)[2][4];  // RIDER_AIR_ENTRIES
  int32_t head;                  // 0..24
  int32_t count;                 // 2..25
  float v_start;
  int32_t fade_width;            // 2..46341
};
// Two ribbons of 2 x count vertices each: 0 with *vertices 0 for fewer than 2 entries;
// 22 null; 34 for a head, count or fade width out of range. `low` the low ribbon.
int rider_air_geometry_build(const AirRing* ring, const float light[4], const float axis[4], int low, float colour,
                             EffectVertex ribbon1[2 * RIDER_AIR_ENTRIES], EffectVertex ribbon2[2 * RIDER_AIR_ENTRIES],
                             int32_t* vertices);

// ---- boost ----
struct BoostStreak {
  float length;
  float p0[3];
  float p1[3];
};
struct BoostRing {
  float speed;
  float intensity;
  float width;
  float v_start;
  float divisor;
  int32_t streak_count;  // 0..30
  int32_t streak_head;   // 0..29
  const BoostStreak* streaks;
  int32_t selector;      // 0..80
  int32_t head;          // 0..19
  int32_t count;         // 0..20
  const float (*ring)[2][4];
  const uint8_t* valid;
};
struct BoostGeometry {
  EffectVertex ribbon1[2 * RIDER_BOOST_ENTRIES];
  EffectVertex ribbon2[2 * RIDER_BOOST_ENTRIES];
  EffectVertex streaks[2 * RIDER_BOOST_STREAKS];
  int32_t ribbon_vertices;  // each ribbon's, 0 with one entry
  int32_t streak_vertices;  // 0 with one streak
};
// Whether the boost shows: a count, speed at least 3, intensity at least 0.05 and the
// enable word.
bool rider_boost_shows(const BoostRing* boost, uint32_t enable_word);
// 0; 22 null; 120 for counts out of range or a ring entry in use that is not valid.
int rider_boost_geometry_build(const BoostRing* boost, const float light[4], const float axis[3], BoostGeometry* out);

// ---- planes ----
struct PlanesRing {
  int32_t count;  // 2..3
  int32_t head;
  float corners[RIDER_PLANE_ENTRIES][4][4];
  float apex[2][4];
};
struct PlanesGeometry {
  EffectVertex lists[4][1 + 2 * RIDER_PLANE_ENTRIES];
  int32_t counts[4];
};
// 0 with every count 0 for fewer than 2 entries; 22 null; 34 above 3 or a negative head.
int rider_planes_geometry_build(const PlanesRing* planes, PlanesGeometry* out);

// ---- anger ----
struct AngerMarker {
  float intensity;
  float alpha;
  float red, green, blue;
  float width_add;
  float height_add;
};
// Four vertices of the marker over the head at view depth `depth`: 1 built, 0 when nothing
// shows (no intensity, a human's rider, depth outside (0, 2000)).
int rider_anger_marker_build(const AngerMarker* marker, int human, const float head[4], const float matrix[16],
                             EffectVertex out[4]);

// ---- draws ----
// Pushes the current state, draws `lists` lists of vertices under the effect's state and
// pops: 0; 22 null; 120 without base record, selectors, state or stack room; the sticky
// error when an emit failed.
int rider_effect_lists_draw(DrawContext* context, DrawCommandList* list, uint32_t kind,
                            const RenderStateRecord* base, const uint32_t* selectors, uint32_t boost_selector,
                            const EffectVertex* const* vertex_lists, const int32_t* counts, uint32_t lists);

// ---- glow and spray ----
struct GlowRecord;
struct RiderEmitterSet;
// Four sprites (square of size k at position k with colour k, uv 0..1) under the glow's
// state: 0, also when not visible; as rider_effect_lists_draw otherwise.
int rider_glow_draw(const GlowRecord* glow, DrawContext* context, DrawCommandList* list, const RenderStateRecord* base,
                    const uint32_t* selectors);
// Each of the ten emitter holders in order (a coloured trail: 120 when it or its emitter is
// missing); an enabled emitter with visible points is drawn in pass 7 over the effect layers.
// 0; 22 null or a set of other than ten; the first failing draw's code.
int rider_spray_stage_draw(const RiderEmitterSet* set, DrawContext* context, DrawCommandList* list);

// ---- the effects' draws over given bone positions (the head bone, the light bone and the
// axis the caller takes from the rider's current pose) ----
struct RiderEffectDrawState {
  DrawContext* context;
  DrawCommandList* list;
  const RenderStateRecord* base;  // the effect base record
  const uint32_t* selectors;      // RIDER_EFFECT_SELECTORS entries
};
// The beam when the view's bit of the mask is set (view 0 or 1, else 34).
int rider_pulse_snapshot_draw(const RiderEffectDrawState* s, uint32_t mask, uint32_t view, const float head[4],
                              const float matrix[16], const float colour[4]);
int rider_air_draw(const RiderEffectDrawState* s, const AirRing* ring, const float light[4], const float axis[4],
                   int low, float colour);
// Nothing unless the boost shows; ribbons above 40 vertices or streaks above 60 give 34.
int rider_boost_draw(const RiderEffectDrawState* s, const BoostRing* boost, uint32_t enable_word, const float light[4],
                     const float axis[3]);
int rider_planes_draw(const RiderEffectDrawState* s, const PlanesRing* planes);
// The view's record of the two (view 0 or 1, else 120).
int rider_anger_marker_draw(const RiderEffectDrawState* s, const AngerMarker records[2], uint32_t view, int human,
                           const float head[4], const float matrix[16]);
