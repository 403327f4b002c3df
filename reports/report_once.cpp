// The once-per-process guard in front of the crash-report service.

#include "reports/report_once.h"

#include "reports/crash_reports.h"

#include "base/text.h"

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

void report_once(std::string_view given)
{
    // Texts come from tools and the system and may hold any bytes; an event
    // carries UTF-8 only.
    const std::string text = replace_invalid_utf8(given);
    // Taken before the list's lock, which is then taken alone.
    std::shared_ptr<CrashClient> client = active_crash_client();
    std::lock_guard guard(REPORTED_MESSAGES.lock);
    auto& texts = REPORTED_MESSAGES.texts;
    if (std::find(texts.begin(), texts.end(), text) != texts.end())
        return;
    // Recorded even without a client: a text handled before the client starts
    // is never sent later in the same process. The capture only queues, so
    // holding the lock across it costs nothing and keeps two threads
    // reporting the same text to one event.
    texts.emplace_back(text);
    if (client)
        client->capture_message(text, ReportLevel::Warning);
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
