// The VST3 plug-in factory built from the bundle's own CLAP entry: one "Audio Module Class"
// per CLAP plug-in, then a "Plugin Compatibility Class" when the CLAP side offers one.
//
//     Steinberg::IPluginFactory* factory = clap_as_vst3::get_plugin_factory();  // GetPluginFactory
//     ...
//     factory->release();
//     clap_as_vst3::module_exit();                                               // ModuleExit
#pragma once

#include <vst3/vst3.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "clap_as_vst3/library.hpp"

namespace clap_as_vst3 {

// One registered class: the library, the plug-in's index and the class information.
struct CreationContext {
  Clap::Library* library = nullptr;
  std::int32_t index = 0;
  Steinberg::PClassInfo2 classInfo{};
};

using CreateFunction = Steinberg::FUnknown* (*)(CreationContext* context);

// The factory object: a class registry answering IPluginFactory, IPluginFactory2 and
// IPluginFactory3. A host context offered through setHostContext hands its run loop to the
// platform layer.
class CPluginFactory final : public Steinberg::IPluginFactory3 {
 public:
  explicit CPluginFactory(const Steinberg::PFactoryInfo& info);
  CPluginFactory(const CPluginFactory&) = delete;
  CPluginFactory& operator=(const CPluginFactory&) = delete;

  void registerClass(const Steinberg::PClassInfo2& info, CreateFunction create, CreationContext* context);

  Steinberg::tresult queryInterface(const Steinberg::TUID iid, void** obj) override;
  Steinberg::uint32 addRef() override;
  Steinberg::uint32 release() override;
  Steinberg::tresult getFactoryInfo(Steinberg::PFactoryInfo* info) override;
  Steinberg::int32 countClasses() override;
  Steinberg::tresult getClassInfo(Steinberg::int32 index, Steinberg::PClassInfo* info) override;
  Steinberg::tresult createInstance(Steinberg::FIDString cid, Steinberg::FIDString iid, void** obj) override;
  Steinberg::tresult getClassInfo2(Steinberg::int32 index, Steinberg::PClassInfo2* info) override;
  Steinberg::tresult getClassInfoUnicode(Steinberg::int32 index, Steinberg::PClassInfoW* info) override;
  Steinberg::tresult setHostContext(Steinberg::FUnknown* context) override;

 private:
  ~CPluginFactory();
  struct Entry {
    Steinberg::PClassInfo2 info;
    CreateFunction create;
    CreationContext* context;
  };
  std::atomic<Steinberg::uint32> refCount_{1};
  Steinberg::PFactoryInfo info_;
  std::vector<Entry> classes_;
  Steinberg::Linux::IRunLoop* runLoop_ = nullptr;
};

// GetPluginFactory: the process's factory (one more reference when it exists), or null when
// no CLAP entry with a plug-in is found.
Steinberg::IPluginFactory* get_plugin_factory();
// ModuleEntry / ModuleExit: nested calls count; the last exit stops and releases the library.
bool module_entry();
bool module_exit();

// Replaces the process's library (tests); null restores the own bundle on the next request.
void set_library_for_testing(std::unique_ptr<Clap::Library> library);
Clap::Library* current_library();

// The VST3 sub-categories of a CLAP feature list ("Fx|Distortion|Dynamics").
std::string clap_features_to_vst3_categories(const char* const* features);

// The compatibility class object: hands its JSON text to the host.
class PluginCompatibility final : public Steinberg::IPluginCompatibility {
 public:
  explicit PluginCompatibility(std::string json) : json_(std::move(json)) {}
  Steinberg::tresult queryInterface(const Steinberg::TUID iid, void** obj) override;
  Steinberg::uint32 addRef() override { return ++refCount_; }
  Steinberg::uint32 release() override;
  Steinberg::tresult getCompatibilityJSON(Steinberg::IBStream* stream) override;

 private:
  std::atomic<Steinberg::uint32> refCount_{1};
  std::string json_;
};

}  // namespace clap_as_vst3
