// The tovrin executable. For now it reads its options and settings and shows
// them; the start-up of the application comes here later.

#include "app/options.h"
#include "app/settings.h"

#include <cstdio>

int main(int argc, char** argv)
{
    tovrin::set_process_arguments(argc, argv);
    std::string text = tovrin::format_opts(*tovrin::OPTS) + "\n";
    text += "settings (" + tovrin::settings_path() + "):\n";
    text += tovrin::render_settings(tovrin::load_settings());
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}
