/*
 * Builds race sessions and camera view sets holding the values a sound test chooses. The session
 * and the set point at riders and views that the fixture owns on the heap, so the pointers survive
 * returning the fixture by value but not its destruction.
 */
#include "tests/support/sound_focus_builder.h"

#include <string.h>

Rider* SoundSessionFixture::add(const SoundRiderSpec& spec) {
  riders.push_back(rider_build(spec.human ? RIDER_KIND_HUMAN : RIDER_KIND_COMPUTER));
  Rider* r = riders.back().get();
  r->life.active = spec.active ? 1 : 0;
  r->ground.rank = spec.place;
  r->select.player_index = spec.player_index;
  memcpy(r->position.bounds.position.v, spec.position, sizeof spec.position);
  uint32_t slot = (uint32_t)session->rider_count;
  // A rider beyond RACE_MAX_RIDERS is still owned and counted but gets no slot, so rider_count can
  // exceed the filled slots.
  if (slot < RACE_MAX_RIDERS) session->riders[slot] = r;
  session->rider_count++;
  return r;
}

SoundSessionFixture sound_session_build(const std::vector<SoundRiderSpec>& riders, int32_t human_count) {
  SoundSessionFixture f;
  f.session->initialised = 1;
  for (const SoundRiderSpec& spec : riders) f.add(spec);
  f.session->human_count = human_count;
  return f;
}

void SoundViewsFixture::listener(uint32_t view, float x, float y, float z, float w) {
  float* eye = views[view]->params.eye;
  eye[0] = x;
  eye[1] = y;
  eye[2] = z;
  eye[3] = w;
}

void SoundViewsFixture::matrix(uint32_t view, const float rows[16]) {
  memcpy(views[view]->params.view_matrix, rows, sizeof views[view]->params.view_matrix);
}

SoundViewsFixture sound_views_build(int32_t count, int32_t active) {
  SoundViewsFixture f;
  f.set->view_count = count;
  f.set->active_count = active;
  for (uint32_t i = 0; i < 2; ++i) {
    static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    f.matrix(i, kIdentity);
    f.listener(i, 0.0f, 0.0f, 0.0f);
    f.views[i]->set = f.set.get();
    f.views[i]->index = i;
    // Both views are always prepared, but only the first count are linked: with count 1, view 1
    // exists outside the set.
    if ((int32_t)i < count) f.set->views[i] = f.views[i].get();
  }
  return f;
}
