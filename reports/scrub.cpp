// Scrubbing events before they are sent.

#include "reports/scrub.h"

#include "base/text.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cwctype>
#include <locale.h>
#include <map>
#include <pwd.h>
#include <unistd.h>

namespace tovrin {

namespace {

// The folders that hold one folder per account. "/home/" is the Linux one:
// another account's home, or ours with HOME unset, would otherwise leave a
// user name in the report.
constexpr std::array<std::string_view, 3> ACCOUNT_FOLDER_PREFIXES { "/Users/", "\\Users\\", "/home/" };

bool ends_account_name(char c)
{
    return c == ' ' || c == '"' || c == '\'' || c == '/' || c == ':' || c == '\\';
}

// ASCII only, whatever the process's locale says of other bytes: in a
// single-byte locale a byte of a UTF-8 character could pass for a letter.
bool is_ascii_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_ascii_letter_or_digit(char c)
{
    return is_ascii_letter(c) || (c >= '0' && c <= '9');
}

char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string replace_home(std::string_view text, std::string_view home)
{
    std::string result;
    size_t from = 0;
    while (true) {
        size_t found = text.find(home, from);
        if (found == std::string_view::npos)
            break;
        result.append(text, from, found - from);
        result += '~';
        from = found + home.size();
    }
    result.append(text, from);
    return result;
}

std::string replace_account_folders(std::string_view text, std::string_view prefix)
{
    std::string result;
    size_t passed = 0;
    while (true) {
        size_t found = text.find(prefix, passed);
        if (found == std::string_view::npos)
            break;
        size_t span = found;
        if (found - passed >= 2 && is_ascii_letter(text[found - 2]) && text[found - 1] == ':')
            span = found - 2;
        size_t name_end = found + prefix.size();
        while (name_end < text.size() && !ends_account_name(text[name_end]))
            ++name_end;
        result.append(text, passed, span - passed);
        result += '~';
        passed = name_end;
    }
    result.append(text, passed);
    return result;
}

// Characters that go on a login or host name; a name is replaced only where
// none of them is next to it, so "ann" leaves "annual" and "ann-pc" alone. A
// full stop ends a word ("ann-pc.local", "waiting for ann..."), while a name
// that holds one (the full host name) still matches whole.
bool is_name_character(char c)
{
    return is_ascii_letter_or_digit(c) || c == '_' || c == '-';
}

bool equal_ignoring_case(std::string_view a, std::string_view b)
{
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::string replace_word(std::string_view text, std::string_view word, std::string_view by)
{
    std::string result;
    size_t passed = 0;
    size_t at = 0;
    while (at + word.size() <= text.size()) {
        bool starts = at == 0 || !is_name_character(text[at - 1]);
        size_t end = at + word.size();
        bool ends = end == text.size() || !is_name_character(text[end]);
        if (starts && ends && equal_ignoring_case(text.substr(at, word.size()), word)) {
            result.append(text, passed, at - passed);
            result += by;
            passed = at = end;
            continue;
        }
        ++at;
    }
    result.append(text, passed);
    return result;
}

// The character classes of the C.UTF-8 locale, made once and used through
// the *_l functions, so that the process's own locale (set by the toolkit
// from LANG, or none) changes nothing.
struct Utf8Classes {
    locale_t locale { ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t {}) };
    wctype_t combining { locale == locale_t {} ? wctype_t {} : ::wctype_l("combining", locale) };
};

constexpr char32_t ZERO_WIDTH_NON_JOINER = 0x200C;
constexpr char32_t ZERO_WIDTH_JOINER = 0x200D;

// Whether a character beyond ASCII is a letter or a digit of some script, or
// a combining mark that goes with one: a decomposed "é", a Thai tone mark,
// the virama of the Indic scripts (U+094D, U+09CD, U+0BCD), which glibc does
// not count as letters. The zero-width joiners sit inside words of those
// scripts too. Without the C.UTF-8 locale every character beyond ASCII but
// white space counts, so an address is rather cut too wide than let through.
bool is_letter_beyond_ascii(char32_t code_point)
{
    static const Utf8Classes classes;
    if (code_point == ZERO_WIDTH_NON_JOINER || code_point == ZERO_WIDTH_JOINER)
        return true;
    if (classes.locale == locale_t {} || classes.combining == wctype_t {})
        return !is_unicode_white_space(code_point);
    wint_t character = static_cast<wint_t>(code_point);
    return ::iswalnum_l(character, classes.locale) != 0 || ::iswctype_l(character, classes.combining, classes.locale) != 0;
}

// The length of the character at `index` when it is one of an address: an
// ASCII letter or digit, one of `ascii_marks`, or a letter beyond ASCII; 0
// when it is not.
size_t address_character_at(std::string_view text, size_t index, std::string_view ascii_marks)
{
    unsigned char byte = static_cast<unsigned char>(text[index]);
    if (byte < 0x80)
        return is_ascii_letter_or_digit(static_cast<char>(byte)) || ascii_marks.find(static_cast<char>(byte)) != std::string_view::npos ? 1 : 0;
    char32_t code_point = 0;
    size_t length = decode_utf8_at(text, index, code_point);
    return length != 0 && is_letter_beyond_ascii(code_point) ? length : 0;
}

constexpr std::string_view LOCAL_PART_MARKS = "._%+-";
constexpr std::string_view DOMAIN_MARKS = ".-";

// Where the run of address characters that ends at `end` begins, no earlier
// than `limit`: UTF-8 is walked backwards to each character's first byte.
size_t local_part_start(std::string_view text, size_t end, size_t limit)
{
    size_t begin = end;
    while (begin > limit) {
        size_t start = begin - 1;
        while (start > limit && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        size_t length = address_character_at(text, start, LOCAL_PART_MARKS);
        if (length != begin - start)
            break;
        begin = start;
    }
    return begin;
}

// name@domain.tld, the domain holding a dot between two labels; the name and
// the domain may hold letters of any script (josé@exämple.com).
std::string replace_email_addresses(std::string_view text)
{
    std::string result;
    size_t passed = 0;
    for (size_t at = text.find('@'); at != std::string_view::npos; at = text.find('@', at + 1)) {
        if (at < passed)
            continue;
        size_t begin = local_part_start(text, at, passed);
        size_t end = at + 1;
        while (end < text.size()) {
            size_t length = address_character_at(text, end, DOMAIN_MARKS);
            if (length == 0)
                break;
            end += length;
        }
        while (end > at + 1 && (text[end - 1] == '.' || text[end - 1] == '-'))
            --end;
        std::string_view domain = text.substr(at + 1, end - at - 1);
        size_t dot = domain.find('.');
        if (begin == at || dot == std::string_view::npos || dot == 0 || domain.front() == '-')
            continue;
        result.append(text, passed, begin - passed);
        result += "[email]";
        passed = end;
        at = end - 1;
    }
    result.append(text, passed);
    return result;
}

bool is_token_character(char c)
{
    return is_ascii_letter_or_digit(c) || c == '_' || c == '-' || c == '+';
}

// The names of name=value pairs whose value is a secret however short
// ("?token=3f9a7c2e91b4", "api_key=k1"): the name equals or ends with one of
// these, in any case, so "keyboard" and "author" are not among them.
constexpr std::array<std::string_view, 7> SECRET_NAME_ENDINGS { "token", "key", "secret", "password", "passwd", "auth", "session" };

bool is_pair_name_character(char c)
{
    return is_ascii_letter_or_digit(c) || c == '_' || c == '-' || c == '.';
}

bool names_a_secret(std::string_view name)
{
    return std::any_of(SECRET_NAME_ENDINGS.begin(), SECRET_NAME_ENDINGS.end(), [&](std::string_view ending) {
        return name.size() >= ending.size() && equal_ignoring_case(name.substr(name.size() - ending.size()), ending);
    });
}

bool ends_pair_value(char c)
{
    return c == '&' || c == ';' || c == '"' || c == '\'' || c == '`' || c == ' ' || c == '\t' || c == '\n' || c == '\r'
        || c == '\v' || c == '\f';
}

// The value of each such pair becomes "[token]". It ends at "&", ";", a
// quote, white space or the end; a value in quotes goes on to its closing
// quote, so "password='two words'" loses both.
std::string replace_secret_values(std::string_view text)
{
    std::string result;
    size_t passed = 0;
    for (size_t equals = text.find('='); equals != std::string_view::npos; equals = text.find('=', equals + 1)) {
        if (equals < passed)
            continue;
        size_t name_begin = equals;
        while (name_begin > passed && is_pair_name_character(text[name_begin - 1]))
            --name_begin;
        if (!names_a_secret(text.substr(name_begin, equals - name_begin)))
            continue;
        size_t begin = equals + 1;
        size_t end = begin;
        if (begin < text.size() && (text[begin] == '"' || text[begin] == '\'' || text[begin] == '`')) {
            ++begin;
            end = std::min(text.find(text[equals + 1], begin), text.size());
        } else {
            while (end < text.size() && !ends_pair_value(text[end]))
                ++end;
        }
        if (end == begin)
            continue;
        result.append(text, passed, begin - passed);
        result += "[token]";
        passed = end;
        equals = end - 1;
    }
    result.append(text, passed);
    return result;
}

// ASCII only, whatever the locale says of other bytes.
bool is_base64_character(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// The beginnings of access tokens that are secrets however short the rest.
constexpr std::array<std::string_view, 11> TOKEN_PREFIXES { "ghp_", "gho_", "ghu_", "ghs_", "ghr_", "github_pat_", "glpat-",
    "xoxb-", "xoxp-", "sk-", "AKIA" };
constexpr size_t LONG_TOKEN = 32;
constexpr size_t PREFIXED_TOKEN = 16;

// Runs of letters, digits and - _ + that look like a key, a token or a
// digest: 32 or more of them with a digit among them, or a known token
// prefix with 16 or more in all.
bool looks_like_token(std::string_view run)
{
    bool has_digit = std::any_of(run.begin(), run.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (run.size() >= LONG_TOKEN && has_digit)
        return true;
    return run.size() >= PREFIXED_TOKEN
        && std::any_of(TOKEN_PREFIXES.begin(), TOKEN_PREFIXES.end(), [&](std::string_view prefix) { return run.starts_with(prefix); });
}

// Replaces by "[token]" every run of the characters `in_run` takes that
// `secret` takes for a secret, given the run, the length of the base64
// padding ("=") after it, which goes with it, and the character before it.
template<typename InRun, typename Secret>
std::string replace_secret_runs(std::string_view text, InRun in_run, Secret secret)
{
    std::string result;
    size_t at = 0;
    while (at < text.size()) {
        if (!in_run(text[at])) {
            result += text[at++];
            continue;
        }
        size_t end = at;
        while (end < text.size() && in_run(text[end]))
            ++end;
        size_t padded = end;
        while (padded < text.size() && text[padded] == '=')
            ++padded;
        std::string_view run = text.substr(at, end - at);
        if (secret(run, padded - end, at == 0 ? '\0' : text[at - 1])) {
            result += "[token]";
            at = padded;
        } else {
            result += run;
            at = end;
        }
    }
    return result;
}

// A base64 secret (an access key) is cut by its "/" into runs too short
// for the rule above: a run of 32 or more base64 characters (its padding
// counted) with an upper-case letter, a lower-case letter and a digit among
// them is one too. A run that begins with "/" or follows "~" is a file path
// ("/usr/lib/x86_64-linux-gnu", "~/Library/Logs"), and so is any run that
// lacks one of the three kinds, as most relative paths do.
bool looks_like_base64_secret(std::string_view run, size_t padding, char before)
{
    if (run.size() + padding < LONG_TOKEN || run.front() == '/' || before == '~')
        return false;
    auto holds = [&](auto predicate) { return std::any_of(run.begin(), run.end(), predicate); };
    return holds([](char c) { return c >= 'A' && c <= 'Z'; }) && holds([](char c) { return c >= 'a' && c <= 'z'; })
        && holds([](char c) { return c >= '0' && c <= '9'; });
}

std::string replace_tokens(std::string_view text)
{
    std::string letters_and_digits = replace_secret_runs(
        text, is_token_character, [](std::string_view run, size_t, char) { return looks_like_token(run); });
    return replace_secret_runs(letters_and_digits, is_base64_character, looks_like_base64_secret);
}

void add_name(std::vector<std::string>& names, std::string_view name)
{
    // "root" and "localhost" name nobody, and are words of the program's own texts.
    if (name.size() < 2 || name == "root" || name == "localhost" || !is_valid_utf8(name))
        return;
    if (std::find(names.begin(), names.end(), name) == names.end())
        names.emplace_back(name);
}

std::optional<std::string> utf8_variable(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr || !is_valid_utf8(value))
        return std::nullopt;
    return std::string(value);
}

void scrub_text_field(nlohmann::json& object, const char* key, const PersonalNames& names)
{
    auto field = object.find(key);
    if (field != object.end() && field->is_string()) {
        std::string& text = field->get_ref<std::string&>();
        text = scrub_text(text, names);
    }
}

void scrub_frames(nlohmann::json& frames, const PersonalNames& names)
{
    if (!frames.is_array())
        return;
    for (nlohmann::json& frame : frames) {
        if (!frame.is_object())
            continue;
        scrub_text_field(frame, "filename", names);
        scrub_text_field(frame, "abs_path", names);
    }
}

// A list of the wire format: either the list itself or {"values": [...]}.
nlohmann::json* values_of(nlohmann::json& field)
{
    if (field.is_array())
        return &field;
    if (field.is_object()) {
        auto values = field.find("values");
        if (values != field.end() && values->is_array())
            return &*values;
    }
    return nullptr;
}

void scrub_stacktrace_of(nlohmann::json& holder, const PersonalNames& names)
{
    if (!holder.is_object())
        return;
    auto stacktrace = holder.find("stacktrace");
    if (stacktrace == holder.end() || !stacktrace->is_object())
        return;
    auto frames = stacktrace->find("frames");
    if (frames != stacktrace->end())
        scrub_frames(*frames, names);
}

}

std::string scrub_home_folder()
{
    if (std::optional<std::string> home = utf8_variable("HOME"))
        return *home;
    if (std::optional<std::string> profile = utf8_variable("USERPROFILE"))
        return *profile;
    return {};
}

std::string scrub_home_paths(std::string_view text, std::string_view home)
{
    std::string result = home.size() >= 2 ? replace_home(text, home) : std::string(text);
    for (std::string_view prefix : ACCOUNT_FOLDER_PREFIXES)
        result = replace_account_folders(result, prefix);
    return result;
}

PersonalNames personal_names()
{
    PersonalNames names;
    names.home = scrub_home_folder();
    std::string_view home(names.home);
    while (home.size() > 1 && home.back() == '/')
        home.remove_suffix(1);
    add_name(names.logins, home.substr(home.rfind('/') + 1));
    for (const char* variable : { "USER", "LOGNAME" }) {
        if (std::optional<std::string> login = utf8_variable(variable))
            add_name(names.logins, *login);
    }
    std::array<char, 1024> buffer {};
    passwd entry {};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
        add_name(names.logins, found->pw_name);
    std::array<char, 256> host {};
    if (::gethostname(host.data(), host.size() - 1) == 0) {
        std::string_view full(host.data());
        add_name(names.hosts, full);
        add_name(names.hosts, full.substr(0, full.find('.')));
    }
    // The longer name first, so that "ann-pc.lan" goes before "ann-pc".
    for (std::vector<std::string>* list : { &names.logins, &names.hosts })
        std::sort(list->begin(), list->end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    return names;
}

std::string scrub_text(std::string_view text, const PersonalNames& names)
{
    std::string result = replace_tokens(replace_secret_values(replace_email_addresses(scrub_home_paths(text, names.home))));
    for (const std::string& host : names.hosts)
        result = replace_word(result, host, "[host]");
    for (const std::string& login : names.logins)
        result = replace_word(result, login, "[user]");
    return result;
}

nlohmann::json scrub_event(nlohmann::json event)
{
    if (!event.is_object())
        return event;
    PersonalNames names = personal_names();

    event.erase("user");
    event.erase("server_name");
    for (const char* key : { "breadcrumbs", "extra", "tags" }) {
        auto field = event.find(key);
        if (field != event.end())
            field->clear();
    }
    if (auto contexts = event.find("contexts"); contexts != event.end() && contexts->is_object())
        std::erase_if(contexts->get_ref<nlohmann::json::object_t&>(), [](const auto& entry) { return entry.first != "os"; });

    auto message = event.find("message");
    if (message != event.end()) {
        if (message->is_string()) {
            std::string& text = message->get_ref<std::string&>();
            text = scrub_text(text, names);
        } else if (message->is_object())
            for (const char* key : { "message", "formatted" })
                scrub_text_field(*message, key, names);
    }
    if (auto logentry = event.find("logentry"); logentry != event.end() && logentry->is_object())
        scrub_text_field(*logentry, "message", names);

    if (auto exception = event.find("exception"); exception != event.end()) {
        if (nlohmann::json* values = values_of(*exception)) {
            for (nlohmann::json& value : *values) {
                if (!value.is_object())
                    continue;
                scrub_text_field(value, "value", names);
                scrub_stacktrace_of(value, names);
            }
        }
    }
    if (auto threads = event.find("threads"); threads != event.end()) {
        if (nlohmann::json* values = values_of(*threads))
            for (nlohmann::json& thread : *values)
                scrub_stacktrace_of(thread, names);
    }
    scrub_stacktrace_of(event, names);
    return event;
}

}
