/*
 * Decides how much each playing clip counts for each part of a model, then writes the blended pose
 * into the model's translation, rotation and float buffers. The solver starts from one group
 * holding every mask bit and splits it wherever a clip covers only part of a group. The evaluation
 * then applies the requests in order, each blended over what earlier ones wrote. Weights are
 * indexed by request position, so both steps need the same array in the same order, with
 * priorities descending. Each step holds the slot lock for its whole run.
 */
#include "game/rider/anim/anim_blend.h"

#include <string.h>

#include "game/actors/actor_math.h"
#include "game/rider/anim/anim_float.h"
#include "game/rider/anim/anim_phase.h"
#include "host/float/x87_expr.h"

namespace {

// Shares below the floor become 0 and shares from kWeightFull up become exactly 1, which the blend
// functions compare against to choose copying over mixing.
const float kWeightFloor = 0.03f;
const float kWeightFull = 0.97f;

struct Resolved {
  const AnimBank* bank;
  const AnimClip* clip;
  uint32_t index;
};

// Splits a location into slot and clip index: 0x0203 is clip 2 in slot 3. The no-slot value must
// be refused before the lookup because it is one past the end of the banks array. An empty slot
// fails through anim_bank_clip, which accepts a null bank.
bool resolve(AnimBankSlots* slots, uint32_t location, Resolved* out) {
  uint32_t slot = location & 0xFFu;
  if (slot == ANIM_BANK_NO_SLOT) return false;
  out->bank = slots->banks[slot];
  out->index = location >> 8;
  out->clip = anim_bank_clip(out->bank, out->index);
  return out->clip && out->clip->segments;
}

// The first skeleton group record animated by a track's node tag, or null.
const ModelChannelGroup* group_of(const ModelAnimView* view, uint8_t tag) {
  for (uint32_t i = 0; i < view->group_count; ++i) {
    if (view->groups[i].channel_id == tag) return &view->groups[i];
  }
  return nullptr;
}

// Returns the track of the first segment in row g; its node tag stands for the whole row.
const AnimTrackRecord* group_track(const Resolved& r, uint32_t g) {
  return anim_bank_track(r.bank, (uint64_t)r.clip->first_track + (uint64_t)g * r.clip->segments);
}

// Keeps the group masks disjoint, nonempty and together covering all 64 bits. For each request it
// works out the bits the clip animates, splits groups that are partly covered, and stores the
// request's share in the covered ones. group_count is written only on success.
int solve(const AnimPoseTarget* target, const AnimBlendRequest* requests, uint32_t request_count, int restricted,
          AnimBlendGroup* groups, uint32_t* group_count) {
  const ModelAnimView* view = target->model;
  if (request_count > ANIM_BLEND_MAX_REQUESTS || !view || (request_count && !requests)) return 0;
  if (view->group_count && !view->groups) return 0;
  uint32_t count = 1;
  memset(&groups[0], 0, sizeof groups[0]);
  groups[0].mask = ~0ull;
  int32_t band = request_count ? requests[0].priority : 0;
  for (uint32_t i = 0; i < request_count; ++i) {
    const AnimBlendRequest* q = &requests[i];
    const float w = q->weight;
    // Written as a negation so that a NaN weight is dropped as well. Skipping here means a silent
    // clip neither closes a band nor has to resolve.
    if (!(w >= kWeightFloor)) {
      for (uint32_t g = 0; g < count; ++g) groups[g].weights[i] = 0.0f;
      continue;
    }
    // A drop in priority closes the band. A later request with a higher priority would simply join
    // the current band, hence the descending order.
    if (q->priority < band) {
      for (uint32_t g = 0; g < count; ++g) {
        AnimBlendGroup* b = &groups[g];
        // Adds the closed band to what is already covered. A lone clip of weight 0.4 leaves
        // coverage 0.4, so the next band can take at most 0.6; at coverage 1 lower bands get
        // nothing.
        float a = anim_add(anim_mul(anim_sub(1.0f, b->coverage), b->band_sum), b->coverage);
        b->coverage = a < 1.0f ? a : 1.0f;
        b->band_sum = 0.0f;
      }
      band = q->priority;
    }
    Resolved r;
    if (!resolve(target->slots, q->location, &r)) return 0;
    uint64_t bits = 0;
    for (uint32_t g = 0; g < r.clip->groups; ++g) {
      const AnimTrackRecord* t = group_track(r, g);
      if (!t) return 0;
      const ModelChannelGroup* record = group_of(view, t->node_tag);
      if (record) bits |= record->node_bits;
    }
    // These bits cover float groups as well as nodes; float bits sit above the node bits.
    bits &= view->animated_mask & q->node_mask;
    if (restricted) bits &= view->restricted_mask;
    // Groups appended during the loop lie outside this clip's bits and already have weight 0, so
    // they must not be visited again.
    const uint32_t existing = count;
    for (uint32_t g = 0; g < existing; ++g) {
      AnimBlendGroup* b = &groups[g];
      const uint64_t in = b->mask & bits, out = b->mask & ~bits;
      if (!in) {
        b->weights[i] = 0.0f;
        continue;
      }
      if (out) {
        if (count >= ANIM_BLEND_MAX_GROUPS) return 0;
        // The copy carries earlier weights, coverage and band sum to the uncovered part, so it has
        // to happen before this request changes the group.
        groups[count] = *b;
        groups[count].mask = out;
        groups[count].weights[i] = 0.0f;
        ++count;
      }
      b->mask = in;
      b->band_sum = anim_add(w, b->band_sum);
      // A running share, meant to be applied in sequence: two clips of weight 1 get 1 and then
      // 0.5, which averages them. The first clip to reach a group always gets 1, since coverage is
      // 0 and the sum equals its own weight.
      float m = anim_div(anim_mul(anim_sub(1.0f, b->coverage), w), b->band_sum);
      if (m < kWeightFloor) m = 0.0f;
      if (m >= kWeightFull) m = 1.0f;
      b->weights[i] = m;
    }
  }
  *group_count = count;
  return 1;
}

// Marks what was copied at full weight during this evaluation. Anything unmarked may still hold
// values from before, so evaluate resets it at the end.
struct Written {
  uint8_t translation[MODEL_ANIM_MAX_NODES];
  uint8_t rotation[MODEL_ANIM_MAX_NODES];
  uint8_t floats[64];
};

// Checks the counts and buffers that the blending indexes into. Remap tables are required only if
// some request is mirrored, and their length must match float_count because the mirror loop reads
// one entry per float.
bool view_ok(const ModelAnimView* v, const AnimBlendRequest* requests, uint32_t request_count) {
  if (v->node_count > MODEL_ANIM_MAX_NODES || v->group_count > MODEL_ANIM_MAX_GROUPS) return false;
  if (v->node_count && (!v->nodes || !v->translations || !v->rotations || !v->channel_offsets)) return false;
  if (v->group_count && !v->groups) return false;
  if (v->float_count && !v->floats) return false;
  bool mirror = false;
  for (uint32_t i = 0; i < request_count; ++i) mirror = mirror || requests[i].mirror;
  if (!mirror) return true;
  for (uint32_t i = 0; i < v->group_count; ++i) {
    const ModelChannelGroup* g = &v->groups[i];
    if (g->float_count && (!g->remap || g->remap_length != g->float_count)) return false;
  }
  return true;
}

bool record_ok(const ModelAnimView* v, const ModelChannelGroup* g) {
  if ((uint64_t)g->first_node + g->node_count > v->node_count) return false;
  if (g->float_group < 0) return true;
  // A float group's bit is node_count plus its number and must fit the 64-bit mask: with 60 nodes,
  // only float groups 0 to 3 pass.
  if (g->float_group > 63 || v->node_count + (uint32_t)g->float_group > 63) return false;
  return (uint64_t)g->first_float + g->float_count <= v->float_count;
}

// The samples of one clip group of one request, taken once for every blend group that
// uses them (sampling the same group at the same time gives the same values).
struct Samples {
  bool floats_taken;
  bool nodes_taken;
  uint32_t float_count;
  uint32_t node_count;
  float floats[ANIM_SAMPLE_MAX];
  float nodes[ANIM_SAMPLE_MAX];
};

// Blends one float group. Samples are cached unmirrored, and mirroring reads them into a separate
// array so that swapped channels do not overwrite each other.
bool blend_floats(const ModelAnimView* v, const ModelChannelGroup* g, const Resolved& r, uint32_t clip_group,
                  const AnimBlendRequest* q, float w, Samples* cache, Written* written) {
  if (g->float_count > ANIM_SAMPLE_MAX) return false;
  if (!cache->floats_taken) {
    if (!anim_bank_sample_channels(r.bank, r.index, clip_group, 0, g->float_count, q->time, cache->floats,
                                   &cache->float_count)) {
      return false;
    }
    cache->floats_taken = true;
  }
  const float* samples = cache->floats;
  const uint32_t n = cache->float_count;
  if (n < g->float_count) return false;
  float values[ANIM_SAMPLE_MAX];
  for (uint32_t i = 0; i < g->float_count; ++i) values[i] = samples[i];
  if (q->mirror) {
    // Every remap entry is also checked below, so a mirrored read stays within the sampled values.
    if (n <= g->remap_max) return false;
    for (uint32_t i = 0; i < g->float_count; ++i) {
      if (g->remap[i] >= n) return false;
      values[i] = samples[g->remap[i]];
    }
  }
  float* out = v->floats + g->first_float;
  // Full weight replaces old contents and marks the group as written; a smaller weight mixes with
  // what earlier requests left there.
  if (w == 1.0f) {
    for (uint32_t i = 0; i < g->float_count; ++i) out[i] = values[i];
    written->floats[g->float_group] = 1;
  } else {
    const float rest = anim_sub(1.0f, w);
    for (uint32_t i = 0; i < g->float_count; ++i) out[i] = anim_add(anim_mul(w, values[i]), anim_mul(rest, out[i]));
  }
  return true;
}

void blend_translation(const ModelAnimView* v, uint32_t node, const float* s, const AnimBlendRequest* q, float w,
                       Written* written) {
  const ModelAnimNode* n = &v->nodes[node];
  // The fourth component is 1 for a position. Mirroring scales it too, and a root whose value
  // becomes 0 is rotated without receiving the offset.
  float t[4] = {s[0], s[1], s[2], 1.0f};
  if (q->mirror) {
    for (int j = 0; j < 4; ++j) t[j] *= n->mirror_scale[j];
  }
  if (n->parent < 0) {
    float rotated[4];
    if (t[3] != 0.0f) {
      // The fourth component is lowered by one before rotating, and root_offset is then added to
      // all four components.
      float d[4] = {t[0], t[1], t[2], t[3] - 1.0f};
      quat_rotate_vector(q->root_orientation, d, rotated);
      for (int j = 0; j < 4; ++j) t[j] = rotated[j] + q->root_offset[j];
    } else {
      quat_rotate_vector(q->root_orientation, t, rotated);
      memcpy(t, rotated, sizeof t);
    }
  }
  float* stored = v->translations[node];
  if (w == 1.0f) {
    memcpy(stored, t, sizeof t);
    written->translation[node] = 1;
  } else {
    // Moves part of the way to the new value: from 4 toward 10 at weight 0.25 gives 5.5.
    for (int j = 0; j < 4; ++j) stored[j] = stored[j] + (t[j] - stored[j]) * w;
  }
}

void blend_rotation(const ModelAnimView* v, uint32_t node, const float* s, const AnimBlendRequest* q, float w,
                    Written* written) {
  const ModelAnimNode* n = &v->nodes[node];
  float r[4];
  quat_from_angle_channels(s[0], s[1], s[2], r);
  if (q->mirror) {
    float picked[4];
    // Entries 0 to 3 pick a component and 4 to 7 pick its negative, so 6 gives minus r[2]. The
    // result goes to a second array because r is still being read.
    for (int j = 0; j < 4; ++j) picked[j] = n->remap[j] < 4 ? r[n->remap[j]] : -r[n->remap[j] - 4];
    memcpy(r, picked, sizeof r);
  }
  if (n->parent < 0) {
    float turned[4];
    quat_multiply(q->root_orientation, r, turned);
    memcpy(r, turned, sizeof r);
  }
  float* stored = v->rotations[node];
  if (w == 1.0f) {
    memcpy(stored, r, sizeof r);
    written->rotation[node] = 1;
  } else {
    quat_nlerp_toward(stored, r, w);
  }
}

// Blends the nodes of one channel group that are in the mask. Each node's samples are packed as
// three translation values followed by three angles, each present only if the node has that flag.
bool blend_nodes(const ModelAnimView* v, const ModelChannelGroup* g, const Resolved& r, uint32_t clip_group,
                 const AnimBlendRequest* q, float w, uint64_t mask, Samples* cache, Written* written) {
  if (!cache->nodes_taken) {
    if (!anim_bank_sample_channels(r.bank, r.index, clip_group, 0, ANIM_SAMPLE_MAX, q->time, cache->nodes,
                                   &cache->node_count)) {
      return false;
    }
    cache->nodes_taken = true;
  }
  const float* s = cache->nodes;
  const uint32_t n = cache->node_count;
  for (uint32_t k = 0; k < g->node_count; ++k) {
    const uint32_t node = g->first_node + k;
    if (!(mask >> node & 1)) continue;
    const ModelAnimNode* record = &v->nodes[node];
    int64_t source = node;
    // A mirrored node reads the channels of its counterpart but keeps its own flags and remap.
    if (q->mirror) source += record->mirror_offset;
    if (source < 0 || source >= v->node_count) return false;
    // Offsets are taken relative to the group's first node, since the track holds only this
    // group's channels.
    int64_t c = (int64_t)v->channel_offsets[source] - (int64_t)v->channel_offsets[g->first_node];
    const bool moves = record->flags & MODEL_ANIM_NODE_TRANSLATION;
    const bool turns = record->flags & MODEL_ANIM_NODE_ROTATION;
    // All values the node needs must have been sampled: starting at 9 with both flags set, at
    // least 15 are required.
    if (c < 0 || c + (moves ? 3 : 0) + (turns ? 3 : 0) > n) return false;
    if (q->mirror && turns) {
      for (int j = 0; j < 4; ++j) {
        // blend_rotation indexes with these entries unchecked, so values of 8 or more must be
        // stopped here.
        if (record->remap[j] >= 8) return false;
      }
    }
    if (moves) {
      blend_translation(v, node, s + c, q, w, written);
      c += 3;
    }
    if (turns) blend_rotation(v, node, s + c, q, w, written);
  }
  return true;
}

// Samples each clip group at most once per request and blends it into every blend group that uses
// it. A failure can come after some buffers have been written, and the final reset is then
// skipped.
int evaluate(const AnimPoseTarget* target, const AnimBlendRequest* requests, uint32_t request_count,
             const AnimBlendGroup* groups, uint32_t group_count) {
  const ModelAnimView* v = target->model;
  if (!v || request_count > ANIM_BLEND_MAX_REQUESTS || group_count > ANIM_BLEND_MAX_GROUPS) return 0;
  if ((request_count && !requests) || (group_count && !groups)) return 0;
  if (!view_ok(v, requests, request_count)) return 0;
  Written written;
  memset(&written, 0, sizeof written);
  // Blend groups hold disjoint nodes and float groups, so taking the requests outermost
  // writes every node in the same order as taking the blend groups outermost, and lets
  // each clip group be sampled once.
  for (uint32_t i = 0; i < request_count; ++i) {
    bool used = false;
    // A request with no weight in any group is not resolved, so its location need not be valid.
    for (uint32_t b = 0; b < group_count && !used; ++b) used = groups[b].weights[i] != 0.0f;
    if (!used) continue;
    const AnimBlendRequest* q = &requests[i];
    Resolved r;
    if (!resolve(target->slots, q->location, &r)) return 0;
    for (uint32_t g = 0; g < r.clip->groups; ++g) {
      const AnimTrackRecord* t = group_track(r, g);
      if (!t) return 0;
      const ModelChannelGroup* record = group_of(v, t->node_tag);
      if (!record) continue;
      Samples cache;
      // The sample arrays are left uninitialised; these flags keep them from being read before
      // they are filled.
      cache.floats_taken = cache.nodes_taken = false;
      for (uint32_t b = 0; b < group_count; ++b) {
        const float w = groups[b].weights[i];
        const uint64_t mask = groups[b].mask;
        if (w == 0.0f || !(record->node_bits & mask)) continue;
        // Must come before the shift below, which relies on the float bit being under 64.
        if (!record_ok(v, record)) return 0;
        const int32_t fg = record->float_group;
        if (fg >= 0 && record->float_count && (mask >> (v->node_count + (uint32_t)fg) & 1)) {
          if (!blend_floats(v, record, r, g, q, w, &cache, &written)) return 0;
        }
        if (record->node_count && !blend_nodes(v, record, r, g, q, w, mask, &cache, &written)) return 0;
      }
    }
  }
  // Has to run after all requests: nodes that none of them copied at full weight take their rest
  // pose, separately for translation and rotation.
  for (uint32_t node = 0; node < v->node_count; ++node) {
    if (!written.translation[node]) memcpy(v->translations[node], v->nodes[node].rest_translation, 4 * sizeof(float));
    if (!written.rotation[node]) memcpy(v->rotations[node], v->nodes[node].rest_rotation, 4 * sizeof(float));
  }
  for (uint32_t i = 0; i < v->group_count; ++i) {
    const ModelChannelGroup* g = &v->groups[i];
    if (g->float_group < 0 || g->float_group > 63 || !g->float_count || written.floats[g->float_group]) continue;
    if ((uint64_t)g->first_float + g->float_count > v->float_count) return 0;
    // Floats have no rest value to return to, so groups left unwritten are cleared to zero.
    memset(v->floats + g->first_float, 0, g->float_count * sizeof(float));
  }
  return 1;
}

}  // namespace

// If each x and y pair lies on the unit circle, the four products already have length 1: the
// squares of y2 and x2 sum to 1, and the same step repeats for the other two pairs. No normalising
// is needed.
void quat_from_angle_channels(float a0, float a1, float a2, float out[4]) {
  float x0, y0, x1, y1, x2, y2;
  anim_phase_to_circle(a0, &x0, &y0);
  anim_phase_to_circle(a1, &x1, &y1);
  anim_phase_to_circle(a2, &x2, &y2);
  const float t = anim_mul(x1, x0);
  out[0] = y0;
  out[1] = anim_mul(t, y2);
  out[2] = anim_mul(y1, x0);
  out[3] = anim_mul(t, x2);
}

int anim_blend(const AnimPoseTarget* target, const AnimBlendRequest* requests, uint32_t request_count,
               int restricted, AnimBlendGroup* groups, uint32_t* group_count) {
  if (!target || !groups || !group_count || !target->model) return 0;
  if (anim_bank_lock(target->slots)) return 0;
  // solve returns from many places; calling it between lock and unlock here releases the mutex on
  // every one of them.
  int ok = solve(target, requests, request_count, restricted, groups, group_count);
  if (anim_bank_unlock(target->slots)) return 0;
  return ok;
}

// Expects the groups that anim_blend made from the same requests. The lock is released between the
// two calls, so clips are resolved again here and one that has gone missing makes the call return
// 0.
int anim_pose_evaluate(const AnimPoseTarget* target, const AnimBlendRequest* requests, uint32_t request_count,
                       const AnimBlendGroup* groups, uint32_t group_count) {
  if (!target || !target->model) return 0;
  if (anim_bank_lock(target->slots)) return 0;
  int ok = evaluate(target, requests, request_count, groups, group_count);
  if (anim_bank_unlock(target->slots)) return 0;
  return ok;
}
