// The plug-in GUI object that the instance's core supplies, as the host's "clap.gui"
// extension drives it. One object, three views:
//
//     class Editor : public GuiExtension, PluginGuiApiSupportExtension,
//                    PluginGuiQueryExtension, PluginGuiMainThreadExtension { ... };
//     PluginGuiMainThreadExtension& main_thread() override { return *this; }
//
// The adapter guarantees the main-thread view is never entered twice at once nor from a
// thread other than the one that first drove the editor; the other views may be called at
// any time.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <utility>

#include "tesk_clap_adapter/plugin_error.hpp"

namespace tesk_clap_adapter {

enum class GuiApi : std::uint8_t { Cocoa = 0, Win32 = 1, X11 = 2 };

// The CLAP name of an API ("cocoa", "win32", "x11"), and back (exact bytes, or none).
const char* gui_api_name(GuiApi api) noexcept;
std::optional<GuiApi> gui_api_from_name(const char* name) noexcept;

struct GuiConfig {
  GuiApi api = GuiApi::Cocoa;
  bool is_floating = false;
  friend bool operator==(const GuiConfig&, const GuiConfig&) = default;
};

// The host's parent window: an NSView pointer (Cocoa), a window handle (Win32) or a window
// id (X11).
struct HostWindow {
  GuiApi api = GuiApi::Cocoa;
  void* pointer = nullptr;
  std::uint64_t x11_window = 0;
};

struct GuiResizeHints {
  std::uint32_t aspect_ratio_width = 0;
  std::uint32_t aspect_ratio_height = 0;
  bool can_resize_horizontally = false;
  bool can_resize_vertically = false;
  bool preserve_aspect_ratio = false;
};

using GuiSize = std::pair<std::uint32_t, std::uint32_t>;

class PluginGuiApiSupportExtension {
 public:
  virtual ~PluginGuiApiSupportExtension() = default;
  virtual bool is_api_supported(GuiApi api, bool is_floating) = 0;
};

class PluginGuiQueryExtension {
 public:
  virtual ~PluginGuiQueryExtension() = default;
  virtual std::optional<GuiConfig> preferred_api() = 0;
  virtual std::expected<GuiSize, PluginError> get_size() = 0;
  virtual bool can_resize() = 0;
  virtual std::optional<GuiResizeHints> resize_hints() = 0;
  virtual std::expected<GuiSize, PluginError> adjust_size(std::uint32_t width, std::uint32_t height) = 0;
};

class PluginGuiMainThreadExtension {
 public:
  virtual ~PluginGuiMainThreadExtension() = default;
  virtual std::expected<void, PluginError> create(GuiConfig config) = 0;
  virtual void destroy() = 0;
  virtual std::expected<void, PluginError> set_scale(double scale) = 0;
  virtual std::expected<void, PluginError> set_size(std::uint32_t width, std::uint32_t height) = 0;
  virtual std::expected<void, PluginError> set_parent(HostWindow window) = 0;
  virtual std::expected<void, PluginError> show() = 0;
  virtual std::expected<void, PluginError> hide() = 0;
};

class GuiExtension {
 public:
  virtual ~GuiExtension() = default;
  virtual PluginGuiApiSupportExtension& api_support() = 0;
  virtual PluginGuiQueryExtension& query() = 0;
  virtual PluginGuiMainThreadExtension& main_thread() = 0;
};

}  // namespace tesk_clap_adapter
