// The course world's neighbours that the game loop, the script host and the world give:
// the course switch's begin, readiness, commit and transition word, the race session's
// transport steps, the engine state's sky switches, the course setting's words, the
// terrain patch queue the section release waits on, the player frame's release in the
// players reset, the course's lens block, the fog pass's draw, the module's world
// render-settings block and the course reset's world words, world rewind and script slot
// release.
#include "game/course/course_ops.h"
#include "game/loop/course_reset.h"
#include "game/loop/course_switch.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/loop/session_services.h"
#include "game/loop/sim_staging_internal.h"
#include "game/rider/frame/player_frame.h"
#include "game/rider/model/rider_light.h"
#include "game/world/course_sections.h"
#include "game/world/course_setting.h"
#include "game/world/course_world.h"
#include "game/world/fog_pass.h"
#include "game/world/gameplay_services.h"
#include "game/world/section_release.h"
#include "game/world/world_holder.h"
#include "game/world/world_services.h"
#include "gfx/draw/draw_context.h"
#include "gfx/draw/render_state.h"
#include "gfx/renderer/render_engine.h"
#include "gfx/renderer/render_module.h"
#include "gfx/world/fog_draw.h"
#include "gfx/world/lens_batch.h"
#include "gfx/world/terrain_patch.h"
#include "game/actors/actor.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "script/course/course_script_control.h"
#include "script/host/script_host.h"
#include "script/host/script_host_commands.h"

namespace {

// ---- the course switch of the course streaming ----------------------------------------

int sections_course_begin(void*, GameplayContext* gameplay, uint32_t row) {
  if (row > COURSE_SWITCH_LAST_COURSE) return ZARN_EINVAL;
  return gameplay_course_switch(gameplay, (int32_t)row);
}
int sections_course_ready(void*, GameplayContext* gameplay, int32_t* ready) {
  return gameplay_course_phase_ready(gameplay, ready);
}
int sections_course_commit(void*, GameplayContext* gameplay, uint8_t argument) {
  return game_session_course_commit(gameplay, argument);
}
int sections_in_transition(void*, GameplayContext* gameplay) { return game_session_in_transition(gameplay); }

// ---- the course transport's session steps ---------------------------------------------

int transport_step(void*, GameplayContext* gameplay, uint32_t* word, StepResult* result) {
  if (gameplay == nullptr || gameplay->session_link == nullptr) {
    if (result != nullptr) step_result_clear(result);
    return ZARN_ENODATA;
  }
  return race_session_transport_step(gameplay->session_link, word, result);
}
int transport_clear(void*, GameplayContext* gameplay) {
  if (gameplay == nullptr || gameplay->session_link == nullptr) return ZARN_ENODATA;
  return race_session_transport_clear(gameplay->session_link);
}

// ---- the sky ----------------------------------------------------------------------------

CourseSkyDrawOps g_sky_switches;

int sky_switches(void*, GameplayContext* gameplay, int32_t* on, int32_t* off) {
  return game_module_sky_switches(gameplay != nullptr ? gameplay->module : nullptr, on, off);
}

// ---- the course setting's words ---------------------------------------------------------

// The product's one gameplay context: the module's.
GameplayContext* module_gameplay(void) { return product_state()->game.module.gameplay_context; }

int setting_words(void*, CourseSettingWords* out) {
  if (out == nullptr) return ZARN_EINVAL;
  *out = CourseSettingWords{};
  const RiderLightState* light = rider_light_state_shared();
  if (light != nullptr) {
    out->light_ready = light->ready != 0 ? 1u : 0u;
    out->light_zone_source = light->zone_source != nullptr ? 1u : 0u;
  }
  const GameplayContext* g = module_gameplay();
  if (g == nullptr) return 0;
  out->world_borrows = g->course_slots.world_borrows != 0 ? 1u : 0u;
  const RaceSession* s = g->session_link;
  if (s == nullptr) return 0;
  out->script.race_phase = s->phase;
  out->session_busy = (uint32_t)race_session_operation_active(s);
  out->player_frame = s->player_frame.active != 0 || s->physics.record != nullptr ? 1u : 0u;
  return 0;
}

// ---- the section release's wait on the terrain patch queue -------------------------------

CourseWorldReleaseOps g_release;

int patches_pending(void*, CourseWorld* world, int32_t* pending) {
  if (pending != nullptr) *pending = 0;
  if (world == nullptr || pending == nullptr) return ZARN_EINVAL;
  const RenderSettings* settings = world->owner;
  const TerrainPatchSet* set = settings != nullptr ? (const TerrainPatchSet*)settings->terrain_patches : nullptr;
  if (set == nullptr) return 0;
  if (set->queue_count > set->queue_capacity) return ZARN_EINVAL;
  if (set->queue_count != 0 && set->queue == nullptr) return ZARN_EINVAL;
  *pending = set->queue_count != 0 ? 1 : 0;
  return 0;
}

// ---- the players reset's player frame ----------------------------------------------------

int player_frame_release(void*, PlayersLoad* players, int32_t* done) {
  if (done != nullptr) *done = 1;
  if (players == nullptr || done == nullptr || players->context == nullptr) return ZARN_EINVAL;
  RaceSession* s = players->context->session_link;
  if (s == nullptr) return 0;
  StepResult r = {};
  int rc;
  if (s->player_frame.active != 0) {
    // A frame mid-step is stopped where it stands.
    rc = player_frame_quiesce(s, &r);
  } else if (s->staging.owner != nullptr) {
    // The staged step is given back for whoever staged it: the players reset tears the
    // whole session down.
    rc = player_frame_schedule_release(s, s->staging.owner, &r);
  } else {
    return 0;
  }
  if (rc == ZARN_EBUSY || rc == ZARN_EAGAIN || (rc == 0 && r.done == 0)) {
    *done = 0;
    return rc;
  }
  if (rc != 0) return rc;
  return r.error != 0 ? r.error : r.error2;
}

// ---- the course's lens block -------------------------------------------------------------

const LensSettingsBlock* lens_settings(void*, GameplayContext* gameplay) {
  const WorldHolder* h = gameplay != nullptr ? gameplay->course_slots.world : nullptr;
  if (h == nullptr || h->render_settings == nullptr) return nullptr;
  return lens_settings_defaults();
}

// ---- the fog pass's draw on the game's render module ------------------------------------

FogPassOps g_fog_draw;

DrawContext* module_draw(void) {
  const RenderModule* m = product_state()->gfx_engine.module;
  return m != nullptr && m->renderer != nullptr ? &m->renderer->draw : nullptr;
}

int fog_draw(void*, const void* const* objects, uint32_t count, uint64_t state, uint32_t companion, uint16_t texture) {
  DrawContext* draw = module_draw();
  if (draw == nullptr) return ZARN_ENODATA;
  RenderStateRecord record;
  renderer_fog_record(state, companion, texture, &record);
  return renderer_fog_draw(draw, &record, (WorldObject* const*)objects, count);
}

// ---- the module's world render-settings block -------------------------------------------

void render_settings_init(void*, void* block, uint32_t size) { world_render_settings_init(block, size); }

// ---- the course reset ---------------------------------------------------------------------

int reset_world_words(void*, GameplayContext* gameplay, CourseResetWorldWords* out) {
  if (out == nullptr) return ZARN_EINVAL;
  *out = CourseResetWorldWords{};
  if (gameplay == nullptr) return ZARN_EINVAL;
  const CourseScriptVmOps* vm = course_script_vm_ops();
  CourseScriptControl* control = nullptr;
  int rc = vm->course_control(vm->context, gameplay, &control);
  // A gameplay with no course script control attached (120), or a product without the
  // control's lookup (129), has no course script to wait for.
  if (rc != 0 && rc != ZARN_ENOTSUP && rc != ZARN_ENODATA) return rc;
  if (rc == 0 && control != nullptr) {
    out->script_instance = control->instance != nullptr ? 1u : 0u;
    out->script_busy = control->busy != 0 ? 1u : 0u;
  }
  const SimNeighbours* sim = sim_detail::ops_of(&gameplay->session);
  const ActorRegistry* registry = sim->world->registry(sim->world->context, gameplay);
  if (registry != nullptr) {
    out->registry_ours = registry->context != nullptr && registry->closing == 0 ? 1u : 0u;
    out->registry_busy = registry->step_running != 0 || registry->quiescing != 0 || registry->stepping_closing != 0 ||
                                 registry->stepping_owner != nullptr
                             ? 1u
                             : 0u;
    out->sim_linked = registry->stepping_owner == &gameplay->sim ? 1u : 0u;
  }
  // The HUD is not built: nothing of it can be open.
  out->hud_open = 0;
  return 0;
}

int reset_world_db(void*, GameplayContext* gameplay, const void* owner, StepResult* out) {
  if (out != nullptr) step_result_clear(out);
  if (gameplay == nullptr) return ZARN_EINVAL;
  int32_t owned = 0;
  return world_database_reset(gameplay->course_slots.world, owner, &owned, out);
}
int reset_world_db_finish(void*, GameplayContext* gameplay, const void* owner, StepResult* out) {
  if (out != nullptr) step_result_clear(out);
  if (gameplay == nullptr) return ZARN_EINVAL;
  return world_database_reset_cancel(gameplay->course_slots.world, owner, out);
}

int reset_slot_release(void*, ScriptHost* host, uint32_t slot, const void* owner, int32_t* still_held,
                       StepResult* out) {
  return script_host_slot_release(host, slot, owner, still_held, out);
}

}  // namespace

void product_course_world_install(ProductState* p) {
  p->course_sections.course_begin = sections_course_begin;
  p->course_sections.course_ready = sections_course_ready;
  p->course_sections.course_commit = sections_course_commit;
  p->course_sections.in_transition = sections_in_transition;
  course_sections_ops_install(&p->course_sections);

  p->gameplay_services.session_transport_step = transport_step;
  p->gameplay_services.session_transport_clear = transport_clear;
  gameplay_service_ops_install(&p->gameplay_services);

  g_sky_switches = *course_sky_draw_ops();
  g_sky_switches.sky_switches = sky_switches;
  course_sky_draw_ops_install(&g_sky_switches);

  p->course_setting.words = setting_words;
  g_release = *course_world_release();
  g_release.patches_pending = patches_pending;
  course_world_release_ops_install(&g_release);

  p->course.player_frame_release = player_frame_release;
  p->course.lens_settings = lens_settings;
  p->course.setting_ops = &p->course_setting;
  g_fog_draw = p->course.fog_ops != nullptr ? *p->course.fog_ops : *fog_pass_ops_unbuilt();
  g_fog_draw.fog_draw = fog_draw;
  p->course.fog_ops = &g_fog_draw;
  course_ops_install(&p->course);

  p->game_world.world_render_settings_init = render_settings_init;

  p->course_reset.world_words = reset_world_words;
  p->course_reset.world_db_reset = reset_world_db;
  p->course_reset.world_db_finish = reset_world_db_finish;
  p->course_reset.slot_release = reset_slot_release;
}
