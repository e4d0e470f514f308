/*
 * Builds script module blobs in memory, installs them into the rows of a small course world, and
 * checks what an install links, what a clear or a release undoes and which errors stay latched.
 * ModuleWorld holds the world, its tables and the module set, while linked_module gives the valid
 * spec that the tests edit before script_module_blob turns it into bytes. An install binds world
 * objects to the items of a module, and a module that is still referenced is deferred instead of
 * freed. The reset callback writes to globals, which each new ModuleWorld clears.
 */
#include "game/world/script_modules.h"

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "game/world/course_world.h"
#include "game/world/types/world_types.h"
#include "game/world/world_data_block.h"
#include "host/common/status.h"
#include "tests/support/world_payload_builder.h"

namespace {

// The world's table and a blob must carry the same stamp, or the row is installed without a
// module.
constexpr uint32_t kStamp = 0x5A0B1234u;

// Globals, because the reset callback below captures nothing and gets a null context.
std::vector<uint32_t> g_resets;
int g_reset_answer = 0;

// Row 0 of a course world: two objects with a model of 2 points, a data block and a chain.
struct ModuleWorld {
  CourseWorld world = {};
  XdbTable table = {};
  WorldSlotTable row = {};
  // Row 1 counts as a row but has no slot table.
  WorldSlotTable* rows[2] = {&row, nullptr};
  WorldSlotEntry objects[2] = {}, blocks[1] = {}, chains[1] = {};
  WorldModel model = {};
  WorldObject object[2] = {};
  WorldDataBlock block = {};
  WorldChainTags chain = {};
  WorldScriptModuleSet set = {};
  int values = 0;
  ScriptModuleOps ops = {nullptr, [](void*, void*, uint32_t slot) {
                           g_resets.push_back(slot);
                           return g_reset_answer;
                         }};
  // The installed ops live inside this object, so the destructor puts the earlier ones back before
  // they disappear.
  const ScriptModuleOps* before;
  ModuleWorld() {
    g_resets.clear();
    g_reset_answer = 0;
    before = script_module_ops_install(&ops);
    table.header_word = kStamp;
    world.rows = rows;
    world.row_count = 2;
    // Matches the 2 points of each item in linked_module; a model of 3 nodes makes the install
    // fail.
    model.node_count = 2;
    for (int i = 0; i < 2; ++i) {
      object[i].model_link = &model;
      objects[i].object = &object[i];
    }
    row.entries[WORLD_POOL_OBJECTS] = objects;
    row.counts[WORLD_POOL_OBJECTS] = 2;
    block.loaded = 1;
    block.registered = 1;
    blocks[0].object = &block;
    row.entries[WORLD_POOL_BLOCKS] = blocks;
    row.counts[WORLD_POOL_BLOCKS] = 1;
    chains[0].object = &chain;
    row.entries[WORLD_POOL_CHAINS] = chains;
    row.counts[WORLD_POOL_CHAINS] = 1;
    EXPECT_EQ(script_module_set_init(&set, &world, &table, &values), 0);
    EXPECT_EQ(script_module_set_resize(&set, 2), 0);
  }
  ~ModuleWorld() {
    for (WorldObject& o : object)
      if (o.script) {
        // The count goes first, while the object still points at its item. Zeroing it drops every
        // bind on that item at once, so leftovers of a test can't keep the module from being
        // released.
        o.script->count = 0;
        o.script = nullptr;
      }
    EXPECT_EQ(script_module_set_release(&set), 0);
    script_module_ops_install(before);
  }
};

ModuleSpec linked_module() {
  ModuleSpec s;
  s.stamp = kStamp;
  // Two rows of six handler ids, one id for each kind from 0 to 5.
  s.handler_rows = {{10, 11, 12, 13, 14, 15}, {20, 21, 22, 23, 24, 25}};
  ModuleItemSpec a;
  a.kind = 1;
  a.value = 0x00050000u;
  // The row of handlers sits above the low byte: 1 << 8 picks the second row, ids 20 to 25, and 2
  // << 8 would be past the last one.
  a.binding = 1 << 8;
  a.block_word = 0 | 0 << 8;
  a.points = 2;
  ModuleItemSpec b;
  b.kind = 2;
  b.points = 2;
  s.items = {a, b};
  // Entry i names the item for object i of the row, so both objects get one, and a 2 here would
  // name no item.
  s.objects = {0, 1};
  // The upper half, 7, becomes the chain's first value. The lower half, 3, is repeated in both
  // halves of the second: 3 * 65537 is 0x00030003.
  s.tags = {0x00070003u};
  s.table_b = 2;
  s.table_e = 3;
  return s;
}

TEST(ScriptModules, InstallLinksObjectsBlocksAndTags) {
  ModuleWorld w;
  std::vector<uint8_t> blob = script_module_blob(linked_module());
  ASSERT_EQ(script_module_install(&w.set, 0, blob.data(), blob.size()), 0);
  const ScriptModuleSetItem& item = w.set.items[0];
  EXPECT_EQ(item.state, SCRIPT_MODULE_INSTALLED);
  ASSERT_NE(item.module, nullptr);
  ScriptModule* m = item.module;
  EXPECT_EQ(m->stage, (uint32_t)SCRIPT_MODULE_STAGE_DONE);
  EXPECT_EQ(m->table_b[1], m->blob);
  EXPECT_EQ(w.object[0].script, &m->items[0]);
  EXPECT_EQ(w.object[1].script, &m->items[1]);
  EXPECT_EQ(w.object[0].lit.state, 0x00050007u);
  EXPECT_EQ(m->items[0].point_count, 2u);
  uint32_t last;
  memcpy(&last, (uint8_t*)m->items[0].buffer + 20, 4);
  EXPECT_EQ(last, 0x5005u);
  EXPECT_EQ(m->items[0].retained_block, &w.block);
  // Only the item of kind 1 retains the block, so the whole module accounts for one reference.
  EXPECT_EQ(w.block.refs, 1u);
  EXPECT_EQ(m->items[1].retained_block, nullptr) << "kind 2 names no block";
  EXPECT_EQ(w.chain.first, 7u);
  EXPECT_EQ(w.chain.second, 3u * 65537u);
  ASSERT_EQ(g_resets.size(), 1u);
  EXPECT_EQ(g_resets[0], 0u);

  int32_t id = 0;
  for (uint32_t kind = 0; kind < 6; ++kind) {
    EXPECT_EQ(script_object_handler_find(&w.set, &w.object[0], kind, &id), 0);
    EXPECT_EQ(id, (int32_t)(20 + kind));
  }
  // An item without a binding is a normal answer, code 0 with id -1, unlike the kind out of range
  // below.
  EXPECT_EQ(script_object_handler_find(&w.set, &w.object[1], 0, &id), 0);
  EXPECT_EQ(id, -1) << "no binding";
  EXPECT_EQ(script_object_handler_find(&w.set, &w.object[0], 6, &id), ZARN_EINVAL);
  // The lookup picks the module by the object's group, so a copy with group 1 asks row 1 although
  // it still carries the pointer to an item of row 0.
  WorldObject row1 = w.object[0];
  row1.lit.group = 1;
  EXPECT_EQ(script_object_handler_find(&w.set, &row1, 0, &id), 0);
  EXPECT_EQ(id, -1) << "no module in row 1";

  // The clear frees the module: its objects are unbound and its block given back.
  EXPECT_EQ(script_module_item_clear(&w.set, 0), 0);
  EXPECT_EQ(w.set.deferred, nullptr);
  for (WorldObject& o : w.object) EXPECT_EQ(o.script, nullptr);
  EXPECT_EQ(w.block.refs, 0u);
}

TEST(ScriptModules, FreeingAModuleUnbindsOnlyTheObjectsStillOnItsItems) {
  ModuleWorld w;
  std::vector<uint8_t> blob = script_module_blob(linked_module());
  ASSERT_EQ(script_module_install(&w.set, 0, blob.data(), blob.size()), 0);
  ScriptModule* m = w.set.items[0].module;
  ScriptModuleItem elsewhere = {};
  // Moves object 1 from the module's item to one outside the module, as a later rebind would.
  ASSERT_EQ(world_object_bind_item(&w.object[1], &elsewhere), 1);
  WorldObject stranger = {};  // not in the row's pool
  stranger.model_link = &w.model;
  ASSERT_EQ(world_object_bind_item(&stranger, &m->items[0]), 1);
  // Object 0 and the stranger.
  EXPECT_EQ(m->items[0].count, 2u);

  // The clear finds objects through the row's pool. It unbinds object 0, taking the count from 2
  // to 1, but can't reach the stranger, so the module and its block are kept on the deferred list.
  EXPECT_EQ(script_module_item_clear(&w.set, 0), 0);
  ASSERT_NE(w.set.deferred, nullptr) << "the stranger still points into the items";
  EXPECT_EQ(w.set.deferred->module, m);
  EXPECT_EQ(w.object[0].script, nullptr);
  EXPECT_EQ(m->items[0].count, 1u);
  EXPECT_EQ(w.object[1].script, &elsewhere) << "rebound since: left alone";
  EXPECT_EQ(elsewhere.count, 1u);
  EXPECT_EQ(w.block.refs, 1u);

  // Both binds have to go before the test ends: the stranger and the outside item are destroyed
  // before the world, whose destructor follows the script pointers of its objects.
  ASSERT_EQ(world_object_unbind_item(&stranger, &m->items[0]), 1);
  ASSERT_EQ(world_object_unbind_item(&w.object[1], &elsewhere), 1);
  EXPECT_EQ(script_module_set_release(&w.set), 0);
  EXPECT_EQ(w.set.deferred, nullptr);
  EXPECT_EQ(w.block.refs, 0u);
}

TEST(ScriptModules, ForeignStampInstallsTheRowEmpty) {
  ModuleWorld w;
  ModuleSpec s = linked_module();
  // A stamp that doesn't match is no error: the install returns 0 and marks the row installed,
  // with no module in it.
  s.stamp = kStamp + 1;
  std::vector<uint8_t> blob = script_module_blob(s);
  EXPECT_EQ(script_module_install(&w.set, 1, blob.data(), blob.size()), 0);
  EXPECT_EQ(w.set.items[1].state, SCRIPT_MODULE_INSTALLED);
  EXPECT_EQ(w.set.items[1].module, nullptr);
  EXPECT_EQ(w.set.items[1].error, 0);
  EXPECT_EQ(w.object[0].script, nullptr);
  std::vector<uint8_t> other = script_module_blob(linked_module());
  // The stamp matches this time, and one changed byte in the blob leads to the same empty row.
  other[1] = 15;
  EXPECT_EQ(script_module_install(&w.set, 1, other.data(), other.size()), 0);
  EXPECT_EQ(w.set.items[1].module, nullptr);
  EXPECT_EQ(script_module_install(&w.set, 1, nullptr, 0), 0);
  EXPECT_EQ(w.set.items[1].state, SCRIPT_MODULE_INSTALLED);
  // None of the three empty installs called the reset.
  EXPECT_TRUE(g_resets.empty());
}

TEST(ScriptModules, ErrorsLatchUntilTheItemIsCleared) {
  struct Case {
    const char* what;
    int rc;
    // Edits the spec or the world before the blob is built, so one hook can cause either kind of
    // fault.
    void (*edit)(ModuleSpec&, ModuleWorld&);
  } cases[] = {
      {"binding beyond the handler rows", ZARN_EINVAL, [](ModuleSpec& s, ModuleWorld&) { s.items[0].binding = 2 << 8; }},
      {"object list naming no item", ZARN_EINVAL, [](ModuleSpec& s, ModuleWorld&) { s.objects[1] = 2; }},
      {"object without a model", ZARN_ENODEV, [](ModuleSpec&, ModuleWorld& w) { w.object[1].model_link = nullptr; }},
      {"points the record lacks", ZARN_EINVAL, [](ModuleSpec& s, ModuleWorld& w) {
         // The model now has 3 nodes against the item's 2 points. The second item, its object and
         // the tag are dropped so that nothing else is at odds.
         w.model.node_count = 3;
         s.items.pop_back();
         s.objects = {0};
         s.tags.clear();
       }},
      {"tag without a chain", ZARN_ENODEV, [](ModuleSpec& s, ModuleWorld&) { s.tags.push_back(1); }},
  };
  for (const Case& c : cases) {
    // A new world for each case, since an edit may have changed the model or an object's link to
    // it.
    ModuleWorld w;
    ModuleSpec s = linked_module();
    c.edit(s, w);
    std::vector<uint8_t> blob = script_module_blob(s);
    EXPECT_EQ(script_module_install(&w.set, 0, blob.data(), blob.size()), c.rc) << c.what;
    EXPECT_EQ(w.set.items[0].error, c.rc) << c.what;
    std::vector<uint8_t> good = script_module_blob(linked_module());
    // The blob is valid, yet the code of the first failure comes back, and the handler lookup
    // below answers with it too.
    EXPECT_EQ(script_module_install(&w.set, 0, good.data(), good.size()), c.rc) << "latched: " << c.what;
    int32_t id;
    EXPECT_EQ(script_object_handler_find(&w.set, &w.object[0], 0, &id), c.rc);
    for (WorldObject& o : w.object)
      if (o.script) {
        o.script->count = 0;
        o.script = nullptr;
      }
    EXPECT_EQ(script_module_item_clear(&w.set, 0), 0);
    EXPECT_EQ(w.set.items[0].error, 0);
  }
  // Blobs too short or with items that leave the blob.
  ModuleWorld w;
  std::vector<uint8_t> blob = script_module_blob(linked_module());
  EXPECT_EQ(script_module_install(&w.set, 1, blob.data(), 91), ZARN_EINVAL);
  // Without this clear, the latched error would answer the next install on row 1 and its own check
  // would go untested.
  EXPECT_EQ(script_module_item_clear(&w.set, 1), 0);
  ModuleSpec s = linked_module();
  s.objects.clear();
  s.tags.clear();
  s.items[1].points = 0;  // the last item record is its 16-byte head
  std::vector<uint8_t> cut = script_module_blob(s);
  // One byte less leaves the last item's head at 15 of its 16 bytes.
  cut.resize(cut.size() - 1);
  EXPECT_EQ(script_module_install(&w.set, 1, cut.data(), cut.size()), ZARN_EINVAL);
  EXPECT_EQ(script_module_item_clear(&w.set, 1), 0);
  // The set was sized to 2 items, so 2 is the first index out of range.
  EXPECT_EQ(script_module_install(&w.set, 2, blob.data(), blob.size()), ZARN_EINVAL) << "row beyond the items";
}

TEST(ScriptModules, AReferencedModuleIsDeferredByAResizeAndFreedByALaterRelease) {
  ModuleWorld w;
  ModuleSpec s = linked_module();
  s.objects.clear();
  s.tags.clear();
  std::vector<uint8_t> blob = script_module_blob(s);
  ASSERT_EQ(script_module_install(&w.set, 1, blob.data(), blob.size()), 0);
  ScriptModule* m = w.set.items[1].module;
  ASSERT_EQ(script_module_retain(m), 1);
  // The reference taken above makes the free refuse with 0 and leaves the module as it was.
  EXPECT_EQ(script_module_free(m), 0);
  // Row 1 exists before and after, but the resize still takes its module out. As the module is
  // referenced, it goes to the deferred list.
  ASSERT_EQ(script_module_set_resize(&w.set, 3), 0);
  ASSERT_NE(w.set.deferred, nullptr);
  EXPECT_EQ(w.set.deferred->module, m);
  EXPECT_EQ(w.set.item_count, 3u);
  EXPECT_EQ(w.set.items[2].word, -1);
  EXPECT_EQ(w.block.refs, 1u) << "the deferred module keeps its block";
  // The world still links to the set: refused.
  w.world.script_link = &w.set;
  EXPECT_EQ(script_module_set_release(&w.set), ZARN_EBUSY);
  w.world.script_link = nullptr;
  // Gives back the only extra reference, so the release below can free the deferred module and,
  // with it, the hold on the block.
  script_module_release(m);
  EXPECT_EQ(script_module_set_release(&w.set), 0);
  EXPECT_EQ(w.set.deferred, nullptr);
  EXPECT_EQ(w.block.refs, 0u);
  // Sets the released set up again, as the fixture's destructor will release it once more.
  EXPECT_EQ(script_module_set_init(&w.set, &w.world, &w.table, &w.values), 0);
}

TEST(ScriptModules, RecordInstallsOnceAndKeepsItsResult) {
  ModuleWorld w;
  ModuleSpec s = linked_module();
  s.objects.clear();
  s.tags.clear();
  std::vector<uint8_t> blob = script_module_blob(s);
  ScriptModuleRecord r = {};
  // Makes the first install fail through the reset callback, although the blob itself is good.
  g_reset_answer = ZARN_EBUSY;
  EXPECT_EQ(script_module_record_install(&r, &w.set, 0, blob.data(), blob.size()), ZARN_EBUSY);
  g_reset_answer = 0;
  // The reset would succeed now, but the record returns its kept result instead of trying again.
  EXPECT_EQ(script_module_record_install(&r, &w.set, 0, blob.data(), blob.size()), ZARN_EBUSY);
  EXPECT_EQ(r.installed, 0u);
  // The record holds its own copy of the bytes, not the caller's buffer.
  EXPECT_NE(r.blob, blob.data());
  script_module_record_free(&r);
  EXPECT_EQ(r.blob, nullptr);
  EXPECT_EQ(script_module_item_clear(&w.set, 0), 0);
}

}  // namespace
