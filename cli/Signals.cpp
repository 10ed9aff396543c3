#include "cli/Signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/AtomicFile.h"

namespace quiramo::cli {
namespace {

// The signals whose default action ends the process, and that can be caught. SIGXFSZ is
// handled apart (see installStopHandlers).
constexpr int kStopSignals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGPIPE, SIGALRM, SIGTERM, SIGUSR1,
                                SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR};

std::atomic<int> gStopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler stores it");

void onStopSignal(int signal) {
    const int savedErrno = errno;
    int none = 0;
    if (!gStopSignal.compare_exchange_strong(none, signal)) {
        // A second request while the first is being carried out: the user wants out now.
        // A closed pipe only repeats itself each time a line is written, so it does not count.
        if (signal != SIGPIPE) {
            platform::removeUnfinishedTemporaryFiles();
            _exit(128 + signal);
        }
    }
    errno = savedErrno;
}

}  // namespace

void reserveStandardStreams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        // open returns the lowest free descriptor, which is this one.
        if (opened >= 0 && opened != fd) close(opened);
    }
}

void installStopHandlers() {
    struct sigaction stop {};
    stop.sa_handler = onStopSignal;
    sigemptyset(&stop.sa_mask);
    stop.sa_flags = SA_RESTART;
    for (int s : kStopSignals) {
        struct sigaction before {};
        if (sigaction(s, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        sigaction(s, &stop, nullptr);
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, nullptr);
}

int stopSignal() {
    return gStopSignal.load();
}

void requestStop(int signal) {
    int none = 0;
    gStopSignal.compare_exchange_strong(none, signal);
}

bool standardOutputClosed() {
    pollfd p{STDOUT_FILENO, 0, 0};
    // A pipe whose reader has gone reports POLLERR, a socket POLLHUP.
    return poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP)) != 0;
}

}  // namespace quiramo::cli
