// The framework's shared error type.
//
// Every failure that crosses between the plug-in boundary, the device framework, the GUI
// host and diagnostics is a PluginError. Its display text is what log lines and pages show:
//
//     return std::unexpected(PluginError::invalid_state());
//     return std::unexpected(PluginError::message("unsupported GUI configuration"));
//     TESK_LOG_WARN(target, "plugin.activate: plugin activate failed: {}", error);
//
// A message built from a string literal (or any text that outlives the error) is held as a
// view and never allocates, so the audio thread may return one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace tesk_clap_adapter {

class PluginError {
 public:
  enum class Kind : std::uint8_t {
    InvalidParameter,
    InvalidState,
    UnsupportedHostGuiThreadingModel,
    RequiresInactive,
    Message,
  };

  static PluginError invalid_parameter() noexcept { return PluginError(Kind::InvalidParameter); }
  static PluginError invalid_state() noexcept { return PluginError(Kind::InvalidState); }
  static PluginError unsupported_host_gui_threading_model() noexcept {
    return PluginError(Kind::UnsupportedHostGuiThreadingModel);
  }
  static PluginError requires_inactive() noexcept { return PluginError(Kind::RequiresInactive); }

  // A message whose text lives at least as long as the error (a literal): no allocation.
  template <std::size_t N>
  static PluginError message(const char (&text)[N]) noexcept {
    return PluginError(std::string_view(text, N - 1));
  }
  static PluginError static_message(std::string_view text) noexcept { return PluginError(text); }
  // A message with its own copy of the text.
  static PluginError message(std::string text) {
    PluginError error(Kind::Message);
    error.owned_ = std::move(text);
    error.text_ = {};
    error.owns_ = true;
    return error;
  }

  PluginError(const PluginError& other) : kind_(other.kind_), owns_(other.owns_), text_(other.text_), owned_(other.owned_) {}
  PluginError(PluginError&& other) noexcept
      : kind_(other.kind_), owns_(other.owns_), text_(other.text_), owned_(std::move(other.owned_)) {}
  PluginError& operator=(const PluginError& other) {
    if (this != &other) {
      kind_ = other.kind_;
      owns_ = other.owns_;
      text_ = other.text_;
      owned_ = other.owned_;
    }
    return *this;
  }
  PluginError& operator=(PluginError&& other) noexcept {
    kind_ = other.kind_;
    owns_ = other.owns_;
    text_ = other.text_;
    owned_ = std::move(other.owned_);
    return *this;
  }

  Kind kind() const noexcept { return kind_; }

  std::string_view display() const noexcept {
    switch (kind_) {
      case Kind::InvalidParameter:
        return "invalid parameter";
      case Kind::InvalidState:
        return "invalid state";
      case Kind::UnsupportedHostGuiThreadingModel:
        return "unsupported host GUI threading model";
      case Kind::RequiresInactive:
        return "operation requires inactive processing state";
      case Kind::Message:
        break;
    }
    return owns_ ? std::string_view(owned_) : text_;
  }

  friend bool operator==(const PluginError& a, const PluginError& b) noexcept {
    return a.kind_ == b.kind_ && a.display() == b.display();
  }

 private:
  explicit PluginError(Kind kind) noexcept : kind_(kind) {}
  explicit PluginError(std::string_view text) noexcept : kind_(Kind::Message), text_(text) {}

  Kind kind_;
  bool owns_ = false;
  std::string_view text_;
  std::string owned_;
};

}  // namespace tesk_clap_adapter

template <>
struct fmt::formatter<tesk_clap_adapter::PluginError> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const tesk_clap_adapter::PluginError& error, Context& context) const {
    return fmt::formatter<std::string_view>::format(error.display(), context);
  }
};
