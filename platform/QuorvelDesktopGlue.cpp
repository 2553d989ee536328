/*
 * Runs a panel's completion inside the OpenPanel call itself, and tells a window's owner of the
 * close while the window still counts as visible.
 */
#include "platform/QuorvelDesktopGlue.h"

void QuorvelOpenFilePanel::OpenPanel(const QuorvelPanelCompletion& completion) {
  // Calling an empty std::function would throw std::bad_function_call, so an empty one is skipped.
  if (completion) completion(std::string());
}

void QuorvelSaveFilePanel::OpenPanel(const QuorvelPanelCompletion& completion) {
  if (completion) completion(std::string());
}

bool CQuorvelIndependentWindow::WindowShouldClose() {
  if (m_pGui != nullptr) m_pGui->OnWindowClosing();
  m_bVisible = false;
  return false;
}

std::vector<const AccessibilityText*> CQuorvelAccessibilityMacElement::Children(
    const std::vector<const AccessibilityText*>& baseChildren) const {
  std::vector<const AccessibilityText*> children = baseChildren;
  if (m_pElement != nullptr) children.push_back(m_pElement);
  return children;
}
