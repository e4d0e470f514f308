// The scene frame's own work per frame, over draw services and sound stages that do
// nothing: a full frame at 144 frames a second (capture, submit and both sound stages) and
// an extra frame replaying its 2D layer. What the views, the UI and the renderer cost comes
// on top; the frame's share should stay far below 1% of the 16.7 ms frame.
#include <benchmark/benchmark.h>

#include "host/common/results.h"
#include "scene/effects/scene_neighbours.h"
#include "scene/frame/scene_frame.h"

namespace {

int token = 0;
// The one service with memory: capture fills the slot, take returns it without emptying it, and
// free clears it. Being global, it keeps its value from one benchmark to the next.
void* slot = nullptr;

int ok0(void*) { return 0; }
int ok_word(void*, uint32_t* w) {
  *w = 0;
  return 0;
}
void none(void*) {}
void slot_free(void*) { slot = nullptr; }
int slot_capture(void*, uint64_t, uint32_t, uint32_t) {
  slot = &token;
  return 0;
}
void* slot_take(void*) { return slot; }
int capture(void*, uint64_t, uint32_t, uint32_t, DrawSnapshot** out) {
  *out = (DrawSnapshot*)&token;
  return 0;
}
void snapshot_free(void*, DrawSnapshot** s) { *s = nullptr; }
int check(void*, const void*, uint64_t) { return 0; }
int replay(void*, const void*) { return 0; }
int counts(void*, uint32_t* e, uint32_t* v) {
  *e = 0;
  *v = 0;
  return 0;
}
int tick(void*, uint32_t, uint64_t* t, uint64_t* w) {
  *t = 1;
  *w = 0;
  return 0;
}
int build(void*, uint32_t, void** set) {
  *set = &token;
  return 0;
}
int sample(void*, uint32_t, uint32_t, void** set) {
  *set = &token;
  return 0;
}
int anchor(void*, uint32_t* a) {
  *a = 1;
  return 0;
}
// Nothing was allocated, so only the caller's pointer is cleared. The sets that build and sample
// hand out share one address and can be freed in any order.
void set_free(void*, void** set) { *set = nullptr; }
int views(void*, void*, uint32_t, uint32_t* lens) {
  *lens = 1;
  return 0;
}
int font(void*, uint32_t) { return 0; }
int ready(void*, uint32_t* empty) {
  *empty = 1;
  return 0;
}
uint32_t mark_get(void*) { return 0; }
void mark_set(void*, uint32_t) {}
int32_t sticky(void*) { return 0; }

// The entries are matched by position, so they must follow the order of the fields in
// SceneFrameOps. Many share a signature, and two of those swapped would still compile.
const SceneFrameOps kOps = {nullptr, ok_word, slot_free, slot_capture, slot_take, capture, snapshot_free,
                            check,   replay,  counts,    none,         tick,      build,   sample,
                            anchor,  set_free, views,    ok0,          ok0,       font,    ok_word,
                            none,    ok0,     ok0,       ok0,          ok0,       none,    ok0,
                            ok0,     ready,   mark_get,  mark_set,     sticky};

int sound_frame(void*, void*, float, uint32_t* state, uint32_t* flag) {
  *state = 0;
  *flag = 0;
  return 0;
}
int sound_world(void*, void*) { return 0; }

// Starts from the unbuilt sound and scene tables and replaces just the two sound stages. The table
// in force before is kept and put back by the destructor, since the installed one lives inside
// this object.
struct Race {
  SceneFrameState state = {};
  SceneFrameRace race = {};
  SceneSoundOps sound = *scene_neighbours_unbuilt()->sound;
  SceneNeighbours table = *scene_neighbours_unbuilt();
  const SceneNeighbours* before = nullptr;
  Race() {
    sound.sound_frame = sound_frame;
    sound.sound_world_frame = sound_world;
    table.sound = &sound;
    before = scene_neighbours_install(&table);
    race.state = &state;
    race.ready = 1;
    race.render_module = 1;
    race.sound = &token;
    race.frame_limit = 144;
    race.physics_rate = 90;
    race.packet_prepared = 1;
    race.overlay_slot = 1;
    race.owner_thread = 1;
    race.history = 2;
    race.step = 40;
    race.row = 40;
  }
  ~Race() { scene_neighbours_install(before); }
};

void BM_SceneFullFrame(benchmark::State& st) {
  Race r;
  for (auto _ : st) {
    // Set before each draw, so every pass starts from the same tick count whatever the last one
    // left there.
    r.race.tick_count = 2;
    if (scene_frame_draw(&r.race, &kOps) != 0) {
      st.SkipWithError("frame failed");
      // SkipWithError only marks the run as failed, so the loop has to be left by hand.
      break;
    }
  }
}
BENCHMARK(BM_SceneFullFrame);

void BM_SceneExtraFrame(benchmark::State& st) {
  Race r;
  // An extra frame replays what a full frame captured, so one full frame is drawn first, outside
  // the timed loop.
  if (scene_frame_draw(&r.race, &kOps) != 0) {
    st.SkipWithError("set-up failed");
    return;
  }
  uint64_t wake = 0;
  for (auto _ : st) {
    if (scene_extra_frame(&r.race, &kOps, 144, 1, &wake) != 0) {
      st.SkipWithError("extra frame failed");
      break;
    }
  }
}
BENCHMARK(BM_SceneExtraFrame);

}  // namespace
