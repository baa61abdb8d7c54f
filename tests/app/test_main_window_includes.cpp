// The main window's folder is layered: no file reaches, through the headers it
// includes, back to itself (a header and its source count as one). An export's
// follow-up once looked for the window class from inside the detail it builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using Graph = std::map<std::string, std::set<std::string>>;

// Each unit (a file's path without its extension) and the units of the folder it includes.
Graph includesOf(const fs::path& source, const std::string& folder) {
    Graph graph;
    const std::regex include("^#include \"(" + folder + "/[^\"]+)\\.h\"");
    for (const auto& entry : fs::directory_iterator(source / folder)) {
        const auto ext = entry.path().extension();
        if (ext != ".h" && ext != ".cpp") continue;
        const std::string unit = folder + "/" + entry.path().stem().string();
        auto& edges = graph[unit];
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);)
            if (std::smatch m; std::regex_search(line, m, include) && m[1] != unit) edges.insert(m[1]);
    }
    return graph;
}

// A circle through `unit`, if one is reached from it ("a -> b -> a").
bool findCircle(const Graph& graph, const std::string& unit, std::vector<std::string>& path,
                std::set<std::string>& done, std::string& circle) {
    if (auto at = std::find(path.begin(), path.end(), unit); at != path.end()) {
        for (auto it = at; it != path.end(); ++it) circle += *it + " -> ";
        circle += unit;
        return true;
    }
    if (done.count(unit)) return false;
    path.push_back(unit);
    if (auto it = graph.find(unit); it != graph.end())
        for (const auto& next : it->second)
            if (findCircle(graph, next, path, done, circle)) return true;
    path.pop_back();
    done.insert(unit);
    return false;
}

TEST(MainWindowIncludes, NoFileOfTheFolderIncludesItsWayBackToItself) {
    const Graph graph = includesOf(QUORILO_SOURCE_DIR, "app/main_window");
    ASSERT_GT(graph.size(), 10u);
    std::set<std::string> done;
    for (const auto& [unit, edges] : graph) {
        std::vector<std::string> path;
        std::string circle;
        EXPECT_FALSE(findCircle(graph, unit, path, done, circle)) << circle;
    }
}

}  // namespace
