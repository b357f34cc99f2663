#include "tools/cli/check/check_explain.h"

#include <cinttypes>
#include <cstdio>
#include <utility>

#include "src/base/text_buffer.h"
#include "src/base/utf8.h"
#include "src/db/domain_value.h"
#include "src/engine/tracked_domain.h"
#include "src/port/path_join.h"
#include "tools/cli/common/display_text.h"
#include "tools/cli/database/database_access.h"
#include "tools/cli/hosting/release_records.h"
#include "tools/dbtools/domain_flags.h"

namespace urlskip::cli {
namespace {

std::string hex32(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08" PRIX32, value);
  return text;
}

std::string valueText(uint32_t value) {
  if (value == 0xFFFFFFFF) return "none";
  std::string out = hex32(value);
  out += " (combination ";
  out += std::to_string(combinationIdOf(value));
  out += ", flags ";
  out += dbtools::describeDomainFlags(value);
  out += ")";
  return out;
}

std::string display(std::string_view text) {
  std::string out;
  appendDisplayText(out, text);
  return out;
}

std::string categoryList(uint64_t low, uint64_t high, const dbtools::CategoryNames& names) {
  std::string out;
  for (const unsigned category : categoriesOf(low, high)) {
    if (!out.empty()) out += ' ';
    out += names.label(category);
  }
  return out.empty() ? "-" : out;
}

}  // namespace

void ExplainDatabase::loaded(const std::string& folder) {
  InlineText<512> path;
  joinDatabasePath(folder, path);
  const std::string file(path.view());
  Result<CategoryDatabase> parsed = parseDatabaseFile(file);
  if (!parsed.ok()) {
    problem_ = "the tool could not read " + quotedPath(file) + " itself (" +
               lookupErrorText(parsed.error()) + "), so the steps are not shown";
    return;
  }
  database_ = std::move(parsed).value();
  problem_.clear();
}

Explanation explainCheck(const CategoryDatabase& database, std::string_view url,
                         const CheckOutcome& outcome) {
  Explanation explanation;
  explanation.utf8 = isWellFormedUtf8(url);
  if (!explanation.utf8) {
    explanation.agrees = !outcome.ok && !outcome.written;
    return explanation;
  }
  explanation.trace = traceLookup(database, url);
  const LookupTrace& trace = explanation.trace;
  explanation.agrees = outcome.written && outcome.ok == trace.ok &&
                       outcome.categoryMaskLow == trace.categoryMaskLow &&
                       outcome.categoryMaskHigh == trace.categoryMaskHigh &&
                       outcome.domainValue == trace.domainValue &&
                       outcome.resultKind == trace.resultKind &&
                       outcome.valueFlag16 == trace.valueFlag16;
  return explanation;
}

std::string explanationLines(const Explanation& explanation, const CheckOutcome& outcome,
                             const Records& records, const dbtools::CategoryNames& names,
                             std::string_view problem) {
  std::string out;
  const auto line = [&out](const std::string& text) {
    out += "    why: ";
    out += text;
    out += '\n';
  };
  if (!problem.empty()) {
    line(std::string(problem));
    return out;
  }
  const LookupTrace& trace = explanation.trace;
  if (!explanation.utf8) {
    line("the URL is not well-formed UTF-8: the module answers false and writes no output");
  } else if (!trace.hostOk) {
    line("the URL is empty: the lookup ends with " + trace.errorKind);
  } else {
    line("host " + display(trace.host) + ": " + std::to_string(trace.labelCount) +
         " labels, www length " + std::to_string(trace.wwwLength));
    if (!trace.domainOk) {
      line("no registrable domain: " + trace.outcome + "; the lookup ends with " + trace.errorKind);
    } else {
      if (trace.publicSuffix.empty()) {
        line("an IPv4 host: no public suffix, the registrable domain is the host itself");
      } else {
        line("suffix rule " + display(trace.suffixRule) + ": public suffix " +
             display(trace.publicSuffix) + ", registrable domain " + display(trace.domain));
      }
      if (trace.tracked) {
        line(std::string("counted for ") + kStatisticsKey +
             " (the registrable domain begins with " + std::string(kTrackedDomain) + ")");
      }
      for (const LookupTrace::Step& step : trace.steps) {
        if (step.isQuery) {
          const TraceQuery& query = trace.queries[step.index];
          line("look up " + display(query.name) + " (" + roleName(query.role) + "), key " +
               keyText(query.key) + ": " +
               (query.value ? "listed, value " + valueText(*query.value) : "not listed"));
        } else {
          const TraceAction& act = trace.actions[step.index];
          line((act.flag.empty() ? "" : "flag " + act.flag + ": ") + display(act.effect));
        }
      }
    }
  }
  std::string answer = "answer: ";
  answer += outcome.ok ? "true" : "false";
  if (outcome.written) {
    answer += ", kind " + std::to_string(outcome.resultKind) + ", value " +
              (outcome.domainValue == 0xFFFFFFFF ? "none" : hex32(outcome.domainValue)) +
              ", categories " +
              categoryList(outcome.categoryMaskLow, outcome.categoryMaskHigh, names);
  } else {
    answer += ", outputs untouched";
  }
  if (explanation.utf8 && !trace.outcome.empty()) answer += ": " + trace.outcome;
  line(answer);
  for (const Pellox::Log::Record& record : records) line("log " + describeRecord(record));
  if (!explanation.agrees) {
    line(
        "NOTE: these steps lead to a different answer than the module gave; the database "
        "file may have changed since the module loaded it");
  }
  return out;
}

std::string explanationJson(std::string_view url, const Explanation& explanation,
                            const CheckOutcome& outcome, const Records& records,
                            const dbtools::CategoryNames& names, std::string_view problem) {
  const LookupTrace& trace = explanation.trace;
  std::string out = "{\"event\":\"explain\",\"url\":";
  appendJsonString(out, url);
  out += ",\"available\":";
  out += problem.empty() ? "true" : "false";
  out += ",\"problem\":";
  appendJsonTextOrNull(out, problem, !problem.empty());
  out += ",\"utf8\":";
  out += explanation.utf8 ? "true" : "false";
  out += ",\"host\":";
  appendJsonTextOrNull(out, trace.host, trace.hostOk);
  out += ",\"labels\":";
  out += trace.hostOk ? std::to_string(trace.labelCount) : "null";
  out += ",\"wwwLength\":";
  out += trace.hostOk ? std::to_string(trace.wwwLength) : "null";
  out += ",\"suffixRule\":";
  appendJsonTextOrNull(out, trace.suffixRule, trace.domainOk && !trace.suffixRule.empty());
  out += ",\"publicSuffix\":";
  appendJsonTextOrNull(out, trace.publicSuffix, trace.domainOk);
  out += ",\"domain\":";
  appendJsonTextOrNull(out, trace.domain, trace.domainOk);
  out += ",\"tracked\":";
  out += trace.tracked ? "true" : "false";
  out += ",\"queries\":";
  appendJsonQueries(out, trace.queries);
  out += ",\"actions\":[";
  for (size_t i = 0; i < trace.actions.size(); ++i) {
    if (i != 0) out += ',';
    out += "{\"flag\":";
    appendJsonTextOrNull(out, trace.actions[i].flag, !trace.actions[i].flag.empty());
    out += ",\"effect\":";
    appendJsonString(out, trace.actions[i].effect);
    out += "}";
  }
  out += "],\"error\":";
  appendJsonTextOrNull(out, trace.errorKind, !trace.errorKind.empty());
  out += ",\"outcome\":";
  appendJsonString(out, explanation.utf8 ? trace.outcome : "the URL is not well-formed UTF-8");
  out += ",\"categories\":[";
  const std::vector<unsigned> categories =
      categoriesOf(outcome.categoryMaskLow, outcome.categoryMaskHigh);
  for (size_t i = 0; i < categories.size(); ++i) {
    if (i != 0) out += ',';
    out += std::to_string(categories[i]);
  }
  out += "],\"categoryNames\":[";
  for (size_t i = 0; i < categories.size(); ++i) {
    if (i != 0) out += ',';
    const std::string_view name = names.nameOf(categories[i]);
    appendJsonTextOrNull(out, name, !name.empty());
  }
  out += "],\"log\":[";
  for (size_t i = 0; i < records.size(); ++i) {
    if (i != 0) out += ',';
    out += "{\"level\":" + std::to_string(records[i].level) + ",\"text\":";
    appendJsonString(out, describeRecord(records[i]));
    out += "}";
  }
  out += "],\"agrees\":";
  out += explanation.agrees ? "true" : "false";
  out += "}\n";
  return out;
}

}  // namespace urlskip::cli
