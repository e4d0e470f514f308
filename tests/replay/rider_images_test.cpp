// The rider record's fixed images over riders with every part they serialize: the state
// image's presence mask against the layout's runs, zeroed gaps and round trips, the
// animation player's queue rebuilt, the trick feedback's links left alone, the surface
// hints through their object table, and the players part saved, restored and saved again.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/rider/anim/anim_player.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/model/rider_visuals.h"
#include "game/rider/record/rider_record.h"
#include "game/rider/record/rider_utils.h"
#include "game/rider/scope/rider_scope.h"
#include "game/rider/tricks/trick_feedback.h"
#include "game/world/types/airborne_motion.h"
#include "gfx/model/model_pose.h"
#include "gfx/world/param_blend.h"
#include "host/common/bytes.h"
#include "host/common/status.h"
#include "replay/rider_state.h"
#include "replay/snapshot_stream.h"

namespace {

// Owns one snapshot stream for a scope, so a failed ASSERT that returns early still releases the
// buffer. Writes grow `used` and leave `read_pos` at the start, which is why the tests can load
// straight after a save without rewinding.
struct Stream {
  SnapshotStream s;
  explicit Stream(uint32_t size = 65536) {
    snapshot_stream_init(&s);
    EXPECT_EQ(snapshot_stream_alloc(&s, size), 0);
  }
  ~Stream() { snapshot_stream_release(&s); }
  std::vector<uint8_t> bytes() const { return std::vector<uint8_t>(s.data, s.data + s.used); }
  void rewind() { s.read_pos = s.data; }
};

// Each byte is seed * 131 + i * 7 + 1 cut to eight bits: seed 1 gives 132, 139, 146, while seed 2
// starts at 263 - 256 = 7. Neighbouring bytes differ, so a field that is shifted, swapped or
// skipped shows up in a comparison.
void fill(void* p, size_t n, uint32_t seed) {
  uint8_t* b = static_cast<uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) b[i] = (uint8_t)(seed * 131u + i * 7u + 1u);
}

// One rider with its control record, animation player with queued clips, model with
// bones, airborne record, trick feedback and surface hints.
struct FullRider {
  std::unique_ptr<Rider> rider = std::make_unique<Rider>();
  std::unique_ptr<RiderControl> control = std::make_unique<RiderControl>();
  std::unique_ptr<ModelInstance> model = std::make_unique<ModelInstance>();
  std::unique_ptr<TrickFeedback> feedback = std::make_unique<TrickFeedback>();
  AnimModel anim_model = {};
  AnimPlayer* player = nullptr;
  AirborneMotion airborne = {};
  std::vector<float> positions, rotations;
  SurfaceHint* hints[2] = {};

  // Builds a rider that counts as fully loaded. The order matters: the player must exist before
  // queue() links clips into it, and state() comes last because it writes through the control, the
  // feedback and the hints.
  FullRider(RaceSession* session, int32_t selection, uint32_t bones, uint32_t seed) {
    Rider* x = rider.get();
    const RiderCreateParams params = {};
    EXPECT_EQ(rider_record_init(x, selection < 2 ? 0 : 1, &params), 0);
    x->links.race_session = session;
    x->lifecycle.load_state = 7;
    x->physics_setup = 1;
    x->physics_ready = 1;
    x->life.active = 1;
    x->select.selection = selection;
    // The modes image is refused with ZARN_ENODATA while this phase is short of the final step, so
    // the fixture starts with the visuals finished.
    x->visuals.visual_build_phase = RIDER_VISUAL_STEPS;
    RiderScope* scope = rider_scope_of(x);
    scope->initialised = 1;
    scope->rider = x;
    scope->motion_flag = (uint8_t)(seed + 3);
    // Four floats per bone in each array, so 3 bones take 12 + 12 floats, or 96 bytes. The model
    // keeps raw pointers into these vectors, so they must not be resized afterwards.
    positions.assign(4 * bones, 0.0f);
    rotations.assign(4 * bones, 0.0f);
    for (uint32_t i = 0; i < 4 * bones; ++i) {
      positions[i] = (float)(seed + i);
      rotations[i] = -(float)(seed * 2 + i);
    }
    model->node_count = bones;
    model->local_position = bones ? reinterpret_cast<float(*)[4]>(positions.data()) : nullptr;
    model->local_rotation = bones ? reinterpret_cast<float(*)[4]>(rotations.data()) : nullptr;
    anim_model.instance = model.get();
    const AnimRig rig = {{1, 2, 3, 4}, {0, 0, 0, 1}};
    EXPECT_TRUE(anim_player_create(&player, &anim_model, &rig));
    player->speed = 1.5f + (float)seed;
    player->mask = 0xF0F0F0F0F0F0ull + seed;
    player->current[3] = (int32_t)seed;
    // Three clips with 2 + 0 + 1 markers on two of the six layers. The size sums in the tests
    // below count on exactly this queue, so changing it means changing them too.
    queue(0, 11 + seed, 2);
    queue(0, 12 + seed, 0);
    queue(4, 40 + seed, 1);
    control->rider = x;
    control->anim_player = player;
    control->model = model.get();
    control->airborne_motion = &airborne;
    x->attached.control = control.get();
    x->attached.trick_feedback = feedback.get();
    feedback->rider = x;
    EXPECT_EQ(surface_hints_create(hints), 0);
    x->attached.surface_hints[0] = hints[0];
    x->attached.surface_hints[1] = hints[1];
    state(seed);
  }
  // The hints and the player are raw pointers and need explicit calls. The unique_ptr members are
  // destroyed after this body, so the rider and the model are still alive while the two calls run.
  ~FullRider() {
    surface_hints_free(hints);
    anim_player_destroy(&player);
  }
  // Derives a clip's values from its id, so clips can be told apart: id 12 gets weight 3.0,
  // location 36, priority -12 and markers indexed from 12. The node and its markers come from
  // calloc and pass to the player's list; nothing in this struct frees them one by one.
  void queue(uint32_t layer, uint32_t id, uint32_t markers) {
    AnimNode* n = static_cast<AnimNode*>(calloc(1, sizeof(AnimNode)));
    n->id = id;
    n->weight = 0.25f * (float)id;
    // Sets the top bit as well as low ones, so an image that kept just 32 bits of the value would
    // not round trip.
    n->fired = 0x8000000000000001ull + id;
    n->instances[1].location = id * 3;
    n->instances[1].active = 1;
    n->priority = -(int32_t)id;
    n->mirror = 1;
    // A clip without markers keeps a null pointer beside its zero count, which covers the empty
    // case in save and load.
    n->markers = markers ? static_cast<AnimMarker*>(calloc(markers, sizeof(AnimMarker))) : nullptr;
    for (uint32_t k = 0; k < markers; ++k) n->markers[k] = {(uint8_t)(k & 1), (int32_t)(id + k), 0.5f * (float)k};
    n->marker_count = markers;
    // Appended so the list runs newest first as the player keeps it.
    AnimNode** tail = &player->layers[layer].head;
    while (*tail) tail = &(*tail)->next;
    *tail = n;
    // The count is stored apart from the list and has to move with it, since the image records a
    // count for each layer.
    ++player->layers[layer].count;
  }
  // Values in every serialized group; pointers are left alone.
  void state(uint32_t seed) {
    Rider* x = rider.get();
    // Stops at surface_object so that the pattern does not overwrite a pointer. The groups below
    // use seed + 1, seed + 2 and so on, so two groups exchanged by mistake would not compare
    // equal.
    fill(&x->ground, offsetof(RiderGroundValues, surface_object), seed);
    fill(&x->frame, sizeof x->frame, seed + 1);
    fill(&x->motion, sizeof x->motion, seed + 2);
    fill(&x->pace, sizeof x->pace, seed + 3);
    fill(x->nearby.pair, sizeof x->nearby.pair, seed + 4);
    fill(x->select.contact_ids, sizeof x->select.contact_ids, seed + 5);
    fill(&x->path.course_hint, offsetof(RiderPathState, last_contact) - offsetof(RiderPathState, course_hint),
         seed + 6);
    // Mode and submode are kept across the fill: pattern bytes would almost surely fall outside
    // the rider's tables, and loading such an image is refused with ZARN_ERANGE.
    const int32_t mode = x->mode.mode, submode = x->mode.submode;
    fill(&x->mode, sizeof x->mode, seed + 7);
    x->mode.mode = mode;
    x->mode.submode = submode;
    fill(&control->jump, sizeof control->jump, seed + 8);
    control->glance_words[1] = 77 + seed;
    control->air_trick = 5;
    fill(&airborne, offsetof(AirborneMotion, landing_patch_id), seed + 9);
    airborne.flags = 5;
    airborne.valid = 1;
    fill(&feedback->stats, sizeof feedback->stats, seed + 10);
    feedback->points = 3.5f;
    feedback->combo_count = 4;
    feedback->attack_hits = 2;
    // A negative cell and a value above 65535 show up lost signs and 16-bit truncation. No object
    // is attached here, so the hint is saved with the id 0xFFFFFFFF.
    hints[0]->cell_a = 3;
    hints[0]->cell_b = -4;
    hints[0]->value1 = 70000;
    hints[0]->value2 = 1;
  }
};

// The layout's runs as the image names them, independent of the code's field lists.
void expected_mask(uint8_t* mask) {
  memset(mask, 0, RIDER_IMAGE_SIZE);
  auto run = [&](uint32_t at, uint32_t n) { memset(mask + at, 1, n); };
  // Six records of 32 bytes, each with 27 bytes of data. Bytes 2, 3, 25, 26 and 27 of a record are
  // gaps; in the second record, which starts at 32, those are 34, 35, 57, 58 and 59.
  for (uint32_t i = 0; i < 6; ++i) {
    run(32 * i, 2);
    run(32 * i + 4, 20);
    run(32 * i + 24, 1);
    run(32 * i + 28, 4);
  }
  run(192, 24);
  run(216, 1);
  run(220, 12);
  run(232, 1);
  run(240, 64);
  run(304, 1);
  run(320, 64);
  run(384, 64);
  run(448, 16);
  // 57 words of four bytes run from 464 to 691 and meet the next run at 692 with no gap between
  // them.
  run(464, 57 * 4);
  // Covers 692 to 694, the last being the scope's motion flag; 695 stays a gap.
  run(692, 3);
  run(696, 40);
  run(736, 4);
  run(740, 1);
  run(744, 20);
  run(764, 2);
  run(768, 12);
  run(784, 16);
  run(800, 24);
  run(832, 128);
  run(960, 12);
  run(972, 1);
  run(976, 48);
  run(1024, 12);
  run(1056, 8);
  run(1072, 16);
  run(1088, 16);
  run(1104, 1);
  run(1108, 4);
  run(1120, 48);
  run(1168, 28);
  run(1196, 48 * 4);
  run(1388, 12);
  run(1400, 2);
  run(1404, 8);
  // The last run ends at 1412 + 260 = 1672, so whatever follows up to RIDER_IMAGE_SIZE has to be
  // zero.
  run(1412, 65 * 4);
}

TEST(RiderImages, StateImageMaskIsTheLayoutAndItsGapsStayZero) {
  RaceSession session = {};
  FullRider f(&session, 0, 2, 1);
  Rider* x = f.rider.get();
  RiderScope* scope = rider_scope_of(x);
  uint8_t mask[RIDER_IMAGE_SIZE], want[RIDER_IMAGE_SIZE];
  // The last argument picks the operation: 0 writes the image, 1 reads it back, 2 produces the
  // presence mask, and 3 is refused with ZARN_EINVAL.
  ASSERT_EQ(rider_image_transfer(x, scope, mask, 2), 0);
  expected_mask(want);
  for (uint32_t i = 0; i < RIDER_IMAGE_SIZE; ++i) ASSERT_EQ(mask[i], want[i]) << "byte " << i;

  uint8_t image[RIDER_IMAGE_SIZE];
  // Filling with a nonzero byte first proves that the transfer itself clears the gaps; otherwise a
  // gap could be zero by chance.
  memset(image, 0xEE, sizeof image);
  ASSERT_EQ(rider_image_transfer(x, scope, image, 0), 0);
  for (uint32_t i = 0; i < RIDER_IMAGE_SIZE; ++i)
    if (!want[i]) {
      ASSERT_EQ(image[i], 0) << "gap byte " << i;
    }
  EXPECT_EQ(image[694], scope->motion_flag);

  // Into a rider with other values, and out again: the same image.
  FullRider g(&session, 1, 2, 9);
  ASSERT_EQ(rider_image_transfer(g.rider.get(), rider_scope_of(g.rider.get()), image, 1), 0);
  uint8_t again[RIDER_IMAGE_SIZE];
  ASSERT_EQ(rider_image_transfer(g.rider.get(), rider_scope_of(g.rider.get()), again, 0), 0);
  // Comparing whole images is valid because the gaps are zeroed on each save.
  EXPECT_EQ(memcmp(image, again, sizeof image), 0);
  EXPECT_EQ(g.rider->ground.speed_cap, x->ground.speed_cap);
  EXPECT_EQ(memcmp(g.rider->select.contact_ids, x->select.contact_ids, sizeof x->select.contact_ids), 0);
  EXPECT_EQ(rider_image_transfer(x, scope, image, 3), ZARN_EINVAL);
}

TEST(RiderImages, AnimationPlayerQueueIsRebuiltAndAShortStreamFails) {
  RaceSession session = {};
  FullRider f(&session, 0, 0, 2);
  Stream s;
  ASSERT_EQ(anim_player_save(f.player, &s.s), 0);
  // header, six counts, three clips with 2 + 0 + 1 sub-items
  EXPECT_EQ(s.s.used, ANIM_HEADER_SIZE + 6 * 4 + 3 * (ANIM_CLIP_RECORD_SIZE + 4) + 3 * ANIM_SUB_ITEM_SIZE);
  const std::vector<uint8_t> saved = s.bytes();

  FullRider g(&session, 1, 0, 7);  // a different queue, freed by the load
  ASSERT_EQ(anim_player_load(g.player, &s.s), 0);
  EXPECT_EQ(g.player->layers[0].count, 2);
  EXPECT_EQ(g.player->layers[4].count, 1);
  // Seed 2 queued id 11 + 2 = 13 first, so it is the head, and its second marker has index 13 + 1
  // = 14. This checks that the load keeps the order of the clips as well as their number.
  EXPECT_EQ(g.player->layers[0].head->id, 13u);
  EXPECT_EQ(g.player->layers[0].head->marker_count, 2u);
  EXPECT_EQ(g.player->layers[0].head->markers[1].index, 14);
  EXPECT_EQ(g.player->speed, f.player->speed);
  Stream again;
  ASSERT_EQ(anim_player_save(g.player, &again.s), 0);
  EXPECT_EQ(again.bytes(), saved);

  // Cut inside the header, a count, a clip and a sub-item: 120, no leak.
  const uint32_t cuts[] = {10, ANIM_HEADER_SIZE + 2, ANIM_HEADER_SIZE + 4 + 100, (uint32_t)saved.size() - 30,
                           (uint32_t)saved.size() - 4};
  // The same player takes each short stream in turn, so a failed load has to leave it in a state
  // from which another load can start.
  for (uint32_t cut : cuts) {
    SCOPED_TRACE(cut);
    Stream part;
    ASSERT_EQ(snapshot_stream_write(&part.s, saved.data(), cut), 0);
    EXPECT_EQ(anim_player_load(g.player, &part.s), ZARN_ENODATA);
  }
  // A promised count far beyond the stream is refused without allocating for it.
  std::vector<uint8_t> huge = saved;
  store_le32(huge.data() + ANIM_HEADER_SIZE, 0x7FFFFFFF);
  Stream h;
  ASSERT_EQ(snapshot_stream_write(&h.s, huge.data(), (uint32_t)huge.size()), 0);
  EXPECT_EQ(anim_player_load(g.player, &h.s), ZARN_ENODATA);
  // The model is put back afterwards so that the fixture's teardown meets the player as it was
  // built.
  AnimModel* model = g.player->model;
  g.player->model = nullptr;
  EXPECT_EQ(anim_player_save(g.player, &again.s), ZARN_EINVAL);
  g.player->model = model;
}

TEST(RiderImages, TrickFeedbackImageLeavesTheLinksAndZeroesItsTail) {
  RaceSession session = {};
  FullRider f(&session, 0, 0, 3);
  Stream s;
  ASSERT_EQ(trick_feedback_transfer(&s.s, f.feedback.get(), 0), 0);
  ASSERT_EQ(s.s.used, (uint32_t)TRICK_FEEDBACK_IMAGE_SIZE);
  // The stats take 168 bytes from 240 and end at 408; four more bytes follow before the tail that
  // must be zero, from 412.
  for (uint32_t i = 412; i < TRICK_FEEDBACK_IMAGE_SIZE; ++i) EXPECT_EQ(s.s.data[i], 0);
  EXPECT_EQ(memcmp(s.s.data + 240, &f.feedback->stats, 168), 0);
  TrickFeedback other = {};
  // The slot's address serves as a recognisable value for both links. The test compares it and
  // does not read a rider through it.
  HudMessageSlot slot = {};
  other.rider = reinterpret_cast<Rider*>(&slot);
  other.slots = &slot;
  other.slot_count = 9;
  ASSERT_EQ(trick_feedback_transfer(&s.s, &other, 1), 0);
  EXPECT_EQ(other.rider, reinterpret_cast<Rider*>(&slot));
  EXPECT_EQ(other.slots, &slot);
  EXPECT_EQ(other.slot_count, 9u);
  EXPECT_EQ(other.points, 3.5f);
  EXPECT_EQ(other.attack_hits, 2);
  EXPECT_EQ(memcmp(&other.stats, &f.feedback->stats, 168), 0);
}

// A world of two objects, each with its hint list.
struct HintWorld {
  int objects[2] = {};
  SurfaceHint* heads[2] = {};
  static uint32_t id(void* c, RaceSession*, const void* o) {
    HintWorld* w = static_cast<HintWorld*>(c);
    for (uint32_t i = 0; i < 2; ++i)
      if (o == &w->objects[i]) return (i << 8) | 3u;
    // The unknown-object answer equals the id written for a hint with no object. The save must
    // therefore look at whether the hint has an object: with one, this answer is an error.
    return 0xFFFFFFFFu;
  }
  static void* get(void* c, RaceSession*, uint32_t id, SurfaceHint*** head) {
    HintWorld* w = static_cast<HintWorld*>(c);
    const uint32_t slot = id >> 8;
    // Rejects 0xFFFFFFFF by its low byte and 0x703 by its index of 7. In both cases the head
    // pointer is left unwritten.
    if ((id & 0xFF) != 3u || slot >= 2) return nullptr;
    *head = &w->heads[slot];
    return &w->objects[slot];
  }
};

// A zeroed gameplay context with its session, course paths and blend sets. The riders vector is
// destroyed after the destructor body has freed the context, so a FullRider's teardown must not
// reach through its session.
struct Gameplay {
  GameplayContext* g = static_cast<GameplayContext*>(calloc(1, sizeof(GameplayContext)));
  std::unique_ptr<GameModule> module = std::make_unique<GameModule>();
  CoursePath lines[3] = {};
  CoursePath routes[2] = {};
  // Points into g, so g has to stay declared before it.
  RaceSession* r = &g->session;
  int course = 0;
  RegionTable owner = {};
  ParamBlendSet sets[GAMEPLAY_BLEND_SETS] = {};
  std::vector<std::unique_ptr<FullRider>> riders;
  Gameplay() {
    g->course = &course;
    EXPECT_EQ(race_session_init(r, g), 0);
    g->module = module.get();
    g->session_link = r;
    CoursePathSet& p = module->paths;
    p.active = 1;
    p.data.lines = lines;
    p.data.line_count = 3;
    p.data.routes = routes;
    p.data.route_count = 2;
    g->snapshot_words.blend_owner = &owner;
    // Each set gets its own number in its own slot, so sets stored in the wrong order would not
    // compare equal.
    for (uint32_t i = 0; i < GAMEPLAY_BLEND_SETS; ++i) {
      sets[i].owner = &owner;
      sets[i].kind = PARAM_KIND_LAST;
      sets[i].current[i] = (float)i;
      g->snapshot_words.blend_sets[i] = &sets[i];
    }
  }
  // Two humans, two riders in each computer group.
  void roster() {
    Rider** lists[3] = {r->humans, r->opponents, r->event_riders};
    Rider** handles[3] = {r->human_handles, r->opponent_handles, r->event_rider_handles};
    int32_t* counts[3] = {&r->human_count, &r->opponent_count, &r->event_rider_count};
    // Index k decides everything about a rider: k = 3 goes to the opponents' second place with
    // routes[1], lines[0], three bones and seed 31. The last rider has no bones, to cover the
    // empty pose.
    for (uint32_t k = 0; k < 6; ++k) {
      riders.push_back(std::make_unique<FullRider>(r, (int32_t)k, k == 5 ? 0 : 3, 10 * k + 1));
      Rider* x = riders.back()->rider.get();
      x->path.course_path = &routes[k % 2];
      x->path.path = &lines[k % 3];
      const uint32_t gi = k / 2;
      // Both arrays are written at the current count before it goes up, so a rider has the same
      // place in the list and in the handles.
      lists[gi][*counts[gi]] = x;
      handles[gi][*counts[gi]] = x;
      ++*counts[gi];
      r->riders[k] = x;
    }
  }
  // The riders belong to this fixture, so the session's lists, handles and counts are emptied
  // before the release, which then finds no rider to deal with.
  ~Gameplay() {
    memset(r->humans, 0, sizeof r->humans);
    memset(r->human_handles, 0, sizeof r->human_handles);
    memset(r->opponents, 0, sizeof r->opponents);
    memset(r->opponent_handles, 0, sizeof r->opponent_handles);
    memset(r->event_riders, 0, sizeof r->event_riders);
    memset(r->event_rider_handles, 0, sizeof r->event_rider_handles);
    memset(r->riders, 0, sizeof r->riders);
    r->human_count = r->opponent_count = r->event_rider_count = 0;
    EXPECT_EQ(race_session_release(r), 0);
    free(g);
  }
};

// Takes the place of the real finish, which fails with ZARN_EIO on these riders because their
// model has no view to pose with.
int finish_ok(Rider*) { return 0; }

// Puts the previous finish function back when the scope ends, even if an ASSERT returns early, so
// later tests see the one they expect.
struct FinishGuard {
  RiderFinishFn before = rider_restore_finish_install(finish_ok);
  ~FinishGuard() { rider_restore_finish_install(before); }
};

TEST(RiderImages, SurfaceHintsNameTheirObjectThroughTheTable) {
  Gameplay t;
  FullRider f(t.r, 0, 0, 4);
  Rider* x = f.rider.get();
  HintWorld w;
  const RiderHintWorld table = {&w, HintWorld::id, HintWorld::get};
  const RiderHintWorld* before = rider_hint_world_install(&table);
  surface_hint_set(f.hints[0], &w.objects[1], &w.heads[1], 3, -4, 70000, 1);
  Stream s;
  ASSERT_EQ(surface_hints_save(x, &s.s), 0);
  ASSERT_EQ(s.s.used, 2u * SURFACE_HINT_IMAGE_SIZE);
  EXPECT_EQ(load_le32(s.s.data), (1u << 8) | 3u);
  EXPECT_EQ(load_le32(s.s.data + 4), 0u);
  EXPECT_EQ(load_le32(s.s.data + SURFACE_HINT_IMAGE_SIZE), 0xFFFFFFFFu);  // no object
  EXPECT_EQ(s.s.data[12], 1);
  EXPECT_EQ(load_le32(s.s.data + 16), 70000u);

  // Clearing first means the object and the list head checked below can have come from nowhere but
  // the image.
  surface_hints_clear(f.hints);
  ASSERT_EQ(surface_hints_load(x, &s.s), 0);
  EXPECT_EQ(f.hints[0]->patch, &w.objects[1]);
  EXPECT_EQ(w.heads[1], f.hints[0]);
  EXPECT_EQ(f.hints[0]->cell_b, -4);

  // An id that resolves to nothing leaves the hint cleared, with its cells and values.
  std::vector<uint8_t> image = s.bytes();
  // Index 7 is beyond the world's two objects, so the lookup returns null. The load must also take
  // the hint off the list it was on, which is why heads[1] ends up null.
  store_le32(image.data(), (7u << 8) | 3u);
  Stream in;
  ASSERT_EQ(snapshot_stream_write(&in.s, image.data(), (uint32_t)image.size()), 0);
  ASSERT_EQ(surface_hints_load(x, &in.s), 0);
  EXPECT_EQ(f.hints[0]->patch, nullptr);
  EXPECT_EQ(w.heads[1], nullptr);
  EXPECT_EQ(f.hints[0]->cell_a, 3);
  EXPECT_EQ(f.hints[0]->value1, 70000u);

  // A hint on an object the table does not know is refused.
  int stray = 0;
  surface_hint_set(f.hints[1], &stray, &w.heads[0], 1, 1, 1, 1);
  Stream out;
  EXPECT_EQ(surface_hints_save(x, &out.s), ZARN_ENODATA);
  surface_hint_clear(f.hints[1]);
  // Each cause of refusal is undone before the next is set up, so each return code has a single
  // possible source.
  t.g->closing[1] = 1;
  EXPECT_EQ(surface_hints_save(x, &out.s), ZARN_EBUSY);
  t.g->closing[1] = 0;
  x->attached.surface_hints[1] = nullptr;
  EXPECT_EQ(surface_hints_save(x, &out.s), ZARN_ENODATA);
  x->attached.surface_hints[1] = f.hints[1];
  // In the stray and missing cases the first hint could be saved and the second could not. An
  // empty stream shows that no partial image is left behind.
  EXPECT_EQ(out.s.used, 0u);
  rider_hint_world_install(before);
}

TEST(RiderImages, ModesImageAndItsEffectsReset) {
  Gameplay t;
  FullRider f(t.r, 0, 0, 5);
  Rider* x = f.rider.get();
  Stream s;
  ASSERT_EQ(rider_modes_transfer(&s.s, x, 0), 0);
  ASSERT_EQ(s.s.used, (uint32_t)RIDER_MODES_SIZE);
  EXPECT_EQ(load_le32(s.s.data), (uint32_t)x->mode.mode);
  // Offset 24 holds the second glance word, 77 + 5 = 82 for this seed.
  EXPECT_EQ(load_le32(s.s.data + 8 + 16), (uint32_t)f.control->glance_words[1]);
  EXPECT_EQ(load_le32(s.s.data + RIDER_MODES_SIZE - 4), (uint32_t)x->mode.trick_state);
  const std::vector<uint8_t> saved = s.bytes();
  FullRider g(t.r, 1, 0, 8);
  ASSERT_EQ(rider_modes_transfer(&s.s, g.rider.get(), 1), 0);
  EXPECT_EQ(g.control->jump.best, f.control->jump.best);
  EXPECT_EQ(g.control->air_trick, 5);
  Stream again;
  ASSERT_EQ(rider_modes_transfer(&again.s, g.rider.get(), 0), 0);
  EXPECT_EQ(again.bytes(), saved);

  // An image naming a mode or submode outside the rider's tables is refused and the rider
  // keeps its own two.
  struct Bad {
    uint32_t at;
    int32_t value;
  };
  // One value below and one above each range: the word at 0 is the mode, the word at 4 the
  // submode. RIDER_MODE_INACTIVE and RIDER_SUB_IDLE are themselves the last accepted values.
  for (const Bad& b : {Bad{0, -1}, Bad{0, RIDER_MODE_INACTIVE + 1}, Bad{4, -1}, Bad{4, RIDER_SUB_IDLE + 1}}) {
    SCOPED_TRACE(b.at);
    Stream bad;
    std::vector<uint8_t> image = saved;
    store_le32(image.data() + b.at, (uint32_t)b.value);
    ASSERT_EQ(snapshot_stream_write(&bad.s, image.data(), (uint32_t)image.size()), 0);
    const int32_t mode = g.rider->mode.mode, submode = g.rider->mode.submode;
    EXPECT_EQ(rider_modes_transfer(&bad.s, g.rider.get(), 1), ZARN_ERANGE);
    EXPECT_EQ(g.rider->mode.mode, mode);
    EXPECT_EQ(g.rider->mode.submode, submode);
  }

  // Loading stops at the effects reset, before the final word, while the effects set-up
  // has not finished; saving refuses outright.
  g.rider->visuals.visual_build_phase = 3;
  EXPECT_EQ(rider_effects_reset(g.rider.get()), ZARN_ENODATA);
  EXPECT_EQ(rider_modes_transfer(&again.s, g.rider.get(), 0), ZARN_ENODATA);
  g.rider->visuals.visual_build_phase = RIDER_VISUAL_STEPS;
  g.control->anim_player = nullptr;
  EXPECT_EQ(rider_modes_transfer(&again.s, g.rider.get(), 0), ZARN_ENODATA);
  g.control->anim_player = g.player;
}

TEST(RiderImages, PlayersPartSavedRestoredAndSavedAgainIsTheSame) {
  // Needed before the restore below, which would otherwise run the real finish on riders that
  // cannot pose.
  FinishGuard guard;
  Gameplay t;
  t.roster();
  Stream first;
  ASSERT_EQ(players_save(t.r, &first.s, 0), 0);
  const uint32_t anim = 80 + 6 * 4 + 3 * (176 + 4) + 3 * 16;
  // anim comes to 80 + 24 + 540 + 48 = 692 and fixed to 3737, so the whole part is 36 + 22422 +
  // 480 + 1824 = 24762 bytes. Literal sizes make a changed image constant fail here.
  const uint32_t fixed = 1680 + anim + 176 + 420 + 2 * 20 + 657 + 72;
  // Five riders with 3 bones, the last with none: it writes no bone bytes.
  EXPECT_EQ(first.s.used, 36u + 6 * fixed + 5 * 3 * 32 + 6 * 304);
  // A second save must match the first, so saving may not alter anything it serializes.
  Stream twice;
  ASSERT_EQ(players_save(t.r, &twice.s, 0), 0);
  EXPECT_EQ(twice.bytes(), first.bytes());

  // Change every rider, restore, save again.
  for (size_t k = 0; k < t.riders.size(); ++k) {
    FullRider& f = *t.riders[k];
    f.state(100 + (uint32_t)k);
    // Layer 2 was empty when saved, so the restore has to remove this clip and not just overwrite
    // the ones it knows.
    f.queue(2, 99, 1);
    if (!f.positions.empty()) f.positions[0] = 1234.0f;
    f.rider->path.path = nullptr;
  }
  t.sets[2].target[4] = 9.0f;
  t.r->step_mark = 5;
  // A restore does not bring back the step count: it moves on by one from its current value, while
  // the step mark goes to zero.
  const uint64_t epoch = t.r->physics.step_count;
  ASSERT_EQ(players_restore(t.r, &first.s), 0);
  EXPECT_EQ(t.r->step_mark, 0u);
  EXPECT_EQ(t.r->physics.step_count, epoch + 1);
  // Rider 0 was built with seed 1, so its first position is 1 + 0, not the 1234 written above.
  EXPECT_EQ(t.riders[0]->positions[0], 0.0f + 1.0f);
  EXPECT_EQ(t.riders[3]->rider->path.path, &t.lines[0]);
  Stream after;
  ASSERT_EQ(players_save(t.r, &after.s, 0), 0);
  EXPECT_EQ(after.bytes(), first.bytes());
}

TEST(RiderImages, RestoreFinishAndPhysicsSetup) {
  RaceSession session = {};
  FullRider f(&session, 0, 1, 6);
  Rider* x = f.rider.get();
  // The player cannot pose without its model's view: the evaluation's failure is 5.
  EXPECT_EQ(rider_restore_finish(x), ZARN_EIO);
  // A missing model gives a different code from a failed pose, so callers can tell the two apart.
  f.control->model = nullptr;
  EXPECT_EQ(rider_restore_finish(x), ZARN_ENODATA);
  f.control->model = f.model.get();

  EXPECT_EQ(rider_physics_setup(nullptr), ZARN_EINVAL);
  EXPECT_EQ(rider_physics_setup(x), ZARN_EBUSY);
  // The fixture marks physics as already set up, which is what gave ZARN_EBUSY; both flags are
  // cleared so the set-up can run.
  x->physics_setup = 0;
  x->physics_ready = 0;
  // Starting from mode 2 shows that the 6 and 14 checked below were written by the set-up.
  x->mode.mode = 2;
  ASSERT_EQ(rider_physics_setup(x), 0);
  EXPECT_EQ(x->mode.mode, 6);
  EXPECT_EQ(x->mode.submode, 14);
  EXPECT_EQ(x->physics_setup, 1u);
  EXPECT_EQ(x->physics_ready, 1u);
}

}  // namespace
