// The trophy rooms' tests: the lodge rig with the reward tables and goal lists each test
// fills, the room pictures over a scene asset table whose loads the test completes itself,
// and the three rooms' layouts built from the names they look up.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "files/gamedata/profile_state.h"
#include "files/scene_assets.h"
#include "frontend/lodge/lodge_rooms.h"
#include "gfx/draw/texture_slots.h"
#include "host/common/status.h"
#include "tests/support/lodge_rig.h"
#include "tests/support/shpx_builder.h"
#include "ui/core/ui_image.h"
#include "ui/core/ui_resources.h"
#include "ui/shell/fe_process.h"
#include "ui/shell/front_screen_ops.h"

namespace roomrig {

using lodgerig::Bytes;
using lodgerig::numbered;

inline uint32_t h(const std::string& s) { return name_hash(s.c_str()); }

// The hash of the name serves twice, as the element's id and as the value given to the image data.
inline Bytes image(const std::string& name) { return lui::node(17, h(name), 0x200, uirig::image_data(h(name))); }
inline Bytes label(const std::string& name) { return uiwidget::label(h(name)); }

// Unlike the lodge rig's page, this takes finished nodes, so images and labels can be mixed. The
// rows are added as labels after them, and the menu, always named "Menu", lists them in the given
// order.
inline Bytes layout(const std::vector<Bytes>& nodes_in, const std::vector<std::string>& rows) {
  std::vector<Bytes> nodes = nodes_in;
  std::vector<uint32_t> ids;
  for (const std::string& r : rows) {
    nodes.push_back(label(r));
    ids.push_back(h(r));
  }
  nodes.push_back(uiwidget::menu(h("Menu"), 0x240, ids));
  return lui::block(lui::node_list(nodes),
                    lui::sequence_table({lui::sequence(1, 0, {}), lui::sequence(h("TransitionOut"), 10, {})}));
}

// The position in this array is the marker group, which mountain_page uses to choose how many
// markers to build.
inline const char* const kMarkerPrefix[6] = {"mrk_race_", "mrk_slopestyle_", "mrk_racebackcountry_",
                                      "mrk_freestylebackcountry_", "mrk_superpipe_", "mrk_bigair_"};

inline Bytes mountain_page() {
  std::vector<Bytes> n = {label("screentitle"), label("helptext"), label("Group peak pass"), label("Front"),
                          label("Numb 1"),      label("Numb 3"),   image("peak pass"),       image("level numb back"),
                          image("level numb front")};
  for (uint32_t g = 0; g < 6; ++g)
    for (uint32_t i = 0; i < (g == 0 ? 5u : 3u); ++i) n.push_back(image(kMarkerPrefix[g] + std::to_string(i)));
  return layout(n, {"Peak pass text", "peak1", "peak2", "peak3"});
}

inline Bytes peak_page() {
  std::vector<Bytes> n = {label("screentitle"), label("helptext")};
  for (const char* t : {"trph_race", "trph_freestyle", "trph_explore", "trph_earn"}) n.push_back(image(t));
  for (uint32_t i = 0; i < 5; ++i) {
    n.push_back(image(numbered("mdl_%u", i)));
    for (const char* f : {"mdl_back%u", "txtmdl_%u", "%utext blocks"}) n.push_back(label(numbered(f, i)));
    // Check marks count from 1 while the other names of the same entry count from 0: i = 0 gives
    // "mdl_0" and "0text blocks", but "1check" and "1nocheck".
    for (const char* f : {"%ucheck", "%unocheck"}) n.push_back(label(numbered(f, i + 1)));
  }
  return layout(n, {"race", "freestyle", "explore", "earnings"});
}

inline Bytes trophy_page() {
  std::vector<Bytes> n = {label("screentitle"), label("stats"), image("bitmap")};
  // Text blocks run from 1 to 5 here, whereas the event rows below run from 0 to 4 and follow the
  // "trophy" row in the menu.
  for (uint32_t k = 1; k <= 5; ++k) n.push_back(label(numbered("%utext blocks", k)));
  std::vector<std::string> rows = {"trophy"};
  for (uint32_t k = 0; k < 5; ++k) rows.push_back(numbered("event_%u", k));
  return layout(n, rows);
}

inline std::vector<uint8_t> picture_file(uint32_t images = 1) {
  ShpxTestFile f;
  for (uint32_t i = 0; i < images; ++i) {
    ShpxTestEntry e;
    // The first image is tagged "pic0" and all later ones "pic1", so tags are distinct only up to
    // two images.
    e.tag = i == 0 ? "pic0" : "pic1";
    e.block = shpx_image_block(ShpxTestImage{});
    f.entries.push_back(e);
  }
  return shpx_file(f);
}

// The rooms' rig: reward tables 0..2, the peak table's goal lists, the UI images the rooms
// name, the three layouts, a text set and a scene asset table whose loads never start by
// themselves (one counts as in flight): the test stands each picture loaded.
inline int room_create(void*, uint32_t kind, UiScreen** slot, FrontEndProcess* p, const int32_t* a, uint32_t n,
                       uint32_t* err) {
  // The argument count is tested before the array is read. The mountain room needs one argument,
  // the peak room two and the trophy room three; extra ones are ignored.
  if (kind == FE_SCREEN_MOUNTAINROOM && n >= 1) return mountainroom_create(slot, p, (uint32_t)a[0], err);
  if (kind == FE_SCREEN_PEAKROOM && n >= 2) return peakroom_create(slot, p, (uint32_t)a[0], (uint32_t)a[1], err);
  if (kind == FE_SCREEN_TROPHYROOM && n >= 3)
    return trophyroom_create(slot, p, (uint32_t)a[0], (uint32_t)a[1], (uint32_t)a[2], err);
  // Reached by an unknown kind and also by a known room with too few arguments; both report 129.
  if (err) *err = 129;
  return 0;
}
inline UiScreen* room_cast(void*, uint32_t kind, UiScreen* const* slot) {
  if (kind == FE_SCREEN_MOUNTAINROOM) return mountainroom_as_screen(slot);
  if (kind == FE_SCREEN_PEAKROOM) return peakroom_as_screen(slot);
  if (kind == FE_SCREEN_TROPHYROOM) return trophyroom_as_screen(slot);
  return nullptr;
}

// Points the shared profile, UI manager and screen table at its own members, so those members must
// outlive the rooms and the borrowed pointers must be put back at the end. The base rig is
// complete before this constructor runs, and its destructor runs after this struct's members are
// gone.
struct RoomRig : lodgerig::Rig {
  RewardRow trophies[12] = {}, medals[16] = {}, passes[30] = {};
  std::vector<std::string> strings;
  RewardTableView saved[3] = {};
  // Runs parallel to image_names: entry i of one describes entry i of the other, which record_of
  // relies on.
  std::vector<UiImageRecord> images;
  std::vector<std::string> image_names;
  UiLayoutLoader loader = {};
  Bytes room_file;
  std::vector<std::vector<uint8_t>> files;
  PeakEventTable* t = nullptr;
  ProfileState* pr = nullptr;
  CareerBlock* block = nullptr;
  uint32_t rider = 0;
  int gameplay_token = 0;

  FrontScreenOps mine = {};
  const FrontScreenOps* before = nullptr;

  // own: the rooms' own screen table; else the one in force (the product's).
  explicit RoomRig(bool own = true) {
    if (own) {
      // Starts from the unbuilt table and replaces just the two room functions. When own is false
      // nothing is installed, and before stays null so the destructor leaves the table alone.
      mine = *front_screen_ops_unbuilt();
      mine.screen_create = room_create;
      mine.screen_cast = room_cast;
      before = front_screen_ops_install(&mine);
    }
    // The rows hold c_str pointers into these strings, and a regrown vector would move short
    // strings and leave those pointers dangling. The constructor uses 36 + 32 + 30 = 98 of the 200
    // places, so a test may keep 102 more.
    strings.reserve(200);
    pr = profile();
    // The profile belongs to the data rig and outlives the arrays here, so its own tables are
    // saved before being replaced.
    for (uint32_t k = 0; k < 3; ++k) saved[k] = pr->rewards.tables[k];
    for (uint32_t i = 0; i < 12; ++i) {
      trophies[i].strings[0] = keep("kT_Trophy" + std::to_string(i));
      trophies[i].strings[1] = keep("rw|trophy" + std::to_string(i) + ".xsh");
      trophies[i].strings[2] = keep("trophyimg" + std::to_string(i));
    }
    for (uint32_t i = 0; i < 16; ++i) {
      medals[i].strings[1] = keep("rw|medal" + std::to_string(i) + ".xsh");
      medals[i].strings[2] = keep("medalimg" + std::to_string(i));
    }
    for (uint32_t i = 0; i < 30; ++i) passes[i].strings[1] = keep("rw|pass" + std::to_string(i) + ".xsh");
    pr->rewards.tables[0] = {trophies, 12};
    pr->rewards.tables[1] = {medals, 16};
    pr->rewards.tables[2] = {passes, 30};
    t = &mode->peaks;
    // Fills every pair with the end mark, so all goal lists are empty until a test calls goals.
    for (auto& peak : t->requirements)
      for (auto& kind : peak)
        for (PeakGoalPair& pair : kind) pair = {PEAK_GOAL_LIST_END, 0};
    for (uint32_t c = 0; c < PEAK_COURSE_NAMES; ++c) snprintf(t->course_names[c], PEAK_COURSE_NAME_SIZE, "COURSE%u", c);
    ProfileState* p2 = nullptr;
    int32_t r = -1;
    void* context = nullptr;
    int e = 0;
    // Asks for the rider on port 0, the port the base rig gave to the first player. The result
    // selects the career block that medal writes to.
    EXPECT_TRUE(game_data_get_local_rider(data.service, 0, &p2, &r, &context, &e)) << e;
    rider = (uint32_t)r;
    block = &pr->careers[0][rider];
    // With -1 everywhere, a result the test has not set differs from one with place 0.
    for (EventResult& res : block->event_results) res.best_place = -1;
    for (const char* n : {"dot_visit arrow", "dot_loc arrow", "nm1w", "nm2w", "nm3w"}) image_names.push_back(n);
    for (uint32_t i = 0; i < 12; ++i) image_names.push_back("trophyimg" + std::to_string(i));
    for (uint32_t i = 0; i < 16; ++i) image_names.push_back("medalimg" + std::to_string(i));
    // The first field is the position plus one: "nm1w", at index 2, gets 3. The names must be
    // complete before this loop, as it makes one record for each.
    for (uint32_t i = 0; i < image_names.size(); ++i)
      images.push_back({(int32_t)i + 1, 1, 1, 0, 0, 1, 1, h(image_names[i])});
    // Taken after the last push_back, because growth would move the records and leave the loader
    // with an old address.
    loader.images = images.data();
    loader.image_count = (uint32_t)images.size();
    manager.resources = &loader;
    ui_manager_detach_layouts(&manager);
    room_file = lui::file({{h("transition"), ferig::plain_block()},
                           {h("125mountainroom"), mountain_page()},
                           {h("126peakroom"), peak_page()},
                           {h("127trophyroom"), trophy_page()}});
    EXPECT_TRUE(ui_manager_attach_layouts(&manager, room_file.data(), room_file.size()));
    LoctBuildShape shape;
    // The rows may be listed in whatever order reads best: ids are name hashes, and loct_build
    // sorts by them.
    shape.rows = {{h("kT_cmnRaceCaps"), "RACE"},
                  {h("kT_OVRCMNYourBestTime"), "TIME %s"},
                  {h("kT_OVRCMNYourBestScore"), "SCORE %d"},
                  {h("kT_CMNColllectNum"), "%d OF %d"},
                  {h("kT_CMNChalCompNum"), "%u/%u 100%%"},
                  {h("kT_CMNYouEarnedNum"), "EARNED %s"}};
    table = loct_build(shape);
    int32_t le = 0;
    EXPECT_EQ(1, loct_table_load_bytes(&texts, 0, table.data(), table.size(), &le));
    loaded = true;
    scene_asset_table_init(&p->assets);
    p->assets.loads_in_flight = 1;
    services.file_service = data.files;
    services.read_priority = &data.priority;
    services.draw_context = text.d();
  }
  ~RoomRig() {
    // The rooms are destroyed here and not left to the base destructor, which runs when the
    // arrays, strings and pictures of this struct no longer exist.
    for (UiScreen** s : {&p->screens[FE_SCREEN_MOUNTAINROOM], &p->screens[FE_SCREEN_PEAKROOM],
                         &p->screens[FE_SCREEN_TROPHYROOM]})
      if (*s) {
        if ((*s)->linked) ui_screen_unlink(*s);
        (*s)->destroy((*s)->destroy_data, *s);
      }
    // Put back after the rooms are gone and before the arrays end, so the profile never points at
    // dead rows.
    for (uint32_t k = 0; k < 3; ++k) pr->rewards.tables[k] = saved[k];
    p->assets.loads_in_flight = 0;
    // Without this the installed table would still be the mine member after the rig has ended.
    if (before) front_screen_ops_install(before);
  }
  // Returns a pointer that stays valid as long as the rig, provided the reserved capacity is not
  // exceeded.
  const char* keep(const std::string& s) {
    strings.push_back(s);
    return strings.back().c_str();
  }
  void gameplay(bool on) { data.module.gameplay_context = on ? &gameplay_token : nullptr; }
  // Rewrites the whole list: places after the given pairs get the end mark, and pairs beyond
  // PEAK_GOAL_PAIRS are dropped. A completely full list therefore has no end mark.
  void goals(uint32_t peak, uint32_t kind, const std::vector<PeakGoalPair>& pairs) {
    for (uint32_t j = 0; j < PEAK_GOAL_PAIRS; ++j)
      t->requirements[peak][kind][j] = j < pairs.size() ? pairs[j] : PeakGoalPair{PEAK_GOAL_LIST_END, 0};
  }
  void medal(uint32_t course, uint32_t kind, int8_t place, int32_t best = 0) {
    EventResult* r = career_find_event_record(block, course, kind);
    // ASSERT leaves this method only; the calling test goes on with the record unchanged.
    ASSERT_NE(nullptr, r) << course << "/" << kind;
    r->best_place = place;
    // Written even when the argument is left out, so a second call without best resets an earlier
    // score to 0.
    r->best_score = best;
  }
  // Every pending load of a group stands loaded with a picture.
  void complete_loads(uint32_t group, int32_t state = SCENE_ASSET_IN_USE) {
    for (SceneAsset& a : p->assets.groups[group]) {
      // Assets in other states keep their data, so a second call touches only what was claimed
      // since. The state argument can give an asset a different outcome while its picture is still
      // attached.
      if (a.state != SCENE_ASSET_CLAIMED) continue;
      // Growing the outer vector moves the inner ones but not their heap buffers, so data pointers
      // handed out earlier stay valid.
      files.push_back(picture_file());
      a.data = files.back().data();
      a.size = (int32_t)files.back().size();
      a.state = state;
    }
  }
  int rank(uint32_t peak, uint32_t kind, uint32_t entry, int32_t* out, uint32_t* err) {
    uint32_t count = 0;
    return trophy_entry_rank(data.service, t, 0, peak, kind, entry, &count, out, err);
  }
  // Goes through the installed table, so the same test code works with the rooms' own functions
  // and with the product's. Null means that creation failed, with the reason in err, or that the
  // cast knew no such kind.
  UiScreen* make(uint32_t kind, std::vector<int32_t> args, uint32_t* err) {
    const FrontScreenOps* ops = front_screen_ops();
    UiScreen** slot = &p->screens[kind];
    if (!ops->screen_create(ops->context, kind, slot, p, args.data(), (uint32_t)args.size(), err)) return nullptr;
    return ops->screen_cast(ops->context, kind, slot);
  }
  // The cast is unchecked, so the name must belong to an image element.
  static UiImage* img(UiScreen* s, const char* name) { return reinterpret_cast<UiImage*>(element(s, name)); }
  const UiImageRecord* record_of(const char* image_name) {
    for (uint32_t i = 0; i < images.size(); ++i)
      if (image_names[i] == image_name) return &images[i];
    return nullptr;
  }
};

}  // namespace roomrig
