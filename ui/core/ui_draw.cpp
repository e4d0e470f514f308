// The UI draw pass, page drawing and the wide-screen placement tables.
#include "ui/core/ui_draw.h"

#include <string.h>

#include "enginehost/input/host_input_mailbox.h"
#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_state.h"
#include "gfx/draw/draw_view.h"
#include "gfx/draw/graphics_batcher.h"
#include "host/common/name_hash.h"
#include "host/float/x87.h"
#include "host/float/x87_expr.h"
#include "ui/core/ui_image.h"
#include "ui/core/ui_label.h"
#include "ui/core/ui_menu.h"
#include "ui/core/ui_page.h"
#include "ui/core/ui_shape.h"

namespace {

// Placement arithmetic goes through the x87 helpers, so a plain float expression put in its place
// may round differently.
float mul(float a, float b) { return x87_expr_mul(a, b); }
float add(float a, float b) { return x87_expr_add(a, b); }
float sub(float a, float b) { return x87_expr_sub(a, b); }
bool below(float a, float b) { return x87_compare_f32(a, b) == X87_LESS; }
// Both ends belong to the range.
bool within(float v, float lo, float hi) { return !below(v, lo) && !below(hi, v); }

enum : uint32_t {
  kBadgePage = 0xb626874u,   // the page element that marks a page with a corner badge
  kBadgeFirst = 0x6884d63u,
  kBadgeSecond = 0xd27e835u,
  kBadgeOwner = 0xa7f2263u,
  kBadgeImage = 0x7af8b5u,
  kHelpA = 0x3277174u,
  kHelpB = 0x3253174u,
  kHintLabels = 6925556u,
  kHintIcons = 102329075u,
  kHintOuter = 164327219u,
  kPauseHintA = 175743540u,
  kPauseHintB = 135836755u,
  kPdaGroup = 155074516u,
};

// How a row's shift follows the margin m.
enum : uint8_t {
  SHIFT_LINEAR = 0,  // factor x m
  SHIFT_LOCKS = 1,   // 0.72 m - min(m, 24)
  SHIFT_RANGE = 2,   // factor x m for identifiers 14178..15714 whose low byte is 0x62
};

// The looked-up form of a ShiftSource row, with both names already turned into identifiers.
struct ShiftRow {
  uint32_t page;
  uint32_t element;
  float factor;
  uint8_t kind;
};

// Negative factors move an element left and positive ones right: at m = 100 these give -86, +92
// and +72.
constexpr float kA = -0.86f, kG = 0.92f, kW = 0.72f;

struct Name {
  const char* name;  // null: the identifier is given
  uint32_t id;
};

struct ShiftSource {
  Name page;
  Name element;
  float factor;
  uint8_t kind;
};

// Quoted names go through name_hash; the other identifiers are the layouts' own. The shift
// table's rows, in the order they are looked up (the first match wins).
const ShiftSource kShiftSources[] = {
    {{"18options", 0}, {nullptr, 0x6ec}, kG, SHIFT_LINEAR},
    {{"18options", 0}, {"Menu", 0}, kG, SHIFT_LINEAR},
    {{"18options", 0}, {"horizontal dash", 0}, kG, SHIFT_LINEAR},
    {{"18options", 0}, {"vertical dash", 0}, kG, SHIFT_LINEAR},
    {{"18options", 0}, {nullptr, 0x91ba3d3}, kA, SHIFT_LINEAR},
    {{"146Bonusmat", 0}, {nullptr, 0x6ec}, kG, SHIFT_LINEAR},
    {{"146Bonusmat", 0}, {"Menu", 0}, kG, SHIFT_LINEAR},
    {{"146Bonusmat", 0}, {"horizontal dash", 0}, kG, SHIFT_LINEAR},
    {{"146Bonusmat", 0}, {"vertical dash", 0}, kG, SHIFT_LINEAR},
    {{"146Bonusmat", 0}, {nullptr, 0x91ba3d3}, kA, SHIFT_LINEAR},
    {{"femap_template", 0}, {"vertical dash", 0}, kW, SHIFT_LINEAR},
    {{"femap_template", 0}, {nullptr, 0x2a2a302}, kW, SHIFT_LINEAR},
    {{"femap_template", 0}, {"horizontal dash", 0}, kA, SHIFT_LINEAR},
    {{nullptr, 0x5380}, {"Locks", 0}, kW, SHIFT_LOCKS},
    {{nullptr, 0x5380}, {"ConfirmPopup", 0}, kW, SHIFT_LINEAR},
    {{nullptr, 0x5380}, {"SelectPeakGoal", 0}, kW, SHIFT_LINEAR},
    {{nullptr, 0x5380}, {"locktab1", 0}, kW, SHIFT_LINEAR},
    {{nullptr, 0x5380}, {"locktab2", 0}, kW, SHIFT_LINEAR},
    {{nullptr, 0x5380}, {nullptr, 0x7386894}, kW, SHIFT_LINEAR},
    {{nullptr, 0x5380}, {"SelectEvent", 0}, kW, SHIFT_LINEAR},
    {{nullptr, 0x5380}, {"SelectPeak", 0}, kW, SHIFT_LINEAR},
    {{nullptr, 0x5380}, {"fePEAKno back", 0}, kW, SHIFT_LINEAR},
    {{nullptr, 0x5380}, {"femaptab back", 0}, kW, SHIFT_LINEAR},
    {{nullptr, 0x5380}, {"Indicators", 0}, kW, SHIFT_LINEAR},
    {{nullptr, 0x5380}, {"title_title", 0}, kA, SHIFT_LINEAR},
    {{nullptr, 0x5380}, {"HelpText", 0}, kA, SHIFT_LINEAR},
    {{"31paus_freeride", 0}, {"Menu", 0}, -1.8f, SHIFT_LINEAR},
    {{"31paus_freeride", 0}, {nullptr, 0x64e4980}, -1.8f, SHIFT_LINEAR},
    {{"31paus_freeride", 0}, {nullptr, 0x3253174}, -0.8f, SHIFT_LINEAR},
    {{"31paus_freeride", 0}, {"buttons", 0}, kG, SHIFT_LINEAR},
    {{"37beoptions", 0}, {nullptr, 0x39}, -0.52f, SHIFT_LINEAR},
    {{"37beoptions", 0}, {nullptr, 0x73a63d}, kA, SHIFT_LINEAR},
    {{"37beoptions", 0}, {nullptr, 0x3253174}, -0.8f, SHIFT_LINEAR},
    {{"37beoptions", 0}, {nullptr, 0x68996e3}, 0.52f, SHIFT_LINEAR},
    {{"37beoptions", 0}, {"pdabuttons", 0}, kG, SHIFT_LINEAR},
    {{nullptr, 0x8065fde}, {nullptr, 0}, kA, SHIFT_LINEAR},
    {{nullptr, 0x8065fde}, {nullptr, 0x4a4bda3}, kA, SHIFT_LINEAR},
    {{nullptr, 0x8065fde}, {"3 help multi", 0}, kA, SHIFT_LINEAR},
    {{nullptr, 0x8065fde}, {nullptr, 0x4f567fb}, kA, SHIFT_LINEAR},
    {{nullptr, 0x8065fde}, {"horizontal dash", 0}, kA, SHIFT_LINEAR},
    {{nullptr, 0x8065fde}, {nullptr, 0x7bde3c2}, kA, SHIFT_LINEAR},
    {{nullptr, 0x8065fde}, {nullptr, 0x9b8aac5}, kA, SHIFT_LINEAR},
    {{nullptr, 0x8065fde}, {nullptr, 0xa52d295}, kA, SHIFT_LINEAR},
    {{nullptr, 0x8065fde}, {nullptr, 0x6ec}, 0.39f, SHIFT_LINEAR},
    {{nullptr, 0x8065fde}, {"Menu", 0}, 0.39f, SHIFT_LINEAR},
    {{nullptr, 0x8065fde}, {"vertical dash", 0}, 0.39f, SHIFT_LINEAR},
    {{"154rider_details", 0}, {nullptr, 0x6ec}, kG, SHIFT_LINEAR},
    {{"154rider_details", 0}, {"Menu", 0}, kG, SHIFT_LINEAR},
    {{"154rider_details", 0}, {"horizontal dash", 0}, kG, SHIFT_LINEAR},
    {{"154rider_details", 0}, {nullptr, 0xaba3a9f}, kG, SHIFT_LINEAR},
    {{"154rider_details", 0}, {"rider name", 0}, kG, SHIFT_LINEAR},
    {{"154rider_details", 0}, {nullptr, 0xd27e835}, kG, SHIFT_LINEAR},
    {{"154rider_details", 0}, {"vertical dash", 0}, kG, SHIFT_LINEAR},
    {{"154rider_details", 0}, {"title", 0}, kA, SHIFT_LINEAR},
    {{"09set_char", 0}, {nullptr, 0x6ec}, kG, SHIFT_LINEAR},
    {{"09set_char", 0}, {"Menu", 0}, kG, SHIFT_LINEAR},
    {{"09set_char", 0}, {"horizontal dash", 0}, kG, SHIFT_LINEAR},
    {{"09set_char", 0}, {nullptr, 0xaba3a9f}, kG, SHIFT_LINEAR},
    {{"09set_char", 0}, {"rider name", 0}, kG, SHIFT_LINEAR},
    {{"09set_char", 0}, {nullptr, 0xd27e835}, kG, SHIFT_LINEAR},
    {{"09set_char", 0}, {"vertical dash", 0}, kG, SHIFT_LINEAR},
    {{"09set_char", 0}, {"title", 0}, kA, SHIFT_LINEAR},
    {{nullptr, 0xc23e1a2}, {"titlesel_character", 0}, kA, SHIFT_LINEAR},
    {{nullptr, 0xc23e1a2}, {"horizontal dash", 0}, kA, SHIFT_LINEAR},
    {{nullptr, 0xc23e1a2}, {"vertical dash", 0}, kA, SHIFT_LINEAR},
    {{nullptr, 0xc23e1a2}, {"titlesel_character_multi", 0}, kA, SHIFT_LINEAR},
    {{nullptr, 0xc23e1a2}, {"Menu", 0}, 0.78f, SHIFT_LINEAR},
    {{nullptr, 0xc23e1a2}, {nullptr, 0xcfa1f3}, 0.78f, SHIFT_LINEAR},
    {{nullptr, 0xc23e1a2}, {nullptr, 0x61a3f05}, 0.78f, SHIFT_LINEAR},
    {{nullptr, 0xc23e1a2}, {nullptr, 0x648bf23}, 0.78f, SHIFT_LINEAR},
    {{nullptr, 0xc23e1a2}, {nullptr, 0x674fb82}, 0.78f, SHIFT_LINEAR},
    {{nullptr, 0xc23e1a2}, {"overall", 0}, 0.78f, SHIFT_LINEAR},
    {{nullptr, 0xc23e1a2}, {"arrowright", 0}, 0.78f, SHIFT_LINEAR},
    {{nullptr, 0xc23e1a2}, {nullptr, 0x870ff82}, 0.78f, SHIFT_LINEAR},
    {{nullptr, 0xc23e1a2}, {"attributes", 0}, 0.78f, SHIFT_LINEAR},
    {{nullptr, 0xc23e1a2}, {"arrowleft", 0}, 0.78f, SHIFT_LINEAR},
    {{nullptr, 0xc23e1a2}, {nullptr, 0}, 0.78f, SHIFT_RANGE},
    {{"PDATemplate", 0}, {nullptr, 0x8fd646e}, kG, SHIFT_LINEAR},
};
// Taken from the array itself, so a new row needs no count changed. Its place still matters, since
// an earlier match hides it.
constexpr uint32_t kShiftRows = sizeof kShiftSources / sizeof kShiftSources[0];

// A name wins over the id beside it, which is why named rows carry 0 there.
uint32_t resolve(const Name& n) { return n.name ? name_hash(n.name) : n.id; }

struct ShiftTable {
  ShiftRow rows[kShiftRows];
  ShiftTable() {
    for (uint32_t i = 0; i < kShiftRows; ++i) {
      const ShiftSource& s = kShiftSources[i];
      rows[i] = ShiftRow{resolve(s.page), resolve(s.element), s.factor, s.kind};
    }
  }
};

const ShiftTable& shift_table() {
  // Built on the first call and kept, so the names are hashed once rather than for every lookup
  // during drawing.
  static const ShiftTable table;
  return table;
}

uint32_t hash_of(const char* name) { return name_hash(name); }

struct Names {
  uint32_t pause, beoptions, buttons, pdabuttons, pda, options, set_char, main_menu, menu;
  Names()
      : pause(hash_of("31paus_freeride")),
        beoptions(hash_of("37beoptions")),
        buttons(hash_of("buttons")),
        pdabuttons(hash_of("pdabuttons")),
        pda(hash_of("PDATemplate")),
        options(hash_of("18options")),
        set_char(hash_of("09set_char")),
        main_menu(hash_of("07main_men")),
        menu(hash_of("Menu")) {}
};
const Names& names() {
  static const Names n;
  return n;
}

// The node's kind is stored 16 lower than the numbers used here: asking for 19 matches a stored 3,
// and 24 a stored 8. An element without a node matches nothing.
bool is_kind(const UiElement* e, uint32_t kind) { return e && e->node && e->node->kind + 16 == kind; }

bool visible(const UiElement* e) { return e && (e->flags & UI_ELEMENT_VISIBLE); }

bool failed(const DrawContext* d) { return draw_context_failed(d); }

int draw_one(UiElement* e, DrawContext* d, void* target, float x, float y) {
  // An element that has no draw method counts as drawn.
  if (!e->klass || !e->klass->draw) return 1;
  return e->klass->draw(e, d, target, x, y);
}

// The corner badge of a page: the image drawn in the corner that the margin uncovers.
UiElement* corner_badge(UiPage* page) {
  // The marker element must exist on the page, or the badge images below are ordinary images.
  if (!page || !ui_page_find_element(&page->table, kBadgePage)) return nullptr;
  UiElement* b = ui_page_find_element(&page->table, kBadgeFirst);
  // The second identifier is tried only when the first is absent from the page. A first one that
  // is present but hidden ends the search without a badge.
  if (!b) b = ui_page_find_element(&page->table, kBadgeSecond);
  if (!b || !visible(b) || !ui_is_image(b) || !b->owner) return nullptr;
  // Sizes above zero are needed because draw_badge divides by them. Written as negated tests, the
  // conditions also refuse NaN.
  if (!(b->position[1] <= -40.0f) || !(b->size[0] > 0.0f) || !(b->size[1] > 0.0f)) return nullptr;
  if (b->owner != &page->root && b->owner->identifier != kBadgeOwner) return nullptr;
  const UiImage* im = (const UiImage*)b;
  if (!im->record || im->record->name_hash != kBadgeImage) return nullptr;
  return b;
}

int draw_badge(UiElement* b, DrawContext* d, void* target, float x, float y, float m) {
  const float sx = b->scale[0], sy = b->scale[1];
  // Scales the image to 54 x 48 units whatever its own size: a width of 108 gives a scale of 0.5.
  b->scale[0] = x87_expr_div(54.0f, b->size[0]);
  b->scale[1] = x87_expr_div(48.0f, b->size[1]);
  // The badge's own position is taken off, so its layout place does not count. With x = 0, y = 0
  // and m = 100 the target point is -86 + 22 = -64 across and 13 down.
  const float bx = sub(add(add(x, mul(-0.86f, m)), 22.0f), b->position[0]);
  const float by = sub(add(y, 13.0f), b->position[1]);
  int ok = draw_one(b, d, target, bx, by);
  // The scale is put back whether or not the draw succeeded, since the element lives on into the
  // next frame.
  b->scale[0] = sx;
  b->scale[1] = sy;
  return ok;
}

// An element's place within 2 of one of four rows.
int row_of(float v, const float rows[4]) {
  // With rows 10, 25, 40 and 55, a value from 23 to 27 gives row 1, while 28 gives -1. The rows
  // used here lie 15 apart, so their ranges cannot overlap.
  for (int i = 0; i < 4; ++i)
    if (within(v, sub(rows[i], 2.0f), add(rows[i], 2.0f))) return i;
  return -1;
}

struct Saved {
  UiElement* e;
  float position[3];
  float scale[3];
};

// Remembers the placement of elements that are moved for one draw. Room for 24 is enough for one
// page: at most four hint pairs make 8 entries, and eight menu rows with their bar make 9.
struct SaveList {
  Saved items[24];
  uint32_t count = 0;
  bool save(UiElement* e) {
    // A full list saves nothing, so the caller must leave that element unmoved; restore could not
    // bring it back.
    if (count >= 24) return false;
    Saved& s = items[count++];
    s.e = e;
    memcpy(s.position, e->position, sizeof s.position);
    memcpy(s.scale, e->scale, sizeof s.scale);
    return true;
  }
  void restore() {
    // Goes backwards, so an element saved twice ends with the values of its first save.
    while (count) {
      Saved& s = items[--count];
      memcpy(s.e->position, s.position, sizeof s.position);
      memcpy(s.e->scale, s.scale, sizeof s.scale);
    }
  }
};

// A hint group placed where the hint rows are: itself or its "buttons" parent at y 370,
// x 427..430. The x that decides is returned.
bool hint_place(UiElement* g, float* x) {
  UiElement* at = g;
  UiElement* parent = g->group;
  if (parent && visible(parent) && (parent->identifier == names().buttons || parent->identifier == kHintOuter))
    at = parent;
  if (at->position[1] != 370.0f || !within(at->position[0], 427.0f, 430.0f)) return false;
  *x = at->position[0];
  return true;
}

// The button hints of a page on current output: icon and label rows paired from the top
// and laid out from the right.
void place_button_hints(UiPage* page, DrawContext* d, SaveList* saved) {
  const Names& n = names();
  // The hints of these two layouts are placed by ui_group_draw instead.
  if (page->layout == n.pause || page->layout == n.beoptions) return;
  uint32_t w = 0, h = 0;
  // No margin is tested here: 4:3 output gets this placement too, as long as drawing goes to the
  // main colour view.
  if (!ui_output_size(d, &w, &h)) return;
  UiElement* icons = ui_page_find_element(&page->table, kHintIcons);
  UiElement* labels = ui_page_find_element(&page->table, kHintLabels);
  if (!visible(icons) || !visible(labels) || icons->klass != ui_group_class() || labels->klass != ui_group_class())
    return;
  float icon_x = 0, label_x = 0;
  if (!hint_place(icons, &icon_x) || !hint_place(labels, &label_x)) return;
  static const float icon_rows[4] = {10, 25, 40, 55};
  static const float label_rows[4] = {15, 30, 45, 60};
  UiElement* by_icon[4] = {};
  UiElement* by_label[4] = {};
  for (UiElement* c = icons->first_child; c; c = c->next) {
    if (!visible(c)) continue;
    int r = ui_is_image(c) && c->size[0] == 20.0f && c->size[1] == 20.0f ? row_of(c->position[1], icon_rows) : -1;
    // One visible child that is not a 20 x 20 image on a known row gives up the whole placement.
    // Nothing has been moved yet, so the page keeps its layout.
    if (r < 0) return;
    by_icon[r] = c;
  }
  for (UiElement* c = labels->first_child; c; c = c->next) {
    // Unlike the icons, children that do not fit are just passed over here. When two labels share
    // a row, the later one is used.
    if (!visible(c) || !ui_is_label(c)) continue;
    int r = row_of(c->position[1], label_rows);
    if (r >= 0) by_label[r] = c;
  }
  UiElement* pair_icon[4];
  UiElement* pair_label[4];
  uint32_t pairs = 0;
  for (int r = 0; r < 4; ++r) {
    // A row needs both its icon and its label; a half-filled row keeps its layout place, and the
    // pairs close up over it.
    if (!by_icon[r] || !by_label[r]) continue;
    pair_icon[pairs] = by_icon[r];
    pair_label[pairs] = by_label[r];
    ++pairs;
  }
  // A child's position is relative to its group, so the group's x is taken off the screen x worked
  // out below.
  const float b = icons->position[0] == 430.0f ? 430.0f : 427.0f;
  for (uint32_t k = 0; k < pairs; ++k) {
    // u counts from the bottom pair. With three pairs the top one has u = 2, which gives x0 = 448
    // + 37.33 = 485.33 and y0 = 36 - 40 = -4; the bottom one gets 448 and 36. A single pair sits
    // at y 26.
    const uint32_t u = pairs - 1 - k;
    const float x0 = add(448.0f, mul(18.666666f, x87_u32_to_f32(u)));
    const float y0 = pairs == 1 ? 26.0f : sub(36.0f, mul(20.0f, x87_u32_to_f32(u)));
    UiElement* icon = pair_icon[k];
    UiElement* label = pair_label[k];
    // Both halves must be saved before either is moved.
    if (!saved->save(icon) || !saved->save(label)) return;
    icon->position[0] = sub(x0, b);
    icon->position[1] = y0;
    icon->scale[0] = mul(icon->scale[0], 1.1f);
    icon->scale[1] = mul(icon->scale[1], 1.1f);
    label->position[0] = sub(add(x0, 27.0f), 430.0f);
    label->position[1] = add(y0, 4.0f);
    float rect[4];
    // The measured text width is preferred; the element's size stands in when no bounds can be
    // had.
    float width = label->size[0];
    if (ui_label_bounds((UiLabel*)label, rect)) width = sub(rect[2], rect[0]);
    // The label has to end by x 620. At x0 = 448 that leaves 145 units, so a text 290 wide gets
    // half its x scale. Shorter texts are not stretched.
    const float room = sub(sub(620.0f, x0), 27.0f);
    if (x87_compare_f32(width, room) == X87_GREATER)
      label->scale[0] = mul(label->scale[0], x87_expr_div(room, width));
  }
}

bool menu_row_layout(uint32_t layout) {
  const Names& n = names();
  return layout == n.options || layout == n.set_char || layout == n.main_menu;
}

// The row rule of menus on wide output: a row k moves down by k f0 m and grows slightly.
void apply_row_rule(UiElement* e, uint32_t layout, uint32_t row, float m) {
  const bool main_menu = layout == names().main_menu;
  const float f0 = main_menu ? 0.09f : 0.06f;
  // On "07main_men" at m = 100, row 3 moves down by 0.09 x 100 x 3 = 27, grows by 1.065 and goes
  // 6.4 to the right. On other layouts the same row moves down by 18 and keeps its x.
  e->position[1] = add(e->position[1], mul(mul(f0, m), x87_u32_to_f32(row)));
  const float grow = add(1.0f, mul(0.00065f, m));
  e->scale[0] = mul(e->scale[0], grow);
  e->scale[1] = mul(e->scale[1], grow);
  if (main_menu) e->position[0] = add(e->position[0], mul(0.064f, m));
}

void place_menu_rows(UiPage* page, float m, SaveList* saved) {
  // Every test up to the item count runs before the first change, so a page that does not fit the
  // pattern is left wholly as laid out.
  if (!(m > 0.0f) || !menu_row_layout(page->layout)) return;
  UiElement* menu = ui_page_find_element(&page->table, names().menu);
  UiElement* bar = ui_page_find_element(&page->table, 1772);
  if (!is_kind(menu, 19) || !is_kind(bar, 24)) return;
  uint32_t items = 0;
  // Hidden children are counted too, and a single child that is not a label stops the rule for the
  // page.
  for (UiElement* c = menu->first_child; c; c = c->next) {
    if (!ui_is_label(c)) return;
    ++items;
  }
  if (items < 1 || items > 8) return;
  uint32_t k = 0;
  for (UiElement* c = menu->first_child; c; c = c->next, ++k) {
    if (!saved->save(c)) return;
    apply_row_rule(c, page->layout, k, m);
  }
  // The highlight follows the current item's row down and grows with it.
  const UiMenu* mn = ui_is_menu(menu) ? (const UiMenu*)menu : nullptr;
  // The cursor is compared with top before the subtraction, which would otherwise wrap to a huge
  // row. On these returns the labels stay moved and only the bar keeps its place.
  if (!mn || mn->cursor < mn->top || (uint32_t)(mn->cursor - mn->top) >= items || !saved->save(bar)) return;
  const bool main_menu = page->layout == names().main_menu;
  const float f0m = mul(main_menu ? 0.09f : 0.06f, m);
  const float row = x87_u32_to_f32((uint32_t)(mn->cursor - mn->top));
  // Taking 0.36 off the row makes room for the bar's growth. At m = 100 on "07main_men" f0m is 9,
  // so row 0 lifts the bar by 3.24 and row 2 lowers it by 14.76.
  bar->position[1] = add(bar->position[1], mul(sub(row, 0.36f), f0m));
  // With the same numbers the height grows by 1 + 9 / 25 = 1.36; on the other layouts it is 1 + 6
  // / 20 = 1.3.
  bar->scale[1] = mul(bar->scale[1], add(x87_expr_div(f0m, main_menu ? 25.0f : 20.0f), 1.0f));
  const UiShape* shape = ui_is_shape(bar) ? (const UiShape*)bar : nullptr;
  if (main_menu && shape && shape->vertex_count == 4 && shape->positions) {
    const float before = bar->scale[0];
    bar->scale[0] = mul(before, add(1.0f, mul(0.0015f, m)));
    // Takes the added scale times the first vertex's x off the position, so position + scale x
    // vertex stays the same and that edge holds still while the bar widens.
    bar->position[0] = sub(bar->position[0], mul(sub(bar->scale[0], before), shape->positions[0]));
  }
}

}  // namespace

int ui_output_size(const DrawContext* d, uint32_t* width, uint32_t* height) {
  const GraphicsBatcher* b = d ? d->batcher : nullptr;
  // Succeeds only while the batcher's colour target is the main colour view. For any other target
  // the margin becomes 0 and the wide-screen moves are off. On 0 the outputs are not written.
  if (!b || !d->main_colour_view || b->colour_target != (uint64_t)(uintptr_t)d->main_colour_view) return 0;
  if (!b->output_width || !b->output_height) return 0;
  if (width) *width = b->output_width;
  if (height) *height = b->output_height;
  return 1;
}

float ui_widescreen_margin_uncapped(uint32_t w, uint32_t h) {
  // Compared in 64-bit integers, so exact 4:3 sizes give exactly 0 and large sizes cannot
  // overflow.
  if (!w || !h || 3ull * w == 4ull * h) return 0.0f;
  // The ratio is formed in double and kept as a float.
  const float r = (float)((4.0 * (double)h) / (3.0 * (double)w));
  // Sizes so close to 4:3 that the ratio rounds to 1 count as 4:3 as well.
  if (r == 1.0f) return 0.0f;
  // The margin is what each side gains in units of a 640-wide screen. For 1920 x 1080, r is 0.75
  // and the result about 106.67. Output narrower than 4:3 gives a negative value: 1280 x 1024
  // gives about -20.
  return mul(sub(x87_expr_div(1.0f, r), 1.0f), 320.0f);
}

float ui_widescreen_margin_current(const DrawContext* d) {
  uint32_t w = 0, h = 0;
  if (!ui_output_size(d, &w, &h)) return 0.0f;
  return ui_widescreen_margin_uncapped(w, h);
}

float ui_widescreen_margin(const DrawContext* d) {
  const float m = ui_widescreen_margin_current(d);
  // Narrow output is treated like 4:3 here, so callers can take a positive margin as the sign of
  // wide output.
  if (!(m > 0.0f)) return 0.0f;
  // 1920 x 1080 stays just below the cap with 106.67, while 2560 x 1080 comes down from about
  // 248.9 to 108.
  return m > 108.0f ? 108.0f : m;
}

float ui_widescreen_shift(uint32_t layout, uint32_t element, float m) {
  const ShiftTable& t = shift_table();
  for (uint32_t i = 0; i < kShiftRows; ++i) {
    const ShiftRow& r = t.rows[i];
    if (r.page != layout) continue;
    switch (r.kind) {
      case SHIFT_LINEAR:
        if (r.element == element) return mul(r.factor, m);
        break;
      case SHIFT_LOCKS:
        // The part taken off stops growing at 24: m = 100 gives 72 - 24 = 48 to the right, but m =
        // 20 gives 14.4 - 20 = -5.6, a move to the left.
        if (r.element == element) return sub(mul(r.factor, m), m < 24.0f ? m : 24.0f);
        break;
      case SHIFT_RANGE:
        // The row's own element is not looked at. The test passes seven identifiers, 0x3762,
        // 0x3862 and so on up to 0x3D62.
        if (element >= 14178 && element <= 15714 && (element & 0xFFu) == 0x62) return mul(r.factor, m);
        break;
      default: break;
    }
  }
  // Zero also stands for "no row found"; the page and group draws then try their own position
  // rules.
  return 0.0f;
}

int ui_element_input(UiElement* e, UiInputContext* input, int* handled, uint32_t* err) {
  if (!e || !e->klass) {
    if (err) *err = 22;
    return 0;
  }
  if (handled) *handled = 0;
  // An element that takes no input succeeds with handled left at 0, so the caller can offer the
  // input elsewhere.
  if (!e->klass->input) return 1;
  return e->klass->input(e, input, handled, err);
}

int ui_page_draw(UiPage* page, DrawContext* d, void* target, float ox, float oy) {
  if (!page || !d) return 0;
  const float m = ui_widescreen_margin(d);
  UiElement* badge = m > 0.0f ? corner_badge(page) : nullptr;
  // The badge takes up the corner, so the label beside it gives up 40 units of its move. This
  // holds too when the badge sits inside a group and ui_group_draw draws it.
  const float c = badge ? 40.0f : 0.0f;
  const bool badge_page = m > 0.0f && ui_page_find_element(&page->table, kBadgePage) != nullptr;
  for (UiElement* e = page->root.first_child; e; e = e->next) {
    if (!visible(e)) continue;
    const float x = add(page->root.position[0], ox);
    const float y = add(page->root.position[1], oy);
    if (!(m > 0.0f)) {
      // Without a margin nothing is looked up or moved, so 4:3 output keeps the plain layout.
      draw_one(e, d, target, x, y);
    } else if (e == badge) {
      draw_badge(e, d, target, x, y, m);
    } else {
      float h = ui_widescreen_shift(page->layout, e->identifier, m);
      // This rule replaces a shift from the table instead of adding to it. At m = 100 the label
      // moves by -86, or by -46 when the badge is drawn.
      if (badge_page && ui_is_label(e) && within(e->position[0], 65.0f, 68.0f) && within(e->position[1], 42.0f, 43.0f))
        h = add(mul(-0.86f, m), c);
      // Applies only when nothing above gave a shift: at m = 100 the two help elements move by
      // -0.86 x 0.76 x 100 = -65.36.
      if (h == 0.0f && (e->identifier == kHelpA || e->identifier == kHelpB) && within(e->position[0], 45.0f, 50.0f) &&
          e->position[1] == 400.0f)
        h = mul(mul(-0.86f, m), 0.76f);
      draw_one(e, d, target, add(x, h), y);
    }
    // The results of the draw calls are not used; the context's latched failure ends the page
    // after the element that caused it.
    if (failed(d)) return 0;
  }
  return 1;
}

// The group draw's wide-screen rows (the first match of a child wins):
// - a child listed in the shift table for the page moves by its shift;
// - the corner badge of the page inside the groups 0xb626874 and 0xa7f2263 is drawn as the
//   page draw draws it;
// - off the pause and options hint layouts, a hint group (6925556, 102329075, 164327219 or
//   "buttons") at x 420..435, y 370 moves 0.92 m right;
// - on "PDATemplate" the group 155074516 moves M + 15 right (M uncapped);
// - on "31paus_freeride" and "37beoptions", the k-th drawn child of a hint group (6925556,
//   102329075, 175743540, 135836755) inside "buttons" or "pdabuttons" is placed at
//   x = 44 - 18.666666 k (+27 for 175743540 and 6925556), y = 18 + 20 k (+4 for the same
//   two), the children of 135836755 and 102329075 scaled by 1.2222222.
// Left out, as the layouts leave them open: the widenings of a child's x scale by
// (1 + shift / w) for the fixed widths 296, 436, 325, 456, 522, 241, 256 and 314, and the
// shifts by 0.44 m, whose layouts and elements are not given.
int ui_group_draw(UiElement* g, void* context, void* target, float x, float y) {
  DrawContext* d = (DrawContext*)context;
  // Children are placed relative to the group, so moving a group moves all it holds.
  const float gx = add(x, g->position[0]);
  const float gy = add(y, g->position[1]);
  const float m = ui_widescreen_margin(d);
  UiPage* page = g->page;
  const Names& n = names();
  const bool pause_layout = page && (page->layout == n.pause || page->layout == n.beoptions);
  const bool hint_children = m > 0.0f && pause_layout && g->group &&
                             (g->group->identifier == n.buttons || g->group->identifier == n.pdabuttons) &&
                             (g->identifier == kHintLabels || g->identifier == kHintIcons ||
                              g->identifier == kPauseHintA || g->identifier == kPauseHintB);
  // Looked up only in the two groups that may hold the badge, which spares every other group the
  // search.
  UiElement* badge = m > 0.0f && page && (g->identifier == kBadgePage || g->identifier == kBadgeOwner)
                         ? corner_badge(page)
                         : nullptr;
  // Counts drawn children, since the skip below passes the increment: a hidden hint leaves no gap
  // in the rows.
  uint32_t k = 0;
  for (UiElement* c = g->first_child; c; c = c->next) {
    if (!visible(c) || !c->klass || !c->klass->draw) continue;
    if (!(m > 0.0f) || !page) {
      c->klass->draw(c, d, target, gx, gy);
    } else if (c == badge) {
      draw_badge(c, d, target, gx, gy, m);
    } else if (hint_children) {
      const bool extra = g->identifier == kPauseHintA || g->identifier == kHintLabels;
      const float kk = x87_u32_to_f32(k);
      // Placement is changed in the element itself and put back right after its draw; otherwise
      // the scale would grow again with every frame.
      float saved_p[3], saved_s[3];
      memcpy(saved_p, c->position, sizeof saved_p);
      memcpy(saved_s, c->scale, sizeof saved_s);
      // For k = 2 an icon lands at x 6.67, y 58 and its label at x 33.67, y 62.
      c->position[0] = add(sub(44.0f, mul(18.666666f, kk)), extra ? 27.0f : 0.0f);
      c->position[1] = add(add(18.0f, mul(20.0f, kk)), extra ? 4.0f : 0.0f);
      if (g->identifier == kPauseHintB || g->identifier == kHintIcons) {
        c->scale[0] = mul(c->scale[0], 1.2222222f);
        c->scale[1] = mul(c->scale[1], 1.2222222f);
      }
      c->klass->draw(c, d, target, gx, gy);
      memcpy(c->position, saved_p, sizeof saved_p);
      memcpy(c->scale, saved_s, sizeof saved_s);
    } else {
      float h = ui_widescreen_shift(page->layout, c->identifier, m);
      // The position test is exact in y and applies only when the table gave nothing, so a listed
      // child is not moved twice.
      if (h == 0.0f && !pause_layout && c->position[1] == 370.0f && within(c->position[0], 420.0f, 435.0f) &&
          (c->identifier == kHintLabels || c->identifier == kHintIcons || c->identifier == kHintOuter ||
           c->identifier == n.buttons))
        h = mul(0.92f, m);
      // This group follows the true screen edge, not the capped margin: on 2560 x 1080 it moves by
      // about 248.9 + 15 = 263.9, where the other rules stop at m = 108.
      if (h == 0.0f && page->layout == n.pda && c->identifier == kPdaGroup)
        h = add(ui_widescreen_margin_current(d), 15.0f);
      c->klass->draw(c, d, target, add(gx, h), gy);
    }
    ++k;
    if (failed(d)) return 0;
  }
  return 1;
}

int ui_element_bounds_widescreen(UiElement* e, uint32_t row, DrawContext* d, float rect[4]) {
  if (!ui_is_label(e) || !rect) return 0;
  const float m = ui_widescreen_margin(d);
  const uint32_t layout = e->page ? e->page->layout : 0;
  float position[3], scale[3];
  memcpy(position, e->position, sizeof position);
  memcpy(scale, e->scale, sizeof scale);
  // Applies the row rule for the time of the measurement, so the rectangle matches the row as
  // place_menu_rows has it drawn. Without a margin the rule changes nothing.
  apply_row_rule(e, layout, row, m);
  int ok = ui_label_bounds((UiLabel*)e, rect);
  memcpy(e->position, position, sizeof position);
  memcpy(e->scale, scale, sizeof scale);
  if (ok && m > 0.0f) {
    // The shift is that of the group holding the label, because the draw moves the whole group and
    // its rows with it. Only the x edges change.
    const float h = ui_widescreen_shift(layout, e->group ? e->group->identifier : 0, m);
    rect[0] = add(rect[0], h);
    rect[2] = add(rect[2], h);
  }
  return ok;
}

void ui_default_draw(UiScreen* screen, void* context, void* target) {
  DrawContext* d = (DrawContext*)context;
  if (!screen || !d) return;
  for (UiPage* p = screen->pages_first; p; p = p->next) {
    if (!visible(&p->root)) continue;
    // A fresh list for each page: the two placements move elements in place, the draw reads them,
    // and restore returns them to the layout.
    SaveList saved;
    place_button_hints(p, d, &saved);
    place_menu_rows(p, ui_widescreen_margin(d), &saved);
    ui_page_draw(p, d, target, 0.0f, 0.0f);
    // Comes before the failure check, so a failed draw does not leave elements displaced for the
    // next frame.
    saved.restore();
    if (failed(d)) return;
  }
}

int ui_manager_draw(UiManager* manager, DrawContext* d, void* target, MatrixStack* matrices) {
  // The state stack is checked before anything is pushed, so a refusal here needs no undoing.
  if (!manager || !d || !d->renderer || !matrices || !draw_context_state_can_push(d)) return 0;
  GameRenderer* r = d->renderer;
  const bool wide = ui_widescreen_margin_current(d) != 0.0f;
  BatcherViewport saved = {};
  // Taken before the viewport is replaced below; the call after the view pop puts it back in the
  // batcher.
  if (wide && d->batcher) saved = d->batcher->viewport;
  if (!d->view || d->view >= &r->views[VIEW_STACK_DEPTH - 1]) return 0;
  // One push of render state, view and matrix; a full stack refuses it whole.
  if (draw_view_push(d, matrices) != 0) return 0;
  const RenderStateBlock* block = d->state_block ? d->state_block : (r->settings ? &r->settings->state : nullptr);
  // Starts the UI from the default render state, so settings left by earlier drawing do not reach
  // it. The context's own block goes before the renderer's.
  if (block) *d->state = block->defaults;
  int result = 0;
  bool viewport_set = true;
  // A failed viewport skips the drawing but not the pops below, which must match the push on every
  // path.
  if (wide && !draw_view_set_viewport(d, 0.0f, 0.0f, 640.0f, 480.0f, 0)) {
    draw_matrix_reset(d, matrices);
    viewport_set = false;
  }
  if (viewport_set) {
    // Gives the UI its 640 x 480 coordinate space whatever the output size.
    draw_view_set_ortho(d, 0.0f, 0.0f, 640.0f, 480.0f, -1.0f, 1.0f, 0, 1);
    draw_matrix_reset(d, matrices);
    // Replaces bits 2 to 20 of the blend word and keeps the two lowest and the upper eleven.
    d->state->blend = (d->state->blend & 0xFFE00003u) | 0x00120A14u;
    d->state->state |= 3u;
    bool drawn = !failed(d);
    // The main stack is drawn first and the side list after it, so side screens come out on top.
    for (int list = 0; list < 2 && drawn; ++list) {
      for (UiScreen* s = list == 0 ? manager->stack_first : manager->side_first; s && drawn; s = s->next) {
        if (!(s->flags & UI_SCREEN_DRAWN)) continue;
        // A screen marked as drawn must have a draw handler; without one the pass stops and
        // reports 0. Screens not marked are passed over before this test.
        if (!s->handlers || !s->handlers->draw) {
          drawn = false;
          break;
        }
        s->handlers->draw(s, d, target);
        if (failed(d)) drawn = false;
      }
    }
    result = drawn ? 1 : 0;
  }
  // From here on everything pushed is undone, also after a failure, so the caller gets its view,
  // viewport, matrix and state back.
  draw_view_pop(d);
  if (wide && d->batcher) graphics_batcher_set_viewport(d->batcher, saved.x, saved.y, saved.width, saved.height,
                                                        saved.depth_min, saved.depth_max);
  const int popped = draw_matrix_pop(d, matrices);
  draw_context_state_pop(d);
  // A failed matrix pop spoils the result even when every screen was drawn.
  return popped && result && !failed(d) ? 1 : 0;
}

int ui_window_to_ui_point(const RenderModule* holder, const HostInputEvent* event, int32_t wx, int32_t wy, float* x,
                          float* y) {
  if (!holder || !holder->renderer || !event || !x || !y) return 22;
  const RenderSettings* s = holder->renderer->settings;
  if (!s) return 22;
  float vx = 0, vy = 0;
  // Maps the window point first, then applies the calibration: entries 2 and 3 are the factors, 0
  // and 1 the offsets. A mapping failure is passed on, and x and y are then not written.
  int rc = host_input_pointer_map(event, wx, wy, &vx, &vy);
  if (rc != 0) return rc;
  *x = x87_expr_mul_add(s->calibration[2], vx, s->calibration[0]);
  *y = x87_expr_mul_add(s->calibration[3], vy, s->calibration[1]);
  return 0;
}
