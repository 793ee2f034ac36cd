// \file
// \brief MakeRecipeSkeleton: the kind-4 recipe of a raw deflate stream
// whose decoded bytes begin with a short header the planner moves into the
// recipe (or that carries a member list).
#include "rebuild/deflate/recipe_skeleton.hpp"

namespace kzel {

std::vector<uint8_t> MakeRecipeSkeleton(const DeflateParams* params, const std::vector<uint8_t>& recon,
                                        const uint8_t* header, size_t headerLength) {
  if (headerLength > kLongestRecipeHeader || (params && params->zlib_wrapper) ||
      (!params && recon.empty())) {
    return {};
  }
  std::vector<uint8_t> recipe = {kRecipeDeflateWithHeader, kRecipeVersion};
  AppendVarint(&recipe, headerLength);
  recipe.insert(recipe.end(), header, header + headerLength);
  recipe.push_back(params ? 0 : 1);
  if (params) {
    PutDeflateParams(&recipe, *params);
  } else {
    AppendRun(&recipe, recon.data(), recon.size());
  }
  return recipe;
}

}  // namespace kzel
