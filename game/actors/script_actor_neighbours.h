// What the scripted actors (basic and generic) reach of the script host and the riders
// beyond the controllers' table: the script instance's borrow, the object's script
// handlers 3 (path end) and 4 (expiry), and the push exemption of mode-2 push zones. Until
// those exist the table comes from script_actor_neighbours_unbuilt(), whose entries
// answer 129; the tests install scripted doubles. Engine thread only.
#pragma once

#include <stdint.h>

struct GameRandom;
struct WorldObject;

// What the draw of an effect object reads of its emitter state.
struct EffectEmitterView {
  uint8_t hidden;
  uint8_t enabled;
  int32_t blend_kind;   // 0..6
  int32_t base_frame;   // into the effect texture table
  float current_frame;  // animated; converted to an integer
  float box[8];         // minimum xyz1, maximum xyz1
};

struct ScriptActorNeighbourOps {
  void* context;
  int (*script_borrow)(void* context, void* instance);
  void (*script_return)(void* context, void* instance);
  // *ran 1 when the object's script had a handler and ran it.
  int (*handler3)(void* context, void* instance, WorldObject* object, int* ran);
  int (*handler4)(void* context, void* instance, WorldObject* object, int* ran);
  // 1 in *exempt when rider index of the session must not be pushed towards a point.
  int (*rider_push_exempt)(void* context, void* session, uint32_t index, int* exempt);
  // Emitter states of effect objects: started from the 224-byte description at a
  // transform, one fade step at the step rate, the fields the draw reads, release.
  int (*emitter_state_create)(void* context, const uint8_t* description, const float transform[16],
                              const float reference[4], GameRandom* random, void** out);
  int (*emitter_state_step)(void* context, void* state, int32_t rate);
  int (*emitter_state_view)(void* context, void* state, EffectEmitterView* out);
  void (*emitter_state_release)(void* context, void* state);
  // The draw context: 1 when the box is in view; its effect texture table (null when
  // missing); the render-state stack (28 when full); one animated-points command of the
  // state with a texture frame (false on failure); its sticky error (0 none).
  int (*box_in_view)(void* context, void* draw_context, const float box[8]);
  const void* (*effect_textures)(void* context, void* draw_context);
  int (*render_state_push)(void* context, void* draw_context, int32_t blend);
  void (*render_state_pop)(void* context, void* draw_context);
  bool (*points_emit)(void* context, void* draw_context, void* state, int32_t frame);
  int (*draw_error)(void* context, void* draw_context);
  // 1 unless the object belongs to a course section that is not shown.
  int (*section_shown)(void* context, const WorldObject* object);
  // Whether the mesh of the object's part is resident in the world's resource table;
  // 129 when its index is the table size.
  int (*part_mesh_resident)(void* context, const WorldObject* object, uint32_t part, int* resident);
};

const ScriptActorNeighbourOps* script_actor_neighbours_unbuilt(void);
// Installs a table (null restores the unbuilt one); returns the one before.
const ScriptActorNeighbourOps* script_actor_neighbours_install(const ScriptActorNeighbourOps* ops);
// The table in force; never null. Read inline: every scripted actor creation borrows its
// script through it. Set only through script_actor_neighbours_install.
extern const ScriptActorNeighbourOps* script_actor_neighbours_current;
inline const ScriptActorNeighbourOps* script_actor_neighbours(void) { return script_actor_neighbours_current; }
