#include "gfx/world/world_octree.h"

#include <emmintrin.h>
#include <stdlib.h>
#include <string.h>

#include "host/common/status.h"
#include "host/float/x87.h"
#include "host/float/x87_expr.h"

namespace {

const uint32_t kChildOrder[8] = {0, 1, 3, 2, 6, 7, 5, 4};
const int32_t kDepthMax = OCTREE_LEVEL_MAX - OCTREE_LEVEL_MIN + 2;

inline bool finite32(float v) { return (x87_bits32(v) & 0x7F800000u) != 0x7F800000u; }
// Arithmetic shift of a cell index; shifts past the width give 0 or -1.
inline int64_t shr(int64_t v, int32_t by) { return by >= 63 ? (v < 0 ? -1 : 0) : v >> by; }
inline float pow2(int32_t level) { return x87_from_bits32((uint32_t)(level + 127) << 23); }

inline uint32_t octant(const OctreeCell& c) {
  return (uint32_t)(c.x < 0) << 2 | (uint32_t)(c.y < 0) << 1 | (uint32_t)(c.z < 0);
}

// The child number at `level` of the path to cell c (level > c.level).
inline uint32_t path_child(const OctreeCell& c, int32_t level) {
  const int32_t d = level - c.level;
  return (uint32_t)(shr(c.x, d) & 1) << 2 | (uint32_t)(shr(c.y, d) & 1) << 1 | (uint32_t)(shr(c.z, d) & 1);
}

inline bool root_holds(const WorldOctreeRoot& r, const OctreeCell& c) {
  if (!r.node || r.cell.level < c.level) return false;
  const int32_t d = r.cell.level - c.level;
  return shr(c.x, d) == r.cell.x && shr(c.y, d) == r.cell.y && shr(c.z, d) == r.cell.z;
}

inline bool less(double a, double b) { return x87_compare(a, b) == X87_LESS; }

bool holds(int32_t level, int64_t index, float lo_box, float hi_box) {
  double lo, hi;
  octree_cell_extent(level, index, &lo, &hi);
  const int a = x87_compare(lo, (double)lo_box), b = x87_compare(hi, (double)hi_box);
  return (a == X87_LESS || a == X87_EQUAL) && (b == X87_GREATER || b == X87_EQUAL);
}

WorldOctreeNode* node_new(WorldOctree* t) {
  WorldOctreeNode* n = (WorldOctreeNode*)calloc(1, sizeof(WorldOctreeNode));
  if (n) ++t->nodes;
  return n;
}

void node_free(WorldOctree* t, WorldOctreeNode* n) {
  free(n);
  --t->nodes;
}

bool node_empty(const WorldOctreeNode* n) {
  for (const WorldOctreeNode* c : n->child)
    if (c) return false;
  for (const OctreeLink* h : n->head)
    if (h) return false;
  return true;
}

void free_subtree(WorldOctree* t, WorldOctreeNode* n) {
  if (!n) return;
  for (WorldOctreeNode* c : n->child) free_subtree(t, c);
  node_free(t, n);
}

void push(WorldOctreeNode* n, OctreeLink* link, uint32_t slot) {
  link->prev = nullptr;
  link->next = n->head[slot];
  if (link->next) link->next->prev = link;
  n->head[slot] = link;
}

// Takes a link out of its node's list; 0 when its missing previous link says it is not the head.
int unlink(WorldOctreeNode* n, OctreeLink* link, uint32_t slot) {
  if (link->prev) {
    if (link->prev->next != link) return 0;
    link->prev->next = link->next;
  } else {
    if (n->head[slot] != link) return 0;
    n->head[slot] = link->next;
  }
  if (link->next) link->next->prev = link->prev;
  link->next = link->prev = nullptr;
  return 1;
}

// Walks from node (at level) down to cell c, filling path[0..] with the nodes passed
// (path[0] = node); false at a missing node. *depth is the index of c's node.
bool walk(WorldOctreeNode* node, int32_t level, const OctreeCell& c, WorldOctreeNode** path, uint32_t* slots,
          int32_t* depth) {
  int32_t i = 0;
  path[0] = node;
  for (int32_t l = level - 1; l >= c.level; --l) {
    const uint32_t k = path_child(c, l);
    slots[i] = k;
    WorldOctreeNode* next = path[i]->child[k];
    if (!next) return false;
    path[++i] = next;
  }
  *depth = i;
  return true;
}

// Unlinks from the node at the end of a walked path and frees the empty nodes above it
// down to (not including) index keep; keep 0 frees up to the top node too.
int unlink_and_prune(WorldOctree* t, WorldOctreeNode** path, const uint32_t* slots, int32_t depth, int32_t keep,
                     OctreeLink* link, uint32_t slot, bool* top_freed) {
  if (!unlink(path[depth], link, slot)) return 0;
  --t->counts[slot];
  *top_freed = false;
  for (int32_t i = depth; i >= keep && i >= 0; --i) {
    if (!node_empty(path[i])) break;
    node_free(t, path[i]);
    if (i > 0) {
      path[i - 1]->child[slots[i - 1]] = nullptr;
    } else {
      *top_freed = true;
    }
  }
  return 1;
}

// Descends from node (at level) to cell c, creating missing children, and links there.
int descend_insert(WorldOctree* t, WorldOctreeNode* node, int32_t level, const OctreeCell& c, OctreeLink* link,
                   uint32_t slot) {
  int64_t px = shr(c.x, level - c.level), py = shr(c.y, level - c.level), pz = shr(c.z, level - c.level);
  for (int32_t l = level - 1; l >= c.level; --l) {
    const int64_t x = shr(c.x, l - c.level), y = shr(c.y, l - c.level), z = shr(c.z, l - c.level);
    const int64_t dx = x - 2 * px, dy = y - 2 * py, dz = z - 2 * pz;
    if ((dx | dy | dz) & ~int64_t{1}) return 0;
    const uint32_t k = (uint32_t)dx << 2 | (uint32_t)dy << 1 | (uint32_t)dz;
    if (!node->child[k]) {
      node->child[k] = node_new(t);
      if (!node->child[k]) return 0;
    }
    node = node->child[k];
    px = x, py = y, pz = z;
  }
  push(node, link, slot);
  ++t->counts[slot];
  return 1;
}

int append(OctreeResult* r, OctreeLink* link) {
  if (r->count >= r->capacity) return ZARN_ENOSPC;
  r->items[r->count++] = link;
  return ZARN_OK;
}

int append_list(OctreeResult* r, const WorldOctreeNode* n) {
  for (OctreeLink* l = n->head[OCTREE_QUERY_SLOT]; l; l = l->next) {
    const int rc = append(r, l);
    if (rc) return rc;
  }
  return ZARN_OK;
}

int query_node(OctreeResult* r, const WorldOctreeNode* n, const OctreeCell& c, const float box[8]) {
  int rc = append_list(r, n);
  if (rc || c.level <= OCTREE_LEVEL_MIN) return rc;
  const int64_t idx[3] = {c.x, c.y, c.z};
  bool overlap[3][2], inside[3][2];
  for (int a = 0; a < 3; ++a) {
    for (int k = 0; k < 2; ++k) {
      double lo, hi;
      octree_cell_extent(c.level - 1, 2 * idx[a] + k, &lo, &hi);
      overlap[a][k] = less(box[a], hi) && less(lo, box[4 + a]);
      inside[a][k] = less(box[a], lo) && less(hi, box[4 + a]);
    }
    if (!overlap[a][0] && !overlap[a][1]) return ZARN_OK;
  }
  for (uint32_t k : kChildOrder) {
    const WorldOctreeNode* child = n->child[k];
    const uint32_t h[3] = {k >> 2 & 1, k >> 1 & 1, k & 1};
    if (!child || !overlap[0][h[0]] || !overlap[1][h[1]] || !overlap[2][h[2]]) continue;
    if (inside[0][h[0]] && inside[1][h[1]] && inside[2][h[2]]) {
      rc = world_octree_collect_subtree(r, child);
    } else {
      const OctreeCell cc{c.level - 1, (int32_t)(2 * idx[0] + h[0]), (int32_t)(2 * idx[1] + h[1]),
                          (int32_t)(2 * idx[2] + h[2])};
      rc = query_node(r, child, cc, box);
    }
    if (rc) return rc;
  }
  return ZARN_OK;
}

}  // namespace

void world_octree_init(WorldOctree* t) {
  if (t) memset(t, 0, sizeof(*t));
}

void world_octree_destroy(WorldOctree* t) {
  if (!t) return;
  for (WorldOctreeRoot& r : t->roots) {
    free_subtree(t, r.node);
    r.node = nullptr;
  }
  memset(t->counts, 0, sizeof t->counts);
}

void octree_cell_extent_strict(int32_t level, int64_t index, double* lo, double* hi) {
  const float p = pow2(level);
  *lo = x87_mul_f32(x87_sub_f32((double)index, 0.2f), p);
  *hi = x87_mul_f32(x87_add_f32(x87_add((double)index, 1.0), 0.2f), p);
}

int world_octree_box_cell_strict(const float box[8], OctreeCell* out) {
  if (!box || !out) return 0;
  for (int i = 0; i < 8; ++i)
    if (!finite32(box[i])) return 0;
  for (int a = 0; a < 3; ++a)
    if (x87_compare_f32(box[a], box[4 + a]) == X87_GREATER) return 0;
  float e[4];
  x87_vec4_sub(e, box + 4, box);
  const int xy = x87_compare_f32(e[0], e[1]);
  float m = (xy == X87_GREATER || xy == X87_EQUAL) ? e[0] : e[1];
  const int mz = x87_compare_f32(m, e[2]);
  m = (mz == X87_GREATER || mz == X87_EQUAL) ? m : e[2];
  const float s = x87_expr_mul(m, 0.71428573f);
  int32_t biased = (int32_t)(x87_bits32(s) >> 23 & 0xFF);
  int32_t level = (biased < 138 ? 138 : biased) - 127;
  if (level > OCTREE_LEVEL_MAX) return 0;
  float c[3];
  for (int a = 0; a < 3; ++a) c[a] = x87_expr_mul_add(e[a], 0.5f, box[a]);
  // A far point in a small box has an index past 32 bits at its own level: the cell that
  // holds it is sought from the first level where the index fits.
  int64_t idx[3];
  for (;;) {
    bool fits = true;
    for (int a = 0; a < 3; ++a) {
      const float q = x87_floor_f32(x87_expr_div(c[a], pow2(level)));
      fits = fits && q >= -2147483648.0f && q < 2147483648.0f;
      idx[a] = fits ? x87_trunc64_f32(q) : 0;
    }
    if (fits) break;
    if (level >= OCTREE_LEVEL_MAX) return 0;
    ++level;
  }
  for (;;) {
    bool ok = true;
    for (int a = 0; a < 3 && ok; ++a) ok = holds(level, idx[a], box[a], box[4 + a]);
    if (ok) break;
    if (level > OCTREE_LEVEL_MAX - 1) return 0;
    ++level;
    for (int64_t& v : idx) v >>= 1;
  }
  *out = OctreeCell{level, (int32_t)idx[0], (int32_t)idx[1], (int32_t)idx[2]};
  return 1;
}

// ---- native single precision where it gives the strict bits ----------------------------------
//
// Two cells per move make these the octree's hot path. On a thread that owns the float
// environment and already holds inexact, the strict helpers raise nothing more for operands
// and results in the normal float range, and there the processor's single-precision
// operations round as they do: each sum below is exact in double precision before its one
// rounding, and the products are by powers of two or stay far from the range's ends.
// Every operand is checked before the operation that uses it, so a call not taken has
// raised no flag the strict form would not; the caller then runs the strict form.

namespace {

inline bool native_ready() {
  const uint32_t want = (uint32_t)X87_KNOWN_OWNED | (uint32_t)X87_FLAG_INEXACT;
  return (x87_known_flags & want) == want;
}
inline uint32_t exponent_of(float v) { return x87_bits32(v) >> 23 & 0xFF; }

const int64_t kIndexExact = (int64_t)1 << 24;  // integers below are floats exactly
const int32_t kLevelNative = 102;              // (2^24 + 2) * 2^102 stays below 2^128

inline bool extent_native(int32_t level, int64_t index, float* lo, float* hi) {
  if (level < 0 || level > kLevelNative || index <= -kIndexExact || index >= kIndexExact) return false;
  const float i = (float)index;
  const float p = pow2(level);
  *lo = (i - 0.2f) * p;
  *hi = ((i + 1.0f) + 0.2f) * p;
  return true;
}

}  // namespace

int octree_cell_extent_native(int32_t level, int64_t index, double* lo, double* hi) {
  float l, h;
  if (!native_ready() || !extent_native(level, index, &l, &h)) return 0;
  *lo = (double)l;
  *hi = (double)h;
  return 1;
}

void octree_cell_extent(int32_t level, int64_t index, double* lo, double* hi) {
  if (!octree_cell_extent_native(level, index, lo, hi)) octree_cell_extent_strict(level, index, lo, hi);
}

// The three axes side by side in the packed unit, each lane rounded as the scalar unit
// rounds; lane 3 (w) takes part only in the checks and the subtraction the strict form makes.
int world_octree_box_cell_native(const float box[8], OctreeCell* out) {
  if (!box || !out) return 0;
  if (!native_ready()) return -1;
  const __m128 mn = _mm_loadu_ps(box), mx = _mm_loadu_ps(box + 4);
  const __m128i bmn = _mm_castps_si128(mn), bmx = _mm_castps_si128(mx);
  const __m128i ff = _mm_set1_epi32(0xFF), zero = _mm_setzero_si128();
  const __m128i emn = _mm_and_si128(_mm_srli_epi32(bmn, 23), ff), emx = _mm_and_si128(_mm_srli_epi32(bmx, 23), ff);
  if (_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi32(emn, ff), _mm_cmpeq_epi32(emx, ff)))) return 0;
  const __m128i abs_mask = _mm_set1_epi32(0x7FFFFFFF);
  const __m128i amn = _mm_and_si128(bmn, abs_mask), amx = _mm_and_si128(bmx, abs_mask);
  const __m128i denormal = _mm_or_si128(_mm_andnot_si128(_mm_cmpeq_epi32(amn, zero), _mm_cmpeq_epi32(emn, zero)),
                                        _mm_andnot_si128(_mm_cmpeq_epi32(amx, zero), _mm_cmpeq_epi32(emx, zero)));
  if (_mm_movemask_epi8(denormal)) return -1;
  if (_mm_movemask_ps(_mm_cmpgt_ps(mn, mx)) & 7) return 0;
  const __m128 e = _mm_sub_ps(mx, mn);  // what x87_vec4_sub gives
  const __m128i be = _mm_castps_si128(e);
  const __m128i ee = _mm_and_si128(_mm_srli_epi32(be, 23), ff);
  const __m128i ze = _mm_cmpeq_epi32(_mm_and_si128(be, abs_mask), zero);
  const __m128i zmn = _mm_cmpeq_epi32(amn, zero);
  // e finite and zero or at least 2^-102 (so e / 2 is coarse); the minimum coarse.
  const __m128i bad_e = _mm_or_si128(_mm_cmpeq_epi32(ee, ff), _mm_andnot_si128(ze, _mm_cmplt_epi32(ee, _mm_set1_epi32(25))));
  const __m128i bad_mn = _mm_andnot_si128(zmn, _mm_cmplt_epi32(emn, _mm_set1_epi32(24)));
  if (_mm_movemask_ps(_mm_castsi128_ps(_mm_or_si128(bad_e, bad_mn))) & 7) return -1;
  // The largest of x, y and z without a trip through memory: every lane is finite and not
  // below zero here, so the packed maximum is the strict compares' pick (two zeros may
  // differ in sign, and only the exponent is used).
  const __m128 exy = _mm_max_ss(e, _mm_shuffle_ps(e, e, _MM_SHUFFLE(1, 1, 1, 1)));
  const float m = _mm_cvtss_f32(_mm_max_ss(exy, _mm_shuffle_ps(e, e, _MM_SHUFFLE(2, 2, 2, 2))));
  const float s = m * 0.71428573f;
  const int32_t biased = (int32_t)exponent_of(s);
  int32_t level = (biased < 138 ? 138 : biased) - 127;
  if (level > OCTREE_LEVEL_MAX) return 0;
  const __m128 axes = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));
  const __m128 c = _mm_add_ps(_mm_mul_ps(_mm_and_ps(e, axes), _mm_set1_ps(0.5f)), _mm_and_ps(mn, axes));
  const __m128i bc = _mm_castps_si128(c);
  const __m128i ec = _mm_and_si128(_mm_srli_epi32(bc, 23), ff);
  const __m128i zc = _mm_cmpeq_epi32(_mm_and_si128(bc, abs_mask), zero);
  // The quotient by 2^level is exact while it stays normal.
  const __m128i bad_c =
      _mm_andnot_si128(zc, _mm_or_si128(_mm_cmpeq_epi32(ec, ff), _mm_cmplt_epi32(ec, _mm_set1_epi32(level + 1))));
  if (_mm_movemask_ps(_mm_castsi128_ps(bad_c)) & 7) return -1;
  const __m128 q = _mm_mul_ps(c, _mm_set1_ps(pow2(-level)));
  const __m128 in_range = _mm_and_ps(_mm_cmpge_ps(q, _mm_set1_ps(-2147483648.0f)), _mm_cmplt_ps(q, _mm_set1_ps(2147483648.0f)));
  if ((_mm_movemask_ps(in_range) & 7) != 7) return -1;
  const __m128i t = _mm_cvttps_epi32(q);
  __m128i idx = _mm_add_epi32(t, _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(t), q)));  // floor
  const __m128i exact_lo = _mm_set1_epi32(-(1 << 24)), exact_hi = _mm_set1_epi32(1 << 24);
  for (;;) {
    if (level > kLevelNative) return -1;
    if (_mm_movemask_epi8(_mm_or_si128(_mm_cmpgt_epi32(idx, _mm_sub_epi32(exact_hi, _mm_set1_epi32(1))),
                                       _mm_cmplt_epi32(idx, _mm_add_epi32(exact_lo, _mm_set1_epi32(1))))))
      return -1;
    const __m128 i = _mm_cvtepi32_ps(idx);
    const __m128 p = _mm_set1_ps(pow2(level));
    const __m128 lo = _mm_mul_ps(_mm_sub_ps(i, _mm_set1_ps(0.2f)), p);
    const __m128 hi = _mm_mul_ps(_mm_add_ps(_mm_add_ps(i, _mm_set1_ps(1.0f)), _mm_set1_ps(0.2f)), p);
    const __m128 holds = _mm_and_ps(_mm_cmple_ps(lo, mn), _mm_cmpge_ps(hi, mx));
    if ((_mm_movemask_ps(holds) & 7) == 7) break;
    if (level > OCTREE_LEVEL_MAX - 1) return 0;
    ++level;
    idx = _mm_srai_epi32(idx, 1);
  }
  int32_t v[4];
  _mm_storeu_si128((__m128i*)v, idx);
  *out = OctreeCell{level, v[0], v[1], v[2]};
  return 1;
}

int world_octree_box_cell(const float box[8], OctreeCell* out) {
  const int r = world_octree_box_cell_native(box, out);
  return r >= 0 ? r : world_octree_box_cell_strict(box, out);
}

// ---- the cell a link's box was last given --------------------------------------------------
//
// A move computes the cells of the old and the new box, and the old box is nearly always
// the one the last insert or move of that link computed. A per-thread table by link
// remembers the box bits and the cell the native form gave (the native form raises nothing
// the thread does not already hold, so skipping it changes nothing but time); the cell is
// a function of the box alone, so an entry another link overwrote only misses. The table
// (768 KiB) is made on a thread's first use and freed when the thread ends.

namespace {

// A cell's level is at least 11, so a cleared entry (level 0) holds nothing.
struct CellMemoEntry {
  float box[8];
  OctreeCell cell;
};
const uint32_t kCellMemoSlots = 16384;
struct CellMemo {
  CellMemoEntry e[kCellMemoSlots];
};
struct CellMemoHolder {
  CellMemo* memo = nullptr;
  bool tried = false;
  ~CellMemoHolder() { free(memo); }
};
thread_local CellMemoHolder t_cell_memo;

CellMemoEntry* memo_entry(const OctreeLink* link) {
  CellMemoHolder& h = t_cell_memo;
  if (!h.memo) {
    if (h.tried) return nullptr;
    h.tried = true;
    h.memo = (CellMemo*)calloc(1, sizeof(CellMemo));
    if (!h.memo) return nullptr;
  }
  return &h.memo->e[((uintptr_t)link / sizeof(OctreeLink)) & (kCellMemoSlots - 1)];
}

bool same_box(const float a[8], const float b[8]) {
  const __m128i x = _mm_xor_si128(_mm_loadu_si128((const __m128i*)a), _mm_loadu_si128((const __m128i*)b));
  const __m128i y = _mm_xor_si128(_mm_loadu_si128((const __m128i*)(a + 4)), _mm_loadu_si128((const __m128i*)(b + 4)));
  return _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_or_si128(x, y), _mm_setzero_si128())) == 0xFFFF;
}

// The box's cell as world_octree_box_cell gives it, remembered for the link when the native
// form gave it.
int link_box_cell(const OctreeLink* link, const float box[8], OctreeCell* out) {
  CellMemoEntry* e = memo_entry(link);
  if (e && e->cell.level != 0 && same_box(e->box, box)) {
    *out = e->cell;
    return 1;
  }
  const int r = world_octree_box_cell_native(box, out);
  if (r < 0) return world_octree_box_cell_strict(box, out);
  if (r == 1 && e) {
    memcpy(e->box, box, sizeof e->box);
    e->cell = *out;
  }
  return r;
}

}  // namespace

int world_octree_insert(WorldOctree* t, OctreeLink* link, uint32_t slot, const float box[8]) {
  OctreeCell c;
  if (!t || !link || slot >= OCTREE_SLOTS || !box || !link_box_cell(link, box, &c)) return 0;
  WorldOctreeRoot& r = t->roots[octant(c)];
  if (!r.node) {
    r.node = node_new(t);
    if (!r.node) return 0;
    r.cell = c;
  }
  for (;;) {
    if (root_holds(r, c)) return descend_insert(t, r.node, r.cell.level, c, link, slot);
    if (r.cell.level + 1 > OCTREE_LEVEL_MAX) return 0;
    WorldOctreeNode* top = node_new(t);
    if (!top) return 0;
    top->child[(uint32_t)(r.cell.x & 1) << 2 | (uint32_t)(r.cell.y & 1) << 1 | (uint32_t)(r.cell.z & 1)] = r.node;
    r.node = top;
    r.cell = OctreeCell{r.cell.level + 1, r.cell.x >> 1, r.cell.y >> 1, r.cell.z >> 1};
  }
}

int world_octree_remove(WorldOctree* t, OctreeLink* link, uint32_t slot, const float box[8]) {
  OctreeCell c;
  if (!t || !link || slot >= OCTREE_SLOTS || !box || !link_box_cell(link, box, &c)) return 0;
  WorldOctreeRoot& r = t->roots[octant(c)];
  if (!root_holds(r, c)) return 0;
  WorldOctreeNode* path[kDepthMax];
  uint32_t slots[kDepthMax];
  int32_t depth = 0;
  if (!walk(r.node, r.cell.level, c, path, slots, &depth)) return 0;
  bool top_freed = false;
  if (!unlink_and_prune(t, path, slots, depth, 0, link, slot, &top_freed)) return 0;
  if (top_freed) r.node = nullptr;
  return 1;
}

int world_octree_move(WorldOctree* t, OctreeLink* link, uint32_t slot, const float old_box[8],
                      const float new_box[8], int* out_detached) {
  if (out_detached) *out_detached = 0;
  OctreeCell a, b;
  if (!t || !link || slot >= OCTREE_SLOTS || !out_detached) return 0;
  if (!old_box || !new_box || !link_box_cell(link, old_box, &a) || !link_box_cell(link, new_box, &b)) return 0;
  if (memcmp(&a, &b, sizeof a) == 0) return 1;
  WorldOctreeRoot& r = t->roots[octant(a)];
  if (octant(a) == octant(b) && root_holds(r, a) && root_holds(r, b)) {
    // The shared part of the two paths stays; only the branches below the split change.
    WorldOctreeNode* node = r.node;
    int32_t level = r.cell.level;
    while (level > a.level && level > b.level && path_child(a, level - 1) == path_child(b, level - 1)) {
      node = node->child[path_child(a, level - 1)];
      --level;
      if (!node) return 0;
    }
    WorldOctreeNode* path[kDepthMax];
    uint32_t slots[kDepthMax];
    int32_t depth = 0;
    if (!walk(node, level, a, path, slots, &depth)) return 0;
    bool top_freed = false;
    if (!unlink_and_prune(t, path, slots, depth, 1, link, slot, &top_freed)) return 0;
    *out_detached = 1;
    if (!descend_insert(t, node, level, b, link, slot)) return 0;
    *out_detached = 0;
    return 1;
  }
  if (!world_octree_remove(t, link, slot, old_box)) return 0;
  *out_detached = 1;
  if (!world_octree_insert(t, link, slot, new_box)) return 0;
  *out_detached = 0;
  return 1;
}

int octree_cell_classify(const OctreeCell* cell, const float box[8]) {
  if (!cell || !box) return 1;
  const int64_t idx[3] = {cell->x, cell->y, cell->z};
  double lo[3], hi[3];
  for (int a = 0; a < 3; ++a) octree_cell_extent(cell->level, idx[a], &lo[a], &hi[a]);
  for (int a = 0; a < 3; ++a)
    if (less(box[4 + a], lo[a])) return 1;
  for (int a = 0; a < 3; ++a)
    if (less(hi[a], box[a])) return 1;
  for (int a = 0; a < 3; ++a)
    if (!less(box[a], lo[a]) || !less(hi[a], box[4 + a])) return 2;
  return 0;
}

int world_octree_query(OctreeResult* result, const WorldOctree* t, const float box[8]) {
  if (!result || !t || !box || (!result->items && result->capacity)) return ZARN_EINVAL;
  for (const WorldOctreeRoot& r : t->roots) {
    if (!r.node) continue;
    int rc = ZARN_OK;
    switch (octree_cell_classify(&r.cell, box)) {
      case 2: rc = query_node(result, r.node, r.cell, box); break;
      case 0: rc = world_octree_collect_subtree(result, r.node); break;
      default: break;
    }
    if (rc) return rc;
  }
  return ZARN_OK;
}

int world_octree_collect_subtree(OctreeResult* result, const WorldOctreeNode* n) {
  if (!result) return ZARN_EINVAL;
  if (!n) return ZARN_OK;
  int rc = append_list(result, n);
  for (int k = 0; k < 8 && !rc; ++k) rc = world_octree_collect_subtree(result, n->child[k]);
  return rc;
}
