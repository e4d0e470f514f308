/*
 * Loads and unloads one debug font in steps and keeps the text sizes and style values derived from
 * it. Open creates the record on its first successful pass through the checks, stores it in the
 * caller's slot and advances the load on each call until it is loaded or an error latches. Close
 * frees the record only after the unload reports done. The style calls need a finished load.
 */
#include "game/world/debug_font.h"

#include <stdlib.h>

#include "host/common/name_hash.h"
#include "host/common/status.h"
#include "host/float/x87.h"

namespace {

const char kPath[] = "data/fonts/debugfnt.ffn";
const char kName[] = "DebugFont";
const float kSizeFactor = 0.8f;
const float kStyle[DEBUG_TEXT_STYLE_VALUES] = {2.0f, 2.0f, 1.0f, 0.8f, 0.8f, 0.0f};

int un_words(void*, DebugFontWords*) { return ZARN_ENOTSUP; }
int un_step(void*, FontSet*, int32_t* error) {
  *error = ZARN_ENOTSUP;
  return 0;
}
int un_sizes(void*, const GameFont*, float*) { return ZARN_ENOTSUP; }
const DebugFontOps kUnbuilt = {nullptr, un_words, un_step, un_step, un_sizes};

// The active test comes before the thread test, so an inactive context gives ZARN_EINVAL on
// whichever thread asks.
int words_of(const DebugFontOps* ops, DebugFontWords* w) {
  *w = DebugFontWords{};
  int rc = ops->words(ops->context, w);
  if (rc) return rc;
  if (!w->active) return ZARN_EINVAL;
  if (!w->owner_thread) return ZARN_EPERM;
  return ZARN_OK;
}

int load(DebugFont* f, const DebugFontOps* ops) {
  int32_t error = 0;
  if (!ops->load_step(ops->context, &f->set, &error)) {
    // Both wait codes come out as ZARN_EBUSY and are not latched, so the next open continues the
    // same load.
    if (error == ZARN_EBUSY || error == ZARN_EAGAIN) return ZARN_EBUSY;
    // A step that ends the load without a code still failed.
    f->error = error ? error : ZARN_EIO;
    return f->error;
  }
  f->font = f->set.entries[0].loaded;
  if (!f->font) {
    f->error = ZARN_ENOMEM;
    return f->error;
  }
  int rc = ops->base_sizes(ops->context, f->font, f->base_size);
  if (rc) {
    f->error = rc;
    return rc;
  }
  f->size[0] = f->base_size[0];
  f->size[1] = f->base_size[1];
  f->loaded = 1;
  return ZARN_OK;
}

}  // namespace

const DebugFontOps* debug_font_ops_unbuilt(void) { return &kUnbuilt; }

int gameplay_debug_font_open(DebugFont** slot, const DebugFontOps* ops) {
  if (!slot) return ZARN_EINVAL;
  if (!ops) ops = &kUnbuilt;
  DebugFontWords w;
  int rc = words_of(ops, &w);
  if (rc) return rc;
  DebugFont* f = *slot;
  if (f) {
    // A latched error ends all further attempts on this record; a new load needs a close that
    // frees it first.
    if (f->error) return f->error;
    return f->loaded ? ZARN_OK : load(f, ops);
  }
  if (!w.file_service || !w.archive) return ZARN_ENODATA;
  f = (DebugFont*)calloc(1, sizeof(DebugFont));
  if (!f) return ZARN_ENOMEM;
  FontEntry* e = &f->set.entries[0];
  e->path = kPath;
  e->name = kName;
  e->hash = name_hash(kName);
  f->set.count = 1;
  *slot = f;
  // The record is already in the slot, so it stays there when this first step waits or fails, and
  // close has to release it.
  return load(f, ops);
}

// Unlike open, this does not require an active context, so the font can still be closed after the
// context has ended.
int gameplay_debug_font_close(DebugFont** slot, const DebugFontOps* ops) {
  if (!slot) return ZARN_EINVAL;
  if (!*slot) return ZARN_OK;
  if (!ops) ops = &kUnbuilt;
  DebugFontWords w{};
  int rc = ops->words(ops->context, &w);
  if (rc) return rc;
  if (!w.owner_thread) return ZARN_EPERM;
  if (w.world_holder || !w.skin_closed) return ZARN_EBUSY;
  DebugFont* f = *slot;
  int32_t error = 0;
  // The record stays in the slot while the unload is unfinished, so the same call can be repeated.
  if (!ops->unload(ops->context, &f->set, &error)) return error ? error : ZARN_EBUSY;
  free(f);
  *slot = nullptr;
  return ZARN_OK;
}

int gameplay_debug_font_style(DebugFont* f, int flag) {
  if (!f || !f->loaded || !f->font) return ZARN_ENODATA;
  // Scaled from base_size rather than size, so repeated calls do not shrink the text further: a
  // base of 10 gives about 8 each time. Without flag the current sizes stay.
  if (flag)
    for (int i = 0; i < 2; i++) f->size[i] = x87_store_f32(x87_mul_f32_f32(f->base_size[i], kSizeFactor));
  for (uint32_t i = 0; i < DEBUG_TEXT_STYLE_VALUES; i++) f->style[i] = kStyle[i];
  return ZARN_OK;
}

int gameplay_debug_font_style_reset(DebugFont* f) {
  if (!f || !f->loaded || !f->font) return ZARN_ENODATA;
  f->style[0] = f->style[1] = 0.0f;
  return ZARN_OK;
}
