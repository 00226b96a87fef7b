// Pictures the load tools send when no picture file is given: as large and as busy as a
// camera's 1080p picture (about 350 KB at quality 90), so that every copy, check and decode
// of the gateway costs what it costs with a real camera. The test pictures the simulator
// renders are smooth and compress to a sixth of that.
#pragma once
#include "platform/Bytes.h"

#include <cstddef>
#include <filesystem>

namespace pellmar::bench {

inline constexpr int kBusyWidth = 1920;
inline constexpr int kBusyHeight = 1080;
inline constexpr int kBusyQuality = 90;
inline constexpr std::size_t kBusyBytes = 350 * 1000;

// A JPEG picture of a fine pattern with sensor-like noise, its noise chosen so that the file
// comes as close to `targetBytes` as the pattern allows. The same arguments give the same
// bytes on every run.
Bytes BusyPicture(int width = kBusyWidth, int height = kBusyHeight,
                  std::size_t targetBytes = kBusyBytes, int quality = kBusyQuality);

// The bytes of a picture file; throws std::runtime_error when it cannot be read or does not
// decode as JPEG.
Bytes ReadPictureFile(const std::filesystem::path& file);

} // namespace pellmar::bench
