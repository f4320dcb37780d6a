/*
 * Tests how a help guide embedded in the program is named, hashed and written to disk. The first
 * tests cover the pure functions: locale to page name, section ids, SipHash, guide digest and
 * redirect page. The HelpFolder tests then write a small four-file guide into a temporary home and
 * check the resulting files, their permissions and what happens on repeated calls. The last ones
 * put unreadable files or symbolic links in the way and expect failure without damage to what was
 * there. The guide's digest names its folder, so the expected paths depend on the exact contents
 * of kFiles.
 */
#include "marrowick_help_document/help_document.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "kalvor_test_support/files.hpp"
#include "kalvor_test_support/temp_home.hpp"
#include "marrowick_help_document/siphash.hpp"

namespace marrowick_help_document {
namespace {

namespace fs = std::filesystem;

TEST(HelpFileName, MapsLocalesToPages) {
  // Pins the edges of the matching: case is ignored, "jabber" shows that two leading letters
  // suffice for Japanese, while Chinese needs a simplified-script or listed region tag. "zh_cn"
  // with an underscore, the cut-off "zh-han" and the empty locale fall back to English.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"ja", "ja.html"},          {"ja-JP", "ja.html"},       {"jabber", "ja.html"},
      {"DE-ch", "de.html"},       {"de", "de.html"},          {"fr-CA", "fr.html"},
      {"ES", "es.html"},          {"es-419", "es.html"},      {"zh-Hans-CN", "zh-Hans.html"},
      {"zh-hans", "zh-Hans.html"}, {"ZH-SG", "zh-Hans.html"}, {"zh-CN", "zh-Hans.html"},
      {"zh-TW", "en.html"},       {"zh-Hant", "en.html"},     {"zh", "en.html"},
      {"zh_cn", "en.html"},       {"zh-han", "en.html"},      {"pt-BR", "en.html"},
      {"en-GB", "en.html"},       {"j", "en.html"},           {"", "en.html"},
  };
  for (const auto& [locale, page] : cases) {
    EXPECT_EQ(file_name(locale), page) << locale;
  }
}

TEST(HelpSection, AcceptsOnlyShortPlainIds) {
  struct Case {
    std::optional<std::string_view> section;
    bool valid;
  };
  // Sit on either side of the length limit: 64 characters pass, 65 fail.
  const std::string longest(64, 'a');
  const std::string too_long(65, 'a');
  const Case cases[] = {
      {std::nullopt, true},    {"faq-oversampling-adaa", true}, {"A_9-z", true}, {longest, true},
      {"", false},             {too_long, false},               {"a.b", false},  {"a b", false},
      {"caf\xc3\xa9", false},  {"a\"b", false},                 {"a/b", false},  {"x#y", false},
  };
  for (const auto& c : cases) {
    auto parsed = parse_section(c.section);
    ASSERT_EQ(parsed.has_value(), c.valid) << c.section.value_or("<absent>");
    if (c.valid) {
      EXPECT_EQ(parsed->has_value(), c.section.has_value());
      // The result holds an optional, so the first star unwraps the success value and the second
      // the section. An absent section is valid and stays absent, unlike an empty one, which is
      // rejected.
      if (c.section) {
        EXPECT_EQ(**parsed, *c.section);
      }
    } else {
      EXPECT_EQ(parsed.error().display(),
                "[INVALID_ARGUMENT] Invalid help document section: " + std::string(*c.section));
    }
  }
}

// Reference values: CPython's hash() of bytes with PYTHONHASHSEED=0 (SipHash-1-3, zero keys).
TEST(SipHash13, MatchesReferenceVectorsWholeAndInPieces) {
  std::string sixty_four;
  for (int i = 0; i < 64; ++i) sixty_four.push_back(static_cast<char>(i));
  const std::pair<std::string, std::uint64_t> cases[] = {
      {"a", 4644417185603328019ULL},
      {"abc", 13851880170939887858ULL},
      {"hello world!", 839851713330019024ULL},
      {sixty_four, 8493894268803903686ULL},
  };
  for (const auto& [bytes, expected] : cases) {
    EXPECT_EQ(siphash13(bytes), expected) << bytes.size();
    // Tries each cut, including an empty first or second piece. A cut at 3 in the 64-byte input
    // leaves three bytes pending, so the second write takes five single bytes before it can absorb
    // whole words.
    for (std::size_t split = 0; split <= bytes.size(); ++split) {
      SipHasher13 hasher;
      hasher.write(std::string_view(bytes).substr(0, split));
      hasher.write(std::string_view(bytes).substr(split));
      ASSERT_EQ(hasher.finish(), expected) << "split at " << split;
    }
  }
}

// A test guide shaped like the real one: pages linking to their assets, nested folders.
constexpr std::array<EmbeddedFile, 4> kFiles{{
    {"assets/help.css", "body{}"},
    {"assets/fonts/a.woff2", std::string_view("\0\1\2", 3)},
    {"en.html", "<html lang=\"en\"><link href=\"./assets/help.css\"></html>"},
    {"ja.html", "<html lang=\"ja\"></html>"},
}};
constexpr EmbeddedHelpDocument kGuide{"Kestrane", kFiles};

TEST(HelpDigest, KnownGuideGivesKnownFolder) {
  // The hashed sequence built by hand, hashed through the reference vectors' function.
  std::string sequence;
  // Appends the number's eight bytes lowest first, whatever the byte order of the machine, so 4
  // becomes 04 followed by seven zero bytes.
  auto u64 = [&](std::uint64_t v) {
    for (int b = 0; b < 8; ++b) sequence.push_back(static_cast<char>(v >> (8 * b)));
  };
  // The file count comes first, then per file the path, an 0xff byte, the content length and the
  // content. The 0xff cannot occur in UTF-8 text, so it marks the path's end, and the length marks
  // where the content stops.
  u64(kFiles.size());
  for (const auto& f : kFiles) {
    sequence += f.relative_path;
    sequence.push_back('\xff');
    u64(f.content.size());
    sequence += f.content;
  }
  EXPECT_EQ(bundle_digest(kGuide), siphash13(sequence));
  // Computed independently with CPython over the same bytes.
  EXPECT_EQ(bundle_digest(kGuide), 0x6a7e015a605acf75ULL);
  // The folder name is the digest in hexadecimal, so a guide with other contents lands in another
  // folder.
  EXPECT_EQ(relative_guide_folder(kGuide), fs::path("Kestrane/help/6a7e015a605acf75"));

  // Only the content of the last page differs; paths, order and file count stay the same.
  constexpr std::array<EmbeddedFile, 4> changed{{kFiles[0], kFiles[1], kFiles[2], {"ja.html", "<html></html>"}}};
  EXPECT_NE(bundle_digest(EmbeddedHelpDocument{"Kestrane", changed}), bundle_digest(kGuide));
}

TEST(HelpRedirect, PageTextAndName) {
  EXPECT_EQ(redirect_page("./ja.html#faq-oversampling-adaa"),
            "<!doctype html>\n"
            "<html><head><meta charset=\"utf-8\" /><meta http-equiv=\"refresh\" "
            "content=\"0;url=./ja.html#faq-oversampling-adaa\" /><script>location.replace(\"./ja.html#"
            "faq-oversampling-adaa\");</script></head><body></body></html>\n");
  EXPECT_EQ(redirect_file_name("en.html", "faq-oversampling-adaa"), "jump-en-faq-oversampling-adaa.html");
  // Shows that a repeated ".html" ending is removed completely before the name is put together.
  EXPECT_EQ(redirect_file_name("zh-Hans.html.html", "x"), "jump-zh-Hans-x.html");
}

using kalvor_test_support::read_file;

void write_file(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Tells whether a file was left alone: rewriting it in place moves the modification time, and
// replacing it by a new file normally changes the inode.
struct Stamp {
  ino_t inode;
  struct timespec modified;
  bool operator==(const Stamp& o) const {
    return inode == o.inode && modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
  }
};

// Uses lstat, so a symbolic link would be stamped itself rather than the file it points at.
Stamp stamp(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return {info.st_ino, info.st_mtim};
}

// Each test gets its own HOME and TMPDIR; the guide goes to HOME's cache folder.
class HelpFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(temp_.enter("marrowick_help"));
    root_ = temp_.root();
    fs::create_directories(root_ / "outside");
    private_ = root_ / "home/.cache/Marrowick";
    // The last part is kGuide's digest; any edit to kFiles changes it here and in the digest test.
    guide_ = private_ / "Kestrane/help/6a7e015a605acf75";
  }
  void TearDown() override {
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add);
    temp_.leave();
  }

  kalvor_test_support::TempHome temp_;
  fs::path root_, private_, guide_;
};

TEST_F(HelpFolder, WritesGuideIntoTheUsersCacheFolderAndReturnsPage) {
  // With this mask a plain mkdir would give 0755, so the 0700 expected below has to come from the
  // code under test. The old mask is put back before the first assertion, because it belongs to
  // the whole process and a failing ASSERT returns early.
  const mode_t mask = ::umask(022);  // folders are private whatever the mask lets through
  auto target = kGuide.materialize_target("ja.html", std::nullopt);
  ::umask(mask);
  ASSERT_TRUE(target) << target.error().display();
  EXPECT_EQ(*target, guide_ / "ja.html");
  for (const auto& file : kFiles) {
    EXPECT_EQ(read_file(guide_ / file.relative_path), file.content) << file.relative_path;
  }
  for (const fs::path& made : {root_ / "home/.cache", private_, private_ / "Kestrane", private_ / "Kestrane/help",
                                guide_, guide_ / "assets", guide_ / "assets/fonts"}) {
    struct stat info {};
    ASSERT_EQ(::lstat(made.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << made;
  }
  EXPECT_FALSE(fs::exists(guide_ / "jump-ja-faq-oversampling-adaa.html"));
  // The per-user folder under the temporary directory must stay absent while the home cache folder
  // is usable.
  EXPECT_FALSE(fs::exists(root_ / "tmp" / fmt::format("Marrowick-{}", ::getuid())));

  // XDG_CACHE_HOME, when it is an absolute path, is the cache folder.
  kalvor_test_support::ScopedEnv cache("XDG_CACHE_HOME");
  cache.set((root_ / "cache").string());
  target = kGuide.materialize_target("ja.html", std::nullopt);
  ASSERT_TRUE(target) << target.error().display();
  EXPECT_EQ(*target, root_ / "cache/Marrowick/Kestrane/help/6a7e015a605acf75/ja.html");
}

TEST_F(HelpFolder, SecondCallLeavesFilesUntouchedAndRestoresChangedOnes) {
  ASSERT_TRUE(kGuide.materialize_target("en.html", std::nullopt));
  // Stamps follow the order of kFiles, so before[1] is the font and before[3] is ja.html, the two
  // files left undamaged below.
  std::vector<Stamp> before;
  for (const auto& file : kFiles) before.push_back(stamp(guide_ / file.relative_path));

  write_file(guide_ / "en.html", "edited by the user");
  fs::remove(guide_ / "assets/help.css");
  ASSERT_TRUE(kGuide.materialize_target("en.html", std::nullopt));
  EXPECT_EQ(read_file(guide_ / "en.html"), kFiles[2].content);
  EXPECT_EQ(read_file(guide_ / "assets/help.css"), kFiles[0].content);
  EXPECT_EQ(stamp(guide_ / "assets/fonts/a.woff2"), before[1]);
  EXPECT_EQ(stamp(guide_ / "ja.html"), before[3]);
}

TEST_F(HelpFolder, SectionWritesRedirectPageOnce) {
  auto target = kGuide.materialize_target("ja.html", std::optional<std::string>("faq-oversampling-adaa"));
  ASSERT_TRUE(target) << target.error().display();
  EXPECT_EQ(*target, guide_ / "jump-ja-faq-oversampling-adaa.html");
  EXPECT_EQ(read_file(*target), redirect_page("./ja.html#faq-oversampling-adaa"));
  // The second identical request must leave this redirect page as it is, not write the same bytes
  // again.
  const Stamp first = stamp(*target);
  ASSERT_TRUE(kGuide.materialize_target("ja.html", std::optional<std::string>("faq-oversampling-adaa")));
  EXPECT_EQ(stamp(*target), first);
}

TEST_F(HelpFolder, WriteIfChangedKeepsIdenticalFileAndRewritesOthers) {
  const fs::path folder = root_ / "w";
  fs::create_directories(folder);
  ASSERT_TRUE(write_if_changed(folder, "a/b/c.txt", "one"));
  const Stamp first = stamp(folder / "a/b/c.txt");
  ASSERT_TRUE(write_if_changed(folder, "a/b/c.txt", "one"));
  EXPECT_EQ(stamp(folder / "a/b/c.txt"), first);
  ASSERT_TRUE(write_if_changed(folder, "a/b/c.txt", "two, longer"));
  EXPECT_EQ(read_file(folder / "a/b/c.txt"), "two, longer");
  // Going from eleven characters to one catches a missing truncation, which would leave "3wo,
  // longer".
  ASSERT_TRUE(write_if_changed(folder, "a/b/c.txt", "3"));
  EXPECT_EQ(read_file(folder / "a/b/c.txt"), "3");
  // The third path starts inside the folder and climbs out only later, so checking just the first
  // component would not be enough.
  for (const char* bad : {"../x", "/abs", "a/../../x"}) {
    EXPECT_FALSE(write_if_changed(folder, bad, "x")) << bad;
  }
}

// A page that cannot be read is neither overwritten nor removed: the run fails and names it.
// A folder or a FIFO in the page's place fails for every user, the superuser included (as CI
// runs); a file without read permission only binds other users.
TEST_F(HelpFolder, UnreadableFileFailsInsteadOfBeingOverwritten) {
  ASSERT_TRUE(kGuide.materialize_target("en.html", std::nullopt));
  const fs::path page = guide_ / "en.html";
  struct Case {
    const char* what;
    std::function<void()> arrange;
    const char* error;
    std::function<void()> check;
  };
  std::vector<Case> cases = {
      {"a folder",
       [&] {
         fs::remove(page);
         fs::create_directories(page);
         write_file(page / "kept.txt", "kept");
       },
       "en.html: not a regular file", [&] { EXPECT_EQ(read_file(page / "kept.txt"), "kept"); }},
      {"a FIFO",
       [&] {
         fs::remove(page);
         // Opening a FIFO for reading normally blocks until a writer appears, so code that opened
         // the page without care could hang here instead of failing.
         ASSERT_EQ(::mkfifo(page.c_str(), 0600), 0);
       },
       "en.html: not a regular file", [&] { EXPECT_EQ(fs::status(page).type(), fs::file_type::fifo); }},
  };
  if (::geteuid() != 0) {
    cases.push_back({"a file without read permission",
                     [&] {
                       write_file(page, "locked");
                       fs::permissions(page, fs::perms::none);
                     },
                     "en.html: Permission denied",
                     [&] {
                       // Read permission has to come back before the content can be compared.
                       fs::permissions(page, fs::perms::owner_read);
                       EXPECT_EQ(read_file(page), "locked");
                     }});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    auto target = kGuide.materialize_target("en.html", std::nullopt);
    ASSERT_FALSE(target);
    EXPECT_NE(target.error().display().find(c.error), std::string::npos) << target.error().display();
    c.check();
    // Clears the page for the next case, whose fs::remove would throw on a folder that still holds
    // kept.txt.
    fs::remove_all(page);
  }
}

// Links planted anywhere in the guide's folders are never written through.
TEST_F(HelpFolder, PlantedLinksAreNotFollowed) {
  const fs::path victim = root_ / "outside" / "victim.txt";
  struct Case {
    const char* name;
    fs::path link;    // where the link is planted
    fs::path target;  // what it points at
  };
  const Case cases[] = {
      {"file", guide_ / "en.html", victim},
      {"asset folder", guide_ / "assets", root_ / "outside"},
      {"guide folder", guide_, root_ / "outside"},
      {"product folder", private_ / "Kestrane", root_ / "outside"},
      {"private folder", private_, root_ / "outside"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(private_);
    fs::remove_all(root_ / "outside");
    fs::create_directories(root_ / "outside");
    write_file(victim, "precious");
    // Starts from a complete guide so that the link is the only thing out of place. When the
    // private folder itself is the link, there is nothing to prepare.
    if (c.link != private_) {
      ASSERT_TRUE(kGuide.materialize_target("en.html", std::nullopt));
    }
    // Removes the real file or folder so the link can take its place; remove_all deletes a link
    // itself and does not follow it.
    fs::remove_all(c.link);
    fs::create_directories(c.link.parent_path());
    fs::create_symlink(c.target, c.link);

    // Asking for a section adds the redirect page to the files that might be written through the
    // link.
    auto target = kGuide.materialize_target("en.html", std::optional<std::string>("s"));
    EXPECT_FALSE(target);
    EXPECT_EQ(read_file(victim), "precious");
    std::size_t outside_entries = 0;
    for (auto it = fs::recursive_directory_iterator(root_ / "outside"); it != fs::recursive_directory_iterator();
         ++it) {
      ++outside_entries;
    }
    // The one entry is victim.txt. Counting also catches new files dropped beside it, which
    // comparing its text would miss.
    EXPECT_EQ(outside_entries, 1u);
  }
}

}  // namespace
}  // namespace marrowick_help_document
