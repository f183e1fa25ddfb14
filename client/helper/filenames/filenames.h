// Safe local file names for cloud file names.
#pragma once

#include <string>
#include <string_view>

namespace filenames {

// The name made safe as a Windows file name: every run of the characters " * / : < > ? \ |
// and of the control characters 0x00-0x1F (NUL included) becomes one "_", a final run of full
// stops and spaces becomes one "_", and a name holding a reserved device name anywhere (CON,
// PRN, AUX, NUL, COM1-9, LPT1-9, in any letter case) gets one "_" in front. Cannot fail.
std::string CheckFilename(std::string_view name);

}  // namespace filenames
