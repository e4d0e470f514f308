/*
 * Runs the track slots of a SoundStreamSet and the registry that turns command ids into
 * instruments. Opening a track links it into the first empty slot, either around a channel of a
 * channel group or as a manual track that plays bank instruments. The queue, play, stop and setter
 * calls then branch on that kind, and most mark the track with `refresh` because its cached volume
 * and times may be stale. A refresh reads the engine back into those fields, and the volume setter
 * does one first when the mark is set. Unlinking empties the slot and releases the track's shared
 * memory, so it comes last.
 */
#include "audio/engine/core/sound_stream.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "audio/engine/voice/sound_voice.h"
#include "files/shared_buffer.h"
#include "host/common/log.h"
#include "host/float/x87.h"
#include "host/float/x87_expr.h"

namespace {

// The four failure lines repeat with every refresh of a failing track.
enum : uint32_t { LOG_REFRESH, LOG_QUERY, LOG_ITEM, LOG_PRIORITY, LOG_KINDS };

// One cap per kind, so a noisy kind can't use up the lines of the others.
LogCap g_caps[LOG_KINDS];
std::atomic<uint64_t> g_dropped[LOG_KINDS];
// Indexed by the LOG_ values, so the order must match the enum above.
const char* const g_kind_names[LOG_KINDS] = {"sound stream refresh", "sound stream query", "sound track query",
                                             "sound stream priority"};

// True while the kind may still print. Each refusal is counted for sound_stream_log_report;
// relaxed order is enough because the counters guard no other data.
bool log_take(uint32_t kind) {
  if (log_cap_take(&g_caps[kind], SOUND_STREAM_LOG_CAP)) return true;
  g_dropped[kind].fetch_add(1, std::memory_order_relaxed);
  return false;
}

// Holds the engine lock for a scope. A null engine gives error 22, and the destructor unlocks only
// after a successful lock, so callers must test `error` before they touch engine state.
struct EngineHold {
  SoundEngine* engine;
  int error;
  explicit EngineHold(SoundEngine* e) : engine(e), error(e ? sound_engine_lock(e) : 22) {}
  ~EngineHold() {
    if (engine && error == 0) sound_engine_unlock(engine);
  }
};

// Error in the high half, value in the low half. The casts through uint32_t stop a negative value
// from sign-extending into the error: pack(0, -7) is 0x00000000FFFFFFF9.
uint64_t pack(int32_t error, int32_t value) { return ((uint64_t)(uint32_t)error << 32) | (uint32_t)value; }

bool name_char(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Null for a bad index as well as for an empty slot, so callers need one test for both.
SoundStreamTrack* slot_track(SoundStreamSet* set, int32_t slot) {
  if (!set || slot < 0 || (uint32_t)slot >= SOUND_STREAM_SLOTS) return nullptr;
  return set->slots[slot];
}

// Hands the data to the registry's callback, if there is one, and frees the entry. Slot goes back
// to -1 after the memset because 0 is a real slot index.
void release_entry(SoundStreamRegistry* registry, SoundStreamEntry* entry) {
  if (entry->data && registry->release) registry->release(entry->data);
  memset(entry, 0, sizeof *entry);
  entry->slot = -1;
}

SoundStreamEntry* registry_find(SoundStreamRegistry* registry, int32_t slot, int32_t id) {
  for (SoundStreamEntry& e : registry->entries)
    if (e.used && e.slot == slot && e.id == id) return &e;
  return nullptr;
}

// Rebuilds the cached state of a channel track from its channel and its queued items. An error
// returns early with `ended` at 1 and `refresh` untouched, so a marked track stays marked and is
// queried again. Without a group or channel the times become 0 and the call succeeds.
int channel_query(SoundStreamTrack* t) {
  t->ended = 1;
  int32_t current = t->current_id;
  int64_t total = 0;
  if (t->group && t->low >= 0) {
    ChannelStreamResult stream = sound_channel_query_stream(t->group, (uint32_t)t->low);
    if (stream.error != 0) {
      if (log_take(LOG_QUERY)) zarn_log("sound stream query: low=%d error=%d\n", t->low, stream.error);
      return stream.error;
    }
    current = stream.stream.first_id;
    t->queued_ms = 0;
    if ((uint64_t)stream.stream.active >= t->tracks) t->ended = 0;
    // Bounded by both counts, since `capacity` may exceed `tracks` and only the first `tracks`
    // items take part.
    for (uint64_t i = 0; i < t->capacity && i < t->tracks; ++i) {
      SoundStreamItem* item = &t->items[i];
      if (item->handle < 0) continue;
      ChannelPositionResult pos = sound_channel_query_position(t->group, item->handle);
      if (pos.error != 0) {
        if (log_take(LOG_ITEM))
          zarn_log("sound track query: low=%d index=%d handle=%d error=%d\n", t->low, (int)i, item->handle, pos.error);
        return pos.error;
      }
      switch (pos.item.state) {
        // State 1 counts the item's whole value as its time and keeps the track from ending.
        case 1:
          item->time_ms = item->value;
          total += item->value;
          t->queued_ms += item->value;
          t->ended = 0;
          break;
        // Dropping the handle makes later refreshes skip this item.
        case 3:
          item->handle = -1;
          break;
        default:
          // With position and remaining both 0 there is no progress to read, so the full value
          // stands in. Otherwise the position counts: value 5000, position 1200 and remaining 3800
          // add 1200, and 3800 < 5000 keeps the track from ending.
          item->time_ms = (pos.item.position_ms == 0 && pos.item.remaining_ms == 0) ? item->value
                                                                                      : (int32_t)pos.item.position_ms;
          total += item->time_ms;
          t->queued_ms += item->time_ms;
          if (item->value > 0 && pos.item.remaining_ms < (uint32_t)item->value) t->ended = 0;
          break;
      }
    }
    uint64_t volume = sound_channel_get_volume(t->group, (uint32_t)t->low);
    int32_t verr = (int32_t)(volume >> 32);
    if (verr != 0) {
      if (log_take(LOG_PRIORITY)) zarn_log("sound stream priority: low=%d error=%d\n", t->low, verr);
      return verr;
    }
    t->volume = (int32_t)(uint32_t)volume;
  }
  t->current_id = current;
  t->total = total;
  t->elapsed_ms = t->items && t->capacity > 0 && t->items[0].handle >= 0 ? t->items[0].time_ms : 0;
  t->remaining_ms = (int32_t)(total - t->elapsed_ms);
  // Reached only on success, so a failed query leaves the mark set.
  t->refresh = 0;
  return 0;
}

// Rebuilds the cached state of a manual track from the bank entry's length and the time its voice
// has left. Its two engine queries each take and drop the lock themselves, so this must not hold
// it around them.
int manual_query(SoundStreamTrack* t, SoundEngine* engine) {
  SoundStreamSet* set = t->owner;
  if (t->low >= 0 && t->second >= 0 && set && t->handle >= 0) {
    SoundBankEntryInfo info;
    int err = sound_bank_entry_query(&info, &set->bank, set->bank.bank_slot, (uint32_t)t->low);
    if (err != 0) return err;
    uint64_t left = sound_engine_voice_remaining(engine, t->handle);
    int32_t lerr = (int32_t)(left >> 32);
    int32_t hundredths = (int32_t)(uint32_t)left;
    if (lerr == 0 && hundredths >= 0 && info.rate > 0 && info.length >= 0) {
      // Hundredths to milliseconds. An entry of 88200 samples at 44100 Hz lasts 2000 ms; with 50
      // hundredths left, remaining is 500 and elapsed 1500.
      t->remaining_ms = hundredths * 10;
      float whole = x87_expr_int_scale(info.length, 1000.0f, info.rate);
      t->elapsed_ms = (int32_t)x87_f32_to_int(whole) - t->remaining_ms;
    } else {
      // Taken when the voice query fails, when no instance exists (-7) or when the entry has no
      // usable length or rate. Both copies of the handle go, because sound_stream_track_stop reads
      // the one in item 0.
      t->handle = -1;
      if (t->items && t->capacity > 0) t->items[0].handle = -1;
    }
  }
  if (t->handle >= 0) {
    uint64_t volume = sound_engine_voice_volume(engine, t->handle);
    if ((volume >> 32) == 0) t->volume = (int32_t)(uint32_t)volume;
  }
  // A manual track has ended exactly when it has no handle.
  t->ended = t->handle < 0;
  t->refresh = 0;
  return 0;
}

int track_refresh(SoundStreamTrack* t, SoundEngine* engine) {
  return t->manual ? manual_query(t, engine) : channel_query(t);
}

}  // namespace

// Reads the counts without clearing them, so a second report repeats them.
void sound_stream_log_report(void) {
  for (uint32_t k = 0; k < LOG_KINDS; ++k) {
    uint64_t n = g_dropped[k].load(std::memory_order_relaxed);
    if (n) zarn_log("%s: %llu more lines dropped\n", g_kind_names[k], (unsigned long long)n);
  }
}

void sound_stream_log_reset(void) {
  for (uint32_t k = 0; k < LOG_KINDS; ++k) {
    g_caps[k].used.store(0);
    g_dropped[k].store(0);
  }
}

// For example, 90 ticks at a rate of 60 give 1.5, then 1500.
int32_t sound_stream_ticks_to_ms(int64_t clock, int64_t tick_rate) {
  if (tick_rate <= 0) return 0;
  double ms = x87_mul(x87_div((double)clock, (double)tick_rate), 1000.0);
  return (int32_t)x87_to_int(ms);
}

// Builds an 11-character name: one digit chosen from the flags, then up to ten leading letters or
// digits of the file name, padded with spaces. Flags 1 << 29 with "bgm/town_01.ogg" give "2town"
// and six spaces, because the underscore ends the run.
int sound_stream_name(int32_t flags, const char* path, char out[SOUND_STREAM_NAME_BYTES]) {
  if (!path || !out) return 22;
  const char* file = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == ':' || *p == '\\') file = p + 1;
  // Measured after the directories are cut off; 30 characters pass and 31 fail.
  if (strlen(file) > SOUND_STREAM_FILE_NAME_MAX) return 38;
  uint32_t u = (uint32_t)flags;
  // Bit 28 wins over 29, 29 over 30 and 30 over the sign bit; '5' means none of them is set.
  out[0] = (u & (1u << 28)) ? '1' : (u & (1u << 29)) ? '2' : (u & (1u << 30)) ? '3' : flags < 0 ? '4' : '5';
  bool run = true;
  for (uint32_t i = 0; i < 10; ++i) {
    // Once the run has ended `file` is no longer read, which keeps the loop from going past the
    // end of a short name.
    char c = run ? file[i] : 0;
    if (!c || !name_char(c)) run = false;
    out[1 + i] = run ? c : ' ';
  }
  out[11] = 0;
  return 0;
}

// Skips the split area at the front of a buffer: 16 bytes per track plus a 288-byte header. Four
// tracks need 352 bytes, so a buffer of 1000 leaves 648. An exact fit passes with a rest of 0.
int sound_stream_buffer_tracks(void* buffer, uint64_t size, uint64_t tracks, void** out_start, uint64_t* out_rest) {
  if (!buffer || !out_start || !out_rest) return 22;
  // Tested by division first, since `need` could otherwise wrap to a small number and pass the
  // size check.
  if (tracks > (UINT64_MAX - SOUND_STREAM_SPLIT_HEADER) / 16) return 132;
  uint64_t need = 16 * tracks + SOUND_STREAM_SPLIT_HEADER;
  if (size < need) return 28;
  *out_start = (uint8_t*)buffer + need;
  *out_rest = size - need;
  return 0;
}

// Links a track into the first empty slot and resets it. The caller sets `items` and `capacity`
// beforehand, and the track must not be linked already, because the reset forgets its `memory`
// without releasing it. A full set returns 0 with -13 in `out_slot`, so callers must check both
// results.
int sound_stream_track_alloc(SoundStreamSet* set, SoundStreamTrack* track, const char* name,
                             const SoundPlayParams* params, uint64_t tracks, int32_t* out_slot) {
  if (!set || !track || !name || !out_slot) return 22;
  // Staying below 256 also lets the count fit the 8-bit `track_count` that the open calls store.
  if (tracks >= SOUND_STREAM_TRACKS_MAX || track->capacity < tracks || (tracks > 0 && !track->items)) return 22;
  int32_t slot = -1;
  for (uint32_t i = 0; i < SOUND_STREAM_SLOTS; ++i)
    if (!set->slots[i]) {
      slot = (int32_t)i;
      break;
    }
  if (slot < 0) {
    *out_slot = SOUND_STREAM_NO_SLOT;
    return 0;
  }
  // Saved across the memset, which clears the whole track.
  SoundStreamItem* items = track->items;
  uint64_t capacity = track->capacity;
  memset(track, 0, sizeof *track);
  track->items = items;
  track->capacity = capacity;
  track->tracks = tracks;
  track->owner = set;
  track->slot = slot;
  set->slots[slot] = track;
  // These fields use -1 for none, as 0 is a valid channel, note, volume or handle.
  track->low = -1;
  track->second = -1;
  track->volume_lock = -1;
  track->handle = -1;
  track->release_channel = -1;
  track->refresh = 1;
  // Clears the whole capacity, not just `tracks`, because queueing shifts items across all of it.
  for (uint64_t i = 0; i < capacity; ++i) items[i] = SoundStreamItem{0, -1, 0};
  if (params)
    track->params = *params;
  else
    sound_play_params_init(&track->params);
  strncpy(track->name, name, SOUND_STREAM_NAME_BYTES - 1);
  track->name[SOUND_STREAM_NAME_BYTES - 1] = 0;
  *out_slot = slot;
  return 0;
}

// Opens a channel track inside one caller-supplied buffer: the items lie at the front and the
// channel group gets the memory after `head`. The buffer must therefore outlive the track.
int sound_stream_track_open_channel(SoundStreamSet* set, SoundStreamTrack* track, ChannelGroup* group,
                                    const char* name, const SoundPlayParams* params, uint64_t tracks,
                                    uint32_t channel_value, void* buffer, uint64_t size, int32_t* out_slot) {
  if (!set || !track || !group || !name || !buffer || !out_slot || channel_value == 0) return 22;
  if (tracks > UINT32_MAX) return 22;
  // Rounding down can cut up to 15 bytes off the item array, which the 128-byte header makes up
  // for. Three 12-byte items take 36 bytes, rounded to 32, so the group's memory starts at 160.
  uint64_t head = ((tracks * sizeof(SoundStreamItem)) & ~(uint64_t)15) + SOUND_STREAM_BUFFER_HEADER;
  if (size < head) return 28;
  track->items = (SoundStreamItem*)buffer;
  track->capacity = tracks;
  int32_t slot = -1;
  int err = sound_stream_track_alloc(set, track, name, params, tracks, &slot);
  if (err != 0) return err;
  if (slot < 0) {
    *out_slot = slot;
    return 0;
  }
  // Passes the track's own params, which the alloc has filled with defaults if the caller gave
  // none.
  ChannelOpenResult open = channel_group_open_memory(group, &track->params, (uint32_t)tracks, channel_value,
                                                     (uint8_t*)buffer + head, size - head);
  track->group = group;
  track->low = open.channel;
  // Marks a channel that must be given back. Until sound_stream_track_release clears it,
  // sound_stream_set_check_idle reports the set as busy.
  if (open.done && open.channel >= 0) track->release_channel = open.channel;
  if (open.channel >= 0) {
    track->track_count = (uint8_t)tracks;
    track->send = 0;
    track->gain = 127;
    *out_slot = slot;
  } else {
    *out_slot = open.channel < 0 ? open.channel : SOUND_STREAM_NO_CHANNEL;
  }
  return open.error;
}

// Links a track that has no channel. `low` stays -1 until sound_stream_track_play_instrument
// stores an instrument there.
int sound_stream_track_open_manual(SoundStreamSet* set, SoundStreamTrack* track, const char* name,
                                   const SoundPlayParams* params, uint64_t tracks, int32_t* out_slot) {
  int err = sound_stream_track_alloc(set, track, name, params, tracks, out_slot);
  if (err != 0 || *out_slot < 0) return err;
  if (track->owner != set || track->reserved || track->low != -1) return 16;
  track->manual = 1;
  track->track_count = (uint8_t)tracks;
  track->send = 0;
  track->gain = 127;
  return 0;
}

// Slots start at -1 because a zeroed one would name slot 0. The release callback stays null until
// it is set separately.
void sound_stream_registry_init(SoundStreamRegistry* registry) {
  if (!registry) return;
  memset(registry, 0, sizeof *registry);
  for (SoundStreamEntry& e : registry->entries) e.slot = -1;
}

// After this call, entry data must come from malloc, since the registry hands it to free.
void sound_stream_registry_set_release(SoundStreamRegistry* registry) {
  if (registry) registry->release = free;
}

// Updates the matching entry or else takes an unused one. A negative `id` matches the first used
// entry of the slot, whatever its id; a negative `slot` goes straight to an unused entry. An
// updated entry keeps its `data` and `start_ms`.
int32_t sound_stream_registry_set(SoundStreamRegistry* registry, int32_t slot, int32_t id, int32_t value) {
  if (!registry) return SOUND_STREAM_NO_SLOT;
  SoundStreamEntry* found = nullptr;
  for (SoundStreamEntry& e : registry->entries) {
    bool match = slot < 0 ? !e.used : (e.used && e.slot == slot && (id < 0 || e.id == id));
    if (match) {
      found = &e;
      break;
    }
  }
  if (!found)
    for (SoundStreamEntry& e : registry->entries)
      if (!e.used) {
        found = &e;
        break;
      }
  if (!found) return SOUND_STREAM_NO_SLOT;
  found->slot = slot;
  found->id = id;
  found->value = value;
  found->used = 1;
  return value;
}

// Empties each slot that points at the track. The owner test makes a repeated call harmless: the
// first one clears `owner`, so the shared memory isn't released twice.
void sound_stream_track_unlink(SoundStreamSet* set, SoundStreamTrack* track) {
  if (!set || !track) return;
  for (SoundStreamTrack*& s : set->slots)
    if (s == track) s = nullptr;
  if (track->owner == set) {
    track->owner = nullptr;
    track->slot = -1;
    shared_buffer_release(&track->memory);
    track->memory_base = 0;
    track->memory_count = 0;
  }
}

// Tears the set down if nothing is in use, despite the name. All checks run before the first
// change, so a result of 16 leaves the set and registry as they were.
int sound_stream_set_check_idle(SoundStreamSet* set, SoundStreamRegistry* registry) {
  if (!set || !registry) return 22;
  for (SoundStreamTrack* t : set->slots)
    if (t && t->release_channel >= 0) return 16;
  for (const SoundStreamEntry& e : registry->entries)
    if (e.data) return 16;
  for (SoundStreamTrack* t : set->slots)
    if (t) sound_stream_track_unlink(set, t);
  // No entry has data at this point, so this only resets the entries and never runs the callback.
  for (SoundStreamEntry& e : registry->entries) release_entry(registry, &e);
  return 0;
}

// For manual tracks only. It frees the slot's registry entries and unlinks the track but doesn't
// stop a sound that is playing; sound_stream_track_stop does that.
int sound_stream_track_close(SoundStreamSet* set, SoundStreamRegistry* registry, int32_t slot) {
  SoundStreamTrack* t = slot_track(set, slot);
  if (!t || !registry || !t->manual) return 22;
  for (SoundStreamEntry& e : registry->entries)
    if (e.used && e.slot == slot) release_entry(registry, &e);
  sound_stream_track_unlink(set, t);
  return 0;
}

// The counterpart of sound_stream_track_close for channel tracks. While the channel can't be given
// back, the track stays linked with `out_done` at 0, so the caller can simply call again.
int sound_stream_track_release(SoundStreamSet* set, int32_t slot, ChannelReleaseResult* record, int32_t* out_done) {
  SoundStreamTrack* t = slot_track(set, slot);
  if (!t || !record || !out_done || t->manual) return 22;
  *out_done = 0;
  if (t->release_channel >= 0) {
    int err = sound_channel_release(t->group, (uint32_t)t->release_channel, record, 0);
    // The record decides, not the error: a channel reported as released or absent counts as gone.
    // If the call gave no error but the channel remains, 16 keeps the result from looking like
    // success.
    if (!record->released && !record->absent) return err != 0 ? err : 16;
    t->release_channel = -1;
  }
  sound_stream_track_unlink(set, t);
  *out_done = 1;
  return 0;
}

// Plays a registered instrument on a manual track. The high 16 bits of `packed_id` are the
// registry id and the low 16 bits a note counted from 1; a positive offset is added and a negative
// one ignored. 0x0003003D with offset 2 looks up id 3 and plays note 62.
int sound_stream_track_play_instrument(SoundStreamTrack* t, SoundStreamRegistry* registry,
                                       const SoundStreamBank* host, int64_t clock, int64_t tick_rate,
                                       uint32_t packed_id, int32_t offset, int32_t value, int32_t* out_handle) {
  if (!t || !registry || !host || !out_handle || !t->manual || tick_rate <= 0) return 22;
  // The host must be the owner's own bank, because manual_query later looks the instrument up
  // there.
  if (!t->items || t->capacity == 0 || t->slot < 0 || !t->owner || t->owner->slots[t->slot] != t ||
      host != &t->owner->bank)
    return 22;
  *out_handle = -1;
  SoundStreamEntry* entry = registry_find(registry, t->slot, (int32_t)(packed_id >> 16));
  // An unknown id isn't an error: the call returns 0 and the handle stays -1.
  if (!entry || entry->value < 0) return 0;
  int32_t instrument = entry->value;
  int32_t note = (offset > 0 ? offset : 0) + (int32_t)(packed_id & 0xFFFF) - 1;
  t->second = note;
  EngineHold hold(host->engine);
  int32_t handle = SOUND_CODE_NONE;
  bool played = false;
  int32_t blob = -1;
  if (hold.error == 0 && host->slot_blob && host->bank_slot >= 0 && (uint64_t)host->bank_slot < host->slot_count &&
      host->slot_blob(host->slots, (uint64_t)host->bank_slot, &blob)) {
    if (note >= 0 && instrument <= 0x7FFF && (uint32_t)instrument < host->instrument_count) {
      // Played from a copy, so the note doesn't stick in the track's params.
      SoundPlayParams params = t->params;
      params.note = (int16_t)note;
      SoundResult result;
      sound_instrument_play_detached(&result, host->blobs, host->instances, host->listeners, host->random,
                                     blob, (uint32_t)instrument, &params);
      if (result.error == 0 && result.code >= 0) {
        handle = result.code;
        played = true;
      }
    }
  }
  *out_handle = handle;
  // A failed lock also comes here, with the handle still SOUND_CODE_NONE. A play that was refused
  // under the lock skips this, so the track keeps its earlier instrument and handles.
  if (played || hold.error != 0) {
    entry->start_ms = sound_stream_ticks_to_ms(clock, tick_rate);
    t->low = instrument;
    t->handle = handle;
    t->items[0].handle = handle;
    t->items[0].value = value;
    t->refresh = 1;
  }
  return hold.error;
}

namespace {

// Checks shared by both queue calls; with `restart` it also stops the channel first. The nonzero
// capacity it demands is what keeps `capacity - 1` in queue_finish from wrapping.
int queue_prepare(SoundStreamTrack* t, int restart) {
  if (!t || t->manual || !t->group || t->low < 0 || !t->items || t->capacity == 0) return 22;
  if (!restart) return 0;
  ChannelStopResult stop = sound_channel_stop(t->group, (uint32_t)t->low, 0);
  if (!stop.done) return stop.code != 0 ? stop.code : 16;
  for (uint64_t i = 1; i < t->capacity; ++i) t->items[i].handle = -1;
  return 0;
}

int queue_finish(SoundStreamTrack* t, const ChannelItemResult& item, int32_t value, int32_t* out_id) {
  *out_id = item.id;
  if (item.error == 0 && item.id >= 0) {
    // Copies from the end so that no item is overwritten before it has moved. The newest item is
    // always at index 0 and the oldest falls off: with capacity 3, adding D to A, B, C gives D, A,
    // B.
    for (uint64_t i = t->capacity - 1; i > 0; --i) t->items[i] = t->items[i - 1];
    t->items[0] = SoundStreamItem{value, item.id, 0};
    t->refresh = 1;
  }
  return item.error;
}

}  // namespace

int sound_stream_track_queue_file(SoundStreamTrack* t, const char* path, uint64_t start, int32_t hold, int32_t value,
                                  int restart, int32_t* out_id) {
  if (!path || !out_id) return 22;
  int err = queue_prepare(t, restart);
  if (err != 0) return err;
  ChannelItemResult item = sound_channel_queue_file(t->group, (uint32_t)t->low, path, start, hold);
  return queue_finish(t, item, value, out_id);
}

// Queues a piece of the track's shared buffer. `index` counts from `memory_base`: base 10 and
// index 2 queue piece 12. The alloc clears `memory`, so the buffer must be attached after the
// track is opened.
int sound_stream_track_queue_memory(SoundStreamTrack* t, uint64_t index, int32_t hold, int32_t value, int restart,
                                    int32_t* out_id) {
  if (!out_id || !t || index >= t->memory_count || !t->memory) return 22;
  int err = queue_prepare(t, restart);
  if (err != 0) return err;
  ChannelItemResult item = sound_channel_queue_memory(t->group, (uint32_t)t->low, t->memory, t->memory_base + index, hold);
  return queue_finish(t, item, value, out_id);
}

int sound_stream_track_stop(SoundStreamTrack* t, SoundEngine* engine, int32_t* out_stopped) {
  if (!t || !out_stopped) return 22;
  *out_stopped = 0;
  if (t->manual) {
    int32_t handle = t->items && t->capacity > 0 ? t->items[0].handle : -1;
    // Nothing was started, which counts as stopped.
    if (handle < 0) {
      *out_stopped = 1;
      t->refresh = 1;
      return 0;
    }
    EngineHold hold(engine);
    if (hold.error != 0) return hold.error;
    int err = 0;
    SoundVoice* voice = sound_engine_voice_lookup(engine, handle);
    // A handle may belong to a voice or to an instance, so the voice is tried first. If there is
    // neither a voice nor an instance table, `err` stays 0 and the track is reported as stopped.
    if (voice) {
      err = sound_voice_release(voice);
    } else if (engine->instance_table) {
      int32_t code = 0;
      err = sound_instance_release_held(engine->instance_table, handle, &code);
    }
    if (err == 0) {
      *out_stopped = 1;
      t->refresh = 1;
    }
    return err;
  }
  if (!t->group || t->low < 0) return 22;
  ChannelStopResult stop = sound_channel_stop(t->group, (uint32_t)t->low, 0);
  if (!stop.done) return stop.code != 0 ? stop.code : 11;
  *out_stopped = 1;
  t->refresh = 1;
  return 0;
}

// Pauses by setting the pitch to 0 and resumes with the saved one. `params.pitch` itself isn't
// changed, so pausing twice still saves the right value. A resume needs an earlier pause, since
// `saved_pitch` is 0 after the alloc.
int sound_stream_track_set_paused(SoundStreamTrack* t, SoundEngine* engine, int paused, int32_t* out_done) {
  if (!t || !out_done) return 22;
  *out_done = 0;
  if (paused) t->saved_pitch = t->params.pitch;
  uint16_t pitch = paused ? 0 : t->saved_pitch;
  int err = 0;
  if (t->manual) {
    if (t->handle < 0) {
      *out_done = 1;
      return 0;
    }
    EngineHold hold(engine);
    if (hold.error != 0) return hold.error;
    SoundVoice* voice = sound_engine_voice_lookup(engine, t->handle);
    if (voice) {
      err = sound_voice_set_pitch(voice, pitch);
    } else if (engine->instance_table) {
      int32_t code = 0;
      err = sound_instance_set_pitch_held(engine->instance_table, t->handle, pitch, &code);
    }
  } else {
    if (!t->group || t->low < 0) return 22;
    SoundResult r = sound_channel_set_pitch(t->group, (uint32_t)t->low, pitch);
    err = r.error;
  }
  if (err == 0) *out_done = 1;
  t->refresh = 1;
  return err;
}

// Changes the volume if it differs from the engine's. With music disabled it returns 0 and does
// nothing.
int sound_stream_track_set_volume(SoundStreamTrack* t, SoundEngine* engine, int32_t volume, int32_t* out_code) {
  if (!t || !out_code || !t->owner || !t->owner->music_enable) return 22;
  *out_code = 0;
  if (*t->owner->music_enable == 0) return 0;
  // The tests below compare against `volume`, so a stale value has to be read back first.
  if (t->refresh) {
    int err = track_refresh(t, engine);
    if (err != 0) return err;
  }
  // A lock holds only while it differs from the current volume. Once they are equal it is dropped
  // and the change goes ahead.
  if (t->volume_lock >= 0 && t->volume_lock != t->volume) {
    *out_code = SOUND_CODE_NONE;
    return 0;
  }
  t->volume_lock = -1;
  if (volume < 0 || volume == t->volume) return 0;
  int err = 0;
  if (t->manual) {
    if (t->handle < 0 || !engine || !engine->instance_table) return 0;
    int32_t code = 0;
    err = sound_instance_set_volume(engine->instance_table, t->handle, volume, &code);
    *out_code = code;
  } else {
    if (!t->group || t->low < 0) return 22;
    // Capped because the channel takes a signed byte: 200 would otherwise arrive as -56.
    SoundResult r = sound_channel_set_volume(t->group, (uint32_t)t->low, (int8_t)(volume > 127 ? 127 : volume));
    err = r.error;
    *out_code = r.code;
  }
  if (err == 0) t->volume = volume;
  return err;
}

int sound_stream_track_set_gain(SoundStreamTrack* t, SoundEngine* engine, int32_t gain, int32_t* out_code) {
  if (!t || !out_code) return 22;
  *out_code = SOUND_CODE_NONE;
  int err = 0;
  int32_t done = 0;
  if (t->manual) {
    if (t->handle < 0 || !engine || !engine->instance_table) return 0;
    err = sound_instance_set_gain(engine->instance_table, t->handle, (int8_t)gain, out_code);
    done = err == 0;
  } else {
    if (!t->group || t->low < 0) return 22;
    SoundResult r = sound_channel_set_gain(t->group, (uint32_t)t->low, (int8_t)gain);
    err = r.error;
    *out_code = r.code;
    // A channel that reports the change as done updates the cached gain even if it also returns an
    // error; a manual track needs success.
    done = r.done || err == 0;
  }
  if (done) t->gain = (uint8_t)gain;
  return err;
}

// Works like the gain setter. `selector` reaches the channel group only; a manual track ignores
// it.
int sound_stream_track_set_send(SoundStreamTrack* t, SoundEngine* engine, int32_t selector, int32_t send,
                                int32_t* out_code) {
  if (!t || !out_code) return 22;
  *out_code = SOUND_CODE_NONE;
  int err = 0;
  int32_t done = 0;
  if (t->manual) {
    if (t->handle < 0 || !engine || !engine->instance_table) return 0;
    err = sound_instance_set_send(engine->instance_table, t->handle, (int8_t)send, out_code);
    done = err == 0;
  } else {
    if (!t->group || t->low < 0) return 22;
    SoundResult r = sound_channel_set_send(t->group, (uint32_t)t->low, selector, (int8_t)send);
    err = r.error;
    *out_code = r.code;
    done = r.done || err == 0;
  }
  if (done) t->send = (uint8_t)send;
  return err;
}

// Goes on past a failing track so the others still update, and returns the first error. Only that
// first failure of a pass is logged.
int sound_stream_set_refresh(SoundStreamSet* set, SoundEngine* engine) {
  if (!set) return 22;
  int first = 0;
  for (uint32_t i = 0; i < SOUND_STREAM_SLOTS; ++i) {
    SoundStreamTrack* t = set->slots[i];
    if (!t) continue;
    int err = track_refresh(t, engine);
    if (err != 0 && first == 0) {
      first = err;
      if (log_take(LOG_REFRESH))
        zarn_log("sound stream refresh: slot=%u manual=%u low=%d second=%d tracks=%zu capacity=%zu registry=%d "
                 "error=%d\n",
                 i, (unsigned)t->manual, t->low, t->second, (size_t)t->tracks, (size_t)t->capacity,
                 t->group ? 1 : 0, err);
    }
  }
  return first;
}

// Asks the engine nothing; it only marks the tracks, and the values are read at a later refresh.
void sound_stream_set_invalidate(SoundStreamSet* set, SoundEngine* engine) {
  (void)engine;
  if (!set) return;
  for (SoundStreamTrack* t : set->slots)
    if (t) {
      t->current_id = 0;
      t->refresh = 1;
    }
}

// Refreshes whether or not the track is marked. With no channel or instrument yet, it reports zero
// times and sets `ended`.
int sound_stream_track_query(SoundStreamTrack* t, SoundEngine* engine, int32_t* out_elapsed, int32_t* out_remaining) {
  if (!t || !out_elapsed || !out_remaining) return 22;
  *out_elapsed = 0;
  *out_remaining = 0;
  if (t->low < 0) {
    t->ended = 1;
    return 0;
  }
  int err = track_refresh(t, engine);
  if (err != 0) return err;
  *out_elapsed = t->elapsed_ms;
  *out_remaining = t->remaining_ms;
  return 0;
}

// Takes the longest time left among the instance's channels. A missing instance gives error 0 with
// -7 as the value, so callers must check the sign too.
uint64_t sound_engine_voice_remaining(SoundEngine* engine, int32_t handle) {
  if (!engine || !engine->records || engine->record_count == 0) return pack(22, 0);
  EngineHold hold(engine);
  if (hold.error != 0) return pack(hold.error, 0);
  SoundInstanceTable* table = engine->instance_table;
  SoundInstance* instance = table ? sound_instance_lookup(table, handle) : nullptr;
  if (!instance) return pack(0, SOUND_STREAM_NO_BANK_VOICE);
  uint64_t best = 0;
  for (uint32_t c = 0; c < instance->channels && c < SOUND_INSTANCE_CHANNELS; ++c) {
    uint16_t record = instance->records[c];
    if (record >= engine->record_count) continue;
    const SoundEngineVoiceRecord& r = engine->records[record];
    // A record that no longer points back at this instance says nothing about its time and is
    // skipped.
    if (r.instance != instance) continue;
    if (r.active == 0 || instance->stopped) return pack(129, 0);
    const VoiceSource& src = instance->source;
    // Both are divisors below.
    if (src.rate == 0 || instance->pitch_ratio == 0) return pack(33, 0);
    uint64_t position = src.position[c];
    uint64_t left = src.sample_count > position ? src.sample_count - position : 0;
    // Multiplying first keeps the hundredths: 44100 samples left at 44100 Hz give 100. A pitch
    // multiplier of 8192 then halves that to 50, and a ratio of 4096 leaves it unchanged.
    uint64_t value = left * 100 / src.rate;
    // A pitch of 16 or less (a paused sound has 0) leaves the time unscaled.
    if (instance->pitch_multiplier > 16) value = value * 4096 / instance->pitch_multiplier;
    value = value * 4096 / instance->pitch_ratio;
    if (value > best) best = value;
  }
  // Capped so that the low half never reads as negative, which would look like a code.
  if (best > INT32_MAX) best = INT32_MAX;
  return pack(0, (int32_t)best);
}

// Asks the voice first and falls back to the instance. When neither exists, the error is 0 and the
// value is SOUND_CODE_NONE.
uint64_t sound_engine_voice_volume(SoundEngine* engine, int32_t handle) {
  if (!engine) return pack(22, 0);
  EngineHold hold(engine);
  if (hold.error != 0) return pack(hold.error, 0);
  SoundVoice* voice = sound_engine_voice_lookup(engine, handle);
  if (voice) {
    int32_t volume = 0;
    int err = sound_voice_get_volume(voice, &volume);
    return pack(err, err == 0 ? volume : 0);
  }
  SoundInstance* instance = engine->instance_table ? sound_instance_lookup(engine->instance_table, handle) : nullptr;
  if (!instance) return pack(0, SOUND_CODE_NONE);
  // The instance keeps its volume with 16 fraction bits: 6553600 is 100.
  return pack(0, instance->volume >> 16);
}

// An absent slot, blob or entry can return 0, so callers must check `length` and `rate` as well,
// which keep SOUND_CODE_NONE in that case. The values are copied out while the lock is held, so no
// pointer into the bank leaves this call.
int sound_bank_entry_query(SoundBankEntryInfo* out, const SoundStreamBank* bank, int32_t slot, uint32_t entry) {
  if (!out || !bank || !bank->engine || !bank->blobs || !bank->slot_blob) return 22;
  out->length = SOUND_CODE_NONE;
  out->rate = SOUND_CODE_NONE;
  out->error = 0;
  if (slot < 0 || (uint64_t)slot >= bank->slot_count) return 0;
  EngineHold hold(bank->engine);
  if (hold.error != 0) return out->error = hold.error;
  int32_t blob_index = -1;
  if (!bank->slot_blob(bank->slots, (uint64_t)slot, &blob_index) || blob_index < 0 ||
      (uint32_t)blob_index >= bank->blobs->entry_count)
    return 0;
  BankBlob* blob = bank->blobs->entries[blob_index].blob;
  if (!blob) return 0;
  int err = 0;
  BankEntry* e = bank_blob_entry(blob, entry, &err);
  if (!e) return out->error = err;
  out->length = e->header.sample_count;
  out->rate = e->header.rate;
  return 0;
}
