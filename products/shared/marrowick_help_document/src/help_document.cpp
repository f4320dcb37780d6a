/*
 * Writes the built-in guide into a folder named by its digest and returns the path the browser
 * should open. materialize_target drives the work: it finds the root folder, passes each guide
 * file to write_if_changed, and adds a redirect page when a section is asked for. write_if_changed
 * walks down from the root one folder descriptor at a time, reads what is there and writes only on
 * a difference. Errors travel up as values, and the first one ends the call. Sections are expected
 * to have passed parse_section first, because the later steps insert them unescaped.
 */
#include "marrowick_help_document/help_document.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "marrowick_help_document/siphash.hpp"
#include "platform_os/unique_fd.hpp"

namespace marrowick_help_document {
namespace {

namespace fs = std::filesystem;
using platform_os::OsError;

constexpr std::size_t kMaxSectionBytes = 64;
// Bounds the memory spent on comparing: a larger file in the place of a guide file is reported as
// EFBIG and left as it is.
constexpr std::size_t kMaxComparedBytes = std::size_t{256} * 1024 * 1024;

using platform_os::UniqueFd;

// Taking the error number by value fixes errno at the call, before the formatting here can change
// it.
OsError system_error(std::string_view what, const fs::path& path, int error_number) {
  return OsError{fmt::format("{} {}: {}", what, path.string(), std::strerror(error_number)), error_number};
}

bool is_ascii_letter(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) noexcept { return c >= '0' && c <= '9'; }
char ascii_lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The components of a relative path, refusing anything that could leave the root.
std::expected<std::vector<std::string>, OsError> plain_components(const fs::path& relative) {
  std::vector<std::string> parts;
  if (relative.empty() || relative.is_absolute()) {
    return std::unexpected(OsError{fmt::format("not a relative path: \"{}\"", relative.string()), EINVAL});
  }
  for (const auto& part : relative) {
    const std::string text = part.string();
    // A trailing slash shows up as an empty last component, so "assets/" is refused, as is "../x".
    // A NUL is refused because the system calls would cut the name there and act on a different
    // one.
    if (text.empty() || text == "." || text == ".." || text.find('\0') != std::string::npos) {
      return std::unexpected(OsError{fmt::format("not a plain relative path: \"{}\"", relative.string()), EINVAL});
    }
    parts.push_back(text);
  }
  return parts;
}

// Opens (creating when missing) the folder `name` inside `parent` without following a link.
std::expected<UniqueFd, OsError> open_child_folder(int parent, const std::string& name, const fs::path& shown) {
  // Private like every folder of ours in the user's folders.
  if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(system_error("cannot create folder", shown, errno));
  }
  // mkdirat also reports EEXIST for a file or a link of that name, so this open decides:
  // O_DIRECTORY refuses a file and O_NOFOLLOW refuses a link.
  UniqueFd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    return std::unexpected(system_error("cannot open folder", shown, errno));
  }
  return fd;
}

// The whole content of the file, nothing when it does not exist, an error otherwise.
std::expected<std::optional<std::string>, OsError> read_existing(int folder, const std::string& name,
                                                                  const fs::path& shown) {
  // O_NONBLOCK: a FIFO planted here must not stall the worker; it is refused below.
  UniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    // Only a missing file counts as absent. A link fails with a different error and is reported,
    // so the caller does not go on to write.
    if (errno == ENOENT) return std::optional<std::string>{};
    return std::unexpected(system_error("cannot read", shown, errno));
  }
  struct stat info {};
  // Checking the open descriptor rather than the name ties the answer to the very file that is
  // read below.
  if (::fstat(fd.get(), &info) != 0) {
    return std::unexpected(system_error("cannot read", shown, errno));
  }
  if (!S_ISREG(info.st_mode)) {
    return std::unexpected(OsError{fmt::format("cannot read {}: not a regular file", shown.string()), EINVAL});
  }
  if (static_cast<std::uint64_t>(info.st_size) > kMaxComparedBytes) {
    return std::unexpected(system_error("cannot read", shown, EFBIG));
  }
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(info.st_size));
  std::size_t done = 0;
  for (;;) {
    // Growing the buffer also keeps the read size above zero, since a read of zero bytes returns 0
    // and would look like the end. For a file of 10 bytes the first read fills the buffer, it
    // grows to 4106, and the next read returns 0.
    if (done == bytes.size()) bytes.resize(bytes.size() + 4096);  // the file may have grown
    const ssize_t got = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error("cannot read", shown, errno));
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
    // The limit is checked again because the file may have grown past the size fstat gave.
    if (done > kMaxComparedBytes) return std::unexpected(system_error("cannot read", shown, EFBIG));
  }
  // Cuts off the unused space, which would otherwise make the comparison with the guide fail.
  bytes.resize(done);
  return std::optional<std::string>{std::move(bytes)};
}

std::expected<void, OsError> write_whole(int folder, const std::string& name, const fs::path& shown,
                                         std::string_view content) {
  // O_TRUNC empties an existing file before the new bytes arrive. If writing stops midway, the
  // next write_if_changed finds a difference and writes the file again.
  UniqueFd fd(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd.valid()) {
    return std::unexpected(system_error("cannot write", shown, errno));
  }
  std::size_t done = 0;
  while (done < content.size()) {
    // A write may take only part of the bytes, so the loop continues from where it stopped.
    const ssize_t put = ::write(fd.get(), content.data() + done, content.size() - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error("cannot write", shown, errno));
    }
    done += static_cast<std::size_t>(put);
  }
  // Some file systems report a failed write only on close, so its result counts as part of the
  // write.
  if (const int error = fd.close(); error != 0) {
    return std::unexpected(system_error("cannot write", shown, error));
  }
  return {};
}

// Padding with zeros keeps the folder name at 16 digits: 0x1f becomes 000000000000001f.
std::string lower_hex16(std::uint64_t value) { return fmt::format("{:016x}", value); }

}  // namespace

std::string_view file_name(std::string_view locale) noexcept {
  // Only the locale is lowered, so prefixes must be given in lower case.
  auto starts = [&](std::string_view prefix) {
    if (locale.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      if (ascii_lower(locale[i]) != prefix[i]) return false;
    }
    return true;
  };
  if (starts("ja")) return "ja.html";
  if (starts("de")) return "de.html";
  if (starts("fr")) return "fr.html";
  if (starts("es")) return "es.html";
  // These need more than the language: "zh-Hans-CN" matches, while plain "zh" and "zh-TW" fall
  // through to the English page.
  if (starts("zh-hans") || starts("zh-cn") || starts("zh-sg")) return "zh-Hans.html";
  return "en.html";
}

std::expected<std::optional<std::string>, kalvor_error::KalvorError> parse_section(
    std::optional<std::string_view> section) {
  if (!section) return std::optional<std::string>{};
  bool valid = !section->empty() && section->size() <= kMaxSectionBytes;
  for (const char c : *section) {
    // This character set keeps quotes, slashes and dots out of the file name and of the script
    // that redirect_page builds, neither of which escapes the section. The test is on ASCII alone
    // and does not depend on the locale.
    valid = valid && (is_ascii_letter(c) || is_ascii_digit(c) || c == '-' || c == '_');
  }
  if (!valid) {
    return std::unexpected(kalvor_error::KalvorError(kalvor_error::ErrorCode::InvalidArgument,
                                                     fmt::format("Invalid help document section: {}", *section)));
  }
  return std::optional<std::string>{std::string(*section)};
}

std::uint64_t bundle_digest(const EmbeddedHelpDocument& bundle) noexcept {
  SipHasher13 hasher;
  // The count and the lengths mark where each field ends. Without them, content moved from the end
  // of one file to the start of the next path could give the same bytes and so the same digest.
  // The order of the files matters too.
  hasher.write_u64_le(bundle.files.size());
  for (const auto& file : bundle.files) {
    hasher.write(file.relative_path);
    hasher.write_u8(0xff);
    hasher.write_u64_le(file.content.size());
    hasher.write(file.content);
  }
  return hasher.finish();
}

fs::path relative_guide_folder(const EmbeddedHelpDocument& bundle) {
  // The path stays relative so that write_if_changed can check and open each component, product
  // name included, below the root.
  return fs::path(std::string(bundle.product_name)) / "help" / lower_hex16(bundle_digest(bundle));
}

std::expected<fs::path, OsError> help_root_folder() {
  auto root = platform_os::maker_folder(platform_os::UserFolder::Cache);
  if (!root) return std::unexpected(root.error());
  // Only the parents are created here; the last folder is left to open_private_folder, which
  // applies the stricter rules to it.
  if (auto created = platform_os::create_user_folders(root->parent_path()); !created) {
    return std::unexpected(OsError{fmt::format("cannot create {}: {}", root->parent_path().string(), created.error().message),
                                   created.error().error_number});
  }
  // The maker's folder itself is ours alone: never a link planted in its place.
  if (auto fd = platform_os::open_private_folder(*root); !fd) return std::unexpected(fd.error());
  return *root;
}

std::string redirect_page(std::string_view target) {
  // The target goes unescaped into both an attribute and a script string, so it must not contain
  // quotes. location.replace keeps the jump page out of the browser's history, so Back does not
  // land on it and jump again; the refresh covers browsers without scripts.
  return fmt::format(
      "<!doctype html>\n<html><head><meta charset=\"utf-8\" /><meta http-equiv=\"refresh\" content=\"0;url={0}\" />"
      "<script>location.replace(\"{0}\");</script></head><body></body></html>\n",
      target);
}

std::string redirect_file_name(std::string_view page, std::string_view section) {
  // Repeated endings are removed as well: "en.html" and "en.html.html" both give the stem "en",
  // and section "faq" makes "jump-en-faq.html".
  std::string_view stem = page;
  while (stem.ends_with(".html")) stem.remove_suffix(5);
  return fmt::format("jump-{}-{}.html", stem, section);
}

std::expected<void, OsError> write_if_changed(const fs::path& root, const fs::path& relative,
                                              std::string_view content) {
  auto parts = plain_components(relative);
  if (!parts) return std::unexpected(parts.error());
  const fs::path full = root / relative;

  // The root may itself be reached through a link, as there is no O_NOFOLLOW here; the rule
  // against links starts with the first component below it.
  UniqueFd folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) {
    return std::unexpected(system_error("cannot open folder", root, errno));
  }
  fs::path shown = root;
  // Stops before the last component, which is the file: "assets/help.css" opens one folder, and a
  // bare file name opens none.
  for (std::size_t i = 0; i + 1 < parts->size(); ++i) {
    shown /= (*parts)[i];
    auto child = open_child_folder(folder.get(), (*parts)[i], shown);
    if (!child) return std::unexpected(child.error());
    // The next name is looked up in this open folder and not by its full path, so renaming a
    // parent meanwhile cannot divert the write.
    folder = std::move(*child);
  }
  const std::string& leaf = parts->back();
  auto existing = read_existing(folder.get(), leaf, full);
  if (!existing) return std::unexpected(existing.error());
  // An absent file is an empty optional and not an empty string, so a guide file without content
  // is still created.
  if (*existing && **existing == content) return {};
  return write_whole(folder.get(), leaf, full, content);
}

std::expected<fs::path, OsError> EmbeddedHelpDocument::materialize_target(
    std::string_view page, const std::optional<std::string>& section) const {
  auto root = help_root_folder();
  if (!root) return std::unexpected(root.error());
  const fs::path guide = relative_guide_folder(*this);
  // Each call compares the whole guide, which also restores files that were changed or deleted
  // since the last one.
  for (const auto& file : files) {
    auto written = write_if_changed(*root, guide / fs::path(std::string(file.relative_path)), file.content);
    if (!written) return std::unexpected(written.error());
  }
  const fs::path folder = *root / guide;
  // `page` is not looked up among the files, so it has to name one of them, as the results of
  // file_name are meant to.
  if (!section) return folder / std::string(page);

  // The jump page is written last, once the page it leads to is in place. "de.html" with section
  // "faq" gives jump-de-faq.html pointing to "./de.html#faq", which resolves because both lie in
  // the same folder.
  const std::string jump = redirect_file_name(page, *section);
  const std::string target = fmt::format("./{}#{}", page, *section);
  auto written = write_if_changed(*root, guide / jump, redirect_page(target));
  if (!written) return std::unexpected(written.error());
  return folder / jump;
}

}  // namespace marrowick_help_document
