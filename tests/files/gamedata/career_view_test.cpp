// The lead player's career view.
#include "files/gamedata/career_view.h"

#include <gtest/gtest.h>

#include <memory>

#include "host/common/status.h"

namespace {

TEST(CareerView, LeadPlayersOwnRecordAndItsRivalRows) {
  std::unique_ptr<GameDataService> s{new GameDataService()};
  std::unique_ptr<ProfileState> p{new ProfileState()};
  p->player_order[0] = 3;
  p->players[3].port = -1;  // no pad: career mode 2
  p->players[3].character = 7;
  GameDataCareerView v = {};
  // The refusals come in order: an unloaded service gives ZARN_EBUSY before the missing profile
  // matters, and a loaded one without a profile gives ZARN_ENODATA.
  EXPECT_EQ(game_data_career_view_get(s.get(), &v), ZARN_EBUSY);
  s->loaded = 1;
  EXPECT_EQ(game_data_career_view_get(s.get(), &v), ZARN_ENODATA);
  s->profile = p.get();
  ASSERT_EQ(game_data_career_view_get(s.get(), &v), 0);
  // Order slot 0 names record 3, whose port -1 picks mode 2 and whose character is 7, so the view
  // points into careers[2][7] itself.
  EXPECT_EQ(v.career, &p->careers[2][7]);
  EXPECT_EQ(v.rivals, p->careers[2][7].relations);
  EXPECT_EQ(v.notice_flags, &p->careers[2][7].kept_word);
  EXPECT_EQ(v.mode, 2u);
  EXPECT_EQ(v.character, 7u);
  p->players[3].character = 10;
  EXPECT_EQ(game_data_career_view_get(s.get(), &v), ZARN_ERANGE);
  // The refused call also clears the pointer left by the earlier success.
  EXPECT_EQ(v.career, nullptr);
  EXPECT_EQ(game_data_career_view_get(nullptr, &v), ZARN_EINVAL);
}

}  // namespace
