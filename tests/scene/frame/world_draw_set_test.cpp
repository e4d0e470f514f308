#include "scene/frame/world_draw_set.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stddef.h>
#include <string.h>

#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "game/actors/actor_math.h"
#include "game/actors/actor_neighbours.h"
#include "game/actors/world_object.h"
#include "game/actors/world_occluder.h"
#include "game/world/world_holder.h"
#include "gfx/world/terrain_patch.h"
#include "host/common/status.h"
#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/draw_list.h"
#include "gfx/world/terrain_detail.h"
#include "tests/support/draw_rig.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/terrain_records.h"

namespace {

// Clip = point x M with x and y over +-100000 and z over -100000..100000.
constexpr float kReach = 100000.0f;
const float kClip[16] = {1 / kReach, 0, 0, 0, 0, 1 / kReach, 0, 0, 0, 0, 0.5f / kReach, 0, 0, 0, 0.5f, 1};
// A view of x over +-6000, y over +-8000 and z over -1000..1000 leaning with x.
const float kNarrow[16] = {1 / 6000.0f, 0, 0.00001f, 0, 0, 1 / 8000.0f, 0, 0, 0, 0, 0.0005f, 0, 0, 0, 0.5f, 1};

void box_of(float cx, float cy, float cz, float half, float lo[3], float hi[3]) {
  lo[0] = cx - half, lo[1] = cy - half, lo[2] = cz - half;
  hi[0] = cx + half, hi[1] = cy + half, hi[2] = cz + half;
}

// A synthetic course world: objects, patches, curves and markers placed in a real octree.
struct Course {
  std::unique_ptr<WorldHolder> holder = std::make_unique<WorldHolder>();
  std::vector<std::unique_ptr<WorldObject>> objects;
  std::vector<std::unique_ptr<TerrainPatch>> patches;
  std::vector<std::unique_ptr<WorldDrawItem>> items;
  uint8_t section_kinds[4] = {6, 6, 2, 6};
  uint8_t index_kinds[8] = {3, 3, 3, 1, 3, 3, 3, 3};
  uint8_t group_kinds[8] = {3, 3, 3, 1, 1, 3, 3, 3};  // group 4 differs from index 4
  WorldDrawTables tables = {section_kinds, 4, index_kinds, 8, group_kinds, 8};
  WorldOccluder occluders[2] = {};
  WorldOccluderSet occluder_set = {};
  std::unique_ptr<WorldDrawSet> set = std::make_unique<WorldDrawSet>();
  std::unique_ptr<CellCollector> collector = std::make_unique<CellCollector>();
  WorldDrawView view = {};
  float clip[16];

  Course() {
    memset(holder.get(), 0, sizeof *holder);
    world_octree_init(&holder->octree);
    holder->open = 1;
    view = {holder.get(), &tables, &occluder_set, kClip, 0, 2, nullptr, 0, 0};
    memcpy(clip, kClip, sizeof clip);
  }
  ~Course() {
    world_draw_release(set.get());
    world_octree_destroy(&holder->octree);
    world_draw_failures_report();
  }

  WorldObject* object(float x, float y, float z, float half = 10.0f, uint32_t key = 0x00010000) {
    auto o = std::make_unique<WorldObject>();
    memset(o.get(), 0, sizeof *o);
    o->lit.state = 3;
    o->draw_key = key;
    box_of(x, y, z, half, &o->bounds[0], &o->bounds[4]);
    o->bounds[3] = o->bounds[7] = 1;
    EXPECT_EQ(world_octree_insert(&holder->octree, (OctreeLink*)(void*)&o->next, 0, o->bounds), 1);
    objects.push_back(std::move(o));
    return objects.back().get();
  }
  TerrainPatch* patch(float x, float y, float z, uint32_t key = 1u << 8) {
    auto p = std::make_unique<TerrainPatch>();
    memset(p.get(), 0, sizeof *p);
    p->refs = 1;
    p->key = key;
    box_of(x, y, z, 20.0f, p->box_min, p->box_max);
    const float box[8] = {p->box_min[0], p->box_min[1], p->box_min[2], 1, p->box_max[0], p->box_max[1], p->box_max[2], 1};
    EXPECT_EQ(world_octree_insert(&holder->octree, &p->link, 1, box), 1);
    patches.push_back(std::move(p));
    return patches.back().get();
  }
  WorldDrawItem* item(uint32_t tag, float x, float y, float z) {
    auto it = std::make_unique<WorldDrawItem>();
    memset(it.get(), 0, sizeof *it);
    it->place.tag = tag;
    it->head.refs = 1;
    box_of(x, y, z, 5.0f, &it->place.box[0], &it->place.box[4]);
    it->place.box[3] = it->place.box[7] = 1;
    EXPECT_EQ(world_octree_insert(&holder->octree, &it->place.link, 2, it->place.box), 1);
    items.push_back(std::move(it));
    return items.back().get();
  }
  // An occluder whose five planes hide what lies with x above `wall` and |y|, |z| below
  // `half`.
  void wall(uint32_t i, float at, float half) {
    const float planes[5][4] = {
        {1, 0, 0, -at}, {0, 1, 0, half}, {0, -1, 0, half}, {0, 0, 1, half}, {0, 0, -1, half}};
    memcpy(occluders[i].planes, planes, sizeof planes);
    occluder_set.candidates[i].node = &occluders[i];
    occluder_set.candidate_count = i + 1 > occluder_set.candidate_count ? i + 1 : occluder_set.candidate_count;
    occluder_set.active_mask |= 1u << i;
    occluder_set.active_count = occluder_set.candidate_count;
    occluder_set.prepared = 1;
  }

  uint64_t total_refs() const {
    uint64_t n = holder->view;
    for (auto& o : objects) n += o->borrows;
    for (auto& p : patches) n += p->refs - 1;
    for (auto& i : items) n += i->head.refs - 1;
    return n;
  }
};

std::set<const void*> objects_of(const WorldDrawSet& s) {
  std::set<const void*> out;
  for (int l = 0; l < 2; ++l)
    for (uint32_t i = 0; i < s.object_count[l]; ++i) out.insert(s.objects[l][i]);
  return out;
}
std::set<const void*> patches_of(const WorldDrawSet& s) {
  std::set<const void*> out;
  for (int l = 0; l < 2; ++l)
    for (uint32_t i = 0; i < s.patch_count[l]; ++i) out.insert(s.patches[l][i]);
  return out;
}
std::set<const void*> curves_of(const WorldDrawSet& s) {
  std::set<const void*> out;
  for (int l = 0; l < 2; ++l)
    for (uint32_t i = 0; i < s.curve_count[l]; ++i) out.insert(s.curves[l][i]);
  return out;
}

bool hidden_brute(const Course& c, const float lo[3], const float hi[3]) {
  float s[4], d2 = 0;
  for (int a = 0; a < 3; ++a) {
    s[a] = (lo[a] + hi[a]) * 0.5f;
    const float h = (hi[a] - lo[a]) * 0.5f;
    d2 += h * h;
  }
  s[3] = sqrtf(d2);
  for (uint32_t i = 0; i < c.occluder_set.candidate_count; ++i) {
    bool all = true;
    for (auto& p : c.occluders[i].planes) all = all && p[0] * s[0] + p[1] * s[1] + p[2] * s[2] + p[3] > s[3];
    if (all) return true;
  }
  return false;
}

bool seen_brute(const Course& c, const float lo[3], const float hi[3]) {
  return box_frustum_classify(lo, hi, c.clip) != 1 && !hidden_brute(c, lo, hi);
}

// Small items spread over and past the view, behind and in front of two walls: the lists
// hold exactly the items a test of each one finds in view and not hidden, each once, and
// the references taken are all given back.
TEST(WorldDrawCollect, ListsEqualEveryItemTestedAlone) {
  Course c;
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return (float)(seed >> 8) / (float)(1u << 24);
  };
  // A flat course a little wider than the view (x and y over +-10000 of a +-8000 view
  // narrowed in x), as courses are: a few hundred cells.
  auto coord = [&] { return (next() * 2 - 1) * 10000.0f; };
  auto height = [&] { return (next() * 2 - 1) * 600.0f; };
  for (int i = 0; i < 1500; ++i) c.patch(coord(), coord(), height(), (uint32_t)((i % 8) << 8) | (i % 4));
  for (int i = 0; i < 2000; ++i) c.object(coord(), coord(), height(), 10.0f, (uint32_t)((i % 8) << 16) | (i % 4));
  for (int i = 0; i < 60; ++i) c.item(WORLD_DRAW_TAG_CURVE, coord(), coord(), height());
  c.view.clip = kNarrow;
  memcpy(c.clip, kNarrow, sizeof c.clip);
  // Two cliffs: beyond x = 3000 within 4000 of the centre line, and before x = -5000.
  c.wall(0, 3000.0f, 4000.0f);
  c.wall(1, 0.0f, 20000.0f);
  c.occluders[1].planes[0][0] = -1;
  c.occluders[1].planes[0][3] = -5000.0f;

  ASSERT_EQ(world_draw_collect(&c.view, c.collector.get(), c.set.get()), ZARN_OK);
  EXPECT_EQ(c.set->held, 1);
  EXPECT_EQ(c.holder->view, 1u);
  EXPECT_EQ(c.set->terrain_detail, 2);

  std::set<const void*> want_objects, want_patches, want_curves;
  for (auto& o : c.objects) {
    const uint32_t section = o->draw_key & 0xFF;
    const int group = (int16_t)(o->draw_key >> 16);
    if (c.section_kinds[section] == 6 && c.group_kinds[group] == 3 && seen_brute(c, &o->bounds[0], &o->bounds[4]))
      want_objects.insert(o.get());
  }
  for (auto& p : c.patches) {
    const uint32_t section = p->key & 0xFF;
    const int index = (int)(p->key >> 8);
    if (c.section_kinds[section] == 6 && c.index_kinds[index] == 3 && seen_brute(c, p->box_min, p->box_max))
      want_patches.insert(p.get());
  }
  for (auto& i : c.items)
    if (seen_brute(c, &i->place.box[0], &i->place.box[4])) want_curves.insert(i.get());
  EXPECT_GT(want_objects.size(), 100u);
  EXPECT_GT(want_patches.size(), 100u);
  EXPECT_EQ(objects_of(*c.set), want_objects);
  EXPECT_EQ(patches_of(*c.set), want_patches);
  EXPECT_EQ(curves_of(*c.set), want_curves);
  EXPECT_EQ(c.set->object_count[0] + c.set->object_count[1], want_objects.size()) << "an object listed twice";
  // The walls hide something, and every listed item holds one reference.
  size_t in_view = 0;
  for (auto& o : c.objects) {
    const uint32_t section = o->draw_key & 0xFF;
    const int group = (int16_t)(o->draw_key >> 16);
    in_view += c.section_kinds[section] == 6 && c.group_kinds[group] == 3 &&
               box_frustum_classify(&o->bounds[0], &o->bounds[4], c.clip) != 1;
  }
  EXPECT_LT(want_objects.size() * 2, in_view * 2 - 40);
  for (auto& o : c.objects) EXPECT_EQ(o->borrows, want_objects.count(o.get()));

  world_draw_release(c.set.get());
  EXPECT_EQ(c.total_refs(), 0u);
  EXPECT_EQ(c.set->held, 0);
  EXPECT_EQ(c.set->object_count[0], 0u);
}

// A crossing item is tested against the view, an item of an inside cell is not; inside
// items go to list 0 and crossing ones to list 1.
TEST(WorldDrawCollect, SplitsInsideAndCrossing) {
  Course c;
  WorldObject* centre = c.object(0, 0, 0);
  WorldObject* edge = c.object(kReach, 0, 0, 50.0f);
  WorldObject* beyond = c.object(kReach + 2000.0f, 0, 0);
  ASSERT_EQ(world_draw_collect(&c.view, c.collector.get(), c.set.get()), ZARN_OK);
  ASSERT_EQ(c.set->object_count[0], 1u);
  ASSERT_EQ(c.set->object_count[1], 1u);
  EXPECT_EQ(c.set->objects[0][0], centre);
  EXPECT_EQ(c.set->objects[1][0], edge);
  EXPECT_EQ(beyond->borrows, 0u);
}

// Markers are listed from every kept cell without the view or occluder tests; other tags
// of list 2 are never drawn.
TEST(WorldDrawCollect, MarkersSkipTheTestsAndOtherTagsAreLeft) {
  Course c;
  // Hides what lies within 100 of y = 0 on its near side: the items, not their cell.
  c.wall(0, -kReach * 4, kReach * 4);
  c.occluders[0].planes[1][3] = 100;
  WorldDrawItem* marker = c.item(WORLD_DRAW_TAG_MARKER, 0, 0, 0);
  c.item(WORLD_DRAW_TAG_CURVE, 0, 0, 0);
  c.item(6, 0, 0, 0);
  c.object(0, 0, 0);
  ASSERT_EQ(world_draw_collect(&c.view, c.collector.get(), c.set.get()), ZARN_OK);
  EXPECT_EQ(c.set->marker_count, 1u);
  EXPECT_EQ(c.set->markers[0], marker);
  EXPECT_EQ(marker->head.refs, 2u);
  EXPECT_EQ(c.set->curve_count[0] + c.set->curve_count[1], 0u) << "a hidden curve";
  EXPECT_EQ(c.set->object_count[0] + c.set->object_count[1], 0u) << "a hidden object";
}

// The key checks of objects and patches.
TEST(WorldDrawCollect, KeyChecks) {
  struct Case {
    const char* name;
    uint32_t object_key;   // 0: no object
    uint32_t patch_key;    // 0: no patch
    int rc;
    uint32_t objects, patches;
  } cases[] = {
      {"section 0xFF kept without tables", 0x7FFF00FF, 0, ZARN_OK, 1, 0},
      {"bit 31 skips", 0x80010001, 0, ZARN_OK, 0, 0},
      {"section kind not 6 skips", 0x00010002, 0, ZARN_OK, 0, 0},
      {"group kind not 3 skips", 0x00030001, 0, ZARN_OK, 0, 0},
      {"an object's group reads the group table", 0x00040001, 0, ZARN_OK, 0, 0},
      {"a patch's index reads the index table", 0, (4u << 8) | 1, ZARN_OK, 0, 1},
      {"object section past the table", 0x00010004, 0, ZARN_ENODATA, 0, 0},
      {"object group past the table", 0x00080001, 0, ZARN_ENODATA, 0, 0},
      {"group far past the table", 0x7FFF0001, 0, ZARN_ENODATA, 0, 0},
      {"patch kept", 0, (1u << 8) | 1, ZARN_OK, 0, 1},
      {"patch negative index skipped", 0, 0xFFFFFF01u, ZARN_OK, 0, 0},
      {"patch section past the table", 0, (1u << 8) | 9, ZARN_ENODATA, 0, 0},
      {"patch index past the table", 0, (8u << 8) | 1, ZARN_ENODATA, 0, 0},
      {"patch index kind not 3", 0, (3u << 8) | 1, ZARN_OK, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Course c;
    if (k.object_key) c.object(0, 0, 0, 10.0f, k.object_key);
    if (k.patch_key) c.patch(0, 0, 0, k.patch_key);
    EXPECT_EQ(world_draw_collect(&c.view, c.collector.get(), c.set.get()), k.rc);
    EXPECT_EQ(c.set->object_count[0] + c.set->object_count[1], k.objects);
    EXPECT_EQ(c.set->patch_count[0] + c.set->patch_count[1], k.patches);
    world_draw_release(c.set.get());
    EXPECT_EQ(c.total_refs(), 0u);
  }
  // Without tables only the 0xFF section passes.
  Course c;
  c.tables.section_kinds = nullptr;
  c.object(0, 0, 0, 10.0f, 0x000100FF);
  EXPECT_EQ(world_draw_collect(&c.view, c.collector.get(), c.set.get()), ZARN_OK);
  c.object(5, 5, 5, 10.0f, 0x00010001);
  EXPECT_EQ(world_draw_collect(&c.view, c.collector.get(), c.set.get()), ZARN_EBUSY) << "the set is held";
  world_draw_release(c.set.get());
  EXPECT_EQ(world_draw_collect(&c.view, c.collector.get(), c.set.get()), ZARN_ENODATA);
}

// Only objects with both low state bits are drawn.
TEST(WorldDrawCollect, ObjectStateBits) {
  Course c;
  c.object(0, 0, 0)->lit.state = 1;
  c.object(10, 0, 0)->lit.state = 2;
  WorldObject* both = c.object(20, 0, 0);
  both->lit.state = 0x103;
  ASSERT_EQ(world_draw_collect(&c.view, c.collector.get(), c.set.get()), ZARN_OK);
  ASSERT_EQ(c.set->object_count[0], 1u);
  EXPECT_EQ(c.set->objects[0][0], both);
}

// The 2,049th object of a list fails the frame with 34, and nothing stays held; the
// other lists' bounds likewise.
TEST(WorldDrawCollect, FullListsFailTheView) {
  struct Case {
    const char* name;
    uint32_t count;
    int kind;  // 0 objects, 1 patches, 2 curves, 3 markers
    int rc;
  } cases[] = {
      {"2048 objects", 2048, 0, ZARN_OK},   {"2049 objects", 2049, 0, ZARN_ERANGE},
      {"2048 patches", 2048, 1, ZARN_OK},   {"2049 patches", 2049, 1, ZARN_ERANGE},
      {"128 curves", 128, 2, ZARN_OK},      {"129 curves", 129, 2, ZARN_ERANGE},
      {"256 markers", 256, 3, ZARN_OK},     {"257 markers", 257, 3, ZARN_ERANGE},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Course c;
    for (uint32_t i = 0; i < k.count; ++i) {
      const float x = (float)(i % 64) * 100.0f, y = (float)(i / 64) * 100.0f;
      if (k.kind == 0) c.object(x, y, 0);
      if (k.kind == 1) c.patch(x, y, 0);
      if (k.kind == 2) c.item(WORLD_DRAW_TAG_CURVE, x, y, 0);
      if (k.kind == 3) c.item(WORLD_DRAW_TAG_MARKER, x, y, 0);
    }
    EXPECT_EQ(world_draw_collect(&c.view, c.collector.get(), c.set.get()), k.rc);
    EXPECT_EQ(c.set->held, k.rc == ZARN_OK ? 1 : 0);
    world_draw_release(c.set.get());
    EXPECT_EQ(c.total_refs(), 0u);
  }
}

// With an eye the occluders are chosen for it first; a camera that cannot be placed fails
// the view with its own line.
TEST(WorldDrawCollect, ChoosesOccludersForTheEye) {
  Course c;
  c.object(0, 0, 0);
  c.wall(0, 3000.0f, 4000.0f);  // a candidate left from another view
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  OccluderCamera camera;
  memcpy(camera.world_to_eye, identity, sizeof identity);
  const OccluderView eye = {&camera, identity, kClip};
  c.view.eye = &eye;
  c.view.near_distance = 1.0f;
  c.view.far_distance = 1000.0f;
  ASSERT_EQ(world_draw_collect(&c.view, c.collector.get(), c.set.get()), ZARN_OK);
  EXPECT_EQ(c.occluder_set.prepared, 1u);
  EXPECT_EQ(c.occluder_set.active_mask, 0u) << "the set has no occluders of its own";
  EXPECT_EQ(c.set->object_count[0], 1u);
  world_draw_release(c.set.get());

  OccluderCamera flat = {};
  const OccluderView singular = {&flat, identity, kClip};
  c.view.eye = &singular;
  StderrCapture capture;
  EXPECT_EQ(world_draw_collect(&c.view, c.collector.get(), c.set.get()), ZARN_EIO);
  EXPECT_EQ(capture.text(), "WORLD_DRAW_BEGIN_FAILURE stage=occlusion view=0 error=5\n");
  EXPECT_EQ(c.total_refs(), 0u);
}

// More cells in view than the collector holds fail the view with the collect line, and
// nothing stays held.
TEST(WorldDrawCollect, TooManyCellsFailTheView) {
  Course c;
  for (int x = 0; x < 25; ++x)
    for (int y = 0; y < 25; ++y) c.object(4096.0f * (float)x + 1000.0f, 4096.0f * (float)y + 1000.0f, 1000.0f);
  StderrCapture capture;
  EXPECT_EQ(world_draw_collect(&c.view, c.collector.get(), c.set.get()), ZARN_ERANGE);
  EXPECT_NE(capture.text().find("WORLD_DRAW_BEGIN_FAILURE stage=collect view=0 root=0 error=34 complete=512"),
            std::string::npos);
  EXPECT_EQ(c.set->held, 0);
  EXPECT_EQ(c.total_refs(), 0u);
}

TEST(WorldDrawCollect, Refusals) {
  Course c;
  EXPECT_EQ(world_draw_collect(nullptr, c.collector.get(), c.set.get()), ZARN_EINVAL);
  EXPECT_EQ(world_draw_collect(&c.view, nullptr, c.set.get()), ZARN_EINVAL);
  EXPECT_EQ(world_draw_collect(&c.view, c.collector.get(), nullptr), ZARN_EINVAL);
  WorldDrawView no_occluders = c.view;
  no_occluders.occluders = nullptr;
  EXPECT_EQ(world_draw_collect(&no_occluders, c.collector.get(), c.set.get()), ZARN_EINVAL);
  c.holder->closing = 1;
  EXPECT_EQ(world_draw_collect(&c.view, c.collector.get(), c.set.get()), ZARN_EBUSY);
  c.holder->closing = 0;
  c.holder->open = 0;
  EXPECT_EQ(world_draw_collect(&c.view, c.collector.get(), c.set.get()), ZARN_EBUSY);
  c.holder->open = 1;
  c.holder->view = UINT32_MAX;
  c.object(0, 0, 0);
  EXPECT_EQ(world_draw_collect(&c.view, c.collector.get(), c.set.get()), ZARN_EOVERFLOW);
  EXPECT_EQ(c.holder->view, UINT32_MAX);
  EXPECT_EQ(c.objects[0]->borrows, 0u);
}

// A course that fails every view prints 32 lines, then only a count for the report.
TEST(WorldDrawCollect, LinesAreCapped) {
  Course c;
  world_draw_failures_report();
  c.patch(0, 0, 0, (1u << 8) | 9);
  StderrCapture capture;
  for (int i = 0; i < 40; ++i) EXPECT_EQ(world_draw_collect(&c.view, c.collector.get(), c.set.get()), ZARN_ENODATA);
  EXPECT_EQ(world_draw_failures_suppressed(), 8u);
  world_draw_failures_report();
  const std::string text = capture.text();
  size_t lines = 0;
  for (size_t at = 0; (at = text.find("stage=patch", at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, 32u);
  EXPECT_NE(text.find("WORLD_DRAW_BEGIN_FAILURE_SUPPRESSED count=8\n"), std::string::npos);
}

// ---- the descent ------------------------------------------------------------------------

struct Tree {
  WorldOctreeNode nodes[16] = {};
  std::unique_ptr<CellCollector> c = std::make_unique<CellCollector>();
  WorldOccluder occluder = {};
  WorldOccluderSet set = {};
  Tree() {
    memset(c.get(), 0, sizeof *c);
    memcpy(c->frustum, kClip, sizeof kClip);
    c->occluders = &set;
    set.candidates[0].node = &occluder;
    set.candidate_count = 1;
  }
};

// A leaf-level root is added and its children are never visited.
TEST(WorldCellsCollect, LeafLevelStops) {
  Tree t;
  t.nodes[0].child[3] = &t.nodes[1];
  const OctreeCell key = {11, 0, 0, 0};
  ASSERT_EQ(world_cells_collect(t.c.get(), &t.nodes[0], &key, 0, 0), ZARN_OK);
  EXPECT_EQ(t.c->inside_count + t.c->crossing_count, 1u);
  EXPECT_EQ(world_cells_collect(t.c.get(), nullptr, &key, 0, 0), ZARN_OK);
  EXPECT_EQ(t.c->inside_count + t.c->crossing_count, 1u);
  // Keys outside the octree's levels are refused.
  for (int32_t level : {10, 127, -200}) {
    const OctreeCell bad = {level, 0, 0, 0};
    EXPECT_EQ(world_cells_collect(t.c.get(), &t.nodes[0], &bad, 0, 0), ZARN_EINVAL) << level;
  }
  EXPECT_EQ(t.c->inside_count + t.c->crossing_count, 1u);
}

// Children go in the order 0, 4, 6, 2, 3, 7, 5, 1, with keys doubled plus their bits; below
// an inside cell every child is inside.
TEST(WorldCellsCollect, ChildOrderAndKeys) {
  Tree t;
  for (int n = 0; n < 8; ++n) t.nodes[0].child[n] = &t.nodes[1 + n];
  const OctreeCell key = {12, 0, 0, 0};  // wholly inside the view
  ASSERT_EQ(world_cells_collect(t.c.get(), &t.nodes[0], &key, 0, 0), ZARN_OK);
  ASSERT_EQ(t.c->inside_count, 9u);
  EXPECT_EQ(t.c->crossing_count, 0u);
  const int order[8] = {0, 4, 6, 2, 3, 7, 5, 1};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(t.c->inside[1 + i].node, &t.nodes[1 + order[i]]) << i;

  // Below a cell found inside nothing is tested again: a far cell passed as inside keeps
  // every child, though none lies in the view.
  Tree far_tree;
  for (int n = 0; n < 8; ++n) far_tree.nodes[0].child[n] = &far_tree.nodes[1 + n];
  const OctreeCell far_key = {12, 100, 0, 0};
  ASSERT_EQ(world_cells_collect(far_tree.c.get(), &far_tree.nodes[0], &far_key, 0, 1), ZARN_OK);
  EXPECT_EQ(far_tree.c->inside_count, 9u);

  // A cell straddling the view's x edge: children on the far side are dropped, those on
  // the near side are crossing or inside by their own boxes.
  Tree u;
  for (int n = 0; n < 8; ++n) u.nodes[0].child[n] = &u.nodes[1 + n];
  // Level 17 (131072 units): cell 0 spans 0..131072, the edge at 100000 lies in children
  // with x bit 0 (0..65536 grown) and x bit 1 (65536..131072).
  const OctreeCell big = {17, 0, 0, 0};
  ASSERT_EQ(world_cells_collect(u.c.get(), &u.nodes[0], &big, 0, 0), ZARN_OK);
  EXPECT_EQ(u.c->crossing[0].node, &u.nodes[0]);
  EXPECT_GT(u.c->crossing_count, 1u);
}

// A full cell list gives 34.
TEST(WorldCellsCollect, FullCellList) {
  Tree t;
  t.c->inside_count = WORLD_DRAW_CELLS;
  const OctreeCell key = {11, 0, 0, 0};
  EXPECT_EQ(world_cells_collect(t.c.get(), &t.nodes[0], &key, 0, 0), ZARN_ERANGE);
}

// The occluder tests of a cell: at exactly -r from one plane the cell is clear of the
// occluder and its bit leaves the mask; just inside it the bit stays; at r or more from all
// five planes the cell is hidden.
TEST(WorldCellsCollect, OccluderMask) {
  const float r = 2048.0f * 1.2124355f;
  struct Case {
    const char* name;
    float first;  // the first plane's distance word (the normal is zero)
    float others;
    uint32_t count;
    uint32_t mask;
  } cases[] = {
      {"exactly -r clears", -r, 1e9f, 1, 0},
      {"just above -r keeps", nextafterf(-r, 0), 1e9f, 1, 1},
      {"all at r hides", r, r, 0, 0},
      {"one just below r shows", r, nextafterf(r, 0), 1, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Tree t;
    const float planes[5][4] = {{0, 0, 0, k.first}, {0, 0, 0, k.others}, {0, 0, 0, k.others},
                                {0, 0, 0, k.others}, {0, 0, 0, k.others}};
    memcpy(t.occluder.planes, planes, sizeof planes);
    const OctreeCell key = {11, 0, 0, 0};
    ASSERT_EQ(world_cells_collect(t.c.get(), &t.nodes[0], &key, 1, 0), ZARN_OK);
    ASSERT_EQ(t.c->inside_count, k.count);
    if (k.count) {
      EXPECT_EQ(t.c->inside[0].mask, k.mask);
    }
  }
}

// An outside cell returns before the occluder test and is not added.
TEST(WorldCellsCollect, OutsideCellLeft) {
  Tree t;
  const OctreeCell key = {11, 100, 0, 0};
  EXPECT_EQ(world_cells_collect(t.c.get(), &t.nodes[0], &key, 1, 0), ZARN_OK);
  EXPECT_EQ(t.c->inside_count + t.c->crossing_count, 0u);
}

TEST(WorldItemOccluded, SphereAgainstFivePlanes) {
  Tree t;
  const float planes[5][4] = {{1, 0, 0, 0}, {0, 1, 0, 100}, {0, -1, 0, 100}, {0, 0, 1, 100}, {0, 0, -1, 100}};
  memcpy(t.occluder.planes, planes, sizeof planes);
  const float behind[4] = {50, 0, 0, 10}, touching[4] = {10, 0, 0, 10}, aside[4] = {50, 95, 0, 10};
  EXPECT_EQ(world_item_occluded(t.c.get(), 1, behind), 1);
  EXPECT_EQ(world_item_occluded(t.c.get(), 1, touching), 0);
  EXPECT_EQ(world_item_occluded(t.c.get(), 1, aside), 0);
  EXPECT_EQ(world_item_occluded(t.c.get(), 0, behind), 0);
  EXPECT_EQ(world_item_occluded(t.c.get(), 2, behind), 0) << "a bit without a candidate";
}

// ---- holding ----------------------------------------------------------------------------

// A hold meeting a retired object gives 16 and leaves nothing taken; a curve at count 0 is
// refused likewise.
TEST(WorldDrawHold, RefusalGivesEverythingBack) {
  struct Case {
    const char* name;
    int refuse;  // 0 a retired object crossing, 1 a dead curve, 2 a retired patch, 3 a dead marker
  } cases[] = {{"retired object", 0}, {"curve at 0", 1}, {"retired patch", 2}, {"marker at 0", 3}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Course c;
    for (int i = 0; i < 5; ++i) {
      c.object((float)i * 100, 0, 0);
      c.patch((float)i * 100, 500, 0);
      c.item(WORLD_DRAW_TAG_CURVE, (float)i * 100, 900, 0);
      c.item(WORLD_DRAW_TAG_MARKER, (float)i * 100, 1300, 0);
    }
    WorldObject* crossing = c.object(kReach, 0, 0, 50.0f);
    if (k.refuse == 0) crossing->retired = 1;
    if (k.refuse == 1) c.items[2]->head.refs = 0;
    if (k.refuse == 2) c.patches[3]->retired = 1;
    if (k.refuse == 3) c.items[7]->head.refs = 0;
    const uint64_t before = c.total_refs();
    EXPECT_EQ(world_draw_collect(&c.view, c.collector.get(), c.set.get()), ZARN_EBUSY);
    EXPECT_EQ(c.total_refs(), before);
    EXPECT_EQ(c.holder->view, 0u);
    EXPECT_EQ(c.set->held, 0);
    for (auto& i : c.items) EXPECT_LE(i->head.refs, 1u);
  }
}

// Giving back runs a curve's or marker's release when its count reaches 0, markers first
// and each list newest first.
std::vector<int>* g_released;
void record_release(void* self) { g_released->push_back((int)(intptr_t)self); }

TEST(WorldDrawHold, ReleaseOrderAndCallbacks) {
  Course c;
  std::vector<int> released;
  g_released = &released;
  WorldDrawItem* a = c.item(WORLD_DRAW_TAG_CURVE, 0, 0, 0);
  WorldDrawItem* b = c.item(WORLD_DRAW_TAG_CURVE, 100, 0, 0);
  WorldDrawItem* m = c.item(WORLD_DRAW_TAG_MARKER, 200, 0, 0);
  ASSERT_EQ(world_draw_collect(&c.view, c.collector.get(), c.set.get()), ZARN_OK);
  WorldDrawItem* listed[3] = {c.set->curves[0][0], c.set->curves[0][1], m};
  for (int i = 0; i < 3; ++i) {
    listed[i]->head.refs = 1;  // the owners have let go: the set's reference is the last
    listed[i]->head.release = record_release;
    listed[i]->head.self = (void*)(intptr_t)(i + 1);
  }
  (void)a, (void)b;
  world_draw_release(c.set.get());
  EXPECT_EQ(released, (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(c.holder->view, 0u);
}

TEST(WorldDrawHold, Arguments) {
  EXPECT_EQ(world_draw_hold(nullptr), ZARN_EINVAL);
  auto s = std::make_unique<WorldDrawSet>();
  memset(s.get(), 0, sizeof *s);
  EXPECT_EQ(world_draw_hold(s.get()), ZARN_EINVAL);
  world_draw_release(nullptr);
  world_draw_release(s.get());
}

}  // namespace

// ---- the terrain pass -------------------------------------------------------------------

namespace {

const float kAlong[3] = {1, 0, 0}, kAcross[3] = {0, 0, 1};

struct Terrain {
  DrawRig rig;
  TerrainRig terrain{8, 8, nullptr, &rig.settings};
  DrawCommandList list = {};
  DrawListEntry* first = nullptr;
  WorldHolder holder = {};
  std::unique_ptr<WorldDrawSet> set = std::make_unique<WorldDrawSet>();
  std::vector<TerrainPatch*> surfaces;
  WorldSurfaceList surface_list = {this, [](void* c, TerrainPatch* p) {
                                      static_cast<Terrain*>(c)->surfaces.push_back(p);
                                      return 0;
                                    }};
  const float camera[4] = {0, 0, 0, 1};
  Terrain() {
    EXPECT_TRUE(rig.started);
    EXPECT_EQ(draw_list_create(&list, &first), 1);
    rig.renderer()->draw_list = &list;
    for (uint32_t k : {DRAW_CMD_TERRAIN_PATCH, DRAW_CMD_TERRAIN_PATCH_XFORM}) EXPECT_EQ(draw_pool_create(rig.d, k), 1);
    EXPECT_EQ(terrain_patch_set_attach(&terrain.set, rig.d), 1);
    memset(set.get(), 0, sizeof *set);
    set->world = &holder;
    set->held = 1;  // the patches' own references stand for the set's here
  }
  ~Terrain() {
    terrain.set.queue_count = 0;
    EXPECT_EQ(draw_list_destroy(&list), 1);
    rig.renderer()->draw_list = nullptr;
    for (uint32_t k : {DRAW_CMD_TERRAIN_PATCH, DRAW_CMD_TERRAIN_PATCH_XFORM}) draw_pool_free(rig.d, k);
    rig.d->terrain_source = nullptr;
  }
  TerrainPatch* listed(uint32_t list_index, uint32_t index, float x) {
    const float origin[3] = {x, 0, 0};
    TerrainPatch* p = terrain.put(terrain_flat_spec(index << 8, origin, kAlong, kAcross, 64.0f));
    set->patches[list_index][set->patch_count[list_index]++] = p;
    return p;
  }
};

}  // namespace

// Inside patches are queued before crossing ones; a flagged patch drawn at full detail
// joins the surface list, an unflagged one does not.
TEST(WorldPatchesDraw, QueuesInsideFirstAndListsFlaggedSurfaces) {
  Terrain t;
  t.set->terrain_detail = 3;  // every edge at full detail
  TerrainPatch* crossing = t.listed(1, 0, 0);
  TerrainPatch* inside = t.listed(0, 1, 100);
  TerrainPatch* plain = t.listed(0, 2, 200);
  crossing->copied_byte = 0x80;
  inside->copied_byte = 0x81;
  ASSERT_EQ(world_patches_draw(t.set.get(), &t.terrain.set, t.rig.d, t.camera, &t.surface_list), ZARN_OK);
  ASSERT_EQ(t.terrain.set.queue_count, 3u);
  EXPECT_EQ(t.terrain.set.queue[0].patch, inside);
  EXPECT_EQ(t.terrain.set.queue[1].patch, plain);
  EXPECT_EQ(t.terrain.set.queue[2].patch, crossing);
  EXPECT_EQ(t.surfaces, (std::vector<TerrainPatch*>{inside, crossing}));
  for (uint32_t i = 0; i < 3; ++i) {
    TerrainPatch* p = t.terrain.set.queue[i].patch;
    terrain_patch_release(&p);
    t.terrain.set.queue[i].patch = nullptr;
  }
}

// A flagged patch far from the camera is drawn coarse and is no surface.
TEST(WorldPatchesDraw, CoarseFlaggedPatchIsNoSurface) {
  Terrain t;
  TerrainPatch* p = t.listed(0, 0, 0);
  p->copied_byte = 0x80;
  t.terrain.set.detail_distance = 100.0f;
  const float far_camera[4] = {1e6f, 0, 0, 1};
  ASSERT_EQ(world_patches_draw(t.set.get(), &t.terrain.set, t.rig.d, far_camera, &t.surface_list), ZARN_OK);
  EXPECT_TRUE(t.surfaces.empty());
  ASSERT_EQ(t.terrain.set.queue_count, 1u);
  EXPECT_EQ(t.terrain.set.queue[0].stitch, 0u);
  terrain_patch_release(&t.terrain.set.queue[0].patch);
}

TEST(WorldPatchesDraw, Refusals) {
  Terrain t;
  TerrainPatch* p = t.listed(0, 0, 0);
  p->copied_byte = 0x80;
  t.set->terrain_detail = 3;
  EXPECT_EQ(world_patches_draw(t.set.get(), &t.terrain.set, t.rig.d, t.camera, nullptr), ZARN_ENODATA)
      << "a flagged surface without the list";
  const WorldSurfaceList refusing = {nullptr, [](void*, TerrainPatch*) { return (int)ZARN_ENOSPC; }};
  EXPECT_EQ(world_patches_draw(t.set.get(), &t.terrain.set, t.rig.d, t.camera, &refusing), ZARN_ENOSPC);
  EXPECT_EQ(t.terrain.set.queue_count, 0u);
  EXPECT_EQ(world_patches_draw(t.set.get(), &t.terrain.set, nullptr, t.camera, nullptr), ZARN_ENODATA);
  EXPECT_EQ(world_patches_draw(t.set.get(), nullptr, t.rig.d, t.camera, nullptr), ZARN_ENODATA);
  t.set->terrain_detail = 4;
  EXPECT_EQ(world_patches_draw(t.set.get(), &t.terrain.set, t.rig.d, t.camera, &t.surface_list), ZARN_EINVAL);
  t.set->terrain_detail = 0;
  t.set->held = 0;
  EXPECT_EQ(world_patches_draw(t.set.get(), &t.terrain.set, t.rig.d, t.camera, &t.surface_list), ZARN_EINVAL);
  t.set->held = 1;
  p->copied_byte = 0;
  draw_context_fail(t.rig.d);
  EXPECT_EQ(world_patches_draw(t.set.get(), &t.terrain.set, t.rig.d, t.camera, &t.surface_list),
            t.rig.d->sticky_error);
  EXPECT_NE(t.rig.d->sticky_error, 0);
}

// ---- the object pass --------------------------------------------------------------------

namespace {

struct LitCalls {
  std::vector<std::pair<const WorldModel*, uint32_t>> calls;
  uint32_t refuse_at = UINT32_MAX;
};
LitCalls* g_lit;

bool record_lit(void*, void*, const LitDrawRequest* q) {
  if (g_lit->calls.size() == g_lit->refuse_at) return false;
  g_lit->calls.push_back({q->lit->model, q->flags});
  return true;
}

struct LitGuard {
  ActorNeighbourOps ops = *actor_neighbours_unbuilt();
  const ActorNeighbourOps* saved;
  explicit LitGuard(LitCalls* calls) {
    g_lit = calls;
    ops.model_draw_lit = record_lit;
    saved = actor_neighbours_install(&ops);
  }
  ~LitGuard() { actor_neighbours_install(saved); }
};

}  // namespace

TEST(WorldObjectsDraw, FlagsByListAndViewCount) {
  WorldHolder holder = {};
  auto set = std::make_unique<WorldDrawSet>();
  memset(set.get(), 0, sizeof *set);
  set->world = &holder;
  set->held = 1;
  WorldModel models[3] = {};
  WorldObject objects[3] = {};
  for (int i = 0; i < 3; ++i) {
    objects[i].registered = 1;
    objects[i].model_link = &models[i];
    objects[i].lit.model = &models[i];
  }
  set->objects[1][0] = &objects[0];
  set->objects[0][0] = &objects[1];
  set->objects[0][1] = &objects[2];
  set->object_count[0] = 2;
  set->object_count[1] = 1;
  DrawContext context = {};
  int view = 0;
  struct Case {
    uint32_t views;
    uint32_t inside_flags, crossing_flags;
  } cases[] = {{1, 1024 | 2048, 1024 | 2048 | 32}, {2, 1024, 1024 | 32}, {0, 1024 | 2048, 1024 | 2048 | 32}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.views);
    LitCalls calls;
    LitGuard guard(&calls);
    ASSERT_EQ(world_objects_draw(set.get(), &context, &view, k.views), ZARN_OK);
    using Call = std::pair<const WorldModel*, uint32_t>;
    EXPECT_EQ(calls.calls, (std::vector<Call>{{&models[1], k.inside_flags}, {&models[2], k.inside_flags},
                                               {&models[0], k.crossing_flags}}));
  }
  {
    LitCalls calls;
    calls.refuse_at = 1;
    LitGuard guard(&calls);
    EXPECT_EQ(world_objects_draw(set.get(), &context, &view, 1), ZARN_EIO);
    EXPECT_EQ(calls.calls.size(), 1u);
    context.sticky_error = 1;
    calls.calls.clear();
    EXPECT_EQ(world_objects_draw(set.get(), &context, &view, 1), 1);
    context.sticky_error = 0;
    objects[2].registered = 0;
    calls.refuse_at = UINT32_MAX;
    calls.calls.clear();
    EXPECT_EQ(world_objects_draw(set.get(), &context, &view, 1), ZARN_EIO) << "an unregistered object";
  }
  EXPECT_EQ(world_objects_draw(set.get(), &context, nullptr, 1), ZARN_EINVAL);
  EXPECT_EQ(world_objects_draw(set.get(), nullptr, &view, 1), ZARN_EINVAL);
  set->held = 0;
  EXPECT_EQ(world_objects_draw(set.get(), &context, &view, 1), ZARN_EINVAL);
}
