/*
 * Zeroes the frame record's pose vectors once the rider's self check passes, writing nothing
 * otherwise.
 */
#include "game/rider/body/rider_pose_init.h"

#include <string.h>

#include "game/rider/record/rider_record.h"
#include "host/common/status.h"

int rider_pose_init(Rider* rider) {
  if (rider_check_self(rider) != 0) return ZARN_EINVAL;
  memset(rider->frame.pose, 0, sizeof rider->frame.pose);
  return ZARN_OK;
}
