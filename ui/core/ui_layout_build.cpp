// The element builder: the whole node list is checked before anything is built, then one
// element per supported node, children adopted into their containers, and every element
// offered to its screen for configuration.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ui/core/ui_choice.h"
#include "ui/core/ui_image.h"
#include "ui/core/ui_label.h"
#include "ui/core/ui_menu.h"
#include "ui/core/ui_page.h"
#include "ui/core/ui_parts.h"
#include "ui/core/ui_resources.h"
#include "ui/core/ui_shape.h"
#include "ui/core/ui_widget_neighbours.h"

namespace {

// Counts builds stopped by a screen's element_config, process-wide. It is raised once per stopped
// build and is not reset here.
uint32_t g_config_failures = 0;

// Little-endian, byte by byte, so a record may start at an odd address: bytes 10 00 read as 16.
uint16_t rd16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
uint32_t rd32(const uint8_t* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// The least length of a record of the kind (its list counts included).
uint64_t kind_minimum(const uint8_t* r, uint64_t length) {
  // The caller has already made sure of 12 bytes, so the kind can be read. A list count is read
  // only when the record reaches it; a shorter record gets a minimum above its own length and is
  // refused.
  uint16_t kind = rd16(r);
  switch (kind) {
    case 16:
    // Three children need 36 + 12 = 48 bytes. The multiplication is 64-bit, so a huge count cannot
    // wrap to a small minimum.
    case 19: return length >= 36 ? 36 + 4 * (uint64_t)rd32(r + 32) : 36;
    case 17:
    case 22: return 44;
    case 18:
    case 21:
    case 23:
    case 25:
    case 33: return 40;
    case 24: return 36;
    case 32: return length >= 35 ? 44 + 4 * (uint64_t)r[34] : 44;
    // Only kinds that skipped_kind drops end here. Every kind that is built has a minimum of at
    // least 36, which covers the slots read from bytes 12 to 31.
    default: return 12;
  }
}

// Leaves 16 to 19, 21 to 25, 32 and 33 to be built.
bool skipped_kind(uint16_t kind) { return kind < 16 || kind > 33 || kind == 20 || (kind >= 26 && kind <= 31); }

// An element already taken by a two-part element.
bool taken(const UiElement* e) { return e && e->owner && !e->group && !e->in_page; }

// Moves an element into a container. The table holds only elements built from earlier nodes, so a
// child listed after its container is not found and is silently left out.
void adopt(UiPage* page, UiElement* container, uint32_t identifier) {
  UiElement* c = ui_page_find_element(&page->table, identifier);
  if (!c || c == container) return;
  // The element leaves its present group or page list first, so that it never sits in two lists.
  if (c->group) ui_group_remove_child(c->group, c);
  else if (c->in_page) ui_element_unlink(c);
  ui_group_add_child(container, c);
}

// The pager, slider, meter and scroll bar: both parts taken out of the page and attached.
int build_two_part(UiPage* page, const uint8_t* r, LayoutNodeItem* item, const float base[3], UiElement** out) {
  const uint16_t kind = rd16(r);
  // The two part identifiers sit at 36 and 40 for kind 22, at 32 and 36 for the others, which
  // matches the minimums of 44 and 40.
  const uint64_t at = kind == 22 ? 36 : 32;
  UiElement* part[2] = {ui_page_find_element(&page->table, rd32(r + at)),
                        ui_page_find_element(&page->table, rd32(r + at + 4))};
  // One element cannot fill both places. Two parts that are not found are both null and pass.
  if (part[0] && part[0] == part[1]) return UI_BUILD_BAD;
  // Checked before the allocation, so a refusal has nothing to free and has moved no part.
  if (taken(part[0]) || taken(part[1])) return UI_BUILD_BAD;
  UiElement* e = nullptr;
  switch (kind) {
    case 21: {
      UiPager* p = (UiPager*)calloc(1, sizeof(UiPager));
      if (!p) return UI_BUILD_NO_MEMORY;
      ui_pager_init(p, page, base);
      e = &p->base;
      break;
    }
    case 22: {
      UiSlider* s = (UiSlider*)calloc(1, sizeof(UiSlider));
      if (!s) return UI_BUILD_NO_MEMORY;
      ui_slider_init(s, page, base);
      e = &s->base;
      break;
    }
    case 25: {
      UiMeter* m = (UiMeter*)calloc(1, sizeof(UiMeter));
      if (!m) return UI_BUILD_NO_MEMORY;
      ui_meter_init(m, page, base);
      e = &m->base;
      break;
    }
    default: {
      UiScrollBar* b = (UiScrollBar*)calloc(1, sizeof(UiScrollBar));
      if (!b) return UI_BUILD_NO_MEMORY;
      ui_scrollbar_init(b, page, base);
      e = &b->base;
      break;
    }
  }
  // The node goes on before the configure calls, which receive only the element.
  ui_element_set_node(e, item->identifier, item->flags, item);
  if (kind == 22) ui_slider_configure((UiSlider*)e);
  if (kind == 25) ui_meter_configure((UiMeter*)e);
  for (uint32_t i = 0; i < 2; ++i) {
    UiElement* c = part[i];
    // A part that is not found is skipped; the element is still built without it.
    if (!c) continue;
    ui_element_unlink(c);
    c->next = c->previous = nullptr;
    if (kind == 21 && i == 1) c->flags &= ~UI_ELEMENT_OPTION1;
    switch (kind) {
      case 21: ui_pager_attach((UiPager*)e, i, c); break;
      case 22: ui_slider_attach((UiSlider*)e, i, c); break;
      case 25: ui_meter_attach((UiMeter*)e, i, c); break;
      default: ui_scrollbar_attach((UiScrollBar*)e, i, c); break;
    }
  }
  *out = e;
  return UI_BUILD_OK;
}

}  // namespace

uint32_t ui_node_config_failure_records(void) { return g_config_failures; }

// The page must not have an element table yet. Once the table is in place, a refusal returns with
// the elements built so far still on the page.
int ui_layout_build_elements(UiPage* page, const uint8_t* nodes, uint64_t length, const float base[3]) {
  if (!page || !nodes || !base || length < 4 || page->table.elements) return UI_BUILD_BAD;
  uint64_t n = rd32(nodes);
  // Dividing avoids an overflowing product and bounds the allocations below: 40 bytes hold at most
  // (40 - 4) / 12 = 3 nodes.
  if ((length - 4) / 12 < n) return UI_BUILD_BAD;
  uint64_t at = 4;
  // The first walk only checks. Bytes left after the last record are accepted.
  for (uint64_t i = 0; i < n; ++i) {
    uint64_t left = length - at;
    if (left < 12) return UI_BUILD_BAD;
    const uint8_t* r = nodes + at;
    uint64_t rl = rd16(r + 2);
    if (rl < 12 || rl > left) return UI_BUILD_BAD;
    if (rl < kind_minimum(r, rl)) return UI_BUILD_BAD;
    at += rl;
  }
  if (n == 0) {
    page->table.count = 0;
    return UI_BUILD_OK;
  }
  page->table.elements = (UiElement**)calloc((size_t)n, sizeof(UiElement*));
  page->nodes = (LayoutNodeItem*)calloc((size_t)n, sizeof(LayoutNodeItem));
  if (!page->table.elements || !page->nodes) {
    free(page->table.elements);
    free(page->nodes);
    page->table.elements = nullptr;
    page->nodes = nullptr;
    return UI_BUILD_NO_MEMORY;
  }
  // The count is the number of nodes, not of elements, and is set before building so that lookups
  // work while the table fills. Unused slots stay null.
  page->table.count = n;
  uint64_t filled = 0;
  at = 4;
  for (uint64_t i = 0; i < n; ++i) {
    const uint8_t* r = nodes + at;
    uint16_t kind = rd16(r);
    uint16_t rl = rd16(r + 2);
    at += rl;
    if (skipped_kind(kind)) continue;
    bool list = kind == 32;
    uint32_t children = list ? r[34] : kind == 16 || kind == 19 ? rd32(r + 32) : 0;
    uint64_t first_child = list ? 44 : 36;
    // All children are checked before any is adopted: a part held by a two-part element cannot
    // also join a container.
    for (uint32_t k = 0; k < children; ++k)
      if (taken(ui_page_find_element(&page->table, rd32(r + first_child + 4 * (uint64_t)k)))) return UI_BUILD_BAD;
    // Indexed by node, unlike the element table, so a skipped node leaves its item zeroed.
    // Elements are handed pointers into this array, so it must not move.
    LayoutNodeItem* item = &page->nodes[i];
    item->identifier = rd32(r + 4);
    item->flags = rd32(r + 8);
    // Stored from 0: kind 16 becomes 0 and kind 33 becomes 17.
    item->kind = (uint32_t)kind - 16;
    for (int s = 0; s < 10; ++s) item->slots[s] = rd16(r + 12 + 2 * s);
    UiElement* e = nullptr;
    UiManager* owner = page->screen ? page->screen->manager : nullptr;
    if (kind == 21 || kind == 22 || kind == 25 || kind == 33) {
      int rc = build_two_part(page, r, item, base, &e);
      if (rc != UI_BUILD_OK) return rc;
    } else if (kind == 18) {
      UiChoice* c = (UiChoice*)calloc(1, sizeof(UiChoice));
      if (!c) return UI_BUILD_NO_MEMORY;
      ui_choice_init(c, page, base);
      if (!ui_choice_configure(c, r, rl, item)) {
        c->base.klass->destroy(&c->base);
        free(c);
        return UI_BUILD_BAD;
      }
      e = &c->base;
    } else if (kind == 19) {
      UiMenu* mn = (UiMenu*)calloc(1, sizeof(UiMenu));
      if (!mn) return UI_BUILD_NO_MEMORY;
      ui_menu_init(mn, page, base);
      // The children go in before ui_menu_configure runs, so it sees a filled menu.
      for (uint32_t k = 0; k < children; ++k) adopt(page, &mn->base, rd32(r + first_child + 4 * (uint64_t)k));
      ui_menu_configure(mn, item);
      e = &mn->base;
    } else if (kind == 24) {
      UiShape* sh = (UiShape*)calloc(1, sizeof(UiShape));
      if (!sh) continue;  // no element, no error
      ui_shape_init(sh, base);
      sh->base.page = page;
      ui_element_set_node(&sh->base, item->identifier, item->flags, item);
      if (!ui_shape_configure(sh, r, rl, base) || !ui_shape_check(sh)) {
        sh->base.klass->destroy(&sh->base);
        free(sh);
        return UI_BUILD_BAD;
      }
      // Only an indexed shape of four vertices and two triangles takes guide offsets, found by
      // layout and element identifier. Without an entry the guide stays as it was.
      if (owner && owner->resources && sh->indexed && sh->vertex_count == 4 && sh->triangle_count == 2) {
        const UiGuideEntry* g = ui_guide_find(&owner->resources->guides, page->layout, sh->base.identifier);
        if (g) memcpy(sh->guide, g->offsets, sizeof sh->guide);
      }
      e = &sh->base;
    } else if (kind == 17) {
      if (!owner || !owner->resources) return UI_BUILD_BAD;
      UiImage* im = (UiImage*)calloc(1, sizeof(UiImage));
      if (!im) return UI_BUILD_NO_MEMORY;
      ui_image_init(im, base);
      im->base.page = page;
      if (!ui_image_configure(im, r, rl, item, owner->resources->images, owner->resources->image_count)) {
        ui_element_destroy_base(&im->base);
        free(im);
        return UI_BUILD_BAD;
      }
      e = &im->base;
    } else if (kind == 23) {
      if (rl < 40 || !owner || !owner->text_style) return UI_BUILD_BAD;
      UiLabel* l = (UiLabel*)calloc(1, sizeof(UiLabel));
      if (!l) return UI_BUILD_NO_MEMORY;
      ui_label_init(l, page, base, owner->text_style->colour);
      if (!ui_label_configure(l, r, rl, item)) {
        l->base.klass->destroy(&l->base);
        free(l);
        return UI_BUILD_BAD;
      }
      e = &l->base;
    } else if (list) {
      UiManager* m = page->screen ? page->screen->manager : nullptr;
      if (!m) return UI_BUILD_BAD;
      const UiWidgetNeighbourOps* ops = ui_widget_neighbours();
      uint32_t err = 0;
      // Success without an element is refused too. Code 12 is passed on as out of memory, any
      // other as a bad layout.
      if (!ops->list_init(ops->context, page, base, &e, &err) || !e) return err == 12 ? UI_BUILD_NO_MEMORY : UI_BUILD_BAD;
      e->page = page;
      for (uint32_t k = 0; k < children; ++k) adopt(page, e, rd32(r + first_child + 4 * (uint64_t)k));
      ui_element_set_node(e, item->identifier, item->flags, item);
      err = 0;
      if (!ops->list_configure(ops->context, e, r, rl, &err)) {
        // The adopted items are still in the element table: they go back to the page
        // rather than die with the list.
        while (e->first_child) {
          UiElement* c = e->first_child;
          ui_group_remove_child(e, c);
          // An owner without a group or page is how taken() knows a part, so the old owner must
          // not remain.
          c->owner = nullptr;
          ui_element_add(page, c);
        }
        if (e->klass && e->klass->destroy) e->klass->destroy(e);
        else ui_element_destroy_base(e);
        free(e);
        // 5 stands in when the failure brought no code. An error already in the manager is kept.
        uint32_t code = err ? err : 5;
        if (!m->error) m->error = code;
        return code == 12 ? UI_BUILD_NO_MEMORY : UI_BUILD_BAD;
      }
    } else {
      // Only kind 16, the plain group, reaches this branch.
      e = (UiElement*)calloc(1, sizeof(UiElement));
      if (!e) return UI_BUILD_NO_MEMORY;
      ui_group_init(e, base);
      e->page = page;
      for (uint32_t k = 0; k < children; ++k) adopt(page, e, rd32(r + first_child + 4 * (uint64_t)k));
      ui_element_set_node(e, item->identifier, item->flags, item);
    }
    // The element enters the table only after the page accepts it, so a refused one is known
    // nowhere else and is destroyed here.
    if (!ui_element_add(page, e)) {
      if (e->klass && e->klass->destroy) e->klass->destroy(e);
      free(e);
      return UI_BUILD_BAD;
    }
    // Elements are packed: of the kinds 16, 20, 17 the first and last fill slots 0 and 1, and slot
    // 2 stays null.
    page->table.elements[filled++] = e;
  }
  UiScreen* screen = page->screen;
  // Runs after the whole table is built, so a handler can look up any element of the page. The
  // first refusal ends the loop, and later elements are not offered.
  for (uint64_t i = 0; i < n; ++i) {
    UiElement* e = page->table.elements[i];
    if (!e) continue;
    if (!screen || !screen->handlers || !screen->handlers->element_config) continue;
    uint32_t err = 0;
    if (screen->handlers->element_config(screen, e, &err)) continue;
    uint32_t code = err ? err : 5;
    if (screen->manager && !screen->manager->error) screen->manager->error = code;
    ++g_config_failures;
    // The index is the table slot, which differs from the node number once a node was skipped.
    fprintf(stderr, "UI_NODE_CONFIG_FAILURE index=%zu identifier=%u type=%u error=%d\n", (size_t)i,
            (unsigned)e->identifier, e->node ? (unsigned)e->node->kind : 0u, (int)code);
    return code == 12 ? UI_BUILD_NO_MEMORY : UI_BUILD_CONFIG;
  }
  return UI_BUILD_OK;
}
