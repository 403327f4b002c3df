// The once-per-process guard in front of the crash-report service.

#include "reports/report_once.h"

#include <algorithm>
#include <mutex>

namespace tovrin {

namespace {

struct ReportedMessages {
    std::mutex lock;
    std::vector<std::string> texts;
};

ReportedMessages REPORTED_MESSAGES;

}

void report_once(std::string_view text)
{
    std::lock_guard guard(REPORTED_MESSAGES.lock);
    auto& texts = REPORTED_MESSAGES.texts;
    if (std::find(texts.begin(), texts.end(), text) != texts.end())
        return;
    // Recorded even without a client: a text handled before the client starts
    // is never sent later in the same process.
    texts.emplace_back(text);
}

std::vector<std::string> reported_messages()
{
    std::lock_guard guard(REPORTED_MESSAGES.lock);
    return REPORTED_MESSAGES.texts;
}

void reset_reports_for_test()
{
    std::lock_guard guard(REPORTED_MESSAGES.lock);
    REPORTED_MESSAGES.texts.clear();
}

}
