/*
 * Owns a sequencer's life: creating it, binding it to the engine, opening and closing tracks in
 * its banks, and the volume, pause, fade and query calls made on playing tracks. A bank slot
 * points at a track, the track embeds its stream, and the stream set points back at that stream.
 * The first track opened installs the two periodic callbacks that drive the refresh, and the last
 * one closed removes them. State changes happen under the engine lock, with dispatch_mask set
 * around longer walks so that other calls back off. Closing and pausing can answer busy, and the
 * caller then repeats the same call to carry on from the saved progress.
 */
#include "audio/engine/sequencer/sequencer.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "audio/engine/sequencer/sequence_schedule.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "host/float/x87_expr.h"
#include "host/services/host_context.h"
#include "host/services/tick_thread.h"

namespace {

// As a dispatch_mask this marks the whole sequencer as occupied. As a target it also reaches
// sequencer-wide state: the default percent and the paused flag.
constexpr uint32_t kAll = 0xFFFFFFFFu;

// The percent new tracks start with; the options set it for every sequencer at once.
std::atomic<int8_t> g_default_percent{100};

HostContext* context_of(const SoundSequencer* s) { return s && s->tick_thread ? s->tick_thread->context : nullptr; }
bool on_owner(const SoundSequencer* s) { return host_context_is_owner(context_of(s)) != 0; }
// The data pointer alone tells a bank slot in use from an empty one, so walks test it before
// reading targets or queue counts.
bool loaded(const SequenceBank* b) { return b->data != nullptr; }

// Two return conventions meet here. Functions that end in fail() return 1 for success and 0 for
// failure with the code in out_error; the others return the code itself, 0 being success.
int fail(int32_t* out_error, int32_t error) {
  if (out_error) *out_error = error;
  return 0;
}

// Holds the engine lock for a scope. A caller has to test error before touching shared state,
// since a null engine or a failed lock leaves the object alive without the lock. Early returns
// rely on the destructor, which drops the unlock's error; call release() where that error has to
// be reported.
struct Lock {
  SoundEngine* engine;
  int error;
  explicit Lock(SoundEngine* e) : engine(e), error(e ? sound_engine_lock(e) : ZARN_EINVAL) {}
  // The unlock's error, once.
  int release() {
    // Clearing engine before unlocking makes a second release, such as the destructor's, do
    // nothing, and a lock that was never gained is not given back.
    if (!engine || error != 0) return 0;
    SoundEngine* e = engine;
    engine = nullptr;
    return sound_engine_unlock(e);
  }
  ~Lock() { release(); }
};

// The track's stream when the set still holds it at the track's index.
SoundStreamTrack* stream_of(const SoundSequencer* s, SequenceTrack* t) {
  // The index alone is not proof, because the set may have given the slot to another stream. Only
  // when the slot still holds the address of this track's embedded stream is it returned.
  if (!s->streams || t->stream_index < 0 || t->stream_index >= (int32_t)SOUND_STREAM_SLOTS) return nullptr;
  return s->streams->set.slots[t->stream_index] == &t->stream ? &t->stream : nullptr;
}

// 14 when the track claims a stream the set no longer gives it.
int stream_check(const SoundSequencer* s, SequenceTrack* t, SoundStreamTrack** out) {
  *out = nullptr;
  // No stream at all is a normal state: the answer is 0 with *out null, so callers still have to
  // test the pointer.
  if (t->stream_index < 0) return 0;
  *out = stream_of(s, t);
  return *out ? 0 : ZARN_EFAULT;
}

// Manual streams, and streams without a group or with a negative low, have no channel. The outputs
// are written only when the answer is true.
bool channel_of(const SoundStreamTrack* st, ChannelGroup** group, uint32_t* channel) {
  if (!st || st->manual || !st->group || st->low < 0) return false;
  *group = st->group;
  *channel = (uint32_t)st->low;
  return true;
}

int32_t lowest_slot(uint32_t target) {
  uint32_t bits = target & SEQUENCE_TARGET_SLOTS;
  // __builtin_ctz is undefined for 0, hence the early exit. When bits 1 and 2 survive the mask the
  // answer is 1, so a target naming several slots acts on the lowest.
  if (!bits) return -1;
  return __builtin_ctz(bits);
}

// Counts over all banks. Opening compares the result with 1 and closing with 0 to decide when the
// periodic callbacks come and go.
uint32_t track_count(const SoundSequencer* s) {
  uint32_t n = 0;
  for (const SequenceBank& b : s->banks)
    for (SequenceTrack* t : b.slots) n += t ? 1 : 0;
  return n;
}

bool bank_has_tracks(const SequenceBank* b) {
  for (SequenceTrack* t : b->slots)
    if (t) return true;
  return false;
}

// True during a walk that set dispatch_mask or during a refresh. Calls that would change tracks
// test this under the lock and back off.
bool busy(const SoundSequencer* s) { return s->dispatch_mask != 0 || s->refreshing != 0; }

// Keeps the first two different errors: 5, 5, 7, 9 leaves 5 and 7.
void latch(SequenceStatus* status, int32_t error) {
  if (error == 0) return;
  if (status->first_error == 0)
    status->first_error = error;
  else if (status->second_error == 0 && status->first_error != error)
    status->second_error = error;
}

void queue_release(QueueInstance* q) {
  if (!q) return;
  // The count is lowered first, and never below 0, so sound_sequence_queue_free sees the count
  // without this reference.
  if (q->refcount > 0) --q->refcount;
  sound_sequence_queue_free(q);
}

// Also takes a half-built track, as free() accepts null. The stream lives inside the track, so the
// set must have let go of it before this runs.
void track_free(SequenceTrack* t) {
  free(t->history);
  free(t->items);
  free(t->name);
  free(t);
}

// Whether a running instance of bank `b` is still wanted anywhere but in b's own list: in
// another bank's list, held by a track for a command, or with references the list does not
// account for.
bool instances_free(const SoundSequencer* s, const SequenceBank* b) {
  // True when nothing outside the list wants its instances, and also for an empty list. The bank
  // is only freed after this check.
  for (uint32_t i = 0; i < b->active_count; ++i) {
    const QueueInstance* q = b->active[i];
    uint32_t own = 0;
    // An instance may be listed more than once, each entry holding a reference. Listed twice with
    // a refcount of 2 it passes; with 3 somebody else holds it.
    for (uint32_t k = 0; k < b->active_count; ++k) own += b->active[k] == q ? 1 : 0;
    if (q->refcount != own) return false;
    for (const SequenceBank& other : s->banks) {
      if (&other != b)
        for (uint32_t k = 0; k < other.active_count; ++k)
          if (other.active[k] == q) return false;
      // This loop includes bank b itself, because a track's current_queue is a hold of its own
      // wherever the track sits.
      for (SequenceTrack* t : other.slots)
        if (t && t->current_queue == q) return false;
    }
  }
  return true;
}

// Swaps two bank slots and moves every pointer to either bank along.
void banks_swap(SoundSequencer* s, uint32_t i, uint32_t j) {
  // Banks are stored by value, so a swap changes the address of each bank and of the entry segment
  // embedded in it. Pointers to either must be exchanged too, or they would name the other bank's
  // contents.
  SequenceBank* a = &s->banks[i];
  SequenceBank* b = &s->banks[j];
  auto moved = [a, b](SequenceBank* p) { return p == a ? b : p == b ? a : p; };
  auto moved_entry = [a, b](const SegmentInfo* p) {
    return p == &a->entry ? &b->entry : p == &b->entry ? &a->entry : p;
  };
  // Each started instance once, however many lists hold it.
  constexpr uint32_t kSeen = (uint32_t)SEQUENCER_BANKS * ((uint32_t)SEQUENCE_ACTIVE_MAX + (uint32_t)SEQUENCE_SLOTS);
  QueueInstance* seen[kSeen];
  uint32_t seen_count = 0;
  auto visit = [&](QueueInstance* q) {
    // Exchanging a pointer twice would put it back, which is why each instance is visited once.
    // Static instances are left out here.
    if (!q || q->is_static) return;
    for (uint32_t k = 0; k < seen_count; ++k)
      if (seen[k] == q) return;
    seen[seen_count++] = q;
    q->bank = moved(q->bank);
  };
  for (SequenceBank& bank : s->banks) {
    for (uint32_t k = 0; k < bank.active_count; ++k) visit(bank.active[k]);
    for (SequenceTrack* t : bank.slots)
      if (t) visit(t->current_queue);
  }
  SequenceBank tmp = *a;
  *a = *b;
  *b = tmp;
  for (uint32_t k = 0; k < SEQUENCER_BANKS; ++k) {
    SequenceBank* bank = &s->banks[k];
    // Instances stored in the bank's own array are simply pointed at the bank that now holds them,
    // so repeating this for unmoved banks does no harm.
    for (uint64_t q = 0; loaded(bank) && q < bank->queue_count; ++q) bank->queue_runtimes[q].bank = bank;
    for (SequenceTrack* t : bank->slots) {
      if (!t) continue;
      t->bank = k;
      // A section may point at an ordinary segment, which stays put, or at the entry embedded in a
      // bank, which has just moved. Only the latter is changed.
      t->play.section = moved_entry(t->play.section);
      t->backup.section = moved_entry(t->backup.section);
    }
  }
  s->dispatch_bank = moved(s->dispatch_bank);
}

// Loaded banks in ascending order of their target bits, empty slots left where they are.
void banks_sort(SoundSequencer* s) {
  // Selection sort, with at most one swap per position because each swap has to repair many
  // pointers. Targets 30, empty, 10 become 10, empty, 30.
  for (uint32_t i = 0; i < SEQUENCER_BANKS; ++i) {
    if (!loaded(&s->banks[i])) continue;
    uint32_t best = i;
    for (uint32_t j = i + 1; j < SEQUENCER_BANKS; ++j)
      if (loaded(&s->banks[j]) && s->banks[j].targets < s->banks[best].targets) best = j;
    if (best != i) banks_swap(s, i, best);
  }
}

// Makes the set ready for the first track: no stream of an earlier track may still be
// releasing, and the instrument map starts empty.
int stream_set_init(SoundSequencer* s) {
  // The idle check comes first, so a stream that is still releasing keeps its instrument map.
  int err = sound_stream_set_check_idle(&s->streams->set, s->instrument_map);
  if (err != 0) return err;
  sound_stream_registry_set_release(s->instrument_map);
  return 0;
}

int32_t percent_of(int32_t argument) {
  // Only the low byte counts, and it is read as signed: 50 stays 50, 110 becomes 100, and 200
  // reads as -56 and becomes 0.
  int8_t p = (int8_t)(uint8_t)(argument & 0xFF);
  return p > 0 ? (p > 100 ? 100 : p) : 0;
}

SequenceTrack* music_track(SoundSequencer* s) {
  SequenceBank* b = sound_sequencer_music_bank(s);
  return b ? b->slots[0] : nullptr;
}

// The music track's channel, or none (an instrument track, no track or no stream).
int music_channel(SoundSequencer* s, ChannelGroup** group, uint32_t* channel) {
  // Three answers in one value: 1 with group and channel filled in, 0 for no channel, or a negated
  // error code.
  SequenceTrack* t = music_track(s);
  if (!t) return 0;
  SoundStreamTrack* st = nullptr;
  int err = stream_check(s, t, &st);
  if (err != 0) return -err;
  return channel_of(st, group, channel) ? 1 : 0;
}

// A music channel setter's frame: under the engine lock, apply(found, group, channel) with
// found false when no channel plays; 1, or 0 with the code in out_error.
template <typename Apply>
int on_music_channel(SoundSequencer* s, int32_t* out_error, Apply apply) {
  // On an error the lock is dropped by its destructor and apply's or the lookup's code wins. The
  // unlock's error is reported only when all else succeeded.
  Lock lock(s->engine);
  if (lock.error != 0) return fail(out_error, lock.error);
  ChannelGroup* group = nullptr;
  uint32_t channel = 0;
  int found = music_channel(s, &group, &channel);
  if (found < 0) return fail(out_error, -found);
  int err = apply(found != 0, group, channel);
  if (err != 0) return fail(out_error, err);
  int unlock = lock.release();
  return unlock != 0 ? fail(out_error, unlock) : 1;
}

// A channel setter's answer: busy is not done yet, not a failure.
int channel_answer(const SoundResult& r, int32_t* out_done) {
  // Busy returns 0 but leaves *out_done alone, so the caller can tell that it has to ask again.
  if (r.error == ZARN_EBUSY) return 0;
  if (r.error == 0 && out_done) *out_done = 1;
  return r.error;
}

void claim_clear(SoundSequencer* s) {
  // Each claim had raised its track's claim_count, which blocks closing and so keeps these
  // pointers valid. The counts are given back before the records are wiped.
  for (uint32_t i = 0; i < s->claim_count; ++i)
    if (s->claims[i].track && s->claims[i].track->claim_count > 0) --s->claims[i].track->claim_count;
  memset(s->claims, 0, sizeof s->claims);
  s->claim_owner = nullptr;
  s->claim_target = 0;
  s->claim_value = 0;
  s->claim_saved_paused = 0;
  s->claim_count = 0;
  s->claim_cursor = 0;
  s->claim_active = 0;
  s->claim_undoing = 0;
  s->claim_error = 0;
}

}  // namespace

// One shared bit is needed in both groups, instance and kind; a bank that agrees in only one of
// them is not a match.
int sound_sequence_target_matches(uint32_t target, uint32_t bank_targets) {
  uint32_t common = target & bank_targets;
  return (common & SEQUENCE_TARGET_INSTANCES) && (common & SEQUENCE_TARGET_KINDS) ? 1 : 0;
}

// Compares only the bank bits of the target, so slot bits in it do not matter. Opening a track
// uses this stricter test to find the one bank meant.
int sound_sequence_target_exact(uint32_t target, uint32_t bank_targets) {
  return bank_targets == (target & SEQUENCE_TARGET_BANK) ? 1 : 0;
}

// True when the bank has all the bank bits asked for, and it may have more: asking for 0101 fits a
// bank with 0111, though the exact test would refuse it.
int sound_sequence_target_covers(uint32_t target, uint32_t bank_targets) {
  return ((target & SEQUENCE_TARGET_BANK) & ~bank_targets) == 0 ? 1 : 0;
}

SequenceBank* sound_sequencer_music_bank(SoundSequencer* s) {
  if (!s) return nullptr;
  // A bank needs all the music bits, not just one of them; the first loaded bank in slot order
  // that has them wins.
  for (SequenceBank& b : s->banks)
    if (loaded(&b) && (b.targets & SEQUENCER_MUSIC_BANK) == SEQUENCER_MUSIC_BANK) return &b;
  return nullptr;
}

uint32_t sound_sequencer_clock(const SoundSequencer* s) {
  if (!s || !s->tick_thread || s->tick_rate == 0) return 0;
  // Ticks divided by the rate, times 1000, with the fraction cut off: 90 ticks at a rate of 60
  // give 1500 ms.
  float ms = x87_expr_div_mul(x87_u32_to_f32(tick_thread_count(s->tick_thread)), x87_u32_to_f32(s->tick_rate),
                              1000.0f);
  return (uint32_t)x87_trunc64_f32(ms);
}

int8_t sound_sequencer_default_percent(void) { return g_default_percent.load(); }

// *slot must be null on entry, so an existing sequencer is never overwritten, and it is written
// only on success.
int sound_sequencer_create(SoundSequencer** slot, TickThread* tick_thread, int32_t* out_error) {
  if (out_error) *out_error = 0;
  if (!slot || *slot || !tick_thread || !out_error) return fail(out_error, ZARN_EINVAL);
  SoundSequencer* s = (SoundSequencer*)calloc(1, sizeof *s);
  if (!s) return fail(out_error, ZARN_ENOMEM);
  s->tick_thread = tick_thread;
  s->tick_rate = tick_thread_rate(tick_thread);
  // The clock answers 0 for a rate of 0, so a tick thread that reports none gets the default rate.
  if (s->tick_rate == 0) s->tick_rate = TICK_THREAD_RATE;
  // The memory starts zeroed, which would name slot 0 as the lead; -1 stands for no lead.
  for (SequenceBank& b : s->banks) b.lead_slot = -1;
  s->enabled = 1;
  *slot = s;
  return 1;
}

// Binds once and only on the owner thread. The pointers are borrowed: destroying the sequencer
// frees none of these objects, so they have to outlive it.
int sound_sequencer_bind(SoundSequencer* s, SoundEngine* engine, ChannelGroup* channels, MixThreadControl* mix,
                         SoundStreamSetHolder* streams, SoundStreamRegistry* instrument_map) {
  if (!s || !engine || !channels || !mix || !streams || !instrument_map) return ZARN_EINVAL;
  // The channel group, the mix control and the instance table must all belong to this engine,
  // because one engine lock is used to guard them.
  if (channels->engine != engine || mix->engine != engine || mix->table != engine->instance_table)
    return ZARN_EINVAL;
  if (!on_owner(s)) return ZARN_EPERM;
  if (s->engine || (streams->owner && streams->owner != s)) return ZARN_EBUSY;
  s->engine = engine;
  s->channels = channels;
  s->mix = mix;
  s->streams = streams;
  s->instrument_map = instrument_map;
  streams->owner = s;
  return 0;
}

SequenceTrack* sound_sequencer_find_track(SoundSequencer* s, uint32_t target) {
  // Only the lowest slot bit is looked up, and the first matching bank decides, even when its slot
  // is empty and a later matching bank has a track there.
  int32_t slot = lowest_slot(target);
  if (!s || slot < 0) return nullptr;
  for (SequenceBank& b : s->banks)
    if (loaded(&b) && sound_sequence_target_matches(target, b.targets)) return b.slots[slot];
  return nullptr;
}

// A return of 1 does not mean that a track was opened. When there is no exact bank, the sequencer
// is busy or the slot is taken, *slot stays null and *out_stream_id holds SEQUENCER_BUSY or
// SEQUENCER_FULL.
int sound_sequencer_open_track(SoundSequencer* s, SequenceTrack** slot, uint32_t target, const char* path,
                               uint32_t lead, const SoundPlayParams* params, uint32_t history_size,
                               uint32_t channel_value, void* arena, uint64_t arena_size, int32_t* out_stream_id,
                               int32_t* out_error) {
  if (out_error) *out_error = 0;
  if (out_stream_id) *out_stream_id = SEQUENCER_BUSY;
  if (!s || !slot || *slot || !path || !arena || !out_stream_id || !out_error || !s->engine || !s->streams)
    return fail(out_error, ZARN_EINVAL);
  if (!on_owner(s)) return fail(out_error, ZARN_EPERM);
  int32_t stream_slot = lowest_slot(target);
  SequenceBank* bank = nullptr;
  uint32_t bank_index = 0;
  for (uint32_t i = 0; i < SEQUENCER_BANKS && stream_slot >= 0; ++i)
    if (loaded(&s->banks[i]) && sound_sequence_target_exact(target, s->banks[i].targets)) {
      bank = &s->banks[i];
      bank_index = i;
      break;
    }
  if (!bank) return 1;

  void* rest_start = nullptr;
  uint64_t rest = 0;
  int err = sound_stream_buffer_tracks(arena, arena_size, history_size, &rest_start, &rest);
  if (err != 0) return fail(out_error, err);
  if (history_size >= SEQUENCER_HISTORY_MAX) return fail(out_error, ZARN_EOVERFLOW);
  // The item array's size is cut to a multiple of 16, so 120 bytes would count as 112, and then
  // the header is added. The arena's remainder must hold that much, although the items themselves
  // are allocated separately below.
  uint64_t item_bytes = (((uint64_t)history_size * sizeof(SoundStreamItem)) & ~(uint64_t)15) + SOUND_STREAM_BUFFER_HEADER;
  if (rest < item_bytes) return fail(out_error, ZARN_ENOSPC);
  char tag[SOUND_STREAM_NAME_BYTES];
  err = sound_stream_name((int32_t)target, path, tag);
  if (err != 0) return fail(out_error, err);

  Lock lock(s->engine);
  if (lock.error != 0) return fail(out_error, lock.error);
  // Checked only once the lock is held, since a refresh could begin between an earlier test and
  // the lock.
  if (busy(s)) return 1;
  if (bank->slots[stream_slot]) {
    *out_stream_id = SEQUENCER_FULL;
    return 1;
  }
  SequenceTrack* t = (SequenceTrack*)calloc(1, sizeof *t);
  if (t) {
    // A history of 0 still allocates one element, because calloc of zero bytes may return null and
    // would be taken for lack of memory.
    t->history = (SequenceHistory*)calloc(history_size ? history_size : 1, sizeof(SequenceHistory));
    t->items = (SoundStreamItem*)calloc(history_size ? history_size : 1, sizeof(SoundStreamItem));
    t->name = strdup(path);
  }
  if (!t || !t->history || !t->items || !t->name) {
    if (t) track_free(t);
    return fail(out_error, ZARN_ENOMEM);
  }
  t->stream_table = &s->streams->set;
  t->engine = s->engine;
  t->stream_index = -1;
  SequencePlayState& p = t->play;
  p.segment = -1;
  // A curve of -1 means that no ramp is running; a zeroed curve would read as a running one.
  for (SequenceRamp& r : p.ramps) r.curve = -1;
  p.volume = 127;
  p.volume_percent = (uint8_t)g_default_percent.load();
  p.short_lead = lead < SEQUENCE_LOOKAHEAD_HOST ? 1 : 0;
  p.lead = (uint16_t)lead;
  // The size modulo 32 goes into the five bits from bit 14 up: 40 leaves 8, stored as 8 << 14.
  p.flags = (history_size % 32) << 14;
  if (!p.short_lead) p.flags |= 0x1Fu << 4;  // the repeat counter at -1
  p.started_id = -1;
  p.loop_segment = -1;
  // Copied after play is filled in, so both states start equal, including the -1 markers.
  t->backup = t->play;
  t->history_size = history_size;
  t->owner_slot = slot;
  t->buffer = arena;
  t->buffer_size = arena_size;
  t->bank = bank_index;
  t->slot = (uint32_t)stream_slot;
  t->current_command = -1;
  *slot = t;
  bank->slots[stream_slot] = t;
  t->registered = 1;

  // The new track is already in its bank, so a count of 1 means it is the first, and the stream
  // set and the callbacks have to be readied before its stream opens.
  if (track_count(s) == 1) {
    err = stream_set_init(s);
    if (err == 0) err = sound_sequencer_hooks_register(s);
    if (err != 0) return fail(out_error, err);
  }
  int32_t index = -1;
  t->stream.items = t->items;
  t->stream.capacity = history_size;
  // A channel_value of 0 opens a stream without a channel, which the music channel calls then pass
  // over. Otherwise the stream gets the rest of the arena.
  if (channel_value == 0)
    err = sound_stream_track_open_manual(&s->streams->set, &t->stream, tag, params, history_size, &index);
  else
    err = sound_stream_track_open_channel(&s->streams->set, &t->stream, s->channels, tag, params, history_size,
                                          channel_value, rest_start, rest, &index);
  t->stream_index = index;
  *out_stream_id = index;
  // Without a stream the track leaves the bank, so no walk finds it. *slot still points at it, and
  // closing it frees it, with registered at 0 skipping the unlink.
  if (index < 0) {
    bank->slots[stream_slot] = nullptr;
    t->registered = 0;
  }
  int unlock = lock.release();
  if (err == 0) err = unlock;
  if (err != 0) return fail(out_error, err);
  return 1;
}

// Closes in steps that each record their completion, so after ZARN_EBUSY the caller repeats the
// call with the same *slot and finished steps are skipped. The track is freed only when all steps
// have succeeded.
int sound_sequencer_close_track(SoundSequencer* s, SequenceTrack** slot, ChannelReleaseResult* release,
                                SequenceStatus* out_status) {
  if (out_status) *out_status = SequenceStatus{};
  if (!s || !slot || !*slot || !out_status) return ZARN_EINVAL;
  if (!on_owner(s)) return ZARN_EPERM;
  Lock lock(s->engine);
  if (lock.error != 0) return lock.error;
  SequenceTrack* t = *slot;
  // A pause claim holds a pointer to the track, so closing waits until the claim is finished or
  // undone.
  if (t->claim_count > 0 || busy(s)) return ZARN_EBUSY;
  s->dispatch_mask = kAll;
  SequenceBank* bank = t->bank < SEQUENCER_BANKS ? &s->banks[t->bank] : nullptr;
  int rc = 0;
  if (t->registered) {
    if (!bank || t->slot >= SEQUENCE_SLOTS || bank->slots[t->slot] != t) rc = ZARN_EINVAL;
    else {
      bank->slots[t->slot] = nullptr;
      t->registered = 0;
    }
  }
  if (rc == 0 && t->stream_index >= 0) {
    SoundStreamTrack* st = stream_of(s, t);
    // A manual stream is closed at once and an error is only latched. A channel stream may need
    // several calls, during which stream_index stays set so the next call resumes the release.
    if (st && st->manual) {
      latch(&t->close_status, sound_stream_track_close(&s->streams->set, s->instrument_map, t->stream_index));
      t->stream_index = -1;
    } else if (st) {
      int32_t done = 0;
      ChannelReleaseResult own = {};
      ChannelReleaseResult* record = release ? release : &own;
      int err = sound_stream_track_release(&s->streams->set, t->stream_index, record, &done);
      if (!done) {
        // A release that asks to be called again (11) is as busy as one that says 16.
        rc = err != 0 && err != ZARN_EAGAIN ? err : ZARN_EBUSY;
      } else {
        latch(&t->close_status, record->first_error);
        latch(&t->close_status, record->second_error);
        t->stream_index = -1;
      }
    } else {
      t->stream_index = -1;  // the set gave the slot away already
    }
  }
  if (rc == 0 && t->current_queue) {
    queue_release(t->current_queue);
    t->current_queue = nullptr;
  }
  // The bank goes with its last track, but not while one of its running instances is held
  // elsewhere. In that case the call answers busy with the bank intact.
  if (rc == 0 && bank && !bank_has_tracks(bank)) {
    if (!instances_free(s, bank)) {
      rc = ZARN_EBUSY;
    } else {
      for (uint32_t i = 0; i < bank->active_count; ++i) {
        QueueInstance* q = bank->active[i];
        bank->active[i] = nullptr;
        q->active = 0;
        queue_release(q);
      }
      bank->active_count = 0;
      sound_sequence_bank_free(bank);
      // An index past the end marks the bank as gone. If removing the callbacks then answers busy,
      // the repeated call does not free whatever bank the sort moved into that place.
      t->bank = SEQUENCER_BANKS;
      banks_sort(s);
    }
  }
  if (rc == 0 && track_count(s) == 0) rc = sound_sequencer_hooks_remove(s);
  if (rc == 0) {
    // The caller may pass a pointer other than the one the track was opened with, so both are
    // cleared before the track is freed.
    if (t->owner_slot && *t->owner_slot == t) *t->owner_slot = nullptr;
    *slot = nullptr;
    *out_status = t->close_status;
    out_status->done = 1;
    track_free(t);
  }
  s->dispatch_mask = 0;
  int unlock = lock.release();
  if (unlock != 0) {
    if (rc == 0 && out_status->first_error == 0) out_status->first_error = unlock;
    if (rc == 0) return unlock;
  }
  return rc;
}

// Closes one track per call, so a target naming several needs repeated calls. The track found is
// kept in *slot because a busy close may already have unlinked it from its bank, where a new
// search would miss it.
int sound_sequencer_close_target(SoundSequencer* s, uint32_t target, SequenceTrack** slot,
                                 ChannelReleaseResult* release, SequenceStatus* out_status) {
  if (out_status) *out_status = SequenceStatus{};
  if (!s || !slot || !out_status) return ZARN_EINVAL;
  if (!*slot) {
    // Unlike sound_sequencer_find_track, this goes on to higher slot bits and further banks when a
    // slot is empty. Finding nothing counts as done.
    for (int32_t bit = 0; bit < (int32_t)SEQUENCE_SLOTS && !*slot; ++bit) {
      if (!(target & (1u << bit))) continue;
      for (SequenceBank& b : s->banks)
        if (loaded(&b) && sound_sequence_target_matches(target, b.targets) && b.slots[bit]) {
          *slot = b.slots[bit];
          break;
        }
    }
    if (!*slot) {
      out_status->done = 1;
      return 0;
    }
  }
  return sound_sequencer_close_track(s, slot, release, out_status);
}

int sound_sequencer_set_volume(SoundSequencer* s, uint32_t target, int32_t argument, int32_t* out_error) {
  if (out_error) *out_error = 0;
  if (!s || !out_error) return fail(out_error, ZARN_EINVAL);
  if (!on_owner(s)) return fail(out_error, ZARN_EPERM);
  int32_t percent = percent_of(argument);
  // Stored before the lock is tried, so tracks opened later start with this percent even if the
  // rest of the call does nothing.
  if (target == kAll) g_default_percent.store((int8_t)percent);
  Lock lock(s->engine);
  if (lock.error != 0) return fail(out_error, lock.error);
  if (s->dispatch_mask != 0 || !s->enabled) return 1;
  s->dispatch_mask = kAll;
  int err = 0;
  for (SequenceBank& b : s->banks) {
    if (err != 0 || !loaded(&b) || !sound_sequence_target_matches(target, b.targets)) continue;
    for (uint32_t bit = 0; bit < SEQUENCE_SLOTS && err == 0; ++bit) {
      SequenceTrack* t = (target & (1u << bit)) ? b.slots[bit] : nullptr;
      if (!t) continue;
      t->play.volume_percent = (uint8_t)percent;
      if (t->play.ramps[0].curve != -1) continue;  // the ramp applies the percent itself
      SoundStreamTrack* st = stream_of(s, t);
      if (!st) {
        err = ZARN_EINVAL;
        break;
      }
      // After a ramp the target is -1: the percent applies to where the ramp ended.
      int32_t base = t->play.volume >= 0 ? t->play.volume : t->play.ramps[0].end_value;
      int32_t code = 0;
      // Whole-number scaling that rounds down: a base of 127 at 50 percent gives 63.
      err = sound_stream_track_set_volume(st, s->engine, base * percent / 100, &code);
    }
  }
  s->dispatch_mask = 0;
  int unlock = lock.release();
  if (err == 0) err = unlock;
  return err != 0 ? fail(out_error, err) : 1;
}

int sound_sequencer_set_parameter(SoundSequencer* s, uint32_t target, int32_t value, int32_t* out_error) {
  if (out_error) *out_error = 0;
  if (!s || !out_error) return fail(out_error, ZARN_EINVAL);
  if (!on_owner(s)) return fail(out_error, ZARN_EPERM);
  // A value with bit 7 set is ignored but still answers success: 200 changes nothing, 100 is
  // stored.
  if (value & 0x80) return 1;
  Lock lock(s->engine);
  if (lock.error != 0) return fail(out_error, lock.error);
  if (!s->enabled || busy(s)) return 1;
  for (SequenceBank& b : s->banks) {
    if (!loaded(&b) || !sound_sequence_target_matches(target, b.targets)) continue;
    // The slot bits of the target play no part here: each track in a matching bank gets the value,
    // and its old one moves to previous_parameter.
    for (SequenceTrack* t : b.slots) {
      if (!t) continue;
      t->play.previous_parameter = t->play.parameter;
      t->play.parameter = (uint8_t)value;
    }
  }
  int unlock = lock.release();
  return unlock != 0 ? fail(out_error, unlock) : 1;
}

// Pauses or resumes the matching tracks as one claim that can span several calls. The claim
// remembers each track's earlier state for the undo, and its cursor remembers how far the walk
// came. The same requester has to repeat the same target and value after busy; others are refused
// meanwhile.
int sound_sequencer_pause_targets(SoundSequencer* s, const void* requester, uint32_t target, int32_t pause,
                                  SequenceResult* out) {
  if (out) *out = SequenceResult{};
  if (!s || !out) return ZARN_EINVAL;
  if (!on_owner(s)) return ZARN_EPERM;
  Lock lock(s->engine);
  if (lock.error != 0) return lock.error;
  uint8_t value = pause ? 1 : 0;
  if (s->claim_active) {
    if (s->claim_owner != requester || s->claim_target != target || s->claim_value != value || s->claim_undoing)
      return ZARN_EBUSY;
    if (s->dispatch_mask != 0) return s->claim_error != 0 ? s->claim_error : ZARN_EBUSY;
  } else {
    // A disabled or dispatching sequencer takes no claim and reports done, so the caller does not
    // wait for a pause that never began.
    if (!s->enabled || s->dispatch_mask != 0) {
      out->done = 1;
      return lock.release();
    }
    claim_clear(s);
    s->claim_active = 1;
    s->claim_owner = requester;
    s->claim_target = target;
    s->claim_value = value;
    for (SequenceBank& b : s->banks) {
      if (!loaded(&b) || !sound_sequence_target_matches(target, b.targets)) continue;
      for (uint32_t bit = 0; bit < SEQUENCE_SLOTS && s->claim_count < SEQUENCER_CLAIMS; ++bit) {
        SequenceTrack* t = (target & (1u << bit)) ? b.slots[bit] : nullptr;
        if (!t) continue;
        SequencePauseClaim& c = s->claims[s->claim_count++];
        c.track = t;
        // Pitch, saved pitch and paused flag are read before any stream is touched, so the undo
        // has values from before the pause.
        c.pitch = t->stream.params.pitch;
        c.value = (int16_t)t->stream.saved_pitch;
        c.paused = t->play.paused;
        c.visited = 0;
        ++t->claim_count;
      }
    }
    if (target == kAll) {
      s->claim_saved_paused = s->paused;
      s->paused = value;
    }
  }
  s->dispatch_mask = kAll;
  int rc = 0;
  while (s->claim_cursor < s->claim_count) {
    SequencePauseClaim& c = s->claims[s->claim_cursor];
    // Marked before the stream call, so the undo also restores a track whose change was only half
    // made.
    c.visited = 1;
    SoundStreamTrack* st = stream_of(s, c.track);
    int32_t done = 0;
    int err = st ? sound_stream_track_set_paused(st, s->engine, value, &done) : ZARN_EINVAL;
    // The cursor stays on this track. With three tracks and the second one busy, the next call
    // starts again at the second.
    if (err == ZARN_EBUSY || (err == 0 && !done)) {
      rc = ZARN_EBUSY;
      break;
    }
    if (err != 0) {
      if (s->claim_error == 0) s->claim_error = err;
      break;
    }
    c.track->play.paused = value;
    ++s->claim_cursor;
  }
  s->dispatch_mask = 0;
  // The walk's own error goes to out->error, while the return value carries only busy or the
  // unlock's error, so a caller has to look at both.
  if (rc == 0) {
    out->done = 1;
    out->error = s->claim_error;
    claim_clear(s);
  }
  int unlock = lock.release();
  return rc != 0 ? rc : unlock;
}

// Restores the tracks a pause reached, in reverse order. It too may answer busy and be repeated;
// visited is cleared for each restored track, so a repeat takes only those left.
int sound_sequencer_pause_targets_undo(SoundSequencer* s, const void* requester, SequenceResult* out) {
  if (out) *out = SequenceResult{};
  if (!s || !out) return ZARN_EINVAL;
  if (!on_owner(s)) return ZARN_EPERM;
  Lock lock(s->engine);
  if (lock.error != 0) return lock.error;
  if (!s->claim_active || s->claim_owner != requester) {
    out->done = 1;
    return lock.release();
  }
  if (s->dispatch_mask != 0) return ZARN_EBUSY;
  if (!s->claim_undoing) {
    s->claim_undoing = 1;
    out->second_error = s->claim_error;  // the pause's own error, kept aside
    s->claim_cursor = s->claim_count;
  }
  int32_t kept = s->claim_error;
  s->dispatch_mask = kAll;
  int rc = 0;
  int32_t first = 0;
  for (uint32_t i = s->claim_count; i-- > 0;) {
    SequencePauseClaim& c = s->claims[i];
    if (!c.visited) continue;
    SoundStreamTrack* st = stream_of(s, c.track);
    int32_t done = 0;
    // A stream that is gone has nothing to restore and is not an error; only the track's own flag
    // is put back.
    int err = st ? sound_stream_track_set_paused(st, s->engine, c.paused, &done) : 0;
    if (st && (err == ZARN_EBUSY || (err == 0 && !done))) {
      rc = ZARN_EBUSY;
      break;
    }
    if (err != 0 && first == 0) first = err;
    if (st) {
      // Written after the stream call, so the earlier pitches stand whatever that call left in
      // them.
      st->params.pitch = (uint16_t)c.pitch;
      st->saved_pitch = (uint16_t)c.value;
    }
    c.track->play.paused = c.paused;
    c.visited = 0;
  }
  s->dispatch_mask = 0;
  if (rc != 0) {
    // The first restore error is kept in the claim, as the local value would be lost before the
    // repeated call.
    if (first != 0 && s->claim_error == 0) s->claim_error = first;
    return rc;
  }
  if (s->claim_target == kAll) s->paused = s->claim_saved_paused;
  out->done = 1;
  out->error = first != 0 ? first : kept;
  claim_clear(s);
  return lock.release();
}

// Starts a volume ramp to 0 on the channel of the target's lowest slot and does not wait for it;
// done means the ramp was accepted. A target without a channel has nothing to fade and is done
// too.
int sound_sequencer_fade_out(SoundSequencer* s, uint32_t target, float seconds, SequenceResult* out) {
  if (out) *out = SequenceResult{};
  if (!s || !out) return ZARN_EINVAL;
  Lock lock(s->engine);
  if (lock.error != 0) return lock.error;
  SequenceTrack* t = sound_sequencer_find_track(s, target);
  SoundStreamTrack* st = nullptr;
  int err = t ? stream_check(s, t, &st) : 0;
  if (err != 0) return err;
  ChannelGroup* group = nullptr;
  uint32_t channel = 0;
  if (!channel_of(st, &group, &channel)) {
    out->done = 1;
    return lock.release();
  }
  // Fractions of a millisecond are dropped and the result is held between 0 and INT32_MAX: 1.5
  // seconds give 1500, and a negative time gives 0.
  int64_t ms = x87_trunc64_f32(x87_expr_mul(seconds, 1000.0f));
  if (ms < 0) ms = 0;
  if (ms > INT32_MAX) ms = INT32_MAX;
  SoundResult r = sound_channel_ramp_volume(group, channel, (int32_t)ms, 0);
  out->error = r.error;
  out->done = r.error == 0 ? 1 : 0;
  int unlock = lock.release();
  return r.error != 0 ? r.error : unlock;
}

// Success with 0 ms covers a track without a channel, a channel without an item and an item in a
// state other than 2. A disabled or busy sequencer answers ZARN_ENODATA instead.
int sound_sequencer_music_position(SoundSequencer* s, uint32_t* out_ms) {
  if (out_ms) *out_ms = 0;
  if (!s || !out_ms) return ZARN_EINVAL;
  if (!s->enabled || busy(s)) return ZARN_ENODATA;
  Lock lock(s->engine);
  if (lock.error != 0) return lock.error;
  SequenceTrack* t = music_track(s);
  SoundStreamTrack* st = nullptr;
  int err = t ? stream_check(s, t, &st) : 0;
  if (err != 0) return err;
  ChannelGroup* group = nullptr;
  uint32_t channel = 0;
  if (channel_of(st, &group, &channel)) {
    ChannelStreamResult q = sound_channel_query_stream(group, channel);
    if (q.error != 0) return q.error;
    if (q.stream.first_id >= 0) {
      ChannelPositionResult p = sound_channel_query_position(group, q.stream.first_id);
      if (p.error != 0) return p.error;
      if (p.item.state == 2) *out_ms = p.item.position_ms;
    }
  }
  return lock.release();
}

int sound_sequencer_current_segment(SoundSequencer* s, int32_t* out_segment) {
  if (out_segment) *out_segment = -1;
  if (!s || !out_segment) return ZARN_EINVAL;
  if (!s->enabled || busy(s)) return ZARN_ENODATA;
  Lock lock(s->engine);
  if (lock.error != 0) return lock.error;
  SequenceTrack* t = sound_sequencer_find_track(s, SEQUENCER_MUSIC_TARGET);
  if (!t) return lock.release();
  SoundStreamTrack* st = stream_of(s, t);
  if (!st) return ZARN_EFAULT;
  // The first item must hold a handle for the segment to count as current. Otherwise, unless the
  // stream has ended, the answer stays -1.
  bool current = st->items && st->capacity > 0 && st->items[0].handle >= 0;
  if (st->ended || current) *out_segment = t->play.segment;
  return lock.release();
}

// *current is the caller's memory of the last value set. An equal value returns before taking the
// lock, and with no channel playing *current is left alone, so the same value is tried again next
// time.
int sound_sequencer_set_music_filter(SoundSequencer* s, int32_t value, int32_t* current, int32_t* out_error) {
  if (out_error) *out_error = 0;
  if (!s || !out_error) return fail(out_error, ZARN_EINVAL);
  int32_t v = value < 0 ? 0 : value > 65535 ? 65535 : value;
  if (current && *current == v) return 1;
  return on_music_channel(s, out_error, [&](bool found, ChannelGroup* group, uint32_t channel) {
    if (!found) return 0;
    SoundResult r = sound_channel_set_filter(group, channel, (uint16_t)v);
    if (r.error != 0) return (int)r.error;
    if (current) *current = v;
    return 0;
  });
}

int sound_sequencer_set_music_volume(SoundSequencer* s, float volume, int32_t* out_error) {
  if (out_error) *out_error = 0;
  if (!s || !out_error) return fail(out_error, ZARN_EINVAL);
  int32_t v = 127;
  // NaN is tested apart because it fails both comparisons and would pass through the clamp; it
  // gives 127. Other values are clamped to 0 through 127 and cut, so 63.9 gives 63.
  if (!x87_is_nan32(volume)) {
    float clamped = volume < 0.0f ? 0.0f : volume > 127.0f ? 127.0f : volume;
    v = (int32_t)x87_trunc64_f32(clamped);
  }
  return on_music_channel(s, out_error, [&](bool found, ChannelGroup* group, uint32_t channel) {
    return found ? (int)sound_channel_set_volume(group, channel, (int8_t)v).error : 0;
  });
}

int sound_sequencer_pause_music(SoundSequencer* s, int32_t pause, int32_t* out_done, int32_t* out_error) {
  if (out_error) *out_error = 0;
  if (out_done) *out_done = 0;
  if (!s || !out_done || !out_error) return fail(out_error, ZARN_EINVAL);
  return on_music_channel(s, out_error, [&](bool found, ChannelGroup* group, uint32_t channel) {
    if (!found) {
      *out_done = 1;
      return 0;
    }
    // A channel is halted with pitch 0 and resumed at unity, whatever pitch it had before. A busy
    // channel leads to a return of 1 with *out_done still 0, which asks for another call.
    return (int)channel_answer(sound_channel_set_pitch(group, channel, pause ? 0u : (uint32_t)SEQUENCER_PITCH_UNITY),
                               out_done);
  });
}

int sound_sequencer_map_set(SoundSequencer* s, uint32_t target, int32_t key, int32_t value, int32_t* out_result,
                            int32_t* out_done, int32_t* out_error) {
  if (out_error) *out_error = 0;
  if (out_result) *out_result = 0;
  if (out_done) *out_done = 0;
  if (!s || !out_result || !out_done || !out_error) return fail(out_error, ZARN_EINVAL);
  if (!on_owner(s)) return fail(out_error, ZARN_EPERM);
  Lock lock(s->engine);
  if (lock.error != 0) return fail(out_error, lock.error);
  if (!s->enabled || busy(s)) return 1;
  SequenceTrack* t = sound_sequencer_find_track(s, target);
  // Entries are keyed by the stream index, so a track without a stream is skipped and the call
  // succeeds with *out_done at 0.
  if (t && t->stream_index >= 0) {
    *out_result = s->instrument_map ? sound_stream_registry_set(s->instrument_map, t->stream_index, key, value)
                                    : (int32_t)SEQUENCER_FULL;
    *out_done = 1;
  }
  int unlock = lock.release();
  return unlock != 0 ? fail(out_error, unlock) : 1;
}

// Refuses while a claim, a track, a running instance or a referenced queue remains, and checks all
// of this before freeing anything, so a refusal leaves the sequencer whole.
int sound_sequencer_destroy(SoundSequencer** slot, SequenceStatus* out) {
  if (out) *out = SequenceStatus{};
  if (!slot || !out) return fail(out ? &out->first_error : nullptr, ZARN_EINVAL);
  SoundSequencer* s = *slot;
  if (!s) {
    out->done = 1;
    return 1;
  }
  if (s->claim_active) return fail(&out->first_error, ZARN_EBUSY);
  for (SequenceBank& b : s->banks) {
    if (b.active_count > 0 || bank_has_tracks(&b)) return fail(&out->first_error, ZARN_EBUSY);
    for (uint64_t q = 0; loaded(&b) && q < b.queue_count; ++q)
      if (b.queue_runtimes[q].refcount > 0) return fail(&out->first_error, ZARN_EBUSY);
  }
  // Callbacks still in place carry this sequencer as their data, so they must be removed before it
  // is freed.
  if (s->tick_registered || s->notify_registered) {
    if (!on_owner(s)) return fail(&out->first_error, ZARN_EPERM);
    Lock lock(s->engine);
    if (lock.error != 0) return fail(&out->first_error, lock.error);
    if (busy(s)) return fail(&out->first_error, ZARN_EBUSY);
    int err = sound_sequencer_hooks_remove(s);
    if (err != 0) return fail(&out->first_error, err);
  }
  for (SequenceBank& b : s->banks) sound_sequence_bank_free(&b);
  // Lets another sequencer bind to the same streams.
  if (s->streams && s->streams->owner == s) s->streams->owner = nullptr;
  free(s);
  *slot = nullptr;
  out->done = 1;
  return 1;
}

// Each callback has its own flag, so a call after a partial failure adds only what is lacking.
int sound_sequencer_hooks_register(SoundSequencer* s) {
  if (!s || !s->mix || !s->tick_thread) return ZARN_EINVAL;
  if (!s->tick_registered) {
    MixThreadCallback entry = {sound_sequencer_mix_tick, s};
    int added = 0;
    int err = mix_thread_add_tick_callback(s->mix, &entry, &added);
    if (err != 0) return err;
    if (!added) return ZARN_ENOTSUP;
    s->tick_registered = 1;
  }
  if (!s->notify_registered) {
    if (!host_context_notify_register(context_of(s), sound_sequencer_host_tick, s, SEQUENCER_NOTIFY_PERIOD,
                                      SEQUENCER_NOTIFY_DELAY))
      return ZARN_ENOSPC;
    s->notify_registered = 1;
  }
  return 0;
}

// If the mix callback is still busy, the call returns before the host one is removed, and a later
// call resumes here. The same function and data pair used to register identifies the entry.
int sound_sequencer_hooks_remove(SoundSequencer* s) {
  if (!s) return ZARN_EINVAL;
  if (s->tick_registered) {
    MixThreadCallback entry = {sound_sequencer_mix_tick, s};
    int done = 0;
    int err = mix_thread_remove_tick_callback(s->mix, &entry, &done);
    if (err != 0) return err;
    if (!done) return ZARN_EBUSY;
    s->tick_registered = 0;
  }
  if (s->notify_registered) {
    host_context_notify_unregister(context_of(s), sound_sequencer_host_tick, s);
    s->notify_registered = 0;
  }
  return 0;
}

void sound_sequencer_mix_tick(void* data) {
  SoundSequencer* s = (SoundSequencer*)data;
  int err = sound_sequencer_refresh(s, SEQUENCE_KIND_MIX);
  // A callback has no caller to return an error to, so it is latched in the mix control.
  if (err != 0 && s && s->mix) mix_thread_latch(s->mix, err);
}

uint32_t sound_sequencer_host_tick(void* data, uint32_t argument, uint32_t) {
  SoundSequencer* s = (SoundSequencer*)data;
  // The low byte is replaced by the host kind and the upper bits pass through: 0x1234FF becomes
  // 0x123420.
  int err = sound_sequencer_refresh(s, (argument & ~0xFFu) | SEQUENCE_KIND_HOST);
  HostContext* c = context_of(s);
  if (err != 0 && c) {
    int32_t expected = 0;
    // Stores the error only while the field is still 0, so an earlier error from any thread is
    // kept.
    c->first_error.compare_exchange_strong(expected, err);
  }
  return 0;
}
