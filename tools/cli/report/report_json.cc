/*
 * Builds the report's JSON by appending to one string from front to back, with no tree in between.
 * The helpers share that string and tell from its last character whether a comma is due, so the
 * members of an object must go through key(), while arrays of plain values place their commas by
 * index. Member names are literals written unescaped; text taken from the data goes through
 * appendJsonString.
 */
#include "tools/cli/report/report_json.h"

#include <cstdio>
#include <string_view>

#include "tools/cli/common/display_text.h"

namespace urlskip::cli::report {
namespace {

// A last character of '{' means the object was just opened, so no comma is written: "{" becomes
// {"top": while {"top":5 gets a comma before the next name. out must not be empty, because back()
// on an empty string is undefined; reportJson starts it with a brace.
void key(std::string& out, std::string_view name) {
  if (out.back() != '{') out += ',';
  out += '"';
  out += name;
  out += "\":";
}

void number(std::string& out, std::string_view name, uint64_t value) {
  key(out, name);
  out += std::to_string(value);
}

void text(std::string& out, std::string_view name, std::string_view value) {
  key(out, name);
  appendJsonString(out, value);
}

void textOrNull(std::string& out, std::string_view name, std::string_view value) {
  key(out, name);
  if (value.empty()) {
    out += "null";
  } else {
    appendJsonString(out, value);
  }
}

void category(std::string& out, unsigned value) {
  key(out, "category");
  out += value == kUncategorized ? "null" : std::to_string(value);
}

// With whole at 0 the share is written as 0, since 0/0 would print as nan, which JSON does not
// allow. Otherwise up to six significant digits are kept: 1 of 8 gives 0.125 and 1 of 3 gives
// 0.333333.
void share(std::string& out, std::string_view name, uint64_t part, uint64_t whole) {
  key(out, name);
  char value[32];
  std::snprintf(value, sizeof value, "%.6g", whole == 0 ? 0.0 : double(part) / double(whole));
  out += value;
}

// The callback writes only a row's members; the braces come from here, and the opening one makes
// key() skip the comma before the first member. Calls can nest because the inner list appends to
// the same string. No rows gives [].
template <typename Rows, typename Each>
void list(std::string& out, std::string_view name, const Rows& rows, Each each) {
  key(out, name);
  out += '[';
  bool first = true;
  for (const auto& row : rows) {
    if (!first) out += ',';
    first = false;
    out += '{';
    each(row);
    out += '}';
  }
  out += ']';
}

}  // namespace

std::string reportJson(const ReportData& data) {
  std::string out = "{";
  key(out, "inputs");
  out += '[';
  for (size_t i = 0; i < data.inputs.size(); ++i) {
    if (i != 0) out += ',';
    appendJsonString(out, data.inputs[i]);
  }
  out += ']';
  text(out, "format", data.format);
  key(out, "since");
  out += data.since ? std::to_string(*data.since) : "null";
  key(out, "until");
  out += data.until ? std::to_string(*data.until) : "null";
  number(out, "top", data.top);

  key(out, "totals");
  out += '{';
  number(out, "lines", data.lines);
  number(out, "requests", data.requests);
  number(out, "unreadableLines", data.unreadableLines);
  number(out, "outsideTimeRange", data.outsideTimeRange);
  number(out, "distinctHosts", data.distinctHosts);
  number(out, "distinctDomains", data.distinctDomains);
  number(out, "categorizedRequests", data.categorizedRequests);
  share(out, "categorizedShare", data.categorizedRequests, data.requests);
  number(out, "blockedRequests", data.blockedRequests);
  share(out, "blockedShare", data.blockedRequests, data.requests);
  number(out, "bytes", data.bytes);
  key(out, "firstTime");
  out += data.hasTimes ? std::to_string(data.firstTime) : "null";
  key(out, "lastTime");
  out += data.hasTimes ? std::to_string(data.lastTime) : "null";
  out += '}';

  list(out, "categories", data.categories, [&](const CategoryRow& row) {
    category(out, row.category);
    textOrNull(out, "name", row.name);
    number(out, "requests", row.requests);
    number(out, "bytes", row.bytes);
    number(out, "blocked", row.blocked);
  });

  key(out, "timeline");
  out += '{';
  number(out, "bucketSeconds", static_cast<uint64_t>(data.timeline.bucketSeconds));
  key(out, "series");
  out += '[';
  // names is read with the index of categories, so it needs an entry for each of them.
  for (size_t i = 0; i < data.timeline.categories.size(); ++i) {
    if (i != 0) out += ',';
    out += '{';
    category(out, data.timeline.categories[i]);
    textOrNull(out, "name", data.timeline.names[i]);
    out += '}';
  }
  out += ']';
  list(out, "buckets", data.timeline.buckets, [&](const TimelineBucket& bucket) {
    key(out, "start");
    // to_string takes start in its own type, where number() would first convert it to unsigned.
    out += std::to_string(bucket.start);
    number(out, "requests", bucket.requests);
    key(out, "counts");
    out += '[';
    // The counts carry no category of their own, so their order must be kept: position is all that
    // tells them apart.
    for (size_t i = 0; i < bucket.counts.size(); ++i) {
      if (i != 0) out += ',';
      out += std::to_string(bucket.counts[i]);
    }
    out += ']';
    number(out, "other", bucket.other);
  });
  out += '}';

  list(out, "topDomains", data.topDomains, [&](const CategoryDomains& group) {
    category(out, group.category);
    textOrNull(out, "name", group.name);
    list(out, "domains", group.domains, [&](const DomainRow& row) {
      text(out, "domain", row.domain);
      number(out, "requests", row.requests);
      number(out, "bytes", row.bytes);
      number(out, "hosts", row.hosts);
    });
  });
  list(out, "blockedDomains", data.blockedDomains, [&](const DomainRow& row) {
    text(out, "domain", row.domain);
    number(out, "blocked", row.blocked);
    number(out, "requests", row.requests);
    number(out, "hosts", row.hosts);
  });
  list(out, "uncategorizedDomains", data.uncategorizedDomains, [&](const DomainRow& row) {
    text(out, "domain", row.domain);
    number(out, "requests", row.requests);
    number(out, "bytes", row.bytes);
    number(out, "hosts", row.hosts);
  });
  // When clientsShown is false the member is left out altogether; an empty array means it was set
  // but there were no rows.
  if (data.clientsShown) {
    list(out, "clients", data.clients, [&](const ClientRow& row) {
      text(out, "client", row.client);
      textOrNull(out, "user", row.user);
      number(out, "blocked", row.blocked);
      number(out, "requests", row.requests);
    });
  }
  list(out, "unreadable", data.problems, [&](const ReadProblem& problem) {
    text(out, "input", problem.input);
    number(out, "line", problem.line);
    text(out, "reason", problem.reason);
    text(out, "excerpt", problem.excerpt);
  });
  out += "}\n";
  return out;
}

}  // namespace urlskip::cli::report
