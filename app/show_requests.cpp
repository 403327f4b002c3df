// The show-request socket, both ends.

#include "app/show_requests.h"

#include "base/paths.h"
#include "platform/run_loop.h"

#include <cerrno>
#include <cstring>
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

bool socket_address(const std::string& path, sockaddr_un& address)
{
    address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

// Whether the process at the other end runs as this user.
bool peer_is_this_user(int fd)
{
    ucred credentials {};
    socklen_t length = sizeof(credentials);
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 && length == sizeof(credentials)
        && credentials.uid == ::getuid();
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

bool send_show_request(const std::string& folder, std::string_view page)
{
    sockaddr_un address;
    if (!socket_address(join_path(folder, SHOW_SOCKET_NAME), address))
        return false;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool sent = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 && peer_is_this_user(fd)) {
        std::string line = show_request_line(page);
        sent = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
    }
    ::close(fd);
    return sent;
}

struct ShowRequestListener::Peer {
    int fd { -1 };
    uint64_t watch { 0 };
    uint64_t timer { 0 };
    std::string received;
};

ShowRequestListener::ShowRequestListener(std::string path, int fd, dev_t device, ino_t inode)
    : path_(std::move(path))
    , fd_(fd)
    , device_(device)
    , inode_(inode)
{
}

void ShowRequestListener::serve(RunLoop& loop, std::function<void(const std::string&)> on_request)
{
    if (loop_)
        return;
    loop_ = &loop;
    on_request_ = std::move(on_request);
    watch_ = loop_->add_fd_watch(fd_, [this] { accept_peer(); });
}

ShowRequestListener::~ShowRequestListener()
{
    if (peer_)
        drop_peer(peer_->fd);
    if (loop_)
        loop_->remove_watch(watch_);
    ::close(fd_);
    remove_socket();
}

void ShowRequestListener::remove_socket()
{
    struct stat info {};
    if (::lstat(path_.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_dev == device_ && info.st_ino == inode_)
        ::unlink(path_.c_str());
}

std::unique_ptr<ShowRequestListener> ShowRequestListener::open(const std::string& folder, std::string& error)
{
    std::string path = join_path(folder, SHOW_SOCKET_NAME);
    sockaddr_un address;
    if (!socket_address(path, address)) {
        error = "path too long";
        return nullptr;
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    // Whatever is left at the path belongs to a copy that no longer holds
    // the lock.
    ::unlink(path.c_str());
    // The socket is made without any access for others: a chmod after bind
    // would leave a moment in which another user could connect.
    mode_t saved = ::umask(0177);
    int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    int bind_error = errno;
    ::umask(saved);
    // The socket file as bound, so that the one a later copy binds is told apart.
    struct stat bound_file {};
    if (bound != 0 || ::listen(fd, 4) != 0 || ::lstat(path.c_str(), &bound_file) != 0) {
        error = std::strerror(bound != 0 ? bind_error : errno);
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<ShowRequestListener>(new ShowRequestListener(std::move(path), fd, bound_file.st_dev, bound_file.st_ino));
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
    // One request at a time: a newer peer replaces one still being read.
    if (peer_)
        drop_peer(peer_->fd);
    peer_ = std::make_unique<Peer>();
    peer_->fd = fd;
    peer_->watch = loop_->add_fd_watch(fd, [this, fd] { read_peer(fd); });
    peer_->timer = loop_->add_one_shot_timer(PEER_TIMEOUT_SECONDS, [this, fd] {
        if (peer_ && peer_->fd == fd)
            peer_->timer = 0;
        drop_peer(fd);
    });
}

void ShowRequestListener::read_peer(int fd)
{
    if (!peer_ || peer_->fd != fd)
        return;
    char buffer[MAX_REQUEST_BYTES + 1];
    ssize_t count = ::recv(fd, buffer, sizeof(buffer), 0);
    if (count < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (count > 0)
        peer_->received.append(buffer, static_cast<size_t>(count));
    // The request is all the peer sends before it closes its end.
    if (count > 0 && peer_->received.size() <= MAX_REQUEST_BYTES)
        return;
    std::optional<std::string> page;
    if (count == 0)
        page = parse_show_request(peer_->received);
    drop_peer(fd);
    if (page && on_request_)
        on_request_(*page);
}

void ShowRequestListener::drop_peer(int fd)
{
    if (!peer_ || peer_->fd != fd)
        return;
    loop_->remove_watch(peer_->watch);
    if (peer_->timer != 0)
        loop_->remove_timer(peer_->timer);
    ::close(peer_->fd);
    peer_.reset();
}

}
