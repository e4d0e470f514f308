/*
 * Reports a draw context busy while one of its terrain job slots is pending or running, by a scan
 * that changes nothing.
 */
#include "gfx/world/terrain_command_pool.h"

#include "gfx/draw/draw_context.h"
#include "gfx/world/terrain_jobs.h"
#include "host/common/status.h"

int terrain_command_pool_idle(const DrawContext* d) {
  if (!d || !d->terrain_job_slots) return ZARN_ENODATA;
  const TerrainJobSlot* s = static_cast<const TerrainJobSlot*>(d->terrain_job_slots);
  for (uint32_t i = 0; i < TERRAIN_JOB_SLOTS; ++i)
    if (s[i].pending || s[i].running) return ZARN_EBUSY;
  return ZARN_OK;
}
