/*
 * Runs the timed command queues of the sequence banks. Posting an event copies a queue template
 * into an instance and attaches it to a bank; each dispatch then runs the bank's instances from
 * their cursors until a command is not yet done, and retires those that finished or outlived their
 * lifetime. Progress is kept in the instance itself: a cursor in word 3, a done bit in each
 * command, and the time of the last completed step. Commands act on the tracks that their targets
 * select, which may belong to other loaded banks. The dispatch mask keeps a second dispatch or a
 * new post out while one runs.
 */
#include "audio/engine/sequencer/sequence_events.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "audio/engine/sequencer/sequence_schedule.h"
#include "host/common/log.h"
#include "host/common/status.h"

namespace {

// Failing commands repeat at every dispatch: each kind of line prints 32 times, then one
// line with the count of what the cap held back so far.
enum LineKind { LINE_COMMAND, LINE_EVENT, LINE_RETIRE, LINE_KINDS };
// One counter for each kind of line, raised even for lines that are held back.
std::atomic<uint32_t> g_lines[LINE_KINDS];

// fetch_add hands each caller its own number, so with several threads exactly one of them meets
// the cap value and prints the closing line.
bool line_take(LineKind kind) {
  uint32_t n = g_lines[kind].fetch_add(1);
  if (n < ZARN_LOG_CAP_MOST) return true;
  if (n == ZARN_LOG_CAP_MOST) zarn_log("sound sequence lines: kind=%d capped after %u\n", (int)kind, n);
  return false;
}

bool loaded(const SequenceBank* b) { return b && b->data != nullptr; }

uint32_t cursor_of(const QueueInstance* q) { return (q->word3 & SEQUENCE_CURSOR_MASK) >> SEQUENCE_CURSOR_SHIFT; }
uint32_t count_of(const QueueInstance* q) {
  return (q->word3 >> SEQUENCE_COUNT_SHIFT) & 0x3F;
}
// Layout of the operation word as read here: bits 8-15 the operation and, for conditions, bits
// 16-19 the subject, 20-21 the role, 22 the inversion and 23-25 the comparison.
uint32_t op_of(const SequenceCommand* c) { return (c->operation >> 8) & 0xFF; }
bool done_of(const SequenceCommand* c) { return (c->operation & SEQUENCE_COMMAND_DONE) != 0; }
void set_done(SequenceCommand* c, bool done) {
  if (done)
    c->operation |= SEQUENCE_COMMAND_DONE;
  else
    c->operation &= ~SEQUENCE_COMMAND_DONE;
}
// Role 1 opens a block, a role with bit 1 set (2 or 3) closes a branch, and 0 is a plain
// condition.
uint32_t role_of(const SequenceCommand* c) { return (c->operation >> 20) & 3; }

// The bank's own started instance: counted in its budget.
bool budgeted(const SequenceBank* b, const QueueInstance* q) { return q->bank == b && q->active && !q->is_static; }

// The stored index alone is not enough: the slot must still point at this very track's stream.
// Null therefore means no stream set, no slot, or a slot now used by something else; callers
// decide whether that is an error.
SoundStreamTrack* stream_of(const SoundSequencer* s, SequenceTrack* t) {
  if (!s->streams || t->stream_index < 0 || t->stream_index >= (int32_t)SOUND_STREAM_SLOTS) return nullptr;
  return s->streams->set.slots[t->stream_index] == &t->stream ? &t->stream : nullptr;
}

// Searches the tracks of all banks, because a command can reach tracks outside the bank its queue
// runs in. A track holds the instance only while its current_command is 0 or more.
bool held_by_track(const SoundSequencer* s, const QueueInstance* q) {
  for (const SequenceBank& b : s->banks)
    for (SequenceTrack* t : b.slots)
      if (t && t->current_queue == q && t->current_command >= 0) return true;
  return false;
}

// Signed comparisons of the conditions: 0 always, 7 never.
bool condition_compare(int64_t value, int64_t operand, uint32_t comparison) {
  switch (comparison) {
    case 0: return true;
    case 1: return value == operand;
    case 2: return value != operand;
    case 3: return value > operand;
    case 4: return value < operand;
    case 5: return value >= operand;
    case 6: return value <= operand;
    default: return false;
  }
}

// Shared by the helpers during one dispatch. q changes with each instance, count and index are
// refilled by run_instance. The helpers get the track's own bank as a separate argument, since it
// need not be the bank dispatched.
struct Dispatch {
  SoundSequencer* s;
  SequenceBank* bank;  // the bank dispatched
  QueueInstance* q;
  uint32_t index;      // the command
  uint32_t count;
  uint32_t now;
};

// Marks every command after `from` done up to, not including, the next condition.
void skip_to_condition(Dispatch& d, uint32_t from) {
  // The commands are only marked: run_instance later steps the cursor over each done command
  // without running it.
  for (uint32_t k = from + 1; k < d.count; ++k) {
    SequenceCommand* c = &d.q->commands[k];
    if (op_of(c) == SEQUENCE_OP_CONDITION) return;
    set_done(c, true);
  }
}

// A true block condition skips its other branch: from the closing condition met at level 0
// up to and including the next closing condition at level 0.
void skip_other_branch(Dispatch& d) {
  // Example: 0 opens (role 1) and is true, 1 is a command, 2 closes (role 2), 3 is a command, 4
  // closes (role 3). The first loop stops at 2 and marks it done, the second marks 3 and 4, so
  // only command 1 is left to run. The level keeps the closing conditions of nested blocks from
  // ending either search.
  int32_t level = 0;
  uint32_t k = d.index + 1;
  for (; k < d.count; ++k) {
    SequenceCommand* c = &d.q->commands[k];
    if (op_of(c) != SEQUENCE_OP_CONDITION) continue;
    uint32_t role = role_of(c);
    if (role == 1) {
      ++level;
    } else if (role & 2) {
      if (level == 0) break;
      --level;
    }
  }
  // With no closing condition there is no other branch, and nothing is marked.
  if (k >= d.count) return;
  set_done(&d.q->commands[k], true);
  level = 0;
  for (++k; k < d.count; ++k) {
    SequenceCommand* c = &d.q->commands[k];
    set_done(c, true);
    if (op_of(c) != SEQUENCE_OP_CONDITION) continue;
    uint32_t role = role_of(c);
    if (role == 1) {
      ++level;
    } else if (role & 2) {
      if (level == 0) return;
      --level;
    }
  }
}

// The play state of a track for subject 1.
int play_state(Dispatch& d, SequenceBank* b, SequenceTrack* t) {
  // States: 3 start still ahead, 4 start time reached, 2 no segment, 5 near the end of the
  // segment, 7 playing with more time left. Failures come back negated so that they can't be taken
  // for a state. With a lead of 100, 150 ms left gives 5 and 151 gives 7.
  if (t->play.scheduled_start != 0) return t->play.scheduled_start > d.now ? 3 : 4;
  if (t->play.segment < 0) return 2;
  SequencePosition p = {};
  int err = sound_sequence_track_position(d.s, b, t, &p);
  if (err != 0) return -err;
  if (p.beat_index < 0 || (int64_t)p.left > (int64_t)SEQUENCE_LOOKAHEAD_HOST + t->play.lead) return 7;
  return 5;
}

// Tests one track and leaves the answer in the command's done bit; the return value is only for
// errors. A plain condition that ends up not done holds the cursor, so it is tested again at the
// next dispatch.
int condition(Dispatch& d, SequenceBank* b, SequenceTrack* t, SequenceCommand* c) {
  uint32_t subject = (c->operation >> 16) & 0xF;
  uint32_t comparison = (c->operation >> 23) & 7;
  int32_t a = (int16_t)(c->argument & 0xFFFF);
  uint32_t h = c->argument >> 16;
  bool result = false;
  switch (subject) {
    case 0: result = true; break;
    case 1: {
      if (c->argument == 6) {
        // Rewritten into a test that the segment playing now is still the same one.
        c->operation = (c->operation & ~(0xFu << 16)) | (2u << 16) | (1u << 22);
        c->argument = (uint32_t)(uint16_t)t->play.segment;
        set_done(c, true);
        return 0;
      }
      // play_state gives errors as negative numbers, so the sign is turned back here. Argument 5
      // also accepts state 2: a track with no segment counts as being at its end.
      int state = play_state(d, b, t);
      if (state < 0) return -state;
      result = (uint32_t)state == c->argument || (c->argument == 5 && state == 2);
      break;
    }
    case 2: {
      // The low half of the argument must be the index of an existing segment before it is used on
      // the segment array below.
      if (a < 0 || (uint64_t)a >= b->segment_count) return ZARN_EINVAL;
      if (h == 0) {
        result = condition_compare(t->play.segment, a, comparison);
      } else if (h == 2) {
        uint32_t group = t->play.section ? t->play.section->group : 0;
        // Comparisons 0 and 7 are settled here because sound_sequence_compare treats both as
        // equality, while they mean always and never in this test.
        result = comparison == 0 || (comparison != 7 && sound_sequence_compare(group, (uint32_t)a, comparison));
      } else if (h == 1) {
        const SegmentInfo* other = &b->segments[a];
        if (other->kind == 0 && t->play.section)
          result = sound_sequence_compare(t->play.section->words[2] >> 20, other->words[2] >> 20, comparison) != 0;
      }
      break;
    }
    case 3: result = condition_compare(t->play.volume, (int32_t)c->argument, comparison); break;
    case 4:
    case 5: {
      SoundStreamTrack* st = stream_of(d.s, t);
      if (!st) return (int)SEQUENCER_NO_TARGET;
      int32_t value = subject == 4 ? st->send : st->gain;
      result = condition_compare(value, (int32_t)c->argument, comparison);
      break;
    }
    default: result = false; break;
  }
  if (result)
    set_done(c, true);
  else {
    set_done(c, false);
    skip_to_condition(d, d.index);
  }
  if (c->operation & (1u << 22)) set_done(c, !done_of(c));
  uint32_t role = role_of(c);
  // Block conditions choose a branch through the done marks and must never hold the queue. They
  // are therefore marked done whatever the answer was, once the answer has been used to skip the
  // other branch.
  if (role == 1 || role == 2) {
    if (done_of(c)) skip_other_branch(d);
    set_done(c, true);
  }
  return 0;
}

// Sets up a ramp of volume (0), send (1) or level (2); no stream value is written here. The
// argument holds the end value in bits 0-7, the curve in bits 8-14 and the duration in bits 16-31:
// 0x01F40040 means duration 500, curve 0, end value 64.
int ramp(Dispatch& d, SequenceTrack* t, SequenceCommand* c, uint32_t kind) {
  SoundStreamTrack* st = stream_of(d.s, t);
  if (!st) return ZARN_EINVAL;
  uint32_t arg = c->argument;
  uint8_t curve = (uint8_t)((arg >> 8) & 0x7F);
  // Sign extension of the 7-bit curve: 0x3F stays 63, 0x40 becomes -64 and 0x7F becomes -1.
  int32_t signed_curve = (curve & 0x40) ? (int32_t)curve - 0x80 : (int32_t)curve;
  // Duration and curve belong to the dispatched bank, not to the track, so a later ramp of the
  // same kind from this bank replaces them for every track that uses them.
  d.bank->ramp_duration[kind] = arg >> 16;
  d.bank->ramp_curve[kind] = signed_curve;
  const SequenceStreamOps* ops = sound_sequence_stream_ops(d.s);
  uint8_t start = 0;
  if (kind == 0) {
    // The start value is read from the stream, so a pending refresh has to run first or the ramp
    // would begin from an outdated volume.
    if (st->refresh && ops->refresh_all) {
      int err = ops->refresh_all(&d.s->streams->set, d.s->engine);
      if (err != 0) return err;
    }
    start = (uint8_t)st->volume;
  } else {
    start = kind == 1 ? st->send : st->gain;
  }
  SequenceRamp& r = t->play.ramps[kind];
  r.start = d.now;
  r.start_value = start;
  r.curve = (int8_t)curve;
  r.end_value = (uint8_t)(arg & 0xFF);
  if (kind == 0) t->play.volume = (int8_t)(arg & 0xFF);
  return 0;
}

// Starts another queue of the dispatched bank. Once attached to this bank the instance sits at the
// end of the active list, which the dispatch loop is still walking, so it can run in the same
// dispatch.
int start_event(Dispatch& d, uint32_t queue) {
  SequenceBank* b = d.bank;
  if (queue >= b->queue_count) return ZARN_EINVAL;
  int32_t error = 0;
  QueueInstance* q = sound_sequence_queue_instantiate(b, &b->queues[queue], &error);
  // A null result with no error code means that the queue did not fit the budget.
  if (!q) return error != 0 ? error : ZARN_ENOSPC;
  sound_sequencer_attach_queue(d.s, b->targets, q);
  // Attaching takes its own reference. If no bank took the instance, its count is still 0 and this
  // call releases it.
  sound_sequence_queue_free(q);
  return 0;
}

// Enables or disables events. Queue number 255 enables all of them; otherwise bit 8 of the
// argument disables and a clear bit enables. The flag is kept in both the template, which posting
// checks, and the bank's runtime, so the two must change together.
int event_switch(Dispatch& d, uint32_t arg) {
  SequenceBank* b = d.bank;
  uint32_t q = arg & 0xFF;
  if (q == 255) {
    for (uint64_t k = 0; k < b->queue_count; ++k) {
      b->queues[k].word3 &= ~SEQUENCE_QUEUE_DISABLED;
      b->queue_runtimes[k].word3 &= ~SEQUENCE_QUEUE_DISABLED;
    }
    return 0;
  }
  if (q > 127 || q >= b->queue_count) return ZARN_EINVAL;
  // The switch acts on the queue named in the low byte of this queue's word 3, not on the queue
  // itself.
  uint32_t linked = b->queues[q].word3 & 0xFF;
  if (linked >= b->queue_count) return ZARN_EINVAL;
  if (arg & 0x100) {
    b->queues[linked].word3 |= SEQUENCE_QUEUE_DISABLED;
    b->queue_runtimes[linked].word3 |= SEQUENCE_QUEUE_DISABLED;
  } else {
    b->queues[linked].word3 &= ~SEQUENCE_QUEUE_DISABLED;
    b->queue_runtimes[linked].word3 &= ~SEQUENCE_QUEUE_DISABLED;
  }
  return 0;
}

// Operation 3 on one track; *done when it turned into a wait that is over.
int wait_position(Dispatch& d, SequenceBank* b, SequenceTrack* t, SequenceCommand* c, bool* done) {
  *done = false;
  SoundStreamTrack* st = stream_of(d.s, t);
  if (!st) return ZARN_EINVAL;
  st->refresh = 1;
  SequencePosition p = {};
  int err = sound_sequence_track_position(d.s, b, t, &p);
  if (err != 0) return err;
  // With no beat position yet, the command stays unchanged and is asked again at the next
  // dispatch.
  if (p.beat_index < 0) return 0;
  uint32_t arg = c->argument;
  // Selector 0 waits for the next beat, 1 for the end of the bar, 2 for the end of the segment, 3
  // for a change of section. Other values use the argument itself as the time.
  uint32_t selector = (arg >> 4) & 0xF;
  switch (selector) {
    case 0: arg = (uint32_t)p.to_next_beat; break;
    case 1: arg = (uint32_t)p.to_bar_end; break;
    case 2: arg = (uint32_t)p.left; break;
    case 3: {
      const SegmentInfo* cur = sound_sequence_segment(b, t->play.segment);
      uint32_t section = cur ? (cur->words[2] >> 20) & 0xFFF : 0;
      // A low digit of 0 means that no section was noted yet. The current one goes into bits 12-23
      // and the digit becomes 1, so later dispatches compare against it: 0x30 in section 5 becomes
      // 0x5031.
      if ((arg & 0xF) == 0) {
        arg = (arg & ~0x00FFF00Fu) | (section << 12) | 1u;
        c->argument = arg;
      }
      if (section == ((arg >> 12) & 0xFFF)) return 0;  // still the same section: look again
      arg = (uint32_t)p.left;
      // The section may have lasted for many dispatches. Restarting the step time makes the wait
      // below count from the change and not from the previous command.
      d.q->last_step = d.now;
      break;
    }
    default: break;
  }
  // From here on the command is a plain wait, so later dispatches only compare the elapsed time
  // and don't ask for the position again.
  c->argument = arg;
  c->operation = (c->operation & ~0xFF00u) | (SEQUENCE_OP_WAIT << 8);
  *done = d.now - d.q->last_step >= c->argument;
  return 0;
}

// Operation 4 on one track; *done once the segment started.
int transition(Dispatch& d, SequenceBank* b, SequenceTrack* t, SequenceCommand* c, bool* done) {
  *done = false;
  // A track serves one transition command at a time; one still held for another command makes this
  // one fail.
  if (t->current_queue && (t->current_queue != d.q || t->current_command != (int32_t)d.index) &&
      t->current_command >= 0)
    return ZARN_EBUSY;
  uint32_t arg = c->argument;
  int32_t n = (int16_t)(arg & 0xFFFF);
  // Values -16 to -31 name registers 0 to 15: -18 reads register 2.
  if (n <= -16 && n >= -31) n = b->registers[(-n) & 15];
  int32_t g = (int8_t)((arg >> 16) & 0xFF);
  if (g <= -16 && n >= -31) g = b->registers[(-g) & 15];
  bool stop_first = (arg >> 24) & 1;
  if (n < 0 || (uint64_t)n > b->segment_count) n = -1;
  if (n >= 0 && g == -32) g = (int32_t)b->lead_group;
  int32_t target = n;
  // With a group, n counts from 1 among the group's segments of kind 0: n = 2 picks the second
  // one. A count of 0 or less, or beyond the last match, leaves the target at -1.
  if (g >= 0) {
    target = -1;
    int32_t seen = 0;
    for (uint64_t k = 0; k < b->segment_count && n > 0; ++k)
      if (b->segments[k].group == (uint32_t)g && b->segments[k].kind == 0 && ++seen == n) {
        target = (int32_t)k;
        break;
      }
  }
  // A start is already pending. The command returns without being done and is tried again, unless
  // it stops the stream first or the track has a short lead.
  if (!t->play.short_lead && !stop_first && t->play.pending_start != 0) return 0;
  // Must be taken before the segment changes below, as a start that is turned down puts this state
  // back.
  t->backup = t->play;
  // The track's pointer counts as a reference and is paired with the release at the end, which is
  // why the failures below set err and don't return.
  if (t->current_queue != d.q) {
    if (d.q->refcount == UINT32_MAX) return ZARN_EOVERFLOW;
    ++d.q->refcount;
    t->current_queue = d.q;
  }
  t->current_command = (int32_t)d.index;
  const SequenceStreamOps* ops = sound_sequence_stream_ops(d.s);
  int err = 0;
  // The flag outlasts this call, so a transition that is retried while it waits does not send the
  // stop again. It is cleared once the segment has started.
  if (stop_first && !t->stop_requested) {
    SoundStreamTrack* st = stream_of(d.s, t);
    if (!st) err = ZARN_EINVAL;
    int32_t stopped = 0;
    if (err == 0 && ops->stop) err = ops->stop(st, d.s->engine, &stopped);
    t->stop_requested = 1;
  }
  int32_t next = -1;
  if (err == 0) err = sound_sequence_resolve_next(d.s, b, t->play.segment, target, t->play.parameter, &next);
  if (err == 0) {
    const SegmentInfo* info = sound_sequence_segment(b, next);
    // Only a segment with a stream number (kind above 0) can be started; the other kinds have
    // nothing to play.
    if (next < -1 || !info || info->kind <= 0) err = ZARN_ENOTSUP;
  }
  if (err == 0) {
    t->play.segment = (int16_t)next;
    int32_t id = -1, start_error = 0;
    int ok = sound_sequence_track_start(d.s, t, next, &id, &start_error);
    if (!ok) {
      err = start_error != 0 ? start_error : ZARN_EIO;
    } else if (id == SEQUENCER_DEFERRED) {
      // waits for the beat
    } else if (id < 0) {
      t->play = t->backup;
    } else {
      *done = true;
      t->stop_requested = 0;
    }
  }
  // Reached on success, delay and failure alike after the claim, so that the track does not keep
  // the instance from being retired.
  t->current_command = -1;
  if (t->current_queue == d.q) {
    t->current_queue = nullptr;
    if (d.q->refcount > 0) --d.q->refcount;
  }
  return err;
}

// One command over its target tracks. *done once it completed through at least one track.
int run_command(Dispatch& d, SequenceCommand* c, bool* done) {
  *done = false;
  // Read once for all tracks: a handler may rewrite the operation in the command, and the
  // remaining tracks must still go through the same case.
  uint32_t op = op_of(c);
  // Kind and instance bits count only where command and dispatched bank share them. The slot bits
  // are taken from the command directly.
  uint32_t reach = c->targets & d.bank->targets;
  bool any = false;
  bool all = true;
  for (SequenceBank& b : d.s->banks) {
    if (!loaded(&b) || !sound_sequence_target_matches(reach, b.targets)) continue;
    for (uint32_t bit = 0; bit < SEQUENCE_SLOTS; ++bit) {
      SequenceTrack* t = (c->targets & (1u << bit)) ? b.slots[bit] : nullptr;
      if (!t) continue;
      any = true;
      bool track_done = true;
      int err = 0;
      SoundStreamTrack* st = nullptr;
      const SequenceStreamOps* ops = sound_sequence_stream_ops(d.s);
      int32_t code = 0;
      switch (op) {
        case SEQUENCE_OP_CONDITION:
          err = condition(d, &b, t, c);
          track_done = done_of(c);
          break;
        case SEQUENCE_OP_WAIT: track_done = d.now - d.q->last_step >= c->argument; break;
        case SEQUENCE_OP_WAIT_POSITION: err = wait_position(d, &b, t, c, &track_done); break;
        case SEQUENCE_OP_TRANSITION: err = transition(d, &b, t, c, &track_done); break;
        case SEQUENCE_OP_PAUSE: {
          st = stream_of(d.s, t);
          if (!st) {
            err = ZARN_EINVAL;
            break;
          }
          int32_t taken = 0;
          err = ops->pause(st, d.s->engine, (int)(c->argument & 1), &taken);
          // A pause that the stream did not take is not an error; the command stays open and is
          // sent again at the next dispatch.
          track_done = err == 0 && taken;
          if (track_done) t->play.paused = (uint8_t)(c->argument & 1);
          break;
        }
        case SEQUENCE_OP_VOLUME_RAMP: err = ramp(d, t, c, 0); break;
        case SEQUENCE_OP_SEND_RAMP: err = ramp(d, t, c, 1); break;
        case SEQUENCE_OP_LEVEL_RAMP: err = ramp(d, t, c, 2); break;
        // For this operation and the next two, a track without a stream counts as done, so it
        // can't hold up the queue.
        case SEQUENCE_OP_SEND:
          st = stream_of(d.s, t);
          if (st) err = ops->set_send(st, d.s->engine, (int32_t)(c->argument >> 8), (int32_t)c->argument, &code);
          break;
        case SEQUENCE_OP_LEVEL:
          st = stream_of(d.s, t);
          if (st) err = ops->set_level(st, d.s->engine, (int32_t)c->argument, &code);
          break;
        // The percent is stored in any case, but reaches the stream at once only when the volume
        // ramp's curve is -1. With a target of -1, a ramp end of 80 and 50 percent, the volume set
        // is 40.
        case SEQUENCE_OP_PERCENT: {
          t->play.volume_percent = (uint8_t)(c->argument & 0xFF);
          st = stream_of(d.s, t);
          if (st && t->play.ramps[0].curve == -1) {
            // After a ramp the target is -1: the percent applies to where the ramp ended.
            int32_t base = t->play.volume >= 0 ? t->play.volume : t->play.ramps[0].end_value;
            err = ops->set_volume(st, d.s->engine, base * (int32_t)t->play.volume_percent / 100, &code);
          }
          break;
        }
        case SEQUENCE_OP_REGISTER: {
          uint32_t r = (c->argument >> 8) & 0xFF;
          uint32_t v = c->argument & 0xFFFF;
          if (v == 0xFFDF) v = (uint32_t)(uint16_t)t->play.segment;
          if (v == 0xFFE0) v = (uint32_t)(uint16_t)b.lead_group;
          if (r < SEQUENCE_REGISTERS) d.bank->registers[r] = (int16_t)v;
          break;
        }
        case SEQUENCE_OP_START_EVENT: err = start_event(d, c->argument & 0xFF); break;
        default:
          if (op >= SEQUENCE_OP_SWITCH_FIRST && op <= SEQUENCE_OP_SWITCH_LAST) err = event_switch(d, c->argument);
          break;
      }
      // The first error ends the command, and the remaining tracks don't receive it in this
      // dispatch.
      if (err != 0) return err;
      // All tracks share the condition's one done bit and each test rewrites it, so the last track
      // tested decides.
      if (op == SEQUENCE_OP_CONDITION) {
        all = done_of(c);
      } else if (!track_done) {
        all = false;
      }
    }
  }
  *done = any && all;
  return 0;
}

// The bank number is the bank's position in the sequencer's array, so the dispatched bank has to
// be an element of it.
void log_command(const Dispatch& d, uint32_t list_index, const SequenceCommand* c, int err) {
  if (!line_take(LINE_COMMAND)) return;
  zarn_log("sound sequence command: bank=%u queue=%u done=%u count=%u op=0x%08x targets=0x%08x arg=0x%08x "
           "error=%d\n",
           (unsigned)(d.bank - d.s->banks), list_index, d.index, d.count, c->operation, c->targets, c->argument,
           err);
}

// Runs one instance from its cursor; the error that ends the dispatch.
int run_instance(Dispatch& d, uint32_t list_index, uint32_t* executed) {
  QueueInstance* q = d.q;
  d.count = count_of(q);
  // The command count has 6 bits, at most 63, so 64 passes are enough to step through a full
  // queue.
  for (uint32_t guard = 0; guard <= 63; ++guard) {
    uint32_t cursor = cursor_of(q);
    if (cursor >= d.count) return 0;
    d.index = cursor;
    SequenceCommand* c = &q->commands[cursor];
    // A nonzero time below the start time is relative and becomes absolute when the cursor first
    // gets here: with a start at 10000, a time of 500 reached at 12000 becomes 12500. That is no
    // longer below the start time, so later dispatches leave it alone. From 12501 on, a command
    // still open is given up and passed over.
    if (c->time != 0 && c->time < q->start_time) c->time = d.now + c->time;
    if (!done_of(c) && c->time != 0 && c->time < d.now) set_done(c, true);
    if (!done_of(c)) {
      bool done = false;
      int err = run_command(d, c, &done);
      if (err != 0) {
        log_command(d, list_index, c, err);
        return err;
      }
      if (done) set_done(c, true);
    }
    // An open command ends the run without an error; the cursor stays, and the next dispatch
    // resumes here.
    if (!done_of(c)) return 0;
    q->word3 = (q->word3 & ~SEQUENCE_CURSOR_MASK) | (((cursor + 1) << SEQUENCE_CURSOR_SHIFT) & SEQUENCE_CURSOR_MASK);
    // The next wait counts from this moment.
    q->last_step = d.now;
    ++*executed;
  }
  return 0;
}

}  // namespace

void sound_sequence_log_reset(void) {
  // Zeroed counters let kinds that reached the cap print again.
  for (std::atomic<uint32_t>& n : g_lines) n.store(0);
}

// Unsigned comparison. Codes 0, 1 and 7 all fall to equality, so a caller that wants always or
// never must handle them first.
int sound_sequence_compare(uint32_t a, uint32_t b, uint32_t comparison) {
  switch (comparison) {
    case 2: return a != b;
    case 3: return a > b;
    case 4: return a < b;
    case 5: return a >= b;
    case 6: return a <= b;
    default: return a == b;
  }
}

// Sums the budget of the instances this bank started itself. It relies on the list being in order
// of budget_start: with sizes 64 and 32 at 0 and 64 the sum is 96. Appending at the end and
// closing gaps on removal keep that order.
uint32_t sound_sequence_budget_used(const SequenceBank* b) {
  uint32_t used = 0;
  for (uint32_t i = 0; i < b->active_count; ++i) {
    const QueueInstance* q = b->active[i];
    if (!budgeted(b, q)) continue;
    if (q->budget_start >= used && q->budget_start < SEQUENCE_BUDGET_BYTES) used += q->budget_size;
  }
  return used;
}

// Makes a private copy of a template's commands, so done bits and rewritten arguments stay with
// this run. An instance costs 16 bytes plus 16 for each command: 3 commands take 64. Null with an
// error of 0 means too large or no room. The reference count starts at 0, so the caller must
// attach the instance and then call sound_sequence_queue_free.
QueueInstance* sound_sequence_queue_instantiate(SequenceBank* b, QueueTemplate* queue, int32_t* out_error) {
  if (out_error) *out_error = 0;
  if (!b || !queue || !out_error) {
    if (out_error) *out_error = ZARN_EINVAL;
    return nullptr;
  }
  uint64_t n = queue->command_count;
  if (n > 63 || 16 + 16 * n > SEQUENCE_BUDGET_BYTES - 1) return nullptr;
  uint32_t used = sound_sequence_budget_used(b);
  if (used + 16 * n >= SEQUENCE_BUDGET_LIMIT) return nullptr;
  QueueInstance* q = (QueueInstance*)calloc(1, sizeof *q);
  // An empty queue still allocates one command, because calloc may return null for a size of zero
  // and that would look like a failure.
  SequenceCommand* commands = (SequenceCommand*)calloc(n ? n : 1, sizeof(SequenceCommand));
  if (!q || !commands) {
    free(q);
    free(commands);
    *out_error = ZARN_ENOMEM;
    return nullptr;
  }
  if (n) memcpy(commands, queue->commands, n * sizeof(SequenceCommand));
  q->template_ = queue;
  q->commands = commands;
  q->lifetime = queue->lifetime;
  q->word3 = queue->word3 & ~SEQUENCE_CURSOR_MASK;
  q->budget_start = used;
  q->budget_size = (uint32_t)(16 + 16 * n);
  // These point into the bank's template array, so the instance must not be used after that array
  // is freed.
  q->lifetime_ref = &queue->lifetime;
  q->word3_ref = &queue->word3;
  q->bank = b;
  q->active = 1;
  return q;
}

// Adds the instance to every loaded bank that the target covers, with one reference for each. The
// banks share one cursor and one set of done bits. A full bank ends the loop, and banks already
// reached keep the instance.
int32_t sound_sequencer_attach_queue(SoundSequencer* s, uint32_t target, QueueInstance* q) {
  if (!s || !q) return SEQUENCER_NO_TARGET;
  int32_t result = SEQUENCER_NO_TARGET;
  for (SequenceBank& b : s->banks) {
    if (!loaded(&b) || !sound_sequence_target_covers(target, b.targets)) continue;
    if (b.active_count >= SEQUENCE_ACTIVE_MAX) return SEQUENCER_FULL;
    // Only a runtime that nothing refers to is rewound; otherwise a start would throw back a run
    // still in progress.
    if (q->is_static && q->refcount == 0) {
      // A bank's own runtime runs from its first command each time it starts.
      q->word3 &= ~SEQUENCE_CURSOR_MASK;
      for (uint32_t k = 0; k < count_of(q); ++k) set_done(&q->commands[k], false);
    }
    q->start_time = s->now;
    q->last_step = s->now;
    b.active[b.active_count++] = q;
    ++q->refcount;
    result = 0;
  }
  return result;
}

// Takes an instance off one bank's list, gives back its budget and drops the list's reference. The
// instance may be freed here, so callers must not use it afterwards.
void sound_sequence_queue_remove(SequenceBank* b, uint32_t index) {
  if (!b || index >= b->active_count) return;
  QueueInstance* q = b->active[index];
  if (budgeted(b, q)) {
    // Closes the gap in the budget: with starts 0, 64 and 96, removing the first one, of size 64,
    // moves the others to 0 and 32.
    for (uint32_t i = 0; i < b->active_count; ++i) {
      QueueInstance* other = b->active[i];
      if (other != q && budgeted(b, other) && other->budget_start > q->budget_start)
        other->budget_start -= q->budget_size;
    }
    q->active = 0;
  }
  // The order of the list is kept, since sound_sequence_budget_used depends on it.
  for (uint32_t i = index + 1; i < b->active_count; ++i) b->active[i - 1] = b->active[i];
  b->active[--b->active_count] = nullptr;
  if (q->refcount > 0) --q->refcount;
  sound_sequence_queue_free(q);
}

// Starts an event on every matching bank. A return of 1 covers refusals too, which are told
// through out_result; 0 means an error in out_error. When several banks match, out_result is that
// of the last one, and it stays 0 if none does or the queue is disabled.
int sound_sequencer_post_event(SoundSequencer* s, uint32_t target, uint32_t event, int32_t* out_result,
                               int32_t* out_error) {
  if (out_error) *out_error = 0;
  if (out_result) *out_result = 0;
  if (!s || !out_result || !out_error) {
    if (out_error) *out_error = ZARN_EINVAL;
    return 0;
  }
  // Posting during a dispatch is refused, so a retire callback can't change the active lists this
  // way while they are being walked.
  if (!s->enabled || s->dispatch_mask != 0) {
    *out_result = SEQUENCER_BUSY;
    return 1;
  }
  // The low byte is the queue and bits 8-11 the kind: event 0x0203 asks for queue 3 in banks with
  // target bit 0x04000000.
  uint32_t queue = event & 0xFF;
  uint32_t kind_bit = 0x01000000u << ((event >> 8) & 0xF);
  for (SequenceBank& b : s->banks) {
    if (!loaded(&b) || !(b.targets & kind_bit) || !sound_sequence_target_matches(target, b.targets)) continue;
    if (queue >= b.queue_count) {
      *out_result = SEQUENCER_FULL;
      return 1;
    }
    if (b.queues[queue].word3 & SEQUENCE_QUEUE_DISABLED) continue;
    int32_t error = 0;
    QueueInstance* q = sound_sequence_queue_instantiate(&b, &b.queues[queue], &error);
    if (!q) {
      *out_error = error != 0 ? error : ZARN_ENOSPC;
      return 0;
    }
    *out_result = sound_sequencer_attach_queue(s, b.targets, q);
    sound_sequence_queue_free(q);
  }
  return 1;
}

// Runs one bank's active instances in order. The first error ends the pass, so later instances
// wait for the next dispatch, while steps already completed stay counted in out_executed. An
// instance that finishes here is retired by the next dispatch, not by this one.
int sound_sequencer_dispatch(SoundSequencer* s, SequenceBank* bank, uint32_t now, uint32_t* out_executed,
                             int32_t* out_error) {
  if (out_error) *out_error = 0;
  if (out_executed) *out_executed = 0;
  if (!s || !bank || !out_executed || !out_error || !loaded(bank)) {
    if (out_error) *out_error = ZARN_EINVAL;
    return 0;
  }
  if (s->dispatch_mask != 0) {
    *out_error = ZARN_EBUSY;
    return 0;
  }
  // Attaching stamps new instances with this time, so it must be set before any command runs.
  s->now = now;
  s->dispatch_bank = bank;
  s->dispatch_mask = bank->targets;
  Dispatch d = {s, bank, nullptr, 0, 0, now};
  int err = 0;
  uint32_t i = 0;
  // Each pass either retires an instance or moves on to the next one.
  for (uint32_t guard = 0; i < bank->active_count && guard < 2 * SEQUENCE_ACTIVE_MAX; ++guard) {
    QueueInstance* q = bank->active[i];
    d.q = q;
    uint32_t count = count_of(q);
    // The sum is 64-bit so that a late start can't wrap. A start at 1000 with a lifetime of 500
    // still runs at 1500 and is expired at 1501; a lifetime of 0 never expires.
    bool expired = q->lifetime != 0 && (uint64_t)q->start_time + q->lifetime < now;
    if (expired || cursor_of(q) >= count) {
      // Retiring could free an instance that a track still points at. It stays on the list and the
      // dispatch ends with an error.
      if (held_by_track(s, q)) {
        err = ZARN_EBUSY;
        if (line_take(LINE_RETIRE))
          zarn_log("sound sequence event retirement: bank=%u queue=%u done=%u count=%u error=%d\n",
                   (unsigned)(bank - s->banks), i, cursor_of(q), count, err);
        break;
      }
      if ((q->bank != bank || !q->active) && s->retire_callback) {
        // The extra reference keeps the instance alive through the callback; it is dropped again
        // before the list's own.
        ++q->refcount;
        s->retire_callback(s->callback_data, q, expired ? SEQUENCE_RETIRE_EXPIRED : SEQUENCE_RETIRE_FINISHED);
        --q->refcount;
      }
      // Removal moves the next instance to index i, so the loop goes on without raising it.
      sound_sequence_queue_remove(bank, i);
      continue;
    }
    err = run_instance(d, i, out_executed);
    if (err != 0) break;
    ++i;
  }
  // Cleared after errors too; a mask left set would make every later dispatch and post report
  // busy.
  s->dispatch_mask = 0;
  s->dispatch_bank = nullptr;
  if (err != 0) {
    *out_error = err;
    return 0;
  }
  return 1;
}
