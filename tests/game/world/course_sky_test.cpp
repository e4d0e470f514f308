/*
 * Checks course_sky_draw through an installed table of callbacks that supply the sky switches, the
 * camera frame, the record push and pop, and the draw. SkyRig links a context, holder, settings,
 * draw context and object so that a draw succeeds, and each test then breaks one link or scripts
 * one failure. A successful run pushes a changed copy of the current render state, updates the
 * object's flags, draws once and pops. A failed draw is stored in the sky's error and blocks later
 * draws, while refusals before the draw leave that error as it was.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

#include "game/actors/world_object.h"
#include "game/loop/race_session.h"
#include "game/world/course_sections.h"
#include "game/world/world_holder.h"
#include "gfx/draw/draw_context.h"
#include "gfx/draw/render_state.h"
#include "host/common/status.h"

namespace {

// A context whose sky holds an object of its own holder, with scripted scene neighbours
// that record what the draw pushes and draws.
struct SkyRig {
  std::unique_ptr<GameplayContext> ctx{new GameplayContext()};
  std::unique_ptr<WorldHolder> holder = std::make_unique<WorldHolder>();
  RenderSettings* settings = (RenderSettings*)calloc(1, sizeof(RenderSettings));
  DrawContext* draw = (DrawContext*)calloc(1, sizeof(DrawContext));
  WorldObject* object = (WorldObject*)calloc(1, sizeof(WorldObject));
  CourseSky sky{};
  RenderStateRecord current{0x00400000u, 0xFFFFFFFFu, 0xFFFFFFFFu, {1, 2, 3, 4}};
  int view_word = 0;
  int32_t on = 1, off = 0;
  int frame_rc = 0, push_rc = 0, drawn = 1;
  int32_t draw_error = 0;
  std::vector<RenderStateRecord> pushed;
  uint32_t pops = 0, draws = 0, flags_at_draw = 0;
  float transform[16] = {}, parameter = 0;
  uint32_t mode = 0;
  CourseSkyDrawOps ops{};
  const CourseSkyDrawOps* previous = nullptr;

  static SkyRig* of(void* c) { return (SkyRig*)c; }

  SkyRig() {
    ctx->course_slots.open = 1;
    ctx->course_slots.world = holder.get();
    ctx->course_slots.sky = &sky;
    holder->render_settings = settings;
    settings->bound = draw;
    draw->state = &current;
    // The model only has to be non-null here: the draw callback never reads it, and the "no model"
    // case clears it to get a refusal.
    object->lit.model = (WorldModel*)&view_word;
    world_object_state_set(object, 0xF3u);
    sky = {holder.get(), object, 44, 0};
    ops = {this,
           [](void* c, GameplayContext*, int32_t* on, int32_t* off) {
             *on = of(c)->on;
             *off = of(c)->off;
             return 0;
           },
           [](void* c, GameplayContext*, const void*, const RenderSettings*, float* rows, float* position) {
             // Rows get 1 to 12 and the position gets the camera, so each element of the final
             // transform shows which source it came from.
             for (int i = 0; i < 12; ++i) rows[i] = (float)(i + 1);
             const float camera[4] = {100.0f, 200.0f, 300.0f, 1.0f};
             memcpy(position, camera, sizeof camera);
             return of(c)->frame_rc;
           },
           [](void* c, DrawContext*, const RenderStateRecord* r) {
             // A refused push records nothing, so pushed holds only records that a pop must match.
             if (of(c)->push_rc) return of(c)->push_rc;
             of(c)->pushed.push_back(*r);
             return 0;
           },
           [](void* c, DrawContext*) { of(c)->pops++; },
           [](void* c, DrawContext*, WorldObject* o, const float* t, float p, uint32_t m, int32_t* error) {
             SkyRig* r = of(c);
             r->draws++;
             memcpy(r->transform, t, sizeof r->transform);
             r->parameter = p;
             r->mode = m;
             r->flags_at_draw = o->lit.state;
             *error = r->draw_error;
             return r->drawn;
           }};
    // The table is shared by the whole process and points into this rig. The destructor must put
    // the previous one back, or a later draw would call into a destroyed object.
    previous = course_sky_draw_ops_install(&ops);
  }
  ~SkyRig() {
    course_sky_draw_ops_install(previous);
    free(settings);
    free(draw);
    free(object);
  }
  int run(const float* placement = nullptr) { return course_sky_draw(ctx.get(), &view_word, placement); }
};

TEST(CourseSkyDraw, PushesTheSkyStateAndDrawsInTheView) {
  SkyRig rig;
  ASSERT_EQ(rig.run(), 0);
  ASSERT_EQ(rig.pushed.size(), 1u);
  const RenderStateRecord& r = rig.pushed[0];
  EXPECT_EQ(r.state, 0x00400103u);
  // Worked through: clearing bits 7 to 20 of 0xFFFFFFFF gives 0xFFE0007F, and adding 0x00120A00
  // gives 0xFFF20A7F.
  EXPECT_EQ(r.blend, (0xFFFFFFFFu & ~0x001FFF80u) | 0x00120A00u) << "bits 7..20 replaced";
  EXPECT_EQ(r.control, 0x03FFFFFFu) << "the draw layer cleared, the rest kept";
  EXPECT_EQ(r.textures[3], 4);
  EXPECT_EQ(rig.current.state, 0x00400000u) << "a copy is pushed";
  EXPECT_EQ(rig.pops, 1u);
  EXPECT_EQ(rig.draws, 1u);
  // In the message 1 and 2 are bit positions and 4 is a value: 0xF3 without bits 1 and 2 is 0xF1,
  // and with 4 added it is 0xF5.
  EXPECT_EQ(rig.flags_at_draw, 0xF5u) << "bits 1 and 2 cleared, 4 set, before the draw";
  EXPECT_EQ(rig.object->published_state, 0xF5u);
  EXPECT_EQ(rig.parameter, 1.0f);
  EXPECT_EQ(rig.mode, 0x5420u);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(rig.transform[i], (float)(i + 1)) << i;
  EXPECT_EQ(rig.transform[12], 100.0f) << "the camera's position without a placement";
  EXPECT_EQ(rig.transform[14], 300.0f);
  // A placement replaces only the last four elements, the position; the twelve before it still
  // come from the camera frame.
  const float placement[4] = {-1.0f, -2.0f, -3.0f, 1.0f};
  ASSERT_EQ(rig.run(placement), 0);
  EXPECT_EQ(rig.transform[12], -1.0f);
  EXPECT_EQ(rig.transform[13], -2.0f);
  EXPECT_EQ(rig.transform[15], 1.0f);
}

// Two cases return 0 although nothing is drawn: the sky-off flag and a sky without an object count
// as success. A caller can't take 0 to mean that a sky was drawn.
TEST(CourseSkyDraw, RefusalsDrawNothing) {
  struct Case {
    const char* what;
    void (*set)(SkyRig&);
    int rc;
  } cases[] = {
      {"no sky record", [](SkyRig& r) { r.ctx->course_slots.sky = nullptr; }, ZARN_EINVAL},
      {"latched", [](SkyRig& r) { r.sky.error = ZARN_ENOMEM; }, ZARN_ENOMEM},
      {"sky switch off", [](SkyRig& r) { r.on = 0; }, ZARN_ENODATA},
      {"sky-off flag", [](SkyRig& r) { r.off = 1; }, 0},
      {"no object", [](SkyRig& r) { r.sky.object = nullptr; }, 0},
      {"another holder", [](SkyRig& r) { r.ctx->course_slots.world = nullptr; }, ZARN_ENODATA},
      {"no render settings", [](SkyRig& r) { r.holder->render_settings = nullptr; }, ZARN_ENODATA},
      {"no camera view", [](SkyRig& r) { r.frame_rc = ZARN_ENODATA; }, ZARN_ENODATA},
      {"no draw context", [](SkyRig& r) { r.settings->bound = nullptr; }, ZARN_ENODATA},
      {"no current record", [](SkyRig& r) { r.draw->state = nullptr; }, ZARN_ENODATA},
      {"no model", [](SkyRig& r) { r.object->lit.model = nullptr; }, ZARN_ENODATA},
      {"stack full", [](SkyRig& r) { r.push_rc = ZARN_EBUSY; }, ZARN_EBUSY},
  };
  for (const Case& c : cases) {
    SkyRig rig;
    c.set(rig);
    EXPECT_EQ(rig.run(), c.rc) << c.what;
    EXPECT_EQ(rig.draws, 0u) << c.what;
    // No pop is expected even for "stack full", since a push that failed left nothing to take off.
    EXPECT_EQ(rig.pops, 0u) << c.what;
    EXPECT_EQ(rig.object->lit.state, 0xF3u) << c.what;
    // Only the case that starts with an error ends with one, so a full stack or a missing view
    // does not block the next frame's draw.
    EXPECT_EQ(rig.sky.error, c.rc == ZARN_ENOMEM ? ZARN_ENOMEM : 0) << c.what;
  }
  SkyRig rig;
  EXPECT_EQ(course_sky_draw(rig.ctx.get(), nullptr, nullptr), ZARN_ENODATA) << "no view";
  EXPECT_EQ(course_sky_draw(nullptr, &rig.view_word, nullptr), ZARN_EINVAL);
  // Removing the table here is undone by the rig's destructor, which installs the previous one.
  course_sky_draw_ops_install(nullptr);
  EXPECT_EQ(rig.run(), ZARN_ENOTSUP) << "the scene's neighbours are not landed";
}

// The renderer's own code is latched when it gives one. With a code of 0 the draw latches ZARN_EIO
// instead, because a latched 0 would read as no error.
TEST(CourseSkyDraw, AFailedDrawIsLatched) {
  struct Case {
    int32_t renderer_error;
    int latched;
  } cases[] = {{ZARN_ENOMEM, ZARN_ENOMEM}, {0, ZARN_EIO}};
  for (const Case& c : cases) {
    SkyRig rig;
    rig.drawn = 0;
    rig.draw_error = c.renderer_error;
    EXPECT_EQ(rig.run(), c.latched);
    EXPECT_EQ(rig.pops, 1u) << "the pushed record is popped after a failed draw";
    EXPECT_EQ(rig.sky.error, c.latched);
    // The renderer would now succeed, so the unchanged result and the draw count of 1 prove that
    // the latch stops the call.
    rig.drawn = 1;
    EXPECT_EQ(rig.run(), c.latched);
    EXPECT_EQ(rig.draws, 1u) << "the latched error stops later draws";
  }
}

}  // namespace
