// \file
// \brief The messages the archive reader gives the user, word for word.
// Decompression and the tests compare against these.
#pragma once

namespace kzel {

// Fixed wording for the archive reader's failures, used whole or as the head of a longer message.
// ReadArchive also compares some of these texts to choose which pass's error to report, so they
// must stay distinct.
inline constexpr char kMsgNotAnArchive[] = "not a Korvane ZEL archive";
inline constexpr char kMsgTruncated[] = "truncated archive";
// Codec ids 2, 3 and 6 without a decoder get this for packed tables or the header copy; in a block
// record they get kMsgNewerVersion.
inline constexpr char kMsgTestVersion[] =
    "the archive was made by a test version of Korvane ZEL from before 1.1.1, which this "
    "version doesn't read: open it with the version that made it, and compress it again";
inline constexpr char kMsgNewerVersion[] =
    "the archive was made by a newer version of Korvane ZEL: update Korvane ZEL to open it";
inline constexpr char kMsgBadEntryFlags[] = "bad entry flags";
inline constexpr char kMsgUnsafeName[] = "unsafe name in archive: ";
inline constexpr char kMsgBadPermissions[] = "bad entry permissions";
inline constexpr char kMsgBadLink[] = "bad link entry";
inline constexpr char kMsgBadDuplicate[] = "bad duplicate entry";
inline constexpr char kMsgBadRecipe[] = "bad recipe";
inline constexpr char kMsgFileInNoStream[] = "a file is in no stream";
inline constexpr char kMsgBadStreamTable[] = "bad stream table";
inline constexpr char kMsgBadBlockTable[] = "bad block table";
// Means a stream was left short; BlockChecker::Add already refuses excess with kMsgBadBlockTable.
inline constexpr char kMsgBlocksDoNotAddUp[] = "blocks do not add up to their stream";
inline constexpr char kMsgTablesTooLarge[] = "the archive's tables are too large";
// The head of ReadMemoryMessage (archive_reader.hpp).
inline constexpr char kMsgTablesNeedMemory[] = "not enough memory to read the archive's tables";
inline constexpr char kMsgHeaderDamaged[] = "the archive's header is damaged";
inline constexpr char kMsgNoCopy[] = "no copy of the header";
// Matched exactly by ReadArchive: after a memory shortage before the first pass's checksum, it
// reports both possible causes.
inline constexpr char kMsgCopyDamaged[] = "the copy of the header is damaged";
inline constexpr char kMsgCannotRead[] = "cannot read the archive";
inline constexpr char kMsgEndMissing[] = "the archive is cut short: its end is missing";
inline constexpr char kMsgEndCopyDamaged[] = "the copy of the tables at the archive's end is damaged";
// Replaces a first-pass kMsgNewerVersion when the copy fails without a version message, since
// damage can mimic an unknown codec id.
inline constexpr char kMsgDamagedOrLater[] =
    "the archive is damaged (or comes from a later Korvane ZEL)";

}  // namespace kzel
