/*
 * Runs a popup as a child screen: a title, a body, up to POPUP_OPTIONS choices or a text entry
 * row, and a closing text inside a scaled frame. popup_init, popup_set_content and popup_open must
 * run in that order; the content is only stored until the first popup_show_step finds the page's
 * elements and lays them out. A chosen row reaches popup_item_event, which sends an answer code to
 * the parent, asks a nested yes/no popup first, or opens the on-screen keyboard. Both children
 * report back through popup_child_event. Content set after the layout goes through
 * popup_apply_content, which undoes the old placement before laying out again.
 */
#include "ui/dialogs/popup.h"

#include <stdlib.h>
#include <string.h>

#include "game/loop/race_session.h"
#include "host/common/name_hash.h"
#include "host/float/x87_expr.h"
#include "ui/core/shell_context.h"
#include "ui/core/ui_label.h"
#include "ui/core/ui_menu.h"
#include "ui/core/ui_page.h"
#include "ui/dialogs/osk.h"
#include "ui/dialogs/ui_overlay_ops.h"
#include "ui/text/loc_text.h"
#include "gfx/font/font.h"
#include "host/float/x87.h"

namespace {

// Indexed by the POPUP_ part constants, so the order must match them. The small numbers in kShown,
// inside popup_layout, are positions in this same list.
const char* const kPartNames[POPUP_PARTS] = {
    "whitefg",  "redbg",   "grey background", "Big outline",  "Big shape",   "Small outline",
    "Small shape", "Shadow", "black bg",      "Menu0000",     "buttons",     "popupText",
    "popupTitle", "popupPost", "EnterTextBox", "TextBoxPair", "StaticTextBoxLabel", "EnterBackground",
};
const char* const kOptionNames[POPUP_OPTIONS] = {"Option0", "Option1", "Option2", "Option3", "Option4"};

// Stores the code if the caller wants one and gives 0, so that a failing method can return the
// call itself.
int fail(uint32_t* err, uint32_t e) {
  if (err) *err = e;
  return 0;
}

// Keeps the first error for the rest of the popup's life: a later one neither replaces it nor is
// reported in its place. A failure that brought no code is kept as 5, because 0 would read as no
// error to the methods that test p->error.
int latch(PopupBox* p, uint32_t e, uint32_t* err) {
  if (!p->error) p->error = e ? e : 5;
  return fail(err, p->error);
}

void show(UiElement* e, int on) {
  if (e) ui_element_set_visible(e, on);
}

void no_input(UiElement* e, int on) {
  if (!e) return;
  if (on) e->flags |= UI_ELEMENT_NO_INPUT;
  else e->flags &= ~UI_ELEMENT_NO_INPUT;
}

void paint(UiElement* e, const float c[4]) {
  if (e) ui_element_set_color(e, c[0], c[1], c[2], c[3]);
}

// Answers travel through the parent's child_event handler. A missing handler gives 129; a handler
// that fails without a code is reported as 5, so the caller never sees a failure with error 0.
int send_parent(PopupBox* p, uint32_t code, uint32_t* err) {
  UiScreen* parent = p->base.parent;
  if (!parent || !parent->handlers || !parent->handlers->child_event) return fail(err, 129);
  uint32_t e = 0;
  if (!parent->handlers->child_event(parent, &p->base, code, &e)) return fail(err, e ? e : 5);
  return 1;
}

bool is_keyboard(const PopupBox* p, const UiScreen* s) { return p->keyboard && s == osk_as_screen(p->keyboard); }

// Loads the page once: load_state goes from 0 to 1 when the page is there and to 2 when its action
// has been requested, and later activations find it nonzero and do nothing. A failure is held in
// load_error and repeated on each activation until popup_release clears it.
int popup_activate(UiScreen* s, uint32_t* err) {
  PopupBox* p = (PopupBox*)s;
  if (err) *err = 0;
  if (p->load_error) return fail(err, p->load_error);
  if (p->load_state == 0) {
    static const float kOrigin[3] = {0.0f, 0.0f, 0.0f};
    int rc = ui_page_load(s->manager, &p->page, s, name_hash("popup"), kOrigin);
    if (rc != UI_PAGE_OK) {
      p->load_error = rc == UI_PAGE_NO_MEMORY ? 12u : 129u;
      return fail(err, p->load_error);
    }
    p->load_state = 1;
    if (ui_page_request_action(&p->page->requests, 0, 0) != 0) {
      p->load_error = 12;
      return fail(err, 12);
    }
    p->load_state = 2;
  }
  return 1;
}

// Has the signature style_parts expects. The null test matters because a part that the page lacks
// stays null in p->parts.
void set_scale(UiElement* e, float x, float y, float z) {
  if (!e) return;
  e->scale[0] = x;
  e->scale[1] = y;
  e->scale[2] = z;
}

// Runs fn over the frame parts that belong to the current style: two for style 0, five for style
// 1, one for style 2 and none for other values. Missing parts are passed on as null, so fn must
// accept null.
void style_parts(PopupBox* p, void (*fn)(UiElement*, float, float, float), float x, float y, float z) {
  static const uint32_t k0[] = {POPUP_WHITEFG, POPUP_REDBG};
  static const uint32_t k1[] = {POPUP_SMALL_SHAPE, POPUP_SMALL_OUTLINE, POPUP_BIG_SHAPE, POPUP_BIG_OUTLINE,
                                POPUP_SHADOW};
  if (p->frame_style == 0)
    for (uint32_t i : k0) fn(p->parts[i], x, y, z);
  else if (p->frame_style == 1)
    for (uint32_t i : k1) fn(p->parts[i], x, y, z);
  else if (p->frame_style == 2)
    fn(p->parts[POPUP_BLACK_BG], x, y, z);
}

// The alpha (first colour component) of the texts, rows and hints, hidden while the
// shaped frame grows and restored when the menu starts.
void popup_set_alpha(PopupBox* p, float alpha) {
  auto set = [alpha](UiElement* e) {
    if (e) ui_element_set_color(e, alpha, e->color[1], e->color[2], e->color[3]);
  };
  for (uint32_t i : {POPUP_BUTTONS, POPUP_TEXT, POPUP_TITLE, POPUP_POST, POPUP_TEXT_BOX_PAIR}) set(p->parts[i]);
  // These hints are not among the parts, so they are looked up by name in the page table each
  // time.
  for (const char* hint : {"ngca", "xba", "ps2x"}) set(ui_page_find_element(&p->page->table, name_hash(hint)));
  for (UiElement* o : p->options) set(o);
}

// Called once per frame until done is 1. The first call lays the popup out and prepares the
// growth; styles other than 1 then take their full scale and finish in that same call, while style
// 1 grows by one step per call.
int popup_show_step(UiScreen* s, int first, int* done, uint32_t* err) {
  PopupBox* p = (PopupBox*)s;
  if (err) *err = 0;
  if (done) *done = 0;
  if (!p->page || !p->content_set) return fail(err, 22);
  if (p->error) return fail(err, p->error);
  if (first) {
    // From here on popup_set_content applies new content at once instead of only storing it.
    p->laid_out = 1;
    uint32_t e = 0;
    if (!popup_layout(p, &e)) return latch(p, e, err);
    style_parts(p, set_scale, 0.2f, 0.2f, 1.0f);
    if (p->frame_style == 1) popup_set_alpha(p, 0.0f);
    const UiSequence* start = ui_action_find(&p->page->sequences, name_hash("Start"));
    // The growth lasts as many frames as the page's "Start" sequence says, or 25 without one. The
    // count is raised to at least 2 so that the division by frames - 1 below cannot be by zero.
    int32_t frames = start ? (int32_t)start->frame : 25;
    if (frames == 1) frames = 2;
    if (frames < 2) frames = 2;
    p->grow_frames = frames;
    const float steps = x87_expr_sub((float)frames, 1.0f);
    // Growth per frame from 0.2 to the target. With 25 frames and a target of 1.4 this is (1.4 -
    // 0.2) / 24 = 0.05, so the calls show 0.2, 0.25, 0.3 and so on, and the 25th call reaches the
    // target.
    p->grow[0] = x87_expr_div(x87_expr_sub(p->target_scale[0], 0.2f), steps);
    p->grow[1] = x87_expr_div(x87_expr_sub(p->target_scale[1], 0.2f), steps);
    p->grow_frame = 0;
  }
  if (p->frame_style == 1) {
    const float k = (float)p->grow_frame;
    const float x = x87_expr_add(0.2f, x87_expr_mul(k, p->grow[0]));
    const float y = x87_expr_add(0.2f, x87_expr_mul(k, p->grow[1]));
    style_parts(p, set_scale, x, y, 1.0f);
    if (p->grow_frame < p->grow_frames - 1) {
      ++p->grow_frame;
      return 1;
    }
    // The last frame takes the target itself rather than the computed sum, so no rounding is left
    // in the final size, and z gets its target too.
    style_parts(p, set_scale, p->target_scale[0], p->target_scale[1], p->target_scale[2]);
  } else {
    style_parts(p, set_scale, p->target_scale[0], p->target_scale[1], p->target_scale[2]);
  }
  if (done) *done = 1;
  return 1;
}

// Nothing is undone at close: the page goes in popup_release and the popup's memory in
// popup_destroy.
void popup_close(UiScreen*, uint32_t) {}

// The parts and options point into the page, so they are cleared together with it. Resetting
// load_state and load_error lets the next activation load the page afresh.
int popup_release(UiScreen* s, uint32_t* err) {
  PopupBox* p = (PopupBox*)s;
  if (err) *err = 0;
  ui_screen_free_pages(s);
  p->page = nullptr;
  memset(p->parts, 0, sizeof p->parts);
  memset(p->options, 0, sizeof p->options);
  p->load_state = 0;
  p->load_error = 0;
  return 1;
}

// With parent_input_first set by the content, the parent handles the input before the popup, and a
// 0 from it ends the update there. A parent without the handler is recorded as 129 in the manager,
// unless an error is already standing there.
int popup_input_update(UiInputContext* input, UiScreen* s) {
  PopupBox* p = (PopupBox*)s;
  if (p->parent_input_first) {
    UiScreen* parent = s->parent;
    if (!parent || !parent->handlers || !parent->handlers->input_update) {
      if (s->manager && !s->manager->error) s->manager->error = 129;
      return 0;
    }
    if (!parent->handlers->input_update(input, parent)) return 0;
  }
  return ui_default_input_update(input, s);
}

uint8_t popup_layout_event(UiScreen*, UiPage*, uint32_t) { return 0; }

// Slots not assigned here stay null. The table's address also serves as the mark of a popup:
// popup_menu_query compares against it before it reads popup fields.
const ScreenHandlerTable kHandlers = [] {
  ScreenHandlerTable t{};
  t.activate = popup_activate;
  t.show_step = popup_show_step;
  t.enter = popup_menu_start;
  t.hide_step = screen_hide_done;
  t.close = popup_close;
  t.release = popup_release;
  t.child_event = popup_child_event;
  t.input_update = popup_input_update;
  t.layout_event = popup_layout_event;
  t.draw = ui_default_draw;
  t.menu_scroll = popup_menu_query;
  t.item_event = popup_item_event;
  t.toggle_changed = screen_toggle_accept;
  return t;
}();

// Null when the part is missing or is no menu. popup_layout refuses such a page, while
// popup_menu_start takes it as having nothing to start.
UiMenu* menu_of(PopupBox* p) {
  UiElement* m = p->parts[POPUP_MENU];
  return m && ui_is_menu(m) ? (UiMenu*)m : nullptr;
}

// The pointers are cleared so that a second call has nothing left to free.
void free_owned(PopupBox* p) {
  free(p->entry_text);
  free(p->caption);
  p->entry_text = p->caption = nullptr;
}

// Gives a malloc'd 8-bit copy that the caller must free; null means only that memory ran out. At
// most 4096 characters are taken. Wide characters keep just their low byte, so 0x0141 becomes
// 0x41, 'A'. Text ids, other kinds and null pointers give an empty string.
char* narrow_copy(const UiTextValue* v) {
  const char* src = nullptr;
  size_t n = 0;
  char* out = nullptr;
  if (v->kind == UI_TEXT_BYTES && v->bytes) {
    src = v->bytes;
    n = strnlen(src, 4096);
    out = (char*)malloc(n + 1);
    if (out) memcpy(out, src, n), out[n] = 0;
    return out;
  }
  if (v->kind == UI_TEXT_WIDE && v->wide) {
    while (n < 4096 && v->wide[n]) ++n;
    out = (char*)malloc(n + 1);
    if (!out) return nullptr;
    for (size_t i = 0; i < n; ++i) out[i] = (char)(v->wide[i] & 0xFF);
    out[n] = 0;
    return out;
  }
  out = (char*)malloc(1);
  if (out) out[0] = 0;
  return out;
}


// The element's 5-bit draw layer moved by n, modulo 32.
void shift_layer(UiElement* e, int32_t n) {
  if (!e) return;
  // The layer sits in bits 8 to 12 and wraps both ways: 30 moved by 3 is 33 & 31 = 1, and 1 moved
  // by -3 is -2 & 31 = 30. A shift by -n therefore undoes a shift by n exactly.
  const uint32_t layer = (uint32_t)(((int32_t)((e->flags >> 8) & 0x1Fu) + n) & 31);
  e->flags = (e->flags & ~0x1F00u) | (layer << 8);
}

// The menu, the buttons and the entry pair keep their layer; the other parts, the hints and the
// option rows move. popup_apply_content calls this with the negated offset to put the layers back.
void popup_shift_layers(PopupBox* p, int32_t n) {
  if (!n || !p->page) return;
  for (uint32_t i = 0; i < POPUP_PARTS; ++i)
    if (i != POPUP_MENU && i != POPUP_BUTTONS && i != POPUP_TEXT_BOX_PAIR) shift_layer(p->parts[i], n);
  for (const char* hint : {"ngca", "xba", "ps2x"})
    shift_layer(ui_page_find_element(&p->page->table, name_hash(hint)), n);
  for (UiElement* o : p->options) shift_layer(o, n);
}

// The widest line and the summed line heights (+ 3 each) of what the label holds.
void measure_lines(UiElement* e, float* widest, float* height) {
  *widest = 0.0f;
  *height = 0.0f;
  // The cast relies on the caller having checked that the element is a label, as
  // popup_set_wrapped_text does.
  UiLabel* l = (UiLabel*)e;
  GameFont* f = ui_label_font(l);
  if (!f || !l->text || l->line_count <= 0) return;
  const float line_h = x87_expr_mul_mul(x87_u32_to_f32(f->line_height), e->scale[1], f->style.reserved[1]);
  for (int32_t i = 0; i < l->line_count; ++i) {
    // The line table is used only for a text of several lines; a single line is measured from the
    // text itself.
    const uint16_t* line = l->line_count > 1 && l->lines ? l->lines[i] : l->text;
    const float w = dialog_text_width(e, line);
    if (w > *widest) *widest = w;
    *height = x87_expr_add(*height, x87_expr_add(line_h, 3.0f));
  }
}

// Alignment codes (1 top, 2 middle, 4 bottom; 8 left, 16 centre, 32 right) as the label's
// alignment flag bits.
void realign(UiElement* e, uint32_t code, float dx) {
  if (!e) return;
  // The code fills flag bits 13 to 18. The callers use 17 (top, centre), 18 (middle, centre), 9
  // (top, left) and 10 (middle, left).
  e->flags = (e->flags & ~0x7E000u) | ((code & 0x3Fu) << 13);
  e->position[0] = x87_expr_add(e->position[0], dx);
}

// The box size of a row or part: through its class's size query, else the size fields of
// a label. false for anything else, whose size cannot be read.
bool read_box_size(UiElement* e, float out[3]) {
  // The class's query comes first; the plain size fields are trusted only for labels.
  if (e->klass && e->klass->get_size) {
    ui_element_get_size(e, out);
    return true;
  }
  if (!ui_is_label(e)) return false;
  memcpy(out, e->size, sizeof e->size);
  return true;
}

// w := max(w, box width), h += box height.
void fold_box(const float box[3], float* w, float* h) {
  if (box[0] > *w) *w = box[0];
  *h = x87_expr_add(*h, box[1]);
}

// The widest line of a text summed glyph by glyph without wrapping, stopped at the label's
// box width: a doubled break character ends a line, and CR too for 8-bit texts.
float widest_unwrapped(PopupBox* p, UiElement* e, const UiTextValue* v) {
  UiManager* m = p->base.manager;
  GameFont* f = ui_label_font((UiLabel*)e);
  if (!f) return 0.0f;
  uint16_t buf[UI_TEXT_BYTES_MAX + 1];
  const uint16_t* text = nullptr;
  uint16_t brk = m->text_style ? m->text_style->break_char : 0;
  bool bytes = false;
  char missing[16];
  const char* narrow = nullptr;
  if (v->kind == UI_TEXT_WIDE) {
    text = v->wide;
  } else if (v->kind == UI_TEXT_ID) {
    int32_t e2 = 0;
    const uint16_t* found = nullptr;
    // An id that resolves to the table's blank text counts as not found, and the substitute
    // written by dialog_missing_text is measured instead.
    if (m->texts && loct_lookup(m->texts, v->id, &found, &e2) && found && found != m->texts->blank) {
      text = found;
    } else {
      dialog_missing_text(v->id, missing);
      narrow = missing;
    }
  } else if (v->kind == UI_TEXT_BYTES) {
    narrow = v->bytes ? v->bytes : "";
  }
  if (narrow) {
    const size_t n = strnlen(narrow, UI_TEXT_BYTES_MAX + 1);
    // A text too long for the buffer reports width 0, which makes popup_layout leave the label
    // sizes as they are.
    if (n > UI_TEXT_BYTES_MAX) return 0.0f;
    // Bytes are sign-extended, the same as in popup_set_wrapped_text, so that both look up the
    // same glyphs: 0xE9 becomes 0xFFE9.
    for (size_t i = 0; i < n; ++i) buf[i] = (uint16_t)(int16_t)(int8_t)narrow[i];
    buf[n] = 0;
    text = buf;
    brk = '\\';
    bytes = true;
  }
  if (!text) return 0.0f;
  const float box = e->size[0];
  float widest = 0.0f, sum = 0.0f;
  for (uint32_t i = 0; text[i] && i <= UI_LABEL_MAX_TEXT; ++i) {
    // A break character of 0 can never match, because the loop ends at the first 0. Looking one
    // character ahead stays inside the text, since the terminator follows the last character.
    if ((text[i] == brk && text[i + 1] == brk) || (bytes && text[i] == 13)) {
      // A doubled break character takes two places and a CR only one, so only the pair skips an
      // extra character.
      if (text[i] != 13) ++i;
      sum = 0.0f;
      continue;
    }
    sum = x87_expr_add(sum, x87_expr_mul(font_glyph_advance(f, text[i]), e->scale[0]));
    // The sum is held at the box width, so the result never exceeds it: in a box of 300 with
    // glyphs 12 wide, the 25th glyph reaches 300 and further ones change nothing.
    if (sum > box) {
      sum = box;
    }
    if (sum > widest) widest = sum;
  }
  return widest;
}

}  // namespace

// Sets a text with its line breaks and grows the running size by its lines: 8-bit texts
// break at CR or a doubled backslash and are not wrapped; UTF-16 texts wrap to the box.
int popup_set_wrapped_text(PopupBox* p, UiElement* e, const UiTextValue* v, float* w, float* h, uint32_t* err) {
  // The caller's w only ever grows to the widest line, and h gains the line heights plus a gap of
  // 10 under a text that is not empty. Two lines of height 20 add 2 * (20 + 3) + 10 = 56.
  if (err) *err = 0;
  if (!e || !ui_is_label(e)) return fail(err, 22);
  UiManager* m = p->base.manager;
  UiLabel* l = (UiLabel*)e;
  const uint16_t* wide = nullptr;
  char missing[16];
  const char* bytes = nullptr;
  // No text at all is set as such on the label and takes no room: w and h stay as they were.
  if (v->kind == UI_TEXT_NONE) {
    UiTextValue none = ui_text_none();
    return ui_label_set_text_value(m, e, &none, err);
  }
  if (v->kind == UI_TEXT_ID) {
    int32_t e2 = 0;
    const uint16_t* found = nullptr;
    if (m->texts && loct_lookup(m->texts, v->id, &found, &e2) && found && found != m->texts->blank) {
      wide = found;
    } else {
      dialog_missing_text(v->id, missing);
      bytes = missing;
    }
  } else if (v->kind == UI_TEXT_WIDE) {
    wide = v->wide;
  } else if (v->kind == UI_TEXT_BYTES) {
    bytes = v->bytes ? v->bytes : "";
  } else {
    return 1;
  }
  bool empty = true;
  if (bytes) {
    const size_t n = strnlen(bytes, UI_TEXT_BYTES_MAX + 1);
    // An overlong 8-bit text is skipped, not refused: the label and the running size stay
    // unchanged and the call succeeds.
    if (n > UI_TEXT_BYTES_MAX) return 1;
    uint16_t buf[UI_TEXT_BYTES_MAX + 1];
    uint32_t k = 0;
    for (size_t i = 0; i < n; ++i) {
      // Only a doubled backslash breaks the line, and the pair becomes one CR; a single one is
      // kept as a character. The test on i + 1 keeps a backslash at the very end from being paired
      // with what follows the text.
      if (bytes[i] == '\\' && i + 1 < n && bytes[i + 1] == '\\') {
        buf[k++] = 13;
        ++i;
        continue;
      }
      buf[k++] = (uint16_t)(int16_t)(int8_t)bytes[i];
    }
    buf[k] = 0;
    empty = k == 0;
    if (!ui_label_set_text(l, buf, k, m->text_style, err)) return 0;
    l->text_id = 0;
  } else {
    // The count may reach one past UI_LABEL_MAX_TEXT, so an overlong text is passed on with a
    // length over the limit instead of being cut here. A null pointer counts as an empty text.
    uint32_t n = 0;
    while (wide && n <= UI_LABEL_MAX_TEXT && wide[n]) ++n;
    empty = n == 0;
    if (!ui_label_set_text_wrapped(l, wide, n, m->text_style, err)) return 0;
    l->text_id = 0;
  }
  float widest = 0.0f, lines = 0.0f;
  measure_lines(e, &widest, &lines);
  if (widest > *w) *w = widest;
  *h = x87_expr_add(*h, lines);
  if (!empty) *h = x87_expr_add(*h, 10.0f);
  return 1;
}

namespace {
}  // namespace

const ScreenHandlerTable* popup_handlers(void) { return &kHandlers; }

// Creates a popup in an empty slot; a slot already in use is refused with 22. The slot is written
// only at the end, so after a failure it is still null. The popup remembers the slot and
// popup_destroy empties it, so the slot must outlive the popup.
int popup_init(PopupBox** slot, FrontEndProcess* process, ShellContext* shell, GameplayContext* gameplay,
               UiManager* manager, UiScreen* parent, uint32_t* err) {
  if (err) *err = 0;
  // The page loads with the shell's UI data: a popup without it could never be shown.
  if (!slot || *slot || !manager || !shell || !shell->ui_data || !parent || parent->manager != manager)
    return fail(err, 22);
  if (gameplay) {
    // The popup holds the gameplay's overlay layer for as long as it lives. popup_destroy gives it
    // back, and so does the failed allocation below.
    int rc = ui_overlay_ops()->overlay_layer_retain(gameplay);
    if (rc) return fail(err, (uint32_t)rc);
  }
  PopupBox* p = (PopupBox*)calloc(1, sizeof *p);
  if (!p) {
    if (gameplay) ui_overlay_ops()->overlay_layer_release(gameplay);
    return fail(err, 12);
  }
  ui_screen_init(&p->base, manager);
  p->base.handlers = &kHandlers;
  p->base.parent = parent;
  p->base.destroy = popup_destroy_callback;
  // The value popup_destroy_callback must be shown before it destroys this popup: the process when
  // there is one, else the address of the popup's own token field.
  p->base.destroy_data = process ? (void*)process : (void*)&p->token;
  p->process = process;
  p->shell = shell;
  p->gameplay = gameplay;
  p->slot = slot;
  // -1 stands for no answer waiting to be sent to the parent.
  p->answer = -1;
  p->initial_cursor = -1;
  p->cancellable = 1;
  p->max_entry = POPUP_ENTRY_MAX;
  // The first component is the alpha, so a focused row is opaque white and the others opaque black
  // until popup_layout picks the colours of the frame style.
  const float focused[4] = {1, 1, 1, 1};
  const float normal[4] = {1, 0, 0, 0};
  memcpy(p->focused_colour, focused, sizeof focused);
  memcpy(p->normal_colour, normal, sizeof normal);
  p->target_scale[0] = p->target_scale[1] = p->target_scale[2] = 1.0f;
  *slot = p;
  return 1;
}

// Takes the shell and the manager from the gameplay context and passes no process, so the popup's
// destroy token is its own token field.
int popup_create_gameplay(PopupBox** slot, GameplayContext* g, UiScreen* parent, uint32_t* err) {
  if (err) *err = 0;
  if (!g || !g->shell_link || !g->ui_manager) return fail(err, 22);
  return popup_init(slot, nullptr, (ShellContext*)g->shell_link, g, (UiManager*)g->ui_manager, parent, err);
}

// Copies the structure but not the characters its texts point to. Those must stay alive until
// popup_layout reads them, and the confirmation questions for as long as an option can still be
// chosen.
int popup_set_content(PopupBox* p, const PopupContent* c, uint32_t* err) {
  if (err) *err = 0;
  if (!p || !c) return fail(err, 22);
  if (p->error) return fail(err, p->error);
  if (p->laid_out) return popup_apply_content(p, c, err);
  p->content = *c;
  p->content_set = 1;
  return 1;
}

int popup_open(PopupBox* p, uint32_t* err) {
  if (err) *err = 0;
  if (!p || !p->content_set) return fail(err, 22);
  // The manager's result 2 is passed on as 12, the code used here for lack of memory; other
  // nonzero results become 22.
  int rc = ui_screen_open_child(p->base.manager, &p->base);
  if (rc == 2) return fail(err, 12);
  if (rc) return fail(err, 22);
  return 1;
}

// Answers only once the popup has been laid out and no error is latched; otherwise the caller's
// value is left alone.
int popup_get_value(const PopupBox* p, int32_t* value) {
  if (!p || !value || !p->laid_out || p->error) return 0;
  *value = p->content.user_value;
  return 1;
}

// An empty slot counts as success. A popup still linked on the screen stack is refused with 16.
// The children go first, because the nested popup and the keyboard have this popup as their
// parent; the slot is cleared just before the memory is freed.
int popup_destroy(PopupBox** slot, uint32_t* err) {
  if (err) *err = 0;
  if (!slot || !*slot) return 1;
  PopupBox* p = *slot;
  if (p->base.linked) return fail(err, 16);
  if (p->nested && !popup_destroy(&p->nested, err)) return 0;
  if (p->keyboard) {
    if (osk_as_screen(p->keyboard)->linked) return fail(err, 16);
    UiScreen* k = osk_as_screen(p->keyboard);
    // The keyboard is destroyed through its own callback with the token it registered, which the
    // callback needs to accept the call.
    if (!k->destroy || !k->destroy(k->destroy_data, k)) return fail(err, 5);
    p->keyboard = nullptr;
  }
  ui_screen_detach(&p->base);
  if (p->gameplay) {
    int rc = ui_overlay_ops()->overlay_layer_release(p->gameplay);
    if (rc) return fail(err, (uint32_t)rc);
  }
  free_owned(p);
  *slot = nullptr;
  free(p);
  return 1;
}

int popup_destroy_callback(void* token, UiScreen* s) {
  PopupBox* p = (PopupBox*)s;
  if (!p || token != p->base.destroy_data) return 0;
  PopupBox* local = p;
  // If the owner's slot no longer points at this popup, a local pointer stands in for it, so that
  // whatever the slot holds now is not cleared.
  PopupBox** slot = p->slot && *p->slot == p ? p->slot : &local;
  uint32_t e = 0;
  return popup_destroy(slot, &e);
}

namespace {

// Refuses with 16 while the screen is closing, activating or has input pending. The manager's busy
// pointer is dropped if it names this screen, so that it does not outlast the release. An error
// from the release handler is ignored; only ui_screen_release decides the result.
int release_screen(UiScreen* s, uint32_t* err) {
  if (s->close_running || s->input_pending || s->activation_running) return fail(err, 16);
  s->parent_notice = 0;
  if (s->manager && s->manager->busy == s) s->manager->busy = nullptr;
  if (s->handlers && s->handlers->release) {
    uint32_t e = 0;
    s->handlers->release(s, &e);
  }
  if (!ui_screen_release(s)) return fail(err, 16);
  return 1;
}

}  // namespace

// Only for popups made with a gameplay context. The release runs from the innermost screen
// outwards: the nested popup with its own children, then the keyboard, then this popup. A refusal
// stops it there, leaving the outer screens as they are.
int popup_release_now(PopupBox** slot, uint32_t* err) {
  if (err) *err = 0;
  if (!slot || !*slot || !(*slot)->gameplay) return fail(err, 22);
  PopupBox* p = *slot;
  if (p->nested && !popup_release_now(&p->nested, err)) return 0;
  if (p->keyboard && !release_screen(osk_as_screen(p->keyboard), err)) return 0;
  return release_screen(&p->base, err);
}

// Saves each part's place as the base that popup_layout computes from. It runs at every layout, so
// the elements must be back at their page positions by then, or the last layout's offsets would be
// saved as the base and add up. popup_apply_content sees to that.
int popup_find_elements(PopupBox* p, uint32_t* err) {
  if (err) *err = 0;
  if (!p || !p->page) return fail(err, 22);
  for (uint32_t i = 0; i < POPUP_PARTS; ++i) {
    UiElement* e = ui_page_find_element(&p->page->table, name_hash(kPartNames[i]));
    p->parts[i] = e;
    // These three parts have no saved position, and popup_apply_content skips the same three when
    // it restores. Other parts missing from the page are skipped too and stay null.
    if (!e || i == POPUP_GREY || i == POPUP_BLACK_BG || i == POPUP_ENTRY_LABEL) continue;
    memcpy(p->part_position[i], e->position, sizeof e->position);
    float* size = i == POPUP_WHITEFG ? p->face_size
                  : i == POPUP_SMALL_SHAPE ? p->small_shape_size
                  : i == POPUP_ENTER_BACKGROUND ? p->background_size
                                                 : nullptr;
    // The unscaled sizes that popup_layout divides by to get the frame's and the entry
    // background's scale. A part whose class has no size query is refused with 129.
    if (size) {
      if (!e->klass || !e->klass->get_size) return fail(err, 129);
      ui_element_get_size(e, size);
    }
  }
  for (uint32_t i = 0; i < POPUP_OPTIONS; ++i)
    p->options[i] = ui_page_find_element(&p->page->table, name_hash(kOptionNames[i]));
  return 1;
}

// Works from top to bottom with a running size: w starts at a minimum and only grows, h sums the
// title, body, entry row, options and closing text. The frame is scaled and placed last, since it
// needs the final w and h.
int popup_layout(PopupBox* p, uint32_t* err) {
  if (err) *err = 0;
  if (!popup_find_elements(p, err)) return 0;
  const PopupContent* c = &p->content;
  UiManager* m = p->base.manager;
  p->user_value = c->user_value;
  p->parent_input_first = c->parent_input_first;
  p->cancellable = c->cancellable;
  p->option_count = c->option_count;
  p->centre_options = c->centre_options;
  // A min_width of 0 asks for the default: 300 for a centred popup, 472 otherwise.
  float w = c->min_width != 0.0f ? c->min_width : (c->centred ? 300.0f : 472.0f);
  float h = 0.0f;
  uint32_t e = 0;
  // Title.
  if (UiElement* t = p->parts[POPUP_TITLE]) {
    if (c->title.kind != UI_TEXT_NONE) {
      if (!ui_label_set_text_value(m, t, &c->title, err)) return 0;
      show(t, 1);
      float tw = 0.0f, th = 0.0f;
      // A measuring failure with code 2 does not stop the layout, which goes on with the sizes it
      // has; other codes do.
      if (!popup_measure_text(m, t, &c->title, &tw, &th, &e) && e != 2) return fail(err, e);
      if (tw > w) w = tw;
      h = x87_expr_add(th, 5.0f);
      if (c->centred) realign(t, 17, 0.0f);
    } else {
      show(t, 0);
    }
  }
  // Body, at the title's place moved down by the title.
  if (UiElement* b = p->parts[POPUP_TEXT]) {
    b->position[0] = p->part_position[POPUP_TITLE][0];
    // With the title at y 100 and 20 high, h is 25 and the body starts at 125.
    b->position[1] = x87_expr_add(p->part_position[POPUP_TITLE][1], h);
    b->position[2] = p->part_position[POPUP_TITLE][2];
    if (c->centred && c->body.kind >= UI_TEXT_WIDE && c->body.kind <= UI_TEXT_ID) {
      // A centred popup grows to its widest line; only the wrapped set below widens w.
      const float line = widest_unwrapped(p, b, &c->body);
      if (line > w) {
        ui_element_set_size(b, line, 0.0f, 0.0f);
        if (p->parts[POPUP_TITLE]) ui_element_set_size(p->parts[POPUP_TITLE], line, 0.0f, 0.0f);
        if (UiElement* post = p->parts[POPUP_POST]) ui_element_set_size(post, line, post->size[1], post->size[2]);
      }
    }
    if (!popup_set_wrapped_text(p, b, &c->body, &w, &h, err)) return 0;
    if (c->centred) realign(b, 17, 0.0f);
  }
  // The height of title and body alone, by which the menu and the buttons are moved down further
  // on.
  const float before_options = h;
  // Options.
  if (c->option_count < -1 || c->option_count > (int32_t)POPUP_OPTIONS) return fail(err, 22);
  UiMenu* menu = menu_of(p);
  if (!menu) return fail(err, 22);
  int32_t count = c->option_count;
  // The flag is set or cleared at every layout, because the same menu is used again when
  // popup_apply_content brings another number of options.
  if (count <= 1) menu->options |= UI_MENU_SILENT;
  else menu->options &= (uint8_t)~UI_MENU_SILENT;
  p->widest_option = 0.0f;
  if (count == -1) {
    UiElement* label = p->parts[POPUP_ENTRY_LABEL];
    float label_w = 0.0f;
    if (label) {
      if (!ui_label_set_text_value(m, label, &c->entry_label, err)) return 0;
      show(label, 1);
      float lh = 0.0f;
      if (!popup_measure_text(m, label, &c->entry_label, &label_w, &lh, &e) && e != 2) return fail(err, e);
      fold_box(label->size, &w, &h);
    }
    if (UiElement* box = p->parts[POPUP_ENTER_TEXT_BOX]) {
      if (label) {
        // The entry box starts 10 past the end of the label's text: a label at x 40 whose text is
        // 80 wide puts it at 130.
        box->position[0] = x87_expr_add(x87_expr_add(label->position[0], label_w), 10.0f);
        box->position[1] = label->position[1];
        box->position[2] = label->position[2];
      }
      show(box, 1);
      no_input(box, 0);
    }
    free(p->entry_text);
    // The popup keeps its own copy of the text, which is later handed to the keyboard and replaced
    // by what was typed there.
    p->entry_text = narrow_copy(&c->entry_text);
    if (!p->entry_text) return fail(err, 12);
    no_input(p->parts[POPUP_TEXT_BOX_PAIR], 0);
    show(p->parts[POPUP_TEXT_BOX_PAIR], 1);
    show(p->parts[POPUP_ENTER_BACKGROUND], 1);
    // The entry form still has one option row under the box. c->option_count stays -1, and the
    // later tests for the entry form use that.
    count = 1;
  } else {
    for (uint32_t i : {POPUP_TEXT_BOX_PAIR, POPUP_ENTER_TEXT_BOX, POPUP_ENTRY_LABEL}) {
      no_input(p->parts[i], 1);
      show(p->parts[i], 0);
    }
    show(p->parts[POPUP_ENTER_BACKGROUND], 0);
    UiElement* box = p->parts[POPUP_ENTER_TEXT_BOX];
    // The entry box must exist on the page even for a popup without text entry, because its size
    // is used for the spacing.
    if (!box) return fail(err, 22);
    // The hidden entry row still takes its room, so that every popup of a page keeps the
    // same spacing above its options.
    fold_box(box->size, &w, &h);
  }
  show(p->parts[POPUP_BUTTONS], c->option_count != 0);
  for (int32_t i = 0; i < (int32_t)POPUP_OPTIONS; ++i) {
    UiElement* o = p->options[i];
    if (!o) continue;
    if (i >= count) {
      no_input(o, 1);
      show(o, 0);
      continue;
    }
    // A row whose size cannot be read is refused before its text is set (which would only
    // say it is no label).
    float box[3] = {0.0f, 0.0f, 0.0f};
    if (!read_box_size(o, box)) return fail(err, 129);
    if (!ui_label_set_text_value(m, o, &c->options[i], err)) return 0;
    fold_box(box, &w, &h);
    float ow = 0.0f, oh = 0.0f;
    if (popup_measure_text(m, o, &c->options[i], &ow, &oh, &e) && ow > p->widest_option) p->widest_option = ow;
    show(o, 1);
    no_input(o, 0);
  }
  h = x87_expr_add(h, 10.0f);
  // The menu is moved so that the widest option is centred on the 640-wide screen; the
  // entry row inside it moves back so that it keeps its place.
  {
    const float option_x = p->options[0] ? p->options[0]->position[0] : 0.0f;
    // With a widest option of 200 and rows at x 50, d is (640 - 200) * 0.5 - 50 = 170.
    const float d = x87_expr_sub(x87_expr_mul(x87_expr_sub(640.0f, p->widest_option), 0.5f), option_x);
    p->menu_offset[0] = d;
    p->menu_offset[1] = before_options;
    menu->base.position[0] = x87_expr_add(p->part_position[POPUP_MENU][0], d);
    menu->base.position[1] = x87_expr_add(p->part_position[POPUP_MENU][1], before_options);
    if (UiElement* pair = p->parts[POPUP_TEXT_BOX_PAIR])
      pair->position[0] = x87_expr_add(p->part_position[POPUP_TEXT_BOX_PAIR][0], x87_expr_add(-d, 5.0f));
    if (UiElement* buttons = p->parts[POPUP_BUTTONS]) {
      buttons->position[0] = x87_expr_add(p->part_position[POPUP_BUTTONS][0], d);
      buttons->position[1] = x87_expr_add(p->part_position[POPUP_BUTTONS][1], before_options);
    }
  }
  if (c->centre_options) {
    // A centred row is drawn around its x, so each shown row moves right by half the widest
    // option. The move adds to the row's current x and no base is saved for it; options_centred
    // tells popup_apply_content to take it back.
    for (int32_t i = 0; i < count && i < (int32_t)POPUP_OPTIONS; ++i)
      realign(p->options[i], 18, x87_expr_mul(p->widest_option, 0.5f));
    p->options_centred = 1;
  }
  // Closing text.
  if (UiElement* post = p->parts[POPUP_POST]) {
    if (c->post.kind != UI_TEXT_NONE) {
      // The closing text hangs from the title's place like the body, but below everything summed
      // so far.
      post->position[0] = p->part_position[POPUP_TITLE][0];
      post->position[1] = x87_expr_add(p->part_position[POPUP_TITLE][1], h);
      if (!popup_set_wrapped_text(p, post, &c->post, &w, &h, err)) return 0;
      if (c->centred) realign(post, 17, 0.0f);
      show(post, 1);
    } else {
      show(post, 0);
    }
  }
  // Layer offset.
  popup_shift_layers(p, c->layer_offset);
  // Remembered so that popup_apply_content can shift the layers back by the same amount.
  p->layer_offset = c->layer_offset;
  // Frame style.
  p->frame_style = c->frame_style;
  // One row per frame style, listing the parts it shows: style 0 shows parts 2, 0 and 1. The 99
  // entries are filler that matches no part.
  static const uint32_t kShown[3][6] = {{2, 0, 1, 99, 99, 99}, {2, 4, 3, 6, 5, 7}, {8, 99, 99, 99, 99, 99}};
  static const float kText[3][4] = {{1, 0, 0, 0}, {1, 0, 0, 0}, {1, 1, 1, 1}};
  static const float kFocused[3][4] = {{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 0.4f, 0.72f, 0.79f}};
  static const float kNormal[3][4] = {{1, 0, 0, 0}, {1, 0, 0, 0}, {1, 1, 1, 1}};
  // A style above 2 leaves the visibility and colours of the parts as they are, and style_parts
  // scales nothing for it.
  if (c->frame_style <= 2) {
    for (uint32_t i = 0; i <= POPUP_BLACK_BG; ++i) {
      bool on = false;
      for (uint32_t j : kShown[c->frame_style]) on = on || j == i;
      show(p->parts[i], on);
    }
    for (uint32_t i : {POPUP_TEXT, POPUP_POST, POPUP_TITLE, POPUP_ENTER_TEXT_BOX}) paint(p->parts[i], kText[c->frame_style]);
    memcpy(p->focused_colour, kFocused[c->frame_style], sizeof p->focused_colour);
    memcpy(p->normal_colour, kNormal[c->frame_style], sizeof p->normal_colour);
  }
  p->initial_cursor = c->initial_cursor;
  // The limit kept here also bounds the local buffer in popup_fit_entry_text, so it must not
  // exceed POPUP_ENTRY_MAX.
  p->max_entry = c->max_entry < 0 ? 0 : c->max_entry > (int32_t)POPUP_ENTRY_MAX ? (int32_t)POPUP_ENTRY_MAX : c->max_entry;
  // Frame size.
  if (c->frame_style == 0 && p->face_size[0] > 0.0f && p->face_size[1] > 0.0f) {
    // The frame is stretched to the content plus a margin: with w 385 and a face 200 wide, the
    // scale is 400 / 200 = 2.
    p->target_scale[0] = x87_expr_div(x87_expr_add(w, 15.0f), p->face_size[0]);
    p->target_scale[1] = x87_expr_div(x87_expr_add(h, 10.0f), p->face_size[1]);
  } else if (c->frame_style == 1 && p->small_shape_size[0] > 0.0f && p->small_shape_size[1] > 0.0f) {
    p->target_scale[0] = x87_expr_mul(x87_expr_div(x87_expr_add(w, 20.0f), p->small_shape_size[0]), 1.05f);
    p->target_scale[1] = x87_expr_div(x87_expr_add(h, 15.0f), p->small_shape_size[1]);
  } else if (c->frame_style == 2) {
    p->target_scale[0] = p->target_scale[1] = 1.0f;
  }
  // Frame placement: the face's centre follows the height, the other parts its y.
  if (c->frame_style <= 1) {
    UiElement* face = p->parts[c->frame_style == 0 ? POPUP_WHITEFG : POPUP_SMALL_SHAPE];
    const uint32_t kOthers0[] = {POPUP_REDBG};
    const uint32_t kOthers1[] = {POPUP_SMALL_OUTLINE, POPUP_BIG_SHAPE, POPUP_BIG_OUTLINE, POPUP_SHADOW};
    const uint32_t* others = c->frame_style == 0 ? kOthers0 : kOthers1;
    const uint32_t count = c->frame_style == 0 ? 1u : 4u;
    // For style 0 with h 200 and the title at y 100, y is 100 + 100 - 5 = 195. The frame is 210
    // high, so it runs from 90 to 300: the margin lies above the title, while the gap already
    // counted in h serves as the lower one.
    const float y = x87_expr_sub(
        x87_expr_add(x87_expr_add(x87_expr_mul(h, 0.5f), p->part_position[POPUP_TITLE][1]), c->y_offset),
        c->frame_style == 0 ? 5.0f : 7.5f);
    if (face) {
      const uint32_t fi = c->frame_style == 0 ? POPUP_WHITEFG : POPUP_SMALL_SHAPE;
      face->position[0] = x87_expr_add(p->part_position[fi][0], c->x_offset);
      face->position[1] = y;
    }
    for (uint32_t i = 0; i < count; ++i) {
      UiElement* o = p->parts[others[i]];
      if (!o) continue;
      // The other frame parts take the y worked out for the face, so a page that has them without
      // the face is refused.
      if (!face) return fail(err, 22);
      o->position[0] = x87_expr_add(p->part_position[others[i]][0], c->x_offset);
      o->position[1] = y;
      o->position[2] = p->part_position[others[i]][2];
    }
  }
  // Horizontal placement.
  const float mx = c->centred ? 0.0f
                              : x87_expr_sub(x87_expr_mul(x87_expr_sub(640.0f, w), 0.5f), p->part_position[POPUP_TITLE][0]);
  // Only the content's offset is added here, since the menu and the buttons were already centred
  // by d above.
  for (uint32_t i : {POPUP_MENU, POPUP_BUTTONS}) {
    if (!p->parts[i]) continue;
    p->parts[i]->position[0] = x87_expr_add(p->parts[i]->position[0], c->x_offset);
    p->parts[i]->position[1] = x87_expr_add(p->parts[i]->position[1], c->y_offset);
  }
  for (uint32_t i : {POPUP_TEXT, POPUP_TITLE, POPUP_POST}) {
    UiElement* t = p->parts[i];
    if (!t) continue;
    const float base = c->centred ? 320.0f : t->position[0];
    t->position[0] = x87_expr_add(x87_expr_add(base, mx), c->x_offset);
    t->position[1] = x87_expr_add(t->position[1], c->y_offset);
  }
  p->width = w;
  p->height = h;
  if (c->option_count == -1 && p->parts[POPUP_ENTER_TEXT_BOX]) {
    UiElement* box = p->parts[POPUP_ENTER_TEXT_BOX];
    UiElement* label = p->parts[POPUP_ENTRY_LABEL];
    const float label_x = label ? label->position[0] : box->position[0];
    // The box takes the width left over beside the label, less 10: with w 472, the label at 40 and
    // the box at 130, it is 472 - 90 - 10 = 372.
    box->size[0] = x87_expr_sub(x87_expr_sub(w, x87_expr_sub(box->position[0], label_x)), 10.0f);
    if (UiElement* bg = p->parts[POPUP_ENTER_BACKGROUND]) {
      // The background is 6 wider than the box, so a box of 372 gets 378, and its x is set to the
      // middle of that span.
      const float span = x87_expr_add(box->size[0], 6.0f);
      if (p->background_size[0] > 0.0f) bg->scale[0] = x87_expr_div(span, p->background_size[0]);
      bg->scale[1] = bg->scale[2] = 1.0f;
      bg->position[0] = x87_expr_add(x87_expr_mul(span, 0.5f), box->position[0]);
      bg->position[1] = x87_expr_sub(
          x87_expr_add(x87_expr_add(x87_expr_mul(p->background_size[1], 0.5f), menu->base.position[1]), box->position[1]),
          3.0f);
      bg->position[2] = box->position[2];
    }
    if (p->entry_text && p->entry_text[0] && !popup_fit_entry_text(p, err)) return 0;
  }
  return 1;
}

// Shows the entry text in the box, cut from the end and followed by "..." where it is too wide.
// Only a local copy is cut; p->entry_text stays whole for the keyboard.
int popup_fit_entry_text(PopupBox* p, uint32_t* err) {
  if (err) *err = 0;
  UiElement* box = p ? p->parts[POPUP_ENTER_TEXT_BOX] : nullptr;
  if (!box || !p->entry_text) return fail(err, 22);
  size_t n = strlen(p->entry_text);
  // Bounds the copy into buf: max_entry is at most POPUP_ENTRY_MAX, so the text and its terminator
  // need no more than POPUP_ENTRY_MAX + 4 bytes.
  if (n > (size_t)p->max_entry + 3) return fail(err, 132);
  char buf[POPUP_ENTRY_MAX + 8];
  memcpy(buf, p->entry_text, n + 1);
  // Room for the dots is set aside from the start, so a text that would just fit without them is
  // shortened as well. A box of 200 with dots 15 wide leaves 184.
  const float avail = x87_expr_sub(x87_expr_sub(box->size[0], dialog_bytes_width(box, "...", 3)), 1.0f);
  bool dropped = false;
  while (dialog_bytes_width(box, buf, (uint32_t)n) > avail) {
    // Reached when even the empty text is wider than the room, that is, when the box is narrower
    // than the dots.
    if (n == 0) return fail(err, 132);
    buf[--n] = 0;
    dropped = true;
  }
  // The four bytes include the terminator. At least one character was dropped by now, so they fit
  // in buf.
  if (dropped) memcpy(buf + n, "...", 4);
  UiTextValue v = ui_text_bytes(buf);
  return ui_label_set_text_value(p->base.manager, box, &v, err);
}

// Replaces the content of a popup that is already laid out. Positions, scales, layers, alignment
// and row offsets are first put back to their starting state, because popup_layout saves the
// current positions as its base and adds to what it finds. A failure after that is latched.
int popup_apply_content(PopupBox* p, const PopupContent* c, uint32_t* err) {
  if (err) *err = 0;
  if (!p || !c) return fail(err, 22);
  if (!p->page) return fail(err, 22);
  if (p->error) return fail(err, p->error);
  p->content = *c;
  p->content_set = 1;
  for (uint32_t i = 0; i < POPUP_PARTS; ++i) {
    UiElement* e = p->parts[i];
    if (!e || i == POPUP_GREY || i == POPUP_BLACK_BG || i == POPUP_ENTRY_LABEL) continue;
    memcpy(e->position, p->part_position[i], sizeof e->position);
  }
  // Every frame part and the entry background, whatever style was in force.
  for (uint32_t i : {POPUP_WHITEFG, POPUP_REDBG, POPUP_BIG_SHAPE, POPUP_BIG_OUTLINE, POPUP_SMALL_SHAPE,
                     POPUP_SMALL_OUTLINE, POPUP_SHADOW, POPUP_ENTER_BACKGROUND})
    set_scale(p->parts[i], 1.0f, 1.0f, 1.0f);
  p->target_scale[0] = p->target_scale[1] = p->target_scale[2] = 1.0f;
  popup_shift_layers(p, -p->layer_offset);
  p->layer_offset = 0;
  for (uint32_t i : {POPUP_TEXT, POPUP_TITLE, POPUP_POST}) {
    // Back to top left and the default width of 472, undoing the alignment and widening of a
    // centred content.
    realign(p->parts[i], 9, 0.0f);
    if (p->parts[i]) ui_element_set_size(p->parts[i], 472.0f, 0.0f, 0.0f);
  }
  // Rows centred by the previous content go back to their left edge (once, so that they
  // do not drift with every change).
  if (p->options_centred) {
    // Uses the widest option of the previous layout, so it must run before popup_layout sets that
    // field anew.
    for (UiElement* o : p->options) realign(o, 10, -x87_expr_mul(p->widest_option, 0.5f));
    p->options_centred = 0;
  }
  uint32_t e = 0;
  if (!popup_layout(p, &e)) return latch(p, e, err);
  // A change of content does not grow again: the frame takes its new scale at once.
  style_parts(p, set_scale, p->target_scale[0], p->target_scale[1], p->target_scale[2]);
  if (!popup_menu_start(&p->base, 0, &e)) return latch(p, e, err);
  return 1;
}

// Shows the texts again after the growth, places the cursor and makes the menu active. A page
// without a menu counts as success.
int popup_menu_start(UiScreen* s, uint32_t, uint32_t* err) {
  PopupBox* p = (PopupBox*)s;
  if (err) *err = 0;
  if (!p->page) return fail(err, 22);
  UiMenu* menu = menu_of(p);
  if (!menu) return 1;
  popup_set_alpha(p, 1.0f);
  menu->base.flags &= ~UI_ELEMENT_NO_INPUT;
  const bool entry = p->option_count == -1;
  const int32_t hi = entry ? 1 : p->option_count;
  const int32_t lo = entry ? 0 : 1;
  // Options are rows 1 and up; row 0 is within reach only in the entry form. With three options,
  // an initial_cursor of -1 gives 0 and is raised to 1, and 5 gives 6 and is lowered to 3. The
  // lower bound comes last, so a popup without options still ends at row 1.
  int32_t c = p->initial_cursor + 1;
  if (c > hi) c = hi;
  if (c < lo) c = lo;
  if (!ui_menu_set_cursor(menu, (uint32_t)c, err)) return 0;
  if (!ui_element_set_active(&menu->base, 1, err)) return 0;
  uint32_t flags = 0;
  // Event 5 is sent by hand so that the rows have their focus colours from the start; the answer
  // in flags is not used.
  return popup_menu_query(s, menu, 5, 0, &flags, err);
}

// Answers the menu's queries through flags, 0x101 unless a case says otherwise. Event 5 also
// repaints the visible rows in the focused or normal colour. For a screen that is no popup p is
// null, which leaves the painting out and makes events 6 and 7 answer 0x101.
int popup_menu_query(UiScreen* s, void* menu_element, uint32_t event, int32_t, uint32_t* flags, uint32_t* err) {
  if (err) *err = 0;
  uint32_t answer = 0x101;
  // The keyboard shares this query; only a popup keeps the bytes read below.
  PopupBox* p = s && s->handlers == &kHandlers ? (PopupBox*)s : nullptr;
  switch (event) {
    case 5: {
      UiMenu* menu = (UiMenu*)menu_element;
      if (!menu || !ui_is_menu(&menu->base)) break;
      UiElement* focused = ui_menu_current_row(menu);
      const float* on = p ? p->focused_colour : nullptr;
      const float* off = p ? p->normal_colour : nullptr;
      if (!on) break;
      for (UiElement* row = menu->base.first_child; row; row = row->next) {
        if (!(row->flags & UI_ELEMENT_VISIBLE)) continue;
        UiElement* target = row;
        // For the entry row the colour goes to its label instead of the row element itself.
        if (row == p->parts[POPUP_TEXT_BOX_PAIR]) {
          target = p->parts[POPUP_ENTRY_LABEL];
          if (!target) return fail(err, 22);
        }
        paint(target, row == focused ? on : off);
      }
      break;
    }
    // select_ignored comes from popup_item_event, which sets it when a select arrives while there
    // are no options and clears it at any other select.
    case 6: answer = p && p->select_ignored ? 0 : 0x101; break;
    case 7: answer = !p || p->cancellable ? 0x101 : 0; break;
    case 8:
    case 9: answer = 0; break;
    default: break;
  }
  if (flags) *flags = answer;
  return 1;
}

namespace {

// Opens the keyboard as a child of this popup, with its length limited to max_entry. The entry
// label's text is kept as an 8-bit caption; popup_child_event passes caption and entry text on
// when the keyboard reports that it is active.
int open_keyboard(PopupBox* p, uint32_t* err) {
  if (!osk_init(&p->keyboard, p->process, p->shell, p->gameplay, p->base.manager, &p->base, err)) return 0;
  p->keyboard->owner_popup = p;
  int32_t max = p->max_entry < 0 ? 0 : p->max_entry > (int32_t)POPUP_ENTRY_MAX ? (int32_t)POPUP_ENTRY_MAX : p->max_entry;
  p->keyboard->max_length = max;
  if (!osk_open(p->keyboard, err)) return 0;
  UiElement* label = p->parts[POPUP_ENTRY_LABEL];
  if (!label || !ui_is_label(label)) return fail(err, 22);
  const UiLabel* l = (const UiLabel*)label;
  UiTextValue v = ui_text_wide(l->text);
  char* copy = narrow_copy(&v);
  if (!copy) return fail(err, 12);
  free(p->caption);
  p->caption = copy;
  return 1;
}

// Puts the option's question in a nested yes/no popup, three layers above this one and slightly
// offset. pending_option keeps the chosen row until the answer comes back, and answered is cleared
// before opening so that an earlier answer cannot count. Only one question can be open at a time.
int ask(PopupBox* p, int32_t b, uint32_t* err) {
  if (p->nested) return fail(err, 22);
  if (!popup_init(&p->nested, p->process, p->shell, p->gameplay, p->base.manager, &p->base, err)) return 0;
  PopupContent c{};
  c.body = p->content.confirmations[b].question;
  c.options[0] = ui_text_id(name_hash("kT_CMNYes"));
  c.options[1] = ui_text_id(name_hash("kT_CMNNo"));
  c.option_count = 2;
  c.initial_cursor = p->content.confirmations[b].initial_cursor;
  c.layer_offset = p->content.layer_offset + 3;
  c.x_offset = 30.0f;
  c.y_offset = 40.0f;
  c.cancellable = 1;
  c.centred = 1;
  if (!popup_set_content(p->nested, &c, err)) return 0;
  p->pending_option = b;
  p->answered = 0;
  return popup_open(p->nested, err);
}

}  // namespace

int popup_item_event(UiScreen* s, void* element, uint32_t event, uint32_t* err) {
  PopupBox* p = (PopupBox*)s;
  if (err) *err = 0;
  switch (event) {
    case 6:
      // A cancel that is not allowed is swallowed with success, and the parent hears nothing.
      if (!p->cancellable) return 1;
      return send_parent(p, POPUP_ANSWER_CANCEL, err);
    case 5: {
      if (p->option_count == 0) {
        p->select_ignored = 1;
        return 1;
      }
      p->select_ignored = 0;
      UiElement* row = (UiElement*)element;
      if (row && row == p->parts[POPUP_TEXT_BOX_PAIR]) return open_keyboard(p, err);
      for (int32_t b = 0; b < (int32_t)POPUP_OPTIONS; ++b) {
        if (!row || row != p->options[b]) continue;
        // Without a question the option's code goes to the parent at once; with one, the same code
        // is sent only after a yes.
        if (p->content.confirmations[b].question.kind == UI_TEXT_NONE)
          return send_parent(p, POPUP_ANSWER_FIRST + (uint32_t)b, err);
        return ask(p, b, err);
      }
      return 1;
    }
    case OSK_EVENT_ACCEPTED: {
      if (!p->keyboard) return fail(err, 22);
      const char* text = osk_get_text(p->keyboard);
      size_t n = strnlen(text, OSK_TEXT_BYTES - 1);
      // The new copy is made before the old text is freed, so running out of memory leaves the
      // previous entry in place. At most 63 characters are taken.
      char* copy = (char*)malloc(n + 1);
      if (!copy) return fail(err, 12);
      memcpy(copy, text, n);
      copy[n] = 0;
      free(p->entry_text);
      p->entry_text = copy;
      if (p->parts[POPUP_ENTER_TEXT_BOX] && n) return popup_fit_entry_text(p, err);
      return 1;
    }
    case 7:
    case 8:
      return 1;
    // Events the popup does not know go on to the parent's item_event handler, with 5 reported
    // when that fails without a code.
    default: {
      UiScreen* parent = s->parent;
      if (!parent || !parent->handlers || !parent->handlers->item_event) return fail(err, 129);
      uint32_t e = 0;
      if (!parent->handlers->item_event(parent, element, event, &e)) return fail(err, e ? e : 5);
      return 1;
    }
  }
}

// Hears from the keyboard and the nested popup. The nested answer comes in two steps: its code is
// stored and the child hidden, and only when the child reports that it has closed does the result
// go to this popup's own parent.
int popup_child_event(UiScreen* s, UiScreen* child, uint32_t event, uint32_t* err) {
  PopupBox* p = (PopupBox*)s;
  if (err) *err = 0;
  if (event == UI_CHILD_ACTIVATED) {
    if (!is_keyboard(p, child)) return 1;
    if (!p->entry_text) return fail(err, 22);
    if (!osk_set_text(p->keyboard, p->entry_text, err)) return 0;
    return osk_set_caption_bytes(p->keyboard, p->caption ? p->caption : "", err);
  }
  if (event >= POPUP_ANSWER_FIRST && event <= POPUP_ANSWER_CANCEL) {
    // Event 16 and the cancel code both mean no, stored as -1.
    if (event == 16 || event == POPUP_ANSWER_CANCEL) {
      p->answer = -1;
      p->answered = 1;
    } else if (event == POPUP_ANSWER_FIRST) {
      // A yes is turned into the code of the option that was asked about: with pending_option 2 it
      // is POPUP_ANSWER_FIRST + 2, just what an option without a question would have sent.
      p->answer = (int32_t)POPUP_ANSWER_FIRST + p->pending_option;
      p->answered = 1;
    }
    ui_screen_stack_hide(s->manager, 1);
    return 1;
  }
  if (event == UI_CHILD_CLOSED) {
    if (is_keyboard(p, child)) {
      // The closed keyboard must not be reached through this pointer again, and a null pointer
      // lets popup_destroy skip it.
      p->keyboard = nullptr;
      return 1;
    }
    if (p->nested && child == &p->nested->base) {
      p->nested = nullptr;
      // A question that closes without having given an answer is an error, not a no.
      if (!p->answered) return fail(err, 22);
      // After a no nothing is sent, and this popup stays open for another choice.
      if (p->answer == -1) return 1;
      const uint32_t code = (uint32_t)p->answer;
      // The answer is cleared before the parent is told, so the popup's fields are not touched
      // once the parent has handled the code.
      p->answer = -1;
      p->answered = 0;
      return send_parent(p, code, err);
    }
  }
  return 1;
}
