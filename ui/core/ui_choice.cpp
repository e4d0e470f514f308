// Choices.
#include "ui/core/ui_choice.h"

#include <stdlib.h>
#include <string.h>

#include "host/common/status.h"
#include "host/float/x87.h"
#include "host/float/x87_expr.h"
#include "ui/core/ui_input.h"
#include "ui/core/ui_label.h"
#include "ui/core/ui_menu.h"
#include "ui/text/loc_text.h"

namespace {

// The longest text in 16-bit units. With its terminator it takes 0x7FFFFFFF x 2 = 0xFFFFFFFE
// bytes, which still fits 32 bits.
enum : uint32_t { kMaxText = 0x7FFFFFFEu };

// Returns 0, the failure result, so a caller can store the code and leave in one statement.
int fail(uint32_t* err, uint32_t code) {
  if (err) *err = code;
  return 0;
}

UiScreen* screen_of(const UiElement* e) { return e && e->page ? e->page->screen : nullptr; }
UiManager* manager_of(const UiElement* e) {
  UiScreen* s = screen_of(e);
  return s ? s->manager : nullptr;
}

// A screen without this handler is a failure here, while choice_changed accepts a missing one. A
// handler that fails without giving a code is reported as 5.
int item_event(UiChoice* c, uint32_t event, uint32_t* err) {
  UiScreen* s = screen_of(&c->base);
  if (!s || !s->handlers || !s->handlers->item_event) return fail(err, ZARN_ENOTSUP);
  uint32_t e2 = 0;
  if (!s->handlers->item_event(s, &c->base, event, &e2)) return fail(err, e2 ? e2 : 5);
  return 1;
}

// Slot 18 with flags 0x101; without the slot the flags ask for the sequence and nothing else.
int choice_changed(UiChoice* c, uint32_t event, uint32_t* flags, uint32_t* err) {
  UiScreen* s = screen_of(&c->base);
  *flags = 0x101;
  if (!s || !s->handlers || !s->handlers->choice_changed) return 1;
  uint32_t e2 = 0;
  if (!s->handlers->choice_changed(s, c, event, flags, &e2)) return fail(err, e2 ? e2 : 5);
  return 1;
}

// Counting stops at kMaxText + 1 at the latest, a value that tells copy_text the text is too long.
uint32_t wide_length(const uint16_t* t) {
  uint32_t n = 0;
  while (t[n] && n <= kMaxText) ++n;
  return n;
}

// A copy of text into the entry: 1, else 0 with *err.
int copy_text(UiChoiceEntry* e, const uint16_t* text, uint32_t* err) {
  const uint32_t n = wide_length(text);
  if (n > kMaxText) return fail(err, 132);
  uint16_t* copy = (uint16_t*)malloc(((size_t)n + 1) * sizeof(uint16_t));
  if (!copy) return fail(err, 12);
  memcpy(copy, text, (size_t)n * sizeof(uint16_t));
  copy[n] = 0;
  // The old text goes only after the new copy is complete, so a failure above leaves the entry as
  // it was.
  free(e->text);
  e->text = copy;
  return 1;
}

int choice_draw(UiElement* e, void* context, void* target, float x, float y) {
  UiChoice* c = (UiChoice*)e;
  UiManager* m = manager_of(e);
  // Nothing to show is not an error: the result stays 1 so the draw pass goes on.
  if (c->count == 0 || c->current >= c->count || !m || !m->text_style) return 1;
  const UiChoiceEntry& entry = c->entries[c->current];
  if (!entry.text) return 1;
  UiLabel label;
  memset(&label, 0, sizeof label);
  ui_label_init(&label, e->page, e->position, m->text_style->colour);
  // The copy brings over the choice's placement but also its class. ui_label_set_class must
  // therefore run before the draw call below, which would otherwise come back to this function.
  label.base = *e;
  label.base.flags |= UI_ELEMENT_TEXT_KEPT;
  // The font and shadow bits keep their places, and UI_CHOICE_DIM moves from 0x20 to 0x10: options
  // 0x25 become 0x15.
  label.options = (uint8_t)((c->options & 7) | ((c->options >> 1) & 0x10));
  memcpy(label.shadow_colour, c->shadow_colour, sizeof label.shadow_colour);
  memcpy(label.colour_a, c->dim_colour, sizeof label.colour_a);
  // One line as it stands: a CR in the entry goes to the font.
  label.text = entry.text;
  label.line_count = 1;
  label.lines = nullptr;
  ui_label_set_class(&label);
  return label.base.klass->draw(&label.base, context, target, x, y);
}

void choice_destroy(UiElement* e) {
  ui_choice_clear((UiChoice*)e);
  ui_element_destroy_base(e);
}

int choice_input(UiElement* e, UiInputContext* input, int* handled, uint32_t* err) {
  UiChoice* c = (UiChoice*)e;
  if (handled) *handled = 0;
  // An empty choice leaves the input unhandled and succeeds, even without a screen.
  if (c->count == 0) return 1;
  UiScreen* s = screen_of(e);
  if (!s || !s->handlers) return fail(err, 22);
  const bool vertical = (e->flags & UI_ELEMENT_OPTION1) != 0;
  uint32_t back = 0, forward = 0;
  if (!ui_input_action_active(input, vertical ? 115 : 116, &back)) return fail(err, 5);
  // Forward is asked only when back is inactive, so both held together step back.
  if (!back && !ui_input_action_active(input, vertical ? 114 : 117, &forward)) return fail(err, 5);
  if (back || forward) {
    const bool wrap = (e->flags & UI_ELEMENT_OPTION2) != 0;
    uint8_t next = c->current;
    if (back) {
      // With three entries, back from entry 0 goes to 2 when wrapping and stays at 0 otherwise.
      if (c->current == 0) next = wrap ? (uint8_t)(c->count - 1) : c->current;
      else next = (uint8_t)(c->current - 1);
    } else {
      if ((uint32_t)c->current + 1 >= c->count) next = wrap ? 0 : c->current;
      else next = (uint8_t)(c->current + 1);
    }
    // Event 9 is sent only for a real move. The change event, the sequence and the sound below
    // also follow a press that stays at an end. The index has already moved when the handler
    // fails.
    if (next != c->current) {
      c->current = next;
      if (!item_event(c, 9, err)) return 0;
    }
    const uint32_t event = back ? (vertical ? 3 : 0) : (vertical ? 2 : 1);
    uint32_t flags = 0;
    if (!choice_changed(c, event, &flags, err)) return 0;
    // A nonzero result of ui_element_start_sequence is the failure here, the reverse of the
    // handlers' convention.
    if ((flags & 0x100) && ui_element_start_sequence(e, back ? 8 : 9, 1)) return fail(err, 12);
    const uint32_t sound = (flags & 0x01) ? 1 : (flags & 0x10) ? e->sound_first : 0;
    if (!ui_element_play_sound(e, sound, err)) return 0;
    if (handled) *handled = 1;
    return 1;
  }
  uint32_t previous = 0;
  if (!ui_input_action_active(input, 123, &previous)) return fail(err, 5);
  if (!previous) return 1;
  // A press leaves the current entry alone; stepping is done above.
  if (!ui_choice_press(c, err)) return 0;
  if (handled) *handled = 1;
  return 1;
}

const UiElementClass kChoiceClass = {choice_draw, choice_destroy, ui_element_animate, nullptr, choice_input,
                                     nullptr, nullptr, nullptr};

}  // namespace

// The address of the class table serves as the type tag, so a choice must keep the klass set by
// ui_choice_init.
bool ui_is_choice(const UiElement* e) { return e && e->klass == &kChoiceClass; }

void ui_choice_init(UiChoice* c, UiPage* page, const float base[3]) {
  // Wipes the entry pointers without freeing them; a choice that already holds texts needs
  // ui_choice_clear first.
  memset(c, 0, sizeof *c);
  ui_element_init(&c->base, base);
  c->base.page = page;
  c->base.klass = &kChoiceClass;
  c->options = UI_CHOICE_SHADOW;
  c->dim_colour[0] = 0.5f;
}

int ui_choice_configure(UiChoice* c, const uint8_t* node, uint64_t length, LayoutNodeItem* item) {
  // 40 bytes cover the last byte read below, node[39].
  if (!c || !node || length < 40 || !item) return 0;
  ui_element_set_node(&c->base, item->identifier, item->flags, item);
  c->options = (uint8_t)((c->options & ~(UI_CHOICE_FONT_MASK | UI_CHOICE_SHADOW)) | (node[32] & UI_CHOICE_FONT_MASK) |
                         ((node[34] & 1) ? UI_CHOICE_SHADOW : 0));
  // Each colour byte maps to 0..1: 255 gives 1.0 and 51 gives 0.2. Without the shadow bit the
  // earlier colour stays.
  if (node[34] & 1)
    for (int k = 0; k < 4; ++k) c->shadow_colour[k] = x87_expr_div(x87_u32_to_f32(node[36 + k]), 255.0f);
  // This is the flag choice_input reads as wrap, so configured choices wrap at both ends whatever
  // the item's flags say.
  c->base.flags |= UI_ELEMENT_OPTION2;
  return 1;
}

int ui_choice_add(UiChoice* c, uint32_t id, int32_t value, uint32_t* err) {
  if (err) *err = 0;
  UiManager* m = c ? manager_of(&c->base) : nullptr;
  if (!c || c->count >= UI_CHOICE_ENTRIES || !m) return fail(err, 22);
  UiChoiceEntry* e = &c->entries[c->count];
  if (m->texts) {
    const uint16_t* text = nullptr;
    int32_t e2 = 0;
    if (!loct_lookup(m->texts, id, &text, &e2)) return fail(err, e2 ? (uint32_t)e2 : 5);
    if (text) {
      if (!copy_text(e, text, err)) return 0;
      e->text_id = id;
      e->value = value;
    }
  }
  // An entry counts even when the manager has no texts or the lookup yields none; choice_draw then
  // shows nothing for it. A failure returns earlier and leaves the count alone.
  ++c->count;
  return 1;
}

int ui_choice_add_ascii(UiChoice* c, const char* text, int32_t value, uint32_t* err) {
  if (!c || !text || c->count >= UI_CHOICE_ENTRIES) return fail(err, 22);
  const size_t n = strlen(text);
  if (n > kMaxText) return fail(err, 132);
  uint16_t* copy = (uint16_t*)malloc((n + 1) * sizeof(uint16_t));
  if (!copy) return fail(err, 12);
  // Each byte as a signed 8-bit value, as the source tables hold them.
  for (size_t i = 0; i < n; ++i) copy[i] = (uint16_t)(int16_t)(int8_t)text[i];
  copy[n] = 0;
  UiChoiceEntry* e = &c->entries[c->count++];
  free(e->text);
  // Id 0 makes ui_choice_relocalize pass over this entry, so a plain text stays the same in every
  // language.
  e->text_id = 0;
  e->value = value;
  e->text = copy;
  // Only the pointer is kept, so the caller's string must live as long as source may be read.
  e->source = text;
  return 1;
}

void ui_choice_clear(UiChoice* c) {
  if (!c) return;
  // Walks all 32 slots, not just the counted ones. Resetting each slot after the free makes a
  // second clear harmless.
  for (UiChoiceEntry& e : c->entries) {
    free(e.text);
    e = UiChoiceEntry{};
  }
  c->count = 0;
  c->current = 0;
}

void ui_choice_select(UiChoice* c, uint32_t n) {
  // An index outside the entries is ignored, and no event or sound follows a selection made here.
  if (c && n < c->count) c->current = (uint8_t)n;
}

int ui_choice_relocalize(UiChoice* c, uint32_t* err) {
  UiManager* m = c ? manager_of(&c->base) : nullptr;
  if (!m) return fail(err, 22);
  if (!m->texts) return 1;
  for (uint32_t i = 0; i < c->count; ++i) {
    UiChoiceEntry* e = &c->entries[i];
    if (!e->text_id) continue;
    const uint16_t* text = nullptr;
    int32_t e2 = 0;
    // A failure part way leaves the earlier entries in the new language and the rest in the old
    // one. A lookup without a text keeps the old copy.
    if (!loct_lookup(m->texts, e->text_id, &text, &e2)) return fail(err, e2 ? (uint32_t)e2 : 5);
    if (text && !copy_text(e, text, err)) return 0;
  }
  return 1;
}

int ui_choice_press(UiChoice* c, uint32_t* err) {
  if (!c) return fail(err, 22);
  if (!item_event(c, 6, err)) return 0;
  uint32_t flags = 0;
  if (!choice_changed(c, 4, &flags, err)) return 0;
  if ((flags & 0x100) && ui_element_start_sequence(&c->base, 3, 1)) return fail(err, 12);
  // Flag 0x01 picks the element's second sound here, while a step in choice_input passes the fixed
  // value 1 for it.
  const uint32_t sound = (flags & 0x01) ? c->base.sound_second : (flags & 0x10) ? c->base.sound_first : 0;
  return ui_element_play_sound(&c->base, sound, err);
}
