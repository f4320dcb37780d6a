// The editor view and the host run loop that drives the editor's main-thread work.
#include "clap_as_vst3/view.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include "clap_as_vst3/component.hpp"
#include "clap_as_vst3/os.hpp"
#include "support/fake_plugin.hpp"
#include "support/vst3_fakes.hpp"

using namespace clap_as_vst3;
using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// Gives each test an initialized component over a fake plug-in with an editor. The GUI flag is set
// after reset(), which clears it, and before the component is created. TearDown releases the
// component while library_, which it was built on, still exists.
class ViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::reset();
    fake::config.gui = true;
    library_ = fake::library();
    object_ = new ClapAsVst3(library_.get(), 0, nullptr);
    ASSERT_EQ(object_->initialize(nullptr), kResultOk);
  }
  void TearDown() override {
    object_->terminate();
    object_->release();
  }
  IEditController* controller() { return static_cast<IEditController*>(object_); }

  std::unique_ptr<Clap::Library> library_;
  ClapAsVst3* object_ = nullptr;
};

}  // namespace

// Follows one editor through its whole life: size queries, frame, attachment, resizing both ways
// and removal.
TEST_F(ViewTest, EmbedsTheX11EditorIntoTheHostWindow) {
  IPlugView* view = controller()->createView(kEditorViewType);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID), kResultTrue);
  EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeHWND), kResultFalse);

  ViewRect size{};
  ASSERT_EQ(view->getSize(&size), kResultOk);
  EXPECT_EQ(size.right, 640);
  EXPECT_EQ(size.bottom, 480);
  EXPECT_EQ(view->getSize(nullptr), kInvalidArgument);
  EXPECT_EQ(view->onSize(nullptr), kResultFalse);

  fakes::RunLoop loop;
  fakes::Frame frame;
  frame.loop = &loop;
  // The frame answers the run loop query with loop, which is how the view comes to have one;
  // setting a null frame further down takes it away again.
  ASSERT_EQ(view->setFrame(&frame), kResultOk);
  EXPECT_TRUE(os::hasRunLoop());

  // Larger than the fake allows and sent before attachment, so it must not reach the plug-in yet:
  // the first recorded GUI call is still "create".
  ViewRect big{0, 0, 800, 600};
  EXPECT_EQ(view->onSize(&big), kResultOk);
  ASSERT_EQ(view->attached(reinterpret_cast<void*>(0x4400001), kPlatformTypeX11EmbedWindowID), kResultOk);
  // 0x4400001 is 71303169 in decimal, and 640x480 is what the fake's size adjustment makes of
  // 800x600. The size has to be set before the window is shown.
  const std::vector<std::string> expected{"create", "set_parent 71303169", "set_size 640x480", "show"};
  EXPECT_EQ(fake::record.guiCalls, expected);

  ViewRect wish{0, 0, 900, 700};
  EXPECT_EQ(view->checkSizeConstraint(&wish), kResultTrue);
  EXPECT_EQ(wish.right, 640);
  EXPECT_EQ(view->canResize(), kResultTrue);

  // A resize the plug-in asks for from another thread reaches the frame on the idle tick.
  std::thread([this] { EXPECT_TRUE(object_->gui_request_resize(320, 200)); }).join();
  // The join above guarantees that the request was made before this tick, so exactly one resize
  // must arrive.
  loop.fireTimers();
  ASSERT_EQ(frame.resizes.size(), 1u);
  EXPECT_EQ(frame.resizes[0].right, 320);

  EXPECT_EQ(view->removed(), kResultOk);
  // The loop and the frame are locals, so the view must let go of them before the test ends.
  view->setFrame(nullptr);
  EXPECT_FALSE(os::hasRunLoop());
  view->release();
  EXPECT_EQ(fake::record.guiCalls.back(), "destroy");
}

// The fake logs set_parent and then answers false. The view must pass that on as kResultFalse and
// must not show the editor.
TEST_F(ViewTest, AttachedAnswersTheFailureWhenThePlugInRefusesTheWindow) {
  fake::config.guiAcceptsParent = false;
  IPlugView* view = controller()->createView(kEditorViewType);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->attached(reinterpret_cast<void*>(0x42), kPlatformTypeX11EmbedWindowID), kResultFalse);
  EXPECT_EQ(std::count(fake::record.guiCalls.begin(), fake::record.guiCalls.end(), "show"), 0);
  view->release();
}

TEST_F(ViewTest, RequestResizeWithoutFrameAndViewWithoutGuiCreation) {
  // Built directly, without a frame and without being attached. The callback therefore may report
  // nothing but false.
  auto* view = new WrappedView(object_->plugin()->plugin(), object_->plugin()->ext().gui, nullptr,
                               [](bool created) { EXPECT_FALSE(created); });
  EXPECT_FALSE(view->request_resize(100, 100));
  view->release();
  // No editor was created, so releasing the view must not call destroy either.
  EXPECT_TRUE(fake::record.guiCalls.empty());
}

// After reset() the GUI flag is off and the fake returns null for that extension, so createView
// has nothing to wrap.
TEST(ViewWithoutEditor, APlugInWithoutGuiHasNoView) {
  fake::reset();
  auto library = fake::library();
  auto* object = new ClapAsVst3(library.get(), 0, nullptr);
  ASSERT_EQ(object->initialize(nullptr), kResultOk);
  EXPECT_EQ(static_cast<IEditController*>(object)->createView(kEditorViewType), nullptr);
  object->terminate();
  object->release();
}

namespace {
// Counts idle ticks. The count goes up before during runs, so a tick in which the object detaches
// itself is still counted.
struct Counter final : os::IPlugObject {
  int calls = 0;
  std::function<void()> during;
  void onIdle() override {
    ++calls;
    if (during) during();
  }
};
}  // namespace

TEST(PlatformLayer, IdleTickFollowsAttachmentsOnTheHostRunLoop) {
  fakes::RunLoop loop;
  os::offerRunLoop(&loop);
  Counter a, b;
  os::attach(&a);
  os::attach(&b);
  // Two attached objects share one host timer, which must outlast the first detach and go with the
  // last.
  ASSERT_EQ(loop.timers.size(), 1u);
  EXPECT_EQ(loop.timers[0].ms, 10u);
  os::detach(&a);
  EXPECT_EQ(loop.timers.size(), 1u);
  os::attach(&b);  // twice: two calls per tick
  loop.fireTimers();
  EXPECT_EQ(b.calls, 2);
  os::detach(&b);  // every entry
  EXPECT_TRUE(loop.timers.empty());

  // An object that detaches itself inside its tick gets no further call; the others do.
  Counter self, other;
  // self is attached twice, so without the detach it would get two calls in this tick; the
  // expected count of 1 shows that its second entry is dropped while the tick is under way.
  self.during = [&self] { os::detach(&self); };
  os::attach(&self);
  os::attach(&self);
  os::attach(&other);
  loop.fireTimers();
  EXPECT_EQ(self.calls, 1);
  EXPECT_EQ(other.calls, 1);
  os::detach(&other);
  // The loop is a local, so it must be withdrawn before it goes out of scope.
  os::withdrawRunLoop(&loop);
}

TEST(PlatformLayer, WatchedDescriptorsMoveWithTheRunLoop) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int fired = 0;
  // Watched before there is a run loop: the watch has to be kept and registered once a loop is
  // offered.
  ASSERT_TRUE(os::watchFd(fds[0], os::kFdRead, [&fired](int, std::uint32_t) { ++fired; }));
  EXPECT_FALSE(os::watchFd(fds[0], os::kFdRead, [](int, std::uint32_t) {}));
  fakes::RunLoop first, second;
  os::offerRunLoop(&first);
  // A second offer does not move the descriptor: it stays with the first loop until that one is
  // withdrawn, and then appears in the second.
  os::offerRunLoop(&second);
  ASSERT_EQ(first.fds.size(), 1u);
  first.fds[fds[0]]->onFDIsSet(fds[0]);
  EXPECT_EQ(fired, 1);
  os::withdrawRunLoop(&first);
  EXPECT_TRUE(first.fds.empty());
  ASSERT_EQ(second.fds.size(), 1u);
  EXPECT_TRUE(os::unwatchFd(fds[0]));
  EXPECT_TRUE(second.fds.empty());
  os::withdrawRunLoop(&second);

  // Write readiness comes from the idle tick: the host's run loop reports reads only.
  std::uint32_t seen = 0;
  ASSERT_TRUE(os::watchFd(fds[1], os::kFdRead, [&seen](int, std::uint32_t events) { seen |= events; }));
  // fds[1] is the pipe's write end and is writable straight away, yet only reading was asked for,
  // so nothing may be reported. After modifyFd the same state must give kFdWrite alone.
  os::tick();
  EXPECT_EQ(seen, 0u);
  ASSERT_TRUE(os::modifyFd(fds[1], os::kFdRead | os::kFdWrite));
  os::tick();
  EXPECT_EQ(seen, os::kFdWrite);
  EXPECT_TRUE(os::unwatchFd(fds[1]));
  close(fds[0]);
  close(fds[1]);
}

TEST(PlatformLayer, DescriptorsWatchedOrUnwatchedInsideTheHostsCallbackReachItsRunLoopOnTheNextTick) {
  // As an editor whose helper ended: the socket's callback lets go of the socket and watches
  // the socket of a new helper, inside the host's onFDIsSet, while the host walks its table.
  int dead[2], fresh[2];
  ASSERT_EQ(pipe(dead), 0);
  ASSERT_EQ(pipe(fresh), 0);
  fakes::RunLoop loop;
  // Makes the loop walk its live tables, so a change made inside a callback is recorded as a
  // fault.
  loop.strict = true;
  os::offerRunLoop(&loop);
  Counter ticking;
  // Keeps an idle timer on the loop, whose tick carries out the changes put off during the
  // callback.
  os::attach(&ticking);
  int freshCalls = 0;
  ASSERT_TRUE(os::watchFd(dead[0], os::kFdRead, [&](int fd, std::uint32_t) {
    EXPECT_TRUE(os::unwatchFd(fd));
    EXPECT_TRUE(os::watchFd(fresh[0], os::kFdRead, [&](int, std::uint32_t) { ++freshCalls; }));
  }));
  // Closing the write end makes poll() report a hang-up on dead[0], which the loop treats as
  // ready.
  close(dead[1]);  // the helper's end of the socket: the host sees the descriptor set
  // Long enough for the callback and for a later 10 ms tick that brings the tables up to date.
  loop.serve(std::chrono::milliseconds(30));
  EXPECT_TRUE(loop.faults.empty()) << loop.faults.front();
  EXPECT_EQ(loop.fds.count(dead[0]), 0u);  // let go of on the tick that followed
  ASSERT_EQ(loop.fds.count(fresh[0]), 1u);
  ASSERT_EQ(write(fresh[1], "x", 1), 1);
  loop.serve(std::chrono::milliseconds(20));
  // The byte is not read, so the descriptor stays ready and may be reported in several rounds;
  // hence at least one call, not exactly one.
  EXPECT_GE(freshCalls, 1);
  EXPECT_TRUE(os::unwatchFd(fresh[0]));
  // Outside a callback no delay is needed, so the unwatch must show at once.
  EXPECT_TRUE(loop.fds.empty());
  os::detach(&ticking);
  os::withdrawRunLoop(&loop);
  EXPECT_TRUE(loop.faults.empty());
  // dead[1] is left out because it was closed above.
  for (int fd : {dead[0], fresh[0], fresh[1]}) close(fd);
}

// The view is held past the component's end, as a host may do. terminate() has to destroy the
// editor while the view is still attached.
TEST(ViewLifetime, AViewOutlivingItsComponentIsHarmless) {
  fake::reset();
  fake::config.gui = true;
  auto library = fake::library();
  auto* object = new ClapAsVst3(library.get(), 0, nullptr);
  ASSERT_EQ(object->initialize(nullptr), kResultOk);
  IPlugView* view = static_cast<IEditController*>(object)->createView(kEditorViewType);
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(view->attached(reinterpret_cast<void*>(7), kPlatformTypeX11EmbedWindowID), kResultOk);
  object->terminate();
  EXPECT_EQ(fake::record.guiCalls.back(), "destroy");
  object->release();
  ViewRect r{};
  // The component is gone by now, so the view must answer with a failure instead of asking the
  // plug-in for its size.
  EXPECT_EQ(view->getSize(&r), kResultFalse);
  view->release();
}
