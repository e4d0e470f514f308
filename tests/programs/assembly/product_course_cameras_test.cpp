// The course cameras' entries of the product: opened by the course load for its gameplay,
// bound while open, reset to their defaults, closed by the course close, and the rider
// step's triggers answering nothing until the course's block is loaded.
#include <gtest/gtest.h>

#include <memory>

#include "game/course/course_ops.h"
#include "game/course/gameplay_loader.h"
#include "game/loop/course_reset.h"
#include "game/loop/race_session.h"
#include "game/rider/contact/contact_neighbours.h"
#include "game/rider/record/rider_record.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "tests/support/rider_builder.h"

namespace {

// The cameras belong to one gameplay context at a time. The same loader and context are followed
// from the first open to the close, and a second loader then shows that the bound word is not a
// global flag.
TEST(ProductCourseCameras, OpenBoundResetAndClosedPerGameplay) {
  ASSERT_EQ(product_assembly_install(), 0);
  std::unique_ptr<GameplayContext> g(new GameplayContext());
  std::unique_ptr<GameplayLoader> loader(new GameplayLoader());
  // The entries find the gameplay through this link, and a loader without it is refused by the
  // open, as the last call shows.
  loader->load.link.context = g.get();
  const GameplayLoadOps* load = gameplay_load_ops();
  const CourseOps* course = course_ops();
  EXPECT_EQ(0u, load->word_cameras_bound(load->context, loader.get(), GW_CAMERAS_BOUND));
  ASSERT_EQ(0, course->cameras_open(course->context, &loader->load));
  EXPECT_EQ(1u, load->word_cameras_bound(load->context, loader.get(), GW_CAMERAS_BOUND));
  // Opening twice does not stack: the single close further down is enough to bring the bound word
  // back to 0.
  EXPECT_EQ(0, course->cameras_open(course->context, &loader->load)) << "a set left open is closed and opened again";

  RiderHandle rider = rider_build(RIDER_KIND_HUMAN);
  g->session.context = g.get();
  g->session.humans[0] = rider.get();
  // The triggers are asked through the rider, whose link leads to the session and from there to
  // the context set just above.
  rider->links.race_session = &g->session;
  rider->select.player_index = 0;
  const RiderContactNeighbours* contact = rider_contact_neighbours();
  EXPECT_EQ(0, contact->camera_triggers(contact->context, rider.get(), nullptr)) << "no block loaded";
  EXPECT_EQ(22, contact->camera_triggers(contact->context, nullptr, nullptr));

  const CourseResetOps* reset = &product_state()->course_reset;
  EXPECT_EQ(0, reset->course_cameras_reset(reset->context, g.get()));

  StepResult r{};
  ASSERT_EQ(0, load->camera_triggers_close(load->context, loader.get(), GC_CAMERA_TRIGGERS_CLOSE, 0, &r));
  EXPECT_EQ(1u, r.done);
  EXPECT_EQ(0u, load->word_cameras_bound(load->context, loader.get(), GW_CAMERAS_BOUND)) << "closed with the course";
  std::unique_ptr<GameplayLoader> other(new GameplayLoader());
  EXPECT_EQ(0u, load->word_cameras_bound(load->context, other.get(), GW_CAMERAS_BOUND)) << "another gameplay";
  // Closing for a gameplay that opened nothing still reports done, so a retire that waits for done
  // is not held up.
  ASSERT_EQ(0, load->camera_triggers_close(load->context, other.get(), GC_CAMERA_TRIGGERS_CLOSE, 0, &r));
  EXPECT_EQ(1u, r.done) << "nothing to close";
  CourseLoader none{};
  EXPECT_EQ(22, course->cameras_open(course->context, &none));
  // The link points into the session inside g, so it is cut before the locals are destroyed.
  rider->links.race_session = nullptr;
}

}  // namespace
