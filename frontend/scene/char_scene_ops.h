// The front-end process's character scene entries: the two scenes of a process live in an
// attachment made at the process's initialisation and freed by its release; the process's
// two character slots mirror their scenes' progress. Engine thread only.
#pragma once

#include <stdint.h>

#include "frontend/scene/char_scene.h"
#include "frontend/scene/fe_rider_stage.h"
#include "game/rider/anim/anim_player.h"

struct DrawContext;
struct FeCharacterSlot;
struct FrontEndProcess;
struct FrontScreenOps;
struct ShellSceneRecord;

enum : uint32_t {
  CHAR_SCENE_ATTACHMENTS = 4,  // a process, one being freed, and room for a failed one
};

// What the shell's slot load stage says of its scene: -1 idle, 0 requested or switching,
// 2 model parts built, 4 textures built, 6 actor started, 8 equipment published, 9 shown.
enum : int32_t {
  CHAR_SLOT_IDLE = -1,
  CHAR_SLOT_REQUESTED = 0,
  CHAR_SLOT_MESH = 2,
  CHAR_SLOT_TEXTURES = 4,
  CHAR_SLOT_ACTOR = 6,
  CHAR_SLOT_PUBLISHED = 8,
  CHAR_SLOT_SHOWN = 9,
};

struct CharSceneAttachment {
  FrontEndProcess* process;
  const ShellSceneRecord* record;
  DrawContext* draw;  // the draw context the slots were last bound to
  CharSceneView view;  // the board bones' reference for posing
  CharSceneLighting lighting;
  AnimRig rig;  // the idle animation's placement: none
  int32_t load_parameters[2];  // a zero word, then the read priority
  CharacterScene pair[2];
  // What the rider screens reach the pair through (the process's rider stage, hung while
  // the shell's character set has both model links): the scene record's base view with the
  // board reference and rig above, the draw context's frame counter, the last binding's
  // animation set and random generator.
  FePreviewView preview_view;
  FeRiderStage stage;
  int32_t no_frame;  // the frame the stage reads while no draw context is known
};

// The attachment of a process, or of the process holding a slot; null when none.
CharSceneAttachment* char_scene_attachment_of(const FrontEndProcess* process);
CharSceneAttachment* char_scene_attachment_of_slot(const FeCharacterSlot* slot);
uint32_t char_scene_attachment_count(void);
int32_t char_scene_slot_stage(const CharacterScene* scene);

// Puts the character scene entries into a screen table the other fills compose.
void char_scene_fill_screen_ops(FrontScreenOps* ops);

// The audio services the riders' lines go through, handed to every rider stage (the
// attached ones at once); null: the lines wait.
void char_scene_stage_sound_set(void* sound);

// Both scenes unloaded and requested again (scene 0 career set 0 rider 4, scene 1 career
// set 1 rider 0) after the game state was reset: 0, 22 without services or attachment, 5
// when the unload cannot finish now, else the requests' error.
int fe_scene_restart(FrontEndProcess* process);
