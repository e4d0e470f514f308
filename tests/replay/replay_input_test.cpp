// The replay input source and its holds: the refusals that keep a consumer, the replay
// rider and a restored step capture from seeing a record twice or out of turn; a demo fed
// through a consumer, exported and replayed by a hold from the step capture it becomes;
// and a demo handed to the replay rider, which reads exactly the records a live feed of
// the same values makes.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "host/common/status.h"
#include "host/float/x87_expr.h"
#include "replay/demo_input.h"
#include "replay/replay_input.h"
#include "tests/support/sim_capture_builder.h"

namespace {

struct Rig {
  ReplayInputSource* source = nullptr;
  ReplayInputView view{};
  DemoInputBuffer* demo = static_cast<DemoInputBuffer*>(calloc(1, sizeof(DemoInputBuffer)));
  int consumer = 0;  // the staging stand-in's identity
  Rig() {
    EXPECT_EQ(replay_source_create(nullptr, 77, 5, &source), 0);
    view.source = source;
    view.binding_id = 77;
    view.ready = 1;
    view.services = 1;
    view.engine_thread = 1;
    view.demo_playback = 1;
    view.step_open = 1;
    replay_demo_buffer_reset(demo);
  }
  ~Rig() {
    if (source != nullptr) {
      // Whatever a test left behind goes, so the source can be freed.
      ReplaySourceNode* n = source->queue.head;
      while (n != nullptr) {
        ReplaySourceNode* next = n->next;
        free(n);
        n = next;
      }
      source->queue.head = nullptr;
      source->consumer = nullptr;
      source->served = 0;
      source->references = 1;
      EXPECT_EQ(replay_source_release(&source), 0);
    }
    free(demo);
  }
  void push(uint64_t sequence, uint64_t tick, float value) {
    auto* node = static_cast<ReplayInputNode*>(calloc(1, sizeof(ReplayInputNode)));
    node->sequence = sequence;
    node->tick = tick;
    node->record.count = 1;
    node->record.entries[0].value = value;
    *source->queue.tail = &node->link;
    source->queue.tail = &node->link.next;
  }
  // Appends a frame of n values b0, b0 + 1, ...
  void frame(uint32_t n, uint8_t b0) {
    demo->data[demo->end++] = (uint8_t)n;
    for (uint32_t i = 0; i < n; i++) demo->data[demo->end++] = (uint8_t)(b0 + i);
  }
  int serve(uint64_t tick, InputPortFrame* out, uint64_t* seq, const void* who = nullptr) {
    return replay_source_serve(&view, source, source, who ? who : &consumer, tick, out, seq);
  }
};

uint64_t queued(const ReplayInputSource* s) {
  uint64_t n = 0;
  for (ReplaySourceNode* p = s->queue.head; p != nullptr; p = p->next) n++;
  return n;
}

TEST(ReplayInputSource, ConsumerHoldRefusals) {
  {  // serving twice without a release
    Rig r;
    r.source->consumed = r.source->sequence;
    InputPortFrame f;
    uint64_t seq = 0;
    ASSERT_EQ(r.serve(10, &f, &seq), 0);
    EXPECT_EQ(seq, 1u);
    EXPECT_EQ(r.source->references, 2u);
    EXPECT_EQ(r.serve(10, &f, &seq), ZARN_EBUSY);
    int other = 0;
    EXPECT_EQ(r.serve(10, &f, &seq, &other), ZARN_EBUSY);
    EXPECT_EQ(replay_source_hold_release(r.source, &other, 1), ZARN_NOT_NOW);
    EXPECT_EQ(replay_source_hold_release(r.source, &r.consumer, 2), ZARN_NOT_NOW);
    EXPECT_EQ(replay_source_hold_release(r.source, &r.consumer, 1), 0);
    EXPECT_EQ(r.serve(11, &f, &seq), 0);
    EXPECT_EQ(replay_input_take(r.source, &r.consumer, seq + 1), ZARN_NOT_NOW);
    EXPECT_EQ(replay_input_take(r.source, &r.consumer, seq), 0);
  }
  {  // the reader is behind
    Rig r;
    InputPortFrame f;
    uint64_t seq = 0;
    EXPECT_EQ(r.serve(10, &f, &seq), ZARN_EAGAIN);
    EXPECT_EQ(r.source->consumer, nullptr);
    EXPECT_EQ(r.source->references, 1u);
  }
  {  // records queued for the replay rider
    Rig r;
    r.source->sequence = 2;
    r.source->consumed = 2;
    r.push(2, 4, 0.5f);
    InputPortFrame f;
    uint64_t seq = 0;
    EXPECT_EQ(r.serve(10, &f, &seq), ZARN_EBUSY);
    EXPECT_EQ(r.source->consumer, nullptr);
  }
  {  // a held record
    Rig r;
    r.source->consumed = 1;
    r.source->held_sequence = 1;
    InputPortFrame f;
    uint64_t seq = 0;
    EXPECT_EQ(r.serve(10, &f, &seq), ZARN_EBUSY);
  }
}

// A consumer hold starts from the live record the reader already took: served before any
// newer record, it comes without its edges, so a press is not seen a second time.
TEST(ReplayInputSource, BaseServedWithoutItsEdges) {
  Rig r;
  r.source->live->count = 2;
  r.source->live->entries[0].held = 1;
  r.source->live->entries[0].went_down = 1;
  r.source->live->entries[1].went_up = 1;
  r.source->live->entries[1].repeat = 1;
  ASSERT_EQ(replay_input_take(r.source, nullptr, 1), 0);
  InputPortFrame f;
  uint64_t seq = 0;
  ASSERT_EQ(r.serve(3, &f, &seq), 0);
  EXPECT_EQ(seq, 1u);
  EXPECT_EQ(f.entries[0].held, 1);
  EXPECT_EQ(f.entries[0].went_down, 0);
  EXPECT_EQ(f.entries[1].went_up, 0);
  EXPECT_EQ(f.entries[1].repeat, 0);
  ASSERT_EQ(replay_source_hold_release(r.source, &r.consumer, seq), 0);
}

// The peek's refusals, each on a fresh rig with one thing wrong.
TEST(ReplayInputSource, PeekRefusals) {
  struct Case {
    const char* name;
    void (*spoil)(Rig*);
    int expected;
  };
  const Case cases[] = {
      {"off the engine thread", [](Rig* r) { r->view.engine_thread = 0; }, ZARN_EPERM},
      {"gameplay not ready", [](Rig* r) { r->view.ready = 0; }, ZARN_ECANCELED},
      {"no bound rider", [](Rig* r) { r->view.services = 0; }, ZARN_ECANCELED},
      {"closed source", [](Rig* r) { replay_source_close(r->source); }, ZARN_ECANCELED},
      {"another binding", [](Rig* r) { r->source->binding_id = 78; }, ZARN_ECANCELED},
      {"reserved word", [](Rig* r) { r->source->reserved[1] = 1; }, ZARN_NOT_NOW},
      {"held record current", [](Rig* r) { r->source->current = &r->source->held; }, ZARN_NOT_NOW},
      {"sequence zero", [](Rig* r) { r->source->sequence = 0; }, ZARN_NOT_NOW},
      {"25 values", [](Rig* r) { r->source->live->count = 25; }, ZARN_NOT_NOW},
  };
  for (const Case& c : cases) {
    Rig r;
    c.spoil(&r);
    InputPortFrame f;
    uint64_t seq = 0;
    EXPECT_EQ(replay_source_peek(&r.view, r.source, r.source, &f, &seq), c.expected) << c.name;
  }
  Rig r;
  ReplayInputSource* other = nullptr;
  ASSERT_EQ(replay_source_create(nullptr, 77, 5, &other), 0);
  InputPortFrame f;
  uint64_t seq = 0;
  EXPECT_EQ(replay_source_peek(&r.view, other, r.source, &f, &seq), ZARN_NOT_NOW);
  EXPECT_EQ(replay_source_peek(&r.view, r.source, other, &f, &seq), ZARN_NOT_NOW);
  EXPECT_EQ(replay_source_peek(&r.view, r.source, r.source, &f, &seq), 0);
  EXPECT_EQ(replay_source_release(&other), 0);
}

TEST(ReplayInputSource, ReferencesAndRelease) {
  Rig r;
  ReplayInputSource* rider = nullptr;
  ASSERT_EQ(replay_source_borrow(&r.view, &rider), 0);
  EXPECT_EQ(replay_source_borrow(&r.view, &rider), ZARN_EINVAL);
  EXPECT_EQ(r.source->references, 2u);
  EXPECT_EQ(replay_source_release(&rider), 0);
  EXPECT_EQ(rider, nullptr);
  r.view.services = 0;
  EXPECT_EQ(replay_source_borrow(&r.view, &rider), ZARN_ENODATA);
  r.view.services = 1;
  r.source->references = UINT32_MAX;
  EXPECT_EQ(replay_source_borrow(&r.view, &rider), ZARN_EOVERFLOW);
  r.source->references = 1;

  // The last reference with a record queued keeps the source.
  r.source->sequence = 2;
  r.push(2, 3, 1.0f);
  ReplayInputSource* holder = r.source;
  EXPECT_EQ(replay_source_release(&holder), ZARN_EBUSY);
  EXPECT_EQ(holder, r.source);
  EXPECT_TRUE(replay_source_active(r.source));
  r.source->consumer = &r.consumer;  // a consumer alone also keeps it
  free(r.source->queue.head);
  r.source->queue.head = nullptr;
  r.source->queue.tail = &r.source->queue.head;
  EXPECT_EQ(replay_source_release(&holder), ZARN_EBUSY);
  r.source->consumer = nullptr;
  r.source->references = 0;
  EXPECT_EQ(replay_source_release(&holder), ZARN_EINVAL);
  r.source->references = 1;
}

TEST(ReplayInputSource, ReaderTake) {
  Rig r;
  // Live record: the reader takes the sequence; a sequence not yet made is refused.
  EXPECT_EQ(replay_input_take(r.source, nullptr, 2), ZARN_NOT_NOW);
  EXPECT_EQ(replay_input_take(r.source, nullptr, 1), 0);
  EXPECT_EQ(r.source->consumed, 1u);
  // Held record: the held sequence must be the head's.
  r.source->sequence = 3;
  r.push(2, 5, 0.25f);
  r.push(3, 6, 0.75f);
  EXPECT_EQ(replay_input_take(r.source, nullptr, 2), ZARN_EBUSY);  // live while queued
  r.source->current = &r.source->held;
  r.source->held_sequence = 3;
  EXPECT_EQ(replay_input_take(r.source, nullptr, 2), ZARN_NOT_NOW);
  r.source->held_sequence = 2;
  r.source->held.entries[0].went_down = 1;
  EXPECT_EQ(replay_input_take(r.source, nullptr, 2), 0);
  EXPECT_EQ(r.source->held_sequence, 0u);
  EXPECT_EQ(r.source->held.entries[0].went_down, 0);
  EXPECT_EQ(queued(r.source), 1u);
  EXPECT_EQ(r.source->base.entries[0].value, 0.25f);
  // Nothing held: done without a change.
  EXPECT_EQ(replay_input_take(r.source, nullptr, 3), 0);
  EXPECT_EQ(queued(r.source), 1u);
  // A consumer holds the source.
  r.source->consumer = &r.consumer;
  EXPECT_EQ(replay_input_take(r.source, nullptr, 3), ZARN_EBUSY);
  r.source->consumer = nullptr;
  replay_source_close(r.source);
  EXPECT_EQ(replay_input_take(r.source, nullptr, 3), ZARN_ECANCELED);
  EXPECT_EQ(replay_input_take(nullptr, nullptr, 3), ZARN_ECANCELED);
  r.source->active = 1;
}

TEST(ReplayInputSource, ExportLimitsAndOrder) {
  Rig r;
  r.source->consumed = 1;
  InputPortFrame f;
  uint64_t seq = 0;
  r.view.tick = 100;
  ASSERT_EQ(r.serve(10, &f, &seq), 0);
  ASSERT_EQ(replay_source_hold_release(r.source, &r.consumer, seq), 0);
  ReplayInputList list{};
  // 20,560 queued records and the base: one too many.
  for (uint64_t i = 0; i < REPLAY_INPUT_EXPORT_LIMIT; i++) r.push(2 + i, 20, 0.0f);
  r.source->sequence = 1 + REPLAY_INPUT_EXPORT_LIMIT;
  r.source->tick = 20;
  EXPECT_EQ(replay_source_export(&r.view, r.source, r.source, &r.consumer, 10, &list), ZARN_ENOSPC);
  EXPECT_EQ(list.records, nullptr);
  // One fewer exports them all, ending at the source's tick.
  {
    ReplaySourceNode* head = r.source->queue.head;
    r.source->queue.head = head->next;
    free(head);
    for (ReplaySourceNode* p = r.source->queue.head; p != nullptr; p = p->next)
      reinterpret_cast<ReplayInputNode*>(p)->sequence--;
    r.source->sequence--;
  }
  ASSERT_EQ(replay_source_export(&r.view, r.source, r.source, &r.consumer, 10, &list), 0);
  EXPECT_EQ(list.count, (uint64_t)REPLAY_INPUT_EXPORT_LIMIT);
  EXPECT_EQ(list.records[0].sequence, 1u);
  EXPECT_EQ(list.records[0].tick_offset, 0u);
  EXPECT_EQ(list.records[list.count - 1].tick_offset, 10u);
  EXPECT_EQ(replay_source_export(&r.view, r.source, r.source, &r.consumer, 10, &list), ZARN_EINVAL);
  replay_input_list_free(&list);
  struct Case {
    const char* name;
    uint64_t base_tick;
    uint64_t gameplay_tick;
    int expected;
  };
  const Case ticks[] = {
      {"source tick before the base", 21, 100, ZARN_NOT_NOW},
      {"source tick after the gameplay", 10, 19, ZARN_NOT_NOW},
      {"at the gameplay tick", 20, 20, 0},
  };
  for (const Case& c : ticks) {
    r.view.tick = c.gameplay_tick;
    EXPECT_EQ(replay_source_export(&r.view, r.source, r.source, &r.consumer, c.base_tick, &list), c.expected)
        << c.name;
    replay_input_list_free(&list);
  }
  r.view.tick = 100;
  // A gap in the sequences, a tick after the source's.
  auto* second = reinterpret_cast<ReplayInputNode*>(r.source->queue.head->next);
  second->sequence += 1;
  EXPECT_EQ(replay_source_export(&r.view, r.source, r.source, &r.consumer, 10, &list), ZARN_NOT_NOW);
  second->sequence -= 1;
  second->tick = 21;
  EXPECT_EQ(replay_source_export(&r.view, r.source, r.source, &r.consumer, 10, &list), ZARN_NOT_NOW);
  second->tick = 20;
  // Served: the consumer must release first.
  ASSERT_EQ(r.serve(10, &f, &seq), 0);
  EXPECT_EQ(replay_source_export(&r.view, r.source, r.source, &r.consumer, 10, &list), ZARN_EBUSY);
  ASSERT_EQ(replay_source_hold_release(r.source, &r.consumer, seq), 0);
  uint64_t dropped = 0;
  ReplayInputSource* holder = r.source;
  ASSERT_EQ(replay_source_detach_count(&holder, &r.consumer, &dropped), 0);
  EXPECT_EQ(dropped, (uint64_t)REPLAY_INPUT_EXPORT_LIMIT - 1);
  EXPECT_EQ(r.source->freed, dropped);
  EXPECT_EQ(holder, nullptr);
  EXPECT_EQ(r.source->references, 1u);
  EXPECT_EQ(r.source->queue.head, nullptr);
}

TEST(ReplayInputSource, DetachRules) {
  Rig r;
  r.source->consumed = 1;
  InputPortFrame f;
  uint64_t seq = 0;
  ASSERT_EQ(r.serve(0, &f, &seq), 0);
  ReplayInputSource* holder = r.source;
  EXPECT_EQ(replay_source_detach(&r.view, &holder, &r.consumer, 1), ZARN_EBUSY);  // served
  ASSERT_EQ(replay_input_take(r.source, &r.consumer, seq), 0);
  r.frame(2, 10);
  r.frame(2, 20);
  int32_t ended = 0;
  r.view.tick = 1;
  ASSERT_EQ(replay_demo_feed(&r.view, r.source, r.demo, &ended), 0);
  r.view.tick = 2;
  ASSERT_EQ(replay_demo_feed(&r.view, r.source, r.demo, &ended), 0);
  EXPECT_EQ(queued(r.source), 2u);
  int other = 0;
  EXPECT_EQ(replay_source_detach(&r.view, &holder, &other, 1), ZARN_NOT_NOW);
  // Without the replay rider's reference the queue cannot be handed over.
  r.view.replay_readers = 1;
  EXPECT_EQ(replay_source_detach(&r.view, &holder, &r.consumer, 0), ZARN_NOT_NOW);
  ReplayInputSource* rider = nullptr;
  ASSERT_EQ(replay_source_borrow(&r.view, &rider), 0);
  r.view.replay_readers = 0;
  EXPECT_EQ(replay_source_detach(&r.view, &holder, &r.consumer, 0), ZARN_NOT_NOW);  // no reader
  r.view.replay_readers = 1;
  r.view.tick = 1;
  EXPECT_EQ(replay_source_detach(&r.view, &holder, &r.consumer, 0), ZARN_NOT_NOW);  // before the tail
  r.view.tick = 2;
  r.view.demo_playback = 0;
  EXPECT_EQ(replay_source_detach(&r.view, &holder, &r.consumer, 0), ZARN_NOT_NOW);
  r.view.demo_playback = 1;
  EXPECT_EQ(replay_source_detach(&r.view, &holder, &r.consumer, 0), 0);
  EXPECT_EQ(holder, r.source);
  EXPECT_EQ(r.source->consumer, &r.consumer);
  ASSERT_EQ(replay_source_detach(&r.view, &holder, &r.consumer, 1), 0);
  EXPECT_EQ(holder, nullptr);
  EXPECT_EQ(r.source->consumer, nullptr);
  EXPECT_EQ(r.source->current, &r.source->held);
  EXPECT_EQ(r.source->held_sequence, 2u);
  EXPECT_EQ(r.source->references, 2u);
  // The rider takes both and the live record serves again.
  ASSERT_EQ(replay_input_take(rider, nullptr, 2), 0);
  ASSERT_EQ(replay_demo_feed(&r.view, r.source, r.demo, &ended), 0);  // hands record 3 over
  EXPECT_EQ(r.source->held_sequence, 3u);
  ASSERT_EQ(replay_input_take(rider, nullptr, 3), 0);
  EXPECT_EQ(r.source->queue.head, nullptr);
  EXPECT_EQ(r.source->consumed, 3u);
  ASSERT_EQ(replay_demo_feed(&r.view, r.source, r.demo, &ended), 0);
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(r.source->current, r.source->live);
  EXPECT_EQ(replay_source_release(&rider), 0);
}

TEST(DemoInput, FrameDecoding) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int expected;
    int32_t ended;
    uint32_t position;
  };
  const Case cases[] = {
      {"n = 25", {25}, ZARN_EILSEQ, 0, 0},
      {"n = 3 with 3 bytes left", {3, 1, 2}, ZARN_EILSEQ, 0, 0},
      {"n = 3 with 4 bytes", {3, 0, 255, 51}, 0, 0, 4},
      {"n = 24", std::vector<uint8_t>(25, 24), 0, 0, 25},
      {"n = 0", {0}, 0, 0, 1},
      {"no data", {}, 0, 1, 0},
  };
  for (const Case& c : cases) {
    Rig r;
    if (!c.bytes.empty()) memcpy(r.demo->data, c.bytes.data(), c.bytes.size());
    r.demo->end = (uint32_t)c.bytes.size();
    InputPortFrame record;
    input_port_frame_clear(&record);
    int32_t ended = -1;
    EXPECT_EQ(replay_demo_frame(r.demo, &record, &ended), c.expected) << c.name;
    EXPECT_EQ(ended, c.ended) << c.name;
    EXPECT_EQ(r.demo->position, c.position) << c.name;
  }
  Rig r;
  r.frame(3, 0);
  r.demo->data[2] = 255;
  r.demo->data[3] = 51;
  InputPortFrame record;
  input_port_frame_clear(&record);
  int32_t ended = 0;
  ASSERT_EQ(replay_demo_frame(r.demo, &record, &ended), 0);
  EXPECT_EQ(record.count, 3u);
  EXPECT_EQ(record.entries[0].value, 0.0f);
  EXPECT_EQ(record.entries[1].value, 1.0f);
  EXPECT_EQ(record.entries[2].value, 0.2f);
  // An end past the data area is a broken buffer, not a frame.
  r.demo->end = DEMO_BUFFER_CAPACITY + 1;
  EXPECT_EQ(replay_demo_frame(r.demo, &record, &ended), ZARN_EILSEQ);
}

TEST(DemoInput, FeedRefusals) {
  Rig r;
  r.frame(1, 9);
  int32_t ended = 0;
  // Queued records nobody may read.
  r.source->sequence = 2;
  r.push(2, 0, 0.0f);
  EXPECT_EQ(replay_demo_feed(&r.view, r.source, r.demo, &ended), ZARN_NOT_NOW);
  free(r.source->queue.head);
  r.source->queue.head = nullptr;
  r.source->queue.tail = &r.source->queue.head;
  r.source->sequence = UINT64_MAX;
  EXPECT_EQ(replay_demo_feed(&r.view, r.source, r.demo, &ended), ZARN_EOVERFLOW);
  r.source->sequence = 1;
  r.source->consumer = &r.consumer;
  r.source->tick = 5;
  r.view.tick = 4;
  EXPECT_EQ(replay_demo_feed(&r.view, r.source, r.demo, &ended), ZARN_ERANGE);
  r.view.step_open = 0;
  EXPECT_EQ(replay_demo_feed(&r.view, r.source, r.demo, &ended), ZARN_EBUSY);
  EXPECT_EQ(r.demo->position, 0u);
  r.source->consumer = nullptr;
  // Outside demo playback nothing is decoded.
  r.view.demo_playback = 0;
  EXPECT_EQ(replay_demo_feed(&r.view, r.source, r.demo, &ended), 0);
  EXPECT_EQ(r.demo->position, 0u);
  EXPECT_EQ(r.source->sequence, 1u);
  // A bad frame leaves the live record and the sequence.
  r.view.demo_playback = 1;
  r.demo->data[0] = 30;
  EXPECT_EQ(replay_demo_feed(&r.view, r.source, r.demo, &ended), ZARN_EILSEQ);
  EXPECT_EQ(r.source->sequence, 1u);
  EXPECT_EQ(r.source->live->count, 0u);
}

// Demo bytes for frame t: 2 values, the first a press every 7th frame.
void demo_fill(Rig* r, uint32_t frames) {
  for (uint32_t t = 0; t < frames; t++) {
    r->demo->data[r->demo->end++] = 2;
    r->demo->data[r->demo->end++] = (uint8_t)(t % 7 == 0 ? 255 : 0);
    r->demo->data[r->demo->end++] = (uint8_t)(t % 256);
  }
}

// The records a live feed of the same values makes, one per frame.
std::vector<InputPortFrame> live_feed(uint32_t frames) {
  std::vector<InputPortFrame> out;
  InputPortFrame f;
  memset(&f, 0, sizeof(f));  // as the control's live record starts
  for (uint32_t t = 0; t < frames; t++) {
    float v[2] = {t % 7 == 0 ? 1.0f : 0.0f, x87_expr_div((float)(t % 256), 255.0f)};
    EXPECT_EQ(input_port_frame_update(&f, v, 2), 0);
    out.push_back(f);
  }
  return out;
}

uint32_t presses(const InputPortFrame& f) { return f.entries[0].went_down; }

// A consumer holds the source while 300 demo frames are made, one per gameplay tick; the
// records are exported into a step capture; the consumer then reads them a step at a time
// (each is the record made at that tick), and a hold made from the capture serves the same
// record at every tick.
TEST(ReplayInputSource, DemoThroughConsumerExportAndHold) {
  const uint32_t frames = 300;
  Rig r;
  demo_fill(&r, frames);
  std::vector<InputPortFrame> expected = live_feed(frames);
  r.source->consumed = 1;
  const uint64_t base_tick = 1000;
  InputPortFrame f;
  uint64_t seq = 0;
  r.view.tick = base_tick;
  ASSERT_EQ(r.serve(base_tick, &f, &seq), 0);
  ASSERT_EQ(replay_source_hold_release(r.source, &r.consumer, seq), 0);
  for (uint32_t t = 1; t <= frames; t++) {
    r.view.tick = base_tick + t;
    int32_t ended = 0;
    ASSERT_EQ(replay_demo_feed(&r.view, r.source, r.demo, &ended), 0) << t;
    ASSERT_EQ(ended, 0);
  }
  ReplayInputList list{};
  ASSERT_EQ(replay_source_export(&r.view, r.source, r.source, &r.consumer, base_tick, &list), 0);
  ASSERT_EQ(list.count, frames + 1u);
  EXPECT_EQ(list.records[0].sequence, 1u);
  EXPECT_EQ(list.records[0].tick_offset, 0u);
  EXPECT_EQ(list.records[frames].tick_offset, frames);
  std::vector<InputPortFrame> served;
  std::vector<uint64_t> served_seq;
  for (uint32_t t = 1; t <= frames; t++) {
    ASSERT_EQ(r.serve(base_tick + t, &f, &seq), 0) << t;
    // Served twice in one step is refused.
    ASSERT_EQ(r.serve(base_tick + t, &f, &seq), ZARN_EBUSY);
    served.push_back(f);
    served_seq.push_back(seq);
    ASSERT_EQ(replay_input_take(r.source, &r.consumer, seq), 0);
  }
  for (uint32_t t = 0; t < frames; t++) {
    ASSERT_EQ(memcmp(&served[t], &expected[t], sizeof(InputPortFrame)), 0) << t;
    EXPECT_EQ(served_seq[t], t + 2u);
  }
  EXPECT_EQ(r.source->queue.head, nullptr);

  // The step capture of the replay rider's slot carries the exported records.
  TestInputMap map;
  test_input_map_build(&map, 0, 8);
  SimCapturePtr capture = sim_capture_make(2, 0, 0);
  sim_capture_player_set(capture.get(), 1, 3, SIM_CHANNEL_REPLAY, -1, &map.map, 0, true);
  SimCapturePlayer& p = capture->players[1];
  p.entries = static_cast<SimCaptureEntry*>(calloc(list.count, sizeof(SimCaptureEntry)));
  p.entry_count = list.count;
  memcpy(p.entries, list.records, list.count * sizeof(ReplayInputRecord));
  replay_input_list_free(&list);
  uint8_t* bytes = nullptr;
  size_t size = 0;
  ASSERT_EQ(sim_step_capture_write(capture.get(), &bytes, &size), 0);
  SimCapturePtr back = sim_capture_alloc();
  ASSERT_EQ(sim_step_capture_read(bytes, size, back.get()), 0);
  free(bytes);

  const uint64_t restored_base = 5000;
  ReplayInputHold* hold = nullptr;
  ASSERT_EQ(replay_hold_create(&hold, back.get(), restored_base), 0);
  ASSERT_NE(hold, nullptr);
  EXPECT_EQ(hold->end_tick, restored_base + frames);
  EXPECT_EQ(hold->slot, 1u);
  ReplayHoldRequest request{};
  TestInputMap other;
  test_input_map_build(&other, 3, 8);
  EXPECT_EQ(replay_hold_begin(hold, 1, 3, &other.map, restored_base + 1, &request), ZARN_NOT_NOW);
  EXPECT_EQ(replay_hold_begin(hold, 0, 3, &map.map, restored_base + 1, &request), ZARN_NOT_NOW);
  EXPECT_EQ(replay_hold_begin(hold, 1, 2, &map.map, restored_base + 1, &request), ZARN_NOT_NOW);
  EXPECT_EQ(replay_hold_begin(hold, 1, 3, &map.map, restored_base - 1, &request), ZARN_ERANGE);
  uint64_t last_serial = 0;
  for (uint32_t t = 1; t <= frames; t++) {
    ASSERT_EQ(replay_hold_begin(hold, 1, 3, &map.map, restored_base + t, &request), 0) << t;
    EXPECT_GT(request.serial, last_serial);
    last_serial = request.serial;
    ReplayHoldRequest second{};
    ASSERT_EQ(replay_hold_begin(hold, 1, 3, &map.map, restored_base + t, &second), ZARN_EBUSY);
    ASSERT_EQ(replay_hold_free(&hold), ZARN_EBUSY);
    EXPECT_EQ(request.sequence, served_seq[t - 1]) << t;
    ASSERT_EQ(memcmp(&request.record, &served[t - 1], sizeof(InputPortFrame)), 0) << t;
    ReplayHoldRequest stale = request;
    stale.sequence++;
    ASSERT_EQ(replay_hold_end(hold, &stale, 1), ZARN_NOT_NOW);
    ASSERT_EQ(replay_hold_end(hold, &request, 2), ZARN_EINVAL);
    ASSERT_EQ(replay_hold_end(hold, &request, 1), 0);
    EXPECT_EQ(request.serial, 0u);
  }
  // A committed read moves the base tick: an earlier tick is out of range now.
  EXPECT_EQ(replay_hold_begin(hold, 1, 3, &map.map, restored_base + frames - 1, &request), ZARN_ERANGE);
  // Past the end the last record is served again without its press.
  ASSERT_EQ(replay_hold_begin(hold, 1, 3, &map.map, restored_base + frames + 1, &request), 0);
  EXPECT_EQ(request.sequence, served_seq.back());
  EXPECT_EQ(request.record.entries[0].went_down, 0);
  EXPECT_EQ(replay_hold_end(hold, &request, 0), 0);
  EXPECT_EQ(replay_hold_free(&hold), 0);

  uint64_t dropped = 0;
  ReplayInputSource* holder = r.source;
  ASSERT_EQ(replay_source_detach_count(&holder, &r.consumer, &dropped), 0);
  EXPECT_EQ(dropped, 0u);
}

// Without a consumer, once the gameplay hands over simulation steps, the replay rider reads
// each demo record once as its held record; a press is seen exactly once per press.
TEST(ReplayInputSource, DemoIntoReplayRider) {
  const uint32_t frames = 300;
  Rig r;
  demo_fill(&r, frames);
  std::vector<InputPortFrame> expected = live_feed(frames);
  ReplayInputSource* rider = nullptr;
  ASSERT_EQ(replay_source_borrow(&r.view, &rider), 0);
  ASSERT_EQ(replay_input_take(rider, nullptr, 1), 0);
  r.view.replay_readers = 1;
  r.view.step_handed = 1;
  uint32_t seen_presses = 0;
  for (uint32_t t = 0; t < frames; t++) {
    r.view.step_tick = 10 + t;
    int32_t ended = 0;
    ASSERT_EQ(replay_demo_feed(&r.view, r.source, r.demo, &ended), 0);
    // A second tick before the rider read hands the same record again.
    ASSERT_EQ(replay_demo_feed(&r.view, r.source, r.demo, &ended), 0);
    ASSERT_EQ(rider->current, &rider->held);
    ASSERT_EQ(memcmp(rider->current, &expected[t], sizeof(InputPortFrame)), 0) << t;
    seen_presses += presses(*rider->current);
    ASSERT_EQ(replay_input_take(rider, nullptr, rider->held_sequence), 0);
    // Taken: no press can be read again from the held record.
    seen_presses += presses(*rider->current);
  }
  uint32_t live_presses = 0;
  for (const InputPortFrame& f : expected) live_presses += presses(f);
  EXPECT_EQ(seen_presses, live_presses);
  int32_t ended = 0;
  ASSERT_EQ(replay_demo_feed(&r.view, r.source, r.demo, &ended), 0);
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(replay_source_release(&rider), 0);
}

TEST(ReplayInputHold, CreateAndSerial) {
  TestInputMap map;
  test_input_map_build(&map, 0, 4);
  {  // no replay-channel slot: nothing made
    SimCapturePtr c = sim_capture_make(2, 1, 2);
    ReplayInputHold* hold = nullptr;
    EXPECT_EQ(replay_hold_create(&hold, c.get(), 10), 0);
    EXPECT_EQ(hold, nullptr);
  }
  {  // an end tick past the maximum
    SimCapturePtr c = sim_capture_make(1, 0, 0);
    sim_capture_player_set(c.get(), 0, 0, SIM_CHANNEL_REPLAY, -1, &map.map, 3, true);
    ReplayInputHold* hold = nullptr;
    EXPECT_EQ(replay_hold_create(&hold, c.get(), UINT64_MAX - 1), ZARN_EOVERFLOW);
    EXPECT_EQ(hold, nullptr);
    ASSERT_EQ(replay_hold_create(&hold, c.get(), UINT64_MAX - 2), 0);
    EXPECT_EQ(hold->end_tick, UINT64_MAX);
    ReplayInputHold* again = hold;
    EXPECT_EQ(replay_hold_create(&again, c.get(), 0), ZARN_EINVAL);
    // Serials all ones: no read starts.
    std::atomic<uint64_t>* serial = replay_hold_serial();
    uint64_t saved = serial->load();
    serial->store(UINT64_MAX);
    ReplayHoldRequest request{};
    EXPECT_EQ(replay_hold_begin(hold, 0, 0, &map.map, UINT64_MAX - 2, &request), ZARN_EOVERFLOW);
    EXPECT_EQ(request.serial, 0u);
    serial->store(UINT64_MAX - 1);
    EXPECT_EQ(replay_hold_begin(hold, 0, 0, &map.map, UINT64_MAX - 2, &request), 0);
    EXPECT_EQ(request.serial, UINT64_MAX);
    EXPECT_EQ(replay_hold_end(hold, &request, 1), 0);
    serial->store(saved);
    EXPECT_EQ(replay_hold_free(&hold), 0);
    EXPECT_EQ(hold, nullptr);
  }
  {  // a request still in use
    SimCapturePtr c = sim_capture_make(1, 0, 0);
    sim_capture_player_set(c.get(), 0, 0, SIM_CHANNEL_REPLAY, -1, &map.map, 3, true);
    ReplayInputHold* hold = nullptr;
    ASSERT_EQ(replay_hold_create(&hold, c.get(), 0), 0);
    ReplayHoldRequest request{};
    request.serial = 9;
    EXPECT_EQ(replay_hold_begin(hold, 0, 0, &map.map, 0, &request), ZARN_EBUSY);
    EXPECT_EQ(replay_hold_end(hold, &request, 1), ZARN_NOT_NOW);
    EXPECT_EQ(replay_hold_free(&hold), 0);
  }
}

}  // namespace
