/*
 * Loads the table of sound triggers, links it to the sound system's owner, and turns a trigger id
 * into a bank and instrument for a world object. Loading builds a reference-counted leaf holding
 * the table, the emitters, a focus object and a list of admitted objects; attaching then joins the
 * world and its owner in both directions. A query checks that link, admits the object if one of
 * its shapes needs it, makes it the focus and resolves the id. Teardown runs the other way: detach
 * first, then destroy. Functions taking the world claim it with sound_world_take and give it back
 * on the way out, while those taking a leaf leave the claim to their caller.
 */
#include "audio/game/world/sound_triggers.h"

#include <stdlib.h>
#include <string.h>

#include <new>

#include "files/lz.h"
#include "files/mounted_archive.h"
#include "game/actors/world_object.h"
#include "game/loop/game_random.h"
#include "game/world/world_emitters.h"
#include "host/common/status.h"

namespace {

// Record sizes by kind; a kind outside 1..4 is read as its common part alone.
uint32_t record_size(uint32_t kind) {
  switch (kind) {
    case SOUND_TRIGGER_FIXED: return 24;
    case SOUND_TRIGGER_WEIGHTED: return 56;
    case SOUND_TRIGGER_NAMED: return 48;
    default: return SOUND_TRIGGER_COMMON;
  }
}

// Built byte by byte, lowest first, so records may sit at any alignment and the host's byte order
// plays no part.
uint32_t u32_at(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
int32_t i32_at(const uint8_t* p) { return (int32_t)u32_at(p); }


// Runs when the last reference goes. The table, file and object references are not touched here:
// sound_world_destroy lets go of them before it drops the world's reference.
void leaf_free(void* user) {
  SoundWorldLeaf* leaf = (SoundWorldLeaf*)user;
  delete[] leaf->emitters;
  delete leaf;
}

// The position record points at its own coordinates inside the emitter, so an emitter must be set
// up where it will stay; a copy would still point into the original.
void emitter_init(SoundWorldEmitter* e, SoundWorldLeaf* leaf) {
  *e = SoundWorldEmitter{};
  e->handle = -1;
  e->position.w = 1.0f;
  e->position.owner = leaf;
  e->position.position = &e->position.x;
  e->sampled_state = -1.0f;
}

// The monitor flag decides whether an emitter that merely has a monitor counts as busy: detaching
// asks with 1, destroying with 0.
int emitter_busy(const SoundWorldEmitter* e, int monitor) {
  return e->active || e->retiring || e->launch_pushed || e->group_pushed || (monitor && e->monitor);
}

int emitters_busy(const SoundWorldLeaf* leaf, int monitor) {
  if (!leaf || !leaf->emitters) return 0;
  for (uint32_t i = 0; i < SOUND_WORLD_EMITTERS; ++i)
    if (emitter_busy(&leaf->emitters[i], monitor)) return 1;
  return 0;
}

// The focus object's reference: its owner link's count when it has one, else the object's.
int focus_take(WorldObject* o) {
  if (WorldOwnerRecord* link = o->owner) {
    // A zero count means the owner is already going away and must not be revived; a full count
    // would wrap to zero.
    if (link->count == 0 || link->count == UINT64_MAX) return ZARN_EBUSY;
    ++link->count;
    return 0;
  }
  return world_object_retain(o) ? 0 : ZARN_EBUSY;
}

// The link is the one noted when the reference was taken, not the object's present owner, so the
// count goes back where it came from. A null link means the object itself was retained.
void focus_drop(WorldObject* o, WorldOwnerRecord* link) {
  if (link) {
    if (link->count && --link->count == 0 && link->release) link->release(link->user);
  } else {
    world_object_release(o);
  }
}

void focus_clear(SoundWorldLeaf* leaf) {
  if (leaf->focus) focus_drop(leaf->focus, leaf->focus_owner);
  leaf->focus = nullptr;
  leaf->focus_owner = nullptr;
}

void cache_clear(SoundWorldLeaf* leaf) {
  leaf->cache_object = nullptr;
  leaf->cache_result = 0;
  leaf->cache_valid = 0;
}

// Steps 5 to 8 of the load, on the pending leaf.
int load_table(SoundWorldLeaf* leaf, FileService* files, int32_t priority) {
  uint32_t size = 0;
  FileStatus status = {};
  if (!file_service_query_size(files, nullptr, SOUND_TRIGGER_PATH, &size, &status)) {
    if (status.code == 0 && (status.kind == FILE_STATUS_NOT_FOUND || status.kind == FILE_STATUS_READ_FAILED)) {
      // A missing or unreadable file without an error code still counts as a successful load: the
      // world can be attached, but has_table stays 0 and queries answer ZARN_ENODATA.
      leaf->loaded = 1;
      return 0;
    }
    return status.code ? status.code : ZARN_EIO;
  }
  AssetFile* f = &leaf->file;
  if (!asset_file_load_lenient(f, files, SOUND_TRIGGER_PATH, priority)) return f->last_error ? f->last_error : ZARN_EIO;
  // The bytes read must match the size asked for beforehand, so a file that changed or was cut
  // short in between is refused.
  if (f->status.kind != FILE_STATUS_OK || (size && !f->data) || f->size != size)
    return f->status.code ? f->status.code : ZARN_EIO;

  uint64_t decoded_size = 0;
  int lz = lz_get_decoded_size(f->data, f->size, &decoded_size);
  // Results other than bad input and LZ_OK fall through, and the bytes are parsed as they stand.
  if (lz == LZ_BAD_INPUT) return ZARN_ENOTSUP;
  if (lz == LZ_OK) {
    if (decoded_size == 0) return ZARN_EINVAL;
    uint8_t* out = (uint8_t*)malloc((size_t)decoded_size);
    if (!out) return ZARN_ENOMEM;
    uint64_t produced = 0;
    if (lz_decode(f->data, f->size, out, decoded_size, &produced) != LZ_OK || produced != decoded_size) {
      free(out);
      return ZARN_EINVAL;
    }
    // The decoded buffer replaces the raw one in the file record, with the size updated alongside,
    // so the parse sees a matching pair.
    free(f->data);
    f->data = out;
    f->size = decoded_size;
  }
  int rc = sound_trigger_table_parse(f->data, f->size, &leaf->table, &leaf->entry_count);
  if (rc) return rc;
  leaf->loaded = 1;
  // Kept apart from loaded because the parse can succeed with a null table, when the first byte is
  // not zero.
  leaf->has_table = leaf->table ? 1 : 0;
  return 0;
}

}  // namespace

// On failure the table stays null and the count 0. On success the caller owns the table, to be
// freed with free, and it holds copies, so the source bytes may go.
int sound_trigger_table_parse(const uint8_t* data, uint64_t size, WorldAudioTrigger** table, uint32_t* count) {
  if (!table || !count) return ZARN_EINVAL;
  *table = nullptr;
  *count = 0;
  if (!data || size == 0) return ZARN_EINVAL;
  if (data[0] != 0) return 0;  // not a definition file: no table
  if (size < SOUND_TRIGGER_HEADER) return ZARN_EINVAL;
  uint32_t n = u32_at(data + 8);
  if (n > SOUND_TRIGGER_COUNT_MAX) return ZARN_EOVERFLOW;
  // Every record takes at least its common part, so a count the bytes cannot hold is bad
  // data, found before a table of that size is allocated.
  if (n > (size - SOUND_TRIGGER_HEADER) / SOUND_TRIGGER_COMMON) return ZARN_EINVAL;
  // Two zeroed entries come before the file's records, so record i gets id i + 2. A file of 5
  // records gives a count of 7 and ids 2 to 6.
  WorldAudioTrigger* t = (WorldAudioTrigger*)calloc((size_t)n + 2, sizeof(WorldAudioTrigger));
  if (!t) return ZARN_ENOMEM;
  uint64_t at = SOUND_TRIGGER_HEADER;
  for (uint32_t i = 0; i < n; ++i) {
    uint64_t left = size - at;
    // The kind decides the record's length, so its 4 bytes must be there before the full length
    // can be checked.
    if (left < 4) {
      free(t);
      return ZARN_EINVAL;
    }
    const uint8_t* r = data + at;
    uint32_t kind = u32_at(r);
    uint32_t length = record_size(kind);
    if (left < length) {
      free(t);
      return ZARN_EINVAL;
    }
    WorldAudioTrigger* d = &t[i + 2];
    d->kind = kind;
    d->member = i32_at(r + 4);
    d->restart = i32_at(r + 8);
    d->note = i32_at(r + 12);
    switch (kind) {
      case SOUND_TRIGGER_FIXED:
        d->bank = i32_at(r + 16);
        d->instrument = i32_at(r + 20);
        break;
      case SOUND_TRIGGER_WEIGHTED:
        d->bank = i32_at(r + 16);
        for (uint32_t k = 0; k < 4; ++k) {
          d->instruments[k] = i32_at(r + 20 + 4 * k);
          d->weights[k] = i32_at(r + 36 + 4 * k);
        }
        d->weight_total = i32_at(r + 52);
        d->instrument = d->instruments[0];
        break;
      case SOUND_TRIGGER_NAMED:
        // The name must end inside its field, otherwise later string reads of the copy would run
        // past it.
        if (!memchr(r + 16, 0, SOUND_TRIGGER_NAME)) {
          free(t);
          return ZARN_EINVAL;
        }
        memcpy(d->name, r + 16, SOUND_TRIGGER_NAME);
        break;
      default: break;
    }
    // A kind outside 1..4 is not stepped over: the records after it repeat it.
    if (kind >= SOUND_TRIGGER_FIXED && kind <= SOUND_TRIGGER_HOOK) at += length;
  }
  *table = t;
  *count = n + 2;
  return 0;
}

// Scales a draw of 0..32767 to 0..weight_total and finds the band it falls in. With weights 10,
// 20, 30, 40 and total 100, a draw of 16384 gives 50; the bands end at 10, 30 and 60, so the pick
// is 2. A draw of 32767 gives 100 and picks 3.
uint32_t sound_trigger_weighted_pick(const WorldAudioTrigger* d, uint32_t draw) {
  // Unsigned product and quotient, signed comparisons; the fourth weight takes no part.
  int32_t e = (int32_t)((draw * (uint32_t)d->weight_total) / 32767u);
  int32_t first = d->weights[0];
  // Added as unsigned because signed overflow is undefined and the weights come straight from the
  // file.
  int32_t second = (int32_t)((uint32_t)first + (uint32_t)d->weights[1]);
  int32_t third = (int32_t)((uint32_t)second + (uint32_t)d->weights[2]);
  return e < first ? 0 : e < second ? 1 : e < third ? 2 : 3;
}

// A world that already has its leaf answers 0 without reading anything. After a failed load the
// leaf stays pending, and further loads answer ZARN_EBUSY until sound_world_destroy clears it.
int sound_world_load(SoundWorld* w, FileService* files, const int32_t* priority) {
  if (!w || !files || !priority) return ZARN_EINVAL;
  if (w->retiring) return ZARN_EBUSY;
  if (sound_world_take(w)) return ZARN_EBUSY;
  int rc = 0;
  if (w->leaf) {
    rc = 0;
  } else if (w->pending) {
    rc = ZARN_EBUSY;
  } else {
    SoundWorldLeaf* leaf = new (std::nothrow) SoundWorldLeaf();
    if (!leaf) {
      sound_world_give(w);
      return ZARN_ENOMEM;
    }
    // Linked before anything else can fail, so sound_world_destroy can find a half-loaded leaf and
    // release its file.
    w->pending = leaf;
    // This first reference is the world's own; sound_world_destroy drops it.
    leaf->references.store(1);
    leaf->destroy = leaf_free;
    leaf->destroy_user = leaf;
    leaf->files = files;
    leaf->emitters = new (std::nothrow) SoundWorldEmitter[SOUND_WORLD_EMITTERS];
    if (leaf->emitters) {
      for (uint32_t i = 0; i < SOUND_WORLD_EMITTERS; ++i) emitter_init(&leaf->emitters[i], leaf);
    } else {
      // The table is still loaded after this, and an error from that load is reported in
      // preference to this one.
      leaf->latched_error = ZARN_ENOMEM;
    }
    rc = load_table(leaf, files, *priority);
    if (rc == 0 && leaf->latched_error) rc = leaf->latched_error;
    if (rc == 0) {
      w->leaf = leaf;
      w->pending = nullptr;
    }
  }
  sound_world_give(w);
  return rc;
}

int sound_world_holds(const SoundWorld* w) { return w && (w->leaf || w->pending) ? 1 : 0; }

int sound_world_attach(SoundWorld* w, SoundSystemOwner* owner) {
  if (!w || !owner) return ZARN_EINVAL;
  if (sound_world_take(w)) return ZARN_EBUSY;
  int rc = 0;
  // A loaded leaf is enough; it need not have a table.
  if (!w->leaf || !w->leaf->loaded) {
    rc = ZARN_ENODATA;
  } else if ((w->owner && w->owner != owner) || (owner->world && owner->world != w)) {
    rc = ZARN_EBUSY;
  } else {
    w->owner = owner;
    owner->world = w;
  }
  sound_world_give(w);
  return rc;
}

int sound_world_detach(SoundWorld* w, SoundSystemOwner* owner) {
  if (!w || !owner) return ZARN_EINVAL;
  // Asked before the world is claimed, so a busy sound system leaves the world untouched.
  if (owner->hooks && owner->hooks->busy && owner->hooks->busy(owner)) return ZARN_EBUSY;
  if (sound_world_take(w)) return ZARN_EBUSY;
  int rc = 0;
  if (w->owner != owner || owner->world != w) {
    rc = ZARN_EINVAL;
  } else if (emitters_busy(w->leaf, 1)) {
    rc = ZARN_EBUSY;
  } else {
    w->owner = nullptr;
    owner->world = nullptr;
  }
  sound_world_give(w);
  return rc;
}

int sound_world_leaf_retain(SoundWorldLeaf* leaf) {
  if (!leaf) return ZARN_EINVAL;
  uint64_t n = leaf->references.load();
  for (;;) {
    // A count of zero means destruction has begun, so the leaf can't be brought back. A failed
    // exchange reloads n, so both limits are checked again on each round.
    if (n == 0) return ZARN_EINVAL;
    if (n == UINT64_MAX) return ZARN_EOVERFLOW;
    if (leaf->references.compare_exchange_weak(n, n + 1)) return 0;
  }
}

void sound_world_leaf_release(SoundWorldLeaf* leaf) {
  if (!leaf) return;
  uint64_t n = leaf->references.load();
  for (;;) {
    if (n == 0) return;
    if (leaf->references.compare_exchange_weak(n, n - 1)) break;
  }
  // n still holds the count from before the decrement, so 1 means this call dropped the last
  // reference.
  if (n == 1 && leaf->destroy) leaf->destroy(leaf->destroy_user);
}

int sound_world_destroy(SoundWorld* w) {
  if (!w) return ZARN_EINVAL;
  // An attached world is refused, so sound_world_detach has to come first.
  if (w->owner || w->retiring) return ZARN_EBUSY;
  if (sound_world_take(w)) return ZARN_EBUSY;
  SoundWorldLeaf* leaf = w->leaf ? w->leaf : w->pending;
  if (!leaf) {
    sound_world_give(w);
    return 0;
  }
  if (emitters_busy(leaf, 0)) {
    sound_world_give(w);
    return ZARN_EBUSY;
  }
  AssetReleaseResult released = {};
  int rc = asset_file_release_status(&leaf->file, leaf->files, &released);
  // The file goes first because its release can fail: returning here leaves the focus, admitted
  // objects and table intact, and the call can be repeated.
  if (rc || !released.done) {
    sound_world_give(w);
    return rc ? rc : ZARN_EIO;
  }
  // The focus reference goes back the way the focus rule took it (on the owner link when
  // the object has one), as clear and forget do.
  focus_clear(leaf);
  for (int32_t i = 0; i < leaf->admitted_count; ++i) world_object_release(leaf->admitted[i]);
  leaf->admitted_count = 0;
  cache_clear(leaf);
  free(leaf->table);
  leaf->table = nullptr;
  // Others may still hold the leaf. With the count at 0 and the table null, resolving an id for
  // them answers not valid instead of reading freed memory.
  leaf->entry_count = 0;
  leaf->has_table = 0;
  if (w->leaf == leaf) w->leaf = nullptr;
  if (w->pending == leaf) w->pending = nullptr;
  sound_world_give(w);
  // Dropped after the world no longer points at the leaf, since this may free it.
  sound_world_leaf_release(leaf);
  return 0;
}

int sound_world_trigger_needs_member(const SoundWorldLeaf* leaf, int32_t id, uint8_t* out) {
  if (!leaf || !out || !leaf->loaded) return ZARN_EINVAL;
  *out = 0;
  // Ids 0 and 1 are the two entries no file record fills, so they are answered even without a
  // table.
  if (id == 0 || id == 1) return 0;
  if (!leaf->has_table || !leaf->table) return ZARN_ENODATA;
  if (id < 0 || (uint32_t)id >= leaf->entry_count) return ZARN_EINVAL;
  *out = leaf->table[id].member == 1 ? 1 : 0;
  return 0;
}

int sound_world_trigger_resolve(const SoundWorldLeaf* leaf, int32_t id, GameRandom* random, int32_t* bank,
                                int32_t* instrument, uint8_t* valid) {
  if (!leaf || !bank || !instrument || !valid || !leaf->loaded || id < 0) return ZARN_EINVAL;
  *valid = 0;
  *bank = 0;
  *instrument = 0;
  // An id past the end or a missing table is not an error: the status is 0 and valid stays 0, so
  // callers must check both.
  if ((uint32_t)id >= leaf->entry_count || !leaf->table) return 0;
  const WorldAudioTrigger* d = &leaf->table[id];
  switch (d->kind) {
    case SOUND_TRIGGER_FIXED:
      *bank = d->bank;
      *instrument = d->instrument;
      *valid = 1;
      return 0;
    case SOUND_TRIGGER_WEIGHTED: {
      if (!random) return ZARN_EINVAL;
      // The mask keeps 15 bits, the 0..32767 range the pick divides by.
      uint32_t pick = sound_trigger_weighted_pick(d, random_next(random) & 0x7FFF);
      *bank = d->bank;
      *instrument = d->instruments[pick];
      *valid = 1;
      return 0;
    }
    case SOUND_TRIGGER_NAMED:
      *bank = SOUND_TRIGGER_NAMED_BANK;
      *instrument = 0;
      *valid = 1;
      return 0;
    default: return id == (int32_t)SOUND_TRIGGER_RIDER_HOOK ? ZARN_ENOTSUP : 0;
  }
}

// Remembers the last object asked about, found or not. Whoever changes the admitted list must call
// cache_clear, or this repeats the old answer.
int sound_world_leaf_has_object(SoundWorldLeaf* leaf, const WorldObject* object) {
  if (!leaf || !object) return 0;
  if (leaf->cache_valid && leaf->cache_object == object) return leaf->cache_result;
  leaf->cache_object = object;
  leaf->cache_valid = 1;
  leaf->cache_result = 0;
  for (int32_t i = leaf->admitted_count; i-- > 0;) {
    if (leaf->admitted[i] == object) {
      leaf->cache_result = 1;
      return 1;
    }
  }
  return 0;
}

int sound_world_leaf_set_focus(SoundWorldLeaf* leaf, WorldObject* object) {
  if (!leaf) return ZARN_EINVAL;
  if (object) {
    // The new reference is taken before the old one is dropped, so setting the same object again
    // can't release it midway, and a refusal leaves the old focus in place.
    int rc = focus_take(object);
    if (rc) return rc;
  }
  WorldOwnerRecord* link = object ? object->owner : nullptr;
  focus_clear(leaf);
  leaf->focus = object;
  leaf->focus_owner = link;
  return 0;
}

int sound_world_query_object(SoundWorld* w, SoundSystemOwner* owner, const SoundGameplayRequest* request,
                             WorldObject* object, int32_t id, GameRandom* random, int32_t* bank,
                             int32_t* instrument, uint8_t* valid) {
  if (!w || !owner || !request || !object || !bank || !instrument || !valid) return ZARN_EINVAL;
  *valid = 0;
  if (w->retiring) return ZARN_EBUSY;
  if (sound_world_take(w)) return ZARN_EBUSY;
  SoundWorldLeaf* leaf = w->leaf;
  int rc = 0;
  if (w->owner != owner || owner->world != w || !leaf || !leaf->loaded || !leaf->has_table) {
    rc = ZARN_ENODATA;
  } else if (id < 0 || (uint32_t)id >= leaf->entry_count) {
    // Named triggers end here with status 0 and valid 0, leaving focus and admitted list alone,
    // although sound_world_trigger_resolve would report them as valid.
    rc = ZARN_EINVAL;
  } else if (leaf->table[id].kind == SOUND_TRIGGER_NAMED) {
    rc = 0;
  } else {
    // An object that is already the focus went through this admission when it became so, so
    // repeated queries for it skip the shape lookup.
    if (object != leaf->focus) {
      int32_t ids[4] = {};
      rc = world_object_sound_shape_ids(object, ids);
      uint8_t needs = 0;
      // Stops at the first shape id that needs membership, or at the first error, which then fails
      // the whole query.
      for (uint32_t i = 0; rc == 0 && i < 4 && !needs; ++i) rc = sound_world_trigger_needs_member(leaf, ids[i], &needs);
      if (rc == 0 && needs && !sound_world_leaf_has_object(leaf, object)) {
        // A full list admits nothing more; the object still becomes the focus.
        if (leaf->admitted_count < (int32_t)SOUND_WORLD_ADMITTED_MAX) {
          if (world_object_retain(object)) {
            leaf->admitted[leaf->admitted_count++] = object;
          } else {
            rc = ZARN_EBUSY;
          }
        }
        // The lookup just above cached this object as absent, which is wrong once it has been
        // admitted.
        cache_clear(leaf);
      }
      if (rc == 0) rc = sound_world_leaf_set_focus(leaf, object);
    }
    uint32_t kind = leaf->table[id].kind;
    // A fixed or weighted entry at the rider hook's id is resolved like others. With another kind,
    // the owner's hook handles the request and valid stays 0, so the caller gets no instrument to
    // play.
    if (rc == 0 && id == (int32_t)SOUND_TRIGGER_RIDER_HOOK && kind != SOUND_TRIGGER_FIXED &&
        kind != SOUND_TRIGGER_WEIGHTED) {
      *bank = 0;
      *instrument = 0;
      const SoundOwnerHooks* h = owner->hooks;
      rc = h && h->speech_trigger_first ? h->speech_trigger_first(owner, request) : ZARN_ENOTSUP;
    } else if (rc == 0) {
      rc = sound_world_trigger_resolve(leaf, id, random, bank, instrument, valid);
    }
  }
  sound_world_give(w);
  return rc;
}

int sound_world_forget_object(SoundWorld* w, const WorldObject* object) {
  if (!w || !object) return ZARN_EINVAL;
  if (sound_world_take(w)) return ZARN_EBUSY;
  SoundWorldLeaf* leaf = w->leaf;
  if (leaf) {
    int removed = 0;
    // The index stays put after a removal, because the next entry has moved into the same slot.
    for (int32_t i = 0; i < leaf->admitted_count;) {
      if (leaf->admitted[i] != object) {
        ++i;
        continue;
      }
      world_object_release(leaf->admitted[i]);
      --leaf->admitted_count;
      // The count is already lowered, so it gives the number of entries behind the gap. Removing
      // index 1 of 5 leaves a count of 4, and 3 pointers move down.
      memmove(&leaf->admitted[i], &leaf->admitted[i + 1], (size_t)(leaf->admitted_count - i) * sizeof(WorldObject*));
      leaf->admitted[leaf->admitted_count] = nullptr;
      removed = 1;
    }
    if (leaf->focus == object) {
      focus_clear(leaf);
      cache_clear(leaf);
    } else if (leaf->cache_object == object || removed) {
      // The cache compares addresses, so a forgotten object's answer must not survive for a new
      // object at the same address.
      cache_clear(leaf);
    }
  }
  sound_world_give(w);
  return 0;
}

// Drops the object references but keeps the table, file and emitters, so the world stays loaded
// and attached. A leaf that is still pending does not count and gives ZARN_ENODEV.
int sound_world_leaf_clear(SoundWorld* w) {
  if (!w) return ZARN_EINVAL;
  if (sound_world_take(w)) return ZARN_EBUSY;
  SoundWorldLeaf* leaf = w->leaf;
  if (!leaf) {
    sound_world_give(w);
    return ZARN_ENODEV;
  }
  for (int32_t i = 0; i < leaf->admitted_count; ++i) {
    world_object_release(leaf->admitted[i]);
    leaf->admitted[i] = nullptr;
  }
  leaf->admitted_count = 0;
  focus_clear(leaf);
  cache_clear(leaf);
  sound_world_give(w);
  return 0;
}
