// Sounds played through a player program started as a child process.

#include "platform/sound_player.h"

#include "base/child_process.h"
#include "base/log.h"

#include <fmt/format.h>

#include <utility>


namespace tovrin {
namespace {

// A player that does not go within this time of its SIGTERM is killed.
constexpr double PLAYER_GRACE_SECONDS = 1;

}

std::optional<SoundPlayerCommand> find_sound_player(const std::vector<std::string>& folders)
{
    const SoundPlayerCommand players[] = {
        { "paplay", {} },
        { "aplay", { "-q" } },
    };
    for (const SoundPlayerCommand& player : players)
        for (const std::string& folder : folders) {
            // The emptiness test comes first because front() on an empty string is undefined. A
            // relative folder would make the result depend on the current directory.
            if (folder.empty() || folder.front() != '/')
                continue;
            // The outer loop goes over the players, so their order outweighs that of the folders:
            // paplay in the last folder wins over aplay in the first.
            std::string path = folder + "/" + player.program;
            if (is_executable_file(path))
                return SoundPlayerCommand { path, player.arguments };
        }
    return std::nullopt;
}

SoundPlayer::SoundPlayer(std::optional<SoundPlayerCommand> command)
    : command_(std::move(command))
{
}

SoundPlayer::~SoundPlayer()
{
    // The players are ended one after another, so the grace periods of several that ignore SIGTERM
    // add up.
    for (const auto& [sound, pid] : players_)
        end_child(pid, PLAYER_GRACE_SECONDS);
}

// Sounds already playing keep their player; only later calls of play use the new command.
void SoundPlayer::set_command(std::optional<SoundPlayerCommand> command) { command_ = std::move(command); }

void SoundPlayer::tell_once(const std::string& text)
{
    // One flag serves all messages and is not reset, so after the first line a different failure
    // goes unlogged too, even after set_command.
    if (std::exchange(told_, true))
        return;
    log_line(text);
}

std::optional<uint64_t> SoundPlayer::play(const std::string& path)
{
    // Collects players that ended since the last call, so zombies don't pile up when sounds are
    // only ever started.
    reap_finished();
    if (!command_) {
        tell_once("sound: no player installed (paplay or aplay), playing nothing");
        return std::nullopt;
    }
    // An absolute path never reads as one of the player's options.
    if (path.empty() || path.front() != '/') {
        tell_once(fmt::format("sound: {} is not an absolute path, playing nothing", path));
        return std::nullopt;
    }
    ChildRequest request;
    request.program = command_->program;
    request.arguments = command_->arguments;
    request.arguments.push_back(path);
    RunningChild child = start_child(request);
    if (!child.started()) {
        tell_once("sound: " + child.error);
        return std::nullopt;
    }
    // Numbers count up and are not handed out again, unlike process ids, so a late stop of an old
    // sound cannot hit a newer one.
    const uint64_t sound = next_sound_++;
    players_.emplace(sound, child.pid);
    return sound;
}

void SoundPlayer::stop(uint64_t sound)
{
    auto found = players_.find(sound);
    if (found == players_.end())
        return;
    const int pid = found->second;
    // The entry goes before the child is reaped: after that the system may give the pid to another
    // process, which no later poll or stop may touch.
    players_.erase(found);
    end_child(pid, PLAYER_GRACE_SECONDS);
}

bool SoundPlayer::reap_finished()
{
    for (auto at = players_.begin(); at != players_.end();) {
        std::optional<ChildResult> ended = poll_child(at->second);
        if (!ended) {
            ++at;
            continue;
        }
        // No sound device, an unreadable file: the sound stays silent.
        if (!ended->succeeded())
            tell_once(fmt::format("sound: {} could not play: {}", command_ ? command_->program : "the player",
                ended->signal != 0 ? fmt::format("ended by signal {}", ended->signal)
                                   : fmt::format("exited with status {}", ended->exit_status)));
        // erase returns the next entry, so the loop steps forward by itself only past players
        // still running.
        at = players_.erase(at);
    }
    return !players_.empty();
}

std::optional<int> SoundPlayer::process_id(uint64_t sound) const
{
    auto found = players_.find(sound);
    if (found == players_.end())
        return std::nullopt;
    // A player that ended by itself is still reported here until reap_finished collects it.
    return found->second;
}

}
