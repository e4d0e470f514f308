/*
 * Runs a table of build, release and reset callbacks over a rider's visual records, with
 * visual_build_phase as the shared count of finished steps. A build starts only at phase 0 and
 * raises the count after a step succeeds, a teardown walks the same count back to 0, and a reset
 * wants it full. The default callbacks are small adapters that clear a record in place or pass it
 * to scene drawing or the effect functions. Steps are looked up in the installed table at the time
 * of the call, so a teardown releases through the table installed then, which has to match the one
 * that built the rider.
 */
#include "game/rider/model/rider_visuals.h"

#include <stdlib.h>
#include <string.h>

#include "game/rider/model/rider_effects.h"
#include "game/rider/model/rider_scene.h"
#include "gfx/draw/draw_context.h"
#include "gfx/world/region_grid.h"
#include "host/common/status.h"

namespace {

constexpr int kInvalid = 22, kBusy = 16, kRange = 34;

// The pulse: a cleared word, then its twelve values.
const float kPulse[12] = {0.5f, 1.0f, 0.0f, 0.0f, 0.7f, 1.0f, 0.7f, 0.7f, 0.5f, 1.0f, 0.0f, 0.0f};

// Clears 8 bytes and serves as both build and reset. The whole-record wipe is in zero_records,
// which runs at build only, so a reset relies on these bytes being all that changes.
int clear_planes(Rider* r, DrawContext*, const void*) {
  memset(r->visuals.planes, 0, 8);
  return 0;
}
int clear_glow(Rider* r, DrawContext*, const void*) {
  memset(r->visuals.glow, 0, 4);
  return 0;
}
int clear_sequence(Rider* r, DrawContext*, const void*) {
  memset(r->visuals.button_sequence, 0, 4);
  return 0;
}
// Used for build and reset alike, so a placement restarts the pulse from the same twelve values.
int pulse_init(Rider* r, DrawContext*, const void*) {
  memset(r->visuals.pulse, 0, 4);
  memcpy(r->visuals.pulse + 4, kPulse, sizeof kPulse);
  return 0;
}
// The anger block: two 44-byte halves on the heap, zeroed at creation and reset.
int anger_create(Rider* r, DrawContext*, const void*) {
  // Overwriting a live pointer would leak its block, so a second create is refused. In a build the
  // pointer is null here, because zero_records has just set it so.
  if (r->visuals.anger_halos) return kInvalid;
  r->visuals.anger_halos = calloc(1, 88);
  return r->visuals.anger_halos ? 0 : ZARN_ENOMEM;
}
int anger_reset(Rider* r, DrawContext*, const void*) {
  if (!r->visuals.anger_halos) return kInvalid;
  memset(r->visuals.anger_halos, 0, 88);
  return 0;
}
// Also runs after a failed anger_create, where the pointer is null and free does nothing. Nulling
// it afterwards lets a later create pass its check.
int anger_release(Rider* r) {
  free(r->visuals.anger_halos);
  r->visuals.anger_halos = nullptr;
  return 0;
}

const RiderVisualSettings* settings_of(const void* p) { return (const RiderVisualSettings*)p; }
const float* position_of(const Rider* r) { return r->position.bounds.position.v; }
// Turns the player index into a flag: -1 gives 0, while 0 and above give 1.
int local_of(const Rider* r) { return r->select.player_index >= 0 ? 1 : 0; }

// Strands and trail are scene drawing's records, placed at the rider's position: the wake
// by the rider's view (its player index; a computer rider has none) and the run's strand
// width, the trail with the reference frame.
int strands_init(Rider* r, DrawContext*, const void*) {
  // The strand width is fetched from the shared wake settings at the call, here and in the reset,
  // not kept from an earlier one.
  return rider_scene_ops()->strands_init(r->visuals.strands, r->select.player_index,
                                         rider_wake_settings_shared()->strand_width, position_of(r));
}
int strands_reset(Rider* r, DrawContext*, const void*) {
  return rider_scene_ops()->strands_reset(r->visuals.strands, r->select.player_index,
                                          rider_wake_settings_shared()->strand_width, position_of(r));
}
int strands_release(Rider* r) { return rider_scene_ops()->strands_release(r->visuals.strands); }
int trail_init(Rider* r, DrawContext*, const void* p) {
  return rider_scene_ops()->trail_init(r->visuals.trail, position_of(r), settings_of(p)->frame);
}
int trail_reset(Rider* r, DrawContext*, const void* p) {
  return rider_scene_ops()->trail_reset(r->visuals.trail, position_of(r), settings_of(p)->frame);
}
int trail_release(Rider* r) { return rider_scene_ops()->trail_release(r->visuals.trail); }

// The spark record seeds its flare state from the render settings' random source.
int spark_create(Rider* r, DrawContext* d, const void* p) {
  // The random source is reached through the renderer's settings, so without them the step answers
  // 22 before creating anything. The reset takes no random source and needs no such check.
  if (!d->renderer || !d->renderer->settings) return kInvalid;
  return rider_spark_create(rider_spark_of(r), settings_of(p), d, &d->renderer->settings->random);
}
int spark_reset(Rider* r, DrawContext* d, const void* p) { return rider_spark_reset(rider_spark_of(r), settings_of(p), d); }
int spark_release(Rider* r) { return rider_spark_release(rider_spark_of(r)); }

int streaks_create(Rider* r, DrawContext*, const void*) { return rider_streaks_create(rider_streaks_of(r), local_of(r)); }
int streaks_reset(Rider* r, DrawContext*, const void*) { return rider_streaks_reset(rider_streaks_of(r), local_of(r)); }
// Reports 0 whatever happens inside, so a teardown cannot stop at this step; the ribbon's release
// does the same.
int streaks_release(Rider* r) {
  rider_streaks_release(rider_streaks_of(r));
  return 0;
}
int ribbon_create(Rider* r, DrawContext*, const void*) { return rider_ribbon_create(rider_ribbon_of(r), local_of(r)); }
int ribbon_reset(Rider* r, DrawContext*, const void*) { return rider_ribbon_reset(rider_ribbon_of(r), local_of(r)); }
int ribbon_release(Rider* r) {
  rider_ribbon_release(rider_ribbon_of(r));
  return 0;
}

int emitters_create(Rider* r, DrawContext* d, const void* p) {
  return rider_emitters_create(rider_emitters_of(r), settings_of(p)->effects, d, r);
}
int emitters_reset(Rider* r, DrawContext* d, const void* p) {
  return rider_emitters_reset(rider_emitters_of(r), settings_of(p)->effects, d, r);
}
int emitters_release(Rider* r) { return rider_emitters_release(rider_emitters_of(r)); }

// Steps 5, 8, 10 and 11 hold nothing to release.
const RiderVisualOps kDefault = {{
    {strands_init, strands_release, strands_reset},
    {spark_create, spark_release, spark_reset},
    {trail_init, trail_release, trail_reset},
    {streaks_create, streaks_release, streaks_reset},
    {clear_planes, nullptr, clear_planes},
    {ribbon_create, ribbon_release, ribbon_reset},
    {anger_create, anger_release, anger_reset},
    {pulse_init, nullptr, pulse_init},
    {emitters_create, emitters_release, emitters_reset},
    {clear_glow, nullptr, clear_glow},
    {clear_sequence, nullptr, nullptr},  // kept across placements
}};
// One table serves all riders. Swapping it while a rider is built makes that rider's phase count
// steps of a different table.
const RiderVisualOps* g_ops = &kDefault;

// Drops the anger pointer without freeing it, so this may run only while nothing is built; the
// phase check in rider_visual_build ensures that.
void zero_records(RiderVisuals* v) {
  memset(v->strands, 0, sizeof v->strands);
  memset(v->sparks, 0, sizeof v->sparks);
  memset(v->trail, 0, sizeof v->trail);
  memset(v->streaks, 0, sizeof v->streaks);
  memset(v->planes, 0, sizeof v->planes);
  memset(v->air_ribbon, 0, sizeof v->air_ribbon);
  v->anger_halos = nullptr;
  memset(v->pulse, 0, sizeof v->pulse);
  memset(v->spray, 0, sizeof v->spray);
  memset(v->glow, 0, sizeof v->glow);
  memset(v->button_sequence, 0, sizeof v->button_sequence);
}

}  // namespace

// Placeholders that refuse, unlike a null entry, which the loops below count as success.
int rider_visual_build_unbuilt(Rider*, DrawContext*, const void*) { return ZARN_ENOTSUP; }
int rider_visual_release_unbuilt(Rider*) { return ZARN_ENOTSUP; }
int rider_visual_reset_unbuilt(Rider*, DrawContext*, const void*) { return ZARN_ENOTSUP; }

const RiderVisualOps* rider_visual_ops(void) { return g_ops; }
void rider_visual_ops_install(const RiderVisualOps* ops) { g_ops = ops ? ops : &kDefault; }

int rider_visual_build(Rider* rider, DrawContext* draw, const void* params) {
  if (!draw || !params || rider_check_self(rider)) return kInvalid;
  RiderVisuals& v = rider->visuals;
  // A build that failed after step 1 finished leaves a non-zero phase, so a retry gets 16 until a
  // teardown brings it to 0.
  if (v.visual_build_phase != 0) return kBusy;
  zero_records(&v);
  for (uint32_t i = 0; i < RIDER_VISUAL_STEPS; i++) {
    const RiderVisualStep& s = g_ops->steps[i];
    const int status = s.build ? s.build(rider, draw, params) : 0;
    if (status) {
      // Undo what the failing step made, so a teardown from the kept phase leaks nothing.
      if (s.release) s.release(rider);
      return status;
    }
    // Raised only after success. If step 4 fails, its own release has run and the phase stays 3,
    // so a teardown releases steps 3, 2 and 1.
    v.visual_build_phase = (uint8_t)(i + 1);
  }
  return 0;
}

int rider_visual_teardown(Rider* rider) {
  if (rider_check_self(rider)) return kInvalid;
  RiderVisuals& v = rider->visuals;
  // A larger phase would index past the end of the table.
  if (v.visual_build_phase > RIDER_VISUAL_STEPS) return kInvalid;
  while (v.visual_build_phase > 0) {
    const RiderVisualStep& s = g_ops->steps[v.visual_build_phase - 1];
    const int status = s.release ? s.release(rider) : 0;
    // The count drops only after a release succeeds, so calling again retries the same step.
    if (status) return status;
    v.visual_build_phase--;
  }
  return 0;
}

int rider_visual_reset(Rider* rider, DrawContext* draw, const void* params, RegionSubscriberList* regions,
                       RiderViewMarks* views) {
  if (!draw || !params || rider_check_self(rider)) return kInvalid;
  if (rider->visuals.visual_build_phase != RIDER_VISUAL_STEPS) return ZARN_ENOTSUP;
  for (uint32_t i = 0; i < RIDER_VISUAL_STEPS; i++) {
    const RiderVisualStep& s = g_ops->steps[i];
    const int status = s.reset ? s.reset(rider, draw, params) : 0;
    // A failure leaves the earlier records reset and the later ones untouched; the phase stays at
    // eleven, so the whole reset can be run again.
    if (status) return status;
  }
  // The region list is optional. It is handled before the player checks, so an error from those
  // comes after the records and regions have already been reset.
  if (regions) region_values_reset(regions);
  const int32_t player = rider->select.player_index;
  if (player < 0) return 0;
  if (player > 1) return kRange;
  if (!views) return ZARN_ENOTSUP;
  rider_view_marks_clear(&views[player]);
  return 0;
}

void rider_view_marks_clear(RiderViewMarks* view) {
  if (view) memset(view->marks, 0, sizeof view->marks);
}
