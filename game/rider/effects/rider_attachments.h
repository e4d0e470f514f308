// Particle effects of the items a rider's outfit carries, attached to bones of the rider:
// once per player frame the attached effect set is advanced and, while the rider's
// attachments are marked dirty, the attached emitters are brought in line with the outfit's
// attachment set in the game data. The rider's fifteen attachment slots are the effects'
// attached emitter list, kept in the rider's attachment record. Engine thread only.
#pragma once

#include <stdint.h>

#include "game/rider/record/rider_record.h"
#include "gfx/effects/bone_effects.h"

struct GameRandom;

enum : uint32_t {
  RIDER_ATTACHMENT_SETS = 30,
  RIDER_PLAYER_ENTRY_BYTES = 32,
  RIDER_EQUIPMENT_KINDS = 3,
  RIDER_EQUIPMENT_OUTFITS = 10,
  RIDER_ITEM_EQUIPPED = 0x10,  // in the third byte of an ownership entry
  RIDER_PAIRED_EFFECTS = 50,   // kinds from here attach two neighbouring kinds
};

// One entry of an attachment set: -1 marks no kind or no bone.
struct AttachmentEntry {
  int16_t item;
  int8_t kind;
  int8_t bone_a;
  int8_t bone_b;
  uint8_t spare;
};
static_assert(sizeof(AttachmentEntry) == 6, "attachment entries are 6 bytes");

struct AttachmentSetView {
  const AttachmentEntry* entries;
  uint32_t count;
};

// The career equipment record of one (player kind, outfit): its item index map and its
// ownership table of 4-byte entries.
struct AttachmentEquipment {
  uint32_t loaded;
  const void* catalogue;  // the catalogue it was built from
  const uint16_t* item_map;
  uint32_t map_count;
  const uint8_t (*items)[4];
  uint32_t item_count;
};

// What the rebuild reads of the profile and the game data, as the step context gives it.
struct RiderAttachmentData {
  void* profile;
  void* game_data;
  const void* catalogue;  // the profile's bolt-on catalogue
  uint32_t catalogue_loaded;
  const AttachmentSetView* sets;  // RIDER_ATTACHMENT_SETS
  int kind_read;                  // 0: the slot's player kind cannot be read
  int32_t player_kind;            // of the rider's selection slot
  uint32_t player;                // the slot's player record index
  uint32_t outfit;                // that player record's outfit index
  const AttachmentEquipment (*equipment)[RIDER_EQUIPMENT_OUTFITS];  // RIDER_EQUIPMENT_KINDS rows
  const uint8_t (*player_entries)[RIDER_PLAYER_ENTRY_BYTES];
  uint32_t player_entry_count;
  int (*has_section)(void* game_data, uint32_t section, int32_t* present);
};

// What the course render settings give the attachments: the settings the step context
// names and those its draw context leads to (they must be one), the view transforms the
// effect set advances with, and what a new attached emitter starts from.
struct RiderAttachmentSettings {
  const void* settings;
  const void* draw_settings;
  const void* view_transforms;
  const float* transform;  // 16 values
  const float* start;      // 4 values
  const RenderStateRecord* draw_state;
  GameRandom* random;
};

// The attached effect set's frame advance belongs to the effect set's owner: 0 when
// advanced, another code when refused. Unbuilt: 129.
struct RiderAttachmentOps {
  int (*effect_set_advance)(ParticleEmitterSet* set, const void* settings, const void* view_transforms);
};
const RiderAttachmentOps* rider_attachment_ops(void);
const RiderAttachmentOps* rider_attachment_ops_unbuilt(void);
const RiderAttachmentOps* rider_attachment_ops_install(const RiderAttachmentOps* ops);

// The rider's attached emitter list in its attachment record.
AttachedEmitterList* rider_attachment_list_of(Rider* rider);
// Binds the attachment record to the rider and its attached effect set with every slot
// free: 0; 22 for a foreign rider; 120 without the effect set.
int rider_attachment_slots_init(Rider* rider);
// The same as the graphics set-up's entry (its context unused).
int rider_attachment_slots_init_entry(void* context, Rider* rider);
// The graphics release's step: every attached emitter released, its slot freed. 0 once all
// are free (also without an effect set); 16 while a release is pending; 34 for a slot
// naming no emitter of the set.
int rider_attachment_effects_release(Rider* rider);

// The per-rider step; *phase is the frame's per-rider phase word (0 or 1): phase 0 advances
// the effect set once and moves to 1, so that a retried rebuild does not advance it again;
// a finished rebuild returns the word to 0. 22 for missing arguments or a phase word above
// 1; the placement error, or 16, for a rider not active; 120 for settings that do not
// match or a missing owner; 5 when the advance refuses; the rebuild's failure.
int rider_attachment_effects_step(Rider* rider, const RiderAttachmentData* data,
                                  const RiderAttachmentSettings* settings, uint32_t* phase);
// While attachments_dirty: the slots of the outfit's attachment set found or added, the
// others released, then the flag cleared. 16 while a release is pending (the flag stays).
int rider_attachments_rebuild(Rider* rider, const RiderAttachmentData* data, const RiderAttachmentSettings* settings);
// The slot holding (kind, bone), an emitter created in the first free slot when none does;
// slot 0 with nothing created when all fifteen hold emitters.
int attachment_slot_find_or_add(AttachedEmitterList* list, int32_t kind, int32_t bone,
                                const RiderAttachmentSettings* settings, int32_t* out);
