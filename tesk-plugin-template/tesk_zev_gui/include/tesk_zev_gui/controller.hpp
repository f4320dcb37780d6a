// The GUI controller: one per plug-in GUI object, answering the host's GUI calls.
//
// The controller records what the host asks for (size, scale, parent window, visibility),
// builds a web-view runtime on the GUI thread once a parent window is known (never inside
// the host's call: the creation is posted to the GUI run loop), passes show, hide, size and
// scale on to the live runtime, and destroys it when the host destroys or reparents the
// editor. Sizes are in the host window's units, which on X11 are pixels: the constraints
// (logical points) are multiplied by the host's scale, and a new scale changes the stored
// size by the same factor, so that the editor keeps its logical size.
//
//     auto size = tesk_zev_gui::GuiSizeState::create(520, 680, {420, 360, 900, 1000}, services.gui);
//     auto controller = std::make_shared<tesk_zev_gui::GuiController>(host_context, factory, size);
//     controller->create({tesk_zev_gui::GuiApi::X11, false});
//     controller->set_parent({tesk_zev_gui::GuiApi::X11, window_id});   // schedules the runtime
//     controller->show();
//
// One creation runs at a time; a request during it waits as pending. A runtime built for a
// session generation that ended meanwhile is destroyed, not adopted. A new web view is built
// no sooner than 500 ms after the controller's last runtime destruction.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "tesk_clap_adapter/host.hpp"
#include "tesk_clap_adapter/host_context.hpp"
#include "tesk_zev_gui/runtime.hpp"
#include "tesk_zev_gui/types.hpp"

namespace tesk_zev_gui {

using tesk_clap_adapter::GuiSize;

inline constexpr std::string_view kControllerLogTarget = "tesk_zev_gui::controller";
inline constexpr std::chrono::nanoseconds kRecreateDelay = std::chrono::milliseconds(500);

// The controller's size record, shared with its posted tasks and the page's resize command.
class GuiSizeState {
 public:
  // Needs min <= max in both dimensions; the initial size is clamped into them. The
  // constraints and the initial size are logical points (pixels at scale 1).
  static std::shared_ptr<GuiSizeState> create(std::uint32_t width, std::uint32_t height, GuiSizeConstraints constraints,
                                              std::shared_ptr<tesk_clap_adapter::HostGui> host_gui);
  GuiSizeState(std::uint32_t width, std::uint32_t height, GuiSizeConstraints constraints,
               std::shared_ptr<tesk_clap_adapter::HostGui> host_gui);

  const GuiSizeConstraints& constraints() const noexcept { return constraints_; }
  const std::shared_ptr<tesk_clap_adapter::HostGui>& host_gui() const noexcept { return host_gui_; }
  GuiSize clamp_size_to_constraints(std::uint32_t width, std::uint32_t height) const noexcept;
  // Writes both halves at once, then counts the revision up.
  void store_size(std::uint32_t width, std::uint32_t height) noexcept;
  GuiSize current_size() const noexcept;
  std::uint64_t size_revision() const noexcept { return size_revision_.load(); }
  // Also stores the pixel size of the last size stored from outside at the new scale.
  void set_requested_scale(double scale);
  double requested_scale() const;
  bool resizable() const noexcept { return true; }

  // How a size the page asked for reaches the live runtime, so that the runtime's own
  // record of its size follows (installed by the controller).
  using RuntimeResizer = std::function<GuiResult(std::uint32_t, std::uint32_t)>;
  void set_runtime_resizer(RuntimeResizer resizer);
  // "failed to resize webview" when no runtime is live.
  GuiResult resize_runtime(std::uint32_t width, std::uint32_t height) const;

 private:
  friend class GuiController;
  GuiSizeConstraints constraints_;
  std::shared_ptr<tesk_clap_adapter::HostGui> host_gui_;
  std::atomic<std::uint64_t> current_size_;
  mutable std::mutex scale_mutex_;
  double requested_scale_ = 1.0;
  // The last size stored from outside, in logical points: what a new scale keeps.
  double logical_width_ = 0;
  double logical_height_ = 0;
  std::atomic<std::uint64_t> size_revision_{0};
  mutable std::mutex resizer_mutex_;
  RuntimeResizer resizer_;
};

struct GuiSession {
  std::optional<GuiRuntimeHandle> runtime;
  std::optional<ParentWindow> parent;
  // Counts the parent windows given to this session; a creation built for another count
  // is stale.
  std::uint64_t parent_revision = 0;
  std::optional<GuiThreadLease> lease;
  // Keeps what the web views place in the parent window from one runtime to the next (a
  // runtime built again after its page ended finds the host's window as it was).
  std::shared_ptr<void> parent_keep;
  std::uint64_t generation = 0;
  GuiConfig config;
  bool visible = true;
};

struct GuiControllerState {
  std::optional<std::uint64_t> creating;
  std::optional<std::uint64_t> pending;
  std::optional<GuiSession> session;
  std::optional<GuiClock::Instant> last_destroy;
  std::uint64_t generation_counter = 0;
  bool creation_in_progress = false;
  bool destroy_deferred = false;
};

// What the controller shares with the creation tasks it posts.
struct GuiControllerShared {
  std::shared_ptr<GuiRuntimeFactory> runtime_factory;
  std::shared_ptr<GuiSizeState> size;
  std::shared_ptr<GuiClock> clock;
  std::mutex state_mutex;
  GuiControllerState state;
};

class GuiController {
 public:
  GuiController(tesk_clap_adapter::HostContext host_info, std::shared_ptr<GuiRuntimeFactory> runtime_factory,
                std::shared_ptr<GuiSizeState> size, std::shared_ptr<GuiClock> clock = steady_gui_clock());
  ~GuiController();
  GuiController(const GuiController&) = delete;
  GuiController& operator=(const GuiController&) = delete;

  GuiResult create(GuiConfig config);
  void destroy();
  GuiResult set_scale(double scale);
  GuiResult set_size(std::uint32_t width, std::uint32_t height);
  GuiResult set_parent(ParentWindow window);
  GuiResult show();
  GuiResult hide();
  std::expected<GuiSize, PluginError> get_size() const;
  GuiSize adjust_size(std::uint32_t width, std::uint32_t height) const;
  bool can_resize() const noexcept { return shared_->size->resizable(); }

  const std::shared_ptr<GuiSizeState>& size_state() const noexcept { return shared_->size; }

  // What a test or a diagnostic may look at.
  struct Snapshot {
    bool has_session = false;
    std::uint64_t generation = 0;
    std::optional<GuiRuntimeHandle> runtime;
    bool visible = false;
    bool creation_in_progress = false;
    std::optional<std::uint64_t> pending;
    bool destroy_deferred = false;
  };
  Snapshot snapshot() const;

 private:
  void destroy_gui_session();

  tesk_clap_adapter::HostContext host_info_;
  std::shared_ptr<GuiControllerShared> shared_;
};

// The accepted configuration: the native API, embedded.
bool is_supported_gui_config(GuiConfig config) noexcept;

}  // namespace tesk_zev_gui
