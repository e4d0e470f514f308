// Key presses on the shops must not cost a frame: a song-list cursor move (details, help
// and buttons) under 0.2 ms, a trick-shop refresh with the instruction line's text
// measures under 0.3 ms.
#include <benchmark/benchmark.h>

#include <stdio.h>

#include "frontend/lodge/audio_screen.h"
#include "frontend/lodge/trick_shop.h"
#include "tests/support/lodge_rig.h"
#include "tests/support/loct_builder.h"
#include "tests/support/shop_pages.h"
#include "ui/core/ui_menu.h"

namespace {

// Times the refresh of two shop screens on a rig that swaps in its own small layout file, two
// instruction texts and a library of 40 numbered songs. Each benchmark sets up the player's data,
// creates its screen and activates it, then calls the refresh function directly, without going
// through key input. The song list also needs a successful show step before its loop starts.
struct ShopsRig : lodgerig::Rig {
  lui::Bytes pages;
  ShopsRig() {
    ui_manager_detach_layouts(&manager);
    // The bytes are kept in a member, so the pointer given to the manager below stays valid after
    // the constructor ends.
    pages = lui::file({{name_hash("transition"), ferig::plain_block()},
                       {name_hash("16radio"), shoprig::radio_page()},
                       {name_hash("66ut_btnmap"), shoprig::shop_page()}});
    ui_manager_attach_layouts(&manager, pages.data(), pages.size());
    LoctBuildShape shape;
    shape.rows = {{name_hash("kT_OVRCMNSongsInList"), "%d songs"}, {name_hash("kT_OVRCMNSongBy"), "by %s"}};
    table = loct_build(shape);
    int32_t e = 0;
    loaded = loct_table_load_bytes(&texts, 0, table.data(), table.size(), &e) == 1;
    manager.texts = &texts;
    sound_music.library.song_count = 40;
    sound_music.library.frontend_song_count = 40;
    for (uint32_t s = 0; s < 40; ++s) {
      snprintf(sound_music.library.songs[s].title, sizeof sound_music.library.songs[s].title, "Song number %u", s);
      snprintf(sound_music.library.songs[s].artist, sizeof sound_music.library.songs[s].artist, "Band %u", s);
    }
  }
  bool open(UiScreen* s) {
    uint32_t err = 0;
    int done = 0;
    // The show step runs only if activation succeeded, and the screen counts as open only if both
    // did.
    return activate(s) && s->handlers->show_step(s, 1, &done, &err) == 1;
  }
};

void SongListCursorMove(benchmark::State& state) {
  ShopsRig rig;
  uint32_t err = 0;
  if (!rig.started) {
    state.SkipWithError("no game data");
    return;
  }
  // Twelve unlock bits, eight in the first mask and four in the second, and the money are set
  // before the screen is created, so that it can already see them.
  rig.lead_block()->unlocks.masks[0] = 0xFF;
  rig.lead_block()->unlocks.masks[1] = 0x0F;
  rig.lead_block()->money = 20000;
  UiScreen** slot = &rig.p->screens[FE_SCREEN_AUDIOMENU];
  if (!audio_screen_create(slot, rig.p, 0, 1, 1, &err) || !rig.open(*slot)) {
    state.SkipWithError("no song list");
    return;
  }
  AudioScreen* a = audio_screen_of(*slot);
  const uint32_t parts = RADIO_PART_DETAILS | RADIO_PART_HELP | RADIO_PART_BUTTONS;
  uint32_t song = 0;
  int failed = 0;
  for (auto _ : state) {
    failed |= !radio_refresh(a, song, parts, &err);
    // Songs run from 0 to 39 and start over, matching the 40 in the library, so successive
    // refreshes show different songs.
    song = (song + 1) % 40;
  }
  if (failed) state.SkipWithError("a refresh failed");
}
BENCHMARK(SongListCursorMove)->Unit(benchmark::kMicrosecond);

void TrickShopRefresh(benchmark::State& state) {
  ShopsRig rig;
  uint32_t err = 0;
  if (!rig.started) {
    state.SkipWithError("no game data");
    return;
  }
  UiScreen** slot = &rig.p->screens[FE_SCREEN_TRICKSHOP];
  if (!trick_shop_create(slot, rig.p, 0, &err) || !rig.activate(*slot)) {
    state.SkipWithError("no trick shop");
    return;
  }
  TrickShopScreen* t = trick_shop_of(*slot);
  const ProfileState* pr = rig.profile();
  // The rider is looked up through the player order: if the first entry is 1 and player 1 has
  // character 4, the slots of rider 4 are filled below.
  const uint32_t rider = (uint32_t)pr->players[pr->player_order[0]].character;
  rig.data.service->session->attribute_slots[0][rider][4] = {0, 0, 0x0010, 0x01FF};
  // The selection is written straight into the menu after activation, so each timed refresh works
  // on the same chosen element.
  reinterpret_cast<UiMenu*>(t->menu_main)->current = lodgerig::Rig::element(*slot, "nose");
  int failed = 0;
  for (auto _ : state) failed |= !trick_shop_refresh(t, &err);
  if (failed) state.SkipWithError("a refresh failed");
}
BENCHMARK(TrickShopRefresh)->Unit(benchmark::kMicrosecond);

}  // namespace
