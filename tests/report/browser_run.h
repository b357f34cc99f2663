// Headless Chromium for the page tests: found on PATH, started in its own process group with
// its own profile folder and no way out (a proxy on a closed 127.0.0.1 port, every host name
// unresolvable, background services off), bounded in time, and its whole group killed when it
// ends or overruns. Also: what the browser's logs say (console messages, requests the page
// made) and how varied a PNG screenshot's pixels are. POSIX only.
#ifndef URLSKIP_TESTS_REPORT_BROWSER_RUN_H_
#define URLSKIP_TESTS_REPORT_BROWSER_RUN_H_

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace urlskip::testing_support {

// The browser program: $URLSKIP_CHROMIUM, else chromium or chromium-browser on PATH; empty
// when there is none.
inline std::string findChromium() {
  if (const char* given = std::getenv("URLSKIP_CHROMIUM"); given != nullptr && *given != 0) {
    return given;
  }
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    for (const char* name : {"chromium", "chromium-browser"}) {
      const std::string candidate = folder + "/" + name;
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
  }
  return "";
}

struct BrowserRun {
  int status = -1;  // exit status; -2 when it overran and was killed
  std::string out;  // standard output (the DOM with --dump-dom)
  std::string err;  // standard error (the browser's log, console messages included)
};

// Runs the browser on `url` with `extra` arguments; `profile` is a fresh folder and `netLog`
// the path of the network log it writes.
inline BrowserRun runBrowser(const std::string& browser, const std::string& profile,
                             const std::string& netLog, const std::vector<std::string>& extra,
                             const std::string& url, int timeoutSeconds = 60) {
  std::vector<std::string> args = {browser,
                                   "--headless",
                                   "--disable-gpu",
                                   "--no-first-run",
                                   "--no-default-browser-check",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--disable-default-apps",
                                   "--disable-extensions",
                                   "--user-data-dir=" + profile,
                                   "--proxy-server=127.0.0.1:9",
                                   "--host-resolver-rules=MAP * ~NOTFOUND",
                                   "--enable-logging=stderr",
                                   "--v=0",
                                   "--log-net-log=" + netLog,
                                   "--window-size=1200,1600"};
  if (geteuid() == 0) args.push_back("--no-sandbox");  // the sandbox refuses to run as root
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(url);

  const std::string outPath = profile + "/stdout.txt";
  const std::string errPath = profile + "/stderr.txt";
  BrowserRun run;
  const pid_t child = fork();
  if (child < 0) return run;
  if (child == 0) {
    setpgid(0, 0);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int in = open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || in < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  setpgid(child, child);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  int status = 0;
  bool exited = false;
  while (!exited && std::chrono::steady_clock::now() < deadline) {
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) {
      exited = true;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  // The browser's helpers share its group: none outlives the run.
  kill(-child, SIGKILL);
  if (!exited) waitpid(child, &status, 0);
  run.status = !exited ? -2 : WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  run.out = read(outPath);
  run.err = read(errPath);
  return run;
}

// The console messages in a browser log ("... INFO:CONSOLE(12)] "text", source: ...").
inline std::vector<std::string> consoleMessages(const std::string& log) {
  std::vector<std::string> messages;
  std::stringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(":CONSOLE") != std::string::npos) messages.push_back(line);
  }
  return messages;
}

// The network log's requests that a file:// page made to the network (http, https, ws, wss):
// one event a line, the page's requests keyed to its file:// origin.
inline std::vector<std::string> pageRequests(const std::string& netLog) {
  std::vector<std::string> requests;
  std::stringstream lines(netLog);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("\"network_isolation_key\":\"file://") == std::string::npos) continue;
    for (const char* scheme : {"\"url\":\"http", "\"url\":\"ws"}) {
      if (line.find(scheme) != std::string::npos) requests.push_back(line);
    }
  }
  return requests;
}

struct PixelVariety {
  bool decoded = false;
  size_t width = 0, height = 0;
  size_t colors = 0;         // distinct colours
  double commonShare = 1.0;  // share of the pixels that have the most common colour
};

// Decodes an 8-bit RGB or RGBA, non-interlaced PNG (what the browser's screenshot is).
inline PixelVariety pixelVariety(const std::string& png) {
  PixelVariety variety;
  if (png.size() < 8 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return variety;
  auto be32 = [&](size_t at) {
    return uint32_t(uint8_t(png[at])) << 24 | uint32_t(uint8_t(png[at + 1])) << 16 |
           uint32_t(uint8_t(png[at + 2])) << 8 | uint32_t(uint8_t(png[at + 3]));
  };
  size_t at = 8, channels = 0;
  std::string compressed;
  while (at + 8 <= png.size()) {
    const uint32_t length = be32(at);
    const std::string type = png.substr(at + 4, 4);
    if (at + 12 + length > png.size()) return variety;
    if (type == "IHDR") {
      variety.width = be32(at + 8);
      variety.height = be32(at + 12);
      const int depth = uint8_t(png[at + 16]), colorType = uint8_t(png[at + 17]);
      const int interlace = uint8_t(png[at + 20]);
      if (depth != 8 || interlace != 0 || (colorType != 2 && colorType != 6)) return variety;
      channels = colorType == 2 ? 3 : 4;
    } else if (type == "IDAT") {
      compressed += png.substr(at + 8, length);
    }
    at += 12 + length;
  }
  const size_t stride = variety.width * channels;
  std::string raw((stride + 1) * variety.height, '\0');
  uLongf rawSize = raw.size();
  if (channels == 0 ||
      uncompress(reinterpret_cast<Bytef*>(raw.data()), &rawSize,
                 reinterpret_cast<const Bytef*>(compressed.data()), compressed.size()) != Z_OK ||
      rawSize != raw.size()) {
    return variety;
  }
  std::vector<uint8_t> previous(stride, 0), current(stride);
  std::map<uint32_t, size_t> counts;
  for (size_t y = 0; y < variety.height; ++y) {
    const uint8_t filter = uint8_t(raw[y * (stride + 1)]);
    const auto* line = reinterpret_cast<const uint8_t*>(raw.data() + y * (stride + 1) + 1);
    for (size_t i = 0; i < stride; ++i) {
      const int a = i >= channels ? current[i - channels] : 0, b = previous[i];
      const int c = i >= channels ? previous[i - channels] : 0;
      int predicted = 0;
      switch (filter) {
        case 0: predicted = 0; break;
        case 1: predicted = a; break;
        case 2: predicted = b; break;
        case 3: predicted = (a + b) / 2; break;
        case 4: {
          const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
        default: return variety;
      }
      current[i] = uint8_t(line[i] + predicted);
    }
    for (size_t x = 0; x < variety.width; ++x) {
      const uint8_t* p = current.data() + x * channels;
      ++counts[uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]];
    }
    previous.swap(current);
  }
  size_t common = 0;
  for (const auto& [color, count] : counts) common = std::max(common, count);
  variety.decoded = true;
  variety.colors = counts.size();
  variety.commonShare = double(common) / double(variety.width * variety.height);
  return variety;
}

}  // namespace urlskip::testing_support

#endif  // URLSKIP_TESTS_REPORT_BROWSER_RUN_H_
