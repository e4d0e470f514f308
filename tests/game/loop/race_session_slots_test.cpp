// The selection-slot entries of the race session's table take their own context when the
// table gives one: the players load, the opponents' fill and the results publish all ask
// the slots through it, and the rest of the table through the table's context.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "game/loop/race_session.h"
#include "host/common/status.h"
#include "tests/support/race_doubles.h"

namespace {

// Which context each slot entry was called with.
struct SlotSeen {
  std::map<std::string, void*> context;
  int32_t kind = 0;
};
SlotSeen* g_seen = nullptr;

void record(const char* name, void* context) { g_seen->context[name] = context; }

void slots_recorded(RaceSessionOps* ops) {
  ops->profile_slot_pad = [](void* c, uint32_t slot, int32_t* out) {
    record("pad", c);
    *out = (int32_t)slot;
    return 0;
  };
  ops->profile_slot_scheme = [](void* c, uint32_t, int32_t* out) {
    record("scheme", c);
    *out = 0;
    return 0;
  };
  ops->profile_slot_character = [](void* c, uint32_t slot, int32_t* out) {
    record("character", c);
    *out = (int32_t)slot;
    return 0;
  };
  ops->profile_slot_set_character = [](void* c, uint32_t, int32_t) {
    record("set_character", c);
    return 0;
  };
  ops->profile_slot_set_option = [](void* c, uint32_t, uint8_t) {
    record("set_option", c);
    return 0;
  };
  ops->profile_player_kind = [](void* c, uint32_t, int32_t* out) {
    record("player_kind", c);
    *out = g_seen->kind;
    return 0;
  };
}

TEST(RaceSessionSlots, TheSlotEntriesTakeTheirOwnContext) {
  for (bool own : {true, false}) {
    SlotSeen seen;
    g_seen = &seen;
    int slot_word = 0;
    RaceRig rig;
    ASSERT_EQ(rig.init(), 0);
    RaceSession* s = rig.session();
    slots_recorded(&rig.doubles.ops);
    void* want = own ? (void*)&slot_word : rig.doubles.ops.context;
    rig.doubles.ops.slot_context = own ? &slot_word : nullptr;
    ASSERT_EQ(rig.load_players(1), 0);
    // Two opponents of group 0, then one event rider of group 1 (its option is reset).
    rig.doubles.opponent_count = 2;
    int owner = 0;
    int32_t is_owner = 0;
    StepResult result = {};
    int fill = ZARN_EBUSY;
    for (int i = 0; i < 64 && fill == ZARN_EBUSY; ++i)
      fill = race_session_opponents_fill(s, rig.module(), &owner, &is_owner, &result);
    ASSERT_EQ(fill, 0);
    StepResult commit = {};
    ASSERT_EQ(race_session_opponents_fill_commit(s, &owner, &commit), 0);
    s->event_character_a = 4;
    int rc = ZARN_EBUSY;
    for (int i = 0; i < 64 && rc == ZARN_EBUSY; ++i) rc = race_session_group_add(s, rig.module(), 1, 1);
    ASSERT_EQ(rc, 0);
    seen.kind = 2;  // not a career slot: nothing published
    uint32_t index = 0, sub = 0;
    uint32_t before = rig.doubles.publishes;
    ASSERT_EQ(race_session_results_publish(s, rig.module(), &index, &sub), 0);
    EXPECT_EQ(rig.doubles.publishes, before);
    for (const char* name : {"pad", "scheme", "character", "set_character", "set_option", "player_kind"}) {
      ASSERT_TRUE(seen.context.count(name)) << name << " never called";
      EXPECT_EQ(seen.context[name], want) << name << (own ? " with its own context" : " with the table's");
    }
    g_seen = nullptr;
  }
}

}  // namespace
