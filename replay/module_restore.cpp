// The module record check of a restore's preflight.
#include "replay/module_restore.h"

#include <stdlib.h>
#include <string.h>

#include "game/actors/slot_job.h"
#include "game/loop/race_flow.h"
#include "game/loop/race_session.h"
#include "host/common/bytes.h"
#include "host/common/status.h"
#include "replay/module_snapshot.h"
#include "replay/replay_manager.h"
#include "replay/snapshot_stream.h"

namespace {

// The walk in module_restore_same_run looks at no more than 16 streams. Game states run from 0 to
// 16: a recorded 17 or above is compared as 0 by the check and stored as 0 by the apply.
enum : uint32_t { RECENT_STREAMS = 16, STATE_LIMIT = 17 };

const SnapshotStream* root_of(const SnapshotStream* s) {
  while (s->parent) s = s->parent;
  return s;
}

// A view matches through its chain of parents when the entry is its root. A stream without a
// parent may also be a second descriptor of the same bytes, so equal data, length and format are
// enough when its capacity does not exceed the entry's.
bool same_capture(const SnapshotStream* entry, const SnapshotStream* s) {
  if (entry == root_of(s)) return true;
  if (s->parent) return false;
  return entry->used == s->used && entry->data == s->data && entry->capacity >= s->capacity &&
         entry->format == s->format;
}

bool needs_flow(uint32_t state) {
  switch (state) {
    case 2: case 5: case 7: case 10: case 12: case 13: case 14: case 15: return true;
    default: return false;
  }
}

bool race_hold_intact(const GameplayContext* g) {
  const GameplayRaceHold& h = g->snapshot_words.race_hold;
  return h.held && h.sub_state == 5 && h.borrow && !g->snapshot_words.sub_operation && !h.error;
}

bool state2_restorable(const GameplayContext* g) {
  const GameplayEventStart& e = g->snapshot_words.event_start;
  return e.present && e.state == GAMEPLAY_EVENT_START_READY && e.ready && !e.busy[0] && !e.busy[1] && !e.busy[2] &&
         !e.busy[3] && !e.error;
}

// The UI flow's words at the results: 18 and 3 in the slots whose idle values they are, the
// third word 0, the fourth 0 or 6.
bool state10_restorable(const GameplayContext* g) {
  const GameplayUiFlow& u = g->snapshot_words.ui;
  return u.state[0] == 3 && u.state[1] == 18 && u.state[2] == 0 && (u.state[3] == 0 || u.state[3] == 6) &&
         !u.busy[0] && !u.busy[1] && !u.errors[0] && !u.errors[1] && !u.errors[2];
}

// 13 and 14: the latched error, else 0 when held, else whether the host can be borrowed.
int overlay_hold_error(GameplayContext* g, uint32_t state) {
  // State 15 has no entry in overlay_holds, so it must leave before the index is formed; 13 gives
  // entry 0 and 14 gives entry 1.
  if (state == 15) return g->snapshot_words.hold15_error;
  const GameplayOverlayHold& h = g->snapshot_words.overlay_holds[state - 13];
  if (h.error) return h.error;
  if (h.held && h.borrow) return 0;
  return gameplay_script_host_check(g);
}

// Within the same run the states with a hold ask only whether it is free of errors or can be
// taken. For another run the live gameplay must already stand where the recording does: a recorded
// state 14 with sub-states 1 and 0 gives 129 when the live ones are 2 and 0, but passes in the
// same run if overlay_hold_error gives 0.
int state_rules(GameplayContext* g, const GameplayContext* rec, uint32_t r, int same_run) {
  const GameplayModuleFlowWords& live = g->snapshot_words.flow;
  const GameplayModuleFlowWords& was = rec->snapshot_words.flow;
  switch (r) {
    case 2: return state2_restorable(g) ? 0 : ZARN_ENOTSUP;
    case 10: return state10_restorable(g) ? 0 : ZARN_ENOTSUP;
    case 5:
      if (!race_hold_intact(g)) return same_run ? gameplay_script_host_check(g) : ZARN_ENOTSUP;
      return !same_run && g->mode != rec->mode ? ZARN_ENOTSUP : 0;
    case 7: return same_run || g->state7.active ? 0 : ZARN_ENOTSUP;
    case 12: return same_run || g->results_sub_state == 1 ? 0 : ZARN_ENOTSUP;
    case 14: {
      if (was.state14_sub_a > 3 || was.state14_sub_b > 3) return ZARN_EILSEQ;
      if (same_run) return overlay_hold_error(g, 14);
      const GameplayOverlayHold& h = g->snapshot_words.overlay_holds[1];
      return h.held && h.borrow && live.state14_sub_a == was.state14_sub_a && live.state14_sub_b == was.state14_sub_b
                 ? 0
                 : ZARN_ENOTSUP;
    }
    case 13: {
      if (rec->state13.sub_state > 3) return ZARN_EILSEQ;
      if (same_run) return overlay_hold_error(g, 13);
      const GameplayOverlayHold& h = g->snapshot_words.overlay_holds[0];
      // A live sub-state above 2 needs no borrow; 0 to 2 do.
      const bool borrow_ok = g->state13.sub_state > 2 || h.borrow;
      return h.held && borrow_ok && g->state13.sub_state == rec->state13.sub_state &&
                     live.state13_flag == was.state13_flag
                 ? 0
                 : ZARN_ENOTSUP;
    }
    case 15:
      if (same_run) return overlay_hold_error(g, 15);
      return g->snapshot_words.hold15_held && g->snapshot_words.hold15_sub_state == 8 ? 0 : ZARN_ENOTSUP;
    default: return 0;
  }
}

}  // namespace

int module_record_peek(GameplayContext* g, const SnapshotStream* stream, GameplayContext* scratch) {
  if (!g || !stream || !scratch || !stream->data || !stream->read_pos) return ZARN_EINVAL;
  if (stream->format != SNAPSHOT_FORMAT_CURRENT) return ZARN_ENOTSUP;
  SnapshotStream copy = *stream;  // only its read position moves
  for (uint32_t i = 0; i < MODULE_SLOT_RECORDS; ++i) {
    uint8_t head[MODULE_SLOT_RECORD_SIZE];
    int rc = snapshot_stream_read(&copy, head, sizeof head);
    if (rc != 0) return rc;
    // The last four bytes of a slot record count the 4-byte words behind it, so a count of 3 moves
    // the position a further 12 bytes.
    const uint32_t n = load_le32(head + MODULE_SLOT_RECORD_SIZE - 4);
    if (n > MODULE_SLOT_OBJECTS_MAX) return ZARN_ERANGE;
    const uint8_t* end = copy.data + copy.used;
    if ((uint64_t)(end - copy.read_pos) < 4ull * n) return ZARN_ENODATA;
    copy.read_pos += 4ull * n;
  }
  // The transfer fills in only the recorded fields, so the live bytes have to be there first.
  // Pointers inside the scratch still refer to the live objects; it is plain memory that
  // module_record_check frees without destroying anything.
  memcpy((void*)scratch, (const void*)g, sizeof *g);
  return module_record_transfer(scratch, &copy, 1);
}

int module_restore_same_run(const GameplayContext* g, const SnapshotStream* s) {
  if (!g || !s || !g->replay_manager) return 0;
  const ReplayManager* m = reinterpret_cast<const ReplayManager*>(g->replay_manager);
  if (m->state < 1 || m->state > 9 || !m->session) return 0;
  uint32_t seen = 0;
  for (const SnapshotStream* e = m->ring.captured.head; e && seen < RECENT_STREAMS; e = e->next, ++seen)
    if (same_capture(e, s)) return 1;
  return 0;
}

int module_record_check(GameplayContext* g, const SnapshotStream* s, uint32_t* recorded) {
  if (!g || !g->initialised || !s) return ZARN_EINVAL;
  if (s->format != SNAPSHOT_FORMAT_CURRENT) return ZARN_ENOTSUP;
  if (g->snapshot_words.restore[0] || g->snapshot_words.restore[1]) return ZARN_EBUSY;
  int rc = module_stage_quiet(g, 0);
  if (rc != 0) return rc;
  GameplayContext* scratch = static_cast<GameplayContext*>(malloc(sizeof(GameplayContext)));
  if (!scratch) return ZARN_ENOMEM;
  rc = module_record_peek(g, s, scratch);
  if (rc == 0) {
    const uint32_t c = g->state_valid ? g->current : 0;
    const uint32_t r = scratch->current;
    const uint32_t r1 = r < STATE_LIMIT ? r : 0;
    const int same_run = module_restore_same_run(g, s);
    // Outside the same run, entering or leaving a state of needs_flow is refused unless both sides
    // agree: live 3 with recorded 5 gives 129, live 5 with recorded 5 goes on to state_rules, and
    // live 3 with recorded 4 is free of this rule.
    if ((needs_flow(c) || needs_flow(r)) && c != r1 && !same_run) rc = ZARN_ENOTSUP;
    if (rc == 0) rc = state_rules(g, scratch, r, same_run);
    if (rc == 0 && recorded) *recorded = r;
  }
  free(scratch);
  return rc;
}

// Nothing is held after this answer, so module_restore_apply_step runs the same check again before
// it takes holds.
int module_restore_preflight(GameplayContext* g, const SnapshotStream* s) { return module_record_check(g, s, nullptr); }

// ---- the resumable apply ----

namespace {

// Keeps the first two different errors: 42, 42, 34 leaves 42 and 34. A caller that passes the
// second slot for both arguments fills only that slot, and only while it is empty.
void latch(int32_t* first, int32_t* second, int rc) {
  if (!rc) return;
  if (!*first) *first = rc;
  else if (!*second && *first != rc) *second = rc;
}

int fail(ModuleRestoreContext* c, int rc) {
  if (!c->latched) c->latched = rc;
  return rc;
}

// 13 and 14: a borrow of the host for the hold; 15: held at sub-state 8.
int overlay_hold_acquire(GameplayContext* g, uint32_t state, uint32_t* bit) {
  *bit = 0;
  GameplaySnapshotWords& w = g->snapshot_words;
  if (state == 15) {
    if (w.hold15_error) return w.hold15_error;
    if (!w.hold15_held) {
      w.hold15_held = 1;
      w.hold15_sub_state = 8;
      w.hold15_taken = 1;
      *bit = MODULE_HOLD_15;
    }
    return 0;
  }
  if (state != 13 && state != 14) return ZARN_EINVAL;
  GameplayOverlayHold& h = w.overlay_holds[state - 13];
  if (h.error) return h.error;
  // A hold that is already there was not taken by this restore; the bit stays 0, so a cancel
  // leaves it alone.
  if (h.held) return 0;
  int rc = gameplay_script_host_check(g);
  if (rc == 0) rc = gameplay_host_borrow(g, &h.borrow, ZARN_ENODATA, true);
  if (rc != 0) return rc;
  h.held = 1;
  h.taken = 1;
  *bit = state == 13 ? MODULE_HOLD_13 : MODULE_HOLD_14;
  return 0;
}

// Only a hold this restore took is given back.
int overlay_hold_release(GameplayContext* g, uint32_t state) {
  GameplaySnapshotWords& w = g->snapshot_words;
  if (state == 15) {
    if (!w.hold15_taken) return 0;
    if (w.sub_operation || w.hold15_sub_state != 8) return ZARN_EBUSY;
    w.hold15_taken = 0;
    w.hold15_held = 0;
    w.hold15_sub_state = 0;
    return 0;
  }
  GameplayOverlayHold& h = w.overlay_holds[state - 13];
  if (!h.taken) return 0;
  if (w.hold_busy[state - 13]) return ZARN_EBUSY;
  if (h.borrow) {
    int rc = gameplay_host_return(g, &h.borrow);
    if (rc != 0) return rc;
    // A return that answers 0 but leaves the borrow set is unfinished; the hold stays taken and
    // the next call repeats it.
    if (h.borrow) return ZARN_EBUSY;
  }
  h.taken = 0;
  h.held = 0;
  return 0;
}

// Reads the slots into a staging object that module_restore_finish commits later. The sub-state
// goes from 0 to 1 to 3, and a call at 3 answers 0 without reading again.
int slot_job_step(ModuleRestoreContext* c) {
  ModuleSlotJobRestore& j = c->slot;
  GameplayContext* g = c->gameplay;
  if (!g->slot_job) return ZARN_EINVAL;
  if (j.sub_state != 0 && (j.gameplay != g || j.stream != c->stream)) return ZARN_EBUSY;
  if (j.cancelling) return ZARN_EBUSY;
  if (j.latched) return j.latched;
  if (j.sub_state == 0) {
    j.gameplay = g;
    j.stream = c->stream;
    j.sub_state = 1;
  }
  if (j.sub_state == 1) {
    int read = 0;
    int rc = slot_job_restore_read(&j.staging, g->slot_job, c->tables, c->stream, &read);
    if (rc != 0) {
      // An error kept by the staging outranks the returned code. Again and busy codes stay
      // unlatched, so the next step resumes with the same staging.
      const int staged = slot_job_restore_error(j.staging);
      if (staged) j.latched = staged;
      else if (rc != ZARN_EAGAIN && rc != ZARN_EBUSY) j.latched = rc;
      return rc;
    }
    if (!read) return ZARN_EBUSY;
    j.sub_state = 3;  // no snowfall job is reset here: the course has none in this build
  }
  return 0;
}

}  // namespace

// The states fall through, so one call can run from 0 to 4; an early return keeps the state
// reached and the next call continues there. Each call must pass the same gameplay and stream, and
// a call after state 4 just reports done again.
int module_restore_apply_step(ModuleRestoreContext* c, GameplayContext* g, SnapshotStream* s, int* done) {
  if (done) *done = 0;
  if (!c || !g || !g->initialised || !done || !s) return ZARN_EINVAL;
  if (s->format != SNAPSHOT_FORMAT_CURRENT) return ZARN_ENOTSUP;
  if (c->state != 0 && (c->gameplay != g || c->stream != s)) return ZARN_EBUSY;
  if (c->cancelling) return ZARN_EBUSY;
  if (c->latched) return c->latched;
  GameplaySnapshotWords& w = g->snapshot_words;
  if (c->state == 0) {
    uint32_t r = 0;
    // A refusal here leaves state 0 with nothing latched, so the caller can simply call again.
    int rc = module_record_check(g, s, &r);
    if (rc != 0) return rc;
    if (r == 5 && !w.race_hold.held) {
      rc = gameplay_race_hold_begin(g);
      if (rc != 0) return rc;
      c->race_hold_taken = 1;
    } else if (r >= 13 && r <= 15) {
      uint32_t bit = 0;
      rc = overlay_hold_acquire(g, r, &bit);
      if (rc != 0) return rc;
      c->overlay_holds |= bit;
    }
    // Set only after the check, which answers 16 while this word is up; from here on
    // module_stage_write refuses snapshots too.
    w.restore[0] = 1;
    c->gameplay = g;
    c->stream = s;
    c->state = 1;
  }
  if (c->state == 1) {
    int rc = slot_job_step(c);
    if (rc != 0) return c->slot.latched ? fail(c, c->slot.latched) : rc;
    c->state = 2;
  }
  if (c->state == 2) {
    // The module record lies behind the slot records in the same stream, so the slots must have
    // been read first.
    int rc = module_record_transfer(g, s, 1);
    if (rc != 0) return fail(c, rc);
    c->state = 3;
  }
  if (c->state == 3) {
    const uint32_t r = g->current;
    int rc = 0;
    // From here current is the recorded state. The race hold is released whoever took it, while
    // overlay_hold_release passes over holds without their taken mark.
    if (r != 5 && w.race_hold.held) rc = gameplay_race_hold_release(g);
    if (rc == 0 && r != 13) rc = overlay_hold_release(g, 13);
    if (rc == 0 && r != 14) rc = overlay_hold_release(g, 14);
    if (rc == 0) {
      if (r == 15) {
        g->state7.active = 0;
      } else {
        rc = overlay_hold_release(g, 15);
        if (rc == 0) {
          g->state7.active = r == 7;
          if (r >= STATE_LIMIT) g->current = 0;
        }
      }
    }
    if (rc != 0) return fail(c, rc);
    if (g->previous >= STATE_LIMIT) g->previous = 0;
    // The record carries no valid marks, so they follow from the numbers: a recorded state 20
    // became 0 above and is therefore not valid.
    g->state_valid = g->current != 0;
    g->previous_valid = g->previous != 0;
    c->state = 4;
  }
  *done = 1;
  return 0;
}

int module_restore_finish(ModuleRestoreContext* c, int* done) {
  if (done) *done = 0;
  if (!c || !done) return ZARN_EINVAL;
  if (c->cancelling) return ZARN_EBUSY;
  if (c->latched) return c->latched;
  if (c->state != 4 || !c->gameplay || !c->gameplay->snapshot_words.restore[0]) return ZARN_EINVAL;
  ModuleSlotJobRestore& j = c->slot;
  if (j.staging) {
    int committed = 0;
    int rc = slot_job_restore_commit(&j.staging, &committed);
    if (rc != 0) {
      // After a busy commit without a staged error the finish may be called again; a staged error
      // is latched even when the commit itself answers busy.
      const int staged = slot_job_restore_error(j.staging);
      if (staged || (rc != ZARN_EAGAIN && rc != ZARN_EBUSY)) return fail(c, staged ? staged : rc);
      return rc;
    }
    if (!committed) return ZARN_EBUSY;
  }
  GameplayContext* g = c->gameplay;
  // Cleared only after the commit, so no snapshot can start before the slots are in place. Holds
  // the recorded state needs stay, with their taken marks.
  g->snapshot_words.restore[0] = 0;
  g->snapshot_words.restore[1] = 0;
  *c = ModuleRestoreContext{};
  *done = 1;
  return 0;
}

// Undoes the staged slots, then the race hold, then the overlay holds, and stops at the first that
// must settle; the context keeps what is already done, so the next call goes on from there. State
// 0 has nothing to undo and answers 22.
int module_restore_cancel(ModuleRestoreContext* c, ModuleRestoreResult* result) {
  if (result) *result = ModuleRestoreResult{};
  if (!c || !result || c->state == 0 || !c->gameplay) return ZARN_EINVAL;
  if (c->cancelling) return ZARN_EBUSY;
  c->cancelling = 1;
  if (!c->result.first_error && c->latched) c->result.first_error = c->latched;
  GameplayContext* g = c->gameplay;
  int stop = 0;
  if (c->slot.staging) {
    StepResult r = {};
    int rc = slot_job_restore_cancel(&c->slot.staging, &r);
    latch(&c->result.first_error, &c->result.second_error, r.error);
    if (rc != 0 && rc != ZARN_EBUSY) latch(&c->result.second_error, &c->result.second_error, rc);
    if (!r.done && c->slot.staging) stop = rc ? rc : ZARN_EBUSY;
  }
  if (!stop && c->race_hold_taken && g->snapshot_words.race_hold.held) {
    int rc = gameplay_race_hold_release(g);
    if (rc == ZARN_EBUSY || g->snapshot_words.race_hold.held) stop = rc ? rc : ZARN_EBUSY;
    else if (rc) latch(&c->result.second_error, &c->result.second_error, rc);
    if (!stop) c->race_hold_taken = 0;
  }
  const uint32_t states[3] = {13, 14, 15};
  const uint32_t bits[3] = {MODULE_HOLD_13, MODULE_HOLD_14, MODULE_HOLD_15};
  for (uint32_t i = 0; !stop && i < 3; ++i) {
    if (!(c->overlay_holds & bits[i])) continue;
    int rc = overlay_hold_release(g, states[i]);
    if (rc == ZARN_EBUSY) {
      stop = rc;
      break;
    }
    if (rc) latch(&c->result.second_error, &c->result.second_error, rc);
    // The bit is dropped even after an error other than busy, so one failed release cannot keep
    // the cancel from ending.
    c->overlay_holds &= ~bits[i];
  }
  if (stop) {
    c->cancelling = 0;
    return stop;
  }
  // Module fields already read from the record are not put back; this word makes later checks and
  // snapshots answer 16.
  g->snapshot_words.restore[1] = 1;
  g->snapshot_words.restore[0] = 0;
  const ModuleRestoreResult out = {1, c->result.first_error, c->result.second_error};
  *c = ModuleRestoreContext{};
  *result = out;
  return out.second_error;
}
