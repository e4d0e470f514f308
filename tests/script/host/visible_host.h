// A script host for the visible-slot and presentation tests: its arena with ten nodes,
// the cast pool, a package loader, a master table of loaded masters built from element
// lengths, a registry member that records every tick it is given, a gameplay link and
// a frame context.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <utility>
#include <vector>

#include "files/archive_index.h"
#include "game/loop/race_session.h"
#include "host/common/status.h"
#include "script/host/script_visible_slots.h"
#include "tests/support/script_master_writer.h"

// A handler group of one member that takes requests of one element kind and records the
// interval of every tick it is given.
struct TickMember {
  // Drives the visible-slot code with a real host and writes down what reaches a handler.
  // TickMember hands the host a group of one accepting member, whose callbacks find their object
  // through the context pointer, because the plain function pointers can't capture it. VisibleHost
  // builds the arena, nodes, masters and links in its constructor, registers that group, and
  // offers start and frame_pass to tests. Its destructor then releases the slots and checks that
  // nodes, blocks and master uses came back. Both types store pointers into themselves, so they
  // must stay where they were built.
  ScriptHandlerGroup group = {};
  ScriptHandlerGroupOps ops = {};
  ScriptHandlerMemberOps member_ops = {};
  ScriptHandlerMember member = {};
  ScriptHandlerMember* pointer = &member;
  std::vector<std::pair<float, float>> ticks;  // (from, to)
  int starts = 0, finishes = 0;
  uint32_t accept_type = 0;
  TickMember() {
    ops.start = [](ScriptHandlerGroup*, ScriptTrackSet*, int32_t, int*) { return 1; };
    ops.stop = [](ScriptHandlerGroup*, ScriptTrackSet*, int32_t, int*) { return 1; };
    member_ops.accept = [](ScriptHandlerMember* m, ScriptTrackSet*, uint32_t type, int* accept, int*) {
      *accept = type == ((TickMember*)m->context)->accept_type;
      return 1;
    };
    member_ops.start = [](ScriptHandlerMember* m, ScriptTrackSet*, int*) {
      ((TickMember*)m->context)->starts++;
      return 1;
    };
    // Sets done on the first call, so this member never makes a stop wait for another step.
    member_ops.finish = [](ScriptHandlerMember* m, StepResult* r) {
      ((TickMember*)m->context)->finishes++;
      r->done = 1;
      return 1;
    };
    // The time passed in is the end of the interval: time 0.5 with step 0.25 is stored as (0.25,
    // 0.5).
    member_ops.tick = [](ScriptHandlerMember* m, ScriptTrackSet*, float time, float step, uint32_t, int*) {
      ((TickMember*)m->context)->ticks.push_back({time - step, time});
      return 1;
    };
    member.ops = &member_ops;
    member.entry = -1;
    member.context = this;
    group.members = &pointer;
    group.capacity = 1;
    group.slot = -1;
    group.ops = &ops;
    group.context = this;
  }
};

// A host with its arena, ten nodes, cast pool, package loader and master table of the
// given masters (each one group per list of element lengths, all loaded), a gameplay link
// and a frame context.
using Masters = std::vector<std::vector<std::vector<uint32_t>>>;

struct VisibleHost {
  ScriptHost host;
  std::unique_ptr<GameplayContext> gameplay{new GameplayContext{}};
  ScriptPackageQueue loader = {};
  std::vector<uint8_t> package = std::vector<uint8_t>(16, 0);
  ArchiveIndex* archive = nullptr;
  std::vector<std::vector<uint8_t>> blobs;
  // Held by pointer so that the addresses in bindings stay valid while this vector grows.
  std::vector<std::unique_ptr<ScriptMasterObject>> objects;
  std::vector<ScriptMasterEntry> entries;
  std::vector<void*> bindings;
  GameRandom random;
  int data_state = 0, data_record = 0;
  ScriptFrameContext frame = {};
  TickMember member;

  // Masters nest as master, group, element length: {{{10, 20}, {5}}} is one master with two
  // groups. The one kind goes to both the elements and the member, so the member accepts requests
  // of that kind.
  explicit VisibleHost(const Masters& masters, uint8_t transparent = 0, uint8_t kind = 0) {
    member.accept_type = kind;
    script_host_init(&host);
    host.open = 1;
    int e = 0;
    // Checks here use EXPECT because the ASSERT macros return from the function, which a
    // constructor can't do.
    EXPECT_EQ(script_arena_create(&host.arena, &e), 1);
    EXPECT_EQ(script_arena_alloc_payload(&host.arena, SCRIPT_HOST_NODE_CHARGE,
                                         SCRIPT_HOST_NODES * sizeof(ScriptObjectNode), &host.node_block, &e),
              1);
    host.nodes = (ScriptObjectNode*)host.node_block.data;
    memset(host.nodes, 0, SCRIPT_HOST_NODES * sizeof(ScriptObjectNode));
    // Pushing at the head from the highest index down leaves node 0 first, so nodes lie on the
    // free list in index order.
    for (uint32_t k = SCRIPT_HOST_NODES; k-- > 0;) {
      ScriptObjectNode* n = &host.nodes[k];
      n->index = k;
      n->id = -1;
      n->cached_length = -1;
      n->next = host.free_nodes;
      if (host.free_nodes) host.free_nodes->prev = n;
      host.free_nodes = n;
    }
    int32_t status = 0;
    EXPECT_EQ(script_host_casts_create(&host, &status), 1);
    host.loader = &loader;
    // This call answers 0 for success, while the script calls around it answer 1.
    EXPECT_EQ(archive_index_build(&archive, package.data(), package.size()), 0);
    for (uint32_t m = 0; m < masters.size(); ++m) {
      MasterBlobBytes spec;
      spec.master_index = m;
      spec.transparent = transparent;
      for (const auto& lengths : masters[m]) {
        MasterGroupBytes g;
        for (uint32_t length : lengths) {
          MasterElementBytes el;
          el.length = length;
          el.kind = kind;
          g.elements.push_back(el);
        }
        spec.groups.push_back(g);
      }
      blobs.push_back(script_master_blob(spec));
      objects.push_back(std::make_unique<ScriptMasterObject>());
      EXPECT_EQ(script_master_object_parse(objects.back().get(), archive, blobs.back().data(), blobs.back().size(), 0,
                                           &e),
                1)
          << e;
      objects.back()->refs = 1;
      entries.push_back({0, 100 + m, nullptr});
      bindings.push_back(objects.back().get());
    }
    // The raw pointers are taken only after the loop, since a push_back may move the vectors'
    // storage.
    host.master.entries = entries.data();
    host.master.count = (uint32_t)entries.size();
    host.master.bindings = bindings.data();
    host.master.binding_count = (uint32_t)bindings.size();
    int32_t slot = -1;
    EXPECT_EQ(script_object_registry_add(&host.registry, &member.group, &slot, &e), 1) << e;
    gameplay->ready = 1;
    gameplay->script_host = &host;
    host.gameplay = gameplay.get();
    host.gameplay_enabled = 1;
    gameplay->session.initialised = 1;
    // A fixed seed gives the same random sequence on each run.
    random_seed(&random, 7);
    frame.session = &gameplay->session;
    frame.game_data_state = &data_state;
    frame.game_data_record = &data_record;
    frame.random = &random;
  }
  ~VisibleHost() {
    for (uint32_t i = 0; i < SCRIPT_HOST_VISIBLE_SLOTS; ++i) {
      if (!host.visible[i].in_use) continue;
      StepResult r = {};
      // A release may need several calls; r is kept across them, and eight without done fails the
      // check below.
      for (int k = 0; k < 8 && !r.done; ++k) script_visible_release(&host, i, &r);
      EXPECT_EQ(r.done, 1u) << "slot " << i;
    }
    EXPECT_EQ(host.active_nodes, nullptr) << "every node closed";
    uint32_t free_nodes = 0;
    for (ScriptObjectNode* n = host.free_nodes; n; n = n->next) ++free_nodes;
    EXPECT_EQ(free_nodes, SCRIPT_HOST_NODES);
    EXPECT_EQ(script_host_casts_free(&host), 0);
    // The node block came from the arena, so it must go back before the check for a single free
    // block can hold.
    EXPECT_EQ(script_arena_free(&host.arena, &host.node_block), 1);
    EXPECT_EQ(script_arena_free_blocks(&host.arena), 1u) << "every item block given back";
    EXPECT_EQ(script_arena_destroy(&host.arena), 1);
    // Uses are counted only after the slots are released, and the archive the masters were parsed
    // with goes last.
    for (auto& o : objects) {
      EXPECT_EQ(o->use_count, 0u) << "every use given back";
      EXPECT_EQ(script_master_object_free(o.get()), 1);
    }
    archive_index_release(&archive);
  }
  // Walks the free list, so a test can compare the count before and after a run to see whether
  // casts came back.
  uint32_t free_casts() {
    uint32_t n = 0;
    for (ScriptCastRecord* c = host.free_casts; c; c = c->next) ++n;
    return n;
  }
  int32_t start(uint32_t master) {
    int32_t slot = -1, status = -1;
    EXPECT_EQ(script_visible_start(&host, &gameplay->session, master, nullptr, &slot, &status), 1) << status;
    return slot;
  }
  // Turns the call's 1-for-success into 0. As status starts at -1, a failure that sets no status
  // still reads as one.
  int32_t frame_pass() {
    int32_t status = -1;
    int ok = script_visible_frame(&host, &frame, &status);
    return ok ? 0 : status;
  }
  // There is no bounds check, so the -1 that start begins with must not be passed here.
  ScriptVisibleSlot& slot(int32_t i) { return host.visible[i]; }
};

