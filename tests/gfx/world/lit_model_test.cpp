/*
 * Exercises the drawing of lit models, from a world object down to the records in the draw list
 * and the packets in the batcher's queue. ModelRig builds a model from encoded blobs, installs its
 * own draw entry and neighbour table, and puts the previous ones back when destroyed. A test
 * changes the part spec or the entry's options, draws, then reads the entries of the current
 * frame's bank. Where packets matter, run_all must follow the draw, since running the handlers is
 * what fills the queue. Refused draws are told apart by the return value and the context's sticky
 * error.
 */
#include "gfx/world/lit_model.h"

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "game/actors/actor_neighbours.h"
#include "game/actors/world_object.h"
#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_state.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/draw/graphics_batcher.h"
#include "tests/support/draw_rig.h"
#include "tests/support/mesh_writer.h"

namespace {

// The translation stands at elements 12 to 14, so tests move a part by writing there; the records
// hold the transpose, where the same values are at 3, 7 and 11.
const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// A root part with one mesh part and a child (its matrix moved 3 along x) with one of
// vertex base 1, drawn at scale 2.
MeshPartSetSpec two_parts() {
  MeshPartSetSpec s;
  s.mesh_key = 0x0101;
  s.scale = 2.0f;
  s.material_refs = {0x0100};
  MeshPartSpec root;
  root.entries = {{0, {0, 1, 2}}};
  MeshPartSpec child;
  child.parent = 0;
  child.matrix[12] = 3.0f;
  // Indices 2 to 4 plus the base of 1 reach stream vertices 3 to 5, within the rig's eight.
  child.entries = {{0, {2, 3, 4}, 0, 1}};
  s.parts = {root, child};
  return s;
}

// A world object over a decoded part set whose lit draws go through the installed entry.
struct ModelRig {
  DrawRig rig;
  DrawCommandList list = {};
  DrawListEntry* first = nullptr;
  void* buckets = nullptr;
  MeshVertexStream full{}, colours{};
  MeshMaterial material{};
  ModelPartSet set{};
  LitDrawEntry entry{};
  LitDrawEntry* entry_before = nullptr;
  ActorNeighbourOps ops{};
  const ActorNeighbourOps* ops_before = nullptr;
  WorldModel model{};
  WorldObject object{};
  ObjectLightCache cache{};
  LightSetSlot slots[LIGHT_SET_SLOTS] = {};
  int view = 0;

  explicit ModelRig(const MeshPartSetSpec& spec = two_parts(), int32_t material_flags = 0) {
    rig.start_frame(&list, &first);
    std::vector<int16_t> pos, uv;
    std::vector<uint32_t> nor;
    for (int i = 0; i < 8; ++i) {
      pos.insert(pos.end(), {(int16_t)(100 * i), 0, (int16_t)(-100 * i)});
      uv.insert(uv.end(), {(int16_t)(10 * i), 0});
      nor.push_back(0x3FFu);
    }
    // The blobs are locals of the constructor, so the decoded streams have to hold their own data
    // for the draws that follow.
    const std::vector<uint8_t> blob = mesh_full_stream_blob(pos, nor, uv);
    EXPECT_EQ(mesh_stream_decode_full(&full, blob.data(), blob.size()), 0);
    const std::vector<uint8_t> only = mesh_normal_stream_blob(std::vector<uint32_t>(16, 0x80402010u));
    EXPECT_EQ(mesh_stream_decode_normals(&colours, only.data(), only.size()), 0);
    EXPECT_TRUE(mesh_buckets_open(&buckets, nullptr));
    int stored = 0;
    // Both streams share the mesh key and differ by slot: the full one in 0, the colours in 1.
    // Tests meet the choice again as normal_source.slot, 0 for a lit part and 1 for an unlit one.
    EXPECT_TRUE(mesh_bucket_store((MeshBucketTable*)buckets, spec.mesh_key, &full, 0, &stored));
    EXPECT_TRUE(mesh_bucket_store((MeshBucketTable*)buckets, spec.mesh_key, &colours, 1, &stored));
    const std::vector<uint8_t> mb = mesh_material_blob(-1, -1, material_flags);
    EXPECT_TRUE(mesh_material_decode(&material, mb.data(), mb.size()));
    material.slot_held = 1;
    const std::vector<uint8_t> sb = mesh_part_set_blob(spec);
    EXPECT_EQ(model_part_set_decode(&set, sb.data(), sb.size(), nullptr, 0, (MeshBucketTable*)buckets, kIdentity), 0);
    // No slot tables here: the set's one material is put in by hand, with its reference.
    if (set.material_count) {
      EXPECT_TRUE(mesh_material_retain(&material));
      set.materials[0] = &material;
    }
    lit_draw_options_default(&entry.options);
    object_light_cache_init(&cache, nullptr);
    entry.options.light = LitLightLookup{&cache, slots, nullptr, nullptr, 1};
    // Installing returns the previous entry. It and the previous neighbour table go back in the
    // destructor, or the globals would keep pointing at members of a dead rig.
    entry_before = lit_model_entry_install(&entry);
    // Copied from the unbuilt table so that the members the lit model does not fill in still hold
    // a value.
    ops = *actor_neighbours_unbuilt();
    lit_model_fill_actor_neighbours(&ops);
    ops_before = actor_neighbours_install(&ops);
    // The model names its set twice, by the set's address and by its part array. The array must be
    // the set's own, or the draw is refused unless a binding check accepts it.
    model.mesh_words[0] = (uint64_t)(uintptr_t)&set;
    model.mesh_words[1] = (uint64_t)(uintptr_t)set.parts;
    object.registered = 1;
    object.model_link = &model;
    object.lit.model = &model;
    // The key of the object's light: seed_light claims the cache entry with the same 7.
    object.lit.group = 7;
    object.lit.part_scale = 1.0f;
    memcpy(object.lit.transform, kIdentity, sizeof kIdentity);
    // This 10 is what tests find in world[3], and the distance that picks the sway matrix.
    object.lit.transform[12] = 10.0f;
    // With identity view and projection the object's z of 0 reaches the sort depth unchanged,
    // which gives the 5000 the tests expect.
    memcpy(d()->m.world_view, kIdentity, sizeof kIdentity);
    memcpy(d()->m.projection, kIdentity, sizeof kIdentity);
  }
  // The order matters. Queue and list go before the part set, because list records point into the
  // set's lists; the streams are cleared after the buckets have let go of them.
  ~ModelRig() {
    graphics_batcher_clear_queue(rig.batcher);
    rig.renderer()->draw_list = nullptr;
    EXPECT_EQ(draw_list_destroy(&list), 1);
    actor_neighbours_install(ops_before);
    lit_model_entry_install(entry_before);
    lit_draw_state_free(&entry.state);
    model_part_set_free(&set);
    // Freeing the set must give back the reference taken by hand in the constructor.
    EXPECT_EQ(material.refs, 0u);
    mesh_material_release(&material);
    int stored = 0;
    // A null stream empties a slot. The key is fixed here, so specs given to the rig have to keep
    // 0x0101.
    mesh_bucket_store((MeshBucketTable*)buckets, 0x0101, nullptr, 0, &stored);
    mesh_bucket_store((MeshBucketTable*)buckets, 0x0101, nullptr, 1, &stored);
    EXPECT_TRUE(mesh_buckets_close(&buckets));
    mesh_stream_clear(&full);
    mesh_stream_clear(&colours);
    frame_vertex_buffers_destroy(d());
    d()->main_colour_view = nullptr;
  }
  DrawContext* d() { return rig.d; }
  // Takes the whole path from the object; the result is 1 for a drawn model and 0 for a refused
  // one.
  int draw() { return world_object_draw(&object, d(), &view, nullptr, nullptr, nullptr, nullptr, 0); }
  // The request of a world object's draw, for changes the object itself does not make.
  bool draw_with(float alpha, uint32_t flags = 0) {
    WorldLitRecord copy;
    LitDrawRequest request;
    // The object fills the request first; alpha and flags are set afterwards so that its values do
    // not replace them.
    world_object_lit_request(&object, &copy, &request);
    request.alpha = alpha;
    request.flags = flags;
    // Goes through the installed table instead of world_object_draw, so the result is that of the
    // lit draw itself.
    return actor_neighbours()->model_draw_lit(actor_neighbours()->context, d(), &request);
  }
  // The light the object with key 7 is drawn with: entry i holds (i + 1) everywhere.
  void seed_light() {
    int is_new = 0;
    ObjectLightEntry* e = object_light_cache_claim(&cache, 7, 0, &is_new);
    ASSERT_NE(e, nullptr);
    // Float 4 i + j of the block becomes i + 1, so float 39 (i = 9, j = 3) is 10.
    for (int i = 0; i < 10; ++i)
      for (int j = 0; j < 4; ++j) e->current.c[i][j] = (float)(i + 1);
  }
  std::vector<const DrawListEntry*> entries() {
    std::vector<const DrawListEntry*> out;
    // The bank is picked by the parity of the frame index, so a test has to read its entries
    // before the frame moves on.
    const DrawListBank& b = list.banks[d()->frame_index & 1];
    for (uint64_t i = 0; i < b.count; i++) out.push_back(&b.entries[i]);
    return out;
  }
  // The cast is unchecked and fits lists that hold lit object records; at() throws on a missing
  // entry instead of reading past the end.
  const LitObjectRecord* head(size_t i) { return (const LitObjectRecord*)entries().at(i)->command; }
  void run_all() {
    // The command carries a pointer to its own handler and is passed to it, so no record type is
    // needed here.
    for (const DrawListEntry* e : entries()) (*e->command->handler)(e->command, d());
  }
  uint32_t queued() const { return rig.batcher->queue.count; }
};

TEST(LitModel, AWorldObjectDrawsItsMeshPartsAsChainedRecordsOfComposedParts) {
  ModelRig t;
  const RenderStateRecord before = *t.d()->state;
  ASSERT_EQ(t.draw(), 1);
  ASSERT_EQ(t.d()->sticky_error, 0);
  ASSERT_EQ(t.entries().size(), 1u) << "two parts of equal state share one entry";
  const LitObjectRecord* a = t.head(0);
  ASSERT_NE(a->next, nullptr);
  const LitObjectRecord* b = a->next;
  EXPECT_EQ(b->next, nullptr);
  EXPECT_EQ(a->lighting_class, (int32_t)LIT_CLASS_UNLIT);
  EXPECT_EQ(a->program_class, 0);
  EXPECT_EQ(a->vertex_base, 0u);
  EXPECT_EQ(b->vertex_base, 1u);
  EXPECT_EQ(b->colour_base, 1) << "unlit colours follow the mesh part's vertices";
  EXPECT_EQ(a->normal_source.slot, 1u);
  EXPECT_EQ(a->parts, &t.set.lists[0]);
  EXPECT_EQ(b->parts, &t.set.lists[1]);
  // Transposed: translation in column 3. The child's 3 is scaled by the model's 2 and
  // placed on the object's 10; the rows carry the scale.
  EXPECT_EQ(a->world[3], 10.0f);
  EXPECT_EQ(b->world[3], 16.0f);
  EXPECT_EQ(b->world[0], 2.0f);
  EXPECT_EQ(b->world[10], 2.0f);
  // One triangle of three indices for each of the two parts.
  EXPECT_EQ(t.entry.state.primitives, 2u);
  EXPECT_EQ(memcmp(t.d()->state, &before, sizeof before), 0) << "the current state is left as found";
  // Opaque: sort class 0, the depth |z + 5000| in bits 5..23.
  const RenderStateRecord* s = draw_entry_state(t.entries()[0]);
  EXPECT_EQ((s->control >> 24) & 3u, 0u);
  EXPECT_EQ((s->control >> 5) & 0x7FFFFu, 5000u);
  EXPECT_EQ(s->blend & 0x1807Cu, 4u);

  t.run_all();
  ASSERT_EQ(t.d()->sticky_error, 0);
  // One entry, yet one packet for each of the two chained records.
  ASSERT_EQ(t.queued(), 2u);
  EXPECT_EQ(t.full.refs, 1u);
}

TEST(LitModel, NothingIsDrawnAtAlphaZeroOrWhenSkipped) {
  ModelRig t;
  // Drawing nothing counts as success: the call returns true, leaves no entry and uses none of the
  // frame's states.
  EXPECT_TRUE(t.draw_with(0.0f));
  t.entry.options.skip = 1;
  EXPECT_TRUE(t.draw_with(1.0f));
  EXPECT_EQ(t.entries().size(), 0u);
  EXPECT_EQ(t.d()->sticky_error, 0);
  EXPECT_EQ(t.entry.state.used[t.d()->frame_index & 1], 0u);
  // A model without its part set is refused, but is no failure of the frame.
  t.entry.options.skip = 0;
  t.model.mesh_words[0] = 0;
  EXPECT_FALSE(t.draw_with(1.0f));
  EXPECT_EQ(t.d()->sticky_error, 0);
}

TEST(LitModel, AnInstanceOverridesAtMostEightMaterials) {
  for (uint32_t count : {8u, 9u}) {
    SCOPED_TRACE(count);
    ModelRig t;
    uint8_t words[9][8] = {};
    for (uint32_t i = 0; i < 9; ++i) {
      // The first four bytes of an override carry two 16-bit numbers; the first of override 0, 40,
      // comes back as textures[0] in both the record and its state.
      const int16_t tex[2] = {(int16_t)(40 + i), (int16_t)(50 + i)};
      memcpy(words[i], tex, 4);
    }
    t.entry.override_materials = words;
    t.entry.override_count = count;
    const bool drawn = t.draw() == 1;
    // Nine overrides fail the whole draw; they are not cut down to the first eight.
    EXPECT_EQ(drawn, count == 8);
    if (count == 8) {
      ASSERT_EQ(t.entries().size(), 1u);
      EXPECT_EQ(t.head(0)->textures[0], 40);
      // The record points at its own copy of the words, so it does not depend on the caller's
      // array after the draw.
      EXPECT_EQ(t.head(0)->overrides[7], t.head(0)->override_words[7]);
      EXPECT_EQ(memcmp(t.head(0)->override_words[7], words[7], 8), 0);
      EXPECT_EQ(draw_entry_state(t.entries()[0])->textures[0], 40);
    } else {
      EXPECT_EQ(t.entries().size(), 0u);
      EXPECT_NE(t.d()->sticky_error, 0);
    }
  }
}

TEST(LitModel, TheMarkedPartDrawsWhileItsCounterLasts) {
  struct Case {
    uint32_t counter;
    bool first, second;
    uint32_t after;
  };
  // A counter of 2 pays for one draw and ends at 0, after which the draw fails with a sticky
  // error. A counter of 1 is not used up, and 0 refuses from the start.
  for (const Case& c : {Case{2, true, false, 0}, Case{1, true, true, 1}, Case{0, false, false, 0}}) {
    SCOPED_TRACE(c.counter);
    ModelRig t;
    t.entry.options.marked_part = 1;
    t.entry.options.marked_counter = c.counter;
    EXPECT_EQ(t.draw() == 1, c.first);
    EXPECT_EQ(t.draw() == 1, c.second);
    EXPECT_EQ(t.entry.options.marked_counter, c.after);
    EXPECT_EQ(t.d()->sticky_error != 0, !c.second);
  }
  // An external counter is the one spent.
  ModelRig t;
  uint32_t outside = 3;
  t.entry.options.marked_part = 0;
  t.entry.options.marked_external = &outside;
  EXPECT_EQ(t.draw(), 1);
  // One draw takes 3 straight to 0 instead of counting down by one. The entry's own counter reads
  // 0, a value that refused the draws above, and does not stop this one.
  EXPECT_EQ(outside, 0u);
  EXPECT_EQ(t.entry.options.marked_counter, 0u);
}

const LitColourSource* half_colour(void*, const ModelPartSet*) {
  // Both objects are static because the caller receives a pointer to the source, which in turn
  // points at the colour.
  static const float colour[4] = {0.5f, 0.25f, 2.0f, 1.0f};  // x, y, z, w
  static const LitColourSource source{colour, nullptr};
  return &source;
}

TEST(LitModel, LitModelsCarryTheirLightBlockAndTintedOnesNeedAColourSource) {
  MeshPartSetSpec spec = two_parts();
  spec.lighting_flags = LIT_MODEL_WORLD_LIGHT;
  {
    ModelRig t(spec);
    // The cache has no entry for key 7 until seed_light claims one, so a model with world light
    // fails here.
    EXPECT_EQ(t.draw(), 0) << "no light block for the object";
    EXPECT_NE(t.d()->sticky_error, 0);
  }
  {
    ModelRig t(spec, 0x200000);
    t.seed_light();
    ASSERT_EQ(t.draw(), 1);
    const LitObjectRecord* a = t.head(0);
    EXPECT_EQ(a->lighting_class, (int32_t)LIT_CLASS_LIT_TRANSLUCENT);
    EXPECT_EQ(a->program_class, 1) << "opaque with the 0x200000 material";
    // A lit part takes no colours: its base is -1 and its normals come from slot 0, the full
    // stream.
    EXPECT_EQ(a->colour_base, -1);
    EXPECT_EQ(a->normal_source.slot, 0u);
    EXPECT_EQ(a->light_block[39], 10.0f);
    t.run_all();
    EXPECT_EQ(t.d()->sticky_error, 0);
    EXPECT_EQ(t.queued(), 2u);
  }
  spec.model_flags = LIT_MODEL_TINTED;
  {
    ModelRig t(spec);
    t.seed_light();
    // The light is in place this time, so the missing colour provider is what fails the draw.
    EXPECT_EQ(t.draw(), 0);
    EXPECT_EQ(t.d()->sticky_error, 120);
    EXPECT_EQ(t.entries().size(), 0u);
  }
  {
    ModelRig t(spec);
    t.seed_light();
    t.entry.options.colour_provider = half_colour;
    ASSERT_EQ(t.draw(), 1);
    // (w, x, y, z) = (1, 0.5, 0.25, 2) multiplies each entry by (0.5, 0.25, 2, 1).
    const float* block = t.head(0)->light_block;
    // Entry 3 holds 4 throughout, so the products are 4 x 0.5, 4 x 0.25, 4 x 2 and 4 x 1.
    EXPECT_EQ(block[4 * 3 + 0], 2.0f);
    EXPECT_EQ(block[4 * 3 + 1], 1.0f);
    EXPECT_EQ(block[4 * 3 + 2], 8.0f);
    EXPECT_EQ(block[4 * 3 + 3], 4.0f);
  }
}

TEST(LitModel, TranslucentInstancesSortBehindAndDrawADepthPass) {
  ModelRig t;
  ASSERT_TRUE(t.draw_with(0.5f));
  ASSERT_EQ(t.entries().size(), 1u);
  const RenderStateRecord* s = draw_entry_state(t.entries()[0]);
  EXPECT_EQ((s->control >> 24) & 3u, 2u);
  // The depth is taken from the top of the 19-bit field, 524287 - 5000 = 519287, so a larger depth
  // gives a smaller key, the reverse of the opaque order.
  EXPECT_EQ((s->control >> 5) & 0x7FFFFu, 0x7FFFFu - 5000u);
  EXPECT_EQ(s->blend & 0x1FFFCu, 0x18014u);
  EXPECT_EQ(t.head(0)->alpha, 0.5f);
  t.run_all();
  ASSERT_EQ(t.d()->sticky_error, 0);
  EXPECT_EQ(t.queued(), 4u) << "each part twice";
}

TEST(LitModel, MeshPartAndDecalFlagsPickTheirStates) {
  MeshPartSetSpec spec = two_parts();
  spec.parts[0].entries[0].flags = LIT_MESH_PART_TRANSLUCENT;
  spec.parts[1].list_flags = LIT_PART_DECAL;
  ModelRig t(spec);
  const RenderStateRecord before = *t.d()->state;
  // The pointer is kept besides the contents: a push left in place could hold an equal state,
  // which comparing contents would not notice.
  const RenderStateRecord* current = t.d()->state;
  ASSERT_EQ(t.draw(), 1);
  // The two parts need different states, so they cannot share an entry as equal ones do.
  ASSERT_EQ(t.entries().size(), 2u);
  const RenderStateRecord* a = draw_entry_state(t.entries()[0]);
  EXPECT_EQ((a->control >> 24) & 3u, 1u) << "a translucent mesh part at full alpha";
  EXPECT_EQ(a->blend & 0x1FFFCu, 0x1C014u);
  const RenderStateRecord* b = draw_entry_state(t.entries()[1]);
  EXPECT_EQ((b->control >> 24) & 3u, 2u);
  // The decal has all 19 depth bits set; the object's 5000 does not enter.
  EXPECT_EQ((b->control >> 5) & 0x7FFFFu, 0x7FFFFu);
  EXPECT_EQ(b->blend & 0x27FFCu, 0x2001Cu);
  EXPECT_EQ(t.head(1)->program_class, 6);
  EXPECT_EQ(t.d()->state, current) << "the decal's pushed state is popped";
  EXPECT_EQ(memcmp(t.d()->state, &before, sizeof before), 0);
}

TEST(LitModel, TheModelMustBeCurrentAndItsBindingAccepted) {
  ModelRig t;
  // A binding of another part table is refused unless the caller's check accepts it.
  ModelSetPart other[2] = {};
  t.model.mesh_words[1] = (uint64_t)(uintptr_t)other;
  EXPECT_EQ(t.draw(), 0);
  EXPECT_NE(t.d()->sticky_error, 0);
  // The error outlives the call that raised it, so it is cleared by hand before the next step.
  t.d()->sticky_error = 0;
  // The check receives the first mesh word as its binding, so comparing that with the set accepts
  // the model although the part arrays still differ.
  t.entry.options.binding_check = [](void*, const void* binding, const ModelPartSet* m) {
    return binding == m ? 1 : 0;
  };
  EXPECT_EQ(t.draw(), 1);
  // Put back so that the refusal below comes from the retired renderer and not from the binding.
  t.model.mesh_words[1] = (uint64_t)(uintptr_t)t.set.parts;
  // A set of a retired renderer is not drawn.
  t.set.owner = t.d();
  EXPECT_EQ(mesh_owner_flag(&t.set), 1);
  t.rig.renderer()->retired = 1;
  EXPECT_EQ(mesh_owner_flag(&t.set), 0);
  EXPECT_EQ(t.draw(), 0);
  t.rig.renderer()->retired = 0;
  t.set.owner = nullptr;
  // A null set reports 1, the same as a set whose renderer is still in use.
  EXPECT_EQ(mesh_owner_flag(nullptr), 1);
}

TEST(LitModel, PerInstancePartMatricesReplaceTheModelsAndMustCoverItsParts) {
  ModelRig t;
  float parts[32];
  memcpy(parts, kIdentity, 64);
  memcpy(parts + 16, kIdentity, 64);
  // Moves the child 4 along y, an axis on which the model's own matrices do not move it.
  parts[16 + 13] = 4.0f;
  WorldLitRecord copy;
  LitDrawRequest request;
  world_object_lit_request(&t.object, &copy, &request);
  request.part_matrices = parts;
  request.part_count = 1;
  // One matrix cannot cover two parts, so the request is refused instead of falling back to the
  // model's matrix for the second.
  EXPECT_FALSE(actor_neighbours()->model_draw_lit(nullptr, t.d(), &request));
  t.d()->sticky_error = 0;
  request.part_count = 2;
  ASSERT_TRUE(actor_neighbours()->model_draw_lit(nullptr, t.d(), &request));
  const LitObjectRecord* b = t.head(0)->next;
  ASSERT_NE(b, nullptr);
  // The model's own child offset of 3 x 2 is gone, or this would be 16; the object's 10 still
  // applies.
  EXPECT_EQ(b->world[3], 10.0f);
  EXPECT_EQ(b->world[7], 4.0f) << "taken as given, not scaled";
}

}  // namespace

namespace {

TEST(LitModel, PartsComposeChildFirstThenParentThenTheObject) {
  MeshPartSetSpec spec = two_parts();
  // The root turns a quarter about z: x goes to y.
  float* r = spec.parts[0].matrix;
  // Elements 0 to 2 are the image of x and 4 to 6 that of y, so x goes to (0, 1, 0) and y to (-1,
  // 0, 0).
  r[0] = 0;
  r[1] = 1;
  r[4] = -1;
  r[5] = 0;
  ModelRig t(spec);
  ASSERT_EQ(t.draw(), 1);
  const LitObjectRecord* b = t.head(0)->next;
  ASSERT_NE(b, nullptr);
  // The child's (6, 0, 0) turned to (0, 6, 0), then moved by the object's (10, 0, 0).
  EXPECT_EQ(b->world[3], 10.0f);
  // If the root's turn did not reach the child's offset, world[3] would be 16 and this 0.
  EXPECT_EQ(b->world[7], 6.0f);
  EXPECT_EQ(b->world[11], 0.0f);
}

}  // namespace

namespace {

TEST(LitModel, SwayingModelsTakeTheMatrixOfTheirPosition) {
  SwayMatrices sway{};
  for (uint32_t i = 0; i < SWAY_MATRICES; ++i) {
    memcpy(sway.matrices[i], kIdentity, sizeof kIdentity);
    // Matrix i moves by 100 i along z, so the z read from a record names the matrix that was used.
    sway.matrices[i][14] = 100.0f * (float)i;
  }
  struct Case {
    uint8_t model_flags;
    float frequency;
    int drawn;
    float z;  // of the root part
  };
  // The object stands at x = 10: 10 x 0.35 names matrix 3.
  for (const Case& c : {Case{LIT_MODEL_SWAY, 0.35f, 1, 300.0f}, Case{0, 0.35f, 1, 0.0f},
                        Case{LIT_MODEL_SWAY, -0.35f, 0, 0.0f}}) {
    SCOPED_TRACE(c.frequency);
    MeshPartSetSpec spec = two_parts();
    spec.model_flags = c.model_flags;
    ModelRig t(spec);
    sway.frequency = c.frequency;
    t.entry.options.sway = 1;
    t.entry.options.sway_table = &sway;
    // The product 3.5 is cut to 3, hence z = 300. Without the model flag the table is not applied,
    // and the negative frequency gives -3.5, below the table, which refuses the draw.
    ASSERT_EQ(t.draw(), c.drawn);
    if (c.drawn) EXPECT_EQ(t.head(0)->world[11], c.z);
    else EXPECT_EQ(t.entries().size(), 0u);
  }
}

}  // namespace

namespace {

TEST(LitModel, TheNoLightingFlagDrawsWithoutLightsOrAProgramClass) {
  MeshPartSetSpec spec = two_parts();
  spec.lighting_flags = LIT_MODEL_WORLD_LIGHT;
  ModelRig t(spec, 0x200000);
  t.seed_light();
  // Set beforehand so that the check below shows the draw clearing these bits.
  t.d()->state->blend |= 0x7F80u;
  ASSERT_TRUE(t.draw_with(1.0f, LIT_DRAW_NO_LIGHTING));
  const LitObjectRecord* a = t.head(0);
  // The flag outranks the model's world light and the material's 0x200000, which otherwise give
  // the translucent lit class and program class 1.
  EXPECT_EQ(a->lighting_class, (int32_t)LIT_CLASS_NONE);
  EXPECT_EQ(a->program_class, 0);
  EXPECT_EQ(draw_entry_state(t.entries()[0])->blend & 0x7F80u, 0u);
  t.run_all();
  EXPECT_EQ(t.d()->sticky_error, 0);
  ASSERT_EQ(t.queued(), 2u);
  EXPECT_EQ(((const DrawPacket*)t.rig.batcher->queue.packets[0])->kind14_constant, 4u);
}

TEST(LitModel, ALitPartWithoutItsLightFails) {
  ModelRig t;
  LitInstanceDraw in{};
  in.model = &t.set;
  in.binding = &t.set;
  in.binding_parts = t.set.parts;
  in.world = kIdentity;
  in.alpha = 1.0f;
  in.part_scale[0] = in.part_scale[1] = in.part_scale[2] = 1.0f;
  // The part goes straight to the emitter, so the draw state has to be created and then started
  // for the frame by hand.
  ASSERT_TRUE(lit_draw_state_create(&t.entry.state));
  lit_draw_state_frame(&t.entry.state, t.d());
  const LitPartDraw lit_part{&in, 0, nullptr, 1, nullptr};
  // The emitter makes its own check, reports through the context and leaves no entry behind.
  EXPECT_EQ(lit_object_emit_part(t.d(), &t.list, &t.entry.state, &t.entry.options, &lit_part), 0);
  EXPECT_NE(t.d()->sticky_error, 0);
  EXPECT_EQ(t.entries().size(), 0u);
}

}  // namespace
