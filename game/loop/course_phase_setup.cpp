// The pre-race set-up of an event, the hand-over of its next kind, and the event's end.
#include <string.h>

#include "game/loop/course_phase_internal.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_state.h"
#include "game/loop/race_session.h"
#include "host/common/status.h"

namespace {

// Two separate bands count: 12 to 14 and 18 to 20. A kind of 15, 16 or 17 falls between them and
// gives false.
bool refresh_kind(uint32_t kind) { return (kind >= 12 && kind <= 14) || (kind >= 18 && kind <= 20); }

uint32_t course_index(const GameplayContext* ctx) { return static_cast<uint32_t>(ctx->module->course_id); }

// A failure of a set-up step, latched once.
int setup_fail(CoursePhase* r, int rc) {
  // The first failure wins. A later code is still returned to the caller but does not replace the
  // latched one, which course_phase_setup then returns on each later call.
  if (rc != 0 && r->setup_error == 0) r->setup_error = rc;
  return rc;
}

int career_last_course(GameplayContext* ctx, CoursePhase* r) {
  const CoursePhaseNeighbours* n = course_phase_ops(r);
  CoursePhaseCareer career{};
  int rc = n->career_selected(n->context, ctx, &career);
  if (rc != 0) return rc;
  // Player kinds 0 to 2 and characters 0 to 9 pass. The checks come before the write, so a bad
  // record leaves the stored last course untouched.
  if (career.player_kind < 0 || career.player_kind > 2 || career.character < 0 || career.character >= 10 ||
      career.last_course == nullptr) {
    return ZARN_ERANGE;
  }
  *career.last_course = ctx->module->course_id;
  return 0;
}

// Runs the one state named by setup_state. A break with rc 0 reaches the shared increment at the
// end, while a non-zero return keeps the state, so the next call runs the same case again from its
// top.
int setup_state(GameplayContext* ctx, CoursePhase* r) {
  const CoursePhaseNeighbours* n = course_phase_ops(r);
  int rc = 0;
  int error = 0;
  switch (r->setup_state) {
    case 0: {
      int32_t wanted = 0;
      rc = course_phase_refresh_wanted(ctx, r, &wanted);
      if (rc != 0) return rc;
      r->refresh_wanted = wanted ? 1 : 0;
      break;
    }
    case 1:
      rc = course_phase_section(ctx, r, 0);
      break;
    case 2:
      rc = course_phase_section(ctx, r, 13);
      break;
    case 3:
      // Unlike the two section states before it, a non-zero result here is latched through
      // setup_fail, so calling again does not retry it.
      rc = setup_fail(r, n->score_targets_refresh(n->context, ctx));
      break;
    case 4: {
      int32_t kind = 0;
      rc = n->event_kind(n->context, ctx, &kind);
      if (rc != 0) return rc;
      r->event_kind = kind;
      // The count is stored as it stands and later tests ask just whether it is non-zero, so a
      // count of 1 sets two_player as well.
      r->two_player = static_cast<uint8_t>(course_phase_player_count(ctx));
      bool special = course_phase_special_kind(ctx);
      // A special course with count 0 gives kind 1 and argument 1. With a non-zero count the pair
      // is 1 and 0, special or not. An ordinary course with count 0 gives 4 and 0.
      r->next_kind = special || r->two_player ? 1 : 4;
      r->next_arg = special && !r->two_player ? 1 : 0;
      break;
    }
    case 5:
      // Event kind 4 is marked here, ahead of the course script. The other kinds get their session
      // mark in state 12, so an event takes just one of the two.
      if (r->event_kind == 4) rc = n->session_prerace_kind_set(n->context, ctx);
      break;
    case 6:
      // Success is 1 here, not 0. The reason comes back in error, and ZARN_EIO is used when the
      // call gives none, so a refusal cannot pass as rc 0.
      if (n->set_context(n->context, ctx, 0, &error) != 1) rc = error != 0 ? error : ZARN_EIO;
      break;
    case 7: {
      StepResult res{};
      int32_t word = 0;
      rc = n->course_script_step(n->context, ctx, r, 0, &word, &res);
      r->course_script_result = word;
      // A wait code is not a failure, but res.error still counts beside one. The failure is
      // latched only if the script word is 0; with another word it is returned and the state can
      // run again.
      int failure = rc != 0 && !course_phase_waits(rc) ? rc : res.error;
      if (failure != 0) {
        if (word == 0 && r->setup_error == 0) r->setup_error = failure;
        return failure;
      }
      // An unfinished step with rc 0 becomes ZARN_EBUSY. Without that, the 0 would reach the loop
      // in course_phase_setup as success and the state would be called again at once.
      if (!res.done) return rc != 0 ? rc : ZARN_EBUSY;
      break;
    }
    case 8: {
      char name[16] = {};
      uint32_t mark = 0;
      rc = n->course_table_entry(n->context, ctx, course_index(ctx), name, &mark);
      if (rc != 0) return rc;
      // Any mark but 1 jumps to 12 and so skips section 1, the career's last course and the
      // storing of players. The state is set directly, so this case returns before the shared
      // increment.
      r->setup_state = mark == 1 ? 9 : 12;
      return 0;
    }
    case 9:
      rc = course_phase_section(ctx, r, 1);
      break;
    case 10:
      rc = career_last_course(ctx, r);
      break;
    case 11:
      if (n->store_players(n->context, ctx, &error) != 1) rc = error != 0 ? error : ZARN_EIO;
      break;
    case 12:
      if (r->event_kind != 4) rc = n->session_started_mark(n->context, ctx);
      break;
    case 13:
      if (ctx->hud_flags != nullptr) {
        // Clears bit 0 and keeps the other flags. The word is reset only when no flag is left:
        // flags 3 become 2 and keep it, flags 1 become 0 and clear it.
        ctx->hud_flags->flags = static_cast<uint8_t>(ctx->hud_flags->flags & ~1u);
        if (ctx->hud_flags->flags == 0) ctx->hud_flags->word = 0;
      }
      break;
    case 14:
    case 15: {
      CoursePhaseHostWords w{};
      rc = n->host_words(n->context, r->host, &w);
      if (rc != 0) return rc;
      // State 14 serves slot 1 and state 15 serves slot 0, so slot 1 gets its command first.
      uint32_t slot = r->setup_state == 14 ? 1 : 0;
      if (r->two_player) {
        if (slot == 1) {
          r->next_kind = 1;
          r->next_arg = 0;
        }
        // retry_slot holds the slot plus one, so 0 means no retry. A remembered retry sends the
        // command again even if player_word is no longer 2.
        if (w.player_word == 2 || r->retry_slot == slot + 1) rc = course_phase_start_command(ctx, r, slot, 0, 1);
      } else if (slot == 1 && r->hold) {
        rc = course_phase_start_command(ctx, r, 1, 1, 0);
      }
      break;
    }
    case 16: {
      AudioServices* sound = n->sound_system(n->context, ctx);
      if (sound == nullptr) return ZARN_ENODATA;
      if (n->music_set_paused(n->context, sound, 0, &error) != 1) rc = setup_fail(r, error != 0 ? error : ZARN_EIO);
      break;
    }
    case 17: {
      StepResult res{};
      rc = course_phase_release_speech(ctx, r, 0, &res);
      // Waits are returned before setup_fail can see them. Latching one would turn a short delay
      // into a lasting set-up error.
      if (course_phase_waits(rc)) return rc;
      if (rc != 0) return setup_fail(r, rc);
      if (!res.done) return ZARN_EBUSY;
      if (res.error != 0 || res.error2 != 0) return setup_fail(r, res.error != 0 ? res.error : res.error2);
      r->release_words[0] = 0;
      r->release_words[1] = 0;
      break;
    }
    // This branch does not advance the state, so COURSE_PHASE_SET_UP must not lie above 18, or the
    // loop in course_phase_setup would spin here without end.
    default:
      return 0;
  }
  if (rc != 0) return rc;
  r->setup_state++;
  return 0;
}

}  // namespace

int course_phase_refresh_wanted(GameplayContext* ctx, CoursePhase* r, int32_t* out) {
  if (out == nullptr) return ZARN_EINVAL;
  *out = 0;
  if (ctx == nullptr || r == nullptr || r->host == nullptr) return ZARN_EINVAL;
  const CoursePhaseNeighbours* n = course_phase_ops(r);
  CoursePhaseHostWords w{};
  int rc = n->host_words(n->context, r->host, &w);
  if (rc != 0) return rc;
  // Only the course's own phase table asks for a refresh.
  if (w.player_mode != 1) return 0;
  if (w.phase_index < 0 || w.phase_index > 4 || w.phase_count < 0 || w.phase_count > 4) return ZARN_EINVAL;
  // With index and count equal there is no current phase unless one is pending. Index 2 of 2 with
  // nothing pending gives 0; with one pending, the kind decides.
  if (w.phase_index == w.phase_count && w.phase_pending == 0) return 0;
  *out = refresh_kind(w.phase_kind) ? 1 : 0;
  return 0;
}

int course_phase_start_command(GameplayContext* ctx, CoursePhase* r, uint32_t slot, uint32_t first,
                               uint32_t second) {
  if (ctx == nullptr || r == nullptr || r->host == nullptr || slot > 1) return ZARN_EINVAL;
  const CoursePhaseNeighbours* n = course_phase_ops(r);
  CoursePhaseHostWords before{}, after{};
  int32_t status_before = 0, status_after = 0;
  int rc = n->host_words(n->context, r->host, &before);
  // The words and the status are read before the command so that the changes it makes can be told
  // from what was there already. If either read fails, no command is sent.
  if (rc == 0) rc = n->player_status(n->context, r->host, slot, &status_before);
  if (rc != 0) return rc;
  int32_t owned = 0, retry = 0;
  rc = n->player_command_start(n->context, ctx, r->host, slot, first, second, &owned, &retry);
  // Both comparisons run even when the command failed, since it may have moved the host first. For
  // slot 1, becoming active sets active_slot to 2, and a status going from 0 to 3 adds bit value 2
  // to finished_slots.
  if (n->host_words(n->context, r->host, &after) == 0 && after.active_player == static_cast<int32_t>(slot) &&
      before.active_player != static_cast<int32_t>(slot)) {
    r->active_slot = slot + 1;
  }
  if (n->player_status(n->context, r->host, slot, &status_after) == 0 && status_after == 3 && status_before != 3) {
    r->finished_slots |= 1u << slot;
  }
  if (rc == 0) {
    r->retry_slot = 0;
  } else if (retry && before.no_retry[slot] == 0) {
    // A failure that may be retried is remembered and returned but not latched, so set-up can come
    // back to the same slot. A slot with no_retry set has its failure latched instead.
    r->retry_slot = slot + 1;
  } else {
    r->retry_slot = 0;
    setup_fail(r, rc);
  }
  return rc;
}

int course_phase_setup(GameplayContext* ctx, CoursePhase* r) {
  if (ctx == nullptr || r == nullptr) return ZARN_EINVAL;
  GameModule* m = ctx->module;
  if (m == nullptr || m->links == nullptr || ctx->course_record == nullptr || ctx->session_link == nullptr ||
      r->host == nullptr) {
    return ZARN_EINVAL;
  }
  if (m->links->services.game_data == nullptr) return ZARN_ENODATA;
  if (r->setup_error != 0) return r->setup_error;
  // Runs as many states as it can in one call and stops at the first that waits or fails. Once
  // set-up is complete the loop is skipped and 0 comes back.
  while (r->setup_state < COURSE_PHASE_SET_UP) {
    int rc = setup_state(ctx, r);
    if (rc != 0) return rc;
  }
  return 0;
}

int course_phase_setup_wait(GameplayContext* ctx, CoursePhase* r) {
  if (ctx == nullptr || r == nullptr || r->host == nullptr || r->setup_state != COURSE_PHASE_SET_UP ||
      r->end_state != 0) {
    return ZARN_EINVAL;
  }
  const CoursePhaseNeighbours* n = course_phase_ops(r);
  if (r->refresh_wanted) {
    CoursePhaseHostWords w{};
    int rc = n->host_words(n->context, r->host, &w);
    if (rc != 0) return rc;
    // The request is held back while player 1 is still in a refresh kind. The flag drops only
    // after the request succeeds, so a failed one is made again on the next call.
    if (!refresh_kind(w.player1_phase_kind)) {
      rc = n->sections_refresh_request(n->context, ctx);
      if (rc != 0) return rc;
      r->refresh_wanted = 0;
    }
  }
  int32_t status = 0;
  int rc = n->player_status(n->context, r->host, 1, &status);
  // The transition is asked for only while slot 1 has status 0 and a next kind is set. Any other
  // status returns 0 with nothing requested, so the caller can keep polling.
  if (rc != 0 || status != 0 || r->next_kind == 0) return rc;
  return gameplay_request_transition(ctx, r->next_kind, r->next_arg);
}

namespace {

// Works like setup_state, with end_sub_state added to remember which parts of a state are
// finished. A state must leave it at 0, because the next one that uses it starts from there.
int end_state(GameplayContext* ctx, CoursePhase* r) {
  const CoursePhaseNeighbours* n = course_phase_ops(r);
  GameModule* m = ctx->module;
  int rc = 0;
  switch (r->end_state) {
    case 0:
      rc = n->course_script_begin(n->context, ctx);
      break;
    case 1:
      rc = n->replay_control_close(n->context, ctx);
      break;
    case 2:
      rc = course_phase_section(ctx, r, 0);
      break;
    case 3:
      // Each part once, even when a later one waits.
      if (r->end_sub_state == 0) {
        if (m->category == 4 && course_phase_player_count(ctx) == 1) {
          rc = n->course_script_single_player_step(n->context, ctx, r);
          if (rc != 0) return rc;
        }
        r->end_sub_state = 1;
      }
      if (r->end_sub_state == 1) {
        rc = n->course_script_run(n->context, ctx);
        if (rc != 0) return rc;
        r->end_sub_state = 2;
      }
      rc = n->course_script_end(n->context, ctx);
      if (rc == 0) r->end_sub_state = 0;
      break;
    case 4: {
      // The section is asked for again on each entry, also when the replay restart below is
      // already done and only the end request still waits.
      rc = course_phase_section(ctx, r, 0);
      if (rc != 0) return rc;
      if (r->end_sub_state == 0) {
        int32_t riders = 0;
        rc = n->rider_count(n->context, ctx, &riders);
        if (rc == 0) rc = n->replay_restart(n->context, ctx, riders);
        if (rc != 0) return rc;
        r->end_sub_state = 1;
      }
      rc = n->replay_end_request(n->context, ctx);
      if (rc != 0) return rc;
      r->end_sub_state = 0;
      r->hold = 0;
      break;
    }
    case 5: {
      if (r->end_sub_state == 0) {
        if (course_phase_player_count(ctx) == 0) {
          rc = course_phase_section(ctx, r, 1);
          if (rc == 0) rc = n->course_entry_store(n->context, ctx, course_index(ctx));
          if (rc != 0) return rc;
        }
        r->end_sub_state = 1;
      }
      if (r->end_sub_state == 1) {
        if (m->category == 5 || m->category == 6) {
          rc = n->goal_time_add(n->context, ctx);
          if (rc != 0) return rc;
        }
        // Recorded before the view calls, which may wait. Otherwise a repeat of this state would
        // call goal_time_add a second time for the same event.
        r->end_sub_state = 2;
      }
      uint32_t views = 0;
      rc = n->view_count(n->context, ctx, &views);
      if (rc == 0 && views == 1) rc = n->view_shake_clear(n->context, ctx, 0);
      if (rc == 0) r->end_sub_state = 0;
      break;
    }
    case 6:
      rc = course_phase_return_host(ctx, r);
      if (rc != 0) return rc;
      r->sub_step = 0;
      r->entry_state = 0;
      // The end is marked only after the host went back. If that return fails, the state stays at
      // 6 and the next call tries it again.
      r->end_state = COURSE_PHASE_ENDED;
      r->end_sub_state = 0;
      return 0;
    default:
      return 0;
  }
  if (rc != 0) return rc;
  r->end_state++;
  return 0;
}

}  // namespace

int course_phase_end(GameplayContext* ctx, CoursePhase* r) {
  if (ctx == nullptr || r == nullptr || ctx->module == nullptr) return ZARN_EINVAL;
  // Tested before the host, because the last state gives the host back. A repeated call after the
  // end thus returns 0 and not ZARN_EINVAL.
  if (r->end_state == COURSE_PHASE_ENDED) return 0;
  if (r->host == nullptr) return ZARN_EINVAL;
  if (r->setup_state != COURSE_PHASE_SET_UP) return ZARN_EBUSY;
  const CoursePhaseNeighbours* n = course_phase_ops(r);
  uint32_t special = 0, has_script = 0;
  int rc = n->course_words(n->context, ctx, &special, &has_script);
  if (rc != 0) return rc;
  if (!has_script) return ZARN_EBUSY;
  while (r->end_state < COURSE_PHASE_ENDED) {
    rc = end_state(ctx, r);
    if (rc != 0) return rc;
  }
  return 0;
}
