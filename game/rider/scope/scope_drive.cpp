// What a bound scope does every frame: move and turn the rider by the script's values,
// play its animation with the root motion, publish the frame, start and stop voice cues,
// and play scripted animation nodes on row 432.
#include <string.h>

#include "game/actors/actor_math.h"
#include "game/rider/model/rider_anim.h"
#include "game/rider/scope/rider_scope.h"
#include "host/float/x87_expr.h"

namespace {

// Converts the script's angles to radians: 90 becomes about 1.5708.
constexpr float kDegrees = 0.017453292f;
constexpr float kFrame = 0.016666668f;
constexpr float kPi = 3.1415927f;

AnimPlayer* player_of(Rider* r) { return static_cast<AnimPlayer*>(r->skeleton.anim.player); }

}  // namespace

// Restarts the scope's own animation set on the rider. The rider pointer is used unchecked, so a
// caller has to test it first, as rider_scope_enter and rider_scope_drive_step do.
int rider_scope_anim_rebind(RiderScope* s, const ScopeDrive* d) {
  if (!s || !d) return 22;
  Rider* r = s->rider;
  return rider_anim_play(&r->skeleton.anim, d->directory, d->anim_set, d->random, r->skeleton.anim_flags,
                         SCOPE_ANIM_SET, &d->rig);
}

// The six values are an absolute position and three angles in degrees, but the rider moves by
// their change since the last call. A target x going from 10 to 10.5 adds 0.5, carried through the
// scope matrix, to wherever the rider now stands. This works because rider_scope_enter seeds the
// target with the bind placement.
int rider_scope_motion_apply(RiderScope* s, const float v[6]) {
  if (!s || !v) return 22;
  Rider* r = s->rider;
  float old[7];
  // The old target has to be saved before it is overwritten, since both the move and the turn
  // below are differences against it.
  memcpy(old, s->target, sizeof old);
  s->target[0] = v[0];
  s->target[1] = v[1];
  s->target[2] = v[2];
  s->target[3] = 1.0f;
  for (int i = 0; i < 3; ++i) s->target[4 + i] = x87_expr_mul(v[3 + i], kDegrees);
  // The fourth component stays 0 so that the matrix turns and scales the difference without adding
  // its translation.
  float delta[4] = {x87_expr_sub(s->target[0], old[0]), x87_expr_sub(s->target[1], old[1]),
                    x87_expr_sub(s->target[2], old[2]), 0.0f};
  float moved[4];
  x87_vec4_mul_mat4(moved, delta, s->matrix);
  float* pos = r->position.bounds.position.v;
  float before[4];
  memcpy(before, pos, sizeof before);
  for (int i = 0; i < 3; ++i) pos[i] = x87_expr_add(pos[i], moved[i]);
  // This is the distance moved in this call, not a speed per second. When bone_origin is set,
  // rider_scope_drive_step later replaces it.
  for (int i = 0; i < 3; ++i) r->ground.velocity.v[i] = x87_expr_sub(pos[i], before[i]);
  r->ground.velocity.v[3] = 0.0f;
  s->motion_flag = 0;
  // The angle changes go in from last to first: target 6, then 5, then 4. They make a small extra
  // rotation that is combined with the current orientation; the operand order matters because
  // quaternion products do not commute.
  float q[4], out[4];
  int rc = quat_from_angles(q, x87_expr_sub(s->target[6], old[6]), x87_expr_sub(s->target[5], old[5]),
                            x87_expr_sub(s->target[4], old[4]));
  if (rc) return rc;
  quat_multiply(q, r->frame.orientation.v, out);
  memcpy(r->frame.orientation.v, out, sizeof out);
  return rider_scope_ops()->update_transform(r);
}

int rider_scope_publish_frame(RiderScope* s) {
  if (!s || !s->rider) return 22;
  return rider_scope_ops()->publish_frame(s->rider);
}

// Bit 0 of the flags starts the voices that are due now, and bit 1 stops those whose slot no node
// in the list uses. The voices array holds the running ids, with -1 for an empty slot.
int rider_scope_cues_step(RiderScope* s, void* sound, const ScopeAnimNode* node, float time, uint32_t flags) {
  if (!s || !s->rider) return 22;
  const RiderScopeOps* ops = rider_scope_ops();
  if (ops->audio_owner(sound)) return 1;
  int rc = ops->sound_busy(sound);
  if (rc) return rc;
  // Voices that have ended by themselves are dropped first, so the stop pass does not ask for an
  // id that is gone.
  for (int32_t& v : s->voices)
    if (v >= 0 && !ops->voice_exists(sound, v)) v = -1;
  if (flags & 1u) {
    for (const ScopeAnimNode* n = node; n; n = n->next) {
      // The match is exact: a node with start frame 12 fires at time 12.0 and not at 12.5.
      if (static_cast<float>(n->start_frame) != time) continue;
      // Four flags are required because flags[3] is handed to voice_play. Nodes that are not due
      // are skipped before these checks.
      if (!n->flags || n->flag_count < 4) return 22;
      if (n->voice_slot < 0 || n->voice_slot > 3) return 22;
      if (!s->cue_set || !s->cue_set->data) return 22;
      uint32_t bank = static_cast<const ScopeCueSet*>(s->cue_set->data)->bank;
      if (bank >= ops->bank_count(sound) || n->cue_index < 0) return 34;
      if (!s->slot_handle) return 120;
      int32_t id = -1;
      rc = ops->voice_play(sound, s->rider, s->slot_handle, bank, n->cue_index, n->flags[3], s->sound_request, &id);
      if (rc) return rc;
      // The id is stored after a successful start, so a failed one leaves the slot as it was.
      s->voices[n->voice_slot] = id;
    }
  }
  if (flags & 2u) {
    // One bit per slot in use: nodes on slots 0 and 2 give 5, so a voice in slot 1 is stopped. An
    // empty list gives 0 and stops all of them.
    uint32_t used = 0;
    for (const ScopeAnimNode* n = node; n; n = n->next) {
      if (n->voice_slot < 0) continue;
      if (n->voice_slot > 3) return 34;
      used |= 1u << n->voice_slot;
    }
    int first = 0, pending = 0;
    for (uint32_t k = 0; k < SCOPE_VOICES; ++k) {
      if ((used >> k & 1u) || s->voices[k] < 0) continue;
      StepResult f{};
      int e = ops->voice_stop(sound, s->voices[k], &f);
      // A stop may take several calls. The id stays in its slot until the stop is done, so the
      // next call asks again; a stop that fails gives up its slot and the first such error is
      // kept.
      if (!e && !f.done) {
        pending = 1;
        continue;
      }
      if (e && !first) first = e;
      s->voices[k] = -1;
    }
    // An unfinished stop takes precedence over a stored error, so the caller sees 16 while
    // anything is still running.
    if (pending) return 16;
    if (first) return first;
  }
  return 0;
}

// Does nothing until rider_scope_enter has set scope_driven. With bit 0 of the flags set, the
// frame belongs to the scripted node and the six motion values are not read. Otherwise the order
// is motion, animation, pose, velocity, equipment events, publish, then cues.
int rider_scope_drive_step(RiderScope* s, ScopeObject* object, float time, float frame_time, uint32_t flags,
                           ScopeDrive* d) {
  if (!s || !object || !d || !s->rider) return 22;
  Rider* r = s->rider;
  if (!r->ground.scope_driven) return 0;
  const RiderScopeOps* ops = rider_scope_ops();
  ScopeCallValue v[SCOPE_CALL_VALUES] = {};
  int rc = ops->call_args_copy(object->call, v, SCOPE_CALL_VALUES);
  if (rc) return rc;
  if (v[0].kind != SCOPE_VALUE_NODE) return 22;
  const ScopeAnimNode* node = static_cast<const ScopeAnimNode*>(v[0].data);
  if (flags & 1u) {
    // On its exact start frame the node is played; on other frames of this mode just the trace and
    // the cues run.
    if (node && static_cast<float>(node->start_frame) == time) return rider_scope_anim_node_play(s, node, d);
    rider_pose_trace("motion", s, object);
    return rider_scope_cues_step(s, d->sound, node, time, flags);
  }
  if ((flags & 2u) && !node) {
    rc = rider_scope_anim_rebind(s, d);
    if (rc) return rc;
  }
  float six[6];
  for (int i = 0; i < 6; ++i) {
    if (v[1 + i].kind != SCOPE_VALUE_NUMBER) return 22;
    six[i] = v[1 + i].number;
  }
  rc = rider_scope_motion_apply(s, six);
  if (rc) return rc;
  AnimPlayer* player = player_of(r);
  if (!player || !player->model) return 120;
  // Bone 0 is read after the script's motion and before the animation advances, so the later
  // difference holds what the animation added.
  Transform kept{};
  rc = ops->bone_transform(r, r->skeleton.bones[0], &kept);
  if (rc) return rc;
  AnimRiderDrive ride{};
  ride.stance = r->ground.travel_stance;
  rc = anim_player_play(player, d->directory, d->anim_set, d->random, r->skeleton.anim_flags, 0, frame_time,
                        &d->rig, &ride);
  if (rc) return rc;
  rc = ops->pose_apply(r);
  if (rc) return rc;
  // Here velocity comes from bone 0 and is per second: 0.1 moved in a frame time of 0.05 gives
  // 2.0. A frame time of 0 skips the division and leaves the plain distance.
  if (r->ground.bone_origin) {
    Transform now{};
    rc = ops->bone_transform(r, r->skeleton.bones[0], &now);
    if (rc) return rc;
    float* vel = r->ground.velocity.v;
    for (int i = 0; i < 4; ++i) vel[i] = now.position[i] - kept.position[i];
    if (frame_time > 0.0f)
      for (int i = 0; i < 3; ++i) vel[i] = x87_expr_div(vel[i], frame_time);
  }
  ScopeEquipmentScene* scene = ops->equipment_scene(r);
  // One event is taken per step, bit 0 before bit 1, so if both are pending the second waits for
  // the next step. It counts as handled even when there is no equipment scene.
  if (d->events_pending & 1u) {
    if (scene) equipment_group_set(scene, 11, -1, 1);
    d->events_pending &= ~1u;
    d->events_handled |= 1u;
  } else if (d->events_pending & 2u) {
    if (scene) equipment_group_set(scene, 11, -1, 0);
    d->events_pending &= ~2u;
    d->events_handled |= 2u;
  }
  rc = rider_scope_publish_frame(s);
  if (rc) return rc;
  rider_pose_trace("motion", s, object);
  return rider_scope_cues_step(s, d->sound, node, time, flags);
}

// ---- the scripted animation node -----------------------------------------------------------------

int rider_scope_row_lookup(const RiderScope* s, int32_t index, uint32_t* clip, uint8_t* list) {
  // Both outputs are left untouched on failure, so the caller must test the result before using
  // them.
  if (!s || !clip || !list) return 22;
  if (!s->row_set || !s->row_set->data) return 120;
  const ScopeRowSet* set = static_cast<const ScopeRowSet*>(s->row_set->data);
  if (index < 0 || static_cast<uint32_t>(index) >= set->count) return 34;
  *clip = set->rows[index].clip;
  *list = set->rows[index].list;
  return 0;
}

// Starts the node's row and evaluates it at once. The optional parts come first: flags[1] realigns
// the rider with the clip's root, flags[2] adjusts for the rider's scale, and flags[0] selects a
// half turn.
int rider_scope_anim_node_play(RiderScope* s, const ScopeAnimNode* node, const ScopeDrive* d) {
  if (!s || !node || !d || !s->rider || !d->rows) return 22;
  if (!node->flags || node->flag_count < 3) return 22;
  Rider* r = s->rider;
  AnimPlayer* player = player_of(r);
  if (!player || !player->model) return 120;
  const RiderScopeOps* ops = rider_scope_ops();
  uint32_t clip = 0;
  uint8_t list = 0;
  int rc = rider_scope_row_lookup(s, node->anim_index, &clip, &list);
  if (rc) return rc;
  // The list sits in the low byte and the clip above it: clip 2 with list 5 gives 517.
  uint32_t u = list + clip * 256u;
  float t = x87_expr_mul(node->time, kFrame);
  if (node->flags[1]) {
    // 255 is clip 0 with list 255, and stands for a weighted random pick. It is resolved just in
    // this branch; without flags[1] the value goes to anim_row_play as it is.
    if (u == 255) {
      uint32_t pick = 0;
      rc = anim_set_pick_weighted(d->anim_set, SCOPE_ROW, r->skeleton.anim_flags, d->random, &pick);
      if (rc) return rc == 2 ? 33 : 22;
      if (pick > 517) return 34;
      u = d->rows->clips[pick];
    }
    // Sampling from an identity transform yields the clip root's own placement at time t, free of
    // where the rider stands.
    Transform identity{};
    identity.position[3] = 1.0f;
    identity.orientation[3] = 1.0f;
    Transform sample{};
    rc = anim_row_root_sample(player, d->rows, SCOPE_ROW, u, t, &identity, d->pivot, &sample);
    if (rc) return rc;
    Transform view{};
    rider_bone_frame(&view, &sample, d->pivot, d->reference);
    // Bone 0 has to be read before the rider is moved below, because w is worked out from where
    // the bone is now.
    Transform bone{};
    rc = ops->bone_transform(r, r->skeleton.bones[0], &bone);
    if (rc) return rc;
    Transform w{};
    rider_bone_relative(&w, &bone, &view, d->pivot);
    Transform rider_now{};
    memcpy(rider_now.position, r->position.bounds.position.v, sizeof rider_now.position);
    memcpy(rider_now.orientation, r->frame.orientation.v, sizeof rider_now.orientation);
    Transform placed{};
    rider_bone_relative(&placed, &rider_now, &w, d->pivot);
    memcpy(r->position.bounds.position.v, placed.position, sizeof placed.position);
    memcpy(r->frame.orientation.v, placed.orientation, sizeof placed.orientation);
    rc = ops->update_transform(r);
    if (rc) return rc;
    // The same offset w that placed the rider is turned into a frame for the player's root, so the
    // two are adjusted from one value.
    Transform back{};
    rider_bone_frame(&back, &w, d->pivot, d->reference);
    rc = anim_player_root_apply(player, &back, d->pivot);
    if (rc) return rc;
  }
  if (node->flags[2]) {
    float v = 0.0f;
    rc = ops->rider_scale(r, &v);
    if (rc) return rc;
    RiderApproach& h = r->ground.approach[18];
    // A scale of 1.0 gives 75 - 90 = -15. With a step of 0 and the target equal to the value, the
    // approach has nothing left to move towards.
    h.value = x87_expr_sub(75.0f, x87_expr_mul(v, 90.0f));
    h.step = 0.0f;
    h.target = h.value;
    rc = ops->rider_scale(r, &v);
    if (rc) return rc;
    // Shifts the rider along its own y axis by the scale's excess over 1: a scale of 1.1 gives
    // about 9, and 1.0 gives 0.
    float k = x87_expr_sub(x87_expr_mul(v, 90.0f), 90.0f);
    for (int i = 0; i < 4; ++i)
      r->position.bounds.position.v[i] += k * r->frame.axis_y.v[i];
    rc = ops->update_transform(r);
    if (rc) return rc;
  }
  uint8_t turn = node->flags[0] ? 1 : 0;
  // The pose is applied when the turn differs from the last one, and the new state is stored after
  // success, so a failed change is tried again by the next node.
  if (turn != s->turned) {
    rc = rider_scope_apply_pose(player, turn ? kPi : 0.0f, d->axis, d->pivot);
    if (rc) return rc;
    s->turned = turn;
  }
  // The node's speed is in force while the row is started and evaluated, and goes back to 1 at the
  // end.
  player->speed = node->speed;
  Transform at{};
  at.position[3] = 1.0f;
  at.orientation[3] = 1.0f;
  rc = anim_row_play(d->rows, player, SCOPE_ROW, u, x87_expr_mul(static_cast<float>(node->start_frame), kFrame), &at);
  if (rc) return rc;
  // Writing t before the evaluation makes the first pose come from the node's time within the
  // clip. The evaluation itself advances by 0.
  AnimNode* head = player->layers[2].head;
  if (!head) return 120;
  anim_node_instance_time_set(head, 0, t);
  int e = anim_player_evaluate(player, 0);
  if (e) return anim_player_status(player, e, 22, 129);
  player->speed = 1.0f;
  return 0;
}
