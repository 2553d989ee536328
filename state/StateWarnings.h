#pragma once
// Warnings of the state code ("WARNING: …", the module's product name as
// title). They never block and are shown every time they are raised.

#include <string>

// Where warnings go; standard error until the platform's alert takes over.
// Tests install their own to read what was shown.
using StateWarningSink = void (*)(const std::string& title, const std::string& text);
StateWarningSink SetStateWarningSink(StateWarningSink sink);

void ShowStateWarning(const std::string& text);
