/*
 * Opens one or two camera views as a set that holds a borrow on the world holder, and closes them
 * once nothing reported by the ops table still uses them. The set is attached to its owner before
 * any view is made, so a failed open leaves a partial set that the close can take apart. Closing
 * can be repeated after a refusal or failure and carries on with the views that remain. Refusals
 * go to a capped log, with dropped records counted for a later summary line.
 */
#include "game/world/gameplay_views.h"

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>

#include <atomic>

#include "game/world/world_holder.h"
#include "host/common/log.h"
#include "host/common/status.h"

namespace {

int un_close_words(void*, GameplayViews*, GameplayViewCloseWords*) { return ZARN_ENOTSUP; }
int un_open_words(void*, GameplayViews*, const void*, GameplayViewOpenWords*) { return ZARN_ENOTSUP; }
int un_view_open(void*, GameplayViews*, uint32_t, float, void**, void**) { return ZARN_ENOTSUP; }
int un_view_close(void*, void*, uint32_t) { return ZARN_ENOTSUP; }
void un_view_free(void*, void*) {}
int un_layout(void*, GameplayViews*) { return ZARN_ENOTSUP; }
// Stands in when no ops are given: open and close both stop at their first words query with
// ZARN_ENOTSUP, before touching a set.
const GameplayViewOps kUnbuilt = {nullptr, un_close_words, un_open_words, un_view_open,
                                  un_view_close, un_view_free, un_layout};

const GameplayViewOps* ops_of(const GameplayViews* v) { return v->ops ? v->ops : &kUnbuilt; }

// Every view-close record shares one cap of 16; the dropped ones are counted and printed
// as one line when a close completes.
LogCap g_close_cap;
std::atomic<uint64_t> g_close_dropped{0};

}  // namespace

void gameplay_view_close_record(const char* where, int error) {
  // Relaxed order is enough for the counter, since no other data is published through it.
  if (log_cap_take(&g_close_cap, ZARN_LOG_CAP_FEW))
    zarn_log("HUD47_VIEWS_CLOSE where=%s error=%d\n", where, error);
  else
    g_close_dropped.fetch_add(1, std::memory_order_relaxed);
}

namespace {

void close_suppressed_report(void) {
  // Reads and zeroes in one atomic step, so a record dropped meanwhile is counted for the next
  // line and not lost.
  const uint64_t n = g_close_dropped.exchange(0, std::memory_order_relaxed);
  if (n) zarn_log("HUD47_VIEWS_CLOSE_SUPPRESSED count=%llu\n", (unsigned long long)n);
}

// Pairs a log name with a pointer to the member it reports, so adding a refusal takes one table
// row and its position sets its priority.
struct Refusal {
  const char* where;
  uint32_t GameplayViewCloseWords::*word;
  bool player;  // counted only with a race session
};
// In the order the close asks.
const Refusal kBeforeActive[] = {
    {"pause_transition", &GameplayViewCloseWords::pause_transition, false},
    {"module_snapshot", &GameplayViewCloseWords::module_snapshot, false},
    {"simulation_frame", &GameplayViewCloseWords::simulation_frame, false},
    {"stream_frame", &GameplayViewCloseWords::stream_frame, false},
    {"ui_frame", &GameplayViewCloseWords::ui_frame, false},
    {"message_sound", &GameplayViewCloseWords::message_sound, false},
    {"player_sound_start_borrowers", &GameplayViewCloseWords::sound_start_borrowers, true},
    {"player_mission_construct", &GameplayViewCloseWords::mission_construct, true},
    {"player_frame", &GameplayViewCloseWords::player_frame, true},
    {"player_state3_physics", &GameplayViewCloseWords::player_physics, true},
    {"player_state3_through_physics", &GameplayViewCloseWords::player_past_physics, true},
};
const Refusal kAfterActive[] = {
    {"state_two", &GameplayViewCloseWords::state_two, false},
    {"state_three", &GameplayViewCloseWords::state_three, false},
    {"state_three_update", &GameplayViewCloseWords::state_three_update, false},
    {"state_four", &GameplayViewCloseWords::state_four, false},
    {"course_transition", &GameplayViewCloseWords::course_transition, false},
    {"course_entry", &GameplayViewCloseWords::course_entry, false},
    {"course_phase_script", &GameplayViewCloseWords::course_phase_script, false},
};

const char* refusal_of(const GameplayViewCloseWords& w, const Refusal* table, size_t n) {
  for (size_t i = 0; i < n; i++) {
    // With session_present 0, a player_frame of 1 is skipped and cannot hold up the close.
    if (table[i].player && !w.session_present) continue;
    if (w.*(table[i].word)) return table[i].where;
  }
  return nullptr;
}

void set_free(GameplayViews* v, GameplayViewSet* set) {
  // Gives back the borrow taken in open. The set is gone after this call, so callers must not read
  // it again.
  if (set->holder) world_holder_return(set->holder, WORLD_BORROW_VIEW);
  if (v->set == set) v->set = nullptr;
  v->view_count = 0;
  free(set);
}

}  // namespace

const GameplayViewOps* gameplay_view_ops_unbuilt(void) { return &kUnbuilt; }

int gameplay_view_set_open(GameplayViews* v, const void* camera_source, const void* camera_data, uint32_t count) {
  if (!v || !camera_source || !camera_data || count < 1 || count > GAMEPLAY_VIEWS_MAX) return ZARN_EINVAL;
  const GameplayViewOps* ops = ops_of(v);
  GameplayViewOpenWords w{};
  int rc = ops->open_words(ops->context, v, camera_data, &w);
  if (rc != ZARN_OK) return rc;
  if (!w.session_present) return ZARN_EINVAL;
  // A set left by a failed open also counts, so it must be closed before another open.
  if (v->set || w.session_busy) return ZARN_EBUSY;
  WorldHolder* h = v->holder;
  if (!h || !h->open || h->closing || !w.renderer_ready || !w.camera_ready || w.riders < count) return ZARN_ENODATA;
  if (h->view == UINT32_MAX) return ZARN_EOVERFLOW;
  // Allocated before the borrow, so running out of memory leaves no borrow to return; a refused
  // borrow just frees the set.
  GameplayViewSet* set = (GameplayViewSet*)calloc(1, sizeof *set);
  if (!set) return ZARN_ENOMEM;
  rc = world_holder_borrow(h, WORLD_BORROW_VIEW);
  if (rc != ZARN_OK) {
    free(set);
    return rc;
  }
  set->owner = v;
  set->holder = h;
  v->set = set;
  // Two views get the shorter far plane, 20000 against 30000 for one.
  const float far_plane = (float)(count == 1 ? GAMEPLAY_VIEW_FAR_ONE : GAMEPLAY_VIEW_FAR_TWO);
  for (uint32_t i = 0; i < count; i++) {
    void* view = nullptr;
    void* record = nullptr;
    rc = ops->view_open(ops->context, v, i, far_plane, &view, &record);
    if (rc != ZARN_OK) {
      // The set stays for its close, which frees what was made.
      if (set->result == 0) set->result = rc;
      return rc;
    }
    set->views[i] = v->views[i] = view;
    set->records[i] = v->records[i] = record;
    // Counts views actually made: if view 1 fails, count stays 1 and the close finds just
    // views[0].
    set->count = i + 1;
  }
  rc = ops->layout(ops->context, v);
  if (rc != ZARN_OK) {
    if (set->result == 0) set->result = rc;
    return rc;
  }
  // Written last, so a failure in a view or the layout does not announce the partial set as ready.
  v->view_count = count;
  return ZARN_OK;
}

int gameplay_view_set_close(GameplayViews* v) {
  if (!v) return ZARN_EINVAL;
  const GameplayViewOps* ops = ops_of(v);
  GameplayViewCloseWords w{};
  int rc = ops->close_words(ops->context, v, &w);
  if (rc != ZARN_OK) return rc;
  // Asked before the active test, so an inactive context with a frame still running gets
  // ZARN_EBUSY and a record, not ZARN_EINVAL.
  if (const char* where = refusal_of(w, kBeforeActive, sizeof kBeforeActive / sizeof kBeforeActive[0])) {
    gameplay_view_close_record(where, ZARN_EBUSY);
    return ZARN_EBUSY;
  }
  if (!w.active) return ZARN_EINVAL;
  const char* where = refusal_of(w, kAfterActive, sizeof kAfterActive / sizeof kAfterActive[0]);
  // Stages 0 to 4 hold the views; from stage 5 the presentation lets them go.
  if (!where && w.presentation_present && w.presentation_stage <= 4) where = "post_menu";
  if (!where && w.skin_present && !w.skin_closing && !w.skin_closed) where = "menu";
  if (where) {
    gameplay_view_close_record(where, ZARN_EBUSY);
    return ZARN_EBUSY;
  }
  GameplayViewSet* set = v->set;
  // Nothing to close is a success, but it is reached after the refusals above, so a busy game
  // still answers ZARN_EBUSY.
  if (!set) return ZARN_OK;
  if (set->owner != v || !set->holder) return ZARN_EINVAL;
  set->frozen = 1;
  for (uint32_t i = 0; i < GAMEPLAY_VIEWS_MAX; i++) {
    void* view = set->views[i];
    // Empty slots are views never opened or already closed by an earlier try. If view 1 failed
    // last time, this call skips view 0 and retries view 1.
    if (!view) continue;
    rc = ops->view_close(ops->context, view, i);
    if (rc != ZARN_OK) {
      char word[16];
      snprintf(word, sizeof word, "view_%u", i);
      gameplay_view_close_record(word, rc);
      return rc;
    }
    // The owner's slot is cleared if it still names this view; a different one there is left
    // alone.
    if (v->views[i] == view) {
      v->views[i] = nullptr;
      v->records[i] = nullptr;
    }
    set->views[i] = nullptr;
    set->records[i] = nullptr;
    // Freed after both slots let go, so neither keeps a pointer to released memory.
    ops->view_free(ops->context, view);
  }
  // The holder's borrow is returned after the last view has closed, keeping the world held while
  // any view remains.
  set_free(v, set);
  close_suppressed_report();
  return ZARN_OK;
}

uint64_t gameplay_view_close_suppressed_pending(void) { return g_close_dropped.load(std::memory_order_relaxed); }

int gameplay_script_phase_busy(const GameplayScriptPhase* p) {
  if (!p || p->release) return 0;
  if (p->hold) return 1;
  const uint32_t c = p->transitions;
  if (c == 0) return 0;
  // Phase 1 is busy for 1 to 3 transitions and phase 3 for 1 or 2. So phase 3 with 3 transitions
  // gives 0, while phase 1 with 3 gives 1; other phases are not busy without hold.
  return (p->race_phase == 1 && c < 4) || (p->race_phase == 3 && c < 3);
}
