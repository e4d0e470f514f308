// The records the avalanche and environment world jobs keep in the game module: the job
// colour with its cached float forms and corner colour, and the 48-byte vertex tables.
#pragma once

#include <stdint.h>

enum : uint32_t {
  AVALANCHE_VERTICES = 2080,
  AVALANCHE_VERTICES_STRIPED = 2048,  // even ones dark, odd ones light; the rest yellow
  ENVIRONMENT_CORNER_VERTICES = 8,
  ENVIRONMENT_STRIP_VERTICES = 262,
};

struct JobVertex {
  float x, y;
  float u, v;
  uint32_t red, green, blue, alpha;
  uint8_t spare[16];  // not written by the jobs
};
static_assert(sizeof(JobVertex) == 48, "a job vertex is 48 bytes");

struct JobColourRecord {
  int32_t colour[3];
  float cached[3];  // -1 until the first environment update refreshes them
  uint32_t corner[4];
  uint32_t corner_written;
  uint32_t strip_written;
};

struct JobVertexTables {
  JobVertex avalanche[AVALANCHE_VERTICES];
  JobVertex corners[ENVIRONMENT_CORNER_VERTICES];
  JobVertex strip[ENVIRONMENT_STRIP_VERTICES];
};
