/*
 * Finds and opens CLAP modules and keeps what their entry offers. A Library gets its entry from
 * the module this code sits in, from a given pointer or from a file on disk, and each route ends
 * in setup_from_entry, which initialises the entry, asks for its factories and collects the plugin
 * descriptors. The factory and descriptor pointers belong to the module, so they are valid only
 * while the Library lives. Apart from that, clap_search_paths lists the folders to search, and
 * MainThreadHookAttachment ties one library's main thread hook to its own lifetime of attach and
 * detach.
 */
#include "clap_as_vst3/library.hpp"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

namespace clap_as_vst3::Clap {
namespace fs = std::filesystem;

namespace {

const clap_plugin_entry_t* entry_of(void* handle) {
  // With glibc a null handle means the default search scope, so without this test dlsym could
  // return the clap_entry of some other loaded module.
  return handle ? static_cast<const clap_plugin_entry_t*>(dlsym(handle, "clap_entry")) : nullptr;
}

// RTLD_LOCAL keeps each module's symbols out of the global scope, as every CLAP module exports the
// same name, clap_entry.
void* open_library(const fs::path& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }

}  // namespace

fs::path own_code_file() {
  Dl_info info{};
  // dladdr maps an address inside this code to the file it was loaded from, which is the plugin's
  // own binary and not the host's executable.
  if (dladdr(reinterpret_cast<const void*>(&own_code_file), &info) == 0 || !info.dli_fname) return {};
  return fs::path(info.dli_fname);
}

// Climbs from the binary to the bundle: /x/Foo.vst3/Contents/x86_64-linux/Foo.so gives
// /x/Foo.vst3. The path is empty if the folder two levels up is not called Contents.
fs::path own_bundle_path(const fs::path& code_file) {
  if (code_file.empty() || code_file.filename().empty()) return {};
  std::error_code ec;
  const fs::path absolute = fs::absolute(code_file, ec);
  if (ec) return {};
  const fs::path contents = absolute.parent_path().parent_path();
  if (contents.empty() || contents.filename() != "Contents") return {};
  return contents.parent_path();
}

std::unique_ptr<Library> Library::open_own_bundle() { return open_own_bundle(own_code_file()); }

// Never returns null: on failure the caller gets a Library without an entry or plugins. The binary
// is what gets opened, but the entry's init receives the bundle folder.
std::unique_ptr<Library> Library::open_own_bundle(const fs::path& code_file) {
  auto library = std::make_unique<Library>();
  const fs::path bundle = own_bundle_path(code_file);
  if (bundle.empty()) return library;
  void* handle = open_library(code_file);
  const auto* entry = entry_of(handle);
  if (!entry) {
    // dlopen counts references, so this gives back only the one taken above, even when the module
    // was loaded already.
    if (handle) dlclose(handle);
    return library;
  }
  library->handle_ = handle;
  library->entry_ = entry;
  library->self_contained_ = true;
  library->setup_from_entry(bundle.string());
  return library;
}

// handle_ stays unset because the caller's module provides the entry; the destructor then calls
// deinit but closes nothing.
std::unique_ptr<Library> Library::from_entry(const clap_plugin_entry_t* entry, const std::string& path) {
  auto library = std::make_unique<Library>();
  library->entry_ = entry;
  library->self_contained_ = true;
  library->setup_from_entry(path);
  return library;
}

bool Library::load_bundle(const fs::path& path) {
  void* handle = open_library(path);
  if (!handle) return false;
  const auto* entry = entry_of(handle);
  if (!entry) {
    dlclose(handle);
    return false;
  }
  // The members are set only once the entry is found, so a failed load leaves the object as it
  // was.
  handle_ = handle;
  entry_ = entry;
  setup_from_entry(path.string());
  return true;
}

void Library::setup_from_entry(const std::string& path) {
  if (!entry_ || entry_->clap_version.major == 0) return;
  // CLAP requires init to succeed before get_factory may be asked for anything.
  if (!entry_->init || !entry_->init(path.c_str())) return;
  const auto get = [this](const char* id) { return entry_->get_factory ? entry_->get_factory(id) : nullptr; };

  factory_ = static_cast<const clap_plugin_factory_t*>(get(CLAP_PLUGIN_FACTORY_ID));
  info_vst3_ = static_cast<const clap_plugin_factory_as_vst3*>(get(kFactoryInfoVst3V1));
  // Remembers which id answered, since vst3_compatibility_json reads its function pointer only
  // from a V1 factory.
  info_vst3_v1_ = info_vst3_ != nullptr;
  if (!info_vst3_) info_vst3_ = static_cast<const clap_plugin_factory_as_vst3*>(get(kFactoryInfoVst3V0));
  info_auv2_ = get(kFactoryInfoAuv2);
  info_auv2_legacy_ = get(kFactoryInfoAuv2Legacy);
  info_aax_ = get(kFactoryInfoAax);
  ara_factory_ = get(kAraFactory);
  hook_ = static_cast<const tesk_plugin_main_thread_hook*>(get(kMainThreadHook));
  preset_discovery_ = get(kPresetDiscoveryFactory);
  if (!preset_discovery_) preset_discovery_ = get(kPresetDiscoveryFactoryDraft);

  // A factory that answers one object for every id offers none of the extensions.
  if (factory_ && static_cast<const void*>(factory_) == static_cast<const void*>(info_vst3_)) {
    info_vst3_ = nullptr;
    info_vst3_v1_ = false;
    info_auv2_ = nullptr;
    info_auv2_legacy_ = nullptr;
    ara_factory_ = nullptr;
    preset_discovery_ = nullptr;
    hook_ = nullptr;
  }

  if (!factory_ || !factory_->get_plugin_count || !factory_->get_plugin_descriptor) return;
  const std::uint32_t count = factory_->get_plugin_count(factory_);
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto* descriptor = factory_->get_plugin_descriptor(factory_, i);
    // Descriptors that are null or carry major version 0 are left out, so plugins_ can be shorter
    // than the factory's count.
    if (!descriptor || descriptor->clap_version.major == 0) continue;
    plugins_.push_back(descriptor);
  }
}

Library::~Library() {
  // deinit is code inside the module, so it has to run before dlclose may unmap it.
  if (entry_ && entry_->deinit) entry_->deinit();
  if (handle_) dlclose(handle_);
}

const clap_plugin_info_as_vst3* Library::vst3_info(std::uint32_t index) const noexcept {
  if (!info_vst3_ || !info_vst3_->get_vst3_info) return nullptr;
  return info_vst3_->get_vst3_info(info_vst3_, index);
}

const char* Library::vst3_compatibility_json() const noexcept {
  if (!info_vst3_ || !info_vst3_v1_ || !info_vst3_->get_compatibility_json) return nullptr;
  return info_vst3_->get_compatibility_json(info_vst3_);
}

std::vector<fs::path> clap_search_paths() {
  std::vector<fs::path> roots;
  if (const char* home = std::getenv("HOME"); home && *home) roots.push_back(fs::path(home) / ".clap");
  roots.emplace_back("/usr/lib/clap");
  if (const char* clap_path = std::getenv("CLAP_PATH")) {
    std::string_view rest(clap_path);
    // Splits at colons and drops empty pieces: "/a::/b" adds /a and /b.
    while (!rest.empty()) {
      const auto colon = rest.find(':');
      const auto piece = rest.substr(0, colon);
      if (!piece.empty()) roots.emplace_back(std::string(piece));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }

  // Each folder is walked once, identified by device and inode, so a folder listed twice or
  // reachable from two roots is not searched twice; links to folders are not followed.
  std::set<std::pair<dev_t, ino_t>> visited;
  const auto first_visit = [&visited](const fs::path& folder) {
    struct stat st {};
    // stat follows links, so a root that is itself a link counts as the folder it points to. A
    // folder that cannot be read this way is treated as not to be visited.
    if (stat(folder.c_str(), &st) != 0) return false;
    return visited.emplace(st.st_dev, st.st_ino).second;
  };

  // The roots come first and stay in the result even if they do not exist.
  std::vector<fs::path> result = roots;
  for (const auto& root : roots) {
    std::error_code ec;
    if (!fs::is_directory(root, ec) || !first_visit(root)) continue;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    if (ec) continue;
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const auto& entry = *it;
      std::error_code kind_ec;
      if (entry.is_symlink(kind_ec) || !entry.is_directory(kind_ec)) {
        continue;
      }
      if (!first_visit(entry.path())) {
        it.disable_recursion_pending();
        continue;
      }
      result.push_back(entry.path());
      // depth() is 0 for a root's direct children. With a limit of 3, a folder at depth 2 is still
      // listed but not entered.
      if (it.depth() + 1 >= kSearchDepth) it.disable_recursion_pending();
    }
  }
  return result;
}

// Attaching the same library again does nothing; another one first detaches the old. Only the
// pointer is kept, so the library must outlive the attachment or be detached before it goes.
void MainThreadHookAttachment::attach(const Library* library) {
  if (library == library_) return;
  detach();
  if (library && library->main_thread_hook() && library->main_thread_hook()->attach) {
    library->main_thread_hook()->attach(library->main_thread_hook());
  }
  library_ = library;
}

void MainThreadHookAttachment::detach() {
  // library_ is cleared before the hook is called, so a second or nested detach finds nothing to
  // do.
  const Library* library = std::exchange(library_, nullptr);
  if (library && library->main_thread_hook() && library->main_thread_hook()->detach) {
    library->main_thread_hook()->detach(library->main_thread_hook());
  }
}

}  // namespace clap_as_vst3::Clap
