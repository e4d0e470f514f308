// The constructor natives over the actors' own class constructors: each record word lands
// in the parameter the constructor reads, and the made actor is of the native's class.
#include <gtest/gtest.h>

#include <functional>

#include "game/actors/chain_actor.h"
#include "game/actors/conveyor.h"
#include "game/actors/generic_actor.h"
#include "game/actors/impulse_prop.h"
#include "game/actors/prop_actor.h"
#include "game/actors/ribbon.h"
#include "tests/support/chain_rig.h"
#include "tests/support/controller_doubles.h"
#include "tests/support/conveyor_rig.h"
#include "tests/support/impulse_sway_rig.h"
#include "tests/support/ribbon_rig.h"
#include "tests/support/slot_job_rig.h"
#include "tests/support/world_native_doubles.h"

namespace {

// A world whose constructors and retirement are the actors' own, over a rig's context.
struct RealActors : WorldRig {
  // Copies the unbuilt table by value and fills the copy, so the shared table is untouched. Just
  // two of the filled entries are taken over; a test that needs another real operation must set it
  // on ops itself, as the emitter and controller tests do.
  explicit RealActors(const ActorScriptContext* context) {
    ScriptWorldNativeOps real = *script_world_natives_unbuilt();
    script_world_natives_fill(&real);
    ops.actor_retire = real.actor_retire;
    ops.actor_create = real.actor_create;
    // The context travels through user because the function below is a plain pointer and can
    // capture nothing. The cast drops const to fit the field, and the reader puts it back. The
    // pointer is kept as given, so the context must outlive this object.
    user = (void*)context;
    ops.actor_context = [](void* c, ScriptInstance*, const ActorScriptContext** out) {
      *out = (const ActorScriptContext*)((WorldNatives*)c)->user;
      return 0;
    };
  }
  // The object's handle in table 0.
  uint32_t put(WorldObject* o) {
    // The object's index sits above the low eight bits, and those stay 0 for table 0. The first
    // object put gets handle 0 and the third, at index 2, gets 0x200.
    table->push_back(o);
    return (uint32_t)(table->size() - 1) << 8;
  }
};

TEST(ScriptClassActors, Native11MakesARibbonFromKeys0To7) {
  RibbonRig rig;
  ASSERT_TRUE(rig.rig.ok);
  RealActors r(&rig.rig.context);
  WorldObject* o = rig.object();
  const int32_t h = (int32_t)r.put(o);
  // This native takes its target at key 8, where most others here use key 0. Keys 3 to 5 are left
  // out, so the 0.1 expected of twist_damping and push_gain comes from defaults.
  ASSERT_EQ(r.call(11, {wkeyf(0, 400.0f), wkeyf(1, 2.0f), wkey(2, 3000), wkeyf(6, 0.25f), wkey(7, 8), wkey(8, h)}), 0);
  RibbonActor* rb = ribbon_of(o->actor);
  ASSERT_NE(rb, nullptr);
  EXPECT_EQ(o->actor->klass, RIBBON_CLASS);
  EXPECT_EQ(rb->sim.count, 8);
  EXPECT_EQ(rb->sim.tension, 400.0f);
  EXPECT_EQ(rb->sim.damping, 2.0f);
  EXPECT_EQ(rb->sim.stiffness, 3000.0f);  // an integer on a float key
  EXPECT_EQ(rb->sim.twist_damping, 0.1f);
  EXPECT_EQ(rb->sim.push_gain, 0.1f);
  EXPECT_EQ(rb->sim.rest, 0.25f);
  // Kept on a second call; a strip of one segment is the ribbon's own refusal.
  ASSERT_EQ(r.call(11, {wkey(7, 4), wkey(8, h)}), 0);
  // The second call returned 0 yet asked for 4 segments. A count still at 8 shows it did not
  // rebuild or resize the ribbon.
  EXPECT_EQ(ribbon_of(o->actor)->sim.count, 8);
  WorldObject* p = rig.object();
  const int32_t hp = (int32_t)r.put(p);
  // The ribbon constructor's own status, 22, comes back through the native, and the object is left
  // without an actor rather than with a half-made one.
  EXPECT_EQ(r.call(11, {wkey(7, 1), wkey(8, hp)}), 22);
  EXPECT_EQ(p->actor, nullptr);
}

TEST(ScriptClassActors, Native8MakesAConveyorFromKeys1To11) {
  ConveyorRig rig;
  ASSERT_TRUE(rig.rig.ok);
  RealActors r(&rig.rig.context);
  WorldObject* o = rig.object();
  const int32_t h = (int32_t)r.put(o);
  // Keys 4 to 11 feed the eight part flags in order, so key 11 lands in part 7. The value 0x101 on
  // key 4 must arrive as 1 in part 0, with part 1 still 0: the upper byte is dropped and does not
  // spill into the neighbour.
  ASSERT_EQ(r.call(8, {wkey(0, h), wkeyf(1, 50.0f), wkeyf(2, 0.25f), wkeyf(3, -0.5f), wkey(4, 0x101), wkey(11, 7)}),
            0);
  ConveyorActor* c = conveyor_of(o->actor);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(o->actor->klass, CONVEYOR_CLASS);
  EXPECT_EQ(c->speed, 50.0f);
  EXPECT_EQ(c->rate_u, 0.25f);
  EXPECT_EQ(c->rate_v, -0.5f);
  const uint8_t flags[CONVEYOR_FLAG_PARTS] = {1, 0, 0, 0, 0, 0, 0, 7};
  for (uint32_t i = 0; i < CONVEYOR_FLAG_PARTS; ++i) EXPECT_EQ(c->part_flags[i], flags[i]) << i;
  // The default speed.
  WorldObject* p = rig.object();
  ASSERT_EQ(r.call(8, {wkey(0, (int32_t)r.put(p))}), 0);
  ASSERT_NE(conveyor_of(p->actor), nullptr);
  EXPECT_EQ(conveyor_of(p->actor)->speed, 100.0f);
}

TEST(ScriptClassActors, Natives49And70MakeChainsOverTheirNodes) {
  struct Case {
    uint32_t id, kind;
    // The two natives treat key 20 differently: the anchored chain takes it as it is, 3 giving 3,
    // while the hanging chain takes a thousandth of it, 2500 giving 2.5.
    float g_key, g;  // key 20 and the chain's gain
  } cases[] = {
      {49, CHAIN_ANCHORED, 3.0f, 3.0f},
      {70, CHAIN_HANGING, 2500.0f, 2.5f},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.id);
    // Each case builds its own rig, so handles, nodes and actors of the anchored chain cannot
    // affect the hanging one.
    ChainRig rig;
    ASSERT_TRUE(rig.rig.ok);
    RealActors r(&rig.rig.context);
    const bool hanging = t.kind == CHAIN_HANGING;
    WorldObject* nodes[3];
    // Anchored nodes lie level at height 500, 100 apart. Hanging nodes step down as they go, so
    // node 2 is at (200, 0, -200).
    for (int i = 0; i < 3; ++i) nodes[i] = rig.object_at(100.0f * (float)i, 0.0f, hanging ? -100.0f * (float)i : 500.0f);
    WorldObject* o = rig.object_at(0, 0, 0);
    const int32_t h = (int32_t)r.put(o);
    // Nodes in slots 1, 2 and 4; slot 3 empty.
    ASSERT_EQ(r.call(t.id, {wkey(0, h), wkey(1, (int32_t)rig.handle_of(nodes[0])), wkey(2, (int32_t)rig.handle_of(nodes[1])),
                            wkey(4, (int32_t)rig.handle_of(nodes[2])), wkey(17, 2), wkeyf(18, 12.0f), wkeyf(19, 0.75f),
                            wkeyf(20, t.g_key)}),
              0);
    ASSERT_NE(o->actor, nullptr);
    EXPECT_EQ(o->actor->kind, t.kind);
    EXPECT_EQ(o->actor->klass, t.kind == CHAIN_ANCHORED ? CHAIN_CLASS_ANCHORED : CHAIN_CLASS_HANGING);
    const ChainActor* ch = chain_of(o->actor);
    ASSERT_NE(ch, nullptr);
    EXPECT_EQ(ch->k, 12.0f);
    EXPECT_EQ(ch->c, 0.75f);
    EXPECT_EQ(ch->g, t.g);
    EXPECT_EQ(ch->rail_mask, 2u);
    // The empty slot must close up: three nodes are counted, and the one given on key 4 becomes
    // nodes[2], not nodes[3]. The assertion is fatal because the loop below reads three entries.
    ASSERT_EQ(ch->count, 3u);
    for (uint32_t i = 0; i < 3; ++i) {
      EXPECT_EQ(ch->nodes[i].handle, rig.handle_of(nodes[i])) << i;
      // The record names no part for a node, and -1 is what the chain keeps then.
      EXPECT_EQ(ch->nodes[i].part, -1) << i;
    }
  }
}

TEST(ScriptClassActors, Native12JoinsTheWaveWithKeys0To26AsItsRecord) {
  SlotJobRig rig;
  ASSERT_NE(rig.job(), nullptr);
  RealActors r(&rig.actors.context);
  WorldObject* o = rig.object();
  ASSERT_EQ(r.call(12, {wkey(0, (int32_t)r.put(o)), wkey(2, 1), wkeyf(5, 3.0f), wkeyf(22, 0.5f), wkey(25, 1)}),
            0);
  ASSERT_NE(o->actor, nullptr);
  EXPECT_EQ(o->actor->klass, GENERIC_CLASS_WAVE);
  const WaveSlot* slot = nullptr;
  // The record is held by the wave job and not read from the actor, so the slot is found by
  // looking for the object in each slot's list. Only the first object_count entries of a list are
  // read.
  for (const WaveSlot& s : rig.job()->slots)
    for (uint64_t i = 0; i < s.object_count; ++i)
      if (s.objects[i] == o) slot = &s;
  ASSERT_NE(slot, nullptr);
  const WaveDescription& d = slot->description;
  EXPECT_EQ(d.attach_first, 1u);  // key 1's default
  EXPECT_EQ(d.attach_last, 1u);
  EXPECT_EQ(d.key_word, 1u);
  EXPECT_EQ(d.amplitudes[0], 3.0f);
  EXPECT_EQ(d.numbers[0], 1.0f);
  EXPECT_EQ(d.base_response, 0.5f);
  rig.teardown();
}

// The constructors of the generic, basic and impulse actors over one rig.
TEST(ScriptClassActors, OtherClassesReachTheirConstructors) {
  using Check = std::function<void(Actor*)>;
  struct Case {
    const char* what;
    // Kept per row because the natives share one call shape: the target on key 0, then the row's
    // own keys.
    uint32_t id;
    std::vector<ScriptNativeArg> keys;  // besides the target
    int want;
    uint32_t kind, klass;  // of the made actor, when want is 0
    // An empty function converts to false, so rows with nullptr are checked for kind and class
    // alone.
    Check check;
  };
  // Both records begin with their actor.
  const auto generic = [](Actor* a) { return reinterpret_cast<GenericActor*>(a); };
  // The counter row sets bits above the low sixteen: 0x10005 must be read as 5. The last row
  // expects a refusal with 129, so its zero kind and class are never compared.
  const Case cases[] = {
      {"takeover", 1, {wkeyf(1, 2.0f), wkey(2, 3)}, 0, 6, 0,
       [](Actor* a) { EXPECT_EQ(reinterpret_cast<BasicActor*>(a)->end_mode, 3); }},
      {"marker", 2, {wkey(1, 0)}, 0, 7, GENERIC_CLASS_MARKER, nullptr},
      {"counter, key 1 as 16 bits", 9, {wkey(1, 0x10005)}, 0, 7, GENERIC_CLASS_COUNTER,
       [&](Actor* a) { EXPECT_EQ(generic(a)->count, 5); }},
      {"push zone", 7, {wkey(1, 1), wkeyf(3, 0.5f)}, 0, 7, GENERIC_CLASS_PUSH,
       [&](Actor* a) {
         EXPECT_EQ(generic(a)->mode, 1);
         EXPECT_EQ(generic(a)->factor, 0.5f);
       }},
      {"impulse prop", 14, {wkeyf(1, 20.0f), wkeyf(4, 7.0f), wkeyf(5, 0.5f)}, 0, IMPULSE_PROP_KIND, IMPULSE_PROP_CLASS,
       [](Actor* a) {
         const ImpulseProp* p = impulse_prop_of(a);
         // A fatal assertion inside a lambda returns from the lambda alone, which is why it must
         // return void. The test then goes on with the next row.
         ASSERT_NE(p, nullptr);
         EXPECT_EQ(p->state.k1, 20.0f);
         // No key in the row carries 10 or 40, so c1 and k2 show the constructor's defaults, while
         // keys 1, 4 and 5 land in k1, c2 and g1.
         EXPECT_EQ(p->state.c1, 10.0f);
         EXPECT_EQ(p->state.k2, 40.0f);
         EXPECT_EQ(p->state.c2, 7.0f);
         EXPECT_EQ(p->state.g1, 0.5f);
         // The default 10 is scaled by a millionth to 0.00001. The comparison allows for rounding,
         // since that product has no exact float value.
         EXPECT_FLOAT_EQ(p->state.g2, 10.0f * 0.000001f);  // key 6's default, held small
       }},
      {"fade", 71, {wkey(1, 3)}, 0, 7, GENERIC_CLASS_FADE, [&](Actor* a) { EXPECT_EQ(generic(a)->end_mode, 3); }},
      {"break-apart", 13, {wkey(1, 2), wkeyf(4, 3.0f), wkeyf(12, 0.5f)}, 0, 7, GENERIC_CLASS_BREAK,
       [&](Actor* a) {
         EXPECT_EQ(generic(a)->end_mode, 2);
         EXPECT_EQ(generic(a)->life, 3.0f);
         EXPECT_EQ(generic(a)->fade_time, 0.5f);
       }},
      {"a prop without the object's model", 3, {}, 129, 0, 0, nullptr},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.what);
    // A fresh rig per row keeps one row's actor from being counted or found in the next.
    ImpulseSwayRig rig;
    ASSERT_TRUE(rig.ok);
    RealActors r(&rig.context);
    WorldObject* o = rig.object();
    std::vector<ScriptNativeArg> args = {wkey(0, (int32_t)r.put(o))};
    args.insert(args.end(), t.keys.begin(), t.keys.end());
    ASSERT_EQ(r.call(t.id, args), t.want);
    if (t.want != 0) {
      // A refusal must leave the object as it was, with no actor; the checks after this block
      // would read through a null pointer.
      EXPECT_EQ(o->actor, nullptr);
      continue;
    }
    ASSERT_NE(o->actor, nullptr);
    EXPECT_EQ(o->actor->kind, t.kind);
    EXPECT_EQ(o->actor->klass, t.klass);
    if (t.check) t.check(o->actor);
  }
}

// One part turning about x over [0.5, 4).
const CurveSegment kTurn[] = {{0, 0, 90, 0, 0.5f, 4}};
const CurveChannel kTurnChannel = {kTurn, 1};
// The mask has bit 3 set and the channel list has one entry, so the two agree. A further bit would
// need a further channel in the list.
const PartAnimation kTurning = {{0, 0, 0, 0, 0, 0}, 1u << 3, &kTurnChannel, 1};
const PropModelPart kPart = {&kTurning, nullptr, -1};
// These tables point at one another and are handed out by address, so they live at namespace
// scope, beyond the life of any actor that plays them.
const PropModel kModel = {&kPart, 1, 1};

TEST(ScriptClassActors, PropsPlayAndSwingTheObjectsModel) {
  using Check = std::function<void(const PropActor*)>;
  struct Case {
    const char* what;
    uint32_t id;
    std::vector<ScriptNativeArg> keys;
    uint32_t kind, klass;
    Check check;
  };
  // Rates are per step. Key 5 at 60 is twice the 30 frames a second of the animation, and 2 / 60
  // gives 1/30. Without the key the rate is 1/60, and the backwards row has the same size with its
  // sign turned.
  const Case cases[] = {
      {"played, looping as key 1 says", 3, {wkey(1, 2), wkeyf(5, 60.0f)}, 3, 1,
       [](const PropActor* p) {
         EXPECT_EQ(p->playback.play.loop_mode, 2);
         EXPECT_EQ(p->playback.play.start, 0.5f);  // start -1: the first key time
         EXPECT_EQ(p->playback.play.end, 4.0f);
         EXPECT_EQ(p->playback.play.rate, 1.0f / 30.0f);  // two frames a second at 30, per step
       }},
      {"played backwards", 4, {wkey(2, 1)}, 3, 2,
       [](const PropActor* p) { EXPECT_EQ(p->playback.play.rate, -1.0f / 60.0f); }},
      {"the gated subtype, forwards", 5, {}, 3, 3,
       [](const PropActor* p) {
         EXPECT_EQ(p->playback.play.loop_mode, 1);
         EXPECT_EQ(p->playback.play.rate, 1.0f / 60.0f);
       }},
      {"hinged", 6, {wkeyf(2, 0.25f), wkeyf(4, 0.05f), wkeyf(6, 0.5f)}, 2, HINGED_CLASS,
       [](const PropActor* p) {
         EXPECT_EQ(p->hinge.restitution, 0.25f);
         EXPECT_EQ(p->hinge.stiffness, 0.05f);
         EXPECT_EQ(p->hinge.damping, 0.5f);
         // The key for the upper limit is absent, so its -1 is replaced by the end of the turn's
         // segment, 4.
         EXPECT_EQ(p->hinge.maximum, 4.0f);  // upper -1: the animation's length
       }},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.what);
    ScriptActorRig rig;
    ASSERT_TRUE(rig.ok);
    // Kind operations are registered globally. Each install returns what was there before, and
    // both are put back at the end of the row so other tests see their own.
    const ActorKindOps* before2 = actor_kind_ops_install(PROP_KIND_HINGED, prop_actor_kind_ops());
    const ActorKindOps* before3 = actor_kind_ops_install(PROP_KIND_PLAYBACK, prop_actor_kind_ops());
    {
      RealActors r(&rig.context);
      // Answers with the same model for any object. Without such an answer native 3 is refused
      // with 129, as the table of the other classes shows.
      r.ops.prop_model = [](void*, ScriptInstance*, const WorldObject*, const PropModel** out) {
        *out = &kModel;
        return 0;
      };
      WorldObject* o = rig.object();
      std::vector<ScriptNativeArg> args = {wkey(0, (int32_t)r.put(o))};
      args.insert(args.end(), t.keys.begin(), t.keys.end());
      ASSERT_EQ(r.call(t.id, args), 0);
      ASSERT_NE(o->actor, nullptr);
      EXPECT_EQ(o->actor->kind, t.kind);
      EXPECT_EQ(o->actor->klass, t.klass);
      const PropActor* p = prop_actor_of(o->actor);
      ASSERT_NE(p, nullptr);
      t.check(p);
      // A world without the model makes nothing.
      WorldObject* q = rig.object();
      r.ops.prop_model = [](void*, ScriptInstance*, const WorldObject*, const PropModel** out) {
        *out = nullptr;
        return 0;
      };
      // Here the lookup itself succeeds but yields no model, which gives 120 and not 129. The
      // first object's actor is already checked and is not touched by the change.
      EXPECT_EQ(r.call(t.id, {wkey(0, (int32_t)r.put(q))}), 120);
      EXPECT_EQ(q->actor, nullptr);
      // The actors are retired while the prop operations are still installed; putting the former
      // ones back first would leave these actors to operations that are not theirs.
      rig.retire_everything();
    }
    actor_kind_ops_install(PROP_KIND_PLAYBACK, before3);
    actor_kind_ops_install(PROP_KIND_HINGED, before2);
  }
}

TEST(ScriptClassActors, Native16MakesACarrierOrTakesTheParticlesOver) {
  ScriptActorRig rig;
  ASSERT_TRUE(rig.ok);
  RealActors r(&rig.context);
  // RealActors takes over creation and retirement alone. This test also runs the real emitter and
  // plain constructors, so it fills a second copy and picks them out.
  ScriptWorldNativeOps real = *script_world_natives_unbuilt();
  script_world_natives_fill(&real);
  r.ops.emitter_create = real.emitter_create;
  r.ops.emitter_add = real.emitter_add;
  r.ops.plain_create = real.plain_create;
  // Gives null both for an actor without attachments and for attachments without particles, so one
  // null check covers both. The actor itself must exist.
  const auto effect = [](const WorldObject* o) -> const EffectObject* {
    ActorAttachments* att = actor_attachments_get(o->actor);
    return att ? reinterpret_cast<const EffectObject*>(att->particles) : nullptr;
  };
  // Word k starts at byte 4 * k of the description, so word 7 is at byte 28. Copying the bytes
  // avoids reading them through a pointer of another type.
  const auto word = [](const EffectObject* e, uint32_t k) {
    uint32_t v;
    memcpy(&v, e->description + 4 * k, 4);
    return v;
  };
  // A bare object: a new carrier whose emitter has the range lowered to the mean.
  WorldObject* o = rig.object();
  const int32_t h = (int32_t)r.put(o);
  ASSERT_EQ(r.call(16, {wkey(54, h), wkey(0, 3), wkeyf(5, 1.0f), wkeyf(7, 3.0f), wkey(49, 9)}), 0);
  ASSERT_NE(o->actor, nullptr);
  EXPECT_EQ(o->actor->klass, BASIC_CLASS_EMITTER);
  const EffectObject* e = effect(o);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(word(e, 0), 3u);
  // Key 7 asked for a range of 3 around a mean of 1 from key 5. The stored range is 1, compared by
  // its bits because the record holds raw words.
  EXPECT_EQ(word(e, 7), wbits(1.0f));
  EXPECT_EQ(word(e, 49), 9u);
  EXPECT_EQ(word(e, 54), (uint32_t)h);
  // A plain actor's object: a carrier takes its place with the new emitter.
  WorldObject* p = rig.object();
  const int32_t hp = (int32_t)r.put(p);
  ASSERT_EQ(r.call(0, {wkey(0, hp)}), 0);
  ASSERT_NE(p->actor, nullptr);
  // The replacement below means something only if a plain actor really is in place first, so this
  // is fatal.
  ASSERT_EQ(p->actor->klass, BASIC_CLASS_PLAIN);
  ASSERT_EQ(r.call(16, {wkey(54, hp), wkey(0, 5)}), 0);
  ASSERT_NE(p->actor, nullptr);
  EXPECT_EQ(p->actor->klass, BASIC_CLASS_EMITTER);
  ASSERT_NE(effect(p), nullptr);
  EXPECT_EQ(word(effect(p), 0), 5u);
  // Two effects for two calls of native 16: the plain actor made none, and taking its place made
  // one and not more.
  EXPECT_EQ(rig.counters.effects, 2u);
}

// Natives 20, 19 and 90 give a controlled actor a spline train, a spline mover or a chase
// from their records; the link form stays unbuilt.
TEST(ScriptClassActors, ControllersFromTheSpecRecords) {
  using Check = std::function<void(const ActorController*)>;
  struct Case {
    const char* what;
    uint32_t id;
    std::vector<ScriptNativeArg> keys;  // key 1 the spline where a case needs one
    bool spline;
    int want;
    uint32_t type;
    Check check;
  };
  // The speed sits on key 3 for the train, key 4 for the mover and key 2 for the chase. Each is 36
  // km/h, and 36 * 100000 / 3600 gives 1000 cm/s. For the chase key 1 is the radius, so that row
  // must not be given a spline.
  const Case cases[] = {
      {"spline train", 20, {wkey(2, 2), wkeyf(3, 36.0f), wkey(11, 1)}, true, 0, CONTROLLER_SPLINE_TRAIN,
       [](const ActorController* c) {
         EXPECT_EQ(c->orientation, 2u);
         EXPECT_FLOAT_EQ(c->speed, 1000.0f);  // 36 km/h in cm/s
       }},
      {"spline mover", 19, {wkey(2, 2), wkeyf(4, 36.0f)}, true, 0, CONTROLLER_SPLINE,
       [](const ActorController* c) {
         EXPECT_EQ(c->end_mode, 2u);
         EXPECT_EQ(c->orientation, 3u);  // key 3's default
         EXPECT_FLOAT_EQ(c->speed, 1000.0f);
       }},
      {"chase", 90, {wkeyf(1, 2.5f), wkeyf(2, 36.0f)}, false, 0, CONTROLLER_CHASE,
       [](const ActorController* c) {
         EXPECT_EQ(c->radius, 2.5f);
         EXPECT_FLOAT_EQ(c->speed, 1000.0f);
       }},
      {"a link stays unbuilt", 17, {wkey(1, 0)}, false, 129, 0, nullptr},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.what);
    ControllerRig rig;
    ControllerKinds kinds;
    // The kinds stay installed for as long as controllers exist: the inner block releases them
    // before the uninstall.
    controller_kinds_install(&kinds);
    const float origin[3] = {0, 0, 0}, along[3] = {100, 0, 0};
    {
      OwnerActor* owner = rig.add(6);
      const uint32_t spline = rig.add_spline(6, origin, along);
      // Declared before r, which keeps its address. Only the actor context is set; the other
      // members are null.
      const ActorScriptContext context = {&rig.context, nullptr, nullptr, nullptr, nullptr};
      RealActors r(&context);
      ScriptWorldNativeOps real = *script_world_natives_unbuilt();
      script_world_natives_fill(&real);
      r.ops.controller_apply = real.controller_apply;
      // The object already belongs to an actor, and the native gives that actor a controller
      // instead of making a new one.
      WorldObject* o = actor_object(&owner->actor);
      std::vector<ScriptNativeArg> args = {wkey(0, (int32_t)r.put(o))};
      if (t.spline) args.push_back(wkey(1, (int32_t)spline));
      args.insert(args.end(), t.keys.begin(), t.keys.end());
      ASSERT_EQ(r.call(t.id, args), t.want);
      // Missing attachments read as no controller, so the refused row passes whether or not
      // attachments were made.
      const ActorController* c = owner->owner.attachments ? owner->owner.attachments->controller : nullptr;
      if (t.want != 0) {
        EXPECT_EQ(c, nullptr);
      } else {
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->type, t.type);
        if (t.check) t.check(c);
        // Native 95 releases it.
        r.ops.controller_clear = real.controller_clear;
        r.ops.course_stopping = [](void*, ScriptInstance*, int* stopping) {
          *stopping = 0;
          return 0;
        };
        // The owner's object was the first one put, so its handle is index 0 shifted, which is 0.
        EXPECT_EQ(r.call(95, {wkey(0, 0)}), 0);
        // The attachments remain after the release; just their controller pointer is cleared.
        EXPECT_EQ(owner->owner.attachments->controller, nullptr);
      }
      rig.release_all();
    }
    controller_kinds_uninstall(&kinds);
  }
}

TEST(ScriptClassActors, ABreakApartInAContactStaysUnbuilt) {
  ImpulseSwayRig rig;
  ASSERT_TRUE(rig.ok);
  RealActors r(&rig.context);
  int contact = 0;
  // Native 13 succeeds in the table of classes above with no contact set. Here a set contact
  // pointer turns the same native into a refusal with 129.
  r.in.contact = &contact;
  WorldObject* o = rig.object();
  EXPECT_EQ(r.call(13, {wkey(0, (int32_t)r.put(o))}), 129);
  EXPECT_EQ(o->actor, nullptr);
  // The local is declared after r and so is destroyed before it; the pointer is dropped here so r
  // never holds a dead address.
  r.in.contact = nullptr;
}

TEST(ScriptClassActors, WithoutTheCourseActorsNothingIsMade) {
  ImpulseSwayRig rig;
  ASSERT_TRUE(rig.ok);
  RealActors r(&rig.context);
  // Two ways of having no context are told apart: the unbuilt entry refuses with 129, while an
  // entry that succeeds and yields null gives 120.
  r.ops.actor_context = script_world_natives_unbuilt()->actor_context;
  WorldObject* o = rig.object();
  EXPECT_EQ(r.call(9, {wkey(0, (int32_t)r.put(o))}), 129);
  r.ops.actor_context = [](void*, ScriptInstance*, const ActorScriptContext** out) {
    *out = nullptr;
    return 0;
  };
  // Handle 0 is the object put above, so the second call has a valid target and fails for the
  // context alone.
  EXPECT_EQ(r.call(9, {wkey(0, 0)}), 120);
  EXPECT_EQ(o->actor, nullptr);
}

}  // namespace
