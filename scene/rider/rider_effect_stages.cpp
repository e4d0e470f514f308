// The live draw's effect stages over the rider's current pose.
#include "scene/rider/rider_effect_stages.h"

#include <string.h>

#include "files/gamedata/game_data.h"
#include "game/rider/model/rider_effects.h"
#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_state.h"
#include "gfx/effects/animated_points.h"
#include "gfx/model/model_pose.h"
#include "gfx/renderer/immediate_2d.h"
#include "gfx/texture/effect_textures.h"
#include "scene/effects/particle_emitter.h"
#include "scene/rider/rider_draw.h"
#include "scene/rider/rider_trail_draw.h"
#include "host/common/status.h"

// Takes a live reference on the model and copies its instance pointer beside it; the instance
// itself gets no reference of its own. Each successful hold must be paired with
// rider_bones_release once the bone reads are done.
int rider_bones_hold(ModelHandle* model, RiderBones* out) {
  if (!out) return ZARN_EINVAL;
  // Cleared before the checks, so after a failed hold the record reads as unheld and
  // rider_bones_release does nothing with it.
  out->held = nullptr;
  out->instance = nullptr;
  if (!model || !model->instance || !model->instance->bones) return ZARN_ENODATA;
  if (!model_handle_retain_live(model)) return ZARN_EBUSY;
  out->held = model;
  out->instance = model->instance;
  return 0;
}

// A null or unheld record is left alone. The instance pointer is cleared with the reference, so a
// later rider_bone_row on this record gives ZARN_ENODATA instead of reading bones that are no
// longer held.
void rider_bones_release(RiderBones* b) {
  if (!b || !b->held) return;
  model_handle_release(&b->held);
  b->instance = nullptr;
}

// The all-ones row is the marker by which rider_bone_row picks the position; real rows are 0 to 3,
// so the two cannot clash.
int rider_bone_position(const RiderBones* b, int32_t bone, float out[4]) {
  return rider_bone_row(b, bone, 0xFFFFFFFFu, out);
}

int rider_bone_row(const RiderBones* b, int32_t bone, uint32_t row, float out[4]) {
  if (!b || !b->instance || !out) return ZARN_ENODATA;
  // The position reads the first list's translation row; a row names the second list.
  const bool first = row == 0xFFFFFFFFu;
  const float(*list)[16] = first ? b->instance->bones : b->instance->skins;
  // The sign of the bone is tested before the cast, as a negative index would turn into a huge
  // unsigned one. The row limit applies to the second list only, because the position's marker
  // would fail it.
  if (!list || bone < 0 || (uint32_t)bone >= b->instance->node_count || (!first && row > 3)) return ZARN_ENODATA;
  // Row n of a 16-float matrix starts at float 4 * n: the position copies floats 12 to 15, and row
  // 2 copies floats 8 to 11.
  memcpy(out, &list[bone][4 * (first ? 3 : row)], 4 * sizeof(float));
  return 0;
}

// Gathers the inputs of rider_pulse_view_mask from the rider and the session. The mask is zeroed
// first, so an error leaves a pulse that shows in no view. The event slot stays 0 unless the rule
// below needs it, and game data may be null in that case.
int rider_pulse_mask_compute(const RiderEffectRider* r, const RiderPulseSession* session, uint32_t* mask) {
  if (mask) *mask = 0;
  if (!r || !session || !mask) return ZARN_EINVAL;
  PulseViewInputs in = {session->humans, session->views, r->human, r->player_index, r->scripted, 0,
                        session->replay_state};
  // Only a computer rider of a session with fewer than two humans reads the event slot.
  if (!r->scripted && session->views != 0 && session->humans < 2 && !r->human) {
    if (!session->game_data) return ZARN_EINVAL;
    uint8_t slot = 0;
    int error = 0;
    // The getter's own error is passed on; a failure that reports none becomes ZARN_EIO, so it
    // can't be taken for success.
    if (!game_data_get_event_slot(session->game_data, &slot, &error)) return error ? error : ZARN_EIO;
    in.event_slot = slot;
  }
  *mask = rider_pulse_view_mask(&in);
  return 0;
}

// Fills a snapshot that holds its own copy of the colour, so the caller's array need not outlive
// the call. When the mask can't be computed the snapshot stays zeroed, with no view bit set.
int rider_pulse_views_compute(RiderPulseSnapshot* out, const float colour[4], const RiderEffectRider* r,
                              const RiderPulseSession* session, const uint32_t* selectors) {
  if (!out || !colour) return ZARN_EINVAL;
  memset(out, 0, sizeof *out);
  const int rc = rider_pulse_mask_compute(r, session, &out->mask);
  if (rc) return rc;
  memcpy(out->colour, colour, sizeof out->colour);
  // Without a selector table the entry is -1, which keeps it apart from selector 0.
  out->texture_selector = selectors ? (int32_t)selectors[RIDER_PULSE_TEXTURE] : -1;
  return 0;
}

// Builds the eight beam vertices on the stack and draws them as a single list. The boost selector
// is passed as 0 because it matters to the boost kind alone.
int rider_pulse_beam_draw(const RiderEffectDrawState* s, const float head[4], const float matrix[16],
                          const float colour[4]) {
  if (!s || !head || !matrix || !colour) return ZARN_EINVAL;
  EffectVertex v[8];
  rider_pulse_beam_build(head, matrix, colour, v);
  const EffectVertex* lists[1] = {v};
  const int32_t counts[1] = {8};
  return rider_effect_lists_draw(s->context, s->list, RIDER_EFFECT_PULSE, s->base, s->selectors, 0, lists, counts, 1);
}

// The mask is settled before the matrix is required or the model held, so a hidden pulse costs no
// reference and succeeds even without a matrix.
int rider_pulse_stage_draw(const float colour[4], const RiderEffectRider* r, const RiderPulseSession* session,
                           const RiderEffectDrawState* s, uint32_t view) {
  if (!colour || !r || !session || !s || !s->context) return ZARN_EINVAL;
  // Must come before the shift below, which is undefined for a view of 32 or more.
  if (view > 1) return ZARN_ERANGE;
  uint32_t mask = 0;
  int rc = rider_pulse_mask_compute(r, session, &mask);
  // Leaves with the error, or with 0 when this view's bit is clear: a mask of 2 draws in view 1
  // and returns 0 for view 0.
  if (rc || !(mask & (1u << view))) return rc;
  if (!s->context->matrix) return ZARN_ENODATA;
  RiderBones bones;
  rc = rider_bones_hold(r->model, &bones);
  if (rc) return rc;
  float head[4];
  rc = rider_bone_position(&bones, r->head_bone, head);
  // Errors are carried in rc from here on instead of returned at once, so the release below runs
  // on every path after the hold.
  if (!rc) rc = rider_pulse_beam_draw(s, head, *s->context->matrix, colour);
  rider_bones_release(&bones);
  return rc;
}

// Takes the light position from the first bone list and the axis from row 2 of another bone in the
// second list. A ring of fewer than two entries has no ribbon to span and returns 0 before the
// model is held.
int rider_air_stage_draw(const AirRing* ring, const RiderEffectRider* r, const RiderEffectDrawState* s,
                         const RiderEffectSettings* settings) {
  if (!ring || !r || !s || !settings) return ZARN_EINVAL;
  if (ring->count < 2) return 0;
  RiderBones bones;
  int rc = rider_bones_hold(r->model, &bones);
  if (rc) return rc;
  float light[4], axis[4];
  rc = rider_bone_position(&bones, r->light_bone, light);
  if (!rc) rc = rider_bone_row(&bones, r->axis_bone, 2, axis);
  if (!rc) {
    // The low ribbon is chosen only when the bone mode is 0 and the rider's air is not above zero:
    // mode 0 with air 0 gives low = 1, mode 0 with air 0.5 gives low = 0, and any other mode gives
    // low = 0.
    const int normal = settings->air_bone_mode != 0 || r->air > 0.0f;
    rc = rider_air_draw(s, ring, light, axis, !normal, settings->air_colour);
  }
  rider_bones_release(&bones);
  return rc;
}

// Unlike the air stage, only the light position comes from the pose; the axis is read from the
// rider record. The show test runs before the hold, so a hidden boost never touches the model.
int rider_boost_stage_draw(const BoostRing* boost, const RiderEffectRider* r, const RiderEffectDrawState* s,
                           const RiderEffectSettings* settings) {
  if (!boost || !r || !s || !settings) return ZARN_EINVAL;
  if (!rider_boost_shows(boost, settings->boost_enable)) return 0;
  RiderBones bones;
  int rc = rider_bones_hold(r->model, &bones);
  if (rc) return rc;
  float light[4];
  rc = rider_bone_position(&bones, r->light_bone, light);
  if (!rc) rc = rider_boost_draw(s, boost, settings->boost_enable, light, r->boost_axis);
  rider_bones_release(&bones);
  return rc;
}

// Draws the marker of one view's record over the head bone. A view above 1 gives ZARN_ENODATA
// here, where the pulse stage gives ZARN_ERANGE.
int rider_anger_stage_draw(const AngerMarker records[2], const RiderEffectRider* r, const RiderEffectDrawState* s,
                           uint32_t view) {
  if (!records || !r || !s || !s->context) return ZARN_EINVAL;
  if (view > 1) return ZARN_ENODATA;
  // Indexing is in range only after the view check above. Zero intensity or a human's rider ends
  // with 0 before a matrix or bones are asked for.
  if (records[view].intensity == 0.0f || r->human) return 0;
  if (!s->context->matrix) return ZARN_ENODATA;
  RiderBones bones;
  int rc = rider_bones_hold(r->model, &bones);
  if (rc) return rc;
  float head[4];
  rc = rider_bone_position(&bones, r->head_bone, head);
  if (!rc) rc = rider_anger_marker_draw(s, records, view, r->human, head, *s->context->matrix);
  rider_bones_release(&bones);
  return rc;
}

namespace {

// Pushes the current state and replaces it with `state`: 0, or 120 without room.
int state_enter(DrawContext* d, const RenderStateRecord* state) {
  // The push comes before the overwrite, so the pop in state_leave brings the caller's state back.
  // When this fails nothing has been replaced, and the caller must return without calling
  // state_leave.
  if (!d->state || !draw_context_state_can_push(d) || draw_context_state_push(d) != 0) return ZARN_ENODATA;
  *d->state = *state;
  return 0;
}

// Pops even after a failed emit, which keeps the state stack balanced. The emits' outcome is read
// from the context here, so this return value is the one that reports their failure.
int state_leave(DrawContext* d) {
  draw_context_state_pop(d);
  // A context marked failed but with no stored code still yields an error, ZARN_EIO.
  if (draw_context_failed(d)) return d->sticky_error ? d->sticky_error : ZARN_EIO;
  return 0;
}

// All three are needed: an enabled emitter whose points are all invisible counts as inactive.
bool emitter_active(const ParticleEmitter* e) { return e->enabled && e->count > 0 && e->visible_count > 0; }

}  // namespace

int rider_spark_points_draw(const SparkRecord* spark, DrawContext* d, DrawCommandList* list) {
  if (!spark || !d || !list) return ZARN_EINVAL;
  // Tested before state_enter, so this return leaves no pushed state behind.
  if (!spark->flare) return ZARN_ENODATA;
  const int rc = state_enter(d, &spark->points_state);
  if (rc) return rc;
  AnimatedPointsSource source;
  animated_points_source_from(&source, spark->flare);
  draw_emit_animated_points(d, list, &source);
  return state_leave(d);
}

int rider_spark_sprites_draw(const SparkRecord* spark, DrawContext* d, DrawCommandList* list,
                             const RiderEffectSettings* settings) {
  if (!spark || !d || !list || !settings) return ZARN_EINVAL;
  const int rc = state_enter(d, &spark->sprites_state);
  if (rc) return rc;
  // The loop stops at the first failure in the context but still reaches state_leave, which pops
  // the state and returns the error.
  for (int k = 0; k < 3 && !draw_context_failed(d); k++) {
    ImmediateSprite sprite = {};
    sprite.position = spark->points[k];
    // One size serves both half extents, so each sprite is square.
    sprite.half[0] = sprite.half[1] = spark->sizes[k];
    sprite.uv[0][0] = settings->spark_uv_origin[0];
    sprite.uv[0][1] = settings->spark_uv_origin[1];
    sprite.uv[1][0] = settings->spark_uv_size[0];
    sprite.uv[1][1] = settings->spark_uv_size[1];
    memcpy(sprite.colour, settings->spark_colour, sizeof sprite.colour);
    draw_emit_sprite(d, list, &sprite);
  }
  return state_leave(d);
}

// Builds one render state from the context's defaults, or from the built-in default record without
// a state block, and stores it in both the points and the sprites record.
int rider_spark_material(const DrawContext* d, float out[8], RenderStateRecord* points, RenderStateRecord* sprites) {
  if (!d || !out || !points || !sprites) return ZARN_EINVAL;
  static const float kMaterial[8] = {1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f};
  memcpy(out, kMaterial, sizeof kMaterial);
  RenderStateRecord s = d->state_block ? d->state_block->defaults : render_state_default_record();
  // As the effects' table: stage 0 addressing cleared; additive blend with the alpha test
  // reference and no depth write; the effect pass's layer.
  s.state &= 0xFFFFFFFCu;
  // Keeps bits 0, 1 and 21 to 31 of the default and replaces those between: a word of 0 becomes
  // 0x00020A1C, and one with all bits set becomes 0xFFE20A1F.
  s.blend = (s.blend & 0xFFE00003u) | 0x00020A1Cu;
  // Only the low five bits of the default survive: all bits set becomes 0x1E00001F.
  s.control = (s.control & 0x0000001Fu) | 0x1E000000u;
  const int32_t selector = d->effect_textures ? effect_texture_selector(d, RIDER_SPARK_TEXTURE) : -1;
  // A missing table or a negative selector gives slot -1; otherwise the low 16 bits are the slot,
  // so 0x00030005 gives 5.
  s.textures[0] = selector < 0 ? (int16_t)-1 : (int16_t)(uint16_t)((uint32_t)selector & 0xFFFFu);
  *points = *sprites = s;
  return 0;
}

// Draws the emitter's trail, then the points while emitting, then the sprites while hot; the first
// error ends the stage. The emitter holder is required even when only points or sprites would
// show.
int rider_spark_stage_draw(const SparkRecord* spark, const RiderEffectDrawState* s,
                           const RiderEffectSettings* settings) {
  if (!spark || !s || !s->context || !s->list || !settings) return ZARN_EINVAL;
  ParticleTrail* holder = static_cast<ParticleTrail*>(spark->emitter);
  if (!holder || !holder->emitter) return ZARN_EINVAL;
  if (emitter_active(holder->emitter)) {
    const ParticleLayerTable layers = {kRiderEffectLayers, RIDER_EFFECT_LAYER_COUNT};
    const int rc = particle_trail_draw(holder, RIDER_EFFECT_PASS, s->context, s->list, &layers);
    if (rc) return rc;
  }
  if (spark->emitting) {
    const int rc = rider_spark_points_draw(spark, s->context, s->list);
    if (rc) return rc;
  }
  if (spark->hot) return rider_spark_sprites_draw(spark, s->context, s->list, settings);
  return 0;
}

namespace {

// The draw state of one stage call: the renderer's command list, the frame's base record
// and the context's selector table as words.
struct StageDraw {
  uint32_t selectors[RIDER_EFFECT_SELECTORS];
  // Points into the selectors array above, so it is valid only while this StageDraw lives, and a
  // copy would still refer to the original's array.
  RiderEffectDrawState s;
};

// Fills the caller's record in place, as its state keeps a pointer to the record's own selectors.
// The table is read from the context anew on each call.
int stage_draw_make(const RiderDrawFrame* f, StageDraw* out) {
  DrawContext* d = f->context;
  if (!d || !d->renderer || !d->renderer->draw_list || !f->effect_base) return ZARN_ENODATA;
  if (!d->effect_textures) return ZARN_ENODATA;
  for (uint32_t i = 0; i < RIDER_EFFECT_SELECTORS; i++) out->selectors[i] = (uint32_t)effect_texture_selector(d, i);
  out->s = {d, (DrawCommandList*)d->renderer->draw_list, f->effect_base, out->selectors};
  return 0;
}

}  // namespace

// Needs no StageDraw, since the trail takes its texture slot through its settings. A rider without
// a trail returns 0 before the context is examined, so missing draw resources are an error only
// when there is something to draw.
int rider_trail_stage(RiderDrawFrame* f, RiderDrawRider* r, int32_t) {
  if (!f || !r) return ZARN_EINVAL;
  if (!r->effects || !r->effects->trail) return 0;
  DrawContext* d = f->context;
  if (!d || !d->renderer || !d->renderer->draw_list || !f->trail_tuning) return ZARN_ENODATA;
  const int32_t entry = effect_texture_selector(d, (uint32_t)f->trail_choice);
  TrailSettings settings;
  // Just the low 16 bits of the selector entry are handed on as the texture slot, so an entry of
  // -1 stays -1.
  const int rc = trail_settings_build(&settings, f->trail_word, f->trail_tuning, (int16_t)(uint16_t)(entry & 0xFFFF));
  if (rc) return rc;
  return rider_trail_stage_draw(r->effects->trail, d, (DrawCommandList*)d->renderer->draw_list, &settings);
}

// A rider without a pulse colour succeeds before the selector table is filled. The session is
// demanded only once there is a colour to draw.
int rider_pulse_stage(RiderDrawFrame* f, RiderDrawRider* r, int32_t) {
  if (!f || !r) return ZARN_EINVAL;
  if (!r->effects || !r->effects->pulse_colour) return 0;
  StageDraw sd;
  const int rc = stage_draw_make(f, &sd);
  if (rc) return rc;
  if (!f->pulse_session) return ZARN_ENODATA;
  return rider_pulse_stage_draw(r->effects->pulse_colour, &r->effects->rider, f->pulse_session, &sd.s,
                                f->view_index);
}

int rider_air_stage(RiderDrawFrame* f, RiderDrawRider* r, int32_t) {
  if (!f || !r) return ZARN_EINVAL;
  if (!r->effects || !r->effects->air) return 0;
  StageDraw sd;
  const int rc = stage_draw_make(f, &sd);
  if (rc) return rc;
  if (!f->effect_settings) return ZARN_ENODATA;
  return rider_air_stage_draw(r->effects->air, &r->effects->rider, &sd.s, f->effect_settings);
}

int rider_boost_stage(RiderDrawFrame* f, RiderDrawRider* r, int32_t) {
  if (!f || !r) return ZARN_EINVAL;
  if (!r->effects || !r->effects->boost) return 0;
  StageDraw sd;
  const int rc = stage_draw_make(f, &sd);
  if (rc) return rc;
  if (!f->effect_settings) return ZARN_ENODATA;
  return rider_boost_stage_draw(r->effects->boost, &r->effects->rider, &sd.s, f->effect_settings);
}

// The planes ring carries its own corners, so neither the rider's bones nor the effect settings
// are needed.
int rider_planes_stage(RiderDrawFrame* f, RiderDrawRider* r, int32_t) {
  if (!f || !r) return ZARN_EINVAL;
  if (!r->effects || !r->effects->planes) return 0;
  StageDraw sd;
  const int rc = stage_draw_make(f, &sd);
  if (rc) return rc;
  return rider_planes_draw(&sd.s, r->effects->planes);
}

int rider_spark_stage(RiderDrawFrame* f, RiderDrawRider* r, int32_t) {
  if (!f || !r) return ZARN_EINVAL;
  if (!r->effects || !r->effects->spark) return 0;
  StageDraw sd;
  const int rc = stage_draw_make(f, &sd);
  if (rc) return rc;
  if (!f->effect_settings) return ZARN_ENODATA;
  return rider_spark_stage_draw(r->effects->spark, &sd.s, f->effect_settings);
}

// The frame's view index is passed on unchecked; rider_anger_stage_draw refuses anything above 1
// before indexing the two records.
int rider_anger_stage(RiderDrawFrame* f, RiderDrawRider* r, int32_t) {
  if (!f || !r) return ZARN_EINVAL;
  if (!r->effects || !r->effects->anger) return 0;
  StageDraw sd;
  const int rc = stage_draw_make(f, &sd);
  if (rc) return rc;
  return rider_anger_stage_draw(r->effects->anger, &r->effects->rider, &sd.s, f->view_index);
}

// Only the context and list go to the draw, yet stage_draw_make still makes the effect base record
// and effect textures a condition of this stage.
int rider_spray_stage(RiderDrawFrame* f, RiderDrawRider* r, int32_t) {
  if (!f || !r) return ZARN_EINVAL;
  if (!r->effects || !r->effects->spray) return 0;
  StageDraw sd;
  const int rc = stage_draw_make(f, &sd);
  if (rc) return rc;
  return rider_spray_stage_draw(r->effects->spray, sd.s.context, sd.s.list);
}

// The selectors passed here live in sd on this stack frame, which lasts for the whole draw call.
int rider_glow_stage(RiderDrawFrame* f, RiderDrawRider* r, int32_t) {
  if (!f || !r) return ZARN_EINVAL;
  if (!r->effects || !r->effects->glow) return 0;
  StageDraw sd;
  const int rc = stage_draw_make(f, &sd);
  if (rc) return rc;
  return rider_glow_draw(r->effects->glow, sd.s.context, sd.s.list, sd.s.base, sd.s.selectors);
}
