#include "app/quit_signals.h"

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <iterator>
#include <sys/socket.h>
#include <unistd.h>

namespace ravelin {

namespace {

// The socket pair lives as long as the process: a handler already running on some
// thread when the object goes may still write to it, so it is never closed.
int g_pipe[2] = {-1, -1};
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
static_assert(std::size(kSignals) == QuitSignals::kSignalCount);

void onSignal(int number) {
    const int saved_errno = errno; // the interrupted code may be about to read it
    const char byte = static_cast<char>(number);
    // Non-blocking: a full pair (a burst of signals) drops the byte rather than hang.
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = saved_errno;
}

} // namespace

QuitSignals::QuitSignals(QObject* parent) : QObject(parent) {
    if (g_pipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_pipe) != 0)
        return;
    notifier_ = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        while (::read(g_pipe[0], &byte, 1) == 1)
            emit quitRequested(static_cast<unsigned char>(byte));
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kSignals); ++i) {
        struct sigaction& previous = previous_[i];
        if (::sigaction(kSignals[i], nullptr, &previous) != 0) continue;
        // A signal the starting process ignores stays ignored: a console started with
        // nohup or from a script's background job keeps recording when its terminal
        // closes.
        if (previous.sa_handler == SIG_IGN) continue;
        if (::sigaction(kSignals[i], &action, nullptr) == 0) taken_[i] = true;
    }
}

QuitSignals::~QuitSignals() {
    // What the signals did before comes back, whatever it was.
    for (size_t i = 0; i < std::size(kSignals); ++i)
        if (taken_[i]) ::sigaction(kSignals[i], &previous_[i], nullptr);
    delete notifier_;
    // Bytes a late handler wrote are read by the next instance, if any.
}

bool QuitSignals::takes(int signal_number) const {
    for (size_t i = 0; i < std::size(kSignals); ++i)
        if (kSignals[i] == signal_number) return taken_[i];
    return false;
}

} // namespace ravelin
