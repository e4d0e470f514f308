/*
 * Runs the page shown while the next process loads, as two engine processes, menu-bound and
 * race-bound, that share one record and one set of slots. The load entry runs as a source job: it
 * loads the UI, has the owner thread choose a page mode from the shell and event set-up, builds
 * that page with its pictures and opens it last. The start slot then commits the textures, queues
 * the front end or the gameplay module and starts the sound; update, quiesce and draw animate and
 * fade the page, and stop takes everything down before destroy frees the record. Code run on the
 * owner thread reports through the module's latched error, where the first one wins. Start and
 * stop count their steps, so a repeated call does not redo a finished one.
 */
#include "ui/shell/loading_page_module.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "files/boot/boot_neighbours.h"
#include "files/gamedata/game_data.h"
#include "game/loop/event_mode.h"
#include "game/loop/event_results.h"
#include "game/loop/game_launch.h"
#include "game/loop/game_loop.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_module.h"
#include "gfx/draw/draw_context.h"
#include "gfx/draw/texture_slots.h"
#include "gfx/renderer/renderer_frame.h"
#include "host/assets/asset_override.h"
#include "host/common/log.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"
#include "ui/core/shell_context.h"
#include "ui/core/ui_draw.h"
#include "ui/shell/loading_pages.h"

namespace {

// ---- the gameplay creator ------------------------------------------------------------------

int default_gameplay_create(void*, const LaunchContext* l) {
  // The request below reads the module's links, so a launch without a game module is refused
  // first.
  GameModule* module = l->start->module;
  if (!module) return ZARN_EINVAL;
  GameplayModuleRequest request = {module, module->links, l->boot, nullptr, nullptr};
  GameplayModule* made = nullptr;
  return gameplay_module_create(&request, &made);
}

const LoadingPageOps kDefaultOps = {nullptr, default_gameplay_create};
// Read when the start slot creates the gameplay module, not when a page is created, so a table
// installed in between still takes effect.
const LoadingPageOps* g_ops = &kDefaultOps;

// ---- links ---------------------------------------------------------------------------------

LoadingPageModule* module_of(void* p) { return static_cast<LoadingPageModule*>(p); }
// The casts from a process and from a job hold only while the header is the module's first member
// and the job is the header's first member.
LoadingPageModule* module_of(EngineProcess* p) { return reinterpret_cast<LoadingPageModule*>(p); }
LoadingPageModule* module_of(SourceJob* j) { return reinterpret_cast<LoadingPageModule*>(j); }

// Null when any link on the way to the loop is missing; callers test the result instead of the
// links.
GameLoop* loop_of(const LaunchContext* l) {
  return l && l->start && l->start->bridge ? &l->start->bridge->loop : nullptr;
}
ShellContext* shell_of(const LoadingPageModule* m) { return m->launch.shell; }
const ModuleServices* services_of(const LoadingPageModule* m) { return m->launch.shell->services; }
DrawContext* draw_of(const LoadingPageModule* m) { return services_of(m)->draw_context; }
GameDataService* data_of(const LoadingPageModule* m) { return services_of(m)->game_data; }
GameModule* game_of(const LoadingPageModule* m) { return services_of(m)->module; }

// The event set-up as the pages read it: the type is a signed byte, the mode 2 a match of two.
int32_t event_type(const GameModule* g) { return (int8_t)g->category; }
uint32_t event_setup_mode(const GameModule* g) { return g->session; }

bool owner(const EngineProcess* p) { return p && native_actor_is_owner(p->owner); }
uint64_t refused() { return engine_result(ZARN_EPERM, 0, 0); }

// A sticky error on the draw context wins over the caller's code, which is only the fallback.
int sticky_or(const DrawContext* d, int code) { return d && d->sticky_error ? d->sticky_error : code; }

// Keeps the first error and ignores later ones. A code of 0 is stored as 5, so a latch can't pass
// for success.
void latch(LoadingPageModule* m, int code) {
  if (m->error == 0) m->error = (uint32_t)(code ? code : 5);
}

bool fail(int* err, int code) {
  *err = code;
  return false;
}

// ---- the owner-thread calls ------------------------------------------------------------------

// 0 when fn ran and latched nothing; else the hand-off's code, else the latched error.
int run_on_owner(LoadingPageModule* m, DrawOwnerFn fn) {
  int32_t status = 0;
  // A hand-off that fails with status 0 must still count as a failure, hence the 5. The function
  // itself returns nothing, so its outcome is read from the latched error afterwards.
  if (!draw_context_run_on_owner(draw_of(m), fn, m, &status)) return status ? status : 5;
  if (status) return status;
  return (int)m->error;
}

// The load entry's one failure: into the status word, or 5.
void entry_fail(SourceJob* job, int code) { job->error = code ? code : 5; }

bool set_name(LoadingPageModule* m, uint32_t i, const char* stem, const char* suffix) {
  int n = snprintf(m->picture_names[i], LOADING_PICTURE_NAME_BYTES, "|%s%s.xsh", stem, suffix);
  // snprintf returns the length it wanted, so a value above the buffer size less one means the
  // name was cut. The cut name is emptied so that it can't be looked up as a different picture.
  if (n < 0 || n > (int)LOADING_PICTURE_NAME_BYTES - 1) {
    m->picture_names[i][0] = '\0';
    latch(m, 132);
    return false;
  }
  return true;
}

// The portrait of a character: false with the latched error; a missing words file leaves the
// page without pictures.
bool portrait_name(LoadingPageModule* m, uint32_t i, int32_t character, const char* suffix) {
  // Tested before the words' presence, so a character outside 0..9 fails the load even when no
  // words file was read.
  if (character < 0 || character > 9) {
    latch(m, 120);
    return false;
  }
  if (!m->portraits.present) {
    // The load entry passes this count to picture_set_load after the owner call returns, so zero
    // here means that no picture is asked for.
    m->picture_count = 0;
    return true;
  }
  return set_name(m, i, m->portraits.words[character], suffix);
}

// Fills the profile and session pointers together. A successful call that leaves either one null
// is latched as 120, and an error latched earlier also makes the result false.
bool take_states(LoadingPageModule* m) {
  int rc = game_data_get_state_local(data_of(m), &m->profile, &m->session);
  if (rc) latch(m, rc);
  if (!rc && (!m->profile || !m->session)) latch(m, 120);
  return m->error == 0;
}

// Opens the built page on the manager.
int open_page(LoadingPageModule* m) {
  int rc = ui_screen_open_next(&m->ui.manager, m->page);
  if (rc == 0) {
    // Tells stop how the page goes away: an opened page is left to the UI's unload, an unopened
    // one must be released directly.
    m->page_opened = 1;
    return 0;
  }
  // The manager's own error is preferred; without one, a return of 2 becomes 12 and any other
  // failure 5.
  if (m->ui.manager.error) return (int)m->ui.manager.error;
  return rc == 2 ? 12 : 5;
}

// ---- the slots ---------------------------------------------------------------------------------

const EngineProcessOps kMenuOps = {loading_page_destroy, loading_page_stop, loading_page_quiesce, loading_page_start,
                                   loading_page_update,  loading_page_draw, nullptr,             nullptr,
                                   nullptr};
// The same slots under a second address. The two kinds differ in their load entry and in the
// direction that the start slot reads.
const EngineProcessOps kRaceOps = kMenuOps;

// True while the source worker is still executing this module's load entry, which writes to the
// same record that stop would take apart.
bool worker_runs(const LoadingPageModule* m) {
  GameLoop* loop = loop_of(&m->launch);
  return loop && loop->source && source_worker_current_job(loop->source) == &m->header.job;
}

// Checks everything before allocating, so a failure leaves the slot as it was and nothing to free.
// The slot must be empty on entry, and without an err pointer the call just answers false.
bool create(EngineProcess** slot, const LaunchContext* l, uint32_t direction, int* err) {
  if (!err) return false;
  *err = 0;
  if (!slot || *slot || !l || !l->start || !l->shell) return fail(err, ZARN_EINVAL);
  GameLoop* loop = loop_of(l);
  ShellContext* shell = l->shell;
  RenderModule* render = l->render;
  const ModuleServices* s = shell->services;
  // The accessors above follow the shell, services and module links without testing them, so those
  // links have to be proved here.
  if (!loop || !loop->host || !host_context_is_owner(loop->host) || shell->loop != loop || !render ||
      !render->ready || !render->renderer || !s || !s->draw_context || !s->renderer || !s->file_service ||
      !s->read_priority || !shell->sound || !shell->pad_count || *shell->pad_count == 0 || !s->module) {
    return fail(err, ZARN_EINVAL);
  }
  // A menu page exists for two cases only: the lodge, or the title screen after an event with
  // set-up mode 0..2 and no second set-up. Mode 3 to the title, for example, is refused. The race
  // direction is judged later, in its load entry.
  if (direction == LOADING_MENU) {
    const GameModule* g = s->module;
    const bool lodge = shell->next_screen == SHELL_NEXT_SCREEN_LODGE;
    const bool after_event =
        shell->next_screen == SHELL_NEXT_SCREEN_TITLE && event_setup_mode(g) <= 2 && g->setup_second == 0;
    if (!lodge && !after_event) return fail(err, ZARN_ENOTSUP);
  }
  // The zeroed record matters: both step counters, the latched error, the page pointer and the
  // flags that stop tests all start from 0.
  LoadingPageModule* m = static_cast<LoadingPageModule*>(calloc(1, sizeof *m));
  if (!m) return fail(err, ZARN_ENOMEM);
  // The links are copied, so the caller's record may go once this returns; the objects it points
  // to must outlive the module.
  m->launch = *l;
  m->direction = direction;
  m->header.ops = direction == LOADING_RACE ? &kRaceOps : &kMenuOps;
  m->header.job.run = direction == LOADING_RACE ? loading_page_load_race : loading_page_load_menu;
  m->header.owner = loop->host->actor;
  m->input.pads = shell->pads;
  m->style.break_char = '|';
  m->facts.style = &m->style;
  // These links point into the record itself, so a module must not be moved or copied by value.
  for (uint32_t i = 0; i < PICTURE_SET_MAX; ++i) m->picture_name_links[i] = m->picture_names[i];
  picture_set_init(&m->pictures);
  module_fade_init(&m->fade);
  m->fade.value = 0.2f;
  m->fade.fading_out = 0;
  m->sound.handle = -1;
  *slot = &m->header;
  return true;
}

}  // namespace

const LoadingPageOps* loading_page_ops_default(void) { return &kDefaultOps; }

// Null restores the default. The old table is returned so that the caller can put it back.
const LoadingPageOps* loading_page_ops_install(const LoadingPageOps* ops) {
  const LoadingPageOps* old = g_ops;
  g_ops = ops ? ops : &kDefaultOps;
  return old;
}

const EngineProcessOps* loading_page_menu_ops(void) { return &kMenuOps; }
const EngineProcessOps* loading_page_race_ops(void) { return &kRaceOps; }

bool loading_page_create_menu(EngineProcess** slot, const LaunchContext* launch, int* err) {
  return create(slot, launch, LOADING_MENU, err);
}

bool loading_page_create_race(EngineProcess** slot, const LaunchContext* launch, int* err) {
  return create(slot, launch, LOADING_RACE, err);
}

// ---- the portrait words ---------------------------------------------------------------------

int loading_portrait_words_parse(const uint8_t* data, uint64_t size, LoadingPortraitWords* out) {
  if (!out) return ZARN_EINVAL;
  // Cleared before anything can fail, so a refused file leaves the words marked as not present.
  // Parsing goes to a local copy, and the caller never sees a partial list.
  memset(out, 0, sizeof *out);
  if (!data) return ZARN_EINVAL;
  LoadingPortraitWords words = {};
  uint32_t line = 0, length = 0;
  for (uint64_t i = 0; i < size; ++i) {
    const uint8_t c = data[i];
    // A carriage return is skipped only in front of a line feed; a lone one falls through to the
    // character test and is refused.
    if (c == '\r' && i + 1 < size && data[i + 1] == '\n') continue;
    if (c == '\n') {
      // Empty lines are refused. Ten words with a final line end pass, but one more blank line
      // after them does not.
      if (length == 0 || line >= LOADING_PORTRAIT_WORDS) return ZARN_EINVAL;
      ++line;
      length = 0;
      continue;
    }
    const bool fits = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    // The length test keeps one byte back for the terminator, which the zeroed copy already holds.
    // The line test keeps an eleventh word out of the array.
    if (!fits || line >= LOADING_PORTRAIT_WORDS || length + 1 >= LOADING_PORTRAIT_WORD_BYTES) return ZARN_EINVAL;
    words.words[line][length++] = (char)c;
  }
  if (length) ++line;  // a last line without its line end
  // Nine full lines and a tenth word without a line end reach 10 here and pass; nine words alone
  // stop at 9 and are refused.
  if (line != LOADING_PORTRAIT_WORDS) return ZARN_EINVAL;
  words.present = 1;
  *out = words;
  return 0;
}

int loading_portrait_words_read(LoadingPortraitWords* out) {
  if (!out) return ZARN_EINVAL;
  memset(out, 0, sizeof *out);
  uint8_t* data = nullptr;
  uint64_t size = 0;
  // A missing file returns ZARN_ENOENT without a log line; a bad file and any other read error are
  // logged.
  int rc = asset_override_read("ui", "portraits", "txt", &data, &size);
  if (rc == 0) {
    rc = loading_portrait_words_parse(data, size, out);
    if (rc) zarn_log("portrait words refused: file=ui/portraits.txt error=%d (ten lines of one word each)", rc);
  } else if (rc != ZARN_ENOENT) {
    zarn_log("portrait words unread: file=ui/portraits.txt error=%d", rc);
  }
  // Runs on each path after the read; free does nothing with the null left when no data came back.
  free(data);
  return rc;
}

// ---- the owner-thread choices ------------------------------------------------------------------

void loading_page_choose_menu(void* data) {
  LoadingPageModule* m = module_of(data);
  const ShellContext* shell = shell_of(m);
  GameModule* g = game_of(m);
  if (shell->next_screen == SHELL_NEXT_SCREEN_LODGE) {
    m->page_mode = LOADING_PAGE_LODGE_IN;
    return;
  }
  // Repeats the creator's test because the shell and the event set-up are read afresh here, when
  // the load entry runs, and may have changed since.
  if (shell->next_screen != SHELL_NEXT_SCREEN_TITLE || event_setup_mode(g) > 2 || g->setup_second) {
    latch(m, ZARN_ENOTSUP);
    return;
  }
  m->page_mode = LOADING_PAGE_HINTS;
  // Set-up mode 0 always shows the hints. For modes 1 and 2 the event mode's second flag decides
  // between the hints and the stats.
  if (event_setup_mode(g) == 0) return;
  uint8_t first = 0, second = 0;
  int rc = event_mode_flags_get(g->event_mode, &first, &second);
  if (rc) {
    latch(m, rc);
    return;
  }
  if (second) m->page_mode = LOADING_PAGE_STATS;
}

void loading_page_choose_race(void* data) {
  LoadingPageModule* m = module_of(data);
  ShellContext* shell = shell_of(m);
  const GameModule* g = game_of(m);
  if (g->setup_second) {
    latch(m, ZARN_ENOTSUP);
    return;
  }
  // The lodge exit takes precedence over the set-up mode. The load entry clears the flag once the
  // page has been made.
  if (shell->lodge_exit) {
    m->page_mode = LOADING_PAGE_LODGE_OUT;
    return;
  }
  const uint32_t mode = event_setup_mode(g);
  if (mode == 1 || mode == 2) {
    m->page_mode = LOADING_PAGE_MATCH;
    // Taken now because the match page is created from the profile and session before the portrait
    // step runs. The result can be dropped, since a failure is latched and run_on_owner reads the
    // latch.
    take_states(m);
    return;
  }
  if (mode != 0) {
    latch(m, ZARN_ENOTSUP);
    return;
  }
  const int32_t type = event_type(g);
  // The type was read as a signed byte, so 0xFF arrives as -1 and is refused. Types 0..4 show the
  // controller and 5 or 6 the lodge page.
  if (type >= 0 && type <= 4)
    m->page_mode = LOADING_PAGE_CONTROLLER;
  else if (type == 5 || type == 6)
    m->page_mode = LOADING_PAGE_LODGE_OUT;
  else
    latch(m, ZARN_ENOTSUP);
}

void loading_page_portraits_menu(void* data) {
  LoadingPageModule* m = module_of(data);
  const GameModule* g = game_of(m);
  if (g->setup_second) {
    latch(m, ZARN_ENOTSUP);
    return;
  }
  const bool hints = m->page_mode == LOADING_PAGE_HINTS;
  if (hints) {
    int32_t present = 0;
    int rc = game_data_has_section(data_of(m), 7, &present);
    if (rc) {
      latch(m, rc);
      return;
    }
  }
  if (!take_states(m)) return;
  const PlayerRecord* players = m->session->players;
  if (hints) {
    int32_t position = -1;
    int rc = event_result_slot_find(m->profile, players, &position);
    if (rc) {
      latch(m, rc);
      return;
    }
    // Starting from -1 makes a search that finds nothing fail here, before the position is used as
    // an index.
    if (position < 0 || position > 5) {
      latch(m, 120);
      return;
    }
    // Two lookups: the position indexes the player order, and the slot found there indexes the
    // players. With position 2 and an order entry of 4, the portrait is that of players[4].
    const int32_t slot = m->profile->player_order[position];
    if (slot < 0 || slot > 5) {
      latch(m, ZARN_ERANGE);
      return;
    }
    portrait_name(m, 0, players[slot].character, "_flat");
    return;
  }
  // Players 0 and 1 fill pictures 0 and 1; the second name is not tried once the first has latched
  // an error.
  if (portrait_name(m, 0, players[0].character, "_small_flat")) portrait_name(m, 1, players[1].character, "_small_flat");
}

void loading_page_portraits_race(void* data) {
  LoadingPageModule* m = module_of(data);
  // The choice step has already taken the states for a match page, so they are fetched only when
  // missing.
  if (!m->session && !take_states(m)) return;
  const PlayerRecord* players = m->session->players;
  if (portrait_name(m, 0, players[0].character, "_small_flat")) portrait_name(m, 1, players[1].character, "_small_flat");
}

void loading_page_course_picture(void* data) {
  LoadingPageModule* m = module_of(data);
  int32_t course = game_of(m)->course_id;
  if (course < 0) {
    latch(m, ZARN_EINVAL);
    return;
  }
  // An id past the table falls back to the picture of course 0, while a negative id has already
  // failed the load.
  if (course >= (int32_t)LOADING_COURSES) course = 0;
  set_name(m, 0, kLoadingCoursePicture[course], "");
}

void loading_page_clear_lodge_exit(void* data) { shell_of(module_of(data))->lodge_exit = 0; }

// ---- the load entries ------------------------------------------------------------------------

void loading_page_load_menu(SourceJob* job) {
  LoadingPageModule* m = module_of(job);
  int err = 0;
  // Begins the texture marks that the start slot's first step commits, so it comes before any
  // loading.
  int rc = texture_marks_begin(draw_of(m));
  // Failures in this entry return at once and undo nothing. Stop later finds what was built
  // through ui.shell, page and pictures.begun.
  if (rc) return entry_fail(job, rc);
  if (!loading_ui_init(&m->ui, shell_of(m), &m->facts, &err) || !loading_ui_load(&m->ui, LOADING_UI_MENU, &err) ||
      !game_data_ensure_loaded(data_of(m), &err)) {
    return entry_fail(job, err);
  }
  // The choice reads state that belongs to the owner thread, so the worker hands it over and reads
  // page_mode only after the call has returned.
  rc = run_on_owner(m, loading_page_choose_menu);
  if (rc) return entry_fail(job, rc);
  if (m->page_mode == LOADING_PAGE_LODGE_IN) {
    if (!loading_controller_page_create(&m->ui, LOADING_CONTROLLER_LODGE_IN, &m->page, &err)) {
      return entry_fail(job, err);
    }
  } else {
    // The page receives the address of the selector array before picture_set_load has run, so its
    // creator can't count on loaded pictures.
    const bool made = m->page_mode == LOADING_PAGE_HINTS
                          ? loading_hints_page_create(&m->ui, &game_of(m)->hint_counter, m->pictures.selectors,
                                                      &m->page, &err)
                          : loading_stats_page_create(&m->ui, m->pictures.selectors, &m->page, &err);
    if (!made) return entry_fail(job, err);
    int32_t present = 0;
    for (uint32_t section : {1u, 0u}) {
      rc = game_data_has_section(data_of(m), section, &present);
      if (rc) return entry_fail(job, rc);
    }
    if (!picture_set_begin(&m->pictures, shell_of(m), PICTURE_ARCHIVE_PORTRAITS, &err)) return entry_fail(job, err);
    // The hints page has one portrait. The stats page has two in set-up mode 2 and none in mode 1.
    if (m->page_mode == LOADING_PAGE_HINTS)
      m->picture_count = 1;
    else
      m->picture_count = event_setup_mode(game_of(m)) == 2 ? 2 : 0;
    if (m->picture_count) {
      // The return code is not needed: after any failure the words are not present, and the
      // portrait step then sets the picture count to 0.
      loading_portrait_words_read(&m->portraits);
      rc = run_on_owner(m, loading_page_portraits_menu);
      if (rc) return entry_fail(job, rc);
    }
    if (!picture_set_load(&m->pictures, m->picture_name_links, m->picture_count, &err)) return entry_fail(job, err);
  }
  // Opened last, so the manager gets the page only after its pictures have loaded.
  rc = open_page(m);
  if (rc) entry_fail(job, rc);
}

void loading_page_load_race(SourceJob* job) {
  LoadingPageModule* m = module_of(job);
  int err = 0;
  int rc = texture_marks_begin(draw_of(m));
  if (rc) return entry_fail(job, rc);
  if (!game_data_ensure_loaded(data_of(m), &err) || !loading_ui_init(&m->ui, shell_of(m), &m->facts, &err) ||
      !loading_ui_load(&m->ui, LOADING_UI_RACE, &err)) {
    return entry_fail(job, err);
  }
  rc = run_on_owner(m, loading_page_choose_race);
  if (rc) return entry_fail(job, rc);
  if (m->page_mode != LOADING_PAGE_MATCH) {
    // Only the controller and lodge-out modes get here, since a failed choice has already
    // returned.
    const uint32_t kind =
        m->page_mode == LOADING_PAGE_CONTROLLER ? LOADING_CONTROLLER_RACE : LOADING_CONTROLLER_LODGE_OUT;
    if (!loading_controller_page_create(&m->ui, kind, &m->page, &err)) return entry_fail(job, err);
    if (m->page_mode == LOADING_PAGE_LODGE_OUT) {
      // Cleared only once the page exists, so a failed creation leaves the flag set. It is the
      // shell's field, hence the owner thread.
      rc = run_on_owner(m, loading_page_clear_lodge_exit);
      if (rc) return entry_fail(job, rc);
    }
  } else {
    if (!loading_match_page_create(&m->ui, m->pictures.selectors, m->profile, m->session, &m->page, &err)) {
      return entry_fail(job, err);
    }
    // Mode 2 shows the portraits of both players and mode 1 one picture of the course; the two
    // come from different archives.
    const bool pair = event_setup_mode(game_of(m)) == 2;
    if (!picture_set_begin(&m->pictures, shell_of(m), pair ? PICTURE_ARCHIVE_PORTRAITS : PICTURE_ARCHIVE_COURSES,
                           &err)) {
      return entry_fail(job, err);
    }
    m->picture_count = pair ? 2 : 1;
    if (pair) loading_portrait_words_read(&m->portraits);
    rc = run_on_owner(m, pair ? loading_page_portraits_race : loading_page_course_picture);
    if (rc) return entry_fail(job, rc);
    if (!picture_set_load(&m->pictures, m->picture_name_links, m->picture_count, &err)) return entry_fail(job, err);
  }
  rc = open_page(m);
  if (rc) entry_fail(job, rc);
}

// ---- start, update, quiesce, draw ---------------------------------------------------------------

int32_t loading_page_start(EngineProcess* process) {
  if (!owner(process)) return ZARN_EPERM;
  LoadingPageModule* m = module_of(process);
  // Set before the error test, so stop drains the renderer even after a start that failed.
  m->started = 1;
  // An error latched by an earlier call is returned again, without trying any step.
  if (m->error) return (int32_t)m->error;
  DrawContext* d = draw_of(m);
  if (m->start_step == 0) {
    int rc = texture_marks_commit(d);
    if (rc) {
      latch(m, rc);
      return (int32_t)m->error;
    }
    // Tells stop that there are texture slots to release.
    m->textures_committed = 1;
    m->start_step = 1;
  }
  // The step number moves on only after success, so the next process is not queued again by a
  // later call.
  if (m->start_step == 1) {
    int err = 0;
    if (m->direction == LOADING_MENU) {
      if (!loading_start_frontend(&m->launch, &err)) latch(m, err);
    } else {
      err = g_ops->gameplay_create(g_ops->context, &m->launch);
      if (err) latch(m, err);
    }
    if (m->error) return (int32_t)m->error;
    m->start_step = 2;
  }
  if (m->start_step == 2) {
    d->clear_colour[0] = d->clear_colour[1] = d->clear_colour[2] = 0.0f;
    m->start_step = 3;
  }
  if (m->start_step == 3) {
    int err = 0;
    // Comes after the next process has been created, so a failure here leaves that process already
    // queued.
    if (!loading_sound_start(&m->sound, shell_of(m)->sound, &err)) {
      latch(m, err);
      return (int32_t)m->error;
    }
    m->start_step = LOADING_PAGE_STEPS_DONE;
  }
  return 0;
}

uint64_t loading_page_update(EngineProcess* process) {
  if (!owner(process)) return refused();
  LoadingPageModule* m = module_of(process);
  uint32_t err = 0;
  if (ui_manager_frame(&m->ui.manager, &m->input, &err) != UI_FRAME_OK) return engine_result(err ? (int32_t)err : 5, 0, 0);
  // The fade advances only after a good UI frame; a failed one returns before it.
  module_fade_step(&m->fade);
  return 0;
}

uint64_t loading_page_quiesce(EngineProcess* process) {
  if (!owner(process)) return refused();
  LoadingPageModule* m = module_of(process);
  GameLoop* loop = loop_of(&m->launch);
  // The loop sets exactly 100 once the next process's load entry has finished.
  if (!loop || !x87_equal_f32(loop->meter.shown, 100.0f)) return 0;
  // Called on each quiesce once the meter shows 100. The ready flag stays 0 until
  // module_fade_start answers true.
  return engine_result(0, module_fade_start(&m->fade) ? 1 : 0, ENGINE_RESULT_READY_SHIFT);
}

uint64_t loading_page_draw(EngineProcess* process) {
  if (!owner(process)) return refused();
  LoadingPageModule* m = module_of(process);
  RenderModule* render = m->launch.render;
  GameRenderer* r = render ? render->renderer : nullptr;
  DrawContext* d = draw_of(m);
  if (!r) return engine_result(ZARN_EINVAL, 0, 0);
  int empty = 0;
  if (!game_renderer_ready(r, &empty)) return engine_result(sticky_or(d, 5), 0, 0);
  // The renderer is usable but not yet empty: the frame is skipped without an error and without
  // the drew flag.
  if (!empty) return 0;
  // Set before any command is issued, so stop drains the renderer even if the drawing below fails.
  m->drawn = 1;
  DrawCommandList* list = static_cast<DrawCommandList*>(r->draw_list);
  int32_t covered = 0, error = 0;
  if (!module_fade_draw(m->fade.value, d, list, &render->matrices, &covered, &error)) {
    return engine_result(error ? error : 5, 0, 0);
  }
  // The page is not drawn when the fade reports that it covers the screen, but the frame is still
  // finished below.
  if (!covered && !ui_manager_draw(&m->ui.manager, d, list, &render->matrices)) {
    return engine_result(sticky_or(d, 5), 0, 0);
  }
  game_renderer_frame(d, list);
  if (draw_context_failed(d)) return engine_result(sticky_or(d, 5), 0, 0);
  return engine_result(0, 1, ENGINE_RESULT_DREW_SHIFT);
}

// ---- stop and destroy ------------------------------------------------------------------------------

uint64_t loading_page_stop(EngineProcess* process) {
  if (!owner(process)) return refused();
  LoadingPageModule* m = module_of(process);
  // A stop repeated after the last step answers stopped with no error and touches nothing.
  if (m->retire_step > LOADING_PAGE_STEPS_DONE) return engine_result(0, 1, ENGINE_RESULT_STOPPED_SHIFT);
  // The load entry may still be writing the record, so the caller has to try again later.
  if (worker_runs(m)) return engine_result(ZARN_EBUSY, 0, 0);
  DrawContext* d = draw_of(m);
  int err = 0;
  if (m->retire_step == 0) {
    // The renderer is drained before the page, pictures and textures it may still be using are
    // released. A module that never started or drew has nothing to wait for.
    if ((m->started || m->drawn) && !game_renderer_drain(services_of(m)->renderer)) {
      return engine_result(sticky_or(d, 5), 0, 0);
    }
    m->retire_step = 1;
  }
  if (m->retire_step == 1) {
    if (m->page && !m->page_opened) {
      // A refused release leaves the step at 1 and the page in place, so the next stop tries it
      // again.
      if (!ui_screen_release(m->page)) return engine_result(ZARN_EBUSY, 0, 0);
      m->page = nullptr;
    }
    // The shell link tells two failures apart. If it is still set, the unload is unfinished and
    // stop will repeat it; if it is cleared, the UI is gone and the error is only kept for the
    // final report.
    if (m->ui.shell && !loading_ui_unload(&m->ui, &err)) {
      if (m->ui.shell) return engine_result(err ? err : 5, 0, 0);
      if (m->retire_error == 0) m->retire_error = (uint32_t)err;
    }
    m->page = nullptr;
    m->retire_step = 2;
  }
  if (m->retire_step == 2) {
    // Follows the unload's pattern: begun still set means try again, begun cleared means finished
    // with an error to keep. The first kept error is not overwritten.
    if (m->pictures.begun && !picture_set_end(&m->pictures, &err)) {
      if (m->pictures.begun) return engine_result(err ? err : 5, 0, 0);
      if (m->retire_error == 0) m->retire_error = (uint32_t)err;
    }
    // The slots are released after the page and the picture set that used them; clearing the flag
    // prevents a second release.
    if (m->textures_committed) {
      if (!texture_slots_release_all(d)) return engine_result(sticky_or(d, 5), 0, 0);
      m->textures_committed = 0;
    }
    m->retire_step = 3;
  }
  if (m->retire_step == 3) {
    // The same pattern with the active flag, except that the fallback code is 16.
    if (m->sound.active && !loading_sound_stop(&m->sound, &err)) {
      if (m->sound.active) return engine_result(err ? err : 16, 0, 0);
      if (m->retire_error == 0) m->retire_error = (uint32_t)err;
    }
    m->retire_step = LOADING_PAGE_STEPS_DONE;
  }
  // Reported once with the retire error; bit 48 alone after that.
  m->retire_step = LOADING_PAGE_STEPS_DONE + 1;
  return engine_result((int32_t)m->retire_error, 1, ENGINE_RESULT_STOPPED_SHIFT);
}

uint64_t loading_page_destroy(EngineProcess* process) {
  if (!owner(process)) return refused();
  LoadingPageModule* m = module_of(process);
  if (m->retire_step > LOADING_PAGE_STEPS_DONE) {
    // Read before the free, since the record is gone when the result is built.
    const uint32_t e = m->retire_error;
    free(m);
    return engine_result((int32_t)e, 1, ENGINE_RESULT_DONE_SHIFT);
  }
  const uint64_t stop = loading_page_stop(process);
  // Until stop reports stopped, its answer is passed on and the module stays allocated, so destroy
  // can be called again.
  if (!engine_result_flag(stop, ENGINE_RESULT_STOPPED_SHIFT)) return stop;
  const uint32_t e = m->retire_error;
  free(m);
  // The low 32 bits carry the error and the high ones the flags. With a retire error of 5, the
  // result holds 5 with both the stopped and done flags set.
  return (stop & ~(uint64_t)0xFFFFFFFFu) | (uint64_t)e | ((uint64_t)1 << ENGINE_RESULT_DONE_SHIFT);
}
