// The module retire: everything the gameplay load built, in reverse, one resumable state at
// a time. A refusal returns its code to the module close, which calls again next frame;
// the errors of finished steps are kept in error2.
#include <string.h>

#include "files/file_service.h"
#include "game/course/course_load.h"
#include "game/course/course_ops.h"
#include "game/course/gameplay_loader.h"
#include "game/loop/race_session.h"
#include "game/world/world_holder.h"
#include "host/common/log.h"
#include "host/common/status.h"

namespace {

// Each cap admits up to this many lines. A retire held back for many frames would otherwise log
// its refusal on each call, so what a cap turns away is counted in g_dropped instead.
enum : uint32_t { RETIRE_LINES = 8 };

LogCap g_busy_cap, g_loans_cap;
std::atomic<uint64_t> g_dropped{0};

const GameplayLoadOps* ops() { return gameplay_load_ops(); }
int check(GameplayLoader* l, GameplayCheck which) { return gameplay_load_check(ops(), l, which); }
uintptr_t word(GameplayLoader* l, GameplayWord which) { return gameplay_load_word(ops(), l, which); }

// The first nonzero value stays in each latch: 5 and then 7 for e2 leave error2 at 5. Both latches
// live in l->load, which is cleared at the end of the retire, so they have to be copied to the
// result before that.
void keep(GameplayLoader* l, int32_t e, int32_t e2) {
  if (e != 0 && l->load.error == 0) l->load.error = e;
  if (e2 != 0 && l->load.error2 == 0) l->load.error2 = e2;
}
void keep2(GameplayLoader* l, int32_t e) { keep(l, 0, e); }

// One step: the call's code (16 for a resumable call not done yet); its record's errors kept.
int step(GameplayLoader* l, GameplayCall which, bool resumable = false, uint32_t arg = 0) {
  // Cleared before the call because the error words and done are read afterwards whatever code
  // comes back.
  StepResult r;
  step_result_clear(&r);
  int rc = gameplay_load_call(ops(), l, which, arg, &r);
  keep(l, r.error, r.error2);
  if (rc != 0) return rc;
  // A call not marked resumable counts as finished on code 0 and its done word is ignored. A
  // nonzero code is returned above even when done is set, so callers that must go on in that case
  // use gameplay_load_call directly.
  return resumable && !r.done ? ZARN_EBUSY : 0;
}

// The riders of the retire order: slot 1, slot 2, handles 1, 6, 2, 7, 3, 8, 4, 9, 5, 10 and
// the replay rider, as indices of rider_holds_borrow.
const uint32_t kRiderOrder[GAMEPLAY_RETIRE_RIDERS] = {0, 1, 2, 7, 3, 8, 4, 9, 5, 10, 6, 11, 12};

int loans_refused(uint32_t owned, uint32_t borrowers) {
  if (log_cap_take(&g_loans_cap, RETIRE_LINES))
    zarn_log("PLAYER_RETIRE_LOANS owned=%u borrowers=%u", owned, borrowers);
  else
    g_dropped.fetch_add(1, std::memory_order_relaxed);
  return ZARN_EBUSY;
}

// Ends the session's hold on the players. Without a session, any outstanding rider borrow is a
// refusal. With one, the pre-race parts are finished first, then no busy field may be set and the
// loans must add up, and only then are riders retired. A refusal at any point leaves the substate
// at 1, so the whole sequence runs again.
int players_session(GameplayLoader* l) {
  GameplayContext* ctx = l->load.link.context;
  uint32_t borrowers = ctx->course_slots.rider_borrows;
  if (!word(l, GW_SESSION)) return borrowers != 0 ? loans_refused(0, borrowers) : 0;
  int rc = 0;
  if (word(l, GW_PRERACE_START) && (rc = step(l, GC_PRERACE_START_FINISH)) != 0) return rc;
  uintptr_t live = word(l, GW_PRERACE_LIVE);
  if (live != 0 && (rc = step(l, GC_PRERACE_FINISH, false, live == 2 ? 1u : 0u)) != 0) return rc;
  // The log line below reads f[0] to f[18], so the field count may not drop under 19.
  uint32_t f[GAMEPLAY_SESSION_BUSY_FIELDS] = {};
  rc = ops()->session_busy(ops()->context, l, f);
  if (rc != 0) return rc;
  bool busy = false;
  for (uint32_t v : f) busy = busy || v != 0;
  if (busy) {
    if (log_cap_take(&g_busy_cap, RETIRE_LINES)) {
      zarn_log("PLAYER_RETIRE_MANAGER_BUSY sound=%u retire=%u rebuild=%u append=%u prefix=%u pre=%u input=%u "
               "control=%u animation=%u pose=%u course=%u effects=%u post=%u wake=%u spark=%u mission=%u frame=%u "
               "physics=%u through=%u",
               f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10], f[11], f[12], f[13], f[14], f[15],
               f[16], f[17], f[18]);
    } else {
      g_dropped.fetch_add(1, std::memory_order_relaxed);
    }
    return ZARN_EBUSY;
  }
  uint32_t owned = 0;
  for (uint32_t i = 0; i < GAMEPLAY_RETIRE_RIDERS; ++i)
    owned += ops()->rider_holds_borrow(ops()->context, l, i) ? 1u : 0u;
  // The loans are compared before the first rider is touched. With three riders holding a borrow
  // and rider_borrows at 4, the line reads owned=3 borrowers=4, the answer is ZARN_EBUSY and no
  // rider is retired.
  if (owned != borrowers) return loans_refused(owned, borrowers);
  for (uint32_t i = 0; i < GAMEPLAY_RETIRE_RIDERS; ++i) {
    uint32_t rider = kRiderOrder[i];
    if (!ops()->rider_holds_borrow(ops()->context, l, rider)) continue;
    rc = gameplay_rider_retire(l, rider);
    if (rc != 0) return rc;
  }
  return 0;
}

// Runs as many substates as it can in one call. The counter moves only after a code of 0, so a
// refusal at 4 makes the next call start at 4 without repeating 0 to 3. Substate 8 returns 0
// without moving it, which ends state 1.
int players_step(GameplayLoader* l) {
  GameplayContext* ctx = l->load.link.context;
  for (;;) {
    int rc = 0;
    switch (l->retire_substate) {
      case 0:
        if (word(l, GW_PRESENTATION)) rc = step(l, GC_PRESENTATION_RETIRE_PREPARE);
        break;
      case 1:
        rc = players_session(l);
        if (rc == 0) ctx->course_slots.players_released = 1;
        break;
      case 2: rc = step(l, GC_SURFACE_SET_CLOSE); break;
      case 3: rc = step(l, GC_SKY_CLOSE); break;
      case 4: rc = step(l, GC_FOG_DESTROY); break;
      case 5:
        rc = step(l, GC_LENS_DESTROY);
        // A failed destroy holds the retire only while the lens is still present. If the lens is
        // gone anyway, the code goes to error2 and the next substate follows.
        if (rc != 0 && !word(l, GW_LENS_PRESENT)) {
          keep2(l, rc);
          rc = 0;
        }
        break;
      case 6:
        if (word(l, GW_PATH_BINDING)) return ZARN_EBUSY;
        rc = step(l, GC_PATHS_CLOSE_MARK);
        break;
      case 7: rc = step(l, GC_PLAYER_WORLD_CLOSE); break;
      case 8:
        if (word(l, GW_PRESENTATION)) rc = step(l, GC_PRESENTATION_RETIRE_PREPARE);
        if (rc == 0 && word(l, GW_MENU_SKIN)) rc = step(l, GC_MENU_SKIN_SYS_CLOSE);
        // From here players_load_step refuses to advance the load, long before state 11 runs the
        // players' own reset.
        if (rc == 0 && l->load.players.course != nullptr) l->load.players.cancelled = 1;
        if (rc == 0) return 0;
        break;
      default: return ZARN_EINVAL;
    }
    if (rc != 0) return rc;
    l->retire_substate++;
  }
}

// The sound stops leave no progress mark in the loader, so each retry of state 1 asks them again
// from the first before it reaches the activation and the players' substates.
int state1(GameplayLoader* l) {
  int rc = 0;
  if (word(l, GW_SOUND_SYSTEM)) {
    // The four stops run in order; each answers 0 once its part has stopped.
    const GameplayCall stops[4] = {GC_SOUND_STOP_REQUESTS, GC_SOUND_STOP_SPEECH, GC_SOUND_STOP_TIMERS,
                                   GC_SOUND_STOP_COURSE};
    for (GameplayCall s : stops)
      if ((rc = step(l, s)) != 0) return rc;
  }
  if (l->load.course.context != nullptr && word(l, GW_SECTION_IN_FLIGHT) && (rc = step(l, GC_SECTION_FINISH)) != 0)
    return rc;
  if (l->activation.stage != 0) {
    rc = gameplay_activation_cancel_code(l);
    // The stage decides, not the code. While it is nonzero the state is repeated, with ZARN_EBUSY
    // standing in for a code of 0; once it is 0, a code left over is only recorded.
    if (l->activation.stage != 0) return rc != 0 ? rc : ZARN_EBUSY;
    keep2(l, rc);
  }
  return players_step(l);
}

// The bits of done_flags mark the steps a retry must not run twice. The actor release is repeated
// until it answers 0, while the two destroys after it are tried once and their failure goes to
// error2.
int state2(GameplayLoader* l) {
  if (word(l, GW_CROWDS_UPDATING)) return ZARN_EBUSY;
  int rc = 0;
  if (!(l->done_flags & 1u)) {
    if (word(l, GW_CROWD_ACTORS_BOUND) && (rc = step(l, GC_CROWD2D_RELEASE_ACTORS)) != 0) return rc;
    l->done_flags |= 1u;
  }
  if (!(l->done_flags & 2u)) {
    keep2(l, step(l, GC_CROWD3D_DESTROY));
    l->done_flags |= 2u;
  }
  if (!(l->done_flags & 4u)) {
    keep2(l, step(l, GC_EFFECT_GROUPS_DESTROY));
    l->done_flags |= 4u;
  }
  if (word(l, GW_SLOT_JOB) && (rc = step(l, GC_SLOT_JOB_CLEAR, true, l->slot_cursor)) != 0) return rc;
  if (word(l, GW_PREFIX_OPEN) && (rc = step(l, GC_PREFIX_RETIRE, true, l->prefix_stage)) != 0) return rc;
  if (word(l, GW_PRESENTATION) && (rc = step(l, GC_PRESENTATION_RETIRE_STEP, true)) != 0) return rc;
  if (word(l, GW_BUCKETS) != 0) {
    rc = step(l, GC_EFFECT_BUCKETS_QUIESCE, true);
    // Only ZARN_EBUSY holds the state here. Any other failure of the quiesce is recorded and the
    // buckets are closed regardless.
    if (rc == ZARN_EBUSY) return rc;
    keep2(l, rc);
  }
  if (word(l, GW_PREFIX_OPEN)) {
    rc = step(l, GC_PREFIX_BUCKETS_CLOSE);
    // The open word is read again after a failed close: if the prefix did close, the code is
    // merely recorded and the state finishes.
    if (rc != 0 && word(l, GW_PREFIX_OPEN)) {
      if (word(l, GW_BUCKETS_MERGE_B1)) l->merge_pending = 1;
      return rc;
    }
    keep2(l, rc);
  }
  l->merge_pending = 0;
  return 0;
}

// A players load that was linked or started is undone by players_reset, which handles the session
// and the replay manager itself. Otherwise those two are closed here, the session first.
int state11(GameplayLoader* l) {
  PlayersLoad* p = &l->load.players;
  if (p->course != nullptr || p->state != 0) {
    int rc = players_reset(p);
    keep(l, p->error, p->error2);
    // players_reset answers 0 even when some of its steps failed, so its errors are taken from the
    // record and reset_done tells whether to move on.
    if (!p->reset_done) return rc != 0 ? rc : ZARN_EBUSY;
    keep2(l, rc);
    return 0;
  }
  int rc = step(l, GC_RACE_SESSION_CLOSE);
  if (rc == 0) rc = step(l, GC_REPLAY_MANAGER_CLOSE);
  return rc;
}

// A course that was begun closes through course_close. The other branch serves a load that opened
// the world but has no course context, and there the context's world slot is emptied by hand.
int state13(GameplayLoader* l) {
  GameplayContext* ctx = l->load.link.context;
  if (l->load.course.context != nullptr) {
    StepResult r;
    int rc = course_close(&l->load.course, &r);
    keep(l, r.error, r.error2);
    if (!r.done) return rc != 0 ? rc : ZARN_EBUSY;
    // The close zeroed the course: the players load's link to it is gone with it.
    if (l->load.players.course == &l->load.course) l->load.players.course = nullptr;
  } else if (l->load.world_opened && ctx->course_slots.world != nullptr) {
    int rc = step(l, GC_WORLD_CLOSE, true);
    if (rc != 0) return rc;
    ctx->course_slots.world = nullptr;
  }
  l->load.world_opened = 0;
  return 0;
}

// The release needs the reset that state 11 finished. It keeps the players record open; state 21
// closes it.
int state14(GameplayLoader* l) {
  int rc = step(l, GC_PATHS_DESTROY);
  if (rc != 0) return rc;
  if (l->load.players.context != nullptr) {
    rc = players_load_release(&l->load.players);
    if (rc != 0) return rc;
  }
  return 0;
}

int state16(GameplayLoader* l) {
  GameplayContext* ctx = l->load.link.context;
  const CourseOps* course = course_ops();
  void** cell = course->archive_cell(course->context, ctx);
  if (cell == nullptr) return 0;
  if (*cell != nullptr) {
    StepResult r;
    step_result_clear(&r);
    // Called without step() because done has to outrank the code: an unmount that finished with an
    // error still lets the cell be freed, and its code goes to error2.
    int rc = gameplay_load_call(ops(), l, GC_ARCHIVE_UNMOUNT, 0, &r);
    if (!r.done) return rc != 0 ? rc : ZARN_EBUSY;
    keep2(l, rc);
  }
  return step(l, GC_ARCHIVE_CELL_FREE);
}

int state20(GameplayLoader* l) {
  int rc = 0;
  if (word(l, GW_TEXTURES_COMMITTED) && (rc = step(l, GC_TEXTURE_SLOTS_RELEASE)) != 0) return rc;
  if (l->load.lights_loaded) {
    if ((rc = step(l, GC_LIGHTS_UNLOAD)) != 0) return rc;
    // Cleared at once, so that a refused detach below does not unload the lights a second time on
    // the retry.
    l->load.lights_loaded = 0;
  }
  if (l->load.link.context->course_slots.leaving && (rc = step(l, GC_CONTEXT_DETACH)) != 0) return rc;
  return 0;
}

int state21(GameplayLoader* l) {
  int rc = 0;
  if (word(l, GW_PRESENTATION) && (rc = step(l, GC_PRESENTATION_RETIRE_STEP, true)) != 0) return rc;
  PlayersLoad* p = &l->load.players;
  if (p->course != nullptr || p->context != nullptr) {
    rc = players_load_close(p);
    // The links tell whether the close went through. players_load_close returns the record's old
    // error2 after zeroing it, so with error2 at 5 it answers 5 with both links null, and the
    // state finishes with 5 recorded.
    if (p->course != nullptr || p->context != nullptr) return rc != 0 ? rc : ZARN_EBUSY;
    keep2(l, rc);
  }
  return 0;
}

int state22(GameplayLoader* l) {
  int rc = 0;
  if (l->parked_caches != nullptr) {
    // The parked pointer has to be the emitter set the loader names now; on a mismatch nothing is
    // destroyed.
    if (l->parked_caches != (void*)word(l, GW_EMITTER_SET)) return ZARN_EINVAL;
    if ((rc = step(l, GC_EMITTER_SET_DESTROY)) != 0) return rc;
    l->parked_caches = nullptr;
  }
  if (l->sound_return_owed) {
    StepResult r;
    step_result_clear(&r);
    rc = gameplay_load_call(ops(), l, GC_SOUND_RETURN_WORLD, 0, &r);
    if (!r.done) return rc != 0 ? rc : ZARN_EBUSY;
    l->sound_return_owed = 0;
    keep2(l, rc);
  }
  return step(l, GC_HOST_UNBIND, true);
}

// A code of 0 moves the retire to the next state, anything else keeps it here for the next call.
// The cases run from 0 to 22, so GAMEPLAY_RETIRE_DONE has to be 23: lower would skip the last
// states, higher would end in the default's ZARN_EINVAL.
int run_state(GameplayLoader* l) {
  switch (l->retire_state) {
    case 0:
      // Nothing is marked until the idle check passes. After that the closing mark makes
      // players_load_begin refuse this course.
      if (int rc = check(l, GAMEPLAY_CHECK_RETIRE_IDLE)) return rc;
      l->load.link.retiring = 1;
      if (l->load.course.context != nullptr) l->load.course.closing = 1;
      return 0;
    case 1: return state1(l);
    case 2: return state2(l);
    case 3: return step(l, GC_COURSE_SCRIPT_CLOSE);
    case 4: return step(l, GC_CROWD2D_CLOSE);
    case 5: return step(l, GC_CROWD3D_CLOSE);
    case 6: return step(l, GC_EFFECT_GROUPS_CLOSE);
    case 7: return step(l, GC_REPLAY_CONTROL_RETIRE, true);
    case 8: return step(l, GC_HANDLE_TABLE_CLOSE);
    case 9: return step(l, GC_COURSE_CAMERAS_CLOSE);
    case 10: return step(l, word(l, GW_MENU_SKIN) ? GC_MENU_SKIN_CLOSE : GC_VIEW_SET_CLOSE);
    case 11: return state11(l);
    case 12: return step(l, GC_STREAM_BLIT_DESTROY);
    case 13: return state13(l);
    case 14: return state14(l);
    case 15: return step(l, GC_ACTOR_LIST_CLOSE);
    case 16: return state16(l);
    case 17: return step(l, GC_LOADING_TEXT_CLOSE);
    case 18: return step(l, GC_DEBUG_FONT_CLOSE);
    case 19: {
      int rc = step(l, GC_PLAYER_WORLD_FREE);
      return rc != 0 ? rc : step(l, GC_MENU_SKIN_DESTROY);
    }
    case 20: return state20(l);
    case 21: return state21(l);
    case 22: return state22(l);
    default: return ZARN_EINVAL;
  }
}

void finish(GameplayLoader* l, StepResult* result) {
  result->done = 1;
  result->error = l->load.error;
  result->error2 = l->load.error2;
}

}  // namespace

uint64_t gameplay_retire_suppressed_pending(void) { return g_dropped.load(std::memory_order_relaxed); }

void gameplay_retire_logs_reset(void) {
  g_busy_cap.used.store(0, std::memory_order_relaxed);
  g_loans_cap.used.store(0, std::memory_order_relaxed);
  g_dropped.store(0, std::memory_order_relaxed);
  course_close_logs_reset();
}

// Done outranks the code: a finished rider answers 0 and only the errors in its record are kept.
int gameplay_rider_retire(GameplayLoader* l, uint32_t rider) {
  if (l == nullptr || rider >= GAMEPLAY_RETIRE_RIDERS) return ZARN_EINVAL;
  StepResult r;
  step_result_clear(&r);
  int rc = ops()->rider_retire(ops()->context, l, rider, &r);
  keep(l, r.error, r.error2);
  if (r.done) return 0;
  return rc != 0 ? rc : ZARN_EBUSY;
}

int gameplay_module_retire(GameplayLoader* l, StepResult* result) {
  if (result == nullptr || l == nullptr) return ZARN_EINVAL;
  step_result_clear(result);
  GameplayContext* ctx = l->load.link.context;
  // A loader with no context has nothing to undo, and a finished one is not run again; both report
  // done at once.
  if (ctx == nullptr || l->retire_state >= GAMEPLAY_RETIRE_DONE) {
    finish(l, result);
    return 0;
  }
  int rc = check(l, GAMEPLAY_CHECK_RETIRE_CALL);
  if (rc != 0) return rc;
  if (l->load.link.job != nullptr && check(l, GAMEPLAY_CHECK_JOB_RUNNING) != 0) return ZARN_EBUSY;
  // When the prefix close was refused over a merge, the merge check is passed over on the next
  // call, as it could otherwise turn the call away before state 2 gets to retry that close.
  if (!(l->retire_state == 2 && l->merge_pending && word(l, GW_BUCKETS_MERGE_B1)) &&
      check(l, GAMEPLAY_CHECK_RETIRE_MERGE) != 0)
    return ZARN_EBUSY;
  if (ctx->course_slots.loader != &l->load.link) return ZARN_EINVAL;
  uintptr_t frame = word(l, GW_PLAYER_FRAME);
  if (frame == 2) return ZARN_EBUSY;
  if (frame == 1 && (rc = step(l, GC_PLAYER_FRAME_RELEASE, true)) != 0) return rc;
  // The players record is zeroed in state 21, so its errors are brought into the loader's latches
  // beforehand.
  keep(l, l->load.players.error, l->load.players.error2);
  result->error = l->load.error;
  result->error2 = l->load.error2;
  while (l->retire_state < GAMEPLAY_RETIRE_DONE) {
    rc = run_state(l);
    result->error = l->load.error;
    result->error2 = l->load.error2;
    if (rc != 0) return rc;
    l->retire_state++;
  }
  // Read and cleared in one exchange, so a line counted at the same moment is not lost.
  uint64_t dropped = g_dropped.exchange(0, std::memory_order_relaxed);
  if (dropped != 0) zarn_log("PLAYER_RETIRE_SUPPRESSED count=%llu", (unsigned long long)dropped);
  // The result is filled while l->load still holds the latches; error2 is copied below for the
  // same reason, as it is the return value.
  finish(l, result);
  ctx->course_slots.loader = nullptr;
  int32_t e2 = l->load.error2;
  // The course-load part goes; the players load and what follows stay for the module close.
  l->load = CourseLoader{};
  l->parked_caches = nullptr;
  l->sound_return_owed = 0;
  return e2;
}
