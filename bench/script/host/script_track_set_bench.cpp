// Stepping 10 nodes, each with 16 track sets of 5 parts (a curve, two event tracks, two
// timed lists), through 1,000 frames and delivering to a recording member. The target is
// well under 1% of the 16.7 ms frame per frame (0.167 ms for the 10 nodes).
#include <benchmark/benchmark.h>

#include <vector>

#include "files/archive_index.h"
#include "script/host/script_track_set.h"
#include "tests/support/script_master_writer.h"

namespace {

enum : uint32_t { NODES = 10, SETS = 16, FRAMES = 1000 };

// Adding the flags to the shared counter gives every delivery a visible effect, which keeps the
// work from being optimised away.
int record_update(ScriptHandlerMember* m, ScriptTrackSet*, float, uint32_t flags, int*) {
  *(uint32_t*)m->context += flags;
  return 1;
}
int record_tick(ScriptHandlerMember* m, ScriptTrackSet*, float, float, uint32_t, int*) {
  ++*(uint32_t*)m->context;
  return 1;
}

MasterElementBytes five_parts() {
  std::vector<CurveEntryBytes> curve;
  std::vector<EventEntryBytes> ev1, ev2;
  std::vector<TimedEntryBytes> timed;
  // Fifty entries, 20 frames apart, cover frames 0 to 980. The last events end at 995 and 992,
  // inside the element's length of 1,000.
  for (uint16_t i = 0; i < 50; ++i) {
    curve.push_back({(int16_t)(i * 20), 0.5f, 0.25f, 0.125f, (float)i});
    ev1.push_back({(uint16_t)(i % 2), (uint16_t)(i * 20), (uint16_t)(i * 20 + 15), i, 0, 1.0f, 15});
    ev2.push_back({0, (uint16_t)(i * 20 + 2), (uint16_t)(i * 20 + 12), i});
    timed.push_back({(uint16_t)(i * 20), i, {}});
  }
  MasterElementBytes e;
  e.length = FRAMES;
  e.tracks.push_back({0, script_curve_track_bytes(curve)});
  e.tracks.push_back({1, script_event_track_bytes(1, 2, ev1)});
  e.tracks.push_back({2, script_event_track_bytes(2, 1, ev2)});
  e.tracks.push_back({3, script_timed_list_bytes(2, timed)});
  // The same timed list is added a second time, which makes the fifth part.
  e.tracks.push_back({3, script_timed_list_bytes(2, timed)});
  return e;
}

void BM_TrackSetsStep(benchmark::State& state) {
  uint8_t package[16] = {};
  ArchiveIndex* archive = nullptr;
  archive_index_build(&archive, package, sizeof package);
  MasterBlobBytes spec;
  // One group with one element is enough, since all 160 sets are initialised from the same parsed
  // element.
  spec.groups.push_back({{five_parts()}});
  std::vector<uint8_t> blob = script_master_blob(spec);
  ScriptMasterObject object = {};
  int status = 0;
  if (!script_master_object_parse(&object, archive, blob.data(), blob.size(), 0, &status)) {
    state.SkipWithError("parse");
    return;
  }
  std::vector<ScriptRecordArena> arenas(NODES);
  // Sets are stored node by node: set 3 of node 2 is at 2 * 16 + 3 = 35. The 16 sets of a node
  // share its arena, and the vector is never resized, so the addresses stay fixed.
  std::vector<ScriptTrackSet> sets(NODES * SETS);
  uint32_t seen = 0;
  ScriptHandlerMemberOps ops = {};
  ops.update = record_update;
  ops.tick = record_tick;
  ScriptHandlerMember member = {};
  member.ops = &ops;
  member.context = &seen;
  for (uint32_t n = 0; n < NODES; ++n) {
    script_arena_create(&arenas[n], &status);
    for (uint32_t s = 0; s < SETS; ++s) {
      ScriptTrackSet* set = &sets[n * SETS + s];
      if (!script_track_set_init(set, &arenas[n], &object.groups[0].elements[0], &status)) {
        state.SkipWithError("init");
        return;
      }
      set->member = &member;
    }
  }
  for (auto _ : state) {
    // Every iteration starts the sets again, because the previous one ran them to the end of the
    // element. The starts are part of the measured time.
    for (ScriptTrackSet& set : sets) {
      int more = 0;
      script_track_set_start(&set, &more, &status);
    }
    // Time runs from 1 to 1,000, the element's length, in steps of 1. All sets advance by one
    // frame before any goes on to the next, as a host stepping its nodes would do it.
    for (uint32_t f = 1; f <= FRAMES; ++f) {
      for (ScriptTrackSet& set : sets) {
        int more = 0;
        uint32_t flags = 0;
        script_track_set_step(&set, (float)f, 1.0f, &more, &flags, &status);
      }
    }
    benchmark::DoNotOptimize(seen);
  }
  // The figure is the time of one frame for all 10 nodes together, so it compares directly with
  // the target.
  state.counters["per_frame_s"] =
      benchmark::Counter((double)FRAMES * state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  for (ScriptTrackSet& set : sets) {
    // The ops table has only update and tick filled in, so the member is detached before closing
    // and the close has no member to notify.
    set.member = nullptr;
    StepResult result;
    script_track_set_close(&set, 0, &result);
  }
  // Arenas go after the sets that were initialised from them, and the parsed object after the sets
  // that read its element.
  for (ScriptRecordArena& a : arenas) script_arena_destroy(&a);
  script_master_object_free(&object);
  archive_index_release(&archive);
}
BENCHMARK(BM_TrackSetsStep)->Unit(benchmark::kMillisecond);

}  // namespace
