/*
 * Loads the module, attaches it to a data folder and turns each URL into a pair of category masks.
 * The calls must come in the order open, attach, check, since the later two use the module object
 * that open started. Log records gather in the shared collector, and attach and check both empty
 * it.
 */
#include "tools/cli/report/report_module.h"

#include "tools/cli/check/load_hint.h"
#include "tools/cli/hosting/hosted_module.h"
#include "tools/cli/hosting/release_records.h"
#include "vorn/module_interface.h"

namespace urlskip::cli::report {
// The sink outlives the module (declared first, destroyed last), so every record the module
// writes, to its last, has somewhere to go.
struct ReportModule::State {
  RecordCollector collector;
  HostedModule hosted;
};

ReportModule::ReportModule() : state_(std::make_unique<State>()) {}

ReportModule::~ReportModule() = default;

bool ReportModule::open(const std::string& modulePath, std::string* error) {
  std::string problem;
  if (!state_->hosted.open(modulePath, &problem)) {
    *error = "cannot load the module: " + problem;
    return false;
  }
  if (!state_->hosted.init()) {
    *error = "the module's Init returned no object";
    return false;
  }
  return true;
}

bool ReportModule::attach(const std::string& folder, std::string* error) {
  ToolModuleHost host(folder);
  const bool ok = state_->hosted.module()->AttachHost(&host);
  // Taken before ok is tested, so records of a successful attach are dropped too instead of being
  // counted by the first check.
  const std::vector<Pellox::Log::Record> records = state_->collector.take();
  if (ok) return true;
  std::string message = "AttachHost failed for '" + folder + "'\n";
  for (const Pellox::Log::Record& record : records) {
    message += "    " + describeRecord(record) + "\n";
  }
  message += loadFailureHint("--data", folder);
  if (!message.empty() && message.back() == '\n') message.pop_back();
  *error = message;
  return false;
}

ModuleAnswer ReportModule::check(std::string_view url) {
  CheckOutputs outputs;
  // message_ is a member so that its storage can be reused from one URL to the next.
  sendUrlCheck(state_->hosted.module(), url, &message_, &outputs);
  logRecords_ += state_->collector.take().size();
  return {outputs.categoryMaskLow, outputs.categoryMaskHigh};
}

}  // namespace urlskip::cli::report
