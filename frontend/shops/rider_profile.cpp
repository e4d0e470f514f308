/*
 * Runs a profile screen in which a list choice decides which group of page elements is visible and
 * which localized text keys they carry. Activation is a resumable step sequence: load the page,
 * request its action, fill the list box, read the profile and rider, then show section 0 and the
 * rider's pictures. Later choice events set the section and go through the same
 * rider_profile_show_section. Leaving the screen is a second step sequence that obtains the next
 * screen and then opens it. Progress and errors live in the RiderProfileScreen, so a repeated call
 * continues where the previous one stopped.
 */
#include "frontend/shops/rider_profile.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "files/boot/boot_neighbours.h"
#include "files/gamedata/game_data.h"
#include "files/gamedata/profile_state.h"
#include "frontend/core/fe_buy_popup.h"
#include "frontend/core/fe_routing.h"
#include "frontend/core/fe_screen_base.h"
#include "frontend/core/fe_title.h"
#include "frontend/core/ui_list.h"
#include "gfx/draw/draw_context.h"
#include "host/common/name_hash.h"
#include "ui/core/shell_context.h"
#include "ui/core/ui_choice.h"
#include "ui/core/ui_label.h"
#include "ui/core/ui_menu.h"
#include "ui/shell/fe_process.h"
#include "ui/shell/screen_switchboard.h"

namespace {

// The order is the section order: item_event stores the choice's current index straight into
// section.
const char* const kListTexts[RIDER_PROFILE_LIST_ENTRIES] = {"kT_14Heading1", "kT_14Heading2", "kT_14Heading3",
                                                            "kT_14Heading4"};
const char* const kSectionNames[3] = {"DNA", "FAVES", "QNA"};
// Highest line number per text section. Section 0 fills DNA1 to DNA8, so the page must have a
// label for every number up to the count.
const uint32_t kSectionLines[3] = {8, 12, 4};
// The position in this array is the bit number in kSectionShown, so reordering means rewriting the
// masks. For example 0x18C has bits 2, 3, 7 and 8 set: the two Faves elements and both dashes.
const char* const kSectionElements[9] = {"DNALabels",  "DNAText", "FavesLabels",     "FavesText",      "QNALabels",
                                         "QNAText",    "BIOAutoScrollText", "vertical dash", "horizontal dash"};
// Which of the nine elements each section shows.
const uint16_t kSectionShown[RIDER_PROFILE_SECTIONS] = {0x183, 0x18C, 0x030, 0x040};
// Indexed by rider number, in step with kSuffixes: rider 2 is "cedar" for elements and "Cedar" in
// text keys.
const char* const kCodeNames[RIDER_COUNT] = {"ash",   "brook", "cedar", "dune", "ember",
                                             "flint", "gale",  "heath", "ivo",  "juno"};
const char* const kSuffixes[RIDER_COUNT] = {"Ash",   "Brook", "Cedar", "Dune", "Ember",
                                            "Flint", "Gale",  "Heath", "Ivo",  "Juno"};

int fail(uint32_t* err, uint32_t e) {
  if (err) *err = e;
  return 0;
}

// The cast relies on base being the first member of RiderProfileScreen. The identity test keeps
// another kind of screen from being read as this one; callers get null for it.
RiderProfileScreen* of(UiScreen* s) {
  return s && s->identity == SCREEN_RIDERPROFILE ? reinterpret_cast<RiderProfileScreen*>(s) : nullptr;
}

using festeps::data_of;
using festeps::find;
using festeps::routing_of;
using festeps::show;

// Finds the cursor storage kept under this screen's identity in the menu memory. enter and
// close_store both go through here, so they work on the same storage. Null means there is no
// process, context or memory, or the lookup failed.
uint8_t* cursor_of(FrontEndProcess* p) {
  uint8_t* cursor = nullptr;
  if (!p || !p->ctx || !p->ctx->menu_memory.bytes ||
      !ui_menu_memory_get(&p->ctx->menu_memory, SCREEN_RIDERPROFILE, &cursor))
    return nullptr;
  return cursor;
}

// Each step number advances only after its work succeeded, so a later call skips finished steps.
// Failures that jump to failed are latched in error and returned again by later calls until
// release clears it; a failed list entry is the exception and may be retried.
int activate(UiScreen* s, uint32_t* err) {
  RiderProfileScreen* r = of(s);
  if (err) *err = 0;
  if (!r || !r->process) return fail(err, 22);
  if (r->error) return fail(err, r->error);
  uint32_t e = 0;
  if (r->activate_step == 0) {
    static const float kOrigin[3] = {0.0f, 0.0f, 0.0f};
    const int rc = ui_page_load(s->manager, &r->page, s, name_hash("14rid_prof"), kOrigin);
    if (rc != UI_PAGE_OK) {
      // The manager's own error is the most specific, so it wins; otherwise the page result is
      // reduced to 12 for no memory or 5 for the rest.
      e = s->manager->error ? s->manager->error : rc == UI_PAGE_NO_MEMORY ? 12u : 5u;
      goto failed;
    }
    r->activate_step = 1;
  }
  if (r->activate_step == 1) {
    if (!r->page || ui_page_request_action(&r->page->requests, 0, 0) != 0) {
      e = 12;
      goto failed;
    }
    r->activate_step = 2;
  }
  if (r->activate_step == 2) {
    // A page without the list box is accepted and simply gets no entries, while an element of that
    // name that is not a choice is an error.
    if (UiElement* box = find(r->page, "ListBox0000")) {
      if (!ui_is_choice(box)) {
        e = 22;
        goto failed;
      }
      // The count survives a failed call: the next one resumes at the entry that failed.
      while (r->entries_added < RIDER_PROFILE_LIST_ENTRIES) {
        uint32_t ce = 0;
        if (!ui_choice_add(reinterpret_cast<UiChoice*>(box), name_hash(kListTexts[r->entries_added]), 0, &ce))
          return fail(err, ce ? ce : 5u);
        r->entries_added++;
      }
    }
    r->activate_step = 3;
  }
  if (r->activate_step == 3) {
    GameDataService* data = data_of(r->process);
    SessionState* session = nullptr;
    int ge = 0;
    int32_t rider = -1;
    // The state call reports success as 0, the two after it as nonzero. A failure that leaves ge
    // at 0 is reported as 22.
    if (!data || game_data_get_state_local(data, &r->profile, &session) != 0 || !r->profile ||
        !game_data_get_player_character(data, r->player, &rider, &ge) || !game_data_load_players(data, &ge)) {
      e = ge ? (uint32_t)ge : 22u;
      goto failed;
    }
    r->rider = rider;
    r->section = 0;
    r->activate_step = 4;
  }
  if (r->activate_step == 4) {
    // This also validates the rider number just read: one outside 0 to RIDER_COUNT - 1 comes back
    // as 22 and is latched.
    if (!rider_profile_show_section(r, &e)) goto failed;
    char name[48];
    // Visits the whole table so that just one rider's pair stays visible. For rider 1 that is
    // "brook" and "brook_s".
    for (uint32_t i = 0; i < RIDER_COUNT; ++i) {
      show(r->page, kCodeNames[i], (int32_t)i == r->rider);
      snprintf(name, sizeof name, "%s_s", kCodeNames[i]);
      show(r->page, name, (int32_t)i == r->rider);
    }
    r->activate_step = 5;
  }
  return 1;
failed:
  r->error = e ? e : 5u;
  return fail(err, r->error);
}

int not_done(UiScreen*, int, int* done, uint32_t* err) {
  if (done) *done = 0;
  if (err) *err = 0;
  return 1;
}

int hide_not_done(UiScreen*, int* done, uint32_t* err) {
  if (done) *done = 0;
  if (err) *err = 0;
  return 1;
}

int enter(UiScreen* s, uint32_t, uint32_t* err) {
  RiderProfileScreen* r = of(s);
  if (err) *err = 0;
  if (!r) return fail(err, 22);
  return fe_screen_enter(s, r->page, cursor_of(r->process), err);
}

// This handler cannot return an error, so a missing cursor is recorded in the manager, without
// replacing an error already there.
void close_store(UiScreen* s, uint32_t) {
  RiderProfileScreen* r = of(s);
  if (!r) return;
  uint8_t* cursor = cursor_of(r->process);
  if (!cursor) {
    if (s->manager && !s->manager->error) s->manager->error = 22;
    return;
  }
  fe_screen_close_store(s, r->page, cursor);
}

int release(UiScreen* s, uint32_t* err) {
  if (err) *err = 0;
  ui_screen_free_pages(s);
  // The pages are gone by now, so the page pointer is dropped and the steps rewound. entries_added
  // must go back with them, or the next activation would skip filling the new page's list box.
  if (RiderProfileScreen* r = of(s)) {
    r->page = nullptr;
    r->activate_step = 0;
    r->entries_added = 0;
    r->error = 0;
  }
  return 1;
}

int input_update(UiInputContext* input, UiScreen* s) {
  RiderProfileScreen* r = of(s);
  return fe_player_input_update(input, s, r ? r->process : nullptr, r ? r->player : 0);
}

void draw(UiScreen* s, void* context, void* argument) {
  ui_default_draw(s, context, argument);
  RiderProfileScreen* r = of(s);
  FrontEndProcess* p = r ? r->process : nullptr;
  const int32_t* missing = p && p->ctx ? p->ctx->counter_links[1] : nullptr;
  // The value becomes a shift count, so it has to be 0 to 31; a value of 2 gives the mask 4.
  // Outside that range nothing more is drawn.
  if (!missing || *missing < 0 || *missing > 31) return;
  uint32_t e = 0;
  DrawContext* d = static_cast<DrawContext*>(context);
  // The manager's error is set only when neither the draw context nor the manager has already
  // failed, which keeps the first cause.
  if (!fe_draw_connect_controller(p, d, static_cast<DrawCommandList*>(argument), 1u << *missing, &e) && d &&
      !draw_context_failed(d) && s->manager && !s->manager->error)
    s->manager->error = e ? e : 5u;
}

uint8_t page_event(UiScreen*, UiPage*, uint32_t) { return 0; }

int menu_query(UiScreen*, void*, uint32_t, int32_t, uint32_t* flags, uint32_t* err) {
  if (err) *err = 0;
  if (flags) *flags = 257;
  return 1;
}

int answer_257(UiScreen*, void*, int32_t, uint32_t* flags, uint32_t* err) {
  if (err) *err = 0;
  if (flags) *flags = 257;
  return 1;
}

int choice_257(UiScreen*, void*, uint32_t, uint32_t* flags, uint32_t* err) {
  if (err) *err = 0;
  if (flags) *flags = 257;
  return 1;
}

int item_event(UiScreen* s, void* element, uint32_t event, uint32_t* err) {
  RiderProfileScreen* r = of(s);
  if (err) *err = 0;
  if (!r) return fail(err, 22);
  if (event == 9) {
    UiElement* e = static_cast<UiElement*>(element);
    if (!e || !ui_is_choice(e)) return fail(err, 22);
    // The index is stored before it is checked; rider_profile_show_section refuses one past the
    // last section.
    r->section = reinterpret_cast<UiChoice*>(e)->current;
    return rider_profile_show_section(r, err);
  }
  if (event != 6) return 1;
  // With no next screen the step stays 0 and a later event asks again. If opening fails the step
  // stays 1, so the retry reuses the screen already held in next. At 2 further events do nothing.
  if (r->navigation_step == 0) {
    if (!fe_navigate(r->process, s, 0, &r->next, err)) return 0;
    if (!r->next) return 1;
    r->navigation_step = 1;
  }
  if (r->navigation_step == 1) {
    if (ui_screen_open_next(s->manager, r->next) != 0) return fail(err, s->manager->error ? s->manager->error : 22);
    r->navigation_step = 2;
  }
  return 1;
}

int pause_none(UiScreen*, int* allowed, uint32_t* err) {
  if (allowed) *allowed = 0;
  if (err) *err = 0;
  return 1;
}

// Handlers not assigned here stay null through the empty initializer.
ScreenHandlerTable make_table() {
  ScreenHandlerTable t = {};
  t.activate = activate;
  t.show_step = not_done;
  t.enter = enter;
  t.hide_step = hide_not_done;
  t.close = close_store;
  t.release = release;
  t.input_update = input_update;
  t.layout_event = page_event;
  t.draw = draw;
  t.menu_scroll = menu_query;
  t.item_event = item_event;
  t.toggle_changed = answer_257;
  t.choice_changed = choice_257;
  (void)pause_none;
  return t;
}
const ScreenHandlerTable kTable = make_table();

}  // namespace

const char* rider_profile_code_name(uint32_t rider) { return rider < RIDER_COUNT ? kCodeNames[rider] : nullptr; }
const char* rider_profile_text_suffix(uint32_t rider) { return rider < RIDER_COUNT ? kSuffixes[rider] : nullptr; }

// Visibility is switched before the texts are set, so a failure further down leaves the new
// section's elements showing with some texts unchanged.
int rider_profile_show_section(RiderProfileScreen* r, uint32_t* err) {
  if (err) *err = 0;
  if (!r || r->rider < 0 || r->rider >= (int32_t)RIDER_COUNT || r->section >= RIDER_PROFILE_SECTIONS)
    return fail(err, 22);
  for (uint32_t i = 0; i < 9; ++i) show(r->page, kSectionElements[i], (kSectionShown[r->section] >> i) & 1u);
  char name[48], key[48];
  if (r->section < 3) {
    for (uint32_t n = 1; n <= kSectionLines[r->section]; ++n) {
      snprintf(name, sizeof name, "%s%u", kSectionNames[r->section], n);
      UiElement* e = find(r->page, name);
      if (!e || !ui_is_label(e)) return fail(err, 22);
      const int k = snprintf(key, sizeof key, "kT_%s%u%s", kSectionNames[r->section], n, kSuffixes[r->rider]);
      // snprintf returns the length it needed, so this catches a cut key, whose hash would name a
      // different text.
      if (k < 0 || (size_t)k >= sizeof key) return fail(err, 132);
      reinterpret_cast<UiLabel*>(e)->text_id = name_hash(key);
      e->flags &= ~(uint32_t)UI_ELEMENT_TEXT_KEPT;
    }
    return 1;
  }
  UiElement* e = find(r->page, "BIOAutoScrollText");
  // Unlike the numbered labels, a missing biography element counts as success.
  if (!e) return 1;
  if (!ui_is_list(e)) return fail(err, 22);
  // The biography key is built from the name held in the profile, not from kSuffixes.
  const char* rider_name = profile_get_rider_name(r->profile, (uint32_t)r->rider, 0);
  if (!rider_name || !rider_name[0]) return fail(err, 120);
  char bio[64];
  const int k = snprintf(bio, sizeof bio, "kT_FULLBIO1%s", rider_name);
  if (k < 0 || (size_t)k >= sizeof bio) return fail(err, 132);
  UiList* list = reinterpret_cast<UiList*>(e);
  // Clearing first keeps a second visit to this section from adding the biography again below the
  // old one.
  ui_list_clear(list);
  return ui_list_append_text(list, name_hash(bio), err);
}

int rider_profile_create(UiScreen** slot, FrontEndProcess* p, uint32_t player, uint32_t* err) {
  if (err) *err = 0;
  if (!fe_screen_slot_check(slot, p, err)) return 0;
  FeInputRouting* routing = routing_of(p);
  // The player number indexes pad_masks below, and only 0 and 1 are accepted.
  if (player > 1 || !p->ctx->counter_links[1] || !routing || !data_of(p)) return fail(err, 22);
  // Zeroed memory is the starting state: both step counters, the entry count, the section and the
  // latched error begin at 0.
  RiderProfileScreen* r = static_cast<RiderProfileScreen*>(calloc(1, sizeof *r));
  if (!r) return fail(err, 12);
  fe_screen_setup(&r->base, p, SCREEN_RIDERPROFILE, &kTable, 0);
  r->base.player = player;
  r->base.destroy = rider_profile_destroy;
  r->base.pad_mask = routing->pad_masks[player];
  r->owner = slot;
  r->process = p;
  r->player = (uint8_t)player;
  // Zero is a valid rider, so -1 marks one not yet read and makes rider_profile_show_section
  // refuse until activation sets it.
  r->rider = -1;
  *slot = &r->base;
  return 1;
}

UiScreen* rider_profile_as_screen(UiScreen* const* slot) {
  return slot && *slot && (*slot)->identity == SCREEN_RIDERPROFILE ? *slot : nullptr;
}

// Returns 0 and keeps the screen when the anchor is not its process's screen_hooks, or while it is
// still linked or in the stack.
int rider_profile_destroy(void* anchor, UiScreen* s) {
  RiderProfileScreen* r = of(s);
  if (!r || !r->process || anchor != &r->process->screen_hooks) return 0;
  if (s->linked || s->in_stack) return 0;
  // A next screen that was obtained but never opened still belongs to this one and is released
  // here. If that release fails, this screen survives and the call can be repeated.
  if (r->next && r->navigation_step < 2 && !r->next->linked) {
    if (!ui_screen_release(r->next)) return 0;
    r->next = nullptr;
  }
  ui_screen_detach(s);
  // The slot is emptied only if it still points to this screen, so a replacement stored there is
  // left alone.
  if (r->owner && *r->owner == s) *r->owner = nullptr;
  free(r);
  return 1;
}

const ScreenHandlerTable* rider_profile_handlers(void) { return &kTable; }
