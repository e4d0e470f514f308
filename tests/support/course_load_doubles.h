// The course load's neighbours as doubles: a synthetic course (name table, event names,
// replay headers of one and two riders), a call log, and failure and busy injection by
// entry name ("build 7", "load 12", "players 51", "reset 5", "claim", ...).
#pragma once

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "game/course/course_load.h"
#include "game/course/course_ops.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/world/world_holder.h"

struct CourseLoadDoubles {
  CourseOps ops = {};
  std::vector<std::string> log;
  std::map<std::string, int> fail;          // answered every time
  std::map<std::string, int> busy;          // answered 16 this many times, then 0
  std::map<std::string, int> busy_code;     // the code of the busy answers (16 when unset)

  char names[22][16] = {};
  int32_t course_id = 3;
  int32_t rate = 60;
  uint32_t host_counter = 0;
  int32_t event_present = 1;
  int32_t section0 = 1;
  int32_t borrow_given = 1;
  int borrow_error = 0;
  void* archive_cell = nullptr;
  bool context_cell = true;
  uint32_t sections_polls = 2;  // readiness asks answered "not resident"
  uint8_t replay_requested = 0;
  uint32_t replay_kind = 1;     // the header's kind
  uint32_t session_riders = 1;
  bool renderer_busy_elsewhere = false;
  int32_t setup_done_after = 0;  // players state 6 waits this many calls

  // Borrows, claims and buffers, to show each is given back exactly once.
  int claims = 0, claim_releases = 0;
  int takes = 0, gives = 0;
  int event_begins = 0, event_ends = 0;
  int sound_borrows = 0;
  uint8_t replay_buffer[32] = {};
  uint8_t replay_headers[2][8] = {};  // kinds 1 and 2

  FileService* files = (FileService*)&file_word;
  uint64_t file_word = 0;
  WorldHolder* holder = nullptr;  // zero-filled
  int32_t mount_archive = 1;       // the mount job hands back an archive
  int32_t unmount_clears = 1;      // the unmount job clears its target
  int32_t job_status_kind = 0;
  int32_t job_status_code = 0;
  uint8_t archive_word = 0;

  Course* holder_course() const { return (Course*)holder->course; }
  CourseLoadDoubles();
  ~CourseLoadDoubles();
  int answer(const std::string& name);
  // The log's entries that start with prefix, in order.
  std::vector<std::string> calls(const std::string& prefix) const;

 private:
  const CourseOps* previous_ = nullptr;
};

// A gameplay context, its game module and the loader records, zero-filled.
struct CourseLoadRig {
  CourseLoadDoubles doubles;
  GameplayContext* context = nullptr;
  GameModule* module = nullptr;
  std::unique_ptr<CourseLoader> loader;
  uint8_t holder_storage[16] = {}, region[16] = {}, sound[16] = {}, host[16] = {};
  uint8_t links[16] = {}, link_a[16] = {}, roster[16] = {};
  int32_t link_b = 0;

  CourseLoadRig();
  ~CourseLoadRig();
  int begin_load() {
    return course_load_begin(loader.get(), context, holder_storage, region, sound, host, nullptr, nullptr);
  }
  // The course load to its end; the last code.
  int run_load(int limit = 200);
  // A course opened and built without the loader.
  int open_and_build();
  int begin_players();
  int run_players(int limit = 200);
};
