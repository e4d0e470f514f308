/*
 * Sets up and frees a race session, keeps its phase words, and answers questions about its riders
 * or resets their shared tables. race_session_init takes a serial from a process-wide counter and
 * allocates the tracker and the pool; race_session_release frees them once no operation is running
 * and the rider tables are empty. In between, the rider functions check the session with usable()
 * and reach riders, course and module through the operations table from ops_of(). Those that fill
 * an out value clear it first, so a failed call leaves zero there.
 */
#include "game/loop/race_session.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <atomic>

#include "game/loop/race_session_internal.h"
#include "host/common/status.h"

using namespace race_detail;

namespace {

std::atomic<uint64_t> g_session_counter{0};

const char* const kPhaseNames[] = {nullptr, "GameInit", "Freeride", "PreRace", "Countdown", "Race", "EndRace",
                                   "Shutdown"};

const uint32_t kFarDistanceBits = 0x501502F9u;  // 1.0e10
}  // namespace

uint64_t race_session_counter_get(void) { return g_session_counter.load(); }
// The next session gets value + 1, so setting the counter back makes later sessions repeat serials
// already given.
void race_session_counter_set(uint64_t value) { g_session_counter.store(value); }

const char* race_phase_name(uint32_t phase) { return phase >= 1 && phase <= 7 ? kPhaseNames[phase] : nullptr; }

// The initialised word is read before anything is written, so new memory must arrive zeroed. The
// rider tables and their counts are not cleared here either. A session that is already set up
// answers its own error if it is unusable, else ZARN_EBUSY.
int race_session_init(RaceSession* session, GameplayContext* context) {
  if (session == nullptr || context == nullptr || context->course == nullptr) return ZARN_EINVAL;
  if (session->initialised != 0) {
    int broken = usable(session);
    return broken != 0 ? broken : ZARN_EBUSY;
  }
  if (frame_runs(session)) return ZARN_EBUSY;
  uint64_t current = g_session_counter.load();
  do {
    // A failed exchange reloads current, so the limit is tested again on each round. A counter at
    // 41 gives serial 42; at UINT64_MAX the call fails rather than wrap to 0, with the session
    // still unchanged.
    if (current == UINT64_MAX) return ZARN_EOVERFLOW;
  } while (!g_session_counter.compare_exchange_weak(current, current + 1));
  session->session_serial = current + 1;
  session->epoch = 1;
  // A fresh session runs no frame and no physics step; its simulation is named by the
  // session and its serial until a simulation of its own begins.
  memset(&session->player_frame, 0, sizeof(session->player_frame));
  memset(session->quiesce, 0, sizeof(session->quiesce));
  session->preframe_stage = session->input_stage = session->control_stage = session->animation_stage = {};
  session->physics = {};
  session->physics.step_token = session;
  session->physics.step_count = session->session_serial;
  memset(&session->frame, 0, sizeof(session->frame));
  memset(session->computer_block, 0, sizeof(session->computer_block));
  memset(session->control_block, 0, sizeof(session->control_block));
  memset(&session->operations, 0, sizeof(session->operations));
  // Set before the allocations: release returns at once while this is 0, so a session that got
  // only one of its two blocks could not free it otherwise.
  session->initialised = 1;
  session->init_error = 0;
  session->context = context;
  session->rumble_error = 0;
  session->split_frame_active = 0;
  session->frame_owner = nullptr;
  const RaceSessionOps* ops = ops_of(session);
  session->tracker = (RacePositionTracker*)ops->allocate(ops->context, sizeof(RacePositionTracker));
  if (session->tracker != nullptr) {
    memset(session->tracker, 0, sizeof(*session->tracker));
    session->tracker->leader = -1;
    session->tracker->word = 1;
  } else {
    latch(&session->init_error, ZARN_ENOMEM);
  }
  session->pool = (RacePool*)ops->allocate(ops->context, sizeof(RacePool));
  if (session->pool != nullptr) {
    memset(session->pool, 0, sizeof(*session->pool));
    pool_rebuild(session->pool);
    session->pool->session = session;
  } else {
    latch(&session->init_error, ZARN_ENOMEM);
  }
  session->rider_index_flag = 0;
  session->phase = 0;
  session->phase_check = 0;
  session->phase_name = nullptr;
  session->opponents_placed = 0;
  return session->init_error;
}

// Looks at the pointers and not at the counts, so a rider left beyond a count still makes the
// answer 0. A null session also gives 0.
int race_session_tables_empty(const RaceSession* s) {
  if (s == nullptr) return 0;
  for (uint32_t i = 0; i < RACE_MAX_RIDERS; ++i)
    if (s->riders[i] != nullptr) return 0;
  for (uint32_t i = 0; i < RACE_MAX_HUMANS; ++i)
    if (s->humans[i] != nullptr || s->human_handles[i] != nullptr) return 0;
  for (uint32_t i = 0; i < RACE_MAX_GROUP; ++i)
    if (s->opponents[i] != nullptr || s->event_riders[i] != nullptr || s->opponent_handles[i] != nullptr ||
        s->event_rider_handles[i] != nullptr)
      return 0;
  return s->replay_rider == nullptr ? 1 : 0;
}

// Releasing a session that is not set up succeeds and does nothing, so a repeated call is
// harmless. ZARN_EBUSY comes before anything is freed and leaves the session whole for a later
// try.
int race_session_release(RaceSession* session) {
  if (session == nullptr) return ZARN_EINVAL;
  if (session->initialised == 0) return 0;
  const RaceSessionOps* ops = ops_of(session);
  // The busy tests read through session->tracker, which can be null after a failed allocation, so
  // they run only for a usable session.
  if (usable(session) == 0) {
    bool busy = frame_runs(session) || replay_busy(session) || pool_busy(session) || session->tracker->busy != 0 ||
                session->players_load.state != 0 || session->reset.owner != nullptr || session->prerace_active ||
                session->group_add.group_plus_one != 0 || session->group_remove.group_plus_one != 0 ||
                session->fill_owner != nullptr || session->roster_stage != 0 || session->busy_words[0] != 0 ||
                session->busy_words[1] != 0 || session->busy_words[2] != 0 || session->borrows != 0;
    for (uint32_t i = 0; i < RACE_OP_COUNT; ++i) busy = busy || session->operations.ops[i].active != 0;
    if (busy || !race_session_tables_empty(session)) return ZARN_EBUSY;
    ops->replay_snapshot_release(ops->context, session);
  }
  // A session that lost an allocation holds nothing else: free what it has.
  if (session->pool != nullptr) ops->free(ops->context, session->pool);
  if (session->tracker != nullptr) ops->free(ops->context, session->tracker);
  session->pool = nullptr;
  session->tracker = nullptr;
  if (session->course_path != nullptr) ops->course_path_unbind(ops->context, session);
  session->course_path = nullptr;
  session->context = nullptr;
  session->initialised = 0;
  return 0;
}

// Setting the current phase again does nothing, which keeps previous_phase from being overwritten
// with the same value. Going from 3 to 4 leaves previous_phase 3 and phase 4; a following 9 is out
// of range and leaves previous_phase 4, phase 0 and no name.
void race_session_phase_set(RaceSession* session, uint32_t phase) {
  if (session == nullptr || usable(session) != 0 || session->phase == phase) return;
  session->previous_phase = session->phase;
  session->previous_phase_check = session->phase_check;
  if (phase < 1 || phase > 7) {
    session->phase = 0;
    session->phase_check = 0;
    session->phase_name = nullptr;
    return;
  }
  session->phase = phase;
  session->phase_check = phase;
  session->phase_name = kPhaseNames[phase];
}

// Unlike race_session_phase_set, leaves the previous phase words alone and ignores a phase outside
// 1 to 7 instead of clearing to 0.
void race_session_phase_restore(RaceSession* session, uint32_t phase) {
  if (session == nullptr || usable(session) != 0 || phase < 1 || phase > 7) return;
  session->phase = phase;
  session->phase_check = phase;
  session->phase_name = kPhaseNames[phase];
}

uint32_t race_session_tick_get(const RaceSession* session) { return session != nullptr ? session->tick : 0; }

// Fills out only after the last check has passed, so a caller sees either a filled context or one
// that is all zero.
int race_session_step_context_get(RaceSession* session, RiderStepContext* out) {
  if (out != nullptr) memset(out, 0, sizeof(*out));
  if (session == nullptr || out == nullptr) return ZARN_ENODATA;
  int rc = usable(session);
  if (rc != 0) return rc;
  GameplayContext* ctx = session->context;
  if (ctx == nullptr || ctx->module == nullptr || ctx->world_holder == nullptr || ctx->course_record == nullptr)
    return ZARN_ENODATA;
  if (&ctx->session != session) return ZARN_EINVAL;
  // The release takes the riders away, so it answers before their parameters are read.
  if (session->roster_stage != 0) return ZARN_EBUSY;
  const RaceSessionOps* ops = ops_of(session);
  // The first human, or the first table entry when there is none, stands for the whole session:
  // view, profile and loading records come from its creation parameters, which must agree with the
  // context.
  Rider* first = session->humans[0] != nullptr ? session->humans[0] : session->riders[0];
  const RiderCreationParams* params = nullptr;
  if (first == nullptr || ops->rider_creation_params(ops->context, first, &params) != 0 || params == nullptr)
    return ZARN_ENODATA;
  if (params->loading_record == nullptr || params->loading_resources == nullptr || params->loading_input == nullptr)
    return ZARN_ENODATA;
  if (params->profile != ctx->profile || params->session_state != ctx->session_state) return ZARN_ENODATA;
  if (params->session != session || params->context != ctx) return ZARN_EINVAL;
  RaceModuleBlocks blocks = {};
  rc = ops->module_blocks(ops->context, ctx->module, &blocks);
  if (rc != 0) return rc;
  // The context of a rider operation inside a physics step names the step: its record, the
  // physics step serial and the session step token, which the rate readers compare.
  if (session->physics.record != nullptr) {
    out->staging = session->physics.record;
    out->staging_word = (uintptr_t)session->physics.serial;
    out->session_serial = (uintptr_t)session->physics.step_token;
  }
  out->view = params->view;
  out->course_world = ctx->course;
  out->course_record = ctx->course_record;
  out->scene_record = ctx->scene_record;
  out->world_path = ctx->world_holder;
  out->context = ctx;
  out->session = session;
  out->module_gameplay = blocks.gameplay;
  out->profile = params->profile;
  out->session_state = params->session_state;
  out->control_table = blocks.control_table;
  out->event_tables = ctx->event_tables;
  out->loading_record = params->loading_record;
  out->loading_resources = params->loading_resources;
  out->scoring = blocks.scoring;
  out->rider_defaults = blocks.rider_defaults;
  out->sound = ctx->sound;
  out->loading_input = params->loading_input;
  // Points at four consecutive entries of the timing block; without a block all four stay null
  // instead of being offset from null.
  for (uint32_t i = 0; i < 4; ++i) out->timing[i] = blocks.timing != nullptr ? blocks.timing + i : nullptr;
  return 0;
}

// The first human without a finish time ends the walk with 0 in *out. A time of 0.0 counts as
// finished and -1.0 does not; with no humans the answer is 1.
int race_session_humans_finished(RaceSession* session, int32_t* out) {
  if (out != nullptr) *out = 0;
  if (session == nullptr || out == nullptr) return ZARN_EINVAL;
  int rc = usable(session);
  if (rc != 0) return rc;
  if (session->human_count < 0 || session->human_count > (int32_t)RACE_MAX_HUMANS) return ZARN_ERANGE;
  const RaceSessionOps* ops = ops_of(session);
  for (int32_t i = 0; i < session->human_count; ++i) {
    if (session->humans[i] == nullptr) return ZARN_ENODATA;
    RiderStatus st = {};
    rc = ops->rider_status(ops->context, session->humans[i], &st);
    if (rc != 0) return rc;
    // A NaN fails the comparison too.
    if (!(st.finish_time >= 0.0f)) return 0;
  }
  *out = 1;
  return 0;
}

// While a players load is under way the human table may still be filling, so the question is
// refused instead of answered from part of it.
int race_session_all_finished(RaceSession* session, int32_t* out) {
  if (out != nullptr) *out = 0;
  if (session == nullptr || out == nullptr) return ZARN_EINVAL;
  if (session->players_load.state != 0) return ZARN_EBUSY;
  return race_session_humans_finished(session, out);
}

int race_session_pair_table_reset(RaceSession* session) {
  if (session == nullptr) return ZARN_EINVAL;
  int rc = usable(session);
  if (rc != 0) return rc;
  if (session->roster_stage != 0 || session->split_frame_active != 0) return ZARN_EBUSY;
  if (!counts_in_range(session)) return ZARN_ERANGE;
  const RaceSessionOps* ops = ops_of(session);
  int32_t count = session->rider_count;
  RiderStatus status[RACE_MAX_RIDERS] = {};
  RiderPairEntry* tables[RACE_MAX_RIDERS] = {};
  // Everything is looked up first so a missing rider leaves every table as it was.
  for (int32_t i = 0; i < count; ++i) {
    if (session->riders[i] == nullptr) return ZARN_ENODATA;
    rc = ops->rider_status(ops->context, session->riders[i], &status[i]);
    if (rc == 0) rc = ops->rider_pair_table(ops->context, session->riders[i], &tables[i]);
    if (rc != 0) return rc;
    if (tables[i] == nullptr) return ZARN_ENODATA;
  }
  float far;
  memcpy(&far, &kFarDistanceBits, sizeof(far));
  // Writes all RACE_MAX_RIDERS entries of a rider's table, so entries past the current count are
  // reset too.
  for (int32_t i = 0; i < count; ++i) {
    for (int32_t j = 0; j < (int32_t)RACE_MAX_RIDERS; ++j) {
      RiderPairEntry* e = &tables[i][j];
      e->distance = far;
      e->bearing = 0.0f;
      e->values[0] = 0;
      e->values[1] = 0;
      e->word = 0;
      // With three riders, rider 0 gets active pairs with 1 and 2 if it is active itself; entry 0
      // (itself) and entries 3 to 5 get 0. Only the row's own rider is tested for active, not the
      // other one.
      e->pair_active = (i != j && j < count && status[i].active != 0) ? 1 : 0;
      e->other_is_human = (j < count && status[j].human != 0) ? 1 : 0;
      e->zero = 0;
    }
    // A failure here returns with the tables up to i already rewritten and the later ones as they
    // were.
    rc = ops->rider_progress_mark(ops->context, session->riders[i]);
    if (rc != 0) return rc;
  }
  return 0;
}

int race_session_group_placed(RaceSession* session, uint32_t group, int32_t* out) {
  if (out != nullptr) *out = 0;
  if (session == nullptr || out == nullptr || group > 1) return ZARN_EINVAL;
  int rc = usable(session);
  if (rc != 0) return rc;
  int32_t n = *group_count(session, group);
  if (n < 0 || n > (int32_t)RACE_MAX_GROUP) return ZARN_ERANGE;
  const RaceSessionOps* ops = ops_of(session);
  int32_t places = 0;
  // An empty group counts as placed, without asking the course for its placement count.
  if (n > 0) {
    rc = ops->course_placement_count(ops->context, session->context, &places);
    if (rc != 0) return rc;
  }
  for (int32_t g = 0; g < n; ++g) {
    Rider* r = group_table(session, group)[g];
    int32_t* index = nullptr;
    uint8_t* flag = nullptr;
    if (r == nullptr) return ZARN_ENODATA;
    rc = ops->rider_placement(ops->context, r, &index, &flag);
    if (rc != 0) return rc;
    if (index == nullptr) return ZARN_ENODATA;
    // Valid places run from 0 to places - 1: with 8 places, index 7 is placed, while 8 and -1 are
    // not.
    if (*index == -1 || *index >= places) return 0;
  }
  *out = 1;
  return 0;
}

int race_session_group_places_clear(RaceSession* session, uint32_t group) {
  if (session == nullptr || group > 1) return ZARN_EINVAL;
  int rc = usable(session);
  if (rc != 0) return rc;
  int32_t n = *group_count(session, group);
  if (n < 0 || n > (int32_t)RACE_MAX_GROUP) return ZARN_ERANGE;
  const RaceSessionOps* ops = ops_of(session);
  int32_t places = 0;
  rc = ops->course_placement_count(ops->context, session->context, &places);
  if (rc != 0) return rc;
  *group_placed_flag(session, group) = 0;
  // The group's placed flag is already cleared when the walk starts, so it stays 0 even if a rider
  // lookup fails partway.
  for (int32_t g = 0; g < n; ++g) {
    Rider* r = group_table(session, group)[g];
    int32_t* index = nullptr;
    uint8_t* flag = nullptr;
    if (r == nullptr || ops->rider_placement(ops->context, r, &index, &flag) != 0 || index == nullptr ||
        flag == nullptr)
      return ZARN_ENODATA;
    // Only a rider whose own flag is set loses its place. The new index lies past the end, 12 for
    // a course with 8 places, so race_session_group_placed then answers 0 for the group.
    if (*flag != 0) {
      *flag = 0;
      *index = places + 4;
    }
  }
  return 0;
}


// A non-zero value gives riders their table positions, 0, 1 and 2 for three riders; zero gives
// them all 0. The session's word is stored before the walk, so a failure partway leaves it set
// with only the earlier riders updated.
int race_session_rider_index_flag_set(RaceSession* session, uint32_t value) {
  if (session == nullptr) return ZARN_EINVAL;
  int rc = usable(session);
  if (rc != 0) return rc;
  if (!counts_in_range(session)) return ZARN_ERANGE;
  // Refused while an operation or a frame is running, since either may be working on the same
  // riders.
  if (any_operation(session) || frame_runs(session)) return ZARN_EBUSY;
  const RaceSessionOps* ops = ops_of(session);
  session->rider_index_flag = value;
  for (int32_t i = 0; i < session->rider_count; ++i) {
    if (session->riders[i] == nullptr) return ZARN_ENODATA;
    rc = ops->rider_index_flag_set(ops->context, session->riders[i], value != 0 ? i : 0);
    if (rc != 0) return rc;
  }
  return 0;
}
