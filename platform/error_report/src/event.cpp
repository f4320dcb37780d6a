#include "platform_error_report/event.hpp"

#include <fmt/format.h>

namespace platform_error_report {
namespace {

using nlohmann::json;

void put(json& object, const char* key, const std::optional<std::string>& value) {
  if (value) {
    object[key] = *value;
  }
}

json frame_json(const StackFrame& frame) {
  json out = json::object();
  put(out, "function", frame.function);
  put(out, "filename", frame.filename);
  put(out, "abs_path", frame.abs_path);
  put(out, "package", frame.package);
  if (frame.instruction_addr) out["instruction_addr"] = hex_address(*frame.instruction_addr);
  if (frame.symbol_addr) out["symbol_addr"] = hex_address(*frame.symbol_addr);
  if (frame.image_addr) out["image_addr"] = hex_address(*frame.image_addr);
  if (frame.lineno) out["lineno"] = *frame.lineno;
  return out;
}

json stacktrace_json(const StackTrace& trace) {
  json frames = json::array();
  for (const auto& frame : trace.frames) {
    frames.push_back(frame_json(frame));
  }
  return json{{"frames", std::move(frames)}};
}

}  // namespace

std::string_view name(Level level) noexcept {
  switch (level) {
    case Level::Debug: return "debug";
    case Level::Info: return "info";
    case Level::Warning: return "warning";
    case Level::Error: return "error";
    case Level::Fatal: return "fatal";
  }
  return "error";
}

std::string hex_address(std::uint64_t address) { return fmt::format("0x{:x}", address); }

nlohmann::json to_json(const Event& event) {
  json out = json::object();
  out["event_id"] = event.event_id;
  out["timestamp"] = event.timestamp;
  out["platform"] = "native";
  out["level"] = name(event.level);
  if (event.message) out["message"] = json{{"formatted", *event.message}};
  put(out, "logger", event.logger);
  put(out, "release", event.release);
  put(out, "environment", event.environment);
  put(out, "server_name", event.server_name);
  if (!event.tags.empty()) out["tags"] = event.tags;
  if (!event.extras.empty()) out["extra"] = event.extras;
  if (!event.fingerprint.empty()) out["fingerprint"] = event.fingerprint;
  if (event.contexts.is_object() && !event.contexts.empty()) out["contexts"] = event.contexts;
  if (event.stacktrace) out["stacktrace"] = stacktrace_json(*event.stacktrace);
  if (!event.threads.empty()) {
    json values = json::array();
    for (const auto& thread : event.threads) {
      json item{{"id", thread.id}, {"current", thread.current}, {"crashed", thread.crashed}};
      put(item, "name", thread.name);
      if (thread.stacktrace) item["stacktrace"] = stacktrace_json(*thread.stacktrace);
      values.push_back(std::move(item));
    }
    out["threads"] = json{{"values", std::move(values)}};
  }
  if (!event.exceptions.empty()) {
    json values = json::array();
    for (const auto& exception : event.exceptions) {
      json item{{"type", exception.type}, {"value", exception.value}};
      if (exception.stacktrace) item["stacktrace"] = stacktrace_json(*exception.stacktrace);
      values.push_back(std::move(item));
    }
    out["exception"] = json{{"values", std::move(values)}};
  }
  if (!event.debug_images.empty()) {
    json images = json::array();
    for (const auto& image : event.debug_images) {
      json item{{"type", image.type},
                {"code_file", image.code_file},
                {"image_addr", hex_address(image.image_addr)},
                {"image_size", image.image_size},
                {"code_id", image.code_id},
                {"debug_id", image.debug_id}};
      put(item, "debug_file", image.debug_file);
      images.push_back(std::move(item));
    }
    out["debug_meta"] = json{{"images", std::move(images)}};
  }
  if (!event.breadcrumbs.empty()) {
    json values = json::array();
    for (const auto& crumb : event.breadcrumbs) {
      values.push_back(json{{"timestamp", crumb.timestamp},
                            {"category", crumb.category},
                            {"message", crumb.message},
                            {"level", name(crumb.level)}});
    }
    out["breadcrumbs"] = json{{"values", std::move(values)}};
  }
  return out;
}

}  // namespace platform_error_report
