// Every shared library the shipped programs need at run time comes from a Debian package the
// README tells the user to install: Kestrane.clap's from the packages in "Installing for hosts",
// the editor's helper's from those and the ones in "What the editor needs on the machine". A
// library added to the link without its package in the README fails here, not on a user's
// machine with a load error and no hint.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kalvor_test_support/run_program.hpp"

namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The packages named on `apt-get install` lines, per README section ("## <title>").
std::map<std::string, std::set<std::string>> readme_packages() {
  std::map<std::string, std::set<std::string>> sections;
  std::istringstream readme(read_all(fs::path(SOURCE_DIR) / "README.md"));
  std::string section;
  for (std::string line; std::getline(readme, line);) {
    if (line.starts_with("## ")) section = line.substr(3);
    const auto install = line.find("apt-get install ");
    if (install == std::string::npos) continue;
    std::istringstream words(line.substr(install + 16));
    for (std::string word; words >> word && !word.starts_with("#");) {
      if (!word.starts_with("-")) sections[section].insert(word);
    }
  }
  return sections;
}

std::vector<std::string> needed(const fs::path& program) {
  const auto dynamic = kalvor_test_support::run_program({"/usr/bin/readelf", "--dynamic", "--wide", program.string()});
  EXPECT_EQ(dynamic.exit_code, 0) << dynamic.err;
  std::vector<std::string> names;
  std::istringstream lines(dynamic.out);
  for (std::string line; std::getline(lines, line);) {
    const auto start = line.find("(NEEDED)");
    const auto open = line.find('[');
    const auto close = line.rfind(']');
    if (start != std::string::npos && open != std::string::npos && close > open) {
      names.push_back(line.substr(open + 1, close - open - 1));
    }
  }
  return names;
}

// The package of this machine's x86-64 library of each name, as dpkg knows it (one search for
// all: each one reads dpkg's whole file lists).
std::map<std::string, std::string> packages_of(const std::set<std::string>& sonames) {
  std::vector<std::string> search{"/usr/bin/dpkg", "--search"};
  for (const auto& soname : sonames) search.push_back("*/" + soname);
  const auto owners = kalvor_test_support::run_program(search);
  std::map<std::string, std::string> packages;
  std::istringstream lines(owners.out);
  for (std::string line; std::getline(lines, line);) {
    const auto colon_space = line.find(": ");
    if (colon_space == std::string::npos) continue;
    const fs::path path = line.substr(colon_space + 2);
    const std::string folder = path.parent_path().string();
    if (!folder.ends_with("x86_64-linux-gnu") && !folder.ends_with("lib64")) continue;
    std::string package = line.substr(0, colon_space);
    if (const auto arch = package.find(':'); arch != std::string::npos) package.resize(arch);
    packages.emplace(path.filename().string(), package);
  }
  return packages;
}

TEST(RuntimePackages, EveryLibraryTheProgramsNeedComesFromAPackageTheReadmeNames) {
  const auto sections = readme_packages();
  const auto section = [&](const std::string& title) {
    const auto found = sections.find(title);
    return found == sections.end() ? std::set<std::string>{} : found->second;
  };
  std::set<std::string> plugin = section("Installing for hosts");
  ASSERT_FALSE(plugin.empty()) << "the README lists no packages under \"Installing for hosts\"";
  std::set<std::string> editor = plugin;
  editor.merge(section("What the editor needs on the machine"));

  struct Program {
    fs::path path;
    const std::set<std::string>& listed;
  };
  std::vector<Program> programs{{KESTRANE_LIBRARY, plugin}};
  if (fs::exists(HELPER_PATH)) programs.push_back({HELPER_PATH, editor});
  std::map<fs::path, std::vector<std::string>> names;
  std::set<std::string> all;
  for (const auto& program : programs) {
    names[program.path] = needed(program.path);
    ASSERT_FALSE(names[program.path].empty()) << program.path;
    all.insert(names[program.path].begin(), names[program.path].end());
  }
  const auto packages = packages_of(all);
  for (const auto& program : programs) {
    for (const auto& soname : names[program.path]) {
      const auto found = packages.find(soname);
      const std::string package = found == packages.end() ? "(no package has " + soname + ")" : found->second;
      EXPECT_TRUE(program.listed.contains(package)) << program.path.filename() << " needs " << soname << " from "
                                                    << package << ", which the README does not name";
    }
  }
}

}  // namespace
