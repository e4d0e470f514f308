/*
 * Runs the front end as one process of the game loop: the start-up movies first, then the menus
 * with their two rider slots, drawn and updated on the owner's thread. Creation builds a partly
 * filled process and links it as the loop's next; the load entry, the start, the updates and
 * draws, the quiesce, the stop and the free then follow through the ops table. The longer jobs
 * keep a stage number in the process, advanced after a step succeeds, so a repeated call resumes
 * at the step that failed or had to wait. Ownership flags such as ui_bound, assets_open and
 * charscene_bound tell the teardown how far creation got. Movies, game data, texts and animation
 * banks are reached through a replaceable service table.
 */
#include "ui/shell/fe_process.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "files/boot/boot_neighbours.h"
#include "files/gamedata/game_data.h"
#include "files/gamedata/profile_state.h"
#include "game/loop/game_loop.h"
#include "game/loop/game_module.h"
#include "game/rider/anim/anim_loader.h"
#include "game/rider/input/input_action.h"
#include "gfx/draw/graphics_batcher.h"
#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/draw_list.h"
#include "gfx/draw/draw_snapshot.h"
#include "gfx/draw/draw_state.h"
#include "gfx/draw/draw_view.h"
#include "gfx/draw/texture_slots.h"
#include "gfx/renderer/renderer_frame.h"
#include "gfx/texture/effect_textures.h"
#include "gfx/world/light_table.h"
#include "host/common/log.h"
#include "host/common/status.h"
#include "host/runtime/fixed_clock.h"
#include "host/runtime/trace_writer.h"
#include "enginehost/present/display_list.h"
#include "enginehost/session/video_settings.h"
#include "host/services/host_context.h"
#include "audio/engine/core/music_player.h"
#include "ui/core/ui_draw.h"
#include "ui/core/ui_manager.h"
#include "ui/dialogs/osk.h"
#include "ui/text/loc_text.h"
#include "ui/movie/movie_player.h"
#include "ui/settings/settings_page.h"
#include "ui/shell/fe_sound_ops.h"
#include "ui/shell/front_screen_ops.h"
#include "ui/shell/screen_switchboard.h"

const char kFeMovieFirst[] = "data\\movies\\qvbig.mad";
const char kFeMovieSecond[] = "data\\movies\\thx.mad";
const char kFeMovieIntro[] = "data\\movies\\intro.mad";
const char kFeMovieIntroDj[] = "data\\movies\\intro_dj.mad";

namespace {

enum : uint32_t { MOVIE_LAYER = 32, SKIP_ACTION_A = 112, SKIP_ACTION_B = 122, PADS = 4 };
constexpr float kFov = 0.7853982f;
constexpr float kNear = 5.0f;
constexpr float kFar = 5000.0f;
// The fade value from which the screen counts as covered. The quiesce waits for it before it gives
// anything up, and the gaps between start-up movies are drawn with it.
constexpr float kCovered = 0.2f;

// Keeps a failed call from reading as success: a callee that fails without setting a code leaves
// 0, which callers would take for "no error", so the fallback is returned instead. For example
// or_code(0, ZARN_EIO) gives ZARN_EIO.
int or_code(int error, int fallback) { return error != 0 ? error : fallback; }

// ---- the default services ------------------------------------------------------------------

int real_movie_create(void*, MoviePlayer** slot, ShellContext* ctx) {
  ModuleServices* s = ctx->services;
  return movie_player_create(slot, ctx->sound->ticks, s->file_service, s->draw_context);
}
int real_movie_open(void*, MoviePlayer* player, ShellContext* ctx, const char* path) {
  ModuleServices* s = ctx->services;
  return movie_player_open(player, ctx->sound->ticks, ctx->sound->channels, s->file_service, s->draw_context, path,
                           nullptr, 0, MOVIE_LAYER);
}
int real_movie_update(void*, MoviePlayer* player, int32_t* finished) { return movie_player_update(player, finished); }
// Gives two separate answers. The return value says whether the player is gone; *error holds a
// code that can be set even then. Callers test both: 0 means the release has to be asked for
// again, while a nonzero return with an error means it is released but something went wrong on the
// way.
int real_movie_release(void*, MoviePlayer** slot, int32_t* error) {
  int32_t code = 0;
  int done = movie_player_close_simple(slot, &code);
  *error = code;
  return done;
}
int32_t real_movie_finished(void*, const MoviePlayer* player) { return player->finished ? 1 : 0; }
int real_music_paused(void*, MusicPlayer* music, int paused) {
  int32_t error = 0;
  // The music player answers nonzero on success, the services answer 0, so the sense is turned
  // round here; a failure without a code becomes ZARN_EIO.
  if (music_player_set_paused(music, paused, &error)) return 0;
  return error != 0 ? error : ZARN_EIO;
}
int real_pad_action(void*, const UiPadRecord* pad, uint32_t action, uint32_t* connected, uint32_t* active) {
  *connected = pad->input_map && pad->input_state;
  *active = 0;
  // A pad without an input map or state is an ordinary case: the call succeeds with *connected at
  // 0. A return of 0 is kept for a real fault, which fe_movie_skip_input turns into ZARN_EIO.
  if (!*connected) return 1;
  return input_action_test(static_cast<const InputMapProgram*>(pad->input_map),
                           static_cast<const InputPortFrame*>(pad->input_state), action, active);
}
int real_options_word(void*, ShellContext* ctx, uint32_t* word) {
  GameOptions* options = nullptr;
  int error = 0;
  if (!ctx->services->game_data) return ZARN_EINVAL;
  // The game data's call answers 1 on success.
  if (!game_data_get_options(ctx->services->game_data, &options, &error) || !options) {
    return error != 0 ? error : ZARN_EIO;
  }
  *word = options->words[0];
  return 0;
}
int real_drain(void*, ShellContext* ctx) { return game_renderer_drain(ctx->services->renderer); }
int set_error(const ShellCharacterSet* set) { return set->error != 0 ? set->error : ZARN_EIO; }
// The set keeps the first error of its loader's calls.
void set_latch(ShellCharacterSet* set) {
  if (!set->error) set->error = set->loader->error;
}
int real_characters_unload(void*, ShellContext* ctx) {
  ShellCharacterSet* set = ctx->characters;
  // Without a loader there is nothing to give back, so unloading and releasing succeed.
  // real_characters_load treats the same state as an error, because the front end can't go on
  // without its animations.
  if (!set->loader) return 0;
  if (anim_bank_loader_unload(set->loader, ctx->services->file_service) == 0) return 0;
  set_latch(set);
  return set_error(set);
}
int real_characters_release(void*, ShellContext* ctx) {
  ShellCharacterSet* set = ctx->characters;
  if (!set->loader) return 0;
  StepResult step = {};
  anim_bank_loader_release(set->loader, ctx->services->file_service, &step);
  if (step.done) return 0;
  // A release that is neither done nor failed is reported as busy, so the retirement stays at its
  // stage and asks again on its next call.
  return step.error != 0 ? step.error : ZARN_EBUSY;
}
// No light set counts as unloaded here but as a failure in real_lights_load, where the load step
// needs the lights to be present.
int real_lights_unload(void*, ShellContext* ctx) { return ctx->lights ? world_lights_unload(ctx->lights) : 1; }

int real_profile(void*, ShellContext* ctx) {
  ProfileState* profile = nullptr;
  int error = 0;
  if (!game_data_get_profile(ctx->services->game_data, &profile, &error) || !profile) {
    return or_code(error, ZARN_EIO);
  }
  return profile_career_refresh(profile);
}
int real_texts(void*, ShellContext* ctx) {
  int32_t err = 0;
  ModuleServices* s = ctx->services;
  if (!s->texts) return ZARN_EINVAL;
  if (!loct_load_frontend(s->texts, s->file_service, s->read_priority, &err)) return or_code(err, ZARN_EIO);
  return 0;
}
int real_resources(void*, FrontEndProcess* p, uint32_t* state, int32_t* error) {
  ModuleServices* s = p->ctx->services;
  // State and error are copied out whether or not the open succeeded, since the load step tells a
  // cancelled load (state 2) from a failed one (state 3) by them.
  int ok = ui_layout_loader_open(&p->resources, p->ui, s->draw_context, s->file_service, "data/ui/fe",
                                 s->read_priority);
  *state = p->resources.state;
  *error = p->resources.error;
  return ok;
}
int real_resources_unload(void*, FrontEndProcess* p) {
  ModuleServices* s = p->ctx->services;
  return ui_layout_loader_unload(&p->resources, p->ui, s->file_service, *s->read_priority);
}
int real_resources_destroy(void*, FrontEndProcess* p) {
  ModuleServices* s = p->ctx->services;
  return ui_layout_loader_destroy(&p->resources, s->draw_context, s->file_service, *s->read_priority);
}
int real_characters_load(void*, ShellContext* ctx) {
  ShellCharacterSet* set = ctx->characters;
  if (!set->loader) return ZARN_EIO;
  // The bank file is read at the front end's read priority, as every file of its load.
  int rc = anim_bank_loader_load(set->loader, ctx->services->file_service, *ctx->services->read_priority,
                                 "|data/char/fe.afl");
  if (rc == ANIM_LOAD_DONE) return 0;
  // The loader answers its own result codes; the error it latched says what failed.
  set_latch(set);
  if (set->error) return set->error;
  return rc == ANIM_LOAD_NO_MEMORY ? ZARN_ENOMEM : ZARN_EIO;
}
int real_lights_load(void*, ShellContext* ctx) {
  return ctx->lights && world_lights_load(ctx->lights, ctx->services->file_service, *ctx->services->read_priority);
}
// Looks up the display named by the committed video settings and returns its current refresh rate.
// A zero or negative rate is reported as 0, which keeps the menu below the 61 needed for extra
// frames. The list is cleared whether the display was found or not, and a failed lookup returns
// its code with the rate still 0.
int real_display_rate(void*, ShellContext* ctx, uint32_t* rate) {
  *rate = 0;
  if (!ctx->video) return ZARN_EINVAL;
  VideoSettingsSnapshot snapshot;
  int rc = video_settings_snapshot(ctx->video, &snapshot);
  if (rc) return rc;
  DisplayList list = {};
  uint64_t generation = 0;
  rc = video_settings_displays(ctx->video, &list, &generation);
  if (rc) return rc;
  uint64_t index = 0;
  rc = display_list_find_display(&list, &snapshot.committed, &index);
  if (rc == 0) *rate = list.entries[index].current.refresh_rate > 0 ? (uint32_t)list.entries[index].current.refresh_rate : 0;
  display_list_clear(&list);
  return rc;
}
int real_tick(void*, uint32_t rate, uint64_t* index, uint64_t* deadline) {
  return clock_tick_at_rate(rate, index, deadline);
}
int real_profile_get(void*, ShellContext* ctx, ProfileState** profile) {
  int error = 0;
  *profile = nullptr;
  if (!game_data_get_profile(ctx->services->game_data, profile, &error) || !*profile) {
    return or_code(error, ZARN_EIO);
  }
  return 0;
}
int real_run_on_owner(void*, ShellContext* ctx, void (*fn)(void*), void* data, int32_t* status) {
  return draw_context_run_on_owner(ctx->services->draw_context, fn, data, status);
}

// The entries are matched to FeServiceOps by position, the first being the context handed to each
// call. The success values differ: movie_release, pad_action, renderer_drain, lights_load,
// lights_unload, the three resource calls and run_on_owner answer nonzero for success,
// movie_finished answers a state, and the others answer 0 for success. A replacement table has to
// keep the same sense slot by slot.
const FeServiceOps kServices = {nullptr,          real_movie_create,   real_movie_open,  real_movie_update,
                                real_movie_release, real_movie_finished, real_music_paused, real_pad_action,
                                real_options_word, real_drain,         real_characters_unload,
                                real_characters_release, real_lights_unload, real_profile, real_texts,
                                real_resources,   real_resources_unload, real_resources_destroy, real_characters_load, real_lights_load, real_display_rate, real_tick, real_profile_get,
                                real_run_on_owner};
const FeServiceOps* g_services = &kServices;

const FeServiceOps* sv() { return g_services; }

// ---- helpers -------------------------------------------------------------------------------

FrontEndProcess* fe_of(EngineProcess* process) { return reinterpret_cast<FrontEndProcess*>(process); }

LogCap g_update_cap;
LogCap g_ui_cap;
// Counts the failure lines that the log caps held back, from updates, the UI and the drawing
// alike. fe_process_free prints the count and sets it back to 0, so it covers the time since the
// last freed process.
std::atomic<uint64_t> g_suppressed{0};


// A 105 met once the host is asked to stop (a frame the quitting host cancelled, a movie
// drain the quit cut short) is the player's quit, not a failure to print. The code is the
// one about to be printed: an update's own error, a frame's sticky error.
bool quit_cancel(const DrawContext* draw, int error) {
  return error == ZARN_ECANCELED && game_renderer_lost(draw);
}

HostContext* module_host(ShellContext* ctx) {
  if (!ctx || !ctx->services || !ctx->services->module) return nullptr;
  return ctx->services->module->host;
}

// A context whose services, module or host is absent also gives false, so a half-linked context is
// refused in the same way as a call from a foreign thread.
bool owner_ok(ShellContext* ctx) {
  HostContext* host = module_host(ctx);
  return host && host_context_is_owner(host);
}

// The destroy hook of the screens that screen_alloc makes. It clears whichever of the process's
// four screen fields names the screen before the memory is freed, so ui_close finds the field
// empty and doesn't release the screen twice. The answer 1 tells the caller that the screen is
// gone.
int hook_release(void* user, UiScreen* screen) {
  // user is the hook group inside the process; the slots are found from it.
  FrontEndProcess* p = reinterpret_cast<FrontEndProcess*>(static_cast<uint8_t*>(user) -
                                                          offsetof(FrontEndProcess, screen_hooks));
  ui_screen_detach(screen);
  if (p->backdrop == screen) p->backdrop = nullptr;
  if (p->transition_screen == screen) p->transition_screen = nullptr;
  if (p->title == screen) p->title = nullptr;
  if (p->lodge == screen) p->lodge = nullptr;
  free(screen);
  return 1;
}

// Makes the process ready for the next movie. Phase 0 lets fe_startup_movie_step begin again with
// a new player, and hold 1 stops the updates until fe_first_state_draw has counted it down. So at
// least one frame is drawn between two movies: the draw takes hold from 1 to 0, and the update
// after it opens the next one.
void movie_done_clear(FrontEndProcess* p) {
  p->movie_phase = 0;
  p->movie_path = nullptr;
  p->hold = 1;
  p->movie_skippable = 0;
}

// With the trace switch on, one line each time another screen runs on the top of the
// stack (the screens a player reaches, in order); nothing while the same one stays there.
void trace_running_screen(FrontEndProcess* p) {
  const UiScreen* top = p->ui ? p->ui->stack_first : nullptr;
  if (!top || ui_screen_phase(top) != SCREEN_PHASE_RUNNING) return;
  // The identity is stored plus one so that 0 can mean "nothing traced yet". Screen identity 0
  // gives mark 1, which differs from the zeroed field and is therefore still printed. The mark is
  // kept even with the trace switch off.
  const uint64_t mark = (uint64_t)top->identity + 1u;
  if (mark == p->traced_screen) return;
  p->traced_screen = mark;
  if (trace_switch_enabled()) trace_write_line("NATIVE_FE_SCREEN id=%u\n", (unsigned)top->identity);
}

// The stage name and error of a failed update, printed once and latched.
uint64_t update_failed(FrontEndProcess* p, const char* stage, int error) {
  ShellContext* ctx = p->ctx;
  DrawContext* draw = ctx->services ? ctx->services->draw_context : nullptr;
  if (quit_cancel(draw, error)) {
    // the player's quit ends the update: nothing to report
  } else if (log_cap_take(&g_update_cap, ZARN_LOG_CAP_MOST)) {
    zarn_log("first-state update failed: stage=%s error=%d frame=%lld movie=%u actor0=%d actor1=%d renderer=%d "
             "asset=%d",
             stage, error, draw ? (long long)draw->frame_counter : -1LL, p->movie ? 1u : 0u,
             p->characters[0].load_stage, p->characters[1].load_stage, draw ? draw->sticky_error : 0,
             p->assets.last_error.code);
  } else {
    g_suppressed.fetch_add(1);
  }
  p->update_error = error;
  return engine_result(error, 0, 0);
}

int ui_update(FrontEndProcess* p, uint32_t* err) {
  ShellContext* ctx = p->ctx;
  // A missing manager, pad count or input binding gives status 1 with *err untouched. The update
  // starts err at 0, so this reaches the loop as ZARN_EIO; status 2 from the manager is reported
  // as ZARN_ENOTSUP.
  if (!p->ui || !ctx->pad_count || *ctx->pad_count == 0 || !p->input) return 1;
  UiInputContext input = {};
  input.pads = p->input->pads;
  int status = ui_manager_frame(p->ui, &input, err);
  if (status != 0) {
    UiScreen* top = p->ui->stack_first;
    if (log_cap_take(&g_ui_cap, ZARN_LOG_CAP_MOST)) {
      zarn_log("native UI update stopped: status=%u error=%d primary=%d phase=%u", (uint32_t)status, (int)*err,
               top ? (int)top->identity : -1, top ? (ui_screen_phase(top) & 0x3Fu) : 0u);
    } else {
      g_suppressed.fetch_add(1);
    }
  }
  return status;
}

}  // namespace

const FeServiceOps* fe_service_ops_default(void) { return &kServices; }
// Null puts the default table back. The old table is returned so that a caller can restore it
// afterwards. The process keeps no pointer to the table, so a function entered after the install
// already works with the new one.
const FeServiceOps* fe_service_ops_install(const FeServiceOps* ops) {
  const FeServiceOps* previous = g_services;
  g_services = ops ? ops : &kServices;
  return previous;
}

uint64_t fe_failure_lines_suppressed(void) { return g_suppressed.load(); }

// ---- creation ------------------------------------------------------------------------------

int fe_process_alloc(FrontEndProcess** slot, ShellContext* ctx, int* err) {
  *err = 0;
  // The slot has to be empty, as writing over it would lose the process it holds. The links tested
  // here are used later without another test, for instance the read priority in the effect texture
  // load.
  if (!slot || *slot || !ctx || !ctx->services || !ctx->services->draw_context || !ctx->services->file_service ||
      !ctx->services->read_priority || !ctx->movie_bits_link) {
    *err = ZARN_EINVAL;
    return 0;
  }
  // Zeroed memory is the starting state: stage numbers, ownership flags and latched errors all
  // begin at 0, which the staged functions below read as "nothing done yet".
  FrontEndProcess* p = static_cast<FrontEndProcess*>(calloc(1, sizeof *p));
  if (!p) {
    *err = ZARN_ENOMEM;
    return 0;
  }
  p->ctx = ctx;
  for (auto& hook : p->screen_hooks.hooks) hook = hook_release;
  module_fade_init(&p->fade);
  p->characters[0] = FeCharacterSlot{-1, 0, -1, 0};
  p->characters[1] = FeCharacterSlot{-1, 1, -1, 0};
  *slot = p;
  return 1;
}

int fe_effect_textures_open(FrontEndProcess* p, int* err) {
  *err = 0;
  GameRenderer* r = p->ctx->services->renderer;
  if (p->effects_bound || p->effect_set || !r || r->loading_claim) {
    *err = ZARN_EINVAL;
    return 0;
  }
  // The renderer's choice entries hold texture indices from its creation on: only the
  // selectors say whether another set is still loaded.
  if (!effect_textures_free(r->effect_texture_table)) {
    *err = ZARN_EINVAL;
    return 0;
  }
  EffectTextureLoadStatus* status = static_cast<EffectTextureLoadStatus*>(calloc(1, sizeof *status));
  if (!status) {
    *err = ZARN_ENOMEM;
    return 0;
  }
  // The status is stored in the process before the claim and the load, and neither failure is
  // undone here. fe_effect_textures_close finds it there and gives back as much as was taken.
  p->effect_set = status;
  // The claim names this process as the holder of the renderer's effect textures. The close later
  // compares loading_claim with the process to decide whether the textures are its own to release.
  int rc = game_renderer_claim(r, p);
  if (rc) {
    *err = rc;
    return 0;
  }
  ModuleServices* s = p->ctx->services;
  if (!effect_textures_load(s->draw_context, s->file_service, *s->read_priority, false, status)) {
    *err = or_code(status->error, ZARN_EIO);
    return 0;
  }
  return 1;
}

// Gives back in the order files, textures, claim, status. The claim goes after the textures, so
// another loader can't take the renderer while they are still there. On a failure the status stays
// in the process and the call can be repeated. When another owner holds the claim the answer is
// ZARN_EBUSY and nothing of that owner's is released.
int fe_effect_textures_close(FrontEndProcess* p) {
  EffectTextureLoadStatus* status = static_cast<EffectTextureLoadStatus*>(p->effect_set);
  ModuleServices* s = p->ctx->services;
  GameRenderer* r = s->renderer;
  if (status) effect_textures_files_close(s->file_service, *s->read_priority, status);
  if (r && r->loading_claim == p) {
    if (!effect_textures_release(s->draw_context)) return ZARN_EBUSY;
    int rc = game_renderer_claim_release(r, p);
    if (rc) return rc;
  } else if (r && game_renderer_claimed_by_other(r, p)) {
    return ZARN_EBUSY;
  }
  free(status);
  p->effect_set = nullptr;
  return 0;
}

// Builds the parts a process needs before its load. After a failure *slot can still hold a partly
// built process: the steps already done stay done and are marked by their flags, and the caller
// has to keep the process for a later retirement. *slot is left as it was when the arguments or
// the allocation fail.
int fe_process_init(FrontEndProcess** slot, ShellContext* ctx, int* err) {
  *err = 0;
  if (!ctx || !ctx->scene) {
    *err = ZARN_EINVAL;
    return 0;
  }
  if (!fe_process_alloc(slot, ctx, err)) return 0;
  FrontEndProcess* p = *slot;
  fe_camera_init(&p->camera, ctx->scene->scene_words);
  const FrontScreenOps* screens = front_screen_ops();
  if (!screens->charscene_attach(screens->context, p, ctx->scene)) {
    *err = ZARN_EINVAL;
    return 0;
  }
  // Set directly after the attach succeeds, so that a failure in a later step still leads the
  // close to release the character scene.
  p->charscene_bound = 1;
  if (p->assets_open) {
    *err = ZARN_EINVAL;
    return 0;
  }
  scene_asset_table_init(&p->assets);
  p->assets_open = 1;
  // The index belongs to the context, not to the process: one that is already there is used again.
  // fe_process_close and fe_process_retire destroy it through the same context field.
  if (!ctx->asset_index) {
    int rc = asset_registry_create(&ctx->asset_index);
    if (rc) {
      *err = rc == 2 ? ZARN_ENOMEM : ZARN_EINVAL;
      return 0;
    }
  }
  p->ui = static_cast<UiManager*>(calloc(1, sizeof(UiManager)));
  if (!p->ui) {
    *err = ZARN_ENOMEM;
    return 0;
  }
  ui_manager_init(p->ui);
  // Every page this manager loads builds its labels with the text style (the transition's
  // before the texts are linked); they draw in the module's fonts.
  p->ui->text_style = &ctx->text_style;
  p->ui->fonts = ctx->services ? ctx->services->fonts : nullptr;
  p->ui_bound = 1;
  fe_camera_setup(&p->camera, kFov, kNear, kFar, ctx->scene->scene_words, ctx->scene->base_view);
  if (!fe_effect_textures_open(p, err)) {
    *err = or_code(*err, ZARN_EIO);
    return 0;
  }
  p->movie = nullptr;
  p->movie_skippable = 0;
  p->hold = 0;
  p->effects_bound = 1;
  return 1;
}


int fe_process_create(ShellContext* ctx, int play, int* err) {
  *err = 0;
  GameModule* module = ctx && ctx->services ? ctx->services->module : nullptr;
  // Creation needs the current, fully started module, a pending play request, and neither a live
  // nor a failed front end in the context. The loop's next slot has to be free as well, since it
  // is filled below and a process waiting there would be lost.
  if (!module || game_module_current_get() != module || !module->start_complete || !ctx->loop ||
      !ctx->play_requested_link || !*ctx->play_requested_link || ctx->frontend || ctx->failed_frontend ||
      ctx->loop->next) {
    *err = ZARN_EINVAL;
    return 0;
  }
  *ctx->play_requested_link = 0;
  // The request was taken just above, before this test, so it is used up even when the answer is
  // ZARN_ENOTSUP or the set-up below fails. A new attempt needs a new request.
  if (!play) {
    *err = ZARN_ENOTSUP;
    return 0;
  }
  FrontEndProcess* p = nullptr;
  if (!fe_process_init(&p, ctx, err)) {
    // The unfinished process is parked where its owner can find it. While failed_frontend is set
    // no other front end can be created; fe_process_free clears the link.
    if (p) ctx->failed_frontend = &p->header;
    return 0;
  }
  p->header.job.run = fe_process_load;
  p->header.ops = fe_process_ops();
  ctx->frontend = &p->header;
  // Handing the process to the loop comes last, when its load entry, its ops and the context link
  // are in place.
  ctx->loop->next = &p->header;
  return 1;
}

// ---- the start-up movies -------------------------------------------------------------------

namespace {

// A start-up movie whose file is missing or unreadable is not worth ending the run for: the
// next one plays. A quit, a busy or misused player or a lack of memory still end it.
bool movie_open_skippable(int error) {
  switch (error) {
    case ZARN_EPERM:
    case ZARN_EAGAIN:
    case ZARN_ENOMEM:
    case ZARN_EBUSY:
    case ZARN_EINVAL:
    case ZARN_ECANCELED:
    case ZARN_ENOTSUP:
      return false;
    default:
      return true;
  }
}

// Releases the player that failed to open, as a movie's end does; with no movie left the
// menu music plays again.
int movie_skip_unopened(FrontEndProcess* p, int error) {
  ShellContext* ctx = p->ctx;
  const FeServiceOps* s = sv();
  zarn_log("first-state movie skipped: path=%s error=%d", p->movie_path, error);
  int32_t release_error = 0;
  if (!s->movie_release(s->context, &p->movie, &release_error)) return or_code(release_error, ZARN_EIO);
  if (release_error) return release_error;
  movie_done_clear(p);
  // The movie's bit was cleared when it was chosen, so a skipped file is not tried again. With
  // another bit left the music stays paused and a later update opens that movie; with none left
  // the music resumes here.
  if (*ctx->movie_bits_link) return 0;
  return fe_menu_music_pause(ctx, 0);
}

}  // namespace

// Brings one movie from nothing to playing: phase 0 creates the player, 1 pauses the music, 2
// chooses the file, 3 opens it, and 4 means it is open. Normally one call runs through them all.
// The phase moves on after a step succeeds, so the player isn't created twice if the call is
// repeated.
int fe_startup_movie_step(FrontEndProcess* p) {
  ShellContext* ctx = p->ctx;
  ShellSoundHolder* sound = ctx->sound;
  if (!sound || !sound->system || !sound->music || !ctx->movie_bits_link) return ZARN_EINVAL;
  const FeServiceOps* s = sv();
  if (p->movie_phase == 0) {
    int rc = s->movie_create(s->context, &p->movie, ctx);
    if (rc) return rc;
    p->movie_phase = 1;
  }
  if (p->movie_phase == 1) {
    int rc = s->music_set_paused(s->context, sound->music, 1);
    if (rc) return rc;
    p->movie_phase = 2;
  }
  if (p->movie_phase == 2) {
    uint32_t bits = *ctx->movie_bits_link;
    uint32_t id = 0;
    const char* path = nullptr;
    // One movie is chosen per pass, in the fixed order first, second, intro, whatever order the
    // bits were set in. With the first and the intro bits set, this pass takes the first movie and
    // leaves the intro bit for a later one. If none of the three bits is set the answer is
    // ZARN_ENOTSUP.
    if (bits & SHELL_MOVIE_FIRST) {
      id = SHELL_MOVIE_FIRST;
      path = kFeMovieFirst;
    } else if (bits & SHELL_MOVIE_SECOND) {
      id = SHELL_MOVIE_SECOND;
      path = kFeMovieSecond;
    } else if (bits & SHELL_MOVIE_INTRO) {
      id = SHELL_MOVIE_INTRO;
      path = kFeMovieIntro;
      uint32_t word = 0;
      int rc = s->options_word(s->context, ctx, &word);
      if (rc) return rc;
      // Tests the three bits 22 to 24 of the options word. The word 0x00400000 shifts down to 1,
      // so the plain intro stays; 0x003FFFFF shifts down to 0, and the sound side is then asked
      // whether the other intro is to be used.
      if (((word >> 22) & 7u) == 0) {
        const FeSoundOps* so = fe_sound_ops();
        if (so->second_intro_take(so->context, sound->system)) path = kFeMovieIntroDj;
      }
    } else {
      return ZARN_ENOTSUP;
    }
    // From here the choice is final: the bit is cleared before the file is opened, so a movie that
    // fails to open can't be picked for ever. The id is kept for the trace line written when the
    // movie ends.
    p->movie_skippable = 1;
    *ctx->movie_bits_link = bits & ~id;
    ctx->last_movie = id;
    p->movie_path = path;
    p->movie_phase = 3;
  }
  if (p->movie_phase == 3) {
    int rc = s->movie_open(s->context, p->movie, ctx, p->movie_path);
    if (rc && !movie_open_skippable(rc)) return rc;
    // The player already exists although its file didn't open, so it has to be released before the
    // next movie can begin at phase 0.
    if (rc) return movie_skip_unopened(p, rc);
    p->movie_phase = 4;
  }
  return 0;
}

// Looks for a skip press on the four pads, two actions each. An unconnected pad leaves the inner
// loop, so its second action isn't tested, and the search goes on with the next pad. The first
// active action ends the search.
int fe_movie_skip_input(ShellContext* ctx, int32_t* skipped) {
  *skipped = 0;
  if (!ctx->pads) return ZARN_EINVAL;
  const FeServiceOps* s = sv();
  for (uint32_t pad = 0; pad < PADS; ++pad) {
    for (uint32_t action : {(uint32_t)SKIP_ACTION_A, (uint32_t)SKIP_ACTION_B}) {
      uint32_t connected = 0, active = 0;
      if (!s->pad_action(s->context, &ctx->pads[pad], action, &connected, &active)) return ZARN_EIO;
      if (!connected) break;
      if (active) {
        *skipped = 1;
        return 0;
      }
    }
  }
  return 0;
}

int fe_menu_music_pause(ShellContext* ctx, int paused) {
  // Having no music player is not an error here, so the menus can run without one.
  // fe_startup_movie_step is stricter and refuses to start a movie without it.
  if (!ctx->sound || !ctx->sound->music) return 0;
  const FeServiceOps* s = sv();
  return s->music_set_paused(s->context, ctx->sound->music, paused);
}

// ---- update --------------------------------------------------------------------------------

uint64_t fe_process_update(EngineProcess* process) {
  FrontEndProcess* p = fe_of(process);
  ShellContext* ctx = p ? p->ctx : nullptr;
  if (!p || !ctx || !owner_ok(ctx) || !ctx->movie_bits_link) return engine_result(ZARN_EINVAL, 0, 0);
  // The held copy of the last menu frame is dropped before the state behind it changes. Until the
  // next menu draw captures a new one, fe_process_capture finds nothing to replay.
  draw_snapshot_free(&p->snapshot);
  if (p->update_error) return engine_result(p->update_error, 0, 0);
  // The test comes after the latched error and before the fade step, so neither the fade nor a
  // movie moves on until a frame has been drawn.
  if (p->hold) return 0;
  module_fade_step(&p->fade);
  const FeServiceOps* s = sv();
  // A set bit with no player means a movie is due. The update ends after opening it, and its first
  // movie update comes with the next call, through the branch below.
  if (!p->movie && *ctx->movie_bits_link) {
    int rc = fe_startup_movie_step(p);
    if (rc) return update_failed(p, "movie open", rc);
    return 0;
  }
  if (p->movie) {
    int32_t finished = s->movie_finished(s->context, p->movie);
    if (!finished) {
      int rc = s->movie_update(s->context, p->movie, &finished);
      if (rc) return update_failed(p, "movie update", rc);
      int32_t skipped = 0;
      if (p->movie_skippable) {
        rc = fe_movie_skip_input(ctx, &skipped);
        if (rc) return update_failed(p, "movie skip input", rc);
      }
      // A movie that reaches its end during this update is released by the next one, when the
      // finished test at the top answers 1. A skip goes on at once; the state is read again only
      // to tell in the trace line whether the movie had also run to its end.
      if (!skipped) return 0;
      finished = s->movie_finished(s->context, p->movie);
    }
    if (trace_switch_enabled()) {
      trace_write_line("NATIVE_STARTUP_MOVIE id=%u skipped=%d\n", ctx->last_movie, finished ? 0 : 1);
    }
    int32_t error = 0;
    if (!s->movie_release(s->context, &p->movie, &error)) {
      return update_failed(p, "movie retirement", or_code(error, ZARN_EIO));
    }
    if (error) return update_failed(p, "movie retirement", error);
    movie_done_clear(p);
    // While movie bits are left the music stays paused, so it isn't heard for a moment between two
    // movies. It resumes after the last one.
    if (*ctx->movie_bits_link) return 0;
    int rc = fe_menu_music_pause(ctx, 0);
    if (rc) return update_failed(p, "menu music resume", rc);
    return 0;
  }
  // The menus.
  ModuleServices* m = ctx->services;
  if (!ctx->loop || !m->draw_context || !m->renderer || !ctx->scene || !m->file_service || !m->read_priority) {
    return update_failed(p, "frontend admission", ZARN_EINVAL);
  }
  // With another process waiting, the UI gets no more input, but the camera, the item files and
  // the riders still move on so that the remaining frames can be drawn. next_pending also turns
  // off the extra frames of fe_menu_frame_draw and fe_process_capture.
  if (ctx->loop->next) {
    p->next_pending = 1;
  } else {
    uint32_t err = 0;
    int status = ui_update(p, &err);
    if (status != 0) {
      int error = status == 2 ? ZARN_ENOTSUP : or_code((int)err, ZARN_EIO);
      return update_failed(p, "UI update", error);
    }
    trace_running_screen(p);
  }
  fe_camera_set_transform(&p->camera, ctx->scene->base_view);
  // The riders' item files load through the table; the scenes only read what has arrived.
  if (p->assets_open && !scene_asset_pump(&p->assets, m->file_service, nullptr, m->read_priority)) {
    return update_failed(p, "scene asset polling", or_code(p->assets.last_error.code, ZARN_EIO));
  }
  // Comes after the asset pump, so a slot that waits for an item file can use it in the same
  // update in which it arrived.
  int pose = fe_character_pose(p);
  if (pose) return update_failed(p, "character load/pose", pose);
  const FrontScreenOps* screens = front_screen_ops();
  if (m->module->map) {
    int rc = screens->mapgfx_load_step(screens->context, m->module->map);
    if (rc) return update_failed(p, "map textures", rc);
  }
  return 0;
}

// ---- leaving -------------------------------------------------------------------------------

uint64_t fe_process_quiesce(EngineProcess* process) {
  FrontEndProcess* p = fe_of(process);
  if (!p || !p->ctx) return engine_result(ZARN_EINVAL, 0, 0);
  // Starts the fade and waits for it. A plain 0 carries neither an error nor the ready flag, so
  // the loop has to ask again. Nothing below is touched until the picture is covered, otherwise
  // the player would see the movie or the menus disappear.
  if (!module_fade_start(&p->fade) && p->fade.value < kCovered) return 0;
  int32_t error = 0;
  if (p->movie) {
    const FeServiceOps* s = sv();
    if (!s->movie_release(s->context, &p->movie, &error)) return engine_result(or_code(error, ZARN_EIO), 0, 0);
  }
  ShellContext* ctx = p->ctx;
  p->movie_skippable = 0;
  // Leftover movie bits are cleared so that an update after this point can't open another movie.
  if (ctx->movie_bits_link) *ctx->movie_bits_link = 0;
  p->hold = 0;
  ui_menu_memory_free(&ctx->menu_memory);
  // The ready flag is set even if the movie's release reported an error; the code goes along with
  // it and doesn't hold up the leaving.
  return engine_result(error, 1, ENGINE_RESULT_READY_SHIFT);
}

// ---- start ---------------------------------------------------------------------------------

namespace {

// Latches the code. Later start calls return it before doing anything, so the stage that failed
// isn't run again.
int32_t start_failed(FrontEndProcess* p, int error) {
  p->start_error = error;
  return error;
}

UiScreen* screen_alloc(FrontEndProcess* p, uint32_t hook) {
  UiScreen* s = static_cast<UiScreen*>(calloc(1, sizeof(UiScreen)));
  if (!s) return nullptr;
  ui_screen_init(s, p->ui);
  s->destroy = p->screen_hooks.hooks[hook];
  // The hook gets the address of the hook group and not of the process; hook_release subtracts the
  // group's offset to get back to the process. Passing anything else here would make it write to
  // the wrong memory.
  s->destroy_data = &p->screen_hooks;
  return s;
}

int first_screen(FrontEndProcess* p) {
  ShellContext* ctx = p->ctx;
  const FrontScreenOps* screens = front_screen_ops();
  uint32_t err = 0;
  // Opens the lodge or the title as next_screen says; another value opens nothing and still
  // succeeds. The lodge is a single visit: once it is open next_screen is set back to the title,
  // so the following start begins there. If opening it fails, the request remains.
  if (ctx->next_screen == SHELL_NEXT_SCREEN_LODGE) {
    ctx->career_mode = 1;
    if (!screens->screen_create(screens->context, FE_SCREEN_LODGE, &p->lodge, p, nullptr, 0, &err)) {
      // The manager's own error says more than the factory's, so it is returned first. Of the
      // factory's codes, ZARN_ENOMEM and 2 both mean a lack of memory; the others become ZARN_EIO.
      if (p->ui->error) return (int)p->ui->error;
      return err == ZARN_ENOMEM || err == 2 ? ZARN_ENOMEM : ZARN_EIO;
    }
    if (ui_screen_open_next(p->ui, p->lodge) != 0) return p->ui->error ? (int)p->ui->error : ZARN_EIO;
    ctx->next_screen = SHELL_NEXT_SCREEN_TITLE;
    return 0;
  }
  if (ctx->next_screen == SHELL_NEXT_SCREEN_TITLE) {
    ctx->career_mode = 0;
    if (fe_title_open(p, ctx->ui_data) != 0) return ZARN_EIO;
  }
  return 0;
}

}  // namespace

// Runs after the load, which supplied the input, the transition and the UI sound. Seven stages
// normally pass in one call, and calls after that return 0. fe_process_retire reads start_stage to
// learn what there is to undo: above 0 it drains the renderer, above 3 it frees the menu memory.
int32_t fe_process_start(EngineProcess* process) {
  FrontEndProcess* p = fe_of(process);
  ShellContext* ctx = p ? p->ctx : nullptr;
  if (!p || !ctx || !owner_ok(ctx)) return ZARN_EINVAL;
  ModuleServices* m = ctx->services;
  if (!m->game_data || !m->texts || !m->file_service || !m->read_priority || !m->draw_context || !m->renderer ||
      !ctx->scene || !p->ui || !ctx->ui_data) {
    return ZARN_EINVAL;
  }
  if (p->start_error) return p->start_error;
  if (p->start_stage == 0) {
    // reset_players is a one-time request: it clears the event choices and then itself, so a later
    // start keeps what the player has chosen since.
    if (ctx->reset_players) {
      memset(ctx->event_choice, 0, sizeof ctx->event_choice);
      ctx->reset_players = 0;
    }
    p->movie_skippable = 0;
    p->hold = 0;
    p->start_stage = 1;
  }
  if (p->start_stage == 1) {
    int error = 0;
    if (!game_data_set_context(m->game_data, 0, &error)) return start_failed(p, or_code(error, ZARN_EIO));
    p->start_stage = 2;
  }
  if (p->start_stage == 2) {
    // Completes the texture marking that the load step began in its phase 2, before the texts and
    // layouts were followed by further loads.
    int rc = texture_marks_commit(m->draw_context);
    if (rc) return start_failed(p, rc);
    p->start_stage = 3;
  }
  if (p->start_stage == 3) {
    ctx->words[0] = 0;
    p->start_stage = 4;
  }
  if (p->start_stage == 4) {
    uint32_t err = 0;
    // Menu memory that is already there is kept with its contents. The stage has to come before
    // the first screen, because fe_title_create reads its cursor from this memory and refuses
    // without it.
    if (!ctx->menu_memory.bytes && !ui_menu_memory_create(&ctx->menu_memory, &err)) {
      return start_failed(p, ZARN_ENOMEM);
    }
    p->start_stage = 5;
  }
  if (p->start_stage == 5) {
    UiScreen* backdrop = p->backdrop ? p->backdrop : screen_alloc(p, 0);
    if (!backdrop) return start_failed(p, ZARN_EIO);
    // Stored before the steps that can fail, so that ui_close finds the screen and destroys it if
    // the start ends here.
    p->backdrop = backdrop;
    const FrontScreenOps* screens = front_screen_ops();
    uint32_t err = 0;
    backdrop->flags |= 0x60u;
    if (!screens->backdrop_finish(screens->context, backdrop, ctx->ui_data, &err)) return start_failed(p, ZARN_EIO);
    if (ui_side_append(p->ui, backdrop) != 0) return start_failed(p, ZARN_EIO);
    p->start_stage = 6;
  }
  if (p->start_stage == 6) {
    int rc = first_screen(p);
    if (rc) return start_failed(p, rc);
    p->start_stage = 7;
  }
  return 0;
}

// Creates the title through its factory: 0 on success, 2 without memory, 1 for other failures. A
// title that exists but isn't linked is refused, because the factory writes to the same field and
// the waiting screen would be lost.
int fe_title_create(FrontEndProcess* p, void* ui_data, UiScreen** out) {
  if (out) *out = nullptr;
  if (!p || !p->ui) return 1;
  ShellContext* ctx = p->ctx;
  if (p->title && !p->title->linked) return 1;
  if (!ctx->sound || !ctx->movie_bits_link || !ctx->counter_links[0] || !ctx->counter_links[1]) return 1;
  uint8_t* cursor = nullptr;
  if (!ctx->menu_memory.bytes || !ui_menu_memory_get(&ctx->menu_memory, 0, &cursor) || !cursor) return 1;
  const FrontScreenOps* screens = front_screen_ops();
  // The title's one argument is the cursor position from entry 0 of the menu memory, which lets
  // the title come back with the choice it was left on.
  int32_t args[1] = {(int32_t)*cursor};
  uint32_t err = 0;
  (void)ui_data;
  if (!screens->screen_create(screens->context, FE_SCREEN_TITLE, &p->title, p, args, 1, &err)) {
    return err == ZARN_ENOMEM ? 2 : 1;
  }
  if (out) *out = p->title;
  return 0;
}

int fe_title_open(FrontEndProcess* p, void* ui_data) {
  UiScreen* title = nullptr;
  int rc = fe_title_create(p, ui_data, &title);
  if (rc) return rc;
  return ui_screen_open_next(p->ui, title) == 0 ? 0 : 1;
}

// ---- stop, close and retire ----------------------------------------------------------------

uint64_t fe_process_stop(EngineProcess* process) {
  FrontEndProcess* p = fe_of(process);
  ShellContext* ctx = p ? p->ctx : nullptr;
  if (!p || !ctx || !ctx->services || !ctx->services->renderer || !ctx->characters || !ctx->services->file_service) {
    return engine_result(ZARN_EINVAL, 0, 0);
  }
  draw_snapshot_free(&p->snapshot);
  const FeServiceOps* s = sv();
  // A stop without the quiesce before it (the quit's retirement of the current process)
  // can find a start-up movie still open, and the destroy after it refuses while one is.
  if (p->movie) {
    int32_t error = 0;
    if (!s->movie_release(s->context, &p->movie, &error)) return engine_result(or_code(error, ZARN_EIO), 0, 0);
    if (error && !p->stop_error) p->stop_error = error;
  }
  // The renderer is drained before the characters, the scene, the assets and the lights it draws
  // from are given up. retire_stage is shared with fe_process_retire, so a retirement after a stop
  // goes on where the stop ended.
  if (p->retire_stage == 0) {
    if (!s->renderer_drain(s->context, ctx)) return engine_result(ZARN_EIO, 0, 0);
    p->retire_stage = 1;
  }
  if (p->retire_stage == 1) {
    int rc = s->characters_unload(s->context, ctx);
    if (rc) return engine_result(rc, 0, 0);
    p->retire_stage = 2;
  }
  if (p->retire_stage == 2) {
    const FrontScreenOps* screens = front_screen_ops();
    if (!screens->charscene_release(screens->context, p, ctx->services->draw_context)) {
      return engine_result(ZARN_EBUSY, 0, 0);
    }
    p->retire_stage = 3;
  }
  if (p->retire_stage == 3) {
    if (!scene_asset_table_clear(&p->assets)) return engine_result(ZARN_EBUSY, 0, 0);
    p->retire_stage = 4;
  }
  if (p->retire_stage == 4) {
    // lights_loaded is set before the load is tried, so this also unloads what a failed load left
    // behind. Without it the lights are passed over.
    if (p->lights_loaded && !s->lights_unload(s->context, ctx)) return engine_result(ZARN_EIO, 0, 0);
    p->lights_loaded = 0;
    p->lights_ready = 0;
    p->retire_stage = 5;
  }
  if (p->retire_stage == 5) {
    if (ctx->frontend == process) ctx->frontend = nullptr;
    ctx->launcher = nullptr;
    p->retire_stage = 6;
  }
  if (p->retire_stage == 6) {
    const FeSoundOps* so = fe_sound_ops();
    GameStepResult step = {};
    so->frontend_stop(so->context, ctx->sound ? ctx->sound->system : nullptr, &step);
    // The first error is kept and later ones are dropped. A sound stop that isn't done answers
    // without the stopped flag, and the next call repeats this stage alone. Once it is done, the
    // kept error goes out together with the stopped flag.
    if (!p->stop_error) p->stop_error = step.error ? step.error : step.second_error;
    if (!step.done) return engine_result(p->stop_error, 0, 0);
    p->retire_stage = 7;
  }
  return engine_result(p->stop_error, 1, ENGINE_RESULT_STOPPED_SHIFT);
}

namespace {

// The PC video settings page the main menu holds as its child: on the stack, on the side
// list or waiting on the retire list. Null when there is none.
UiScreen* main_menu_video_page(FrontEndProcess* p) {
  UiScreen* menu = p->screens[FE_SCREEN_MAINMENU];
  UiManager* ui = p->ui;
  if (!menu || !ui) return nullptr;
  auto held = [menu](UiScreen* s) { return s->parent == menu && settings_page_is_kind(s); };
  for (UiScreen* s = ui->stack_first; s; s = s->next)
    if (held(s)) return s;
  for (UiScreen* s = ui->side_first; s; s = s->next)
    if (held(s)) return s;
  // The retire list is chained through its own field; following next here would walk one of the
  // other lists.
  for (UiScreen* s = ui->retire_first; s; s = s->retire_next)
    if (held(s)) return s;
  return nullptr;
}

// The video page goes first: while a display change is pending its close check asks for a
// cancel and answers 16, and the UI close waits, so that no mode is left unconfirmed.
int video_page_close(FrontEndProcess* p) {
  UiScreen* page = main_menu_video_page(p);
  if (!page) return 0;
  const int rc = settings_page_close_check(page);
  if (rc != 0) return rc;
  // A release that is turned down is answered as busy, so the UI close keeps everything and tries
  // again on its next call.
  return ui_screen_release(page) ? 0 : ZARN_EBUSY;
}

// Takes the UI apart in stages, 1 when finished and 0 with *err when it has to be called again.
// The video page is checked at the start of every call, before the stage is looked at. The loaded
// layouts are unloaded before the input and the sound hook go, and the screens come last.
int ui_close(FrontEndProcess* p, int* err) {
  UiManager* ui = p->ui;
  *err = video_page_close(p);
  if (*err) return 0;
  if (p->ui_close_stage == 0) {
    // The controller is the transition screen's; it goes with that screen below.
    p->transition = nullptr;
    p->ui_close_stage = 1;
  }
  if (p->ui_close_stage == 1) {
    const FeServiceOps* s = sv();
    if (!s->resources_unload(s->context, p)) {
      *err = ZARN_EIO;
      return 0;
    }
    p->ui_close_stage = 2;
  }
  if (p->ui_close_stage == 2) {
    free(p->input);
    p->input = nullptr;
    p->ui_close_stage = 3;
  }
  if (p->ui_close_stage == 3) {
    // The UI calls its sound hook through a pointer, so the hook may be freed only when the
    // manager holds this very one or none; a foreign hook stops the close. Comparing the two
    // addresses works because the hook that phase 7 of the load installs lies at the start of the
    // allocated object.
    if (p->sound_binding && ui->sound && (void*)ui->sound != p->sound_binding) {
      *err = ZARN_EBUSY;
      return 0;
    }
    if ((void*)ui->sound == p->sound_binding) ui->sound = nullptr;
    free(p->sound_binding);
    p->sound_binding = nullptr;
    p->ui_close_stage = 4;
  }
  if (p->ui_close_stage == 4) {
    const FeServiceOps* s = sv();
    if (!s->resources_destroy(s->context, p)) {
      *err = ZARN_EBUSY;
      return 0;
    }
    p->ui_close_stage = 5;
  }
  if (p->ui_close_stage == 5) {
    // The held screens go first (each through its destroy hook), then the screens the
    // factories made (a screen the title opened, as the start-up autoload, is still on the
    // stack at a quit) and the options menu, after the screens it holds open over it (its
    // destroy refuses while one is linked); whatever the manager still holds after them
    // keeps the close waiting.
    auto release = [](UiScreen** slot) {
      UiScreen* s = *slot;
      if (!s) return;
      // A screen the manager knows, linked or on its retire list, has to go through the manager.
      // One that was created but never opened is destroyed directly through its hook. A screen
      // with neither stays in its slot and is counted as left below.
      if (s->linked || s->in_retire) {
        if (!ui_screen_release(s)) return;
      } else if (s->destroy) {
        if (!s->destroy(s->destroy_data, s)) return;
      } else {
        return;
      }
      // The destroy hook may have cleared the slot already; it is emptied here if it still holds
      // the old pointer.
      if (*slot == s) *slot = nullptr;
    };
    for (UiScreen** slot : {&p->lodge, &p->title, &p->transition_screen, &p->backdrop}) release(slot);
    for (UiScreen*& slot : p->screens) release(&slot);
    if (OptionsMenu* options = optionsmenu_of(p->options)) {
      // Each clears its slot in the menu when it is freed.
      UiScreen* keyboard = options->keyboard ? &static_cast<OnScreenKeyboard*>(options->keyboard)->base : nullptr;
      for (UiScreen* held : {options->child, keyboard})
        if (held && (held->linked || held->in_retire)) ui_screen_release(held);
    }
    release(&p->options);
    ui_retire_flush(ui);
    bool made_left = p->options != nullptr;
    for (UiScreen* s : p->screens) made_left = made_left || s;
    // Detaching the layouts stands last in the chain, so it runs only when no screen is left on a
    // list or in a slot. If something is left, the stage stays at 5 and the next call tries the
    // remaining screens again.
    if (ui->stack_first || ui->side_first || ui->retire_first || p->lodge || p->title || p->transition_screen ||
        p->backdrop || made_left || !ui_manager_detach_layouts(ui)) {
      *err = ZARN_EBUSY;
      return 0;
    }
    p->ui_close_stage = 6;
  }
  return 1;
}

}  // namespace

// Undoes fe_process_init, whatever point it reached, with flags deciding what there is to undo.
// The UI goes first, then the effect textures, the assets and the character scene. It refuses
// while a movie is open, since the stop or the retirement has to release that. It answers 0 with a
// code until the last stage is through.
int fe_process_close(FrontEndProcess* p, int* err) {
  *err = 0;
  if (!p || !p->ctx) {
    *err = ZARN_EINVAL;
    return 0;
  }
  draw_snapshot_free(&p->snapshot);
  if (p->movie) {
    *err = ZARN_EBUSY;
    return 0;
  }
  if (p->close_stage == 0) {
    // Creation can fail before the manager exists; without ui_bound the whole UI part is passed
    // over.
    if (p->ui_bound) {
      if (!ui_close(p, err)) return 0;
      free(p->ui);
      p->ui = nullptr;
      p->ui_bound = 0;
    }
    p->close_stage = 1;
  }
  if (p->close_stage == 1) {
    if (p->effects_bound) p->effects_bound = 0;
    p->close_stage = 2;
  }
  if (p->close_stage == 2) {
    if (p->effect_set || (p->ctx->services && p->ctx->services->renderer &&
                          p->ctx->services->renderer->loading_claim == p)) {
      int rc = fe_effect_textures_close(p);
      if (rc) {
        *err = rc;
        return 0;
      }
    }
    p->close_stage = 3;
  }
  if (p->close_stage == 3) {
    // The table is cleared before the index it was used with is destroyed. If the clear fails
    // assets_open stays set, so the next call tries it again.
    if (p->assets_open && !scene_asset_table_clear(&p->assets)) {
      *err = ZARN_EIO;
      return 0;
    }
    p->assets_open = 0;
    asset_registry_destroy(&p->ctx->asset_index);
    p->close_stage = 4;
  }
  if (p->close_stage == 4) {
    if (p->charscene_bound) {
      const FrontScreenOps* screens = front_screen_ops();
      DrawContext* draw = p->ctx->services ? p->ctx->services->draw_context : nullptr;
      if (!screens->charscene_release(screens->context, p, draw)) {
        *err = ZARN_EIO;
        return 0;
      }
      p->charscene_bound = 0;
    }
    p->close_stage = 5;
  }
  return 1;
}

// Frees the process once its close is complete. A close that isn't complete returns its error
// without the done flag; the process is then still alive, still linked, and has to be freed by
// another call.
uint64_t fe_process_free(EngineProcess* process) {
  FrontEndProcess* p = fe_of(process);
  int err = 0;
  if (!fe_process_close(p, &err)) return engine_result(err, 0, 0);
  // Whoever frees it (the loop's destroy slot as well as the retirement), no link of the
  // context may go on naming a freed process.
  if (ShellContext* ctx = p->ctx) {
    if (ctx->frontend == process) ctx->frontend = nullptr;
    if (ctx->failed_frontend == process) ctx->failed_frontend = nullptr;
    if (ctx->launcher == process) ctx->launcher = nullptr;
  }
  free(p);
  // Reading the count and setting it to 0 happen in one atomic step, so a line suppressed at the
  // same moment is counted either now or for the next process.
  uint64_t dropped = g_suppressed.exchange(0);
  if (dropped) zarn_log("FRONTEND_FAILURE_LINES_SUPPRESSED count=%llu", (unsigned long long)dropped);
  return engine_result(0, 1, ENGINE_RESULT_DONE_SHIFT);
}

// Takes down a process at whatever point it stopped, be it creation, load or start, and then frees
// it. Unlike the stop it also releases the animation loader and tears the sound's front end down.
// It is repeated until the done flag comes; a failure leaves the stage where it was.
uint64_t fe_process_retire(FrontEndProcess* p) {
  ShellContext* ctx = p ? p->ctx : nullptr;
  if (!p || !ctx) return engine_result(ZARN_EINVAL, 0, 0);
  if (!owner_ok(ctx)) return engine_result(ZARN_EPERM, 0, 0);
  draw_snapshot_free(&p->snapshot);
  const FeServiceOps* s = sv();
  if (p->movie) {
    int32_t error = 0;
    if (!s->movie_release(s->context, &p->movie, &error)) return engine_result(or_code(error, ZARN_EIO), 0, 0);
    if (error && !p->retire_error) p->retire_error = error;
  }
  // The shared movie bits are cleared only by the context's current front end. A failed process
  // parked aside leaves them alone.
  if (ctx->frontend == &p->header) {
    p->movie_skippable = 0;
    if (ctx->movie_bits_link) *ctx->movie_bits_link = 0;
    p->hold = 0;
  }
  if (p->start_stage > 3) ui_menu_memory_free(&ctx->menu_memory);
  // An error kept from the movie's release goes before the error of the stage that stopped the
  // retirement.
  auto failed = [&](int error) { return engine_result(p->retire_error ? p->retire_error : error, 0, 0); };
  if (p->retire_stage == 0) {
    // A process that was neither loaded nor started has given the renderer nothing to draw, so
    // there is nothing to wait for.
    if ((p->loader_begun || p->start_stage > 0) && ctx->services && !s->renderer_drain(s->context, ctx)) {
      return failed(ZARN_EIO);
    }
    p->retire_stage = 1;
  }
  if (p->retire_stage == 1) {
    // The bank is unloaded first and its loader released after that. character_set_bound falls
    // only when both have succeeded, so a busy release brings the next call back through both.
    if (p->character_set_bound && ctx->characters) {
      int rc = s->characters_unload(s->context, ctx);
      if (!rc) rc = s->characters_release(s->context, ctx);
      if (rc) return failed(rc);
      p->character_set_bound = 0;
    }
    p->retire_stage = 2;
  }
  if (p->retire_stage == 2) {
    const FrontScreenOps* screens = front_screen_ops();
    DrawContext* draw = ctx->services ? ctx->services->draw_context : nullptr;
    if (p->charscene_bound && !screens->charscene_release(screens->context, p, draw)) return failed(ZARN_EBUSY);
    p->charscene_bound = 0;
    p->retire_stage = 3;
  }
  if (p->retire_stage == 3) {
    if (p->assets_open && !scene_asset_table_clear(&p->assets)) return failed(ZARN_EBUSY);
    p->assets_open = 0;
    asset_registry_destroy(&ctx->asset_index);
    p->retire_stage = 4;
  }
  if (p->retire_stage == 4) {
    if (p->lights_loaded) {
      if (!s->lights_unload(s->context, ctx)) return failed(ZARN_EIO);
      p->lights_loaded = 0;
      p->lights_ready = 0;
    }
    p->retire_stage = 6;
  }
  // Stage 5 is where fe_process_stop clears the context's links. Here they are cleared by the free
  // at the end, so the stage is passed over and the numbers from 6 on stay in step with the stop.
  if (p->retire_stage == 5) p->retire_stage = 6;
  if (p->retire_stage == 6) {
    if (p->sound_started && ctx->sound && ctx->sound->system) {
      const FeSoundOps* so = fe_sound_ops();
      // sound_started was set before the sound was asked to start, so it doesn't prove that the
      // start succeeded. The state is asked for, and the teardown runs only in the one state that
      // needs it.
      if (so->state(so->context, ctx->sound->system, nullptr, nullptr) == 14) {
        int rc = so->frontend_teardown(so->context, ctx->sound->system);
        if (rc) return failed(rc);
      }
      p->sound_started = 0;
    }
    p->retire_stage = 7;
  }
  // Copied now because the process, and retire_error with it, is gone once the free below
  // succeeds.
  int32_t first = p->retire_error;
  uint64_t freed = fe_process_free(&p->header);
  if (!engine_result_flag(freed, ENGINE_RESULT_DONE_SHIFT)) return failed(engine_result_error(freed));
  if (ctx->frontend == &p->header) ctx->frontend = nullptr;
  if (ctx->launcher == &p->header) ctx->launcher = nullptr;
  return engine_result(first, 1, ENGINE_RESULT_DONE_SHIFT);
}

// ---- draw ----------------------------------------------------------------------------------

namespace {

LogCap g_draw_caps[12];

// Prints a draw failure under its kind's own cap, so a fault that comes back in every frame can't
// use up the lines of another kind. INT32_MIN stands for "no code to print".
void draw_line(uint32_t kind, const char* text, int value) {
  if (!log_cap_take(&g_draw_caps[kind], ZARN_LOG_CAP_MOST)) {
    g_suppressed.fetch_add(1);
    return;
  }
  if (value == INT32_MIN) {
    zarn_log("%s", text);
  } else {
    zarn_log("%s: error=%d", text, value);
  }
}

}  // namespace

// Draws the camera and the shown riders, for a menu frame (extra 0) or for a frame between two
// updates (extra 1). The push has to find room and the current view has to lie in the renderer's
// own view stack. Once the push has succeeded the three pops below are reached on every path, also
// after a failed camera or rider.
int fe_scene_draw(FrontEndProcess* p, DrawContext* draw, DrawCommandList* list, MatrixStack* stack, int32_t extra) {
  GameRenderer* r = draw ? draw->renderer : nullptr;
  bool room = draw && draw_context_state_can_push(draw);
  if (!p->ui || !r || !stack || !room) {
    if (log_cap_take(&g_draw_caps[8], ZARN_LOG_CAP_MOST)) {
      zarn_log("first-state draw admission: ui=%d owner=%d effects=%d scope=%d", p->ui ? 1 : 0, r ? 1 : 0,
               r ? 1 : 0, room ? 1 : 0);
    } else {
      g_suppressed.fetch_add(1);
    }
    return ZARN_EINVAL;
  }
  if (!draw->view || draw->view < &r->views[0] || draw->view >= &r->views[VIEW_STACK_DEPTH]) {
    draw_line(9, "first-state frontend camera scope unavailable", INT32_MIN);
    return ZARN_EBUSY;
  }
  if (draw_view_push(draw, stack) != 0) return ZARN_EBUSY;
  int result = 0;
  if (!fe_camera_apply(&p->camera, draw, stack)) {
    result = ZARN_EIO;
  } else {
    const FrontScreenOps* screens = front_screen_ops();
    const void* lights = p->ctx->lights ? &p->ctx->lights->table : nullptr;
    for (uint32_t slot = 0; slot < 2 && result == 0; ++slot) {
      if (!p->characters[slot].shown) continue;
      // The second slot waits for a frame in which the first left the context clean.
      if (slot == 1 && draw->sticky_error) break;
      uint32_t err = 0;
      if (!screens->charscene_draw(screens->context, &p->characters[slot], draw, list, lights, stack, extra, &err)) {
        result = or_code(draw->sticky_error, ZARN_EIO);
      }
    }
  }
  draw_view_pop(draw);
  // A failed pop is reported only if nothing failed before it, so the first cause is the one
  // returned.
  if (!draw_matrix_pop(draw, stack) && result == 0) result = ZARN_EIO;
  draw_context_state_pop(draw);
  if (result) draw_line(10, "first-state draw camera/actors", result);
  return result;
}

// Draws the scene, then the UI over it, and finishes the frame. On a fast display it also keeps a
// copy of the UI's drawing, so that fe_process_capture can show extra frames with a freshly drawn
// scene under the same UI.
int fe_menu_frame_draw(FrontEndProcess* p, DrawContext* draw, DrawCommandList* list, MatrixStack* stack) {
  int scene = fe_scene_draw(p, draw, list, stack, 0);
  if (scene) return scene;
  const FeServiceOps* s = sv();
  uint32_t rate = 0;
  // Extra frames need a rate of at least 61: a 60 Hz display has nothing to show between two menu
  // frames, a 120 Hz one has. They are left out during a fade and when another process waits, and
  // in those cases the display isn't even asked.
  bool extra = !p->next_pending && !(p->fade.value > 0.0f) &&
               s->display_rate(s->context, p->ctx, &rate) == 0 && rate >= 61;
  uint64_t first_entry = 0;
  uint32_t first_vertex = 0, pass = draw->pass_tag;
  if (extra) {
    // Notes where the UI's share of the frame begins. If the scene put 40 entries into this
    // frame's bank, first_entry is 40 and the capture takes what follows. The low bit of the frame
    // index picks one of the two banks.
    first_entry = list->banks[draw->frame_index & 1u].count;
    first_vertex = draw->frame_vertex_count;
    draw->pass_tag = DRAW_PASS_INTERFACE;
  }
  int drawn = ui_manager_draw(p->ui, draw, list, stack);
  // The tag is put back before the result is tested, so a failed UI draw doesn't leave the
  // interface tag on later drawing.
  if (extra) draw->pass_tag = pass;
  if (!drawn) {
    int e = or_code(draw->sticky_error, ZARN_EIO);
    draw_line(3, "first-state UI draw", e);
    return e;
  }
  if (extra) {
    p->snapshot_rate = rate;
    uint64_t index = 0, deadline = 0;
    // The tick of this frame is remembered so that no extra frame is made for the same one. A
    // failed tick or capture doesn't end the menu frame; it shows up only in the trace line.
    int status = s->tick_at_rate(s->context, rate, &index, &deadline);
    if (status == 0) {
      p->last_extra_tick = index;
      ++p->snapshot_row;
      status = draw_snapshot_capture(&p->snapshot, draw, list, first_entry, first_vertex, p->snapshot_row);
    }
    if (trace_switch_enabled()) {
      trace_write_line("NATIVE_MENU_FRAME row=%llu rate=%u capture=%d\n", (unsigned long long)p->snapshot_row, rate,
                       status);
    }
  }
  game_renderer_frame(draw, list);
  if (draw->sticky_error) {
    if (!quit_cancel(draw, draw->sticky_error)) draw_line(4, "first-state renderer frame", draw->sticky_error);
    return draw->sticky_error;
  }
  return 0;
}

uint64_t fe_first_state_draw(EngineProcess* process) {
  FrontEndProcess* p = fe_of(process);
  ShellContext* ctx = p ? p->ctx : nullptr;
  ModuleServices* m = ctx ? ctx->services : nullptr;
  if (!m || !owner_ok(ctx) || !m->renderer || !m->draw_context || !ctx->movie_bits_link) {
    draw_line(0, "first-state draw process admission failed", INT32_MIN);
    return engine_result(ZARN_EINVAL, 0, 0);
  }
  GameRenderer* renderer = m->renderer;
  DrawContext* draw = m->draw_context;
  int empty = 0;
  if (!game_renderer_ready(renderer, &empty)) {
    int error = or_code(draw->sticky_error, ZARN_EIO);
    draw_line(1, "first-state frame readiness", error);
    return engine_result(error, 0, 0);
  }
  // The previous frame isn't through yet. The answer carries no drew flag and hold isn't counted
  // down, so a waiting update keeps waiting for a frame that is really drawn.
  if (!empty) return 0;
  if (p->hold > 0) --p->hold;
  DrawCommandList* list = static_cast<DrawCommandList*>(renderer->draw_list);
  MatrixStack* stack = renderer->matrices;
  int32_t covered = 0, error = 0;
  // When the fade hides the whole picture, nothing is drawn beneath it. If the fade itself can't
  // be drawn the failure is logged and the content is shown as if there were no fade.
  if (!module_fade_draw(p->fade.value, draw, list, stack, &covered, &error)) {
    draw_line(2, "first-state fade draw", error);
    covered = 0;
  }
  if (!covered) {
    int rc = 0;
    if (p->movie) {
      // Each new picture is taken as it comes: a redraw of the last one would hold the
      // movie at its first.
      rc = movie_player_draw(p->movie, list, stack, 0);
    } else if (*ctx->movie_bits_link) {
      // The start-up movies' gaps show the fade's full black cover.
      int32_t done = 0;
      if (!module_fade_draw(kCovered, draw, list, stack, &done, &rc)) rc = or_code(rc, ZARN_EIO);
    } else {
      // The menu path finishes its frame itself and therefore returns from this branch. The movie,
      // gap and covered frames go on to the shared frame call at the end; passing through both
      // would finish one frame twice.
      int rc_menu = fe_menu_frame_draw(p, draw, list, stack);
      if (rc_menu) return engine_result(rc_menu, 0, 0);
      if (!ctx->sound || !ctx->sound->system) {
        draw_line(5, "first-state sound update admission: owner absent", INT32_MIN);
        return engine_result(ZARN_EINVAL, 0, 0);
      }
      const FeSoundOps* so = fe_sound_ops();
      // The sound's frame call belongs to the menu frames: a frame with a movie or under the full
      // cover doesn't reach it.
      int sr = so->frame(so->context, ctx->sound->system, 0.02f);
      if (sr) {
        draw_line(6, "first-state sound update", sr);
        return engine_result(sr, 0, 0);
      }
      return engine_result(0, 1, ENGINE_RESULT_DREW_SHIFT);
    }
    if (rc) {
      draw_line(7, "first-state movie draw", rc);
      return engine_result(rc, 0, 0);
    }
  }
  game_renderer_frame(draw, list);
  if (draw->sticky_error) {
    if (!quit_cancel(draw, draw->sticky_error)) draw_line(4, "first-state movie renderer frame", draw->sticky_error);
    return engine_result(draw->sticky_error, 0, 0);
  }
  return engine_result(0, 1, ENGINE_RESULT_DREW_SHIFT);
}

// Produces an extra frame between two updates: the scene drawn anew and the UI replayed from the
// snapshot. With nothing to do it returns 0 with *produced at 0, which is not an error. The update
// frees the snapshot, so extra frames end there until the next menu draw.
int32_t fe_process_capture(EngineProcess* process, uint64_t* deadline, int32_t* produced) {
  if (deadline) *deadline = 0;
  if (produced) *produced = 0;
  FrontEndProcess* p = fe_of(process);
  if (!p || !deadline || !produced) return ZARN_EINVAL;
  if (!p->snapshot || p->snapshot_rate <= 60 || p->next_pending || p->movie) return 0;
  ShellContext* ctx = p->ctx;
  if (!owner_ok(ctx)) return ZARN_EPERM;
  ModuleServices* m = ctx->services;
  if (!m->renderer || !m->draw_context || *ctx->movie_bits_link) return 0;
  const FeServiceOps* s = sv();
  uint64_t index = 0;
  int rc = s->tick_at_rate(s->context, p->snapshot_rate, &index, deadline);
  if (rc) return rc;
  // At most one frame is shown per display tick. With last_extra_tick at 1000, index 1000 returns
  // here and index 1001 goes on to draw and is then recorded. The deadline is already filled in,
  // so the caller learns it even without a frame.
  if (index <= p->last_extra_tick) return 0;
  DrawContext* draw = m->draw_context;
  if (draw_snapshot_check(p->snapshot, draw, p->snapshot_row) != 0) {
    // A display mode change since the menu frame: the held UI no longer fits.
    draw_snapshot_free(&p->snapshot);
    *deadline = 0;
    return 0;
  }
  int empty = 0;
  if (!game_renderer_ready(m->renderer, &empty)) return or_code(draw->sticky_error, ZARN_EIO);
  if (!empty) return 0;
  DrawCommandList* list = static_cast<DrawCommandList*>(m->renderer->draw_list);
  MatrixStack* stack = m->renderer->matrices;
  rc = fe_scene_draw(p, draw, list, stack, 1);
  if (rc) return rc;
  uint32_t pass = draw->pass_tag;
  // The replay runs under the same tag as the captured drawing did, and the old tag returns before
  // the result is tested.
  draw->pass_tag = DRAW_PASS_INTERFACE;
  rc = draw_snapshot_replay(p->snapshot, draw, list);
  draw->pass_tag = pass;
  if (rc) return rc;
  game_renderer_frame_deferred(draw, list);
  if (draw->sticky_error) return draw->sticky_error;
  // Recorded after the frame went through without an error, so a failed attempt doesn't use up its
  // tick.
  p->last_extra_tick = index;
  *produced = 1;
  return 0;
}

// ---- the ops table -------------------------------------------------------------------------

namespace {
uint64_t destroy_slot(EngineProcess* process) { return fe_process_free(process); }
// The entries are matched to EngineProcessOps by position; the two null slots are ones this
// process doesn't fill. The table's address also serves as the type mark that fe_process_is
// compares, which makes it the test to do before casting a process with fe_of.
const EngineProcessOps kOps = {destroy_slot,        fe_process_stop,   fe_process_quiesce, fe_process_start,
                               fe_process_update,   fe_first_state_draw, nullptr,          nullptr,
                               fe_process_capture};
}  // namespace

const EngineProcessOps* fe_process_ops(void) { return &kOps; }
int fe_process_is(const EngineProcess* process) { return process && process->ops == &kOps; }

// ---- the load entry ------------------------------------------------------------------------

namespace {

void meter_to(ShellContext* ctx, float percent) {
  LoadMeter* meter = &ctx->loop->meter;
  meter->previous_target = meter->target;
  meter->target = percent;
}

// Carries the result of the sound start from the owner's thread back to the loader. It lives on
// the loader's stack, so the load step relies on run_on_owner not returning success before
// sound_start has run.
struct SoundStartCall {
  FrontEndProcess* process;
  int32_t result;
};

void sound_start(void* data) {
  SoundStartCall* call = static_cast<SoundStartCall*>(data);
  FrontEndProcess* p = call->process;
  SoundSystem* system = p->ctx->sound ? p->ctx->sound->system : nullptr;
  const FeSoundOps* so = fe_sound_ops();
  if (!system || !so->idle(so->context, system)) {
    call->result = ZARN_EBUSY;
    return;
  }
  // Set before the start is tried, so that a retirement looks at the sound's state even if the
  // start fails halfway.
  p->sound_started = 1;
  call->result = so->frontend_start(so->context, system);
}

}  // namespace

// The load as phases 0 to 10, run by the load job. A phase is left when its work is done, so a
// call after a failure resumes there without reading the texts or layouts again. The meter is
// moved to 20, 50, 75 and 99 along the way. The sound start in phase 9 is passed to the owner's
// thread.
int fe_process_load_step(FrontEndProcess* p) {
  ShellContext* ctx = p ? p->ctx : nullptr;
  ModuleServices* m = ctx ? ctx->services : nullptr;
  if (!m || !ctx->loop || !m->game_data || !m->draw_context || !m->file_service || !m->read_priority ||
      !ctx->characters) {
    return ZARN_EINVAL;
  }
  if (p->load_error) return p->load_error;
  const FeServiceOps* s = sv();
  // Set before the first phase, so the retirement knows from here on that the renderer may hold
  // work and drains it.
  p->loader_begun = 1;
  if (p->load_phase == 0) {
    const GameNeighbours* n = ctx->loop->neighbours;
    if (n && n->graphics) n->graphics->load_meter_init(n->graphics->context, &ctx->loop->meter, 3.5f);
    meter_to(ctx, 20.0f);
    p->load_phase = 1;
  }
  if (p->load_phase == 1) {
    int rc = s->profile_refresh(s->context, ctx);
    if (rc) return rc;
    p->load_phase = 2;
  }
  if (p->load_phase == 2) {
    int rc = s->texts_load(s->context, ctx);
    if (rc) return rc;
    meter_to(ctx, 50.0f);
    // Begins the texture marking for the loads that follow; stage 2 of fe_process_start commits
    // it.
    texture_marks_begin(m->draw_context);
    p->load_phase = 3;
  }
  if (p->load_phase == 3) {
    uint32_t state = 0;
    int32_t error = 0;
    if (!p->ui) return ZARN_EINVAL;
    if (!s->resources_open(s->context, p, &state, &error)) {
      // Both codes in state 2 count as a cancelled load: the flag is set and ZARN_ECANCELED
      // returned, so a caller can tell it from a fault. State 3 passes its own code on, and other
      // states become ZARN_EIO.
      if (state == 2 && (error == ZARN_EAGAIN || error == ZARN_ECANCELED)) {
        p->load_cancelled = 1;
        return ZARN_ECANCELED;
      }
      if (state == 3) return or_code(error, ZARN_EIO);
      return ZARN_EIO;
    }
    meter_to(ctx, 75.0f);
    p->load_phase = 4;
  }
  if (p->load_phase == 4) {
    ShellCharacterSet* set = ctx->characters;
    if (!p->character_set_bound) {
      if (!set->models[1] || !set->bank) return ZARN_EIO;
      p->character_set_bound = 1;
    }
    // Once loaded the animations stay: a pass that waits for the assets must not load the
    // bank a second time.
    if (!p->animations_loaded) {
      int rc = s->characters_load(s->context, ctx);
      if (rc) return rc;
      p->animations_loaded = 1;
    }
    // The asset table has to be empty before the riders are given their players. A request under
    // way or a handle still held answers busy, and phase 4 is tried again on the next pass.
    for (uint32_t g = 0; g < (uint32_t)SCENE_ASSET_GROUPS; ++g) {
      for (uint32_t i = 0; i < (uint32_t)SCENE_ASSET_ENTRIES; ++i) {
        const SceneAsset* e = &p->assets.groups[g][i];
        if (e->request || e->handle) return ZARN_EBUSY;
      }
    }
    p->characters[0].player = 0;
    p->characters[1].player = 1;
    p->load_phase = 5;
  }
  if (p->load_phase == 5) {
    // The process has to be the context's current front end by now; one whose link has been
    // cleared by a stop must not go on building its input and transition.
    if (ctx->frontend != &p->header || !ctx->scene) return ZARN_ENOTSUP;
    p->camera.position[0] = 0.0f;
    p->camera.position[1] = 0.0f;
    p->camera.position[2] = -195.0f;
    p->camera.rotation[0] = 0.0f;
    p->camera.rotation[1] = 1.0f;
    p->camera.rotation[2] = 0.0f;
    p->camera.rotation[3] = 1.0f;
    fe_camera_set_transform(&p->camera, ctx->scene->base_view);
    meter_to(ctx, 99.0f);
    if (p->input || !ctx->pads || !ctx->pad_count) return ZARN_EINVAL;
    p->input = static_cast<FeInputBinding*>(calloc(1, sizeof(FeInputBinding)));
    if (!p->input) return ZARN_EINVAL;
    p->input->pads = ctx->pads;
    p->input->pad_count = ctx->pad_count;
    p->load_phase = 6;
  }
  if (p->load_phase == 6) {
    if (!ctx->ui_data) return ZARN_ENOTSUP;
    const FrontScreenOps* screens = front_screen_ops();
    uint32_t err = 0;
    if (!screens->transition_create(screens->context, p, p->ui, ctx->ui_data, &p->transition_screen, &p->transition,
                                    &err)) {
      return ZARN_EIO;
    }
    if (!screens->transition_attach(screens->context, p->ui, p->transition, &err)) return ZARN_EIO;
    p->load_phase = 7;
  }
  if (p->load_phase == 7) {
    // The manager's hook slot has to be empty: a hook already there would be overwritten, and
    // ui_close accepts only the one kept in sound_binding.
    if (!ctx->sound || p->ui->sound) return ZARN_EINVAL;
    // The UI sound positions reach the UI sound events through the sound holder.
    UiSoundCallback* hook = static_cast<UiSoundCallback*>(calloc(1, sizeof(UiSoundCallback)));
    if (!hook) return ZARN_ENOMEM;
    ui_sound_callback_init(hook, &ctx->sound->ui_sound_events);
    p->sound_binding = hook;
    p->ui->sound = &hook->hook;
    p->ui->texts = m->texts;
    p->load_phase = 8;
  }
  if (p->load_phase == 8) {
    // Marked before the load so that a retirement unloads whatever it left; a failed load
    // is tried again on the next pass rather than taken for done.
    if (!p->lights_ready) {
      p->lights_loaded = 1;
      if (!s->lights_load(s->context, ctx)) return ZARN_EIO;
      p->lights_ready = 1;
    }
    p->load_phase = 9;
  }
  if (p->load_phase == 9) {
    SoundStartCall call = {p, 0};
    int32_t status = 0;
    // There are two levels of failure: status says whether the call could be run on the owner's
    // thread at all, call.result what the sound start itself answered. Both keep the phase at 9.
    if (!s->run_on_owner(s->context, ctx, sound_start, &call, &status)) return or_code(status, ZARN_EIO);
    if (call.result) return call.result;
    p->load_phase = 10;
  }
  return 0;
}

// The job is the first thing in the process header and the header the first thing in the process,
// so the job's address is also the process's. Moving either would break this cast.
void fe_process_load(SourceJob* job) {
  FrontEndProcess* p = reinterpret_cast<FrontEndProcess*>(job);
  job->error = fe_process_load_step(p);
}

// ---- the character slots -------------------------------------------------------------------

namespace {

// Decides whether a slot needs the full binding in this update. A slot without a generation needs
// it at load stages 0 to 9; the unsigned cast shuts out negative stages, as -1 becomes 4294967295.
// A slot with a generation needs it once the frame counter has passed it: generation 5 waits at
// counter 5 and works at 6. A shown slot needs it in any case.
bool slot_needs_work(const FrontEndProcess* p, const FeCharacterSlot* slot) {
  DrawContext* draw = p->ctx->services->draw_context;
  if (slot->generation < 0 && (uint32_t)slot->load_stage <= 9u) return true;
  if (slot->generation >= 0 && draw && (uint32_t)slot->generation < draw->frame_counter) return true;
  return slot->shown != 0;
}

}  // namespace

// Fills the pose tables and the binding from the profile as it stands now. Nothing in it should be
// kept from an earlier update, since the profile can change between two of them.
int fe_character_bind(FrontEndProcess* p) {
  ShellContext* ctx = p->ctx;
  ModuleServices* m = ctx->services;
  ShellCharacterSet* set = ctx->characters;
  if (!m->game_data || !set || !set->models[0] || !set->models[1] || !m->draw_context || !ctx->scene) {
    return ZARN_EINVAL;
  }
  const FeServiceOps* s = sv();
  ProfileState* profile = nullptr;
  int rc = s->profile_get(s->context, ctx, &profile);
  if (rc) return rc;
  if (!profile->catalogue) return ZARN_EINVAL;
  uint32_t n = 0;
  for (uint32_t mode = 0; mode < PROFILE_MODES; ++mode) {
    for (uint32_t rider = 0; rider < RIDER_COUNT; ++rider, ++n) {
      const uint8_t* block = reinterpret_cast<const uint8_t*>(&profile->careers[mode][rider]);
      FeCareerEntry* e = &p->career_entries[n];
      memcpy(e->head, block + 8, sizeof e->head);
      // The head and tail are copied, but the selection points into the profile itself. It
      // therefore follows later changes and is valid only as long as the profile stays where it
      // is.
      e->selection = block + 32;
      memcpy(e->tail, block + 24, sizeof e->tail);
    }
  }
  p->pose = FeCharacterPose{reinterpret_cast<const uint8_t*>(profile->catalogue) + 24, n, p->career_entries,
                            PROFILE_MODES, n, p->ui};
  FeCharacterBinding* b = &p->binding;
  *b = FeCharacterBinding{};
  b->profile = profile;
  b->asset_table = &p->assets;
  b->file_service = m->file_service;
  b->read_priority = m->read_priority;
  b->ui_data = ctx->ui_data;
  b->asset_index = ctx->asset_index;
  b->texture_area = &m->draw_context->textures;
  b->animation_set = set->animation_set;
  b->animation_bank = set->directory;
  b->random = ctx->scene->random;
  b->pose = &p->pose;
  return 0;
}

int fe_character_pose(FrontEndProcess* p) {
  bool work = slot_needs_work(p, &p->characters[0]) || slot_needs_work(p, &p->characters[1]);
  static const FeCharacterBinding kEmpty = {};
  const FeCharacterBinding* binding = &kEmpty;
  // With no slot needing work the step still runs, but with an empty binding, which spares the
  // profile lookup and the copying of the career entries in every idle update.
  if (work) {
    int rc = fe_character_bind(p);
    if (rc) return rc;
    binding = &p->binding;
  }
  const FrontScreenOps* screens = front_screen_ops();
  uint32_t err = 0;
  if (!screens->charscene_step(screens->context, p, binding, &err)) return or_code((int)err, ZARN_EIO);
  return 0;
}

int fe_character_preview(FrontEndProcess* p) {
  int rc = fe_character_bind(p);
  if (rc) return rc;
  const FrontScreenOps* screens = front_screen_ops();
  DrawContext* draw = p->ctx->services->draw_context;
  // Slot 0 shows rider 4 and slot 1 rider 0. Each slot is bound to the draw context before its
  // load is asked for, and the first failure ends the call with the earlier slot left as it is.
  static const uint32_t kRiders[2] = {4, 0};
  for (uint32_t i = 0; i < 2; ++i) {
    uint32_t err = 0;
    if (!screens->charscene_bind(screens->context, &p->characters[i], draw, &err)) return or_code((int)err, ZARN_EIO);
    if (!screens->charscene_slot_load(screens->context, &p->characters[i], i, kRiders[i], 0, &p->binding, &err)) {
      return or_code((int)err, ZARN_EIO);
    }
  }
  return 0;
}

int fe_character_slot_pose(FrontEndProcess* p, uint32_t slot, const void* pose) {
  if (!p || slot > 1) return ZARN_EINVAL;
  ShellContext* ctx = p->ctx;
  ModuleServices* m = ctx->services;
  if (!m->game_data || !m->draw_context || !m->file_service || !m->read_priority || !m->renderer) return ZARN_EINVAL;
  const FeServiceOps* s = sv();
  ProfileState* profile = nullptr;
  int rc = s->profile_get(s->context, ctx, &profile);
  if (rc) return rc;
  // A small binding of its own with just the profile, the asset table and the file access; the
  // other fields stay empty. The shared binding in the process isn't touched, so this can be
  // called between two updates without disturbing them.
  FeCharacterBinding b = {};
  b.profile = profile;
  b.asset_table = &p->assets;
  b.file_service = m->file_service;
  b.read_priority = m->read_priority;
  const FrontScreenOps* screens = front_screen_ops();
  uint32_t err = 0;
  if (!screens->charscene_slot_pose(screens->context, &p->characters[slot], pose, &b, &err)) {
    return or_code((int)err, ZARN_EIO);
  }
  return 0;
}
