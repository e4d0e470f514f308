// The replay records of the conveyors, ribbons, hinged props and the gameplay slot job:
// the first byte chooses the reader, the rest is the memory snapshot stream it reads. Each
// input gets a fresh world of the test rigs with one object (four for the slot job) in
// table 0, unbound, so a record written over the same world (the seeds) names them. A
// conveyor, ribbon or prop that restores writes a record again (a conveyor's keeps every
// field it read) and retires; a slot job that reads every slot commits, or cancels on a
// refusal; the world then holds no actor.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "game/actors/conveyor.h"
#include "game/actors/prop_actor.h"
#include "game/actors/ribbon.h"
#include "game/actors/slot_job.h"
#include "host/common/status.h"
#include "tests/support/conveyor_rig.h"
#include "tests/support/class_record_rig.h"
#include "tests/support/ribbon_rig.h"
#include "tests/support/slot_job_rig.h"

namespace {

const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
const PropModelPart kParts[2] = {{nullptr, kIdentity, -1}, {nullptr, kIdentity, 0}};
const PropModel kModel = {kParts, 2, 2};

MemoryStream stream_of(const uint8_t* data, size_t size) {
  MemoryStream s;
  s.bytes.assign(data, data + size);
  return s;
}

void no_actors(ScriptActorRig& rig) {
  for (uint32_t bucket = 0; bucket < ACTOR_BUCKET_COUNT; ++bucket)
    if (rig.live(bucket)) abort();
}

void conveyor(const uint8_t* data, size_t size) {
  ConveyorRig c;
  c.object();
  MemoryStream s = stream_of(data, size);
  Actor* a = nullptr;
  if (conveyor_replay_read(&a, &c.rig.context, CONVEYOR_BUCKET, &s) == ZARN_OK) {
    // The rewrite keeps every field read: all but the state word and the unused bytes
    // after the part flags.
    MemoryStream again;
    if (!a || conveyor_replay_write(a, &again) != ZARN_OK || again.bytes.size() != CONVEYOR_RECORD_SIZE ||
        s.read_at != CONVEYOR_RECORD_SIZE)
      abort();
    const uint8_t* was = s.bytes.data();
    const uint8_t* now = again.bytes.data();
    if (memcmp(was, now, 12) != 0 || memcmp(was + 16, now + 16, 12) != 0 || memcmp(was + 44, now + 44, 16) != 0)
      abort();
  }
  if (a && (conveyor_retire(&a) != ZARN_OK || a)) abort();
  no_actors(c.rig);
}

void ribbon(const uint8_t* data, size_t size) {
  RibbonRig r;
  r.object();
  MemoryStream s = stream_of(data, size);
  Actor* a = nullptr;
  if (ribbon_replay_read(&a, &r.rig.context, 1, &s) == ZARN_OK) {
    MemoryStream again;
    if (!a || ribbon_replay_write(a, &again) != ZARN_OK) abort();
  }
  if (a && (ribbon_retire(&a) != ZARN_OK || a)) abort();
  no_actors(r.rig);
}

void hinged_prop(const uint8_t* data, size_t size) {
  ScriptActorRig rig;
  RecordStreamDouble streams;
  rig.object();
  MemoryStream s = stream_of(data, size);
  Actor* a = nullptr;
  if (hinged_prop_replay_read(&a, &rig.context, 1, &kModel, &s) == ZARN_OK) {
    MemoryStream again;
    if (!a || hinged_prop_replay_write(a, rig.context.spawn, &again) != ZARN_OK) abort();
  }
  if (a && (prop_actor_retire(&a) != ZARN_OK || a)) abort();
  no_actors(rig);
}

void slot_job(const uint8_t* data, size_t size) {
  RecordStreamDouble streams;
  SlotJobRig rig;
  for (int i = 0; i < 4; ++i) rig.object();
  MemoryStream s = stream_of(data, size);
  SlotJobStaging* staging = nullptr;
  int out = 0;
  int rc = ZARN_OK;
  // One call per slot at most, as the restore's step machine calls it.
  for (int call = 0; rc == ZARN_OK && !out && call < 16; ++call)
    rc = slot_job_restore_read(&staging, rig.job(), &rig.actors.world.context, &s, &out);
  if (rc == ZARN_OK && out) {
    for (int call = 0; staging && call < 64; ++call) {
      rc = slot_job_restore_commit(&staging, &out);
      if (rc != ZARN_OK) break;
    }
  }
  if (staging) {
    StepResult result;
    if (slot_job_restore_cancel(&staging, &result) != ZARN_OK || staging) abort();
  }
  rig.teardown();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  switch (data[0] % 4) {
    case 0: conveyor(data + 1, size - 1); break;
    case 1: ribbon(data + 1, size - 1); break;
    case 2: hinged_prop(data + 1, size - 1); break;
    default: slot_job(data + 1, size - 1); break;
  }
  return 0;
}
