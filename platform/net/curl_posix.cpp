// libcurl, loaded on its first use rather than with the program.
//
// libcurl brings about 34 libraries (TLS, HTTP/2, Kerberos, LDAP, ...), and loading them costs
// a process about 9 ms. The crash watch's watcher, one of the two processes of every launch,
// never makes a request, and neither do most installer runs. So the program is not linked
// with libcurl; the functions of libcurl that the HTTP back end
// (http_posix.cpp) calls are defined here instead, with libcurl's own names and types, and each
// loads the library on the first call and forwards to it. A function of libcurl that the back
// end starts to call must be added here, or the link fails.
//
// Threading: the library is loaded once, whichever task comes first; the others wait for it.
// Failure: when libcurl cannot be loaded, curl_global_init and curl_easy_init fail, which the
// back end reports as a transfer that cannot start; the other functions are never reached
// without a handle.

// The real functions take their third argument by type; the checking macros of curl.h would
// stand in the way of defining them.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>

#include "platform/base/symbol_posix.h"

namespace {

// libcurl's binary interface has had this name since 2006 (version 7.16).
constexpr char kLibrary[] = "libcurl.so.4";

struct Curl {
  CURLcode (*global_init)(long) = nullptr;
  CURL* (*easy_init)() = nullptr;
  void (*easy_cleanup)(CURL*) = nullptr;
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
  CURLcode (*easy_perform)(CURL*) = nullptr;
  const char* (*easy_strerror)(CURLcode) = nullptr;
  curl_slist* (*slist_append)(curl_slist*, const char*) = nullptr;
  void (*slist_free_all)(curl_slist*) = nullptr;
  bool loaded = false;  // Every function found.
};

const Curl& curl() {
  static const Curl loaded = [] {
    Curl c;
    // Never closed: the process uses it until it ends.
    void* library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return c;
    c.loaded = platform::FindSymbol(library, "curl_global_init", c.global_init) &&
               platform::FindSymbol(library, "curl_easy_init", c.easy_init) &&
               platform::FindSymbol(library, "curl_easy_cleanup", c.easy_cleanup) &&
               platform::FindSymbol(library, "curl_easy_setopt", c.easy_setopt) &&
               platform::FindSymbol(library, "curl_easy_getinfo", c.easy_getinfo) &&
               platform::FindSymbol(library, "curl_easy_perform", c.easy_perform) &&
               platform::FindSymbol(library, "curl_easy_strerror", c.easy_strerror) &&
               platform::FindSymbol(library, "curl_slist_append", c.slist_append) &&
               platform::FindSymbol(library, "curl_slist_free_all", c.slist_free_all);
    return c;
  }();
  return loaded;
}

}  // namespace

CURLcode curl_global_init(long flags) {
  return curl().loaded ? curl().global_init(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init() { return curl().loaded ? curl().easy_init() : nullptr; }

void curl_easy_cleanup(CURL* handle) {
  if (curl().loaded) curl().easy_cleanup(handle);
}

// The option's number tells the type of its value, as libcurl itself reads it.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  if (!curl().loaded) return CURLE_FAILED_INIT;
  va_list value;
  va_start(value, option);
  CURLcode result;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    result = curl().easy_setopt(handle, option, va_arg(value, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    result = curl().easy_setopt(handle, option, va_arg(value, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    using Function = void (*)();
    result = curl().easy_setopt(handle, option, va_arg(value, Function));
  } else if (option < CURLOPTTYPE_BLOB) {
    result = curl().easy_setopt(handle, option, va_arg(value, curl_off_t));
  } else {
    result = curl().easy_setopt(handle, option, va_arg(value, void*));
  }
  va_end(value);
  return result;
}

// Every piece of information is written where a pointer says.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  if (!curl().loaded) return CURLE_FAILED_INIT;
  va_list where;
  va_start(where, info);
  CURLcode result = curl().easy_getinfo(handle, info, va_arg(where, void*));
  va_end(where);
  return result;
}

CURLcode curl_easy_perform(CURL* handle) {
  return curl().loaded ? curl().easy_perform(handle) : CURLE_FAILED_INIT;
}

const char* curl_easy_strerror(CURLcode code) {
  return curl().loaded ? curl().easy_strerror(code) : "libcurl could not be loaded";
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  return curl().loaded ? curl().slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  if (curl().loaded) curl().slist_free_all(list);
}
