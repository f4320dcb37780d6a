// The VST3 side's handle on a CLAP plug-in library: the bundle's own clap_entry first, else a
// .clap found in the CLAP folders. The library initialises the entry as a CLAP host would,
// keeps its plug-in factory, the factory extensions the wrapper reads and the descriptors.
//
//     auto library = Clap::Library::open_own_bundle();   // the running library's own entry
//     if (library->plugin_factory()) {
//       for (const auto* descriptor : library->plugins()) { ... }
//     }
#pragma once

#include <clap/entry.h>
#include <clap/factory/plugin_factory.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace clap_as_vst3 {

// "clap.plugin-info-as-vst3" record of one plug-in as the factory extension gives it.
struct clap_plugin_info_as_vst3 {
  const char* vendor;
  const std::uint8_t* component_id;  // 16 bytes in GUID field order
  const char* features;              // VST3 sub-categories
};

// "clap.plugin-factory-info-as-vst3/1" (version 0 lacks the last member).
struct clap_plugin_factory_as_vst3 {
  const char* vendor;
  const char* vendor_url;
  const char* email_contact;
  const clap_plugin_info_as_vst3* (*get_vst3_info)(const clap_plugin_factory_as_vst3* factory, std::uint32_t index);
  const char* (*get_compatibility_json)(const clap_plugin_factory_as_vst3* factory);
};

// "com.marrowick.tesk.plugin-main-thread-hook/0".
struct tesk_plugin_main_thread_hook {
  void (*attach)(const tesk_plugin_main_thread_hook* hook);
  void (*detach)(const tesk_plugin_main_thread_hook* hook);
};

inline constexpr char kFactoryInfoVst3V1[] = "clap.plugin-factory-info-as-vst3/1";
inline constexpr char kFactoryInfoVst3V0[] = "clap.plugin-factory-info-as-vst3/0";
inline constexpr char kFactoryInfoAuv2[] = "clap.plugin-factory-info-as-auv2.draft0";
inline constexpr char kFactoryInfoAuv2Legacy[] = "clap.plugin-factory-info-as-auv2-legacy/0";
inline constexpr char kFactoryInfoAax[] = "clap.plugin-factory-info-as-aax/1";
inline constexpr char kAraFactory[] = "org.ara-audio.ara.factory/2";
inline constexpr char kMainThreadHook[] = "com.marrowick.tesk.plugin-main-thread-hook/0";
inline constexpr char kPresetDiscoveryFactory[] = "clap.preset-discovery-factory/2";
inline constexpr char kPresetDiscoveryFactoryDraft[] = "clap.preset-discovery-factory/draft-2";

namespace Clap {

class Library {
 public:
  // The library holding the running code, found through the dynamic loader.
  static std::unique_ptr<Library> open_own_bundle();
  // As open_own_bundle, for code in `code_file` (the library file inside Contents/<arch>-linux).
  static std::unique_ptr<Library> open_own_bundle(const std::filesystem::path& code_file);

  // A library set up from an entry record already in the process (tests).
  static std::unique_ptr<Library> from_entry(const clap_plugin_entry_t* entry, const std::string& path);

  Library() = default;
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // Opens the .clap at `path` and sets up from its clap_entry; true when the entry exists.
  bool load_bundle(const std::filesystem::path& path);

  const clap_plugin_entry_t* entry() const noexcept { return entry_; }
  const clap_plugin_factory_t* plugin_factory() const noexcept { return factory_; }
  const std::vector<const clap_plugin_descriptor_t*>& plugins() const noexcept { return plugins_; }
  const clap_plugin_factory_as_vst3* vst3_factory_info() const noexcept { return info_vst3_; }
  bool vst3_factory_info_is_v1() const noexcept { return info_vst3_v1_; }
  const void* ara_factory() const noexcept { return ara_factory_; }
  const void* preset_discovery_factory() const noexcept { return preset_discovery_; }
  const tesk_plugin_main_thread_hook* main_thread_hook() const noexcept { return hook_; }
  bool has_bundle() const noexcept { return handle_ != nullptr; }
  bool self_contained() const noexcept { return self_contained_; }
  // True when an entry was found (from the own bundle or by the search).
  bool has_entry() const noexcept { return entry_ != nullptr; }

  // The plug-in's record from the VST3 factory extension, or null.
  const clap_plugin_info_as_vst3* vst3_info(std::uint32_t index) const noexcept;
  // The compatibility JSON of a version-1 VST3 factory extension, or null.
  const char* vst3_compatibility_json() const noexcept;

 private:
  void setup_from_entry(const std::string& path);

  void* handle_ = nullptr;
  const clap_plugin_entry_t* entry_ = nullptr;
  const clap_plugin_factory_t* factory_ = nullptr;
  const clap_plugin_factory_as_vst3* info_vst3_ = nullptr;
  bool info_vst3_v1_ = false;
  const void* info_auv2_ = nullptr;
  const void* info_auv2_legacy_ = nullptr;
  const void* info_aax_ = nullptr;
  const void* ara_factory_ = nullptr;
  const void* preset_discovery_ = nullptr;
  const tesk_plugin_main_thread_hook* hook_ = nullptr;
  std::vector<const clap_plugin_descriptor_t*> plugins_;
  bool self_contained_ = false;
};

// The bundle folder holding `code_file` (<bundle>/Contents/<folder>/<file>), or empty when the
// file does not sit two levels below a folder named "Contents".
std::filesystem::path own_bundle_path(const std::filesystem::path& code_file);

// The file of the running library (dladdr), or empty.
std::filesystem::path own_code_file();

// Folders searched for a .clap when the own bundle has no entry: ~/.clap, /usr/lib/clap, then
// each non-empty piece of CLAP_PATH; followed by every folder below them, at most
// kSearchDepth levels deep, each folder once, without following links to folders.
inline constexpr int kSearchDepth = 4;
std::vector<std::filesystem::path> clap_search_paths();

// Keeps the creating thread attached to a library's main-thread hook for its lifetime.
class MainThreadHookAttachment {
 public:
  MainThreadHookAttachment() = default;
  ~MainThreadHookAttachment() { detach(); }
  MainThreadHookAttachment(const MainThreadHookAttachment&) = delete;
  MainThreadHookAttachment& operator=(const MainThreadHookAttachment&) = delete;

  void attach(const Library* library);
  void detach();

 private:
  const Library* library_ = nullptr;
};

}  // namespace Clap
}  // namespace clap_as_vst3
