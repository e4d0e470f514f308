/*
 * Answers for the rider, bridge, replay, world and scene neighbours of a race session, so that its
 * step calls can run under a test's control. sim_rig_make_on fills the callback tables with the
 * SimRig as context, and the callbacks cast it back to read the errors and results a test has set.
 * Input frames still pass through real frame channels. A step is claimed, prepared, run by the
 * world and committed, after which control_and_physics reads the riders' input and finishes it.
 * The digest at the end hashes a step's outcome and hands its words to the stub world for the next
 * step.
 */
#include "tests/support/sim_doubles.h"

#include <stdlib.h>
#include <string.h>

#include "host/common/status.h"

namespace {

SimRig* rig_of(void* context) { return static_cast<SimRig*>(context); }
// A Rider pointer in this rig is the address of a SimTestRider, so it may be cast back but its
// fields must not be read as a Rider's.
SimTestRider* rider_of(Rider* r) { return reinterpret_cast<SimTestRider*>(r); }
Rider* as_rider(SimTestRider* r) { return reinterpret_cast<Rider*>(r); }
// The lease handed out by lease_open is the input frame channel itself, which is why a plain cast
// is enough.
InputFrameChannel* lease_channel(void* lease) { return static_cast<InputFrameChannel*>(lease); }

// Compares addresses only, so an unknown or null pointer gives null and is not dereferenced.
SimTestChannel* channel_of(SimRig* rig, void* channel) {
  for (auto& c : rig->channels) {
    if (c.get() == channel) return c.get();
  }
  return nullptr;
}

// Riders and the player frame.
int lock_held(void* c, RaceSession*) { return rig_of(c)->lock_error; }
// The count is the full number of riders, while at most SIM_MAX_RIDERS pointers are written. A
// larger count therefore means that the list was cut.
int collect(void* c, RaceSession*, Rider** out, uint32_t* count) {
  SimRig* rig = rig_of(c);
  *count = (uint32_t)rig->riders.size();
  for (uint32_t i = 0; i < *count && i < SIM_MAX_RIDERS; ++i) out[i] = as_rider(rig->riders[i].get());
  return 0;
}
int info(void*, Rider* r, SimRiderInfo* out) {
  *out = rider_of(r)->info;
  return 0;
}
int binding_check(void*, const InputPortBinding* b) { return b->map == nullptr ? ZARN_ENODATA : 0; }
// Folds the submode, then each value and its held flag, into one word by multiply and xor, so the
// order of the entries matters. A record with no entries gives the submode itself.
int pack(void* c, const InputPortBinding* b, uint32_t submode, uint64_t* out) {
  if (rig_of(c)->pack_error != 0) return rig_of(c)->pack_error;
  if (b->frame == nullptr) return ZARN_EINVAL;
  uint64_t word = submode;
  for (uint32_t i = 0; i < b->frame->count; ++i) {
    uint32_t bits = 0;
    // The float's bits are copied, not converted, so 0.0 and -0.0 give different words.
    memcpy(&bits, &b->frame->entries[i].value, sizeof(bits));
    word = word * 1099511628211ull ^ bits ^ b->frame->entries[i].held;
  }
  *out = word;
  return 0;
}
int replay_read(void*, Rider*, uint64_t, InputPortFrame*, uint64_t*) { return ZARN_ENOTSUP; }
int frame_rec(void* c, RaceSession*, SimFrameRecord* out) {
  *out = rig_of(c)->frame;
  return 0;
}
int pose_reset(void* c, void*) {
  rig_of(c)->journal.push_back("model_reset");
  return 0;
}
int contact_check(void* c, RaceSession*) {
  rig_of(c)->journal.push_back("contact");
  return rig_of(c)->contact_error;
}
// The ready flag is cleared before the error check, so a failed open leaves it 0 and the session's
// frame fields as they were.
int split_open(void* c, RaceSession* s, void* block, int32_t* ready) {
  *ready = 0;
  SimRig* rig = rig_of(c);
  if (rig->split_open_error != 0) return rig->split_open_error;
  s->split_frame_active = 1;
  s->frame_owner = block;
  *ready = 1;
  return 0;
}
int split_claim(void*, RaceSession* s, void* block, uint64_t* deadline, int32_t* ready) {
  return sim_step_next(s, block, deadline, ready);
}
int split_admit(void*, RaceSession* s, void* block, int32_t* started) {
  return sim_step_clock_start(s, block, started);
}
int split_close(void*, RaceSession* s, void*, int32_t* done) {
  s->split_frame_active = 0;
  s->frame_owner = nullptr;
  *done = 1;
  return 0;
}
int control_and_physics(SimRig* rig);
// Runs the same control_and_physics as sim_rig_step, so both ways of driving a step share one
// body. The ready flag turns 1 only when that body succeeds.
int physics(void* c, RaceSession*, void*, uint32_t, int32_t* ready) {
  *ready = 0;
  SimRig* rig = rig_of(c);
  if (rig->physics_error != 0) return rig->physics_error;
  int rc = control_and_physics(rig);
  if (rc == 0) *ready = 1;
  return rc;
}
int tick_half(void* c, RaceSession*, void*, int32_t* done) {
  *done = 1;
  return rig_of(c)->tick_half_error;
}
int quiesce(void* c, RaceSession*, StepResult* out) {
  rig_of(c)->journal.push_back("quiesce");
  out->done = 1;
  return 0;
}
int step_ready(void* c, RaceSession*, void*) {
  rig_of(c)->journal.push_back("player");
  return rig_of(c)->step_ready_error;
}
// Has three outcomes: the scripted error, a return of 0 with the result untouched while the
// release is not done, or the frame being given up and the staging released. The first two leave
// the frame owned, so the call can be repeated.
int player_release(void* c, RaceSession* s, void* block, StepResult* out) {
  SimRig* rig = rig_of(c);
  rig->journal.push_back("player_release");
  if (rig->player_release_error != 0) return rig->player_release_error;
  if (rig->player_release_done == 0) return 0;
  s->split_frame_active = 0;
  s->frame_owner = nullptr;
  return sim_step_release(s, block, out);
}
int timeline_reset(void*, RaceSession*) { return 0; }
int frame_errors(void* c, RaceSession*, int32_t* player, int32_t* physics_error) {
  *player = rig_of(c)->player_error;
  *physics_error = rig_of(c)->physics_latched;
  return 0;
}

// Bridge.
uint64_t now(void* c) { return rig_of(c)->now; }
// A null channel asks for the engine's own binding, and any other pointer must be one of the rig's
// channels. The base and token are filled in even when a scripted binding error is returned.
int query_binding(void* c, void* channel, uint64_t* base, uint64_t* token) {
  SimRig* rig = rig_of(c);
  if (channel == nullptr) {
    *base = rig->base;
    *token = rig->token;
    return rig->engine_binding_error;
  }
  SimTestChannel* ch = channel_of(rig, channel);
  if (ch == nullptr) return ZARN_EINVAL;
  *base = ch->base;
  *token = ch->token;
  return ch->binding_error;
}
int deadline_passed(void* c, void* channel, uint64_t deadline) {
  SimRig* rig = rig_of(c);
  SimTestChannel* ch = channel_of(rig, channel);
  if (ch != nullptr && ch->passed_error != 0) return ch->passed_error;
  // The deadline itself does not count as passed: with a deadline of 100, a time of 100 gives
  // ZARN_EAGAIN and 101 gives 0.
  return rig->now > deadline ? 0 : ZARN_EAGAIN;
}
int lease_open(void* c, void* channel, uint64_t, uint64_t, void** lease) {
  SimTestChannel* ch = channel_of(rig_of(c), channel);
  if (ch == nullptr) return ZARN_EINVAL;
  // Opens are counted here and closes in lease_close, so a difference between the two shows a
  // lease that is still out.
  ++ch->opens;
  *lease = ch->rig.channel;
  return 0;
}
int lease_close(void* c, void* lease) {
  for (auto& ch : rig_of(c)->channels) {
    if (ch->rig.channel == lease) ++ch->closes;
  }
  return 0;
}
int acquire_next(void*, void* lease, uint64_t tick, InputFrameLease* out) {
  return input_frame_acquire_next(lease_channel(lease), tick, out);
}
int acquire_replay(void*, void* lease, uint64_t tick, InputFrameLease* out) {
  return input_frame_acquire_replay(lease_channel(lease), tick, out);
}
int frame_get(void*, void* lease, const InputFrameLease* l, const InputFrame** out) {
  return input_frame_lease_get(lease_channel(lease), l, out);
}
// The counter goes up before the real commit runs, so it counts attempts, including those that
// fail.
int commit(void* c, void* lease, InputFrameLease* l) {
  for (auto& ch : rig_of(c)->channels) {
    if (ch->rig.channel == lease) ++ch->commits;
  }
  return input_frame_commit(lease_channel(lease), l);
}
int release(void*, void* lease, InputFrameLease* l) { return input_frame_release(lease_channel(lease), l); }
// Takes and commits frames up to the given time until none is left. ZARN_EAGAIN is the normal end
// and becomes 0; another error stops the loop and is returned.
int catch_up(void*, void* lease, uint64_t until) {
  for (;;) {
    InputFrameLease l = {};
    int rc = input_frame_acquire_next(lease_channel(lease), until, &l);
    if (rc == ZARN_EAGAIN) return 0;
    if (rc == 0) rc = input_frame_commit(lease_channel(lease), &l);
    if (rc != 0) return rc;
  }
}
int capture(void*, void* lease, uint64_t base, uint64_t, InputFrameCapture* out) {
  return input_frame_channel_capture(lease_channel(lease), base, out);
}

// Replay manager.
ReplayManager* manager(void* c, GameplayContext*) {
  SimRig* rig = rig_of(c);
  // The address serves only as a non-null identity, as the replay callbacks work from the context
  // and ignore the manager they are given.
  return rig->has_manager ? reinterpret_cast<ReplayManager*>(&rig->manager_word) : nullptr;
}
int replay_state(void* c, ReplayManager*, SimReplayState* out) {
  *out = rig_of(c)->replay;
  return 0;
}
int claim(void* c, ReplayManager*, const void*, uint32_t on) {
  rig_of(c)->replay.claimed = on;
  return 0;
}
// The first calls only: long runs would fill it for nothing.
void replay_call(SimRig* rig, const char* name) {
  if (rig->replay_calls.size() < 64) rig->replay_calls.push_back(name);
}
int step_open(void* c, ReplayManager*, const SimStepRecord* record, uint64_t, uint64_t* offset) {
  SimRig* rig = rig_of(c);
  replay_call(rig, "open");
  if (rig->step_open_error != 0) return rig->step_open_error;
  FixedClock clock = {};
  fixed_clock_init(&clock, 0, SIM_STEP_RATE, 1);
  // Step indices count from 1 here, so step 1 asks for the deadline of tick 0.
  fixed_clock_tick_deadline(&clock, record->step_index - 1, offset);
  *offset = (uint64_t)((int64_t)*offset + rig->offset_skew);
  // Keeps long runs bounded: at 4096 steps the oldest 2048 go. The newest stay at the back, where
  // the check, word, close and drop callbacks look.
  if (rig->steps.size() >= 4096) rig->steps.erase(rig->steps.begin(), rig->steps.begin() + 2048);
  rig->steps.push_back(SimRecordedStep{*record, {}, 0});
  return 0;
}
// Accepts only the newest step, and only while it is open, its record equals the given one byte
// for byte, and it holds one word per bit set in the mask. A mask of binary 101 needs exactly two
// words.
int step_check(void* c, ReplayManager*, const SimStepRecord* record, uint32_t read_mask) {
  SimRig* rig = rig_of(c);
  if (rig->steps.empty()) return ZARN_NOT_NOW;
  const SimRecordedStep& open = rig->steps.back();
  if (open.closed != 0 || memcmp(&open.record, record, sizeof(*record)) != 0 ||
      open.words.size() != (size_t)__builtin_popcount(read_mask)) {
    return ZARN_NOT_NOW;
  }
  return 0;
}
int rider_word(void* c, ReplayManager*, uint32_t, uint64_t word) {
  // A step must have been opened before, since the word goes to the newest one without a check.
  rig_of(c)->steps.back().words.push_back(word);
  return 0;
}
int step_close(void* c, ReplayManager*, uint64_t) {
  rig_of(c)->steps.back().closed = 1;
  return 0;
}
int capture_commit(void* c, ReplayManager*, GameplayContext*) {
  replay_call(rig_of(c), "commit");
  return rig_of(c)->capture_commit_error;
}
int capture_begin(void* c, ReplayManager*, GameplayContext*) {
  replay_call(rig_of(c), "begin");
  return rig_of(c)->capture_begin_error;
}
// With commit 0 this is a pure question; only commit 1 moves the replay state to 0. A scripted
// error leaves the state alone in both cases.
int start_check(void* c, ReplayManager*, uint32_t, uint32_t commit) {
  SimRig* rig = rig_of(c);
  replay_call(rig, commit != 0 ? "start 1" : "start 0");
  if (rig->start_check_error != 0) return rig->start_check_error;
  if (commit != 0) rig->replay.state = 0;
  return 0;
}
int capture_release(void* c, ReplayManager*, GameplayContext*) {
  replay_call(rig_of(c), "release");
  return rig_of(c)->capture_release_error;
}
int step_drop(void* c, ReplayManager*) {
  SimRig* rig = rig_of(c);
  replay_call(rig, "drop");
  // Only a step that is still open is taken back. A closed one stays recorded, so a drop with
  // nothing open changes nothing.
  if (!rig->steps.empty() && rig->steps.back().closed == 0) rig->steps.pop_back();
  return 0;
}

// World.
ActorRegistry* registry(void* c, GameplayContext*) { return sim_rig_registry(rig_of(c)); }
int world_state(void* c, ActorRegistry*, SimWorldState* out) {
  *out = rig_of(c)->world;
  return 0;
}
int stepping_begin(void* c, ActorRegistry*, const void* owner, uint32_t rate) {
  SimRig* rig = rig_of(c);
  rig->world.owner = owner;
  rig->world.rate = rate;
  rig->world.idle = 1;
  return 0;
}
// Reports the scripted error, or 0 with done left at 0 for a world that has not finished, or a
// completed step. Only the last advances the counters.
int world_step(void* c, ActorRegistry*, const void*, GameplayContext*, uint32_t, int* done) {
  SimRig* rig = rig_of(c);
  *done = 0;
  if (rig->world_step_error != 0) return rig->world_step_error;
  if (rig->world_step_done == 0) return 0;
  ++rig->world.count;
  ++rig->world_steps;
  // The hook runs after the counters move, so it sees the number of the step being completed.
  if (rig->on_world_step != nullptr) rig->on_world_step(rig);
  *done = 1;
  return 0;
}
int release_accept(void* c, ActorRegistry*, const void*) {
  rig_of(c)->journal.push_back("world");
  return rig_of(c)->release_accept_error;
}
int stepping_close(void* c, ActorRegistry*, const void*, StepResult* out) {
  SimRig* rig = rig_of(c);
  rig->journal.push_back("stepping_close");
  if (rig->stepping_close_error != 0) return rig->stepping_close_error;
  out->done = rig->stepping_close_done;
  // Owner and rate are kept until the close is done, so an unfinished close can be asked for
  // again.
  if (out->done != 0) {
    rig->world.owner = nullptr;
    rig->world.rate = 0;
  }
  return 0;
}
int actor_report(void*, ActorRegistry*, uint32_t, SimActorReport*) { return ZARN_ENODATA; }

// Scene.
int sampling_reset(void*, GameplayContext*) { return 0; }
int sampling_offer(void*, GameplayContext*, uint64_t, uint64_t, uint64_t, int32_t* covered) {
  *covered = 0;
  return 0;
}
int snapshots_take(void*, GameplayContext*, uint32_t) { return 0; }
void snapshots_free(void*, GameplayContext*) {}

// Tears down in order of dependence: the staging and session first, then the queues and channels
// they used, then the capture and the context that holds them.
void rig_free(SimRig* rig) {
  if (rig->session != nullptr) {
    StepResult r = {};
    RaceSession* s = rig->session;
    // Staging that still has an owner is released under that owner's name. The split frame and the
    // run flags are cleared first, so the release does not see a running simulation.
    if (s->staging.owner != nullptr) {
      s->split_frame_active = 0;
      rig->ctx->sim.running = 0;
      rig->ctx->sim.start_phase = 0;
      sim_step_release(s, s->staging.owner, &r);
    }
    // The slots point to riders owned by the rig, so they are emptied before the session is
    // released.
    memset(s->riders, 0, sizeof(s->riders));
    s->rider_count = 0;
    s->split_frame_active = 0;
    s->frame_owner = nullptr;
    race_session_release(s);
  }
  for (auto& r : rig->riders) sim_packet_queue_clear(&r->queue, nullptr);
  for (auto& c : rig->channels) input_channel_rig_close(&c->rig);
  if (rig->ctx != nullptr) {
    sim_packet_staging_clear(rig->ctx->sim.capture);
    free(rig->ctx->sim.capture);
  }
  // A context passed to sim_rig_make_on belongs to the caller and is left allocated.
  if (rig->owns_ctx) free(rig->ctx);
  delete rig;
}

int course_word = 0;

// The control stage over every rider, the input commit, the physics count and finish.
int control_and_physics(SimRig* rig) {
  RaceSession* s = rig->session;
  SimStepStaging* st = &s->staging;
  // The frame record copies the staging's claim, so a frame_rec call made during this stage
  // reports the step in progress.
  rig->frame.step_index = st->step_index;
  rig->frame.generation = s->epoch;
  rig->frame.deadline = st->deadline;
  rig->frame.step_number = st->step_number;
  rig->frame.rate = SIM_STEP_RATE;
  rig->frame.race_tick = s->tick;
  // The loop flag and the position below are visible through frame_rec while riders are read. The
  // flag is cleared even when a rider fails.
  rig->frame.control_rider_loop = 1;
  rig->frame_words.clear();
  int rc = 0;
  for (uint32_t p = 0; p < rig->riders.size() && rc == 0; ++p) {
    rig->frame.control_position = p;
    Rider* r = as_rider(rig->riders[p].get());
    uint64_t word = 0;
    bool recorded = false;
    // A test's hook takes over the whole reading of a human rider, recording included, and the
    // flag keeps the word from being recorded a second time below.
    if (rig->riders[p]->info.computer == 0 && rig->control_rider != nullptr) {
      rc = rig->control_rider(rig, p, r, &word);
      recorded = true;
    } else if (rig->riders[p]->info.computer == 0) {
      InputPortBinding b = {};
      // The binding is packed before the input is consumed, and the word is recorded only after
      // both have succeeded.
      rc = sim_step_rider_input_get(s, r, st->deadline, &b);
      if (rc == 0) rc = pack(rig, &b, rig->riders[p]->info.submode, &word);
      if (rc == 0) rc = sim_step_rider_input_consume(s, r);
    } else {
      // Computer riders read no input and get a fixed word from their position: position 2 gives
      // 0xC2.
      word = 0xC0u + p;
    }
    if (rc == 0 && !recorded) rc = sim_step_rider_input_record(s, r, word);
    if (rc == 0) rig->frame_words.push_back(word);
  }
  rig->frame.control_rider_loop = 0;
  if (rc != 0) return rc;
  // Set only around the commit, so that callbacks made from it see that all riders have been read.
  rig->frame.control_read_all = 1;
  rc = input_staging_commit(s, st->input);
  rig->frame.control_read_all = 0;
  if (rc != 0) return rc;
  ++s->sim.committed_steps;
  // Stops with the step counted as committed but not finished, which lets a test look at the state
  // in between.
  if (rig->skip_finish) return 0;
  rig->frame.physics_done = 1;
  rc = sim_step_finish(s);
  rig->frame.physics_done = 0;
  // Counts the finish call whatever it returned; the result still goes to the caller.
  ++rig->full_frames;
  return rc;
}

}  // namespace

std::unique_ptr<SimRig, void (*)(SimRig*)> sim_rig_make() {
  auto* ctx = static_cast<GameplayContext*>(calloc(1, sizeof(GameplayContext)));
  auto rig = sim_rig_make_on(ctx);
  rig->owns_ctx = true;
  return rig;
}

// Builds a rig on the caller's context, which must outlive the rig because rig_free still uses it.
std::unique_ptr<SimRig, void (*)(SimRig*)> sim_rig_make_on(GameplayContext* ctx) {
  std::unique_ptr<SimRig, void (*)(SimRig*)> rig(new SimRig(), rig_free);
  SimRig* r = rig.get();
  r->ctx = ctx;
  // Only the address matters: it gives the context a course that is not null.
  if (r->ctx->course == nullptr) r->ctx->course = &course_word;
  r->session = &r->ctx->session;
  // The tables are filled by position, so these lists must follow the order in which the members
  // are declared. The first member is the context passed to the callbacks.
  r->rider_ops = {r,           lock_held,    collect,   info,      binding_check, pack,     replay_read,
                  frame_rec,   pose_reset,   contact_check, split_open, split_claim, split_close, physics,
                  tick_half,   quiesce,      step_ready, player_release, timeline_reset, frame_errors,
                  split_admit};
  r->bridge_ops = {r,      now,    query_binding, deadline_passed, lease_open, lease_close, acquire_next,
                   acquire_replay, frame_get, commit, release, catch_up, capture};
  r->replay_ops = {r,          manager,    replay_state, claim,        step_open,  step_check,
                   rider_word, step_close, step_drop,    capture_commit, capture_begin, start_check, capture_release};
  r->world_ops = {r, registry, world_state, stepping_begin, world_step, release_accept, stepping_close, actor_report};
  r->scene_ops = {r, sampling_reset, sampling_offer, snapshots_take, snapshots_free};
  r->neighbours = {&r->rider_ops, &r->bridge_ops, &r->replay_ops, &r->world_ops, &r->scene_ops};
  // From here on the context points into the rig, so the rig has to stay alive while steps run on
  // it.
  r->ctx->sim_ops = &r->neighbours;
  r->ctx->sim.rate = SIM_RATE_FRAME;
  race_session_init(r->session, r->ctx);
  r->replay.initialised = 1;
  r->replay.state = 10;
  r->replay.recording = 1;
  r->replay.idle = 1;
  r->replay.queues_empty = 1;
  r->replay.step_list_session = r->session->session_serial;
  r->world.current_actor = UINT32_MAX;
  r->now = r->base;
  return rig;
}

ActorRegistry* sim_rig_registry(SimRig* rig) { return reinterpret_cast<ActorRegistry*>(&rig->registry_word); }

SimTestChannel* sim_rig_add_channel(SimRig* rig) {
  rig->channels.push_back(std::make_unique<SimTestChannel>());
  SimTestChannel* ch = rig->channels.back().get();
  input_channel_rig_open(&ch->rig);
  // The channel starts with the same base and token as the rig, so query_binding gives equal
  // answers for the engine and the channel until a test changes one.
  ch->base = rig->base;
  ch->token = rig->token;
  // One frame current before the base, so the clock start can lease it again.
  InputSample s = input_sample_make(rig->base - 2000000, rig->base - 1000000, 0xF, 0);
  input_sample_ring_push(ch->rig.ring, &s);
  input_channel_rig_steps(ch->rig.channel, rig->base, 1);
  // This is the second time given to the sample above, so sim_rig_feed carries on one period after
  // it.
  ch->fed_until = rig->base - 1000000;
  return ch;
}

// Feeds each channel from where it last stopped up to and including the given time. A later call
// adds only the samples that are new.
void sim_rig_feed(SimRig* rig, uint64_t until_ns) {
  for (auto& ch : rig->channels) {
    const uint64_t period = rig->feed_period;
    for (uint64_t t = ch->fed_until + period; t <= until_ns; t += period) {
      // Levels cycle through 0, 30 and so on up to 180: when t / period is 9, 9 % 7 is 2 and the
      // level is 60.
      uint8_t level = (uint8_t)(((t / period) % 7) * 30);
      InputSample s = input_sample_make(t - 500000, t, 0xF, level);
      // A refused sample ends the feed for this channel. As the mark below has not moved, the next
      // call tries the same time again.
      if (input_sample_ring_push(ch->rig.ring, &s) != 0) break;
      ch->fed_until = t;
    }
  }
}

// The selection is used as an index into the session's rider slots, so it must lie within that
// array and differ between riders.
static SimTestRider* add_rider(SimRig* rig, int32_t selection) {
  rig->riders.push_back(std::make_unique<SimTestRider>());
  SimTestRider* r = rig->riders.back().get();
  r->info.valid = 1;
  r->info.selection = selection;
  r->info.model = &r->model;
  RaceSession* s = rig->session;
  s->riders[selection] = as_rider(r);
  s->rider_count = (int32_t)rig->riders.size();
  ++s->sim.rider_serial;
  return r;
}

SimTestRider* sim_rig_add_human(SimRig* rig, SimTestChannel* channel, uint32_t port, int32_t selection) {
  // Passing null gives the rider a channel of its own; passing an existing one lets several riders
  // share it on different ports.
  if (channel == nullptr) channel = sim_rig_add_channel(rig);
  SimTestRider* r = add_rider(rig, selection);
  // The variant follows the selection, so riders read different buttons: selection 2 uses variant
  // 5, whose action 0 reads button5.
  test_input_map_build(&r->map, 3 + (uint32_t)selection, 20);
  sim_packet_queue_init(&r->queue);
  // The binding points into the rider and its channel. Both are held through unique_ptr, so the
  // pointers stay good when the rig's vectors grow.
  r->binding = {&r->map.map, nullptr, nullptr, channel, port};
  r->info.binding = &r->binding;
  r->info.input_area = &r->area;
  r->info.queue = &r->queue;
  r->info.submode = 1;
  return r;
}

SimTestRider* sim_rig_add_computer(SimRig* rig, int32_t selection) {
  SimTestRider* r = add_rider(rig, selection);
  r->info.computer = 1;
  return r;
}

// Puts session and world under one owner, the address of the context's sim. sim_rig_step passes
// the same address, so call this before stepping directly.
void sim_rig_enter_step_mode(SimRig* rig) {
  rig->session->split_frame_active = 1;
  rig->session->frame_owner = &rig->ctx->sim;
  stepping_begin(rig, sim_rig_registry(rig), &rig->ctx->sim, SIM_STEP_RATE);
}

// Drives one whole step without the frame loop. When no step can be claimed yet it returns
// ZARN_EAGAIN, and a caller can move the time on and call again.
int sim_rig_step(SimRig* rig, uint64_t* deadline) {
  RaceSession* s = rig->session;
  const void* owner = &rig->ctx->sim;
  int32_t ready = 0;
  int rc = sim_step_next(s, owner, deadline, &ready);
  if (rc != 0) return rc;
  if (ready == 0) return ZARN_EAGAIN;
  ActorRegistry* reg = sim_rig_registry(rig);
  rc = sim_step_prepare(s, reg);
  if (rc != 0) return rc;
  int done = 0;
  rc = world_step(rig, reg, owner, rig->ctx, 'Z', &done);
  // There is no later call here to continue an unfinished world step, so it counts as an error.
  if (rc == 0 && done == 0) rc = ZARN_EIO;
  if (rc == 0) rc = sim_step_commit(s, reg);
  if (rc != 0) return rc;
  // Input is read only after the world step has been committed.
  return control_and_physics(rig);
}

namespace {

uint32_t float_bits(float v) {
  uint32_t b = 0;
  memcpy(&b, &v, sizeof(b));
  return b;
}

// Moves each actor by a push taken from the words of the last digested step, so a different input
// word can change the later world. Without a sim_rig_step_digest call between steps, the old words
// are used again.
void stub_world_step(SimRig* rig) {
  SimStubWorld* w = static_cast<SimStubWorld*>(rig->world_data);
  const float dt = 1.0f / 90.0f;
  for (uint32_t i = 0; i < w->actors.size(); ++i) {
    SimStubActor& a = w->actors[i];
    // Actors share the words in turn: with 3 words, actor 5 takes word 2. Before the first digest
    // there are none and the word is 0.
    uint64_t word = w->last_words.empty() ? 0 : w->last_words[i % w->last_words.size()];
    // The masked byte of 0 to 255 becomes a push between -0.1 and about 0.155.
    float push = (float)((word >> (i % 5)) & 0xFF) * 0.001f - 0.1f;
    for (int k = 0; k < 3; ++k) {
      a.velocity[k] = a.velocity[k] * 0.99f + push * (float)(k + 1);
      a.position[k] += a.velocity[k] * dt;
    }
    // Mixing in the position's bits carries even the smallest float difference into the state of
    // later steps.
    a.state = (a.state * 1664525u + 1013904223u) ^ float_bits(a.position[i % 3]);
  }
}

// A running FNV-1a hash over raw bytes. The result depends on the order of the add calls, and a
// hashed struct's padding counts too.
struct Fnv {
  uint64_t h = 0xcbf29ce484222325ull;
  void add(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) {
      h ^= b[i];
      h *= 0x100000001b3ull;
    }
  }
  template <typename T>
  void add(const T& v) {
    add(&v, sizeof(v));
  }
};

}  // namespace

void sim_stub_world_init(SimRig* rig, SimStubWorld* world, uint32_t seed, uint32_t count) {
  world->actors.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    SimStubActor& a = world->actors[i];
    // The digest hashes actors as raw memory, so every byte is set, also when a world is
    // initialised again.
    memset(&a, 0, sizeof(a));
    a.state = seed * 2654435761u + i;
    // Actors start on different axes: actor 4 gets 2.0 on axis 1, as 4 % 3 is 1.
    a.position[i % 3] = (float)i * 0.5f;
  }
  world->last_words.clear();
  rig->world_data = world;
  rig->on_world_step = stub_world_step;
}

// Hashes the newest step, the words read, the progress counters and the actors, so equal runs give
// equal digests. It also stores the words in the world for the next world step, so call it once
// after each step.
uint64_t sim_rig_step_digest(SimRig* rig, SimStubWorld* world) {
  Fnv d;
  // A recorded step is preferred, with its whole record hashed. The other branch hashes three
  // staging fields, so digests from the two branches are not comparable.
  if (!rig->steps.empty()) {
    const SimRecordedStep& rec = rig->steps.back();
    world->last_words = rec.words;
    d.add(rec.record);
  } else {
    // Nothing records: the step is what the staging claimed and the words the riders read.
    const SimStepStaging& st = rig->ctx->session.staging;
    world->last_words = rig->frame_words;
    d.add(st.deadline);
    d.add(st.step_number);
    d.add(st.step_index);
  }
  for (uint64_t w : world->last_words) d.add(w);
  d.add(rig->ctx->session.staging.clock.completed);
  d.add(rig->ctx->session.sim.committed_steps);
  d.add(rig->ctx->sim.committed);
  d.add(rig->world.count);
  d.add(world->actors.data(), world->actors.size() * sizeof(SimStubActor));
  return d.h;
}
