// \file
// \brief What the window asks of the operating system and the desktop: file
// URIs, opening a URL or a folder with the desktop's handler, showing a file
// in the file manager, simple file tests, wiping password buffers and
// converting between UTF-8 and UTF-32.  Stateless free functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kzel::gui::plat {

// "file://" + the path with every byte outside [A-Za-z0-9-./_~] written as
// %XX (upper-case hex).  Nothing is resolved: a relative path stays relative.
std::string FileUri(const std::string& path);

// Hands the URL to the desktop's default handler; failures are not reported.
void OpenUrl(const char* url);
void OpenFolder(const std::string& folder);
// Asks the session's file manager to show the file selected, on a thread of
// its own; when that fails the containing folder is opened instead, from the
// GUI thread.
void ShowInFolder(const std::string& path);
// The folder ShowInFolder falls back to: the path up to its last '/', "/"
// for a file directly under the root, "." for a bare name.
std::string ContainingFolder(const std::string& path);
// The argument vector of the file-manager call for a file URI.
std::vector<std::string> ShowItemsArguments(const std::string& uri);
// The work of ShowInFolder's thread: runs the call and waits for it; posts
// the folder fallback to the GUI thread unless the call succeeded.
void ShowItemsOrOpenFolder(const std::string& uri, const std::string& folder);

// stat succeeds and the path (links followed) is a folder / is not a folder.
bool IsDirectory(const std::string& path);
bool IsFile(const std::string& path);
// The size and "YYYY-MM-DD HH:MM" local modification time; 0 and "" when the
// path cannot be examined (the text alone stays empty when the time does not
// convert).
void FileSizeAndTime(const std::string& path, uint64_t* size, std::string* time_text);

// Overwrites the buffer with zeros in a way the compiler keeps.
void SecureWipe(void* buffer, size_t length);

// Invalid UTF-8 gives U+FFFD per offending byte; overlong forms, surrogates
// and values above U+10FFFF are not refused.
std::u32string Utf8ToUtf32(const std::string& text);
std::string Utf32ToUtf8(const std::u32string& text);

}  // namespace kzel::gui::plat
