// The scene's side of the fixed-step simulation: after each committed step the views are
// recorded into the view history and the riders' draw snapshots are taken for the step's
// row; a step that does not continue the last one resets both.
#pragma once

struct SimSceneOps;

// Fills the four entries (the context stays the caller's).
void rider_scene_sim_fill(SimSceneOps* ops);
