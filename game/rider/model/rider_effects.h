// The rider effects' settings block and defaults, and the visual records built from it:
// the spark record, the boost streaks, the air ribbon and the set of ten snow emitters with
// its local and computer variants, enable pattern and impact record. Engine thread only.
#pragma once

#include <stdint.h>

#include "game/rider/model/rider_sequence.h"
#include "gfx/draw/render_state.h"

struct DrawContext;
struct GameRandom;
struct RenderSettings;
struct Rider;

// A snow emitter definition (236 bytes). The first three values are the ones the computer
// variant scales; `rate` is copied into `working_rate` each time the emitter is configured.
struct RiderEmitterDefinition {
  float scaled[3];  // emission rate, speed, size
  float rate;
  float working_rate;
  float values[54];
};
static_assert(sizeof(RiderEmitterDefinition) == 236, "the definition block");

enum : uint32_t { RIDER_SPARK_WORDS = 67, RIDER_SPARK_COPY = 220, RIDER_SPARK_FLARE = 384, RIDER_TRAIL_BLOCK = 256 };

// The board trail's block: edge and fringe spreads, the lift over the ground and its part per
// surface depth, the depths of the trail's surface kinds (0, 5, 6, 12; 1; 2, 13; 3), two
// values and the texture positions the strip's drawing reads, the jitter range of the
// edges and the ground offset.
struct RiderTrailParams {
  float edge_spread;
  float fringe_spread;
  float lift_base;
  float lift_per_depth;
  float depth_kinds[4];
  float far_value;
  float jitter_range;
  float ground_offset;
  float value5;
  float texture[3];
  int32_t strip_values[2];
};
static_assert(sizeof(RiderTrailParams) <= RIDER_TRAIL_BLOCK, "the trail block fits");

struct RiderEffectParams {
  float general_depth;
  float general[16];
  uint8_t general_reserved[32];
  alignas(4) uint8_t trail[RIDER_TRAIL_BLOCK];  // a RiderTrailParams, then reserved
  uint32_t spark[RIDER_SPARK_WORDS];
  float streaks[10];
  float streak_rates[4];
  int32_t streak_flags[2];
  uint32_t streak_reserved[3];
  float planes[4];
  float anger[4][4];
  float pulse_rate;
  RiderEmitterDefinition spray[RIDER_EMITTERS];
  float spray_tail[18];
  float glow[5];
  int32_t shake_word;
  uint8_t shake_bytes[8];
  int32_t shake_end;
  float last_pair[2];
  float last_four[4];
};

// Writes every default: the fixed values, and the snow emitters' definitions from the
// built-in content (zero but their three scaled values, rate and a few shape values).
void rider_effect_params_defaults(RiderEffectParams* params);
void rider_trail_params_defaults(RiderTrailParams* params);
// The trail block of a parameter block.
const RiderTrailParams* rider_trail_params_of(const RiderEffectParams* params);
// The block the riders of a run share, and the render settings' initialiser that writes
// its defaults and the wake's (the settings themselves hold no rider fields yet).
RiderEffectParams* rider_effect_params_shared(void);
void rider_draw_settings_init(RenderSettings* settings);

// The wake's tuning is the effect block's sixteen `general` values; the rest of what the
// wake reads beside them: the colour of each selection slot's wake (the push doubles it, so
// 0.5 is full white) and the rise of its outer strands, world units per second squared (the
// last strand's; the others by their place in the fan).
enum : uint32_t { RIDER_WAKE_SELECTION_SLOTS = 8 };
struct RiderWakeSettings {
  float colours[RIDER_WAKE_SELECTION_SLOTS][4];
  float strand_width;
};
void rider_wake_settings_defaults(RiderWakeSettings* settings);
RiderWakeSettings* rider_wake_settings_shared(void);

// What the visual steps take as their settings: the effects block, the reference vector
// the spark record rests at and the reference frame the strands and trail are placed with.
struct RiderVisualSettings {
  const RiderEffectParams* effects;
  float reference[4];
  float frame[4];
};

struct EmitterState;

// The board sparks' record (the spark module's), which the visual build makes: the spark
// emitter, the copy of the spark definition it is set up again from, the flare's emitter
// state, the sparks' start, the hot points of mode 4 and the frame's flags; then the
// build's own busy flag, counters and the draw context's spark material.
struct SparkRecord {
  void* emitter;
  const void* definitions;  // RIDER_SPARK_COPY bytes
  EmitterState* flare;      // RIDER_SPARK_FLARE bytes
  float position[4];
  float points[3][4];
  float sizes[3];
  uint8_t refresh;
  uint8_t emitting;
  uint8_t hot;
  uint8_t burst;
  uint8_t busy;
  int32_t last;  // -1 at creation
  int32_t counts[2];
  int64_t marker;  // -1 at creation
  float material[8];
  // The states the flare's points and the hot points' sprites draw under: the default
  // record from every reset.
  RenderStateRecord points_state;
  RenderStateRecord sprites_state;
};

enum : uint32_t { BOOST_HISTORY = 30, BOOST_RING = 20 };

struct BoostSegment {
  float length;
  float a[3];
  float b[3];
};

// The boost streaks (the boost module's record), which the visual build makes: the
// ribbon's history and the air ring of hand-to-hand bars in its own buffer.
struct BoostStreaks {
  float intensity;
  float alpha;
  float width;
  float scroll;
  float total_length;
  int32_t count;  // 0..30
  int32_t head;   // 0..29
  float last_position[4];
  float last_side[4];
  BoostSegment history[BOOST_HISTORY];
  int32_t texture;  // 57..61
  int32_t ring_head;
  int32_t ring_count;
  int32_t ring_max;  // 20 for a rider with a local player, 18 for others
  uint8_t air;
  float (*ring)[2][4];  // BOOST_RING bars
  uint8_t ring_valid[BOOST_RING];
};

// The planes (module 2's record).
struct PlanesRecord {
  int32_t count;  // 0..3
  int32_t head;   // 0..2
  float quads[3][4][4];
  float pivot[2][4];
};

// The hand glow (module 7's record).
struct GlowRecord {
  float points[4][4];
  float colours[4][4];
  float sizes[4];
  uint8_t visible;
};

struct RiderRibbon {
  void* buffer;  // 800 bytes
  uint64_t word;
  float value;
  int32_t count;  // 25 for a local player, 18 for others
};

// What the snow spray keeps of a rider from frame to frame and works out afresh each frame;
// zero at creation.
struct RiderSprayState {
  uint8_t bones_ready;  // the 30 dust bones of the work buffer are resolved
  uint8_t active;       // the rider is on snow this frame
  uint8_t breath_on;
  uint8_t scope_flag;  // the scope-driven flag when the set was last enabled
  float previous_speed;
  float edge;
  float speed;
  float speed_magnitude;
  float direction[4];
  float board[4][4];  // rows 0..2 and the position of "board_childg"
  float colour[4];
  int32_t mode;
  int32_t enabled_variant;
  float spray_level;
  float landing_alpha;
  float side_sign;
  uint32_t deep;
  float mist_level;
  float breath_level;
  float breath_accumulator;
  float breath_timer;
  float breath_period;
  uint32_t dust_cursor;  // 0..29
};

struct RiderEmitterSet {
  void* emitters[RIDER_EMITTERS];
  RiderEmitterDefinition* definitions;  // heap copy of the ten definitions
  void* buffer;                         // 120-byte work buffer
  uint32_t count;                       // usable only at 10
  uint8_t usable;
  uint8_t needs_setup;
  uint8_t cleared;
  uint8_t emitter5_extra;
  RiderEmitterEnables state;  // enabled bytes, variant and impact record
  int32_t reset_ones[4];
  int32_t reset_words[4];
  float reset_half;
  int32_t value50;
  RiderSprayState spray;
};

// The records as they sit in the rider's visuals.
SparkRecord* rider_spark_of(Rider* rider);
BoostStreaks* rider_streaks_of(Rider* rider);
PlanesRecord* rider_planes_of(Rider* rider);
GlowRecord* rider_glow_of(Rider* rider);
RiderRibbon* rider_ribbon_of(Rider* rider);
RiderEmitterSet* rider_emitters_of(Rider* rider);

// 0; 22 unless the record is clean or without the random source; 12 without memory; 5 when
// the emitter cannot be configured; the emitter's code when it cannot be made.
int rider_spark_create(SparkRecord* record, const RiderVisualSettings* settings, DrawContext* draw,
                       GameRandom* random);
int rider_spark_reset(SparkRecord* record, const RiderVisualSettings* settings, DrawContext* draw);
// A refusing emitter release keeps the record as it is.
int rider_spark_release(SparkRecord* record);

int rider_streaks_create(BoostStreaks* streaks, int local);
int rider_streaks_reset(BoostStreaks* streaks, int local);
void rider_streaks_release(BoostStreaks* streaks);
int rider_ribbon_create(RiderRibbon* ribbon, int local);
int rider_ribbon_reset(RiderRibbon* ribbon, int local);
void rider_ribbon_release(RiderRibbon* ribbon);

// 0; 22 unless the set is empty; 12 without memory; an emitter's code when one cannot be
// made; 5 when one cannot be configured. A failure leaves what was made for the release.
int rider_emitters_create(RiderEmitterSet* set, const RiderEffectParams* defaults, DrawContext* draw, Rider* rider);
// 0; 22 unless usable with ten emitters; 5 when the variant cannot be switched.
int rider_emitters_reset(RiderEmitterSet* set, const RiderEffectParams* defaults, DrawContext* draw, Rider* rider);
// The local variant takes definitions 5 and 6 as they are; the computer variant scales
// their three values. 0; 22; 5 when emitter 5 or 6 cannot be configured.
int rider_emitters_variant_set(RiderEmitterSet* set, const RiderEffectParams* defaults, int local, DrawContext* draw);
// 0; 22 unless usable with ten emitters; 5 when an emitter cannot be configured.
int rider_emitters_configure(RiderEmitterSet* set, DrawContext* draw);
// Releases the emitters last first, then frees the copies and clears the set: 0, or a
// refusing release's code with the emitters not yet released kept.
int rider_emitters_release(RiderEmitterSet* set);
// The impact record of the rider's own usable set; a near impact is kept only while the
// rider is posed by its scope with its root offset and without its second scope flag.
// 0 with *kept; 22 for null, a set not the rider's or not usable.
int rider_emitters_impact_note(RiderEmitterSet* set, const Rider* rider, const float position[4],
                               const float normal[4], float strength, int32_t kind, int32_t flag, int* kept);
