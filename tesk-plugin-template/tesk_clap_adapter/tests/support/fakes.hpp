// Fakes for the adapter tests: a product (entry, factory, core, processors, GUI), a CLAP
// host record with configurable extensions, and a capture of the adapter's log lines.
#pragma once

#include <clap/clap.h>

#include <atomic>
#include <functional>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "adapter_log.hpp"
#include "instance.hpp"
#include "tesk_clap_adapter/entry.hpp"
#include "tesk_clap_adapter/gui.hpp"

namespace tesk_clap_adapter::testing {

// Captures every line the adapter writes while alive.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  bool contains(std::string_view text) const;
  std::size_t count(std::string_view text) const;
  std::vector<std::string> lines() const;
  void clear();
};

// Static storage keeps the returned reference valid for the rest of the program. FakeFactory
// checks requested ids against this descriptor, and Product::create asks for the same id.
inline const PluginDescriptor& test_descriptor() {
  static const ClapFeature features[] = {ClapFeature::AudioEffect, ClapFeature::Stereo};
  static const PluginDescriptor descriptor{
      .au = AuDescriptor{"Marrowick", {'M', 'r', 'w', 'k'}, {'a', 'u', 'f', 'x'}, {'T', 'e', 's', 't'}},
      .vst3 = Vst3Descriptor{"Fx", {}},
      .id = "com.marrowick.test.passthrough",
      .name = "Pass",
      .vendor = "Marrowick",
      .url = "https://example.invalid",
      .manual_url = "",
      .support_url = "",
      .version = "1.0.0",
      .description = "test",
      .features = features,
      .aax = std::nullopt};
  return descriptor;
}

// Shared record of what the fake product saw.
struct ProductLog {
  std::mutex mutex;
  std::vector<std::string> calls;
  void add(std::string call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
  }
  // Counts whole-string matches, unlike LogCapture::count: after "init:null" was added,
  // count("init") gives 0 and count("init:null") gives 1.
  std::size_t count(std::string_view call) {
    std::lock_guard lock(mutex);
    std::size_t n = 0;
    for (const auto& c : calls) {
      n += c == call;
    }
    return n;
  }
};

// Carries no state, so FakeCore can hand out a new one on each initialization and deactivation.
class FakeInactive final : public InactiveProcessor {
 public:
  std::expected<void, PluginError> flush_params(const clap_input_events*, const clap_output_events*) noexcept override {
    return {};
  }
};

class FakeActive final : public ActiveProcessor {
 public:
  explicit FakeActive(std::shared_ptr<ProductLog> log) : log_(std::move(log)) {}
  void reset() noexcept override { log_->add("reset"); }
  std::expected<ProcessStatus, PluginError> process(const ProcessContext& context) noexcept override {
    // Without a hook, processing succeeds and leaves the context untouched.
    if (on_process) {
      return on_process(context);
    }
    return ProcessStatus::ContinueIfNotQuiet;
  }
  std::expected<void, PluginError> flush_params(const clap_input_events*, const clap_output_events*) noexcept override {
    return {};
  }
  std::function<std::expected<ProcessStatus, PluginError>(const ProcessContext&)> on_process;

 private:
  std::shared_ptr<ProductLog> log_;
};

// One object is shared by the test, the factory and the cores it creates. The cores read it at the
// time of each call, so a change also reaches a core that already exists.
struct CoreBehaviour {
  bool fail_activate = false;
  bool fail_initialize = false;
  bool latency_changed = false;
  // Null by default, which makes the core report no GUI.
  std::shared_ptr<GuiExtension> gui;
  std::function<std::expected<ProcessStatus, PluginError>(const ProcessContext&)> on_process;
  std::function<void()> on_activate;  // runs inside the core's activate
};

class FakeCore final : public PluginInstance {
 public:
  FakeCore(std::shared_ptr<ProductLog> log, std::shared_ptr<CoreBehaviour> behaviour, PluginHostServices services)
      : log_(std::move(log)), behaviour_(std::move(behaviour)), services(std::move(services)) {}
  // Recorded separately from "destroy", so a test can tell the destroy call from the actual
  // release of the object. The shared log stays alive for this last entry.
  ~FakeCore() override { log_->add("core.released"); }

  std::expected<std::unique_ptr<InactiveProcessor>, PluginError> initialize_processor() override {
    log_->add("initialize_processor");
    if (behaviour_->fail_initialize) {
      return std::unexpected(PluginError::message("no processor"));
    }
    return std::make_unique<FakeInactive>();
  }
  // The call is recorded first, then the hook runs, then the failure flag is read. A hook that
  // sets fail_activate therefore makes this same activation fail, and a refused activation still
  // appears in the log. The inactive processor is taken by value and released in either case.
  std::expected<ActivationOutcome, PluginError> activate(ActivationRequest, std::unique_ptr<InactiveProcessor>) override {
    log_->add("activate");
    if (behaviour_->on_activate) {
      behaviour_->on_activate();
    }
    if (behaviour_->fail_activate) {
      return std::unexpected(PluginError::message("activation refused"));
    }
    auto active = std::make_unique<FakeActive>(log_);
    // Copied at activation: replacing the hook in the behaviour later affects the next activation,
    // not this processor.
    active->on_process = behaviour_->on_process;
    return ActivationOutcome{std::move(active), behaviour_->latency_changed};
  }
  // Takes ownership of the active processor, which is released as the call ends; the core keeps no
  // pointer to it.
  std::expected<std::unique_ptr<InactiveProcessor>, PluginError> deactivate(std::unique_ptr<ActiveProcessor>) override {
    log_->add("deactivate");
    return std::make_unique<FakeInactive>();
  }
  void destroy() override { log_->add("destroy"); }
  void on_main_thread() override { log_->add("on_main_thread"); }
  std::shared_ptr<PluginParamsExtension> params() override { return nullptr; }
  std::shared_ptr<GuiExtension> gui() override { return behaviour_->gui; }

 private:
  std::shared_ptr<ProductLog> log_;
  std::shared_ptr<CoreBehaviour> behaviour_;

 public:
  // Public so that a test can reach, through last_core, the services this core was given.
  PluginHostServices services;
};

class FakeFactory final : public PluginFactory {
 public:
  FakeFactory(std::shared_ptr<ProductLog> log, std::shared_ptr<CoreBehaviour> behaviour)
      : log_(std::move(log)), behaviour_(std::move(behaviour)) {}
  std::uint32_t plugin_count() override { return 1; }
  std::optional<PluginDescriptor> descriptor(std::uint32_t index) override {
    if (index == 0) {
      return test_descriptor();
    }
    return std::nullopt;
  }
  std::unique_ptr<PluginInstance> create_plugin(std::string_view id, PluginHostServices services) override {
    log_->add("create_plugin");
    // Both a refusal and an unknown id give null after the call was logged, and last_core keeps
    // its former value.
    if (refuse || id != test_descriptor().id) {
      return nullptr;
    }
    auto core = std::make_unique<FakeCore>(log_, behaviour_, std::move(services));
    // A non-owning pointer to the newest core, taken before ownership passes to the caller. It
    // must not be used once that core is released, and a further creation overwrites it.
    last_core = core.get();
    return core;
  }
  bool refuse = false;
  FakeCore* last_core = nullptr;

 private:
  std::shared_ptr<ProductLog> log_;
  std::shared_ptr<CoreBehaviour> behaviour_;
};

class FakeEntry final : public PluginEntry {
 public:
  FakeEntry(std::shared_ptr<ProductLog> log, std::shared_ptr<FakeFactory> factory)
      : log_(std::move(log)), factory_(std::move(factory)) {}
  std::optional<tesk_log::LogConfig> log_config() override {
    log_->add("log_config");
    return config;
  }
  std::expected<void, PluginError> init(std::optional<std::string_view> path) override {
    // Keeps a missing path apart from an empty one: no path logs "init:null", an empty path logs
    // "init:", and "/a" logs "init:/a". The entry is written before fail_init is checked, so
    // failed attempts are counted too.
    log_->add(path ? "init:" + std::string(*path) : "init:null");
    if (fail_init) {
      return std::unexpected(PluginError::invalid_state());
    }
    return {};
  }
  void deinit() override { log_->add("deinit"); }
  void attach_main_thread() override { log_->add("attach"); }
  void detach_main_thread() override { log_->add("detach"); }
  std::shared_ptr<PluginFactory> plugin_factory() override { return factory_; }

  std::optional<tesk_log::LogConfig> config;
  bool fail_init = false;

 private:
  std::shared_ptr<ProductLog> log_;
  std::shared_ptr<FakeFactory> factory_;
};

// A CLAP host record with counters and configurable extensions.
class FakeHost {
 public:
  // The name pointer is stored, not copied, so the string must outlive the host. The record also
  // points back to this object, which must outlive every user of get().
  explicit FakeHost(const char* name = "Test Host", clap_version_t version = CLAP_VERSION_INIT);
  const clap_host* get() const noexcept { return &host_; }
  // Lets a test alter the record, for instance to clear a callback, before handing it to the
  // adapter.
  clap_host* mutable_record() noexcept { return &host_; }

  // Stores the pointer without owning it, and a second offer for the same id replaces the first.
  // Offer extensions before other threads may query them, as this write does not take the mutex.
  void offer(std::string id, const void* extension) { extensions_[std::move(id)] = extension; }
  std::size_t get_extension_calls(const std::string& id) const;
  // Atomic because the callbacks increment these counters without taking the mutex.
  std::atomic<int> restarts{0};
  std::atomic<int> callbacks{0};

 private:
  static const void* get_extension(const clap_host* host, const char* id);
  static void request_restart(const clap_host* host);
  // Does nothing and keeps no count, but gives the record a non-null callback.
  static void request_process(const clap_host*) {}
  static void request_callback(const clap_host* host);

  // Value-initialized, so fields the constructor does not set, such as the vendor and url, are
  // null.
  clap_host host_{};
  std::map<std::string, const void*> extensions_;
  mutable std::mutex mutex_;
  std::map<std::string, std::size_t> calls_;
};

// One test product over an entry state of its own.
struct Product {
  // The order of these members matters: each initializer uses the ones above it. The factory takes
  // the log and behaviour, the entry takes the log and factory, and the state takes the entry.
  std::shared_ptr<ProductLog> log = std::make_shared<ProductLog>();
  std::shared_ptr<CoreBehaviour> behaviour = std::make_shared<CoreBehaviour>();
  std::shared_ptr<FakeFactory> factory = std::make_shared<FakeFactory>(log, behaviour);
  std::shared_ptr<FakeEntry> entry = std::make_shared<FakeEntry>(log, factory);
  EntryState state{entry};

  const clap_plugin_factory* clap_factory() {
    return static_cast<const clap_plugin_factory*>(state.get_factory(CLAP_PLUGIN_FACTORY_ID));
  }
  const clap_plugin* create(const FakeHost& host) {
    // The CLAP call expects a null-terminated id; data() provides one because the descriptor's id
    // comes from a string literal.
    return clap_factory()->create_plugin(clap_factory(), host.get(), test_descriptor().id.data());
  }
};

}  // namespace tesk_clap_adapter::testing
