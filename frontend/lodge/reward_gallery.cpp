// The reward gallery: one category's items as a grid of icons, 8 a row and 4 rows a page,
// with the item's name, price, the player's cash and a help line under the cursor. UINext
// opens an owned item or buys one sold at the current peak through the buy popup.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "files/boot/boot_neighbours.h"
#include "files/gamedata/career_access.h"
#include "files/gamedata/game_data.h"
#include "files/gamedata/profile_state.h"
#include "frontend/core/fe_buy_popup.h"
#include "frontend/core/fe_peak.h"
#include "frontend/core/fe_routing.h"
#include "frontend/core/fe_screen_base.h"
#include "frontend/lodge/lodge_internal.h"
#include "frontend/lodge/rewards.h"
#include "frontend/menus/fe_menus.h"
#include "host/common/name_hash.h"
#include "ui/core/shell_context.h"
#include "ui/core/ui_image.h"
#include "ui/core/ui_input.h"
#include "ui/core/ui_label.h"
#include "ui/core/ui_resources.h"
#include "ui/shell/fe_process.h"
#include "ui/shell/front_screen_ops.h"
#include "ui/shell/screen_switchboard.h"
#include "ui/text/loc_text.h"

using lodgeu::fail;

namespace {

// The ACTION_ values are the input action numbers asked of ui_input_action_active; the others are
// unrelated constants that share the enum.
enum : uint32_t {
  ACTION_UP = 114,
  ACTION_DOWN = 115,
  ACTION_LEFT = 116,
  ACTION_RIGHT = 117,
  ACTION_NEXT = 122,
  ACTION_PREVIOUS = 123,
  ACTION_RSHIFT1 = 126,
  ACTION_LSHIFT1 = 128,
  // Bit in the screen's flags word: child_event clears it when a child other than the buy popup
  // activates, and child_step sets it again when a child closes.
  COVERED = 0x08,
  BUY_POPUP_ID = 7,
};

// The cast needs the UiScreen base to sit at the very start of RewardGalleryScreen. The identity
// test makes a null or foreign screen come back as null, so callers test the result instead of the
// type.
RewardGalleryScreen* gallery_of(UiScreen* s) {
  return s && s->identity == SCREEN_REWARDGALLERY ? reinterpret_cast<RewardGalleryScreen*>(s) : nullptr;
}

GameDataService* data_of(RewardGalleryScreen* g) { return lodgeu::data_of(g->process); }

// A gallery with no profile counts as empty, which lets the input paths fall into their no-item
// branches.
uint64_t record_count(const RewardGalleryScreen* g) {
  return g->profile ? g->profile->rewards.tables[g->category].count : 0;
}

// Dereferences the profile without a test, so callers must have one. An index past the table or a
// table with no rows gives null, which text_of accepts.
const RewardRow* row_of(const RewardGalleryScreen* g, uint32_t item) {
  const RewardTableView& t = g->profile->rewards.tables[g->category];
  return t.rows && item < t.count ? &t.rows[item] : nullptr;
}

const char* text_of(const RewardRow* row, uint32_t k) { return row && k < REWARD_STRINGS ? row->strings[k] : nullptr; }

// Sums the positions up the owner chain, since each element's position is relative to its owner. A
// null element gives the origin.
void absolute(const UiElement* e, float out[3]) {
  out[0] = out[1] = out[2] = 0.0f;
  for (const UiElement* at = e; at; at = at->owner) {
    out[0] += at->position[0];
    out[1] += at->position[1];
    out[2] += at->position[2];
  }
}

// A wide text as the label's explicit text; a missing label is skipped.
int set_wide(UiElement* e, const uint16_t* wide, uint32_t n, uint32_t* err) {
  if (!e) return 1;
  // The style comes from the manager that owns the label's page, so a label not yet attached to a
  // page and screen is refused with 22.
  if (!ui_is_label(e) || !e->page || !e->page->screen || !e->page->screen->manager ||
      !e->page->screen->manager->text_style)
    return fail(err, 22);
  UiLabel* l = reinterpret_cast<UiLabel*>(e);
  // The text id is cleared first so that the label holds the explicit text and no longer a
  // looked-up one.
  l->text_id = 0;
  uint32_t le = 0;
  if (!ui_label_set_text(l, wide, n, e->page->screen->manager->text_style, &le)) return fail(err, le ? le : 5u);
  return 1;
}

// Widens a byte string into a label text. A length equal to GALLERY_TEXT_LIMIT already fails with
// 132, because the terminator needs the last place.
int set_text(UiElement* e, const char* text, uint32_t* err) {
  if (!e) return 1;
  const size_t n = strlen(text);
  if (n >= GALLERY_TEXT_LIMIT) return fail(err, 132);
  uint16_t wide[GALLERY_TEXT_LIMIT];
  // The cast through uint8_t stops sign extension: byte 0xE9 becomes 0x00E9 and not 0xFFE9.
  for (size_t i = 0; i < n; ++i) wide[i] = (uint8_t)text[i];
  wide[n] = 0;
  return set_wide(e, wide, (uint32_t)n, err);
}

// Returns before formatting when the label is absent, so a page without a money label costs
// nothing and can't fail here.
int set_money(RewardGalleryScreen* g, UiElement* e, int32_t value, uint32_t* err) {
  if (!e) return 1;
  char text[FE_MONEY_TEXT + 8];
  if (!fe_format_money(data_of(g), value, text, err)) return 0;
  return set_text(e, text, err);
}

// Points an image element at a named picture from the manager's image table. The caller picks the
// code reported when that table is absent: 19 for grid cells, 22 for the poster icon.
int set_image(UiScreen* s, UiElement* e, const char* name, uint32_t missing, uint32_t* err) {
  UiLayoutLoader* images = s->manager ? s->manager->resources : nullptr;
  if (!ui_is_image(e)) return fail(err, 22);
  if (!images || !images->images) return fail(err, missing);
  UiImage* image = reinterpret_cast<UiImage*>(e);
  // Drops any loaded icon texture a previous refresh put on this element, so the named picture
  // takes its place.
  image->texture = -1;
  ui_image_set(image, images->images, images->image_count, name_hash(name));
  return 1;
}

// Picks the names of the left and right page hints from the options. A zero return means no hint
// is to be touched; it is not reported as an error.
int hint_style(RewardGalleryScreen* g, const char** left, const char** right) {
  GameOptions* options = nullptr;
  int e = 0;
  if (!game_data_get_options(data_of(g), &options, &e) || !options) return 0;
  // The choice is the three-bit field at bits 22 to 24 of the first options word. Values 0 and 2
  // share a pair, and 4 to 7 have none.
  switch ((options->words[0] >> 22) & 7u) {
    case 0:
    case 2: *left = "L_xbox"; *right = "R_xbox"; return 1;
    case 1: *left = "LxboxFR"; *right = "RxboxFR"; return 1;
    case 3: *left = "LxboxSP"; *right = "RxboxSP"; return 1;
    default: return 0;
  }
}

// Writes the page-of-pages line and shows the paging hints. It does nothing at all, hints
// included, when the page has no such label.
int refresh_page_text(RewardGalleryScreen* g, uint32_t rows, uint32_t* err) {
  if (!g->page_of) return 1;
  UiManager* m = g->base.manager;
  if (!m || !m->texts || !m->text_style || !ui_is_label(g->page_of)) return fail(err, 22);
  const uint16_t* format = nullptr;
  int32_t le = 0;
  // A missing text is tolerated: the label is blanked and the refresh goes on, but the hints are
  // left as they were.
  if (!loct_lookup(m->texts, name_hash("kT_OVRCMNPageOf"), &format, &le) || !format) {
    static const uint16_t kEmpty[1] = {0};
    return set_wide(g->page_of, kEmpty, 0, err);
  }
  uint16_t out[GALLERY_TEXT_LIMIT];
  uint32_t n = 0;
  // Pages count from 1 and a partly filled page counts whole: with 5 rows and top_row 4 this is
  // page 4 / 4 + 1 = 2 of (5 + 3) / 4 = 2.
  if (!rewardgallery_page_text(format, g->top_row / GALLERY_PAGE_ROWS + 1, (rows + 3) / GALLERY_PAGE_ROWS, out,
                               GALLERY_TEXT_LIMIT, &n, err))
    return 0;
  if (!set_wide(g->page_of, out, n, err)) return 0;
  const char* left = nullptr;
  const char* right = nullptr;
  // The hints appear only when there is a second page to turn to.
  if (hint_style(g, &left, &right)) {
    lodgeu::show(g->page, left, rows > GALLERY_PAGE_ROWS);
    lodgeu::show(g->page, right, rows > GALLERY_PAGE_ROWS);
  }
  return 1;
}

// Picks the help text for the item under the cursor. The tests run from strongest to weakest, so
// their order matters: ownership hides the price, and being outside a career hides the peak.
const char* help_key(RewardGalleryScreen* g, const RewardRow* row, int32_t owned, int32_t price, int32_t level) {
  if (owned) return g->category == REWARD_LAST_CATEGORY ? "kT_129HELPSelectCheatChar" : "kT_129HELPViewItem";
  // Level -1 is what rewardgallery_create stores when the gallery is opened outside a career,
  // where nothing can be bought.
  if (g->level == -1) return "kT_129HELPBuyInCTM";
  if (level == g->level) return g->cash < price ? "kT_129HELPSaveCashItem" : "kT_129HELPBuyItem";
  // In the last category an item with no peak carries its own help key in string 2. That string
  // can be null, which refresh_details reports as 120.
  if (g->category == REWARD_LAST_CATEGORY && level < 0) return text_of(row, 2);
  if (level == 1) return "kT_129HELPBuyInPeak1";
  if (level == 2) return "kT_129HELPBuyInPeak2";
  return "kT_129HELPBuyInPeak3";
}

// Sets one of the page's cells from the item it stands for. Cells past the last item are hidden,
// so a short last page shows gaps and not stale icons.
int refresh_cell(RewardGalleryScreen* g, uint32_t k, uint64_t n, uint32_t* err) {
  UiElement* icon = g->cells[k];
  UiElement* back = g->backgrounds[k];
  if (!icon || !back) return fail(err, 120);
  // The cell number is relative to the page: with top_row 4, cell 3 shows item 4 * 8 + 3 = 35.
  const uint64_t i = (uint64_t)g->top_row * GALLERY_COLUMNS + k;
  if (i >= n) {
    ui_element_set_visible(icon, 0);
    ui_element_set_visible(back, 0);
    return 1;
  }
  // Until the icons have loaded both elements stay hidden and the item isn't looked up. The
  // refresh that follows loading fills them in.
  const int ready = g->icons.ready != 0;
  ui_element_set_visible(icon, ready);
  ui_element_set_visible(back, ready);
  if (!ready) return 1;
  int32_t owned = 0, price = 0, level = -1;
  if (!reward_item_info(g->profile, g->base.player, (uint32_t)g->rider, g->category, (uint32_t)i, &owned, &price,
                        &level, err))
    return 0;
  // Every visible icon gets the unselected colour here; refresh_selection later raises the first
  // component to 1.0 for the one under the cursor.
  ui_element_set_color(icon, 0.6f, 1.0f, 1.0f, 1.0f);
  UiLayoutLoader* images = g->base.manager ? g->base.manager->resources : nullptr;
  if (!images || !images->images) return fail(err, 19);
  const RewardRow* row = row_of(g, (uint32_t)i);
  // An item not yet owned shows a dollar sign if the current peak sells it and a question mark
  // otherwise. The test for level >= 0 keeps an item of level -1 from matching a gallery whose own
  // level is -1.
  if (!owned) return set_image(&g->base, icon, g->level >= 0 && g->level == level ? "dollar sign" : "questmark", 19, err);
  // Icon names match on their first four characters only.
  char tag[5] = {};
  if (const char* t2 = text_of(row, 2)) strncpy(tag, t2, 4);
  const int32_t selector = tag[0] ? reward_icon_find(&g->icons, tag) : -1;
  // A loaded icon is drawn by texture number, so the named-picture record is cleared. This is the
  // reverse of set_image, which clears the texture.
  if (selector >= 0) {
    if (!ui_is_image(icon)) return fail(err, 22);
    UiImage* image = reinterpret_cast<UiImage*>(icon);
    image->record = nullptr;
    image->texture = selector;
    return 1;
  }
  // With no loaded icon for the tag, string 1 is used as the name of a picture in the shared image
  // table.
  const char* t1 = text_of(row, 1);
  if (!t1) return fail(err, 120);
  return set_image(&g->base, icon, t1, 19, err);
}

// Works out the element under the cursor and moves the select bar to it. Everything later in the
// refresh relies on the selected pointer set here, which is null when the cursor is past the last
// item.
int refresh_selection(RewardGalleryScreen* g, uint64_t n) {
  const uint64_t item = (uint64_t)g->top_row * GALLERY_COLUMNS + g->cursor;
  g->selected = item < n ? g->cells[g->cursor] : nullptr;
  if (g->bar) {
    if (!g->selected) {
      ui_element_set_visible(g->bar, 0);
    } else {
      if (g->bar_valid) {
        // Both places are taken as absolute because the bar and the icon may have different
        // owners. With the icon at x 100, an offset of -4 and the bar's owner at 20, the bar gets
        // x 100 - 4 - 20 = 76.
        float at[3], parent[3];
        absolute(g->selected, at);
        absolute(g->bar->owner, parent);
        // The bar keeps its place relative to the icon; its own position is its parent's.
        g->bar->position[0] = at[0] + g->bar_offset[0] - parent[0];
        g->bar->position[1] = at[1] + g->bar_offset[1] - parent[1];
        g->bar->position[2] = g->selected->position[2];
      }
      ui_element_set_visible(g->bar, g->icons.ready != 0);
    }
  }
  // Must come after the cells are refreshed, because refresh_cell would set the dimmer colour
  // again.
  if (g->selected) ui_element_set_color(g->selected, 1.0f, 1.0f, 1.0f, 1.0f);
  return 1;
}

// Fills the name, price and help for the selected item. It reads the selected pointer, so
// refresh_selection has to run first.
int refresh_details(RewardGalleryScreen* g, uint64_t n, uint32_t* err) {
  const uint64_t item = (uint64_t)g->top_row * GALLERY_COLUMNS + g->cursor;
  // With nothing selected the old texts are blanked, so they don't outlive the item they
  // described.
  if (!g->selected) {
    if (g->help) ui_element_set_visible(g->help, 0);
    if (!set_text(g->name, "", err)) return 0;
    return set_text(g->cost, "", err);
  }
  int32_t owned = 0, price = 0, level = -1;
  if (!reward_item_info(g->profile, g->base.player, (uint32_t)g->rider, g->category, (uint32_t)item, &owned, &price,
                        &level, err))
    return 0;
  const RewardRow* row = row_of(g, (uint32_t)item);
  const char* name = text_of(row, 0);
  if (!name) return fail(err, 120);
  if (!set_text(g->name, name, err)) return 0;
  // A price is shown only when there is something to pay: owned items and prices of 0 or less
  // leave the label empty.
  if (price < 1 || owned) {
    if (!set_text(g->cost, "", err)) return 0;
  } else if (!set_money(g, g->cost, price, err)) {
    return 0;
  }
  (void)n;
  if (!g->help) return 1;
  const char* key = help_key(g, row, owned, price, level);
  if (!key) return fail(err, 120);
  ui_element_set_visible(g->help, 1);
  return lodgeu::set_label_key(g->help, key, err);
}

// Unlike set_text alone, this names a non-label element as error 22 before the text is looked at.
int set_count(UiElement* e, const char* text, uint32_t* err) {
  if (!e) return 1;
  if (!ui_is_label(e)) return fail(err, 22);
  return set_text(e, text, err);
}

// Opens the page and then starts loading the icons, using the activation counter to remember how
// far it got, so a repeated call doesn't start the load twice. A failure is kept in the error
// field and returned by later calls.
int activate(UiScreen* s, uint32_t* err) {
  RewardGalleryScreen* g = gallery_of(s);
  if (err) *err = 0;
  if (!g || !g->process) return fail(err, 22);
  if (g->error) return fail(err, g->error);
  uint32_t e = 0;
  if (!lodgeu::open_page(s, &g->page, &g->activation, 0, "129 rewardgallery", &e)) goto failed;
  // Loading starts only once open_page has brought the counter to 2; the load is then finished by
  // the polling in input_update.
  if (g->activation == 2) {
    ModuleServices* sv = g->process->ctx ? g->process->ctx->services : nullptr;
    if (!sv || !reward_icons_load(&g->icons, &g->process->assets, sv->file_service, sv->draw_context,
                                  (uint32_t)g->rider, g->category, &e))
      goto failed;
    g->activation = 3;
  }
  return 1;
failed:
  // A zero code is replaced by 5, since a zero error field would read as no failure.
  g->error = e ? e : 5u;
  return fail(err, g->error);
}

// Returns the gallery to its first page and measures the select bar. The page's elements must have
// been collected by element_config by now.
int enter(UiScreen* s, uint32_t, uint32_t* err) {
  RewardGalleryScreen* g = gallery_of(s);
  if (err) *err = 0;
  if (!g) return fail(err, 22);
  // Keeps the bar's distance from cell 0 as the offset that refresh_selection adds to whichever
  // icon is chosen. Without both elements the bar is never moved.
  if (g->bar && g->cells[0]) {
    float bar[3], cell[3];
    absolute(g->bar, bar);
    absolute(g->cells[0], cell);
    g->bar_offset[0] = bar[0] - cell[0];
    g->bar_offset[1] = bar[1] - cell[1];
    g->bar_valid = 1;
  }
  g->top_row = 0;
  // Otherwise the first refresh is left to input_update, which runs it when input starts or the
  // icons become ready.
  if (g->input_started && g->icons.ready) return rewardgallery_refresh(g, err);
  return 1;
}

void close_store(UiScreen* s, uint32_t) {
  RewardGalleryScreen* g = gallery_of(s);
  // The cursor is stored only when the page holds a Menu element.
  if (g && lodgeu::find(g->page, "Menu"))
    fe_screen_close_store(s, g->page, lodgeu::cursor_of(g->process, SCREEN_REWARDGALLERY));
}

int release(UiScreen* s, uint32_t* err) {
  if (err) *err = 0;
  ui_screen_free_pages(s);
  // The pages are gone at this point, so each pointer into them is dropped; a later refresh or
  // draw would otherwise follow freed memory.
  if (RewardGalleryScreen* g = gallery_of(s)) {
    g->page = nullptr;
    memset(g->cells, 0, sizeof g->cells);
    memset(g->backgrounds, 0, sizeof g->backgrounds);
    g->selected = g->arrow_up = g->arrow_down = g->help = g->name = g->cost = g->have = nullptr;
    g->max_rows = g->item_count = g->bar = g->page_of = nullptr;
    // The offset belonged to the freed bar and has to be measured again by enter.
    g->bar_valid = 0;
  }
  return 1;
}

int child_event(UiScreen* s, UiScreen* child, uint32_t event, uint32_t* err) {
  if (err) *err = 0;
  // A poster or a movie over the gallery leaves it drawn beneath.
  if (event == UI_CHILD_ACTIVATED && child && child->identity != BUY_POPUP_ID) s->flags &= (uint16_t)~COVERED;
  return 1;
}

// Completes a confirmed purchase in steps. The phase moves on only after a step succeeds, so a
// call repeated after a failed redraw repeats the redraw and doesn't pay twice.
int purchase(RewardGalleryScreen* g, uint32_t* err) {
  if (g->purchase_phase == 0) {
    int32_t cash = 0;
    if (!reward_buy(g->profile, g->base.player, (uint32_t)g->rider, g->category, g->bought, &cash, err)) return 0;
    // The gallery keeps its own copy of the cash, which the affordability tests and help texts
    // read, so it has to follow the purchase.
    g->cash = cash;
    g->purchase_phase = 1;
  }
  if (g->purchase_phase == 1) {
    if (!set_money(g, g->have, g->cash, err) || !rewardgallery_refresh(g, err)) return 0;
    g->purchase_phase = 2;
  }
  return 1;
}

// Reacts to a child closing. The event counts as done at once, even when the purchase that follows
// fails.
int child_step(UiScreen* s, UiScreen* child, uint32_t event, int* done, uint32_t* err) {
  RewardGalleryScreen* g = gallery_of(s);
  if (err) *err = 0;
  if (done) *done = 1;
  if (!g) return fail(err, 22);
  if (event != UI_CHILD_CLOSED) return 1;
  s->flags |= COVERED;
  // Only this gallery's own buy popup, closed with a yes, leads to a purchase; a closing poster or
  // movie stops before this.
  if (g->popup && child && child == buy_popup_identity(g->popup) && buy_popup_confirmed(g->popup))
    return purchase(g, err);
  return 1;
}

// Runs the delayed start of the gallery: the items count as present only after the first call
// here, and the icons are polled until ready. A failure goes to the manager, because the return
// value carries no error code.
int input_update(UiInputContext* input, UiScreen* s) {
  RewardGalleryScreen* g = gallery_of(s);
  if (!g) return 0;
  uint32_t e = 0;
  if (!g->input_started) {
    g->input_started = 1;
    if (g->icons.ready) {
      g->cursor = 0;
      if (!rewardgallery_refresh(g, &e)) goto failed;
    }
  }
  // The requested test keeps the poll from running before activate has asked for the icons. Once
  // they are ready this block is skipped for good.
  if (!g->icons.ready && g->icons.requested) {
    int32_t ready = 0;
    if (!reward_icons_poll(&g->icons, &ready, &e)) goto failed;
    if (ready) {
      g->cursor = 0;
      if (!rewardgallery_refresh(g, &e)) goto failed;
    }
  }
  return fe_player_input_update(input, s, g->process, s->player);
failed:
  lodgeu::latch(s->manager, e);
  return 0;
}

void draw(UiScreen* s, void* context, void* argument) { lodgeu::draw_page(s, gallery_of(s), context, argument); }

int menu_query(UiScreen*, void*, uint32_t, int32_t, uint32_t* flags, uint32_t* err) {
  if (err) *err = 0;
  if (flags) *flags = 0x101u;
  return 1;
}

int item_nothing(UiScreen*, void*, uint32_t, uint32_t* err) {
  if (err) *err = 0;
  return 1;
}

// Finds which cell an element belongs to by hashing each possible name, since elements carry only
// a hash. For the format ic_%u_%u, the name ic_2_5 gives cell 2 * 8 + 5 = 21.
int cell_of(const UiElement* e, const char* format, uint32_t* cell) {
  char name[16];
  for (uint32_t r = 0; r < GALLERY_PAGE_ROWS; ++r)
    for (uint32_t c = 0; c < GALLERY_COLUMNS; ++c) {
      snprintf(name, sizeof name, format, r, c);
      if (e->identifier == name_hash(name)) {
        *cell = r * GALLERY_COLUMNS + c;
        return 1;
      }
    }
  return 0;
}

// Takes each page element in turn and files the ones the gallery drives by the hash of their name.
// An unknown element is accepted and left alone.
int element_config(UiScreen* s, void* element, uint32_t* err) {
  RewardGalleryScreen* g = gallery_of(s);
  if (err) *err = 0;
  UiElement* e = static_cast<UiElement*>(element);
  if (!g || !e) return fail(err, 22);
  // Used below without a null test, which holds because rewardgallery_create refuses a category
  // that has no info.
  const RewardCategoryInfo* info = reward_category(g->category);
  const uint32_t id = e->identifier;
  struct Named {
    const char* name;
    UiElement** slot;
    int hide;
  };
  // Elements marked with 1 start hidden and are shown by the refresh once there is an item to
  // describe.
  const Named named[] = {{"helptext", &g->help, 1},           {"orange select bar", &g->bar, 1},
                         {"arrow_up", &g->arrow_up, 0},       {"arrow_down", &g->arrow_down, 0},
                         {"reward name", &g->name, 0},        {"reward cost", &g->cost, 0},
                         {"max_rewards", &g->max_rows, 0},    {"num_rewards", &g->item_count, 0}};
  for (const Named& n : named)
    if (id == name_hash(n.name)) {
      *n.slot = e;
      if (n.hide) ui_element_set_visible(e, 0);
      return 1;
    }
  if (id == name_hash("you have amount")) {
    g->have = e;
    return set_money(g, e, g->cash, err);
  }
  if (id == name_hash("Page of text")) {
    if (!ui_is_label(e)) return fail(err, 22);
    g->page_of = e;
    return set_text(e, "", err);
  }
  if (id == name_hash("Poster icon")) {
    if (g->category == REWARD_LAST_CATEGORY || !info->icon_image) return 1;
    return set_image(s, e, info->icon_image, 22, err);
  }
  if (id == name_hash("reward name colon")) return lodgeu::set_label_key(e, info->name_key, err);
  if (id == name_hash("screentitle")) return lodgeu::set_label_key(e, info->title_key, err);
  uint32_t cell = 0;
  // Icons and backgrounds start hidden, so nothing shows in the grid before the first refresh with
  // loaded icons.
  if (cell_of(e, "ic_%u_%u", &cell)) {
    if (!ui_is_image(e)) return fail(err, 22);
    g->cells[cell] = e;
    ui_element_set_visible(e, 0);
    return 1;
  }
  if (cell_of(e, "bg_%u_%u", &cell)) {
    g->backgrounds[cell] = e;
    ui_element_set_visible(e, 0);
  }
  return 1;
}

// Handles back, select and movement in that order, at most one per call. The handled flag is set
// before the action runs, so it stands even if the action fails.
int input_pre(UiInputContext* input, UiScreen* s, int* handled, uint32_t* err) {
  RewardGalleryScreen* g = gallery_of(s);
  if (err) *err = 0;
  if (handled) *handled = 0;
  if (!g) return fail(err, 22);
  uint32_t on = 0;
  if (!ui_input_action_active(input, ACTION_PREVIOUS, &on)) return fail(err, 5);
  if (on) {
    if (handled) *handled = 1;
    return rewardgallery_back(g, err);
  }
  if (!ui_input_action_active(input, ACTION_NEXT, &on)) return fail(err, 5);
  if (on) {
    if (handled) *handled = 1;
    return rewardgallery_select(g, err);
  }
  const uint64_t n = record_count(g);
  // Movement has no meaning before the gallery has started or when the category is empty, so the
  // input is left unhandled.
  if (!g->input_started || n == 0) return 1;
  // The position in this table is the key number rewardgallery_move expects, so the order of the
  // two must stay in step.
  static const uint32_t kKeys[6] = {ACTION_LEFT, ACTION_RIGHT, ACTION_UP, ACTION_DOWN, ACTION_LSHIFT1,
                                    ACTION_RSHIFT1};
  int32_t key = -1;
  for (uint32_t k = 0; k < 6 && key < 0; ++k) {
    if (!ui_input_action_active(input, kKeys[k], &on)) return fail(err, 5);
    if (on) key = (int32_t)k;
  }
  if (key < 0) return 1;
  if (handled) *handled = 1;
  uint32_t top = g->top_row, cursor = g->cursor;
  rewardgallery_move((uint32_t)key, (uint32_t)n, &top, &cursor);
  // A move that leads back to the same place, such as paging with a single page and an unchanged
  // cursor, only plays sound 4.
  if (top == g->top_row && cursor == g->cursor) return lodgeu::play_sound(s, 4, err);
  g->top_row = top;
  g->cursor = cursor;
  if (!rewardgallery_refresh(g, err)) return 0;
  // Rows use sound 2; columns and page turns use sound 1.
  return lodgeu::play_sound(s, key == 2 || key == 3 ? 2 : 1, err);
}

ScreenHandlerTable make_table() {
  ScreenHandlerTable t = lodgeu::page_table(activate, enter, close_store, release, input_update, draw);
  t.child_event = child_event;
  t.child_event_step = child_step;
  t.menu_scroll = menu_query;
  t.item_event = item_nothing;
  t.element_config = element_config;
  t.input_pre = input_pre;
  return t;
}
// Built once at start-up and shared by every gallery screen, which holds a pointer to it.
const ScreenHandlerTable kTable = make_table();

// Records a failure on the gallery so that later select, back and activate calls return the same
// code instead of going on.
int latch_select(RewardGalleryScreen* g, uint32_t e, uint32_t* err) {
  g->error = e ? e : 5u;
  return fail(err, g->error);
}

}  // namespace

const ScreenHandlerTable* rewardgallery_handlers(void) { return &kTable; }

// Turns a career location into the peak number that item levels are compared with: 19 and 20 give
// 2, 21 gives 3 and all others 1.
int32_t rewardgallery_level(int32_t location) {
  if (location == 19 || location == 20) return 2;
  if (location == 21) return 3;
  return 1;
}

// Moves the cursor within a page or turns the page, touching no screen state. Keys 0 to 5 are
// left, right, up, down, previous page and next page; any other key, or an empty list, leaves both
// values unchanged. The cursor is relative to the page.
void rewardgallery_move(uint32_t key, uint32_t n, uint32_t* top_row, uint32_t* cursor) {
  if (!n || !top_row || !cursor) return;
  const uint32_t rows = (n + GALLERY_COLUMNS - 1) / GALLERY_COLUMNS;
  uint32_t top = *top_row;
  uint32_t c = *cursor % GALLERY_COLUMNS, r = *cursor / GALLERY_COLUMNS;
  switch (key) {
    // Left from the first column wraps to the last one of the same row. If that place is past the
    // end it is pulled back below: of 20 items, cursor 16 goes to 23 and then to 19.
    case 0: c = c == 0 ? GALLERY_COLUMNS - 1 : c - 1; break;
    case 1: {
      // Right wraps early on a short last row: of 20 items, cursor 19 would move to 20, so it goes
      // back to column 0, cursor 16.
      const uint32_t next = top * GALLERY_COLUMNS + r * GALLERY_COLUMNS + c + 1;
      c = c == GALLERY_COLUMNS - 1 || next >= n ? 0 : c + 1;
      break;
    }
    // Up and down wrap within the page and don't turn it.
    case 2: r = r == 0 ? GALLERY_PAGE_ROWS - 1 : r - 1; break;
    case 3: r = r == GALLERY_PAGE_ROWS - 1 ? 0 : r + 1; break;
    case 4:
      // From the first page this wraps to the last page's top row: with 10 rows, (10 - 1) / 4 * 4
      // = 8.
      top = top < GALLERY_PAGE_ROWS ? (rows - 1) / GALLERY_PAGE_ROWS * GALLERY_PAGE_ROWS : top - GALLERY_PAGE_ROWS;
      break;
    case 5: top = (top + GALLERY_PAGE_ROWS) * GALLERY_COLUMNS < n ? top + GALLERY_PAGE_ROWS : 0; break;
    default: return;
  }
  uint32_t at = top * GALLERY_COLUMNS + r * GALLERY_COLUMNS + c;
  // Pulls the cursor back to the last item when the new place is empty. With 40 items, turning
  // from cursor 20 on the first page gives top row 4 and place 52, which becomes 39, cursor 7.
  if (at > n - 1) at = n - 1;
  *top_row = top;
  *cursor = at - top * GALLERY_COLUMNS;
}

// Expands a localized format by hand, since the text is 16-bit. The first number placed is the
// page and the second the page count, so "%i of %i" with 2 and 3 gives "2 of 3".
int rewardgallery_page_text(const uint16_t* format, uint32_t page, uint32_t pages, uint16_t* out, uint32_t limit,
                            uint32_t* length, uint32_t* err) {
  if (err) *err = 0;
  if (length) *length = 0;
  if (!format || !out || !length || limit == 0) return fail(err, 22);
  const uint32_t values[2] = {page, pages};
  uint32_t used = 0, n = 0;
  auto put = [&](uint16_t ch) {
    // Leaves one place free for the terminator written at the end.
    if (n + 1 >= limit) return false;
    out[n++] = ch;
    return true;
  };
  for (const uint16_t* at = format; *at; ++at) {
    if (*at != '%') {
      if (!put(*at)) return fail(err, 132);
      continue;
    }
    // Reading one ahead stays within the text, because the current character isn't the terminator.
    // A lone percent sign at the end reads 0 here and fails with 129.
    const uint16_t kind = at[1];
    if (kind == '%') {
      if (!put('%')) return fail(err, 132);
      ++at;
      continue;
    }
    // A third number or any other conversion fails with 129, as there are only two values to give.
    if ((kind != 'i' && kind != 'd' && kind != 'u') || used >= 2) return fail(err, 129);
    char digits[16];
    snprintf(digits, sizeof digits, "%u", values[used++]);
    for (const char* d = digits; *d; ++d)
      if (!put((uint8_t)*d)) return fail(err, 132);
    ++at;
  }
  out[n] = 0;
  *length = n;
  return 1;
}

// Brings the whole page in line with the top row, cursor, cash and icon state. The order counts:
// cells first, then the selection that recolours one of them, then the details that read the
// selection.
int rewardgallery_refresh(RewardGalleryScreen* g, uint32_t* err) {
  if (err) *err = 0;
  if (!g || !g->profile) return fail(err, 22);
  // Before input has started the list is treated as empty, which hides every cell and blanks the
  // texts.
  const uint64_t n = g->input_started ? record_count(g) : 0;
  // Rounds up to whole rows: 20 items make (20 + 7) / 8 = 3.
  const uint32_t rows = (uint32_t)((n + GALLERY_COLUMNS - 1) / GALLERY_COLUMNS);
  if (g->top_row > n) return fail(err, 22);
  for (uint32_t k = 0; k < GALLERY_CELLS; ++k)
    if (!refresh_cell(g, k, n, err)) return 0;
  if (g->arrow_up) ui_element_set_visible(g->arrow_up, g->top_row != 0);
  // Shown only while rows remain below the page: with 5 rows, top row 0 gives 4 < 5 and the arrow
  // is visible.
  if (g->arrow_down) ui_element_set_visible(g->arrow_down, g->top_row + GALLERY_PAGE_ROWS < rows);
  refresh_selection(g, n);
  char text[32];
  snprintf(text, sizeof text, "%u", rows);
  if (!set_count(g->max_rows, text, err)) return 0;
  snprintf(text, sizeof text, "%zu", (size_t)n);
  if (!set_count(g->item_count, text, err)) return 0;
  if (!refresh_page_text(g, rows, err)) return 0;
  return refresh_details(g, n, err);
}

// Acts on the item under the cursor: an owned one opens as a poster or movie, one sold here and
// affordable opens the buy popup, and the rest play sound 4. Failures past the first checks are
// kept on the gallery.
int rewardgallery_select(RewardGalleryScreen* g, uint32_t* err) {
  if (err) *err = 0;
  if (!g) return fail(err, 22);
  if (g->error) return fail(err, g->error);
  if (!g->page) return fail(err, 16);
  UiScreen* s = &g->base;
  const uint64_t n = record_count(g);
  const uint64_t item = (uint64_t)g->top_row * GALLERY_COLUMNS + g->cursor;
  uint32_t e = 0;
  if (!g->input_started || item >= n) {
    if (!lodgeu::play_sound(s, 4, &e)) return latch_select(g, e, err);
    return 1;
  }
  int32_t owned = 0, price = 0, level = -1;
  if (!reward_item_info(g->profile, s->player, (uint32_t)g->rider, g->category, (uint32_t)item, &owned, &price,
                        &level, &e))
    return latch_select(g, e, err);
  const RewardRow* row = row_of(g, (uint32_t)item);
  // Owned items of the last category have nothing to open, so they fall through to the refusal
  // below.
  if (owned && g->category != REWARD_LAST_CATEGORY) {
    if (!lodgeu::play_sound(s, 6, &e)) return latch_select(g, e, err);
    // Category 6 items are movies, with string 1 as the path. The screen goes into the process's
    // shared movie slot, which is why destruction checks whose child it is.
    if (g->category == 6) {
      const char* path = text_of(row, 1);
      if (!path) return latch_select(g, 120, err);
      UiScreen** slot = &g->process->screens[FE_SCREEN_MOVIE];
      if (!movie_screen_create(slot, g->process, s, path, &e)) return latch_select(g, e, err);
      // This call reports success as 0, the opposite of the functions around it.
      if (ui_screen_open_child(s->manager, *slot) != 0) return latch_select(g, 22, err);
      return 1;
    }
    // The gallery holds one poster at a time, so the previous one has to go before its slot is
    // reused.
    if (g->poster && !rewardposter_destroy(&g->poster, &e)) return latch_select(g, e, err);
    if (!rewardposter_create(&g->poster, g->process, s, s->player, g->category, row, &e))
      return latch_select(g, e, err);
    return 1;
  }
  // The same conditions that make help_key offer the item for sale must hold here, so the popup
  // opens only for an item the help line calls buyable.
  if (owned || g->level == -1 || level != g->level || g->cash < price) {
    if (!lodgeu::play_sound(s, 4, &e)) return latch_select(g, e, err);
    return 1;
  }
  const char* name = text_of(row, 0);
  if (!name) return latch_select(g, 120, err);
  const RewardCategoryInfo* info = reward_category(g->category);
  const BuyRequest request = {name, info->name_key, "kT_OVRCMNBuyItem", price, g->cash, 0};
  // The item is remembered now, as purchase runs only after the popup has closed. The phase goes
  // back to 0 or a second purchase would be skipped as already finished.
  g->bought = (uint32_t)item;
  g->purchase_phase = 0;
  if (!lodgeu::play_sound(s, 6, &e)) return latch_select(g, e, err);
  if (g->popup && !buy_popup_close(&g->popup, &e)) return latch_select(g, e, err);
  if (!buy_popup_open(&g->popup, g->process, s, s->player, &request, &e)) return latch_select(g, e, err);
  return 1;
}

// Leaves the gallery in phases: start the exit transition, create the next screen, then open it.
// After phase 3 further calls do nothing, so a repeated press can't navigate twice.
int rewardgallery_back(RewardGalleryScreen* g, uint32_t* err) {
  if (err) *err = 0;
  if (!g) return fail(err, 22);
  if (g->error) return fail(err, g->error);
  UiScreen* s = &g->base;
  uint32_t e = 0;
  if (g->back_phase == 0) {
    if (!lodgeu::play_sound(s, 3, &e)) goto failed;
    for (UiElement* cell : g->cells)
      if (cell) ui_element_set_visible(cell, 0);
    if (!lodgeu::queue_action(g->page, "TransitionOut", &e)) goto failed;
    g->back_phase = 1;
  }
  if (g->back_phase == 1) {
    g->next = nullptr;
    if (!fe_navigate(g->process, s, 0, &g->next, &e)) goto failed;
    // A navigation that succeeds but yields no screen is turned into error 12, because the next
    // phase needs one.
    if (!g->next) {
      e = 12;
      goto failed;
    }
    g->back_phase = 2;
  }
  if (g->back_phase == 2) {
    if (ui_screen_open_next(s->manager, g->next) != 0) {
      e = s->manager->error ? s->manager->error : 22u;
      goto failed;
    }
    // Phase 3 also tells rewardgallery_destroy that the next screen was opened and is no longer
    // this gallery's to release.
    g->back_phase = 3;
  }
  return 1;
failed:
  g->error = e ? e : 5u;
  return fail(err, g->error);
}

// Builds a gallery for one player and category and puts it in the slot. Every check comes before
// the allocation, so a refusal has nothing to undo and leaves the slot untouched.
int rewardgallery_create(UiScreen** slot, FrontEndProcess* p, uint32_t player, uint32_t category, int career,
                         uint32_t* err) {
  if (err) *err = 0;
  if (!fe_screen_slot_check(slot, p, err)) return 0;
  FeInputRouting* routing = lodgeu::routing_of(p);
  GameDataService* data = lodgeu::data_of(p);
  if (!p->ctx->counter_links[1] || !routing || !data || !reward_category(category) || player > 1)
    return fail(err, 22);
  ProfileState* profile = nullptr;
  int32_t rider = -1;
  int ge = 0;
  if (!game_data_get_profile(data, &profile, &ge) || !profile) return fail(err, ge ? (uint32_t)ge : 22u);
  if (!game_data_get_player_character(data, player, &rider, &ge)) return fail(err, ge ? (uint32_t)ge : 22u);
  if (rider < 0 || rider > 9) return fail(err, 22);
  // The table must fit the icon set, which is sized for REWARD_ICONS_MAX items.
  if (profile->rewards.tables[category].count > REWARD_ICONS_MAX) return fail(err, 132);
  // Stays -1 outside a career, which switches buying off throughout the gallery.
  int32_t level = -1;
  if (career) {
    int32_t location = 0;
    if (!game_data_get_local_career_value(data, player, &location, &ge)) return fail(err, ge ? (uint32_t)ge : 5u);
    level = rewardgallery_level(location);
  }
  // Zeroed memory is relied on: the phases, the error, the popup and poster pointers and
  // input_started all have to begin at 0.
  RewardGalleryScreen* g = static_cast<RewardGalleryScreen*>(calloc(1, sizeof *g));
  if (!g) return fail(err, 12);
  fe_screen_setup(&g->base, p, SCREEN_REWARDGALLERY, &kTable, 0);
  reward_icons_init(&g->icons);
  g->base.player = (uint8_t)player;
  g->base.destroy = rewardgallery_destroy_callback;
  g->base.pad_mask = routing->pad_masks[player];
  g->owner = slot;
  g->process = p;
  g->profile = profile;
  g->rider = rider;
  g->level = level;
  g->category = category;
  // Cash is a copy taken at creation; afterwards only purchase changes it.
  g->cash = profile->careers[player][rider].money;
  *slot = &g->base;
  return 1;
}

UiScreen* rewardgallery_as_screen(UiScreen* const* slot) {
  return slot && *slot && (*slot)->identity == SCREEN_REWARDGALLERY ? *slot : nullptr;
}

// Frees the gallery and what it owns, children before the screen itself. A child that can't be
// freed yet stops it before the gallery is freed, so the caller can try again.
int rewardgallery_destroy(UiScreen** slot, uint32_t* err) {
  if (err) *err = 0;
  RewardGalleryScreen* g = slot ? gallery_of(*slot) : nullptr;
  if (!g) return fail(err, 22);
  UiScreen* self = &g->base;
  // A screen still linked or on the stack is in use by the manager and is refused with 16.
  if (self->linked || self->in_stack) return fail(err, 16);
  UiScreen** movie = g->process ? &g->process->screens[FE_SCREEN_MOVIE] : nullptr;
  // The movie slot is shared by the process, so the movie is freed only if this gallery is its
  // parent.
  if (movie && *movie && (*movie)->parent == self) {
    uint32_t e = 0;
    if ((*movie)->linked || !movie_screen_free_step(movie, &e)) return fail(err, 16);
  }
  if (g->popup && !buy_popup_close(&g->popup, err)) return 0;
  if (g->poster && !rewardposter_destroy(&g->poster, err)) return 0;
  // A next screen that was created but never opened still belongs to the gallery and would leak if
  // not released here.
  if (g->next && g->back_phase <= 2 && !g->next->linked) {
    if (!ui_screen_release(g->next)) return fail(err, 16);
    g->next = nullptr;
  }
  uint32_t e = 0;
  if (!reward_icons_release(&g->icons, &e)) {
    // Code 16 stops the destruction for a later attempt; any other failure is passed to the
    // manager and the gallery is freed anyway.
    if (e == 16) return fail(err, 16);
    lodgeu::latch(self->manager, e);
  }
  ui_screen_detach(self);
  // The owner's slot and the caller's slot may be different variables, as they are in
  // rewardgallery_destroy_callback, so both are cleared to leave no pointer to the freed screen.
  if (g->owner && *g->owner == self) *g->owner = nullptr;
  if (*slot == self) *slot = nullptr;
  free(g);
  return 1;
}

// Lets the screen system destroy a gallery it knows only by its base. The anchor must be this
// process's hook block, otherwise nothing is done and 0 is returned.
int rewardgallery_destroy_callback(void* anchor, UiScreen* s) {
  RewardGalleryScreen* g = gallery_of(s);
  if (!g || !g->process || anchor != &g->process->screen_hooks) return 0;
  UiScreen* held = s;
  uint32_t e = 0;
  return rewardgallery_destroy(&held, &e);
}
