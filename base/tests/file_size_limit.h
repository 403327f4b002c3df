#pragma once
// Makes every write beyond a few bytes of a file fail, as on a full disk,
// while it lives: the process's file size limit, with SIGXFSZ ignored so
// that the write returns EFBIG instead of ending the test.

#include <csignal>
#include <sys/resource.h>

namespace tovrin::testing {

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit { bytes, previous_.rlim_max };
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previous_handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit previous_ {};
    void (*previous_handler_)(int) { SIG_DFL };
};

}
