/*
 * Fills the job colour record and the vertex tables with their starting values, passing each
 * vertex through one helper that fixes x at 0 and uv at (1, 0). The corner vertices copy the
 * record's corner colour, so the record needs its defaults before environment_vertex_init runs.
 * Null tables or records are ignored, and the colour normaliser shares no state with the rest.
 */
#include "game/tuning/world_job_defaults.h"

#include "host/float/x87.h"

namespace {
void vertex_set(JobVertex* v, float y, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  v->x = 0.0f;
  v->y = y;
  v->u = 1.0f;
  v->v = 0.0f;
  v->red = r, v->green = g, v->blue = b, v->alpha = a;
}
}  // namespace

void world_job_colour_defaults(JobColourRecord* record) {
  if (!record) return;
  *record = JobColourRecord{};
  for (int i = 0; i < 3; i++) {
    record->colour[i] = 96;
    record->cached[i] = -1.0f;
  }
  record->corner[2] = record->corner[3] = 255;
}

void avalanche_vertex_table_fill(JobVertex* table) {
  if (!table) return;
  for (uint32_t i = 0; i < AVALANCHE_VERTICES; i++) {
    // The range test comes first, so parity counts only in the striped part: entry 0 is opaque
    // black, entry 1 opaque white.
    if (i >= AVALANCHE_VERTICES_STRIPED) vertex_set(&table[i], 0.0f, 255, 255, 0, 255);
    else if (i & 1) vertex_set(&table[i], 0.0f, 255, 255, 255, 255);
    else vertex_set(&table[i], 0.0f, 0, 0, 0, 255);
  }
}

void environment_vertex_init(const JobColourRecord* record, JobVertex* corners, uint32_t* corner_written) {
  if (!record || !corners) return;
  for (uint32_t i = 0; i < ENVIRONMENT_CORNER_VERTICES; i++)
    vertex_set(&corners[i], 0.0f, record->corner[0], record->corner[1], record->corner[2], record->corner[3]);
  if (corner_written) *corner_written = 1;
}

void environment_strip_fill(const int32_t colour[3], JobVertex* strip) {
  if (!colour || !strip) return;
  for (uint32_t i = 0; i < ENVIRONMENT_STRIP_VERTICES; i++)
    vertex_set(&strip[i], (i & 1) ? 1.0f : 0.0f, (uint32_t)colour[0], (uint32_t)colour[1], (uint32_t)colour[2], 255);
}

void colour_triple_normalise(float triple[3]) {
  if (!triple) return;
  float m = triple[0];
  for (int i = 1; i < 3; i++)
    if (x87_compare_f32(m, triple[i]) != X87_GREATER) m = triple[i];
  // A largest component of 1 or less changes nothing. For (2, 1, 0.5) the inverse is 0.5 and the
  // result is (1, 0.5, 0.25).
  if (x87_compare_f32(m, 1.0f) != X87_GREATER) return;
  const float inverse = x87_div_f32_store(x87_load_f32(1.0f), m);
  for (int i = 0; i < 3; i++) triple[i] = x87_store_f32(x87_mul_f32_f32(triple[i], inverse));
}
