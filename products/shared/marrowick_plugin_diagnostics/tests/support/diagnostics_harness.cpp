/*
 * Builds a DiagnosticsClient whose hooks lead back into the Harness, so a test can set the clock
 * and the environment and read what was logged and sent. Log lines go through log_write into
 * lines_, and events go through the shared RecordingTransport, which parses them out of each
 * envelope. Both stores have their own mutex and are handed out as copies. NamedThread gives tests
 * a lasting thread that runs one piece of work at a time while the caller waits.
 */
#include "support/diagnostics_harness.hpp"

#include <sstream>

namespace marrowick_plugin_diagnostics_test {

using marrowick_plugin_diagnostics::DiagnosticsClient;
using marrowick_plugin_diagnostics::DiagnosticsConfig;
using marrowick_plugin_diagnostics::DiagnosticsHooks;

// Keeps the third line of the body, which is parsed as the event's JSON; the two lines before it
// are read and dropped, and later ones are ignored.
void RecordingTransport::send(const platform_error_report::Envelope& envelope) {
  std::istringstream in(envelope.body);
  std::string line;
  std::getline(in, line);
  std::getline(in, line);
  std::getline(in, line);
  std::lock_guard lock(mutex_);
  events_.push_back(nlohmann::json::parse(line));
}

std::vector<nlohmann::json> RecordingTransport::events() {
  std::lock_guard lock(mutex_);
  return events_;
}

DiagnosticsConfig Harness::test_config() {
  DiagnosticsConfig config;
  config.endpoint = valid_endpoint;
  return config;
}

Harness::Harness(DiagnosticsConfig config) {
  DiagnosticsHooks hooks;
  hooks.log_enabled = [](tesk_log::Level, std::string_view) { return true; };
  hooks.log_write = [this](tesk_log::Level level, std::string_view target, std::string_view message) {
    LogLine line{level, std::string(target), std::string(message)};
    {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    }
    // Called after the lock is released, so the callback may call lines() or log again without
    // deadlock. If it throws, the line has already been recorded.
    if (on_log) on_log(line);
  };
  hooks.read_environment = [this](const char* name) -> std::optional<std::string> {
    ++environment_reads;
    const auto it = environment.find(name);
    // An entry can also hold nullopt, which the client sees just like a name that is not in the
    // map.
    return it == environment.end() ? std::nullopt : it->second;
  };
  hooks.now = [this] { return now; };
  hooks.start_reporting = [this](platform_error_report::ClientOptions options) {
    // Counted before on_start runs, so a start that throws still counts, though last_options then
    // keeps its earlier value.
    ++starts;
    if (on_start) on_start();
    // Saved before the recording transport is put in, so tests see the options as the client
    // passed them.
    last_options = options;
    if (!real_transport) options.transport = transport_;
    return platform_error_report::Client::start(std::move(options));
  };
  client_ = std::make_unique<DiagnosticsClient>(std::move(config), std::move(hooks));
}

std::vector<LogLine> Harness::lines() {
  std::lock_guard lock(mutex_);
  return lines_;
}

void Harness::clear_lines() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

std::vector<std::string> Harness::client_lines(const std::vector<std::string>& skip) {
  std::vector<std::string> out;
  for (const auto& line : lines()) {
    if (line.target != marrowick_plugin_diagnostics::client_log_target) continue;
    bool skipped = false;
    for (const auto& word : skip) skipped = skipped || line.message.find(word) != std::string::npos;
    if (skipped) continue;
    const char* level = line.level == tesk_log::Level::Error  ? "E"
                        : line.level == tesk_log::Level::Warn ? "W"
                        : line.level == tesk_log::Level::Info ? "I"
                                                              : "D";
    out.push_back(std::string(level) + "|" + line.message);
  }
  return out;
}

std::vector<nlohmann::json> Harness::sent_events() {
  if (auto running = client_->reporting_client()) {
    // Closing waits up to ten seconds for queued events; without it the transport might not have
    // received them yet.
    running->close(std::chrono::seconds(10));
  }
  return transport_->events();
}

tesk_clap_adapter::HostContext make_host(std::string name, tesk_clap_adapter::HostVersion version,
                                         tesk_clap_adapter::PluginFormat format, tesk_clap_adapter::HostFamily family,
                                         std::optional<std::string> os_version) {
  tesk_clap_adapter::HostContext context;
  context.stored_host.name = std::move(name);
  context.stored_host.version = version;
  context.stored_host.family = family;
  context.stored_host.process_name = "host";
  context.system = tesk_clap_adapter::SystemContext{std::move(os_version), "linux", "x86_64"};
  context.plugin_format = format;
  return context;
}

NamedThread::NamedThread()
    : thread_([this] {
        std::unique_lock lock(mutex_);
        for (;;) {
          changed_.wait(lock, [this] { return stop_ || work_; });
          // Work is looked at before stop_, so work already handed over still runs when the
          // destructor asks the thread to end. It runs with mutex_ held and must not call run() on
          // the same NamedThread.
          if (work_) {
            work_();
            work_ = nullptr;
            changed_.notify_all();
          } else {
            return;
          }
        }
      }) {}

NamedThread::~NamedThread() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void NamedThread::run(std::function<void()> work) {
  std::unique_lock lock(mutex_);
  work_ = std::move(work);
  changed_.notify_all();
  // The worker empties work_ once the call has returned, and that is the sign of completion
  // awaited here.
  changed_.wait(lock, [this] { return !work_; });
}

}  // namespace marrowick_plugin_diagnostics_test
