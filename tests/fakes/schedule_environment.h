// schedule_environment.h: what the automatic sync meets on a user's machine, stood in for in a
// folder of a test: systemctl (the user's systemd answers and records each call), notify-send (keeps
// what it was asked to show) and a browser (records each address), first on PATH and in BROWSER,
// and a folder for the user's units (XDG_CONFIG_HOME). The environment is restored afterwards.
// Threads: construct and destroy on the test's thread before and after any other thread runs.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace listferry::testing {

// A folder of stand-ins for systemctl (the user's systemd answers and records each call) and
// notify-send (keeps what it was asked to show), first on PATH, and a folder for the user's units.
class ScheduleEnvironment {
public:
    explicit ScheduleEnvironment(const std::filesystem::path& root)
        : bin_(root / "bin"), config_(root / "config") {
        std::filesystem::create_directories(bin_);
        write_script("systemctl", "echo \"$*\" >> '" + (root / "systemctl.calls").string() + "'\n");
        write_script("notify-send", "printf '%s\\n' \"$@\" > '" + notified_.string() + "'\n");
        // Any browser the program would open is a login it needed.
        write_script("browser", "echo \"$1\" >> '" + (root / "browser.opened").string() + "'\n");
        // NOLINTBEGIN(concurrency-mt-unsafe): the test's own thread, before any other starts
        old_path_ = std::getenv("PATH");
        const char* browser = std::getenv("BROWSER");
        if (browser != nullptr) old_browser_ = browser;
        ::setenv("BROWSER", (bin_ / "browser").c_str(), 1);
        const char* config = std::getenv("XDG_CONFIG_HOME");
        if (config != nullptr) old_config_ = config;
        ::setenv("PATH", (bin_.string() + ":" + old_path_).c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
    }
    ~ScheduleEnvironment() {
        ::setenv("PATH", old_path_.c_str(), 1);
        if (old_browser_)
            ::setenv("BROWSER", old_browser_->c_str(), 1);
        else
            ::unsetenv("BROWSER");
        if (old_config_)
            ::setenv("XDG_CONFIG_HOME", old_config_->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        // NOLINTEND(concurrency-mt-unsafe)
    }
    ScheduleEnvironment(const ScheduleEnvironment&) = delete;
    ScheduleEnvironment& operator=(const ScheduleEnvironment&) = delete;

    [[nodiscard]] std::filesystem::path unit(const char* suffix) const {
        return config_ / "systemd" / "user" / (std::string("listferry-sync") + suffix);
    }
    // The notification's lines, each argument of notify-send one; empty when none was shown.
    [[nodiscard]] std::string notified() const { return read_text(notified_); }
    void forget_notification() const { std::filesystem::remove(notified_); }
    // The addresses a browser was asked to open, one a line.
    [[nodiscard]] std::string browser_opened() const {
        return read_text(bin_.parent_path() / "browser.opened");
    }
    // Puts `program` on PATH under `name`.
    void provide(const std::string& name, const std::filesystem::path& program) const {
        std::filesystem::create_symlink(program, bin_ / name);
    }

    // The service's ExecStart, read as systemd reads its quoted words.
    [[nodiscard]] std::vector<std::string> service_command() const {
        const std::string text = read_text(unit(".service"));
        const auto at = text.find("ExecStart=");
        std::vector<std::string> words;
        if (at == std::string::npos) return words;
        std::string word;
        bool quoted = false;
        for (std::size_t i = at + 10; i < text.size() && text[i] != '\n'; ++i) {
            const char c = text[i];
            if (c == '"') {
                if (quoted) words.push_back(word);
                word.clear();
                quoted = !quoted;
            } else if (quoted && (c == '\\' || ((c == '%' || c == '$') && text[i + 1] == c))) {
                word += text[++i];
            } else if (quoted) {
                word += c;
            }
        }
        return words;
    }

private:
    static std::string read_text(const std::filesystem::path& path) {
        std::ifstream in(path);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    void write_script(const char* name, const std::string& body) const {
        std::ofstream(bin_ / name) << "#!/bin/sh\n" << body << "exit 0\n";
        std::filesystem::permissions(bin_ / name, std::filesystem::perms::owner_all);
    }

    std::filesystem::path bin_;
    std::filesystem::path config_;
    std::filesystem::path notified_ = bin_.parent_path() / "notified";
    std::string old_path_;
    std::optional<std::string> old_config_;
    std::optional<std::string> old_browser_;
};

}  // namespace listferry::testing
