/*
 * Checks the trail path that draws particles one sprite at a time, and the emitter item and set
 * calls that lead into it. Two plain functions take the place of the sprite drawing and append
 * what they are given to a global vector, so positions, sizes and colours can be compared as
 * numbers. SpriteTrail builds the context, draw list, random table and a small ring of points,
 * installs those functions, and puts the former ones back when it goes. A test changes a few
 * emitter fields, draws, then reads the recorded sprites together with the context's sticky error.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "game/loop/game_random.h"
#include "gfx/draw/effect_random.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/draw/graphics_batcher.h"
#include "gfx/effects/bone_effects.h"
#include "gfx/effects/trails.h"
#include "tests/support/draw_rig.h"

namespace {

// The effect texture table holds one 32-bit selector per entry, as the texture loader writes it.
void selector_set(int8_t* table, uint32_t index, int32_t selector) { memcpy(table + 4 * index, &selector, 4); }

struct Sprite {
  float position[4];
  float size;
  float colour[4];
};

// The operations table holds bare function pointers with no user argument, so the recorder and its
// room answer share state with the tests through globals. The SpriteTrail constructor resets both,
// which keeps one test's sprites out of the next.
std::vector<Sprite> g_sprites;
bool g_room = true;

// Copies both arrays by value, so the sprite can be read after the draw call has returned. It
// writes no vertices and no list entries.
void record(DrawContext*, DrawCommandList*, const float position[4], float size, const float colour[4]) {
  Sprite s;
  memcpy(s.position, position, 16);
  s.size = size;
  memcpy(s.colour, colour, 16);
  g_sprites.push_back(s);
}
bool room(DrawContext*) { return g_room; }
const TrailSpriteOps kRecording = {record, room};

// A draw context whose clip matrix puts every point at depth 100 (its fourth column is
// (0, 0, 0, 100)), with a recording sprite table.
struct SpriteTrail {
  DrawRig rig;
  DrawCommandList list = {};
  DrawListEntry* first = nullptr;
  GameRandom random;
  EffectRandomTable table = {};
  const TrailSpriteOps* before = nullptr;
  std::vector<float> positions, velocities;
  ParticleEmitter e = {};
  SpriteTrail(int32_t ring, uint32_t count) {
    rig.start_frame(&list, &first);
    random_seed(&random, 13);
    // GoogleTest's ASSERT macros cannot be used in a constructor, so a failure here is recorded
    // and construction goes on.
    EXPECT_EQ(effect_random_table_create(&table, &random), 1);
    d()->effect_random = &table;
    float* m = d()->m.world_view_projection;
    memset(m, 0, 64);
    m[15] = 100.0f;
    // The call hands back the table that was active. Because each object keeps its own, several
    // can nest, as t, u and v do in the last test: they are destroyed in reverse order and unwind
    // to the first table.
    before = trail_sprite_ops_install(&kRecording);
    g_sprites.clear();
    g_room = true;
    positions.assign(4 * (size_t)ring, 0.0f);
    velocities.assign(4 * (size_t)ring, 0.0f);
    for (int32_t p = 0; p < ring; ++p) {
      // Points lie ten units apart on x, so a sprite's x names its place on the trail: 20 is point
      // 2, and 15 is halfway from point 1 to point 2.
      positions[4 * (size_t)p] = 10.0f * (float)p;
      // The fourth velocity component marks the point as visible; 0 there hides the particles of
      // its segment.
      velocities[4 * (size_t)p + 3] = 1.0f;
    }
    e.positions = (float(*)[4])positions.data();
    e.velocities = (float(*)[4])velocities.data();
    e.count = ring;
    e.capacity = ring;
    // The newest point sits one past the write index, so index 0 makes point 1 the newest and
    // point 0 the oldest; in a ring of one, point 0 is both.
    e.write_index = 0;
    e.draw_flag = 1;
    EmitterState& s = e.state;
    s.count = count;
    s.interval = 0.1f;
    s.life_base = 50.0f;  // lifetimes of 50 + u x 0: every particle lives
    s.size_base = 4.0f;
    s.colour_base[3] = 128.0f;
    s.ghost_weight = 1.0f;
  }
  // What refers to the list and the random table is cleared before they are freed: the queue and
  // the renderer's draw_list go before the list, effect_random before the table. The members, rig
  // included, are destroyed after this body, so d() still works throughout it.
  ~SpriteTrail() {
    trail_sprite_ops_install(before);
    graphics_batcher_clear_queue(rig.batcher);
    rig.renderer()->draw_list = nullptr;
    EXPECT_EQ(draw_list_destroy(&list), 1);
    d()->effect_random = nullptr;
    effect_random_table_free(&table);
    frame_vertex_buffers_destroy(d());
    d()->main_colour_view = nullptr;
  }
  DrawContext* d() { return rig.d; }
};

TEST(TrailSprites, EachParticleOfEachSegmentIsOneSprite) {
  SpriteTrail t(3, 6);  // two particles per segment
  trail_draw(t.d(), &t.list, &t.e);
  ASSERT_EQ(t.d()->sticky_error, 0);
  // Three segments of two particles: sprites 0 and 1 run from point 1 to 2, sprites 2 and 3 from
  // point 2 to 0, and sprites 4 and 5 stay on point 0.
  ASSERT_EQ(g_sprites.size(), 6u);
  // Segment 1 runs from point 1 to point 2, halfway for the second particle; the last
  // segment has the oldest point (0) at both ends.
  EXPECT_FLOAT_EQ(g_sprites[0].position[0], 10.0f);
  EXPECT_FLOAT_EQ(g_sprites[1].position[0], 15.0f);
  EXPECT_FLOAT_EQ(g_sprites[4].position[0], 0.0f);
  EXPECT_FLOAT_EQ(g_sprites[5].position[0], 0.0f);
  EXPECT_EQ(g_sprites[0].position[3], 1.0f);
  EXPECT_EQ(g_sprites[0].size, 4.0f);
  EXPECT_EQ(g_sprites[0].colour[0], 1.0f);
}

TEST(TrailSprites, AnInvisibleNewestPointAgesAndSkipsWithoutDrawing) {
  SpriteTrail t(2, 2);
  t.velocities[4 * 1 + 3] = 0.0f;  // the newest point, at write index + 1
  t.e.state.size_delta = 50.0f;  // the size shows the age (t x 50 / 50) and the eighth value
  t.e.state.size_spread = 1.0f;
  trail_draw(t.d(), &t.list, &t.e);
  ASSERT_EQ(t.d()->sticky_error, 0);
  ASSERT_EQ(g_sprites.size(), 1u);
  // The one particle drawn is one interval old and drew its lifetime from the value after
  // the nine skipped ones, its eighth value eight after that.
  const float u8 = t.table.values[(0 + 9 + 9) & 0x7FFF];
  // At age 0.1 the growth is 0.1 x 50 / 50 = 0.1, on top of base 4 plus the value at table index
  // 18. A skipped particle that used up more or fewer than nine values would shift that index. The
  // comparison is exact, so regrouping this expression may change the last bit and fail the test.
  EXPECT_EQ(g_sprites[0].size, 0.1f * 50.0f / 50.0f + (1.0f * u8 + 4.0f));
}

TEST(TrailSprites, GhostPassesStopOnceTheirTimeFallsBelowZero) {
  // One point and three particles 0.1 apart. Each further pass takes 0.15 off the age: 0.2 leaves
  // 0.05 and then -0.1, so the third particle gets two passes, while 0.1 falls to -0.05 at once.
  // The limit of five ghosts is not reached.
  SpriteTrail t(1, 3);
  t.e.state.ghosts = 5;
  t.e.state.ghost_spacing = 0.15f;
  t.e.state.ghost_weight = 0.25f;
  trail_draw(t.d(), &t.list, &t.e);
  ASSERT_EQ(t.d()->sticky_error, 0);
  // Ages 0, 0.1 and 0.2: one, one and two passes.
  ASSERT_EQ(g_sprites.size(), 4u);
  EXPECT_FLOAT_EQ(g_sprites[2].colour[0], 1.0f);
  // The second pass of the oldest particle is one ghost weight fainter: 1 - 0.25 = 0.75.
  EXPECT_FLOAT_EQ(g_sprites[3].colour[0], 0.75f);
}

TEST(TrailSprites, NearPointsAreSkippedAndBigOnesCappedAt128Pixels) {
  SpriteTrail t(1, 1);
  t.e.state.size_base = 1.0e6f;
  t.rig.renderer()->settings->state.effect_scale = 2.0f;
  trail_draw(t.d(), &t.list, &t.e);
  ASSERT_EQ(g_sprites.size(), 1u);
  // The cap is in pixels on screen, so it is divided by the effect scale and multiplied back by
  // the depth: 128 / 2 x 100 = 6400, far below the million asked for.
  EXPECT_FLOAT_EQ(g_sprites[0].size, 128.0f / 2.0f * 100.0f);
  g_sprites.clear();
  // The depth now equals near_z exactly, which shows that the limit itself counts as too near. The
  // skip is no failure, so the sticky error stays 0.
  t.d()->m.world_view_projection[15] = t.d()->view->near_z;  // at the near limit
  trail_draw(t.d(), &t.list, &t.e);
  EXPECT_TRUE(g_sprites.empty());
  EXPECT_EQ(t.d()->sticky_error, 0);
}

TEST(TrailSprites, TheWalkStopsWhenNoSpriteFits) {
  SpriteTrail t(70, 700);
  // Running out of room ends the walk quietly: no sprite and no sticky error, in contrast to the
  // failure latched below.
  g_room = false;
  trail_draw(t.d(), &t.list, &t.e);
  EXPECT_TRUE(g_sprites.empty());
  EXPECT_EQ(t.d()->sticky_error, 0);
  // The unbuilt table latches 129 at the first sprite.
  trail_sprite_ops_install(nullptr);
  g_room = true;
  t.e.count = 1;
  trail_draw(t.d(), &t.list, &t.e);
  EXPECT_EQ(t.d()->sticky_error, 129);
}

TEST(EffectItems, PrepareTakesTheFrameBlendAndLayer) {
  SpriteTrail t(1, 1);
  int8_t* table = t.d()->effect_textures;
  ASSERT_NE(table, nullptr);
  selector_set(table, 40, 17);
  selector_set(table, 41, -1);
  // layer_index picks an entry from this table, so with three entries the valid indices are 0 to
  // 2.
  const uint32_t blends[3] = {0, 0x25, 3};
  t.e.enabled = 1;
  t.e.first_texture = 38;
  t.e.frame = 2.9f;
  t.e.layer_index = 1;
  int ok = -1;
  // The fraction of the frame is dropped: 38 + 2 = 40, whose selector is 17. Layer index 1 picks
  // blend 0x25, of which the low five bits, 5, are kept, and the layer 23 goes into the top six
  // bits of control.
  ASSERT_EQ(effect_item_prepare(&t.e, 23, t.d(), blends, 3, &ok), 0);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(t.e.render_state.textures[0], 17);
  EXPECT_EQ(t.e.render_state.textures[1], 0);
  EXPECT_EQ(t.e.render_state.blend >> 2 & 0x1Fu, 5u);
  EXPECT_EQ(t.e.render_state.control >> 26, 23u);
  t.e.first_texture = 39;  // a slot not loaded: nothing to draw
  // 39 + 2 = 41 holds -1. The call still returns 0, and only ok tells the caller that there is
  // nothing to draw.
  EXPECT_EQ(effect_item_prepare(&t.e, 7, t.d(), blends, 3, &ok), 0);
  EXPECT_EQ(ok, 0);
  struct Case {
    const char* name;
    uint32_t selector;
    float phase;
    uint32_t blend;
  } refused[] = {{"selector 81", 79, 2.9f, 0}, {"blend past the table", 38, 2.0f, 3}};
  for (const Case& c : refused) {
    t.e.first_texture = c.selector;
    t.e.frame = c.phase;
    t.e.layer_index = c.blend;
    // Both rows come back as 22: 79 + 2 gives entry 81, and blend index 3 is one past a table of
    // three.
    EXPECT_EQ(effect_item_prepare(&t.e, 7, t.d(), blends, 3, &ok), 22) << c.name;
  }
  t.e.enabled = 0;
  EXPECT_EQ(effect_item_prepare(&t.e, 7, t.d(), blends, 3, &ok), 0);
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(effect_item_prepare(nullptr, 7, t.d(), blends, 3, &ok), 22);
}

TEST(EffectItems, DrawPushesTheEmittersStateAroundTheTrail) {
  SpriteTrail t(2, 2);
  selector_set(t.d()->effect_textures, 5, 9);
  const uint32_t blends[1] = {2};
  t.e.enabled = 1;
  t.e.first_texture = 5;
  // The emitter's render state is in force only while its trail is drawn. This copy is compared
  // byte for byte to show that the context gets its own state back.
  const RenderStateRecord before = *t.d()->state;
  effect_item_draw(&t.e, 7, t.d(), &t.list, blends, 1);
  EXPECT_EQ(t.d()->sticky_error, 0);
  EXPECT_EQ(g_sprites.size(), 2u);
  EXPECT_EQ(memcmp(t.d()->state, &before, sizeof before), 0);
  // Index 4 lies outside the one-entry blend table; here the refusal shows up as a latched sticky
  // error, since this call returns no code.
  t.e.layer_index = 4;
  effect_item_draw(&t.e, 7, t.d(), &t.list, blends, 1);
  EXPECT_EQ(t.d()->sticky_error, 1);
}

TEST(EffectSets, EveryEmitterDrawsAsAnItemOnTheOwnersLayer) {
  struct Case {
    const char* name;
    int visibility;  // -1 none, else sprite mode + 2 x show effects
    int character_layer;  // -2: a rider owns the set
    uint8_t owner_sprites, owner_effects;
    uint8_t sprite_mode;
    uint32_t layer;
    bool drawn;
  } cases[] = {
      {"a rider drawing records", -1, -2, 0, 1, 0, 7, true},
      {"a rider drawing sprites", -1, -2, 1, 1, 1, 7, true},
      {"a rider with effects off", -1, -2, 1, 0, 1, 7, false},
      {"sprites by the visibility record", 1 + 2, -2, 0, 0, 1, 7, true},
      {"a visibility record hiding effects", 1, -2, 1, 0, 1, 7, false},
      {"a character without a layer", -1, -1, 0, 1, 1, 23, true},
      {"a character on layer 4", -1, 4, 0, 1, 1, 5, true},
      {"a character with effects off", -1, 4, 0, 0, 1, 5, false},
  };
  for (const Case& c : cases) {
    SpriteTrail t(2, 2);
    selector_set(t.d()->effect_textures, 5, 9);
    const uint32_t blends[1] = {2};
    t.e.enabled = 1;
    t.e.first_texture = 5;
    // 0xEE is neither of the two modes, so finding it later proves that the set never wrote the
    // flag.
    t.e.draw_flag = 0xEE;
    // Drawing records needs the trail pool; a disabled emitter still takes the mode.
    if (!c.sprite_mode) t.e.enabled = 0;
    EffectRider rider = {};
    EffectCharacter character = {};
    EmitterVisibility visibility = {};
    ParticleEmitterSet set = {};
    // Copied after the fields above are set, so it draws the same ring through the same point
    // arrays. Its slot, 7, leaves gaps in the set that must be passed over.
    ParticleEmitter second = t.e;
    set.emitters[3] = &t.e;
    set.emitters[7] = &second;
    if (c.character_layer == -2) {
      rider.sprite_mode = c.owner_sprites;
      rider.effects_visible = c.owner_effects;
      set.rider = &rider;
    } else {
      character.layer = c.character_layer;
      character.effects_visible = c.owner_effects;
      set.character = &character;
    }
    // A visibility record overrides the owner: 1 + 2 turns on sprites and effects for a rider that
    // has both off, and 1 alone hides effects although the rider's sprite mode is on.
    if (c.visibility >= 0) {
      visibility = {(uint8_t)(c.visibility & 1), (uint8_t)(c.visibility >> 1)};
      set.visibility = &visibility;
    }
    effect_set_draw(&set, t.d(), &t.list, blends, 1);
    EXPECT_EQ(t.d()->sticky_error, 0) << c.name;
    if (!c.drawn) {
      EXPECT_EQ(t.e.draw_flag, 0xEE) << c.name;
      EXPECT_TRUE(g_sprites.empty()) << c.name;
      continue;
    }
    EXPECT_EQ(t.e.draw_flag, c.sprite_mode) << c.name;
    EXPECT_EQ(second.draw_flag, c.sprite_mode) << c.name;
    if (c.sprite_mode) {
      EXPECT_EQ(g_sprites.size(), 4u) << c.name;  // both emitters
      // A rider's effects go on layer 7. A character's go one above its own layer, so 4 gives 5,
      // and a character with layer -1 gets 23.
      EXPECT_EQ(t.e.render_state.control >> 26, c.layer) << c.name;
    }
  }
}

TEST(EffectSets, DrawingStopsAtTheFirstFailure) {
  SpriteTrail t(2, 2);
  selector_set(t.d()->effect_textures, 5, 9);
  const uint32_t blends[1] = {2};
  t.e.enabled = 1;
  t.e.first_texture = 5;
  EffectCharacter character = {};
  character.effects_visible = 1;
  ParticleEmitterSet set = {};
  set.character = &character;
  ParticleEmitter broken = t.e;
  broken.layer_index = 1;  // outside the table
  set.emitters[0] = &broken;
  set.emitters[1] = &t.e;
  t.e.draw_flag = 0xEE;
  effect_set_draw(&set, t.d(), &t.list, blends, 1);
  EXPECT_NE(t.d()->sticky_error, 0);
  EXPECT_TRUE(g_sprites.empty());
  EXPECT_EQ(t.e.draw_flag, 0xEE);  // the emitters after the failing one are not touched
  // A set already failed is left alone; a missing set or list latches.
  effect_set_draw(&set, t.d(), &t.list, blends, 1);
  // New contexts are used from here on because the first one already carries an error and could
  // not show a newly latched one.
  SpriteTrail u(2, 2);
  effect_set_draw(nullptr, u.d(), &u.list, blends, 1);
  EXPECT_NE(u.d()->sticky_error, 0);
  SpriteTrail v(2, 2);
  effect_set_draw(&set, v.d(), nullptr, blends, 1);
  EXPECT_NE(v.d()->sticky_error, 0);
  // With no context there is nowhere to latch an error, so the call only has to return.
  effect_set_draw(&set, nullptr, &v.list, blends, 1);
}

}  // namespace
