// tarvo-cli's commission subcommand: a commissioning plan run on the connected encoder.
#pragma once

#include "CliCommand.h"

namespace cli {

extern const char* const kCommissionUsage;
int RunCommission(const Command& cmd);
// The value of commission's option `name`, or `fallback` when it was not given.
std::string Option(const Command& cmd, const char* name, const std::string& fallback = {});

// commission on several adapters at once (--all, or --port more than once): one tarvo-cli per
// adapter, started and watched by this one.
int RunStation(const Command& cmd);

} // namespace cli
