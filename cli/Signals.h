#pragma once
// How a run ends early. Every signal that would end the process (Ctrl-C, SIGTERM, a closed
// terminal's SIGHUP, a closed pipe's SIGPIPE, ...) only asks the batch to stop: the file
// under way is cancelled, its unfinished output dropped, and the run exits with 128 + the
// signal's number. A second such signal while that happens ends the process at once,
// leaving no temporary file behind either.

namespace quiramo::cli {

// Opens /dev/null on any of descriptors 0 to 2 that is closed, so that no file the run
// opens can become its standard output.
void reserveStandardStreams();

// Installs the handlers. A signal ignored when the program started (nohup) stays ignored.
// SIGXFSZ is ignored: a write beyond the file size limit then fails that one file with
// its reason ("File too large") instead of stopping the batch.
void installStopHandlers();

// The first signal that asked to stop, 0 while none has.
int stopSignal();

// Asks to stop as if the signal had arrived (the program found standard output closed).
void requestStop(int signal);

// Whether the reader of standard output has gone (a pipe or socket closed at the far end),
// found without writing to it.
bool standardOutputClosed();

}  // namespace quiramo::cli
