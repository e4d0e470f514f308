// The scene frame's rider draw set entries: sampled between steps, built from the current
// state, the anchor check, the set's release and the pose history's clear, each over the
// gameplay and race record of the frame being drawn.
#include "game/loop/race_session.h"
#include "host/common/status.h"
#include "host/runtime/monotonic.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "scene/camera/camera_view_history.h"
#include "scene/rider/rider_pose_frame.h"

namespace {

// The sampling's source from the gameplay and what the frame's race record holds of the
// words no gameplay record keeps.
int frame_source(void* context, RiderPoseFrameSource* out) {
  const ProductSceneFrame* f = static_cast<const ProductSceneFrame*>(context);
  if (!f || !f->gameplay || !f->race || !f->race->state) return ZARN_EINVAL;
  uint64_t now = 0;
  if (int rc = monotonic_now_ns(&now)) return rc;
  if (int rc = rider_pose_frame_source_of(f->gameplay, now, out)) return rc;
  const SceneFrameRace* r = f->race;
  out->owner_thread = r->owner_thread;
  out->busy = out->busy || r->busy;
  out->gameplay.display_rate = r->frame_limit;
  out->holds_set = r->rider_set_held;
  out->anchor_step = r->anchor_step;
  out->anchor_row_time = 0;
  if (r->anchor_step && r->anchor_row && camera_tick_time(r->anchor_row, out->gameplay.step_rate, &out->anchor_row_time))
    out->anchor_row_time = 0;
  out->event_state = r->state->event_state;
  out->in_event_phase = r->state->event_state != 0 && r->race_phase == r->state->event_state;
  out->hold_flag = r->paused;
  out->module_hold = r->pause_capture;
  // The extra frames replay the snapshot the full frame kept; the full frame frees it first.
  out->held_snapshot = r->state->overlay_snapshot != nullptr;
  out->serial = f->gameplay->frame_counter;
  return ZARN_OK;
}

int pose_sample(void* context, uint32_t limit, uint32_t flag, void** set) {
  if (!set || *set) return ZARN_EINVAL;
  RiderPoseFrameSource src;
  if (int rc = frame_source(context, &src)) return rc;
  uint64_t wake = 0;
  return rider_pose_sample(&src, limit, 1, flag, reinterpret_cast<RiderDrawSet**>(set), &wake);
}

int build_current(void* context, uint32_t, void** set) {
  if (!set || *set) return ZARN_EINVAL;
  RiderPoseFrameSource src;
  if (int rc = frame_source(context, &src)) return rc;
  const uint32_t source = src.held_snapshot ? RIDER_SET_SOURCE_OVERLAY : RIDER_SET_SOURCE_FALLBACK;
  return rider_draw_set_build_current(&src, source, reinterpret_cast<RiderDrawSet**>(set));
}

int anchor_check(void* context, uint32_t* allowed) {
  if (!allowed) return ZARN_EINVAL;
  *allowed = 0;
  RiderPoseFrameSource src;
  if (int rc = frame_source(context, &src)) return rc;
  *allowed = (uint32_t)rider_snapshot_anchor_check(&src);
  return ZARN_OK;
}

void set_free(void*, void** set) {
  if (set) rider_draw_set_free(reinterpret_cast<RiderDrawSet**>(set));
}

void history_clear(void* context) {
  const ProductSceneFrame* f = static_cast<const ProductSceneFrame*>(context);
  if (f && f->gameplay) rider_pose_history_clear(rider_pose_history_slot(f->gameplay));
}

}  // namespace

void product_scene_frame_install(ProductState* p) {
  p->scene_frame = *scene_frame_ops_unbuilt();
  p->scene_frame.context = &p->scene_frame_link;
  p->scene_frame.pose_history_clear = history_clear;
  p->scene_frame.draw_set_build_current = build_current;
  p->scene_frame.pose_sample = pose_sample;
  p->scene_frame.anchor_check = anchor_check;
  p->scene_frame.draw_set_free = set_free;
}
