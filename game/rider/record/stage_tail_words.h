// The session words of the stages that close the rider chain: course tracking, the
// surface, post and wake stages, the spark stage, the effect module walk and the effect
// stage. They live in the race session's rider blocks; each block is cleared as a whole
// when its pass ends or its stop finishes. Engine thread only.
#pragma once

#include <stdint.h>

#include "game/loop/race_session.h"
#include "game/rider/record/rider_record.h"
#include "host/common/results.h"

// The session's stop records these stages own, after the physics stop's.
enum : uint32_t {
  RACE_QUIESCE_COURSE_STOP = 7,
  RACE_QUIESCE_SURFACE_STOP = 8,
  RACE_QUIESCE_WAKE_STOP = 9,
  RACE_QUIESCE_SPARK_STOP = 10,
  RACE_QUIESCE_WALK_STOP = 11,
  RACE_QUIESCE_EFFECTS_STOP = 12,
};

enum : uint32_t {
  COURSE_STATE_IDLE = 0,
  COURSE_STATE_PHYSICS = 1,
  COURSE_STATE_CONTACTS = 2,
  COURSE_STATE_PATH = 3,
  COURSE_STATE_KEYS = 4,
  COURSE_STATE_SWITCH = 5,
  COURSE_STATE_MARKERS = 6,
  COURSE_STATE_PENDING = 7,
  COURSE_STATE_FINISH = 8,
  COURSE_STATE_FEEDBACK = 9,
  COURSE_STATE_NEXT = 10,
  COURSE_FINISH_STATES = 7,  // 0..6
};

struct CourseTrackingWords {
  uint32_t state;  // COURSE_STATE_*
  uint32_t index;
  uint32_t finish_state;
  uint8_t finish_flag;  // a time-out finish must still play its sound
  int32_t error;
  float separation;
  float travelled;
  uint32_t pending_count;
  uint32_t marker_index;
  uint32_t key_index;
  float previous_remaining;
  uint32_t after_switch;  // the keys run again after a path switch
  RiderPathMarker pending[RIDER_PATH_MARKERS];
};

struct PostStageWords {
  uint32_t state;  // 0, 1 surface due, 2 rider sound, 3 alert level
  uint32_t index;
  uint32_t wait;  // a rider sound step is in progress
  uint32_t stop;
  int32_t error;
  StepResult stop_result;
};

enum : uint32_t { EFFECT_MODULES = 9 };

struct EffectWalkRecord {
  uint32_t captured;
  uint32_t module;  // 0..8, 9 finished
  uint32_t rider;
  uint32_t count;
  int32_t error;
  Rider* riders[RACE_MAX_RIDERS];
};

struct StageTailWords {
  CourseTrackingWords course;
  RaceStageWords surface;
  PostStageWords post;
  RaceStageWords wake;
  uint32_t spark_state;
  uint32_t spark_index;
  int32_t spark_error;
  EffectWalkRecord walk;
  uint32_t effects_state;
  int32_t effects_error;
};
