// `urlskip squid-helper` through its pipes, as the proxy drives it: the built tool loading the
// built module, with small databases in a temporary folder.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_folder.h"
#include "tools/dbtools/build_input.h"
#include "tools/dbtools/database_encoder.h"

namespace urlskip::testing_support {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// An upper limit, not a pause: the waits below return as soon as they have their result. It
// applies to each call, so readLines can take this long for each line it waits for.
constexpr int kReplyTimeoutMs = 10000;

// One helper process with its three pipes. Input is written by a thread of its own, so a large
// input and a large output cannot block each other.
class Helper {
 public:
  // `environment` entries ("NAME=VALUE") are added to the helper's environment.
  explicit Helper(const std::vector<std::string>& args,
                  const std::vector<std::string>& environment = {}) {
    // A helper that exits early must not take the test down with it.
    ::signal(SIGPIPE, SIG_IGN);
    // Everything the child needs is built before the fork: other threads may hold locks.
    std::vector<char*> argv;
    // execve takes pointers to non-const char but does not change the strings. The pointers lead
    // into `args` and `environment`, which outlive the fork because the caller holds them.
    argv.push_back(const_cast<char*>(URLSKIP_TOOL_PATH));
    argv.push_back(const_cast<char*>("squid-helper"));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    // Passing envp to execve replaces the whole environment, so the test's own entries are copied
    // first and the helper still sees them.
    for (char** entry = environ; *entry != nullptr; ++entry) envp.push_back(*entry);
    for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    int in[2], out[2], err[2];
    // Close-on-exec, so a second helper does not hold this one's input open.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
      // The fatal ASSERT_ macros return from the function and do not compile in a constructor, so
      // the failure is recorded and the constructor left by hand.
      ADD_FAILURE() << "pipe";
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      // dup2 clears close-on-exec on the copy, so just descriptors 0, 1 and 2 of these pipes
      // survive the execve.
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
      execve(URLSKIP_TOOL_PATH, argv.data(), envp.data());
      // Reached only when execve fails. _exit skips the exit handlers and the stdio buffers copied
      // from the test process, which would otherwise be flushed twice; finish() then returns 127.
      _exit(127);
    }
    // The parent must drop the child's ends. With out[1] or err[1] still open here, reads would
    // never see the end of the output after the helper exits, and joining errReader_ would hang.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    in_ = in[1];
    out_ = out[0];
    // Drains standard error all the time, so the helper cannot block on a full pipe while a test
    // is busy elsewhere. The thread owns the descriptor and ends when the last writer has closed
    // it. It captures `this`, so a Helper must stay at its address.
    errReader_ = std::thread([this, fd = err[0]] {
      char buffer[4096];
      ssize_t got;
      while ((got = read(fd, buffer, sizeof buffer)) > 0) {
        std::lock_guard<std::mutex> lock(errMutex_);
        err_.append(buffer, static_cast<size_t>(got));
      }
      close(fd);
    });
  }

  // The order matters: the kill ends a helper that is still running, which closes its end of the
  // error pipe, and only then can the join of errReader_ return.
  ~Helper() {
    closeInput();
    // After finish() has reaped the process its number may belong to another one, so exited_ keeps
    // the kill away from it.
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    if (errReader_.joinable()) errReader_.join();
  }

  // Returns before the text is written. The previous text is waited for first, so two sends reach
  // the helper whole and in order; the thread owns its copy of the text.
  void send(std::string text) {
    joinWriter();
    writer_ = std::thread([this, text = std::move(text)] {
      size_t sent = 0;
      while (sent < text.size()) {
        // A pipe may take only part of a large text, so the loop goes on from where the last write
        // stopped.
        const ssize_t put = write(in_, text.data() + sent, text.size() - sent);
        // With SIGPIPE ignored, writing to a helper that has gone returns -1 here. The thread
        // gives up quietly and the test notices by the missing reply.
        if (put <= 0) return;
        sent += static_cast<size_t>(put);
      }
    });
  }

  // The writer is joined before the close, or it could write to a closed descriptor or to one
  // reused by another pipe. Setting in_ to -1 makes a second call harmless, which matters because
  // both finish() and the destructor call this.
  void closeInput() {
    joinWriter();
    if (in_ >= 0) close(in_);
    in_ = -1;
  }

  // The next reply line (without "\n"), or nullopt after the timeout or at the end.
  std::optional<std::string> readLine(int timeoutMs = kReplyTimeoutMs) {
    // One deadline covers the whole line, however many reads it takes. The steady clock keeps a
    // change of the system time from shortening or stretching it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      // Lines already read are served first, before the clock or the pipe is looked at. One read
      // can bring many replies, and finish() also leaves output here.
      if (const size_t newline = buffered_.find('\n'); newline != std::string::npos) {
        std::string line = buffered_.substr(0, newline);
        buffered_.erase(0, newline + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd ready{out_, POLLIN, 0};
      // A timeout and an interrupted poll both return to the top, where the remaining time decides
      // whether to go on.
      if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[65536];
      const ssize_t got = read(out_, buffer, sizeof buffer);
      // At the end of the output a last piece without a newline stays in buffered_ and is not
      // returned as a reply.
      if (got <= 0) return std::nullopt;
      buffered_.append(buffer, static_cast<size_t>(got));
    }
  }

  // Stops early at a timeout or at the end, so the result can be shorter than `count`. It does not
  // look for lines beyond `count`; a test that cares about extra replies must check for them
  // itself.
  std::vector<std::string> readLines(size_t count) {
    std::vector<std::string> lines;
    while (lines.size() < count) {
      std::optional<std::string> line = readLine();
      if (!line) break;
      lines.push_back(std::move(*line));
    }
    return lines;
  }

  // Closes the input and waits for the exit; the exit status, or -1 when it had to be killed.
  int finish(int timeoutMs = kReplyTimeoutMs) {
    closeInput();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    // With WNOHANG waitpid returns 0 while the helper still runs, and its process number once it
    // has been reaped.
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      // A helper that ignores the end of its input is killed; the waitpid that follows blocks
      // until it is reaped. The -1 cannot be mistaken for an exit status, which is 0 to 255.
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        exited_ = true;
        return -1;
      }
      // Keep draining, so the helper never blocks on a full output pipe.
      pollfd ready{out_, POLLIN, 0};
      // The wait of up to 10 ms also paces the loop while the helper is silent. What arrives is
      // kept, so readLine() can still return it after the exit.
      if (poll(&ready, 1, 10) > 0) {
        char buffer[65536];
        const ssize_t got = read(out_, buffer, sizeof buffer);
        if (got > 0) buffered_.append(buffer, static_cast<size_t>(got));
      }
    }
    exited_ = true;
    // Joining here means errors() is complete once a normal finish() has returned; tests that
    // inspect the whole of standard error rely on that order.
    if (errReader_.joinable()) errReader_.join();
    // A death by signal is reported the way a shell does: SIGHUP, number 1, gives 129, so it
    // cannot pass for the statuses 0, 1 and 2 the tests expect.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // Inside the class this name hides the library's function, which is why the constructor writes
  // ::signal.
  void signal(int number) { kill(pid_, number); }

  // Returns a copy made under the lock, because errReader_ may append at the same moment.
  std::string errors() {
    std::lock_guard<std::mutex> lock(errMutex_);
    return err_;
  }

  // Waits until standard error holds `text`.
  bool waitForError(const std::string& text, int timeoutMs = kReplyTimeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
      // The search starts at the beginning each time, so a text logged earlier is found at once.
      // To wait for a second event, a test needs a text that has not appeared yet.
      if (errors().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  void joinWriter() {
    if (writer_.joinable()) writer_.join();
  }

  pid_t pid_ = -1;
  // Set once the process has been reaped by finish().
  bool exited_ = false;
  int in_ = -1;
  int out_ = -1;
  // Output read from the pipe but not yet handed out; it may end in the middle of a line. Only the
  // test's own thread uses it, so it needs no lock.
  std::string buffered_;
  std::thread writer_;
  std::thread errReader_;
  // Guards err_, the one member that errReader_ and the test's thread share.
  std::mutex errMutex_;
  std::string err_;
};

constexpr const char* kDomains =
    "example.com 13 descend\n"
    "news.example.com 2\n"
    "casino.example.com 19\n"
    "swap.example.com 13\n"
    "b\xc3\xbc"
    "cher.example.com 17\n"
    "tracker-metrics.com 30,31 kind4\n";

// Each test gets a fresh folder with a valid prsm.db before its body runs; tests that need a
// missing or broken database change the folder afterwards.
class SquidHelperProtocol : public ::testing::Test {
 protected:
  void SetUp() override { writeDatabase(kDomains); }

  // Writes prsm.db the way operators should: a new file renamed over the old one.
  void writeDatabase(const std::string& input) {
    dbtools::BuildOutput built;
    std::string error;
    // A failed ASSERT_ leaves only this function, not the calling test, which then goes on with
    // the old file.
    ASSERT_TRUE(dbtools::buildFromText(input, "input", {}, &built, &error)) << error;
    writeDatabaseBytes(dbtools::encodeDatabaseFile(built.db));
  }
  // Takes any bytes, so tests can also put something in place that is not a database.
  void writeDatabaseBytes(const std::vector<uint8_t>& bytes) {
    folder_.writeFile("prsm.new", bytes);
    // Both names are in one folder, so the rename swaps the file in one step: a helper that
    // reloads at that moment opens the old file or the new one, not a half-written one.
    std::filesystem::rename(folder_.file("prsm.new"), folder_.file("prsm.db"));
  }

  std::vector<std::string> args(std::vector<std::string> extra = {}) const {
    std::vector<std::string> all = {"--data", folder_.path(), "--categories",
                                    URLSKIP_CATEGORIES_FILE};
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  }

  // Asks for one URL until the reply holds `text` (a reload takes effect asynchronously).
  bool waitForReply(Helper& helper, const std::string& request, const std::string& text) {
    // Each attempt sends one request and reads one reply, so none is left over to confuse a later
    // readLine(). With 25 ms between attempts, 200 of them allow at least 5 seconds for the
    // reload.
    for (int attempt = 0; attempt < 200; ++attempt) {
      helper.send(request + "\n");
      const std::optional<std::string> reply = helper.readLine();
      if (!reply) return false;
      if (reply->find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }

  TempFolder folder_;
};

TEST_F(SquidHelperProtocol, ConcurrentRepliesCarryTheirIds) {
  Helper helper(args({"--threads", "4"}));
  const std::map<std::string, std::string> expected = {
      {"http://news.example.com/a",
       "OK urlskip_cats=2 tag=urlskip_categorised log=categorised:2 "
       "message=\"category 2 (news)\""},
      {"http://www.example.com/",
       "OK urlskip_cats=13 tag=urlskip_categorised log=categorised:13 "
       "message=\"category 13 (business)\""},
      {"b%C3%BCcher.example.com:443",
       "OK urlskip_cats=17 tag=urlskip_categorised log=categorised:17 "
       "message=\"category 17 (filesharing)\""},
      {"http://tracker-metrics.com/",
       "OK urlskip_cats=30,31 tag=urlskip_categorised log=categorised:30,31 "
       "message=\"categories 30 (ads), 31 (tracking)\""},
      {"http://unknown.example.net/",
       "OK tag=urlskip_categorised log=categorised:- message=\"no category\""},
      {"http://a%FF.example.com/",
       "OK tag=urlskip_unchecked log=unchecked:NotUtf8 message=\"cannot check the URL: the URL "
       "is not UTF-8 (allowed by the failure policy)\""},
      {"%5B::1%5D:443",
       "OK tag=urlskip_unchecked log=unchecked:NoMatchingTLD message=\"cannot check the URL: "
       "the lookup failed: NoMatchingTLD (allowed by the failure policy)\""},
  };
  std::vector<std::string> urls;
  for (const auto& [url, reply] : expected) urls.push_back(url);
  constexpr size_t kRequests = 3000;
  std::string input;
  for (size_t i = 0; i < kRequests; ++i) {
    input += std::to_string(i) + " " + urls[i % urls.size()] + " -\n";
  }
  helper.send(input);
  const std::vector<std::string> lines = helper.readLines(kRequests);
  // Together with the range check and the `seen` flags below, this count proves that each ID was
  // answered exactly once, in whatever order the four threads finished.
  ASSERT_EQ(lines.size(), kRequests);
  std::vector<bool> seen(kRequests, false);
  for (const std::string& line : lines) {
    const size_t space = line.find(' ');
    ASSERT_NE(space, std::string::npos) << line;
    const size_t id = std::stoul(line.substr(0, space));
    ASSERT_LT(id, kRequests);
    EXPECT_FALSE(seen[id]) << "two replies for " << id;
    seen[id] = true;
    EXPECT_EQ(line.substr(space + 1), expected.at(urls[id % urls.size()])) << line;
  }
  EXPECT_EQ(helper.finish(), 0);
}

TEST_F(SquidHelperProtocol, WithoutIdsRepliesComeInOrder) {
  Helper helper(args());
  // Without IDs the position is the only link between request and reply, so the empty third line
  // must get a reply too or the rest would shift by one. The second line ends in \r\n, and the \r
  // must not become part of the URL.
  helper.send(
      "http://news.example.com/\nhttp://www.example.com/\r\n\nhttp://casino.example.com/\n");
  EXPECT_THAT(
      helper.readLines(4),
      ::testing::ElementsAre(StartsWith("OK urlskip_cats=2 "), StartsWith("OK urlskip_cats=13 "),
                             StartsWith("OK tag=urlskip_unchecked log=unchecked:Malformed"),
                             StartsWith("OK urlskip_cats=19 ")));
  EXPECT_EQ(helper.finish(), 0);
}

TEST_F(SquidHelperProtocol, HostileLinesGetWellFormedRepliesAndNothingStalls) {
  Helper helper(args({"--threads", "3"}));
  std::string input;
  input += "1 http://news.example.com/" + std::string(1 << 20, 'a') + "\n";  // far too long
  input += "2 \x01\x02\xff\xfe\x80\xc0\xaf\n";                               // binary bytes
  // The length is given because a constructor that takes only the pointer would stop at the NUL
  // after 26 characters; 28 keeps the NUL and the x.
  input += std::string("3 http://news.example.com/\0x", 28) + "\n";          // a NUL byte
  input += "4\n";                                                            // no URL
  input += "5 http://news.example.com/ no-such-category\n";
  input += "6 http://news.example.com/\r\n";
  input += "\n";                            // without an ID, after IDs: no reply at all
  input += std::string(70000, '7') + "\n";  // a long all-digit field is not an ID
  input += "8 http://casino.example.com/\n";
  helper.send(input);
  std::map<std::string, std::string> replies;
  // Seven replies are due: IDs 1 to 6 and 8. The empty line and the long digits carry no ID and
  // are only reported on standard error.
  for (const std::string& line : helper.readLines(7)) {
    // A reply must stay short even though request 1 is over a megabyte long.
    EXPECT_LT(line.size(), 400u);
    EXPECT_THAT(line, ::testing::MatchesRegex("^[0-9]+ (OK|ERR) .*message=\".*\"$"));
    replies[line.substr(0, line.find(' '))] = line;
  }
  EXPECT_THAT(replies["1"], HasSubstr("unchecked:TooLong"));
  EXPECT_THAT(replies["2"], HasSubstr("unchecked:NotUtf8"));
  EXPECT_THAT(replies["3"], HasSubstr("unchecked:Malformed"));
  EXPECT_THAT(replies["4"], HasSubstr("request line has no URL"));
  EXPECT_THAT(replies["5"], HasSubstr("unchecked:BadArgument"));
  EXPECT_THAT(replies["6"], StartsWith("6 OK urlskip_cats=2 "));
  EXPECT_THAT(replies["8"], StartsWith("8 OK urlskip_cats=19 "));
  // count() is used because operator[] would add the missing key and spoil the size check that
  // follows.
  EXPECT_EQ(replies.count(std::string(70000, '7')), 0u);
  EXPECT_EQ(replies.size(), 7u);
  EXPECT_EQ(helper.finish(), 0);
  EXPECT_THAT(helper.errors(), HasSubstr("ignoring a request line without a channel ID"));
}

TEST_F(SquidHelperProtocol, ATooLongLineIsAnsweredWhileTheInputStaysOpen) {
  // One thread and several are both tried.
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(threads);
    Helper helper(args({"--threads", threads}));
    helper.send("1 http://news.example.com/" + std::string(300000, 'a') + "\n");
    // The input is still open here, so the helper must answer without waiting for its end.
    // value_or turns a missing reply into an empty string, which fails the match instead of being
    // read from an empty optional.
    EXPECT_THAT(helper.readLine().value_or(""),
                StartsWith("1 OK tag=urlskip_unchecked log=unchecked:TooLong"));
    // Without an ID after IDs: no reply, so the next line read is request 2's.
    helper.send("http://news.example.com/" + std::string(300000, 'a') + "\n");
    helper.send("2 http://news.example.com/\n");
    EXPECT_THAT(helper.readLine().value_or(""), StartsWith("2 OK urlskip_cats=2 "));
    EXPECT_EQ(helper.finish(), 0);
  }
}

TEST_F(SquidHelperProtocol, AclArgumentsReplaceTheBlockOption) {
  Helper helper(args({"--block=news,adult"}));
  // OK means blocked here. A lone "-" leaves --block in force, so 1 matches and 2 does not.
  // Arguments take its place: 3 matches by gambling alone, and 4 is not blocked although --block
  // names news. In 5, 99%2C2 stands for 99,2, and the 2 matches.
  helper.send(
      "1 http://news.example.com/ -\n"
      "2 http://casino.example.com/ -\n"
      "3 http://casino.example.com/ gambling\n"
      "4 http://news.example.com/ gambling 99\n"
      "5 http://news.example.com/ 99%2C2\n");
  std::map<std::string, std::string> replies;
  for (const std::string& line : helper.readLines(5))
    replies[line.substr(0, line.find(' '))] = line;
  EXPECT_EQ(replies["1"],
            "1 OK urlskip_cats=2 tag=urlskip_blocked log=blocked:2 "
            "message=\"blocked: category 2 (news)\"");
  EXPECT_EQ(replies["2"],
            "2 ERR urlskip_cats=19 tag=urlskip_allowed log=allowed:19 "
            "message=\"not blocked: category 19 (gambling)\"");
  EXPECT_THAT(replies["3"], StartsWith("3 OK urlskip_cats=19 tag=urlskip_blocked"));
  EXPECT_THAT(replies["4"], StartsWith("4 ERR urlskip_cats=2 tag=urlskip_allowed"));
  EXPECT_THAT(replies["5"], StartsWith("5 OK urlskip_cats=2 tag=urlskip_blocked"));
  EXPECT_EQ(helper.finish(), 0);
}

TEST_F(SquidHelperProtocol, FailurePolicyDeny) {
  // With --block an OK blocks the request, so denying is OK; without it the same policy has to
  // answer ERR. The two helpers show both directions for the same bad URL.
  Helper blocking(args({"--block", "2", "--on-error", "deny"}));
  blocking.send("1 http://a%FF.example.com/\n2 http://www.example.com/\n");
  Helper categorising(args({"--on-error=deny"}));
  categorising.send("1 http://a%FF.example.com/\n");
  std::map<std::string, std::string> replies;
  for (const std::string& line : blocking.readLines(2)) replies[line.substr(0, 1)] = line;
  EXPECT_THAT(replies["1"], StartsWith("1 OK tag=urlskip_unchecked log=unchecked:NotUtf8"));
  EXPECT_THAT(replies["1"], HasSubstr("(denied by the failure policy)"));
  EXPECT_THAT(replies["2"], StartsWith("2 ERR urlskip_cats=13 "));
  EXPECT_THAT(categorising.readLine().value_or(""),
              StartsWith("1 ERR tag=urlskip_unchecked log=unchecked:NotUtf8"));
  EXPECT_EQ(blocking.finish(), 0);
  EXPECT_EQ(categorising.finish(), 0);
}

TEST_F(SquidHelperProtocol, SighupReloadsAndAFailedReloadKeepsTheDatabase) {
  Helper helper(args({"--threads", "2"}));
  helper.send("1 http://swap.example.com/\n");
  EXPECT_THAT(helper.readLine().value_or(""), StartsWith("1 OK urlskip_cats=13 "));

  std::string swapped = kDomains;
  // "swap.example.com 13" is 19 characters long. If that line ever leaves kDomains, find returns
  // npos and replace throws, so the test cannot go on with an unchanged database.
  swapped.replace(swapped.find("swap.example.com 13"), 19, "swap.example.com 2");
  writeDatabase(swapped);
  helper.signal(SIGHUP);
  // The signal and the pipe are not ordered with each other, so request 2 must wait until the
  // helper reports the reload.
  ASSERT_TRUE(helper.waitForError("SIGHUP: reloaded the database of " + folder_.path()));
  helper.send("2 http://swap.example.com/\n");
  EXPECT_THAT(helper.readLine().value_or(""), StartsWith("2 OK urlskip_cats=2 "));

  // 300 equal bytes are not a database. The answer afterwards must be 2, from the last good file,
  // and not the 13 the helper started with.
  writeDatabaseBytes(std::vector<uint8_t>(300, 0x5A));
  helper.signal(SIGHUP);
  ASSERT_TRUE(helper.waitForError("failed, keeping the current one"));
  helper.send("3 http://swap.example.com/\n");
  EXPECT_THAT(helper.readLine().value_or(""), StartsWith("3 OK urlskip_cats=2 "));
  EXPECT_EQ(helper.finish(), 0);
}

TEST_F(SquidHelperProtocol, NoRequestIsLostAcrossReloads) {
  Helper helper(args({"--threads", "4"}));
  // The ID 99999 lies outside the 20 * 200 = 4000 IDs of the rounds, and its reply is read before
  // they start.
  helper.send("99999 http://news.example.com/\n");  // signals only once the helper is up
  ASSERT_TRUE(helper.readLine().has_value());
  constexpr size_t kRounds = 20;
  constexpr size_t kPerRound = 200;
  std::vector<bool> seen(kRounds * kPerRound, false);
  size_t received = 0;
  for (size_t round = 0; round < kRounds; ++round) {
    std::string input;
    for (size_t i = 0; i < kPerRound; ++i) {
      input += std::to_string(round * kPerRound + i) + " http://news.example.com/" +
               std::to_string(i) + "\n";
    }
    helper.send(input);
    if (round % 4 == 1) writeDatabase(kDomains);
    // send() returns while its thread may still be writing, so the reload can fall among the
    // requests of this round. In rounds 1, 5, 9, 13 and 17 the file has also just been replaced;
    // in the others the same file is loaded again.
    helper.signal(SIGHUP);
    for (const std::string& line : helper.readLines(kPerRound)) {
      EXPECT_THAT(line, ::testing::MatchesRegex("^[0-9]+ OK urlskip_cats=2 .*"));
      const size_t id = std::stoul(line.substr(0, line.find(' ')));
      ASSERT_LT(id, seen.size());
      EXPECT_FALSE(seen[id]);
      seen[id] = true;
      ++received;
    }
  }
  EXPECT_EQ(received, kRounds * kPerRound);
  EXPECT_EQ(helper.finish(), 0);
  EXPECT_THAT(helper.errors(), HasSubstr("reloaded the database"));
  EXPECT_THAT(helper.errors(), ::testing::Not(HasSubstr("failed")));
}

TEST_F(SquidHelperProtocol, WatchReloadsWhenTheFileChanges) {
  Helper helper(args({"--watch", "1"}));
  helper.send("1 http://swap.example.com/\n");
  EXPECT_THAT(helper.readLine().value_or(""), StartsWith("1 OK urlskip_cats=13 "));
  std::string swapped = kDomains;
  swapped.replace(swapped.find("swap.example.com 13"), 19, "swap.example.com 2");
  writeDatabase(swapped);
  // Nothing tells the test when the helper will look at the file, so it keeps asking until the
  // answer changes. The space after 2 makes sure the whole category list is 2.
  EXPECT_TRUE(waitForReply(helper, "2 http://swap.example.com/", "urlskip_cats=2 "));
  EXPECT_TRUE(helper.waitForError("the database file changed: reloaded"));
  EXPECT_EQ(helper.finish(), 0);
}

TEST_F(SquidHelperProtocol, WithoutADatabaseEveryRequestFollowsThePolicyUntilAReload) {
  // SetUp() has already written a database, so it is removed before the helper starts.
  std::filesystem::remove(folder_.file("prsm.db"));
  Helper helper(args({"--block", "news"}));
  helper.send("1 http://news.example.com/\n");
  // With --block the default policy allows by answering ERR, that is, not blocked.
  EXPECT_EQ(helper.readLine().value_or(""),
            "1 ERR tag=urlskip_unchecked log=unchecked:NoDatabase message=\"cannot check the URL: "
            "no category database is loaded: no database at '" +
                folder_.file("prsm.db") + "' (allowed by the failure policy)\"");
  EXPECT_TRUE(helper.waitForError("cannot load the database of " + folder_.path() +
                                  ": no database at '" + folder_.file("prsm.db") + "'"));
  writeDatabase(kDomains);
  helper.signal(SIGHUP);
  ASSERT_TRUE(helper.waitForError("reloaded the database"));
  helper.send("2 http://news.example.com/\n");
  EXPECT_THAT(helper.readLine().value_or(""),
              StartsWith("2 OK urlskip_cats=2 tag=urlskip_blocked"));
  EXPECT_EQ(helper.finish(), 0);
}

// A mistyped --data: the report comes back on standard error while requests are answered
// without a check, at most once per interval, and stops once a database is loaded. The reason
// follows a failed reload.
TEST_F(SquidHelperProtocol, AMissingDatabaseIsReportedAgainAtMostOncePerInterval) {
  std::filesystem::remove(folder_.file("prsm.db"));
  constexpr int kIntervalMs = 200;
  // The shorter interval lets several reports fall due within this test.
  Helper helper(args(), {"URLSKIP_NO_DATABASE_REPORT_MS=" + std::to_string(kIntervalMs)});
  const auto countReports = [&] {
    const std::string errors = helper.errors();
    size_t count = 0;
    for (size_t at = errors.find("still no database"); at != std::string::npos;
         at = errors.find("still no database", at + 1)) {
      ++count;
    }
    return count;
  };
  const auto started = std::chrono::steady_clock::now();
  constexpr int kRequests = 60;
  // 60 requests at least 20 ms apart take 1200 ms or more, which spans about six intervals of 200
  // ms.
  for (int i = 0; i < kRequests; ++i) {
    helper.send(std::to_string(i) + " http://news.example.com/\n");
    EXPECT_THAT(helper.readLine().value_or(""),
                HasSubstr("no category database is loaded: no database at '"));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The real time is measured because sleeps can run long. At 1200 ms the limit below is 1200 /
  // 200 + 1 = 7 reports, far under one for each of the 60 requests.
  const auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - started)
                             .count();
  ASSERT_TRUE(helper.waitForError("still no database of " + folder_.path() + "; "));
  EXPECT_THAT(helper.errors(), ::testing::ContainsRegex(
                                   "[0-9]+ requests answered as --on-error allow says since the "
                                   "last report: no database at '"));
  EXPECT_GE(countReports(), 1u);
  EXPECT_LE(countReports(), static_cast<size_t>(elapsedMs / kIntervalMs + 1));

  // A failed reload: the reason follows what the folder now shows.
  writeDatabaseBytes(std::vector<uint8_t>(300, 0x5A));
  helper.signal(SIGHUP);
  ASSERT_TRUE(helper.waitForError("failed, still none is loaded: '" + folder_.file("prsm.db") +
                                  "' was rejected"));
  helper.send("100 http://news.example.com/\n");
  // The reason has changed from "no database at" to a rejected file, so it comes from the latest
  // attempt and not from the start.
  EXPECT_THAT(helper.readLine().value_or(""), HasSubstr("loaded: '" + folder_.file("prsm.db") +
                                                        "' was rejected: it is not a category"));

  writeDatabase(kDomains);
  helper.signal(SIGHUP);
  ASSERT_TRUE(helper.waitForError("SIGHUP: reloaded the database"));
  // Standard error is read in order, so the reports written before the reload message are already
  // counted here.
  const size_t reportsWhenLoaded = countReports();
  for (int i = 0; i < 3; ++i) {
    // Each pause lasts a whole interval, so a helper that still reported would have a chance at
    // each of the three requests. The final count comes after finish(), when standard error is
    // complete.
    std::this_thread::sleep_for(std::chrono::milliseconds(kIntervalMs));
    helper.send(std::to_string(200 + i) + " http://news.example.com/\n");
    EXPECT_THAT(helper.readLine().value_or(""), HasSubstr(" OK urlskip_cats=2 "));
  }
  EXPECT_EQ(helper.finish(), 0);
  EXPECT_EQ(countReports(), reportsWhenLoaded);
}

// A proxy may send SIGHUP the moment it has started a helper, long before the helper has read
// its category names and loaded the module. Each helper here is held in its start (reading
// the category names from a FIFO) when the signal comes; each must live, reload once ready
// and answer.
TEST_F(SquidHelperProtocol, ASighupDuringTheStartBecomesAReload) {
  constexpr size_t kHelpers = 16;
  std::vector<std::unique_ptr<Helper>> helpers;
  std::vector<int> writers;
  for (size_t i = 0; i < kHelpers; ++i) {
    const std::string fifo = folder_.file("names" + std::to_string(i));
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // args() is not used because the FIFO has to take the place of the category file. The helpers
    // are held by pointer since a Helper, with its mutex, cannot be moved when the vector grows.
    helpers.push_back(std::make_unique<Helper>(
        std::vector<std::string>{"--data", folder_.path(), "--categories", fifo}));
    // The FIFO opens for writing once the helper has opened it for reading.
    int writer = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (writer < 0 && std::chrono::steady_clock::now() < deadline) {
      // With O_NONBLOCK the open fails while nobody reads the FIFO, instead of blocking for good
      // if the helper has died. O_CLOEXEC keeps helpers started later in this loop from inheriting
      // the write end, which would hide the end of the file from this one.
      writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GE(writer, 0) << "helper " << i << " never read its category names";
    // The FIFO is open but empty, so the helper cannot have finished reading its names when the
    // signal is sent.
    helpers.back()->signal(SIGHUP);
    writers.push_back(writer);
  }
  const std::string names = "2 news\n13 business\n";
  for (const int writer : writers) {
    EXPECT_EQ(write(writer, names.data(), names.size()), static_cast<ssize_t>(names.size()));
    // The close gives the helper the end of its names, and its start can go on.
    close(writer);
  }
  for (size_t i = 0; i < kHelpers; ++i) {
    SCOPED_TRACE(i);
    Helper& helper = *helpers[i];
    // finish() runs only if the wait failed, and before errors() is read, so the message shows the
    // exit status and the complete standard error.
    ASSERT_TRUE(helper.waitForError("SIGHUP: reloaded the database of " + folder_.path()))
        << "exit status " << helper.finish() << ", standard error: " << helper.errors();
    helper.send("1 http://news.example.com/\n");
    EXPECT_EQ(helper.readLine().value_or(""),
              "1 OK urlskip_cats=2 tag=urlskip_categorised log=categorised:2 "
              "message=\"category 2 (news)\"");
    EXPECT_EQ(helper.finish(), 0);
  }
}

// Some proxies pass a host's trailing dot on: the name reaches the same origin, so it gets the
// same answer, in a CONNECT too and when the dot came escaped.
TEST_F(SquidHelperProtocol, AHostWithATrailingDotIsAnsweredAsWithout) {
  Helper helper(args({"--block", "gambling", "--on-error", "allow"}));
  helper.send(
      "1 http://casino.example.com./\n"
      "2 casino.example.com.:443\n"
      "3 http://casino.example.com%2E:8080/x\n"
      "4 http://casino.example.com/\n"
      "5 http://casino.example.com../\n");
  std::map<std::string, std::string> replies;
  // Replies are sorted by ID, here the first character, so the test does not depend on their
  // order.
  for (const std::string& line : helper.readLines(5)) replies[line.substr(0, 1)] = line;
  for (const char* id : {"1", "2", "3", "4"}) {
    EXPECT_EQ(replies[id], std::string(id) +
                               " OK urlskip_cats=19 tag=urlskip_blocked log=blocked:19 "
                               "message=\"blocked: category 19 (gambling)\"");
  }
  // Only one dot goes: the rest is a name the lookup rejects.
  EXPECT_THAT(replies["5"], StartsWith("5 ERR tag=urlskip_unchecked log=unchecked:"));
  EXPECT_EQ(helper.finish(), 0);
}

TEST_F(SquidHelperProtocol, UsageErrors) {
  // Each case must fail on its arguments alone. They go to the helper without args(), which would
  // supply the --data that the first case leaves out.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--data"},
      {"--data", folder_.path(), "--threads", "0"},
      {"--data", folder_.path(), "--threads=65"},
      {"--data", folder_.path(), "--watch", "-1"},
      {"--data", folder_.path(), "--on-error", "maybe"},
      {"--data", folder_.path(), "--block", "no-such-name"},
      {"--data", folder_.path(), "--frobnicate"},
      {"--data", folder_.path(), "extra"},
  };
  for (const std::vector<std::string>& arguments : cases) {
    std::string shown;
    for (const std::string& a : arguments) shown += a + " ";
    SCOPED_TRACE(shown);
    Helper helper(arguments);
    // Status 2 marks a usage error; the module that cannot be loaded, further down, gives 1.
    EXPECT_EQ(helper.finish(), 2);
    const std::string errors = helper.errors();
    EXPECT_THAT(errors, StartsWith("urlskip squid-helper: "));
    EXPECT_THAT(errors, EndsWith("\nTry 'urlskip squid-helper --help' for more information.\n"));
    // Two newlines: one line for the error and one for the hint, so the message itself stays on a
    // single line.
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 2);
  }
  Helper help({"--help"});
  EXPECT_EQ(help.finish(), 0);
  Helper version({"--version"});
  EXPECT_EQ(version.finish(), 0);
  Helper noModule(args({"--module", folder_.file("missing.so")}));
  EXPECT_EQ(noModule.finish(), 1);
  EXPECT_THAT(noModule.errors(), HasSubstr("cannot load the module"));
}

}  // namespace
}  // namespace urlskip::testing_support
