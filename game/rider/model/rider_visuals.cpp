#include "game/rider/model/rider_visuals.h"

#include <stdlib.h>
#include <string.h>

#include "gfx/world/region_grid.h"
#include "host/common/status.h"

namespace {

constexpr int kInvalid = 22, kBusy = 16, kRange = 34;

// The pulse: a cleared word, then its twelve values.
const float kPulse[12] = {0.5f, 1.0f, 0.0f, 0.0f, 0.7f, 1.0f, 0.7f, 0.7f, 0.5f, 1.0f, 0.0f, 0.0f};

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
int pulse_init(Rider* r, DrawContext*, const void*) {
  memset(r->visuals.pulse, 0, 4);
  memcpy(r->visuals.pulse + 4, kPulse, sizeof kPulse);
  return 0;
}
// The anger block: two 44-byte halves on the heap, zeroed at creation and reset.
int anger_create(Rider* r, DrawContext*, const void*) {
  if (r->visuals.anger_halos) return kInvalid;
  r->visuals.anger_halos = calloc(1, 88);
  return r->visuals.anger_halos ? 0 : ZARN_ENOMEM;
}
int anger_reset(Rider* r, DrawContext*, const void*) {
  if (!r->visuals.anger_halos) return kInvalid;
  memset(r->visuals.anger_halos, 0, 88);
  return 0;
}
int anger_release(Rider* r) {
  free(r->visuals.anger_halos);
  r->visuals.anger_halos = nullptr;
  return 0;
}

constexpr RiderVisualStep kUnbuilt = {rider_visual_build_unbuilt, rider_visual_release_unbuilt,
                                      rider_visual_reset_unbuilt};

// Steps 5, 8, 10 and 11 hold nothing to release.
const RiderVisualOps kDefault = {{
    kUnbuilt,                           // 1 strands
    kUnbuilt,                           // 2 sparks
    kUnbuilt,                           // 3 board trail
    kUnbuilt,                           // 4 boost streaks
    {clear_planes, nullptr, clear_planes},
    kUnbuilt,                           // 6 air ribbon
    {anger_create, anger_release, anger_reset},
    {pulse_init, nullptr, pulse_init},
    kUnbuilt,                           // 9 snow emitters
    {clear_glow, nullptr, clear_glow},
    {clear_sequence, nullptr, nullptr},  // kept across placements
}};
const RiderVisualOps* g_ops = &kDefault;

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

int rider_visual_build_unbuilt(Rider*, DrawContext*, const void*) { return ZARN_ENOTSUP; }
int rider_visual_release_unbuilt(Rider*) { return ZARN_ENOTSUP; }
int rider_visual_reset_unbuilt(Rider*, DrawContext*, const void*) { return ZARN_ENOTSUP; }

const RiderVisualOps* rider_visual_ops(void) { return g_ops; }
void rider_visual_ops_install(const RiderVisualOps* ops) { g_ops = ops ? ops : &kDefault; }

int rider_visual_build(Rider* rider, DrawContext* draw, const void* params) {
  if (!draw || !params || rider_check_self(rider)) return kInvalid;
  RiderVisuals& v = rider->visuals;
  if (v.visual_build_phase != 0) return kBusy;
  zero_records(&v);
  for (uint32_t i = 0; i < RIDER_VISUAL_STEPS; i++) {
    const RiderVisualStep& s = g_ops->steps[i];
    const int status = s.build ? s.build(rider, draw, params) : 0;
    if (status) return status;
    v.visual_build_phase = (uint8_t)(i + 1);
  }
  return 0;
}

int rider_visual_teardown(Rider* rider) {
  if (rider_check_self(rider)) return kInvalid;
  RiderVisuals& v = rider->visuals;
  if (v.visual_build_phase > RIDER_VISUAL_STEPS) return kInvalid;
  while (v.visual_build_phase > 0) {
    const RiderVisualStep& s = g_ops->steps[v.visual_build_phase - 1];
    const int status = s.release ? s.release(rider) : 0;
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
    if (status) return status;
  }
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
