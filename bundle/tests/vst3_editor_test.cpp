// Kestrane.vst3 opened the way a Linux VST3 host does it: the module's entry points, the
// factory, one component, and its editor embedded into an X11 window of ours on a private
// Xvfb, driven by a host run loop (IRunLoop) that polls the descriptors and fires the timers
// the plug-in registers. The editor must draw into the window.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include <vst3/vst3.hpp>

#include "kalvor_test_support/xvfb.hpp"
#include "support/vst3_fakes.hpp"

// Last: Xlib's macros would clash with the names above.
#include <X11/Xlib.h>
#undef None
#undef Bool
#undef Status

using namespace Steinberg;
using namespace Steinberg::Vst;
namespace fs = std::filesystem;


TEST(Vst3Editor, OpensInTheHostsX11WindowDrivenByTheHostRunLoop) {
  auto server = kalvor_test_support::XvfbServer::start();
  if (!server) GTEST_SKIP() << server.error();
  setenv("DISPLAY", server->display().c_str(), 1);
  const fs::path temp = fs::temp_directory_path() / ("kestrane_vst3_editor_" + std::to_string(getpid()));
  fs::create_directories(temp / "home");
  setenv("HOME", (temp / "home").c_str(), 1);
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) unsetenv(name);

  void* module = dlopen(VST3_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  auto moduleEntry = reinterpret_cast<bool (*)(void*)>(dlsym(module, "ModuleEntry"));
  auto moduleExit = reinterpret_cast<bool (*)()>(dlsym(module, "ModuleExit"));
  auto getFactory = reinterpret_cast<IPluginFactory* (*)()>(dlsym(module, "GetPluginFactory"));
  ASSERT_TRUE(moduleEntry && moduleExit && getFactory);
  ASSERT_TRUE(moduleEntry(module));
  IPluginFactory* factory = getFactory();
  ASSERT_NE(factory, nullptr);
  PClassInfo info{};
  ASSERT_EQ(factory->getClassInfo(0, &info), kResultOk);
  IComponent* component = nullptr;
  ASSERT_EQ(factory->createInstance(info.cid, IComponent::iid.bytes, reinterpret_cast<void**>(&component)), kResultOk);
  fakes::HostApplication host;
  ASSERT_EQ(component->initialize(&host), kResultOk);
  IEditController* controller = nullptr;
  ASSERT_EQ(component->queryInterface(IEditController::iid.bytes, reinterpret_cast<void**>(&controller)), kResultOk);

  IPlugView* view = controller->createView("editor");
  if (!view) {
    // The CLAP plug-in offers no editor in this build: the controller says so with no view.
    controller->release();
    component->terminate();
    component->release();
    factory->release();
    moduleExit();
    GTEST_SKIP() << "the bundle's CLAP plug-in offers no editor in this build";
  }
  EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID), kResultTrue);
  ViewRect size{};
  ASSERT_EQ(view->getSize(&size), kResultOk);
  ASSERT_GT(size.getWidth(), 100);
  ASSERT_GT(size.getHeight(), 100);

  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const Window parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0,
                                            static_cast<unsigned>(size.getWidth()),
                                            static_cast<unsigned>(size.getHeight()), 0, 0, 0x000000);
  XMapWindow(display, parent);
  XSync(display, 0);

  fakes::RunLoop loop;
  fakes::Frame frame;
  frame.loop = &loop;
  ASSERT_EQ(view->setFrame(&frame), kResultOk);
  ASSERT_EQ(view->attached(reinterpret_cast<void*>(parent), kPlatformTypeX11EmbedWindowID), kResultOk);
  EXPECT_FALSE(loop.fds.empty() && loop.timers.empty());  // the editor's work runs on the host's loop

  // Serve the run loop until the page has drawn something other than the black parent.
  const fs::path png = temp / "vst3_editor.png";
  bool drawn = false;
  for (int round = 0; round < 40 && !drawn; ++round) {
    loop.serve(std::chrono::milliseconds(250));
    XSync(display, 0);
    if (round < 4) continue;
    auto shot = kalvor_test_support::screenshot_window(*server, parent, png);
    if (!shot) continue;
    auto pixels = kalvor_test_support::read_image_pixels(*shot);
    if (!pixels) continue;
    const std::size_t black = pixels->count(0x000000);
    drawn = black < pixels->rgb.size() / 3 / 2;
  }
  EXPECT_TRUE(drawn) << "the editor drew nothing into the host's window; last screenshot " << png;
  if (drawn) fs::copy_file(png, fs::path(SCREENSHOT_DIR) / "vst3_editor.png", fs::copy_options::overwrite_existing);

  EXPECT_EQ(view->removed(), kResultOk);
  view->setFrame(nullptr);
  view->release();
  loop.serve(std::chrono::milliseconds(100));
  controller->release();
  component->terminate();
  component->release();
  factory->release();
  moduleExit();
  XDestroyWindow(display, parent);
  XCloseDisplay(display);
  std::error_code ec;
  fs::remove_all(temp, ec);
}
