#pragma once
// One array of a NumPy .npz file (a zip archive of .npy members, as np.savez and
// np.savez_compressed write it, ZIP64 included) as a grid. The array is the one named
// (with or without its ".npy"), or the only one; a stored member is read where it lies
// (io/npy_source.h), a deflated one inflated once into a NodeStore. Sizes, offsets and
// checksums of the archive are checked, so that a damaged or lying archive fails naming the
// file and its problem ("data.npz holds 3 arrays: a, b, c; choose one with --array NAME or
// data.npz:NAME", "data.npz is truncated", "data.npz: array 'a' fails its CRC check", "data.npz
// holds 2 arrays called 'a'; which is meant cannot be told") and
// costs bounded memory. Errors of the .npy inside are prefixed "data.npz, array 'a': ".
#include <memory>
#include <string>

#include "io/grid_file.h"
#include "io/node_source.h"

// arrayName: empty to take the only array.
std::unique_ptr<NodeSource> OpenNpz(const std::string& path, const std::string& arrayName,
                                    const GridLimits& limits);

// The same from an open file (duplicated where kept), named name in messages.
std::unique_ptr<NodeSource> OpenNpz(int fd, const std::string& name, const std::string& arrayName,
                                    const GridLimits& limits);
