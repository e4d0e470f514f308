/*
 * Exercises a crowd whose members pop short-lived cheer sprites, from the timed update to the
 * draw, the saved snapshot and the texture binding. Many tests open a Crowd by hand over a doubled
 * world, with CrowdSound installed as the sound side, then drive crowd2d_update and read the
 * members, the cheer ring and the borrow counts on the world objects. The init tests take the
 * longer path through the texture file, the sound borrow and the claim on the renderer's crowd
 * record, which destroy has to give back. Frames supplies a recording draw list, and BoundModel a
 * model whose materials are pointed at the claimed record.
 */
#include "scene/frame/crowd2d.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "game/loop/game_random.h"
#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/draw_list.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/draw/graphics_batcher.h"
#include "gfx/draw/texture_slots.h"
#include "scene/effects/scene_neighbours.h"
#include "tests/scene/frame/scene_world_double.h"
#include "tests/support/draw_rig.h"
#include "tests/support/file_service_rig.h"
#include "tests/support/shpx_builder.h"

namespace {

// The sound side of the crowd: a level, a source count and the borrow counts.
struct CrowdSound {
  int32_t level = 0;
  uint32_t sources = 1;
  int level_error = 0;
  // The status and the grant are independent, so a test can refuse with status 0 or grant with a
  // non-zero one.
  int borrow_answer = 0;
  int32_t borrow_granted = 1;
  int borrows = 0, returns = 0;
  int owner = 1;
  SceneSoundOps sound = {};
  SceneNeighbours table = {};
  const SceneNeighbours* before = nullptr;
  static CrowdSound* of(void* c) { return static_cast<CrowdSound*>(c); }
  CrowdSound() {
    table = *scene_neighbours_unbuilt();
    sound = *table.sound;
    sound.context = this;
    sound.sound_borrow_world = [](void* c, void*, int32_t* granted) {
      *granted = of(c)->borrow_granted;
      of(c)->borrows += of(c)->borrow_granted;
      return of(c)->borrow_answer;
    };
    sound.sound_return_world = [](void* c, void*) {
      ++of(c)->returns;
      return 0;
    };
    sound.crowd_audio_level = [](void* c, void*, int32_t* level, uint32_t* sources) {
      *level = of(c)->level;
      *sources = of(c)->sources;
      return of(c)->level_error;
    };
    sound.sound_owner_thread = [](void* c, void*) { return of(c)->owner; };
    table.sound = &sound;
    // Installing returns the table that was in place, and the destructor puts it back. With two
    // crowds alive the later one's sound answers for both, and they have to be destroyed in
    // reverse order to restore the right table.
    before = scene_neighbours_install(&table);
  }
  ~CrowdSound() { scene_neighbours_install(before); }
};

// A crowd opened by hand over fixed slots, without the renderer.
struct Crowd {
  SceneWorldDouble world;
  CrowdSound sound;
  GameRandom random;
  // The callbacks above ignore this object, but the update refuses a null sound, so only its
  // address counts.
  int sound_system = 0;
  Crowd2d c = {};
  Crowd() {
    random_seed(&random, 3);
    c.random = &random;
    c.sound = &sound_system;
    c.game_module = world.module;
    c.open = 1;
    c.texture.ready = 1;
    c.texture.period = CROWD2D_PERIOD;
    for (int32_t i = 0; i < (int32_t)CROWD2D_FRAMES; ++i) c.texture.slots[i] = 100 + i;
    // -1 marks a free slot. The zero left by the initialiser would not do: the snapshot layout
    // reads 0 as section 0, index 0, which is a real handle.
    for (CrowdMember& m : c.members) m.handle = -1;
  }
  // Gives back the borrows on the world's objects while the world still exists; the members are
  // destroyed only after this body has run.
  ~Crowd() { crowd2d_release_actors(&c); }
  int add(uint32_t handle) { return crowd2d_add_member(&c, world.object(handle), handle); }
  int live_cheers() const {
    int n = 0;
    for (const CrowdCheer& k : c.cheers) n += k.life > 0;
    return n;
  }
};

TEST(Crowd2d, TheTextureStepsOnAPeriodOfExactlyThreeTicksAndWraps) {
  Crowd t;
  // Ticks 1002 and 1003 are 2 and 3 past this step, so only the second advances the frame. After
  // frame 15, the last of 16, comes frame 0.
  t.c.texture.last_step = 1000;
  t.c.texture.frame = 14;
  ASSERT_EQ(crowd2d_update(&t.c, 1002), 0);
  EXPECT_EQ(t.c.texture.frame, 14);
  ASSERT_EQ(crowd2d_update(&t.c, 1003), 0);
  EXPECT_EQ(t.c.texture.frame, 15);
  EXPECT_EQ(t.c.texture.last_step, 1003u);
  ASSERT_EQ(crowd2d_update(&t.c, 1006), 0);
  EXPECT_EQ(t.c.texture.frame, 0);
  // A clock that wrapped round still counts its ticks.
  t.c.texture.last_step = 0xFFFFFFFEu;
  // Unsigned subtraction gives 1 - 0xFFFFFFFE = 3, a full period.
  ASSERT_EQ(crowd2d_update(&t.c, 1), 0);
  EXPECT_EQ(t.c.texture.frame, 1);
}

TEST(Crowd2d, UpdateRefusalsAsATable) {
  struct Case {
    const char* name;
    void (*spoil)(Crowd*);
    int want;
  } cases[] = {
      {"not ready", [](Crowd* t) { t->c.texture.ready = 0; }, 22},
      {"no sound", [](Crowd* t) { t->c.sound = nullptr; }, 22},
      {"restoring", [](Crowd* t) { t->c.busy = 1; }, 16},
      {"off the sound owner", [](Crowd* t) { t->sound.owner = 0; }, 1},
      {"a missing source record", [](Crowd* t) { t->sound.level_error = 120; }, 120},
  };
  for (const Case& k : cases) {
    Crowd t;
    k.spoil(&t);
    EXPECT_EQ(crowd2d_update(&t.c, 10), k.want) << k.name;
  }
}

// A new timer lies between 300 and 599. The bounds fit a fall of 4 per update: 300 / 4 = 75, and
// 599 / 4 = 149.75, which runs out on the 150th. A pop is noticed by next_cheer moving on. The
// clock passed in stays at 0, so the texture does not step meanwhile.
TEST(Crowd2d, AQuietMemberPopsEvery75To150UpdatesAndLoudOnesSooner) {
  Crowd t;
  ASSERT_EQ(t.add(SceneWorldDouble::handle(0, 0)), 0);
  int last = -1, pops = 0;
  for (int u = 0; u < 3000; ++u) {
    const uint32_t before = t.c.next_cheer;
    ASSERT_EQ(crowd2d_update(&t.c, 0), 0);
    if (t.c.next_cheer == before) continue;
    ++pops;
    if (last >= 0) {
      EXPECT_GE(u - last, 75);
      EXPECT_LE(u - last, 150);
    }
    last = u;
    EXPECT_GE(t.c.members[0].timer, 300);
    EXPECT_LE(t.c.members[0].timer, 599);
  }
  EXPECT_GE(pops, 20);
  // Level -5 (its magnitude counts): 54 a step, so a pop within 12 updates.
  t.sound.level = -5;
  const uint32_t before = t.c.next_cheer;
  // 599 / 54 is about 11.1, so even the longest timer runs out by the twelfth update.
  for (int u = 0; u < 12; ++u) ASSERT_EQ(crowd2d_update(&t.c, 0), 0);
  EXPECT_NE(t.c.next_cheer, before);
  EXPECT_EQ(t.c.loudness, 5);
  // Without a source the level is taken as 0.
  t.sound.sources = 0;
  ASSERT_EQ(crowd2d_update(&t.c, 0), 0);
  EXPECT_EQ(t.c.loudness, 0);
}

TEST(Crowd2d, TheCheerRingWrapsAndSpritesLiveThreeUpdates) {
  Crowd t;
  ASSERT_EQ(t.add(SceneWorldDouble::handle(0, 0)), 0);
  t.sound.level = 100;  // every update pops
  for (int u = 0; u < 40; ++u) ASSERT_EQ(crowd2d_update(&t.c, 0), 0);
  // Forty pops bring the ring back to slot 0. The far-off position planted next is a mark that
  // goes away only if the following sprite is written over it.
  EXPECT_EQ(t.c.next_cheer, 0u);
  t.c.cheers[0].position[0] = -1.0e6f;
  ASSERT_EQ(crowd2d_update(&t.c, 0), 0);  // the 41st reuses slot 0
  EXPECT_EQ(t.c.next_cheer, 1u);
  EXPECT_NE(t.c.cheers[0].position[0], -1.0e6f);
  EXPECT_EQ(t.c.cheers[0].life, 3);
  // The last three pops have 1, 2 and 3 updates left, and anything older has run out.
  EXPECT_EQ(t.live_cheers(), 3);  // the rest ran out
  t.sound.level = 0;
  // A long timer keeps the member from popping again while the three sprites run out.
  t.c.members[0].timer = 1000;
  for (int u = 0; u < 3; ++u) ASSERT_EQ(crowd2d_update(&t.c, 0), 0);
  EXPECT_EQ(t.live_cheers(), 0);
}

TEST(Crowd2d, ASpriteLandsInsideTheMembersAreaAboveIt) {
  Crowd t;
  WorldObject* o = t.world.object(SceneWorldDouble::handle(1, 4));
  const float lo[4] = {-10.0f, -20.0f, 5.0f, 1.0f}, hi[4] = {10.0f, 20.0f, 50.0f, 1.0f};
  memcpy(o->bounds, lo, sizeof lo);
  memcpy(o->bounds + 4, hi, sizeof hi);
  t.world.place(o, 100.0f, 200.0f, 0.0f);
  ASSERT_EQ(crowd2d_add_member(&t.c, o, SceneWorldDouble::handle(1, 4)), 0);
  const CrowdMember& m = t.c.members[0];
  EXPECT_EQ(m.centre[0], 100.0f);
  EXPECT_EQ(m.centre[1], 200.0f);
  EXPECT_EQ(m.centre[2], 155.0f);
  // The area is nine tenths of the box's half size: 0.9 * 10 = 9 along x and 0.9 * 20 = 18 along
  // y. Sprites therefore fall within 9 of x = 100 and 18 of y = 200.
  EXPECT_EQ(m.u[0], 9.0f);
  EXPECT_EQ(m.v[1], 18.0f);
  EXPECT_EQ(o->borrows, 1u);
  t.c.members[0].timer = 1;
  ASSERT_EQ(crowd2d_update(&t.c, 0), 0);
  const CrowdCheer& k = t.c.cheers[0];
  EXPECT_GE(k.position[0], 91.0f);
  // The upper bound is strict because the random factor runs from -1 up to, but not including, 1,
  // as the loop below checks.
  EXPECT_LT(k.position[0], 109.0f);
  EXPECT_GE(k.position[1], 182.0f);
  EXPECT_LT(k.position[1], 218.0f);
  EXPECT_EQ(k.position[2], 155.0f);
  for (int i = 0; i < 2000; ++i) {
    const float r = crowd_random_signed(&t.random);
    ASSERT_GE(r, -1.0f);
    ASSERT_LT(r, 1.0f);
  }
}

TEST(Crowd2d, MembersFillFreeSlotsAndLeaveByHandleOrSection) {
  Crowd t;
  // Handles go round sections 0 to 2, so sections 0 and 1 get 43 members and section 2 gets 42.
  // Slot 1 holds section 1, index 0, which is the member removed by handle below.
  for (uint32_t i = 0; i < CROWD2D_MEMBERS; ++i) ASSERT_EQ(t.add(SceneWorldDouble::handle(i % 3, i / 3)), 0) << i;
  EXPECT_EQ(t.add(SceneWorldDouble::handle(0xFF, 1)), 0);  // all used: ignored
  // An ignored add must not borrow the object, since no member would be there to give it back.
  EXPECT_EQ(t.world.shared_objects[1].borrows, 0u);
  EXPECT_EQ(crowd2d_member_place(&t.c, &t.world.shared_objects[1], SceneWorldDouble::handle(0xFF, 1), 5), 16);
  EXPECT_EQ(crowd2d_member_place(&t.c, &t.world.shared_objects[1], SceneWorldDouble::handle(0xFF, 1), 128), 22);
  ASSERT_EQ(crowd2d_remove_member(&t.c, SceneWorldDouble::handle(1, 0)), 0);
  EXPECT_EQ(t.c.members[1].handle, -1);
  EXPECT_EQ(t.world.objects[1][0].borrows, 0u);
  ASSERT_EQ(crowd2d_release_section(&t.c, 2), 0);
  int used = 0;
  for (const CrowdMember& m : t.c.members) used += m.handle != -1;
  EXPECT_EQ(used, 128 - 1 - 42);
  EXPECT_TRUE(crowd2d_holds_members(&t.c));
  ASSERT_EQ(crowd2d_release_actors(&t.c), 0);
  EXPECT_FALSE(crowd2d_holds_members(&t.c));
  t.world.objects[0][0].retired = 1;
  EXPECT_EQ(t.add(SceneWorldDouble::handle(0, 0)), 16);
}

TEST(Crowd2d, ResetFreesMembersRestartsTimersAndClearsSprites) {
  Crowd t;
  ASSERT_EQ(t.add(SceneWorldDouble::handle(0, 2)), 0);
  t.sound.level = 100;
  ASSERT_EQ(crowd2d_update(&t.c, 0), 0);
  ASSERT_EQ(crowd2d_reset(&t.c), 0);
  EXPECT_EQ(t.live_cheers(), 0);
  EXPECT_EQ(t.c.next_cheer, 0u);
  EXPECT_EQ(t.c.loudness, 0);
  EXPECT_EQ(t.world.objects[0][2].borrows, 0u);
  for (const CrowdMember& m : t.c.members) {
    EXPECT_EQ(m.handle, -1);
    EXPECT_GE(m.timer, 300);
    EXPECT_LE(m.timer, 599);
  }
  t.c.busy = 1;
  EXPECT_EQ(crowd2d_reset(&t.c), 16);
  t.c.busy = 0;
}

TEST(Crowd2d, SnapshotAndRestoreInSteps) {
  MemorySnapshotStream stream;
  Crowd a;
  // One handle of each kind: a section object, a shared object under 0xFF and an instance under
  // 0x80. The restore has to find the last two in b's own world.
  const uint32_t hs[] = {SceneWorldDouble::handle(0, 3), SceneWorldDouble::handle(0xFF, 9),
                         SceneWorldDouble::handle(0x80, 2)};
  for (uint32_t h : hs) ASSERT_EQ(a.add(h), 0);
  ASSERT_EQ(crowd2d_remove_member(&a.c, hs[0]), 0);  // slot 0 stays free
  ASSERT_EQ(crowd2d_snapshot_write(&a.c, stream.stream()), 0);
  // 128 members at four bytes each, so only the handles are saved. The centres compared further
  // down must therefore have been worked out again from the objects of the restoring world.
  ASSERT_EQ(stream.bytes.size(), 512u);

  Crowd b;
  ASSERT_EQ(b.add(SceneWorldDouble::handle(2, 2)), 0);
  CrowdRestore r = {};
  ASSERT_EQ(crowd2d_restore_begin(&r, &b.c, &b.world.tables, &b.world.pool, stream.stream()), 0);
  // Beginning a restore lets go of the members the crowd already had. Until the restore is
  // finished, an add and a second restore are refused with 16.
  EXPECT_EQ(b.world.objects[2][2].borrows, 0u);
  EXPECT_EQ(b.add(hs[0]), 16);
  CrowdRestore other = {};
  EXPECT_EQ(crowd2d_restore_begin(&other, &b.c, &b.world.tables, &b.world.pool, stream.stream()), 16);
  uint32_t done = 0;
  ASSERT_EQ(crowd2d_restore_step(&r, &done), 0);
  EXPECT_EQ(done, 1u);
  EXPECT_EQ(b.c.busy, 0);
  for (uint32_t i = 0; i < CROWD2D_MEMBERS; ++i) {
    EXPECT_EQ(b.c.members[i].handle, a.c.members[i].handle) << i;
    EXPECT_EQ(memcmp(b.c.members[i].centre, a.c.members[i].centre, 16), 0) << i;
  }
  EXPECT_EQ(b.world.instances[2].object.borrows, 1u);
}

TEST(Crowd2d, ARestoreOfAHandleThatNamesNothingFailsAndIsDiscarded) {
  MemorySnapshotStream stream;
  // All ones reads as -1 in each four-byte slot, so the members are free unless overwritten below.
  // A handle is stored with its section in the first byte and its index in the next.
  std::vector<uint8_t> bytes(512, 0xFF);
  bytes[8] = 0xFF;
  bytes[9] = 60;  // slot 2: shared list index 60, past its 48 objects
  bytes[10] = bytes[11] = 0;
  bytes[4] = 1;  // slot 1: section 1, index 0
  bytes[5] = bytes[6] = bytes[7] = 0;
  stream.bytes = bytes;
  Crowd b;
  CrowdRestore r = {};
  ASSERT_EQ(crowd2d_restore_begin(&r, &b.c, &b.world.tables, &b.world.pool, stream.stream()), 0);
  uint32_t done = 0;
  EXPECT_EQ(crowd2d_restore_step(&r, &done), 120);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(crowd2d_restore_step(&r, &done), 120);  // latched
  // Slot 1 was placed before slot 2 failed, so its borrow is still held. The discard is what gives
  // it back, which is why a failed restore must not simply be dropped.
  EXPECT_EQ(b.world.objects[1][0].borrows, 1u);
  StepResult out;
  ASSERT_EQ(crowd2d_restore_discard(&r, &out), 0);
  EXPECT_EQ(out.error, 120);
  EXPECT_EQ(out.done, 1u);
  EXPECT_EQ(b.c.busy, 0);
  EXPECT_EQ(b.world.objects[1][0].borrows, 0u);
  // A short stream fails the begin.
  MemorySnapshotStream short_stream;
  short_stream.bytes.assign(100, 0xFF);
  CrowdRestore s = {};
  EXPECT_EQ(crowd2d_restore_begin(&s, &b.c, &b.world.tables, &b.world.pool, short_stream.stream()), 120);
  // A restore whose begin failed is discarded in the same way, and the crowd must not be left
  // busy.
  EXPECT_EQ(crowd2d_restore_discard(&s, &out), 0);
  EXPECT_EQ(out.error, 120);
  EXPECT_EQ(b.c.busy, 0);
}

struct Frames {
  DrawRig rig;
  DrawCommandList list = {};
  DrawListEntry* first = nullptr;
  CrowdTexture texture = {};
  Frames() {
    rig.start_frame(&list, &first);
    for (uint32_t k = 0; k < DRAW_CMD_MAIN_KINDS; k++) draw_pool_create(rig.d, k);
    texture.draw_context = rig.d;
    for (int32_t& s : texture.slots) s = -1;
  }
  ~Frames() {
    crowd2d_texture_release(&texture);
    graphics_batcher_clear_queue(rig.batcher);
    for (uint32_t k = 0; k < DRAW_CMD_MAIN_KINDS; k++) draw_pool_free(rig.d, k);
    rig.renderer()->draw_list = nullptr;
    EXPECT_EQ(draw_list_destroy(&list), 1);
    frame_vertex_buffers_destroy(rig.d);
    rig.d->main_colour_view = nullptr;
  }
};

TEST(Crowd2d, TheTextureTakesSixteenNamedFrames) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int want;
  } cases[] = {
      {"complete", shpx_crowd_file(), 0},
      {"an07 missing", shpx_crowd_file(7), 120},
      {"not a shape file", std::vector<uint8_t>(64, 1), 22},
  };
  for (const Case& k : cases) {
    Frames f;
    EXPECT_EQ(crowd2d_texture_parse(&f.texture, k.bytes.data(), k.bytes.size(), 77), k.want) << k.name;
    EXPECT_EQ(f.texture.ready, k.want == 0 ? 1 : 0) << k.name;
    if (k.want == 0) {
      EXPECT_EQ(f.texture.last_step, 77u);
      for (int32_t s : f.texture.slots) EXPECT_GE(s, 0);
    }
  }
}

TEST(Crowd2d, TheDrawEmitsTheLiveSpritesUnderOnePushedState) {
  Frames f;
  const std::vector<uint8_t> bytes = shpx_crowd_file();
  ASSERT_EQ(crowd2d_texture_parse(&f.texture, bytes.data(), bytes.size(), 0), 0);
  Crowd t;
  // This copies the slot numbers, so two structs now name the same textures and only one of them
  // may release them.
  t.c.texture = f.texture;
  t.c.texture.frame = 5;
  t.c.cheers[3].life = 2;
  t.c.cheers[9].life = 1;
  t.c.cheers[11].life = 0;
  RenderStateRecord* before = f.rig.d->state;
  ASSERT_EQ(crowd2d_draw(&t.c, f.rig.d, &f.list), 0);
  EXPECT_EQ(f.rig.d->state, before);
  // This is a reference, so the later check of the count sees what the second draw did: with no
  // live sprite it succeeds and adds nothing.
  const DrawListBank& bank = f.list.banks[f.rig.d->frame_index & 1];
  ASSERT_EQ(bank.count, 2u);
  EXPECT_EQ(bank.entries[0].state.textures[0], f.texture.slots[5]);
  EXPECT_EQ(bank.entries[0].state.control >> 26, 4u);
  for (CrowdCheer& k : t.c.cheers) k.life = 0;
  ASSERT_EQ(crowd2d_draw(&t.c, f.rig.d, &f.list), 0);
  EXPECT_EQ(bank.count, 2u);
  t.c.texture.ready = 0;
  EXPECT_EQ(crowd2d_draw(&t.c, f.rig.d, &f.list), 22);
  for (int32_t& s : t.c.texture.slots) s = -1;  // released by the frames' owner
}

TEST(Crowd2d, InitLoadsClaimsAndDestroyGivesEverythingBack) {
  FileServiceRig files{{{"data/textures/crwd.xsh", shpx_crowd_file()}}};
  DrawRig rig;
  CrowdSound sound;
  SceneWorldDouble world;
  GameRandom random;
  random_seed(&random, 1);
  int sound_system = 0;
  Crowd2d c = {};
  ASSERT_EQ(crowd2d_init(&c, rig.d, files.service, 10, world.module, &sound_system, &random), 0);
  EXPECT_EQ(sound.borrows, 1);
  EXPECT_EQ(c.claimed, 1);
  EXPECT_EQ(rig.renderer()->crowd_texture.claimed, 1u);
  EXPECT_EQ(rig.renderer()->crowd_texture.slot, c.texture.slots[0]);
  for (const CrowdMember& m : c.members) {
    EXPECT_EQ(m.handle, -1);
    EXPECT_GE(m.timer, 300);
    EXPECT_LE(m.timer, 599);
  }
  Crowd2d second = {};
  // The first crowd still holds the renderer's crowd record, so a second init on the same renderer
  // is refused.
  EXPECT_EQ(crowd2d_init(&second, rig.d, files.service, 10, world.module, &sound_system, &random), 16);
  EXPECT_EQ(crowd2d_add_member(&c, &world.objects[0][1], SceneWorldDouble::handle(0, 1)), 0);
  ASSERT_EQ(crowd2d_destroy(&c, 10), 0);
  EXPECT_EQ(sound.returns, 1);
  EXPECT_EQ(rig.renderer()->crowd_texture.claimed, 0u);
  EXPECT_EQ(world.objects[0][1].borrows, 0u);
  EXPECT_EQ(c.open, 0);
  EXPECT_EQ(crowd2d_destroy(&c, 10), 0);

  FileServiceRig broken{{{"data/textures/crwd.xsh", shpx_crowd_file(7)}}};
  Crowd2d d = {};
  EXPECT_EQ(crowd2d_init(&d, rig.d, broken.service, 10, world.module, &sound_system, &random), 120);
  EXPECT_EQ(d.texture.ready, 0);
  EXPECT_EQ(crowd2d_update(&d, 0), 22);  // unusable
  EXPECT_EQ(rig.renderer()->crowd_texture.claimed, 0u);
  EXPECT_EQ(crowd2d_destroy(&d, 10), 0);
  // One return comes from the first crowd and one from this one: a failed texture load still
  // leaves the crowd holding its sound borrow, so it has to be destroyed too. The repeated destroy
  // of c added nothing.
  EXPECT_EQ(sound.returns, 2);
}

// A refused borrow keeps the crowd closed, so its destroy gives back nothing it never took;
// a borrow granted with a status opens the crowd (holding the borrow) and hands that status on.
TEST(Crowd2d, ARefusedSoundBorrowLeavesTheCrowdClosed) {
  FileServiceRig files{{{"data/textures/crwd.xsh", shpx_crowd_file()}}};
  DrawRig rig;
  CrowdSound sound;
  SceneWorldDouble world;
  GameRandom random;
  random_seed(&random, 1);
  int sound_system = 0;
  struct Case {
    int32_t granted;
    int answer;
    int expected;
    int32_t open;
  };
  // The third row is a refusal that comes with status 0. Init has to turn it into 5, since a 0
  // would tell the caller that the crowd had opened.
  const Case cases[] = {{0, 16, 16, 0}, {0, 132, 132, 0}, {0, 0, 5, 0}, {1, 34, 34, 1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.answer);
    sound.borrow_granted = k.granted;
    sound.borrow_answer = k.answer;
    sound.borrows = sound.returns = 0;
    Crowd2d c = {};
    EXPECT_EQ(crowd2d_init(&c, rig.d, files.service, 10, world.module, &sound_system, &random), k.expected);
    EXPECT_EQ(c.open, k.open);
    EXPECT_EQ(sound.borrows, k.granted);
    if (k.granted) continue;
    EXPECT_EQ(crowd2d_destroy(&c, 10), 0);
    EXPECT_EQ(sound.returns, 0) << "nothing taken, nothing given back";
  }
}

}  // namespace

namespace {

// A model of two used meshes (capacity 3): mesh 0 with materials referring to textures 1
// and 0x8001, mesh 1 missing; a texture table of 4.
struct BoundModel {
  uint16_t refs[3] = {1, 0x8001, 3};
  WorldModelMesh mesh0 = {3, 4, refs};
  // The third pointer lies within the capacity but past the two used meshes, so a request for mesh
  // 2 must be ignored even though a mesh is there.
  const WorldModelMesh* meshes[3] = {&mesh0, nullptr, &mesh0};
  int texture_words[4] = {};
  const void* textures[4] = {&texture_words[0], &texture_words[1], &texture_words[2], &texture_words[3]};
  WorldModelTextures table = {2, 3, meshes, 4, textures, nullptr};
  WorldModel model = {};
  WorldObject object = {};
  BoundModel() {
    model.textures = &table;
    object.model_link = &model;
  }
};

TEST(Crowd2dBind, AMaterialShowsTheClaimedCrowdRecordAndTheModelCountsOnce) {
  Crowd t;
  DrawRig rig;
  GameRenderer::CrowdTextureRecord* r = &rig.d->renderer->crowd_texture;
  t.c.draw_context = rig.d;
  BoundModel b;
  EXPECT_EQ(crowd2d_bind_model_texture(&t.c, &b.object, 0, 0), ZARN_EBUSY);  // not claimed
  r->claimed = 1;
  t.c.claimed = 1;
  r->users = 2;  // another model bound before
  ASSERT_EQ(crowd2d_bind_model_texture(&t.c, &b.object, 0, 0), 0);
  EXPECT_EQ(b.textures[1], r);
  EXPECT_EQ(b.table.crowd_record, r);
  EXPECT_EQ(r->users, 3u);
  ASSERT_EQ(crowd2d_bind_model_texture(&t.c, &b.object, 0, 2), 0);
  EXPECT_EQ(b.textures[3], r);
  // The table remembers the record it is bound to, so a second material of the same model does not
  // raise the user count again.
  EXPECT_EQ(r->users, 3u);
  EXPECT_EQ(b.textures[0], &b.texture_words[0]);

  struct Case {
    const char* name;
    int32_t mesh, material;
    int want;
  } cases[] = {
      {"mesh past the used ones", 2, 0, 0},   {"material past the used ones", 0, 3, 0},
      {"negative mesh", -1, 0, ZARN_ERANGE},  {"negative material", 0, -1, ZARN_ERANGE},
      {"bit 15", 0, 1, ZARN_ERANGE},          {"missing mesh", 1, 0, ZARN_ENODATA},
  };
  for (const Case& k : cases) EXPECT_EQ(crowd2d_bind_model_texture(&t.c, &b.object, k.mesh, k.material), k.want) << k.name;
  // Bit 15 refuses even where the table is long enough to hold the index.
  std::vector<const void*> wide(0x10000, nullptr);
  // 0x8001 is 32769, well inside 65536 entries, so the refusal has to come from bit 15 and not
  // from the length.
  b.table.textures = wide.data();
  b.table.texture_count = 0x10000;
  EXPECT_EQ(crowd2d_bind_model_texture(&t.c, &b.object, 0, 1), ZARN_ERANGE);
  EXPECT_EQ(wide[0x8001], nullptr);
  b.table.textures = b.textures;
  b.table.texture_count = 4;
  b.refs[2] = 4;  // past the texture table
  EXPECT_EQ(crowd2d_bind_model_texture(&t.c, &b.object, 0, 2), ZARN_ERANGE);
  b.table.mesh_capacity = 1;  // more used than room
  // Mesh 1 is missing, yet the answer is ZARN_ERANGE and not ZARN_ENODATA: the used count is held
  // against the capacity before the mesh is looked up.
  EXPECT_EQ(crowd2d_bind_model_texture(&t.c, &b.object, 1, 0), ZARN_ERANGE);
  b.mesh0.material_capacity = 2;
  b.table.mesh_capacity = 3;
  // The reference is valid again, so the only thing wrong is three used materials in a capacity of
  // 2.
  b.refs[2] = 3;
  EXPECT_EQ(crowd2d_bind_model_texture(&t.c, &b.object, 0, 2), ZARN_ERANGE);

  BoundModel other;
  int stranger = 0;
  other.table.crowd_record = &stranger;  // bound to another renderer's record
  EXPECT_EQ(crowd2d_bind_model_texture(&t.c, &other.object, 0, 0), ZARN_EBUSY);
  other.table.crowd_record = nullptr;
  // One more user would wrap the count to 0. The refusal must leave the table unbound, or a later
  // bind would take the model as already counted.
  r->users = UINT32_MAX;
  EXPECT_EQ(crowd2d_bind_model_texture(&t.c, &other.object, 0, 0), ZARN_EOVERFLOW);
  EXPECT_EQ(other.table.crowd_record, nullptr);
  r->users = 0;
  other.model.textures = nullptr;
  EXPECT_EQ(crowd2d_bind_model_texture(&t.c, &other.object, 0, 0), ZARN_EINVAL);
  other.model.textures = &other.table;
  t.c.texture.ready = 0;
  EXPECT_EQ(crowd2d_bind_model_texture(&t.c, &other.object, 0, 0), ZARN_EINVAL);
  t.c.texture.ready = 1;
  t.c.busy = 1;
  EXPECT_EQ(crowd2d_bind_model_texture(&t.c, &other.object, 0, 0), ZARN_EBUSY);
  t.c.busy = 0;
}

}  // namespace
