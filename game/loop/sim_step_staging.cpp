/*
 * Runs fixed-rate simulation steps for a race session, claiming one step at a time and, unless
 * playback is set, staging rider input for its deadline before the claim. A step goes through
 * sim_step_next, sim_step_prepare and sim_step_commit, then the riders' inputs are recorded,
 * input_staging_commit settles the leases and sim_step_finish advances the clock. Progress lives
 * in session->staging, whose input record keeps channels, leases and per-rider frames. Riders,
 * input bridge, world and replay are reached through the function tables that ops_of returns.
 * ZARN_EAGAIN and ZARN_EBUSY can be retried, while a latched error is returned by later step
 * calls.
 */
#include "game/loop/sim_step_staging.h"

#include <stdlib.h>
#include <string.h>

#include "game/loop/race_session.h"
#include "game/loop/sim_staging_internal.h"
#include "host/common/status.h"

using namespace sim_detail;

namespace sim_detail {

// Falls back to sim_neighbours_unbuilt when the session, its context or its table is null, so the
// callers here use the result without a null check.
const SimNeighbours* ops_of(const RaceSession* session) {
  if (session != nullptr && session->context != nullptr && session->context->sim_ops != nullptr) {
    return session->context->sim_ops;
  }
  return sim_neighbours_unbuilt();
}

// Neither latch nor record_latch stores these two codes, so a call that returned one can be
// repeated. Other nonzero codes, ZARN_NOT_NOW included, stick once latched.
bool transient(int rc) { return rc == ZARN_EAGAIN || rc == ZARN_EBUSY; }

// Keeps the first lasting error and returns rc unchanged, so it can wrap a return statement. Given
// ZARN_EBUSY, then ZARN_EINVAL, then ZARN_EIO, first_error ends up as ZARN_EINVAL.
int latch(SimStepStaging* s, int rc) {
  if (rc != 0 && !transient(rc) && s->first_error == 0) s->first_error = rc;
  return rc;
}

// Passes only inside a split frame held by this same owner; otherwise it gives ZARN_EBUSY. The
// rider table then has the last word on whether the lock is held.
int frame_lock(RaceSession* session, const void* owner) {
  if (session == nullptr || owner == nullptr) return ZARN_EINVAL;
  if (session->split_frame_active == 0 || session->frame_owner != owner) return ZARN_EBUSY;
  const SimRiderOps* r = ops_of(session)->riders;
  return r->frame_lock_held(r->context, session);
}

// Entry i of info describes entry i of riders, and callers rely on that pairing. A null rider
// gives the retryable ZARN_EBUSY. On failure the set may be only partly filled, so its contents
// must not be used.
int riders_collect(RaceSession* session, RiderSet* set) {
  memset(set, 0, sizeof(*set));
  const SimRiderOps* r = ops_of(session)->riders;
  int rc = r->collect_riders(r->context, session, set->riders, &set->count);
  if (rc != 0) return rc;
  if (set->count > SIM_MAX_RIDERS) return ZARN_ERANGE;
  for (uint32_t i = 0; i < set->count; ++i) {
    if (set->riders[i] == nullptr) return ZARN_EBUSY;
    rc = r->rider_info(r->context, set->riders[i], &set->info[i]);
    if (rc != 0) return rc;
  }
  return 0;
}

// Staging belongs to one serial and one epoch of the session. If either has moved on, the stored
// state is stale even when the owner pointer still matches.
bool identity_same(const SimStepStaging* s, const RaceSession* session) {
  return s->session_id == session->session_serial && s->session_generation == session->epoch;
}

// A frame in progress counts as busy only outside split-frame mode, since steps themselves are run
// from within a split frame.
bool session_busy(const RaceSession* session) {
  return session->frame.frame_in_progress != nullptr && session->split_frame_active == 0;
}

int frame_record(RaceSession* session, SimFrameRecord* out) {
  memset(out, 0, sizeof(*out));
  const SimRiderOps* r = ops_of(session)->riders;
  return r->frame_record(r->context, session, out);
}

// Gives back the leases but leaves channels and lease handles open, so the next deadline can
// acquire on the same handles. Clearing staged makes the next stage_run do its work again instead
// of taking its early return.
void leases_drop(RaceSession* session, InputStagingRecord* rec) {
  const SimBridgeOps* b = ops_of(session)->bridge;
  for (SimChannelRecord& ch : rec->channels) {
    if (ch.lease.kind != INPUT_LEASE_NONE) b->release(b->context, ch.lease_handle, &ch.lease);
    memset(&ch.lease, 0, sizeof(ch.lease));
  }
  rec->staged = 0;
}

// Releases the lease while its handle is still open, then closes the handle. Zeroing the record
// sets channel to null, which marks the slot as free for stage_run.
void channel_close(RaceSession* session, SimChannelRecord* ch) {
  const SimBridgeOps* b = ops_of(session)->bridge;
  if (ch->lease.kind != INPUT_LEASE_NONE) b->release(b->context, ch->lease_handle, &ch->lease);
  if (ch->lease_handle != nullptr) b->lease_close(b->context, ch->lease_handle);
  memset(ch, 0, sizeof(*ch));
}

// Falls back to ZARN_EIO so that a caller who knows the input failed never gets 0, even if the
// record holds no code of its own.
int record_error(const InputStagingRecord* rec) {
  if (rec->first_error != 0) return rec->first_error;
  if (rec->second_error != 0) return rec->second_error;
  return ZARN_EIO;
}

}  // namespace sim_detail

namespace {

bool record_failed(const InputStagingRecord* rec) { return rec->first_error != 0 || rec->second_error != 0; }

// Works like latch but for the input record. The first lasting error also raises the flags in
// staging and sim, which lets sim_step_status_get report the failure without staging input again.
int record_latch(RaceSession* session, InputStagingRecord* rec, int rc) {
  if (rc != 0 && !transient(rc) && rec->first_error == 0) {
    rec->first_error = rc;
    session->staging.input_failed = 1;
    session->sim.input_failure = 1;
  }
  return rc;
}

// 0 when the lease's frame record for the rider's port is found.
int port_record(RaceSession* session, SimChannelRecord* ch, uint32_t port, const InputPortFrame** out) {
  const SimBridgeOps* b = ops_of(session)->bridge;
  const InputFrame* frame = nullptr;
  int rc = b->frame_get(b->context, ch->lease_handle, &ch->lease, &frame);
  if (rc != 0) return rc;
  // The port is used as an index into the frame's array, so it is bounded here. The result points
  // into the bridge's frame and is not a copy.
  if (frame == nullptr || port >= INPUT_FRAME_PORTS) return ZARN_EINVAL;
  *out = &frame->ports[port];
  return 0;
}

// Compares map and port as copied at binding time with their present values, so a change made
// inside the same binding object is noticed too. info.binding must not be null.
bool binding_same(const SimRiderBinding& b, const SimRiderInfo& info) {
  return b.binding == info.binding && b.input_area == info.input_area && b.map == info.binding->map &&
         b.port == info.binding->port;
}

// A null channel gives -1 even though free slots hold null; without that test a null lookup would
// match the first free slot.
int channel_index_of(const InputStagingRecord* rec, void* channel) {
  for (uint32_t i = 0; i < SIM_MAX_CHANNELS; ++i) {
    if (rec->channels[i].channel == channel && channel != nullptr) return (int)i;
  }
  return -1;
}

// Returns the existing record if it still belongs to this session, epoch and owner, else creates
// one. A record that is closing or has failed is refused, so a lasting input error is repeated on
// each later attempt to stage.
int record_create(RaceSession* session, const void* owner, InputStagingRecord** out) {
  SimStepStaging* s = &session->staging;
  if (s->input != nullptr) {
    InputStagingRecord* rec = s->input;
    if (rec->session != session || rec->owner != owner || rec->session_id != session->session_serial ||
        rec->session_generation != session->epoch) {
      return ZARN_NOT_NOW;
    }
    if (rec->closing != 0) return ZARN_ECANCELED;
    if (record_failed(rec)) return record_error(rec);
    *out = rec;
    return 0;
  }
  // Zeroed memory matters: stage_run reads a null channel as a free slot and a null binding as an
  // unbound rider.
  InputStagingRecord* rec = static_cast<InputStagingRecord*>(calloc(1, sizeof(InputStagingRecord)));
  if (rec == nullptr) return ZARN_ENOMEM;
  rec->session = session;
  rec->owner = owner;
  rec->session_id = session->session_serial;
  rec->session_generation = session->epoch;
  s->input = rec;
  *out = rec;
  return 0;
}

// The input of every rider for one deadline, leased and staged.
int stage_run(RaceSession* session, InputStagingRecord* rec, uint64_t deadline) {
  const SimNeighbours* ops = ops_of(session);
  const SimRiderOps* r = ops->riders;
  const SimBridgeOps* b = ops->bridge;
  SimStepStaging* s = &session->staging;
  // Before the clock starts, bindings and channels may be set up afresh. Once it runs they are
  // fixed, and a difference ends in ZARN_NOT_NOW.
  const bool running = s->clock.started != 0;
  RiderSet set;
  int rc = riders_collect(session, &set);
  if (rc != 0) return rc;
  // Staging the same deadline twice is harmless: if the riders, their order and the rider serial
  // are unchanged, the first result stands. Another deadline must wait until the staged leases are
  // dropped.
  if (rec->staged != 0) {
    if (rec->staged_deadline != deadline) return ZARN_EBUSY;
    if (set.count != rec->rider_count || session->sim.rider_serial != rec->rider_serial) return ZARN_NOT_NOW;
    for (uint32_t i = 0; i < set.count; ++i) {
      if (set.riders[i] != rec->riders[i]) return ZARN_NOT_NOW;
    }
    return 0;
  }
  for (SimChannelRecord& ch : rec->channels) ch.used = 0;
  memset(rec->inputs, 0, sizeof(rec->inputs));
  bool pad[SIM_MAX_RIDERS] = {};
  for (uint32_t i = 0; i < set.count; ++i) {
    const SimRiderInfo& info = set.info[i];
    // Computer riders and riders without a binding keep a zeroed input entry, which
    // sim_step_rider_input_get later answers with ZARN_ENODATA.
    if (info.computer != 0 || info.binding == nullptr) continue;
    SimRiderInput& in = rec->inputs[i];
    if (info.binding->channel == nullptr) {
      // A replay rider reads what was recorded for this deadline.
      rc = r->rider_replay_input_read(r->context, set.riders[i], deadline, &in.recorded, &in.replay_index);
      if (rc != 0) return rc;
      in.binding = info.binding;
      in.map = info.binding->map;
      in.frame = &in.recorded;
      continue;
    }
    rc = r->input_binding_check(r->context, info.binding);
    if (rc != 0) return rc;
    if (info.input_area == nullptr) return ZARN_EINVAL;
    if (info.closing != 0) return ZARN_ECANCELED;
    SimRiderBinding& bind = rec->bindings[i];
    // Rebinding replaces everything except the pending queue, which is carried over. The channel
    // index of 0 is only a placeholder until the slot loop below sets it.
    if (!running) {
      SimPacketQueue kept = bind.pending;
      bind = SimRiderBinding{info.input_area, info.binding, info.binding->map, info.binding->port, 0, kept};
    } else if (!binding_same(bind, info) || channel_index_of(rec, info.binding->channel) < 0 ||
               rec->channels[channel_index_of(rec, info.binding->channel)].lease_handle == nullptr) {
      return ZARN_NOT_NOW;
    }
    pad[i] = true;
  }
  // Runs over all binding slots, not just set.count, so bindings left by riders who are gone or no
  // longer use a pad are cleared as well. Their pending queues survive.
  for (uint32_t i = 0; i < SIM_MAX_RIDERS; ++i) {
    if (pad[i] || rec->bindings[i].binding == nullptr) continue;
    if (running) return ZARN_NOT_NOW;
    SimPacketQueue kept = rec->bindings[i].pending;
    memset(&rec->bindings[i], 0, sizeof(rec->bindings[i]));
    rec->bindings[i].pending = kept;
  }
  // Each pad rider's channel: the record holding it, else the first empty one.
  for (uint32_t i = 0; i < set.count; ++i) {
    if (!pad[i]) continue;
    void* channel = set.info[i].binding->channel;
    // Riders on the same channel find the same slot, so one lease serves them all and they differ
    // only by port.
    int index = channel_index_of(rec, channel);
    if (index < 0) {
      for (uint32_t c = 0; c < SIM_MAX_CHANNELS && index < 0; ++c) {
        if (rec->channels[c].channel == nullptr) index = (int)c;
      }
      if (index < 0) return ZARN_ENOSPC;
      rec->channels[index].channel = channel;
    }
    if (running && rec->bindings[i].channel_index != (uint32_t)index) return ZARN_NOT_NOW;
    rec->bindings[i].channel_index = (uint32_t)index;
    rec->channels[index].used = 1;
  }
  // Slots that no pad rider marked as used in this pass are closed, which frees them for later
  // channels.
  for (SimChannelRecord& ch : rec->channels) {
    if (ch.used == 0 && ch.channel != nullptr) channel_close(session, &ch);
  }
  // Only channels without a handle are opened. The bridge's base time must equal the deadline
  // being staged; with a running clock the binding check above has already required an open
  // handle.
  for (SimChannelRecord& ch : rec->channels) {
    if (ch.used == 0 || ch.lease_handle != nullptr) continue;
    uint64_t base = 0, token = 0;
    rc = b->query_binding(b->context, ch.channel, &base, &token);
    if (rc != 0) return rc;
    if (base != deadline) return ZARN_NOT_NOW;
    rc = b->lease_open(b->context, ch.channel, base, token, &ch.lease_handle);
    if (rc != 0) return rc;
  }
  // Every used channel is checked before the first lease is taken, so a refusal here leaves no
  // newly acquired lease to undo.
  for (SimChannelRecord& ch : rec->channels) {
    if (ch.used == 0) continue;
    rc = b->deadline_passed(b->context, ch.channel, deadline);
    if (rc != 0) return rc;
  }
  // A running clock asks for the next input first and uses the replay lease only when that answers
  // ZARN_EAGAIN. Before the start only the replay kind is taken, and input_staging_commit does not
  // commit that kind.
  for (SimChannelRecord& ch : rec->channels) {
    if (ch.used == 0 || ch.lease.kind != INPUT_LEASE_NONE) continue;
    if (running) {
      rc = b->acquire_next(b->context, ch.lease_handle, deadline, &ch.lease);
      if (rc == ZARN_EAGAIN) rc = b->acquire_replay(b->context, ch.lease_handle, deadline, &ch.lease);
    } else {
      rc = b->acquire_replay(b->context, ch.lease_handle, deadline, &ch.lease);
    }
    if (rc != 0) return rc;
  }
  for (uint32_t i = 0; i < set.count; ++i) {
    if (!pad[i]) continue;
    const SimRiderInfo& info = set.info[i];
    SimRiderBinding& bind = rec->bindings[i];
    SimRiderInput& in = rec->inputs[i];
    rc = port_record(session, &rec->channels[bind.channel_index], bind.port, &in.live);
    if (rc != 0) return rc;
    in.binding = info.binding;
    in.map = bind.map;
    in.channel = info.binding->channel;
    in.port = bind.port;
    in.channel_index = bind.channel_index;
    in.frame = in.live;
    // The binding is copied so that its frame can be replaced for the check below without touching
    // the rider's own binding.
    InputPortBinding view = *info.binding;
    view.frame = in.live;
    // A queued packet takes precedence over the live frame. It is only peeked at;
    // sim_step_rider_input_consume removes it later, so a repeated staging sees the same packet.
    if (info.queue != nullptr && info.queue->head != nullptr) {
      rc = sim_packet_queue_peek(info.queue, &view);
      if (rc != 0) return rc;
      in.frame = view.frame;
    }
    // The packed value is thrown away. Packing is tried here so that input which cannot be packed
    // fails during staging, before the step is claimed.
    uint64_t packed = 0;
    rc = r->input_actions_pack(r->context, &view, info.submode, &packed);
    if (rc != 0) return rc;
  }
  // The record is marked as staged only after every rider succeeded. The saved count, serial and
  // pointers are what a repeated call is compared with.
  rec->rider_count = set.count;
  rec->rider_serial = session->sim.rider_serial;
  memcpy(rec->riders, set.riders, sizeof(rec->riders));
  rec->staged_deadline = deadline;
  rec->staged = 1;
  return 0;
}

int stage_input(RaceSession* session, const void* owner, uint64_t deadline) {
  InputStagingRecord* rec = nullptr;
  int rc = record_create(session, owner, &rec);
  if (rc != 0) return rc;
  rc = stage_run(session, rec, deadline);
  if (rc == 0) return 0;
  // On any failure the leases taken so far are returned, so a retry starts with none held.
  // Channels and handles stay open.
  leases_drop(session, rec);
  return record_latch(session, rec, rc);
}

// The replay manager's view of a claimed step must still be the one recorded.
int replay_consistent(RaceSession* session) {
  SimStepStaging* s = &session->staging;
  const SimNeighbours* ops = ops_of(session);
  // Needs a step that has been through both prepare and commit; before that there is no replay
  // claim to compare with.
  if (s->replay == nullptr || s->claimed == 0 || s->committed == 0) return ZARN_NOT_NOW;
  if (ops->replay->manager(ops->replay->context, session->context) != s->replay) return ZARN_NOT_NOW;
  SimReplayState st = {};
  int rc = ops->replay->state(ops->replay->context, s->replay, &st);
  if (rc != 0) return rc;
  // Recording must not have been switched on or off since manager_claim stored its state, or the
  // step would be recorded in part.
  if (st.initialised == 0 || st.recording != s->recording) return ZARN_NOT_NOW;
  SimFrameRecord fr;
  rc = frame_record(session, &fr);
  if (rc != 0) return rc;
  if (s->input == nullptr || s->input->rider_count != (uint32_t)session->rider_count) return ZARN_NOT_NOW;
  if (fr.step_index != s->step_index || fr.generation != s->session_generation || fr.rate != SIM_STEP_RATE ||
      fr.race_tick != session->tick) {
    return ZARN_NOT_NOW;
  }
  // Rebuilds the step from current state and has the replay side compare it with what was opened.
  // read_mask tells it which riders have been recorded so far.
  if (s->recording != 0) {
    SimStepRecord step = {s->session_generation, s->step_index,      s->world_tick,
                          s->clock.start - s->base_time, session->tick, s->player_bits};
    rc = ops->replay->step_check(ops->replay->context, s->replay, &step, s->read_mask);
    if (rc != 0) return rc;
  }
  return 0;
}

int world_state(RaceSession* session, ActorRegistry* registry, SimWorldState* out) {
  memset(out, 0, sizeof(*out));
  const SimWorldOps* w = ops_of(session)->world;
  return w->state(w->context, registry, out);
}

// Claims the replay manager for this step and, when recording, opens a step in the track first.
// The staging fields are written only after the claim succeeds, so a null s->replay means that no
// claim is held.
int manager_claim(RaceSession* session, uint64_t world_tick) {
  SimStepStaging* s = &session->staging;
  const SimNeighbours* ops = ops_of(session);
  const SimReplayOps* rp = ops->replay;
  ReplayManager* m = rp->manager(rp->context, session->context);
  if (m == nullptr) return ZARN_ENODATA;
  SimReplayState st = {};
  int rc = rp->state(rp->context, m, &st);
  if (rc != 0) return rc;
  if (st.claimed != 0 || st.checkpoint_pending != 0) return ZARN_EBUSY;
  RiderSet set;
  rc = riders_collect(session, &set);
  if (rc != 0) return rc;
  int32_t bits = 0;
  rc = sim_step_player_bits(ops, set.riders, set.count, session->riders, RACE_MAX_RIDERS, &bits);
  if (rc != 0) return rc;
  if (st.recording == 0) {
    // can_step is a status code, not a yes or no: 0 lets the step go on and another value is
    // returned as the error.
    if (st.can_step != 0) return st.can_step;
  } else {
    if (st.idle == 0) return ZARN_EBUSY;
    // Recording needs at least one player and an unbroken run of steps. A cancelled step, or an
    // index that differs from the clock's step number, would leave the track out of line with the
    // race.
    if (bits == 0 || s->clock.cancelled != 0 || s->step_index != s->step_number) return ZARN_NOT_NOW;
    if (st.step_list_session != session->session_serial || st.queues_empty == 0) return ZARN_ENOTSUP;
    // The frame the last steps recorded is done once the frame asked for its capture: it
    // is committed before this step's point joins the track.
    rc = rp->capture_commit(rp->context, m, session->context);
    if (rc != 0) return rc;
    SimStepRecord step = {s->session_generation, s->step_index, world_tick, s->clock.start - s->base_time,
                          session->tick, bits};
    uint64_t offset = 0;
    rc = rp->step_open(rp->context, m, &step, session->session_serial, &offset);
    if (rc != 0) return rc;
    // The track's offset must match the step's distance from the base time. With a base of 1000
    // and a deadline of 1500 it has to be 500. A mismatch or a failed capture removes the step
    // just opened.
    if (offset != s->deadline - s->base_time) rc = ZARN_NOT_NOW;
    if (rc == 0) rc = rp->capture_begin(rp->context, m, session->context);
    if (rc != 0) {
      rp->step_drop(rp->context, m);
      return rc;
    }
  }
  rc = rp->claim(rp->context, m, s, 1);
  if (rc != 0) return rc;
  s->replay = m;
  s->player_bits = bits;
  s->read_mask = 0;
  s->recording = st.recording;
  return 0;
}

// Does nothing without a claim, so it can be called twice. Pass true for drop_step to discard a
// recorded step that was not closed.
void manager_unclaim(RaceSession* session, bool drop_step) {
  SimStepStaging* s = &session->staging;
  if (s->replay == nullptr) return;
  const SimReplayOps* rp = ops_of(session)->replay;
  if (drop_step && s->recording != 0) rp->step_drop(rp->context, s->replay);
  rp->claim(rp->context, s->replay, s, 0);
  s->replay = nullptr;
}

// A null owner passes, since nobody has taken the staging yet. Once it is owned, both the owner
// and the session identity must match.
int owner_check(RaceSession* session, const void* owner) {
  SimStepStaging* s = &session->staging;
  if (s->closing != 0) return ZARN_ECANCELED;
  if (s->owner != nullptr && (s->owner != owner || !identity_same(s, session))) return ZARN_NOT_NOW;
  return 0;
}

}  // namespace

// Packs each rider's slot plus one into three bits, in rider order, so that 0 means no rider. Two
// riders in slots 0 and 2 give 1 | (3 << 3) = 25. On failure out is left at 0.
int sim_step_player_bits(const SimNeighbours* ops, Rider* const* riders, uint32_t count, Rider* const* slots,
                         uint32_t slot_count, int32_t* out) {
  if (out == nullptr) return ZARN_EINVAL;
  *out = 0;
  if (ops == nullptr || (count != 0 && riders == nullptr) || slots == nullptr) return ZARN_EINVAL;
  if (count > SIM_MAX_RIDERS || slot_count > SIM_MAX_RIDERS) return ZARN_ERANGE;
  uint32_t seen = 0, bits = 0;
  for (uint32_t i = 0; i < count; ++i) {
    SimRiderInfo info = {};
    if (riders[i] == nullptr || ops->riders->rider_info(ops->riders->context, riders[i], &info) != 0 ||
        info.valid == 0) {
      return ZARN_NOT_NOW;
    }
    int32_t sel = info.selection;
    // The slot must be in range, not yet taken by an earlier rider, and must point back to this
    // rider. The range test comes first because the shift and the array access depend on it.
    if (sel < 0 || (uint32_t)sel >= slot_count || (seen & (1u << sel)) != 0 || slots[sel] != riders[i]) {
      return ZARN_NOT_NOW;
    }
    seen |= 1u << sel;
    bits |= (uint32_t)(sel + 1) << (3 * i);
  }
  *out = (int32_t)bits;
  return 0;
}

// Proves that input can be staged at the base time before starting the clock. Repeating the call
// is fine: a running clock just reports started, and a retryable failure can pick up with the
// owner and base time already stored.
int sim_step_clock_start(RaceSession* session, const void* owner, int32_t* started) {
  if (started == nullptr) return ZARN_EINVAL;
  *started = 0;
  int rc = frame_lock(session, owner);
  if (rc != 0) return rc;
  SimStepStaging* s = &session->staging;
  rc = owner_check(session, owner);
  if (rc != 0) return rc;
  RiderSet set;
  rc = riders_collect(session, &set);
  if (rc != 0) return rc;
  for (uint32_t i = 0; i < set.count; ++i) {
    if (set.info[i].valid == 0) return ZARN_EBUSY;
  }
  if (s->first_error != 0) return s->first_error;
  if (s->input_failed != 0 && s->input != nullptr) return record_error(s->input);
  if (s->clock.started != 0) {
    *started = 1;
    return 0;
  }
  SimFrameRecord fr;
  rc = frame_record(session, &fr);
  if (rc != 0) return rc;
  if (fr.in_stage != 0 || session_busy(session)) return ZARN_EBUSY;
  // Ownership is taken only after the checks that may ask for a retry, and it stays with this
  // owner if a later step of the start fails.
  if (s->owner == nullptr) {
    s->owner = owner;
    s->session_id = session->session_serial;
    s->session_generation = session->epoch;
  }
  const SimBridgeOps* b = ops_of(session)->bridge;
  // A token of 0 means the base time has not been fetched yet. Once stored, it is kept across
  // retries so that the base does not shift.
  if (s->binding_token == 0) {
    uint64_t base = 0, token = 0;
    rc = b->query_binding(b->context, nullptr, &base, &token);
    if (rc != 0) return latch(s, rc);
    // If this owner was announced beforehand, the bridge must report exactly the announced time
    // and token.
    if (session->sim.expected_owner == owner &&
        (base != session->sim.expected_time || token != session->sim.expected_token)) {
      return latch(s, ZARN_NOT_NOW);
    }
    s->base_time = base;
    s->binding_token = token;
  }
  rc = stage_input(session, owner, s->base_time);
  if (rc != 0) return latch(s, rc);
  InputStagingRecord* rec = s->input;
  // Asks again after staging, because time may have moved on while the leases were acquired.
  for (SimChannelRecord& ch : rec->channels) {
    if (ch.used == 0) continue;
    rc = b->deadline_passed(b->context, ch.channel, s->base_time);
    if (rc != 0) return latch(s, rc);
  }
  // The leases were a trial for the base time. They go back before the clock starts, so the first
  // real deadline can acquire its own; the open handles and bindings remain for the running mode
  // of stage_run.
  leases_drop(session, rec);
  rc = fixed_clock_init(&s->clock, s->base_time, SIM_STEP_RATE, 1);
  if (rc != 0) return latch(s, rc);
  *started = 1;
  return 0;
}

// Tells whether the claimed step is still the current one. A step that does not fit gives
// ZARN_EBUSY; only a matching step goes on to report a latched error.
int sim_step_status_get(RaceSession* session, uint64_t deadline, uint64_t step_number) {
  if (session == nullptr) return ZARN_EINVAL;
  SimStepStaging* s = &session->staging;
  if (s->owner == nullptr || s->claimed == 0 || s->clock.started == 0 || s->clock.paused != 0) return ZARN_EBUSY;
  if (session->split_frame_active == 0 || session->frame_owner != s->owner || !identity_same(s, session)) {
    return ZARN_EBUSY;
  }
  if (deadline != s->deadline || step_number != s->step_number) return ZARN_EBUSY;
  uint64_t committed = session->sim.committed_steps;
  // The step is valid both before and after the session counts it. For step 10, committed may be 9
  // or 10. The UINT64_MAX test keeps the addition from wrapping to 0.
  if (s->step_index != committed && (committed == UINT64_MAX || s->step_index != committed + 1)) return ZARN_EBUSY;
  uint64_t next = 0, pending = 0;
  // The clock must still have this deadline as its next one, with at least one step pending and
  // the same step number.
  if (fixed_clock_next_deadline(&s->clock, &next) != 0 || next != deadline) return ZARN_EBUSY;
  if (fixed_clock_pending(&s->clock, &pending) != 0 || pending == 0) return ZARN_EBUSY;
  if (s->clock.completed + s->clock.cancelled + 1 != step_number) return ZARN_EBUSY;
  if (s->first_error != 0) return s->first_error;
  if (s->input_failed != 0 && s->input != nullptr) return record_error(s->input);
  return 0;
}

// Returns 0 with ready set when a step is claimed, and ZARN_EAGAIN when none is due yet. It starts
// the clock on first use.
int sim_step_next(RaceSession* session, const void* owner, uint64_t* deadline, int32_t* ready) {
  if (deadline == nullptr || ready == nullptr) return ZARN_EINVAL;
  *deadline = 0;
  *ready = 0;
  int rc = frame_lock(session, owner);
  if (rc != 0) return rc;
  SimStepStaging* s = &session->staging;
  rc = owner_check(session, owner);
  if (rc != 0) return rc;
  // A claimed step is handed out again with the same deadline until sim_step_finish clears it, so
  // repeated calls do not skip or stage a step twice.
  if (s->claimed != 0) {
    rc = sim_step_status_get(session, s->deadline, s->step_number);
    if (rc != 0) return rc;
    *deadline = s->deadline;
    *ready = 1;
    return 0;
  }
  if (s->first_error != 0) return s->first_error;
  if (s->clock.paused != 0 || session_busy(session)) return ZARN_EBUSY;
  if (s->clock.started == 0) {
    int32_t started = 0;
    rc = sim_step_clock_start(session, owner, &started);
    if (rc != 0) return rc;
    if (started == 0) return ZARN_EAGAIN;
  }
  const SimBridgeOps* b = ops_of(session)->bridge;
  uint64_t pending = 0;
  rc = fixed_clock_observe(&s->clock, b->now(b->context), &pending);
  if (rc != 0) return latch(s, rc);
  if (pending == 0) return ZARN_EAGAIN;
  uint64_t next = 0;
  rc = fixed_clock_next_deadline(&s->clock, &next);
  if (rc != 0) return latch(s, rc);
  // Guards the additions below: the sum must not have wrapped, and neither it nor the committed
  // count may be at its maximum, as both get one added.
  if (session->sim.committed_steps == UINT64_MAX || s->clock.completed == UINT64_MAX ||
      s->clock.completed + s->clock.cancelled < s->clock.completed ||
      s->clock.completed + s->clock.cancelled == UINT64_MAX) {
    return latch(s, ZARN_EOVERFLOW);
  }
  if (s->playback == nullptr) {
    bool had_record = s->input != nullptr;
    rc = stage_input(session, owner, next);
    // With an existing record the error is already kept there and reported through it. Without
    // one, creating the record may have failed, so staging must latch the error itself.
    if (rc != 0) return had_record ? rc : latch(s, rc);
  }
  s->deadline = next;
  // The number counts cancelled steps and the index does not come from the clock at all. With 10
  // completed, 2 cancelled and 10 committed, the number is 13 and the index 11.
  s->step_number = s->clock.completed + s->clock.cancelled + 1;
  s->step_index = session->sim.committed_steps + 1;
  s->claimed = 1;
  *deadline = next;
  *ready = 1;
  return 0;
}

// Binds the claimed step to a world that is idle and about to advance. It can succeed once per
// step, since prepared_world stays set until sim_step_finish.
int sim_step_prepare(RaceSession* session, ActorRegistry* world_step) {
  if (session == nullptr || world_step == nullptr) return ZARN_EINVAL;
  SimStepStaging* s = &session->staging;
  int rc = sim_step_status_get(session, s->deadline, s->step_number);
  if (rc != 0) return rc;
  const SimWorldOps* w = ops_of(session)->world;
  if (w->registry(w->context, session->context) != world_step) return ZARN_EBUSY;
  SimWorldState ws;
  rc = world_state(session, world_step, &ws);
  if (rc != 0) return latch(s, rc);
  if (ws.owner != s->owner || ws.rate != SIM_STEP_RATE || ws.idle == 0 || s->prepared_world != nullptr) {
    return ZARN_EBUSY;
  }
  if (ws.count == UINT64_MAX) return latch(s, ZARN_EOVERFLOW);
  // The replay claim comes before the world fields are set, so a retryable refusal leaves the step
  // unprepared and this call can be made again.
  rc = manager_claim(session, ws.count + 1);
  if (rc != 0) return latch(s, rc);
  s->prepared_world = world_step;
  s->world_tick = ws.count + 1;
  s->committed = 0;
  return 0;
}

int sim_step_commit(RaceSession* session, ActorRegistry* world_step) {
  if (session == nullptr || world_step == nullptr) return ZARN_EINVAL;
  SimStepStaging* s = &session->staging;
  int rc = sim_step_status_get(session, s->deadline, s->step_number);
  if (rc != 0) return rc;
  SimWorldState ws;
  rc = world_state(session, world_step, &ws);
  if (rc != 0) return latch(s, rc);
  // The world must have advanced exactly once since prepare. If its count was 41 then, world_tick
  // is 42, and the count must now read 42.
  if (world_step != s->prepared_world || ws.owner != s->owner || ws.rate != SIM_STEP_RATE || ws.idle == 0 ||
      ws.count != s->world_tick) {
    return ZARN_EBUSY;
  }
  // Opens the way for recording rider input and finishing, as replay_consistent refuses a step
  // without this flag.
  s->committed = 1;
  return 0;
}

// Notes that one rider's input was read in this step and, when recording, writes the packed word
// to the track.
int sim_step_rider_input_record(RaceSession* session, Rider* rider, uint64_t packed) {
  if (session == nullptr || rider == nullptr) return ZARN_EINVAL;
  SimStepStaging* s = &session->staging;
  int rc = replay_consistent(session);
  if (rc != 0) return latch(s, rc);
  SimFrameRecord fr;
  rc = frame_record(session, &fr);
  if (rc != 0) return latch(s, rc);
  uint32_t position = fr.control_position;
  // Riders must be recorded in order, once each. For position 2 the mask must be 3, since 3 + 1
  // equals 1 << 2; a skipped or repeated rider breaks the equality.
  if (fr.control_rider_loop == 0 || position >= s->input->rider_count || s->input->riders[position] != rider ||
      s->read_mask + 1 != (1u << position)) {
    return latch(s, ZARN_NOT_NOW);
  }
  if (s->recording != 0) {
    const SimReplayOps* rp = ops_of(session)->replay;
    rc = rp->rider_word(rp->context, s->replay, position, packed);
    if (rc != 0) return latch(s, rc);
  }
  s->read_mask |= 1u << position;
  return 0;
}

// Settles the leases after the frame has read all controls. Afterwards the record is no longer
// staged, so rider input can neither be fetched nor consumed for this step.
int input_staging_commit(RaceSession* session, InputStagingRecord* record) {
  if (session == nullptr || record == nullptr) return ZARN_EINVAL;
  SimStepStaging* s = &session->staging;
  if (record != s->input || record->staged == 0 || record->staged_deadline != s->deadline) return ZARN_EBUSY;
  SimFrameRecord fr;
  int rc = frame_record(session, &fr);
  if (rc != 0) return rc;
  if (fr.control_read_all == 0 || fr.rate != SIM_STEP_RATE) return ZARN_EBUSY;
  // A frame working on a different step is a lasting error, unlike the checks above, which the
  // caller may simply try again later.
  if (fr.step_index != s->step_index || fr.deadline != s->deadline || fr.step_number != s->step_number) {
    return latch(s, ZARN_NOT_NOW);
  }
  const SimBridgeOps* b = ops_of(session)->bridge;
  for (SimChannelRecord& ch : record->channels) {
    // Only leases for new input are committed; replay leases are just released below.
    if (ch.lease.kind == INPUT_LEASE_NEXT) {
      rc = b->commit(b->context, ch.lease_handle, &ch.lease);
      if (rc != 0) {
        leases_drop(session, record);
        return latch(s, record_latch(session, record, rc));
      }
    }
  }
  leases_drop(session, record);
  // The inputs point into frames obtained through the leases, so they are cleared along with them.
  memset(record->inputs, 0, sizeof(record->inputs));
  return 0;
}

// Closes the step and frees staging for the next claim. The session must already have counted the
// step, so committed_steps has to equal step_index here.
int sim_step_finish(RaceSession* session) {
  if (session == nullptr) return ZARN_EINVAL;
  SimStepStaging* s = &session->staging;
  int rc = sim_step_status_get(session, s->deadline, s->step_number);
  if (rc != 0) return rc;
  SimFrameRecord fr;
  rc = frame_record(session, &fr);
  if (rc != 0) return latch(s, rc);
  if (fr.physics_done == 0 || fr.rate != SIM_STEP_RATE || fr.step_index != s->step_index ||
      s->step_index != session->sim.committed_steps || fr.deadline != s->deadline ||
      fr.step_number != s->step_number || s->committed == 0) {
    return ZARN_EBUSY;
  }
  rc = replay_consistent(session);
  if (rc != 0) return latch(s, rc);
  // One bit per rider: with 3 riders all is 7, and a mask of 3 fails because the third rider's
  // input was not recorded. With no riders the mask is 0 and passes.
  uint32_t all = (1u << s->input->rider_count) - 1;
  if ((s->read_mask & all) != all) return latch(s, ZARN_ENODATA);
  // Completion is worked out on a copy. The real clock moves only after the track has closed the
  // step, so a failure in between does not count the step as done.
  FixedClock next = s->clock;
  rc = fixed_clock_complete(&next, 1);
  if (rc != 0) return latch(s, rc);
  leases_drop(session, s->input);
  if (s->recording != 0) {
    const SimReplayOps* rp = ops_of(session)->replay;
    rc = rp->step_close(rp->context, s->replay, session->session_serial);
    if (rc != 0) return latch(s, rc);
  }
  // The recorded step has just been closed, so only the claim is given up and nothing is dropped.
  manager_unclaim(session, false);
  s->clock = next;
  s->claimed = 0;
  s->prepared_world = nullptr;
  s->world_tick = 0;
  s->committed = 0;
  s->deadline = 0;
  s->step_number = 0;
  s->step_index = 0;
  s->read_mask = 0;
  return 0;
}

// Serves input only for the step that is both staged and claimed at this deadline. The output is
// zeroed first, so most failures leave an empty binding; a null output is rejected.
int sim_step_rider_input_get(RaceSession* session, Rider* rider, uint64_t deadline, InputPortBinding* out) {
  if (out == nullptr) return ZARN_EINVAL;
  memset(out, 0, sizeof(*out));
  if (session == nullptr || rider == nullptr) return ZARN_EINVAL;
  SimStepStaging* s = &session->staging;
  InputStagingRecord* rec = s->input;
  if (rec == nullptr || rec->staged == 0 || rec->staged_deadline != deadline || s->claimed == 0 ||
      s->deadline != deadline) {
    return ZARN_EBUSY;
  }
  for (uint32_t i = 0; i < rec->rider_count; ++i) {
    if (rec->riders[i] != rider) continue;
    const SimRiderInput& in = rec->inputs[i];
    if (in.binding == nullptr || in.frame == nullptr) return ZARN_ENODATA;
    *out = *in.binding;
    // The rest of the binding is copied, but the frame is the one chosen in staging: a recorded,
    // queued or live one.
    out->frame = in.frame;
    return 0;
  }
  return ZARN_NOT_NOW;
}

// Removes the packet that staging only peeked at. It must run before input_staging_commit, which
// clears staged and the inputs used here.
int sim_step_rider_input_consume(RaceSession* session, Rider* rider) {
  if (session == nullptr || rider == nullptr) return ZARN_EINVAL;
  SimStepStaging* s = &session->staging;
  InputStagingRecord* rec = s->input;
  if (rec == nullptr || rec->staged == 0 || s->claimed == 0) return ZARN_EBUSY;
  for (uint32_t i = 0; i < rec->rider_count; ++i) {
    if (rec->riders[i] != rider) continue;
    SimRiderInput& in = rec->inputs[i];
    if (in.channel == nullptr) return 0;  // replay and computer riders keep nothing
    const SimRiderOps* r = ops_of(session)->riders;
    SimRiderInfo info = {};
    int rc = r->rider_info(r->context, rider, &info);
    if (rc != 0) return rc;
    // The queue is looked up afresh rather than taken from staging. An empty or absent queue means
    // there is nothing to remove, which is a success.
    if (info.queue == nullptr || info.queue->head == nullptr) return 0;
    return sim_packet_queue_pop(info.queue, in.live);
  }
  return ZARN_NOT_NOW;
}

int sim_step_clock_pause(RaceSession* session, const void* owner, uint64_t time_ns) {
  if (session == nullptr || owner == nullptr) return ZARN_EINVAL;
  SimStepStaging* s = &session->staging;
  if (s->owner != owner || !identity_same(s, session)) return ZARN_NOT_NOW;
  // sim_step_status_get rejects a paused clock, so pausing in the middle of a claimed step would
  // keep it from being finished.
  if (s->claimed != 0) return ZARN_EBUSY;
  return fixed_clock_pause(&s->clock, time_ns);
}

// Needs the same owner and session identity as the pause did, so a clock from an earlier epoch is
// not set going again.
int sim_step_clock_resume(RaceSession* session, const void* owner, uint64_t time_ns) {
  if (session == nullptr || owner == nullptr) return ZARN_EINVAL;
  SimStepStaging* s = &session->staging;
  if (s->owner != owner || !identity_same(s, session)) return ZARN_NOT_NOW;
  return fixed_clock_resume(&s->clock, time_ns);
}

// Meant for the time between pause and resume: it has each open lease handle catch up to time_ns.
// It refuses a running clock, and the first failure stops the loop with later channels not yet
// handled.
int sim_step_paused_poll(RaceSession* session, const void* owner, uint64_t time_ns) {
  if (session == nullptr || owner == nullptr) return ZARN_EINVAL;
  SimStepStaging* s = &session->staging;
  if (s->owner != owner || !identity_same(s, session)) return ZARN_NOT_NOW;
  if (s->clock.paused == 0) return ZARN_EBUSY;
  if (s->input == nullptr) return 0;
  const SimBridgeOps* b = ops_of(session)->bridge;
  for (SimChannelRecord& ch : s->input->channels) {
    if (ch.lease_handle == nullptr) continue;
    int rc = b->catch_up(b->context, ch.lease_handle, time_ns);
    if (rc != 0) return rc;
  }
  return 0;
}

// Works before anyone owns the staging as well, but not for a caller other than the present owner.
int sim_step_rider_models_reset(RaceSession* session, const void* owner) {
  if (session == nullptr || owner == nullptr) return ZARN_EINVAL;
  if (session->staging.owner != nullptr && session->staging.owner != owner) return ZARN_NOT_NOW;
  RiderSet set;
  int rc = riders_collect(session, &set);
  if (rc != 0) return rc;
  const SimRiderOps* r = ops_of(session)->riders;
  for (uint32_t i = 0; i < set.count; ++i) {
    void* model = set.info[i].model;
    if (model == nullptr) continue;
    bool seen = false;
    // Riders can share a model. Looking back through the earlier riders makes sure each model is
    // reset once.
    for (uint32_t j = 0; j < i && !seen; ++j) seen = set.info[j].model == model;
    if (seen) continue;
    rc = r->model_pose_reset(r->context, model);
    if (rc != 0) return rc;
  }
  return 0;
}
