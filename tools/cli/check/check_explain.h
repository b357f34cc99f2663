// `urlskip check --explain`: why a URL got its answer, step by step.
//
// The module answers; the explanation runs the core's lookup once more in the tool's own process,
// against the tool's own parse of the same database file, with an observer that records its
// steps (see lookup_trace.h). The steps are held against the module's seven outputs as a guard:
// when the two disagree (the file changed after the module loaded it, say) the explanation says
// so instead of passing the steps off as the module's.
//
// ExplainDatabase follows the module's loads: after each successful load it parses the folder's
// database file itself; after a failed one the module keeps its database and so does this.
// Not thread-safe; one per run.
#ifndef URLSKIP_TOOLS_CLI_CHECK_CHECK_EXPLAIN_H_
#define URLSKIP_TOOLS_CLI_CHECK_CHECK_EXPLAIN_H_

#include <string>
#include <string_view>

#include "src/db/category_database.h"
#include "tools/cli/check/check_report.h"
#include "tools/cli/database/lookup_trace.h"
#include "tools/dbtools/category_names.h"

namespace urlskip::cli {

class ExplainDatabase {
 public:
  // The module loaded `folder` successfully: parse its database file the same way.
  void loaded(const std::string& folder);
  const CategoryDatabase& database() const { return database_; }
  // Why the tool's own parse failed (empty when it succeeded or nothing was loaded yet).
  const std::string& problem() const { return problem_; }

 private:
  CategoryDatabase database_;
  std::string problem_;
};

// The steps of a check of `url` against `database`, including the UTF-8 test of the public
// operation (trace.ok is false and no output is written when it fails).
struct Explanation {
  bool utf8 = true;
  LookupTrace trace;
  bool agrees = false;  // the steps lead to exactly the outputs the module wrote
};

Explanation explainCheck(const CategoryDatabase& database, std::string_view url,
                         const CheckOutcome& outcome);

// Indented "why:" lines for the table, after the row and its records.
std::string explanationLines(const Explanation& explanation, const CheckOutcome& outcome,
                             const Records& records, const dbtools::CategoryNames& names,
                             std::string_view problem);
// {"event":"explain",...}, one line, after the check event.
std::string explanationJson(std::string_view url, const Explanation& explanation,
                            const CheckOutcome& outcome, const Records& records,
                            const dbtools::CategoryNames& names, std::string_view problem);

}  // namespace urlskip::cli

#endif  // URLSKIP_TOOLS_CLI_CHECK_CHECK_EXPLAIN_H_
