// The gameplay loader's neighbours as doubles over the course load's: a call log, failure
// and busy injection by name ("call 12", "check 3"), the outside words, and the records the
// load opens, counted so that a test can show the retire gives every one back.
#pragma once

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "game/course/gameplay_loader.h"
#include "tests/support/course_load_doubles.h"

struct GameplayLoadDoubles {
  GameplayLoadOps ops = {};
  std::vector<std::string> log;
  std::map<std::string, int> fail;       // answered every time
  std::map<std::string, int> busy;       // answered 16 this many times, then as usual
  std::map<std::string, int> not_done;   // resumable calls left not done this many times
  std::map<std::string, int> once;       // answered once, then forgotten
  uintptr_t words[GW_COUNT] = {};
  uint32_t session_busy[GAMEPLAY_SESSION_BUSY_FIELDS] = {};
  uint32_t riders_held = 0;  // bit per rider of rider_holds_borrow
  // Records the load opens; each close gives its one back.
  std::map<std::string, int> held;
  GameplayContext* context = nullptr;  // rider retire gives back the context's borrow

  static std::string call_name(GameplayCall which) { return "call " + std::to_string((uint32_t)which); }
  static std::string check_name(GameplayCheck which) { return "check " + std::to_string((uint32_t)which); }
  GameplayLoadDoubles();
  ~GameplayLoadDoubles();
  int answer(const std::string& name);
  std::vector<std::string> calls(const std::string& prefix) const;
  // The names of the records still held.
  std::vector<std::string> still_held() const;

 private:
  const GameplayLoadOps* previous_ = nullptr;
};

// The course load's rig with a gameplay loader over it, its begin words and the doubles.
struct GameplayLoadRig {
  CourseLoadRig course;
  GameplayLoadDoubles doubles;
  std::unique_ptr<GameplayLoader> loader;
  GameplayLoaderLinks links = {};
  uint8_t words[9][16] = {};
  uint8_t identity_a[16] = {1}, identity_b[12] = {2};
  uint8_t roster[16] = {}, link_a[16] = {};
  int32_t link_b = 0;
  uint8_t module_record[64] = {};  // stands for the gameplay module

  GameplayLoadRig();
  GameplayLoaderBegin begin_words();
  int begin();
  // The load to its end: the last code.
  int run_load(int limit = 400);
  // The activation to its end: the last code.
  int run_activation(int limit = 100);
  // The retire to done: the last code, or 110 after limit calls.
  int run_retire(int limit = 400, StepResult* last = nullptr);
  GameplayModule* module() { return reinterpret_cast<GameplayModule*>(module_record); }
};
