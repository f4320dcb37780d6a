/*
 * Hosts one CLAP plug-in instance for a VST3 wrapper and answers the plug-in's calls back into its
 * host. Creation hands the plug-in a host record, runs its init and caches its extension pointers,
 * which later calls use after checking them for null. In the other direction, the plug-in asks for
 * a host extension by id and receives a static table whose callbacks reach the owning IHost
 * through the host record. Thread checks combine the id of the thread that built the proxy with
 * per-thread counters raised by scope objects.
 */
#include "clap_as_vst3/plugin_proxy.hpp"

#include <cstdio>
#include <cstring>
#include <string_view>

namespace clap_as_vst3::Clap {
namespace {

// Counters rather than flags, so that scopes can nest: two scopes on one thread raise the value to
// 2, and the role lasts until the outer one ends and brings it back to 0. Being thread_local, they
// need no lock and do not change the answer on another thread.
thread_local int main_thread_marker = 0;
thread_local int audio_thread_marker = 0;

constexpr char kHostLatencyChange[] = "com.marrowick.tesk.host-latency-change/0";
constexpr char kHostInformation[] = "varnel.host-information/0";

// Handed to the plug-in as an untyped pointer, so member order and signatures are a binary
// contract with it.
struct HostLatencyChange {
  bool (*request)(const clap_host_t* host, std::uint32_t samples);
};

struct HostInformation {
  const char* (*format)(const clap_host_t* host);
  const char* (*application)(const clap_host_t* host);
};

// The owner of the proxy whose host record this is.
IHost* parent_of(const clap_host_t* host);

const clap_host_log_t kLog{[](const clap_host_t*, clap_log_severity severity, const char* msg) {
  Plugin::plugin_log(severity, msg);
}};

// Clear requests are accepted and ignored. The entry is still filled in, because a plug-in may
// call it without testing for null.
const clap_host_params_t kParams{
    [](const clap_host_t* h, clap_param_rescan_flags flags) { parent_of(h)->param_rescan(flags); },
    [](const clap_host_t*, clap_id, clap_param_clear_flags) {},
    [](const clap_host_t* h) { parent_of(h)->param_request_flush(); }};

const clap_host_track_info_t kTrackInfo{
    [](const clap_host_t* h, clap_track_info_t* info) { return info && parent_of(h)->track_info_get(info); }};

// The entries are positional, in CLAP's order: hints changed, resize, show, hide, closed. A hide
// request answers false, which tells the plug-in that nothing was hidden.
const clap_host_gui_t kGui{
    [](const clap_host_t*) {},
    [](const clap_host_t* h, std::uint32_t w, std::uint32_t hh) { return parent_of(h)->gui_request_resize(w, hh); },
    [](const clap_host_t* h) { return parent_of(h)->gui_request_show(); },
    [](const clap_host_t*) { return false; },
    [](const clap_host_t*, bool) {}};

const clap_host_timer_support_t kTimer{
    [](const clap_host_t* h, std::uint32_t period, clap_id* id) {
      // The new timer's id travels back through this pointer, so null is refused before the owner
      // is asked.
      return id && parent_of(h)->register_timer(period, id);
    },
    [](const clap_host_t* h, clap_id id) { return parent_of(h)->unregister_timer(id); }};

const clap_host_posix_fd_support_t kPosixFd{
    [](const clap_host_t* h, int fd, clap_posix_fd_flags_t flags) { return parent_of(h)->register_fd(fd, flags); },
    [](const clap_host_t* h, int fd, clap_posix_fd_flags_t flags) { return parent_of(h)->modify_fd(fd, flags); },
    [](const clap_host_t* h, int fd) { return parent_of(h)->unregister_fd(fd); }};

const clap_host_latency_t kLatency{[](const clap_host_t* h) { parent_of(h)->latency_changed(); }};
const HostLatencyChange kLatencyChange{
    [](const clap_host_t* h, std::uint32_t samples) { return parent_of(h)->request_latency_change(samples); }};
const clap_host_tail_t kTail{[](const clap_host_t* h) { parent_of(h)->tail_changed(); }};
const clap_host_state_t kState{[](const clap_host_t* h) { parent_of(h)->mark_dirty(); }};
const HostInformation kInformation{[](const clap_host_t* h) { return parent_of(h)->hostFormatName(); },
                                   [](const clap_host_t* h) { return parent_of(h)->hostApplicationName(); }};

}  // namespace

// A scope must end on the thread that created it, or the counters of both threads lose their
// balance.
MainThreadScope::MainThreadScope() { ++main_thread_marker; }
MainThreadScope::~MainThreadScope() { --main_thread_marker; }
AudioThreadScope::AudioThreadScope() { ++audio_thread_marker; }
AudioThreadScope::~AudioThreadScope() { --audio_thread_marker; }


// The host record points into this object: host_data holds its address and name holds the text of
// hostName_. The proxy therefore has to stay where it was built, and hostName_ must not change
// while the plug-in lives. The constructing thread is remembered as the main thread.
Plugin::Plugin(IHost* parent) : parent_(parent), mainThread_(std::this_thread::get_id()) {
  hostName_ = parent->host_get_name() ? parent->host_get_name() : "";
  host_.clap_version = {1, 2, 7};
  host_.host_data = this;
  host_.name = hostName_.c_str();
  host_.vendor = "Marrowick";
  host_.url = "https://www.marrowick.com";
  host_.version = "0.17.0";
  host_.get_extension = &Plugin::host_get_extension;
  host_.request_restart = [](const clap_host_t* h) { self(h)->parent_->restartPlugin(); };
  host_.request_process = [](const clap_host_t* h) { self(h)->parent_->request_process(); };
  host_.request_callback = [](const clap_host_t* h) { self(h)->parent_->request_callback(); };
}

// Gives null on every failure, so a returned proxy holds a plug-in whose init succeeded. The proxy
// is built before the plug-in because the factory needs the address of host_, and the plug-in may
// call into it from then on.
std::shared_ptr<Plugin> Plugin::createInstance(const Library& library, std::size_t index, IHost* parent) {
  if (!parent || index >= library.plugins().size() || !library.plugin_factory()) return nullptr;
  std::shared_ptr<Plugin> proxy(new Plugin(parent));
  const auto* factory = library.plugin_factory();
  const auto* desc = library.plugins()[index];
  if (!factory->create_plugin || !desc->id) return nullptr;
  const clap_plugin_t* instance = factory->create_plugin(factory, &proxy->host_, desc->id);
  if (!instance) return nullptr;
  proxy->plugin_ = instance;
  // After a failed init the instance is destroyed here and plugin_ cleared, since the proxy's
  // destructor would otherwise destroy it a second time.
  if (!instance->init || !instance->init(instance)) {
    if (instance->destroy) instance->destroy(instance);
    proxy->plugin_ = nullptr;
    return nullptr;
  }
  // CLAP forbids this query before init, which is why the extensions are collected only now. One
  // that is absent stays null in ext_.
  const auto get = [instance](const char* id) -> const void* {
    return instance->get_extension ? instance->get_extension(instance, id) : nullptr;
  };
  // The fallback id is asked for only when the first gives null, so a plug-in that offers both is
  // used through the first.
  const auto get_either = [&get](const char* id, const char* fallback) {
    const void* ext = get(id);
    return ext ? ext : get(fallback);
  };
  auto& e = proxy->ext_;
  e.state = static_cast<const clap_plugin_state_t*>(get(CLAP_EXT_STATE));
  e.params = static_cast<const clap_plugin_params_t*>(get(CLAP_EXT_PARAMS));
  e.audioports = static_cast<const clap_plugin_audio_ports_t*>(get(CLAP_EXT_AUDIO_PORTS));
  e.configurableAudioPorts = static_cast<const clap_plugin_configurable_audio_ports_t*>(
      get_either(CLAP_EXT_CONFIGURABLE_AUDIO_PORTS, CLAP_EXT_CONFIGURABLE_AUDIO_PORTS_COMPAT));
  e.surround = get_either("clap.surround/4", "clap.surround.draft/4");
  e.ambisonic = get_either("clap.ambisonic/3", "clap.ambisonic.draft/3");
  e.audioPortsActivation = get_either("clap.audio-ports-activation/2", "clap.audio-ports-activation/draft-2");
  e.noteports = static_cast<const clap_plugin_note_ports_t*>(get(CLAP_EXT_NOTE_PORTS));
  e.latency = static_cast<const clap_plugin_latency_t*>(get(CLAP_EXT_LATENCY));
  e.render = static_cast<const clap_plugin_render_t*>(get(CLAP_EXT_RENDER));
  e.tail = static_cast<const clap_plugin_tail_t*>(get(CLAP_EXT_TAIL));
  e.gui = static_cast<const clap_plugin_gui_t*>(get(CLAP_EXT_GUI));
  e.timer = static_cast<const clap_plugin_timer_support_t*>(get(CLAP_EXT_TIMER_SUPPORT));
  e.trackInfo = static_cast<const clap_plugin_track_info_t*>(get(CLAP_EXT_TRACK_INFO));
  e.ara = get("org.ara-audio.ara.pluginextension/2");
  e.contextMenu = get_either("clap.context-menu/1", "clap.context-menu.draft/0");
  e.gainAdjustmentMetering = get("clap.gain-adjustment-metering/0");
  e.presetLoad = get_either("clap.preset-load/2", "clap.preset-load.draft/2");
  e.auv2ParamOrdering = get("clap.plugin-auv2-param-ordering/0");
  e.standaloneFeatures = get("varnel.standalone-features.draft/5");
  // On Linux the host's main loop also watches the plug-in's file descriptors.
  e.posixFd = static_cast<const clap_plugin_posix_fd_support_t*>(get(CLAP_EXT_POSIX_FD_SUPPORT));

  // The editor embeds into the host's X11 window; a GUI without X11 counts as no editor.
  if (e.gui && (!e.gui->is_api_supported || !e.gui->is_api_supported(instance, CLAP_WINDOW_API_X11, false))) {
    e.gui = nullptr;
  }
  return proxy;
}

Plugin::~Plugin() { terminate(); }

// Needs a live plug-in, so call it after createInstance and before terminate. A missing extension
// skips its setup step and is not an error.
bool Plugin::initialize() {
  parent_->setupWrapperSpecifics(plugin_);
  if (ext_.audioports) parent_->setupAudioBusses(plugin_, ext_.audioports);
  if (ext_.noteports) parent_->setupMIDIBusses(plugin_, ext_.noteports);
  if (ext_.params) parent_->setupParameters(plugin_, ext_.params);
  return true;
}

// The pointer is cleared before destroy runs, so a callback that re-enters the proxy meanwhile
// finds no plug-in. It also makes a second call harmless, such as the destructor's after an
// explicit terminate.
void Plugin::terminate() {
  if (plugin_) {
    const clap_plugin_t* instance = plugin_;
    plugin_ = nullptr;
    if (instance->destroy) instance->destroy(instance);
  }
}

// Uses the sample rate and frame limits held at this moment, so they have to be set beforehand.
bool Plugin::activate() {
  return plugin_ && plugin_->activate && plugin_->activate(plugin_, sampleRate_, minFrames_, maxFrames_);
}

void Plugin::deactivate() {
  if (plugin_ && plugin_->deactivate) plugin_->deactivate(plugin_);
}

// CLAP places this call on the audio thread. The scope lets the plug-in's own thread check succeed
// even when the wrapper calls from the main thread.
bool Plugin::start_processing() {
  AudioThreadScope scope;
  return plugin_ && plugin_->start_processing && plugin_->start_processing(plugin_);
}

void Plugin::stop_processing() {
  AudioThreadScope scope;
  if (plugin_ && plugin_->stop_processing) plugin_->stop_processing(plugin_);
}

void Plugin::reset() {
  AudioThreadScope scope;
  if (plugin_ && plugin_->reset) plugin_->reset(plugin_);
}

void Plugin::setAudioPortActive(bool isInput, std::uint32_t index, bool active) {
  // Gives a shape to the untyped pointer cached at creation. The first member is not called here
  // but keeps set_active at its proper offset.
  struct AudioPortsActivation {
    bool (*can_activate_while_processing)(const clap_plugin_t*);
    bool (*set_active)(const clap_plugin_t*, bool, std::uint32_t, bool, std::uint32_t);
  };
  const auto* ext = static_cast<const AudioPortsActivation*>(ext_.audioPortsActivation);
  if (plugin_ && ext && ext->set_active) ext->set_active(plugin_, isInput, index, active, 32);
}

bool Plugin::loadState(const clap_istream_t* stream) {
  return plugin_ && ext_.state && ext_.state->load && ext_.state->load(plugin_, stream);
}

bool Plugin::saveState(const clap_ostream_t* stream) {
  return plugin_ && ext_.state && ext_.state->save && ext_.state->save(plugin_, stream);
}

namespace {
IHost* parent_of(const clap_host_t* host) { return Plugin::parent_from_host(host); }
}  // namespace

// The counter is tested first, so a thread inside a MainThreadScope passes even if another thread
// built the proxy.
bool Plugin::is_main_thread(const clap_host_t* host) {
  if (main_thread_marker > 0) return true;
  return self(host)->mainThread_ == std::this_thread::get_id();
}

// Any thread other than the constructing one passes, worker threads included. The constructing
// thread passes inside an AudioThreadScope, and then both checks are true at once.
bool Plugin::is_audio_thread(const clap_host_t* host) {
  if (audio_thread_marker > 0) return true;
  return self(host)->mainThread_ != std::this_thread::get_id();
}

const void* Plugin::host_get_extension(const clap_host_t* host, const char* id) {
  static const clap_host_thread_check_t kThreadCheck{&Plugin::is_main_thread, &Plugin::is_audio_thread};
  if (!host || !id) return nullptr;
  // The id is compared by content, since the plug-in passes its own copy of the string. The tables
  // are static, so the plug-in may keep a returned pointer.
  const std::string_view ext(id);
  if (ext == CLAP_EXT_LOG) return &kLog;
  if (ext == CLAP_EXT_PARAMS) return &kParams;
  if (ext == CLAP_EXT_TRACK_INFO) return &kTrackInfo;
  if (ext == CLAP_EXT_THREAD_CHECK) return &kThreadCheck;
  if (ext == CLAP_EXT_GUI) return &kGui;
  if (ext == CLAP_EXT_TIMER_SUPPORT) return &kTimer;
  if (ext == CLAP_EXT_POSIX_FD_SUPPORT) return &kPosixFd;
  if (ext == CLAP_EXT_LATENCY) return &kLatency;
  if (ext == kHostLatencyChange) return &kLatencyChange;
  if (ext == CLAP_EXT_TAIL) return &kTail;
  if (ext == CLAP_EXT_STATE) return &kState;
  if (ext == kHostInformation) return &kInformation;
  return nullptr;
}

void Plugin::plugin_log(clap_log_severity severity, const char* message) {
  static constexpr const char* kPrefixes[] = {"PLUGIN: DEBUG: ",   "PLUGIN: INFO: ",
                                              "PLUGIN: WARNING: ", "PLUGIN: ERROR: ",
                                              "PLUGIN: FATAL: ",   "PLUGIN: HOST MISBEHAVING: ",
                                              "PLUGIN: MISBEHAVING: "};
  const char* text = message ? message : "";
  if (severity == CLAP_LOG_HOST_MISBEHAVING) std::fprintf(stderr, "%s\n", text);
  // The range test guards the table index: severity 3 selects the ERROR prefix, while 9 prints the
  // text without one.
  const char* prefix = severity >= 0 && severity <= 6 ? kPrefixes[severity] : "";
  std::fprintf(stderr, "%s%s\n", prefix, text);
}

}  // namespace clap_as_vst3::Clap
