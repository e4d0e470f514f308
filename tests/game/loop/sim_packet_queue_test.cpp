#include <gtest/gtest.h>

#include "game/loop/sim_packet_queue.h"
#include "host/common/status.h"
#include "tests/support/sim_capture_builder.h"

namespace {

struct QueueFixture : ::testing::Test {
  SimPacketQueue queue{};
  TestInputMap map;
  int channel_word = 0;
  InputPortBinding binding{};
  InputPortFrame record = test_port_record(3, 1.0f);

  void SetUp() override {
    test_input_map_build(&map, 4, 8);
    ASSERT_EQ(sim_packet_queue_init(&queue), 0);
    binding.map = &map.map;
    binding.channel = &channel_word;
    binding.port = 1;
    binding.frame = &record;
  }
  void TearDown() override {
    sim_packet_queue_clear(&queue, nullptr);
    EXPECT_EQ(sim_packet_queue_close(&queue), 0);
  }
  void push(float base) {
    InputPortFrame r = test_port_record(3, base);
    InputPortBinding b = binding;
    b.frame = &r;
    ASSERT_EQ(sim_packet_queue_push(&queue, &b), 0);
  }
  float head_value() { return queue.head->record.entries[0].value; }
  float tail_value() { return queue.tail->record.entries[0].value; }
};

TEST_F(QueueFixture, EmptyPeekAndPop) {
  InputPortBinding b = binding;
  EXPECT_EQ(sim_packet_queue_peek(&queue, &b), ZARN_ENODATA);
  EXPECT_EQ(sim_packet_queue_pop(&queue, &record), 0);
  EXPECT_EQ(sim_packet_queue_pop(&queue, nullptr), 0);
  EXPECT_EQ(queue.length, 0u);
}

// The pop against an expected record: the queue ends on the expected record either way.
TEST_F(QueueFixture, PopAgainstExpected) {
  struct Case {
    uint32_t packets;
    float expected;  // base of the expected record
    uint64_t length_after;
    float tail_after;
  };
  const Case cases[] = {
      {3, 3.0f, 2, 3.0f},  // equals the newest left: the oldest goes
      {3, 9.0f, 3, 9.0f},  // differs: the oldest takes it and moves to the tail
      {1, 1.0f, 0, 0.0f},  // the last one equals it
      {1, 7.0f, 1, 7.0f},  // the last one differs: it stays, rewritten
  };
  for (const Case& c : cases) {
    sim_packet_queue_clear(&queue, nullptr);
    for (uint32_t i = 0; i < c.packets; ++i) push(1.0f + (float)i);
    InputPortFrame expected = test_port_record(3, c.expected);
    ASSERT_EQ(sim_packet_queue_pop(&queue, &expected), 0);
    EXPECT_EQ(queue.length, c.length_after) << c.expected;
    if (c.length_after != 0) {
      EXPECT_EQ(tail_value(), c.tail_after);
      if (c.packets == 3) {
        EXPECT_EQ(head_value(), 2.0f);
      }
    } else {
      EXPECT_EQ(queue.head, nullptr);
      EXPECT_EQ(queue.tail, nullptr);
    }
  }
}

TEST_F(QueueFixture, RecordEquality) {
  InputPortFrame a = test_port_record(4, 2.0f);
  InputPortFrame b = a;
  EXPECT_EQ(sim_port_record_equal(&a, &b), 1);
  b.entries[3].repeat_countdown = 9;  // outside the compared bytes
  b.entries[3].age = 2;
  EXPECT_EQ(sim_port_record_equal(&a, &b), 1);
  b.entries[10].value = 5.0f;  // beyond the count
  EXPECT_EQ(sim_port_record_equal(&a, &b), 1);
  b = a;
  b.entries[2].held ^= 1;
  EXPECT_EQ(sim_port_record_equal(&a, &b), 0);
  b = a;
  b.entries[0].went_down = 1;
  EXPECT_EQ(sim_port_record_equal(&a, &b), 0);
  EXPECT_EQ(sim_port_record_equal(&b, &a), 0);
  b = a;
  b.entries[2].repeat = 1;
  EXPECT_EQ(sim_port_record_equal(&b, &a), 0);
  b = a;
  a.entries[1].went_up = 1;
  b.entries[1].went_up = 1;
  EXPECT_EQ(sim_port_record_equal(&a, &b), 0);  // an edge never compares equal
  a = test_port_record(0, 0.0f);
  b = test_port_record(0, 4.0f);
  EXPECT_EQ(sim_port_record_equal(&a, &b), 1);
  b = test_port_record(1, 0.0f);
  EXPECT_EQ(sim_port_record_equal(&a, &b), 0);
  a.count = b.count = 25;
  EXPECT_EQ(sim_port_record_equal(&a, &b), 0);
  a = test_port_record(1, 0.0f);
  b = a;
  a.entries[0].value = -0.0f;
  EXPECT_EQ(sim_port_record_equal(&a, &b), 0);  // bit patterns, not float equality
}

TEST_F(QueueFixture, PushRefusals) {
  InputPortFrame wide = test_port_record(3, 0.0f);
  wide.count = 25;
  InputPortBinding b = binding;
  b.frame = &wide;
  EXPECT_EQ(sim_packet_queue_push(&queue, &b), ZARN_EINVAL);
  b = binding;
  b.port = 4;
  EXPECT_EQ(sim_packet_queue_push(&queue, &b), ZARN_EINVAL);
  b = binding;
  b.frame = nullptr;
  EXPECT_EQ(sim_packet_queue_push(&queue, &b), ZARN_EINVAL);
  push(1.0f);
  b = binding;
  b.port = 2;
  EXPECT_EQ(sim_packet_queue_push(&queue, &b), ZARN_NOT_NOW);
  b = binding;
  int other = 0;
  b.channel = &other;
  EXPECT_EQ(sim_packet_queue_push(&queue, &b), ZARN_NOT_NOW);
  EXPECT_EQ(sim_packet_queue_peek(&queue, &b), ZARN_NOT_NOW);
  EXPECT_EQ(queue.length, 1u);
  b = binding;
  b.frame = nullptr;
  ASSERT_EQ(sim_packet_queue_peek(&queue, &b), 0);
  EXPECT_EQ(b.frame, &queue.head->record);
}

TEST_F(QueueFixture, SpliceClearAndClose) {
  SimPacketQueue other{};
  ASSERT_EQ(sim_packet_queue_init(&other), 0);
  EXPECT_NE(other.id, queue.id);
  push(1.0f);
  InputPortBinding b = binding;
  InputPortFrame r = test_port_record(3, 2.0f);
  b.frame = &r;
  ASSERT_EQ(sim_packet_queue_push(&other, &b), 0);
  ASSERT_EQ(sim_packet_queue_push(&other, &b), 0);
  EXPECT_EQ(sim_packet_queue_init(&other), ZARN_EBUSY);
  EXPECT_EQ(sim_packet_queue_close(&other), ZARN_EBUSY);
  ASSERT_EQ(sim_packet_queue_splice(&queue, &other), 0);
  EXPECT_EQ(queue.length, 3u);
  EXPECT_EQ(other.head, nullptr);
  EXPECT_EQ(tail_value(), 2.0f);
  // Another key cannot join.
  b.port = 3;
  ASSERT_EQ(sim_packet_queue_push(&other, &b), 0);
  EXPECT_EQ(sim_packet_queue_splice(&queue, &other), ZARN_NOT_NOW);
  uint64_t counter = 5;
  EXPECT_EQ(sim_packet_queue_clear(&other, &counter), 0);
  EXPECT_EQ(counter, 6u);
  counter = UINT64_MAX - 1;
  EXPECT_EQ(sim_packet_queue_clear(&queue, &counter), ZARN_EOVERFLOW);
  EXPECT_EQ(queue.head, nullptr);  // freed all the same
  EXPECT_EQ(sim_packet_queue_close(&other), 0);
}

// An empty queue set up again takes the next id and starts clean; one that holds a
// packet is refused and keeps it.
TEST_F(QueueFixture, AnEmptyQueueSetUpAgainTakesAFreshId) {
  uint64_t first = queue.id;
  push(1.0f);
  EXPECT_EQ(sim_packet_queue_init(&queue), ZARN_EBUSY);
  EXPECT_EQ(queue.id, first);
  EXPECT_EQ(queue.length, 1u);
  ASSERT_EQ(sim_packet_queue_pop(&queue, nullptr), 0);
  ASSERT_EQ(queue.head, nullptr);
  queue.words[0] = 7;
  uint64_t counter = sim_packet_queue_counter_get();
  ASSERT_EQ(sim_packet_queue_init(&queue), 0);
  EXPECT_EQ(queue.id, counter + 1);
  EXPECT_GT(queue.id, first);
  EXPECT_EQ(sim_packet_queue_counter_get(), counter + 1);
  EXPECT_EQ(queue.words[0], 0u);
  EXPECT_EQ(queue.length, 0u);
  ASSERT_EQ(sim_packet_queue_init(&queue), 0);
  EXPECT_EQ(queue.id, counter + 2);
  push(2.0f);
  EXPECT_EQ(queue.length, 1u);
}

TEST(SimPacketQueueIds, CounterSpent) {
  uint64_t saved = sim_packet_queue_counter_get();
  sim_packet_queue_counter_set(UINT64_MAX);
  SimPacketQueue q{};
  EXPECT_EQ(sim_packet_queue_init(&q), ZARN_EOVERFLOW);
  sim_packet_queue_counter_set(UINT64_MAX - 1);
  EXPECT_EQ(sim_packet_queue_init(&q), 0);
  EXPECT_EQ(q.id, UINT64_MAX);
  sim_packet_queue_counter_set(saved);
}

}  // namespace
