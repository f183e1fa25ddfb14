// The exit codes of the messaging road, and the process's exit status on it.
#pragma once

#include <string>

namespace exitcodes {

// A signed integer; the named values are 0 to 13.
enum Code : int {
  Ok = 0,
  CannotReadInitialVersionCommand = 1,
  InitialMessageNotVersionCommand = 2,
  EmptyExpectedVersion = 3,
  TemporaryDownloadError = 4,
  BinaryNotAvailable = 5,
  CannotDownloadBinary = 6,
  CannotOpenBinaryForReading = 7,
  CannotOpenBinaryForWriting = 8,
  MissingBinaryHash = 9,
  BinaryHashDoesNotMatch = 10,
  CannotWriteBinary = 11,
  CannotStartCommand = 12,
  NativeProtocolError = 13,
};

// The code's name, or "Code(<value>)" for a value without one.
std::string String(Code code);

}  // namespace exitcodes
