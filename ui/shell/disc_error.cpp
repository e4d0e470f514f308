/*
 * Waits for a media read error, then draws a bevelled box with two centred lines of text once,
 * straight through an immediate quad batch. Opening the screen registers a notification and then a
 * media error handler; the handler only raises a flag, which the notification reads on its next
 * pass. That pass loads the font, creates the atlas texture, queues box and glyphs, presents them
 * and hands the thread to the park function. The first failure is latched and ends further
 * attempts. Closing undoes the steps, handler first, and the render module entries at the end own
 * the screen's memory.
 */
#include "ui/shell/disc_error.h"

#include <string.h>

#include "files/gamedata/game_data.h"
#include "gfx/draw/draw_context.h"
#include "gfx/draw/graphics_batcher.h"
#include "gfx/draw/producer_ops.h"
#include "gfx/draw/texture_slots.h"
#include "gfx/renderer/render_module.h"
#include "game/loop/game_module_start.h"
#include "gfx/image/shpx.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "host/float/x87_expr.h"
#include "host/services/host_context.h"

#include <stdlib.h>

namespace {

// UTF-16 with the terminator; the English apostrophes are U+2019.
const char16_t kLines[DISC_ERROR_LANGUAGES][2][64] = {
    {{u"There\u2019s a problem with the disc you\u2019re using."}, {u"It may be dirty or damaged."}},
    {{u"Le disque utilis\u00e9 pr\u00e9sente une anomalie."}, {u"Il est peut-\u00eatre sale ou endommag\u00e9."}},
    {{u"Bei der benutzten CD ist ein Problem aufgetreten."},
     {u"M\u00f6glicherweise ist sie verschmutzt oder besch\u00e4digt."}},
    {{u"Hay un problema con el disco que est\u00e1 usando."}, {u"Puede estar sucio o da\u00f1ado."}},
};

// The box: five flat quads, corners in the batch's order, colours (red, green, blue, alpha).
struct BoxQuad {
  // Two points of one edge, then the two of the opposite edge in the same direction: the face goes
  // top left, top right, bottom left, bottom right. Listing them round the perimeter would cross
  // the quad.
  float corners[4][2];
  float colour[4];
};
// The outer rectangle is 50..590 by 140..340 and the face lies 10 units inside it. Light top and
// left edges against dark right and bottom ones make the box look raised.
const BoxQuad kBox[5] = {
    {{{50, 140}, {590, 140}, {60, 150}, {580, 150}}, {0.4f, 0.4f, 1.0f, 1.0f}},  // top bevel
    {{{50, 140}, {60, 150}, {50, 340}, {60, 330}}, {0.3f, 0.3f, 1.0f, 1.0f}},    // left bevel
    {{{590, 140}, {580, 150}, {590, 340}, {580, 330}}, {0.0f, 0.0f, 0.4f, 1.0f}},  // right bevel
    {{{50, 340}, {60, 330}, {590, 340}, {580, 330}}, {0.0f, 0.0f, 0.5f, 1.0f}},  // bottom bevel
    {{{60, 150}, {580, 150}, {60, 330}, {580, 330}}, {0.0f, 0.0f, 1.0f, 1.0f}},  // face
};

// A real function as the default keeps g_park non-null, so the draw calls it without a check.
void park_nothing(HostContext*, TitleProducer*) {}
DiscErrorParkFn g_park = park_nothing;

uint32_t pending(const DiscErrorScreen* s) { return __atomic_load_n(&s->error_pending, __ATOMIC_ACQUIRE); }

// The table has two parts: a run indexed directly from first_code to last_code, then further
// glyphs that must be sorted by code for the binary search. With codes 32..126 in the run, 65 is
// entry 33, while U+2019 is searched from entry 95 on.
const FontGlyph* glyph_find(const ErrorFont* f, uint16_t code) {
  if (code < f->first_code || f->glyph_count == 0) return nullptr;
  const uint64_t dense = (uint64_t)f->last_code - f->first_code + 1;
  // The whole run must fit in the table; if it is cut short, each code of the run answers null,
  // even one whose entry would exist.
  if (code <= f->last_code) return dense <= f->glyph_count ? &f->glyphs[code - f->first_code] : nullptr;
  // The start is clamped to the glyph count, so a table with nothing after the run gives an empty
  // range and no read past the end.
  uint64_t lo = dense < f->glyph_count ? dense : f->glyph_count, hi = f->glyph_count;
  while (lo < hi) {
    const uint64_t mid = lo + (hi - lo) / 2;
    const uint16_t c = f->glyphs[mid].code;
    if (c == code) return &f->glyphs[mid];
    if (c < code)
      lo = mid + 1;
    else
      hi = mid;
  }
  return nullptr;
}

// One glyph's box from the pen, and the pen past it.
struct GlyphBox {
  float x0, y0, x1, y1;
};

// The walk over one line: calls emit for each glyph with its box; false when emit refuses.
template <typename Emit>
bool glyph_walk(const ErrorFont* f, const DiscFontScale* scale, const uint16_t* text, uint32_t count, float pen,
                float top, float text_scale, Emit emit) {
  // '#' halves the size of the glyphs after it and '$' restores it. Neither draws or moves the
  // pen, and each call starts at full size, so a change does not carry over to the next line.
  float glyph_scale = text_scale;
  const float x_adjust = (float)f->header_a, y_adjust = (float)f->header_b;
  for (uint32_t i = 0; i < count; ++i) {
    const uint16_t c = text[i];
    if (c == u'$') {
      glyph_scale = text_scale;
      continue;
    }
    if (c == u'#') {
      glyph_scale = x87_expr_mul(text_scale, 0.5f);
      continue;
    }
    const FontGlyph* g = glyph_find(f, c);
    // A character without a glyph leaves no gap, since the pen stays where it was.
    if (!g) continue;
    const float sx = x87_expr_mul(glyph_scale, scale->x_scale), sy = x87_expr_mul(glyph_scale, scale->y_scale);
    // The x adjustment stays in the pen and so adds up from glyph to glyph, while the y origin is
    // worked out afresh from top each time.
    pen = x87_expr_add(pen, x87_expr_add(x87_expr_mul(x_adjust, sx), scale->x_offset));
    const float origin = x87_expr_add(top, x87_expr_add(x87_expr_mul(y_adjust, sy), scale->y_offset));
    GlyphBox b;
    // b9 and b8 are read as signed bytes: 0xFE is -2, so a box can begin left of the pen.
    b.x0 = x87_expr_add(pen, x87_expr_mul((float)(int8_t)g->b9, sx));
    b.x1 = x87_expr_add(b.x0, x87_expr_mul((float)g->b2, sx));
    b.y0 = x87_expr_add(origin, x87_expr_mul((float)g->s10, sy));
    b.y1 = x87_expr_add(b.y0, x87_expr_mul((float)g->b3, sy));
    if (!emit(g, b)) return false;
    // The advance is b8 from the pen, not the box's right edge, so neighbouring boxes may overlap
    // or stand apart.
    pen = x87_expr_add(pen, x87_expr_mul((float)(int8_t)g->b8, sx));
  }
  return true;
}

void latch(DiscErrorScreen* s, int32_t code) {
  if (s->latched) return;
  // Code 0 becomes ZARN_EIO because a zero latched would read as no failure and let the draw try
  // again.
  s->latched = code ? code : ZARN_EIO;
  int32_t expected = 0;
  // The host's error is set only while it is still 0, so an earlier error from elsewhere is kept.
  s->host->first_error.compare_exchange_strong(expected, s->latched);
}

}  // namespace

const uint16_t* disc_error_line(uint32_t language, uint32_t line) {
  if (language >= DISC_ERROR_LANGUAGES || line > 1) return nullptr;
  return reinterpret_cast<const uint16_t*>(kLines[language][line]);
}

DiscErrorParkFn disc_error_park_install(DiscErrorParkFn fn) {
  DiscErrorParkFn old = g_park;
  g_park = fn ? fn : park_nothing;
  return old;
}

// ---- text ---------------------------------------------------------------------------------

int32_t disc_error_measure_line(const ErrorFont* f, const DiscFontScale* scale, const uint16_t* text, uint32_t count,
                                float text_scale) {
  if (!f || !f->glyphs || !scale || (!text && count)) return 0;
  bool any = false;
  float left = 0, top = 0, right = 0, bottom = 0;
  glyph_walk(f, scale, text, count, 0.0f, 0.0f, text_scale, [&](const FontGlyph*, const GlyphBox& b) {
    // The first glyph sets all four edges; otherwise the starting zeros would count as part of the
    // box and widen a line that begins right of 0.
    if (!any || b.x0 < left) left = b.x0;
    if (!any || b.y0 < top) top = b.y0;
    if (!any || b.x1 > right) right = b.x1;
    if (!any || b.y1 > bottom) bottom = b.y1;
    any = true;
    return true;
  });
  if (!any) return 0;
  // Rounding outwards covers partly touched units: left 0.4 and right 20.2 give 21 - 0 = 21.
  return (int32_t)(x87_ceil_f32_to_int(right) - x87_floor_f32_to_int(left));
}

// Backslashes split the text into lines. Each line is measured from pen 0 and then walked again
// from a pen half its width left of x, so x is a centre. A return of 0 can leave glyphs already
// added in the batch.
int disc_error_draw_text(const ErrorFont* f, const DiscFontScale* scale, ImmediateScreen* batch, uint64_t texture,
                         const uint16_t* text, uint32_t length, float x, float y, float text_scale,
                         const float colour[4]) {
  if (!f || !f->glyphs || !scale || !batch || !texture || !text || !colour || length == 0) return 0;
  uint32_t end = 0;
  while (end < length && text[end] != 0) ++end;
  if (end == length) return 0;  // no terminator within the length
  uint32_t breaks = 0;
  for (uint32_t i = 0; i < end; ++i) breaks += text[i] == u'\\';
  const float side = (float)(f->atlas_side ? f->atlas_side : f->atlas_pixels);
  // The step uses text_scale but not scale->y_scale, so a change of y_scale resizes the glyphs
  // without moving the lines apart.
  const float line_step = x87_expr_mul((float)(int32_t)f->glyph_extent, text_scale);
  // y is the middle of the line tops: one break with a step of 40 and y 220 puts them at 200 and
  // 240.
  const float first_top = x87_expr_sub(y, x87_expr_mul(x87_expr_mul((float)breaks, line_step), 0.5f));
  uint32_t start = 0;
  for (uint32_t line = 0; line <= breaks; ++line) {
    uint32_t stop = start;
    while (stop < end && text[stop] != u'\\') ++stop;
    const uint32_t count = stop - start;
    if (count > DISC_ERROR_LINE_MAX) return 0;
    const float top = x87_expr_add(first_top, x87_expr_mul((float)line, line_step));
    const int32_t width = disc_error_measure_line(f, scale, text + start, count, text_scale);
    const float pen = x87_expr_sub(x, x87_expr_mul((float)width, 0.5f));
    const bool ok = glyph_walk(f, scale, text + start, count, pen, top, text_scale,
                               [&](const FontGlyph* g, const GlyphBox& b) {
                                 // word4 packs the glyph's atlas position, x in the low half and y
                                 // in the high half: 0x00200010 is x 16, y 32.
                                 const float ax = (float)(g->word4 & 0xFFFFu), ay = (float)(g->word4 >> 16);
                                 const float u0 = x87_expr_div(ax, side), v0 = x87_expr_div(ay, side);
                                 const float u1 = x87_expr_div(x87_expr_add(ax, (float)g->b2), side);
                                 const float v1 = x87_expr_div(x87_expr_add(ay, (float)g->b3), side);
                                 // The atlas is bound once, before the batch's first glyph.
                                 const uint64_t image = batch->switch_count == 0 ? texture : 0;
                                 // The texture edges go in as u0, v0, v1, u1, unlike the x0, y0,
                                 // x1, y1 before them; all are floats, so a swapped pair would
                                 // still compile.
                                 return immediate_screen_add_textured(batch, b.x0, b.y0, b.x1, b.y1, u0, v0, v1, u1,
                                                                      colour, image) != 0;
                               });
    if (!ok) return 0;
    start = stop + 1;
  }
  return 1;
}

// ---- the atlas texture ----------------------------------------------------------------------

int disc_error_font_texture_create(DiscErrorTexture* t, TitleProducer* producer, const ErrorFont* f) {
  // A record that already holds an image is refused, as a second create would lose the first one's
  // pointer.
  if (!t || !producer || !f || t->image || !f->atlas) return 0;
  const uint32_t side = f->atlas_pixels ? f->atlas_pixels : f->atlas_side;
  if (side == 0) return 0;
  // Four bytes a pixel: a side of 256 gives 262144 bytes in all and 1024 a row.
  ShpxMip level = {f->atlas, side, side, (uint64_t)side * side * 4, (uint64_t)side * 4};
  void* cell = nullptr;
  RenderCommand c = {};
  c.kind = RENDER_KIND_IMAGE_CREATE;
  // The non-zero preset means success needs the command itself to write 0 here.
  c.result = 12;
  c.texture_slot = &cell;
  c.args.width = side;
  c.args.height = side;
  c.args.levels = 1;
  c.args.pixel_levels = &level;
  t->status = gfx_producer_ops()->execute(producer, &c);
  t->result = c.result;
  memcpy(t->detail, c.args.failure_detail, sizeof t->detail);
  // Stored even after a failure, so that a release still finds any image the command left.
  t->image = cell;
  return t->status.code == TITLE_OK && t->result == 0 && t->image ? 1 : 0;
}

int disc_error_font_texture_release(DiscErrorTexture* t, TitleProducer* producer, DrawContext* draw) {
  if (!t) return 0;
  // Nothing held counts as released, which lets a screen that never drew close normally.
  if (!t->image) return 1;
  const uint64_t image = (uint64_t)(uintptr_t)t->image;
  GraphicsBatcher* b = draw ? draw->batcher : nullptr;
  // A drawn atlas sits in the batcher's image cache, which holds a reference of its own
  // beside the one the create gave us: the cache lets go of its one first, then ours goes.
  if (b && image_cache_find(b, image) >= 0) {
    if (image_cache_release_unbind(b, image) != 0 || image_cache_find(b, image) >= 0) return 0;
  }
  if (!producer) return 0;
  void* cell = t->image;
  RenderCommand c = {};
  c.kind = RENDER_KIND_IMAGE_RELEASE;
  c.result = 12;
  c.texture_slot = &cell;
  t->status = gfx_producer_ops()->execute(producer, &c);
  t->result = c.result;
  // The command must clear the cell for this to succeed; an image still there stays in the record
  // for another try.
  t->image = cell;
  return t->status.code == TITLE_OK && t->result == 0 && !t->image ? 1 : 0;
}

// ---- open, the handler, the notification and close ------------------------------------------

int disc_error_open(DiscErrorScreen* s, DrawContext* draw, TitleProducer* producer, HostContext* host,
                    FileService* files, GameDataService* game_data, const void* font_image, size_t font_length) {
  if (!s || !draw || !producer || !host || !files || !game_data || !font_image || !font_length ||
      !host_context_is_owner(host))
    return ZARN_EINVAL;
  // These fields are read before the memset below, so a new screen must come in zeroed.
  if (s->draw || s->registered || s->installed) return ZARN_EBUSY;
  for (const HostNotifySlot& slot : host->notify)
    if (slot.callback == disc_error_draw) return ZARN_EBUSY;
  memset(s, 0, sizeof *s);
  // From here on a failure leaves the screen partly open. disc_screen_open takes a non-null draw
  // as the sign that it must be closed.
  s->draw = draw;
  s->producer = producer;
  s->host = host;
  s->files = files;
  s->game_data = game_data;
  // Only the pointer is kept and the font is parsed at the first draw, so the image must stay
  // valid until then.
  s->font_image = font_image;
  s->font_length = font_length;
  if (!immediate_screen_init(&s->batch, draw)) return ZARN_ENOMEM;
  if (!host_context_notify_register(host, disc_error_draw, s, -1, 0)) return ZARN_ENOSPC;
  s->registered = 1;
  int32_t installed = 0;
  const int rc = file_service_set_error_handler(files, disc_error_flag, s, DISC_ERROR_RETRIES, &s->previous_fn,
                                                &s->previous_user, &s->previous_retries, &installed);
  // Copied whatever the status, because close decides by it whether to put the previous handler
  // back.
  s->installed = installed;
  return rc;
}

void disc_error_flag(void* screen) {
  DiscErrorScreen* s = static_cast<DiscErrorScreen*>(screen);
  if (s) __atomic_store_n(&s->error_pending, 1u, __ATOMIC_RELEASE);
}

uint32_t disc_error_draw(void* screen, uint32_t, uint32_t) {
  DiscErrorScreen* s = static_cast<DiscErrorScreen*>(screen);
  // One attempt only: success sets drawn, failure sets latched, and either turns later passes away
  // here.
  if (!s || !s->host || !pending(s) || s->latched || s->drawn) return 0;
  int rc = error_font_load(&s->font, s->font_image, s->font_length);
  if (rc != FONT_OK) {
    latch(s, rc == FONT_E_MEMORY ? ZARN_ENOMEM : rc == FONT_E_ARGUMENT ? ZARN_EINVAL : ZARN_EBADMSG);
    return 0;
  }
  if (!disc_error_font_texture_create(&s->texture, s->producer, &s->font)) {
    // If both codes are 0, as when only the result word reports the failure, latch substitutes
    // ZARN_EIO.
    latch(s, s->texture.status.native ? s->texture.status.native : (int32_t)s->texture.status.code);
    return 0;
  }
  if (!draw_context_lock(s->draw)) {
    latch(s, ZARN_EIO);
    return 0;
  }
  int32_t error = 0;
  // While the lock is held, failures clear ok instead of returning, so that each path reaches the
  // one unlock below.
  bool ok = true;
  for (const BoxQuad& q : kBox)
    if (ok && !immediate_screen_add_quad(&s->batch, q.corners, q.colour, 1.0f)) ok = false;
  uint32_t language = 0;
  if (ok) {
    GameOptions* options = nullptr;
    int oerr = 0;
    if (!game_data_get_options(s->game_data, &options, &oerr) || !options) {
      ok = false;
      error = oerr;
    } else {
      // Bits 22..24 hold the language: 0x00800000 gives 2, the German lines. Values 4..7 have no
      // lines and fall back to English.
      language = (options->words[0] >> 22) & 7u;
      if (language >= DISC_ERROR_LANGUAGES) language = 0;
    }
  }
  const DiscFontScale scale = {0.5f, 0.5f, 0.0f, 0.0f};
  const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  const uint64_t image = (uint64_t)(uintptr_t)s->texture.image;
  for (uint32_t i = 0; ok && i < 2; ++i) {
    const uint16_t* line = disc_error_line(language, i);
    uint32_t n = 0;
    while (line[n]) ++n;
    // n + 1 takes in the terminator, without which the text is refused. 320 is the middle of the
    // box, and the glyphs come out at 1.25 * 0.5 = 0.625 of their font size.
    ok = disc_error_draw_text(&s->font, &scale, &s->batch, image, line, n + 1, 320.0f, 220.0f + 20.0f * (float)i,
                              1.25f, white) != 0;
  }
  if (ok) {
    ok = immediate_screen_present(&s->batch) != 0;
    if (!ok) error = s->draw->sticky_error;
  }
  // Unlocked before the park function runs, since that may hold the thread for long.
  draw_context_unlock(s->draw);
  if (!ok) {
    latch(s, error);
    return 0;
  }
  s->drawn = 1;
  g_park(s->host, s->producer);
  return 0;
}

// The handler goes first so that no new report is aimed at a screen being taken apart. Each step
// clears its own mark, so a close that failed midway can be called again and skips what is done.
int disc_error_close(DiscErrorScreen* s) {
  if (!s || !s->host || !host_context_is_owner(s->host)) return ZARN_EINVAL;
  for (const HostNotifySlot& slot : s->host->notify)
    if (slot.running && slot.data == s) return ZARN_EBUSY;
  if (s->installed) {
    int32_t swapped = 0;
    const int rc = file_service_swap_error_handler(s->files, disc_error_flag, s, s->previous_fn, s->previous_user,
                                                   s->previous_retries, &swapped);
    // Somebody else's handler stays in place: the swap answers 22 for it and changes nothing.
    if (rc != 0 && rc != ZARN_EINVAL) return rc;
    s->installed = 0;
  }
  if (s->registered) {
    bool found = false;
    for (const HostNotifySlot& slot : s->host->notify)
      if (slot.callback == disc_error_draw && slot.data == s) found = true;
    if (!found) return ZARN_EINVAL;
    host_context_notify_unregister(s->host, disc_error_draw, s);
    s->registered = 0;
  }
  if (!disc_error_font_texture_release(&s->texture, s->producer, s->draw)) return ZARN_EIO;
  error_font_free(&s->font);
  immediate_screen_release(&s->batch);
  memset(s, 0, sizeof *s);
  return 0;
}

// ---- the render module's entries -------------------------------------------------------------

namespace {

DiscErrorScreen* screen_of(const RenderModule* m) {
  DiscErrorScreen* s = nullptr;
  // The module keeps the pointer as raw bytes, hence the copy instead of a cast; a null one means
  // no open screen.
  memcpy(&s, m->disc_screen, sizeof s);
  return s;
}

}  // namespace

int disc_screen_open(RenderModule* m, TitleProducer* producer, const DiscScreenArgs* a) {
  if (!m || !m->renderer || !producer || !a || !a->objects[0] || !a->objects[1] || !a->objects[2] || screen_of(m))
    return ZARN_EINVAL;
  FileService* files = *static_cast<FileService* const*>(a->objects[0]);
  GameDataService* data = *static_cast<GameDataService* const*>(a->objects[1]);
  const GameModuleStartConfig* start = static_cast<const GameModuleStartConfig*>(a->objects[2]);
  DiscErrorScreen* s = static_cast<DiscErrorScreen*>(calloc(1, sizeof *s));
  if (!s) return ZARN_ENOMEM;
  const int rc = disc_error_open(s, &m->renderer->draw, producer, m->host, files, data, start->image,
                                 (size_t)start->image_size);
  if (rc != 0) {
    // A part-way open (registered, the handler refused) is undone before the screen goes.
    if (s->draw) disc_error_close(s);
    free(s);
    return rc;
  }
  // Stored only after a full open, so a failed one leaves the module free to try again.
  memcpy(m->disc_screen, &s, sizeof s);
  return 0;
}

int disc_screen_close(RenderModule* m) {
  if (!m) return ZARN_EINVAL;
  DiscErrorScreen* s = screen_of(m);
  if (!s) return 0;
  const int rc = disc_error_close(s);
  if (rc != 0) return rc;
  // Freed only once the close has succeeded; before that the host or file service may still hold
  // this pointer.
  free(s);
  memset(m->disc_screen, 0, sizeof m->disc_screen);
  return 0;
}
