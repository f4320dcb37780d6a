#include "clap_as_vst3/os.hpp"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <vector>

#include "clap_as_vst3/library.hpp"

namespace clap_as_vst3::os {
namespace {

using namespace Steinberg;

// The host run loop calls these objects; they live for the whole process and count no
// references of their own.
class TimerHandler final : public Linux::ITimerHandler {
 public:
  tresult queryInterface(const TUID iid, void** obj) override {
    if (Linux::ITimerHandler::iid.matches(iid) || FUnknown::iid.matches(iid)) {
      *obj = static_cast<Linux::ITimerHandler*>(this);
      return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
  }
  uint32 addRef() override { return 1000; }
  uint32 release() override { return 1000; }
  void onTimer() override { tick(); }
};

class FdHandler final : public Linux::IEventHandler {
 public:
  tresult queryInterface(const TUID iid, void** obj) override {
    if (Linux::IEventHandler::iid.matches(iid) || FUnknown::iid.matches(iid)) {
      *obj = static_cast<Linux::IEventHandler*>(this);
      return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
  }
  uint32 addRef() override { return 1000; }
  uint32 release() override { return 1000; }
  void onFDIsSet(Linux::FileDescriptor fd) override;
};

struct FdWatch {
  int fd = -1;
  std::uint32_t events = kFdRead;
  FdCallback callback;
  FdHandler handler;
  bool registered = false;
};

struct LinuxHelper {
  std::vector<IPlugObject*> objects;
  std::vector<Linux::IRunLoop*> runLoops;  // offered, in order; the first is used
  Linux::IRunLoop* timerLoop = nullptr;    // where the timer is registered
  TimerHandler timer;
  std::map<int, std::unique_ptr<FdWatch>> fds;
  // Hosts walk their descriptor table while they call onFDIsSet: descriptors watched or let go
  // of meanwhile reach the host's run loop on the next timer tick. Until then a watch let go of
  // stays here, so that its handler outlives the host's use of it.
  int inFdCallback = 0;
  std::vector<FdWatch*> toRegister;
  std::vector<std::unique_ptr<FdWatch>> toUnregister;

  Linux::IRunLoop* current() const { return runLoops.empty() ? nullptr : runLoops.front(); }

  // Puts the timer where it belongs: on the current run loop while objects are attached.
  void updateTimer() {
    Linux::IRunLoop* wanted = objects.empty() ? nullptr : current();
    if (wanted == timerLoop) return;
    if (timerLoop) timerLoop->unregisterTimer(&timer);
    timerLoop = nullptr;
    if (wanted && wanted->registerTimer(&timer, 10) == kResultOk) timerLoop = wanted;
  }

  void registerFd(FdWatch& watch) {
    if (auto* loop = current(); loop && !watch.registered) {
      watch.registered = loop->registerEventHandler(&watch.handler, watch.fd) == kResultOk;
    }
  }

  void unregisterFd(Linux::IRunLoop* loop, FdWatch& watch) {
    if (loop && watch.registered) loop->unregisterEventHandler(&watch.handler);
    watch.registered = false;
  }

  // Outside the host's onFDIsSet: what waited reaches the host's run loop.
  void applyWaiting() {
    auto leaving = std::move(toUnregister);
    toUnregister.clear();
    for (auto& watch : leaving) unregisterFd(current(), *watch);
    auto joining = std::move(toRegister);
    toRegister.clear();
    for (FdWatch* watch : joining) registerFd(*watch);
  }
};

LinuxHelper& helper() {
  static LinuxHelper* instance = new LinuxHelper();  // lives for the whole process
  return *instance;
}

// The events of `fd` that are ready now, among those asked for.
std::uint32_t ready_events(int fd, std::uint32_t wanted) {
  pollfd p{fd, 0, 0};
  if (wanted & kFdRead) p.events |= POLLIN;
  if (wanted & kFdWrite) p.events |= POLLOUT;
  if (poll(&p, 1, 0) <= 0) return 0;
  std::uint32_t ready = 0;
  if (p.revents & (POLLIN | POLLHUP)) ready |= kFdRead & wanted;
  if (p.revents & POLLOUT) ready |= kFdWrite & wanted;
  if (p.revents & (POLLERR | POLLNVAL)) ready |= kFdError;
  return ready;
}

void deliver(int fd, std::uint32_t events) {
  auto& fds = helper().fds;
  if (auto it = fds.find(fd); it != fds.end() && it->second->callback && events != 0) {
    auto callback = it->second->callback;  // the callback may unwatch itself
    callback(fd, events);
  }
}

void FdHandler::onFDIsSet(Linux::FileDescriptor fd) {
  auto& h = helper();
  auto it = h.fds.find(fd);
  if (it == h.fds.end() || &it->second->handler != this) return;
  // The host says the descriptor is set: tell what is ready, readable at the least.
  const std::uint32_t events = ready_events(fd, it->second->events | kFdRead);
  ++h.inFdCallback;
  deliver(fd, events ? events : kFdRead);
  --h.inFdCallback;
}

}  // namespace

void attach(IPlugObject* object) {
  auto& h = helper();
  h.objects.push_back(object);
  h.updateTimer();
}

void detach(IPlugObject* object) {
  auto& h = helper();
  std::erase(h.objects, object);
  h.updateTimer();
}

void offerRunLoop(Linux::IRunLoop* runLoop) {
  if (!runLoop) return;
  auto& h = helper();
  runLoop->addRef();
  h.runLoops.push_back(runLoop);
  if (h.runLoops.size() == 1) {
    h.updateTimer();
    for (auto& [fd, watch] : h.fds) h.registerFd(*watch);
  }
}

void withdrawRunLoop(Linux::IRunLoop* runLoop) {
  auto& h = helper();
  auto it = std::find(h.runLoops.begin(), h.runLoops.end(), runLoop);
  if (it == h.runLoops.end()) return;
  const bool wasCurrent = it == h.runLoops.begin();
  if (wasCurrent) {
    if (h.timerLoop == runLoop) {
      runLoop->unregisterTimer(&h.timer);
      h.timerLoop = nullptr;
    }
    for (auto& [fd, watch] : h.fds) h.unregisterFd(runLoop, *watch);
    for (auto& watch : h.toUnregister) h.unregisterFd(runLoop, *watch);
    h.toUnregister.clear();
  }
  h.runLoops.erase(it);
  if (wasCurrent) {
    h.updateTimer();
    h.toRegister.clear();
    for (auto& [fd, watch] : h.fds) h.registerFd(*watch);
  }
  runLoop->release();
}

bool hasRunLoop() { return helper().current() != nullptr; }

bool watchFd(int fd, std::uint32_t events, FdCallback callback) {
  auto& h = helper();
  if (fd < 0 || h.fds.contains(fd)) return false;
  auto watch = std::make_unique<FdWatch>();
  watch->fd = fd;
  watch->events = events;
  watch->callback = std::move(callback);
  if (h.inFdCallback > 0) {
    h.toRegister.push_back(watch.get());
  } else {
    h.registerFd(*watch);
  }
  h.fds.emplace(fd, std::move(watch));
  return true;
}

bool modifyFd(int fd, std::uint32_t events) {
  auto& fds = helper().fds;
  auto it = fds.find(fd);
  if (it == fds.end()) return false;
  it->second->events = events;
  return true;
}

bool unwatchFd(int fd) {
  auto& h = helper();
  auto it = h.fds.find(fd);
  if (it == h.fds.end()) return false;
  auto watch = std::move(it->second);
  h.fds.erase(it);
  std::erase(h.toRegister, watch.get());
  watch->callback = nullptr;
  if (h.inFdCallback > 0 && watch->registered) {
    h.toUnregister.push_back(std::move(watch));
  } else {
    h.unregisterFd(h.current(), *watch);
  }
  return true;
}

void tick() {
  auto& h = helper();
  h.applyWaiting();
  // Objects attached during the tick wait for the next one; objects detached during it are
  // not called again; each listed object is called once per entry.
  const std::vector<IPlugObject*> snapshot = h.objects;
  std::vector<IPlugObject*> remaining = snapshot;
  for (IPlugObject* object : snapshot) {
    auto still = std::find(h.objects.begin(), h.objects.end(), object);
    auto pending = std::find(remaining.begin(), remaining.end(), object);
    if (still == h.objects.end() || pending == remaining.end()) continue;
    remaining.erase(pending);
    object->onIdle();
  }
  // Write readiness, which the host's run loop does not report.
  std::vector<std::pair<int, std::uint32_t>> writable;
  for (const auto& [fd, watch] : h.fds) {
    if (watch->events & kFdWrite) writable.emplace_back(fd, watch->events);
  }
  for (const auto& [fd, events] : writable) {
    const std::uint32_t ready = ready_events(fd, events & ~kFdRead);
    if (ready) deliver(fd, ready);
  }
}

std::size_t attachedCount() { return helper().objects.size(); }
bool timerRegistered() { return helper().timerLoop != nullptr; }

std::uint64_t getTickInMS() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(
      duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count() / 1000000);
}

std::string getPluginPath() { return Clap::own_bundle_path(Clap::own_code_file()).string(); }

std::string binaryNameOf(const std::string& bundlePath) {
  return std::filesystem::path(bundlePath).stem().string();
}

std::string parentFolderNameOf(const std::string& bundlePath) {
  return std::filesystem::path(bundlePath).parent_path().stem().string();
}

std::string getBinaryName() { return binaryNameOf(getPluginPath()); }
std::string getParentFolderName() { return parentFolderNameOf(getPluginPath()); }

}  // namespace clap_as_vst3::os
