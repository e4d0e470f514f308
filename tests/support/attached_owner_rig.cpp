/*
 * Makes an owner actor, hangs attachments on its object, and takes its record to bytes and back.
 * The functions share one AttachedWorld and run in a fixed order: make the owner on the world's
 * object, dress that object, then write. Hinged props use their own replay routines with the
 * shared model, the other classes the class record table.
 */
#include "tests/support/attached_owner_rig.h"

#include "game/actors/attachments.h"
#include "game/actors/basic_actor.h"
#include "game/actors/carried_spline.h"
#include "game/actors/impulse_prop.h"
#include "game/actors/particle_attachment.h"
#include "host/common/status.h"

namespace {

const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
const PropModelPart kPart = {nullptr, kIdentity, -1};

}  // namespace

const PropModel kAttachedPropModel = {&kPart, 1, 1};

AttachedWorld::AttachedWorld() {
  // The table's earlier entry is kept so the destructor can put it back.
  before2 = actor_kind_ops_install(PROP_KIND_HINGED, prop_actor_kind_ops());
  // The owner's object is made before the spare; swapping the two calls would swap their slots and
  // change the handles in the records.
  o = rig.object();
  spare = rig.object();
  const float origin[3] = {0, 0, 0}, along[3] = {100, 0, 0};
  spline = rig.world.add_spline(3, origin, along);
  for (auto& n : rig.world.splines[0]->nodes) n->in_octree = 1;
  rig.world.doubles.slots = {&animated};
  // Taken before anything is attached, as a baseline for the borrows that attachments add.
  spare_borrows = spare->borrows;
}

AttachedWorld::~AttachedWorld() {
  // Actors retire first, while the hinged ops are still installed.
  rig.retire_everything();
  actor_kind_ops_install(PROP_KIND_HINGED, before2);
}

Actor* attached_owner_make(AttachedWorld& w, uint32_t klass) {
  Actor* a = nullptr;
  int rc = ZARN_EINVAL;
  if (klass == IMPULSE_PROP_CLASS) {
    ImpulsePropParams q = impulse_params(40.0f, 2.0f, 30.0f, 1.5f, 0.25f, 0.5f);
    rc = impulse_prop_create(&a, &w.rig.context, w.o, &q);
    if (rc == ZARN_OK) impulse_prop_of(a)->contact_cooldown = 7;
  } else if (klass == HINGED_CLASS) {
    HingedPropParams params;
    hinged_prop_params_default(&params);
    rc = hinged_prop_create(&a, &w.rig.context, w.o, &kAttachedPropModel, &params);
  } else {
    // Any class other than the two above lands here, so refusing an unknown one is left to the
    // create call and shows up as a null result.
    rc = basic_actor_create(&a, &w.rig.context, w.o, 0, 0, klass);
    if (rc == ZARN_OK) {
      BasicActor* b = reinterpret_cast<BasicActor*>(a);
      b->contact_cooldown = 4;
      b->life = 300;
      b->end_mode = 3;
    }
  }
  if (rc != ZARN_OK) return nullptr;
  // Set after creation, so it replaces the flags the create routine left.
  a->flags = 0x0A05;
  return a;
}

int attached_owner_dress(AttachedWorld& w, bool texture, bool emitter) {
  const float offset[4] = {1, 2, 3, 1};
  // The follow controller goes on first, because the set filled below is reached through the
  // object's owner. No owner or no set at that point ends in ZARN_ENODATA.
  int rc = controller_attach_follow(w.spawn(), w.o, WORLD_HANDLE_SELF, w.rig.handle_of(w.spare), -1, offset);
  ControllerOwner* owner = nullptr;
  if (rc == ZARN_OK) rc = controller_owner_of(w.o, &owner);
  if (rc != ZARN_OK) return rc;
  ActorAttachments* set = owner ? owner->attachments : nullptr;
  if (!set) return ZARN_ENODATA;
  GameModule* module = w.rig.world.module.get();
  UvScrollSpec uv = {1, 0.5f, 0.25f, 0.125f, 0.0625f, 2.0f, 1.0f, 3.0f, {0, 0, 1}};
  // From here the first error skips the remaining parts and is returned; parts already made stay
  // on the set.
  rc = uv_scroll_create(&set->uv_scroll, w.spawn(), &uv);
  TextureAnimationSpec animation = {0, 2, 0, 30.0f};
  if (rc == ZARN_OK && texture)
    rc = texture_animation_create(&set->texture, w.o, module, &module->random, &animation);
  ImpulseSpec impulse = {1, 0.5f, 1.0f, 10.0f, {1, 0, 0}};
  if (rc == ZARN_OK) rc = impulse_create(&set->impulse, w.spawn(), w.spare, &impulse);
  SpriteDescription sprite = {0, 4, -1, {1, 2, 3, 4}, 1.5f, 15};
  if (rc == ZARN_OK) rc = sprite_attach(&set, module, &w.rig.counters, w.o, &sprite);
  EmitterDescription description = {};
  description.definition[0] = 0x5A;
  description.part = -1;
  description.position[2] = 2.0f;
  // Must stay after the sprite, as the particle list is led by the part attached last.
  if (rc == ZARN_OK && emitter) rc = emitter_attach(&set, module, &w.rig.counters, nullptr, w.o, &description);
  SplineAttachArgs args = {WORLD_HANDLE_SELF, w.spline, -1};
  if (rc == ZARN_OK) rc = spline_attach_command(w.spawn(), w.o, &args);
  return rc;
}

std::vector<uint8_t> attached_owner_write(AttachedWorld& w, Actor* a, int* rc, size_t capacity) {
  MemoryStream s;
  s.capacity = capacity;
  *rc = a->kind == PROP_KIND_HINGED ? hinged_prop_replay_write(a, w.spawn(), &s) : actor_record_write(a, &s);
  return s.bytes;
}

int attached_owner_read(AttachedWorld& w, uint32_t klass, const std::vector<uint8_t>& bytes, Actor** slot,
                        size_t* left) {
  // The reader chooses by class, since no actor exists yet to ask for its kind as the writer does.
  MemoryStream s;
  s.bytes = bytes;
  int rc = klass == HINGED_CLASS ? hinged_prop_replay_read(slot, &w.rig.context, 1, &kAttachedPropModel, &s)
                                 : actor_record_read(klass, slot, &w.rig.context, 1, &s);
  // Filled in after a failed read too: 100 bytes with 96 consumed give 4.
  if (left) *left = s.bytes.size() - s.read_at;
  return rc;
}
