// A tiny HTTP origin for the proxy's end-to-end test, on 127.0.0.1 only.
//
//   origin_server --free-port          prints a loopback TCP port that was free a moment ago
//   origin_server PORT_FILE SECONDS    listens on a free loopback port, writes the port to
//                                      PORT_FILE and answers every request with 200 and a body
//                                      naming the request line, until SIGTERM or SECONDS pass
//
// Each connection gets its own thread, one request and "Connection: close". The time limit
// makes sure the origin never outlives a test that failed to stop it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

std::atomic<bool> stopRequested{false};

void onTerminate(int) { stopRequested.store(true); }

int listenOnLoopback(int* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 128) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    return -1;
  }
  *port = ntohs(address.sin_port);
  return fd;
}

void answer(int fd) {
  // Read the request head (bounded), then answer.
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 5000) <= 0) break;
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    head.append(buffer, static_cast<size_t>(got));
  }
  const std::string requestLine = head.substr(0, head.find("\r\n"));
  const std::string body = "origin: " + requestLine + "\n";
  const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  size_t sent = 0;
  while (sent < reply.size()) {
    const ssize_t put = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
    if (put <= 0) break;
    sent += static_cast<size_t>(put);
  }
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--free-port") == 0) {
    int port = 0;
    const int fd = listenOnLoopback(&port);
    if (fd < 0) return 1;
    ::close(fd);
    std::printf("%d\n", port);
    return 0;
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: origin_server --free-port | origin_server PORT_FILE SECONDS\n");
    return 2;
  }
  const int lifetime = std::atoi(argv[2]);
  struct sigaction action {};
  action.sa_handler = onTerminate;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);

  int port = 0;
  const int listener = listenOnLoopback(&port);
  if (listener < 0) {
    std::perror("origin_server: listen");
    return 1;
  }
  const std::string portFile = argv[1];
  const std::string partial = portFile + ".tmp";
  if (std::FILE* out = std::fopen(partial.c_str(), "w")) {
    std::fprintf(out, "%d\n", port);
    std::fclose(out);
    std::rename(partial.c_str(), portFile.c_str());
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(lifetime);
  while (!stopRequested.load() && std::chrono::steady_clock::now() < deadline) {
    pollfd ready{listener, POLLIN, 0};
    if (::poll(&ready, 1, 200) <= 0) continue;
    const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::thread(answer, client).detach();
  }
  ::close(listener);
  return 0;
}
