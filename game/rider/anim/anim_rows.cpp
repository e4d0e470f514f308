/*
 * Queues clips on an animation player by row, and samples or changes root transforms. Playing and
 * sampling both lock the bank table and share one queue helper: playing targets the real player,
 * while sampling queues on a scratch copy, reads that node's root and combines it with channels
 * read from the bank. The scope functions turn an angle and axis into a quaternion, which either
 * becomes the player's rig or is applied to every queued node.
 */
#include "game/rider/anim/anim_rows.h"

#include <string.h>

#include "game/actors/actor_math.h"
#include "game/rider/anim/anim_float.h"
#include "host/common/status.h"
#include "host/float/x87_expr.h"

namespace {

enum : int { kOutside = 34, kMissingLink = 120, kTrig = 33 };

// Lower layers get higher priority: 0, 1, 2 map to 3, 2, 1, and layers 3 to 5 share 0.
int32_t priority_of(int32_t layer) { return layer == 0 ? 3 : layer == 1 ? 2 : layer == 2 ? 1 : 0; }

// The queue of a row's clip: the queue's own codes (0, 1, 2).
int queue_row(AnimPlayer* p, const AnimRows* rows, uint32_t row, uint32_t clip, uint32_t layer, int32_t priority,
              float start, const Transform* transform) {
  const AnimRow& r = rows->rows[row];
  // The rig lives in this stack frame, so the pointer stored in the queue entry is valid for this
  // call alone.
  AnimRig rig;
  memcpy(rig.offset, transform->position, sizeof rig.offset);
  memcpy(rig.orientation, transform->orientation, sizeof rig.orientation);
  AnimQueue q = {};
  q.slots = rows->banks;
  q.id = row;
  q.location = clip;
  q.layer = layer;
  memcpy(&q.blend_mode, r.param_a, 4);
  memcpy(&q.end_action, r.param_a + 4, 4);
  memcpy(&q.blend_time, r.param_b, 4);
  memcpy(&q.fade_out, r.param_b + 4, 4);
  q.start = 0.0f;
  q.priority = priority;
  q.time = start;
  q.rig = &rig;
  return anim_player_queue_node(p, &q);
}

int half_sincos(float angle, float* s, float* c) { return x87_sincos_f32(anim_mul(angle, 0.5f), c, s) ? 0 : kTrig; }

// The angle is negated, then halved: pi about (0, 0, 1) gives roughly (0, 0, -1, 0). The axis
// needs unit length for a unit quaternion; axis[3] is not read.
int axis_turn(float angle, const float axis[4], float q[4]) {
  float s = 0.0f, c = 0.0f;
  if (half_sincos(-angle, &s, &c) != 0) return kTrig;
  q[0] = anim_mul(axis[0], s);
  q[1] = anim_mul(axis[1], s);
  q[2] = anim_mul(axis[2], s);
  q[3] = c;
  return 0;
}

// The sample proper, with the banks locked.
int root_sample(AnimPlayer* p, const AnimRows* rows, uint32_t row, uint32_t clip, float time,
                const Transform* transform, const float pivot[4], Transform* out) {
  AnimPlayer scratch = *p;
  // Clearing the copied list heads keeps the queue and the reset below away from the real player's
  // nodes. The new node is then the head of layer 0, whatever layer the row names.
  for (AnimLayer& l : scratch.layers) l = {};
  const int queued = queue_row(&scratch, rows, row, clip, 0, 0, 0.0f, transform);
  AnimNode* n = scratch.layers[0].head;
  float root_offset[4] = {}, root_orientation[4] = {};
  uint8_t mirror = 0;
  if (queued == 0 && n) {
    anim_node_instance_time_set(n, 0, time);
    memcpy(root_offset, n->root_offset, sizeof root_offset);
    memcpy(root_orientation, n->root_orientation, sizeof root_orientation);
    mirror = n->mirror;
  }
  anim_player_reset(&scratch, nullptr);
  if (queued != 0) return queued == 2 ? ZARN_ENOMEM : ZARN_EINVAL;

  // A location holds the slot in its low byte and the clip index above it: 0x030A is clip 3 of
  // slot 10.
  if ((clip & 0xFFu) == ANIM_BANK_NO_SLOT) return kMissingLink;
  const AnimBank* bank = anim_bank_slot(rows->banks, clip & 0xFFu);
  if (!bank || !bank->clips || (clip >> 8) >= bank->clip_count) return kMissingLink;
  const uint32_t index = clip >> 8;
  const AnimClip* c = anim_bank_clip(bank, index);
  if (!c) return kMissingLink;
  int32_t group = -1;
  for (uint32_t g = 0; g < c->groups; ++g) {
    // Each group owns a run of `segments` records, and its first one carries the tag. With
    // first_track 40 and 3 segments, group 2 starts at 46.
    const AnimTrackRecord* t = anim_bank_track(bank, (uint64_t)c->first_track + (uint64_t)g * c->segments);
    if (!t) return ZARN_EINVAL;
    if (t->node_tag == 0) {
      group = (int32_t)g;
      break;
    }
  }
  if (group < 0) {
    *out = *transform;
    return 0;
  }
  const ModelAnimView* v = p->model->view;
  const ModelChannelGroup* record = nullptr;
  for (uint32_t g = 0; g < v->group_count && !record; ++g)
    if (v->groups[g].channel_id == 0) record = &v->groups[g];
  if (!record || !record->node_count || record->first_node >= v->node_count || !v->nodes || !v->channel_offsets)
    return kMissingLink;
  // A mirrored clip reads the channels of the partner node, while scale, remap and parent still
  // come from the group's first node. Channels count from that first node: offsets 20 and 26 give
  // channel 6, so position is 6 to 8 and the angles 9 to 11.
  const int64_t source = (int64_t)record->first_node + (mirror ? v->nodes[record->first_node].mirror_offset : 0);
  if (source < 0 || source >= (int64_t)v->node_count) return kOutside;
  const int64_t channel = (int64_t)v->channel_offsets[source] - (int64_t)v->channel_offsets[record->first_node];
  if (channel < 0) return kOutside;
  float position[4] = {0, 0, 0, 1}, angles[3] = {};
  uint32_t count = 0;
  if (anim_bank_sample_channels(bank, index, (uint32_t)group, (uint32_t)channel, 3, time, position, &count) != 1 ||
      count < 3)
    return ZARN_EINVAL;
  if (anim_bank_sample_channels(bank, index, (uint32_t)group, (uint32_t)channel + 3, 3, time, angles, &count) != 1 ||
      count < 3)
    return ZARN_EINVAL;
  float rotation[4];
  quat_from_angle_channels(angles[0], angles[1], angles[2], rotation);
  const ModelAnimNode& node = v->nodes[record->first_node];
  if (mirror) {
    for (int k = 0; k < 4; ++k) position[k] = anim_mul(position[k], node.mirror_scale[k]);
    float picked[4];
    for (int k = 0; k < 4; ++k) {
      // Values 0 to 3 pick a component and 4 to 7 its negative, so 6 gives -rotation[2]. A
      // separate array keeps later picks from reading components already replaced.
      const uint8_t b = node.remap[k];
      if (b > 7) return kOutside;
      picked[k] = b < 4 ? rotation[b] : -rotation[b - 4];
    }
    memcpy(rotation, picked, sizeof rotation);
  }
  // A parentless node is moved into the queued root's frame: with no turn, position x 3, pivot x 1
  // and root offset x 10 give 12. A node with a parent keeps its sampled values.
  if (node.parent < 0) {
    float d[4], r[4], q[4];
    for (int k = 0; k < 3; ++k) d[k] = anim_sub(position[k], pivot[k]);
    d[3] = 0.0f;
    quat_rotate_vector(root_orientation, d, r);
    for (int k = 0; k < 3; ++k) position[k] = anim_add(r[k], root_offset[k]);
    quat_multiply(root_orientation, rotation, q);
    memcpy(rotation, q, sizeof q);
  }
  memcpy(out->position, position, sizeof position);
  memcpy(out->orientation, rotation, sizeof rotation);
  return 0;
}

}  // namespace

int anim_row_play(const AnimRows* rows, AnimPlayer* p, uint32_t row, uint32_t clip, float start,
                  const Transform* transform) {
  if (!rows || !p || !transform || row >= ANIM_ROWS || !rows->banks) return ZARN_EINVAL;
  const AnimRow& r = rows->rows[row];
  if (r.layer < 0 || r.layer >= (int32_t)ANIM_LAYERS) return kOutside;
  if (start < 0.0f) start = r.start;
  if (anim_bank_lock(rows->banks) != 0) return ZARN_EINVAL;
  const int rc = queue_row(p, rows, row, clip, (uint32_t)r.layer, priority_of(r.layer), start, transform);
  if (anim_bank_unlock(rows->banks) != 0) return ZARN_EINVAL;
  if (rc != 0) return rc == 2 ? ZARN_ENOMEM : ZARN_EINVAL;
  // The row becomes current after a successful queue and unlock; a failure leaves the previous row
  // recorded.
  p->current[r.layer] = (int32_t)row;
  return 0;
}

int anim_row_root_sample(AnimPlayer* p, const AnimRows* rows, uint32_t row, uint32_t clip, float time,
                         const Transform* transform, const float pivot[4], Transform* out) {
  // A player tied to a different bank table is refused, because the lock and the clip lookup both
  // use the rows' table.
  if (!p || !rows || !transform || !pivot || !out || row >= ANIM_ROWS || !p->model || !p->model->view ||
      !rows->banks || (p->slots && p->slots != rows->banks))
    return ZARN_EINVAL;
  if (anim_bank_lock(rows->banks) != 0) return ZARN_EINVAL;
  const int rc = root_sample(p, rows, row, clip, time, transform, pivot, out);
  if (anim_bank_unlock(rows->banks) != 0 && rc == 0) return ZARN_EINVAL;
  return rc;
}

int rider_scope_set_pose(AnimPlayer* p, float angle, const float axis[4], const float position[4]) {
  if (!p || !axis || !position) return ZARN_EINVAL;
  float q[4];
  if (axis_turn(angle, axis, q) != 0) return kTrig;
  memcpy(p->rig.offset, position, sizeof p->rig.offset);
  memcpy(p->rig.orientation, q, sizeof q);
  return 0;
}

int rider_scope_apply_pose(AnimPlayer* p, float angle, const float axis[4], const float point[4]) {
  if (!axis || !point) return ZARN_EINVAL;
  Transform t;
  if (axis_turn(angle, axis, t.orientation) != 0) return kTrig;
  // The point serves as both new position and pivot, so the turn leaves it in place.
  memcpy(t.position, point, sizeof t.position);
  return anim_player_root_apply(p, &t, point);
}

int anim_player_root_apply(AnimPlayer* p, const Transform* t, const float pivot[4]) {
  if (!p || !t || !pivot) return ZARN_EINVAL;
  for (AnimLayer& l : p->layers) {
    for (AnimNode* n = l.head; n; n = n->next) {
      Transform local, moved;
      memcpy(local.position, n->root_offset, sizeof local.position);
      memcpy(local.orientation, n->root_orientation, sizeof local.orientation);
      // The result goes to a separate transform and then replaces the node's root, so repeated
      // calls accumulate.
      rider_bone_relative(&moved, t, &local, pivot);
      memcpy(n->root_offset, moved.position, sizeof n->root_offset);
      memcpy(n->root_orientation, moved.orientation, sizeof n->root_orientation);
    }
  }
  return 0;
}

// The just_started flag belongs to the whole node, so setting one instance's time marks the others
// too.
int anim_node_instance_time_set(AnimNode* n, uint32_t instance, float time) {
  if (!n || instance > 2) return ZARN_EINVAL;
  n->instances[instance].time = time;
  n->just_started = 1;
  return 0;
}

int quat_from_angles(float out[4], float a, float b, float c) {
  if (!out) return ZARN_EINVAL;
  float sa, ca, sb, cb, sc, cc;
  if (half_sincos(a, &sa, &ca) || half_sincos(b, &sb, &cb) || half_sincos(c, &sc, &cc)) return kTrig;
  // With b and c zero the result is (0, 0, sa, ca): a turns about z, and likewise b about y and c
  // about x. Nothing is written to out until all six sines and cosines are known.
  const float cacb = anim_mul(ca, cb), sasb = anim_mul(sa, sb), casb = anim_mul(ca, sb), sacb = anim_mul(sa, cb);
  out[0] = anim_sub(anim_mul(cacb, sc), anim_mul(sasb, cc));
  out[1] = anim_add(anim_mul(casb, cc), anim_mul(sacb, sc));
  out[2] = anim_sub(anim_mul(sacb, cc), anim_mul(casb, sc));
  out[3] = anim_add(anim_mul(cacb, cc), anim_mul(sasb, sc));
  return 0;
}
