/*
 * Keeps a caller-supplied matrix stack in step with the draw context's matrix state. Setting,
 * popping or resetting the top entry feeds it through draw_matrix_set_model_view, which rebuilds
 * the world-view products and their transposes, while a new projection rebuilds just what depends
 * on it. draw_matrix_rows_upload then copies finished rows to the batcher. The stack calls need
 * draw_matrix_stack_init first and return 0 when the context points at another matrix.
 */
#include <string.h>

#include "game/actors/world_object.h"
#include "gfx/draw/draw_state.h"
#include "gfx/draw/draw_view.h"

namespace {

const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Falls back to identity while the context has no renderer or the renderer no settings.
const float* base_matrix(const DrawContext* d) {
  const RenderSettings* s = d->renderer ? d->renderer->settings : nullptr;
  return s ? s->base_matrix : kIdentity;
}

// The stack's top entry must be the one the context points at.
bool current_is_top(const DrawContext* d, const MatrixStack* s) {
  return s->storage && s->top < s->capacity && d->matrix == &s->storage[s->top];
}

// world_view and projection must be current here; the last transpose reads the product made first.
void products_after_world_view(DrawMatrixState* m) {
  mat4_mul(m->world_view_projection, m->world_view, m->projection);
  mat4_transpose(m->transposed_world_view, m->world_view);
  mat4_transpose(m->transposed_wvp, m->world_view_projection);
}

}  // namespace

// Works through a temporary, so out may be the same array as a. Element 1 lands at 4.
void mat4_transpose(float out[16], const float a[16]) {
  float t[16];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) t[4 * j + i] = a[4 * i + j];
  memcpy(out, t, sizeof t);
}

// The storage stays the caller's and is not filled: entry 0 needs a draw_matrix_set or
// draw_matrix_reset before its contents count.
int draw_matrix_stack_init(DrawContext* d, MatrixStack* s, float (*storage)[16], uint64_t capacity) {
  if (!d || !s || !storage || capacity == 0) return 0;
  *s = MatrixStack{storage, capacity, 0};
  d->matrix = storage;
  return 1;
}

int draw_matrix_set_model_view(DrawContext* d, const float m[16]) {
  if (!d || !m) return 0;
  DrawMatrixState* st = &d->m;
  memcpy(st->model_view, m, sizeof st->model_view);
  mat4_mul(st->world_view, st->base[0], st->model_view);
  products_after_world_view(st);
  return 1;
}

int draw_matrix_set_projection(DrawContext* d, const float m[16]) {
  if (!d || !m) return 0;
  DrawMatrixState* st = &d->m;
  memcpy(st->projection, m, sizeof st->projection);
  mat4_mul(st->world_view_projection, st->world_view, st->projection);
  mat4_transpose(st->transposed_wvp, st->world_view_projection);
  mat4_transpose(st->transposed_projection, st->projection);
  return 1;
}

int draw_matrix_state_refresh(DrawContext* d) {
  if (!d) return 0;
  DrawMatrixState* st = &d->m;
  memcpy(st->base[0], base_matrix(d), sizeof st->base[0]);
  memcpy(st->base[1], base_matrix(d), sizeof st->base[1]);
  memcpy(st->world_view, st->model_view, sizeof st->world_view);
  products_after_world_view(st);
  mat4_transpose(st->transposed_projection, st->projection);
  return 1;
}

int draw_matrix_rows_upload(DrawContext* d) {
  if (!d || !d->batcher) return 0;
  if (d->applied_snapshot && !view_constants_update(d)) return 0;
  DrawMatrixState* st = &d->m;
  // Floats 8 to 11 of the transpose are elements 2, 6, 10 and 14 of world_view.
  memcpy(st->batcher_rows[0], st->transposed_world_view + 8, 16);
  memcpy(st->batcher_rows[1], st->transposed_wvp, 64);
  memcpy(d->batcher->matrix_rows, st->batcher_rows, sizeof st->batcher_rows);
  return 1;
}

int draw_matrix_reset(DrawContext* d, MatrixStack* s) {
  if (!d || !s || !current_is_top(d, s)) return 0;
  memcpy(s->storage[s->top], base_matrix(d), 64);
  memcpy(d->m.base[0], base_matrix(d), 64);
  memcpy(d->m.base[1], base_matrix(d), 64);
  draw_matrix_set_model_view(d, s->storage[s->top]);
  d->view_dirty = 1;
  return 1;
}

int draw_matrix_push(DrawContext* d, MatrixStack* s) {
  // Needs a spare entry: capacity 4 with top 3 leaves 1 and is refused. The copy equals the old
  // top, so no product is rebuilt.
  if (!d || !s || !s->storage || s->capacity - s->top <= 1 || !current_is_top(d, s)) return 0;
  memcpy(s->storage[s->top + 1], s->storage[s->top], 64);
  ++s->top;
  d->matrix = &s->storage[s->top];
  d->view_dirty = 1;
  return 1;
}

int draw_matrix_pop(DrawContext* d, MatrixStack* s) {
  if (!d || !s || s->top == 0 || !current_is_top(d, s)) return 0;
  --s->top;
  d->matrix = &s->storage[s->top];
  // The products still belong to the popped entry, so they are rebuilt from the one below.
  draw_matrix_set_model_view(d, *d->matrix);
  d->view_dirty = 1;
  return 1;
}

int draw_matrix_set(DrawContext* d, MatrixStack* s, const float m[16]) {
  if (!d || !s || !m || !current_is_top(d, s)) return 0;
  memcpy(s->storage[s->top], m, 64);
  draw_matrix_set_model_view(d, s->storage[s->top]);
  d->view_dirty = 1;
  return 1;
}
