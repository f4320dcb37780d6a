// A command-line CLAP host for tests: loads a .clap the way a real host does and checks
// every answer of the plug-in, turning misbehaviour into a clear error value.
//
//     auto bundle = clap_test_host::Bundle::open("build/default/bundle/Kestrane.clap");
//     clap_test_host::Host host;
//     auto instance = clap_test_host::Instance::create(**bundle, host, (*bundle)->plugins()[0].id);
//     auto output = clap_test_host::render(**instance, input, {.block_size = 256});
//
// The host answers the log, thread-check, params, state, latency, audio-ports, note-ports,
// gui and tail extensions (and, for editors, posix-fd-support and timer-support when asked to
// offer them); what the plug-in asks of it is counted in HostRequests.
#pragma once

#include <atomic>
#include <cstdint>
#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <clap/clap.h>

#include "clap_test_host/audio.hpp"

namespace clap_test_host {

struct Error {
  std::string message;
  const std::string& display() const noexcept { return message; }
};

template <class T>
using Result = std::expected<T, Error>;

// What the plug-in asked of the host, by callback.
struct HostRequests {
  std::atomic<int> restart{0}, process{0}, callback{0};
  std::atomic<int> params_rescan{0}, params_clear{0}, params_request_flush{0};
  std::atomic<int> state_mark_dirty{0}, latency_changed{0}, tail_changed{0};
  std::atomic<int> audio_ports_rescan{0}, note_ports_rescan{0};
  std::atomic<int> gui_resize_hints_changed{0}, gui_request_resize{0}, gui_request_show{0};
  std::atomic<int> gui_request_hide{0}, gui_closed{0};
};

// An eventfd (process-wide, never closed) that becomes readable whenever a plug-in asks for
// something the main loop serves (request_callback, request_restart, params.request_flush),
// from any thread: a main loop that sleeps in poll watches it.
int main_loop_wake_fd() noexcept;

// What the plug-in registered with the host's main loop (posix-fd-support, timer-support).
// While the loop calls on_fd or on_timer, registration changes that real hosts do not survive
// (they walk these tables while calling, and write to the called entry afterwards) are
// reported as misbehaviour: any timer change inside on_fd or on_timer, any fd change inside
// on_fd.
struct MainLoopRegistrations {
  struct Timer {
    std::uint32_t period_ms = 0;
    std::chrono::steady_clock::time_point next;
  };
  std::map<int, clap_posix_fd_flags_t> fds;
  std::map<clap_id, Timer> timers;
  clap_id next_timer = 1;
  bool in_on_fd = false;
  bool in_on_timer = false;
};

class Host {
 public:
  // The constructing thread is the main thread.
  Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  const clap_host_t* clap() const noexcept { return &host_; }
  HostRequests& requests() noexcept { return requests_; }

  // Lines the plug-in wrote through the host's log, as "<severity>: <text>".
  std::vector<std::string> log_lines() const;
  // Complaints about the plug-in: its own "plugin misbehaving" lines and calls from a wrong thread.
  std::vector<std::string> misbehaviour() const;
  void report_misbehaviour(std::string text);

  void set_audio_thread(std::optional<std::thread::id> id) noexcept;
  bool is_main_thread() const noexcept { return std::this_thread::get_id() == main_thread_; }
  bool is_audio_thread() const noexcept;

  // Echo plug-in log lines to standard error as they arrive.
  void set_echo_log(bool echo) noexcept { echo_log_ = echo; }

  // Offer clap.posix-fd-support and clap.timer-support (off by default). Main thread.
  void set_offer_main_loop(bool offer) noexcept { offer_main_loop_ = offer; }
  bool offers_main_loop() const noexcept { return offer_main_loop_; }
  MainLoopRegistrations& main_loop() noexcept { return main_loop_; }

  // What gui.request_resize does (the editor mode resizes its window); without one the host
  // answers true and changes nothing. Main thread.
  using ResizeHandler = std::function<bool(std::uint32_t width, std::uint32_t height)>;
  void set_resize_handler(ResizeHandler handler) { resize_handler_ = std::move(handler); }

 private:
  friend struct HostCallbacks;
  clap_host_t host_{};
  HostRequests requests_;
  std::thread::id main_thread_;
  std::atomic<std::thread::id> audio_thread_{};
  std::atomic<bool> echo_log_{false};
  bool offer_main_loop_ = false;
  MainLoopRegistrations main_loop_;
  ResizeHandler resize_handler_;
  mutable std::mutex mutex_;
  std::vector<std::string> log_lines_;
  std::vector<std::string> misbehaviour_;
};

struct PluginSummary {
  std::uint32_t index = 0;
  std::string id, name, vendor, version, description;
  std::vector<std::string> features;
};

// One opened .clap: dlopen with RTLD_NOW | RTLD_LOCAL, clap_entry, init with the path.
class Bundle {
 public:
  static Result<std::unique_ptr<Bundle>> open(const std::string& path);
  ~Bundle();  // deinit, then close
  Bundle(const Bundle&) = delete;
  Bundle& operator=(const Bundle&) = delete;

  const std::string& path() const noexcept { return path_; }
  const clap_plugin_entry_t* entry() const noexcept { return entry_; }
  const clap_plugin_factory_t* factory() const noexcept { return factory_; }
  const std::vector<PluginSummary>& plugins() const noexcept { return plugins_; }

 private:
  Bundle() = default;
  std::string path_;
  void* handle_ = nullptr;
  const clap_plugin_entry_t* entry_ = nullptr;
  bool initialised_ = false;
  const clap_plugin_factory_t* factory_ = nullptr;
  std::vector<PluginSummary> plugins_;
};

struct ParamInfo {
  clap_id id = 0;
  std::uint32_t flags = 0;
  void* cookie = nullptr;
  std::string name, module;
  double min_value = 0, max_value = 0, default_value = 0;
};

// "id_or_name=value[@seconds]": the parameter by id (all digits) or by name, in plain units,
// and when the value arrives in a render (from its start; at once without "@").
struct ParamSetting {
  std::string key;
  double value = 0;
  double at_seconds = 0;
};
Result<ParamSetting> parse_param_setting(std::string_view text);

struct AudioPortLayout {
  struct Port {
    clap_id id = 0;
    std::string name;
    std::uint32_t channels = 0;
    std::uint32_t flags = 0;
  };
  std::vector<Port> inputs, outputs;
};

struct RenderSettings {
  std::uint32_t block_size = 512;
  bool use_double = false;
  std::vector<ParamSetting> params;  // each sent as an event in the block that holds its time
};

struct RenderReport {
  AudioData output;
  std::uint32_t blocks = 0;
  std::uint32_t output_events = 0;
  std::uint32_t latency = 0;
};

// One plug-in instance: created and initialised; destroyed (after stop and deactivate when
// needed) when dropped.
class Instance {
 public:
  static Result<std::unique_ptr<Instance>> create(Bundle& bundle, Host& host, std::string_view plugin_id);
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  const clap_plugin_t* plugin() const noexcept { return plugin_; }
  Host& host() noexcept { return host_; }

  // Extensions; null when the plug-in does not offer them. A table with a null function is
  // refused at creation.
  const clap_plugin_params_t* params_ext() const noexcept { return params_; }
  const clap_plugin_state_t* state_ext() const noexcept { return state_; }

  Result<std::vector<ParamInfo>> params() const;
  Result<double> param_value(clap_id id) const;
  Result<std::string> param_text(clap_id id, double value) const;
  // Every parameter as the host reads it now, a line each: "param <id> <name> = <value> (<text>)".
  Result<std::string> describe_params() const;
  Result<ParamInfo> find_param(std::string_view id_or_name) const;
  // Sends the settings through params.flush (main thread, inactive).
  Result<void> flush_params(std::span<const ParamSetting> settings);

  Result<std::vector<std::uint8_t>> save_state() const;
  Result<void> load_state(std::span<const std::uint8_t> bytes);

  Result<AudioPortLayout> audio_ports() const;
  std::uint32_t latency() const;

  Result<void> activate(double sample_rate, std::uint32_t min_frames, std::uint32_t max_frames);
  void deactivate();
  bool active() const noexcept { return active_; }

  // Builds the input events of the settings (resolved against params()).
  Result<std::vector<clap_event_param_value_t>> param_events(std::span<const ParamSetting> settings) const;

 private:
  Instance(Bundle& bundle, Host& host) : bundle_(bundle), host_(host) {}

  Bundle& bundle_;
  Host& host_;
  const clap_plugin_t* plugin_ = nullptr;
  bool initialised_ = false;
  bool active_ = false;
  const clap_plugin_params_t* params_ = nullptr;
  const clap_plugin_state_t* state_ = nullptr;
  const clap_plugin_audio_ports_t* audio_ports_ = nullptr;
  const clap_plugin_latency_t* latency_ = nullptr;
};

// The host's output event list: counts what the plug-in pushes, refusing malformed events.
struct OutputEventCounter {
  std::uint32_t accepted = 0;
  std::uint32_t malformed = 0;
  // A list that pushes into this counter; valid while the counter lives.
  clap_output_events_t list() noexcept;
};

// Buffers for every audio port of an instance and one process call over them. Made on the main
// thread; `set_input`, `run` and `output` are for the audio thread, between start_processing
// and stop_processing, and allocate nothing unless the call fails.
class BlockProcessor {
 public:
  static Result<BlockProcessor> make(Instance& instance, std::uint32_t block_size, bool use_double);

  // Channels of the first input port (0 without one) and of the first output port.
  std::size_t input_channels() const noexcept { return inputs_.empty() ? 0 : inputs_.front().f32.size(); }
  std::size_t output_channels() const noexcept { return outputs_.front().f32.size(); }
  // Sample `frame` of `channel` of the first input port, in both sample widths.
  void set_input(std::size_t channel, std::uint32_t frame, float value) noexcept;
  // Clears the outputs and processes `frames` frames with `events`; fails on an error status,
  // an unknown status or a malformed output event.
  Result<void> run(std::int64_t steady_time, std::uint32_t frames, std::span<const clap_event_param_value_t> events);
  double output(std::size_t channel, std::uint32_t frame) const noexcept;

  std::uint32_t blocks() const noexcept { return blocks_; }
  std::uint32_t output_events() const noexcept { return sink_.accepted; }

 private:
  struct PortBuffers {
    std::vector<std::vector<float>> f32;
    std::vector<std::vector<double>> f64;
    std::vector<float*> p32;
    std::vector<double*> p64;
  };
  BlockProcessor() = default;
  const clap_plugin_t* plugin_ = nullptr;
  std::uint32_t block_ = 0;
  bool use_double_ = false;
  std::vector<PortBuffers> inputs_, outputs_;
  std::vector<clap_audio_buffer_t> in_audio_, out_audio_;
  OutputEventCounter sink_;
  std::uint32_t blocks_ = 0;
};

// Activates the instance at the input's rate, runs start_processing, process for every block
// and stop_processing on an audio thread of its own, then deactivates. The output has the
// channel count of the first output port; the input is fed to the first input port (a mono
// input is copied to every channel, extra input channels are dropped).
Result<RenderReport> render(Instance& instance, const AudioData& input, const RenderSettings& settings);

}  // namespace clap_test_host
