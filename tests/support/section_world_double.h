// A recording CourseWorld for the section streamer: rows, section slots, chunk reads and
// unloads answer as scripted, every call is logged, and what is handed out is counted so a
// test can see everything come back.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "game/world/section_streamer.h"

struct SectionWorldDouble {
  // The world itself: a zeroed CourseWorld record stands for it.
  CourseWorld* world = nullptr;
  uint64_t sections = 0;  // 0: the table's count
  uint64_t rows = 0;      // 0: the table's count
  // Scripted answers.
  int create_rc = 0;
  int second_ok = 1, links_ok = 1, params_ok = 1, stream_ok = 1;
  int pools = 1;
  int row_create_rc = 0;
  int row_attach_rc = 0;
  int row_release_rc = 0;
  int alloc_rc = 0;
  int read_start_rc = 0;
  std::vector<int> read_script;  // answers of read_continue, in order; empty: 0
  bool latch_read_errors = false;  // a failed read latches its error as the load error
  int cancel_polls = 0;  // calls a failed read stays in progress (being cancelled) after its error
  int unload_rc = 0;
  int unload_done = 1;
  std::map<uint32_t, int> release_begun;
  int attach_target = 1;
  int32_t load_error = 0;
  int closing = 0;
  int pending = 0;
  int close_steps = 1;  // calls until the close is done
  StepResult close_result = {};
  uint32_t frame = 0;
  float reference[4] = {0, 0, 0, 0};
  bool asset_ok = true;
  std::vector<uint8_t> xdb;  // the .xdb bytes the load gives
  int reader_rc = 0;
  // Row slots: objects per pool (flags and state words).
  struct Object {
    uint8_t flags = 0;
    int32_t states[2] = {0, 0};
    bool present = true;
  };
  std::map<uint32_t, std::map<uint32_t, std::vector<Object>>> objects;  // row -> pool -> objects
  std::map<uint32_t, bool> row_slots;
  std::map<uint32_t, uint32_t> held_override;  // row -> the count pool_held reports
  // A destroyed world stays readable (closed) until the double goes, as the product keeps it.
  bool keep_closed_world = false;
  std::vector<CourseWorld*> retired;
  // State.
  bool reading = false;
  uint32_t reading_section = 0;
  size_t read_index = 0;
  int cancelling = 0;
  std::vector<uint32_t> held_sections;
  // Counts.
  int assets_out = 0;
  int worlds_out = 0;
  int readers_destroyed = 0;
  int closes = 0;
  std::vector<std::string> log;
  StreamReader* given_reader = nullptr;
  uint8_t* given_buffer = nullptr;
  void* given_work = nullptr;

  SectionWorldDouble();
  ~SectionWorldDouble();
  SectionWorldDouble(const SectionWorldDouble&) = delete;
  SectionWorldDouble& operator=(const SectionWorldDouble&) = delete;
  const SectionWorldOps* ops() const { return &table; }
  std::vector<std::string> take_log();
  int count(const std::string& prefix) const;

 private:
  SectionWorldOps table;
};

// A holder over the double: the reader is a heap token, the buffer a heap block, the extra
// record allocated. The pools get one small block each.
void section_holder_setup(CourseStreamHolder* h, SectionWorldDouble* d, RenderSettings* link);
