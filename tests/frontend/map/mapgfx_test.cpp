/*
 * Exercises the loader that puts map pictures into five texture slots shared by the map views. A
 * view attaches to get a slot, a request stores the picture's path, and repeated load steps read
 * the file and make the texture. Clearing a loaded slot holds its texture and buffer until enough
 * frames have passed, so a new request waits behind them. Teardown has an order: clear the slot,
 * detach the view, release the textures, then destroy. Calls answer 0 on success and an error
 * number otherwise.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "files/file_service.h"
#include "files/file_service_internal.h"
#include "frontend/map/mapgfx.h"
#include "gfx/draw/texture_slots.h"
#include "host/media/game_tables.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"
#include "tests/support/big_builder.h"
#include "tests/support/draw_rig.h"
#include "tests/support/mapgfx_rig.h"
#include "tests/support/shpx_builder.h"
#include "tests/support/synthetic_volume.h"

namespace {

using mgrig::MapRig;
using mgrig::picture;
using mgrig::view;

TEST(MapGfx, StatusKindsMapToErrors) {
  // Indexed by the status kind: kind 1 gives 2 and kind 5 gives 129. The 5 found at several kinds
  // is also the answer for -1, which lies outside the table.
  const uint32_t expected[10] = {5, 2, 22, 12, 5, 129, 5, 11, 5, 5};
  for (int32_t k = 0; k < 10; ++k) EXPECT_EQ(expected[k], mapgfx_status_error(k)) << k;
  EXPECT_EQ(5u, mapgfx_status_error(-1));
  FileStatus s = {};
  s.kind = 1;
  EXPECT_EQ(2u, mapgfx_file_error(&s));
  // A code in the status takes precedence over its kind: with code 0, kind 1 gives 2, and with
  // code 36 the answer is 36.
  s.code = 36;
  EXPECT_EQ(36u, mapgfx_file_error(&s));
}

TEST(MapGfx, APictureLoadsIntoItsSlotAndTheArchiveIsUnmountedAtTheEnd) {
  // Runs the whole cycle with asynchronous and with direct reads, since both must leave the slot
  // in the same state.
  for (int asynchronous : {1, 0}) {
    MapRig rig;
    ASSERT_TRUE(rig.started);
    ASSERT_EQ(0, rig.create());
    ASSERT_NE(nullptr, rig.gfx->archive) << asynchronous;
    // Starts at 9, which is no valid slot, so the check below proves that attaching wrote the
    // number.
    uint32_t slot = 9;
    ASSERT_EQ(0, mapgfx_attach_view(rig.gfx, view(0), &slot));
    EXPECT_EQ(0u, slot);
    ASSERT_EQ(0, mapgfx_request_peak(rig.gfx, view(0), 1, slot, asynchronous));
    // Peaks count from 0 in the call and from 1 in the file name, so peak 1 asks for "peak2.xsh".
    EXPECT_STREQ("peak2.xsh", rig.gfx->slots[0].path);
    // A request only records what to load, even with direct reads; the reading is left to the load
    // steps.
    EXPECT_EQ(MAPGFX_REQUESTED, mapgfx_slot_state(rig.gfx, 0));
    ASSERT_EQ(0, rig.load(0));
    const MapGfxSlot& s = rig.gfx->slots[0];
    EXPECT_EQ(MAPGFX_LOADED, s.state);
    EXPECT_GE(s.texture, 0);
    EXPECT_EQ(picture(8).size(), s.size);
    // Once the picture is loaded, the request and the file handle must be gone, and the buffer and
    // texture stay.
    EXPECT_EQ(nullptr, s.request);
    EXPECT_EQ(nullptr, s.handle);
    // Still holding its picture, the object cannot go; nor while the view is attached.
    EXPECT_EQ(16, mapgfx_destroy(&rig.gfx));
    EXPECT_EQ(16, mapgfx_detach_view(rig.gfx, view(0), 0));
    ASSERT_EQ(0, mapgfx_slot_clear(rig.gfx, view(0), 0));
    ASSERT_EQ(0, mapgfx_detach_view(rig.gfx, view(0), 0));
    EXPECT_EQ(16, mapgfx_destroy(&rig.gfx));  // the buffer waits out its frames
    // Drops buffer and texture without waiting for the release frame. It is refused with 16 while
    // a view is attached, so it has to come after the detach.
    ASSERT_EQ(0, mapgfx_release_textures(rig.gfx));
    EXPECT_EQ(nullptr, rig.gfx->slots[0].buffer);
    EXPECT_EQ(-1, rig.gfx->slots[0].texture);
    ASSERT_EQ(0, mapgfx_destroy(&rig.gfx));
    EXPECT_EQ(nullptr, rig.gfx);
    // Destroying the object also unmounts its archive, which leaves the file service with none.
    EXPECT_EQ(nullptr, rig.files->archives_head);
  }
}

TEST(MapGfx, AMissingArchiveLetsCreationSucceedAndTheReadFailsWith2) {
  for (int asynchronous : {1, 0}) {
    MapRig rig(false);
    ASSERT_TRUE(rig.started);
    ASSERT_EQ(0, rig.create());
    // A null archive is a valid state after creation; the failure appears when a picture is read.
    EXPECT_EQ(nullptr, rig.gfx->archive);
    uint32_t slot = 0;
    ASSERT_EQ(0, mapgfx_attach_view(rig.gfx, view(0), &slot));
    ASSERT_EQ(0, mapgfx_request_overview(rig.gfx, view(0), slot, asynchronous));
    EXPECT_EQ(2, rig.load(slot)) << asynchronous;
    EXPECT_EQ(2u, rig.gfx->slots[slot].error);
    EXPECT_EQ(2, mapgfx_load_step(rig.gfx));  // latched
    ASSERT_EQ(0, mapgfx_slot_clear(rig.gfx, view(0), slot));
    // A failed read frees at once; a read that ended in a bad picture waits out its frames
    // and reports once more as it goes.
    rig.frames(MAPGFX_RELEASE_FRAMES + 1);
    const int released = mapgfx_load_step(rig.gfx);
    EXPECT_TRUE(released == 0 || released == 2) << released;
    // Whichever way the failed read was released, the next step must find nothing left to report.
    EXPECT_EQ(0, mapgfx_load_step(rig.gfx));
    EXPECT_EQ(0, mapgfx_detach_view(rig.gfx, view(0), slot));
  }
}

TEST(MapGfx, FiveViewsAttachAndASixthWaits) {
  MapRig rig;
  ASSERT_TRUE(rig.started);
  ASSERT_EQ(0, rig.create());
  // A slot with a picture on its way is in use though no view holds it.
  ASSERT_EQ(0, mapgfx_request_overview(rig.gfx, nullptr, 0, 1));
  uint32_t taken = 9;
  ASSERT_EQ(0, mapgfx_attach_view(rig.gfx, view(0), &taken));
  EXPECT_EQ(1u, taken);
  ASSERT_EQ(0, mapgfx_detach_view(rig.gfx, view(0), 1));
  // Slot 0 was requested without a view, so it is cleared with a null view too.
  ASSERT_EQ(0, mapgfx_slot_clear(rig.gfx, nullptr, 0));
  for (uint32_t i = 0; i < 5; ++i) {
    uint32_t slot = 9;
    ASSERT_EQ(0, mapgfx_attach_view(rig.gfx, view((int)i), &slot));
    // Attaching hands out the lowest free slot: views 0 to 4 get slots 0 to 4, and later view 5
    // gets slot 2 once view 2 has left it.
    EXPECT_EQ(i, slot);
  }
  uint32_t slot = 9;
  // 16 means no slot is free for now, while the 22 below marks a wrong pairing of view and slot,
  // or a slot past 4.
  EXPECT_EQ(16, mapgfx_attach_view(rig.gfx, view(5), &slot));
  EXPECT_EQ(22, mapgfx_detach_view(rig.gfx, view(5), 2));  // not its slot
  EXPECT_EQ(22, mapgfx_detach_view(rig.gfx, view(2), 5));
  ASSERT_EQ(0, mapgfx_detach_view(rig.gfx, view(2), 2));
  ASSERT_EQ(0, mapgfx_attach_view(rig.gfx, view(5), &slot));
  EXPECT_EQ(2u, slot);
  // A slot of another view refuses a request; clear_all and release refuse while views are on.
  EXPECT_EQ(16, mapgfx_request_overview(rig.gfx, view(0), 1, 1));
  // The same foreign slot that gave 16 for the overview gives 22 for a peak, so callers cannot
  // count on one code for it.
  EXPECT_EQ(22, mapgfx_request_peak(rig.gfx, view(0), 1, 1, 1));
  EXPECT_EQ(22, mapgfx_request_peak(rig.gfx, view(0), 4, 0, 1));
  EXPECT_EQ(16, mapgfx_clear_all(rig.gfx));
  EXPECT_EQ(16, mapgfx_release_textures(rig.gfx));
  EXPECT_EQ(-1, mapgfx_slot_state(rig.gfx, 5));
}

TEST(MapGfx, PathsAndIds) {
  MapRig rig;
  ASSERT_TRUE(rig.started);
  ASSERT_EQ(0, rig.create());
  uint32_t slot = 0;
  ASSERT_EQ(0, mapgfx_attach_view(rig.gfx, view(0), &slot));
  const std::string fits(MAPGFX_PATH_BYTES - 1 - 4, 'a');  // with ".xsh": 255 characters
  EXPECT_EQ(0, mapgfx_slot_request(rig.gfx, view(0), slot, fits.c_str(), "", 1));
  // The path array is 256 bytes: 251 letters, four for ".xsh" and the terminating zero. One more
  // letter from the suffix no longer fits and gives 38.
  EXPECT_EQ(255u, strlen(rig.gfx->slots[0].path));
  EXPECT_EQ(38, mapgfx_slot_request(rig.gfx, view(0), slot, fits.c_str(), "b", 1));
  EXPECT_EQ(22, mapgfx_slot_request(rig.gfx, view(0), slot, nullptr, "", 1));
  EXPECT_EQ(22, mapgfx_slot_request(rig.gfx, view(0), 5, "a", "", 1));
  ASSERT_EQ(0, mapgfx_slot_load(rig.gfx, view(0), 5, slot, 1));
  EXPECT_STREQ("|lodge.xsh", rig.gfx->slots[0].path);
  // 6 is refused as an id, but -1 below is accepted and answers 0.
  EXPECT_EQ(22, mapgfx_slot_load(rig.gfx, view(0), 6, slot, 1));
  EXPECT_EQ(0, mapgfx_slot_load(rig.gfx, view(0), -1, slot, 1));
  ASSERT_EQ(0, mapgfx_request_peak(rig.gfx, view(0), 2, slot, 1));
  // The blanks before the extension are part of the path and are not trimmed; the load that
  // follows finds its picture by this exact name.
  EXPECT_STREQ("peak3outline   .xsh", rig.gfx->slots[0].path);
  ASSERT_EQ(0, rig.load(0));
  EXPECT_GE(rig.gfx->slots[0].texture, 0);
  // The id's picture loads from the archive by its member name.
  ASSERT_EQ(0, mapgfx_slot_clear(rig.gfx, view(0), 0));
  ASSERT_EQ(0, mapgfx_slot_load(rig.gfx, view(0), 5, slot, 0));
  // Moves past the release frame, so that the old texture can go and the request made above can
  // start.
  rig.frames(MAPGFX_RELEASE_FRAMES + 1);
  ASSERT_EQ(0, rig.load(0));
  EXPECT_EQ(MAPGFX_LOADED, rig.gfx->slots[0].state);
  EXPECT_GE(rig.gfx->slots[0].texture, 0);
}

TEST(MapGfx, ACreationRefusesNamesWithoutTheirEndAndOffThreadCallsAnswer1) {
  MapRig rig;
  ASSERT_TRUE(rig.started);
  // Fills the whole name and leaves no terminating zero, which creation must notice before it uses
  // the name as a string.
  memset(rig.names.entries[3].name, 'x', sizeof rig.names.entries[3].name);
  EXPECT_EQ(22, rig.create());
  EXPECT_EQ(nullptr, rig.gfx);
  // Ends the name properly again, so that the next refusal can come only from the unterminated
  // text.
  rig.names.entries[3].name[19] = 0;
  memset(rig.names.texts[1], 'y', 64);
  EXPECT_EQ(22, rig.create());
  rig.names.texts[1][63] = 0;
  EXPECT_EQ(22, mapgfx_create(nullptr, rig.files, rig.draw.d, &rig.names, &rig.priority));
  EXPECT_EQ(22, mapgfx_create(&rig.gfx, rig.files, nullptr, &rig.names, &rig.priority));
  ASSERT_EQ(0, rig.create());
  EXPECT_EQ(22, rig.create());  // the slot is taken
  int results[4] = {};
  // Calls from a thread other than the creating one answer 1. The results start at 0, so a call
  // that went through would show, and the join comes before they are read.
  std::thread other([&] {
    uint32_t slot = 0;
    results[0] = mapgfx_load_step(rig.gfx);
    results[1] = mapgfx_attach_view(rig.gfx, view(0), &slot);
    results[2] = mapgfx_destroy(&rig.gfx);
    MapGraphics* fresh = nullptr;
    results[3] = mapgfx_create(&fresh, rig.files, rig.draw.d, &rig.names, &rig.priority);
  });
  other.join();
  for (int r : results) EXPECT_EQ(1, r);
  // Sets the flag by hand to stand for a step already under way; a second one is turned away with
  // 16.
  rig.gfx->busy = 1;
  EXPECT_EQ(16, mapgfx_load_step(rig.gfx));
  rig.gfx->busy = 0;
}

struct BadCase {
  const char* what;
  std::vector<uint8_t> bytes;
};

std::vector<BadCase> bad_pictures() {
  std::vector<uint8_t> short23 = picture();
  // The offset field takes bytes 20 to 23, so 23 bytes cut off its last byte.
  short23.resize(23);
  std::vector<uint8_t> offset = picture();
  // Moves the offset to three bytes before the end, so the header is whole but too little data
  // follows it.
  const uint32_t at = (uint32_t)offset.size() - 3;
  memcpy(offset.data() + 20, &at, 4);
  std::vector<uint8_t> past = picture();
  const uint32_t beyond = (uint32_t)past.size() + 1;
  memcpy(past.data() + 20, &beyond, 4);
  std::vector<uint8_t> magic = picture();
  magic[0] = 'X';
  std::vector<uint8_t> large = picture();
  // One byte over the buffer's 34000, with a valid picture at the front, so size alone is the
  // reason to refuse it.
  large.resize(MAPGFX_BUFFER_BYTES + 1, 0);
  return {{"23 bytes", short23}, {"3 data bytes", offset}, {"offset past the end", past},
          {"magic", magic},      {"34001 bytes", large}};
}

TEST(MapGfx, BadPicturesFailWith22AndStayLatched) {
  std::vector<BigMember> members;
  std::vector<BadCase> cases = bad_pictures();
  // The names run from bad0.xsh to bad4.xsh in case order; the loop below builds its requests from
  // the same index.
  for (size_t i = 0; i < cases.size(); ++i) members.push_back(big_member("bad" + std::to_string(i) + ".xsh", cases[i].bytes));
  std::vector<uint8_t> fits = picture();
  // Pads a good picture with zeros to exactly the buffer's size, the largest that must still load.
  fits.resize(MAPGFX_BUFFER_BYTES, 0);
  members.push_back(big_member("fits.xsh", fits));
  for (int asynchronous : {1, 0}) {
    MapRig rig(true, members);
    ASSERT_TRUE(rig.started);
    ASSERT_EQ(0, rig.create());
    uint32_t slot = 0;
    ASSERT_EQ(0, mapgfx_attach_view(rig.gfx, view(0), &slot));
    for (size_t i = 0; i < cases.size(); ++i) {
      const std::string base = "bad" + std::to_string(i);
      ASSERT_EQ(0, mapgfx_slot_request(rig.gfx, view(0), slot, base.c_str(), "", asynchronous)) << cases[i].what;
      rig.frames(MAPGFX_RELEASE_FRAMES + 1);
      EXPECT_EQ(22, rig.load(slot)) << cases[i].what;
      // A further step repeats the error until the slot is cleared, so one bad picture keeps the
      // load step failing.
      EXPECT_EQ(22, mapgfx_load_step(rig.gfx)) << cases[i].what;
      EXPECT_EQ(22u, rig.gfx->slots[slot].error);
      EXPECT_EQ(-1, rig.gfx->slots[slot].texture);
      ASSERT_EQ(0, mapgfx_slot_clear(rig.gfx, view(0), slot)) << cases[i].what;
      rig.frames(MAPGFX_RELEASE_FRAMES + 1);
      // The release pass reports the error once more, then the slot is clean.
      EXPECT_EQ(22, mapgfx_load_step(rig.gfx)) << cases[i].what;
      EXPECT_EQ(nullptr, rig.gfx->slots[slot].buffer);
      EXPECT_EQ(0, mapgfx_load_step(rig.gfx)) << cases[i].what;
    }
    // A picture of exactly the buffer's size is whole.
    ASSERT_EQ(0, mapgfx_slot_request(rig.gfx, view(0), slot, "fits", "", asynchronous));
    rig.frames(MAPGFX_RELEASE_FRAMES + 1);
    EXPECT_EQ(0, rig.load(slot));
    EXPECT_EQ((uint64_t)MAPGFX_BUFFER_BYTES, rig.gfx->slots[slot].size);
    EXPECT_GE(rig.gfx->slots[slot].texture, 0);
  }
}

TEST(MapGfx, AClearedLoadedSlotIsRequestedAtOnceAndLoadsAfterFourteenFrames) {
  MapRig rig;
  ASSERT_TRUE(rig.started);
  ASSERT_EQ(0, rig.create());
  uint32_t slot = 0;
  ASSERT_EQ(0, mapgfx_attach_view(rig.gfx, view(0), &slot));
  ASSERT_EQ(0, mapgfx_request_overview(rig.gfx, view(0), slot, 1));
  ASSERT_EQ(0, rig.load(slot));
  // Kept so that the loop below can tell that the old texture stays in place.
  const int32_t first = rig.gfx->slots[slot].texture;
  ASSERT_GE(first, 0);
  const uint32_t cleared_at = rig.draw.d->frame_counter;
  ASSERT_EQ(0, mapgfx_slot_clear(rig.gfx, view(0), slot));
  // A slot cleared at frame 100 is due for release at frame 114.
  EXPECT_EQ((int32_t)(cleared_at + 14), rig.gfx->slots[slot].release_frame);
  ASSERT_EQ(0, mapgfx_request_peak(rig.gfx, view(0), 0, slot, 1));
  // Fifteen steps, at 0 to 14 frames after the clear. At 14 the counter equals release_frame and
  // the slot still waits, so release needs the counter to be past that frame, not level with it.
  for (uint32_t f = 0; f <= 14; ++f) {
    ASSERT_EQ(0, mapgfx_load_step(rig.gfx)) << f;
    EXPECT_EQ(MAPGFX_REQUESTED, mapgfx_slot_state(rig.gfx, slot)) << f;
    EXPECT_EQ(first, rig.gfx->slots[slot].texture) << f;  // frames in flight may still draw it
    rig.frames(1);
  }
  // Past the release frame: the old texture goes and the new read starts.
  ASSERT_EQ(0, mapgfx_load_step(rig.gfx));
  EXPECT_NE(MAPGFX_REQUESTED, mapgfx_slot_state(rig.gfx, slot));
  ASSERT_EQ(0, rig.load(slot));
  EXPECT_GE(rig.gfx->slots[slot].texture, 0);
  EXPECT_STREQ("peak1.xsh", rig.gfx->slots[slot].path);
  // A loading slot cleared frees its buffer at once.
  ASSERT_EQ(0, mapgfx_slot_clear(rig.gfx, view(0), slot));
  // Fifteen frames, one more than the wait of 14, so the next step releases the slot before the
  // overview is requested.
  rig.frames(15);
  ASSERT_EQ(0, mapgfx_load_step(rig.gfx));
  ASSERT_EQ(0, mapgfx_request_overview(rig.gfx, view(0), slot, 1));
  ASSERT_EQ(0, mapgfx_load_step(rig.gfx));
  // One step may leave the read pending or already finished, depending on timing, so the checks
  // run only when the slot is still loading.
  if (mapgfx_slot_state(rig.gfx, slot) == MAPGFX_LOADING) {
    ASSERT_EQ(0, mapgfx_slot_clear(rig.gfx, view(0), slot));
    // A slot that is still loading has no texture that a frame could be drawing, so its buffer
    // need not wait for the release frame.
    EXPECT_EQ(nullptr, rig.gfx->slots[slot].buffer);
    EXPECT_EQ(MAPGFX_IDLE, mapgfx_slot_state(rig.gfx, slot));
  }
}

}  // namespace
