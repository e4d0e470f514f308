// A sound world with a trigger table of 40 emitters, as the pause hooks re-arm it: tests set
// emitters active, read their restart latches, and hold the world's spin flag from a second
// thread of their own. Kept apart from the sound slot doubles, whose position record has the
// same name.
#pragma once

#include <stdint.h>

struct SoundWorld;
struct SoundTriggerTable;

SoundTriggerTable* sound_trigger_table_new(void);
void sound_trigger_table_free(SoundTriggerTable* table);
SoundWorld* sound_trigger_table_world(SoundTriggerTable* table);
void sound_trigger_table_set_active(SoundTriggerTable* table, uint32_t emitter, uint8_t active);
uint8_t sound_trigger_table_restart(const SoundTriggerTable* table, uint32_t emitter);
void sound_trigger_table_clear_restarts(SoundTriggerTable* table);
// The spin flag: taken (an atomic store of 1) and given back (a release store of 0).
void sound_trigger_table_hold(SoundTriggerTable* table);
void sound_trigger_table_give(SoundTriggerTable* table);
int32_t sound_trigger_table_held(const SoundTriggerTable* table);
