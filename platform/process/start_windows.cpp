#include <windows.h>

#include <string_view>
#include <vector>

#include "platform/base/unicode.h"
#include "platform/process/command_line.h"
#include "platform/process/start.h"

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

// This process's environment with the plan's variable set, as CreateProcessW takes it.
std::wstring environmentBlock(const ExtraVariable& variable) {
  std::vector<std::wstring_view> current;
  wchar_t* strings = GetEnvironmentStringsW();
  for (const wchar_t* p = strings; p != nullptr && *p != L'\0'; p += current.back().size() + 1) {
    current.emplace_back(p);
  }
  std::vector<std::wstring> entries =
      WithVariable<wchar_t>(current, Widen(variable.name), Widen(variable.value), true);
  if (strings != nullptr) FreeEnvironmentStringsW(strings);
  std::wstring block;
  for (const std::wstring& entry : entries) {
    block += entry;
    block += L'\0';
  }
  block += L'\0';
  return block;
}

bool namesNothing(NativeHandle handle) { return handle == kInvalidHandle || handle == 0; }

}  // namespace

Expected<UniqueHandle> OpenNullDevice() {
  HANDLE null_device =
      CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, 0, nullptr);
  if (null_device == INVALID_HANDLE_VALUE) return Fail(LastError("open NUL"));
  return UniqueHandle(N(null_device));
}

Expected<StartedProgram> StartProgram(const StartPlan& plan) {
  auto command_line = WindowsCommandLine(plan.name, plan.args);
  if (!command_line) return Fail(plan.context + ": " + command_line.error().text);

  // Inheritable copies of the child's streams, which the handle list below names: with
  // bInheritHandles alone the child would get every inheritable handle of this process (the
  // browser's pipes among them, when they are inheritable). The caller's own stay private.
  UniqueHandle copies[3];
  HANDLE inherited[3];
  DWORD inherited_count = 0;
  const NativeHandle streams[3] = {plan.input, plan.output, plan.error};
  for (int i = 0; i < 3; ++i) {
    if (namesNothing(streams[i])) continue;
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), H(streams[i]), GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
      return Fail(LastError("DuplicateHandle"));
    }
    copies[i].Reset(N(copy));
    inherited[inherited_count++] = copy;
  }
  AttributeList attributes;
  if (attributes.Get() == nullptr) return Fail(LastError("InitializeProcThreadAttributeList"));
  if (inherited_count > 0 &&
      !UpdateProcThreadAttribute(attributes.Get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                 inherited_count * sizeof(HANDLE), nullptr, nullptr)) {
    return Fail(LastError("UpdateProcThreadAttribute"));
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = copies[0].Valid() ? H(copies[0].Get()) : nullptr;
  startup.StartupInfo.hStdOutput = copies[1].Valid() ? H(copies[1].Get()) : nullptr;
  startup.StartupInfo.hStdError = copies[2].Valid() ? H(copies[2].Get()) : nullptr;
  startup.lpAttributeList = attributes.Get();

  DWORD flags = EXTENDED_STARTUPINFO_PRESENT;
  // With a console (as the browser starts this program) the child shares it. Only without one
  // does the plan decide: a console of the child's own would otherwise open a window.
  if (GetConsoleCP() == 0) {
    flags |= plan.without_console == WithoutConsole::kHidden ? CREATE_NO_WINDOW : DETACHED_PROCESS;
  }
  std::wstring environment;
  if (plan.variable) {
    environment = environmentBlock(*plan.variable);
    flags |= CREATE_UNICODE_ENVIRONMENT;
  }

  std::wstring application = Widen(plan.program);
  std::wstring line = Widen(*command_line);
  PROCESS_INFORMATION info{};
  // The application name is given, so the program is taken as it stands and never searched
  // for. The folder is null: the child gets this process's own.
  if (!CreateProcessW(application.c_str(), line.data(), nullptr, nullptr,
                      inherited_count > 0 ? TRUE : FALSE, flags,
                      plan.variable ? environment.data() : nullptr, nullptr, &startup.StartupInfo,
                      &info)) {
    return Fail(LastError(plan.context));
  }
  // Only the process is wanted: the thread's handle goes at once.
  UniqueHandle(N(info.hThread)).Reset();
  StartedProgram started;
  started.process = UniqueHandle(N(info.hProcess));
  started.pid = static_cast<long>(info.dwProcessId);
  return started;
}

}  // namespace platform
