// Planes, air ribbon, anger halo, pulse and hand glow.
#include <string.h>

#include "game/loop/race_flow.h"
#include "game/loop/race_session.h"
#include "game/rider/anim/anim_player.h"
#include "game/rider/effects/effect_math.h"
#include "game/rider/effects/rider_effect_modules.h"
#include "game/rider/model/rider_binding.h"
#include "host/common/status.h"

using namespace effect_math;

// Advances five rider effects by one step per call: quads that follow the board, a trailing
// ribbon, a halo per local player, a pulsing blend of two vectors and a glow at one hand. Each
// update reads the rider, writes into the record it was given and does not need the other four to
// have run. Progress is counted in calls, not measured time, so a second call in one frame would
// move things on twice. Only the halo goes through a replaceable ops table, and the tables below
// shape its two scales.
const float kAngerP1[ANGER_POP_STEPS] = {
    1, 0.74572134f, 0.4315643f, 0.23716402f, 0.34215567f, 1.4631771f, 3.486589f, 5.3466115f, 5.977464f,
    5.5055127f, 4.8383946f, 4.082237f, 3.343165f, 2.727306f, 2.2472274f, 1.8476626f, 1.5329857f, 1.3075714f,
    1.1762363f, 1.1209881f, 1.1119888f, 1.1193999f, 1.1133832f, 1.0962139f, 1.0877845f, 1.0846819f, 1.0834928f,
    1.080804f, 1.0771741f, 1.0748949f, 1.0731547f, 1.0711411f, 1.0680422f, 1.0630459f, 1.054987f, 1.0442045f,
    1.032143f, 1.0202473f, 1.0099618f, 1.0027312f, 1};
// All six tables begin and end with 1. A counter resting at index 0 therefore leaves the scale
// alone, and the wrap from the last entry to index 0 makes no jump. A new curve has to keep both
// ends at 1, and its length must agree with the 40, 30 and 23 limits written out in
// rider_anger_halo_update.
const float kAngerP2[ANGER_PEAK_STEPS] = {
    1, 1.0216318f, 1.0206712f, 1.0197107f, 1.0413425f, 1.1081592f, 1.242753f, 1.6629074f, 2.321741f, 2.8448508f,
    3.0530891f, 2.8949835f, 1.9171548f, 1.2358817f, 1.6573304f, 2.3909924f, 3.2134485f, 3.9012792f, 4.2310653f,
    3.7340233f, 2.6561522f, 1.8462037f, 1.5306742f, 1.3409111f, 1.2329432f, 1.1627989f, 1.0865071f, 1.0241576f,
    1.0070556f, 1.0080526f, 1};
const float kAngerP3[ANGER_RISE_STEPS] = {
    1, 0.52041924f, 0.20647466f, 0.16234334f, 0.14726889f, 0.14451852f, 0.14855666f, 0.15568754f,
    0.16221537f, 0.16235925f, 0.15525848f, 0.14459749f, 0.13406073f, 0.12733263f, 0.12809762f, 0.14004016f,
    0.16684468f, 0.21219563f, 0.29110163f, 0.40773183f, 0.5495115f, 0.7038659f, 0.85822034f, 1};
const float kAngerQ1[ANGER_POP_STEPS] = {
    1, 0.78541106f, 0.5127793f, 0.26916894f, 0.14164433f, 0.21726975f, 0.5344968f, 1.0252376f, 1.6167473f,
    2.236281f, 2.8110936f, 3.2684405f, 3.4442286f, 3.212196f, 2.585199f, 1.7655294f, 1.0213399f, 0.62078387f,
    0.6657242f, 0.9763196f, 1.3981665f, 1.7768615f, 1.9580013f, 1.8772476f, 1.6375364f, 1.3353745f, 1.0672685f,
    0.9297254f, 1.0169306f, 1.2579852f, 1.5017705f, 1.5971669f, 1.4923958f, 1.2806594f, 1.0283107f, 0.80170196f,
    0.66718614f, 0.6818654f, 0.8004171f, 0.9355568f, 1};
const float kAngerQ2[ANGER_PEAK_STEPS] = {
    1, 0.8624859f, 0.702139f, 0.54179215f, 0.40427807f, 0.31242952f, 0.28907934f, 0.39425203f, 0.61896676f,
    0.8825481f, 1.1043205f, 1.2036088f, 0.9528453f, 0.5112467f, 0.3783129f, 0.76113534f, 1.3896563f, 2.0476522f,
    2.5188992f, 2.6792345f, 2.6357045f, 2.5188992f, 2.3841097f, 2.2112546f, 2.0178635f, 1.8214667f, 1.6395946f,
    1.4747077f, 1.3153633f, 1.1582359f, 1};
const float kAngerQ3[ANGER_RISE_STEPS] = {
    1, 0.60010296f, 0.29205325f, 0.17565846f, 0.31888503f, 0.9133091f, 1.6568657f, 2.036873f, 1.9558268f,
    1.708363f, 1.370012f, 1.0163039f, 0.72276837f, 0.56493574f, 0.52071023f, 0.5133105f, 0.53623784f, 0.5829936f,
    0.6470791f, 0.7219957f, 0.8012448f, 0.8783276f, 0.9467456f, 1};

namespace {

constexpr float kFrame = 0.016666668f;  // 1/60

int players_unbuilt(GameplayContext*, AngerLocalPlayers*) { return ZARN_ENOTSUP; }
int relation_unbuilt(const RiderStepContext*, uint32_t, uint32_t, int32_t*) { return ZARN_ENOTSUP; }
int step_context_of(GameplayContext* g, RiderStepContext* out) { return race_session_step_context_get(&g->session, out); }
// The first two entries only report ZARN_ENOTSUP, so a halo update that gets as far as the player
// lookup fails with that status until another table is installed. The third entry already reads
// the session.
const RiderHaloOps kHaloUnbuilt = {players_unbuilt, relation_unbuilt, step_context_of};
// Never null, which lets the update call through it unchecked: it starts on the default table, and
// an install of null puts that table back.
const RiderHaloOps* g_halo = &kHaloUnbuilt;

// Moves value toward target by step; within step of it, the target.
float approach(float value, float target, float step) {
  if (gt(value, add(target, step))) return sub(value, step);
  if (lt(value, sub(target, step))) return add(value, step);
  return target;
}

// Exposes the raw pattern, so a test against zero is true for +0.0 alone; -0.0 has its sign bit
// set and counts as non-zero.
uint32_t bits(float f) {
  uint32_t u;
  memcpy(&u, &f, sizeof u);
  return u;
}

}  // namespace

const RiderHaloOps* rider_halo_ops(void) { return g_halo; }
const RiderHaloOps* rider_halo_ops_unbuilt(void) { return &kHaloUnbuilt; }
// Returns the table that was in force so a caller can put it back later. Only the pointer is kept,
// so the installed table must outlive its use.
const RiderHaloOps* rider_halo_ops_install(const RiderHaloOps* ops) {
  const RiderHaloOps* before = g_halo;
  g_halo = ops ? ops : &kHaloUnbuilt;
  return before;
}

// ---- planes ---------------------------------------------------------------------------------------

int rider_planes_update(PlanesRecord* p, Rider* r, const RiderPlanesParams* params, RiderTintList* tints) {
  if (!p || !r || !params || !tints) return ZARN_EINVAL;
  // Clearing count drops the whole history at once; head may stay where it is, since the ring can
  // start from any slot.
  if (!bits(params->values[3]) && !gt(r->ground.second_timer, 0.0f)) {
    p->count = 0;
    return 0;
  }
  static const float kScale[3] = {2.0f, 2.0f, 2.0f};
  static const float kColour[4] = {0.0f, 0.0f, 1.0f, 0.0f};
  int status = rider_tint_request(tints, kScale, kColour);
  // The tint is requested in every mode, but quads are recorded in mode 1 only. In other modes
  // count and head keep their last values.
  if (status || r->mode.mode != 1) return status;
  const float* m;
  if ((status = effect_bone_matrix(r, RIDER_BONE_BOARD_CHILD, 0, &m))) return status;
  if (p->head < 0 || p->head > 2 || p->count < 0 || p->count > 3) return ZARN_ERANGE;
  // The ring is filled backwards, 0, 2, 1, 0, so the newest quad is at head and older ones follow
  // at head + 1 and head + 2, modulo 3.
  p->head = p->head == 0 ? 2 : p->head - 1;
  if (p->count < 3) p->count++;
  const float *r0 = m, *r2 = m + 8, *pos = m + 12;
  madd4(p->pivot[0], pos, r2, -12.0f);
  madd4(p->pivot[1], pos, r2, 12.0f);
  float fore[4], aft[4];
  madd4(fore, pos, r0, 70.0f);
  madd4(aft, pos, r0, -70.0f);
  float(*q)[4] = p->quads[p->head];
  // The corners run round the outline, fore to aft and back, not in zigzag order. Along unit rows
  // the quad is 140 long and 36 wide.
  madd4(q[0], fore, r2, -18.0f);
  madd4(q[1], fore, r2, 18.0f);
  madd4(q[2], aft, r2, 18.0f);
  madd4(q[3], aft, r2, -18.0f);
  return 0;
}

// ---- air ribbon -----------------------------------------------------------------------------------

int rider_air_ribbon_update(AirRibbon* a, Rider* r, uint32_t tick, const RiderPlanesParams* params) {
  if (!a || !r || !params || !a->entries) return ZARN_EINVAL;
  if (r->mode.mode == 1) {
    if (a->head < 0 || a->head > 24) return ZARN_ENODATA;
    const float *b, *h, *b2;
    int status = effect_bone_matrix(r, RIDER_BONE_BOARD_CHILD, 0, &b);
    if (!status) status = effect_bone_matrix(r, RIDER_BONE_HIPS, 0, &h);
    if (!status) status = effect_bone_matrix(r, RIDER_BONE_BOARD_CHILD, 1, &b2);
    if (status) return status;
    float c[4], d[4];
    madd4(c, b + 12, h + 12, -0.7f);
    scale4(d, b2, 90.0f);
    // The two edge points lie on opposite sides of c, 90 times the board's row 0 away. The entry
    // at head is rewritten on every call until an even tick closes it.
    add4(a->entries[a->head][0], c, d);
    sub4(a->entries[a->head][1], c, d);
    if ((tick & 1u) == 0) {
      const int32_t old = a->head;
      a->head = (a->head + 1) % (int32_t)AIR_RIBBON_ENTRIES;
      if (a->count < a->max_count) a->count++;
      // The new head starts as a copy of the entry just closed, so it never shows a leftover from
      // the previous lap. Tick 4 writes slot 7 and opens slot 8; ticks 5 and 6 both write slot 8,
      // and tick 6 then opens slot 9.
      memcpy(a->entries[a->head], a->entries[old], sizeof a->entries[0]);
    }
  } else {
    // Outside mode 1 the ribbon shrinks by two entries per call, for example 7, 5, 3, 1, 0.
    // Negative counts move up to 0 in the same way.
    a->count = a->count >= 3 ? a->count - 2 : a->count <= -3 ? a->count + 2 : 0;
  }
  float s = sub(a->scroll, mul(mul(length4(r->ground.velocity.v), params->values[0]), kFrame));
  // One correction of 1 is made at most, so the result stays within 0 to 1 only while the step for
  // one frame is no larger than 1.
  if (lt(s, 0.0f)) s = add(s, 1.0f);
  if (gt(s, 1.0f)) s = sub(s, 1.0f);
  a->scroll = s;
  return 0;
}

// ---- anger halo -----------------------------------------------------------------------------------

int rider_anger_halo_update(AngerHalo** block, Rider* r, const RiderAngerParams* params, GameplayContext* g,
                            GameDataService* game_data) {
  if (!block || !r || !params || !g) return ZARN_EINVAL;
  // Riders under full physics keep their halo values untouched; rider_pulse_update is the reverse
  // and runs only for them.
  if (r->ground.full_physics) return 0;
  if (!*block || !g->module || !game_data) return ZARN_ENODATA;
  AngerLocalPlayers players = {};
  int status = g_halo->local_players(g, &players);
  if (status) return status;
  if (!players.list || !players.state_word) return ZARN_ENODATA;
  if (players.count > ANGER_HALO_PLAYERS) return ZARN_ERANGE;
  for (uint32_t i = 0; i < players.count; i++) {
    const AngerLocalPlayer& lp = players.players[i];
    if (!lp.record || !lp.rider_link) return ZARN_ENODATA;
    const Rider* local = *lp.rider_link;
    if (!local) continue;
    // Entry i is this rider's halo as local player i sees it, so one rider can have different
    // colours and scales for different players.
    AngerHalo& e = (*block)[i];
    const int32_t state = *players.state_word;
    if (r->ground.scope_driven || (state != 0 && state <= 9)) {
      e.intensity = 0.0f;
      return 0;
    }
    if ((status = game_module_empty_text_ensure(g->module))) return status;
    RiderStepContext context = {};
    if ((status = g_halo->step_context(g, &context))) return status;
    int32_t rel = 0;
    if ((status = g_halo->relation(&context, (uint32_t)local->select.selection, (uint32_t)r->select.selection, &rel)))
      return status;
    // A counter outside its table is corrupt; the step below would only wrap it.
    if (e.pop < 0 || e.pop > 40 || e.peak < 0 || e.peak > 30 || e.rise < 0 || e.rise > 23) return ZARN_ERANGE;
    const int32_t previous = e.relation;
    e.relation = rel;
    uint32_t index = 3;
    float target = 1.0f, rate = 0.1f;
    // Below 2 the intensity falls to 0 in about 15 calls. From 2 upwards it climbs to 1 in about
    // 10, and only the colour differs between 2, 3 and 4 or more.
    if (rel < 2) index = 0, target = 0.0f, rate = 0.0666667f;
    else if (rel == 2) index = 1;
    else if (rel == 3) index = 2;
    memcpy(e.colour, params->colours[index], sizeof e.colour);
    e.intensity = approach(e.intensity, target, rate);
    // Replaces the first element just copied from the palette, so the palette's own first value
    // has no effect.
    e.colour[0] = mul(e.intensity, 0.8f);
    // A change of relation starts the pop, which then runs through index 40 and back to 0. A
    // further change while it runs does not restart it.
    if (e.pop > 0 || rel != previous) e.pop = (e.pop + 1) % (int32_t)ANGER_POP_STEPS;
    // Waits until the pop is over. While the relation stays at 4 or more it starts again as soon
    // as it reaches 0, so it repeats every 31 calls; once started it finishes even if the relation
    // drops.
    if (e.peak > 0 || (rel >= 4 && e.pop == 0)) e.peak = (e.peak + 1) % (int32_t)ANGER_PEAK_STEPS;
    // The rise gives way to the other two counters. Going from 2 to 3 with pop at 0 sets pop to 1,
    // so rise stays 0. The same change with pop at 40 wraps pop to 0, and if peak is 0 too, rise
    // starts at 1.
    if (e.rise > 0 || previous < rel)
      e.rise = (e.pop > 0 || e.peak > 0) ? 0 : previous < rel ? 1 : (e.rise + 1) % (int32_t)ANGER_RISE_STEPS;
    if (e.pop < 0 || e.pop > 40 || e.peak < 0 || e.peak > 30 || e.rise < 0 || e.rise > 23) return ZARN_ERANGE;
    // With all three counters at 0 every factor is 1 and both scales equal the intensity.
    e.scale1 = mul(mul(mul(kAngerP1[e.pop], kAngerP2[e.peak]), kAngerP3[e.rise]), e.intensity);
    e.scale2 = mul(mul(mul(kAngerQ1[e.pop], kAngerQ2[e.peak]), kAngerQ3[e.rise]), e.intensity);
  }
  return 0;
}

// ---- pulse ----------------------------------------------------------------------------------------

void rider_pulse_update(PulseRecord* p, const Rider* r, float rate) {
  if (!p || !r || !r->ground.full_physics) return;
  float phase = add(p->phase, mul(rate, kFrame));
  // Takes off whole turns so that the phase stays within about -pi to pi and loses no precision
  // over time. A phase of 3.2 gives floor(1.009) = 1 and becomes -3.083.
  phase = sub(phase, mul(float_floor(add(mul(phase, 0.159154937f), 0.5f)), 6.2831855f));
  p->phase = phase;
  // The weight w is 1 at phase 0, which yields a, and 0 at half a turn, which yields b.
  const float w = mul(add(x87_cos_f32(phase), 1.0f), 0.5f);
  const float v = sub(1.0f, w);
  for (int k = 0; k < 4; k++) p->current[k] = add(mul(v, p->b[k]), mul(w, p->a[k]));
}

// ---- hand glow ------------------------------------------------------------------------------------

int rider_glow_update(GlowRecord* glow, Rider* r, const AnimDirectory* bank, const RiderGlowParams* params,
                      const RiderEffectView* view) {
  if (!glow || !r || !params || !view || !view->random) return ZARN_EINVAL;
  const float charge = r->ground.punch_charge;
  glow->visible = gt(charge, 0.0f) ? 1 : 0;
  if (!glow->visible) return 0;
  const AnimPlayer* player = static_cast<const AnimPlayer*>(r->skeleton.anim.player);
  int32_t kind = 0;
  // anim_layer_kind_get answers non-zero when it has read the kind, the opposite of the status
  // functions around it.
  if (!bank || !player || !anim_layer_kind_get(bank, player, 1, &kind)) return ZARN_ENODATA;
  int grab = 0;
  const int32_t clip1 = player->current[1];
  if (kind == 13) {
    if (clip1 < 0 || clip1 > (int32_t)ANIM_ID_MAX) return ZARN_ENODATA;
    grab = (bank->records[clip1].blend_mode & 3) == 1;
  }
  const int32_t clip0 = player->current[0];
  const uint8_t stance = r->ground.travel_stance;
  int side;
  // Either the clip on layer 0 or, during a grab, the one on layer 1 picks the hand, and the
  // stance mirrors the choice. Clip 326 with a non-zero stance gives the left hand, clip 327 the
  // right. With any other clip the glow is hidden despite the charge.
  if (clip0 == 326 || (grab && clip1 == 323)) side = stance ? 1 : 0;
  else if (clip0 == 327 || (grab && clip1 == 324)) side = stance ? 0 : 1;
  else {
    glow->visible = 0;
    return 0;
  }
  const float* m;
  const int status = effect_bone_matrix(r, side ? RIDER_BONE_HAND_LEFT : RIDER_BONE_HAND_RIGHT, 0, &m);
  if (status) return status;
  const float* rows[4] = {m, m + 4, m + 8, view->transform_row};
  // Only the first component is set, so the centre lies values[4] along the bone's row 0 from its
  // origin, and the view's row is multiplied by 0.
  const float v[4] = {params->values[4], 0.0f, 0.0f, 0.0f};
  float centre[4];
  for (int j = 0; j < 4; j++) {
    const float t = add(add(add(mul(v[0], rows[0][j]), mul(v[1], rows[1][j])), mul(v[2], rows[2][j])),
                        mul(v[3], rows[3][j]));
    centre[j] = m[12 + j] + t;
  }
  const float smallest = params->values[1], largest = params->values[2];
  const float rad = mul(params->values[0], charge);
  // The upper size limit grows with the charge: between 2 and 10, a charge of 0.5 gives 6, and
  // each point then draws its size between 2 and 6.
  const float s = add(mul(sub(largest, smallest), charge), smallest);
  const float bright = mul(params->values[3], charge);
  for (int i = 0; i < 4; i++) {
    const float u1 = effect_random_unit(view->random, EFFECT_RANDOM_SECOND);
    // One draw serves all three axes, so the points scatter along a diagonal through the centre,
    // not inside a ball. Each point takes three draws in a fixed order, and reordering them
    // changes every later result from the same random state.
    const float o = add(-rad, mul(sub(rad, -rad), u1));
    const float off[4] = {o, o, o, 0.0f};
    add4(glow->points[i], centre, off);
    const float u2 = effect_random_unit(view->random, EFFECT_RANDOM_FIRST);
    glow->sizes[i] = add(mul(sub(s, smallest), u2), smallest);
    const float u3 = effect_random_unit(view->random, EFFECT_RANDOM_FIRST);
    const float gl = add(mul(sub(bright, 0.0f), u3), 0.0f);
    set4(glow->colours[i], 1.0f, gl, gl, gl);
  }
  return 0;
}
