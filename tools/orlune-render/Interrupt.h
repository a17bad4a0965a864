#pragma once

namespace orlune
{

// From here on SIGINT, SIGTERM and SIGHUP end the program through a thread of
// its own: it removes every temporary file a writer has not finished (a
// render's output, a chain, a snapshot), says "interrupted" on stderr and
// exits with 128 plus the signal's number. Call first thing in main, before
// any other thread starts: the signals are blocked in every thread but that
// one, so no handler ever runs in the middle of a write.
void endCleanlyOnInterrupt();

// Once a signal is being handled, a writer that was cut short fails with
// "interrupted"; its own error would only repeat, after or before the one
// line the signal's thread prints. A thread about to report an error calls
// this first: while an interrupt is ending the program it never returns.
void holdIfInterrupted();

} // namespace orlune
