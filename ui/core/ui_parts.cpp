// Pagers, sliders, meters and scroll bars.
#include "ui/core/ui_parts.h"

#include <stdlib.h>
#include <string.h>

#include "gfx/draw/draw_context.h"
#include "host/common/name_hash.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "host/float/x87_expr.h"
#include "ui/core/ui_draw.h"
#include "ui/core/ui_input.h"
#include "ui/core/ui_menu.h"

namespace {

// Each widget here embeds its base element and owns two parts; a class table lets generic element
// code reach it, and the hooks cast the element pointer back to the widget. Init zeroes the struct
// and installs the table, then the attach calls hand over the parts, which live until they are
// replaced or the widget is destroyed. Pager and slider input runs through their step functions,
// which report to the screen's handlers before asking for a sound. Meter and scroll bar take no
// input: their setters resize the second part, and the next draw shows it.
int fail(uint32_t* err, uint32_t code) {
  if (err) *err = code;
  return 0;
}

UiScreen* screen_of(const UiElement* e) { return e && e->page ? e->page->screen : nullptr; }

// The screen comes from owner, while e is the element the handler is told about; the two differ
// when a pager reports its body. A handler that fails without giving a code is reported as 5.
int item_event(UiElement* owner, UiElement* e, uint32_t event, uint32_t* err) {
  UiScreen* s = screen_of(owner);
  if (!s || !s->handlers || !s->handlers->item_event) return fail(err, ZARN_ENOTSUP);
  uint32_t e2 = 0;
  if (!s->handlers->item_event(s, e, event, &e2)) return fail(err, e2 ? e2 : 5);
  return 1;
}

// The sequence call returns nonzero on failure, so its result is turned round here into the 1 or 0
// used by the callers.
int start(UiElement* e, uint32_t slot, uint32_t* err) {
  if (ui_element_start_sequence(e, slot, 1)) return fail(err, 12);
  return 1;
}

// The destroy hook releases what the element holds but not its own memory, which is freed here, so
// a hook must not free e itself.
void free_element(UiElement* e) {
  if (!e) return;
  if (e->klass && e->klass->destroy) e->klass->destroy(e);
  else ui_element_destroy_base(e);
  free(e);
}

// Attaching the part already in the slot must not free it, or the slot would keep a dangling
// pointer. A null part just empties the slot.
void attach(UiElement* widget, UiElement** slot, UiElement* part) {
  if (*slot && *slot != part) free_element(*slot);
  *slot = part;
  if (part) {
    part->owner = widget;
    part->group = nullptr;
    part->in_page = nullptr;
  }
}

// The widget's own memory is left to the caller. Slots are cleared after freeing so that no
// pointer to a dead part remains.
void destroy_parts(UiElement* e, UiElement** part) {
  for (int i = 0; i < 2; ++i) {
    free_element(part[i]);
    part[i] = nullptr;
  }
  ui_element_destroy_base(e);
}

// A missing part or draw hook counts as success. The widgets ignore this result and ask the draw
// context whether it has failed.
int draw_part(UiElement* part, DrawContext* d, void* target, float x, float y) {
  if (!part || !part->klass || !part->klass->draw) return 1;
  return part->klass->draw(part, d, target, x, y);
}

void animate(UiElement* e, uint16_t frame) {
  if (!e) return;
  if (e->klass && e->klass->frame) e->klass->frame(e, frame);
  else ui_element_animate(e, frame);
}

float fx(int32_t n) { return x87_i32_to_f32(n); }

// ---- pager ----

int pager_draw(UiElement* e, void* context, void* target, float x, float y) {
  UiPager* p = (UiPager*)e;
  DrawContext* d = (DrawContext*)context;
  const float px = x87_expr_add(e->position[0], x);
  const float py = x87_expr_add(e->position[1], y);
  // The layout hashes are computed once, on the first draw, and then compared as plain integers.
  static const uint32_t kGameOptions = name_hash("19game_opt");
  static const uint32_t kOptions = name_hash("37beoptions");
  const uint32_t layout = e->page ? e->page->layout : 0;
  const float m = ui_widescreen_margin(d);
  float hx = 0.0f, bx = 0.0f;
  // On these two layouts the parts move apart with the widescreen margin. With a margin of 100 the
  // first shifts the header by -26 and the body by 44, the second by -52 and 52; other layouts get
  // no shift.
  if (layout == kGameOptions) {
    hx = x87_expr_mul(m, -0.26f);
    bx = x87_expr_mul(m, 0.44f);
  } else if (layout == kOptions) {
    hx = x87_expr_mul(m, -0.52f);
    bx = x87_expr_mul(m, 0.52f);
  }
  draw_part(p->part[0], d, target, x87_expr_add(px, hx), py);
  if (draw_context_failed(d)) return 0;
  draw_part(p->part[1], d, target, x87_expr_add(px, bx), py);
  return draw_context_failed(d) ? 0 : 1;
}

void pager_destroy(UiElement* e) { destroy_parts(e, ((UiPager*)e)->part); }

void pager_frame(UiElement* e, uint16_t frame) {
  UiPager* p = (UiPager*)e;
  ui_element_animate(e, frame);
  animate(p->part[0], frame);
  animate(p->part[1], frame);
}

// The body also starts sequence 0 when switched on or 1 when switched off, then is reported with
// event 1 or 2. Without a body no event is sent. A failure part way leaves the pager's flag and
// any earlier step changed.
int pager_set_active(UiElement* e, int on, uint32_t* err) {
  UiPager* p = (UiPager*)e;
  if (on) e->flags |= UI_ELEMENT_ACTIVE;
  else e->flags &= ~UI_ELEMENT_ACTIVE;
  if (p->part[0] && !ui_element_set_active(p->part[0], on, err)) return 0;
  if (!p->part[1]) return 1;
  if (!start(p->part[1], on ? 0 : 1, err)) return 0;
  if (!ui_element_set_active(p->part[1], on, err)) return 0;
  return item_event(e, p->part[1], on ? 1 : 2, err);
}

// The actions are asked in a fixed order and the first active one ends the call, so one call makes
// at most one step. The body sees the input only when none of the three is active.
int pager_input(UiElement* e, UiInputContext* input, int* handled, uint32_t* err) {
  UiPager* p = (UiPager*)e;
  if (handled) *handled = 0;
  UiScreen* s = screen_of(e);
  if (!s || !s->manager) return fail(err, 22);
  uint32_t next = 0, previous = 0, select = 0;
  if (!ui_input_action_active(input, 122, &next)) return fail(err, 5);
  if (next) {
    if (!ui_pager_step(p, 0, err)) return 0;
    if (handled) *handled = 1;
    return 1;
  }
  if (!ui_input_action_active(input, 123, &previous)) return fail(err, 5);
  if (previous) {
    if (!ui_pager_step(p, 1, err)) return 0;
    if (handled) *handled = 1;
    return 1;
  }
  if (!ui_input_action_active(input, 113, &select)) return fail(err, 5);
  if (select) {
    if (!item_event(e, e, 4, err)) return 0;
    if (handled) *handled = 1;
    return 1;
  }
  if (!p->part[1]) return 1;
  return ui_element_input(p->part[1], input, handled, err);
}

void own_size(UiElement* e, float out[3]) { memcpy(out, e->size, sizeof e->size); }

// The hooks are positional, so their order must match UiElementClass. Null entries are allowed:
// free_element, draw_part and animate test the hook before calling it.
const UiElementClass kPagerClass = {pager_draw, pager_destroy, pager_frame, pager_set_active, pager_input,
                                    own_size, nullptr, nullptr};

// ---- slider ----

int slider_draw(UiElement* e, void* context, void* target, float x, float y) {
  UiSlider* s = (UiSlider*)e;
  DrawContext* d = (DrawContext*)context;
  UiElement* track = s->part[0];
  UiElement* thumb = s->part[1];
  // The thumb's place depends on both sizes, so with either part missing nothing is drawn.
  if (!track || !thumb) return 1;
  const float sx = x87_expr_add(e->position[0], x);
  const float sy = x87_expr_add(e->position[1], y);
  draw_part(track, d, target, sx, sy);
  if (draw_context_failed(d)) return 0;
  float ts[3], hs[3];
  ui_element_get_size(track, ts);
  ui_element_get_size(thumb, hs);
  // Fewer than two steps would divide by zero: the thumb then stays at the track's start.
  float place = track->position[0];
  if (s->steps >= 2) {
    // The thumb travels the track's width less its own, so its right edge meets the track's end at
    // the last step. Track 200, thumb 20, value 3 of 10 steps: 3 * 180 / 9 puts it 60 from the
    // start.
    const float span = x87_expr_sub(ts[0], hs[0]);
    place = x87_expr_add(track->position[0], x87_expr_mul_div(fx(s->value), span, fx(s->steps - 1)));
  }
  // The position is rewritten on each draw from the value, so ui_slider_step needs to change only
  // the value.
  thumb->position[0] = place;
  draw_part(thumb, d, target, sx, sy);
  return draw_context_failed(d) ? 0 : 1;
}

void slider_destroy(UiElement* e) { destroy_parts(e, ((UiSlider*)e)->part); }

int slider_input(UiElement* e, UiInputContext* input, int* handled, uint32_t* err) {
  if (handled) *handled = 0;
  uint32_t left = 0, right = 0;
  if (!ui_input_action_active(input, 116, &left)) return fail(err, 5);
  // The second action is asked only when the first is inactive, so with both held the slider steps
  // down.
  if (!left && !ui_input_action_active(input, 117, &right)) return fail(err, 5);
  if (!left && !right) return 1;
  int changed = 0;
  if (!ui_slider_step((UiSlider*)e, left ? -1 : 1, &changed, err)) return 0;
  // Input counts as handled even when the slider is already at its end and nothing changed.
  if (handled) *handled = 1;
  return 1;
}

const UiElementClass kSliderClass = {slider_draw, slider_destroy, ui_element_animate, nullptr, slider_input,
                                     nullptr, nullptr, nullptr};

// ---- meter ----

int meter_draw(UiElement* e, void* context, void* target, float x, float y) {
  UiMeter* m = (UiMeter*)e;
  DrawContext* d = (DrawContext*)context;
  if (!m->part[0] || !m->part[1]) return 1;
  const float mx = x87_expr_add(e->position[0], x);
  const float my = x87_expr_add(e->position[1], y);
  draw_part(m->part[0], d, target, mx, my);
  if (draw_context_failed(d)) return 0;
  draw_part(m->part[1], d, target, mx, my);
  return draw_context_failed(d) ? 0 : 1;
}

void meter_destroy(UiElement* e) { destroy_parts(e, ((UiMeter*)e)->part); }

void meter_frame(UiElement* e, uint16_t frame) {
  UiMeter* m = (UiMeter*)e;
  ui_element_animate(e, frame);
  animate(m->part[1], frame);
  animate(m->part[0], frame);
}

const UiElementClass kMeterClass = {meter_draw, meter_destroy, meter_frame, nullptr, nullptr,
                                    own_size, nullptr, nullptr};

// ---- scroll bar ----

int scrollbar_draw(UiElement* e, void* context, void* target, float x, float y) {
  UiScrollBar* b = (UiScrollBar*)e;
  DrawContext* d = (DrawContext*)context;
  const float bx = x87_expr_add(e->position[0], x);
  const float by = x87_expr_add(e->position[1], y);
  // Visibility is tested here because draw_part does not look at it; ui_scrollbar_update hides the
  // parts through this flag.
  if (b->part[0] && (b->part[0]->flags & UI_ELEMENT_VISIBLE)) draw_part(b->part[0], d, target, bx, by);
  if (draw_context_failed(d)) return 0;
  if (b->part[1] && (b->part[1]->flags & UI_ELEMENT_VISIBLE)) draw_part(b->part[1], d, target, bx, by);
  return draw_context_failed(d) ? 0 : 1;
}

// Only the two parts are freed. The arrows and the extra element are referenced by the bar, not
// owned by it.
void scrollbar_destroy(UiElement* e) { destroy_parts(e, ((UiScrollBar*)e)->part); }

const UiElementClass kScrollClass = {scrollbar_draw, scrollbar_destroy, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr};

// An empty name, an element without a page and a name the page does not know all count as success
// with nothing started.
int start_named(UiElement* e, const char* name, size_t capacity, uint32_t* err) {
  if (!name[0] || !e->page) return 1;
  char copy[32] = {};
  // At most 31 bytes go into the zeroed buffer, so the copy is terminated even if the name fills
  // its whole field.
  memcpy(copy, name, capacity < sizeof copy - 1 ? capacity : sizeof copy - 1);
  const UiSequence* s = ui_action_find(&e->page->sequences, name_hash(copy));
  if (!s) return 1;
  if (ui_page_request_action(&e->page->requests, s->frame, 1)) return fail(err, 12);
  return 1;
}

void show(UiElement* e, int on) {
  if (e) ui_element_set_visible(e, on);
}

void init_common(UiElement* e, UiPage* page, const float base[3], const UiElementClass* klass) {
  ui_element_init(e, base);
  e->page = page;
  e->klass = klass;
}

}  // namespace

void ui_pager_init(UiPager* p, UiPage* page, const float base[3]) {
  // Zeroed slots matter because attaching frees whatever a slot holds. Calling this on a widget in
  // use would lose its parts without freeing them.
  memset(p, 0, sizeof *p);
  init_common(&p->base, page, base, &kPagerClass);
  p->base.flags |= 0x02;
}

void ui_slider_init(UiSlider* s, UiPage* page, const float base[3]) {
  memset(s, 0, sizeof *s);
  init_common(&s->base, page, base, &kSliderClass);
}

void ui_meter_init(UiMeter* m, UiPage* page, const float base[3]) {
  memset(m, 0, sizeof *m);
  init_common(&m->base, page, base, &kMeterClass);
  // Kept as the full extent that ui_meter_set_value scales when no frame is attached.
  memcpy(m->default_size, base, sizeof m->default_size);
}

void ui_scrollbar_init(UiScrollBar* b, UiPage* page, const float base[3]) {
  memset(b, 0, sizeof *b);
  init_common(&b->base, page, base, &kScrollClass);
}

// Ten steps allow the values 0 to 9. Before this call steps is 0 from the init, and ui_slider_step
// will not raise the value.
void ui_slider_configure(UiSlider* s) {
  s->steps = 10;
  s->spare = 100;
}

// Until the maximum is set it is 0, and ui_meter_set_value stores values without resizing the
// fill.
void ui_meter_configure(UiMeter* m) {
  m->maximum = 10;
  m->spare = 100;
}

// With an index above 1 the part is not taken over and still belongs to the caller. The other
// attach functions behave alike.
void ui_pager_attach(UiPager* p, uint32_t i, UiElement* part) {
  if (p && i < 2) attach(&p->base, &p->part[i], part);
}
void ui_slider_attach(UiSlider* s, uint32_t i, UiElement* part) {
  if (s && i < 2) attach(&s->base, &s->part[i], part);
}
void ui_meter_attach(UiMeter* m, uint32_t i, UiElement* part) {
  if (m && i < 2) attach(&m->base, &m->part[i], part);
}
void ui_scrollbar_attach(UiScrollBar* b, uint32_t i, UiElement* part) {
  if (b && i < 2) attach(&b->base, &b->part[i], part);
}

// The address of the class table identifies the widget type, so a cast from UiElement is valid
// only after the matching test.
bool ui_is_pager(const UiElement* e) { return e && e->klass == &kPagerClass; }
bool ui_is_slider(const UiElement* e) { return e && e->klass == &kSliderClass; }
bool ui_is_meter(const UiElement* e) { return e && e->klass == &kMeterClass; }
bool ui_is_scrollbar(const UiElement* e) { return e && e->klass == &kScrollClass; }

// The order is event 5 or 6, then toggle_changed, then the optional sequence, then the sound. A
// failure stops the rest but does not take back what the handlers were already told.
int ui_pager_step(UiPager* p, uint32_t direction, uint32_t* err) {
  if (err) *err = 0;
  UiScreen* s = p ? screen_of(&p->base) : nullptr;
  if (!p || direction > 1 || !s || !s->manager) return fail(err, 22);
  if (!item_event(&p->base, &p->base, direction == 0 ? 5 : 6, err)) return 0;
  if (!s->handlers || !s->handlers->toggle_changed) return fail(err, ZARN_ENOTSUP);
  uint32_t flags = 0, e2 = 0;
  if (!s->handlers->toggle_changed(s, p, (int32_t)direction, &flags, &e2)) return fail(err, e2 ? e2 : 5);
  if ((flags & 0x100) && !start(&p->base, direction == 0 ? 2 : 3, err)) return 0;
  // Bit 0x01 wins over 0x10 when the handler sets both; with neither, sound 0 is passed on.
  const uint32_t sound = (flags & 0x01) ? p->base.sound_second : (flags & 0x10) ? p->base.sound_first : 0;
  return ui_element_play_sound(&p->base, sound, err);
}

int ui_slider_step(UiSlider* sl, int32_t delta, int* changed, uint32_t* err) {
  if (!sl || (delta != -1 && delta != 1)) return fail(err, 22);
  if (changed) *changed = 0;
  if (delta == -1 && sl->value <= 0) return 1;
  // With 10 steps, 8 may become 9 but 9 stays, which is a success with *changed left 0. The sum is
  // made in 64 bits so the largest value cannot overflow.
  if (delta == 1 && (int64_t)sl->value + 1 >= sl->steps) return 1;
  UiScreen* s = screen_of(&sl->base);
  // Checked before anything changes, so a screen that cannot be notified leaves the value alone. A
  // failed event or sound further down does not undo the step.
  if (!s || !s->handlers || !s->handlers->item_event) return fail(err, 22);
  if (!start(&sl->base, delta < 0 ? 8 : 9, err)) return 0;
  sl->value += delta;
  if (changed) *changed = 1;
  if (!item_event(&sl->base, &sl->base, 9, err)) return 0;
  return ui_element_play_sound(&sl->base, 1, err);
}

void ui_meter_set_value(UiMeter* m, int32_t value) {
  if (!m) return;
  m->value = value;
  float size[3];
  // The full size is read from the frame each time, not from the fill, so repeated calls do not
  // shrink an already scaled fill.
  if (m->part[0]) ui_element_get_size(m->part[0], size);
  else memcpy(size, m->default_size, sizeof size);
  if (!m->part[1] || m->maximum == 0) return;
  const int k = (m->base.flags & UI_ELEMENT_OPTION1) ? 1 : 0;
  // Only the chosen axis is scaled: index 1 with the option flag, otherwise index 0. Value 3 of
  // maximum 10 on a 200 wide frame gives a fill of 60.
  size[k] = x87_expr_div_mul(fx(value), fx(m->maximum), size[k]);
  ui_element_set_size(m->part[1], size[0], size[1], size[2]);
}

int ui_scrollbar_update(UiScrollBar* b, int32_t top, int32_t visible, int32_t count, uint32_t* err) {
  if (!b) return fail(err, 22);
  // The new top is compared with the stored one before that is overwritten. If a sequence fails to
  // start, the old window is kept.
  if (top < b->top && !start_named(&b->base, b->up_sequence, sizeof b->up_sequence, err)) return 0;
  if (top > b->top && !start_named(&b->base, b->down_sequence, sizeof b->down_sequence, err)) return 0;
  b->count = count;
  b->visible = visible;
  b->top = top;
  UiElement* track = b->part[0];
  UiElement* thumb = b->part[1];
  if (!track || !thumb) return 1;
  // Everything is shown first and then hidden as needed, so that hiding from an earlier update
  // does not linger.
  show(b->arrow_up, 1);
  show(b->arrow_down, 1);
  show(b->extra, 1);
  show(thumb, 1);
  show(track, 1);
  float ts[3], hs[3];
  ui_element_get_size(track, ts);
  ui_element_get_size(thumb, hs);
  float x = thumb->position[0], y = thumb->position[1], w = hs[0], h = hs[1];
  if (count != 0) {
    if (b->base.flags & UI_ELEMENT_OPTION1) {
      x = track->position[0];
      w = ts[0];
      // With 40 entries, 10 visible, top at 20 and a track 200 high, the thumb starts 100 down and
      // is 50 high. Without the option flag the thumb keeps its place and size.
      y = x87_expr_add(track->position[1], x87_expr_div_mul(fx(top), fx(count), ts[1]));
      h = x87_expr_div_mul(fx(visible), fx(count), ts[1]);
      // More visible rows than entries would outgrow the track. The cap also makes h exactly equal
      // to the track height, which the test for a fitting list needs.
      if (x87_compare_f32(h, ts[1]) == X87_GREATER) h = ts[1];
    }
    show(b->arrow_up, top != 0);
    show(b->arrow_down, (int64_t)top + visible < count);
  } else {
    // An empty list has no ratio to compute, so the thumb covers the track and the list counts as
    // fitting.
    x = track->position[0];
    y = track->position[1];
    w = ts[0];
    h = ts[1];
  }
  if (h == ts[1]) {
    switch (b->mode) {
      case UI_SCROLL_HIDE_ALL:
        show(b->arrow_up, 0);
        show(b->arrow_down, 0);
        show(b->extra, 0);
        show(thumb, 0);
        show(track, 0);
        break;
      case UI_SCROLL_HIDE_ARROWS_THUMB:
        show(b->arrow_up, 0);
        show(b->arrow_down, 0);
        show(thumb, 0);
        break;
      case UI_SCROLL_HIDE_THUMB:
        // This mode turns both arrows back on, overriding the choice made from the window's
        // position above.
        show(b->arrow_up, 1);
        show(b->arrow_down, 1);
        show(thumb, 0);
        break;
      default: break;
    }
  }
  thumb->position[0] = x;
  thumb->position[1] = y;
  ui_element_set_size(thumb, w, h, hs[2]);
  return 1;
}
