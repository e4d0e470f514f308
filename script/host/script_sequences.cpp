/*
 * Pushes presentation commands into the script host's two rings and sees them through to their
 * prefetch. Natives reach slot 0 through script_host_native_command, which pushes a command and
 * steps the slot, or starts its presentation. The cue and result sequences work on slot 1:
 * sequence_checks claims the caller's record, push_run walks its states, and secondary_push does
 * one push and its prefetch. A caller repeats a call with the same record and arguments while it
 * answers ZARN_EBUSY, and the record resumes where it stood. A frame context is lent to the host
 * for the length of a call and taken back before the return.
 */
#include "script/host/script_sequences.h"

#include "game/loop/race_session.h"
#include "host/common/status.h"
#include "script/host/script_host.h"
#include "script/host/script_filter.h"
#include "script/host/script_host_commands.h"
#include "script/host/script_sequences_internal.h"

namespace {

int n_start(void*, ScriptHost*, uint32_t, int32_t, int32_t, ScriptFrameContext*, int32_t* movie_wait) {
  if (movie_wait) *movie_wait = 0;
  return ZARN_ENOTSUP;
}
int n_prefetch(void*, ScriptHost*, ScriptFrameContext*, uint32_t, int32_t) { return ZARN_ENOTSUP; }
int n_section(void*, GameplayContext*, uint32_t, int32_t* present) {
  if (present) *present = 0;
  return ZARN_ENOTSUP;
}
int n_event(void*, GameplayContext*, ScriptEventFacts* out) {
  if (out) *out = ScriptEventFacts{};
  return ZARN_ENOTSUP;
}
int n_rider(void*, const Rider*, ScriptRiderFacts* out) {
  if (out) *out = ScriptRiderFacts{};
  return ZARN_ENOTSUP;
}
int n_class(void*, GameplayContext*, int32_t, int32_t* class_byte) {
  if (class_byte) *class_byte = 0;
  return ZARN_ENOTSUP;
}
int n_award(void*, GameplayContext*, ScriptAwardFacts* out) {
  if (out) *out = ScriptAwardFacts{};
  return ZARN_ENOTSUP;
}
int n_award_word(void*, GameplayContext*, int32_t, int32_t, uint32_t*, int32_t) { return ZARN_ENOTSUP; }
int n_course_flag(void*, GameplayContext*) { return ZARN_ENOTSUP; }
int n_request(void*, AudioServices*, const void*, uint32_t, int32_t* value, StepResult* result) {
  if (value) *value = 0;
  if (result) *result = StepResult{};
  return ZARN_ENOTSUP;
}
int n_quiesce(void*, AudioServices*, const void*, StepResult* result) {
  if (result) *result = StepResult{};
  return ZARN_ENOTSUP;
}

// Filled by position: the order must follow the fields of ScriptSequenceNeighbours, with the null
// context first.
const ScriptSequenceNeighbours kUnbuilt = {nullptr,   n_start,      n_prefetch,    n_section, n_event,  n_rider,
                                           n_class,   n_award,      n_award_word,  n_course_flag,
                                           n_request, n_quiesce};
// Stays non-null, because the install function turns a null table into kUnbuilt; callers therefore
// use g_n without a check.
const ScriptSequenceNeighbours* g_n = &kUnbuilt;

constexpr uint32_t kNativeFlags = SCRIPT_COMMAND_SKIPPABLE | SCRIPT_COMMAND_PASSED_ON_SKIP;

// The master table index of a master id; -1 when absent.
int32_t master_index(const ScriptHost* host, uint32_t id) {
  const ScriptMasterTable* t = &host->master;
  // A null entry array reads as an empty table, and the first match wins if an id occurs twice.
  for (uint32_t i = 0; t->entries && i < t->count; ++i) {
    if (t->entries[i].id == id) return (int32_t)i;
  }
  return -1;
}

// Hands out a slot only while the host's slots are open, the slot's back link names this host and
// its ring is valid. The index itself is not checked, so callers must pass one in range.
ScriptHostSlot* linked_slot(ScriptHost* host, uint32_t index) {
  ScriptHostSlot* s = &host->slots.slots[index];
  if (!host->slots_open || s->host != host || !script_host_ring_valid(&s->ring)) return nullptr;
  return s;
}

int slot_busy(const ScriptHostSlot* s) { return s->run_state || s->running || s->ending_busy || s->retire_busy; }

// One push of a slot-1 sequence with its prefetch; the record's sub-state says which part
// is done.
int secondary_push(ScriptHost* host, ScriptHostSlot* s, ScriptSequenceRecord* r, ScriptFrameContext* frame,
                   int32_t command, uint32_t flags, int32_t direct, int32_t master = -1) {
  // sub_state makes the push repeatable: 0 means not pushed yet, 1 pushed with no prefetch needed,
  // 2 pushed with the prefetch outstanding. If the prefetch answers ZARN_EBUSY the record stays at
  // 2, and the next call goes on with the prefetch instead of pushing the command twice.
  if (r->sub_state == 0) {
    if (s->ring.full) return ZARN_EBUSY;
    script_host_ring_push(&s->ring, command, flags, nullptr);
    // The push takes no master, so it is written afterwards into the entry just added, the last of
    // the ring; -1 stands for none.
    script_host_ring_at(&s->ring, script_host_ring_count(&s->ring) - 1)->master = master;
    r->sub_state = s->command_phase != 0 ? 2 : 1;
  }
  if (r->sub_state == 2) {
    // Worked out again on each retry, not kept in the record, so the pushed command must still be
    // the ring's last entry when a waiting prefetch is repeated.
    const uint32_t position = script_host_ring_count(&s->ring) - 1;
    // The prefetch starts a command, which reads the frame context through the host.
    ScriptFrameContext* lent = host->frame ? nullptr : frame;
    // Lent only when the host has no frame, and taken back only in that case; a frame that
    // push_run has already set stays in place for its next command.
    if (lent) host->frame = lent;
    int rc = g_n->secondary_prefetch(g_n->context, host, host->frame, position, direct);
    if (lent) host->frame = nullptr;
    if (rc) return rc;
  }
  r->sub_state = 0;
  return 0;
}

// What the cue and result sequences check before they run; 0 to go on.
int sequence_checks(GameplayContext* g, ScriptHost* h, ScriptSequenceRecord* r, int32_t a0, int32_t a1,
                    ScriptHostSlot** slot) {
  if (!h->gameplay || !g->view) return ZARN_ENODATA;
  // The gameplay and the host must name each other; a record being stopped is turned away as well.
  if (h->gameplay != g || g->script_host != h || !h->gameplay_enabled || r->stopping) return ZARN_EBUSY;
  if (r->error || r->error2) return r->error ? r->error : r->error2;
  // A record in progress belongs to the call that began it. Begun for cue 14, variant 0, it
  // answers ZARN_EBUSY to cue 15 until it has completed.
  if (r->state && (r->args[0] != a0 || r->args[1] != a1 || r->gameplay != g || r->host != h)) return ZARN_EBUSY;
  ScriptHostSlot* s = linked_slot(h, 1);
  if (!s) return ZARN_EINVAL;
  if (slot_busy(s)) return ZARN_EBUSY;
  if (h->frame) return ZARN_EBUSY;  // another host operation runs
  // The record is claimed after the checks have passed, so a refused first call leaves it idle and
  // free for other arguments.
  if (!r->state) {
    r->state = 1;
    r->args[0] = a0;
    r->args[1] = a1;
    r->gameplay = g;
    r->host = h;
    r->master = -1;
  }
  *slot = s;
  return 0;
}

// Runs the pushes of the record's state on (one command per state) with the frame context
// lent to the host; completes the record after the last.
int push_run(GameplayContext* g, ScriptHost* h, ScriptSequenceRecord* r, ScriptHostSlot* s, const int32_t* commands,
             const uint32_t* flags, int32_t count, int32_t direct, int32_t* done) {
  // This context lives on the stack, so host->frame has to be cleared before every return below,
  // or the host would keep a dangling pointer.
  ScriptFrameContext frame = {&g->session, g->session_state, g->profile, nullptr, (AudioServices*)g->sound};
  h->frame = &frame;
  int rc = 0;
  // State n stands for commands[n - 1]. With {16, 17}, state 1 pushes 16, state 2 pushes 17 and
  // state 3 ends the loop; if 17 meets a full ring the state stays 2 and the next call starts with
  // 17.
  while (r->state >= 1 && r->state <= count) {
    rc = secondary_push(h, s, r, &frame, commands[r->state - 1], flags[r->state - 1], direct);
    if (rc) break;
    r->state++;
  }
  h->frame = nullptr;
  if (rc) {
    // ZARN_EBUSY means try again and is not recorded. Other codes stick in the record, and
    // sequence_checks answers them from then on.
    if (rc != ZARN_EBUSY) r->error = rc;
    return rc;
  }
  *r = ScriptSequenceRecord{};
  *done = 1;
  return 0;
}

}  // namespace

const ScriptSequenceNeighbours* script_sequence_neighbours(void) { return g_n; }

// The pointer is kept, not a copy, so the table must outlive its installation.
const ScriptSequenceNeighbours* script_sequence_neighbours_install(const ScriptSequenceNeighbours* table) {
  const ScriptSequenceNeighbours* before = g_n;
  g_n = table ? table : &kUnbuilt;
  return before;
}

const ScriptSequenceNeighbours* script_sequence_neighbours_unbuilt(void) { return &kUnbuilt; }

int script_host_native_command(GameplayContext* gameplay, int32_t value, uint32_t type) {
  if (!gameplay || !gameplay->script_host) return ZARN_EINVAL;
  // Answered before slot 0 is looked at, so an unknown type succeeds even while the slots are
  // closed or busy.
  if (type > SCRIPT_NATIVE_COMMAND_START) return 0;
  ScriptHost* host = gameplay->script_host;
  ScriptHostSlot* slot = &host->slots.slots[0];
  if (!host->slots_open || slot->host != host || !script_host_ring_valid(&slot->ring)) return ZARN_EINVAL;
  if (slot->run_state || slot->running || slot->ending_busy) return ZARN_EBUSY;
  if (type == SCRIPT_NATIVE_COMMAND_START) {
    ScriptFrameContext frame = script_sequence_frame(gameplay);
    int32_t wait = 0;
    return g_n->player_command_start(g_n->context, host, 0, 1, 0, &frame, &wait);
  }
  if (type == SCRIPT_NATIVE_COMMAND_NUMBER) {
    script_host_ring_push(&slot->ring, value, kNativeFlags, nullptr);
  } else {
    const int32_t index = master_index(host, (uint32_t)value);
    // The entry count tells whether the push took place. Only when it grew is the old count the
    // index of the new entry, which then gets its master; otherwise nothing is written. An unknown
    // master id pushes nothing, yet the slot is still stepped.
    const uint32_t before = script_host_ring_count(&slot->ring);
    if (index >= 0) script_host_ring_push(&slot->ring, SCRIPT_COMMAND_MASTER_BY_ID, kNativeFlags, nullptr);
    if (script_host_ring_count(&slot->ring) > before) script_host_ring_at(&slot->ring, before)->master = index;
  }
  return script_host_player_step(host, 0, host->frame);
}

int script_host_secondary_push_start(ScriptHost* host, uint32_t slot, ScriptSequenceRecord* record,
                                     ScriptFrameContext* frame, int32_t command, int32_t direct) {
  if (!host || slot != 1 || !record) return ZARN_EINVAL;
  ScriptHostSlot* s = linked_slot(host, 1);
  if (!s) return ZARN_EINVAL;
  // Once the command is in the ring, a repeated call goes straight to the prefetch and no longer
  // reads command or the flags.
  return secondary_push(host, s, record, frame, command, kNativeFlags, direct);
}

int script_host_event_cue_sequence(GameplayContext* gameplay, ScriptHost* host, ScriptSequenceRecord* record,
                                   uint32_t cue, uint32_t variant, int32_t* done) {
  if (!gameplay || !host || !record || !done || cue < 14 || cue > 16 || variant > 2) return ZARN_EINVAL;
  *done = 0;
  ScriptHostSlot* s = nullptr;
  int rc = sequence_checks(gameplay, host, record, (int32_t)cue, (int32_t)variant, &s);
  if (rc) return rc;
  const uint32_t flags[2] = {kNativeFlags, kNativeFlags};
  if (variant == 1) {
    // The one case with a single command and direct set: cue 14 gives 29, cue 15 gives 30 and cue
    // 16 gives 31.
    const int32_t movie = (int32_t)cue + 15;
    return push_run(gameplay, host, record, s, &movie, flags, 1, 1, done);
  }
  // Commands 0 and 1 belong to cue 14 with variant 0 alone; cue 14 with variant 2, or cue 15 with
  // variant 0, gets 16 and 17.
  const int32_t first = cue == 14 && variant == 0 ? 0 : 16;
  const int32_t commands[2] = {first, first + 1};
  return push_run(gameplay, host, record, s, commands, flags, 2, 0, done);
}

int script_host_result_sequence(GameplayContext* gameplay, ScriptHost* host, ScriptSequenceRecord* record,
                                uint32_t variant, int32_t* done) {
  if (!gameplay || !host || !record || !done || variant > 3) return ZARN_EINVAL;
  *done = 0;
  // Completes without looking at the host or slot 1, and wipes whatever progress or sticky error
  // the record held.
  if (variant == 1) {
    *record = ScriptSequenceRecord{};
    *done = 1;
    return 0;
  }
  ScriptHostSlot* s = nullptr;
  int rc = sequence_checks(gameplay, host, record, (int32_t)variant, 0, &s);
  if (rc) return rc;
  if (variant == 0) {
    const int32_t commands[2] = {22, 23};
    // The second command, 23, goes without SCRIPT_COMMAND_PASSED_ON_SKIP, unlike the other pushes
    // of these sequences.
    const uint32_t flags[2] = {kNativeFlags, SCRIPT_COMMAND_SKIPPABLE};
    return push_run(gameplay, host, record, s, commands, flags, 2, 0, done);
  }
  const int32_t eleven = 11;
  const uint32_t flags = kNativeFlags;
  return push_run(gameplay, host, record, s, &eleven, &flags, 1, 0, done);
}

int script_host_secondary_push_choose(ScriptHost* host, uint32_t slot, ScriptSequenceRecord* record,
                                      ScriptFrameContext* frame, int32_t command, uint32_t flags, int32_t choose) {
  if (!host || slot != 1 || !record) return ZARN_EINVAL;
  ScriptHostSlot* s = linked_slot(host, 1);
  if (!s) return ZARN_EINVAL;
  int32_t master = -1;
  // The master is drawn once per push. A retry that waits for the prefetch has sub_state 2 and
  // skips the draw; master is then -1 here, but secondary_push no longer reads it.
  if (record->sub_state == 0 && choose) {
    if (s->ring.full) return ZARN_EBUSY;  // draw only when the push can follow
    const ScriptFilterTable* table = &host->filter.table;
    // command is both the number to push and the index of its filter group, so it must lie inside
    // the group table when choose is set.
    if (command < 0 || (uint32_t)command >= table->count || !table->groups) return ZARN_ERANGE;
    const ScriptFilterGroup* g = &table->groups[command];
    if (!g->records || g->count <= 0) return 0;
    ScriptFrameContext* lent = host->frame ? nullptr : frame;
    if (lent) host->frame = lent;
    ScriptConditionMask mask;
    int32_t status = 0;
    const int32_t nobody[3] = {-1, -1, -1};
    // The mask builder answers nonzero for success; a failure that leaves no code becomes
    // ZARN_EIO.
    int rc = script_condition_mask_build(host->frame, nobody, &mask, &status) ? 0 : (status ? status : ZARN_EIO);
    if (!rc) rc = script_host_filter_choose(host, (uint32_t)command, &mask, &master);
    if (lent) host->frame = nullptr;
    if (rc) return rc;
    if (master < 0) return 0;  // no master matches: nothing is pushed
    record->master = master;
  }
  return secondary_push(host, s, record, frame, command, flags, 0, master);
}
