// SPDX-License-Identifier: MIT
// The boot-time images, as the build assembled and embedded them.
#include "guard/boot/boot_images.h"

#include <cstddef>

namespace tsvr {
namespace boot_data {
// Defined in the generated boot_image_data.cpp.
extern const uint8_t kLoader[512];
extern const uint8_t kResident[];
extern const size_t kResidentSize;
}  // namespace boot_data

std::span<const uint8_t, 512> LoaderImage() {
  return std::span<const uint8_t, 512>(boot_data::kLoader, 512);
}

std::span<const uint8_t> ResidentImage() {
  return {boot_data::kResident, boot_data::kResidentSize};
}

}  // namespace tsvr
