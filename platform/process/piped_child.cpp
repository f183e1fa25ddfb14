#include "platform/process/piped_child.h"

#include "platform/process/start.h"

namespace platform {
Expected<PipedChild> SpawnWithPipes(const std::string& program,
                                    const std::vector<std::string>& args) {
  return SpawnWithPipes(kInvalidHandle, program, args);
}

Expected<PipedChild> SpawnWithPipes(NativeHandle program_file, const std::string& program,
                                    const std::vector<std::string>& args) {
  auto input = CreatePipe();
  if (!input) return Fail(input.error());
  auto output = CreatePipe();
  if (!output) return Fail(output.error());
  auto null_device = OpenNullDevice();
  if (!null_device) return Fail(null_device.error());

  StartPlan plan;
  plan.program = program;
  plan.program_file = program_file;
  plan.name = program;
  plan.args = args;
  plan.input = input->read.Get();
  plan.output = output->write.Get();
  plan.error = null_device->Get();
  plan.without_console = WithoutConsole::kHidden;
  plan.context = "start " + program;
  auto started = StartProgram(plan);
  if (!started) return Fail(started.error());

  // The child has its own copies of these ends now. Closing ours is what lets each side see
  // the other go: the child's output ends (on Windows: reports a broken pipe) only when no
  // writer is left, so a writing end kept here would hide the child's end from the relay; and
  // with our reading end of its input gone, writes to a child that has ended fail instead of
  // filling the pipe.
  input->read.Reset();
  output->write.Reset();

  PipedChild child;
  child.to_child = std::move(input->write);
  child.from_child = std::move(output->read);
  child.process = std::move(started->process);
  child.pid = started->pid;
  return child;
}

}  // namespace platform
