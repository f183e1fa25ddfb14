// Implementation here must contain only Win32 specific code.
#include <windows.h>

#include <vector>

#include "platform/piped_child.h"
#include "platform/unicode.h"

namespace platform {
namespace {

HANDLE H(NativeHandle handle) { return reinterpret_cast<HANDLE>(handle); }
NativeHandle N(HANDLE handle) { return reinterpret_cast<NativeHandle>(handle); }

// A process-thread attribute list holding one attribute, deleted on every way out.
class AttributeList {
 public:
  AttributeList() {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (InitializeProcThreadAttributeList(list, 1, 0, &size)) list_ = list;
  }
  ~AttributeList() {
    if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
  }
  AttributeList(const AttributeList&) = delete;
  AttributeList& operator=(const AttributeList&) = delete;

  LPPROC_THREAD_ATTRIBUTE_LIST Get() const { return list_; }

 private:
  std::vector<char> storage_;                    // The list's memory.
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;  // Set once initialised.
};

}  // namespace

Expected<UniqueHandle> OpenProgramFile(const std::string& path) {
  // Read sharing only: CreateProcessW's own open (read and execute, sharing read and delete)
  // still succeeds, while nobody can write the file, rename it, rename another file over it or
  // delete it before the handle closes. Folders open too, as for any read; their reads fail.
  //
  // That sharing is refused while anyone has the file open for writing or deleting, which a
  // rename over it does for a moment (other launches placing their downloads): a refusal is
  // waited out for a while rather than taken for a file that cannot be read.
  const std::wstring wide = Widen(path);
  constexpr int kTries = 200;
  for (int attempt = 1;; ++attempt) {
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h != INVALID_HANDLE_VALUE) return UniqueHandle(N(h));
    if (GetLastError() != ERROR_SHARING_VIOLATION || attempt == kTries) {
      return Fail(LastError("open " + path));
    }
    Sleep(10);
  }
}

Expected<PipedChild> SpawnWithPipes(NativeHandle, const std::string& program,
                                    const std::vector<std::string>& args) {
  // The caller's handle keeps the file at `program` as it was read until CreateProcessW, which
  // opens it by that path, has returned.
  return SpawnWithPipes(program, args);
}

Expected<PipedChild> SpawnWithPipes(const std::string& program,
                                    const std::vector<std::string>& args) {
  auto command_line = WindowsCommandLine(program, args);
  if (!command_line) return Fail("start " + program + ": " + command_line.error().text);

  auto input = CreatePipe();
  if (!input) return Fail(input.error());
  auto output = CreatePipe();
  if (!output) return Fail(output.error());

  // Inheritable from birth, but only the handle list below decides what the child gets.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE null_device =
      CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  &inheritable, OPEN_EXISTING, 0, nullptr);
  if (null_device == INVALID_HANDLE_VALUE) return Fail(LastError("open NUL"));
  UniqueHandle null_owner(N(null_device));

  // The child's ends must be inheritable to be passed at all; the parent's ends stay private.
  for (const UniqueHandle* end : {&input->read, &output->write}) {
    if (!SetHandleInformation(H(end->Get()), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
      return Fail(LastError("SetHandleInformation"));
    }
  }

  // With bInheritHandles alone the child would get every inheritable handle of this process
  // (the browser's pipes among them, when they are inheritable); the list limits it to these.
  HANDLE inherited[] = {H(input->read.Get()), H(output->write.Get()), null_device};
  AttributeList attributes;
  if (attributes.Get() == nullptr) return Fail(LastError("InitializeProcThreadAttributeList"));
  if (!UpdateProcThreadAttribute(attributes.Get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                 sizeof inherited, nullptr, nullptr)) {
    return Fail(LastError("UpdateProcThreadAttribute"));
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = inherited[0];
  startup.StartupInfo.hStdOutput = inherited[1];
  startup.StartupInfo.hStdError = null_device;
  startup.lpAttributeList = attributes.Get();

  std::wstring application = Widen(program);
  std::wstring line = Widen(*command_line);
  PROCESS_INFORMATION info{};
  // The application name is given, so the program is taken as it stands and never searched
  // for. Environment and folder are null: the child gets this process's own.
  if (!CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                      &startup.StartupInfo, &info)) {
    return Fail(LastError("start " + program));
  }
  CloseHandle(info.hThread);

  // The child has its own copies of these ends now. Closing ours is what lets each side see
  // the other go: the child's output reports a broken pipe only when no writer is left, so a
  // writing end kept here would hide the child's end from the relay; and with our reading end
  // of its input gone, writes to a child that has ended fail instead of filling the pipe.
  input->read.Reset();
  output->write.Reset();
  null_owner.Reset();

  PipedChild child;
  child.to_child = std::move(input->write);
  child.from_child = std::move(output->read);
  child.process = UniqueHandle(N(info.hProcess));
  child.pid = static_cast<long>(info.dwProcessId);
  return child;
}

}  // namespace platform
