#pragma once
// Every byte of data to a descriptor, whatever kind it is: a write cut short is continued, one
// interrupted by a signal is retried, and a non-blocking pipe that is full is waited for.
// Returns 0 when all is written, else the errno that stopped it (EIO for a write of nothing).
#include <cstddef>

int WriteAll(int fd, const char* data, std::size_t size) noexcept;
