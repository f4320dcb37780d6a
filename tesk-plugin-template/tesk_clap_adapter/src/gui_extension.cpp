// The host-facing "clap.gui" extension: fifteen callbacks over the instance's GUI object,
// with the per-instance GUI lock (no two window-changing callbacks at once, none inside
// another) and the GUI thread record (window-changing callbacks only from the thread that
// first drove the editor).
#include <clap/ext/gui.h>

#include <cstring>

#include "adapter_log.hpp"
#include "instance.hpp"
#include "tesk_clap_adapter/boundary.hpp"

namespace tesk_clap_adapter {
namespace {

using tesk_log::Level;
using detail::file_log;
using detail::ring_log;

// Carries the host's GUI callbacks to the instance's GuiExtension along two paths. Queries go
// through query_guard, which merely keeps the instance and the GUI object alive. Window-changing
// calls go through main_thread_guard, which also takes the GUI lock and compares the calling
// thread with the one recorded in GuiGuards. The first such call records its thread, and destroy
// clears the record, so the next editor may be driven from another thread. The host loop is
// attached before the plug-in creates its editor and detached after the editor is destroyed.
constexpr std::string_view kGuiTarget = "tesk_clap_adapter::abi::gui_extension";

// What a query callback holds for its duration.
struct QueryAccess {
  // Declared before gui so that it is released after it: members are destroyed in reverse order,
  // and the GUI object's reference should go first.
  std::shared_ptr<PluginInstanceState> instance;
  std::shared_ptr<GuiExtension> gui;
};

// Turns the host's raw pointer into shared ownership, so the instance outlives the callback even
// if it is released meanwhile. Locking the weak pointer gives null when no owner is left, where
// shared_from_this would throw.
std::shared_ptr<PluginInstanceState> hold_instance(const clap_plugin* plugin) noexcept {
  auto* raw = instance_from(plugin);
  return raw == nullptr ? nullptr : raw->weak_from_this().lock();
}

// Takes no GUI lock and checks no thread, so a host may ask for the size from within a
// window-changing call, which main_thread_guard would refuse.
std::optional<QueryAccess> query_guard(const clap_plugin* plugin) {
  auto instance = hold_instance(plugin);
  if (!instance) {
    file_log(Level::Warn, kGuiTarget, "gui.query: missing plugin instance");
    return std::nullopt;
  }
  if (!instance->is_initialised() || !instance->extensions.gui) {
    file_log(Level::Debug, kGuiTarget, "gui.query: plugin has no GUI");
    return std::nullopt;
  }
  auto gui = instance->extensions.gui;
  return QueryAccess{std::move(instance), std::move(gui)};
}

// A recorded id of 0 means that no thread has driven the editor yet, and the caller becomes that
// thread. If a first call from thread 5 stores 5, a later call from 7 is refused and one from 5
// passes. The id is stored before the callback does its work, so it remains even if that work
// fails.
bool thread_check(GuiGuards& guards, const char* name) {
  const std::uint64_t current = current_thread_id();
  std::lock_guard lock(guards.thread_mutex);
  if (guards.thread_id == 0) {
    guards.thread_id = current;
    return true;
  }
  if (guards.thread_id == current) {
    return true;
  }
  file_log(Level::Error, kAbiTarget,
           "rejecting CLAP GUI main-thread callback from a different thread: callback={} expected={:#x} current={:#x}",
           name, guards.thread_id, current);
  return false;
}

// Holds the GUI lock, the guards block and the GUI object for one window-changing call.
class MainThreadAccess {
 public:
  // Takes over a GUI lock that the caller has already acquired; it does not lock anything itself.
  MainThreadAccess(std::shared_ptr<PluginInstanceState> instance, std::shared_ptr<GuiGuards> guards,
                   std::shared_ptr<GuiExtension> gui) noexcept
      : instance_(std::move(instance)), guards_(std::move(guards)), gui_(std::move(gui)) {}
  // Moving leaves guards_ null in the source, and the destructor tests for that, so the lock is
  // released exactly once however often the object is moved on its way into the optional.
  MainThreadAccess(MainThreadAccess&& other) noexcept = default;
  MainThreadAccess& operator=(MainThreadAccess&&) = delete;
  // The GUI reference is dropped before unlocking. Should it be the last one, the GUI object is
  // then destroyed while other window-changing calls are still kept out.
  ~MainThreadAccess() {
    gui_.reset();
    if (guards_) {
      guards_->unlock();
    }
  }

  // The reference is good only while this object lives, since gui_ is what keeps its target alive
  // here.
  PluginGuiMainThreadExtension& view() const { return gui_->main_thread(); }
  GuiGuards& guards() const noexcept { return *guards_; }
  PluginInstanceState& instance() const noexcept { return *instance_; }

 private:
  std::shared_ptr<PluginInstanceState> instance_;
  std::shared_ptr<GuiGuards> guards_;
  std::shared_ptr<GuiExtension> gui_;
};

// Checks in a fixed order: instance, lock, GUI object, thread. The lock comes before the last two
// so that they are judged without another window-changing call in between.
std::optional<MainThreadAccess> main_thread_guard(const clap_plugin* plugin, const char* name) {
  auto instance = hold_instance(plugin);
  if (!instance) {
    file_log(Level::Warn, kGuiTarget, "gui.{}: missing plugin instance", name);
    return std::nullopt;
  }
  std::shared_ptr<GuiGuards> guards = instance->gui_guards;
  // Tried and never waited for: a callback made from inside another one would otherwise wait for
  // itself.
  if (!guards->try_lock()) {
    file_log(Level::Error, kGuiTarget, "rejecting reentrant or concurrent CLAP GUI callback: {}", name);
    return std::nullopt;
  }
  if (!instance->is_initialised() || !instance->extensions.gui) {
    file_log(Level::Debug, kGuiTarget, "gui.{}: plugin has no GUI", name);
    // No MainThreadAccess exists yet, so each refusal after the lock was taken has to unlock by
    // hand, or every later window-changing call would be rejected.
    guards->unlock();
    return std::nullopt;
  }
  auto gui = instance->extensions.gui;
  if (!thread_check(*guards, name)) {
    // Released before the unlock for the same reason as in the destructor of MainThreadAccess.
    gui.reset();
    guards->unlock();
    return std::nullopt;
  }
  return MainThreadAccess(std::move(instance), std::move(guards), std::move(gui));
}

// Repeats the checks of query_guard instead of calling it, because query_guard logs to the file
// and this callback logs to the ring.
bool is_api_supported(const clap_plugin* plugin, const char* api, bool is_floating) noexcept {
  return ffi_boundary(false, [&] {
    auto instance = hold_instance(plugin);
    if (!instance) {
      ring_log(Level::Warn, kGuiTarget, "gui.is_api_supported: missing plugin instance");
      return false;
    }
    if (!instance->is_initialised() || !instance->extensions.gui) {
      ring_log(Level::Debug, kGuiTarget, "gui.is_api_supported: plugin has no GUI");
      return false;
    }
    auto gui = instance->extensions.gui;
    // Empty for a null pointer and also for a name that is not one of the three known APIs.
    const auto parsed = gui_api_from_name(api);
    if (!parsed) {
      ring_log(Level::Warn, kGuiTarget, "gui.is_api_supported: invalid API pointer");
      return false;
    }
    return gui->api_support().is_api_supported(*parsed, is_floating);
  });
}

// Both outputs are written together and only on success, so after false the host still has its own
// values.
bool get_preferred_api(const clap_plugin* plugin, const char** api, bool* is_floating) noexcept {
  return ffi_boundary(false, [&] {
    if (api == nullptr || is_floating == nullptr) {
      file_log(Level::Warn, kGuiTarget, "gui.get_preferred_api: invalid output pointers api_is_null={} floating_is_null={}",
               api == nullptr, is_floating == nullptr);
      return false;
    }
    auto access = query_guard(plugin);
    if (!access) {
      return false;
    }
    const auto preferred = access->gui->query().preferred_api();
    if (!preferred) {
      file_log(Level::Debug, kGuiTarget, "gui.get_preferred_api: plugin has no preferred API");
      return false;
    }
    *api = gui_api_name(preferred->api);
    *is_floating = preferred->is_floating;
    return true;
  });
}

bool create(const clap_plugin* plugin, const char* api, bool is_floating) noexcept {
  return ffi_boundary(false, [&] {
    auto access = main_thread_guard(plugin, "create");
    if (!access) {
      return false;
    }
    const auto parsed = gui_api_from_name(api);
    if (!parsed) {
      file_log(Level::Warn, kGuiTarget, "gui.create: invalid API pointer");
      return false;
    }
    // Attached first so that the loop is already there while the plug-in builds its editor. An
    // error result detaches it again, leaving the instance as it was before the call.
    attach_host_loop(access->instance());
    auto result = access->view().create(GuiConfig{*parsed, is_floating});
    if (!result) {
      detach_host_loop(access->instance());
      file_log(Level::Warn, kGuiTarget, "gui.create: plugin create failed: {}", result.error());
      return false;
    }
    return true;
  });
}

void destroy(const clap_plugin* plugin) noexcept {
  ffi_boundary_void([&] {
    auto access = main_thread_guard(plugin, "destroy");
    if (!access) {
      return;
    }
    // The reverse of create: the plug-in takes its editor down while the host loop is still
    // attached, and only then is the loop detached.
    access->view().destroy();
    detach_host_loop(access->instance());
    // Declared after access, so the mutex is released before access gives up the GUI lock and its
    // hold on the guards block that contains the mutex.
    std::lock_guard lock(access->guards().thread_mutex);
    access->guards().thread_id = 0;
  });
}

// Shared body of the callbacks that need just the plug-in's view. Op must return a result that
// tests false on failure and then offers error(). It runs while access is alive, so the GUI lock
// is held throughout.
template <class Op>
bool main_thread_op(const clap_plugin* plugin, const char* name, Op op) noexcept {
  return ffi_boundary(false, [&] {
    auto access = main_thread_guard(plugin, name);
    if (!access) {
      return false;
    }
    auto result = op(access->view());
    if (!result) {
      file_log(Level::Warn, kGuiTarget, "gui.{}: plugin {} failed: {}", name, name, result.error());
      return false;
    }
    return true;
  });
}

// The lambda may capture its arguments by reference because main_thread_op runs it before
// returning; the same goes for the size below.
bool set_scale(const clap_plugin* plugin, double scale) noexcept {
  return main_thread_op(plugin, "set_scale", [&](auto& view) { return view.set_scale(scale); });
}

bool set_size(const clap_plugin* plugin, std::uint32_t width, std::uint32_t height) noexcept {
  return main_thread_op(plugin, "set_size", [&](auto& view) { return view.set_size(width, height); });
}

bool show(const clap_plugin* plugin) noexcept {
  return main_thread_op(plugin, "show", [&](auto& view) { return view.show(); });
}

bool hide(const clap_plugin* plugin) noexcept {
  return main_thread_op(plugin, "hide", [&](auto& view) { return view.hide(); });
}

// Translates the host's window into a HostWindow before the plug-in sees it. A null pointer is
// refused before the GUI lock is tried.
bool set_parent(const clap_plugin* plugin, const clap_window* window) noexcept {
  return ffi_boundary(false, [&] {
    if (window == nullptr) {
      file_log(Level::Warn, kGuiTarget, "gui.set_parent: null window pointer");
      return false;
    }
    auto access = main_thread_guard(plugin, "set_parent");
    if (!access) {
      return false;
    }
    // The handles in clap_window share one union, so the API name must be known before one of them
    // is read. An unknown name, or a null or zero handle, leaves host_window empty and is refused
    // below.
    const auto api = gui_api_from_name(window->api);
    std::optional<HostWindow> host_window;
    if (api == GuiApi::Cocoa && window->cocoa != nullptr) {
      host_window = HostWindow{GuiApi::Cocoa, window->cocoa, 0};
    } else if (api == GuiApi::Win32 && window->win32 != nullptr) {
      host_window = HostWindow{GuiApi::Win32, window->win32, 0};
    } else if (api == GuiApi::X11 && window->x11 != 0) {
      // An X11 window is a numeric id and not a pointer, so it goes into the integer field and the
      // pointer stays null.
      host_window = HostWindow{GuiApi::X11, nullptr, static_cast<std::uint64_t>(window->x11)};
    }
    if (!host_window) {
      file_log(Level::Warn, kGuiTarget, "gui.set_parent: unsupported or invalid window API");
      return false;
    }
    auto result = access->view().set_parent(*host_window);
    if (!result) {
      file_log(Level::Warn, kGuiTarget, "gui.set_parent: plugin set_parent failed: {}", result.error());
      return false;
    }
    return true;
  });
}

// The plug-in's answer is held in a local pair first, so a failed query does not disturb the
// host's two variables.
bool get_size(const clap_plugin* plugin, std::uint32_t* width, std::uint32_t* height) noexcept {
  return ffi_boundary(false, [&] {
    if (width == nullptr || height == nullptr) {
      file_log(Level::Warn, kGuiTarget, "gui.get_size: invalid output pointers width_is_null={} height_is_null={}",
               width == nullptr, height == nullptr);
      return false;
    }
    auto access = query_guard(plugin);
    if (!access) {
      return false;
    }
    auto size = access->gui->query().get_size();
    if (!size) {
      file_log(Level::Warn, kGuiTarget, "gui.get_size: plugin get_size failed: {}", size.error());
      return false;
    }
    *width = size->first;
    *height = size->second;
    return true;
  });
}

bool can_resize(const clap_plugin* plugin) noexcept {
  return ffi_boundary(false, [&] {
    auto access = query_guard(plugin);
    // A missing instance or GUI reads as not resizable, and the GUI object is then not touched.
    return access && access->gui->query().can_resize();
  });
}

bool get_resize_hints(const clap_plugin* plugin, clap_gui_resize_hints* hints) noexcept {
  return ffi_boundary(false, [&] {
    if (hints == nullptr) {
      file_log(Level::Warn, kGuiTarget, "gui.get_resize_hints: null output pointer");
      return false;
    }
    auto access = query_guard(plugin);
    if (!access) {
      return false;
    }
    const auto answer = access->gui->query().resize_hints();
    if (!answer) {
      file_log(Level::Debug, kGuiTarget, "gui.get_resize_hints: plugin has no resize hints");
      return false;
    }
    hints->can_resize_horizontally = answer->can_resize_horizontally;
    hints->can_resize_vertically = answer->can_resize_vertically;
    hints->preserve_aspect_ratio = answer->preserve_aspect_ratio;
    hints->aspect_ratio_width = answer->aspect_ratio_width;
    hints->aspect_ratio_height = answer->aspect_ratio_height;
    return true;
  });
}

// Width and height go both ways: they bring the host's proposal and take back the size the plug-in
// settles on. If 805 by 600 is proposed and the plug-in answers 800 by 600, the host reads 800 and
// 600; on failure its proposal stands.
bool adjust_size(const clap_plugin* plugin, std::uint32_t* width, std::uint32_t* height) noexcept {
  return ffi_boundary(false, [&] {
    if (width == nullptr || height == nullptr) {
      file_log(Level::Warn, kGuiTarget, "gui.adjust_size: invalid size pointers width_is_null={} height_is_null={}",
               width == nullptr, height == nullptr);
      return false;
    }
    auto access = query_guard(plugin);
    if (!access) {
      return false;
    }
    auto adjusted = access->gui->query().adjust_size(*width, *height);
    if (!adjusted) {
      file_log(Level::Warn, kGuiTarget, "gui.adjust_size: plugin adjust_size failed: {}", adjusted.error());
      return false;
    }
    *width = adjusted->first;
    *height = adjusted->second;
    return true;
  });
}

// Always answers false, whatever the window. The guard is called only for its log entries about a
// missing instance or GUI, and its result is dropped.
bool set_transient(const clap_plugin* plugin, const clap_window*) noexcept {
  return ffi_boundary(false, [&] {
    query_guard(plugin);
    return false;
  });
}

// The suggested title is not passed on; as in set_transient, only the guard's log entries remain.
void suggest_title(const clap_plugin* plugin, const char*) noexcept {
  ffi_boundary_void([&] { query_guard(plugin); });
}

// Filled by position, so the order must match clap_plugin_gui. Pairs such as show and hide, or
// get_size and adjust_size, have the same signature, and the compiler would accept them swapped.
const clap_plugin_gui kGuiExtension{
    is_api_supported, get_preferred_api, create,   destroy,       set_scale,  get_size,   can_resize, get_resize_hints,
    adjust_size,      set_size,          set_parent, set_transient, suggest_title, show, hide,
};

}  // namespace

const char* gui_api_name(GuiApi api) noexcept {
  switch (api) {
    case GuiApi::Cocoa:
      return "cocoa";
    case GuiApi::Win32:
      return "win32";
    case GuiApi::X11:
      return "x11";
  }
  // Reached only by a value outside the enumerators; it keeps the result non-null, which the
  // strcmp in gui_api_from_name relies on.
  return "cocoa";
}

// Compares against gui_api_name, so the spelling of each name exists in one place. A new
// enumerator must also be added to the list in the loop, or its name will not be recognised.
std::optional<GuiApi> gui_api_from_name(const char* name) noexcept {
  if (name == nullptr) {
    return std::nullopt;
  }
  for (GuiApi api : {GuiApi::Cocoa, GuiApi::Win32, GuiApi::X11}) {
    if (std::strcmp(name, gui_api_name(api)) == 0) {
      return api;
    }
  }
  return std::nullopt;
}

const void* gui_extension_record() noexcept { return &kGuiExtension; }

// Stricter than thread_check: with no thread recorded it answers false without logging, and it
// never records the caller. With 5 recorded, only thread 5 gets true, and any other is logged and
// refused.
bool gui_destroy_thread_check(GuiGuards& guards) noexcept {
  std::lock_guard lock(guards.thread_mutex);
  if (guards.thread_id == 0) {
    return false;
  }
  if (guards.thread_id == current_thread_id()) {
    return true;
  }
  file_log(Level::Error, kAbiTarget,
           "rejecting CLAP GUI main-thread callback from a different thread: callback={} expected={:#x} current={:#x}",
           "destroy", guards.thread_id, current_thread_id());
  return false;
}

}  // namespace tesk_clap_adapter
