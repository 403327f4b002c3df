#pragma once
// Sound files played by a player program of the desktop (paplay, else
// aplay), one child process per sound, ended and reaped by the program. A
// missing player or one that cannot play (no sound device) means silence:
// at most one log line says so, and nothing else does.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tovrin {

// The player's absolute path and the arguments that come before the file.
struct SoundPlayerCommand {
    std::string program;
    std::vector<std::string> arguments;

    friend bool operator==(const SoundPlayerCommand&, const SoundPlayerCommand&) = default;
};

// The system's program folders the player is looked for in; the user's own
// PATH is not consulted, so what plays the sound is always a system program.
inline const std::vector<std::string> SOUND_PLAYER_FOLDERS { "/usr/bin", "/bin" };

// paplay when one of `folders` holds it, else aplay (quiet); none when
// neither is installed there.
std::optional<SoundPlayerCommand> find_sound_player(const std::vector<std::string>& folders = SOUND_PLAYER_FOLDERS);

class SoundPlayer {
public:
    explicit SoundPlayer(std::optional<SoundPlayerCommand> command);
    // Ends every player still running.
    ~SoundPlayer();
    SoundPlayer(const SoundPlayer&) = delete;
    SoundPlayer& operator=(const SoundPlayer&) = delete;

    void set_command(std::optional<SoundPlayerCommand> command);
    const std::optional<SoundPlayerCommand>& command() const { return command_; }

    // Starts playing the file at the absolute `path`; its number, or none when
    // no player could be started (no player, a relative path).
    std::optional<uint64_t> play(const std::string& path);
    // Ends the sound's player and reaps it; a sound that already ended or
    // was never started is ignored.
    void stop(uint64_t sound);
    // Reaps the players that ended by themselves; true while any still runs.
    bool reap_finished();

    // The process id of the sound's player while it runs.
    std::optional<int> process_id(uint64_t sound) const;

private:
    // Logs `text` when nothing was logged yet.
    void tell_once(const std::string& text);

    std::optional<SoundPlayerCommand> command_;
    std::map<uint64_t, int> players_;
    uint64_t next_sound_ { 1 };
    bool told_ { false };
};

}
