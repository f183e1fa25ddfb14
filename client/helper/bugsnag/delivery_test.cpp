// Children for the end-to-end tests of delivery (tests/e2e/delivery_test.cpp): reports sent in
// a process of their own against the suite's servers.
#include <string>

#include "client/helper/bugsnag/bugsnag.h"
#include "platform/base/stream.h"
#include "tests/unit_child.h"

namespace bugsnag {
namespace {

// Three reports in a row to the endpoint given, each allowed the milliseconds given; prints the
// outcome of each as a line ("sent" or the error's text).
const unit_child::Register kDeliveriesChild("bugsnag-deliveries", [](int, char** argv) -> int {
  Configuration c;
  c.APIKey = "0123456789abcdef0123456789abcdef";
  c.ReleaseStage = "test";
  c.AppVersion = "9.9.9";
  c.Endpoint = argv[3];
  c.CrashWatch = false;
  c.DeliveryTimeout = std::chrono::milliseconds(std::stoll(argv[4]));
  Configure(c);
  std::string out;
  for (int i = 0; i < 3; ++i) {
    Event event;
    event.errorClass = "error";
    event.message = "report " + std::to_string(i);
    auto failed = Notify(event);
    out += (failed ? failed->text : std::string("sent")) + "\n";
  }
  return platform::WriteAll(platform::StdOut(), out) ? 0 : 1;
});

}  // namespace
}  // namespace bugsnag
