#pragma once
// One-off reports of notable operational failures to the crash-report
// service: each distinct text is handled once per process and sent as a
// warning through the active client. A text handled while no client is
// active is recorded and never sent, not even after a client starts.

#include <string>
#include <string_view>
#include <vector>

namespace tovrin {

// Sends `text` as a warning, at most once per distinct text per process;
// bytes that are not UTF-8 are sent (and recorded) as U+FFFD.
void report_once(std::string_view text);

// The texts handled so far, in the order they came.
std::vector<std::string> reported_messages();

void reset_reports_for_test();

}
