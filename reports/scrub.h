#pragma once
// The before-send hook of the crash-report client: every event, a crash as
// well as a one-off message, loses what could identify the user or the
// computer before it leaves, and the home folder and account names in its
// texts and file paths become "~". No event is ever dropped.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace tovrin {

// The home folder to replace: $HOME when set and valid UTF-8, else
// $USERPROFILE under the same condition, else empty. Read afresh each call.
std::string scrub_home_folder();

// Removes the user and the host name; empties breadcrumbs, tags and extra;
// keeps only the "os" context; scrubs (scrub_text) the message, the log
// entry's message, the exceptions' values and the file paths of every stack frame.
nlohmann::json scrub_event(nlohmann::json event);

// What names the person and the computer in a text.
struct PersonalNames {
    std::string home;                 // see scrub_home_folder
    std::vector<std::string> logins;  // the account's login name (from the passwd entry, USER, LOGNAME, the home's last part)
    std::vector<std::string> hosts;   // the host name, whole and up to its first dot
};
// Read afresh each call.
PersonalNames personal_names();

// scrub_home_paths, then every e-mail address (letters of any script and
// their combining marks on both sides of the "@") becomes "[email]"; the
// value of every name=value pair whose name equals or ends with "token",
// "key", "secret", "password", "passwd", "auth" or "session" (in any case),
// and every token-like run (32 or more letters and digits with a digit among
// them, a known access-token prefix such as "ghp_", or 32 or more base64
// characters with an upper-case letter, a lower-case letter and a digit, not
// beginning with "/" or following "~") "[token]"; and the host and login
// names, as whole words in ASCII's either case, "[host]" and "[user]". A word
// ends at anything but an ASCII letter, a digit, "_" or "-" (a full stop
// too); a name that holds a full stop matches whole. The process's locale
// changes nothing.
std::string scrub_text(std::string_view text, const PersonalNames& names);

// Replaces `home` (when at least 2 bytes long) by "~", then every account
// folder under "/Users/", "\Users\" and "/home/" (with a drive letter and
// colon just before it) by "~".
std::string scrub_home_paths(std::string_view text, std::string_view home);

}
