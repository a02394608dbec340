#pragma once
// A full-screen command of the built program on a real terminal: a private
// tmux server whose one window runs it under run_zorv's environment
// clean-up, recording the terminal mode before and after it and its exit
// status, for tests of raw mode, keys and what is left on the screen.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include "support/run.hpp"
#include "support/test_support.hpp"

namespace zorv::testing {

#ifdef ZORV_BINARY
class TmuxView {
 public:
  // `scratch` holds the script and the records of each start.
  explicit TmuxView(std::filesystem::path scratch) : scratch_(std::move(scratch)) { next_socket(); }
  ~TmuxView() { tmux("kill-server"); }
  TmuxView(const TmuxView&) = delete;
  TmuxView& operator=(const TmuxView&) = delete;

  static bool available() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

  // Runs zorv with `args` (shell words) in `dir` with HOME `home` and the
  // `env` assignments, in a fresh width x height terminal.
  void start(const std::filesystem::path& dir, const std::filesystem::path& home,
             const std::string& env, const std::string& args, int width = 120, int height = 40) {
    const std::filesystem::path script = scratch_ / "view.sh";
    const std::string t = scratch_.string();
    std::string unset;  // run_zorv's clean-up, spelled for env(1)
    for (const char* name : kCleanedVariables) unset += std::string("-u ") + name + " ";
    write_text(script,
               "#!/bin/sh\n"
               "cd '" +
                   dir.string() +
                   "'\n"
                   "stty -a > '" +
                   t +
                   "/before'\n"
                   "env " +
                   unset + "HOME='" + home.string() + "' " + env + " sh -c 'echo $$ > \"" + t +
                   "/pid\"; exec \"" + ZORV_BINARY + "\" " + args +
                   "'\n"
                   "rc=$?\n"
                   "stty -a > '" +
                   t +
                   "/after'\n"
                   "echo $rc > '" +
                   t +
                   "/rc'\n"
                   "sleep 600\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    tmux("new-session -d -s view -x " + std::to_string(width) + " -y " + std::to_string(height) +
         " '" + script.string() + "'");
  }

  std::string screen(bool escapes = false) {
    return tmux(std::string("capture-pane -p ") + (escapes ? "-e " : "") + "-t view");
  }

  // Polls the screen for `text` for up to ten seconds.
  bool wait_for_screen(std::string_view text) {
    for (int i = 0; i < 100; ++i) {
      if (screen().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // Polls for up to ten seconds until the screen differs from `before`.
  bool wait_for_screen_change(const std::string& before) {
    for (int i = 0; i < 100; ++i) {
      if (screen() != before) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  void keys(const std::string& k) { tmux("send-keys -t view " + k); }

  // The process id of the running program.
  std::string pid() { return read_text(scratch_ / "pid"); }

  // The program's exit status once it has ended, or "" after the wait.
  std::string exit_status(std::chrono::milliseconds wait = std::chrono::milliseconds(8000)) {
    using namespace std::chrono_literals;
    const std::filesystem::path rc = scratch_ / "rc";
    for (auto waited = 0ms; waited < wait; waited += 50ms) {
      if (std::filesystem::exists(rc)) {
        std::this_thread::sleep_for(50ms);
        std::string s = read_text(rc);
        while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
        return s;
      }
      std::this_thread::sleep_for(50ms);
    }
    return "";
  }

  // After exit_status: the mode is back as it was, line editing and echo on.
  ::testing::AssertionResult terminal_restored() {
    if (!std::filesystem::exists(scratch_ / "after")) {
      return ::testing::AssertionFailure() << "the program has not ended";
    }
    const std::string before = read_text(scratch_ / "before");
    const std::string after = read_text(scratch_ / "after");
    if (before != after) {
      return ::testing::AssertionFailure() << "terminal mode not restored:\n"
                                           << before << "\n"
                                           << after;
    }
    if (after.find(" icanon ") == std::string::npos || after.find(" echo ") == std::string::npos) {
      return ::testing::AssertionFailure() << "line editing or echo off:\n" << after;
    }
    return ::testing::AssertionSuccess();
  }

  // A new server for the next start: one that is still shutting down would
  // refuse the new session.
  void reset() {
    tmux("kill-server");
    next_socket();
    for (const char* f : {"rc", "before", "after", "pid"}) std::filesystem::remove(scratch_ / f);
  }

 private:
  std::string tmux(const std::string& args) {
    return run_capture("tmux -L '" + socket_ + "' " + args + " 2>/dev/null");
  }
  void next_socket() {
    static int counter = 0;
    socket_ = "zorv-view-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
  }

  std::filesystem::path scratch_;
  std::string socket_;
};
#endif

}  // namespace zorv::testing
