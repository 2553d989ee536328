/*
 * Exercises the panels, window, view and accessibility element directly, relying on their answers
 * being immediate, so no test waits or runs an event loop.
 */
#include "platform/QuorvelDesktopGlue.h"

#include <gtest/gtest.h>

namespace {

TEST(QuorvelDesktopGlue, PanelsAnswerCancelledOnce) {
  for (int kind = 0; kind < 2; ++kind) {
    int calls = 0;
    std::string chosen = "unset";
    // Capturing locals by reference works because the panel calls the completion before OpenPanel
    // returns.
    auto completion = [&](const std::string& path) {
      ++calls;
      chosen = path;
    };
    if (kind == 0)
      QuorvelOpenFilePanel().OpenPanel(completion);
    else
      QuorvelSaveFilePanel().OpenPanel(completion);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(chosen, "");
  }
  // A std::function made from nullptr is empty; the panel must accept it and call nothing.
  QuorvelOpenFilePanel().OpenPanel(nullptr);
}

TEST(QuorvelDesktopGlue, ClosingTheWindowHidesItAndTellsItsOwner) {
  struct Owner : IQuorvelWindowOwner {
    int closings = 0;
    void OnWindowClosing() override { ++closings; }
  } owner;
  CQuorvelIndependentWindow window;
  // The window keeps a bare pointer, so the owner is declared first and outlives it.
  window.SetGui(&owner);
  window.Show();
  EXPECT_FALSE(window.WindowShouldClose());
  EXPECT_FALSE(window.IsVisible());
  EXPECT_EQ(owner.closings, 1);
  window.Show();
  EXPECT_TRUE(window.IsVisible());
}

TEST(QuorvelDesktopGlue, ViewPixelFormatFollowsTheSRGBFlag) {
  MyMTLView view;
  EXPECT_EQ(view.LayerPixelFormat(), 80);
  view.SetSRGB(true);
  EXPECT_EQ(view.LayerPixelFormat(), 81);
}

TEST(QuorvelDesktopGlue, AccessibilityRootAppendsItsElement) {
  AccessibilityText content, other;
  CQuorvelAccessibilityMacElement root(&content);
  EXPECT_EQ(root.Label(), "Root");
  EXPECT_EQ(root.Children({&other}), (std::vector<const AccessibilityText*>{&other, &content}));
}

}  // namespace
