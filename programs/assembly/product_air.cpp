// The air stages and the submode handlers in the product: the mode table's mode-1
// entries, the control dispatch's handler entries, and the air's neighbours that the
// riders' own libraries already give (the animation play, the crash start and the landing
// score over the control record, the orientation turn over the Rider record) and of the
// handlers' blocks (the recovery's rider event, the jump and the cruise's board press over
// the control record, the 90 Hz staging key over the session's split frame, the respawn's
// course paths, placement and motion reset).
#include <string.h>

#include "game/actors/controller.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/rider/record/physics_step.h"
#include "game/rider/record/rider_record.h"
#include "game/world/course_paths.h"
#include "host/float/x87.h"
#include "game/rider/contact/orient_turn.h"
#include "game/rider/control/rider_crash.h"
#include "game/rider/physics/submode_control.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"

namespace {

RiderControl* control_of(Rider* r) { return static_cast<RiderControl*>(r->attached.control); }

int air_anim_play(void*, Rider* r, const RiderPhysicsContext* ctx, int32_t entry) {
  RiderControl* c = control_of(r);
  if (c == nullptr || ctx == nullptr || ctx->control == nullptr) return ZARN_EINVAL;
  const RiderControlOps* ops = rider_control_ops();
  return ops->anim_play(ops->context, c, ctx->control, entry);
}

// The landing's crash is the wipeout start with the touch-down as its impact: the hit
// point and normal, and the speed into the ground.
int air_crash_start(void*, Rider* r, const RiderPhysicsContext* ctx, int32_t clip, int32_t word, int32_t surface,
                    const AirLandingRecord* landing) {
  RiderControl* c = control_of(r);
  if (c == nullptr || ctx == nullptr || ctx->control == nullptr || landing == nullptr) return ZARN_EINVAL;
  RiderImpact impact;
  int rc = rider_impact_record_fill(c, ctx->control->settings, landing->point, landing->normal, &impact);
  if (rc != 0) return rc;
  impact.strength = landing->speed;
  return rider_wipeout_start(c, ctx->control, clip, word, surface, &impact);
}

// The landing is scored by the control record's landing commit with the steep flag and the
// grab kind as its trick values and the touch-down as its impact record (the speed into
// the ground), the landing speed as its strength.
int air_landing_score(void*, Rider* r, const RiderPhysicsContext* ctx, int steep, int32_t grab_kind,
                      const AirLandingRecord* landing, float speed) {
  RiderControl* c = control_of(r);
  if (c == nullptr || ctx == nullptr || ctx->control == nullptr || ctx->control->settings == nullptr ||
      landing == nullptr) {
    return ZARN_EINVAL;
  }
  RiderImpact impact;
  int rc = rider_impact_record_fill(c, ctx->control->settings, landing->point, landing->normal, &impact);
  if (rc != 0) return rc;
  impact.strength = landing->speed;
  return rider_landing_commit(c, ctx->control, (float)steep, (float)grab_kind, 0.0f, &impact, speed);
}

// The orientation turn works on the Rider record's orientation; during physics the body
// owns it, so the body's value is copied into the record before the turn and back after.
int air_orient_toward(void*, Rider* r, const RiderPhysicsContext* ctx, const float up[4], const float forward[4],
                      float rate, float max_rate, float dt) {
  RiderControl* c = control_of(r);
  if (c == nullptr || c->body == nullptr || ctx == nullptr || ctx->control == nullptr ||
      ctx->control->settings == nullptr) {
    return ZARN_EINVAL;
  }
  const RiderBodyConstants* b = ctx->control->settings;
  WorldConstants k;
  product_world_constants_of(b, &k);
  memcpy(r->frame.orientation.v, c->body->orientation, sizeof c->body->orientation);
  const int rc = rider_orient_toward(r, &k, up, forward != nullptr ? forward : b->zero_vector, rate, max_rate, dt);
  memcpy(c->body->orientation, r->frame.orientation.v, sizeof c->body->orientation);
  return rc;
}

// The recovery's rider event is the control record's event of this tick.
int block_event_mark(void*, RiderControl* c, const RiderControlContext* ctx, int32_t kind) {
  if (ctx == nullptr) return ZARN_EINVAL;
  return rider_event_post(c, ctx->session, kind, 0.0f);
}

// The jump block is the control record's prewind start (held and pressed as the cruise
// handler passes them); the cruise's board press is its press start.
int block_jump(void*, RiderControl* c, const RiderControlContext* ctx, int held, int pressed, int* taken) {
  return rider_prewind_start(c, ctx, held, pressed, taken);
}

int block_cruise_press(void*, RiderControl* c, const RiderControlContext* ctx, float press, int* taken) {
  return rider_press_start(c, ctx, press, taken);
}

// The respawn's placement: at the rider's path point, facing its path's direction at the
// path distance, through the control record's placement with the value and animation.
int block_place_on_path(void*, RiderControl* c, const RiderControlContext* ctx, float value, int32_t anim) {
  if (c == nullptr || c->rider == nullptr || ctx == nullptr) return ZARN_EINVAL;
  const RiderPathState& p = c->rider->path;
  const CoursePath* path = static_cast<const CoursePath*>(p.path);
  if (path == nullptr) return ZARN_EINVAL;
  float direction[4];
  int rc = course_path_direction_at(path, p.path_distance, direction);
  if (rc != 0) return rc;
  const float position[4] = {p.path_point.v[0], p.path_point.v[1], p.path_point.v[2], 1.0f};
  return rider_place(c, ctx, position, direction, value, anim);
}

// The reset of the rider's motion after the respawn's placement is the control record's
// launch forward (30 km/h along the rider's forward row); the flag restarts the camera.
int block_reset_state(void*, RiderControl* c, const RiderControlContext* ctx, int flag) {
  return rider_launch_forward(c, ctx, flag);
}

// The 90 Hz staging's key: only a split frame at its control stage (3) with an owner,
// whose physics step is the session's current one and which started in this tick; the
// rider's position is its place among the frame's riders.
int block_cruise_stage_key(void*, RiderControl* c, const RiderControlContext* ctx, CruiseStageKey* out) {
  if (out != nullptr) *out = CruiseStageKey{};
  if (c == nullptr || c->rider == nullptr || ctx == nullptr || out == nullptr) return ZARN_EINVAL;
  RaceSession* s = ctx->session;
  if (s == nullptr) return ZARN_EINVAL;
  const PlayerFrameState& f = s->player_frame;
  if (!f.active || !f.split || f.stage != 3 || f.owner == nullptr) return ZARN_EBUSY;
  int rc = player_frame_step_check(s);
  if (rc != 0) return rc;
  const uint32_t tick = race_session_tick_get(s);
  if (f.start_tick != tick) return ZARN_EBUSY;
  int32_t position = -1;
  const uint32_t n = f.count < RACE_MAX_RIDERS ? f.count : RACE_MAX_RIDERS;
  for (uint32_t i = 0; i < n; ++i)
    if (f.riders[i] == c->rider) position = (int32_t)i;
  if (position < 0) return ZARN_ENODATA;
  out->owner = f.owner;
  out->step_token = s->physics.step_token;
  out->step_count = s->physics.step_count;
  out->tick = tick;
  out->split_counter = s->split_steps > UINT32_MAX ? UINT32_MAX : (uint32_t)s->split_steps;
  out->position = position;
  return ZARN_OK;
}

// The respawn's course paths: the enabled lines of the game module's set nearest the
// rider, each path's projection (3D) with its length, and the rider's place on its path.
int block_paths_near(void*, RiderControl* c, const RiderControlContext* ctx, const void* out[6], uint32_t* count) {
  if (count != nullptr) *count = 0;
  if (c == nullptr || c->body == nullptr || ctx == nullptr || ctx->path_set == nullptr || out == nullptr ||
      count == nullptr) {
    return ZARN_EINVAL;
  }
  const CoursePath* paths[6] = {};
  int rc = course_path_lines_nearest(&ctx->path_set->data, c->body->position, paths, 6, count, 1);
  if (rc != 0) return rc;
  if (*count > 6) *count = 6;
  for (uint32_t i = 0; i < *count; ++i) out[i] = paths[i];
  return ZARN_OK;
}

int block_path_project(void*, const void* p, const float position[4], float* distance, float* length,
                       int* has_points, float projected[4]) {
  const CoursePath* path = static_cast<const CoursePath*>(p);
  if (path == nullptr || position == nullptr || distance == nullptr || length == nullptr || has_points == nullptr ||
      projected == nullptr) {
    return ZARN_EINVAL;
  }
  float lateral = 0.0f;
  const int rc = course_path_project(path, position, projected, &lateral, 0, distance);
  if (rc != 0) return rc;
  *length = course_path_length(path);
  *has_points = path->segments != nullptr && path->segment_count > 0 ? 1 : 0;
  return ZARN_OK;
}

int block_path_nearest_find(void*, RiderControl* c, const RiderControlContext* ctx) {
  if (c == nullptr || c->rider == nullptr || c->body == nullptr || ctx == nullptr || ctx->tuning == nullptr) {
    return ZARN_EINVAL;
  }
  RiderPathState* p = &c->rider->path;
  const CoursePath* path = static_cast<const CoursePath*>(p->path);
  if (path == nullptr) return ZARN_EINVAL;
  CoursePathCursor cursor;
  memcpy(cursor.start, p->path_hint.point, sizeof cursor.start);
  cursor.distance = p->path_hint.distance;
  cursor.segment = p->path_hint.segment;
  float lateral = 0.0f, along = 0.0f, nearest[4];
  int rc = course_path_nearest_find(path, c->body->position, nearest, &cursor, &lateral, &along);
  if (rc != 0) return rc;
  memcpy(p->path_hint.point, cursor.start, sizeof p->path_hint.point);
  p->path_hint.distance = cursor.distance;
  p->path_hint.segment = cursor.segment;
  p->path_distance = along;
  p->path_offset = lateral;
  uint32_t inside = 0;
  if ((rc = course_path_point_at(path, along, p->path_point.v, &inside)) != 0) return rc;
  const float ahead = x87_store_f32(x87_add_f32(x87_load_f32(along), ctx->tuning->ai_look_ahead));
  return course_path_point_at(path, ahead, p->path_ahead.v, &inside);
}

}  // namespace

void product_air_install(ProductState* p) {
  // The ground bodies are already in the product's mode table; the air adds its own.
  p->rider_modes.air_first = air_first_body;
  p->rider_modes.air_second = air_second_body;
  rider_mode_bodies_install(&p->rider_modes);
  submode_handlers_fill(&p->control_handlers);
  rider_control_handlers_install(&p->control_handlers);
  p->air_physics = *air_physics_ops_unbuilt();
  p->air_physics.anim_play = air_anim_play;
  p->air_physics.crash_start = air_crash_start;
  p->air_physics.orient_toward = air_orient_toward;
  p->air_physics.landing_score = air_landing_score;
  air_physics_ops_install(&p->air_physics);
  p->submode_blocks = *submode_block_ops_unbuilt();
  p->submode_blocks.event_mark = block_event_mark;
  p->submode_blocks.cruise_stage_key = block_cruise_stage_key;
  p->submode_blocks.jump = block_jump;
  p->submode_blocks.place_on_path = block_place_on_path;
  p->submode_blocks.reset_state = block_reset_state;
  p->submode_blocks.cruise_press = block_cruise_press;
  p->submode_blocks.paths_near = block_paths_near;
  p->submode_blocks.path_project = block_path_project;
  p->submode_blocks.path_nearest_find = block_path_nearest_find;
  submode_block_ops_install(&p->submode_blocks);
}
