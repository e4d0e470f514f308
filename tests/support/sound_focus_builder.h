// What the sound rider and listener tests build: race sessions of riders with chosen human,
// active, place and player-index values, and camera view sets with chosen view matrices,
// listener positions, view counts and busy and error words.
#pragma once

#include <stdint.h>

#include <memory>
#include <vector>

#include "game/loop/race_session.h"
#include "scene/camera/camera_view.h"
#include "tests/support/rider_builder.h"

struct SoundRiderSpec {
  bool human = true;
  bool active = true;
  int32_t place = 0;
  int32_t player_index = 0;
  float position[4] = {0.0f, 0.0f, 0.0f, 1.0f};
};

// A ready session (riders in slot order, humans counted as given) and the riders it holds.
struct SoundSessionFixture {
  std::unique_ptr<RaceSession> session{new RaceSession()};
  std::vector<RiderHandle> riders;
  Rider* add(const SoundRiderSpec& spec);
};
SoundSessionFixture sound_session_build(const std::vector<SoundRiderSpec>& riders, int32_t human_count);

// Views with identity matrices and their listeners at the origin; count views of which
// active are active.
struct SoundViewsFixture {
  std::unique_ptr<CameraViewSet> set{new CameraViewSet()};
  std::unique_ptr<CameraView> views[2] = {std::unique_ptr<CameraView>(new CameraView()),
                                          std::unique_ptr<CameraView>(new CameraView())};
  void listener(uint32_t view, float x, float y, float z, float w = 1.0f);
  void matrix(uint32_t view, const float rows[16]);
};
SoundViewsFixture sound_views_build(int32_t count, int32_t active);
