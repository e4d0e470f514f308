// The gameplay loader's entries over the landed menu skin, "loading" label, script host,
// renderer settings, texture marks, player frame, prefix buckets and race session: the
// phase-2 step sources and the menu skin's open, the activation's stages 3 to 6 and 11, the
// menu skin's closes and destroy, the player frame's release, the PreRace ends, the prefix
// retirement, the label's and texture slots' releases, and the words the machines branch on.
#include "game/course/gameplay_loader.h"
#include "game/loop/race_session.h"
#include "game/loop/race_session_prerace.h"
#include "game/rider/frame/player_frame.h"
#include "game/loop/game_module.h"
#include "game/world/course_world.h"
#include "game/world/menu_skin.h"
#include "game/world/world_holder.h"
#include "gfx/draw/draw_context.h"
#include "gfx/draw/texture_slots.h"
#include "gfx/world/loading_text.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "script/host/script_host.h"

namespace {

GameplayContext* ctx_of(GameplayLoader* l) { return l != nullptr ? l->load.link.context : nullptr; }
RaceSession* session_of(GameplayLoader* l) {
  GameplayContext* ctx = ctx_of(l);
  return ctx != nullptr ? ctx->session_link : nullptr;
}
GameplayMenuSkin* menu_of(GameplayLoader* l) {
  GameplayContext* ctx = ctx_of(l);
  return ctx != nullptr ? ctx->course_slots.menu_skin : nullptr;
}
// The players load's draw context (the services' one), or the services' own once the players
// load is gone.
DrawContext* draw_of(GameplayLoader* l) {
  if (l->load.players.draw_context != nullptr) return static_cast<DrawContext*>(l->load.players.draw_context);
  GameplayContext* ctx = ctx_of(l);
  GameModule* m = ctx != nullptr ? ctx->module : nullptr;
  return m != nullptr && m->links != nullptr ? m->links->services.draw_context : nullptr;
}
int done_on(int rc, StepResult* out) {
  out->done = rc == 0 ? 1u : 0u;
  return rc;
}

RenderSettings* settings_of(GameplayLoader* l) {
  GameplayContext* ctx = ctx_of(l);
  WorldHolder* h = ctx != nullptr ? ctx->course_slots.world : nullptr;
  return h != nullptr ? h->render_settings : nullptr;
}
CourseWorld* world_of(GameplayLoader* l) {
  GameplayContext* ctx = ctx_of(l);
  WorldHolder* h = ctx != nullptr ? ctx->course_slots.world : nullptr;
  return h != nullptr ? h->stream.world.world : nullptr;
}

// ---- the load ----

// The phase-2 words of the step context whose records exist; the others stay null.
int step_sources_entry(void*, GameplayLoader* l, GameplayStepSources* out) {
  GameplayContext* ctx = ctx_of(l);
  if (ctx == nullptr || out == nullptr) return ZARN_EINVAL;
  *out = GameplayStepSources{};
  RenderSettings* settings = settings_of(l);
  CourseWorld* world = world_of(l);
  out->player_world = l->load.player_world;
  out->draw_context = settings != nullptr ? settings->bound : nullptr;
  out->settings = settings;
  out->course_paths = ctx->module != nullptr ? &ctx->module->paths : nullptr;
  out->world_params = world != nullptr ? world->parameter_record : nullptr;
  out->surfaces = ctx->course_slots.surfaces;
  out->script_instance = ctx->course_slots.script;
  return 0;
}

// The skin opens over the script host's resources as its camera source and the module's
// first service link as its camera data.
int menu_open_entry(void*, GameplayLoader* l, GameplayCall, uint32_t, StepResult* out) {
  GameplayMenuSkin* m = menu_of(l);
  if (ctx_of(l) == nullptr) return ZARN_EINVAL;
  if (m == nullptr) return ZARN_ENODATA;
  return done_on(gameplay_menu_skin_open(m, l->links.script_resources, l->module_link_a), out);
}

// ---- the activation ----

int loading_text_entry(void*, GameplayLoader* l, GameplayCall, uint32_t, StepResult* out) {
  GameplayContext* ctx = ctx_of(l);
  if (ctx == nullptr) return ZARN_EINVAL;
  LoadingText* text = ctx->course_slots.loading_text;
  if (text == nullptr) return ZARN_ENODATA;  // the course load makes the label
  const LoadingTextOps* ops = ctx->course_slots.loading_text_ops;
  return done_on(loading_text_load(text, ops != nullptr ? ops : loading_text_ops_unbuilt()), out);
}

int host_hold_clear_entry(void*, GameplayLoader* l, GameplayCall, uint32_t, StepResult* out) {
  // The host held the scripts through the load; the recorded host is the one released.
  auto* host = static_cast<ScriptHost*>(l->activation.script_host);
  return done_on(script_host_hold_set(host, 0), out);
}

int texture_commit_entry(void*, GameplayLoader* l, GameplayCall, uint32_t, StepResult* out) {
  GameplayContext* ctx = ctx_of(l);
  if (ctx == nullptr) return ZARN_EINVAL;
  int rc = texture_marks_commit(draw_of(l));
  if (rc == 0) ctx->course_slots.textures_committed = 1;
  return done_on(rc, out);
}

// The settings' hold record keeps the course's frames from the renderer until here; its
// second word is the hold, cleared on the renderer's owner thread.
void hold_clear_on_owner(void* data) { static_cast<RenderLinkObject*>(data)->pending = 0; }

int render_hold_entry(void*, GameplayLoader* l, GameplayCall, uint32_t, StepResult* out) {
  RenderSettings* settings = settings_of(l);
  if (settings == nullptr || settings->bound == nullptr || settings->link_cell == nullptr ||
      settings->link_cell->object == nullptr)
    return ZARN_ENODATA;
  int32_t status = 0;
  if (!draw_context_run_on_owner(settings->bound, hold_clear_on_owner, settings->link_cell->object, &status))
    return status != 0 ? status : ZARN_EIO;
  return done_on(status, out);
}

int go_live_entry(void*, GameplayLoader* l, GameplayCall, uint32_t, StepResult* out) {
  GameplayContext* ctx = ctx_of(l);
  RenderSettings* settings = settings_of(l);
  if (ctx == nullptr || ctx->module == nullptr) return ZARN_EINVAL;
  if (settings == nullptr) return ZARN_ENODATA;
  settings->course_live = 1;
  ctx->module->gameplay_activated[0] = 1;
  ctx->module->gameplay_activated[1] = 1;
  return done_on(0, out);
}

// ---- the retire ----

// The frame is released for the simulation block that drives it.
int frame_release_entry(void*, GameplayLoader* l, GameplayCall, uint32_t, StepResult* out) {
  GameplayContext* ctx = ctx_of(l);
  RaceSession* s = session_of(l);
  if (s == nullptr) return ZARN_EINVAL;
  if (s->player_frame.active != 0) return ZARN_EBUSY;
  StepResult r;
  int rc = player_frame_schedule_release(s, &ctx->sim, &r);
  *out = r;
  return rc;
}

int prerace_start_finish_entry(void*, GameplayLoader* l, GameplayCall, uint32_t, StepResult* out) {
  GameplayContext* ctx = ctx_of(l);
  RaceSession* s = session_of(l);
  if (s == nullptr) return ZARN_EINVAL;
  return race_session_prerace_start_finish(s, ctx->module, out);
}

// arg 1: the loader holds the operation; 0: it is finished for whoever holds it.
int prerace_finish_entry(void*, GameplayLoader* l, GameplayCall, uint32_t arg, StepResult* out) {
  RaceSession* s = session_of(l);
  if (s == nullptr) return ZARN_EINVAL;
  return race_session_prerace_finish(s, arg != 0 ? static_cast<const void*>(l) : nullptr, out);
}

int menu_sys_close_entry(void*, GameplayLoader* l, GameplayCall, uint32_t, StepResult* out) {
  GameplayMenuSkin* m = menu_of(l);
  if (m == nullptr) return done_on(0, out);
  return done_on(gameplay_menu_skin_sys_close(m), out);
}

int menu_close_entry(void*, GameplayLoader* l, GameplayCall, uint32_t, StepResult* out) {
  GameplayMenuSkin* m = menu_of(l);
  if (m == nullptr) return done_on(0, out);
  return done_on(gameplay_menu_skin_close(m), out);
}

// The skin goes once the world, the debug font and the race session it served are gone.
int menu_destroy_entry(void*, GameplayLoader* l, GameplayCall, uint32_t, StepResult* out) {
  GameplayContext* ctx = ctx_of(l);
  GameplayMenuSkin* m = menu_of(l);
  if (ctx == nullptr) return ZARN_EINVAL;
  if (m == nullptr) return done_on(0, out);
  uint32_t world_gone = ctx->course_slots.world == nullptr ? 1u : 0u;
  uint32_t font_gone = l->load.debug_font == nullptr ? 1u : 0u;
  uint32_t session_gone = ctx->session_link == nullptr ? 1u : 0u;
  return done_on(gameplay_menu_skin_destroy(m, world_gone, font_gone, session_gone), out);
}

// The label gives back its text and font references; its storage stays with the context.
int loading_text_close_entry(void*, GameplayLoader* l, GameplayCall, uint32_t, StepResult* out) {
  GameplayContext* ctx = ctx_of(l);
  if (ctx == nullptr) return ZARN_EINVAL;
  LoadingText* text = ctx->course_slots.loading_text;
  if (text != nullptr) {
    const LoadingTextOps* ops = ctx->course_slots.loading_text_ops;
    loading_text_release(text, ops != nullptr ? ops : loading_text_ops_unbuilt());
  }
  return done_on(0, out);
}

int texture_release_entry(void*, GameplayLoader* l, GameplayCall, uint32_t, StepResult* out) {
  GameplayContext* ctx = ctx_of(l);
  DrawContext* draw = draw_of(l);
  if (ctx == nullptr || draw == nullptr) return ZARN_EINVAL;
  if (!texture_slots_release_all(draw)) return ZARN_EBUSY;
  ctx->course_slots.textures_committed = 0;
  return done_on(0, out);
}

// ---- the words ----

uintptr_t script_open_word(void*, GameplayLoader* l, GameplayWord) {
  GameplayContext* ctx = ctx_of(l);
  return ctx != nullptr && ctx->course_slots.script != nullptr && ctx->course_slots.script_open ? 1 : 0;
}
uintptr_t menu_word(void*, GameplayLoader* l, GameplayWord) {
  GameplayMenuSkin* m = menu_of(l);
  return m != nullptr && m->skin != nullptr ? 1 : 0;
}
uintptr_t textures_word(void*, GameplayLoader* l, GameplayWord) {
  GameplayContext* ctx = ctx_of(l);
  return ctx != nullptr ? ctx->course_slots.textures_committed : 0;
}
uintptr_t player_frame_word(void*, GameplayLoader* l, GameplayWord) {
  RaceSession* s = session_of(l);
  if (s == nullptr) return 0;
  return s->player_frame.active != 0 ? 2 : 1;
}
// The close mark waits only for a binding that is still being made: the binding itself
// stays with the world until the world's close lets it go.
uintptr_t path_binding_word(void*, GameplayLoader* l, GameplayWord) {
  CourseWorld* w = world_of(l);
  return w != nullptr && w->paths.runtime != nullptr && w->paths.runtime->attaching ? 1 : 0;
}
uintptr_t prerace_start_word(void*, GameplayLoader* l, GameplayWord) {
  return (uintptr_t)race_session_prerace_start_pending(session_of(l));
}
uintptr_t prerace_live_word(void*, GameplayLoader* l, GameplayWord) {
  return race_session_prerace_live(session_of(l), l);
}

// The session's busy fields in the report's key order (sound, retire, rebuild, append,
// prefix, pre, input, control, animation, pose, course, effects, post, wake, spark,
// mission, frame, physics, through); the parts the session does not keep read 0.
int session_busy_entry(void*, GameplayLoader* l, uint32_t f[GAMEPLAY_SESSION_BUSY_FIELDS]) {
  for (uint32_t i = 0; i < GAMEPLAY_SESSION_BUSY_FIELDS; ++i) f[i] = 0;
  const RaceSession* s = session_of(l);
  if (s == nullptr) return ZARN_EINVAL;
  f[0] = s->borrows != 0 ? 1u : 0u;
  f[1] = s->quiesce[RACE_QUIESCE_TEARDOWN].active;
  f[2] = s->roster_stage != 0 ? 1u : 0u;
  f[3] = s->group_add.group_plus_one != 0 ? 1u : 0u;
  f[4] = s->quiesce[RACE_QUIESCE_START_STOP].active;
  f[5] = s->preframe_stage.state != 0 ? 1u : 0u;
  f[6] = s->input_stage.state != 0 ? 1u : 0u;
  f[7] = s->control_stage.state != 0 ? 1u : 0u;
  f[8] = s->animation_stage.state != 0 ? 1u : 0u;
  f[10] = s->path_work_pending != 0 ? 1u : 0u;
  f[12] = s->physics.post_stop;
  f[16] = s->player_frame.active;
  f[17] = s->physics.record != nullptr ? 1u : 0u;
  f[18] = s->physics.watch_hub_busy;
  return 0;
}

}  // namespace

void product_gameplay_load_fill(GameplayLoadOps* o) {
  o->step_sources = step_sources_entry;
  product_sound_world_load_fill(o);
  product_course_sound_load_fill(o);
  product_section_stream_load_fill(o);
  o->menu_skin_open = menu_open_entry;
  o->act_render_hold_clear = render_hold_entry;
  o->act_go_live = go_live_entry;
  o->word_path_binding = path_binding_word;
  o->act_loading_text_load = loading_text_entry;
  o->act_host_hold_clear = host_hold_clear_entry;
  o->act_texture_marks_commit = texture_commit_entry;
  o->player_frame_release = frame_release_entry;
  o->prerace_start_finish = prerace_start_finish_entry;
  o->prerace_finish = prerace_finish_entry;
  o->menu_skin_sys_close = menu_sys_close_entry;
  o->menu_skin_close = menu_close_entry;
  o->menu_skin_destroy = menu_destroy_entry;
  o->texture_slots_release = texture_release_entry;
  o->loading_text_close = loading_text_close_entry;
  o->word_script_open = script_open_word;
  o->word_menu_skin = menu_word;
  o->word_textures_committed = textures_word;
  o->word_player_frame = player_frame_word;
  o->word_prerace_start = prerace_start_word;
  o->word_prerace_live = prerace_live_word;
  o->session_busy = session_busy_entry;
  product_effects_load_fill(o);
  product_scene_crowds_load_fill(o);
  product_gameplay_scene_load_fill(o);
  product_course_cameras_load_fill(o);
  product_stream_blit_load_fill(o);
}
