// The host side of one CLAP plug-in instance inside the VST3 wrapper: creates the instance
// through a Clap::Library, presents the clap_host record and its host extensions, forwards
// every host call to the owning component (Clap::IHost), and marks calling threads so the
// plug-in's thread checks agree with the VST3 host's calling pattern.
//
//     auto plugin = Clap::Plugin::createInstance(library, 0, &component);   // init ran
//     plugin->initialize();            // calls back setupAudioBusses, setupParameters, ...
//     { Clap::MainThreadScope scope; plugin->loadState(&stream); }
#pragma once

#include <clap/clap.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "clap_as_vst3/library.hpp"

namespace clap_as_vst3::Clap {

// What the proxy forwards to its owner (the VST3 component).
class IHost {
 public:
  virtual ~IHost() = default;
  virtual void mark_dirty() = 0;
  virtual void restartPlugin() = 0;
  virtual void request_process() = 0;
  virtual void request_callback() = 0;
  virtual void setupWrapperSpecifics(const clap_plugin_t* plugin) = 0;
  virtual void setupAudioBusses(const clap_plugin_t* plugin, const clap_plugin_audio_ports_t* audioPorts) = 0;
  virtual void setupMIDIBusses(const clap_plugin_t* plugin, const clap_plugin_note_ports_t* notePorts) = 0;
  virtual void setupParameters(const clap_plugin_t* plugin, const clap_plugin_params_t* params) = 0;
  virtual void param_rescan(clap_param_rescan_flags flags) = 0;
  virtual void param_clear(clap_id id, clap_param_clear_flags flags) = 0;
  virtual void param_request_flush() = 0;
  virtual void latency_changed() = 0;
  virtual bool request_latency_change(std::uint32_t samples) = 0;
  virtual void tail_changed() = 0;
  virtual bool gui_can_resize() = 0;
  virtual bool gui_request_resize(std::uint32_t width, std::uint32_t height) = 0;
  virtual bool gui_request_show() = 0;
  virtual bool gui_request_hide() = 0;
  virtual bool register_timer(std::uint32_t periodMs, clap_id* id) = 0;
  virtual bool unregister_timer(clap_id id) = 0;
  virtual bool register_fd(int fd, clap_posix_fd_flags_t flags) = 0;
  virtual bool modify_fd(int fd, clap_posix_fd_flags_t flags) = 0;
  virtual bool unregister_fd(int fd) = 0;
  virtual bool track_info_get(clap_track_info_t* info) = 0;
  virtual const char* host_get_name() = 0;
  virtual const char* hostFormatName() = 0;
  virtual const char* hostApplicationName() = 0;
};

// Edits the plug-in reports while processing (called on the audio thread).
class IAutomation {
 public:
  virtual void onBeginEdit(clap_id id) = 0;
  virtual void onPerformEdit(const clap_event_param_value_t* event) = 0;
  virtual void onEndEdit(clap_id id) = 0;
  virtual void onRequestPresetLoad(std::uint32_t position) = 0;

 protected:
  ~IAutomation() = default;
};

// While one of these lives, the plug-in's thread checks count the calling thread as its
// main (or audio) thread.
class MainThreadScope {
 public:
  MainThreadScope();
  ~MainThreadScope();
  MainThreadScope(const MainThreadScope&) = delete;
  MainThreadScope& operator=(const MainThreadScope&) = delete;
};
class AudioThreadScope {
 public:
  AudioThreadScope();
  ~AudioThreadScope();
  AudioThreadScope(const AudioThreadScope&) = delete;
  AudioThreadScope& operator=(const AudioThreadScope&) = delete;
};

// The plug-in's extension records (none when absent).
struct PluginExtensions {
  const clap_plugin_state_t* state = nullptr;
  const clap_plugin_params_t* params = nullptr;
  const clap_plugin_audio_ports_t* audioports = nullptr;
  const clap_plugin_configurable_audio_ports_t* configurableAudioPorts = nullptr;
  const void* surround = nullptr;
  const void* ambisonic = nullptr;
  const void* audioPortsActivation = nullptr;
  const clap_plugin_note_ports_t* noteports = nullptr;
  const clap_plugin_latency_t* latency = nullptr;
  const clap_plugin_render_t* render = nullptr;
  const clap_plugin_tail_t* tail = nullptr;
  const clap_plugin_gui_t* gui = nullptr;
  const clap_plugin_timer_support_t* timer = nullptr;
  const clap_plugin_posix_fd_support_t* posixFd = nullptr;
  const clap_plugin_track_info_t* trackInfo = nullptr;
  const void* ara = nullptr;
  const void* contextMenu = nullptr;
  const void* gainAdjustmentMetering = nullptr;
  const void* presetLoad = nullptr;
  const void* auv2ParamOrdering = nullptr;
  const void* standaloneFeatures = nullptr;
};

class Plugin {
 public:
  static std::shared_ptr<Plugin> createInstance(const Library& library, std::size_t index, IHost* parent);
  ~Plugin();
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  bool initialize();
  void terminate();
  void setSampleRate(double sampleRate) { sampleRate_ = sampleRate; }
  void setBlockSizes(std::uint32_t minFrames, std::uint32_t maxFrames) {
    minFrames_ = minFrames;
    maxFrames_ = maxFrames;
  }
  double sampleRate() const noexcept { return sampleRate_; }
  std::uint32_t minFrames() const noexcept { return minFrames_; }
  std::uint32_t maxFrames() const noexcept { return maxFrames_; }
  bool activate();
  void deactivate();
  bool start_processing();
  void stop_processing();
  void reset();
  void setAudioPortActive(bool isInput, std::uint32_t index, bool active);
  bool loadState(const clap_istream_t* stream);
  bool saveState(const clap_ostream_t* stream);

  const clap_plugin_t* plugin() const noexcept { return plugin_; }
  const PluginExtensions& ext() const noexcept { return ext_; }
  const clap_host_t* host() const noexcept { return &host_; }

  static void plugin_log(clap_log_severity severity, const char* message);
  static IHost* parent_from_host(const clap_host_t* host) { return self(host)->parent_; }

 private:
  Plugin(IHost* parent);
  static const void* host_get_extension(const clap_host_t* host, const char* id);
  static Plugin* self(const clap_host_t* host) { return static_cast<Plugin*>(host->host_data); }
  static bool is_main_thread(const clap_host_t* host);
  static bool is_audio_thread(const clap_host_t* host);

  PluginExtensions ext_;
  const clap_plugin_t* plugin_ = nullptr;
  std::string hostName_;
  clap_host_t host_{};
  IHost* parent_;
  std::thread::id mainThread_;
  double sampleRate_ = 44100.0;
  std::uint32_t minFrames_ = 0;
  std::uint32_t maxFrames_ = 0;
};

}  // namespace clap_as_vst3::Clap
