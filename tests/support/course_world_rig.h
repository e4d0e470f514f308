// A course world over zeroed render settings, with scripted doubles for the world's
// neighbour tables: the renderer's owner call (inline, or failing before or after the
// call runs), the terrain patch set, the stream reader, the sound system's world borrow,
// the avalanche settle and the section release step. The constructor installs the doubles
// and the destructor restores the tables in force before.
#pragma once

#include <stdint.h>

#include <vector>

#include "game/world/course_world.h"
#include "gfx/draw/draw_context.h"

struct CourseWorldRig {
  RenderSettings settings{};
  CourseWorld world{};
  WorldOctree octree{};

  // The owner call: with owner_bound the settings name a draw context and every owner call
  // goes through the double; fail_before refuses without running (code owner_code),
  // fail_after runs and then reports the failure.
  bool owner_bound = false;
  bool owner_fail_before = false;
  bool owner_fail_after = false;
  int32_t owner_code = 0;
  uint32_t owner_calls = 0;

  int patch_attach_answer = 1;
  int patch_detach_answer = 1;
  std::vector<uint32_t> attached_rows;
  uint32_t detach_calls = 0;

  // The reader: stop and destroy finish after that many calls, answering their code until
  // then; destroy_busy reports outstanding work and wait answers wait_code.
  uint32_t reader_stop_calls = 0, reader_stop_after = 0;
  int reader_stop_code = 0;
  int32_t reader_stop_error = 0;
  uint32_t reader_destroy_calls = 0, reader_destroy_after = 0;
  int reader_destroy_code = 0;
  bool reader_destroy_busy = false;
  int reader_wait_code = 0;
  uint32_t reader_wait_calls = 0;

  RenderSettings* sound_settings = nullptr;  // null: the fixture's settings
  int sound_borrow_code = 0;
  int32_t sound_borrow_granted = 1;
  int sound_return_code = 0;
  int32_t sound_returned = 1;
  uint32_t sound_borrows = 0, sound_returns = 0;

  // The avalanche settles after that many calls, with these errors.
  uint32_t avalanche_calls = 0, avalanche_after = 0;
  int avalanche_code = 0;
  int32_t avalanche_error = 0;

  int detach_session_code = 0;
  uint32_t detach_session_calls = 0;

  // The release step: pops up to release_per_call leases a call (releasing them in their
  // rows), finishing the section when none remain; release_code while refusing.
  uint64_t release_per_call = UINT64_MAX;
  int release_code = 0;
  bool release_refuse = false;
  uint32_t release_calls = 0;

  CourseWorldRig();
  ~CourseWorldRig();

  const CourseWorldGraphicsOps* graphics_before;
  const CourseWorldReaderOps* reader_before;
  const CourseWorldServiceOps* service_before;
  CourseWorldGraphicsOps graphics;
  CourseWorldReaderOps reader;
  CourseWorldServiceOps service;
  DrawContext* fake_draw;

  // Creates the world with rows and sections over the fixture's octree (own: its own).
  bool create(uint64_t rows, uint64_t sections, bool own = false);
  // A claimed entry of a row's pool (row 255 the shared row), completed with an object or
  // as flag-only, its lease on the section's stack.
  bool claim(uint32_t row, uint32_t pool, uint32_t index, uint64_t section, void* object, uint32_t flag = 0);
  // Runs the keep-reader close until it finishes or refuses with another code than 11/16,
  // at most calls times; the last code.
  int close_until_done(GameStepResult* result, uint32_t calls = 64);
};

// Pool sizes with one pool set.
void world_sizes(int16_t out[28], uint32_t pool, int16_t size);
