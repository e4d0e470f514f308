// A scripted streamed course world for the world holder and the course sections: its own
// course world and database table of a given row count, a group table by name, and per
// group a state the test moves (idle, requested, loaded, active, releasing) with a busy
// switch. Installs itself as the streamer table for its lifetime.
#pragma once

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "game/world/course_world.h"
#include "game/world/world_holder.h"
#include "gfx/draw/draw_context.h"

struct CourseStreamerDouble {
  enum GroupState : uint32_t { IDLE, REQUESTED, LOADED, ACTIVE, RELEASING };
  struct Group {
    GroupState state = IDLE;
    bool busy = false;
    int activate_code = 0;
  };

  explicit CourseStreamerDouble(std::vector<std::string> group_names = {}, uint64_t rows = 4);
  ~CourseStreamerDouble();
  CourseStreamerDouble(const CourseStreamerDouble&) = delete;
  CourseStreamerDouble& operator=(const CourseStreamerDouble&) = delete;

  // The group of a set's code, -1 when none.
  int32_t group_of(const char* name) const;

  CourseWorld world{};
  XdbTable table{};
  std::vector<CourseSoundGroup> names;
  std::vector<Group> groups;
  RenderSettings owner{};  // what the course world names as its owner

  int init_code = 0, bind_code = 0, load_code = 0, update_code = 0;
  bool views_after_load = true;
  bool views_active = true;
  // The load poll finishes after that many calls; the close likewise, answering its code
  // (and errors) until then.
  uint32_t poll_calls = 0, poll_after = 0;
  int poll_code = 0;  // answered by a poll that is not done
  uint32_t close_calls = 0, close_after = 0;
  int close_code = 0;
  int32_t close_error = 0, close_error2 = 0;
  uint32_t inits = 0, binds = 0, loads = 0, updates = 0;
  std::vector<std::pair<int32_t, float>> requests;
  std::vector<int32_t> activations;

  const CourseStreamerOps* previous = nullptr;
};
