// The actor class records over the memory stream of the controller doubles: the stream's
// mode and state-only switch come from the MemoryStream itself.
#pragma once

#include <vector>

#include "game/actors/class_records.h"
#include "tests/support/controller_doubles.h"

struct RecordStreamDouble {
  ActorRecordStreamOps ops;
  const ActorRecordStreamOps* before = nullptr;
  RecordStreamDouble();
  ~RecordStreamDouble();
};

// The record of one actor through the class table; rc (when given) the writer's answer.
std::vector<uint8_t> class_record_of(Actor* actor, int* rc = nullptr);
// One record of the class read back from the bytes; *left the bytes not read.
int class_record_restore(uint32_t klass, Actor** slot, const ActorScriptContext* context,
                         const std::vector<uint8_t>& bytes, size_t* left = nullptr, uint32_t state_only = 0);
