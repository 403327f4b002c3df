#pragma once
// The before-send hook of the crash-report client: every event, a crash as
// well as a one-off message, loses what could identify the user or the
// computer before it leaves, and the home folder and account names in its
// texts and file paths become "~". No event is ever dropped.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace tovrin {

// The home folder to replace: $HOME when set and valid UTF-8, else
// $USERPROFILE under the same condition, else empty. Read afresh each call.
std::string scrub_home_folder();

// Removes the user and the host name; empties breadcrumbs, tags and extra;
// keeps only the "os" context; scrubs the message, the log entry's message,
// the exceptions' values and the file paths of every stack frame.
nlohmann::json scrub_event(nlohmann::json event);

// Replaces `home` (when at least 2 bytes long) by "~", then every account
// folder under "/Users/", "\Users\" and "/home/" (with a drive letter and
// colon just before it) by "~".
std::string scrub_home_paths(std::string_view text, std::string_view home);

// Scrubs "filename" and "abs_path" of every frame in a list of stack frames,
// each only when present.
void scrub_frame_paths(nlohmann::json& frames, std::string_view home);

}
