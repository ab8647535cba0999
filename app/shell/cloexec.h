// Marking descriptors close-on-exec before this process runs another program
// image (the updated program, or itself again after WebKit ended it), so that
// no socket, lock or connection of this one passes into it.
#pragma once

namespace wv::shell {

// Marks every descriptor from `first` on close-on-exec. Safe in a signal
// handler: close_range where the kernel has it, else markEachCloseOnExec
// (older kernels and some sandboxes refuse close_range).
void markCloseOnExecFrom(int first) noexcept;

// The fall-back: fcntl on each number in [first, end). Safe in a signal
// handler.
void markEachCloseOnExec(int first, int end) noexcept;

// One past the highest number a descriptor of this process can have: the
// hard file limit, as a descriptor opened before the soft limit was lowered
// may lie above the soft one. Safe in a signal handler.
int descriptorEnd() noexcept;

}  // namespace wv::shell
