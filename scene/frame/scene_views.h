// The camera views of one frame: for each view (one, or two for a split screen) the view's
// viewport and lens, the sky, the world culled into a held draw set, then the effects,
// the riders, the world objects, the mist curves, the lens markers and the terrain; after
// the last view the view-rectangle command. The normal frame draws the live or sampled
// riders; an extra frame between simulation steps draws them from a sampled set and the
// lens from what the last full frame measured.
//
// The world's own passes that have no function of their own here (the sky, the lens, the
// world patch record, the mist, the rider draws, the presentation's surfaces) are reached
// through SceneViewOps, whose unbuilt entries answer 129. Engine thread only.
#pragma once

#include <stdint.h>

#include "scene/frame/world_draw_set.h"

struct CameraViewParams;
struct CameraViewSet;
struct CameraViewSnapshot;
struct DrawCommandList;
struct DrawContext;
struct EffectDrawArgs;
struct GameplayContext;
struct MatrixStack;
struct RenderModule;
struct RiderDrawSet;
struct SceneFrameState;
struct TerrainPatch;
struct TerrainPatchSet;

enum : uint32_t {
  SCENE_RENDER_STATE_LAST = 80,  // the last entry a world selector may name
  SCENE_VIEWS_MAX = 2,
  // Sort layers of the world's passes and of the terrain.
  SCENE_LAYER_WORLD = 4,
  SCENE_LAYER_TERRAIN = 2,
  // The effect bucket a movie frame draws in each view.
  SCENE_MOVIE_BUCKET = 3,
};

struct SceneViewOps {
  void* context;
  // The lens's view count: set by a normal frame, checked against its state by an extra
  // frame (11 when the count does not match what the lens holds).
  int (*lens_view_count_set)(void* context, uint32_t count);
  int (*lens_view_count_begin)(void* context, DrawContext* draw, uint32_t count);
  // Fills the view's world patch record that the lit draws read; *record stays valid for
  // the frame.
  int (*patch_world_setup)(void* context, void** record);
  int (*sky_draw)(void* context, void* patch_world, const CameraViewParams* camera);
  int (*effects_draw)(void* context, const EffectDrawArgs* args);
  // The riders of the view being drawn: from the set, or live when it is null.
  int (*players_draw)(void* context, RiderDrawSet* set, uint32_t view);
  int (*mist_curves_draw)(void* context, WorldDrawItem* const* curves, uint32_t count);
  int (*mist_curves_finish)(void* context);
  int (*lens_markers_draw)(void* context, uint32_t view, WorldDrawItem* const* markers, uint32_t count);
  int (*lens_draw_extra)(void* context, uint32_t view, WorldDrawItem* const* markers, uint32_t count);
  // The presentation stage's surface list the terrain pass adds flagged patches to.
  int (*surface_add)(void* context, TerrainPatch* patch);
};
const SceneViewOps* scene_view_ops_unbuilt(void);

// What the views read of the gameplay and its links; filled by the caller before each call.
struct SceneViews {
  GameplayContext* gameplay;  // ready, with its game module
  void* engine;               // the engine record
  WorldHolder* world;
  DrawContext* draw;
  DrawCommandList* list;  // the renderer's current command list
  CameraViewSet* views;
  void* session;
  RenderModule* render_module;
  MatrixStack* matrices;
  SceneFrameState* frame;   // the scene frame's option cache, or null
  uint32_t render_options;  // the producer's options word, read when the cache is not valid
  const WorldDrawTables* tables;
  WorldOccluderSet* occluders;
  TerrainPatchSet* patches;
  void* view_setup;         // the render module's view set-up record
  uint32_t script_driven;   // a script draws the views itself
  uint64_t draw_time;       // monotonic ns of the pass; 0 when not taken
  const SceneViewOps* ops;  // null: the unbuilt entries
  // Working records of the view loop, so that nothing is allocated per frame.
  CellCollector* collector;
  WorldDrawSet* set;
};

// Draws every view. extra: null for a normal frame, else an extra frame's flag, set to 1
// once the lens accepted the view count. The world's render states are the draw context's
// (its world and second entries of the effect texture selector table). 22 or 120 for
// missing or foreign links (120 without the selector table), 34 for an entry beyond 80, 16 while the deferred frees are pending or retried, a
// stage's own error (one SCENE_VIEW_FAILURE line naming it; capped); the view's set is
// always released.
int scene_views_draw(SceneViews* views, RiderDrawSet* set, uint32_t* extra);

// The movie frame of the views: in each view the layout uses, its viewport, the camera's
// lens, the world render state and the movie's effect bucket (3) of the gameplay's effect
// buckets, without a world patch record, rider view or timing. 22 or 120 for missing,
// foreign or busy links (a script-driven view set included), 120 while the world is not
// open or the buckets are not, 34 for a view count above 2 or below the layout's or a world
// entry beyond 80, 120 for a used view without its ready camera; else the first failure of
// a view (the sticky error, or 5, for a refused viewport).
int scene_movie_views_draw(SceneViews* views);

// The world draw set of one view: the checks, the occluders chosen for the view's eye, the
// collect over the octree and the hold. The camera is the view's record in the frame's
// camera snapshot.
int world_draw_begin(SceneViews* views, uint32_t view, const CameraViewParams* camera, WorldDrawSet* set);

// The mist pass over the set's curves (inside, then crossing) and its close.
int world_curves_draw(const SceneViews* views, const WorldDrawSet* set);
// The lens flares of the set's markers; 22 when the set is not held.
int world_markers_draw(const SceneViews* views, uint32_t view, const WorldDrawSet* set);

// The count of lines dropped over the cap since the last report; the report prints it and
// lets the next race print again.
uint64_t scene_views_failures_suppressed(void);
void scene_views_failures_report(void);
