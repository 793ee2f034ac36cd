// The layering of the source tree, checked from the #include lines of every
// source file: a folder includes only from its own layer and the layers
// below it, and no two folders include each other, directly or round a
// longer loop.
//
// Layers, lowest first: base/; analysis/ and filters/; coders/ and mc2/;
// engine/ and rebuild/; io/; gui/.  The codec registry and the packed
// tables codec need each other, but only at link time: the registry names
// MakeTablesCodec, so no include loop is needed for it either.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace kzel {
namespace {

namespace fs = std::filesystem;

const std::map<std::string, int> kLayerOf = {
    {"base", 0},  {"analysis", 1}, {"filters", 1}, {"coders", 2}, {"mc2", 2},
    {"engine", 3}, {"rebuild", 3}, {"io", 4},      {"gui", 5},
};

std::string TopFolder(const std::string& path) { return path.substr(0, path.find('/')); }

// The folder a file counts in for the loop check.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

struct IncludeGraph {
  std::vector<std::string> forbidden;                       ///< "file: includes header"
  std::map<std::string, std::set<std::string>> folder_edges;  ///< folder -> folders it includes from
};

// Reads every C++ source below the layer folders of root.
IncludeGraph ReadIncludes(const fs::path& root) {
  static const std::regex kInclude(R"re(^\s*#\s*include\s*"([^"]+)")re");
  IncludeGraph graph;
  for (const auto& [top, layer] : kLayerOf) {
    if (!fs::is_directory(root / top)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
      const std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp" && ext != ".h")) continue;
      const std::string file = fs::relative(entry.path(), root).generic_string();
      std::ifstream in(entry.path());
      std::smatch m;
      for (std::string line; std::getline(in, line);) {
        if (!std::regex_search(line, m, kInclude)) continue;
        const std::string header = m[1];
        const auto target = kLayerOf.find(TopFolder(header));
        if (target == kLayerOf.end()) continue;  // same folder, or outside the tree
        if (target->second > layer) graph.forbidden.push_back(file + ": includes " + header);
        const std::string from = FolderOf(file), to = FolderOf(header);
        if (from != to) graph.folder_edges[from].insert(to);
      }
    }
  }
  return graph;
}

// Every folder that lies on an include loop, with the loop it lies on.
std::vector<std::string> FolderLoops(const std::map<std::string, std::set<std::string>>& edges) {
  std::vector<std::string> loops;
  std::map<std::string, int> state;  // 0 unseen, 1 on the path, 2 done
  std::vector<std::string> path;
  std::function<void(const std::string&)> visit = [&](const std::string& folder) {
    state[folder] = 1;
    path.push_back(folder);
    const auto out = edges.find(folder);
    if (out != edges.end()) {
      for (const std::string& next : out->second) {
        if (state[next] == 1) {
          std::string loop;
          for (auto it = std::find(path.begin(), path.end(), next); it != path.end(); ++it) loop += *it + " -> ";
          loops.push_back(loop + next);
        } else if (state[next] == 0) {
          visit(next);
        }
      }
    }
    path.pop_back();
    state[folder] = 2;
  };
  for (const auto& [folder, targets] : edges) {
    if (state[folder] == 0) visit(folder);
  }
  return loops;
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += "  " + l + "\n";
  return s;
}

TEST(Layering, IncludesGoDownOnly) {
  const IncludeGraph graph = ReadIncludes(fs::path(KZEL_TEST_DATA) / "..");
  EXPECT_FALSE(graph.folder_edges.empty()) << "no includes read below " << KZEL_TEST_DATA << "/..";
  EXPECT_TRUE(graph.forbidden.empty()) << "includes from a higher layer:\n" << Lines(graph.forbidden);
}

TEST(Layering, NoFolderIncludesItselfRoundALoop) {
  const IncludeGraph graph = ReadIncludes(fs::path(KZEL_TEST_DATA) / "..");
  const std::vector<std::string> loops = FolderLoops(graph.folder_edges);
  EXPECT_TRUE(loops.empty()) << "include loops between folders:\n" << Lines(loops);
}

// The check itself, on a small tree: one include up a layer and one loop
// between two folders of the same layer are both found.
TEST(Layering, FindsAnIncludeUpALayerAndALoop) {
  const fs::path root = fs::temp_directory_path() / ("kzel-layering-" + std::to_string(::getpid()));
  fs::remove_all(root);
  const auto write = [&](const std::string& file, const std::string& text) {
    fs::create_directories((root / file).parent_path());
    std::ofstream(root / file) << text;
  };
  write("base/a.hpp", "#include \"engine/archive/x.hpp\"\n#include <vector>\n");
  write("engine/archive/x.hpp", "#include \"engine/codecs/y.hpp\"\n#include \"engine/archive/z.hpp\"\n");
  write("engine/codecs/y.hpp", "  #  include \"engine/archive/x.hpp\"\n");
  const IncludeGraph graph = ReadIncludes(root);
  fs::remove_all(root);
  EXPECT_EQ(graph.forbidden, std::vector<std::string>{"base/a.hpp: includes engine/archive/x.hpp"});
  const std::vector<std::string> loops = FolderLoops(graph.folder_edges);
  ASSERT_FALSE(loops.empty());
  EXPECT_NE(loops[0].find("engine/archive -> engine/codecs -> engine/archive"), std::string::npos) << loops[0];
}

}  // namespace
}  // namespace kzel
