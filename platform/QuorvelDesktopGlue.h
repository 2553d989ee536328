#pragma once
// Headless stand-ins of the desktop glue classes (file panels, an editor's own
// window, the Metal-backed view, accessibility). Nothing in the deliverables
// creates them and no desktop exists here: a panel answers "cancelled" at once,
// the window and view only keep their state.

#include <functional>
#include <string>
#include <vector>

// Completion of a file panel: the chosen path, or an empty text when cancelled.
using QuorvelPanelCompletion = std::function<void(const std::string& path)>;

class QuorvelOpenFilePanel {
 public:
  // Calls the completion once, with an empty text.
  void OpenPanel(const QuorvelPanelCompletion& completion);
};

class QuorvelSaveFilePanel {
 public:
  void OpenPanel(const QuorvelPanelCompletion& completion);
};

// The editor that owns an independent window hears when it is being closed.
class IQuorvelWindowOwner {
 public:
  virtual void OnWindowClosing() = 0;

 protected:
  ~IQuorvelWindowOwner() = default;
};

class CQuorvelIndependentWindow {
 public:
  void SetGui(IQuorvelWindowOwner* gui) { m_pGui = gui; }
  IQuorvelWindowOwner* GetGui() const { return m_pGui; }
  void Show() { m_bVisible = true; }
  bool IsVisible() const { return m_bVisible; }
  // Tells the owner, hides the window and refuses the close: it can be shown again.
  bool WindowShouldClose();

 private:
  IQuorvelWindowOwner* m_pGui = nullptr;  // not owned
  bool m_bVisible = false;
};

class MyMTLView {
 public:
  static constexpr int kPixelFormatBGRA8 = 80;
  static constexpr int kPixelFormatBGRA8sRGB = 81;

  // Set before the layer exists; they take effect when it is made.
  void SetSRGB(bool sRGB) { m_bSRGB = sRGB; }
  void SetUseLogicHacks(bool use) { m_bUseLogicHacks = use; }
  int LayerPixelFormat() const { return m_bSRGB ? kPixelFormatBGRA8sRGB : kPixelFormatBGRA8; }
  bool ResizesWithSuperlayer() const { return m_bUseLogicHacks; }

 private:
  bool m_bSRGB = false;
  bool m_bUseLogicHacks = false;
};

class AccessibilityText {};

class CQuorvelAccessibilityMacElement {
 public:
  explicit CQuorvelAccessibilityMacElement(const AccessibilityText* element) : m_pElement(element) {}
  const std::string& Label() const { return m_Label; }
  // The base children, then the element standing for the editor's content.
  std::vector<const AccessibilityText*> Children(const std::vector<const AccessibilityText*>& baseChildren) const;

 private:
  std::string m_Label = "Root";
  const AccessibilityText* m_pElement;
};
