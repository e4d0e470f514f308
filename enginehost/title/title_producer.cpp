/*
 * Carries the engine thread's side of the title host: it turns opens, draws, resizes and closes
 * into requests on the session's channel, and render commands and gamma ramps into entries of the
 * shared request area. A frame is begun under the mutex, then frame_step posts its request, takes
 * the result, gives the item and slot back and updates the producer's core and target ids; a frame
 * that timed out is resumed through title_producer_frame_continue. An open must succeed before
 * draws, resizes or ordinary commands, and a close frame must bring both ids back to 0 before the
 * producer itself can be closed. Frame and command state belongs to the one thread that opened the
 * producer, while the stop, seal, present and apply fields are shared with the host under its
 * mutex.
 */
#include "enginehost/title/title_producer.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "enginehost/executor/request_executor.h"
#include "enginehost/title/title_internal.h"
#include "host/common/status.h"
#include "host/platform/thread.h"
#include "host/runtime/host_thread.h"
#include "host/runtime/trace_writer.h"

namespace {

// Identities start at 1, so 0 in the thread's own copy means that it has not drawn one yet.
std::atomic<uint64_t> g_identity{1};
thread_local uint64_t t_identity = 0;

const TitleSessionOps* ops(const TitleHost* t) { return t->config.session_ops; }

// Gives the calling thread its number, drawing it from the shared counter the first time only. A
// failed exchange reloads v, so the limit test runs again on the fresh value. The counter stops at
// all ones instead of wrapping, because a wrapped counter would hand out 0 and then numbers
// already in use.
int thread_identity(uint64_t* out) {
  if (t_identity == 0) {
    uint64_t v = g_identity.load();
    for (;;) {
      if (v == 0 || v == TITLE_COUNTER_FULL) return ZARN_EOVERFLOW;
      if (g_identity.compare_exchange_weak(v, v + 1)) break;
    }
    t_identity = v;
  }
  *out = t_identity;
  return 0;
}

// Every public call that takes a producer relies on this test. The holder must still point back at
// the producer, and the caller must be the opening thread by both the platform's value and the
// drawn number, so a thread that never drew a number fails even if the platform value matches.
int producer_ok(const TitleProducer* p) {
  return p && p->holder && *p->holder == p && !p->closed && p->thread == platform_thread_identity() &&
         t_identity != 0 && p->identity == t_identity;
}

// The comparison comes before the addition, so the sum cannot wrap: with a at all ones and b at 1,
// a is above the limit less 1 and the result stays at all ones.
uint64_t add_sat(uint64_t a, uint64_t b) { return a > TITLE_COUNTER_FULL - b ? TITLE_COUNTER_FULL : a + b; }
void inc_sat(uint64_t* v) { *v = add_sat(*v, 1); }

// Called without the mutex, since the callback is outside code and may take its time. The status
// starts as OK, so having no callback counts as consent, and whatever the callback leaves in it
// decides whether the caller goes on.
TitleStatus run_callback(TitleProducer* p, uint32_t release) {
  TitleStatus s = title_status(TITLE_OK);
  if (p->callback) p->callback(&s, p->callback_data, release);
  return s;
}

// Under the mutex: may a frame of this kind begin.
TitleStatus begin_check_locked(TitleProducer* p, uint32_t kind) {
  TitleHost* t = p->title;
  if (p->frame.active) return title_status(TITLE_REFUSED);
  // A close frame passes both this test and the producer stop below, because it is the way to give
  // up the core and target and to clear the invalid mark. A sealed or failed host still refuses
  // it.
  if (p->invalid && kind != TITLE_FRAME_CLOSE) return title_status(TITLE_REFUSED);
  if (t->sealed || t->failed || t->frame_sequence == TITLE_COUNTER_FULL) return title_status(TITLE_REFUSED);
  if (t->producer_stop && kind != TITLE_FRAME_CLOSE) return title_stopped();
  return title_status(TITLE_OK);
}

// Starts a frame without posting anything. The callback runs between two checks: the first avoids
// calling it for a frame that cannot begin, and the second is needed because the host may have
// stopped or sealed while the mutex was free.
TitleStatus begin_frame(TitleProducer* p, uint32_t kind, const TargetSpec* spec, uint32_t second) {
  TitleHost* t = p->title;
  int e = title_lock(t);
  if (e != 0) return title_status(TITLE_SYSTEM, e);
  TitleStatus s = begin_check_locked(p, kind);
  title_unlock(t);
  if (s.code) return s;
  if (p->callback) {
    s = run_callback(p, kind == TITLE_FRAME_CLOSE);
    if (s.code) return s;
    e = title_lock(t);
    if (e != 0) return title_status(TITLE_SYSTEM, e);
    s = begin_check_locked(p, kind);
    if (s.code) {
      title_unlock(t);
      return s;
    }
  } else {
    e = title_lock(t);
    if (e != 0) return title_status(TITLE_SYSTEM, e);
  }
  TitleFrameState& f = p->frame;
  memset(&f, 0, sizeof f);
  f.active = 1;
  f.kind = kind;
  f.second = second;
  if (spec) f.spec = *spec;
  f.record.generation = t->generation;
  // The record takes the old value and the counter moves on, so a sequence number is spent even if
  // the frame fails later. The check above refuses the all-ones value, which keeps this increment
  // from wrapping.
  f.record.sequence = t->frame_sequence++;
  f.record.core_id = p->core_id;
  f.record.target_id = p->target_id;
  f.record.kind = kind;
  f.record.parity = p->parity;
  // While this is non-zero, render commands and gamma ramps are turned away with not now.
  t->producer_frame = kind;
  title_unlock(t);
  return title_status(TITLE_OK);
}

// Ends the frame for both sides. The producer's own flag is cleared before the lock is tried, so a
// lock error does not leave it inside a frame. Kind, spec and record stay in place, because
// frame_step and title_producer_frame_continue still read them afterwards.
void end_frame(TitleProducer* p) {
  TitleHost* t = p->title;
  p->frame.active = 0;
  if (title_lock(t) != 0) return;
  if (p->frame.kind == TITLE_FRAME_DRAW) memset(&t->present, 0, sizeof t->present);
  t->producer_frame = 0;
  title_wake_all(t);
  title_unlock(t);
}

// Chooses the request from the frame kind and from whether this is its second request. A resize,
// for example, first sends a release of the targets with the current target id, then a create with
// the new size, formats and samples in words 0 to 4. Both requests of a frame carry the same
// sequence number.
void build_descriptor(TitleProducer* p) {
  TitleFrameState& f = p->frame;
  RequestDescriptor& d = f.descriptor;
  memset(&d, 0, sizeof d);
  d.version = 1;
  d.a = f.record.sequence;
  uint32_t words[16] = {};
  switch (f.kind) {
    case TITLE_FRAME_OPEN:
      d.kind = f.second ? EXECUTOR_REQUEST_CREATE_TARGET : EXECUTOR_REQUEST_OPEN_CORE;
      break;
    case TITLE_FRAME_DRAW:
      d.kind = EXECUTOR_REQUEST_END;
      words[0] = p->parity;
      break;
    case TITLE_FRAME_CLOSE:
      d.kind = f.second ? EXECUTOR_REQUEST_CLOSE_CORE : EXECUTOR_REQUEST_RELEASE_TARGETS;
      break;
    default:
      d.kind = f.second ? EXECUTOR_REQUEST_CREATE_TARGET : EXECUTOR_REQUEST_RELEASE_TARGETS;
      break;
  }
  // Opening a core has no id to name yet, and closing one names the core alone, since its target
  // has gone by then.
  if (d.kind != EXECUTOR_REQUEST_OPEN_CORE) d.b = p->core_id;
  if (d.kind != EXECUTOR_REQUEST_OPEN_CORE && d.kind != EXECUTOR_REQUEST_CLOSE_CORE) d.c = p->target_id;
  if (d.kind == EXECUTOR_REQUEST_CREATE_TARGET) {
    d.c = 0;
    words[0] = f.spec.width;
    words[1] = f.spec.height;
    words[2] = f.spec.colour_format;
    words[3] = f.spec.depth_format;
    words[4] = f.spec.samples;
  }
  memcpy(d.parameters, words, sizeof words);
}

void raise_change(TitleHost* t) {
  if (title_lock(t) != 0) return;
  title_raise_change_locked(t);
  title_wake_all(t);
  title_unlock(t);
}

// Waits for the present of this drawing frame to be confirmed or settled.
TitleStatus present_wait(TitleProducer* p) {
  TitleHost* t = p->title;
  TitleFrameState& f = p->frame;
  uint32_t wait_ms = t->config.request_wait_ms;
  // The deadline is fixed once, before the loop, so wake-ups meant for other waiters do not
  // lengthen the wait.
  uint64_t deadline = title_deadline(wait_ms);
  int e = title_lock(t);
  if (e != 0) return title_status(TITLE_SYSTEM, e);
  TitleStatus s = title_status(TITLE_OK);
  for (;;) {
    const TitlePresentRequest& pr = t->present;
    // The ticket must match, so an answer to another frame's present is not taken for this one.
    // Completion is looked at before confirmation: a present that was settled ends the frame as
    // stopped (2) or unseen (1) even if it had been confirmed first.
    if (pr.pending && title_ticket_equal(pr.ticket, f.ticket) && (pr.confirmed || pr.completed)) {
      if (pr.completed) {
        f.outcome = pr.completed == 2 ? TITLE_OUTCOME_STOPPED : TITLE_OUTCOME_UNSEEN;
      } else {
        memcpy(&f.record.present_token, &pr.token.ticket, sizeof f.record.present_token);
        // Remembered in the record so that a resumed frame_step does not wait for the same present
        // again.
        f.record.present_acknowledged = 1;
      }
      break;
    }
    // A wait time of 0 means one look and no sleep. As with the time-outs below, the frame stays
    // active and a later continue looks again.
    if (wait_ms == 0) {
      s = title_status(TITLE_TIMED_OUT);
      break;
    }
    int rc = title_wait_until(t, deadline);
    if (rc == ZARN_ETIMEDOUT) {
      s = title_status(TITLE_TIMED_OUT);
      break;
    }
    if (rc != 0) {
      s = title_status(TITLE_SYSTEM, rc);
      break;
    }
  }
  title_unlock(t);
  return s;
}

// For a request that succeeded but left out an id the frame needs. The producer is marked invalid,
// so of the frames only a close may begin from then on.
TitleStatus fail_frame(TitleProducer* p, TitleStatus s) {
  p->invalid = 1;
  end_frame(p);
  return title_latch(p->title, s);
}

// Reads the core and target ids a request's completion carries.
void completion_ids(const RequestCompletion& c, uint64_t* core, uint64_t* target) {
  ExecutorResolution r;
  executor_completion_read(&c, &r);
  *core = r.core_id;
  *target = r.target_id;
}

// After a finished drawing frame, while a video apply needs the renderer: the engine thread
// stays here and runs the host's commands on its render source, each without the lock.
// It leaves once the apply is over, the host closes or is sealed, or no callback can serve.
int park_locked(TitleProducer* p) {
  TitleHost* t = p->title;
  TitleApplyBlock& a = t->apply;
  int e = 0;
  while (t->apply_request && a.engine_needed && p->video_callback && !t->closing && !t->sealed) {
    a.parked = 1;
    if (a.command != 0 && !a.done) {
      // The command, its arguments and the callback are copied while the mutex is held, so the
      // call works on fixed values once it is released. The dispatch flag is up for as long as the
      // callback runs.
      uint32_t command = a.command, w = a.args[0], h = a.args[1];
      TitleVideoCallback callback = p->video_callback;
      void* data = p->video_data;
      a.dispatch = 1;
      title_unlock(t);
      int rc = callback(data, command, w, h);
      e = title_lock(t);
      if (e != 0) return e;
      a.result = rc;
      a.done = 1;
      a.dispatch = 0;
      title_raise_change_locked(t);  // the main loop collects the answer at once
      title_wake_all(t);
      // Goes back to the loop's conditions before sleeping, because the apply may have ended or
      // the host may have begun to close while the mutex was free. Waiting first could miss that
      // change.
      continue;
    }
    e = title_wait_until(t, title_deadline(t->config.request_wait_ms));
    // A time-out is no reason to leave: the conditions are tested again and the thread waits on.
    // Another wait error ends the parking and goes back to the caller.
    if (e != 0 && e != ZARN_ETIMEDOUT) break;
    e = 0;
  }
  a.parked = 0;
  title_wake_all(t);
  return e;
}

// Moves the current request as far as it can. The posted, taken, item_back and slot_back flags
// mark the finished stages, so a call after a time-out enters at the first stage still open and
// repeats none before it. A frame of two requests comes back with not now after the first, with
// second set and posted clear.
TitleStatus frame_step(TitleProducer* p) {
  TitleHost* t = p->title;
  TitleFrameState& f = p->frame;
  const TitleSessionOps* o = ops(t);
  uint32_t wait_ms = t->config.request_wait_ms;
  if (!f.posted) {
    int e = title_lock(t);
    if (e != 0) return title_status(TITLE_SYSTEM, e);
    // A video apply holds back new requests here, with no time limit. Closing or sealing must also
    // end this wait, or the engine thread could not finish its frame.
    while (t->apply_gate && !t->closing && !t->sealed) {
      e = title_wait_until(t, 0);
      if (e != 0) {
        title_unlock(t);
        return title_status(TITLE_SYSTEM, e);
      }
    }
    // A close frame is posted even while the host closes, so that its targets and core can still
    // be released. Other kinds end here before their request reaches the channel.
    uint32_t stop = (t->closing || t->sealed) && f.kind != TITLE_FRAME_CLOSE;
    title_unlock(t);
    if (stop) {
      end_frame(p);
      return title_stopped();
    }
    build_descriptor(p);
    RequestResult r = request_channel_post(p->endpoint, &f.descriptor, &f.ticket);
    // A full channel gets one wait for a slot and one more try. If that times out, or the channel
    // is still full or busy, the frame stays active and unposted, and the next continue starts
    // again from this stage.
    if (r.code == REQUEST_FULL) {
      r = request_channel_wait_slot(p->endpoint, wait_ms);
      if (r.code == REQUEST_OK) r = request_channel_post(p->endpoint, &f.descriptor, &f.ticket);
      if (r.code == REQUEST_TIMED_OUT) return title_status_from_channel(r);
    }
    if (r.code == REQUEST_BUSY || r.code == REQUEST_FULL) return title_status_from_channel(r);
    if (r.code != REQUEST_OK) {
      TitleStatus s = title_status_from_channel(r);
      end_frame(p);
      return title_latch(t, s);
    }
    f.posted = 1;
    // Raised after the post, so that the host finds the request already in the channel when it
    // wakes.
    raise_change(t);
  }
  if (!f.taken) {
    RequestResult r = request_channel_wait(p->endpoint, &f.ticket, REQUEST_WAIT_RESULT, wait_ms);
    if (r.code == REQUEST_OK) {
      memset(&f.item, 0, sizeof f.item);
      r = request_channel_take_item(p->endpoint, &f.ticket, &f.item);
    }
    if (r.code != REQUEST_OK) return title_latch(t, title_status_from_channel(r));
    // The record has room for two results. The first goes to index 0 and the second to index 1; a
    // close that starts at its second request has just one, which therefore lands at index 0.
    uint32_t n = f.record.result_count < 2 ? f.record.result_count : 1;
    f.record.tickets[n] = f.ticket;
    f.record.completions[n] = f.item.completion;
    if (f.record.result_count < 2) f.record.result_count++;
    f.taken = 1;
    // A failed request does not leave at once: its item and slot still have to go back before the
    // failure is reported.
    if (f.item.completion.status != 0) f.outcome = TITLE_OUTCOME_FAILED;
  }
  // The drawn item is kept until its present is confirmed or settled, because giving it back comes
  // after this wait. A draw that already failed skips the wait.
  if (f.kind == TITLE_FRAME_DRAW && f.outcome == 0 && !f.record.present_acknowledged) {
    TitleStatus s = present_wait(p);
    if (s.code != TITLE_OK) return s;
  }
  if (!f.item_back) {
    RequestResult r = o->release_producer_item(o->context, t->session, &f.item);
    if (r.code != REQUEST_OK) return title_latch(t, title_status_from_channel(r));
    f.item_back = 1;
  }
  if (!f.slot_back) {
    // The slot can be released only once its items are back, which is why the item goes back
    // first. The change is raised again afterwards.
    RequestResult r = request_channel_wait(p->endpoint, &f.ticket, REQUEST_WAIT_ITEMS_BACK, wait_ms);
    if (r.code == REQUEST_OK) r = request_channel_release(p->endpoint, &f.ticket);
    if (r.code != REQUEST_OK) return title_latch(t, title_status_from_channel(r));
    f.slot_back = 1;
    raise_change(t);
  }
  // The item is cleared when it goes back; the record keeps the completion.
  const RequestCompletion& last = f.record.completions[f.record.result_count ? f.record.result_count - 1 : 0];
  uint64_t core = 0, target = 0;
  completion_ids(last, &core, &target);
  if (f.outcome) {
    TitleStatus s;
    // When the first request of a close or resize, the release of the targets, is answered with
    // busy, the ids are kept and the producer stays valid. The caller gets not now and may begin
    // the same kind of frame again later.
    uint32_t first_busy =
        (f.kind == TITLE_FRAME_CLOSE || f.kind == TITLE_FRAME_RESIZE) && !f.second && last.status == RESOLVED_BUSY;
    if (first_busy) s = title_status(TITLE_NOT_NOW, f.outcome == TITLE_OUTCOME_STOPPED ? ZARN_ECANCELED : 0);
    else if (f.outcome == TITLE_OUTCOME_STOPPED) s = title_stopped();
    else if (f.outcome == TITLE_OUTCOME_UNSEEN) s = title_status(TITLE_REFUSED);
    else s = title_status(TITLE_SYSTEM);
    s.frame_result = last.status;
    // After other failures the ids in the completion replace the producer's, so a later close
    // knows what is left. If a core remains but the target is 0, that close goes straight to
    // closing the core.
    if (f.kind != TITLE_FRAME_DRAW && !first_busy) {
      p->core_id = core;
      p->target_id = target;
    }
    if (s.code != TITLE_NOT_NOW) p->invalid = 1;
    end_frame(p);
    return title_latch(t, s);
  }
  // The next request of a two-request frame starts afresh.
  auto next_request = [&]() {
    // The four stage flags are cleared but the record is kept, so both results end up in one
    // record. The not now returned here is a signal to title_producer_frame_continue, which then
    // runs the second request.
    f.second = 1;
    f.posted = f.taken = f.item_back = f.slot_back = 0;
    return title_status(TITLE_NOT_NOW);
  };
  switch (f.kind) {
    case TITLE_FRAME_OPEN:
      if (!f.second) {
        if (core == 0) return fail_frame(p, title_status(TITLE_SYSTEM));
        p->core_id = core;
        return next_request();
      }
      if (target == 0) return fail_frame(p, title_status(TITLE_SYSTEM));
      p->target_id = target;
      break;
    case TITLE_FRAME_DRAW:
      // Flips only after a draw that succeeded, so it runs 0, 1, 0 over finished frames. The draw
      // request carries it, and later render commands get it as their colour index.
      p->parity ^= 1u;
      break;
    case TITLE_FRAME_CLOSE:
      if (!f.second) {
        p->target_id = 0;
        return next_request();
      }
      // With both ids at 0 and the invalid mark gone, the same producer can open a new core and
      // target.
      p->core_id = 0;
      p->parity = 0;
      p->invalid = 0;
      break;
    default:
      if (!f.second) {
        p->target_id = 0;
        return next_request();
      }
      if (target == 0) return fail_frame(p, title_status(TITLE_SYSTEM));
      p->target_id = target;
      p->parity = 0;
      break;
  }
  // The record began with the ids from before the frame and now gets those after it. Its parity
  // keeps the value the frame was drawn with.
  f.record.core_id = p->core_id;
  f.record.target_id = p->target_id;
  f.record.finished = 1;
  uint32_t kind = f.kind;
  // The frame ends before any parking, so the host sees no frame in progress while the engine
  // thread waits for apply commands.
  end_frame(p);
  int e = title_lock(t);
  if (e != 0) return title_status(TITLE_SYSTEM, e);
  if (kind == TITLE_FRAME_OPEN || kind == TITLE_FRAME_RESIZE) {
    t->source_width = f.spec.width;
    t->source_height = f.spec.height;
    t->samples = f.spec.samples;
  }
  if (kind == TITLE_FRAME_DRAW) e = park_locked(p);
  // A stop seen here does not undo the frame: the caller gets the stopped status, while finished
  // in the record shows that the frame was completed.
  uint32_t stopped = t->closing || t->sealed;
  title_unlock(t);
  if (e != 0) return title_status(TITLE_SYSTEM, e);
  return stopped ? title_stopped() : title_status(TITLE_OK);
}

// Validates a command's references.
int command_refs_ok(const RenderCommand* c) {
  const RenderCommandArgs& a = c->args;
  switch (c->kind) {
    case 0: case 1: case 2: case 3: case 6:
      return c->texture_slot != nullptr;
    case 15:
      return c->texture_slot && *c->texture_slot && a.pixel_levels;
    case 4: case 5: case 7: case 14:
      return c->view_slot != nullptr && (c->kind != 4 || c->texture_slot != nullptr);
    case 8: case 9: case 10:
      return a.clear_record != nullptr;
    case 19: case 20:
      return a.capture_slot != nullptr;
    case 21: case 22: case 23:
      return a.transfer_scratch && a.colour_view;
    case 24:
      return a.transfer_scratch && a.colour_view && a.depth_view;
    case 25:
      return a.colour_view && a.aa_slot <= 1 && (a.aa_mode == 1 || a.aa_mode == 2);
    case 28:
      // The counts must start at zero, because acquired and dropped are read after the command to
      // adjust the live references.
      return a.binding && a.binding->acquired == 0 && a.binding->dropped == 0 && a.binding->done == 0;
    default:
      return 1;
  }
}

uint32_t binding_drops(const RenderBinding* b) {
  uint32_t n = 0;
  for (void* v : b->drop_views) n += v != nullptr;
  return n;
}

// Under the mutex: may the command go into the request area now.
TitleStatus execute_check_locked(TitleProducer* p, uint32_t release) {
  TitleHost* t = p->title;
  // These tests hold for releases too, because the area has room for one request. The tests
  // further down are skipped for a release, so objects can still be given back after a stop, a
  // seal or a failure.
  if (!t->session || t->producer_frame != 0 || p->frame.active || t->area.pending) return title_status(TITLE_NOT_NOW);
  if (release) return title_status(TITLE_OK);
  if (t->producer_stop) return title_stopped();
  if (t->sealed || t->sealing || t->failed || p->invalid || p->target_id == 0 ||
      t->live_references == TITLE_COUNTER_FULL)
    return title_status(TITLE_NOT_NOW);
  return title_status(TITLE_OK);
}

void add_pair(uint64_t start, uint64_t end, uint64_t* valid, uint64_t* sum) {
  // A start of 0 means the clock gave no reading, and an end before the start is dropped as well.
  // The valid count grows only with samples that went into the sum.
  if (start != 0 && end >= start) {
    inc_sat(valid);
    *sum = add_sat(*sum, end - start);
  }
}

}  // namespace

// Sets the next number to be drawn and returns the previous one; threads that already have a
// number keep it. After a swap to all ones, a new thread's title_producer_open fails as exhausted.
uint64_t title_producer_identity_exchange(uint64_t next) { return g_identity.exchange(next); }

int title_target_spec_valid(const TargetSpec* s) {
  if (!s || s->width == 0 || s->width > 0x3FFFFFFFu || s->height == 0) return 0;
  // The product is taken in 128 bits, so it cannot wrap before the comparison. A width of 2^29
  // with a height of 2^31 gives exactly 2^60 and is refused, although each side passes on its own.
  if ((unsigned __int128)s->width * s->height >= ((unsigned __int128)1 << 60)) return 0;
  return s->colour_format == 37 && s->depth_format == 130 && (s->samples == 1 || s->samples == 2 || s->samples == 4);
}

// Must run off the host thread. The opening flag reserves the single producer place while the
// mutex is free for the allocation and the channel, so a second open in that time gets not now.
TitleStatus title_producer_open(TitleHost* t, TitleProducer** holder) {
  if (!t || !holder || *holder || !t->holder || *t->holder != t) return title_status(TITLE_BAD_ARGUMENT);
  if (host_thread_is_current()) return title_status(TITLE_WRONG_THREAD);
  int e = title_lock(t);
  if (e != 0) return title_status(TITLE_SYSTEM, e);
  TitleStatus s = title_status(TITLE_OK);
  if (t->producer || t->opening || t->sealed || t->failed) s = title_status(TITLE_NOT_NOW);
  else if (t->producer_stop) s = title_stopped();
  else t->opening = 1;
  title_unlock(t);
  if (s.code) return s;
  // The failure paths below run this to give the reserved place back; otherwise later opens would
  // keep getting not now.
  auto clear_opening = [&]() {
    if (title_lock(t) == 0) {
      t->opening = 0;
      title_wake_all(t);
      title_unlock(t);
    }
  };
  uint64_t identity = 0;
  if (thread_identity(&identity) != 0) {
    clear_opening();
    return title_status(TITLE_EXHAUSTED, ZARN_EOVERFLOW);
  }
  TitleProducer* p = (TitleProducer*)calloc(1, sizeof(TitleProducer));
  if (!p) {
    clear_opening();
    return title_latch(t, title_status(TITLE_SYSTEM, ZARN_ENOMEM));
  }
  const TitleSessionOps* o = ops(t);
  RequestResult r = o->open_producer(o->context, t->session, &p->endpoint);
  if (r.code != REQUEST_OK) {
    free(p);
    clear_opening();
    return title_latch(t, title_status_from_channel(r));
  }
  p->holder = holder;
  p->title = t;
  p->thread = platform_thread_identity();
  p->identity = identity;
  e = title_lock(t);
  if (e != 0) return title_status(TITLE_SYSTEM, e);
  *holder = p;
  t->producer = p;
  t->opening = 0;
  title_wake_all(t);
  title_unlock(t);
  return s;
}

// The producer goes only once nothing depends on it: no frame callback, no active frame, no
// pending request, no live references and both ids at 0. A close frame and
// title_producer_clear_frame_callback therefore come first.
TitleStatus title_producer_close(TitleProducer** holder) {
  if (!holder || !producer_ok(*holder)) return title_status(TITLE_BAD_ARGUMENT);
  TitleProducer* p = *holder;
  TitleHost* t = p->title;
  int e = title_lock(t);
  if (e != 0) return title_status(TITLE_SYSTEM, e);
  uint32_t busy = p->callback || p->frame.active || t->area.pending || t->live_references != 0 || p->core_id ||
                  p->target_id;
  title_unlock(t);
  if (busy) return title_status(TITLE_NOT_NOW);
  RequestResult r = request_channel_detach(&p->endpoint);
  // If the endpoint is still there after a failed detach, the producer stays open and the close
  // can be tried again. If it has gone, the close carries on despite the error.
  if (r.code != REQUEST_OK && p->endpoint) return title_status_from_channel(r);
  TitleStatus s = title_status(TITLE_OK);
  s.producer_closed = 1;
  p->closed = 1;
  *holder = nullptr;
  e = title_lock(t);
  if (e == 0) {
    if (t->producer == p) t->producer = nullptr;
    title_wake_all(t);
    title_unlock(t);
  }
  free(p);
  return s;
}

// Gives -1 when the producer is not valid for the calling thread, so callers must not read any
// non-zero answer as an active frame.
int title_producer_frame_active(TitleProducer* p) {
  if (!producer_ok(p)) return -1;
  return p->frame.active ? 1 : 0;
}

// Needs a producer with neither core nor target. A time-out leaves the frame active, and it is
// then carried on with title_producer_frame_continue, not with another open; the same holds for
// resize, draw and close.
TitleStatus title_producer_frame_open(TitleProducer* p, const TargetSpec* spec, TitleFrameRecord* out) {
  if (!producer_ok(p) || !out || !title_target_spec_valid(spec) || p->core_id || p->target_id)
    return title_status(TITLE_BAD_ARGUMENT);
  TitleStatus s = begin_frame(p, TITLE_FRAME_OPEN, spec, 0);
  if (s.code) return s;
  return title_producer_frame_continue(p, out);
}

TitleStatus title_producer_frame_resize(TitleProducer* p, const TargetSpec* spec, TitleFrameRecord* out) {
  if (!producer_ok(p) || !out || !title_target_spec_valid(spec) || !p->core_id || !p->target_id)
    return title_status(TITLE_BAD_ARGUMENT);
  TitleStatus s = begin_frame(p, TITLE_FRAME_RESIZE, spec, 0);
  if (s.code) return s;
  return title_producer_frame_continue(p, out);
}

TitleStatus title_producer_frame_draw(TitleProducer* p, uint32_t flag, TitleFrameRecord* out) {
  if (!producer_ok(p) || flag != 0 || !out || !p->core_id || !p->target_id) return title_status(TITLE_BAD_ARGUMENT);
  TitleStatus s = begin_frame(p, TITLE_FRAME_DRAW, nullptr, 0);
  if (s.code) return s;
  return title_producer_frame_continue(p, out);
}

TitleStatus title_producer_frame_close(TitleProducer* p, TitleFrameRecord* out) {
  if (!producer_ok(p)) return title_status(TITLE_BAD_ARGUMENT);
  if (!out || (!p->core_id && !p->target_id)) return title_status(TITLE_REFUSED);
  TitleHost* t = p->title;
  int e = title_lock(t);
  if (e != 0) return title_status(TITLE_SYSTEM, e);
  uint64_t live = t->live_references;
  title_unlock(t);
  // Textures and views still counted as live hold up the close; the caller releases them through
  // title_producer_execute and tries again.
  if (live != 0) return title_status(TITLE_NOT_NOW);
  // With no target left, the frame starts at its second request and closes the core alone.
  TitleStatus s = begin_frame(p, TITLE_FRAME_CLOSE, nullptr, p->target_id == 0);
  if (s.code) return s;
  return title_producer_frame_continue(p, out);
}

TitleStatus title_producer_frame_continue(TitleProducer* p, TitleFrameRecord* out) {
  if (!producer_ok(p) || !p->frame.active || !out) return title_status(TITLE_BAD_ARGUMENT);
  TitleStatus s;
  // A two-request frame goes on to its second request in the same call.
  for (int i = 0; i < 2; i++) {
    s = frame_step(p);
    // Goes round again only for a second request not yet posted. A not now from a frame that has
    // ended leaves the loop, because active is 0 by then. The record is copied out below on
    // failure as well.
    if (!(s.code == TITLE_NOT_NOW && p->frame.active && p->frame.second && !p->frame.posted)) break;
  }
  *out = p->frame.record;
  return s;
}

// Hands one command to the host and blocks until it is answered, so the command and what it points
// to must stay valid throughout. The returned status tells whether the hand-over worked; the
// command's own outcome is in its result field.
TitleStatus title_producer_execute(TitleProducer* p, RenderCommand* c) {
  uint32_t stats = trace_switch_enabled() && producer_ok(p) && c && c->kind < TITLE_COMMAND_KINDS;
  if (!producer_ok(p) || !c || c->kind >= TITLE_COMMAND_KINDS || !command_refs_ok(c))
    return title_status(TITLE_BAD_ARGUMENT);
  TitleHost* t = p->title;
  memset(c->args.failure_detail, 0, sizeof c->args.failure_detail);
  // Set to a failure beforehand, so a command the host never ran does not read as a success.
  c->result = ZARN_ENOMEM;
  int e = title_lock(t);
  if (e != 0) return title_status(TITLE_SYSTEM, e);
  // After a producer stop, kinds 2 and 7 count as releases when their slot is already filled,
  // which lets them past the stop test. The stop flag is shared, hence the lock.
  uint32_t release = title_command_is_release(c->kind) ||
                     (t->producer_stop && ((c->kind == 2 && *c->texture_slot) || (c->kind == 7 && *c->view_slot)));
  TitleStatus s = execute_check_locked(p, release);
  title_unlock(t);
  if (s.code) return s;
  // Kinds 17 and 18 never run the frame callback; kinds 2, 7 and 14 run it only while the last 17
  // or 18 left batch_deferred set.
  uint32_t call_back = c->kind != 17 && c->kind != 18 &&
                       !((c->kind == 2 || c->kind == 7 || c->kind == 14) && !p->batch_deferred);
  if (call_back && p->callback) {
    s = run_callback(p, release);
    if (s.code) return s;
  }
  e = title_lock(t);
  if (e != 0) return title_status(TITLE_SYSTEM, e);
  s = execute_check_locked(p, release);
  if (s.code == TITLE_OK && c->kind == 17) {
    if (c->args.deferral_allowed) {
      // Deferral is only ever taken away here, never granted. It survives at a refresh rate above
      // 60 with no resources flag, seal or video apply in the way; at exactly 60 it is dropped.
      uint32_t keep = t->refresh_rate > 60 && !t->resources && !t->sealed && !t->apply_gate;
      c->args.deferral_allowed = keep && !t->apply_request;
    }
  }
  if (s.code == TITLE_OK && c->kind == 28) {
    uint32_t drops = binding_drops(c->args.binding);
    // Checked before posting, so the count cannot be asked to go below zero: with 3 live
    // references, a binding that drops 4 views is refused.
    if (t->live_references >= TITLE_COUNTER_FULL - 1 || t->live_references < drops) s = title_status(TITLE_REFUSED);
  }
  if (s.code) {
    title_unlock(t);
    return s;
  }
  c->args.colour_index = p->parity;
  // The slots are noted before the command runs, because the reference count depends on whether a
  // slot went from empty to filled or back.
  void* texture_before = c->texture_slot ? *c->texture_slot : nullptr;
  void* view_before = c->view_slot ? *c->view_slot : nullptr;
  uint64_t w0 = 0, c0 = 0;
  title_time_sample(&w0, &c0);
  TitleRequestArea& a = t->area;
  memset(&a, 0, sizeof a);
  a.pending = 1;
  a.command = c;
  title_raise_change_locked(t);
  title_wake_all(t);
  // A wait error does not end the wait, since the host may still be using the command. The first
  // error is kept and replaces the answer at the end, but the references are counted all the same.
  int first_error = title_wait_area_done_locked(t);
  TitleStatus answer = a.answer;
  uint64_t hw0 = a.start_wall, hc0 = a.start_cpu, hw1 = a.end_wall, hc1 = a.end_cpu;
  uint32_t timing = a.timing_valid;
  int32_t host_code = a.command_code;
  if (c->kind == 17 || c->kind == 18) p->batch_deferred = c->args.batch_deferred;
  uint32_t ran = answer.code != TITLE_STOPPED;
  if (ran && c->result == 0) {
    void* texture_after = c->texture_slot ? *c->texture_slot : nullptr;
    void* view_after = c->view_slot ? *c->view_slot : nullptr;
    int64_t delta = 0;
    // Filling an empty slot adds one, while a slot that was already filled adds nothing here.
    // Kinds 2 and 7 add one on each success, and a binding adds its difference: 3 acquired and 1
    // dropped gives +2.
    if ((c->kind == 0 || c->kind == 6) && !texture_before && texture_after) delta = 1;
    if (c->kind == 2 || c->kind == 7) delta = 1;
    if (c->kind == 4 && !view_before && view_after) delta = 1;
    if (c->kind == 3 && texture_before && !texture_after) delta = -1;
    if (c->kind == 5 && view_before && !view_after) delta = -1;
    if (c->kind == 28) delta = int64_t(c->args.binding->acquired) - int64_t(c->args.binding->dropped);
    if (delta > 0) t->live_references = add_sat(t->live_references, uint64_t(delta));
    if (delta < 0) t->live_references = uint64_t(-delta) > t->live_references ? 0 : t->live_references - uint64_t(-delta);
  }
  // Frees the area for the next request. The answer and timings were copied out above because this
  // wipes them.
  memset(&a, 0, sizeof a);
  title_wake_all(t);
  title_unlock(t);
  uint64_t w1 = 0, c1 = 0;
  title_time_sample(&w1, &c1);
  TitleStatus result = first_error ? title_status(TITLE_SYSTEM, first_error) : answer;
  if (stats) {
    CommandTotals& k = p->totals[c->kind];
    inc_sat(&k.calls);
    add_pair(w0, w1, &k.wall_valid, &k.wall_ns);
    add_pair(c0, c1, &k.cpu_valid, &k.cpu_ns);
    if (timing) {
      inc_sat(&k.host_calls);
      add_pair(hw0, hw1, &k.host_wall_valid, &k.host_wall_ns);
      add_pair(hc0, hc1, &k.host_cpu_valid, &k.host_cpu_ns);
      if (host_code != 0) inc_sat(&k.host_status_nonzero);
    }
    // A command that ran but failed and a hand-over that failed are counted apart, so one call can
    // raise either count or both.
    if (ran && c->result != 0) inc_sat(&k.status_nonzero);
    if (result.code != 0) inc_sat(&k.transport_errors);
    if (c->kind == 17) k.packets = add_sat(k.packets, c->args.batch_items);
  }
  return result;
}

TitleStatus title_producer_gamma_ramp(TitleProducer* p, const uint8_t* ramp, uint32_t finish, uint32_t* out) {
  if (out) *out = 0;
  if (!producer_ok(p) || !ramp || finish > 1 || !out) return title_status(TITLE_BAD_ARGUMENT);
  TitleHost* t = p->title;
  auto refused = [&]() {
    // A producer stop is not among these reasons, so a ramp can still be sent after one, unlike an
    // ordinary render command.
    return t->sealed || t->sealing || t->failed || !t->session || p->frame.active || t->producer_frame || t->area.pending;
  };
  int e = title_lock(t);
  if (e != 0) return title_status(TITLE_SYSTEM, e);
  uint32_t no = refused();
  title_unlock(t);
  if (no) return title_status(TITLE_NOT_NOW);
  TitleStatus s = run_callback(p, 0);
  if (s.code) return s;
  e = title_lock(t);
  if (e != 0) return title_status(TITLE_SYSTEM, e);
  if (refused()) {
    title_unlock(t);
    return title_status(TITLE_NOT_NOW);
  }
  TitleRequestArea& a = t->area;
  memset(&a, 0, sizeof a);
  a.pending = 1;
  a.gamma_kind = finish ? TITLE_GAMMA_FINISH : TITLE_GAMMA_SET;
  // The ramp is copied into the area, so the host does not read the caller's buffer. The caller
  // must supply the full 768 bytes.
  memcpy(a.ramp, ramp, sizeof a.ramp);
  title_raise_change_locked(t);
  title_wake_all(t);
  while (!a.done) {
    int rc = platform_cond_wait(&t->cond, &t->mutex);
    if (rc != 0) {
      // A lost wait here leaves the host serving a request nobody reads.
      fprintf(stderr, "NATIVE_TITLE_GAMMA_WAIT_FAILURE error=%d\n", rc);
      abort();
    }
  }
  s = a.answer;
  // Set only on success; otherwise the 0 stored at the start stands.
  if (s.code == TITLE_OK) *out = a.gamma_out;
  memset(&a, 0, sizeof a);
  title_wake_all(t);
  title_unlock(t);
  return s;
}

int title_producer_set_frame_callback(TitleProducer* p, void* data, TitleFrameCallback callback) {
  if (!producer_ok(p) || !data || !callback) return 0;
  // Setting the same pair again succeeds, but a different callback or data is refused until the
  // present one is cleared. No lock is needed, as these fields are used on the producer's thread
  // alone.
  if ((p->callback && p->callback != callback) || (p->callback_data && p->callback_data != data)) return 0;
  p->callback = callback;
  p->callback_data = data;
  return 1;
}

int title_producer_clear_frame_callback(TitleProducer* p, void* data) {
  if (!producer_ok(p) || !p->callback || p->callback_data != data) return 0;
  p->callback = nullptr;
  p->callback_data = nullptr;
  return 1;
}

// Unlike the frame callback's setter, this one returns 0 for success and an error code otherwise,
// and it accepts null data.
int title_producer_set_video_callback(TitleProducer* p, void* data, TitleVideoCallback callback) {
  if (!producer_ok(p) || !callback) return ZARN_EINVAL;
  TitleHost* t = p->title;
  int e = title_lock(t);
  if (e != 0) return e;
  int rc = 0;
  if (p->video_callback && (p->video_callback != callback || p->video_data != data)) rc = ZARN_EBUSY;
  else {
    p->video_callback = callback;
    p->video_data = data;
  }
  title_unlock(t);
  return rc;
}

int title_producer_clear_video_callback(TitleProducer* p, void* data) {
  if (!producer_ok(p)) return ZARN_EINVAL;
  TitleHost* t = p->title;
  int e = title_lock(t);
  if (e != 0) return e;
  int rc = 0;
  if (!p->video_callback || p->video_data != data) rc = ZARN_EINVAL;
  else if (t->apply.engine_needed && t->apply_request && !t->closing && !t->producer_stop && !t->sealed) rc = ZARN_EBUSY;
  else {
    p->video_callback = nullptr;
    p->video_data = nullptr;
  }
  title_unlock(t);
  return rc;
}

void title_producer_render_options(TitleProducer* p, RenderOptions* out) {
  if (!out) return;
  *out = RenderOptions{0, 0, 100, 0, 0};
  // The defaults are already written, so the caller has usable values even when this returns
  // early.
  if (!producer_ok(p) || !p->title || title_lock(p->title) != 0) return;
  uint32_t w = p->title->render_options;
  title_unlock(p->title);
  // One word holds four options. For example, 0x0250FE08 unpacks to anisotropy 8, mip bias -2,
  // terrain detail 80 and antialiasing 2; the cast to a signed byte is what turns 0xFE into -2.
  out->anisotropy = w & 0x1F;
  out->mip_bias = int8_t((w >> 8) & 0xFF);
  out->terrain_detail = (w >> 16) & 0xFF;
  out->antialiasing = (w >> 24) & 0xFF;
}

int title_producer_resources_flag(TitleProducer* p) {
  if (!producer_ok(p) || title_lock(p->title) != 0) return 0;
  int v = p->title->resources ? 1 : 0;
  title_unlock(p->title);
  return v;
}

// A 0 can also mean that the producer is not valid on this thread or that the lock failed, so it
// does not prove that no stop was asked for.
int title_producer_stop_requested(TitleProducer* p) {
  if (!producer_ok(p) || title_lock(p->title) != 0) return 0;
  int v = p->title->producer_stop ? 1 : 0;
  title_unlock(p->title);
  return v;
}

void title_producer_report_totals(TitleProducer* p, uint64_t renderer, uint32_t cycle) {
  if (!trace_switch_enabled() || !producer_ok(p)) return;
  uint64_t now = 0, cpu = 0;
  title_time_sample(&now, &cpu);
  for (uint32_t kind = 0; kind < TITLE_COMMAND_KINDS; kind++) {
    CommandTotals& k = p->totals[kind];
    // Kinds without new calls since the last report are left out. The printed figures are running
    // totals, so the work between two reports is the difference of their lines.
    if (k.calls == k.calls_at_report) continue;
    trace_write_line(
        "NATIVE_IMAGE_TOTALS core=%llu core_generation=%llu factory=%llu renderer=%llu cycle=%u operation=%u "
        "monotonic_ns=%llu source_calls=%llu source_wall_valid=%llu source_cpu_valid=%llu source_wall_ns=%llu "
        "source_cpu_ns=%llu main_calls=%llu main_wall_valid=%llu main_cpu_valid=%llu main_wall_ns=%llu "
        "main_cpu_ns=%llu status_nonzero=%llu transport_errors=%llu main_status_nonzero=%llu packets=%llu\n",
        (unsigned long long)(uintptr_t)p->title, (unsigned long long)p->title->generation,
        (unsigned long long)p->core_id, (unsigned long long)renderer, cycle, kind, (unsigned long long)now,
        (unsigned long long)k.calls, (unsigned long long)k.wall_valid, (unsigned long long)k.cpu_valid,
        (unsigned long long)k.wall_ns, (unsigned long long)k.cpu_ns, (unsigned long long)k.host_calls,
        (unsigned long long)k.host_wall_valid, (unsigned long long)k.host_cpu_valid,
        (unsigned long long)k.host_wall_ns, (unsigned long long)k.host_cpu_ns,
        (unsigned long long)k.status_nonzero, (unsigned long long)k.transport_errors,
        (unsigned long long)k.host_status_nonzero, (unsigned long long)k.packets);
    k.calls_at_report = k.calls;
  }
}
