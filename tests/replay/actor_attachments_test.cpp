// The attachment block through real snapshot streams: every owner of a set writes it
// between its own parts and a fresh world reads it back into the same set; the header is
// checked before anything is made, since the bytes may come from another player's file.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "game/actors/attachments.h"
#include "game/actors/basic_actor.h"
#include "game/actors/carried_spline.h"
#include "game/actors/class_records.h"
#include "game/actors/controller_neighbours.h"
#include "game/actors/impulse_prop.h"
#include "game/actors/particle_attachment.h"
#include "game/actors/prop_actor.h"
#include "host/common/bytes.h"
#include "host/common/status.h"
#include "replay/actor_attachments.h"
#include "replay/replay_streams.h"
#include "replay/snapshot_stream.h"
#include "tests/support/attached_owner_rig.h"
#include "tests/support/stderr_capture.h"

namespace {

// The replays' stream entries and attachment block over whatever the rig installed.
struct RealBlocks {
  ControllerNeighbourOps controller;
  const ControllerNeighbourOps* before = nullptr;
  ActorRecordStreamOps records;
  const ActorRecordStreamOps* records_before = nullptr;
  AttachmentRecordOps blocks;
  const AttachmentRecordOps* blocks_before = nullptr;
  RealBlocks() {
    // Copies the table in force, so entries the replay fill does not set keep the rig's version. A
    // RealBlocks therefore has to be constructed after its AttachedWorld; being destroyed first,
    // it also puts the rig's tables back while the rig still exists.
    controller = *controller_neighbours();
    replay_streams_fill_controller(&controller);
    before = controller_neighbours_install(&controller);
    // The record table starts from the unbuilt operations instead of the installed ones.
    records = *actor_record_stream_ops_unbuilt();
    replay_streams_fill_actor_records(&records);
    records_before = actor_record_stream_ops_install(&records);
    replay_attachment_ops_fill(&blocks, nullptr);
    blocks_before = attachment_record_ops_install(&blocks);
  }
  ~RealBlocks() {
    controller_neighbours_install(before);
    actor_record_stream_ops_install(records_before);
    attachment_record_ops_install(blocks_before);
  }
};

struct Stream {
  SnapshotStream s;
  explicit Stream(uint32_t size = 65536) {
    snapshot_stream_init(&s);
    EXPECT_EQ(snapshot_stream_alloc(&s, size), 0);
  }
  // Loads recorded bytes for reading. The spare byte keeps the allocation above zero for an empty
  // vector and is not counted by left(), which must reach 0 once a record is fully read.
  explicit Stream(const std::vector<uint8_t>& bytes) : Stream((uint32_t)bytes.size() + 1) {
    EXPECT_EQ(snapshot_stream_write(&s, bytes.data(), (uint32_t)bytes.size()), 0);
  }
  ~Stream() { snapshot_stream_release(&s); }
  std::vector<uint8_t> bytes() const { return std::vector<uint8_t>(s.data, s.data + s.used); }
  uint32_t left() const {
    uint32_t n = 0;
    snapshot_stream_remaining(&s, &n);
    return n;
  }
};

const uint32_t kOwners[] = {BASIC_CLASS_TAKEOVER, BASIC_CLASS_EMITTER, BASIC_CLASS_PLAIN, IMPULSE_PROP_CLASS,
                            HINGED_CLASS};
// Bytes of an owner's record ahead of its attachment block, the same for all five classes. Offsets
// into the block count from here.
const size_t kHeader = 26;

// Hinged props have record functions of their own. Writing can choose by the actor's kind; reading
// has to choose by class, since no actor exists yet.
int owner_write(AttachedWorld& w, Actor* a, SnapshotStream* s) {
  return a->kind == PROP_KIND_HINGED ? hinged_prop_replay_write(a, w.spawn(), s) : actor_record_write(a, s);
}
int owner_read(AttachedWorld& w, uint32_t klass, SnapshotStream* s, Actor** slot) {
  return klass == HINGED_CLASS ? hinged_prop_replay_read(slot, &w.rig.context, 1, &kAttachedPropModel, s)
                               : actor_record_read(klass, slot, &w.rig.context, 1, s);
}

// Builds, dresses and writes an owner in a world that is gone on return, so only the bytes reach
// the reading side. An empty result means the owner could not be made.
std::vector<uint8_t> dressed_record(uint32_t klass) {
  AttachedWorld w;
  RealBlocks real;
  Actor* a = attached_owner_make(w, klass);
  if (!a) return {};
  EXPECT_EQ(attached_owner_dress(w), 0);
  Stream s;
  EXPECT_EQ(owner_write(w, a, &s.s), 0) << klass;
  return s.bytes();
}

// A world with one dressed plain basic actor, for the failure cases.
struct Dressed {
  AttachedWorld w;
  RealBlocks real;
  Actor* a = nullptr;
  ActorAttachments* set = nullptr;
  // Takes the set from the controller owner of the world's object, so cases can edit the live set
  // directly.
  Dressed() {
    a = attached_owner_make(w, BASIC_CLASS_PLAIN);
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(attached_owner_dress(w), 0);
    ControllerOwner* owner = nullptr;
    EXPECT_EQ(controller_owner_of(w.o, &owner), 0);
    set = owner->attachments;
  }
  // Runs before the members are destroyed, so the actors retire while the replay tables are still
  // installed.
  ~Dressed() { w.rig.retire_everything(); }
};

TEST(ActorAttachments, EveryOwnerRoundTripsItsSetByteForByte) {
  for (uint32_t klass : kOwners) {
    const std::vector<uint8_t> first = dressed_record(klass);
    // Stops here for an empty or short record, before the fixed offsets below are indexed.
    ASSERT_GT(first.size(), kHeader + ATTACHMENT_HEADER_SIZE) << klass;
    EXPECT_EQ(first[25], 1u) << klass;
    const uint8_t* h = first.data() + kHeader;
    // All six presence bits, 0 to 5, are set because the dressed set has one of everything.
    EXPECT_EQ(h[0], 0x3Fu) << klass;
    EXPECT_EQ(h[4], controller_replay_code(CONTROLLER_FOLLOW));
    EXPECT_EQ(h[8], 1u);
    EXPECT_EQ(load_le32(h + 12), 2u);
    EXPECT_EQ(load_le32(h + 16), 1u);
    EXPECT_EQ(h[20], PARTICLE_EMITTER);
    EXPECT_EQ(h[21], PARTICLE_SPRITE);
    // Particle kinds take one byte each from offset 20, with room for 32. Two are in use, so 22 to
    // 51 must be zero.
    for (int i = 22; i < 52; ++i) EXPECT_EQ(h[i], 0u) << i;

    // Reading into a second world shows that the bytes alone rebuild the set, with nothing taken
    // over from the writer's objects.
    AttachedWorld fresh;
    RealBlocks real;
    Stream in(first);
    Actor* back = nullptr;
    ASSERT_EQ(owner_read(fresh, klass, &in.s, &back), 0) << klass;
    EXPECT_EQ(in.left(), 0u) << klass;
    ASSERT_NE(back, nullptr);
    ControllerOwner* owner = nullptr;
    ASSERT_EQ(controller_owner_of(fresh.o, &owner), 0);
    const ActorAttachments* set = owner->attachments;
    ASSERT_NE(set, nullptr);
    ASSERT_NE(set->particles, nullptr);
    EXPECT_EQ(set->particles->kind, PARTICLE_EMITTER);  // back in list order
    ASSERT_NE(set->particles->next, nullptr);
    EXPECT_EQ(set->particles->next->kind, PARTICLE_SPRITE);
    ASSERT_NE(set->impulse, nullptr);
    // The impulse must point at the reading world's own object, not at the one it had when
    // written.
    EXPECT_EQ(set->impulse->object, fresh.spare);
    Stream again;
    ASSERT_EQ(owner_write(fresh, back, &again.s), 0);
    // Writing the rebuilt set again catches any field the checks above do not name: whatever was
    // lost or changed in reading shows as a differing byte.
    EXPECT_EQ(again.bytes(), first) << klass;
    fresh.rig.retire_everything();
  }
}

TEST(ActorAttachments, TheHeaderRefusesWhatTheWriterCannotSay) {
  Dressed d;
  Stream s;
  // 33 particles: the nodes are only counted, never written.
  std::vector<ParticleAttachment> extra(33);
  for (size_t i = 0; i < extra.size(); ++i) {
    extra[i].kind = PARTICLE_SPRITE;
    extra[i].next = i + 1 < extra.size() ? &extra[i + 1] : nullptr;
  }
  // A shallow copy: the list and pointers can be swapped or cleared without touching the dressed
  // set, which d still has to retire.
  ActorAttachments many = *d.set;
  many.particles = extra.data();
  StderrCapture err;
  EXPECT_EQ(actor_attachments_write(&many, d.w.o, d.w.spawn(), &s.s), ZARN_EOVERFLOW);
  extra[32].next = nullptr;
  // Shrinking a vector does not move its elements, so the next pointers among the first 32 nodes
  // stay valid. Node 31 still points at the removed one until the next line ends the list there.
  extra.resize(32);
  extra[31].next = nullptr;
  many.particles = extra.data();
  // With the other parts cleared, the particle records are all that can follow the header.
  many.controller = nullptr;
  many.uv_scroll = nullptr;
  many.texture = nullptr;
  many.impulse = nullptr;
  many.splines = nullptr;
  // 32 is the most the header holds; the sprites fail their own records afterwards.
  EXPECT_EQ(s.s.used, 0u);
  const int at32 = actor_attachments_write(&many, d.w.o, d.w.spawn(), &s.s);
  EXPECT_NE(at32, ZARN_EOVERFLOW);
  EXPECT_GE(s.s.used, (uint32_t)ATTACHMENT_HEADER_SIZE);
  if (s.s.used >= ATTACHMENT_HEADER_SIZE) {
    EXPECT_EQ(load_le32(s.s.data + 12), 32u);
  }
  // A legacy stream and a missing argument.
  Stream legacy;
  // The format is changed on an empty stream, so the zero used bytes below show that the refusal
  // came before any write.
  legacy.s.format = SNAPSHOT_FORMAT_LEGACY;
  EXPECT_EQ(actor_attachments_write(d.set, d.w.o, d.w.spawn(), &legacy.s), ZARN_EINVAL);
  EXPECT_EQ(legacy.s.used, 0u);
  EXPECT_EQ(actor_attachments_write(nullptr, d.w.o, d.w.spawn(), &s.s), ZARN_EINVAL);
  // One capture spans all the writes above, so the expected line is searched for in the text, not
  // compared with the whole.
  const std::string text = err.text();
  EXPECT_NE(text.find("REPLAY_ATTACHMENT_FAILURE stage=header error=132 bytes=0 class=17 id=" +
                      std::to_string(d.a->id) + " controller=1 particle_kind=0\n"),
            std::string::npos)
      << text;
}

TEST(ActorAttachments, EachControllerTypeWritesItsCode) {
  // Stored codes indexed by the controller's type in memory: type 0 is written as 3 and type 3 as
  // 1. A type added without an entry here would be expected as 0, a code the reader refuses.
  const uint8_t codes[CONTROLLER_TYPE_COUNT] = {3, 4, 2, 1, 6, 7, 5};
  Dressed d;
  const uint32_t type = d.set->controller->type;
  for (uint32_t t = 0; t < CONTROLLER_TYPE_COUNT; ++t) {
    d.set->controller->type = t;
    Stream s;
    StderrCapture err;  // a controller of another type may not save from these samples
    // The result is ignored because the later parts may fail; the header with the code at byte 4
    // is already in the stream by then.
    actor_attachments_write(d.set, d.w.o, d.w.spawn(), &s.s);
    ASSERT_GE(s.s.used, (uint32_t)ATTACHMENT_HEADER_SIZE) << t;
    EXPECT_EQ(s.s.data[4], codes[t]) << t;
  }
  // The real type goes back before d retires the controller.
  d.set->controller->type = type;
}

// The dressed set's block alone, with the header patched by the case.
std::vector<uint8_t> block_of(Dressed& d) {
  Stream s;
  EXPECT_EQ(actor_attachments_write(d.set, d.w.o, d.w.spawn(), &s.s), 0);
  return s.bytes();
}

TEST(ActorAttachments, ABadHeaderIsRefusedBeforeAnythingIsMade) {
  // Each case spoils one header field of a good block. 0x7F adds bit 6 to the six known flags;
  // 0x1F drops bit 5 while the spline count stays 1; 0x80000000 is negative as a signed count.
  // Offsets 20 and 21 are the kinds of the two particles.
  struct Case {
    const char* what;
    size_t offset;
    uint32_t value;
    // True stores the value as a little-endian 32-bit word, false as a single byte.
    bool word;
    int rc;
    const char* stage;
  } cases[] = {
      {"code 8", 4, 8, false, ZARN_ENOTSUP, "controller"},
      {"code 0", 4, 0, false, ZARN_ENOTSUP, "controller"},
      {"flags 64", 0, 0x7F, false, ZARN_EINVAL, "header"},
      {"33 particles", 12, 33, true, ZARN_ERANGE, "header"},
      {"negative splines", 16, 0x80000000u, true, ZARN_ERANGE, "header"},
      {"splines without bit 5", 0, 0x1F, false, ZARN_EINVAL, "header"},
      {"kind 4", 20, 4, false, ZARN_ENOTSUP, "header"},
      {"kind 0", 21, 0, false, ZARN_ENOTSUP, "header"},
  };
  Dressed d;
  const std::vector<uint8_t> good = block_of(d);
  for (const Case& c : cases) {
    std::vector<uint8_t> b = good;
    if (c.word)
      store_le32(b.data() + c.offset, c.value);
    else
      b[c.offset] = (uint8_t)c.value;
    AttachedWorld fresh;
    RealBlocks real;
    Actor* owner = attached_owner_make(fresh, BASIC_CLASS_PLAIN);
    ASSERT_NE(owner, nullptr);
    Stream in(b);
    ActorAttachments* set = nullptr;
    ActorController* controller = nullptr;
    AttachmentReadProgress p;
    StderrCapture err;
    EXPECT_EQ(actor_attachments_read_begin(&set, &controller, owner, fresh.o, &fresh.rig.context, &in.s, &p), c.rc)
        << c.what;
    // Both outputs must still be null: a refused header leaves the caller nothing to release.
    EXPECT_EQ(set, nullptr) << c.what;
    EXPECT_EQ(controller, nullptr) << c.what;
    EXPECT_NE(err.text().find("stage=" + std::string(c.stage) + " error=" + std::to_string(c.rc)), std::string::npos)
        << c.what << err.text();
    fresh.rig.retire_everything();
  }
  // Bit 4 clear with two particles.
  std::vector<uint8_t> b(good.begin(), good.begin() + ATTACHMENT_HEADER_SIZE);
  b[0] = ATTACHMENT_HAS_UV_SCROLL;
  // The spline count goes to 0 along with bit 5, so the spline rule cannot be what refuses this
  // header.
  store_le32(b.data() + 16, 0);
  store_le32(b.data() + 12, 2);
  AttachedWorld fresh;
  RealBlocks real;
  Actor* owner = attached_owner_make(fresh, BASIC_CLASS_PLAIN);
  ASSERT_NE(owner, nullptr);
  Stream in(b);
  ActorAttachments* set = nullptr;
  ActorController* controller = nullptr;
  AttachmentReadProgress p;
  StderrCapture err;
  EXPECT_EQ(actor_attachments_read_begin(&set, &controller, owner, fresh.o, &fresh.rig.context, &in.s, &p),
            ZARN_EINVAL);
  EXPECT_EQ(set, nullptr);
  // A short header.
  Stream short_in(std::vector<uint8_t>(b.begin(), b.begin() + 51));
  EXPECT_EQ(actor_attachments_read_begin(&set, &controller, owner, fresh.o, &fresh.rig.context, &short_in.s, &p),
            ZARN_ENODATA);
  EXPECT_EQ(set, nullptr);
  fresh.rig.retire_everything();
}

TEST(ActorAttachments, TheSecondStageRefusesAnImpulseWithoutItsByte) {
  Dressed d;
  std::vector<uint8_t> b = block_of(d);
  // The impulse flag in byte 0 stays set. The first stage does not compare the two, so it
  // succeeds, and the contradiction only comes out when the impulse itself is read.
  b[8] = 0;
  AttachedWorld fresh;
  RealBlocks real;
  Actor* owner = attached_owner_make(fresh, BASIC_CLASS_PLAIN);
  ASSERT_NE(owner, nullptr);
  Stream in(b);
  ActorAttachments* set = nullptr;
  ActorController* controller = nullptr;
  AttachmentReadProgress p;
  ASSERT_EQ(actor_attachments_read_begin(&set, &controller, owner, fresh.o, &fresh.rig.context, &in.s, &p), 0);
  ASSERT_NE(set, nullptr);
  ASSERT_NE(controller, nullptr);
  // The first stage returns the controller separately; the caller attaches it before the second
  // stage runs.
  set->controller = controller;
  StderrCapture err;
  EXPECT_EQ(actor_attachments_read_rest(set, fresh.o, &fresh.rig.context, &in.s, &p), ZARN_ENOTSUP);
  EXPECT_NE(err.text().find("stage=impulse error=129"), std::string::npos) << err.text();
  EXPECT_NE(set->uv_scroll, nullptr);  // made before the failure, left for the owner
  EXPECT_EQ(set->impulse, nullptr);
  ControllerOwner* o = nullptr;
  ASSERT_EQ(controller_owner_of(fresh.o, &o), 0);
  // The half-filled set is given to its owner, so that retiring the world reaches the parts made
  // before the failure.
  o->attachments = set;
  fresh.rig.retire_everything();
}

}  // namespace
