/*
 * Runs the title screen and draws the notice that asks for a missing controller. The factory
 * checks the shell's links and gives the screen its handler table; activation loads the page, the
 * show step counts a delay down before it wakes the menu, and a confirmed element creates and
 * opens the next screen. Updates without pad changes add up until the intro movie is requested.
 * The title and draw_with_notice both reach the notice through fe_draw_connect_controller, after
 * the default draw, using the controller index that the shell shares.
 */
#include "frontend/core/fe_title.h"

#include <stdlib.h>
#include <string.h>

#include "enginehost/input/input_frames.h"
#include "files/boot/boot_neighbours.h"
#include "files/font_set.h"
#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_state.h"
#include "gfx/draw/draw_view.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/font/font.h"
#include "host/common/name_hash.h"
#include "host/float/x87.h"
#include "host/float/x87_expr.h"
#include "ui/core/shell_context.h"
#include "ui/core/ui_draw.h"
#include "ui/core/ui_label.h"
#include "ui/core/ui_menu.h"
#include "ui/shell/fe_process.h"
#include "ui/shell/screen_switchboard.h"
#include "ui/text/loc_text.h"

namespace {

int fail(uint32_t* err, uint32_t e) {
  if (err) *err = e;
  return 0;
}

FeTitleScreen* title_of(UiScreen* s) { return reinterpret_cast<FeTitleScreen*>(s); }

// The menu music's themes are not reachable below the screens yet: starting theme 0 is a
// success that plays nothing.
int music_play_theme(UiSoundEvents**, uint32_t, uint32_t* err) {
  if (err) *err = 0;
  return 1;
}

int title_activate(UiScreen* s, uint32_t* err) {
  FeTitleScreen* t = title_of(s);
  if (err) *err = 0;
  t->idle = 0;
  FeActivation a = {};
  // The activation record is local and starts at FE_ACTIVATE_LOAD, so the load and the opening
  // action both have to succeed within this one call.
  if (!fe_screen_activate_page(s, &a, &t->page, name_hash("06title"), err)) return 0;
  return music_play_theme(t->audio, 0, err);
}

int title_show_step(UiScreen* s, int, int* done, uint32_t* err) {
  FeTitleScreen* t = title_of(s);
  if (err) *err = 0;
  if (done) *done = 0;
  if (!t->page) return fail(err, 22);
  const int32_t was = t->wait ? *t->wait : 0;
  // The delay lives in the shell's counter and drops by one per call. From 3, the calls store 2, 1
  // and 0; the first two return with done still 0, and the third goes on to wake the menu. At 0
  // the step finishes at once.
  if (was != 0) {
    *t->wait = was - 1;
    if (was != 1) return 1;
  }
  UiElement* menu = ui_page_find_element(&t->page->table, name_hash("Menu0000"));
  uint32_t e = 0;
  if (menu && !ui_element_set_active(menu, 1, &e)) return fail(err, e ? e : 5);
  UiElement* prompt = ui_page_find_element(&t->page->table, name_hash("tReal"));
  if (prompt) prompt->flags |= UI_ELEMENT_VISIBLE;
  if (done) *done = 1;
  return 1;
}

// Null when there is no menu memory or the lookup fails; enter then leaves the menu's cursor alone
// and close stores nothing.
uint8_t* cursor_byte(FeTitleScreen* t) {
  uint8_t* cursor = nullptr;
  if (!t->memory || !ui_menu_memory_get(t->memory, (uint32_t)t->cursor_index, &cursor)) return nullptr;
  return cursor;
}

int title_enter(UiScreen* s, uint32_t, uint32_t* err) {
  FeTitleScreen* t = title_of(s);
  return fe_screen_enter(s, t->page, cursor_byte(t), err);
}

int title_hide_step(UiScreen*, int* done, uint32_t* err) {
  if (done) *done = 0;
  if (err) *err = 0;
  return 1;
}

void title_close(UiScreen* s, uint32_t) {
  FeTitleScreen* t = title_of(s);
  fe_screen_close_store(s, t->page, cursor_byte(t));
}

int title_release(UiScreen* s, uint32_t* err) {
  ui_screen_free_pages(s);
  // ui_screen_free_pages has freed the page, and title_show_step tests this pointer.
  title_of(s)->page = nullptr;
  if (err) *err = 0;
  return 1;
}

int title_child_event(UiScreen*, UiScreen*, uint32_t, uint32_t* err) {
  if (err) *err = 0;
  return 1;
}

bool pad_changed(const UiPadRecord* pad) {
  const InputPortFrame* frame = pad ? static_cast<const InputPortFrame*>(pad->input_state) : nullptr;
  if (!frame) return false;
  // The count is clamped so that the loop cannot run past the entries array.
  const uint32_t n = frame->count < INPUT_PORT_VALUES ? frame->count : INPUT_PORT_VALUES;
  for (uint32_t i = 0; i < n; ++i)
    if (frame->entries[i].went_down || frame->entries[i].went_up) return true;
  return false;
}

int title_input_update(UiInputContext* input, UiScreen* s) {
  FeTitleScreen* t = title_of(s);
  if (!ui_default_input_update(input, s)) return 0;
  // The count is raised and tested before the pads are looked at, so a pad change in the very
  // update that passes the limit does not hold the movie back. The request is OR'ed in to keep the
  // other bits of the shared word.
  if (++t->idle > FE_TITLE_IDLE_LIMIT) {
    t->idle = 0;
    if (t->request) *t->request |= SHELL_MOVIE_INTRO;
    return 1;
  }
  if (input && input->pads)
    for (uint32_t i = 0; i < UI_PAD_COUNT; ++i)
      if (pad_changed(&input->pads[i])) t->idle = 0;
  return 1;
}

void title_draw(UiScreen* s, void* context, void* argument) {
  FeTitleScreen* t = title_of(s);
  ui_default_draw(s, context, argument);
  // -1 means that no controller is missing.
  if (!t->missing || *t->missing == -1) return;
  DrawContext* d = static_cast<DrawContext*>(context);
  uint32_t e = 0;
  // The index becomes a single bit, so 2 gives mask 4. An index outside 0..3 gives mask 0, and the
  // notice is still drawn.
  const uint32_t mask = (*t->missing >= 0 && *t->missing < 4) ? 1u << *t->missing : 0u;
  if (!fe_draw_connect_controller(t->process, d, static_cast<DrawCommandList*>(argument), mask, &e) && d) {
    // A draw handler returns nothing, so the failure is latched in the draw context, without
    // replacing an earlier error.
    if (!d->sticky_error) d->sticky_error = e ? (int32_t)e : 5;
    draw_context_fail(d);
  }
}

int title_menu_query(UiScreen*, void*, uint32_t kind, int32_t, uint32_t* result, uint32_t* err) {
  // Kind 6 answers 0x101, other kinds 0x100.
  if (result) *result = 0x100u | (kind == 6 ? 0x01u : 0u);
  if (err) *err = 0;
  return 1;
}

// The element records keep no item value yet; the title's set-up gives its rows none, so
// a confirmed row leads on with value 0 (the main menu).
int item_value(UiElement* item, uint32_t* value) {
  if (!item) return 0;
  *value = 0;
  return 1;
}

int title_element_event(UiScreen* s, void* element, uint32_t event, uint32_t* err) {
  FeTitleScreen* t = title_of(s);
  if (err) *err = 0;
  if (event != 5) return 1;
  uint32_t value = 0;
  if (!t->process || !item_value(static_cast<UiElement*>(element), &value)) return fail(err, 22);
  UiScreen* next = nullptr;
  // fe_create_screen may succeed without a screen; next then stays null and the title remains
  // open.
  if (!fe_create_screen(t->process, s, value, &next, err)) return 0;
  if (next && ui_screen_open_next(s->manager, next) != 0) return fail(err, s->manager->error ? s->manager->error : 22);
  return 1;
}

int title_element_setup(UiScreen*, void* element, uint32_t* err) {
  if (err) *err = 0;
  UiElement* e = static_cast<UiElement*>(element);
  if (!e) return fail(err, 22);
  // Other elements keep the set-up from their layout; "tReal" must be a label, because the cast
  // below writes its text id.
  if (e->identifier != name_hash("tReal")) return 1;
  if (!ui_is_label(e)) return fail(err, 22);
  UiLabel* l = reinterpret_cast<UiLabel*>(e);
  l->text_id = name_hash("kT_FEPressSTARTXBOX");
  e->flags &= ~UI_ELEMENT_TEXT_KEPT;
  e->sound_second = 0;
  return 1;
}

ScreenHandlerTable make_title_table() {
  // Starts from an empty table, not from the defaults, so a handler not set here stays null. The
  // input and draw handlers call the default versions themselves.
  ScreenHandlerTable t = {};
  t.activate = title_activate;
  t.show_step = title_show_step;
  t.enter = title_enter;
  t.hide_step = title_hide_step;
  t.close = title_close;
  t.release = title_release;
  t.child_event = title_child_event;
  t.input_update = title_input_update;
  t.draw = title_draw;
  t.menu_scroll = title_menu_query;
  t.item_event = title_element_event;
  t.element_config = title_element_setup;
  return t;
}
const ScreenHandlerTable kTitle = make_title_table();

const GameFont* fefont(const UiManager* m) {
  const FontSet* set = m->fonts;
  // The caller must have checked that the manager has fonts. The result may also be null for a
  // matching entry whose font is not loaded.
  const uint32_t want = name_hash("fefont");
  for (uint32_t i = 0; i < set->count && i < FONT_SET_CAPACITY; ++i)
    if (set->entries[i].hash == want) return set->entries[i].loaded;
  return nullptr;
}

// Replaces the top six bits of the control word and keeps the lower 26, so the layer must be
// 0..63; layer 32 sets 0x80000000.
void layer_set(RenderStateRecord* r, uint32_t layer) { r->control = (r->control & 0x03FFFFFFu) | (layer << 26); }

}  // namespace

const ScreenHandlerTable* fe_title_handlers(void) { return &kTitle; }

int fe_title_screen_create(UiScreen** slot, FrontEndProcess* p, uint32_t* err) {
  if (!fe_screen_slot_check(slot, p, err)) return 0;
  ShellContext* ctx = p->ctx;
  uint8_t* cursor = nullptr;
  // The links are checked before the allocation, so a refusal has nothing to free. The cursor is
  // fetched just to prove that the lookup works; cursor_byte asks for it again at each use.
  if (!ctx->sound || !ctx->movie_bits_link || !ctx->counter_links[0] || !ctx->counter_links[1] ||
      !ui_menu_memory_get(&ctx->menu_memory, SCREEN_TITLE, &cursor))
    return fail(err, 22);
  FeTitleScreen* t = static_cast<FeTitleScreen*>(calloc(1, sizeof *t));
  if (!t) return fail(err, 12);
  fe_screen_setup(&t->base, p, SCREEN_TITLE, &kTitle, 2);
  t->process = p;
  t->audio = &ctx->sound->ui_sound_events;
  t->request = ctx->movie_bits_link;
  t->wait = ctx->counter_links[0];
  t->missing = ctx->counter_links[1];
  t->memory = &ctx->menu_memory;
  t->cursor_index = SCREEN_TITLE;
  *slot = &t->base;
  return 1;
}

// The table starts at mask 2, so a mask outside 2..14, including 0, must be caught before the
// subtraction; it answers 1.
uint32_t connect_pad_number(uint32_t mask) {
  static const uint8_t kPads[13] = {2, 1, 3, 1, 2, 1, 4, 1, 1, 1, 3, 1, 2};
  return mask >= 2 && mask <= 14 ? kPads[mask - 2] : 1;
}

// Expands %d, %i and %u to the pad number and %% to a percent sign. The pad is written as one
// digit, so it must be 0..9. With pad 2, "Pad %d" becomes "Pad 2". On 0 the caller owns *out and
// frees it; on an error nothing is left allocated.
int connect_text_format_pad(const uint16_t* format, uint32_t pad, uint16_t** out) {
  if (!format || !out) return 22;
  *out = nullptr;
  uint64_t n = 0;
  while (format[n]) {
    // Stops the count while (n + 1) * 2 still fits in 64 bits: the largest n let through is
    // 0x7FFFFFFFFFFFFFFE.
    if (++n >= 0x7FFFFFFFFFFFFFFFull) return 132;
  }
  // Each two-character conversion shrinks to one character, so the input length plus the
  // terminator is enough.
  uint16_t* text = static_cast<uint16_t*>(malloc((size_t)(n + 1) * sizeof(uint16_t)));
  if (!text) return 12;
  uint64_t w = 0;
  for (uint64_t i = 0; i < n; ++i) {
    const uint16_t c = format[i];
    if (c != '%') {
      text[w++] = c;
      continue;
    }
    // A percent sign at the very end reads as 0 here and is refused with 129 like an unknown
    // conversion.
    const uint16_t k = i + 1 < n ? format[i + 1] : 0;
    if (k == 'd' || k == 'i' || k == 'u') {
      text[w++] = (uint16_t)('0' + pad);
    } else if (k == '%') {
      text[w++] = '%';
    } else {
      free(text);
      return 129;
    }
    ++i;
  }
  text[w] = 0;
  *out = text;
  return 0;
}

void ui_draw_text_centered(DrawContext* d, DrawCommandList* list, const TextStyle* style, float y,
                           const uint16_t* text) {
  if (!d || !style || !text) return;
  const float width = font_measure_text(style, style->scale[0], style->scale[1], text, nullptr, false);
  // 320 is the middle of a 640-wide layout: a text 200 wide starts at x = 220.
  font_draw_text_wide(d, list, style, x87_expr_sub(320.0f, x87_expr_mul(width, 0.5f)), y, text);
}

int ui_draw_connect_controller(const ModuleServices* game, UiManager* m, DrawContext* d, DrawCommandList* list,
                               uint32_t mask, uint32_t* err) {
  // Without an error output nothing is drawn at all.
  if (!err) return 0;
  *err = 0;
  if (!game || !m || !d || !list || !m->fonts || !m->texts || !d->view || !d->state || !game->renderer ||
      d->renderer != game->renderer || &game->renderer->draw != d || !game->renderer->matrices)
    return fail(err, 22);
  const GameFont* found = fefont(m);
  if (!found || !found->usable) return fail(err, 120);
  GameFont* font = const_cast<GameFont*>(found);
  const uint16_t* first = nullptr;
  const uint16_t* second_format = nullptr;
  int32_t e = 0;
  if (!loct_lookup(m->texts, name_hash("kT_OVRCMNConnectControlXBOX"), &first, &e) || !first)
    return fail(err, e ? (uint32_t)e : 5);
  if (!loct_lookup(m->texts, name_hash("kT_OVRCMNConnectControl2"), &second_format, &e) || !second_format)
    return fail(err, e ? (uint32_t)e : 5);
  uint16_t* second = nullptr;
  int rc = connect_text_format_pad(second_format, connect_pad_number(mask), &second);
  if (rc) return fail(err, (uint32_t)rc);
  if (draw_view_push(d, d->renderer->matrices) != 0) {
    // From its formatting on, the second line is owned here, so this early return has to free it
    // too.
    free(second);
    return fail(err, 16);
  }
  TextStyle& style = font->style;
  // The scale is worked out from the reserved pair and not from the current scale, so drawing the
  // notice every frame does not shrink the text further.
  style.scale[0] = x87_expr_mul(0.7f, style.reserved[0]);
  style.scale[1] = x87_expr_mul(0.7f, style.reserved[1]);
  style.shadow[0] = style.shadow[1] = 0.0f;
  style.colour[0] = 1.0f;
  style.colour[1] = 0.9f;
  style.colour[2] = 0.8f;
  style.colour[3] = 0.8f;
  layer_set(d->state, 32);
  ui_draw_text_centered(d, list, &style, 280.0f, first);
  if (!draw_context_failed(d)) ui_draw_text_centered(d, list, &style, 310.0f, second);
  free(second);
  uint32_t first_error = 0;
  uint32_t w = 0, h = 0;
  const bool sized = ui_output_size(d, &w, &h) != 0;
  // Compares the output with 4:3 in whole numbers: 640 x 480 gives 1920 on both sides and keeps
  // the view, while 1280 x 720 gives 3840 against 2880 and switches to the pixel projection. If
  // the switch fails, the band is skipped.
  if (sized && (uint64_t)w * 3u != (uint64_t)h * 4u && !draw_view_set_pixel_ortho(d)) {
    first_error = 5;
  } else if (!draw_context_failed(d)) {
    // The band is drawn in the pass's own state (its view, blend and depth set-up), untextured.
    for (int16_t& t : d->state->textures) t = -1;
    layer_set(d->state, 31);
    // Spans x 0 to 640 and y 270 to 350, around the lines drawn at 280 and 310.
    const Prims2dVertex band[4] = {
        {0, 0, 0, 0, 0, 255, 0.0f, 270.0f, 0.0f},
        {0, 0, 0, 0, 0, 255, 640.0f, 270.0f, 0.0f},
        {0, 0, 0, 0, 0, 255, 0.0f, 350.0f, 0.0f},
        {0, 0, 0, 0, 0, 255, 640.0f, 350.0f, 0.0f},
    };
    draw_emit_prims_2d(d, list, 4, band);
  }
  // The pops also run after a failed draw, so that the pushed view does not stay behind; the
  // result is judged after them.
  const int popped = draw_matrix_pop(d, d->renderer->matrices);
  draw_view_pop(d);
  draw_context_state_pop(d);
  if (popped && !first_error && !draw_context_failed(d)) return 1;
  if (first_error) return fail(err, first_error);
  // Reached when the matrix pop or the context failed; 5 stands in when the context holds no code.
  return fail(err, d->sticky_error ? (uint32_t)d->sticky_error : 5);
}

int fe_draw_connect_controller(FrontEndProcess* p, DrawContext* d, DrawCommandList* list, uint32_t mask,
                               uint32_t* err) {
  if (err) *err = 0;
  if (!p || !p->ctx || !p->ctx->services) return fail(err, 22);
  return ui_draw_connect_controller(p->ctx->services, p->ui, d, list, mask, err);
}

namespace festeps {

void draw_with_notice(UiScreen* s, FrontEndProcess* p, void* context, void* argument) {
  ui_default_draw(s, context, argument);
  const int32_t* missing = p && p->ctx ? p->ctx->counter_links[1] : nullptr;
  // The upper limit keeps the shift below within 32 bits.
  if (!missing || *missing < 0 || *missing > 31) return;
  uint32_t e = 0;
  DrawContext* d = static_cast<DrawContext*>(context);
  // A failed context already carries its error, so the manager latches one just when the notice
  // failed and the context did not.
  if (fe_draw_connect_controller(p, d, static_cast<DrawCommandList*>(argument), 1u << *missing, &e) || !d ||
      draw_context_failed(d))
    return;
  if (s->manager && !s->manager->error) s->manager->error = e ? e : 5u;
}

}  // namespace festeps
