/*
 * Hands out input frames under one lease at a time, building each new frame from a sample taken
 * from a ring. A next frame is acquired and then either committed, which makes it current, or
 * released, which keeps it prepared for the next acquire. A replay lease serves a copy of the
 * current frame with its edges cleared. Ring and build failures are latched in the channel, and
 * later acquires and commits return the latched error. Closing needs the lease back before it
 * frees anything.
 */
#include "enginehost/input/input_frame_channel.h"

#include <stdlib.h>
#include <string.h>

#include "host/common/status.h"

namespace {

// The first error wins: with 42 latched, a call that fails with 16 still reports 42. An rc of 0
// latches nothing.
int latch(InputFrameChannel* c, int rc) {
  if (c->error == 0 && rc != 0) c->error = static_cast<uint32_t>(rc);
  return static_cast<int>(c->error != 0 ? c->error : static_cast<uint32_t>(rc));
}

// Compares the whole object byte by byte, so a caller has to zero a new lease completely, as
// end_lease does with a finished one.
bool lease_free(const InputFrameLease* lease) {
  static const InputFrameLease zero = {};
  return memcmp(lease, &zero, sizeof(zero)) == 0;
}

// The common gate of both acquires: 22, 105, the latched error, 16.
int acquire_gate(const InputFrameChannel* c, const InputFrameLease* lease) {
  if (c == nullptr || lease == nullptr || !lease_free(lease)) return ZARN_EINVAL;
  if (c->stopped) return ZARN_ECANCELED;
  if (c->error != 0) return static_cast<int>(c->error);
  if (c->lease_kind != INPUT_LEASE_NONE) return ZARN_EBUSY;
  return ZARN_OK;
}

const InputFrame* frame_of_kind(const InputFrameChannel* c, uint32_t kind) {
  if (kind == INPUT_LEASE_NEXT) return &c->next_frame;
  if (kind == INPUT_LEASE_REPLAY) return &c->replay_frame;
  return nullptr;
}

int issue(InputFrameChannel* c, uint32_t kind, InputFrameLease* lease) {
  // Serials start at 1, so check_lease can treat 0 as no lease, and they do not repeat: after
  // serial 5 is released the next is 6, and an old copy no longer matches. At the top of the range
  // the channel latches an error instead of wrapping.
  if (c->lease_count == UINT64_MAX) return latch(c, ZARN_EOVERFLOW);
  c->lease_count++;
  c->lease_serial = c->lease_count;
  c->lease_kind = kind;
  const InputFrame* frame = frame_of_kind(c, kind);
  // The lease points into the channel, not at a copy. The frame must therefore stay unchanged
  // while the lease is out, which is why acquires, set-current and rebind refuse to run during
  // that time.
  lease->frame = frame;
  lease->ring_id = c->reader.ring_id;
  lease->reader_key = c->reader.key;
  lease->serial = c->lease_serial;
  lease->sequence = frame->sequence;
  lease->kind = kind;
  return ZARN_OK;
}

int check_lease(const InputFrameChannel* c, const InputFrameLease* lease) {
  if (c == nullptr || lease == nullptr) return ZARN_EINVAL;
  const InputFrame* frame = frame_of_kind(c, c->lease_kind);
  // The caller's frame pointer is compared but never followed. stopped and error play no part
  // here, so a lease can still be released after a refused close or a latched error.
  bool ok = lease->serial != 0 && lease->serial == c->lease_serial &&
            lease->ring_id == c->reader.ring_id && lease->reader_key == c->reader.key &&
            lease->kind == c->lease_kind && frame != nullptr && lease->frame == frame &&
            lease->sequence == frame->sequence;
  return ok ? ZARN_OK : ZARN_EINVAL;
}

void end_lease(InputFrameChannel* c, InputFrameLease* lease) {
  c->lease_kind = INPUT_LEASE_NONE;
  c->lease_serial = 0;
  memset(lease, 0, sizeof(*lease));
}

// Removes the one-time events only; the value, held, the repeat countdown and the age stay.
void clear_edges(InputPortFrame* port) {
  for (InputPortFrameEntry& e : port->entries) {
    e.went_down = 0;
    e.went_up = 0;
    e.repeat = 0;
  }
}

// The checks set-current and rebind share: 22 for a frame that cannot be a bound frame.
int check_bound_frame(const InputFrame* frame) {
  if (frame->channel_id != 0 || frame->end_ns < frame->start_ns) return ZARN_EINVAL;
  for (uint32_t p = 0; p < INPUT_FRAME_PORTS; ++p) {
    if (frame->ports[p].count > INPUT_PORT_VALUES) return ZARN_EINVAL;
    if (frame->port_present[p] != (frame->ports[p].count != 0 ? 1 : 0)) return ZARN_EINVAL;
  }
  return ZARN_OK;
}

// What set-current and rebind check before the channel's state: 22, 105, the latched error.
int bound_frame_gate(const InputFrameChannel* c, const InputFrame* frame) {
  if (c == nullptr || frame == nullptr) return ZARN_EINVAL;
  if (frame->channel_id != 0 || frame->end_ns < frame->start_ns) return ZARN_EINVAL;
  if (c->stopped) return ZARN_ECANCELED;
  return static_cast<int>(c->error);
}

void make_current(InputFrameChannel* c, const InputFrame* frame) {
  memcpy(c->current_ports, frame->ports, sizeof(c->current_ports));
  c->current_frame = *frame;
  c->current_frame.channel_id = c->reader.ring_id;
  c->has_current = 1;
}

}  // namespace

int input_frame_build(const InputSample* sample, const PadDeadZoneTable* dead_zones,
                      const InputPortFrame current_ports[INPUT_FRAME_PORTS],
                      InputPortFrame next_ports[INPUT_FRAME_PORTS], InputFrame* frame) {
  if (sample == nullptr || dead_zones == nullptr || current_ports == nullptr ||
      next_ports == nullptr || frame == nullptr) {
    return ZARN_EINVAL;
  }
  for (const PadStatus& st : sample->status) {
    // A size of 0 means that the port gave no values; anything else must be the full set.
    if (st.record_size != 0 && st.record_size != INPUT_PORT_VALUES) return ZARN_EINVAL;
  }
  // All work happens on local copies, and both outputs are written at the end, so a failure leaves
  // them as they were.
  InputPortFrame ports[INPUT_FRAME_PORTS];
  memcpy(ports, current_ports, sizeof(ports));
  InputFrame built;
  memset(&built, 0, sizeof(built));
  built.channel_id = sample->ring_id;
  built.sequence = sample->sequence;
  built.start_ns = sample->start_ns;
  built.end_ns = sample->end_ns;
  for (uint32_t p = 0; p < INPUT_FRAME_PORTS; ++p) {
    if (sample->status[p].record_size != 0) {
      float values[PAD_VALUE_COUNT];
      pad_values_from_record(&sample->records[p], dead_zones, values);
      int rc = input_port_frame_update(&ports[p], values, PAD_VALUE_COUNT);
      if (rc != 0) return rc;
      built.port_present[p] = 1;
      built.ports[p] = ports[p];
    } else {
      // The pad dropped out: no values this time, but what it held stays in the ports so
      // its edges come out right when it returns.
      int rc = input_port_frame_update(&ports[p], nullptr, 0);
      if (rc != 0) return rc;
      built.ports[p] = ports[p];
      clear_edges(&built.ports[p]);
    }
  }
  memcpy(next_ports, ports, sizeof(ports));
  *frame = built;
  return ZARN_OK;
}

int input_frame_channel_open(InputFrameChannel** slot, const PadDeadZoneTable* dead_zones,
                             InputFrameAttachFn attach, void* context) {
  if (slot == nullptr || *slot != nullptr || dead_zones == nullptr || attach == nullptr ||
      context == nullptr) {
    return ZARN_EINVAL;
  }
  InputFrameChannel* c = static_cast<InputFrameChannel*>(calloc(1, sizeof(InputFrameChannel)));
  if (c == nullptr) return ZARN_ENOMEM;
  c->dead_zones = *dead_zones;
  int rc = attach(context, &c->ring, &c->reader);
  // The key tells whether a reader was attached. Without one the channel is freed and the slot
  // stays null. With one the channel is handed out even if attach reported an error or gave no
  // ring, so the caller has to close it despite the error returned.
  if (c->reader.key == 0) {
    free(c);
    return rc != 0 ? rc : ZARN_EPROTO;
  }
  if (c->ring == nullptr || c->reader.ring_id == 0) {
    c->error = static_cast<uint32_t>(rc != 0 ? rc : ZARN_EPROTO);
  } else if (rc != 0) {
    c->error = static_cast<uint32_t>(rc);
  }
  *slot = c;
  return static_cast<int>(c->error);
}

int input_frame_acquire_next(InputFrameChannel* c, uint64_t deadline_ns, InputFrameLease* lease) {
  int rc = acquire_gate(c, lease);
  if (rc != 0) return rc;
  // A frame prepared earlier and released is offered again without taking another sample. With
  // end_ns 500, a deadline of 499 gives ZARN_EAGAIN and 500 issues the lease.
  if (c->has_next) {
    if (deadline_ns < c->next_frame.end_ns) return ZARN_EAGAIN;
    return issue(c, INPUT_LEASE_NEXT, lease);
  }
  InputSample sample;
  rc = input_sample_ring_take(c->ring, &c->reader, deadline_ns, &sample);
  // Having no sample yet is normal and is not latched, so the caller can simply try again.
  if (rc == ZARN_EAGAIN) return rc;
  if (rc != 0) return latch(c, rc);
  // The sample is taken and cannot be taken again, so a frame that cannot be built from it
  // stops the channel rather than leaving it to fail on the ring next time.
  rc = input_frame_build(&sample, &c->dead_zones, c->current_ports, c->next_ports, &c->next_frame);
  if (rc != 0) return latch(c, rc);
  c->has_next = 1;
  return issue(c, INPUT_LEASE_NEXT, lease);
}

int input_frame_acquire_replay(InputFrameChannel* c, uint64_t deadline_ns, InputFrameLease* lease) {
  int rc = acquire_gate(c, lease);
  if (rc != 0) return rc;
  if (!c->has_current) return ZARN_ENODATA;
  if (deadline_ns < c->current_frame.end_ns) return ZARN_EAGAIN;
  // Clearing the edges of a copy keeps a held button held without reporting its press twice.
  // current_frame keeps its own edges, which the capture check compares with current_ports.
  c->replay_frame = c->current_frame;
  for (InputPortFrame& port : c->replay_frame.ports) clear_edges(&port);
  return issue(c, INPUT_LEASE_REPLAY, lease);
}

int input_frame_lease_get(const InputFrameChannel* c, const InputFrameLease* lease,
                          const InputFrame** frame) {
  if (frame != nullptr) *frame = nullptr;
  if (frame == nullptr) return ZARN_EINVAL;
  int rc = check_lease(c, lease);
  if (rc != 0) return rc;
  *frame = lease->frame;
  return ZARN_OK;
}

int input_frame_release(InputFrameChannel* c, InputFrameLease* lease) {
  int rc = check_lease(c, lease);
  if (rc != 0) return rc;
  end_lease(c, lease);
  return ZARN_OK;
}

int input_frame_commit(InputFrameChannel* c, InputFrameLease* lease) {
  int rc = check_lease(c, lease);
  if (rc != 0) return rc;
  if (lease->kind != INPUT_LEASE_NEXT || !c->has_next) return ZARN_EINVAL;
  if (c->stopped) return ZARN_ECANCELED;
  if (c->error != 0) return static_cast<int>(c->error);
  // The ring commits first because that step can fail. If it does, the next frame stays prepared
  // and the lease stays out, so it must still be released before a close can succeed.
  rc = input_sample_ring_commit(c->ring, &c->reader, c->next_frame.sequence);
  if (rc != 0) return latch(c, rc);
  memcpy(c->current_ports, c->next_ports, sizeof(c->current_ports));
  c->current_frame = c->next_frame;
  c->has_current = 1;
  c->has_next = 0;
  end_lease(c, lease);
  return ZARN_OK;
}

int input_frame_channel_set_current(InputFrameChannel* c, const InputFrame* frame) {
  int rc = bound_frame_gate(c, frame);
  if (rc != 0) return rc;
  // Works only on an idle channel that has no current frame yet. Unlike most failures in rebind,
  // those here are returned without being latched.
  if (c->has_current || c->has_next || c->lease_kind != INPUT_LEASE_NONE) return ZARN_EBUSY;
  rc = check_bound_frame(frame);
  if (rc != 0) return rc;
  make_current(c, frame);
  return ZARN_OK;
}

int input_frame_channel_rebind(InputFrameChannel* c, const InputFrame* frame) {
  int rc = bound_frame_gate(c, frame);
  if (rc != 0) return rc;
  // The reader would continue at sequence + 1, which would wrap to 0.
  if (frame->sequence == UINT64_MAX) return latch(c, ZARN_EINVAL);
  if (c->lease_kind != INPUT_LEASE_NONE || c->has_next) return latch(c, ZARN_EBUSY);
  rc = check_bound_frame(frame);
  if (rc != 0) return rc;
  if (c->has_current) {
    uint64_t h = c->current_frame.sequence, e = c->current_frame.end_ns;
    // With a current frame of sequence 10 ending at 500, frame 8 ending at 500 is accepted and
    // changes nothing, while frame 8 ending at 400 latches ZARN_NOT_NOW. Frame 12 ending at 700
    // passes both tests and moves the reader to 13.
    if (frame->sequence < h) return frame->end_ns == e ? ZARN_OK : latch(c, ZARN_NOT_NOW);
    if (frame->end_ns < e) return latch(c, ZARN_NOT_NOW);
    if (c->owns_ring && frame->sequence == h) {
      if (frame->start_ns != c->current_frame.start_ns || frame->end_ns != e) {
        return latch(c, ZARN_NOT_NOW);
      }
      make_current(c, frame);
      return ZARN_OK;
    }
  }
  rc = input_sample_ring_seek(c->ring, &c->reader, frame->sequence + 1, frame->start_ns, frame->end_ns);
  if (rc != 0) return latch(c, rc);
  make_current(c, frame);
  return ZARN_OK;
}

bool input_frame_channel_reads(const InputFrameChannel* c, const InputSampleRing* ring) {
  // The id is compared as well as the pointer, since a new ring can be allocated at the address of
  // a freed one.
  return c != nullptr && ring != nullptr && c->ring == ring && c->reader.ring_id == ring->id;
}

int input_frame_channel_error(const InputFrameChannel* c) {
  return c == nullptr ? ZARN_EINVAL : static_cast<int>(c->error);
}

int input_frame_channel_close(InputFrameChannel** slot) {
  if (slot == nullptr) return ZARN_EINVAL;
  InputFrameChannel* c = *slot;
  if (c == nullptr) return ZARN_OK;
  // Set before the lease test, so even a close refused with ZARN_EBUSY stops further acquires and
  // commits. Release the lease, then close again.
  c->stopped = 1;
  if (c->lease_kind != INPUT_LEASE_NONE) return ZARN_EBUSY;
  // A channel handed out without a ring has no reader to give back.
  if (c->ring == nullptr) c->reader_detached = 1;
  // Detaching and destroying each record that they are done, so a close that failed partway can be
  // repeated and resumes at the step that failed. The reader is detached while its ring still
  // exists.
  if (!c->reader_detached) {
    int rc = input_sample_ring_detach(c->ring, &c->reader);
    if (rc != 0) return latch(c, rc);
    c->reader_detached = 1;
  }
  if (c->owns_ring) {
    int rc = input_sample_ring_destroy(&c->ring);
    if (rc != 0) return latch(c, rc);
    c->owns_ring = 0;
  }
  // Saved before the free. The channel is gone and the slot is null even when this returns a
  // latched error, so the slot, not the result, shows whether another close is needed.
  int error = static_cast<int>(c->error);
  free(c);
  *slot = nullptr;
  return error;
}
