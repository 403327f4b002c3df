#pragma once
// The built-in text tables, one file each; localisation.cpp looks them up.

#include "texts/localisation.h"

#include <span>

namespace tovrin {

std::span<const TranslationRow> english_ukrainian_text_table();
std::span<const LanguageTextRow> japanese_text_table();
std::span<const LanguageTextRow> polish_text_table();
std::span<const LanguageTextRow> spanish_text_table();
std::span<const LanguageTextRow> french_text_table();

}
