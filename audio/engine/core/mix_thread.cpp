#include "audio/engine/core/mix_thread.h"

#include <string.h>

#include "host/common/status.h"
#include "host/float/x87.h"
#include "host/float/x87_expr.h"

namespace {

// The nearest integer, ties to even.
int32_t nearest(float f) {
  float down = x87_floor_f32(f);
  float rest = x87_expr_sub(f, down);
  int32_t n = (int32_t)x87_f32_to_int(down);
  if (rest > 0.5f || (rest == 0.5f && (n & 1))) ++n;
  return n;
}

int fail(MixThreadControl* c, int error) {
  c->mixing = 0;
  mix_thread_latch(c, error);
  sound_engine_unlock(c->engine);
  return error;
}

// The instance records must all be free or playing first-range instances.
bool instance_ranges_ok(const SoundEngine* e) {
  uint64_t end = e->range_sizes[0] + e->range_sizes[1];
  for (uint64_t i = 0; i < end; ++i) {
    const SoundEngineVoiceRecord* r = &e->records[i];
    if (r->kind == SOUND_RECORD_FREE) continue;
    if (r->kind != SOUND_RECORD_INSTANCE || !r->instance || !r->instance->started || !r->instance->first_range) {
      return false;
    }
  }
  return true;
}

}  // namespace

int32_t mix_thread_latch(MixThreadControl* c, int32_t error) {
  int32_t expected = 0;
  if (error != 0) c->error.compare_exchange_strong(expected, error);
  return c->error.load();
}

int mix_thread_control_init(MixThreadControl* c, SoundEngine* engine, SoundInstanceTable* table, MixRing* ring,
                            float phase_step) {
  if (!c || !engine || !table || !ring || table->engine != engine || ring->engine != engine) return ZARN_EINVAL;
  if (c->running || c->mixing) return ZARN_EBUSY;
  c->engine = engine;
  c->table = table;
  c->ring = ring;
  c->listeners = MixPhaseListeners{engine, nullptr, 0, 0};
  c->pre_tick = c->post_mix = MixThreadCallback{};
  memset(c->tick_callbacks, 0, sizeof c->tick_callbacks);
  c->tick_callback_count = 0;
  c->mixing = 0;
  c->running = 0;
  c->phase_step = phase_step;
  c->phase_accumulator = 0.1f;
  c->phase = 0;
  c->error.store(0);
  return ZARN_OK;
}

int mix_thread_add_tick_callback(MixThreadControl* c, const MixThreadCallback* entry, int* added) {
  if (added) *added = 0;
  if (!c || !entry || !added || !entry->callback || !c->engine) return ZARN_EINVAL;
  if (!c->engine->output_started) return ZARN_OK;
  int rc = sound_engine_lock(c->engine);
  if (rc != 0) return rc;
  int result = ZARN_OK;
  if (c->tick_callback_count >= MIX_THREAD_TICK_CALLBACKS) {
    result = ZARN_ENOSPC;
  } else {
    c->tick_callbacks[c->tick_callback_count++] = *entry;
    *added = 1;
  }
  int unlocked = sound_engine_unlock(c->engine);
  return result != 0 ? result : unlocked;
}

int mix_thread_remove_tick_callback(MixThreadControl* c, const MixThreadCallback* entry, int* done) {
  if (!c || !entry || !done || !c->engine) return ZARN_EINVAL;
  int rc = sound_engine_lock(c->engine);
  if (rc != 0) return rc;
  for (uint32_t i = 0; i < c->tick_callback_count; ++i) {
    if (c->tick_callbacks[i].callback != entry->callback || c->tick_callbacks[i].user != entry->user) continue;
    for (uint32_t k = i + 1; k < c->tick_callback_count; ++k) c->tick_callbacks[k - 1] = c->tick_callbacks[k];
    c->tick_callbacks[--c->tick_callback_count] = MixThreadCallback{};
    break;
  }
  *done = 1;
  return sound_engine_unlock(c->engine);
}

int mix_phase_listeners_set(MixPhaseListeners* l, int32_t phase) {
  if (!l) return ZARN_EINVAL;
  if (l->phase == phase) return ZARN_OK;
  if (l->depth == -1) return ZARN_EOVERFLOW;
  l->phase = phase;
  ++l->depth;
  int result = ZARN_OK;
  for (MixPhaseNode* n = l->first; n; n = n->next) {
    if (!n->callback) {
      result = ZARN_EINVAL;
      break;
    }
    n->callback(n->user);
  }
  --l->depth;
  return result;
}

int mix_thread_tick(MixThreadControl* c) {
  if (!c || !c->engine || !c->table || !c->ring || c->mixing || c->error.load() != 0) return ZARN_EINVAL;
  SoundEngine* e = c->engine;
  int rc = sound_engine_lock(e);
  if (rc != 0) {
    mix_thread_latch(c, rc);
    return rc;
  }
  if (c->pre_tick.callback) c->pre_tick.callback(c->pre_tick.user);
  ++e->mix_tick;
  if (e->range_sizes[0] + e->range_sizes[1] > e->record_count || c->tick_callback_count > MIX_THREAD_TICK_CALLBACKS) {
    return fail(c, ZARN_EINVAL);
  }
  if (!instance_ranges_ok(e)) return fail(c, ZARN_ENOTSUP);
  for (uint32_t i = 0; i < c->tick_callback_count; ++i) {
    if (!c->tick_callbacks[i].callback) return fail(c, ZARN_EINVAL);
    c->tick_callbacks[i].callback(c->tick_callbacks[i].user);
    int32_t latched = c->error.load();
    if (latched != 0) return fail(c, latched);
  }
  rc = sound_instance_table_tick_held(c->table);
  if (rc != 0) return fail(c, rc);
  c->phase_accumulator = x87_expr_add(c->phase_step, c->phase_accumulator);
  c->phase = nearest(c->phase_accumulator);
  if (c->phase_accumulator > 30.0f) c->phase_accumulator = x87_expr_sub(c->phase_accumulator, 30.0f);
  rc = mix_phase_listeners_set(&c->listeners, c->phase);
  if (rc != 0) return fail(c, rc);
  c->mixing = 1;
  return ZARN_OK;
}

int mix_thread_mix(MixThreadControl* c, uint32_t cursor) {
  if (!c || !c->engine || !c->ring || !c->mixing) return ZARN_EINVAL;
  int rc = mix_ring_fill(c->ring, mix_ring_offset_of_cursor(cursor));
  if (rc != 0) return fail(c, rc);
  if (c->post_mix.callback) c->post_mix.callback(c->post_mix.user);
  c->mixing = 0;
  return sound_engine_unlock(c->engine);
}
