#include "tools/cli/check/check_summary.h"

#include <algorithm>
#include <bit>
#include <utility>
#include <vector>

#include "tools/cli/common/display_text.h"

namespace urlskip::cli {
namespace {

// (category, checks) of the categories met, most checks first, then by number.
std::vector<std::pair<unsigned, uint64_t>> ranked(const std::array<uint64_t, 128>& counts) {
  std::vector<std::pair<unsigned, uint64_t>> out;
  for (unsigned category = 0; category < counts.size(); ++category) {
    if (counts[category] != 0) out.emplace_back(category, counts[category]);
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  return out;
}

}  // namespace

void CheckSummary::add(const CheckOutcome& outcome) {
  ++checks_;
  if (outcome.ok) ++answeredTrue_;
  if (!outcome.written) {
    ++untouched_;
    ++uncategorized_;
    return;
  }
  ++kinds_[outcome.resultKind];
  if ((outcome.categoryMaskLow | outcome.categoryMaskHigh) == 0) ++uncategorized_;
  for (uint64_t bits = outcome.categoryMaskLow; bits != 0; bits &= bits - 1) {
    ++categories_[static_cast<size_t>(std::countr_zero(bits))];
  }
  for (uint64_t bits = outcome.categoryMaskHigh; bits != 0; bits &= bits - 1) {
    ++categories_[64 + static_cast<size_t>(std::countr_zero(bits))];
  }
}

std::string CheckSummary::table(const dbtools::CategoryNames& names) const {
  std::string out = "summary: " + std::to_string(checks_) + " checks, " +
                    std::to_string(answeredTrue_) + " answered true, " +
                    std::to_string(checks_ - answeredTrue_) + " false";
  if (untouched_ != 0) out += " (" + std::to_string(untouched_) + " with outputs untouched)";
  for (const auto& [kind, count] : kinds_) {
    out += "; kind " + std::to_string(kind) + ": " + std::to_string(count);
  }
  if (skippedLines_ != 0) out += "; " + std::to_string(skippedLines_) + " lines without a URL";
  out += '\n';

  std::vector<std::pair<std::string, uint64_t>> rows;
  for (const auto& [category, count] : ranked(categories_)) {
    std::string label;
    appendDisplayText(label, names.label(category));
    rows.emplace_back(std::move(label), count);
  }
  rows.emplace_back("(no category)", uncategorized_);
  size_t width = 8;  // "CATEGORY"
  for (const auto& row : rows) width = std::max(width, displayWidth(row.first));
  const auto pad = [&out, width](std::string_view text) {
    out += text;
    out.append(width + 2 - displayWidth(text), ' ');
  };
  pad("CATEGORY");
  out += "CHECKS\n";
  for (const auto& [label, count] : rows) {
    pad(label);
    out += std::to_string(count);
    out += '\n';
  }
  return out;
}

std::string CheckSummary::json(const dbtools::CategoryNames& names) const {
  std::string out = "{\"event\":\"summary\",\"checks\":" + std::to_string(checks_) +
                    ",\"answeredTrue\":" + std::to_string(answeredTrue_) +
                    ",\"answeredFalse\":" + std::to_string(checks_ - answeredTrue_) +
                    ",\"outputsUntouched\":" + std::to_string(untouched_) +
                    ",\"skippedLines\":" + std::to_string(skippedLines_) + ",\"resultKinds\":{";
  bool first = true;
  for (const auto& [kind, count] : kinds_) {
    if (!first) out += ',';
    first = false;
    out += '"';
    out += std::to_string(kind);
    out += "\":";
    out += std::to_string(count);
  }
  out += "},\"categories\":[";
  first = true;
  for (const auto& [category, count] : ranked(categories_)) {
    if (!first) out += ',';
    first = false;
    out += "{\"category\":" + std::to_string(category) + ",\"name\":";
    const std::string_view name = names.nameOf(category);
    if (name.empty()) {
      out += "null";
    } else {
      appendJsonString(out, name);
    }
    out += ",\"checks\":" + std::to_string(count) + "}";
  }
  out += "],\"uncategorized\":" + std::to_string(uncategorized_) + "}\n";
  return out;
}

}  // namespace urlskip::cli
