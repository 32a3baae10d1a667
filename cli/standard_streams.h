#pragma once
// The process's standard streams as the command line uses them: text written whole to
// standard output (or an Exception "Cannot write standard output: REASON") and to standard
// error (as much as it takes), and descriptors 0, 1 and 2 kept taken when one was closed.
#include <string>

// Standard output, every byte or an error with the reason.
void ToStandardOutput(const std::string& text);

// Standard error, byte by byte; nothing more can be done when it fails.
void ToStandardError(const std::string& text);

// Keeps descriptors 0, 1 and 2 taken when the program was started with one closed, so that
// no file opened later becomes standard output by accident; a read or write on a closed
// stream then fails with EBADF. Call first thing in main.
void ReserveStandardDescriptors();
