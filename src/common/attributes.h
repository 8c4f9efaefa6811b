#pragma once
/// The attribute bits of a directory entry.

#include <cstdint>

/// A set of ATTR_* bits.
using Attributes = std::uint8_t;

constexpr Attributes ATTR_READONLY = 0x01;   ///< R: the owner has no write permission
constexpr Attributes ATTR_HIDDEN = 0x02;     ///< H: the name begins with '.'
constexpr Attributes ATTR_SYSTEM = 0x04;     ///< S: neither a regular file nor a directory
constexpr Attributes ATTR_DIRECTORY = 0x10;  ///< D: a directory
constexpr Attributes ATTR_ARCHIVE = 0x20;    ///< A: never set on this platform
