// The scene side of a gameplay's load and stop in the product: the course load's region
// bind, actor placement list and 2D crowd, their closes in the module retire; the actor
// world the gameplay load opens over the effect buckets, binds to the course script and
// quiesces in the retire; the camera view set made over the views the menu skin's view-set
// open opened, let go by the stop's camera close before the load's close takes the views
// down (or by the retire's view-set close when there is no skin); the scene frame's sound
// stages cancelled by the stop's scene close and finished by its release.
#include <stdlib.h>

#include "game/actors/actor.h"
#include "game/actors/actor_placements.h"
#include "game/actors/world_object.h"
#include "game/course/course_checks.h"
#include "game/course/course_ops.h"
#include "game/course/gameplay_loader.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_module.h"
#include "game/loop/gameplay_module_neighbours.h"
#include "game/loop/race_session.h"
#include "game/world/gameplay_views.h"
#include "game/world/world_holder.h"
#include "files/boot/boot_neighbours.h"
#include "host/common/status.h"
#include "host/services/host_context.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "scene/camera/camera_view.h"
#include "scene/camera/camera_view_set.h"
#include "scene/effects/effect_buckets.h"
#include "scene/effects/scene_state.h"
#include "scene/frame/crowd2d.h"
#include "scene/frame/scene_frame.h"
#include "script/vm/script_instance.h"

namespace {

GameplayContext* loader_context(CourseLoader* l) { return l ? l->link.context : nullptr; }
GameplayContext* retire_context(GameplayLoader* l) { return l ? l->load.link.context : nullptr; }

// The holder a course-side record counts itself on: open, bound by the region bind and not
// closing.
WorldHolder* ready_holder(const GameplayContext* g) {
  WorldHolder* h = g ? g->course_slots.world : nullptr;
  return h && h->open && h->bound && !h->closing ? h : nullptr;
}

// ---- the actor placement list (course-load state 13) ----
//
// No gameplay record holds the list the course's sections fill: the product keeps one per
// gameplay until the module retire closes it.

struct PlacementStore {
  const GameplayContext* gameplay;
  ActorPlacementList* list;
};

PlacementStore g_placements[4];

PlacementStore* placement_of(const GameplayContext* g) {
  for (PlacementStore& s : g_placements)
    if (g && s.gameplay == g) return &s;
  return nullptr;
}

int actor_list_open(void*, CourseLoader* l) {
  GameplayContext* g = loader_context(l);
  if (!g || !g->course_slots.open) return ZARN_EINVAL;
  if (placement_of(g)) return ZARN_EBUSY;
  PlacementStore* s = nullptr;
  for (PlacementStore& free_slot : g_placements)
    if (!free_slot.gameplay) {
      s = &free_slot;
      break;
    }
  if (!s) return ZARN_ENOSPC;
  ActorPlacementList* list = static_cast<ActorPlacementList*>(calloc(1, sizeof(ActorPlacementList)));
  if (!list) return ZARN_ENOMEM;
  s->gameplay = g;
  s->list = list;
  return ZARN_OK;
}

// 16 while the holder still holds its course or a section's placements are on the list.
int actor_list_close(void*, GameplayLoader* l, GameplayCall, uint32_t, StepResult* out) {
  GameplayContext* g = retire_context(l);
  if (!g || !out) return ZARN_EINVAL;
  PlacementStore* s = placement_of(g);
  if (s) {
    const WorldHolder* h = g->course_slots.world;
    if ((h && h->course) || s->list->head || s->list->count) return ZARN_EBUSY;
    free(s->list);
    *s = PlacementStore{};
  }
  out->done = 1;
  return ZARN_OK;
}

// ---- the region bind (course-load state 15) ----

// The holder subscribes to the course's region table. The product's player-world record
// keeps no region value of its own, so the holder's own cell takes it.
int region_bind(void*, CourseLoader* l) {
  GameplayContext* g = loader_context(l);
  if (!g || !l->region_record) return ZARN_EINVAL;
  WorldHolder* h = g->course_slots.world;
  if (!h || h != l->world_holder) return ZARN_EINVAL;
  return world_holder_bind(h, static_cast<RegionTable*>(l->region_record));
}

// ---- the 2D crowd (course-load state 17) ----

// The crowd is counted on the holder's effects counter from its allocation: an init that
// fails leaves it in its slot for the retire's close, which undoes what the init did.
int crowd2d_create(void*, CourseLoader* l) {
  GameplayContext* g = loader_context(l);
  if (!g || !g->module) return ZARN_EINVAL;
  WorldHolder* h = ready_holder(g);
  if (!h) return ZARN_EINVAL;
  if (g->crowd2d || l->link.retiring) return ZARN_EBUSY;
  ModuleServices* s = course_module_services(g);
  // The file service's load flags are the module's read priority.
  if (!s || !s->draw_context || !s->file_service || !s->read_priority || !s->sound) return ZARN_ENODATA;
  Crowd2d* c = static_cast<Crowd2d*>(calloc(1, sizeof(Crowd2d)));
  if (!c) return ZARN_ENOMEM;
  if (int rc = world_holder_borrow(h, WORLD_BORROW_EFFECTS)) {
    free(c);
    return rc;
  }
  g->crowd2d = c;
  return crowd2d_init(c, s->draw_context, s->file_service, *s->read_priority, g->module, s->sound, &g->module->random);
}

// Resumable: a crowd still busy (a restore, or a queued draw on its frames) answers its 16
// and is asked again; once destroyed it is freed and its count given back.
int crowd2d_close(void*, GameplayLoader* l, GameplayCall, uint32_t, StepResult* out) {
  GameplayContext* g = retire_context(l);
  if (!g || !out) return ZARN_EINVAL;
  Crowd2d* c = static_cast<Crowd2d*>(g->crowd2d);
  if (c) {
    const ModuleServices* s = course_module_services(g);
    if (int rc = crowd2d_destroy(c, s && s->read_priority ? *s->read_priority : 0)) return rc;
    free(c);
    g->crowd2d = nullptr;
    WorldHolder* h = g->course_slots.world;
    if (h) out->error2 = world_holder_return(h, WORLD_BORROW_EFFECTS);
  }
  out->done = 1;
  return ZARN_OK;
}

// ---- the actor world (the gameplay load's effect buckets) ----
//
// The course's actors: their registry, delegate of effect buckets 1 and 8, the world objects
// they borrow and the course script they serve. Neither the race session nor the module
// keeps the object set's owner or a class counter block, so the record holds its own; it is
// kept per gameplay by the product and counted on the holder's actors counter.

struct ActorWorld {
  const GameplayContext* gameplay;
  WorldHolder* holder;
  ActorRegistry registry;
  ActorRegistryContext context;
  ActorCounterBlock counters;
  WorldObjectSetOwner objects_owner;
  WorldObjectSet objects;
  ScriptInstance* script;  // borrowed
  const void* sim_course;  // the course the simulation steps this registry for
  uint32_t objects_open;
  uint32_t registry_open;
  uint32_t attached;
  int32_t first_error;
  int32_t second_error;
};

ActorWorld* g_actor_worlds[4];

ActorWorld** actor_world_slot(const GameplayContext* g) {
  for (ActorWorld*& w : g_actor_worlds)
    if (g && w && w->gameplay == g) return &w;
  return nullptr;
}
ActorWorld* actor_world_of(const GameplayContext* g) {
  ActorWorld** slot = actor_world_slot(g);
  return slot ? *slot : nullptr;
}

void keep_first(int32_t* word, int32_t error) {
  if (error != 0 && *word == 0) *word = error;
}

// The record stays in its slot whatever step fails: the quiesce undoes what the flags show.
int actor_world_open(GameplayContext* g) {
  if (!g || !g->module || !g->session_link) return ZARN_EINVAL;
  WorldHolder* h = g->course_slots.world;
  if (!h) return ZARN_EINVAL;
  if (!h->open || h->closing) return ZARN_EBUSY;
  if (*world_holder_counter(h, WORLD_BORROW_ACTORS) == UINT32_MAX) return ZARN_EOVERFLOW;
  if (actor_world_of(g)) return ZARN_EBUSY;
  EffectBuckets* buckets = effect_buckets_of(g);
  if (!buckets) return ZARN_ENODATA;
  ActorWorld** slot = nullptr;
  for (ActorWorld*& w : g_actor_worlds)
    if (!w) {
      slot = &w;
      break;
    }
  if (!slot) return ZARN_ENOSPC;
  ActorWorld* w = static_cast<ActorWorld*>(calloc(1, sizeof(ActorWorld)));
  if (!w) return ZARN_ENOMEM;
  if (int rc = world_holder_borrow(h, WORLD_BORROW_ACTORS)) {
    free(w);
    return rc;
  }
  w->gameplay = g;
  w->holder = h;
  *slot = w;
  if (int rc = world_object_set_bind(&w->objects, &w->objects_owner)) return rc;
  w->objects_open = 1;
  w->context = ActorRegistryContext{g->module->host ? g->module->host->actor : nullptr, h, g->module, g->module};
  if (int rc = actor_registry_open(&w->registry, &w->context)) return rc;
  w->registry_open = 1;
  if (int rc = actor_registry_counters_attach(&w->registry, &w->counters)) return rc;
  if (int rc = actor_registry_effects_attach(&w->registry, buckets)) return rc;
  w->attached = 1;
  // The simulation steps the registry of the gameplay's course once there is one.
  if (g->course) {
    if (int rc = product_world_actors_bind(g->course, &w->registry)) return rc;
    w->sim_course = g->course;
  }
  return ZARN_OK;
}

int effect_buckets_open(void*, GameplayLoader* l, GameplayCall, uint32_t, StepResult* out) {
  if (!out) return ZARN_EINVAL;
  const int rc = actor_world_open(retire_context(l));
  out->done = rc == ZARN_OK ? 1u : 0u;
  return rc;
}

int effect_buckets_attach(void*, GameplayLoader* l, GameplayCall, uint32_t, StepResult* out) {
  GameplayContext* g = retire_context(l);
  if (!g || !out) return ZARN_EINVAL;
  ActorWorld* w = actor_world_of(g);
  if (!w) return ZARN_EINVAL;
  if (!w->attached || w->script || w->holder != g->course_slots.world) return ZARN_EBUSY;
  ScriptInstance* in = static_cast<ScriptInstance*>(g->course_slots.script);
  if (int rc = script_instance_borrow(in)) return rc;
  w->script = in;
  out->done = 1;
  return ZARN_OK;
}

// Resumable: "not yet" (16, or the registry's own wait) until the registry's buckets are
// quiet; then everything the open took is given back in the reverse order.
int effect_buckets_quiesce(void*, GameplayLoader* l, GameplayCall, uint32_t, StepResult* out) {
  GameplayContext* g = retire_context(l);
  if (!g || !out) return ZARN_EINVAL;
  ActorWorld** slot = actor_world_slot(g);
  if (!slot) {
    out->done = 1;
    return ZARN_OK;
  }
  ActorWorld* w = *slot;
  if (w->objects_owner.busy || w->objects_owner.world_busy) return ZARN_EBUSY;
  if (w->registry_open) {
    ActorRegistry* r = &w->registry;
    if (r->step_running || r->stepping_owner) return ZARN_EBUSY;
    StepResult q;
    const int rc = actor_registry_quiesce(r, &q);
    keep_first(&w->first_error, q.error);
    keep_first(&w->second_error, q.error2);
    // The retire waits only on 16: a registry still retiring its actors answers that.
    if (!q.done) return rc == ZARN_OK || rc == ZARN_EAGAIN ? ZARN_EBUSY : rc;
    // The close detaches the registry from the buckets.
    if (int close = actor_registry_close(r)) return close;
    w->registry_open = 0;
    w->attached = 0;
  }
  if (w->sim_course) {
    product_world_actors_bind(nullptr, nullptr);
    w->sim_course = nullptr;
  }
  if (w->script) {
    keep_first(&w->second_error, script_instance_return(w->script));
    w->script = nullptr;
  }
  if (w->objects_open) {
    if (int rc = world_object_set_release(&w->objects)) return rc;
    w->objects_open = 0;
  }
  keep_first(&w->second_error, world_holder_return(w->holder, WORLD_BORROW_ACTORS));
  out->done = 1;
  out->error = w->first_error;
  out->error2 = w->second_error;
  free(w);
  *slot = nullptr;
  return ZARN_OK;
}

// 0 none, 1 holding no script, 2 this course's script, 3 another's.
uintptr_t word_buckets(void*, GameplayLoader* l, GameplayWord) {
  const GameplayContext* g = retire_context(l);
  const ActorWorld* w = actor_world_of(g);
  if (!w) return 0;
  if (!w->script) return 1;
  return w->script == g->course_slots.script ? 2 : 3;
}

// ---- the camera view set ----

// The view-set open's layout, once every view is open: the views become the gameplay's
// camera view set over the whole target of the module's renderer.
int views_layout(void* context, GameplayViews* v) {
  GameplayContext* g = static_cast<GameplayContext*>(context);
  if (!g || !v || !v->set) return ZARN_EINVAL;
  ModuleServices* s = course_module_services(g);
  if (!s || !s->renderer) return ZARN_ENODATA;
  CameraView* views[GAMEPLAY_VIEWS_MAX] = {};
  const uint32_t count = v->set->count;
  for (uint32_t i = 0; i < count && i < GAMEPLAY_VIEWS_MAX; ++i) views[i] = static_cast<CameraView*>(v->views[i]);
  return camera_view_set_create(g, s->renderer, views, count);
}

int view_set_close(void*, GameplayLoader* l, GameplayCall, uint32_t, StepResult* out) {
  GameplayContext* g = retire_context(l);
  if (!g || !out) return ZARN_EINVAL;
  if (int rc = camera_view_set_release(g)) return rc;
  out->done = 1;
  return ZARN_OK;
}

// ---- the gameplay stop's scene actions ----

int (*g_stop_base)(void* context, GameplayModule* module, GameplayStopOp op, StepResult* out) = nullptr;

// The scene frame's record of the gameplay, with the module's sound system.
bool frame_race(GameplayContext* g, SceneFrameRace* race) {
  *race = SceneFrameRace{};
  SceneGameplayState* st = scene_state_of(g);
  if (!st) return false;
  race->state = &st->frame;
  race->gameplay = g;
  ModuleServices* s = course_module_services(g);
  race->sound = s ? s->sound : nullptr;
  race->renderer = s ? s->renderer : nullptr;
  return true;
}

int stop_op(void* context, GameplayModule* gm, GameplayStopOp op, StepResult* out) {
  if (!product_gameplay_scene_stop_op_ours(op)) return g_stop_base(context, gm, op, out);
  if (!gm || !out) return ZARN_EINVAL;
  step_result_clear(out);
  GameplayContext* g = &gm->context;
  if (op == GAMEPLAY_STOP_CAMERAS_CLOSE) {
    if (int rc = camera_view_set_release(g)) return rc;
    out->done = 1;
    return ZARN_OK;
  }
  // A gameplay whose scene record is gone (or was never made) has no sound stage to end.
  SceneFrameRace race;
  if (!frame_race(g, &race)) {
    out->done = 1;
    return ZARN_OK;
  }
  return op == GAMEPLAY_STOP_SCENE_CLOSE ? scene_sound_retire(&race, out) : scene_sound_retire_finish(&race, out);
}

}  // namespace

WorldObjectSet* product_world_objects(const GameplayContext* g) {
  ActorWorld* w = actor_world_of(g);
  return w != nullptr && w->objects_open ? &w->objects : nullptr;
}

int product_gameplay_scene_stop_op_ours(uint32_t op) {
  return op == GAMEPLAY_STOP_SCENE_CLOSE || op == GAMEPLAY_STOP_SCENE_RELEASE || op == GAMEPLAY_STOP_CAMERAS_CLOSE;
}

void product_gameplay_scene_install(ProductState* p) {
  p->course.actor_list_open = actor_list_open;
  p->course.region_bind = region_bind;
  p->course.crowd2d_create = crowd2d_create;
  if (p->gameplay_module.stop_op != stop_op) g_stop_base = p->gameplay_module.stop_op;
  p->gameplay_module.stop_op = stop_op;
}

void product_gameplay_scene_load_fill(GameplayLoadOps* o) {
  o->effect_buckets_open = effect_buckets_open;
  o->effect_buckets_attach = effect_buckets_attach;
  o->effect_buckets_quiesce = effect_buckets_quiesce;
  o->word_buckets = word_buckets;
  o->actor_list_close = actor_list_close;
  o->crowd2d_close = crowd2d_close;
  o->view_set_close = view_set_close;
}

void product_gameplay_scene_views_fill(GameplayViewOps* o) { o->layout = views_layout; }
