// The host-loop port of a CLAP host: clap.posix-fd-support and clap.timer-support when the
// host offers them, else request_callback (the watcher-thread fallback).
//
// A plug-in instance makes one port from its host when its editor is created, attaches it
// (`HostLoop::attach`) and offers the host the two plug-in extensions below, whose callbacks
// forward to `HostLoop` with the instance's port; `on_main_thread` forwards too:
//
//     port_ = std::make_shared<zev_host_loop::ClapHostLoopPort>(host);
//     // get_extension("clap.posix-fd-support") -> &zev_host_loop::kClapPluginPosixFdSupport, and
//     // in on_fd / on_timer / on_main_thread: find the instance's port and call
//     zev_host_loop::clap_on_fd(*port_, fd, flags);
#pragma once

#include <clap/clap.h>

#include "zev_host_loop/host_loop.hpp"

namespace zev_host_loop {

class ClapHostLoopPort final : public HostLoopPort {
 public:
  // Reads the host's extensions once; `host` must outlive the port.
  explicit ClapHostLoopPort(const clap_host_t* host);

  std::string name() const override;
  bool supports_fds() const override { return fd_support_ != nullptr; }
  bool supports_timers() const override { return timer_support_ != nullptr; }
  bool register_fd(int fd, FdEvents events) override;
  bool modify_fd(int fd, FdEvents events) override;
  bool unregister_fd(int fd) override;
  TimerId register_timer(std::uint32_t period_ms) override;
  bool unregister_timer(TimerId id) override;
  void request_callback() override;

 private:
  const clap_host_t* host_;
  const clap_host_posix_fd_support_t* fd_support_ = nullptr;
  const clap_host_timer_support_t* timer_support_ = nullptr;
};

// The plug-in's side of the host's callbacks, for an instance's port.
inline void clap_on_fd(ClapHostLoopPort& port, int fd, clap_posix_fd_flags_t flags) noexcept {
  HostLoop::on_fd(port, fd, flags);
}
inline void clap_on_timer(ClapHostLoopPort& port, clap_id timer_id) noexcept { HostLoop::on_timer(port, timer_id); }
inline void clap_on_main_thread(ClapHostLoopPort& port) noexcept { HostLoop::on_main_thread(port); }

}  // namespace zev_host_loop
