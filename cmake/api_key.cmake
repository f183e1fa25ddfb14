# The error-reporting API keys, checked when the build is configured: a build never carries a key
# that the service would refuse or drop, and the configure step says when a build cannot report.

# Stops the configure step unless `value` is empty or 32 lower-case hexadecimal digits. The
# message names the setting and what is wrong, never the value.
function(corvadesk_check_api_key name value)
  if(value STREQUAL "")
    return()
  endif()
  string(LENGTH "${value}" length)
  if(NOT length EQUAL 32)
    set(wrong "it has ${length} characters")
  elseif(NOT value MATCHES "^[0-9a-f]+$")
    set(wrong "it holds characters other than 0-9 and a-f")
  else()
    return()
  endif()
  message(FATAL_ERROR "${name} is not an error-reporting API key: ${wrong}. A key is 32 "
                      "lower-case hexadecimal digits, or empty for a build that does not report.")
endfunction()
