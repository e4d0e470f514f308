// Bolt-on selections on a full group of 525 items: 25 parents with 20 exclusive children
// each. A choice should touch only its own siblings, whatever the size of the group.
#include <benchmark/benchmark.h>

#include <vector>

#include "files/gamedata/bolt_on.h"
#include "tests/support/gamedata_builder.h"

namespace {

// Times a bolt-on catalogue through its life: parsing a built file image, building a selection
// over it, and changing that selection. The benchmarks start from the same generated bytes, made
// outside the timed loop. A selection is built from a parsed catalogue, so clean-up releases the
// selection first and frees the catalogue last.
std::vector<uint8_t> full_group() {
  BoltOnFileSpec spec;
  spec.id_count = 600;
  for (uint16_t p = 0; p < 25; ++p) {
    BoltOnItem parent;
    parent.id = p;
    parent.flags = BOLT_ON_ITEM_CASCADE;
    spec.items.push_back(parent);
  }
  for (uint16_t p = 0; p < 25; ++p) {
    for (uint16_t c = 0; c < 20; ++c) {
      BoltOnItem child;
      // Ids continue after the 25 parents and match the position in the item list: parent 0 has
      // children 25 to 44, and the last child is 25 + 24 * 20 + 19 = 524.
      child.id = (uint16_t)(25 + p * 20 + c);
      child.parent = (int16_t)p;
      child.flags = BOLT_ON_ITEM_EXCLUSIVE;
      spec.items.push_back(child);
    }
  }
  return bolt_on_file_build(spec);
}

void BM_ParseCatalogue(benchmark::State& state) {
  std::vector<uint8_t> bytes = full_group();
  for (auto _ : state) {
    BoltOnCatalogue c = {};
    benchmark::DoNotOptimize(bolt_on_catalogue_parse(&c, bytes.data(), bytes.size()));
    // Freed in every pass so that memory does not pile up; the measured time therefore covers
    // parse and free together.
    bolt_on_catalogue_free(&c, nullptr);
  }
}
BENCHMARK(BM_ParseCatalogue);

void BM_BuildSelection(benchmark::State& state) {
  std::vector<uint8_t> bytes = full_group();
  BoltOnCatalogue c = {};
  if (bolt_on_catalogue_parse(&c, bytes.data(), bytes.size()) != GAMEDATA_OK) state.SkipWithError("parse");
  // Static storage keeps the selection off the stack and reuses the same object when the benchmark
  // function is run again.
  static BoltOnSelection s;
  for (auto _ : state) {
    benchmark::DoNotOptimize(bolt_on_selection_build(&s, &c, 0));
    // The release is inside the loop because the next pass builds into the same object.
    bolt_on_selection_release(&s);
  }
  bolt_on_catalogue_free(&c, nullptr);
}
BENCHMARK(BM_BuildSelection);

// Two exclusive siblings chosen in turn: each choice unchooses the other.
void BM_ChooseExclusiveSibling(benchmark::State& state) {
  std::vector<uint8_t> bytes = full_group();
  BoltOnCatalogue c = {};
  static BoltOnSelection s;
  if (bolt_on_catalogue_parse(&c, bytes.data(), bytes.size()) != GAMEDATA_OK ||
      bolt_on_selection_build(&s, &c, 0) != GAMEDATA_OK)
    state.SkipWithError("build");
  int32_t id = 25 + 12 * 20;
  for (auto _ : state) {
    benchmark::DoNotOptimize(bolt_on_select_item(&s, id, 1));
    id ^= 1;
  }
  bolt_on_selection_release(&s);
  bolt_on_catalogue_free(&c, nullptr);
}
BENCHMARK(BM_ChooseExclusiveSibling);

// A chosen parent unchosen: its 20 children are walked.
void BM_UnchooseParent(benchmark::State& state) {
  std::vector<uint8_t> bytes = full_group();
  BoltOnCatalogue c = {};
  static BoltOnSelection s;
  if (bolt_on_catalogue_parse(&c, bytes.data(), bytes.size()) != GAMEDATA_OK ||
      bolt_on_selection_build(&s, &c, 0) != GAMEDATA_OK)
    state.SkipWithError("build");
  // Every pass first restores the state to be undone: parent 7 chosen, then its child 25 + 7 * 20
  // + 3 = 168. The time reported covers all three calls, not just the last.
  for (auto _ : state) {
    bolt_on_select_item(&s, 7, 1);
    bolt_on_select_item(&s, 25 + 7 * 20 + 3, 1);
    benchmark::DoNotOptimize(bolt_on_select_item(&s, 7, 0));
  }
  bolt_on_selection_release(&s);
  bolt_on_catalogue_free(&c, nullptr);
}
BENCHMARK(BM_UnchooseParent);

}  // namespace
