/*
 * Translates the host loop's port calls into calls on the CLAP host's C function tables. The
 * constructor settles which tables are usable; afterwards a null table pointer stands for an
 * extension that is absent or incomplete. The fd and timer methods test that pointer first and
 * answer with a refusal when it is null.
 */
#include "zev_host_loop/clap_port.hpp"

#include <cstring>

namespace zev_host_loop {

namespace {

// Extension tables from a host are used only when every function the plug-in calls is there.
template <class T>
const T* host_extension(const clap_host_t* host, const char* id) {
  if (host == nullptr || host->get_extension == nullptr) return nullptr;
  return static_cast<const T*>(host->get_extension(host, id));
}

}  // namespace

ClapHostLoopPort::ClapHostLoopPort(const clap_host_t* host) : host_(host) {
  const auto* fds = host_extension<clap_host_posix_fd_support_t>(host, CLAP_EXT_POSIX_FD_SUPPORT);
  // Lacking one of the three counts as no fd support, so register_all starts the watcher thread
  // instead.
  if (fds != nullptr && fds->register_fd && fds->modify_fd && fds->unregister_fd) fd_support_ = fds;
  const auto* timers = host_extension<clap_host_timer_support_t>(host, CLAP_EXT_TIMER_SUPPORT);
  if (timers != nullptr && timers->register_timer && timers->unregister_timer) timer_support_ = timers;
}

// A null host gives "clap host (no posix-fd-support, no timer-support)".
std::string ClapHostLoopPort::name() const {
  std::string name = "clap host";
  if (host_ != nullptr && host_->name != nullptr) name = std::string("clap host ") + host_->name;
  name += fd_support_ ? " (posix-fd-support" : " (no posix-fd-support";
  name += timer_support_ ? ", timer-support)" : ", no timer-support)";
  return name;
}

bool ClapHostLoopPort::register_fd(int fd, FdEvents events) {
  return fd_support_ != nullptr && fd_support_->register_fd(host_, fd, events);
}

bool ClapHostLoopPort::modify_fd(int fd, FdEvents events) {
  return fd_support_ != nullptr && fd_support_->modify_fd(host_, fd, events);
}

bool ClapHostLoopPort::unregister_fd(int fd) {
  return fd_support_ != nullptr && fd_support_->unregister_fd(host_, fd);
}

TimerId ClapHostLoopPort::register_timer(std::uint32_t period_ms) {
  clap_id id = CLAP_INVALID_ID;
  // The id the host wrote is passed on only when its call reported success.
  if (timer_support_ == nullptr || !timer_support_->register_timer(host_, period_ms, &id)) return kInvalidTimerId;
  return id;
}

bool ClapHostLoopPort::unregister_timer(TimerId id) {
  return timer_support_ != nullptr && timer_support_->unregister_timer(host_, id);
}

// Also runs on the watcher thread; it needs no lock because host_ is set only in the constructor.
void ClapHostLoopPort::request_callback() {
  if (host_ != nullptr && host_->request_callback != nullptr) host_->request_callback(host_);
}

}  // namespace zev_host_loop
