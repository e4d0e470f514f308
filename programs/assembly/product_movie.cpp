// The texture slots' movie table over the movie surface: the renderer's bind of a movie's
// slot uploads the surface's newest converted frame, once.
#include "gfx/draw/texture_slot_table.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "ui/movie/movie_surface.h"

void product_movie_install(ProductState*) { texture_movie_ops_install(movie_texture_ops()); }

const TextureMovieOps* product_movie_textures_unbuilt(void) {
  // The install answers only the table it replaced: swapped out and back.
  const TextureMovieOps* installed = texture_movie_ops_install(nullptr);
  const TextureMovieOps* standin = texture_movie_ops();
  texture_movie_ops_install(installed);
  return standin;
}
