/*
 * Decodes two binary track formats into heap entry arrays and plays them with small players that
 * live in a record arena. A curve track is a chain of cubic segments sampled at a time; an event
 * track is a list of timed records that occupy numbered slots from start to end. Parsing comes
 * first, then a player is created over the track, advanced with growing times, rewound if needed
 * and released. Players borrow the track's entries and payloads, so the track's user count refuses
 * a free until the last player is gone. Errors go through an optional error pointer, cleared on
 * entry, with 0 as the return value.
 */
#include "script/host/script_track.h"

#include <stdlib.h>
#include <string.h>

#include "host/common/status.h"
#include "host/float/x87.h"

static void set_error(int* error, int value) {
  if (error) *error = value;
}

// Values are assembled byte by byte as little endian, so blob offsets need no alignment; records
// of odd length can put the next one at any address.
static uint16_t rd16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
static uint32_t rd32(const uint8_t* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
static float rdf32(const uint8_t* p) { return x87_from_bits32(rd32(p)); }

// --- curve tracks ---------------------------------------------------------------------

static void curve_entries_free(ScriptCurveEntry* entries, uint32_t count) {
  if (!entries) return;
  for (uint32_t i = 0; i < count; ++i) free(entries[i].payload);
  free(entries);
}

// The blob holds a 32-bit count, then records that each open with their own 16-bit length, header
// included. Bytes beyond the fixed part become the entry's payload copy, so the blob may be
// dropped afterwards. The track is overwritten without looking at its old content, so a filled one
// must go through script_curve_track_free first. Bytes left after the last record are ignored.
int script_curve_track_parse(ScriptCurveTrack* track, const uint8_t* blob, uint64_t length, int* error) {
  set_error(error, 0);
  if (!track || !blob) {
    set_error(error, ZARN_EINVAL);
    return 0;
  }
  memset(track, 0, sizeof(*track));
  if (length < 4) {
    set_error(error, ZARN_EINVAL);
    return 0;
  }
  uint32_t count = rd32(blob);
  // Dividing the remaining length instead of multiplying the count cannot overflow, and it bounds
  // the allocation below by the real blob size. An empty curve is refused because players read the
  // first entry unconditionally.
  if (count == 0 || (length - 4) / SCRIPT_CURVE_RECORD_MIN < count) {
    set_error(error, ZARN_EINVAL);
    return 0;
  }
  // Zeroed entries let a failure half way free the whole array: payloads not reached yet are null,
  // which free accepts.
  ScriptCurveEntry* entries = (ScriptCurveEntry*)calloc(count, sizeof(ScriptCurveEntry));
  if (!entries) {
    set_error(error, ZARN_ENOMEM);
    return 0;
  }
  uint64_t at = 4;
  for (uint32_t i = 0; i < count; ++i) {
    // The count check assumed records of minimum size; an earlier record with a payload may have
    // used up the room. Since each record is at most length - at, at never passes length and this
    // subtraction cannot wrap.
    if (length - at < SCRIPT_CURVE_RECORD_MIN) {
      curve_entries_free(entries, count);
      set_error(error, ZARN_EINVAL);
      return 0;
    }
    const uint8_t* p = blob + at;
    uint32_t record = rd16(p);
    if (record < SCRIPT_CURVE_RECORD_MIN || record > length - at) {
      curve_entries_free(entries, count);
      set_error(error, ZARN_EINVAL);
      return 0;
    }
    ScriptCurveEntry* e = &entries[i];
    e->key_time = (int16_t)rd16(p + 2);
    e->a = rdf32(p + 4);
    e->b = rdf32(p + 8);
    e->c = rdf32(p + 12);
    e->d = rdf32(p + 16);
    e->payload_length = record - SCRIPT_CURVE_RECORD_MIN;
    if (e->payload_length) {
      e->payload = (uint8_t*)malloc(e->payload_length);
      if (!e->payload) {
        curve_entries_free(entries, count);
        set_error(error, ZARN_ENOMEM);
        return 0;
      }
      memcpy(e->payload, p + SCRIPT_CURVE_RECORD_MIN, e->payload_length);
    }
    // Links point into the same array, so the entries must never be moved or reallocated once
    // linked.
    e->next = i + 1 < count ? &entries[i + 1] : nullptr;
    at += record;
  }
  track->entries = entries;
  track->count = count;
  track->users = 0;
  return 1;
}

int script_curve_track_free(ScriptCurveTrack* track) {
  if (!track || track->users) return 0;
  curve_entries_free(track->entries, track->count);
  memset(track, 0, sizeof(*track));
  return 1;
}

// At its key time a segment equals d, so the starting value needs no evaluation. Needs a track
// with at least one entry. The more result is 0 for a single entry, whose value stays constant.
static void curve_player_start(ScriptCurvePlayer* player, int* more) {
  player->first = player->track->entries;
  player->current = player->first;
  player->next = player->first->next;
  player->payload = player->first->payload;
  player->entries_passed = 0;
  player->value = player->first->d;
  if (more) *more = player->next ? 1 : 0;
}

int script_curve_player_create(ScriptRecordArena* arena, ScriptCurveTrack* track, void* owner,
                               ScriptCurvePlayer** out_player, int* more, int* error) {
  set_error(error, 0);
  if (more) *more = 0;
  if (out_player) *out_player = nullptr;
  if (!arena || !track || !track->entries || track->count == 0 || !out_player) {
    set_error(error, ZARN_EINVAL);
    return 0;
  }
  if (track->users == UINT32_MAX) {
    set_error(error, ZARN_EOVERFLOW);
    return 0;
  }
  ScriptArenaHandle handle = {};
  int err = 0;
  // The arena is given two sizes: the block size to account for and the payload size really needed
  // by the struct.
  if (!script_arena_alloc_payload(arena, SCRIPT_CURVE_PLAYER_BLOCK, sizeof(ScriptCurvePlayer), &handle, &err)) {
    set_error(error, err ? err : ZARN_EIO);
    return 0;
  }
  ScriptCurvePlayer* player = (ScriptCurvePlayer*)handle.data;
  player->arena = arena;
  player->self = handle;
  player->owner = owner;
  player->track = track;
  player->entry_count = track->count;
  curve_player_start(player, more);
  // Counted only after the last step that can fail, so no error path has to take the user back.
  track->users++;
  *out_player = player;
  return 1;
}

int script_curve_player_rewind(ScriptCurvePlayer* player, int* more, int* error) {
  set_error(error, 0);
  if (more) *more = 0;
  if (!player || !player->track) {
    set_error(error, ZARN_EINVAL);
    return 0;
  }
  curve_player_start(player, more);
  return 1;
}

// ((a·u + b)·u + c)·u + d, each step a strict multiply-add.
static float curve_value(const ScriptCurveEntry* e, float t) {
  // u is the time since the segment's key. With key time 10, t 12 and a=1, b=0, c=3, d=5, u is 2
  // and the steps give 2, then 7, then 19.
  float u = x87_store_f32(x87_sub_f32_f32(t, (float)e->key_time));
  // Returns d exactly at the key, even when another coefficient is infinite and multiplying it by
  // zero would give NaN.
  if (u == 0.0f) return e->d;
  float r = x87_store_f32(x87_add_f32(x87_mul_f32_f32(e->a, u), e->b));
  r = x87_store_f32(x87_add_f32(x87_mul_f32_f32(r, u), e->c));
  return x87_store_f32(x87_add_f32(x87_mul_f32_f32(r, u), e->d));
}

// Moves on by at most one entry per call and never back. With keys 0, 10 and 20, a jump to t=25
// first evaluates the segment of key 10 at u=15 and returns 1; a second call reaches key 20 and
// returns 0. Going to an earlier time needs a rewind.
int script_curve_player_advance(ScriptCurvePlayer* player, float t) {
  if (!player || !player->current) return 0;
  if (!player->next) {
    player->value = player->current->d;
    return 0;
  }
  int order = x87_compare_f32((float)player->next->key_time, t);
  // A key equal to t already hands over, so a segment covers its own key time but not the next
  // one's.
  if (order == X87_LESS || order == X87_EQUAL) {
    player->current = player->next;
    player->next = player->current->next;
    player->entries_passed++;
    player->payload = player->current->payload;
    // The last entry has no segment after it: its d is held and its other coefficients are not
    // used.
    if (!player->next) {
      player->value = player->current->d;
      return 0;
    }
  }
  player->value = curve_value(player->current, t);
  return 1;
}

// Points into the player, so the value behind it changes with each advance and the pointer dies
// with the player.
const float* script_curve_player_value(const ScriptCurvePlayer* player) {
  return player ? &player->value : nullptr;
}

// The bytes belong to the track; null also means that the current record carried no payload.
const uint8_t* script_curve_player_payload(const ScriptCurvePlayer* player) {
  return player ? player->payload : nullptr;
}

int script_curve_player_release(ScriptCurvePlayer** slot) {
  if (!slot || !*slot) return 0;
  ScriptCurvePlayer* player = *slot;
  ScriptRecordArena* arena = player->arena;
  ScriptCurveTrack* track = player->track;
  // The handle is copied out, as are arena and track, because the free ends the life of the memory
  // that holds them. If the arena refuses, the caller's slot and the user count stay as they were.
  ScriptArenaHandle handle = player->self;  // the player is the block's payload
  if (!script_arena_free(arena, &handle)) return 0;
  if (track && track->users) track->users--;
  *slot = nullptr;
  return 1;
}

// --- event tracks ---------------------------------------------------------------------

static void event_entries_free(ScriptEventEntry* entries, uint32_t count) {
  if (!entries) return;
  for (uint32_t i = 0; i < count; ++i) free(entries[i].payload);
  free(entries);
}

static int event_parse_fail(ScriptEventTrack* track, ScriptEventEntry* entries, uint32_t count, int* error,
                            int code) {
  event_entries_free(entries, count);
  memset(track, 0, sizeof(*track));
  set_error(error, code);
  return 0;
}

// The header is a 16-bit record count and a 16-bit slot count. Both kinds share the first 12 bytes
// of a record; kind 1 adds a start amount and a rate before the duration. Unlike a curve, an event
// track may have no records, and its entries pointer is then null.
int script_event_track_parse(ScriptEventTrack* track, const uint8_t* blob, uint64_t length, uint32_t kind,
                             int* error) {
  set_error(error, 0);
  if (!track) {
    set_error(error, ZARN_EINVAL);
    return 0;
  }
  memset(track, 0, sizeof(*track));
  if (!blob || (kind != 1 && kind != 2) || length < 4) {
    set_error(error, ZARN_EINVAL);
    return 0;
  }
  uint32_t fixed = kind == 1 ? SCRIPT_EVENT1_FIXED : SCRIPT_EVENT2_FIXED;
  uint32_t count = rd16(blob);
  uint32_t slots = rd16(blob + 2);
  // The product is taken in 64 bits so a large count cannot wrap past the check.
  if ((uint64_t)count * fixed > length - 4) {
    set_error(error, ZARN_EINVAL);
    return 0;
  }
  ScriptEventEntry* entries = nullptr;
  if (count) {
    entries = (ScriptEventEntry*)calloc(count, sizeof(ScriptEventEntry));
    if (!entries) {
      set_error(error, ZARN_ENOMEM);
      return 0;
    }
  }
  uint64_t at = 4;
  for (uint32_t i = 0; i < count; ++i) {
    if (length - at < fixed) return event_parse_fail(track, entries, count, error, ZARN_EINVAL);
    const uint8_t* p = blob + at;
    uint32_t record = rd16(p);
    if (record < fixed || record > length - at) return event_parse_fail(track, entries, count, error, ZARN_EINVAL);
    ScriptEventEntry* e = &entries[i];
    e->slot = rd16(p + 2);
    // Players index their node array by slot without a further check, so this test keeps that
    // index in range. It also means a track with records has at least one slot.
    if (e->slot >= slots) return event_parse_fail(track, entries, count, error, ZARN_EINVAL);
    e->start = rd16(p + 4);
    e->end = rd16(p + 6);
    e->value = (int32_t)rd32(p + 8);
    if (kind == 1) {
      e->start_amount = (int32_t)rd32(p + 12);
      e->rate = rdf32(p + 16);
      e->duration = rd32(p + 20);
    } else {
      e->duration = rd32(p + 12);
    }
    e->payload_length = record - fixed;
    if (e->payload_length) {
      e->payload = (uint8_t*)malloc(e->payload_length);
      if (!e->payload) return event_parse_fail(track, entries, count, error, ZARN_ENOMEM);
      memcpy(e->payload, p + fixed, e->payload_length);
    }
    at += record;
  }
  track->entries = entries;
  track->count = count;
  track->slot_count = slots;
  track->kind = kind;
  return 1;
}

int script_event_track_free(ScriptEventTrack* track) {
  if (!track || track->users) return 0;
  event_entries_free(track->entries, track->count);
  memset(track, 0, sizeof(*track));
  return 1;
}

// An event player still has work while records wait to start or started ones have not ended.
static int event_more(const ScriptEventPlayer* player) {
  return player->consumed < player->track->count || player->active_count ? 1 : 0;
}

// Takes the records due at t (start not above t), once every slot among them is free.
static int event_take(ScriptEventPlayer* player, float t, uint32_t* flags) {
  const ScriptEventTrack* track = player->track;
  // A NaN or negative time starts nothing and counts as success.
  if (x87_is_nan32(t) || t < 0.0f) return 0;
  uint32_t end = player->consumed;
  // Stops at the first record not yet due, so records are expected in start order: with starts 30
  // then 10, the second would wait until 30.
  while (end < track->count) {
    int order = x87_compare_f32((float)track->entries[end].start, t);
    if (order != X87_LESS && order != X87_EQUAL) break;
    ++end;
  }
  // Claims every slot before starting anything, so a clash leaves the records and nodes of this
  // batch untouched. The claimed mark catches two due records that share a slot: for slots 2, 3, 2
  // the third finds slot 2 claimed and the batch is refused.
  int clash = 0;
  uint32_t i = player->consumed;
  for (; i < end; ++i) {
    ScriptEventNode* node = &player->nodes[track->entries[i].slot];
    if (node->active || node->claimed) {
      clash = 1;
      break;
    }
    node->claimed = 1;
  }
  // Claims last only for the check and are dropped on success as well. The range ends before i, so
  // just the claims made above are cleared.
  for (uint32_t j = player->consumed; j < i; ++j) player->nodes[track->entries[j].slot].claimed = 0;
  if (clash) return ZARN_EOVERFLOW;
  for (i = player->consumed; i < end; ++i) {
    const ScriptEventEntry* e = &track->entries[i];
    float since = x87_store_f32(x87_sub_f32_f32(t, (float)e->start));
    if (since < 0.0f) break;
    ScriptEventNode* node = &player->nodes[e->slot];
    node->value = e->value;
    node->start = e->start;
    node->end = e->end;
    node->slot = e->slot;
    node->duration = e->duration;
    // Borrowed from the track, whose user count keeps it alive while the player exists.
    node->payload = e->payload;
    node->payload_length = e->payload_length;
    if (track->kind == 1) {
      float start_amount = (float)e->start_amount;
      node->rate = e->rate;
      // A record picked up late is brought up to date: start 10, t 12, rate 0.5 and start amount
      // 100 give 101.
      node->amount = x87_store_f32(x87_add_f32(x87_mul_f32_f32(since, e->rate), start_amount));
      if (flags) *flags |= SCRIPT_EVENT_KIND1_STARTED;
    } else if (flags) {
      *flags |= SCRIPT_EVENT_KIND2_STARTED;
    }
    node->active = 1;
    // Pushed at the front, so the active list runs from the latest started to the earliest.
    node->next_active = player->active;
    player->active = node;
    player->active_count++;
  }
  player->consumed = i;
  return 0;
}

static int event_nodes_alloc(ScriptEventPlayer* player, int* error) {
  const ScriptEventTrack* track = player->track;
  player->nodes = nullptr;
  player->active = nullptr;
  player->active_count = 0;
  player->consumed = 0;
  // Without slots there can be no records either, so null nodes are a valid state and nothing is
  // allocated.
  if (track->slot_count == 0) return 1;
  uint32_t per_slot = track->kind == 1 ? SCRIPT_EVENT1_NODE_BLOCK : SCRIPT_EVENT2_NODE_BLOCK;
  uint64_t budget = (uint64_t)per_slot * track->slot_count;
  // Compared in 64 bits before the budget is narrowed to 32 bits for the arena call.
  if (budget > SCRIPT_ARENA_BYTES) {
    set_error(error, ZARN_ENOMEM);
    return 0;
  }
  int err = 0;
  // Nothing here clears the active and claimed marks that event_take reads, so the nodes rely on
  // the arena handing out zeroed payload.
  if (!script_arena_alloc_payload(player->arena, (uint32_t)budget,
                                  (uint32_t)(sizeof(ScriptEventNode) * track->slot_count), &player->node_handle,
                                  &err)) {
    set_error(error, err ? err : ZARN_EIO);
    return 0;
  }
  player->nodes = (ScriptEventNode*)player->node_handle.data;
  return 1;
}

int script_event_player_create(ScriptRecordArena* arena, ScriptEventTrack* track, ScriptEventPlayer** out_player,
                               int* more, uint32_t* flags, int* error) {
  set_error(error, 0);
  if (more) *more = 0;
  if (flags) *flags = 0;
  if (out_player) *out_player = nullptr;
  if (!arena || !track || !out_player || (track->kind != 1 && track->kind != 2)) {
    set_error(error, ZARN_EINVAL);
    return 0;
  }
  if (track->users == UINT32_MAX) {
    set_error(error, ZARN_EOVERFLOW);
    return 0;
  }
  ScriptArenaHandle handle = {};
  int err = 0;
  uint32_t block = track->kind == 1 ? SCRIPT_EVENT1_PLAYER_BLOCK : SCRIPT_EVENT2_PLAYER_BLOCK;
  if (!script_arena_alloc_payload(arena, block, sizeof(ScriptEventPlayer), &handle, &err)) {
    set_error(error, err ? err : ZARN_EIO);
    return 0;
  }
  ScriptEventPlayer* player = (ScriptEventPlayer*)handle.data;
  player->arena = arena;
  player->self = handle;
  player->track = track;
  if (!event_nodes_alloc(player, error)) {
    script_arena_free(arena, &handle);
    return 0;
  }
  // Records with start 0 are running as soon as the player exists, and flags reports them; the
  // first advance will not report them again.
  int code = event_take(player, 0.0f, flags);
  if (code) {
    // Nodes go before the player, because their handle is stored inside the player's block.
    if (player->nodes) script_arena_free(arena, &player->node_handle);
    script_arena_free(arena, &handle);
    set_error(error, code);
    if (flags) *flags = 0;
    return 0;
  }
  track->users++;
  if (more) *more = event_more(player);
  *out_player = player;
  return 1;
}

int script_event_player_rewind(ScriptEventPlayer* player, int* more, uint32_t* flags, int* error) {
  set_error(error, 0);
  if (more) *more = 0;
  if (flags) *flags = 0;
  if (!player || !player->track) {
    set_error(error, ZARN_EINVAL);
    return 0;
  }
  // Replacing the node block drops all running events at once, without raising ended flags. If the
  // arena refuses the free, the player keeps its position.
  if (player->nodes && !script_arena_free(player->arena, &player->node_handle)) {
    set_error(error, ZARN_EBUSY);
    return 0;
  }
  if (!event_nodes_alloc(player, error)) return 0;
  int code = event_take(player, 0.0f, flags);
  if (code) {
    set_error(error, code);
    return 0;
  }
  if (more) *more = event_more(player);
  return 1;
}

// t decides what ends and starts, while step only drives the kind 1 amounts, so the caller has to
// keep the two consistent. Ends are handled before starts: a slot whose event ends at 20 can be
// taken by a record that starts at 20.
int script_event_player_advance(ScriptEventPlayer* player, float t, float step, uint32_t* flags, int* more,
                                int* error) {
  set_error(error, 0);
  if (more) *more = 0;
  if (flags) *flags = 0;
  if (!player || !player->track) {
    set_error(error, ZARN_EINVAL);
    return 0;
  }
  uint32_t kind = player->track->kind;
  // Walking by the address of the link lets a node be removed without tracking its predecessor,
  // the list head included.
  ScriptEventNode** link = &player->active;
  while (*link) {
    ScriptEventNode* node = *link;
    int order = x87_compare_f32((float)node->end, t);
    // The end time is exclusive: an event with end 20 is gone at t=20.
    if (order == X87_LESS || order == X87_EQUAL) {
      *link = node->next_active;
      node->next_active = nullptr;
      node->active = 0;
      player->active_count--;
      if (flags) *flags |= kind == 1 ? SCRIPT_EVENT_KIND1_ENDED : SCRIPT_EVENT_KIND2_ENDED;
      // The link already names the following node, so it must not be moved on here.
      continue;
    }
    // Adds one step of growth: amount 101, rate 0.5 and step 2 give 102.
    if (kind == 1) node->amount = x87_store_f32(x87_add_f32(x87_mul_f32_f32(step, node->rate), node->amount));
    link = &node->next_active;
  }
  // Events started here missed the loop above, so their amount is not stepped twice. One whose end
  // has also passed, such as 10 to 12 at t=15, still becomes active now and ends on the next
  // advance.
  int code = event_take(player, t, flags);
  // Set before the error test, so the caller learns it even when a slot clash is reported; the
  // ends above have taken effect by then.
  if (more) *more = event_more(player);
  if (code) {
    set_error(error, code);
    return 0;
  }
  return 1;
}

// The earliest time at which something changes: the lowest end among active events or the start of
// the next waiting record. Active ends 40 and 25 with a next start of 30 give 25. Times come from
// unsigned 16-bit fields, so -1 is free to mean that nothing is left.
int32_t script_event_player_next_time(const ScriptEventPlayer* player) {
  if (!player || !player->track) return -1;
  int32_t best = -1;
  for (const ScriptEventNode* n = player->active; n; n = n->next_active) {
    if (best < 0 || n->end < best) best = n->end;
  }
  if (player->consumed < player->track->count) {
    int32_t start = player->track->entries[player->consumed].start;
    if (best < 0 || start < best) best = start;
  }
  return best;
}

uint32_t script_event_player_active_count(const ScriptEventPlayer* player) {
  return player ? player->active_count : 0;
}

// The nodes belong to the player; an advance, rewind or release changes or frees them, so the list
// should not be kept across those calls.
ScriptEventNode* script_event_player_active_list(const ScriptEventPlayer* player) {
  return player ? player->active : nullptr;
}

int script_event_player_release(ScriptEventPlayer** slot) {
  if (!slot || !*slot) return 0;
  ScriptEventPlayer* player = *slot;
  ScriptRecordArena* arena = player->arena;
  ScriptEventTrack* track = player->track;
  if (player->nodes) script_arena_free(arena, &player->node_handle);
  ScriptArenaHandle handle = player->self;
  if (!script_arena_free(arena, &handle)) return 0;
  // The track loses its user only once the player's block is really freed, which is what lets
  // script_event_track_free succeed later.
  if (track && track->users) track->users--;
  *slot = nullptr;
  return 1;
}
