// The table the world natives reach the actors, world, riders, scene and sound through:
// the unbuilt entries answer 129; the actors and the game loop fill theirs.
#include "game/actors/actor.h"
#include "game/actors/basic_actor.h"
#include "game/actors/generic_actor.h"
#include "game/actors/world_object.h"
#include "game/loop/game_module.h"
#include "game/loop/game_random.h"
#include "script/natives/script_world_natives.h"

namespace {

const ScriptWorldNativeOps kUnbuilt = {
    nullptr,
    [](void*, Actor*) { return 129; },
    [](void*, ScriptInstance*, uint32_t, WorldObject*, const uint32_t*, uint32_t) { return 129; },
    [](void*, ScriptInstance*, const ActorScriptContext**) { return 129; },
    [](void*, ScriptInstance*, WorldObject*, uint32_t) { return 129; },
    [](void*, ScriptInstance*, WorldObject*, int, int) { return 129; },
    [](void*, ScriptInstance*, WorldObject*, const uint32_t*) { return 129; },
    [](void*, ScriptInstance*, Actor*, const uint32_t*) { return 129; },
    [](void*, ScriptInstance*, Actor*, ScriptAttachmentSet*, const float*, const uint32_t*) { return 129; },
    [](void*, ScriptInstance*, Actor*, ScriptAttachmentSet*, const uint32_t*, uint32_t) { return 129; },
    [](void*, const WorldObject*, int32_t, float*) { return 129; },
    [](void*, ScriptInstance*, uint32_t, WorldObject*, Actor*, const uint32_t*, uint32_t) { return 129; },
    [](void*, ScriptInstance*, WorldObject*) { return 129; },
    [](void*, ScriptInstance*, int*) { return 129; },
    [](void*, ScriptInstance*, float (*)[4]) { return 129; },
    [](void*, ScriptInstance*, uint32_t, WorldObject*, const uint32_t*, uint32_t, void**) { return 129; },
    [](void*, uint32_t, void*) {},
    [](void*, ScriptInstance*, void**, WorldObject*, const uint32_t*, uint32_t) { return 129; },
    [](void*, ScriptAttachmentSet*, uint32_t) { return 129; },
    [](void*, ScriptAttachmentSet*, uint32_t, uint32_t) { return 129; },
    [](void*, Actor*, uint32_t, uint32_t) { return 129; },
    [](void*, Actor*, float) { return 129; },
    [](void*, Actor*, float) { return 129; },
    [](void*, ScriptInstance*, uint32_t, const ScriptNativeArg*, uint32_t) { return 129; },
    [](void*, const Actor*, ScriptActorPayload*) { return 129; },
    [](void*, ScriptInstance*, const WorldObject*, uint32_t*, WorldObject**) { return 129; },
    [](void*, ScriptInstance*, uint32_t, ScriptNativeRider*) { return 129; },
    [](void*, ScriptInstance*, uint32_t, uint32_t, float) { return 129; },
    [](void*, ScriptInstance*, uint32_t, WorldObject*, int) { return 129; },
    [](void*, ScriptInstance*, uint32_t) { return 129; },
    [](void*, ScriptInstance*, uint32_t) { return 129; },
    [](void*, ScriptInstance*, float*) { return 129; },
    [](void*, ScriptInstance*, float, float, float*) { return 129; },
    [](void*, ScriptInstance*, WorldObject*, uint32_t) { return 129; },
    [](void*, ScriptInstance*, WorldObject*, uint32_t, uint32_t) { return 129; },
    [](void*, ScriptInstance*, WorldObject*, uint32_t, uint32_t, int*, int*) { return 129; },
    [](void*, ScriptInstance*, void**, float (*)[4]) { return 129; },
    [](void*, void*, uint32_t, float, float) { return 129; },
    [](void*, ScriptInstance*) { return 129; },
    [](void*, ScriptInstance*, uint32_t, WorldObject*, uint32_t, uint32_t) { return 129; },
    [](void*, ScriptInstance*, WorldObject*, uint32_t) { return 129; },
    [](void*, ScriptInstance*, uint32_t, WorldObject*, uint32_t, uint32_t) { return 129; },
    [](void*, ScriptInstance*, uint32_t, const uint32_t*, uint32_t) { return 129; },
    [](void*, ScriptInstance*, uint32_t, uint32_t, uint32_t) { return 129; },
    [](void*, ScriptInstance*, const uint32_t*, uint32_t) { return 129; },
    [](void*, ScriptInstance*, uint32_t, WorldObject*, uint32_t) { return 129; },
    [](void*, ScriptInstance*, int32_t, uint32_t) { return 129; },
    [](void*, ScriptInstance*, Actor*, uint32_t) { return 129; },
    [](void*, Actor*) { return 129; },
};

const ScriptWorldNativeOps* g_ops = &kUnbuilt;

GameModule* module_of(const ScriptInstance* in) {
  return in && in->owner ? (GameModule*)in->owner->game_module : nullptr;
}

}  // namespace

const ScriptWorldNativeOps* script_world_natives_unbuilt(void) { return &kUnbuilt; }

const ScriptWorldNativeOps* script_world_natives_install(const ScriptWorldNativeOps* ops) {
  const ScriptWorldNativeOps* before = g_ops;
  g_ops = ops ? ops : &kUnbuilt;
  return before;
}

const ScriptWorldNativeOps* script_world_natives(void) { return g_ops; }

void script_world_natives_fill(ScriptWorldNativeOps* ops) {
  ops->world_call = script_native_avalanche_call;
  ops->actor_retire = [](void*, Actor* a) { return actor_retire(a); };
  ops->generic_spawn = [](void*, ScriptInstance* in, WorldObject* o, uint32_t klass) {
    const ScriptWorldNativeOps* w = script_world_natives();
    const ActorScriptContext* context = nullptr;
    const int rc = w->actor_context(w->context, in, &context);
    if (rc != 0) return rc;
    Actor* made = nullptr;
    return actor_generic_spawn(&made, context, o, klass);
  };
  ops->plain_create = [](void*, ScriptInstance* in, WorldObject* o, int box_collision, int force) {
    const ScriptWorldNativeOps* w = script_world_natives();
    const ActorScriptContext* context = nullptr;
    const int rc = w->actor_context(w->context, in, &context);
    if (rc != 0) return rc;
    Actor* made = nullptr;
    return basic_actor_create_plain(&made, context, o, box_collision, force);
  };
  ops->object_transform = [](void*, const WorldObject* o, int32_t part, float* out) {
    return world_object_part_transform_get(o, part, out);
  };
  ops->step_seconds = [](void*, ScriptInstance* in, float* out) {
    const GameModule* m = module_of(in);
    return m ? game_module_step_seconds_get(m, out) : 120;
  };
  ops->random_float = [](void*, ScriptInstance* in, float a, float b, float* out) {
    GameModule* m = module_of(in);
    if (!m) return 120;
    *out = random_float(&m->random, a, b);
    return 0;
  };
}
