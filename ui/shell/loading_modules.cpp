/*
 * Runs the animated loading screen as a chain of engine processes. Startup loading puts boot
 * loading in loop->next, and boot loading then starts the front end or the launcher; the menu and
 * race lead-ins put a loading page there instead. Updates advance a LoadingProgress record reached
 * through the launch and the draw slot reads the same record, so phase and fade carry over between
 * processes that share it. Except in startup loading, a quiesce call just sets the leaving flag
 * and reports whether the fade has reached zero, so updates have to go on between quiesce calls.
 */
#include "ui/shell/loading_modules.h"

#include <stdlib.h>
#include <string.h>

#include "files/boot/boot_service.h"
#include "files/gamedata/game_data.h"
#include "files/startup_images.h"
#include "game/loop/game_launch.h"
#include "game/loop/game_loop.h"
#include "game/loop/game_module.h"
#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_list.h"
#include "gfx/draw/draw_state.h"
#include "gfx/draw/draw_view.h"
#include "gfx/renderer/immediate_2d.h"
#include "gfx/renderer/renderer_frame.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "host/float/x87_expr.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"
#include "host/userdata/user_settings.h"
#include "ui/core/shell_context.h"
#include "ui/shell/fe_process.h"
#include "ui/shell/loading_page_module.h"

namespace {

// One update advances the phase by a sixtieth and the fade by a twelfth, so a turn takes about 60
// updates and a full fade about 12.
constexpr float kTick = 1.0f / 60.0f;
constexpr float kFadeStep = 1.0f / 12.0f;
constexpr float kTwoPi = 6.2831855f;

// ---- the neighbours above ----------------------------------------------------------------

int unbuilt_create(void*, const LaunchContext*, EngineProcess** out, int* err) {
  if (out) *out = nullptr;
  if (err) *err = ZARN_ENOTSUP;
  return 0;
}

int page_menu(void*, const LaunchContext* l, EngineProcess** out, int* err) {
  return loading_page_create_menu(out, l, err);
}
int page_race(void*, const LaunchContext* l, EngineProcess** out, int* err) {
  return loading_page_create_race(out, l, err);
}

// The launcher is the switchboard's; the page modules are this folder's own.
const LoadingNeighbourOps kDefault = {nullptr, unbuilt_create, page_menu, page_race};
const LoadingNeighbourOps* g_neighbours = &kDefault;

// ---- the boot service -----------------------------------------------------------------------

int boot_start(void*, BootService* boot, SourceJob* job, int32_t* error) { return boot_service_start(boot, job, error); }
const LoadingBootOps kBootService = {nullptr, boot_start};
const LoadingBootOps* g_boot = &kBootService;

// ---- links --------------------------------------------------------------------------------

GameLoop* loop_of(const LaunchContext* l) {
  // A non-null loop proves that l, l->start and the bridge are present; loading_start_frontend
  // relies on this when it reads l->start without a test.
  return l && l->start && l->start->bridge ? &l->start->bridge->loop : nullptr;
}

LoadingProgress* progress_of(const LaunchContext* l) {
  return l && l->start ? static_cast<LoadingProgress*>(l->start->record) : nullptr;
}

bool owner(const EngineProcess* p) { return p && native_actor_is_owner(p->owner); }

uint64_t refused() { return engine_result(ZARN_EPERM, 0, 0); }

// The kind is told by the address of the ops table. Startup and boot modules hold a pointer to the
// launch, while the lead-ins hold their own copy, whose address is returned. Any other table is
// taken for a LoadingModule, so a new kind with another layout needs its own test here. The casts
// rely on the header being the first member.
const LaunchContext* launch_of(EngineProcess* p) {
  if (p->ops == startup_loading_ops()) return reinterpret_cast<StartupLoadingModule*>(p)->launch;
  if (p->ops == boot_loading_ops()) return reinterpret_cast<BootLoadingModule*>(p)->launch;
  return &reinterpret_cast<LoadingModule*>(p)->launch;
}

// ---- the slots common to the kinds --------------------------------------------------------

uint64_t free_slot(EngineProcess* p) {
  if (!owner(p)) return refused();
  free(p);
  return engine_result(0, 1, ENGINE_RESULT_DONE_SHIFT);
}

uint64_t race_free(EngineProcess* p) {
  if (!owner(p)) return refused();
  // Without a loop or a worker there is no job to wait for and the module is freed. A busy answer
  // leaves it intact, so the free can be asked for again.
  GameLoop* loop = loop_of(&reinterpret_cast<LoadingModule*>(p)->launch);
  // The worker may still be running this module as its job.
  if (loop && loop->source && source_worker_current_job(loop->source) == &p->job)
    return engine_result(ZARN_EBUSY, 0, 0);
  free(p);
  return engine_result(0, 1, ENGINE_RESULT_DONE_SHIFT);
}

uint64_t stop_slot(EngineProcess* p) {
  if (!owner(p)) return refused();
  return engine_result(0, 1, ENGINE_RESULT_STOPPED_SHIFT);
}

// Startup loading leaves without a fade-out, so the boot module goes on from the same fade value.
uint64_t quiesce_at_once(EngineProcess* p) {
  if (!owner(p)) return refused();
  return engine_result(0, 1, ENGINE_RESULT_READY_SHIFT);
}

int32_t start_slot(EngineProcess* p) { return owner(p) ? 0 : ZARN_EPERM; }

uint64_t draw_slot(EngineProcess* p) {
  if (!owner(p)) return refused();
  return loading_progress_draw(launch_of(p));
}

void load_nothing(SourceJob*) {}

// Sets the flag on each call, which makes later updates fade out through animate. The exact
// comparison with 0.0f works because the fade-out clamps to that value. A module whose fade is
// still 0 is ready on the first call, and one without a progress record never becomes ready.
uint64_t leave_when_faded(EngineProcess* p, uint8_t* leaving, const LaunchContext* l) {
  if (!owner(p)) return refused();
  *leaving = 1;
  const LoadingProgress* progress = progress_of(l);
  const bool faded = progress && x87_equal_f32(progress->fade, 0.0f);
  return engine_result(0, faded ? 1 : 0, ENGINE_RESULT_READY_SHIFT);
}

void animate(LoadingProgress* progress, bool leaving) {
  loading_progress_tick(progress);
  if (leaving)
    loading_progress_fade_out(progress);
  else
    loading_progress_fade_in(progress);
}

// Filled by position, and free, stop, quiesce, update and draw share one signature, so a wrong
// order would still compile. The table's address also identifies the kind in launch_of.
const EngineProcessOps kStartupOps = {free_slot, stop_slot, quiesce_at_once, start_slot,
                                      startup_loading_update, draw_slot, nullptr, nullptr, nullptr};
const EngineProcessOps kBootOps = {free_slot, stop_slot, boot_loading_quiesce, start_slot,
                                   boot_loading_update, draw_slot, nullptr, nullptr, nullptr};
const EngineProcessOps kMenuOps = {free_slot, stop_slot, loading_module_quiesce, start_slot,
                                   loading_module_update, draw_slot, nullptr, nullptr, nullptr};
const EngineProcessOps kRaceOps = {race_free, stop_slot, loading_module_quiesce, start_slot,
                                   loading_module_update, draw_slot, nullptr, nullptr, nullptr};

bool fail(int* err, int code) {
  *err = code;
  return false;
}

// Builds a menu or race lead-in. *slot must be null on entry, or the process in it would be lost.
// It is written last, so a failed call leaves it as it was.
bool lead_in_create(EngineProcess** slot, const LaunchContext* l, uint32_t direction, int* err) {
  if (!err) return false;
  *err = 0;
  if (!slot || *slot || !l || !l->start || !l->shell) return fail(err, ZARN_EINVAL);
  GameLoop* loop = loop_of(l);
  ShellContext* shell = l->shell;
  GameDataService* data = shell->services ? shell->services->game_data : nullptr;
  if (!progress_of(l) || !loop || !loop->host || !host_context_is_owner(loop->host) || shell->loop != loop || !data)
    return fail(err, ZARN_EINVAL);
  LoadingModule* m = static_cast<LoadingModule*>(calloc(1, sizeof *m));
  if (!m) return fail(err, ZARN_ENOMEM);
  m->header.ops = direction == LOADING_RACE ? &kRaceOps : &kMenuOps;
  m->header.job.run = load_nothing;
  m->header.owner = loop->host->actor;
  // A copy of the struct, so the caller's LaunchContext may go away; the objects it points to must
  // still outlive the module.
  m->launch = *l;
  m->direction = direction;
  GameOptions* options = nullptr;
  int error = 0;
  if (!game_data_get_options(data, &options, &error) || !options) {
    free(m);
    return fail(err, error ? error : ZARN_EIO);
  }
  // Bits 22 to 24 of flags A hold the language: 0x00C00000 gives 3. Values 4 to 7 can be stored
  // here, and drawing treats them as 0.
  progress_of(l)->language = (options->words[0] >> 22) & 7u;
  *slot = &m->header;
  return true;
}

}  // namespace

const LoadingNeighbourOps* loading_neighbour_ops_default(void) { return &kDefault; }
const LoadingNeighbourOps* loading_neighbour_ops(void) { return g_neighbours; }

// Stores the pointer without a copy, so the table must outlive its installation. The old table is
// returned for a caller that wants to put it back.
const LoadingNeighbourOps* loading_neighbour_ops_install(const LoadingNeighbourOps* ops) {
  const LoadingNeighbourOps* old = g_neighbours;
  g_neighbours = ops ? ops : &kDefault;
  return old;
}

const LoadingBootOps* loading_boot_ops_default(void) { return &kBootService; }

const LoadingBootOps* loading_boot_ops_install(const LoadingBootOps* ops) {
  const LoadingBootOps* old = g_boot;
  g_boot = ops ? ops : &kBootService;
  return old;
}

const EngineProcessOps* startup_loading_ops(void) { return &kStartupOps; }
const EngineProcessOps* boot_loading_ops(void) { return &kBootOps; }
const EngineProcessOps* loading_module_menu_ops(void) { return &kMenuOps; }
const EngineProcessOps* loading_module_race_ops(void) { return &kRaceOps; }

// ---- the progress record -----------------------------------------------------------------

void loading_progress_init(LoadingProgress* p) {
  if (!p) return;
  p->phase = 0.0f;
  p->fade = 0.0f;
  p->language = 0;
  for (float& c : p->colour) c = 1.0f;
}

void loading_progress_tick(LoadingProgress* p) {
  if (!p) return;
  // Only the fraction is kept: 0.99 plus a sixtieth is about 1.0067 and is stored as about 0.0067,
  // so the phase does not grow from turn to turn.
  const float phase = x87_expr_add(p->phase, kTick);
  // The integer nearest the phase (ties to even), one less when that lies above it.
  p->phase = x87_expr_sub(phase, x87_floor_f32(phase));
}

void loading_progress_fade_in(LoadingProgress* p) {
  if (!p) return;
  const float f = x87_expr_add(p->fade, kFadeStep);
  p->fade = x87_compare_f32(f, 1.0f) == X87_GREATER ? 1.0f : f;
}

void loading_progress_fade_out(LoadingProgress* p) {
  if (!p) return;
  const float f = x87_expr_sub(p->fade, kFadeStep);
  // The clamp gives the exact 0 that leave_when_faded compares against; 0.05 less a twelfth would
  // otherwise be about -0.033.
  p->fade = x87_compare_f32(f, 0.0f) == X87_LESS ? 0.0f : f;
}

// Makes the sprite seem to turn about its upright axis: (cos(2 pi phase) + 1) * 9 gives 18 at
// phase 0, 9 at 0.25 and 0 at 0.5, then grows again.
float loading_progress_half_width(float phase) {
  const float c = x87_cos_f32(x87_expr_mul(kTwoPi, phase));
  return x87_store_f32(x87_mul_f32(x87_add_f32(x87_load_f32(c), 1.0f), 9.0f));
}

bool startup_image_load_selector(const StartupImages* images, int16_t* selector) {
  if (!images || !selector || !(images->loaded & 1u)) return false;
  *selector = (int16_t)(images->selectors[0] & 0xFFFF);
  return true;
}

bool startup_image_language_selector(const StartupImages* images, uint32_t language, int16_t* selector) {
  // Language n uses bit n + 1 and selectors[n + 1], since entry 0 is the load image: language 2
  // tests mask 8 and reads selectors[3]. The range test must come before the shift and the array
  // access.
  if (!images || !selector || language > 3 || !(images->loaded & (1u << (1 + language)))) return false;
  *selector = (int16_t)(images->selectors[1 + language] & 0xFFFF);
  return true;
}

// ---- drawing ------------------------------------------------------------------------------

bool loading_progress_render(LoadingProgress* p, DrawContext* d, DrawCommandList* l, MatrixStack* stack,
                             const StartupImages* images) {
  if (!p || !d || !l || !stack || !images || !d->renderer) return false;
  GameRenderer* r = d->renderer;
  if (!draw_context_state_can_push(d) || !d->view || d->view >= &r->views[VIEW_STACK_DEPTH - 1]) return false;
  // One push of render state, view and matrix; a refusal changes nothing.
  if (draw_view_push(d, stack) != 0) return false;
  // The context's own block wins over the renderer's settings; with neither, the state in force
  // after the push is kept.
  const RenderStateBlock* block = d->state_block ? d->state_block : (r->settings ? &r->settings->state : nullptr);
  if (block) *d->state = block->defaults;
  d->state->blend = (d->state->blend & LOADING_MODE_MASK_LOW) | LOADING_MODE_BITS_LOW;
  d->state->control = (d->state->control & LOADING_MODE_MASK_HIGH) | LOADING_MODE_BITS_HIGH;
  draw_matrix_reset(d, stack);
  // From here to the pops a failure must fall through instead of returning, or the pushed state,
  // view and matrix would stay on their stacks.
  bool result = false;
  const float width = (float)draw_context_target_width(d), height = (float)draw_context_target_height(d);
  if (draw_view_set_viewport(d, 0.0f, 0.0f, width, height, 1)) {
    draw_view_set_ortho(d, 0.0f, 0.0f, 640.0f, 480.0f, 0.0f, 1.0f, 1, 0);
    int16_t selector = -1;
    if (startup_image_load_selector(images, &selector)) {
      const float centre[4] = {599.0f, 445.0f, 0.0f, 1.0f};
      ImmediateSprite s = {};
      // The sprite holds a pointer to this array, so the array has to live until the sprite is
      // emitted.
      s.position = centre;
      s.half[0] = loading_progress_half_width(p->phase);
      s.half[1] = 18.0f;
      s.uv[1][0] = s.uv[1][1] = 1.0f;
      // The fade takes the first colour component, so p->colour[0] is not read here; the other
      // three come from the record.
      s.colour[0] = p->fade;
      memcpy(&s.colour[1], &p->colour[1], 3 * sizeof(float));
      d->state->textures[0] = selector;
      draw_emit_sprite(d, l, &s);
      const uint32_t language = p->language <= 3 ? p->language : 0;
      // A missing language image leaves result false even though the first sprite was emitted, so
      // success needs both images.
      if (startup_image_language_selector(images, language, &selector)) {
        static const float kCentreX[4] = {368.0f, 320.0f, 392.0f, 340.0f};
        const float middle[4] = {kCentreX[language], 290.0f, 0.0f, 1.0f};
        s.position = middle;
        s.half[0] = 128.0f;
        s.half[1] = 64.0f;
        d->state->textures[0] = selector;
        d->state->state |= 3u;
        draw_emit_sprite(d, l, &s);
        result = !draw_context_failed(d);
      }
    }
  }
  // The answer is kept for the return statement so that the view and state are popped even when
  // the matrix pop fails.
  const int popped = draw_matrix_pop(d, stack);
  draw_view_pop(d);
  draw_context_state_pop(d);
  return popped && result && !draw_context_failed(d);
}

uint64_t loading_progress_draw(const LaunchContext* l) {
  if (!l || !l->start) return engine_result(ZARN_EINVAL, 0, 0);
  RenderModule* m = l->render;
  GameRenderer* r = m ? m->renderer : nullptr;
  LoadingProgress* progress = progress_of(l);
  if (!r || !progress) return engine_result(ZARN_EINVAL, 0, 0);
  DrawContext* d = &r->draw;
  auto sticky = [d]() { return engine_result(d->sticky_error ? d->sticky_error : ZARN_EIO, 0, 0); };
  int ready = 0;
  if (!game_renderer_ready(r, &ready)) return sticky();
  // Not ready is no error: the zero result carries no drew flag and the frame is skipped.
  if (!ready) return 0;
  d->clear_colour[0] = d->clear_colour[1] = d->clear_colour[2] = 0.0f;
  DrawCommandList* list = static_cast<DrawCommandList*>(r->draw_list);
  if (!loading_progress_render(progress, d, list, &m->matrices, &l->start->images)) return sticky();
  game_renderer_frame(d, list);
  if (draw_context_failed(d)) return sticky();
  return engine_result(0, 1, ENGINE_RESULT_DREW_SHIFT);
}

// ---- the creators --------------------------------------------------------------------------

bool startup_loading_create(EngineProcess** slot, const LaunchContext* l, int* err) {
  if (!err) return false;
  *err = 0;
  // The boot service is required already here because the boot module, made later from the same
  // launch, loads through it.
  if (!slot || *slot || !l || !l->start || !l->shell || !l->boot) return fail(err, ZARN_EINVAL);
  GameLaunch* start = l->start;
  GameLoop* loop = loop_of(l);
  RenderModule* render = l->render;
  if (!start->images_ready || !progress_of(l) || !loop || !render || !render->ready || !render->renderer ||
      l->shell->loop != loop || !loop->host || !host_context_is_owner(loop->host))
    return fail(err, ZARN_EINVAL);
  // The module's start has bound the same worker already: that is accepted, another is not.
  if (!game_renderer_bind_worker_direct(render->renderer, loop->source)) return fail(err, ZARN_EINVAL);
  GameDataService* data = l->shell->services ? l->shell->services->game_data : nullptr;
  if (!data) return fail(err, ZARN_EINVAL);
  const int rc = game_data_bind_source(data, &loop->source);
  if (rc) return fail(err, rc);
  StartupLoadingModule* m = static_cast<StartupLoadingModule*>(calloc(1, sizeof *m));
  if (!m) return fail(err, ZARN_ENOMEM);
  m->header.ops = &kStartupOps;
  m->header.job.run = load_nothing;
  m->header.owner = loop->host->actor;
  // Kept as a pointer and handed on to the boot module, so this LaunchContext must outlive both
  // modules.
  m->launch = l;
  // The language comes from the user settings here, while the lead-ins take it from the game
  // options; without settings it is 0.
  const UserSettings* settings = user_settings_get();
  progress_of(l)->language = settings ? settings->language : 0;
  *slot = &m->header;
  return true;
}

bool loading_module_create(EngineProcess** slot, const LaunchContext* l, int* err) {
  return lead_in_create(slot, l, LOADING_MENU, err);
}

bool loading_module_create_race(EngineProcess** slot, const LaunchContext* l, int* err) {
  return lead_in_create(slot, l, LOADING_RACE, err);
}

bool loading_start_frontend(const LaunchContext* l, int* err) {
  if (!err) return false;
  *err = 0;
  GameLoop* loop = loop_of(l);
  if (!loop || !l->shell) return fail(err, ZARN_EINVAL);
  ShellContext* shell = l->shell;
  if (l->start->arguments.realfe) return fe_process_create(shell, 1, err) != 0;
  GameModule* module = shell->services ? shell->services->module : nullptr;
  // The launcher may start only from the current, fully started game module, with no front end,
  // failed front end or launcher recorded in the shell. loop->next must be empty too, or a process
  // already waiting there would be overwritten.
  if (!module || module != game_module_current_get() || !module->start_complete || !shell->play_requested_link ||
      shell->frontend || shell->failed_frontend || shell->launcher || shell->loop != loop || loop->next)
    return fail(err, ZARN_EINVAL);
  *shell->play_requested_link = 0;
  // The play request is cleared by now and stays cleared even if the launcher cannot be created.
  EngineProcess* launcher = nullptr;
  int error = 0;
  if (!g_neighbours->launcher_create(g_neighbours->context, l, &launcher, &error) || !launcher)
    return fail(err, error ? error : ZARN_EIO);
  // Shell and loop get the same process: the shell's pointer makes a second call fail the test
  // above, and loop->next hands the launcher to the loop.
  shell->launcher = launcher;
  loop->next = launcher;
  return true;
}

// ---- the updates and quiesces ---------------------------------------------------------------

uint64_t startup_loading_update(EngineProcess* process) {
  if (!owner(process)) return refused();
  StartupLoadingModule* m = reinterpret_cast<StartupLoadingModule*>(process);
  LoadingProgress* progress = progress_of(m->launch);
  GameLoop* loop = loop_of(m->launch);
  if (!progress || !loop) return engine_result(ZARN_EINVAL, 0, 0);
  loading_progress_tick(progress);
  loading_progress_fade_in(progress);
  // loop->next is the guard against repeats: while it is filled, no second boot module is made.
  if (!loop->next) {
    // Out of memory leaves the slot empty: the next update tries again.
    BootLoadingModule* boot = static_cast<BootLoadingModule*>(calloc(1, sizeof *boot));
    if (boot) {
      boot->header.ops = &kBootOps;
      boot->header.job.run = boot_loading_load;
      boot->header.owner = process->owner;
      boot->launch = m->launch;
      m->boot_module = &boot->header;
      loop->next = &boot->header;
    }
  }
  return 0;
}

void boot_loading_load(SourceJob* job) {
  // The cast needs the job at offset 0 of the header and the header at offset 0 of the module.
  // Failures go to job->error, since the function returns nothing.
  BootLoadingModule* m = reinterpret_cast<BootLoadingModule*>(job);
  int32_t error = 0;
  if (!m->launch || !m->launch->boot) {
    job->error = ZARN_EINVAL;
    return;
  }
  if (!g_boot->start(g_boot->context, m->launch->boot, job, &error)) job->error = error ? error : ZARN_EIO;
}

uint64_t boot_loading_quiesce(EngineProcess* process) {
  if (!owner(process)) return refused();
  BootLoadingModule* m = reinterpret_cast<BootLoadingModule*>(process);
  return leave_when_faded(process, &m->leaving, m->launch);
}

uint64_t boot_loading_update(EngineProcess* process) {
  if (!owner(process)) return refused();
  BootLoadingModule* m = reinterpret_cast<BootLoadingModule*>(process);
  LoadingProgress* progress = progress_of(m->launch);
  GameLoop* loop = loop_of(m->launch);
  if (!progress || !loop) return engine_result(ZARN_EINVAL, 0, 0);
  animate(progress, m->leaving != 0);
  if (!loop->next) {
    int err = 0;
    // Any failure, out of memory included, is returned at once, while the startup and lead-in
    // updates try again after running out of memory.
    if (!loading_start_frontend(m->launch, &err)) return engine_result(err ? err : ZARN_EIO, 0, 0);
  }
  return 0;
}

uint64_t loading_module_quiesce(EngineProcess* process) {
  if (!owner(process)) return refused();
  LoadingModule* m = reinterpret_cast<LoadingModule*>(process);
  return leave_when_faded(process, &m->leaving, &m->launch);
}

uint64_t loading_module_update(EngineProcess* process) {
  if (!owner(process)) return refused();
  LoadingModule* m = reinterpret_cast<LoadingModule*>(process);
  LoadingProgress* progress = progress_of(&m->launch);
  // Taken from the shell instead of the bridge; lead_in_create has checked that both give the same
  // loop.
  GameLoop* loop = m->launch.shell ? m->launch.shell->loop : nullptr;
  if (!progress || !loop) return engine_result(ZARN_EINVAL, 0, 0);
  animate(progress, m->leaving != 0);
  if (!loop->next) {
    EngineProcess* page = nullptr;
    int err = 0;
    const auto create = m->direction == LOADING_RACE ? g_neighbours->page_create_race : g_neighbours->page_create_menu;
    if (create(g_neighbours->context, &m->launch, &page, &err) && page) {
      loop->next = page;
    } else if (err != ZARN_ENOMEM) {
      // Out of memory is tried again on the next update; anything else stops the loop.
      return engine_result(err ? err : ZARN_EIO, 0, 0);
    }
  }
  return 0;
}
