/*
 * Decides whether an ssh_config Match line applies. EvaluateMatch walks the words once, lets each
 * criterion that fails turn the result to false, and goes on to the end so that errors in later
 * words are still reported. Exec criteria go to the caller's function or, when that is empty, to
 * RunMatchExec, which runs the shell and polls it against a deadline. Failures leave both
 * functions as a thrown std::string holding only the reason.
 */
#include "lib/git/transport/ssh/sshMatch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "lib/asciiText.h"
#include "lib/git/transport/ssh/knownHosts.h"
#include "lib/git/transport/timeouts.h"
#include "lib/process.h"

namespace git {
namespace {

// A check that hangs (a VPN probe without an answer) must not hold the clone for ever.
constexpr auto kExecBound = std::chrono::seconds(30);
// The pause between two looks at the child, and so about the most a quick command is delayed.
constexpr auto kExecTick = std::chrono::milliseconds(5);
constexpr std::string_view kExecTokens = "dhilLnpru";

// These criteria take the next word as their argument. A name added here needs a branch of its own
// in EvaluateMatch, whose last else treats what remains as exec.
bool needsArgument(const std::string& criterion) {
  return criterion == "host" || criterion == "originalhost" || criterion == "user" ||
         criterion == "localuser" || criterion == "exec";
}

}  // namespace

SshMatchResult EvaluateMatch(const std::vector<std::string>& words, const SshMatchState& state,
                             const SshMatchExec& exec) {
  if (words.empty()) throw std::string("missing argument to Match");
  SshMatchResult result{true, false};
  bool sawAll = false, sawOther = false;
  for (size_t at = 0; at < words.size(); ++at) {
    // Only the keyword is folded; words[at] keeps its case for the error text.
    std::string criterion = AsciiLower(words[at]);
    bool negated = !criterion.empty() && criterion[0] == '!';
    if (negated) criterion.erase(0, 1);
    bool holds = false;
    if (criterion == "all") {
      sawAll = true;
      holds = true;
    } else if (criterion == "canonical" || criterion == "final") {
      // Without canonicalisation both hold only on the second reading, which a plain "final" asks for.
      if (criterion == "final" && !negated) result.wantsFinalPass = true;
      holds = state.finalPass;
    } else if (needsArgument(criterion)) {
      sawOther = true;
      if (at + 1 >= words.size()) throw "missing Match criteria for " + criterion;
      const std::string& argument = words[++at];
      if (criterion == "host") {
        holds = PatternListMatches(argument, state.host, PatternCase::kFold);
      } else if (criterion == "originalhost") {
        holds = PatternListMatches(argument, state.originalHost, PatternCase::kFold);
      } else if (criterion == "user") {
        holds = PatternListMatches(argument, state.user, PatternCase::kExact);
      } else if (criterion == "localuser") {
        holds = PatternListMatches(argument, LocalUserName(), PatternCase::kExact);
      } else {
        // Checked before the skip below, so a bad token is an error even when the command would
        // not run.
        CheckTokens(argument, kExecTokens);
        // As OpenSSH: a command after a criterion that failed is not run.
        if (!result.matches) continue;
        holds = exec ? exec(ExpandTokens(argument, state.tokens))
                     : RunMatchExec(ExpandTokens(argument, state.tokens));
      }
    } else {
      throw "unsupported Match attribute " + words[at];
    }
    // For "!host x", holds must be false to pass; equal values mean the criterion failed.
    if (holds == negated) result.matches = false;
  }
  // Tested after the loop, so the order of the words doesn't matter. "canonical" and "final" don't
  // set sawOther and may stand beside "all".
  if (sawAll && sawOther) throw std::string("'all' cannot be combined with other Match attributes");
  return result;
}

bool RunMatchExec(const std::string& command) {
  try {
    UniqueFd null = process::OpenFile("/dev/null", O_RDWR);
    process::Command spawn;
    spawn.path = "/bin/sh";
    spawn.args = {"sh", "-c", command};
    spawn.stdinFd = null.Get();
    spawn.stdoutFd = null.Get();
    // Makes the shell the leader of its own process group, which the kill of the negative id below
    // relies on to reach the commands it started.
    spawn.session = process::Command::Session::kNew;
    process::Child child = process::Child::Start(spawn);
    auto bound = std::min<std::chrono::milliseconds>(kExecBound, IdleTimeout());
    auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
      // Waits without reaping, so that the child's id stays ours until Wait.
      siginfo_t info{};
      // With WNOHANG, si_pid stays 0 while the child still runs, which is why info is zeroed each
      // time.
      if (::waitid(P_PID, static_cast<id_t>(child.Pid()), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
          info.si_pid != 0)
        break;
      if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(-child.Pid(), SIGKILL);
        child.Stop();
        // A std::string, so the handler below, which takes process::Error, lets it through to the
        // caller.
        throw "Match exec \"" + command + "\" did not end within " +
            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(bound).count()) + " s";
      }
      std::this_thread::sleep_for(kExecTick);
    }
    // Throws for a status other than 0, so the next line is reached on success alone.
    child.Wait();
    return true;
  } catch (const process::Error& error) {
    if (error.Code() != 0) throw "Match exec \"" + command + "\": " + error.what();
    return false;  // a status other than 0, or a signal
  }
}

}  // namespace git
