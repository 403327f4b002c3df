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
#include <vector>

namespace tovrin {

class RunLoop;

// The socket's name in the application-data folder.
inline constexpr std::string_view SHOW_SOCKET_NAME = "tovrin.socket";

// How long a second start waits for the running copy's answer once a copy
// listens on the socket, the connection included.
inline constexpr double SHOW_ANSWER_SECONDS = 2.0;

// How long a start that finds the lock held waits, while nothing listens on
// the socket, for a copy to listen (one still starting) or to let the lock go
// (one ending: a killed copy's socket refuses at once, while the kernel may
// hold its lock a while longer).
inline constexpr double LISTEN_WAIT_SECONDS = 10.0;

// How a second start's request went.
enum class ShowRequestOutcome : uint8_t {
    // The running copy took the request and answered.
    Shown,
    // No copy took it within the wait.
    NoAnswer,
    // While nothing listened on the socket, `take_lock` took the lock: the
    // copy that held it has ended.
    LockTaken,
};

// From the second start: sends the request to the copy that holds the lock in
// `folder` and waits for its answer that it took the request, up to
// `answer_seconds` from the moment something listens on the socket (a copy
// that is stopped or busy answers nothing). While nothing listens there (no
// socket, or one that refuses: a copy that is still starting and does not
// listen yet, one that is ending, or one whose socket was deleted and is
// being made again), the socket and `take_lock` are tried again and again for
// up to `listen_seconds`; the first such try is logged. So is a connection
// that ends before the answer: the copy drops a request it reads past its
// bound without acting on it. A start that gives up shuts its end before it
// says so, and a copy acts only on a request whose answer it could still
// send, so the answer is true either way. Only a socket of this user at the
// path itself is reached, never one a symbolic link there points to.
ShowRequestOutcome send_show_request(const std::string& folder, std::string_view page, const std::function<bool()>& take_lock,
    double listen_seconds, double answer_seconds = SHOW_ANSWER_SECONDS);

// Whether a process of this user listens on the socket in `folder` now (it
// takes connections, or its queue is full): another copy runs there. A
// socket left by a copy that ended refuses at once, so asking never waits.
bool another_copy_listens(const std::string& folder);

// What a starting copy may take the socket's path from.
enum class SocketTakeOver : uint8_t {
    // Anything but a socket a process of this user listens on: that is
    // another copy, which holds no lock file since it was deleted and made
    // again, and the start steps back as a second start.
    AllButALiveSocket,
    // Anything, a live socket included: a copy the updater started replaces
    // the socket of the copy that started it, which let the lock go and
    // keeps its socket until it ends.
    Anything,
};

// What keep_socket found.
enum class SocketKept : uint8_t {
    // This listener's own socket is at the path, or it was made again there.
    Kept,
    // Nothing of this listener's is there and it was not made again: a
    // folder with files in it, a link, a socket nothing listens on, a
    // failure, or a listener that has retired.
    Lost,
    // Another process of this user listens on a socket at the path.
    AnotherCopyListens,
};

// The running copy's end, made before the first thread starts (the socket
// is created under a narrowed umask) and served once the run loop exists.
class ShowRequestListener {
public:
    ~ShowRequestListener();
    ShowRequestListener(const ShowRequestListener&) = delete;
    ShowRequestListener& operator=(const ShowRequestListener&) = delete;

    struct Opening;

    // Binds the socket in `folder` (serve listens on it); the caller holds
    // the instance lock, so whatever is at the path (a socket left there by
    // an earlier run) is replaced, save what `take_over` keeps.
    static Opening open(const std::string& folder, SocketTakeOver take_over);

    // Listens from now on (a start that finds the socket refusing until then
    // knows that this copy is still starting), and `on_request` gets each
    // well-formed request's page on the main loop once the peer has been
    // answered, which is logged; anything else is read and dropped, and so is
    // a request whose sender has gone by the time it would be answered. `on_path_change` is called on the main loop
    // soon after something in the folder was removed, moved away or put
    // there, or the folder itself went (a cleaner of temporary files, a
    // hand), for keep_socket and the lock's keeping. Once;
    // `loop` outlives the listener's use of it.
    void serve(RunLoop& loop, std::function<void(const std::string&)> on_request, std::function<void()> on_path_change);

    // Removes the socket file when it is still the one this listener bound
    // (the same file system and inode): a copy that took the lock after this
    // one let it go has put its own there. The caller holds the instance
    // lock, so that no new copy binds in between. The destructor does the
    // same. The socket is never made again after this.
    void remove_socket();

    // Binds the socket again when its file has gone (deleted by hand or by a
    // cleaner of temporary files, or with its whole folder) or a plain file
    // or an empty folder has taken its place, so that second starts reach
    // this copy again; the new file is the one remove_socket then removes.
    // Anything else at the path (a folder with files in it, a link, another
    // socket) is left as it is; that is logged once until it changes. A
    // folder made again is watched again. The caller holds the instance
    // lock, and calls it on the main loop.
    SocketKept keep_socket();

    // The folder the socket is in.
    const std::string& folder() const { return folder_; }

private:
    struct Peer;
    ShowRequestListener(std::string folder, std::string path, int fd, dev_t device, ino_t inode);
    void accept_peer();
    void read_folder_events();
    void read_peer(int fd);
    Peer* find_peer(int fd);
    // The peer's descriptor, no longer watched (-1 when `fd` is not a peer's).
    int take_peer(int fd);
    void drop_peer(int fd);
    // Watches the folder, again when it is not the one watched (made again).
    void watch_folder();

    RunLoop* loop_ { nullptr };
    std::string folder_;
    std::string path_;
    int fd_ { -1 };
    dev_t device_ { 0 };
    ino_t inode_ { 0 };
    std::atomic<bool> retired_ { false };
    bool remake_failed_ { false };
    // The last line said of something this copy leaves at its socket's path.
    std::string told_taken_;
    uint64_t watch_ { 0 };
    // The inotify descriptor on the folder and its watch on the loop; the
    // folder watched, for telling a folder made again.
    int folder_events_ { -1 };
    uint64_t folder_watch_ { 0 };
    int folder_watch_id_ { -1 };
    dev_t folder_device_ { 0 };
    ino_t folder_inode_ { 0 };
    std::function<void(const std::string&)> on_request_;
    std::function<void()> on_path_change_;
    // The peers being read, oldest first.
    std::vector<std::unique_ptr<Peer>> peers_;
};

struct ShowRequestListener::Opening {
    // Null when the socket was not made.
    std::unique_ptr<ShowRequestListener> listener;
    // Set when another copy listens at the path, which was left to it.
    bool another_copy_listens { false };
    // Why the socket could not be made otherwise.
    std::string error;
};

}
