/*
 * Fills the shared tuning blocks with built-in defaults and builds, resets and releases the visual
 * records that live inside a rider's visuals. The shared blocks are zeroed statics, so
 * rider_draw_settings_init has to run before their values are used. Create attaches heap memory
 * and scene emitters to a clean record, reset returns a built record to its starting values, and
 * release zeroes it so that create accepts it again. Emitter and material work goes through the
 * table from rider_scene_ops, whose failures come back as its own code or as 5. The snow emitters
 * need a fixed order: emitters, definitions, variant, configure, reset.
 */
#include "game/rider/model/rider_effects.h"

#include <stdlib.h>
#include <string.h>

#include "game/loop/game_random.h"
#include "game/rider/model/rider_scene.h"
#include "game/rider/model/rider_light.h"
#include "game/rider/record/rider_record.h"
#include "host/common/status.h"
#include "host/float/x87.h"

// The rider_*_of accessors cast storage inside RiderVisuals to these records, so a record that
// outgrew its member would run over the neighbouring visuals. These checks stop the build instead.
static_assert(sizeof(SparkRecord) <= sizeof(((RiderVisuals*)nullptr)->sparks), "the spark record fits");
static_assert(sizeof(BoostStreaks) <= sizeof(((RiderVisuals*)nullptr)->streaks), "the streaks fit");
static_assert(sizeof(PlanesRecord) <= sizeof(((RiderVisuals*)nullptr)->planes), "the planes fit");
static_assert(sizeof(GlowRecord) <= sizeof(((RiderVisuals*)nullptr)->glow), "the glow fits");
// A bar is two points of four floats, 32 bytes, and 20 bars make 640. The allocation and the reset
// both use kStreakBytes, so it has to change together with BOOST_RING.
static_assert(sizeof(((BoostStreaks*)nullptr)->ring[0]) * BOOST_RING == 640, "the ring is the streak buffer");
static_assert(sizeof(RiderRibbon) <= sizeof(((RiderVisuals*)nullptr)->air_ribbon), "the ribbon fits");
static_assert(sizeof(RiderEmitterSet) <= sizeof(((RiderVisuals*)nullptr)->spray), "the emitter set fits");

namespace {

constexpr int kInvalid = 22, kSetup = 5;
constexpr uint32_t kStreakBytes = 640, kRibbonBytes = 800, kWorkBytes = 120;

// Gives the float's bit pattern, not its converted value: 1.0f becomes 0x3F800000. Going through
// memcpy avoids the aliasing rule that a pointer cast would break.
uint32_t bits(float f) {
  uint32_t u;
  memcpy(&u, &f, sizeof u);
  return u;
}

// The spark definition: 67 words, all floats but the five integers from word 22.
const float kSpark[RIDER_SPARK_WORDS] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 600.0f, 200.0f, 0, 0, 0, 200.0f, 0, 0, 0, 100.0f, 1.0f,
    0, 0, 0, 0, 0,  // the integers, below
    27.0f, 0, 1.0f, 0, 0, -800.0f, 6.0f, 6.0f, 6.0f, 4.0f, 0, -1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0, 0.2156f, 0.18f,
    0.137f, 0, 0, 0, 0, 0, 0, 0, 0, 1.2f, 0.25f, 0, 0, 1.0f, 1.0f, 1.0f, 1.0f, 0, 0, 1.0f, 1.0f};
// Written over words 22 to 26 after the float table, because these words are read as integers: 8
// has to be stored as 8, not as the pattern of 8.0f, 0x41000000.
const int32_t kSparkIntegers[5] = {1, 0, 8, 1, 14};

const float kGeneral[16] = {0.01f, 0.8f, 0.5f,  0.25f, 2.0f,  0.25f, 2.7f, 20.0f,
                            0.35f, 0.54f, 35.0f, 40.0f, 4.5f, 0.05f, 0.25f, 2.0f};
const float kStreaks[10] = {75.0f, 17.5f, 400.0f, 200.0f, 800.0f, 400.0f, 15.0f, 6.0f, 10.0f, 100.0f};
const float kStreakRates[4] = {0.002f, 0.005f, 0.01f, 0.01f};
const float kAnger[4][4] = {{1.0f, 1.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f, 0}, {1.0f, 1.0f, 0.5f, 0}, {1.0f, 1.0f, 0, 0}};
const float kSprayTail[18] = {2.0f,  1100.0f, 0.8f, 200.0f, 0.3f, 1200.0f, 500.0f, 0.75f, 0.84f,
                              0.05f, -0.05f,  1.5f, 0.5f,   -0.2f, 0.8f,   150.0f, 0.3f,  0};
const float kGlow[5] = {3.0f, 15.0f, 30.0f, 0.9f, 8.0f};
const uint8_t kShake[8] = {5, 1, 0, 4, 1, 0, 3, 1};

// The snow emitters' content: rate, speed and size of each (the three values the variants
// change) and its configured rate. Placeholders until the course art gives its own.
const float kSpray[RIDER_EMITTERS][4] = {
    {40.0f, 300.0f, 12.0f, 40.0f}, {30.0f, 250.0f, 10.0f, 30.0f}, {30.0f, 250.0f, 10.0f, 30.0f},
    {20.0f, 200.0f, 14.0f, 20.0f}, {25.0f, 350.0f, 16.0f, 25.0f}, {60.0f, 400.0f, 18.0f, 60.0f},
    {50.0f, 300.0f, 15.0f, 50.0f}, {15.0f, 150.0f, 8.0f, 15.0f},  {15.0f, 150.0f, 8.0f, 15.0f},
    {10.0f, 500.0f, 20.0f, 10.0f}};

// The computer variant's factors of definitions 5 and 6.
const float kComputerScale[2][3] = {{0.45f, 0.2f, 0.45f}, {0.65f, 0.4f, 0.65f}};

// A negative player index means a rider without a local player; index 0 already counts as local.
int local_of(const Rider* rider) { return rider->select.player_index >= 0 ? 1 : 0; }

// A set whose creation broke off already has its usable byte set, so the count and the definitions
// copy are checked as well. The loops over all ten emitters rely on this.
bool usable(const RiderEmitterSet* s) { return s->usable && s->count == RIDER_EMITTERS && s->definitions; }

// Leaves the enable bytes and the variant in the same structure alone.
void clear_impact(RiderEmitterEnables* e) {
  e->impact_strength = 0.0f;
  memset(e->impact_position, 0, sizeof e->impact_position);
  memset(e->impact_normal, 0, sizeof e->impact_normal);
  e->impact_kind = 0;
  e->impact_flag = 0;
}

// Everything but the ring buffer starts over: full intensity and scroll, texture 57, no
// segment and no bar, as many bars as the rider's kind of player keeps.
void streaks_init(BoostStreaks* s, int local) {
  // The buffer pointer is carried across the memset; without this the allocation would be lost and
  // the reset record would have no ring.
  float (*ring)[2][4] = s->ring;
  memset(s, 0, sizeof *s);
  s->ring = ring;
  s->intensity = 1.0f;
  s->scroll = 1.0f;
  s->texture = 57;
  // The buffer has room for 20 bars in both cases, so either limit fits and a switch of player
  // kind needs no new allocation.
  s->ring_max = local ? 20 : 18;
}

// Touches neither the buffer pointer nor its contents; both callers hand over a zeroed buffer.
void ribbon_init(RiderRibbon* r, int local) {
  r->word = 0;
  r->value = 0.0f;
  r->count = local ? 25 : 18;
}

}  // namespace

// Clears the whole block first, so whatever is not assigned below reads as zero, including the
// reserved areas and the 54 further values of each emitter definition.
void rider_effect_params_defaults(RiderEffectParams* p) {
  if (!p) return;
  memset(p, 0, sizeof *p);
  p->general_depth = -1500.0f;
  memcpy(p->general, kGeneral, sizeof kGeneral);
  RiderTrailParams trail;
  rider_trail_params_defaults(&trail);
  // The structure fills 68 of the block's 256 bytes; the rest keeps the zeros from the memset.
  memcpy(p->trail, &trail, sizeof trail);
  for (uint32_t i = 0; i < RIDER_SPARK_WORDS; i++) p->spark[i] = bits(kSpark[i]);
  for (uint32_t i = 0; i < 5; i++) p->spark[22 + i] = (uint32_t)kSparkIntegers[i];
  memcpy(p->streaks, kStreaks, sizeof kStreaks);
  memcpy(p->streak_rates, kStreakRates, sizeof kStreakRates);
  p->streak_flags[0] = p->streak_flags[1] = 1;
  p->planes[0] = 0.01f;
  p->planes[1] = 0.5f;
  memcpy(p->anger, kAnger, sizeof kAnger);
  p->pulse_rate = 6.2831855f;
  for (uint32_t i = 0; i < RIDER_EMITTERS; i++) {
    // A table row has four floats but this copy takes three: row 0 puts 40, 300 and 12 here, and
    // its last 40 goes to rate.
    memcpy(p->spray[i].scaled, kSpray[i], sizeof p->spray[i].scaled);
    p->spray[i].rate = kSpray[i][3];
  }
  memcpy(p->spray_tail, kSprayTail, sizeof kSprayTail);
  memcpy(p->glow, kGlow, sizeof kGlow);
  memcpy(p->shake_bytes, kShake, sizeof kShake);
  p->last_pair[0] = 6.0f;
  p->last_pair[1] = 10.0f;
  const float last[4] = {450.0f, 105.0f, 1.0f, 1.1f};
  memcpy(p->last_four, last, sizeof last);
}

void rider_trail_params_defaults(RiderTrailParams* p) {
  if (!p) return;
  *p = RiderTrailParams{5.0f, 2.9f, 9.0f, 0.2f, {5.0f, 0.0f, -20.0f, -40.0f}, 1000.0f, 3.0f, 0.0f, 5.0f,
                        {0.0f, 0.375f, 0.25f}, {6, 16}};
}

// Returns a view into the given block, not a copy, so it lives as long as the block and shows
// later changes to it.
const RiderTrailParams* rider_trail_params_of(const RiderEffectParams* params) {
  return params ? reinterpret_cast<const RiderTrailParams*>(params->trail) : nullptr;
}

RiderEffectParams* rider_effect_params_shared(void) {
  static RiderEffectParams block;
  return &block;
}

void rider_wake_settings_defaults(RiderWakeSettings* s) {
  if (!s) return;
  for (auto& c : s->colours)
    for (float& v : c) v = 0.5f;
  s->strand_width = 40.0f;
}

RiderWakeSettings* rider_wake_settings_shared(void) {
  static RiderWakeSettings settings;
  return &settings;
}

// The settings argument is not used. Calling this again puts the defaults back over any changes
// made to the shared blocks.
void rider_draw_settings_init(RenderSettings*) {
  rider_effect_params_defaults(rider_effect_params_shared());
  rider_wake_settings_defaults(rider_wake_settings_shared());
  rider_light_defaults(rider_light_state_shared());
}

// These accessors return the rider's own storage, not copies. A null rider gives null, which the
// create, reset and release functions check for.
SparkRecord* rider_spark_of(Rider* r) { return r ? (SparkRecord*)r->visuals.sparks : nullptr; }
BoostStreaks* rider_streaks_of(Rider* r) { return r ? (BoostStreaks*)r->visuals.streaks : nullptr; }
PlanesRecord* rider_planes_of(Rider* r) { return r ? (PlanesRecord*)r->visuals.planes : nullptr; }
GlowRecord* rider_glow_of(Rider* r) { return r ? (GlowRecord*)r->visuals.glow : nullptr; }
RiderRibbon* rider_ribbon_of(Rider* r) { return r ? (RiderRibbon*)r->visuals.air_ribbon : nullptr; }
RiderEmitterSet* rider_emitters_of(Rider* r) { return r ? (RiderEmitterSet*)r->visuals.spray : nullptr; }

// ---- sparks ---------------------------------------------------------------------------------------

int rider_spark_create(SparkRecord* rec, const RiderVisualSettings* settings, DrawContext* draw,
                       GameRandom* random) {
  if (!rec || !settings || !settings->effects || !random) return kInvalid;
  // Any leftover from an earlier or broken-off build is refused, since overwriting these pointers
  // would leak what they hold.
  if (rec->emitter || rec->definitions || rec->flare || rec->busy) return kInvalid;
  const RiderSceneOps* scene = rider_scene_ops();
  // Stays 1 when a later step up to the emitter's setup fails, so a half-built record is refused
  // until rider_spark_release has cleared it.
  rec->busy = 1;
  rec->last = -1;
  rec->marker = -1;
  rec->counts[0] = rec->counts[1] = 0;
  int status = scene->emitter_create(draw, &rec->emitter);
  if (status) return status;
  uint8_t* definitions = (uint8_t*)malloc(RIDER_SPARK_COPY);
  rec->definitions = definitions;
  rec->flare = (EmitterState*)calloc(1, RIDER_SPARK_FLARE);
  // Both pointers are already in the record at this point, so if only one allocation succeeded the
  // release still frees it.
  if (!definitions || !rec->flare) return ZARN_ENOMEM;
  // Keeps the low 15 bits, 0 to 32767, which become the first four bytes of the otherwise zeroed
  // flare state.
  const uint32_t seed = random_next(random) & 0x7FFFu;
  memcpy(rec->flare, &seed, sizeof seed);
  if (scene->emitter_setup(rec->emitter, settings->effects->spark, draw)) return kSetup;
  // The kept copy is the first 220 of the block's 268 bytes, 55 of the 67 words, while the setup
  // above was given the start of the full block.
  memcpy(definitions, settings->effects->spark, RIDER_SPARK_COPY);
  rec->busy = 0;
  return rider_spark_reset(rec, settings, draw);
}

int rider_spark_reset(SparkRecord* rec, const RiderVisualSettings* settings, DrawContext* draw) {
  if (!rec || !settings) return kInvalid;
  memcpy(rec->position, settings->reference, sizeof rec->position);
  rec->counts[0] = rec->counts[1] = 0;
  rec->emitting = rec->hot = rec->burst = 0;  // the frame's flags; refresh is a setting
  // Set before the call below, which receives pointers to both states.
  rec->points_state = rec->sprites_state = render_state_default_record();
  return rider_scene_ops()->spark_material(draw, rec->material, &rec->points_state, &rec->sprites_state);
}

int rider_spark_release(SparkRecord* rec) {
  if (!rec) return kInvalid;
  if (rec->emitter) {
    // A refusal returns before anything is freed, so the record stays whole and the release can be
    // called again.
    const int status = rider_scene_ops()->emitter_release(rec->emitter);
    if (status) return status;
  }
  free(const_cast<void*>(rec->definitions));
  free(rec->flare);
  memset(rec, 0, sizeof *rec);
  return 0;
}

// ---- streaks and ribbon ---------------------------------------------------------------------------

int rider_streaks_create(BoostStreaks* s, int local) {
  // An existing ring is refused rather than replaced, which would leak it; use the reset for a
  // built record.
  if (!s || s->ring) return kInvalid;
  s->ring = (float(*)[2][4])calloc(1, kStreakBytes);
  if (!s->ring) return ZARN_ENOMEM;
  streaks_init(s, local);
  return 0;
}
// Reuses the buffer and takes the player kind afresh, so a rider that changed between local and
// computer gets the matching bar limit.
int rider_streaks_reset(BoostStreaks* s, int local) {
  if (!s || !s->ring) return kInvalid;
  memset(s->ring, 0, kStreakBytes);
  streaks_init(s, local);
  return 0;
}
// A second call does nothing harmful, because the pointer is zero after the first and free accepts
// null.
void rider_streaks_release(BoostStreaks* s) {
  if (!s) return;
  free(s->ring);
  memset(s, 0, sizeof *s);
}

// Follows the streaks' pattern: the buffer must be absent here and present for the reset.
int rider_ribbon_create(RiderRibbon* r, int local) {
  if (!r || r->buffer) return kInvalid;
  r->buffer = calloc(1, kRibbonBytes);
  if (!r->buffer) return ZARN_ENOMEM;
  ribbon_init(r, local);
  return 0;
}
int rider_ribbon_reset(RiderRibbon* r, int local) {
  if (!r || !r->buffer) return kInvalid;
  memset(r->buffer, 0, kRibbonBytes);
  ribbon_init(r, local);
  return 0;
}
void rider_ribbon_release(RiderRibbon* r) {
  if (!r) return;
  free(r->buffer);
  memset(r, 0, sizeof *r);
}

// ---- snow emitters --------------------------------------------------------------------------------

int rider_emitters_create(RiderEmitterSet* s, const RiderEffectParams* defaults, DrawContext* draw, Rider* rider) {
  // On failure nothing is undone here; the partly built set goes to rider_emitters_release.
  if (!s || !defaults || !rider) return kInvalid;
  if (s->count || s->usable || s->definitions || s->buffer) return kInvalid;
  const RiderSceneOps* scene = rider_scene_ops();
  s->value50 = 50;
  s->usable = 1;
  s->needs_setup = 1;
  clear_impact(&s->state);
  for (uint32_t i = 0; i < RIDER_EMITTERS; i++) {
    const int status = scene->emitter_create(draw, &s->emitters[i]);
    if (status) return status;
    // Counted one by one so the release knows how many exist: if the fourth emitter fails, the
    // count is 3.
    s->count++;
  }
  s->definitions = (RiderEmitterDefinition*)malloc(sizeof defaults->spray);
  if (!s->definitions) return ZARN_ENOMEM;
  // The set needs its own copy because the variant and configure steps write into the definitions,
  // while the defaults are shared and const.
  memcpy(s->definitions, defaults->spray, sizeof defaults->spray);
  s->emitter5_extra = 1;
  s->buffer = calloc(1, kWorkBytes);
  if (!s->buffer) return ZARN_ENOMEM;
  // Runs only now because usable() needs ten emitters and the definitions. The configure step then
  // sets up all ten, including 5 and 6 again, and the reset finds the variant already right.
  int status = rider_emitters_variant_set(s, defaults, local_of(rider), draw);
  if (!status) status = rider_emitters_configure(s, draw);
  if (!status) status = rider_emitters_reset(s, defaults, draw, rider);
  return status;
}

int rider_emitters_variant_set(RiderEmitterSet* s, const RiderEffectParams* defaults, int local, DrawContext* draw) {
  if (!s || !defaults || !usable(s)) return kInvalid;
  s->state.local_variant = local ? 1 : 0;
  for (uint32_t k = 0; k < 2; k++) {
    const uint32_t d = 5 + k;
    for (uint32_t j = 0; j < 3; j++) {
      // Read from the defaults, not from the set's copy, so repeated switches do not compound. For
      // definition 5 the computer variant turns 60, 400, 18 into about 27, 80, 8.1; the local
      // variant restores the originals.
      const float v = defaults->spray[d].scaled[j];
      s->definitions[d].scaled[j] = local ? v : x87_store_f32(x87_mul_f32_f32(v, kComputerScale[k][j]));
    }
  }
  const RiderSceneOps* scene = rider_scene_ops();
  for (uint32_t d = 5; d <= 6; d++)
    if (scene->emitter_setup(s->emitters[d], &s->definitions[d], draw)) return kSetup;
  return 0;
}

int rider_emitters_configure(RiderEmitterSet* s, DrawContext* draw) {
  if (!s || !usable(s)) return kInvalid;
  const RiderSceneOps* scene = rider_scene_ops();
  for (uint32_t i = 0; i < RIDER_EMITTERS; i++) {
    // Starts the working rate over from the configured one before the emitter sees the definition.
    s->definitions[i].working_rate = s->definitions[i].rate;
    if (scene->emitter_setup(s->emitters[i], &s->definitions[i], draw)) return kSetup;
  }
  // Reached only when all ten setups succeeded; after a failure the flag keeps its value.
  s->needs_setup = 0;
  return 0;
}

int rider_emitters_reset(RiderEmitterSet* s, const RiderEffectParams* defaults, DrawContext* draw, Rider* rider) {
  if (!s || !defaults || !rider || !usable(s)) return kInvalid;
  for (int32_t& w : s->reset_ones) w = 1;
  memset(s->reset_words, 0, sizeof s->reset_words);
  s->state.impact_strength = 0.0f;
  s->cleared = 0;
  s->reset_half = 0.5f;
  const int local = local_of(rider);
  // The variant is switched only when the rider's kind of player changed, which spares two emitter
  // setups on an ordinary reset. Any failure of the switch is reported as 5.
  if (s->state.local_variant != local && rider_emitters_variant_set(s, defaults, local, draw)) return kSetup;
  rider_emitters_enable(&s->state, rider->ground.effect_variant, rider->ground.scope_driven);
  return 0;
}

int rider_emitters_release(RiderEmitterSet* s) {
  if (!s) return kInvalid;
  const RiderSceneOps* scene = rider_scene_ops();
  // The count drops only after an emitter has been released, so after a refusal another call
  // resumes with that same emitter. The definitions and work buffer are freed once none is left.
  while (s->count > 0) {
    void* e = s->emitters[s->count - 1];
    if (e) {
      const int status = scene->emitter_release(e);
      if (status) return status;
    }
    s->emitters[--s->count] = nullptr;
  }
  free(s->definitions);
  free(s->buffer);
  memset(s, 0, sizeof *s);
  return 0;
}

int rider_emitters_impact_note(RiderEmitterSet* s, const Rider* rider, const float position[4],
                               const float normal[4], float strength, int32_t kind, int32_t flag, int* kept) {
  // Cleared before the checks, so a refused call also reads as not kept.
  if (kept) *kept = 0;
  if (!s || !rider || !position || !normal || !kept) return kInvalid;
  // The set must be the one inside this rider's visuals, because the ground values below come from
  // the rider and would not fit another's set.
  if ((const void*)s != (const void*)rider->visuals.spray || !usable(s)) return kInvalid;
  const RiderGroundValues& g = rider->ground;
  const int scope_kept = g.scope_driven && g.bone_origin && !g.scope_second;
  return rider_effect_impact_note(&s->state, position, normal, strength, kind, flag, scope_kept, kept);
}
