#pragma once
// The header of a classic netCDF file (CDF-1, CDF-2 and CDF-5), checked against the file's size
// before GDAL hands the file to libnetcdf. libnetcdf allocates what a header declares (names,
// attribute values, and GDAL the coordinate variables of every dimension) before it looks at the
// file's size, so three bytes changed in a 14 KB file can cost gigabytes. Here every count,
// name, attribute and variable must fit the file as it is. Knows nothing of GDAL.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// The start of a file is a classic netCDF file's: "CDF" and version 1, 2 or 5.
bool IsClassicNetcdf(std::string_view head);

// Reads up to size bytes at offset into buffer; returns how many (fewer only at the end).
using ReadAt = std::function<std::size_t(std::uint64_t offset, char* buffer, std::size_t size)>;

// Throws Exception "NAME: REASON" where the header of the classic netCDF file of fileSize
// bytes, read through read, declares more than the file can hold: counts, names or attribute
// values beyond its end, a variable whose values (its dimensions' product, the record
// dimension counted as the file's records) cannot fit the file, a dimension a variable names
// that does not exist, or a header cut short. Reads the header alone, a chunk at a time.
void CheckClassicNetcdf(const ReadAt& read, std::uint64_t fileSize, const std::string& name);
