#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "game/loop/race_session.h"
#include "host/common/status.h"
#include "script/host/script_host.h"
#include "script/host/script_host_commands.h"
#include "script/host/script_sequences.h"

namespace {

// A host open with its command slots, linked from a gameplay context; the master table
// holds ids 5 and 9, and the presentation start is recorded.
struct SequenceHost {
  ScriptHost host;
  std::unique_ptr<GameplayContext> gameplay{new GameplayContext{}};
  ScriptMasterEntry entries[2] = {{0, 5, nullptr}, {0, 9, nullptr}};
  std::vector<std::vector<int32_t>> starts;  // slot, fade, bind
  ScriptSequenceNeighbours table = {};
  const ScriptSequenceNeighbours* before = nullptr;
  SequenceHost() {
    script_host_init(&host);
    host.open = 1;
    host.slots.host_open = 1;
    EXPECT_EQ(script_host_slots_init(&host.slots), 0);
    host.slots_open = 1;
    host.gameplay = gameplay.get();
    gameplay->script_host = &host;
    host.master.entries = entries;
    host.master.count = 2;
    table.context = this;
    table.player_command_start = [](void* c, ScriptHost*, uint32_t slot, int32_t fade, int32_t bind) {
      ((SequenceHost*)c)->starts.push_back({(int32_t)slot, fade, bind});
      return 0;
    };
    before = script_sequence_neighbours_install(&table);
  }
  ~SequenceHost() {
    host.master.entries = nullptr;
    host.master.count = 0;
    script_sequence_neighbours_install(before);
  }
  ScriptHostSlot& slot0() { return host.slots.slots[0]; }
  uint32_t count() { return script_host_ring_count(&slot0().ring); }
  const ScriptCommand* at(uint32_t i) { return script_host_ring_at(&slot0().ring, i); }
};

// Without a filter table the step that follows a push reports it (120); the push stays.
constexpr int kStepWithoutFilter = ZARN_ENODATA;

TEST(ScriptNativeCommand, PushesANumberOrAMasterIntoSlotZero) {
  struct Case {
    uint32_t type;
    int32_t value;
    int pushed;
    int32_t number, master;
  };
  const Case cases[] = {
      {SCRIPT_NATIVE_COMMAND_NUMBER, 17, 1, 17, -1},
      {SCRIPT_NATIVE_COMMAND_MASTER, 9, 1, 28, 1},
      {SCRIPT_NATIVE_COMMAND_MASTER, 5, 1, 28, 0},
      {SCRIPT_NATIVE_COMMAND_MASTER, 7, 0, 0, 0},  // no such master: nothing pushed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "type " << c.type << " value " << c.value);
    SequenceHost s;
    EXPECT_EQ(script_host_native_command(s.gameplay.get(), c.value, c.type), c.pushed ? kStepWithoutFilter : 0);
    ASSERT_EQ(s.count(), (uint32_t)c.pushed);
    if (!c.pushed) continue;
    EXPECT_EQ(s.at(0)->number, c.number);
    EXPECT_EQ(s.at(0)->master, c.master);
    EXPECT_EQ(s.at(0)->flags, 3u);
    EXPECT_EQ(s.at(0)->handle, -1);
    EXPECT_TRUE(s.starts.empty());
  }
}

TEST(ScriptNativeCommand, AFullRingSkipsThePush) {
  SequenceHost s;
  for (int32_t i = 0; i < 5; ++i) script_host_ring_push(&s.slot0().ring, i, 0, nullptr);
  script_host_native_command(s.gameplay.get(), 9, SCRIPT_NATIVE_COMMAND_MASTER);
  script_host_native_command(s.gameplay.get(), 20, SCRIPT_NATIVE_COMMAND_NUMBER);
  ASSERT_EQ(s.count(), 5u);
  for (uint32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(s.at(i)->number, (int32_t)i);
    EXPECT_EQ(s.at(i)->master, -1) << "a skipped master push changes no entry";
  }
}

TEST(ScriptNativeCommand, StartAndOtherTypes) {
  SequenceHost s;
  EXPECT_EQ(script_host_native_command(s.gameplay.get(), 0, SCRIPT_NATIVE_COMMAND_START), 0);
  EXPECT_EQ(s.starts, (std::vector<std::vector<int32_t>>{{0, 1, 0}}));
  EXPECT_EQ(script_host_native_command(s.gameplay.get(), 4, 3), 0);
  EXPECT_EQ(s.count(), 0u);
  EXPECT_EQ(s.starts.size(), 1u);
  script_sequence_neighbours_install(nullptr);
  EXPECT_EQ(script_host_native_command(s.gameplay.get(), 0, SCRIPT_NATIVE_COMMAND_START), ZARN_ENOTSUP)
      << "the presentation start is not built here";
}

TEST(ScriptNativeCommand, RefusesBadLinksAndABusySlot) {
  struct Case {
    const char* what;
    void (*setup)(SequenceHost*);
    int code;
  };
  const Case cases[] = {
      {"no host", [](SequenceHost* s) { s->gameplay->script_host = nullptr; }, ZARN_EINVAL},
      {"slots closed", [](SequenceHost* s) { s->host.slots_open = 0; }, ZARN_EINVAL},
      {"ring out of range", [](SequenceHost* s) { s->slot0().ring.head = 5; }, ZARN_EINVAL},
      {"slot running", [](SequenceHost* s) { s->slot0().running = 1; }, ZARN_EBUSY},
      {"slot machine active", [](SequenceHost* s) { s->slot0().run_state = 1; }, ZARN_EBUSY},
      {"slot ending", [](SequenceHost* s) { s->slot0().ending_busy = 1; }, ZARN_EBUSY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SequenceHost s;
    c.setup(&s);
    for (uint32_t type = 0; type < 3; ++type) {
      EXPECT_EQ(script_host_native_command(s.gameplay.get(), 9, type), c.code) << type;
    }
    EXPECT_TRUE(s.starts.empty());
    s.slot0().ring.head = 0;
    EXPECT_EQ(s.count(), 0u);
  }
  EXPECT_EQ(script_host_native_command(nullptr, 9, 1), ZARN_EINVAL);
}

}  // namespace
