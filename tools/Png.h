#pragma once
// A PNG writer for the generated icon: 8-bit RGBA, deflate's stored blocks, no
// compression library needed. The files are a few tens of kilobytes.

#include <cstdint>
#include <string>
#include <vector>

namespace pixelsheet::pictures {

// Rgba holds Width * Height pixels of four bytes, rows from the top. Throws
// std::runtime_error when the file cannot be written.
void WritePng(const std::string& File, std::int32_t Width, std::int32_t Height, const std::vector<std::uint8_t>& Rgba);

}  // namespace pixelsheet::pictures
