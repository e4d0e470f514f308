// A channel owned by the test's thread with one producer endpoint on a second thread, and
// small builders for the records the operations take.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include "enginehost/channels/request_channel.h"
#include "tests/support/thread_runner.h"

inline RequestChannelConfig channel_config(uint32_t slots, uint32_t items = 2, uint64_t payload = 64,
                                           uint32_t producers = 2) {
  RequestChannelConfig c;
  c.version = 1;
  c.slot_count = slots;
  c.producer_capacity = producers;
  c.items_per_slot = items;
  c.payload_bytes = payload;
  c.total_bytes = payload * slots;
  return c;
}

inline RequestDescriptor descriptor(uint32_t kind, uint64_t a = 0) {
  RequestDescriptor d;
  memset(&d, 0, sizeof d);
  d.version = 1;
  d.kind = kind;
  d.a = a;
  return d;
}

inline RequestCompletion completion(uint32_t status = 0) {
  RequestCompletion c;
  memset(&c, 0, sizeof c);
  c.status = status;
  return c;
}

inline RequestResolution resolution(uint32_t release, uint32_t code = 0, int32_t error = 0) {
  RequestResolution r;
  memset(&r, 0, sizeof r);
  r.release = release;
  r.code = code;
  r.error = error;
  return r;
}

#define EXPECT_CODE(call, expected) EXPECT_EQ((call).code, (uint32_t)(expected))
#define ASSERT_CODE(call, expected) ASSERT_EQ((call).code, (uint32_t)(expected))

// The owner is the thread that builds the fixture; `producer` runs the endpoint's calls.
struct ChannelFixture {
  RequestChannel* channel = nullptr;
  RequestProducer* endpoint = nullptr;
  ThreadRunner producer;

  explicit ChannelFixture(const RequestChannelConfig& config, bool attach = true) {
    EXPECT_CODE(request_channel_create(&channel, &config), REQUEST_OK);
    if (attach && channel) {
      EXPECT_TRUE(producer.run([&] { EXPECT_CODE(request_channel_attach(channel, &endpoint), REQUEST_OK); }));
    }
  }

  // Seals, gives every posted slot back and closes; any failure shows in the test.
  ~ChannelFixture() {
    if (!channel) return;
    request_channel_seal(channel, REQUEST_SEAL_ABORT);
    drain();
    if (endpoint) {
      producer.run([&] { EXPECT_CODE(request_channel_detach(&endpoint), REQUEST_OK); });
    }
    RequestResult r = request_channel_close(&channel);
    EXPECT_EQ(r.code, 0u) << "close error " << r.error;
  }

  RequestChannelStats stats() {
    RequestChannelStats s;
    EXPECT_CODE(request_channel_stats(channel, &s), REQUEST_OK);
    return s;
  }

  // Producer-side call on the producer's thread.
  RequestResult on_producer(const std::function<RequestResult()>& fn) {
    RequestResult r = {0xDEAD, 0, 0};
    EXPECT_TRUE(producer.run([&] { r = fn(); }));
    return r;
  }

  RequestTicket post(uint32_t kind = 1) {
    RequestTicket t = {};
    RequestDescriptor d = descriptor(kind);
    EXPECT_CODE(on_producer([&] { return request_channel_post(endpoint, &d, &t); }), REQUEST_OK);
    return t;
  }

  RequestResult release(const RequestTicket& t) {
    return on_producer([&] { return request_channel_release(endpoint, &t); });
  }

  // Claims the next request and completes it with the given payload.
  RequestClaim execute(const void* payload = nullptr, uint64_t length = 0) {
    RequestClaim claim;
    EXPECT_CODE(request_channel_claim(channel, &claim), REQUEST_OK);
    EXPECT_EQ(claim.mode, REQUEST_CLAIM_EXECUTE);
    RequestCompletion k = completion();
    EXPECT_CODE(request_channel_complete(channel, &claim, &k, payload, length), REQUEST_OK);
    return claim;
  }

  // Retires every released slot and completes every posted or executing one, until the
  // channel holds nothing.
  void drain() {
    RequestChannelStats s = stats();
    for (int round = 0; round < 256 && s.posted_total != s.freed_total; round++) {
      RequestClaim claim;
      RequestResult r = request_channel_claim(channel, &claim);
      if (r.code == REQUEST_OK && claim.mode == REQUEST_CLAIM_EXECUTE) {
        RequestCompletion k = completion();
        request_channel_complete(channel, &claim, &k, nullptr, 0);
      } else if (r.code == REQUEST_OK) {
        RequestResolution v = resolution(1);
        request_channel_resolve(channel, &claim, &v);
      } else {
        // Completed or aborted slots still held by the producer.
        for (uint32_t i = 0; i < channel->config.slot_count; i++) {
          const RequestSlot& slot = channel->slots[i];
          if (slot.state != REQUEST_SLOT_COMPLETED && slot.state != REQUEST_SLOT_ABORTED) continue;
          RequestTicket t = {channel->id, slot.producer_token, slot.slot_token, i, 0};
          release(t);
        }
      }
      s = stats();
    }
    EXPECT_EQ(s.posted_total, s.freed_total);
  }
};
