// The wrapper's platform layer on Linux: a 10 ms idle tick on the host's main thread for the
// objects that ask for one, driven by the host's run loop (Steinberg::Linux::IRunLoop, offered
// by the factory's host context or by an editor's plug frame); file descriptors watched by
// that run loop; a millisecond clock; and the bundle's own paths.
//
//     class Component : public os::IPlugObject { void onIdle() override { ... } };
//     os::offerRunLoop(runLoop);   // where the host hands one over
//     os::attach(&component);      // ticks every 10 ms while a run loop is known
//     os::detach(&component);
#pragma once

#include <vst3/vst3.hpp>

#include <cstdint>
#include <functional>
#include <string>

namespace clap_as_vst3::os {

class IPlugObject {
 public:
  virtual void onIdle() = 0;
  virtual void onIdleOther() {}

 protected:
  ~IPlugObject() = default;
};

void attach(IPlugObject* object);
void detach(IPlugObject* object);  // every occurrence

// A run loop the host offers; the first offered is used until it is withdrawn. Each offer
// takes a reference that withdrawRunLoop gives back. The idle timer and the watched file
// descriptors move to the next offered run loop when the one in use is withdrawn.
void offerRunLoop(Steinberg::Linux::IRunLoop* runLoop);
void withdrawRunLoop(Steinberg::Linux::IRunLoop* runLoop);
bool hasRunLoop();

// Watches `fd` on the host's run loop for `events` (1 readable, 2 writable, 4 error, as
// CLAP's fd flags); `callback` runs on the main thread with the events that are ready. The
// host's run loop reports readable descriptors; write readiness is also checked on every
// idle tick. Answers false for an fd already watched or a negative one. Descriptors watched
// or unwatched from inside the host's onFDIsSet (the host walks its table meanwhile) reach the
// host's run loop on the next idle tick; the fd of one unwatched there must stay open until
// then.
inline constexpr std::uint32_t kFdRead = 1;
inline constexpr std::uint32_t kFdWrite = 2;
inline constexpr std::uint32_t kFdError = 4;
using FdCallback = std::function<void(int fd, std::uint32_t events)>;
bool watchFd(int fd, std::uint32_t events, FdCallback callback);
bool modifyFd(int fd, std::uint32_t events);
bool unwatchFd(int fd);

// One idle tick now (tests and hosts without a timer).
void tick();
// Number of attached entries (tests).
std::size_t attachedCount();
bool timerRegistered();

std::uint64_t getTickInMS();

// The bundle holding the code (<bundle>/Contents/<arch>-linux/<file>), or empty.
std::string getPluginPath();
// The bundle folder's name without extension: "Kestrane" for .../Kestrane.vst3.
std::string getBinaryName();
// The name, without extension, of the folder holding the bundle.
std::string getParentFolderName();
// The same for a given bundle path (tests).
std::string binaryNameOf(const std::string& bundlePath);
std::string parentFolderNameOf(const std::string& bundlePath);

}  // namespace clap_as_vst3::os
