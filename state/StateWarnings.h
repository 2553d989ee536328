#pragma once
// Warnings of the state code ("WARNING: …", the module's product name as
// title, kind 1). They never block and are shown every time they are raised.

#include <string>

void ShowStateWarning(const std::string& text);

// "WARNING: This <what> is incompatible with the current version …"
void ShowVersionIncompatibleWarning(const std::string& what);
