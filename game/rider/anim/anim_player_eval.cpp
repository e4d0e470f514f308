// The player's evaluation into its model and the frontend character's update.
#include <stdlib.h>
#include <string.h>

#include "game/rider/anim/anim_float.h"
#include "game/rider/anim/anim_player.h"
#include "gfx/model/model_pose.h"
#include "host/common/status.h"

namespace {

// Room for `count` items of `size` bytes, kept between calls: 0, 12 out of memory.
int grow(void** buffer, uint32_t* have, uint32_t count, size_t size) {
  // A count of 0 passes with the buffer still null, which is why the copies below test their
  // counts. If realloc fails, the old buffer and its count remain valid together.
  if (*have >= count) return 0;
  void* b = realloc(*buffer, (size_t)count * size);
  if (!b) return ZARN_ENOMEM;
  *buffer = b;
  *have = count;
  return 0;
}

// Bounds both the floats, at most 64 MiB of them, and the weight flags, before anything is
// allocated.
enum : uint32_t { kMaxSavedFloats = 1u << 24 };

// 0, or the error the model latches: 22 a buffer is missing, 132 sizes beyond what a
// model holds, 12 out of memory.
int snapshot(AnimModel* m) {
  // The checks come before any allocation, and the model's own buffers are only read here, so a
  // failed snapshot needs no restore.
  const ModelAnimView* v = m->view;
  const ModelInstance* in = m->instance;
  if ((v->node_count && (!v->translations || !v->rotations)) || (v->float_count && !v->floats) ||
      (in->weight_count && !in->weight_flags))
    return ZARN_EINVAL;
  if (v->node_count > MODEL_ANIM_MAX_NODES || v->float_count > kMaxSavedFloats || in->weight_count > kMaxSavedFloats)
    return 132;
  // Translations and rotations have a count each because grow updates the count it is given: with
  // a shared one, the second buffer would look large enough and never be enlarged.
  if (grow((void**)&m->saved_translations, &m->saved_nodes, v->node_count, 16) ||
      grow((void**)&m->saved_rotations, &m->saved_rotation_nodes, v->node_count, 16))
    return ZARN_ENOMEM;
  if (grow((void**)&m->saved_floats, &m->saved_float_count, v->float_count, 4) ||
      grow((void**)&m->saved_flags, &m->saved_flag_count, in->weight_count, 1))
    return ZARN_ENOMEM;
  if (v->node_count) {
    memcpy(m->saved_translations, v->translations, (size_t)v->node_count * 16);
    memcpy(m->saved_rotations, v->rotations, (size_t)v->node_count * 16);
  }
  if (v->float_count) memcpy(m->saved_floats, v->floats, (size_t)v->float_count * 4);
  if (in->weight_count) memcpy(m->saved_flags, in->weight_flags, in->weight_count);
  return 0;
}

// Copies back by the model's present counts, so these must not change between snapshot and
// restore.
void restore(AnimModel* m) {
  const ModelAnimView* v = m->view;
  if (v->node_count) {
    memcpy(v->translations, m->saved_translations, (size_t)v->node_count * 16);
    memcpy(v->rotations, m->saved_rotations, (size_t)v->node_count * 16);
  }
  if (v->float_count) memcpy(v->floats, m->saved_floats, (size_t)v->float_count * 4);
  if (m->instance->weight_count) memcpy(m->instance->weight_flags, m->saved_flags, m->instance->weight_count);
}

// The weight of an instance, limited near the clip's start and end by the node's fades.
float request_weight(const AnimNode* n, const AnimInstance& in) {
  // The fades can only lower the weight. With a duration of 2, a fade_out of 0.4 and a time of
  // 1.9, about 0.1 is left and the limit is 0.25, so a weight of 1 becomes 0.25. A fade of 0
  // limits nothing while the time lies within the clip, which also keeps the division from meeting
  // a zero.
  float w = anim_mul(in.weight, n->weight);
  if (in.time < n->fade_in) {
    const float limit = anim_div(in.time, n->fade_in);
    if (limit <= w) w = limit;
  }
  const float left = anim_sub(in.duration, in.time);
  if (left < n->fade_out) {
    const float limit = anim_div(left, n->fade_out);
    if (limit <= w) w = limit;
  }
  return w;
}

// 0, or 1 past the solver's request limit.
int collect(const AnimPlayer* p, AnimBlendRequest* out, uint32_t* count) {
  *count = 0;
  // Requests come out in a fixed order: layer 0 upwards, newest node first, then instances 0 to 2.
  // The limit is tested before a write, so exactly ANIM_BLEND_MAX_REQUESTS still pass.
  for (const AnimLayer& l : p->layers) {
    for (const AnimNode* n = l.head; n; n = n->next) {
      for (const AnimInstance& in : n->instances) {
        if (!in.active) continue;
        if (*count == ANIM_BLEND_MAX_REQUESTS) return 1;
        AnimBlendRequest& r = out[(*count)++];
        r.location = in.location;
        r.time = in.time;
        r.weight = request_weight(n, in);
        memcpy(r.root_offset, n->root_offset, sizeof r.root_offset);
        memcpy(r.root_orientation, n->root_orientation, sizeof r.root_orientation);
        r.priority = n->priority;
        r.node_mask = n->mask;
        r.mirror = n->mirror;
      }
    }
  }
  return 0;
}

// Groups without floats do not count. The others need a remap table with one entry for each of
// their floats.
bool floats_remapped(const ModelAnimView* v) {
  for (uint32_t g = 0; g < v->group_count; ++g)
    if (v->groups[g].float_count && (!v->groups[g].remap || v->groups[g].remap_length != v->groups[g].float_count))
      return false;
  return true;
}

// The pose when nothing plays: each node at its rest transform and the floats of the channel
// groups at 0. It may fail after writing part of the pose, which the caller's restore undoes.
bool rest_pose(const ModelAnimView* v) {
  if (v->node_count && !v->nodes) return false;
  for (uint32_t i = 0; i < v->node_count; ++i) {
    memcpy(v->translations[i], v->nodes[i].rest_translation, 16);
    memcpy(v->rotations[i], v->nodes[i].rest_rotation, 16);
  }
  for (uint32_t g = 0; g < v->group_count; ++g) {
    const ModelChannelGroup& r = v->groups[g];
    if (!r.float_count) continue;
    if ((uint64_t)r.first_float + r.float_count > v->float_count) return false;
    for (uint32_t j = 0; j < r.float_count; ++j) v->floats[r.first_float + j] = 0.0f;
  }
  return true;
}

// Sets the instance's flag for each float of a group whose float_group is not negative. The range
// is checked in 64 bits against weight_count, the size the flags were saved with.
bool mark_floats(const ModelAnimView* v, ModelInstance* in) {
  for (uint32_t g = 0; g < v->group_count; ++g) {
    const ModelChannelGroup& r = v->groups[g];
    if (r.float_group < 0 || !r.float_count) continue;
    if ((uint64_t)r.first_float + r.float_count > in->weight_count) return false;
    memset(in->weight_flags + r.first_float, 1, r.float_count);
  }
  return true;
}

// The evaluation proper, with the model busy and its buffers saved: 0, 1 or 2.
int evaluate_saved(AnimPlayer* p, int restricted) {
  const ModelAnimView* v = p->model->view;
  AnimBlendRequest requests[ANIM_BLEND_MAX_REQUESTS];
  uint32_t count = 0;
  if (collect(p, requests, &count)) return 1;
  if (count) {
    AnimPoseTarget target = {p->slots, p->model->view};
    AnimBlendGroup groups[ANIM_BLEND_MAX_GROUPS];
    uint32_t group_count = 0;
    // The solver calls answer 1 for success, the reverse of the 0 used in this function.
    if (anim_blend(&target, requests, count, restricted, groups, &group_count) != 1) return 1;
    // Tested before anim_pose_evaluate, so a mirrored request over floats that cannot be remapped
    // ends with 2 before any pose is evaluated.
    for (uint32_t i = 0; i < count; ++i)
      if (requests[i].mirror && !floats_remapped(v)) return 2;
    if (anim_pose_evaluate(&target, requests, count, groups, group_count) != 1) return 1;
  } else if (!rest_pose(v)) {
    return 1;
  }
  // Publishing comes last, once the pose and the flags are complete, so a failure in an earlier
  // step publishes nothing.
  if (!mark_floats(v, p->model->instance)) return 1;
  return model_instance_publish_pose(p->model->instance) ? 0 : 1;
}

}  // namespace

int anim_player_evaluate(AnimPlayer* p, int restricted) {
  // A busy model is refused, so an evaluation cannot start inside another and overwrite the
  // snapshot the outer one may still restore. The refusal comes before the latched error is
  // cleared and leaves that error alone.
  if (!p || !p->model || !p->model->view || !p->model->instance || p->model->busy) return 1;
  AnimModel* m = p->model;
  m->instance->last_pose_error = 0;
  // The lock is held from the snapshot to the end of the evaluation, because the solver reads
  // clips from the banks. A player that has started nothing yet has no slots and takes the rest
  // pose without a lock.
  if (p->slots && anim_bank_lock(p->slots) != 0) return 1;
  int rc = snapshot(m);
  if (rc != 0) {
    m->instance->last_pose_error = (uint32_t)rc;
    if (p->slots) anim_bank_unlock(p->slots);
    return 1;
  }
  m->busy = 1;
  rc = evaluate_saved(p, restricted);
  if (rc != 0) restore(m);
  m->busy = 0;
  if (p->slots && anim_bank_unlock(p->slots) != 0 && rc == 0) rc = 1;
  return rc;
}

int anim_player_evaluate_default(AnimPlayer* p) { return anim_player_evaluate(p, 0); }

int anim_player_status(const AnimPlayer* p, int status, int code, int code_for_2) {
  if (status == 0) return 0;
  if (status == 2) return code_for_2;
  if (p && p->model && p->model->instance) {
    const uint32_t e = p->model->instance->last_pose_error;
    // Lets the two size and memory errors through by their own number: a failure with 12 latched
    // returns 12, while one with 22 latched returns the caller's code.
    if (e == 132 || e == ZARN_ENOMEM) return (int)e;
  }
  return code;
}

int anim_player_update_scene(AnimPlayer* p, AnimDirectory* d, const AnimSet* set, GameRandom* random,
                             uint32_t flags, const AnimRig* rig, float ticks) {
  if (!p || !d || !set || !random || !rig) return 0;
  // All nodes are checked before the first one moves, so an unsupported record rejects the update
  // with the player unchanged. Modes above 2 need the rider's drive values, which this update does
  // not have.
  for (const AnimLayer& l : p->layers) {
    for (const AnimNode* n = l.head; n; n = n->next) {
      if (n->id > ANIM_ID_MAX) return 0;
      const AnimRecord& r = d->records[n->id];
      const bool action = r.end_action == 0 || r.end_action == 5 || r.end_action == 10;
      if (r.blend_mode < 0 || r.blend_mode > 2 || !action || !n->instances[0].active ||
          n->instances[0].looping < 0 || n->instances[0].looping > 1)
        return 0;
    }
  }
  // Ticks are sixtieths of a second.
  const float dt = anim_div(ticks, 60.0f);
  for (AnimLayer& l : p->layers) {
    for (AnimNode* n = l.head; n;) {
      AnimNode* next = n->next;
      anim_instance_advance(n, 0, dt);
      if (anim_node_fade(n, dt)) anim_layer_remove(&l, n);
      n = next;
    }
  }
  // Evaluated before the follow-ups start, so a clip that just ended still shows its last pose in
  // this update.
  if (anim_player_evaluate(p, 0) != 0) return 0;
  struct Finished {
    AnimNode* node;
    uint32_t layer;
  } finished[ANIM_SCENE_MAX_FINISHED];
  uint32_t count = 0;
  // Finished nodes are listed first and handled afterwards, because a follow-up adds nodes to the
  // lists and may free others.
  for (uint32_t l = 0; l < ANIM_LAYERS; ++l) {
    for (AnimNode* n = p->layers[l].head; n; n = n->next) {
      if (!(n->fired & (1ull << ANIM_END_MARKER))) continue;
      if (count == ANIM_SCENE_MAX_FINISHED) return 0;
      finished[count++] = {n, l};
    }
  }
  for (uint32_t i = 0; i < count; ++i) {
    AnimNode* n = finished[i].node;
    const uint32_t l = finished[i].layer;
    if (!anim_layer_holds(&p->layers[l], n)) return 0;
    const int32_t action = d->records[n->id].end_action;
    if (action == 0) {
      if (!anim_layer_remove(&p->layers[l], n)) return 0;
      p->current[l] = ANIM_ID_NONE;
      continue;
    }
    // Left set, the bit would make the next update treat the node as finished again.
    n->fired &= ~(1ull << ANIM_END_MARKER);
    n->fired_frame |= 1ull << ANIM_END_MARKER;
    // The check at the top let through actions 0, 5 and 10, so the 434 here belongs to action 10.
    const uint32_t id = action == 5 ? 436 : 434;
    uint32_t clip = 0, started = 0;
    if (anim_set_pick_weighted(set, id, flags, random, &clip) != 0) return 0;
    if (!anim_player_start(d, p, id, clip, 0, -1.0f, rig, &started)) return 0;
    const int32_t layer = d->records[id].layer;
    // Queueing has already stored the id when a clip was started. If clip 519 was picked, nothing
    // was queued and started is 438, so the layer is marked as empty here.
    if (layer >= 0 && layer < (int32_t)ANIM_LAYERS) p->current[layer] = (int32_t)started;
  }
  return 1;
}
