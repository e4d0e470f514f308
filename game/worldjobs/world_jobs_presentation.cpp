/*
 * Routes the presentation's set-up and close operations to the snowfall and the world jobs by
 * operation and argument. Closing a snowfall that is not there succeeds at once, and the final
 * world-job closes free nothing: they only report whether a job or the snowfall is still linked.
 */
#include "game/loop/gameplay_load.h"
#include "game/snowfall/snowfall.h"
#include "game/worldjobs/world_jobs.h"
#include "host/common/status.h"

int world_jobs_presentation_op(WorldJobsPresentation* jobs, uint32_t op, uint32_t arg, int* handled) {
  // Cleared before the argument check, so a call with null jobs reads as not handled, while a bad
  // arg of a known operation reads as handled and answers ZARN_ERANGE.
  if (handled) *handled = 0;
  if (!jobs || !handled) return ZARN_EINVAL;
  WorldJobSite* site = &jobs->site;
  *handled = 1;
  switch (op) {
    case PRESENT_SNOWFALL_SETUP:
      if (!jobs->snow_world) return ZARN_EINVAL;
      return snowfall_open(&jobs->snowfall, jobs->snow_world, nullptr);
    case PRESENT_SNOWFALL_CLOSE:
      if (!jobs->snowfall) return ZARN_OK;
      if (!site->presentation || !site->presentation->closing) return ZARN_EBUSY;
      return snowfall_close(&jobs->snowfall);
    case PRESENT_WORLD_JOB_SETUP:
      switch (arg) {
        case 0: return world_job_avalanche_open(site);
        case 1: return world_job_environment_open(site);
        case 2: return world_job_idle_open(site);
        default: return ZARN_ERANGE;
      }
    case PRESENT_JOB_SLOT_RELEASE:
      switch (arg) {
        case 0: return world_job_avalanche_close(site);
        case 1: return world_job_environment_close(site);
        case 2: return world_job_idle_close(site);
        default: return ZARN_ERANGE;
      }
    case PRESENT_WORLD_JOB_CLOSE:
      if (arg > 1) return ZARN_ERANGE;
      return site->avalanche || site->environment || site->idle || jobs->snowfall ? ZARN_EBUSY : ZARN_OK;
    default:
      *handled = 0;
      return ZARN_ENOTSUP;
  }
}
