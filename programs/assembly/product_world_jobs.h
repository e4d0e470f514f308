// The world jobs', snowfall's, avalanche's, controllers' and screen fades' entries over the
// running course (its world holder, render settings and zone parameter sets), the world data
// blocks and the race session's riders.
#pragma once

struct ActorNeighbourOps;
struct AvalancheNeighbourOps;
struct ControllerNeighbourOps;
struct ScreenFadeNeighbourOps;
struct SnowfallNeighbours;
struct WorldJobNeighbours;

// Fills the entries it owns of each table given (null tables are left alone).
void product_world_jobs_fill(ControllerNeighbourOps* controller, AvalancheNeighbourOps* avalanche,
                             SnowfallNeighbours* snowfall, WorldJobNeighbours* jobs, ScreenFadeNeighbourOps* fade);
// The actors' world readiness over the course's world holder.
void product_world_jobs_actor_fill(ActorNeighbourOps* actors);
