/*
 * Builds, runs and takes down the engine with its instance table, stream feed and mix ring.
 * Creation and the start of the ring are separate steps, and most accessors answer null until the
 * ring runs and again after closing. Each mix holds the engine lock across ring fill and feed
 * update, with feed_pending remembering a half-done mix. Closing is refused while anything is in
 * use, and destruction closes first and then frees the engine.
 */
#include "audio/engine/core/sound_core.h"

#include <stdlib.h>

#include "host/common/status.h"

namespace {

bool open_started(const SoundCore* c) { return c->started && !c->closed; }

bool any_record_used(const SoundEngine* e) {
  for (uint64_t i = 0; e->records && i < e->record_count; ++i) {
    if (e->records[i].kind != SOUND_RECORD_FREE) return true;
  }
  return false;
}

}  // namespace

int sound_core_create(SoundCore** slot, SoundInstanceShared* device_shared) {
  if (!slot || *slot || !device_shared) return ZARN_EINVAL;
  SoundCore* c = (SoundCore*)calloc(1, sizeof(SoundCore));
  if (!c) return ZARN_ENOMEM;
  *slot = c;
  int rc = sound_engine_create(&c->engine);
  if (rc != 0) return rc;
  rc = sound_instance_table_attach(&c->table, c->engine, device_shared);
  if (rc != 0) return rc;
  c->table.output_channels = MIX_RING_CHANNELS;
  return stream_feed_set_init(&c->feed, SOUND_CORE_FEED_ENTRIES);
}

int sound_core_start_mix_ring(SoundCore* c, SharedBlockProvider* provider) {
  if (!c || !c->engine || !c->feed.entries || c->ring || !provider || c->started) return ZARN_EINVAL;
  int rc = mix_ring_create(&c->ring, provider, c->engine);
  if (rc != 0) return rc;
  c->started = 1;
  return ZARN_OK;
}

// The engine alone can be fetched before the ring is started, which the setup between creation and
// start needs.
SoundEngine* sound_core_engine(const SoundCore* c) { return c && !c->closed ? c->engine : nullptr; }
SoundEngine* sound_core_engine_started(const SoundCore* c) { return c && open_started(c) ? c->engine : nullptr; }
SoundInstanceTable* sound_core_instance_table(SoundCore* c) { return c && open_started(c) ? &c->table : nullptr; }
StreamFeedSet* sound_core_stream_feed(SoundCore* c) { return c && open_started(c) ? &c->feed : nullptr; }
void* sound_core_mix_ring_voice(const SoundCore* c) {
  return c && open_started(c) && c->ring ? c->ring->voice : nullptr;
}

int sound_core_borrow(SoundCore* c) {
  if (!c || !c->engine || !open_started(c)) return ZARN_EINVAL;
  if (c->borrows == -1) return ZARN_EOVERFLOW;
  ++c->borrows;
  return ZARN_OK;
}

int sound_core_return(SoundCore* c) {
  if (!c || c->borrows == 0) return ZARN_EINVAL;
  --c->borrows;
  return ZARN_OK;
}

int sound_core_mix(SoundCore* c, uint32_t play_offset) {
  if (!c || !open_started(c) || !c->engine || !c->ring || !c->feed.entries) return ZARN_EINVAL;
  int rc = sound_engine_lock(c->engine);
  if (rc != 0) return rc;
  if (!c->feed_pending) {
    rc = mix_ring_fill(c->ring, play_offset);
    if (rc != 0) {
      sound_engine_unlock(c->engine);
      return rc;
    }
    c->feed_pending = 1;
  }
  // Entries still held by a reader only mean the pass goes on at the next tick.
  rc = stream_feed_set_update(&c->feed);
  if (rc != 0 && rc != ZARN_EBUSY) {
    sound_engine_unlock(c->engine);
    return rc;
  }
  c->feed_pending = 0;
  return sound_engine_unlock(c->engine);
}

int sound_core_close(SoundCore* c) {
  if (!c) return ZARN_EINVAL;
  // The engine is the first part built, so without it there is nothing else to take down.
  if (!c->engine) {
    c->closed = 1;
    return ZARN_OK;
  }
  int rc = sound_engine_lock(c->engine);
  if (rc != 0) return rc;
  // The use test and the setting of closed share one hold of the lock, so work done under that
  // lock cannot slip in between them.
  bool busy = c->borrows != 0 || c->feed_pending || c->engine->render_pass || c->engine->voice_mix_pass ||
              c->table.instances || any_record_used(c->engine);
  if (!busy) c->closed = 1;
  int unlocked = sound_engine_unlock(c->engine);
  if (busy) return unlocked != 0 ? unlocked : ZARN_EBUSY;
  int first = unlocked;
  // An error does not stop the remaining parts from being taken down. Each is tested for presence,
  // so a repeated close skips what is already gone.
  if (c->ring) {
    rc = mix_ring_destroy(&c->ring);
    if (first == 0) first = rc;
  }
  if (c->table.attached) {
    rc = sound_instance_table_detach(&c->table);
    if (first == 0) first = rc;
  }
  if (c->feed.entries) {
    rc = stream_feed_set_destroy(&c->feed);
    if (first == 0) first = rc;
  }
  return first;
}

int sound_core_destroy(SoundCore** slot) {
  if (!slot || !*slot) return ZARN_EINVAL;
  SoundCore* c = *slot;
  int rc = sound_core_close(c);
  // On any failure the core stays in *slot, so the call can be repeated.
  if (rc != 0) return rc;
  if (c->engine) {
    rc = sound_engine_destroy(&c->engine);
    if (rc != 0) return rc;
  }
  free(c);
  *slot = nullptr;
  return ZARN_OK;
}
