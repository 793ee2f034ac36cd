// Runs one of the field's command-line tools (no shell), for fixtures made
// by the tests and for the benches that compare against those tools.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kzel::test {

// Runs argv[0] (looked up in PATH) in folder cwd with its output thrown
// away; true when it exits with status 0.
bool RunTool(const std::vector<std::string>& argv, const std::filesystem::path& cwd);

}  // namespace kzel::test
