#pragma once
// The course world's stream binding, made before the world loads: the stream reader and
// section buffer the world streams its sections through, and the pacing of those reads by
// the game's step rate. The world close gives back what the world did not take over
// (course_sound_world_stream_release).

#include <stddef.h>
#include <stdint.h>

#include "game/world/types/world_types.h"

struct FileService;
struct GameModule;
struct RenderSettings;

// 0; 22 for a null argument or a record already bound (nothing written); the reader's
// creation error; 12 without the section buffer. A failed reader or buffer leaves the
// record bound, with what was made, for the world close. The triples are copied.
int course_sound_world_bind(CourseSoundWorld* world, RenderSettings* settings, FileService* files, int32_t priority,
                            const uint32_t* block_counts, const uint32_t* block_sizes);
// 22 unless bound, not closed, the world not yet built (its course world has no owner yet)
// and the pacer not yet open; else the pacer's open result, unchanged.
int course_sound_world_pacing_bind(CourseSoundWorld* world, GameModule* module);
// The section buffer's allocator (memory freed with free); null restores malloc. For tests
// of a failed allocation.
void course_sound_world_buffer_allocator_set(void* (*allocate)(size_t bytes));
