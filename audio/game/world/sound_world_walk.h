// The sound world's walk over its 40 emitters once a frame, and their retirement: a
// refreshed emitter is updated, one the world code no longer refreshes is retired step by
// step (its voice stopped or faded, its object and source given back), and at the end of a
// course the whole leaf is retired the same way. Every step is resumable: one that must
// wait keeps its place and the next call goes on there. Engine thread only.
#pragma once

#include <stdint.h>

#include "host/common/results.h"

struct SoundSystem;
struct SoundWorld;
struct SoundWorldEmitter;

enum : uint32_t {
  SOUND_WORLD_RECORD_UPDATE = 0,
  SOUND_WORLD_RECORD_RETIRE = 1,
  SOUND_WORLD_RECORD_KINDS = 2,
};

// 0 walk complete; 16 busy, retiring, not yet, or with the poll flag (low byte) set while a
// walk is incomplete (the poll does nothing else); 120 no leaf; 22; 1 off the owner thread;
// else the first emitter error of the walk (the walk goes on past a failing emitter).
int sound_world_update(SoundSystem* system, SoundWorld* world, uint8_t poll);
// Resumable: out->done with the first and second error once every emitter of the leaf is
// retired; the call answers 16 (or a step's error) while a step waits.
int sound_world_leaf_retire(SoundSystem* system, SoundWorld* world, StepResult* out);
// The first error when done with one, else the call's answer; *done 1 once retired.
int sound_world_leaf_retire_status(SoundSystem* system, SoundWorld* world, int32_t* done);
// One retirement step of an ungrouped or a grouped emitter: out->done once it is free.
int sound_world_emitter_retire(SoundSystem* system, SoundWorldEmitter* emitter, StepResult* out);
int sound_world_emitter_retire_grouped(SoundSystem* system, SoundWorldEmitter* emitter, StepResult* out);

// The SOUND_WORLD_FAILURE records dropped past the cap of their stage, the one line per
// stage that reports them (printed also when a leaf retirement completes), and the test
// hook that starts the caps over.
uint64_t sound_world_records_dropped(uint32_t stage);
void sound_world_records_report(void);
void sound_world_records_reset(void);
