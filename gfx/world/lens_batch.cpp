/*
 * Collects light sources into a bank per view, runs four passes over it, and later turns the
 * occlusion queries they issued into visibility fractions. lens_batch_collect opens the bank, runs
 * the passes through the ops table and marks the view ready. lens_batch_publish then hands the
 * frame over, and lens_batch_frame_callback reads the queries back into the sources and sun
 * entries. The flare and glow passes draw with those stored fractions, so they show an earlier
 * measurement, not the queries just issued. lens_batch_replay draws a published view again from a
 * temporary copy.
 */
#include "gfx/world/lens_batch.h"

#include <stdlib.h>
#include <string.h>

#include "gfx/world/course_draw.h"
#include "host/common/status.h"
#include "host/float/x87.h"

namespace {

// Keeps the first error only, so later failures don't hide the cause. Nothing here resets it:
// begin, end and publish go on returning it for the life of the batch.
void latch(LensBatch* b, int code) {
  if (b->error == 0) b->error = code;
}

void source_drop(LensSource* s) {
  // A count already at zero is left alone, as decrementing it would wrap to UINT32_MAX.
  if (!s || s->refs == 0) return;
  if (--s->refs == 0 && s->release) s->release(s);
}

void entry_clear(LensSourceEntry* e) {
  source_drop(e->source);
  memset(e, 0, sizeof *e);
  // Zero is a valid query id, so a cleared entry needs -1 to mean that it has none.
  e->query = -1;
}

int frame_words(LensBatch* b, uint32_t* parity, uint32_t* frame) {
  int32_t p = -1;
  int rc = b->ops && b->ops->frame_parity ? b->ops->frame_parity(b->ops->context, &p, frame) : ZARN_ENOTSUP;
  if (rc != ZARN_OK) return rc;
  // p starts at -1, so a hook that reports success without writing a parity is refused here too.
  if (p != 0 && p != 1) return ZARN_ERANGE;
  *parity = (uint32_t)p;
  return ZARN_OK;
}

}  // namespace

// Copies the settings into the four sun entries, so the block need not outlive the call. The ops
// table is kept by pointer and must stay valid as long as the batch. The slot is written only on
// success.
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
  // Goes over whole banks, not just the counted entries. A source's release hook may run here if
  // the batch held its last reference.
  for (auto& bank : b->banks)
    for (LensSourceEntry& e : bank) entry_clear(&e);
  free(b);
  *slot = nullptr;
  return ZARN_OK;
}

// Picks the write buffer for a frame as parity xor toggle: parity 1 with toggle 1 gives buffer 0.
// The first call for a new frame number records it and resets that parity's published mark.
// Further calls in the frame, such as the one for the second view, get the same buffer until
// publish.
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
  // Remembered per parity because publishing moves the toggle, after which the buffer can no
  // longer be worked out from the parity alone.
  b->parity_bank[parity] = b->write_buffer;
  return ZARN_OK;
}

// Opens the view's bank and takes a reference to each source. A bad source still returns ZARN_OK
// but latches an error, so a caller must check b->error as lens_batch_collect does.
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
  // View 0 starts a new set, so it has to be collected first: collecting it after view 1 would
  // wipe view 1's ready bit.
  if (view == 0) b->ready = 0;
  b->collecting = 1;
  b->open = 1;
  b->view_count = view_count;
  // View 1 with write buffer 1 uses bank 1 + 2 * 1 = 3.
  const uint32_t bank = view + 2 * b->write_buffer;
  LensSourceEntry* entries = b->banks[bank];
  // Drop what the bank held from its last collection beyond this one's sources.
  for (uint32_t i = n; i < b->bank_count[bank]; i++) entry_clear(&entries[i]);
  b->bank_count[bank] = 0;
  uint32_t taken = 0;
  for (; taken < n; taken++) {
    LensSource* s = sources[taken];
    if (!s || !s->drawable || s->refs == UINT32_MAX) break;
    // The new reference is taken before the old entry is dropped. When both are the same source,
    // the other order could release it while it is being stored.
    s->refs++;
    entry_clear(&entries[taken]);
    entries[taken].source = s;
    b->bank_count[bank]++;
  }
  // After a bad source the rest of the range is emptied, so no entry past the bank's count keeps a
  // reference.
  for (uint32_t i = taken; i < n; i++) entry_clear(&entries[i]);
  // Only the query is reset. The sun's visibility stays from the bank's last measurement, and the
  // flare pass of this collection uses it.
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

// Runs a whole collection for one view. The passes stop at the first failure, and the view becomes
// ready only if all four succeed.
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
  // One bit per view: two views need mask 3, so a frame with only view 0 collected (ready 1)
  // answers ZARN_EAGAIN.
  const uint32_t all = (1u << views) - 1;
  if (views != b->view_count || (b->ready & all) != all) return ZARN_EAGAIN;
  if (b->published_known && b->published_frame == frame && b->published[parity]) return ZARN_EBUSY;
  b->published_known = 1;
  b->published_frame = frame;
  b->published[parity] = 1;
  // Moving the toggle makes the next flip with the same parity choose the other buffer, so the
  // published bank isn't overwritten by it.
  b->toggle ^= 1;
  return ZARN_OK;
}

// Stores the measured fractions of a published parity. It does nothing while a collection is
// running, and clears the published mark before reading, so each publish is measured once.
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
    // With occlusion off everything counts as fully visible, even an entry without a query. With
    // it on, a missing, out-of-range or failed query gives 0.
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
    // Uses the buffer saved for this parity, as write_buffer may belong to another frame by now.
    const uint32_t bank = v + 2 * b->parity_bank[parity];
    measure(b->sun[bank].query, &b->sun[bank].visibility);
    for (uint32_t i = 0; i < b->bank_count[bank]; i++) {
      LensSourceEntry& e = b->banks[bank][i];
      // An untested source keeps its old visibility. The glow pass ignores that value and draws it
      // at full strength.
      if (!e.tested) continue;
      if (!e.source) {
        if (ops->sticky_error) ops->sticky_error(ops->context, ZARN_ENODATA);
        continue;
      }
      measure(e.query, &e.source->visibility[v]);
    }
  }
}

namespace {

const float kSunBox = 16.0f;
const float kSunNear = 500.0f;  // the sun sits this far inside the far plane

bool above_zero(float v) { return x87_compare_f32(v, 0.0f) == X87_GREATER; }

float add(float a, float b) { return x87_store_f32(x87_add_f32(x87_load_f32(a), b)); }
float sub(float a, float b) { return x87_store_f32(x87_sub_f32_f32(a, b)); }
float mul(float a, float b) { return x87_store_f32(x87_mul_f32_f32(a, b)); }

// The view's horizontal screen span after the aspect correction of its projection.
void view_span(const LensView* v, float* left, float* right) {
  *left = lens_aspect_x(v->aspect, v->x);
  *right = lens_aspect_x(v->aspect, add(v->x, v->width));
}

// Places the sun as a point far along its direction, projects it and issues a query over a 16 by
// 16 box. The kind is checked on both the shared sun and the view's own record, since enable comes
// from the first and angles from the second.
int pass_sun_query(const LensPassEnv* env, LensPassBank* bank) {
  if (env->parity != 0 && env->parity != 1) return ZARN_ERANGE;
  const LensLightRecord* sun = env->sun;
  const LensLightRecord* own = env->view_light[bank->view];
  const LensView* v = env->views[bank->view];
  if (!sun || !own || !v || sun->kind != LENS_LIGHT_KIND_SUN || own->kind != LENS_LIGHT_KIND_SUN) return ZARN_ENODATA;
  LensSunEntry* e = bank->sun;
  if (!sun->enabled) {
    e->visible = 0;
    return ZARN_OK;
  }
  float cs[4];
  int rc = lens_sun_angles(own->angles, env->default_angles, cs);
  if (rc != ZARN_OK) return rc;
  // Elevation then heading, about the world's up axis (z).
  const float flat = cs[0];
  const float dir[3] = {mul(flat, cs[2]), mul(flat, cs[3]), cs[1]};
  const float reach = sub(v->far_plane, kSunNear);
  float point[4];
  for (int k = 0; k < 3; k++) point[k] = add(env->origin[k], mul(dir[k], reach));
  point[3] = 1.0f;
  float projected[4];
  if (lens_project_point(v, point, projected, 0) != 0) {
    e->visible = 0;
    e->visibility = 0.0f;
    return ZARN_OK;
  }
  e->visible = 1;
  memcpy(e->projected, projected, sizeof e->projected);
  float left, right;
  view_span(v, &left, &right);
  // The box is centred on the sun but kept wholly inside the view. With a span of 0 to 640, a sun
  // at x 637 would start at 629 and is held at 624.
  e->box[0] = lens_clamp(left, sub(projected[0], 8.0f), sub(right, kSunBox));
  e->box[1] = lens_clamp(v->y, sub(projected[1], 8.0f), sub(add(v->y, v->height), kSunBox));
  e->box[2] = kSunBox;
  e->box[3] = kSunBox;
  e->depth = (int32_t)x87_f32_to_int(projected[2]);
  // A replay needs the projection for drawing but must not issue new queries.
  if (bank->replay) return ZARN_OK;
  int32_t query = -1;
  rc = env->draw->occlusion_quad(env->draw->context, e->box, e->depth, &query);
  if (rc != ZARN_OK) return rc;
  e->query = query;
  return ZARN_OK;
}

// Sets two separate marks per source: visible when its position projects, tested when it also has
// a screen box. Only tested sources get a query. The marks are reset first, so a skipped source
// can't keep old ones.
int pass_source_queries(const LensPassEnv* env, LensPassBank* bank) {
  const LensView* v = env->views[bank->view];
  if (!v) return ZARN_ENODATA;
  const float* eye = env->camera[bank->view];
  const float centre = add(v->x, mul(v->width, 0.5f));
  for (uint32_t i = 0; i < bank->count; i++) {
    LensSourceEntry* e = &bank->entries[i];
    e->visible = 0;
    e->tested = 0;
    e->area = 0;
    if (!bank->replay) e->query = -1;
    if (!e->source) continue;
    float projected[4];
    if (lens_project_point(v, e->source->position, projected, 0) != 0) continue;
    e->visible = 1;
    memcpy(e->projected, projected, sizeof e->projected);
    e->glow_angle = lens_glow_angle(projected[0], centre, v->width);
    float box[4];
    if (!lens_source_box(v, projected, box)) continue;
    e->tested = 1;
    memcpy(e->box, box, sizeof e->box);
    // The query is drawn nearer the camera by the class's offset so that the light's own
    // fitting does not hide it.
    float to_eye[3];
    double len2 = 0.0;
    for (int k = 0; k < 3; k++) {
      to_eye[k] = sub(eye[k], e->source->position[k]);
      len2 = x87_add(len2, x87_mul_f32_f32(to_eye[k], to_eye[k]));
    }
    const float len = x87_store_f32(x87_sqrt(len2));
    const float offset = lens_light_class(e->source->flags).query_offset;
    float moved[4];
    memcpy(moved, e->source->position, sizeof moved);
    // Moves the point towards the eye by offset units: at distance 100 with offset 5, each
    // component shifts by 5/100 of the way. A source exactly at the eye stays put, which avoids
    // dividing by zero.
    if (above_zero(len))
      for (int k = 0; k < 3; k++) moved[k] = add(moved[k], x87_div_f32_store(x87_mul_f32_f32(to_eye[k], offset), len));
    moved[3] = 1.0f;
    float near_point[4];
    lens_project_point(v, moved, near_point, 1);
    e->depth = (int32_t)x87_f32_to_int(near_point[2]);
    // Each side is cut to a whole number first, so a box of 15.9 by 8.5 has area 15 * 8 = 120.
    e->area = (int32_t)box[2] * (int32_t)box[3];
    if (bank->replay) continue;
    int32_t query = -1;
    int rc = env->draw->occlusion_quad(env->draw->context, e->box, e->depth, &query);
    if (rc != ZARN_OK) return rc;
    e->query = query;
  }
  return ZARN_OK;
}

// Draws the sun sprite, then the flare elements on the line through the sun and the view centre.
// It depends on the sun pass having filled visible and projected for this bank.
int pass_flare(const LensPassEnv* env, LensPassBank* bank) {
  const LensSunEntry* e = bank->sun;
  if (!e->visible || !env->lens_flag) return ZARN_OK;
  const LensLightRecord* sun = env->sun;
  const LensView* v = env->views[bank->view];
  if (!sun || !v) return ZARN_ENODATA;
  const float intensity = mul(mul(sun->intensity, e->visibility), 1.0f);
  if (!above_zero(intensity)) return ZARN_OK;
  if (sun->texture >= LENS_SUN_TEXTURES) return ZARN_ERANGE;
  const LensDrawOps* d = env->draw;
  int rc = d->ortho(d->context, v);
  if (rc == ZARN_OK) rc = d->texture(d->context, "sun1", sun->texture);
  if (rc != ZARN_OK) return rc;
  const float size = x87_equal_f32(sun->size, 1.0f) ? env->default_sun_size : sun->size;
  const float half = mul(size, 0.5f);
  const float whole[4] = {0.0f, 0.0f, 1.0f, 1.0f};
  const float sun_rect[4] = {sub(e->projected[0], half), sub(e->projected[1], half), size, size};
  const float sun_colour[4] = {sun->rgb[0], sun->rgb[1], sun->rgb[2], intensity};
  rc = d->sprite(d->context, sun_rect, whole, sun_colour);
  if (rc == ZARN_OK) rc = d->texture(d->context, "lens", 0);
  if (rc != ZARN_OK) return rc;
  const float cx = lens_aspect_x(v->aspect, add(v->x, mul(v->width, 0.5f)));
  const float cy = add(v->y, mul(v->height, 0.5f));
  const uint32_t count = e->count < LENS_FLARE_ELEMENTS ? e->count : LENS_FLARE_ELEMENTS;
  for (uint32_t k = 0; k < count; k++) {
    const LensFlareElement& el = e->elements[k];
    // Factor 1 lands on the sun, 0 on the centre and -1 opposite. With the centre at 320 and the
    // sun at 420, factor 0.5 gives 370 and -1 gives 220.
    const float x = add(cx, mul(sub(e->projected[0], cx), el.factor));
    const float y = add(cy, mul(sub(e->projected[1], cy), el.factor));
    const float s = mul(el.size, env->flare_scale);
    const float hs = mul(s, 0.5f);
    const float rect[4] = {sub(x, hs), sub(y, hs), s, s};
    const float colour[4] = {el.colour[0], el.colour[1], el.colour[2],
                             mul(mul(el.colour[3], sun->intensity), e->visibility)};
    float uv[4];
    lens_quarter_uv(el.quarter, uv);
    rc = d->sprite(d->context, rect, uv, colour);
    if (rc != ZARN_OK) return rc;
  }
  return ZARN_OK;
}

// Draws one rotated sprite per visible source, skipping classes without a size and sources
// measured as fully hidden.
int pass_glows(const LensPassEnv* env, LensPassBank* bank) {
  const LensDrawOps* d = env->draw;
  for (uint32_t i = 0; i < bank->count; i++) {
    const LensSourceEntry* e = &bank->entries[i];
    if (!e->visible || !e->source) continue;
    const LensSource* s = e->source;
    const uint32_t cls = s->flags & 0x70u;
    const LensLightClass lc = lens_light_class(s->flags);
    if (!above_zero(lc.size)) continue;
    float colour[4] = {s->rgb[0], s->rgb[1], s->rgb[2], 1.0f};
    double len2 = 0.0;
    for (int k = 0; k < 3; k++) len2 = x87_add(len2, x87_mul_f32_f32(s->rgb[k], s->rgb[k]));
    const float len = x87_store_f32(x87_sqrt(len2));
    // Scales the colour to unit length, so brightness doesn't depend on the source's magnitude:
    // (0, 3, 4) becomes (0, 0.6, 0.8). Black is left as it is, since its length is zero.
    if (above_zero(len))
      for (int k = 0; k < 3; k++) colour[k] = x87_div_f32_store(x87_load_f32(s->rgb[k]), len);
    colour[3] = e->tested ? s->visibility[bank->view] : 1.0f;
    if (!above_zero(colour[3])) continue;
    int rc = d->texture(d->context, cls == LENS_CLASS_MEDIUM ? "mhal" : "shal", 0);
    if (rc == ZARN_OK) rc = d->glow(d->context, s->position, lc.size, e->glow_angle, colour);
    if (rc != ZARN_OK) return rc;
  }
  return ZARN_OK;
}

}  // namespace

int lens_pass_run(const LensPassEnv* env, LensPassBank* bank, uint32_t pass) {
  if (!env || !bank || !bank->sun || (bank->count && !bank->entries) || bank->view >= LENS_VIEWS || !env->draw)
    return ZARN_EINVAL;
  switch (pass) {
    case 1: return pass_sun_query(env, bank);
    case 2: return pass_source_queries(env, bank);
    case 3: return pass_flare(env, bank);
    case 4: return pass_glows(env, bank);
    default: return ZARN_EINVAL;
  }
}

// Runs on the current write buffer, so it belongs between begin and end, after the flip has chosen
// that buffer.
int lens_batch_pass(LensBatch* b, const LensPassEnv* env, uint32_t view, uint32_t pass) {
  if (!b || view >= LENS_VIEWS) return ZARN_EINVAL;
  const uint32_t bank = view + 2 * b->write_buffer;
  LensPassBank pb{b->banks[bank], b->bank_count[bank], &b->sun[bank], view, 0};
  return lens_pass_run(env, &pb, pass);
}

int lens_batch_replay(LensBatch* b, const LensPassEnv* env, uint32_t view, LensSource* const* sources, uint32_t n) {
  if (!b || !env || view >= LENS_VIEWS || n > LENS_SOURCES || (n && !sources)) return ZARN_EINVAL;
  if (b->open || b->collecting) return ZARN_EBUSY;
  uint32_t parity = 0, frame = 0;
  if (frame_words(b, &parity, &frame) != ZARN_OK) return ZARN_EBUSY;
  // The published mark is gone once the frame callback has run for this parity, so a replay only
  // works between publish and that callback.
  if (!(b->ready & (1u << view)) || !b->published_known || b->published_frame != frame || !b->published[parity])
    return ZARN_EBUSY;
  // The copy holds no references: it lives only for this call.
  LensSourceEntry entries[LENS_SOURCES];
  // Copying the sun entry keeps its stored visibility for the flare while the passes change only
  // the copy.
  LensSunEntry sun = b->sun[b->view_bank[view]];
  for (uint32_t i = 0; i < n; i++) {
    LensSource* s = sources[i];
    // The list is checked in full before the first pass, so a bad source stops the replay with
    // nothing drawn.
    if (!s || !s->drawable) return LENS_REPLAY_NO_SOURCE;
    memset(&entries[i], 0, sizeof entries[i]);
    entries[i].query = -1;
    entries[i].source = s;
  }
  LensPassBank pb{entries, n, &sun, view, 1};
  for (uint32_t pass = 1; pass <= LENS_PASSES; pass++) {
    int rc = lens_pass_run(env, &pb, pass);
    if (rc != ZARN_OK) return rc;
  }
  return ZARN_OK;
}
