// The live rider draw's roster, visibility walk and stage chain.
#include "scene/rider/rider_draw.h"

#include <atomic>
#include <string.h>

#include "game/actors/actor_math.h"
#include "game/actors/world_occluder.h"
#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_state.h"
#include "gfx/draw/view_blocks.h"
#include "gfx/model/model_draw.h"
#include "gfx/model/model_pose.h"
#include "gfx/texture/effect_textures.h"
#include "scene/effects/rider_wake.h"
#include "scene/rider/rider_effect_stages.h"
#include "host/common/log.h"
#include "host/runtime/trace_writer.h"
#include "host/float/x87.h"
#include "host/float/x87_expr.h"

namespace {

// Indexed by stage number, so the order of the words must follow the stage enumeration.
const char* const kStageWords[RIDER_DRAW_STAGES] = {
    "visibility", "lighting", "model", "shadow", "trail",  "pulse", "wake",    "air",
    "boost",      "planes",   "spark", "anger",  "spray",  "glow",  "attached",
};

// One cap per stage, so that a stage failing on each frame cannot silence the others.
LogCap g_failure_caps[RIDER_DRAW_STAGES];
std::atomic<uint32_t> g_failure_dropped[RIDER_DRAW_STAGES];

// Without a context there is no sticky error to report, and 0 stands for that.
int32_t sticky(const RiderDrawFrame* f) { return f->context ? f->context->sticky_error : 0; }

// Accepts a null rider and then prints it as not visible. A capped line is counted under its own
// stage for rider_draw_failures_close.
void failure_line(const RiderDrawFrame* f, uint32_t stage, int32_t index, int error, const RiderDrawRider* r) {
  if (!log_cap_take(&g_failure_caps[stage], ZARN_LOG_CAP_MOST)) {
    g_failure_dropped[stage].fetch_add(1, std::memory_order_relaxed);
    return;
  }
  const unsigned visible = r ? r->visible : 0u;
  // The attached stage leaves out the native field because its error is already the sticky one
  // whenever that is set.
  if (stage == RIDER_STAGE_ATTACHED)
    zarn_log("PLAYER_DRAW_FAILURE stage=%s index=%d error=%d view=%u visible=%u frame=%d\n", kStageWords[stage],
             index, error, f->view_index, visible, f->frame);
  else
    zarn_log("PLAYER_DRAW_FAILURE stage=%s index=%d error=%d view=%u visible=%u frame=%d native=%d\n",
             kStageWords[stage], index, error, f->view_index, visible, f->frame, sticky(f));
}

// True only for a box wholly outside the clip volume; one that crosses the edge is kept.
bool box_culled(const float centre[3], const float half[3], const float clip[16]) {
  float a[3], b[3];
  for (int i = 0; i < 3; ++i) {
    a[i] = x87_store_f32(x87_sub_f32(x87_load_f32(centre[i]), half[i]));
    b[i] = x87_store_f32(x87_add_f32(x87_load_f32(centre[i]), half[i]));
  }
  return box_frustum_classify(a, b, clip) == 1;
}

}  // namespace

const char* rider_draw_stage_word(uint32_t stage) { return stage < RIDER_DRAW_STAGES ? kStageWords[stage] : nullptr; }

// The remaining stages, the wake and trail among them, are called for hidden riders too and decide
// for themselves. The range test relies on spark, anger, spray and glow being consecutive stage
// numbers.
bool rider_draw_stage_visible_only(uint32_t stage) {
  return stage == RIDER_STAGE_LIGHTING || stage == RIDER_STAGE_MODEL || stage == RIDER_STAGE_SHADOW ||
         (stage >= RIDER_STAGE_SPARK && stage <= RIDER_STAGE_GLOW);
}

int race_session_draw_roster(const RiderRosterSource* s, RiderDrawRider* out[RIDER_DRAW_MAX], uint32_t* count) {
  if (!s || !out || !count) return 22;
  *count = 0;
  // Each group is bounded on its own here; the sum of the groups is checked again while filling.
  if (s->human_count < 0 || s->human_count > (int32_t)RIDER_DRAW_HUMANS || s->computer_count < 0 ||
      s->computer_count > (int32_t)RIDER_DRAW_GROUP || s->extra_count < 0 ||
      s->extra_count > (int32_t)RIDER_DRAW_GROUP || s->single_rider > 1)
    return 34;
  uint32_t n = 0;
  // Single rider mode lists one rider. Under a replay control the replay rider is used once its
  // tick has left 0, and until then the first human stands in.
  if (s->single_rider && s->human_count > 0) {
    RiderDrawRider* one = s->replay_rider;
    if (s->replay_control) {
      if (!s->replay_tick) return 129;
      uint64_t tick = 0;
      const int rc = s->replay_tick(s->replay_control, &tick);
      if (rc) return rc;
      if (tick == 0) one = s->humans[0];
    }
    out[n++] = one;
  } else {
    // Roster order is humans, computers, extras. With 2 humans, 3 computers and the extras not
    // drawn, indices 0 and 1 are humans, 2 to 4 computers, and the count is 5.
    RiderDrawRider* const* groups[3] = {s->humans, s->computers, s->extras};
    const int32_t counts[3] = {s->human_count, s->computers_drawn ? s->computer_count : 0,
                               s->extras_drawn ? s->extra_count : 0};
    for (int g = 0; g < 3; ++g)
      for (int32_t i = 0; i < counts[g]; ++i) {
        if (n == RIDER_DRAW_MAX) return 34;
        out[n++] = groups[g][i];
      }
  }
  // The count is published only after all entries prove non-null, so on an error the caller sees
  // an empty roster even though some slots were written.
  for (uint32_t i = 0; i < n; ++i)
    if (!out[i]) return 120;
  *count = n;
  return 0;
}

int rider_hide_stamps_update(RiderDrawRider* const* riders, int32_t count, uint32_t counted_frame) {
  if (count < 0 || count > (int32_t)RIDER_DRAW_MAX) return 34;
  if (count && !riders) return 22;
  // Checked in a loop of its own so that a null entry leaves all the stamps untouched.
  for (int32_t i = 0; i < count; ++i)
    if (!riders[i]) return 120;
  // -1 means not yet stamped. A rider found disabled at frame 100 gets 104, and later calls leave
  // that value alone because it is no longer -1.
  for (int32_t i = 0; i < count; ++i)
    if (!riders[i]->enabled && riders[i]->hide_stamp == -1) riders[i]->hide_stamp = (int32_t)(counted_frame + 4u);
  return 0;
}

// The product is formed in place in out, which starts as a copy of the projection. out must
// therefore not be the same storage as current, which the copy would overwrite.
void rider_clip_matrix(const float projection[16], const float current[16], float out[16]) {
  memcpy(out, projection, 16 * sizeof(float));
  mat4_premul(out, current);
}

int rider_visibility_update(RiderDrawRider* r, const float clip[16], const WorldOccluderSet* occluders) {
  if (!r || !clip) return 22;
  // Cleared first, so each early return and a rider in the wrong state leave it hidden.
  r->visible = 0;
  if (!r->enabled || r->state != (int32_t)RIDER_STATE_ACTIVE || r->reset || r->error || r->hidden) return 0;
  const bool first_culled = box_culled(r->box_centre, r->box_half, clip);
  bool visible = !first_culled;
  if (r->second_box) {
    // The second box is tried only when the first is culled, so either one in view is enough.
    // Riders with a second box return here and are not tested against the occluders.
    if (first_culled) visible = !box_culled(r->box2_centre, r->box2_half, clip);
    r->visible = visible ? 1 : 0;
    return 0;
  }
  // Stored before the occluder test, so if that test fails the frustum's answer remains.
  r->visible = visible ? 1 : 0;
  if (!occluders) return 120;
  int hidden = 0;
  const int rc = world_occluders_test(occluders, r->sphere, &hidden);
  if (rc) return rc;
  if (hidden) r->visible = 0;
  return 0;
}

// Scales view depth by the tangent of the projection angle and by 0.01. With a tangent of 1, a
// depth of 500 gives 5 and level 0, 800 gives 8 and level 1, and 1200 gives 12 and level 2. A
// negative depth falls into level 0.
int32_t rider_lod_select(const float position[3], const float current[16], float projection_angle) {
  const float p[4] = {position[0], position[1], position[2], 1.0f};
  float v[4];
  x87_vec4_mul_mat4(v, p, current);
  const float t = x87_tan_f32(projection_angle);
  const float c = x87_store_f32(x87_mul_f32(x87_mul_f32_f32(v[2], t), 0.01f));
  if (c < 6.0f) return 0;
  if (c < 10.0f) return 1;
  return 2;
}

void rider_far_flag_update(RiderDrawRider* r, uint32_t view_index, int32_t level) {
  if (!r) return;
  // View 0 sets the flag afresh and later views can only clear it, so it stays 1 while every view
  // so far chose level 2. This needs view 0 to be drawn first.
  if (view_index == 0 || r->far_every_view) r->far_every_view = level == 2 ? 1 : 0;
}

int rider_visibility_stage(RiderDrawFrame* f, RiderDrawRider* r, int32_t) {
  return rider_visibility_update(r, f->clip, f->occluders);
}

int rider_shadow_stage_draw(RiderDrawFrame* f, RiderDrawRider* r, int32_t index) {
  if (!r->visible) return 0;
  if (!f->context) return 120;
  // The shadow is prepared and rendered once per counted frame, and further views in that frame
  // reuse it. The projector is still added on each call, as it goes to the context being drawn.
  if (!r->shadow_prepared || r->shadow_frame != (int32_t)f->counted_frame) {
    if (!f->shadow_prepare || !f->shadow_render) return 129;
    int rc = f->shadow_prepare(f, r, index);
    if (rc) return rc;
    rc = f->shadow_render(f, r, index);
    if (rc) return rc;
    // Marked only after both steps succeed, so a failure is retried on the next call instead of
    // reusing a half-made shadow.
    r->shadow_prepared = 1;
    r->shadow_frame = (int32_t)f->counted_frame;
  }
  return shadow_projector_add(&r->shadow, f->context);
}

void rider_draw_frame_defaults(RiderDrawFrame* f) {
  if (!f) return;
  // Clears all stages first. The attached stage is not filled in below, so the caller has to
  // install one; rider_draw_stages_run answers 129 for an empty slot.
  for (RiderStageFn& fn : f->stages) fn = nullptr;
  f->stages[RIDER_STAGE_VISIBILITY] = rider_visibility_stage;
  f->stages[RIDER_STAGE_LIGHTING] = rider_lighting_update;
  f->stages[RIDER_STAGE_MODEL] = rider_model_stage_draw;
  f->stages[RIDER_STAGE_SHADOW] = rider_shadow_stage_draw;
  f->stages[RIDER_STAGE_WAKE] = rider_wake_stage_draw;
  f->stages[RIDER_STAGE_TRAIL] = rider_trail_stage;
  f->stages[RIDER_STAGE_PULSE] = rider_pulse_stage;
  f->stages[RIDER_STAGE_AIR] = rider_air_stage;
  f->stages[RIDER_STAGE_BOOST] = rider_boost_stage;
  f->stages[RIDER_STAGE_PLANES] = rider_planes_stage;
  f->stages[RIDER_STAGE_SPARK] = rider_spark_stage;
  f->stages[RIDER_STAGE_ANGER] = rider_anger_stage;
  f->stages[RIDER_STAGE_SPRAY] = rider_spray_stage;
  f->stages[RIDER_STAGE_GLOW] = rider_glow_stage;
  f->shadow_prepare = rider_shadow_prepare;
  f->shadow_render = rider_shadow_render_stage;
  f->model_draw = rider_model_draw_stage;
  f->shadow_margin = 70.0f;
}

int rider_draw_stages_run(RiderDrawFrame* f) {
  if (!f) return 22;
  if (f->count > RIDER_DRAW_MAX) return 34;
  // All riders pass through one stage before the next stage begins, so one rider's model is not
  // followed by its own shadow until the others' models are drawn.
  for (uint32_t stage = 0; stage < RIDER_DRAW_STAGES; ++stage) {
    // Checked only when the trail stage is reached; the stages before it have already run, and
    // this error prints no line.
    if (stage == RIDER_STAGE_TRAIL && (f->trail_choice < 0 || f->trail_choice > (int32_t)RIDER_TRAIL_CHOICE_MAX))
      return 34;
    const bool visible_only = rider_draw_stage_visible_only(stage);
    for (uint32_t i = 0; i < f->count; ++i) {
      RiderDrawRider* r = f->roster[i];
      // Read afresh for each stage, so the result of the visibility stage steers those after it
      // within the same run.
      if (visible_only && !r->visible) continue;
      const RiderStageFn fn = f->stages[stage];
      const int rc = fn ? fn(f, r, (int32_t)i) : 129;
      if (stage == RIDER_STAGE_ATTACHED) {
        if (rc == 120) return 120;  // no attached set: no line
        // A sticky context error outranks the stage's own result, and it fails the stage even when
        // the stage returned 0.
        const int err = sticky(f) ? sticky(f) : rc;
        if (err) {
          failure_line(f, stage, (int32_t)i, err, r);
          return err;
        }
        continue;
      }
      if (rc) {
        failure_line(f, stage, (int32_t)i, rc, r);
        return rc;
      }
    }
  }
  return 0;
}

void rider_draw_failures_close(void) {
  for (uint32_t s = 0; s < RIDER_DRAW_STAGES; ++s) {
    // The count is taken and zeroed in one step, and a line is printed just for stages that
    // dropped something.
    const uint32_t dropped = g_failure_dropped[s].exchange(0, std::memory_order_relaxed);
    if (dropped) zarn_log("PLAYER_DRAW_FAILURE stage=%s suppressed=%u\n", kStageWords[s], dropped);
    g_failure_caps[s].used.store(0, std::memory_order_relaxed);
  }
}

int rider_lighting_update(RiderDrawFrame* f, RiderDrawRider* r, int32_t) {
  if (!r->visible) return 0;
  if (!f->light_table || r->selection < 0 || r->selection >= (int32_t)RIDER_LIGHT_SELECTIONS) return 120;
  const RiderLightingOps* ops = f->lighting;
  // The whole callback table is checked before the rider is retained, so no later step can find a
  // callback missing while holding the reference.
  if (!ops || !ops->retain || !ops->release || !ops->light_bone_valid || !ops->environment_build ||
      !ops->attachments_apply || !ops->adjust)
    return 129;
  // From here on errors go through rc instead of returning, so that the release at the end runs on
  // each path.
  if (!ops->retain(ops->context, r)) return 16;
  int rc = 0;
  const RiderLightEntry* e = &f->light_table[r->selection];
  if (!ops->light_bone_valid(ops->context, r) || !e->source || e->source->kind != RIDER_LIGHT_SOURCE_KIND) {
    rc = 120;
  } else {
    // Works on the rider's own copy, so the steps below do not alter the shared table entry.
    memcpy(r->environment, e->environment, sizeof r->environment);
    // Any failure of the build becomes 5, while the two steps after it pass their own error on.
    // Each runs only if the one before succeeded.
    if (ops->environment_build(ops->context, r, r->environment, e->brightness)) rc = 5;
    if (!rc) rc = ops->attachments_apply(ops->context, r, r->environment);
    if (!rc) rc = ops->adjust(ops->context, r, r->environment);
  }
  ops->release(ops->context, r);
  return rc;
}

int rider_model_stage_draw(RiderDrawFrame* f, RiderDrawRider* r, int32_t index) {
  if (!r->visible) return 0;
  DrawContext* d = f->context;
  if (!d || !d->view || !d->matrix) return 120;
  // Chosen from this view's matrix and angle, so the same rider can have a different level in each
  // view.
  r->detail = rider_lod_select(r->position, *d->matrix, d->view->fov);
  // A counter above 10 forces both flags on, whatever the rider's own flags say; at exactly 10
  // they still decide.
  const bool counted = r->draw_flag_counter > 10;
  r->model_flags[0] = (r->draw_flags[0] || counted) ? 1 : 0;
  r->model_flags[1] = (r->draw_flags[1] || counted) ? 1 : 0;
  if (!f->model_draw) return 129;
  const int rc = f->model_draw(f, r, index);
  if (rc) return rc;
  // Reached only after a successful draw, so a failed or hidden one leaves the far flag as it was.
  rider_far_flag_update(r, f->view_index, r->detail);
  return 0;
}

void rider_intro_trace(const RiderDrawFrame* f, uint32_t phase) {
  // Writes in phase 3 alone, and the trace switch is asked last. Without named bones the head and
  // board heights print as 0.
  if (!f || phase != 3 || !f->count || !trace_switch_enabled()) return;
  for (uint32_t i = 0; i < f->count; ++i) {
    const RiderDrawRider* r = f->roster[i];
    trace_write_line(
        "NATIVE_INTRO_RIDER frame=%d view=%u index=%d roster=%d loaded=%d reset=%u error=%d enabled=%u scripted=%u "
        "hidden=%u visible=%u position=%.3f,%.3f,%.3f center=%.3f,%.3f,%.3f up_z=%.5f bones=%u head_z=%.3f "
        "board_z=%.3f generation=%llu\n",
        (int)f->counted_frame, f->view_index, (int)i, (int)f->count, r->state, r->reset, r->error, r->enabled,
        r->scripted, r->hidden, r->visible, (double)r->position[0], (double)r->position[1], (double)r->position[2],
        (double)r->sphere[0], (double)r->sphere[1], (double)r->sphere[2], (double)r->up[2], r->bones_named ? 1u : 0u,
        (double)(r->bones_named ? r->head_z : 0.0f), (double)(r->bones_named ? r->board_z : 0.0f),
        (unsigned long long)r->generation);
  }
}

int rider_draw_all(const RiderDrawAll* in, RiderDrawFrame* f) {
  if (!in || !f || !in->ready || !f->occluders || !f->context) return 22;
  DrawContext* d = f->context;
  if (!d->view || !d->matrix || !d->state) return 120;
  // Runs over the session's riders and not the roster, so a rider left out of the drawing still
  // gets its hide stamp.
  int rc = rider_hide_stamps_update(in->session_riders, in->session_count, f->counted_frame);
  if (rc) return rc;
  rc = race_session_draw_roster(in->roster, f->roster, &f->count);
  if (rc) return rc;
  // Must precede the visibility pass, which culls against this matrix.
  rider_clip_matrix(d->view->projection, *d->matrix, f->clip);
  // The context's own selector table wins, and the renderer's is the fallback.
  const int8_t* selectors = d->effect_textures ? d->effect_textures
                                                : (d->renderer ? d->renderer->effect_texture_table : nullptr);
  if (!selectors) return 120;
  f->trail_choice = effect_texture_choice(selectors, RIDER_TRAIL_CHOICE_ENTRY);
  // Visibility first on its own, so the intro trace shows this view's decision.
  for (uint32_t i = 0; i < f->count; ++i) {
    const RiderStageFn fn = f->stages[RIDER_STAGE_VISIBILITY];
    rc = fn ? fn(f, f->roster[i], (int32_t)i) : 129;
    if (rc) {
      failure_line(f, RIDER_STAGE_VISIBILITY, (int32_t)i, rc, f->roster[i]);
      return rc;
    }
  }
  rider_intro_trace(f, in->phase);
  const RiderStageFn visibility = f->stages[RIDER_STAGE_VISIBILITY];
  // Visibility has just run for this view, so a stage that does nothing takes its place and the
  // full run does not repeat it. The real one is put back before returning, whatever the result,
  // because the frame's stage table outlives this call.
  f->stages[RIDER_STAGE_VISIBILITY] = [](RiderDrawFrame*, RiderDrawRider*, int32_t) { return 0; };
  rc = rider_draw_stages_run(f);
  f->stages[RIDER_STAGE_VISIBILITY] = visibility;
  return rc;
}

int rider_model_draw_lit(DrawContext* d, ModelHandle* model, PoseBuffer* pose, const float environment[40],
                         uint32_t model_word, int32_t level, uint8_t first_flag, uint8_t second_flag) {
  if (!d || !d->state || !d->renderer || !d->renderer->draw_list || !environment || level < 0 || level > 3)
    return 120;
  draw_context_set_lights(d, environment);
  // Clears bits 2 to 6 and sets bits 2 and 4, leaving the others alone: a low byte of 0xFF becomes
  // 0x83, then 0x97.
  d->state->blend = (d->state->blend & 0xFFFFFF83u) | 0x00000014u;
  uint32_t block = draw_context_view_block(d);
  if (d->sticky_error || block >= DRAW_VIEW_BLOCKS) return 5;
  if (d->frame_index % 2 < 0) return 34;
  // The word applies to this one draw: it is set before the model is drawn and zeroed afterwards,
  // on the failure paths below as well, so that it does not carry over to the next draw.
  uint32_t* word = draw_context_view_block_word(d, block);
  if (!word) return 34;
  *word = model_word;
  DrawCommandList* list = (DrawCommandList*)d->renderer->draw_list;
  // Both draw calls take the second flag before the first, the reverse of this function's own
  // parameters.
  if (pose)
    model_draw_posed(model, d, list, (uint32_t)level, second_flag, first_flag, pose);
  else
    model_draw(model, d, list, (uint32_t)level, second_flag, first_flag);
  if (d->sticky_error) {
    *word = 0;
    return 5;
  }
  // The block is looked up again after the draw, and on success the word cleared is that of the
  // block returned now.
  block = draw_context_view_block(d);
  if (d->sticky_error || block >= DRAW_VIEW_BLOCKS) {
    *word = 0;
    return 5;
  }
  word = draw_context_view_block_word(d, block);
  if (word) *word = 0;
  return 0;
}

int rider_model_draw_stage(RiderDrawFrame* f, RiderDrawRider* r, int32_t) {
  if (!f || !r || !r->model) return 120;
  // Passes no pose, so this stage takes the unposed draw. The level and flags are those
  // rider_model_stage_draw stored on the rider just before.
  return rider_model_draw_lit(f->context, r->model, nullptr, r->environment, f->model_word, r->detail,
                              r->model_flags[0], r->model_flags[1]);
}

int rider_shadow_prepare(RiderDrawFrame* f, RiderDrawRider* r, int32_t) {
  if (!f || !r) return 22;
  if (!r->visible) return 0;
  if (!r->model) return 120;
  if (!model_handle_retain_live(r->model)) return 16;
  // The reference is released through this local, because the release takes a pointer's address
  // and the rider must keep its model.
  ModelHandle* held = r->model;
  const ModelInstance* m = held->instance;
  const int32_t a = r->shadow_centre[0], b = r->shadow_centre[1];
  // Stands for a missing instance, missing bones or a centre index out of range; the computation
  // replaces it only when all of those hold up.
  int rc = 120;
  // The signs are tested before the casts, where -1 would turn into a large unsigned index.
  if (m && m->bones && a >= 0 && b >= 0 && (uint32_t)a < m->node_count && (uint32_t)b < m->node_count)
    rc = rider_shadow_view_compute(&r->shadow, m->bones, m->node_count, a, b, r->up, f->shadow_margin);
  model_handle_release(&held);
  return rc;
}

int rider_wake_stage_draw(RiderDrawFrame* f, RiderDrawRider* r, int32_t) {
  if (!f || !r) return 22;
  // A rider without a wake is a normal case and not an error, so this comes before the context
  // checks.
  if (!r->wake) return 0;
  DrawContext* d = f->context;
  if (!d || !d->renderer || !d->renderer->draw_list || !f->effect_base) return 120;
  const int hidden = f->wake_word != 0;
  const int32_t texture = effect_texture_selector(d, RIDER_WAKE_TEXTURE);
  return rider_wake_draw(r->wake, d, (DrawCommandList*)d->renderer->draw_list, f->effect_base, &hidden, &texture);
}

int rider_shadow_render_stage(RiderDrawFrame* f, RiderDrawRider* r, int32_t) {
  if (!f || !r) return 22;
  DrawContext* d = f->context;
  // The context must be the very one embedded in its renderer, not just one that points to it.
  if (!d || !d->renderer || &d->renderer->draw != d || !d->renderer->matrices || !r->model) return 120;
  ShadowModelDraw model = {r->model, nullptr};
  // A copy of the shared callback table, so that setting the context below does not change it for
  // others. The copy and the model record live on this stack frame and are good only for the call.
  ShadowRenderOps ops = *shadow_render_ops_model();
  ops.context = &model;
  return rider_shadow_render(d, d->renderer->matrices, &r->shadow, &ops, r->mode);
}
