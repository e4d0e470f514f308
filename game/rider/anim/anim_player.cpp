/*
 * Builds the nodes that play clips and moves them through time. A start locks the banks, fills an
 * AnimQueue from the directory's record for the id and has anim_player_queue_node link a new node
 * at the head of its layer, where it fades out the older ones or takes over the state of a
 * matching one. The update code then steps a node with anim_instance_advance, which sets bits in
 * fired and fired_frame as markers are passed, and anim_node_fade, whose 1 asks for
 * anim_layer_remove. A layer owns its nodes and a node its markers, while the model and the bank
 * slots are borrowed.
 */
#include "game/rider/anim/anim_player.h"

#include <stdlib.h>
#include <string.h>

#include "game/rider/anim/anim_float.h"
#include "gfx/model/model_pose.h"
#include "host/common/status.h"
#include "host/float/float_math.h"

namespace {

const AnimRig kIdentityRig = {{0, 0, 0, 0}, {0, 0, 0, 1}};

// Layer 0 gets 3, layer 1 gets 2, layer 2 gets 1 and layers 3 to 5 share 0.
int32_t priority_of(uint32_t layer) { return layer == 0 ? 3 : layer == 1 ? 2 : layer == 2 ? 1 : 0; }

void node_free(AnimNode* n) {
  if (!n) return;
  free(n->markers);
  free(n);
}

// Leaves a valid empty list, so the layer can take new nodes straight away.
void layer_free(AnimLayer* layer) {
  AnimNode* n = layer->head;
  while (n) {
    AnimNode* next = n->next;
    node_free(n);
    n = next;
  }
  layer->head = nullptr;
  layer->count = 0;
}

// Without this marker a node that is fading out no longer reports reaching its end, so it asks for
// no follow-up. Queueing adds at most one end marker per node, so stopping at the first is enough.
void remove_first_end_marker(AnimNode* n) {
  for (uint32_t i = 0; i < n->marker_count; ++i) {
    if (!n->markers[i].end) continue;
    memmove(n->markers + i, n->markers + i + 1, (n->marker_count - i - 1) * sizeof(AnimMarker));
    --n->marker_count;
    return;
  }
}

// A node asked to fade out keeps a shorter fade already under way.
void fade_out(AnimNode* n, float blend_time) {
  remove_first_end_marker(n);
  // With a blend time of 0.3, a fade-out with 0.1 left keeps its 0.1 and one with 0.5 left is cut
  // to 0.3. A node still fading in has a nonzero target and takes the new time.
  if (!(n->target == 0.0f && n->blend_left != 0.0f && n->blend_left <= blend_time)) n->blend_left = blend_time;
  n->target = 0.0f;
  n->remove_when_faded = 1;
}

// The fired word remembers passed markers across steps; fired_frame gets a bit only when fired did
// not hold it yet. A marker passed again on a later loop therefore counts as new only if its bit
// in fired was cleared in between. Indices outside 0 to 63 have no bit and are dropped.
void fire(AnimNode* n, int32_t index) {
  if (index < 0 || index >= 64) return;
  const uint64_t bit = 1ull << index;
  if (!(n->fired & bit)) n->fired_frame |= bit;
  n->fired |= bit;
}

void fire_end_markers(AnimNode* n) {
  for (uint32_t i = 0; i < n->marker_count; ++i)
    if (n->markers[i].end) fire(n, n->markers[i].index);
}

// Forward ranges (a < b) hold a < time <= b, backward ones b <= time < a.
void fire_range(AnimNode* n, float a, float b) {
  for (uint32_t i = 0; i < n->marker_count; ++i) {
    const AnimMarker& m = n->markers[i];
    if (m.end) continue;
    const bool in = a < b ? (a < m.time && m.time <= b) : a > b ? (b <= m.time && m.time < a) : false;
    if (in) fire(n, m.index);
  }
}

bool same4(const float* a, const float* b) {
  for (int k = 0; k < 4; ++k)
    if (a[k] != b[k]) return false;
  return true;
}

bool rig_valid(const AnimRig* rig) { return rig != nullptr; }

}  // namespace

// The counts must go to zero with the pointers: grow trusts them, and a stale count would let the
// next snapshot copy into a null buffer.
void anim_model_release(AnimModel* m) {
  if (!m) return;
  free(m->saved_translations);
  free(m->saved_rotations);
  free(m->saved_floats);
  free(m->saved_flags);
  m->saved_translations = nullptr;
  m->saved_rotations = nullptr;
  m->saved_floats = nullptr;
  m->saved_flags = nullptr;
  m->saved_nodes = m->saved_rotation_nodes = m->saved_float_count = m->saved_flag_count = 0;
}

bool anim_player_create(AnimPlayer** slot, AnimModel* model, const AnimRig* rig) {
  if (!slot || *slot || !model || !rig_valid(rig)) return false;
  AnimPlayer* p = (AnimPlayer*)calloc(1, sizeof(AnimPlayer));
  if (!p) return false;
  p->model = model;
  // The reset frees whatever the layers hold, so it relies on calloc having left their heads null.
  anim_player_reset(p, rig);
  *slot = p;
  return true;
}

void anim_player_destroy(AnimPlayer** slot) {
  if (!slot || !*slot) return;
  for (AnimLayer& l : (*slot)->layers) layer_free(&l);
  free(*slot);
  *slot = nullptr;
}

// Keeps the model and the bank slots. A null rig selects the identity offset and orientation.
void anim_player_reset(AnimPlayer* p, const AnimRig* rig) {
  if (!p) return;
  for (uint32_t i = 0; i < ANIM_LAYERS; ++i) {
    layer_free(&p->layers[i]);
    p->current[i] = ANIM_ID_NONE;
  }
  p->mirror = 0;
  p->speed = 1.0f;
  p->mask = ~0ull;
  p->rig = rig ? *rig : kIdentityRig;
}

// The nodes stay linked and keep playing while they fade, but the layer already reports no
// animation.
int anim_player_layer_clear(AnimPlayer* p, uint32_t layer, float blend_time) {
  if (!p || layer >= ANIM_LAYERS) return ZARN_EINVAL;
  for (AnimNode* n = p->layers[layer].head; n; n = n->next) fade_out(n, blend_time);
  p->current[layer] = ANIM_ID_NONE;
  return 0;
}

// Walks the links instead of the nodes, so removing the head needs no case of its own. The node is
// freed here, so a caller walking the list must have read its next pointer before.
int anim_layer_remove(AnimLayer* layer, AnimNode* node) {
  if (!layer || !node) return 0;
  for (AnimNode** link = &layer->head; *link; link = &(*link)->next) {
    if (*link != node) continue;
    *link = node->next;
    --layer->count;
    node_free(node);
    return 1;
  }
  return 0;
}

// Compares addresses without reading the node. The follow-up steps ask this because a start made
// for an earlier finished node can have freed a later one.
int anim_layer_holds(const AnimLayer* layer, const AnimNode* node) {
  if (!layer || !node) return 0;
  for (const AnimNode* n = layer->head; n; n = n->next)
    if (n == node) return 1;
  return 0;
}

int anim_player_queue(AnimDirectory* d, AnimPlayer* p, uint32_t id, uint32_t clip, int takeover, float blend_time,
                      const AnimRig* rig) {
  if (!d || !p || !rig || id > ANIM_ID_MAX || clip > ANIM_CLIP_MAX) return 1;
  const AnimRecord& rec = d->records[id];
  if (rec.layer < 0 || rec.layer >= (int32_t)ANIM_LAYERS) return 1;
  AnimQueue q = {};
  q.slots = d->slots;
  q.id = id;
  q.location = d->locations[clip];
  q.layer = (uint32_t)rec.layer;
  q.blend_mode = rec.blend_mode;
  q.end_action = rec.end_action;
  // A negative blend time stands for the record's own. The start time in q.time stays 0 from the
  // initialiser, so the clip begins at its first frame.
  q.blend_time = blend_time < 0.0f ? rec.blend_time : blend_time;
  q.start = rec.start;
  q.fade_out = rec.fade_out;
  q.priority = priority_of(q.layer);
  q.takeover = takeover;
  q.rig = rig;
  return anim_player_queue_node(p, &q);
}

int anim_player_queue_node(AnimPlayer* p, const AnimQueue* q) {
  if (!p || !q || !q->rig || q->layer >= ANIM_LAYERS) return 1;
  const uint32_t location = q->location;
  const float blend_time = q->blend_time;
  const uint32_t id = q->id;
  const AnimRig* rig = q->rig;
  // The low byte of a location is the bank slot and the bits above it the clip's index in that
  // bank: 0x0203 is clip 2 in slot 3.
  if ((location & 0xFFu) == ANIM_BANK_NO_SLOT) return 1;
  const AnimBank* bank = anim_bank_slot(q->slots, location & 0xFFu);
  const AnimClip* c = bank ? anim_bank_clip(bank, location >> 8) : nullptr;
  // The sum is taken in 64 bits so that it cannot wrap past the check; the marker loop below
  // relies on it to stay inside the bank's events.
  if (!c || (uint64_t)c->first_event + c->event_count > bank->event_count) return 1;
  p->slots = q->slots;
  AnimLayer& layer = p->layers[q->layer];
  // Comes after the checks, so a clip that does not resolve leaves the layer as it was.
  if (blend_time == 0.0f) layer_free(&layer);

  AnimNode* n = (AnimNode*)calloc(1, sizeof(AnimNode));
  if (!n) return 2;
  n->id = id;
  memcpy(n->root_offset, rig->offset, sizeof n->root_offset);
  memcpy(n->root_orientation, rig->orientation, sizeof n->root_orientation);
  n->weight = 1.0f;
  n->target = 1.0f;
  n->speed = p->speed;
  for (AnimInstance& k : n->instances) k.rate = 1.0f;
  AnimInstance& i0 = n->instances[0];
  i0.location = location;
  i0.time = q->time;
  i0.weight = 1.0f;
  // A clip of one frame lasts no time at all.
  i0.duration = c->frames > 1 ? anim_div((float)(c->frames - 1), (float)ANIM_FRAMES_PER_SECOND) : 0.0f;
  i0.active = 1;
  i0.looping = q->blend_mode == 2;
  n->just_started = 1;
  n->mask = p->mask;
  n->mirror = p->mirror;
  n->fade_out = q->fade_out;
  n->priority = q->priority;
  n->next = layer.head;
  layer.head = n;
  ++layer.count;

  // Mode 0 always gets an end marker, the looping mode 2 never, and other modes when the record
  // names an end action. Its time stays 0 because reaching the clip's end fires it, not a time
  // range.
  const bool end_marker = q->blend_mode == 0 || (q->blend_mode != 2 && q->end_action != 0);
  const uint32_t markers = (end_marker ? 1u : 0u) + c->event_count;
  if (markers) {
    n->markers = (AnimMarker*)calloc(markers, sizeof(AnimMarker));
    if (!n->markers) return 2;
  }
  if (end_marker) n->markers[n->marker_count++] = {1, (int32_t)ANIM_END_MARKER, 0.0f};
  for (uint32_t e = 0; e < c->event_count; ++e) {
    const float t = anim_div((float)bank->events[c->first_event + e].frame, (float)ANIM_FRAMES_PER_SECOND);
    n->markers[n->marker_count++] = {0, (int32_t)e, t};
  }

  AnimNode* old = nullptr;
  // The last match wins, which is the oldest node since the list runs newest first. Modes above 2
  // may match with a different clip, because driving such a node can swap the clip in its instance
  // 0.
  for (AnimNode* o = n->next; o; o = o->next) {
    fade_out(o, blend_time);
    if (q->takeover) continue;
    if (o->id != id || o->mask != n->mask || o->mirror != n->mirror || !same4(o->root_offset, n->root_offset) ||
        !same4(o->root_orientation, n->root_orientation))
      continue;
    if (q->blend_mode <= 2 && o->instances[0].location != location) continue;
    old = o;
  }
  if (old) {
    // Copying the instances brings their times and rates along, so asking again for the same
    // animation continues it instead of restarting it.
    for (uint32_t k = 0; k < 3; ++k)
      if (old->instances[k].active) n->instances[k] = old->instances[k];
    n->just_started = 1;
    n->weight = n->target = old->weight;
    if (old->weight < 1.0f) n->blend_left = anim_mul(anim_sub(1.0f, old->weight), blend_time);
    if (!anim_layer_remove(&layer, old)) return 3;
  } else if (layer.count == 1 && q->start == 0.0f) {
    // Alone in its layer: at full weight at once.
  } else {
    n->weight = 0.0f;
    n->target = 1.0f;
    n->blend_left = blend_time;
  }
  p->current[q->layer] = (int32_t)id;
  return 0;
}

int anim_player_start(AnimDirectory* d, AnimPlayer* p, uint32_t id, uint32_t clip, int takeover, float blend_time,
                      const AnimRig* rig, uint32_t* id_out) {
  // Answered before the lock: this request needs no banks and leaves the player untouched.
  if (clip == ANIM_CLIP_NONE) {
    if (id_out) *id_out = ANIM_ID_NONE;
    return 1;
  }
  if (!d || !d->slots || anim_bank_lock(d->slots) != 0) return 0;
  const int rc = anim_player_queue(d, p, id, clip, takeover, blend_time, rig);
  // The unlock runs whatever the queueing returned, so a failed start does not keep the banks
  // locked.
  const int unlocked = anim_bank_unlock(d->slots);
  if (rc != 0 || unlocked != 0) return 0;
  if (id_out) *id_out = id;
  return 1;
}

int anim_player_start_locked(AnimDirectory* d, AnimPlayer* p, uint32_t id, uint32_t clip, int takeover,
                             float blend_time, const AnimRig* rig, uint32_t* id_out) {
  if (d && !d->slots) {
    if (clip == ANIM_CLIP_NONE) {
      if (id_out) *id_out = ANIM_ID_NONE;
      return 1;
    }
    return 0;  // nothing resolves without banks
  }
  return anim_player_start(d, p, id, clip, takeover, blend_time, rig, id_out);
}

int anim_layer_kind_get(const AnimDirectory* d, const AnimPlayer* p, uint32_t layer, int32_t* kind) {
  if (!d || !p || !kind || layer >= ANIM_LAYERS) return 0;
  const int32_t id = p->current[layer];
  if (id == (int32_t)ANIM_ID_NONE) {
    *kind = 0;
    return 1;
  }
  if (id < 0 || id > (int32_t)ANIM_ID_MAX) return 0;
  *kind = d->records[id].kind;
  return 1;
}

int anim_player_has_polled_kind(const AnimDirectory* d, const AnimPlayer* p) {
  if (!d || !p) return 0;
  // Looks at all nodes of layer 2, including those fading out, not just at the current animation.
  for (const AnimNode* n = p->layers[2].head; n; n = n->next) {
    if (n->id > ANIM_ID_MAX) continue;
    const int32_t k = d->records[n->id].kind;
    if (k >= 18 && k <= 20) return 1;
  }
  return 0;
}

// Instance 0 owns the node's marker state: it clears fired_frame first and fires what the step
// passed. Instances 1 and 2 only move their time.
void anim_instance_advance(AnimNode* n, uint32_t k, float dt) {
  AnimInstance& in = n->instances[k];
  const float t = in.time;
  const float tp = anim_add(t, anim_mul(anim_mul(in.rate, n->speed), dt));
  if (k == 0) {
    n->fired_frame = 0;
    n->wrapped = 0;
    // The ranges below leave out the time a step starts from, so a marker exactly at the starting
    // time has to be fired here.
    if (n->just_started) {
      for (uint32_t i = 0; i < n->marker_count; ++i)
        if (!n->markers[i].end && n->markers[i].time == t) fire(n, n->markers[i].index);
      n->just_started = 0;
    }
  }
  const float d = in.duration;
  if (in.looping) {
    if (d == 0.0f) {
      in.time = 0.0f;
      return;
    }
    if (tp >= 0.0f && tp < d) {
      in.time = tp;
      if (k == 0) fire_range(n, t, tp);
      return;
    }
    // The floor counts whole clip lengths and the rest is the new time. With a duration of 2,
    // going from 1.5 to 2.5 gives g = 1 and a time of 0.5; going from 0.5 to -0.5 gives g = -1 and
    // 1.5.
    const float g = float_floor(anim_div(tp, d));
    const float wrapped = anim_sub(tp, anim_mul(g, d));
    in.time = wrapped;
    if (k != 0) return;
    n->wrapped = 1;
    fire_end_markers(n);
    if (g == 1.0f) {
      // From 1.5 to 2.5 the ranges up to 2 and from 0 to 0.5 fire. If the new time is not below
      // the old one, as from 0.5 to 2.7, the step covered a whole clip and the full range fires
      // once.
      if (wrapped < t) {
        fire_range(n, t, d);
        fire_range(n, 0.0f, wrapped);
      } else {
        fire_range(n, 0.0f, d);
      }
    } else if (g >= 2.0f) {
      fire_range(n, 0.0f, d);
    } else if (g == -1.0f) {
      if (wrapped > t) {
        fire_range(n, t, 0.0f);
        fire_range(n, d, wrapped);
      } else {
        fire_range(n, d, 0.0f);
      }
    } else if (g < -1.0f) {
      fire_range(n, d, 0.0f);
    }
    return;
  }
  if (tp <= 0.0f) {
    in.time = 0.0f;
    if (k != 0) return;
    n->wrapped = 1;
    fire_end_markers(n);
    fire_range(n, t, 0.0f);
  } else if (tp >= d) {
    in.time = d;
    if (k != 0) return;
    n->wrapped = 1;
    fire_end_markers(n);
    fire_range(n, t, d);
  } else {
    in.time = tp;
    if (k == 0) fire_range(n, t, tp);
  }
}

int anim_node_fade(AnimNode* n, float dt) {
  if (n->blend_left == 0.0f) return 0;
  if (n->blend_left <= dt) {
    n->weight = n->target;
    n->blend_left = 0.0f;
    return n->remove_when_faded ? 1 : 0;
  }
  // Taking dt / blend_left of the remaining distance gives a straight line: from 0 to 1 with 0.4
  // left, steps of 0.1 give 0.25, 0.5, 0.75 and then the exact target.
  n->weight = anim_add(n->weight, anim_mul(anim_sub(n->target, n->weight), anim_div(dt, n->blend_left)));
  n->blend_left = anim_sub(n->blend_left, dt);
  return 0;
}
