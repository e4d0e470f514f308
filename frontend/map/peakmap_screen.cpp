/*
 * Runs the peak map as a front-end screen: a handler table leads the UI core into functions that
 * load the pages, fill the view, take input and open the next screen. Activation, entry, item
 * events and release are each a chain of numbered steps whose counter lives in PeakMapScreen and
 * moves on only after a step succeeds, so a call that returns 0 can be repeated and resumes where
 * it stopped. The handlers share the PeakMapView, whose page and picture pointers are valid from
 * activation until release. Destruction runs the same release steps before it frees the screen.
 */
#include "frontend/map/peakmap_screen.h"

#include <stdlib.h>
#include <string.h>

#include "audio/game/ui_audio.h"
#include "enginehost/input/pad_state.h"
#include "files/boot/boot_neighbours.h"
#include "files/gamedata/game_data.h"
#include "frontend/core/fe_routing.h"
#include "frontend/core/fe_screen_base.h"
#include "frontend/map/map_screen_common.h"
#include "game/loop/event_mode.h"
#include "game/loop/game_module.h"
#include "host/common/name_hash.h"
#include "ui/core/shell_context.h"
#include "ui/core/ui_image.h"
#include "ui/core/ui_input.h"
#include "ui/core/ui_menu.h"
#include "ui/shell/fe_process.h"
#include "ui/shell/screen_switchboard.h"

using femap::fail;
using femap::find;

// Changes nothing in the sound events: it answers 16 while they are stopping, suspended or inside
// a request call, and 1 otherwise.
int ui_sound_events_clear_request(UiSoundEvents* ui, uint32_t* err) {
  if (err) *err = 0;
  if (!ui) return fail(err, 22);
  if (ui->stopping || ui->suspend_flag || ui->request_calling) return fail(err, 16);
  return 1;
}

// Either requester still being set gives 129, which holds up the last release step.
int ui_sound_events_check_idle(UiSoundEvents* ui, uint32_t* err) {
  if (err) *err = 0;
  if (!ui) return fail(err, 22);
  if (ui->suspend_requester || ui->release_requester) return fail(err, 129);
  return 1;
}

namespace {

UiSoundEvents* sound_events(FrontEndProcess* p) {
  return p && p->ctx && p->ctx->sound ? p->ctx->sound->ui_sound_events : nullptr;
}

GameModule* module_of(FrontEndProcess* p) {
  return p && p->ctx && p->ctx->services ? p->ctx->services->module : nullptr;
}

FeInputRouting* routing_of(FrontEndProcess* p) {
  return p && p->ui ? static_cast<FeInputRouting*>(p->ui->event_sink) : nullptr;
}

// A game data call can fail and leave its code at 0; 5 stands in, so a failure does not reach the
// caller as error 0.
uint32_t ge_code(int ge) { return ge ? (uint32_t)ge : 5u; }

// The trailing spaces in "peak3outline   " belong to the name; peakmap_outline_update looks the
// element up with the same spaces.
const char* const kHidden[] = {"femaptab back",   "maptab",         "pdaart",          "PEAKno",
                               "pdaPEAKno back",  "fePEAKno back",  "SP_GameInfo",     "HelpText",
                               "peak1outline",    "peak2outline",   "peak3outline   ", "P1you are here",
                               "P2you are here",  "P3you are here", "SP_InfoDataTitle"};

// Each block tests the counter anew instead of using else, so one call runs through as many steps
// as succeed. Steps 0 to 3 load the two pages and queue their openings, 4 to 7 fill the view and
// ask for the picture, 8 hides elements and 9 sets the pad mask; 10 means finished.
int activate_steps(PeakMapScreen* m, uint32_t* err) {
  UiScreen* s = &m->base;
  PeakMapView& v = m->view;
  FrontEndProcess* p = m->process;
  if (m->activate_step == 0) {
    GameModule* module = module_of(p);
    const LocTextSet* texts = p->ctx->services ? p->ctx->services->texts : nullptr;
    if (!module || !module->map || !v.gfx || !texts || !module->event_mode) return fail(err, 19);
    v.table = &module->event_mode->peaks;
    v.mode = module->event_mode;
    v.data = femap::data_of(p);
    v.texts = texts;
    v.gfx_view = &m->gfx_view;
    if (!femap::load_page(s, &v.map_page, "Map", err)) return 0;
    m->activate_step = 1;
  }
  if (m->activate_step == 1) {
    if (!femap::queue_opening(v.map_page, err)) return 0;
    m->activate_step = 2;
  }
  if (m->activate_step == 2) {
    if (!femap::load_page(s, &v.template_page, "femap_template", err)) return 0;
    m->activate_step = 3;
  }
  if (m->activate_step == 3) {
    if (!femap::queue_opening(v.template_page, err)) return 0;
    m->activate_step = 4;
  }
  if (m->activate_step == 4) {
    v.mode->map_mode = 0;
    // With keep_view set the map comes back in the view it was left in; otherwise it starts at
    // view 0, the overview. map_mode is reset either way.
    if (!v.mode->keep_view) v.mode->map_view = 0;
    if (!peakmap_maptab_set(v.map_page, &v.info_toggle, 0, err)) return 0;
    // This step can run again after the attach succeeded, for example when "MapPic" is not found
    // below; a second attach would answer 16.
    if (!m->gfx_view.attached) {
      if (const int rc = peakmap_view_attach(&m->gfx_view, v.gfx)) return fail(err, (uint32_t)rc);
    }
    // release_steps reads this later to decide whether the sound events must be idle.
    m->picture_attached = 1;
    UiElement* pic = find(v.map_page, "MapPic");
    if (!pic || !ui_is_image(pic)) return fail(err, 22);
    v.picture = reinterpret_cast<UiImage*>(pic);
    // Stays hidden until peakmap_outline_update has a loaded texture for it.
    ui_element_set_visible(pic, 0);
    m->activate_step = 5;
  }
  if (m->activate_step == 5) {
    int32_t open[PEAK_COUNT] = {};
    GameModule* module = module_of(p);
    if (!peak_unlock_flags(open, v.data, module->session, err)) return 0;
    // Any nonzero unlock value becomes 1. The flags are filled before the panel is built, as it is
    // handed the whole view.
    for (uint32_t i = 0; i < PEAK_COUNT; ++i) v.flags.peak_open[i] = open[i] != 0;
    const uint8_t goals[PEAK_GOAL_KINDS] = {1, 1, 0, 0};
    memcpy(v.flags.goal_open, goals, sizeof goals);
    if (!peakmap_panel_build(&v, err)) return 0;
    m->activate_step = 6;
  }
  if (m->activate_step == 6) {
    // An error repeats this step on the next activation call, and peakmap_gfx_show picks up its
    // own stage; it answers 16 if view or peak now name another picture.
    if (const int rc = peakmap_gfx_show(&m->gfx_view, v.gfx, (uint32_t)v.mode->map_view, (uint32_t)v.mode->map_peak))
      return fail(err, (uint32_t)rc);
    m->activate_step = 7;
  }
  if (m->activate_step == 7) {
    if (!peakmap_confirm_hide(&v, err)) return 0;
    m->activate_step = 8;
  }
  if (m->activate_step == 8) {
    // A name that is on none of the screen's pages is skipped, not an error.
    for (const char* n : kHidden)
      if (UiElement* e = femap::find_any(s, n)) ui_element_set_visible(e, 0);
    m->activate_step = 9;
  }
  if (m->activate_step == 9) {
    FeInputRouting* r = routing_of(p);
    uint8_t mask = 0, second = 0;
    // Slot 255 stands for players 0 and 1 together: their masks are joined, so masks 1 and 4 give
    // 5 and either pad can steer the screen.
    if (m->player_slot == 255) {
      if (!fe_routing_get_pad_mask(r, 0, &mask, err) || !fe_routing_get_pad_mask(r, 1, &second, err)) return 0;
      mask |= second;
    } else if (!fe_routing_get_pad_mask(r, m->player_slot, &mask, err)) {
      return 0;
    }
    s->pad_mask = mask;
    m->activate_step = 10;
  }
  return 1;
}

// The cast needs base to be the first member of PeakMapScreen. A null screen or one with another
// identity gives null, which most handlers turn into error 22.
PeakMapScreen* map_of(UiScreen* s) {
  return s && s->identity == SCREEN_PEAKMAP ? reinterpret_cast<PeakMapScreen*>(s) : nullptr;
}

int peakmap_activate(UiScreen* s, uint32_t* err) {
  PeakMapScreen* m = map_of(s);
  if (err) *err = 0;
  if (!m) return fail(err, 22);
  if (m->activate_step > 9) return 1;
  return activate_steps(m, err);
}

int peakmap_show_step(UiScreen* s, int first, int* done, uint32_t* err) {
  PeakMapScreen* m = map_of(s);
  if (done) *done = 0;
  if (err) *err = 0;
  if (!m) return fail(err, 22);
  // The view is rebuilt on the first call of a showing only; later calls just succeed.
  if (first && !peakmap_view_rebuild_fe(&m->view, (uint32_t)m->view.mode->map_view, err)) return 0;
  return 1;
}

int peakmap_enter(UiScreen* s, uint32_t, uint32_t* err) {
  PeakMapScreen* m = map_of(s);
  if (err) *err = 0;
  if (!m) return fail(err, 22);
  if (m->enter_step == 0) {
    if (!s->pages_first) return fail(err, 22);
    uint32_t e = 0;
    if (!ui_page_set_active(s->pages_first, 1, &e)) return fail(err, e ? e : 5);
    m->enter_step = 1;
  }
  if (m->enter_step == 1) {
    if (!peakmap_view_enter_fe(&m->view, (uint32_t)m->view.mode->map_view, err)) return 0;
    m->enter_step = 2;
  }
  // With the sound events busy, enter_step stays at 2, so a repeat checks only the sound again and
  // does not activate the page or enter the view twice. The counter returns to 0 on success, ready
  // for the next entry.
  UiSoundEvents* audio = sound_events(m->process);
  if (!audio) return fail(err, 19);
  if (!ui_sound_events_clear_request(audio, err)) return 0;
  m->enter_step = 0;
  return 1;
}

// Shared by peakmap_release and peakmap_destroy. The pages go before the picture slot because the
// map image on them holds the slot's texture.
int release_steps(PeakMapScreen* m, uint32_t* err) {
  if (err) *err = 0;
  if (m->release_step == 0) {
    ui_screen_free_pages(&m->base);
    // The picture is an element of the map page, so its pointer goes with the page pointers;
    // input_steps answers 22 while it is null.
    m->view.picture = nullptr;
    m->view.map_page = nullptr;
    m->view.template_page = nullptr;
    m->release_step = 1;
  }
  if (m->release_step == 1) {
    if (m->gfx_view.attached)
      if (const int rc = peakmap_view_detach(&m->gfx_view, m->view.gfx)) return fail(err, (uint32_t)rc);
    m->release_step = 2;
  }
  if (m->release_step == 2) {
    if (m->picture_attached) {
      UiSoundEvents* audio = sound_events(m->process);
      if (!audio) return fail(err, 19);
      if (!ui_sound_events_check_idle(audio, err)) return 0;
    }
    m->release_step = 3;
  }
  return 1;
}

int peakmap_release(UiScreen* s, uint32_t* err) {
  PeakMapScreen* m = map_of(s);
  if (!m) return fail(err, 22);
  if (!release_steps(m, err)) return 0;
  // Released pages come back with the next activation.
  m->activate_step = 0;
  // Both are reset only after all steps are done, since step 2 still needs picture_attached.
  m->release_step = 0;
  m->picture_attached = 0;
  return 1;
}

// Notes the port of the first player whose pad is unplugged and stops there; a missing pad is not
// an error. With slot 255 players 0 and 1 are checked in a session of type 2, and nobody in other
// types.
int pad_check(PeakMapScreen* m, uint32_t* err) {
  FrontEndProcess* p = m->process;
  GameDataService* data = femap::data_of(p);
  int ge = 0;
  if (!data || !game_data_ensure_loaded(data, &ge)) return fail(err, ge_code(ge));
  uint32_t players[2] = {m->player_slot, 0};
  uint32_t count = 1;
  if (m->player_slot == 255) {
    uint32_t type = 0;
    if (!femap::session_type(p, &type, err)) return 0;
    count = type == 2 ? 2 : 0;
    players[0] = 0;
    players[1] = 1;
  }
  int32_t* missing = femap::missing_index(p);
  for (uint32_t i = 0; i < count; ++i) {
    int32_t port = -1;
    if (!game_data_get_local_player_port(data, players[i], &port, &ge)) return fail(err, ge_code(ge));
    // This player has no port, so there is no pad to miss.
    if (port == -1) continue;
    if (port < 0 || port > 3 || !p->ctx->pads) return fail(err, 19);
    const PadState* pad = static_cast<const PadState*>(p->ctx->pads[port].pad_state);
    if (!input_pad_connected(pad)) {
      if (missing) *missing = port;
      break;
    }
  }
  return 1;
}

int input_steps(UiInputContext* input, PeakMapScreen* m, uint32_t* err) {
  // Cleared on each update before pad_check, so a port noted earlier does not outlast the pad's
  // return.
  if (int32_t* missing = femap::missing_index(m->process)) *missing = -1;
  if (!pad_check(m, err)) return 0;
  if (!ui_default_input_update(input, &m->base)) return fail(err, m->base.manager->error);
  int ge = 0;
  // Without ready game data the update still succeeds, but the picture and markers stay as they
  // are for this frame.
  if (!game_data_is_ready_local(femap::data_of(m->process), &ge)) return 1;
  PeakMapView& v = m->view;
  if (!v.picture) return fail(err, 22);
  if (const int rc = peakmap_outline_update(&m->gfx_view, v.gfx, v.template_page, v.picture,
                                            (uint32_t)v.mode->map_view, v.mode->map_mode,
                                            (uint32_t)v.mode->map_peak, (int)v.info_toggle, v.choice_made))
    return fail(err, (uint32_t)rc);
  return 1;
}

// The handler has no error output, so a failure is latched in the screen's manager.
int peakmap_input_update(UiInputContext* input, UiScreen* s) {
  PeakMapScreen* m = map_of(s);
  if (!m || !m->process || !m->process->ctx) {
    femap::latch(s ? s->manager : nullptr, 22);
    return 0;
  }
  uint32_t e = 0;
  if (!input_steps(input, m, &e)) {
    femap::latch(s->manager, e);
    return 0;
  }
  return 1;
}

void peakmap_draw(UiScreen* s, void* context, void* argument) {
  PeakMapScreen* m = map_of(s);
  femap::draw_with_notice(s, m ? m->process : nullptr, context, argument);
}

int peakmap_menu_query(UiScreen*, void*, uint32_t kind, int32_t, uint32_t* flags, uint32_t* err) {
  if (flags) *flags = kind == 6 || kind == 8 || kind == 9 ? 0u : 0x101u;
  if (err) *err = 0;
  return 1;
}

// Step 0 lets the map handle the event itself; if that calls for another screen, steps 1 to 4
// create it, play the fade, queue the closing action and open it. A repeat after a 0 must bring
// the same element and event, as step 1 reads both again. At step 5 a further call returns 1 and
// does nothing.
int peakmap_element_event(UiScreen* s, void* element, uint32_t event, uint32_t* err) {
  PeakMapScreen* m = map_of(s);
  if (err) *err = 0;
  if (!m) return fail(err, 22);
  UiElement* e = static_cast<UiElement*>(element);
  if (m->item_step == 0) {
    int handled = 0;
    if (!peakmap_item_event(&m->view, e, event, &handled, err)) return 0;
    if (!handled) return 1;
    m->item_step = 1;
  }
  if (m->item_step == 1) {
    if (!e) return fail(err, 22);
    UiScreen* next = nullptr;
    const int ok = event == 5 ? fe_create_screen(m->process, s, 0, &next, err)
                              : fe_navigate(m->process, s, 0, &next, err);
    if (!ok) return 0;
    // No screen came of the event, so the counter goes back and the next event starts afresh.
    if (!next) {
      m->item_step = 0;
      return 1;
    }
    // From here until step 4 succeeds the child is this screen's to release, which peakmap_destroy
    // does for steps 2 to 4.
    m->child = next;
    m->item_step = 2;
  }
  if (m->item_step == 2) {
    FeInputRouting* r = routing_of(m->process);
    if (r && r->transition && !fe_whitefade_play_step(r->transition, &m->fade_step, err)) return 0;
    m->item_step = 3;
  }
  if (m->item_step == 3) {
    if (!femap::queue_action(m->view.map_page, "TransitionOut", 1, 0, err)) return 0;
    m->item_step = 4;
  }
  if (m->item_step == 4) {
    if (!femap::open_next(s, m->child, err)) return 0;
    m->item_step = 5;
  }
  return 1;
}

int peakmap_element_setup(UiScreen* s, void* element, uint32_t* err) {
  PeakMapScreen* m = map_of(s);
  if (err) *err = 0;
  UiElement* e = static_cast<UiElement*>(element);
  if (!m || !e) return fail(err, 22);
  // Other elements need no setup and succeed untouched.
  if (e->identifier != name_hash("SP_PeakList") || !ui_is_menu(e)) return 1;
  GameDataService* data = femap::data_of(m->process);
  int ge = 0;
  if (!data || !game_data_is_ready_local(data, &ge)) return fail(err, ge_code(ge));
  GameModule* module = module_of(m->process);
  // Without a module or event mode the map mode counts as 0, so the cursor is still set.
  const uint32_t mode = module && module->event_mode ? module->event_mode->map_mode : 0;
  if (mode >= 2) return fail(err, 129);
  return ui_menu_set_cursor(reinterpret_cast<UiMenu*>(e), 2, err);
}

// While action 114 or 115 is active, rebuilds the content that belongs to the current view: the
// peak list for 0, the peak's goals for 1, the events for 2. With neither active nothing is
// rebuilt.
int peakmap_input_post(UiInputContext* input, UiScreen* s, uint32_t* err) {
  PeakMapScreen* m = map_of(s);
  if (err) *err = 0;
  if (!m) return fail(err, 22);
  uint32_t up = 0, down = 0;
  if (!ui_input_action_active(input, 114, &up) || !ui_input_action_active(input, 115, &down)) return fail(err, 5);
  if (!up && !down) return 1;
  PeakMapView& v = m->view;
  if (!v.mode) return fail(err, 22);
  const uint32_t view = (uint32_t)v.mode->map_view;
  const uint32_t peak = (uint32_t)v.mode->map_peak;
  if (view == 2) return peakmap_event_view_show_fe(&v, peak, (uint32_t)v.mode->map_group, 2, err);
  // The panel is built only if the goals were shown, so err keeps the code of the call that
  // failed.
  if (view == 1)
    return peakmap_peak_goals_show(v.map_page, v.template_page, v.table, v.data, peak, 1, v.mode->map_mode, err) &&
           peakmap_panel_build(&v, err);
  if (view == 0)
    return peakmap_peak_list_build_fe(v.map_page, v.template_page, v.table, v.data, v.flags.peak_open, 0,
                                      v.mode->map_mode, v.art_flag, err) &&
           peakmap_panel_build(&v, err);
  return 1;
}

// One constant table serves every peak map screen; what differs between screens is kept in
// PeakMapScreen. Handlers not set here stay null.
ScreenHandlerTable make_table() {
  ScreenHandlerTable t = {};
  t.activate = peakmap_activate;
  t.show_step = peakmap_show_step;
  t.enter = peakmap_enter;
  t.hide_step = femap::hide_zero;
  t.close = femap::close_nothing;
  t.release = peakmap_release;
  t.child_event = femap::accept_child;
  t.input_update = peakmap_input_update;
  t.layout_event = femap::page_event_zero;
  t.draw = peakmap_draw;
  t.menu_scroll = peakmap_menu_query;
  t.item_event = peakmap_element_event;
  t.element_config = peakmap_element_setup;
  t.input_post = peakmap_input_post;
  return t;
}
const ScreenHandlerTable kPeakMapTable = make_table();

}  // namespace

PeakMapScreen* peakmap_screen_of(UiScreen* s) { return map_of(s); }

int peakmap_create(UiScreen** slot, FrontEndProcess* p, MapGraphics* gfx, uint8_t player_slot, uint32_t* err) {
  if (!err) return 0;
  *err = 0;
  if (!fe_screen_slot_check(slot, p, err)) return 0;
  // Checked before the allocation, so a refusal leaves nothing to free. counter_links[1] must be
  // set because -1 is written through it below; the player slot is 0 to 3, or 255 for both
  // players.
  if (!module_of(p) || !p->ctx->counter_links[1] || !gfx || !routing_of(p) || (player_slot > 3 && player_slot != 255))
    return fail(err, 22);
  // The zeroed memory matters: all step counters start at 0, and child and the page pointers start
  // null.
  PeakMapScreen* m = static_cast<PeakMapScreen*>(calloc(1, sizeof *m));
  if (!m) return fail(err, 12);
  ui_screen_init(&m->base, p->ui);
  // Remembered so that peakmap_destroy can null the creator's pointer even when it is called
  // through another slot.
  m->owner = slot;
  m->process = p;
  m->player_slot = player_slot;
  m->base.player = player_slot;
  peakmap_view_init(&m->gfx_view);
  m->view.gfx = gfx;
  m->base.identity = SCREEN_PEAKMAP;
  m->base.handlers = &kPeakMapTable;
  m->base.destroy_data = &p->screen_hooks;
  m->base.destroy = peakmap_destroy_callback;
  *p->ctx->counter_links[1] = -1;
  *slot = &m->base;
  return 1;
}

UiScreen* peakmap_as_screen(UiScreen* s) { return s; }

// Answers 16 while the screen is linked. If a release step fails the screen stays allocated, and a
// repeated call resumes at that step.
int peakmap_destroy(UiScreen** slot, uint32_t* err) {
  if (err) *err = 0;
  PeakMapScreen* m = slot ? map_of(*slot) : nullptr;
  if (!m) return fail(err, 22);
  if (m->base.linked) return fail(err, 16);
  if (m->child && m->item_step <= 4 && m->item_step >= 2) {
    ui_screen_unlink(m->child);
    if (!ui_screen_release(m->child)) return fail(err, 16);
    // Nulled at once, so a repeat after a failing release step does not release the child twice.
    m->child = nullptr;
  }
  if (!release_steps(m, err)) return 0;
  ui_screen_detach(&m->base);
  if (m->owner && *m->owner == &m->base) *m->owner = nullptr;
  // slot can be the owner's own slot, already null by now, or the local pointer of
  // peakmap_destroy_callback. Both are handled before the memory is freed.
  if (*slot == &m->base) *slot = nullptr;
  free(m);
  return 1;
}

int peakmap_destroy_callback(void* user, UiScreen* s) {
  PeakMapScreen* m = map_of(s);
  // user must be the destroy_data set by peakmap_create; any other pointer is refused with 0.
  if (!m || !m->process || user != &m->process->screen_hooks) return 0;
  UiScreen* self = s;
  uint32_t err = 0;
  return peakmap_destroy(&self, &err);
}
