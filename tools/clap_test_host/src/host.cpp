/*
 * Loads a CLAP plug-in library, creates instances from it and renders audio through them offline,
 * checking the plug-in's answers along the way and returning an error text for the first one that
 * fails. A Bundle owns the loaded library, an Instance owns one plug-in made by the bundle's
 * factory, and a BlockProcessor holds the audio buffers for its process calls. The plug-in calls
 * back through the C functions of HostCallbacks, which find their Host through host_data and leave
 * counts, log lines and misbehaviour reports there. Order matters: a Bundle and a Host must
 * outlive their instances, and an instance is activated before processing and deactivated before
 * it is destroyed. render ties these together, running the process calls on a thread of its own
 * while the calling thread waits.
 */
#include "clap_test_host/host.hpp"

#include <dlfcn.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iostream>

#include <fmt/format.h>

namespace clap_test_host {
namespace {

Error fail(std::string text) { return Error{std::move(text)}; }

Host& host_of(const clap_host_t* host) { return *static_cast<Host*>(host->host_data); }

// Plug-ins may leave optional texts null, and building a std::string from a null pointer is
// undefined, so texts that may be null pass through here.
std::string text_or(const char* text, std::string_view fallback = "") {
  return text != nullptr ? std::string(text) : std::string(fallback);
}

// The severity is a plain integer chosen by the plug-in, so a value outside the known set must
// still give a printable name.
const char* severity_name(clap_log_severity severity) {
  switch (severity) {
    case CLAP_LOG_DEBUG: return "debug";
    case CLAP_LOG_INFO: return "info";
    case CLAP_LOG_WARNING: return "warning";
    case CLAP_LOG_ERROR: return "error";
    case CLAP_LOG_FATAL: return "fatal";
    case CLAP_LOG_HOST_MISBEHAVING: return "host misbehaving";
    case CLAP_LOG_PLUGIN_MISBEHAVING: return "plugin misbehaving";
    default: return "unknown severity";
  }
}

}  // namespace

// The descriptor is created on the first call and shared by the whole process, so closing it in
// one place would break every other user. Being non-blocking, a write to it returns at once even
// when its counter is full.
int main_loop_wake_fd() noexcept {
  static const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  return fd;
}

// The host's C callbacks. They only record; none of them fails.
struct HostCallbacks {
  // The member pointer selects which counter to raise, so one function serves all requests. The
  // counters are atomic because the plug-in may call from different threads; a null host or null
  // host_data is ignored.
  static void count(const clap_host_t* host, std::atomic<int> HostRequests::*field) {
    if (host != nullptr && host->host_data != nullptr) ++(host_of(host).requests_.*field);
  }
  // Only reports the wrong thread. The call is not stopped, so callers go on to count or carry out
  // the request.
  static void main_thread_only(const clap_host_t* host, const char* what) {
    if (host != nullptr && host->host_data != nullptr && !host_of(host).is_main_thread()) {
      host_of(host).report_misbehaviour(fmt::format("{} called outside the main thread", what));
    }
  }

  // A request that the main loop serves: counted, and the loop woken (it may be asleep in poll),
  // unless it comes from the audio thread, which makes no system call for the plug-in (the
  // loop's next pass finds it).
  static void count_and_wake(const clap_host_t* host, std::atomic<int> HostRequests::*field) {
    // Counted before the wake, so that a loop woken by the write already finds the raised counter.
    count(host, field);
    if (host != nullptr && host->host_data != nullptr && !host_of(host).is_audio_thread()) {
      (void)::eventfd_write(main_loop_wake_fd(), 1);
    }
  }

  static const void* get_extension(const clap_host_t* host, const char* id) noexcept;
  static void request_restart(const clap_host_t* h) noexcept { count_and_wake(h, &HostRequests::restart); }
  // Counted without waking the main loop, unlike restart and callback.
  static void request_process(const clap_host_t* h) noexcept { count(h, &HostRequests::process); }
  static void request_callback(const clap_host_t* h) noexcept { count_and_wake(h, &HostRequests::callback); }

  // The line is built and echoed before the lock is taken, which keeps slow console output outside
  // it. A misbehaviour message ends up in both lists, so it shows in the log and also counts as a
  // report.
  static void log(const clap_host_t* host, clap_log_severity severity, const char* msg) noexcept {
    if (host == nullptr || host->host_data == nullptr) return;
    Host& self = host_of(host);
    std::string line = fmt::format("{}: {}", severity_name(severity), text_or(msg, "(null message)"));
    if (self.echo_log_) std::cerr << "[plug-in] " << line << '\n';
    std::lock_guard lock(self.mutex_);
    // This push copies the line because the next statement may move it away; swapping the two
    // would log an empty or unspecified text.
    self.log_lines_.push_back(line);
    if (severity == CLAP_LOG_PLUGIN_MISBEHAVING) self.misbehaviour_.push_back(std::move(line));
  }
  static bool is_main_thread(const clap_host_t* h) noexcept { return h && h->host_data && host_of(h).is_main_thread(); }
  static bool is_audio_thread(const clap_host_t* h) noexcept { return h && h->host_data && host_of(h).is_audio_thread(); }

  static void params_rescan(const clap_host_t* h, clap_param_rescan_flags) noexcept {
    main_thread_only(h, "params.rescan");
    count(h, &HostRequests::params_rescan);
  }
  static void params_clear(const clap_host_t* h, clap_id, clap_param_clear_flags) noexcept {
    main_thread_only(h, "params.clear");
    count(h, &HostRequests::params_clear);
  }
  static void params_request_flush(const clap_host_t* h) noexcept {
    count_and_wake(h, &HostRequests::params_request_flush);
  }
  static void state_mark_dirty(const clap_host_t* h) noexcept {
    main_thread_only(h, "state.mark_dirty");
    count(h, &HostRequests::state_mark_dirty);
  }
  static void latency_changed(const clap_host_t* h) noexcept {
    main_thread_only(h, "latency.changed");
    count(h, &HostRequests::latency_changed);
  }
  static void tail_changed(const clap_host_t* h) noexcept { count(h, &HostRequests::tail_changed); }
  // Claims support for every flag, as a rescan is merely counted here and no flag is treated
  // differently.
  static bool audio_ports_is_rescan_flag_supported(const clap_host_t*, uint32_t) noexcept { return true; }
  static void audio_ports_rescan(const clap_host_t* h, uint32_t) noexcept {
    main_thread_only(h, "audio_ports.rescan");
    count(h, &HostRequests::audio_ports_rescan);
  }
  static uint32_t note_ports_supported_dialects(const clap_host_t*) noexcept {
    return CLAP_NOTE_DIALECT_CLAP | CLAP_NOTE_DIALECT_MIDI;
  }
  static void note_ports_rescan(const clap_host_t* h, uint32_t) noexcept { count(h, &HostRequests::note_ports_rescan); }
  static void gui_resize_hints_changed(const clap_host_t* h) noexcept { count(h, &HostRequests::gui_resize_hints_changed); }
  // The request is counted before it is judged, so refused ones appear in the count too. Without a
  // resize handler the answer is true although nothing is resized; with one, the handler decides.
  static bool gui_request_resize(const clap_host_t* h, uint32_t width, uint32_t height) noexcept {
    count(h, &HostRequests::gui_request_resize);
    if (h == nullptr || h->host_data == nullptr) return false;
    auto& host = host_of(h);
    if (!host.is_main_thread()) {
      host.report_misbehaviour("gui.request_resize called off the main thread");
      return false;
    }
    return host.resize_handler_ ? host.resize_handler_(width, height) : true;
  }
  static bool gui_request_show(const clap_host_t* h) noexcept {
    count(h, &HostRequests::gui_request_show);
    return true;
  }
  static bool gui_request_hide(const clap_host_t* h) noexcept {
    count(h, &HostRequests::gui_request_hide);
    return true;
  }
  static void gui_closed(const clap_host_t* h, bool) noexcept { count(h, &HostRequests::gui_closed); }

  // A registration change made where real hosts do not survive it (see MainLoopRegistrations).
  static void loop_change(const clap_host_t* h, const char* what, bool timer) noexcept {
    if (h == nullptr || h->host_data == nullptr) return;
    auto& host = host_of(h);
    const auto& loop = host.main_loop_;
    // Inside on_fd any registration change is reported, inside on_timer only a timer change:
    // registering an fd from on_timer passes without a report, registering a timer there does not.
    // The change itself still goes ahead in the calling function.
    if (loop.in_on_fd || (timer && loop.in_on_timer)) {
      host.report_misbehaviour(fmt::format("{} called inside {}", what, loop.in_on_fd ? "on_fd" : "on_timer"));
    }
  }

  static bool register_fd(const clap_host_t* h, int fd, clap_posix_fd_flags_t flags) noexcept {
    main_thread_only(h, "posix_fd_support.register_fd");
    loop_change(h, "posix_fd_support.register_fd", false);
    if (h == nullptr || h->host_data == nullptr || fd < 0) return false;
    // emplace leaves an existing entry alone, so registering an fd twice returns false and keeps
    // the first flags; modify_fd is the way to change them.
    return host_of(h).main_loop_.fds.emplace(fd, flags).second;
  }
  // Replaces the flags of an existing entry without adding or removing one, which is why it does
  // not go through loop_change. An unknown fd gives false.
  static bool modify_fd(const clap_host_t* h, int fd, clap_posix_fd_flags_t flags) noexcept {
    main_thread_only(h, "posix_fd_support.modify_fd");
    if (h == nullptr || h->host_data == nullptr) return false;
    auto& fds = host_of(h).main_loop_.fds;
    auto it = fds.find(fd);
    if (it == fds.end()) return false;
    it->second = flags;
    return true;
  }
  static bool unregister_fd(const clap_host_t* h, int fd) noexcept {
    main_thread_only(h, "posix_fd_support.unregister_fd");
    loop_change(h, "posix_fd_support.unregister_fd", false);
    // erase returns how many entries it removed, so an fd that was not registered gives false.
    return h != nullptr && h->host_data != nullptr && host_of(h).main_loop_.fds.erase(fd) == 1;
  }
  static bool register_timer(const clap_host_t* h, uint32_t period_ms, clap_id* id) noexcept {
    main_thread_only(h, "timer_support.register_timer");
    loop_change(h, "timer_support.register_timer", true);
    if (h == nullptr || h->host_data == nullptr || id == nullptr) return false;
    auto& loop = host_of(h).main_loop_;
    // A period of 0 is raised to 1 ms, as a timer with no period would be due again at once on
    // every pass.
    const auto period = std::max<uint32_t>(period_ms, 1);
    *id = loop.next_timer++;
    // The first due time lies one full period ahead: a timer of 30 ms registered now is due in 30
    // ms, not immediately. The steady clock keeps this right when the system time is changed.
    loop.timers[*id] = {period, std::chrono::steady_clock::now() + std::chrono::milliseconds(period)};
    return true;
  }
  static bool unregister_timer(const clap_host_t* h, clap_id id) noexcept {
    main_thread_only(h, "timer_support.unregister_timer");
    loop_change(h, "timer_support.unregister_timer", true);
    return h != nullptr && h->host_data != nullptr && host_of(h).main_loop_.timers.erase(id) == 1;
  }

  // These tables have static storage, so a plug-in may keep the pointers it gets from
  // get_extension. Their entries are matched by position, so each list must follow the field order
  // of its CLAP struct.
  static constexpr clap_host_log_t kLog{log};
  static constexpr clap_host_thread_check_t kThreadCheck{is_main_thread, is_audio_thread};
  static constexpr clap_host_params_t kParams{params_rescan, params_clear, params_request_flush};
  static constexpr clap_host_state_t kState{state_mark_dirty};
  static constexpr clap_host_latency_t kLatency{latency_changed};
  static constexpr clap_host_tail_t kTail{tail_changed};
  static constexpr clap_host_audio_ports_t kAudioPorts{audio_ports_is_rescan_flag_supported, audio_ports_rescan};
  static constexpr clap_host_note_ports_t kNotePorts{note_ports_supported_dialects, note_ports_rescan};
  static constexpr clap_host_posix_fd_support_t kPosixFd{register_fd, modify_fd, unregister_fd};
  static constexpr clap_host_timer_support_t kTimers{register_timer, unregister_timer};
  static constexpr clap_host_gui_t kGui{gui_resize_hints_changed, gui_request_resize, gui_request_show,
                                        gui_request_hide, gui_closed};
};

const void* HostCallbacks::get_extension(const clap_host_t* host, const char* id) noexcept {
  if (id == nullptr) return nullptr;
  const std::string_view name(id);
  // The fd and timer extensions depend on this host's setting, so a null host gets null for them.
  // The remaining tables are the same for every host and are handed out without looking at it.
  const bool main_loop = host != nullptr && host->host_data != nullptr && host_of(host).offer_main_loop_;
  if (name == CLAP_EXT_POSIX_FD_SUPPORT) return main_loop ? &kPosixFd : nullptr;
  if (name == CLAP_EXT_TIMER_SUPPORT) return main_loop ? &kTimers : nullptr;
  if (name == CLAP_EXT_LOG) return &kLog;
  if (name == CLAP_EXT_THREAD_CHECK) return &kThreadCheck;
  if (name == CLAP_EXT_PARAMS) return &kParams;
  if (name == CLAP_EXT_STATE) return &kState;
  if (name == CLAP_EXT_LATENCY) return &kLatency;
  if (name == CLAP_EXT_TAIL) return &kTail;
  if (name == CLAP_EXT_AUDIO_PORTS) return &kAudioPorts;
  if (name == CLAP_EXT_NOTE_PORTS) return &kNotePorts;
  if (name == CLAP_EXT_GUI) return &kGui;
  // Null tells the plug-in that the host lacks the extension; it is the answer for every id not
  // compared above.
  return nullptr;
}

// The thread that constructs the Host is recorded as the main thread, so construct it on the
// thread that will drive the plug-in. host_data holds this object's address, which must stay valid
// as long as a plug-in can call back.
Host::Host() : main_thread_(std::this_thread::get_id()) {
  host_ = clap_host_t{
      .clap_version = CLAP_VERSION_INIT,
      .host_data = this,
      .name = "Kestrane Test Host",
      .vendor = "Kestrane",
      .url = "",
      .version = "1.0.0",
      .get_extension = HostCallbacks::get_extension,
      .request_restart = HostCallbacks::request_restart,
      .request_process = HostCallbacks::request_process,
      .request_callback = HostCallbacks::request_callback,
  };
}

// Returns a copy made under the lock, so the caller can walk it while the plug-in keeps logging
// from another thread.
std::vector<std::string> Host::log_lines() const {
  std::lock_guard lock(mutex_);
  return log_lines_;
}

std::vector<std::string> Host::misbehaviour() const {
  std::lock_guard lock(mutex_);
  return misbehaviour_;
}

// Takes mutex_ itself, so it is not for code already holding that lock; the log callback, which
// does hold it, appends to the list directly.
void Host::report_misbehaviour(std::string text) {
  std::lock_guard lock(mutex_);
  misbehaviour_.push_back(std::move(text));
}

void Host::set_audio_thread(std::optional<std::thread::id> id) noexcept {
  // A default-constructed id belongs to no running thread and stands for "no audio thread";
  // passing nullopt stores it.
  audio_thread_.store(id.value_or(std::thread::id{}));
}

bool Host::is_audio_thread() const noexcept {
  const std::thread::id audio = audio_thread_.load();
  return audio != std::thread::id{} && audio == std::this_thread::get_id();
}

// ---------------------------------------------------------------------------------------
// Bundle

Result<std::unique_ptr<Bundle>> Bundle::open(const std::string& path) {
  // From the moment the bundle object exists, each early return destroys it, and its destructor
  // undoes exactly the steps that succeeded. That is why handle_, entry_ and initialised_ are
  // filled in one by one as the steps complete.
  std::error_code ec;
  // dlopen searches the system library directories for a name without a slash, so "synth.clap"
  // would not be looked up in the current directory. The absolute path avoids that and is also
  // what clap_entry.init receives.
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec || !std::filesystem::is_regular_file(absolute, ec)) {
    return std::unexpected(fail(fmt::format("bundle not found: {}", path)));
  }
  std::unique_ptr<Bundle> bundle(new Bundle());
  bundle->path_ = absolute.string();
  // RTLD_NOW resolves all functions at load time, so a missing one fails here with a message
  // rather than later in the middle of a call. RTLD_LOCAL keeps the plug-in's symbols from being
  // used to resolve those of libraries loaded afterwards.
  bundle->handle_ = dlopen(bundle->path_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (bundle->handle_ == nullptr) {
    // dlerror clears its message when read, so it is fetched once and kept.
    const char* why = dlerror();
    return std::unexpected(fail(fmt::format("cannot load {}: {}", path, text_or(why, "unknown error"))));
  }
  bundle->entry_ = static_cast<const clap_plugin_entry_t*>(dlsym(bundle->handle_, "clap_entry"));
  const clap_plugin_entry_t* entry = bundle->entry_;
  if (entry == nullptr) {
    return std::unexpected(fail(fmt::format("{} does not export clap_entry", path)));
  }
  // The version comes first because the layout of the rest of the entry can only be relied on when
  // it is compatible.
  if (!clap_version_is_compatible(entry->clap_version)) {
    return std::unexpected(fail(fmt::format("clap_entry has the incompatible CLAP version {}.{}.{}",
                                            entry->clap_version.major, entry->clap_version.minor,
                                            entry->clap_version.revision)));
  }
  if (entry->init == nullptr || entry->deinit == nullptr || entry->get_factory == nullptr) {
    return std::unexpected(fail("clap_entry has a null function pointer"));
  }
  if (!entry->init(bundle->path_.c_str())) {
    return std::unexpected(fail("clap_entry.init returned false"));
  }
  // Set only after init succeeded, because the destructor uses this flag to decide whether deinit
  // is owed.
  bundle->initialised_ = true;

  bundle->factory_ = static_cast<const clap_plugin_factory_t*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
  const clap_plugin_factory_t* factory = bundle->factory_;
  if (factory == nullptr) {
    return std::unexpected(fail("clap_entry.get_factory(\"clap.plugin-factory\") returned null"));
  }
  if (factory->get_plugin_count == nullptr || factory->get_plugin_descriptor == nullptr ||
      factory->create_plugin == nullptr) {
    return std::unexpected(fail("the plug-in factory has a null function pointer"));
  }
  const std::uint32_t count = factory->get_plugin_count(factory);
  for (std::uint32_t i = 0; i < count; ++i) {
    const clap_plugin_descriptor_t* d = factory->get_plugin_descriptor(factory, i);
    if (d == nullptr) {
      return std::unexpected(fail(fmt::format("factory.get_plugin_descriptor({}) returned null", i)));
    }
    if (!clap_version_is_compatible(d->clap_version)) {
      return std::unexpected(fail(fmt::format("descriptor {} has an incompatible CLAP version", i)));
    }
    // Both texts are required: the id selects the plug-in when it is created, and an empty one
    // could not be told from a missing one. Vendor, version and description are optional and
    // become empty when null.
    if (d->id == nullptr || d->id[0] == '\0' || d->name == nullptr || d->name[0] == '\0') {
      return std::unexpected(fail(fmt::format("descriptor {} has no id or no name", i)));
    }
    PluginSummary summary{i, d->id, d->name, text_or(d->vendor), text_or(d->version), text_or(d->description), {}};
    // The feature list ends with a null pointer rather than carrying a length; a null list is
    // treated as having no features.
    for (const char* const* f = d->features; f != nullptr && *f != nullptr; ++f) summary.features.emplace_back(*f);
    // Instances are created by id, so with two equal ids one of the plug-ins could not be
    // selected. The index i stored in each summary is the factory's own position.
    if (std::any_of(bundle->plugins_.begin(), bundle->plugins_.end(),
                    [&](const PluginSummary& p) { return p.id == summary.id; })) {
      return std::unexpected(fail(fmt::format("two descriptors share the id {}", summary.id)));
    }
    bundle->plugins_.push_back(std::move(summary));
  }
  return bundle;
}

// deinit is code inside the library, so it must run before dlclose unmaps it. The same holds for
// each instance's destroy, so all instances have to be gone before the bundle is.
Bundle::~Bundle() {
  if (initialised_ && entry_ != nullptr) entry_->deinit();
  if (handle_ != nullptr) dlclose(handle_);
}

// ---------------------------------------------------------------------------------------
// Parameters

Result<ParamSetting> parse_param_setting(std::string_view text) {
  // Splits at the last '=' so that a name may contain one itself: "a=b=0.5@2" gives the key "a=b",
  // the value 0.5 and the time 2 s. An empty key, as in "=1", is refused.
  const auto eq = text.rfind('=');
  if (eq == std::string_view::npos || eq == 0) {
    return std::unexpected(fail(fmt::format("parameter setting '{}' is not id_or_name=value", text)));
  }
  const std::string_view rest = text.substr(eq + 1);
  const auto at = rest.find('@');
  const auto read = [](std::string_view number, double& target) {
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), target);
    // from_chars stops at the first character it cannot use and still reports success, so "0.5x"
    // is caught only by comparing the end pointer. It also accepts "inf" and "nan", which isfinite
    // turns away.
    return ec == std::errc{} && end == number.data() + number.size() && std::isfinite(target);
  };
  ParamSetting setting{std::string(text.substr(0, eq)), 0.0, 0.0};
  // Without an '@' the position is npos and substr takes the whole rest; the time then stays at 0
  // s.
  const std::string_view number = rest.substr(0, at);
  if (!read(number, setting.value)) {
    return std::unexpected(fail(fmt::format("parameter value '{}' is not a finite number", number)));
  }
  // An '@' with nothing after it is an error, not time 0, because from_chars finds no number in an
  // empty text.
  if (at != std::string_view::npos && (!read(rest.substr(at + 1), setting.at_seconds) || setting.at_seconds < 0)) {
    return std::unexpected(fail(fmt::format("parameter time '{}' is not a number of seconds", rest.substr(at + 1))));
  }
  return setting;
}

// ---------------------------------------------------------------------------------------
// Instance

Result<std::unique_ptr<Instance>> Instance::create(Bundle& bundle, Host& host, std::string_view plugin_id) {
  // A string_view need not end in a null character, but create_plugin takes a C string, hence the
  // copy.
  const std::string id(plugin_id);
  const clap_plugin_factory_t* factory = bundle.factory();
  std::unique_ptr<Instance> instance(new Instance(bundle, host));
  // From here the Instance owns the plug-in, and each error return below has it destroyed by the
  // destructor, also when init fails.
  instance->plugin_ = factory->create_plugin(factory, host.clap(), id.c_str());
  const clap_plugin_t* p = instance->plugin_;
  if (p == nullptr) {
    return std::unexpected(fail(fmt::format("factory.create_plugin(\"{}\") returned null", id)));
  }
  // All functions are checked up front, before any is called, so later code can call through the
  // record without testing for null.
  const std::pair<const void*, const char*> functions[] = {
      {reinterpret_cast<const void*>(p->init), "init"},
      {reinterpret_cast<const void*>(p->destroy), "destroy"},
      {reinterpret_cast<const void*>(p->activate), "activate"},
      {reinterpret_cast<const void*>(p->deactivate), "deactivate"},
      {reinterpret_cast<const void*>(p->start_processing), "start_processing"},
      {reinterpret_cast<const void*>(p->stop_processing), "stop_processing"},
      {reinterpret_cast<const void*>(p->reset), "reset"},
      {reinterpret_cast<const void*>(p->process), "process"},
      {reinterpret_cast<const void*>(p->get_extension), "get_extension"},
      {reinterpret_cast<const void*>(p->on_main_thread), "on_main_thread"},
  };
  for (const auto& [fn, name] : functions) {
    if (fn == nullptr) {
      // Without destroy the instance cannot be released; it is leaked on purpose.
      if (p->destroy == nullptr) instance->plugin_ = nullptr;
      return std::unexpected(fail(fmt::format("the plug-in record has a null {}", name)));
    }
  }
  // The id is compared by content, as the plug-in may answer with a different pointer to the same
  // text.
  if (p->desc == nullptr || p->desc->id == nullptr || id != p->desc->id) {
    return std::unexpected(fail(fmt::format("the plug-in record's descriptor does not carry the id {}", id)));
  }
  if (!p->init(p)) {
    return std::unexpected(fail("plugin.init returned false"));
  }
  instance->initialised_ = true;

  // Extensions are queried only after init has succeeded, as CLAP requires. A null answer is
  // allowed and means the plug-in lacks the extension; the methods below handle each such case.
  instance->params_ = static_cast<const clap_plugin_params_t*>(p->get_extension(p, CLAP_EXT_PARAMS));
  instance->state_ = static_cast<const clap_plugin_state_t*>(p->get_extension(p, CLAP_EXT_STATE));
  instance->audio_ports_ = static_cast<const clap_plugin_audio_ports_t*>(p->get_extension(p, CLAP_EXT_AUDIO_PORTS));
  instance->latency_ = static_cast<const clap_plugin_latency_t*>(p->get_extension(p, CLAP_EXT_LATENCY));
  // A missing table passes, but one with a null function is refused as a whole, so the other
  // methods need to test only the table pointer.
  if (const auto* e = instance->params_; e && (!e->count || !e->get_info || !e->get_value || !e->value_to_text ||
                                                 !e->text_to_value || !e->flush)) {
    return std::unexpected(fail("the clap.params table has a null function"));
  }
  if (const auto* e = instance->state_; e && (!e->save || !e->load)) {
    return std::unexpected(fail("the clap.state table has a null function"));
  }
  if (const auto* e = instance->audio_ports_; e && (!e->count || !e->get)) {
    return std::unexpected(fail("the clap.audio-ports table has a null function"));
  }
  if (const auto* e = instance->latency_; e && !e->get) {
    return std::unexpected(fail("the clap.latency table has a null function"));
  }
  return instance;
}

// A plug-in must be inactive when it is destroyed; deactivate does nothing if it already is.
// plugin_ is null when creation failed or when the record had no destroy function.
Instance::~Instance() {
  if (plugin_ == nullptr) return;
  deactivate();
  plugin_->destroy(plugin_);
}

Result<std::vector<ParamInfo>> Instance::params() const {
  std::vector<ParamInfo> result;
  // A plug-in without the extension has zero parameters, which is not an error here; asking for
  // one parameter's value or text is.
  if (params_ == nullptr) return result;
  const std::uint32_t count = params_->count(plugin_);
  for (std::uint32_t i = 0; i < count; ++i) {
    clap_param_info_t info{};
    if (!params_->get_info(plugin_, i, &info)) {
      return std::unexpected(fail(fmt::format("params.get_info({}) returned false", i)));
    }
    // The texts are fixed-size arrays filled by the plug-in. Without a terminator, turning them
    // into strings would read past their end, so this check must stay ahead of the copy below.
    if (std::memchr(info.name, '\0', sizeof info.name) == nullptr ||
        std::memchr(info.module, '\0', sizeof info.module) == nullptr) {
      return std::unexpected(fail(fmt::format("params.get_info({}) left a text unterminated", i)));
    }
    // The finite checks are needed besides the comparisons, because every ordering comparison with
    // NaN is false and would let it through. Equal minimum and maximum are accepted; a range of 0
    // to 1 with default 1.5 is not.
    if (!std::isfinite(info.min_value) || !std::isfinite(info.max_value) || !std::isfinite(info.default_value) ||
        info.min_value > info.max_value || info.default_value < info.min_value ||
        info.default_value > info.max_value) {
      return std::unexpected(fail(fmt::format("parameter {} has an invalid range [{}, {}] default {}", info.id,
                                              info.min_value, info.max_value, info.default_value)));
    }
    if (std::any_of(result.begin(), result.end(), [&](const ParamInfo& p) { return p.id == info.id; })) {
      return std::unexpected(fail(fmt::format("two parameters share the id {}", info.id)));
    }
    result.push_back(ParamInfo{info.id, info.flags, info.cookie, info.name, info.module, info.min_value,
                               info.max_value, info.default_value});
  }
  return result;
}

Result<double> Instance::param_value(clap_id id) const {
  if (params_ == nullptr) return std::unexpected(fail("the plug-in has no parameters"));
  double value = 0;
  if (!params_->get_value(plugin_, id, &value)) {
    return std::unexpected(fail(fmt::format("params.get_value({}) returned false", id)));
  }
  if (!std::isfinite(value)) {
    return std::unexpected(fail(fmt::format("params.get_value({}) answered a non-finite value", id)));
  }
  return value;
}

Result<std::string> Instance::param_text(clap_id id, double value) const {
  if (params_ == nullptr) return std::unexpected(fail("the plug-in has no parameters"));
  char buffer[256];
  // Filled with a non-zero byte so that a terminator found afterwards was written by the plug-in.
  // Untouched stack memory could hold a zero by chance and hide a plug-in that returned true
  // without writing any text.
  std::memset(buffer, 0x7f, sizeof buffer);
  if (!params_->value_to_text(plugin_, id, value, buffer, sizeof buffer)) {
    return std::unexpected(fail(fmt::format("params.value_to_text({}) returned false", id)));
  }
  if (std::memchr(buffer, '\0', sizeof buffer) == nullptr) {
    return std::unexpected(fail(fmt::format("params.value_to_text({}) left the text unterminated", id)));
  }
  return std::string(buffer);
}

// Builds one line per parameter from the current value and the plug-in's own text for it: id 7
// named Gain at 0.5 shown as "50 %" gives "param 7 Gain = 0.5 (50 %)". The first failing query
// drops the whole text.
Result<std::string> Instance::describe_params() const {
  auto all = params();
  if (!all) return std::unexpected(all.error());
  std::string text;
  for (const ParamInfo& p : *all) {
    auto value = param_value(p.id);
    if (!value) return std::unexpected(value.error());
    auto shown = param_text(p.id, *value);
    if (!shown) return std::unexpected(shown.error());
    text += fmt::format("param {} {} = {} ({})\n", p.id, p.name, *value, *shown);
  }
  return text;
}

// A key made only of digits is tried as an id first and as a name second, so a parameter named
// "12" is found by name only if none has the id 12. Where names repeat, the first in plug-in order
// wins.
Result<ParamInfo> Instance::find_param(std::string_view key) const {
  auto all = params();
  if (!all) return std::unexpected(all.error());
  const bool numeric = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (numeric) {
    clap_id id = 0;
    const auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), id);
    // A digit string too large for a clap_id, such as 4294967296, fails to parse here and goes on
    // to the name search.
    if (ec == std::errc{} && end == key.data() + key.size()) {
      for (const ParamInfo& p : *all) {
        if (p.id == id) return p;
      }
    }
  }
  for (const ParamInfo& p : *all) {
    if (p.name == key) return p;
  }
  return std::unexpected(fail(fmt::format("unknown parameter '{}'", key)));
}

// Yields exactly one event per setting, in the same order; render relies on this when it pairs
// events and settings by index. One unknown key or out-of-range value fails the whole call.
Result<std::vector<clap_event_param_value_t>> Instance::param_events(std::span<const ParamSetting> settings) const {
  std::vector<clap_event_param_value_t> events;
  for (const ParamSetting& setting : settings) {
    auto param = find_param(setting.key);
    if (!param) return std::unexpected(param.error());
    // Both ends of the range are allowed values.
    if (setting.value < param->min_value || setting.value > param->max_value) {
      return std::unexpected(fail(fmt::format("value {} of parameter '{}' is outside [{}, {}]", setting.value,
                                              param->name, param->min_value, param->max_value)));
    }
    clap_event_param_value_t event{};
    // The second field is the time within the block. It stays 0 here because the block size is not
    // known; render fills it in afterwards.
    event.header = {sizeof(clap_event_param_value_t), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
    event.param_id = param->id;
    // The cookie is the plug-in's own pointer from get_info, passed back unchanged so that it can
    // find the parameter without a lookup by id.
    event.cookie = param->cookie;
    // In CLAP, -1 in these four fields is a wildcard, so the value applies to the parameter as a
    // whole rather than to a single note, port, channel or key.
    event.note_id = -1;
    event.port_index = -1;
    event.channel = -1;
    event.key = -1;
    event.value = setting.value;
    events.push_back(event);
  }
  return events;
}

namespace {

// Presents a span of events as a CLAP input list. The list's ctx points at this object and the
// returned headers point into the span, so both must live until the plug-in's call returns.
struct EventList {
  std::span<const clap_event_param_value_t> events;
  static uint32_t size(const clap_input_events_t* list) noexcept {
    return static_cast<uint32_t>(static_cast<const EventList*>(list->ctx)->events.size());
  }
  static const clap_event_header_t* get(const clap_input_events_t* list, uint32_t index) noexcept {
    const auto& events = static_cast<const EventList*>(list->ctx)->events;
    // An index past the end gives null rather than reading beyond the span.
    return index < events.size() ? &events[index].header : nullptr;
  }
};

}  // namespace

// The returned list points back to this counter, so the counter must stay in place while the
// plug-in uses the list. Events are tallied and not stored, and making a new list does not reset
// the tallies.
clap_output_events_t OutputEventCounter::list() noexcept {
  constexpr auto try_push = [](const clap_output_events_t* list, const clap_event_header_t* event) noexcept {
    auto* self = static_cast<OutputEventCounter*>(list->ctx);
    // Each event begins with a header whose size field covers the whole event, so a size below
    // that of the header cannot be right.
    if (event == nullptr || event->size < sizeof(clap_event_header_t)) {
      ++self->malformed;
      return false;
    }
    ++self->accepted;
    return true;
  };
  return clap_output_events_t{this, try_push};
}

// All events go out at time 0, so a setting's at_seconds has no effect here.
Result<void> Instance::flush_params(std::span<const ParamSetting> settings) {
  if (params_ == nullptr) return std::unexpected(fail("the plug-in has no parameters"));
  auto events = param_events(settings);
  if (!events) return std::unexpected(events.error());
  EventList list{*events};
  const clap_input_events_t in{&list, EventList::size, EventList::get};
  OutputEventCounter sink;
  const clap_output_events_t out = sink.list();
  params_->flush(plugin_, &in, &out);
  // Checked only after the call, so the plug-in may already have taken on the new values when this
  // error is returned.
  if (sink.malformed != 0) return std::unexpected(fail("params.flush pushed a malformed event"));
  return {};
}

namespace {

// Collects what the plug-in saves. With the limit per call, saving 2500 bytes takes three calls
// that accept 1000, 1000 and 500; a plug-in that ignores the returned count loses the rest of its
// data.
struct ByteWriter {
  std::vector<std::uint8_t> bytes;
  static int64_t write(const clap_ostream_t* stream, const void* buffer, uint64_t size) noexcept {
    if (buffer == nullptr && size != 0) return -1;
    auto* self = static_cast<ByteWriter*>(stream->ctx);
    // Hand out at most 1000 bytes per call, as hosts may: plug-ins must loop.
    const uint64_t n = std::min<uint64_t>(size, 1000);
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    self->bytes.insert(self->bytes.end(), p, p + n);
    return static_cast<int64_t>(n);
  }
};

struct ByteReader {
  std::span<const std::uint8_t> bytes;
  std::size_t position = 0;
  static int64_t read(const clap_istream_t* stream, void* buffer, uint64_t size) noexcept {
    if (buffer == nullptr && size != 0) return -1;
    auto* self = static_cast<ByteReader*>(stream->ctx);
    // The smallest of what is asked for, what is left and 1000. Once everything has been read this
    // is 0, which is how a CLAP stream signals its end.
    const uint64_t n = std::min<uint64_t>({size, self->bytes.size() - self->position, 1000});
    // A null buffer is let through for a size of 0, and memcpy must not be given a null pointer
    // even for zero bytes.
    if (n != 0) std::memcpy(buffer, self->bytes.data() + self->position, n);
    self->position += n;
    return static_cast<int64_t>(n);
  }
};

}  // namespace

Result<std::vector<std::uint8_t>> Instance::save_state() const {
  if (state_ == nullptr) return std::unexpected(fail("the plug-in has no clap.state extension"));
  ByteWriter writer;
  const clap_ostream_t stream{&writer, ByteWriter::write};
  if (!state_->save(plugin_, &stream)) return std::unexpected(fail("state.save returned false"));
  // bytes is a member of a local object, not a local itself, so without std::move it would be
  // copied.
  return std::move(writer.bytes);
}

// Succeeds when the plug-in says so; bytes it left unread are not treated as an error.
Result<void> Instance::load_state(std::span<const std::uint8_t> bytes) {
  if (state_ == nullptr) return std::unexpected(fail("the plug-in has no clap.state extension"));
  ByteReader reader{bytes};
  const clap_istream_t stream{&reader, ByteReader::read};
  if (!state_->load(plugin_, &stream)) return std::unexpected(fail("state.load returned false"));
  return {};
}

Result<AudioPortLayout> Instance::audio_ports() const {
  AudioPortLayout layout;
  if (audio_ports_ == nullptr) {
    // Without the extension a host assumes one stereo port each way.
    layout.inputs.push_back({0, "main", 2, CLAP_AUDIO_PORT_IS_MAIN});
    layout.outputs.push_back({0, "main", 2, CLAP_AUDIO_PORT_IS_MAIN});
    return layout;
  }
  for (const bool is_input : {true, false}) {
    const std::uint32_t count = audio_ports_->count(plugin_, is_input);
    // Limits the loop below when a plug-in answers a nonsensical count.
    if (count > 64) return std::unexpected(fail(fmt::format("audio_ports.count answered {}", count)));
    for (std::uint32_t i = 0; i < count; ++i) {
      clap_audio_port_info_t info{};
      if (!audio_ports_->get(plugin_, i, is_input, &info)) {
        return std::unexpected(fail(fmt::format("audio_ports.get({}, {}) returned false", i, is_input ? "input" : "output")));
      }
      // BlockProcessor allocates buffers from this channel count, so it is bounded here; the name
      // must be terminated before it is read as text.
      if (info.channel_count == 0 || info.channel_count > 64 ||
          std::memchr(info.name, '\0', sizeof info.name) == nullptr) {
        return std::unexpected(fail(fmt::format("audio port {} has an invalid channel count or name", i)));
      }
      (is_input ? layout.inputs : layout.outputs).push_back({info.id, info.name, info.channel_count, info.flags});
    }
  }
  return layout;
}

// A plug-in without the latency extension counts as having no delay.
std::uint32_t Instance::latency() const { return latency_ != nullptr ? latency_->get(plugin_) : 0; }

Result<void> Instance::activate(double sample_rate, std::uint32_t min_frames, std::uint32_t max_frames) {
  if (active_) return std::unexpected(fail("the instance is already active"));
  if (!plugin_->activate(plugin_, sample_rate, min_frames, max_frames)) {
    return std::unexpected(fail("plugin.activate returned false"));
  }
  // Set only after the plug-in agreed, so that deactivate is never sent to one whose activation
  // failed.
  active_ = true;
  return {};
}

// May be called repeatedly: render calls it when done and the destructor calls it again, but the
// plug-in sees one deactivate per activation.
void Instance::deactivate() {
  if (!active_) return;
  plugin_->deactivate(plugin_);
  active_ = false;
}

// ---------------------------------------------------------------------------------------
// Processing

Result<BlockProcessor> BlockProcessor::make(Instance& instance, std::uint32_t block_size, bool use_double) {
  // The shift binds tighter than the comparison, so sizes from 1 to 65536 are accepted. Refusing 0
  // also protects render, which divides by the block size.
  if (block_size == 0 || block_size > 1 << 16) {
    return std::unexpected(fail(fmt::format("block size {} is out of range", block_size)));
  }
  auto ports = instance.audio_ports();
  if (!ports) return std::unexpected(ports.error());
  if (ports->outputs.empty()) return std::unexpected(fail("the plug-in has no audio output port"));
  for (const auto* list : {&ports->inputs, &ports->outputs}) {
    for (const auto& port : *list) {
      // Each port must support 64-bit samples, since run uses a single sample format for all of
      // them.
      if (use_double && (port.flags & CLAP_AUDIO_PORT_SUPPORTS_64BITS) == 0) {
        return std::unexpected(fail(fmt::format("audio port '{}' does not support 64-bit samples", port.name)));
      }
    }
  }
  BlockProcessor processor;
  processor.plugin_ = instance.plugin();
  processor.block_ = block_size;
  processor.use_double_ = use_double;
  // Planar buffers for every port; only the first input port carries the input.
  auto make_port = [&](std::uint32_t channels) {
    PortBuffers b;
    // Both formats are allocated whichever is used; describe below hands the plug-in just one.
    b.f32.assign(channels, std::vector<float>(block_size, 0.0f));
    b.f64.assign(channels, std::vector<double>(block_size, 0.0));
    // These pointers lead into the channel vectors' heap storage. They stay valid when the
    // PortBuffers are moved, but a copy would still point into the original, and resizing a
    // channel would leave them dangling.
    for (auto& c : b.f32) b.p32.push_back(c.data());
    for (auto& c : b.f64) b.p64.push_back(c.data());
    return b;
  };
  for (const auto& port : ports->inputs) processor.inputs_.push_back(make_port(port.channels));
  for (const auto& port : ports->outputs) processor.outputs_.push_back(make_port(port.channels));
  auto describe = [&](std::vector<PortBuffers>& buffers, std::vector<clap_audio_buffer_t>& audio) {
    for (auto& b : buffers) {
      // The pointer for the format not in use is null, which tells the plug-in which one to read
      // and write. The descriptors refer to the pointer lists in inputs_ and outputs_, so ports
      // must not gain channels after this.
      audio.push_back(clap_audio_buffer_t{use_double ? nullptr : b.p32.data(), use_double ? b.p64.data() : nullptr,
                                          static_cast<uint32_t>(b.f32.size()), 0, 0});
    }
  };
  describe(processor.inputs_, processor.in_audio_);
  describe(processor.outputs_, processor.out_audio_);
  return processor;
}

// Writes both formats, so callers need not know which is in use. Positions outside the first input
// port or the block are ignored, as is everything when the plug-in has no input.
void BlockProcessor::set_input(std::size_t channel, std::uint32_t frame, float value) noexcept {
  if (inputs_.empty() || channel >= inputs_.front().f32.size() || frame >= block_) return;
  inputs_.front().f32[channel][frame] = value;
  inputs_.front().f64[channel][frame] = value;
}

Result<void> BlockProcessor::run(std::int64_t steady_time, std::uint32_t frames,
                                 std::span<const clap_event_param_value_t> events) {
  if (frames > block_) return std::unexpected(fail(fmt::format("{} frames do not fit the block", frames)));
  // The buffers are reused from block to block, so without clearing them a plug-in that leaves
  // samples unwritten would appear to repeat its previous output.
  for (auto& b : outputs_) {
    for (auto& c : b.f32) std::fill(c.begin(), c.end(), 0.0f);
    for (auto& c : b.f64) std::fill(c.begin(), c.end(), 0.0);
  }
  EventList list{events};
  const clap_input_events_t in{&list, EventList::size, EventList::get};
  // Made anew for each call because the list holds the address of sink_, which changes if the
  // processor is moved.
  const clap_output_events_t out = sink_.list();
  // The null third field is the transport, meaning that the host runs freely with no tempo or song
  // position.
  const clap_process_t process{steady_time, frames, nullptr,
                               in_audio_.data(), out_audio_.data(),
                               static_cast<uint32_t>(in_audio_.size()), static_cast<uint32_t>(out_audio_.size()),
                               &in, &out};
  const clap_process_status status = plugin_->process(plugin_, &process);
  // Counted before the status is examined, so a failing block is included.
  ++blocks_;
  if (status == CLAP_PROCESS_ERROR) {
    return std::unexpected(fail(fmt::format("plugin.process returned CLAP_PROCESS_ERROR at frame {}", steady_time)));
  }
  if (status < CLAP_PROCESS_ERROR || status > CLAP_PROCESS_SLEEP) {
    return std::unexpected(fail(fmt::format("plugin.process returned the unknown status {} at frame {}", status, steady_time)));
  }
  // The tally is kept across blocks, so after one malformed event each later run fails as well.
  if (sink_.malformed != 0) {
    return std::unexpected(fail(fmt::format("plugin.process pushed a malformed output event at frame {}", steady_time)));
  }
  return {};
}

// Reads the first output port only, which make guarantees to exist. Channel and frame are not
// checked, so both must lie within that port's buffers.
double BlockProcessor::output(std::size_t channel, std::uint32_t frame) const noexcept {
  const auto& b = outputs_.front();
  return use_double_ ? b.f64[channel][frame] : b.f32[channel][frame];
}

// ---------------------------------------------------------------------------------------
// Rendering

Result<RenderReport> render(Instance& instance, const AudioData& input, const RenderSettings& settings) {
  auto processor = BlockProcessor::make(instance, settings.block_size, settings.use_double);
  if (!processor) return std::unexpected(processor.error());
  auto events = instance.param_events(settings.params);
  if (!events) return std::unexpected(events.error());

  const std::uint32_t block = settings.block_size;
  const std::size_t frames = input.frames();
  // Each value in the block that holds its time, at its frame there, in time order.
  std::vector<std::vector<clap_event_param_value_t>> block_events((frames + block - 1) / block);
  // With an empty input there are no blocks to hold an event, so the settings are skipped instead
  // of being reported as too late.
  for (std::size_t k = 0; k < events->size() && frames != 0; ++k) {
    // The time is rounded to the nearest frame. At 48000 Hz with blocks of 512, a setting at 0.5 s
    // falls on frame 24000, which is block 46 (starting at frame 23552) at offset 448.
    const auto frame = static_cast<std::size_t>(std::llround(settings.params[k].at_seconds * input.sample_rate));
    if (frame >= frames) {
      return std::unexpected(fail(fmt::format("parameter '{}' at {} s comes after the render's end",
                                              settings.params[k].key, settings.params[k].at_seconds)));
    }
    clap_event_param_value_t event = (*events)[k];
    event.header.time = static_cast<std::uint32_t>(frame % block);
    block_events[frame / block].push_back(event);
  }
  // CLAP expects events in time order. The stable sort keeps the given order for equal times, so
  // of two settings for one parameter at the same frame, the later one is delivered last.
  for (auto& list : block_events) {
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.header.time < b.header.time; });
  }

  RenderReport report;
  report.output.sample_rate = input.sample_rate;
  report.output.channels.assign(processor->output_channels(), std::vector<float>(frames, 0.0f));

  // The plug-in is promised blocks of 1 to block frames, since the last may be short: 1000 frames
  // in blocks of 512 give one of 512 and one of 488.
  if (auto activated = instance.activate(input.sample_rate, 1, block); !activated) {
    return std::unexpected(activated.error());
  }
  // Asked after activation, as a plug-in's latency may depend on the sample rate and block size it
  // was just given.
  report.latency = instance.latency();

  const clap_plugin_t* plugin = instance.plugin();
  // Written by the audio thread and read by this one without a lock; that works because it is read
  // here only after join.
  std::optional<Error> failure;
  std::thread audio([&] {
    // Must come before start_processing, so that thread checks the plug-in makes from its first
    // call on already get the right answer.
    instance.host().set_audio_thread(std::this_thread::get_id());
    // A plug-in that refused to start must not be told to stop, so this leaves without reaching
    // stop_processing.
    if (!plugin->start_processing(plugin)) {
      failure = fail("plugin.start_processing returned false");
      return;
    }
    for (std::size_t start = 0; start < frames && !failure; start += block) {
      const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(block, frames - start));
      for (std::size_t c = 0; c < processor->input_channels(); ++c) {
        for (std::uint32_t i = 0; i < n; ++i) {
          float v = 0.0f;
          if (!input.channels.empty()) {
            // The index is clamped so that a mono input can serve every channel: for channel 1 it
            // selects source 0. A stereo input into four channels leaves channels 2 and 3 at the
            // 0.0 set above.
            const auto& source = input.channels[std::min(c, input.channels.size() - 1)];
            // A mono input feeds every channel; a wider input keeps its first channels.
            if (c < input.channels.size() || input.channels.size() == 1) v = source[start + i];
          }
          processor->set_input(c, i, v);
        }
      }
      auto ran = processor->run(static_cast<int64_t>(start), n, block_events[start / block]);
      if (!ran) {
        failure = ran.error();
        break;
      }
      for (std::size_t c = 0; c < processor->output_channels(); ++c) {
        for (std::uint32_t i = 0; i < n; ++i) {
          const double v = processor->output(c, i);
          // The break leaves only the frame loop; the check after it leaves the channel loop, and
          // the outer loop's condition then ends the render.
          if (!std::isfinite(v)) {
            failure = fail(fmt::format("non-finite output sample at frame {} channel {}", start + i, c));
            break;
          }
          report.output.channels[c][start + i] = static_cast<float>(v);
        }
        if (failure) break;
      }
    }
    // Reached after a failed block too, because processing was started and must be stopped on this
    // same thread before the plug-in is deactivated.
    plugin->stop_processing(plugin);
  });
  audio.join();
  // The thread mark is cleared only after join, when no more audio calls can come, and deactivate
  // then runs on the calling thread.
  instance.host().set_audio_thread(std::nullopt);
  instance.deactivate();
  report.blocks = processor->blocks();
  report.output_events = processor->output_events();
  // Tested last so that a failed render has still been stopped and deactivated, leaving the
  // instance free to be activated again.
  if (failure) return std::unexpected(*failure);
  return report;
}

}  // namespace clap_test_host
