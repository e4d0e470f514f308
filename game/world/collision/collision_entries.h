// The collision code's entries in the tables of the libraries below it: the triangle
// tests the actors hand their own meshes to, and the release of a terrain patch's links.
#pragma once

struct ActorNeighbourOps;
struct TerrainLinkOps;

// Fills triangles_spheres, triangles_swept, triangles_box and object_part_surface; the
// other entries stay.
void collision_fill_actor_neighbours(ActorNeighbourOps* ops);
// link_owner_detach_all.
const TerrainLinkOps* collision_terrain_link_ops(void);
