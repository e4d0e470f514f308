// The shape tests of the collision queries against single surfaces: triangles against
// sphere sets and segments, the scans of triangle lists, box tests and the segment clip,
// the sphere set transform and the adapters that turn the volume tests into hits. Every
// test works on caller-owned records and keeps no state. Engine thread only.
//
// Markers of lazily computed values are recognised by their exact bits: 1e10 not computed
// yet, 1e11 degenerate.
#pragma once

#include <stdint.h>

#include "game/world/types/collision_types.h"

struct VolumeOctree;
struct WorldMeshEntry;

enum : uint32_t {
  COLLISION_MARK_UNSET = 0x501502F9u,       // 1e10f
  COLLISION_MARK_DEGENERATE = 0x51BA43B7u,  // 1e11f
};

int collision_mark_unset(float v);
int collision_mark_degenerate(float v);

// Points are x, y, z, 1 and directions x, y, z, 0 throughout.
int triangle_contains_point(const float a[4], const float b[4], const float c[4], const float p[4]);
// The same in native single precision where it gives the strict answer and flags (1 with
// *out set), else 0 having raised nothing; and the strict form alone. For the tests that
// hold the two to the same answers.
int triangle_contains_point_native(const float a[4], const float b[4], const float c[4], const float p[4], int* out);
int triangle_contains_point_strict(const float a[4], const float b[4], const float c[4], const float p[4]);
// p: the centre projected on the triangle's plane.
int sphere_touches_triangle(const float a[4], const float b[4], const float c[4], const float centre[4], float radius,
                            const float p[4]);
// The push that moves the set off the triangle; the front-side form pushes to the normal's
// side, the two-sided form to the side the root centre is on.
int spheres_triangle_test(const CollisionSpheres* spheres, const float a[4], const float b[4], const float c[4],
                          const float normal[4], const float reference[4], int two_sided, float push[4],
                          float point[4]);
int spheres_triangle_push(const CollisionSpheres* spheres, const float a[4], const float b[4], const float c[4],
                          const float normal[4], float point[4], float unit_normal[4], float* depth);
int spheres_triangle_push_two_sided(const CollisionSpheres* spheres, const float a[4], const float b[4],
                                    const float c[4], const float normal[4], const float reference[4], float point[4],
                                    float unit_normal[4], float* depth);
int segment_triangle_test(const MotionSegment* segment, const float a[4], const float b[4], const float c[4],
                          const float normal[4], float point[4], float out_normal[4], float* t);
int segment_triangle_test_two_sided(const MotionSegment* segment, const float a[4], const float b[4],
                                    const float c[4], const float normal[4], const float reference[4],
                                    float point[4], float out_normal[4], float* t);

// Every touching triangle is appended in index order as a surface hit (source 2, part -1,
// triangle = its index). 22 bad arguments or list, 34 an index at or past the vertex
// count, 120 missing group boxes, 132 more than 2^31 - 1 triangles, 28 a full list; hits
// appended before a failure stay.
int triangle_list_test_spheres(const TriangleList* list, const CollisionSpheres* spheres, int two_sided,
                               const float reference[4], const float direction[4], CollisionHit* hits,
                               uint64_t capacity, uint64_t* count);
int triangle_list_test_segment(const TriangleList* list, const MotionSegment* segment, int two_sided,
                               const float reference[4], CollisionHit* hits, uint64_t capacity, uint64_t* count);
int triangle_list_test_volume(const TriangleList* list, const VolumeOctree* volume, int two_sided,
                              const float reference[4], CollisionHit* hits, uint64_t capacity, uint64_t* count);
// A type-1 world data block's mesh entry as a triangle list (8-bit index triples).
void triangle_list_from_mesh(const WorldMeshEntry* mesh, TriangleList* out);

int collision_spheres_bounds(const CollisionSpheres* spheres, float box_min[4], float box_max[4]);
void collision_spheres_transform(CollisionSpheres* out, const CollisionSpheres* in, const float matrix[16],
                                 float scale);
// The same in native single precision where that gives the strict bits and flags, else
// through the helpers; the two forms apart for the tests that hold them to the same bits.
// The native one answers 0, having raised and written nothing, when it cannot promise the
// strict result (or for a missing argument).
void collision_spheres_transform_strict(CollisionSpheres* out, const CollisionSpheres* in, const float matrix[16],
                                        float scale);
// v (a row vector) times m, in native single precision where that gives the strict bits
// and flags, else through the helpers; out may be v. The two forms apart for the tests.
void collision_point_through(const float v[4], const float matrix[16], float out[4]);
void collision_point_through_strict(const float v[4], const float matrix[16], float out[4]);
int collision_point_through_native(const float v[4], const float matrix[16], float out[4]);
int collision_spheres_transform_native(CollisionSpheres* out, const CollisionSpheres* in, const float matrix[16],
                                       float scale);
// Boxes of three floats per corner, closed tests.
int collision_spheres_box_overlap(const CollisionSpheres* spheres, const float box_min[3], const float box_max[3]);
int collision_volume_box_overlap(const VolumeOctree* volume, const float box_min[3], const float box_max[3]);
int segment_box_overlap(const MotionSegment* segment, const float box_min[3], const float box_max[3]);
int collision_volume_bounds(const VolumeOctree* volume, float box_min[4], float box_max[4]);

// Entry and exit of the segment through the box: the number of hits (0..2) with their
// outward face normals, points and parameters.
int segment_box_clip(const MotionSegment* segment, const float box_min[3], const float box_max[3],
                     float normals[2][4], float points[2][4], float t[2]);
int spheres_box_test(const CollisionSpheres* spheres, const float box_min[3], const float box_max[3],
                     const float reference[4], CollisionHit* hit);

// The volume tests as hits: status of the volume test, 22 for null outputs.
int volume_triangle_hit(const VolumeOctree* volume, const float a[4], const float b[4], const float c[4],
                        const float normal[4], int two_sided, const float reference[4], CollisionHit* hit,
                        int* found);
int volume_box_hit(const VolumeOctree* volume, const float box_min[3], const float box_max[3],
                   const float reference[4], CollisionHit* hit, int* found);
int volume_volume_hit(const VolumeOctree* volume, const VolumeOctree* other, const float reference[4],
                      CollisionHit* hit, int* found);

// Shared vector steps of the collision code, in strict single precision.
float collision_dot(const float a[4], const float b[4]);  // (x + y) + (z + w) of the products
// The same natively where that gives the strict bits and flags (1 and *out), else 0 having
// raised nothing; and the strict form alone. For the tests.
int collision_dot_native(const float a[4], const float b[4], float* out);
float collision_dot_strict(const float a[4], const float b[4]);
// v made unit by the refined reciprocal of its length; *length its length. A zero or
// non-finite length gives the zero vector.
void collision_unit(const float v[4], float out[4], float* length);
