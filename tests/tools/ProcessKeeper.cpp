// Runs a program so that every process started below it ends with it:
//   process_keeper PROGRAM [ARGUMENTS...]
// The keeper is the subreaper of everything below it: a process whose parent ends comes to the
// keeper, not to init, also one that was forked twice or started a session of its own (as
// compositors start XWayland and the programs of their configuration). It ends when the program
// ends, or when it is asked to (SIGTERM, SIGINT, SIGHUP) or its parent ends (it asks for SIGTERM
// then): the program is asked to end (SIGTERM) and given a few seconds, then every process left
// below the keeper is killed and waited for. The keeper exits as the program did.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int programGraceSeconds = 5;

/// The processes whose parent is this one, as /proc shows them now.
std::vector<pid_t> children()
{
    std::vector<pid_t> found;
    DIR *proc = ::opendir("/proc");
    if (proc == nullptr)
        return found;
    const pid_t self = ::getpid();
    while (const dirent *entry = ::readdir(proc)) {
        char *end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0')
            continue;
        FILE *stat = std::fopen((std::string("/proc/") + entry->d_name + "/stat").c_str(), "re");
        if (stat == nullptr)
            continue;
        char line[1024];
        const bool read = std::fgets(line, sizeof line, stat) != nullptr;
        std::fclose(stat);
        // "pid (name) state ppid ...": the name may hold anything, ")" included.
        const char *nameEnd = read ? std::strrchr(line, ')') : nullptr;
        char state = 0;
        int parent = 0;
        if (nameEnd != nullptr && std::sscanf(nameEnd + 1, " %c %d", &state, &parent) == 2 && parent == self)
            found.push_back(pid_t(pid));
    }
    ::closedir(proc);
    return found;
}

/// Kills every process below this one and waits for each: one whose parent is killed comes to
/// this process (its subreaper) and is killed in turn. Notes the program's status when it ends here.
void killEverythingBelow(pid_t program, int &programStatus, bool &programEnded)
{
    for (;;) {
        for (const pid_t child : children())
            ::kill(child, SIGKILL);
        int status = 0;
        const pid_t ended = ::waitpid(-1, &status, 0);
        if (ended == program) {
            programStatus = status;
            programEnded = true;
        }
        if (ended < 0 && errno == ECHILD)
            return;
    }
}

/// Reaps what has ended; true once the program has.
bool reap(pid_t program, int &programStatus, bool &programEnded)
{
    int status = 0;
    pid_t ended;
    while ((ended = ::waitpid(-1, &status, WNOHANG)) > 0) {
        if (ended == program) {
            programStatus = status;
            programEnded = true;
        }
    }
    return programEnded;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PROGRAM [ARGUMENTS...]\n", argv[0]);
        return 2;
    }
    const pid_t parent = ::getppid();
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        std::perror("process_keeper: PR_SET_CHILD_SUBREAPER");
        return 127;
    }
    sigset_t handled;
    sigset_t original;
    sigemptyset(&handled);
    for (const int signal : { SIGTERM, SIGINT, SIGHUP, SIGCHLD })
        sigaddset(&handled, signal);
    ::sigprocmask(SIG_BLOCK, &handled, &original);
    // Whoever started the keeper may have asked for SIGKILL at its end; the keeper needs the time
    // to end what is below it.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent)
        return 127;

    const pid_t keeper = ::getpid();
    const pid_t program = ::fork();
    if (program < 0) {
        std::perror("process_keeper: fork");
        return 127;
    }
    if (program == 0) {
        ::sigprocmask(SIG_SETMASK, &original, nullptr);
        // Killed keeper, killed program: the rest is then orphaned to the keeper's own parent.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != keeper)
            ::_exit(127);
        ::execvp(argv[1], argv + 1);
        std::fprintf(stderr, "process_keeper: %s: %s\n", argv[1], std::strerror(errno));
        ::_exit(127);
    }

    int programStatus = 0;
    bool programEnded = false;
    for (;;) {
        siginfo_t info {};
        const int signal = ::sigwaitinfo(&handled, &info);
        if (signal == SIGCHLD) {
            if (reap(program, programStatus, programEnded))
                break;
            continue;
        }
        if (signal < 0)
            continue;
        // Asked to end: so is the program (woken, should it have been stopped), for a few seconds.
        ::kill(program, SIGTERM);
        ::kill(program, SIGCONT);
        sigset_t childOnly;
        sigemptyset(&childOnly);
        sigaddset(&childOnly, SIGCHLD);
        timespec deadline {};
        ::clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += programGraceSeconds;
        while (!reap(program, programStatus, programEnded)) {
            timespec now {};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            long long left = (deadline.tv_sec - now.tv_sec) * 1000000000LL + (deadline.tv_nsec - now.tv_nsec);
            if (left <= 0)
                break;
            const timespec wait { time_t(left / 1000000000LL), long(left % 1000000000LL) };
            ::sigtimedwait(&childOnly, nullptr, &wait);
        }
        break;
    }
    killEverythingBelow(program, programStatus, programEnded);

    if (WIFSIGNALED(programStatus)) {
        const int signal = WTERMSIG(programStatus);
        ::signal(signal, SIG_DFL);
        ::prctl(PR_SET_DUMPABLE, 0);
        ::sigprocmask(SIG_SETMASK, &original, nullptr);
        ::raise(signal);
        return 128 + signal;
    }
    return WIFEXITED(programStatus) ? WEXITSTATUS(programStatus) : 127;
}
