// The script host's and the world natives' entries the product answers over landed code:
// the sound handler's pause of a player slot, the view handlers' current-node test and
// the race's view anchors, the gameplay's presentation state, the challenges' game-data
// section query and view of the game module, the course world's closing flag and actor
// context with the objects' identities, and the human riders' skip input.
#include <string.h>

#include "files/gamedata/game_data.h"
#include "game/actors/attachment_kinds.h"
#include "game/actors/basic_actor.h"
#include "game/actors/object_identity.h"
#include "game/rider/input/input_action.h"
#include "game/rider/input/input_map.h"
#include "game/rider/record/rider_record.h"
#include "host/services/host_context.h"
#include "game/loop/game_module.h"
#include "game/loop/module_state.h"
#include "game/loop/race_session.h"
#include "game/rider/control/race_presentation.h"
#include "game/world/course_world.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "script/host/script_handlers.h"
#include "script/host/script_host.h"
#include "script/host/script_host_commands.h"
#include "script/host/script_presentation.h"
#include "script/host/script_sound_handler.h"
#include "script/natives/script_world_natives.h"
#include "script/vm/script_challenge.h"

namespace {

// The race records a gameplay context shows its presentations through, kept beside the
// contexts the product runs: one per context, the oldest taken over when none is free (a
// context the product let go of has no hook back here, so its record is recycled).
constexpr uint32_t kRaceViews = 4;
struct RaceView {
  const GameplayContext* gameplay;
  PresentationState state;
  RaceViewAnchorList anchors;
};
RaceView g_views[kRaceViews];
uint32_t g_next_view;

RaceView* race_view_of(const GameplayContext* g) {
  if (!g) return nullptr;
  for (RaceView& v : g_views)
    if (v.gameplay == g) return &v;
  RaceView* v = nullptr;
  for (RaceView& free : g_views)
    if (!v && !free.gameplay) v = &free;
  if (!v) {
    v = &g_views[g_next_view];
    g_next_view = (g_next_view + 1) % kRaceViews;
  }
  *v = {};
  v->gameplay = g;
  return v;
}

int active_set(void*, GameplayContext* g, int32_t on) {
  RaceView* v = race_view_of(g);
  return v ? presentation_state_active_set(&v->state, on) : ZARN_ENODATA;
}

int mode_set(void*, GameplayContext* g, const char* mode) {
  RaceView* v = race_view_of(g);
  return v ? presentation_state_mode_set(&v->state, mode) : ZARN_ENODATA;
}

int anchor_add(void*, GameplayContext* g, const float anchor[4], void** list) {
  if (!list) return ZARN_EINVAL;
  *list = nullptr;
  RaceView* v = race_view_of(g);
  if (!v) return ZARN_ENODATA;
  const int rc = race_view_anchor_add(&v->anchors, anchor);
  if (rc == 0) *list = &v->anchors;
  return rc;
}

int anchor_remove(void*, void* list, const float anchor[4]) {
  return race_view_anchor_remove(static_cast<RaceViewAnchorList*>(list), anchor);
}

// A request's owner is the owner record of one of a node's groups: the node is the one
// whose group holds it, looked up among the nodes the visible slots play.
int node_is_current(void*, ScriptHost* h, const ScriptTrackOwner* owner) {
  if (!h || !owner) return 0;
  for (const ScriptVisibleSlot& v : h->visible) {
    const ScriptObjectNode* node = v.node;
    if (!node || !node->items) continue;
    for (uint32_t i = 0; i < node->item_count; ++i)
      if (&node->items[i].owner == owner) return script_host_node_is_current(h, node);
  }
  return 0;
}

GameModule* module_of(const ScriptInstance* in) {
  return in && in->owner ? static_cast<GameModule*>(in->owner->game_module) : nullptr;
}

int challenge_has_section(void*, ScriptInstance* in, uint32_t section, int32_t* have) {
  if (!have) return ZARN_EINVAL;
  *have = 0;
  const GameModule* m = module_of(in);
  GameDataService* data = m && m->links ? m->links->services.game_data : nullptr;
  return data ? game_data_has_section(data, section, have) : ZARN_ENODATA;
}

// The instance's world link is the course world.
int course_stopping(void*, ScriptInstance* in, int* stopping) {
  if (!stopping) return ZARN_EINVAL;
  *stopping = 0;
  const CourseWorld* w = in && in->owner ? static_cast<const CourseWorld*>(in->owner->world) : nullptr;
  if (!w) return ZARN_ENODATA;
  *stopping = w->closed ? 1 : 0;
  return 0;
}

// What the challenges read of the game module: its gameplay context with the race session,
// the module's services and sound system, the mode on top of its stack and the replay
// manager's state word.
int challenge_game_view(void*, ScriptInstance* in, ScriptGameView* out) {
  if (!out) return ZARN_EINVAL;
  *out = {};
  GameModule* m = module_of(in);
  if (!m) return ZARN_ENODATA;
  out->owner_thread = m->host && host_context_is_owner(m->host) ? 1 : 0;
  GameplayContext* g = m->gameplay_context;
  if (m->links) {
    out->services = &m->links->services;
    out->game_data = m->links->services.game_data;
    out->sound = m->links->sound_system;
  }
  out->game_mode = m->mode_depth < GAME_MODULE_MODE_ENTRIES ? m->modes[m->mode_depth] : 0;
  if (g) {
    out->gameplay = g;
    out->session = &g->session;
    out->rider_count = g->session.rider_count > 0 ? (uint32_t)g->session.rider_count : 0;
    out->replay_manager = const_cast<uint32_t*>(g->replay_manager);
    out->replay_state = g->replay_manager ? g->replay_manager[0] : 0;
  }
  return 0;
}

// The course's actor context, registered for its course world by whoever sets the course's
// actors up; a course world without one has none (120).
constexpr uint32_t kCourseActors = 4;
struct CourseActors {
  const CourseWorld* world;
  const ActorScriptContext* context;
};
CourseActors g_course_actors[kCourseActors];

int actor_context(void*, ScriptInstance* in, const ActorScriptContext** out) {
  if (!out) return ZARN_EINVAL;
  *out = nullptr;
  const CourseWorld* w = in && in->owner ? static_cast<const CourseWorld*>(in->owner->world) : nullptr;
  if (!w) return ZARN_ENODATA;
  for (const CourseActors& c : g_course_actors)
    if (c.world == w) *out = c.context;
  return *out ? 0 : ZARN_ENODATA;
}

int object_identity(void*, ScriptInstance* in, const WorldObject* o, uint32_t* id, WorldObject** registered) {
  const ActorScriptContext* c = nullptr;
  const int rc = actor_context(nullptr, in, &c);
  if (rc != 0) {
    if (id) *id = UINT32_MAX;
    if (registered) *registered = nullptr;
    return rc;
  }
  return actor_object_identity(c, o, id, registered);
}

// The attachment words of the natives name the kind; their record follows the object word.
uint32_t attachment_kind(uint32_t which) {
  switch (which) {
    case SCRIPT_ATTACH_UV_SCROLL:
      return ATTACHMENT_KIND_UV_SCROLL;
    case SCRIPT_ATTACH_TEXTURE:
      return ATTACHMENT_KIND_TEXTURE;
    case SCRIPT_ATTACH_IMPULSE:
      return ATTACHMENT_KIND_IMPULSE;
    default:
      return 0;
  }
}

int attachment_create(void*, ScriptInstance* in, uint32_t which, WorldObject* o, const uint32_t* words,
                      uint32_t count, void** out) {
  if (!out) return ZARN_EINVAL;
  *out = nullptr;
  if (!words || count < 1) return ZARN_EINVAL;
  const ActorScriptContext* c = nullptr;
  const int rc = actor_context(nullptr, in, &c);
  if (rc != 0) return rc;
  if (!c->spawn) return ZARN_ENODATA;
  GameModule* m = module_of(in);
  return attachment_create_by_kind(attachment_kind(which), c->spawn, o, m ? &m->random : nullptr, words + 1,
                                   count - 1, out);
}

void attachment_free(void*, uint32_t which, void* attachment) {
  attachment_free_by_kind(attachment_kind(which), attachment);
}

// A property on an attachment set goes to each of its attachments in turn; the first
// failure ends the walk.
int attachment_property(void*, ScriptAttachmentSet* set, uint32_t key, uint32_t value) {
  if (!set) return ZARN_EINVAL;
  float f;
  memcpy(&f, &value, sizeof f);
  const struct {
    uint32_t kind;
    void* attachment;
  } parts[] = {{ATTACHMENT_KIND_UV_SCROLL, set->uv_scroll},
               {ATTACHMENT_KIND_TEXTURE, set->texture},
               {ATTACHMENT_KIND_IMPULSE, set->impulse}};
  for (const auto& part : parts) {
    const int rc = attachment_property_by_kind(part.kind, part.attachment, key, f);
    if (rc != 0) return rc;
  }
  return 0;
}

// A rider of the module's race: its position and velocity, its touched objects and the
// camera view of its local player.
int rider_get(void*, ScriptInstance* in, uint32_t player, ScriptNativeRider* out) {
  if (!out) return ZARN_EINVAL;
  memset(out, 0, sizeof *out);
  const GameModule* m = module_of(in);
  GameplayContext* g = m ? m->gameplay_context : nullptr;
  if (!g || player >= RACE_MAX_RIDERS) return ZARN_ERANGE;
  RaceSession* s = &g->session;
  const Rider* r = s->riders[player];
  if (!r) return ZARN_ERANGE;
  if (r->links.race_session != s) return ZARN_EINVAL;
  memcpy(out->position, r->position.bounds.position.v, sizeof out->position);
  memcpy(out->velocity, r->ground.velocity.v, sizeof out->velocity);
  // Each id twice: the natives compare every word of the pairs, so the second word must
  // never name another object.
  uint32_t n = 0;
  for (uint32_t i = 0; i < RIDER_CONTACT_IDS && r->select.contact_ids[i] != UINT32_MAX && n + 2 < SCRIPT_TOUCHED_MAX;
       ++i) {
    out->touched[n++] = r->select.contact_ids[i];
    out->touched[n++] = r->select.contact_ids[i];
  }
  out->touched[n++] = UINT32_MAX;
  out->touched[n++] = UINT32_MAX;
  out->touched_count = n;
  const int32_t local = r->select.player_index;
  out->view = local >= 0 && local < (int32_t)GAMEPLAY_VIEWS ? g->course_slots.views[local] : nullptr;
  return 0;
}

// The skip input of a human rider: action 111 of the map its port binding reads, over the
// binding's live frame.
constexpr uint32_t kSkipAction = 111;
int skip_down(void*, RaceSession* s, uint32_t human, int32_t* down) {
  if (!down) return ZARN_EINVAL;
  *down = 0;
  if (!s || human >= RACE_MAX_HUMANS || (int32_t)human >= s->human_count) return ZARN_EINVAL;
  const Rider* r = s->humans[human];
  const InputPortBinding* b = r ? static_cast<const InputPortBinding*>(r->select.port_binding) : nullptr;
  if (!b || !b->map || !b->map->loaded) return ZARN_ENODATA;
  if (!b->frame) return 0;
  uint32_t value = 0;
  if (input_action_test(&b->map->program, b->frame, kSkipAction, &value) != 1) return 0;
  *down = value ? 1 : 0;
  return 0;
}

ScriptHandlerNeighbours g_handlers;
ScriptPresentationOps g_presentation;
ScriptChallengeGameOps g_challenge;

}  // namespace

int product_course_actors_set(const CourseWorld* world, const ActorScriptContext* context) {
  if (!world) return ZARN_EINVAL;
  CourseActors* free = nullptr;
  for (CourseActors& c : g_course_actors) {
    if (c.world == world) {
      c.context = context;
      if (!context) c.world = nullptr;
      return 0;
    }
    if (!free && !c.world) free = &c;
  }
  if (!context) return 0;
  if (!free) return ZARN_ENOSPC;
  *free = {world, context};
  return 0;
}

PresentationState* product_presentation_state(const GameplayContext* gameplay) {
  RaceView* v = race_view_of(gameplay);
  return v ? &v->state : nullptr;
}

void product_script_world_install(ProductState* p) {
  p->script_sound.player_pause = [](void*, ScriptHost* h, uint32_t slot, int32_t on, int32_t exclusive) {
    return script_host_player_pause(h, slot, on, exclusive);
  };
  script_sound_neighbours_install(&p->script_sound);

  p->script_world.course_stopping = course_stopping;
  p->script_world.actor_context = actor_context;
  p->script_world.object_identity = object_identity;
  p->script_world.rider_get = rider_get;
  p->script_world.attachment_create = attachment_create;
  p->script_world.attachment_free = attachment_free;
  p->script_world.attachment_property = attachment_property;
  script_world_natives_install(&p->script_world);

  g_handlers = *script_handler_neighbours();
  g_handlers.node_is_current = node_is_current;
  g_handlers.race_view_anchor_add = anchor_add;
  g_handlers.race_view_anchor_remove = anchor_remove;
  script_handler_neighbours_install(&g_handlers);

  g_presentation = *script_presentation_ops();
  g_presentation.active_set = active_set;
  g_presentation.mode_set = mode_set;
  g_presentation.skip_down = skip_down;
  script_presentation_ops_install(&g_presentation);

  g_challenge = *script_challenge_game();
  g_challenge.has_section = challenge_has_section;
  g_challenge.game_view = challenge_game_view;
  script_challenge_game_install(&g_challenge);
}
