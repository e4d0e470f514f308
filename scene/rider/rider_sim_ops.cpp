/*
 * Supplies the simulation's scene callbacks that record each committed step. An offered step goes
 * into the view history first and then into the step rows, and the snapshot capture afterwards
 * copies the riders' draw state for the newest of those rows. A reset empties both records, so the
 * next covered step starts a new run.
 */
#include "scene/rider/rider_sim_ops.h"

#include "game/loop/race_session.h"
#include "game/loop/sim_neighbours.h"
#include "game/loop/sim_step.h"
#include "host/common/status.h"
#include "scene/camera/camera_mode.h"
#include "scene/camera/camera_view.h"
#include "scene/camera/camera_view_history.h"
#include "scene/rider/rider_snapshots.h"

namespace {

// Zeroing the rows also clears prepared, so a capture answers ZARN_EBUSY until a covered step
// pushes a row again.
int sampling_reset(void*, GameplayContext* g) {
  if (!g) return ZARN_EINVAL;
  if (CameraViewHistory* h = camera_view_history_of(g)) h->count = 0;
  if (RiderStepRows* rows = rider_step_rows(g)) *rows = RiderStepRows{};
  return ZARN_OK;
}

// Records the views of the committed step when every active view finished its tick; a
// step whose views are not (yet) there is not covered.
int sampling_offer(void*, GameplayContext* g, uint64_t committed, uint64_t, uint64_t, int32_t* covered) {
  if (!g || !covered) return ZARN_EINVAL;
  *covered = 0;
  CameraViewHistory* h = camera_view_history_of(g);
  const CameraWorldFrame* frame = camera_world_frame_of(g);
  const CameraViewSet* set = static_cast<const CameraViewSet*>(g->view_set);
  if (!h || !frame || !set) return ZARN_OK;
  CameraViewSnapshot snapshot;
  if (camera_view_set_capture(set, &snapshot) != 0) return ZARN_OK;
  const CameraView* first = set->views[0];
  // One bit per view: two captured views give (1 << 2) - 1 = 3, and the step is covered when
  // finished_views is exactly 3.
  const uint32_t active = (1u << snapshot.count) - 1u;
  if (!first || !first->world.finished_views || *first->world.finished_views != active) return ZARN_OK;
  const uint32_t rate = g->sim.rate == SIM_RATE_FRAME ? SIM_RATE_FRAME : SIM_RATE_STEP;
  if (int rc = camera_view_history_push_tick(h, &snapshot, committed, rate, frame->view_base)) return rc;
  // The row is pushed after the history took the tick, so a failed push leaves no row without its
  // views.
  rider_step_rows_push(rider_step_rows(g), committed);
  *covered = 1;
  return ZARN_OK;
}

int snapshots_take(void*, GameplayContext* g, uint32_t) { return rider_draw_snapshots_capture(g); }

void snapshots_free(void*, GameplayContext* g) {
  rider_draw_snapshots_free(rider_snapshots_slot(g), rider_snapshots_overlay_release);
}

}  // namespace

void rider_scene_sim_fill(SimSceneOps* ops) {
  if (!ops) return;
  ops->pose_sampling_reset = sampling_reset;
  ops->pose_sampling_offer = sampling_offer;
  ops->pose_snapshots_take = snapshots_take;
  ops->pose_snapshots_free = snapshots_free;
}
