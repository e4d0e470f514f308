#include "game/rider/model/rider_setup.h"

#include <string.h>

#include "game/rider/record/rider_record.h"
#include "gfx/draw/draw_context.h"
#include "host/common/status.h"

namespace {

int un_nearby(void*, Rider*, WorldOctree*) { return ZARN_ENOTSUP; }
int un_open(void*, Rider*, RenderSettings*) { return ZARN_ENOTSUP; }
int un_rider(void*, Rider*) { return ZARN_ENOTSUP; }
int un_bind(void*, Rider*, DrawContext*) { return ZARN_ENOTSUP; }
const RiderGraphicsSetupOps kUnbuilt = {nullptr, un_nearby, un_open, un_rider, un_rider, un_bind};
const RiderGraphicsSetupOps* g_ops = &kUnbuilt;

// The set-up mark, the release's latched errors, its busy words and resumable state.
void setup_block(RiderLifecycle* l) {
  l->graphics_present = 1;
  l->load_error2 = 0;
  l->load_error = 0;
  l->load_error_from_second = 0;
  l->graphics_release_started = 0;
  l->graphics_release_phase = 0;
  memset(&l->graphics_release_result, 0, sizeof l->graphics_release_result);
}

void start_values(Rider* r) {
  r->ground.words[0] = -1;  // the ground object handle and the word before it: none
  r->ground.words[1] = -1;
  r->lifecycle.load_state = 0;
  r->lifecycle.init_byte = 1;
  r->lifecycle.init_word = -1;
  r->select.selection = -1;
  r->select.player_index = -1;
  r->ground.grounded = 1;      // stops fade the rider out
  r->ground.ground_state = 49;  // the data set under the rider: the debug set until placed
  r->ground.surface_word = -1;  // no forward axis yet
}

}  // namespace

const RiderGraphicsSetupOps* rider_graphics_setup_ops_unbuilt(void) { return &kUnbuilt; }
const RiderGraphicsSetupOps* rider_graphics_setup_ops_install(const RiderGraphicsSetupOps* ops) {
  const RiderGraphicsSetupOps* before = g_ops;
  g_ops = ops ? ops : &kUnbuilt;
  return before;
}
const RiderGraphicsSetupOps* rider_graphics_setup_ops(void) { return g_ops; }

int rider_graphics_setup(Rider* r, RenderSettings* settings, WorldOctree* octree) {
  if (!r || !settings || !octree || !settings->bound) return ZARN_EINVAL;
  if (r->lifecycle.graphics_present) return ZARN_EBUSY;
  const RiderGraphicsSetupOps* o = g_ops;
  setup_block(&r->lifecycle);
  start_values(r);
  int rc = o->nearby_cache_init(o->context, r, octree);
  if (rc != ZARN_OK) return rc;
  rc = o->particle_slots_open(o->context, r, settings);
  if (rc != ZARN_OK) return rc;
  rc = o->particle_slots_init(o->context, r);
  if (rc != ZARN_OK) return rc;
  rc = o->contact_list_init(o->context, r);
  if (rc != ZARN_OK) return rc;
  r->ground.sound_cue = 1;  // the flag block's byte the set-up leaves set
  return o->model_loader_bind(o->context, r, settings->bound);
}
