/*
 * Runs a real nginx as a child process and, separately, a socket that never answers, both on the
 * loopback address. start() writes a configuration into a private folder, forks, executes nginx
 * and polls until a connection succeeds; stop() signals that child and reaps it. They share pid_,
 * which is positive only while a started child has not been reaped. The folder outlives stop(), so
 * the logs stay readable until the destructor removes it.
 */
#include "tests/support/nginx_origin.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace urlskip::testing_support {
namespace {

// A file that cannot be opened reads as an empty string, so a missing log gives no text rather
// than an error.
std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A port the system had free a moment ago (nginx binds it; start() retries on a race).
int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  // sin_port is still zero here, so bind lets the kernel choose a port and getsockname reads it
  // back. If either call fails, port stays 0, which start() takes as failure.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

bool accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

void sleepMilliseconds(long milliseconds) {
  // tv_nsec must stay below one second, hence the split: 50 ms becomes {0, 50000000} and 1200 ms
  // becomes {1, 200000000}.
  timespec pause{milliseconds / 1000, (milliseconds % 1000) * 1000000};
  ::nanosleep(&pause, nullptr);
}

std::string configuration(const std::string& folder, const std::string& root, int port,
                          const std::string& serverConfig, const std::string& certificate,
                          const std::string& key) {
  std::ostringstream out;
  // With no daemon and no master process, nginx stays in the very process that start() forked, so
  // signalling and waiting for pid_ act on the server itself.
  out << "daemon off;\n"
      << "master_process off;\n"
      << "worker_processes 1;\n"
      << "pid " << folder << "/nginx.pid;\n"
      << "error_log " << folder << "/error.log info;\n"
      << "events { worker_connections 256; }\n"
      << "http {\n"
      << "  log_format urlskip_test '$request_method $uri $status $body_bytes_sent';\n"
      << "  access_log " << folder << "/access.log urlskip_test;\n"
      << "  client_body_temp_path " << folder << "/client_body;\n"
      << "  proxy_temp_path " << folder << "/proxy;\n"
      << "  fastcgi_temp_path " << folder << "/fastcgi;\n"
      << "  uwsgi_temp_path " << folder << "/uwsgi;\n"
      << "  scgi_temp_path " << folder << "/scgi;\n"
      << "  types { text/plain txt; text/html html; application/gzip gz tgz;"
      << " application/json json; }\n"
      << "  default_type application/octet-stream;\n"
      << "  server {\n"
      << "    listen 127.0.0.1:" << port << (certificate.empty() ? "" : " ssl") << ";\n";
  // An empty certificate means plain HTTP, the same test that url() uses to choose the scheme.
  if (!certificate.empty()) {
    out << "    ssl_certificate " << certificate << ";\n"
        << "    ssl_certificate_key " << key << ";\n";
  }
  out << "    root " << root << ";\n"
      << serverConfig << "\n"
      << "  }\n"
      << "}\n";
  return out.str();
}

}  // namespace

NginxOrigin::NginxOrigin(std::string root, std::string serverConfig)
    : root_(std::move(root)), serverConfig_(std::move(serverConfig)) {}

NginxOrigin::~NginxOrigin() {
  // nginx must be gone before its folder is removed, since it keeps its logs and temporary files
  // there.
  stop();
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
}

std::string NginxOrigin::program() {
  std::string path = ::getenv("PATH") != nullptr ? ::getenv("PATH") : "";
  // Appended last, so an nginx found through PATH wins over these folders.
  path += ":/usr/sbin:/usr/local/sbin";
  std::istringstream folders(path);
  for (std::string folder; std::getline(folders, folder, ':');) {
    if (folder.empty()) continue;
    const std::string candidate = folder + "/nginx";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

bool NginxOrigin::start(std::string* error) {
  const std::string nginx = program();
  if (nginx.empty()) {
    *error = "nginx is not installed";
    return false;
  }
  // Created once and reused by later starts. nginx appends to its logs, so requests() also returns
  // the lines of earlier runs.
  if (folder_.empty()) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "urlskip-nginx-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      *error = std::string("cannot create the origin's folder: ") + std::strerror(errno);
      return false;
    }
    // mkdtemp has replaced the X characters in place, so pattern now holds the real name.
    folder_ = pattern;
  }
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = freePort();
    if (port_ == 0) {
      *error = "no free port on 127.0.0.1";
      return false;
    }
    const std::string conf = folder_ + "/nginx.conf";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the fork. Each attempt rewrites it because the port changes.
    std::ofstream(conf) << configuration(folder_, root_, port_, serverConfig_, certificate_, key_);
    const std::string errorLog = folder_ + "/error.log";
    const pid_t child = ::fork();
    if (child < 0) {
      *error = std::string("cannot start nginx: ") + std::strerror(errno);
      return false;
    }
    // If execl fails, _exit ends the child without running the test's exit handlers or flushing
    // its copied stdio buffers; the parent then sees an exited child.
    if (child == 0) {
#if defined(__linux__)
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive the test
#endif
      const int null = ::open("/dev/null", O_RDWR);
      if (null >= 0) {
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
      }
      ::execl(nginx.c_str(), nginx.c_str(), "-p", folder_.c_str(), "-c", conf.c_str(), "-e",
              errorLog.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    pid_ = child;
    // 200 rounds of 50 ms. The child is checked first, so an early exit ends the wait at once and
    // leaves pid_ at -1, which tells it from a timeout below.
    for (int wait = 0; wait < 200; ++wait) {  // 10 s
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      if (accepts(port_)) return true;
      sleepMilliseconds(50);
    }
    if (pid_ > 0) {
      stop();
      *error = "nginx did not accept connections within 10 s: " + readText(errorLog);
      return false;
    }
    *error = "nginx exited: " + readText(errorLog);
    // Only a port taken between freePort() and nginx's own bind is worth another attempt; a
    // configuration error would simply repeat.
    if (error->find("Address already in use") == std::string::npos) return false;
  }
  return false;
}

void NginxOrigin::stop() {
  // Also keeps -1 away from kill, where it would address every process the user may signal.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  for (int wait = 0; wait < 100; ++wait) {  // 5 s
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    sleepMilliseconds(50);
  }
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

std::string NginxOrigin::url(const std::string& path) const {
  return (certificate_.empty() ? "http://127.0.0.1:" : "https://127.0.0.1:") +
         std::to_string(port_) + path;
}

std::vector<std::string> NginxOrigin::requests() const {
  std::vector<std::string> lines;
  std::istringstream in(readText(folder_ + "/access.log"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

HangServer::~HangServer() {
  if (fd_ >= 0) ::close(fd_);
}

bool HangServer::start(std::string* error, int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int reuse = 1;
  // Allows binding a port whose earlier connections still linger in TIME_WAIT, such as that of an
  // origin just stopped.
  if (fd_ >= 0) ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t length = sizeof address;
  // The kernel completes connections into the backlog; nothing ever accepts or answers them.
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd_, 64) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    *error = std::string("cannot listen on 127.0.0.1: ") + std::strerror(errno);
    return false;
  }
  // Read from the bound address, so it is the real port even when 0 was requested.
  port_ = ntohs(address.sin_port);
  return true;
}

std::string HangServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace urlskip::testing_support
