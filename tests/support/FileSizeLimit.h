#pragma once

#include <csignal>
#include <sys/resource.h>

// While alive, no file this process writes can grow beyond the given size: writes past it
// fail (EFBIG) instead of raising SIGXFSZ.  Unlike permissions it binds root too, so a test
// can make a settings write fail part-way.  Process-wide: tests using it run one at a time.
class TFileSizeLimit {
public:
    explicit TFileSizeLimit(rlim_t bytes)
    {
        FSaved = getrlimit(RLIMIT_FSIZE, &FOld) == 0;
        FOldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = FOld;
        small.rlim_cur = bytes;
        FActive = FSaved && setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~TFileSizeLimit()
    {
        if (FSaved)
            setrlimit(RLIMIT_FSIZE, &FOld);
        std::signal(SIGXFSZ, FOldHandler);
    }
    TFileSizeLimit(const TFileSizeLimit&) = delete;
    TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

    // False when the limit could not be set; the test should then fail.
    bool Active() const { return FActive; }

private:
    rlimit FOld{};
    void (*FOldHandler)(int) = SIG_DFL;
    bool FSaved = false;
    bool FActive = false;
};
