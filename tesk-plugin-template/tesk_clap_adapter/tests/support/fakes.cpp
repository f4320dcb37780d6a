/*
 * Gathers the adapter's log lines in one file-wide list and answers CLAP host calls from a
 * FakeHost's own records. The observer appends to that list, which LogCapture reads, while the
 * static host callbacks find their object again through host_data. Separate mutexes guard the
 * lines and the extension lookups.
 */
#include "fakes.hpp"

namespace tesk_clap_adapter::testing {
namespace {
std::mutex g_lines_mutex;
std::vector<std::string> g_lines;

void observe(detail::LogSink, tesk_log::Level, std::string_view, std::string_view message) {
  std::lock_guard lock(g_lines_mutex);
  g_lines.emplace_back(message);
}
}  // namespace

LogCapture::LogCapture() {
  // Emptied before the observer goes in, so lines of an earlier capture are gone and no new line
  // is lost.
  clear();
  detail::set_log_observer(observe);
}
LogCapture::~LogCapture() { detail::set_log_observer(nullptr); }

bool LogCapture::contains(std::string_view text) const { return count(text) > 0; }

std::size_t LogCapture::count(std::string_view text) const {
  std::lock_guard lock(g_lines_mutex);
  std::size_t n = 0;
  for (const auto& line : g_lines) {
    // Adds one per matching line, however often the text occurs in it; an empty text matches every
    // line.
    n += line.find(text) != std::string::npos;
  }
  return n;
}

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(g_lines_mutex);
  return g_lines;
}

void LogCapture::clear() {
  std::lock_guard lock(g_lines_mutex);
  g_lines.clear();
}

FakeHost::FakeHost(const char* name, clap_version_t version) {
  host_.clap_version = version;
  host_.host_data = this;
  host_.name = name;
  host_.version = "1.0";
  host_.get_extension = get_extension;
  host_.request_restart = request_restart;
  host_.request_process = request_process;
  host_.request_callback = request_callback;
}

std::size_t FakeHost::get_extension_calls(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto it = calls_.find(id);
  return it == calls_.end() ? 0 : it->second;
}

const void* FakeHost::get_extension(const clap_host* host, const char* id) {
  auto* self = static_cast<FakeHost*>(host->host_data);
  std::lock_guard lock(self->mutex_);
  // Counted before the lookup, so a query for an extension that was not offered counts too.
  ++self->calls_[id];
  auto it = self->extensions_.find(id);
  return it == self->extensions_.end() ? nullptr : it->second;
}

void FakeHost::request_restart(const clap_host* host) { ++static_cast<FakeHost*>(host->host_data)->restarts; }
void FakeHost::request_callback(const clap_host* host) { ++static_cast<FakeHost*>(host->host_data)->callbacks; }

}  // namespace tesk_clap_adapter::testing
