/*
 * Prints each alert to standard error and keeps the latest ones in a process-wide record until
 * they are taken. One mutex guards that record, so alerts may come from several threads.
 */
#include "platform/QuorvelAlerts.h"

#include <cstdio>
#include <deque>
#include <mutex>

namespace {
// Only the latest alerts are kept, so a long session cannot grow the record.
constexpr size_t kKeptAlerts = 64;

// Built on first use, so an alert raised during static initialisation already finds a working
// mutex.
std::mutex& AlertMutex() {
  static std::mutex mutex;
  return mutex;
}
std::deque<QuorvelAlertRecord>& AlertRecord() {
  static std::deque<QuorvelAlertRecord> record;
  return record;
}
}  // namespace

void QuorvelRecordAlert(const std::string& title, const std::string& message, int32_t kind) {
  std::fprintf(stderr, "[Quorvel] %s: %s\n", title.c_str(), message.c_str());
  std::lock_guard<std::mutex> lock(AlertMutex());
  auto& record = AlertRecord();
  // The 65th alert pushes out the oldest.
  if (record.size() == kKeptAlerts) record.pop_front();
  record.push_back({title, message, kind});
}

std::vector<QuorvelAlertRecord> QuorvelTakeRecordedAlerts() {
  std::lock_guard<std::mutex> lock(AlertMutex());
  auto& record = AlertRecord();
  std::vector<QuorvelAlertRecord> taken(record.begin(), record.end());
  record.clear();
  return taken;
}
