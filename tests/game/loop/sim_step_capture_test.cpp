#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "game/loop/sim_step_capture.h"
#include "host/common/bytes.h"
#include "host/common/status.h"
#include "tests/support/sim_capture_builder.h"

namespace {

std::vector<uint8_t> write_bytes(const SimStepCapture* c) {
  uint8_t* bytes = nullptr;
  size_t size = 0;
  EXPECT_EQ(sim_step_capture_write(c, &bytes, &size), 0);
  std::vector<uint8_t> out(bytes, bytes + size);
  free(bytes);
  return out;
}

// Makes the size field and trailer match the bytes again.
void reseal(std::vector<uint8_t>* b) {
  store_le32(b->data() + 8, (uint32_t)b->size());
  store_le32(b->data() + b->size() - 4, input_capture_hash(b->data(), b->size() - 4));
}

int read_into_fresh(const std::vector<uint8_t>& b) {
  SimCapturePtr c = sim_capture_alloc();
  int rc = sim_step_capture_read(b.data(), b.size(), c.get());
  if (rc != 0) {
    EXPECT_EQ(sim_step_capture_empty(c.get()), 1);
  }
  return rc;
}

TEST(SimStepCapture, WriteReadRoundTrip) {
  SimCapturePtr c = sim_capture_make(3, 2, 5);
  TestInputMap map;
  test_input_map_build(&map, 3, 2);
  sim_capture_player_set(c.get(), 2, 5, SIM_CHANNEL_REPLAY, -1, &map.map, 4, true);
  ASSERT_EQ(sim_step_capture_validate(c.get()), 0);
  std::vector<uint8_t> bytes = write_bytes(c.get());
  EXPECT_EQ(memcmp(bytes.data(), "ZARNCG01", 8), 0);
  EXPECT_EQ(load_le32(bytes.data() + 8), bytes.size());
  SimCapturePtr back = sim_capture_alloc();
  ASSERT_EQ(sim_step_capture_read(bytes.data(), bytes.size(), back.get()), 0);
  EXPECT_EQ(write_bytes(back.get()), bytes);
  EXPECT_EQ(back->players[2].channel, SIM_CHANNEL_REPLAY);
  EXPECT_EQ(back->players[2].entries[3].serial, 4u);
  EXPECT_EQ(input_map_capture_compare(&map.map, back->players[2].map, back->players[2].map_length), 0);
  // The target must be empty.
  EXPECT_EQ(sim_step_capture_read(bytes.data(), bytes.size(), back.get()), ZARN_EBUSY);
  // The output pointer must be null.
  uint8_t dummy = 0;
  uint8_t* out = &dummy;
  size_t size = 0;
  EXPECT_EQ(sim_step_capture_write(c.get(), &out, &size), ZARN_EINVAL);
}

TEST(SimStepCapture, MalformedAndCorruptRecords) {
  SimCapturePtr c = sim_capture_make(2, 1, 3);
  const std::vector<uint8_t> good = write_bytes(c.get());
  ASSERT_EQ(read_into_fresh(good), 0);
  std::vector<uint8_t> b(good.begin(), good.begin() + 27);
  EXPECT_EQ(read_into_fresh(b), ZARN_EILSEQ);
  b = good;
  store_le32(b.data() + 8, (uint32_t)good.size() + 4);
  EXPECT_EQ(read_into_fresh(b), ZARN_EBADMSG);
  store_le32(b.data() + b.size() - 4, input_capture_hash(b.data(), b.size() - 4));
  EXPECT_EQ(read_into_fresh(b), ZARN_EBADMSG);  // the size field alone is wrong
  for (size_t at : {size_t(13), size_t(40), good.size() / 2, good.size() - 1}) {
    b = good;
    b[at] ^= 0x20;
    EXPECT_EQ(read_into_fresh(b), ZARN_EBADMSG) << at;
  }
  b = good;
  b[0] = 'Y';
  EXPECT_EQ(read_into_fresh(b), ZARN_EILSEQ);
  // Counts beyond 6, resealed so the checksum passes.
  for (uint32_t offset : {16u, 20u}) {
    b = good;
    store_le32(b.data() + offset, 7);
    reseal(&b);
    EXPECT_EQ(read_into_fresh(b), ZARN_EILSEQ) << offset;
  }
  // A player block cut short, and a record with bytes left after its last field.
  b.assign(good.begin(), good.begin() + 24 + 20 + 100);
  b.resize(b.size() + 4);
  reseal(&b);
  EXPECT_EQ(read_into_fresh(b), ZARN_EILSEQ);
  b = good;
  b.insert(b.end() - 4, {0, 0, 0, 0});
  reseal(&b);
  EXPECT_EQ(read_into_fresh(b), ZARN_EILSEQ);
  // An entry count that would run far past the end (no wrap in the size sum).
  b = good;
  store_le32(b.data() + 24 + 16, 0xFFFFFFFFu);
  reseal(&b);
  EXPECT_EQ(read_into_fresh(b), ZARN_EILSEQ);
  // A bad port record inside an entry: analog count 25.
  b = good;
  uint64_t map_length = load_le32(b.data() + 24 + 12);
  store_le32(b.data() + 24 + 20 + map_length + 16, 25);
  reseal(&b);
  EXPECT_EQ(read_into_fresh(b), ZARN_EILSEQ);
  // A version other than 1.
  b = good;
  store_le32(b.data() + 12, 2);
  reseal(&b);
  EXPECT_EQ(read_into_fresh(b), ZARN_EILSEQ);
}

TEST(SimStepCapture, SizeLimit) {
  std::vector<uint8_t> big(SIM_CAPTURE_MAX_SIZE + 1, 0);
  memcpy(big.data(), "ZARNCG01", 8);
  reseal(&big);
  EXPECT_EQ(read_into_fresh(big), ZARN_EILSEQ);
  // Two players of 10,500 entries stay under 8 MiB; one more entry's worth of players
  // does not.
  SimCapturePtr c = sim_capture_make(2, 1, 10300);
  uint8_t* bytes = nullptr;
  size_t size = 0;
  ASSERT_EQ(sim_step_capture_write(c.get(), &bytes, &size), 0);
  EXPECT_LE(size, (size_t)SIM_CAPTURE_MAX_SIZE);
  std::vector<uint8_t> near(bytes, bytes + size);
  free(bytes);
  EXPECT_EQ(read_into_fresh(near), 0);
  c = sim_capture_make(3, 1, 10300);
  bytes = nullptr;
  EXPECT_EQ(sim_step_capture_write(c.get(), &bytes, &size), ZARN_ENOSPC);
  EXPECT_EQ(bytes, nullptr);
  EXPECT_EQ(size, 0u);
}

TEST(SimStepCapture, ValidationRules) {
  TestInputMap map;
  test_input_map_build(&map, 4, 10);
  struct Case {
    const char* what;
    void (*edit)(SimStepCapture* c, const InputMap* map);
  };
  const Case cases[] = {
      {"version", [](SimStepCapture* c, const InputMap*) { c->version = 2; }},
      {"no players", [](SimStepCapture* c, const InputMap*) { c->player_count = 0; }},
      {"seven channels", [](SimStepCapture* c, const InputMap*) { c->channel_count = 7; }},
      {"channel 1 unused",
       [](SimStepCapture* c, const InputMap*) {
         sim_capture_channel_set(c, 1);
         c->channel_count = 2;
       }},
      {"selection 6", [](SimStepCapture* c, const InputMap*) { c->players[0].selection = 6; }},
      {"selection repeated", [](SimStepCapture* c, const InputMap*) { c->players[1].selection = 0; }},
      {"port 4", [](SimStepCapture* c, const InputMap*) { c->players[0].port = 4; }},
      {"channel 3 of 1", [](SimStepCapture* c, const InputMap*) { c->players[1].channel = 3; }},
      {"channel -3", [](SimStepCapture* c, const InputMap*) { c->players[1].channel = -3; }},
      {"entries without block", [](SimStepCapture* c, const InputMap*) { c->players[0].entry_count = 0; }},
      {"map short", [](SimStepCapture* c, const InputMap*) { c->players[0].map_length = 823; }},
      {"map length off", [](SimStepCapture* c, const InputMap*) { c->players[0].map_length -= 16; }},
      {"root past nodes",
       [](SimStepCapture* c, const InputMap*) { store_le32(c->players[0].map + 4, load_le32(c->players[0].map)); }},
      {"kind byte 0x40", [](SimStepCapture* c, const InputMap*) { c->players[0].map[824 + 16 + 1] = 0x40; }},
      {"link backwards",
       [](SimStepCapture* c, const InputMap*) { store_le32(c->players[0].map + 824 + 32 + 12, 1); }},
      {"link on kind 1",
       [](SimStepCapture* c, const InputMap*) { store_le32(c->players[0].map + 824 + 16 + 12, 2); }},
      {"no channel with map",
       [](SimStepCapture* c, const InputMap*) {
         c->players[1].channel = SIM_CHANNEL_NONE;
         c->players[1].port = -1;
         free(c->players[1].entries);
         c->players[1].entries = nullptr;
         c->players[1].entry_count = 0;
       }},
      {"replay with port",
       [](SimStepCapture* c, const InputMap* m) { sim_capture_player_set(c, 1, 1, SIM_CHANNEL_REPLAY, 0, m, 2, true); }},
      {"replay serial 0",
       [](SimStepCapture* c, const InputMap* m) {
         sim_capture_player_set(c, 1, 1, SIM_CHANNEL_REPLAY, -1, m, 2, true);
         c->players[1].entries[0].serial = 0;
       }},
      {"replay first tick",
       [](SimStepCapture* c, const InputMap* m) {
         sim_capture_player_set(c, 1, 1, SIM_CHANNEL_REPLAY, -1, m, 2, true);
         c->players[1].entries[0].tick = 1;
         c->players[1].entries[1].tick = 1;
       }},
      {"replay serial skips",
       [](SimStepCapture* c, const InputMap* m) {
         sim_capture_player_set(c, 1, 1, SIM_CHANNEL_REPLAY, -1, m, 3, true);
         c->players[1].entries[2].serial = 5;
       }},
      {"replay tick falls",
       [](SimStepCapture* c, const InputMap* m) {
         sim_capture_player_set(c, 1, 1, SIM_CHANNEL_REPLAY, -1, m, 3, true);
         c->players[1].entries[2].tick = 0;
       }},
      {"two replay players",
       [](SimStepCapture* c, const InputMap* m) {
         sim_capture_player_set(c, 1, 1, SIM_CHANNEL_REPLAY, -1, m, 2, true);
         c->player_count = 3;
         sim_capture_player_set(c, 2, 2, SIM_CHANNEL_REPLAY, -1, m, 2, true);
       }},
      {"live entry with serial", [](SimStepCapture* c, const InputMap*) { c->players[0].entries[2].serial = 3; }},
      {"bad frame", [](SimStepCapture* c, const InputMap*) { c->players[0].entries[1].record.entries[0].held = 2; }},
      {"bad channel capture", [](SimStepCapture* c, const InputMap*) { c->channels[0].version = 9; }},
  };
  for (const Case& k : cases) {
    SimCapturePtr c = sim_capture_make(2, 1, 3);
    ASSERT_EQ(sim_step_capture_validate(c.get()), 0);
    k.edit(c.get(), &map.map);
    EXPECT_EQ(sim_step_capture_validate(c.get()), ZARN_EILSEQ) << k.what;
  }
  // A replay player beside a pad player passes.
  SimCapturePtr c = sim_capture_make(2, 1, 3);
  sim_capture_player_set(c.get(), 1, 4, SIM_CHANNEL_REPLAY, -1, &map.map, 1, true);
  c->players[1].entries[0].tick = 9;  // a single entry may start at any tick
  EXPECT_EQ(sim_step_capture_validate(c.get()), 0);
}

// A record may hold more packets per rider than a capture takes: it validates, but the
// restore refuses it with the capture's own code for that limit.
TEST(SimStepCapture, EntryLimitGap) {
  int channel = 0;
  TestInputMap map;
  test_input_map_build(&map, 2, 1);
  InputPortBinding binding = {&map.map, nullptr, nullptr, &channel, 0};
  for (uint32_t entries : {(uint32_t)SIM_CAPTURE_QUEUE_LIMIT, SIM_CAPTURE_QUEUE_LIMIT + 1u,
                           (uint32_t)SIM_CAPTURE_ENTRY_LIMIT, SIM_CAPTURE_ENTRY_LIMIT + 1u}) {
    SimCapturePtr c = sim_capture_make(1, 1, entries);
    int want_valid = entries <= SIM_CAPTURE_ENTRY_LIMIT ? 0 : ZARN_EILSEQ;
    EXPECT_EQ(sim_step_capture_validate(c.get()), want_valid) << entries;
    SimPacketQueue q{};
    ASSERT_EQ(sim_packet_queue_init(&q), 0);
    int want_restore = entries <= SIM_CAPTURE_QUEUE_LIMIT ? 0 : ZARN_ENOSPC;
    EXPECT_EQ(sim_packet_queue_restore(&q, &binding, &c->players[0]), want_restore) << entries;
    EXPECT_EQ(q.length, want_restore == 0 ? entries : 0u);
    sim_packet_queue_clear(&q, nullptr);
  }
}

TEST(SimStepCapture, RestoreRefusals) {
  int channel = 0;
  TestInputMap map;
  test_input_map_build(&map, 2, 1);
  InputPortBinding binding = {&map.map, nullptr, nullptr, &channel, 2};
  SimCapturePtr c = sim_capture_make(1, 1, 4);
  SimPacketQueue q{};
  ASSERT_EQ(sim_packet_queue_init(&q), 0);
  c->players[0].entries[3].record.count = 25;
  EXPECT_EQ(sim_packet_queue_restore(&q, &binding, &c->players[0]), ZARN_EILSEQ);
  EXPECT_EQ(q.head, nullptr);
  c->players[0].entries[3].record.count = 2;
  ASSERT_EQ(sim_packet_queue_restore(&q, &binding, &c->players[0]), 0);
  EXPECT_EQ(q.length, 4u);
  EXPECT_EQ(q.head->key.port, 2u);
  EXPECT_EQ(sim_packet_queue_restore(&q, &binding, &c->players[0]), ZARN_EBUSY);
  sim_packet_queue_clear(&q, nullptr);
}

TEST(SimStepCapture, InputMapCompare) {
  TestInputMap map;
  test_input_map_build(&map, 5, 30);
  InputMapProgram& program = map.map.program;
  uint8_t* bytes = nullptr;
  uint64_t length = 0;
  ASSERT_EQ(input_map_serialize(&map.map, &bytes, &length), 0);
  // Eight actions of five instructions and 22 of two.
  EXPECT_EQ(length, 824u + 16u * 84u);
  EXPECT_EQ(load_le32(bytes), 84u);
  EXPECT_EQ((int32_t)load_le32(bytes + 4 + 4 * 29), 82);
  EXPECT_EQ((int32_t)load_le32(bytes + 4 + 4 * 30), -1);
  // The jump of action 0 over its first branch: opcode, register, operand, target.
  const uint8_t* jump = bytes + 824;
  EXPECT_EQ(jump[0], INPUT_OP_JUMP_IF_ZERO);
  EXPECT_EQ(load_le16(jump + 4), 96u + 6u * 5u + 5u);
  EXPECT_EQ((int32_t)load_le32(jump + 12), 3);
  EXPECT_EQ(load_le32(bytes + 824 + 16 + 8), 0x3F000000u);  // the load of 0.5
  EXPECT_EQ(input_map_capture_compare(&map.map, bytes, length), 0);
  program.instructions[3].imm = 77.0f;
  EXPECT_EQ(input_map_capture_compare(&map.map, bytes, length), ZARN_NOT_NOW);
  program.instructions[3].imm = 0.0f;
  program.entries[100] = &program.instructions[0];
  EXPECT_EQ(input_map_capture_compare(&map.map, bytes, length), ZARN_NOT_NOW);
  program.entries[100] = nullptr;
  EXPECT_EQ(input_map_capture_compare(&map.map, bytes, length - 16), ZARN_NOT_NOW);
  program.instructions[0].target = nullptr;  // a jump without its target
  EXPECT_EQ(input_map_capture_compare(&map.map, bytes, length), ZARN_EILSEQ);
  uint8_t* again = nullptr;
  uint64_t again_length = 0;
  EXPECT_EQ(input_map_serialize(&map.map, &again, &again_length), ZARN_EILSEQ);
  EXPECT_EQ(again, nullptr);
  InputMapInstruction* kept = program.instructions;
  program.instructions = nullptr;
  EXPECT_EQ(input_map_capture_compare(&map.map, bytes, length), ZARN_EILSEQ);
  program.instructions = kept;
  free(bytes);
}

}  // namespace
