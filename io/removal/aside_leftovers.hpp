// \file
// \brief What a job killed between moving a file aside and unlinking it
// left (see file_removal.hpp for the rules this home keeps): the file under
// its removal name (IsAsideName), a failed compression's whole partial
// archive among them.  The next job that cleans up in the same folder
// removes it when it is this user's own regular file and nobody holds its
// lock: a job that moves aside a file it holds locked (the archive sink's
// partial file) keeps that lock until the file is gone, so a locked one is
// a live job's.  One moved aside unlocked (a temporary file of a job's own)
// is unlinked two calls later, and a sweep in that moment takes what that
// job was removing anyway.  Another user's file is never touched, nor
// anything where the file system cannot lock.
#pragma once

#include <string>

namespace kzel {

// Removes the file `name` in the open folder `folder` when it is such a
// leftover; anything else, or anything the look finds changed, stays.
void RemoveLeftAsideFile(int folder, const std::string& name);

// The same for every removal name in `folder`.
void RemoveLeftAsideFiles(int folder);

}  // namespace kzel
