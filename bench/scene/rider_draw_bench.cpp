#include <benchmark/benchmark.h>
#include <memory>
#include <string.h>

#include "game/actors/world_occluder.h"
#include "gfx/draw/draw_context.h"
#include "gfx/draw/texture_slot_table.h"
#include "scene/rider/rider_draw.h"

namespace {

// The live draw's own work for six riders in two views: view checks, hide stamps, roster,
// clip matrix, visibility against one occluder, the detail level, the shadow light view once
// per frame and a projector per view, and the walk of all fifteen stages (the stages whose
// draws are the callers' are no-ops here). Against 8% of the 16.7 ms frame with the trail
// and effect benches beside it; the share of this part is reported per frame by its time.

int noop(RiderDrawFrame*, RiderDrawRider*, int32_t) { return 0; }

int prepare(RiderDrawFrame*, RiderDrawRider* r, int32_t) {
  float bones[6][16] = {};
  for (int i = 0; i < 6; ++i) {
    bones[i][0] = bones[i][5] = bones[i][10] = bones[i][15] = 1;
    bones[i][12] = r->position[0] + (float)i * 0.25f;
    bones[i][13] = r->position[1] - (float)i * 0.5f;
    bones[i][14] = (float)i * 0.3f;
    r->shadow.bound_bones[i] = (uint32_t)i;
  }
  return rider_shadow_view_compute(&r->shadow, bones, 6, 0, 5, r->up, 70.0f);
}

void BM_SixRidersTwoViewsLiveDraw(benchmark::State& state) {
  std::unique_ptr<DrawContext> d(new DrawContext());
  texture_slots_init(&d->textures);
  TextureSlot slot{};
  d->textures.slots[3] = &slot;
  ViewRecord view{};
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  memcpy(view.projection, identity, sizeof identity);
  view.fov = 0.7853982f;
  float matrix[1][16];
  memcpy(matrix[0], identity, sizeof identity);
  RenderStateRecord rs = render_state_default_record();
  int8_t selectors[EFFECT_TEXTURE_TABLE_SIZE] = {};
  d->view = &view;
  d->matrix = matrix;
  d->state = &rs;
  d->effect_textures = selectors;
  WorldOccluder wall{};
  const float planes[5][4] = {{1, 0, 0, -50}, {-1, 0, 0, 60}, {0, 1, 0, 10}, {0, -1, 0, 10}, {0, 0, 1, 10}};
  memcpy(wall.planes, planes, sizeof planes);
  WorldOccluderSet occluders{};
  occluders.prepared = 1;
  occluders.candidates[0].node = &wall;
  occluders.active_count = 1;
  occluders.active_mask = 1;
  RiderDrawRider riders[6] = {};
  RiderDrawRider* session[6];
  RiderRosterSource roster{};
  for (int i = 0; i < 6; ++i) {
    RiderDrawRider& r = riders[i];
    r.enabled = 1;
    r.state = RIDER_STATE_ACTIVE;
    r.hide_stamp = -1;
    r.shadow_frame = -1;
    r.position[0] = (float)i * 0.1f;
    r.position[2] = 0.5f;
    r.up[2] = 1;
    memcpy(r.box_centre, r.position, sizeof r.box_centre);
    r.box_half[0] = r.box_half[1] = r.box_half[2] = 0.05f;
    memcpy(r.sphere, r.position, sizeof r.position);
    r.sphere[3] = 0.05f;
    rider_shadow_init(&r.shadow, d.get());
    r.shadow.texture_slot = 3;
    session[i] = &r;
    if (i < 2) roster.humans[i] = &r;
    else roster.computers[i - 2] = &r;
  }
  roster.human_count = 2;
  roster.computer_count = 4;
  roster.computers_drawn = 1;
  RiderDrawAll in{1, 4, &roster, session, 6};
  RiderDrawFrame f{};
  rider_draw_frame_defaults(&f);
  for (uint32_t s = 0; s < RIDER_DRAW_STAGES; ++s)
    if (!f.stages[s]) f.stages[s] = noop;
  f.context = d.get();
  f.occluders = &occluders;
  f.model_draw = noop;
  f.stages[RIDER_STAGE_LIGHTING] = noop;  // the light build is the course's
  f.shadow_prepare = prepare;
  f.shadow_render = noop;
  uint32_t frame = 0;
  for (auto _ : state) {
    f.counted_frame = ++frame;
    for (uint32_t v = 0; v < 2; ++v) {
      shadow_projectors_clear(d.get());
      f.view_index = v;
      const int rc = rider_draw_all(&in, &f);
      if (rc != 0) {
        state.SkipWithError(rc == 34 ? "live draw refused: 34" : "live draw refused");
        break;
      }
    }
  }
  shadow_projectors_free(d.get());
}
BENCHMARK(BM_SixRidersTwoViewsLiveDraw)->Unit(benchmark::kMicrosecond);

}  // namespace
