// \file
// \brief The disk writer's temporary folders, ".kzel-extract-<clock>" in
// the destination, and the ones an extraction left there when its process
// died.
//
// A writer holds a lock (flock) on its temporary folder from before it
// makes the numbered subfolders until after it removed the folder, or
// moved it to a kept name (kKeptPrefix) or marked it kept (kKeptMarkName)
// when something in it is not its own, so a later writer in the same
// destination can tell a folder in use from one left over: only a folder
// that matches the name exactly, belongs to this user, holds nothing but
// numbered subfolders of numbered files and the writer's record of its
// places on other mounts (or that record moved aside to be removed, or
// nothing), and whose lock nobody holds is removed.  Anything else of a
// similar name is left alone.  A writer's new folder is empty and unlocked
// for a moment, and such a sweep may take it: the writer makes another.
#pragma once

#include <functional>
#include <string>

#include "io/common/folder_descriptors.hpp"

namespace kzel {

inline constexpr char kExtractTempPrefix[] = ".kzel-extract-";

// Whether name is a temporary folder's: the prefix and digits only.
bool IsExtractTempName(const std::string& name);

// The file a writer makes inside its temporary folder when it keeps the
// folder but cannot move it to a kept name (no room in the folder holding
// it for a new name, or no right to write there any more): the folder
// holds something beside numbered subfolders then, which no sweep takes.
inline constexpr char kKeptMarkName[] = "kept";

// The record a writer keeps in the destination's own temporary folder of
// the places below the destination where it made a temporary folder on
// another mount (their names below the destination, each ended by a 0
// byte, kSpotRecordLimit bytes at most), each noted before that folder is
// made.  A sweep that takes a dead writer's folder sweeps those places
// first: what a killed job left on another mount goes with the next
// extraction into the same destination, wherever its members go.  A record
// holding a name no writer records (one that is not a safe folder name
// below the destination, or a place named twice) is not followed at all.
inline constexpr char kSpotRecordName[] = "mounts";
inline constexpr size_t kSpotRecordLimit = 64 << 10;

// Opens the temporary folder `name` just made in `destination` and locks
// it for the caller (waiting up to 2 s while a later writer looks at it;
// a lock held longer is refused, EWOULDBLOCK); the lock lasts as long as
// *held stays open.  On a file system that cannot lock a folder at all
// (NFS, which emulates flock with byte-range locks) the folder stays
// unlocked: there no writer can take another's lock either, so none
// removes it.  A folder at the name that holds anything (or
// cannot be listed) is not the one just made: refused, *held left closed.
// ENOENT when the name no longer leads to the folder opened: another
// writer's sweep removed it, and the caller makes another.
bool LockTempFolder(int destination, const std::string& name, Descriptor* held);

// Tests only: called with a folder's name once it was checked and locked,
// before anything in it is removed.
using LeftoverHook = std::function<void(const std::string& name)>;

// Removes the temporary folders of dead writers from `destination`,
// through the descriptors they were checked and locked through, and the
// files dead jobs left there moved aside (RemoveLeftAsideFile); first the
// places a folder's record names (kSpotRecordName), when they are on
// another mount than `destination`, are swept the same way, but for a
// folder there holding a record of its own: that one stays for the sweep
// of its own destination, which follows its record.
void RemoveLeftTempFolders(int destination, const LeftoverHook& checked = {});

}  // namespace kzel
