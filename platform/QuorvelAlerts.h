#pragma once
// Alerts never block here: each one is written to standard error and kept in a
// small process-wide record that tests read.

#include <cstdint>
#include <string>
#include <vector>

struct QuorvelAlertRecord {
  std::string title;
  std::string message;
  int32_t kind = 0;
};

void QuorvelRecordAlert(const std::string& title, const std::string& message, int32_t kind);
// The alerts recorded since the last call, oldest first; clears the record.
std::vector<QuorvelAlertRecord> QuorvelTakeRecordedAlerts();
