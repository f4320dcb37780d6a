/*
 * Builds the VST3 class factory that presents the plugins of a CLAP library to a VST3 host.
 * get_plugin_factory opens the library on first use, or searches the CLAP folders, then turns its
 * descriptors into class entries, each paired with a CreationContext. The host reads those entries
 * by index and passes a class id to createInstance, which runs create_for_context on the stored
 * context. One process-wide state owns the library and the contexts, while the factory is
 * reference counted and only pointed to. Teardown therefore depends on both the module entry count
 * and whether a factory is still alive.
 */
#include "clap_as_vst3/factory.hpp"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "clap_as_vst3/class_id.hpp"
#include "clap_as_vst3/component.hpp"
#include "clap_as_vst3/os.hpp"
#include "clap_as_vst3/text.hpp"

namespace clap_as_vst3 {
namespace fs = std::filesystem;
using namespace Steinberg;

namespace {

constexpr char kUnspecifiedVendor[] = "Unspecified Vendor";
constexpr char kSdkVersion[] = "VST 3.8.0";
constexpr char kEmailPlaceholder[] = "noreply";

// Shared by the free functions and the factory destructor. No lock guards it here.
struct ProcessState {
  // Contexts keep raw pointers to this library, so it has to outlive them.
  std::unique_ptr<Clap::Library> library;
  bool libraryCreated = false;
  // Non-owning: the destructor of CPluginFactory resets it to null, which makes the next
  // get_plugin_factory build a new one.
  CPluginFactory* factory = nullptr;
  // Keeps the contexts alive for the raw pointers that registerClass stores in the factory.
  std::vector<std::shared_ptr<CreationContext>> classList;
  int moduleEntries = 0;
};

ProcessState& state() {
  static ProcessState* s = new ProcessState();  // hosts may call in during exit
  return *s;
}

// Tries the candidates of one file name in the CLAP folders; the first that loads wins.
bool find_clap_by_name(Clap::Library& library, const std::string& name) {
  const std::string parent = os::getParentFolderName();
  for (const auto& folder : Clap::clap_search_paths()) {
    // The error_code overloads turn an unreadable folder into a skipped one instead of an
    // exception.
    std::error_code ec;
    if (!fs::exists(folder, ec)) continue;
    // Order sets priority within a folder: for "X.clap" and parent "P" it is folder/X.clap,
    // folder/P/X.clap, then X.clap in the direct entries of the folder. The scan goes one level
    // deep, and a later search folder is reached only when all of these fail.
    std::vector<fs::path> candidates{folder / name};
    if (!parent.empty()) candidates.push_back(folder / parent / name);
    if (fs::is_directory(folder, ec)) {
      for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
           !ec && it != end; it.increment(ec)) {
        // Entries that are plain files are added too; the existence test below drops them.
        candidates.push_back(it->path() / name);
      }
    }
    for (const auto& candidate : candidates) {
      std::error_code exists_ec;
      // A file that exists but does not load does not end the search; the next candidate is tried.
      if (fs::exists(candidate, exists_ec) && library.load_bundle(candidate)) return true;
    }
  }
  return false;
}

void fill_class(PClassInfo2& info, const Guid& cid, const char* category, std::string_view name,
                std::string_view subCategories, std::string_view vendor, std::string_view version) {
  // Zeroing first leaves no stale bytes in the fixed-size arrays, which getClassInfo later copies
  // whole.
  std::memset(&info, 0, sizeof info);
  std::memcpy(info.cid, cid.data(), 16);
  info.cardinality = PClassInfo::kManyInstances;
  copy_cut(info.category, sizeof info.category, category);
  copy_cut(info.name, sizeof info.name, name);
  info.classFlags = 0;
  copy_cut(info.subCategories, sizeof info.subCategories, subCategories);
  copy_cut(info.vendor, sizeof info.vendor, vendor);
  copy_cut(info.version, sizeof info.version, version);
  copy_cut(info.sdkVersion, sizeof info.sdkVersion, kSdkVersion);
}

// Creation callback for both kinds of class, chosen by the category that fill_class stored. A null
// result reaches the host as kResultFalse from createInstance.
FUnknown* create_for_context(CreationContext* context) {
  if (!context) return nullptr;
  // A string_view makes the comparisons below test the text rather than the addresses of the
  // arrays.
  const std::string_view category(context->classInfo.category);
  if (category == Vst::kVstAudioEffectClass) {
    if (!context->library || !context->library->has_entry()) return nullptr;
    return ClapAsVst3::createInstance(context);
  }
  if (category == Vst::kPluginCompatibilityClass) {
    const char* json = context->library ? context->library->vst3_compatibility_json() : nullptr;
    if (!json) return nullptr;
    return new PluginCompatibility(json);
  }
  return nullptr;
}

// Computed on the first call and kept for the life of the process, so the library argument matters
// only then. The plugin list must not be empty, because front() is read unconditionally;
// get_plugin_factory checks this before calling. Values from the VST3 extension override those of
// the first plugin, field by field.
const PFactoryInfo& factory_info(const Clap::Library& library) {
  static const PFactoryInfo info = [&library] {
    PFactoryInfo out{};
    const auto* first = library.plugins().front();
    std::string vendor = first->vendor ? first->vendor : kUnspecifiedVendor;
    std::string url = first->url ? first->url : "";
    std::string email = kEmailPlaceholder;
    if (const auto* ext = library.vst3_factory_info()) {
      if (ext->vendor) vendor = ext->vendor;
      if (ext->vendor_url) url = ext->vendor_url;
      if (ext->email_contact) email = ext->email_contact;
    }
    copy_cut(out.vendor, sizeof out.vendor, vendor);
    copy_cut(out.url, sizeof out.url, url);
    copy_cut(out.email, sizeof out.email, email);
    out.flags = PFactoryInfo::kUnicode;
    return out;
  }();
  return info;
}

}  // namespace

// Maps CLAP features to a VST3 subcategory string. Unknown features are ignored and a null list
// gives an empty string. For example, "reverb", "audio-effect", "ara:required" collects Reverb,
// Fx, OnlyARA and returns "Fx|Reverb|OnlyARA".
std::string clap_features_to_vst3_categories(const char* const* features) {
  static constexpr std::pair<std::string_view, std::string_view> kTable[] = {
      {"instrument", "Instrument"},
      {"audio-effect", "Fx"},
      {"note-effect", "Fx"},
      {"drum", "Instrument|Drum"},
      {"analyzer", "Fx|Analyzer"},
      {"synthesizer", "Synth"},
      {"sampler", "Sampler"},
      {"drum", "Drum"},
      {"drum-machine", "Drum"},
      {"filter", "Filter"},
      {"phaser", "Modulation"},
      {"equalizer", "EQ"},
      {"de-esser", "Restoration"},
      {"phase-vocoder", "Modulation"},
      {"granular", "Synth"},
      {"frequency-shifter", "Modulator"},
      {"pitch-shifter", "Pitch Shifter"},
      {"distortion", "Distortion"},
      {"transient-shaper", "Distortion"},
      {"compressor", "Dynamics"},
      {"limiter", "Dynamics"},
      {"flanger", "Modulation"},
      {"chorus", "Modulation"},
      {"delay", "Delay"},
      {"reverb", "Reverb"},
      {"tremolo", "Modulation"},
      {"glitch", "Modulation"},
      {"utility", "Tools"},
      {"pitch-correction", "Pitch Shift"},
      {"restoration", "Restoration"},
      {"multi-effects", "Tools"},
      {"mixing", "Mixing"},
      {"mastering", "Mastering"},
      {"ara:required", "OnlyARA"},
      {"external", "External"},
  };
  std::vector<std::string> parts;
  for (const char* const* f = features; f && *f; ++f) {
    const std::string_view feature(*f);
    // The scan goes on after a match, so a feature may hit several rows. "drum" hits two: the
    // first adds Instrument and Drum, and the second adds nothing because Drum is already present.
    for (const auto& [clap, vst3] : kTable) {
      if (feature != clap) continue;
      std::string_view rest = vst3;
      while (!rest.empty()) {
        const auto bar = rest.find('|');
        const std::string part(rest.substr(0, bar));
        if (!part.empty() && std::find(parts.begin(), parts.end(), part) == parts.end()) parts.push_back(part);
        if (bar == std::string_view::npos) break;
        rest.remove_prefix(bar + 1);
      }
    }
  }
  // Main type first, restrictions last, everything else between. The sort has to be stable so that
  // parts of equal rank keep the order in which the plugin listed them.
  const auto rank = [](const std::string& part) {
    if (part == "Fx" || part == "Instrument") return 0;
    if (part == "Mono" || part == "Stereo" || part == "OnlyRT" || part == "OnlyARA" || part == "OnlyOfflineProcess" ||
        part == "External") {
      return 2;
    }
    return 1;
  };
  std::stable_sort(parts.begin(), parts.end(), [&](const auto& a, const auto& b) { return rank(a) < rank(b); });
  std::string joined;
  for (const auto& part : parts) {
    // Counts the separator as well: 120 characters plus a bar plus an 8-character part is 129, so
    // joining stops there. The limit of 127 leaves room for the terminator in the 128-byte
    // subCategories field and keeps copy_cut from splitting a part.
    const std::size_t length = joined.size() + (joined.empty() ? 0 : 1) + part.size();
    if (length > 127) break;
    if (!joined.empty()) joined += '|';
    joined += part;
  }
  return joined;
}

CPluginFactory::CPluginFactory(const PFactoryInfo& info) : info_(info) {}

CPluginFactory::~CPluginFactory() {
  if (runLoop_) os::withdrawRunLoop(runLoop_);
  // Compares first, so that destroying some other factory instance does not clear the shared
  // pointer.
  if (state().factory == this) state().factory = nullptr;
}

// Registration order becomes the class index seen by the host. The context is not owned here and
// must live as long as the factory can create instances.
void CPluginFactory::registerClass(const PClassInfo2& info, CreateFunction create, CreationContext* context) {
  classes_.push_back({info, create, context});
}

// One pointer serves all four ids because the factory interfaces form a single inheritance chain.
tresult CPluginFactory::queryInterface(const TUID iid, void** obj) {
  if (!obj) return kInvalidArgument;
  if (FUnknown::iid.matches(iid) || IPluginFactory::iid.matches(iid) || IPluginFactory2::iid.matches(iid) ||
      IPluginFactory3::iid.matches(iid)) {
    addRef();
    *obj = static_cast<IPluginFactory3*>(this);
    return kResultOk;
  }
  *obj = nullptr;
  return kNoInterface;
}

uint32 CPluginFactory::addRef() { return ++refCount_; }

uint32 CPluginFactory::release() {
  // The count is kept in a local because the member is gone after delete.
  const uint32 left = --refCount_;
  if (left == 0) delete this;
  return left;
}

tresult CPluginFactory::getFactoryInfo(PFactoryInfo* info) {
  if (!info) return kInvalidArgument;
  *info = info_;
  return kResultOk;
}

int32 CPluginFactory::countClasses() { return static_cast<int32>(classes_.size()); }

// The oldest, shortest form of the class record: only the fields that PClassInfo shares with
// PClassInfo2 are copied.
tresult CPluginFactory::getClassInfo(int32 index, PClassInfo* info) {
  if (!info || index < 0 || index >= countClasses()) return kInvalidArgument;
  const auto& c = classes_[static_cast<std::size_t>(index)].info;
  std::memcpy(info->cid, c.cid, 16);
  info->cardinality = c.cardinality;
  std::memcpy(info->category, c.category, sizeof info->category);
  std::memcpy(info->name, c.name, sizeof info->name);
  return kResultOk;
}

tresult CPluginFactory::getClassInfo2(int32 index, PClassInfo2* info) {
  if (!info || index < 0 || index >= countClasses()) return kInvalidArgument;
  *info = classes_[static_cast<std::size_t>(index)].info;
  return kResultOk;
}

tresult CPluginFactory::getClassInfoUnicode(int32 index, PClassInfoW* info) {
  if (!info || index < 0 || index >= countClasses()) return kInvalidArgument;
  const auto& c = classes_[static_cast<std::size_t>(index)].info;
  std::memset(info, 0, sizeof *info);
  std::memcpy(info->cid, c.cid, 16);
  info->cardinality = c.cardinality;
  std::memcpy(info->category, c.category, sizeof info->category);
  // The 64 is a count of UTF-16 units; sizeof would give twice that. Category and subcategories
  // stay 8-bit in PClassInfoW and are copied as they are.
  utf8_to_utf16(c.name, info->name, 64);
  info->classFlags = c.classFlags;
  std::memcpy(info->subCategories, c.subCategories, sizeof info->subCategories);
  utf8_to_utf16(c.vendor, info->vendor, 64);
  utf8_to_utf16(c.version, info->version, 64);
  utf8_to_utf16(c.sdkVersion, info->sdkVersion, 64);
  return kResultOk;
}

tresult CPluginFactory::createInstance(FIDString cid, FIDString iid, void** obj) {
  if (!obj) return kInvalidArgument;
  *obj = nullptr;
  if (!cid || !iid) return kInvalidArgument;
  for (const auto& entry : classes_) {
    // A class id is 16 raw bytes that may include zeros, despite the string type, so string
    // comparison would not work.
    if (std::memcmp(entry.info.cid, cid, 16) != 0) continue;
    FUnknown* instance = entry.create ? entry.create(entry.context) : nullptr;
    if (!instance) return kResultFalse;
    // A successful query adds a reference for the host. The release then drops the creation
    // reference, which leaves the host as owner, or destroys the object if the interface was
    // refused.
    const tresult result = instance->queryInterface(iid, obj);
    instance->release();
    return result == kResultOk ? kResultOk : kNoInterface;
  }
  return kNoInterface;
}

tresult CPluginFactory::setHostContext(FUnknown* context) {
  // The previous loop is withdrawn first, so at most one is on offer per factory. A null context
  // thus serves as a plain withdrawal.
  if (runLoop_) {
    os::withdrawRunLoop(runLoop_);
    runLoop_ = nullptr;
  }
  if (!context) return kResultOk;
  Linux::IRunLoop* loop = nullptr;
  if (context->queryInterface(Linux::IRunLoop::iid.bytes, reinterpret_cast<void**>(&loop)) == kResultOk && loop) {
    os::offerRunLoop(loop);
    // Kept without a reference, only to name the loop in a later withdrawRunLoop.
    runLoop_ = loop;
    loop->release();  // the platform layer holds its own reference
  }
  return kResultOk;
}

tresult PluginCompatibility::queryInterface(const TUID iid, void** obj) {
  if (!obj) return kInvalidArgument;
  if (FUnknown::iid.matches(iid) || IPluginCompatibility::iid.matches(iid)) {
    addRef();
    *obj = static_cast<IPluginCompatibility*>(this);
    return kResultOk;
  }
  *obj = nullptr;
  return kNoInterface;
}

uint32 PluginCompatibility::release() {
  const uint32 left = --refCount_;
  if (left == 0) delete this;
  return left;
}

tresult PluginCompatibility::getCompatibilityJSON(IBStream* stream) {
  if (!stream) return kResultFalse;
  int32 written = 0;
  const tresult result = stream->write(json_.data(), static_cast<int32>(json_.size()), &written);
  // A short write counts as failure even when the stream itself reports success.
  return result == kResultOk && written == static_cast<int32>(json_.size()) ? kResultOk : kResultFalse;
}

// Returns the live factory with an added reference, or builds one. Returns null when no usable
// library or plugin is found.
IPluginFactory* get_plugin_factory() {
  auto& s = state();
  if (!s.libraryCreated) {
    s.library = Clap::Library::open_own_bundle();
    s.libraryCreated = true;
  }
  Clap::Library& library = *s.library;
  // The folder search runs only when the opened library has no plugin factory, no bundle and is
  // not self-contained. It is repeated on later calls for as long as that holds.
  if (!library.plugin_factory() && !library.has_bundle() && !library.self_contained()) {
    if (!find_clap_by_name(library, os::getBinaryName() + ".clap")) return nullptr;
  }
  // The empty test must come first, since front() on an empty list is undefined. Only the first
  // plugin's CLAP version is examined.
  if (library.plugins().empty() || library.plugins().front()->clap_version.major == 0) return nullptr;
  if (s.factory) {
    s.factory->addRef();
    return s.factory;
  }

  const PFactoryInfo& info = factory_info(library);
  auto* factory = new CPluginFactory(info);
  // A rebuilt factory starts its class list afresh; nothing is registered twice.
  s.classList.clear();
  s.classList.reserve(library.plugins().size());

  for (std::size_t i = 0; i < library.plugins().size(); ++i) {
    const auto* desc = library.plugins()[i];
    const auto* vst3 = library.vst3_info(static_cast<std::uint32_t>(i));
    // A null or empty vendor gets the placeholder here, before any VST3-specific vendor replaces
    // it.
    std::string vendor = desc->vendor && *desc->vendor ? desc->vendor : kUnspecifiedVendor;
    if (vst3 && vst3->vendor) vendor = vst3->vendor;
    // An explicit component id wins. Otherwise the id is derived from the plugin id by name-based
    // UUID, so it stays the same across loads and hosts can find the class again in saved
    // projects.
    const Guid cid = vst3 && vst3->component_id
                         ? class_id_from_guid(vst3->component_id)
                         : class_id_from_guid(uuid_v5_from_plugin_id(desc->id ? desc->id : "").data());
    // Features given by the VST3 extension are used verbatim and bypass the table.
    const std::string categories =
        vst3 && vst3->features ? std::string(vst3->features) : clap_features_to_vst3_categories(desc->features);
    auto context = std::make_shared<CreationContext>();
    context->library = &library;
    context->index = static_cast<std::int32_t>(i);
    fill_class(context->classInfo, cid, Vst::kVstAudioEffectClass, desc->name ? desc->name : "", categories, vendor,
               desc->version ? desc->version : "");
    s.classList.push_back(context);
    // The raw pointer stays valid if classList grows, because the vector moves shared pointers and
    // not the contexts.
    factory->registerClass(context->classInfo, create_for_context, context.get());
  }

  // Added after the plugins, so plugin i keeps class index i.
  if (library.vst3_factory_info_is_v1()) {
    const char* json = library.vst3_compatibility_json();
    if (json && *json) {
      // The suffix gives this class an id of its own: plugin "my.synth" hashes
      // "my.synth-compatibility" here, not "my.synth".
      const std::string name = std::string(library.plugins().front()->id ? library.plugins().front()->id : "") +
                               "-compatibility";
      auto context = std::make_shared<CreationContext>();
      context->library = &library;
      context->index = 0;
      fill_class(context->classInfo, class_id_from_guid(uuid_v5_from_plugin_id(name).data()),
                 Vst::kPluginCompatibilityClass, "Compatibility", "", info.vendor, "");
      s.classList.push_back(context);
      factory->registerClass(context->classInfo, create_for_context, context.get());
    }
  }

  // Published only once all classes are registered.
  s.factory = factory;
  return factory;
}

bool module_entry() {
  ++state().moduleEntries;
  return true;
}

bool module_exit() {
  auto& s = state();
  // With two entries, the first exit goes from 2 to 1 and returns; the second reaches 0 and
  // continues to the cleanup. An exit without an entry also continues, and the count never becomes
  // negative.
  if (s.moduleEntries > 0 && --s.moduleEntries > 0) return true;
  if (s.factory) return true;  // the host still holds the factory; it is released later
  // Contexts go before the library they point to. Clearing libraryCreated lets a later
  // get_plugin_factory open the bundle again.
  s.classList.clear();
  s.library.reset();
  s.libraryCreated = false;
  return true;
}

void set_library_for_testing(std::unique_ptr<Clap::Library> library) {
  auto& s = state();
  s.classList.clear();
  s.library = std::move(library);
  // A non-null library is used in place of the module's own bundle; null lets the next
  // get_plugin_factory open that bundle.
  s.libraryCreated = s.library != nullptr;
}

// Borrowed pointer, null before the library is first opened and after module_exit has dropped it.
Clap::Library* current_library() { return state().library.get(); }

}  // namespace clap_as_vst3
