// Object sound events over a created sound system and the real sound host: the id table,
// the trigger's voice on mix bus 5 that follows its object, the restart of the same object
// and id, the full table, the stop of an object that lost its actor, the script hold and
// its hand-over, and the references each path gives back exactly once.
#include "audio/game/object_sound.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "audio/engine/bank/bank_slot.h"
#include "audio/engine/bank/sound_slot.h"
#include "audio/game/sound_system.h"
#include "game/actors/actor.h"
#include "game/actors/world_object.h"
#include "game/loop/event_mode.h"
#include "game/loop/game_module.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "script/vm/script_instance.h"
#include "tests/support/big_builder.h"
#include "tests/support/current_module.h"
#include "tests/support/sound_instance_rig.h"
#include "tests/support/sound_system_rig.h"

namespace {

// Fifty is the least that covers the range ids used here: 149 and 199 both map to instrument 49,
// the last index of such a bank.
constexpr uint32_t kInstruments = 50;
// The four engine bank slots that the id table test expects: 2 for id 1, 8 for id 100, 9 for id
// 150 and 4 for id 200. The fixture makes each of them playable.
const int32_t kBankSlots[] = {2, 4, 8, 9};

// Replaces the whole audio archive of the rig's files with one that holds only the loading bank,
// built from 50 one-layer instruments. The other files stay as the rig made them.
std::vector<XisoInputFile> object_files() {
  std::vector<XisoInputFile> files = sound_system_files();
  std::vector<std::vector<SoundLayerSpec>> instruments(kInstruments, std::vector<SoundLayerSpec>{SoundLayerSpec{}});
  for (XisoInputFile& f : files)
    if (f.path == "data/audio/audio.big")
      f.data = big_build({{"data\\audio\\LoadingScreen.bnk", sound_instrument_bank(instruments)}});
  return files;
}

// A world object with an actor of a chosen kind bound to it.
struct TestObject {
  // The actor holds the addresses of kind_object and of the heap object, and the object points
  // back at the actor. A TestObject must therefore stay where it was built; a move would leave
  // these pointers at the old place.
  std::unique_ptr<WorldObject> object{new WorldObject()};
  Actor actor = {};
  int kind_object = 0;
  // The default kind 7 is one whose bone position comes from the object's own transform, so a
  // sound's position is simply what place() last wrote. The class value 3 turns up again in the
  // position diagnostic.
  explicit TestObject(uint32_t kind = 7) {
    actor.kind = kind;
    actor.klass = 3;
    actor.kind_object = &kind_object;
    actor.object = object.get();
    object->actor = &actor;
    // Indices 0, 5, 10 and 15 are the multiples of 5, the diagonal of a 4x4 matrix, so this writes
    // the identity. place() then fills 12 to 14, and element 15 stays 1.
    for (int i = 0; i < 16; ++i) object->lit.transform[i] = i % 5 == 0 ? 1.0f : 0.0f;
    place(1.0f, 2.0f, 3.0f);
  }
  void place(float x, float y, float z) {
    object->lit.transform[12] = x;
    object->lit.transform[13] = y;
    object->lit.transform[14] = z;
  }
  WorldObject* get() const { return object.get(); }
};

struct ObjectSound : ::testing::Test {
  SoundSystemRig rig;
  SoundSystem* s = nullptr;
  CurrentModule module;
  GameModule* current = nullptr;
  std::unique_ptr<EventMode> event{new EventMode()};
  uint8_t section0 = 1;
  BankSlot saved[4] = {};
  int32_t blob = -1;
  std::unique_ptr<ScriptInstance> script{new ScriptInstance()};
  int modules = 0;

  void SetUp() override {
    ASSERT_EQ(x87_environment_init(), 1);
    ASSERT_TRUE(rig.start(object_files()));
    ASSERT_EQ(rig.create(), 0);
    s = rig.audio->sound_system;
    ASSERT_NE(s, nullptr);
    // The highest slot patched below is 9, so the table needs at least ten entries before it may
    // be indexed.
    ASSERT_GT(s->host.banks.count, 9u);
    // All four slots share the loading bank's blob, so a voice's bank number does not tell which
    // slot its id chose. The id table test checks that choice by itself.
    blob = s->host.banks.slots[SOUND_LOADING_BANK_SLOT].blob_index;
    for (int i = 0; i < 4; ++i) {
      BankSlot& b = s->host.banks.slots[kBankSlots[i]];
      // The whole slot is copied before its state and blob change, so that TearDown can put it
      // back as it was.
      saved[i] = b;
      b.state = 1;
      b.blob_index = blob;
    }
    current = module.enter(&rig.device.context);
    ASSERT_NE(current, nullptr);
    current->event_mode = event.get();
    rig.data->sections[0] = &section0;
    script->modules = reinterpret_cast<ScriptModuleSet*>(&modules);
    // The hold keeps to the call that took it: the hold test releases first with call 8, which
    // changes nothing, and then with 7.
    script->outer_call = 7;
  }
  void TearDown() override {
    // googletest runs TearDown even after a failed ASSERT in SetUp, so the sound system may still
    // be null here.
    if (s) {
      for (uint32_t i = 0; i < OBJECT_SOUND_EVENTS; ++i) {
        StepResult r = {};
        // A stop can take several calls. The bound of 100 keeps a stop that never ends from
        // hanging the run, and teardown then reports what is left.
        for (int k = 0; k < 100 && s->object_events.slots[i].live && !r.done; ++k) {
          // Some tests mark an event as having a parameter frame under another one, which keeps
          // its stop busy. Clearing the mark lets the forced stop finish even when such a test
          // broke off early.
          if (ObjectSoundEvent* e = s->object_events.slots[i].record) e->params_pushed = 0;
          object_sound_event_stop_forced(s, i, &r);
        }
      }
      // The slots go back only after the events are stopped, since the voices play from the
      // patched blobs.
      for (int i = 0; i < 4; ++i) s->host.banks.slots[kBankSlots[i]] = saved[i];
    }
    // The rig's data must not keep the address of a fixture member.
    rig.data->sections[0] = nullptr;
    module.restore();
    EXPECT_TRUE(rig.teardown());
  }
  uint32_t live() const {
    uint32_t n = 0;
    for (const ObjectSoundSlot& e : s->object_events.slots) n += e.live;
    return n;
  }
  // At most one live event exists for an object and id, because a new trigger stops the old one
  // first, so the first match is the match. The pointer goes into the table itself: look it up
  // again after a stop or a new trigger.
  const ObjectSoundSlot* slot_of(const WorldObject* o, int32_t id) const {
    for (const ObjectSoundSlot& e : s->object_events.slots)
      if (e.live && e.record && e.record->object == o && e.id == id) return &e;
    return nullptr;
  }
  // Goes through the handle instead of keeping a slot pointer, so a voice that is gone reads as
  // null. A null event is accepted, which lets calls nest around slot_of.
  SoundSlot* voice_of(const ObjectSoundSlot* e) {
    SoundSlot* v = nullptr;
    if (!e || sound_slot_find(&s->host, SOUND_SLOT_INSTANCE, e->handle, &v) != 0) return nullptr;
    return v;
  }
  // Stops every event of o; the last code.
  int stop_all_of(const WorldObject* o) {
    int rc = -1;
    // Calls again until the stop says it is done. If it never does, the last code comes back after
    // 1000 rounds, so callers also check live() or the reference counts.
    for (int k = 0; k < 1000; ++k) {
      int32_t waiting = 0;
      StepResult r = {};
      rc = object_sound_events_stop_for(s, o, this, &waiting, &r);
      if (r.done) return rc;
    }
    return rc;
  }
};

}  // namespace

// Each range counts from its own base: 149 is 149 - 100 = 49 in slot 8, and 330 is 330 - 200 = 130
// in slot 4. Ids below 100 are used as they are, so 99 is instrument 99.
TEST(ObjectSoundIds, TheIdTableChoosesTheBankSlotAndInstrument) {
  const struct {
    int32_t id, slot, instrument, rc;
  } cases[] = {{1, 2, 1, 0},     {99, 2, 99, 0},   {100, 8, 0, 0},  {149, 8, 49, 0}, {150, 9, 0, 0},
               {199, 9, 49, 0},  {200, 4, 0, 0},   {201, 4, 1, 0},  {202, 4, 2, 0},  {330, 4, 130, 0},
               {-1, -1, -1, 34}, {INT32_MIN, -1, -1, 34}};
  for (const auto& c : cases) {
    // Both outputs start at 0, so the -1 expected for a negative id proves that they are written
    // on failure too.
    int32_t slot = 0, instrument = 0;
    EXPECT_EQ(object_sound_event_instrument(c.id, &slot, &instrument), c.rc) << c.id;
    EXPECT_EQ(slot, c.slot) << c.id;
    EXPECT_EQ(instrument, c.instrument) << c.id;
  }
}

TEST(ObjectSoundIds, ThePositionFollowsTheActorsKindAndBone) {
  for (uint32_t kind : {0u, 1u, 4u, 6u, 7u, 8u, 9u, 10u, 2u, 3u, 5u, 11u}) {
    TestObject o(kind);
    o.place(4.0f, 5.0f, 6.0f);
    float p[4] = {};
    const int rc = object_sound_event_position(o.get(), 2, p);
    // Kind 11 is the first past the table. Kinds 2, 3 and 5 are in the table but give the same
    // code for bone 2, hence the separate branch.
    if (kind > 10) {
      EXPECT_EQ(rc, ZARN_ENOTSUP) << kind;
    } else if (kind == 2 || kind == 3 || kind == 5) {
      EXPECT_EQ(rc, ZARN_ENOTSUP) << kind << ": the kind's part transform (unbuilt here) answers";
    } else {
      ASSERT_EQ(rc, 0) << kind;
      EXPECT_EQ(p[0], 4.0f);
      EXPECT_EQ(p[2], 6.0f);
      EXPECT_EQ(p[3], 1.0f);
    }
  }
  // Bone -1 is the actor's object's own transform, for any kind the table knows.
  TestObject o(7);
  o.place(-3.0f, 0.5f, 9.0f);
  float p[4] = {};
  ASSERT_EQ(object_sound_event_position(o.get(), -1, p), 0);
  EXPECT_EQ(p[0], -3.0f);
  EXPECT_EQ(p[1], 0.5f);
  // The two links are cut one after the other, from the actor to its object and then from the
  // object to its actor. Each alone must give ZARN_ENODATA.
  o.actor.object = nullptr;
  EXPECT_EQ(object_sound_event_position(o.get(), -1, p), ZARN_ENODATA);
  o.object->actor = nullptr;
  EXPECT_EQ(object_sound_event_position(o.get(), 0, p), ZARN_ENODATA);
}

TEST_F(ObjectSound, ATriggerPlaysTheIdsInstrumentOnBus5AndTheVoiceFollowsTheObject) {
  TestObject o;
  // The count before the first trigger. Every live event adds one reference, and the final stop
  // must bring it back to exactly this value.
  const uint64_t refs = o.object->refs;
  ASSERT_EQ(object_sound_event_trigger(s, o.get(), 150, 0, script.get(), nullptr), 0);
  const ObjectSoundSlot* e = slot_of(o.get(), 150);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(o.object->refs, refs + 1);
  ObjectSoundEvent* r = e->record;
  EXPECT_EQ(r->refs, 1);
  EXPECT_EQ(r->trigger_error, 0);
  EXPECT_EQ(r->script, nullptr) << "the caller is forgotten once the trigger completes";
  EXPECT_EQ(r->params_pushed, 0u);
  // Depth -1 is the empty parameter stack: the trigger popped the frame it pushed.
  EXPECT_EQ(s->host.params.depth, -1);
  SoundSlot* v = voice_of(e);
  ASSERT_NE(v, nullptr);
  // Id 150 is the first of its range, so 150 - 150 gives instrument 0.
  EXPECT_EQ(v->instrument, 0);
  EXPECT_EQ(v->bank, blob);
  EXPECT_EQ(v->base_volume, 80);
  EXPECT_EQ(v->audible_distance, 300.0f);
  EXPECT_EQ(v->rolloff_distance, 300.0f);
  // The voice points at the bus gain and holds no copy, so a later change of the mix reaches a
  // sound that is already playing.
  EXPECT_EQ(v->volume_scale_ptr, &s->mix.bus[OBJECT_SOUND_BUS].final_gain);
  ASSERT_NE(v->attachment, nullptr);
  const float* source = static_cast<const float*>(v->attachment->data.source);
  // The voice reads the event's own position array. That is why the update only has to write the
  // array, and why the record must outlive its voice.
  ASSERT_EQ(source, r->position);
  EXPECT_EQ(source[0], 1.0f);
  // Each frame the position moves with the object, read back through the voice's slot.
  for (int frame = 1; frame <= 3; ++frame) {
    o.place(10.0f * frame, 0.0f, -2.0f * frame);
    ASSERT_EQ(object_sound_event_positions_update(s), 0);
    EXPECT_EQ(source[0], 10.0f * frame);
    EXPECT_EQ(source[2], -2.0f * frame);
  }
  // Id 200 plays instrument 0 of bank slot 4; id 199 instrument 49 of slot 9.
  s->host.banks.slots[4].blob_index = blob;
  ASSERT_EQ(object_sound_event_trigger(s, o.get(), 200, 0, script.get(), nullptr), 0);
  TestObject other;
  ASSERT_EQ(object_sound_event_trigger(s, o.get(), 199, 0, script.get(), other.get()), 0);
  EXPECT_EQ(other.object->borrows, 0u) << "the other object is only borrowed during the trigger";
  EXPECT_EQ(slot_of(o.get(), 199)->record->other, nullptr);
  SoundSlot* v200 = voice_of(slot_of(o.get(), 200));
  SoundSlot* v199 = voice_of(slot_of(o.get(), 199));
  ASSERT_NE(v200, nullptr);
  ASSERT_NE(v199, nullptr);
  EXPECT_EQ(v200->instrument, 0);
  EXPECT_EQ(v199->instrument, 49);
  uint64_t as_object = 0, as_other = 0;
  ASSERT_EQ(object_sound_event_count(s, o.get(), &as_object, &as_other), 0);
  // Ids 150, 200 and 199 are live together on one object. The other object counts 0 because the
  // completed trigger let go of it.
  EXPECT_EQ(as_object, 3u);
  EXPECT_EQ(as_other, 0u);
  // The stop ends all three and gives every reference back.
  EXPECT_EQ(stop_all_of(o.get()), 0);
  EXPECT_EQ(live(), 0u);
  EXPECT_EQ(o.object->refs, refs);
  // Giving the references back is not enough: a voice left behind would still hold a host slot.
  for (uint32_t i = 0; i < SOUND_SLOTS; ++i) EXPECT_EQ(s->host.slots[i].kind, (uint32_t)SOUND_SLOT_FREE) << i;
}

TEST_F(ObjectSound, TheSameObjectAndIdRestartsAndA31stEventIsNotPlayed) {
  TestObject o;
  ASSERT_EQ(object_sound_event_trigger(s, o.get(), 5, -1, nullptr, nullptr), 0);
  // The handle is copied out, since the restart may use the same table slot again.
  const int32_t first = slot_of(o.get(), 5)->handle;
  ASSERT_EQ(object_sound_event_trigger(s, o.get(), 5, -1, nullptr, nullptr), 0);
  EXPECT_EQ(live(), 1u) << "the old one was stopped first";
  EXPECT_NE(slot_of(o.get(), 5)->handle, first);
  EXPECT_EQ(voice_of(slot_of(o.get(), 5))->instrument, 5);
  // While the old one's stop cannot finish, the restart waits and nothing new is taken.
  ObjectSoundEvent* old = slot_of(o.get(), 5)->record;
  // A pushed frame recorded at depth 2 does not match the host's parameter stack, so the event
  // cannot pop it and its stop answers busy.
  old->params_pushed = 1;
  old->params_depth = 2;
  const uint64_t held = o.object->refs;
  EXPECT_EQ(object_sound_event_trigger(s, o.get(), 5, -1, nullptr, nullptr), ZARN_EBUSY);
  EXPECT_EQ(live(), 1u);
  EXPECT_EQ(o.object->refs, held);
  old->params_pushed = 0;
  ASSERT_EQ(object_sound_event_trigger(s, o.get(), 5, -1, nullptr, nullptr), 0);
  EXPECT_EQ(live(), 1u);
  // Ids 6 to 34 are 29 events. With id 5 still playing that makes 30, the full table.
  for (uint32_t id = 6; id < 35; ++id) ASSERT_EQ(object_sound_event_trigger(s, o.get(), id, -1, nullptr, nullptr), 0);
  ASSERT_EQ(live(), 30u);
  const uint64_t refs = o.object->refs;
  // A full table is no error: the trigger returns 0, takes no slot and adds no reference to the
  // object.
  EXPECT_EQ(object_sound_event_trigger(s, o.get(), 40, -1, nullptr, nullptr), 0);
  EXPECT_EQ(live(), 30u);
  EXPECT_EQ(slot_of(o.get(), 40), nullptr);
  EXPECT_EQ(o.object->refs, refs);
  EXPECT_EQ(stop_all_of(o.get()), 0);
  EXPECT_EQ(o.object->refs, 0u);
}

TEST_F(ObjectSound, NothingPlaysForIdZeroAMutedCourseTheMenuMusicOrAnObjectWithoutActor) {
  TestObject o;
  EXPECT_EQ(object_sound_event_trigger(s, o.get(), 0, 0, nullptr, nullptr), 0);
  // The course index picks the entry of course_sound_flags that decides about id 102, here entry
  // 3.
  event->course_index = 3;
  EXPECT_EQ(object_sound_event_trigger(s, o.get(), 102, 0, nullptr, nullptr), 0);
  EXPECT_EQ(live(), 0u) << "course entry 0 mutes 102";
  current->course_sound_flags[3] = 1;
  EXPECT_EQ(object_sound_event_trigger(s, o.get(), 102, 0, nullptr, nullptr), 0);
  EXPECT_EQ(live(), 1u);
  // An index past the course table is an error, unlike a muted course, which is a quiet success.
  event->course_index = 23;
  EXPECT_EQ(object_sound_event_trigger(s, o.get(), 102, 0, nullptr, nullptr), ZARN_ERANGE);
  event->course_index = 3;
  // A reserved handle of 0 or more means that the menu music holds a voice, and object sounds then
  // stay silent. -1 below means none.
  s->menu_music.reserved_handle = 4;
  EXPECT_EQ(object_sound_event_trigger(s, o.get(), 7, 0, nullptr, nullptr), 0);
  s->menu_music.reserved_handle = -1;
  TestObject bare;
  bare.object->actor = nullptr;
  EXPECT_EQ(object_sound_event_trigger(s, bare.get(), 7, 0, nullptr, nullptr), 0);
  // The one live event is still 102 from before; none of the later calls added one.
  EXPECT_EQ(live(), 1u);
  EXPECT_EQ(bare.object->refs, 0u);
  // Entry 8 widens sound 201 and makes it quieter.
  current->course_sound_flags[3] = 8;
  ASSERT_EQ(object_sound_event_trigger(s, o.get(), 201, 0, nullptr, nullptr), 0);
  SoundSlot* v = voice_of(slot_of(o.get(), 201));
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->instrument, 1);
  // The usual values are 300 for the distance and 80 for the volume, as the trigger test on bus 5
  // shows. Entry 8 turns them into 400 and 50 for this id.
  EXPECT_EQ(v->audible_distance, 400.0f);
  EXPECT_EQ(v->base_volume, 50);
  EXPECT_EQ(object_sound_event_trigger(nullptr, o.get(), 7, 0, nullptr, nullptr), ZARN_EINVAL);
  EXPECT_EQ(object_sound_event_trigger(s, nullptr, 7, 0, nullptr, nullptr), ZARN_EINVAL);
  EXPECT_EQ(stop_all_of(o.get()), 0);
}

TEST_F(ObjectSound, AnObjectThatLosesItsActorIsStoppedByTheNextUpdate) {
  // Both objects play the same id, so the update has to tell the events apart by object. Only the
  // one without an actor may end.
  TestObject o, kept;
  ASSERT_EQ(object_sound_event_trigger(s, o.get(), 3, 0, nullptr, nullptr), 0);
  ASSERT_EQ(object_sound_event_trigger(s, kept.get(), 3, 0, nullptr, nullptr), 0);
  o.object->actor = nullptr;
  ASSERT_EQ(object_sound_event_positions_update(s), 0);
  EXPECT_EQ(slot_of(o.get(), 3), nullptr);
  EXPECT_EQ(o.object->refs, 0u);
  EXPECT_NE(slot_of(kept.get(), 3), nullptr);
  EXPECT_EQ(stop_all_of(kept.get()), 0);
}

TEST_F(ObjectSound, FailedTriggersGiveEveryReferenceBackOnce) {
  TestObject o, other;
  // A bad id fails after the slot is live: the caller's pair stays until its failed stop.
  ASSERT_EQ(object_sound_event_trigger(s, o.get(), (uint32_t)-1, 0, script.get(), other.get()), ZARN_ERANGE);
  const ObjectSoundSlot* e = slot_of(o.get(), -1);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->record->trigger_error, ZARN_ERANGE);
  EXPECT_EQ(o.object->refs, 1u);
  EXPECT_EQ(other.object->borrows, 1u);
  EXPECT_EQ(object_sound_event_positions_update(s), 0) << "the failed event is left to its failed stop";
  uint64_t as_object = 0, as_other = 0;
  ASSERT_EQ(object_sound_event_count(s, other.get(), &as_object, &as_other), 0);
  EXPECT_EQ(as_other, 1u);
  // The failing play names the slot and the engine bank, -1 for an empty slot.
  s->host.banks.slots[9].state = 0;
  testing::internal::CaptureStderr();
  const int rc = object_sound_event_trigger(s, o.get(), 151, 0, script.get(), other.get());
  const std::string line = testing::internal::GetCapturedStderr();
  EXPECT_NE(rc, 0);
  EXPECT_NE(line.find("NATIVE31_SOUND_DIAG leaf=audio_event error="), std::string::npos) << line;
  EXPECT_NE(line.find(" bank=9 slot=-1 instrument=1 "), std::string::npos) << line;
  // Two failed events, ids -1 and 151, are waiting for their failed stop, and each still borrows
  // the other object.
  EXPECT_EQ(other.object->borrows, 2u);
  // A position failure prints its leaf and keeps nothing.
  TestObject odd(12);
  testing::internal::CaptureStderr();
  EXPECT_EQ(object_sound_event_trigger(s, odd.get(), 3, 1, script.get(), other.get()), ZARN_ENOTSUP);
  const std::string pos = testing::internal::GetCapturedStderr();
  EXPECT_NE(pos.find("NATIVE31_SOUND_DIAG leaf=position error=129 bone=1 actor=12 class=3"), std::string::npos) << pos;
  EXPECT_EQ(odd.object->refs, 0u);
  EXPECT_EQ(other.object->borrows, 2u);
  // Stopping the other object's events runs the failed stop for the pair.
  EXPECT_EQ(stop_all_of(other.get()), ZARN_ERANGE);
  EXPECT_EQ(live(), 0u);
  EXPECT_EQ(o.object->refs, 0u);
  EXPECT_EQ(other.object->borrows, 0u);
  EXPECT_EQ(s->object_events.failed.busy, 0u);
}

TEST_F(ObjectSound, ACounterAtItsMaximumGives132AndChangesNothing) {
  TestObject o, other;
  o.object->refs = UINT64_MAX;
  EXPECT_EQ(object_sound_event_trigger(s, o.get(), 3, 0, nullptr, nullptr), ZARN_EOVERFLOW);
  EXPECT_EQ(o.object->refs, UINT64_MAX);
  // The object's counter is free again, so only the borrow of the other object can overflow now.
  // The object's count must be back at 0 after that failure.
  o.object->refs = 0;
  other.object->borrows = UINT64_MAX;
  EXPECT_EQ(object_sound_event_trigger(s, o.get(), 3, 0, nullptr, other.get()), ZARN_EOVERFLOW);
  EXPECT_EQ(o.object->refs, 0u);
  EXPECT_EQ(other.object->borrows, UINT64_MAX);
  EXPECT_EQ(live(), 0u);
  script->sound_holds = UINT32_MAX;
  int32_t done = 0;
  EXPECT_EQ(object_sound_event_hold(s, script.get(), o.get(), 3, &done), ZARN_EOVERFLOW);
  EXPECT_EQ(script->borrows, 0);
  EXPECT_EQ(o.object->refs, 0u);
  script->sound_holds = 0;
  // The script's side now succeeds and the object's reference is what fails, so the hold has to
  // undo what it already took from the script.
  o.object->refs = UINT64_MAX;
  EXPECT_EQ(object_sound_event_hold(s, script.get(), o.get(), 3, &done), ZARN_EOVERFLOW);
  EXPECT_EQ(script->borrows, 0) << "the script borrow is given back";
  EXPECT_EQ(script->sound_holds, 0u);
  o.object->refs = 0;
}

TEST_F(ObjectSound, TheHoldStopsTheScriptsEventsAndAReturningCallHandsTheStopOver) {
  TestObject o;
  ASSERT_EQ(object_sound_event_trigger(s, o.get(), 4, 0, nullptr, nullptr), 0);
  ASSERT_EQ(object_sound_event_trigger(s, o.get(), 6, 0, nullptr, nullptr), 0);
  // A hold that finishes at once.
  int32_t done = 0;
  ASSERT_EQ(object_sound_event_hold(s, script.get(), o.get(), 6, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(slot_of(o.get(), 6), nullptr);
  EXPECT_NE(slot_of(o.get(), 4), nullptr);
  EXPECT_EQ(script->borrows, 0);
  EXPECT_EQ(script->sound_holds, 0u);
  // The one reference left belongs to the event of id 4, which the hold on id 6 must not touch.
  EXPECT_EQ(o.object->refs, 1u);
  // A hold whose stop cannot finish yet (its frame is under another one) keeps the pair.
  ObjectSoundEvent* r = slot_of(o.get(), 4)->record;
  r->params_pushed = 1;
  r->params_depth = 2;
  EXPECT_EQ(object_sound_event_hold(s, script.get(), o.get(), 4, &done), ZARN_EBUSY);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(s->object_events.hold.current, r);
  EXPECT_EQ(script->borrows, 1);
  EXPECT_EQ(script->sound_holds, 1u);
  // One reference for the event and one for the hold that waits on it.
  EXPECT_EQ(o.object->refs, 2u);
  EXPECT_EQ(object_sound_event_trigger(s, o.get(), 8, 0, nullptr, nullptr), ZARN_EBUSY) << "held";
  EXPECT_EQ(object_sound_event_positions_update(s), ZARN_EBUSY);
  // Another call of the script neither takes over nor releases it.
  EXPECT_EQ(object_sound_event_hold(s, script.get(), o.get(), 5, &done), ZARN_EBUSY);
  StepResult out = {};
  // The release for call 8 is done at once, as nothing is held for that call, and the hold stays
  // in place.
  ASSERT_EQ(object_sound_event_hold_release_for(s, 8, nullptr, &out), 0);
  EXPECT_EQ(out.done, 1u);
  EXPECT_NE(s->object_events.hold.object, nullptr);
  // The call that took it returns: the hold is given back and the stop handed over.
  ASSERT_EQ(object_sound_event_hold_release_for(s, 7, nullptr, &out), 0);
  EXPECT_EQ(out.done, 1u);
  EXPECT_EQ(s->object_events.hold.object, nullptr);
  EXPECT_EQ(script->borrows, 0);
  EXPECT_EQ(script->sound_holds, 0u);
  EXPECT_EQ(o.object->refs, 1u);
  // With no owner, but with the force flag still set, the stop belongs to nobody and any later
  // stop of the object can carry it on.
  EXPECT_EQ(r->stopping_owner, nullptr);
  EXPECT_EQ(r->forced, 1u);
  int32_t soft = 0;
  // The soft stop takes a table index, worked out here from the slot's address.
  EXPECT_EQ(object_sound_event_stop_soft(s, (uint32_t)(slot_of(o.get(), 4) - s->object_events.slots), &soft),
            ZARN_EBUSY)
      << "a soft stop waits for the handed-over force stop";
  // The event still ends through the next stop of its object.
  r->params_depth = s->host.params.depth;
  r->params_pushed = 0;
  EXPECT_EQ(stop_all_of(o.get()), 0);
  EXPECT_EQ(live(), 0u);
  EXPECT_EQ(o.object->refs, 0u);
}
