// CharacterScene: one dressed rider of the front end. The front-end process owns two, one
// per local player, stored one after the other. Engine thread only.
#pragma once

#include <stdint.h>

#include "game/rider/anim/anim_player.h"
#include "game/rider/model/rider_model.h"

struct AnimDirectory;
struct CharacterLoadContext;
struct AnimSet;
struct AnimPlayer;
struct AnimRig;
struct AssetRegistry;
struct FileService;
struct GameRandom;
struct ProfileState;
struct BoltOnCatalogue;
struct DrawContext;
struct ModelHandle;
struct ModelInstance;

enum : uint32_t {
  CHAR_SCENE_TEXTURES = 256,
  CHAR_SCENE_NODES = 14,
  CHAR_SCENE_RIDERS = 10,
  CHAR_SCENE_SETS = 3,
  CHAR_SCENE_UNLOADED = 7,
  CHAR_SCENE_SWITCH_DELAY = 4,  // frames between a select and its switch
  CHAR_SCENE_IDLE_GROUP = 434,
  CHAR_SCENE_NO_CLIP = 519,
  CHAR_SCENE_PART_TAGS = RIDER_MODEL_MASK_BITS * MODEL_PACK_PASSES,  // one per mesh of the rider model
  CHAR_SCENE_EQUIPMENT_MAX = 525,
  CHAR_SCENE_WORN = 0x10,            // the equipment entry flag of a worn item
  CHAR_SCENE_TEXTURE_KIND = 6,       // catalogue rows whose textures an all-items load takes
  CHAR_SCENE_ITEM_ASSET = 8,         // scene asset kinds
  CHAR_SCENE_ITEM_TEXTURE = 11,
};

// The part id (the catalogue row's mesh-part byte) of a mesh: a node group's channel and
// the pass it is drawn in.
struct CharScenePartTag {
  int32_t channel;
  uint32_t pass;
  int32_t part_id;
};

// The animation flag mask of each rider.
extern const uint32_t kCharSceneAnimMask[CHAR_SCENE_RIDERS];

// An attachment the unload gives up a step at a time: 1 once nothing is left, 0 to be
// called again.
struct CharSceneRelease {
  int (*release)(CharSceneRelease* self);
};

// A position (w 1) and a rotation quaternion (x, y, z, w).
struct CharSceneTransform {
  float position[4];
  float rotation[4];
};

struct CharSceneTexture {
  uint8_t in_use;
  int32_t selector;  // -1 none
};

struct CharacterScene {
  ModelInstance* instance;
  ModelHandle* handle;
  void* resources[2];
  CharSceneTexture textures[CHAR_SCENE_TEXTURES];
  uint64_t texture_count;
  // The texture admission works on this copy and copies it back after each item.
  CharSceneTexture texture_work[CHAR_SCENE_TEXTURES];
  uint64_t texture_work_count;
  AnimModel anim_model;  // what the animation player poses
  CharScenePartTag part_tags[CHAR_SCENE_PART_TAGS];
  uint32_t part_tag_count;
  uint64_t visible_parts;  // one bit per instance part with a mesh shown by the equipment
  uint8_t loading;
  uint8_t unload_step;  // 0 live or empty, 1..6 unloading, 7 unloaded
  uint8_t busy;
  uint8_t load_failed;
  ModelHandle* retained;
  AnimPlayer* player;
  CharSceneRelease* release_cursor;  // the attachment being released
  CharSceneRelease* effect_set;
  CharSceneRelease* particles;
  BoltOnCatalogue* catalogue;  // held (its use count raised) while a rider is loaded
  SceneAssetWalk* request;     // the registered item assets and textures, for the unload
  SceneAssetWalk request_record;
  uint32_t request_count;  // the equipment entries the request record walks
  int32_t pending_group, pending_index;
  int32_t orphan_texture;
  int32_t rider;       // 0..9, -1 none
  int32_t career_set;  // 0..2, -1 none
  uint32_t anim_mask;
  uint32_t anim_selection;
  int32_t nodes[CHAR_SCENE_NODES];
  uint8_t nodes_found;
  int32_t switch_deadline;  // frame of the pending switch, -1 none
  int32_t draw_layer;       // -1 keeps the key's layer
  int32_t requested_rider;  // -1 none
  uint8_t pose_published;
  uint8_t other_light;
  uint8_t shown;
  uint8_t requested_all_items;
  uint8_t all_items;
  uint8_t equipment_cue, chosen_cue;
  uint8_t actor_started, textures_ready, mesh_ready, equipment_published;
  uint8_t show_after_load;
  CharSceneTransform transform_a;  // the rider
  CharSceneTransform transform_b;  // the board attachment
};

// Both scenes (scene[0] and scene[1]) from the default transform: 1, or 0 without them.
int character_scene_pair_init(CharacterScene* pair, const CharSceneTransform* base);
int character_scene_init(CharacterScene* scene, const CharSceneTransform* base);
// A rider 0..9 whose textures are ready and whose actor has started.
int character_scene_ready(const CharacterScene* scene);
// Asks for a rider: the same one as loaded cancels a pending switch and restores its
// visibility; another one starts the switch delay unless one is already running.
void character_scene_select_rider(CharacterScene* scene, int32_t rider, uint8_t all_items, int32_t frame);
void character_scene_show(CharacterScene* scene, int on);
// Whether the frame has reached the switch deadline: 1 when the switch is due now (the
// deadline is cleared), 0 while it waits or none is pending.
int character_scene_switch_due(CharacterScene* scene, int32_t frame);

// What posing reads of the render context's view record: the board bones' local rotation
// and offset.
struct CharSceneView {
  float reference_rotation[4];
  float reference_offset[4];
};

// Sets the board bones to the view's reference, composes the pose from transforms A and B
// and publishes it: 1, or 0 when the scene cannot be posed (no live handle on the scene's
// instance, busy, unloading, nodes not found or outside the instance's bones).
int character_scene_apply_pose(CharacterScene* scene, const CharSceneView* view);

// Holds the catalogue for the scene's rider: 0; 16 while this scene holds one; 132 when its
// use count is full (-1 or at its limit).
int character_scene_hold_catalogue(CharacterScene* scene, BoltOnCatalogue* catalogue);

// The load pipeline's stages, one call each (the load step runs the first unfinished one).
// Admission: an empty instance with its empty rider model: 1, or 0.
int character_scene_admit(CharacterScene* scene, DrawContext* draw);
// The item assets (kind 8) and item textures (kind 11) of the rider's equipment, acquired,
// registered and their group loads started: 0, or 22, 28 (registry full), 5 or the
// acquire's and group load's codes.
int character_scene_request_assets(CharacterScene* scene, const CharacterLoadContext* context);
// 0 done, 1 waiting for the assets, 2 bad input, 3 error (*err the callee's code or 0).
int character_scene_mesh_admit(CharacterScene* scene, const CharacterLoadContext* context, uint32_t* err);
// The same; *partial the texture selector a failing build left made, -1 none.
int character_scene_texture_admit(CharacterScene* scene, const CharacterLoadContext* context, int32_t* partial);
// 0 started, 1 nothing to start, 2 the model load, 4 the handle, 5 the animation or pose.
int character_scene_start_actor(CharacterScene* scene, const CharacterLoadContext* context, int32_t* partial);
// 1 published, or 0 for a missing row or a variant outside the part's variants.
int character_scene_publish_equipment(CharacterScene* scene);
// After the worn equipment of the scene's rider changed: its textures are requested again
// and the next load steps admit them and publish the equipment again: 1, or 0 with *err
// (22 bad input, else the request's codes).
struct BoltOnSelection;
int character_scene_refresh_equipment(CharacterScene* scene, const BoltOnSelection* equipment,
                                      const CharacterLoadContext* context, uint32_t* err);

// One resumable step of the unload: true once the scene is unloaded (step 7). A busy scene
// answers false.
bool character_scene_unload_step(CharacterScene* scene, DrawContext* draw);
bool character_scene_pair_unload_step(CharacterScene* pair, DrawContext* draw);
// Unloads both scenes, then frees scene 1's and then scene 0's texture list: 1 when all is
// done, 0 as soon as anything is not finished or fails.
int character_scene_teardown(CharacterScene* pair, DrawContext* draw);

// What a load step reads, built by the front end each frame it is needed.
struct CharacterLoadContext {
  ProfileState* profile;
  AssetRegistry* registry;
  SceneAssetTable* assets;
  FileService* files;
  const int32_t* load_parameters;  // a zero word, then a word of the front-end services
  DrawContext* draw;
  void* model_arguments[3];
  const AnimSet* animation_set;
  AnimDirectory* animation_bank;
  GameRandom* random;
  void* effect_update;  // may be null
  int32_t frame;
  // What the per-frame continuation of a shown rider poses and animates with.
  const CharSceneView* view;
  const AnimRig* rig;
};

// The first rider of an empty scene: 1, or 0 with *err (22 for a rider above 9, a set above
// 2 or a scene that holds a rider; otherwise the switch's).
int character_scene_request(CharacterScene* scene, int32_t career_set, int32_t rider, uint8_t all_items,
                            const CharacterLoadContext* context, uint32_t* err);
// Loads the requested rider in place of the loaded one: 1, or 0 with *err (22 bad input, 5
// an unload that does not finish, 16 a catalogue or objects still held, 132 a full use
// count; the model stages' own codes).
int character_scene_switch(CharacterScene* scene, const CharacterLoadContext* context, uint32_t* err);
// One step of the pipeline: 1 when nothing failed (done or waiting), 0 with *err.
int character_scene_load_step(CharacterScene* scene, const CharacterLoadContext* context, uint32_t* err);
// Both scenes' steps: a failing step latches its scene, which answers 5 until unloaded.
int character_scene_pair_load_step(CharacterScene* pair, const CharacterLoadContext* context, uint32_t* err);

// The scene's 14 named nodes, in the order of kCharSceneNodeNames; each is its index in its
// model part plus the part's first bone, -1 when absent.
extern const char* const kCharSceneNodeNames[CHAR_SCENE_NODES];
// 1 once all 14 are resolved (nodes found set); 0 without a live handle on the scene's
// instance, without parts 0 and 1 holding node tables, or when an index passes 2^31 - 1.
int character_scene_find_nodes(CharacterScene* scene);
// The first pose: the instance composed with `base` in both transform slots, then the node
// lookup: 1, or 0 without a handle, while busy or unloading, or when either fails.
int character_scene_initial_pose(CharacterScene* scene, const CharSceneTransform* base);

struct DrawCommandList;
struct LightRecord;
struct WorldLightTable;

// What the draw reads of the front end's view besides the board reference: the colour the
// light sets are tinted by and the rider light parameters.
struct CharSceneLighting {
  float colour[4];
  float parameters[4];
};

// The 10 lights of a set, each light's first three values scaled and tinted by the colour's
// first three, its fourth scaled: 1, or 0 for a missing set or output.
int light_env_blend(float out[40], const LightRecord* set, float scale, const float colour[4]);
// The light environment of a rider at a position: the front end has no zone lights, so the
// environment stays as blended once the position and scale are finite: 1, or 0.
int rider_model_draw(DrawContext* draw, float environment[40], const float position[4], float scale,
                     const float parameters[4]);
// Draws a loaded, posed rider under its light set. A scene switching, without instance or
// never posed is skipped; other refusals latch the draw context's sticky error.
void character_scene_draw(CharacterScene* scene, DrawContext* draw, DrawCommandList* list,
                          const WorldLightTable* lights, const CharSceneLighting* lighting, int posed);

// The per-frame continuation of a shown rider: its animation player one frame on (speed
// 1.0, the rider's mask), then the pose from transforms A and B. 1 at once when not shown;
// 0 for a missing view, a busy or unloading scene, or a failing update or pose.
int character_scene_animate(CharacterScene* scene, const CharSceneView* view, AnimDirectory* bank,
                            const AnimSet* set, GameRandom* random, const AnimRig* rig);
