#pragma once
// Who may call what we serve on the session bus: connections of one user only, as the bus daemon
// reports it (GetConnectionCredentials). A bus may admit other users, whose calls get AccessDenied
// before anything of ours runs. Refusals are logged once a minute per user: the first at once,
// the ones after it as a count when its minute is over, so a flood of calls is a line a minute.

#include <gio/gio.h>
#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/SystemLog.h"
#include "library/loop/MainLoop.h"

namespace quillet::platform::linux_desktop {

// The refused callers of one period each. Users are keyed by id, not by connection: one user can
// open any number of connections.
class RefusalTally {
public:
  explicit RefusalTally(double periodSeconds) : periodSeconds_(periodSeconds) {}

  // A call refused at now from connection of user (none: not known); the line to log at once for
  // the first refusal of the user's period, nothing for the ones it counts.
  std::optional<std::string> refused(std::optional<uid_t> user, std::string_view connection, double now);
  // The counts of the periods over by now, as lines; a user with more refusals counted starts a
  // new period, one without is forgotten.
  std::vector<std::string> ended(double now);
  // When the first period ends; nothing while no user is tallied.
  std::optional<double> nextEnd() const;

private:
  struct Period {
    double end;
    unsigned long count;  // after the logged one
    std::string lastConnection;
  };
  double periodSeconds_;
  std::map<std::optional<uid_t>, Period> users_;
};

class BusCallerCheck {
public:
  static constexpr double kReportSeconds = 60;

  BusCallerCheck(SystemLog& log, uid_t acceptedUid, double reportSeconds = kReportSeconds)
      : log_(log), acceptedUid_(acceptedUid), tally_(reportSeconds) {}
  ~BusCallerCheck();
  BusCallerCheck(const BusCallerCheck&) = delete;
  BusCallerCheck& operator=(const BusCallerCheck&) = delete;

  // Serves the invocation with serve(target, invocation) once its caller is known to be of the
  // accepted user; answers AccessDenied otherwise. A connection's user is asked of the bus once
  // and remembered (calls that come meanwhile wait for that answer, and are then served together
  // in their order). A call whose cancellable is cancelled, or whose check is destroyed, before
  // the answer comes is answered as of an object no longer served, and target is left alone.
  using Serve = void (*)(void* target, GDBusMethodInvocation* invocation);
  void admit(GDBusMethodInvocation* invocation, GCancellable* cancellable, Serve serve, void* target);

private:
  struct Lookup;
  static void onCredentials(GObject* source, GAsyncResult* result, gpointer lookup);
  void decide(GDBusMethodInvocation* invocation, std::optional<uid_t> user, Serve serve, void* target);
  void refuse(GDBusMethodInvocation* invocation, std::optional<uid_t> user);
  void logEndedPeriods();
  // Arms the report for the end of the first period, when there is one.
  void scheduleReport();

  SystemLog& log_;
  const uid_t acceptedUid_;
  RefusalTally tally_;
  Timer report_;
  // By the bus daemon's id and the caller's unique connection name.
  std::map<std::string, uid_t, std::less<>> knownUsers_;
  std::map<std::string, Lookup*, std::less<>> lookups_;  // in flight
};

}  // namespace quillet::platform::linux_desktop
