#include "platform/crash/terminate_cause.h"

#include <cxxabi.h>

#include <exception>
#include <typeinfo>

#include "platform/crash/stack.h"

namespace platform {
namespace {

// Far below what a report may carry, whatever an exception's text holds.
constexpr size_t kLongestText = 16 * 1024;

}  // namespace

TerminateCause DescribeTerminate() {
  TerminateCause cause;
  std::type_info* type = abi::__cxa_current_exception_type();
  if (type == nullptr) {
    cause.error_class = "terminate";
    cause.message = "Terminated without an active exception";
    return cause;
  }
  cause.error_class = DemangleType(type->name());
  cause.message = "Unhandled exception " + cause.error_class;
  try {
    std::rethrow_exception(std::current_exception());
  } catch (const std::exception& e) {
    std::string what = e.what();
    if (what.size() > kLongestText) what.resize(kLongestText);
    while (!what.empty() && (what.back() == '\n' || what.back() == '\r')) what.pop_back();
    cause.message += ": " + what;
  } catch (...) {
    // Not a std::exception: its type is all there is to tell.
  }
  return cause;
}

}  // namespace platform
