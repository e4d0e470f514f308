#include "gfx/world/lens_batch.h"

#include <stdlib.h>
#include <string.h>

#include "gfx/world/course_draw.h"
#include "host/common/status.h"

namespace {

void latch(LensBatch* b, int code) {
  if (b->error == 0) b->error = code;
}

void source_drop(LensSource* s) {
  if (!s || s->refs == 0) return;
  if (--s->refs == 0 && s->release) s->release(s);
}

void entry_clear(LensSourceEntry* e) {
  source_drop(e->source);
  memset(e, 0, sizeof *e);
  e->query = -1;
}

int frame_words(LensBatch* b, uint32_t* parity, uint32_t* frame) {
  int32_t p = -1;
  int rc = b->ops && b->ops->frame_parity ? b->ops->frame_parity(b->ops->context, &p, frame) : ZARN_ENOTSUP;
  if (rc != ZARN_OK) return rc;
  if (p != 0 && p != 1) return ZARN_ERANGE;
  *parity = (uint32_t)p;
  return ZARN_OK;
}

}  // namespace

int lens_batch_create(LensBatch** slot, const LensSettingsBlock* settings, const LensBatchOps* ops) {
  if (!slot || !settings || !ops) return ZARN_EINVAL;
  if (*slot) return ZARN_EBUSY;
  LensBatch* b = (LensBatch*)calloc(1, sizeof *b);
  if (!b) return ZARN_ENOMEM;
  for (auto& bank : b->banks)
    for (LensSourceEntry& e : bank) e.query = -1;
  for (LensSunEntry& sun : b->sun) {
    sun.query = -1;
    sun.count = LENS_FLARE_ELEMENTS;
    for (uint32_t k = 0; k < LENS_FLARE_ELEMENTS; k++) {
      LensFlareElement& el = sun.elements[k];
      el.factor = settings->factors[k];
      el.size = settings->sizes[k];
      memcpy(el.colour, settings->colours[k], sizeof el.colour);
      el.quarter = lens_flare_quarter(k);
    }
  }
  b->ops = ops;
  *slot = b;
  return ZARN_OK;
}

int lens_batch_destroy(LensBatch** slot) {
  if (!slot) return ZARN_EINVAL;
  LensBatch* b = *slot;
  if (!b) return ZARN_OK;
  for (auto& bank : b->banks)
    for (LensSourceEntry& e : bank) entry_clear(&e);
  free(b);
  *slot = nullptr;
  return ZARN_OK;
}

int lens_batch_flip(LensBatch* b, uint32_t parity, uint32_t frame, uint32_t clear) {
  if (!b || parity > 1) return ZARN_EINVAL;
  if (b->published_known && b->published_frame == frame) {
    // A second collection in the same renderer frame: only before that frame's publish.
    if (b->published[parity]) return ZARN_EBUSY;
  } else {
    b->published_known = 1;
    b->published_frame = frame;
    b->published[parity] = clear ? 1 : 0;
    if (clear) b->toggle ^= 1;
  }
  b->write_buffer = parity ^ b->toggle;
  b->parity_bank[parity] = b->write_buffer;
  return ZARN_OK;
}

int lens_batch_begin(LensBatch* b, uint32_t view, uint32_t view_count, LensSource* const* sources, uint32_t n) {
  if (!b) return ZARN_EINVAL;
  if (b->error) return b->error;
  if (b->open || view >= view_count || view_count > LENS_VIEWS || n > LENS_SOURCES || (n && !sources)) {
    // More sources than a bank holds spoil the batch: every later step refuses.
    if (n > LENS_SOURCES) latch(b, ZARN_EINVAL);
    return ZARN_EINVAL;
  }
  uint32_t parity = 0, frame = 0;
  int rc = frame_words(b, &parity, &frame);
  if (rc != ZARN_OK) return rc;
  rc = lens_batch_flip(b, parity, frame, 0);
  if (rc != ZARN_OK) return rc;
  if (view == 0) b->ready = 0;
  b->collecting = 1;
  b->open = 1;
  b->view_count = view_count;
  const uint32_t bank = view + 2 * b->write_buffer;
  LensSourceEntry* entries = b->banks[bank];
  // Drop what the bank held from its last collection beyond this one's sources.
  for (uint32_t i = n; i < b->bank_count[bank]; i++) entry_clear(&entries[i]);
  b->bank_count[bank] = 0;
  uint32_t taken = 0;
  for (; taken < n; taken++) {
    LensSource* s = sources[taken];
    if (!s || !s->drawable || s->refs == UINT32_MAX) break;
    s->refs++;
    entry_clear(&entries[taken]);
    entries[taken].source = s;
    b->bank_count[bank]++;
  }
  for (uint32_t i = taken; i < n; i++) entry_clear(&entries[i]);
  b->sun[bank].query = -1;
  if (taken != n) latch(b, ZARN_EINVAL);
  return ZARN_OK;
}

int lens_batch_end(LensBatch* b) {
  if (!b || !b->open) return ZARN_EINVAL;
  if (b->error) return b->error;
  b->open = 0;
  b->collecting = 0;
  return ZARN_OK;
}

int lens_batch_collect(LensBatch* b, uint32_t view, uint32_t view_count, LensSource* const* sources, uint32_t n) {
  int rc = lens_batch_begin(b, view, view_count, sources, n);
  if (rc != ZARN_OK) return rc;
  for (uint32_t pass = 1; pass <= LENS_PASSES && b->error == 0; pass++) {
    int prc = b->ops->pass ? b->ops->pass(b->ops->context, b, view, pass) : ZARN_ENOTSUP;
    if (prc != ZARN_OK) latch(b, prc);
  }
  if (b->error) {
    // The collection is closed again so that only the latched error remains.
    b->open = 0;
    b->collecting = 0;
    return b->error;
  }
  rc = lens_batch_end(b);
  if (rc != ZARN_OK) return rc;
  b->view_bank[view] = view + 2 * b->write_buffer;
  b->ready |= 1u << view;
  return ZARN_OK;
}

int lens_batch_publish(LensBatch* b, uint32_t views) {
  if (!b || (views != 1 && views != 2)) return ZARN_EINVAL;
  if (b->error) return b->error;
  if (b->open || b->collecting) return ZARN_EBUSY;
  uint32_t parity = 0, frame = 0;
  if (frame_words(b, &parity, &frame) != ZARN_OK) return ZARN_EBUSY;
  const uint32_t all = (1u << views) - 1;
  if (views != b->view_count || (b->ready & all) != all) return ZARN_EAGAIN;
  if (b->published_known && b->published_frame == frame && b->published[parity]) return ZARN_EBUSY;
  b->published_known = 1;
  b->published_frame = frame;
  b->published[parity] = 1;
  b->toggle ^= 1;
  return ZARN_OK;
}

void lens_batch_frame_callback(LensBatch* b) {
  if (!b || b->collecting || !b->ops) return;
  const LensBatchOps* ops = b->ops;
  int32_t p = -1;
  uint32_t frame = 0;
  if (!ops->frame_parity || ops->frame_parity(ops->context, &p, &frame) != ZARN_OK || (p != 0 && p != 1)) return;
  const uint32_t parity = (uint32_t)p;
  // Only a published frame has queries to read.
  if (!b->published[parity]) return;
  b->published[parity] = 0;
  const int occlusion = ops->occlusion_enabled ? ops->occlusion_enabled(ops->context) : 0;
  auto measure = [&](int32_t query, float* out) {
    if (!occlusion) {
      *out = 1.0f;
      return;
    }
    if (query < 0) {
      *out = 0.0f;
      return;
    }
    if (query >= (int32_t)LENS_QUERY_LIMIT) {
      if (ops->sticky_error) ops->sticky_error(ops->context, ZARN_ERANGE);
      *out = 0.0f;
      return;
    }
    float f = 0.0f;
    int rc = ops->query_result ? ops->query_result(ops->context, query, &f) : ZARN_ENODATA;
    if (rc != ZARN_OK) {
      if (ops->sticky_error) ops->sticky_error(ops->context, rc);
      f = 0.0f;
    }
    *out = f;
  };
  const uint32_t views = b->view_count < LENS_VIEWS ? b->view_count : LENS_VIEWS;
  for (uint32_t v = 0; v < views; v++) {
    const uint32_t bank = v + 2 * b->parity_bank[parity];
    measure(b->sun[bank].query, &b->sun[bank].visibility);
    for (uint32_t i = 0; i < b->bank_count[bank]; i++) {
      LensSourceEntry& e = b->banks[bank][i];
      if (!e.tested) continue;
      if (!e.source) {
        if (ops->sticky_error) ops->sticky_error(ops->context, ZARN_ENODATA);
        continue;
      }
      measure(e.query, &e.source->visibility[v]);
    }
  }
}
