// Coming back once after WebKit ended the program while its page was still
// starting. WebKit ends it with a fatal GLib error (SIGTRAP) or an abort,
// from inside the toolkit, where nothing of ours can run but a signal
// handler. The handler does only what is safe there: it writes one prepared
// log line and the start guard's record that a start died so (the next start
// reads it should this one not come back), marks every descriptor
// close-on-exec (as the program's own replacement does, so no socket or lock
// passes into the new image), restores the signal mask the program started
// with, and runs the program file again in this process, with the same words
// and environment plus a marker that this start came back. Everything it
// needs is made before it is armed.
#pragma once

#include <signal.h>

#include <memory>
#include <string>
#include <vector>

namespace wv::shell {

class Comeback {
 public:
  // `comeBack`: write the record "started `program`" at `recordPath` and
  // start the program again, with kReturnedVariable set to `program`;
  // otherwise only say that the program stays ended. Arms the handler of the
  // fatal signals at once; only one may be armed.
  Comeback(bool comeBack, const std::string& program, const std::string& recordPath);
  // Disarms: the signals get back the actions they had. A handler already
  // running on another thread keeps what it took (the program is ending).
  ~Comeback();
  Comeback(const Comeback&) = delete;
  Comeback& operator=(const Comeback&) = delete;

  struct Prepared;

 private:
  std::unique_ptr<Prepared> prepared_;
};

// The file the program comes back from: the target of /proc/self/exe as read
// when the come-back was armed, so that the process keeps the program's name
// (the kernel names it after the file it runs), or /proc/self/exe itself
// when the target could not be read or the file was replaced already.
std::string comebackFile(const std::string& exeTarget);

// The environment the program comes back with: `env` without any earlier
// `name`, then name=value.
std::vector<std::string> environmentWith(const std::vector<std::string>& env, const std::string& name,
                                         const std::string& value);

}  // namespace wv::shell
