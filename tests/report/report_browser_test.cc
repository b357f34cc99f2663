// The report page in a real browser (headless Chromium, its own profile, no network): the
// DOM after load holds every section and the expected numbers, a screenshot is not blank, the
// console stays silent, and the page requests nothing. Hostile logs (markup and script in
// URLs, user names, client fields, category names and the log's own name; binary bytes; a
// huge line) show up as text and run no script. A control page proves the checks see what
// they look for.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/report/browser_run.h"
#include "tests/report/report_fixture.h"
#include "tests/support/temp_folder.h"

namespace urlskip::testing_support {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

class ReportBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    browser = findChromium();
    if (browser.empty()) GTEST_SKIP() << "no chromium on PATH (Debian package chromium)";
  }

  // Loads `page` once for its DOM and once for a screenshot; each run has a fresh profile.
  struct Loaded {
    BrowserRun dom;
    BrowserRun shot;
    std::string netLogs;
    std::string screenshot;
  };
  Loaded load(const std::string& page) {
    Loaded loaded;
    const std::string url = "file://" + page;
    const std::string netDom = folder.file("net-dom.json");
    loaded.dom = runBrowser(browser, folder.sub("profile-dom"), netDom, {"--dump-dom"}, url);
    const std::string png = folder.file("shot.png");
    const std::string netShot = folder.file("net-shot.json");
    loaded.shot = runBrowser(browser, folder.sub("profile-shot"), netShot,
                             {"--screenshot=" + png, "--hide-scrollbars"}, url);
    loaded.netLogs = readText(netDom) + "\n" + readText(netShot);
    loaded.screenshot = readText(png);
    return loaded;
  }

  std::string browser;
  TempFolder folder;
};

// The harness catches a page that logs, fetches and retitles itself.
TEST_F(ReportBrowserTest, ControlPageIsCaught) {
  const std::string page = folder.file("control.html");
  writeText(page,
            "<!DOCTYPE html><html><head><title>control</title></head><body>"
            "<img src=\"http://127.0.0.1:9/pixel.png\"><script>console.error('control-error');"
            "document.title='changed';</script></body></html>");
  const Loaded loaded = load(page);
  ASSERT_EQ(loaded.dom.status, 0) << loaded.dom.err;
  EXPECT_THAT(loaded.dom.out, HasSubstr("<title>changed</title>"));
  EXPECT_THAT(consoleMessages(loaded.dom.err), Not(IsEmpty()));
  EXPECT_THAT(pageRequests(loaded.netLogs), Not(IsEmpty()));
}

TEST_F(ReportBrowserTest, ReportPageShowsEverySectionAndStaysOffline) {
  writeText(folder.file("access.log"), kSmallLog);
  const std::string page = folder.file("report.html");
  const ToolResult made = runReport({folder.file("access.log"), "--clients", "-o", page});
  ASSERT_EQ(made.status, 0) << made.err;

  const Loaded loaded = load(page);
  ASSERT_EQ(loaded.dom.status, 0) << loaded.dom.err;
  const std::string& dom = loaded.dom.out;
  EXPECT_THAT(dom, HasSubstr("<title>urlskip report</title>"));
  for (const char* section : {"totals", "categories", "timeline", "top-domains", "blocked",
                              "uncategorized", "clients", "unreadable"}) {
    EXPECT_THAT(dom, HasSubstr("<section id=\"" + std::string(section) + "\">")) << section;
  }
  for (const char* total :
       {"id=\"total-lines\">10<", "id=\"total-requests\">9<", "id=\"total-hosts\">9<",
        "id=\"total-domains\">6<", "id=\"total-categorized\">66.7% (6)<",
        "id=\"total-blocked\">33.3% (3)<", "id=\"total-unreadable\">1<",
        "id=\"total-span\">2.1 h<"}) {
    EXPECT_THAT(dom, HasSubstr(total));
  }
  // Table rows: a category, a blocked domain, an uncategorized domain, a client, an hour.
  EXPECT_TRUE(std::regex_search(dom, std::regex("<td class=\"t\">webmail \\(6\\)</td><td "
                                                "class=\"n\" data-v=\"2\">2</td>")));
  EXPECT_TRUE(std::regex_search(dom, std::regex("<td class=\"t\">tracker-metrics.com</td><td "
                                                "class=\"n\" data-v=\"2\">2</td>")));
  EXPECT_TRUE(std::regex_search(dom, std::regex("<td class=\"t\">unknown-site.com</td><td "
                                                "class=\"n\" data-v=\"2\">2</td>")));
  EXPECT_TRUE(std::regex_search(dom, std::regex("<td class=\"t\">10.0.0.2</td><td "
                                                "class=\"t\">bob</td><td class=\"n\" "
                                                "data-v=\"2\">2</td>")));
  EXPECT_THAT(dom, HasSubstr("<td data-v=\"1699999200\">2023-11-14 22:00</td>"));
  EXPECT_THAT(dom, HasSubstr("id=\"category-chart\""));
  EXPECT_THAT(dom, HasSubstr("id=\"timeline-chart\""));
  // The page's own script ran (the policy admits it): it made the column heads focusable.
  EXPECT_THAT(dom, HasSubstr("<th scope=\"col\" tabindex=\"0\">Category</th>"));

  EXPECT_THAT(consoleMessages(loaded.dom.err + loaded.shot.err), IsEmpty());
  EXPECT_THAT(pageRequests(loaded.netLogs), IsEmpty());
  ASSERT_EQ(loaded.shot.status, 0) << loaded.shot.err;
  const PixelVariety pixels = pixelVariety(loaded.screenshot);
  ASSERT_TRUE(pixels.decoded) << "screenshot of " << loaded.screenshot.size() << " bytes";
  EXPECT_GT(pixels.colors, 20u);
  EXPECT_LT(pixels.commonShare, 0.97);
}

TEST_F(ReportBrowserTest, EmptyLogPageSaysSo) {
  writeText(folder.file("empty.log"), "");
  const std::string page = folder.file("empty.html");
  ASSERT_EQ(runReport({folder.file("empty.log"), "-o", page}).status, 0);
  const Loaded loaded = load(page);
  ASSERT_EQ(loaded.dom.status, 0) << loaded.dom.err;
  EXPECT_THAT(loaded.dom.out, HasSubstr("id=\"empty\">The log is empty"));
  EXPECT_THAT(consoleMessages(loaded.dom.err), IsEmpty());
  EXPECT_THAT(pageRequests(loaded.netLogs), IsEmpty());
}

TEST_F(ReportBrowserTest, HostileLogRunsNoScript) {
  const std::string pwn = "document.title='pwned'";
  // Fields hold no blanks, so the markup uses none (or a form feed, which HTML takes for one).
  const std::string log =
      "1700000000.100 1 10.9.9.9 TCP_DENIED/403 10 GET http://<script>" + pwn +
      "</script>/ <script>" + pwn +
      "</script> HIER_NONE/- -\n"
      "1700000000.200 1 \"><script>" +
      pwn +
      "</script> TCP_DENIED/403 10 GET "
      "http://<img\x0csrc=x\x0conerror=" +
      pwn + ">.example/ \"'><svg\x0conload=" + pwn +
      "> HIER_NONE/- -\n"
      "1700000000.300 1 10.9.9.9 TCP_MISS/200 10 GET http://x/<script>alert(1)</script> - "
      "HIER_NONE/- -\n"
      "http://x/<script>alert(1)</script>\n" +
      std::string("\x00\x01\xff\xfe<b>\xc0\xaf</b>\n", 13) + std::string(2 << 20, '<') + "\n" +
      "1700000000.400 1 10.9.9.9 TCP_MISS/200 10 GET http://news.bbc.co.uk/ - HIER_NONE/- -\n";
  const std::string name = folder.file("<img src=x onerror=" + pwn + ">.log");
  writeText(name, log);
  const std::string categories = folder.file("categories.txt");
  writeText(categories, "2 <script>" + pwn + "</script>\n30 \"><img\n");
  const std::string page = folder.file("hostile.html");
  const ToolResult made =
      runUrlskip({"report", "--module", URLSKIP_MODULE_PATH, "--data", URLSKIP_SAMPLE_DATA,
                  "--categories", categories, "--clients", name, "-o", page});
  ASSERT_EQ(made.status, 0) << made.err;

  const Loaded loaded = load(page);
  ASSERT_EQ(loaded.dom.status, 0) << loaded.dom.err;
  const std::string& dom = loaded.dom.out;
  EXPECT_THAT(dom, HasSubstr("<title>urlskip report</title>"));
  EXPECT_THAT(dom, Not(HasSubstr("pwned</title>")));
  // The markup is there, as text: in the unreadable lines, the hosts, users, clients, the
  // category name and the log's name.
  EXPECT_THAT(dom, HasSubstr("http://x/&lt;script&gt;alert(1)&lt;/script&gt;"));
  EXPECT_THAT(dom, HasSubstr("&lt;script&gt;document.title='pwned'&lt;/script&gt;"));
  EXPECT_THAT(dom, HasSubstr("\"&gt;&lt;script&gt;document.title='pwned'"));
  EXPECT_THAT(dom, HasSubstr("&lt;img\\x0Csrc=x\\x0Conerror=document.title='pwned'&gt;"));
  EXPECT_THAT(dom, HasSubstr("&lt;img src=x onerror=document.title='pwned'&gt;.log"));
  // One script element: the page's own.
  size_t scripts = 0;
  for (size_t at = dom.find("<script"); at != std::string::npos; at = dom.find("<script", at + 1)) {
    ++scripts;
  }
  EXPECT_EQ(scripts, 1u);
  EXPECT_THAT(dom, Not(HasSubstr("<img")));
  EXPECT_THAT(dom, Not(HasSubstr("<svg onload")));
  EXPECT_THAT(consoleMessages(loaded.dom.err + loaded.shot.err), IsEmpty());
  EXPECT_THAT(pageRequests(loaded.netLogs), IsEmpty());
  EXPECT_TRUE(pixelVariety(loaded.screenshot).decoded);
}

}  // namespace
}  // namespace urlskip::testing_support
