// A scripted memory-card screen for the save manager's tests: it runs the transfers the
// real screens run (records built by the owner builders, loads applied through the load
// job, replays streamed by the replay read job), answers with the script a test gives
// (each answer is delivered once, at the step it names), and records the messages and
// actions it was asked to show.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "files/saves/save_jobs.h"
#include "files/saves/save_manager.h"

struct MemcardAnswer {
  int32_t step;     // delivered when the manager is in this step (-1: while it rescans)
  uint32_t bits;    // MEMCARD_ bits
  uint32_t slot;
};

struct MemcardScreen {
  SaveManager* manager = nullptr;
  SaveStore* store = nullptr;
  SaveServices* services = nullptr;
  uint8_t signature[SAVE_SIGNATURE_SIZE] = {};
  std::vector<MemcardAnswer> script;
  std::vector<std::string> messages;
  std::vector<uint32_t> actions;
  // The running transfer.
  bool running = false;
  bool replay = false;
  bool is_save = false;
  uint32_t kind = 0;
  uint32_t selection = 0;
  std::vector<uint8_t> buffer;
  SaveReplayReadJob replay_job = {};
  // A replay save writes this image; a target check can be refused.
  std::vector<uint8_t> replay_image;
  int target_refused = 0;
  int applied_outcome = -1;  // the load job's last outcome
  int step_error = 0;        // a transfer step fails with it once the read runs
  int finish_error = 0;      // a save's finish fails with it once the store has ended
  bool finish_uncommitted = false;  // a save's finish reports the file not committed

  bool shown(const std::string& key) const;
};

// The double's table, with the stand-ins' answers for the rest.
SaveNeighbours memcard_table();
