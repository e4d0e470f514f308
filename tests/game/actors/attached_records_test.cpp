// The records of actors that carry an attachments set: the basic actors, the impulse prop
// and the hinged prop each write their set's block between their own parts, and a fresh
// world reads it back into the same set.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "game/actors/attachment_records.h"
#include "game/actors/attachments.h"
#include "game/actors/basic_actor.h"
#include "game/actors/carried_spline.h"
#include "game/actors/class_records.h"
#include "game/actors/impulse_prop.h"
#include "game/actors/particle_attachment.h"
#include "game/actors/prop_actor.h"
#include "host/common/bytes.h"
#include "host/common/status.h"
#include "tests/support/attachment_record_double.h"
#include "tests/support/attached_owner_rig.h"
#include "tests/support/stderr_capture.h"

namespace {

// Where the parts of a fully dressed actor's record start: the head, the block's header,
// the follow controller, UV scroll, texture animation, impulse, the emitter and the sprite
// (the emitter went on last, so it leads the list), the spline, then the owner's tail.
enum : size_t {
  // The head's last byte (25) says whether an attachments block follows. The offsets below build
  // on one another, so a part that changes its size moves the parts after it, and kTail with them.
  kHeader = 26,
  kController = kHeader + ATTACHMENT_HEADER_SIZE,
  kUv = kController + 72,
  kTexture = kUv + UV_SCROLL_RECORD_SIZE,
  kImpulse = kTexture + TEXTURE_RECORD_SIZE,
  kEmitter = kImpulse + IMPULSE_RECORD_SIZE,
  // An emitter writes two records back to back, so the sprite starts after both.
  kSprite = kEmitter + EMITTER_RECORD_SIZE + EMITTER_STATE_RECORD_SIZE,
  kSpline = kSprite + SPRITE_RECORD_SIZE,
  kTail = kSpline + CARRIED_SPLINE_RECORD_SIZE,
};

// Typed as uint32_t so that it can stand in a braced list beside the cast class constants; a
// range-for over such a list needs one common type.
const uint32_t kHinged = HINGED_CLASS;
const uint32_t kOwners[] = {BASIC_CLASS_TAKEOVER, BASIC_CLASS_EMITTER, BASIC_CLASS_PLAIN, IMPULSE_PROP_CLASS, kHinged};

// The bytes an owner writes after its set. A class without a case adds none, so the record of a
// dressed plain or emitter actor ends at kTail, while the takeover's runs 8 bytes further.
size_t tail_size(uint32_t klass) {
  switch (klass) {
    case BASIC_CLASS_TAKEOVER: return 8;
    case IMPULSE_PROP_CLASS: return 1 + KIND5_RECORD_STATE_SIZE;
    case kHinged: return HINGED_RECORD_STATE_SIZE;
    default: return 0;
  }
}

// Everything the world's set held is given back.
void expect_clean(AttachedWorld& w, const char* what) {
  // Retirement has to come first, since the checks look at what it gives back: the object loses
  // its actor, the spare object's borrows return to the noted count, and the shared spline goes
  // from 2 refs to the one it has at rest.
  w.rig.retire_everything();
  EXPECT_EQ(w.o->actor, nullptr) << what;
  EXPECT_EQ(w.spare->borrows, w.spare_borrows) << what;
  EXPECT_EQ(w.rig.counters.all, 0u) << what;
  EXPECT_EQ(w.rig.world.splines[0]->spline.refs, 1u) << what;
  EXPECT_EQ(w.rig.script.borrows, 0) << what;
}

// The record of a dressed owner of the class.
std::vector<uint8_t> dressed_record(uint32_t klass) {
  // This world ends with the call, so a test that reads the bytes into another world shares
  // nothing with the writer but the record.
  AttachedWorld w;
  Actor* a = attached_owner_make(w, klass);
  // An empty record stands for an owner that could not be made; the round trip's size check and
  // the bad-record test's empty check turn it into a failure.
  if (!a) return {};
  EXPECT_EQ(attached_owner_dress(w), 0);
  // Starting at -1 keeps a writer that leaves rc unset from passing as one that succeeded.
  int rc = -1;
  std::vector<uint8_t> b = attached_owner_write(w, a, &rc);
  EXPECT_EQ(rc, 0) << klass;
  return b;
}

// Writes a dressed owner, reads the bytes into a fresh world, looks at the rebuilt set part by
// part and writes it again. The second write catches recorded fields that the single checks pass
// over.
TEST(AttachedRecords, EveryOwnerRoundTripsItsSetByteForByte) {
  AttachmentRecordDouble blocks;
  for (uint32_t klass : kOwners) {
    const std::vector<uint8_t> first = dressed_record(klass);
    ASSERT_EQ(first.size(), kTail + tail_size(klass)) << klass;
    EXPECT_EQ(load_le16(first.data()), klass);
    EXPECT_EQ(first[25], 1u) << klass;
    // Offsets inside the block's header: part flags at 0, controller code at 4, impulse byte at 8,
    // then the 32-bit little-endian counts of particles (12) and splines (16), and from 20 one
    // kind byte per particle in list order.
    const uint8_t* h = first.data() + kHeader;
    EXPECT_EQ(h[0], 0x3Fu) << klass;  // all six parts
    EXPECT_EQ(h[4], controller_replay_code(CONTROLLER_FOLLOW));
    EXPECT_EQ(h[8], 1u);
    EXPECT_EQ(load_le32(h + 12), 2u);
    EXPECT_EQ(load_le32(h + 16), 1u);
    EXPECT_EQ(h[20], PARTICLE_EMITTER);
    EXPECT_EQ(h[21], PARTICLE_SPRITE);

    AttachedWorld fresh;
    Actor* back = nullptr;
    // Set to 1 so that the zero checked below has to come from the read, which reports the bytes
    // it left over.
    size_t left = 1;
    ASSERT_EQ(attached_owner_read(fresh, klass, first, &back, &left), 0) << klass;
    EXPECT_EQ(left, 0u) << klass;
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(fresh.o->actor, back);
    ControllerOwner* owner = nullptr;
    ASSERT_EQ(controller_owner_of(fresh.o, &owner), 0);
    const ActorAttachments* set = owner->attachments;
    ASSERT_NE(set, nullptr) << klass;
    ASSERT_NE(set->controller, nullptr);
    EXPECT_EQ(set->controller->type, (uint32_t)CONTROLLER_FOLLOW);
    // The controller and the impulse must point at the fresh world's spare object, not at the one
    // in the world that wrote the record.
    EXPECT_EQ(set->controller->followed, fresh.spare);
    EXPECT_NE(set->uv_scroll, nullptr);
    EXPECT_NE(set->texture, nullptr);
    ASSERT_NE(set->impulse, nullptr);
    EXPECT_EQ(set->impulse->object, fresh.spare);
    ASSERT_NE(set->particles, nullptr);
    EXPECT_EQ(set->particles->kind, PARTICLE_EMITTER);  // in list order
    ASSERT_NE(set->particles->next, nullptr);
    EXPECT_EQ(set->particles->next->kind, PARTICLE_SPRITE);
    EXPECT_EQ(fresh.rig.counters.all, 2u);
    ASSERT_NE(set->splines, nullptr);
    EXPECT_EQ(set->splines->next, nullptr);
    // The spline has one ref at rest and the restored node holds the second, which retirement
    // gives back.
    EXPECT_EQ(fresh.rig.world.splines[0]->spline.refs, 2u);
    int rc = -1;
    EXPECT_EQ(attached_owner_write(fresh, back, &rc), first) << klass;
    EXPECT_EQ(rc, 0);
    expect_clean(fresh, "round trip");
  }
  // Five owners written twice (the dressed record, then the restored owner's) make at least ten
  // block writes; one read per owner makes five begins and five finishes.
  EXPECT_GE(blocks.writes, 10u);
  EXPECT_EQ(blocks.begins, 5u);
  EXPECT_EQ(blocks.finishes, 5u);
}

// Runs the two restore stages by hand to look between them. The first reads to the end of the
// controller and parks it on the actor's transient pointer, with the set's slot still null; the
// second reads the rest and moves the controller into the set.
TEST(AttachedRecords, TheControllerWaitsAsTheTransientOneUntilStageTwo) {
  AttachmentRecordDouble blocks;
  for (uint32_t klass : {(uint32_t)BASIC_CLASS_TAKEOVER, (uint32_t)IMPULSE_PROP_CLASS}) {
    const std::vector<uint8_t> first = dressed_record(klass);
    AttachedWorld w;
    MemoryStream s;
    s.bytes = first;
    // The same progress and stream go to both stages, and the stream has to stay at kUv between
    // them, where the second stage reads on.
    ActorRestoreProgress progress = {};
    Actor* a = nullptr;
    if (klass == IMPULSE_PROP_CLASS)
      ASSERT_EQ(kind5_restore_begin(&a, &w.rig.context, IMPULSE_PROP_BUCKET, &s, &progress), 0);
    else
      ASSERT_EQ(basic_actor_restore_begin(&a, &w.rig.context, BASIC_ACTOR_BUCKET, klass, &s, &progress), 0);
    EXPECT_EQ(progress.stage, RESTORE_STAGE_FIRST_DONE);
    EXPECT_EQ(progress.attached, 1u);
    EXPECT_EQ(s.read_at, kUv);  // the head, the block's header and the controller
    ActorController* transient = klass == IMPULSE_PROP_CLASS ? impulse_prop_of(a)->transient
                                                             : reinterpret_cast<BasicActor*>(a)->transient;
    ControllerOwner* owner = nullptr;
    ASSERT_EQ(controller_owner_of(w.o, &owner), 0);
    ASSERT_NE(transient, nullptr) << klass;
    ASSERT_NE(owner->attachments, nullptr);
    EXPECT_EQ(owner->attachments->controller, nullptr);
    int rc = -1;
    class_record_of(a, &rc);
    EXPECT_EQ(rc, ZARN_EBUSY) << klass;  // half restored: no record yet
    rc = klass == IMPULSE_PROP_CLASS ? kind5_restore_finish(a, &s, &progress)
                                     : basic_actor_restore_finish(a, &s, &progress);
    ASSERT_EQ(rc, 0) << klass;
    EXPECT_EQ(progress.stage, RESTORE_STAGE_DONE);
    // Pointer equality shows that the controller is moved and not built anew. The transient
    // pointer is emptied too, so one place holds it in the end.
    EXPECT_EQ(owner->attachments->controller, transient);
    EXPECT_EQ(klass == IMPULSE_PROP_CLASS ? impulse_prop_of(a)->transient : reinterpret_cast<BasicActor*>(a)->transient,
              nullptr);
    EXPECT_EQ(s.read_at, s.bytes.size());
    EXPECT_EQ(class_record_of(a), first) << klass;
    expect_clean(w, "stages");
  }
}

// Whatever is not an impulse prop goes to basic_actor_update, so a hinged prop must not be passed
// here.
int owner_update(Actor* a) {
  return a->kind == IMPULSE_PROP_KIND ? impulse_prop_update(a) : basic_actor_update(a);
}

// Compares the whole record after each of five steps, so a failure names the first step at which
// the restored owner drifts. State that the steps use but the record leaves out would show up
// here.
TEST(AttachedRecords, ARestoredOwnerStepsOnAsTheOneItWasWrittenFrom) {
  AttachmentRecordDouble blocks;
  for (uint32_t klass : {(uint32_t)BASIC_CLASS_PLAIN, (uint32_t)IMPULSE_PROP_CLASS}) {
    // The written world: two steps, the record, then the records of five more steps.
    std::vector<uint8_t> first;
    // Kept by value, because the written world is gone before the fresh one is made.
    std::vector<std::vector<uint8_t>> later;
    {
      AttachedWorld w;
      Actor* a = attached_owner_make(w, klass);
      ASSERT_NE(a, nullptr);
      if (a->kind == BASIC_ACTOR_KIND) reinterpret_cast<BasicActor*>(a)->life = -1;  // its particles step
      ASSERT_EQ(attached_owner_dress(w), 0);
      w.spare->lit.transform[12] = 250.0f;  // the followed object moved away
      int rc = -1;
      // Two steps before the record put the set partway through its motion, so a restore that just
      // brought back start values would not match.
      for (int i = 0; i < 2; ++i) ASSERT_EQ(owner_update(a), 0) << klass;
      first = attached_owner_write(w, a, &rc);
      ASSERT_EQ(rc, 0);
      for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(owner_update(a), 0) << klass;
        later.push_back(attached_owner_write(w, a, &rc));
        ASSERT_EQ(rc, 0);
      }
    }
    // Guards the comparison further down: if the steps changed nothing, a restored owner that
    // stood still would match as well.
    ASSERT_NE(later.front(), first);  // the steps move the set
    ASSERT_NE(later.back(), later.front());
    AttachedWorld fresh;
    // The fresh world has its own spare object, moved to the same x so that both follow
    // controllers chase the same place.
    fresh.spare->lit.transform[12] = 250.0f;
    Actor* back = nullptr;
    ASSERT_EQ(attached_owner_read(fresh, klass, first, &back), 0) << klass;
    for (size_t i = 0; i < later.size(); ++i) {
      ASSERT_EQ(owner_update(back), 0) << klass;
      int rc = -1;
      EXPECT_EQ(attached_owner_write(fresh, back, &rc), later[i]) << klass << " step " << i;
    }
    expect_clean(fresh, "steps");
  }
}

// A record cut inside one part, or with one header byte changed.
struct ReadCase {
  // The stage that the failure line must name. It need not be where the changed byte lies: a wrong
  // controller code sits in the header but is reported by the controller stage.
  const char* stage;
  size_t cut;       // bytes kept (0: all)
  size_t at;        // a header byte to change (0: none)
  uint32_t value;
  int rc;
};

// The cuts keep one byte of the named part, so the parts before it are complete and that one runs
// short. Afterwards the world must come clean, whichever part failed.
TEST(AttachedRecords, ABlockThatFailsAtAnyStageLeavesTheOwnerRegisteredForTheCleanup) {
  AttachmentRecordDouble blocks;
  // 0x2F is the full 0x3F without bit 4, the particles' flag. Writing 0x80 at header byte 19
  // changes the top byte of the spline count, so 1 becomes 0x80000001, which is negative as a
  // signed 32-bit number.
  const ReadCase cases[] = {
      {"header", kHeader + 1, 0, 0, ZARN_ENODATA},
      {"header", 0, kHeader, 0x7F, ZARN_EINVAL},          // a flag above bit 5
      {"header", 0, kHeader, 0x2F, ZARN_EINVAL},          // particles counted, their flag clear
      {"header", 0, kHeader + 12, 33, ZARN_ERANGE},       // more than 32 particles
      {"header", 0, kHeader + 19, 0x80, ZARN_ERANGE},     // a negative spline count
      {"header", 0, kHeader + 8, 2, ZARN_ENOTSUP},        // impulse byte
      {"header", 0, kHeader + 21, 4, ZARN_ENOTSUP},       // particle kind
      {"controller", 0, kHeader + 4, 8, ZARN_ENOTSUP},    // controller code
      {"controller", kController + 1, 0, 0, ZARN_ENODATA},
      {"uv", kUv + 1, 0, 0, ZARN_ENODATA},
      {"texture", kTexture + 1, 0, 0, ZARN_ENODATA},
      {"impulse", kImpulse + 1, 0, 0, ZARN_ENODATA},
      {"particle", kEmitter + 1, 0, 0, ZARN_ENODATA},
      {"particle", kSprite + 1, 0, 0, ZARN_ENODATA},
      {"spline", kSpline + 1, 0, 0, ZARN_ENODATA},
  };
  for (uint32_t klass : {(uint32_t)BASIC_CLASS_TAKEOVER, (uint32_t)IMPULSE_PROP_CLASS, kHinged}) {
    const std::vector<uint8_t> good = dressed_record(klass);
    ASSERT_FALSE(good.empty());
    for (const ReadCase& c : cases) {
      std::vector<uint8_t> b = good;
      // Zero can mean "not used" for both fields because no case cuts the record to nothing or
      // changes byte 0.
      if (c.cut) b.resize(c.cut);
      if (c.at) b[c.at] = (uint8_t)c.value;
      const std::string what = std::string(c.stage) + " " + std::to_string(c.cut) + "/" + std::to_string(c.at) +
                               " class " + std::to_string(klass);
      // A new world per case, so that what one failed read left behind cannot hide or cause the
      // next failure.
      AttachedWorld w;
      Actor* a = nullptr;
      StderrCapture err;
      EXPECT_EQ(attached_owner_read(w, klass, b, &a), c.rc) << what;
      const std::string text = err.text();
      const std::string line = "REPLAY_ATTACHMENT_FAILURE stage=" + std::string(c.stage) +
                               " error=" + std::to_string(c.rc) + " ";
      EXPECT_NE(text.find(line), std::string::npos) << what << ": " << text;
      if (klass == kHinged) {
        EXPECT_EQ(a, nullptr) << what;  // its one-call read retires what it made
        EXPECT_EQ(w.o->actor, nullptr) << what;
      } else {
        // These owners stay on the object with the error kept in first_error, so retirement can
        // still find them and give back the parts already read.
        ASSERT_NE(a, nullptr) << what;
        EXPECT_EQ(w.o->actor, a) << what;
        EXPECT_EQ(a->first_error, c.rc) << what;
      }
      expect_clean(w, what.c_str());
    }
  }
  // A spline node that failed after it took the spline's links stays in the set, so the
  // retirement puts the spline back.
  const std::vector<uint8_t> good = dressed_record(BASIC_CLASS_PLAIN);
  AttachedWorld w;
  w.rig.world.neighbours.insert_ok = false;
  Actor* a = nullptr;
  StderrCapture err;
  const int rc = attached_owner_read(w, BASIC_CLASS_PLAIN, good, &a);
  EXPECT_NE(rc, 0);
  EXPECT_NE(err.text().find("REPLAY_ATTACHMENT_FAILURE stage=spline error=" + std::to_string(rc)), std::string::npos);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(w.rig.world.splines[0]->spline.refs, 2u);
  // Insertion has to work again before the cleanup, which puts the spline back and brings its refs
  // from 2 to 1.
  w.rig.world.neighbours.insert_ok = true;
  expect_clean(w, "spline taken");
}

// The stream's capacity ends inside a chosen part. A null stage means the owner's own bytes: 10
// falls in the 26-byte head and kTail + 1 in the takeover's 8-byte tail, so the block's failure
// line must be absent while the class line still appears.
TEST(AttachedRecords, AWriterThatFailsInsideTheBlockSaysWhereAndKeepsTheStreamAsFarAsItGot) {
  AttachmentRecordDouble blocks;
  struct Case {
    const char* stage;  // null: the owner's own part
    size_t capacity;
  } cases[] = {
      {nullptr, 10},         {"header", kHeader + 1}, {"controller", kController + 1}, {"uv", kUv + 1},
      {"texture", kTexture + 1}, {"impulse", kImpulse + 1}, {"particle", kEmitter + 1}, {"particle", kSprite + 1},
      {"spline", kSpline + 1}, {nullptr, kTail + 1},
  };
  for (const Case& c : cases) {
    AttachedWorld w;
    Actor* a = attached_owner_make(w, BASIC_CLASS_TAKEOVER);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(attached_owner_dress(w), 0);
    StderrCapture err;
    int rc = -1;
    std::vector<uint8_t> b = attached_owner_write(w, a, &rc, c.capacity);
    const std::string text = err.text();
    EXPECT_EQ(rc, ZARN_ENOSPC) << c.capacity;
    // A piece that does not fit is not stored in part: with a capacity of 27 the record ends at 26
    // bytes or earlier.
    EXPECT_LT(b.size(), c.capacity);
    if (c.stage) {
      EXPECT_NE(text.find("REPLAY_ATTACHMENT_FAILURE stage=" + std::string(c.stage) + " error=28 "), std::string::npos)
          << text;
      EXPECT_NE(text.find(" class=0 id=" + std::to_string(a->id) + " controller=1 "), std::string::npos) << text;
    } else {
      EXPECT_EQ(text.find("REPLAY_ATTACHMENT_FAILURE"), std::string::npos) << text;
    }
    EXPECT_NE(text.find("REPLAY_CLASS0_FAILURE class=0 id=" + std::to_string(a->id) + " error=28 "),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(" attached=1\n"), std::string::npos) << text;
  }
  // The impulse prop's writer reports its own record the same way, bare or dressed.
  for (bool dressed : {false, true}) {
    AttachedWorld w;
    Actor* a = attached_owner_make(w, IMPULSE_PROP_CLASS);
    ASSERT_NE(a, nullptr);
    if (dressed) {
      ASSERT_EQ(attached_owner_dress(w), 0);
    }
    StderrCapture err;
    int rc = -1;
    // Ten bytes end inside the head, before the set's block, so the two runs differ in the
    // attached field of the message.
    attached_owner_write(w, a, &rc, 10);
    EXPECT_EQ(rc, ZARN_ENOSPC);
    const std::string text = err.text();
    EXPECT_NE(text.find("REPLAY_CLASS0_FAILURE class=14 id=" + std::to_string(a->id) + " error=28 "),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(dressed ? " attached=1\n" : " attached=0\n"), std::string::npos) << text;
  }
  // A controller type without a code and a particle kind without a record fail the header.
  AttachedWorld w;
  Actor* a = attached_owner_make(w, BASIC_CLASS_PLAIN);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(attached_owner_dress(w), 0);
  ControllerOwner* owner = nullptr;
  ASSERT_EQ(controller_owner_of(w.o, &owner), 0);
  ActorAttachments* set = owner->attachments;
  // A type equal to the count is one past the last, so it has no replay code. The block's header
  // is refused before a byte of it is written, and the stream keeps the 26-byte head.
  set->controller->type = CONTROLLER_TYPE_COUNT;
  StderrCapture err;
  int rc = -1;
  EXPECT_EQ(attached_owner_write(w, a, &rc).size(), kHeader);
  EXPECT_EQ(rc, ZARN_ENOTSUP);
  // Put back so that the next failure has the particle kind as its sole cause.
  set->controller->type = CONTROLLER_FOLLOW;
  set->particles->kind = 9;
  attached_owner_write(w, a, &rc);
  EXPECT_EQ(rc, ZARN_ENOTSUP);
  set->particles->kind = PARTICLE_EMITTER;
  const std::string text = err.text();
  EXPECT_NE(text.find("stage=header error=129 bytes=26 class=17 id=" + std::to_string(a->id) +
                      " controller=7 particle_kind=0"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("stage=header error=129 bytes=26 class=17 id=" + std::to_string(a->id) +
                      " controller=1 particle_kind=9"),
            std::string::npos)
      << text;
}

// No AttachmentRecordDouble is made here, so the unbuilt ops are in place; the first check makes
// sure that no other test's double is still installed.
TEST(AttachedRecords, WithoutTheReplaysTheBlockIsUnsupported) {
  EXPECT_EQ(attachment_record_ops(), attachment_record_ops_unbuilt());
  for (uint32_t klass : kOwners) {
    AttachedWorld w;
    Actor* a = attached_owner_make(w, klass);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(attached_owner_dress(w), 0);
    StderrCapture err;
    int rc = -1;
    std::vector<uint8_t> b = attached_owner_write(w, a, &rc);
    EXPECT_EQ(rc, ZARN_ENOTSUP) << klass;
    EXPECT_EQ(b.size(), 26u) << klass;  // the head, which says a block follows
    EXPECT_EQ(b[25], 1u);
    const std::string text = err.text();
    if (klass == BASIC_CLASS_TAKEOVER || klass == BASIC_CLASS_EMITTER || klass == BASIC_CLASS_PLAIN) {
      EXPECT_NE(text.find("error=129 bytes=26 attached=1"), std::string::npos) << klass << text;
    }
  }
  // A record that carries a block is refused with 129 the same way.
  for (uint32_t klass : {(uint32_t)BASIC_CLASS_TAKEOVER, kHinged}) {
    std::vector<uint8_t> b;
    {
      // The double is needed to write the record and lives for this block alone, so the read below
      // meets the unbuilt ops again.
      AttachmentRecordDouble blocks;
      b = dressed_record(klass);
    }
    AttachedWorld w;
    Actor* a = nullptr;
    EXPECT_EQ(attached_owner_read(w, klass, b, &a), ZARN_ENOTSUP) << klass;
    // The takeover actor is left registered with its error, while the hinged prop's read retires
    // what it made and leaves nothing to look at.
    if (a) {
      EXPECT_EQ(a->first_error, ZARN_ENOTSUP);
    }
    expect_clean(w, "unbuilt");
  }
}

}  // namespace
