/*
 * Checks how CLAP code is found and opened: from the wrapper's own VST3 bundle, from a given path,
 * and through the list of search folders. The fixture enters a temporary home for each test, and
 * folders and bundles are built below its root. The loading tests use a real pass-through library,
 * copied into a bundle layout where the layout matters. The search tests change CLAP_PATH and look
 * only at the returned folder list, without loading a plug-in.
 */
#include "clap_as_vst3/library.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "clap_as_vst3/os.hpp"
#include "kalvor_test_support/temp_home.hpp"

namespace fs = std::filesystem;
using namespace clap_as_vst3;

namespace {

class LibraryTest : public ::testing::Test {
 protected:
  // gtest skips the test body after a fatal failure here, so no test builds folders below a root
  // that was not set up.
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(home_.enter("clap_as_vst3_library")); }
  fs::path root() const { return home_.root(); }

  // A copy of a real bundle library laid out as <root>/<name>.vst3/Contents/x86_64-linux/<name>.so.
  fs::path make_vst3_bundle(const std::string& name) {
    const fs::path dir = root() / (name + ".vst3") / "Contents" / "x86_64-linux";
    fs::create_directories(dir);
    // copy_file throws if the target exists, so a test that needs two bundles must give them
    // different names.
    fs::copy_file(PASSTHROUGH_PATH, dir / (name + ".so"));
    return dir / (name + ".so");
  }

  kalvor_test_support::TempHome home_;
};

}  // namespace

TEST_F(LibraryTest, OwnBundleExportingClapEntryIsLoadedWithoutSearch) {
  kalvor_test_support::ScopedEnv clap_path("CLAP_PATH");
  // CLAP_PATH names a folder that is never created, so the plug-in found below cannot have come
  // from it.
  clap_path.set((root() / "nowhere").string());
  const fs::path code = make_vst3_bundle("OwnEntry");
  auto library = Clap::Library::open_own_bundle(code);
  EXPECT_TRUE(library->self_contained());
  EXPECT_TRUE(library->has_bundle());
  ASSERT_NE(library->plugin_factory(), nullptr);
  ASSERT_EQ(library->plugins().size(), 1u);
  EXPECT_STREQ(library->plugins()[0]->name, "Adapter Pass-Through");
  EXPECT_NE(library->main_thread_hook(), nullptr);
  // The bundle is three levels above the code file: past x86_64-linux and Contents to
  // OwnEntry.vst3.
  EXPECT_EQ(Clap::own_bundle_path(code), root() / "OwnEntry.vst3");
}

// The same library file loads from a proper bundle in the test above, so the empty result here
// comes from the missing Contents folder and not from the file. The caller still gets a library
// object it can query.
TEST_F(LibraryTest, CodeOutsideContentsGivesAnEmptyLibrary) {
  fs::create_directories(root() / "flat");
  fs::copy_file(PASSTHROUGH_PATH, root() / "flat" / "Flat.so");
  EXPECT_TRUE(Clap::own_bundle_path(root() / "flat" / "Flat.so").empty());
  auto library = Clap::Library::open_own_bundle(root() / "flat" / "Flat.so");
  EXPECT_FALSE(library->has_entry());
  EXPECT_TRUE(library->plugins().empty());
}

TEST_F(LibraryTest, LoadBundleOpensAClapFileByPath) {
  Clap::Library library;
  EXPECT_FALSE(library.load_bundle(root() / "missing.clap"));
  // The same object is used after the failed load, so a failure must leave it able to load another
  // file.
  EXPECT_TRUE(library.load_bundle(PASSTHROUGH_PATH));
  EXPECT_FALSE(library.self_contained());
  EXPECT_EQ(library.plugins().size(), 1u);
}

TEST_F(LibraryTest, SearchPathsComeFromHomeSystemAndClapPath) {
  kalvor_test_support::ScopedEnv clap_path("CLAP_PATH");
  // The doubled and the trailing colon make empty entries. Finding "two" right after "one" at
  // index 3 shows that the empty entry between them is skipped. Neither folder exists, so entries
  // are listed without that being required.
  clap_path.set((root() / "one").string() + "::" + (root() / "two").string() + ":");
  const auto paths = Clap::clap_search_paths();
  ASSERT_GE(paths.size(), 4u);
  EXPECT_EQ(paths[0], fs::path(std::getenv("HOME")) / ".clap");
  EXPECT_EQ(paths[1], fs::path("/usr/lib/clap"));
  EXPECT_EQ(paths[2], root() / "one");
  EXPECT_EQ(paths[3], root() / "two");
  clap_path.unset();
  const auto without = Clap::clap_search_paths();
  EXPECT_EQ(std::count(without.begin(), without.end(), root() / "one"), 0);
}

TEST_F(LibraryTest, SearchWalksEachFolderOnceWithoutFollowingLinksAndWithBoundedDepth) {
  const fs::path top = root() / "plugins";
  fs::create_directories(top / "a" / "b");
  // Links back up the tree and sideways: a walk that followed them would never end.
  fs::create_directory_symlink(top, top / "a" / "b" / "loop");
  fs::create_directory_symlink(top / "a", top / "again");
  fs::path deep = top / "d1";
  // Builds the chain d1/d2/.../d8 below top. The checks at the end put the limit at four levels:
  // d4 is listed and d5 is not.
  for (int i = 2; i <= 8; ++i) deep /= "d" + std::to_string(i);
  fs::create_directories(deep);

  kalvor_test_support::ScopedEnv clap_path("CLAP_PATH");
  // The same folder is named twice, so the counts of 1 below also show that repeated entries are
  // merged.
  clap_path.set(top.string() + ":" + top.string());
  const auto paths = Clap::clap_search_paths();
  const auto count = [&](const fs::path& p) { return std::count(paths.begin(), paths.end(), p); };
  EXPECT_EQ(count(top / "a"), 1);
  EXPECT_EQ(count(top / "a" / "b"), 1);
  EXPECT_EQ(count(top / "a" / "b" / "loop"), 0);
  EXPECT_EQ(count(top / "again"), 0);
  EXPECT_EQ(count(top / "d1" / "d2" / "d3" / "d4"), 1);
  EXPECT_EQ(count(top / "d1" / "d2" / "d3" / "d4" / "d5"), 0);
}

TEST(OsPaths, BundleAndParentNames) {
  EXPECT_EQ(os::binaryNameOf("/Library/Audio/Plug-Ins/VST3/Vendor/Name.vst3"), "Name");
  EXPECT_EQ(os::parentFolderNameOf("/Library/Audio/Plug-Ins/VST3/Vendor/Name.vst3"), "Vendor");
}
