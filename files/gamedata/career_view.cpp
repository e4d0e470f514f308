/*
 * Finds the career block at position 0 and hands out pointers into it, so the view lasts no longer
 * than the profile behind it.
 */
#include "files/gamedata/career_view.h"

#include "files/gamedata/career_access.h"
#include "host/common/status.h"

int game_data_career_view_get(GameDataService* service, GameDataCareerView* out) {
  if (!service || !out) return ZARN_EINVAL;
  *out = GameDataCareerView{};
  if (!service->loaded) return ZARN_EBUSY;
  // Tested after loaded, so a service that is not loaded reports busy and not missing data.
  if (!service->profile) return ZARN_ENODATA;
  CareerBlock* block = nullptr;
  uint32_t mode = 0, character = 0;
  const int rc = career_block_of_position(service->profile, service->session, 0, CAREER_PROFILE_RIDER, &block, &mode,
                                          &character);
  if (rc != 0) return rc;
  out->career = block;
  out->rivals = block->relations;
  // The rival notices keep their word in the record's saved spare word.
  out->notice_flags = &block->kept_word;
  out->mode = mode;
  out->character = character;
  return ZARN_OK;
}
