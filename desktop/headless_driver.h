// A test driver for `avno --headless`: starts the program in its own folders, sends one call
// at a time and reads lines until that call's answer arrives (each wait bounded).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "desktop/program_env.h"
#include "libs/json/reader.h"
#include "libs/json/writer.h"

namespace avno::desktop::testing {

// The program under test, in the build folder (defined in headless_driver.cpp).
std::string headless_program();

class HeadlessDriver {
 public:
  // `home` becomes HOME; the data, runtime and other XDG folders go below it (program_env.h). With `processors` above 0
  // the program keeps to that many of the allowed processors (its worker thread counts follow).
  explicit HeadlessDriver(const std::filesystem::path& home, int processors = 0) : home_(home) {
    const std::string program = headless_program();
    // Close-on-exec: a program started later gets none of this one's pipes (dup2 clears the
    // flag on the child's own standard input and output).
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      if (processors > 0) {
        cpu_set_t allowed, kept;
        CPU_ZERO(&kept);
        if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
          for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < processors; ++cpu) {
            if (CPU_ISSET(cpu, &allowed)) CPU_SET(cpu, &kept), ++taken;
          }
          ::sched_setaffinity(0, sizeof kept, &kept);
        }
      }
      use_private_program_env(home);
      make_runtime_dir(home);
      ::execl(program.c_str(), "avno", "--headless", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  HeadlessDriver(const HeadlessDriver&) = delete;
  HeadlessDriver& operator=(const HeadlessDriver&) = delete;
  ~HeadlessDriver() {
    if (pid_ > 0 && exit_code() < 0) kill_now();
    if (to_ >= 0) ::close(to_);
    if (from_ >= 0) ::close(from_);
  }

  // A copy of the model file `model` in the program's model folder, where the model commands
  // read from; its path.
  std::string model_in_store(const std::filesystem::path& model) const {
    const auto dir = home_ / "d" / "io.orvi.avno" / "models" / "test";
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(model, dir / model.filename(), std::filesystem::copy_options::overwrite_existing);
    return (dir / model.filename()).string();
  }

  // Sends {"id":N,<body>} and returns "ok:<json>", "err:<json>" or "ok_b64:<json>" of its
  // answer; "timeout" when none came within `seconds`. Event lines read meanwhile are kept.
  std::string call(const std::string& body, int seconds = 60) {
    const int id = send(body);
    return id < 0 ? "write failed" : answer(id, seconds);
  }

  // Sends a call without waiting; its id, or -1 when it could not be written.
  int send(const std::string& body) {
    const int id = next_id_++;
    const std::string line = "{\"id\":" + std::to_string(id) + "," + body + "}\n";
    if (::write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return -1;
    return id;
  }

  // Writes one line as it is (a line feed is added), such as a dialog answer.
  bool send_line(const std::string& line) {
    const std::string out = line + "\n";
    return ::write(to_, out.data(), out.size()) == static_cast<ssize_t>(out.size());
  }

  // The answer of call `id` as `call` gives it; answers of other calls read meanwhile are kept.
  std::string answer(int id, int seconds = 60) {
    if (auto it = answers_.find(id); it != answers_.end()) {
      std::string got = std::move(it->second);
      answers_.erase(it);
      return got;
    }
    for (std::string next; read_line(next, seconds);) {
      auto v = json::parse(next);
      if (!v || v->find("id") == nullptr) {
        other_lines.push_back(next);
        continue;
      }
      const auto* got = v->find("id");
      // A refusal of a line without a usable id answers no call: it is kept with the others.
      if (got->kind() != json::Value::Kind::uint64) {
        other_lines.push_back(next);
        continue;
      }
      for (const char* kind : {"ok", "err", "ok_b64"}) {
        const auto* a = v->find(kind);
        if (a == nullptr) continue;
        std::string text = std::string(kind) + ":" + json::write(*a);
        if (got->as_uint64() == static_cast<std::uint64_t>(id)) {
          last_answer_line = next;
          return text;
        }
        answers_[static_cast<int>(got->as_uint64())] = std::move(text);
      }
    }
    return "timeout";
  }

  // Closes standard input and waits (bounded) for the exit code; -1 when it did not exit.
  int exit_code(int seconds = 30) {
    if (to_ >= 0) {
      ::close(to_);
      to_ = -1;
    }
    for (int i = 0; i < seconds * 100; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        pid_ = -1;
        break;
      }
      if (pid_ < 0) break;
      ::usleep(10000);
    }
    return code_;
  }

  // Reads until an event line named `name` arrives and returns it ("" after `seconds`); answers
  // and other lines read meanwhile are kept.
  std::string wait_event(const std::string& name, int seconds = 60) {
    for (std::string next; read_line(next, seconds);) {
      auto v = json::parse(next);
      if (v && v->find("event") && v->find("event")->as_string() == name) {
        other_lines.push_back(next);
        return next;
      }
      if (v && v->find("id")) {
        for (const char* kind : {"ok", "err", "ok_b64"})
          if (const auto* a = v->find(kind))
            answers_[static_cast<int>(v->find("id")->as_uint64())] = std::string(kind) + ":" + json::write(*a);
        continue;
      }
      other_lines.push_back(next);
    }
    return "";
  }

  // Ends the program at once (SIGKILL) and reaps it.
  void kill_now() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  std::vector<std::string> other_lines;
  // The line of the last answer that `call` returned, as the program wrote it (the answer text
  // is parsed and written again, which puts object members in name order).
  std::string last_answer_line;

 private:
  bool read_line(std::string& line, int seconds) {
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return true;
      }
      pollfd p{from_, POLLIN, 0};
      if (::poll(&p, 1, seconds * 1000) <= 0) return false;
      char buf[4096];
      const ssize_t n = ::read(from_, buf, sizeof buf);
      if (n <= 0) return false;
      buffer_.append(buf, static_cast<size_t>(n));
    }
  }

  std::filesystem::path home_;
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  int next_id_ = 1;
  int code_ = -1;
  std::string buffer_;
  std::map<int, std::string> answers_;
};

}  // namespace avno::desktop::testing
