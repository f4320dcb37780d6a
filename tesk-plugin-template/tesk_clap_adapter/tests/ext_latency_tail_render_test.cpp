/*
 * Exercises the latency, tail and render tables against fake core objects whose fields the tests
 * change between calls. It follows values from the objects to the host, render modes from the host
 * to the object, and then the answers given when the instance or the object behind a table is
 * absent. Calls that cannot be served return zero or false and leave a line in the capture.
 */
#include <gtest/gtest.h>

#include <clap/ext/latency.h>
#include <clap/ext/render.h>
#include <clap/ext/tail.h>

#include "support/ext_fakes.hpp"

namespace tesk_clap_adapter::testing {
namespace {

class LatencyTailRender : public ExtFixture {
 protected:
  void SetUp() override {
    ExtFixture::SetUp();
    latency = static_cast<const clap_plugin_latency*>(extension(CLAP_EXT_LATENCY));
    tail = static_cast<const clap_plugin_tail*>(extension(CLAP_EXT_TAIL));
    render = static_cast<const clap_plugin_render*>(extension(CLAP_EXT_RENDER));
    ASSERT_NE(latency, nullptr);
    ASSERT_NE(tail, nullptr);
    ASSERT_NE(render, nullptr);
  }

  const clap_plugin_latency* latency = nullptr;
  const clap_plugin_tail* tail = nullptr;
  const clap_plugin_render* render = nullptr;
};

TEST_F(LatencyTailRender, AnswerTheCoresValues) {
  // Changed after the instance was initialised and still seen by the next get, so the value is not
  // fixed at init.
  objects->latency->frames = 96;
  EXPECT_EQ(latency->get(plugin), 96u);
  for (std::uint32_t frames : {0u, 480u, 4294967295u}) {
    objects->tail->frames = frames;
    EXPECT_EQ(tail->get(plugin), frames) << "passed on unchanged";
  }
  for (bool hard : {false, true}) {
    objects->render->hard = hard;
    EXPECT_EQ(render->has_hard_realtime_requirement(plugin), hard);
  }
}

TEST_F(LatencyTailRender, RenderSetAcceptsOnlyTheTwoModes) {
  // Realtime is 0 and Offline is 1 in CLAP, so -1 and 2 are the nearest values outside the range.
  // An empty line marks a row where no message is checked.
  struct Case {
    clap_plugin_render_mode mode;
    bool refuse;
    bool result;
    std::string line;
  } cases[] = {
      {CLAP_RENDER_REALTIME, false, true, ""},
      {CLAP_RENDER_OFFLINE, false, true, ""},
      {2, false, false, "render.set: unsupported render mode=2"},
      {-1, false, false, "render.set: unsupported render mode=-1"},
      {CLAP_RENDER_OFFLINE, true, false, "render.set: plugin rejected render mode Offline: not now"},
      {CLAP_RENDER_REALTIME, true, false, "render.set: plugin rejected render mode Realtime: not now"},
  };
  for (const auto& c : cases) {
    // Keeps a message from an earlier row from satisfying this one.
    capture.clear();
    objects->render->refuse = c.refuse;
    EXPECT_EQ(render->set(plugin, c.mode), c.result) << c.mode;
    if (!c.line.empty()) {
      EXPECT_TRUE(capture.contains(c.line)) << c.line;
    }
  }
  // Six calls leave four entries. Modes 2 and -1 are stopped before the object, while the two
  // refused modes do reach it and are turned down there.
  EXPECT_EQ(objects->render->modes, (std::vector<RenderMode>{RenderMode::Realtime, RenderMode::Offline,
                                                             RenderMode::Offline, RenderMode::Realtime}));
}

TEST_F(LatencyTailRender, MissingInstanceAndAbsentObjects) {
  // A plugin pointer without an instance behind it must get neutral answers through each of the
  // three tables.
  const auto* orphan = orphan_plugin();
  EXPECT_EQ(latency->get(orphan), 0u);
  EXPECT_EQ(tail->get(orphan), 0u);
  EXPECT_FALSE(render->has_hard_realtime_requirement(orphan));
  EXPECT_FALSE(render->set(orphan, 1));
  for (const char* line : {"latency.get: missing plugin instance", "tail.get: missing plugin instance",
                           "render.has_hard_realtime_requirement: missing plugin instance",
                           "render.set: missing plugin instance mode=1"}) {
    EXPECT_TRUE(capture.contains(line)) << line;
  }

  // The old instance goes first, so that the new one is built from the objects as they are after
  // the removal.
  destroy();
  objects->latency = nullptr;
  objects->tail = nullptr;
  objects->render = nullptr;
  create_and_init();
  // The pointer equals the one fetched from the destroyed instance, so the table is not owned by a
  // single instance.
  EXPECT_EQ(extension(CLAP_EXT_LATENCY), latency) << "latency is always offered";
  EXPECT_EQ(extension(CLAP_EXT_TAIL), nullptr);
  EXPECT_EQ(extension(CLAP_EXT_RENDER), nullptr);
  capture.clear();
  // A host may still hold a table it fetched earlier, so calls through tail and render must cope
  // even though the extensions are no longer offered.
  EXPECT_EQ(tail->get(plugin), 0u);
  EXPECT_FALSE(render->has_hard_realtime_requirement(plugin));
  EXPECT_FALSE(render->set(plugin, 0));
  for (const char* line : {"tail.get: plugin has no tail support",
                           "render.has_hard_realtime_requirement: plugin has no render support",
                           "render.set: plugin has no render support mode=0"}) {
    EXPECT_TRUE(capture.contains(line)) << line;
  }

  // The zero-latency warning is written once per process, whichever instance asks.
  const std::string warning = "latency.get: plugin has no latency support; returning zero latency";
  // Three calls on two instances give one line. As the warning is spent once per process, a test
  // that triggered it earlier in the same process would make this count 0.
  EXPECT_EQ(latency->get(plugin), 0u);
  EXPECT_EQ(latency->get(plugin), 0u);
  const clap_plugin* other = create_another();
  EXPECT_EQ(latency->get(other), 0u);
  EXPECT_EQ(capture.count(warning), 1u);
  other->destroy(other);
}

}  // namespace
}  // namespace tesk_clap_adapter::testing
