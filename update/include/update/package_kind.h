// Recognising an update package by its first bytes.
#pragma once

#include <cstdint>
#include <span>

namespace quolta::update {

enum class PackageKind {
  plain_appimage,       // an ELF executable
  compressed_appimage,  // a gzip-compressed tar archive that carries the AppImage
  deb,
  rpm,
  unknown,
};

PackageKind recognise_package(std::span<const std::uint8_t> package);

}  // namespace quolta::update
