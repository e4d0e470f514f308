/*
 * Streams a playlist of files and memory buffers through one ring buffer, cutting the bytes into
 * tagged chunks and queueing them as packets by channel. Data goes round a loop: fill submits a
 * read, its completion moves the write position, parse cuts and routes packets, and consuming them
 * frees the space that lets fill go on. One file job at most is in flight per reader, and a
 * recursive lock guards its state, since completions and notifications can run inside calls that
 * hold it. stream_reader_start_next sets an idle reader going; stop and destroy are repeated while
 * they return ZARN_EAGAIN.
 */
#include "files/stream_reader.h"

#include <stdlib.h>
#include <string.h>

#include "files/file_request.h"
#include "host/common/bytes.h"
#include "host/common/log.h"
#include "host/common/status.h"
#include "host/platform/aligned.h"
#include "host/runtime/cond.h"

namespace {

// A per-thread stack of the readers whose completion is running on this thread. The frames live on
// the stack of on_job_done, so they must be unlinked in reverse order before it returns.
struct RunningReader {
  const StreamReader* reader;
  RunningReader* next;
};
thread_local RunningReader* t_running = nullptr;

// Tells wait and destroy that they were called from inside this reader's completion, for instance
// by the notify callback. Waiting there for the completion to end would never finish.
bool in_own_completion(const StreamReader* r) {
  for (RunningReader* f = t_running; f; f = f->next) {
    if (f->reader == r) return true;
  }
  return false;
}

void lock(StreamReader* r) {
  int rc = recursive_lock_take(&r->lock);
  if (rc != 0) {
    zarn_log("STREAM_READER_LOCK_FAILURE error=%d", rc);
    abort();
  }
}

void unlock(StreamReader* r) {
  int rc = recursive_lock_drop(&r->lock);
  if (rc != 0) {
    zarn_log("STREAM_READER_LOCK_FAILURE error=%d", rc);
    abort();
  }
}

// Runs the notify callback with the reader's lock held, so the callback may call back into the
// reader on the same thread but holds up the other threads while it runs.
void changed(StreamReader* r) {
  platform_cond_broadcast(&r->cond);
  if (r->notify) r->notify(r, r->notify_user);
}

// Needs the lock held. A file job, a submit under way or a running completion each make the reader
// busy; packets still held by consumers do not.
void result_fill(StreamReader* r, StreamResult* result, int32_t done) {
  if (!result) return;
  result->done = done;
  result->busy = r->job || r->submits || r->completions ? 1 : 0;
  result->reader_error = r->error;
  result->async_error = r->async_error.load();
}

// The first failure of the reader stops it; later ones are dropped.
void record_failure(StreamReader* r, int32_t error, const FileStatus* status) {
  // Everything that fails after the first error is usually a consequence of it, so the status kept
  // is the one that explains the stop. The error stays until stream_reader_stop completes.
  if (r->error != 0) return;
  r->error = error ? error : ZARN_EIO;
  if (status) {
    r->first_failure = *status;
  } else {
    r->first_failure = FileStatus{};
    r->first_failure.kind = FILE_STATUS_SYSTEM;
    r->first_failure.code = r->error;
  }
  if (r->current && r->current->error == 0) r->current->error = r->error;
  ZARN_LOG_CAPPED(ZARN_LOG_CAP_MOST, "STREAM_READER_FAILURE error=%d path=%s offset=%llu", r->error,
                  r->current && r->current->path ? r->current->path : "memory",
                  (unsigned long long)r->file_offset);
  changed(r);
}

// Notes an error beside the reader's own, without stopping it. The compare-exchange lets the first
// error win, and the status is stored by that winner alone, so code and status belong together.
// stream_reader_reset turns it into a reader error.
void record_async(StreamReader* r, int32_t error, const FileStatus* status) {
  int32_t expected = 0;
  if (r->async_error.compare_exchange_strong(expected, error ? error : ZARN_EIO) && status) {
    r->async_failure = *status;
  }
}

// Compares addresses without reading e, so a pointer to an entry already freed is turned down
// instead of being followed. Callers must test this before they look at e->held.
bool in_playlist(StreamReader* r, StreamEntry* e) {
  for (StreamEntry* x = r->head; x; x = x->next) {
    if (x == e) return true;
  }
  return false;
}

void entry_free(StreamEntry* e) {
  free(e->path);
  shared_buffer_release(&e->memory);
  free(e);
}

// Frees finished entries nobody uses any more.
void free_finished(StreamReader* r) {
  if (r->stopping) return;  // a walk over the playlist is under way
  StreamEntry** link = &r->head;
  StreamEntry* previous = nullptr;
  while (*link) {
    StreamEntry* e = *link;
    // An entry may go when it is finished, not current, not held through a caller's slot and has
    // no packet left in the ring. A file job's target points at the entry's own path, which is why
    // the current one has to stay.
    if (e->done && e != r->current && !e->held && e->live == 0) {
      *link = e->next;
      // Removing the last entry must move tail back, or the next append would link onto freed
      // memory.
      if (r->tail == e) r->tail = previous;
      r->entry_count--;
      entry_free(e);
      continue;
    }
    previous = e;
    link = &e->next;
  }
}

// Called once the ring has let the packet go. References keep the StreamPacket itself alive, while
// its bytes in the ring are open to new data; the last stream_packet_release then frees it.
void packet_drop(StreamPacket* p) {
  p->detached = 1;
  if (p->references <= 0) free(p);
}

// Gives space back strictly in ring order. With packets at 0 to 100 and 100 to 300, consuming the
// second first frees nothing; consuming the first then drops both and moves release to 300.
void release_consumed(StreamReader* r) {
  while (r->ring_head && r->ring_head->consumed) {
    StreamPacket* p = r->ring_head;
    uint64_t end = (uint64_t)(p->data - r->ring) + p->length;
    // A packet that reaches the ring's end sends release back to 0, which is how release follows a
    // wrap made by make_space.
    r->release = end >= r->ring_size ? 0 : end;
    r->ring_head = p->next_ring;
    if (!r->ring_head) r->ring_tail = nullptr;
    // Fillers have no entry and were never counted in live, so they must not lower it.
    if (p->entry) {
      p->entry->live--;
      r->live--;
    }
    p->entry = nullptr;
    packet_drop(p);
  }
  free_finished(r);
}

// A job is freed when two things hold: its completion has run (detached) and nobody holds a
// reference. Whichever comes last does the freeing, here or in on_job_done.
void job_drop(StreamJob* j) {
  if (--j->references <= 0 && j->detached) free(j);
}

void on_job_done(FileJob* job, void* user);

// One open, read or close job; 16 while one is in flight. The completion may run inside the
// submit (when the job finished before its callback was attached) and submit the next job
// from there, so only a job in flight counts as busy.
int submit(StreamReader* r, int32_t kind, const void* target, uint64_t length) {
  if (r->job) return ZARN_EBUSY;
  StreamJob* j = (StreamJob*)calloc(1, sizeof *j);
  if (!j) {
    record_failure(r, ZARN_ENOMEM, nullptr);
    return ZARN_ENOMEM;
  }
  j->reader = r;
  // The reference keeps the job alive across the two service calls below, since a completion that
  // runs inside them would otherwise free it.
  j->references = 1;
  j->job.kind = kind;
  j->job.priority = r->priority;
  j->job.target = target;
  if (kind == FILE_JOB_READ) {
    j->job.offset = r->file_offset;
    // The read lands straight in the ring at the write position, so nothing may move the unparsed
    // bytes or the write position while the job is in flight. next_entry and fill return early
    // when r->job is set for that reason.
    j->job.buffer = r->ring + r->write;
    j->job.length = length;
    r->read_length = length;
  }
  r->job = j;
  // While this is non-zero, stop, destroy and start_next refuse to run, so a callback fired from
  // within the submit cannot pull the reader down around it.
  r->submits++;
  bool submitted = file_service_submit(r->service, &j->job);
  bool attached = submitted && file_service_set_callback(r->service, &j->job, on_job_done, j);
  r->submits--;
  if (attached) {
    // Drops only this call's own job. r->job may already be a later one, submitted by a completion
    // that ran inside the call.
    job_drop(j);
    return ZARN_OK;
  }
  if (submitted) {
    // Pending without a completion: a wait finishes it.
    FileStatus s = {};
    s.kind = FILE_STATUS_SYSTEM;
    s.code = ZARN_EIO;
    record_async(r, ZARN_EIO, &s);
    r->last_submit_error = ZARN_EIO;
    // The job stays in r->job, so the reader counts as busy until stream_reader_wait runs the
    // completion by hand.
    j->references--;
    return ZARN_EIO;
  }
  if (r->job == j) r->job = nullptr;
  FileStatus s = j->job.status;
  free(j);
  int32_t error = file_status_failure_code(&s);
  r->last_submit_error = error;
  record_failure(r, error, &s);
  return error;
}

int fill(StreamReader* r);

// Ends the current entry and moves to the next one not yet done, skipping those cancelled ahead of
// their turn. Needs no job in flight. With nothing left the reader goes idle but keeps its file
// handle, so a later entry with the same path need not open it again.
int next_entry(StreamReader* r) {
  if (r->stop_state || r->job) return ZARN_EBUSY;
  StreamEntry* from = r->current;
  if (from) {
    from->done = 1;
    from->ended = 1;
  }
  StreamEntry* e = from ? from->next : r->head;
  while (e && e->done) e = e->next;
  if (!from && !e) e = nullptr;
  r->current = e;
  if (!e) {
    r->state = STREAM_IDLE;
    free_finished(r);
    changed(r);
    return ZARN_OK;
  }
  r->file_offset = e->start;
  r->end_tag = e->end_tag;
  // Leftover bytes of the previous entry are thrown away; they must not be parsed as the start of
  // this one.
  r->write = r->parse;
  r->state = STREAM_READING;
  free_finished(r);
  if (e->memory) return fill(r);
  if (r->handle && r->open_path && strcmp(r->open_path, e->path) == 0) return fill(r);
  // There is one handle, so another file needs a close first. The open follows in job_finished,
  // when the close completes and finds this entry current.
  if (r->handle) return submit(r, FILE_JOB_CLOSE, r->handle, 0);
  return submit(r, FILE_JOB_OPEN, e->path, 0);
}

// The first rule that matches tag & mask wins, so the order of the rules matters. Targets count
// from 1: target 3 goes to queue 2. No match or a negative target discards the packet by marking
// it consumed; it keeps its place in the ring until release_consumed gets to it.
void route(StreamReader* r, StreamPacket* p) {
  int32_t target = -1;
  for (uint32_t i = 0; i < r->rule_count; ++i) {
    if (((uint32_t)p->tag & r->rules[i].mask) == r->rules[i].value) {
      target = r->rules[i].target;
      break;
    }
  }
  if (target < 1) {
    p->tag = -2;
    p->consumed = 1;
    return;
  }
  uint32_t q = (uint32_t)target - 1;
  if (r->queue_tail[q]) {
    r->queue_tail[q]->next_channel = p;
  } else {
    r->queue_head[q] = p;
  }
  r->queue_tail[q] = p;
}

// Cuts the complete chunks between parse and write into packets.
int parse(StreamReader* r) {
  StreamEntry* e = r->current;
  bool queued = false;
  // Stops at a header that is not complete yet; fewer than 8 bytes stay between parse and write
  // for the next read to extend.
  while (!r->stop_state && e && !e->ended && r->write - r->parse >= 8) {
    int32_t tag = 0;
    uint64_t size = 0;
    if (stream_chunk_header(r->ring + r->parse, r->write - r->parse, r->end_tag, &tag, &size) < 0) {
      record_failure(r, ZARN_EINVAL, nullptr);
      return ZARN_EINVAL;
    }
    // A chunk that cannot fit in the ring beside its guard would never complete.
    if (size > r->ring_size - 2 * STREAM_ALIGN) {
      record_failure(r, ZARN_EINVAL, nullptr);
      return ZARN_EINVAL;
    }
    // The chunk's tail has not arrived. Nothing has been changed for it, so the next call starts
    // again from the same header.
    if (r->write - r->parse < size) break;
    uint64_t length = size;
    bool end = tag == r->end_tag;
    if (end) {
      // Pads the end chunk so that the next entry starts on an aligned offset. If STREAM_ALIGN
      // were 16, an end chunk of 12 bytes at 40 would stop at 64 and its packet would be 24 bytes
      // long.
      uint64_t stop = (r->parse + size + STREAM_ALIGN - 1) & ~(uint64_t)(STREAM_ALIGN - 1);
      if (stop > r->ring_size) {
        record_failure(r, ZARN_EINVAL, nullptr);
        return ZARN_EINVAL;
      }
      length = stop - r->parse;
    }
    if (r->live == INT64_MAX || e->live == INT64_MAX) {
      record_failure(r, ZARN_EOVERFLOW, nullptr);
      return ZARN_EOVERFLOW;
    }
    StreamPacket* p = (StreamPacket*)calloc(1, sizeof *p);
    if (!p) {
      record_failure(r, ZARN_ENOMEM, nullptr);
      return ZARN_ENOMEM;
    }
    p->reader = r;
    p->entry = e;
    p->data = r->ring + r->parse;
    p->length = length;
    p->tag = tag;
    // Every packet joins the ring list, even one about to be discarded, because release_consumed
    // works out the free space from this list.
    if (r->ring_tail) {
      r->ring_tail->next_ring = p;
    } else {
      r->ring_head = p;
    }
    r->ring_tail = p;
    e->live++;
    r->live++;
    route(r, p);
    queued = queued || !p->consumed;
    r->parse += length;
    if (end) {
      // Bytes after the end chunk belong to no entry.
      e->ended = 1;
      // Also moves write forward when the padding reaches past the bytes read so far, keeping
      // parse <= write.
      r->write = r->parse;
    }
  }
  // Packets the rules discarded may be at the front of the ring, so their space can be given back
  // at once.
  release_consumed(r);
  if (queued) changed(r);
  return ZARN_OK;
}

// Free bytes after write, up to release once wrapped or else to the ring's end, less a guard. If
// STREAM_ALIGN were 16, write 100 and release 400 would give 283, and write 900 in a ring of 1000
// would give 84. The extra byte in the wrapped case keeps write below release, since equal
// positions are taken as not wrapped.
uint64_t free_space(const StreamReader* r) {
  if (r->write < r->release) {
    uint64_t gap = r->release - r->write;
    return gap > STREAM_ALIGN + 1 ? gap - STREAM_ALIGN - 1 : 0;
  }
  uint64_t tail = r->ring_size - r->write;
  return tail > STREAM_ALIGN ? tail - STREAM_ALIGN : 0;
}

// Contiguous free space at the write position, wrapping the unparsed bytes to the ring's
// start when the tail is too short.
uint64_t make_space(StreamReader* r) {
  uint64_t space = free_space(r);
  if (r->write < r->release || space >= r->chunk_size) return space;
  uint64_t length = r->write - r->parse;
  // Chosen so that the moved bytes end, and the next read begins, on an aligned address. With an
  // alignment of 16, 20 unparsed bytes would go to offset 12 and end at 32.
  uint64_t offset = (STREAM_ALIGN - (length % STREAM_ALIGN)) % STREAM_ALIGN;
  if (!r->ring_head) {
    // Nothing in the ring but the unparsed bytes: the whole ring is free around them.
    memmove(r->ring + offset, r->ring + r->parse, length);
    r->parse = offset;
    r->write = offset + length;
    r->release = offset;
    return free_space(r);
  }
  // The unparsed bytes must fit in front of the oldest packet still in use. If they do not, the
  // ring stays as it is, and a space below the threshold makes fill wait for a consumer.
  if (r->release <= STREAM_ALIGN || length >= r->release - STREAM_ALIGN || length >= r->release - offset) {
    return space;
  }
  if (r->parse < r->ring_size) {
    // The filler stands for the unused tail, so release can pass over it and return to 0. In a
    // ring of 1000 with parse at 940 it covers 60 bytes. With parse already at the end, the last
    // packet brings release back to 0 itself.
    StreamPacket* filler = (StreamPacket*)calloc(1, sizeof *filler);
    if (!filler) {
      record_failure(r, ZARN_ENOMEM, nullptr);
      return 0;
    }
    filler->reader = r;
    filler->data = r->ring + r->parse;
    filler->length = r->ring_size - r->parse;
    filler->tag = -2;
    filler->consumed = 1;
    filler->filler = 1;
    // ring_tail is set here, since the empty ring was handled above.
    r->ring_tail->next_ring = filler;
    r->ring_tail = filler;
  }
  memmove(r->ring + offset, r->ring + r->parse, length);
  r->parse = offset;
  r->write = offset + length;
  if (r->release > r->write) return r->release - r->write - 1;
  return free_space(r);
}

// Keeps the current entry moving until a read is submitted, space runs short, the playlist ends or
// something fails. Memory entries are copied and parsed within this loop, while file entries leave
// it with a job whose completion calls fill again.
int fill(StreamReader* r) {
  for (;;) {
    if (r->stop_state || r->job) return ZARN_EBUSY;
    if (r->error) return r->error;
    StreamEntry* e = r->current;
    if (!e) return ZARN_OK;
    if (e->ended) return next_entry(r);
    if (r->ring_size < STREAM_ALIGN || r->parse > r->write || r->write > r->ring_size || r->release > r->ring_size) {
      record_failure(r, ZARN_EINVAL, nullptr);
      return ZARN_EINVAL;
    }
    // Comes before make_space, which sees a larger gap, or an empty ring, once consumed packets
    // are gone.
    release_consumed(r);
    uint64_t space = make_space(r);
    if (r->error) return r->error;
    // A read is issued for at least STREAM_READ_MIN bytes, except with no packet left in the
    // ring: then no consumer can free more space, and waiting for that much would stall for
    // good whenever the unparsed start of a long chunk leaves less free after the wrap. So
    // there the rest of the current chunk (or of its header) is enough.
    uint64_t threshold = r->chunk_size;
    if (!r->ring_head) {
      int32_t tag = 0;
      uint64_t size = 0;
      uint64_t unparsed = r->write - r->parse;
      // Three unparsed bytes need 5 more for a header. Once the header is there, a chunk of 5000
      // bytes with 1200 present needs 3800.
      uint64_t need = 8 - (unparsed < 8 ? unparsed : 8);
      if (stream_chunk_header(r->ring + r->parse, unparsed, r->end_tag, &tag, &size) == 1 && size > unparsed) {
        need = size - unparsed;
      }
      if (need > 0 && need < threshold) threshold = need;
    }
    if (space < threshold) {
      // stream_packet_consume looks for this state to start reading again; without it nothing
      // would call fill after space is freed.
      r->state = STREAM_WAITING_FOR_SPACE;
      return ZARN_OK;
    }
    r->state = STREAM_READING;
    if (e->memory) {
      uint64_t left = e->memory_length - e->memory_consumed;
      uint64_t n = space < left ? space : left;
      memcpy(r->ring + r->write, shared_buffer_data(e->memory) + e->memory_start + e->memory_consumed, n);
      e->memory_consumed += n;
      r->write += n;
      int rc = parse(r);
      if (rc != 0) return rc;
      // Covers a buffer whose bytes are used up without parse having ended the entry, so the loop
      // cannot go round forever with nothing to copy.
      if (!e->ended && e->memory_consumed == e->memory_length) e->ended = 1;
      continue;
    }
    if (r->file_offset >= FILE_JOB_OFFSET_LIMIT) {
      record_failure(r, ZARN_EOVERFLOW, nullptr);
      return ZARN_EOVERFLOW;
    }
    return submit(r, FILE_JOB_READ, r->handle, space);
  }
}

// Takes the reader's next step after a job. It runs under the lock with r->job already cleared,
// since most paths submit the following job from here.
void job_finished(StreamReader* r, StreamJob* j, const FileFinishResult* fr) {
  const FileStatus& s = fr->status;
  if (fr->volume_error) record_async(r, fr->volume_error, &s);
  StreamEntry* e = r->current;
  switch (j->job.kind) {
    case FILE_JOB_OPEN:
      if (s.kind == FILE_STATUS_OK && s.handle) {
        r->handle = s.handle;
        free(r->open_path);
        r->open_path = strdup((const char*)j->job.target);
        if (!r->open_path) record_failure(r, ZARN_ENOMEM, nullptr);
      } else if (!r->stop_state || s.kind != FILE_STATUS_CANCELLED) {
        record_failure(r, file_status_failure_code(&s), &s);
      }
      if (r->stop_state || r->error) return;
      // The entry was cancelled while its file was being opened, so the reader moves on without
      // reading from it.
      if (e && e->ended) {
        next_entry(r);
      } else {
        fill(r);
      }
      return;
    case FILE_JOB_READ: {
      if (r->stop_state) return;
      if (s.kind != FILE_STATUS_OK) {
        // stream_reader_cancel_file ended the entry and cancelled this read; the cancellation then
        // leads to the next entry, not to an error.
        if (s.kind == FILE_STATUS_CANCELLED && e && e->ended) {
          r->write = r->parse;
          next_entry(r);
          return;
        }
        record_failure(r, file_status_failure_code(&s), &s);
        return;
      }
      // Checked before any position moves, so a count larger than asked for cannot push write past
      // the ring's end.
      if (s.transferred > r->read_length || r->write + s.transferred > r->ring_size) {
        record_failure(r, ZARN_EOVERFLOW, &s);
        return;
      }
      r->file_offset += s.transferred;
      r->write += s.transferred;
      if (e && e->ended) {
        r->write = r->parse;
        next_entry(r);
        return;
      }
      if (parse(r) != 0) return;
      // A read that brings fewer bytes than asked for is taken as the end of the file. Any
      // incomplete chunk left between parse and write is dropped.
      if (!e || e->ended || s.transferred < r->read_length) {
        if (e) e->ended = 1;
        r->write = r->parse;
        next_entry(r);
        return;
      }
      // After a full read the next ones go out one below urgent_priority, 49 by default. The
      // relaxed value returns when a consumer frees space for a reader that was waiting for it.
      r->priority = (uint8_t)(r->urgent_priority - 1);
      fill(r);
      return;
    }
    case FILE_JOB_CLOSE:
      if (s.kind == FILE_STATUS_OK) {
        // The saved failures may hold the handle just closed. Clearing it keeps
        // stream_reader_status from handing out a dead one.
        if (r->first_failure.handle == r->handle) r->first_failure.handle = nullptr;
        if (r->async_failure.handle == r->handle) r->async_failure.handle = nullptr;
        r->handle = nullptr;
        free(r->open_path);
        r->open_path = nullptr;
      } else {
        record_failure(r, file_status_failure_code(&s), &s);
        return;
      }
      if (!r->stop_state && r->current && r->current->path && !r->current->ended) {
        submit(r, FILE_JOB_OPEN, r->current->path, 0);
      }
      return;
    default:
      return;
  }
}

// The completion callback, which may run on a service thread, inside submit or cancel, or by hand
// from stream_reader_wait. In the last three the thread already holds the lock.
void on_job_done(FileJob* job, void* user) {
  StreamJob* j = (StreamJob*)user;
  StreamReader* r = j->reader;
  FileFinishResult fr;
  int frc = file_service_finish_status(r->service, job, &fr);
  lock(r);
  // The service has not let go of the job, so it must be neither freed nor replaced; it stays in
  // r->job and the error goes to the asynchronous slot.
  if (!fr.retired) {
    r->last_submit_error = frc ? frc : ZARN_EIO;
    record_async(r, r->last_submit_error, nullptr);
    changed(r);
    unlock(r);
    return;
  }
  r->completions++;
  // Must happen before job_finished, whose next submit would otherwise return ZARN_EBUSY.
  if (r->job == j) r->job = nullptr;
  RunningReader frame = {r, t_running};
  t_running = &frame;
  job_finished(r, j, &fr);
  t_running = frame.next;
  r->completions--;
  j->detached = 1;
  // With references left, a submit, cancel or wait further up still uses the job and frees it
  // through job_drop.
  if (j->references <= 0) free(j);
  changed(r);
  unlock(r);
}

// Marks an entry ended and gives back its queued packets; true while it is still in use.
bool drop_entry(StreamReader* r, StreamEntry* e) {
  e->ended = 1;
  if (e != r->current) e->done = 1;
  for (uint32_t q = 0; q < r->channel_count; ++q) {
    StreamPacket** link = &r->queue_head[q];
    StreamPacket* previous = nullptr;
    while (*link) {
      StreamPacket* p = *link;
      if (p->entry == e) {
        *link = p->next_channel;
        if (r->queue_tail[q] == p) r->queue_tail[q] = previous;
        p->next_channel = nullptr;
        p->consumed = 1;
        p->tag = -2;
        continue;
      }
      previous = p;
      link = &p->next_channel;
    }
  }
  release_consumed(r);
  // With a job in flight the entry stays current, and the job's completion sees ended and moves
  // on.
  if (e == r->current && !r->job && !r->stop_state) {
    r->write = r->parse;
    next_entry(r);
  }
  return e == r->current || e->live != 0 || !e->done;
}

// While stopping is set free_finished does nothing, so the walk can follow e->next; the entries
// are then swept up together.
void drop_all(StreamReader* r) {
  r->stopping = 1;
  for (StreamEntry* e = r->head; e; e = e->next) drop_entry(r, e);
  r->stopping = 0;
  free_finished(r);
}

void cancel_job(StreamReader* r) {
  StreamJob* j = r->job;
  if (!j) return;
  // The cancel may run the completion at once, which would free the job while it is still in use
  // here.
  j->references++;
  int32_t result = 0;
  int rc = file_service_cancel(r->service, &j->job, &result);
  if (rc != 0) record_async(r, rc, nullptr);
  job_drop(j);
}

}  // namespace

// A header is a little-endian tag and a size that includes these 8 bytes. Returns 1 when read, 0
// when fewer than 8 bytes are there and a negative error for a size below 8. A size above 0xFFFFFF
// is taken as the end chunk: 0x01000000 gives end_tag and size 8, while 0xFFFFFF is still an
// ordinary size.
int stream_chunk_header(const uint8_t* bytes, uint64_t available, int32_t end_tag, int32_t* tag, uint64_t* size) {
  *tag = 0;
  *size = 0;
  if (available < 8) return 0;
  uint32_t t = load_le32(bytes);
  uint32_t n = load_le32(bytes + 4);
  if (n > 0xFFFFFF) {
    *tag = end_tag;
    *size = 8;
    return 1;
  }
  if (n < 8) return -ZARN_EINVAL;
  *tag = (int32_t)t;
  *size = n;
  return 1;
}

// Walks the chunk headers from start and sets end just past the end chunk. From 0, chunks of 20
// and 8 bytes, the second tagged end_tag, give 28. A buffer that runs out before an end chunk is
// refused, so it cannot fail halfway through playing.
int stream_memory_scan(const uint8_t* bytes, uint64_t length, uint64_t start, int32_t end_tag, uint64_t* end) {
  *end = 0;
  uint64_t at = start;
  // The first test keeps length - at from wrapping when start lies beyond the buffer.
  while (at <= length && length - at >= 8) {
    int32_t tag = 0;
    uint64_t size = 0;
    if (stream_chunk_header(bytes + at, length - at, end_tag, &tag, &size) != 1) return ZARN_EINVAL;
    if (size > length - at) return ZARN_EINVAL;
    at += size;
    if (tag == end_tag) {
      *end = at;
      return ZARN_OK;
    }
  }
  return ZARN_EINVAL;
}

int stream_reader_create(StreamReader** slot, FileService* service, uint64_t ring_size, uint32_t capacity,
                         const StreamChannelSpec* rules, uint32_t rule_count, uint32_t channel_count) {
  if (!slot || *slot || !service || !rules || ring_size < STREAM_RING_MIN || ring_size > STREAM_RING_MAX ||
      capacity < STREAM_PLAYLIST_MIN || capacity > STREAM_PLAYLIST_MAX || rule_count < 1 ||
      rule_count > STREAM_MAX_CHANNELS || channel_count < 1 || channel_count > rule_count) {
    return ZARN_EINVAL;
  }
  for (uint32_t i = 0; i < rule_count; ++i) {
    int32_t t = rules[i].target;
    // -1 and -2 mean discard, 1 to channel_count name a channel, and 0 is refused. This check is
    // what keeps the queue index in route within bounds.
    if (t == 0 || t < -2 || t > (int32_t)channel_count) return ZARN_EINVAL;
  }
  StreamReader* r = (StreamReader*)calloc(1, sizeof *r);
  if (!r) return ZARN_ENOMEM;
  void* block = platform_aligned_alloc(STREAM_ALIGN, (size_t)ring_size);
  if (!block) {
    free(r);
    return ZARN_ENOMEM;
  }
  int rc = recursive_lock_init(&r->lock);
  if (rc == 0) {
    rc = cond_create(&r->cond);
    if (rc != 0) recursive_lock_destroy(&r->lock);
  }
  if (rc != 0) {
    platform_aligned_free(block);
    free(r);
    return rc;
  }
  r->service = service;
  r->ring_block = block;
  r->ring = (uint8_t*)block;
  r->ring_size = ring_size;
  r->chunk_size = STREAM_READ_MIN;
  r->capacity = capacity;
  r->rule_count = rule_count;
  r->channel_count = channel_count;
  for (uint32_t i = 0; i < rule_count; ++i) r->rules[i] = {rules[i].mask, rules[i].value, rules[i].target};
  r->priority = 50;
  r->relaxed_priority = 150;
  r->urgent_priority = 50;
  *slot = r;
  return ZARN_OK;
}

// Since the callback is called with the lock held, the old one is no longer running on another
// thread once this returns.
int stream_reader_set_notify(StreamReader* r, StreamNotifyFn fn, void* user) {
  if (!r) return ZARN_EINVAL;
  lock(r);
  r->notify = fn;
  r->notify_user = fn ? user : nullptr;
  unlock(r);
  return ZARN_OK;
}

// Applies from the next job on; one already submitted keeps the priority it was given.
int stream_reader_set_priorities(StreamReader* r, uint8_t relaxed, uint8_t urgent) {
  if (!r) return ZARN_EINVAL;
  lock(r);
  r->relaxed_priority = relaxed;
  r->urgent_priority = urgent;
  r->priority = relaxed;
  unlock(r);
  return ZARN_OK;
}

namespace {

// On failure the caller still owns the entry. The capacity counts finished entries too, so a held
// one takes up room until stream_reader_release_file.
int append(StreamReader* r, StreamEntry* e) {
  if (r->stop_state) return ZARN_EBUSY;
  if (r->entry_count >= r->capacity) return ZARN_ENOSPC;
  if (r->tail) {
    r->tail->next = e;
  } else {
    r->head = e;
  }
  r->tail = e;
  r->entry_count++;
  return ZARN_OK;
}

}  // namespace

int stream_reader_add_file_ex(StreamReader* r, const char* path, uint64_t start, int32_t end_tag,
                              StreamEntry** entry_slot, int32_t* added) {
  if (added) *added = 0;
  if (!r || !path || (entry_slot && *entry_slot) || start >= FILE_JOB_OFFSET_LIMIT) return ZARN_EINVAL;
  StreamEntry* e = (StreamEntry*)calloc(1, sizeof *e);
  if (!e || !(e->path = strdup(path))) {
    free(e);
    return ZARN_ENOMEM;
  }
  e->start = start;
  e->end_tag = end_tag;
  // Set before the entry joins the playlist, since a completion could otherwise finish and free it
  // before the caller gets the pointer. Without a slot the entry is not touched again after the
  // unlock.
  e->held = entry_slot ? 1 : 0;
  lock(r);
  int rc = append(r, e);
  unlock(r);
  if (rc != 0) {
    entry_free(e);
    return rc;
  }
  if (entry_slot) *entry_slot = e;
  if (added) *added = 1;
  return ZARN_OK;
}

int stream_reader_add_file(StreamReader* r, const char* path, uint64_t start, int32_t end_tag,
                           StreamEntry** entry_slot) {
  if (!entry_slot) return ZARN_EINVAL;
  return stream_reader_add_file_ex(r, path, start, end_tag, entry_slot, nullptr);
}

int stream_reader_queue_file(StreamReader* r, const char* path, uint64_t start, int32_t end_tag, int32_t* added) {
  return stream_reader_add_file_ex(r, path, start, end_tag, nullptr, added);
}

int stream_reader_add_memory(StreamReader* r, SharedBuffer* buffer, uint64_t start, int32_t end_tag,
                             int32_t* added) {
  if (added) *added = 0;
  if (!r || !buffer) return ZARN_EINVAL;
  uint64_t end = 0;
  if (stream_memory_scan(shared_buffer_data(buffer), shared_buffer_size(buffer), start, end_tag, &end) != 0) {
    return ZARN_EINVAL;
  }
  StreamEntry* e = (StreamEntry*)calloc(1, sizeof *e);
  if (!e) return ZARN_ENOMEM;
  // The entry keeps its own reference to the buffer, which entry_free gives back, also when append
  // refuses.
  if (!shared_buffer_retain(buffer)) {
    free(e);
    return ZARN_EOVERFLOW;
  }
  e->memory = buffer;
  e->memory_start = start;
  e->memory_length = end - start;
  e->end_tag = end_tag;
  lock(r);
  int rc = append(r, e);
  unlock(r);
  if (rc != 0) {
    entry_free(e);
    return rc;
  }
  if (added) *added = 1;
  return ZARN_OK;
}

int stream_reader_start_next(StreamReader* r) {
  if (!r) return ZARN_EINVAL;
  lock(r);
  int rc = ZARN_EBUSY;
  // Starts the playlist when nothing is current. While the reader runs it takes up added entries
  // by itself; once idle, it needs this call again.
  if (!r->current && !r->job && !r->submits && !r->stop_state) rc = next_entry(r);
  unlock(r);
  return rc;
}

int stream_reader_cancel_file(StreamReader* r, StreamEntry* e, StreamResult* result) {
  if (result) *result = StreamResult{};
  if (!r || !e || !result) return ZARN_EINVAL;
  lock(r);
  int rc = ZARN_OK;
  if (r->stop_state) {
    rc = ZARN_EBUSY;
  } else if (!in_playlist(r, e) || !e->held) {
    rc = ZARN_EINVAL;
  } else if (e->cancelling) {
    rc = ZARN_EBUSY;
  } else {
    // Dropping the entry can run the notify callback under the same lock. The flag turns away a
    // second cancel or a release made from there.
    e->cancelling = 1;
    bool busy = drop_entry(r, e);
    if (busy && e == r->current && r->job) cancel_job(r);
    // Worked out again because the cancelled job may have completed inside cancel_job. ZARN_EAGAIN
    // means that the entry is still current or that consumers still have packets of it, so the
    // caller tries again later.
    busy = e == r->current || e->live != 0;
    e->cancelling = 0;
    if (busy) rc = ZARN_EAGAIN;
    result_fill(r, result, busy ? 0 : 1);
  }
  unlock(r);
  return rc;
}

// Gives up the caller's hold on an entry that is done and has no packets left, and clears the
// slot. ZARN_EBUSY leaves both as they were.
int stream_reader_release_file(StreamReader* r, StreamEntry** slot) {
  if (!r || !slot || !*slot) return ZARN_EINVAL;
  lock(r);
  StreamEntry* e = *slot;
  int rc = ZARN_OK;
  if (!in_playlist(r, e) || !e->held) {
    rc = ZARN_EINVAL;
  } else if (e == r->current || !e->done || e->cancelling || e->live != 0) {
    rc = ZARN_EBUSY;
  } else {
    e->held = 0;
    *slot = nullptr;
    free_finished(r);
  }
  unlock(r);
  return rc;
}

int stream_reader_pop_packet(StreamReader* r, uint32_t channel, StreamPacket** out) {
  if (out) *out = nullptr;
  if (!r || !out) return ZARN_EINVAL;
  lock(r);
  int rc;
  if (r->stop_state) {
    rc = ZARN_EBUSY;
  } else if (channel >= r->channel_count) {
    rc = ZARN_EINVAL;
  } else if (StreamPacket* p = r->queue_head[channel]) {
    r->queue_head[channel] = p->next_channel;
    if (!p->next_channel) r->queue_tail[channel] = nullptr;
    p->next_channel = nullptr;
    p->delivered = 1;
    *out = p;
    rc = ZARN_OK;
  } else {
    // Packets queued before a failure are still handed out; the error shows once the queue is
    // empty. Success with a null packet means that nothing has arrived yet.
    rc = r->error;
  }
  unlock(r);
  return rc;
}

int stream_reader_channel_idle(StreamReader* r, uint32_t channel, int32_t* idle) {
  if (idle) *idle = 0;
  if (!r || !idle || channel >= STREAM_MAX_CHANNELS) return ZARN_EINVAL;
  lock(r);
  if (channel >= r->channel_count) {
    unlock(r);
    return ZARN_EINVAL;
  }
  *idle = r->state == STREAM_IDLE && !r->current && !r->job && !r->queue_head[channel] ? 1 : 0;
  int rc = r->error;
  unlock(r);
  return rc;
}

int stream_packet_consume(StreamPacket* p, StreamResult* result) {
  if (result) *result = StreamResult{};
  if (!p || !p->reader) return ZARN_EINVAL;
  StreamReader* r = p->reader;
  lock(r);
  // A packet still in its queue cannot be consumed, as it could be freed while the queue points to
  // it.
  if (!p->delivered) {
    unlock(r);
    return ZARN_EINVAL;
  }
  if (!p->consumed) {
    p->consumed = 1;
    p->tag = -2;
    release_consumed(r);  // may free the packet
    // From here on only r is used. Reading resumes when it had stopped for lack of space;
    // otherwise a job in flight or its completion carries it on.
    if (r->state == STREAM_WAITING_FOR_SPACE && !r->stop_state && !r->job && !r->error) {
      r->priority = r->relaxed_priority;
      r->state = STREAM_READING;
      fill(r);
    }
  }
  result_fill(r, result, 1);
  unlock(r);
  return ZARN_OK;
}

namespace {

// Adds (+1) or drops (-1) a consumer's reference; a packet the ring has let go is freed
// with its last one.
int packet_reference(StreamPacket* p, int32_t* done, int delta) {
  if (done) *done = 0;
  if (!p || !p->reader || !done) return ZARN_EINVAL;
  StreamReader* r = p->reader;
  lock(r);
  int rc = ZARN_OK;
  if (delta > 0 && p->references == INT64_MAX) {
    rc = ZARN_EOVERFLOW;
  } else if (delta < 0 && p->references <= 0) {
    rc = ZARN_EINVAL;
  } else {
    *done = 1;
    p->references += delta;
    if (p->references == 0 && p->detached) free(p);
  }
  unlock(r);
  return rc;
}

}  // namespace

int stream_packet_retain(StreamPacket* p, int32_t* done) { return packet_reference(p, done, 1); }

int stream_packet_release(StreamPacket* p, int32_t* done) { return packet_reference(p, done, -1); }

int stream_reader_wait(StreamReader* r, int32_t* waited) {
  if (waited) *waited = 0;
  if (!r || !waited) return ZARN_EINVAL;
  if (in_own_completion(r)) return ZARN_EDEADLK;
  lock(r);
  // One thread at a time may wait; stop and destroy also refuse while this is set, as the lock is
  // let go during the wait.
  if (r->waiting) {
    unlock(r);
    return ZARN_EBUSY;
  }
  int rc = ZARN_OK;
  if (StreamJob* j = r->job) {
    if (!r->submits) {
      r->waiting = 1;
      // Keeps the job alive after the unlock, when its completion may run to the end on another
      // thread.
      j->references++;
      // The completion needs this lock, so waiting with it held would block both sides.
      unlock(r);
      // Pinned, the job passes the volume's gate even while the engine thread holds it low.
      FilePin pin = {};
      int prc = file_service_pin_job(r->service, &j->job, &pin);
      FileWaitResult wr;
      int wrc = file_service_wait_status(r->service, &j->job, &wr);
      file_service_unpin_job(r->service, &pin);
      lock(r);
      if (wrc == 0 && wr.done && !j->detached && file_service_job_state(r->service, &j->job) == FILE_JOB_DONE) {
        // Its completion never attached: run it here.
        on_job_done(&j->job, j);
      }
      if (prc != 0) record_async(r, prc, nullptr);
      if (wrc != 0) record_async(r, wrc, nullptr);
      if (wr.volume_error) record_async(r, wr.volume_error, nullptr);
      r->waiting = 0;
      *waited = 1;
      rc = wrc;
      job_drop(j);
    }
  }
  // A completion on the worker finishes shortly: wait for it to end.
  MonotonicTime now, deadline;
  while (rc == 0 && (r->submits || r->completions) && !in_own_completion(r)) {
    int trc = monotonic_now(&now);
    if (trc == 0) trc = monotonic_add_ms(now, 100, &deadline);
    if (trc == 0) trc = recursive_lock_wait(&r->lock, &r->cond, &deadline);
    // A timeout only sends the loop round to test the counters again.
    if (trc != 0 && trc != ZARN_ETIMEDOUT) rc = trc;
    *waited = 1;
  }
  if (rc == 0) rc = r->error;
  changed(r);
  unlock(r);
  return rc;
}

// Ends all entries, cancels the job and empties the ring, or returns ZARN_EAGAIN while a job or
// consumers' packets remain. stop_state then stays 1, so adding and popping are refused until a
// later call completes the stop. The reader can be used again afterwards, and the open file handle
// is kept.
int stream_reader_stop(StreamReader* r, StreamResult* result) {
  if (result) *result = StreamResult{};
  if (!r || !result) return ZARN_EINVAL;
  lock(r);
  if (r->stop_state == 2 || r->waiting || r->submits || r->stop_in_progress) {
    result_fill(r, result, 0);
    unlock(r);
    return ZARN_EBUSY;
  }
  r->stop_in_progress = 1;
  r->stop_state = 1;
  drop_all(r);
  if (r->job) cancel_job(r);
  int rc = ZARN_OK;
  if (r->job || r->completions || r->live) {
    rc = ZARN_EAGAIN;
    result_fill(r, result, 0);
  } else {
    if (r->current) r->current->done = 1;
    r->current = nullptr;
    free_finished(r);
    // With live at 0 no packet points into the ring any more, so the positions can start over.
    r->write = r->parse = r->release = 0;
    r->state = STREAM_IDLE;
    r->drained = 1;
    r->error = 0;
    r->first_failure = FileStatus{};
    r->priority = 50;
    r->stop_state = 0;
    result_fill(r, result, 1);
  }
  r->stop_in_progress = 0;
  changed(r);
  unlock(r);
  return rc;
}

// Repeats stop and wait until the stop completes. Two rounds running with nothing to wait for mean
// that consumers still hold packets; waiting cannot free those, so ZARN_EAGAIN goes back to the
// caller.
int stream_reader_stop_wait(StreamReader* r, StreamResult* result) {
  if (result) *result = StreamResult{};
  if (!r || !result) return ZARN_EINVAL;
  int idle_rounds = 0;
  for (;;) {
    int rc = stream_reader_stop(r, result);
    if (rc != ZARN_EAGAIN) return rc;
    int32_t waited = 0;
    int wrc = stream_reader_wait(r, &waited);
    if (wrc == ZARN_EDEADLK) return wrc;
    if (waited) {
      idle_rounds = 0;
    } else if (++idle_rounds >= 2) {
      return ZARN_EAGAIN;
    }
  }
}

// Moves a pending asynchronous error into the reader's own error, unless one is there already. It
// does not restart anything: the reader error is cleared by a completed stop.
int stream_reader_reset(StreamReader* r, StreamResult* result) {
  if (result) *result = StreamResult{};
  if (!r || !result) return ZARN_EINVAL;
  lock(r);
  int rc = ZARN_OK;
  if (r->stop_in_progress || r->stop_state == 2) {
    rc = ZARN_EBUSY;
  } else {
    int32_t moved = r->async_error.exchange(0);
    if (moved && r->error == 0) {
      r->error = moved;
      r->first_failure = r->async_failure;
    }
    r->async_failure = FileStatus{};
    result_fill(r, result, 1);
    // result_fill reads the slot after the exchange has emptied it, so the moved error is put in
    // by hand.
    result->async_error = moved;
  }
  unlock(r);
  return rc;
}

// Takes several calls as a rule: ZARN_EAGAIN while a job, packets or the file handle remain, then
// ZARN_OK with the slot cleared. Held entries must be released first, or it returns ZARN_EBUSY
// before changing anything.
int stream_reader_destroy(StreamReader** slot, FileStatus* status, StreamResult* result) {
  if (status) *status = FileStatus{};
  if (result) *result = StreamResult{};
  if (!slot || !*slot || !result) return ZARN_EINVAL;
  StreamReader* r = *slot;
  if (in_own_completion(r)) return ZARN_EDEADLK;
  lock(r);
  if (r->waiting || r->submits || r->stop_in_progress) {
    unlock(r);
    return ZARN_EBUSY;
  }
  for (StreamEntry* e = r->head; e; e = e->next) {
    if (e->held) {
      result_fill(r, result, 0);
      unlock(r);
      return ZARN_EBUSY;
    }
  }
  // Unlike 1, this value is never taken back: stream_reader_stop and stream_reader_reset refuse
  // from now on, and no new entry is accepted.
  r->stop_state = 2;
  drop_all(r);
  if (r->job) cancel_job(r);
  if (r->job || r->completions || r->live) {
    result_fill(r, result, 0);
    unlock(r);
    return ZARN_EAGAIN;
  }
  if (r->current) r->current->done = 1;
  r->current = nullptr;
  free_finished(r);
  if (r->handle) {
    // The close completion clears r->handle, so a later call gets past this point. The ring and
    // lock must outlive that completion, hence the return even if it has already run.
    submit(r, FILE_JOB_CLOSE, r->handle, 0);
    result_fill(r, result, 0);
    unlock(r);
    return ZARN_EAGAIN;
  }
  if (status) *status = r->first_failure.kind || r->first_failure.code ? r->first_failure : r->async_failure;
  while (r->ring_head) {
    StreamPacket* p = r->ring_head;
    r->ring_head = p->next_ring;
    packet_drop(p);
  }
  // The lock has to be dropped before it is destroyed, and the reader is freed last because it
  // contains both the lock and the condition.
  unlock(r);
  cond_destroy(&r->cond);
  recursive_lock_destroy(&r->lock);
  free(r->open_path);
  platform_aligned_free(r->ring_block);
  free(r);
  *slot = nullptr;
  result->done = 1;
  return ZARN_OK;
}

int stream_reader_status(StreamReader* r, FileStatus* status) {
  if (status) *status = FileStatus{};
  if (!r || !status) return ZARN_EINVAL;
  lock(r);
  *status = r->first_failure;
  int rc = r->error;
  unlock(r);
  return rc;
}
