#pragma once
/// Output streams that an interrupt cannot break.
///
/// SIGINT makes a blocked write or open return early. The streams here take
/// such a write up again where it stopped, so that an interrupt neither
/// loses output nor turns into a write error; only a second interrupt while
/// a write waits gives it up (the stream then has its error set), so that a
/// reader that never reads cannot hold the run.

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

/// How an open of an output file ended.
enum class OutputOpen : unsigned char {
  kOpened,       ///< the stream is ready
  kFailed,       ///< it cannot be opened (errno set)
  kInterrupted,  ///< an interrupt came while the open waited (a FIFO without a reader)
};

/// Opens `path` for writing, as fopen(path, "w") does, as such a stream.
/// Null unless `outcome` is kOpened.
std::FILE* OpenOutputFile(const std::string& path, OutputOpen& outcome);

/// Makes standard output such a stream, over the same descriptor. Called
/// once, at start-up, before anything is written to it.
void MakeStandardOutputResumeWrites();

/// True once a write to standard output failed (its error flag). Read
/// without taking the stream's lock: the run writes it from one thread.
bool StandardOutputFailed();

/// Writes the `count` texts of `parts` and then `lineEnd` to `stream`, as
/// one line, without taking the stream's lock: a stream written from one
/// thread only. False when a write failed.
bool WriteLineUnlocked(std::FILE* stream, const std::string_view* parts, std::size_t count, char lineEnd);

/// Writes `bytes` to `stream` without taking the stream's lock, as
/// WriteLineUnlocked does. False when a write failed.
bool WriteUnlocked(std::FILE* stream, std::string_view bytes);
