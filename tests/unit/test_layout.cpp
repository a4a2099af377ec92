// The folders' arrows: what the files of each folder may include of the
// project's own. The saver knows only the operations it calls; the interface
// knows only the saver's declarations; the role folders of platform/ build
// on each other one way; a backend builds on the role folders and never on
// another backend; the programs sit on top of everything.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace bf {
namespace {

namespace fs = std::filesystem;

const fs::path kRoot = BF_SOURCE_DIR;

const std::vector<std::string> kBackends = {"platform/virtual", "platform/x11", "platform/wayland",
                                            "platform/windows", "platform/web"};

// A folder and the folders (besides itself) its files may include from.
struct Rule {
  std::string folder;
  std::vector<std::string> may;
};

std::vector<Rule> Rules() {
  const std::vector<std::string> roles = {
      "shell",         "platform/interface", "platform/engine", "platform/core",
      "platform/keys", "platform/wrappers",  "platform/record", "platform/system"};
  std::vector<Rule> rules = {
      {"shell", {"animation", "resources"}},
      {"animation", {"shell", "resources"}},
      {"platform/interface", {"shell"}},
      {"platform/system", {}},
      {"platform/keys", {"shell"}},
      {"platform/wrappers", {"shell", "platform/interface"}},
      {"platform/engine", {"shell", "platform/interface", "platform/system"}},
      {"platform/record", {"shell", "platform/interface", "platform/engine", "platform/system"}},
      {"platform/core",
       {"shell", "platform/interface", "platform/engine", "platform/wrappers", "platform/system"}},
  };
  for (const std::string& backend : kBackends) {
    rules.push_back({backend, roles});
  }
  return rules;
}

// The folder (one of the rules') that holds a project file, or "".
std::string FolderOf(const fs::path& file, const std::vector<Rule>& rules) {
  const std::string relative = fs::relative(file, kRoot).generic_string();
  std::string best;
  for (const Rule& rule : rules) {
    if (relative.rfind(rule.folder + "/", 0) == 0 && rule.folder.size() > best.size()) {
      best = rule.folder;
    }
  }
  return best;
}

// The project's own files a source file includes, resolved as the compiler
// does: beside the file first, then from the root.
std::vector<fs::path> ProjectIncludes(const fs::path& file) {
  std::vector<fs::path> found;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    const size_t hash = line.find_first_not_of(" \t");
    if (hash == std::string::npos || line[hash] != '#' ||
        line.find("include", hash) == std::string::npos) {
      continue;
    }
    const size_t open = line.find('"', hash);
    const size_t close = open == std::string::npos ? open : line.find('"', open + 1);
    if (close == std::string::npos) {
      continue;
    }
    const std::string name = line.substr(open + 1, close - open - 1);
    for (const fs::path& base : {file.parent_path(), kRoot}) {
      const fs::path candidate = (base / name).lexically_normal();
      if (fs::exists(candidate)) {
        found.push_back(candidate);
        break;
      }
    }
  }
  return found;
}

bool IsSource(const fs::path& p) {
  return p.extension() == ".cpp" || p.extension() == ".h" || p.extension() == ".inc";
}

TEST(Layout, EveryIncludeFollowsTheArrowsBetweenFolders) {
  const std::vector<Rule> rules = Rules();
  size_t checked = 0;
  for (const Rule& rule : rules) {
    const fs::path folder = kRoot / rule.folder;
    if (!fs::exists(folder)) {
      continue;
    }
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file() || !IsSource(entry.path())) {
        continue;
      }
      for (const fs::path& included : ProjectIncludes(entry.path())) {
        const std::string to = FolderOf(included, rules);
        const bool allowed =
            to == rule.folder || std::find(rule.may.begin(), rule.may.end(), to) != rule.may.end();
        EXPECT_TRUE(allowed) << fs::relative(entry.path(), kRoot).generic_string() << " includes "
                             << fs::relative(included, kRoot).generic_string() << " ("
                             << (to.empty() ? "outside the folders" : to) << ")";
        checked++;
      }
    }
  }
  EXPECT_GT(checked, 100u);
}

TEST(Layout, PlatformHoldsFoldersOnly) {
  std::vector<std::string> loose;
  for (const auto& entry : fs::directory_iterator(kRoot / "platform")) {
    if (!entry.is_directory()) {
      loose.push_back(entry.path().filename().string());
    }
  }
  EXPECT_EQ(loose, std::vector<std::string>{});
}

}  // namespace
}  // namespace bf
