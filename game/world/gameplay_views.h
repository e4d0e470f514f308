// The gameplay view set: one camera view per local rider (one or two), counted on the
// world holder's view counter, and its close, which refuses while any part of the game
// still draws through the views and says why in a capped record. Also the script busy
// phase that the closes consult. Engine thread only.
#pragma once

#include <stdint.h>

struct GameplayViews;
struct WorldHolder;

enum : uint32_t { GAMEPLAY_VIEWS_MAX = 2 };

// What the close reads of the context, the session, the presentation and the menu skin.
struct GameplayViewCloseWords {
  uint32_t pause_transition;  // a pause or overlay transition is under way
  uint32_t module_snapshot;
  uint32_t simulation_frame;
  uint32_t stream_frame;
  uint32_t ui_frame;
  uint32_t message_sound;
  uint32_t session_present;  // the player words below count only with a race session
  uint32_t sound_start_borrowers;
  uint32_t mission_construct;
  uint32_t player_frame;
  uint32_t player_physics;
  uint32_t player_past_physics;
  uint32_t active;  // the context is active
  uint32_t state_two;
  uint32_t state_three;
  uint32_t state_three_update;
  uint32_t state_four;
  uint32_t course_transition;
  uint32_t course_entry;
  uint32_t course_phase_script;
  uint32_t presentation_present;
  uint32_t presentation_stage;
  uint32_t skin_present;
  uint32_t skin_closing;
  uint32_t skin_closed;
};

// What the open reads.
struct GameplayViewOpenWords {
  uint32_t session_present;
  uint32_t session_busy;
  uint32_t riders;  // the race session's riders with a view
  uint32_t renderer_ready;
  uint32_t camera_ready;
};

struct GameplayViewOps {
  void* context;
  int (*close_words)(void* context, GameplayViews* views, GameplayViewCloseWords* out);
  int (*open_words)(void* context, GameplayViews* views, const void* camera_data, GameplayViewOpenWords* out);
  // A camera view for view index i with its rider and the far plane; *view owned by the set.
  int (*view_open)(void* context, GameplayViews* views, uint32_t index, float far_plane, void** view,
                   void** record);
  int (*view_close)(void* context, void* view, uint32_t index);
  void (*view_free)(void* context, void* view);
  int (*layout)(void* context, GameplayViews* views);
};
const GameplayViewOps* gameplay_view_ops_unbuilt(void);

struct GameplayViewSet {
  void* views[GAMEPLAY_VIEWS_MAX];
  void* records[GAMEPLAY_VIEWS_MAX];
  GameplayViews* owner;
  WorldHolder* holder;
  int32_t result;  // latched
  uint32_t frozen;
  uint32_t count;
};

// The context's view slots.
struct GameplayViews {
  GameplayViewSet* set;
  void* views[GAMEPLAY_VIEWS_MAX];
  void* records[GAMEPLAY_VIEWS_MAX];
  uint32_t view_count;
  WorldHolder* holder;
  const GameplayViewOps* ops;  // null: the unbuilt entries
};

enum : uint32_t { GAMEPLAY_VIEW_FAR_ONE = 30000, GAMEPLAY_VIEW_FAR_TWO = 20000 };

int gameplay_view_set_open(GameplayViews* views, const void* camera_source, const void* camera_data, uint32_t count);
// 0, 16 with a "HUD47_VIEWS_CLOSE" record naming what holds it, or a view's close code.
int gameplay_view_set_close(GameplayViews* views);
// One "HUD47_VIEWS_CLOSE" record under the cap all of them share (the menu skin's closes
// print theirs here too).
void gameplay_view_close_record(const char* where, int error);
// The view-close records the cap dropped since the last count line.
uint64_t gameplay_view_close_suppressed_pending(void);

// True while the course's script phase must not be torn down.
struct GameplayScriptPhase {
  uint32_t release;  // the release flag wins over everything
  uint32_t hold;
  uint32_t transitions;
  uint32_t race_phase;
};
int gameplay_script_phase_busy(const GameplayScriptPhase* phase);
