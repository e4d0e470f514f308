/*
 * Builds a small octree world in memory and installs an operations table whose callbacks answer
 * from it. The constructor fills the table with the builder as context and installs it; the
 * destructor puts the former table back. Nodes come first, since objects, patches and parts are
 * linked into a node's head[0], head[1] and head[2] lists. Holds are counted on the synthetic
 * items and deliveries are recorded on the builder, whose fields also set the delivery result and
 * hook.
 */
#include "tests/support/nearby_world.h"

#include <stdlib.h>
#include <string.h>

#include "game/actors/lifetime_token.h"
#include "host/common/status.h"

namespace {

NearbyWorldBuilder* self(void* c) { return static_cast<NearbyWorldBuilder*>(c); }

// Pushes at the front, so items are listed newest first. A null prev marks the first item, which
// retire() relies on to know when to move the head.
void link_into(OctreeLink** head, OctreeLink* link) {
  link->prev = nullptr;
  link->next = *head;
  if (*head) (*head)->prev = link;
  *head = link;
}

}  // namespace

// The corners are the centre minus and plus half, each with a fourth value of 1: centre (1, 2, 3)
// with half 0.5 gives 0.5, 1.5, 2.5, 1 and 1.5, 2.5, 3.5, 1.
void synth_box(float out[8], float x, float y, float z, float half) {
  const float b[8] = {x - half, y - half, z - half, 1.0f, x + half, y + half, z + half, 1.0f};
  memcpy(out, b, sizeof b);
}

NearbyWorldBuilder::NearbyWorldBuilder() {
  world.octree = &tree;
  world.revision = 1;
  ops = *rider_world_ops_unbuilt();
  ops.context = this;
  ops.patch_box = [](void*, const void* p, float box[8]) {
    memcpy(box, static_cast<const SynthPatch*>(p)->box, 8 * sizeof(float));
    return 0;
  };
  ops.patch_retain = [](void*, void* p) {
    SynthPatch* s = static_cast<SynthPatch*>(p);
    // A refused retain adds no hold, so holds still balances against releases.
    if (s->refuse) return (int)ZARN_EBUSY;
    ++s->holds;
    return 0;
  };
  ops.patch_release = [](void*, void* p) { --static_cast<SynthPatch*>(p)->holds; };
  ops.part_token = [](void*, const void* p) { return static_cast<const SynthPart*>(p)->token; };
  ops.part_kind = [](void*, const void* p) { return static_cast<const SynthPart*>(p)->kind; };
  // An actor with no entry gets zeroed facts and success, not an error.
  ops.actor_facts = [](void* c, const Actor* a, NearbyActorFacts* out) {
    auto it = self(c)->facts.find(a);
    *out = it != self(c)->facts.end() ? it->second : NearbyActorFacts{};
    return 0;
  };
  ops.object_resolves = [](void* c, const void* table, const WorldObject* o) {
    const auto& gone = self(c)->unresolved;
    auto it = gone.find(o);
    return table == self(c)->table() && (it == gone.end() || !it->second) ? 1 : 0;
  };
  // Handles follow creation order: the third object is 0x102. retire() does not remove objects
  // from this list, so handles stay the same.
  ops.object_handle = [](void* c, const WorldObject* o) {
    for (size_t i = 0; i < self(c)->objects.size(); ++i)
      if (self(c)->objects[i] == o) return (uint32_t)(0x100 + i);
    return 0xFFFFFFFFu;
  };
  ops.light_from_parts = [](void* c, void* const*, uint32_t n, const void*, void*) {
    self(c)->lights_passed = n;
    return 0;
  };
  ops.block_table = [](void*, const void* b, ContactDataTable* out) {
    const SynthBlock* s = static_cast<const SynthBlock*>(b);
    *out = {s->type, s->entries_count, s->entries, 16};
    return 0;
  };
  ops.block_retain = [](void*, void* b) {
    SynthBlock* s = static_cast<SynthBlock*>(b);
    if (s->retain_rc) return s->retain_rc;
    ++s->holds;
    return 0;
  };
  ops.block_release = [](void*, void* b) { --static_cast<SynthBlock*>(b)->holds; };
  ops.block_loaded = [](void*, const void* b) { return static_cast<const SynthBlock*>(b)->loaded ? 1 : 0; };
  ops.script_contact_deliver = [](void* c, void*, void*, Rider*, RiderContact*, void*) {
    NearbyWorldBuilder* w = self(c);
    // A null entry marks a script delivery and an object pointer an actor delivery, so one list
    // shows both in order. The hook runs after the entry is added and can see it.
    w->delivered.push_back(nullptr);
    if (w->on_deliver) w->on_deliver();
    return w->deliver_rc;
  };
  ops.actor_contact_deliver = [](void* c, Actor* a, Rider*, RiderContact*, void*) {
    NearbyWorldBuilder* w = self(c);
    w->delivered.push_back(a->object);
    if (w->on_deliver) w->on_deliver();
    return w->deliver_rc;
  };
  before = rider_world_ops_install(&ops);
}

NearbyWorldBuilder::~NearbyWorldBuilder() {
  rider_world_ops_install(before);
  for (auto& a : actors) lifetime_token_end(&a->token);
  // Objects were made with calloc, so they are freed by hand after their token is ended; retired
  // ones are still in this list.
  for (WorldObject* o : objects) {
    lifetime_token_end(&o->token);
    free(o);
  }
  for (auto& p : parts) lifetime_token_end(&p->token);
}

WorldOctreeNode* NearbyWorldBuilder::root(uint32_t r, int32_t level, int32_t x, int32_t y, int32_t z) {
  nodes.push_back(std::make_unique<WorldOctreeNode>());
  tree.roots[r].cell = {level, x, y, z};
  tree.roots[r].node = nodes.back().get();
  return nodes.back().get();
}

WorldOctreeNode* NearbyWorldBuilder::child(WorldOctreeNode* node, uint32_t k) {
  nodes.push_back(std::make_unique<WorldOctreeNode>());
  node->child[k] = nodes.back().get();
  return nodes.back().get();
}

WorldObject* NearbyWorldBuilder::object(WorldOctreeNode* node, const float box[8], uint32_t flags) {
  WorldObject* o = static_cast<WorldObject*>(calloc(1, sizeof(WorldObject)));
  if (!o) abort();
  o->self = o;
  o->token = lifetime_token_create();
  o->lit.state = flags;
  memcpy(o->bounds, box, sizeof o->bounds);
  objects.push_back(o);
  // The cast treats the object's next field as the start of an OctreeLink, so next and prev must
  // be laid out together as in that struct.
  link_into(&node->head[0], reinterpret_cast<OctreeLink*>(&o->next));
  return o;
}

WorldObject* NearbyWorldBuilder::actor_object(WorldOctreeNode* node, uint32_t kind, const float box[8]) {
  WorldObject* o = object(node, box, WORLD_OBJECT_COLLIDE_ACTOR);
  actors.push_back(std::make_unique<Actor>());
  Actor* a = actors.back().get();
  a->kind = kind;
  a->bound = 1;
  a->klass = 3;
  a->object = o;
  a->registry = reinterpret_cast<ActorRegistry*>(&registry_word);
  a->token = lifetime_token_create();
  o->actor = a;
  NearbyActorFacts f = {};
  f.present = 1;
  f.has_box = 1;
  memcpy(f.box, box, sizeof f.box);
  // The facts hold their own copy of the box, so changing them later does not move the object's
  // bounds.
  facts[a] = f;
  return o;
}

SynthPatch* NearbyWorldBuilder::patch(WorldOctreeNode* node, const float box[8]) {
  patches.push_back(std::make_unique<SynthPatch>());
  SynthPatch* p = patches.back().get();
  memcpy(p->box, box, sizeof p->box);
  link_into(&node->head[1], &p->link);
  return p;
}

SynthPart* NearbyWorldBuilder::part(WorldOctreeNode* node, uint32_t kind) {
  parts.push_back(std::make_unique<SynthPart>());
  SynthPart* p = parts.back().get();
  p->kind = kind;
  p->token = lifetime_token_create();
  link_into(&node->head[2], &p->link);
  return p;
}

void NearbyWorldBuilder::retire(WorldOctreeNode* node, WorldObject* o, bool bump_revision) {
  OctreeLink* link = reinterpret_cast<OctreeLink*>(&o->next);
  // No prev means the object heads the list, so node must be the one it was linked into. With C,
  // B, A in the list, retiring B joins C to A.
  if (link->prev) link->prev->next = link->next;
  else node->head[0] = link->next;
  if (link->next) link->next->prev = link->prev;
  link->next = link->prev = nullptr;
  // Without the bump the object leaves the list while the revision stays as it was. Its memory
  // lasts until the builder is destroyed, so pointers to it can still be read.
  if (bump_revision) ++world.revision;
  unresolved[o] = true;
  o->retired = 1;
  lifetime_token_end(&o->token);
}
