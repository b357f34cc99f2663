// urlskip db update end to end: the built tool, the built module and a real nginx on 127.0.0.1
// serving a plain list, a hosts file, ad-blocking rules and a .tar.gz category tree.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/nginx_origin.h"
#include "tests/support/temp_folder.h"
#include "tests/tools/tool_runner.h"
#include "tests/update/tar_writer.h"

namespace urlskip {
namespace {

using testing_support::HangServer;
using testing_support::NginxOrigin;
using testing_support::runUrlskip;
using testing_support::TarEntry;
using testing_support::TempFolder;
using testing_support::ToolOptions;
using testing_support::ToolResult;

std::string readBytes(const std::string& path) {
  // A file that cannot be opened reads as an empty string, so two missing files would compare
  // equal.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const std::string& path, const std::string& bytes) {
  // The temporary stream is closed at the end of this statement, so the bytes are in the file
  // before the tool is started.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Counts from 1: names("adsite", 2) gives adsite1.com and adsite2.com, one per line. A longer list
// with the same prefix therefore contains the shorter one, and kAds plus adsite21.com equals
// names("adsite", 21).
std::string names(const std::string& prefix, int count, const std::string& suffix = ".com") {
  std::string text;
  for (int i = 1; i <= count; ++i) text += prefix + std::to_string(i) + suffix + "\n";
  return text;
}

// Identifies a file: replaced or rewritten, it differs.
std::string identity(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return "missing";
  // A file renamed into place shows by its inode, a rewrite in place by its size or its
  // modification time in nanoseconds. Equal bytes installed again would thus still count as a
  // change.
  return std::to_string(info.st_ino) + ":" + std::to_string(info.st_size) + ":" +
         std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

void sleepMilliseconds(long milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

class DbUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp, and gtest then leaves out the test body.
    if (NginxOrigin::program().empty()) GTEST_SKIP() << "nginx is not installed";
    // The tool's requests go to 127.0.0.1 only, whatever proxy the environment names.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      ::unsetenv(name);
    }
    std::filesystem::create_directories(www_);
    std::filesystem::create_directories(work_.file("data"));
    std::filesystem::create_directories(work_.file("tree/ads"));
    std::filesystem::create_directories(work_.file("tree/malware"));
    writeBytes(www_ + "/ads.txt", kAds);
    writeBytes(www_ + "/hosts.txt", "# blocking hosts\n127.0.0.1 localhost\n" +
                                        std::string("0.0.0.0 tracker1.net tracker2.net\n") +
                                        "0.0.0.0 tracker3.net\n");
    writeBytes(www_ + "/rules.txt",
               "[Adblock Plus 2.0]\n||badads1.org^\n||badads2.org^$third-party\n"
               "@@||good.org^\n||badads3.org^\n");
    writeBytes(work_.file("tree/ads/domains"), "treead1.com\ntreead2.com\n");
    writeBytes(work_.file("tree/malware/domains"), "malware1.info\n");
    // The archive puts its files under blocklists/ and adds a README, neither of which is in the
    // tree folder. The first test expects the same database from both, so the prefix and the
    // README must have no effect on it.
    ASSERT_TRUE(testing_support::writeTarGz(
        www_ + "/tree.tgz",
        {{"blocklists/ads/domains", readBytes(work_.file("tree/ads/domains"))},
         {"blocklists/malware/domains", readBytes(work_.file("tree/malware/domains"))},
         {"blocklists/README", "category lists\n"}}));
    // This page and the empty list below are not among the default sources; a test adds them by
    // their address.
    writeBytes(www_ + "/page.html", "<!DOCTYPE html>\n<html><body>Sign in</body></html>\n");
    writeBytes(www_ + "/empty.txt", "# nothing listed yet\n");
    std::string error;
    ASSERT_TRUE(origin_.start(&error)) << error;
    writeSources("");
  }

  void writeSources(const std::string& extra) {
    writeBytes(sources_,
               "# the lists of this proxy\n"
               "list " +
                   origin_.url("/ads.txt") + " ads\n" + "hosts " + origin_.url("/hosts.txt") +
                   " tracking\n" + "adblock " + origin_.url("/rules.txt") + " ads:kind4\n" +
                   "tree " + origin_.url("/tree.tgz") + "\n" + extra);
  }

  ToolResult update(std::vector<std::string> extra = {}) const {
    std::vector<std::string> args = {
        "db",        "update",   "--sources",         sources_,    "-o", out_, "--categories",
        kCategories, "--module", URLSKIP_MODULE_PATH, "--timeout", "10"};
    // Extra options come last, and tests rely on a repeated option overriding the default:
    // --timeout 1 replaces 10, and a second --module replaces the real one.
    args.insert(args.end(), extra.begin(), extra.end());
    // The 60 seconds limit the whole run of the tool, whereas --timeout is the tool's own limit
    // for its sources.
    return runUrlskip(args, ToolOptions("", "", 60));
  }

  // The lines nginx logged after the first `skip`.
  std::vector<std::string> requestsAfter(size_t skip) const {
    std::vector<std::string> all = origin_.requests();
    // The minimum keeps the start inside the vector: if fewer than `skip` requests were logged,
    // the result is empty.
    return std::vector<std::string>(all.begin() + static_cast<long>(std::min(skip, all.size())),
                                    all.end());
  }

  // Fits only sources of format list in category ads; checks on the tree spell out their own text.
  std::string line(const std::string& location) const { return "  list " + location + " (ads): "; }

  static constexpr const char* kCategories = URLSKIP_SAMPLE_CATEGORIES;
  // The count of 20 is part of expected texts, such as "2 left of 20" and "18 removed".
  const std::string kAds = names("adsite", 20);
  // Members are initialised in the order of declaration: the paths below are made from work_, and
  // origin_ takes www_, so this order must stay.
  TempFolder work_;
  const std::string www_ = work_.file("www");
  const std::string out_ = work_.file("data/prsm.db");
  const std::string sources_ = work_.file("sources.txt");
  NginxOrigin origin_{www_};
};

TEST_F(DbUpdateTest, FirstUpdateBuildsAsDbBuildThenOnlyChangesAreFetched) {
  const ToolResult first = update();
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  EXPECT_TRUE(contains(first.out, line(origin_.url("/ads.txt")) + "fetched, 20 names, 20 entered"))
      << first.out;
  EXPECT_TRUE(contains(first.out, "tree " + origin_.url("/tree.tgz") + ": fetched, 3 names"))
      << first.out;
  EXPECT_TRUE(contains(first.out, "installed " + out_ + ": ")) << first.out;
  EXPECT_TRUE(contains(first.out, "(no previous database)")) << first.out;
  // Comparing the whole log checks the order of the sources file as well, and that no further
  // request was made. Each entry ends with the status and the size of the body.
  EXPECT_EQ(requestsAfter(0),
            (std::vector<std::string>{
                "GET /ads.txt 200 " + std::to_string(kAds.size()),
                "GET /hosts.txt 200 " + std::to_string(readBytes(www_ + "/hosts.txt").size()),
                "GET /rules.txt 200 " + std::to_string(readBytes(www_ + "/rules.txt").size()),
                "GET /tree.tgz 200 " + std::to_string(readBytes(www_ + "/tree.tgz").size())}));

  // The same files through db build give the same bytes.
  const std::string built = work_.file("built.db");
  const ToolResult build =
      runUrlskip({"db", "build", "--categories", kCategories, "--list", www_ + "/ads.txt=ads",
                  "--hosts", www_ + "/hosts.txt=tracking", "--adblock",
                  www_ + "/rules.txt=ads:kind4", "--tree", work_.file("tree"), "-o", built});
  ASSERT_EQ(build.status, 0) << build.err;
  // Equal bytes mean that neither the addresses nor the archive form of the tree leaves a trace in
  // the database.
  EXPECT_EQ(readBytes(out_), readBytes(built));

  // Nothing changed: every source answers 304, nothing is rebuilt or installed.
  const std::string installed = identity(out_);
  const ToolResult second = update();
  ASSERT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_TRUE(contains(second.out, "up to date: " + out_)) << second.out;
  EXPECT_TRUE(contains(second.out, line(origin_.url("/ads.txt")) + "not modified, 20 names"));
  EXPECT_EQ(identity(out_), installed);
  // Each update asks for the four sources once, so this run's requests start after 4 entries and
  // the next run's after 8.
  const std::vector<std::string> conditional = requestsAfter(4);
  ASSERT_EQ(conditional.size(), 4u);
  for (const std::string& request : conditional) EXPECT_TRUE(contains(request, " 304 0"));

  // One source changed: only it is fetched, and the diff counts what changed.
  writeBytes(www_ + "/ads.txt", kAds + "adsite21.com\n");
  const ToolResult third = update();
  ASSERT_EQ(third.status, 0) << third.out << third.err;
  EXPECT_TRUE(contains(third.out, line(origin_.url("/ads.txt")) + "fetched, 21 names, 21 entered"));
  // Counted against the installed database, which held adsite1 to adsite20.
  EXPECT_TRUE(contains(third.out, "1 added, 0 removed, 0 changed")) << third.out;
  const std::vector<std::string> after = requestsAfter(8);
  ASSERT_EQ(after.size(), 4u);
  EXPECT_TRUE(contains(after[0], "GET /ads.txt 200"));
  // Starts at 1 because ads.txt is the first source and the only one that changed.
  for (size_t i = 1; i < after.size(); ++i) EXPECT_TRUE(contains(after[i], " 304 0")) << after[i];
  const ToolResult lookup = runUrlskip({"db", "lookup", out_, "adsite21.com"});
  EXPECT_EQ(lookup.status, 0) << lookup.out;

  const ToolResult json = update({"--json"});
  ASSERT_EQ(json.status, 0);
  // With --json the whole report is a single line.
  EXPECT_EQ(json.lines().size(), 1u);
  EXPECT_TRUE(contains(json.out, "\"result\":\"upToDate\"")) << json.out;
  EXPECT_TRUE(contains(json.out, "\"status\":\"notModified\"")) << json.out;
}

TEST_F(DbUpdateTest, FailingSourceKeepsItsLastGoodCopyWithTheReason) {
  ASSERT_EQ(update().status, 0);
  const std::string installed = readBytes(out_);
  const std::string ads = www_ + "/ads.txt";
  struct Case {
    const char* name;
    std::string body;  // empty: the file is gone
    std::vector<std::string> options;
    std::string reason;
  };
  // The oversized list has 9 names of 12 bytes, 90 of 13 and 301 of 14 with their line ends, 5492
  // bytes in all against the limit of 4000. In the last row 2 of 20 names remain, so 18 are lost,
  // which is 90%.
  const Case cases[] = {
      {"404", "", {}, "HTTP 404"},
      {"html page",
       "<!DOCTYPE html>\n<html><head><title>Sign in</title></head></html>\n",
       {},
       "an HTML page where a list was expected"},
      {"oversized",
       names("adsite", 400),
       {"--max-bytes", "4000"},
       "larger than the limit of 4000 bytes"},
      {"lost 90%", names("adsite", 2), {}, "lost 90% of its names (2 left of 20)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.body.empty()) {
      std::filesystem::remove(ads);
    } else {
      writeBytes(ads, c.body);
    }
    const ToolResult result = update(c.options);
    // A source that falls back to its last good copy does not fail the update.
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_TRUE(
        contains(result.out, line(origin_.url("/ads.txt")) + "kept last good copy (" + c.reason))
        << result.out;
    EXPECT_TRUE(contains(result.out, "up to date: ")) << result.out;
    EXPECT_EQ(readBytes(out_), installed);
    // Puts the good list back, also after the row that deleted it, so that each row has a single
    // fault.
    writeBytes(ads, kAds);
  }

  // --force takes the list that lost most of its names.
  writeBytes(ads, names("adsite", 2));
  const ToolResult forced = update({"--force"});
  ASSERT_EQ(forced.status, 0) << forced.out << forced.err;
  EXPECT_TRUE(contains(forced.out, "0 added, 18 removed, 0 changed")) << forced.out;

  // A server that accepts and never answers: every source times out and keeps its copy.
  const int port = origin_.port();
  origin_.stop();
  HangServer hang;
  std::string error;
  ASSERT_TRUE(hang.start(&error, port)) << error;
  const std::string before = identity(out_);
  const auto start = std::chrono::steady_clock::now();
  const ToolResult timedOut = update({"--timeout", "1"});
  // Four sources with a limit of one second each end well within 30 seconds; a longer run would be
  // waiting on something that --timeout does not cover.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(timedOut.status, 0) << timedOut.out << timedOut.err;
  EXPECT_TRUE(
      contains(timedOut.out, line(origin_.url("/ads.txt")) + "kept last good copy (timed out"))
      << timedOut.out;
  EXPECT_TRUE(contains(timedOut.out,
                       "tree " + origin_.url("/tree.tgz") + ": kept last good copy (timed out"));
  EXPECT_EQ(identity(out_), before);
}

TEST_F(DbUpdateTest, SourceThatNeverSucceededFailsTheUpdate) {
  ASSERT_EQ(update().status, 0);
  // The identity, not just the bytes, must stay the same, so a failed update may not even install
  // an equal copy.
  const std::string installed = identity(out_);
  struct Case {
    std::string line;
    std::string reason;
  };
  const Case cases[] = {
      {"list " + origin_.url("/missing.txt") + " ads\n", "never succeeded (HTTP 404)"},
      {"list " + origin_.url("/page.html") + " ads\n",
       "never succeeded (an HTML page where a list was expected (Content-Type text/html))"},
      {"tree " + work_.file("no-such-tree") + "\n", "never succeeded (cannot open folder"},
      {"list " + origin_.url("/empty.txt") + " ads\n", "never succeeded (it holds no names"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    writeSources(c.line);
    const ToolResult result = update();
    EXPECT_EQ(result.status, 1) << result.out;
    // The four default sources still work in these rows, yet one source without any earlier copy
    // stops the whole installation.
    EXPECT_TRUE(contains(result.err, "nothing installed: " + sources_ + ":6: ")) << result.err;
    EXPECT_TRUE(contains(result.err, c.reason)) << result.err;
    EXPECT_EQ(identity(out_), installed);
  }
  // --force builds without it, and says so.
  writeSources("list " + origin_.url("/missing.txt") + " ads\n");
  const ToolResult forced = update({"--force"});
  EXPECT_EQ(forced.status, 0) << forced.out << forced.err;
  // The forced run still reports the missing list with its reason, and the status is 0 because the
  // other sources sufficed.
  EXPECT_TRUE(contains(forced.out, line(origin_.url("/missing.txt")) + "left out (HTTP 404)"))
      << forced.out;
}

TEST_F(DbUpdateTest, FileThatFailsItsTestLoadIsNeverInstalled) {
  ASSERT_EQ(update().status, 0);
  const std::string installed = readBytes(out_);
  writeBytes(www_ + "/ads.txt", kAds + "adsite21.com\n");
  writeBytes(work_.file("not-a-module.so"), "not a library\n");
  // The substitute module is plain text and cannot be loaded as a library, so the test-load fails
  // whatever the new database holds.
  const ToolResult rejected = update({"--module", work_.file("not-a-module.so")});
  EXPECT_EQ(rejected.status, 1) << rejected.out;
  EXPECT_TRUE(contains(rejected.err, "nothing installed: the new database failed its test-load"))
      << rejected.err;
  EXPECT_EQ(readBytes(out_), installed);
  // The new copy was not kept as the last good one: the next update fetches it again.
  const ToolResult next = update();
  EXPECT_EQ(next.status, 0) << next.err;
  // "fetched" is the point here: had the rejected run stored its copy, the server would answer 304
  // and the line would say "not modified".
  EXPECT_TRUE(contains(next.out, line(origin_.url("/ads.txt")) + "fetched, 21 names"));
  EXPECT_TRUE(contains(next.out, "1 added, 0 removed")) << next.out;
}

TEST_F(DbUpdateTest, InstallKeepsTheModeAndRefusesLinksUnlessFollowed) {
  ASSERT_EQ(update().status, 0);
  ASSERT_EQ(::chmod(out_.c_str(), 0640), 0);
  // The list must change, because an update without changes installs nothing and the mode check
  // below would prove nothing.
  writeBytes(www_ + "/ads.txt", kAds + "adsite21.com\n");
  ASSERT_EQ(update().status, 0);
  struct stat info;
  ASSERT_EQ(::stat(out_.c_str(), &info), 0);
  // The mask keeps the permission bits only, since st_mode also holds the file type.
  EXPECT_EQ(info.st_mode & 0777, 0640u);

  // OUT as a link: refused, and the target untouched; --follow replaces the target.
  const std::string target = work_.file("data/real.db");
  // The database moves to a new name and a link takes its old place, so the tool is still given
  // the same output path.
  std::filesystem::rename(out_, target);
  std::filesystem::create_symlink(target, out_);
  const std::string installed = readBytes(target);
  writeBytes(
      www_ + "/ads.txt",
      kAds + "adsite22.com\nadsite23.com\n");  // another size: nginx ETags change by the second
  const ToolResult refused = update();
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(contains(refused.err, "symbolic link")) << refused.err;
  EXPECT_EQ(readBytes(target), installed);
  const ToolResult followed = update({"--follow"});
  EXPECT_EQ(followed.status, 0) << followed.err;
  // Following means that the link itself survives while the file behind it is replaced.
  EXPECT_TRUE(std::filesystem::is_symlink(out_));
  EXPECT_NE(readBytes(target), installed);

  const ToolResult noFolder =
      runUrlskip({"db", "update", "--sources", sources_, "-o", work_.file("missing/prsm.db"),
                  "--categories", kCategories});
  EXPECT_EQ(noFolder.status, 1);
  EXPECT_TRUE(contains(noFolder.err, "does not exist")) << noFolder.err;
}

TEST_F(DbUpdateTest, SourcesFileErrorsNameTheLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"list " + origin_.url("/ads.txt") + " ads\nlst x.txt ads\n",
       "sources.txt:2: unknown format 'lst'"},
      {"list " + origin_.url("/ads.txt") + " no-such-category\n", "sources.txt:1: "},
      {"list gopher://127.0.0.1/x ads\n", "sources.txt:1: unsupported address"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    writeBytes(sources_, text);
    const ToolResult result = update();
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(contains(result.err, message)) << result.err;
    // No update has succeeded in this test, so a database at this path could only come from a run
    // that should have failed.
    EXPECT_FALSE(std::filesystem::exists(out_));
  }
  // Holds for the first row too, although its first line is a valid source: the whole sources file
  // is checked before any download.
  EXPECT_TRUE(origin_.requests().empty());  // nothing was fetched
  // A fault in the command line gives status 2, whereas a fault inside the sources file gave 1
  // above.
  EXPECT_EQ(runUrlskip({"db", "update", "-o", out_}).status, 2);
  EXPECT_EQ(runUrlskip({"db", "update", "--sources", sources_}).status, 2);
  EXPECT_EQ(update({"--max-bytes", "lots"}).status, 2);
}

// Runs the tool without waiting for it; its output goes nowhere.
pid_t startUrlskip(const std::vector<std::string>& args) {
  const pid_t child = ::fork();
  // Only the child runs this block. execv replaces it with the tool; if that fails, _exit(127)
  // ends it without running exit handlers copied from the test process.
  if (child == 0) {
    std::vector<char*> argv;
    std::string tool = URLSKIP_TOOL_PATH;
    argv.push_back(tool.data());
    // argv points into these strings, so they must stay alive and unchanged until execv.
    std::vector<std::string> copies = args;
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::execv(tool.c_str(), argv.data());
    ::_exit(127);
  }
  // The caller must wait for the child. When fork fails this is -1, which the caller has to rule
  // out before sending a signal.
  return child;
}

TEST_F(DbUpdateTest, SecondUpdateWaitsOrFailsWithNoWait) {
  HangServer hang;
  std::string error;
  ASSERT_TRUE(hang.start(&error)) << error;
  // The first update holds the lock for about three seconds: its slow source times out.
  writeSources("list " + hang.url("/slow.txt") + " ads\n");
  ToolResult first;
  // --force lets this run end with status 0 although slow.txt never succeeds. The thread writes
  // `first`, so it may be read only after the join.
  std::thread slow([&] { first = update({"--timeout", "3", "--force"}); });
  // Gives the first run time to read its sources file and take the lock before the file is
  // rewritten below. Its three-second timeout keeps it busy meanwhile.
  sleepMilliseconds(1000);
  writeSources("");
  const ToolResult busy = update({"--no-wait"});
  EXPECT_EQ(busy.status, 1);
  EXPECT_TRUE(contains(busy.err, "another update of")) << busy.err;
  // An output in another folder whose update shares the cache waits for the cache too.
  const ToolResult sharing = runUrlskip(
      {"db", "update", "--sources", sources_, "-o", work_.sub("elsewhere") + "/prsm.db", "--cache",
       out_ + ".cache", "--categories", kCategories, "--module", URLSKIP_MODULE_PATH, "--no-wait"},
      ToolOptions("", "", 60));
  EXPECT_EQ(sharing.status, 1);
  EXPECT_TRUE(contains(sharing.err, "another update using the cache")) << sharing.err;
  // Without --no-wait the tool blocks until the first update ends, then does its own work and
  // succeeds.
  const ToolResult waited = update();
  slow.join();
  EXPECT_EQ(first.status, 0) << first.out << first.err;
  EXPECT_TRUE(contains(first.out, "left out (timed out")) << first.out;
  EXPECT_EQ(waited.status, 0) << waited.err;
  EXPECT_TRUE(contains(waited.err, "waiting for another update of")) << waited.err;
}

TEST_F(DbUpdateTest, KillNineMidUpdateLeavesTheInstalledFileIntact) {
  ASSERT_EQ(update().status, 0);
  // Each round brings a new large list (a full update takes some 0.4 s) and is killed at another
  // moment: in the download, the build, the test-load or the install.
  int round = 0;
  for (const long delay : {10, 40, 80, 120, 160, 200, 250, 300, 400}) {
    SCOPED_TRACE(delay);
    const std::string before = readBytes(out_);
    // The count grows by one each round, from 300001 to 300009, so every round brings a list that
    // differs from the one before.
    writeBytes(www_ + "/ads.txt", names("bigsite", 300000 + ++round));
    const pid_t child =
        startUrlskip({"db", "update", "--sources", sources_, "-o", out_, "--categories",
                      kCategories, "--module", URLSKIP_MODULE_PATH, "--timeout", "10"});
    // Also guards the kill below: kill with -1 would signal every process this user may signal.
    ASSERT_GT(child, 0);
    sleepMilliseconds(delay);
    ::kill(child, SIGKILL);
    // Waiting for the child ensures that it is gone before the database is read.
    int status = 0;
    ::waitpid(child, &status, 0);
    // Two outcomes are allowed, the old bytes or a complete new file that db info accepts; a
    // partly written one fails.
    if (readBytes(out_) != before) {  // the update finished before the kill: a whole new file
      const ToolResult info = runUrlskip({"db", "info", out_});
      EXPECT_EQ(info.status, 0) << info.out;
    }
  }
  // Also shows that a killed run leaves no lock that would keep the next update waiting.
  const ToolResult finished = update();
  ASSERT_EQ(finished.status, 0) << finished.out << finished.err;
  // This name exists only in the ninth list, so finding it proves that the last update used the
  // newest one.
  EXPECT_EQ(runUrlskip({"db", "lookup", out_, "bigsite300009.com"}).status, 0);
  for (const auto& entry : std::filesystem::directory_iterator(work_.file("data"))) {
    EXPECT_FALSE(contains(entry.path().filename().string(), ".tmp.")) << entry.path();
  }
  // Nothing a killed run left behind stays in the cache either.
  const ToolResult again = update();
  // The finished run must have stored its copies in the cache, or this one would have to fetch
  // them again.
  EXPECT_TRUE(contains(again.out, "up to date: ")) << again.out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(out_ + ".cache")) {
    const std::string name = entry.path().filename().string();
    EXPECT_FALSE(contains(name, "download.") || contains(name, "unpack.") ||
                 contains(name, ".tmp.") || contains(name, "test-load") ||
                 contains(name, "candidate"))
        << entry.path();
  }
}

}  // namespace
}  // namespace urlskip
