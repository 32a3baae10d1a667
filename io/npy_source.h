#pragma once
// A .npy file read where its values lie, for grids larger than memory: the header is read and
// checked at once (limits.onShape told the shape), then each block asked for is read with
// positioned reads through a small buffer of each call, so that any number of threads may
// read at once and memory stays bounded whatever the file's size. Types, orders, versions and
// values as ReadNpy (io/npy_reader.h). Throws Exception naming the file where it cannot be
// opened or read, and ReadNpy's errors, among them "the .npy data is truncated: 93 of 96
// bytes" where the file is shorter than its header says.
#include <cstdint>
#include <memory>
#include <string>

#include "io/grid_file.h"
#include "io/node_source.h"

// The .npy at offset bytes into the open file fd, of at most length bytes (a member of an
// archive; UINT64_MAX: to the end of the file). fd is duplicated: the caller keeps its own.
// name: the file as messages name it.
std::unique_ptr<NodeSource> OpenNpyFile(int fd, const std::string& name, std::uint64_t offset,
                                        const GridLimits& limits,
                                        std::uint64_t length = UINT64_MAX);

// The .npy file at path, named by its path.
std::unique_ptr<NodeSource> OpenNpyFile(const std::string& path, const GridLimits& limits);
