#include "client/autoupdater/exitcodes/codes.h"

namespace exitcodes {

std::string String(Code code) {
  static const char* const kNames[] = {
      "Ok",
      "CannotReadInitialVersionCommand",
      "InitialMessageNotVersionCommand",
      "EmptyExpectedVersion",
      "TemporaryDownloadError",
      "BinaryNotAvailable",
      "CannotDownloadBinary",
      "CannotOpenBinaryForReading",
      "CannotOpenBinaryForWriting",
      "MissingBinaryHash",
      "BinaryHashDoesNotMatch",
      "CannotWriteBinary",
      "CannotStartCommand",
      "NativeProtocolError",
  };
  int value = static_cast<int>(code);
  if (value >= 0 && value < static_cast<int>(std::size(kNames))) return kNames[value];
  return "Code(" + std::to_string(value) + ")";
}

}  // namespace exitcodes
