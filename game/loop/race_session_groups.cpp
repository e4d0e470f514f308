// The computer groups: adding, filling, rolling back and removing them, and the removal
// of the last human rider.
#include <string.h>

#include "game/loop/race_session.h"
#include "game/loop/race_session_internal.h"
#include "host/common/status.h"

using namespace race_detail;

namespace {

// The first human rider's creation parameters must be this session's.
int creation_matches(RaceSession* s) {
  // Computer riders may be added only once a human sits in slot 0 and its parameters point back to
  // this session, its context, its profile and its session state. An empty slot 0 or one differing
  // pointer gives ZARN_EINVAL, while an error from the lookup itself is passed on unchanged.
  const RaceSessionOps* ops = ops_of(s);
  const RiderCreationParams* params = nullptr;
  if (s->humans[0] == nullptr) return ZARN_EINVAL;
  int rc = ops->rider_creation_params(ops->context, s->humans[0], &params);
  if (rc != 0) return rc;
  if (params == nullptr || params->session != s || params->context != s->context ||
      params->profile != s->context->profile || params->session_state != s->context->session_state)
    return ZARN_EINVAL;
  return 0;
}

// Returns the stored error rather than the one passed in, so the caller sees the value that later
// calls will also get from first_error.
int add_fail(RaceSession* s, int error) {
  latch(&s->group_add.first_error, error);
  return s->group_add.first_error;
}

// One step of one rider of the group add.
int add_rider_step(RaceSession* s, GameModule* module, uint32_t group) {
  // Runs the step numbered in op->step for the rider being built. A failed step leaves op->step
  // alone, so the next call repeats that same step. Group 0 riders go through steps 1 to 8, and
  // group 1 riders are finished after step 5.
  RaceGroupAddOp* op = &s->group_add;
  const RaceSessionOps* ops = ops_of(s);
  // r is the slot in the session-wide rider table and g the slot inside the group. Both come from
  // counts that move only after the last step, so they stay the same through the steps of one
  // rider. With one human and two opponents in place, the next opponent has r = 3 and g = 2.
  int32_t r = s->rider_count;
  int32_t g = *group_count(s, group);
  Rider** handle = &group_handles(s, group)[g];
  int rc = 0;
  switch (op->step) {
    case 1:
      // The three slots must be empty before anything is created, otherwise an existing rider's
      // pointer would be overwritten. Group add hands this ZARN_EBUSY back without recording it as
      // a failure.
      if (group_table(s, group)[g] != nullptr || *handle != nullptr || s->riders[r] != nullptr) return ZARN_EBUSY;
      // Group 0 takes the character from the profile slot with the rider's own index. Group 1 has
      // just two event characters, so a third rider in it ends with ZARN_ENOTSUP.
      if (group == 0) {
        rc = ops->profile_slot_character(race_session_ops_slot_context(ops), (uint32_t)r, &op->character);
      } else if (g == 0) {
        op->character = s->event_character_a;
      } else if (g == 1) {
        op->character = s->event_character_b;
      } else {
        rc = ZARN_ENOTSUP;
      }
      break;
    case 2:
      rc = ops->rider_create_computer(ops->context, handle, s, 1);
      // A create call that reports success but leaves the handle null counts as out of memory, so
      // the steps after it can rely on a rider being there.
      if (rc == 0 && *handle == nullptr) rc = ZARN_ENOMEM;
      if (rc == 0) {
        // The rider enters the session table before it is linked, while the group table and the
        // counts still leave it out until its last step.
        s->riders[r] = *handle;
        rc = ops->rider_link(ops->context, *handle, s, -1, r);
      }
      break;
    case 3:
      rc = ops->profile_slot_set_character(race_session_ops_slot_context(ops), (uint32_t)r, op->character);
      if (rc == 0 && group == 1) rc = ops->profile_slot_set_option(race_session_ops_slot_context(ops), (uint32_t)r, 0);
      break;
    case 4: {
      int error = 0;
      // This call reports failure by returning 0 and puts the reason in error. When no reason is
      // given, ZARN_EIO stands in, so the failure cannot pass as rc 0.
      if (ops->game_data_store_players(ops->context, &error) == 0) rc = error != 0 ? error : ZARN_EIO;
      if (rc == 0) rc = ops->rider_second_selection_set(ops->context, *handle, -1);
      break;
    }
    case 5: rc = ops->trick_feedback_open(ops->context, *handle); break;
    case 6: rc = ops->rider_computer_profile_setup(ops->context, *handle); break;
    case 7: rc = ops->rider_computer_begin(ops->context, *handle); break;
    case 8:
      rc = ops->rider_selection_apply(ops->context, *handle, (uint32_t)r);
      // The module's player map gets the same number on both sides: module player r is session
      // rider r.
      if (rc == 0) rc = ops->module_player_map_set(ops->context, module, (uint32_t)r, (uint32_t)r);
      break;
    default: return ZARN_ENOTSUP;
  }
  if (rc != 0) return rc;
  // Step 5 closes a group 1 rider, so the computer profile setup, the begin call, the selection
  // and the module map are done for group 0 only.
  bool last = op->step == 8 || (group == 1 && op->step == 5);
  if (!last) {
    ++op->step;
    return 0;
  }
  // The rider becomes a counted member here. Table entry, group count and rider count change
  // together with no call that can fail between them, and the step goes back to 1 for the next
  // rider.
  group_table(s, group)[g] = *handle;
  ++*group_count(s, group);
  ++s->rider_count;
  --op->remaining;
  op->next_rider = s->rider_count;
  op->step = 1;
  return 0;
}

}  // namespace

// Adds count computer riders to group 0 or 1 and can be called again after ZARN_EBUSY. The
// progress lives in session->group_add, where group_plus_one is 0 when no add is running. On a
// repeated call the work left comes from op->remaining, and count is checked only for being
// negative.
int race_session_group_add(RaceSession* session, GameModule* module, uint32_t group, int32_t count) {
  if (session == nullptr || module == nullptr || group > 1 || count < 0) return ZARN_EINVAL;
  int rc = usable(session);
  if (rc != 0) return rc;
  RaceGroupAddOp* op = &session->group_add;
  if (op->group_plus_one == 0) {
    // The range, busy and creation checks come before the record is written, so a refused start
    // leaves group_add showing no add in progress.
    if (!counts_in_range(session)) return ZARN_ERANGE;
    if (*group_count(session, group) + count > (int32_t)RACE_MAX_GROUP ||
        session->rider_count + count > (int32_t)RACE_MAX_RIDERS)
      return ZARN_ERANGE;
    if (frame_runs(session) || session->operations.ops[RACE_OP_FILL_FINISH].active != 0) return ZARN_EBUSY;
    rc = creation_matches(session);
    if (rc != 0) return rc;
    memset(op, 0, sizeof(*op));
    op->group_plus_one = group + 1;
    // The counts from before the first rider are kept so that race_session_opponents_fill_commit
    // knows how far to roll back.
    op->group_count_start = *group_count(session, group);
    op->rider_count_start = session->rider_count;
    op->next_rider = session->rider_count;
    op->remaining = count;
    op->step = 1;
    *group_placed_flag(session, group) = 0;
  } else if (op->group_plus_one != group + 1) {
    return ZARN_EBUSY;
  }
  // Checked on resumed calls too, because a frame or the finishing of a fill may have begun since
  // the last one.
  if (frame_runs(session) || session->operations.ops[RACE_OP_FILL_FINISH].active != 0) return ZARN_EBUSY;
  // After a failure the record stays in place and each further call returns the same error without
  // trying another rider.
  if (op->first_error != 0) return op->first_error;
  while (op->remaining > 0) {
    rc = add_rider_step(session, module, group);
    // Busy is not a failure: it is returned unrecorded, and the record keeps the step and the
    // riders still to add for the next call.
    if (rc == ZARN_EBUSY) return rc;
    if (rc != 0) return add_fail(session, rc);
  }
  memset(op, 0, sizeof(*op));
  return 0;
}

namespace {

// True while replay, frame, reset, prerace, removal, roster or player loading work is under way.
// The two fill functions ask this only when they start, not when they resume.
bool nothing_may_change(const RaceSession* s) {
  return replay_busy(s) || s->fill.busy != 0 || frame_runs(s) || s->split_frame_busy != 0 || s->reset.owner != nullptr ||
         s->prerace_active != 0 || s->group_remove.group_plus_one != 0 || s->roster_stage != 0 ||
         s->players_load.state != 0;
}

// The error goes into two places: fill.error stops further stages, and fill.result.error is what
// the caller receives in its StepResult.
int fill_fail(RaceSession* s, int error) {
  latch(&s->fill.error, error);
  latch(&s->fill.result.error, error);
  return s->fill.error;
}

}  // namespace

// Fills the opponents in stages held in opponent_fill_state: 1 drops a replay rider, 2 and 3 check
// the two data sections, 4 adds riders, 5 applies the event setup and 6 stores the players. One
// call runs as many stages as it can. On ZARN_EBUSY the same owner calls again and continues at
// the stage reached. The owner keeps the fill, finished or failed, until it calls the commit.
int race_session_opponents_fill(RaceSession* session, GameModule* module, const void* owner, int32_t* out_is_owner,
                                StepResult* result) {
  if (out_is_owner != nullptr) *out_is_owner = 0;
  if (result != nullptr) step_result_clear(result);
  if (session == nullptr || module == nullptr || owner == nullptr || out_is_owner == nullptr || result == nullptr)
    return ZARN_EINVAL;
  int rc = usable(session);
  if (rc != 0) return rc;
  // One owner at a time. The owner pointer is only compared here, and a second caller gets
  // ZARN_EBUSY with out_is_owner still 0.
  if (session->fill_owner != nullptr && session->fill_owner != owner) return ZARN_EBUSY;
  if (session->fill_owner == nullptr) {
    if (nothing_may_change(session) || session->group_add.group_plus_one != 0 ||
        session->operations.ops[RACE_OP_FILL_FINISH].active != 0)
      return ZARN_EBUSY;
    session->fill_owner = owner;
    memset(&session->fill, 0, sizeof(session->fill));
    session->fill.module = module;
    session->opponent_fill_state = 1;
  }
  *out_is_owner = 1;
  const RaceSessionOps* ops = ops_of(session);
  // Once an error is stored the stages are skipped, and repeated calls report that error until the
  // commit clears it. After success the state is 0, so no stage matches and the stored result is
  // returned again.
  if (session->fill.error == 0) {
    rc = 0;
    if (session->opponent_fill_state == 1) {
      // At most one replay rider can be taken out here. A higher count ends the fill with
      // ZARN_ERANGE.
      if (session->replay_rider_count > 1) rc = ZARN_ERANGE;
      else if (session->replay_rider != nullptr) rc = ops->replay_rider_remove(ops->context, session);
      if (rc == 0) session->opponent_fill_state = 2;
    }
    for (uint32_t section = 0; rc == 0 && section < 2; ++section) {
      // Section 0 is checked in state 2 and section 1 in state 3. Passing section 0 sets state 3,
      // so the next turn of the loop checks section 1 in the same call.
      if (session->opponent_fill_state != 2 + section) continue;
      int32_t have = 0;
      rc = ops->game_data_has_section(ops->context, section, &have);
      if (rc == 0 && have == 0) rc = ZARN_ENODATA;
      if (rc == 0) session->opponent_fill_state = 3 + section;
    }
    if (rc == 0 && session->opponent_fill_state == 4) {
      int32_t wanted = 0;
      rc = ops->module_opponent_count(ops->context, module, &wanted);
      // Only the shortfall is added: with 5 wanted and 2 present, 3 riders are requested. If
      // enough are present the stage passes without an add. A resumed add is given its own
      // remaining count.
      if (rc == 0 && wanted > session->opponent_count)
        rc = race_session_group_add(session, module, 0, session->group_add.group_plus_one != 0
                                                            ? session->group_add.remaining
                                                            : wanted - session->opponent_count);
      if (rc == 0) session->opponent_fill_state = 5;
    }
    if (rc == 0 && session->opponent_fill_state == 5) {
      int error = 0;
      if (ops->game_data_apply_event_setup(ops->context, &error) == 0) rc = error != 0 ? error : ZARN_EIO;
      if (rc == 0) session->opponent_fill_state = 6;
    }
    if (rc == 0 && session->opponent_fill_state == 6) {
      int error = 0;
      if (ops->game_data_store_players(ops->context, &error) == 0) rc = error != 0 ? error : ZARN_EIO;
      if (rc == 0) {
        // opponents_filled is set only after the players have been stored, so a fill that stops
        // earlier does not mark the opponents as present.
        session->opponents_filled = 1;
        session->opponent_fill_state = 0;
        session->fill.result.done = 1;
        session->fill.clean = 1;
      }
    }
    // ZARN_EBUSY is kept out of the stored error, since storing it would turn a wait into a
    // permanent failure of this fill.
    if (rc != 0 && rc != ZARN_EBUSY) fill_fail(session, rc);
    if (rc == ZARN_EBUSY) {
      *result = session->fill.result;
      return rc;
    }
  }
  *result = session->fill.result;
  // A failed fill also counts as done, which tells the owner to stop calling and commit.
  if (session->fill.error != 0) result->done = 1;
  result->clean = session->fill.clean != 0 && result->error == 0 && result->error2 == 0 ? 1 : 0;
  return session->fill.error;
}

// Ends a fill for its owner. After a complete fill the riders stay, because the finished group add
// has cleared its record. If the add was cut short, counted riders are taken back down to the
// starting count. ZARN_EBUSY means a rider is still being destroyed and the same call must be
// repeated.
int race_session_opponents_fill_commit(RaceSession* session, const void* owner, StepResult* result) {
  if (result != nullptr) step_result_clear(result);
  if (session == nullptr || result == nullptr || owner == nullptr) return ZARN_EINVAL;
  int rc = usable(session);
  if (rc != 0) return rc;
  // A caller that does not own the fill gets done and no error, and nothing is changed. A second
  // commit after a successful one therefore does no harm.
  if (session->fill_owner != owner) {
    result->done = 1;
    return 0;
  }
  const RaceSessionOps* ops = ops_of(session);
  RaceOpRecord* rec = &session->operations.ops[RACE_OP_FILL_FINISH];
  // While this record is active race_session_group_add refuses to run, so no rider can be added
  // between two calls of an unfinished rollback. The record also gathers the destroy results
  // across those calls.
  rec->active = 1;
  if (session->replay_rider_count > 1) {
    latch(&rec->result.error, ZARN_ERANGE);
  }
  // An unfinished group add leaves riders nobody owns: take them out again, last first.
  RaceGroupAddOp* op = &session->group_add;
  if (op->group_plus_one != 0) {
    uint32_t group = op->group_plus_one - 1;
    while (*group_count(session, group) > op->group_count_start) {
      int32_t g = *group_count(session, group) - 1;
      // Turns the group slot back into the rider table slot. If the add began with 1 rider and an
      // empty group, group slot 2 maps to 1 + (2 - 0) = 3.
      int32_t r = op->rider_count_start + (g - op->group_count_start);
      Rider** handle = &group_handles(session, group)[g];
      if (*handle != nullptr) {
        StepResult d = {};
        rc = ops->rider_group_destroy_request(ops->context, handle, &d);
        merge(&rec->result, &d);
        // The counts have not been lowered yet, so the repeated call finds the same rider on top
        // and asks for its destruction again.
        if (rc == ZARN_EBUSY || rc == ZARN_EAGAIN || (rc == 0 && d.done == 0)) return ZARN_EBUSY;
        // A destroy error is recorded but does not stop the loop, and the rider is still taken out
        // of the tables.
        if (rc != 0) latch(&rec->result.error, rc);
        *handle = nullptr;
      }
      group_table(session, group)[g] = nullptr;
      if (r >= 0 && r < (int32_t)RACE_MAX_RIDERS) session->riders[r] = nullptr;
      --*group_count(session, group);
      --session->rider_count;
    }
    // A rider created but not yet counted in.
    int32_t g = *group_count(session, group);
    Rider** handle = g < (int32_t)RACE_MAX_GROUP ? &group_handles(session, group)[g] : nullptr;
    if (handle != nullptr && *handle != nullptr) {
      StepResult d = {};
      rc = ops->rider_group_destroy_request(ops->context, handle, &d);
      merge(&rec->result, &d);
      if (rc == ZARN_EBUSY || rc == ZARN_EAGAIN || (rc == 0 && d.done == 0)) return ZARN_EBUSY;
      if (rc != 0) latch(&rec->result.error, rc);
      *handle = nullptr;
      int32_t r = session->rider_count;
      if (r < (int32_t)RACE_MAX_RIDERS) session->riders[r] = nullptr;
    }
    memset(op, 0, sizeof(*op));
  }
  // The result is copied out before the records are wiped, and the fill's own error is added so
  // that it is not lost with them.
  StepResult done = rec->result;
  latch(&done.error, session->fill.error);
  memset(rec, 0, sizeof(*rec));
  memset(&session->fill, 0, sizeof(session->fill));
  session->fill_owner = nullptr;
  session->opponent_fill_state = 0;
  merge(result, &done);
  result->done = 1;
  return 0;
}

// For callers without an owner of their own: the session pointer itself serves as the owner, so it
// matches only a fill begun with that same pointer.
int race_session_opponents_fill_commit_self(RaceSession* session, StepResult* result) {
  return race_session_opponents_fill_commit(session, session, result);
}

// Brings group 1 up to the wanted number of riders, but only in a single player session; otherwise
// it reports done and adds none. State 1 adds riders and state 2 stores the players. No owner is
// kept, so the caller repeats the call until out_done is 1 or an error comes back.
int race_session_event_riders_fill(RaceSession* session, GameModule* module, int32_t wanted, int32_t* out_done) {
  if (out_done != nullptr) *out_done = 0;
  if (session == nullptr || module == nullptr || out_done == nullptr || wanted < 0) return ZARN_EINVAL;
  int rc = usable(session);
  if (rc != 0) return rc;
  if (wanted > (int32_t)RACE_MAX_GROUP) return ZARN_ERANGE;
  const RaceSessionOps* ops = ops_of(session);
  if (session->event_rider_fill_state == 0) {
    if (nothing_may_change(session)) return ZARN_EBUSY;
    rc = require_section_of(ops, 0);
    if (rc != 0) return rc;
    int32_t single = 0;
    rc = ops->session_single_player(ops->context, &single);
    if (rc != 0) return rc;
    if (single == 0) {
      *out_done = 1;
      return 0;
    }
    rc = require_section_of(ops, 1);
    if (rc != 0) return rc;
    // The target is fixed at the start. Later calls still have wanted range checked, but work
    // towards this stored number.
    session->event_rider_target = wanted;
    session->event_rider_fill_state = 1;
  }
  if (session->event_rider_fill_state == 1) {
    // A group_plus_one of 2 means that an add for group 1 is already running, so its remaining
    // count is used. Otherwise the shortfall is worked out: target 2 with 1 present gives 1.
    int32_t add = session->group_add.group_plus_one == 2 ? session->group_add.remaining
                                                          : session->event_rider_target - session->event_rider_count;
    if (add > 0) {
      rc = race_session_group_add(session, module, 1, add);
      if (rc != 0) return rc;
    }
    session->event_rider_fill_state = 2;
  }
  int error = 0;
  // If storing fails the state stays at 2, so the next call repeats only the store and adds no
  // riders.
  if (ops->game_data_store_players(ops->context, &error) == 0) return error != 0 ? error : ZARN_EIO;
  session->event_rider_fill_state = 0;
  *out_done = 1;
  return 0;
}

// Group removal.

namespace {

// Removes a whole group and can be resumed: group_remove holds the owner and position, and the
// operation record holds the merged result. The first call takes ownership, and nothing is
// recorded if other work refuses it. The record stays after the end until the owner commits.
int remove_run(RaceSession* s, uint32_t group, const void* owner) {
  RaceOpRecord* rec = &s->operations.ops[RACE_OP_GROUP_REMOVE];
  RaceGroupRemoveOp* op = &s->group_remove;
  const RaceSessionOps* ops = ops_of(s);
  if (op->group_plus_one == 0) {
    if (frame_runs(s) || s->reset.owner != nullptr || s->fill_owner != nullptr || s->fill.busy != 0 ||
        s->group_add.group_plus_one != 0 || s->roster_stage != 0 || s->prerace_active != 0 || replay_busy(s) ||
        s->players_load.state != 0)
      return ZARN_EBUSY;
    memset(op, 0, sizeof(*op));
    memset(rec, 0, sizeof(*rec));
    op->group_plus_one = group + 1;
    op->owner = owner;
    rec->active = 1;
  }
  // A finished removal, failed or not, gives its stored error again instead of starting over.
  if (rec->result.done != 0) return rec->result.error;
  if (op->checked == 0) {
    int32_t n = *group_count(s, group);
    if (n < 0 || n > (int32_t)RACE_MAX_GROUP || !counts_in_range(s)) {
      rec->result.done = 1;
      latch(&rec->result.error, ZARN_ERANGE);
      return rec->result.error;
    }
    // The group must hold the top of the rider table.
    int32_t base = s->rider_count - n;
    bool consistent = base >= 0;
    for (int32_t g = 0; consistent && g < n; ++g) {
      Rider* r = group_table(s, group)[g];
      consistent = r != nullptr && group_handles(s, group)[g] == r && s->riders[base + g] == r;
    }
    if (!consistent) {
      rec->result.done = 1;
      latch(&rec->result.error, ZARN_ENOTSUP);
      return rec->result.error;
    }
    // The check runs once. On a resumed call the entries already removed are null and would fail
    // it.
    op->checked = 1;
    op->index = 0;
  }
  int32_t n = *group_count(s, group);
  // Both counts stay unchanged until the loop has ended, so base comes out the same on each
  // resumed call and op->index still points at the right rider.
  int32_t base = s->rider_count - n;
  while ((int32_t)op->index < n) {
    Rider** handle = &group_handles(s, group)[op->index];
    if (*handle != nullptr) {
      StepResult d = {};
      int rc = ops->rider_group_destroy_request(ops->context, handle, &d);
      merge(&rec->result, &d);
      if (rc == ZARN_EBUSY || rc == ZARN_EAGAIN || (rc == 0 && d.done == 0)) return ZARN_EBUSY;
      // A failed destroy is recorded and the loop goes on, so the group always ends empty once no
      // destroy is pending.
      if (rc != 0) latch(&rec->result.error, rc);
      *handle = nullptr;
    }
    group_table(s, group)[op->index] = nullptr;
    s->riders[base + (int32_t)op->index] = nullptr;
    ++op->index;
  }
  s->rider_count -= n;
  *group_count(s, group) = 0;
  *group_placed_flag(s, group) = 0;
  // Only group 0 holds the opponents. Removing the event riders leaves opponents_filled as it is.
  if (group == 0) s->opponents_filled = 0;
  // The pair table is reset only after the riders have left the tables and the counts are lowered.
  // An error here goes into the result, but the removal still counts as done.
  int rc = race_session_pair_table_reset(s);
  latch(&rec->result.error, rc);
  rec->result.done = 1;
  return rec->result.error;
}

}  // namespace

// Checks ownership and group, then lets remove_run do the work. One removal runs at a time, and a
// call with another owner or for the other group gets ZARN_EBUSY. The owner must call
// race_session_group_remove_commit afterwards, or the record keeps blocking later removals.
int race_session_group_remove(RaceSession* session, uint32_t group, const void* owner, int32_t* out_is_owner,
                              StepResult* result) {
  if (out_is_owner != nullptr) *out_is_owner = 0;
  if (result != nullptr) step_result_clear(result);
  if (session == nullptr || owner == nullptr || out_is_owner == nullptr || result == nullptr) return ZARN_EINVAL;
  int rc = usable(session);
  if (rc != 0) return rc;
  if (session->group_remove.group_plus_one != 0 && session->group_remove.owner != owner) return ZARN_EBUSY;
  if (group > 1) return ZARN_EINVAL;
  if (session->group_remove.group_plus_one != 0 && session->group_remove.group_plus_one != group + 1)
    return ZARN_EBUSY;
  rc = remove_run(session, group, owner);
  // True only if remove_run accepted this owner, on this call or an earlier one. A refused start
  // leaves out_is_owner at 0 and the result cleared.
  if (session->group_remove.owner == owner) {
    *out_is_owner = 1;
    *result = session->operations.ops[RACE_OP_GROUP_REMOVE].result;
  }
  return rc;
}

// Hands over the final result and frees the record for the next removal. It does no removal work
// itself: an unfinished removal gives ZARN_EBUSY and has to be driven on through
// race_session_group_remove.
int race_session_group_remove_commit(RaceSession* session, const void* owner, StepResult* result) {
  if (result != nullptr) step_result_clear(result);
  if (session == nullptr || owner == nullptr || result == nullptr) return ZARN_EINVAL;
  int rc = usable(session);
  if (rc != 0) return rc;
  RaceOpRecord* rec = &session->operations.ops[RACE_OP_GROUP_REMOVE];
  if (session->group_remove.group_plus_one == 0 || session->group_remove.owner != owner) {
    result->done = 1;
    return 0;
  }
  if (rec->result.done == 0) return ZARN_EBUSY;
  StepResult done = rec->result;
  memset(rec, 0, sizeof(*rec));
  memset(&session->group_remove, 0, sizeof(session->group_remove));
  *result = done;
  return 0;
}

// Uses the session as the owner and commits as soon as the removal is done, so the caller needs no
// separate commit. The commit writes to its own StepResult, which leaves the caller's result as it
// was.
int race_session_group_remove_self(RaceSession* session, uint32_t group, StepResult* result) {
  int32_t is_owner = 0;
  int rc = race_session_group_remove(session, group, session, &is_owner, result);
  if (is_owner != 0 && result->done != 0) {
    StepResult done = {};
    race_session_group_remove_commit(session, session, &done);
  }
  return rc;
}

// Despite the name it does not wait: ZARN_EBUSY or ZARN_EAGAIN comes back and the caller has to
// call again. Otherwise an error held in the result is preferred to the return code.
int race_session_group_remove_now(RaceSession* session, uint32_t group) {
  StepResult result = {};
  int rc = race_session_group_remove_self(session, group, &result);
  if (rc == ZARN_EBUSY || rc == ZARN_EAGAIN) return rc;
  return result.error != 0 ? result.error : rc;
}

// Removes the last human, and only when that rider is also the last in the session, so no table
// has to be closed up. Computer groups above the human must be removed first. On ZARN_EBUSY from a
// pending destroy the call is repeated.
int race_session_human_remove(RaceSession* session, uint32_t player, StepResult* result) {
  if (result != nullptr) step_result_clear(result);
  if (session == nullptr || result == nullptr || player >= RACE_MAX_HUMANS) return ZARN_EINVAL;
  int rc = usable(session);
  if (rc != 0) return rc;
  const RaceSessionOps* ops = ops_of(session);
  Rider* rider = session->human_handles[player];
  RiderStatus st = {};
  if (rider != nullptr && ops->rider_status(ops->context, rider, &st) != 0) return ZARN_ENODATA;
  int32_t index = st.selection_index;
  // With 2 humans and 2 riders, only player 1 at selection index 1 passes. Player 0 fails because
  // 0 + 1 is not 2. The table entries must also point to this rider before they are cleared below.
  if ((int32_t)player + 1 != session->human_count || rider == nullptr || index + 1 != session->rider_count ||
      index < 0 || session->riders[index] != rider || session->humans[player] != rider)
    return ZARN_EBUSY;
  RaceOpRecord* rec = &session->operations.ops[RACE_OP_HUMAN_REMOVE];
  // Other work is looked for only on the first call. On a repeated call this operation's own
  // record is already active.
  if (rec->active == 0 && (any_operation(session) || frame_runs(session) || replay_busy(session)))
    return ZARN_EBUSY;
  rec->active = 1;
  StepResult d = {};
  rc = ops->rider_destroy_request(ops->context, &session->human_handles[player], &d);
  merge(&rec->result, &d);
  if (rc == ZARN_EBUSY || rc == ZARN_EAGAIN || (rc == 0 && d.done == 0)) return ZARN_EBUSY;
  if (rc != 0) latch(&rec->result.error, rc);
  // The tables and counts change only after the destroy has ended. An error from it is reported in
  // the result, but the human is still taken out.
  session->human_handles[player] = nullptr;
  session->humans[player] = nullptr;
  session->riders[index] = nullptr;
  --session->rider_count;
  --session->human_count;
  *result = rec->result;
  result->done = 1;
  memset(rec, 0, sizeof(*rec));
  return result->error;
}
