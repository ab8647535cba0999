// The running instance of wrenvale-app, loaded by the program once its
// hand-off found no instance: it claims the instance and hands over to its
// owner, which runs the window.
#include "app/instance/instance.h"
#include "app/instance/lock.h"
#include "common/log.h"

extern "C" __attribute__((visibility("default"))) int wv_instance_main(int argc, char** argv) {
  // This module keeps its own copy of the log prefix, apart from the program's.
  wv::setLogPrefix("wrenvale-app: ");
  // No thread runs yet: the activation token leaves the environment here.
  wv::app::StartRequest start = wv::app::StartRequest::fromArgs(argc, argv);

  // One instance per user, also when several starts find no listener at the
  // same moment: the one that takes the lock becomes the instance and holds
  // the lock to the end; the others hand off to it once it listens.
  wv::app::Claim claim = wv::app::claimInstance(start.sock, start.deepPath, start.startupId);
  if (claim.role == wv::app::StartRole::kHandedOff) return 0;
  if (claim.role == wv::app::StartRole::kUnanswered) {
    wv::logLine("another instance holds " + wv::app::lockPathFor(start.sock) + " but does not answer");
    return 1;
  }
  wv::app::Instance instance(std::move(start), std::move(claim.lock));
  return instance.run();
}
