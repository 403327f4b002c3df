// Fuzzes the settings file's reader and writer: any UTF-8 text (a settings
// file that can be read at all) gives a record whose written text is UTF-8
// again and reads back as the same record, so a rewrite never changes what
// the user stored.

#include "base/text.h"
#include "config/settings.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!tovrin::is_valid_utf8(text))
        return 0;
    tovrin::Settings first = tovrin::parse_settings(text);
    std::string written = tovrin::render_settings(first);
    if (!tovrin::is_valid_utf8(written))
        std::abort();
    tovrin::Settings second = tovrin::parse_settings(written);
    if (!(second == first))
        std::abort();
    // Written once more, the text is the same.
    if (tovrin::render_settings(second) != written)
        std::abort();
    return 0;
}
