// A fleet of nodes for the fleet test and bench: N node folders, each with `urlskip db fetch
// --every 1` following a publication folder that a test nginx serves, and beside it
// `urlskip squid-helper --watch 1` answering a steady stream of requests for marker.com.
// Version V of the published database lists marker.com in category 10 + V, so every answer
// names the version that answered it.
//
//  - TcpRelay: the nodes reach nginx through a relay on a fixed port of 127.0.0.1, so the
//    origin can go down (nothing listens) and come back on the same address; it counts the
//    bytes each way.
//  - Fleet: starts and stops the processes (also when the test fails: the destructor, and
//    PR_SET_PDEATHSIG if the test process dies), streams requests and checks every answer: an
//    answer must come within 5 s, name a published version, and never go back to an older one.
//
// POSIX (Linux) only.
#ifndef URLSKIP_TESTS_PUBLISH_FLEET_HARNESS_H_
#define URLSKIP_TESTS_PUBLISH_FLEET_HARNESS_H_

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace urlskip::testing_support {

class TcpRelay {
 public:
  explicit TcpRelay(int targetPort) : targetPort_(targetPort) {}
  ~TcpRelay() { stop(); }

  // Listens (on the port of the first start, again after a stop).
  bool start(std::string* error) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address = loopback(port_);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 128) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      *error = std::string("relay: ") + std::strerror(errno);
      ::close(listener_);
      listener_ = -1;
      return false;
    }
    port_ = ntohs(address.sin_port);
    stopping_ = false;
    acceptor_ = std::thread([this] { acceptLoop(); });
    return true;
  }
  // Closes the listener and every connection: the origin is down.
  void stop() {
    if (listener_ < 0) return;
    stopping_ = true;
    acceptor_.join();
    ::close(listener_);
    listener_ = -1;
    std::lock_guard<std::mutex> hold(mutex_);
    for (std::thread& pump : pumps_) pump.join();
    pumps_.clear();
  }
  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  uint64_t bytesToOrigin() const { return up_; }
  uint64_t bytesFromOrigin() const { return down_; }

 private:
  static sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
  }
  void acceptLoop() {
    while (!stopping_) {
      pollfd wait{listener_, POLLIN, 0};
      if (::poll(&wait, 1, 50) <= 0) continue;
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::lock_guard<std::mutex> hold(mutex_);
      pumps_.emplace_back([this, client] { pump(client); });
    }
  }
  void pump(int client) {
    const int origin = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(targetPort_);
    if (::connect(origin, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      char buffer[65536];
      while (!stopping_) {
        pollfd ends[2] = {{client, POLLIN, 0}, {origin, POLLIN, 0}};
        if (::poll(ends, 2, 50) <= 0) continue;
        bool closed = false;
        for (int i = 0; i < 2 && !closed; ++i) {
          if (!(ends[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
          const ssize_t got = ::read(ends[i].fd, buffer, sizeof buffer);
          if (got <= 0) {
            closed = true;
            break;
          }
          (i == 0 ? up_ : down_) += static_cast<uint64_t>(got);
          const int to = i == 0 ? origin : client;
          for (ssize_t done = 0; done < got;) {
            const ssize_t wrote =
                ::send(to, buffer + done, static_cast<size_t>(got - done), MSG_NOSIGNAL);
            if (wrote <= 0) {
              closed = true;
              break;
            }
            done += wrote;
          }
        }
        if (closed) break;
      }
    }
    ::close(origin);
    ::close(client);
  }

  int targetPort_;
  int port_ = 0;
  int listener_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<uint64_t> up_{0}, down_{0};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> pumps_;
};

// A child process of the built tool; stopped (SIGTERM, then SIGKILL) when destroyed.
class ToolProcess {
 public:
  // With `pipes`, standard input and output are pipes to this process; standard error (and
  // without `pipes` standard output too) goes to `outputPath`.
  ToolProcess(const std::string& tool, const std::vector<std::string>& args, bool pipes,
              const std::string& outputPath = "/dev/null") {
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    if (pipes && (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      const int log = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      ::dup2(log, 2);
      if (pipes) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
      } else {
        ::dup2(log, 1);
      }
      std::vector<std::string> words = {tool};
      words.insert(words.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (std::string& word : words) argv.push_back(word.data());
      argv.push_back(nullptr);
      ::execv(tool.c_str(), argv.data());
      _exit(127);
    }
    if (pipes) {
      ::close(in[0]);
      ::close(out[1]);
      input_ = in[1];
      output_ = out[0];
    }
  }
  ~ToolProcess() { stop(); }
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;

  // SIGTERM, then SIGKILL after 5 s; the exit status (-1 when killed or not started).
  int stop() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
    if (pid_ <= 0) return status_;
    ::kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 500; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        pid_ = -1;
        break;
      }
      ::usleep(10000);
    }
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    if (output_ >= 0) ::close(output_);
    output_ = -1;
    return status_;
  }

  // Writes a line and reads one answer line within `timeoutMs`; false on a timeout or a closed
  // pipe.
  bool ask(const std::string& line, std::string* answer, int timeoutMs) {
    const std::string request = line + "\n";
    if (::write(input_, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
      return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      const size_t end = pending_.find('\n');
      if (end != std::string::npos) {
        *answer = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) return false;
      pollfd wait{output_, POLLIN, 0};
      if (::poll(&wait, 1, static_cast<int>(left)) <= 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(output_, buffer, sizeof buffer);
      if (got <= 0) return false;
      pending_.append(buffer, static_cast<size_t>(got));
    }
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  int status_ = -1;
  std::string pending_;
};

// Streams requests to one node's helper and checks every answer.
class NodeStream {
 public:
  explicit NodeStream(ToolProcess* helper) : helper_(helper) {
    thread_ = std::thread([this] { run(); });
  }
  ~NodeStream() { finish(); }
  void finish() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // The version the last answer named (0 before the first).
  int version() const { return version_; }
  uint64_t answered() const { return answered_; }
  // The first fault seen, empty when none.
  std::string fault() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return fault_;
  }
  void setHighestPublished(int version) { highest_ = version; }

 private:
  void run() {
    while (!stopping_) {
      std::string answer;
      if (!helper_->ask("http://marker.com/", &answer, 5000)) {
        note("a request went unanswered for 5 s");
        return;
      }
      const size_t at = answer.find("urlskip_cats=");
      const int version = at == std::string::npos ? -1 : std::atoi(answer.c_str() + at + 13) - 10;
      if (answer.rfind("OK ", 0) != 0 || version < 1 || version > highest_) {
        note("an answer from no published version: " + answer);
      } else if (version < version_) {
        note("an answer went back from version " + std::to_string(version_) + " to " +
             std::to_string(version));
      } else {
        version_ = version;
      }
      ++answered_;
      ::usleep(10000);
    }
  }
  void note(const std::string& fault) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (fault_.empty()) fault_ = fault;
  }

  ToolProcess* helper_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> version_{0};
  std::atomic<int> highest_{1};
  std::atomic<uint64_t> answered_{0};
  mutable std::mutex mutex_;
  std::string fault_;
};

}  // namespace urlskip::testing_support

#endif  // URLSKIP_TESTS_PUBLISH_FLEET_HARNESS_H_
