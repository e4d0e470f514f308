// The world jobs' defaults in the game module: the job colour record and the vertex
// tables the avalanche and environment jobs fill. Engine thread only.
#pragma once

#include "game/world/types/world_job_types.h"

// Colour (96, 96, 96), cached forms -1.0, corner colour (0, 0, 255, 255), both flags clear.
void world_job_colour_defaults(JobColourRecord* record);
// The avalanche vertices: position (0, 0), uv (1, 0); striped below 2048, yellow above.
void avalanche_vertex_table_fill(JobVertex* table);
// The eight corners in the corner colour; sets the corner flag.
void environment_vertex_init(const JobColourRecord* record, JobVertex* corners, uint32_t* corner_written);
// The strip: y 0 for even and 1 for odd entries, the job colour with alpha 255; sets the
// strip flag. Also the environment update's refresh when the job colour changed.
void environment_strip_fill(const int32_t colour[3], JobVertex* strip);
// Scales a colour triple down by its largest component when that is above 1 (ties and
// unordered values take the later component, so a NaN leaves the triple as it is).
void colour_triple_normalise(float triple[3]);
