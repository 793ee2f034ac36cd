// The layering of the source tree, checked from the #include lines of every
// source file: a folder includes only from its own layer and the layers
// below it, the sub-folders of gui/, io/ and mc2/ only from sub-folders below
// them in their order, and no two folders include each other, directly or
// round a longer loop.  Checked as well from the symbols of the built
// objects: no folder needs a symbol that only folders above it define (a
// function declared low and defined high, reached at link time only).
//
// Layers, lowest first: base/; analysis/ and filters/; coders/ and mc2/;
// engine/ and rebuild/; io/; gui/.
#include <cxxabi.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_data.hpp"

namespace kzel {
namespace {

namespace fs = std::filesystem;

const std::map<std::string, int> kLayerOf = {
    {"base", 0},  {"analysis", 1}, {"filters", 1}, {"coders", 2}, {"mc2", 2},
    {"engine", 3}, {"rebuild", 3}, {"io", 4},      {"gui", 5},
};

// The sub-folders of gui/, io/ and mc2/, lowest first; a sub-folder includes
// only from those of a lower rank (equal ranks lie beside each other).  The
// folder itself (gui/main.cpp, mc2's public headers) has its rank too.
const std::map<std::string, int> kSubFolderRank = {
    {"gui/imgui_checks", 0}, {"gui/platform", 0}, {"gui/app", 1},     {"gui/names", 2},
    {"gui/jobs", 3},         {"gui/task", 4},     {"gui/window", 5},  {"gui/widgets", 6},
    {"gui/dialogs", 7},      {"gui/panels", 7},   {"gui/screens", 8}, {"gui", 9},
    {"mc2", 0},              {"mc2/decoder", 1},  {"mc2/encoder", 2},  {"mc2/planning", 3},
    {"mc2/kinds", 4},        {"mc2/discovery", 5}, {"mc2/blocks", 6},
    {"io/common", 0},        {"io/removal", 1},   {"io/streams", 1},   {"io/disk", 2},
    {"io/foreign", 2},       {"io/convert", 3},   {"io", 4},
};

std::string TopFolder(const std::string& path) { return path.substr(0, path.find('/')); }

// The folder a file counts in for the loop check.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

struct IncludeGraph {
  std::vector<std::string> forbidden;                       ///< "file: includes header"
  std::vector<std::string> out_of_order;                    ///< "file: includes header", against kSubFolderRank
  std::vector<std::string> unranked;                        ///< sub-folders of gui/, io/ and mc2/ missing from it
  std::map<std::string, std::set<std::string>> folder_edges;  ///< folder -> folders it includes from
};

bool Ranked(const std::string& folder) {
  const std::string top = TopFolder(folder);
  return top == "gui" || top == "io" || top == "mc2";
}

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
        if (from == to) continue;
        graph.folder_edges[from].insert(to);
        const auto from_rank = kSubFolderRank.find(from), to_rank = kSubFolderRank.find(to);
        if (TopFolder(from) == TopFolder(to) && from_rank != kSubFolderRank.end() &&
            to_rank != kSubFolderRank.end() && to_rank->second >= from_rank->second) {
          graph.out_of_order.push_back(file + ": includes " + header);
        }
      }
      const std::string folder = FolderOf(file);
      if (Ranked(folder) && kSubFolderRank.count(folder) == 0) graph.unranked.push_back(folder);
    }
  }
  std::sort(graph.unranked.begin(), graph.unranked.end());
  graph.unranked.erase(std::unique(graph.unranked.begin(), graph.unranked.end()), graph.unranked.end());
  return graph;
}

// What one object of a folder defines and needs (mangled names, globals).
struct ObjectSymbols {
  std::string object;  ///< for messages
  std::string folder;
  std::set<std::string> defined, needed;
};

// True when from includes from to, directly or through other folders.
bool Reaches(const std::map<std::string, std::set<std::string>>& edges, const std::string& from,
             const std::string& to) {
  std::set<std::string> seen = {from};
  std::vector<std::string> open = {from};
  while (!open.empty()) {
    const std::string folder = open.back();
    open.pop_back();
    const auto out = edges.find(folder);
    if (out == edges.end()) continue;
    for (const std::string& next : out->second) {
      if (next == to) return true;
      if (seen.insert(next).second) open.push_back(next);
    }
  }
  return false;
}

std::string Demangled(const std::string& name) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> text(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status),
                                                   &std::free);
  return status == 0 && text ? text.get() : name;
}

// Every symbol an object needs that is defined only in folders above (or
// beside) its own: "engine/codecs needs kzel::Foo(), defined only in
// engine/tables (x.o)".  A folder is below another when it lies in a lower
// layer, has a lower rank in the same order of sub-folders, or the other
// includes from it, directly or not.  Symbols no object of the tree defines
// (the standard library's, third parties') are not counted.
std::vector<std::string> SymbolsNeededFromAbove(const std::vector<ObjectSymbols>& objects,
                                                const std::map<std::string, std::set<std::string>>& edges) {
  std::map<std::string, std::set<std::string>> definers;  // symbol -> folders
  for (const ObjectSymbols& o : objects) {
    for (const std::string& symbol : o.defined) definers[symbol].insert(o.folder);
  }
  const auto ranked_below = [](const std::string& folder, const std::string& user) {
    const auto a = kSubFolderRank.find(folder), b = kSubFolderRank.find(user);
    return TopFolder(folder) == TopFolder(user) && a != kSubFolderRank.end() && b != kSubFolderRank.end() &&
           a->second < b->second;
  };
  const auto at_or_below = [&](const std::string& folder, const std::string& user) {
    return folder == user || kLayerOf.at(TopFolder(folder)) < kLayerOf.at(TopFolder(user)) ||
           ranked_below(folder, user) || Reaches(edges, user, folder);
  };
  std::set<std::string> found;
  for (const ObjectSymbols& o : objects) {
    for (const std::string& symbol : o.needed) {
      const auto it = definers.find(symbol);
      if (it == definers.end()) continue;
      if (std::any_of(it->second.begin(), it->second.end(),
                      [&](const std::string& folder) { return at_or_below(folder, o.folder); })) {
        continue;
      }
      std::string where;
      for (const std::string& folder : it->second) where += (where.empty() ? "" : ", ") + folder;
      found.insert(o.folder + " needs " + Demangled(symbol) + ", defined only in " + where + " (" + o.object + ")");
    }
  }
  return {found.begin(), found.end()};
}

// The objects listed in the file the build writes: lines "@prefix" give the
// source folder the following objects' paths are relative to.
std::vector<ObjectSymbols> ReadObjects(const std::string& list_file, std::string* error) {
  std::ifstream in(list_file);
  if (!in) {
    *error = "cannot read " + list_file;
    return {};
  }
  std::map<std::string, ObjectSymbols> by_object;
  std::string prefix, command = "nm -A -P -g";
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    if (line[0] == '@') {
      prefix = line.substr(1);
      continue;
    }
    const size_t dir = line.find(".dir/");
    if (dir == std::string::npos || line.size() < 2 || line.compare(line.size() - 2, 2, ".o") != 0) continue;
    const std::string source =
        (fs::path(prefix) / line.substr(dir + 5, line.size() - dir - 7)).lexically_normal().generic_string();
    if (kLayerOf.count(TopFolder(source)) == 0) continue;  // outside the tree
    by_object[line] = ObjectSymbols{source, FolderOf(source), {}, {}};
    command += " '" + line + "'";
  }
  if (by_object.empty()) {
    *error = "no objects listed in " + list_file;
    return {};
  }
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) {
    *error = "cannot run nm";
    return {};
  }
  // "object: name type [value size]"
  char buffer[8192];
  while (fgets(buffer, sizeof buffer, pipe)) {
    std::istringstream fields(buffer);
    std::string object, name, type;
    if (!(fields >> object >> name >> type) || object.size() < 2 || object.back() != ':') continue;
    object.pop_back();
    const auto it = by_object.find(object);
    if (it == by_object.end()) continue;
    if (type == "U" || type == "w" || type == "v") {
      it->second.needed.insert(name);
    } else {
      it->second.defined.insert(name);
    }
  }
  if (::pclose(pipe) != 0) {
    *error = "nm failed: " + command.substr(0, 200);
    return {};
  }
  std::vector<ObjectSymbols> objects;
  for (auto& [path, symbols] : by_object) objects.push_back(std::move(symbols));
  return objects;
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

TEST(Layering, SubFoldersIncludeInTheirOrder) {
  const IncludeGraph graph = ReadIncludes(fs::path(KZEL_TEST_DATA) / "..");
  EXPECT_TRUE(graph.unranked.empty()) << "sub-folders without a place in the order:\n" << Lines(graph.unranked);
  EXPECT_TRUE(graph.out_of_order.empty()) << "includes from a sub-folder not below:\n" << Lines(graph.out_of_order);
}

TEST(Layering, NoFolderNeedsASymbolDefinedOnlyAbove) {
  std::string error;
  const std::vector<ObjectSymbols> objects = ReadObjects(KZEL_LAYERING_OBJECTS, &error);
  ASSERT_TRUE(error.empty()) << error;
  const IncludeGraph graph = ReadIncludes(fs::path(KZEL_TEST_DATA) / "..");
  const std::vector<std::string> found = SymbolsNeededFromAbove(objects, graph.folder_edges);
  EXPECT_TRUE(found.empty()) << "symbols needed from above:\n" << Lines(found);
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
  write("gui/app/a.hpp", "#include \"gui/jobs/b.hpp\"\n#include \"gui/platform/c.hpp\"\n");
  write("gui/panels/d.cpp", "#include \"gui/dialogs/e.hpp\"\n");
  write("gui/extra/f.hpp", "#include \"gui/app/a.hpp\"\n");
  const IncludeGraph graph = ReadIncludes(root);
  fs::remove_all(root);
  EXPECT_EQ(graph.forbidden, std::vector<std::string>{"base/a.hpp: includes engine/archive/x.hpp"});
  EXPECT_EQ(graph.out_of_order, (std::vector<std::string>{"gui/app/a.hpp: includes gui/jobs/b.hpp",
                                                          "gui/panels/d.cpp: includes gui/dialogs/e.hpp"}));
  EXPECT_EQ(graph.unranked, std::vector<std::string>{"gui/extra"});
  const std::vector<std::string> loops = FolderLoops(graph.folder_edges);
  ASSERT_FALSE(loops.empty());
  EXPECT_NE(loops[0].find("engine/archive -> engine/codecs -> engine/archive"), std::string::npos) << loops[0];
}

// The symbol check on made-up objects: what a folder needs from its own
// folder, from one it includes, from a lower rank or a lower layer passes;
// what only folders above (or beside) it define is found.
TEST(Layering, FindsASymbolDefinedOnlyAbove) {
  const std::map<std::string, std::set<std::string>> edges = {
      {"gui/jobs", {"gui/app"}}, {"gui/screens", {"gui/jobs", "gui/app"}}, {"engine/tables", {"engine/codecs"}}};
  const std::vector<ObjectSymbols> objects = {
      {"app.o", "gui/app", {"_Z3logv"}, {"_Z5startv", "_Z4readv", "_Z3logv", "memcpy", "_Z6decodev"}},
      {"jobs.o", "gui/jobs", {"_Z5startv"}, {"_Z3logv"}},
      {"screens.o", "gui/screens", {"_Z4drawv", "_Z4menuv"}, {"_Z5startv", "_Z4readv"}},
      {"io.o", "io", {"_Z4readv"}, {}},
      {"registry.o", "engine/codecs", {"_Z6decodev"}, {"_Z4makev", "_Z4drawv"}},
      {"tables.o", "engine/tables", {"_Z4makev"}, {"_Z6decodev"}},
      {"panels.o", "gui/panels", {"_Z4drawv"}, {}},
      {"widgets.o", "gui/widgets", {}, {"_Z5fontsv"}},  // the window lies below by rank
      {"window.o", "gui/window", {"_Z5fontsv"}, {"_Z4menuv"}},
  };
  EXPECT_EQ(SymbolsNeededFromAbove(objects, edges),
            (std::vector<std::string>{
                "engine/codecs needs draw(), defined only in gui/panels, gui/screens (registry.o)",
                "engine/codecs needs make(), defined only in engine/tables (registry.o)",
                "gui/app needs start(), defined only in gui/jobs (app.o)",
                "gui/window needs menu(), defined only in gui/screens (window.o)",
            }));
}

}  // namespace
}  // namespace kzel
