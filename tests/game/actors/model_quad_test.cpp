/*
 * Checks that model_quad_extract turns one part of an object's model into four corners of float
 * positions, texture coordinates and colours. Each test builds a rig in which a fixture supplies
 * the object, a mesh double supplies the model's data and the model link ties the two together.
 * Successful and refused calls alike must leave the mesh double's retained count at zero, and a
 * refusal must not write to the output.
 */
#include "game/actors/model_quad.h"

#include <gtest/gtest.h>
#include <string.h>

#include <functional>

#include "host/common/status.h"
#include "tests/support/actor_doubles.h"
#include "tests/support/mesh_doubles.h"

namespace {

using Corner = QuadModel::Corner;

struct QuadRig {
  ActorWorldDouble world;
  MeshDouble mesh;
  std::unique_ptr<QuadModel> model;  // outlives the fixture's objects
  WorldFixture fixture;
  WorldObject* object = nullptr;
  QuadRig() {
    actor_world_double_install(&world);
    mesh_double_install(&mesh);
    object = fixture.add();
    // Two parts; the second is the one with the distinctive values.
    model = std::make_unique<QuadModel>(
        std::vector<std::vector<Corner>>{
            {{{0, 0, 0}, {0, 0}, 0}, {{0, 0, 0}, {0, 0}, 0}, {{0, 0, 0}, {0, 0}, 0}, {{0, 0, 0}, {0, 0}, 0}},
            {{{16384, -8192, 32767}, {4096, -2048}, 0x80FF4000u},
             {{-32768, 0, 1}, {8192, 0}, 0x00000080u},
             {{1, 2, 3}, {-4096, 1}, 0xFFFFFFFFu},
             {{0, 0, -16384}, {0, 4095}, 0x01020304u}}},
        200.0f, 10.0f, -2.0f);
    // The mesh double looks the data up by the address of the model struct. The "model without
    // data" case clears this map while the object stays linked.
    mesh.models[&model->model] = model.get();
    model->attach(object);
  }
  // This body runs before the members are destroyed, so both doubles are uninstalled while the
  // fixture and the model still exist. The members then go in reverse order, the fixture ahead of
  // the model.
  ~QuadRig() {
    mesh_double_uninstall(&mesh);
    actor_world_double_uninstall(&world);
  }
};

TEST(ModelQuad, ReadsScaledPositionsUvsAndColoursOfThePart) {
  QuadRig rig;
  ModelQuad q;
  // With this filler, a float that the extraction fails to write shows up in the memcmp below.
  memset(&q, 0xCD, sizeof q);
  ASSERT_EQ(model_quad_extract(rig.object, 1, &q), 0);
  // Positions are value / 32768 times the axis scale: 16384 gives 0.5 * 200 = 100. Texture
  // coordinates are value / 4096. Colours are read from the top byte down and divided by 128, so
  // 0x80FF4000 gives 1, 255/128, 0.5 and 0.
  const ModelQuad want = {
      {{100.0f, -2.5f, 32767.0f / 32768.0f * -2.0f}, {-200.0f, 0.0f, 1.0f / 32768.0f * -2.0f},
       {200.0f / 32768.0f, 20.0f / 32768.0f, -6.0f / 32768.0f}, {0.0f, 0.0f, 1.0f}},
      {{1.0f, -0.5f}, {2.0f, 0.0f}, {-1.0f, 1.0f / 4096.0f}, {0.0f, 4095.0f / 4096.0f}},
      {{1.0f, 255.0f / 128.0f, 0.5f, 0.0f},
       {0.0f, 0.0f, 0.0f, 1.0f},
       {255.0f / 128, 255.0f / 128, 255.0f / 128, 255.0f / 128},
       {1.0f / 128, 2.0f / 128, 3.0f / 128, 4.0f / 128}}};
  EXPECT_EQ(memcmp(&q, &want, sizeof q), 0);
  EXPECT_EQ(rig.mesh.retained, 0);
}

TEST(ModelQuad, AnObjectColourSetReplacesTheModelColoursFromItsBase) {
  QuadRig rig;
  // Corner k takes entry 2 + k, and those four entries have 0x80 in one byte each, which makes 1.0
  // in channel k alone. The two leading zeros give a wrong answer if the base of 2 is ignored.
  std::vector<uint32_t> set = {0, 0, 0x80000000u, 0x00800000u, 0x00008000u, 0x00000080u};
  rig.mesh.colour_sets[rig.object] = {2, VertexData{0, nullptr, nullptr, (uint32_t)set.size(), set.data()}};
  ModelQuad q;
  ASSERT_EQ(model_quad_extract(rig.object, 1, &q), 0);
  for (int k = 0; k < 4; ++k)
    for (int a = 0; a < 4; ++a) EXPECT_EQ(q.colours[k][a], a == k ? 1.0f : 0.0f) << k << "," << a;
  EXPECT_EQ(q.positions[0][0], 100.0f);  // positions still from the model
  EXPECT_EQ(rig.mesh.retained, 0);
}

TEST(ModelQuad, BadInputsAnswerTheirCodesAndLeaveTheOutputAlone) {
  struct Case {
    const char* name;
    std::function<void(QuadRig&)> setup;
    int32_t part;
    int want;
  };
  // Each case breaks one thing in a fresh rig. The part is held against the node, matrix and
  // geometry counts separately, so lowering a single one of them to 1 is enough to refuse part 1.
  const Case cases[] = {
      {"no model", [](QuadRig& r) { r.object->model_link = nullptr; }, 0, ZARN_EINVAL},
      {"part past the nodes", [](QuadRig& r) { r.model->model.node_count = 1; }, 1, ZARN_ERANGE},
      {"part past the matrices", [](QuadRig& r) { r.model->model.matrix_count = 1; }, 1, ZARN_ERANGE},
      {"negative part", [](QuadRig&) {}, -1, ZARN_ERANGE},
      {"part past the geometry", [](QuadRig& r) { r.model->geometry.part_count = 1; }, 1, ZARN_ERANGE},
      {"model without data", [](QuadRig& r) { r.mesh.models.clear(); }, 0, ZARN_ENODATA},
      {"no primitives", [](QuadRig& r) { r.model->parts[1].primitive_count = 0; }, 1, ZARN_ENODATA},
      {"three indices", [](QuadRig& r) { r.model->primitives[0].index_count = 3; }, 1, ZARN_ENODATA},
      {"three vertices", [](QuadRig& r) { r.model->primitives[0].vertex_count = 3; }, 1, ZARN_ENODATA},
      {"no index array", [](QuadRig& r) { r.model->primitives[0].indices = nullptr; }, 1, ZARN_ENODATA},
      {"stream refused", [](QuadRig& r) { r.mesh.refuse_retain = true; }, 1, ZARN_ENODATA},
      {"vertex past the stream", [](QuadRig& r) { r.model->data.vertex_count = 7; }, 1, ZARN_ERANGE},
      {"colour past the stream", [](QuadRig& r) { r.model->data.colour_count = 7; }, 1, ZARN_ERANGE},
      {"colour past the object set",
       [](QuadRig& r) { r.mesh.colour_sets[r.object] = {1, VertexData{0, nullptr, nullptr, 4, r.model->colours.data()}}; },
       0, ZARN_ERANGE},
  };
  for (const Case& c : cases) {
    QuadRig rig;
    c.setup(rig);
    ModelQuad q;
    memset(&q, 0xCD, sizeof q);
    EXPECT_EQ(model_quad_extract(rig.object, c.part, &q), c.want) << c.name;
    EXPECT_EQ(reinterpret_cast<uint8_t*>(&q)[0], 0xCD) << c.name;
    EXPECT_EQ(rig.mesh.retained, 0) << c.name;
    // Puts back the link that the first case cleared, so the rig is torn down with its object
    // linked as it was built.
    if (!rig.object->model_link) rig.object->model_link = &rig.model->model;
  }
  QuadRig rig;
  EXPECT_EQ(model_quad_extract(nullptr, 0, nullptr), ZARN_EINVAL);
  // The object is valid here, so the refusal can come from the null output alone.
  EXPECT_EQ(model_quad_extract(rig.object, 0, nullptr), ZARN_EINVAL);
}

}  // namespace
