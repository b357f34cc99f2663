/*
 * Decides how a checked or unchecked URL is answered and writes that answer as one protocol line.
 * decideReply() fills in the verdict, tag, log token and message, but not the channel ID, which
 * the caller must copy from the request before formatReply() runs. The formatter makes each free
 * text fit its key, so text from the module or a URL cannot break the line apart. Nothing here
 * keeps state, so workers can call both functions at once.
 */
#include "tools/cli/squid/squid_helper_reply.h"

#include <algorithm>
#include <iterator>

namespace urlskip::cli {
namespace {

void appendNumberList(std::string& out, const std::vector<unsigned>& numbers) {
  // The dash keeps the log token complete when there are no categories, as in "allowed:-".
  if (numbers.empty()) {
    out.push_back('-');
    return;
  }
  for (size_t i = 0; i < numbers.size(); ++i) {
    if (i != 0) out.push_back(',');
    out += std::to_string(numbers[i]);
  }
}

// A token of the log key: only bytes that need no quoting.
void appendToken(std::string& out, std::string_view text) {
  for (const char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '-' || c == '.' || c == ',' || c == ':';
    out.push_back(plain ? c : '_');
  }
}

void appendQuoted(std::string& out, std::string_view text) {
  out.push_back('"');
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (byte < 0x20 || byte == 0x7F) {
      // A line feed in the message would end the reply early and leave the rest to be read as
      // another reply.
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
}

// "category 2 (news)", "categories 2 (news), 17 (filesharing)" or "no category".
std::string describe(const std::vector<unsigned>& numbers, const dbtools::CategoryNames* names) {
  if (numbers.empty()) return "no category";
  std::string text = numbers.size() == 1 ? "category " : "categories ";
  for (size_t i = 0; i < numbers.size(); ++i) {
    if (i != 0) text += ", ";
    // Without a name table the bare numbers are listed.
    text += names != nullptr ? names->label(numbers[i]) : std::to_string(numbers[i]);
  }
  return text;
}

// Categories 2 and 17 with the verdict "blocked" give "blocked:2,17".
std::string verdictLog(std::string_view verdict, const std::vector<unsigned>& categories) {
  std::string log(verdict);
  log.push_back(':');
  appendNumberList(log, categories);
  return log;
}

}  // namespace

std::string formatReply(const HelperReply& reply) {
  std::string line;
  line.reserve(96 + reply.message.size());
  if (reply.hasId) {
    line += reply.id;
    line.push_back(' ');
  }
  line += reply.ok ? "OK" : "ERR";
  // The key is left out rather than sent empty; the log token still shows the dash.
  if (!reply.categories.empty()) {
    line += " urlskip_cats=";
    appendNumberList(line, reply.categories);
  }
  if (!reply.tag.empty()) {
    line += " tag=";
    appendToken(line, reply.tag);
  }
  if (!reply.log.empty()) {
    line += " log=";
    appendToken(line, reply.log);
  }
  line += " message=";
  appendQuoted(line, reply.message);
  line.push_back('\n');
  return line;
}

HelperReply decideReply(const CheckOutcome& outcome, const DecisionInputs& inputs) {
  // A null list and an empty one both mean that the helper only categorises.
  const bool policy = inputs.block != nullptr && !inputs.block->empty();
  HelperReply reply;
  if (!outcome.checked) {
    // The same policy gives opposite words in the two modes: deny is OK with a block list and ERR
    // without one, and allow is the reverse.
    const bool deny = inputs.onError == FailurePolicy::Deny;
    // With a block list OK refuses; without one ERR does (through `deny !ACL`).
    reply.ok = policy ? deny : !deny;
    reply.tag = "urlskip_unchecked";
    reply.log = "unchecked:" + outcome.failureCode;
    reply.message = "cannot check the URL: " + outcome.failure +
                    (deny ? " (denied by the failure policy)" : " (allowed by the failure policy)");
    return reply;
  }
  reply.categories = outcome.categories;
  if (!policy) {
    reply.ok = true;
    reply.tag = "urlskip_categorised";
    reply.log = verdictLog("categorised", outcome.categories);
    reply.message = describe(outcome.categories, inputs.names);
    return reply;
  }
  std::vector<unsigned> blocked;
  // Both lists must be ascending, or matches are missed. Categories 2, 17 against a block list of
  // 17, 40 leave 17.
  std::set_intersection(outcome.categories.begin(), outcome.categories.end(), inputs.block->begin(),
                        inputs.block->end(), std::back_inserter(blocked));
  reply.ok = !blocked.empty();
  if (reply.ok) {
    reply.tag = "urlskip_blocked";
    reply.log = verdictLog("blocked", outcome.categories);
    // The message names only the categories that caused the block, while the log token lists all
    // of the URL's: for 2, 17 with 17 blocked, the log reads "blocked:2,17" and the message
    // mentions 17 alone.
    reply.message = "blocked: " + describe(blocked, inputs.names);
  } else {
    reply.tag = "urlskip_allowed";
    reply.log = verdictLog("allowed", outcome.categories);
    reply.message = "not blocked: " + describe(outcome.categories, inputs.names);
  }
  return reply;
}

}  // namespace urlskip::cli
