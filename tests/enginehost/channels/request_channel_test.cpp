// Request channels: the request cycle across two threads, the slot and item rules,
// ownership, retirement order and failures.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <set>
#include <vector>

#include "enginehost/channels/channel_sync.h"
#include "enginehost/channels/request_channel.h"
#include "enginehost/channels/request_tokens.h"
#include "host/common/status.h"
#include "tests/enginehost/channels/channel_fixture.h"
#include "tests/support/manual_clock.h"

namespace {

// The count is read under the clock's own lock because other threads go to sleep on that clock
// meanwhile. Tests sample it before they start a blocking call and then ask wait_idle_waits for
// one more, so an earlier wait cannot be mistaken for the new one.
uint64_t idle_waits(ManualClock& clock) {
  std::lock_guard<std::mutex> guard(clock.idle_lock);
  return clock.idle_waits;
}

// Each row gives version, slots, producers, items per slot, payload bytes per slot and total
// bytes, then the expected code. The limits are tested from both sides: 64 slots pass and 65 do
// not, 8 items pass and 9 do not. A slot's payload may not exceed the total divided by the slots,
// rounded down: with 3 slots and 100 bytes, 33 passes and 34 fails, since 3 * 34 is 102.
TEST(RequestChannelConfig, OutOfRangeConfigurationsCreateNothing) {
  struct Case {
    const char* name;
    RequestChannelConfig config;
    uint32_t code;
  } cases[] = {
      {"version 0", {0, 4, 1, 1, 16, 64}, REQUEST_BAD_ARGUMENT},
      {"version 2", {2, 4, 1, 1, 16, 64}, REQUEST_BAD_ARGUMENT},
      {"no slots", {1, 0, 1, 1, 0, 0}, REQUEST_BAD_ARGUMENT},
      {"65 slots", {1, 65, 1, 1, 0, 0}, REQUEST_BAD_ARGUMENT},
      {"no producers", {1, 4, 0, 1, 0, 0}, REQUEST_BAD_ARGUMENT},
      {"65 producers", {1, 4, 65, 1, 0, 0}, REQUEST_BAD_ARGUMENT},
      {"no items", {1, 4, 1, 0, 0, 0}, REQUEST_BAD_ARGUMENT},
      {"9 items", {1, 4, 1, 9, 0, 0}, REQUEST_BAD_ARGUMENT},
      {"payload over 128 MiB", {1, 1, 1, 1, 0x8000001, 0x8000001}, REQUEST_BAD_ARGUMENT},
      {"total over 1 GiB", {1, 64, 1, 1, 0, 0x40000001}, REQUEST_BAD_ARGUMENT},
      {"share one byte short", {1, 64, 1, 1, 16777217, 0x40000000}, REQUEST_BAD_ARGUMENT},
      {"share of a total not a multiple", {1, 3, 1, 1, 34, 100}, REQUEST_BAD_ARGUMENT},
      {"share exact", {1, 64, 64, 8, 16777216, 0x40000000}, REQUEST_OK},
      {"share rounded down", {1, 3, 1, 1, 33, 100}, REQUEST_OK},
      {"no payload", {1, 1, 1, 1, 0, 0}, REQUEST_OK},
  };
  // An accepted configuration is also taken through the shortest legal life, which is create,
  // seal, close. Each row therefore gives its channel back before the next one is made.
  for (const Case& c : cases) {
    RequestChannel* channel = nullptr;
    EXPECT_CODE(request_channel_create(&channel, &c.config), c.code) << c.name;
    // A refusal must leave the caller's pointer null, so a caller can tell from the pointer alone
    // that there is nothing to close.
    if (c.code != REQUEST_OK) {
      EXPECT_EQ(channel, nullptr) << c.name;
      continue;
    }
    ASSERT_NE(channel, nullptr) << c.name;
    // With zero payload bytes there is no payload area at all, so the pointer is null exactly when
    // the size is zero.
    EXPECT_EQ(channel->payload == nullptr, c.config.payload_bytes == 0) << c.name;
    EXPECT_CODE(request_channel_close(&channel), REQUEST_BUSY) << c.name;  // still accepting
    ASSERT_CODE(request_channel_seal(channel, REQUEST_SEAL_STOP), REQUEST_OK);
    RequestResult closed = request_channel_close(&channel);
    EXPECT_EQ(closed.code, REQUEST_OK) << c.name;
    // On a successful close the flag is 1 and the holder is set to null, which makes a second
    // close through the same holder a bad argument and not a second teardown.
    EXPECT_EQ(closed.flag, 1u) << c.name;
    EXPECT_EQ(channel, nullptr) << c.name;
  }
  RequestChannelConfig good = channel_config(1);
  // Any non-null value makes the holder count as occupied. This one points at a configuration and
  // not at a channel, so creation has to refuse on the pointer's value alone.
  RequestChannel* taken = (RequestChannel*)&good;
  EXPECT_CODE(request_channel_create(&taken, &good), REQUEST_BAD_ARGUMENT);  // holder not empty
  RequestChannel* channel = nullptr;
  EXPECT_CODE(request_channel_create(&channel, nullptr), REQUEST_BAD_ARGUMENT);
  EXPECT_CODE(request_channel_create(nullptr, &good), REQUEST_BAD_ARGUMENT);
}

// The registry is a fixed table shared by the whole process, so a test that leaked a channel would
// take an entry away from the tests after it. That is why every channel is sealed and closed again
// at the end.
TEST(RequestChannelRegistry, EightChannelsAtOnceAndCloseFreesTheEntry) {
  RequestChannelConfig config = channel_config(1);
  RequestChannel* channels[REQUEST_CHANNEL_REGISTRY_SIZE] = {};
  for (RequestChannel*& ch : channels) ASSERT_CODE(request_channel_create(&ch, &config), REQUEST_OK);
  RequestChannel* ninth = nullptr;
  EXPECT_CODE(request_channel_create(&ninth, &config), REQUEST_NO_RESOURCES);
  EXPECT_EQ(ninth, nullptr);
  // An entry in the middle is freed, not the last one, so the following create has to find a hole
  // and cannot simply append.
  ASSERT_CODE(request_channel_seal(channels[3], REQUEST_SEAL_STOP), REQUEST_OK);
  ASSERT_CODE(request_channel_close(&channels[3]), REQUEST_OK);
  EXPECT_CODE(request_channel_create(&channels[3], &config), REQUEST_OK);
  // Closing through the array nulls the array's own pointer, so a copy is kept here to name the
  // channel after its end.
  RequestChannel* last = channels[3];
  std::set<uint64_t> ids;
  for (RequestChannel*& ch : channels) {
    // The ids come from the eight channels alive at the end, among them the one that was made
    // again in entry 3. Reusing an entry must not bring an id back.
    ids.insert(ch->id);
    ASSERT_CODE(request_channel_seal(ch, REQUEST_SEAL_STOP), REQUEST_OK);
    ASSERT_CODE(request_channel_close(&ch), REQUEST_OK);
  }
  EXPECT_EQ(ids.size(), (size_t)REQUEST_CHANNEL_REGISTRY_SIZE);
  // A closed channel is unknown.
  RequestChannelStats stats;
  EXPECT_CODE(request_channel_stats(last, &stats), REQUEST_BAD_ARGUMENT);
}

// The whole road of one request, as the engine and host threads run it, a thousand times
// through eight slots.
TEST(RequestChannelCycle, TwoThreadsPushAThousandRequestsThroughEightSlots) {
  const int kRequests = 1000;
  // Sixteen payload bytes per slot are enough for the eight-byte answer, and two items per slot
  // leave room for the one the producer takes.
  RequestChannelConfig config = channel_config(8, 2, 16);
  ChannelFixture f(config);
  // Three entries are appended per request, in the order slot token, item token, producer token.
  // The checks at the end step through the vector by three and depend on this order.
  std::vector<uint64_t> producer_tokens;  // slot and item tokens, as the producer saw them
  std::atomic<int> producer_failures{0};
  std::atomic<int> producer_done{0};
  ASSERT_TRUE(f.producer.start([&] {
    for (int i = 0; i < kRequests; i++) {
      // A slot the producer has released stays occupied until the owner retires it. A producer
      // running ahead can therefore find all eight slots taken, and it has to wait for a free one
      // before it posts.
      RequestResult r = request_channel_wait_slot(f.endpoint, REQUEST_WAIT_MAX_MS);
      RequestTicket ticket;
      RequestDescriptor d = descriptor(9, (uint64_t)i);
      // Each step runs only if the one before returned REQUEST_OK, so r ends up holding the first
      // code that was not OK and the check below reports the real cause.
      if (r.code == REQUEST_OK) r = request_channel_post(f.endpoint, &d, &ticket);
      if (r.code == REQUEST_OK) r = request_channel_wait(f.endpoint, &ticket, REQUEST_WAIT_RESULT, REQUEST_WAIT_MAX_MS);
      RequestItem item = {};
      if (r.code == REQUEST_OK) r = request_channel_take_item(f.endpoint, &ticket, &item);
      uint64_t echoed = 0;
      if (r.code == REQUEST_OK) r = request_channel_read_item(f.channel, &item, 0, &echoed, sizeof echoed);
      // The token is saved first because releasing the item clears the caller's record. The check
      // below relies on that clearing when it expects item.item_token to be 0.
      uint64_t item_token = item.item_token;
      if (r.code == REQUEST_OK) r = request_channel_release_item(f.channel, &item);
      if (r.code == REQUEST_OK) r = request_channel_release(f.endpoint, &ticket);
      // The owner answers with three times the number it was sent: request 7 carries a = 7 and
      // must read back 21. An answer left over from another request in the same slot would give a
      // different number.
      if (r.code != REQUEST_OK || echoed != (uint64_t)i * 3 || item.item_token != 0) {
        fprintf(stderr, "request %d: code %u error %d echoed %llu\n", i, r.code, r.error, (unsigned long long)echoed);
        producer_failures++;
        break;
      }
      producer_tokens.push_back(ticket.slot_token);
      producer_tokens.push_back(item_token);
      producer_tokens.push_back(ticket.producer_token);
    }
    // This is set after a failure too, since the loop above leaves by break. The owner then stops
    // once it finds nothing to claim and does not spin until its deadline.
    producer_done = 1;
  }));

  std::vector<uint64_t> owner_tokens;
  int executed = 0, retired = 0;
  // The deadline bounds the owner's loop if the producer hangs. Falling out of the loop early
  // still fails the test through the counts of executed and retired requests.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (retired < kRequests && std::chrono::steady_clock::now() < deadline) {
    // Read "done" before claiming: a claim that finds nothing after the producer finished
    // means nothing is left, but one that raced the producer's last release does not.
    bool finished_before_claim = producer_done.load() != 0;
    RequestClaim claim;
    RequestResult r = request_channel_claim(f.channel, &claim);
    if (r.code == REQUEST_NOTHING) {
      if (finished_before_claim) break;
      std::this_thread::yield();
      continue;
    }
    ASSERT_CODE(r, REQUEST_OK);
    // Every request is claimed twice, once to execute and once to retire, and each claim has its
    // own token. A thousand requests thus give two thousand owner tokens.
    owner_tokens.push_back(claim.claim_token);
    if (claim.mode == REQUEST_CLAIM_EXECUTE) {
      ASSERT_EQ(claim.descriptor.kind, 9u);
      uint64_t answer = claim.descriptor.a * 3;
      RequestCompletion k = completion();
      ASSERT_CODE(request_channel_complete(f.channel, &claim, &k, &answer, sizeof answer), REQUEST_OK);
      executed++;
    } else {
      RequestResolution v = resolution(1);
      RequestResult resolved = request_channel_resolve(f.channel, &claim, &v);
      ASSERT_CODE(resolved, REQUEST_OK);
      // The flag tells that the slot was really freed. Resolving without release returns 0 here,
      // as the retirement test shows.
      EXPECT_EQ(resolved.flag, 1u);
      retired++;
    }
  }
  ASSERT_TRUE(f.producer.wait_done());
  EXPECT_EQ(producer_failures.load(), 0);
  EXPECT_EQ(executed, kRequests);
  EXPECT_EQ(retired, kRequests);

  std::set<uint64_t> distinct(owner_tokens.begin(), owner_tokens.end());
  std::set<uint64_t> slot_and_item;
  // The producer token is left out because it belongs to the endpoint and is the same for every
  // request. A single copy of it is added further down.
  for (size_t i = 0; i < producer_tokens.size(); i += 3) {
    slot_and_item.insert(producer_tokens[i]);
    slot_and_item.insert(producer_tokens[i + 1]);
  }
  EXPECT_EQ(slot_and_item.size(), 2u * kRequests);
  for (uint64_t t : slot_and_item) distinct.insert(t);
  distinct.insert(f.channel->id);
  distinct.insert(producer_tokens[2]);
  distinct.insert(f.channel->owner_identity);
  distinct.insert(f.endpoint->identity);
  // Tokens of all kinds must differ from each other, not only within their kind. The sum is 2000
  // claim tokens, 2000 slot and item tokens, and four single values: the channel id, the producer
  // token and the two thread identities, 4004 in all. One collision anywhere makes the set
  // smaller.
  EXPECT_EQ(distinct.size(), 2u * kRequests + 2u * kRequests + 4u);

  RequestChannelStats s = f.stats();
  EXPECT_EQ(s.posted_total, (uint64_t)kRequests);
  EXPECT_EQ(s.completed_total, (uint64_t)kRequests);
  EXPECT_EQ(s.freed_total, (uint64_t)kRequests);
  // These fields count what is in each state now, while the _total fields only grow. Adding them
  // up checks in one line that nothing is left in any state.
  EXPECT_EQ(s.posted + s.executing + s.completed + s.released + s.retiring + s.items_out + s.waiters, 0u);
  EXPECT_EQ(s.failure.kind, 0u);

  // The test closes the channel itself to check each step. The close nulls f.channel, and the
  // fixture's destructor returns at once when it finds it null.
  ASSERT_CODE(request_channel_seal(f.channel, REQUEST_SEAL_STOP), REQUEST_OK);
  EXPECT_CODE(request_channel_close(&f.channel), REQUEST_BUSY);  // the producer is attached
  RequestResult detached = f.on_producer([&] { return request_channel_detach(&f.endpoint); });
  EXPECT_CODE(detached, REQUEST_OK);
  EXPECT_EQ(detached.flag, 1u);
  RequestResult closed = request_channel_close(&f.channel);
  EXPECT_CODE(closed, REQUEST_OK);
  EXPECT_EQ(closed.flag, 1u);
  EXPECT_EQ(f.channel, nullptr);
}

TEST(RequestChannelSlots, FullChannelRefusesPostsAndAZeroWaitDoesNotBlock) {
  ChannelFixture f(channel_config(2));
  ManualClock clock;
  // The scope is declared after the fixture and so ends before it. The fixture's own teardown then
  // runs without the manual clock.
  ManualClockScope scope(&clock);
  f.post();
  f.post();
  RequestTicket t;
  RequestDescriptor d = descriptor(1);
  EXPECT_CODE(f.on_producer([&] { return request_channel_post(f.endpoint, &d, &t); }), REQUEST_FULL);
  EXPECT_EQ(t.slot_token, 0u);  // the ticket out is cleared
  EXPECT_CODE(f.on_producer([&] { return request_channel_wait_slot(f.endpoint, 0); }), REQUEST_TIMED_OUT);
  // A timed wait ends at its deadline on the channel's clock.
  uint64_t before = clock.now();
  EXPECT_CODE(f.on_producer([&] { return request_channel_wait_slot(f.endpoint, 250); }), REQUEST_TIMED_OUT);
  // The clock counts in nanoseconds, so 250 ms is 250000000. Nothing in the test moves the clock,
  // so it is the wait itself that carries it forward to the deadline.
  EXPECT_GE(clock.now(), before + 250000000u);
  EXPECT_EQ(f.stats().waiters, 0u);
}

// Waits are limited to 60000 ms, and an out-of-range time must be refused as an argument, before
// the state of the slot matters. The posted request is never executed here, so a wait that was let
// through could only time out.
TEST(RequestChannelSlots, WaitTimesOutOfRangeAreRefused) {
  ChannelFixture f(channel_config(1));
  RequestTicket t = f.post();
  // 60001 is the first value past the limit. The two large values would be negative if they were
  // ever treated as signed 32-bit numbers, and a signed comparison would let them through.
  for (uint32_t ms : {60001u, 0xFFFFFFFEu, 0x80000000u}) {
    EXPECT_CODE(f.on_producer([&] { return request_channel_wait(f.endpoint, &t, 1, ms); }), REQUEST_BAD_ARGUMENT) << ms;
    EXPECT_CODE(f.on_producer([&] { return request_channel_wait_slot(f.endpoint, ms); }), REQUEST_BAD_ARGUMENT) << ms;
  }
  // The stages are 1, for the result, and 2, for the host's item being back as well. 0 and 3 are
  // the values just outside.
  for (uint32_t stage : {0u, 3u}) {
    EXPECT_CODE(f.on_producer([&] { return request_channel_wait(f.endpoint, &t, stage, 0); }), REQUEST_BAD_ARGUMENT);
  }
  // 60000 is the longest limit.
  ManualClock clock;
  ManualClockScope scope(&clock);
  EXPECT_CODE(f.on_producer([&] { return request_channel_wait(f.endpoint, &t, 1, 60000); }), REQUEST_TIMED_OUT);
  // A clock that cannot be read refuses a timed wait before it begins; the channel goes on.
  clock.counter_error = 1;
  RequestResult r = f.on_producer([&] { return request_channel_wait(f.endpoint, &t, 1, 5); });
  // The clock is made readable again before the checks, because the calls that follow should not
  // meet the injected error.
  clock.counter_error = 0;
  EXPECT_CODE(r, REQUEST_SYSTEM);
  EXPECT_EQ(r.error, ZARN_EIO);
  RequestChannelStats s = f.stats();
  // An unreadable clock is reported to the caller only. Compare the failing condition wait further
  // down, which latches its error and stops the channel for everyone.
  EXPECT_EQ(s.latched_error, 0);
  EXPECT_EQ(s.accepting, 1u);
  EXPECT_EQ(s.waiters, 0u);
}

// With a single slot, the second post has to reuse the slot of the first. Both tickets then carry
// the same index, and only the slot token tells the old request from the new one.
TEST(RequestChannelSlots, TicketKeptAcrossAFreeAndReuseIsStale) {
  ChannelFixture f(channel_config(1));
  RequestTicket old_ticket = f.post();
  const char frame[] = "the previous frame";
  f.execute(frame, sizeof frame);
  ASSERT_CODE(f.release(old_ticket), REQUEST_OK);
  RequestClaim retire;
  ASSERT_CODE(request_channel_claim(f.channel, &retire), REQUEST_OK);
  RequestResolution v = resolution(1);
  ASSERT_CODE(request_channel_resolve(f.channel, &retire, &v), REQUEST_OK);
  // A freed slot keeps nothing of its request, payload included.
  RequestSlot freed = f.channel->slots[0];
  EXPECT_EQ(freed.state, REQUEST_SLOT_FREE);
  EXPECT_EQ(freed.slot_token, 0u);
  EXPECT_EQ(freed.payload_length, 0u);
  // The whole capacity is checked, not just the length of the old payload, so no byte of the
  // previous request can reach the next one.
  for (uint64_t i = 0; i < f.channel->config.payload_bytes; i++) ASSERT_EQ(freed.payload[i], 0) << i;
  RequestTicket fresh = f.post();
  ASSERT_EQ(fresh.slot_index, old_ticket.slot_index);
  // The new request is completed first, so its state alone would allow a release, a wait or an
  // item. The old ticket can then be refused only because it is stale.
  f.execute();
  RequestItem item = {};
  EXPECT_CODE(f.release(old_ticket), REQUEST_STALE);
  EXPECT_CODE(f.on_producer([&] { return request_channel_wait(f.endpoint, &old_ticket, 1, 0); }), REQUEST_STALE);
  EXPECT_CODE(f.on_producer([&] { return request_channel_take_item(f.endpoint, &old_ticket, &item); }), REQUEST_STALE);
  EXPECT_CODE(request_channel_take_host_item(f.channel, &old_ticket, &item), REQUEST_STALE);
  // Each part of a ticket counts.
  RequestTicket bent[4] = {fresh, fresh, fresh, fresh};
  // One field is bent in each copy. Slot index 1 lies outside this one-slot channel, so the index
  // must be checked against the slot count before it is used to look up a slot.
  bent[0].channel_id++;
  bent[1].producer_token++;
  bent[2].slot_index = 1;
  bent[3].reserved = 1;
  for (const RequestTicket& t : bent) EXPECT_CODE(f.release(t), REQUEST_STALE);
  // The true ticket still works after all the refusals, so none of them changed the slot.
  EXPECT_CODE(f.release(fresh), REQUEST_OK);
}

// A slot can have an item on each side at once, one held by the owner and one by the producer, and
// the producer can release the slot only when both are back. Stage 2 of a wait covers just the
// owner's item.
TEST(RequestChannelItems, ReleaseWaitsForItemsAndStageTwoForTheHostItem) {
  ChannelFixture f(channel_config(1, 2));
  ManualClock clock;
  ManualClockScope scope(&clock);
  RequestTicket t = f.post();
  const char payload[] = "frame";
  RequestClaim claim = f.execute(payload, sizeof payload);
  RequestItem host_item = {};
  ASSERT_CODE(request_channel_take_host_item(f.channel, &claim.ticket, &host_item), REQUEST_OK);
  EXPECT_EQ(host_item.holder, REQUEST_ITEM_OWNER);
  EXPECT_EQ(host_item.payload_length, sizeof payload);
  RequestItem item = {};
  ASSERT_CODE(f.on_producer([&] { return request_channel_take_item(f.endpoint, &t, &item); }), REQUEST_OK);
  EXPECT_EQ(f.stats().items_out, 2u);
  EXPECT_CODE(f.release(t), REQUEST_BUSY);
  ASSERT_CODE(f.on_producer([&] { return request_channel_release_item(f.channel, &item); }), REQUEST_OK);
  EXPECT_CODE(f.release(t), REQUEST_BUSY);  // the host still holds its item
  // Stage 1 is satisfied, stage 2 waits until the host gives its item back.
  EXPECT_CODE(f.on_producer([&] { return request_channel_wait(f.endpoint, &t, 1, 0); }), REQUEST_OK);
  EXPECT_CODE(f.on_producer([&] { return request_channel_wait(f.endpoint, &t, 2, 0); }), REQUEST_TIMED_OUT);
  // The sample is taken before the wait starts. Taken afterwards, it might already include the new
  // wait, and the test would then wait for a second one that never comes.
  uint64_t idle = idle_waits(clock);
  RequestResult waited = {0xDEAD, 0, 0};
  // The producer is started and not run to its end, because its wait can finish only after this
  // thread gives the host item back.
  ASSERT_TRUE(f.producer.start([&] { waited = request_channel_wait(f.endpoint, &t, 2, REQUEST_WAIT_FOREVER); }));
  ASSERT_TRUE(clock.wait_idle_waits(idle + 1));
  EXPECT_EQ(f.stats().waiters, 1u);
  char copy[sizeof payload] = {};
  // The host can still read its item while a waiter sleeps on the channel, so a waiter does not
  // keep the channel locked.
  ASSERT_CODE(request_channel_read_item(f.channel, &host_item, 0, copy, sizeof copy), REQUEST_OK);
  EXPECT_STREQ(copy, "frame");
  ASSERT_CODE(request_channel_release_item(f.channel, &host_item), REQUEST_OK);
  ASSERT_TRUE(f.producer.wait_done());
  EXPECT_CODE(waited, REQUEST_OK);
  EXPECT_EQ(f.stats().waiters, 0u);
  EXPECT_CODE(f.release(t), REQUEST_OK);
  // The ticket still names this slot, as nothing has retired it yet, so the second release is
  // refused for the slot's state and not as stale.
  EXPECT_CODE(f.release(t), REQUEST_STATE);  // released already
}

// An item is a record in the caller's own memory that the channel also registers. The test goes
// through what follows from that: the record must start empty, stay unchanged, be used by its
// holder's thread, and be given back once.
TEST(RequestChannelItems, ItemRules) {
  ChannelFixture f(channel_config(1, 1, 8));
  RequestTicket t = f.post();
  // No item before the result is there.
  RequestItem item = {};
  EXPECT_CODE(f.on_producer([&] { return request_channel_take_item(f.endpoint, &t, &item); }), REQUEST_STATE);
  const unsigned char payload[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  f.execute(payload, sizeof payload);
  RequestItem dirty = {};
  // The record to fill in must be all zero. Anything in it could mean that it still holds an item,
  // which would be lost by overwriting it.
  dirty.reserved = 1;
  EXPECT_CODE(f.on_producer([&] { return request_channel_take_item(f.endpoint, &t, &dirty); }), REQUEST_BAD_ARGUMENT);
  ASSERT_CODE(f.on_producer([&] { return request_channel_take_item(f.endpoint, &t, &item); }), REQUEST_OK);
  RequestItem second = {};
  // The slot allows one item and it is out, so a fresh record gets REQUEST_FULL.
  EXPECT_CODE(f.on_producer([&] { return request_channel_take_item(f.endpoint, &t, &second); }), REQUEST_FULL);
  // The same record again, cleared by its holder: refused while it is registered.
  RequestItem kept = item;
  memset(&item, 0, sizeof item);
  // The slot is just as full as for the fresh record above, yet the answer is REQUEST_BUSY. The
  // address of the record is therefore checked before the item count.
  EXPECT_CODE(f.on_producer([&] { return request_channel_take_item(f.endpoint, &t, &item); }), REQUEST_BUSY);
  EXPECT_CODE(f.on_producer([&] { return request_channel_release_item(f.channel, &item); }), REQUEST_STALE);
  // The saved bytes are put back because the calls below need a record that matches the channel's
  // own.
  item = kept;
  // Only the holder's thread reads or gives it back.
  unsigned char out[8] = {};
  EXPECT_CODE(request_channel_read_item(f.channel, &item, 0, out, 1), REQUEST_WRONG_THREAD);
  EXPECT_CODE(request_channel_release_item(f.channel, &item), REQUEST_WRONG_THREAD);
  // Reads inside the payload only; offset and count are checked apart so nothing wraps.
  struct Case {
    uint64_t offset;
    uint64_t length;
    uint32_t code;
  } cases[] = {
      {0, 8, REQUEST_OK},           {8, 0, REQUEST_OK},         {7, 1, REQUEST_OK},
      {0, 9, REQUEST_TOO_LARGE},    {7, 2, REQUEST_TOO_LARGE},  {9, 0, REQUEST_TOO_LARGE},
      {1, UINT64_MAX, REQUEST_TOO_LARGE}, {UINT64_MAX, 1, REQUEST_TOO_LARGE},
  };
  // The payload is 8 bytes long. Offset 8 with length 0 is allowed as the very end, while offset 9
  // is refused even for no bytes. For offset 1 and length UINT64_MAX the sum wraps to 0, so a
  // check on the sum would let it pass.
  for (const Case& c : cases) {
    memset(out, 0, sizeof out);
    RequestResult r = f.on_producer([&] { return request_channel_read_item(f.channel, &item, c.offset, out, c.length); });
    EXPECT_CODE(r, c.code) << c.offset << "+" << c.length;
    if (c.code == REQUEST_OK && c.length) {
      EXPECT_EQ(memcmp(out, payload + c.offset, c.length), 0);
    }
  }
  EXPECT_CODE(f.on_producer([&] { return request_channel_read_item(f.channel, &item, 0, nullptr, 1); }),
              REQUEST_BAD_ARGUMENT);
  // A copy that differs from the channel's record is stale.
  RequestItem altered = item;
  altered.payload_length = 4;
  EXPECT_CODE(f.on_producer([&] { return request_channel_read_item(f.channel, &altered, 0, out, 1); }), REQUEST_STALE);
  ASSERT_CODE(f.on_producer([&] { return request_channel_release_item(f.channel, &item); }), REQUEST_OK);
  // The failed attempt above left second all zero, so it serves here as the pattern of an empty
  // record.
  EXPECT_TRUE(memcmp(&item, &second, sizeof item) == 0);  // cleared
  // The saved copy has the right contents but names an item that is no longer registered, so an
  // old copy cannot release anything twice.
  EXPECT_CODE(f.on_producer([&] { return request_channel_release_item(f.channel, &kept); }), REQUEST_STALE);
  EXPECT_CODE(f.release(t), REQUEST_OK);
  // The host may still take an item on a released slot; it then holds back retirement.
  RequestItem host_item = {};
  ASSERT_CODE(request_channel_take_host_item(f.channel, &t, &host_item), REQUEST_OK);
  RequestClaim claim;
  // The slot is released and would be due for retirement, but the host's item still needs its
  // payload. The claim finds nothing until that item is back.
  EXPECT_CODE(request_channel_claim(f.channel, &claim), REQUEST_NOTHING);
  ASSERT_CODE(request_channel_release_item(f.channel, &host_item), REQUEST_OK);
  EXPECT_CODE(request_channel_claim(f.channel, &claim), REQUEST_OK);
  EXPECT_EQ(claim.mode, REQUEST_CLAIM_RETIRE);
  RequestResolution v = resolution(1);
  EXPECT_CODE(request_channel_resolve(f.channel, &claim, &v), REQUEST_OK);
}

// After a stop seal the owner must be able to tell work that is still to come from the end of all
// work. REQUEST_NOTHING means slots are still held and will need retiring, and REQUEST_SEALED
// means that none is left.
TEST(RequestChannelSeal, ClaimAfterSealGivesNothingYetThenSealed) {
  ChannelFixture f(channel_config(2));
  RequestTicket a = f.post();
  f.post();
  f.execute();
  ASSERT_CODE(request_channel_seal(f.channel, REQUEST_SEAL_STOP), REQUEST_OK);
  RequestTicket t;
  RequestDescriptor d = descriptor(1);
  EXPECT_CODE(f.on_producer([&] { return request_channel_post(f.endpoint, &d, &t); }), REQUEST_SEALED);
  EXPECT_CODE(f.on_producer([&] { return request_channel_wait_slot(f.endpoint, 0); }), REQUEST_SEALED);
  // Mode 1 still runs what was posted.
  RequestClaim claim = f.execute();
  RequestTicket b = claim.ticket;
  // Both requests are completed, but the producer has released neither. They still have to be
  // retired later, so the answer is not yet REQUEST_SEALED.
  EXPECT_CODE(request_channel_claim(f.channel, &claim), REQUEST_NOTHING);
  ASSERT_CODE(f.release(a), REQUEST_OK);
  ASSERT_CODE(f.release(b), REQUEST_OK);
  RequestResolution v = resolution(1);
  for (int i = 0; i < 2; i++) {
    ASSERT_CODE(request_channel_claim_retire(f.channel, &claim), REQUEST_OK);
    ASSERT_CODE(request_channel_resolve(f.channel, &claim, &v), REQUEST_OK);
  }
  EXPECT_CODE(request_channel_claim(f.channel, &claim), REQUEST_SEALED);
  EXPECT_CODE(request_channel_claim_retire(f.channel, &claim), REQUEST_SEALED);
  RequestProducer* second = nullptr;
  // The attach needs a thread of its own. The fixture's producer already has an endpoint, and that
  // alone would be a reason to refuse it.
  ThreadRunner other;
  RequestResult attached = {0xDEAD, 0, 0};
  ASSERT_TRUE(other.run([&] { attached = request_channel_attach(f.channel, &second); }));
  EXPECT_CODE(attached, REQUEST_SEALED);
  EXPECT_EQ(second, nullptr);
}

// An abort ends the wait normally: the call returns REQUEST_OK, and the aborted outcome is found
// in the item's completion status. A caller that looks only at the wait's code would take the
// request for a completed one.
TEST(RequestChannelSeal, AbortWakesAStageOneWaiterWithTheAbortedStatus) {
  ChannelFixture f(channel_config(2));
  ManualClock clock;
  ManualClockScope scope(&clock);
  RequestTicket t = f.post();
  uint64_t idle = idle_waits(clock);
  RequestResult waited = {0xDEAD, 0, 0};
  ASSERT_TRUE(f.producer.start([&] { waited = request_channel_wait(f.endpoint, &t, 1, REQUEST_WAIT_FOREVER); }));
  ASSERT_TRUE(clock.wait_idle_waits(idle + 1));
  ASSERT_CODE(request_channel_seal(f.channel, REQUEST_SEAL_ABORT), REQUEST_OK);
  ASSERT_TRUE(f.producer.wait_done());
  EXPECT_CODE(waited, REQUEST_OK);
  RequestItem item = {};
  ASSERT_CODE(f.on_producer([&] { return request_channel_take_item(f.endpoint, &t, &item); }), REQUEST_OK);
  EXPECT_EQ(item.completion.status, REQUEST_STATUS_ABORTED);
  RequestChannelStats s = f.stats();
  EXPECT_EQ(s.aborted_total, 1u);
  // The aborted slot is counted among the completed ones, because it is waiting for its producer
  // in the same way. completed_total stays 0, since it counts only requests the owner really
  // completed.
  EXPECT_EQ(s.completed, 1u);
  EXPECT_EQ(s.completed_total, 0u);
  EXPECT_EQ(s.posted, 0u);
  ASSERT_CODE(f.on_producer([&] { return request_channel_release_item(f.channel, &item); }), REQUEST_OK);
  // An aborted slot is released like a completed one.
  EXPECT_CODE(f.release(t), REQUEST_OK);
  // STOP and ABORT are the only modes. The values on either side are refused even though the
  // channel is already sealed.
  EXPECT_CODE(request_channel_seal(f.channel, 0), REQUEST_BAD_ARGUMENT);
  EXPECT_CODE(request_channel_seal(f.channel, 3), REQUEST_BAD_ARGUMENT);
}

// A refused completion must leave the claim usable, otherwise the slot could never be finished.
// After every refusal the same claim is still outstanding, and at the end it completes with the
// full 32 bytes.
TEST(RequestChannelComplete, OversizedPayloadLeavesTheSlotExecuting) {
  ChannelFixture f(channel_config(1, 1, 32));
  f.post();
  RequestClaim claim;
  ASSERT_CODE(request_channel_claim(f.channel, &claim), REQUEST_OK);
  unsigned char payload[33] = {};
  RequestCompletion k = completion();
  // The slot holds 32 bytes, so 33 is the smallest payload that does not fit. The payload is
  // refused whole and not cut short.
  EXPECT_CODE(request_channel_complete(f.channel, &claim, &k, payload, 33), REQUEST_TOO_LARGE);
  EXPECT_EQ(f.channel->slots[0].state, REQUEST_SLOT_EXECUTING);
  EXPECT_EQ(f.stats().executing, 1u);
  // Refused completions and claims change nothing.
  struct Bad {
    const char* name;
    uint32_t status, flag, late_flag;
  } bad[] = {{"aborted status", REQUEST_STATUS_ABORTED, 0, 0}, {"flag 2", 0, 2, 0}, {"late flag 2", 0, 0, 2}};
  for (const Bad& b : bad) {
    RequestCompletion c = completion(b.status);
    c.flag = b.flag;
    c.late_flag = b.late_flag;
    EXPECT_CODE(request_channel_complete(f.channel, &claim, &c, payload, 1), REQUEST_BAD_ARGUMENT) << b.name;
  }
  EXPECT_CODE(request_channel_complete(f.channel, &claim, &k, nullptr, 1), REQUEST_BAD_ARGUMENT);
  RequestClaim bent = claim;
  bent.claim_token++;
  EXPECT_CODE(request_channel_complete(f.channel, &bent, &k, payload, 1), REQUEST_STALE);
  bent = claim;
  // One bit far into the parameters is changed to show that the whole descriptor is compared, not
  // just the token.
  bent.descriptor.parameters[63] ^= 1;
  EXPECT_CODE(request_channel_complete(f.channel, &bent, &k, payload, 1), REQUEST_STALE);
  bent = claim;
  bent.reserved = 7;  // not part of the comparison
  RequestClaim another;
  // The owner can have only one claim outstanding. Until this one is completed, no other can be
  // taken, whatever is waiting.
  EXPECT_CODE(request_channel_claim(f.channel, &another), REQUEST_BUSY);
  RequestResolution v = resolution(1);
  EXPECT_CODE(request_channel_resolve(f.channel, &claim, &v), REQUEST_STALE);  // an execute claim
  RequestChannelStats s = f.stats();
  EXPECT_EQ(s.executing, 1u);
  EXPECT_EQ(s.completed_total, 0u);
  EXPECT_EQ(s.failure.kind, 0u);
  // The claim passed here still has reserved set to 7 and is accepted, which shows that this field
  // is left out of the comparison. Its length is exactly the slot's capacity.
  EXPECT_CODE(request_channel_complete(f.channel, &bent, &k, payload, 32), REQUEST_OK);
  EXPECT_CODE(request_channel_complete(f.channel, &claim, &k, payload, 1), REQUEST_STALE);  // none outstanding
  EXPECT_EQ(f.channel->slots[0].payload_length, 32u);
}

// Due retirements come before posted work, so slots are given back before new requests run. Among
// the released slots the order is that of posting, not that of release.
TEST(RequestChannelRetirement, ReleasedSlotsGoFirstOldestFirst) {
  ChannelFixture f(channel_config(4));
  RequestTicket a = f.post();
  RequestTicket b = f.post();
  RequestTicket c = f.post();
  f.execute();
  f.execute();
  // b is released before a on purpose. The first retire claim must still be a, the older post.
  ASSERT_CODE(f.release(b), REQUEST_OK);
  ASSERT_CODE(f.release(a), REQUEST_OK);
  RequestClaim claim;
  ASSERT_CODE(request_channel_claim(f.channel, &claim), REQUEST_OK);
  EXPECT_EQ(claim.mode, REQUEST_CLAIM_RETIRE);
  EXPECT_EQ(claim.ticket.slot_token, a.slot_token);
  // The retire claim carries the slot's completion; a copy that differs in it is stale.
  RequestClaim bent = claim;
  // The byte changed lies deep in the completion's data, so a comparison of only the leading
  // fields would miss it.
  bent.completion.data[83] ^= 1;
  RequestResolution free_first = resolution(1);
  EXPECT_CODE(request_channel_resolve(f.channel, &bent, &free_first), REQUEST_STALE);
  // Resolving without release sends it back to be retired again.
  RequestResolution keep = resolution(0, 7, ZARN_EIO);
  RequestResult r = request_channel_resolve(f.channel, &claim, &keep);
  EXPECT_CODE(r, REQUEST_RESOLVED_FAILURE);
  EXPECT_EQ(r.error, ZARN_EIO);
  // The flag is 0 because the slot was not freed. The failure is recorded and the claim is used
  // up, so the owner has to claim the slot again.
  EXPECT_EQ(r.flag, 0u);
  RequestChannelStats s = f.stats();
  EXPECT_EQ(s.failure.kind, REQUEST_FAILURE_LATE);
  EXPECT_EQ(s.failure.code, 7u);
  EXPECT_EQ(s.failure.error, ZARN_EIO);
  EXPECT_EQ(s.failure.ticket.slot_token, a.slot_token);
  // Both slots count as released again: a, which was sent back, and b, which has not been claimed
  // yet.
  EXPECT_EQ(s.released, 2u);
  // a kept its place by age when it was sent back, so it comes up again before b.
  ASSERT_CODE(request_channel_claim(f.channel, &claim), REQUEST_OK);
  EXPECT_EQ(claim.ticket.slot_token, a.slot_token);
  RequestResolution free_it = resolution(1);
  ASSERT_CODE(request_channel_resolve(f.channel, &claim, &free_it), REQUEST_OK);
  ASSERT_CODE(request_channel_claim(f.channel, &claim), REQUEST_OK);
  EXPECT_EQ(claim.ticket.slot_token, b.slot_token);
  ASSERT_CODE(request_channel_resolve(f.channel, &claim, &free_it), REQUEST_OK);
  ASSERT_CODE(request_channel_claim(f.channel, &claim), REQUEST_OK);
  EXPECT_EQ(claim.mode, REQUEST_CLAIM_EXECUTE);
  EXPECT_EQ(claim.ticket.slot_token, c.slot_token);
  // A later failure does not replace the first record.
  RequestCompletion failed = completion(3);
  failed.error = ZARN_ENOMEM;
  ASSERT_CODE(request_channel_complete(f.channel, &claim, &failed, nullptr, 0), REQUEST_OK);
  s = f.stats();
  // The completion with status 3 is a failure too, but the record still shows the late failure
  // with code 7. Only the first failure is kept, because it is the one nearest to the cause.
  EXPECT_EQ(s.failure.kind, REQUEST_FAILURE_LATE);
  EXPECT_EQ(s.failure.code, 7u);
  // A resolution must do something.
  ASSERT_CODE(f.release(c), REQUEST_OK);
  ASSERT_CODE(request_channel_claim_retire(f.channel, &claim), REQUEST_OK);
  RequestResolution nothing = resolution(0);
  // A resolution with no release, no code and no error would leave the slot as it was while using
  // up the claim. It is refused, and the claim stays outstanding.
  EXPECT_CODE(request_channel_resolve(f.channel, &claim, &nothing), REQUEST_BAD_ARGUMENT);
  RequestResolution two = resolution(2);
  EXPECT_CODE(request_channel_resolve(f.channel, &claim, &two), REQUEST_BAD_ARGUMENT);
  RequestResolution flagged = resolution(0);
  flagged.detail_c = 1;  // a flag without a detail is no failure
  EXPECT_CODE(request_channel_resolve(f.channel, &claim, &flagged), REQUEST_BAD_ARGUMENT);
  // The same claim succeeds after three refusals, so a refused resolution does not use it up.
  ASSERT_CODE(request_channel_resolve(f.channel, &claim, &free_it), REQUEST_OK);
}

// Slots are reused from the lowest index, so the index says nothing about age. Here c sits in slot
// 0 and b in slot 1, yet b was posted first and must run first.
TEST(RequestChannelRetirement, PostedSlotsRunOldestFirstWhateverTheirIndex) {
  ChannelFixture f(channel_config(2));
  RequestTicket a = f.post();
  RequestTicket b = f.post();
  f.execute();
  ASSERT_CODE(f.release(a), REQUEST_OK);
  RequestClaim claim;
  ASSERT_CODE(request_channel_claim_retire(f.channel, &claim), REQUEST_OK);
  RequestResolution v = resolution(1);
  ASSERT_CODE(request_channel_resolve(f.channel, &claim, &v), REQUEST_OK);
  RequestTicket c = f.post();  // takes slot 0 again, after b in slot 1
  ASSERT_EQ(c.slot_index, 0u);
  ASSERT_EQ(b.slot_index, 1u);
  ASSERT_CODE(request_channel_claim(f.channel, &claim), REQUEST_OK);
  EXPECT_EQ(claim.ticket.slot_token, b.slot_token);
  RequestCompletion k = completion();
  ASSERT_CODE(request_channel_complete(f.channel, &claim, &k, nullptr, 0), REQUEST_OK);
  ASSERT_CODE(request_channel_claim(f.channel, &claim), REQUEST_OK);
  EXPECT_EQ(claim.ticket.slot_token, c.slot_token);
  ASSERT_CODE(request_channel_complete(f.channel, &claim, &k, nullptr, 0), REQUEST_OK);
}

// A completion describes the execution and, in its late fields, what was found afterwards. Each
// half counts as a failure only by certain fields, and an execution failure is recorded
// differently from a late one.
TEST(RequestChannelFailures, CompletionRecordsTheFirstFailureByKind) {
  struct Case {
    const char* name;
    RequestCompletion completion;
    uint32_t kind, code, detail_a, detail_b;
    int32_t error;
    uint32_t detail_c;
  };
  // detail_a is 11 and late_a is 21 in every row, the clean one included. Neither value makes a
  // failure by itself, and whichever of them appears in the record shows which half it was taken
  // from.
  auto make = [](uint32_t status, int32_t error, uint32_t flag, uint32_t detail_b, int32_t late_error,
                 uint32_t late_flag, uint32_t late_b) {
    RequestCompletion k = completion(status);
    k.detail_a = 11;
    k.error = error;
    k.flag = flag;
    k.detail_b = detail_b;
    k.late_a = 21;
    k.late_error = late_error;
    k.late_flag = late_flag;
    k.late_b = late_b;
    return k;
  };
  // A flag counts only together with its detail: late_flag 1 with late_b 6 is a late failure,
  // while late_flag 1 with late_b 0 is none. The clean row shows the reverse, details 5 and 6
  // without a flag. Late failures are recorded with the code REQUEST_RESOLVED_FAILURE, as a
  // completion has no late code of its own.
  Case cases[] = {
      {"clean", make(0, 0, 0, 5, 0, 0, 6), 0, 0, 0, 0, 0, 0},
      {"status", make(4, 0, 0, 5, 0, 0, 0), REQUEST_FAILURE_EXECUTION, 4, 11, 5, 0, 0},
      {"error", make(0, 12, 0, 0, 0, 0, 0), REQUEST_FAILURE_EXECUTION, 0, 11, 0, 12, 0},
      {"flag and detail", make(0, 0, 1, 5, 0, 0, 0), REQUEST_FAILURE_EXECUTION, 0, 11, 5, 0, 1},
      {"late error", make(0, 0, 0, 0, 28, 0, 6), REQUEST_FAILURE_LATE, REQUEST_RESOLVED_FAILURE, 21, 6, 28, 0},
      {"late flag and detail", make(0, 0, 0, 0, 0, 1, 6), REQUEST_FAILURE_LATE, REQUEST_RESOLVED_FAILURE, 21, 6, 0, 1},
      {"late flag alone", make(0, 0, 0, 0, 0, 1, 0), 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // Each row needs a new channel, because a channel keeps only its first failure.
    ChannelFixture f(channel_config(1));
    RequestTicket t = f.post();
    RequestClaim claim;
    ASSERT_CODE(request_channel_claim(f.channel, &claim), REQUEST_OK);
    RequestResult r = request_channel_complete(f.channel, &claim, &c.completion, nullptr, 0);
    EXPECT_CODE(r, REQUEST_OK) << c.name;
    EXPECT_EQ(r.flag, 1u);
    RequestFailure got = f.stats().failure;
    EXPECT_EQ(got.kind, c.kind) << c.name;
    EXPECT_EQ(got.code, c.code) << c.name;
    EXPECT_EQ(got.detail_a, c.detail_a) << c.name;
    EXPECT_EQ(got.detail_b, c.detail_b) << c.name;
    EXPECT_EQ(got.error, c.error) << c.name;
    EXPECT_EQ(got.detail_c, c.detail_c) << c.name;
    // With no failure the ticket in the record stays zero, so it never points at a request that
    // went well.
    EXPECT_EQ(got.ticket.slot_token, c.kind ? t.slot_token : 0u) << c.name;
  }
}

// The owner's thread and the producer's thread have separate sets of operations, and each set is
// refused from the other side and from a third thread. None of the refusals may touch the one
// posted request, which is counted again at the end.
TEST(RequestChannelOwnership, EachSideRefusesTheOtherThread) {
  ChannelFixture f(channel_config(2));
  RequestTicket t = f.post();
  RequestClaim claim;
  RequestCompletion k = completion();
  RequestResolution v = resolution(1);
  RequestItem item = {};
  // The copy holds the same channel address in another variable. Closing needs the very variable
  // the channel was created through, because that is the one it sets to null.
  RequestChannel* holder_copy = f.channel;
  // Owner operations from the producer's thread.
  std::vector<RequestResult> from_producer;
  // No claim was ever granted, yet complete and resolve answer REQUEST_WRONG_THREAD and not
  // REQUEST_STALE. The calling thread is checked before the claim.
  ASSERT_TRUE(f.producer.run([&] {
    from_producer.push_back(request_channel_claim(f.channel, &claim));
    from_producer.push_back(request_channel_claim_retire(f.channel, &claim));
    from_producer.push_back(request_channel_complete(f.channel, &claim, &k, nullptr, 0));
    from_producer.push_back(request_channel_resolve(f.channel, &claim, &v));
    from_producer.push_back(request_channel_take_host_item(f.channel, &t, &item));
    from_producer.push_back(request_channel_seal(f.channel, REQUEST_SEAL_STOP));
  }));
  // The index printed on a failure follows the order of the calls above.
  for (size_t i = 0; i < from_producer.size(); i++) EXPECT_CODE(from_producer[i], REQUEST_WRONG_THREAD) << i;
  RequestResult close_other = f.on_producer([&] { return request_channel_close(&f.channel); });
  EXPECT_CODE(close_other, REQUEST_WRONG_THREAD);
  EXPECT_CODE(request_channel_close(&holder_copy), REQUEST_BAD_ARGUMENT);  // not the holder slot
  // Producer operations from the owner's thread and from a third thread.
  ThreadRunner third;
  // Side 0 makes the calls on this thread, which owns the channel. Side 1 makes them on a thread
  // that has nothing to do with it.
  for (int side = 0; side < 2; side++) {
    std::vector<RequestResult> r;
    auto calls = [&] {
      RequestTicket out;
      RequestDescriptor d = descriptor(1);
      r.push_back(request_channel_post(f.endpoint, &d, &out));
      r.push_back(request_channel_release(f.endpoint, &t));
      r.push_back(request_channel_wait(f.endpoint, &t, 1, 0));
      r.push_back(request_channel_wait_slot(f.endpoint, 0));
      r.push_back(request_channel_take_item(f.endpoint, &t, &item));
      r.push_back(request_channel_detach(&f.endpoint));
    };
    if (side == 0) {
      calls();
    } else {
      ASSERT_TRUE(third.run(calls));
    }
    for (size_t i = 0; i < r.size(); i++) EXPECT_CODE(r[i], REQUEST_WRONG_THREAD) << side << " " << i;
  }
  // The owner may not attach; a thread without an endpoint sees no statistics.
  RequestProducer* own = nullptr;
  EXPECT_CODE(request_channel_attach(f.channel, &own), REQUEST_WRONG_THREAD);
  EXPECT_EQ(own, nullptr);
  RequestChannelStats s;
  RequestResult third_stats = {0xDEAD, 0, 0};
  ASSERT_TRUE(third.run([&] { third_stats = request_channel_stats(f.channel, &s); }));
  EXPECT_CODE(third_stats, REQUEST_WRONG_THREAD);
  // Statistics are open to the owner and to a thread with an endpoint, so the producer succeeds
  // where the third thread was refused.
  EXPECT_CODE(f.on_producer([&] { return request_channel_stats(f.channel, &s); }), REQUEST_OK);
  EXPECT_EQ(s.posted, 1u);
  // An endpoint whose holder slot no longer points at it is refused.
  RequestProducer* saved = f.endpoint;
  RequestProducer* moved = saved;
  // An endpoint remembers the variable it was attached through. Once that variable no longer holds
  // it, a call with a plain copy of the pointer is refused, even on the right thread.
  f.endpoint = nullptr;
  RequestResult stale_holder = f.on_producer([&] {
    RequestTicket out;
    RequestDescriptor d = descriptor(1);
    return request_channel_post(moved, &d, &out);
  });
  EXPECT_CODE(stale_holder, REQUEST_WRONG_THREAD);
  // The holder has to be put back, because the calls below and the fixture's detach go through it.
  f.endpoint = saved;
  // Unknown endpoints and channels.
  RequestProducer fake = *saved;
  // The fake has the same contents as the real endpoint but another address, so endpoints are
  // known by where they are and not by what they contain.
  RequestResult unknown = f.on_producer([&] { return request_channel_release(&fake, &t); });
  EXPECT_CODE(unknown, REQUEST_BAD_ARGUMENT);
  // Only the start of an endpoint record names it.
  RequestProducer* inside = (RequestProducer*)((char*)saved + 8);
  // This address is one record past the end of the array. It is aligned like a real endpoint, so
  // only a check against the capacity can refuse it.
  RequestProducer* past_end = f.channel->producers + f.channel->config.producer_capacity;
  for (RequestProducer* bad : {inside, past_end}) {
    EXPECT_CODE(f.on_producer([&] { return request_channel_release(bad, &t); }), REQUEST_BAD_ARGUMENT);
  }
  RequestChannel fake_channel = {};
  EXPECT_CODE(request_channel_seal(&fake_channel, REQUEST_SEAL_STOP), REQUEST_BAD_ARGUMENT);
  EXPECT_EQ(f.stats().posted, 1u);
}

// The channel has room for two producers and the fixture takes the first place. A thread may have
// only one endpoint, and a place becomes free again only through detach.
TEST(RequestChannelEndpoints, AttachAndDetachRules) {
  ChannelFixture f(channel_config(1, 1, 8, 2));
  RequestProducer* again = nullptr;
  EXPECT_CODE(f.on_producer([&] { return request_channel_attach(f.channel, &again); }), REQUEST_BUSY);
  // The holder already has an endpoint, and that is reported ahead of the thread being attached,
  // which the line before gives as REQUEST_BUSY.
  EXPECT_CODE(f.on_producer([&] { return request_channel_attach(f.channel, &f.endpoint); }), REQUEST_BAD_ARGUMENT);
  ThreadRunner second, third;
  RequestProducer* ep2 = nullptr;
  RequestProducer* ep3 = nullptr;
  RequestResult r2 = {0xDEAD, 0, 0}, r3 = {0xDEAD, 0, 0};
  ASSERT_TRUE(second.run([&] { r2 = request_channel_attach(f.channel, &ep2); }));
  ASSERT_TRUE(third.run([&] { r3 = request_channel_attach(f.channel, &ep3); }));
  EXPECT_CODE(r2, REQUEST_OK);
  EXPECT_CODE(r3, REQUEST_NO_RESOURCES);
  EXPECT_EQ(ep3, nullptr);
  RequestChannelStats s = f.stats();
  EXPECT_EQ(s.attached, 2u);
  EXPECT_EQ(s.high_water, 2u);
  // A post outstanding keeps the endpoint attached until its slot is released.
  RequestTicket t = f.post();
  EXPECT_CODE(f.on_producer([&] { return request_channel_detach(&f.endpoint); }), REQUEST_BUSY);
  RequestProducer* other_slot = f.endpoint;
  // A copy of the endpoint pointer cannot detach it. The outstanding post would also forbid it,
  // but the wrong holder is reported first.
  EXPECT_CODE(f.on_producer([&] { return request_channel_detach(&other_slot); }), REQUEST_BAD_ARGUMENT);
  f.execute();
  ASSERT_CODE(f.release(t), REQUEST_OK);
  // Releasing the slot is enough for the producer to leave. The slot still has to be retired, but
  // that is the owner's work and needs no endpoint.
  RequestResult detached = f.on_producer([&] { return request_channel_detach(&f.endpoint); });
  EXPECT_CODE(detached, REQUEST_OK);
  EXPECT_EQ(f.endpoint, nullptr);
  // The freed endpoint is the lowest free one for the next thread.
  ASSERT_TRUE(third.run([&] { r3 = request_channel_attach(f.channel, &ep3); }));
  EXPECT_CODE(r3, REQUEST_OK);
  EXPECT_EQ(ep3, &f.channel->producers[0]);
  ASSERT_TRUE(second.run([&] { r2 = request_channel_detach(&ep2); }));
  ASSERT_TRUE(third.run([&] { r3 = request_channel_detach(&ep3); }));
  EXPECT_CODE(r2, REQUEST_OK);
  EXPECT_CODE(r3, REQUEST_OK);
  // The high-water mark keeps the largest number attached at once, so it stays at 2 after the
  // others have left.
  EXPECT_EQ(f.stats().high_water, 2u);
}

// Each reason that blocks a close is met in turn, and the close is tried while it holds. The
// channel must be unharmed by every refusal, since the same request goes on through its whole
// cycle between them.
TEST(RequestChannelClose, RefusedWhileAnythingIsInUse) {
  ManualClock clock;
  // The clock comes before the fixture here and so outlives it. If a check ends the test early,
  // the fixture still cleans up while the manual clock is installed.
  ManualClockScope scope(&clock);
  ChannelFixture f(channel_config(2));
  EXPECT_CODE(request_channel_close(&f.channel), REQUEST_BUSY);  // accepting
  RequestTicket t = f.post();
  ASSERT_CODE(request_channel_seal(f.channel, REQUEST_SEAL_STOP), REQUEST_OK);
  EXPECT_CODE(request_channel_close(&f.channel), REQUEST_BUSY);  // posted, not freed
  RequestClaim claim;
  ASSERT_CODE(request_channel_claim(f.channel, &claim), REQUEST_OK);
  EXPECT_CODE(request_channel_close(&f.channel), REQUEST_BUSY);  // claim outstanding
  RequestCompletion k = completion();
  ASSERT_CODE(request_channel_complete(f.channel, &claim, &k, nullptr, 0), REQUEST_OK);
  RequestItem item = {};
  ASSERT_CODE(request_channel_take_host_item(f.channel, &t, &item), REQUEST_OK);
  EXPECT_CODE(request_channel_close(&f.channel), REQUEST_BUSY);  // an item out
  ASSERT_CODE(request_channel_release_item(f.channel, &item), REQUEST_OK);
  // A waiter inside the channel.
  uint64_t idle = idle_waits(clock);
  // The host takes an item again so that the stage 2 wait has something to wait for. Without it
  // the wait would return at once and no waiter would be inside the channel.
  ASSERT_CODE(request_channel_take_host_item(f.channel, &t, &item), REQUEST_OK);
  RequestResult waited = {0xDEAD, 0, 0};
  ASSERT_TRUE(f.producer.start([&] { waited = request_channel_wait(f.endpoint, &t, 2, REQUEST_WAIT_FOREVER); }));
  ASSERT_TRUE(clock.wait_idle_waits(idle + 1));
  EXPECT_CODE(request_channel_close(&f.channel), REQUEST_BUSY);
  EXPECT_EQ(f.channel->busy, 1u);  // the waiter is counted in
  ASSERT_CODE(request_channel_release_item(f.channel, &item), REQUEST_OK);
  ASSERT_TRUE(f.producer.wait_done());
  EXPECT_CODE(waited, REQUEST_OK);
  ASSERT_CODE(f.release(t), REQUEST_OK);
  ASSERT_CODE(request_channel_claim(f.channel, &claim), REQUEST_OK);
  RequestResolution v = resolution(1);
  ASSERT_CODE(request_channel_resolve(f.channel, &claim, &v), REQUEST_OK);
  EXPECT_CODE(request_channel_close(&f.channel), REQUEST_BUSY);  // the producer is attached
  ASSERT_CODE(f.on_producer([&] { return request_channel_detach(&f.endpoint); }), REQUEST_OK);
  RequestResult closed = request_channel_close(&f.channel);
  EXPECT_CODE(closed, REQUEST_OK);
  EXPECT_EQ(closed.flag, 1u);
  EXPECT_CODE(request_channel_close(nullptr), REQUEST_BAD_ARGUMENT);
  EXPECT_CODE(request_channel_close(&f.channel), REQUEST_BAD_ARGUMENT);  // the holder is empty
}

// All tokens come from one counter for the whole process, so the old value must be put back before
// anything else draws from it. A refusal for lack of tokens must leave the channel as it was, and
// the request posted before still runs afterwards.
TEST(RequestChannelTokens, AnExhaustedCounterRefusesEveryNewToken) {
  ChannelFixture f(channel_config(2));
  RequestTicket t = f.post();
  uint64_t next = request_token_counter_exchange(UINT64_MAX);
  RequestTicket out;
  RequestDescriptor d = descriptor(1);
  EXPECT_CODE(f.on_producer([&] { return request_channel_post(f.endpoint, &d, &out); }), REQUEST_NO_RESOURCES);
  RequestClaim claim;
  // Claiming needs a token of its own. The request therefore stays posted when none can be drawn,
  // and no claim is left outstanding.
  EXPECT_CODE(request_channel_claim(f.channel, &claim), REQUEST_NO_RESOURCES);
  RequestChannel* other = nullptr;
  RequestChannelConfig config = channel_config(1);
  EXPECT_CODE(request_channel_create(&other, &config), REQUEST_NO_RESOURCES);
  uint64_t token = 7;
  EXPECT_EQ(request_token_draw(&token), ZARN_EOVERFLOW);
  // The output is cleared from 7 to 0, so a caller that ignores the error does not go on with an
  // old token.
  EXPECT_EQ(token, 0u);
  // 0 counts as exhausted as well. It marks an empty slot or ticket elsewhere, so it must never be
  // handed out as a token.
  request_token_counter_exchange(0);
  EXPECT_EQ(request_token_draw(&token), ZARN_EOVERFLOW);
  // The exchange returns the value it replaces. Getting 0 back shows that the refused draw did not
  // move the counter.
  EXPECT_EQ(request_token_counter_exchange(next), 0u);
  // Nothing was used up by the refusals.
  RequestChannelStats s = f.stats();
  EXPECT_EQ(s.posted, 1u);
  EXPECT_EQ(s.posted_total, 1u);
  EXPECT_EQ(s.claim_outstanding, 0u);
  f.execute();
  EXPECT_CODE(f.release(t), REQUEST_OK);
}

// ---- injected failures ----

int fail_wait_for(void*, PlatformCond*, PlatformMutex*, int64_t, uint32_t) { return ZARN_EIO; }
int fail_wait(void*, PlatformCond*, PlatformMutex*) { return ZARN_EIO; }
int fail_wait_until(void*, PlatformCond*, PlatformMutex*, uint64_t) { return ZARN_EIO; }

TEST(RequestChannelFailures, AFailingWaitLatchesAndStopsTheChannel) {
  // A timed wait and an endless one can use different hooks. All three are replaced, and both
  // kinds of wait must end in the same state.
  for (uint32_t wait_ms : {25u, REQUEST_WAIT_FOREVER}) {
    ChannelFixture f(channel_config(2));
    RequestTicket t = f.post();
    // The table starts as a copy of the platform's, so the entries that are not replaced go on
    // working.
    RuntimeTimeHooks hooks = *runtime_time_hooks_platform();
    hooks.cond_wait_for = fail_wait_for;
    hooks.cond_wait = fail_wait;
    hooks.cond_wait_until_ns = fail_wait_until;
    const RuntimeTimeHooks* previous = runtime_time_hooks_install(&hooks);
    RequestResult r = f.on_producer([&] { return request_channel_wait(f.endpoint, &t, 1, wait_ms); });
    // The real hooks return before anything else is called, so only the one wait meets the
    // failure.
    runtime_time_hooks_install(previous);
    EXPECT_CODE(r, REQUEST_SYSTEM) << wait_ms;
    EXPECT_EQ(r.error, ZARN_EIO);
    RequestChannelStats s = f.stats();
    EXPECT_EQ(s.latched_error, ZARN_EIO);
    EXPECT_EQ(s.accepting, 0u);
    EXPECT_EQ(s.waiters, 0u);
    EXPECT_EQ(s.failure.kind, REQUEST_FAILURE_SYSTEM);
    EXPECT_EQ(s.failure.code, REQUEST_SYSTEM);
    EXPECT_EQ(s.failure.detail_a, 0u);
    EXPECT_EQ(s.failure.error, ZARN_EIO);
    // The failure record names the request that was being waited for, although the request itself
    // did nothing wrong.
    EXPECT_EQ(s.failure.ticket.slot_token, t.slot_token);
    RequestTicket out;
    RequestDescriptor d = descriptor(1);
    EXPECT_CODE(f.on_producer([&] { return request_channel_post(f.endpoint, &d, &out); }), REQUEST_SEALED);
    // Even a wait of zero, which never needs to sleep, now answers with the latched error.
    RequestResult later = f.on_producer([&] { return request_channel_wait(f.endpoint, &t, 1, 0); });
    EXPECT_CODE(later, REQUEST_SYSTEM);
    EXPECT_EQ(later.error, ZARN_EIO);
    // Waiting for a slot reports the system error, while a post on the same channel reports
    // REQUEST_SEALED. The cause is therefore found through a wait or the statistics, not through a
    // post.
    EXPECT_CODE(f.on_producer([&] { return request_channel_wait_slot(f.endpoint, 0); }), REQUEST_SYSTEM);
    // The owner can still finish what is in flight and close.
  }
}

// A sync table whose one entry fails with 16 while `failing` is set.
std::atomic<int> g_failing{0};
// The flag is read at each call, so a test can turn the failure on for a single operation and off
// again while the table stays installed.
int busy_mutex_destroy(PlatformMutex* m) { return g_failing ? ZARN_EBUSY : platform_mutex_destroy(m); }
int busy_cond_init(PlatformCond* c, const PlatformCondAttr* a) { return g_failing ? ZARN_EAGAIN : platform_cond_init(c, a); }
int busy_broadcast(PlatformCond* c) { return g_failing ? ZARN_EINVAL : platform_cond_broadcast(c); }

// The table starts as a copy of the platform's and is installed by address, so a test may change
// an entry after install and the change takes effect. The scope must outlive every channel made
// under it, so it is declared first.
struct SyncScope {
  RequestChannelSync table = *request_channel_sync_platform();
  const RequestChannelSync* previous = nullptr;
  void install() { previous = request_channel_sync_install(&table); }
  ~SyncScope() {
    // previous is null if install was never called, and then there is nothing to put back.
    if (previous) request_channel_sync_install(previous);
    g_failing = 0;
  }
};

// A close that fails halfway keeps the channel and its holder so that the owner can try again. It
// remembers which parts are already gone, and the repeated close destroys only what is left.
TEST(RequestChannelFailures, ACloseThatCannotDestroyItsMutexStaysClosingAndCanBeRepeated) {
  SyncScope sync;
  sync.table.mutex_destroy = busy_mutex_destroy;
  sync.install();
  RequestChannel* channel = nullptr;
  RequestChannelConfig config = channel_config(1);
  ASSERT_CODE(request_channel_create(&channel, &config), REQUEST_OK);
  ASSERT_CODE(request_channel_seal(channel, REQUEST_SEAL_STOP), REQUEST_OK);
  g_failing = 1;
  RequestResult r = request_channel_close(&channel);
  EXPECT_CODE(r, REQUEST_SYSTEM);
  EXPECT_EQ(r.error, ZARN_EBUSY);
  ASSERT_NE(channel, nullptr);
  EXPECT_EQ(channel->closing, 1u);
  EXPECT_EQ(channel->has_mutex, 1u);
  EXPECT_EQ(channel->has_cond, 0u);  // what could be destroyed is gone
  EXPECT_EQ(channel->stats.failure.kind, REQUEST_FAILURE_SYSTEM);
  // detail_a tells where a system failure arose: 2 for this close, 1 for the creation in the next
  // test, 0 for the waits above.
  EXPECT_EQ(channel->stats.failure.detail_a, 2u);
  // Every operation that names it answers with the latched error.
  RequestChannelStats s;
  r = request_channel_stats(channel, &s);
  EXPECT_CODE(r, REQUEST_SYSTEM);
  EXPECT_EQ(r.error, ZARN_EBUSY);
  EXPECT_CODE(request_channel_seal(channel, REQUEST_SEAL_STOP), REQUEST_SYSTEM);
  EXPECT_CODE(request_channel_close(&channel), REQUEST_SYSTEM);  // still failing
  g_failing = 0;
  r = request_channel_close(&channel);
  EXPECT_CODE(r, REQUEST_OK);
  EXPECT_EQ(r.flag, 1u);
  EXPECT_EQ(channel, nullptr);
}

// Creation makes the mutex first and then the condition. If the condition fails, the mutex has to
// be undone, and that can fail as well. The caller must then look at the pointer, because a failed
// create may still leave a channel to close.
TEST(RequestChannelFailures, AFailedCreationFreesOrKeepsTheChannelForClose) {
  SyncScope sync;
  sync.table.cond_init = busy_cond_init;
  sync.table.mutex_destroy = busy_mutex_destroy;
  sync.install();
  RequestChannelConfig config = channel_config(1);
  RequestChannel* channel = nullptr;
  // The condition cannot be made, and the teardown works: nothing is left.
  g_failing = 1;
  // The installed table is changed in place, so this call uses the real mutex destruction while
  // making the condition still fails.
  sync.table.mutex_destroy = platform_mutex_destroy;
  RequestResult r = request_channel_create(&channel, &config);
  EXPECT_CODE(r, REQUEST_SYSTEM);
  EXPECT_EQ(r.error, ZARN_EAGAIN);
  EXPECT_EQ(channel, nullptr);
  // Now the teardown fails too: the channel is kept, closing, for close to retry.
  sync.table.mutex_destroy = busy_mutex_destroy;
  r = request_channel_create(&channel, &config);
  EXPECT_CODE(r, REQUEST_SYSTEM);
  EXPECT_EQ(r.error, ZARN_EAGAIN);
  ASSERT_NE(channel, nullptr);
  EXPECT_EQ(channel->closing, 1u);
  // The two errors are kept apart. The latched one is EBUSY from the teardown, which is what later
  // calls report, while the failure record and the result of the create hold the original EAGAIN.
  EXPECT_EQ(channel->stats.latched_error, ZARN_EBUSY);
  EXPECT_EQ(channel->stats.failure.detail_a, 1u);
  EXPECT_EQ(channel->stats.failure.error, ZARN_EAGAIN);
  EXPECT_EQ(channel->stats.accepting, 0u);
  RequestProducer* ep = nullptr;
  ThreadRunner producer;
  ASSERT_TRUE(producer.run([&] { r = request_channel_attach(channel, &ep); }));
  EXPECT_CODE(r, REQUEST_SYSTEM);
  EXPECT_EQ(r.error, ZARN_EBUSY);
  g_failing = 0;
  r = request_channel_close(&channel);
  EXPECT_CODE(r, REQUEST_OK);
  // Its registry entry is free again: eight channels fit.
  RequestChannel* channels[REQUEST_CHANNEL_REGISTRY_SIZE] = {};
  for (RequestChannel*& ch : channels) ASSERT_CODE(request_channel_create(&ch, &config), REQUEST_OK);
  for (RequestChannel*& ch : channels) {
    // The result of the seal needs no check of its own, since the close below is refused if the
    // channel is still accepting.
    request_channel_seal(ch, REQUEST_SEAL_STOP);
    ASSERT_CODE(request_channel_close(&ch), REQUEST_OK);
  }
}

TEST(RequestChannelFailures, AFailedSignalLatchesAndStopsTheChannel) {
  SyncScope sync;
  sync.table.cond_broadcast = busy_broadcast;
  sync.install();
  // The fixture is built while g_failing is still 0, so creating the channel and attaching the
  // producer both succeed. Only the post meets the failing broadcast.
  ChannelFixture f(channel_config(2));
  g_failing = 1;
  RequestTicket t;
  RequestDescriptor d = descriptor(1);
  RequestResult r = f.on_producer([&] { return request_channel_post(f.endpoint, &d, &t); });
  // The flag is cleared before the statistics and the fixture's teardown, which have to work on
  // the stopped channel.
  g_failing = 0;
  EXPECT_CODE(r, REQUEST_SYSTEM);
  EXPECT_EQ(r.error, ZARN_EINVAL);
  RequestChannelStats s = f.stats();
  EXPECT_EQ(s.latched_error, ZARN_EINVAL);
  EXPECT_EQ(s.accepting, 0u);
  EXPECT_EQ(s.failure.kind, REQUEST_FAILURE_SYSTEM);
  // The ticket was filled in although the post returned REQUEST_SYSTEM. The producer needs it,
  // because the request is in the channel and its slot must still be released.
  EXPECT_EQ(s.failure.ticket.slot_token, t.slot_token);
  EXPECT_EQ(s.posted, 1u);  // the post itself happened
  EXPECT_CODE(f.on_producer([&] { return request_channel_post(f.endpoint, &d, &t); }), REQUEST_SEALED);
}

}  // namespace
