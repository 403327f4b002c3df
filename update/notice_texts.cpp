// The notices' view of the update state and the feed's per-language texts.

#include "update/notice_texts.h"

#include "config/settings.h"
#include "update/update_state.h"

namespace tovrin {

// Reads the update status and the feed's translated texts for the notices and changes neither, so
// callers can ask as often as they redraw.
std::optional<std::string> unskipped_update_version()
{
    UpdateStatus status = update_status();
    // The skip matches one exact version, so skipping 2.1 still lets 2.2 be announced.
    if (status.kind != UpdateStatusKind::Available || status.version == load_settings().update_skip)
        return std::nullopt;
    return status.version;
}

NewsText news_texts_for_language(const NewsItem& item, std::string_view code)
{
    if (auto found = item.text.find(std::string(code)); found != item.text.end())
        return found->second;
    if (auto english = item.text.find("en"); english != item.text.end())
        return english->second;
    return NewsText {};
}

std::optional<std::string> text_for_language(const std::map<std::string, std::string>& texts, std::string_view code)
{
    // Only a missing key leads on to "en": an entry whose text is empty is returned as it is.
    if (auto found = texts.find(std::string(code)); found != texts.end())
        return found->second;
    if (auto english = texts.find("en"); english != texts.end())
        return english->second;
    return std::nullopt;
}

}
