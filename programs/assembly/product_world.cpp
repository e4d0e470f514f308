// The world and course entries the product answers over the landed world code: the
// respawn's look-ahead point and the path switch's nearby lines over the course paths,
// the watches' avalanche distance and the world close's avalanche settle over the
// avalanche system, the tumble's sphere hit over the nearby cache, the rider scope's world
// objects over the course world's object pools, the terrain drain's course rows, the lens
// batch's view mode, the script VM's and the script instance's reads of the course's
// script modules and their registry (the course world's module set), and the script
// instance's object handlers, world closing test and transport finish.
#include <string.h>

#include "game/actors/world_object.h"
#include "game/avalanche/avalanche.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_blocks.h"
#include "game/loop/race_session.h"
#include "game/rider/body/rider_probes.h"
#include "game/rider/contact/contact_neighbours.h"
#include "game/rider/contact/nearby_cache.h"
#include "game/rider/contact/world_impacts.h"
#include "game/rider/physics/crash_tumble.h"
#include "game/rider/physics/rider_physics.h"
#include "game/rider/record/rider_record.h"
#include "game/rider/scope/rider_scope.h"
#include "game/world/course_paths.h"
#include "game/world/course_world.h"
#include "game/world/gameplay_services.h"
#include "game/world/script_modules.h"
#include "game/world/types/world_types.h"
#include "gfx/world/lens_batch.h"
#include "gfx/world/world_slots.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "script/vm/script_instance.h"

namespace {

// ---- course paths ----------------------------------------------------------------------

// The respawn's point: the path's look-ahead target from the distance (50 on, moved out of
// the path's marked ranges).
int respawn_point(void*, const void* path, float distance, float out[4]) {
  float d = distance;
  return course_path_target_ahead(static_cast<const CoursePath*>(path), &d, out);
}

// The path switch's candidates: the game module's lines nearest the point, enabled or not.
int paths_near(void*, const RiderStepContext* step, const float point[4], const CoursePath** out, uint32_t capacity,
               uint32_t* count) {
  if (count != nullptr) *count = 0;
  if (step == nullptr || step->context == nullptr || step->context->module == nullptr) return ZARN_EINVAL;
  return course_path_lines_nearest(&step->context->module->paths.data, point, out, capacity, count, 0);
}

// ---- the avalanche ---------------------------------------------------------------------

// The nearest running chunk of the course world's avalanche; the mean's base does not
// change the distance, so the query takes the zero vector.
int avalanche_distance(void*, RaceSession* session, const float position[3], float* out) {
  if (out != nullptr) *out = 0.0f;
  if (session == nullptr || position == nullptr || out == nullptr) return ZARN_EINVAL;
  GameplayContext* gameplay = session->context;
  if (gameplay == nullptr || gameplay->world_holder == nullptr || gameplay->course == nullptr) return ZARN_ENODATA;
  const CourseWorld* world = static_cast<const CourseWorld*>(gameplay->course);
  const AvalancheSystem* system = static_cast<const AvalancheSystem*>(world->avalanche);
  if (system == nullptr) return ZARN_EINVAL;
  const float base[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  AvalancheProximity p = {};
  const int rc = avalanche_proximity_query(system, position, base, &p);
  if (rc != ZARN_OK) return rc;
  *out = p.nearest;
  return ZARN_OK;
}

// The world close's settle: the system retires its runs as its own requester; a code of a
// finished retire is the one the close latches.
int avalanche_settle(void*, void* avalanche, GameStepResult* result) {
  if (result != nullptr) *result = GameStepResult{};
  if (avalanche == nullptr || result == nullptr) return ZARN_EINVAL;
  int done = 0;
  const int rc = avalanche_retire_self(static_cast<AvalancheSystem*>(avalanche), &done);
  result->done = done;
  if (done) result->error = rc;
  return rc;
}

// ---- the crash tumble ------------------------------------------------------------------

// The nearest hit of the rider's spheres over its nearby cache, in the control context's
// player world over the gameplay's course world; a hit on a moving object takes the
// object's motion at the hit point.
int sphere_hit(void*, Rider* r, const RiderPhysicsContext* ctx, const float normal[4], int non_human,
               TumbleHit* out) {
  if (out != nullptr) *out = TumbleHit{};
  if (r == nullptr || out == nullptr || ctx == nullptr || ctx->step == nullptr || ctx->control == nullptr ||
      ctx->control->world == nullptr || ctx->step->context == nullptr || ctx->step->context->course == nullptr) {
    return ZARN_EINVAL;
  }
  CollisionSpheres* spheres = static_cast<CollisionSpheres*>(r->position.collision_spheres);
  if (spheres == nullptr) return ZARN_EINVAL;
  RiderCollisionWorld world = {&ctx->control->world->cache, ctx->step->context->course};
  CollisionHit hit = {};
  float distance = -1.0f;
  int rc = nearby_segment_nearest(rider_nearby_cache(r), spheres, &world, r->position.bounds.collision_reference.v,
                                  non_human ? 1u : 0u, normal, nullptr, &hit, &distance);
  if (rc != ZARN_OK || distance < 0.0f) return rc;
  out->found = 1;
  out->depth = distance;
  memcpy(out->point, hit.point, sizeof out->point);
  memcpy(out->normal, hit.normal, sizeof out->normal);
  out->object = hit.object;
  return product_hit_velocity(&hit, out->velocity);
}

// ---- the rider scope ------------------------------------------------------------------

// The scope's objects are the course world's: a word names a row's object pool (255 the
// shared row) and an entry in it; the object's transform gives its position and matrix.
int scope_world_object(void* objects, uint32_t word, float position[4], float matrix[16]) {
  if (position == nullptr || matrix == nullptr) return ZARN_EINVAL;
  memset(matrix, 0, 16 * sizeof(float));
  CourseWorld* world = static_cast<CourseWorld*>(objects);
  if (world == nullptr) return ZARN_EINVAL;
  const uint32_t row = word & 0xFFu;
  if (row != WORLD_ROW_SHARED && row >= world->row_count) return ZARN_ERANGE;
  WorldSlotTable* table = course_world_row(world, row);
  if (table == nullptr) return ZARN_ENODATA;
  const uint32_t index = word >> 8;
  if (table->counts[WORLD_POOL_OBJECTS] <= 0 || index >= (uint32_t)table->counts[WORLD_POOL_OBJECTS]) {
    return ZARN_ERANGE;
  }
  const WorldSlotEntry* entry = world_slot_entry(table, WORLD_POOL_OBJECTS, index);
  if (entry == nullptr || entry->object == nullptr) return ZARN_ENODATA;
  const int rc = world_object_part_transform_get(static_cast<const WorldObject*>(entry->object), -1, matrix);
  if (rc != ZARN_OK) return rc;
  position[0] = matrix[12];
  position[1] = matrix[13];
  position[2] = matrix[14];
  position[3] = 1.0f;
  return ZARN_OK;
}

// ---- the terrain drain ----------------------------------------------------------------

// The rows of the course world bound to the engine's render settings (their world slot,
// published on the renderer's owner thread, where the drain runs too); none while free.
int terrain_rows(TerrainWorldRows* out) {
  if (out == nullptr) return ZARN_EINVAL;
  *out = TerrainWorldRows{};
  const RenderSettings* settings = product_state()->gfx_engine.settings;
  const CourseWorldRows* rows = settings ? static_cast<const CourseWorldRows*>(settings->world_rows) : nullptr;
  if (rows == nullptr || rows->rows == nullptr) return ZARN_ENODATA;
  out->tables = rows->rows;
  out->count = rows->count < WORLD_ROWS_MAX ? (uint32_t)rows->count : WORLD_ROWS_MAX;
  return ZARN_OK;
}

// ---- the lens batch --------------------------------------------------------------------

// The batch's view mode is its view count: the publish waits for that many ready views.
int lens_view_mode_set(void*, LensBatch* lens, uint32_t mode) {
  if (lens == nullptr || mode > LENS_VIEWS) return ZARN_EINVAL;
  lens->view_count = mode;
  return ZARN_OK;
}

// ---- the course's script modules as the VM reads them ---------------------------------

int module_data(void*, const ScriptModule* module, const uint8_t** data, uint64_t* size) {
  if (data != nullptr) *data = nullptr;
  if (size != nullptr) *size = 0;
  if (module == nullptr || data == nullptr || size == nullptr) return ZARN_EINVAL;
  if (module->blob == nullptr || module->size == 0) return ZARN_ENODATA;
  *data = module->blob;
  *size = module->size;
  return ZARN_OK;
}

// A module's id is its world row: the slot of its row in the holder's value table.
int module_id(void*, const ScriptModule* module, uint32_t* id) {
  if (id != nullptr) *id = 0;
  if (module == nullptr || id == nullptr) return ZARN_EINVAL;
  if (module->row >= SCRIPT_MODULE_VALUE_SLOTS) return ZARN_ERANGE;
  *id = module->row;
  return ZARN_OK;
}

int module_retain(void*, ScriptModule* module) {
  if (module == nullptr) return ZARN_EINVAL;
  return script_module_retain(module) ? ZARN_OK : ZARN_EOVERFLOW;
}

void module_release(void*, ScriptModule* module) { script_module_release(module); }

// The challenge table is the module's table B, the task table its table C; each entry's
// item records are where the parse pointed that entry.
int module_task_count(void*, const ScriptModule* module, int challenge, uint32_t* count) {
  if (count != nullptr) *count = 0;
  if (module == nullptr || count == nullptr) return ZARN_EINVAL;
  const uint64_t n = challenge ? module->count_b : module->count_c;
  if (n > UINT32_MAX) return ZARN_EOVERFLOW;
  *count = (uint32_t)n;
  return ZARN_OK;
}

int module_task_items(void*, const ScriptModule* module, int challenge, uint32_t entry, uint64_t* offset) {
  if (offset != nullptr) *offset = 0;
  if (module == nullptr || offset == nullptr || module->blob == nullptr) return ZARN_EINVAL;
  const uint8_t* const* table = challenge ? module->table_b : module->table_c;
  const uint64_t n = challenge ? module->count_b : module->count_c;
  if (table == nullptr || entry >= n) return ZARN_ERANGE;
  *offset = (uint64_t)(table[entry] - module->blob);
  return ZARN_OK;
}

// The chunk offsets are the module's table E as the file holds it (header word 60).
int module_chunks(void*, const ScriptModule* module, const uint32_t** offsets, uint32_t* count) {
  if (offsets != nullptr) *offsets = nullptr;
  if (count != nullptr) *count = 0;
  if (module == nullptr || offsets == nullptr || count == nullptr) return ZARN_EINVAL;
  if (module->blob == nullptr || module->size < SCRIPT_MODULE_HEAD) return ZARN_ENODATA;
  if (module->count_e == 0) return ZARN_OK;
  if (module->count_e > UINT32_MAX) return ZARN_EOVERFLOW;
  uint32_t at = 0;
  memcpy(&at, module->blob + 60, sizeof at);
  if (at > module->size || (module->size - at) / 4 < module->count_e) return ZARN_EINVAL;
  const uint8_t* table = module->blob + at;
  if ((uintptr_t)table % alignof(uint32_t) != 0) return ZARN_EILSEQ;
  *offsets = reinterpret_cast<const uint32_t*>(table);
  *count = (uint32_t)module->count_e;
  return ZARN_OK;
}

// The registry the VM names is the course world's script module set: one item (state and
// module) per world row, the rows past the value table's 50 slots out of the VM's reach.
const WorldScriptModuleSet* set_of(const ScriptModuleRegistry* registry) {
  return reinterpret_cast<const WorldScriptModuleSet*>(registry);
}

int registry_rows(void*, const ScriptModuleRegistry* registry, uint32_t* count) {
  if (count != nullptr) *count = 0;
  const WorldScriptModuleSet* set = set_of(registry);
  if (set == nullptr || count == nullptr) return ZARN_EINVAL;
  *count = set->item_count < SCRIPT_MODULE_VALUE_SLOTS ? (uint32_t)set->item_count : SCRIPT_MODULE_VALUE_SLOTS;
  return ZARN_OK;
}

int registry_row(void*, const ScriptModuleRegistry* registry, uint32_t id, uint32_t* state, ScriptModule** module) {
  if (state != nullptr) *state = 0;
  if (module != nullptr) *module = nullptr;
  const WorldScriptModuleSet* set = set_of(registry);
  if (set == nullptr || state == nullptr || module == nullptr) return ZARN_EINVAL;
  if (set->items == nullptr || id >= set->item_count || id >= SCRIPT_MODULE_VALUE_SLOTS) return ZARN_ERANGE;
  const ScriptModuleSetItem& item = set->items[id];
  *state = item.state < 0 ? 0 : (uint32_t)item.state;
  *module = item.module;
  return ZARN_OK;
}

int module_row_release(void*, ScriptModuleRegistry* registry, uint32_t row) {
  WorldScriptModuleSet* set = const_cast<WorldScriptModuleSet*>(set_of(registry));
  return script_module_item_clear(set, row);
}

// ---- the script instance's course ------------------------------------------------------

// An object's handler is the one its row's module binds to its class, in the module set of
// the current gameplay's course world; 120 while there is none.
int object_handler(void*, const WorldObject* object, uint32_t kind, uint32_t* handle) {
  if (handle != nullptr) *handle = SCRIPT_FUNCTION_NONE;
  if (object == nullptr || handle == nullptr) return ZARN_EINVAL;
  const GameModule* module = game_module_current_get();
  const GameplayContext* gameplay = module ? module->gameplay_context : nullptr;
  const CourseWorld* world = gameplay ? static_cast<const CourseWorld*>(gameplay->course) : nullptr;
  const WorldScriptModuleSet* set = world ? static_cast<const WorldScriptModuleSet*>(world->script_link) : nullptr;
  if (set == nullptr) return ZARN_ENODATA;
  int32_t id = -1;
  const int rc = script_object_handler_find(set, object, kind, &id);
  if (rc != ZARN_OK) return rc;
  if (id >= 0) *handle = (uint32_t)id;
  return ZARN_OK;
}

// The instance's world is the course world; it closes from its close's first step on.
int world_closing(void*, void* world, int* closing) {
  if (closing != nullptr) *closing = 0;
  if (world == nullptr || closing == nullptr) return ZARN_EINVAL;
  *closing = static_cast<const CourseWorld*>(world)->closed ? 1 : 0;
  return ZARN_OK;
}

// The course transport of the instance's gameplay, when it holds one: finished once its
// event operation is let go (16 until then).
int transport_finish(void*, ScriptInstance* instance) {
  if (instance == nullptr) return ZARN_EINVAL;
  const GameModule* module = instance->owner ? static_cast<const GameModule*>(instance->owner->game_module) : nullptr;
  GameplayContext* gameplay = module ? module->gameplay_context : nullptr;
  const CourseStreamingRecord* record = gameplay ? static_cast<const CourseStreamingRecord*>(gameplay->streaming) : nullptr;
  if (record == nullptr || (record->transport.state == 0 && record->transport.event_held == 0)) return ZARN_OK;
  StepResult result;
  step_result_clear(&result);
  const int rc = course_transport_finish(gameplay, &result);
  if (rc != ZARN_OK) return rc;
  return result.done ? ZARN_OK : ZARN_EBUSY;
}

}  // namespace

void product_world_install(ProductState* p) {
  p->submode_blocks.path_respawn_point = respawn_point;
  submode_block_ops_install(&p->submode_blocks);
  // Over the table in force: other owners' entries of it are already filled.
  p->contact_neighbours = *rider_contact_neighbours();
  p->contact_neighbours.paths_near = paths_near;
  rider_contact_neighbours_install(&p->contact_neighbours);
  p->watch.avalanche_distance = avalanche_distance;
  watch_ops_install(&p->watch);
  p->world_service.avalanche_retire_self = avalanche_settle;
  course_world_service_ops_install(&p->world_service);
  p->tumble.sphere_hit = sphere_hit;
  tumble_ops_install(&p->tumble);
  p->rider_scope.world_object = scope_world_object;
  rider_scope_ops_install(&p->rider_scope);
  p->terrain_world = TerrainWorldOps{terrain_rows};
  terrain_world_ops_install(&p->terrain_world);
  p->gameplay_services = *gameplay_service_ops();
  p->gameplay_services.lens_view_mode_set = lens_view_mode_set;
  gameplay_service_ops_install(&p->gameplay_services);
  p->script_vm.module_data = module_data;
  p->script_vm.module_id = module_id;
  p->script_vm.module_retain = module_retain;
  p->script_vm.module_release = module_release;
  p->script_vm.registry_row = registry_row;
  script_vm_neighbours_install(&p->script_vm);
  p->script_instance.registry_rows = registry_rows;
  p->script_instance.module_row_release = module_row_release;
  p->script_instance.module_chunks = module_chunks;
  p->script_instance.module_task_count = module_task_count;
  p->script_instance.module_task_items = module_task_items;
  p->script_instance.object_handler = object_handler;
  p->script_instance.world_closing = world_closing;
  p->script_instance.transport_finish = transport_finish;
  script_instance_neighbours_install(&p->script_instance);
}
