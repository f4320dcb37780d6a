// Host-side VST3 objects for the wrapper's tests: a memory stream, a component handler that
// records its calls, a host application, parameter changes, an event list, a plug frame and
// a run loop. None of them counts references (they live on the test's stack).
#pragma once

#include <vst3/vst3.hpp>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace fakes {

using namespace Steinberg;
using namespace Steinberg::Vst;

// Implements queryInterface for the fakes. The fold stops at the first listed interface whose id
// matches, and the static_cast yields that base's own address, which matters for Handler with its
// two bases. obj must not be null; it is cleared first, so a refused caller finds null there.
template <typename Self, typename... Interfaces>
tresult answer(Self* self, const TUID iid, void** obj) {
  *obj = nullptr;
  (void)((Interfaces::iid.matches(iid) ? (*obj = static_cast<Interfaces*>(self), true) : false) || ...);
  // Asked for last and answered with the object's own address, because a cast to FUnknown would be
  // ambiguous in a class with two interface bases.
  if (!*obj && FUnknown::iid.matches(iid)) *obj = self;
  return *obj ? kResultOk : kNoInterface;
}

// The fixed count means release() does not destroy the object or report zero, so whoever declares
// a fake must keep it alive longer than the code that holds a pointer to it.
#define FAKES_NO_REFCOUNT                      \
  uint32 addRef() override { return 1000; }    \
  uint32 release() override { return 1000; }

// Reading and writing are independent: write appends to data and leaves pos alone, so what was
// written can be read from the start without a seek. The field pos is the read position, and tell
// reports it.
class MemoryStream final : public IBStream {
 public:
  std::string data;
  std::size_t pos = 0;
  bool failWrites = false;
  tresult queryInterface(const TUID iid, void** obj) override { return answer<MemoryStream, IBStream>(this, iid, obj); }
  FAKES_NO_REFCOUNT
  tresult read(void* buffer, int32 n, int32* done) override {
    // Cuts the request to what is left: with 26 bytes, pos 20 and n 10, six are read. pos must not
    // be beyond the end, since the subtraction is unsigned. At the end the result is still
    // kResultOk with done at 0, so readers must look at done.
    const auto take = std::min<std::size_t>(static_cast<std::size_t>(n), data.size() - pos);
    std::memcpy(buffer, data.data() + pos, take);
    pos += take;
    if (done) *done = static_cast<int32>(take);
    return kResultOk;
  }
  tresult write(void* buffer, int32 n, int32* done) override {
    // Returns before data and done are touched, so a failed write leaves no partial content.
    if (failWrites) return kResultFalse;
    data.append(static_cast<const char*>(buffer), static_cast<std::size_t>(n));
    if (done) *done = n;
    return kResultOk;
  }
  tresult seek(int64 p, int32, int64* result) override {
    // Takes p as an offset from the start; the mode argument is not used.
    pos = static_cast<std::size_t>(p);
    if (result) *result = p;
    return kResultOk;
  }
  tresult tell(int64* p) override {
    if (p) *p = static_cast<int64>(pos);
    return kResultOk;
  }
};

// Turns the calls into short texts in one list, so a test can compare their order across both
// interfaces. Group edits are accepted without an entry.
class Handler final : public IComponentHandler, public IComponentHandler2 {
 public:
  std::vector<std::string> calls;
  tresult queryInterface(const TUID iid, void** obj) override {
    return answer<Handler, IComponentHandler, IComponentHandler2>(this, iid, obj);
  }
  FAKES_NO_REFCOUNT
  tresult beginEdit(ParamID id) override { return log("begin " + std::to_string(id)); }
  tresult performEdit(ParamID id, ParamValue v) override {
    char text[64];
    // Four fixed decimals make the text predictable: id 1 at one half gives "perform 1 0.5000".
    std::snprintf(text, sizeof text, "perform %u %.4f", id, v);
    return log(text);
  }
  tresult endEdit(ParamID id) override { return log("end " + std::to_string(id)); }
  tresult restartComponent(int32 flags) override { return log("restart " + std::to_string(flags)); }
  tresult setDirty(TBool) override { return log("dirty"); }
  tresult requestOpenEditor(FIDString name) override { return log(std::string("open ") + name); }
  tresult startGroupEdit() override { return kResultOk; }
  tresult finishGroupEdit() override { return kResultOk; }

 private:
  // Returns kResultOk so that each logging method can record and accept in one statement.
  tresult log(std::string text) {
    calls.push_back(std::move(text));
    return kResultOk;
  }
};

class HostApplication final : public IHostApplication {
 public:
  std::u16string name = u"Ardour";
  tresult queryInterface(const TUID iid, void** obj) override {
    return answer<HostApplication, IHostApplication>(this, iid, obj);
  }
  FAKES_NO_REFCOUNT
  tresult getName(String128 out) override {
    // Zeroing all 128 units first leaves a terminator behind the copied name, as the copy itself
    // adds none. The name must therefore be at most 127 units long.
    std::fill_n(out, 128, 0);
    std::copy(name.begin(), name.end(), out);
    return kResultOk;
  }
  tresult createInstance(TUID, TUID, void** obj) override {
    *obj = nullptr;
    return kResultFalse;
  }
};

// Keeps points in the order they were added, without sorting by offset or merging equal offsets,
// so the test decides the sequence that the reader sees.
class Queue final : public IParamValueQueue {
 public:
  ParamID id = 0;
  std::vector<std::pair<int32, ParamValue>> points;
  tresult queryInterface(const TUID iid, void** obj) override { return answer<Queue, IParamValueQueue>(this, iid, obj); }
  FAKES_NO_REFCOUNT
  ParamID getParameterId() override { return id; }
  int32 getPointCount() override { return static_cast<int32>(points.size()); }
  tresult getPoint(int32 i, int32& offset, ParamValue& value) override {
    if (i < 0 || i >= getPointCount()) return kResultFalse;
    offset = points[static_cast<std::size_t>(i)].first;
    value = points[static_cast<std::size_t>(i)].second;
    return kResultOk;
  }
  tresult addPoint(int32 offset, ParamValue value, int32& index) override {
    points.emplace_back(offset, value);
    index = getPointCount() - 1;
    return kResultOk;
  }
};

class Changes final : public IParameterChanges {
 public:
  std::vector<Queue> queues;
  // Callers hold pointers into this vector. Room for 64 queues up front means that adding one does
  // not move the others; beyond 64 the earlier pointers would dangle.
  Changes() { queues.reserve(64); }
  tresult queryInterface(const TUID iid, void** obj) override {
    return answer<Changes, IParameterChanges>(this, iid, obj);
  }
  FAKES_NO_REFCOUNT
  int32 getParameterCount() override { return static_cast<int32>(queues.size()); }
  IParamValueQueue* getParameterData(int32 i) override {
    return i >= 0 && i < getParameterCount() ? &queues[static_cast<std::size_t>(i)] : nullptr;
  }
  // Replaces the whole point list, so a second call with the same id discards the first call's
  // points. The cast holds because addParameterData hands out elements of queues.
  void add(ParamID id, std::vector<std::pair<int32, ParamValue>> points) {
    int32 index = 0;
    static_cast<Queue*>(addParameterData(id, index))->points = std::move(points);
  }
  IParamValueQueue* addParameterData(const ParamID& id, int32& index) override {
    // Keeps one queue per parameter: adding ids 7, 9 and 7 again gives indexes 0, 1 and 0.
    for (std::size_t i = 0; i < queues.size(); ++i) {
      if (queues[i].id == id) {
        index = static_cast<int32>(i);
        return &queues[i];
      }
    }
    queues.emplace_back();
    queues.back().id = id;
    index = getParameterCount() - 1;
    return &queues.back();
  }
};

class Events final : public IEventList {
 public:
  std::vector<Event> events;
  tresult queryInterface(const TUID iid, void** obj) override { return answer<Events, IEventList>(this, iid, obj); }
  FAKES_NO_REFCOUNT
  int32 getEventCount() override { return static_cast<int32>(events.size()); }
  tresult getEvent(int32 i, Event& e) override {
    if (i < 0 || i >= getEventCount()) return kResultFalse;
    e = events[static_cast<std::size_t>(i)];
    return kResultOk;
  }
  tresult addEvent(Event& e) override {
    events.push_back(e);
    return kResultOk;
  }
};

// A host run loop: tests fire its timers by hand (`fireTimers`) or serve descriptors and
// timers for a while through poll() (`serve`). A strict one serves them as real hosts do: it
// walks its tables while it calls the handlers and steps to the next entry (or writes the
// timer's next due time) after each call, and it records as a fault every timer registered or
// unregistered from inside onTimer or onFDIsSet and every handler from inside onFDIsSet (in
// the address-sanitizer build the walk itself also fails on an entry freed meanwhile).
class RunLoop final : public Linux::IRunLoop {
 public:
  using Clock = std::chrono::steady_clock;
  struct Timer {
    Linux::ITimerHandler* handler;
    Linux::TimerInterval ms;
    // When the timer is next due. Both ways of serving read it, while fireTimers ignores it and
    // calls the timers regardless.
    Clock::time_point next;
  };
  std::map<int, Linux::IEventHandler*> fds;
  std::vector<Timer> timers;
  bool strict = false;
  // Filled by the register and unregister methods while inFd_ or inTimer_ is set. The plain branch
  // of serve sets neither, so it records nothing; fireTimers sets inTimer_ even when strict is
  // off.
  std::vector<std::string> faults;
  tresult queryInterface(const TUID iid, void** obj) override { return answer<RunLoop, Linux::IRunLoop>(this, iid, obj); }
  FAKES_NO_REFCOUNT
  tresult registerEventHandler(Linux::IEventHandler* handler, Linux::FileDescriptor fd) override {
    if (inFd_) faults.push_back("registerEventHandler inside onFDIsSet");
    // One handler per descriptor: a second registration is refused and the first stays.
    if (fds.contains(fd)) return kInvalidArgument;
    fds[fd] = handler;
    return kResultTrue;
  }
  tresult unregisterEventHandler(Linux::IEventHandler* handler) override {
    if (inFd_) faults.push_back("unregisterEventHandler inside onFDIsSet");
    // Drops all descriptors of this handler, and answers kResultFalse when it had none.
    return std::erase_if(fds, [&](const auto& e) { return e.second == handler; }) ? kResultTrue : kResultFalse;
  }
  tresult registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval ms) override {
    if (inFd_ || inTimer_) faults.push_back("registerTimer inside a run-loop callback");
    if (ms == 0) return kInvalidArgument;
    timers.push_back({handler, ms, Clock::now() + std::chrono::milliseconds(ms)});
    return kResultTrue;
  }
  tresult unregisterTimer(Linux::ITimerHandler* handler) override {
    if (inFd_ || inTimer_) faults.push_back("unregisterTimer inside a run-loop callback");
    return std::erase_if(timers, [&](const Timer& t) { return t.handler == handler; }) ? kResultTrue : kResultFalse;
  }
  void fireTimers() {
    // Walks a copy, so a handler may register or unregister timers during the pass. One removed
    // meanwhile is still called from the copy and must therefore live until the pass ends.
    const auto copy = timers;
    for (const auto& t : copy) {
      inTimer_ = true;
      t.handler->onTimer();
      inTimer_ = false;
    }
  }
  void serve(std::chrono::milliseconds duration) {
    const auto end = Clock::now() + duration;
    while (Clock::now() < end) {
      std::vector<pollfd> polls;
      for (const auto& entry : fds) polls.push_back({entry.first, POLLIN, 0});
      // The 5 ms limit brings the loop back to the timers even when no descriptor becomes ready.
      // With no descriptors at all the call is just a short sleep.
      poll(polls.data(), polls.size(), 5);
      if (strict) {
        serveStrictly(polls);
        continue;
      }
      for (const auto& p : polls) {
        if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
        // Looked up again because an earlier callback in this round may have removed the
        // descriptor.
        if (auto it = fds.find(p.fd); it != fds.end()) it->second->onFDIsSet(p.fd);
      }
      const auto now = Clock::now();
      const auto due = timers;
      for (const auto& t : due) {
        if (t.next > now) continue;
        // The next due time is set before the call and in the live table, since the handler may
        // remove its own timer while it runs.
        for (auto& live : timers) {
          if (live.handler == t.handler) live.next = now + std::chrono::milliseconds(live.ms);
        }
        t.handler->onTimer();
      }
    }
  }

 private:
  // Under the address sanitizer the walk goes on after a fault, as the host's does, and the
  // sanitizer reports the freed entry; elsewhere it stops there (the fault is recorded).
#if defined(__SANITIZE_ADDRESS__)
  static constexpr bool kStepOnAfterFault = true;
#else
  static constexpr bool kStepOnAfterFault = false;
#endif
  void serveStrictly(const std::vector<pollfd>& polls) {
    // A larger count after a callback means that the callback changed a table during this walk.
    const std::size_t before = faults.size();
    for (auto it = fds.begin(); it != fds.end(); ++it) {
      // The walk covers the live table while polls is older, so a descriptor without a poll result
      // is passed over. POLLHUP and POLLERR count as ready, since a closed peer may bring no data.
      const auto ready = std::find_if(polls.begin(), polls.end(), [&](const pollfd& p) { return p.fd == it->first; });
      if (ready == polls.end() || !(ready->revents & (POLLIN | POLLHUP | POLLERR))) continue;
      inFd_ = true;
      it->second->onFDIsSet(it->first);
      inFd_ = false;
      // Must come before the iterator advances: the callback may have erased the entry it points
      // to.
      if (!kStepOnAfterFault && faults.size() != before) return;
    }
    const auto now = Clock::now();
    for (auto& t : timers) {
      if (t.next > now) continue;
      inTimer_ = true;
      t.handler->onTimer();
      inTimer_ = false;
      // Leaves before the due time is written, because t may refer to an element that was erased
      // or moved.
      if (!kStepOnAfterFault && faults.size() != before) return;
      t.next = now + std::chrono::milliseconds(t.ms);
    }
  }
  bool inFd_ = false;
  bool inTimer_ = false;
};

// Stands for the host's window frame and hands out its run loop through queryInterface, as a
// separate object. With loop null the query ends in kNoInterface. resizeView notes the wish and
// does not call the view's onSize in return.
class Frame final : public IPlugFrame {
 public:
  RunLoop* loop = nullptr;
  std::vector<ViewRect> resizes;
  tresult queryInterface(const TUID iid, void** obj) override {
    if (loop && Linux::IRunLoop::iid.matches(iid)) {
      *obj = static_cast<Linux::IRunLoop*>(loop);
      return kResultOk;
    }
    return answer<Frame, IPlugFrame>(this, iid, obj);
  }
  FAKES_NO_REFCOUNT
  tresult resizeView(IPlugView*, ViewRect* r) override {
    resizes.push_back(*r);
    return kResultOk;
  }
};

}  // namespace fakes
