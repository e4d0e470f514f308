// Drawing a posed front-end rider on a recording draw context: which light set it is lit
// by, what is skipped without failing, what latches the context's failure, and the draw
// layer given back after the draw.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>

#include "frontend/scene/char_scene.h"
#include "gfx/draw/draw_list.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/draw/graphics_batcher.h"
#include "gfx/world/light_table.h"
#include "tests/frontend/scene/nodes_rig.h"
#include "tests/support/draw_rig.h"

namespace {

const std::vector<std::string> kBody = {"head", "hips"};
const CharSceneLighting kWhite = {{1, 1, 1, 1}, {0, 0, 0, 0}};

// A recording frame and a light table of four named sets with distinct values.
struct DrawSceneRig {
  DrawRig rig;
  DrawCommandList list = {};
  DrawListEntry* first = nullptr;
  const char* names[4] = {"fe_map", "rider00", "rider03", "rider06"};
  LightRecord records[4] = {};
  WorldLightTable table = {};
  NodesRig scene;

  DrawSceneRig() {
    rig.start_frame(&list, &first);
    // Each value is unique across the table: record 2, row 3, column 1 holds 200 + 12 + 1 = 213,
    // and a record spans only 40 values of its hundred. A match on the lights therefore identifies
    // one record.
    for (uint32_t i = 0; i < 4; ++i) {
      for (uint32_t j = 0; j < 10; ++j) {
        for (uint32_t k = 0; k < 4; ++k) records[i].c[j][k] = (float)(i * 100 + j * 4 + k);
      }
    }
    table.count = 4;
    table.names = names;
    table.records = records;
  }
  ~DrawSceneRig() {
    // The queue is cleared and the renderer's pointer dropped while the list still exists, so
    // neither refers to it once it is destroyed. The members, the draw rig among them, are
    // destroyed after this body.
    graphics_batcher_clear_queue(rig.batcher);
    rig.renderer()->draw_list = nullptr;
    EXPECT_EQ(draw_list_destroy(&list), 1);
    frame_vertex_buffers_destroy(rig.d);
    rig.d->main_colour_view = nullptr;
  }
  // A posed rider, "hips" its second body bone.
  bool posed(int32_t rider, const std::vector<std::string>& body = kBody) {
    // The board bones follow directly after the body: with kBody the body has bones 0 and 1, the
    // board 2 and 3, four in all.
    scene.names(0, 0, body);
    scene.names(1, (uint32_t)body.size(), {"board_rootg", "board_childg"});
    if (!scene.build({{0, 0}, {1, (uint32_t)body.size()}}, (uint32_t)body.size() + 2)) return false;
    scene.scene.rider = rider;
    scene.scene.career_set = 0;
    // No load step runs here, so the flags it would leave are set by hand.
    scene.scene.textures_ready = scene.scene.actor_started = 1;
    // Each part builds its own palette: these have no meshes, so the draw records nothing.
    scene.scene.instance->skinned = 1;
    scene.scene.instance->local_position[1][2] = 7.0f;
    // The lookup goes before the pose, which is refused when the board nodes have not been found.
    if (!character_scene_find_nodes(&scene.scene)) return false;
    const CharSceneView view = {{0, 0, 0, 1}, {0, 0, 0, 1}};
    return character_scene_apply_pose(&scene.scene, &view) == 1;
  }
  void draw(int posed_flag = 1) {
    character_scene_draw(&scene.scene, rig.d, &list, &table, &kWhite, posed_flag);
  }
};

TEST(CharSceneDraw, TheRiderIsLitByItsSetAndAMissingNameByTheFirst) {
  // Records are indices into the rig's names: riders 7 and 8 share "rider06" at 3, and rider 0
  // joins them when its other-light byte is set. Rider 5 has no set in this table, so it falls
  // back to record 0.
  struct Case {
    int32_t rider;
    uint8_t other;
    uint32_t record;
  } cases[] = {{7, 0, 3}, {8, 0, 3}, {0, 0, 1}, {0, 1, 3}, {3, 0, 2}, {5, 0, 0}};
  for (const Case& c : cases) {
    DrawSceneRig r;
    ASSERT_TRUE(r.posed(c.rider));
    r.scene.scene.other_light = c.other;
    // Odd riders draw with the flag at 1 and even ones at 0; the lights must come out right for
    // both.
    r.draw(c.rider & 1);
    EXPECT_EQ(r.rig.d->sticky_error, 0) << c.rider;
    EXPECT_EQ(memcmp(r.rig.d->lights, r.records[c.record].c, sizeof r.rig.d->lights), 0)
        << c.rider << " " << (int)c.other;
  }
}

TEST(CharSceneDraw, NothingToDrawYetIsSkippedWithoutFailing) {
  DrawSceneRig r;
  ASSERT_TRUE(r.posed(3));
  float before[40];
  memcpy(before, r.rig.d->lights, sizeof before);
  // A pending switch alone must skip the draw. The deadline then goes back to -1, meaning none
  // pending, so that the second draw is skipped for the unpublished pose and nothing else.
  r.scene.scene.switch_deadline = 12;
  r.draw();
  r.scene.scene.switch_deadline = -1;
  r.scene.scene.pose_published = 0;
  r.draw();
  EXPECT_EQ(r.rig.d->sticky_error, 0);
  EXPECT_EQ(memcmp(before, r.rig.d->lights, sizeof before), 0);
  // Nor is there anything to do without a context.
  character_scene_draw(&r.scene.scene, nullptr, &r.list, &r.table, &kWhite, 1);
}

TEST(CharSceneDraw, ABrokenSceneOrLinkLatchesTheContextsFailure) {
  enum Breakage { NO_HIPS, NO_TABLE, UNLOADING, NO_LIST, HIPS_PAST_THE_BONES };
  for (Breakage b : {NO_HIPS, NO_TABLE, UNLOADING, NO_LIST, HIPS_PAST_THE_BONES}) {
    // The failure stays latched in the context, so each breakage needs a fresh rig; otherwise an
    // earlier one would satisfy the check.
    DrawSceneRig r;
    // A body without "hips" can still be posed, so this failure comes from the draw and not from
    // the set-up.
    ASSERT_TRUE(r.posed(3, b == NO_HIPS ? std::vector<std::string>{"head", "spine"} : kBody));
    if (b == UNLOADING) r.scene.scene.unload_step = 2;
    // "hips" is bone 1, so a count of 1 leaves it just past the last valid index, 0.
    if (b == HIPS_PAST_THE_BONES) r.scene.scene.instance->node_count = 1;
    character_scene_draw(&r.scene.scene, r.rig.d, b == NO_LIST ? nullptr : &r.list,
                         b == NO_TABLE ? nullptr : &r.table, &kWhite, 1);
    EXPECT_NE(r.rig.d->sticky_error, 0) << b;
    // The scene gets back its built state, two body and two board bones, before the rig is
    // destroyed at the end of the pass.
    r.scene.scene.unload_step = 0;
    r.scene.scene.instance->node_count = 4;
  }
}

TEST(CharSceneDraw, TheDrawLayerChangesTheKeyOnlyForTheDraw) {
  DrawSceneRig r;
  ASSERT_TRUE(r.posed(3));
  // Both the top six bits and the lower 26 are non-zero, so losing either part of the key shows in
  // the comparison after the draw.
  const uint32_t key = (5u << 26) | 0x0123456u;
  r.rig.d->state->control = key;
  r.scene.scene.draw_layer = 18;
  r.draw();
  EXPECT_EQ(r.rig.d->sticky_error, 0);
  EXPECT_EQ(r.rig.d->state->control, key);
}

TEST(CharSceneLights, TheBlendScalesAndTintsTheFirstThreeValues) {
  LightRecord set = {};
  for (uint32_t j = 0; j < 10; ++j) set.c[j][0] = set.c[j][1] = set.c[j][2] = set.c[j][3] = 2.0f;
  // With a scale of 2 the first three values become 2 * 2 * 0.5 = 2, 2 * 2 * 1 = 4 and 2 * 2 * 3 =
  // 12. The fourth is scaled but not tinted: it stays at 4, where the 9 would have made it 36.
  const float colour[4] = {0.5f, 1.0f, 3.0f, 9.0f};
  float out[40];
  ASSERT_EQ(light_env_blend(out, &set, 2.0f, colour), 1);
  for (uint32_t j = 0; j < 10; ++j) {
    EXPECT_EQ(out[j * 4 + 0], 2.0f);
    EXPECT_EQ(out[j * 4 + 1], 4.0f);
    EXPECT_EQ(out[j * 4 + 2], 12.0f);
    EXPECT_EQ(out[j * 4 + 3], 4.0f);
  }
  EXPECT_EQ(light_env_blend(out, nullptr, 1.0f, colour), 0);
  const float at[4] = {0, 0, 0, 1};
  // One NaN coordinate is enough for the model draw to be refused with 0; the call before it
  // differs only in that coordinate and succeeds.
  const float nan_at[4] = {0, __builtin_nanf(""), 0, 1};
  DrawContext context = {};
  EXPECT_EQ(rider_model_draw(&context, out, at, 1.0f, colour), 1);
  EXPECT_EQ(rider_model_draw(&context, out, nan_at, 1.0f, colour), 0);
}

}  // namespace
