/*
 * Runs the rider attachment step and rebuild against doubles that record spawns, releases and
 * advances, so a test can read back what was asked for. The fixture builds one active, dirty rider
 * with a valid equipment table and two attachment entries; a test then changes a little of that
 * and checks the status code, the slot list and the recorded calls. The doubles are steered
 * through file-level globals, which SetUp resets because they outlive a fixture. SetUp also
 * installs the doubles, and TearDown takes them out again.
 */
#include "game/rider/effects/rider_attachments.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

namespace {

// The effect set's emitters: spawn takes the first free of its ten slots, release empties
// a slot unless the pending switch holds it back.
ParticleEmitter g_emitter_objects[EMITTER_SET_SLOTS];
struct Spawn {
  int32_t definition;
  int32_t bone;
};
std::vector<Spawn> g_spawns;
std::vector<int32_t> g_releases;
bool g_pending;
// The doubles report success in opposite ways: spawn answers 1 when it worked, advance answers 0.
// BadInputIsRefused flips each one and expects the step to give 5.
int g_spawn_result = 1;
int g_advances;
int g_advance_result;

int emit_double(ParticleEmitter*, const float*, const float*, uint8_t, float) { return 1; }
int spawn_double(ParticleEmitterSet* set, int32_t definition, int32_t bone, const float*, const float*,
                 const RenderStateRecord*, GameRandom*, int32_t* out) {
  // The request is noted before the result is decided, so a refused spawn is recorded too. With
  // all ten slots taken the call still answers 1 but leaves *out at -1.
  g_spawns.push_back({definition, bone});
  *out = -1;
  if (g_spawn_result != 1) return g_spawn_result;
  for (int32_t i = 0; i < (int32_t)EMITTER_SET_SLOTS; i++) {
    if (set->emitters[i]) continue;
    set->emitters[i] = &g_emitter_objects[i];
    *out = i;
    break;
  }
  return 1;
}
int release_double(ParticleEmitterSet* set, int32_t slot) {
  g_releases.push_back(slot);
  // A pending release has already been recorded when it answers 0 and keeps the slot filled.
  // g_releases therefore counts attempts, not emptied slots.
  if (g_pending) return 0;
  set->emitters[slot] = nullptr;
  return 1;
}
const EmitterSceneOps kEmitters = {emit_double, spawn_double, release_double};

int advance_double(ParticleEmitterSet*, const void*, const void*) {
  g_advances++;
  return g_advance_result;
}
const RiderAttachmentOps kAdvance = {advance_double};

int g_section_calls;
int32_t g_section_present = 1;
int has_section(void*, uint32_t section, int32_t* present) {
  g_section_calls++;
  *present = section == 1 ? g_section_present : 0;
  return 0;
}

class Attachments : public ::testing::Test {
 public:
  // The table tests also call this by hand, after TearDown, to give each case a new rider. It
  // leaves `set` alone, so emitter slots taken by earlier cases of the same test stay taken.
  void SetUp() override {
    g_spawns.clear();
    g_releases.clear();
    g_pending = false;
    g_spawn_result = 1;
    g_advances = 0;
    g_advance_result = 0;
    g_section_calls = 0;
    g_section_present = 1;
    phase = 0;
    particle_emitter_ops_install(&kEmitters);
    rider_attachment_ops_install(&kAdvance);
    r = static_cast<Rider*>(calloc(1, sizeof(Rider)));
    // The self link has to come before rider_attachment_slots_init, which answers 22 for a rider
    // that does not point at itself.
    r->links.self = r;
    r->lifecycle.load_state = 7;
    r->select.selection = 2;
    r->attach.owner_effects = &set;
    ASSERT_EQ(rider_attachment_slots_init(r), 0);
    r->attach.attachments_dirty = 1;
    // The map is the identity, so item id 3 means item record 3. Byte 2 of a record holds the
    // equipped flag.
    for (uint32_t i = 0; i < 8; i++) {
      map[i] = (uint16_t)i;
      items[i][2] = RIDER_ITEM_EQUIPPED;
    }
    equipment[1][4] = {1, &catalogue, map, 8, items, 8};
    for (uint32_t n = 0; n < RIDER_ATTACHMENT_SETS; n++) sets[n] = {entries, 0};
    // Item 3, kind 55, bone 7 and no second bone. Player 3 has 5 in byte 0, which selects set 5
    // and so this entry. Set 12 holds the next entry: definition 2 on bones 4 and 9.
    entries[0] = {3, 55, 7, -1, 0};
    sets[5].count = 1;
    sets[12] = {entries + 1, 1};
    entries[1] = {0, 2, 4, 9, 0};
    player_entries[3][0] = 5;
    data = {&profile, &game_data, &catalogue, 1, sets, 1, 1, 3, 4, equipment, player_entries, 6, has_section};
    const float zero[16] = {};
    memcpy(transform, zero, sizeof transform);
    settings = {&settings_block, &settings_block, &settings_block, transform, transform, nullptr, nullptr};
  }
  void TearDown() override {
    particle_emitter_ops_install(nullptr);
    rider_attachment_ops_install(nullptr);
    free(r);
  }
  int step() { return rider_attachment_effects_step(r, &data, &settings, &phase); }
  // Goes straight to the slot work: no phase word is taken and the effect set is not advanced.
  int rebuild() { return rider_attachments_rebuild(r, &data, &settings); }
  AttachedEmitterList* list() { return rider_attachment_list_of(r); }
  void rider_attachment_list_of_slot(int32_t slot, int32_t emitter) { list()->slots[slot] = {emitter, 50, 50}; }
  int held() {
    int n = 0;
    // An emitter index of -1 marks a free slot.
    for (const AttachedEmitterSlot& s : list()->slots) n += s.emitter != -1;
    return n;
  }

  Rider* r = nullptr;
  ParticleEmitterSet set = {};
  int profile = 0, game_data = 0, catalogue = 0, settings_block = 0;
  uint16_t map[8] = {};
  uint8_t items[8][4] = {};
  AttachmentEquipment equipment[RIDER_EQUIPMENT_KINDS][RIDER_EQUIPMENT_OUTFITS] = {};
  AttachmentEntry entries[4] = {};
  AttachmentSetView sets[RIDER_ATTACHMENT_SETS] = {};
  uint8_t player_entries[6][RIDER_PLAYER_ENTRY_BYTES] = {};
  RiderAttachmentData data = {};
  float transform[16] = {};
  RiderAttachmentSettings settings = {};
  uint32_t phase = 0;
};

TEST_F(Attachments, CleanRiderOnlyAdvancesTheEffectSet) {
  r->attach.attachments_dirty = 0;
  data.profile = nullptr;  // not read
  ASSERT_EQ(step(), 0);
  EXPECT_EQ(g_advances, 1);
  EXPECT_TRUE(g_spawns.empty());
  EXPECT_EQ(phase, 0u);
}

// Kind 55 yields definitions 5 and 6, both on bone 7; the -1 second bone adds nothing. On the
// second rebuild the wanted pairs match the two held slots, so neither record grows.
TEST_F(Attachments, PairedKindAttachesBothKindsOnTheBoneAndAnUnchangedRebuildDoesNothing) {
  ASSERT_EQ(step(), 0);
  ASSERT_EQ(g_spawns.size(), 2u);
  EXPECT_EQ(g_spawns[0].definition, 5);
  EXPECT_EQ(g_spawns[1].definition, 6);
  EXPECT_EQ(g_spawns[0].bone, 7);
  EXPECT_EQ(g_spawns[1].bone, 7);
  EXPECT_EQ(r->attach.attachments_dirty, 0);
  EXPECT_EQ(held(), 2);
  r->attach.attachments_dirty = 1;
  ASSERT_EQ(rebuild(), 0);
  EXPECT_EQ(g_spawns.size(), 2u) << "nothing created the second time";
  EXPECT_TRUE(g_releases.empty()) << "nothing released";
}

// Byte 1 wins only above 9: 12 selects set 12, whose first definition is 2, while 9 falls back to
// byte 0. 0xF0 falls back too, as it would when read as the signed value -16. A chosen number of
// 30 gives 34 and spawns nothing.
TEST_F(Attachments, SetNumberFromByteOneAboveNineElseByteZero) {
  struct Case {
    uint8_t b0, b1;
    int32_t definition;  // first spawned, -1 none
    int code;
  } cases[] = {{5, 12, 2, 0}, {5, 9, 5, 0}, {5, 0xF0, 5, 0}, {30, 0, -1, 34}, {0, 30, -1, 34}};
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    player_entries[3][0] = c.b0;
    player_entries[3][1] = c.b1;
    EXPECT_EQ(rebuild(), c.code) << (int)c.b0 << " " << (int)c.b1;
    if (c.definition >= 0) {
      ASSERT_FALSE(g_spawns.empty());
      EXPECT_EQ(g_spawns[0].definition, c.definition);
    } else {
      EXPECT_TRUE(g_spawns.empty());
    }
  }
}

TEST_F(Attachments, ItemsOfTheFirstTenSetsAttachOnlyWhenEquipped) {
  // Set 5 now wants nothing, which counts as a successful rebuild.
  items[3][2] = 0;
  ASSERT_EQ(rebuild(), 0);
  EXPECT_TRUE(g_spawns.empty());
  // A set numbered 10 or more does not look at the equipment.
  player_entries[3][1] = 12;
  entries[1].item = 7;
  items[7][2] = 0;
  r->attach.attachments_dirty = 1;
  ASSERT_EQ(rebuild(), 0);
  ASSERT_EQ(g_spawns.size(), 2u) << "bones A and B";
  EXPECT_EQ(g_spawns[0].bone, 4);
  EXPECT_EQ(g_spawns[1].bone, 9);
}

TEST_F(Attachments, StaleSlotWithPendingReleaseGives16AndStaysDirty) {
  ASSERT_EQ(rebuild(), 0);
  ASSERT_EQ(held(), 2);
  items[3][2] = 0;  // unequipped
  r->attach.attachments_dirty = 1;
  // The first step advances, meets the pending slot 0 and stops with 16, leaving phase at 1. That
  // phase tells the retry to skip the advance, so the effects do not move twice in one frame.
  // Success puts phase back to 0.
  g_pending = true;
  phase = 0;
  EXPECT_EQ(step(), 16);
  EXPECT_EQ(r->attach.attachments_dirty, 1);
  EXPECT_EQ(phase, 1u);
  EXPECT_EQ(g_advances, 1);
  g_pending = false;
  EXPECT_EQ(step(), 0) << "the retry";
  EXPECT_EQ(g_advances, 1) << "a retry does not advance again";
  EXPECT_EQ(phase, 0u);
  EXPECT_EQ(held(), 0);
  EXPECT_EQ(r->attach.attachments_dirty, 0);
  EXPECT_EQ(g_releases, (std::vector<int32_t>{0, 0, 1})) << "each released once it is done";
}

TEST_F(Attachments, FullSlotsGiveSlotZeroAndCreateNothing) {
  // The emitter indexes are kept within 0 to 9, because 10 is already refused as a stale index.
  // The pair is stored the other way round from the arguments: slot 4 holds 104 and 1, and is
  // found by asking for 1, 104.
  for (int32_t i = 0; i < (int32_t)ATTACHED_EMITTER_SLOTS; i++) list()->slots[i] = {i % 10, 100 + i, 1};
  int32_t out = -1;
  ASSERT_EQ(attachment_slot_find_or_add(list(), 3, 1, &settings, &out), 0);
  EXPECT_EQ(out, 0);
  EXPECT_TRUE(g_spawns.empty());
  ASSERT_EQ(attachment_slot_find_or_add(list(), 1, 104, &settings, &out), 0);
  EXPECT_EQ(out, 4) << "an existing pair is found";
  list()->slots[9].emitter = -1;
  ASSERT_EQ(attachment_slot_find_or_add(list(), 3, 1, &settings, &out), 0);
  EXPECT_EQ(out, 9) << "the first free slot";
  EXPECT_EQ(g_spawns.size(), 1u);
}

TEST_F(Attachments, BadInputIsRefused) {
  // Each case spoils one value of a good fixture. The bounds sit right at the edge: player 6 is no
  // player and gives 34, while player 3 with only three entries loaded gives 120. Likewise item id
  // 8 is one past the map (34), and a mapped index of 8 is one past the items (120). A placement
  // error of 7 is handed through as the result.
  struct Case {
    const char* name;
    void (*spoil)(Attachments*);
    int code;
  } cases[] = {
      {"phase word", [](Attachments* t) { t->phase = 2; }, 22},
      {"not active", [](Attachments* t) { t->r->lifecycle.load_state = 6; }, 16},
      {"placement error", [](Attachments* t) { t->r->operation.placement_error = 7; }, 7},
      {"settings differ", [](Attachments* t) { t->settings.draw_settings = nullptr; }, 120},
      {"advance refused", [](Attachments*) { g_advance_result = 1; }, 5},
      {"owner", [](Attachments* t) { t->r->attach.owner_rider = nullptr; }, 120},
      {"selection", [](Attachments* t) { t->r->select.selection = 6; }, 120},
      {"catalogue", [](Attachments* t) { t->data.catalogue_loaded = 0; }, 120},
      {"kind unread", [](Attachments* t) { t->data.kind_read = 0; }, 34},
      {"kind", [](Attachments* t) { t->data.player_kind = 3; }, 34},
      {"player", [](Attachments* t) { t->data.player = 6; }, 34},
      {"outfit", [](Attachments* t) { t->data.outfit = 10; }, 34},
      {"player past the entries", [](Attachments* t) { t->data.player_entry_count = 3; }, 120},
      {"equipment link", [](Attachments* t) { t->equipment[1][4].catalogue = nullptr; }, 120},
      {"section absent", [](Attachments*) { g_section_present = 0; }, 120},
      {"entry array", [](Attachments* t) { t->sets[5].entries = nullptr; }, 120},
      {"item id", [](Attachments* t) { t->entries[0].item = 8; }, 34},
      {"mapped index", [](Attachments* t) { t->map[3] = 8; }, 120},
      {"spawn refused", [](Attachments*) { g_spawn_result = 0; }, 5},
      {"stale index", [](Attachments* t) { t->rider_attachment_list_of_slot(3, 10); }, 34},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    c.spoil(this);
    EXPECT_EQ(step(), c.code) << c.name;
  }
  EXPECT_EQ(rider_attachment_effects_step(nullptr, &data, &settings, &phase), 22);
}

}  // namespace

namespace {

TEST_F(Attachments, GraphicsReleaseFreesEverySlotOnceItsReleaseIsDone) {
  ASSERT_EQ(rebuild(), 0);
  ASSERT_EQ(held(), 2);
  // The pending call stops at its first slot, so it adds one recorded attempt. The next call adds
  // two and the last adds none, which makes the three counted below.
  g_pending = true;
  EXPECT_EQ(rider_attachment_effects_release(r), 16);
  EXPECT_EQ(held(), 2);
  g_pending = false;
  EXPECT_EQ(rider_attachment_effects_release(r), 0);
  EXPECT_EQ(held(), 0);
  EXPECT_EQ(rider_attachment_effects_release(r), 0) << "nothing is released twice";
  EXPECT_EQ(g_releases.size(), 3u);
  Rider other = {};
  EXPECT_EQ(rider_attachment_slots_init(&other), 22) << "a rider that is not itself";
}

}  // namespace
