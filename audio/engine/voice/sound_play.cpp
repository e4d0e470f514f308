/*
 * Starts the layers of a bank instrument that match a velocity and note as one linked group, and
 * stops them again when a play fails part way. Both play entry points pass through play_common,
 * which checks the arguments, to play_body, which works under the engine lock; they differ in
 * whether a recovery list can take over handles that would not stop. Such a list is finished by
 * sound_instance_list_stop and has to be empty before it serves another play. The bank release at
 * the end empties a table slot under the same lock, with the same busy count and blob borrow as a
 * play.
 */
#include "audio/engine/voice/sound_play.h"

#include <stdio.h>
#include <string.h>

#include <atomic>

#include "audio/engine/voice/sound_memory.h"
#include "host/common/log.h"
#include "host/common/status.h"

namespace {

// The refusal line may come every frame: the first 32 print, the rest are counted.
std::atomic<uint64_t> g_diag_lines{0};

void diag_line(const char* family, uint16_t grant, uint16_t request, const SoundEngine* e, uint32_t channels,
               int32_t slot, uint32_t instrument, uint64_t layer) {
  // The count goes on past the cap, which is how sound_play_diag_suppressed knows the number
  // dropped.
  if (g_diag_lines.fetch_add(1, std::memory_order_relaxed) >= ZARN_LOG_CAP_MOST) return;
  zarn_log("NATIVE31_AUDIO_DIAG family=%s selected=%04x request=%04x caps=%04x/%04x channels=%d slot=%d "
           "instrument=%zu layer=%zu",
           family, grant, request, e->caps_a, e->caps_b, (int)channels, (int)slot, (size_t)instrument, (size_t)layer);
}

// Placement only has to overlap and is granted as the word has it, while control is narrowed to
// the bits requested; a part the request leaves at zero accepts what the word offers. Request
// 0x0420 against word 0x04E0 gives place 0x0400, control 0x00E0 & 0x0020 = 0x0020 and the grant
// 0x0420.
int word_grant(uint16_t r, uint16_t word, uint32_t channels, uint16_t* grant) {
  uint16_t r_place = r & SOUND_CAPS_PLACEMENT;
  uint16_t r_control = r & SOUND_CAPS_CONTROL;
  uint16_t place = word & SOUND_CAPS_PLACEMENT;
  if (r_place != 0 && (r_place & place) == 0) return 0;
  uint16_t control = word & SOUND_CAPS_CONTROL;
  if (r_control != 0) control &= r_control;
  if (control == 0) return 0;
  // Tested after the narrowing: word 0x04E0 refuses two channels when no control bit is requested,
  // but a request for 0x0020 masks 0x0080 away and passes.
  if ((control & SOUND_CAPS_MULTI_CHANNEL_REFUSED) && channels > 1) return 0;
  if ((place | control) == 0) return 0;
  *grant = (uint16_t)(place | control);
  return 1;
}

// play and release lock table->engine alone, which covers the blobs and listeners only if they
// belong to that engine too.
int table_engines_match(const BankBlobTable* blobs, const SoundInstanceTable* table, const PatchListeners* listeners) {
  return table->engine && blobs->engine == table->engine && listeners->engine == table->engine;
}

// An error left without handles also counts as in use, so it has to be taken before the next play.
bool list_empty(const SoundInstanceList* l) { return !l->handles && l->count == 0 && l->error == 0 && !l->busy; }

// Stops what the handles name; keeps the handles whose instance is still there.
// *first_error: the first stop error.
uint64_t stop_handles(SoundInstanceTable* t, SoundInstanceHandle* handles, uint64_t count, int32_t* first_error) {
  // Survivors move to the front in order. kept never passes i, so no unread handle is overwritten:
  // {A, B, C} with only B left becomes B in front and a return of 1.
  uint64_t kept = 0;
  for (uint64_t i = 0; i < count; ++i) {
    SoundInstance* in = sound_instance_lookup(t, handles[i]);
    if (in) {
      int rc = sound_instance_stop_held(t, in);
      if (rc != 0 && *first_error == 0) *first_error = rc;
    }
    // The second lookup decides, not the stop's result: a handle stays as long as its instance can
    // be found, even after a stop that returned 0.
    if (sound_instance_lookup(t, handles[i])) handles[kept++] = handles[i];
  }
  return kept;
}

// A non-null entry is the go-ahead for the next stage: a failed preparation records its error or
// code and leaves entry null, so control falls through to the shared cleanup at the end.
void play_body(SoundResult* out, BankBlobTable* blobs, SoundInstanceTable* table, const PatchListeners* listeners,
               GameRandom* random, int32_t bank_index, uint32_t instrument, const SoundPlayParams* params,
               SoundInstanceList* list) {
  SoundEngine* e = table->engine;
  int rc = sound_engine_lock(e);
  if (rc != 0) {
    out->error = rc;
    return;
  }
  // done says that the lock was taken, not that anything sounded; it stays 1 on the failures
  // below.
  out->done = 1;
  // One more would wrap the count to 0 while others still hold it. This exit comes before the
  // increment and so skips the shared cleanup, which decrements.
  if (blobs->busy[0] == UINT32_MAX) {
    out->error = ZARN_EOVERFLOW;
    sound_engine_unlock(e);
    return;
  }
  blobs->busy[0]++;
  BankBlob* blob = nullptr;
  SoundInstanceHandle* handles = nullptr;
  uint64_t started = 0;
  bool loop_failed = false;
  bool borrowed = false;
  // voice_source_release_blob latches this error; it refuses plays from every index, not only the
  // one whose release failed.
  if (blobs->error != 0) {
    out->error = blobs->error;
  } else if (!blobs->entries[bank_index].blob || blobs->entries[bank_index].flag != 0) {
    out->code = SOUND_CODE_NONE;
  } else if (!bank_blob_borrow(blobs->entries[bank_index].blob)) {
    out->error = ZARN_EOVERFLOW;
  } else {
    blob = blobs->entries[bank_index].blob;
    borrowed = true;
  }
  BankEntry* entry = nullptr;
  if (blob) {
    int error = 0;
    entry = bank_blob_entry(blob, instrument, &error);
    if (!entry) {
      if (error != 0) out->error = error;
      else out->code = SOUND_CODE_NONE;
    } else if (entry->layer_count >= (1ull << 62)) {
      // With 4-byte handles, 2^62 of them would need 2^64 bytes, which wraps to 0 in a 64-bit
      // allocation size.
      out->error = ZARN_EOVERFLOW;
      entry = nullptr;
    } else if (entry->layer_count != 0) {
      // One slot per layer is enough, as a pass of the loop stores at most one handle. Allocating
      // before the first start means a refusal leaves no instance to stop.
      handles = (SoundInstanceHandle*)sound_memory_zeroed(sizeof(SoundInstanceHandle) * entry->layer_count);
      if (!handles) {
        out->error = ZARN_ENOMEM;
        entry = nullptr;
      }
    }
  }
  uint8_t group = 0;
  if (entry) {
    group = sound_instance_group_new_held(table);
    if (group == 0) {
      out->error = ZARN_ENOSPC;
      entry = nullptr;
    }
  }
  if (entry) {
    // Drawn once from the first layer's range, even if that layer does not match, and given to
    // each layer started so that they shift together.
    int32_t detune = 0;
    if (entry->layer_count != 0 && entry->layers[0].detune_range != 0) {
      detune = sound_random_range(random, entry->layers[0].detune_range);
    }
    for (uint64_t l = 0; l < entry->layer_count; ++l) {
      const PatchLayer* layer = &entry->layers[l];
      uint8_t v = params->selection_velocity, n = params->selection_note;
      // Both ends belong to the range: velocity 64 matches 0..64 and 64..127 alike, so two such
      // layers both sound.
      if (v < layer->velocity_low || v > layer->velocity_high || n < layer->note_low || n > layer->note_high) continue;
      SoundPlayParams p = *params;
      p.note = n;
      p.velocity = v;
      p.detune = detune;
      uint16_t grant = 0;
      uint32_t channels = layer->sample.channels;
      if (!sound_caps_grant(layer->requirement, e->caps_a, e->caps_b, channels, &grant)) {
        out->code = SOUND_CODE_NOTHING;
        // One refused layer gives up the whole play; the instances of earlier layers are stopped
        // below instead of sounding as a partial instrument.
        loop_failed = true;
        break;
      }
      uint16_t place = grant & SOUND_CAPS_PLACEMENT;
      uint64_t start = 0, end = 0;
      // The whole placement is compared, so a grant with two bits such as 0x0404 falls to the
      // refusal. With range sizes 16 and 8 first and 40 records in all, the first place searches
      // from 0 up to 16 and the second from 24 up to 40.
      if (place == SOUND_PLACE_FIRST) {
        end = e->range_sizes[0];
      } else if (place == SOUND_PLACE_SECOND) {
        start = e->range_sizes[0] + e->range_sizes[1];
        end = table->record_count;
      } else {
        diag_line(place == SOUND_PLACE_FAMILY_10 ? "10" : "other", grant, layer->requirement, e, channels, bank_index,
                  instrument, l);
        out->error = ZARN_ENOTSUP;
        loop_failed = true;
        break;
      }
      SoundInstance* in = nullptr;
      rc = sound_instance_start_held(table, blob, bank_index, instrument, (uint32_t)l, start, end,
                                     (uint8_t)layer->priority, &p, random, &in);
      if (rc == 0) {
        handles[started++] = in->handle;
        patch_layer_notify(listeners, layer, PATCH_EVENT_LAYER_STARTED);
        continue;
      }
      // A failed start can still hand back an instance. Its handle joins the others so that the
      // stop below reaches it.
      if (in) {
        handles[started++] = in->handle;
        if (list) {
          if (list->error == 0) list->error = in->error;
        } else {
          out->changed = 1;
        }
      }
      // ENOSPC is reported as nothing played, with error left 0; other failures go into error.
      if (rc == ZARN_ENOSPC) {
        out->code = SOUND_CODE_NOTHING;
      } else {
        out->error = rc;
      }
      loop_failed = true;
      break;
    }
    // An instance started early in the loop may be gone by now, so the handles are looked up again
    // and only those found are linked. If none is left, or no layer matched, code stays
    // SOUND_CODE_NOTHING without an error.
    if (!loop_failed) {
      uint64_t kept = 0;
      SoundInstance* live[SOUND_INSTANCE_MAX_RECORDS];
      for (uint64_t i = 0; i < started; ++i) {
        SoundInstance* in = sound_instance_lookup(table, handles[i]);
        if (in && kept < SOUND_INSTANCE_MAX_RECORDS) {
          handles[kept] = handles[i];
          live[kept++] = in;
        }
      }
      started = kept;
      if (kept != 0) {
        rc = sound_instance_group_link_held(table, live, kept, group);
        if (rc != 0) {
          out->error = rc;
          out->code = SOUND_CODE_NOTHING;
          loop_failed = true;  // nothing reaches them through a handle: they stop
        } else {
          out->code = handles[kept - 1];
        }
      }
    }
    if (loop_failed && started != 0) {
      int32_t stop_error = 0;
      uint64_t kept = stop_handles(table, handles, started, &stop_error);
      if (list) {
        if (stop_error != 0 && list->error == 0) list->error = stop_error;
        if (stop_error != 0 && out->error == 0) out->error = stop_error;
        if (kept != 0) {
          list->handles = handles;
          list->count = kept;
          list->table = table;
          // The list owns the array from here; clearing the local pointer keeps the release at the
          // end from freeing it.
          handles = nullptr;
          out->changed = 1;
        }
        if (list->error != 0) out->changed = 1;
      } else if (stop_error != 0 || kept != 0) {
        // Without a list the handles are lost to the caller, and changed is the sign that
        // instances may remain.
        out->changed = 1;
      }
      started = 0;
    }
  }
  if (borrowed) bank_blob_return(blob);
  blobs->busy[0]--;
  int unlocked = sound_engine_unlock(e);
  if (unlocked != 0) {
    if (out->error == 0) out->error = unlocked;
    // The play itself succeeded, but the failed unlock turns it into an error, so the running
    // instances go to the list for the caller to stop. A failed loop has already settled its
    // handles above.
    if (list && !loop_failed && started != 0 && handles) {
      list->handles = handles;
      list->count = started;
      list->table = table;
      handles = nullptr;
      out->changed = 1;
    }
  }
  sound_memory_release(handles);
}

void play_common(SoundResult* out, BankBlobTable* blobs, SoundInstanceTable* table, const PatchListeners* listeners,
                 GameRandom* random, int32_t bank_index, uint32_t instrument, const SoundPlayParams* params,
                 SoundInstanceList* list) {
  *out = {0, SOUND_CODE_NOTHING, 0, 0};
  // Comes before the other checks and leaves the list untouched: overwriting it would leak its
  // array and lose the instances it names.
  if (list && !list_empty(list)) {
    out->error = ZARN_EBUSY;
    return;
  }
  if (!blobs || !table || !listeners || !random || !params || !table_engines_match(blobs, table, listeners)) {
    out->error = ZARN_EINVAL;
    return;
  }
  // An index outside the table counts as a missing bank, not a bad argument: error and done stay 0
  // and the lock is not taken.
  if (bank_index < 0 || (uint32_t)bank_index >= blobs->entry_count || !blobs->entries) {
    out->code = SOUND_CODE_NONE;
    return;
  }
  play_body(out, blobs, table, listeners, random, bank_index, instrument, params, list);
}

}  // namespace

int sound_caps_grant(uint16_t requirement, uint16_t caps_a, uint16_t caps_b, uint32_t channels, uint16_t* grant) {
  if (!grant) return 0;
  // caps_a wins when both words fit. The two are never combined, so placement from one and control
  // from the other make no grant.
  return word_grant(requirement, caps_a, channels, grant) || word_grant(requirement, caps_b, channels, grant);
}

void sound_instrument_play(SoundResult* out, BankBlobTable* blobs, SoundInstanceTable* table,
                           const PatchListeners* listeners, GameRandom* random, int32_t bank_index,
                           uint32_t instrument, const SoundPlayParams* params, SoundInstanceList* list) {
  if (!out) return;
  if (!list) {
    *out = {ZARN_EINVAL, SOUND_CODE_NOTHING, 0, 0};
    return;
  }
  play_common(out, blobs, table, listeners, random, bank_index, instrument, params, list);
}

void sound_instrument_play_detached(SoundResult* out, BankBlobTable* blobs, SoundInstanceTable* table,
                                    const PatchListeners* listeners, GameRandom* random, int32_t bank_index,
                                    uint32_t instrument, const SoundPlayParams* params) {
  if (!out) return;
  play_common(out, blobs, table, listeners, random, bank_index, instrument, params, nullptr);
}

// Each call stops what it can and keeps the handles still found, so a repeated call goes on from
// there. A finished call returns the error kept in the list or else the first stop error, so done
// can be 1 with a nonzero return.
int sound_instance_list_stop(SoundInstanceTable* table, SoundInstanceList* list, SoundListStop* out) {
  if (out) *out = {0, 0};
  if (!table || !list || !out) return ZARN_EINVAL;
  out->error = list->error;
  if (list->busy) return ZARN_EBUSY;
  // A null table passes, because a play can leave an error in a list without handles and then sets
  // no table.
  if (list->table && list->table != table) return ZARN_EINVAL;
  if (list->count != 0) {
    if (!list->table || !list->handles || !table->engine) return ZARN_EINVAL;
    // Until it is cleared, another stop, a take_error or a new play on this list gets ZARN_EBUSY.
    list->busy = 1;
    int rc = sound_engine_lock(table->engine);
    if (rc != 0) {
      list->busy = 0;
      return rc;
    }
    int32_t stop_error = 0;
    list->count = stop_handles(table, list->handles, list->count, &stop_error);
    if (stop_error != 0 && out->error == 0) out->error = stop_error;
    if (list->count == 0) out->done = 1;
    int unlocked = sound_engine_unlock(table->engine);
    if (unlocked != 0 && list->error == 0) list->error = unlocked;
    list->busy = 0;
    if (!out->done) {
      if (stop_error != 0) return stop_error;
      if (unlocked != 0) return unlocked;
      // Instances remain although neither the stops nor the unlock failed; the list keeps their
      // handles for the next call.
      return ZARN_EBUSY;
    }
  } else {
    out->done = 1;
  }
  sound_memory_release(list->handles);
  list->handles = nullptr;
  list->count = 0;
  list->error = 0;
  list->table = nullptr;
  return out->error;
}

int sound_instance_list_take_error(SoundInstanceTable* table, SoundInstanceList* list, int32_t* error) {
  if (!table || !list || !error) return ZARN_EINVAL;
  if (list->busy) return ZARN_EBUSY;
  if ((list->table && list->table != table) || (list->count != 0 && !list->table)) return ZARN_EINVAL;
  *error = list->error;
  // Handles stay for a later stop; a list that holds none is empty again and can serve a new play.
  list->error = 0;
  return ZARN_OK;
}

uint64_t sound_play_diag_suppressed(void) {
  uint64_t n = g_diag_lines.load(std::memory_order_relaxed);
  // With the cap at 32, a count of 40 gives 8.
  return n > ZARN_LOG_CAP_MOST ? n - ZARN_LOG_CAP_MOST : 0;
}

void sound_play_diag_suppressed_report(void) {
  uint64_t n = sound_play_diag_suppressed();
  if (n) zarn_log("NATIVE31_AUDIO_DIAG_SUPPRESSED lines=%llu", (unsigned long long)n);
}

void sound_play_diag_reset(void) { g_diag_lines.store(0, std::memory_order_relaxed); }

// ---- bank release --------------------------------------------------------------------------------

void voice_source_release_blob(BankReleaseResult* out, BankBlobTable* blobs, SoundInstanceTable* table,
                               const PatchListeners* listeners, int32_t index) {
  if (!out) return;
  *out = {0, 0, 0, 0, 0};
  if (!blobs || !table || !listeners || !blobs->entries || index < 0 || index > 32767 ||
      (uint32_t)index >= blobs->entry_count || !table_engines_match(blobs, table, listeners)) {
    out->error = ZARN_EINVAL;
    return;
  }
  SoundEngine* e = table->engine;
  int rc = sound_engine_lock(e);
  if (rc != 0) {
    out->error = rc;
    return;
  }
  BankBlobSlot* slot = &blobs->entries[index];
  BankBlob* blob = slot->blob;
  if (blobs->error != 0) {
    out->error = blobs->error;
  } else if (!blob) {
    out->empty = 1;
    out->code = SOUND_CODE_NONE;
  } else if (slot->flag != 0) {
    out->code = SOUND_CODE_NONE;
  } else if (!bank_blob_borrow(blob)) {
    out->error = ZARN_EOVERFLOW;
  } else {
    blobs->busy[0]++;
    // The check runs before anything is stopped, so a bank that fails it stays in its slot with
    // its instances untouched.
    rc = patch_bank_check(listeners, blob);
    if (rc != 0) {
      out->error = rc;
    } else {
      out->verified = 1;
      int stopped = sound_instance_table_stop_bank_held(table, index);
      int notified = stopped == 0 ? patch_bank_release_notify(listeners, blob) : 0;
      int latched = stopped != 0 ? stopped : notified;
      if (latched != 0) {
        // Instances or listeners may still refer to the blob after a failed stop or notification,
        // so it keeps its slot, and the latched error refuses later plays and releases on the
        // whole table.
        blobs->error = latched;
        out->error = latched;
      } else {
        slot->blob = nullptr;
        slot->flag = 0;
        bank_blob_detach(blob);
        out->released = 1;
      }
    }
    blobs->busy[0]--;
    // The borrow kept blob valid through the detach; it must not be used after this.
    bank_blob_return(blob);
  }
  int unlocked = sound_engine_unlock(e);
  if (out->error == 0 && unlocked != 0) out->error = unlocked;
}

void voice_source_release_blobs(BankReleaseResult* out, BankBlobTable* blobs, SoundInstanceTable* table,
                                const PatchListeners* listeners, int32_t index) {
  if (!out) return;
  if (index != -1) {
    voice_source_release_blob(out, blobs, table, listeners, index);
    return;
  }
  *out = {0, 0, 0, 0, 0};
  if (!blobs || !table || !listeners || !table_engines_match(blobs, table, listeners)) {
    out->error = ZARN_EINVAL;
    return;
  }
  int32_t verified = 0;
  for (uint32_t i = 0; i < blobs->entry_count && i <= 32767; ++i) {
    BankReleaseResult one;
    voice_source_release_blob(&one, blobs, table, listeners, (int32_t)i);
    verified |= one.verified;
    // Empty and held slots carry only a code, so the walk passes over them. On an error, the
    // indices already released stay released although released reads 0.
    if (one.error != 0) {
      *out = {one.error, one.code, 0, verified, 0};
      return;
    }
  }
  *out = {0, 0, 1, verified, 0};
}
