// A headless sway of the test's own: its own runtime folder, XWayland on, run
// as an unprivileged user (sway refuses root), and programs started in it.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "xserver.h"

namespace sway_support {

using namespace std::chrono_literals;
using xtest_support::end;
using xtest_support::read_file;
using xtest_support::wait_for_file;

// Sway refuses to run as root: a test program started as root becomes this
// user (made on first use, without a home or a login shell) before anything
// else, so that sway, its programs and the receiver's keyboard all belong to
// one user, as on a desktop (XWayland lets only its own user connect).
inline constexpr const char* TEST_USER = "receiver-test";

inline bool become_test_user() {
    if (geteuid() != 0) return true;
    if (!getpwnam(TEST_USER)) {
        const pid_t p = xtest_support::spawn(
            {"useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", TEST_USER});
        int status = 0;
        if (p > 0) waitpid(p, &status, 0);
        // Another test may have made it meanwhile: only its existence counts.
    }
    const passwd* pw = getpwnam(TEST_USER);
    // The build folder may sit where the user cannot go: the programs start in /tmp.
    return pw && chdir("/tmp") == 0 && setgroups(0, nullptr) == 0 &&
           setresgid(pw->pw_gid, pw->pw_gid, pw->pw_gid) == 0 &&
           setresuid(pw->pw_uid, pw->pw_uid, pw->pw_uid) == 0;
}

// The first file in `dir` whose name starts with `prefix` and does not end in
// `skip_suffix`.
inline std::string find_in(const std::string& dir, const std::string& prefix,
                           const std::string& skip_suffix) {
    std::string found;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.rfind(prefix, 0) == 0 &&
                !(name.size() >= skip_suffix.size() &&
                  name.compare(name.size() - skip_suffix.size(), skip_suffix.size(), skip_suffix) ==
                      0)) {
                found = dir + "/" + name;
                break;
            }
        }
        closedir(d);
    }
    return found;
}

// Ends a session's compositor and removes the session's folder.
inline void end_session(pid_t compositor, const std::string& dir) {
    end(compositor);
    if (!dir.empty()) {
        const pid_t p = xtest_support::spawn({"rm", "-rf", dir});
        if (p > 0) waitpid(p, nullptr, 0);
    }
}

class Sway {
  public:
    Sway() {
        char tmpl[] = "/tmp/sway-test-XXXXXX";
        if (!mkdtemp(tmpl)) return;
        dir_ = tmpl;
        runtime_ = dir_ + "/run";
        mkdir(runtime_.c_str(), 0700);
        chmod(dir_.c_str(), 0755);
        const std::string config = dir_ + "/config";
        if (FILE* f = std::fopen(config.c_str(), "w")) {
            std::fputs("output HEADLESS-1 resolution 1280x800\nxwayland enable\n", f);
            std::fclose(f);
        }
        pid_ = run({"sway", "-c", config},
                   {"WLR_BACKENDS=headless", "WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1"},
                   dir_ + "/sway.log");
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < until && (wayland_.empty() || ipc_.empty())) {
            wayland_ = find_in(runtime_, "wayland-", ".lock");
            ipc_ = find_in(runtime_, "sway-ipc.", "-");
            std::this_thread::sleep_for(50ms);
        }
        if (wayland_.empty() || ipc_.empty()) return;
        // XWayland's display, as sway gives it to its programs.
        const std::string out = dir_ + "/display";
        if (!msg("exec 'echo $DISPLAY > " + out + ".part && mv " + out + ".part " + out + "'") ||
            !wait_for_file(out, 30s))
            return;
        x_display_ = read_file(out);
        while (!x_display_.empty() && x_display_.back() == '\n') x_display_.pop_back();
    }
    ~Sway() { end_session(pid_, dir_); }
    Sway(const Sway&) = delete;
    Sway& operator=(const Sway&) = delete;

    bool ok() const { return !x_display_.empty(); }
    // Absolute: libwayland takes a path here, so no runtime folder is needed.
    const std::string& wayland_display() const { return wayland_; }
    const std::string& x_display() const { return x_display_; }
    // A folder the session's programs may write.
    const std::string& dir() const { return dir_; }
    std::string log() const { return read_file(dir_ + "/sway.log"); }

    // A program in the session, native on Wayland unless it is an X11-only
    // one; its pid is ours to end.
    pid_t run(const std::vector<std::string>& args, std::vector<std::string> env = {},
              const std::string& log = "/dev/null") const {
        env.push_back("PATH=/usr/local/bin:/usr/bin:/bin");
        env.push_back("HOME=" + dir_);
        env.push_back("XDG_RUNTIME_DIR=" + runtime_);
        env.push_back("LC_ALL=C.UTF-8");
        env.push_back("NO_AT_BRIDGE=1");
        if (!wayland_.empty()) env.push_back("WAYLAND_DISPLAY=" + wayland_);
        if (!x_display_.empty()) env.push_back("DISPLAY=" + x_display_);
        std::vector<std::string> argv = args;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        std::vector<char*> a, e;
        for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        for (auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
        e.push_back(nullptr);
        pid_t pid = -1;
        if (posix_spawnp(&pid, a[0], &fa, nullptr, a.data(), e.data()) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        return pid;
    }

    // A sway command (`[title="…"] focus`, `reload`); true when sway ran it.
    bool msg(const std::string& command) const {
        const pid_t p = xtest_support::spawn({"swaymsg", "-s", ipc_, command});
        int status = 0;
        return p > 0 && waitpid(p, &status, 0) == p && WIFEXITED(status) &&
               WEXITSTATUS(status) == 0;
    }

  private:
    std::string dir_, runtime_, wayland_, ipc_, x_display_;
    pid_t pid_ = -1;
};

}  // namespace sway_support
