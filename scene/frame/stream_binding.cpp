#include "scene/frame/stream_binding.h"

#include <stdlib.h>
#include <string.h>

#include "files/stream_reader.h"
#include "game/world/course_world.h"
#include "host/common/status.h"

namespace {

void* (*g_allocate)(size_t) = malloc;

}  // namespace

void course_sound_world_buffer_allocator_set(void* (*allocate)(size_t)) { g_allocate = allocate ? allocate : malloc; }

int course_sound_world_bind(CourseSoundWorld* w, RenderSettings* settings, FileService* files, int32_t priority,
                            const uint32_t* block_counts, const uint32_t* block_sizes) {
  if (!w || !settings || !files || !block_counts || !block_sizes || w->render_settings) return ZARN_EINVAL;
  w->render_settings = settings;
  w->file_service = files;
  w->priority = priority;
  memcpy(w->block_counts, block_counts, sizeof w->block_counts);
  memcpy(w->block_sizes, block_sizes, sizeof w->block_sizes);
  // One channel takes every block of every file.
  StreamChannelSpec every = {};
  every.mask = 0;
  every.value = 0;
  every.target = 1;
  const int rc = stream_reader_create(&w->stream_reader, files, COURSE_STREAM_RING, 2, &every, 1, 1);
  if (rc) return rc;
  // The world unpacks one packet at a time over it, so its old bytes need no clearing.
  w->section_buffer = (uint8_t*)g_allocate(COURSE_SECTION_BUFFER);
  return w->section_buffer ? 0 : ZARN_ENOMEM;
}

int course_sound_world_pacing_bind(CourseSoundWorld* w, GameModule* module) {
  // The record's course world exists from the holder's open; it is built once it has its
  // owner (its first word).
  const bool built = w && w->world && w->world->owner;
  if (!w || !w->render_settings || w->closed || built || w->pacing.module) return ZARN_EINVAL;
  return world_stream_pacer_open(&w->pacing, module);
}
