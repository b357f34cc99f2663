/*
 * Builds the report page as one string of HTML. A Page holds a reference to the ReportData and an
 * output buffer; the section methods read the data and append their markup, so the order of calls
 * is the order on the page. Fixed markup goes in through raw(), while texts from the data go
 * through text() or name(), which escape them. The tables carry data-v attributes that the page's
 * script reads when it sorts. reportHtml runs the whole: head, policy and style first, then the
 * totals and the sections that apply, then the script, and finally it moves the buffer out.
 */
#include "tools/cli/report/report_html.h"

#include <algorithm>
#include <cstdio>

#include "tools/cli/common/display_text.h"
#include "tools/cli/report/report_time.h"

namespace urlskip::cli::report {
namespace {

// The last index, 6, is kept for "other", so a timeline can have at most six series of its own.
// Each index needs an .sN rule in kStyle and an --sN colour in both the light and the dark set.
constexpr int kSeriesColors = 7;  // series 0-5, then "other"

// The class names here are a contract with the markup below: s0 to s6 and bytes colour the chart
// bars and legend squares, n and t mark number and text cells. The aria-sort arrows appear only
// once the script sets that attribute.
const char kStyle[] = R"(
:root{color-scheme:light dark;--bg:#fdfdfc;--fg:#1d2125;--muted:#5c6670;--line:#d8dde2;
--card:#f1f3f5;--s0:#2f6db5;--s1:#d9822b;--s2:#3a9d5d;--s3:#c23b3b;--s4:#7b58b6;--s5:#1f9aa6;
--s6:#9aa3ab;--bytes:#8fb3dd}
@media (prefers-color-scheme:dark){:root{--bg:#15181b;--fg:#e4e7ea;--muted:#9aa4ad;
--line:#353b41;--card:#1f2429;--s0:#6ea6ea;--s1:#f0a45a;--s2:#6cc98c;--s3:#ee7272;--s4:#b094e6;
--s5:#5fc8d2;--s6:#6d767e;--bytes:#3f6794}}
*{box-sizing:border-box}
body{margin:0 auto;max-width:1100px;padding:1.5rem;background:var(--bg);color:var(--fg);
font:15px/1.45 system-ui,-apple-system,"Segoe UI",Roboto,"Noto Sans",sans-serif}
h1{font-size:1.6rem;margin:0 0 .3rem}h2{font-size:1.25rem;margin:2rem 0 .6rem;
border-bottom:1px solid var(--line);padding-bottom:.3rem}h3{font-size:1.05rem;margin:1.2rem 0 .4rem}
.muted,header p{color:var(--muted)}
dl.totals{display:grid;grid-template-columns:repeat(auto-fill,minmax(12rem,1fr));gap:.6rem;margin:0}
dl.totals div{background:var(--card);border-radius:6px;padding:.6rem .8rem}
dl.totals dt{color:var(--muted);font-size:.85rem}dl.totals dd{margin:0;font-size:1.25rem;
font-variant-numeric:tabular-nums}
table{border-collapse:collapse;margin:.4rem 0 1rem;min-width:50%}
th,td{padding:.25rem .7rem;border-bottom:1px solid var(--line);text-align:left;vertical-align:top}
td.n,th.n{text-align:right;font-variant-numeric:tabular-nums;white-space:nowrap}
td.t{overflow-wrap:anywhere;max-width:40rem}
thead th{position:sticky;top:0;background:var(--bg)}
table.sortable thead th{cursor:pointer}
th[aria-sort=ascending]::after{content:" \25B2"}th[aria-sort=descending]::after{content:" \25BC"}
svg{display:block;max-width:100%;height:auto;margin:.4rem 0}
svg text{fill:var(--fg);font-size:12px;font-family:inherit}
svg .axis{stroke:var(--line)}
.s0{fill:var(--s0)}.s1{fill:var(--s1)}.s2{fill:var(--s2)}.s3{fill:var(--s3)}.s4{fill:var(--s4)}
.s5{fill:var(--s5)}.s6{fill:var(--s6)}.bytes{fill:var(--bytes)}
ul.legend{list-style:none;padding:0;margin:.2rem 0;display:flex;flex-wrap:wrap;gap:.4rem 1.2rem}
ul.legend svg{display:inline;vertical-align:middle;margin:0 .3rem 0 0}
.empty{background:var(--card);padding:1rem;border-radius:6px;font-size:1.1rem}
.blank{font-style:italic;color:var(--muted)}
footer{margin-top:2.5rem;color:var(--muted);font-size:.85rem}
@media print{body{max-width:none;padding:0;font-size:11pt;background:#fff;color:#000}
section{break-inside:avoid-page}table{break-inside:auto}tr{break-inside:avoid}
thead th{position:static}th[aria-sort]::after{content:""}}
)";

// Sorts a table by the clicked column: numbers by their data-v value, texts as shown.
const char kScript[] = R"(
(function(){
document.querySelectorAll("table.sortable").forEach(function(table){
var heads=table.tHead.rows[0].cells;
Array.prototype.forEach.call(heads,function(head,column){
head.tabIndex=0;
function sort(){
var body=table.tBodies[0],rows=Array.prototype.slice.call(body.rows);
var up=head.getAttribute("aria-sort")!=="ascending";
Array.prototype.forEach.call(heads,function(h){h.removeAttribute("aria-sort");});
head.setAttribute("aria-sort",up?"ascending":"descending");
rows.sort(function(x,y){
var a=x.cells[column],b=y.cells[column],av=a.getAttribute("data-v"),bv=b.getAttribute("data-v");
var order=av!==null&&bv!==null?Number(av)-Number(bv):a.textContent.localeCompare(b.textContent);
return up?order:-order;});
rows.forEach(function(row){body.appendChild(row);});}
head.addEventListener("click",sort);
head.addEventListener("keydown",function(e){if(e.key==="Enter"||e.key===" "){e.preventDefault();sort();}});
});});})();
)";

// Puts a comma before a digit when the count of digits left, itself included, is a multiple of
// three. For 1234567 that is at i = 1 (6 left) and i = 4 (3 left), giving 1,234,567; the i != 0
// test stops a leading comma in 123456.
std::string grouped(uint64_t value) {
  std::string digits = std::to_string(value);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// Divides by 1024 until the value is below it: 1536 gives "1.5 KiB", while 1023 stays "1023 B"
// without a decimal.
std::string byteText(uint64_t bytes) {
  static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
  double value = static_cast<double>(bytes);
  size_t unit = 0;
  // The second condition stops at the last unit, so huge values stay in PiB and kUnits is never
  // indexed past its end.
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", value, kUnits[unit]);
  return text;
}

// One decimal, so 1 of 3 gives "33.3%". A whole of 0 gives "0.0%" instead of a division by zero,
// which totals() needs because it also runs for a log without requests.
std::string percent(uint64_t part, uint64_t whole) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%",
                whole == 0 ? 0.0 : 100.0 * double(part) / double(whole));
  return text;
}

// Used for SVG coordinates as well as for durations. snprintf takes the decimal mark from the C
// locale in force, and SVG attributes need a dot.
std::string fixed(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// The category as a reader knows it: "ads (30)", "category 30", "no category".
std::string categoryLabel(unsigned category, const std::string& name) {
  if (category == kUncategorized) return "no category";
  if (name.empty()) return "category " + std::to_string(category);
  return name + " (" + std::to_string(category) + ")";
}

// Each unit starts at two of itself, so a short span keeps its detail: 119 gives "119 s", 120
// gives "2 min", 7200 gives "2.0 h" and 172800 gives "2.0 days". Minutes are cut, not rounded: 179
// seconds are "2 min".
std::string durationText(int64_t seconds) {
  if (seconds < 120) return std::to_string(seconds) + " s";
  if (seconds < 7200) return std::to_string(seconds / 60) + " min";
  if (seconds < 172800) return fixed(double(seconds) / 3600) + " h";
  return fixed(double(seconds) / 86400) + " days";
}

// Completes the phrase "Requests per ...". A width without a name of its own falls back to a
// duration, so 900 gives "15 min".
std::string bucketText(int64_t seconds) {
  switch (seconds) {
    case 3600: return "hour";
    case 21600: return "6 hours";
    case 86400: return "day";
    case 604800: return "week";
    case 2419200: return "4 weeks";
    default: return durationText(seconds);
  }
}

// Collects the page in out_ by appending only. The start and end helpers don't track nesting, so a
// section method must close what it opened on every path, early returns included.
class Page {
 public:
  explicit Page(const ReportData& data) : data_(data) {}

  // Gives out the buffer itself, not a copy, so that reportHtml can move the finished page from
  // it.
  std::string& out() { return out_; }
  // Appends without escaping: only for fixed markup, numbers and strings already known to hold no
  // markup characters.
  void raw(std::string_view text) { out_ += text; }
  void text(std::string_view text) { appendHtmlText(out_, text); }
  // An outside text, shown as a placeholder when empty.
  void name(std::string_view text) {
    if (text.empty()) {
      raw("<span class=\"blank\">(empty)</span>");
    } else {
      appendHtmlText(out_, text);
    }
  }
  // The script compares data-v with Number(), which can't read the grouped form: "1,234" would
  // become NaN. The plain digits therefore go in the attribute and the grouped ones in the cell.
  void numberCell(uint64_t value) {
    raw("<td class=\"n\" data-v=\"" + std::to_string(value) + "\">" + grouped(value) + "</td>");
  }
  // Sorting uses the exact byte count, so "900 B" comes before "1.5 KiB" although its shown number
  // is larger.
  void bytesCell(uint64_t value) {
    raw("<td class=\"n\" data-v=\"" + std::to_string(value) + "\">" + byteText(value) + "</td>");
  }
  // Has no data-v, which makes the script compare the shown text with localeCompare.
  void textCell(std::string_view value) {
    raw("<td class=\"t\">");
    name(value);
    raw("</td>");
  }
  // <table class="sortable"> with heads; a head starting with '#' is a number column.
  void tableStart(std::string_view caption, std::initializer_list<std::string_view> heads) {
    // Leaves the tbody open for the caller's rows; tableEnd() closes it. The script takes the
    // column heads from the first thead row and sorts the first tbody, so each row needs its cells
    // in the order of the heads.
    raw("<table class=\"sortable\"><caption class=\"muted\">");
    text(caption);
    raw("</caption><thead><tr>");
    for (std::string_view head : heads) {
      // The empty test has to come before head[0]. The '#' is only a marker and is cut off before
      // the text is shown.
      const bool numeric = !head.empty() && head[0] == '#';
      raw(numeric ? "<th scope=\"col\" class=\"n\">" : "<th scope=\"col\">");
      text(numeric ? head.substr(1) : head);
      raw("</th>");
    }
    raw("</tr></thead><tbody>");
  }
  void tableEnd() { raw("</tbody></table>"); }
  void note(std::string_view sentence) {
    raw("<p class=\"muted\">");
    text(sentence);
    raw("</p>");
  }

  void totals();
  void categories();
  void timeline();
  void topDomains();
  void blocked();
  void uncategorized();
  void clients();
  void problems();

 private:
  // The id goes in unescaped, so it must be a plain fixed word, as all callers pass. The value is
  // escaped like other text.
  void total(std::string_view term, const std::string& value, std::string_view id) {
    raw("<div><dt>");
    text(term);
    raw("</dt><dd id=\"total-");
    raw(id);
    raw("\">");
    text(value);
    raw("</dd></div>");
  }
  // The colour number selects the same .sN class as the bars, which keeps legend and chart in
  // step.
  void legendItem(int color, std::string_view label) {
    raw("<li><svg width=\"12\" height=\"12\" aria-hidden=\"true\"><rect width=\"12\" height=\"12\" "
        "class=\"s" +
        std::to_string(color) + "\"/></svg>");
    text(label);
    raw("</li>");
  }

  // Not a copy: the ReportData must outlive the Page.
  const ReportData& data_;
  std::string out_;
};

void Page::totals() {
  raw("<section id=\"totals\"><h2>Totals</h2><dl class=\"totals\">");
  total("Lines read", grouped(data_.lines), "lines");
  total("Requests", grouped(data_.requests), "requests");
  total("Distinct hosts", grouped(data_.distinctHosts), "hosts");
  total("Registrable domains", grouped(data_.distinctDomains), "domains");
  total("Categorized",
        percent(data_.categorizedRequests, data_.requests) + " (" +
            grouped(data_.categorizedRequests) + ")",
        "categorized");
  // Blocked, bytes, time range and time figures appear only when the log or the options give them
  // a meaning; the others are shown even when zero.
  if (data_.blockedRequests != 0) {
    total("Blocked",
          percent(data_.blockedRequests, data_.requests) + " (" + grouped(data_.blockedRequests) +
              ")",
          "blocked");
  }
  if (data_.format == "squid") total("Bytes", byteText(data_.bytes), "bytes");
  total("Unreadable lines", grouped(data_.unreadableLines), "unreadable");
  if (data_.since || data_.until) {
    total("Outside the time range", grouped(data_.outsideTimeRange), "outside");
  }
  // firstTime and lastTime count only when hasTimes is set; their default of 0 would otherwise
  // show as a date in 1970.
  if (data_.hasTimes) {
    total("First request", formatTime(data_.firstTime), "first");
    total("Last request", formatTime(data_.lastTime), "last");
    total("Time span", durationText(data_.lastTime - data_.firstTime), "span");
  }
  raw("</dl>");
  // With no requests reportHtml leaves out the chart and table sections, so this message stands in
  // their place.
  if (data_.requests == 0) {
    raw("<p class=\"empty\" id=\"empty\">");
    text(data_.lines == 0
             ? "The log is empty: there is nothing to report."
             : "The log holds no request that could be read: there is nothing to report.");
    raw("</p>");
  }
  raw("</section>\n");
}

void Page::categories() {
  raw("<section id=\"categories\"><h2>Requests and bytes per category</h2>");
  note("A request whose host has several categories counts under each of them.");
  const std::vector<CategoryRow>& rows = data_.categories;
  // Starting at 1 keeps the bar widths below from dividing by zero when no row has any bytes.
  uint64_t maxRequests = 1, maxBytes = 1;
  for (const CategoryRow& row : rows) {
    maxRequests = std::max(maxRequests, row.requests);
    maxBytes = std::max(maxBytes, row.bytes);
  }
  const bool withBytes = data_.format == "squid";
  // Labels end at 192, bars run from 200 to at most 640, and the remaining 120 units hold the
  // request count after the bar.
  constexpr int kLabel = 200, kBars = 440, kRow = 28, kWidth = 760;
  // Three rows give 3 * 28 + 10 = 94: the last starts at y = 4 + 2 * 28 = 60 and its byte bar ends
  // at 83.
  const int height = static_cast<int>(rows.size()) * kRow + 10;
  raw("<ul class=\"legend\">");
  legendItem(0, "requests");
  if (withBytes)
    raw("<li><svg width=\"12\" height=\"12\" aria-hidden=\"true\"><rect width=\"12\" "
        "height=\"12\" class=\"bytes\"/></svg>bytes</li>");
  raw("</ul>");
  raw("<svg id=\"category-chart\" role=\"img\" aria-label=\"requests per category\" viewBox=\"0 "
      "0 " +
      std::to_string(kWidth) + " " + std::to_string(height) + "\" width=\"" +
      std::to_string(kWidth) + "\" height=\"" + std::to_string(height) + "\">");
  int y = 4;
  for (const CategoryRow& row : rows) {
    // The category with the most requests fills kBars; with a maximum of 200, a row of 50 gets 440
    // * 50 / 200 = 110 units.
    const double requestWidth = double(kBars) * double(row.requests) / double(maxRequests);
    raw("<text x=\"" + std::to_string(kLabel - 8) + "\" y=\"" + std::to_string(y + 13) +
        "\" text-anchor=\"end\">");
    text(categoryLabel(row.category, row.name));
    // A width of at least 1 keeps a tiny category visible. Requests without a category take s6,
    // the colour the timeline gives to "other".
    raw("</text><rect class=\"" + std::string(row.category == kUncategorized ? "s6" : "s0") +
        "\" x=\"" + std::to_string(kLabel) + "\" y=\"" + std::to_string(y + 2) + "\" width=\"" +
        fixed(std::max(requestWidth, 1.0)) + "\" height=\"14\"/>");
    if (withBytes) {
      // Byte bars have their own scale, the largest byte count, so their lengths compare between
      // rows but not with the request bar above them.
      const double byteWidth = double(kBars) * double(row.bytes) / double(maxBytes);
      raw("<rect class=\"bytes\" x=\"" + std::to_string(kLabel) + "\" y=\"" +
          std::to_string(y + 17) + "\" width=\"" + fixed(std::max(byteWidth, 1.0)) +
          "\" height=\"6\"/>");
    }
    raw("<text x=\"" + fixed(kLabel + requestWidth + 6) + "\" y=\"" + std::to_string(y + 14) +
        "\">" + grouped(row.requests) + "</text>");
    y += kRow;
  }
  raw("</svg>");
  // These heads must match the cells written in the loop below, where withBytes adds the last two.
  if (withBytes) {
    tableStart("Requests and bytes per category",
               {"Category", "#Requests", "#Share", "#Bytes", "#Blocked"});
  } else {
    tableStart("Requests per category", {"Category", "#Requests", "#Share"});
  }
  for (const CategoryRow& row : rows) {
    raw("<tr>");
    textCell(categoryLabel(row.category, row.name));
    numberCell(row.requests);
    // Sorts by the request count, not by the rounded share: 1 and 2 requests of 10,000 both show
    // "0.0%" yet still sort apart. The share is of all requests, so the column can add up to more
    // than 100%.
    raw("<td class=\"n\" data-v=\"" + std::to_string(row.requests) + "\">" +
        percent(row.requests, data_.requests) + "</td>");
    if (withBytes) {
      bytesCell(row.bytes);
      numberCell(row.blocked);
    }
    raw("</tr>");
  }
  tableEnd();
  raw("</section>\n");
}

void Page::timeline() {
  const Timeline& timeline = data_.timeline;
  raw("<section id=\"timeline\"><h2>Requests per ");
  text(bucketText(timeline.bucketSeconds));
  raw("</h2>");
  // Must return here: the bar width below divides by the number of buckets, and the axis labels
  // use front() and back(), which need at least one.
  if (timeline.buckets.empty()) {
    note(data_.format == "squid" ? "No request has a time." : "Lines of URLs carry no times.");
    raw("</section>\n");
    return;
  }
  note(
      "Stacked by the top categories (times in UTC); a request of several categories counts in "
      "each of them.");
  raw("<ul class=\"legend\">");
  // names runs parallel to categories, and the position in the list is also the colour, so counts
  // in each bucket must keep this same order.
  for (size_t s = 0; s < timeline.categories.size(); ++s) {
    legendItem(static_cast<int>(s), categoryLabel(timeline.categories[s], timeline.names[s]));
  }
  legendItem(kSeriesColors - 1, "other categories");
  raw("</ul>");

  // The scale comes from the tallest stack, not from bucket.requests. Ten requests, four of them
  // in two categories each, make a stack of 14, which would rise above the plot if scaled to 10.
  // The start of 1 avoids dividing by zero.
  uint64_t highest = 1;
  for (const TimelineBucket& bucket : timeline.buckets) {
    uint64_t stack = bucket.other;
    for (const uint64_t count : bucket.counts) stack += count;
    highest = std::max(highest, stack);
  }
  constexpr int kLeft = 60, kPlot = 680, kTop = 10, kHeight = 200, kWidth = 760;
  // The buckets share the plot's width equally: 24 of them get about 28.3 units each.
  const double barWidth = double(kPlot) / double(timeline.buckets.size());
  raw("<svg id=\"timeline-chart\" role=\"img\" aria-label=\"requests over time\" viewBox=\"0 0 " +
      std::to_string(kWidth) + " " + std::to_string(kHeight + 50) + "\" width=\"" +
      std::to_string(kWidth) + "\" height=\"" + std::to_string(kHeight + 50) + "\">");
  raw("<line class=\"axis\" x1=\"" + std::to_string(kLeft) + "\" y1=\"" +
      std::to_string(kTop + kHeight) + "\" x2=\"" + std::to_string(kLeft + kPlot) + "\" y2=\"" +
      std::to_string(kTop + kHeight) + "\"/>");
  raw("<text x=\"" + std::to_string(kLeft - 6) + "\" y=\"" + std::to_string(kTop + 10) +
      "\" text-anchor=\"end\">" + grouped(highest) + "</text>");
  raw("<text x=\"" + std::to_string(kLeft - 6) + "\" y=\"" + std::to_string(kTop + kHeight) +
      "\" text-anchor=\"end\">0</text>");
  for (size_t i = 0; i < timeline.buckets.size(); ++i) {
    const TimelineBucket& bucket = timeline.buckets[i];
    // SVG's y grows downwards, so each stack starts on the axis at 210 and works its way up.
    double y = kTop + kHeight;
    const double x = kLeft + barWidth * double(i);
    // Captures y by reference, so each call draws on top of the one before and the order of calls
    // is the order of the stack.
    const auto segment = [&](uint64_t count, int color) {
      if (count == 0) return;
      const double h = double(kHeight) * double(count) / double(highest);
      // Comes before the drawing because a rect's y is its top edge. With highest = 40, a count of
      // 10 is 50 units high and moves y from 210 to 160.
      y -= h;
      // Using 85% of the slot leaves a gap between bars; the floor of 0.5 keeps them visible when
      // there are very many buckets.
      raw("<rect class=\"s" + std::to_string(color) + "\" x=\"" + fixed(x) + "\" y=\"" + fixed(y) +
          "\" width=\"" + fixed(std::max(barWidth * 0.85, 0.5)) + "\" height=\"" + fixed(h) +
          "\"/>");
    };
    for (size_t s = 0; s < bucket.counts.size(); ++s)
      segment(bucket.counts[s], static_cast<int>(s));
    // Comes last, so "other" sits on top of the stack.
    segment(bucket.other, kSeriesColors - 1);
  }
  // Both axis labels show the start of a bucket, so the right one is where the last bucket begins,
  // not where it ends.
  raw("<text x=\"" + std::to_string(kLeft) + "\" y=\"" + std::to_string(kTop + kHeight + 18) +
      "\">" + formatMinute(timeline.buckets.front().start) + "</text>");
  raw("<text x=\"" + std::to_string(kLeft + kPlot) + "\" y=\"" +
      std::to_string(kTop + kHeight + 18) + "\" text-anchor=\"end\">" +
      formatMinute(timeline.buckets.back().start) + "</text>");
  raw("</svg>");

  // Written out rather than through tableStart(), which takes a fixed list of heads and no id;
  // here the number of columns depends on the series. tableEnd() still closes it.
  raw("<table class=\"sortable\" id=\"timeline-table\"><caption class=\"muted\">Requests per ");
  text(bucketText(timeline.bucketSeconds));
  raw("</caption><thead><tr><th scope=\"col\">Start (UTC)</th><th scope=\"col\" "
      "class=\"n\">Requests</th>");
  for (size_t s = 0; s < timeline.categories.size(); ++s) {
    raw("<th scope=\"col\" class=\"n\">");
    text(categoryLabel(timeline.categories[s], timeline.names[s]));
    raw("</th>");
  }
  raw("<th scope=\"col\" class=\"n\">Other</th></tr></thead><tbody>");
  for (const TimelineBucket& bucket : timeline.buckets) {
    // The start in seconds is the sort key, so rows sort by time and not by the formatted text.
    raw("<tr><td data-v=\"" + std::to_string(bucket.start) + "\">" + formatMinute(bucket.start) +
        "</td>");
    numberCell(bucket.requests);
    // One cell per series: counts must be as long as timeline.categories, or the cells shift
    // against their heads.
    for (const uint64_t count : bucket.counts) numberCell(count);
    numberCell(bucket.other);
    raw("</tr>");
  }
  tableEnd();
  raw("</section>\n");
}

void Page::topDomains() {
  raw("<section id=\"top-domains\"><h2>Top domains per category</h2>");
  note("Registrable domains, the names the lookup looks up first; up to " +
       std::to_string(data_.top) + " for each category.");
  // Groups and rows are written in the order they have in the data; nothing is ranked or cut here.
  for (const CategoryDomains& group : data_.topDomains) {
    raw("<h3>");
    text(categoryLabel(group.category, group.name));
    raw("</h3>");
    tableStart("Top domains of " + categoryLabel(group.category, group.name),
               {"Domain", "#Requests", "#Bytes", "#Hosts"});
    for (const DomainRow& row : group.domains) {
      raw("<tr>");
      textCell(row.domain);
      numberCell(row.requests);
      bytesCell(row.bytes);
      numberCell(row.hosts);
      raw("</tr>");
    }
    tableEnd();
  }
  if (data_.topDomains.empty()) note("No request was categorized.");
  raw("</section>\n");
}

void Page::blocked() {
  raw("<section id=\"blocked\"><h2>Top blocked domains</h2>");
  // An empty list has two meanings: a Squid log without denials, or a format that can't show any.
  if (data_.blockedDomains.empty()) {
    note(data_.format == "squid"
             ? "The log shows no denied request (TCP_DENIED, status 403 or 451)."
             : "Lines of URLs show no denials.");
    raw("</section>\n");
    return;
  }
  note("Requests the proxy denied (TCP_DENIED, status 403 or 451), by registrable domain.");
  tableStart("Top blocked domains", {"Domain", "#Blocked", "#Requests", "#Hosts"});
  for (const DomainRow& row : data_.blockedDomains) {
    raw("<tr>");
    textCell(row.domain);
    numberCell(row.blocked);
    numberCell(row.requests);
    numberCell(row.hosts);
    raw("</tr>");
  }
  tableEnd();
  raw("</section>\n");
}

void Page::uncategorized() {
  raw("<section id=\"uncategorized\"><h2>Top uncategorized domains</h2>");
  // This section runs only when there are requests, so an empty list isn't taken for an empty log.
  if (data_.uncategorizedDomains.empty()) {
    note("Every request was categorized.");
    raw("</section>\n");
    return;
  }
  note("Registrable domains whose requests got no category: what the lists miss.");
  tableStart("Top uncategorized domains", {"Domain", "#Requests", "#Bytes", "#Hosts"});
  for (const DomainRow& row : data_.uncategorizedDomains) {
    raw("<tr>");
    textCell(row.domain);
    numberCell(row.requests);
    bytesCell(row.bytes);
    numberCell(row.hosts);
    raw("</tr>");
  }
  tableEnd();
  raw("</section>\n");
}

void Page::clients() {
  raw("<section id=\"clients\"><h2>Clients with the most blocked requests</h2>");
  if (data_.clients.empty()) {
    note("No client had a request blocked.");
    raw("</section>\n");
    return;
  }
  tableStart("Clients with the most blocked requests", {"Client", "User", "#Blocked", "#Requests"});
  for (const ClientRow& row : data_.clients) {
    raw("<tr>");
    textCell(row.client);
    // A missing user shows as "-"; textCell() would show the "(empty)" placeholder, as it does for
    // a client without text.
    if (row.user.empty()) {
      raw("<td class=\"t\"><span class=\"blank\">-</span></td>");
    } else {
      textCell(row.user);
    }
    numberCell(row.blocked);
    numberCell(row.requests);
    raw("</tr>");
  }
  tableEnd();
  raw("</section>\n");
}

void Page::problems() {
  raw("<section id=\"unreadable\"><h2>Unreadable lines</h2>");
  // problems holds only the first unreadable lines while unreadableLines counts them all. With 500
  // counted and 20 kept, the note says that the first 20 are listed; when all are kept it ends
  // after the count.
  note(grouped(data_.unreadableLines) + " lines could not be read" +
       (data_.problems.size() < data_.unreadableLines
            ? "; the first " + std::to_string(data_.problems.size()) + " are listed."
            : "."));
  tableStart("Unreadable lines", {"Log", "#Line", "Reason", "Beginning of the line"});
  for (const ReadProblem& problem : data_.problems) {
    raw("<tr>");
    textCell(problem.input);
    numberCell(problem.line);
    textCell(problem.reason);
    // Built by hand to put the code element inside the cell; name() still escapes the excerpt and
    // marks an empty one.
    raw("<td class=\"t\"><code>");
    name(problem.excerpt);
    raw("</code></td></tr>");
  }
  tableEnd();
  raw("</section>\n");
}

}  // namespace

void appendHtmlText(std::string& out, std::string_view bytes) {
  std::string shown;
  // Display conversion has to run first, on the raw bytes, so that the escaping below also covers
  // whatever it puts out.
  appendDisplayText(shown, bytes);
  // Going byte by byte doesn't break UTF-8, since the bytes of a multi-byte character are all 0x80
  // or above and match none of the cases. The single pass also means that the '&' of a reference
  // just written isn't escaped again.
  for (const char c : shown) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
}

std::string reportHtml(const ReportData& data, std::string_view generated, std::string_view nonce) {
  Page page(data);
  // The policy stands before the style and the script because a policy in a meta element doesn't
  // govern content that precedes it.
  page.raw(
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "style-src 'unsafe-inline'; img-src data:; base-uri 'none'; form-action 'none'; "
      "script-src 'nonce-");
  // Goes in unescaped, and must be the same value as on the script element at the end; if they
  // differ, the browser refuses to run the script and the tables don't sort.
  page.raw(nonce);
  page.raw(
      "'\">\n<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<meta name=\"color-scheme\" content=\"light dark\">\n"
      "<link rel=\"icon\" href=\"data:,\">\n<title>urlskip report</title>\n<style>");
  // Style and script contents must stay raw: HTML doesn't decode character references inside these
  // elements, so escaped quotes or '>' would break them.
  page.raw(kStyle);
  page.raw("</style></head>\n<body>\n<header><h1>What the proxy saw</h1><p>");
  if (data.inputs.empty()) {
    page.text("standard input");
  } else {
    for (size_t i = 0; i < data.inputs.size(); ++i) {
      if (i != 0) page.raw(", ");
      page.raw("<span class=\"input\">");
      // A lone "-" among the inputs reads as "standard input", like an empty list of inputs. The
      // file names go through name(), as they come from outside.
      page.name(data.inputs[i] == "-" ? std::string_view("standard input") : data.inputs[i]);
      page.raw("</span>");
    }
  }
  page.raw(" &middot; ");
  page.text(data.format == "squid" ? "Squid access.log" : "one URL a line");
  if (data.since) page.text(" · since " + formatTime(*data.since));
  if (data.until) page.text(" · until " + formatTime(*data.until));
  page.raw(" &middot; made ");
  page.text(generated);
  page.raw("</p></header>\n<main>\n");
  page.totals();
  // Without requests the page keeps its totals, which then include the message that there is
  // nothing to report.
  if (data.requests != 0) {
    page.categories();
    page.timeline();
    page.topDomains();
    page.blocked();
    page.uncategorized();
    if (data.clientsShown) page.clients();
  }
  // Kept outside the test for requests, so a log in which no line could be read still lists its
  // problems.
  if (data.unreadableLines != 0) page.problems();
  page.raw(
      "</main>\n<footer>Made by urlskip report. Categories through the urlskip module; "
      "sort a table by clicking a column head.</footer>\n<script nonce=\"");
  page.raw(nonce);
  page.raw("\">");
  // Comes after all the tables, because the script looks them up as soon as it runs and would miss
  // any that follow it.
  page.raw(kScript);
  page.raw("</script>\n</body></html>\n");
  // out() returns a reference, so a plain return would copy the whole page; the move is fine
  // because page ends here.
  return std::move(page.out());
}

}  // namespace urlskip::cli::report
