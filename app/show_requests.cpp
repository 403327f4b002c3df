// The show-request socket, both ends.

#include "app/show_requests.h"

#include "base/log.h"
#include "base/paths.h"
#include "platform/run_loop.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tovrin {

namespace {

constexpr std::string_view REQUEST_PREFIX = "show ";
// A request is one short line; a peer that sends more, or nothing for this
// long, is dropped.
constexpr size_t MAX_REQUEST_BYTES = 64;
constexpr double PEER_TIMEOUT_SECONDS = 2.0;
constexpr std::string_view WIZARD_PAGE_PREFIX = "wizard:";
// What the running copy answers once it has shown the page asked for.
constexpr std::string_view SHOWN_REPLY = "shown\n";
// How often a second start tries again to reach a copy whose queue is full
// or whose socket is missing.
constexpr int CONNECT_RETRY_MS = 50;
// How many peers the running copy reads at once: second starts that come
// together are each answered, and past this the oldest is dropped, so that
// connections that send nothing cannot hold the copy up.
constexpr size_t MAX_PEERS = 8;
// Connections the kernel queues for the copy before it takes them.
constexpr int LISTEN_BACKLOG = 16;

// The socket's address as a connect or bind takes it. A path past sun_path's
// 108 bytes (a long home folder) is reached through the folder opened as a
// descriptor, "/proc/self/fd/N/tovrin.socket", which stays open until the
// address is dropped, once bound or connected.
class SocketAddress {
public:
    SocketAddress() = default;
    SocketAddress(const SocketAddress&) = delete;
    SocketAddress& operator=(const SocketAddress&) = delete;
    ~SocketAddress()
    {
        if (folder_fd_ >= 0)
            ::close(folder_fd_);
    }

    // False with the reason in `error` when the folder cannot be opened.
    bool set(const std::string& folder, std::string& error)
    {
        std::string path = join_path(folder, SHOW_SOCKET_NAME);
        if (path.size() >= sizeof(address_.sun_path)) {
            folder_fd_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (folder_fd_ < 0) {
                error = std::strerror(errno);
                return false;
            }
            path = fmt::format("/proc/self/fd/{}/{}", folder_fd_, SHOW_SOCKET_NAME);
        }
        address_ = {};
        address_.sun_family = AF_UNIX;
        if (path.size() >= sizeof(address_.sun_path)) {
            error = "path too long";
            return false;
        }
        std::memcpy(address_.sun_path, path.data(), path.size());
        return true;
    }

    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address_); }
    socklen_t size() const { return sizeof(address_); }

private:
    sockaddr_un address_ {};
    int folder_fd_ { -1 };
};

// Connects `fd` to the socket at `path` itself, never through a symbolic
// link there: the path is opened without following a link, checked to be a
// socket of this user, and reached through that descriptor. 0, or the
// reason as an errno value (ENOENT when nothing is there, ECONNREFUSED when
// something other than such a socket is).
int connect_at_path(int fd, const std::string& path)
{
    int target = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (target < 0)
        return errno;
    struct stat info {};
    int result = 0;
    if (::fstat(target, &info) != 0)
        result = errno;
    else if (!S_ISSOCK(info.st_mode) || info.st_uid != ::getuid())
        result = ECONNREFUSED;
    if (result == 0) {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::string through = fmt::format("/proc/self/fd/{}", target);
        std::memcpy(address.sun_path, through.data(), through.size());
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
            result = errno;
    }
    ::close(target);
    return result;
}

// Whether a process of this user listens on the socket at `path`: it takes
// the connection or its queue is full (a stopped copy). A socket that
// nothing listens on refuses at once.
bool socket_listens(const std::string& path)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    int result = connect_at_path(fd, path);
    ::close(fd);
    return result == 0 || result == EINPROGRESS || result == EAGAIN;
}

// How bind_show_socket went.
enum class BindOutcome : uint8_t { Bound, AnotherCopyListens, Failed };

// A socket bound at `folder`'s socket path, listening with `listen_now`, made without any access for
// others, with the bound file's device and inode in `device` and `inode`.
// The bind never removes what is there first, so that a socket another copy
// bound a moment before is never taken from it: only what `take_over`
// allows is removed, and then the bind is tried once more. Without one, the
// reason is in `error`.
BindOutcome bind_show_socket(const std::string& folder, const std::string& path, std::optional<SocketTakeOver> take_over,
    bool listen_now, int& bound_fd, dev_t& device, ino_t& inode, std::string& error)
{
    SocketAddress address;
    if (!address.set(folder, error))
        return BindOutcome::Failed;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return BindOutcome::Failed;
    }
    int bound = -1;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // A chmod after bind would leave a moment in which another user could connect.
        mode_t saved = ::umask(0177);
        bound = ::bind(fd, address.get(), address.size());
        int bind_error = errno;
        ::umask(saved);
        if (bound == 0 || bind_error != EADDRINUSE || !take_over || attempt > 0) {
            errno = bind_error;
            break;
        }
        if (*take_over == SocketTakeOver::AllButALiveSocket && socket_listens(path)) {
            ::close(fd);
            return BindOutcome::AnotherCopyListens;
        }
        ::unlink(path.c_str());
        errno = bind_error;
    }
    // The socket file as bound, so that the one a later copy binds is told apart.
    struct stat bound_file {};
    if (bound != 0 || (listen_now && ::listen(fd, LISTEN_BACKLOG) != 0) || ::lstat(path.c_str(), &bound_file) != 0) {
        error = std::strerror(errno);
        ::close(fd);
        return BindOutcome::Failed;
    }
    bound_fd = fd;
    device = bound_file.st_dev;
    inode = bound_file.st_ino;
    return BindOutcome::Bound;
}

// Whether the process at the other end runs as this user.
bool peer_is_this_user(int fd)
{
    ucred credentials {};
    socklen_t length = sizeof(credentials);
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 && length == sizeof(credentials)
        && credentials.uid == ::getuid();
}

// Whether the sender of a request read to its end still waits for the
// answer: it shut only its sending half, and has not closed the connection.
bool sender_waits(int fd)
{
    pollfd state { fd, 0, 0 };
    return ::poll(&state, 1, 0) == 0 || (state.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
}

bool is_decimal(std::string_view text)
{
    if (text.empty() || text.size() > 9)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// What a request may name: "settings", "intro", "wizard" or "wizard:N".
// Anything else (or a request that is not "show <page>\n") is none.
std::optional<std::string> parse_show_request(std::string_view request)
{
    if (!request.starts_with(REQUEST_PREFIX) || !request.ends_with('\n'))
        return std::nullopt;
    std::string_view page = request.substr(REQUEST_PREFIX.size(), request.size() - REQUEST_PREFIX.size() - 1);
    if (page == "settings" || page == "intro" || page == "wizard")
        return std::string(page);
    if (page.starts_with(WIZARD_PAGE_PREFIX) && is_decimal(page.substr(WIZARD_PAGE_PREFIX.size())))
        return std::string(page);
    return std::nullopt;
}

// The request line for `page`.
std::string show_request_line(std::string_view page)
{
    std::string line(REQUEST_PREFIX);
    line += page;
    line += '\n';
    return line;
}

}

ShowRequestOutcome send_show_request(const std::string& folder, std::string_view page, const std::function<bool()>& take_lock,
    double listen_seconds, double answer_seconds)
{
    using Clock = std::chrono::steady_clock;
    const auto after = [](double seconds) {
        return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::max(0.0, seconds)));
    };
    // Until something listens, the time to wait for that; from then on, the
    // time its answer has.
    Clock::time_point deadline = after(listen_seconds);
    bool listened = false;
    bool told_retry = false;
    // Milliseconds left until the deadline, rounded up so that a last
    // fraction is still waited for.
    const auto left_ms = [&deadline]() -> int {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return static_cast<int>(std::clamp<int64_t>(left, 0, 60'000));
    };
    const std::string path = join_path(folder, SHOW_SOCKET_NAME);
    const std::string line = show_request_line(page);
    int fd = -1;
    struct Closer {
        int& fd;
        ~Closer()
        {
            if (fd >= 0)
                ::close(fd);
        }
    } closer { fd };

    // A copy that does not take connections (stopped, or hung on its main
    // thread) fills its queue, and a full queue refuses at once with EAGAIN;
    // a socket that is not there (ENOENT) or refuses (ECONNREFUSED: a copy
    // that does not listen yet or any more, or something else in the
    // socket's place) belongs to a copy that is starting, ending, or making
    // its socket again; a connection that ends before the answer was dropped
    // unread by a copy that had more peers than it reads at once. Each is
    // tried again, on a fresh socket, until the deadline, never waited on
    // without a limit.
    for (bool first_try = true;; first_try = false) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        if (!first_try) {
            if (left_ms() == 0)
                return ShowRequestOutcome::NoAnswer;
            ::poll(nullptr, 0, std::min(CONNECT_RETRY_MS, left_ms()));
        }
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return ShowRequestOutcome::NoAnswer;
        int connected = connect_at_path(fd, path);
        if (connected == 0 || connected == EINPROGRESS || connected == EAGAIN) {
            if (!listened)
                deadline = after(answer_seconds);
            listened = true;
        }
        if (connected == EINPROGRESS) {
            pollfd writable { fd, POLLOUT, 0 };
            int error_code = 0;
            socklen_t length = sizeof(error_code);
            if (::poll(&writable, 1, left_ms()) != 1 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error_code, &length) != 0)
                return ShowRequestOutcome::NoAnswer;
            connected = error_code;
        }
        if (connected == ENOENT || connected == ECONNREFUSED) {
            if (take_lock && take_lock())
                return ShowRequestOutcome::LockTaken;
            if (!told_retry)
                log_line(fmt::format("nothing listens on {} in {} yet; trying again for up to {} s", SHOW_SOCKET_NAME, folder,
                    listened ? answer_seconds : listen_seconds));
            told_retry = true;
            continue;
        }
        if (connected != 0) {
            if (connected == EAGAIN || connected == EINTR)
                continue;
            return ShowRequestOutcome::NoAnswer;
        }
        if (!peer_is_this_user(fd))
            return ShowRequestOutcome::NoAnswer;
        if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
            if (errno == EPIPE || errno == ECONNRESET)
                continue;
            return ShowRequestOutcome::NoAnswer;
        }
        // The end of the request; the copy answers once it has taken it.
        ::shutdown(fd, SHUT_WR);
        std::string reply;
        bool ended = false;
        bool gave_up = false;
        while (!ended && reply.size() < SHOWN_REPLY.size()) {
            int wait = gave_up ? 0 : left_ms();
            if (wait == 0 && !gave_up) {
                // Shut before giving up: the copy can no longer answer after
                // this, and an answer it sent before is still read.
                ::shutdown(fd, SHUT_RD);
                gave_up = true;
            }
            pollfd readable { fd, POLLIN, 0 };
            int ready = ::poll(&readable, 1, wait);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0 || (ready == 0 && gave_up))
                return ShowRequestOutcome::NoAnswer;
            if (ready == 0)
                continue;
            char buffer[16];
            ssize_t count = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
            if (count < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (count < 0 && errno != ECONNRESET)
                return ShowRequestOutcome::NoAnswer;
            if (count <= 0)
                ended = true;
            else
                reply.append(buffer, static_cast<size_t>(count));
        }
        if (reply == SHOWN_REPLY)
            return ShowRequestOutcome::Shown;
        // A copy that took the request always answers before it closes: a
        // connection that ended without a word was dropped unread.
        if (ended && reply.empty() && !gave_up)
            continue;
        return ShowRequestOutcome::NoAnswer;
    }
}

bool another_copy_listens(const std::string& folder)
{
    return socket_listens(join_path(folder, SHOW_SOCKET_NAME));
}

struct ShowRequestListener::Peer {
    int fd { -1 };
    uint64_t watch { 0 };
    uint64_t timer { 0 };
    std::string received;
};

ShowRequestListener::ShowRequestListener(std::string folder, std::string path, int fd, dev_t device, ino_t inode)
    : folder_(std::move(folder))
    , path_(std::move(path))
    , fd_(fd)
    , device_(device)
    , inode_(inode)
{
}

void ShowRequestListener::serve(RunLoop& loop, std::function<void(const std::string&)> on_request,
    std::function<void()> on_path_change)
{
    if (loop_)
        return;
    loop_ = &loop;
    if (::listen(fd_, LISTEN_BACKLOG) != 0)
        log_line(fmt::format("can't listen on {} in {}: {}", SHOW_SOCKET_NAME, folder_, std::strerror(errno)));
    on_request_ = std::move(on_request);
    on_path_change_ = std::move(on_path_change);
    watch_ = loop_->add_fd_watch(fd_, [this] { accept_peer(); });
    // The folder is watched so that a second start finds the socket again
    // within moments of its removal; without the watch, the tick's look
    // every 2 s still makes it again.
    folder_events_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (folder_events_ < 0) {
        log_line(fmt::format("can't watch {} for {}: {}", folder_, SHOW_SOCKET_NAME, std::strerror(errno)));
        return;
    }
    watch_folder();
    folder_watch_ = loop_->add_fd_watch(folder_events_, [this] { read_folder_events(); });
}

void ShowRequestListener::watch_folder()
{
    if (folder_events_ < 0)
        return;
    struct stat info {};
    if (::stat(folder_.c_str(), &info) != 0)
        return;
    if (folder_watch_id_ >= 0 && info.st_dev == folder_device_ && info.st_ino == folder_inode_)
        return;
    // A folder moved away keeps its watch; the one at the path is watched now.
    if (folder_watch_id_ >= 0)
        ::inotify_rm_watch(folder_events_, folder_watch_id_);
    folder_watch_id_ = ::inotify_add_watch(folder_events_, folder_.c_str(),
        IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF);
    if (folder_watch_id_ < 0) {
        log_line(fmt::format("can't watch {} for {}: {}", folder_, SHOW_SOCKET_NAME, std::strerror(errno)));
        return;
    }
    folder_device_ = info.st_dev;
    folder_inode_ = info.st_ino;
}

void ShowRequestListener::read_folder_events()
{
    // Anything made, removed or moved in the folder, or the folder itself
    // removed or moved away: the socket's path and the lock's are looked at
    // again, which costs two lstat calls.
    bool changed = false;
    alignas(inotify_event) char events[4096];
    for (ssize_t got; (got = ::read(folder_events_, events, sizeof events)) > 0;) {
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            // The kernel dropped the watch of a folder that was removed.
            if ((event->mask & IN_IGNORED) && event->wd == folder_watch_id_)
                folder_watch_id_ = -1;
            changed = true;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    if (changed && on_path_change_)
        on_path_change_();
}

ShowRequestListener::~ShowRequestListener()
{
    while (!peers_.empty())
        drop_peer(peers_.front()->fd);
    if (loop_) {
        loop_->remove_watch(watch_);
        if (folder_events_ >= 0)
            loop_->remove_watch(folder_watch_);
    }
    if (folder_events_ >= 0)
        ::close(folder_events_);
    ::close(fd_);
    remove_socket();
}

void ShowRequestListener::remove_socket()
{
    retired_.store(true);
    struct stat info {};
    if (::lstat(path_.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_dev == device_ && info.st_ino == inode_)
        ::unlink(path_.c_str());
}

ShowRequestListener::Opening ShowRequestListener::open(const std::string& folder, SocketTakeOver take_over)
{
    Opening opening;
    std::string path = join_path(folder, SHOW_SOCKET_NAME);
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
    switch (bind_show_socket(folder, path, take_over, false, fd, device, inode, opening.error)) {
    case BindOutcome::Bound:
        opening.listener.reset(new ShowRequestListener(folder, std::move(path), fd, device, inode));
        break;
    case BindOutcome::AnotherCopyListens:
        opening.another_copy_listens = true;
        break;
    case BindOutcome::Failed:
        break;
    }
    return opening;
}

SocketKept ShowRequestListener::keep_socket()
{
    if (retired_.load())
        return SocketKept::Lost;
    watch_folder();
    // What stood at the path and was taken away for the socket.
    std::string_view replaced;
    struct stat info {};
    if (::lstat(path_.c_str(), &info) == 0) {
        if (S_ISSOCK(info.st_mode) && info.st_dev == device_ && info.st_ino == inode_) {
            told_taken_.clear();
            return SocketKept::Kept;
        }
        std::string taken_by;
        if (S_ISREG(info.st_mode)) {
            if (::unlink(path_.c_str()) == 0)
                replaced = "a file";
            else
                taken_by = fmt::format("a file that can't be removed: {}", std::strerror(errno));
        } else if (S_ISDIR(info.st_mode)) {
            if (::rmdir(path_.c_str()) == 0)
                replaced = "an empty folder";
            else
                taken_by = errno == ENOTEMPTY || errno == EEXIST ? std::string("a folder that is not empty")
                                                                 : fmt::format("a folder that can't be removed: {}", std::strerror(errno));
        } else {
            taken_by = S_ISLNK(info.st_mode) ? "a symbolic link" : S_ISSOCK(info.st_mode) ? "another socket" : "a special file";
        }
        if (replaced.empty()) {
            // Said once while it stays: the tick looks every time.
            std::string line = fmt::format("{} in {} is taken by {}; left as it is, so second starts can't reach this copy",
                SHOW_SOCKET_NAME, folder_, taken_by);
            if (line != told_taken_)
                log_line(line);
            told_taken_ = std::move(line);
            return S_ISSOCK(info.st_mode) && socket_listens(path_) ? SocketKept::AnotherCopyListens : SocketKept::Lost;
        }
    } else if (errno != ENOENT) {
        return SocketKept::Lost;
    }
    told_taken_.clear();
    std::string error;
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
    // Nothing is removed now: a socket bound there since the look above is
    // another copy's.
    if (bind_show_socket(folder_, path_, std::nullopt, loop_ != nullptr, fd, device, inode, error) != BindOutcome::Bound) {
        if (socket_listens(path_))
            return SocketKept::AnotherCopyListens;
        // Said once until it works again: the tick tries every time.
        if (!remake_failed_)
            log_line(fmt::format("{} in {} is gone and can't be made again: {}", SHOW_SOCKET_NAME, folder_, error));
        remake_failed_ = true;
        return SocketKept::Lost;
    }
    remake_failed_ = false;
    if (loop_)
        loop_->remove_watch(watch_);
    ::close(fd_);
    fd_ = fd;
    device_ = device;
    inode_ = inode;
    if (loop_)
        watch_ = loop_->add_fd_watch(fd_, [this] { accept_peer(); });
    if (replaced.empty())
        log_line(fmt::format("{} in {} was gone, made again", SHOW_SOCKET_NAME, folder_));
    else
        log_line(fmt::format("{} in {} was {}, replaced by the socket", SHOW_SOCKET_NAME, folder_, replaced));
    return SocketKept::Kept;
}

void ShowRequestListener::accept_peer()
{
    int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0)
        return;
    if (!peer_is_this_user(fd)) {
        ::close(fd);
        return;
    }
    // Several requests at a time, as starts that come together make them;
    // past the bound the oldest is dropped unread, and its sender tries again.
    if (peers_.size() >= MAX_PEERS)
        drop_peer(peers_.front()->fd);
    auto peer = std::make_unique<Peer>();
    peer->fd = fd;
    peer->watch = loop_->add_fd_watch(fd, [this, fd] { read_peer(fd); });
    peer->timer = loop_->add_one_shot_timer(PEER_TIMEOUT_SECONDS, [this, fd] {
        if (Peer* timed_out = find_peer(fd))
            timed_out->timer = 0;
        drop_peer(fd);
    });
    peers_.push_back(std::move(peer));
}

ShowRequestListener::Peer* ShowRequestListener::find_peer(int fd)
{
    auto found = std::find_if(peers_.begin(), peers_.end(), [fd](const std::unique_ptr<Peer>& peer) { return peer->fd == fd; });
    return found == peers_.end() ? nullptr : found->get();
}

void ShowRequestListener::read_peer(int fd)
{
    Peer* peer = find_peer(fd);
    if (!peer)
        return;
    char buffer[MAX_REQUEST_BYTES + 1];
    ssize_t count = ::recv(fd, buffer, sizeof(buffer), 0);
    if (count < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (count > 0)
        peer->received.append(buffer, static_cast<size_t>(count));
    // The request is all the peer sends before it closes its end.
    if (count > 0 && peer->received.size() <= MAX_REQUEST_BYTES)
        return;
    std::optional<std::string> page;
    if (count == 0)
        page = parse_show_request(peer->received);
    if (!page) {
        drop_peer(fd);
        return;
    }
    // The peer's connection is this call's from here: showing the page may
    // run the loop, and other peers are read meanwhile.
    int answer = take_peer(fd);
    // The answer goes before the page is shown, which may take a while on a
    // busy machine. A sender that gave up (its time ran out while this copy
    // was stopped, busy or still starting) has closed its end, or shut its
    // reading half, and told its user that nothing showed: the answer cannot
    // be sent then, and the request is not acted on.
    const bool waits = sender_waits(answer);
    if (waits)
        log_line(fmt::format("another start asked to show {}", *page));
    if (!waits || ::send(answer, SHOWN_REPLY.data(), SHOWN_REPLY.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(SHOWN_REPLY.size())) {
        log_line(fmt::format("a second start that asked to show {} had gone; nothing shown for it", *page));
        ::close(answer);
        return;
    }
    ::close(answer);
    if (on_request_)
        on_request_(*page);
}

int ShowRequestListener::take_peer(int fd)
{
    auto found = std::find_if(peers_.begin(), peers_.end(), [fd](const std::unique_ptr<Peer>& peer) { return peer->fd == fd; });
    if (found == peers_.end())
        return -1;
    loop_->remove_watch((*found)->watch);
    if ((*found)->timer != 0)
        loop_->remove_timer((*found)->timer);
    peers_.erase(found);
    return fd;
}

void ShowRequestListener::drop_peer(int fd)
{
    if (take_peer(fd) >= 0)
        ::close(fd);
}

}
