// A commission's push to the line's database (--push URL, or TARVO_RESULTS_URL): in the
// background every minute while the run goes on, and once more, waited for, when it has ended,
// so a finished run reaches the line at once. The station's database stays the first record: a
// push that fails leaves the run there for the next push and changes no verdict.
#pragma once

#include "CliCommand.h"

#include <filesystem>
#include <memory>
#include <string>

namespace cli {

// The line's URL for this commission: --push URL, else TARVO_RESULTS_URL, else "". False with the
// problem for a URL that cannot be used (it carries a password, it does not parse, or this build
// has no line database).
bool CommissionPushUrl(const Command& cmd, std::string& url, std::string& problem);

class TCommissionPush {
public:
    // Nothing is pushed when `url` is empty.
    TCommissionPush(const std::filesystem::path& database, const std::string& url);
    ~TCommissionPush();
    bool Active() const { return !url_.empty(); }
    // A run has ended: push soon, in the background.
    void Kick();
    // The last push, waited for: the background one stopped first. True when every finished run
    // is on the line; `text` says what went (or why not).
    bool Finish(std::string& text);

private:
    std::filesystem::path database_;
    std::string url_;
    struct TState;
    std::unique_ptr<TState> state_;
};

} // namespace cli
