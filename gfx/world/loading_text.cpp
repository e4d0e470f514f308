/*
 * Finds the label's text and font by name hash, holds one reference to each in LoadingText, and
 * draws them with a spinner through a table of callbacks. Loading hides the label, so drawing does
 * nothing until other code sets visible. A null table is replaced by one whose calls refuse.
 */
#include "gfx/world/loading_text.h"

#include "host/common/name_hash.h"
#include "host/common/status.h"
#include "host/float/x87.h"

namespace {

const char kLabelName[] = "kT_ovrcmnloading";
const char kFontName[] = "fefont";

int un_ready(void*) { return ZARN_ENOTSUP; }
int un_acquire(void*, uint32_t, const void**) { return ZARN_ENOTSUP; }
void un_release(void*, const void*) {}
const void* un_find(void*, uint32_t) { return nullptr; }
int un_begin(void*, const void*) { return ZARN_ENOTSUP; }
int un_end(void*) { return ZARN_ENOTSUP; }
int un_style(void*, const void*, float*, float*) { return ZARN_ENOTSUP; }
int un_measure(void*, const void*, const void*, const float*, float*) { return ZARN_ENOTSUP; }
int un_text(void*, const void*, const void*, float, float, const float*) { return ZARN_ENOTSUP; }
int un_spinner(void*, const float*) { return ZARN_ENOTSUP; }

// One un_release fills both release fields, as the text and font releases share a signature.
const LoadingTextOps kUnbuilt = {nullptr, un_ready, un_acquire, un_release, un_find,  un_release,
                                 un_begin, un_end,  un_style,   un_measure, un_text, un_spinner};

}  // namespace

const LoadingTextOps* loading_text_ops_unbuilt(void) { return &kUnbuilt; }

int loading_text_load(LoadingText* t, const LoadingTextOps* ops) {
  if (!t) return ZARN_EINVAL;
  if (!ops) ops = &kUnbuilt;
  int rc = ops->ready(ops->context);
  if (rc) return rc;
  const void* text = nullptr;
  rc = ops->text_acquire(ops->context, name_hash(kLabelName), &text);
  if (rc) return rc;
  if (!text) return ZARN_EIO;
  // The old text goes only once the new one is in hand, so a failed acquire leaves the label as it
  // was.
  if (t->text) ops->text_release(ops->context, t->text);
  t->text = text;
  // A null font is no error here: it is stored, and loading_text_draw then returns ZARN_OK without
  // opening a view.
  const void* font = ops->font_find(ops->context, name_hash(kFontName));
  if (t->font) ops->font_release(ops->context, t->font);
  t->font = font;
  t->visible = 0;
  t->phase = 0.0f;
  return ZARN_OK;
}

int loading_text_draw(const LoadingText* t, const LoadingTextOps* ops, const void* view_settings) {
  if (!t) return ZARN_EINVAL;
  if (!t->visible || !t->text || !t->font) return ZARN_OK;
  if (!ops) ops = &kUnbuilt;
  int rc = ops->view_begin(ops->context, view_settings);
  if (rc) return rc;
  float font_scale[2] = {1.0f, 1.0f}, height = 0.0f, width = 0.0f;
  rc = ops->font_style(ops->context, t->font, font_scale, &height);
  LoadingTextLayout layout{};
  if (!rc) {
    // The width is measured at the label's own scale, 0.7 of the font's.
    const float scale[2] = {x87_store_f32(x87_mul_f32_f32(font_scale[0], 0.7f)),
                            x87_store_f32(x87_mul_f32_f32(font_scale[1], 0.7f))};
    rc = ops->measure(ops->context, t->font, t->text, scale, &width);
  }
  // After a failed step rc skips the remaining ones, so the layout is computed only from a
  // measured width and height.
  if (!rc) {
    loading_text_layout(width, height, font_scale, t->phase, &layout);
    rc = ops->draw_text(ops->context, t->font, t->text, layout.x, layout.y, layout.scale);
  }
  if (!rc) rc = ops->spinner(ops->context, layout.spinner);
  // Runs even after a failed step, since view_begin has succeeded and its view must be popped. The
  // earlier error wins over this one.
  const int end = ops->view_end(ops->context);
  return rc ? rc : end;
}

void loading_text_release(LoadingText* t, const LoadingTextOps* ops) {
  if (!t) return;
  if (!ops) ops = &kUnbuilt;
  if (t->text) ops->text_release(ops->context, t->text);
  if (t->font) ops->font_release(ops->context, t->font);
  t->text = nullptr;
  t->font = nullptr;
}
