// The host's filter table loads: the filter file and the package of one course or event
// name, the service that parses the file and publishes the package loader's finished
// channels, and the close of whatever is pending. Also the condition mask of a command's
// riders and the draw over the host's table.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "files/file_request.h"
#include "game/loop/race_session.h"
#include "host/common/status.h"
#include "script/host/script_host.h"

namespace {

// Stores the code and returns 0, so a failing path can refuse in a single return statement.
int refuse(int32_t* status, int32_t code) {
  if (status) *status = code;
  return 0;
}

// The first error wins: after 5 is latched, a later 22 is dropped. The slot takes a new error only
// once it is set back to 0.
void latch(int32_t* slot, int32_t error) {
  if (*slot == 0 && error != 0) *slot = error;
}

// Falls back to EIO, so a failure without a file code is not reported as 0.
int32_t status_error(const FileStatus* file) {
  return file && file->code ? file->code : ZARN_EIO;
}

bool links_set(const ScriptHost* h) {
  return h->loader && h->package_animation && h->package_sound && h->current_channel;
}

bool gameplay_closing(const ScriptHost* h) {
  return h->gameplay && h->gameplay->current >= 13 && h->gameplay->current <= 15;
}

// Step 4 of the service: every channel of the loader not opening or reading right now.
int service_channels(ScriptHost* h, FileStatus* file, int32_t* status) {
  ScriptPackageQueue* q = h->loader;
  if (!q) return 1;
  for (uint32_t i = 0; i < SCRIPT_PACKAGE_CHANNELS; ++i) {
    ScriptPackageChannel* c = &q->channels[i];
    // A channel in the middle of an open or read is passed over, so this pass does not enter it a
    // second time.
    if (c->open_busy || c->read_busy) continue;
    // Each channel has its own bit, for instance 0x0008 for channel 3. A set bit means that the
    // load finished but the package is not published yet.
    uint16_t bit = (uint16_t)(1u << i);
    // Once the bit is set the request is not polled again, so a publish that could not finish is
    // retried on the next call from the second half of the loop.
    if (c->request && !(h->filter.channel_mask & bit)) {
      int32_t done = 0;
      int rc = file_request_poll(c->request, &done, file);
      if (!done) continue;
      if (rc == 0) {
        h->filter.channel_mask |= bit;
      } else {
        uint64_t total = 0;
        if (!file_request_wait_done(c->request, &total, file)) return refuse(status, status_error(file));
        // A failed job is still closed and gone: only one that stays open is waited for.
        FileRequestResult closed;
        int cl = file_request_close_status(&c->request, file, &closed);
        if (!closed.done) return refuse(status, cl ? cl : ZARN_EBUSY);
        // The request is gone now, so it must leave the count that script_host_load_poll and the
        // idle check rely on.
        q->outstanding--;
        latch(&c->error, rc);
        // A channel that still holds data is kept with its error latched and answers busy. An
        // empty one passes its error to the queue and is reset, with id -1 marking it unused.
        const bool holds_data = c->index || c->bytes || c->read_set;
        if (!holds_data) {
          latch(&q->error, c->error);
          shared_buffer_release(&c->buffer);
          memset(c, 0, sizeof *c);
          c->id = -1;
        }
        // Keep the mirror of the read queue honest for the boot service's retire.
        if (q->reads) {
          q->reads->channels[i].request = nullptr;
          q->reads->channels[i].buffer = c->buffer;
          q->reads->channels[i].package = c->id;
        }
        return refuse(status, holds_data ? ZARN_EBUSY : rc);
      }
    }
    if (h->filter.channel_mask & bit) {
      if (!links_set(h)) return refuse(status, ZARN_ENODATA);
      *h->current_channel = (int32_t)i;
      int32_t error = 0;
      if (!script_package_open_read(q, c, h->package_animation, h->package_sound, h, h->current_channel, file,
                                    &error)) {
        // The bit and the current channel stay set here, and later channels wait for another call.
        // A refusal without a code means the publish needs more time and becomes busy.
        return refuse(status, error ? error : ZARN_EBUSY);
      }
      *h->current_channel = SCRIPT_HOST_NO_CHANNEL;
      // Cleared only after the publish succeeded, since this bit is what makes the next call try
      // the channel again.
      h->filter.channel_mask &= (uint16_t)~bit;
    }
  }
  return 1;
}

bool nothing_pending(const ScriptHost* h) {
  return !h->filter.request && !h->filter.raw && !h->filter.channel_mask && (!h->loader || h->loader->outstanding == 0);
}

}  // namespace

// Resumable through the phase: 0 idle, 1 closing the previous load, 2 name stored, 3 filter file
// requested, 4 package requested too. A refused step leaves its phase in place, so the next call
// carries on there. Phase 4 means requested, not loaded, and a call in that phase starts over with
// the given name.
int script_host_filter_open(ScriptHost* h, const char* name, FileStatus* file, int32_t* status) {
  if (!h || !name || !file || !status || !h->open) return 0;
  *status = 0;
  if (h->filter_error) return refuse(status, h->filter_error);
  if (h->load_busy) return refuse(status, ZARN_EBUSY);
  ScriptFilterLoad* f = &h->filter;
  // While a close is under way only phase 1 may go on, because that is the phase which drives the
  // close to its end.
  if (h->load_closing && f->phase != 1) return refuse(status, ZARN_EBUSY);
  if (f->phase == 0 || f->phase == 4) {
    // A name must leave room for its terminator. It is checked before the old table is touched, so
    // a name that is too long changes nothing.
    if (strlen(name) >= SCRIPT_FILTER_NAME_BYTES) return refuse(status, ZARN_EINVAL);
    // Slot 0 may still present a command of the previous table: it runs to idle first.
    if (h->slots_open && h->slots.slots[0].run_state) {
      int still = 0;
      StepResult r = {};
      int rc = script_host_slot_run(&h->slots, 0, h, &still, &r);
      if (r.error) return refuse(status, r.error);
      if (rc) return refuse(status, rc);
      if (still) return refuse(status, ZARN_EBUSY);
    }
    f->phase = 1;
  }
  if (f->phase == 1) {
    StepResult r = {};
    int rc = script_host_pending_load_close(h, file, &r);
    if (!r.done) {
      *status = rc ? rc : ZARN_EBUSY;
      // A close that is merely busy returns 1 with busy in *status, so callers must read both;
      // other codes return 0. The phase stays 1 for the next call.
      return rc == ZARN_EBUSY || rc == 0 ? 1 : 0;
    }
    if (r.error || r.error2) {
      // The close has just cleared its latches, so the error is latched again. Further opens are
      // refused with it until another pending-load close clears it.
      h->filter_error = r.error ? r.error : r.error2;
      return refuse(status, h->filter_error);
    }
    // Copied only now because the close wipes the stored name and sets the phase back to 0.
    snprintf(f->name, sizeof f->name, "%s", name);
    f->phase = 2;
  }
  if (f->phase == 2) {
    // The name goes in front of the extension: "x1" gives a member ending in scfilterx1.dat. A
    // path that would be cut short is refused, not requested.
    int n = snprintf(f->path, sizeof f->path, "data/scripts/scdat.big|data/scripts/scfilter%s.dat", f->name);
    if (n < 0 || n >= (int)SCRIPT_FILTER_PATH_BYTES) return refuse(status, ZARN_EOVERFLOW);
    file_request_load(&f->request, h->files, f->path, file);
    if (!f->request) return refuse(status, status_error(file));
    f->phase = 3;
  }
  if (f->phase == 3) {
    if (!h->loader) return refuse(status, ZARN_ENODATA);
    // A false return is still accepted when the named channel has a request, since the load is
    // then under way.
    if (!script_package_load_named(h->loader, f->name, file) && !h->loader->channels[SCRIPT_PACKAGE_NAMED].request) {
      return refuse(status, status_error(file));
    }
    f->phase = 4;
  }
  return 1;
}

// Moves the load on by one pass: polls the filter file, takes its bytes, closes the request,
// installs the table and then serves the package channels. With require_loaded it refuses until
// script_host_filter_open has reached phase 4.
int script_host_load_service(ScriptHost* h, FileStatus* file, int32_t* status, int32_t require_loaded) {
  if (!h || !file || !status) return refuse(status, ZARN_EINVAL);
  *status = 0;
  ScriptFilterLoad* f = &h->filter;
  if (require_loaded && f->phase != 4) return refuse(status, ZARN_EBUSY);
  if (f->request) {
    // data_taken remembers that the bytes were already taken when the request could not be closed.
    // The next call then goes straight to the close without polling or taking them again.
    bool complete = h->data_taken != 0;
    if (!complete) {
      int32_t done = 0;
      int rc = file_request_poll(f->request, &done, file);
      if (rc) {
        latch(&h->load_error, rc);
        return refuse(status, rc);
      }
      complete = done != 0;
      if (complete) {
        uint64_t total = 0;
        if (!file_request_wait_done(f->request, &total, file)) return refuse(status, status_error(file));
        if (!f->raw && !file_request_take_data(f->request, &f->raw, &f->raw_size)) return refuse(status, ZARN_EBUSY);
        h->data_taken = 1;
      }
    }
    if (complete) {
      if (!file_request_close(&f->request, file)) return refuse(status, file->code ? file->code : ZARN_EBUSY);
      h->data_taken = 0;
    }
  }
  // The table is built only after the request has closed. The bytes are freed whether or not the
  // install worked, so a file that fails is not parsed again on the next call.
  if (f->raw && !f->request) {
    int rc = script_filter_table_install(&f->table, f->raw, f->raw_size);
    free(f->raw);
    f->raw = nullptr;
    f->raw_size = 0;
    if (rc) {
      latch(&h->load_error, rc);
      return refuse(status, rc);
    }
  }
  return service_channels(h, file, status);
}

int script_host_load_service_frame(ScriptHost* h, FileStatus* file, int32_t* status) {
  if (!h || !file || !status) return refuse(status, ZARN_EINVAL);
  *status = 0;
  // Checked ahead of the links, so a host with nothing to load answers 1 even before its targets
  // are set.
  if (nothing_pending(h)) return 1;
  if (!links_set(h)) return refuse(status, ZARN_ENODATA);
  if (h->load_busy || h->load_closing) return refuse(status, ZARN_EBUSY);
  // The flag covers the whole pass, so a nested service call, step or close answers busy instead
  // of working on the same request.
  h->load_busy = 1;
  int ok = script_host_load_service(h, file, status, 0);
  h->load_busy = 0;
  return ok;
}

int script_host_load_poll(ScriptHost* h, int32_t* done, FileStatus* file, int32_t* status) {
  if (done) *done = 0;
  if (!h || !done) return refuse(status, ZARN_EINVAL);
  // *done follows the count of outstanding package requests alone, so it can be 1 while the return
  // value is 0. Callers need to look at both.
  int ok = script_host_load_service(h, file, status, 1);
  *done = !h->loader || h->loader->outstanding == 0 ? 1 : 0;
  return ok;
}

int script_host_load_step(ScriptHost* h, FileStatus* file, int32_t* status) {
  if (!h) return refuse(status, ZARN_EINVAL);
  if (h->load_busy || h->load_closing) return refuse(status, ZARN_EBUSY);
  h->load_busy = 1;
  int ok = script_host_load_service(h, file, status, 1);
  h->load_busy = 0;
  return ok;
}

// Resumable: cancels, waits for and closes the filter request, closes the named package, then
// frees the table and reports the latched errors once. load_closing stays set between calls and
// holds off the frame service and the step, while load_busy2 only guards against re-entry within
// one call.
int script_host_pending_load_close(ScriptHost* h, FileStatus* file, StepResult* result) {
  if (result) *result = StepResult{};
  if (!h || !file || !result || !h->loader) return ZARN_EINVAL;
  result->error = h->load_error ? h->load_error : h->filter_error;
  result->error2 = h->load_error2;
  if (script_host_transition_busy(h) || gameplay_closing(h) || h->load_busy || h->load_busy2) return ZARN_EBUSY;
  h->load_closing = 1;
  h->load_busy2 = 1;
  ScriptFilterLoad* f = &h->filter;
  int rc = 0;
  if (f->request) {
    FileRequestResult r;
    // The phase records the finished steps: 1 cancelled, 2 waited for, 3 closed. One call can pass
    // through all three, and a busy step is resumed without repeating those before it.
    if (h->load_close_phase == 0) {
      int32_t started = 0;
      rc = file_request_cancel(f->request, &started, &r);
      latch(&h->load_error, rc);
      if (rc == 0 && r.done) h->load_close_phase = 1;
      else rc = ZARN_EBUSY;
    }
    if (rc == 0 && h->load_close_phase == 1) {
      uint64_t total = 0;
      int w = file_request_wait_status(f->request, &total, file, &r);
      if (r.done) {
        latch(&h->load_error2, w);
        h->load_close_phase = 2;
      } else {
        rc = ZARN_EBUSY;
      }
    }
    if (rc == 0 && h->load_close_phase == 2) {
      file_request_close_status(&f->request, file, &r);
      if (r.done) h->load_close_phase = 3;
      else rc = ZARN_EBUSY;
    }
  }
  if (rc == 0) {
    StepResult r = {};
    // Only the named channel is closed; requests on the other channels are left alone.
    int c = script_package_close(h->loader, &h->loader->channels[SCRIPT_PACKAGE_NAMED], file, &r);
    if (r.done) {
      latch(&h->load_error, r.error);
      latch(&h->load_error2, r.error2);
    } else {
      rc = c ? c : ZARN_EBUSY;
    }
  }
  h->load_busy2 = 0;
  if (rc) return ZARN_EBUSY;
  // A publish that stopped halfway leaves the current channel pointing at the named package, so it
  // is reset before that bit is dropped.
  if ((f->channel_mask & (1u << SCRIPT_PACKAGE_NAMED)) && h->current_channel) {
    *h->current_channel = SCRIPT_HOST_NO_CHANNEL;
  }
  script_filter_table_free(f->table.groups, f->table.count);
  f->table = ScriptFilterTable{};
  free(f->raw);
  f->raw = nullptr;
  f->raw_size = 0;
  f->channel_mask &= (uint16_t)~(1u << SCRIPT_PACKAGE_NAMED);
  h->data_taken = 0;
  f->phase = 0;
  memset(f->name, 0, sizeof f->name);
  result->done = 1;
  // Read again because the steps above may have latched new errors. The latches are cleared below,
  // so the next load starts without them.
  result->error = h->load_error ? h->load_error : h->filter_error;
  result->error2 = h->load_error2;
  result->clean = result->error == 0 && result->error2 == 0;
  h->load_error = 0;
  h->load_error2 = 0;
  h->filter_error = 0;
  h->load_close_phase = 0;
  h->load_closing = 0;
  return 0;
}

// Builds one word per condition, with the bit of the character that rider plays: character 4 gives
// 16. Words 0 to 2 stand for the cast, 3 and 4 for humans, 5 to 9 for opponents, 10 to 14 for
// event riders and the rest for riders by index. An absent rider leaves 0. A refusal partway
// leaves the earlier words filled, so the mask counts only when 1 is returned.
int script_condition_mask_build(const ScriptFrameContext* frame, const int32_t cast[3], ScriptConditionMask* mask,
                                int32_t* status) {
  if (mask) memset(mask, 0, sizeof *mask);
  if (!frame || !cast || !mask || !status) return refuse(status, ZARN_EINVAL);
  *status = 0;
  const RaceSession* s = frame->session;
  if (!s || !frame->game_data_state || !frame->game_data_record || !frame->random) {
    return refuse(status, ZARN_ENODATA);
  }
  if (!s->initialised) return refuse(status, ZARN_ENODATA);
  // These counts bound the array reads below, so a value outside its array is refused before the
  // loop starts.
  if (s->rider_count < 0 || s->rider_count > (int32_t)RACE_MAX_RIDERS || s->human_count < 0 ||
      s->human_count > (int32_t)RACE_MAX_HUMANS || s->opponent_count < 0 ||
      s->opponent_count > (int32_t)RACE_MAX_GROUP || s->event_rider_count < 0 ||
      s->event_rider_count > (int32_t)RACE_MAX_GROUP) {
    return refuse(status, ZARN_ERANGE);
  }
  const ScriptHostNeighbours* n = script_host_neighbours();
  for (uint32_t j = 0; j < SCRIPT_FILTER_CONDITIONS; ++j) {
    Rider* rider = nullptr;
    bool present = false;
    if (j < 3) {
      // A negative cast entry means nobody is cast and leaves the word 0, while an index past the
      // rider count is an error.
      if (cast[j] < 0) continue;
      if (cast[j] >= s->rider_count) return refuse(status, ZARN_ERANGE);
      rider = s->riders[cast[j]];
      present = true;
    } else if (j < 5) {
      // With one human, condition 3 is present (0 < 1) and condition 4 is not (1 < 1 fails).
      present = (int32_t)(j - 3) < s->human_count;
      if (present) rider = s->humans[j - 3];
    } else if (j < 10) {
      present = (int32_t)(j - 5) < s->opponent_count;
      if (present) rider = s->opponents[j - 5];
    } else if (j < 15) {
      present = (int32_t)(j - 10) < s->event_rider_count;
      if (present) rider = s->event_riders[j - 10];
    } else {
      present = (int32_t)(j - 15) < s->rider_count;
      if (present) rider = s->riders[j - 15];
    }
    if (!present) continue;
    if (!rider) return refuse(status, ZARN_ENODATA);
    int32_t slot = -1;
    int rc = n->rider_slot(n->context, rider, &slot);
    if (rc) return refuse(status, rc);
    if (slot < 0) return refuse(status, ZARN_ERANGE);
    int32_t character = -1;
    rc = n->profile_slot_character(n->context, frame->game_data_state, frame->game_data_record, (uint32_t)slot,
                                   &character);
    if (rc) return refuse(status, rc);
    // The range keeps the shift within bits 0 to 9, that is words from 0x001 to 0x200.
    if (character < 0 || character > 9) return refuse(status, ZARN_ERANGE);
    mask->words[j] = 1u << character;
  }
  return 1;
}

// Draws from the installed table with the frame's random source, so a frame must be attached.
// *master is set to -1 first and keeps that value on the refusals here.
int script_host_filter_choose(ScriptHost* h, uint32_t group, const ScriptConditionMask* mask, int32_t* master) {
  if (master) *master = -1;
  if (!h || !mask || !master) return ZARN_EINVAL;
  if (!h->frame || !h->frame->random) return ZARN_ENODATA;
  return script_filter_choose(&h->filter.table, group, mask, h->master.entries, h->master.count, h->frame->random,
                              master);
}
