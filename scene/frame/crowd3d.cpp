/*
 * Gathers world objects into groups by the kind in their skeleton's crowd word, and keeps for each
 * group a borrowed template, a clock and one set of bone matrices. Adding a first member sets a
 * group up, the update advances the clock and poses the bones from the template, and the draw
 * passes those bones on with a member's own track keys. A snapshot comes back in two stages: read
 * collects raw records, resolve looks the objects up and rebuilds the groups. Between the two the
 * state word turns ordinary calls away.
 */
#include "scene/frame/crowd3d.h"

#include <stdlib.h>
#include <string.h>

#include "files/saves/save_neighbours.h"
#include "game/actors/actor_math.h"
#include "game/actors/actor_neighbours.h"
#include "game/actors/world_object.h"
#include "game/loop/game_module.h"
#include "game/loop/game_random.h"
#include "gfx/draw/draw_context.h"
#include "host/common/bytes.h"
#include "host/common/status.h"
#include "host/float/x87.h"

namespace {

// Keeps the first failure but returns the one at hand: with 120 already stored, a following 16 is
// returned and not kept.
int latch(Crowd3d* c, int rc) {
  if (rc != ZARN_OK && c->error == 0) c->error = rc;
  return rc;
}

// The low byte of a handle is its section, or this tag for an object from the handle pool. Pool
// objects are borrowed while they are members; others are looked up by handle when needed.
bool pooled(uint32_t handle) { return (handle & 0xFFu) == SCENE_HANDLE_POOL_TAG; }

const WorldSkeleton* skeleton_of(const WorldObject* o) {
  return o && o->model_link ? o->model_link->skeleton : nullptr;
}

// Replaces bits 1..2 and keeps the rest: state 0x13 with the member flag becomes 0x11 | 0x4 =
// 0x15. Null is passed over, for members whose object is gone.
void crowd_flags_set(WorldObject* o, uint32_t flags) {
  if (o) world_object_state_set(o, (o->lit.state & ~(uint32_t)CROWD3D_FLAGS_MASK) | flags);
}

WorldObject* resolve(const Crowd3d* c, uint32_t handle) {
  return scene_object_resolve(c->world->objects, c->world->handles, handle);
}

void member_clear(Crowd3dMember* m) {
  world_object_return(m->object);
  m->object = nullptr;
  m->handle = SCENE_HANDLE_NONE;
  m->phase = 0;
}

// Every borrow returned, the arrays freed, the slot free again.
void group_reset(Crowd3dGroup* g) {
  // Borrows go back before the memset wipes their pointers. Zeroed memory is not a free group,
  // since 0 is a valid kind, so the free marks are written afterwards.
  for (Crowd3dMember& m : g->members) world_object_return(m.object);
  world_object_return(g->template_object);
  free(g->samplers);
  free(g->bones);
  memset(g, 0, sizeof *g);
  g->kind = -1;
  for (Crowd3dMember& m : g->members) m.handle = SCENE_HANDLE_NONE;
}

void groups_reset(Crowd3d* c) {
  for (Crowd3dGroup& g : c->groups) group_reset(&g);
}

void restore_clear(Crowd3d* c) {
  for (int32_t& k : c->restore_kinds) k = -1;
  memset(c->restore_records, 0, sizeof c->restore_records);
}

// The template still found under its handle.
bool template_current(const Crowd3d* c, const Crowd3dGroup* g) {
  // The handle must lead back to the very same object; one that now finds nothing, or something
  // else, makes the template stale although its pointer is still held.
  return g->template_object && resolve(c, g->template_handle) == g->template_object;
}

int put(SnapshotStream* s, const void* b, uint64_t n) { return save_neighbours()->snapshot_stream_write(s, b, n); }
int get(SnapshotStream* s, void* b, uint64_t n) { return save_neighbours()->snapshot_stream_read(s, b, n); }

// The world's draw checks of an object's key word: a section byte of 0xFF is kept without
// them; otherwise bit 31 skips, and only section kind 6 with group kind 3 is drawn.
int section_check(const Crowd3dWorld* w, const WorldObject* o, bool* draw) {
  const uint32_t key = o->draw_key;
  const uint32_t section = key & 0xFFu;
  *draw = true;
  if (section == 0xFFu) return ZARN_OK;
  *draw = false;
  if (key & 0x80000000u) return ZARN_OK;
  if (!w->section_kinds || !w->group_kinds) return ZARN_ENODATA;
  // The group index sits in bits 16 and up: key 0x00050002 is checked through section_kinds[2] and
  // group_kinds[5].
  const int32_t group = (int16_t)(key >> 16);
  if (section >= w->section_count || group < 0 || (uint32_t)group >= w->group_count) return ZARN_ERANGE;
  *draw = w->section_kinds[section] == CROWD3D_SECTION_KIND && w->group_kinds[group] == CROWD3D_GROUP_KIND;
  return ZARN_OK;
}

int draw_refused(const DrawContext* d) { return d->sticky_error ? d->sticky_error : ZARN_EIO; }

int draw_member(Crowd3d* c, const Crowd3dGroup* g, const WorldObject* o, DrawContext* d, void* patch_world,
                uint32_t phase) {
  WorldLitRecord copy;
  LitDrawRequest request;
  world_object_lit_request(o, &copy, &request);
  int32_t keys[CROWD3D_TRACKS] = {};
  request.a = patch_world;
  // With fewer than two frames the request goes out without part matrices, track keys or owner, so
  // neither shared bones nor phase are used.
  if (g->frames >= 2) {
    if (o->model_link != g->template_object->model_link) return ZARN_ENOTSUP;
    for (uint32_t t = 0; t < g->track_count; ++t) {
      const Crowd3dTrack& track = g->tracks[t];
      if (!track.animated) continue;
      // The phase was chosen against the first animated track, so a shorter track needs its own
      // check: phase 25 is refused for a track of 20 frames. Unanimated tracks keep key 0.
      if (phase >= track.frame_count) return ZARN_ENOTSUP;
      keys[t] = track.keys[phase];
    }
    request.part_matrices = &g->bones[0][0];
    request.part_count = g->bone_count;
    request.b = keys;
    request.c = c;
  }
  const ActorNeighbourOps* ops = actor_neighbours();
  return ops->model_draw_lit(ops->context, d, &request) ? ZARN_OK : draw_refused(d);
}

// The flags are written while the borrow still holds the object. The template stays borrowed when
// its own member leaves and others remain. The last member's leaving resets the group, so its kind
// may be -1 on return.
int remove_slot(Crowd3dGroup* g, uint32_t slot, WorldObject* object) {
  crowd_flags_set(object, CROWD3D_FLAGS_LEFT);
  member_clear(&g->members[slot]);
  if (--g->count <= 0) group_reset(g);
  return ZARN_OK;
}

int record_check(const uint8_t* r, int32_t kind) {
  const int32_t count = (int32_t)load_le32(r);
  if (count < 0 || count > (int32_t)CROWD3D_MEMBERS || (int32_t)load_le32(r + 8) != kind) return ZARN_EINVAL;
  return ZARN_OK;
}

// A failure leaves the borrows and arrays made so far in the group; the caller latches the error,
// and destroy, discard or free cleans up later.
int resolve_group(Crowd3d* c, Crowd3dGroup* g, int32_t kind, const uint8_t* r) {
  WorldObject* t = resolve(c, load_le32(r + 4));
  if (!t || crowd3d_object_kind(t) != kind) return ZARN_ENODATA;
  g->kind = kind;
  int rc = crowd3d_group_init(c, g, t);
  if (rc != ZARN_OK) return rc;
  g->template_handle = load_le32(r + 4);
  int64_t counted = 0;
  for (uint32_t i = 0; i < CROWD3D_MEMBERS; ++i) {
    // Member 0 has its handle at 12 and its phase at 16, member 31 at 260 and 264, which ends the
    // record at 268.
    const uint32_t handle = load_le32(r + 12 + 8 * i);
    const uint32_t phase = load_le32(r + 16 + 8 * i);
    if (handle == SCENE_HANDLE_NONE) continue;
    WorldObject* o = resolve(c, handle);
    if (!o || crowd3d_object_kind(o) != kind) return ZARN_ENODATA;
    // An unanimated group has no frames: its phases are all 0.
    if (g->frames == 0 ? phase != 0 : (int64_t)phase > g->frames - 1) return ZARN_ERANGE;
    WorldObject* held = nullptr;
    if (pooled(handle)) {
      if (!world_object_borrow(o)) return ZARN_EBUSY;
      held = o;
    }
    g->members[i] = Crowd3dMember{handle, phase, held};
    crowd_flags_set(o, CROWD3D_FLAGS_MEMBER);
    ++counted;
  }
  g->count = counted;
  // The stored count must equal the slots in use: a record that says 3 but carries two handles is
  // refused.
  return counted == (int32_t)load_le32(r) ? ZARN_OK : ZARN_EINVAL;
}

}  // namespace

int32_t crowd3d_object_kind(const WorldObject* object) {
  const WorldSkeleton* s = skeleton_of(object);
  // The low byte is dropped: crowd word 0x00000305 gives kind 3. The 24 bits left cannot collide
  // with -1, which also marks a free group.
  return s ? (int32_t)(s->crowd_word >> 8) : -1;
}

int crowd3d_create(Crowd3d** slot, const Crowd3dWorld* world) {
  if (!slot || *slot || !world || !world->objects || !world->random) return ZARN_EINVAL;
  Crowd3d* c = static_cast<Crowd3d*>(calloc(1, sizeof(Crowd3d)));
  if (!c) return ZARN_ENOMEM;
  c->world = world;
  for (Crowd3dGroup& g : c->groups) group_reset(&g);
  restore_clear(c);
  *slot = c;
  return ZARN_OK;
}

// Up to the borrow a failure leaves the group untouched; after it a borrow and arrays may remain,
// and the caller has to see that the group is reset.
int crowd3d_group_init(Crowd3d* c, Crowd3dGroup* g, WorldObject* t) {
  if (!c || !g || !t) return ZARN_EINVAL;
  const WorldSkeleton* s = skeleton_of(t);
  if (!s) return ZARN_EINVAL;
  if (!s->ready) return ZARN_EBUSY;
  int32_t rate = 0;
  int rc = game_module_step_rate_get(c->world->module, &rate);
  if (rc != ZARN_OK) return rc;
  if (rate <= 0) return ZARN_EINVAL;
  if (s->bone_count < 0 || s->bone_count > s->bone_capacity || (s->bone_count > 0 && !s->bones) ||
      s->track_count > CROWD3D_TRACKS || (s->track_count > 0 && !s->tracks))
    return ZARN_ENOTSUP;
  if (!world_object_borrow(t)) return ZARN_EBUSY;
  g->template_object = t;
  g->bone_count = (uint32_t)s->bone_count;
  g->length = s->length;
  g->time = 0.0f;
  g->step = x87_store_f32(x87_div_f32(1.0, x87_i32_to_f32(rate)));
  const uint32_t n = g->bone_count;
  // At least one element is requested, since calloc of zero may return null and would look like
  // lack of memory.
  g->samplers = static_cast<AnimSampler*>(calloc(n ? n : 1, sizeof(AnimSampler)));
  g->bones = static_cast<float(*)[16]>(calloc(n ? n : 1, sizeof(float[16])));
  if (!g->samplers || !g->bones) return ZARN_ENOMEM;
  for (uint32_t i = 0; i < n; ++i) {
    if (!s->bones[i].channel) continue;
    if ((rc = anim_sampler_init(&g->samplers[i], s->bones[i].channel)) != ZARN_OK) return rc;
  }
  g->frames = 0;
  g->track_count = s->track_count;
  for (uint32_t i = 0; i < s->track_count; ++i) {
    const WorldSkeletonTrack& from = s->tracks[i];
    Crowd3dTrack& to = g->tracks[i];
    to = Crowd3dTrack{from.animated, from.keys, from.frame_count, from.key};
    if (!from.animated) continue;
    if (!from.keys || from.frame_count == 0) return ZARN_ENODATA;
    // The first animated track sets the range for the members' phases: tracks of 30 and 20 frames
    // give 30, and draw_member checks the shorter one.
    if (g->frames == 0) g->frames = from.frame_count;
  }
  return crowd3d_group_pose(g, t);
}

int crowd3d_group_pose(Crowd3dGroup* g, const WorldObject* t) {
  const WorldSkeleton* s = skeleton_of(t);
  // The bone count was taken at setup, so a skeleton that now has fewer bones is refused before
  // its array is read.
  if (!g || !s || !g->bones || (g->bone_count && !g->samplers) || (int64_t)g->bone_count > s->bone_count)
    return ZARN_EINVAL;
  const float scale = s->scale;
  for (uint32_t i = 0; i < g->bone_count; ++i) {
    const WorldSkeletonBone& bone = s->bones[i];
    float local[16];
    if (bone.channel && g->samplers[i].channel) {
      int rc = anim_sampler_sample(&g->samplers[i], g->time, local);
      if (rc != ZARN_OK) return rc;
    } else {
      memcpy(local, bone.rest, sizeof local);
    }
    // Elements 12..14 hold the translation. The model's scale goes on them alone, so rotations
    // reach the child bones unscaled.
    for (int k = 12; k < 15; ++k) local[k] = x87_store_f32(x87_mul_f32(x87_load_f32(local[k]), scale));
    if (bone.parent == -1) {
      memcpy(g->bones[i], local, sizeof local);
      continue;
    }
    // A parent's finished matrix is read in this same pass, so it must come earlier: bone 5 may
    // hang on bone 2, but not on itself or bone 7.
    if (bone.parent < 0 || (uint32_t)bone.parent >= i) return ZARN_ENODATA;
    memcpy(g->bones[i], g->bones[bone.parent], sizeof local);
    mat4_premul(g->bones[i], local);
  }
  return ZARN_OK;
}

int crowd3d_member_set(Crowd3d* c, WorldObject* object, uint32_t mode) {
  if (!c || !object || !skeleton_of(object)) return ZARN_EINVAL;
  if (c->error) return c->error;
  if (c->state != 0) return ZARN_EBUSY;
  if (mode > 1) return ZARN_OK;
  const int32_t kind = crowd3d_object_kind(object);
  const uint32_t handle = scene_object_handle(c->world->objects, c->world->handles, object);
  Crowd3dGroup* g = nullptr;
  for (Crowd3dGroup& k : c->groups)
    if (k.kind == kind) g = &k;
  if (mode == 1) {
    if (!g || handle == SCENE_HANDLE_NONE) return ZARN_OK;
    for (uint32_t i = 0; i < CROWD3D_MEMBERS; ++i)
      if (g->members[i].handle == handle) return remove_slot(g, i, object);
    return ZARN_OK;
  }
  if (handle == SCENE_HANDLE_NONE) return latch(c, ZARN_ENODATA);
  if (!g) {
    for (Crowd3dGroup& k : c->groups) {
      if (k.kind == -1) {
        g = &k;
        break;
      }
    }
    if (!g) return ZARN_OK;
    // Claimed while the count is still 0, which makes the setup below run; a failure there frees
    // the group again.
    g->kind = kind;
  }
  uint32_t slot = CROWD3D_MEMBERS;
  for (uint32_t i = 0; i < CROWD3D_MEMBERS && slot == CROWD3D_MEMBERS; ++i)
    if (g->members[i].handle == SCENE_HANDLE_NONE) slot = i;
  if (slot == CROWD3D_MEMBERS) return ZARN_OK;
  if (g->count == 0) {
    int rc = crowd3d_group_init(c, g, object);
    if (rc != ZARN_OK) {
      group_reset(g);
      return latch(c, rc);
    }
    g->template_handle = handle;
  }
  WorldObject* held = nullptr;
  if (pooled(handle)) {
    if (!world_object_borrow(object)) {
      if (g->count == 0) group_reset(g);
      return latch(c, ZARN_EBUSY);
    }
    held = object;
  }
  // The remainder stays in 0..frames - 1, the range resolve_group accepts: a random value of 67
  // with 30 frames gives 7. An unanimated group takes no number, so the world's generator does not
  // advance.
  const uint32_t phase = g->frames > 0 ? (uint32_t)(random_next(c->world->random) % (uint64_t)g->frames) : 0;
  g->members[slot] = Crowd3dMember{handle, phase, held};
  ++g->count;
  crowd_flags_set(object, CROWD3D_FLAGS_MEMBER);
  return ZARN_OK;
}

int crowd3d_update(Crowd3d* c) {
  if (!c) return ZARN_EINVAL;
  if (c->state != 0) return ZARN_EBUSY;
  if (c->error) return c->error;
  for (Crowd3dGroup& g : c->groups) {
    if (g.kind == -1) continue;
    if (!template_current(c, &g)) return latch(c, ZARN_ENODATA);
    // With a step of 1/60 and a length of 0.5, a time of 0.5 is followed by about 0.517, which
    // wraps to 0.017. The length comes off once, so the step must not exceed it for the time to
    // stay in range.
    g.time = x87_store_f32(x87_add_f32(x87_load_f32(g.time), g.step));
    // A time of exactly the length stays; only past it does the animation wrap.
    if (g.time > g.length) g.time = x87_store_f32(x87_sub_f32(x87_load_f32(g.time), g.length));
    int rc = crowd3d_group_pose(&g, g.template_object);
    if (rc != ZARN_OK) return latch(c, rc);
  }
  return ZARN_OK;
}

int crowd3d_draw(Crowd3d* c, DrawContext* d, void* patch_world) {
  if (!c || !d || !patch_world) return ZARN_EINVAL;
  if (c->state != 0) return ZARN_EBUSY;
  if (c->error) return c->error;
  for (Crowd3dGroup& g : c->groups) {
    if (g.kind == -1) continue;
    if (!template_current(c, &g)) return latch(c, ZARN_ENODATA);
    for (const Crowd3dMember& m : g.members) {
      if (m.handle == SCENE_HANDLE_NONE) continue;
      // A pool member is reached through its borrowed pointer; another is looked up for each draw,
      // as the crowd holds no borrow on it.
      const WorldObject* o = m.object ? m.object : resolve(c, m.handle);
      if (!o) return latch(c, ZARN_ENODATA);
      bool draw = true;
      int rc = section_check(c->world, o, &draw);
      if (rc != ZARN_OK) return latch(c, rc);
      if (!draw) continue;
      const WorldSkeleton* ts = skeleton_of(g.template_object);
      const WorldSkeleton* ms = skeleton_of(o);
      // A model still loading is waited for, not held against the crowd.
      if (!ts || !ts->ready || !ms || !ms->ready) return ZARN_EBUSY;
      if ((rc = draw_member(c, &g, o, d, patch_world, m.phase)) != ZARN_OK) return latch(c, rc);
    }
  }
  return ZARN_OK;
}

int crowd3d_pose_owned(const Crowd3d* c, const void* model, const void* pose, int64_t frames) {
  if (!c || !model || !pose) return 0;
  for (const Crowd3dGroup& g : c->groups)
    if (g.kind != -1 && g.template_object && g.template_object->model_link == model && g.bones == pose &&
        g.frames == frames)
      return 1;
  return 0;
}

int crowd3d_release_section(Crowd3d* c, uint32_t section) {
  if (!c) return ZARN_EINVAL;
  // A latched error is not tested here: a failed crowd still has to let go of the objects of a
  // section.
  if (c->state != 0) return ZARN_EBUSY;
  int first = ZARN_OK;
  for (Crowd3dGroup& g : c->groups) {
    // The kind is tested at every step because removing the last member resets the group under the
    // loop.
    for (uint32_t i = 0; i < CROWD3D_MEMBERS && g.kind != -1; ++i) {
      const uint32_t h = g.members[i].handle;
      if (h == SCENE_HANDLE_NONE || (h & 0xFFu) != (section & 0xFFu)) continue;
      WorldObject* o = resolve(c, h);
      // A member whose object is gone still leaves: its slot is freed all the same.
      if (!o && first == ZARN_OK) first = ZARN_ENODATA;
      remove_slot(&g, i, o);
    }
  }
  return latch(c, first);
}

int crowd3d_clear(Crowd3d* c) {
  if (!c) return ZARN_EINVAL;
  if (c->state != 0) return ZARN_EBUSY;
  if (c->error) return c->error;
  groups_reset(c);
  return ZARN_OK;
}

void crowd3d_free(Crowd3d** slot) {
  if (!slot || !*slot) return;
  groups_reset(*slot);
  free(*slot);
  *slot = nullptr;
}

// Empties the crowd but keeps its memory and world, so it can be filled again. The error is read
// before it is cleared.
int crowd3d_destroy(Crowd3d* c) {
  if (!c) return ZARN_EINVAL;
  const int rc = c->error;
  groups_reset(c);
  restore_clear(c);
  c->error = 0;
  c->state = 0;
  return rc;
}

int crowd3d_snapshot_write(Crowd3d* c, SnapshotStream* stream) {
  if (!c || !stream) return ZARN_EINVAL;
  if (c->state != 0) return ZARN_EBUSY;
  if (c->error) return c->error;
  for (const Crowd3dGroup& g : c->groups) {
    uint8_t kind[4];
    // Written for free groups too, so the reader stays in step: a free group takes 4 bytes, one in
    // use 4 + 268 = 272.
    store_le32(kind, (uint32_t)g.kind);
    int rc = put(stream, kind, 4);
    if (rc != ZARN_OK) return rc;
    if (g.kind == -1) continue;
    if (g.count > (int64_t)CROWD3D_MEMBERS || g.count < 0 || !template_current(c, &g)) return ZARN_ENODATA;
    uint8_t r[CROWD3D_RECORD_BYTES];
    store_le32(r, (uint32_t)g.count);
    store_le32(r + 4, g.template_handle);
    store_le32(r + 8, (uint32_t)g.kind);
    for (uint32_t i = 0; i < CROWD3D_MEMBERS; ++i) {
      store_le32(r + 12 + 8 * i, g.members[i].handle);
      store_le32(r + 16 + 8 * i, g.members[i].phase);
    }
    if ((rc = put(stream, r, sizeof r)) != ZARN_OK) return rc;
  }
  return ZARN_OK;
}

int crowd3d_snapshot_read(Crowd3d* c, SnapshotStream* stream) {
  if (!c || !stream) return ZARN_EINVAL;
  if (c->state != 0) return ZARN_EBUSY;
  if (c->error) return c->error;
  groups_reset(c);
  restore_clear(c);
  // After a failure below the state stays 1, so the crowd remains busy until destroy or discard
  // resets it.
  c->state = 1;
  for (uint32_t i = 0; i < CROWD3D_GROUPS; ++i) {
    uint8_t b[4];
    int rc = get(stream, b, 4);
    if (rc != ZARN_OK) return latch(c, rc);
    const int32_t kind = (int32_t)load_le32(b);
    if (kind == -1) continue;
    if (kind < 0 || kind > (int32_t)CROWD3D_KIND_MAX) return latch(c, ZARN_EINVAL);
    if ((rc = get(stream, c->restore_records[i], CROWD3D_RECORD_BYTES)) != ZARN_OK) return latch(c, rc);
    if ((rc = record_check(c->restore_records[i], kind)) != ZARN_OK) return latch(c, rc);
    c->restore_kinds[i] = kind;
  }
  c->state = 2;
  return ZARN_OK;
}

int crowd3d_snapshot_resolve(Crowd3d* c) {
  if (!c) return ZARN_EINVAL;
  // Tested before the state, so that after a failed read the caller gets the read's own error and
  // not ZARN_EINVAL.
  if (c->error) return c->error;
  if (c->state != 2) return ZARN_EINVAL;
  c->state = 3;
  int rc = ZARN_OK;
  for (uint32_t i = 0; i < CROWD3D_GROUPS && rc == ZARN_OK; ++i)
    if (c->restore_kinds[i] != -1) rc = resolve_group(c, &c->groups[i], c->restore_kinds[i], c->restore_records[i]);
  restore_clear(c);
  c->state = 0;
  return latch(c, rc);
}

// The latched error goes out in the step result; the return value tells only whether the arguments
// were valid.
int crowd3d_snapshot_discard(Crowd3d* c, StepResult* out) {
  if (!c || !out) return ZARN_EINVAL;
  step_result_clear(out);
  out->error = c->error;
  groups_reset(c);
  restore_clear(c);
  c->error = 0;
  c->state = 0;
  out->done = 1;
  return ZARN_OK;
}

bool crowd3d_busy(const Crowd3d* c) { return c && c->state != 0; }
