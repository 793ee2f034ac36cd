// \file
// \brief The home of the code that removes and takes over files, and here
// the removal of one name: a file goes by a move aside to a fresh name, a
// look there and an unlink, only while it is the file the caller checked.
//
// The rules this home is built to:
// - a job writes only into files it made or its user owns and checked;
// - code that deletes, truncates or replaces acts through the descriptor
//   it checked (calls relative to a held folder, O_EXCL, fstat after the
//   read), never through a name looked up twice;
// - what a job leaves (killed, failed), the next job finds and finishes;
// - what a job says ok, it reads back.
// A few calls act on a name after a look without a descriptor to check it
// by, where what can slip in between does no harm; each says so where it
// is declared: RemoveAt clears a member's place in the destination the
// user chose, by name, as replacing it by hand would; RemoveFolderIfStill
// removes a folder only while it is empty; where a file system has no
// no-replace move, the put-back of a file moved aside and the commit of an
// extracted file look, then move; ReplaceWholeFile renames its fresh file
// over the settings file.  Callers with needs of their own (the
// extraction's place clearing, the sweep's locks) keep their checks around
// these.
//
// The home: file_identity (device and inode, and the record of what a job
// made or saw), file_removal (one name), folder_removal (a whole folder, at
// any depth), aside_leftovers (what a job killed between a move aside and
// its unlink left), fresh_files (files and folders a job makes itself and
// moves onto their names) and file_takeover (locks, and a partial file
// found at its name taken over, or refused in words where it is another
// user's that this user may not open or whose name it may not remove).  The
// jobs that use them (the archive sink, the extraction's temporary folders
// and their sweep, the conversion's spill folder) hold none of their own.
#pragma once

#include <sys/stat.h>

#include <string>
#include <system_error>

#include "io/common/file_identity.hpp"

namespace kzel {

// What UnlinkIfStill did.
enum class Unlinked { kDone, kOtherFile, kFailed };

// Removes the name `leaf` in `folder` only while it still refers to the
// file `file` describes (an fstat of the file's own descriptor); kFailed
// leaves errno telling why.  The file is first moved to a fresh name in the
// same folder and checked there, so a file exchanged onto `leaf` after the
// look is never the one unlinked (it goes back under its name).  Where
// the folder has no room for that name (ENOSPC, EDQUOT), the name goes by
// an unlink right after a second look finds it still to be the file.
Unlinked UnlinkIfStill(int folder, const std::string& leaf, const struct stat& file);

// Removes the name `leaf` in `folder` only while it still leads to `file`
// (UnlinkIfStill); true when it went.
bool UnlinkIfStillFile(int folder, const std::string& leaf, const FileIdentity& file);

// UnlinkIfStill without its first look: for a caller that has just looked
// at `leaf` and found it to be `file`.
Unlinked UnlinkAside(int folder, const std::string& leaf, const struct stat& file);

// The fresh names files are moved to on their way out: this prefix and
// sixteen lowercase hex digits.
inline constexpr char kAsidePrefix[] = ".kzel-removing-";

// Whether name is such a fresh name: what a process ended between the move
// and the unlink leaves behind (a leftover temporary folder holding one is
// still a writer's).
bool IsAsideName(const std::string& name);

// The fresh names what a job keeps because it is not its own goes under:
// this prefix and sixteen lowercase hex digits, a pattern no sweep of
// leftovers takes.
inline constexpr char kKeptPrefix[] = ".kzel-kept-";

// Moves `leaf` in `folder` to a fresh kept name (kKeptPrefix), replacing
// nothing, only while it is the file or folder `held` describes; that name
// into *kept.  False when it stays under `leaf` (or, moved and then found
// to be something else, goes back there).
bool MoveToKeptName(int folder, const std::string& leaf, const struct stat& held, std::string* kept);

// Removes the file, link or empty folder `leaf` inside `folder` by name,
// whatever it is by then: for clearing a member's place in the destination,
// whose contents the user gave the extraction to replace.  A name that does
// not exist counts as removed.
bool RemoveAt(int folder, const std::string& leaf, std::error_code& ec);

}  // namespace kzel
