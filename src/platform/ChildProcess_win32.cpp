#include "ChildProcess.h"

// Several adapters at once run one tarvo-cli per adapter; on Windows this version does not start
// them yet, and says so, rather than pretend.
namespace platform {

std::string OwnProgramPath() {
    return {};
}

TChildProcess::~TChildProcess() = default;

bool TChildProcess::Start(const std::string&, const std::vector<std::string>&, std::string& error) {
    error = "this version runs several adapters at once only on Linux";
    return false;
}

bool TChildProcess::ReadFrom(int&, std::string&) {
    return false;
}
void TChildProcess::RequestStop() {}
void TChildProcess::Kill() {}
bool TChildProcess::Exited() {
    return false;
}
void TChildProcess::WaitForAny(const std::vector<TChildProcess*>&, int) {}

} // namespace platform
