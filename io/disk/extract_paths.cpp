// \file
// \brief Member names to places below the destination: see extract_paths.hpp.
#include "io/disk/extract_paths.hpp"

#include <string_view>

#include "base/error.hpp"
#include "base/message_text.hpp"
#include "engine/archive/archive_messages.hpp"
#include "engine/archive/name_rules.hpp"

namespace kzel {

// Checks a member's name, opens the folder that holds it and words the message when that walk
// stops, so a caller runs the three in that order.
bool CheckExtractName(const std::string& name, std::string* error) {
  return IsSafeDiskName(name) || Fail(error, kMsgUnsafeName + EscapedForMessage(name));
}

WalkResult OpenPlaceOf(int root, const std::string& name, bool create, ExtractPlace* place,
                       SeenTree* made) {
  std::string_view folders;
  SplitName(name, &folders, &place->leaf);
  // The result goes back unchanged, because WalkMessage tells a link from an overlong name by it;
  // other results get the caller's own text.
  return WalkFolders(root, folders, create, &place->folder, made);
}

std::string WalkMessage(const std::string& name, WalkResult result, const std::string& otherwise) {
  switch (result) {
    case WalkResult::kLink:
      return EscapedForMessage(name) + ": a folder on its way is a link";
    case WalkResult::kTooLong:
      return EscapedForMessage(name) + ": the name is too long";
    default:
      return otherwise;
  }
}

}  // namespace kzel
