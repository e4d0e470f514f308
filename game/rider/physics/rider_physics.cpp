// The mode table of the two physics stages.
#include "game/rider/physics/rider_physics.h"

#include <atomic>

#include "game/rider/control/rider_control.h"
#include "game/rider/record/rider_record.h"
#include "game/rider/record/rider_utils.h"
#include "host/common/log.h"
#include "host/common/status.h"

namespace {

// Answers for every stage body until a real table is installed, so a missing body shows up as an
// error status, not as a call through null.
int unbuilt_body(void*, Rider*, const RiderPhysicsContext*) { return ZARN_ENOTSUP; }

// Filled by position: the context first, then nine bodies in the order of RiderModeBodies. A body
// added to the struct needs an entry here too, or its slot becomes null.
const RiderModeBodies kUnbuilt = {
    nullptr,      unbuilt_body, unbuilt_body, unbuilt_body, unbuilt_body, unbuilt_body,
    unbuilt_body, unbuilt_body, unbuilt_body, unbuilt_body,
};
// Never null, because the install function swaps null for kUnbuilt. The pointer is kept without a
// copy, so an installed table must outlive its use.
const RiderModeBodies* g_bodies = &kUnbuilt;

LogCap g_second_cap;
std::atomic<uint64_t> g_second_dropped{0};

RiderBody* body_of(const Rider* rider) {
  const RiderControl* c = static_cast<const RiderControl*>(rider->attached.control);
  return c != nullptr ? c->body : nullptr;
}

// Held: no motion, only the orientation brought back to unit length with its matrix.
int held_first(Rider* rider, const RiderPhysicsContext* ctx) {
  if (ctx->control == nullptr || ctx->control->settings == nullptr) return ZARN_ENODATA;
  RiderBody* body = body_of(rider);
  if (body == nullptr) return ZARN_ENODATA;
  const RiderBodyConstants* k = ctx->control->settings;
  return rider_update_transform(body, k->rsqrt_three, k->rsqrt_half);
}

// Handplant: the collision bounds follow the planted rider, with no extra volume. A rider
// without its body keeps its bounds; the stage answers 0 either way.
void handplant_bounds_refresh(Rider* rider) {
  const RiderBody* body = body_of(rider);
  if (body == nullptr) return;
  rider_frame_vectors_compute(&rider->position.bounds, &rider->frame.sphere, &body->world_matrix[0],
                              &body->world_matrix[4], &body->world_matrix[8], nullptr);
}

}  // namespace

const RiderModeBodies* rider_mode_bodies_unbuilt(void) { return &kUnbuilt; }
const RiderModeBodies* rider_mode_bodies_install(const RiderModeBodies* bodies) {
  const RiderModeBodies* old = g_bodies;
  // Callers can pass the returned table back in later to restore it.
  g_bodies = bodies != nullptr ? bodies : &kUnbuilt;
  return old;
}
const RiderModeBodies* rider_mode_bodies(void) { return g_bodies; }

// Covers the same four modes that pick a body in rider_physics_second; a mode added there needs a
// word here, since the failure line prints it with %s.
const char* rider_physics_owner_word(int32_t mode) {
  switch (mode) {
    case RIDER_MODE_GROUND: return "ground";
    case RIDER_MODE_AIR: return "air";
    case RIDER_MODE_BOARD: return "board";
    case RIDER_MODE_MODE4: return "mode4";
    default: return nullptr;
  }
}

int rider_physics_first(Rider* rider, const RiderPhysicsContext* ctx) {
  if (rider == nullptr || ctx == nullptr || ctx->step == nullptr) return ZARN_EINVAL;
  // Read once, so the body and the context passed to it come from the same table.
  const RiderModeBodies* t = g_bodies;
  switch (rider->mode.mode) {
    case RIDER_MODE_GROUND: return t->ground_first(t->context, rider, ctx);
    case RIDER_MODE_AIR: return t->air_first(t->context, rider, ctx);
    case RIDER_MODE_BOARD: return t->board_first(t->context, rider, ctx);
    // Needs no table entry, so held riders work even while kUnbuilt is in place.
    case RIDER_MODE_POSED: return held_first(rider, ctx);
    case RIDER_MODE_MODE4: return t->rail_first(t->context, rider, ctx);
    case RIDER_MODE_HANDPLANT: return t->handplant_first(t->context, rider, ctx);
    default: return ZARN_OK;
  }
}

int rider_physics_second(Rider* rider, const RiderPhysicsContext* ctx) {
  if (rider == nullptr || ctx == nullptr || ctx->step == nullptr) return ZARN_EINVAL;
  const RiderModeBodies* t = g_bodies;
  // Mode and submode are saved before the body runs, because it may change them.
  const int32_t mode = rider->mode.mode;
  const int32_t submode = rider->mode.submode;
  RiderModeBody body = nullptr;
  switch (mode) {
    case RIDER_MODE_GROUND: body = t->ground_second; break;
    case RIDER_MODE_AIR: body = t->air_second; break;
    case RIDER_MODE_BOARD: body = t->board_second; break;
    case RIDER_MODE_MODE4: body = t->rail_second; break;
    // Returns before the shared call, as this mode has no stage 2 slot in the table.
    case RIDER_MODE_HANDPLANT: handplant_bounds_refresh(rider); return ZARN_OK;
    default: return ZARN_OK;
  }
  const int rc = body(t->context, rider, ctx);
  if (rc == 0) return ZARN_OK;
  // A rider stuck in a failing body fails every step: the line is capped, the rest counted.
  if (log_cap_take(&g_second_cap, ZARN_LOG_CAP_MOST)) {
    // Each pair shows the value before and after the body: mode=4/0 means it started in mode 4 and
    // failed after switching to mode 0.
    zarn_log("PLAYER_PHYSICS_SECOND_FAILURE owner=%s error=%d selection=%d mode=%d/%d submode=%d/%d\n",
             rider_physics_owner_word(mode), rc, rider->select.selection, mode, rider->mode.mode, submode,
             rider->mode.submode);
  } else {
    g_second_dropped.fetch_add(1, std::memory_order_relaxed);
  }
  return rc;
}

uint64_t rider_physics_second_suppressed(void) { return g_second_dropped.load(std::memory_order_relaxed); }

void rider_physics_second_suppressed_report(void) {
  // Reading and zeroing happen in one atomic step, so a line dropped meanwhile is counted either
  // in this report or in the next.
  const uint64_t count = g_second_dropped.exchange(0, std::memory_order_relaxed);
  if (count != 0) zarn_log("PLAYER_PHYSICS_SECOND_FAILURE_SUPPRESSED count=%llu\n", (unsigned long long)count);
}
