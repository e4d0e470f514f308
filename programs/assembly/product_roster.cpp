// The rider roster's neighbours over the gameplay context, its world holder and race
// session; the race session's rider, pose, game data and course entries; and the script
// host's two rider reads. The sound system's and the replay manager's entries stay the
// stand-ins, so creation stops at the services until a replay manager is open.
#include <string.h>

#include "files/gamedata/game_data.h"
#include "game/course/course_load.h"
#include "game/course/course_types.h"
#include "game/loop/event_mode.h"
#include "game/loop/event_publish.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_load.h"
#include "game/loop/race_session.h"
#include "game/loop/race_session_ops.h"
#include "game/rider/anim/anim_player.h"
#include "game/rider/body/race_tracker.h"
#include "game/rider/body/rider_body.h"
#include "game/rider/body/rider_pose.h"
#include "game/rider/body/rider_pose_init.h"
#include "game/rider/control/pair_contacts.h"
#include "game/rider/control/rider_race_links.h"
#include "game/rider/frame/pose_timeline.h"
#include "game/rider/model/rider_anim.h"
#include "game/rider/model/rider_effects.h"
#include "game/rider/record/profile_slots.h"
#include "game/rider/roster/rider_roster.h"
#include "game/rider/tricks/trick_feedback.h"
#include "game/world/gameplay_services.h"
#include "game/world/world_holder.h"
#include "gfx/draw/draw_context.h"
#include "gfx/model/model_pose.h"
#include "host/common/status.h"
#include "host/services/host_context.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "replay/replay_manager.h"
#include "script/host/script_host.h"

namespace {

RiderRosterOps g_roster;
ScriptHostNeighbours g_script_host;

bool session_created(const RaceSession* s) { return s->initialised && s->init_error == 0; }

// ---- the roster ---------------------------------------------------------------------------------

// What the rider's visual build and reset take: the run's effect block, the settings' reference
// vector (where the sparks rest) and their zero vector as the trail's first direction.
RiderVisualSettings g_visual_settings;
const RiderVisualSettings* visual_settings(const RenderSettings* settings) {
  g_visual_settings.effects = rider_effect_params_shared();
  memcpy(g_visual_settings.reference, settings->rider.reference_offset, sizeof g_visual_settings.reference);
  memcpy(g_visual_settings.frame, settings->rider.zero_vector, sizeof g_visual_settings.frame);
  return &g_visual_settings;
}

// The gameplay's services as far as they exist; the riders' input streams come from the
// replay manager's pool, so 120 until the gameplay holds one that is open.
int services(void*, GameplayContext* g, RiderRosterServices* out) {
  if (!g || !out) return ZARN_EINVAL;
  *out = RiderRosterServices{};
  if (!g->course_slots.open || !g->module) return ZARN_ENODATA;
  WorldHolder* holder = g->course_slots.world;
  if (!holder || !holder->render_settings) return ZARN_ENODATA;
  RenderSettings* settings = holder->render_settings;
  out->module = g->module;
  out->world_holder = holder;
  out->render_settings = settings;
  out->draw_context = settings->bound;
  out->octree = settings->world_octree;
  out->effect_params = visual_settings(settings);
  if (!session_created(&g->session)) return ZARN_ENODATA;
  out->race_session = &g->session;
  out->tracker = g->session.tracker;
  if (!g->replay_manager || g->replay_manager[0] == 0) return ZARN_ENODATA;
  out->replay_manager = const_cast<uint32_t*>(g->replay_manager);
  // Human riders take their input record streams from the manager's slot pair.
  out->input_pool = &reinterpret_cast<ReplayManager*>(out->replay_manager)->input_records;
  return ZARN_OK;
}

int gameplay_borrow(void*, GameplayContext* g) { return gameplay_player_borrow(g); }
int gameplay_return(void*, GameplayContext* g) { return gameplay_player_return(g); }

// A rider counts in the holder's player counter (the gameplay's own world borrow is the
// avalanche's).
int world_borrow(void*, void* holder) {
  return holder ? world_holder_borrow_player(static_cast<WorldHolder*>(holder)) : ZARN_EINVAL;
}
int world_return(void*, void* holder) {
  return holder ? world_holder_return_player(static_cast<WorldHolder*>(holder)) : ZARN_EINVAL;
}

int pose_init(void*, Rider* r) { return rider_pose_init(r); }

// A replay rider's recorded steps are the gameplay's replay source.
int replay_flush(void*, GameplayContext* g, Rider*) {
  if (!g) return ZARN_EINVAL;
  return replay_source_queue_flush(g, g->replay_source);
}

// Nothing of the session's per-frame work may be under way while a rider goes.
int session_quiet(void*, GameplayContext*, Rider* r) {
  if (rider_check_self(r) != 0) return ZARN_EINVAL;
  const RaceSession* s = r->links.race_session;
  if (!s) return ZARN_OK;
  if (s->frame.frame_in_progress || s->reset.stage != 0) return ZARN_EBUSY;
  return ZARN_OK;
}

int section_present(GameDataService* data, uint32_t section) {
  if (!data) return ZARN_ENODATA;
  int32_t have = 0;
  const int rc = game_data_has_section(data, section, &have);
  if (rc != 0) return rc;
  return have ? ZARN_OK : ZARN_ENODATA;
}

// The class the event tables give the module's course.
int course_class(void*, RaceSession* session, GameDataService* data, int32_t* out) {
  if (!out) return ZARN_EINVAL;
  *out = 0;
  if (!session || !session_created(session) || !session->context || !session->context->module) return ZARN_EINVAL;
  const GameModule* m = session->context->module;
  int rc = section_present(data, 3);
  if (rc == 0) rc = section_present(data, 0);
  if (rc != 0) return rc;
  const CourseModuleRecord* record = reinterpret_cast<const CourseModuleRecord*>(m->course_record);
  if (!record->initialised || !record->course || !m->event_mode) return ZARN_ENODATA;
  if (m->course_id < 0 || m->course_id >= (int32_t)EVENT_COURSES) return ZARN_ENODATA;
  *out = (int32_t)m->event_mode->events.course_class[m->course_id];
  return ZARN_OK;
}

// The engine's actor from the module's host link, and the loop's step rate.
int load_wait_link(void*, GameplayContext* g, NativeActor** actor, int32_t* rate) {
  if (!actor || !rate) return ZARN_EINVAL;
  *actor = nullptr;
  *rate = 0;
  if (!g || !g->module) return ZARN_ENODATA;
  const GameModule* m = g->module;
  if (!m->links || !m->links->host || !m->links->host->actor) return ZARN_ENODATA;
  const int rc = game_module_step_rate_get(m, rate);
  if (rc != 0) return rc;
  *actor = m->links->host->actor;
  return ZARN_OK;
}

// The rider body's entry in the session's own tracker record.
int tracker_attach(void*, Rider* r, RacePositionTracker* tracker) {
  RiderControl* c = rider_control_of(r);
  if (!c || !c->body) return ZARN_EINVAL;
  return rider_race_tracker_attach(c->body, tracker);
}

// 1 while the module refuses the riders' input bindings.
int bindings_refused(void*, GameModule* module) {
  if (!module) return ZARN_ENODATA;
  return module->bindings_refused ? 1 : 0;
}

// ---- the race session ----------------------------------------------------------------------------

int pair_table(void*, Rider* r, RiderPairEntry** out) {
  if (!out) return ZARN_EINVAL;
  *out = nullptr;
  RiderControl* c = rider_control_of(r);
  if (!c) return ZARN_EINVAL;
  *out = rider_pair_entry(c, 0);
  return ZARN_OK;
}

// The idle clip plays over the whole pose: the only weight taken is the full one.
int play_idle(void*, Rider* r, const RiderStepContext* step, float weight) {
  RiderControl* c = rider_control_of(r);
  if (!c || !step || !(weight == 1.0f)) return ZARN_EINVAL;
  RiderControlContext ctx;
  int rc = rider_control_context_from_step(c, step, &ctx);
  if (rc != 0) return rc;
  RiderAnimHandle* handle = &r->skeleton.anim;
  AnimPlayer* player = static_cast<AnimPlayer*>(handle->player);
  if (!player || !ctx.anim_bank || !ctx.anim_sets || !ctx.random) return ZARN_ENODATA;
  const AnimRig rig = player->rig;  // the start rewrites the player's own
  return rider_anim_play_idle(handle, ctx.anim_bank, ctx.anim_sets, static_cast<GameRandom*>(ctx.random),
                              r->skeleton.anim_flags, &rig);
}

// The pose laid onto the model of the rider's pose timeline, with the constants of the
// rider's own context (the defaults, as every control context, where it has none).
int pose_apply(void*, Rider* r) {
  RiderControl* c = rider_control_of(r);
  if (!c) return ZARN_EINVAL;
  PoseTimeline* t = r->visuals.pose_timeline;
  if (!c->body || !t || !t->instance) return ZARN_ENODATA;
  static const RiderBodyConstants defaults = [] {
    RiderBodyConstants k;
    rider_body_constants_default(&k);
    return k;
  }();
  const RiderBodyConstants* k = c->own_context && c->own_context->settings ? c->own_context->settings : &defaults;
  return rider_pose_apply(c->body, t->instance, k);
}

int publish_pose(void*, void* model, int32_t* model_error) {
  if (model_error) *model_error = 0;
  if (!model) {
    if (model_error) *model_error = ZARN_EINVAL;
    return 0;
  }
  ModelInstance* m = static_cast<ModelInstance*>(model);
  if (model_instance_publish_pose(m)) return 1;
  if (model_error) *model_error = (int32_t)m->last_pose_error;
  return 0;
}

// The game data the race session reads is the current module's.
GameDataService* current_game_data(void) {
  const GameModule* m = game_module_current_get();
  return m && m->links ? m->links->services.game_data : nullptr;
}

int has_section(void*, uint32_t section, int32_t* out) {
  if (!out) return ZARN_EINVAL;
  *out = 0;
  GameDataService* data = current_game_data();
  if (!data) return ZARN_ENODATA;
  return game_data_has_section(data, section, out);
}

int apply_event_setup(void*, int* error) {
  if (!error) return 0;
  *error = 0;
  GameDataService* data = current_game_data();
  if (!data) {
    *error = ZARN_ENODATA;
    return 0;
  }
  return game_data_apply_event_setup(data, error);
}

int store_players(void*, int* error) {
  if (!error) return 0;
  *error = 0;
  GameDataService* data = current_game_data();
  if (!data) {
    *error = ZARN_ENODATA;
    return 0;
  }
  return game_data_store_players(data, error);
}

// The profile's selection blocks results of this run.
int no_results(void*, int32_t* out) {
  if (!out) return ZARN_EINVAL;
  *out = 0;
  GameDataService* data = current_game_data();
  if (!data || !data->profile) return ZARN_ENODATA;
  EventSelection selection;
  const int rc = event_selection_save(&selection, data->profile);
  if (rc != 0) return rc;
  *out = selection.no_results;
  return ZARN_OK;
}

// The rider's run statistics go into the career records of its slot, without a time or a
// score (those are the results screen's).
int result_publish(void*, Rider* r, uint32_t slot) {
  if (rider_check_self(r) != 0) return ZARN_EINVAL;
  const TrickFeedback* tf = static_cast<const TrickFeedback*>(r->attached.trick_feedback);
  const GameplayContext* g = r->embedded.params.gameplay;
  ProfileState* profile = r->embedded.params.profile;
  if (!tf || !profile || !g || !g->module || !g->module->event_mode) return ZARN_ENODATA;
  return career_records_publish(profile, g->module->event_mode->events.course_ids, slot, &tf->stats, 0, 0);
}

static_assert(sizeof(GameModule::player_map) == sizeof(RiderSlotMap), "the module's player map is a slot map");

int player_map_set(void*, GameModule* module, uint32_t rider, uint32_t slot) {
  if (!module) return ZARN_EINVAL;
  return profile_slot_map_set(reinterpret_cast<RiderSlotMap*>(module->player_map), slot, rider);
}

// ---- the script host -------------------------------------------------------------------------------

int rider_slot(void*, const Rider* r, int32_t* out) {
  if (!out) return ZARN_EINVAL;
  *out = -1;
  if (rider_check_self(r) != 0) return ZARN_EINVAL;
  *out = r->select.selection;
  return ZARN_OK;
}

// The frame context's game data state is the session's, its record the profile.
int slot_character(void*, void* state, void* record, uint32_t slot, int32_t* out) {
  return profile_slot_character(static_cast<const ProfileState*>(record), static_cast<const SessionState*>(state), slot,
                                out);
}

}  // namespace

void product_roster_install(ProductState* p) {
  g_roster = *rider_roster_ops_unbuilt();
  g_roster.services = services;
  g_roster.gameplay_borrow = gameplay_borrow;
  g_roster.gameplay_return = gameplay_return;
  g_roster.world_borrow = world_borrow;
  g_roster.world_return = world_return;
  g_roster.pose_init = pose_init;
  g_roster.replay_flush = replay_flush;
  g_roster.session_quiet = session_quiet;
  g_roster.course_class = course_class;
  g_roster.load_wait_link = load_wait_link;
  g_roster.bindings_refused = bindings_refused;
  g_roster.tracker_attach = tracker_attach;
  rider_roster_ops_install(&g_roster);

  RaceSessionOps& race = p->race_ops;
  race.rider_pair_table = pair_table;
  race.anim_player_play_idle = play_idle;
  race.rider_pose_apply = pose_apply;
  race.model_instance_publish_pose = publish_pose;
  race.game_data_has_section = has_section;
  race.game_data_apply_event_setup = apply_event_setup;
  race.game_data_store_players = store_players;
  race.profile_no_results = no_results;
  race.result_publish = result_publish;
  race.module_player_map_set = player_map_set;
  course_fill_race_session(&race);

  g_script_host = *script_host_neighbours_unbuilt();
  g_script_host.rider_slot = rider_slot;
  g_script_host.profile_slot_character = slot_character;
  script_host_neighbours_install(&g_script_host);
}
