// The event model of the error-report client and its JSON form on the wire.
//
//     platform_error_report::Event event;
//     event.message = "something failed";
//     event.level = platform_error_report::Level::Error;
//     event.tags["code"] = "gui.create_failed";
//     nlohmann::json payload = to_json(event);
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace platform_error_report {

enum class Level : std::uint8_t { Debug, Info, Warning, Error, Fatal };

// "debug", "info", "warning", "error", "fatal".
std::string_view name(Level level) noexcept;

struct StackFrame {
  std::optional<std::string> function;
  std::optional<std::string> filename;
  std::optional<std::string> abs_path;
  std::optional<std::string> package;  // the image (library or executable) holding the frame
  std::optional<std::uint64_t> instruction_addr;
  std::optional<std::uint64_t> symbol_addr;
  std::optional<std::uint64_t> image_addr;
  std::optional<std::uint32_t> lineno;

  friend bool operator==(const StackFrame&, const StackFrame&) = default;
};

// Frames ordered from the outermost call to the innermost, as the protocol wants them.
struct StackTrace {
  std::vector<StackFrame> frames;
  friend bool operator==(const StackTrace&, const StackTrace&) = default;
};

struct Thread {
  std::uint64_t id = 0;
  std::optional<std::string> name;
  bool current = false;
  bool crashed = false;
  std::optional<StackTrace> stacktrace;
  friend bool operator==(const Thread&, const Thread&) = default;
};

struct Exception {
  std::string type;
  std::string value;
  std::optional<StackTrace> stacktrace;
  friend bool operator==(const Exception&, const Exception&) = default;
};

// One loaded image with its build id.
struct DebugImage {
  std::string type = "elf";
  std::string code_file;
  std::optional<std::string> debug_file;
  std::uint64_t image_addr = 0;
  std::uint64_t image_size = 0;
  std::string code_id;   // the GNU build id in hex
  std::string debug_id;  // the build id's first 16 bytes as a UUID
  friend bool operator==(const DebugImage&, const DebugImage&) = default;
};

struct Breadcrumb {
  double timestamp = 0;  // seconds since the Unix epoch
  std::string category;
  std::string message;
  Level level = Level::Info;
  friend bool operator==(const Breadcrumb&, const Breadcrumb&) = default;
};

struct Event {
  std::string event_id;  // 32 lower-case hex digits; set on capture when empty
  double timestamp = 0;  // set on capture when 0
  Level level = Level::Error;
  std::optional<std::string> message;
  std::optional<std::string> logger;
  std::optional<std::string> release;
  std::optional<std::string> environment;
  std::optional<std::string> server_name;
  std::map<std::string, std::string> tags;
  std::map<std::string, nlohmann::json> extras;
  std::vector<std::string> fingerprint;
  // Keyed by context name ("os", "runtime", "device"); each an object with a "type".
  nlohmann::json contexts = nlohmann::json::object();
  std::optional<StackTrace> stacktrace;
  std::vector<Thread> threads;
  std::vector<Exception> exceptions;
  std::vector<DebugImage> debug_images;
  std::vector<Breadcrumb> breadcrumbs;
};

// The event payload of the protocol ("threads", "exception", "debug_meta" and
// "breadcrumbs" carry their lists under "values"/"images"; empty lists are left out).
nlohmann::json to_json(const Event& event);

// "0x" and lower-case hex, as addresses are written on the wire.
std::string hex_address(std::uint64_t address);

}  // namespace platform_error_report
