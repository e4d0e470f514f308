/*
 * Holds a world, its leaf and the emitter array in one allocation and links them by pointer, so
 * tests can reach the emitters without loading a trigger file. The world handed out lives until
 * sound_trigger_table_free.
 */
#include "tests/support/sound_trigger_table.h"

#include <atomic>

#include "audio/game/world/sound_triggers.h"

struct SoundTriggerTable {
  SoundWorld world{};
  SoundWorldLeaf leaf{};
  SoundWorldEmitter emitters[SOUND_WORLD_EMITTERS] = {};
};

SoundTriggerTable* sound_trigger_table_new(void) {
  SoundTriggerTable* t = new SoundTriggerTable();
  t->leaf.emitters = t->emitters;
  t->world.leaf = &t->leaf;
  return t;
}

void sound_trigger_table_free(SoundTriggerTable* t) { delete t; }

SoundWorld* sound_trigger_table_world(SoundTriggerTable* t) { return &t->world; }

// An index past the table is ignored here, and sound_trigger_table_restart answers 0 for one.
void sound_trigger_table_set_active(SoundTriggerTable* t, uint32_t i, uint8_t active) {
  if (i < SOUND_WORLD_EMITTERS) t->emitters[i].active = active;
}

uint8_t sound_trigger_table_restart(const SoundTriggerTable* t, uint32_t i) {
  return i < SOUND_WORLD_EMITTERS ? t->emitters[i].restart_latch : 0;
}

void sound_trigger_table_clear_restarts(SoundTriggerTable* t) {
  for (SoundWorldEmitter& e : t->emitters) e.restart_latch = 0;
}

// A plain store that does not wait for the flag, so the caller must know that nobody else holds
// it.
void sound_trigger_table_hold(SoundTriggerTable* t) { t->world.busy.store(1, std::memory_order_seq_cst); }

void sound_trigger_table_give(SoundTriggerTable* t) { t->world.busy.store(0, std::memory_order_release); }

int32_t sound_trigger_table_held(const SoundTriggerTable* t) { return t->world.busy.load(std::memory_order_acquire); }
