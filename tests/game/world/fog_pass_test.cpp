/*
 * Takes the fog pass through create, draw, state and destroy with the renderer replaced by
 * scripted answers. FogRig wires a FogDouble's callbacks into a GameplayFog and an open
 * WorldHolder. A successful create hangs a pass on the fog and adds one to the holder's tail, and
 * destroy gives that count back. Tests change a flag or return code in the double, the holder or
 * the pass, make a call, and read the status and what reached the callbacks.
 */
#include "game/world/fog_pass.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/world/world_holder.h"
#include "host/common/status.h"

namespace {

struct FogDouble {
  int on_renderer = 1;
  // Zero is success for each of these; a test sets one to make just that callback fail.
  int links_rc = 0, state_rc = 0, texture_rc = 0, draw_rc = 0, sticky = 0;
  uint64_t default_state = 0;
  uint32_t runs = 0, draws = 0, last_count = 0;
  uint64_t drawn_state = 0;
  uint16_t drawn_texture = 0;
  std::string texture_name;
  // The one object that object_drawable turns down; null matches none of the rig's objects.
  const void* undrawable = nullptr;
  FogPassOps ops{};
};
FogDouble* fd(void* c) { return static_cast<FogDouble*>(c); }

struct FogRig {
  FogDouble d;
  WorldHolder holder{};
  GameplayFog fog{};
  // More entries than the 128 a draw accepts, so the refused count of 129 still lies inside the
  // array.
  std::vector<int> objects_storage = std::vector<int>(200);
  std::vector<const void*> objects;
  FogRig() {
    holder.open = 1;
    // The pointers stay good because objects_storage is not resized after this loop.
    for (int& o : objects_storage) objects.push_back(&o);
    // The ops, the fog and the objects point into the rig itself, so a FogRig must not be copied
    // or moved.
    d.ops.context = &d;
    d.ops.on_renderer = [](void* c) { return fd(c)->on_renderer; };
    // Runs the function at once on the calling thread and counts it; one create is expected to
    // cost one run.
    d.ops.run_on_renderer = [](void* c, int (*fn)(void*), void* arg) {
      fd(c)->runs++;
      return fn(arg);
    };
    d.ops.links_ready = [](void* c) { return fd(c)->links_rc; };
    d.ops.sprite_state = [](void* c, uint64_t* state, uint32_t* companion) {
      *state = fd(c)->default_state;
      *companion = 0x55;
      return fd(c)->state_rc;
    };
    d.ops.effect_texture = [](void* c, const char* name, uint16_t* selector) {
      fd(c)->texture_name = name;
      *selector = 9;
      return fd(c)->texture_rc;
    };
    d.ops.object_drawable = [](void* c, const void* o) { return o != fd(c)->undrawable ? 1 : 0; };
    d.ops.fog_draw = [](void* c, const void* const*, uint32_t count, uint64_t state, uint32_t, uint16_t texture) {
      fd(c)->draws++;
      fd(c)->last_count = count;
      fd(c)->drawn_state = state;
      fd(c)->drawn_texture = texture;
      return fd(c)->draw_rc;
    };
    d.ops.sticky_error = [](void* c) { return fd(c)->sticky; };
    fog.holder = &holder;
    fog.open = 1;
    fog.ops = &d.ops;
  }
};

TEST(FogPass, CreateRewritesTheSpriteStateAndTakesATailCount) {
  FogRig rig;
  // Starting from all ones makes each bit that create clears visible in the state handed to the
  // draw.
  rig.d.default_state = ~0ull;
  ASSERT_EQ(fog_pass_create(&rig.fog), 0);
  EXPECT_EQ(rig.holder.tail, 1u);
  EXPECT_EQ(rig.d.texture_name, "mist");
  EXPECT_EQ(rig.d.runs, 1u);
  EXPECT_EQ(fog_pass_create(&rig.fog), ZARN_EBUSY);
  ASSERT_EQ(fog_pass_draw(&rig.fog, rig.objects.data(), 128), 0);
  // Bits 1, 3, 5, 6, 15, 16, 58, 61, 62 and 63 come out cleared and the rest stay set.
  EXPECT_EQ(rig.d.drawn_state, 0x1BFFFFFFFFFE7F95ull);
  EXPECT_EQ(rig.d.drawn_texture, 9u);
  EXPECT_EQ(rig.d.last_count, 128u);
  EXPECT_EQ(fog_pass_state(&rig.fog), 0);
  ASSERT_EQ(fog_pass_destroy(&rig.fog), 0);
  EXPECT_EQ(rig.holder.tail, 0u);
  // With no pass left, destroy has nothing to give back and still succeeds.
  EXPECT_EQ(fog_pass_destroy(&rig.fog), 0);
}

TEST(FogPass, CreateRefusalsFreeTheRecordAndLeaveTheCount) {
  struct Case {
    const char* what;
    void (*arrange)(FogRig*);
    int rc;
  } cases[] = {
      {"closed context", [](FogRig* r) { r->fog.open = 0; }, ZARN_EINVAL},
      {"closing holder", [](FogRig* r) { r->holder.closing = 1; }, ZARN_EINVAL},
      {"no holder", [](FogRig* r) { r->fog.holder = nullptr; }, ZARN_EINVAL},
      {"missing links", [](FogRig* r) { r->d.links_rc = ZARN_ENODATA; }, ZARN_ENODATA},
      {"tail full", [](FogRig* r) { r->holder.tail = UINT32_MAX; }, ZARN_EOVERFLOW},
      {"no sprite state", [](FogRig* r) { r->d.state_rc = ZARN_EIO; }, ZARN_EIO},
      {"no mist", [](FogRig* r) { r->d.texture_rc = ZARN_ENOENT; }, ZARN_ENOENT},
  };
  for (const Case& c : cases) {
    FogRig rig;
    c.arrange(&rig);
    // Read after the row has been arranged, because the full-tail row starts at UINT32_MAX and not
    // at 0.
    const uint32_t tail = rig.holder.tail;
    EXPECT_EQ(fog_pass_create(&rig.fog), c.rc) << c.what;
    EXPECT_EQ(rig.fog.pass, nullptr) << c.what;
    EXPECT_EQ(rig.holder.tail, tail) << c.what;
  }
}

TEST(FogPass, DrawRefusals) {
  FogRig rig;
  ASSERT_EQ(fog_pass_create(&rig.fog), 0);
  EXPECT_EQ(fog_pass_draw(&rig.fog, rig.objects.data(), 129), ZARN_EOVERFLOW);
  EXPECT_EQ(fog_pass_draw(&rig.fog, nullptr, 1), ZARN_EINVAL);
  // A null list is accepted when the count is 0, and only then.
  EXPECT_EQ(fog_pass_draw(&rig.fog, nullptr, 0), 0);
  // Index 3 falls inside a draw of four objects and just outside a draw of three, so the two calls
  // below differ only in reaching it.
  rig.d.undrawable = rig.objects[3];
  EXPECT_EQ(fog_pass_draw(&rig.fog, rig.objects.data(), 4), ZARN_ENODATA);
  EXPECT_EQ(fog_pass_draw(&rig.fog, rig.objects.data(), 3), 0);
  rig.d.on_renderer = 0;
  EXPECT_EQ(fog_pass_draw(&rig.fog, rig.objects.data(), 3), ZARN_EPERM);
  EXPECT_EQ(fog_pass_state(&rig.fog), ZARN_EPERM);
  rig.d.on_renderer = 1;
  WorldHolder other{};
  rig.fog.holder = &other;  // the pass belongs to another holder
  EXPECT_EQ(fog_pass_draw(&rig.fog, rig.objects.data(), 3), ZARN_EBUSY);
  rig.fog.holder = &rig.holder;
  // Setting the flag by hand imitates a draw in progress; draw, state and destroy all have to
  // refuse until it is cleared.
  rig.fog.pass->drawing = 1;
  EXPECT_EQ(fog_pass_draw(&rig.fog, rig.objects.data(), 3), ZARN_EBUSY);
  EXPECT_EQ(fog_pass_state(&rig.fog), ZARN_EBUSY);
  EXPECT_EQ(fog_pass_destroy(&rig.fog), ZARN_EBUSY);
  rig.fog.pass->drawing = 0;
  // A failed draw answers the draw context's sticky error, else 5, and is not left drawing.
  rig.d.draw_rc = ZARN_EINVAL;
  // The callback's own ZARN_EINVAL does not come through: with no sticky error the answer is
  // ZARN_EIO, and with one it is that error.
  EXPECT_EQ(fog_pass_draw(&rig.fog, rig.objects.data(), 3), ZARN_EIO);
  rig.d.sticky = ZARN_ENOMEM;
  EXPECT_EQ(fog_pass_draw(&rig.fog, rig.objects.data(), 3), ZARN_ENOMEM);
  EXPECT_EQ(fog_pass_state(&rig.fog), 0);
  EXPECT_EQ(fog_pass_destroy(&rig.fog), 0);
}

}  // namespace
