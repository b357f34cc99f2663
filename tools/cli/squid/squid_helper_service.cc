/*
 * Takes a parsed request through to its finished reply line. answer() gets an outcome from
 * outcomeOf(), lets decideReply() judge it against a block list, then adds the channel ID and
 * formats the line. outcomeOf() goes from the request's own errors to its arguments, the URL's
 * encoding, the database and at last the lookup, and the first failure ends it with a code for the
 * log and a text for the message. Reports about a missing database go to standard error through a
 * shared limiter, so a flood of requests does not flood the log.
 */
#include "tools/cli/squid/squid_helper_service.h"

#include <chrono>
#include <cstdio>

#include "src/base/utf8.h"
#include "tools/cli/squid/squid_helper_url.h"

namespace urlskip::cli {
namespace {

constexpr size_t kMaxReasonLength = 160;

CheckOutcome unchecked(std::string code, std::string why) {
  CheckOutcome outcome;
  outcome.failureCode = std::move(code);
  outcome.failure = std::move(why);
  // Cut to 160 bytes, so that a long module text cannot swell the reply; decideReply() still adds
  // its own words around it.
  if (outcome.failure.size() > kMaxReasonLength) outcome.failure.resize(kMaxReasonLength);
  return outcome;
}

// The leading word of a module error text ("NoMatchingTLD", "Io"), for the log key.
std::string errorCode(const std::string& text) {
  size_t end = 0;
  while (end < text.size() && end < 40 &&
         ((text[end] >= 'A' && text[end] <= 'Z') || (text[end] >= 'a' && text[end] <= 'z') ||
          (text[end] >= '0' && text[end] <= '9'))) {
    ++end;
  }
  // A text that is empty or starts with another character, such as a quote, has no leading word
  // and gets the general code.
  return end == 0 ? "LookupError" : text.substr(0, end);
}

// A steady clock, so setting the system time neither silences reports nor releases them early.
uint64_t nowMillis() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

const char* policyName(FailurePolicy policy) {
  return policy == FailurePolicy::Deny ? "deny" : "allow";
}

// The reason's first clause, for a reply: "no database at '/srv/db/prsm.db'" out of
// "no database at '/srv/db/prsm.db'; build one with: ...".
std::string firstClause(const std::string& reason) { return reason.substr(0, reason.find("; ")); }

}  // namespace

void HelperService::reportNoDatabase() const {
  // The decision is ignored because this report is written in any case; the call only lets the
  // limiter know of it.
  noDatabaseReports_.admit(nowMillis());
  std::fprintf(stderr,
               "urlskip squid-helper: cannot load the database of %s: %s; every request is "
               "answered as --on-error %s says until a reload succeeds\n",
               session_.dataFolder().c_str(), session_.missingDatabaseReason().c_str(),
               policyName(settings_.onError));
}

void HelperService::noteRequestWithoutDatabase() const {
  const ReportLimiter::Decision decision = noDatabaseReports_.admit(nowMillis());
  if (!decision.write) return;
  // The current request is added to those held back: after 4 silent ones the report says 5.
  const uint64_t requests = decision.suppressedBefore + 1;
  std::fprintf(stderr,
               "urlskip squid-helper: still no database of %s; %llu %s answered as --on-error %s "
               "says since the last report: %s\n",
               session_.dataFolder().c_str(), static_cast<unsigned long long>(requests),
               requests == 1 ? "request" : "requests", policyName(settings_.onError),
               session_.missingDatabaseReason().c_str());
}

CheckOutcome HelperService::outcomeOf(const HelperRequest& request,
                                      std::vector<unsigned>* argumentBlock) const {
  if (!request.error.empty()) {
    return unchecked(request.error == "request line too long" ? "TooLong" : "Malformed",
                     request.error);
  }
  // Arguments are parsed before the URL and the database are looked at, so a later failure is
  // still answered according to the list they name.
  if (!request.arguments.empty()) {
    std::string list;
    for (const std::string& argument : request.arguments) {
      if (!list.empty()) list.push_back(',');
      // Joined with commas, so "2" and "17,40" are parsed as the single list "2,17,40".
      list += argument;
    }
    std::string error;
    if (!settings_.names.parseCategoryList(list, argumentBlock, &error)) {
      return unchecked("BadArgument", "ACL arguments: " + error);
    }
  }
  const std::string url = moduleUrl(request.url);
  // Tested on the rewritten URL, because that is the text session_.check() receives and requires
  // to be valid.
  if (!isWellFormedUtf8(url)) return unchecked("NotUtf8", "the URL is not UTF-8");
  if (!session_.databaseLoaded()) {
    noteRequestWithoutDatabase();
    const std::string reason = firstClause(session_.missingDatabaseReason());
    // The reason can be empty here: a reload on another thread may have succeeded and cleared it
    // since databaseLoaded() was asked.
    return unchecked("NoDatabase", "no category database is loaded" +
                                       (reason.empty() ? std::string() : ": " + reason));
  }
  ModuleCheck check = session_.check(url);
  if (!check.ok) return unchecked(errorCode(check.error), "the lookup failed: " + check.error);
  CheckOutcome outcome;
  outcome.checked = true;
  outcome.categories = std::move(check.categories);
  return outcome;
}

std::string HelperService::answer(const HelperRequest& request) const {
  std::vector<unsigned> argumentBlock;
  const CheckOutcome outcome = outcomeOf(request, &argumentBlock);
  // A request's arguments replace the configured block list for that request; the two are not
  // merged.
  const std::vector<unsigned>* block =
      request.arguments.empty() ? &settings_.block : &argumentBlock;
  HelperReply reply = decideReply(outcome, {block, settings_.onError, &settings_.names});
  reply.hasId = request.hasId;
  reply.id = request.id;
  return formatReply(reply);
}

}  // namespace urlskip::cli
