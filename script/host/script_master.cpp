/*
 * Turns a master blob into a reference-counted object of groups, elements and tracks, and steps
 * through timed lists with cursors. script_master_object_create parses the blob and binds the
 * object to the table slot named in it, which holds the first reference. Retain and drop move refs
 * and use_count together, while release empties the slot first and then waits for use_count to
 * reach zero. Parsed tracks only point into the blob until script_track_decode builds their
 * objects. A cursor hands out pointers into its list, so the list must outlive it.
 */
#include "script/host/script_master.h"

#include <stdlib.h>
#include <string.h>

#include "host/common/status.h"

namespace {

void set_status(int* status, int v) {
  if (status) *status = v;
}

// Assembled byte by byte, low byte first, so fields may sit at odd offsets in the blob.
uint16_t rd16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
uint32_t rd32(const uint8_t* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

ScriptFadeSpec read_fade(const uint8_t* p) {
  ScriptFadeSpec f;
  f.kind = p[0];
  f.variant = p[1];
  f.in_frames = (int16_t)rd16(p + 2);
  f.hold_frames = (int16_t)rd16(p + 4);
  f.out_frames = (int16_t)rd16(p + 6);
  return f;
}

// Frees a decoded track object by its type; 0 while a player still uses it.
int track_object_free(ScriptTrack* track) {
  // A track that was never decoded owns nothing and counts as freed.
  if (!track->decoded || !track->object) return 1;
  if (track->type == SCRIPT_TRACK_CURVE) {
    if (!script_curve_track_free((ScriptCurveTrack*)track->object)) return 0;
  } else if (track->type == SCRIPT_TRACK_EVENT1 || track->type == SCRIPT_TRACK_EVENT2) {
    if (!script_event_track_free((ScriptEventTrack*)track->object)) return 0;
  } else {
    script_timed_list_free((ScriptTimedList*)track->object);
  }
  free(track->object);
  // Clearing both fields lets a repeated free pass over this track and lets script_track_decode
  // build it again.
  track->object = nullptr;
  track->decoded = 0;
  return 1;
}

// Frees the arrays only, not decoded track objects, which must be gone before this runs. Zeroed
// allocations make it work on a half-parsed object too: elements not reached have null tracks.
void records_free(ScriptMasterObject* o) {
  if (!o->groups) return;
  for (uint32_t g = 0; g < o->group_count; ++g) {
    ScriptMasterGroup* group = &o->groups[g];
    if (!group->elements) continue;
    for (uint32_t e = 0; e < group->element_count; ++e) free(group->elements[e].tracks);
    free(group->elements);
  }
  free(o->groups);
  o->groups = nullptr;
}

// Reads one element at [at, group_end) of the blob.
int element_parse(ScriptMasterElement* el, const uint8_t* blob, uint64_t at, uint64_t group_end) {
  uint64_t left = group_end - at;
  uint32_t s = rd16(blob + at);
  // s counts the header and payload together; the tracks lie after it and are not part of it.
  if (s < SCRIPT_MASTER_ELEMENT_HEADER || s > left) return ZARN_EINVAL;
  el->track_count = blob[at + 2];
  el->kind = blob[at + 3];
  el->length = rd32(blob + at + 4);
  el->payload = blob + at + SCRIPT_MASTER_ELEMENT_HEADER;
  el->payload_size = s - SCRIPT_MASTER_ELEMENT_HEADER;
  // The minimum of 40 is the 8 header bytes plus 32 of parameters: 1 + 1 + 2 + 4 and six words of
  // 4.
  if (el->kind == SCRIPT_MASTER_KIND5) {
    if (s < SCRIPT_MASTER_KIND5_MIN) return ZARN_EINVAL;
    const uint8_t* p = el->payload;
    el->params.mask_word = p[0];
    el->params.byte1 = p[1];
    el->params.condition_bits = rd16(p + 2);
    el->params.word = rd32(p + 4);
    for (int i = 0; i < 6; ++i) el->params.words[i] = rd32(p + 8 + 4 * i);
  }
  if (el->track_count) {
    el->tracks = (ScriptTrack*)calloc(el->track_count, sizeof(ScriptTrack));
    if (!el->tracks) return ZARN_ENOMEM;
  }
  uint64_t pos = at + s;
  for (uint32_t t = 0; t < el->track_count; ++t) {
    // pos never passes group_end, so the unsigned subtraction cannot wrap. Testing the header
    // first keeps the second subtraction valid as well.
    if (group_end - pos < SCRIPT_TRACK_HEADER) return ZARN_EINVAL;
    uint32_t m = rd16(blob + pos + 2);
    if (group_end - pos - SCRIPT_TRACK_HEADER < m) return ZARN_EINVAL;
    el->tracks[t].type = rd16(blob + pos);
    el->tracks[t].length = m;
    el->tracks[t].data = blob + pos + SCRIPT_TRACK_HEADER;
    el->tracks_parsed++;
    pos += SCRIPT_TRACK_HEADER + m;
  }
  return 0;
}

// Walks the groups from offset h, each giving its own size d with the header included. Succeeds as
// soon as group_count groups are read; bytes behind the last one are ignored. On failure the
// partial records stay in o for the caller to free.
int groups_parse(ScriptMasterObject* o, const uint8_t* blob, uint64_t size, uint64_t h) {
  o->groups = (ScriptMasterGroup*)calloc(o->group_count, sizeof(ScriptMasterGroup));
  if (!o->groups) return ZARN_ENOMEM;
  uint64_t at = h;
  while (size - at >= SCRIPT_MASTER_GROUP_HEADER) {
    uint32_t d = rd32(blob + at);
    uint32_t n = rd32(blob + at + 4);
    if (d < SCRIPT_MASTER_GROUP_HEADER || d > size - at) return ZARN_EINVAL;
    ScriptMasterGroup* group = &o->groups[o->groups_parsed];
    // The stored count is kept as read, but a count of 0 is handled as one element, so the group
    // must still carry one valid offset.
    group->raw_element_count = n;
    if (n == 0) n = 1;
    // Dividing avoids overflow in 4 * n. A group of d = 20 has room for (20 - 8) / 4 = 3 offsets,
    // so n = 4 is refused.
    if ((d - 8) / 4 < n) return ZARN_EINVAL;
    group->elements = (ScriptMasterElement*)calloc(n, sizeof(ScriptMasterElement));
    if (!group->elements) return ZARN_ENOMEM;
    // Set before the elements are parsed, so that records_free also reaches the tracks of an
    // element that fails midway.
    group->element_count = n;
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t eo = rd32(blob + at + 8 + 4 * (uint64_t)i);
      // Offsets count from the start of the group, and at least the 8 bytes of an element header
      // must remain behind them.
      if (eo >= d || d - eo <= 7) return ZARN_EINVAL;
      int err = element_parse(&group->elements[i], blob, at + eo, at + d);
      if (err) return err;
      group->elements_parsed++;
    }
    o->groups_parsed++;
    at += d;
    // Stopping here keeps the next pass from writing past the groups array. Leaving the loop the
    // other way means the blob ended before all groups were found.
    if (o->groups_parsed == o->group_count) return 0;
  }
  return ZARN_EINVAL;
}

// Frees the contents and the record itself; 0 (and nothing changes) while it cannot be freed.
int object_destroy(ScriptMasterObject* o) {
  if (!script_master_object_free(o)) return 0;
  free(o);
  return 1;
}

// Drops one reference; the last frees the object. 16 when the final free is refused.
int unref(ScriptMasterObject** slot, int* status) {
  ScriptMasterObject* o = *slot;
  if (o->refs == 0) {
    set_status(status, ZARN_EBUSY);
    return 0;
  }
  // Other holders remain: only the count and the caller's pointer go.
  if (o->refs > 1) {
    o->refs--;
    *slot = nullptr;
    return 1;
  }
  // A refusal leaves refs at 1 and the caller's pointer in place, so the call can be repeated.
  if (!object_destroy(o)) {
    set_status(status, ZARN_EBUSY);
    return 0;
  }
  *slot = nullptr;
  return 1;
}

}  // namespace

// Fills a record that must own nothing yet, since its old contents are overwritten. refs stays 0
// here; script_master_object_create sets it.
int script_master_object_parse(ScriptMasterObject* o, ArchiveIndex* archive, const uint8_t* blob, uint64_t size,
                               uint32_t channel, int* status) {
  set_status(status, 0);
  if (!o || !blob || size < SCRIPT_MASTER_HEADER_BYTES) {
    set_status(status, ZARN_EINVAL);
    return 0;
  }
  // h places the first group, while the fixed fields are read from the first 44 bytes whatever h
  // is. With h = 60 there are 16 extra bytes at offset 44 and the groups start at 60.
  uint64_t h = rd16(blob + 2);
  if (h < SCRIPT_MASTER_HEADER_MIN || h > size) {
    set_status(status, ZARN_EINVAL);
    return 0;
  }
  memset(o, 0, sizeof(*o));
  // Taken before any pointer into the blob is stored, because params, extra, payloads and track
  // data all refer to the archive's memory.
  int err = archive_index_retain(archive);
  if (err) {
    set_status(status, err);
    return 0;
  }
  o->archive = archive;
  o->group_count = blob[1];
  o->word_a = rd32(blob + 4);
  o->word_b = rd32(blob + 8);
  o->transparent = blob[12];
  o->params = blob + 12;
  o->entry_fade = read_fade(blob + 20);
  o->exit_fade = read_fade(blob + 28);
  o->master_index = rd32(blob + 36);
  o->channel = channel;
  if (h > SCRIPT_MASTER_HEADER_BYTES) {
    o->extra = blob + SCRIPT_MASTER_HEADER_BYTES;
    o->extra_size = (uint32_t)(h - SCRIPT_MASTER_HEADER_BYTES);
  }
  if (o->group_count == 0) return 1;
  err = groups_parse(o, blob, size, h);
  if (err) {
    // No track has been decoded yet, so freeing the arrays is enough. It must come before the
    // memset, which would lose the groups pointer.
    records_free(o);
    archive_index_release(&o->archive);
    memset(o, 0, sizeof(*o));
    set_status(status, err);
    return 0;
  }
  return 1;
}

int script_master_object_free(ScriptMasterObject* o) {
  if (!o || o->use_count) return 0;
  if (o->groups) {
    for (uint32_t g = 0; g < o->group_count; ++g) {
      ScriptMasterGroup* group = &o->groups[g];
      for (uint32_t e = 0; group->elements && e < group->element_count; ++e) {
        ScriptMasterElement* el = &group->elements[e];
        for (uint32_t t = 0; el->tracks && t < el->track_count; ++t) {
          // Tracks freed before a refusal stay freed and marked undecoded, so a later call goes
          // past them.
          if (!track_object_free(&el->tracks[t])) return 0;
        }
      }
    }
  }
  // The track arrays hold the only pointers kept here to the decoded objects, so they go last.
  records_free(o);
  if (o->archive) archive_index_release(&o->archive);
  memset(o, 0, sizeof(*o));
  return 1;
}

int script_master_object_create(ScriptMasterTable* table, ArchiveIndex* archive, const uint8_t* blob, uint64_t size,
                                uint32_t channel, int* status) {
  set_status(status, 0);
  // A plain refusal: the status stays 0, unlike the errors below.
  if (!table || !table->bindings || !blob) return 0;
  if (size < SCRIPT_MASTER_HEADER_BYTES || rd16(blob + 2) < SCRIPT_MASTER_HEADER_MIN) {
    set_status(status, ZARN_EINVAL);
    return 0;
  }
  uint32_t index = rd32(blob + 36);
  if (index >= table->count) {
    set_status(status, ZARN_ERANGE);
    return 0;
  }
  // An occupied slot counts as done; nothing is parsed and no reference is added.
  if (table->bindings[index]) return 1;
  ScriptMasterObject* o = (ScriptMasterObject*)calloc(1, sizeof(ScriptMasterObject));
  if (!o) {
    set_status(status, ZARN_ENOMEM);
    return 0;
  }
  if (!script_master_object_parse(o, archive, blob, size, channel, status)) {
    free(o);
    return 0;
  }
  // This first reference belongs to the table slot and is given up through
  // script_master_object_release.
  o->refs = 1;
  if (!script_master_table_bind(table, index, o)) {
    object_destroy(o);
    // The new object is gone by now; the call still succeeds if the slot holds another one.
    if (!table->bindings[index]) {
      set_status(status, ZARN_EINVAL);
      return 0;
    }
    return 1;
  }
  return 1;
}

int script_master_object_release(ScriptMasterTable* table, const uint8_t* blob, uint64_t size,
                                 ScriptMasterObject** object, int* status) {
  set_status(status, 0);
  if (!table || !object) {
    set_status(status, ZARN_EINVAL);
    return 0;
  }
  // Only the first call looks up the slot. Unbinding moves the slot's reference into *object, so
  // the caller must keep that pointer and pass it again after a busy answer.
  if (!*object) {
    // The index word occupies bytes 36 to 39, hence at least 40 bytes.
    if (!blob || size < 40 || rd16(blob + 2) <= 12) {
      set_status(status, ZARN_EINVAL);
      return 0;
    }
    uint32_t index = rd32(blob + 36);
    if (index >= table->count) {
      set_status(status, ZARN_ERANGE);
      return 0;
    }
    *object = (ScriptMasterObject*)script_master_table_unbind(table, index);
    if (!*object) return 1;
  }
  // Kept in the caller's hand while nodes play it, so the package waits for them.
  if ((*object)->use_count) {
    set_status(status, ZARN_EBUSY);
    return 0;
  }
  return unref(object, status);
}

// Adds a reference and a use in one step; script_master_object_drop undoes both.
int script_master_object_retain(ScriptMasterObject* o, int* status) {
  set_status(status, 0);
  if (!o) {
    set_status(status, ZARN_EINVAL);
    return 0;
  }
  // Both counters are tested before either moves, so a refusal leaves them in step. An object with
  // no references cannot be revived.
  if (o->refs == 0 || o->refs == UINT64_MAX || o->use_count == UINT64_MAX) {
    set_status(status, ZARN_EOVERFLOW);
    return 0;
  }
  o->refs++;
  o->use_count++;
  return 1;
}

int script_master_object_drop(ScriptMasterObject** slot, int* status) {
  set_status(status, 0);
  if (!slot || !*slot) {
    set_status(status, ZARN_EINVAL);
    return 0;
  }
  ScriptMasterObject* o = *slot;
  if (o->use_count == 0) return 0;
  // Lowered first because the final free refuses an object in use. With refs 2 and use_count 1,
  // the drop leaves 1 and 0; with refs 1 it frees the object.
  o->use_count--;
  if (!unref(slot, status)) {
    // A refused unref has not freed o, so the use can be put back and the drop retried.
    o->use_count++;
    return 0;
  }
  return 1;
}

// Gives up a reference without touching use_count, for holders that did not come through
// script_master_object_retain. The last reference is refused as busy while use_count is not zero.
int script_master_object_unref(ScriptMasterObject** slot, int* status) {
  set_status(status, 0);
  if (!slot || !*slot) {
    set_status(status, ZARN_EINVAL);
    return 0;
  }
  return unref(slot, status);
}

int script_track_decode(ScriptTrack* track, int* status) {
  set_status(status, 0);
  if (!track) {
    set_status(status, ZARN_EINVAL);
    return 0;
  }
  // Repeated calls share the first decoded object.
  if (track->decoded) return 1;
  if (track->type > SCRIPT_TRACK_TIMED) {
    set_status(status, ZARN_ENOTSUP);
    return 0;
  }
  int err = 0;
  int ok = 0;
  void* object = nullptr;
  if (track->type == SCRIPT_TRACK_CURVE) {
    object = calloc(1, sizeof(ScriptCurveTrack));
    if (object) ok = script_curve_track_parse((ScriptCurveTrack*)object, track->data, track->length, &err);
  } else if (track->type == SCRIPT_TRACK_TIMED) {
    object = calloc(1, sizeof(ScriptTimedList));
    if (object) ok = script_timed_list_decode((ScriptTimedList*)object, track->data, track->length, &err);
  } else {
    object = calloc(1, sizeof(ScriptEventTrack));
    if (object) ok = script_event_track_parse((ScriptEventTrack*)object, track->data, track->length, track->type, &err);
  }
  if (!object) {
    set_status(status, ZARN_ENOMEM);
    return 0;
  }
  if (!ok) {
    free(object);
    set_status(status, err ? err : ZARN_EINVAL);
    return 0;
  }
  // Stored only after a successful parse, so a failed track stays undecoded and may be tried
  // again.
  track->object = object;
  track->decoded = 1;
  return 1;
}

// Reads a 4-byte header, entry count then output capacity, followed by entries that each start
// with their own size. The list must own nothing on entry, as it is cleared first.
int script_timed_list_decode(ScriptTimedList* list, const uint8_t* data, uint64_t length, int* status) {
  set_status(status, 0);
  if (!list || (!data && length)) {
    set_status(status, ZARN_EINVAL);
    return 0;
  }
  memset(list, 0, sizeof(*list));
  if (length < 4) {
    set_status(status, ZARN_EINVAL);
    return 0;
  }
  uint32_t c = rd16(data);
  uint32_t v = rd16(data + 2);
  // Bounds the count before allocating: 28 bytes leave 24, room for 3 entries at most.
  if ((length - 4) / SCRIPT_TIMED_ENTRY_MIN < c) {
    set_status(status, ZARN_EINVAL);
    return 0;
  }
  ScriptTimedEntry* entries = nullptr;
  if (c) {
    entries = (ScriptTimedEntry*)calloc(c, sizeof(ScriptTimedEntry));
    if (!entries) {
      set_status(status, ZARN_ENOMEM);
      return 0;
    }
  }
  // Published before the loop so that script_timed_list_free can clean up after a bad entry;
  // payloads not reached are null.
  list->entries = entries;
  list->count = c;
  list->capacity = v;
  uint64_t at = 4;
  for (uint32_t i = 0; i < c; ++i) {
    uint64_t left = length - at;
    uint32_t size = left >= 2 ? rd16(data + at) : 0;
    // The minimum of 8 also guarantees that at moves forward, and the upper bound keeps it within
    // length. A size of 12 means 4 payload bytes.
    if (size < SCRIPT_TIMED_ENTRY_MIN || size > left) {
      script_timed_list_free(list);
      set_status(status, ZARN_EINVAL);
      return 0;
    }
    ScriptTimedEntry* e = &entries[i];
    e->frame = rd16(data + at + 2);
    e->value = (int32_t)rd32(data + at + 4);
    e->payload_size = size - SCRIPT_TIMED_ENTRY_MIN;
    if (e->payload_size) {
      e->payload = (uint8_t*)malloc(e->payload_size);
      if (!e->payload) {
        script_timed_list_free(list);
        set_status(status, ZARN_ENOMEM);
        return 0;
      }
      memcpy(e->payload, data + at + SCRIPT_TIMED_ENTRY_MIN, e->payload_size);
    }
    at += size;
  }
  return 1;
}

// Frees the contents but not the list record, which stays with the caller. Clearing it makes a
// second call harmless.
void script_timed_list_free(ScriptTimedList* list) {
  if (!list) return;
  for (uint32_t i = 0; list->entries && i < list->count; ++i) free(list->entries[i].payload);
  free(list->entries);
  memset(list, 0, sizeof(*list));
}

namespace {

// Counts only the run at the front; a frame 0 entry behind a later frame is not included.
uint32_t leading_zero_frames(const ScriptTimedList* list) {
  uint32_t n = 0;
  while (n < list->count && list->entries[n].frame == 0) ++n;
  return n;
}

// Makes the output buffer and emits the entries of frame 0.
int cursor_start(ScriptEventCursor* c, int* more, uint8_t* flags, int* status) {
  const ScriptTimedList* list = c->list;
  c->next = 0;
  c->output_count = 0;
  c->last_time = 0.0f;
  c->output = nullptr;
  if (list->count) {
    uint32_t lead = leading_zero_frames(list);
    // All frame 0 entries must fit one batch. This also means lead is 0 when capacity is 0 and no
    // buffer is made.
    if (lead > list->capacity) {
      set_status(status, ZARN_EOVERFLOW);
      return 0;
    }
    if (list->capacity) {
      int err = 0;
      if (!script_arena_alloc_payload(c->arena, list->capacity * SCRIPT_EVENT_CURSOR_ENTRY,
                                      list->capacity * (uint32_t)sizeof(ScriptTimedEntry*), &c->output_handle, &err)) {
        set_status(status, err ? err : ZARN_EIO);
        return 0;
      }
      c->output = (const ScriptTimedEntry**)c->output_handle.data;
    }
    for (uint32_t i = 0; i < lead; ++i) c->output[c->output_count++] = &list->entries[i];
    c->next = lead;
    if (lead && flags) *flags |= SCRIPT_CURSOR_EMITTED;
  }
  if (more) *more = c->next < list->count ? 1 : 0;
  return 1;
}

}  // namespace

int script_event_cursor_create(ScriptRecordArena* arena, const ScriptTimedList* list, ScriptEventCursor** cursor,
                               int* more, uint8_t* flags, int* status) {
  set_status(status, 0);
  if (more) *more = 0;
  // A cursor already in the caller's slot is refused, so it is not overwritten and lost.
  if (!arena || !list || !cursor || *cursor) return 0;
  ScriptArenaHandle handle = {};
  int err = 0;
  if (!script_arena_alloc_payload(arena, SCRIPT_EVENT_CURSOR_BLOCK, sizeof(ScriptEventCursor), &handle, &err)) {
    set_status(status, err ? err : ZARN_EIO);
    return 0;
  }
  ScriptEventCursor* c = (ScriptEventCursor*)handle.data;
  c->arena = arena;
  c->self = handle;
  c->list = list;
  // When cursor_start fails it has made no output buffer, so only the cursor's own block goes
  // back.
  if (!cursor_start(c, more, flags, status)) {
    script_arena_free(arena, &handle);
    return 0;
  }
  *cursor = c;
  return 1;
}

// Starts the list over from frame 0 with a new output buffer, so pointers from
// script_event_cursor_output become stale.
int script_event_cursor_reset(ScriptEventCursor* c, int* more, uint8_t* flags, int* status) {
  set_status(status, 0);
  if (more) *more = 0;
  if (!c || !c->list) {
    set_status(status, ZARN_EINVAL);
    return 0;
  }
  if (c->output_handle.block && !script_arena_free(c->arena, &c->output_handle)) {
    set_status(status, ZARN_EBUSY);
    return 0;
  }
  // cursor_start does not allocate for an empty list or zero capacity; without this the old handle
  // would remain and be freed twice.
  c->output_handle = ScriptArenaHandle{};
  return cursor_start(c, more, flags, status);
}

// Emits the entries due up to time. Entries are taken in list order and stop at the first later
// frame, so the list should ascend. An earlier time emits nothing; only a reset goes back.
int script_event_cursor_advance(ScriptEventCursor* c, float time, uint8_t* flags, int* more, int* status) {
  set_status(status, 0);
  if (more) *more = 0;
  if (!c || !c->list) {
    set_status(status, ZARN_EINVAL);
    return 0;
  }
  const ScriptTimedList* list = c->list;
  // last_time is the frame of the last emitted entry, not the last time passed. Advancing to 0
  // after a start therefore keeps the frame 0 entries. With entries at 5 and 5, advancing to 6
  // emits both and sets 5; advancing to 7 then clears the batch.
  if (time != c->last_time) c->output_count = 0;
  uint32_t end = c->next;
  while (end < list->count && (float)list->entries[end].frame <= time) ++end;
  uint32_t due = end - c->next;
  // Checked before anything is emitted: three due entries with room for two are refused and next
  // stays where it was.
  if (due > list->capacity - c->output_count) {
    set_status(status, ZARN_EOVERFLOW);
    return 0;
  }
  for (; c->next < end; ++c->next) c->output[c->output_count++] = &list->entries[c->next];
  if (due) {
    c->last_time = (float)list->entries[end - 1].frame;
    if (flags) *flags |= SCRIPT_CURSOR_EMITTED;
  }
  if (more) *more = c->next < list->count ? 1 : 0;
  return 1;
}

// The array belongs to the cursor, and the next advance may overwrite it. Read no more than count
// entries.
const ScriptTimedEntry* const* script_event_cursor_output(const ScriptEventCursor* c, uint32_t* count) {
  if (count) *count = c ? c->output_count : 0;
  return c ? c->output : nullptr;
}

void script_event_cursor_free(ScriptEventCursor** slot) {
  if (!slot || !*slot) return;
  ScriptEventCursor* c = *slot;
  ScriptRecordArena* arena = c->arena;
  if (c->output_handle.block) script_arena_free(arena, &c->output_handle);
  // The handle lives inside the block being freed, so a copy is passed. The output buffer goes
  // first for the same reason: its handle is in that block too.
  ScriptArenaHandle self = c->self;
  script_arena_free(arena, &self);
  *slot = nullptr;
}
