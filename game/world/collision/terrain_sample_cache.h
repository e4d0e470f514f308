// The terrain's collision grids: per patch a 10 x 10 grid of points on the bicubic surface,
// cut into 3 x 3 coarse and 9 x 9 fine cells of two triangles each, kept for the 40 most
// recently used patches. A cell's box and triangle planes are computed on first use. The
// links through which a query owner remembers the cell of its last hit live here too, in
// the patch's list of links. Engine thread only; one caller at a time.
#pragma once

#include <stdint.h>

struct MotionSegment;
struct TerrainPatch;

enum : uint32_t {
  TERRAIN_SAMPLE_ENTRIES = 40,
  TERRAIN_SAMPLE_BUCKETS = 93,
  TERRAIN_SAMPLE_SIDE = 10,
  TERRAIN_FINE_SIDE = 9,
  TERRAIN_COARSE_SIDE = 3,
};

// Planes hold the triangle's unit normal; x is 1e10 until computed and 1e11 when the
// triangle is degenerate. Box min x is 1e10 until the box is computed.
struct TerrainCell {
  float plane[2][4];
  float box_min[4];
  float box_max[4];
};

struct TerrainSampleEntry {
  uint32_t key;   // patch id
  uint32_t used;  // 0 while the entry holds no patch
  TerrainSampleEntry* next;  // ring in use order
  TerrainSampleEntry* prev;
  TerrainSampleEntry* chain;  // of its bucket, ascending by key
  float samples[TERRAIN_SAMPLE_SIDE][TERRAIN_SAMPLE_SIDE][4];  // [u][v], w 1
  TerrainCell fine[TERRAIN_FINE_SIDE * TERRAIN_FINE_SIDE];        // [a * 9 + b]
  TerrainCell coarse[TERRAIN_COARSE_SIDE * TERRAIN_COARSE_SIDE];  // [a * 3 + b]
};

struct TerrainSampleCache {
  TerrainSampleEntry* entries;
  TerrainSampleEntry* cursor;  // least recently used: the next to recycle
  TerrainSampleEntry** buckets;
};

// Remembers one triangle of one patch for a query owner; zeroed while unlinked.
struct PatchCellLink {
  TerrainPatch* patch;
  PatchCellLink* next;
  PatchCellLink** back;  // the field that points at this link
  int32_t u_cell;
  int32_t v_cell;
  int32_t triangle;  // 0 or 1
  int32_t fine;      // the segment's surface mode; 0 for volume queries
};

// 22 when the record already holds arrays; 12 without memory (what was allocated stays
// for terrain_sample_cache_free).
int terrain_sample_cache_create(TerrainSampleCache* cache);
void terrain_sample_cache_free(TerrainSampleCache* cache);
// The patch's grid, evaluated into the least recently used entry on a miss. 22 for null.
int terrain_sample_cache_get(TerrainSampleCache* cache, const TerrainPatch* patch, TerrainSampleEntry** out);

// Cell (a, b) with step k (3 coarse, 1 fine): corners[0..3] = P00, P10, P01, P11.
void terrain_cell_corners(const TerrainSampleEntry* entry, int fine, int32_t a, int32_t b, const float* corners[4]);
void terrain_cell_bounds_update(TerrainCell* cell, const float* const corners[4]);
void terrain_cell_plane_update(float plane[4], const float a[4], const float b[4], const float c[4]);
// Brings the cell's box and both planes up to date.
void terrain_cell_update(TerrainCell* cell, const float* const corners[4]);

// The bicubic surface: point and derivatives along u and v at (u, v).
void patch_surface_eval(const float coefficients[4][4][4], float u, float v, float point[4], float du[4],
                        float dv[4]);
// Newton steps toward the segment's crossing of the surface. u and v are updated at every
// step; point and normal only when all four steps stay inside [0, 1] (then 1, else 0). A
// singular step or one that is not finite stops as leaving the patch does, u and v kept.
int patch_surface_refine(const MotionSegment* segment, const float coefficients[4][4][4], float* u, float* v,
                         float point[4], float normal[4]);

void patch_cell_link_set(PatchCellLink* link, TerrainPatch* patch, int32_t u_cell, int32_t v_cell, int32_t triangle,
                         int32_t fine);
void patch_cell_link_set_coarse(PatchCellLink* link, TerrainPatch* patch, int32_t u_cell, int32_t v_cell,
                                int32_t triangle);
void link_node_detach(PatchCellLink* link);
// Detaches every link of the patch and clears every surface hint of it; 0 (22 for null).
int link_owner_detach_all(void* patch);
