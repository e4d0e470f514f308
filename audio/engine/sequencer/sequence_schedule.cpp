/*
 * Keeps each loaded bank's tracks supplied with segments at every host-tick refresh.
 * sound_sequencer_refresh takes the engine lock, refreshes the streams, updates the banks one by
 * one and invalidates the streams last. A bank update first picks the lead track, whose position
 * other tracks line up with, then runs the bank's events, moves the ramps and advances the tracks
 * that are due. An advance chooses a follower by value range, walks through control segments to a
 * playable one, and queues it or hands it to the track of another slot. The tracks' play state
 * carries the beat counter and schedule from one refresh to the next.
 */
#include "audio/engine/sequencer/sequence_schedule.h"

#include <atomic>

#include "audio/engine/sequencer/sequence_events.h"
#include "host/common/log.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "host/services/tick_thread.h"

namespace {

constexpr int ZARN_ENOBARS = ZARN_EDOM;  // a segment or lead without usable bar and beat numbers

bool loaded(const SequenceBank* b) { return b && b->data != nullptr; }

std::atomic<uint32_t> g_refresh_lines{0};
// The caller that draws exactly the cap number writes the closing notice and gets no line of its
// own. The counter is atomic because lines are also logged before the engine lock is held.
bool refresh_line_take() {
  uint32_t n = g_refresh_lines.fetch_add(1);
  if (n < ZARN_LOG_CAP_MOST) return true;
  if (n == ZARN_LOG_CAP_MOST) zarn_log("sound sequence callback: lines capped after %u\n", n);
  return false;
}

// --- the stream set's own calls --------------------------------------------------------

int real_position(SoundStreamTrack* st, SoundEngine* e, int32_t* played, int32_t* remaining) {
  return sound_stream_track_query(st, e, played, remaining);
}
int real_pause(SoundStreamTrack* st, SoundEngine* e, int paused, int32_t* done) {
  return sound_stream_track_set_paused(st, e, paused, done);
}
int real_level(SoundStreamTrack* st, SoundEngine* e, int32_t level, int32_t* code) {
  return sound_stream_track_set_gain(st, e, level, code);
}
int real_queue_memory(SoundStreamTrack* st, uint64_t offset, int32_t hold, int32_t value, int32_t* id) {
  return sound_stream_track_queue_memory(st, offset, hold, value, 0, id);
}
int real_queue_file(SoundStreamTrack* st, const char* path, uint64_t offset, int32_t hold, int32_t value,
                    int32_t* id) {
  return sound_stream_track_queue_file(st, path, offset, hold, value, 0, id);
}
int real_play(SoundSequencer* s, SoundStreamTrack* st, uint32_t packed, int32_t position, int32_t* id) {
  return sound_stream_track_play_instrument(st, s->instrument_map, &s->streams->set.bank,
                                            s->tick_thread ? (int64_t)tick_thread_count(s->tick_thread) : 0, s->tick_rate, packed,
                                            position, 0, id);
}
// A busy channel is reported as no error with *done 0, so the bank update keeps pending_start and
// tries again at a later refresh. A manual stream has no held item to free and is done at once.
int real_release(SoundStreamTrack* st, int32_t id, int32_t* done) {
  *done = 0;
  if (st->manual) {
    *done = 1;
    return 0;
  }
  SoundResult r = sound_channel_set_item_hold(st->group, id, 0);
  if (r.error == ZARN_EBUSY) return 0;
  if (r.error == 0) *done = 1;
  return r.error;
}

// Divides in single precision and cuts toward zero, so 7 / 2 gives 3. Operands are cut to 32 bits,
// and above 2^24 the conversion to float may round them. There is no test for a zero divisor:
// callers check bars and beats first.
int32_t fdiv(int64_t a, int64_t b) {
  float fa = x87_i32_to_f32((int32_t)a);
  float fb = x87_i32_to_f32((int32_t)b);
  return (int32_t)x87_trunc64_f32(x87_store_f32(x87_div_f32(x87_load_f32(fa), fb)));
}

// The track's stream counts only while the set still lists that same stream at the track's index;
// otherwise null.
SoundStreamTrack* stream_of(const SoundSequencer* s, SequenceTrack* t) {
  if (!s->streams || t->stream_index < 0 || t->stream_index >= (int32_t)SOUND_STREAM_SLOTS) return nullptr;
  return s->streams->set.slots[t->stream_index] == &t->stream ? &t->stream : nullptr;
}

// The beat counter sits in flags bits 4-8 as a signed 5-bit number, -16 to 15: -1 is stored as
// 0x1F and read back as 31 - 32. A stored 16 would come back as -16. Above 0 it is the next beat
// to start.
int32_t repeat_of(const SequencePlayState& p) {
  int32_t v = (int32_t)((p.flags >> 4) & 0x1F);
  return v & 0x10 ? v - 32 : v;
}
void repeat_set(SequencePlayState& p, int32_t v) { p.flags = (p.flags & ~(0x1Fu << 4)) | (((uint32_t)v & 0x1F) << 4); }
uint32_t history_size_of(const SequencePlayState& p) { return (p.flags >> 14) & 0x1F; }
uint32_t history_next_of(const SequencePlayState& p) { return (p.flags >> 19) & 0x1F; }

uint32_t bars_of(const SegmentInfo* i) { return (i->words[1] >> 20) & 0xF; }
uint32_t beats_of(const SegmentInfo* i) { return (i->words[1] >> 24) & 0xF; }

// Null unless the bank is loaded and its slot still holds this very track, so a track that was
// replaced cannot act on the bank.
SequenceBank* bank_of(SoundSequencer* s, SequenceTrack* t) {
  if (t->bank >= SEQUENCER_BANKS) return nullptr;
  SequenceBank* b = &s->banks[t->bank];
  if (!loaded(b) || t->slot >= SEQUENCE_SLOTS || b->slots[t->slot] != t) return nullptr;
  return b;
}

// lead_slot is chosen anew at the top of each bank update, -1 when no track is running.
SequenceTrack* lead_of(SequenceBank* b) {
  return b->lead_slot >= 0 && b->lead_slot < (int32_t)SEQUENCE_SLOTS ? b->slots[b->lead_slot] : nullptr;
}

// What the first `history size` items queued on the stream still have to play: their
// lengths less what the current one has played.
int64_t buffered(SoundSequencer* s, const SequenceTrack* t, SoundStreamTrack* st) {
  int64_t sum = 0;
  uint32_t n = history_size_of(t->play);
  for (uint64_t i = 0; i < n && st->items && i < st->capacity; ++i)
    if (st->items[i].handle >= 0 && st->items[i].value > 0) sum += st->items[i].value;
  if (sum == 0) return 0;
  int32_t played = 0, remaining = 0;
  // If the position cannot be read, nothing is taken off and the full lengths count. Items of 4000
  // and 4000 with 1500 played give 6500.
  if (sound_sequence_stream_ops(s)->position(st, s->engine, &played, &remaining) == 0 && played > 0) sum -= played;
  return sum > 0 ? sum : 0;
}

void history_write(SequenceTrack* t, int16_t segment, uint32_t length, int32_t position, int32_t id) {
  uint32_t size = history_size_of(t->play);
  if (size == 0 || !t->history) return;
  // The history is a ring whose next index is kept in flags bits 19-23. The remainder keeps an
  // index left from a larger size in range; with size 4, entry 3 is written and 0 stored as next.
  uint32_t next = history_next_of(t->play) % size;
  t->history[next] = SequenceHistory{segment, length, position, id};
  next = (next + 1) % size;
  t->play.flags = (t->play.flags & ~(0x1Fu << 19)) | (next << 19);
}

// A made-up event: one instance over its own commands, attached with `target`.
int event_attach(SoundSequencer* s, SequenceBank* b, uint32_t target, const SequenceCommand* commands, uint32_t n,
                 uint32_t lifetime) {
  QueueTemplate shape = {lifetime, n << SEQUENCE_COUNT_SHIFT, n, const_cast<SequenceCommand*>(commands)};
  int32_t error = 0;
  QueueInstance* q = sound_sequence_queue_instantiate(b, &shape, &error);
  // Null with error 0 means the commands do not fit the bank's budget, which becomes an error
  // here.
  if (!q) return error != 0 ? error : ZARN_ENOSPC;
  q->template_ = nullptr;  // the shape lives on this stack only
  q->lifetime_ref = nullptr;
  q->word3_ref = nullptr;
  sound_sequencer_attach_queue(s, target, q);
  sound_sequence_queue_free(q);
  return 0;
}

// kind is the ramp index: 0 the volume, 1 send 0, anything else the level. A negative code without
// an error leaves *taken false, and the caller then tries the final value again at a later update.
int32_t apply(SoundSequencer* s, SoundStreamTrack* st, uint32_t kind, int32_t value, bool* taken) {
  const SequenceStreamOps* ops = sound_sequence_stream_ops(s);
  int32_t code = 0;
  int err = kind == 0   ? ops->set_volume(st, s->engine, value, &code)
            : kind == 1 ? ops->set_send(st, s->engine, 0, value, &code)
                        : ops->set_level(st, s->engine, value, &code);
  *taken = err == 0 && code >= 0;
  return err;
}

// Moves each active ramp to its value at `now`; curve -1 marks an idle one. The shape and duration
// come from the bank, not from the ramp itself, so changing the bank's settings alters ramps
// already under way.
int ramps_advance(SoundSequencer* s, SequenceBank* b, SequenceTrack* t, SoundStreamTrack* st, uint32_t now) {
  for (uint32_t k = 0; k < SEQUENCE_RAMPS; ++k) {
    SequenceRamp& r = t->play.ramps[k];
    if (r.curve == -1) continue;
    uint32_t duration = b->ramp_duration[k];
    // The unsigned difference stays right when the clock wraps between start and now. A zero
    // duration goes straight to the final value.
    float u = duration ? x87_store_f32(x87_div_f32(x87_load_f32(x87_u32_to_f32(now - r.start)),
                                                   x87_u32_to_f32(duration)))
                       : 1.0f;
    bool taken = false;
    int err = 0;
    if (u < 1.0f) {
      // f runs 0 to 1 on a falling ramp and 1 to 0 on a rising one, so one set of curves serves
      // both. With curve 1 at u 0.25, a ramp from 200 to 100 has e 0.75 and gives 175; one from
      // 100 to 200 has e 0.25 and gives 125.
      float f = r.end_value < r.start_value ? u : x87_store_f32(x87_sub_f32(1.0, u));
      float e = -1.0f;
      switch (b->ramp_curve[k] & 0x7F) {
        case 1: e = x87_store_f32(x87_sub_f32(1.0, f)); break;
        case 2: e = x87_store_f32(x87_sub(1.0, x87_mul_f32_f32(f, f))); break;
        case 3: e = f > 0.0f ? x87_store_f32(x87_div_f32(0.04, f)) : -1.0f; break;
        default: break;
      }
      // A factor outside 0 to 1 writes nothing at this update. That covers unknown curves, which
      // jump to the final value when the time is up, and curve 3 while f is below 0.04.
      if (e >= 0.0f && e <= 1.0f) {
        int32_t span = r.end_value > r.start_value ? r.end_value - r.start_value : r.start_value - r.end_value;
        int32_t low = r.end_value < r.start_value ? r.end_value : r.start_value;
        float v = x87_store_f32(x87_add_f32(x87_mul_f32(x87_load_f32(e), x87_i32_to_f32(span)), x87_i32_to_f32(low)));
        err = apply(s, st, k, (int32_t)x87_trunc64_f32(v), &taken);
      }
    } else {
      // The volume ramp ends on the track's own play.volume, not on the ramp's end value, and uses
      // that volume up once the stream has taken it.
      int32_t final_value = k == 0 ? t->play.volume : r.end_value;
      err = apply(s, st, k, final_value, &taken);
      if (taken) {
        r.curve = -1;
        if (k == 0) t->play.volume = -1;
      }
    }
    if (err != 0) return err;
  }
  return 0;
}

}  // namespace

const SequenceStreamOps* sound_sequence_stream_ops(const SoundSequencer* s) {
  // The entries are given by position, so their order must match the fields of SequenceStreamOps.
  static const SequenceStreamOps kReal = {
      sound_stream_set_refresh, sound_stream_set_invalidate, real_position, real_pause,
      sound_stream_track_set_volume, sound_stream_track_set_send, real_level, sound_stream_track_stop,
      real_queue_memory, real_queue_file, real_play, real_release};
  return s && s->stream_ops ? s->stream_ops : &kReal;
}

// Segment -1 names the bank's entry segment, when it has one. Every other number must be a valid
// index, else null.
const SegmentInfo* sound_sequence_segment(const SequenceBank* b, int32_t segment) {
  if (!loaded(b)) return nullptr;
  if (segment == -1) return b->entry_present ? &b->entry : nullptr;
  if (segment < 0 || (uint64_t)segment >= b->segment_count) return nullptr;
  return &b->segments[segment];
}

// Works out where the track is within its current segment, in the units of the stream's length. A
// segment's kind above 0 is a 1-based index into the bank's streams; other kinds have no position
// and fail.
int sound_sequence_track_position(SoundSequencer* s, SequenceBank* b, SequenceTrack* t, SequencePosition* out) {
  if (out) *out = SequencePosition{};
  if (!s || !b || !t || !out) return ZARN_EINVAL;
  const SegmentInfo* seg = t->play.segment >= 0 ? sound_sequence_segment(b, t->play.segment) : nullptr;
  if (!seg || seg->kind <= 0 || (uint64_t)seg->kind > b->stream_count) return ZARN_EINVAL;
  SoundStreamTrack* st = stream_of(s, t);
  if (!st) return ZARN_EINVAL;
  int32_t length = (int32_t)b->streams[seg->kind - 1].length;
  int32_t bars = (int32_t)bars_of(seg);
  int32_t beats = (int32_t)beats_of(seg);
  if (bars == 0) return ZARN_ENOBARS;
  int32_t beat = beats ? fdiv(length, (int64_t)bars * beats) : length;
  if (beat == 0) return ZARN_ENOBARS;
  int32_t played = 0, remaining = 0;
  int err = sound_sequence_stream_ops(s)->position(st, s->engine, &played, &remaining);
  if (err != 0) return err;
  int32_t counter = repeat_of(t->play);
  int32_t position = played;
  int32_t left = remaining;
  // Here each queued item is a single beat and the counter names the beat after the one playing.
  // With 16 beats of 500, counter 5 and 200 remaining, left is (16 - 5 + 1) * 500 + 200 = 6200,
  // and position is 8000 - 6200 = 1800.
  if (counter > 0 && (seg->words[3] & 2)) {
    left = (bars * beats - counter + 1) * (int32_t)t->play.beat_length + remaining;
    position = length - left;
  }
  // The low four bits hold the beats per bar, which sound_sequence_track_start reads back from the
  // lead's position.
  out->flags = (int32_t)(((seg->words[2] >> 4) & 0xF) << 4 | (uint32_t)beats);
  out->beat_length = beat;
  out->bar_length = fdiv(length, bars);
  out->length = length;
  out->to_bar_end = out->bar_length - position;
  out->beat_index = fdiv(position, beat);
  // At position 1800 with beats of 500, beat_index is 3 and the next beat is 200 away.
  out->to_next_beat = (out->beat_index + 1) * beat - position;
  out->left = left;
  return 0;
}

// Rewrites `requested` by the remap table of `segment` in the bank with exactly these targets.
// Table numbers are 1-based and 0 means no table; a negative segment has none either, and the
// request passes unchanged.
int sound_sequence_remap(SoundSequencer* s, uint32_t bank_targets, int32_t segment, int32_t requested, int32_t* out) {
  if (out) *out = requested;
  if (!s || !out) return ZARN_EINVAL;
  SequenceBank* b = nullptr;
  for (SequenceBank& k : s->banks)
    if (loaded(&k) && k.targets == bank_targets) {
      b = &k;
      break;
    }
  if (!b) return ZARN_EINVAL;
  if (segment < 0) return 0;
  if ((uint64_t)segment >= b->segment_count) return ZARN_EINVAL;
  uint32_t table = b->segments[segment].remap;
  if (table == 0) return 0;
  if (table > b->remap_count) return ZARN_EINVAL;
  const SequenceRemap& r = b->remaps[table - 1];
  for (uint64_t i = 0; i < r.count; ++i)
    if ((uint16_t)requested == r.entries[i].from) requested = (int16_t)r.entries[i].to;
  *out = requested;
  return 0;
}

// Picks the follower of `segment` by the range that holds `value`. It can change state: while the
// slot's track is looping on this segment, the loop counter replaces the value and counts down, so
// a call is not a mere query.
int sound_sequence_segment_choose(SequenceBank* b, int32_t segment, int32_t value, int32_t* out_next) {
  if (out_next) *out_next = -1;
  if (!b || !out_next) return ZARN_EINVAL;
  const SegmentInfo* item = sound_sequence_segment(b, segment);
  if (!item || item->stream_slot >= SEQUENCE_SLOTS || !b->slots[item->stream_slot]) return ZARN_EINVAL;
  SequenceTrack* t = b->slots[item->stream_slot];
  if (t->play.loop_segment == segment) {
    // The counter is a signed 4-bit number. A count of 2 gives the values 2, 1 and 0 on successive
    // visits, and the visit at 0 closes the loop. When the top bit of words[0] is set, the counter
    // is not lowered and the value stays the same.
    uint8_t c = t->play.loop_counter & 0xF;
    value = (c & 8 ? (int32_t)c - 16 : (int32_t)c) & 0x7F;
    if ((int32_t)item->words[0] >= 0x10000000) {
      t->play.loop_counter = (uint8_t)((c - 1) & 0xF);
      if (c == 0) {
        t->play.loop_segment = -1;
        value = 0;
      }
    }
  }
  // Without ranges the result stays -1, which the callers take as the entry segment.
  if (item->range_count == 0) return 0;
  for (uint64_t i = 0; i < item->range_count; ++i) {
    const SequenceRange& r = item->ranges[i];
    if (r.low <= value && value <= r.high) {
      if (r.target >= 0 || r.target == -1) {
        *out_next = r.target;  // -1: the entry segment
        return 0;
      }
      // The first range holding the value decides, but a target below -1 is no segment, and the
      // search by distance takes over.
      break;
    }
  }
  // Takes the range with the nearest edge, the earlier one on a tie. For ranges 0-10 and 20-30,
  // value 16 is 6 and 4 away and goes to the second; 15 is 5 from both and goes to the first.
  uint64_t best = 0;
  int32_t best_distance = 127;
  for (uint64_t i = 0; i < item->range_count; ++i) {
    const SequenceRange& r = item->ranges[i];
    int32_t a = value - r.low, c = value - r.high;
    a = a < 0 ? -a : a;
    c = c < 0 ? -c : c;
    int32_t d = a < c ? a : c;
    if (d < best_distance) {
      best_distance = d;
      best = i;
    }
  }
  *out_next = item->ranges[best].target;
  return 0;
}

// Follows control segments, which act and then name a follower, until a segment with a stream is
// reached. Each step remaps by `current`, the segment being left, not by the control segments
// passed on the way.
int sound_sequence_resolve_next(SoundSequencer* s, SequenceBank* b, int32_t current, int32_t requested, int32_t value,
                                int32_t* out_next) {
  if (out_next) *out_next = -1;
  if (!s || !loaded(b) || !out_next) return ZARN_EINVAL;
  int32_t req = requested;
  int err = sound_sequence_remap(s, b->targets, current, requested, &req);
  if (err != 0) return err;
  // Control segments can point at each other in a circle; one more step than the bank has segments
  // ends the walk with ZARN_ELOOP.
  for (uint64_t step = 0; step <= b->segment_count; ++step) {
    const SegmentInfo* item = sound_sequence_segment(b, req);
    if (!item || item->stream_slot >= SEQUENCE_SLOTS || !b->slots[item->stream_slot]) return ZARN_EINVAL;
    SequenceTrack* t = b->slots[item->stream_slot];
    if (item->kind > 0) return sound_sequence_remap(s, b->targets, current, req, out_next);
    switch (item->kind) {
      case 0: {
        t->play.section = item;
        // The cue number is 1-based with 0 for none. Bit 7 of the cue selects whether the ramp
        // ends at 100 or 0.
        uint32_t cue = (item->words[2] >> 10) & 0x1F;
        if (cue != 0) {
          if (cue > b->cue_count) return ZARN_EINVAL;
          uint32_t end = (b->cues[cue - 1] & 0x80) ? 100 : 0;
          SequenceCommand ramp = {0x1F000001u, s->now + SEQUENCE_NOTIFY_RAMP_MS, (SEQUENCE_OP_VOLUME_RAMP << 8) | 0xFF,
                                  end | ((cue - 1) & 0x7F) << 8 | (uint32_t)SEQUENCE_NOTIFY_RAMP_MS << 16};
          err = event_attach(s, b, b->targets, &ramp, 1, SEQUENCE_NOTIFY_RAMP_MS);
          if (err != 0) return err;
        }
        // The choice is drawn from the clock: the value moves on every 23 units and wraps at 128,
        // so 2300 gives 100 and 2944 gives 0.
        if (((item->words[1] >> 17) & 7) == 1) value = (int32_t)((s->now / 23) & 0x7F);
        if (s->segment_callback) s->segment_callback(s->callback_data, b->targets, req);
        break;
      }
      case -1: {
        uint32_t count = item->words[0] >> 28;
        // The count is loaded on the first visit only. Later visits find loop_segment already set
        // and leave the counter to sound_sequence_segment_choose, or the loop would never run
        // down.
        if (count != 0 && t->play.loop_segment != req) {
          t->play.loop_segment = (int16_t)req;
          t->play.loop_counter = (uint8_t)count;
        }
        break;
      }
      case -2: value = (int32_t)((s->now / 23) & 0x7F); break;
      case -3: {
        uint32_t q = (item->words[3] >> 2) & 0xFFF;
        if (q >= b->queue_count) return ZARN_EINVAL;
        // Attaches the bank's own runtime of the queue rather than a new instance. Unlike cues and
        // streams, the queue index is 0-based.
        sound_sequencer_attach_queue(s, b->targets, &b->queue_runtimes[q]);
        break;
      }
      default: return ZARN_ENOTSUP;
    }
    int32_t next = -1;
    err = sound_sequence_segment_choose(b, req, value, &next);
    if (err != 0) return err;
    err = sound_sequence_remap(s, b->targets, current, next, &req);
    if (err != 0) return err;
  }
  return ZARN_ELOOP;
}

// Queues `segment` on the track's stream. A return of 1 does not mean that something was queued:
// *out_id may be SEQUENCER_DEFERRED, the earlier id, 0 for a stop, or negative when the stream
// took nothing.
int sound_sequence_track_start(SoundSequencer* s, SequenceTrack* t, int32_t segment, int32_t* out_id,
                               int32_t* out_error) {
  if (out_id) *out_id = -1;
  if (out_error) *out_error = 0;
  if (!s || !t || !out_id || !out_error) {
    if (out_error) *out_error = ZARN_EINVAL;
    return 0;
  }
  SequenceBank* b = bank_of(s, t);
  if (!b) return (*out_error = ZARN_EINVAL, 0);
  SequencePlayState& p = t->play;
  const SegmentInfo* info = sound_sequence_segment(b, segment);
  // Nothing is queued in this call, otherwise the segment would be heard twice; only the beat
  // counter and the history catch up.
  if (t->pending.active) {
    // The item of a start that failed later on plays: the start ends as it would have.
    const SegmentInfo* was = sound_sequence_segment(b, t->pending.segment);
    uint32_t total = was ? bars_of(was) * beats_of(was) : 0;
    if (p.short_lead)
      repeat_set(p, was && t->pending.start_position < (int32_t)total && (was->words[3] & 2)
                        ? t->pending.start_position + 1 : 0);
    history_write(t, t->pending.segment, t->pending.length, t->pending.start_position, t->pending.id);
    t->pending.active = 0;
    *out_id = t->pending.id;
    return 1;
  }
  if (segment < 0) {
    p.started_id = -1;
    p.segment = -1;
    p.section = nullptr;
    repeat_set(p, 0);
    *out_id = 0;
    return 1;
  }
  if (!info) return (*out_error = ZARN_EINVAL, 0);
  if (info->kind <= 0) return (*out_error = ZARN_ENOTSUP, 0);
  if ((uint64_t)info->kind > b->stream_count) return (*out_error = ZARN_EINVAL, 0);
  const SegmentInfo* section = info->link < b->segment_count ? &b->segments[info->link] : nullptr;
  uint32_t hsize = history_size_of(p);
  SoundStreamTrack* st = stream_of(s, t);
  if (!section || hsize == 0 || hsize > t->history_size || !st) return (*out_error = ZARN_EINVAL, 0);
  const SequenceStreamOps* ops = sound_sequence_stream_ops(s);
  uint32_t sync = (section->words[2] >> 8) & 3;
  // Bit 8 is also the low bit of sync, so sync 1 and 3 defer their first start and sync 2 does
  // not.
  bool defer = (section->words[2] & 0x100) != 0;
  const SequenceStream& entry = b->streams[info->kind - 1];
  uint32_t length = entry.length;
  int64_t held = buffered(s, t, st);
  SequenceTrack* lead = lead_of(b);
  int32_t bars = (int32_t)bars_of(info), beats = (int32_t)beats_of(info);
  int32_t counter = repeat_of(p);
  int32_t position = 0;
  bool hold = false;
  SequencePosition lp = {};
  bool lead_known = false;
  if (lead && lead != t && lead->play.section) {
    int err = sound_sequence_track_position(s, b, lead, &lp);
    if (err != 0) return (*out_error = err, 0);
    lead_known = true;
  }
  if (p.short_lead) {
    // A running counter continues at its own beat; the lead's position matters only for the first
    // beat of a segment.
    if (counter > 0 || !lead) {
      position = counter > 0 ? counter : (sync == 0 ? 1 : 0);
    } else if (lead_known) {
      switch (sync) {
        case 3: position = 1; break;
        case 2:
          if (lp.beat_length == 0) return (*out_error = ZARN_ENOBARS, 0);
          // Joins at the same distance from the end as the lead: with 16 beats and the lead 6200
          // from its end at 500 a beat, 16 - 12 + 1 = 5.
          position = bars * beats - lp.left / lp.beat_length + 1;
          break;
        case 1: {
          int32_t m = lp.flags & 0xF;
          if (m == 0) return (*out_error = ZARN_ENOBARS, 0);
          // Keeps the place within the bar. In bars of 4, lead beat_index 3 gives 4 % 4 + 1 = 1,
          // the first beat of the next bar.
          position = (lp.beat_index + 1) % m + 1;
          break;
        }
        default: position = 0; break;
      }
    }
    // Zero and positions with bit 4 set, such as 16, do not fit as a positive counter, so the
    // counter falls back to 1. position itself is kept for the start below.
    repeat_set(p, position == 0 || (position & 0x10) ? 1 : position);
  } else {
    // Nothing is left playing, so the item is queued on hold and pending_start makes the next bank
    // update release it.
    if (held == 0) {
      hold = true;
      if (p.pending_start == 0) p.pending_start = s->now;
    }
    repeat_set(p, -1);
    position = -1;
  }
  // Storing as single precision before cutting matters: 80 percent of 100 times 0.01f is just
  // under 80, which rounds to 80 here but would be cut to 79 directly.
  int32_t volume = (int32_t)x87_trunc64_f32(x87_store_f32(
      x87_mul_f32(x87_mul_f32(x87_load_f32(x87_i32_to_f32(p.volume_percent)), x87_i32_to_f32(p.volume)), 0.01f)));
  if (volume < 0) volume = st->gain;
  p.section = section;
  p.beat_length = length;
  p.bar_length = length;
  if (!p.short_lead || !lead || lead == t) {
    // With no other track to follow, a zero schedule makes the bank update go by the buffered
    // length.
    if (p.short_lead) p.scheduled_start = 0;
  } else if (sync != 0) {
    if (bars == 0) return (*out_error = ZARN_ENOBARS, 0);
    p.bar_length = (uint32_t)fdiv(length, bars);
    p.beat_length = beats ? (uint32_t)fdiv(length, (int64_t)bars * beats) : p.bar_length;
    int32_t to_beat = lead_known ? (lp.beat_index < 0 ? -1 : lp.to_next_beat) : 0;
    if (counter <= 0) {
      if (defer) {
        // Rounded down to a multiple of 10: 1234 plus 89 gives 1320. The counter set above is
        // positive, so the next call takes the other branch and waits for this time.
        p.deferred_until = ((s->now + (uint32_t)to_beat) / 10) * 10;
        *out_id = SEQUENCER_DEFERRED;
        return 1;
      }
      p.scheduled_start = s->now + (uint32_t)to_beat;
      // A negative position puts the start off by that many whole lead beats: -3 adds three.
      if (position < 0) p.scheduled_start += (uint32_t)(-position) * (uint32_t)lp.beat_length;
    } else {
      bool deferred = p.deferred_until != 0;
      // Less than 5 units before the deferred time counts as reached.
      if (deferred && (int64_t)p.deferred_until - (int64_t)s->now >= 5) {
        *out_id = SEQUENCER_DEFERRED;
        return 1;
      }
      p.deferred_until = 0;
      int32_t h = deferred ? lp.beat_length : (int32_t)p.beat_length;
      // A beat no more than half a beat away is too near and the one after is taken. With beats of
      // 500, 200 to go becomes 700, while 300 stays 300.
      p.scheduled_start = s->now + (uint32_t)to_beat + (to_beat <= h / 2 ? (uint32_t)lp.beat_length : 0u);
    }
    // A synchronized start less than half a beat ago blocks another one. The stamp belongs to the
    // sequencer, so a start in one bank also holds back tracks of the others.
    if (s->now - s->last_sync_start < p.beat_length / 2) {
      *out_id = p.started_id;
      return 1;
    }
  }
  int err = 0;
  int32_t id = -1;
  // With bit 7 set the volume is not written and the stream keeps what it has.
  if (!(volume & 0x80)) {
    int32_t code = 0;
    err = ops->set_volume(st, s->engine, volume, &code);
  }
  if (err == 0) {
    // A manual stream gets the raw start number and the beat; the other two get a byte offset of
    // 128 times the start, so start 3 is offset 384.
    if (st->manual)
      err = ops->play_instrument(s, st, entry.start, position, &id);
    else if (st->memory)
      err = ops->queue_memory(st, (uint64_t)entry.start * 128, hold ? 1 : 0, (int32_t)p.beat_length, &id);
    else
      err = ops->queue_file(st, t->name, (uint64_t)entry.start * 128, hold ? 1 : 0, (int32_t)p.beat_length, &id);
  }
  p.started_id = id;
  if (p.short_lead) {
    p.pending_start = 0;
    if (lead && lead != t && sync != 0 && (err == 0 || id >= 0)) s->last_sync_start = s->now;
    if (err == 0)
      repeat_set(p, position < bars * beats && (info->words[3] & 2) ? position + 1 : 0);
  }
  if (id >= 0 && err == 0) {
    history_write(t, (int16_t)segment, length, position, id);
    *out_id = id;
    return 1;
  }
  // The negative id tells sound_sequence_track_advance to put the play state back, so the start is
  // tried again.
  if (err == 0) {
    *out_id = id;
    return 1;
  }
  // The item is queued despite the error. This record lies outside the play state, so it outlives
  // the restore in the advance and the next start settles it.
  if (id >= 0) t->pending = SequencePendingStart{1, id, (int16_t)segment, length, position};
  *out_error = err;
  return 0;
}

// Starts `segment` on another slot through an event: a wait for the lead's remaining time less 10,
// then the transition. With 6200 left, the wait is 6190. Without a lead the transition stands
// alone and has nothing to wait for.
int sound_sequence_track_hand_over(SoundSequencer* s, SequenceBank* b, int32_t segment, const SegmentInfo* info) {
  if (!s || !loaded(b) || !info) return ZARN_EINVAL;
  if (info->stream_slot >= SEQUENCE_SLOTS) return ZARN_EINVAL;
  uint32_t target = SEQUENCER_MUSIC_BANK | (1u << info->stream_slot);
  SequenceCommand commands[2] = {};
  uint32_t n = 0;
  int32_t left = 0;
  SequenceTrack* lead = lead_of(b);
  if (lead) {
    SequencePosition lp = {};
    int err = sound_sequence_track_position(s, b, lead, &lp);
    if (err != 0) return err;
    left = lp.left - 10;
    commands[n++] = SequenceCommand{target, 0, SEQUENCE_OP_WAIT << 8, (uint32_t)left};
  }
  commands[n++] = SequenceCommand{target, 0, (SEQUENCE_OP_TRANSITION << 8) | info->group,
                                  ((uint32_t)segment & 0xFFFF) | 0xFFu << 16 | ((uint32_t)left & 0xFF000000u)};
  return event_attach(s, b, target, commands, n, 0);
}

// Finds and starts what the track plays next. The play state is copied first, because choosing and
// resolving already change it and a start that takes nothing must leave the track as it was.
int sound_sequence_track_advance(SoundSequencer* s, SequenceBank* b, SequenceTrack* t) {
  if (!s || !loaded(b) || !t) return ZARN_EINVAL;
  SequencePlayState saved = t->play;
  uint32_t active_before = b->active_count;
  SequencePlayState& p = t->play;
  const SegmentInfo* cur = p.segment >= 0 ? sound_sequence_segment(b, p.segment) : nullptr;
  int32_t counter = repeat_of(p);
  int32_t request = -1;
  // Beats remain in the current segment, so it is asked for again without consulting the ranges.
  if (counter > 0 && cur && (cur->words[3] & 2) && (int32_t)(bars_of(cur) * beats_of(cur)) >= counter) {
    request = p.segment;
  } else {
    int err = sound_sequence_segment_choose(b, p.segment, p.parameter, &request);
    if (err != 0) return err;
    repeat_set(p, p.short_lead ? 1 : -1);
    if (request < 0) request = -1;
  }
  int32_t next = -1;
  int err = sound_sequence_resolve_next(s, b, p.segment, request, p.parameter, &next);
  if (err != 0) return err;
  const SegmentInfo* info = sound_sequence_segment(b, next);
  if (!info) return ZARN_EINVAL;
  if (info->stream_slot >= SEQUENCE_SLOTS) return ZARN_EINVAL;
  // An empty slot does not lead to a hand-over; this track then plays the segment itself.
  if (info->stream_slot != t->slot && b->slots[info->stream_slot]) {
    // Handed over while this track's position still counts: it may be the lead whose time
    // left the other track waits for.
    err = sound_sequence_track_hand_over(s, b, next, info);
    if (err == 0) p.segment = -1;
    return err;
  }
  p.segment = (int16_t)next;
  int32_t id = -1, start_error = 0;
  int ok = sound_sequence_track_start(s, t, next, &id, &start_error);
  // A deferred start counts as taken: the new segment and counter must stay, since the next call
  // continues from them.
  if (ok && (id >= 0 || id == SEQUENCER_DEFERRED)) return 0;
  // The start took nothing: the track plays on as before, without the events the advance made.
  while (b->active_count > active_before) sound_sequence_queue_remove(b, b->active_count - 1);
  t->play = saved;
  if (!ok) return start_error != 0 ? start_error : ZARN_EIO;
  return 0;
}

// One update of a bank for either kind of refresh. Ramps move in both, but short_lead tracks
// advance only in the mix refresh and the others only in the rest, and events are dispatched only
// outside the mix refresh.
int sound_sequencer_bank_update(SoundSequencer* s, SequenceBank* b, uint32_t now, uint32_t kind) {
  if (!s || !loaded(b)) return ZARN_EINVAL;
  bool mix = (kind & 0xFF) == SEQUENCE_KIND_MIX;
  SequenceTrack* lead = nullptr;
  for (uint32_t k = 0; k < SEQUENCE_SLOTS; ++k) {
    SequenceTrack* t = b->slots[k];
    if (!t || t->play.segment < 0 || t->play.paused || !t->play.section) continue;
    // The largest play.lead wins, and the lowest slot on a tie. This comes before the dispatch and
    // the advances, which need the lead of this update.
    if (!lead || t->play.lead > lead->play.lead) lead = t;
  }
  b->lead_group = lead ? lead->play.section->group : 0;
  b->lead_slot = lead ? (int32_t)lead->slot : -1;
  b->lead_time = lead ? lead->play.lead : 0;
  uint32_t executed = 0;
  int32_t error = 0;
  if (!mix && !sound_sequencer_dispatch(s, b, now, &executed, &error)) return error != 0 ? error : ZARN_EIO;
  s->now = now;
  const SequenceStreamOps* ops = sound_sequence_stream_ops(s);
  uint32_t h = mix ? b->lookahead[1] : b->lookahead[0];
  for (uint32_t k = 0; k < SEQUENCE_SLOTS; ++k) {
    SequenceTrack* t = b->slots[k];
    if (!t || t->play.segment < 0 || t->play.paused || !t->play.section) continue;
    SoundStreamTrack* st = stream_of(s, t);
    if (!st) return ZARN_EINVAL;
    int err = ramps_advance(s, b, t, st, now);
    if (err != 0) return err;
    if ((t->play.short_lead != 0) != mix) continue;
    if (t->play.pending_start != 0) {
      // The held item is released once its start is within half the lookahead. Until that succeeds
      // the track is not advanced.
      if (t->play.pending_start <= now + h / 2) {
        int32_t done = 1;
        if (!st->manual) err = ops->release(st, t->play.started_id, &done);
        if (err != 0) return err;
        if (done) t->play.pending_start = 0;
      }
      continue;
    }
    if (st->refresh) {
      err = ops->refresh_all(&s->streams->set, s->engine);
      if (err != 0) return err;
    }
    if (st->refresh) continue;  // its items are not known yet
    int64_t held = buffered(s, t, st);
    // Without a schedule the track is due when no more than its lead is buffered. With one, at now
    // 5000, lead 100 and lookahead 20, a start at 5120 is due and 5121 is not. The 64-bit sum
    // cannot wrap.
    bool due = (t->play.scheduled_start == 0 && held <= t->play.lead) ||
               (t->play.scheduled_start != 0 && (int64_t)t->play.scheduled_start <= (int64_t)t->play.lead + now + h);
    if (!due) continue;
    SequenceRamp& r = t->play.ramps[0];
    // A fade to 0 whose stream is already silent gets end value 0xFF before the next segment is
    // queued, so ramps_advance treats it as rising from any start value below that.
    if (r.curve != -1 && r.end_value == 0 && st->volume == 0) r.end_value = 0xFF;
    err = sound_sequence_track_advance(s, b, t);
    if (err != 0) return err;
  }
  if (mix) return 0;
  // A command that starts its own queue runs again at every pass: the passes are bounded,
  // and what is left runs at the next refresh.
  for (uint32_t pass = 0; pass < SEQUENCE_UPDATE_PASSES; ++pass) {
    // The advances may have attached events, such as a hand-over, and this lets them begin in the
    // same refresh.
    if (!sound_sequencer_dispatch(s, b, now, &executed, &error)) return error != 0 ? error : ZARN_EIO;
    if (executed == 0) break;
  }
  return 0;
}

// True when the first channel of any non-manual stream, or its voice, is busy. The refresh then
// skips its whole tick and returns 0.
int sound_sequencer_channels_busy(SoundSequencer* s) {
  if (!s || !s->streams) return 0;
  for (SoundStreamTrack* st : s->streams->set.slots) {
    if (!st || st->manual || !st->group || st->low < 0 || (uint64_t)st->low >= st->group->count) continue;
    const SoundChannel& c = st->group->channels[st->low];
    if (c.busy || c.voice_busy) return 1;
  }
  return 0;
}

int sound_sequencer_refresh(SoundSequencer* s, uint32_t kind) {
  uint32_t low = kind & 0xFF;
  if (!s || !s->engine || !s->streams) {
    if (refresh_line_take()) zarn_log("sound sequence callback: kind=%u owner admission failed\n", low);
    return ZARN_EINVAL;
  }
  int err = sound_engine_lock(s->engine);
  if (err != 0) {
    if (refresh_line_take()) zarn_log("sound sequence callback: kind=%u actor lock error=%d\n", low, err);
    return err;
  }
  int rc = 0;
  // refreshing keeps a nested call from updating the banks a second time. A refresh skipped by any
  // of these conditions is not an error.
  if (!s->paused && s->enabled && !s->refreshing && s->dispatch_mask == 0 && !sound_sequencer_channels_busy(s)) {
    s->refreshing = 1;
    s->refresh_kind = (uint8_t)low;
    s->now = sound_sequencer_clock(s);
    const SequenceStreamOps* ops = sound_sequence_stream_ops(s);
    // The items must be current before the banks are updated, since the buffered lengths are read
    // from them.
    rc = ops->refresh_all(&s->streams->set, s->engine);
    if (rc != 0) {
      if (refresh_line_take())
        zarn_log("sound sequence callback: kind=%u stage=%s bank=%d error=%d\n", low, "refresh", -1, rc);
    } else {
      for (uint32_t i = 0; i < SEQUENCER_BANKS; ++i) {
        SequenceBank* b = &s->banks[i];
        // A bank that failed before stays out while its error is set; nothing here clears it.
        if (!loaded(b) || b->error != 0) continue;
        int e = sound_sequencer_bank_update(s, b, s->now, kind);
        if (e != 0) {
          // The bank stops here; its queued music plays out and the other banks go on.
          b->error = e;
          zarn_log("sound sequence callback: kind=%u stage=%s bank=%d error=%d\n", low, "bank", (int)i, e);
        }
      }
      ops->invalidate_all(&s->streams->set, s->engine);
    }
    s->refreshing = 0;
  }
  int unlock = sound_engine_unlock(s->engine);
  // An unlock error is returned only when the refresh itself succeeded, so the first failure is
  // the one reported.
  if (unlock != 0 && rc == 0) {
    if (refresh_line_take()) zarn_log("sound sequence callback: kind=%u actor unlock error=%d\n", low, unlock);
    rc = unlock;
  }
  return rc;
}
