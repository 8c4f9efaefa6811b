#pragma once
/// How long an argument list the system lets a program start with.

#include <cstddef>
#include <string>
#include <vector>

/// The longest single argument (and so the longest shell line) Linux hands a
/// program, in characters.
constexpr std::size_t kLongestArgument = 131071;

/// The bytes the words, the environment and their pointers may take in one
/// start: the system's argument limit less one page for the kernel's
/// rounding and 2048 bytes of headroom, as careful tools reckon it.
std::size_t ArgumentSpace();

/// The bytes `count` strings of `characters` characters in all take in an
/// argument list or environment: each string with its NUL, and one pointer
/// each (the terminating null pointer is counted by the caller).
constexpr std::size_t ArgumentBytes(std::size_t count, std::size_t characters) {
  return characters + count * (1 + sizeof(char*));
}

/// The bytes the process environment takes in a start, its null pointer
/// included.
std::size_t EnvironmentBytes();

/// The bytes the environment of a child that sets `entries` ("NAME=value")
/// over this process's takes in a start, its null pointer included.
std::size_t ChildEnvironmentBytes(const std::vector<std::string>& entries);
