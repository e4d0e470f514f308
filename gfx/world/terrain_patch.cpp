/*
 * Turns patch records into 8 x 8 vertex grids held in a fixed cache, so that terrain can be drawn
 * from one vertex buffer and one shared set of strip indices. A key names a patch by row and
 * index; a lookup goes through the row's node array, and on a miss the patch comes from the
 * world's slot table and its grid is built in the least recently used node. Building evaluates the
 * surface, snaps its borders to grids already cached, then fills in attributes, corner values and
 * texture positions. A set must be initialised and bound to render settings, and a row opened,
 * before nodes can be built there. Pins and queued patches hold rows open, and the set's total of
 * pins blocks reset and close.
 */
#include "gfx/world/terrain_patch.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "gfx/draw/draw_context.h"

namespace {

// A nonzero answer makes detach_links fail, so until a real table is installed a patch that still
// has links is kept instead of freed.
int unbuilt_detach(void*) { return 129; }
const TerrainLinkOps kUnbuiltLinks = {unbuilt_detach};
const TerrainLinkOps* g_links = &kUnbuiltLinks;

// Counts refuse to grow at this value, because one more step would wrap to 0 and read as
// unreferenced.
constexpr uint64_t kFull = ~0ull;
constexpr int32_t kFree = -1;

// Drops what the world links to a patch. The lists stay untouched (and the patch is kept
// by the caller) when the world's entry refuses, so nothing is left pointing at freed memory.
bool detach_links(TerrainPatch* p) {
  // A patch without links does not need the table, so it can be freed even while the unbuilt entry
  // is installed.
  if (!p->contact_links && !p->pending_contacts) return true;
  const int status = g_links->link_owner_detach_all(p);
  if (status != 0) {
    fprintf(stderr, "TERRAIN_PATCH_DETACH_FAILURE key=%u status=%d\n", p->key, status);
    return false;
  }
  return true;
}

// Takes a reference unless the count is 0 or full. A count of 0 means the last release has already
// happened, so the patch must not be revived; that is why this is a compare-and-swap loop and not
// a plain add. A failed exchange reloads n, and both limits are tested again.
int retain(TerrainPatch* p, bool any) {
  if (!p || (!any && __atomic_load_n(&p->retired, __ATOMIC_ACQUIRE))) return 0;
  uint64_t n = __atomic_load_n(&p->refs, __ATOMIC_RELAXED);
  do {
    if (n == 0 || n == kFull) return 0;
  } while (!__atomic_compare_exchange_n(&p->refs, &n, n + 1, true, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED));
  return 1;
}

// Copies bytes instead of casting the pointer, so a field may sit at an offset that is not aligned
// for its type.
template <typename T>
T read_at(const uint8_t* r, uint32_t offset) {
  T v;
  memcpy(&v, r + offset, sizeof v);
  return v;
}

// ---- LRU ---------------------------------------------------------------------------------------

void lru_unlink(TerrainPatchNode* n) {
  // The list is a ring through the sentinel s->lru, so the neighbours exist even for the first and
  // last node and no null test is needed.
  n->prev->next = n->next;
  n->next->prev = n->prev;
}

// Inserting just before the sentinel makes n the newest; s->lru.next is the oldest and the first
// to be reused.
void lru_push_back(TerrainPatchSet* s, TerrainPatchNode* n) {
  n->prev = s->lru.prev;
  n->next = &s->lru;
  s->lru.prev->next = n;
  s->lru.prev = n;
}

void lru_touch(TerrainPatchSet* s, TerrainPatchNode* n) {
  lru_unlink(n);
  lru_push_back(s, n);
}

void edge_index_clear(TerrainPatchSet* s);

// Resets every node to free and unpinned and links them in index order. Rows must be closed
// beforehand, since their arrays would otherwise still point at nodes that have lost their keys.
// Vertex bases are fixed here: node 3 owns the 64 vertices from 192 on.
void lru_build(TerrainPatchSet* s) {
  edge_index_clear(s);
  s->lru.prev = s->lru.next = &s->lru;
  for (uint32_t k = 0; k < s->capacity; ++k) {
    TerrainPatchNode* n = &s->nodes[k];
    *n = TerrainPatchNode{};
    n->vertex_base = (int32_t)(k * TERRAIN_GRID_VERTICES);
    n->key = kFree;
    lru_push_back(s, n);
  }
}

// ---- the edge-key index ------------------------------------------------------------------------

// Unit buckets by truncation, which keeps the order of keys: keys within 0.125 of each
// other lie in the buckets of key - 0.25 .. key + 0.25 (at most two). Far-out keys share
// the clamped end buckets, which only costs time; NaN never matches anyway.
int64_t bucket_of(float key) {
  // Written as a negated comparison so that NaN takes this branch too; converting NaN or a huge
  // float to an integer is undefined.
  if (!(key > -1.0e12f)) return -(1ll << 41);
  if (!(key < 1.0e12f)) return 1ll << 41;
  return (int64_t)key;
}

// Multiplies and keeps high bits so that neighbouring buckets spread out. The mask must be a power
// of two minus one. Different buckets can share a head, so readers of a chain compare the stored
// bucket as well.
uint32_t hash_of(int64_t bucket, uint32_t mask) {
  uint64_t z = (uint64_t)bucket * 0x9E3779B97F4A7C15ull;
  return (uint32_t)(z >> 32) & mask;
}

// A lane without a predecessor is the head of its chain, and that head is found again from the
// stored bucket. The bucket therefore has to stay unchanged while the lane is linked.
void edge_unlink(TerrainPatchSet* s, uint32_t lane) {
  TerrainEdgeLane& l = s->edge_lanes[lane];
  if (!l.linked) return;
  if (l.prev >= 0) s->edge_lanes[l.prev].next = l.next;
  else s->edge_heads[hash_of(l.bucket, s->edge_mask)] = l.next;
  if (l.next >= 0) s->edge_lanes[l.next].prev = l.prev;
  l = TerrainEdgeLane{0, -1, -1, 0};
}

// Node k owns lanes 4k to 4k + 3, one per border. Lanes that are not linked are skipped, so
// removing a node twice does no harm.
void edge_index_remove(TerrainPatchSet* s, const TerrainPatchNode* n) {
  if (!s->edge_lanes) return;
  const uint32_t k = (uint32_t)(n - s->nodes);
  for (uint32_t lane = 0; lane < 4; ++lane) edge_unlink(s, 4 * k + lane);
}

// Files the node under its present edge keys, so call it after the keys are final. Removing first
// keeps a lane from being linked into two chains.
void edge_index_insert(TerrainPatchSet* s, const TerrainPatchNode* n) {
  if (!s->edge_lanes) return;
  edge_index_remove(s, n);
  const uint32_t k = (uint32_t)(n - s->nodes);
  for (uint32_t lane = 0; lane < 4; ++lane) {
    const uint32_t at = 4 * k + lane;
    TerrainEdgeLane& l = s->edge_lanes[at];
    l.bucket = bucket_of(n->edge_keys[lane]);
    int32_t& head = s->edge_heads[hash_of(l.bucket, s->edge_mask)];
    l.prev = -1;
    l.next = head;
    if (head >= 0) s->edge_lanes[head].prev = (int32_t)at;
    head = (int32_t)at;
    l.linked = 1;
  }
}

void edge_index_clear(TerrainPatchSet* s) {
  if (!s->edge_lanes) return;
  for (uint32_t i = 0; i <= s->edge_mask; ++i) s->edge_heads[i] = -1;
  for (uint64_t i = 0; i < 4ull * s->capacity; ++i) s->edge_lanes[i] = TerrainEdgeLane{0, -1, -1, 0};
  for (uint32_t i = 0; i < s->capacity; ++i) s->edge_stamps[i] = 0;
  s->edge_stamp = 0;
}

// The nodes with any lane in a bucket next to one of the keys, in node order.
uint32_t edge_candidates(TerrainPatchSet* s, const TerrainPatchNode* self, const float keys[4]) {
  // The stamp marks nodes already listed in this query, which avoids clearing an array each time
  // and keeps the result within capacity entries. When the counter wraps to 0 the old stamps are
  // wiped, as they could otherwise equal a new one.
  if (++s->edge_stamp == 0) {
    for (uint32_t i = 0; i < s->capacity; ++i) s->edge_stamps[i] = 0;
    s->edge_stamp = 1;
  }
  uint32_t count = 0;
  for (uint32_t e = 0; e < 4; ++e) {
    // For a key of 7.1 the range 6.85 to 7.35 gives buckets 6 and 7, while 7.5 gives 7 alone.
    const int64_t low = bucket_of(keys[e] - 0.25f), high = bucket_of(keys[e] + 0.25f);
    for (int64_t b = low; b <= high && b - low < 2; ++b)
      for (int32_t at = s->edge_heads[hash_of(b, s->edge_mask)]; at >= 0; at = s->edge_lanes[at].next) {
        if (s->edge_lanes[at].bucket != b) continue;
        const uint32_t k = (uint32_t)at / 4;
        if (&s->nodes[k] == self || s->edge_stamps[k] == s->edge_stamp) continue;
        s->edge_stamps[k] = s->edge_stamp;
        s->edge_candidates[count++] = k;
      }
  }
  // Chain order depends on the history of insertions; sorting makes the choice of neighbour in
  // stitch depend on node positions instead.
  std::sort(s->edge_candidates, s->edge_candidates + count);
  return count;
}

// ---- index variants ----------------------------------------------------------------------------

uint16_t remap(uint16_t v, uint32_t j) {
  // Moves a border vertex onto the coarse positions 0, 2, 5, 7 when the bit for its border is
  // clear, so that border lines up with the coarse grid of variant 0. Bits 0 and 1 are the first
  // and last column, bits 2 and 3 the first and last row. With bit 0 clear, vertex 24 (row 3,
  // column 0) becomes 16 (row 2). Corners are in no list and stay put.
  struct Remap {
    uint32_t bit;
    uint16_t from[4], to[4];
  };
  static const Remap kRemaps[4] = {
      {1u << 0, {8, 24, 32, 48}, {0, 16, 40, 56}},
      {1u << 1, {15, 31, 39, 55}, {7, 23, 47, 63}},
      {1u << 2, {1, 3, 4, 6}, {0, 2, 5, 7}},
      {1u << 3, {57, 59, 60, 62}, {56, 58, 61, 63}},
  };
  // Each clear bit maps the original index; the remaps do not chain.
  uint16_t out = v;
  for (const Remap& r : kRemaps) {
    if (j & r.bit) continue;
    for (uint32_t k = 0; k < 4; ++k)
      if (v == r.from[k]) out = r.to[k];
  }
  return out;
}

// Writes one strip per border mask: 24 indices for the coarse variant 0 and 112 for the others.
// Odd rows run backwards so the rows join into a single strip: variant 0 goes 0, 16, 2, 18, 5, 21,
// 7, 23 and continues 23, 47, where the repeated 23 yields triangles without area.
void build_variants(TerrainPatchSet* s) {
  static const uint16_t kCoarse[4] = {0, 2, 5, 7};
  uint32_t at = 0;
  for (uint32_t j = 0; j < TERRAIN_VARIANTS; ++j) {
    s->variant_first[j] = at;
    if (j == 0) {
      for (uint32_t k = 0; k < 3; ++k)
        for (uint32_t q = 0; q < 4; ++q) {
          const uint16_t i = kCoarse[(k & 1) ? 3 - q : q];
          s->indices[at++] = (uint16_t)(i + 8 * kCoarse[k]);
          s->indices[at++] = (uint16_t)(i + 8 * kCoarse[k + 1]);
        }
    } else {
      for (uint32_t k = 0; k < 7; ++k)
        for (uint32_t q = 0; q < 8; ++q) {
          const uint16_t i = (uint16_t)((k & 1) ? 7 - q : q);
          s->indices[at++] = remap((uint16_t)(i + 8 * k), j);
          s->indices[at++] = remap((uint16_t)(i + 8 * k + 8), j);
        }
    }
    s->variant_count[j] = at - s->variant_first[j];
    s->strips[j] = TerrainIndexSet{s->variant_first[j], j == 0 ? 4u : 8u};
  }
  s->index_count = at;
}

// ---- queue and rows ----------------------------------------------------------------------------

bool queue_consistent(const TerrainPatchSet* s) { return s->queue_count <= s->queue_capacity; }

// The low 8 bits of a key are the row and the upper 24 the index: 0x502 is row 2, index 5. Going
// through unsigned keeps a negative key from giving a negative index.
uint32_t key_row(int32_t key) { return (uint32_t)key & 0xFFu; }
uint32_t key_index(int32_t key) { return (uint32_t)key >> 8; }

// Null means not cached, and also covers a closed row, a row opened with no entries and an index
// past its end.
TerrainPatchNode* node_of(const TerrainPatchSet* s, int32_t key) {
  const uint32_t row = key_row(key), index = key_index(key);
  if (key == kFree || row >= TERRAIN_ROWS) return nullptr;
  const TerrainPatchRow& r = s->rows[row];
  if (!r.open || !r.nodes || index >= (uint32_t)r.count) return nullptr;
  return r.nodes[index];
}

// Anything doubtful, such as a row out of range or a queue count beyond its capacity, answers
// busy, so that terrain_patch_row_close refuses.
bool row_busy(const TerrainPatchSet* s, uint32_t row) {
  if (row >= TERRAIN_ROWS || !queue_consistent(s)) return true;
  for (uint32_t i = 0; i < s->queue_count; ++i)
    if (s->queue && s->queue[i].patch && key_row((int32_t)s->queue[i].patch->key) == row) return true;
  const TerrainPatchRow& r = s->rows[row];
  if (r.nodes)
    for (int32_t i = 0; i < r.count; ++i)
      if (r.nodes[i] && r.nodes[i]->pins) return true;
  return false;
}

// Walks the whole capacity and not just the count, so a patch left in a slot past the count is
// released as well.
void release_queue(TerrainPatchSet* s) {
  if (!s->queue) return;
  for (uint32_t i = 0; i < s->queue_capacity; ++i)
    if (s->queue[i].patch) terrain_patch_release(&s->queue[i].patch);
  s->queue_count = 0;
  s->queue_busy = 0;
}

// These references are plain counters, unlike the atomic ones of patches, so they must not be
// changed from several threads at once. The last one frees the data along with the table.
void attribute_release(TerrainAttributeTable* t) {
  if (!t || t->refs == 0) return;
  if (--t->refs == 0) {
    free((void*)t->data);
    free(t);
  }
}

bool attribute_retain(TerrainAttributeTable* t) {
  if (!t || t->refs == 0 || t->refs == kFull) return false;
  ++t->refs;
  return true;
}

// Stops at the first busy row; the rows before it are closed by then.
int close_rows(TerrainPatchSet* s) {
  for (uint32_t row = 0; row < TERRAIN_ROWS; ++row)
    if (s->rows[row].open && !terrain_patch_row_close(s, row)) return 0;
  return 1;
}

// ---- the grid ----------------------------------------------------------------------------------

const uint8_t kEdges[4][8] = {
    {0, 1, 2, 3, 4, 5, 6, 7},
    {56, 57, 58, 59, 60, 61, 62, 63},
    {0, 8, 16, 24, 32, 40, 48, 56},
    {7, 15, 23, 31, 39, 47, 55, 63},
};

float fmin2(float a, float b) { return b < a ? b : a; }

// The smaller x of a border's two end corners, in the border order of kEdges. Taking the minimum
// gives the same key whichever way a neighbour runs along the border.
void edge_keys(const TerrainVertex* g, float out[4]) {
  out[0] = fmin2(g[0].position[0], g[7].position[0]);
  out[1] = fmin2(g[56].position[0], g[63].position[0]);
  out[2] = fmin2(g[0].position[0], g[56].position[0]);
  out[3] = fmin2(g[7].position[0], g[63].position[0]);
}

bool near(float a, float b) {
  const float d = a - b;
  return d >= -0.125f && d <= 0.125f;
}

// Compares all eight vertices before writing, so a failed match leaves the grid unchanged. On
// success the other grid's positions are copied bit for bit, which closes gaps of up to 0.125 per
// axis. The reverse flag handles neighbours whose border runs the opposite way.
bool edge_match(TerrainVertex* g, uint32_t edge, const TerrainVertex* other, uint32_t other_edge, bool reverse) {
  for (uint32_t m = 0; m < 8; ++m) {
    const TerrainVertex& a = g[kEdges[edge][m]];
    const TerrainVertex& b = other[kEdges[other_edge][reverse ? 7 - m : m]];
    for (uint32_t c = 0; c < 3; ++c)
      if (!near(a.position[c], b.position[c])) return false;
  }
  for (uint32_t m = 0; m < 8; ++m)
    memcpy(g[kEdges[edge][m]].position, other[kEdges[other_edge][reverse ? 7 - m : m]].position, 12);
  return true;
}

// Snaps the new grid to cached neighbours; the neighbours themselves are not moved. Each border
// takes its first match and then has its bit set in matched, and 15 means that all four are done.
void stitch(TerrainPatchSet* s, TerrainPatchNode* node, TerrainVertex* g) {
  uint32_t matched = 0;
  const uint32_t count = edge_candidates(s, node, node->edge_keys);
  for (uint32_t c = 0; c < count && matched != 15u; ++c) {
    const TerrainPatchNode* o = &s->nodes[s->edge_candidates[c]];
    if (o == node || o->key == kFree) continue;
    const TerrainVertex* og = terrain_patch_node_grid(s, o);
    for (uint32_t e = 0; e < 4; ++e) {
      if (matched & (1u << e)) continue;
      for (uint32_t lane = 0; lane < 4 && !(matched & (1u << e)); ++lane) {
        if (!near(o->edge_keys[lane], node->edge_keys[e])) continue;
        if (edge_match(g, e, og, lane, false) || edge_match(g, e, og, lane, true)) matched |= 1u << e;
      }
    }
  }
  // Copied positions can shift the corners by up to the tolerance, so the keys are taken again
  // before the node is indexed.
  if (matched) edge_keys(g, node->edge_keys);
}

// Fixed point with 32768 for 1.0, so 0.5 becomes 16384.
uint16_t texture_position(float f) { return (uint16_t)(int32_t)(f * 32768.0f); }

// Fills the line from a to b, b included, in seven steps; the stride is 1 along a row (0 to 7) and
// 8 down a column (0 to 56). Texture steps are truncated, so the end may be rewritten slightly
// short: from 0 to 32768 the step is 4681 and the last vertex gets 32767.
void interpolate_line(TerrainVertex* g, uint32_t a, uint32_t b) {
  const float seventh = 1.0f / 7.0f;
  const uint32_t step = (uint32_t)((float)(b - a) * seventh);
  const float d0 = (g[b].value[0] - g[a].value[0]) * seventh;
  const float d1 = (g[b].value[1] - g[a].value[1]) * seventh;
  const int16_t du = (int16_t)(int32_t)((float)((int32_t)g[b].u - (int32_t)g[a].u) * seventh);
  const int16_t dv = (int16_t)(int32_t)((float)((int32_t)g[b].v - (int32_t)g[a].v) * seventh);
  float v0 = g[a].value[0], v1 = g[a].value[1];
  uint16_t u = g[a].u, v = g[a].v;
  for (uint32_t k = 1; k <= 7; ++k) {
    v0 += d0;
    v1 += d1;
    u = (uint16_t)(u + du);
    v = (uint16_t)(v + dv);
    TerrainVertex& t = g[a + k * step];
    t.value[0] = v0;
    t.value[1] = v1;
    t.u = u;
    t.v = v;
  }
}

// Evaluates a bicubic surface in power form. For column i the inner sums reduce the 4 x 4
// coefficients to one cubic, which is then evaluated at the eight rows c. At i = 0 and c = 0 the
// weights are 0, 0, 0, 1, so vertex 0 is coefficients[3][3]. The weight table is made on first use
// and kept in the settings.
void build_positions(RenderSettings* settings, const TerrainPatch* p, TerrainVertex* g) {
  if (!settings->terrain_curve_built) {
    terrain_curve_rows(settings->terrain_curve);
    settings->terrain_curve_built = 1;
  }
  const float (*w)[4] = settings->terrain_curve;
  for (uint32_t i = 0; i < 8; ++i) {
    float a[4][4];
    for (uint32_t j = 0; j < 4; ++j) {
      const float (*b)[4] = p->coefficients[j];
      for (uint32_t l = 0; l < 4; ++l)
        a[j][l] = ((b[1][l] * w[i][1] + b[0][l] * w[i][0]) + b[2][l] * w[i][2]) + b[3][l] * w[i][3];
    }
    for (uint32_t c = 0; c < 8; ++c) {
      float out[4];
      for (uint32_t l = 0; l < 4; ++l) out[l] = ((w[c][0] * a[0][l] + a[3][l]) + w[c][1] * a[1][l]) + w[c][2] * a[2][l];
      // The fourth lane lands on the corner value, which the corner pass overwrites.
      memcpy(&g[i + 8 * c], out, 16);
    }
  }
}

// The rectangle is left, top, width, height, and the corners are listed column by column: 0 and 56
// on the left, 7 and 63 on the right.
void build_values(const TerrainPatch* p, TerrainVertex* g) {
  const float* r = p->texture_rect;
  const uint32_t corners[4] = {0, 56, 7, 63};
  const float u[4] = {r[0], r[0], r[0] + r[2], r[0] + r[2]};
  const float v[4] = {r[1], r[1] + r[3], r[1], r[1] + r[3]};
  for (uint32_t k = 0; k < 4; ++k) {
    TerrainVertex& t = g[corners[k]];
    t.value[0] = p->corner_values[k][0];
    t.value[1] = p->corner_values[k][1];
    t.u = texture_position(u[k]);
    t.v = texture_position(v[k]);
  }
  // The first and last rows come first because the column lines below start and end on them.
  interpolate_line(g, 0, 7);
  interpolate_line(g, 56, 63);
  for (uint32_t i = 0; i < 7; ++i) interpolate_line(g, i, i + 56);
  interpolate_line(g, 7, 63);
}

}  // namespace

const TerrainLinkOps* terrain_link_ops_unbuilt(void) { return &kUnbuiltLinks; }

// Null puts the unbuilt table back. The previous table is returned so that a caller can restore
// it.
const TerrainLinkOps* terrain_link_ops_install(const TerrainLinkOps* ops) {
  const TerrainLinkOps* old = g_links;
  g_links = ops ? ops : &kUnbuiltLinks;
  return old;
}

// Row i holds t cubed, t squared, t and 1 for t = i / 7. t is accumulated, so the last row is 1
// only to within rounding.
void terrain_curve_rows(float out[8][4]) {
  float t = 0.0f;
  for (uint32_t i = 0; i < 8; ++i) {
    const float t2 = t * t;
    out[i][0] = t2 * t;
    out[i][1] = t2;
    out[i][2] = t;
    out[i][3] = 1.0f;
    t += 0.14285715f;
  }
}

// ---- patches -----------------------------------------------------------------------------------

int terrain_patch_create(TerrainPatch** slot, const uint8_t* r, uint64_t size, int32_t selector_bias) {
  // The slot must be empty, since overwriting a patch there would lose its reference. The new
  // patch starts with one reference, which belongs to the slot.
  if (!slot || *slot || !r || size < TERRAIN_RECORD_MIN) return 0;
  TerrainPatch* p = (TerrainPatch*)calloc(1, sizeof(TerrainPatch));
  if (!p) return 0;
  memcpy(p->box_min, r + 384, 12);
  memcpy(p->box_max, r + 396, 12);
  p->draw_flags = read_at<uint32_t>(r, 12);
  p->type_word = read_at<uint32_t>(r, 8);
  p->refs = 1;
  p->key = read_at<uint32_t>(r, 424);
  p->copied_byte = r[429];
  p->copied_word = read_at<uint16_t>(r, 430);
  const uint16_t s0 = read_at<uint16_t>(r, 436);
  // The bias wraps within 16 bits and so cannot spill into the other half. With s0 = 3, s1 = 5 and
  // a bias of 2 the packed word is 0x00070003.
  const uint16_t s1 = (uint16_t)(read_at<uint16_t>(r, 438) + selector_bias);
  p->selectors[0] = (uint32_t)s0 | (uint32_t)s1 << 16;
  p->selectors[1] = read_at<uint16_t>(r, 440);
  memcpy(p->coefficients, r + 64, 256);
  memcpy(p->copied, r + 320, 16);
  memcpy(p->corner_points, r + 336, 48);
  // Shorter records carry no attribute indices; terrain_patch_node_build refuses such a patch
  // while the set has attributes.
  if (size >= TERRAIN_RECORD_ATTRIBUTES) {
    memcpy(p->attribute_indices, r + 442, 128);
    p->has_attribute_indices = 1;
  }
  memcpy(p->texture_rect, r + 16, 16);
  memcpy(p->corner_values, r + 32, 32);
  *slot = p;
  return 1;
}

int terrain_patch_retain(TerrainPatch* p) { return retain(p, false); }
int terrain_patch_retain_any(TerrainPatch* p) { return retain(p, true); }

// The slot is cleared before the count drops, so the caller is not left with a pointer to freed
// memory.
void terrain_patch_release(TerrainPatch** slot) {
  if (!slot || !*slot) return;
  TerrainPatch* p = *slot;
  *slot = nullptr;
  if (__atomic_sub_fetch(&p->refs, 1, __ATOMIC_ACQ_REL) != 0) return;
  if (detach_links(p)) free(p);
}

// The flag is set before the links go, so terrain_patch_retain already refuses while they are
// being dropped. Existing references stay valid, and terrain_patch_retain_any still works until
// the last is released.
void terrain_patch_retire(TerrainPatch* p) {
  if (!p) return;
  __atomic_store_n(&p->retired, 1, __ATOMIC_RELEASE);
  detach_links(p);
}

// ---- the set -----------------------------------------------------------------------------------

int terrain_patch_set_open(TerrainPatchSet* s, RenderSettings* settings, uint32_t capacity) {
  if (!s || !settings || settings->terrain_patches) return 0;
  if (!terrain_patch_set_init(s, capacity)) return 0;
  s->settings = settings;
  settings->terrain_patches = s;
  return 1;
}

int terrain_patch_set_init(TerrainPatchSet* s, uint32_t capacity) {
  if (!s || s->nodes || s->vertex_cache || s->indices) return 0;
  if (capacity < 1 || capacity > TERRAIN_CAPACITY_MAX) return 0;
  s->nodes = (TerrainPatchNode*)calloc(capacity, sizeof(TerrainPatchNode));
  s->indices = (uint16_t*)calloc(TERRAIN_INDEX_COUNT, sizeof(uint16_t));
  // One grid more than there are nodes; lru_build hands out the first capacity grids.
  s->vertex_bytes = (uint64_t)(capacity + 1) * TERRAIN_GRID_BYTES;
  s->vertex_cache = (uint8_t*)calloc(1, (size_t)s->vertex_bytes);
  s->queue = (TerrainQueueItem*)calloc(capacity, sizeof(TerrainQueueItem));
  // The smallest power of two that holds four lanes per node: 100 nodes need 400 lanes, giving 512
  // heads and a mask of 511.
  uint32_t heads = 1;
  while (heads < 4u * capacity) heads <<= 1;
  s->edge_lanes = (TerrainEdgeLane*)calloc(4ull * capacity, sizeof(TerrainEdgeLane));
  s->edge_heads = (int32_t*)calloc(heads, sizeof(int32_t));
  s->edge_stamps = (uint32_t*)calloc(capacity, sizeof(uint32_t));
  s->edge_candidates = (uint32_t*)calloc(capacity, sizeof(uint32_t));
  s->edge_mask = heads - 1;
  // Arrays that were allocated stay in the set after a failure; terrain_patch_set_close frees
  // them.
  if (!s->nodes || !s->indices || !s->vertex_cache || !s->queue || !s->edge_lanes || !s->edge_heads ||
      !s->edge_stamps || !s->edge_candidates)
    return 0;
  // lru_build reads the capacity and the edge arrays, so both must be in place before it runs.
  s->capacity = capacity;
  s->queue_capacity = capacity;
  build_variants(s);
  lru_build(s);
  s->source = TerrainSource{};
  s->source.buffers[0] = s->vertex_cache;
  s->source.buffer_bytes[0] = s->vertex_bytes;
  s->source.indices = s->indices;
  s->source.index_count = s->index_count;
  s->source.sets = s->strips;
  s->source.set_count = TERRAIN_VARIANTS;
  s->distance = 0.0f;
  s->detail_distance = 6000.0f;
  return 1;
}

// The context keeps a pointer into the set, so the set must not move or go away before
// terrain_patch_set_close has cleared it.
int terrain_patch_set_attach(TerrainPatchSet* s, DrawContext* d) {
  if (!s || !d || !s->vertex_cache || !s->indices || !s->capacity) return 0;
  d->terrain_source = &s->source;
  return 1;
}

int terrain_patch_set_reset(TerrainPatchSet* s) {
  if (!s || s->pins || !queue_consistent(s)) return 0;
  // The queue goes first because a queued patch keeps its row busy; the nodes are relinked after
  // the rows have let go of them.
  release_queue(s);
  if (!close_rows(s)) return 0;
  s->distance = 0.0f;
  s->detail_distance = 6000.0f;
  if (s->indices) build_variants(s);
  if (s->nodes) lru_build(s);
  return 1;
}

int terrain_patch_set_close(TerrainPatchSet* s, DrawContext* d) {
  if (!s || s->pins) return 0;
  // The settings and the context drop their pointers before anything is freed.
  if (s->settings && s->settings->terrain_patches == s) s->settings->terrain_patches = nullptr;
  if (d && d->terrain_source == &s->source) d->terrain_source = nullptr;
  if (queue_consistent(s)) release_queue(s);
  if (!close_rows(s)) return 0;
  attribute_release(s->attribute_object);
  free(s->nodes);
  free(s->indices);
  free(s->vertex_cache);
  free(s->queue);
  free(s->edge_lanes);
  free(s->edge_heads);
  free(s->edge_stamps);
  free(s->edge_candidates);
  *s = TerrainPatchSet{};
  return 1;
}

int terrain_patch_set_drop_attributes(TerrainPatchSet* s) {
  if (!s || s->pins || s->queue_count || s->queue_busy) return 0;
  s->attributes = nullptr;
  s->attribute_count = 0;
  attribute_release(s->attribute_object);
  s->attribute_object = nullptr;
  return 1;
}

// The attribute data is borrowed, not copied, and belongs to the whole set: the row opened last
// with entries decides it for later builds. A row opened with count 0 leaves it as it was.
int terrain_patch_row_open(TerrainPatchSet* s, uint32_t row, int32_t count, const uint8_t* data,
                           uint32_t data_count) {
  if (!s || row >= TERRAIN_ROWS || count < 0 || count > (int32_t)TERRAIN_ROW_ENTRIES_MAX) return 0;
  TerrainPatchRow& r = s->rows[row];
  if (r.open || (data_count && !data)) return 0;
  if (count > 0) {
    r.nodes = (TerrainPatchNode**)calloc((size_t)count, sizeof(TerrainPatchNode*));
    if (!r.nodes) return 0;
    s->attributes = data;
    s->attribute_count = data_count;
  }
  r.count = count;
  r.open = 1;
  return 1;
}

int terrain_patch_row_open_from_table(TerrainPatchSet* s, uint32_t row, WorldSlotTable* t) {
  if (!s || !t || row >= TERRAIN_ROWS) return 0;
  const int32_t count = t->counts[WORLD_SLOT_POOL_PATCHES];
  if (count == 0) return terrain_patch_row_open(s, row, 0, nullptr, 0);
  const WorldSlotEntry* e = world_slot_entry(t, WORLD_SLOT_POOL_ATTRIBUTES, 0);
  if (!e) return 0;
  TerrainAttributeTable* a = (TerrainAttributeTable*)e->object;
  if (!a) {
    if (!terrain_patch_row_open(s, row, count, nullptr, 0)) return 0;
    attribute_release(s->attribute_object);
    s->attribute_object = nullptr;
    return 1;
  }
  // The reference is taken before the row opens, so the data cannot go away in between and a
  // refusal just hands it back.
  if ((a->count && !a->data) || !attribute_retain(a)) return 0;
  if (!terrain_patch_row_open(s, row, count, a->data, a->count)) {
    --a->refs;
    return 0;
  }
  // The set keeps exactly one reference. If the table is the one it already holds, the extra is
  // dropped: 2 goes to 3 and back to 2.
  if (s->attribute_object != a) attribute_release(s->attribute_object);
  else --a->refs;
  s->attribute_object = a;
  return 1;
}

// Nodes are freed by key alone and keep their place in the LRU ring. Leaving the edge index stops
// later grids from being snapped to them.
int terrain_patch_row_close(TerrainPatchSet* s, uint32_t row) {
  if (!s || row_busy(s, row)) return 0;
  TerrainPatchRow& r = s->rows[row];
  if (r.nodes)
    for (int32_t i = 0; i < r.count; ++i)
      if (r.nodes[i]) {
        r.nodes[i]->key = kFree;
        edge_index_remove(s, r.nodes[i]);
      }
  free(r.nodes);
  r = TerrainPatchRow{};
  return 1;
}

int terrain_patch_row_busy(const TerrainPatchSet* s, uint32_t row) { return !s || row_busy(s, row) ? 1 : 0; }

int terrain_patch_key_in_use(const TerrainPatchSet* s, int32_t key) {
  if (!s) return 0;
  if (!queue_consistent(s)) return 1;
  for (uint32_t i = 0; i < s->queue_count; ++i)
    if (s->queue && s->queue[i].patch && (int32_t)s->queue[i].patch->key == key) return 1;
  const TerrainPatchNode* n = node_of(s, key);
  return n && n->pins ? 1 : 0;
}

TerrainPatchNode* terrain_patch_node_touch(TerrainPatchSet* s, int32_t key) {
  if (!s) return nullptr;
  TerrainPatchNode* n = node_of(s, key);
  if (n) lru_touch(s, n);
  return n;
}

// A cached node is returned as it was built, so the selectors passed here matter only on a miss.
TerrainPatchNode* terrain_patch_node_get(TerrainPatchSet* s, WorldSlotTable* t, int32_t key,
                                         const uint32_t selectors[2]) {
  if (TerrainPatchNode* n = terrain_patch_node_touch(s, key)) return n;
  const WorldSlotEntry* e = world_slot_entry(t, WORLD_SLOT_POOL_PATCHES, key_index(key));
  if (!e || !e->object) return nullptr;
  return terrain_patch_node_build(s, t, key, (const TerrainPatch*)e->object, selectors);
}

TerrainVertex* terrain_patch_node_grid(TerrainPatchSet* s, const TerrainPatchNode* n) {
  return (TerrainVertex*)(s->vertex_cache + (uint64_t)n->vertex_base * sizeof(TerrainVertex));
}

// Every refusal comes before a node is taken over, so a failed build leaves the cached grids and
// their keys as they were.
TerrainPatchNode* terrain_patch_node_build(TerrainPatchSet* s, WorldSlotTable* t, int32_t key, const TerrainPatch* p,
                                           const uint32_t selectors[2]) {
  if (!s || !s->settings || !s->nodes || !s->vertex_cache || !t || !p || !selectors || key == kFree) return nullptr;
  const uint32_t row = key_row(key), index = key_index(key);
  if (row >= TERRAIN_ROWS || t->counts[WORLD_SLOT_POOL_PATCHES] <= 0 ||
      index >= (uint32_t)t->counts[WORLD_SLOT_POOL_PATCHES])
    return nullptr;
  TerrainPatchRow& r = s->rows[row];
  if (!r.open || !r.nodes || index >= (uint32_t)r.count) return nullptr;
  if (TerrainPatchNode* n = r.nodes[index]) {
    lru_touch(s, n);
    return n;
  }
  if (s->attributes) {
    if (!p->has_attribute_indices) return nullptr;
    for (uint16_t a : p->attribute_indices)
      if (a >= s->attribute_count || a >= 0x8000u) return nullptr;
  }
  // Only the oldest node is considered: if it is pinned, the build fails without trying younger
  // ones.
  TerrainPatchNode* n = s->lru.next;
  if (n == &s->lru || n->pins) return nullptr;
  // The former owner's row entry is cleared, or a lookup of the old key would return a grid that
  // now shows another patch.
  if (n->key != kFree) {
    const TerrainPatchRow& old = s->rows[key_row(n->key)];
    if (old.nodes && key_index(n->key) < (uint32_t)old.count) old.nodes[key_index(n->key)] = nullptr;
  }
  edge_index_remove(s, n);
  n->key = key;
  r.nodes[index] = n;
  n->selectors[0] = selectors[0];
  n->selectors[1] = selectors[1];
  TerrainVertex* g = terrain_patch_node_grid(s, n);
  build_positions(s->settings, p, g);
  // The neighbour search needs these keys, and indexing waits until after stitch because stitch
  // may change them.
  edge_keys(g, n->edge_keys);
  stitch(s, n, g);
  edge_index_insert(s, n);
  if (s->attributes)
    for (uint32_t v = 0; v < TERRAIN_GRID_VERTICES; ++v)
      memcpy(g[v].attribute, s->attributes + (uint64_t)p->attribute_indices[v] * TERRAIN_ATTRIBUTE_BYTES, 12);
  // Must follow build_positions, whose 16-byte copies run past the position into the values
  // written here.
  build_values(p, g);
  lru_touch(s, n);
  return n;
}

// On a key that is not cached the answer is 0 and out is left alone.
int terrain_patch_node_vertex_base(const TerrainPatchSet* s, int32_t key, int32_t* out) {
  if (!s || !out) return 0;
  const TerrainPatchNode* n = node_of(s, key);
  if (!n) return 0;
  *out = n->key == kFree ? -1 : n->vertex_base;
  return 1;
}

// Pins nest, and the node cannot be reused or its row closed until they are all undone. Both
// counters are checked before either changes, which keeps the set's total equal to the sum over
// its nodes.
int terrain_patch_node_pin(TerrainPatchSet* s, TerrainPatchNode* n) {
  if (!s || !n || !s->nodes || n < s->nodes || n >= s->nodes + s->capacity) return 0;
  if (s->pins == kFull || n->pins == kFull) return 0;
  ++s->pins;
  ++n->pins;
  return 1;
}

void terrain_patch_node_unpin(TerrainPatchSet* s, TerrainPatchNode* n) {
  if (!s || !n || !s->pins || !n->pins) return;
  --s->pins;
  --n->pins;
}
