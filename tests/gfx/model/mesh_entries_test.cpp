// The mesh actors' dynamic mesh entries over real dynamic meshes: argument forms, the
// context check, releases through the ring, and the course's slot job driving them.
#include "gfx/model/mesh_entries.h"

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "game/actors/slot_job.h"
#include "gfx/draw/deferred_free_ring.h"
#include "gfx/draw/draw_builders.h"
#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/draw_list.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/draw/graphics_batcher.h"
#include "gfx/model/dyn_mesh.h"
#include "gfx/renderer/immediate_2d.h"
#include "gfx/world/mesh_resource.h"
#include "gfx/world/world_slots.h"
#include "tests/support/draw_rig.h"
#include "tests/support/mesh_writer.h"
#include "tests/support/slot_job_rig.h"

namespace {

// A recording frame whose dynamic meshes live in the renderer's buffer table, with the
// ring the entries release into.
struct MeshFrame {
  // Declared before the list and the rest, so the rig is constructed first and destroyed last; the
  // destructor body below still needs its context, settings and batcher.
  DrawRig rig;
  DrawCommandList list = {};
  DrawListEntry* first = nullptr;
  // Kept as a member because its address goes to the install; it has to live until the destructor
  // puts the earlier table back.
  const DynMeshBufferOps buffers = {dynamic_buffer_alloc, dynamic_buffer_free};
  const DynMeshBufferOps* buffers_before = nullptr;
  MeshFrame() {
    rig.start_frame(&list, &first);
    if (!rig.d->dynamic_buffers) {
      EXPECT_EQ(dynamic_buffer_table_create(rig.d), 1);
    }
    EXPECT_EQ(draw_pool_create(rig.d, DRAW_CMD_DYNAMIC_MESH), 1);
    EXPECT_EQ(dyn_pool_create(rig.d), 1);
    buffers_before = dyn_mesh_buffer_ops_install(&buffers);
  }
  // The order matters. The ring is drained first, while the buffer operations and the buffer table
  // still exist, because releases waiting in it give their buffers back to that table. The earlier
  // operations return next, and the queue and the renderer's list pointer are cleared before the
  // list they could refer to is destroyed. The pools and the buffer table go last.
  ~MeshFrame() {
    EXPECT_EQ(deferred_free_drain(&rig.settings.free_ring), 1);
    dyn_mesh_buffer_ops_install(buffers_before);
    graphics_batcher_clear_queue(rig.batcher);
    rig.renderer()->draw_list = nullptr;
    EXPECT_EQ(draw_list_destroy(&list), 1);
    draw_pool_free(rig.d, DRAW_CMD_DYNAMIC_MESH);
    dyn_pool_destroy(rig.d);
    EXPECT_EQ(dynamic_buffer_table_destroy(rig.d), 1);
    frame_vertex_buffers_destroy(rig.d);
    rig.d->main_colour_view = nullptr;
  }
  // Reads the bank picked by the low bit of the frame index, so it must be called in the same
  // frame as the draws. The pointers come back in bank order, which lets a test tell its first
  // draw from its second.
  std::vector<DrawListEntry*> entries() {
    std::vector<DrawListEntry*> out;
    DrawListBank& b = list.banks[rig.d->frame_index & 1];
    for (uint64_t i = 0; i < b.count; i++) out.push_back(&b.entries[i]);
    return out;
  }
  // Gives the last packet in the batcher's queue, or null when nothing has been queued.
  const DrawPacket* queued() {
    const BatcherQueue& q = rig.batcher->queue;
    return q.count ? (const DrawPacket*)q.packets[q.count - 1] : nullptr;
  }
};

TEST(MeshEntries, ConvertTheActorsFormsAndRefuseAMeshOfAnotherContext) {
  MeshFrame f;
  // With a null base, the operations that the mesh entries do not supply come from the unbuilt
  // table.
  const MeshNeighbourOps ops = mesh_entries_fill(nullptr);
  EXPECT_EQ(ops.course_data_ready, mesh_neighbours_unbuilt()->course_data_ready);  // others kept
  void* mesh = nullptr;
  EXPECT_FALSE(ops.mesh_create(nullptr, f.rig.d, 2, 1, &mesh));  // one row
  EXPECT_EQ(mesh, nullptr);
  ASSERT_TRUE(ops.mesh_create(nullptr, f.rig.d, 2, 2, &mesh));
  // A 2 by 2 mesh has four vertices, so the sizes in bytes must be 4 * 12 = 48 for positions, 4 *
  // 16 = 64 for colours and 4 * 8 = 32 for texture coordinates. The 44 tried first is one float
  // short and is refused.
  const float positions[12] = {1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0, 0};
  const float colours[16] = {1, 1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 0.5f, 1, 1, 1};
  const float uvs[8] = {};
  EXPECT_FALSE(ops.mesh_fill(nullptr, mesh, positions, 44, colours, 64, uvs, 32));
  ASSERT_TRUE(ops.mesh_fill(nullptr, mesh, positions, 48, colours, 64, uvs, 32));
  uint32_t colour;
  // Vertices are 24 bytes apart with the colour after the 12 bytes of position, so this reads the
  // fourth vertex's colour at byte 84. Its floats are 0.5, 1, 1, 1; the first goes to the top
  // byte, where 0.5 * 255 = 127.5 is cut to 0x7F.
  memcpy(&colour, dyn_mesh_buffer((DynMesh*)mesh, 0) + 3 * 24 + 12, 4);
  EXPECT_EQ(colour, 0x7FFFFFFFu);  // alpha first
  ASSERT_TRUE(ops.mesh_update(nullptr, mesh, positions, 48));
  // The address of a local stands for a context other than the one the mesh was created with. The
  // draw must fail before it records anything, hence the empty list.
  int other = 0;
  const float transform[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  EXPECT_FALSE(ops.mesh_draw_plain(nullptr, &other, mesh, nullptr, transform));
  EXPECT_TRUE(f.entries().empty());
  // The texture argument is a pointer to a selector: 7 is read through it into the first texture
  // of the entry, while the null passed to the next draw gives -1.
  const int32_t selector = 7;
  ASSERT_TRUE(ops.mesh_draw_plain(nullptr, f.rig.d, mesh, (void*)&selector, transform));
  const float offsets[2] = {0.25f, 0.5f};
  // A count of 41 is refused without leaving an entry, so the list holds just two: the plain draw
  // and the draw with 4 that follows.
  EXPECT_FALSE(ops.mesh_draw(nullptr, f.rig.d, mesh, nullptr, transform, offsets, positions, 41));
  ASSERT_TRUE(ops.mesh_draw(nullptr, f.rig.d, mesh, nullptr, transform, offsets, positions, 4));
  std::vector<DrawListEntry*> e = f.entries();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0]->state.textures[0], 7);
  EXPECT_EQ(e[1]->state.textures[0], -1);
  EXPECT_EQ(e[0]->state.control >> 26, f.rig.d->state->control >> 26);  // the current layer
  const DynamicMeshCommand* c = (const DynamicMeshCommand*)e[1]->command;
  EXPECT_EQ(c->morph_count, 4u);
  // The second float of the offsets reaches the second word of the transform block, which shows
  // that the pair is copied in order.
  EXPECT_EQ(((const DynTransformBlock*)c->buffers[1].data)->words[1], 0.5f);
  // Without render settings (no ring) a live mesh cannot go; with them it goes at once,
  // its buffers once the settings' ring has gone round.
  RenderSettings* settings = f.rig.renderer()->settings;
  f.rig.renderer()->settings = nullptr;
  EXPECT_FALSE(ops.mesh_release(nullptr, &mesh));
  EXPECT_NE(mesh, nullptr);
  f.rig.renderer()->settings = settings;
  ASSERT_TRUE(ops.mesh_release(nullptr, &mesh));
  EXPECT_EQ(mesh, nullptr);
  EXPECT_EQ(f.rig.d->dynamic_used, 1u);
  // The release has already cleared the caller's pointer, but the buffer slot stays counted
  // through three advances and is given back on the fourth. Freeing it sooner would take it from
  // frames that may still use it.
  for (int k = 0; k < 3; ++k) ASSERT_EQ(deferred_free_advance(&settings->free_ring), 1);
  EXPECT_EQ(f.rig.d->dynamic_used, 1u);
  ASSERT_EQ(deferred_free_advance(&settings->free_ring), 1);
  EXPECT_EQ(f.rig.d->dynamic_used, 0u);
  EXPECT_TRUE(ops.mesh_release(nullptr, &mesh));  // nothing left
}

TEST(MeshEntries, TheSlotJobAnimatesAndDrawsARealDynamicMesh) {
  MeshFrame f;
  // The frame is declared before the job and is therefore destroyed after it, so the ring and the
  // buffer table outlast whatever the job releases.
  SlotJobRig job(false);
  // The same context goes into the world here and into the draw request below. It has to match,
  // since a mesh drawn through another context is refused.
  job.actors.world.constants.draw_context = f.rig.d;
  ASSERT_EQ(slot_job_create(&job.gameplay->slot_job, job.gameplay.get(), &job.record, &job.effects), 0);
  const MeshNeighbourOps ops = mesh_entries_fill(&job.mesh.ops);  // geometry and textures stay scripted
  mesh_neighbours_install(&ops);
  WorldObject* o = job.object();
  ASSERT_EQ(job.add(o, wave_params_lively()), 0);
  // Held by reference so that the later checks see the slot as the updates, the draw and the
  // removal leave it.
  const WaveSlot& s = job.job()->slots[0];
  ASSERT_NE(s.mesh, nullptr);
  ASSERT_EQ(s.vertex_count, 40u);
  DynMesh* m = (DynMesh*)s.mesh;
  EXPECT_EQ(m->columns, 8u);
  EXPECT_EQ(m->rows, 5u);
  // Every buffer of the mesh starts out with the slot's current positions, so whichever one is
  // drawn first is valid. Only the first 12 of each vertex's 24 bytes are compared.
  for (uint32_t b = 0; b < DYN_MESH_BUFFERS; ++b)
    for (uint32_t i = 0; i < 40; ++i)
      EXPECT_EQ(memcmp(dyn_mesh_buffer(m, b) + 24 * i, s.current[i], 12), 0) << b << "," << i;

  for (int step = 0; step < 2; ++step) {
    ASSERT_EQ(slot_job_update(job.job()), 0);
    job.tick();
  }
  // The draw time lies well past the last update. The vertices are then expected to be exactly the
  // slot's current positions, which the loop over the packet checks.
  SlotJobDrawRequest r = {f.rig.d, nullptr, &f.list, job.job()->update_time + 100000000};
  ASSERT_EQ(slot_job_draw(job.job(), &r), 0);
  ASSERT_EQ(f.rig.d->sticky_error, 0);
  std::vector<DrawListEntry*> e = f.entries();
  ASSERT_EQ(e.size(), 1u);
  const DynamicMeshCommand* c = (const DynamicMeshCommand*)e[0]->command;
  EXPECT_EQ(c->morph_count, 40u);
  // Five rows leave four gaps, and each gap takes two indices for each of the 8 columns: 2 * 8 * 4
  // = 64.
  EXPECT_EQ(c->index_count, 2u * 8 * 4);
  EXPECT_EQ(c->copy, (int32_t)m->current);
  EXPECT_EQ(e[0]->state.textures[0], job.mesh.texture);  // the object's texture selector
  // The recorded command is run by hand, so that queued() has a packet whose vertices can be
  // compared.
  draw_command_handlers[DRAW_CMD_DYNAMIC_MESH]((void*)c, f.rig.d);
  ASSERT_EQ(f.rig.d->sticky_error, 0);
  const DrawPacket* p = f.queued();
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->vertex_count, 40u);
  const float* v = (const float*)p->vertices;
  for (uint32_t i = 0; i < 40; ++i) EXPECT_EQ(memcmp(v + 6 * i, s.current[i], 12), 0) << i;  // a late draw

  // Leaving the job releases the mesh through the ring; its buffers wait for the frames.
  int out = 0;
  // The reference to the slot shows the mesh gone at once, yet its buffer slot stays counted until
  // the ring has made one full turn.
  ASSERT_EQ(job.remove(o, &out), 0);
  EXPECT_EQ(out, 1);
  EXPECT_EQ(s.mesh, nullptr);
  EXPECT_EQ(f.rig.d->dynamic_used, 1u);
  for (uint32_t k = 0; k < DEFERRED_FREE_SLOTS; ++k) ASSERT_EQ(deferred_free_advance(&f.rig.settings.free_ring), 1);
  EXPECT_EQ(f.rig.d->dynamic_used, 0u);
  job.teardown();
}

// The table as the product assembles it: the waving mesh of an object whose model is a
// course part set takes its quad from the set's own stream and draws with its material's
// texture.
TEST(MeshEntries, TheSlotJobDrawsACoursePartSetWithItsMaterialTexture) {
  MeshFrame f;
  // Only the first pool gets room, for one entry. The material is put there, and the part set's
  // reference 0x000 finds it through the rows.
  WorldSlotTable materials{};
  int16_t sizes[WORLD_SLOT_POOLS] = {};
  sizes[0] = 1;
  ASSERT_TRUE(world_slot_table_create(&materials, sizes));
  WorldSlotTable* rows[1] = {&materials};
  const std::vector<uint8_t> material_blob = mesh_material_blob(23, 4, 0);
  MeshMaterial material{};
  ASSERT_TRUE(mesh_material_decode(&material, material_blob.data(), material_blob.size()));
  material.slot_held = 1;
  world_slot_entry(&materials, 0, 0)->object = &material;
  void* buckets = nullptr;
  ASSERT_TRUE(mesh_buckets_open(&buckets, nullptr));
  MeshPartSetSpec spec;
  // The part set and the vertex stream meet through this key alone: the stream is stored under it
  // below and removed under it at the end.
  spec.mesh_key = 0x0102;
  // Positions are 16-bit fractions times this scale: 8192 / 32768 * 4 = 1 and 4096 / 32768 * 4 =
  // 0.5, the corners expected in the grid.
  spec.scale = 4.0f;
  spec.material_refs = {0x000};
  MeshPartSpec quad;
  quad.entries = {{0, {0, 1, 2, 3, 0}, 0, 1}};
  spec.parts = {quad};
  const std::vector<uint8_t> blob = mesh_part_set_blob(spec);
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  ModelPartSet set{};
  ASSERT_EQ(model_part_set_decode(&set, blob.data(), blob.size(), rows, 1, (MeshBucketTable*)buckets, identity), 0);
  // Vertex 0 unused; the quad's corners (0, 0), (1, 0), (0, 0.5), (1, 0.5) x 4 from vertex 1.
  const std::vector<int16_t> positions = {9, 9, 9, 0, 0, 0, 8192, 0, 0, 0, 4096, 0, 8192, 4096, 0};
  const std::vector<uint32_t> colours(5, 0x80808080u);
  const std::vector<int16_t> uvs = {0, 0, 0, 0, 4096, 0, 0, 4096, 4096, 4096};
  const std::vector<uint8_t> full = mesh_full_stream_blob(positions, colours, uvs);
  MeshVertexStream stream{};
  ASSERT_EQ(mesh_stream_decode_full(&stream, full.data(), full.size()), 0);
  int stored = 0;
  ASSERT_TRUE(mesh_bucket_store((MeshBucketTable*)buckets, spec.mesh_key, &stream, 0, &stored));

  SlotJobRig job(false);
  job.actors.world.constants.draw_context = f.rig.d;
  ASSERT_EQ(slot_job_create(&job.gameplay->slot_job, job.gameplay.get(), &job.record, &job.effects), 0);
  // The fills stack up: the scripted operations are the base, then the mesh entries, the streams
  // and the models are written over it. Installing comes last, when the table is complete.
  MeshNeighbourOps ops = mesh_entries_fill(&job.mesh.ops);
  mesh_neighbours_fill_streams(&ops);
  mesh_neighbours_fill_models(&ops);
  mesh_neighbours_install(&ops);
  WorldObject* o = job.object();
  WorldModel* model = const_cast<WorldModel*>(o->model_link);
  // The model refers to its part set by an address stored as an integer. It must be in place
  // before the object is added, because adding builds the grid from the set.
  model->mesh_words[0] = (uint64_t)(uintptr_t)&set;
  ASSERT_EQ(job.add(o, wave_params_lively()), 0);
  const WaveSlot& s = job.job()->slots[0];
  ASSERT_NE(s.mesh, nullptr);
  ASSERT_NE(s.grid, nullptr);
  const float corners[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 0.5f, 0}, {1, 0.5f, 0}};
  // The grid is 8 columns wide, so its corners are vertex 0, vertex 7, the first of the last row
  // and the very last. With five rows that is 0, 7, 32 and 39.
  const uint32_t at[4] = {0, 7, 8 * (s.rows - 1), 8 * s.rows - 1};
  for (int k = 0; k < 4; ++k)
    for (int a = 0; a < 3; ++a) EXPECT_EQ(s.grid[3 * at[k] + a], corners[k][a]) << k << "," << a;
  ASSERT_EQ(slot_job_update(job.job()), 0);
  job.tick();
  SlotJobDrawRequest r = {f.rig.d, nullptr, &f.list, job.job()->update_time + 100000000};
  ASSERT_EQ(slot_job_draw(job.job(), &r), 0);
  ASSERT_EQ(f.rig.d->sticky_error, 0);
  std::vector<DrawListEntry*> e = f.entries();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0]->state.textures[0], 23) << "the part set's material";

  int out = 0;
  ASSERT_EQ(job.remove(o, &out), 0);
  for (uint32_t k = 0; k < DEFERRED_FREE_SLOTS; ++k) ASSERT_EQ(deferred_free_advance(&f.rig.settings.free_ring), 1);
  // The set is a local that is freed next, so the model must stop pointing at it before the job is
  // torn down.
  model->mesh_words[0] = 0;
  job.teardown();
  model_part_set_free(&set);
  // Storing null under the same key takes the stream out of the bucket table. That comes before
  // the table is closed and before the stream's own data is cleared.
  ASSERT_TRUE(mesh_bucket_store((MeshBucketTable*)buckets, spec.mesh_key, nullptr, 0, &stored));
  EXPECT_TRUE(mesh_buckets_close(&buckets));
  mesh_stream_clear(&stream);
  // The material is a local as well; its slot is emptied so that destroying the table finds no
  // pointer to it.
  world_slot_entry(&materials, 0, 0)->object = nullptr;
  material.refs = 0;
  mesh_material_release(&material);
  world_slot_table_destroy(&materials);
}

}  // namespace
