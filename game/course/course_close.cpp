// The course close: the course and the course-side records of its context in a fixed order
// of logged stages. A stage that cannot finish yet returns its code; the next call starts
// from the top and passes the finished stages at once, since every close answers 0 once
// its record is gone.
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

// Takes a course apart stage by stage, with rc as the gate: the first stage to return a code skips
// all later ones, and the caller repeats the call. Plain stages send one call through the gameplay
// load ops, while the world, cache, archive and sound stages have their own functions because they
// decide from what is left over. cache_stage may park the emitter caches on the loader, and
// sound_stage acts on that, so their order matters. Errors gather on the course across calls until
// the last one wipes the record. Failure lines are capped per stage, with the surplus counted in
// g_dropped.
enum CloseStage : uint32_t {
  CS_SURFACES = 0,
  CS_SKY,
  CS_FOG,
  CS_LENS,
  CS_PLAYER_WORLD,
  CS_EFFECTS,
  CS_TRIGGERS,
  CS_CANCEL_COURSE,
  CS_WORLD,
  CS_AI_DETACH,
  CS_AI_CLOSE,
  CS_PROPERTY_CACHES,
  CS_ARCHIVE,
  CS_SOUND_WORLD,
  CS_COUNT,
};

// Indexed by CloseStage, so a new stage must go into the same position in both lists.
const char* const kStageWords[CS_COUNT] = {
    "surfaces", "sky",     "fog",      "lens",    "player_world",    "effects", "triggers",
    "cancel_course", "world", "ai_detach", "ai_close", "property_caches", "archive", "sound_world",
};

// The line limits per stage: 8 for the property caches, whose line is longer, and 32 for each
// other stage. A close that is retried over and over would otherwise flood the log.
enum : uint32_t { CLOSE_LINES = 32, CACHE_LINES = 8 };

// Shared by all courses, so a stage that used up its lines on one course stays quiet for the next
// until course_close_logs_reset.
LogCap g_caps[CS_COUNT];
std::atomic<uint64_t> g_dropped{0};

const GameplayLoadOps* ops() { return gameplay_load_ops(); }
int call(GameplayLoader* l, GameplayCall which, StepResult* out) {
  // Cleared before each call, so done and the error fields can't carry over from an earlier one.
  step_result_clear(out);
  return gameplay_load_call(ops(), l, which, 0, out);
}
uintptr_t word(GameplayLoader* l, GameplayWord which) { return gameplay_load_word(ops(), l, which); }

// The first error wins, separately in each field: with error at 5, a later 16 is dropped, but a
// first error2 is still taken.
void keep(Course* c, int32_t e, int32_t e2) {
  if (e != 0 && c->error == 0) c->error = e;
  if (e2 != 0 && c->error2 == 0) c->error2 = e2;
}
// For failures that the close passes over because the record is gone anyway. They show up only in
// error2, which the finished close returns.
void keep2(Course* c, int32_t e) {
  if (e != 0 && c->error2 == 0) c->error2 = e;
}

// Returns rc unchanged, so a stage can log and return in one statement. The loader may be null for
// every stage but the property caches, since only that branch reads words from it.
int fail(Course* c, GameplayLoader* l, CloseStage stage, int rc) {
  bool cache = stage == CS_PROPERTY_CACHES;
  if (!log_cap_take(&g_caps[stage], cache ? CACHE_LINES : CLOSE_LINES)) {
    g_dropped.fetch_add(1, std::memory_order_relaxed);
    return rc;
  }
  int world = c->context != nullptr && c->context->course_slots.world != nullptr ? 1 : 0;
  if (cache) {
    // The record and borrow counts are read only while an emitter set exists; without one the line
    // shows zeros.
    size_t records = word(l, GW_EMITTER_SET) ? (size_t)word(l, GW_EMITTER_RECORDS) : 0;
    size_t borrows = word(l, GW_EMITTER_SET) ? (size_t)word(l, GW_EMITTER_AUDIO_BORROWS) : 0;
    zarn_log("CC370_CLOSE_FAILURE stage=%s error=%d world=%d sound_borrowed=%u records=%zu audio_borrows=%zu",
             kStageWords[stage], rc, world, c->sound_borrowed, records, borrows);
  } else {
    zarn_log("CC370_CLOSE_FAILURE stage=%s error=%d world=%d sound_borrowed=%u", kStageWords[stage], rc, world,
             c->sound_borrowed);
  }
  return rc;
}

// One plain stage: its close, logged on a failure.
int plain(Course* c, GameplayLoader* l, CloseStage stage, GameplayCall which) {
  StepResult r;
  int rc = call(l, which, &r);
  // Kept even when rc is 0, so errors reported by a close that succeeded are not lost.
  keep(c, r.error, r.error2);
  return rc != 0 ? fail(c, l, stage, rc) : 0;
}

int world_stage(Course* c, GameplayLoader* l) {
  GameplayContext* ctx = c->context;
  WorldHolder* holder = ctx->course_slots.world;
  // An empty slot means an earlier call already closed the world.
  if (holder == nullptr) return 0;
  if (holder->course != c) return ZARN_EINVAL;
  // Cut before the close and put back below if the close isn't done. Without that, the next call
  // would find a foreign holder at the test above and answer ZARN_EINVAL for good.
  holder->course = nullptr;
  StepResult r;
  int rc = call(l, GC_WORLD_CLOSE, &r);
  keep(c, r.error, r.error2);
  int code = world_close_report_code(rc, &r);
  if (code != 0) fail(c, l, CS_WORLD, code);
  // done decides, not rc. A close that returns 0 without done becomes ZARN_EBUSY and is retried;
  // one that fails with done set still clears the slot and lets the later stages run.
  if (!r.done) {
    holder->course = c;
    return rc != 0 ? rc : ZARN_EBUSY;
  }
  ctx->course_slots.world = nullptr;
  return 0;
}

int cache_stage(Course* c, GameplayLoader* l) {
  void* set = (void*)word(l, GW_EMITTER_SET);
  if (l != nullptr) {
    if (l->parked_caches != nullptr && l->parked_caches != set) return ZARN_EINVAL;
    // The caches of the loader's own course were parked by an earlier call, so the stage is
    // finished and the set isn't destroyed here.
    if (&l->load.course == c && l->parked_caches != nullptr) return 0;
  }
  StepResult r;
  int rc = call(l, GC_EMITTER_SET_DESTROY, &r);
  if (rc == 0) return 0;
  // The set is busy only through audio borrows: no records remain, nothing is parked yet, and the
  // course still holds the sound. Only then may the emitters be handed over and the set parked on
  // the loader, instead of failing the close.
  if (rc == ZARN_EBUSY && set != nullptr && word(l, GW_EMITTER_RECORDS) == 0 && l != nullptr &&
      l->parked_caches == nullptr && !l->sound_return_owed && c->sound_borrowed && word(l, GW_LEAF_TAKES) &&
      word(l, GW_EMITTER_AUDIO_BORROWS) != 0) {
    rc = call(l, GC_LEAF_TAKE_EMITTERS, &r);
    if (rc != 0) return rc;
    if (!r.done) return ZARN_EBUSY;
    l->parked_caches = set;
    return 0;
  }
  return fail(c, l, CS_PROPERTY_CACHES, rc);
}

int archive_stage(Course* c) {
  // Only an archive in the course's own cell is unmounted here. One in a cell passed in from
  // outside stays mounted for whoever owns that cell.
  bool own_cell = c->archive_cell == &c->own_archive_cell;
  if (!own_cell || c->archive_cell == nullptr || *c->archive_cell == nullptr) return 0;
  FileJob job{};
  job.kind = FILE_JOB_UNMOUNT;
  job.priority = COURSE_MOUNT_PRIORITY;
  job.target = *c->archive_cell;
  int rc = course_archive_job(c, &job);
  if (rc == 0) return 0;
  // A cell that is still filled means the archive is still mounted, so the code goes back and the
  // stage is retried. An emptied cell means it is gone despite the error, which is then only
  // logged and kept.
  if (*c->archive_cell != nullptr) return fail(c, nullptr, CS_ARCHIVE, rc);
  fail(c, nullptr, CS_ARCHIVE, rc);
  keep2(c, rc);
  return 0;
}

int sound_stage(Course* c, GameplayLoader* l) {
  // Parked caches still have audio borrows, so the sound can't go back yet. The debt moves from
  // the course to the loader, which takes on only one at a time and only for the same sound.
  if (l != nullptr && c->sound_borrowed && l->parked_caches != nullptr) {
    if (l->sound_return_owed || l->load.sound != c->sound) return ZARN_EBUSY;
    l->sound_return_owed = 1;
    c->sound_borrowed = 0;
    return 0;
  }
  if (!c->sound_borrowed) return 0;
  StepResult r;
  int rc = call(l, GC_SOUND_RETURN_WORLD, &r);
  if (rc != 0) {
    fail(c, l, CS_SOUND_WORLD, rc);
    // A failure with done set counts as returned: the borrow is cleared, so a retry won't return
    // the sound twice, and the error goes to error2.
    if (!r.done) return rc;
    c->sound_borrowed = 0;
    keep2(c, rc);
    return 0;
  }
  if (r.done) c->sound_borrowed = 0;
  return 0;
}

}  // namespace

uint64_t course_close_suppressed_pending(void) { return g_dropped.load(std::memory_order_relaxed); }

// Also forgets the dropped count without logging it.
void course_close_logs_reset(void) {
  for (LogCap& cap : g_caps) cap.used.store(0, std::memory_order_relaxed);
  g_dropped.store(0, std::memory_order_relaxed);
}

int course_close(Course* c, StepResult* result) {
  if (result == nullptr || c == nullptr) return ZARN_EINVAL;
  step_result_clear(result);
  // A finished close has zeroed the record, so closing it again lands here and answers done.
  if (c->context == nullptr) {
    result->done = 1;
    return 0;
  }
  // Players that still belong to this course must be reset before any stage runs.
  if (c->players != nullptr && c->players->course == c && !c->players->reset_done) return ZARN_EBUSY;
  // Must be set before the stages: player_world_busy refuses to close the player world while the
  // course has a context and isn't closing.
  c->closing = 1;
  GameplayContext* ctx = c->context;
  // The slot holds the address of the loader's link, so the cast relies on that link standing at
  // the very start of GameplayLoader.
  GameplayLoader* l = reinterpret_cast<GameplayLoader*>(ctx->course_slots.loader);
  result->error = c->error;
  result->error2 = c->error2;
  int rc = plain(c, l, CS_SURFACES, GC_SURFACE_SET_CLOSE);
  if (rc == 0) rc = plain(c, l, CS_SKY, GC_SKY_CLOSE);
  if (rc == 0) rc = plain(c, l, CS_FOG, GC_FOG_DESTROY);
  if (rc == 0) {
    StepResult r;
    rc = call(l, GC_LENS_DESTROY, &r);
    if (rc != 0) {
      fail(c, l, CS_LENS, rc);
      // The lens may report an error and still be gone. Then the code is only kept and the close
      // goes on; a lens still present stops it here.
      if (!word(l, GW_LENS_PRESENT)) {
        keep2(c, rc);
        rc = 0;
      }
    }
  }
  if (rc == 0) rc = plain(c, l, CS_PLAYER_WORLD, GC_PLAYER_WORLD_CLOSE);
  if (rc == 0) rc = plain(c, l, CS_EFFECTS, GC_COURSE_SETTING_CLOSE);
  if (rc == 0 && word(l, GW_CAMERAS_BOUND)) rc = plain(c, l, CS_TRIGGERS, GC_CAMERA_TRIGGERS_CLOSE);
  if (rc == 0) rc = plain(c, l, CS_CANCEL_COURSE, GC_STREAMING_CANCEL);
  if (rc == 0) rc = world_stage(c, l);
  // The flag is cleared with the decrement, so a retry after a later stage fails doesn't count the
  // course down twice. A counter already at 0 is refused, as it would wrap to 4294967295.
  if (rc == 0 && c->host_counted) {
    const CourseOps* course = course_ops();
    uint32_t* count = course->host_course_counter(course->context, c->script_host);
    if (count == nullptr || *count == 0) return ZARN_EINVAL;
    --*count;
    c->host_counted = 0;
  }
  if (rc == 0 && word(l, GW_PATHS_SESSION)) rc = plain(c, l, CS_AI_DETACH, GC_PATHS_DETACH_SESSION);
  if (rc == 0) rc = plain(c, l, CS_AI_CLOSE, GC_PATHS_DESTROY);
  if (rc == 0) rc = cache_stage(c, l);
  if (rc == 0) rc = archive_stage(c);
  if (rc == 0) rc = sound_stage(c, l);
  if (rc != 0) {
    result->error = c->error;
    result->error2 = c->error2;
    return rc;
  }
  // Read and zeroed in one atomic step, so a drop counted meanwhile on another thread is neither
  // lost nor reported twice.
  uint64_t dropped = g_dropped.exchange(0, std::memory_order_relaxed);
  if (dropped != 0) zarn_log("CC370_CLOSE_SUPPRESSED count=%llu", (unsigned long long)dropped);
  result->done = 1;
  result->error = c->error;
  result->error2 = c->error2;
  // Copied out because the memset wipes it. The caller must look at done: a nonzero return with
  // done set means the course is closed but a failure was passed over on the way.
  int32_t e2 = c->error2;
  memset(c, 0, sizeof(*c));
  return e2;
}
