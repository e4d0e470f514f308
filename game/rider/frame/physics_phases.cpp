/*
 * Supplies the physics stage's bodies for sampling, moving and publishing a rider's pose and for
 * closing its contact step, and lets the input stage read the step's input for the rider it is at.
 * physics_stage_ops_fill puts the table bodies in place, while the stage calls the sample and
 * trace functions directly. A rider's PoseSample is filled after the pose apply, shifted with the
 * bones by offset_move and then stored in the timeline entry by publish, so these must run in that
 * order. The readers judge the step's progress by the record's state, index and running flag.
 */
#include "game/rider/frame/physics_phases.h"

#include <string.h>

#include "game/loop/race_session.h"
#include "game/loop/sim_neighbours.h"
#include "game/loop/sim_step_staging.h"
#include "game/rider/contact/nearby_cache.h"
#include "game/rider/contact/rider_contact.h"
#include "game/rider/frame/physics_stage.h"
#include "game/rider/frame/pose_timeline.h"
#include "game/rider/frame/rider_stage_steps.h"
#include "game/rider/input/input_action.h"
#include "game/rider/record/rider_record.h"
#include "gfx/model/model_data.h"
#include "gfx/model/model_pose.h"
#include "host/common/status.h"
#include "host/runtime/trace_writer.h"

namespace {

constexpr int32_t kAirSubmode = 5;

const void* world_of(const RaceSession* s) { return s->context ? s->context->course : nullptr; }

// Adds three components only; the fourth one of v is ignored.
void move3(float* p, const float v[4]) {
  p[0] += v[0];
  p[1] += v[1];
  p[2] += v[2];
}

// The input stage is reading this rider inside the running chain of the session's step.
int input_turn(RaceSession* s, const Rider* rider, const PhysicsStepRecord* r) {
  // The record stays PREPARED while the chain runs and moves on to phase 2 only afterwards, so
  // PREPARED together with running means that the chain is executing now.
  if (r->state != PHYSICS_STEP_PREPARED || !r->running || s->quiesce[RACE_QUIESCE_PHYSICS_STOP].active)
    return ZARN_EBUSY;
  const RaceStageWords& w = s->input_stage;
  // The index is checked against count before it picks a rider. With the stage at index 1, only
  // riders[1] passes; a read for riders[0] gets ZARN_EBUSY.
  if (w.state != 2 || w.index >= r->count || r->riders[w.index] != rider) return ZARN_EBUSY;
  return player_frame_step_check(s);
}

int scope_flag(void*, const Rider* rider) { return rider->ground.scope_driven ? 1 : 0; }

// The world's reference offset only decides whether to move; the distance is the rider's whole
// offset, not the difference. With offset (0, 2, 0, 0) and reference (0, 1, 0, 0) the bones move
// by 2 on the second axis.
int offset_move(void*, Rider* rider, const RiderStepContext* step, PoseSample* sample) {
  RiderWorldFrame wf;
  const RiderStepOps* ops = rider_step_ops();
  int rc = ops->world_frame(ops->context, step->session, &wf);
  if (rc != ZARN_OK) return rc;
  const float* offset = rider->position.bounds.collision_reference.v;
  bool differs = false;
  for (int i = 0; i < 4; ++i) differs = differs || offset[i] != wf.reference_offset[i];
  if (!differs) return ZARN_OK;
  PoseTimeline* t = rider->visuals.pose_timeline;
  if (!t || !t->instance) return ZARN_ENODATA;
  rc = model_instance_translate(t->instance, offset);
  if (rc != ZARN_OK) return rc;
  t->moved = 1;
  // A scope-driven rider skips phase 4, so its sample was not taken and stays all zero, although
  // its bones are moved.
  if (sample->sampled) move3(sample->position, offset);
  return ZARN_OK;
}

// Publishes the instance's pose, takes it into the timeline's next entry, then attaches the
// physics sample. The model handed back is the rider's PoseTimeline, not its ModelInstance, and it
// stays null on failure.
int publish(void*, Rider* rider, const StepIdentity* id, const PoseSample* sample, void** model) {
  *model = nullptr;
  PoseTimeline* t = rider->visuals.pose_timeline;
  if (!t || !t->instance) return ZARN_ENODATA;
  // An entry still held would be refused by the take after the publication replaced the
  // pose it names.
  if (t->next.pose || t->next.blend) return ZARN_EINVAL;
  // The instance's own error code is returned when it recorded one, ZARN_EIO when it left none.
  // The moved flag is not cleared on this path.
  if (!model_instance_publish_pose(t->instance)) return t->instance->last_pose_error ? (int)t->instance->last_pose_error : ZARN_EIO;
  t->moved = 0;  // the published pose was rebuilt from the moved bones
  int rc = rider_model_timeline_take(t, id, &t->next);
  if (rc != ZARN_OK) return rc;
  // Written after the take, which is handed the whole entry, so the take cannot overwrite the
  // sample.
  t->next.physics = *sample;
  *model = t;
  return ZARN_OK;
}

// The cache is synchronised before the contact step closes, and a failed sync leaves that step
// open. A rider without a cache, or with a cache that has no world, goes straight to the close.
int contacts(void*, RaceSession* s, Rider* rider) {
  int rc = ZARN_OK;
  NearbyActorCache* cache = rider_nearby_cache(rider);
  if (cache && cache->world) rc = nearby_cache_sync(cache, world_of(s));
  if (rc != ZARN_OK) return rc;
  RiderContactList* list = rider_contact_list(rider);
  return list->step_open ? rider_contact_step_close(list) : ZARN_OK;
}

int air_blend(void*, PhysicsStepRecord* record) { return physics_air_blend(record->session); }

int frame_record_of(void*, RaceSession* s, SimFrameRecord* out) { return physics_frame_record(s, out); }

}  // namespace

int model_instance_translate(ModelInstance* m, const float v[4]) {
  if (!m || !v) return ZARN_EINVAL;
  if (!m->parts || !m->world || !m->bones) return ZARN_ENODATA;
  // All parts are checked before the first bone moves. The arrays are changed in place, so a bad
  // range found halfway would leave the earlier parts shifted.
  for (uint32_t p = 0; p < m->part_count; ++p) {
    const ModelPart& part = m->parts[p];
    const uint32_t n = part.nodes ? part.nodes->count : 0;
    // Subtracting instead of adding keeps the test from wrapping. With 10 nodes and first_node 8,
    // a part of 2 nodes fits and one of 3 is refused.
    if (part.first_node > m->node_count || n > m->node_count - part.first_node) return ZARN_ENODATA;
  }
  for (uint32_t p = 0; p < m->part_count; ++p) {
    const ModelPart& part = m->parts[p];
    const uint32_t n = part.nodes ? part.nodes->count : 0;
    for (uint32_t b = part.first_node; b < part.first_node + n; ++b) {
      // Elements 12 to 14 of the matrix hold the translation. The bone matrix, the world record
      // and the skin matrix must move by the same amount to stay in agreement; skins may be
      // absent.
      move3(&m->bones[b][12], v);
      move3(m->world[b].position, v);
      if (m->skins) move3(&m->skins[b][12], v);
    }
  }
  return ZARN_OK;
}

// Sets its own fields without clearing the sample first, so what the pose apply has already
// written, such as air_layer, is kept.
void physics_pose_sample_fill(const PhysicsStepRecord* r, uint32_t index, const Rider* rider, PoseSample* out) {
  memcpy(out->position, rider->position.bounds.position.v, sizeof out->position);
  memcpy(out->orientation, rider->frame.orientation.v, sizeof out->orientation);
  out->sampled = 1;
  out->submode = (uint32_t)rider->mode.submode;
  out->stance = rider->ground.stance;
  out->trick = (uint32_t)rider->mode.trick_state;
  if (index != 0 || rider->mode.submode != kAirSubmode || !trace_switch_enabled()) return;
  const RiderModeState& m = rider->mode;
  trace_write_line("NATIVE_AIR_SPIN step=%llu state=%d stance=%u goal=%.6f,%.6f angle=%.6f,%.6f offset=%.6f,%.6f\n",
                   (unsigned long long)r->identity.step_number, m.air_spin_state, (unsigned)rider->ground.stance,
                   (double)m.air_spin_goal[1], (double)m.air_spin_goal[0], (double)m.air_spin_angles[0],
                   (double)m.air_spin_angles[1], (double)m.air_spin_offsets[0], (double)m.air_spin_offsets[1]);
}

void physics_anim_traces(const PhysicsStepRecord* r, const Rider* rider, const PoseSample* sample) {
  if (!trace_switch_enabled()) return;
  const PhysicsStageOps* ops = physics_stage_ops();
  PhysicsAnimView v;
  if (ops->anim_view(ops->context, rider, &v) != ZARN_OK) return;
  const uint32_t rate = physics_rate_value(&r->rate);
  const unsigned long long step = (unsigned long long)r->identity.step_number;
  if (v.has_bank && (v.arm == 323 || v.arm == 324) && v.first_layer)
    trace_write_line("NATIVE_PUNCH_SAMPLE physics=%u step=%llu mode=%d submode=%d arm=%u base=%u time=%.6f charge=%.6f\n",
                     rate, step, rider->mode.mode, rider->mode.submode, v.arm, v.base, (double)v.first_layer_time,
                     (double)rider->ground.punch_charge);
  if (!sample->air_layer) return;
  for (uint32_t list = 0; list < 2; ++list) {
    // The view may report more nodes than its arrays hold, so the count is capped: 11 reported
    // nodes print 8 lines.
    const uint32_t n = v.node_count[list] < PHYSICS_TRACE_NODES ? v.node_count[list] : PHYSICS_TRACE_NODES;
    for (uint32_t k = 0; k < n; ++k) {
      // Asked again for each node, so turning the switch off stops the output in the middle of a
      // list.
      if (!trace_switch_enabled()) return;
      const PhysicsTraceNode& node = v.nodes[list][k];
      trace_write_line(
          "NATIVE_AIR_LAYER physics=%u step=%llu trick=%u list=%u clip=%u time=%.6f gain=%.6f target=%.6f "
          "remaining=%.6f\n",
          rate, step, (unsigned)rider->mode.trick_state, list + 1, node.clip, (double)node.time, (double)node.gain,
          (double)node.target, (double)node.remaining);
    }
  }
}

int physics_input_source_get(RaceSession* s, Rider* rider, PhysicsStagedStep* out) {
  if (out) *out = {};
  if (!s || !rider || !out) return ZARN_EINVAL;
  const PhysicsStepRecord* r = physics_step_record(s);
  int rc = input_turn(s, rider, r);
  if (rc != ZARN_OK) return rc;
  if (r->rate.code != PHYSICS_RATE_90) return ZARN_ENOTSUP;
  // Confirms the staged step by the deadline and number captured at preparation, before its
  // identity is handed out.
  rc = sim_step_status_get(s, r->staged_deadline, r->staged_step);
  if (rc != ZARN_OK) return rc;
  *out = {r->staged_owner, r->staged_deadline, r->staged_step};
  return ZARN_OK;
}

int physics_input_frame_get(RaceSession* s, Rider* rider, InputPortBinding* out, const InputPortFrame** frame,
                            uint32_t* rate) {
  // The caller's frame slot must be null on entry. This test comes before the outputs are cleared,
  // so a refused call leaves them untouched.
  if (!s || !rider || !out || !frame || *frame || !rate) return ZARN_EINVAL;
  *out = {};
  *rate = 0;
  const PhysicsStepRecord* r = physics_step_record(s);
  if (r->state == PHYSICS_STEP_IDLE || !rider->select.port_binding) return ZARN_ENOENT;
  if (s->staging.playback) return ZARN_ENOTSUP;
  int rc = input_turn(s, rider, r);
  if (rc != ZARN_OK) return rc;
  const PhysicsInputBinding* b = nullptr;
  for (uint32_t i = 0; i < r->count; ++i)
    if (r->riders[i] == rider) b = &r->inputs[i];
  if (b && b->service) {
    const PhysicsInputOps* ops = physics_input_ops();
    const InputPortFrame* seen = nullptr;
    // The record goes into a local first; the caller's three outputs are filled only once the
    // lookup has succeeded.
    rc = ops->port_record(ops->context, b->frame_ref, b->pad, &seen);
    if (rc != ZARN_OK) return rc;
    *out = b->copy;
    *frame = seen;
    *rate = physics_rate_value(&r->rate);
    return ZARN_OK;
  }
  // Without a bound service only a 90 step has staged input to fall back on. That path leaves
  // *frame null, so callers must accept success without a port record.
  if (r->rate.code != PHYSICS_RATE_90) return ZARN_ENOENT;
  rc = sim_step_rider_input_get(s, rider, r->staged_deadline, out);
  if (rc != ZARN_OK) return rc;
  *rate = 90;
  return ZARN_OK;
}

// Sets five entries and leaves the others as they were, so the caller must pass a table that is
// already filled.
void physics_stage_ops_fill(PhysicsStageOps* ops) {
  if (!ops) return;
  ops->scope_driven = scope_flag;
  ops->offset_move = offset_move;
  ops->publish = publish;
  ops->contacts = contacts;
  ops->air_blend = air_blend;
}

int physics_frame_record(RaceSession* s, SimFrameRecord* out) {
  if (!s || !out) return ZARN_EINVAL;
  *out = {};
  const PhysicsStepRecord* r = physics_step_record(s);
  // Outside a running step the answer is success with a zeroed record, so in_stage tells the two
  // cases apart.
  if (!r->running) return ZARN_OK;
  out->in_stage = 1;
  const RaceStageWords& w = s->input_stage;
  out->control_rider_loop = (r->state == PHYSICS_STEP_PREPARED && w.state == 2) ? 1u : 0u;
  out->control_position = w.index;
  // physics_phases_run leaves index equal to count after the last phase. With 3 riders, index 2
  // gives 0 and index 3 gives 1. The air blend and the staged finish run while running is still
  // set, so they see 1 here.
  const uint32_t over = (r->state == PHYSICS_STEP_LAST_PHASE && r->index == r->count) ? 1u : 0u;
  out->control_read_all = over;
  out->physics_done = over;
  out->rate = physics_rate_value(&r->rate);
  out->step_index = s->staging.step_index;
  out->generation = s->epoch;
  out->deadline = r->staged_deadline;
  out->step_number = r->staged_step;
  out->race_tick = r->tick;
  return ZARN_OK;
}

void physics_frame_sim_fill(SimRiderOps* ops) {
  if (ops) ops->frame_record = frame_record_of;
}
