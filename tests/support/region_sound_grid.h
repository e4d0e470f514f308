// A region table for sound followers: one loaded set whose sections are grids split into
// four quadrants at 16384 (scale 1, origin 0), each quadrant naming a cell index; negative
// positions are outside every cell. Sections and cells are plain vectors the test edits.
#pragma once

#include <stdint.h>

#include <vector>

#include "gfx/world/region_grid.h"

struct RegionSoundGrid {
  struct Section {
    RegionNode leaves[4] = {};
    RegionNode root = {};
    LightRegionGrid grid = {};
    std::vector<RegionItem> cells;
    RegionSection record = {};
  };
  std::vector<Section> sections;
  std::vector<RegionSection*> pointers;
  RegionSetRef view = {};
  RegionTable table = {};

  // quadrant q of section s: (y >= 16384) | (x >= 16384) << 1.
  explicit RegionSoundGrid(uint32_t section_count) : sections(section_count), pointers(section_count) {
    for (uint32_t i = 0; i < section_count; ++i) {
      Section& s = sections[i];
      for (uint32_t q = 0; q < 4; ++q) {
        s.leaves[q].value = -1;
        s.root.child[q] = &s.leaves[q];
      }
      s.root.branch = 1;
      s.grid.scale = 1.0f;
      s.grid.root = &s.root;
      s.grid.outside = -1;
      s.grid.node_count = 5;
      pointers[i] = &s.record;
    }
    view.kind = REGION_SET_KIND;
    view.section_count = (int32_t)section_count;
    view.set_count = 1;
    view.sections = pointers.data();
    table.views = &view;
    table.count = 1;
    publish();
  }
  RegionSoundGrid(const RegionSoundGrid&) = delete;
  RegionSoundGrid& operator=(const RegionSoundGrid&) = delete;
  // Adds a cell to a section and returns its index.
  int32_t cell(uint32_t section, uint32_t type, int32_t a, int32_t b, float fade = 0.0f, uint32_t valid = 1) {
    RegionItem item = {};
    item.kind = type;
    item.valid = valid;
    item.blend = fade;
    item.words[0] = (uint32_t)a;
    item.words[1] = (uint32_t)b;
    sections[section].cells.push_back(item);
    publish();
    return (int32_t)sections[section].cells.size() - 1;
  }
  void place(uint32_t section, uint32_t quadrant, int32_t cell_index) {
    sections[section].leaves[quadrant].value = cell_index;
  }
  // The views again after the cells moved.
  void publish() {
    for (Section& s : sections) {
      s.record.loaded = 1;
      s.record.items = s.cells.data();
      s.record.item_count = (uint32_t)s.cells.size();
      s.record.view_valid = 1;
      s.record.view_grid = &s.grid;
      s.record.view_items = s.cells.data();
    }
  }
};
