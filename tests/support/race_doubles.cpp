/*
 * Fills the race callback table with small scripted answers, so session code can run against
 * RaceRiderDouble records in place of real riders. Callbacks find the shared state through the
 * context pointer and a rider's record through its handle, and what many of them answer comes from
 * fields a test sets beforehand. Steps whose order a test may check go into one journal, others
 * only raise counters. RaceRig joins the table to a GameplayContext and puts riders into the
 * session in two ways: load_players goes through the session's own load calls, seat writes its
 * tables directly.
 */
#include "tests/support/race_doubles.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host/common/status.h"

namespace {

// Built without std::string's operator+, whose inlined copy GCC 12 flags with a false
// -Wrestrict warning in optimised builds.
std::string rider_name(const char* prefix, uint64_t i) {
  // The largest uint64_t takes 20 digits, which leaves 11 characters for the prefix before
  // snprintf would cut the name short.
  char name[32];
  snprintf(name, sizeof name, "%s%llu", prefix, (unsigned long long)i);
  return name;
}

// Undoes the untyped context pointer. The constructor stores this there, so a table copied
// elsewhere still works on the original RaceDoubles.
RaceDoubles* D(void* c) { return static_cast<RaceDoubles*>(c); }
RaceRiderDouble* R(Rider* r) { return race_double(r); }

// Shared by the three destroy callbacks, which callers poll until done is set. A handle without a
// double counts as destroyed already. The record itself stays in riders, so its counters can still
// be read after the handle is cleared.
int destroy_handle(void* c, Rider** handle, StepResult* out) {
  RaceRiderDouble* r = R(*handle);
  if (r == nullptr) {
    out->done = 1;
    return 0;
  }
  // With destroy_after 3 and a fresh rider, the first two calls return 0 and leave out untouched;
  // the third writes the journal entry, clears the handle and reports done.
  if (++r->destroy_calls < r->destroy_after) return 0;
  D(c)->journal.push_back("destroy:" + r->name);
  *handle = nullptr;
  out->done = 1;
  return 0;
}

}  // namespace

RaceDoubles::RaceDoubles() {
  ops.context = this;
  ops.allocate = [](void* c, size_t size) -> void* {
    RaceDoubles* d = D(c);
    // Counted before the comparison, so from a zero count fail_allocation 2 refuses only the
    // second request and serves the third again. The refused request is counted too.
    if (++d->allocations == d->fail_allocation) return nullptr;
    // Blocks come back zeroed, and from the C heap, so they must be returned through ops.free
    // below.
    return calloc(1, size);
  };
  ops.free = [](void* c, void* block) {
    ++D(c)->frees;
    free(block);
  };
  ops.rider_status = [](void*, Rider* r, RiderStatus* out) {
    *out = R(r)->status;
    return 0;
  };
  ops.rider_creation_params = [](void*, Rider* r, const RiderCreationParams** out) {
    *out = &R(r)->params;
    return 0;
  };
  ops.rider_pair_table = [](void*, Rider* r, RiderPairEntry** out) {
    *out = R(r)->pairs;
    return 0;
  };
  ops.rider_progress_mark = [](void*, Rider* r) {
    ++R(r)->progress_marks;
    return 0;
  };
  ops.rider_placement = [](void*, Rider* r, int32_t** index, uint8_t** flag) {
    *index = &R(r)->placement_index;
    *flag = &R(r)->placement_flag;
    return 0;
  };
  ops.rider_reset = [](void* c, Rider* r, const RiderStepContext*, StepResult* out) {
    RaceRiderDouble* d = R(r);
    ++d->resets;
    D(c)->journal.push_back("reset:" + d->name);
    // Without a script a reset finishes cleanly on its first call. With one, each call uses up one
    // entry, a return code paired with the StepResult to report.
    if (d->reset_script.empty()) {
      out->done = 1;
      out->clean = 1;
      return 0;
    }
    // Taken as a copy, because pop_front destroys the entry that front refers to.
    auto step = d->reset_script.front();
    d->reset_script.pop_front();
    *out = step.second;
    // Keeps the status in step with the script: an entry with done 0 makes rider_status show a
    // reset under way, and a later one with done set ends it.
    d->status.resetting = out->done == 0 ? 1 : 0;
    return step.first;
  };
  ops.rider_quiesce = [](void*, Rider* r, StepResult* out) {
    ++R(r)->quiesces;
    // The next rider_status shows no pending sound, so a caller that waits for that sees it at
    // once.
    R(r)->status.sound_pending = 0;
    out->done = 1;
    return 0;
  };
  ops.rider_index_flag_set = [](void*, Rider* r, int32_t v) {
    R(r)->index_flag = v;
    return 0;
  };
  ops.rider_create_human = [](void* c, Rider** handle, RaceSession*, const RiderCreationParams* params, int32_t) {
    RaceDoubles* d = D(c);
    // The number is the count of all riders so far, not of humans: after two computer riders the
    // next human is "human2". The size is read before add_rider grows the list.
    RaceRiderDouble* r = d->add_rider(rider_name("human", d->riders.size()).c_str(), true);
    // Replaces the human_params that add_rider put in, so a test can look at what the session
    // really passed.
    r->params = *params;
    r->ready_after = d->human_ready_after;
    d->journal.push_back("create:" + r->name);
    *handle = race_rider(r);
    return 0;
  };
  ops.rider_create_computer = [](void* c, Rider** handle, RaceSession*, uint32_t) {
    RaceDoubles* d = D(c);
    // The number goes up even when creation fails: with computer_fail_at 2 the riders are cpu1,
    // then a ZARN_ENOMEM that leaves the handle alone, then cpu3.
    if (++d->computer_created == d->computer_fail_at) return (int)ZARN_ENOMEM;
    RaceRiderDouble* r = d->add_rider(rider_name("cpu", d->computer_created).c_str(), false);
    d->journal.push_back("create:" + r->name);
    *handle = race_rider(r);
    return 0;
  };
  ops.rider_link = [](void*, Rider* r, RaceSession*, int32_t player, int32_t selection) {
    // The selection goes into the status, where rider_status reports it; the player index is kept
    // only on the double.
    R(r)->player_index = player;
    R(r)->status.selection_index = selection;
    return 0;
  };
  // Callbacks that only return 0 accept the call and record nothing, so the doubles cannot show
  // whether they ran.
  ops.rider_second_selection_set = [](void*, Rider*, int32_t) { return 0; };
  ops.rider_input_bind = [](void*, Rider*, const void*, int32_t, int32_t) { return 0; };
  ops.rider_position_tracker_attach = [](void*, Rider*, RacePositionTracker*) { return 0; };
  ops.trick_feedback_open = [](void*, Rider*) { return 0; };
  ops.trick_feedback_reset = [](void*, Rider*) { return 0; };
  ops.rider_selection_apply_human = [](void*, Rider*, uint32_t) { return 0; };
  ops.rider_standing_weight_clear = [](void*, Rider*) { return 0; };
  ops.rider_computer_profile_setup = [](void*, Rider*) { return 0; };
  ops.rider_computer_begin = [](void*, Rider*) { return 0; };
  ops.rider_selection_apply = [](void*, Rider*, uint32_t) { return 0; };
  ops.rider_human_load_step = [](void*, Rider* r, const RiderStepContext*, const void*, int32_t* ready) {
    RaceRiderDouble* d = R(r);
    *ready = ++d->load_calls >= d->ready_after ? 1 : 0;
    if (*ready) d->status.active = 1;
    return 0;
  };
  ops.rider_computer_load_step = [](void*, Rider*, const RiderStepContext*, int32_t* ready) {
    *ready = 1;
    return 0;
  };
  ops.rider_retire = [](void*, Rider*, StepResult* out) {
    out->done = 1;
    return 0;
  };
  ops.rider_destroy_request = destroy_handle;
  ops.rider_group_destroy_request = destroy_handle;
  ops.rider_replay_destroy_request = destroy_handle;
  ops.rider_rumble_apply = [](void*, Rider*, GameplayContext*) { return 0; };
  ops.anim_request_start = [](void* c, void*, const void*, const void*, uint32_t, int32_t* error) {
    *error = D(c)->anim_error;
    return D(c)->anim_answer;
  };
  ops.anim_request_release = [](void*, void*, StepResult* out) {
    out->done = 1;
    return 0;
  };
  ops.profile_slot_pad = [](void*, uint32_t slot, int32_t* out) {
    *out = (int32_t)slot;
    return 0;
  };
  ops.profile_slot_scheme = [](void*, uint32_t, int32_t* out) {
    *out = 0;
    return 0;
  };
  ops.profile_slot_character = [](void*, uint32_t slot, int32_t* out) {
    *out = 10 + (int32_t)slot;
    return 0;
  };
  ops.profile_slot_set_character = [](void*, uint32_t, int32_t) { return 0; };
  ops.profile_slot_set_option = [](void*, uint32_t, uint8_t) { return 0; };
  ops.profile_player_kind = [](void* c, uint32_t, int32_t* out) {
    *out = D(c)->player_kind;
    return 0;
  };
  ops.profile_no_results = [](void*, int32_t* out) {
    *out = 0;
    return 0;
  };
  ops.result_publish = [](void* c, Rider*, uint32_t) {
    ++D(c)->publishes;
    return 0;
  };
  ops.game_data_has_section = [](void* c, uint32_t section, int32_t* out) {
    *out = (D(c)->sections >> section) & 1u;
    return 0;
  };
  ops.game_data_apply_event_setup = [](void* c, int*) {
    ++D(c)->setups;
    // Answers 1, not the 0 that most callbacks here return, and leaves the int it is given
    // unwritten; game_data_store_players does the same.
    return 1;
  };
  ops.game_data_store_players = [](void* c, int*) {
    ++D(c)->stores;
    return 1;
  };
  ops.session_player_count = [](void* c, int32_t* out) {
    *out = D(c)->player_count;
    return 0;
  };
  ops.session_single_player = [](void* c, int32_t* out) {
    *out = D(c)->single_player;
    return 0;
  };
  ops.module_opponent_count = [](void* c, GameModule*, int32_t* out) {
    *out = D(c)->opponent_count;
    return 0;
  };
  ops.module_player_map_set = [](void*, GameModule*, uint32_t, uint32_t) { return 0; };
  ops.module_second_start_mode = [](void*, GameModule*, int32_t* out) {
    *out = 0;
    return 0;
  };
  ops.module_blocks = [](void* c, GameModule*, RaceModuleBlocks* out) {
    RaceDoubles* d = D(c);
    out->gameplay = d->blocks[0];
    out->control_table = d->blocks[1];
    out->scoring = d->blocks[2];
    out->rider_defaults = d->blocks[3];
    out->timing = d->timing;
    return 0;
  };
  ops.course_placement_count = [](void* c, GameplayContext*, int32_t* out) {
    *out = D(c)->placement_count;
    return 0;
  };
  ops.course_path_unbind = [](void*, RaceSession*) {};
  ops.world_objects_owned = [](void*, GameplayContext*, RaceSession*, RacePositionTracker*) { return 0; };
  ops.world_objects_clear = [](void* c, GameplayContext*) {
    ++D(c)->world_clears;
    return 0;
  };
  ops.replay_snapshot_release = [](void*, RaceSession*) {};
  ops.replay_rider_remove = [](void*, RaceSession*) { return 0; };
  ops.rider_pose_parts = [](void* c, Rider* r, RiderPoseParts* out) {
    RaceRiderDouble* d = R(r);
    // An owner set on the double wins over the bound session, which lets a test present a rider
    // that belongs to another session.
    out->session = d->owner != nullptr ? d->owner : D(c)->session;
    out->model = d->has_model ? d->model : nullptr;
    // The double's own address serves as a non-null player; clearing has_player or has_model gives
    // null instead.
    out->anim_player = d->has_player ? d : nullptr;
    return 0;
  };
  ops.anim_player_play_idle = [](void* c, Rider* r, const RiderStepContext*, float weight) {
    // Only a weight of exactly 1 gives a plain entry such as "play:h0"; another weight gives
    // "play:h0?", so a journal comparison catches it.
    D(c)->journal.push_back("play:" + R(r)->name + (weight == 1.0f ? "" : "?"));
    return 0;
  };
  ops.rider_pose_apply = [](void* c, Rider* r) {
    D(c)->journal.push_back("apply:" + R(r)->name);
    return 0;
  };
  ops.model_instance_publish_pose = [](void* c, void* model, int32_t* model_error) {
    RaceDoubles* d = D(c);
    // Only the model pointer arrives here, so the rider is found by it and the first match wins.
    // The answer is 1 on success and 0 with the rider's publish_error otherwise; a model no rider
    // has gives 0 and leaves the journal and model_error untouched.
    for (RaceRiderDouble& r : d->riders) {
      if (r.model != model) continue;
      d->journal.push_back("publish:" + r.name);
      *model_error = r.publish_error;
      return r.publish_error == 0 ? 1 : 0;
    }
    return 0;
  };
}

RaceRiderDouble* RaceDoubles::add_rider(const char* name, bool human) {
  riders.emplace_back();
  // This address becomes the rider's handle, so riders must keep its elements in place as it
  // grows.
  RaceRiderDouble* r = &riders.back();
  r->name = name;
  r->status.human = human ? 1 : 0;
  r->status.computer = human ? 0 : 1;
  r->status.finish_time = -1.0f;
  // Computer riders are active from the start; a human becomes active through its load step, or in
  // seat.
  r->status.active = human ? 0 : 1;
  // Copied now, so riders added before bind do not get the pointers it fills in.
  r->params = human_params;
  return r;
}

RaceRig::RaceRig() : context(new GameplayContext()) {
  GameplayContext* c = context.get();
  c->module = module();
  c->course = course;
  doubles.bind(c, course_record, world_holder, profile, state, loading);
}

// Needs at least three rows in loading. The pointers are stored, not what they point to, so the
// context and the buffers must outlive their use through the doubles.
void RaceDoubles::bind(GameplayContext* c, void* course_record, void* world_holder, void* profile, void* state,
                       uint8_t (*loading)[16]) {
  c->course_record = course_record;
  c->world_holder = world_holder;
  c->profile = profile;
  c->session_state = state;
  c->race_ops = &ops;
  session = &c->session;
  RiderCreationParams& p = human_params;
  p.context = c;
  p.session = &c->session;
  p.profile = profile;
  p.session_state = state;
  p.loading_record = loading[0];
  p.loading_resources = loading[1];
  p.loading_input = loading[2];
}

RaceRig::~RaceRig() {
  // Leave nothing allocated behind, whatever the test left in the tables.
  RaceSession* s = session();
  // The pool and tracker are looked at only in an initialised session, and go back through the
  // table, whose free matches the calloc in allocate.
  if (s->initialised != 0) {
    if (s->pool != nullptr) doubles.ops.free(doubles.ops.context, s->pool);
    if (s->tracker != nullptr) doubles.ops.free(doubles.ops.context, s->tracker);
  }
}

int RaceRig::load_players(int32_t count) {
  doubles.player_count = count;
  int rc = race_session_players_load_begin(session(), &doubles.human_params, loading[0], controllers, nullptr,
                                           nullptr, 0, load_args);
  if (rc != 0) return rc;
  // The bound turns a load that never finishes into ZARN_EBUSY instead of a hanging test.
  for (int i = 0; i < 64; ++i) {
    int32_t done = 0;
    rc = race_session_players_load_step(session(), &done);
    // When done is set without an error rc is 0, so one return serves both success and failure.
    if (rc != 0 || done != 0) return rc;
  }
  return ZARN_EBUSY;
}

// Seats riders without the load calls. On an empty session, seat(1, 2, 0) gives riders h0, o0, o1
// and a rider_count of 3. New riders follow those already in riders, but the tables for each kind
// fill from index 0 and their counts are replaced, so seat all riders of a kind in one call.
void RaceRig::seat(uint32_t humans, uint32_t opponents, uint32_t event_riders) {
  RaceSession* s = session();
  int32_t r = s->rider_count;
  for (uint32_t i = 0; i < humans; ++i) {
    RaceRiderDouble* d = doubles.add_rider(rider_name("h", i).c_str(), true);
    d->status.active = 1;
    // Read before the next line advances r, so the selection index equals the rider's place in
    // riders.
    d->status.selection_index = r;
    s->human_handles[i] = s->humans[i] = s->riders[r++] = race_rider(d);
  }
  for (uint32_t i = 0; i < opponents; ++i) {
    RaceRiderDouble* d = doubles.add_rider(rider_name("o", i).c_str(), false);
    s->opponent_handles[i] = s->opponents[i] = s->riders[r++] = race_rider(d);
  }
  for (uint32_t i = 0; i < event_riders; ++i) {
    RaceRiderDouble* d = doubles.add_rider(rider_name("e", i).c_str(), false);
    s->event_rider_handles[i] = s->event_riders[i] = s->riders[r++] = race_rider(d);
  }
  s->rider_count = r;
  s->human_count = (int32_t)humans;
  s->opponent_count = (int32_t)opponents;
  s->event_rider_count = (int32_t)event_riders;
}
