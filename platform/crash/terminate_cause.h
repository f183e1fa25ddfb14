// What the crash handlers of both platforms say when the program terminates: the exception that
// nothing caught, if that is the cause.
#pragma once

#include <string>

namespace platform {

struct TerminateCause {
  std::string error_class;  // The exception's type, or "terminate" without an exception.
  std::string message;      // One line or more, without a final line feed.
};

// The cause of the running std::terminate, as its handler can see it.
TerminateCause DescribeTerminate();

}  // namespace platform
