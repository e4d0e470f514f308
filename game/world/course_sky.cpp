/*
 * Draws a course's sky object for one view, taking the switches, the view frame, the state push
 * and pop and the object draw from a replaceable table of functions. Until a table is installed,
 * and again after null is installed, the entries refuse with ZARN_ENOTSUP. A draw runs its checks,
 * builds a transform and an altered copy of the render state, pushes that copy, draws and pops. A
 * failed object draw is kept in the sky, and later calls answer with it at once.
 */
#include <string.h>

#include "game/actors/world_object.h"
#include "game/loop/race_session.h"
#include "game/world/course_sections.h"
#include "game/world/world_holder.h"
#include "gfx/draw/draw_context.h"
#include "gfx/draw/render_state.h"
#include "host/common/status.h"

namespace {

int no_switches(void*, GameplayContext*, int32_t*, int32_t*) { return ZARN_ENOTSUP; }
int no_frame(void*, GameplayContext*, const void*, const RenderSettings*, float*, float*) { return ZARN_ENOTSUP; }
int no_push(void*, DrawContext*, const RenderStateRecord*) { return ZARN_ENOTSUP; }
void no_pop(void*, DrawContext*) {}
int no_draw(void*, DrawContext*, WorldObject*, const float*, float, uint32_t, int32_t* error) {
  *error = ZARN_ENOTSUP;
  return 0;
}

const CourseSkyDrawOps kUnbuilt = {nullptr, no_switches, no_frame, no_push, no_pop, no_draw};
const CourseSkyDrawOps* g_ops = &kUnbuilt;

}  // namespace

const CourseSkyDrawOps* course_sky_draw_ops_unbuilt(void) { return &kUnbuilt; }
// The pointer itself is kept, so the table must stay alive while installed; the returned one lets
// a caller restore the previous table.
const CourseSkyDrawOps* course_sky_draw_ops_install(const CourseSkyDrawOps* ops) {
  const CourseSkyDrawOps* old = g_ops;
  g_ops = ops ? ops : &kUnbuilt;
  return old;
}
const CourseSkyDrawOps* course_sky_draw_ops(void) { return g_ops; }

int course_sky_draw(GameplayContext* g, const void* view, const float* placement) {
  CourseSky* sky = g ? g->course_slots.sky : nullptr;
  if (!sky) return ZARN_EINVAL;
  if (sky->error) return sky->error;
  const CourseSkyDrawOps* o = g_ops;
  int32_t on = 0, off = 0;
  int rc = o->sky_switches(o->context, g, &on, &off);
  if (rc) return rc;
  // Off wins when both switches are set and counts as success; neither set is ZARN_ENODATA.
  if (off) return 0;
  if (!on) return ZARN_ENODATA;
  WorldObject* object = sky->object;
  if (!object) return 0;
  WorldHolder* holder = sky->holder;
  if (!view || !holder || holder != g->course_slots.world || !holder->render_settings) return ZARN_ENODATA;
  const RenderSettings* settings = holder->render_settings;
  float transform[16];
  float position[4];
  rc = o->view_frame(o->context, g, view, settings, transform, position);
  if (rc) return rc;
  DrawContext* draw = settings->bound;
  if (!draw || !draw->state || !object->lit.model) return ZARN_ENODATA;
  // Elements 12 to 15 are replaced together, so a given placement must hold four floats.
  memcpy(transform + 12, placement ? placement : position, sizeof position);
  // The sky draws behind everything on layer 0 with its own depth and blend fields.
  RenderStateRecord record = *draw->state;
  record.state |= COURSE_SKY_STATE_BITS;
  record.blend = (record.blend & ~COURSE_SKY_BLEND_FIELD) | COURSE_SKY_BLEND_VALUE;
  record.control &= ~COURSE_SKY_LAYER_MASK;
  rc = o->state_push(o->context, draw, &record);
  if (rc) return rc;
  // Unlit parts off, the sky flag on; the published copy follows.
  world_object_state_set(object, (object->lit.state & ~6u) | 4u);
  int32_t error = 0;
  int drawn = o->object_draw(o->context, draw, object, transform, 1.0f, COURSE_SKY_DRAW_MODE, &error);
  // Popped before the result is examined, so a failed draw also gives back the pushed state.
  o->state_pop(o->context, draw);
  if (drawn) return 0;
  // A failure without a code becomes ZARN_EIO, because a stored zero would read as no error on the
  // next call.
  sky->error = error ? error : ZARN_EIO;
  return sky->error;
}
