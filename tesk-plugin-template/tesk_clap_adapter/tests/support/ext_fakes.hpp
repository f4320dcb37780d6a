// Fakes for the extension callback tests: a core whose extension objects are scripted,
// processors that record their flushes, and a fixture that creates and initialises one
// instance of it behind a fake host.
#pragma once

#include <clap/clap.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ext_common.hpp"
#include "support/fakes.hpp"
#include "tesk_clap_adapter/plugin_extensions.hpp"

namespace tesk_clap_adapter::testing {

// `infos` and `values` are separate: the first is looked up by index, the second by id. A test
// must fill both for a parameter that can be listed and also read.
class FakeParams final : public PluginParamsExtension {
 public:
  std::uint32_t count() override { return static_cast<std::uint32_t>(infos.size()); }
  std::optional<HostParamInfo> get_info(std::uint32_t index) override {
    if (index >= infos.size()) {
      return std::nullopt;
    }
    return infos[index];
  }
  std::expected<double, PluginError> get_value(std::uint32_t id) noexcept override {
    auto it = values.find(id);
    if (it == values.end()) {
      return std::unexpected(PluginError::invalid_parameter());
    }
    return it->second;
  }
  std::expected<std::string, PluginError> value_to_text(std::uint32_t id, double value) override {
    if (!values.contains(id)) {
      return std::unexpected(PluginError::invalid_parameter());
    }
    return text.empty() ? std::to_string(value) : text;
  }
  // The result is the length of the text, so "abc" gives 3. The word "bad" is refused even for a
  // known id, which lets a test tell a parse failure from an unknown parameter.
  std::expected<double, PluginError> text_to_value(std::uint32_t id, std::string_view t) override {
    if (!values.contains(id) || t == "bad") {
      return std::unexpected(PluginError::invalid_parameter());
    }
    return static_cast<double>(t.size());
  }

  std::vector<HostParamInfo> infos;
  std::map<std::uint32_t, double> values;
  std::string text;  // what value_to_text answers (the number when empty)
};

// Keeps one entry per call, so the size shows how often the completion ran and the value whether
// the write had failed.
class RecordingCompletion final : public SaveCompletion {
 public:
  void finished(bool write_failed) override { calls.push_back(write_failed); }
  std::vector<bool> calls;
};

// A save returns a copy of `bytes`. The completion goes along with it and is null unless the test
// sets one.
class FakeState final : public PluginStateExtension {
 public:
  std::expected<SavedState, PluginError> save_state() override {
    if (fail_save) {
      return std::unexpected(PluginError::message("save refused"));
    }
    return SavedState{bytes, completion};
  }
  std::expected<void, PluginError> restore_state(std::vector<std::uint8_t> restored) override {
    // Counted before the hook and the refusal, so failed attempts are included. `bytes` changes
    // only when the restore succeeds.
    ++restores;
    if (on_restore) {
      on_restore();
    }
    if (fail_restore) {
      return std::unexpected(PluginError::message("restore refused"));
    }
    bytes = std::move(restored);
    return {};
  }

  std::vector<std::uint8_t> bytes;
  std::shared_ptr<RecordingCompletion> completion;
  bool fail_save = false;
  bool fail_restore = false;
  int restores = 0;
  std::function<void()> on_restore;
};

// Inputs and outputs are separate lists, both indexed from 0; an index at or past the end gives no
// value.
class FakeAudioPorts final : public PluginAudioPortsExtension {
 public:
  std::uint32_t audio_port_count(bool is_input) override {
    return static_cast<std::uint32_t>((is_input ? inputs : outputs).size());
  }
  std::optional<AudioPortInfo> audio_port_info(std::uint32_t index, bool is_input) override {
    const auto& list = is_input ? inputs : outputs;
    if (index >= list.size()) {
      return std::nullopt;
    }
    return list[index];
  }
  std::vector<AudioPortInfo> inputs, outputs;
};

// Follows the same indexing rules as FakeAudioPorts, so a test can give the two directions
// different numbers of ports.
class FakeNotePorts final : public PluginNotePortsExtension {
 public:
  std::uint32_t note_port_count(bool is_input) override {
    return static_cast<std::uint32_t>((is_input ? inputs : outputs).size());
  }
  std::optional<NotePortInfo> note_port_info(std::uint32_t index, bool is_input) override {
    const auto& list = is_input ? inputs : outputs;
    if (index >= list.size()) {
      return std::nullopt;
    }
    return list[index];
  }
  std::vector<NotePortInfo> inputs, outputs;
};

// `answer` governs both the query and the apply, so the two always agree. Both overwrite `seen`,
// which therefore shows the latest call only.
class FakeConfigurable final : public PluginConfigurableAudioPortsExtension {
 public:
  bool can_apply_audio_port_configuration(std::span<const AudioPortConfigRequest> requests) override {
    // Copied because the span only borrows the caller's requests.
    seen.assign(requests.begin(), requests.end());
    return answer;
  }
  std::expected<void, PluginError> apply_audio_port_configuration(
      std::span<const AudioPortConfigRequest> requests) override {
    seen.assign(requests.begin(), requests.end());
    // Counts refused applies as well, since it comes before the check of `answer`.
    ++applies;
    if (!answer) {
      return std::unexpected(PluginError::invalid_state());
    }
    return {};
  }
  bool answer = true;
  int applies = 0;
  std::vector<AudioPortConfigRequest> seen;
};

class FakeRender final : public PluginRenderExtension {
 public:
  bool has_hard_realtime_requirement() override { return hard; }
  std::expected<void, PluginError> set_render_mode(RenderMode mode) override {
    // Recorded before the refusal, so a test can see that a mode was offered even when it was
    // turned down.
    modes.push_back(mode);
    if (refuse) {
      return std::unexpected(PluginError::message("not now"));
    }
    return {};
  }
  bool hard = false;
  bool refuse = false;
  std::vector<RenderMode> modes;
};

class FakeTail final : public PluginTailExtension {
 public:
  // Reads the field on each call, so a test can change the length between two queries.
  std::uint32_t tail_frames() noexcept override { return frames; }
  std::uint32_t frames = 0;
};

class FakeLatency final : public PluginLatencyExtension {
 public:
  std::uint32_t latency_frames() noexcept override { return frames; }
  std::uint32_t frames = 0;
};

// What a processor's flush saw: the parameter values of the input list, in order.
struct FlushRecord {
  // One inner vector per flush. A list with value events 0.5 and 0.75 and a gesture between them
  // adds {0.5, 0.75}, as other event kinds are skipped.
  std::vector<std::vector<double>> flushes;
  std::function<std::expected<void, PluginError>()> answer;  // success when empty
  std::function<void()> during;                              // runs inside flush_params
};

// Shared by both processor kinds, so the record shows that a flush happened but not which
// processor took it.
std::expected<void, PluginError> record_flush(FlushRecord& record, const clap_input_events* in) noexcept;

// Writes to the same record as FlushingActive, so flushes before, during and after activation end
// up in one list in call order.
class FlushingInactive final : public InactiveProcessor {
 public:
  explicit FlushingInactive(std::shared_ptr<FlushRecord> record) : record_(std::move(record)) {}
  std::expected<void, PluginError> flush_params(const clap_input_events* in, const clap_output_events*) noexcept override {
    return record_flush(*record_, in);
  }

 private:
  std::shared_ptr<FlushRecord> record_;
};

// Its process only runs the hook, with the processor in use by that call. This lets a test call
// other callbacks from inside process.
class FlushingActive final : public ActiveProcessor {
 public:
  explicit FlushingActive(std::shared_ptr<FlushRecord> record) : record_(std::move(record)) {}
  void reset() noexcept override {}
  std::expected<ProcessStatus, PluginError> process(const ProcessContext&) noexcept override {
    if (on_process) {
      on_process();
    }
    return ProcessStatus::Continue;
  }
  std::expected<void, PluginError> flush_params(const clap_input_events* in, const clap_output_events*) noexcept override {
    return record_flush(*record_, in);
  }
  std::function<void()> on_process;

 private:
  std::shared_ptr<FlushRecord> record_;
};

// The extension objects the core hands out; null ones are absent.
struct ExtObjects {
  std::shared_ptr<FakeParams> params = std::make_shared<FakeParams>();
  std::shared_ptr<FakeState> state = std::make_shared<FakeState>();
  std::shared_ptr<FakeAudioPorts> audio_ports = std::make_shared<FakeAudioPorts>();
  std::shared_ptr<FakeNotePorts> note_ports = std::make_shared<FakeNotePorts>();
  std::shared_ptr<FakeConfigurable> configurable = std::make_shared<FakeConfigurable>();
  std::shared_ptr<FakeRender> render = std::make_shared<FakeRender>();
  std::shared_ptr<FakeTail> tail = std::make_shared<FakeTail>();
  std::shared_ptr<FakeLatency> latency = std::make_shared<FakeLatency>();
  // Must stay non-null, unlike the extension objects: the processors dereference it on each flush.
  std::shared_ptr<FlushRecord> flushes = std::make_shared<FlushRecord>();
  std::function<void()> on_process;  // runs inside the active processor's process
};

// Hands out the very objects the test holds, so changes made to them after init are seen through
// the plug-in.
class ExtCore final : public PluginInstance {
 public:
  explicit ExtCore(std::shared_ptr<ExtObjects> objects) : objects_(std::move(objects)) {}
  std::expected<std::unique_ptr<InactiveProcessor>, PluginError> initialize_processor() override {
    return std::make_unique<FlushingInactive>(objects_->flushes);
  }
  // Takes ownership of the inactive processor and lets it be freed on return; deactivate builds a
  // new one, so no processor state carries over.
  std::expected<ActivationOutcome, PluginError> activate(ActivationRequest,
                                                         std::unique_ptr<InactiveProcessor>) override {
    auto active = std::make_unique<FlushingActive>(objects_->flushes);
    // Looks the hook up when it is called, not when it is created, so a test can set or clear
    // `objects->on_process` after activation. The captured pointer keeps the objects alive as long
    // as the processor.
    active->on_process = [objects = objects_] {
      if (objects->on_process) {
        objects->on_process();
      }
    };
    return ActivationOutcome{std::move(active), false};
  }
  std::expected<std::unique_ptr<InactiveProcessor>, PluginError> deactivate(std::unique_ptr<ActiveProcessor>) override {
    return std::make_unique<FlushingInactive>(objects_->flushes);
  }
  void destroy() override {}
  void on_main_thread() override {}
  std::shared_ptr<PluginAudioPortsExtension> audio_ports() override { return objects_->audio_ports; }
  std::shared_ptr<PluginConfigurableAudioPortsExtension> configurable_audio_ports() override {
    return objects_->configurable;
  }
  std::shared_ptr<PluginNotePortsExtension> note_ports() override { return objects_->note_ports; }
  std::shared_ptr<PluginParamsExtension> params() override { return objects_->params; }
  std::shared_ptr<PluginStateExtension> state() override { return objects_->state; }
  std::shared_ptr<PluginRenderExtension> render() override { return objects_->render; }
  std::shared_ptr<PluginTailExtension> tail() override { return objects_->tail; }
  std::shared_ptr<PluginLatencyExtension> latency() override { return objects_->latency; }

 private:
  std::shared_ptr<ExtObjects> objects_;
};

// Plays both the entry and its factory in a single object, which is why it needs `self` to hand
// out an owning pointer to its factory side.
class ExtEntry final : public PluginEntry, public PluginFactory {
 public:
  explicit ExtEntry(std::shared_ptr<ExtObjects> objects) : objects_(std::move(objects)) {}
  std::optional<tesk_log::LogConfig> log_config() override { return std::nullopt; }
  std::expected<void, PluginError> init(std::optional<std::string_view>) override { return {}; }
  void deinit() override {}
  void attach_main_thread() override {}
  void detach_main_thread() override {}
  // The aliasing constructor shares ownership with `self` while pointing to the PluginFactory
  // base. With `self` empty the pointer would be set but own nothing.
  std::shared_ptr<PluginFactory> plugin_factory() override { return std::shared_ptr<PluginFactory>(self, this); }

  std::uint32_t plugin_count() override { return 1; }
  std::optional<PluginDescriptor> descriptor(std::uint32_t index) override {
    return index == 0 ? std::optional(test_descriptor()) : std::nullopt;
  }
  // The id is ignored. Instances made here share one ExtObjects, so a second instance writes to
  // the same records as the first.
  std::unique_ptr<PluginInstance> create_plugin(std::string_view, PluginHostServices) override {
    return std::make_unique<ExtCore>(objects_);
  }

  // A cycle: the entry keeps itself alive until ExtFixture::destroy resets this pointer.
  std::shared_ptr<ExtEntry> self;  // set by the fixture; aliasing owner of the factory view

 private:
  std::shared_ptr<ExtObjects> objects_;
};

// The host's parameter extension, counting rescans by flag.
struct HostParamsRecorder {
  // Shared by all tests in the process because the callbacks are static, so the fixture sets it to
  // zero during setup. Atomic, so rescans from different threads are not lost.
  static inline std::atomic<int> values_rescans{0};
  static void rescan(const clap_host*, clap_param_rescan_flags flags) {
    // The flags are a bit mask: a rescan of values together with text counts once, and one of text
    // alone does not count.
    if ((flags & CLAP_PARAM_RESCAN_VALUES) != 0) {
      ++values_rescans;
    }
  }
  static void clear(const clap_host*, clap_id, clap_param_clear_flags) {}
  static void request_flush(const clap_host*) {}
  // Static storage keeps the address valid for as long as a host holds the pointer it was offered.
  static constexpr clap_host_params record{rescan, clear, request_flush};
};

// One initialised instance of ExtCore. Tests drop objects from `objects` before SetUp to
// make them absent.
class ExtFixture : public ::testing::Test {
 protected:
  void SetUp() override { create_and_init(); }
  void TearDown() override { destroy(); }

  void create_and_init();
  void destroy();
  // A second initialised instance over the same entry; the caller destroys it.
  const clap_plugin* create_another();
  const void* extension(const char* id) const { return plugin->get_extension(plugin, id); }
  // Returns a reference, so `plugin` must be a live instance: not before SetUp and not after
  // destroy().
  PluginInstanceState& instance() const { return *instance_from(plugin); }

  // The order of these members matters. They are destroyed in reverse, so entry_state goes before
  // the entry, and the host and the log capture outlive both.
  LogCapture capture;
  FakeHost host;
  std::shared_ptr<ExtObjects> objects = std::make_shared<ExtObjects>();
  std::shared_ptr<ExtEntry> entry;
  std::unique_ptr<EntryState> entry_state;
  const clap_plugin* plugin = nullptr;
  // Must be cleared before SetUp to have an effect; the instance is then left created but not
  // initialised.
  bool initialise = true;
};

// A plug-in record with no instance behind it.
inline const clap_plugin* orphan_plugin() {
  // Value-initialised, so plugin_data and the callbacks are null. It can be passed to an extension
  // callback as its plug-in, but nothing may be called through it.
  static const clap_plugin record{};
  return &record;
}

}  // namespace tesk_clap_adapter::testing
