// "clap.timer-support" and "clap.posix-fd-support" of one instance: the host's timer and fd
// callbacks reach the host loop (zev_host_loop) with the instance's port.
#include <clap/ext/posix_fd_support.h>
#include <clap/ext/timer_support.h>

#include "adapter_log.hpp"
#include "ext_common.hpp"
#include "tesk_clap_adapter/boundary.hpp"

namespace tesk_clap_adapter {
namespace {

using detail::file_log;
using tesk_log::Level;

constexpr std::string_view kHostLoopTarget = "tesk_clap_adapter::abi::host_loop";

// Finds the instance from the plugin pointer and forwards the timer id with that instance's own
// port. A null port means attach_host_loop has not succeeded or detach_host_loop has run; such a
// tick is dropped without a log line.
void on_timer(const clap_plugin* plugin, clap_id timer_id) noexcept {
  ffi_boundary_void([&] {
    auto* self = instance_from(plugin);
    if (self == nullptr) {
      file_log(Level::Warn, kHostLoopTarget, "timer_support.on_timer: missing plugin instance");
      return;
    }
    if (self->host_loop_port) {
      zev_host_loop::clap_on_timer(*self->host_loop_port, timer_id);
    }
  });
}

// Works like on_timer for file descriptors: fd and flags go on unchanged, and without a port the
// event is ignored.
void on_fd(const clap_plugin* plugin, int fd, clap_posix_fd_flags_t flags) noexcept {
  ffi_boundary_void([&] {
    auto* self = instance_from(plugin);
    if (self == nullptr) {
      file_log(Level::Warn, kHostLoopTarget, "posix_fd_support.on_fd: missing plugin instance");
      return;
    }
    if (self->host_loop_port) {
      zev_host_loop::clap_on_fd(*self->host_loop_port, fd, flags);
    }
  });
}

const clap_plugin_timer_support_t kTimerSupport{on_timer};
const clap_plugin_posix_fd_support_t kPosixFdSupport{on_fd};

}  // namespace

const void* timer_support_extension_record() noexcept { return &kTimerSupport; }
const void* posix_fd_support_extension_record() noexcept { return &kPosixFdSupport; }

// Does nothing when a loop is already attached. Failure is only logged, and since both members are
// assigned after a successful attach, a failed attempt leaves them as they were.
void attach_host_loop(PluginInstanceState& self) noexcept {
  if (self.host_loop) {
    return;
  }
  try {
    auto port = std::make_shared<zev_host_loop::ClapHostLoopPort>(self.host);
    auto attachment = zev_host_loop::HostLoop::attach(port);
    if (!attachment) {
      file_log(Level::Warn, kHostLoopTarget, "gui.create: the host loop is not available: {}", attachment.error().display());
      return;
    }
    // The name has to be read before the move on the next line empties the local pointer.
    file_log(Level::Debug, kHostLoopTarget, "gui.create: host loop through {}", port->name());
    self.host_loop_port = std::move(port);
    self.host_loop = std::move(*attachment);
  } catch (const std::exception& e) {
    file_log(Level::Warn, kHostLoopTarget, "gui.create: the host loop is not available: {}", e.what());
  }
}

// Releases the attachment while the instance still holds its port, then drops that reference;
// later on_timer and on_fd calls find no port and return.
void detach_host_loop(PluginInstanceState& self) noexcept {
  self.host_loop.release();
  self.host_loop_port.reset();
}

}  // namespace tesk_clap_adapter
