// Runs the section streamer over a course read from the input: the first 96 bytes script
// the viewpoints, frames, reach queries, region steps and the recording world's answers;
// the rest is the .xdb. Whatever the script leaves, the regions are let go and the holder
// is closed, so a leak or a section left behind shows.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "game/world/section_streamer.h"
#include "game/world/xdb_table.h"
#include "gfx/draw/draw_context.h"
#include "host/common/status.h"
#include "tests/support/section_world_double.h"

namespace {

constexpr size_t kScript = 96;

float float_at(const uint8_t* p) {
  float v;
  memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kScript) return 0;
  const uint8_t* script = data;
  {
    XdbTable probe{};
    const int parsed = xdb_table_parse(&probe, data + kScript, size - kScript);
    xdb_table_free(&probe);
    if (!parsed) return 0;
  }
  SectionWorldDouble d;
  d.xdb.assign(data + kScript, data + size);
  d.unload_done = 1;
  RenderSettings link{};
  CourseStreamHolder h;
  section_holder_setup(&h, &d, &link);
  StreamLinkMain main{};
  int32_t words[STREAM_LINK_WORDS] = {};
  int32_t* list[1] = {words};
  StreamLinkSet links{&main, list, 1};
  WorldParams params{};
  int object = 0;
  const int32_t lifetime = (int32_t)(script[0] % 16);
  if (course_world_stream_open(&h, "F", lifetime, &object, &links, &params) == 0) {
    uint32_t tick = (uint32_t)script[1] << 24;  // near a wrap for some inputs
    const uint64_t rows = h.table.row_count;
    for (size_t i = 2; i + 14 <= kScript; i += 14) {
      const uint8_t* op = script + i;
      const uint32_t v = op[1] & 1;
      switch (op[0] % 8) {
        case 0: {
          const float p[4] = {float_at(op + 2), float_at(op + 6), 0.0f, 1.0f};
          section_streamer_set_viewpoint(&h.streamer, v, p, float_at(op + 10));
          h.streamer.views[v].enabled = 1;
          break;
        }
        case 1:
          if (rows) region_request(&h.streamer, op[2] % (uint32_t)rows, (float)op[3] / 255.0f);
          break;
        case 2: {
          int32_t done = 0;
          if (rows) region_release(&h.streamer, op[2] % (uint32_t)rows, &done);
          break;
        }
        case 3: {
          int32_t active = 0;
          if (rows) {
            d.objects[op[2] % (uint32_t)rows][1].resize(op[3] % 4);
            region_activate(&h, op[2] % (uint32_t)rows, &active);
          }
          break;
        }
        case 4: {
          float reach = 0;
          int32_t valid = 0;
          if (op[2] & 1) section_streamer_reach_active(&h, v, tick, tick, &reach, &valid);
          else section_streamer_reach_nearest(&h, v, tick, tick, &reach, &valid);
          break;
        }
        case 5:
          section_unload_stale(&h, tick + op[2]);
          break;
        case 6:
          d.read_script.push_back(op[2] % 3 == 0 ? ZARN_EAGAIN : op[2] % 3 == 1 ? 0 : 130);
          break;
        default:
          section_streamer_reset_objects(&h);
          break;
      }
      for (uint32_t f = 0; f < (uint32_t)(op[13] % 4); f++) {
        tick += 1 + (op[12] & 3);
        section_streamer_frame(&h, tick, tick);
        d.frame++;
      }
    }
    // Let every region go and run the frames out.
    h.streamer.views[0].enabled = h.streamer.views[1].enabled = 0;
    d.read_script.clear();
    d.read_index = 0;
    for (uint64_t r = 0; r < rows; r++) {
      int32_t done = 0;
      if (h.streamer.regions[r].state == REGION_WAITING) h.streamer.regions[r].state = REGION_IDLE;
      region_release(&h.streamer, (uint32_t)r, &done);
    }
    for (int f = 0; f < 64; f++) {
      tick += 32;
      section_streamer_frame(&h, tick, tick);
      d.frame++;
    }
  }
  StepResult r{};
  for (int i = 0; i < 4 && !r.done; i++) {
    if (course_world_stream_release(&h, &r) == 0 && r.done) break;
    // What the script left stuck (a refused read, a latched error) is forced idle.
    if (h.streamer.regions)
      for (uint64_t k = 0; k < h.table.row_count; k++) h.streamer.regions[k] = RegionState{};
    d.reading = false;
    d.held_sections.clear();
  }
  return 0;
}
