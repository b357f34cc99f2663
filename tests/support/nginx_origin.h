// Test origins on 127.0.0.1, for the tests of the commands that download.
//
//  - NginxOrigin: a real nginx serving a folder, with its own configuration, pid file, logs and
//    temporary paths in a private folder. It runs in the foreground as the current user (no
//    daemon, one process), on a free port, and is stopped by the destructor, by stop(), and by
//    the kernel if the test process dies (Linux). Each request is logged to access.log as
//    "METHOD URI STATUS BYTES", so tests can count what was asked and answered.
//  - HangServer: a listening socket that completes connections and never answers, for timeout
//    tests.
//
// Nothing listens on any other address. POSIX only.
#ifndef URLSKIP_TESTS_SUPPORT_NGINX_ORIGIN_H_
#define URLSKIP_TESTS_SUPPORT_NGINX_ORIGIN_H_

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace urlskip::testing_support {

class NginxOrigin {
 public:
  // Serves `root`. `serverConfig` is added inside the server block (locations, headers).
  explicit NginxOrigin(std::string root, std::string serverConfig = "");
  ~NginxOrigin();
  NginxOrigin(const NginxOrigin&) = delete;
  NginxOrigin& operator=(const NginxOrigin&) = delete;

  // The nginx program, from PATH or /usr/sbin; empty when there is none.
  static std::string program();

  // Serves https:// with this certificate and key (PEM files) instead of http://. Before start().
  void useTls(std::string certificate, std::string key) {
    certificate_ = std::move(certificate);
    key_ = std::move(key);
  }

  // Starts nginx and waits (at most 10 s) until it accepts connections. False with *error
  // (including nginx's own error log) when it cannot start.
  bool start(std::string* error);
  // Stops nginx (SIGTERM, then SIGKILL after 5 s) and waits for it. Safe to call twice.
  void stop();

  bool running() const { return pid_ > 0; }
  int port() const { return port_; }
  // "http://127.0.0.1:PORT" (https:// with TLS) followed by `path` (which begins with '/').
  std::string url(const std::string& path) const;
  // The folder holding nginx.conf, the logs and the temporary paths.
  const std::string& folder() const { return folder_; }
  // The lines of access.log so far.
  std::vector<std::string> requests() const;

 private:
  std::string root_;
  std::string serverConfig_;
  std::string certificate_;
  std::string key_;
  std::string folder_;
  int port_ = 0;
  pid_t pid_ = -1;
};

class HangServer {
 public:
  HangServer() = default;
  ~HangServer();
  HangServer(const HangServer&) = delete;
  HangServer& operator=(const HangServer&) = delete;

  // Listens on `port` (0: a free one), for instance the port of an origin just stopped.
  bool start(std::string* error, int port = 0);
  int port() const { return port_; }
  std::string url(const std::string& path) const;

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace urlskip::testing_support

#endif  // URLSKIP_TESTS_SUPPORT_NGINX_ORIGIN_H_
