/*
 * Lets the player pick one of three movies from a bonus menu and plays it on a child screen. A
 * confirmed row becomes a value of 0 to 2, the value becomes a path, and the path is copied into a
 * new movie screen in the process's movie slot. That screen activates in stages (player created,
 * music paused, movie opened), then is updated and drawn until the movie ends or a skip is
 * accepted, when the music resumes and the stack is asked to hide. Player and music calls go
 * through the replaceable table in g_ops.
 */
#include <stdlib.h>
#include <string.h>

#include "audio/engine/core/music_player.h"
#include "files/boot/boot_neighbours.h"
#include "frontend/menus/fe_menus.h"
#include "gfx/draw/draw_context.h"
#include "host/common/name_hash.h"
#include "ui/core/shell_context.h"
#include "ui/core/ui_input.h"
#include "ui/movie/movie_player.h"
#include "ui/shell/fe_process.h"
#include "ui/shell/screen_switchboard.h"
#include "frontend/menus/fe_options_internal.h"

namespace {

// The screens share the options screens' trivial handlers.
using feopt::done_zero;
using feopt::hide_one;
using feopt::hide_zero;
using feopt::show_one;

int fail(uint32_t* err, uint32_t e) {
  if (err) *err = e;
  return 0;
}

// Used where a function has no err argument. The first error stays, and a code of 0 is stored as 5
// so that the failure still shows.
void latch(UiManager* m, uint32_t e) {
  if (m && !m->error) m->error = e ? e : 5u;
}

// Indexed by the same value as kItems, so both arrays must keep the same order: row "2" has value
// 1 and plays dovxsell.mad.
const char* const kMovies[3] = {"data\\movies\\vykxsell.mad", "data\\movies\\dovxsell.mad",
                                "data\\movies\\hr4xsell.mad"};
const char* const kItems[3] = {"1", "2", "3"};

// ---- the players the movie screen goes through ------------------------------------------------

enum : uint32_t { MOVIE_FLAGS = 32, ACTION_NEXT = 122, ACTION_PREVIOUS = 123 };

int real_create(MoviePlayer** slot, TickThread* ticks, FileService* files, DrawContext* draw) {
  return movie_player_create(slot, ticks, files, draw);
}
int real_open(MoviePlayer* player, TickThread* ticks, ChannelGroup* sound, FileService* files, DrawContext* draw,
              const char* path, uint32_t flags) {
  return movie_player_open(player, ticks, sound, files, draw, path, nullptr, 0, flags);
}
int real_update(MoviePlayer* player, int32_t* finished) { return movie_player_update(player, finished); }
int real_draw(MoviePlayer* player, DrawCommandList* list, MatrixStack* matrices) {
  return movie_player_draw(player, list, matrices, 0);
}
int real_close(MoviePlayer** slot, int32_t* code) { return movie_player_close_simple(slot, code); }
// Turns the result round: music_player_set_paused gives non-zero on success, while this entry
// gives 0 on success and otherwise an error code, 5 if none was set.
int real_music(MusicPlayer* music, int paused) {
  int32_t e = 0;
  if (music_player_set_paused(music, paused, &e)) return 0;
  return e ? e : 5;
}

const MovieScreenOps kDefaultOps = {real_create, real_open, real_update, real_draw, real_close, real_music};
// Shared by all movie screens and read at each call, so a player created through one table is
// closed through whichever table is installed by then.
const MovieScreenOps* g_ops = &kDefaultOps;

// ---- bonus material ---------------------------------------------------------------------------

BonusScreen* bonus_of(UiScreen* s);

// The stage is kept in b->activation, so a call after a failure resumes where it stopped: 0 loads
// the page, 1 posts the request to it, 2 is ready.
int bonus_activate(UiScreen* s, uint32_t* err) {
  BonusScreen* b = bonus_of(s);
  if (err) *err = 0;
  if (!b) return fail(err, 22);
  if (b->activation == 0) {
    static const float kOrigin[3] = {0.0f, 0.0f, 0.0f};
    const int rc = ui_page_load(s->manager, &b->page, s, name_hash("146Bonusmat"), kOrigin);
    if (rc != UI_PAGE_OK) return fail(err, s->manager->error ? s->manager->error : rc == UI_PAGE_NO_MEMORY ? 12u : 22u);
    b->activation = 1;
  }
  if (b->activation == 1) {
    if (!b->page || ui_page_request_action(&b->page->requests, 0, 0) != 0) return fail(err, 12);
    b->activation = 2;
  }
  return 1;
}

void close_nothing(UiScreen*, uint32_t) {}
int accept_child(UiScreen*, UiScreen*, uint32_t, uint32_t* err) {
  if (err) *err = 0;
  return 1;
}
uint8_t page_event_zero(UiScreen*, UiPage*, uint32_t) { return 0; }
int feedback_both(UiScreen*, void*, int32_t, uint32_t* flags, uint32_t* err) {
  if (flags) *flags = 0x101;
  if (err) *err = 0;
  return 1;
}
int element_setup(UiScreen*, void*, uint32_t* err) {
  if (err) *err = 0;
  return 1;
}

int bonus_enter(UiScreen* s, uint32_t, uint32_t* err) {
  BonusScreen* b = bonus_of(s);
  if (err) *err = 0;
  if (!b || !b->page) return fail(err, 22);
  uint32_t e = 0;
  if (!ui_page_set_active(b->page, 1, &e)) return fail(err, e ? e : 5u);
  return 1;
}

// The page pointer must not outlive the freed pages, and activation 0 makes a later bonus_activate
// load the page anew.
int bonus_release(UiScreen* s, uint32_t* err) {
  BonusScreen* b = bonus_of(s);
  if (err) *err = 0;
  ui_screen_free_pages(s);
  if (b) {
    b->page = nullptr;
    b->activation = 0;
  }
  return 1;
}

int bonus_query(UiScreen*, void*, uint32_t kind, int32_t, uint32_t* flags, uint32_t* err) {
  if (flags) *flags = kind == 8 || kind == 9 ? 0x100u : 0x101u;
  if (err) *err = 0;
  return 1;
}

// The item value of a bonus row: "1", "2", "3" are 0..2; anything else 3 and above.
int bonus_value(const UiElement* e, uint32_t* value) {
  for (uint32_t i = 0; i < 3; ++i)
    if (e->identifier == name_hash(kItems[i])) {
      *value = i;
      return 1;
    }
  return 0;
}

}  // namespace

// The value a confirmed bonus row stands for; rows outside the three items stand for 3.
static uint32_t bonus_row_value(const UiElement* e) {
  uint32_t v = 3;
  bonus_value(e, &v);
  return v;
}

// Value 3, given to rows outside the three items, has no path and so ends in error 22 before any
// screen is made.
static int bonus_play(BonusScreen* b, uint32_t value, uint32_t* err) {
  UiScreen* s = &b->base;
  const char* path = bonus_movie_path(value);
  if (!path) return fail(err, 22);
  FrontEndProcess* p = b->process;
  if (!p) return fail(err, 22);
  UiScreen** slot = &p->screens[FE_SCREEN_MOVIE];
  // A finished movie screen still in the slot but unlinked would be refused: its own
  // destroy has cleared the slot once it was freed.
  if (!movie_screen_create(slot, p, s, path, err)) return 0;
  if (ui_screen_open_child(s->manager, *slot) != 0) return fail(err, s->manager->error ? s->manager->error : 22);
  return 1;
}

namespace {

// Event 5 plays the row's movie and event 6 navigates with the row's value; other events, or a
// null element, succeed without effect.
int bonus_element_event(UiScreen* s, void* element, uint32_t event, uint32_t* err) {
  BonusScreen* b = bonus_of(s);
  if (err) *err = 0;
  if (!b) return fail(err, 22);
  UiElement* e = static_cast<UiElement*>(element);
  if (!e) return 1;
  if (event == 6) {
    UiScreen* next = nullptr;
    if (!fe_navigate(b->process, s, bonus_row_value(e), &next, err)) return 0;
    if (next && ui_screen_open_next(s->manager, next) != 0)
      return fail(err, s->manager->error ? s->manager->error : 22);
    return 1;
  }
  if (event == 5) return bonus_play(b, bonus_row_value(e), err);
  return 1;
}

ScreenHandlerTable make_bonus_table() {
  ScreenHandlerTable t = {};
  t.activate = bonus_activate;
  t.show_step = done_zero;
  t.enter = bonus_enter;
  t.hide_step = hide_zero;
  t.close = close_nothing;
  t.release = bonus_release;
  t.child_event = accept_child;
  t.input_update = ui_default_input_update;
  t.layout_event = page_event_zero;
  t.draw = ui_default_draw;
  t.menu_scroll = bonus_query;
  t.item_event = bonus_element_event;
  t.toggle_changed = feedback_both;
  t.element_config = element_setup;
  return t;
}
const ScreenHandlerTable kBonus = make_bonus_table();

// Tests identity and handler table before the cast, so a null or foreign screen gives nullptr. The
// cast relies on the UiScreen base standing at the start of BonusScreen.
BonusScreen* bonus_of(UiScreen* s) {
  return s && s->identity == SCREEN_BONUS && s->handlers == &kBonus ? reinterpret_cast<BonusScreen*>(s) : nullptr;
}

// ---- the movie screen -------------------------------------------------------------------------

MovieScreen* movie_of(UiScreen* s);

MusicPlayer* music_of(FrontEndProcess* p) { return p && p->ctx && p->ctx->sound ? p->ctx->sound->music : nullptr; }

// A movie that fails after the music was paused gives it back before its error goes on.
void release_music(MovieScreen* v) {
  // Only a pause made by this screen is undone. Clearing the flag turns a second call into a
  // no-op, so error paths and movie_release can both call this.
  if (!v->music_held) return;
  if (MusicPlayer* music = music_of(v->process)) g_ops->music_paused(music, 0);
  v->music_held = 0;
}

// Each finished stage is recorded before the next starts, so a repeated call neither creates a
// second player nor pauses the music twice. A missing service gives 19 before any stage runs.
int movie_activate(UiScreen* s, uint32_t* err) {
  MovieScreen* v = movie_of(s);
  if (err) *err = 0;
  if (!v) return fail(err, 22);
  FrontEndProcess* p = v->process;
  ShellContext* ctx = p ? p->ctx : nullptr;
  ShellSoundHolder* sound = ctx ? ctx->sound : nullptr;
  ModuleServices* services = ctx ? ctx->services : nullptr;
  if (!sound || !sound->ui_sound_events || !sound->music || !sound->ticks || !services || !services->draw_context ||
      !services->file_service)
    return fail(err, 19);
  if (v->activation == 0) {
    if (int rc = g_ops->create(&v->player, sound->ticks, services->file_service, services->draw_context))
      return fail(err, (uint32_t)rc);
    v->activation = 1;
  }
  if (v->activation == 1) {
    // With no sequence there is nothing to pause, and music_held stays 0 so that release_music
    // will not resume what this screen never stopped.
    if (sound->music->sequence) {
      if (int rc = g_ops->music_paused(sound->music, 1)) return fail(err, (uint32_t)rc);
      v->music_held = 1;
    }
    v->activation = 2;
  }
  if (v->activation == 2) {
    if (int rc = g_ops->open(v->player, sound->ticks, sound->channels, services->file_service,
                             services->draw_context, v->path, MOVIE_FLAGS)) {
      release_music(v);
      return fail(err, (uint32_t)rc);
    }
    v->updated = 0;
    v->activation = 3;
  }
  return 1;
}

int movie_enter(UiScreen* s, uint32_t, uint32_t* err) {
  if (err) *err = 0;
  if (s->pages_first) {
    uint32_t e = 0;
    if (!ui_page_set_active(s->pages_first, 1, &e)) return fail(err, e ? e : 5u);
  }
  return 1;
}

// Only notes the wish to skip; movie_input_update acts on it. A screen that is not skippable
// leaves the input unhandled.
int movie_input_pre(UiInputContext* input, UiScreen* s, int* handled, uint32_t* err) {
  MovieScreen* v = movie_of(s);
  if (err) *err = 0;
  if (handled) *handled = 0;
  if (!v || !v->skippable) return 1;
  uint32_t active = 0;
  if (!ui_input_action_active(input, ACTION_NEXT, &active)) return fail(err, 5);
  if (!active && !ui_input_action_active(input, ACTION_PREVIOUS, &active)) return fail(err, 5);
  if (active) {
    v->skip_requested = 1;
    if (handled) *handled = 1;
  }
  return 1;
}

// Advances the movie and, once it is over, walks the leave stages: 0 resumes the music, 1 hides
// the screen, 2 has nothing left to do.
int movie_input_update(UiInputContext* input, UiScreen* s) {
  MovieScreen* v = movie_of(s);
  if (!v) return 0;
  UiManager* m = s->manager;
  if (!v->player) return ui_default_input_update(input, s);
  v->updated = 1;
  int32_t finished = 0;
  if (int rc = g_ops->update(v->player, &finished)) {
    release_music(v);
    latch(m, (uint32_t)rc);
    return 0;
  }
  // A skip waits until movie_draw has run at least once. A press before the first draw leaves done
  // false and the request pending, and the next update after a draw ends the movie.
  const bool done = finished || (v->skip_requested && v->drawn);
  if (!done) return ui_default_input_update(input, s);
  // Each stage is recorded only after its step succeeded, so the music is not resumed again
  // however many updates report the movie as finished.
  if (v->leave == 0) {
    MusicPlayer* music = music_of(v->process);
    if (!music) {
      latch(m, 19);
      return 0;
    }
    if (int rc = g_ops->music_paused(music, 0)) {
      latch(m, (uint32_t)rc);
      return 0;
    }
    v->music_held = 0;
    v->skip_requested = 0;
    v->leave = 1;
  }
  if (v->leave == 1) {
    if (ui_screen_stack_hide(m, 1) != 0) {
      latch(m, 22);
      return 0;
    }
    v->leave = 2;
  }
  return ui_default_input_update(input, s);
}

// The movie is drawn first, and the default drawing follows only when that worked. The context
// must belong to the process's current renderer, because that renderer's matrices are used; a
// mismatch latches 22.
void movie_draw(UiScreen* s, void* context, void* argument) {
  MovieScreen* v = movie_of(s);
  if (!v || !v->player) {
    ui_default_draw(s, context, argument);
    return;
  }
  // Set before the draw is tried, so even a failed draw lets a pending skip through.
  v->drawn = 1;
  DrawContext* d = static_cast<DrawContext*>(context);
  FrontEndProcess* p = v->process;
  GameRenderer* current = p && p->ctx && p->ctx->services ? p->ctx->services->renderer : nullptr;
  uint32_t e = 22;
  if (d && current && d->renderer == current) {
    const int rc = g_ops->draw(v->player, static_cast<DrawCommandList*>(argument), current->matrices);
    if (rc == 0) {
      ui_default_draw(s, context, argument);
      return;
    }
    e = (uint32_t)rc;
  }
  latch(s->manager, e);
  if (d) draw_context_fail(d);
}

// An unfinished close with code 11, 16 or 0 is treated as not done yet: the player is kept and
// nothing is recorded, so another call can continue. Other codes go into v->error, where the first
// one stays and is reported again after the player is gone.
int movie_release(UiScreen* s, uint32_t* err) {
  MovieScreen* v = movie_of(s);
  if (err) *err = 0;
  if (!v) return fail(err, 22);
  // A screen closed before its movie ended (its stack closed) still gives the music back.
  release_music(v);
  if (v->player) {
    int32_t code = 0;
    const int done = g_ops->close_step(&v->player, &code);
    if (!done) {
      if (code == 11 || code == 16 || code == 0) return fail(err, code ? (uint32_t)code : 16u);
      if (!v->error) v->error = (uint32_t)code;
      return fail(err, (uint32_t)code);
    }
    if (code && !v->error) v->error = (uint32_t)code;
    v->player = nullptr;
  }
  if (v->error) return fail(err, v->error);
  return 1;
}

ScreenHandlerTable make_movie_table() {
  ScreenHandlerTable t = {};
  t.activate = movie_activate;
  t.show_step = show_one;
  t.enter = movie_enter;
  t.hide_step = hide_one;
  t.close = close_nothing;
  t.release = movie_release;
  t.child_event = accept_child;
  t.input_update = movie_input_update;
  t.layout_event = page_event_zero;
  t.draw = movie_draw;
  t.input_pre = movie_input_pre;
  return t;
}
const ScreenHandlerTable kMovie = make_movie_table();

MovieScreen* movie_of(UiScreen* s) {
  return s && s->identity == SCREEN_MOVIE && s->handlers == &kMovie ? reinterpret_cast<MovieScreen*>(s) : nullptr;
}

}  // namespace

const MovieScreenOps* movie_screen_ops_default(void) { return &kDefaultOps; }
// Returns the old table so that a caller can restore it; null brings back the default. Only the
// pointer is kept, so the table must outlive its installation.
const MovieScreenOps* movie_screen_ops_install(const MovieScreenOps* ops) {
  const MovieScreenOps* old = g_ops;
  g_ops = ops ? ops : &kDefaultOps;
  return old;
}

const char* bonus_movie_path(uint32_t value) { return value < 3 ? kMovies[value] : nullptr; }
const ScreenHandlerTable* bonus_handlers(void) { return &kBonus; }
const ScreenHandlerTable* movie_screen_handlers(void) { return &kMovie; }

int bonus_create(UiScreen** slot, FrontEndProcess* p, uint32_t* err) {
  if (err) *err = 0;
  if (!p || !slot || slot != &p->screens[FE_SCREEN_BONUSMENU]) return fail(err, 22);
  if (!fe_screen_slot_check(slot, p, err)) return 0;
  BonusScreen* b = static_cast<BonusScreen*>(calloc(1, sizeof *b));
  if (!b) return fail(err, 12);
  ui_screen_init(&b->base, p->ui);
  b->base.identity = SCREEN_BONUS;
  b->base.handlers = &kBonus;
  b->process = p;
  b->base.destroy_data = &b->process;
  b->base.destroy = bonus_destroy;
  *slot = &b->base;
  return 1;
}

// Refuses with 0, freeing nothing, while the screen is linked or data or manager do not match. The
// slot is cleared only if it still holds this screen.
int bonus_destroy(void* data, UiScreen* s) {
  BonusScreen* b = bonus_of(s);
  if (!b || data != &b->process || !b->process || s->manager != b->process->ui || s->linked) return 0;
  ui_screen_detach(s);
  if (b->process->screens[FE_SCREEN_BONUSMENU] == s) b->process->screens[FE_SCREEN_BONUSMENU] = nullptr;
  free(b);
  return 1;
}

int movie_screen_create(UiScreen** slot, FrontEndProcess* p, UiScreen* parent, const char* path, uint32_t* err) {
  if (err) *err = 0;
  if (!p || !slot || slot != &p->screens[FE_SCREEN_MOVIE] || !parent || !path || parent->manager != p->ui)
    return fail(err, 22);
  if (!fe_screen_slot_check(slot, p, err)) return 0;
  const size_t n = strnlen(path, MOVIE_PATH_BYTES);
  // The copy needs room for the terminator, so MOVIE_PATH_BYTES - 1 characters is the longest path
  // accepted.
  if (n >= MOVIE_PATH_BYTES) return fail(err, 38);
  MovieScreen* v = static_cast<MovieScreen*>(calloc(1, sizeof *v));
  if (!v) return fail(err, 12);
  ui_screen_init(&v->base, p->ui);
  v->base.identity = SCREEN_MOVIE;
  v->base.parent = parent;
  v->base.player = parent->player;
  v->base.handlers = &kMovie;
  v->process = p;
  v->base.destroy_data = &v->process;
  v->base.destroy = movie_screen_destroy;
  v->skippable = 1;
  memcpy(v->path, path, n + 1);
  *slot = &v->base;
  return 1;
}

// Codes 11 and 16 are taken to mean that the screen cannot go yet, so they are not latched. Other
// errors are latched even when the screen was freed.
int movie_screen_destroy(void* data, UiScreen* s) {
  MovieScreen* v = movie_of(s);
  if (!v || data != &v->process || !v->process || s->manager != v->process->ui) return 0;
  UiManager* m = s->manager;
  UiScreen* slot = s;
  uint32_t e = 0;
  const int done = movie_screen_free_step(&slot, &e);
  if (e && e != 11 && e != 16) latch(m, e);
  return done;
}

// May be called again until it returns 1; an empty slot counts as done. A result of 1 can still
// come with a non-zero *err, the first error kept in the screen, so callers need both.
int movie_screen_free_step(UiScreen** slot, uint32_t* err) {
  if (err) *err = 0;
  if (!slot) return fail(err, 22);
  if (!*slot) return 1;
  MovieScreen* v = movie_of(*slot);
  if (!v) return fail(err, 22);
  if (v->base.linked) return fail(err, 16);
  if (v->player) {
    int32_t code = 0;
    if (!g_ops->close_step(&v->player, &code)) {
      if (code != 0 && code != 11 && code != 16 && !v->error) v->error = (uint32_t)code;
      return fail(err, code ? (uint32_t)code : 16u);
    }
    if (code && !v->error) v->error = (uint32_t)code;
    v->player = nullptr;
  }
  // The error has to be read before free, as v is gone by the time it is reported.
  const uint32_t e = v->error;
  ui_screen_detach(&v->base);
  FrontEndProcess* p = v->process;
  if (p && p->screens[FE_SCREEN_MOVIE] == &v->base) p->screens[FE_SCREEN_MOVIE] = nullptr;
  free(v);
  *slot = nullptr;
  if (err) *err = e;
  return 1;
}
