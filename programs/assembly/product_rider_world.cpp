// The riders' view of the world: the nearby cache's terrain patches and world objects, the
// contacts' world data blocks and their delivery to the course script, and the session
// watchers' reach into the game data, the gameplay, the course world's objects and the
// script handlers. Objects are kept by the course world's handles (row | slot << 8).
#include <stddef.h>

#include "files/gamedata/game_data.h"
#include "game/actors/actor.h"
#include "game/actors/lifetime_token.h"
#include "game/actors/script_actor_neighbours.h"
#include "game/actors/world_object.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/rider/contact/rider_contact.h"
#include "game/rider/contact/rider_world.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/control/rider_race_links.h"
#include "game/rider/physics/ground_common.h"
#include "game/rider/record/rider_attributes.h"
#include "game/rider/record/rider_record.h"
#include "game/rider/record/rider_utils.h"
#include "game/rider/watch/watch_ops.h"
#include "game/world/course_world.h"
#include "game/world/course_world_objects.h"
#include "game/world/script_modules.h"
#include "game/world/types/world_types.h"
#include "game/world/world_data_block.h"
#include "gfx/model/model_pose.h"
#include "gfx/world/terrain_patch.h"
#include "gfx/world/world_lights.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "script/vm/script_contact.h"
#include "script/vm/script_instance.h"

namespace {

// ---- terrain patches ------------------------------------------------------------------------

// The octree's patch list links the patches by their embedded link.
TerrainPatch* patch_of(const void* link) {
  return link ? reinterpret_cast<TerrainPatch*>(static_cast<char*>(const_cast<void*>(link)) -
                                                offsetof(TerrainPatch, link))
              : nullptr;
}

int patch_box(void*, const void* patch, float box[8]) {
  if (!patch || !box) return ZARN_EINVAL;
  const TerrainPatch* p = patch_of(patch);
  for (int i = 0; i < 3; ++i) {
    box[i] = p->box_min[i];
    box[4 + i] = p->box_max[i];
  }
  box[3] = box[7] = 1.0f;
  return ZARN_OK;
}

// The patch answers 1 for a hold taken; a retired patch or a full count refuses.
int patch_retain(void*, void* patch) {
  if (!patch) return ZARN_EINVAL;
  return terrain_patch_retain(patch_of(patch)) == 1 ? ZARN_OK : ZARN_EBUSY;
}

// The release clears the slot it is handed; the cache keeps its own copy.
void patch_release(void*, void* patch) {
  TerrainPatch* slot = patch_of(patch);
  terrain_patch_release(&slot);
}

// ---- world parts ----------------------------------------------------------------------------

// The octree's part list holds the volumes, markers, chains, carried splines and lights of
// several owners, each counted its own way and none with a lifetime token of its own; they
// leave the list only through their owners' releases. A cache's hold on a part is one
// reference on the token of the world's parts, which lives as long as the program: taking
// or giving one back never reads the part, which may have left meanwhile.
LifetimeToken* g_parts_token = nullptr;

LifetimeToken* part_token(void*, const void* part) { return part ? g_parts_token : nullptr; }

// The rider is lit at its reference bone's world position by the strongest of the light
// parts that reach it, each a directional light toward it of its colour times its value
// there, as the world's objects are; a light of the constant mode is a region's base light
// and adds nothing here. The set is rebuilt whole: no lights leaves it empty.
int light_from_parts(void*, void* const* parts, uint32_t count, const void* bone, void* lighting) {
  if (!bone || !lighting || (count && !parts)) return ZARN_EINVAL;
  RiderLightSet* set = static_cast<RiderLightSet*>(lighting);
  light_set_clear(set);
  const float* at = static_cast<const ModelPose*>(bone)->position;
  const WorldLightEntry* picked[8];
  const uint32_t n = world_lights_strongest(reinterpret_cast<OctreeLink* const*>(parts), count, at, picked, 8);
  for (uint32_t i = 0; i < n && set->count < (int32_t)RIDER_LIGHTS; ++i) {
    float colour[4] = {0.0f, 0.0f, 0.0f, 1.0f}, direction[3];
    if (!world_light_toward(picked[i], at, direction, colour)) continue;
    const int rc = light_set_add(set, colour, direction);
    if (rc != ZARN_OK) return rc;
  }
  return ZARN_OK;
}

// ---- world objects --------------------------------------------------------------------------

CourseWorld* current_course_world() {
  const GameModule* module = game_module_current_get();
  const GameplayContext* gameplay = module ? module->gameplay_context : nullptr;
  return gameplay ? static_cast<CourseWorld*>(gameplay->course) : nullptr;
}

uint32_t handle_in(CourseWorld* world, const WorldObject* object) {
  uint32_t handle = 0xFFFFFFFFu;
  course_world_object_handle(world, object, &handle);
  return handle;
}

// The table the riders pass is their gameplay's course world.
int object_resolves(void*, const void* table, const WorldObject* object) {
  CourseWorld* world = static_cast<CourseWorld*>(const_cast<void*>(table));
  uint32_t handle = 0;
  if (course_world_object_handle(world, object, &handle) != ZARN_OK) return 0;
  return course_world_object_get(world, handle) == object ? 1 : 0;
}

uint32_t object_handle(void*, const WorldObject* object) { return handle_in(current_course_world(), object); }

// ---- world data blocks ----------------------------------------------------------------------

uint32_t entry_size_of(int16_t type) {
  switch (type) {
    case WORLD_BLOCK_MESHES: return sizeof(WorldMeshEntry);
    case WORLD_BLOCK_VOLUMES: return sizeof(VolumeOctree);
    default: return 1;  // region 2 is bytes
  }
}

int block_table(void*, const void* block, ContactDataTable* out) {
  if (out) *out = ContactDataTable{};
  if (!block || !out) return ZARN_EINVAL;
  const WorldDataTable* t = world_data_block_table_get(static_cast<const WorldDataBlock*>(block));
  if (!t) return ZARN_ENODATA;
  if (t->type < 0 || t->count > UINT32_MAX) return ZARN_EOVERFLOW;
  out->type = (uint32_t)t->type;
  out->count = (uint32_t)t->count;
  out->entries = t->entries;
  out->entry_size = entry_size_of(t->type);
  return ZARN_OK;
}

int block_retain(void*, void* block) {
  if (!block) return ZARN_EINVAL;
  return world_data_block_retain(static_cast<WorldDataBlock*>(block));
}

void block_release(void*, void* block) { world_data_block_release(static_cast<WorldDataBlock*>(block)); }

int block_loaded(void*, const void* block) {
  return block && world_data_block_table_get(static_cast<const WorldDataBlock*>(block)) ? 1 : 0;
}

// ---- contact delivery -----------------------------------------------------------------------

// The rider's place in its session, -1 outside one.
int32_t session_index(const Rider* rider) {
  const RaceSession* s = rider->links.race_session;
  if (!s) return -1;
  for (int32_t i = 0; i < (int32_t)RACE_MAX_RIDERS; ++i)
    if (s->riders[i] == rider) return i;
  return -1;
}

ScriptContactRider contact_rider(const Rider* rider, int32_t index) {
  return {(uint32_t)index, rider->embedded.kind == (int32_t)RIDER_KIND_HUMAN ? 1u : 0u,
          rider->ground.disqualified ? 1u : 0u};
}

// The VM's delivery wants the rider's index and flags and the touched object with its
// world handle; the contact it keeps for the natives is the rider's contact record. An
// object with an actor goes to the actor instead, so there is no script object state.
int script_deliver(void*, void* instance, void* gameplay, Rider* rider, RiderContact* record, void*) {
  if (!instance || !gameplay || !rider || !record || !record->hit.object) return ZARN_EINVAL;
  const int32_t index = session_index(rider);
  if (index < 0) return ZARN_ENODATA;
  const ScriptContactRider who = contact_rider(rider, index);
  CourseWorld* world = static_cast<CourseWorld*>(static_cast<GameplayContext*>(gameplay)->course);
  ScriptRiderContact touched = {record->hit.object, handle_in(world, record->hit.object)};
  return script_contact_deliver(static_cast<ScriptInstance*>(instance), &who, &touched, record, gameplay, nullptr);
}

// An object's actor takes the contact by its kind through the VM's filter: a chain or a
// payload kind takes it as it is, a strip counts it, kinds 5 and 6 hand it to their own
// script instance (the actor's cooldown then holds the next one back). The props of kinds
// 2 and 3 keep no script part of their own: they take the contact and pass nothing on.
int actor_deliver(void*, Actor* actor, Rider* rider, RiderContact* record, void*) {
  if (!actor || !rider || !record || !record->hit.object) return ZARN_EINVAL;
  if (actor->kind == 2 || actor->kind == 3) return actor->bound ? ZARN_OK : ZARN_EINVAL;
  const int32_t index = session_index(rider);
  if (index < 0) return ZARN_ENODATA;
  ScriptContactObject object;
  ScriptContactRecord script;
  int32_t* cooldown = nullptr;
  int rc = product_actor_contact_object(actor, &object, &script, &cooldown);
  if (rc != ZARN_OK) return rc;
  const ScriptContactRider who = contact_rider(rider, index);
  const RaceSession* session = rider->links.race_session;
  CourseWorld* world = session && session->context ? static_cast<CourseWorld*>(session->context->course) : nullptr;
  ScriptRiderContact touched = {record->hit.object, handle_in(world, record->hit.object)};
  rc = script_contact_object_deliver(&object, &who, &touched, record);
  if (cooldown) *cooldown = script.cooldown;
  return rc;
}

// ---- the session watchers -------------------------------------------------------------------

GameDataService* game_data_of(const GameplayContext* gameplay) {
  const GameModule* m = gameplay ? gameplay->module : nullptr;
  return m && m->links ? m->links->services.game_data : nullptr;
}

int has_section(void*, const RiderStepContext* step, uint32_t section, int* out) {
  if (out) *out = 0;
  if (!step || !out) return ZARN_EINVAL;
  GameDataService* data = game_data_of(step->context);
  if (!data) return ZARN_ENODATA;
  int32_t present = 0;
  const int rc = game_data_has_section(data, section, &present);
  *out = present ? 1 : 0;
  return rc;
}

// The gameplay's game state is its race session's state kind (4 the countdown).
int game_state(void*, GameplayContext* gameplay, uint32_t* out) {
  if (out) *out = 0;
  if (!gameplay || !out) return ZARN_EINVAL;
  if (!gameplay->session.initialised) return ZARN_ENODATA;
  *out = gameplay->session.phase;
  return ZARN_OK;
}

void* sound_system(void*, Rider* rider) {
  RiderControl* c = rider ? rider_control_of(rider) : nullptr;
  void* sound = nullptr;
  if (c && rider_sound_system(c, &sound) != ZARN_OK) return nullptr;
  return sound;
}

// The relations read the profile and session state of the step context and the course
// class table of the event being played.
int relation_sources(void*, RaceSession* session, const RiderStepContext* step, RiderRelationSources* out) {
  if (out) *out = RiderRelationSources{};
  if (!session || !step || !out) return ZARN_EINVAL;
  const GameModule* module = step->context ? step->context->module : nullptr;
  const EventMode* mode = module ? module->event_mode : nullptr;
  if (!step->profile || !step->session_state || !mode) return ZARN_ENODATA;
  static_assert(sizeof mode->events.course_class[0] == sizeof(int32_t), "class words");
  out->profile = static_cast<const ProfileState*>(step->profile);
  out->session = static_cast<const SessionState*>(step->session_state);
  out->course_index = (int32_t)mode->course_index;
  out->course_class = reinterpret_cast<const int32_t*>(mode->events.course_class);
  return ZARN_OK;
}

// The module's tuning values, as the session's gameplay gives its module.
const GameWatchSettings* watch_settings_of(const RaceSession* session) {
  const GameplayContext* gameplay = session ? session->context : nullptr;
  return gameplay && gameplay->module ? &gameplay->module->watch_settings : nullptr;
}

int pace_values(void*, RaceSession* session, float out[2]) {
  if (out) out[0] = out[1] = 0.0f;
  if (!session || !out) return ZARN_EINVAL;
  const GameWatchSettings* t = watch_settings_of(session);
  if (!t) return ZARN_ENODATA;
  out[0] = t->pace[0];
  out[1] = t->pace[1];
  return ZARN_OK;
}

int slope_settings(void*, RaceSession* session, float* blend, float* threshold_degrees) {
  if (blend) *blend = 0.0f;
  if (threshold_degrees) *threshold_degrees = 0.0f;
  if (!session || !blend || !threshold_degrees) return ZARN_EINVAL;
  const GameWatchSettings* t = watch_settings_of(session);
  if (!t) return ZARN_ENODATA;
  *blend = t->slope_blend;
  *threshold_degrees = t->slope_threshold;
  return ZARN_OK;
}

// Ids name the session's course world: the row byte picks the row (255 the shared one).
WorldObject* object_resolve(void*, RaceSession* session, uint32_t id) {
  const GameplayContext* gameplay = session ? session->context : nullptr;
  return gameplay ? course_world_object_get(static_cast<CourseWorld*>(gameplay->course), id) : nullptr;
}

uint32_t object_id(void*, const WorldObject* object) { return handle_in(current_course_world(), object); }

// The handlers an instance runs are those of its world's module set.
int handler_find(void*, void* script, const WorldObject* object, uint32_t kind, int32_t* out) {
  if (out) *out = -1;
  const ScriptInstance* instance = static_cast<const ScriptInstance*>(script);
  if (!instance || !object || !out) return ZARN_EINVAL;
  const CourseWorld* world = instance->owner ? static_cast<const CourseWorld*>(instance->owner->world) : nullptr;
  const WorldScriptModuleSet* set = world ? static_cast<const WorldScriptModuleSet*>(world->script_link) : nullptr;
  if (!set) return ZARN_ENODATA;
  return script_object_handler_find(set, object, kind, out);
}

// ---- the environment push ------------------------------------------------------------------

int push_of(void*, GameplayContext* gameplay, int32_t selection, const EnvironmentPush** out) {
  if (out) *out = nullptr;
  if (!gameplay || !out) return ZARN_EINVAL;
  if (selection < 0 || selection >= (int32_t)COURSE_ENVIRONMENT_SLOTS) return ZARN_ERANGE;
  const CourseEnvironment* e = gameplay->course_slots.environment;
  if (!e) return ZARN_ENODATA;
  if (!e->enabled) return ZARN_OK;
  *out = static_cast<const EnvironmentPush*>(e->pushes[selection]);
  return ZARN_OK;
}

// ---- the scripted actors --------------------------------------------------------------------

// Mode-2 push zones leave the computer riders alone.
int rider_push_exempt(void*, void* session, uint32_t index, int* exempt) {
  if (exempt) *exempt = 0;
  const RaceSession* s = static_cast<const RaceSession*>(session);
  if (!s || !exempt) return ZARN_EINVAL;
  if (index >= RACE_MAX_RIDERS) return ZARN_ERANGE;
  const Rider* r = s->riders[index];
  if (!r) return ZARN_ENODATA;
  *exempt = r->embedded.kind == (int32_t)RIDER_KIND_COMPUTER ? 1 : 0;
  return ZARN_OK;
}

}  // namespace

void product_rider_world_install(ProductState* p) {
  p->rider_world.patch_box = patch_box;
  p->rider_world.patch_retain = patch_retain;
  p->rider_world.patch_release = patch_release;
  if (!g_parts_token) g_parts_token = lifetime_token_create();
  p->rider_world.part_token = part_token;
  p->rider_world.light_from_parts = light_from_parts;
  p->rider_world.object_resolves = object_resolves;
  p->rider_world.object_handle = object_handle;
  p->rider_world.block_table = block_table;
  p->rider_world.block_retain = block_retain;
  p->rider_world.block_release = block_release;
  p->rider_world.block_loaded = block_loaded;
  p->rider_world.script_contact_deliver = script_deliver;
  p->rider_world.actor_contact_deliver = actor_deliver;
  rider_world_ops_install(&p->rider_world);
  p->watch.game_data_has_section = has_section;
  p->watch.game_state = game_state;
  p->watch.rider_sound_system = sound_system;
  p->watch.pace_values = pace_values;
  p->watch.slope_settings = slope_settings;
  p->watch.relation_sources = relation_sources;
  p->watch.object_resolve = object_resolve;
  p->watch.object_id = object_id;
  p->watch.handler_find = handler_find;
  watch_ops_install(&p->watch);
  p->script_actor.rider_push_exempt = rider_push_exempt;
  p->script_actors.rider_push_exempt = rider_push_exempt;
  script_actor_neighbours_install(&p->script_actor);
  p->environment_push = *environment_push_ops_unbuilt();
  p->environment_push.push_of = push_of;
  environment_push_ops_install(&p->environment_push);
}
