#pragma once
// Child processes for the store's POSIX-only tests: another user, a resource limit.
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

namespace quillbox::core::testing {

struct ChildResult {
    std::optional<std::string> skipped;  // why the child could not run the body
    std::string output;                  // what the body returned
};

struct ChildSetup {
    bool unprivileged = false;                 // drop to uid/gid 65534 when running as root
    std::optional<rlim_t> file_size_limit;     // RLIMIT_FSIZE for the body
};

// Runs body in a forked child and hands back the text it returned. Permission checks only bite
// an unprivileged user, and tests run as root; the child gives its privileges up for good.
inline ChildResult run_in_child(ChildSetup setup, const std::function<std::string()>& body) {
    int channel[2];
    if (::pipe(channel) != 0) return {"pipe failed", {}};
    const pid_t pid = ::fork();
    if (pid < 0) return {"fork failed", {}};
    if (pid == 0) {
        ::close(channel[0]);
        std::string out;
        int status = 0;
        if (setup.unprivileged && ::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            out = "cannot drop to an unprivileged user (uid 65534) here";
            status = 3;
        } else {
            if (setup.file_size_limit) {
                // Past the limit, write() then fails with EFBIG instead of the signal ending the child.
                ::signal(SIGXFSZ, SIG_IGN);
                const rlimit limit{*setup.file_size_limit, *setup.file_size_limit};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
            try {
                out = body();
            } catch (const std::exception& ex) {
                out = std::string("exception: ") + ex.what();
            }
        }
        std::size_t done = 0;
        while (done < out.size()) {
            const ssize_t put = ::write(channel[1], out.data() + done, out.size() - done);
            if (put <= 0) break;
            done += static_cast<std::size_t>(put);
        }
        ::_exit(status);
    }
    ::close(channel[1]);
    std::string out;
    char buffer[4096];
    for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(got));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) return {out, {}};
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {{}, "child ended abnormally: " + out};
    return {{}, out};
}

}  // namespace quillbox::core::testing
