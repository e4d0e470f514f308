// The course's stream blit as the product installs it: the course load's create makes one
// named 256 x 256 texture slot of the module's draw context and keeps the record on the
// context; the retire's destroy gives the slot back. A failed or refused create holds no
// slot, a refused destroy keeps the blit for the retire's next call.
#include <gtest/gtest.h>

#include <string.h>

#include <memory>

#include "game/course/course_ops.h"
#include "game/course/gameplay_loader.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "gfx/draw/draw_context.h"
#include "gfx/draw/texture_slot_table.h"
#include "gfx/world/stream_blit.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "tests/support/draw_rig.h"

namespace {

int slots_held(const DrawContext* d) {
  int n = 0;
  for (const TextureSlot* slot : d->textures.slots) n += slot ? 1 : 0;
  return n;
}

struct BlitRig {
  DrawRig draw;
  ModuleLinks links = {};
  std::unique_ptr<GameModule> module{new GameModule{}};
  std::unique_ptr<GameplayContext> gameplay{new GameplayContext{}};
  std::unique_ptr<GameplayLoader> loader{new GameplayLoader{}};
  int before = 0;

  BlitRig() {
    links.services.renderer = draw.renderer();
    links.services.draw_context = draw.d;
    module->links = &links;
    gameplay->module = module.get();
    gameplay->course_slots.open = 1;
    loader->load.link.context = gameplay.get();
    before = slots_held(draw.d);
  }
  ~BlitRig() {
    // Whatever a failed case left is given back before the draw context goes.
    if (gameplay->course_slots.stream_blit) {
      StepResult out{};
      gameplay->course_slots.open = 1;
      destroy(&out);
    }
  }
  StreamBlit* blit() const { return gameplay->course_slots.stream_blit; }
  int create() { return course_ops()->stream_blit_create(course_ops()->context, &loader->load); }
  int destroy(StepResult* out) {
    const GameplayLoadOps* o = gameplay_load_ops();
    return o->stream_blit_destroy(o->context, loader.get(), GC_STREAM_BLIT_DESTROY, 0, out);
  }
};

TEST(ProductStreamBlit, CreateMakesOneNamedSlotAndDestroyGivesItBack) {
  ASSERT_EQ(product_assembly_install(), 0);
  BlitRig rig;
  ASSERT_NE(rig.draw.d, nullptr);
  ASSERT_EQ(rig.create(), 0);
  ASSERT_NE(rig.blit(), nullptr);
  EXPECT_EQ(slots_held(rig.draw.d), rig.before + 1);
  const TextureSlot* slot = texture_slot_at(&rig.draw.d->textures, rig.blit()->slot);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->width, 256u);
  EXPECT_EQ(slot->height, 256u);
  EXPECT_EQ(slot->format, 4u);
  ASSERT_NE(slot->name, nullptr);
  EXPECT_STREQ(slot->name, "StreamBlitTex");

  // A second create is refused and makes nothing.
  StreamBlit* first = rig.blit();
  EXPECT_EQ(rig.create(), ZARN_EBUSY);
  EXPECT_EQ(rig.blit(), first);
  EXPECT_EQ(slots_held(rig.draw.d), rig.before + 1);

  StepResult out{};
  ASSERT_EQ(rig.destroy(&out), 0);
  EXPECT_EQ(out.done, 1u);
  EXPECT_EQ(rig.blit(), nullptr);
  EXPECT_EQ(slots_held(rig.draw.d), rig.before);
  // None left: done at once.
  out = StepResult{};
  EXPECT_EQ(rig.destroy(&out), 0);
  EXPECT_EQ(out.done, 1u);
  // And the context takes a new one.
  ASSERT_EQ(rig.create(), 0);
  EXPECT_EQ(slots_held(rig.draw.d), rig.before + 1);
}

TEST(ProductStreamBlit, AFailedCreateHoldsNothing) {
  ASSERT_EQ(product_assembly_install(), 0);
  struct Case {
    const char* name;
    void (*arrange)(BlitRig*);
    int rc;
  } cases[] = {
      {"host out of memory",
       [](BlitRig* r) {
         GfxProducerAnswer a;
         a.result = 9;
         r->draw.producer.answer_next(a);
       },
       ZARN_ENOMEM},
      {"host image refused",
       [](BlitRig* r) {
         GfxProducerAnswer a;
         a.result = 12;
         r->draw.producer.answer_next(a);
       },
       ZARN_EIO},
      {"closed context", [](BlitRig* r) { r->gameplay->course_slots.open = 0; }, ZARN_EINVAL},
      {"no renderer", [](BlitRig* r) { r->links.services.renderer = nullptr; }, ZARN_EINVAL},
      {"no draw context", [](BlitRig* r) { r->links.services.draw_context = nullptr; }, ZARN_EINVAL},
      {"no module", [](BlitRig* r) { r->gameplay->module = nullptr; }, ZARN_EINVAL},
  };
  for (const Case& c : cases) {
    BlitRig rig;
    c.arrange(&rig);
    EXPECT_EQ(rig.create(), c.rc) << c.name;
    EXPECT_EQ(rig.blit(), nullptr) << c.name;
    EXPECT_EQ(slots_held(rig.draw.d), rig.before) << c.name;
    rig.draw.producer.drop_answers();
  }
}

// The slot's release refused (a reader still draws from it): the blit stays whole for the
// retire's next call, which gives it back once the reader is gone.
TEST(ProductStreamBlit, ARefusedDestroyKeepsTheBlitForTheNextCall) {
  ASSERT_EQ(product_assembly_install(), 0);
  BlitRig rig;
  ASSERT_EQ(rig.create(), 0);
  TextureSlot* slot = texture_slot_at(&rig.draw.d->textures, rig.blit()->slot);
  ASSERT_NE(slot, nullptr);
  slot->readers = 1;
  StepResult out{};
  EXPECT_EQ(rig.destroy(&out), ZARN_EBUSY);
  EXPECT_EQ(out.done, 0u);
  ASSERT_NE(rig.blit(), nullptr);
  EXPECT_EQ(slots_held(rig.draw.d), rig.before + 1);
  slot->readers = 0;
  ASSERT_EQ(rig.destroy(&out), 0);
  EXPECT_EQ(out.done, 1u);
  EXPECT_EQ(rig.blit(), nullptr);
  EXPECT_EQ(slots_held(rig.draw.d), rig.before);
  // A closed context is refused before anything is looked at.
  rig.gameplay->course_slots.open = 0;
  EXPECT_EQ(rig.destroy(&out), ZARN_EINVAL);
}

}  // namespace
