// The process-wide entry state: balanced init and deinit counting, the one-time log
// installation, the factory with its extensions, create_plugin and the instance count that
// keeps the log writer running while instances live.
#include <clap/factory/plugin_factory.h>
#include <clap/host.h>
#include <clap/version.h>

#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "adapter_log.hpp"
#include "instance.hpp"
#include "kalvor_json/utf8.hpp"
#include "tesk_clap_adapter/boundary.hpp"
#include "tesk_clap_adapter/entry.hpp"
#include "tesk_clap_adapter/framework_extensions.hpp"
#include "tesk_clap_adapter/host_text.hpp"

namespace tesk_clap_adapter {

namespace {
using tesk_log::Level;
using detail::file_log;
constexpr std::string_view kEntryTarget = "tesk_clap_adapter::abi::entry_callbacks";
}  // namespace

// Every C record the host receives is followed by a back pointer to its entry state.
template <class Record>
struct WithState {
  // Must stay the first member: the host receives the address of record, and state_of casts that
  // address back to the whole WithState.
  Record record;
  EntryState* state;
};

// The format records borrow their text pointers from descriptors, so all of them live and die
// together in one heap object, built once by factory_record.
struct FactoryRecord {
  DescriptorList descriptors;
  WithState<clap_plugin_factory> factory{};
  WithState<tesk_plugin_factory_as_vst3> vst3{};
  WithState<tesk_plugin_factory_as_auv2> auv2{};
  WithState<tesk_plugin_factory_as_aax> aax{};
  WithState<tesk_aax_sidechain> sidechain{};
  WithState<tesk_plugin_main_thread_hook> hook{};
};

namespace {

template <class Record>
EntryState* state_of(const Record* record) noexcept {
  // Works only for a record that sits inside a WithState, as those returned by get_factory do. A
  // bare copy of the record has no state pointer behind it.
  return record == nullptr ? nullptr : reinterpret_cast<const WithState<Record>*>(record)->state;
}

// The text must not be null, because the string_view constructor measures its length. Returns
// nothing when the bytes are not valid UTF-8.
std::optional<std::string> utf8_text(const char* text) {
  std::string_view view(text);
  if (!kalvor_json::is_valid_utf8(view)) {
    return std::nullopt;
  }
  return std::string(view);
}

// Index of the first byte that does not start a well-formed UTF-8 sequence, or none.
std::optional<std::size_t> first_invalid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = kalvor_json::utf8_sequence_length(text.substr(i));
    // Length 0 marks bytes that form no valid sequence. For "ab" followed by the byte 0xFF, the
    // two ASCII characters are stepped over one by one and the result is 2.
    if (length == 0) {
      return i;
    }
    i += length;
  }
  return std::nullopt;
}

// ---- factory

std::uint32_t get_plugin_count(const clap_plugin_factory* factory) noexcept {
  return ffi_boundary<std::uint32_t>(0, [&]() -> std::uint32_t {
    auto* state = state_of(factory);
    if (state == nullptr) {
      file_log(Level::Warn, kEntryTarget, "factory.get_plugin_count: invalid factory pointer");
      return 0;
    }
    return state->factory_record().descriptors.size();
  });
}

const clap_plugin_descriptor* get_plugin_descriptor(const clap_plugin_factory* factory, std::uint32_t index) noexcept {
  return ffi_boundary<const clap_plugin_descriptor*>(nullptr, [&]() -> const clap_plugin_descriptor* {
    auto* state = state_of(factory);
    if (state == nullptr) {
      file_log(Level::Warn, kEntryTarget, "factory.get_plugin_descriptor: invalid factory pointer");
      return nullptr;
    }
    const auto* descriptor = state->factory_record().descriptors.clap_descriptor(index);
    if (descriptor == nullptr) {
      file_log(Level::Warn, kEntryTarget, "factory.get_plugin_descriptor: invalid index={}", index);
    }
    return descriptor;
  });
}

// Arguments, version, factory pointer, id encoding and id lookup are all checked before the first
// side effect, so each of those refusals has nothing to undo. The null checks come first because
// the version check reads host and the string_view reads plugin_id.
const clap_plugin* create_plugin(const clap_plugin_factory* factory, const clap_host* host,
                                 const char* plugin_id) noexcept {
  return ffi_boundary<const clap_plugin*>(nullptr, [&]() -> const clap_plugin* {
    if (host == nullptr || plugin_id == nullptr) {
      file_log(Level::Warn, kEntryTarget, "factory.create_plugin: invalid arguments host_is_null={} plugin_id_is_null={}",
               host == nullptr, plugin_id == nullptr);
      return nullptr;
    }
    if (host->clap_version.major == 0) {
      file_log(Level::Warn, kEntryTarget, "factory.create_plugin: incompatible CLAP version");
      return nullptr;
    }
    auto* state = state_of(factory);
    if (state == nullptr) {
      file_log(Level::Warn, kEntryTarget, "factory.create_plugin: invalid factory pointer");
      return nullptr;
    }
    const std::string_view id(plugin_id);
    if (const auto bad = first_invalid_utf8(id)) {
      file_log(Level::Warn, kEntryTarget, "factory.create_plugin: invalid UTF-8 plugin id: invalid utf-8 sequence from index {}",
               *bad);
      return nullptr;
    }
    const auto& record = state->factory_record();
    const auto index = record.descriptors.index_of(id);
    if (!index) {
      file_log(Level::Warn, kEntryTarget, "factory.create_plugin: requested unknown plugin id");
      return nullptr;
    }
    std::optional<std::string> host_name;
    if (host->name != nullptr) {
      // A host name with bad UTF-8 is repaired and not refused, unlike the plugin id, which has to
      // match a descriptor exactly. A null name stays absent, which is distinct from an empty one.
      host_name = to_utf8_lossy(host->name);
    }
    auto detection = HostContext::detect_current(host_name ? std::optional<std::string_view>(*host_name) : std::nullopt);
    // No wrapper format was detected, so the host is taken to speak CLAP directly, and the main
    // thread is attached here. The same attach and detach calls are also reachable through the
    // main-thread hook record.
    const bool native_host = detection.context.plugin_format == PluginFormat::Unknown;
    if (native_host) {
      // Comes before create_instance, so the instance is built with the main thread already
      // attached.
      state->product_entry().attach_main_thread();
    }
    auto* instance = create_instance(*state, *index, record.descriptors.clap_descriptor(*index), std::string(id), host,
                                     std::move(host_name), std::move(detection));
    if (instance == nullptr) {
      if (native_host) {
        state->product_entry().detach_main_thread();
      }
      file_log(Level::Warn, kEntryTarget, "factory.create_plugin: failed to allocate plugin instance state");
      return nullptr;
    }
    // Counted only once the instance exists. The same native_host value has to come back in
    // instance_destroyed, or the native count drifts and the main thread is detached too early or
    // not at all.
    state->instance_created(native_host);
    return &instance->plugin;
  });
}

// ---- factory extensions

const void* get_vst3_info(const tesk_plugin_factory_as_vst3* factory, std::uint32_t index) noexcept {
  return ffi_boundary<const void*>(nullptr, [&]() -> const void* {
    auto* state = state_of(factory);
    if (state == nullptr) {
      file_log(Level::Warn, kEntryTarget, "vst3.get_info: invalid factory pointer");
      return nullptr;
    }
    const auto& list = state->factory_record().descriptors;
    // The range check separates two null results: a bad index is logged, while a valid entry
    // without VST3 info returns null silently. get_aax_info follows the same pattern.
    if (index >= list.size()) {
      file_log(Level::Warn, kEntryTarget, "vst3.get_info: descriptor not found index={}", index);
      return nullptr;
    }
    return list.vst3_info(index);
  });
}

bool get_auv2_info(const tesk_plugin_factory_as_auv2* factory, std::uint32_t index,
                   tesk_plugin_info_as_auv2* info) noexcept {
  return ffi_boundary(false, [&] {
    if (info == nullptr) {
      file_log(Level::Warn, kEntryTarget, "auv2.get_info: invalid arguments index={} info_is_null={}", index, true);
      return false;
    }
    auto* state = state_of(factory);
    if (state == nullptr) {
      file_log(Level::Warn, kEntryTarget, "auv2.get_info: invalid factory pointer");
      return false;
    }
    const auto& list = state->factory_record().descriptors;
    if (index >= list.size()) {
      file_log(Level::Warn, kEntryTarget, "auv2.get_info: descriptor not found index={}", index);
      return false;
    }
    // Filled locally first, so the host's struct is not touched when the entry has no AU part.
    Auv2PluginInfo filled{};
    if (!list.fill_auv2_info(index, filled)) {
      file_log(Level::Warn, kEntryTarget, "auv2.get_info: descriptor has no AUv2 info index={}", index);
      return false;
    }
    // The sizes come from the host's struct, so the arrays in Auv2PluginInfo must be at least as
    // large. The copy includes the NUL that fill_auv2_info put after the four characters.
    std::memcpy(info->au_type, filled.au_type, sizeof info->au_type);
    std::memcpy(info->au_subt, filled.au_subt, sizeof info->au_subt);
    return true;
  });
}

const void* get_aax_info(const tesk_plugin_factory_as_aax* factory, std::uint32_t index) noexcept {
  return ffi_boundary<const void*>(nullptr, [&]() -> const void* {
    auto* state = state_of(factory);
    if (state == nullptr) {
      file_log(Level::Warn, kEntryTarget, "aax.get_info: invalid factory pointer");
      return nullptr;
    }
    const auto& list = state->factory_record().descriptors;
    if (index >= list.size()) {
      file_log(Level::Warn, kEntryTarget, "aax.get_info: descriptor not found index={}", index);
      return nullptr;
    }
    return list.aax_info(index);
  });
}

std::uint32_t get_input_port_index(const tesk_aax_sidechain* factory, std::uint32_t index) noexcept {
  return ffi_boundary<std::uint32_t>(0, [&]() -> std::uint32_t {
    auto* state = state_of(factory);
    if (state == nullptr) {
      file_log(Level::Warn, kEntryTarget, "aax_sidechain.get_input_port_index: invalid factory pointer");
      return 0;
    }
    const auto& list = state->factory_record().descriptors;
    if (index >= list.size()) {
      file_log(Level::Warn, kEntryTarget, "aax_sidechain.get_input_port_index: descriptor not found index={}", index);
      return 0;
    }
    return list.aax_input_port_index(index);
  });
}

// Calls the product directly and leaves native_instance_count_ alone, so the caller of the hook
// has to balance attach and detach itself.
void hook_attach(const tesk_plugin_main_thread_hook* hook) noexcept {
  ffi_boundary_void([&] {
    auto* state = state_of(hook);
    if (state == nullptr) {
      file_log(Level::Warn, kEntryTarget, "main_thread_hook.attach: invalid hook pointer");
      return;
    }
    state->product_entry().attach_main_thread();
  });
}

void hook_detach(const tesk_plugin_main_thread_hook* hook) noexcept {
  ffi_boundary_void([&] {
    auto* state = state_of(hook);
    if (state == nullptr) {
      file_log(Level::Warn, kEntryTarget, "main_thread_hook.detach: invalid hook pointer");
      return;
    }
    state->product_entry().detach_main_thread();
  });
}

}  // namespace

// ---- EntryState

EntryState::EntryState(std::shared_ptr<PluginEntry> entry) : entry_(std::move(entry)) {}
// Defined here because FactoryRecord is a complete type only in this file, and destroying factory_
// needs that.
EntryState::~EntryState() = default;

// The config of the first call wins; later calls get the same handle and their config is ignored.
// Concurrent callers wait until the first has finished. If the installation throws, call_once
// stays open and the next call tries again.
std::shared_ptr<tesk_log::FileLoggerState> install_process_log_once(const tesk_log::LogConfig& config) {
  static std::once_flag once;
  static std::shared_ptr<tesk_log::FileLoggerState> installed;
  std::call_once(once, [&] { installed = tesk_log::install_file_logger(config); });
  return installed;
}

namespace {
// The log handle is per process, like the log itself.
std::mutex g_log_mutex;
std::shared_ptr<tesk_log::FileLoggerState> g_log_handle;
// Kept apart from the handle, so that a null result also counts as done and is not asked for again
// by another entry state.
bool g_log_handle_set = false;

// Returns a copy of the shared pointer, so the caller's handle stays alive after the lock is
// released.
std::shared_ptr<tesk_log::FileLoggerState> log_handle() {
  std::lock_guard lock(g_log_mutex);
  return g_log_handle;
}
}  // namespace

// Only the call that raises the count from 0 to 1 does the work; later ones just add to the count.
// For init, init, deinit, deinit the count goes 1, 2, 1, 0, with the product's init run at the
// first step and its deinit at the last.
bool EntryState::init(const char* plugin_path) noexcept {
  return ffi_boundary(false, [&] {
    {
      std::lock_guard lock(init_mutex_);
      // Stops at the maximum instead of wrapping to 0, which would make a later call look like the
      // first one.
      if (init_count_ != std::numeric_limits<std::uint32_t>::max()) {
        ++init_count_;
      }
      if (init_count_ >= 2) {
        return true;
      }
    }
    // A failed init counts as never having happened: the next init tries again, and a deinit in
    // between finds 0 and does nothing.
    const auto fail = [&] {
      std::lock_guard lock(init_mutex_);
      init_count_ = 0;
      return false;
    };
    // Installed before the product's own init, so lines written during that init can already reach
    // the log. A product without a log config skips this, and the handle may then come from
    // another entry in the process.
    if (auto config = entry_->log_config()) {
      std::lock_guard lock(g_log_mutex);
      if (!g_log_handle_set) {
        g_log_handle_set = true;
        g_log_handle = install_process_log_once(*config);
      }
    }
    std::optional<std::string> path;
    // A null path is accepted and passed on as absent, but a path that is not valid UTF-8 makes
    // init fail.
    if (plugin_path != nullptr) {
      path = utf8_text(plugin_path);
      if (!path) {
        return fail();
      }
    }
    // Runs without init_mutex_ held, so product code can call init_count() from here without a
    // deadlock.
    auto result = entry_->init(path ? std::optional<std::string_view>(*path) : std::nullopt);
    if (!result) {
      return fail();
    }
    return true;
  });
}

void EntryState::deinit() noexcept {
  ffi_boundary_void([&] {
    bool last = false;
    {
      std::lock_guard lock(init_mutex_);
      // A deinit without a matching init is ignored. Going below 0 would wrap the unsigned count
      // and block the next real init.
      if (init_count_ == 0) {
        return;
      }
      --init_count_;
      last = init_count_ == 0;
    }
    if (last) {
      // Called after the lock is released, for the same reason as the product's init.
      entry_->deinit();
    }
  });
}

std::uint32_t EntryState::init_count() const {
  std::lock_guard lock(init_mutex_);
  return init_count_;
}

std::uint32_t EntryState::instance_count() const {
  std::lock_guard lock(instance_mutex_);
  return instance_count_;
}

// Built on the first request and never rebuilt, so the pointers given to the host stay valid as
// long as this object lives. The records store this, so the object must also keep its address.
// Threads arriving together wait for one build; if it throws, factory_ stays unset and the next
// call starts over.
const FactoryRecord& EntryState::factory_record() {
  std::call_once(factory_once_, [&] {
    auto record = std::make_unique<FactoryRecord>();
    // A product without a factory still gets a record, with an empty list and a plugin count of 0.
    if (auto factory = entry_->plugin_factory()) {
      record->descriptors = build_descriptor_list(
          factory->plugin_count(), [&](std::uint32_t index) { return factory->descriptor(index); });
    }
    // Read only after descriptors has its final value, because the text pointers copied into the
    // records below belong to its entries.
    const auto& info = record->descriptors.factory_info();
    record->factory = {{tesk_clap_adapter::get_plugin_count, tesk_clap_adapter::get_plugin_descriptor,
                        tesk_clap_adapter::create_plugin},
                       this};
    record->vst3 = {{info.vst3_vendor, info.vst3_vendor_url, nullptr, get_vst3_info}, this};
    record->auv2 = {{info.auv2_manufacturer_code, info.auv2_manufacturer_name, get_auv2_info}, this};
    record->aax = {{info.aax_name, info.aax_vendor, info.aax_flags, get_aax_info, nullptr}, this};
    record->sidechain = {{get_input_port_index}, this};
    record->hook = {{hook_attach, hook_detach}, this};
    factory_ = std::move(record);
  });
  return *factory_;
}

// The plugin factory and the main-thread hook are offered for any product. The format extensions
// are returned only if at least one descriptor has that part, so otherwise the host gets null, the
// same answer as for an unknown id. The address returned is that of the inner record, which
// state_of depends on.
const void* EntryState::get_factory(const char* factory_id) noexcept {
  return ffi_boundary<const void*>(nullptr, [&]() -> const void* {
    if (factory_id == nullptr) {
      return nullptr;
    }
    const auto& record = factory_record();
    const auto& info = record.descriptors.factory_info();
    const std::string_view id(factory_id);
    if (id == CLAP_PLUGIN_FACTORY_ID) {
      return &record.factory.record;
    }
    if (id == kPluginMainThreadHookId) {
      return &record.hook.record;
    }
    if (id == kFactoryInfoVst3Id && info.offers_vst3) {
      return &record.vst3.record;
    }
    if (id == kFactoryInfoAuv2Id && info.offers_auv2) {
      return &record.auv2.record;
    }
    if (id == kFactoryInfoAaxId && info.offers_aax) {
      return &record.aax.record;
    }
    if (id == kAaxSidechainId && info.offers_aax_side_chain) {
      return &record.sidechain.record;
    }
    return nullptr;
  });
}

// The first instance takes a hold on the log writer, and instance_destroyed gives it back with the
// last one. log_handle() locks g_log_mutex while instance_mutex_ is held, so code holding
// g_log_mutex must not take instance_mutex_.
void EntryState::instance_created(bool native_host) {
  std::shared_ptr<tesk_log::FileLoggerState> released;
  {
    std::lock_guard lock(instance_mutex_);
    const std::uint32_t before = instance_count_;
    if (instance_count_ != std::numeric_limits<std::uint32_t>::max()) {
      ++instance_count_;
    }
    if (native_host) {
      ++native_instance_count_;
    }
    if (before == 0) {
      if (auto handle = log_handle()) {
        // The new hold is taken before an old one is given up, so the writer is not left without a
        // hold in between. After a normal teardown writer_hold_ is empty and there is nothing to
        // release.
        released = std::exchange(writer_hold_, tesk_log::take_writer_hold(handle));
      }
    }
    if (released) {
      tesk_log::release_writer_hold(std::move(released));
    }
  }
}

void EntryState::instance_destroyed(bool native_host) {
  bool detach = false;
  {
    std::lock_guard lock(instance_mutex_);
    const std::uint32_t before = instance_count_;
    // Guards against wrapping when the calls are unbalanced; the native count below has the same
    // guard.
    if (instance_count_ > 0) {
      --instance_count_;
    }
    if (native_host && native_instance_count_ > 0) {
      --native_instance_count_;
      // The main-thread record is process-wide: it stays while another native instance lives.
      detach = native_instance_count_ == 0;
    }
    // Looks at the count before the decrement: 1 means this was the last instance, and 0, an
    // unbalanced call, also gives up a leftover hold.
    if (before <= 1 && writer_hold_) {
      tesk_log::release_writer_hold(std::move(writer_hold_));
      // Leaves the member empty whether or not the call above took the pointer over, so the hold
      // cannot be released twice.
      writer_hold_.reset();
    }
  }
  if (detach) {
    // Waits until the lock is released, so product code can ask for instance_count() without a
    // deadlock. With two native instances, destroying the first brings the native count to 1 and
    // skips this; destroying the second brings it to 0 and detaches.
    entry_->detach_main_thread();
  }
}

}  // namespace tesk_clap_adapter
