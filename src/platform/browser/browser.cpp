#include "platform/browser/browser.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

extern char** environ;

namespace listferry::browser {

namespace {

std::mutex& opener_mutex() {
    static std::mutex mutex;
    return mutex;
}

Opener& current_opener() {
    static Opener opener;  // guarded by opener_mutex(); empty means the platform's
    return opener;
}

// Starts `program url` without a shell; waits up to a few seconds for a failing exit.
bool spawn_and_check(const std::string& program, const std::string& url) {
    std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(url.c_str()), nullptr};
    pid_t pid = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The browser's own chatter must not reach our standard output, which is the program's log.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (done < 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Still running (a browser that stays in the foreground): it started; reap it later.
    std::thread([pid] {
        int status = 0;
        waitpid(pid, &status, 0);
    }).detach();
    return true;
}

}  // namespace

bool open_with_platform(const std::string& url) {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the program never changes its environment
    const char* browser = std::getenv("BROWSER");
    if (browser != nullptr && *browser != '\0') return spawn_and_check(browser, url);
    return spawn_and_check("xdg-open", url);
}

bool open(const std::string& url) {
    Opener opener;
    {
        std::lock_guard lock(opener_mutex());
        opener = current_opener();
    }
    return opener ? opener(url) : open_with_platform(url);
}

void set_opener(Opener opener) {
    std::lock_guard lock(opener_mutex());
    current_opener() = std::move(opener);
}

}  // namespace listferry::browser
