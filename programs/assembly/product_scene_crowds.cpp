// The effect groups and the 2D and 3D crowds of a gameplay in the product: the game tick's
// updates, the course reset's clears, the script natives that define and attach effect
// groups, and the course close's release of the 2D crowd's members and destroy of the 3D
// crowd and the groups.
#include "game/course/gameplay_loader.h"
#include "game/loop/course_reset.h"
#include "game/loop/race_session.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "scene/frame/crowd2d.h"
#include "scene/frame/crowd3d.h"
#include "scene/frame/effect_groups.h"
#include "script/natives/script_world_natives.h"
#include "script/vm/script_instance.h"

namespace {

EffectGroups* groups_of(const GameplayContext* g) { return g ? static_cast<EffectGroups*>(g->effect_groups) : nullptr; }
Crowd2d* crowd_of(const GameplayContext* g) { return g ? static_cast<Crowd2d*>(g->crowd2d) : nullptr; }
Crowd3d* crowd3d_of(const GameplayContext* g) { return g ? static_cast<Crowd3d*>(g->crowd3d) : nullptr; }
GameplayContext* loader_context(GameplayLoader* l) { return l ? l->load.link.context : nullptr; }

// ---- the game tick ----

// The crowd's texture clock is the gameplay's frame count.
int tick_crowd2d(void*, GameplayContext* g) {
  Crowd2d* c = crowd_of(g);
  return c ? crowd2d_update(c, g->frame_counter) : ZARN_ENODATA;
}

int tick_crowd3d(void*, GameplayContext* g) {
  Crowd3d* c = crowd3d_of(g);
  return c ? crowd3d_update(c) : ZARN_ENODATA;
}

// A course without effect groups has nothing to step.
int tick_effect_groups(void*, GameplayContext* g) {
  if (!g) return ZARN_EINVAL;
  EffectGroups* s = groups_of(g);
  return s ? effect_groups_update(s, g->module) : ZARN_OK;
}

// ---- the course reset ----

int scene_reset(void*, GameplayContext* g, uint32_t which) {
  if (!g) return ZARN_EINVAL;
  switch (which) {
    case COURSE_RESET_CROWD2D: return crowd_of(g) ? crowd2d_reset(crowd_of(g)) : ZARN_ENODATA;
    case COURSE_RESET_EFFECT_GROUPS: return groups_of(g) ? effect_groups_clear(groups_of(g)) : ZARN_ENODATA;
    case COURSE_RESET_CROWD3D: return crowd3d_of(g) ? crowd3d_clear(crowd3d_of(g)) : ZARN_ENODATA;
    default: return ZARN_EINVAL;
  }
}

// ---- the script natives ----

EffectGroups* instance_groups(const ScriptInstance* in) {
  return in && in->owner ? static_cast<EffectGroups*>(in->owner->effects) : nullptr;
}

int group_start(void*, ScriptInstance* in, uint32_t group, const uint32_t* description, uint32_t value) {
  if (!description) return ZARN_EINVAL;
  uint32_t block[EFFECT_GROUP_BLOCK_WORDS];
  for (uint32_t i = 0; i < EFFECT_GROUP_DESCRIPTION_WORDS; ++i) block[i] = description[i];
  block[54] = group;
  block[55] = value;
  block[56] = 0;
  return effect_groups_script_define(instance_groups(in), block);
}

// The native's words: the group, the handle (-1 none) and the detach flag.
int group_attach(void*, ScriptInstance* in, uint32_t group, uint32_t handle, uint32_t detach) {
  return effect_groups_script_attach(instance_groups(in), nullptr, (int32_t)group, handle, detach);
}

// ---- the course close ----

int release_actors(void*, GameplayLoader* l, GameplayCall, uint32_t, StepResult* out) {
  GameplayContext* g = loader_context(l);
  if (!g || !out) return ZARN_EINVAL;
  Crowd2d* c = crowd_of(g);
  const int rc = c ? crowd2d_release_actors(c) : ZARN_OK;
  if (rc == ZARN_OK) out->done = 1;
  return rc;
}

int groups_destroy(void*, GameplayLoader* l, GameplayCall, uint32_t, StepResult* out) {
  GameplayContext* g = loader_context(l);
  if (!g || !out) return ZARN_EINVAL;
  EffectGroups* s = groups_of(g);
  const int rc = s ? effect_groups_destroy(s) : ZARN_OK;
  out->done = 1;
  return rc;
}

// The latched error comes back once; the groups are reset whatever it is.
int crowd3d_destroy_entry(void*, GameplayLoader* l, GameplayCall, uint32_t, StepResult* out) {
  GameplayContext* g = loader_context(l);
  if (!g || !out) return ZARN_EINVAL;
  Crowd3d* c = crowd3d_of(g);
  const int rc = c ? crowd3d_destroy(c) : ZARN_OK;
  out->done = 1;
  return rc;
}

// A restore of a crowd's members or of the groups is under way.
uintptr_t crowds_updating(void*, GameplayLoader* l, GameplayWord) {
  const GameplayContext* g = loader_context(l);
  const Crowd2d* c = crowd_of(g);
  return (c && c->busy) || crowd3d_busy(crowd3d_of(g)) || effect_groups_busy(groups_of(g)) ? 1 : 0;
}

uintptr_t crowd_actors_bound(void*, GameplayLoader* l, GameplayWord) {
  return crowd2d_holds_members(crowd_of(loader_context(l))) ? 1 : 0;
}

}  // namespace

void product_scene_crowds_install(ProductState* p) {
  p->gameplay_ops.crowd2d_update = tick_crowd2d;
  p->gameplay_ops.crowd3d_update = tick_crowd3d;
  p->gameplay_ops.effect_groups_update = tick_effect_groups;
  p->course_reset.scene_reset = scene_reset;
  p->script_world.effect_group_start = group_start;
  p->script_world.effect_group_attach = group_attach;
}

void product_scene_crowds_load_fill(GameplayLoadOps* o) {
  o->crowd2d_release_actors = release_actors;
  o->effect_groups_destroy = groups_destroy;
  o->crowd3d_destroy = crowd3d_destroy_entry;
  o->word_crowds_updating = crowds_updating;
  o->word_crowd_actors_bound = crowd_actors_bound;
}
