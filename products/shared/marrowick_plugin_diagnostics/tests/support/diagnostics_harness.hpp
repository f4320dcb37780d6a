// A diagnostics client wired to recorders: log lines, environment, started reporting
// clients (with a transport that keeps each event's JSON) and named worker threads.
#pragma once

#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "marrowick_plugin_diagnostics/client.hpp"

namespace marrowick_plugin_diagnostics_test {

inline constexpr const char* valid_endpoint = "https://publickey@reports.example.invalid/42";

class RecordingTransport final : public platform_error_report::Transport {
 public:
  void send(const platform_error_report::Envelope& envelope) override;
  void abort() noexcept override {}
  std::vector<nlohmann::json> events();

 private:
  std::mutex mutex_;
  std::vector<nlohmann::json> events_;
};

struct LogLine {
  tesk_log::Level level;
  std::string target;
  std::string message;
};

class Harness {
 public:
  explicit Harness(marrowick_plugin_diagnostics::DiagnosticsConfig config = test_config());
  static marrowick_plugin_diagnostics::DiagnosticsConfig test_config();

  marrowick_plugin_diagnostics::DiagnosticsClient& client() { return *client_; }

  // Lines of the client target, "E|W|I|D message", leaving out the lines named in `skip`.
  std::vector<std::string> client_lines(const std::vector<std::string>& skip = {});
  std::vector<LogLine> lines();
  void clear_lines();
  // Events the started reporting clients sent, after closing the running one (flush).
  std::vector<nlohmann::json> sent_events();

  std::map<std::string, std::optional<std::string>> environment;
  int environment_reads = 0;
  std::chrono::system_clock::time_point now = std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000123));
  std::function<void(const LogLine&)> on_log;  // runs inside the log hook (may throw)
  std::function<void()> on_start;              // runs inside the start hook (may throw)
  bool real_transport = false;                 // the started clients send over the network
  std::optional<platform_error_report::ClientOptions> last_options;
  int starts = 0;

 private:
  std::mutex mutex_;
  std::vector<LogLine> lines_;
  std::shared_ptr<RecordingTransport> transport_ = std::make_shared<RecordingTransport>();
  std::unique_ptr<marrowick_plugin_diagnostics::DiagnosticsClient> client_;
};

// A host context as the adapter would build it.
tesk_clap_adapter::HostContext make_host(std::string name, tesk_clap_adapter::HostVersion version,
                                         tesk_clap_adapter::PluginFormat format = tesk_clap_adapter::PluginFormat::Unknown,
                                         tesk_clap_adapter::HostFamily family = tesk_clap_adapter::HostFamily::BitwigStudio,
                                         std::optional<std::string> os_version = "12");

// A thread that stays alive and runs what it is given, one call at a time, waiting for it.
class NamedThread {
 public:
  NamedThread();
  ~NamedThread();
  void run(std::function<void()> work);
  template <class F>
  auto call(F work) {
    std::optional<decltype(work())> result;
    run([&] { result = work(); });
    return *result;
  }
  std::uint64_t id() { return call([] { return marrowick_plugin_diagnostics::current_thread_number(); }); }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void()> work_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace marrowick_plugin_diagnostics_test
