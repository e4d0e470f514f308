/*
 * Builds the list of what one camera view draws and later plays that list into the draw calls.
 * world_draw_collect walks the octree roots into two cell lists, runs the patch, object and item
 * passes over them, and ends by holding the set, so a set that comes back with success already
 * owns its references. The two draw functions refuse a set that is not held, and
 * world_draw_release must follow them to give the references back and zero the set. Culling
 * narrows as it descends: a cell's frustum result and its occluder mask are handed to its children
 * and its items, which repeat only the tests still open. Failure lines share one cap, which
 * world_draw_failures_report resets.
 */
#include "scene/frame/world_draw_set.h"

#include <stddef.h>
#include <string.h>

#include <atomic>

#include "game/actors/actor_math.h"
#include "game/actors/actor_neighbours.h"
#include "game/actors/world_object.h"
#include "game/actors/world_occluder.h"
#include "game/world/world_holder.h"
#include "gfx/draw/draw_context.h"
#include "gfx/world/terrain_detail.h"
#include "gfx/world/terrain_patch.h"
#include "host/common/log.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "host/float/x87_expr.h"

namespace {

// The half diagonal of a cell grown by 0.2 of its size on each side, per unit of size.
constexpr float kGrownHalfDiagonal = 1.2124355f;
// Tied to the constant above: an edge grown by 0.2 on both sides is 1.4 long, and 1.4 * sqrt(3) /
// 2 = 1.2124. Changing one without the other makes the frustum box and the occluder sphere of a
// cell disagree.
constexpr float kGrow = 0.2f;

// One cap serves every stage of the collect, so a run of patch failures also uses up the lines of
// the hold failures.
LogCap g_begin_cap;
std::atomic<uint64_t> g_begin_dropped{0};

// 1 when the line may be printed; a dropped one is counted for the report.
bool begin_line() {
  // Has the side effect of using up one line of the cap, so callers ask last, once the failure is
  // certain.
  if (log_cap_take(&g_begin_cap, ZARN_LOG_CAP_MOST)) return true;
  g_begin_dropped.fetch_add(1, std::memory_order_relaxed);
  return false;
}

// Two to the power of level, made by writing the exponent bits directly: level 0 gives 1.0 and
// level 11 gives 2048.0. The exponent field has no guard here; world_cells_collect checks the
// level range before it calls this.
float cell_size(int32_t level) { return x87_from_bits32((uint32_t)(127 + level) << 23); }

// Signed distance when the plane's normal has unit length. The positive side is the one an
// occluder hides, which is how both occlusion tests below read the sign.
float plane_distance(const float p[4], const float c[3]) {
  return x87_expr_add(x87_expr_add3(x87_expr_mul(p[0], c[0]), x87_expr_mul(p[1], c[1]), x87_expr_mul(p[2], c[2])),
                      p[3]);
}

// Returns the occluder's planes as one flat run, four floats to a plane. A bit beyond the
// candidates or a candidate without a node gives null, which callers take as hiding nothing.
const float* occluder_planes(const WorldOccluderSet* set, uint32_t i) {
  if (!set || i >= set->candidate_count || !set->candidates[i].node) return nullptr;
  return &set->candidates[i].node->planes[0][0];
}

// The sphere round a box of minimum and maximum corners, formed as the actors form theirs.
void box_sphere(const float lo[3], const float hi[3], float out[4]) {
  // Sums the squared half extents while forming the centre. A box from 0,0,0 to 2,4,4 has halves
  // 1,2,2, so the centre is 1,2,2 and the radius is sqrt(9) = 3.
  float d2 = 0.0f;
  for (int a = 0; a < 3; ++a) {
    const float h = x87_expr_diff_mul(hi[a], lo[a], 0.5f);
    out[a] = x87_expr_add(lo[a], h);
    d2 = x87_expr_mul_add(h, h, d2);
  }
  out[3] = x87_sqrt_f32(d2);
}

// A patch's index and an object's group are checked against their own tables.
enum TableKind { TABLE_INDEX, TABLE_GROUP };

// Hands out the table and its count from one choice, so a bound from one table cannot be applied
// to the other.
const uint8_t* second_kinds(const WorldDrawTables* t, TableKind k, uint32_t* count) {
  *count = k == TABLE_INDEX ? t->index_count : t->group_count;
  return k == TABLE_INDEX ? t->index_kinds : t->group_kinds;
}

// Indexes both tables unchecked; tables_hold must have accepted the same section and index first.
bool kinds_allow(const WorldDrawTables* t, TableKind k, uint32_t section, int32_t index) {
  uint32_t count = 0;
  return t->section_kinds[section] == WORLD_DRAW_SECTION_KIND &&
         second_kinds(t, k, &count)[index] == WORLD_DRAW_INDEX_KIND;
}

// A false result is bad data and ends the whole collect, whereas a false from kinds_allow only
// skips the item. The sign of the index is tested before the unsigned comparison, where a negative
// value would turn into a huge one.
bool tables_hold(const WorldDrawTables* t, TableKind k, uint32_t section, int32_t index) {
  if (!t || !t->section_kinds || section >= t->section_count || index < 0) return false;
  uint32_t count = 0;
  return second_kinds(t, k, &count) != nullptr && (uint32_t)index < count;
}

// What the three passes share. Two of these are made per collect, alike except for the flag that
// says whether the cells' items still need a frustum test.
struct ItemPass {
  const WorldDrawView* view;
  const CellCollector* collector;
  WorldDrawSet* set;
  int inside;  // 1 for the pass over inside cells
};

// 1 kept in list *list, 0 skipped (outside or hidden).
int visible(const ItemPass* p, uint32_t mask, const float lo[3], const float hi[3], bool markers, int* list) {
  *list = 0;
  // Markers skip both the frustum and the occluder test, so a marker in any kept cell is listed.
  if (markers) return 1;
  if (!p->inside) {
    // Class 1 is outside and 2 is crossing. An item of a crossing cell can lie wholly inside the
    // view and then goes to list 0, so the list describes the item and not its cell.
    const int c = box_frustum_classify(lo, hi, p->collector->frustum);
    if (c == 1) return 0;
    *list = c == 2 ? 1 : 0;
  }
  // The mask is the one left over from the cell walk. At zero no occluder can hide anything in
  // this cell, which saves forming the sphere.
  if (mask) {
    float sphere[4];
    box_sphere(lo, hi, sphere);
    if (world_item_occluded(p->collector, mask, sphere)) return 0;
  }
  // A return of 1 means the item is kept, and *list is meaningful only then.
  return 1;
}

int pass_patches(const ItemPass* p, const WorldDrawCell* cell) {
  WorldDrawSet* s = p->set;
  // The link is embedded in the patch, so stepping back by its offset recovers the patch.
  for (OctreeLink* l = cell->node->head[1]; l; l = l->next) {
    TerrainPatch* patch = (TerrainPatch*)(void*)((char*)l - offsetof(TerrainPatch, link));
    const uint32_t section = patch->key & 0xFF;
    const int32_t index = (int32_t)patch->key >> 8;  // signed: a negative index is no patch
    // Key 0x00000305 is section 5, index 3; key 0xFFFFFF05 gives index -1 and is passed over
    // without an error.
    if (index < 0) continue;
    if (!tables_hold(p->view->tables, TABLE_INDEX, section, index)) {
      if (begin_line())
        zarn_log("WORLD_DRAW_BEGIN_FAILURE stage=patch view=%u error=%d section=%u index=%d\n", p->view->view,
                 ZARN_ENODATA, section, index);
      return ZARN_ENODATA;
    }
    if (!kinds_allow(p->view->tables, TABLE_INDEX, section, index)) continue;
    int list = 0;
    if (!visible(p, cell->mask, patch->box_min, patch->box_max, false, &list)) continue;
    // Range errors are not logged here; world_draw_collect prints them with the list counts.
    // Missing data is logged above, where the section and index are still known.
    if (s->patch_count[list] >= WORLD_DRAW_PATCHES) return ZARN_ERANGE;
    s->patches[list][s->patch_count[list]++] = patch;
  }
  return ZARN_OK;
}

int pass_objects(const ItemPass* p, const WorldDrawCell* cell) {
  WorldDrawSet* s = p->set;
  for (OctreeLink* l = cell->node->head[0]; l; l = l->next) {
    WorldObject* o = (WorldObject*)(void*)((char*)l - offsetof(WorldObject, next));
    // Both low bits of the state must be set; an object with just one of them is left out without
    // an error.
    if ((o->lit.state & 3) != 3) continue;
    const uint32_t key = o->draw_key;
    const uint32_t section = key & 0xFF;
    if (section != WORLD_DRAW_SECTION_ANY) {
      // The top bit is the sign of the 16-bit group below, so this drops negative groups before
      // the table check could report them as bad data. Key 0x00020005 is section 5, group 2; bits
      // 8 to 15 are not looked at.
      if (key & 0x80000000u) continue;
      const int32_t group = (int16_t)(uint16_t)(key >> 16);
      if (!tables_hold(p->view->tables, TABLE_GROUP, section, group)) {
        if (begin_line())
          zarn_log("WORLD_DRAW_BEGIN_FAILURE stage=object view=%u error=%d key=%08x section=%u group=%d\n",
                   p->view->view, ZARN_ENODATA, key, section, group);
        return ZARN_ENODATA;
      }
      if (!kinds_allow(p->view->tables, TABLE_GROUP, section, group)) continue;
    }
    int list = 0;
    // The box corners start at floats 0 and 4 of the bounds, each corner taking up four floats
    // with three of them used.
    if (!visible(p, cell->mask, &o->bounds[0], &o->bounds[4], false, &list)) continue;
    if (s->object_count[list] >= WORLD_DRAW_OBJECTS) return ZARN_ERANGE;
    s->objects[list][s->object_count[list]++] = o;
  }
  return ZARN_OK;
}

int pass_items(const ItemPass* p, const WorldDrawCell* cell) {
  WorldDrawSet* s = p->set;
  for (OctreeLink* l = cell->node->head[2]; l; l = l->next) {
    // No offset is subtracted as in the other passes: the cast relies on the link sitting at the
    // very start of the placement.
    WorldPlacement* place = (WorldPlacement*)(void*)l;
    const bool marker = place->tag == WORLD_DRAW_TAG_MARKER;
    // The tag has to be checked before the cast below, since only these two kinds are treated as
    // carrying the counted head that follows the placement.
    if (!marker && place->tag != WORLD_DRAW_TAG_CURVE) continue;
    WorldDrawItem* item = (WorldDrawItem*)(void*)place;
    int list = 0;
    if (!visible(p, cell->mask, &place->box[0], &place->box[4], marker, &list)) continue;
    if (marker) {
      // Markers have a single list, so the list number set by the visibility test is not used for
      // them.
      if (s->marker_count >= WORLD_DRAW_MARKERS) return ZARN_ERANGE;
      s->markers[s->marker_count++] = item;
    } else {
      if (s->curve_count[list] >= WORLD_DRAW_CURVES) return ZARN_ERANGE;
      s->curves[list][s->curve_count[list]++] = item;
    }
  }
  return ZARN_OK;
}

int list_cells(const ItemPass* p, const WorldDrawCell* cells, uint32_t count) {
  int (*const passes[])(const ItemPass*, const WorldDrawCell*) = {pass_patches, pass_objects, pass_items};
  // Each pass covers all cells before the next begins, so the first error may leave earlier lists
  // filled. Nothing is referenced yet at that point, and the caller can simply zero the set.
  for (auto pass : passes)
    for (uint32_t i = 0; i < count; ++i) {
      const int rc = pass(p, &cells[i]);
      if (rc != ZARN_OK) return rc;
    }
  return ZARN_OK;
}

bool item_take(WorldDrawItem* item) {
  // A count of zero marks an item already given up, which must not be revived, and the largest
  // count would wrap to zero on one more reference.
  if (!item || item->head.refs == 0 || item->head.refs == UINT64_MAX) return false;
  ++item->head.refs;
  return true;
}

// The last reference runs the item's own release callback, after which the item must not be
// touched.
void item_give(WorldDrawItem* item) {
  if (!item || item->head.refs == 0) return;
  if (--item->head.refs == 0 && item->head.release) item->head.release(item->head.self);
}

}  // namespace

// Tests one cell, records it, then recurses into its children with the mask and inside flag it has
// narrowed. The cell lists therefore hold a parent ahead of its descendants.
int world_cells_collect(CellCollector* c, const WorldOctreeNode* node, const OctreeCell* key, uint32_t mask,
                        int inside) {
  // An empty node succeeds before the other arguments are checked, so a root without content needs
  // no special case in the caller.
  if (!node) return ZARN_OK;
  if (!c || !key) return ZARN_EINVAL;
  // Only the octree's own levels have a size in single precision.
  if (key->level < OCTREE_LEVEL_MIN || key->level > OCTREE_LEVEL_MAX) return ZARN_EINVAL;
  const float size = cell_size(key->level);
  const int32_t v[3] = {key->x, key->y, key->z};
  int cls = 0;
  if (!inside) {
    float lo[3], hi[3];
    // Grows the cell by 0.2 of its size on each side before the frustum test. At level 11 the size
    // is 2048, so x = 1 spans 1638.4 to 4505.6 instead of 2048 to 4096.
    for (int a = 0; a < 3; ++a) {
      const float f = (float)v[a];
      lo[a] = x87_expr_diff_mul(f, kGrow, size);
      hi[a] = x87_expr_mul(x87_expr_add(x87_expr_add(f, 1.0f), kGrow), size);
    }
    cls = box_frustum_classify(lo, hi, c->frustum);
    if (cls == 1) return ZARN_OK;
  }
  if (mask) {
    float centre[3];
    // The centre of the cell without its growth, which is also the centre of the grown one: x = 1
    // at size 2048 gives 3072.
    for (int a = 0; a < 3; ++a) centre[a] = x87_expr_sum_mul((float)v[a], 0.5f, size);
    const float r = x87_expr_mul(size, kGrownHalfDiagonal);
    const float minus_r = x87_expr_neg(r);
    for (uint32_t i = 0; i < 32; ++i) {
      if (!(mask >> i & 1)) continue;
      const float* planes = occluder_planes(c->occluders, i);
      // The bit is cleared so that the whole subtree stops looking up an occluder that is not
      // there.
      if (!planes) {
        mask &= ~(1u << i);
        continue;
      }
      bool clear = false, behind = true;
      for (uint32_t k = 0; k < WORLD_OCCLUDER_PLANES; ++k) {
        const float d = plane_distance(planes + 4 * k, centre);
        // The cell's sphere lies wholly on the open side of one plane, so this occluder can hide
        // nothing in the cell or below it, and its bit is dropped for the subtree.
        if (d <= minus_r) {
          clear = true;
          break;
        }
        // Written as a negated comparison so that a NaN distance counts as not hidden and the cell
        // is kept.
        if (!(d >= r)) behind = false;
      }
      if (clear) {
        mask &= ~(1u << i);
        continue;
      }
      // The sphere is on the hidden side of all the planes of one occluder, so the cell goes with
      // its subtree. Partial cover by several occluders is not added up.
      if (behind) return ZARN_OK;
    }
  }
  // When the parent was inside, cls is still 0 and the cell goes to the inside list untested.
  const bool crossing = !inside && cls == 2;
  WorldDrawCell* list = crossing ? c->crossing : c->inside;
  uint32_t* count = crossing ? &c->crossing_count : &c->inside_count;
  if (*count >= WORLD_DRAW_CELLS) return ZARN_ERANGE;
  // The narrowed mask is stored, not the one passed in, so the items are tested against the
  // remaining occluders only.
  list[(*count)++] = {node, mask};
  if (key->level <= (int32_t)WORLD_DRAW_LEAF_LEVEL) return ZARN_OK;
  // Each octant differs from the one before in a single bit, so neighbours in this order share a
  // face. The lists keep this order, and it becomes the order of drawing.
  static const uint8_t kOrder[8] = {0, 4, 6, 2, 3, 7, 5, 1};
  const int child_inside = crossing ? 0 : 1;
  for (uint8_t n : kOrder) {
    if (!node->child[n]) continue;
    // Octant bit 2 steps x, bit 1 steps y and bit 0 steps z. Under x = 3, y = 0, z = 0, octant 6
    // becomes 7, 1, 0 one level down.
    const OctreeCell child = {key->level - 1, 2 * key->x + (n >> 2 & 1), 2 * key->y + (n >> 1 & 1),
                              2 * key->z + (n & 1)};
    const int rc = world_cells_collect(c, node->child[n], &child, mask, child_inside);
    if (rc != ZARN_OK) return rc;
  }
  return ZARN_OK;
}

// Hidden means that the whole sphere is beyond all the planes of one single occluder. Touching a
// plane counts as visible, and so does a NaN distance, because the comparison is strict and
// negated.
int world_item_occluded(const CellCollector* c, uint32_t mask, const float sphere[4]) {
  if (!c || !sphere) return 0;
  for (uint32_t i = 0; i < 32; ++i) {
    if (!(mask >> i & 1)) continue;
    const float* planes = occluder_planes(c->occluders, i);
    if (!planes) continue;
    bool hidden = true;
    for (uint32_t k = 0; k < WORLD_OCCLUDER_PLANES && hidden; ++k)
      if (!(plane_distance(planes + 4 * k, sphere) > sphere[3])) hidden = false;
    if (hidden) return 1;
  }
  return 0;
}

int world_draw_collect(const WorldDrawView* view, CellCollector* collector, WorldDrawSet* set) {
  if (!view || !collector || !set || !view->world || !view->occluders || !view->clip) return ZARN_EINVAL;
  // Must come before the memset below, which would wipe the list of references a held set still
  // owes.
  if (set->held) return ZARN_EBUSY;
  WorldHolder* world = view->world;
  if (!world->open || world->closing) return ZARN_EBUSY;
  memset(set, 0, sizeof *set);
  set->world = world;
  set->terrain_detail = view->terrain_detail;

  if (view->eye) {
    float lo[4], hi[4];
    int rc = view_frustum_bounds(view->eye->view, view->eye->projection, view->near_distance, view->far_distance, lo,
                                 hi);
    // The occluder choice has to precede the cell walk, which starts from the active mask it
    // leaves behind.
    if (rc == ZARN_OK) rc = world_occluders_prepare(view->occluders, view->eye, lo, hi);
    if (rc != ZARN_OK) {
      if (begin_line()) zarn_log("WORLD_DRAW_BEGIN_FAILURE stage=occlusion view=%u error=%d\n", view->view, rc);
      world_draw_release(set);
      return rc;
    }
  }

  memset(collector, 0, sizeof *collector);
  collector->occluders = view->occluders;
  memcpy(collector->frustum, view->clip, sizeof collector->frustum);
  for (uint32_t r = 0; r < WORLD_DRAW_ROOTS; ++r) {
    const WorldOctreeRoot* root = &world->octree.roots[r];
    // The roots start with the inside flag off, so each gets its own frustum test.
    const int rc = world_cells_collect(collector, root->node, &root->cell, view->occluders->active_mask, 0);
    if (rc != ZARN_OK) {
      if (begin_line())
        zarn_log("WORLD_DRAW_BEGIN_FAILURE stage=collect view=%u root=%u error=%d complete=%u partial=%u\n",
                 view->view, r, rc, collector->inside_count, collector->crossing_count);
      world_draw_release(set);
      return rc;
    }
  }

  // Inside cells go first, so list 0 begins with their items and then gains the fully visible
  // items of crossing cells.
  ItemPass inside_pass = {view, collector, set, 1};
  int rc = list_cells(&inside_pass, collector->inside, collector->inside_count);
  if (rc == ZARN_OK) {
    ItemPass crossing_pass = {view, collector, set, 0};
    rc = list_cells(&crossing_pass, collector->crossing, collector->crossing_count);
  }
  // The counts before the hold, which gives everything back when refused.
  const size_t counts[7] = {set->patch_count[0], set->patch_count[1], set->object_count[0], set->object_count[1],
                            set->curve_count[0],  set->curve_count[1],  set->marker_count};
  const char* stage = "items";
  if (rc == ZARN_OK) {
    rc = world_draw_hold(set);
    stage = "hold";
  }
  // Missing data has already printed its own line in the pass that met it. The cap is asked last,
  // so such a failure does not use up a line here.
  if (rc != ZARN_OK && rc != ZARN_ENODATA && begin_line())
    zarn_log("WORLD_DRAW_BEGIN_FAILURE stage=%s view=%u error=%d patches=%zu/%zu objects=%zu/%zu curves=%zu/%zu "
             "markers=%zu\n",
             stage, view->view, rc, counts[0], counts[1], counts[2], counts[3], counts[4], counts[5], counts[6]);
  // After a refused hold the set is already zeroed, and releasing it a second time changes
  // nothing.
  if (rc != ZARN_OK) world_draw_release(set);
  return rc;
}

int world_draw_hold(WorldDrawSet* set) {
  if (!set || !set->world) return ZARN_EINVAL;
  if (set->held) return ZARN_EBUSY;
  WorldHolder* world = set->world;
  if (world->view == UINT32_MAX) return ZARN_EOVERFLOW;
  ++world->view;
  // Marked held before the first reference is taken, so that the release below undoes a partial
  // hold as well as the world's count.
  set->held = 1;
  uint64_t* h = set->held_counts;
  bool ok = true;
  // A count moves past an entry only once its reference is taken.
  auto take_all = [&](uint32_t slot, uint32_t count, auto take) {
    // The held counts start at zero from the collect's memset and double as the loop index. If the
    // third of five is refused the count stays at 2, and exactly those two are given back.
    while (ok && h[slot] < count) {
      if (!take(h[slot])) {
        ok = false;
        break;
      }
      ++h[slot];
    }
  };
  for (uint32_t list = 0; list < 2; ++list) {
    take_all(list ? WORLD_HELD_OBJECTS_CROSS : WORLD_HELD_OBJECTS_IN, set->object_count[list],
             [&](uint64_t i) { return world_object_borrow(set->objects[list][i]) != 0; });
    take_all(list ? WORLD_HELD_PATCHES_CROSS : WORLD_HELD_PATCHES_IN, set->patch_count[list],
             [&](uint64_t i) { return terrain_patch_retain(set->patches[list][i]) != 0; });
    take_all(list ? WORLD_HELD_CURVES_CROSS : WORLD_HELD_CURVES_IN, set->curve_count[list],
             [&](uint64_t i) { return item_take(set->curves[list][i]); });
  }
  take_all(WORLD_HELD_MARKERS, set->marker_count, [&](uint64_t i) { return item_take(set->markers[i]); });
  if (ok) return ZARN_OK;
  world_draw_release(set);
  return ZARN_EBUSY;
}

// Works from the held counts, not the list counts, so a half-finished hold returns just what it
// took. Each list is emptied from its last held entry down.
void world_draw_release(WorldDrawSet* set) {
  if (!set) return;
  if (set->held) {
    uint64_t* h = set->held_counts;
    while (h[WORLD_HELD_MARKERS]) item_give(set->markers[--h[WORLD_HELD_MARKERS]]);
    auto curves = [&](uint32_t list, uint32_t slot) {
      while (h[slot]) item_give(set->curves[list][--h[slot]]);
    };
    auto patches = [&](uint32_t list, uint32_t slot) {
      while (h[slot]) {
        // The release takes the address of a pointer, so it gets a local copy and not the list's
        // own entry.
        TerrainPatch* p = set->patches[list][--h[slot]];
        terrain_patch_release(&p);
      }
    };
    auto objects = [&](uint32_t list, uint32_t slot) {
      while (h[slot]) world_object_return(set->objects[list][--h[slot]]);
    };
    curves(0, WORLD_HELD_CURVES_IN);
    patches(0, WORLD_HELD_PATCHES_IN);
    objects(0, WORLD_HELD_OBJECTS_IN);
    curves(1, WORLD_HELD_CURVES_CROSS);
    patches(1, WORLD_HELD_PATCHES_CROSS);
    objects(1, WORLD_HELD_OBJECTS_CROSS);
    // The zero test keeps the world's view counter from wrapping.
    if (set->world && set->world->view) --set->world->view;
  }
  memset(set, 0, sizeof *set);
}

int world_objects_draw(const WorldDrawSet* set, DrawContext* context, void* view, uint32_t view_count) {
  if (!set || !set->held || !set->world || !context || !view) return ZARN_EINVAL;
  const ActorNeighbourOps* ops = actor_neighbours();
  // With one view the base is 1024 + 2048 = 3072, and an object of list 1 adds 32 for 3104.
  const uint32_t base = WORLD_DRAW_FLAG_WORLD | (view_count < 2 ? WORLD_DRAW_FLAG_SINGLE_VIEW : 0u);
  for (uint32_t list = 0; list < 2; ++list)
    for (uint32_t i = 0; i < set->object_count[list]; ++i) {
      const WorldObject* o = set->objects[list][i];
      bool drawn = false;
      // An object that has lost its registration or model link since it was listed counts as not
      // drawn, and ends the drawing with an error.
      if (o->registered && o->model_link) {
        WorldLitRecord copy;
        LitDrawRequest request;
        world_object_lit_request(o, &copy, &request);
        // Set after the request is filled, since the flags depend on the list and not on the
        // object.
        request.flags = base | (list ? WORLD_DRAW_FLAG_CROSSING : 0u);
        drawn = ops->model_draw_lit(ops->context, context, &request);
      }
      if (!drawn) return context->sticky_error ? context->sticky_error : ZARN_EIO;
    }
  return ZARN_OK;
}

int world_patches_draw(const WorldDrawSet* set, TerrainPatchSet* patches, DrawContext* context, const float camera[4],
                       const WorldSurfaceList* surfaces) {
  if (!set || !set->held || !set->world || !camera) return ZARN_EINVAL;
  if (!context || !patches) return ZARN_ENODATA;
  TerrainDetail detail;
  // The detail settings are the same for the whole set and are worked out once, before the first
  // patch.
  if (!terrain_detail_setup(&detail, patches->detail_distance, set->terrain_detail)) return ZARN_EINVAL;
  for (uint32_t list = 0; list < 2; ++list)
    for (uint32_t i = 0; i < set->patch_count[list]; ++i) {
      TerrainPatch* patch = set->patches[list][i];
      uint32_t word = 0, base = 0;
      float distance = 0.0f;
      terrain_detail_word(&detail, patch->corner_points, camera, &word, &base, &distance);
      // The patch set is given this patch's distance ahead of the queue call, so the two must stay
      // together and in this order.
      terrain_patch_set_distance(patches, distance);
      if ((patch->copied_byte & 0x80) && (word & TERRAIN_DETAIL_FULL)) {
        // A missing surface list matters only once a flagged patch needs full detail; by then
        // earlier patches are already queued.
        if (!surfaces || !surfaces->add) return ZARN_ENODATA;
        const int rc = surfaces->add(surfaces->context, patch);
        if (rc != ZARN_OK) return rc;
      }
      if (!terrain_patch_queue(patches, context, patch, word))
        return context->sticky_error ? context->sticky_error : ZARN_EIO;
    }
  return ZARN_OK;
}

uint64_t world_draw_failures_suppressed(void) { return g_begin_dropped.load(std::memory_order_relaxed); }

void world_draw_failures_report(void) {
  // Reading and zeroing in one step keeps a line dropped at the same moment from being lost
  // between the two.
  const uint64_t n = g_begin_dropped.exchange(0, std::memory_order_relaxed);
  if (n) zarn_log("WORLD_DRAW_BEGIN_FAILURE_SUPPRESSED count=%llu\n", (unsigned long long)n);
  // Refills the cap; without this, failures after the report would go on being counted silently.
  g_begin_cap.used.store(0, std::memory_order_relaxed);
}
