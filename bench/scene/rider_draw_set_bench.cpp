/*
 * Builds by hand a complete sampled set for six riders, with the cameras, roster, lights and pose
 * source it is checked against, then times drawing that set in two views per iteration. The
 * records have to agree with one another: the set, the cameras and the source share one owner
 * address, one epoch address and one snapshot block where they hold them, and all carry step 12.
 * The set-up is done once; within the loop the drawn mask is reset per frame and the shadow
 * projectors per view. A nonzero result from the draw marks the run as failed.
 */
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "game/actors/world_occluder.h"
#include "gfx/draw/draw_context.h"
#include "gfx/draw/texture_slot_table.h"
#include "gfx/model/model_pose.h"
#include "scene/camera/camera_view.h"
#include "scene/rider/rider_draw_set.h"
#include "scene/rider/rider_pose_frame.h"

namespace {

// The scheduled draw's own work for six riders in two views from a sampled set: the
// gameplay, schedule, camera and roster checks, per rider the entry check, visibility on
// the sampled header against one occluder, the light build, the detail level, the shadow
// light view over the sampled six-bone pose, one shadow render a set and a projector per
// view. The model and shadow draws are no-ops, as in the live draw's bench beside it, so
// that the two compare (at most 1.3 times the live draw's time).

struct Freed {
  // These blocks come from calloc, so they have to go back through free; the default deleter would
  // use delete on them.
  void operator()(void* p) const { free(p); }
};

int model_noop(DrawContext*, ModelHandle*, PoseBuffer*, const float*, uint32_t, int32_t, uint8_t, uint8_t) { return 0; }
int shadow_noop(DrawContext*, const RiderShadow*, ModelHandle*, PoseBuffer*, int32_t) { return 0; }
bool light_retain(void*, RiderDrawRider*) { return true; }
void light_release(void*, RiderDrawRider*) {}
bool light_bone(void*, const RiderDrawRider*) { return true; }
int light_build(void*, RiderDrawRider*, float*, float) { return 0; }
int light_none(void*, RiderDrawRider*, float*) { return 0; }
// The values are matched to the struct's fields by position, so a reordered field would put a stub
// in the wrong role. The null first value does no harm to these stubs, which ignore their first
// argument.
const RiderLightingOps kLighting = {nullptr, light_retain, light_release, light_bone, light_build, light_none, light_none};

void BM_SixRidersTwoViewsScheduledDraw(benchmark::State& state) {
  // The address serves as the owner's identity, and the integer's value is not used here. The
  // camera views, the camera set, the draw set and the pose source all take this same address.
  int owner = 0;
  std::unique_ptr<DrawContext> d(new DrawContext());
  texture_slots_init(&d->textures);
  TextureSlot slot{};
  // Slot 3 has to be filled because the riders' shadows are given texture_slot 3 further down.
  d->textures.slots[3] = &slot;
  ViewRecord view{};
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  memcpy(view.projection, identity, sizeof identity);
  view.fov = 0.7853982f;
  float matrix[1][16];
  memcpy(matrix[0], identity, sizeof identity);
  int8_t selectors[EFFECT_TEXTURE_TABLE_SIZE] = {};
  d->view = &view;
  d->matrix = matrix;
  d->effect_textures = selectors;
  WorldOccluder wall{};
  // Read as ax + by + cz + d, all five are positive where 50 < x < 60, y lies within +-10 and z >
  // -10. The farthest rider box ends at x = 0.55, where the first plane gives -49.45, so the
  // riders stand outside that region.
  const float planes[5][4] = {{1, 0, 0, -50}, {-1, 0, 0, 60}, {0, 1, 0, 10}, {0, -1, 0, 10}, {0, 0, 1, 10}};
  memcpy(wall.planes, planes, sizeof planes);
  WorldOccluderSet occluders{};
  occluders.prepared = 1;
  occluders.candidates[0].node = &wall;
  occluders.active_count = 1;
  occluders.active_mask = 1;

  std::unique_ptr<CameraView, Freed> views[2] = {
      std::unique_ptr<CameraView, Freed>((CameraView*)calloc(1, sizeof(CameraView))),
      std::unique_ptr<CameraView, Freed>((CameraView*)calloc(1, sizeof(CameraView)))};
  CameraViewSet set{};
  for (int v = 0; v < 2; v++) {
    CameraView* cv = views[v].get();
    cv->owner = &owner;
    cv->initialised = cv->ready = 1;
    // calloc left the other components zero, so this makes the orientation (0, 0, 0, 1), which has
    // unit length, instead of a zero vector.
    cv->params.orientation[3] = 1.0f;
    set.views[v] = cv;
    set.params[v] = &cv->params;
    set.viewport[v][2] = 320.0f;
  }
  set.owner = &owner;
  set.view_count = set.active_count = 2;

  RiderLightSource source_kind{RIDER_LIGHT_SOURCE_KIND};
  RiderLightEntry lights[RIDER_LIGHT_SELECTIONS] = {};
  for (RiderLightEntry& l : lights) l.source = &source_kind;
  // These integers lend the riders six distinct addresses to use as model handles. There is no
  // model behind them, so a draw function used in place of model_noop must not read through the
  // handle.
  int models[6] = {};
  float bones[6][6][16] = {};
  PoseBuffer poses[6] = {};
  RiderDrawRider riders[6] = {};
  RiderDrawRider* session[6];
  RiderRosterSource roster{};
  std::unique_ptr<RiderSnapshotSet, Freed> snapshots((RiderSnapshotSet*)calloc(1, sizeof(RiderSnapshotSet)));
  std::unique_ptr<RiderDrawSet, Freed> draw((RiderDrawSet*)calloc(1, sizeof(RiderDrawSet)));
  int epoch = 0;
  draw->owner = &owner;
  draw->context = d.get();
  draw->snapshots = snapshots.get();
  draw->epoch = &epoch;
  // Row and step have to match the 12 given to session_step and to the gameplay row and step of
  // the source; change them together.
  draw->row = draw->step = 12;
  draw->count = 6;
  draw->source = RIDER_SET_SOURCE_OVERLAY;
  for (int i = 0; i < 6; ++i) {
    RiderDrawRider& r = riders[i];
    r.enabled = 1;
    r.state = RIDER_STATE_ACTIVE;
    r.model = reinterpret_cast<ModelHandle*>(&models[i]);
    rider_shadow_init(&r.shadow, d.get());
    r.shadow.texture_slot = 3;
    r.shadow_centre[1] = 5;
    session[i] = &r;
    // Riders 0 and 1 become the humans and riders 2 to 5 fill computers 0 to 3, which the counts
    // of 2 and 4 below have to match.
    if (i < 2) roster.humans[i] = &r;
    else roster.computers[i - 2] = &r;
    for (int b = 0; b < 6; ++b) {
      float* m = bones[i][b];
      m[0] = m[5] = m[10] = m[15] = 1;
      // With the ones on the diagonal this makes each bone a pure translation. Rider 2, bone 4
      // lands at x = 0.2 + 1.0 = 1.2, y = -2.0, z = 1.2.
      m[12] = (float)i * 0.1f + (float)b * 0.25f;
      m[13] = -(float)b * 0.5f;
      m[14] = (float)b * 0.3f;
    }
    poses[i].bones = bones[i];
    poses[i].node_count = 6;
    RiderDrawEntry& e = draw->entries[i];
    e.rider = &r;
    e.model = r.model;
    e.pose = &poses[i];
    e.header.position[0] = (float)i * 0.1f;
    e.header.position[2] = 0.5f;
    e.header.up[2] = 1;
    memcpy(e.header.box_centre, e.header.position, sizeof e.header.box_centre);
    e.header.box_half[0] = e.header.box_half[1] = e.header.box_half[2] = 0.05f;
    // Three floats are copied and not four, since the fourth element of the sphere is its radius,
    // set on the next line.
    memcpy(e.header.sphere, e.header.position, 3 * sizeof(float));
    e.header.sphere[3] = 0.05f;
  }
  roster.human_count = 2;
  roster.computer_count = 4;
  roster.computers_drawn = 1;
  // The capture has to follow the filling of the views, as it records their state. Copying it into
  // camera makes the sampled camera equal to the reference.
  camera_view_set_capture(&set, &draw->reference);
  draw->camera = draw->reference;

  RiderPoseFrameSource src{};
  src.owner = &owner;
  src.owner_thread = 1;
  src.session_ready = 1;
  src.packet_prepared = 1;
  src.session_step = 12;
  src.snapshots = snapshots.get();
  src.gameplay.epoch = &epoch;
  src.gameplay.step = src.gameplay.row = 12;
  src.gameplay.history_count = 2;
  RiderDrawFrame f{};
  // Steps of 5 hit elements 0, 5, 10 and 15, the diagonal, so the clip matrix is the identity.
  for (int i = 0; i < 16; i += 5) f.clip[i] = 1.0f;
  f.context = d.get();
  f.occluders = &occluders;
  f.light_table = lights;
  f.lighting = &kLighting;
  f.shadow_margin = 70.0f;
  RiderDrawSetView in = {&set, &roster, &f, 1, model_noop, &src, shadow_noop, session, 6};
  for (auto _ : state) {
    // A fresh set each frame: nothing drawn and no shadow held yet.
    draw->drawn_mask = 0;
    for (uint32_t v = 0; v < 2; ++v) {
      // Clearing per view keeps the first view's projectors from adding to those of the second.
      shadow_projectors_clear(d.get());
      f.view_index = v;
      const int rc = rider_draw_set_draw(draw.get(), &in);
      if (rc != 0) {
        state.SkipWithError("scheduled draw refused");
        break;
      }
    }
  }
  // The projectors hang off the context, so they are freed while it still exists.
  shadow_projectors_free(d.get());
  for (RiderDrawEntry& e : draw->entries) e.model = nullptr, e.pose = nullptr;
}
BENCHMARK(BM_SixRidersTwoViewsScheduledDraw)->Unit(benchmark::kMicrosecond);

}  // namespace
