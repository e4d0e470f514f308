// The snow a camera view sees: flakes drawn as rotated sprites over a 640 x 480 virtual
// screen in front of the view, streaking outwards when the camera moves fast. One node per
// camera view in bucket 2 of the effect buckets; the course world's snowfall job feeds it a
// density every frame and a camera cut clears it. Not the world's drifting snow layers.
// Engine thread only.
#pragma once

#include <stdint.h>

#include "game/actors/effect_node.h"
#include "game/loop/game_random.h"

struct EffectBuckets;

enum : uint32_t { SNOWFALL_SLOTS = 30, SNOWFALL_BUCKET = 2, SNOWFALL_SMALL_TEXTURE = 66, SNOWFALL_LARGE_TEXTURE = 67 };

struct SnowfallSmallFlake {
  uint8_t live;
  float x, y, width, height, vx, vy, age, life;
  float colour[4];
  float start_angle, spin;  // degrees; spin over the whole life
};

struct SnowfallLargeFlake {
  int32_t splits;
  uint8_t live;
  float x, y, width, height, vx, vy, age, life;
  float colour[4];
  float start_angle, spin;
  float gust_time, gust_x, gust_y;
};

struct SnowfallEffect {
  EffectNode header;
  SnowfallEffect** owner_slot;
  SnowfallSmallFlake small[SNOWFALL_SLOTS];
  SnowfallLargeFlake large[SNOWFALL_SLOTS];
  int32_t view;
  int32_t small_count, large_count;
  float density;
  float speed;  // km/h
  float budget;
  alignas(16) float last_camera[4];
  uint8_t started;
  int32_t error;
};

// Writable data, read every frame; nothing in the program changes it.
struct SnowfallTuning {
  int32_t enabled, drawn;
  uint8_t suppressed;
  float small_size_floor, small_height_jitter, small_life_min, small_life_max, small_spin;
  float small_vx[2], small_vy[2], small_size_jitter[2], small_push[2];
  float small_max_speed;
  float small_move[2];
  float push_start_speed;
  int32_t small_max, large_max;
  int32_t group_min, group_end;
  int32_t split_limit;
  float large_share, small_spawn_size, shed_chance, density_threshold, spawn_rate;
  float small_colour_low[4], small_colour_high[4];
  float centre[2];
  float large_size_min, large_size_max, large_height_jitter, large_life_min, large_life_max, large_spin;
  float gust_x[2], gust_y[2], gust_time[2];
  float large_size_jitter[2], large_push[2];
  float large_max_speed;
  float group_jitter[2];
  float large_colour_low[4], large_colour_high[4];
};
extern SnowfallTuning snowfall_tuning;

// The flake words of the render settings: the generators' float in [1, 2) and the base
// flake velocity.
struct SnowfallFlakeWords {
  uint32_t seed;
  float velocity[2];
};
// Generator A and B on the word; each answers the word read as a float, minus 1.
float snowfall_random_a(uint32_t* seed);
float snowfall_random_b(uint32_t* seed);

// The gameplay context's view table: up to two {view, node, camera} entries. A camera record
// starts with the camera position.
struct SnowfallViewTable {
  uint32_t keys[2];
  SnowfallEffect* slots[2];
  const float* cameras[2];
  uint32_t count;
};

// What one update reads: the view table, the views of the view set, the render settings'
// generator and flake words.
struct SnowfallFrame {
  const SnowfallViewTable* views;
  int32_t view_count;    // of the view set
  int32_t current_view;  // the view being drawn
  GameRandom* random;
  SnowfallFlakeWords* words;
};

int snowfall_create(SnowfallEffect** owner_slot, EffectBuckets* buckets, int32_t view);
void snowfall_destroy(SnowfallEffect** owner_slot);
EffectResult snowfall_release(EffectNode* node);
void snowfall_set_density(SnowfallEffect* node, float density);
int snowfall_clear_view(SnowfallViewTable* table, uint32_t view);
// The node of the view in the table; null without one.
SnowfallEffect* snowfall_view_node(const SnowfallViewTable* table, uint32_t view);
// Empties the node without freeing it.
void snowfall_reset(SnowfallEffect* node);
int snowfall_update(SnowfallEffect* node, const SnowfallFrame* frame);
int snowfall_spawn(SnowfallEffect* node, const SnowfallFrame* frame);
int snowfall_add_small(SnowfallEffect* node, SnowfallFlakeWords* words, float x, float y, float a, float b);
int snowfall_add_large(SnowfallEffect* node, SnowfallFlakeWords* words, float x, float y, int32_t group_index);
// 1 when the flake dies.
int snowfall_small_step(SnowfallSmallFlake* flake, uint32_t* seed, float speed);
int snowfall_large_step(SnowfallLargeFlake* flake, uint32_t* seed, float speed);

// One sprite of the draw: small flakes first, then large ones.
struct SnowfallSprite {
  uint32_t texture;
  float position[4];  // with the view's viewport origin
  float size[2];
  float colour[4];
  float angle;  // radians
};
// The sprites of the node in draw order; *count the number written (at most max).
int snowfall_sprites(const SnowfallEffect* node, const float viewport_origin[2], SnowfallSprite* out,
                     uint32_t max, uint32_t* count);

// The node's frame for the bucket walks, from the gameplay context; 129 until the gameplay
// context carries its snowfall view table.
typedef int (*SnowfallFrameOf)(const EffectUpdateRecord* record, SnowfallFrame* out);
extern SnowfallFrameOf snowfall_frame_of;
// What one draw reads besides the update's frame: the world holder's render settings, the
// view set-up's matrix stack and the view's viewport origin.
struct SnowfallDrawFrame {
  SnowfallFrame frame;
  const struct RenderSettings* settings;
  struct MatrixStack* stack;
  float origin[2];
};
// The node's draw frame for the bucket walk; 129 until the gameplay context carries its
// snowfall view table.
typedef int (*SnowfallDrawFrameOf)(const EffectDrawArgs* args, SnowfallDrawFrame* out);
extern SnowfallDrawFrameOf snowfall_draw_frame_of;
// The flakes of the view being drawn as rotated sprites over the 640 x 480 orthographic
// view, the view, matrix and render state put back after.
int snowfall_draw(SnowfallEffect* node, const SnowfallDrawFrame* frame, struct DrawContext* draw,
                  struct DrawCommandList* list);
EffectResult snowfall_update_op(EffectNode* node, const EffectUpdateRecord* record);
EffectResult snowfall_draw_op(EffectNode* node, const EffectDrawArgs* args);
extern const EffectNodeOps snowfall_ops;
