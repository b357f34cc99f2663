// runChild: runs a program with arguments, feeds it standard input and collects its standard
// output, standard error and exit status; for the tests that run the built tools.
//
// POSIX: fork and execv with pipes, poll-driven feeding and draining. Windows: CreateProcessW
// with inherited pipe ends, the command line quoted so that the child's CommandLineToArgvW
// gives back exactly `args`, one thread feeding standard input and one draining standard error
// while the caller drains standard output. Arguments and the program path are UTF-8. Outputs
// are the bytes the child wrote (on Windows a text-mode child writes "\r\n" line ends).
// Input, output and error are fed and drained at once, so large texts cannot block each other.
// POSIX also offers standard output to a path (such as /dev/full) and a time limit after which
// the child is killed and reported with status -2.
#ifndef URLSKIP_TESTS_SUPPORT_CHILD_PROCESS_H_
#define URLSKIP_TESTS_SUPPORT_CHILD_PROCESS_H_

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <thread>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <string>
#include <vector>

namespace urlskip::testing_support {

struct ChildResult {
  int status = -1;  // the exit status; -1 when the child could not run or did not exit
  std::string out;
  std::string err;
};

// The words of a command text as a POSIX shell splits it: at spaces outside single quotes, the
// quotes removed. No other shell syntax is understood.
inline std::vector<std::string> shellWords(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false, inWord = false;
  for (const char c : text) {
    if (c == '\'') {
      quoted = !quoted;
      inWord = true;
    } else if (c == ' ' && !quoted) {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word.push_back(c);
      inWord = true;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

// A child's text output with "\r\n" line ends (a text-mode writer on Windows) as "\n".
inline std::string withUnixLineEnds(const std::string& text) {
#if defined(_WIN32)
  std::string unix;
  unix.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    unix.push_back(text[i]);
  }
  return unix;
#else
  return text;
#endif
}

#if defined(_WIN32)

namespace child_process_detail {

inline std::wstring wide(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  const int length = static_cast<int>(utf8.size());
  const int needed = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
  std::wstring out(static_cast<size_t>(needed), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, out.data(), needed);
  return out;
}

// One argument in the quoting CommandLineToArgvW undoes: backslashes double only before a
// quote or the closing quote.
inline void appendQuoted(std::wstring& line, const std::wstring& arg) {
  line.push_back(L'"');
  size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line.push_back(c);
  }
  line.append(backslashes * 2, L'\\');
  line.push_back(L'"');
}

inline void drain(HANDLE from, std::string* into) {
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(from, buffer, sizeof buffer, &got, nullptr) && got != 0)
    into->append(buffer, got);
}

}  // namespace child_process_detail

inline ChildResult runChild(const std::string& program, const std::vector<std::string>& args,
                            const std::string& input = "") {
  using namespace child_process_detail;
  ChildResult result;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE inRead, inWrite, outRead, outWrite, errRead, errWrite;
  if (!CreatePipe(&inRead, &inWrite, &inherit, 0)) return result;
  if (!CreatePipe(&outRead, &outWrite, &inherit, 0)) return result;
  if (!CreatePipe(&errRead, &errWrite, &inherit, 0)) return result;
  // Only the child's ends are inherited.
  SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);

  std::wstring line;
  appendQuoted(line, wide(program));
  for (const std::string& arg : args) {
    line.push_back(L' ');
    appendQuoted(line, wide(arg));
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inRead;
  startup.hStdOutput = outWrite;
  startup.hStdError = errWrite;
  PROCESS_INFORMATION process{};
  const std::wstring path = wide(program);
  // Under a loaded Wine a process start can fail transiently; a start is not what the tests
  // test, so it is tried a few times, and a final failure says why on result.err.
  BOOL started = FALSE;
  for (int attempt = 0; attempt < 3 && !started; ++attempt) {
    if (attempt != 0) Sleep(200);
    started = CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                             &startup, &process);
  }
  if (!started) result.err = "CreateProcessW failed: error " + std::to_string(GetLastError());
  CloseHandle(inRead);
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  if (!started) {
    CloseHandle(inWrite);
    CloseHandle(outRead);
    CloseHandle(errRead);
    return result;
  }
  std::thread feeder([&] {
    size_t written = 0;
    while (written < input.size()) {
      DWORD put = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<size_t>(input.size() - written, 1 << 16));
      if (!WriteFile(inWrite, input.data() + written, chunk, &put, nullptr)) break;
      written += put;
    }
    CloseHandle(inWrite);
  });
  std::thread errors([&] { drain(errRead, &result.err); });
  drain(outRead, &result.out);
  feeder.join();
  errors.join();
  CloseHandle(outRead);
  CloseHandle(errRead);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  if (GetExitCodeProcess(process.hProcess, &code)) result.status = static_cast<int>(code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return result;
}

#else

// `stdoutPath`, when set, receives standard output instead of the pipe; `timeoutSeconds` of 0
// waits for as long as the child runs.
inline ChildResult runChild(const std::string& program, const std::vector<std::string>& args,
                            const std::string& input = "", const std::string& stdoutPath = "",
                            int timeoutSeconds = 0) {
  signal(SIGPIPE, SIG_IGN);  // a child that stops reading early must not end the caller
  ChildResult run;
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return run;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    dup2(in[0], 0);
    if (stdoutPath.empty()) {
      dup2(out[1], 1);
    } else {
      const int fd = open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0) _exit(126);
      dup2(fd, 1);
      close(fd);
    }
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  size_t written = 0;
  int inFd = in[1];
  if (input.empty()) {
    close(inFd);
    inFd = -1;
  } else {
    fcntl(inFd, F_SETFL, O_NONBLOCK);
  }
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  bool killed = false;
  bool outOpen = true, errOpen = true;
  while (outOpen || errOpen) {
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {inFd, POLLOUT, 0}};
    if (!outOpen) fds[0].fd = -1;
    if (!errOpen) fds[1].fd = -1;
    poll(fds, inFd >= 0 ? 3 : 2, timeoutSeconds > 0 ? 200 : -1);
    if (timeoutSeconds > 0 && !killed) {
      timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      if (now.tv_sec - start.tv_sec > timeoutSeconds) {
        kill(child, SIGKILL);
        killed = true;
      }
    }
    char buffer[65536];
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      const ssize_t got = read(fds[k].fd, buffer, sizeof buffer);
      if (got <= 0) {
        (k == 0 ? outOpen : errOpen) = false;
      } else {
        (k == 0 ? run.out : run.err).append(buffer, static_cast<size_t>(got));
      }
    }
    if (inFd >= 0 && fds[2].revents != 0) {
      const ssize_t put = write(inFd, input.data() + written, input.size() - written);
      if (put > 0) written += static_cast<size_t>(put);
      if (put < 0 || written == input.size()) {
        close(inFd);
        inFd = -1;
      }
    }
  }
  close(out[0]);
  close(err[0]);
  if (inFd >= 0) close(inFd);
  int status = 0;
  waitpid(child, &status, 0);
  run.status = killed ? -2 : WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

#endif

}  // namespace urlskip::testing_support

#endif  // URLSKIP_TESTS_SUPPORT_CHILD_PROCESS_H_
