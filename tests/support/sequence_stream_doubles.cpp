/*
 * Stands in for the sequencer's stream calls, keeping the items of all streams in one list and
 * working out from a test-driven clock which have started, ended or are still held. Queueing,
 * releasing, refreshing and asking a position all go through settle, which fixes start times and
 * copies unended items into the stream's own list. The call functions get no doubles argument and
 * reach them through one global, so a set has to be installed before they run and outlive their
 * use. The track helpers fill bank and stream slots directly, and teardown clears those slots
 * before freeing the tracks.
 */
#include "tests/support/sequence_stream_doubles.h"

#include <stdlib.h>

#include "audio/engine/sequencer/sequence_bank.h"
#include "audio/engine/sequencer/sequence_events.h"

namespace {

// Shared by every sequencer: installing another set sends the calls of those already set up to the
// new one as well.
SequenceStreamDoubles* g_doubles = nullptr;

// Lays the stream's items on the clock: the first unheld item starts when queued, each
// next one when the one before ends; ended items leave the stream's item list.
void settle(SoundStreamTrack* st) {
  SequenceStreamDoubles* d = g_doubles;
  uint32_t at = 0;
  bool any = false;
  for (SequenceStreamItemDouble& it : d->items) {
    if (it.stream != st) continue;
    // A held item blocks those queued behind it, which stay unstarted until it is released.
    if (it.held) break;
    if (!it.started) {
      // The later of the item's own time and the end of the one before. After an item running from
      // 0 to 500, one queued at 100 starts at 500, but one queued at 700 starts at 700. The
      // started flag then fixes the result, so later passes do not move it.
      it.start = any && at > it.start ? at : it.start;
      it.started = true;
    }
    at = it.start + (uint32_t)it.length;
    any = true;
  }
  // Mirror into the stream's list: items not yet ended.
  uint64_t n = 0;
  // Ended items are skipped here but stay in the doubles' list, because the pass above still needs
  // their end times. Held and waiting items count as not ended.
  for (const SequenceStreamItemDouble& it : d->items) {
    if (it.stream != st) continue;
    bool ended = it.started && it.start + (uint32_t)it.length <= d->clock;
    if (ended) continue;
    // Items beyond the stream's capacity are counted but not written.
    if (st->items && n < st->capacity) st->items[n] = SoundStreamItem{it.length, it.id, it.length};
    ++n;
  }
  // Clears leftovers of earlier passes, so an item that has ended does not linger behind the
  // shorter list.
  for (uint64_t k = n; st->items && k < st->capacity; ++k) st->items[k] = SoundStreamItem{0, -1, 0};
  st->refresh = 0;
}

void record(SoundStreamTrack* st, char what, int64_t value, int32_t hold = 0) {
  g_doubles->calls.push_back(SequenceStreamCall{st, what, value, hold, g_doubles->clock});
}

int refresh_all(SoundStreamSet* set, SoundEngine*) {
  for (SoundStreamTrack* st : set->slots)
    if (st) settle(st);
  return 0;
}
void invalidate_all(SoundStreamSet* set, SoundEngine*) {
  for (SoundStreamTrack* st : set->slots)
    if (st) st->refresh = 1;
}
// Reports on the first started item that has not ended; with none, both results stay 0. An item of
// length 500 started at 0 gives 200 played and 300 remaining at clock 200. A following item may
// already be marked started with a later start, so list order matters here.
int position(SoundStreamTrack* st, SoundEngine*, int32_t* played, int32_t* remaining) {
  settle(st);
  *played = 0;
  *remaining = 0;
  for (const SequenceStreamItemDouble& it : g_doubles->items) {
    if (it.stream != st || !it.started) continue;
    if (it.start + (uint32_t)it.length <= g_doubles->clock) continue;
    *played = (int32_t)(g_doubles->clock - it.start);
    *remaining = it.length - *played;
    return 0;
  }
  return 0;
}
// Recorded even when the answer is not done, so repeated attempts can be counted. Pausing does not
// stop the clock for the stream's items.
int pause(SoundStreamTrack* st, SoundEngine*, int paused, int32_t* done) {
  record(st, 'h', paused);
  *done = g_doubles->pause_busy ? 0 : 1;
  return 0;
}
int set_volume(SoundStreamTrack* st, SoundEngine*, int32_t volume, int32_t* code) {
  *code = 0;
  // A negative volume succeeds without a record or a change.
  if (volume < 0) return 0;
  record(st, 'v', volume);
  st->volume = volume;
  return 0;
}
int set_send(SoundStreamTrack* st, SoundEngine*, int32_t, int32_t send, int32_t* code) {
  *code = 0;
  record(st, 's', send);
  st->send = (uint8_t)send;
  return 0;
}
int set_level(SoundStreamTrack* st, SoundEngine*, int32_t level, int32_t* code) {
  *code = 0;
  record(st, 'l', level);
  st->gain = (uint8_t)level;
  return 0;
}
int stop(SoundStreamTrack* st, SoundEngine*, int32_t* stopped) {
  record(st, 'x', 0);
  // Drops the stream's items whether held, waiting or ended; erase returns the next iterator, so
  // the loop does not advance past it.
  for (auto it = g_doubles->items.begin(); it != g_doubles->items.end();)
    it = it->stream == st ? g_doubles->items.erase(it) : it + 1;
  *stopped = 1;
  return 0;
}
int queue(SoundStreamTrack* st, uint64_t offset, int32_t hold, int32_t value, int32_t* id) {
  *id = -1;
  // The error is used up by one call. That call leaves no record, item or id, and the next one
  // goes through.
  if (g_doubles->fail_queue) {
    int err = g_doubles->fail_queue;
    g_doubles->fail_queue = 0;
    return err;
  }
  record(st, 'q', (int64_t)offset, hold);
  *id = g_doubles->next_id++;
  // The current clock is only the earliest start; settle moves it back behind items still playing.
  g_doubles->items.push_back(SequenceStreamItemDouble{st, *id, value, hold, g_doubles->clock, false});
  settle(st);
  return 0;
}
int queue_memory(SoundStreamTrack* st, uint64_t offset, int32_t hold, int32_t value, int32_t* id) {
  return queue(st, offset, hold, value, id);
}
int queue_file(SoundStreamTrack* st, const char*, uint64_t offset, int32_t hold, int32_t value, int32_t* id) {
  return queue(st, offset, hold, value, id);
}
int play(SoundSequencer*, SoundStreamTrack* st, uint32_t packed, int32_t at, int32_t* id) {
  *id = -1;
  if (g_doubles->fail_queue) {
    int err = g_doubles->fail_queue;
    g_doubles->fail_queue = 0;
    return err;
  }
  // Packs both arguments into one value, the low byte holding at: packed 0x123 with at 5 is
  // recorded as 0x12305. No item is added, so instrument notes never show up in positions or item
  // lists.
  record(st, 'p', ((int64_t)packed << 8) | (at & 0xFF));
  *id = g_doubles->next_id++;
  return 0;
}
int release(SoundStreamTrack* st, int32_t id, int32_t* done) {
  record(st, 'r', id);
  for (SequenceStreamItemDouble& it : g_doubles->items)
    if (it.stream == st && it.id == id && it.held) {
      it.held = 0;
      // Playing time counts from the release, not from when the item was queued. An id that is
      // unknown or not held changes no item, yet is still recorded and answered as done.
      it.start = g_doubles->clock;
    }
  settle(st);
  *done = 1;
  return 0;
}

}  // namespace

void sequence_stream_doubles_install(SequenceStreamDoubles* d, SoundSequencer* s) {
  g_doubles = d;
  d->ops = SequenceStreamOps{refresh_all, invalidate_all, position, pause,        set_volume,   set_send,
                             set_level,   stop,           queue_memory, queue_file, play, release};
  // The sequencer keeps a pointer into the doubles, so they have to stay in place while it makes
  // stream calls.
  s->stream_ops = &d->ops;
}

std::vector<SequenceStreamItemDouble> sequence_stream_items(SequenceStreamDoubles* d, SoundStreamTrack* st) {
  // Works on the installed doubles while the loop below reads d, so d has to be the installed set.
  settle(st);
  std::vector<SequenceStreamItemDouble> out;
  for (const SequenceStreamItemDouble& it : d->items)
    if (it.stream == st && !(it.started && it.start + (uint32_t)it.length <= d->clock)) out.push_back(it);
  return out;
}

std::vector<SequenceStreamCall> sequence_stream_calls(const SequenceStreamDoubles* d, char what) {
  std::vector<SequenceStreamCall> out;
  for (const SequenceStreamCall& c : d->calls)
    if (c.what == what) out.push_back(c);
  return out;
}

SequenceTrack* sequence_track_make(SoundSequencer* seq, SoundStreamSetHolder* holder, uint32_t bank, uint32_t slot,
                                    uint32_t lead, bool instrument, uint32_t history) {
  int32_t index = -1;
  for (uint32_t i = 0; i < SOUND_STREAM_SLOTS && index < 0; ++i)
    if (!holder->set.slots[i]) index = (int32_t)i;
  // All refusals come before the first allocation, so returning null leaves nothing to free.
  if (index < 0 || bank >= SEQUENCER_BANKS || slot >= SEQUENCE_SLOTS || seq->banks[bank].slots[slot]) return nullptr;
  SequenceTrack* t = (SequenceTrack*)calloc(1, sizeof *t);
  t->history = (SequenceHistory*)calloc(history, sizeof(SequenceHistory));
  t->items = (SoundStreamItem*)calloc(history, sizeof(SoundStreamItem));
  t->name = (char*)calloc(1, 16);
  t->history_size = history;
  t->stream_table = &holder->set;
  t->stream_index = index;
  t->stream.owner = &holder->set;
  // The stream borrows the track's item array, which is why sequence_track_free releases it only
  // once, through the track.
  t->stream.items = t->items;
  t->stream.capacity = history;
  t->stream.manual = instrument ? 1 : 0;
  t->stream.low = 0;
  t->stream.slot = index;
  for (uint32_t k = 0; k < history; ++k) t->items[k].handle = -1;
  holder->set.slots[index] = &t->stream;
  SequencePlayState& p = t->play;
  p.segment = -1;
  for (SequenceRamp& r : p.ramps) r.curve = -1;
  p.volume = 127;
  p.volume_percent = 100;
  p.short_lead = lead < SEQUENCE_LOOKAHEAD_HOST ? 1 : 0;
  p.lead = (uint16_t)lead;
  // History size goes in modulo 32 from bit 14 up. A history of 4 gives 0x10000, and a track
  // without the short lead adds 0x1F0, making 0x101F0.
  p.flags = (history % 32) << 14;
  if (!p.short_lead) p.flags |= 0x1Fu << 4;
  p.started_id = -1;
  p.loop_segment = -1;
  // Copied only after play is complete, so both start out equal.
  t->backup = t->play;
  t->bank = bank;
  t->slot = slot;
  t->registered = 1;
  t->current_command = -1;
  seq->banks[bank].slots[slot] = t;
  return t;
}

void sequence_track_free(SequenceTrack* t) {
  if (!t) return;
  // The track gives up its own reference before handing the queue to the free call.
  if (t->current_queue && t->current_queue->refcount > 0) --t->current_queue->refcount;
  sound_sequence_queue_free(t->current_queue);
  free(t->history);
  free(t->items);
  free(t->name);
  free(t);
}

void sequencer_free_with_tracks(SoundSequencer* seq, SequenceTrack* const* tracks, size_t count) {
  for (SequenceBank& b : seq->banks) {
    while (b.active_count > 0) sound_sequence_queue_remove(&b, b.active_count - 1);
    // Slots are cleared before the tracks are freed, so no bank is left pointing at freed memory.
    // The sequencer goes last because the banks live inside it.
    for (SequenceTrack*& t : b.slots) t = nullptr;
  }
  for (size_t i = 0; i < count; ++i) sequence_track_free(tracks[i]);
  for (SequenceBank& b : seq->banks) sound_sequence_bank_free(&b);
  free(seq);
}
