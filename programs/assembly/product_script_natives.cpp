// The script natives' and the contact filter's reach into the game: actors' facts and
// attachment payloads, the race session's riders (positions, human flags, state, score),
// the game module's event bytes, script player, step rate and course difficulty, the
// gameplay's course streaming, transitions, finish and state, the course world's object
// handles and tables, and the game state's character slot. The natives pass the game
// module; everything else is walked from it (module -> gameplay -> session or streaming).
#include <stddef.h>
#include <string.h>

#include <vector>

#include "files/boot/boot_neighbours.h"
#include "files/gamedata/game_data.h"
#include "files/gamedata/profile_state.h"
#include "game/actors/actor.h"
#include "game/actors/actor_contacts.h"
#include "game/actors/basic_actor.h"
#include "game/actors/controller.h"
#include "game/actors/generic_actor.h"
#include "game/actors/impulse_prop.h"
#include "game/actors/prop_actor.h"
#include "game/actors/world_object.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_objects.h"
#include "game/loop/gameplay_state.h"
#include "game/loop/race_session.h"
#include "game/rider/body/rider_body.h"
#include "game/rider/contact/nearby_cache.h"
#include "game/rider/contact/rider_contact.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/record/rider_record.h"
#include "game/rider/record/rider_score.h"
#include "game/world/course_sections.h"
#include "game/world/course_world.h"
#include "game/world/course_world_objects.h"
#include "game/world/gameplay_finish.h"
#include "game/world/script_modules.h"
#include "game/world/types/world_types.h"
#include "gfx/world/world_slots.h"
#include "host/common/status.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "script/natives/script_natives.h"
#include "script/natives/script_world_natives.h"
#include "script/vm/script_contact.h"
#include "script/vm/script_instance.h"
#include "script/vm/script_instance_neighbours.h"

namespace {

// ---- walks from the game module ---------------------------------------------------------

GameModule* module_of(void* game_module) { return static_cast<GameModule*>(game_module); }

GameplayContext* gameplay_of(void* game_module) {
  const GameModule* m = module_of(game_module);
  return m ? m->gameplay_context : nullptr;
}

// The rider count of a session, held to its array.
uint32_t rider_count(const RaceSession* s) {
  if (s->rider_count <= 0) return 0;
  return s->rider_count > (int32_t)RACE_MAX_RIDERS ? RACE_MAX_RIDERS : (uint32_t)s->rider_count;
}

// The session's rider of a player index: 34 outside 0..5 or the rider count, 120 without a
// session or rider, 22 for a rider the session does not own.
int session_rider(GameplayContext* g, uint32_t player, Rider** out) {
  *out = nullptr;
  if (g == nullptr) return ZARN_ENODATA;
  RaceSession* s = &g->session;
  if (player >= RACE_MAX_RIDERS || player >= rider_count(s)) return ZARN_ERANGE;
  Rider* r = s->riders[player];
  if (r == nullptr) return ZARN_ENODATA;
  if (r->links.race_session != s) return ZARN_EINVAL;
  *out = r;
  return ZARN_OK;
}

const RiderBody* body_of(const Rider* r) {
  const RiderControl* c = static_cast<const RiderControl*>(r->attached.control);
  return c && c->rider == r ? c->body : nullptr;
}

// A rider with its control's body answers by the body; before the body, by its kind.
bool human_of(const Rider* r) {
  const RiderBody* body = body_of(r);
  return body ? rider_is_human(body) != 0 : r->embedded.kind == (int32_t)RIDER_KIND_HUMAN;
}

CourseStreaming* streaming_of(void* game_module) {
  GameplayContext* g = gameplay_of(game_module);
  CourseStreamingRecord* record = g ? static_cast<CourseStreamingRecord*>(g->streaming) : nullptr;
  return record ? &record->sections : nullptr;
}

CourseWorld* course_world_of_module() {
  const GameModule* m = game_module_current_get();
  const GameplayContext* g = m ? m->gameplay_context : nullptr;
  return g ? static_cast<CourseWorld*>(g->course) : nullptr;
}

int game_state_of(void* game_module, ProfileState** profile) {
  *profile = nullptr;
  const GameModule* m = module_of(game_module);
  GameDataService* s = m && m->links ? m->links->services.game_data : nullptr;
  if (s == nullptr) return ZARN_ENODATA;
  SessionState* session = nullptr;
  const int rc = game_data_get_state(s, profile, &session);
  if (rc != ZARN_OK) return rc;
  return *profile ? ZARN_OK : ZARN_ENODATA;
}

// ---- actors -------------------------------------------------------------------------------

// No landed actor kind keeps an object group, so the facts name none.
int actor_facts(void*, const Actor* a, ScriptActorFacts* out) {
  if (out != nullptr) *out = ScriptActorFacts{};
  if (a == nullptr || out == nullptr) return ZARN_EINVAL;
  out->has_owner = product_actor_kind_present(a) ? 1 : 0;
  return ZARN_OK;
}

// The controller owner heading the kind object of kinds 2, 3, 5 and 6.
ControllerOwner* owner_of(const Actor* a) {
  switch (a->kind) {
    case 2:
    case 3:
      if (PropActor* p = const_cast<PropActor*>(prop_actor_of(a))) return &p->owner;
      return nullptr;
    case 5:
      if (ImpulseProp* p = const_cast<ImpulseProp*>(impulse_prop_of(a))) return &p->owner;
      return nullptr;
    case 6: {
      // A basic actor's kind object is its owner record, inside the actor's own block.
      void* payload = actor_kind_object(a);
      if (payload == nullptr || (uintptr_t)payload - offsetof(BasicActor, owner) != (uintptr_t)a) return nullptr;
      return static_cast<ControllerOwner*>(payload);
    }
    default:
      return nullptr;
  }
}

// The natives' attachment set is the owner's attachments record, word for word.
static_assert(sizeof(ActorAttachments) == sizeof(ScriptAttachmentSet) &&
                  offsetof(ActorAttachments, uv_scroll) == offsetof(ScriptAttachmentSet, uv_scroll) &&
                  offsetof(ActorAttachments, texture) == offsetof(ScriptAttachmentSet, texture) &&
                  offsetof(ActorAttachments, impulse) == offsetof(ScriptAttachmentSet, impulse) &&
                  offsetof(ActorAttachments, particles) == offsetof(ScriptAttachmentSet, nodes),
              "the attachment set the natives fill is the owner's attachments record");

// The attachment set lives in the owner's attachments slot; the owner's step record is
// its busy word, its retire its pending one.
int attachment_state(void*, const Actor* a, ScriptAttachmentState* out) {
  if (out != nullptr) *out = ScriptAttachmentState{};
  if (a == nullptr || out == nullptr) return ZARN_EINVAL;
  ControllerOwner* o = owner_of(a);
  if (o == nullptr) return ZARN_OK;
  out->slot = &o->attachments;
  out->busy = o->step.busy;
  out->error = o->error;
  out->pending = o->retiring;
  return ZARN_OK;
}

// The delivered contact's object, or one a rider of the instance's race holds in its
// contact list or its nearby-actor cache.
int object_in_use(void*, ScriptInstance* in, const WorldObject* object, int* in_use) {
  if (in_use != nullptr) *in_use = 0;
  if (object == nullptr || in_use == nullptr) return ZARN_EINVAL;
  if (in != nullptr && in->rider_contact != nullptr &&
      static_cast<const ScriptRiderContact*>(in->rider_contact)->object == object) {
    *in_use = 1;
    return ZARN_OK;
  }
  GameplayContext* g = in && in->owner ? gameplay_of(in->owner->game_module) : nullptr;
  if (g == nullptr) return ZARN_OK;
  RaceSession* s = &g->session;
  for (uint32_t i = 0; i < rider_count(s); ++i) {
    Rider* r = s->riders[i];
    if (r == nullptr || r->links.race_session != s) continue;
    if (rider_contact_holds_object(rider_contact_list(r), object) == 1 ||
        nearby_cache_holds_object(rider_nearby_cache(r), object) == 1) {
      *in_use = 1;
      return ZARN_OK;
    }
  }
  return ZARN_OK;
}

int object_handle(void*, const WorldObject* object, uint32_t* handle) {
  if (handle != nullptr) *handle = 0xFFFFFFFFu;
  if (object == nullptr || handle == nullptr) return ZARN_EINVAL;
  CourseWorld* world = course_world_of_module();
  if (world == nullptr) return ZARN_ENODATA;
  uint32_t h = 0xFFFFFFFFu;
  if (course_world_object_handle(world, object, &h) != ZARN_OK || course_world_object_get(world, h) != object)
    return ZARN_ENODATA;
  *handle = h;
  return ZARN_OK;
}

// Mode 0 of the object's actor mode: the actor retired, a class-6 generic one in its place.
int object_make_passive(void*, void* actor_registry, WorldObject* object) {
  if (actor_registry == nullptr || object == nullptr) return ZARN_EINVAL;
  const ActorScriptContext context = {nullptr, static_cast<ActorRegistry*>(actor_registry), nullptr, nullptr,
                                      nullptr};
  return world_object_actor_mode_set(&context, object, 0);
}

// ---- the game module ------------------------------------------------------------------------

int script_player_get(void*, void* game_module, uint32_t* player) {
  if (player != nullptr) *player = 0;
  if (game_module == nullptr || player == nullptr) return ZARN_EINVAL;
  int32_t word = 0;
  const int rc = game_module_script_player_get(module_of(game_module), &word);
  if (rc != ZARN_OK) return rc;
  *player = (uint32_t)word;  // -1, no active slot, is not slot 2
  return ZARN_OK;
}

int module_event_bytes(void*, void* game_module, ScriptModuleEventBytes* out) {
  if (out != nullptr) *out = ScriptModuleEventBytes{};
  const GameModule* m = module_of(game_module);
  if (m == nullptr || out == nullptr) return ZARN_EINVAL;
  out->course = (uint32_t)m->course_id;
  out->category = m->category;
  out->flow = m->session;
  out->event = m->event;
  return ZARN_OK;
}

// The course the profile's offset names, and the module's difficulty of it.
int course_difficulty(void*, void* game_module, uint32_t* difficulty) {
  if (difficulty != nullptr) *difficulty = 0;
  const GameModule* m = module_of(game_module);
  if (m == nullptr || difficulty == nullptr) return ZARN_EINVAL;
  ProfileState* profile = nullptr;
  const int rc = game_state_of(game_module, &profile);
  if (rc != ZARN_OK) return rc;
  if (profile->course_offset >= GAME_MODULE_COURSES) return ZARN_ERANGE;
  const uint32_t d = m->course_difficulty[profile->course_offset];
  if (d > 2) return ZARN_ERANGE;
  *difficulty = d;
  return ZARN_OK;
}

int character_slot(void*, void* game_module, uint32_t* slot, uint8_t* flags) {
  if (slot != nullptr) *slot = 0;
  if (flags != nullptr) *flags = 0;
  if (game_module == nullptr || slot == nullptr || flags == nullptr) return ZARN_EINVAL;
  ProfileState* profile = nullptr;
  const int rc = game_state_of(game_module, &profile);
  if (rc != ZARN_OK) return rc;
  const uint32_t s = profile->character_slot;
  if (s >= PROFILE_PLAYERS) return ZARN_ERANGE;
  *slot = s;
  *flags = (uint8_t)(profile->players[s].flags & 0xFFu);
  return ZARN_OK;
}

// ---- the race session's riders ----------------------------------------------------------

// The human riders' body positions: 120 while the race or a rider's body is missing, or
// the human count is past its bound or the capacity.
int race_rider_positions(void*, void* game_module, float positions[][4], uint32_t capacity, uint32_t* count) {
  if (count != nullptr) *count = 0;
  if (positions == nullptr || count == nullptr) return ZARN_EINVAL;
  GameplayContext* g = gameplay_of(game_module);
  if (g == nullptr || g->ready == 0) return ZARN_ENODATA;
  const RaceSession* s = &g->session;
  if (s->human_count < 0 || s->human_count > (int32_t)RACE_MAX_HUMANS || (uint32_t)s->human_count > capacity)
    return ZARN_ENODATA;
  for (int32_t i = 0; i < s->human_count; ++i) {
    const Rider* r = s->humans[i];
    if (r == nullptr || r->links.race_session != s) return ZARN_ENODATA;
    const RiderBody* body = body_of(r);
    if (body == nullptr) return ZARN_ENODATA;
    memcpy(positions[i], body->position, sizeof positions[i]);
  }
  *count = (uint32_t)s->human_count;
  return ZARN_OK;
}

int player_rider_human(void*, void* game_module, uint32_t player, int* human) {
  if (human != nullptr) *human = 0;
  if (human == nullptr) return ZARN_EINVAL;
  Rider* r = nullptr;
  const int rc = session_rider(gameplay_of(game_module), player, &r);
  if (rc != ZARN_OK) return ZARN_ENODATA;
  *human = human_of(r) ? 1 : 0;
  return ZARN_OK;
}

int rider_state(void*, void* game_module, uint32_t player, ScriptRiderState* out) {
  if (out != nullptr) *out = ScriptRiderState{};
  if (out == nullptr) return ZARN_EINVAL;
  Rider* r = nullptr;
  const int rc = session_rider(gameplay_of(game_module), player, &r);
  if (rc != ZARN_OK) return rc;
  out->has_controller = r->links.controller != nullptr ? 1 : 0;
  out->computer = human_of(r) ? 0 : 1;
  out->mode = (uint32_t)r->mode.mode;
  out->submode = (uint32_t)r->mode.submode;
  return ZARN_OK;
}

int rider_score(void*, void* game_module, uint32_t player, uint32_t kind, uint32_t points) {
  Rider* r = nullptr;
  const int rc = session_rider(gameplay_of(game_module), player, &r);
  return rc != ZARN_OK ? rc : rider_score_add(r, kind, points);
}

int rider_award(void*, void* game_module, uint32_t player, uint32_t difficulty) {
  Rider* r = nullptr;
  const int rc = session_rider(gameplay_of(game_module), player, &r);
  return rc != ZARN_OK ? rc : rider_collectible_award(r, difficulty);
}

// ---- the gameplay -------------------------------------------------------------------------

int sections_load(void*, void* game_module, uint32_t row, uint32_t side, int32_t kind) {
  CourseStreaming* s = streaming_of(game_module);
  return s ? course_sections_load(s, row, side, kind) : ZARN_ENODATA;
}

int sections_refresh(void*, void* game_module) {
  CourseStreaming* s = streaming_of(game_module);
  return s ? course_sections_refresh_request(s) : ZARN_ENODATA;
}

int transition_request(void*, void* game_module, uint32_t state, uint32_t argument) {
  GameplayContext* g = gameplay_of(game_module);
  return g ? gameplay_request_transition(g, state, argument) : ZARN_ENODATA;
}

int finish_request(void*, void* game_module, int32_t kind) {
  GameplayContext* g = gameplay_of(game_module);
  return g ? gameplay_finish_request(g, kind) : ZARN_ENODATA;
}

// ---- the contact filter -------------------------------------------------------------------

int step_rate_get(void*, void* game_module, uint32_t* rate) {
  if (rate != nullptr) *rate = 0;
  if (game_module == nullptr || rate == nullptr) return ZARN_EINVAL;
  int32_t r = 0;
  const int rc = game_module_step_rate_get(module_of(game_module), &r);
  if (rc != ZARN_OK) return rc;
  if (r < 0) return ZARN_EINVAL;
  *rate = (uint32_t)r;
  return ZARN_OK;
}

int gameplay_get(void*, void* game_module, void** gameplay) {
  if (gameplay != nullptr) *gameplay = nullptr;
  if (game_module == nullptr || gameplay == nullptr) return ZARN_EINVAL;
  *gameplay = gameplay_of(game_module);
  return ZARN_OK;
}

// Contacts of human riders count once the gameplay is ready with its course loaded and
// not closing.
int gameplay_contacts_ready(void*, void* gameplay) {
  const GameplayContext* g = static_cast<const GameplayContext*>(gameplay);
  if (g == nullptr) return ZARN_EINVAL;
  if (g->ready == 0 || g->course == nullptr || g->course_stage != 0 || g->closing[0] != 0) return ZARN_ENODATA;
  return ZARN_OK;
}

int gameplay_state(void*, void* gameplay, uint32_t* state) {
  if (state != nullptr) *state = 0;
  const GameplayContext* g = static_cast<const GameplayContext*>(gameplay);
  if (g == nullptr || state == nullptr) return ZARN_EINVAL;
  *state = g->current;
  return ZARN_OK;
}

int session_rider_human(void*, void* gameplay, const ScriptContactRider* rider, int* human) {
  if (human != nullptr) *human = 0;
  if (rider == nullptr || human == nullptr) return ZARN_EINVAL;
  Rider* r = nullptr;
  int rc = session_rider(static_cast<GameplayContext*>(gameplay), rider->index, &r);
  if (rc == ZARN_ERANGE) rc = ZARN_ENODATA;
  if (rc != ZARN_OK) return rc;
  *human = human_of(r) ? 1 : 0;
  return ZARN_OK;
}

// A trigger state of type 6 heads its world trigger's record: the filter's trigger link
// is the world trigger itself.
static_assert(offsetof(WorldTrigger, type) == offsetof(ScriptTriggerState, type) &&
                  offsetof(WorldTrigger, player) == offsetof(ScriptTriggerState, player) &&
                  offsetof(WorldTrigger, enabled) == offsetof(ScriptTriggerState, enabled) &&
                  sizeof(ScriptTriggerState) <= offsetof(WorldTrigger, contacts),
              "a world trigger begins with the trigger state");

int trigger_contact(void*, ScriptContactObject* object, void* contact) {
  ScriptTriggerState* state = object && object->record ? object->record->trigger : nullptr;
  if (state == nullptr) return ZARN_EINVAL;
  return world_trigger_contact(reinterpret_cast<WorldTrigger*>(state), contact);
}

// The filter's object of kind 9 carries its actor in the payload word.
int contact_forward(void*, ScriptContactObject* object, void* contact) {
  if (object == nullptr) return ZARN_EINVAL;
  return actor_contact_forward(static_cast<Actor*>(object->payload), contact);
}

// ---- the script instance's course world ---------------------------------------------------

// The registry is the course world's module set: its world, that world's object context
// and the effect groups of the gameplay the world belongs to.
int registry_links(void*, const ScriptModuleRegistry* registry, ScriptRegistryLinks* out) {
  if (out != nullptr) *out = ScriptRegistryLinks{};
  const WorldScriptModuleSet* set = reinterpret_cast<const WorldScriptModuleSet*>(registry);
  if (set == nullptr || out == nullptr) return ZARN_EINVAL;
  CourseWorld* world = set->world;
  if (world == nullptr) return ZARN_ENODATA;
  const GameplayContext* g = world->paths.module ? world->paths.module->gameplay_context : nullptr;
  out->world = world;
  out->world_link = world->object_context;
  out->effects = g && g->course == world ? g->effect_groups : nullptr;
  return ZARN_OK;
}

// A table of the script's view is a world row's object pool (255 the shared row), its
// entries' objects gathered into a list the caller reads at once.
int world_table(void*, void* world, uint32_t index, ScriptObjectTableView* out) {
  if (out != nullptr) *out = ScriptObjectTableView{};
  CourseWorld* w = static_cast<CourseWorld*>(world);
  if (w == nullptr || out == nullptr) return ZARN_EINVAL;
  if (index != WORLD_ROW_SHARED && index >= w->row_count) return ZARN_ENODATA;
  WorldSlotTable* table = course_world_row(w, index);
  if (table == nullptr || table->counts[WORLD_POOL_OBJECTS] < 0) return ZARN_ENODATA;
  static thread_local std::vector<WorldObject*> list;
  const uint32_t n = (uint32_t)table->counts[WORLD_POOL_OBJECTS];
  list.assign(n, nullptr);
  for (uint32_t i = 0; i < n; ++i) {
    const WorldSlotEntry* e = world_slot_entry(table, WORLD_POOL_OBJECTS, i);
    list[i] = e ? static_cast<WorldObject*>(e->object) : nullptr;
  }
  out->slots = list.data();
  out->count = n;
  return ZARN_OK;
}

// ---- the gameplay's object table -------------------------------------------------------

int gameplay_table(void*, void* objects, uint32_t* tag, uint32_t* count) {
  return gameplay_objects_view(static_cast<const GameplayObjectTable*>(objects), tag, count);
}

int gameplay_entry(void*, void* objects, uint32_t slot, WorldObject** object, uint32_t* in_use) {
  return gameplay_object_entry(static_cast<const GameplayObjectTable*>(objects), slot, object, in_use);
}

// ---- the tracked object's distance --------------------------------------------------------

struct Tracked {
  GameplayContext* gameplay;
  ScriptInstance* instance;
  uint32_t handle;
  uint32_t player;
  float rider_z;
  float object_z;
  int rc;
};

// On the owner thread: the object by its handle in the instance's world (the gameplay's
// course world without one), live, by its transform; the player's rider by its body.
void tracked_run(void* data) {
  Tracked* t = static_cast<Tracked*>(data);
  void* world = t->instance->owner && t->instance->owner->world ? t->instance->owner->world : t->gameplay->course;
  WorldObject* o = world ? script_world_object_get(world, t->handle) : nullptr;
  if (o == nullptr || o->retired) {
    t->rc = ZARN_ENODATA;
    return;
  }
  float m[16] = {};
  t->rc = world_object_part_transform_get(o, -1, m);
  if (t->rc != ZARN_OK) return;
  t->object_z = m[14];
  Rider* r = nullptr;
  t->rc = session_rider(t->gameplay, t->player, &r);
  if (t->rc == ZARN_ERANGE) t->rc = ZARN_ENODATA;
  if (t->rc != ZARN_OK) return;
  const RiderBody* body = body_of(r);
  if (body == nullptr) {
    t->rc = ZARN_ENODATA;
    return;
  }
  t->rider_z = body->position[2];
}

int tracked_positions(void*, ScriptInstance* instance, void* gameplay, uint32_t handle, uint32_t player,
                      float* rider_z, float* object_z) {
  if (rider_z != nullptr) *rider_z = 0.0f;
  if (object_z != nullptr) *object_z = 0.0f;
  GameplayContext* g = static_cast<GameplayContext*>(gameplay);
  if (instance == nullptr || g == nullptr || rider_z == nullptr || object_z == nullptr) return ZARN_EINVAL;
  NativeActor* actor = g->module && g->module->host ? g->module->host->actor : nullptr;
  if (actor == nullptr) return ZARN_ENODATA;
  Tracked t = {g, instance, handle, player, 0.0f, 0.0f, ZARN_OK};
  int error = 0;
  if (!native_actor_call(actor, tracked_run, &t, &error)) return error ? error : ZARN_EPERM;
  if (t.rc != ZARN_OK) return t.rc;
  *rider_z = t.rider_z;
  *object_z = t.object_z;
  return ZARN_OK;
}

}  // namespace

void product_script_natives_install(ProductState* p) {
  ScriptNativeNeighbourOps& n = p->script_natives;
  n.gameplay_table = gameplay_table;
  n.gameplay_entry = gameplay_entry;
  n.actor_facts = actor_facts;
  n.object_in_use = object_in_use;
  n.attachment_state = attachment_state;
  n.script_player_get = script_player_get;
  n.race_rider_positions = race_rider_positions;
  n.module_event_bytes = module_event_bytes;
  n.player_rider_human = player_rider_human;
  n.course_sections_load = sections_load;
  n.course_sections_refresh = sections_refresh;
  n.transition_request = transition_request;
  n.rider_state = rider_state;
  n.finish_request = finish_request;
  n.object_handle = object_handle;
  n.course_difficulty = course_difficulty;
  n.rider_score_add = rider_score;
  n.rider_collectible_award = rider_award;
  n.object_make_passive = object_make_passive;
  n.character_slot = character_slot;
  script_native_neighbours_install(&n);
  p->script_contact = *script_contact_ops_unbuilt();
  p->script_contact.step_rate_get = step_rate_get;
  p->script_contact.gameplay_get = gameplay_get;
  p->script_contact.gameplay_contacts_ready = gameplay_contacts_ready;
  p->script_contact.gameplay_state = gameplay_state;
  p->script_contact.session_rider_human = session_rider_human;
  p->script_contact.world_trigger_contact = trigger_contact;
  p->script_contact.actor_contact_forward = contact_forward;
  script_contact_ops_install(&p->script_contact);
  p->script_instance.registry_links = registry_links;
  p->script_instance.world_table = world_table;
  p->script_instance.tracked_positions = tracked_positions;
  script_instance_neighbours_install(&p->script_instance);
}
