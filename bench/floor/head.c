/* The floor of the update check: one HEAD request over HTTPS through a CONNECT proxy with the
 * HTTP library the program uses (libcurl on Linux, WinHTTP on Windows), in a process of its
 * own. The library is loaded inside the timed part, since a fresh process pays for it once.
 * Prints the milliseconds from its start to the answer's status, the status, the
 * milliseconds that loading the library took, and its peak resident memory in KiB at the answer
 * (the memory floor of a process that has made one request with that library).
 *
 * Linux:   floor-head URL PROXY_URL CA_FILE
 * Windows: floor-head.exe HOST PORT PATH PROXY_HOST:PORT   (the system's trusted roots) */
#include <stdio.h>
#include <stdlib.h>

#ifdef _WIN32
#include <windows.h>
// These need the types that windows.h declares, so they come after it.
#include <psapi.h>
#include <winhttp.h>

#define LOAD(name)                                                    \
  name##_t name##_ = (name##_t)(void*)GetProcAddress(library, #name); \
  if (name##_ == NULL) return 1
typedef HINTERNET(WINAPI* WinHttpOpen_t)(LPCWSTR, DWORD, LPCWSTR, LPCWSTR, DWORD);
typedef HINTERNET(WINAPI* WinHttpConnect_t)(HINTERNET, LPCWSTR, INTERNET_PORT, DWORD);
typedef HINTERNET(WINAPI* WinHttpOpenRequest_t)(HINTERNET, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR,
                                                LPCWSTR*, DWORD);
typedef BOOL(WINAPI* WinHttpSendRequest_t)(HINTERNET, LPCWSTR, DWORD, LPVOID, DWORD, DWORD,
                                           DWORD_PTR);
typedef BOOL(WINAPI* WinHttpReceiveResponse_t)(HINTERNET, LPVOID);
typedef BOOL(WINAPI* WinHttpQueryHeaders_t)(HINTERNET, DWORD, LPCWSTR, LPVOID, LPDWORD, LPDWORD);

static wchar_t* wide(const char* text) {
  int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, NULL, 0);
  wchar_t* out = malloc(sizeof(wchar_t) * (size_t)n);
  MultiByteToWideChar(CP_UTF8, 0, text, -1, out, n);
  return out;
}

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  HMODULE library = LoadLibraryW(L"winhttp.dll");
  if (library == NULL) return 1;
  LARGE_INTEGER loaded;
  QueryPerformanceCounter(&loaded);
  LOAD(WinHttpOpen);
  LOAD(WinHttpConnect);
  LOAD(WinHttpOpenRequest);
  LOAD(WinHttpSendRequest);
  LOAD(WinHttpReceiveResponse);
  LOAD(WinHttpQueryHeaders);
  HINTERNET session = WinHttpOpen_(NULL, WINHTTP_ACCESS_TYPE_NAMED_PROXY, wide(argv[4]),
                                   WINHTTP_NO_PROXY_BYPASS, 0);
  if (session == NULL) return 1;
  HINTERNET connection = WinHttpConnect_(session, wide(argv[1]), (INTERNET_PORT)atoi(argv[2]), 0);
  if (connection == NULL) return 1;
  HINTERNET request =
      WinHttpOpenRequest_(connection, L"HEAD", wide(argv[3]), NULL, WINHTTP_NO_REFERER,
                          WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
  if (request == NULL) return 1;
  if (!WinHttpSendRequest_(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                           0) ||
      !WinHttpReceiveResponse_(request, NULL)) {
    return 1;
  }
  DWORD status = 0, size = sizeof status;
  if (!WinHttpQueryHeaders_(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                            WINHTTP_NO_HEADER_INDEX)) {
    return 1;
  }
  QueryPerformanceCounter(&end);
  PROCESS_MEMORY_COUNTERS memory = {sizeof memory};
  if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory)) return 1;
  const double scale = 1000 / (double)frequency.QuadPart;
  printf("%.3f %lu %.3f %lu\n", (double)(end.QuadPart - start.QuadPart) * scale,
         (unsigned long)status, (double)(loaded.QuadPart - start.QuadPart) * scale,
         (unsigned long)(memory.PeakWorkingSetSize / 1024));
  return 0;
}
#else
#include <curl/curl.h>
#include <dlfcn.h>
#include <sys/resource.h>
#include <time.h>

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1000 + (double)t.tv_nsec / 1e6;
}

static size_t ignore(char* data, size_t size, size_t count, void* context) {
  (void)data;
  (void)context;
  return size * count;
}

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  double start = now_ms();
  void* library = dlopen("libcurl.so.4", RTLD_LAZY);
  if (library == NULL) return 1;
  double loaded = now_ms();
  CURL* (*easy_init)(void) = (CURL * (*)(void)) dlsym(library, "curl_easy_init");
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...) =
      (CURLcode(*)(CURL*, CURLoption, ...))dlsym(library, "curl_easy_setopt");
  CURLcode (*easy_perform)(CURL*) = (CURLcode(*)(CURL*))dlsym(library, "curl_easy_perform");
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) =
      (CURLcode(*)(CURL*, CURLINFO, ...))dlsym(library, "curl_easy_getinfo");
  if (!easy_init || !easy_setopt || !easy_perform || !easy_getinfo) return 1;
  CURL* curl = easy_init();
  easy_setopt(curl, CURLOPT_URL, argv[1]);
  easy_setopt(curl, CURLOPT_NOBODY, 1L);
  easy_setopt(curl, CURLOPT_PROXY, argv[2]);
  easy_setopt(curl, CURLOPT_HTTPPROXYTUNNEL, 1L);
  easy_setopt(curl, CURLOPT_CAINFO, argv[3]);
  easy_setopt(curl, CURLOPT_HEADERFUNCTION, ignore);
  if (easy_perform(curl) != CURLE_OK) return 1;
  long status = 0;
  easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  double end = now_ms();
  struct rusage usage;
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 1;
  printf("%.3f %ld %.3f %ld\n", end - start, status, loaded - start, usage.ru_maxrss);
  return 0;
}
#endif
