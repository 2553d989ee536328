/*
 * Runs a caller's task and stops its exceptions here, printing their text only for types derived
 * from std::exception.
 */
#include "platform/QuorvelGuardedCall.h"

#include <cstdio>
#include <exception>

void QuorvelRunGuarded(const char* what, const std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "[Quorvel] %s failed: %s\n", what, error.what());
  } catch (...) {
    std::fprintf(stderr, "[Quorvel] %s failed\n", what);
  }
}
