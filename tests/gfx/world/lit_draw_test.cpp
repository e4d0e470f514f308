/*
 * Checks how lit object records travel from the per-frame record pool, through the draw list, into
 * the batcher's queue as draw packets. Each test builds a rig holding one small mesh, takes
 * records from it, inserts them into the list and runs an entry's handler by hand, then reads the
 * queued packets back. Taking, inserting and drawing report failure through the context's sticky
 * error, so the tests look at that as well as at return values. Pin counts, reader counts and
 * stream references show what an entry keeps alive until the draw or the list lets go.
 */
#include "gfx/world/lit_draw.h"

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "gfx/draw/draw_context.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/draw/graphics_batcher.h"
#include "gfx/world/lit_object.h"
#include "tests/support/draw_rig.h"
#include "tests/support/mesh_writer.h"
#include "vulkan/draw/draw_admit.h"

namespace {

// Owns everything a lit draw reads: streams, bucket table, part list, material and list. Records
// and entries point into it, so the rig must outlive them. Each test, and each table case, builds
// its own, so no latched error or half-filled bank carries over.
struct LitRig {
  DrawRig rig;
  DrawCommandList list = {};
  DrawListEntry* first = nullptr;
  LitDrawState state{};
  void* buckets = nullptr;
  MeshVertexStream full{}, colours{};
  MeshKeyNode* node = nullptr;
  MeshPartList parts{};
  MeshMaterial material{};
  MeshMaterial* materials[1] = {&material};

  LitRig() {
    rig.start_frame(&list, &first);
    EXPECT_TRUE(lit_draw_state_create(&state));
    lit_draw_state_frame(&state, rig.d);
    std::vector<int16_t> pos, uv;
    std::vector<uint32_t> nor;
    // Eight vertices along a diagonal: vertex 6 sits at x 600, z -600. No two share a position, so
    // a wrong index shows up in the output. In each normal word the low ten bits are full, which
    // the draw reads back as x = 1.
    for (int i = 0; i < 8; ++i) {
      pos.insert(pos.end(), {(int16_t)(100 * i), 0, (int16_t)(-100 * i)});
      uv.insert(uv.end(), {(int16_t)(10 * i), 0});
      nor.push_back(0x3FFu);
    }
    const std::vector<uint8_t> blob = mesh_full_stream_blob(pos, nor, uv);
    EXPECT_EQ(mesh_stream_decode_full(&full, blob.data(), blob.size()), 0);
    // Sixteen words, more than the eight vertices, because records that read this stream start at
    // colour base 4: index 6 then reads word 10.
    const std::vector<uint8_t> only = mesh_normal_stream_blob(std::vector<uint32_t>(16, 0x80402010u));
    EXPECT_EQ(mesh_stream_decode_normals(&colours, only.data(), only.size()), 0);
    EXPECT_TRUE(mesh_buckets_open(&buckets, nullptr));
    int stored = 0;
    EXPECT_TRUE(mesh_bucket_store((MeshBucketTable*)buckets, 0x0201, &full, 0, &stored));
    EXPECT_TRUE(mesh_bucket_store((MeshBucketTable*)buckets, 0x0201, &colours, 1, &stored));
    node = mesh_bucket_node((MeshBucketTable*)buckets, 0x0201);
    uint32_t at = 0;
    // Part 0 is one triangle; part 1 is two triangles over vertices 2 to 6. Part 1 skips vertices
    // 0 and 1, which lets the tests tell a vertex range from a count of distinct vertices.
    const std::vector<uint8_t> lb = mesh_part_list_blob({{0, {0, 1, 2}}, {0, {2, 3, 4, 4, 5, 6}}}, 0, &at);
    EXPECT_EQ(mesh_part_list_decode(&parts, lb.data(), lb.size(), at, 1), 0);
  }
  ~LitRig() {
    // Teardown runs from user to owner: the queue and the list go first, since list entries pin
    // the bucket slots. Storing null then empties both slots before the table closes, and the
    // streams are cleared only once no bucket refers to them.
    graphics_batcher_clear_queue(rig.batcher);
    rig.renderer()->draw_list = nullptr;
    EXPECT_EQ(draw_list_destroy(&list), 1);
    int stored = 0;
    mesh_bucket_store((MeshBucketTable*)buckets, 0x0201, nullptr, 0, &stored);
    mesh_bucket_store((MeshBucketTable*)buckets, 0x0201, nullptr, 1, &stored);
    EXPECT_TRUE(mesh_buckets_close(&buckets));
    mesh_stream_clear(&full);
    mesh_stream_clear(&colours);
    mesh_part_list_free(&parts);
    lit_draw_state_free(&state);
    frame_vertex_buffers_destroy(d());
    d()->main_colour_view = nullptr;
  }
  DrawContext* d() { return rig.d; }
  // A lit opaque record of mesh part `part`.
  LitObjectRecord* record(uint32_t part, int32_t lighting_class = LIT_CLASS_LIT) {
    // Returns null when the current bank is full or the take fails. Fields not set here, such as
    // alpha and vertex base, keep what the take gave them.
    LitObjectRecord* r = lit_object_take(d(), &state);
    if (!r) return nullptr;
    r->position_source = MeshSource{node, 0};
    // Classes 0 and 1 read normals from the full stream in slot 0 and have no colour base (-1).
    // Higher classes read slot 1 instead, from word 4 on.
    r->normal_source = MeshSource{node, lighting_class < 2 ? 0u : 1u};
    r->colour_base = lighting_class < 2 ? -1 : 4;
    r->parts = &parts;
    r->part_index = part;
    r->materials = materials;
    r->material_count = 1;
    r->textures[0] = r->textures[1] = -1;
    r->lighting_class = lighting_class;
    r->program_class = lighting_class < 2 ? 0 : 3;
    r->scroll[0] = 0.25f;
    r->scroll[1] = 0.5f;
    for (int i = 0; i < 16; ++i) r->world[i] = (float)i;
    // Each float carries its own index plus 100, so a value found in the constant block tells
    // which light word landed there.
    for (uint32_t i = 0; i < LIGHT_BLOCK_FLOATS; ++i) r->light_block[i] = (float)(100 + i);
    return r;
  }
  std::vector<const DrawListEntry*> entries() {
    std::vector<const DrawListEntry*> out;
    // The low bit of the frame index picks the bank, so this sees only the current frame's
    // entries. The pointers lead into the bank itself; fetch them again after an insert or a
    // reset.
    const DrawListBank& b = list.banks[d()->frame_index & 1];
    for (uint64_t i = 0; i < b.count; i++) out.push_back(&b.entries[i]);
    return out;
  }
  uint32_t queued() const { return rig.batcher->queue.count; }
  const DrawPacket* packet(uint32_t i) const { return (const DrawPacket*)rig.batcher->queue.packets[i]; }
  void run(const DrawListEntry* e) { (*e->command->handler)(e->command, rig.d); }
};

TEST(LitDraw, EqualStatesChainIntoOneEntryAndDrawOnePacketEach) {
  LitRig t;
  LitObjectRecord* a = t.record(0);
  LitObjectRecord* b = t.record(1);
  ASSERT_TRUE(lit_object_insert(t.d(), &t.list, a));
  ASSERT_TRUE(lit_object_insert(t.d(), &t.list, b));
  ASSERT_EQ(t.entries().size(), 1u);
  EXPECT_EQ(a->next, b);
  EXPECT_EQ(t.entries()[0]->lit->object, a);
  EXPECT_EQ(t.entries()[0]->lit->current, b);
  // Position and normal both come from slot 0, so each record adds two pins: two records times two
  // reads gives 4.
  EXPECT_EQ(t.node->bucket->pins[0], 4u) << "the entry pins both slots each record reads (the same one twice)";
  t.d()->state->blend ^= 0x100;  // another state starts another entry
  LitObjectRecord* c = t.record(0);
  ASSERT_TRUE(lit_object_insert(t.d(), &t.list, c));
  EXPECT_EQ(t.entries().size(), 2u);
  EXPECT_EQ(b->next, nullptr);
  // So does another view snapshot under the same state.
  ASSERT_EQ(t.d()->view_dirty, 0u);
  t.d()->last_snapshot += 1;
  ASSERT_TRUE(lit_object_insert(t.d(), &t.list, t.record(0)));
  EXPECT_EQ(t.entries().size(), 3u);
  EXPECT_EQ(c->next, nullptr);
  t.d()->last_snapshot -= 1;

  // Only the first entry runs, so the records in the second and third entries queue nothing and
  // the count stays at two.
  t.run(t.entries()[0]);
  ASSERT_EQ(t.d()->sticky_error, 0);
  ASSERT_EQ(t.queued(), 2u);
  for (uint32_t i = 0; i < 2; ++i) {
    const DrawPacket* p = t.packet(i);
    EXPECT_EQ(p->kind, 14u);
    EXPECT_EQ(p->program, 15u);
    EXPECT_EQ(p->kind14_constant, 0u);
    uint32_t stages = 0;
    EXPECT_EQ(draw_packet_validate(p, &stages), 1);
  }
  // The vertex count is the highest index plus one, not the number of distinct vertices: part 0
  // gives 2 + 1 = 3, part 1 gives 6 + 1 = 7.
  EXPECT_EQ(t.packet(0)->index_count, 3u);
  EXPECT_EQ(t.packet(0)->vertex_count, 3u);
  EXPECT_EQ(t.packet(1)->index_count, 6u);
  EXPECT_EQ(t.packet(1)->vertex_count, 7u);
  // The constant block: world rows, the record's light block, the scroll.
  const float* block = (const float*)t.packet(1)->blocks[DRAW_BLOCK_KIND14];
  // The light block starts at word 28, so its last tested word, 67, holds light float 39, which is
  // 100 + 39 = 139. Words 69 and 70 carry the scroll pair.
  EXPECT_EQ(block[5], 5.0f);
  EXPECT_EQ(block[28], 100.0f);
  EXPECT_EQ(block[67], 139.0f);
  EXPECT_EQ(block[69], 0.25f);
  EXPECT_EQ(block[70], 0.5f);
  const float* v = (const float*)t.packet(1)->vertices;
  // Vertices keep their stream index, so vertex 6 of the packet is vertex 6 of the stream, whose x
  // is float 6 * 3 = 18.
  EXPECT_EQ(v[6 * LIT_VERTEX_FLOATS], t.full.positions[18]);
  EXPECT_EQ(v[6 * LIT_VERTEX_FLOATS + 3], 1.0f) << "lit normal";
  EXPECT_EQ(t.full.refs, 1u) << "after the draw only the bucket holds the stream";
}

}  // namespace

namespace {

// A chained record's own textures are held by the entry too, until its references go.
TEST(LitDraw, AChainedRecordsTexturesAreHeldByTheEntry) {
  // Declared before the rig so that it is destroyed after it: the rig's teardown destroys the
  // list, whose entries may still count this slot's readers if an assertion ends the test early.
  TextureSlot slot = {};
  LitRig t;
  t.d()->textures.slots[9] = &slot;
  LitObjectRecord* a = t.record(0);
  LitObjectRecord* b = t.record(1);
  b->textures[1] = 9;
  ASSERT_TRUE(lit_object_insert(t.d(), &t.list, a));
  EXPECT_EQ(slot.readers, 0u);
  ASSERT_TRUE(lit_object_insert(t.d(), &t.list, b));
  ASSERT_EQ(t.entries().size(), 1u);
  EXPECT_EQ(slot.readers, 1u);
  ASSERT_EQ(draw_list_reset(&t.list), 1);
  EXPECT_EQ(slot.readers, 0u);
  EXPECT_EQ(t.node->bucket->pins[0], 0u);
  t.d()->textures.slots[9] = nullptr;
}

TEST(LitDraw, TranslucentRecordsDrawADepthPassFirst) {
  LitRig t;
  LitObjectRecord* a = t.record(0);
  LitObjectRecord* b = t.record(1);
  a->alpha = 0.5f;
  b->alpha = 0.5f;
  ASSERT_TRUE(lit_object_insert(t.d(), &t.list, a));
  ASSERT_TRUE(lit_object_insert(t.d(), &t.list, b));
  GraphicsBatcher* g = t.rig.batcher;
  // Three distinct values stand in the pipeline words before the draw, so the checks below can
  // tell that the two passes put them back.
  g->pipeline.source_factor = 4;
  g->pipeline.destination_factor = 5;
  g->pipeline.preset_flag = 9;
  t.run(t.entries()[0]);
  ASSERT_EQ(t.d()->sticky_error, 0);
  ASSERT_EQ(t.queued(), 4u) << "each part twice";
  // Depth pass: colour (0, 0, 0, 1); colour pass: alpha in the last word.
  const float* depth = (const float*)t.packet(0)->blocks[DRAW_BLOCK_KIND14];
  // The passes alternate per record, not per entry: packets 0 and 1 are the depth and colour
  // passes of part 0, packets 2 and 3 those of part 1.
  const float* colour = (const float*)t.packet(1)->blocks[DRAW_BLOCK_KIND14];
  EXPECT_EQ(depth[79], 1.0f);
  EXPECT_EQ(colour[79], 0.5f);
  EXPECT_EQ(t.packet(0)->index_count, t.packet(1)->index_count);
  EXPECT_EQ(t.packet(2)->index_count, 6u);
  EXPECT_EQ(g->pipeline.source_factor, 4u) << "the batcher's words come back";
  EXPECT_EQ(g->pipeline.destination_factor, 5u);
  EXPECT_EQ(g->pipeline.preset_flag, 9u);
  EXPECT_EQ(t.d()->colours[0][3], 1.0f);
}

TEST(LitDraw, LightingClassesPickModeProgramAndStreams) {
  struct Case {
    int32_t cls;
    int32_t program_class;
    uint32_t mode;
    uint32_t program;
    float normal_x, colour_g;
  };
  // The colour stream's words 0x80402010 give green 0x20 / 255; lit normals have x = 1.
  const Case cases[] = {{0, 0, 0, 15, 1.0f, 0.0f},
                        {1, 4, 2, 19, 1.0f, 0.0f},
                        {2, 1, 1, 16, 0.0f, 32.0f / 255.0f},
                        {3, 5, 3, 20, 0.0f, 32.0f / 255.0f},
                        {4, 6, 4, 21, 0.0f, 0.0f}};
  for (const Case& c : cases) {
    LitRig t;
    LitObjectRecord* r = t.record(0, c.cls);
    r->program_class = c.program_class;
    if (c.cls == 4) r->colour_base = 0;
    ASSERT_TRUE(lit_object_insert(t.d(), &t.list, r));
    t.run(t.entries()[0]);
    ASSERT_EQ(t.d()->sticky_error, 0) << c.cls;
    ASSERT_EQ(t.queued(), 1u);
    const DrawPacket* p = t.packet(0);
    EXPECT_EQ(p->kind14_constant, c.mode) << c.cls;
    EXPECT_EQ(p->program, c.program) << c.cls;
    uint32_t stages = 0;
    EXPECT_EQ(draw_packet_validate(p, &stages), 1) << c.cls;
    const float* v = (const float*)p->vertices;
    EXPECT_EQ(v[3], c.normal_x) << c.cls;
    EXPECT_EQ(v[10], c.colour_g) << c.cls;
    // The queued vertices, written in place, are the part's built vertices bit for bit.
    const MeshPartEntry& part = t.parts.entries[0];
    const LitVertexSource src{(uint32_t)r->lighting_class, r->vertex_base, r->colour_base, part.indices,
                              part.index_count, &t.full, r->lighting_class < 2 ? &t.full : &t.colours};
    float* built = nullptr;
    uint32_t count = 0;
    ASSERT_TRUE(lit_object_build_vertices(&built, &count, nullptr, nullptr, &src)) << c.cls;
    EXPECT_EQ(p->vertex_count, count) << c.cls;
    EXPECT_EQ(memcmp(v, built, (size_t)count * LIT_VERTEX_FLOATS * sizeof(float)), 0) << c.cls;
    lit_vertices_release(built, nullptr);
  }
}

TEST(LitDraw, FailuresLatchTheStickyError) {
  struct Case {
    const char* what;
    void (*spoil)(LitObjectRecord* r);
  };
  // Each case spoils one field of a record for part 1. The list has parts 0 and 1, so index 2 is
  // the first one out of range. Slot 1 holds the stream decoded from normals alone, so positions
  // can't come from it. With vertex base 6, even the part's lowest index, 2, reaches vertex 8 of a
  // stream that ends at 7.
  const Case cases[] = {
      {"part beyond the list", [](LitObjectRecord* r) { r->part_index = 2; }},
      {"material beyond the table", [](LitObjectRecord* r) { r->material_count = 0; }},
      {"single material of another index", [](LitObjectRecord* r) {
         r->single_material = 1;
         r->material_index = 1;
       }},
      {"no stream in the slot", [](LitObjectRecord* r) { r->position_source.slot = 1; }},
      {"vertex beyond the stream", [](LitObjectRecord* r) { r->vertex_base = 6; }},
      {"program class 7", [](LitObjectRecord* r) { r->program_class = 7; }},
  };
  for (const Case& c : cases) {
    LitRig t;
    LitObjectRecord* r = t.record(1);
    c.spoil(r);
    // Inserting still succeeds: these faults surface only when the handler runs, and the draw must
    // drop its stream references on that path too.
    ASSERT_TRUE(lit_object_insert(t.d(), &t.list, r)) << c.what;
    t.run(t.entries()[0]);
    EXPECT_NE(t.d()->sticky_error, 0) << c.what;
    EXPECT_EQ(t.full.refs, 1u) << c.what << ": meshes released";
    EXPECT_FALSE(lit_object_insert(t.d(), &t.list, t.record(0))) << "nothing more while latched";
  }
  // An unlit record first leaves no light block for a lit one after it.
  LitRig t;
  LitObjectRecord* unlit = t.record(0, LIT_CLASS_UNLIT);
  ASSERT_TRUE(lit_object_insert(t.d(), &t.list, unlit));
  t.run(t.entries()[0]);
  EXPECT_EQ(t.d()->sticky_error, 0);
  LitObjectRecord* lit = t.record(0);
  // Submitting directly bypasses the entry's handler, so the record meets the state the unlit draw
  // left behind and is refused with 0.
  EXPECT_EQ(lit_object_submit(t.d(), lit, &t.parts.entries[0], &t.full, &t.full, 0), 0) << "no light block";
}

TEST(LitDraw, ABankHolds1800RecordsAFrame) {
  LitRig t;
  for (uint32_t i = 0; i < LIT_POOL_BANK_RECORDS; ++i) ASSERT_NE(lit_object_take(t.d(), &t.state), nullptr) << i;
  EXPECT_EQ(t.d()->sticky_error, 0);
  EXPECT_EQ(lit_object_take(t.d(), &t.state), nullptr);
  EXPECT_NE(t.d()->sticky_error, 0);
  // The error stays latched until cleared by hand; flipping the frame bit then selects the second
  // half of the pool, which begins right after the first bank's records.
  t.d()->sticky_error = 0;
  t.d()->frame_index ^= 1;
  LitObjectRecord* other = lit_object_take(t.d(), &t.state);
  ASSERT_NE(other, nullptr) << "the other bank";
  EXPECT_EQ(other, t.state.pool + LIT_POOL_BANK_RECORDS);
  EXPECT_EQ(other->handler, &lit_object_handlers[0]);
  t.d()->frame_index ^= 1;
  // Starting a frame rewinds the bank that the frame index selects, so the full first bank hands
  // out its first record again.
  lit_draw_state_frame(&t.state, t.d());
  EXPECT_EQ(lit_object_take(t.d(), &t.state), t.state.pool);
}

}  // namespace
