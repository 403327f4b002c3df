#pragma once
// What the update and news notices take from the update state and the feed:
// the version to announce and the texts of a language.

#include "update/feed.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tovrin {

// The version of an Available status unless the user chose to skip it
// (the settings' `update_skip`, loaded without the lock).
std::optional<std::string> unskipped_update_version();

// The item's title and body for a two-letter language code, else for "en",
// else two empty texts.
NewsText news_texts_for_language(const NewsItem& item, std::string_view code);

// The text for the code, else for "en", else nothing.
std::optional<std::string> text_for_language(const std::map<std::string, std::string>& texts, std::string_view code);

}
