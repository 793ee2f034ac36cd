// \file
// \brief The removal of a whole folder a job made or checked, and the look
// that notes what a folder holds (see file_removal.hpp for the rules this
// home keeps).
//
// Both walks go to any depth with a stack of their own, not the thread's,
// and hold two descriptors at most whatever the depth: a member thousands
// of folders deep can neither overflow a job thread's stack nor use up the
// process's descriptors.  Each goes down by name, each folder opened
// relative to the one holding it, never through a link, and only into the
// folder the look just before found; it comes back up through "..", which
// must be the folder it came from (device and inode).  A folder moved
// elsewhere meanwhile ends the walk there: what is not done stays, and is
// told as such.
#pragma once

#include <string>

#include "io/common/file_identity.hpp"

namespace kzel {

// Notes into *seen what the open folder `folder` holds, at any depth: every
// file, link and other non-folder, and every folder on `folder`'s own
// mount (device and mount id: a folder of another mount, a bind mount of
// the same file system included, is neither noted nor looked into).
void SeeTree(int folder, SeenTree* seen);

// Removes the folder `name` inside `parent`, held open by the caller as
// `folder`, with what `seen` holds inside it, at any depth.  Each folder is
// opened relative to the one holding it, never through a link, and emptied
// through that descriptor only while it is one `seen` holds; a file goes
// only when `seen` holds it, as the look just before its unlink finds it;
// a folder loses its name only while the name still refers to it, and only
// when empty.  Anything else (a folder or file swapped in under a name, or
// a name nobody noted) stays where it is, and so do the folders holding it.
// True when the folder is gone, also when another process removed it (or
// anything in it) first; errors of removal are otherwise passed over.
// `last`, when given, is an entry of the folder's own that goes after
// everything else (a mark that tells what the folder is, so that a removal
// cut short leaves it known).
//
// Files go as UnlinkIfStill takes them: moved aside, checked, then
// unlinked.  A folder's removal is a look and an rmdir by name, but only
// an empty folder can go between the two, and nothing is lost with it.
bool RemoveTreeThrough(int parent, const std::string& name, int folder, const SeenTree& seen,
                       const std::string& last = {});

// Removes the empty folder `leaf` inside `parent` only while its name
// refers to the folder `held` describes; true when it is gone, also when
// another process removed it first.  Between this look and the rmdir only
// an empty folder could be swapped in, and nothing is lost with it.
bool RemoveFolderIfStill(int parent, const std::string& leaf, const struct stat& held);

}  // namespace kzel
