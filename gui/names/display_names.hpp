// \file
// \brief The names the window shows, proposes and logs for paths, and the
// size, speed and progress texts of the log and the progress panel.
//
// Pure functions over UTF-8 byte strings; '/' alone separates components
// (a backslash is part of a name, as the kernel takes it), and a trailing
// separator is never part of a name.  Sizes use 1024-based units, up to MB.
#pragma once

#include <cstdint>
#include <string>

#include "base/message_text.hpp"

namespace kzel::gui {

class ZelApp;

// The last component: trailing separators removed, then what follows the
// last separator.  "" for a path of separators only.
std::string LastPathComponent(const std::string& path);
// The path as the log shows it: its last component when short is set (task
// mode), else the whole path; escaped like every name in a message
// (EscapedForMessage), so a name cannot break or reorder a log line.
std::string DisplayName(bool short_name, const std::string& path);
// The path up to and including its last separator; "." when it has none.
std::string ParentFolder(const std::string& path);

// Folder part + the name with one compressor and one archive extension
// removed + ".zel": where a conversion of this archive would go.
std::u32string StripForeignExtension(const std::u32string& path);
// The name of the folder an archive unpacks into by default (no folder part).
std::u32string ArchiveStem(const std::u32string& path);
// The archive's folder joined with its stem; " files" is appended when a
// non-folder of that name exists.
std::string DefaultExtractFolder(const std::string& archive);

// "1 of 1 piece", "1 of 7 pieces": a part of a whole, the noun in the
// whole's number.
std::string CountedOf(uint64_t count, uint64_t total, const std::string& noun);
// "N bytes" below 10240, else "x.y KB" below 1 MiB, else "x.y MB".
std::string FormatSize(uint64_t bytes);
// bytes / 1 MiB / seconds with two decimals and " MB/s"; seconds > 0.
std::string FormatSpeed(uint64_t bytes, double seconds);
// The progress panel's line for the running job, or "" when nothing
// measurable runs; while a compression's stage before the blocks counts
// its work, what that stage is doing and how far it has got.  A
// compression shows what its coded blocks have become, an extraction the
// bytes on disk and a test the files' bytes checked, each, while its
// blocks are still being decoded, with how far that has got.
std::string ProgressText(const ZelApp& app);

}  // namespace kzel::gui
