// \file
// \brief The About box's texts.
#pragma once

#include <string>

namespace kzel::gui {

inline constexpr const char* kAboutAuthor = "The Korvane ZEL developers";
inline constexpr const char* kAboutCopyright = "\xC2\xA9 2025 The Korvane ZEL developers";
inline constexpr const char* kAboutWebsite = "https://korvane.org/zel";

// The version with ".0" appended until it has four dot-separated parts.
std::string BuildVersionText(const std::string& version);

}  // namespace kzel::gui
