/*
 * Works out where a commission's finished runs go and pushes them there. CommissionPushUrl takes
 * --push before TARVO_RESULTS_URL, and checks the URL only in builds with TARVO_HAVE_LINE.
 * TCommissionPush keeps the line-database pusher behind the opaque TState, so the header needs no
 * line-database types. Kick nudges the background pusher after each run. Finish drops that pusher,
 * then does one push and waits for it.
 */
#include "CliLinePush.h"

#include <cstdlib>
#ifdef TARVO_HAVE_LINE
#include "LineDatabase.h"
#endif

namespace cli {

bool CommissionPushUrl(const Command& cmd, std::string& url, std::string& problem) {
    const auto it = cmd.inv().options.find("--push");
    if (it != cmd.inv().options.end()) {
        url = it->second;
        if (url.empty()) {
            problem = "--push needs the line database's URL";
            return false;
        }
    } else {
        const char* env = std::getenv("TARVO_RESULTS_URL");
        url = env ? env : "";
        // An unset or empty variable means "no push" and is not an error. Only an explicit empty
        // --push is refused.
        if (url.empty()) return true;
    }
#ifdef TARVO_HAVE_LINE
    if (!Results::CheckLineUrl(url, problem)) {
        // When the URL came from the environment, the prefix tells the user which setting to
        // correct.
        if (it == cmd.inv().options.end()) problem = "TARVO_RESULTS_URL: " + problem;
        return false;
    }
    return true;
#else
    // In a build without the line database, any non-empty URL is refused here, even one that would
    // parse.
    problem =
        "this build of tarvo-cli cannot reach a line database (it was built without PostgreSQL's libpq)";
    return false;
#endif
}

struct TCommissionPush::TState {
#ifdef TARVO_HAVE_LINE
    std::unique_ptr<Results::TLinePusher> pusher;
#endif
};

TCommissionPush::TCommissionPush(const std::filesystem::path& database, const std::string& url)
    : database_(database), url_(url), state_(std::make_unique<TState>()) {
#ifdef TARVO_HAVE_LINE
    // The pusher exists only for a non-empty URL, so Kick does nothing for a station that does not
    // push.
    if (!url_.empty()) state_->pusher = std::make_unique<Results::TLinePusher>(database_, url_);
#endif
}

TCommissionPush::~TCommissionPush() = default;

void TCommissionPush::Kick() {
#ifdef TARVO_HAVE_LINE
    if (state_->pusher) state_->pusher->Kick();
#endif
}

bool TCommissionPush::Finish(std::string& text) {
    if (url_.empty()) return true;
#ifdef TARVO_HAVE_LINE
    // The background pusher is dropped before the waited push, as the header's "the background one
    // stopped first" requires.
    state_->pusher.reset();
    Results::TPushCounts counts;
    std::string error;
    if (!Results::PushRuns(database_, url_, counts, error)) {
        text = error + " (the runs wait in the station's database for the next push)";
        return false;
    }
    text = std::to_string(counts.Pushed) + (counts.Pushed == 1 ? " run" : " runs") + " to " + counts.Target;
    if (counts.AlreadyThere) text += ", " + std::to_string(counts.AlreadyThere) + " there already";
    // PushRuns can succeed and still leave runs behind. Pushed 3, AlreadyThere 1 and Left 2 gives
    // "3 runs to <target>, 1 there already" with false.
    return counts.Left == 0;
#else
    text = "this build cannot reach a line database";
    return false;
#endif
}

} // namespace cli
