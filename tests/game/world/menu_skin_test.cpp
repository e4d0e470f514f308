/*
 * Runs a menu skin through open, close and destroy with all its services scripted, and checks that
 * whatever was borrowed is returned exactly once. An open takes a port, loads a file, makes and
 * registers a texture and opens two views; the close returns the port, and the destroy releases
 * the texture, so it has to come second. The doubles count successes, which lets a test compare
 * takes with returns after a failure at any step. The gameplay views underneath are the real set
 * code running on its own small callback table.
 */
#include "game/world/menu_skin.h"

#include <gtest/gtest.h>

#include <string>

#include "game/world/gameplay_views.h"
#include "game/world/world_holder.h"
#include "host/common/status.h"

namespace {

// The renderer, the file service, the ports and the views, all scripted.
struct SkinDouble {
  // Read afresh on each callback, so a test can change a word between two calls on the same skin.
  MenuSkinWords words{};
  int acquire_rc = 0, load_rc = 0, create_rc = 0, register_rc = 0, release_rc = 0, port_release_rc = 0;
  // What a registration hands out. -1 stands for no selector and makes the open fail.
  int32_t selector = 7;
  // Apart from on_owner, which counts calls, these go up only when the step succeeds, so a refused
  // release that is retried counts once.
  uint32_t on_owner = 0, acquired = 0, port_releases = 0, loads = 0, file_releases = 0, textures = 0,
           texture_releases = 0;
  std::string loaded_path, registered_name;
  // Only the addresses of these are used, as recognisable handles.
  int port = 0, file = 0, slot = 0, font = 0;
  MenuSkinOps ops{};
  // The views.
  GameplayViewOps view_ops{};
  uint32_t views_opened = 0, views_closed = 0;
  int view_storage[2] = {};
};
SkinDouble* sd(void* c) { return static_cast<SkinDouble*>(c); }

// Like the view rig, it points into itself and must not be copied.
struct SkinRig {
  SkinDouble d;
  WorldHolder holder{};
  GameplayViews views{};
  GameplayMenuSkin menu{};
  int camera_source = 0, camera_data = 0;
  SkinRig() {
    // By position: the 2 is riders, which allows both views, and the four zeros at the end are the
    // frame, sound and presentation words that would hold up a close.
    d.words = {1, 2, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0};
    d.ops.context = &d;
    d.ops.font = &d.font;
    d.ops.words = [](void* c, MenuSkinWords* out) {
      *out = sd(c)->words;
      return 0;
    };
    // Runs the function at once on the calling thread and passes its result back, so only the
    // count shows that a step went through the owner.
    d.ops.run_on_owner = [](void* c, int (*fn)(void*), void* arg) {
      sd(c)->on_owner++;
      return fn(arg);
    };
    d.ops.port_acquire = [](void* c, uint32_t port, void** binding) {
      EXPECT_EQ(port, 0u);
      if (sd(c)->acquire_rc) return sd(c)->acquire_rc;
      sd(c)->acquired++;
      *binding = &sd(c)->port;
      return 0;
    };
    d.ops.port_release = [](void* c, void* binding) {
      EXPECT_EQ(binding, &sd(c)->port);
      if (sd(c)->port_release_rc) return sd(c)->port_release_rc;
      sd(c)->port_releases++;
      return 0;
    };
    // Records the path even when the load is refused. The data is a single int although the size
    // says 64, so the bytes can only be handed on, not read.
    d.ops.file_load = [](void* c, const char* path, void** data, size_t* size) {
      sd(c)->loaded_path = path;
      if (sd(c)->load_rc) return sd(c)->load_rc;
      sd(c)->loads++;
      *data = &sd(c)->file;
      *size = 64;
      return 0;
    };
    d.ops.file_release = [](void* c, void*) {
      sd(c)->file_releases++;
      return 0;
    };
    d.ops.texture_create = [](void* c, const void*, size_t, void** slot) {
      if (sd(c)->create_rc) return sd(c)->create_rc;
      sd(c)->textures++;
      *slot = &sd(c)->slot;
      return 0;
    };
    // The selector is written even when the code is a refusal, so the caller must test the code
    // and not just look for a usable number.
    d.ops.texture_register = [](void* c, void*, const char* name, int32_t* selector) {
      sd(c)->registered_name = name;
      *selector = sd(c)->selector;
      return sd(c)->register_rc;
    };
    d.ops.texture_release = [](void* c, void*, int32_t) {
      if (sd(c)->release_rc) return sd(c)->release_rc;
      sd(c)->texture_releases++;
      return 0;
    };
    d.view_ops.context = &d;
    // Only active is set, so the views never refuse to close here; every busy answer comes from
    // the skin.
    d.view_ops.close_words = [](void*, GameplayViews*, GameplayViewCloseWords* out) {
      *out = GameplayViewCloseWords{};
      out->active = 1;
      return 0;
    };
    // Riders follow the menu words, keeping the two layers in agreement about the number of
    // players.
    d.view_ops.open_words = [](void* c, GameplayViews*, const void*, GameplayViewOpenWords* out) {
      *out = {1, 0, sd(c)->words.riders, 1, 1};
      return 0;
    };
    d.view_ops.view_open = [](void* c, GameplayViews*, uint32_t i, float, void** view, void** record) {
      sd(c)->views_opened++;
      *view = *record = &sd(c)->view_storage[i];
      return 0;
    };
    d.view_ops.view_close = [](void* c, void*, uint32_t) {
      sd(c)->views_closed++;
      return 0;
    };
    // Nothing to free: the views live in view_storage.
    d.view_ops.view_free = [](void*, void*) {};
    d.view_ops.layout = [](void*, GameplayViews*) { return 0; };
    holder.open = 1;
    holder.bound = 1;
    holder.render_settings = reinterpret_cast<RenderSettings*>(&holder);
    views.holder = &holder;
    views.ops = &d.view_ops;
    // Zero initialisation would leave 0 here, while an unregistered menu is marked by -1, the
    // value a destroy puts back.
    menu.registered_selector = -1;
    menu.views = &views;
    menu.ops = &d.ops;
  }
  int open() { return gameplay_menu_skin_open(&menu, &camera_source, &camera_data); }
  // Closes and destroys; every borrow must be back.
  void take_down() {
    ASSERT_EQ(gameplay_menu_skin_close(&menu), 0);
    // Must follow the close, as a destroy of an open skin answers ZARN_EBUSY. A failed ASSERT here
    // leaves only this helper, and the calling test carries on.
    ASSERT_EQ(gameplay_menu_skin_destroy(&menu, 1, 1, 1), 0);
    EXPECT_EQ(menu.skin, nullptr);
    // Compared with the takes and not with 1, so it also holds after a failed open: if the port
    // was refused, both sides are 0.
    EXPECT_EQ(d.port_releases, d.acquired);
    EXPECT_EQ(d.file_releases, d.loads);
    EXPECT_EQ(d.texture_releases, d.textures);
    EXPECT_EQ(holder.view, 0u);
    EXPECT_EQ(views.set, nullptr);
  }
};

TEST(MenuSkin, OpenRegistersTheTextureOnTheOwnerAndOpensTheViews) {
  SkinRig rig;
  ASSERT_EQ(rig.open(), 0);
  EXPECT_EQ(rig.d.loaded_path, "data/fonts/menu.xsh");
  EXPECT_EQ(rig.d.registered_name, "menu");
  EXPECT_EQ(rig.d.on_owner, 2u);  // the port and the registration
  EXPECT_EQ(rig.d.views_opened, 2u);
  EXPECT_EQ(rig.views.view_count, 2u);
  EXPECT_EQ(rig.menu.registered_selector, 7);
  EXPECT_EQ(rig.menu.registered, 1u);
  MenuSkin* s = rig.menu.skin;
  ASSERT_NE(s, nullptr);
  ASSERT_NE(s->image, nullptr);
  EXPECT_EQ(s->image->words[0], 11);
  EXPECT_EQ(s->image->words[1], -1);
  EXPECT_EQ(s->image->words[2], -1);
  // The selector from the registration ends up in the image.
  EXPECT_EQ(s->image->words[3], 7);
  EXPECT_EQ(s->image->font, &rig.d.font);
  EXPECT_EQ(s->image->port, &rig.d.port);
  EXPECT_EQ(rig.d.file_releases, 1u);  // the file goes once the texture is made
  // A healthy skin answers busy; one whose open failed repeats its own error instead.
  EXPECT_EQ(rig.open(), ZARN_EBUSY);
  EXPECT_FALSE(gameplay_menu_skin_closed(&rig.menu));
  // The destroy waits for the close.
  EXPECT_EQ(gameplay_menu_skin_destroy(&rig.menu, 1, 1, 1), ZARN_EBUSY);
  rig.take_down();
  EXPECT_EQ(rig.d.views_closed, 2u);
}

TEST(MenuSkin, ReadyOnlyWithBothUserLinks) {
  SkinRig rig;
  // Starts at 7 so that the 0 below proves the output is written even when the call fails.
  int32_t ready = 7;
  EXPECT_EQ(gameplay_menu_skin_ready(&rig.menu, &ready), ZARN_ENODATA);  // no skin
  EXPECT_EQ(ready, 0);
  ASSERT_EQ(rig.open(), 0);
  int a = 0, b = 0;
  struct Case {
    const void* first;
    const void* second;
    int32_t ready;
  } cases[] = {{nullptr, nullptr, 0}, {&a, nullptr, 0}, {nullptr, &b, 0}, {&a, &b, 1}};
  for (const Case& c : cases) {
    rig.menu.skin->image->user_links[0] = c.first;
    rig.menu.skin->image->user_links[1] = c.second;
    EXPECT_EQ(gameplay_menu_skin_ready(&rig.menu, &ready), 0);
    EXPECT_EQ(ready, c.ready);
  }
  // Closing overrides the links: both are still set from the last case, yet the skin no longer
  // reports at all. The flag is put back so that the take-down begins with an open skin.
  rig.menu.skin->closing = 1;
  EXPECT_EQ(gameplay_menu_skin_ready(&rig.menu, &ready), ZARN_ENODATA);
  rig.menu.skin->closing = 0;
  rig.take_down();
}

TEST(MenuSkin, AFailedOpenIsLatchedAndItsCloseGivesEverythingBackOnce) {
  struct Case {
    const char* what;
    void (*arrange)(SkinDouble*);
    // Port, file and texture errors pass through unchanged, but both registration failures come
    // out as ZARN_EIO, even where the callback said ZARN_EINVAL.
    int rc;
  } cases[] = {
      {"port", [](SkinDouble* d) { d->acquire_rc = 19; }, 19},
      {"file", [](SkinDouble* d) { d->load_rc = ZARN_ENOENT; }, ZARN_ENOENT},
      {"empty image", [](SkinDouble* d) { d->create_rc = ZARN_EINVAL; }, ZARN_EINVAL},
      {"registration refused", [](SkinDouble* d) { d->register_rc = ZARN_EINVAL; }, ZARN_EIO},
      {"no selector", [](SkinDouble* d) { d->selector = -1; }, ZARN_EIO},
  };
  for (const Case& c : cases) {
    SkinRig rig;
    c.arrange(&rig.d);
    EXPECT_EQ(rig.open(), c.rc) << c.what;
    ASSERT_NE(rig.menu.skin, nullptr) << c.what;
    // The failed skin stays in place, so a second open does not try again; a close and a destroy
    // are needed first.
    EXPECT_EQ(rig.open(), c.rc) << c.what;  // the latched error
    EXPECT_EQ(rig.menu.registered, 0u) << c.what;
    // Works with the fault still scripted, since none of the cases touches a release code.
    rig.take_down();
  }
}

TEST(MenuSkin, OpenRefusals) {
  struct Case {
    const char* what;
    void (*arrange)(SkinRig*);
    int rc;
  } cases[] = {
      {"no session", [](SkinRig* r) { r->d.words.session_present = 0; }, ZARN_EINVAL},
      {"no debug font", [](SkinRig* r) { r->d.words.font_loaded = 0; }, ZARN_EINVAL},
      {"players not loaded", [](SkinRig* r) { r->d.words.players_final = 0; }, ZARN_EINVAL},
      {"engine forbids", [](SkinRig* r) { r->d.words.engine_allows = 0; }, ZARN_ENOTSUP},
      {"stale camera data", [](SkinRig* r) { r->d.words.camera_current = 0; }, ZARN_EINVAL},
      {"off thread", [](SkinRig* r) { r->d.words.owner_thread = 0; }, ZARN_EPERM},
      {"a view set", [](SkinRig* r) { r->views.set = reinterpret_cast<GameplayViewSet*>(r); }, ZARN_EBUSY},
  };
  for (const Case& c : cases) {
    SkinRig rig;
    c.arrange(&rig);
    EXPECT_EQ(rig.open(), c.rc) << c.what;
    // These checks come before the skin is made, so nothing is latched and no close is owed.
    EXPECT_EQ(rig.menu.skin, nullptr) << c.what;
    EXPECT_EQ(rig.d.acquired, 0u) << c.what;
    // One case planted a pointer that is not a real set; it is cleared before the rig goes away.
    rig.views.set = nullptr;
  }
}

TEST(MenuSkin, ClosesWaitForTheFrameAndThePresentation) {
  SkinRig rig;
  ASSERT_EQ(rig.open(), 0);
  struct Case {
    void (*arrange)(MenuSkinWords*);
    int rc;
  } cases[] = {
      {[](MenuSkinWords* w) { w->ui_frame = 1; }, ZARN_EBUSY},
      {[](MenuSkinWords* w) { w->message_sound = 1; }, ZARN_EBUSY},
      {[](MenuSkinWords* w) { w->presentation_present = 1, w->presentation_stage = 4; }, ZARN_EBUSY},
  };
  const MenuSkinWords base = rig.d.words;
  for (const Case& c : cases) {
    // Starting from the base each time keeps the words of one case from holding up the next.
    rig.d.words = base;
    c.arrange(&rig.d.words);
    EXPECT_EQ(gameplay_menu_skin_close(&rig.menu), c.rc);
    EXPECT_EQ(rig.d.port_releases, 0u);
    // A refused close must not mark the skin as closing, or the menu would stop reporting ready
    // while it is still in use.
    EXPECT_EQ(rig.menu.skin->closing, 0u);
  }
  rig.d.words = base;
  // A refused port return keeps the skin for the next close, which gives it back once.
  rig.d.port_release_rc = ZARN_EBUSY;
  EXPECT_EQ(gameplay_menu_skin_close(&rig.menu), ZARN_EBUSY);
  EXPECT_EQ(rig.menu.skin->closed, 0u);
  rig.d.port_release_rc = 0;
  // The texture stays registered while its release is refused.
  ASSERT_EQ(gameplay_menu_skin_close(&rig.menu), 0);
  rig.d.release_rc = ZARN_EBUSY;
  // The skin is already closed here, so the refusal comes from the texture release and the destroy
  // can be repeated.
  EXPECT_EQ(gameplay_menu_skin_destroy(&rig.menu, 1, 1, 1), ZARN_EBUSY);
  EXPECT_EQ(gameplay_menu_skin_destroy(&rig.menu, 0, 1, 1), ZARN_EBUSY);
  rig.d.release_rc = 0;
  // The selector survives the refused destroys, because the texture it names is still registered.
  EXPECT_EQ(rig.menu.registered_selector, 7);
  // Closes a second time on a closed skin. That returns 0 and must not return the port again, or
  // port_releases would be 2 against 1 acquired.
  rig.take_down();
  EXPECT_EQ(rig.menu.registered_selector, -1);
}

}  // namespace
