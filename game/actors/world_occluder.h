// View occluders: quads of the course world (walls, cliff faces) that hide what lies
// behind them. For each view the two nearest that lie in the view and face the camera with
// their back become active, each as five planes; an object whose bounding sphere lies on
// the inner side of all five planes of one of them is not drawn. Engine thread only.
#pragma once

#include <stdint.h>

enum : uint32_t {
  WORLD_OCCLUDER_RECORD_SIZE = 208,  // shortest registration record accepted
  WORLD_OCCLUDER_CANDIDATES = 32,
  WORLD_OCCLUDER_ACTIVE = 2,
  WORLD_OCCLUDER_PLANES = 5,
  WORLD_OCCLUDER_WORDS = 4,
};

// The registration record the course world hands over (little-endian floats, each point
// x, y, z, w):
//   0x00 the quad's centre
//   0x10, 0x20, 0x30 three consecutive corners; the fourth is the second mirrored
//        through the centre
//   0x40 the quad's normal, pointing away from the side it is seen from
//   0x50 box minimum, 0x60 box maximum
//   0x70 four words the owner keeps with the quad (copied, not read)
//   0x80 room for the five planes (not read)
enum : uint32_t {
  WORLD_OCCLUDER_AT_CENTRE = 0x00,
  WORLD_OCCLUDER_AT_CORNERS = 0x10,
  WORLD_OCCLUDER_AT_NORMAL = 0x40,
  WORLD_OCCLUDER_AT_BOX = 0x50,
  WORLD_OCCLUDER_AT_WORDS = 0x70,
};

struct WorldOccluder {
  float centre[4];
  float corners[3][4];
  float normal[4];
  float box[8];  // minimum xyz1, maximum xyz1
  uint32_t words[WORLD_OCCLUDER_WORDS];
  // {normal x, y, z, distance}: a point p is inside when dot(normal, p) + distance is
  // greater than the radius of what is tested, for every plane.
  float planes[WORLD_OCCLUDER_PLANES][4];
  WorldOccluder* next;
  WorldOccluder* prev;
};

struct WorldOccluderCandidate {
  WorldOccluder* node;
  float distance2;  // squared distance from the camera to the centre
};

struct WorldOccluderSet {
  WorldOccluder* head;
  uint32_t count;
  WorldOccluderCandidate candidates[WORLD_OCCLUDER_CANDIDATES];
  uint32_t candidate_count;
  uint32_t active_count;  // 0..2: the first candidates after sorting
  uint32_t active_mask;   // bit i: candidate i is active
  uint32_t prepared;
};

// A view's camera: the transform from the course's space to the eye, whose inverse places
// the camera.
struct OccluderCamera {
  float world_to_eye[16];
};

// What scene drawing hands over for one view: its camera and its view and projection
// matrices (row vectors: clip = point x view x projection; eye space looks along +z and
// the clip volume is -w..w in x and y, 0..w in z).
struct OccluderView {
  const OccluderCamera* camera;
  const float* view;        // 16 floats
  const float* projection;  // 16 floats
};

// Copies the record into a new node at the head of the set; *slot keeps the node for the
// owner. 22 for null arguments, a record under 208 bytes or a filled slot; 12 without
// memory. The set must be prepared again.
int world_occluder_add(WorldOccluderSet* set, WorldOccluder** slot, const uint8_t* record, uint32_t size);
// Unlinks and frees the slot's node and clears the slot and the view's results; 22 when
// the slot is empty or its node is not the set's.
int world_occluder_remove(WorldOccluderSet* set, WorldOccluder** slot);
// Frees every node (the owners' slots are theirs to clear).
void world_occluders_release(WorldOccluderSet* set);

// The box around the view frustum between the eye distances near and far: the eight
// corners through the inverse of view x projection. 22 for null arguments, 5 when the
// matrices cannot be inverted.
int view_frustum_bounds(const float view[16], const float projection[16], float near_distance, float far_distance,
                        float out_min[4], float out_max[4]);

// Chooses the view's occluders among those whose box overlaps the given box: 22 when the
// view lacks its camera or matrices, 5 when the camera cannot be inverted, 129 when more
// than 32 qualify (nothing is active then).
int world_occluders_prepare(WorldOccluderSet* set, const OccluderView* view, const float box_min[4],
                            const float box_max[4]);
// *hidden 1 when the sphere (centre x, y, z, radius) lies behind an active occluder; 120
// before the set is prepared.
int world_occluders_test(const WorldOccluderSet* set, const float sphere[4], int* hidden);

// The general 4 x 4 inverse by cofactors, the determinant's reciprocal refined once;
// false when the determinant is zero or not finite (out is left as it was).
bool mat4_invert(const float m[16], float out[16]);
