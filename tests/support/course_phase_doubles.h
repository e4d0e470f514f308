// A course phase record over a gameplay context (GameplayRig) and a scripted neighbour
// table. Every neighbour call is logged by name ("slot_run 2", "event_end"), answers the
// code a test sets for that name (fail: every time; busy: that many 16s first), and a
// resumable one reports not done as often as its name's entry in `later` says. The host
// keeps a real borrow counter, and the rig counts what the teardowns must give back.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "game/loop/course_phase.h"
#include "tests/support/gameplay_doubles.h"

struct CoursePhaseRig {
  CoursePhaseRig();
  CoursePhaseRig(const CoursePhaseRig&) = delete;
  CoursePhaseRig& operator=(const CoursePhaseRig&) = delete;

  GameplayRig g;
  GameplayContext* ctx;
  CoursePhase record{};
  CoursePhaseNeighbours ops{};

  std::vector<std::string> log;
  // The context rig's answers serve both tables.
  std::map<std::string, int>& fail = g.fail;
  std::map<std::string, int>& busy = g.busy;
  std::map<std::string, int> later;  // not-done answers of a resumable call before it is done

  // What the doubles answer.
  CoursePhaseHostWords host{};
  int32_t sections[14] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  int32_t placed[2] = {1, 1};
  int32_t riders_ready = 1;
  int32_t rider_count = 1;
  int32_t ridden = 0;
  int32_t event_kind = 1;
  uint32_t special_flag = 0;
  uint32_t has_script = 1;
  uint32_t table_mark = 0;
  int32_t filter_ready = 1;
  int32_t filter_status[2] = {0, 0};
  int32_t player_status[2] = {0, 0};
  int32_t music_401 = 0;
  int32_t in_event = 0;
  int32_t event_owner = 1;
  int32_t fill_owner = 1;
  int32_t command_retry = 0;
  uint32_t views = 1;
  uint32_t visited = 0;
  int32_t last_course = -1;
  int32_t career_kind = 0;
  int32_t career_character = 0;
  int32_t sound_retry = 0;
  bool sound_present = true;
  bool script_op_progress = true;  // a failing special operation has moved: try again
  int sound_word = 0;
  int draw_word = 0;

  // What was taken and given back.
  int32_t sound_requests_open = 0;
  std::vector<int32_t> slot_runs = std::vector<int32_t>(4, 0);

  // The code for a call named so, counting down busy answers.
  int answer(const std::string& name) { return g.answer(name); }
  // 1 while the call named so should still answer not done.
  bool not_done(const std::string& name);
  void record_call(const std::string& name) { log.push_back(name); }
  std::vector<std::string> calls(const std::string& prefix) const;
  size_t count(const std::string& name) const;

  // Borrows the host and runs the entry to its end; asserts nothing.
  int enter();
  // Runs the step until it finishes, at most `limit` passes; the passes taken.
  int step_until_done(int limit, int* rc);
  // Closes until done, at most `limit` calls.
  int close_until_done(int limit, CoursePhaseCloseResult* out);
};
