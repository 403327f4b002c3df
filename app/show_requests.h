#pragma once
// A second start of Tovrin asks the running copy to show a window: one short
// request over a Unix socket beside the instance lock, "tovrin.socket", which
// only this user can reach (mode 0600, the peer's user checked as well).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace tovrin {

class RunLoop;

// The socket's name in the application-data folder.
inline constexpr std::string_view SHOW_SOCKET_NAME = "tovrin.socket";

// How long a second start waits in all, the connection included, for the
// running copy's answer.
inline constexpr double SHOW_ANSWER_SECONDS = 2.0;

// From the second start: sends the request to the copy that holds the lock in
// `folder` and waits up to `wait_seconds` for its answer that the page shows;
// false when none came (no socket there, no process of this user listens on
// it, or the copy is stopped or busy).
bool send_show_request(const std::string& folder, std::string_view page, double wait_seconds = SHOW_ANSWER_SECONDS);

// The running copy's end, made before the first thread starts (the socket
// is created under a narrowed umask) and served once the run loop exists.
class ShowRequestListener {
public:
    ~ShowRequestListener();
    ShowRequestListener(const ShowRequestListener&) = delete;
    ShowRequestListener& operator=(const ShowRequestListener&) = delete;

    // Listens in `folder` (the caller holds the instance lock, so a socket
    // left there by an earlier run is replaced); null when the socket cannot
    // be made, with the reason in `error`.
    static std::unique_ptr<ShowRequestListener> open(const std::string& folder, std::string& error);

    // From now on `on_request` gets each well-formed request's page on the
    // main loop, and the peer is answered once it returns; anything else is
    // read and dropped. Once; `loop` outlives
    // the listener's use of it.
    void serve(RunLoop& loop, std::function<void(const std::string&)> on_request);

    // Removes the socket file when it is still the one this listener bound
    // (the same file system and inode): a copy that took the lock after this
    // one let it go has put its own there. The caller holds the instance
    // lock, so that no new copy binds in between. The destructor does the
    // same. The socket is never made again after this.
    void remove_socket();

    // Binds the socket again when its file has gone (deleted by hand or by a
    // cleaner of temporary files), so that second starts reach this copy
    // again; the new file is the one remove_socket then removes. True when it
    // was made again. The caller holds the instance lock, and calls it on the
    // main loop.
    bool remake_if_gone();

private:
    struct Peer;
    ShowRequestListener(std::string folder, std::string path, int fd, dev_t device, ino_t inode);
    void accept_peer();
    void read_peer(int fd);
    // The peer's descriptor, no longer watched (-1 when `fd` is not the peer's).
    int take_peer(int fd);
    void drop_peer(int fd);

    RunLoop* loop_ { nullptr };
    std::string folder_;
    std::string path_;
    int fd_ { -1 };
    dev_t device_ { 0 };
    ino_t inode_ { 0 };
    std::atomic<bool> retired_ { false };
    bool remake_failed_ { false };
    uint64_t watch_ { 0 };
    std::function<void(const std::string&)> on_request_;
    std::unique_ptr<Peer> peer_;
};

}
