/*
 * Finds the K310-7K adapter among the serial ports. CandidatesFromPortList turns the platform's
 * port listing into candidates sorted by number with no repeats. FindAdapter opens each candidate
 * in turn, saves and replaces its line settings and sends "v". It keeps the first port whose reply
 * begins with the model name, then asks "r" and "o" and decodes all three replies into the Result,
 * leaving that handle open for the caller. Each refusal becomes a Rejection, which RejectionText
 * words for a person, adding PermissionAdvice on permission errors; FindAllAdapters runs
 * FindAdapter on one candidate at a time and closes each port it finds.
 */
#include "AdapterDiscovery.h"

#include "Orodja.h"
#include "SerialPort.h"
#include "Serial_driver.h"

#include <algorithm>
#include <cstdio>
#include <set>

namespace AdapterDiscovery {

namespace {

const std::string kModel = "K310-7K";

// Decimal digits only, at least one, and small enough for an int.
bool ParseDecimal(std::string_view text, int& value) {
    // Nine digits at most keeps the value below 1,000,000,000, within a 32-bit int, so the loop
    // cannot overflow.
    if (text.empty() || text.size() > 9) return false;
    value = 0;
    for (char c : text) {
        // On a non-digit, value still holds the digits read so far; every caller here ignores
        // value when false comes back.
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

// For example "07" gives 7, while "", "7a" or a ten-digit text give 0.
int DecimalOrZero(std::string_view text) {
    int value = 0;
    return ParseDecimal(text, value) ? value : 0;
}

} // namespace

std::vector<Candidate> CandidatesFromPortList(const platform::PortList& list) {
    // The set both drops duplicates and sorts, so entries ttyACM10, ttyACM2, ttyACM2 become the
    // numbers 2 and 10.
    std::set<int> numbers;
    for (const platform::PortListEntry& entry : list.entries) {
        int n = 0;
        switch (list.kind) {
        case platform::PortListKind::TtyClassFolder: {
            const std::string prefix = "ttyACM";
            // A bare "ttyACM" passes the prefix test but leaves an empty number, which
            // ParseDecimal refuses.
            if (entry.name.compare(0, prefix.size(), prefix) == 0 &&
                ParseDecimal(std::string_view(entry.name).substr(prefix.size()), n))
                numbers.insert(n);
            break;
        }
        case platform::PortListKind::SerialCommKey:
            // Data shorter than "COM" fails the compare, so substr(3) below always has a valid
            // start.
            if (entry.name.find("USBSER") == std::string::npos || entry.data.compare(0, 3, "COM") != 0) break;
            // A port whose number cannot be read is tried as COM1, as the workbench always did.
            numbers.insert(ParseDecimal(std::string_view(entry.data).substr(3), n) ? n : 1);
            break;
        }
    }
    std::vector<Candidate> out;
    for (int n : numbers) {
        // Paths are rebuilt from the number, so an entry ttyACM007 is opened as ttyACM7.
        if (list.kind == platform::PortListKind::TtyClassFolder)
            out.push_back(Candidate{list.deviceFolder + "/ttyACM" + std::to_string(n), n});
        else
            out.push_back(Candidate{"COM" + std::to_string(n), n});
    }
    return out;
}

std::vector<Candidate> SystemCandidates() {
    return CandidatesFromPortList(platform::SystemPortList());
}

std::vector<Result> FindAllAdapters(const CandidateSource& source, std::vector<Rejection>* rejected) {
    std::vector<Result> found;
    std::set<std::string> seen;
    // An empty source function falls back to the system's ports.
    for (const Candidate& c : source ? source() : SystemCandidates()) {
        if (!seen.insert(platform::PortKey(c.path)).second) continue;
        // With no explicit paths and a source holding only c, FindAdapter probes exactly this one
        // port.
        Result one = FindAdapter({}, [&c] { return std::vector<Candidate>{c}; });
        if (one.found) {
            // The port is closed so another program can open it; kNoPort marks the handle as no
            // longer open.
            platform::ClosePort(one.handle);
            one.handle = platform::kNoPort;
            found.push_back(std::move(one));
        } else if (rejected) {
            rejected->insert(rejected->end(), one.rejected.begin(), one.rejected.end());
        }
    }
    return found;
}

std::string PermissionAdvice(const platform::DeviceAccess& access) {
    if (!access.known) return {};
    if (access.GroupMayReadWrite())
        return "the device belongs to group \"" + access.group + "\"; add your user to it";
    char mode[16];
    // For example mode 384 prints as "0600".
    std::snprintf(mode, sizeof mode, "%04o", access.mode);
    return std::string("the device's permissions (mode ") + mode + ", owner " + access.owner +
           ") keep everyone but its owner out; the udev rule 70-tarvo-k310-7k.rules of the tarvo-workbench "
           "package lets the person at the desk open the adapter";
}

std::string RejectionText(const Rejection& r) {
    // Built once for both NoAnswer and WrongGreeting, which quote the reply.
    const std::string quoted = "\"" + Orodja::KeepPrintable(r.reply) + "\"";
    std::string why;
    switch (r.reason) {
    case RejectReason::CannotOpen:
        why = "cannot open: " + platform::ErrorText(r.osError);
        // Only a permission error gets advice, and only when PermissionAdvice has something to
        // say.
        if (platform::IsPermissionError(r.osError)) {
            const std::string advice = PermissionAdvice(platform::DeviceAccessOf(r.path));
            if (!advice.empty()) why += " (" + advice + ")";
        }
        break;
    case RejectReason::Busy:
        why = "busy: another program has it open";
        break;
    case RejectReason::NotSerial:
        why = "not a serial port: " + platform::ErrorText(r.osError);
        break;
    case RejectReason::NoAnswer:
        // For example an empty reply with waitedMs 200 reads "no answer to "v" within 200 ms".
        why = (r.reply.empty() ? "no answer" : "no complete answer") + std::string(" to \"v\" within ") +
              std::to_string(r.waitedMs) + " ms";
        if (!r.reply.empty()) why += " (" + quoted + ")";
        break;
    case RejectReason::WrongGreeting:
        why = "answered " + quoted + ", not a " + kModel;
        break;
    case RejectReason::Lost:
        why = "lost while answering: " + platform::ErrorText(r.osError);
        break;
    }
    return r.path + ": " + why;
}

int VersionFromReply(const std::string& rawVersion) {
    auto part = [&](size_t first, size_t count) -> std::string_view {
        // Positions count from 1; one past the end yields an empty view, which DecimalOrZero turns
        // into 0. For "K310-7K v1.09", character 10 is "1" and characters 12..13 are "09", giving
        // 109.
        if (first - 1 >= rawVersion.size()) return {};
        return std::string_view(rawVersion).substr(first - 1, count);
    };
    return 100 * DecimalOrZero(part(10, 1)) + DecimalOrZero(part(12, 2));
}

bool NamesAdapter(const std::string& versionReply) {
    // A reply shorter than the model name compares unequal, so it is not taken.
    return versionReply.compare(0, kModel.size(), kModel) == 0;
}

void DecodeAdapterReplies(const std::string& versionReply, const std::string& serialReply,
                          const std::string& revisionReply, Result& result) {
    // The unfiltered reply is kept as well, next to its printable form.
    result.rawVersion = versionReply;
    result.K310Version = Orodja::KeepPrintable(versionReply);
    result.K310VerzijaFW = VersionFromReply(versionReply);
    result.SerijskaK310 = Orodja::KeepAlphanumeric(serialReply);
    result.K310RevizijaFW = DecimalOrZero(Orodja::KeepAlphanumeric(revisionReply));
}

Result FindAdapter(const std::vector<std::string>& explicitPaths, const CandidateSource& source,
                   const std::function<void()>& betweenPorts) {
    Result result;
    std::vector<Candidate> order;
    std::set<std::string> seen;
    // Explicit paths get number -1 and enter the set first, so a listed port with the same key is
    // skipped later.
    for (const std::string& path : explicitPaths)
        if (seen.insert(platform::PortKey(path)).second) order.push_back(Candidate{path, -1});
    for (const Candidate& c : source ? source() : SystemCandidates())
        if (seen.insert(platform::PortKey(c.path)).second) order.push_back(c);

    for (const Candidate& candidate : order) {
        result.tried.push_back(candidate);
        // waitedMs is the driver's fixed reply time, not a measured wait.
        auto reject = [&](RejectReason reason, int osError, std::string reply = {}) {
            result.rejected.push_back(
                Rejection{candidate.path, reason, osError, std::move(reply), Serial_driver::ReplyTimeoutMs});
        };
        int osError = 0;
        const platform::PortHandle handle = platform::OpenPort(candidate.path, &osError);
        if (!handle.IsValid()) {
            result.openFailures.push_back(OpenFailure{candidate.path, osError});
            // Both kinds of open failure are also listed in openFailures.
            reject(platform::IsBusyError(osError) ? RejectReason::Busy : RejectReason::CannotOpen, osError);
            continue;
        }
        if (betweenPorts) betweenPorts();
        // saved is written back only when the port turns out not to be the adapter; the adapter
        // keeps its new settings.
        platform::LineSettings saved;
        if (!platform::ReadLineSettings(handle, saved, &osError) ||
            !platform::ApplyAdapterLineSettings(handle, saved, &osError)) {
            platform::ClosePort(handle);
            reject(RejectReason::NotSerial, osError);
            continue;
        }
        std::string reply;
        // Seven bytes is the length of the model name, enough for NamesAdapter to decide.
        const int32_t probe = Serial_driver::SendCommand(handle, "v", 7, reply);
        if (probe != Serial_driver::kReplyComplete || !NamesAdapter(reply)) {
            // Not ours: leave the device as we found it.
            platform::WriteLineSettings(handle, saved);
            platform::ClosePort(handle);
            // A timeout keeps whatever partial reply came; a negative result carries the negated
            // OS error; a complete reply that names another model is a wrong greeting.
            if (probe == Serial_driver::kReplyTimedOut)
                reject(RejectReason::NoAnswer, 0, reply);
            else if (probe < 0)
                reject(RejectReason::Lost, -probe);
            else
                reject(RejectReason::WrongGreeting, 0, reply);
            continue;
        }
        if (reply.find('\r') == std::string::npos) {
            // The probe stops at 7 bytes, but the version line goes on to its CR. Collect the
            // rest now (an empty command writes nothing), or it would lead the reply to "r" and
            // end up in the serial number.
            std::string rest;
            Serial_driver::SendCommand(handle, "", 0, rest);
            reply += rest;
        }
        // Neither result is examined: an adapter that leaves "r" or "o" unanswered is still
        // the adapter, with an empty serial number or revision 0.
        std::string serial;
        Serial_driver::SendCommand(handle, "r", 0, serial);
        std::string revision;
        Serial_driver::SendCommand(handle, "o", 0, revision);
        // The search ends at the first adapter, with its handle left open and configured.
        result.found = true;
        result.port = candidate;
        result.handle = handle;
        DecodeAdapterReplies(reply, serial, revision, result);
        return result;
    }
    // With no adapter, found stays false and handle keeps its default value.
    return result;
}

} // namespace AdapterDiscovery
