/*
 * Keeps a rider's bone-attached particle emitters in step with the attachment set chosen for its
 * player. The slots init binds the rider's attachment record to itself and frees every slot, and
 * the rebuild refuses a record without that binding. Each frame the step advances the effect set
 * through the installed ops table, then runs the rebuild, which does its work only while the dirty
 * flag is set. The rebuild finds or adds a slot for each wanted kind and bone, then releases the
 * slots nothing asked for. Failures return early with progress kept in the slots, the flag and the
 * phase word, so the caller repeats the call.
 */
#include "game/rider/effects/rider_attachments.h"

#include <string.h>

#include "host/common/status.h"

// The list is laid over the slots storage by a cast, so it must not outgrow it.
static_assert(sizeof(AttachedEmitterList) <= sizeof(((RiderAttachments*)nullptr)->slots),
              "the attached emitter list fits the rider's slots");

namespace {

int advance_unbuilt(ParticleEmitterSet*, const void*, const void*) { return ZARN_ENOTSUP; }
const RiderAttachmentOps kUnbuilt = {advance_unbuilt};
const RiderAttachmentOps* g_ops = &kUnbuilt;

// Minus one rather than zero, because 0 is a valid emitter index.
constexpr int32_t kFree = -1;

// The record holds pointers to its own rider and to its own owner field, so a record copied
// bytewise into another rider fails here until it is initialised again.
bool owned(const Rider* r) {
  const RiderAttachments& a = r->attach;
  return a.owner_rider == r && a.owner_effects && a.binding_rider == r &&
         a.binding_owner == static_cast<const void*>(&a.owner_rider);
}

// A new emitter of the kind at the bone in the first free slot of the list.
int attachment_emitter_create(AttachedEmitterList* list, int32_t kind, int32_t bone, const RiderAttachmentSettings* s,
                              int32_t* out) {
  int32_t slot = kFree;
  for (int32_t i = 0; i < (int32_t)ATTACHED_EMITTER_SLOTS && slot == kFree; i++)
    if (list->slots[i].emitter == kFree) slot = i;
  if (slot == kFree) return ZARN_ERANGE;
  int32_t emitter = kFree;
  const int rc = particle_emitter_ops()->spawn(list->set, kind, bone, s->transform, s->start, s->draw_state,
                                               s->random, &emitter);
  if (rc == ZARN_ENOTSUP) return rc;
  // Only 1 counts as an answer from spawn. With 1, an emitter index outside the set means that no
  // emitter was made, which is reported as success with slot 0.
  if (rc != 1) return ZARN_EIO;
  // The effect set's ten slots are taken: nothing to attach.
  if (emitter < 0 || emitter > (int32_t)EMITTER_SET_SLOTS - 1) {
    *out = 0;
    return 0;
  }
  // Written only after a successful spawn, so a failed one leaves the slot free.
  list->slots[slot] = {emitter, bone, kind};
  *out = slot;
  return 0;
}

// 0 once the set's slot is empty, 16 while its release is pending.
int emitter_slot_release(ParticleEmitterSet* set, int32_t emitter) {
  // A release answer other than 1 or not-supported is read as still pending, so the caller keeps
  // the slot and asks again.
  const int rc = particle_emitter_ops()->release(set, emitter);
  if (rc == ZARN_ENOTSUP) return rc;
  return rc == 1 ? 0 : ZARN_EBUSY;
}

}  // namespace

const RiderAttachmentOps* rider_attachment_ops(void) { return g_ops; }
const RiderAttachmentOps* rider_attachment_ops_unbuilt(void) { return &kUnbuilt; }
const RiderAttachmentOps* rider_attachment_ops_install(const RiderAttachmentOps* ops) {
  const RiderAttachmentOps* before = g_ops;
  // Never null, so the step can call through the table unchecked.
  g_ops = ops ? ops : &kUnbuilt;
  return before;
}

AttachedEmitterList* rider_attachment_list_of(Rider* r) {
  return r ? reinterpret_cast<AttachedEmitterList*>(r->attach.slots) : nullptr;
}

int rider_attachment_slots_init(Rider* r) {
  if (!r || rider_check_self(r)) return ZARN_EINVAL;
  if (!r->attach.owner_effects) return ZARN_ENODATA;
  r->attach.owner_rider = r;
  r->attach.binding_rider = r;
  r->attach.binding_owner = &r->attach.owner_rider;
  AttachedEmitterList* list = rider_attachment_list_of(r);
  memset(list, 0, sizeof *list);
  list->set = static_cast<ParticleEmitterSet*>(r->attach.owner_effects);
  // The zeroed list would read as fifteen slots holding emitter 0, so each must be marked free.
  for (AttachedEmitterSlot& s : list->slots) s = {kFree, 0, 0};
  return 0;
}

int attachment_slot_find_or_add(AttachedEmitterList* list, int32_t kind, int32_t bone,
                                const RiderAttachmentSettings* s, int32_t* out) {
  if (!list || !s || !out || !list->set) return ZARN_EINVAL;
  // The whole list is searched for a match before anything is added, so one kind on one bone never
  // takes two slots; the same pass notes whether a slot is free.
  bool full = true;
  for (int32_t i = 0; i < (int32_t)ATTACHED_EMITTER_SLOTS; i++) {
    const AttachedEmitterSlot& slot = list->slots[i];
    if (slot.emitter == kFree) {
      full = false;
      continue;
    }
    if (slot.bone == bone && slot.definition == kind) {
      *out = i;
      return 0;
    }
  }
  if (full) {
    *out = 0;
    return 0;
  }
  int32_t at = 0;
  const int rc = attachment_emitter_create(list, kind, bone, s, &at);
  if (rc) return rc;
  if (at < 0 || at > (int32_t)ATTACHED_EMITTER_SLOTS - 1) return ZARN_ERANGE;
  *out = at;
  return 0;
}

int rider_attachments_rebuild(Rider* r, const RiderAttachmentData* d, const RiderAttachmentSettings* s) {
  if (!r || !d || !s) return ZARN_EINVAL;
  if (!r->attach.attachments_dirty) return 0;
  const int32_t slot = r->select.selection;
  if (!owned(r) || !d->profile || !d->game_data || !s->settings || slot < 0 || slot > 5) return ZARN_ENODATA;
  if (!d->catalogue || !d->catalogue_loaded || !d->sets) return ZARN_ENODATA;
  if (!d->kind_read || d->player_kind < 0 || d->player_kind > 2) return ZARN_ERANGE;
  if (d->player > 5 || d->outfit > 9) return ZARN_ERANGE;
  if (!d->equipment) return ZARN_ENODATA;
  const AttachmentEquipment& eq = d->equipment[d->player_kind][d->outfit];
  if (!eq.loaded || eq.catalogue != d->catalogue) return ZARN_ENODATA;
  if (!d->has_section || !d->player_entries || d->player >= d->player_entry_count) return ZARN_ENODATA;
  int32_t present = 0;
  int rc = d->has_section(d->game_data, 1, &present);
  if (rc) return rc;
  if (!present) return ZARN_ENODATA;
  const uint8_t* entry = d->player_entries[d->player];
  uint32_t number = entry[1];
  // The second byte is compared as signed: 12 selects set 12, while 5 or 0xFF (-1) falls back to
  // the first byte.
  if ((int8_t)entry[1] <= 9) {
    if ((rc = d->has_section(d->game_data, 1, &present))) return rc;
    if (!present) return ZARN_ENODATA;
    number = entry[0];
  }
  if (number >= RIDER_ATTACHMENT_SETS) return ZARN_ERANGE;
  const AttachmentSetView& set = d->sets[number];
  if (set.count && !set.entries) return ZARN_ENODATA;
  AttachedEmitterList* list = rider_attachment_list_of(r);
  list->set = static_cast<ParticleEmitterSet*>(r->attach.owner_effects);
  // Marks the slots this pass wants; the ones left unmarked are released below.
  bool used[ATTACHED_EMITTER_SLOTS] = {};
  for (uint32_t i = 0; i < set.count; i++) {
    const AttachmentEntry& e = set.entries[i];
    if (e.kind == -1) continue;
    if (number <= 9) {
      // Items of the first ten sets attach only while equipped.
      if (e.item < 0 || (uint32_t)e.item >= eq.map_count || !eq.item_map) return ZARN_ERANGE;
      const uint16_t index = eq.item_map[e.item];
      if (index >= 0x8000u || index >= eq.item_count || !eq.items) return ZARN_ENODATA;
      if (!(eq.items[index][2] & RIDER_ITEM_EQUIPPED)) continue;
    }
    for (int8_t bone : {e.bone_a, e.bone_b}) {
      if (bone == -1) continue;
      const bool paired = e.kind >= (int8_t)RIDER_PAIRED_EFFECTS;
      const int32_t first = paired ? e.kind - (int32_t)RIDER_PAIRED_EFFECTS : e.kind;
      // A kind of 53 attaches kinds 3 and 4, each in its own slot; a kind of 7 attaches only 7.
      for (int32_t kind = first; kind <= first + (paired ? 1 : 0); kind++) {
        int32_t at = 0;
        // Returning here leaves the dirty flag set. The next rebuild finds the slots already added
        // and does not spawn them twice.
        if ((rc = attachment_slot_find_or_add(list, kind, bone, s, &at))) return rc;
        used[at] = true;
      }
    }
  }
  for (uint32_t i = 0; i < ATTACHED_EMITTER_SLOTS; i++) {
    AttachedEmitterSlot& a = list->slots[i];
    if (used[i] || a.emitter == kFree) continue;
    if (a.emitter < 0 || a.emitter > (int32_t)EMITTER_SET_SLOTS - 1) return ZARN_ERANGE;
    // The slot stays taken until its release completes, so a retry comes back to this same
    // emitter.
    if ((rc = emitter_slot_release(list->set, a.emitter))) return rc;
    a.emitter = kFree;
  }
  r->attach.attachments_dirty = 0;
  return 0;
}

int rider_attachment_effects_step(Rider* r, const RiderAttachmentData* d, const RiderAttachmentSettings* s,
                                  uint32_t* phase) {
  if (!r || !d || !s || !phase || rider_check_self(r)) return ZARN_EINVAL;
  // A placement error takes precedence over the busy answer.
  if (r->lifecycle.load_state != 7 || r->operation.placement_error)
    return r->operation.placement_error ? r->operation.placement_error : ZARN_EBUSY;
  if (*phase > 1) return ZARN_EINVAL;
  if (!s->settings || s->draw_settings != s->settings) return ZARN_ENODATA;
  if (*phase == 0) {
    if (r->attach.owner_rider != r || !r->attach.owner_effects) return ZARN_ENODATA;
    // The phase moves on only after a successful advance, so a refused one is tried again on the
    // next call.
    const int rc = g_ops->effect_set_advance(static_cast<ParticleEmitterSet*>(r->attach.owner_effects), s->settings,
                                             s->view_transforms);
    if (rc == ZARN_ENOTSUP) return rc;
    if (rc) return ZARN_EIO;
    *phase = 1;
  }
  const int rc = rider_attachments_rebuild(r, d, s);
  if (rc) return rc;
  *phase = 0;
  return 0;
}

int rider_attachment_effects_release(Rider* r) {
  if (!r) return ZARN_EINVAL;
  AttachedEmitterList* list = rider_attachment_list_of(r);
  ParticleEmitterSet* set = static_cast<ParticleEmitterSet*>(r->attach.owner_effects);
  if (!set) return 0;
  for (AttachedEmitterSlot& a : list->slots) {
    // Slots freed by an earlier call are skipped, so repeating the call after a pending release
    // resumes where it stopped.
    if (a.emitter == kFree) continue;
    if (a.emitter < 0 || a.emitter > (int32_t)EMITTER_SET_SLOTS - 1) return ZARN_ERANGE;
    const int rc = emitter_slot_release(set, a.emitter);
    if (rc) return rc;
    a.emitter = kFree;
  }
  return 0;
}

int rider_attachment_slots_init_entry(void*, Rider* r) { return rider_attachment_slots_init(r); }
