/*
 * Creates, draws and destroys the fog pass, which holds a tail count on the world holder for as
 * long as it exists. Creation reads the sprite state and the mist texture once on the renderer's
 * thread, and later draws reuse those stored values. The drawing flag marks a draw in progress and
 * makes a second draw, a state query or a destroy answer ZARN_EBUSY.
 */
#include "game/world/fog_pass.h"

#include <stdlib.h>

#include "game/world/world_holder.h"
#include "gfx/world/course_draw.h"
#include "host/common/status.h"

namespace {

int un_zero(void*) { return 0; }
int un_run(void*, int (*)(void*), void*) { return ZARN_ENOTSUP; }
int un_links(void*) { return ZARN_ENOTSUP; }
int un_state(void*, uint64_t*, uint32_t*) { return ZARN_ENOTSUP; }
int un_texture(void*, const char*, uint16_t*) { return ZARN_ENOTSUP; }
int un_drawable(void*, const void*) { return 0; }
int un_draw(void*, const void* const*, uint32_t, uint64_t, uint32_t, uint16_t) { return ZARN_ENOTSUP; }
const FogPassOps kUnbuilt = {nullptr, un_zero, un_run, un_links, un_state, un_texture, un_drawable, un_draw, un_zero};

const FogPassOps* ops_of(const GameplayFog* f) { return f->ops ? f->ops : &kUnbuilt; }

struct ReadCall {
  const FogPassOps* ops;
  FogPass* pass;
};

// The pass is written only after both reads succeeded, so a failure leaves it as it was.
int read_on_renderer(void* arg) {
  ReadCall* c = static_cast<ReadCall*>(arg);
  uint64_t state = 0;
  uint32_t companion = 0;
  int rc = c->ops->sprite_state(c->ops->context, &state, &companion);
  if (rc != ZARN_OK) return rc;
  uint16_t mist = 0;
  rc = c->ops->effect_texture(c->ops->context, "mist", &mist);
  if (rc != ZARN_OK) return rc;
  c->pass->state = fog_state_word(state);
  c->pass->companion = companion;
  c->pass->mist = mist;
  return ZARN_OK;
}

// The draw's own code is dropped in favour of the draw context's sticky error, with ZARN_EIO when
// there is none.
int failure(const FogPassOps* ops) {
  const int sticky = ops->sticky_error(ops->context);
  return sticky ? sticky : ZARN_EIO;
}

}  // namespace

const FogPassOps* fog_pass_ops_unbuilt(void) { return &kUnbuilt; }

int fog_pass_create(GameplayFog* f) {
  if (!f || !f->open) return ZARN_EINVAL;
  WorldHolder* h = f->holder;
  if (!h || !h->open || h->closing) return ZARN_EINVAL;
  if (f->pass) return ZARN_EBUSY;
  const FogPassOps* ops = ops_of(f);
  int rc = ops->links_ready(ops->context);
  if (rc != ZARN_OK) return rc;
  if (h->tail == UINT32_MAX) return ZARN_EOVERFLOW;
  FogPass* p = (FogPass*)calloc(1, sizeof *p);
  if (!p) return ZARN_ENOMEM;
  // The call record is on the stack, so run_on_renderer must not return before the function has
  // run.
  ReadCall call{ops, p};
  rc = ops->run_on_renderer(ops->context, read_on_renderer, &call);
  if (rc != ZARN_OK) {
    free(p);
    return rc;
  }
  // The count is taken only once nothing can fail any more, so the error path above has just the
  // memory to free.
  h->tail++;
  p->holder = h;
  f->pass = p;
  return ZARN_OK;
}

int fog_pass_draw(GameplayFog* f, const void* const* objects, uint32_t count) {
  if (!f || !f->pass || !f->pass->holder || !f->holder || (!objects && count)) return ZARN_EINVAL;
  const FogPassOps* ops = ops_of(f);
  // Any missing link is reported as ZARN_EINVAL here, while creation passes the original code on.
  if (ops->links_ready(ops->context) != ZARN_OK) return ZARN_EINVAL;
  if (!ops->on_renderer(ops->context)) return ZARN_EPERM;
  FogPass* p = f->pass;
  if (p->holder != f->holder || p->drawing) return ZARN_EBUSY;
  // 128 objects are accepted and 129 are refused. A count of 0 passes and still reaches fog_draw.
  if (count > FOG_PASS_OBJECTS) return ZARN_EOVERFLOW;
  // The whole list is checked before anything is drawn, so one null or undrawable object refuses
  // the full batch.
  for (uint32_t i = 0; i < count; i++)
    if (!objects[i] || !ops->object_drawable(ops->context, objects[i])) return ZARN_ENODATA;
  p->drawing = 1;
  int rc = ops->fog_draw(ops->context, objects, count, p->state, p->companion, p->mist);
  p->drawing = 0;
  return rc == ZARN_OK ? ZARN_OK : failure(ops);
}

int fog_pass_state(GameplayFog* f) {
  if (!f || !f->pass || !f->pass->holder) return ZARN_EINVAL;
  const FogPassOps* ops = ops_of(f);
  if (ops->links_ready(ops->context) != ZARN_OK) return ZARN_EINVAL;
  if (!ops->on_renderer(ops->context)) return ZARN_EPERM;
  return f->pass->drawing ? ZARN_EBUSY : ZARN_OK;
}

int fog_pass_destroy(GameplayFog* f) {
  if (!f) return ZARN_EINVAL;
  FogPass* p = f->pass;
  if (!p) return ZARN_OK;
  if (p->drawing) return ZARN_EBUSY;
  if (p->holder) {
    int rc = world_holder_return(p->holder, WORLD_BORROW_TAIL);
    // If the holder refuses, the pass keeps its memory and its holder pointer, and the destroy can
    // be repeated.
    if (rc != ZARN_OK) return rc;
  }
  free(p);
  f->pass = nullptr;
  return ZARN_OK;
}
