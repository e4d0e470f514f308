// A course world for the world natives: objects in table 0 with scripted actors, and
// recording doubles of the actor, rider, sound, scene and effect operations the natives
// reach. Each call is logged as one line; created actors are stub actors bound to their
// objects, so later natives see them.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "game/actors/actor.h"
#include "game/actors/world_object.h"
#include "script/natives/script_world_natives.h"
#include "tests/support/script_instance_doubles.h"

// Log lines carry floats as these raw bits, so comparisons are exact: 1.0f appears as 3f800000.
inline uint32_t wbits(float f) {
  uint32_t b;
  memcpy(&b, &f, sizeof b);
  return b;
}
inline float wfloat(uint32_t b) {
  float f;
  memcpy(&f, &b, sizeof f);
  return f;
}
inline ScriptNativeArg wkey(uint32_t tag, int32_t v) {
  ScriptNativeArg a = {};
  a.tag = tag;
  a.value = script_value_int(v);
  return a;
}
// The float travels as its bit pattern under the float type, unlike wkey, which passes an integer
// value.
inline ScriptNativeArg wkeyf(uint32_t tag, float v) {
  ScriptNativeArg a = {};
  a.tag = tag;
  a.value = script_value_of(SCRIPT_VALUE_FLOAT, wbits(v));
  return a;
}

// The doubles alone, over an object table the owner gives.
struct WorldNatives {
  // Not owned, and null until the owner sets it; object() appends to it, so it must be set before
  // the first object is made.
  std::vector<WorldObject*>* table = nullptr;
  void* user = nullptr;  // for entries a test replaces
  // Starts as a copy of the unbuilt table, so an operation the constructor does not replace keeps
  // the behaviour it has there. The same holds for ops.
  ScriptNativeNeighbourOps nops = *script_native_neighbours_unbuilt();
  const ScriptNativeNeighbourOps* nbefore = nullptr;
  ScriptWorldNativeOps ops = *script_world_natives_unbuilt();
  const ScriptWorldNativeOps* before = nullptr;
  // Only its address is used, as the registry pointer of the stub actors and of WorldRig's
  // binding; there is no real registry behind it.
  int registry = 0;
  // Objects and actors sit in deques because appending to a deque leaves the addresses of earlier
  // elements valid, and the table, the maps and the actors themselves hold such addresses.
  std::deque<WorldObject> objects;
  std::deque<Actor> actors;
  // The address of the mapped word is handed out by attachment_state, so a native can store a set
  // in it. Map entries do not move when others are added.
  std::map<const Actor*, void*> slots;  // each controlled actor's attachment set word
  std::map<const Actor*, ScriptActorPayload> payloads;
  std::map<const Actor*, ScriptAttachmentState> states;  // payload states of other kinds
  std::map<const WorldObject*, uint32_t> ids;
  std::map<uint32_t, WorldObject*> registered;
  // Each vector needs at least four floats, since object_transform copies four without looking at
  // the size.
  std::map<const WorldObject*, std::vector<float>> positions;
  ScriptNativeRider riders[6] = {};
  int rider_status[6] = {};
  float rows[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  float step = 1.0f / 60.0f;
  // A nonzero retire_status or create_status makes the double return it after logging but before
  // it changes any binding. sound_status is returned by the three sound doubles.
  int retire_status = 0, create_status = 0, sound_status = 0, human = 1;
  int started = 1, held = 0;
  void* views[2] = {};
  // Indexed by actor class, so actor_create takes classes 0 to 22 only; class 4 gives kind 2 and
  // class 17 gives kind 6.
  uint32_t kind_of_class[23] = {6, 3, 3, 3, 2, 8, 7, 7, 7, 9, 7, 7, 7, 6, 5, 4, 7, 6, 7, 7, 0, 1, 7};
  // Counted by attachment_create and attachment_free; equal counts mean that as many were released
  // as were handed out.
  uint32_t made = 0, freed = 0;  // attachments
  std::vector<std::string> log;

  static WorldNatives* of(void* c) { return (WorldNatives*)c; }
  void note(const std::string& s) { log.push_back(s); }
  // Objects are named by order of creation, "o0" for the first. Null gives "none", and an object
  // not made by object() gives "?".
  std::string name(const WorldObject* o) const {
    if (!o) return "none";
    for (size_t i = 0; i < objects.size(); ++i)
      if (&objects[i] == o) return "o" + std::to_string(i);
    return "?";
  }
  // Each word is lower-case hex with a space before it and no leading zeros: {1, 0xFFFFFFFF}
  // becomes " 1 ffffffff".
  static std::string words(const uint32_t* w, uint32_t n) {
    std::string s;
    char b[16];
    for (uint32_t i = 0; i < n; ++i) {
      snprintf(b, sizeof b, " %x", w[i]);
      s += b;
    }
    return s;
  }

  WorldNatives() {
    // The lambdas capture nothing so that they convert to plain function pointers; this context is
    // how they get back to the instance, through of().
    nops.context = this;
    nops.actor_facts = [](void*, const Actor*, ScriptActorFacts* out) {
      *out = {1, 0, nullptr, 0};
      return 0;
    };
    nops.object_in_use = [](void*, ScriptInstance*, const WorldObject*, int* used) {
      *used = 0;
      return 0;
    };
    // A state scripted in states wins over the slot. An actor found in neither map gets an empty
    // state, still with status 0.
    nops.attachment_state = [](void* c, const Actor* a, ScriptAttachmentState* out) {
      auto st = of(c)->states.find(a);
      if (st != of(c)->states.end()) {
        *out = st->second;
        return 0;
      }
      auto it = of(c)->slots.find(a);
      *out = {};
      if (it != of(c)->slots.end()) out->slot = &it->second;
      return 0;
    };
    nops.player_rider_human = [](void* c, void*, uint32_t, int* human) {
      *human = of(c)->human;
      return 0;
    };
    nbefore = script_native_neighbours_install(&nops);
    ops.context = this;
    // The log line comes first because unbind clears a->object, which the name is taken from. A
    // refused retire leaves its line too, with the actor still bound.
    ops.actor_retire = [](void* c, Actor* a) {
      WorldNatives* r = of(c);
      r->note("retire " + r->name(a->object) + " class " + std::to_string(a->klass));
      if (r->retire_status) return r->retire_status;
      r->unbind(a);
      return 0;
    };
    ops.actor_create = [](void* c, ScriptInstance*, uint32_t klass, WorldObject* o, const uint32_t* w, uint32_t n) {
      WorldNatives* r = of(c);
      r->note("create " + std::to_string(klass) + " " + r->name(o) + words(w, n));
      if (r->create_status) return r->create_status;
      r->attach(o, r->kind_of_class[klass], klass);
      return 0;
    };
    // Logs in the same form as actor_create with no words, but the actor's kind is 7 whatever its
    // class.
    ops.generic_spawn = [](void* c, ScriptInstance*, WorldObject* o, uint32_t klass) {
      WorldNatives* r = of(c);
      r->note("create " + std::to_string(klass) + " " + r->name(o));
      if (r->create_status) return r->create_status;
      r->attach(o, 7, klass);
      return 0;
    };
    ops.plain_create = [](void* c, ScriptInstance*, WorldObject* o, int box, int force) {
      WorldNatives* r = of(c);
      r->note("create 17 " + r->name(o) + " " + std::to_string(box) + " " + std::to_string(force));
      if (r->create_status) return r->create_status;
      r->attach(o, 6, 17);
      return 0;
    };
    // Does not look at create_status, so an actor of class 13 is attached even when the other
    // creations are set to fail.
    ops.emitter_create = [](void* c, ScriptInstance*, WorldObject* o, const uint32_t* w) {
      WorldNatives* r = of(c);
      r->note("emitter-create " + r->name(o) + words(w, SCRIPT_EMITTER_WORDS));
      r->attach(o, 6, 13);
      return 0;
    };
    ops.emitter_add = [](void* c, ScriptInstance*, Actor* a, const uint32_t* w) {
      of(c)->note("emitter-add " + of(c)->name(a->object) + words(w, SCRIPT_EMITTER_WORDS));
      return 0;
    };
    ops.emitter_attach = [](void* c, ScriptInstance*, Actor* a, ScriptAttachmentSet*, const float*, const uint32_t*) {
      of(c)->note("emitter-attach " + of(c)->name(a->object));
      return 0;
    };
    ops.particle_attachment_create = [](void* c, ScriptInstance*, Actor* a, ScriptAttachmentSet*, const uint32_t* w,
                                        uint32_t n) {
      // The first 54 words are left out of the log. n must be at least 54, or the unsigned
      // difference wraps and words() reads past the array.
      of(c)->note("particles " + of(c)->name(a->object) + words(w + 54, n - 54));
      return 0;
    };
    ops.object_transform = [](void* c, const WorldObject* o, int32_t, float* out) {
      // Everything is zero except elements 12 to 15, which take the scripted position; an object
      // without one gets sixteen zeros.
      memset(out, 0, 16 * sizeof(float));
      auto it = of(c)->positions.find(o);
      if (it != of(c)->positions.end()) memcpy(out + 12, it->second.data(), 4 * sizeof(float));
      return 0;
    };
    ops.controller_apply = [](void* c, ScriptInstance*, uint32_t form, WorldObject* o, Actor* driver,
                              const uint32_t* w, uint32_t n) {
      WorldNatives* r = of(c);
      r->note("controller " + std::to_string(form) + " " + r->name(o) + " by " +
              (driver ? r->name(driver->object) : "none") + words(w, n));
      return 0;
    };
    ops.controller_clear = [](void* c, ScriptInstance*, WorldObject* o) {
      of(c)->note("controller-clear " + of(c)->name(o));
      return 0;
    };
    ops.course_stopping = [](void*, ScriptInstance*, int* s) {
      *s = 0;
      return 0;
    };
    ops.orientation_rows = [](void* c, ScriptInstance*, float rows[4][4]) {
      memcpy(rows, of(c)->rows, sizeof of(c)->rows);
      return 0;
    };
    ops.attachment_create = [](void* c, ScriptInstance*, uint32_t which, WorldObject* o, const uint32_t* w,
                               uint32_t n, void** out) {
      WorldNatives* r = of(c);
      r->note("attach " + std::to_string(which) + " " + r->name(o) + words(w, n));
      *out = malloc(8);
      ++r->made;
      return 0;
    };
    ops.attachment_free = [](void* c, uint32_t which, void* a) {
      of(c)->note("attach-free " + std::to_string(which));
      ++of(c)->freed;
      free(a);
    };
    ops.timed_node_add = [](void* c, ScriptInstance*, void** list, WorldObject* o, const uint32_t* w, uint32_t n) {
      // Tells whether the list had a head before this call. The next line stores the list word's
      // own address as the head, so a later call on the same list logs "onto" without any node
      // being allocated.
      of(c)->note("timed " + of(c)->name(o) + (*list ? " onto" : " first") + words(w, n));
      *list = list;  // a non-null head
      return 0;
    };
    ops.nodes_command = [](void* c, ScriptAttachmentSet*, uint32_t cmd) {
      of(c)->note("nodes " + std::to_string(cmd));
      return 0;
    };
    ops.attachment_property = [](void* c, ScriptAttachmentSet*, uint32_t k, uint32_t v) {
      of(c)->note("set-property " + std::to_string(k) + words(&v, 1));
      return 0;
    };
    ops.actor_property = [](void* c, Actor* a, uint32_t k, uint32_t v) {
      of(c)->note("actor-property " + std::to_string(a->klass) + " " + std::to_string(k) + words(&v, 1));
      return 0;
    };
    ops.script_word_set = [](void* c, Actor* a, float v) {
      const uint32_t b = wbits(v);
      of(c)->note("script-word " + of(c)->name(a->object) + words(&b, 1));
      return 0;
    };
    ops.cooldown_set = [](void* c, Actor* a, float v) {
      const uint32_t b = wbits(v);
      of(c)->note("cooldown " + of(c)->name(a->object) + words(&b, 1));
      return 0;
    };
    ops.world_call = [](void* c, ScriptInstance*, uint32_t id, const ScriptNativeArg*, uint32_t n) {
      of(c)->note("world " + std::to_string(id) + " " + std::to_string(n));
      return 0;
    };
    ops.actor_payload = [](void* c, const Actor* a, ScriptActorPayload* out) {
      auto it = of(c)->payloads.find(a);
      *out = {};
      if (it != of(c)->payloads.end()) *out = it->second;
      return 0;
    };
    // The registered object is looked up by the id, not by the object, so a test can make an id
    // lead to a different object or to none. An object without an id reports 0.
    ops.object_identity = [](void* c, ScriptInstance*, const WorldObject* o, uint32_t* id, WorldObject** reg) {
      WorldNatives* r = of(c);
      auto it = r->ids.find(o);
      *id = it == r->ids.end() ? 0 : it->second;
      auto jt = r->registered.find(*id);
      *reg = jt == r->registered.end() ? nullptr : jt->second;
      return 0;
    };
    ops.rider_get = [](void* c, ScriptInstance*, uint32_t p, ScriptNativeRider* out) {
      WorldNatives* r = of(c);
      // Past the six riders the output is left untouched. Within range the rider is copied even
      // when its scripted status is a failure.
      if (p >= 6) return 34;
      *out = r->riders[p];
      return r->rider_status[p];
    };
    ops.rider_action = [](void* c, ScriptInstance*, uint32_t slot, uint32_t action, float v) {
      const uint32_t b = wbits(v);
      of(c)->note("rider-action " + std::to_string(slot) + " " + std::to_string(action) + words(&b, 1));
      return 0;
    };
    ops.rider_place = [](void* c, ScriptInstance*, uint32_t p, WorldObject* o, int gate) {
      of(c)->note("rider-place " + std::to_string(p) + " " + of(c)->name(o) + (gate ? " gate" : " cruise"));
      return 0;
    };
    ops.replay_hold = [](void* c, ScriptInstance*, uint32_t p) {
      of(c)->note("replay-hold " + std::to_string(p));
      return 0;
    };
    ops.rider_flag_set = [](void* c, ScriptInstance*, uint32_t p) {
      of(c)->note("rider-flag " + std::to_string(p));
      // Indexes rider_status directly, so p must be 0 to 5 here.
      return of(c)->rider_status[p];
    };
    ops.step_seconds = [](void* c, ScriptInstance*, float* out) {
      *out = of(c)->step;
      return 0;
    };
    ops.random_float = [](void* c, ScriptInstance*, float a, float b, float* out) {
      WorldNatives* r = of(c);
      // A repeatable sequence, the same for each new instance: seed 1 becomes 1103527590, whose
      // top 24 bits are 4310654, so the first draw over 0..1 is about 0.2569. Twenty-four bits fit
      // a float exactly, which keeps that draw below 1.
      r->seed = r->seed * 1103515245u + 12345u;
      *out = a + (b - a) * (float)(r->seed >> 8) * (1.0f / 16777216.0f);
      return 0;
    };
    ops.sound_object_event = [](void* c, ScriptInstance*, WorldObject* o, uint32_t e) {
      of(c)->note("sound-event " + of(c)->name(o) + " " + std::to_string(e));
      return of(c)->sound_status;
    };
    ops.sound_object_play = [](void* c, ScriptInstance*, WorldObject* o, uint32_t e, uint32_t part) {
      // The part is logged as signed, so 0xFFFFFFFF reads as -1.
      of(c)->note("sound-play " + of(c)->name(o) + " " + std::to_string(e) + " " + std::to_string((int32_t)part));
      return of(c)->sound_status;
    };
    // started and held are handed out even when sound_status reports a failure.
    ops.sound_call_start = [](void* c, ScriptInstance*, WorldObject* o, uint32_t e, uint32_t, int* s, int* h) {
      of(c)->note("sound-call " + of(c)->name(o) + " " + std::to_string(e));
      *s = of(c)->started;
      *h = of(c)->held;
      return of(c)->sound_status;
    };
    ops.camera_views = [](void* c, ScriptInstance*, void** v, float (*p)[4]) {
      WorldNatives* r = of(c);
      v[0] = r->views[0];
      v[1] = r->views[1];
      memcpy(p[0], r->riders[0].position, sizeof p[0]);
      memcpy(p[1], r->riders[1].position, sizeof p[1]);
      return 0;
    };
    ops.camera_shake = [](void* c, void* v, uint32_t kind, float s, float dist) {
      const uint32_t b[2] = {wbits(s), wbits(dist)};
      // Logs 1 for views[1] and 0 for any other view, so a test must give the two views different
      // pointers to tell them apart; both are null by default.
      of(c)->note("shake " + std::to_string(v == of(c)->views[1]) + " " + std::to_string(kind) + words(b, 2));
      return 0;
    };
    ops.screen_flash = [](void* c, ScriptInstance*) {
      of(c)->note("flash");
      return 0;
    };
    ops.contact_message = [](void* c, ScriptInstance*, uint32_t op, WorldObject* o, uint32_t a, uint32_t b) {
      const uint32_t w[2] = {a, b};
      of(c)->note("contact " + std::to_string(op) + " " + of(c)->name(o) + words(w, 2));
      return 0;
    };
    ops.scene_object_state = [](void* c, ScriptInstance*, WorldObject* o, uint32_t s) {
      of(c)->note("scene " + of(c)->name(o) + " " + std::to_string(s));
      return 0;
    };
    ops.highlight = [](void* c, ScriptInstance*, uint32_t mode, WorldObject* o, uint32_t part, uint32_t v) {
      const uint32_t w[2] = {part, v};
      of(c)->note("highlight " + std::to_string(mode) + " " + of(c)->name(o) + words(w, 2));
      return 0;
    };
    ops.effect_group_start = [](void* c, ScriptInstance*, uint32_t g, const uint32_t*, uint32_t v) {
      of(c)->note("group-start " + std::to_string(g) + " " + std::to_string(v));
      return 0;
    };
    ops.effect_group_attach = [](void* c, ScriptInstance*, uint32_t a, uint32_t h, uint32_t b) {
      const uint32_t w[3] = {a, h, b};
      of(c)->note("group-attach" + words(w, 3));
      return 0;
    };
    ops.attachment_child_add = [](void* c, ScriptInstance*, const uint32_t* w, uint32_t n) {
      of(c)->note("child" + words(w, n));
      return 0;
    };
    ops.module_watch = [](void* c, ScriptInstance*, uint32_t h, WorldObject* o, uint32_t f) {
      of(c)->note("watch " + std::to_string(h) + " " + of(c)->name(o) + " " + std::to_string(f));
      return 0;
    };
    ops.host_command = [](void* c, ScriptInstance*, int32_t v, uint32_t t) {
      of(c)->note("host " + std::to_string(v) + " " + std::to_string(t));
      return 0;
    };
    ops.actor_dismiss = [](void* c, ScriptInstance*, Actor* a, uint32_t run) {
      // Only logs: unlike actor_retire, the actor stays bound to its object.
      of(c)->note("dismiss " + of(c)->name(a->object) + " " + std::to_string(run));
      return 0;
    };
    ops.actor_message_release = [](void* c, Actor* a) {
      of(c)->note("message-release " + of(c)->name(a->object));
      return 0;
    };
    // Installed once the operations above are filled in; the table that was active is kept for the
    // destructor.
    before = script_world_natives_install(&ops);
  }
  ~WorldNatives() {
    // Puts back the tables found at construction, last installed first. Instances that overlap
    // must therefore be destroyed in the reverse order of their making.
    script_world_natives_install(before);
    script_native_neighbours_install(nbefore);
    for (auto& s : slots) {
      // Sets stored in the slots belong to this object by now, so they and these three members
      // must come from malloc. Freeing a null member does nothing.
      ScriptAttachmentSet* set = (ScriptAttachmentSet*)s.second;
      if (!set) continue;
      free(set->uv_scroll);
      free(set->texture);
      free(set->impulse);
      free(set);
    }
  }
  // Both operation tables hold a pointer to this object, and the destructor frees the sets in
  // slots, so a copy would call back into the original and free them again.
  WorldNatives(const WorldNatives&) = delete;
  WorldNatives& operator=(const WorldNatives&) = delete;

  uint32_t seed = 1;

  // A new object in table 0; its handle is its slot.
  WorldObject* object() {
    objects.emplace_back();
    WorldObject* o = &objects.back();
    table->push_back(o);
    // Counted after the append, so the first object has id 0x1001 and no object gets 0, the value
    // reported for an unknown one.
    ids[o] = 0x1000u + (uint32_t)objects.size();
    registered[ids[o]] = o;
    return o;
  }
  // The slot sits above the low byte: the third object gives 0x200. This matches the table only if
  // it was empty before the first object() call. An unknown object gives 0xFFFFFF00.
  uint32_t handle(const WorldObject* o) const {
    for (size_t i = 0; i < objects.size(); ++i)
      if (&objects[i] == o) return (uint32_t)i << 8;
    return 0xFFFFFF00u;
  }
  // An earlier actor of the object must be unbound first, because unbind clears the object's actor
  // pointer without checking which actor it names.
  Actor* attach(WorldObject* o, uint32_t kind, uint32_t klass) {
    actors.emplace_back();
    Actor* a = &actors.back();
    a->kind = kind;
    a->klass = (uint16_t)klass;
    a->object = o;
    a->registry = (ActorRegistry*)&registry;
    o->actor = a;
    // Only these kinds start with a slot, holding no set yet; for other kinds attachment_state
    // gives no slot unless states has an entry.
    if (kind == 2 || kind == 3 || kind == 5 || kind == 6) slots[a] = nullptr;
    return a;
  }
  // The actor stays in the deque and keeps its slot, so old pointers remain valid and its set is
  // still freed at the end. A second call changes nothing.
  void unbind(Actor* a) {
    if (a->object) a->object->actor = nullptr;
    a->object = nullptr;
  }
  // Looking up an actor that has no slot adds an empty one, which attachment_state then hands out.
  ScriptAttachmentSet* set_of(const Actor* a) { return (ScriptAttachmentSet*)slots[a]; }
};

// The doubles with an instance of their own, bound to a course world whose table 0 holds
// the objects.
struct WorldRig : WorldNatives {
  ScriptInstanceDoubles d;
  ScriptInstance in = {};
  ScriptOwnerBinding binding = {};
  // Only the addresses matter: they give the binding distinct non-null pointers.
  int world = 0, link = 0, effects = 0, module = 0;
  WorldRig() {
    d.install();
    script_instance_vm_init(&in);
    script_instance_reset(&in);
    in.natives = script_natives_table();
    // The registry is the one attach() gives its actors, so they and this instance's owner share
    // the same pointer.
    binding = {&world, &link, nullptr, &registry, &effects, &module, &in};
    in.owner = &binding;
    in.player = 0;
    // Emptied so that the first object lands in slot 0, as handle() expects.
    d.tables[0] = {};
    table = &d.tables[0];
  }
  int call(uint32_t id, std::vector<ScriptNativeArg> args, ScriptValue* out = nullptr) {
    // Starts as nil, so a native that writes no result yields nil; out is filled even when the
    // call returns a failure.
    ScriptValue r = script_value_nil();
    const int rc = script_native_call(&in, id, args.data(), (uint32_t)args.size(), &r);
    if (out) *out = r;
    return rc;
  }
  std::string last() const { return log.empty() ? "" : log.back(); }
};
