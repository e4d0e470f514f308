// The end of a staging: the input hand-over into the riders' packet queues, the close of
// the input record and the release of the whole staging, and the captures of the staged
// input taken while the clock is paused.
#include <stdlib.h>
#include <string.h>

#include "game/loop/race_session.h"
#include "game/loop/sim_staging_internal.h"
#include "host/common/status.h"

using namespace sim_detail;

namespace {

// The pointers alone could match a session or owner that has been reused since, so the serial and
// the epoch recorded with the input must match as well.
bool record_owned(const InputStagingRecord* rec, const RaceSession* session) {
  return rec->session == session && rec->owner == session->staging.owner &&
         rec->session_id == session->session_serial && rec->session_generation == session->epoch;
}

// Keeps the first permanent error of its slot; later ones don't overwrite it, and transient codes
// aren't kept at all. It returns the code it was given, not the one in the slot, so a caller can
// return its result directly.
int record_latch_pair(InputStagingRecord* rec, int rc, bool second) {
  if (rc == 0 || transient(rc)) return rc;
  int32_t* slot = second ? &rec->second_error : &rec->first_error;
  if (*slot == 0) *slot = rc;
  return rc;
}

void pending_free(InputStagingRecord* rec, uint64_t* counter) {
  for (SimRiderBinding& b : rec->bindings) sim_packet_queue_clear(&b.pending, counter);
}

// The riders still bound as the record has them. 16385 a binding that moved, 17 a queue
// bound twice, 16 a busy rider.
int bindings_check(RaceSession* session, InputStagingRecord* rec, RiderSet* set) {
  int rc = riders_collect(session, set);
  if (rc != 0) return rc;
  if (session->sim.rider_serial != rec->rider_serial && rec->rider_count != 0) return ZARN_NOT_NOW;
  for (uint32_t i = 0; i < SIM_MAX_RIDERS; ++i) {
    const SimRiderBinding& b = rec->bindings[i];
    if (b.binding == nullptr) continue;
    if (i >= set->count) return ZARN_NOT_NOW;
    const SimRiderInfo& info = set->info[i];
    if (info.binding != b.binding || info.input_area != b.input_area || b.channel_index >= SIM_MAX_CHANNELS ||
        info.binding->map != b.map || info.binding->port != b.port ||
        rec->channels[b.channel_index].channel != info.binding->channel) {
      return ZARN_NOT_NOW;
    }
    for (uint32_t j = 0; j < i; ++j) {
      if (rec->bindings[j].binding != nullptr && set->info[j].queue == info.queue && info.queue != nullptr) {
        return ZARN_EEXIST;
      }
    }
    if (info.busy != 0) return ZARN_EBUSY;
  }
  return 0;
}

// Leases the channel's frames below its binding token, one packet per bound rider each.
int channel_drain(RaceSession* session, InputStagingRecord* rec, const RiderSet& set, uint32_t c, uint64_t deadline,
                  uint64_t token) {
  const SimNeighbours* ops = ops_of(session);
  const SimBridgeOps* b = ops->bridge;
  SimChannelRecord& ch = rec->channels[c];
  bool bound = false;
  // Committing frames that no rider receives would lose them, so a channel without a bound rider
  // is refused before the first lease.
  for (const SimRiderBinding& rb : rec->bindings) bound = bound || (rb.binding != nullptr && rb.channel_index == c);
  if (!bound) return ZARN_NOT_NOW;
  for (;;) {
    int rc = b->acquire_next(b->context, ch.lease_handle, deadline, &ch.lease);
    if (rc == ZARN_EAGAIN) return 0;
    if (rc != 0) return rc;
    const InputFrame* frame = nullptr;
    rc = b->frame_get(b->context, ch.lease_handle, &ch.lease, &frame);
    if (rc == 0 && frame == nullptr) rc = ZARN_EINVAL;
    // Frames at or past the token stay with the channel: with a token of 9, frames 7 and 8 are
    // delivered and 9 is released uncommitted, ending the drain.
    if (rc == 0 && frame->sequence >= token) {
      b->release(b->context, ch.lease_handle, &ch.lease);
      memset(&ch.lease, 0, sizeof(ch.lease));
      return 0;
    }
    for (uint32_t i = 0; i < SIM_MAX_RIDERS && rc == 0; ++i) {
      SimRiderBinding& rb = rec->bindings[i];
      if (rb.binding == nullptr || rb.channel_index != c) continue;
      // Works on a copy so that frame can point at this rider's port in the leased frame without
      // altering the shared binding. The lease is still held here, since the commit waits until
      // the pushes are done.
      InputPortBinding view = *rb.binding;
      view.frame = &frame->ports[rb.port];
      uint64_t packed = 0;
      rc = ops->riders->input_actions_pack(ops->riders->context, &view, set.info[i].submode, &packed);
      if (rc == 0) rc = sim_packet_queue_push(&rb.pending, &view);
    }
    if (rc == 0) rc = b->commit(b->context, ch.lease_handle, &ch.lease);
    if (rc != 0) {
      if (ch.lease.kind != INPUT_LEASE_NONE) b->release(b->context, ch.lease_handle, &ch.lease);
      memset(&ch.lease, 0, sizeof(ch.lease));
      return rc;
    }
    memset(&ch.lease, 0, sizeof(ch.lease));
  }
}

// Works in three passes. First the deadline and binding of each open channel are checked and the
// tokens gathered, so one channel that isn't ready stops the release before any frame is taken.
// Then the channels drain into the record's pending queues, and last those are spliced into the
// riders' queues. A failure in the first two passes leaves the riders' queues as they were.
int release_run(RaceSession* session, InputStagingRecord* rec, uint64_t deadline, RiderSet* set) {
  int rc = bindings_check(session, rec, set);
  if (rc != 0) return rc;
  const SimBridgeOps* b = ops_of(session)->bridge;
  uint64_t tokens[SIM_MAX_CHANNELS] = {};
  for (uint32_t c = 0; c < SIM_MAX_CHANNELS; ++c) {
    SimChannelRecord& ch = rec->channels[c];
    if (ch.lease_handle == nullptr) continue;
    rc = b->deadline_passed(b->context, ch.channel, deadline);
    if (rc != 0) return rc;
    uint64_t base = 0;
    rc = b->query_binding(b->context, ch.channel, &base, &tokens[c]);
    if (rc != 0) return rc;
    // The channel must be bound to exactly this deadline. A token of 0 would put every frame at or
    // past the limit.
    if (base != deadline || tokens[c] == 0) return ZARN_NOT_NOW;
  }
  for (uint32_t c = 0; c < SIM_MAX_CHANNELS; ++c) {
    if (rec->channels[c].lease_handle == nullptr) continue;
    rc = channel_drain(session, rec, *set, c, deadline, tokens[c]);
    if (rc != 0) return rc;
  }
  for (uint32_t i = 0; i < SIM_MAX_RIDERS; ++i) {
    SimRiderBinding& rb = rec->bindings[i];
    if (rb.pending.head == nullptr) continue;
    if (set->info[i].queue == nullptr) return ZARN_ENODATA;
    rc = sim_packet_queue_splice(set->info[i].queue, &rb.pending);
    if (rc != 0) return rc;
  }
  return 0;
}

// Closes the record; *done once it is freed and the pointer cleared.
int record_close(RaceSession* session, uint32_t* done, uint64_t* dropped) {
  *done = 0;
  *dropped = 0;
  InputStagingRecord* rec = session->staging.input;
  if (rec == nullptr) {
    *done = 1;
    return 0;
  }
  // Set first and kept even if a channel fails to close, so input_staging_release refuses the
  // record between attempts.
  rec->closing = 1;
  leases_drop(session, rec);
  const SimBridgeOps* b = ops_of(session)->bridge;
  int rc = 0;
  for (SimChannelRecord& ch : rec->channels) {
    if (ch.lease_handle != nullptr) {
      int closed = b->lease_close(b->context, ch.lease_handle);
      if (closed != 0) {
        // A channel that won't close keeps its handle for the next call, while the loop goes on to
        // close the others. The first code is the one reported.
        if (rc == 0) rc = closed;
        continue;
      }
    }
    memset(&ch, 0, sizeof(ch));
  }
  uint64_t freed = 0;
  pending_free(rec, &freed);
  // Compares with the room left rather than adding first, so the counter stops at UINT64_MAX
  // instead of wrapping.
  if (session->sim.dropped_packets > UINT64_MAX - freed) {
    session->sim.dropped_packets = UINT64_MAX;
    record_latch_pair(rec, ZARN_EOVERFLOW, true);
  } else {
    session->sim.dropped_packets += freed;
  }
  // With a channel still open the record stays attached to the session. dropped_replay is handed
  // out on the final pass alone, so repeated attempts don't count it twice.
  if (rc != 0) return record_latch_pair(rec, rc, true);
  *dropped = rec->dropped_replay;
  free(rec);
  session->staging.input = nullptr;
  *done = 1;
  return 0;
}

}  // namespace

int input_staging_release(InputStagingRecord* record, uint64_t deadline) {
  if (record == nullptr || record->session == nullptr) return ZARN_EINVAL;
  RaceSession* session = record->session;
  if (record->staged != 0 || record->closing != 0 || session->split_frame_active != 0) return ZARN_EBUSY;
  if (!record_owned(record, session) || session->staging.input != record) return ZARN_NOT_NOW;
  RiderSet set;
  int rc = release_run(session, record, deadline, &set);
  if (rc == 0) return 0;
  // What was drained but not spliced is discarded here. A transient code then leaves no error
  // behind; a permanent one marks both the staging and the session as failed and is kept as the
  // record's first error.
  pending_free(record, nullptr);
  if (transient(rc)) return rc;
  session->staging.input_failed = 1;
  session->sim.input_failure = 1;
  return record_latch_pair(record, rc, false);
}

int sim_step_release(RaceSession* session, const void* owner, StepResult* out) {
  if (out == nullptr) return ZARN_EINVAL;
  step_result_clear(out);
  if (session == nullptr || owner == nullptr) return ZARN_EINVAL;
  SimStepStaging* s = &session->staging;
  // A completed release zeroes the staging, so calling again lands here and reports done and
  // clean.
  if (s->owner == nullptr) {
    out->done = 1;
    out->clean = 1;
    return 0;
  }
  if (s->owner != owner || session_busy(session)) return ZARN_EBUSY;
  if (owner == &session->context->sim) {
    const SimStepBlock* block = static_cast<const SimStepBlock*>(owner);
    if (block->running != 0 || block->start_phase == 1) return ZARN_EBUSY;
  }
  // Clearing the pointer makes this happen once even if the close below has to be tried again. A
  // step being recorded is dropped before the claim call.
  if (s->replay != nullptr) {
    const SimReplayOps* rp = ops_of(session)->replay;
    if (s->recording != 0) rp->step_drop(rp->context, s->replay);
    rp->claim(rp->context, s->replay, s, 0);
    s->replay = nullptr;
  }
  s->claimed = 0;
  s->closing = 1;
  if (s->release_result.error == 0) s->release_result.error = s->first_error;
  uint32_t done = 0;
  uint64_t dropped = 0;
  int rc = record_close(session, &done, &dropped);
  if (done != 0) {
    if (session->sim.dropped_packets > UINT64_MAX - dropped) {
      if (s->release_result.error2 == 0) s->release_result.error2 = ZARN_EOVERFLOW;
      session->sim.dropped_packets = UINT64_MAX;
    } else {
      session->sim.dropped_packets += dropped;
    }
    *out = s->release_result;
    out->done = 1;
    out->clean = out->error == 0 && out->error2 == 0;
    // Has to follow the copy into out, since release_result is part of what is zeroed.
    memset(s, 0, sizeof(*s));
    // error2 shows up in clean but not in the return value: with error 0 and error2 set, this
    // returns 0 with clean 0.
    return out->error;
  }
  // Not finished yet. A transient code with no earlier error counts as clean; a permanent one goes
  // into error2, so the attempt that finishes later reports unclean.
  out->clean = transient(rc) && s->first_error == 0 ? 1 : 0;
  if (!transient(rc) && s->release_result.error2 == 0) s->release_result.error2 = rc;
  return rc != 0 ? rc : ZARN_EBUSY;
}

namespace {

// The capture walk: build (into *work) or compare (against *record).
int capture_walk(RaceSession* session, const void* owner, uint64_t time_ns, SimStepCapture* work,
                 const SimStepCapture* record) {
  // Both modes fill work with selections, channels and ports. Building adds the maps, packets and
  // channel states; comparing checks maps against the record as it goes and the numbers at the
  // end, and doesn't look at queued packets or channel contents.
  SimStepStaging* s = &session->staging;
  InputStagingRecord* rec = s->input;
  if (rec == nullptr || !record_owned(rec, session) || rec->owner != owner) return ZARN_NOT_NOW;
  if (rec->first_error != 0 || rec->second_error != 0) return record_error(rec);
  // The walk needs input that holds still: nothing staged or claimed, and the clock paused at
  // exactly the requested time.
  if (rec->staged != 0 || s->claimed != 0 || session->split_frame_active != 0 || s->clock.paused == 0 ||
      s->clock.paused_at != time_ns) {
    return ZARN_EBUSY;
  }
  RiderSet set;
  int rc = riders_collect(session, &set);
  if (rc != 0) return rc;
  if (set.count == 0) return ZARN_NOT_NOW;
  for (uint32_t i = set.count; i < SIM_MAX_RIDERS; ++i) {
    if (rec->bindings[i].binding != nullptr || rec->replay_handles[i] != nullptr) return ZARN_NOT_NOW;
  }
  int32_t numbers[SIM_MAX_CHANNELS];
  uint32_t channels = 0;
  const SimBridgeOps* b = ops_of(session)->bridge;
  for (uint32_t c = 0; c < SIM_MAX_CHANNELS; ++c) {
    const SimChannelRecord& ch = rec->channels[c];
    if ((ch.lease_handle != nullptr) != (ch.channel != nullptr)) return ZARN_NOT_NOW;
    // Open channels are renumbered without gaps: with slots 0, 2 and 3 open the numbers are 0, -1,
    // 1, 2. The riders' channel values below go through this table, so they fit the channel list
    // of the capture.
    numbers[c] = ch.lease_handle != nullptr ? (int32_t)channels++ : -1;
    if (ch.lease_handle != nullptr && record == nullptr) {
      rc = b->capture(b->context, ch.lease_handle, s->base_time, time_ns, &work->channels[numbers[c]]);
      if (rc != 0) return rc;
    }
  }
  work->version = SIM_CAPTURE_VERSION;
  work->player_count = set.count;
  work->channel_count = channels;
  for (uint32_t i = 0; i < set.count; ++i) {
    const SimRiderInfo& info = set.info[i];
    SimCapturePlayer& p = work->players[i];
    p.selection = info.selection;
    p.channel = SIM_CHANNEL_NONE;
    p.port = -1;
    if (info.binding == nullptr) continue;
    if (info.binding->channel == nullptr) return ZARN_ENOTSUP;  // replay riders take their track's packets
    if (info.replay_queue != nullptr) return ZARN_ENOTSUP;
    if (info.busy != 0) return ZARN_EBUSY;
    const SimRiderBinding& rb = rec->bindings[i];
    if (rb.binding != info.binding || rb.map != info.binding->map || rb.port != info.binding->port ||
        rb.channel_index >= SIM_MAX_CHANNELS || numbers[rb.channel_index] < 0) {
      return ZARN_NOT_NOW;
    }
    p.channel = numbers[rb.channel_index];
    p.port = (int32_t)rb.port;
    if (record != nullptr) {
      rc = input_map_capture_compare(rb.map, record->players[i].map, record->players[i].map_length);
      if (rc != 0) return rc;
      continue;
    }
    rc = input_map_serialize(rb.map, &p.map, &p.map_length);
    if (rc != 0) return rc;
    const SimPacketQueue* q = info.queue;
    if (q == nullptr || q->length == 0) continue;
    if (q->length > SIM_CAPTURE_QUEUE_LIMIT) return ZARN_ENOSPC;
    p.entries = static_cast<SimCaptureEntry*>(calloc(q->length, sizeof(SimCaptureEntry)));
    if (p.entries == nullptr) return ZARN_ENOMEM;
    uint64_t n = 0;
    // Serial and tick stay 0 from calloc, which marks the entries as live packets for
    // entries_valid. The walk stops at the list's end or at length, whichever comes first, so it
    // can't write past the block.
    for (const SimPacket* k = q->head; k != nullptr && n < q->length; k = k->next) p.entries[n++].record = k->record;
    p.entry_count = n;
  }
  if (record == nullptr) return sim_step_capture_validate(work);
  if (record->player_count != work->player_count || record->channel_count != work->channel_count) {
    return ZARN_NOT_NOW;
  }
  for (uint32_t i = 0; i < set.count; ++i) {
    const SimCapturePlayer& a = record->players[i];
    const SimCapturePlayer& w = work->players[i];
    if (a.selection != w.selection || a.channel != w.channel || a.port != w.port) return ZARN_NOT_NOW;
  }
  return 0;
}

}  // namespace

int sim_step_capture_build(RaceSession* session, const void* owner, uint64_t time_ns, SimStepCapture* out) {
  if (session == nullptr || owner == nullptr || out == nullptr) return ZARN_EINVAL;
  if (!sim_step_capture_empty(out)) return ZARN_EBUSY;
  SimStepCapture* work = static_cast<SimStepCapture*>(calloc(1, sizeof(SimStepCapture)));
  if (work == nullptr) return ZARN_ENOMEM;
  int rc = capture_walk(session, owner, time_ns, work, nullptr);
  if (rc == 0) {
    // Ownership of the maps and entries passes to out with this copy.
    memcpy(out, work, sizeof(*out));
  } else {
    sim_packet_staging_clear(work);
  }
  free(work);
  return rc;
}

int sim_step_capture_compare(RaceSession* session, const void* owner, uint64_t time_ns,
                             const SimStepCapture* record) {
  if (session == nullptr || owner == nullptr || record == nullptr) return ZARN_EINVAL;
  SimStepCapture* work = static_cast<SimStepCapture*>(calloc(1, sizeof(SimStepCapture)));
  if (work == nullptr) return ZARN_ENOMEM;
  int rc = capture_walk(session, owner, time_ns, work, record);
  sim_packet_staging_clear(work);
  free(work);
  return rc;
}
